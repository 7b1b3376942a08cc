// Fuzz target: the GDB packet dispatcher (zor_ep_gdb_parse_cmd) of one slot of each family,
// with the register, step, "v" and break-in checks of its own, the resend of the last reply,
// the download runs it closes, and a back-end that parses every request it is handed with the
// debug layer's parsers and the "X" escape decoder, as a family's back-end does.
//
// Input: two bytes of slot settings, then requests separated by "\n"; each request is framed
// with its checksum and arrives as one read of the client.
//   byte 0  bits 0-1: the family (MIPS, ARM, 8051, RISC-V)   bit 2: IDE test mode
//           bit 3: File-I/O   bit 4: dejagnu_test   bit 5: p_cmd_en
//           bit 6: "M"/"X" payloads are collected as a download   bit 7: a break-in fails
//   byte 1  bits 0-2: the core code   bit 3: TCK enabled   bit 4: normal_memory_mode
//           bit 5: the client's peer check fails   bit 6: the client refuses every write
//           bit 7: the register and query handlers refuse (the client is dropped)
// Rules checked: a result the dispatcher may give; everything the client receives is
// acknowledgements and whole frames with their right checksum; "-" brings back the last reply
// exactly; a dropped client's slot is left without kept-over bytes or a packet in pieces; the
// parsers' positions stay inside the request, and the escape decoder only shortens the text
// after the data's start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_client.h"
#include "fuzz_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_gdb.h"
#include "zor_ep_pc_driver.h"

using namespace zor_fuzz;

namespace {

struct settings {
    bool downloads = false;
    bool break_in_fails = false;
    bool handlers_refuse = false;
};
settings set;

void reply(gdb_cmd* req, const std::string& text)
{
    std::memcpy(req->send_buf, text.data(), text.size());
    req->send_buf[text.size()] = '\0';
    req->send_len = static_cast<int>(text.size());
}

// ---- the back-end ----

// Parses address and length; a refused request is answered "E01".
bool parsed(gdb_cmd* req)
{
    if (zor_ep_dbg_get_packet_len(req)) {
        ZOR_FUZZ_CHECK(req->data_loc >= 2 && req->data_loc <= req->rec_len + 1);
        return true;
    }
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return false;
}

// Undoes the escapes of an "X" request as its handler does.
void unescape(gdb_cmd* req)
{
    if (req->rec_buf[0] != 'X') return;
    const std::string before(req->rec_buf, static_cast<size_t>(req->rec_len));
    zor_ep_gdb_x_binary_data_parser(req);
    ZOR_FUZZ_CHECK(req->rec_len <= static_cast<int>(before.size()));
    if (req->data_loc < static_cast<int>(before.size()))
        ZOR_FUZZ_CHECK(req->rec_len >= req->data_loc);
    const size_t head = static_cast<size_t>(std::min<int>(req->data_loc, req->rec_len));
    ZOR_FUZZ_CHECK(before.compare(0, head, req->rec_buf, head) == 0);
}

BOOL op_m(gdb_cmd* req)
{
    if (!parsed(req) || !zor_ep_dbg_rd_len_fits(req)) return 1;
    const size_t n = 2 * static_cast<size_t>(req->data_len);
    std::memset(req->send_buf, '5', n);
    req->send_buf[n] = '\0';
    req->send_len = static_cast<int>(n);
    return 1;
}

BOOL op_write(gdb_cmd* req)
{
    if (!parsed(req)) return 1;
    unescape(req);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

// Collects a download, or writes at once (0: not taken) when downloads are not collected.
BOOL op_fast_download(gdb_cmd* req)
{
    if (!set.downloads) {
        op_write(req);
        return 0;
    }
    if (!parsed(req)) return 0;
    unescape(req);
    zor_ep_dbg_dma_collect_data(req);
    return 1;
}

BOOL op_breakpoint(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, zor_ep_dbg_get_zpacket_len(req) ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    if (req->send_len == 2) ZOR_FUZZ_CHECK(req->data_loc <= req->rec_len + 1);
    return 1;
}

BOOL op_g(gdb_cmd* req)
{
    reply(req, std::string(8 * 38, '0'));
    return set.handlers_refuse ? 0 : 1;
}

BOOL op_p(gdb_cmd* req)
{
    reply(req, "12345678");
    return set.handlers_refuse ? 0 : 1;
}

BOOL op_ok(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL op_q(gdb_cmd* req)
{
    if (req->rec_len >= 5 && std::memcmp(req->rec_buf, "qCRC:", 5) == 0) {
        if (zor_ep_dbg_get_qcrc_len(req)) {
            ZOR_FUZZ_CHECK(req->data_loc <= req->rec_len + 1);
            reply(req, "C1a2b3c4d");
        } else {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        }
    } else {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    }
    return set.handlers_refuse ? 0 : 1;
}

BOOL op_v(gdb_cmd* req)
{
    reply(req, "vCont;c;C;s;S");
    return 1;
}

BOOL op_brk3(gdb_cmd* req)
{
    reply(req, "S02");
    return set.break_in_fails ? 0 : 1;
}

BOOL op_c(gdb_cmd* req)
{
    req->send_len = -1;  // the stop reply comes from the poll
    return 1;
}

BOOL op_s(gdb_cmd* req, SOCKET)
{
    reply(req, "S05");
    return 1;
}

zor_ep_backend_ops backend;

void make_backend()
{
    backend = zor_ep_backend_empty;
    backend.m = op_m;
    backend.up_m = op_write;
    backend.up_x = op_write;
    backend.fast_download = op_fast_download;
    backend.fast_load = op_write;
    backend.z = op_breakpoint;
    backend.up_z = op_breakpoint;
    backend.g = op_g;
    backend.up_g = op_ok;
    backend.p = op_p;
    backend.up_p = op_ok;
    backend.q = op_q;
    backend.up_q = op_q;
    backend.v = op_v;
    backend.brk3 = op_brk3;
    backend.c = op_c;
    backend.s = op_s;
    backend.k = op_ok;
    backend.up_d = op_ok;
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, &backend);
}

// ---- the client's side ----

constexpr unsigned int kCores[8] = {0x4000, 0x4034, 0x9581, 0x9470, 0xC23, 0xC09, 0x8051, 5};

void set_slot(uint8_t b0, uint8_t b1)
{
    zor_ep_conf& c = config[0];
    const int family = b0 & 3;
    c.is_mips = family == 0 ? TRUE : FALSE;
    c.is_8051 = family == 2 ? TRUE : FALSE;
    c.is_riscv = family == 3 ? TRUE : FALSE;
    c.ide_test_mode = (b0 & 4) ? TRUE : FALSE;
    c.file_io_sup = (b0 & 8) ? TRUE : FALSE;
    c.dejagnu_test = (b0 & 0x10) ? TRUE : FALSE;
    c.p_cmd_en = (b0 & 0x20) ? TRUE : FALSE;
    c.cpu_type = kCores[b1 & 7];
    c.tck_enable = (b1 & 8) ? TRUE : FALSE;
    c.normal_memory_mode = (b1 & 0x10) ? TRUE : FALSE;
    c.if_type = ZOR_EP_IF_USB20;  // no probe: every probe access is taken and reads 0
    c.port = 2345;
    set.downloads = (b0 & 0x40) != 0;
    set.break_in_fails = (b0 & 0x80) != 0;
    set.handlers_refuse = (b1 & 0x80) != 0;
    clients_gone((b1 & 0x20) != 0);
    clients_refuse_writes((b1 & 0x40) != 0);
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
    make_backend();
    // The reads must come from the clients held here, not from real sockets.
    reset();
    client_send(7, frame("?"));
    ZOR_FUZZ_CHECK(zor_ep_gdb_parse_cmd(7, 0) == 1 && client_reads_served() == 1);
    ZOR_FUZZ_CHECK(client_received(7) == "+" + frame("S05"));
    reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t b0 = in.byte(), b1 = in.byte();
    reset();
    set_slot(b0, b1);
    const bool sends_arrive = !(b1 & 0x60);

    SOCKET sock = 10;
    std::string last_reply;  // the data of the last reply the client received
    while (in.left() > 0) {
        const std::string text = in.until('\n');
        if (text.empty()) continue;  // GDB sends no empty packet; "$#00" is framing's part
        const size_t got_before = client_received(sock).size();
        client_send(sock, frame(text));
        // One call for the read, then one for each packet the read held besides ("#" or "$"
        // in the text end a packet early and start the next).
        int r = zor_ep_gdb_parse_cmd(sock, 0);
        size_t calls = 1;
        while (r != 0 && zor_ep_gdb_has_pending(0)) {
            ZOR_FUZZ_CHECK(++calls <= text.size() + 4);
            r = zor_ep_gdb_parse_cmd(sock, 0);
        }
        ZOR_FUZZ_CHECK(r >= -1 && r <= 1);
        ZOR_FUZZ_CHECK(!client_has_reads(sock));
        const std::vector<std::string> replies =
            frames_of(client_received(sock).substr(got_before));
        ZOR_FUZZ_CHECK(replies.size() <= calls);
        if (sends_arrive && text == "-") {
            ZOR_FUZZ_CHECK(replies.size() == 1 && replies[0] == last_reply);
        }
        if (!replies.empty()) last_reply = replies.back();
        if (r == 0) {
            // The service loop drops the client; the next one connects and finds the slot's
            // download written out.
            zor_ep_gdb_drop_pending(0);
            ZOR_FUZZ_CHECK(!config[0].sep_packet && config[0].sep_packet_buffer == nullptr);
            if (config[0].dbg_load_mem.collect_flag) zor_ep_dbg_wr_data2memory();
            ++sock;
        }
    }
    if (config[0].dbg_load_mem.collect_flag) zor_ep_dbg_wr_data2memory();
    reset();
    return 0;
}
