// Helpers of the MIPS memory files (see zor_ep_dbg_mips_mem_util.h).
#include "zor_ep_dbg_mips_mem_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

namespace zor_ep_mips_mem {

namespace {

constexpr unsigned int kChunkMax = 0xFFC0u;

}  // namespace

zor_ep_conf& cur()
{
    return config[acc_num];
}

unsigned int xm_max()
{
    const unsigned int m = cur().dbg_xm_max_size & ~3u;
    return std::clamp(m, 4u, kChunkMax);
}

bool halting(const zor_ep_conf& c)
{
    return c.cpu_type != 15 && !c.dma_control;
}

bool done_now()
{
    zor_ep_dbg_mips_pracc_run();
    unsigned int v = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &v);
    return zor_ep_mips_done(v);
}

char* render(const unsigned int* w, unsigned int first, unsigned int len, bool big, char* out)
{
    unsigned int off = first;
    for (unsigned int i = 0; i < len; ++i, ++off) {
        const unsigned int word = w[off / 4];
        const unsigned int lane = big ? 3u - (off & 3u) : (off & 3u);
        const unsigned int b = (word >> (8 * lane)) & 0xFFu;
        *out++ = zor_ep_to_hex(static_cast<int>(b >> 4));
        *out++ = zor_ep_to_hex(static_cast<int>(b & 15u));
    }
    return out;
}

BOOL finish_read(gdb_cmd* req, unsigned int cmd, long count)
{
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_wait w = zor_ep_dbg_mips_tm_out_state(
        static_cast<int>(cmd), count / 16, static_cast<unsigned int>(req->addr_base));
    if (w == ZOR_EP_MIPS_NOT_IN_DEBUG) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (w != ZOR_EP_MIPS_ANSWERED) return 0;
    if (!zor_ep_dbg_mips_chk_dreg_err()) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

bool payload_complete(gdb_cmd* req)
{
    if (req->data_len <= 0 || req->data_loc < 0) return req->data_len == 0;
    const long have = static_cast<long>(req->rec_len) - req->data_loc;
    if (req->rec_buf[0] == 'X') {
        zor_ep_dbg_unescape_x(req);
        return static_cast<long>(req->rec_len) - req->data_loc >= req->data_len;
    }
    if (have < 2L * req->data_len) return false;
    for (long i = 0; i < 2L * req->data_len; ++i)
        if (!zor_ep_is_hex(req->rec_buf[req->data_loc + i])) return false;
    return true;
}

void take_words(gdb_cmd* req, unsigned int* out, unsigned int n, bool big_endian)
{
    const char* t = req->rec_buf + req->data_loc;
    if (req->rec_buf[0] == 'X') {
        // The bytes are in memory order: one pass makes the words of the core's byte order.
        const auto* b = reinterpret_cast<const unsigned char*>(t);
        for (unsigned int i = 0; i < n; ++i, b += 4)
            out[i] = big_endian ? be_word(b)
                                : (static_cast<unsigned int>(b[3]) << 24) |
                                      (static_cast<unsigned int>(b[2]) << 16) |
                                      (static_cast<unsigned int>(b[1]) << 8) | b[0];
        req->data_loc += static_cast<int>(4 * n);
        return;
    }
    for (unsigned int i = 0; i < n; ++i) {
        unsigned char b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<unsigned char>(zor_ep_from_hex(t[8 * i + 2 * k]) * 16 +
                                              zor_ep_from_hex(t[8 * i + 2 * k + 1]));
        const unsigned int v = be_word(b);
        out[i] = big_endian ? v : zor_ep_big2little(v);
    }
    req->data_loc += static_cast<int>(8 * n);
}

void take_bytes(gdb_cmd* req, unsigned char* out, unsigned int n)
{
    const char* t = req->rec_buf + req->data_loc;
    if (req->rec_buf[0] == 'X') {
        std::memcpy(out, t, n);
        req->data_loc += static_cast<int>(n);
        return;
    }
    for (unsigned int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(zor_ep_from_hex(t[2 * i]) * 16 +
                                            zor_ep_from_hex(t[2 * i + 1]));
    req->data_loc += static_cast<int>(2 * n);
}

bool read_word(unsigned int addr, unsigned int* value)
{
    char text[24];
    char reply[256] = {};
    const int n = std::snprintf(text, sizeof text, "m%x,4", addr);
    gdb_cmd m{};
    m.need_ack = 1;
    m.rec_buf = text;
    m.rec_len = n;
    m.send_buf = reply;
    // A piece of a write may have left the done word set: the read starts from a clear mailbox.
    (void)zor_ep_dbg_mips_mbox_clear();
    if (!zor_ep_dbg_mips_m(&m)) return false;
    unsigned char b[4];
    if (!hex_to_bytes(reply, m.send_len, b, 4)) return false;
    const unsigned int v = be_word(b);
    *value = cur().ejtag_endian ? v : zor_ep_big2little(v);
    return true;
}

unsigned int be_word(const unsigned char* b)
{
    return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
           (static_cast<unsigned int>(b[2]) << 8) | b[3];
}

bool hex_to_bytes(const char* text, int len, unsigned char* out, unsigned int n)
{
    if (len != static_cast<int>(2 * n)) return false;
    for (unsigned int i = 0; i < n; ++i) {
        const int hi = zor_ep_from_hex(text[2 * i]), lo = zor_ep_from_hex(text[2 * i + 1]);
        if (hi == ZOR_EP_NOT_HEX || lo == ZOR_EP_NOT_HEX) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

progress::progress(bool on, unsigned int total) : on_(on), total_(total)
{
    if (on_)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "Section verify(CRC) : memory read progress: %d%%", 0);
}

void progress::step(int data_off)
{
    if (!on_ || total_ == 0) return;
    const auto pct =
        static_cast<unsigned int>(static_cast<unsigned long long>(data_off) / 2 * 100 / total_);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s%u%%",
                    last_ <= 9 ? "\b\b" : "\b\b\b", pct);
    last_ = pct;
}

void progress::end()
{
    if (on_) zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\b\b\b100%%\n");
}

}  // namespace zor_ep_mips_mem
