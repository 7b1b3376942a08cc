// GDB remote serial protocol framing: packet reader with split packets, acknowledgements and
// the interrupt byte; the reply writer; the "X" escape decoder.
#include "zor_ep_gdb.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"

namespace {

// One socket read, shared by all slots (the service loop serves one slot at a time).
char read_buf[ZOR_EP_GDB_READ_BUF];
int read_count;
int read_pos;

// Bytes of a slot's client that followed a complete packet in the same read (GDB slots only).
// They are served by the slot's next packet read instead of a socket read.
struct pending_bytes {
    SOCKET sockfd;
    int count;
    char data[ZOR_EP_GDB_READ_BUF];
};
pending_bytes pending[4];

// A framed reply, with room in front for an acknowledgement that goes out with it.
char frame_space[ZOR_EP_GDB_FRAME_BUF + 1];
char* const frame_buf = frame_space + 1;

// The "+" of a good packet that the dispatcher holds back, so that it leaves with the reply.
bool ack_deferring = false;  // good packets keep their "+" here instead of sending it
bool ack_kept = false;
SOCKET ack_socket = INVALID_SOCKET;

bool slot_ok(int slot)
{
    return slot >= 0 && slot < 4;
}

// Keeps the unread rest of the read buffer for the owner slot's next call.
void keep_rest(SOCKET sockfd)
{
    if (!slot_ok(acc_num)) return;
    pending_bytes& p = pending[acc_num];
    int rest = read_count - read_pos;
    if (rest <= 0 || zor_ep_cur().is_8051) {
        p.count = 0;
        return;
    }
    std::memmove(p.data, read_buf + read_pos, static_cast<size_t>(rest));
    p.count = rest;
    p.sockfd = sockfd;
    read_pos = read_count;
}

void drop_rest()
{
    if (slot_ok(acc_num)) pending[acc_num].count = 0;
    read_pos = read_count;
}

// Ends a slot's packet received in pieces and releases its buffer.
void clear_split(zor_ep_conf& c)
{
    std::free(c.sep_packet_buffer);
    c.sep_packet_buffer = nullptr;
    c.sep_packet = false;
    c.sep_packet_loc = 0;
    c.sep_packet_sum = 0;
    c.sep_packet_times = 0;
    c.sep_packet_last = 0;
    c.sep_packet_c1 = 0;
}

// Where a packet read stands when the read's bytes run out.
enum split_state { SPLIT_NONE = 0, SPLIT_DATA = 1, SPLIT_HASH = 2, SPLIT_DIGIT = 3 };

// The sum of n bytes modulo 256, eight bytes a step: the even and the odd bytes of each word
// are added in four 16-bit lanes, which are folded before they can overflow.
unsigned int byte_sum(const unsigned char* p, size_t n)
{
    constexpr std::uint64_t lanes = 0x00FF00FF00FF00FFull;
    constexpr size_t words_per_fold = 128;  // 128 x 2 x 255 fits a 16-bit lane
    unsigned int sum = 0;
    size_t i = 0;
    while (n - i >= 8) {
        size_t words = std::min((n - i) / 8, words_per_fold);
        std::uint64_t acc = 0;
        for (size_t k = 0; k < words; ++k, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            acc += (w & lanes) + ((w >> 8) & lanes);
        }
        acc = (acc & 0x0000FFFF0000FFFFull) + ((acc >> 16) & 0x0000FFFF0000FFFFull);
        sum += static_cast<unsigned int>((acc & 0xFFFFFFFFull) + (acc >> 32));
    }
    for (; i < n; ++i) sum += p[i];
    return sum & 0xFF;
}

// Sends the kept "+" alone. FALSE when it could not be sent.
bool flush_ack()
{
    if (!ack_kept) return true;
    ack_kept = false;
    return zor_ep_glb_send(ack_socket, "+", 1) == 1;
}

}  // namespace

BOOL zor_ep_gdb_read_char(SOCKET sockfd, int* buf_char, BOOL header, int* buf_left)
{
    if (header) {
        read_pos = 0;
        read_count = 0;
        pending_bytes* p = slot_ok(acc_num) ? &pending[acc_num] : nullptr;
        if (p && p->count > 0 && p->sockfd == sockfd) {
            std::memcpy(read_buf, p->data, static_cast<size_t>(p->count));
            read_count = p->count;
            p->count = 0;
        } else {
            if (p) p->count = 0;
            int n = zor_ep_glb_read(sockfd, read_buf, ZOR_EP_GDB_READ_BUF);
            if (n <= 0) {
                zor_ep_glb_show(zor_ep_cur().gdb_mes_show,
                                n == 0 ? "[GDB] read char from socket: Get EOF."
                                       : "[GDB] read char from socket: buffer "
                                         "count error.");
                *buf_char = 0;
                if (buf_left) *buf_left = 0;
                return FALSE;
            }
            read_count = n;
        }
    }
    if (read_pos >= read_count) {
        *buf_char = -2;
        if (buf_left) *buf_left = 0;
        return FALSE;
    }
    *buf_char = static_cast<signed char>(read_buf[read_pos++]);
    if (buf_left) *buf_left = read_count - read_pos;
    return TRUE;
}

int zor_ep_gdb_get_packet(SOCKET sockfd, char* Buf, int unused)
{
    (void)unused;
    zor_ep_conf& c = zor_ep_cur();
    const bool gdb_slot = !c.is_8051;

    // A "+" still held for an earlier packet goes out before the client is read again.
    if (ack_kept && !flush_ack()) return ZOR_EP_GDB_PKT_FAILED;

    int first = 0;
    if (!zor_ep_gdb_read_char(sockfd, &first, TRUE, nullptr)) {
        if (first == 0) {
            clear_split(c);
            drop_rest();
            return ZOR_EP_GDB_PKT_CLOSED;
        }
        return ZOR_EP_GDB_PKT_NONE;
    }
    read_pos--;  // the loops below take the first byte again

    // A packet received in pieces goes on behind its stored part; a new one goes to Buf.
    bool from_pieces = c.sep_packet && c.sep_packet_buffer;
    char* dst = from_pieces ? c.sep_packet_buffer + c.sep_packet_loc : Buf;
    int stored = from_pieces ? c.sep_packet_loc : 0;
    unsigned int sum = from_pieces ? static_cast<unsigned int>(c.sep_packet_sum) & 0xFF : 0;
    int n = 0;                    // data bytes of this call, in dst
    int digit1 = ZOR_EP_NOT_HEX;  // value of the first checksum digit
    split_state state = SPLIT_DATA;

    auto too_long = [&]() {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE,
                        "packet too long : more than %d data bytes", ZOR_EP_GDB_PACKET_MAX);
        clear_split(c);
        drop_rest();
        return ZOR_EP_GDB_PKT_TOO_LONG;
    };

    // Stores this call's bytes behind the stored part and remembers where the packet stopped.
    auto store_piece = [&](split_state where) {
        if (!from_pieces) {
            c.sep_packet_loc = 0;
            c.sep_packet_times = 0;
        }
        if (!c.sep_packet_buffer) {
            c.sep_packet_buffer = static_cast<char*>(zor_ep_glb_malloc(ZOR_EP_GDB_SPLIT_BUF, 1));
            c.sep_packet_loc = 0;
            if (!c.sep_packet_buffer) {
                clear_split(c);
                drop_rest();
                return ZOR_EP_GDB_PKT_FAILED;
            }
        }
        if (!from_pieces && n > 0)
            std::memcpy(c.sep_packet_buffer + c.sep_packet_loc, Buf, static_cast<size_t>(n));
        c.sep_packet = true;
        c.sep_packet_last = where;
        c.sep_packet_sum = static_cast<int>(sum);
        c.sep_packet_loc += n;
        c.sep_packet_times++;
        if (where == SPLIT_DIGIT) c.sep_packet_c1 = static_cast<unsigned char>(digit1);
        read_pos = read_count;
        return ZOR_EP_GDB_PKT_NONE;
    };

    if (from_pieces) {
        state = static_cast<split_state>(c.sep_packet_last);
        if (state == SPLIT_DATA && read_buf[read_pos] == '#') {
            read_pos++;
            state = SPLIT_HASH;
        } else if (state == SPLIT_DIGIT) {
            digit1 = c.sep_packet_c1;
        } else if (state != SPLIT_HASH) {
            state = SPLIT_DATA;
        }
    } else {
        unsigned char lead = static_cast<unsigned char>(read_buf[read_pos]);
        if (lead == 0x03 || lead == '-') {
            read_pos++;
            Buf[0] = static_cast<char>(lead);
            keep_rest(sockfd);
            return 1;
        }
        if (lead != '$') {
            if (c.gdb_mes_show) zor_ep_glb_printf("%c\n", lead);
            const char* start = read_buf + read_pos;
            const void* dollar =
                std::memchr(start, '$', static_cast<size_t>(read_count - read_pos));
            int skipped = dollar ? static_cast<int>(static_cast<const char*>(dollar) - start)
                                 : read_count - read_pos;
            if (skipped > ZOR_EP_GDB_PACKET_MAX) return too_long();
            if (!dollar) {
                drop_rest();
                return ZOR_EP_GDB_PKT_NONE;
            }
            read_pos += skipped;
        }
        read_pos++;  // the "$"
    }

    if (state == SPLIT_DATA) {
        // Find the end of the data in this read.
        int end = -1;
        if (gdb_slot) {
            const void* hash =
                std::memchr(read_buf + read_pos, '#', static_cast<size_t>(read_count - read_pos));
            if (hash) end = static_cast<int>(static_cast<const char*>(hash) - read_buf);
            // GDB never sends a "$" inside a packet: one there starts the packet again, and
            // what came before it (a stored part too) is dropped.
            const int limit = end >= 0 ? end : read_count;
            for (;;) {
                const void* again =
                    std::memchr(read_buf + read_pos, '$', static_cast<size_t>(limit - read_pos));
                if (!again) break;
                read_pos = static_cast<int>(static_cast<const char*>(again) - read_buf) + 1;
                if (from_pieces) clear_split(c);
                from_pieces = false;
                dst = Buf;
                stored = 0;
                sum = 0;
            }
        } else if (read_count - read_pos >= 3 && read_buf[read_count - 3] == '#') {
            // 8051 records: a "#" ends the data only as the third byte from the end.
            end = read_count - 3;
        }
        int data_end = end >= 0 ? end : read_count;
        int count = data_end - read_pos;
        if (count > ZOR_EP_GDB_PACKET_MAX - stored) return too_long();
        const unsigned char* src = reinterpret_cast<const unsigned char*>(read_buf + read_pos);
        sum = (sum + byte_sum(src, static_cast<size_t>(count))) & 0xFF;
        std::memcpy(dst, src, static_cast<size_t>(count));
        n = count;
        read_pos = data_end;
        if (end < 0) return store_piece(SPLIT_DATA);
        read_pos++;  // the "#"
        state = SPLIT_HASH;
    }

    // A "$" where a checksum digit belongs: the frame was cut after its "#" and the client
    // has started a new one, which is read from its "$" on.
    auto restart_at_dollar = [&]() {
        clear_split(c);
        keep_rest(sockfd);
        return ZOR_EP_GDB_PKT_NONE;
    };

    if (state == SPLIT_HASH) {
        if (read_pos >= read_count) return store_piece(SPLIT_HASH);
        if (gdb_slot && read_buf[read_pos] == '$') return restart_at_dollar();
        digit1 = zor_ep_from_hex(static_cast<unsigned char>(read_buf[read_pos++]));
        state = SPLIT_DIGIT;
    }

    // SPLIT_DIGIT: the second checksum digit.
    if (read_pos >= read_count) return store_piece(SPLIT_DIGIT);
    if (gdb_slot && read_buf[read_pos] == '$') return restart_at_dollar();
    int digit2 = zor_ep_from_hex(static_cast<unsigned char>(read_buf[read_pos++]));

    if (digit1 == ZOR_EP_NOT_HEX || digit2 == ZOR_EP_NOT_HEX) {
        clear_split(c);
        keep_rest(sockfd);
        return ZOR_EP_GDB_PKT_FAILED;
    }
    unsigned int sent = static_cast<unsigned int>(digit1 * 16 + digit2);
    if (sent != sum) {
        if (c.gdb_mes_show || c.wr_dbg2file) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "[GDB] server get packet: Bad checksum, sentsum=0x%x,should be 0x%x;",
                          sent, sum);
            zor_ep_glb_show(c.gdb_mes_show, text);
        }
        clear_split(c);
        if (zor_ep_glb_send(sockfd, "-", 1) != 1) {
            drop_rest();
            return ZOR_EP_GDB_PKT_FAILED;
        }
        keep_rest(sockfd);
        return ZOR_EP_GDB_PKT_NONE;
    }
    if (gdb_slot) {
        if (ack_deferring) {
            ack_kept = true;
            ack_socket = sockfd;
        } else if (zor_ep_glb_send(sockfd, "+", 1) != 1) {
            clear_split(c);
            drop_rest();
            return ZOR_EP_GDB_PKT_FAILED;
        }
    }
    keep_rest(sockfd);
    int total = n;
    if (from_pieces) {
        // The last piece completes the stored part: the whole packet goes to Buf.
        total = c.sep_packet_loc + n;
        std::memcpy(Buf, c.sep_packet_buffer, static_cast<size_t>(total));
        clear_split(c);
    }
    Buf[total] = 0;
    return total > 0 ? total : ZOR_EP_GDB_PKT_EMPTY;
}

int zor_ep_gdb_put_packet(SOCKET sockfd, const char* buf, int Count)
{
    zor_ep_conf& c = zor_ep_cur();
    if (Count < 0 || Count > ZOR_EP_GDB_REPLY_MAX) return -1;
    static const char digits[] = "0123456789abcdef";
    const unsigned int sum =
        byte_sum(reinterpret_cast<const unsigned char*>(buf), static_cast<size_t>(Count));
    frame_buf[0] = '$';
    if (Count > 0) std::memcpy(frame_buf + 1, buf, static_cast<size_t>(Count));
    frame_buf[Count + 1] = '#';
    frame_buf[Count + 2] = digits[(sum >> 4) & 0xF];
    frame_buf[Count + 3] = digits[sum & 0xF];
    const int total = Count + 4;

    // A "+" held for this client leaves in the same write, in front of the reply.
    char* out = frame_buf;
    int out_len = total;
    if (ack_kept && ack_socket == sockfd) {
        ack_kept = false;
        out = frame_buf - 1;
        out[0] = '+';
        out_len++;
    } else if (ack_kept && !flush_ack()) {
        return -1;
    }
    // What the request printed is out before its reply: a client that reads the driver's
    // output after the reply finds it there (no system call when nothing is pending).
    std::fflush(stdout);
    if (zor_ep_glb_send(sockfd, out, out_len) != out_len) {
        zor_ep_glb_show(c.gdb_mes_show,
                        "[GDB] : packet write count do not match exact write count to socket!");
        return -1;
    }
    if (c.gdb_mes_show) {
        zor_ep_glb_printf("[GDB] put packet to port %d !\n", c.port);
        zor_ep_glb_printf("%.*s\n", total, frame_buf);
    }
    return 1;
}

void zor_ep_gdb_defer_ack(BOOL on)
{
    ack_deferring = on != 0;
}

int zor_ep_gdb_send_ack(void)
{
    return flush_ack() ? 1 : -1;
}

BOOL zor_ep_gdb_x_binary_data_parser(gdb_cmd* gdb_dbg)
{
    if (!gdb_dbg || !gdb_dbg->rec_buf || gdb_dbg->rec_len < 1 || gdb_dbg->rec_buf[0] != 'X' ||
        gdb_dbg->data_len <= 0 || gdb_dbg->data_loc < 0 || gdb_dbg->data_loc >= gdb_dbg->rec_len)
        return TRUE;
    unsigned char* text = reinterpret_cast<unsigned char*>(gdb_dbg->rec_buf);
    const int len = gdb_dbg->rec_len;
    int r = gdb_dbg->data_loc;  // next byte to read
    int w = r;                  // next byte to write
    int decoded = 0;
    // Decode data_len bytes; every escape pair becomes one byte. Runs without escapes move
    // as blocks.
    while (decoded < gdb_dbg->data_len && r < len) {
        int span = std::min(gdb_dbg->data_len - decoded, len - r);
        const void* esc = std::memchr(text + r, 0x7D, static_cast<size_t>(span));
        int plain =
            esc ? static_cast<int>(static_cast<const unsigned char*>(esc) - (text + r)) : span;
        if (plain > 0) {
            if (w != r) std::memmove(text + w, text + r, static_cast<size_t>(plain));
            w += plain;
            r += plain;
            decoded += plain;
        }
        if (!esc) continue;
        unsigned char b = text[r++];  // the 0x7D
        if (r < len) {
            switch (text[r]) {
                case 0x0A:
                    b = 0x2A;
                    break;  // "*"
                case 0x03:
                    b = 0x23;
                    break;  // "#"
                case 0x04:
                    b = 0x24;
                    break;  // "$"
                default:
                    break;  // "}" itself (0x7D 0x7D, 0x7D 0x5D, ...)
            }
            r++;
        }
        text[w++] = b;
        decoded++;
    }
    if (w == r) return TRUE;
    // The bytes after the data move down behind it.
    std::memmove(text + w, text + r, static_cast<size_t>(len - r));
    gdb_dbg->rec_len = len - (r - w);
    text[gdb_dbg->rec_len] = 0;
    return TRUE;
}

BOOL zor_ep_gdb_has_pending(int slot)
{
    return slot_ok(slot) && pending[slot].count > 0;
}

int zor_ep_gdb_read_timed(int slot, SOCKET sockfd, long ms)
{
    if (!slot_ok(slot)) return -1;
    pending_bytes& p = pending[slot];
    p.count = 0;
    int n = zor_ep_sock_recv_timed(sockfd, p.data, ZOR_EP_GDB_READ_BUF, ms);
    if (n > 0) {
        p.count = n;
        p.sockfd = sockfd;
    }
    return n;
}

void zor_ep_gdb_drop_pending(int slot)
{
    if (!slot_ok(slot)) return;
    pending[slot].count = 0;
    clear_split(config[slot]);
}

BOOL zor_ep_gdb_take_break_in(int slot, SOCKET sockfd)
{
    if (!slot_ok(slot) || sockfd == INVALID_SOCKET || config[slot].is_8051) return FALSE;
    pending_bytes& p = pending[slot];
    if (p.count > 0 && p.sockfd != sockfd) p.count = 0;  // bytes of a client long gone
    fd_set set;
    if (p.count < ZOR_EP_GDB_READ_BUF && zor_ep_sock_wait(sockfd, &set, 0) > 0) {
        const int n = zor_ep_plat_recv(sockfd, p.data + p.count, ZOR_EP_GDB_READ_BUF - p.count);
        if (n <= 0) return TRUE;
        p.count += n;
        p.sockfd = sockfd;
    }
    // A 0x03 between packets; bytes inside a "$...#xx" frame are data.
    bool in_frame = false;
    int digits = 0;
    for (int i = 0; i < p.count; ++i) {
        const char ch = p.data[i];
        if (in_frame) {
            if (digits > 0) {
                if (--digits == 0) in_frame = false;
            } else if (ch == '#') {
                digits = 2;
            }
            continue;
        }
        if (ch == '$') {
            in_frame = true;
        } else if (ch == 0x03) {
            std::memmove(p.data + i, p.data + i + 1, static_cast<size_t>(p.count - i - 1));
            --p.count;
            return TRUE;
        }
    }
    return FALSE;
}

void zor_ep_gdb_drop_split(int slot)
{
    if (slot_ok(slot)) clear_split(config[slot]);
}
