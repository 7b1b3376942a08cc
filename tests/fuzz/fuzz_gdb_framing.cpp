// Fuzz target: the GDB packet reader (zor_ep_gdb_get_packet) of two slots, each a GDB slot or
// an 8051 slot, fed one byte stream cut into reads at points the input chooses, the way the
// service loop serves them: a slot is read once per read that arrives and again while it holds
// kept-over bytes; a client that goes away is dropped and the next one connects.
//
// Input: flags, run place (2 bytes, little-endian), run length, the stream, the cuts, the count
// of cuts (the last byte).
//   flags  bit 0, bit 1: slot 0, slot 1 is an 8051 slot
//          bit 2: the clients refuse every write (the acknowledgements are lost)
//          bit 3: a client that goes away leaves a failing read rather than a closed one
//          bit 4: a run of the byte at the run place (0x03 and "-" taken as "a"), of
//                 ZOR_EP_GDB_PACKET_MAX - 64 plus the run length bytes, is put into the stream
//                 there (the packet length limit)
//          bit 5: the slots show their GDB messages
//   cut    two bytes, little-endian: bit 15 the slot, bits 0-14 the length of the read; a
//          length of 0 makes that slot's client go away. What the cuts leave of the stream is the
//          last read, to the slot of the last cut.
// Rules checked after every read: a result the reader may give ("closed" only when the read
// found the end), at most one acknowledgement per read and none that the slot does not give, a
// packet that ends with its zero byte, a split state that owns its buffer exactly while a packet is
// in pieces and never holds more than the limit, no split state after a refused or lost packet,
// progress on kept-over bytes, and a slot left clean once its client has gone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_client.h"
#include "fuzz_support.h"
#include "zor_ep_gdb.h"

using namespace zor_fuzz;

namespace {

struct cut {
    int slot;
    size_t len;
};

struct plan {
    unsigned flags = 0;
    std::string stream;
    std::vector<cut> cuts;
};

constexpr unsigned F_8051_SLOT0 = 1, F_8051_SLOT1 = 2, F_REFUSE = 4, F_FAILING = 8, F_RUN = 16,
                   F_SHOW = 32;

plan read_plan(const uint8_t* data, size_t size)
{
    plan p;
    if (size < 5) return p;  // flags, run place, run length and the count at least
    p.flags = data[0];
    size_t run_at = data[1] | (static_cast<size_t>(data[2]) << 8);
    const size_t run_len = ZOR_EP_GDB_PACKET_MAX - 64 + data[3];
    const size_t body = size - 5;  // the stream and the cuts
    const size_t ncuts = std::min<size_t>(data[size - 1], body / 2);
    const size_t stream_len = body - 2 * ncuts;
    p.stream.assign(reinterpret_cast<const char*>(data + 4), stream_len);
    const uint8_t* k = data + 4 + stream_len;
    for (size_t i = 0; i < ncuts; ++i, k += 2) {
        const unsigned v = k[0] | (k[1] << 8);
        p.cuts.push_back({static_cast<int>(v >> 15), v & 0x7FFFu});
    }
    if (p.flags & F_RUN) {
        run_at %= p.stream.size() + 1;
        // The run is packet data: a byte that is a whole packet by itself would make it a run
        // of packets instead, each of which moves the rest of the read (slow, and no limit).
        char fill = run_at < p.stream.size() ? p.stream[run_at] : 'a';
        if (fill == 0x03 || fill == '-') fill = 'a';
        p.stream.insert(run_at, run_len, fill);
    }
    return p;
}

std::unique_ptr<char[]> packet(new char[ZOR_EP_GDB_PACKET_MAX + 1]);  // exact size: ASan sees more
size_t packet_dirty = ZOR_EP_GDB_PACKET_MAX + 1;  // bytes a packet may have written since the fill

struct slot_state {
    SOCKET sock;
    int clients = 0;
};
slot_state slots[2];

SOCKET client_socket(int slot, int n)
{
    return 100 + 16 * slot + n;
}

bool in_split(const zor_ep_conf& c)
{
    return c.sep_packet;
}

void check_split_state(const zor_ep_conf& c)
{
    ZOR_FUZZ_CHECK(c.sep_packet == (c.sep_packet_buffer != nullptr));
    if (!in_split(c)) return;
    ZOR_FUZZ_CHECK(c.sep_packet_loc >= 0 && c.sep_packet_loc <= ZOR_EP_GDB_PACKET_MAX);
    ZOR_FUZZ_CHECK(c.sep_packet_last >= 1 && c.sep_packet_last <= 3);
    ZOR_FUZZ_CHECK(c.sep_packet_sum >= 0 && c.sep_packet_sum <= 0xFF);
}

// One call of the reader for `slot`, as the service loop makes it, on at most `read_len` new
// bytes; the reader's result.
int read_once(int slot, size_t read_len)
{
    acc_num = slot;
    zor_ep_conf& c = config[slot];
    const SOCKET s = slots[slot].sock;
    const size_t sent_before = client_received(s).size();
    const unsigned long reads_before = client_reads_served();
    // No byte of an earlier packet may pass for this packet's terminating zero.
    std::memset(packet.get(), 'Z', packet_dirty);
    packet_dirty = 0;

    const int r = zor_ep_gdb_get_packet(s, packet.get(), 0);

    // Data of a packet kept in pieces passes through the buffer too.
    packet_dirty =
        std::min<size_t>(ZOR_EP_GDB_PACKET_MAX + 1, r > 0 ? static_cast<size_t>(r) + 1 : read_len);
    const std::string& sent = client_received(s);
    ZOR_FUZZ_CHECK(sent.size() - sent_before <= 1);
    const char ack = sent.size() > sent_before ? sent.back() : 0;
    ZOR_FUZZ_CHECK(ack == 0 || ack == '+' || ack == '-');
    ZOR_FUZZ_CHECK(!(c.is_8051 && ack == '+'));
    ZOR_FUZZ_CHECK(r >= ZOR_EP_GDB_PKT_EMPTY && r <= ZOR_EP_GDB_PACKET_MAX);
    // "Closed" only for a read that found the end; an empty packet is acknowledged and handed
    // out as the empty packet (the zero byte alone), never as a closed connection.
    if (r == ZOR_EP_GDB_PKT_CLOSED)
        ZOR_FUZZ_CHECK(client_reads_served() == reads_before + 1 && client_last_read() <= 0);
    if (ack == '+') ZOR_FUZZ_CHECK(r > 0 || r == ZOR_EP_GDB_PKT_NONE || r == ZOR_EP_GDB_PKT_EMPTY);
    // Its "+" may be held back for the reply, as for any packet answered at once.
    if (r == ZOR_EP_GDB_PKT_EMPTY) ZOR_FUZZ_CHECK(ack != '-' && packet[0] == '\0');
    if (ack == '-') ZOR_FUZZ_CHECK(r == ZOR_EP_GDB_PKT_NONE);
    if (r > 0 && (ack == '+' || r > 1)) ZOR_FUZZ_CHECK(packet[r] == '\0');
    if (r == 1 && ack == 0 && !c.is_8051) ZOR_FUZZ_CHECK(packet[0] == 0x03 || packet[0] == '-');
    check_split_state(c);
    if (r == ZOR_EP_GDB_PKT_CLOSED || r == ZOR_EP_GDB_PKT_FAILED || r == ZOR_EP_GDB_PKT_TOO_LONG)
        ZOR_FUZZ_CHECK(!in_split(c));
    if (r > 0 || r == ZOR_EP_GDB_PKT_EMPTY)
        ZOR_FUZZ_CHECK(!in_split(c));  // a packet handed out ends its split
    if (c.is_8051) ZOR_FUZZ_CHECK(!zor_ep_gdb_has_pending(slot));
    return r;
}

// Serves one read of `slot` and then its kept-over bytes. Every call on kept-over bytes takes
// at least one of them, so there are never more calls than bytes.
void serve(int slot, size_t read_len)
{
    read_once(slot, read_len);
    size_t calls = 0;
    while (zor_ep_gdb_has_pending(slot)) {
        ZOR_FUZZ_CHECK(++calls <= read_len);
        read_once(slot, read_len);
    }
}

// The slot's client goes away: the reader sees the end, the service loop drops the client, and
// the next one connects on a new socket.
void client_leaves(int slot, bool failing)
{
    const SOCKET s = slots[slot].sock;
    client_close(s, failing);
    const unsigned long before = client_reads_served();
    const int r = read_once(slot, 0);
    ZOR_FUZZ_CHECK(client_reads_served() == before + 1);
    ZOR_FUZZ_CHECK(r == ZOR_EP_GDB_PKT_CLOSED);
    zor_ep_gdb_drop_pending(slot);
    ZOR_FUZZ_CHECK(!zor_ep_gdb_has_pending(slot) && !in_split(config[slot]));
    slots[slot].sock = client_socket(slot, ++slots[slot].clients);
}

void reset()
{
    for (int s = 0; s < 4; ++s) zor_ep_gdb_drop_pending(s);
    reset_slots();
    clients_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    // The reads must come from the clients held here, not from real sockets.
    reset();
    slots[0] = slot_state{client_socket(0, 0), 0};
    client_send(slots[0].sock, "$g#67");
    ZOR_FUZZ_CHECK(read_once(0, 5) == 1 && client_reads_served() == 1);
    reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const plan p = read_plan(data, size);
    reset();
    for (int slot = 0; slot < 2; ++slot) {
        zor_ep_conf& c = config[slot];
        c.is_8051 = (p.flags & (slot == 0 ? F_8051_SLOT0 : F_8051_SLOT1)) ? TRUE : FALSE;
        c.is_mips = c.is_8051 ? FALSE : TRUE;
        c.gdb_mes_show = (p.flags & F_SHOW) ? TRUE : FALSE;
        c.port = 2000 + slot;
        slots[slot] = slot_state{client_socket(slot, 0), 0};
    }
    clients_refuse_writes((p.flags & F_REFUSE) != 0);
    const bool failing = (p.flags & F_FAILING) != 0;

    size_t at = 0;
    int slot = 0;
    for (const cut& k : p.cuts) {
        slot = k.slot;
        if (k.len == 0) {
            client_leaves(slot, failing);
            continue;
        }
        const size_t n = std::min(k.len, p.stream.size() - at);
        if (n == 0) break;
        client_send(slots[slot].sock, p.stream.substr(at, n));
        serve(slot, n);
        at += n;
    }
    if (at < p.stream.size()) {
        client_send(slots[slot].sock, p.stream.substr(at));
        serve(slot, p.stream.size() - at);
    }
    for (int s = 0; s < 2; ++s) {
        ZOR_FUZZ_CHECK(!client_has_reads(slots[s].sock));
        client_leaves(s, failing);
    }
    reset();
    return 0;
}
