// Target memory of a MIPS slot through the debug handler: the common entry of "m", "M" and "X"
// (TCK, memory-control checks, remap, routing to the handler or to EJTAG DMA, the IMEM rule),
// the chunked handler read, the handler write in pieces, the console's IMEM write and qCRC
// (see zor_ep_dbg_mips_mem.h).
#include "zor_ep_dbg_mips_mem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

using namespace zor_ep_mips_mem;

namespace {

constexpr unsigned int kProbeMemLo = 0xFF200000u;
constexpr unsigned int kProbeMemHi = 0xFF2FFFFFu;
constexpr unsigned int kImemKsegTop = 0xA0000000u;
// qCRC reads its range in pieces of this many bytes, so that a long range needs no buffer of
// its own size.
constexpr unsigned int kQcrcPiece = 0x10000u;

// ---- the common entry ---------------------------------------------------------------------

struct route {
    bool dma = false;
    bool imem = false;
    unsigned int cmd = ZOR_EP_MIPS_CMD_MEM_RD;
    unsigned int remapped = 0;
};

bool in_imem_window(const zor_ep_conf& c, unsigned int p)
{
    return (c.imem_en && c.imem_base <= p && p <= c.imem_top) ||
           (c.imem1_en && c.imem_base1 <= p && p <= c.imem_top1);
}

bool cmd_33_34(unsigned int cpu)
{
    return zor_ep_dbg_mips_has(cpu, ZOR_EP_MIPS_IMEM_CMD_33_34);
}

// The steps every "m", "M" and "X" takes before it touches memory. 0: go on along `r`;
// otherwise the request is over with its reply set (result 1).
int enter(gdb_cmd* req, bool write, route* r)
{
    zor_ep_conf& c = cur();
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    // A syntax error is answered by the access decision below.
    const BOOL parsed = zor_ep_dbg_get_packet_len(req);
    const auto asked = static_cast<unsigned int>(req->addr_base);
    if (parsed && !zor_ep_dbg_addr_invalid(asked)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    const unsigned int remapped = zor_ep_dbg_remap_addr(asked);

    // The access decision parses the packet again (and may translate the address): the remap
    // is carried over as the distance it moved the address.
    auto decide = [&]() {
        const int m = zor_ep_dbg_mips_mem_acc_mode(req);
        if (m >= 0) {
            req->addr_base = static_cast<unsigned int>(req->addr_base) + (remapped - asked);
            req->addr_ori = remapped;
        }
        return m;
    };
    int m;
    if (c.cpu_type != 15 && !c.dma_control) {
        m = decide();
        if (m < 0) return 1;
        r->dma = m == 1;
    } else {
        if (!c.dma_control || c.dma_disable) c.dma_sup = 0;
        m = decide();
        if (m < 0) return 1;
        c.dma_sup = 1;
        r->dma = true;
    }
    r->remapped = remapped;

    // A DMA read reaches the physical address; the access decision may have translated it
    // already, and a translation is never applied twice.
    if (!write && r->dma && static_cast<unsigned int>(req->addr_base) == remapped)
        req->addr_base = zor_ep_dbg_mips_tlb_trans(remapped);
    const bool own_trans = c.cpu_type == 0x9316 || (cmd_33_34(c.cpu_type) && c.smmu_enable);
    const unsigned int p =
        zor_ep_dbg_mips_tlb_trans(own_trans ? remapped : static_cast<unsigned int>(req->addr_base));

    if (write && !zor_ep_dbg_mips_addr_wr(p)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }

    r->cmd = write ? ZOR_EP_MIPS_CMD_MEM_WR : ZOR_EP_MIPS_CMD_MEM_RD;
    if ((c.imem_rd_wr || c.cpu_type == 0x9460) && in_imem_window(c, p) &&
        req->addr_base < kImemKsegTop) {
        r->imem = true;
        if (c.cpu_type == 0x9460) {
            req->addr_base = r->dma ? p : remapped;
        } else {
            r->dma = false;
            req->addr_base = remapped;
            if (write)
                r->cmd =
                    cmd_33_34(c.cpu_type) ? ZOR_EP_MIPS_CMD_IMEM_WR_9581 : ZOR_EP_MIPS_CMD_IMEM_WR;
            else
                r->cmd =
                    cmd_33_34(c.cpu_type) ? ZOR_EP_MIPS_CMD_IMEM_RD_9581 : ZOR_EP_MIPS_CMD_IMEM_RD;
        }
        if (!write && c.cpu_type != 0x9460)
            zor_ep_glb_puts(cmd_33_34(c.cpu_type) ? "IMEM Read1!" : "IMEM Read0!");
    }
    return 0;
}

// ---- reads ---------------------------------------------------------------------------------

bool byte_exact(const zor_ep_conf& c, unsigned int addr, int len)
{
    return c.byte_hw_read && (addr & 0xFFE00000u) != kProbeMemLo &&
           (len == 1 || (len == 2 && (addr & 1u) == 0));
}

// A read of probe memory itself: the driver serves the whole range from the probe's words,
// without the handler.
bool probe_memory(const zor_ep_conf& c, unsigned long long a, int len)
{
    const unsigned long long end = a + static_cast<unsigned long long>(len);
    return c.cpu_type != 15 && a >= kProbeMemLo && a <= kProbeMemHi && end <= kProbeMemHi;
}

BOOL read_probe_memory(gdb_cmd* req)
{
    const auto a = static_cast<unsigned int>(req->addr_base);
    const auto len = static_cast<unsigned int>(req->data_len);
    std::vector<unsigned int> words(((a & 3u) + len + 3u) / 4u);
    spp_sec_tp sec{a & ~3u, words.data(), static_cast<unsigned>(words.size()), FALSE};
    if (!zor_ep_probe_wr_addr_inc(&sec)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    char* end = render(words.data(), a & 3u, len, cur().ejtag_endian != 0, req->send_buf);
    req->send_len = static_cast<int>(end - req->send_buf);
    (void)zor_ep_dbg_mips_mbox_clear();
    return 1;
}

BOOL read_byte_exact(gdb_cmd* req, unsigned int cmd)
{
    const auto a = static_cast<unsigned int>(req->addr_base);
    req->data_cun = req->data_len;
    req->data_off = 0;
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned>(req->data_len),
                                ZOR_EP_PMEM_ADDR_WORD, a);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_WIDTH_WORD, 1);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_OPTION_WORD, 0, ZOR_EP_PMEM_CMD_WORD, cmd);
    const long limit = 16 * TM_OUT_MAX;
    long count = 0;
    for (; count < limit; ++count) {
        if (done_now()) {
            (void)zor_ep_dbg_rd_mem_byte_mode(req);
            break;
        }
        if (zor_ep_dbg_mips_reset_seen(count + 1, ZOR_EP_MIPS_RESET_CHECK_READS)) count = limit;
    }
    return finish_read(req, cmd, count);
}

BOOL read_handler(gdb_cmd* req, unsigned int cmd)
{
    zor_ep_conf& c = cur();
    const auto a = static_cast<unsigned int>(req->addr_base);
    if (byte_exact(c, a, req->data_len)) return read_byte_exact(req, cmd);
    if (probe_memory(c, req->addr_base, req->data_len)) return read_probe_memory(req);

    const auto total = static_cast<unsigned int>(req->data_len);
    req->data_cun = req->data_len;
    req->data_off = 0;
    zor_ep_dbg_set_rd_mem(req);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_WIDTH_WORD, 0);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_OPTION_WORD, 0, ZOR_EP_PMEM_CMD_WORD, cmd);

    progress bar(total > xm_max() && c.dbg_mes_show, total);
    const long limit = 16 * TM_OUT_MAX;
    long count = 0;
    while (count < limit) {
        if (!done_now()) {
            ++count;
            if (zor_ep_dbg_mips_reset_seen(count, ZOR_EP_MIPS_RESET_CHECK_READS)) count = limit;
            continue;
        }
        const BOOL last = zor_ep_dbg_rd_mem(req);
        bar.step(req->data_off);
        if (last || req->data_len == 0) break;
        (void)zor_ep_probe_write(ZOR_EP_PMEM_DONE_WORD, 0);
        count = 0;
    }
    bar.end();
    return finish_read(req, cmd, count);
}

BOOL read_dma(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (halting(c) && !zor_ep_dbg_mips_dcache_wb()) return 0;
    const auto total = static_cast<unsigned int>(req->data_len);
    req->data_cun = req->data_len;
    req->data_off = 0;
    req->send_len = 0;
    progress bar(total > 2 * xm_max() && c.dbg_mes_show, total);
    for (;;) {
        if (!zor_ep_dbg_mips_dma_rd_set(req)) {
            // Nothing answered at the address (a bus error, say): GDB is told the memory cannot
            // be read and keeps its connection, as after a handler exception.
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        const BOOL last = zor_ep_dbg_mips_dma_rd_mem(req);
        bar.step(req->data_off);
        if (last) break;
    }
    bar.end();
    return 1;
}

// ---- writes --------------------------------------------------------------------------------

BOOL write_handler(gdb_cmd* req, unsigned int cmd, unsigned int addr)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_mips_wr_mem(req, cmd);
    const long limit = 16 * TM_OUT_MAX;
    long count = 0;
    while (count < limit) {
        if (!done_now()) {
            ++count;
            if (zor_ep_dbg_mips_reset_seen(count, ZOR_EP_MIPS_RESET_CHECK_READS)) count = limit;
            continue;
        }
        if (zor_ep_dbg_mips_wr_mem(req, cmd)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
            break;
        }
        (void)zor_ep_probe_write(ZOR_EP_PMEM_DONE_WORD, 0);
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_wait w =
        zor_ep_dbg_mips_tm_out_state(static_cast<int>(cmd), count / 16, addr);
    if (w == ZOR_EP_MIPS_NOT_IN_DEBUG) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (w != ZOR_EP_MIPS_ANSWERED) return 0;
    if (!zor_ep_dbg_mips_chk_dreg_err()) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (halting(c) && !zor_ep_dbg_cpu_is_mips(c.cpu_type) && !zor_ep_dbg_mips_dcache_wb()) return 0;
    return 1;
}

BOOL write_dma(gdb_cmd* req, bool imem)
{
    if (halting(cur()) && !zor_ep_dbg_mips_dcache_wb()) return 0;
    for (;;) {
        const int r = zor_ep_dbg_mips_dma_wr(req, imem);
        if (r < 0) {
            // The transfer failed (its message is out): refused, the connection kept.
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        if (r == 1) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
            return 1;
        }
    }
}

BOOL write_request(gdb_cmd* req)
{
    route r;
    if (enter(req, true, &r)) return 1;
    if (!payload_complete(req)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (r.dma) return write_dma(req, r.imem);
    if (zor_ep_dbg_mips_refuse_running(req)) return 1;
    const auto addr = static_cast<unsigned int>(req->addr_base);
    return write_handler(req, cur().cpu_type == 0x9460 ? ZOR_EP_MIPS_CMD_MEM_WR : r.cmd, addr);
}

}  // namespace

// ---- the pieces ------------------------------------------------------------------------------

zor_ep_mips_piece zor_ep_dbg_mips_piece(unsigned int addr, unsigned int len, unsigned int max)
{
    zor_ep_mips_piece p{ZOR_EP_MIPS_PIECE_NONE, 0, 0, addr};
    if (len == 0) return p;
    const unsigned int k = addr & 3u;
    if (k != 0) {
        p.kind = ZOR_EP_MIPS_PIECE_HEAD;
        p.bytes = std::min(4u - k, len);
        const bool more = len > p.bytes;
        p.option = more ? ZOR_EP_MIPS_OPT_WORD_MORE : ZOR_EP_MIPS_OPT_WORD_LAST;
        p.next = more ? (addr & ~3u) + 4u : addr;
    } else if (len < 4) {
        p.kind = ZOR_EP_MIPS_PIECE_TAIL;
        p.bytes = len;
        p.option = ZOR_EP_MIPS_OPT_WORD_LAST;
    } else {
        p.kind = ZOR_EP_MIPS_PIECE_BLOCK;
        p.bytes = len > max ? max : (len & ~3u);
        const bool more = len > p.bytes;
        p.option = more ? ZOR_EP_MIPS_OPT_BLOCK_MORE : ZOR_EP_MIPS_OPT_BLOCK_LAST;
        p.next = more ? addr + p.bytes : addr;
    }
    return p;
}

unsigned int zor_ep_dbg_mips_piece_value(const unsigned char* b, unsigned int n, BOOL big_endian)
{
    unsigned int v = 0;
    for (unsigned int i = 0; i < n; ++i) v = (v << 8) | b[i];
    if (!big_endian && n == 2) v = ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
    return v;
}

unsigned int zor_ep_dbg_mips_lane_word(unsigned int old_word, const unsigned char* b,
                                       unsigned int first, unsigned int n, BOOL big_endian)
{
    unsigned int w = old_word;
    for (unsigned int i = 0; i < n && first + i < 4; ++i) {
        const unsigned int lane = big_endian ? 3u - (first + i) : first + i;
        w = (w & ~(0xFFu << (8 * lane))) | (static_cast<unsigned int>(b[i]) << (8 * lane));
    }
    return w;
}

BOOL zor_ep_dbg_mips_wr_mem(gdb_cmd* req, unsigned int cmd)
{
    if (req->data_len <= 0) return 1;
    zor_ep_conf& c = cur();
    const bool big = c.ejtag_endian != 0;
    const bool imem = cmd == ZOR_EP_MIPS_CMD_IMEM_WR || cmd == ZOR_EP_MIPS_CMD_IMEM_WR_9581;
    const auto a = static_cast<unsigned int>(req->addr_base);
    const auto len = static_cast<unsigned int>(req->data_len);
    // The handler's IMEM write takes one word: IMEM goes word by word.
    const zor_ep_mips_piece p = zor_ep_dbg_mips_piece(a, len, imem ? 4u : xm_max());

    unsigned int count = p.bytes;
    unsigned int option = p.option;
    unsigned int at = a;
    bool one_value = p.kind != ZOR_EP_MIPS_PIECE_BLOCK;
    unsigned int value = 0;
    unsigned char bytes[4] = {};

    if (p.kind == ZOR_EP_MIPS_PIECE_BLOCK) {
        std::vector<unsigned int> words(p.bytes / 4);
        take_words(req, words.data(), static_cast<unsigned int>(words.size()), big);
        spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words.data(), static_cast<unsigned>(words.size()),
                       TRUE};
        (void)zor_ep_probe_wr_addr_inc(&sec);
    } else {
        take_bytes(req, bytes, p.bytes);
        if (imem) {
            // Read the word the piece belongs to and put the new bytes into it.
            at = a & ~3u;
            unsigned int old = 0;
            (void)read_word(at, &old);
            value = zor_ep_dbg_mips_lane_word(old, bytes, a & 3u, p.bytes, big);
            count = 4;
            option = ZOR_EP_MIPS_OPT_BLOCK_LAST;
        } else {
            value = zor_ep_dbg_mips_piece_value(bytes, p.bytes, big);
        }
    }

    zor_ep_pc_dr_tp batch{};
    unsigned int n = 0;
    auto put = [&](unsigned int addr, unsigned int v) {
        batch.addr[n] = addr;
        batch.data[n] = v;
        ++n;
    };
    put(ZOR_EP_PMEM_COUNT_WORD, count);
    put(ZOR_EP_PMEM_ADDR_WORD, at);
    put(ZOR_EP_PMEM_OPTION_WORD, option);
    if (one_value) put(ZOR_EP_PMEM_DATA_WINDOW, value);
    put(ZOR_EP_PMEM_CMD_WORD, c.cpu_type == 0x9460 ? ZOR_EP_MIPS_CMD_MEM_WR : cmd);
    batch.size = batch.index = n;
    batch.data_reg = TRUE;
    batch.write = TRUE;
    (void)zor_ep_probe_wr_all(&batch);

    req->data_len -= static_cast<int>(p.bytes);
    req->addr_base = p.next;
    return 0;
}

// ---- the core's state ------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_core_runs(void)
{
    zor_ep_conf& c = cur();
    if (c.mips_stop_kept) return 0;
    // A sampling core runs until something stops it, whatever the driver asked.
    if (c.pc_sample_en) return zor_ep_dbg_mips_pcsample_core_runs();
    if (!c.run) return 0;
    unsigned int done = 0;
    if (zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done) && (done >> 16) == 0x5555u) {
        c.mips_stop_kept = 1;
        return 0;
    }
    return 1;
}

BOOL zor_ep_dbg_mips_refuse_running(gdb_cmd* req)
{
    if (!zor_ep_dbg_mips_core_runs()) return 0;
    // The handler cannot answer for a core out of debug mode: an error, not a dead target.
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

// ---- the packets -----------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_m(gdb_cmd* req)
{
    route r;
    if (enter(req, false, &r)) return 1;
    if (!zor_ep_dbg_rd_len_fits(req)) return 1;
    if (r.dma) return read_dma(req);
    if (probe_memory(cur(), req->addr_base, req->data_len) &&
        !byte_exact(cur(), static_cast<unsigned int>(req->addr_base), req->data_len))
        return read_probe_memory(req);
    if (zor_ep_dbg_mips_refuse_running(req)) return 1;
    return read_handler(req, r.cmd);
}

BOOL zor_ep_dbg_mips_up_m(gdb_cmd* req)
{
    return write_request(req);
}

BOOL zor_ep_dbg_mips_up_x(gdb_cmd* req)
{
    return write_request(req);
}

BOOL zor_ep_dbg_mips_wr_imem(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_get_packet_len(req)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (!payload_complete(req)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    unsigned int cmd =
        cmd_33_34(c.cpu_type) ? ZOR_EP_MIPS_CMD_IMEM_WR_9581 : ZOR_EP_MIPS_CMD_IMEM_WR;
    if (c.cpu_type == 0x9460) cmd = ZOR_EP_MIPS_CMD_MEM_WR;
    (void)zor_ep_dbg_mips_wr_mem(req, cmd);
    long count = 0;
    while (count < TM_OUT_MAX) {
        if (!done_now()) {
            ++count;
            if (zor_ep_dbg_mips_reset_seen(count, ZOR_EP_MIPS_RESET_CHECK_READS))
                count = TM_OUT_MAX;
            continue;
        }
        if (zor_ep_dbg_mips_wr_mem(req, cmd)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
            break;
        }
        (void)zor_ep_probe_write(ZOR_EP_PMEM_DONE_WORD, 0);
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(static_cast<int>(cmd), static_cast<int>(count), 0);
}

BOOL zor_ep_dbg_mips_qcrc(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (!zor_ep_dbg_get_qcrc_len(req)) {
        zor_ep_glb_show(c.dbg_mes_show, "unsupported address or length access!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        return 1;
    }
    if (req->data_len == 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    const auto start = static_cast<unsigned int>(req->addr_base);
    const auto total = static_cast<unsigned int>(req->data_len);

    unsigned int crc = 0xFFFFFFFFu;
    BOOL ok = 1;
    bool refused = false;
    std::vector<char> reply(2 * kQcrcPiece + 64);
    std::vector<unsigned char> bytes(kQcrcPiece);
    for (unsigned int done = 0; done < total && ok && !refused;) {
        const unsigned int n = std::min(kQcrcPiece, total - done);
        char text[40];
        const int tl = std::snprintf(text, sizeof text, "m%x,%x", start + done, n);
        gdb_cmd m{};
        m.need_ack = 1;
        m.rec_buf = text;
        m.rec_len = tl;
        m.send_buf = reply.data();
        m.send_len = 0;
        ok = zor_ep_dbg_mips_m(&m);
        if (!ok) break;
        if (!hex_to_bytes(reply.data(), m.send_len, bytes.data(), n)) {
            refused = true;
            break;
        }
        crc = zor_ep_crc32(bytes.data(), static_cast<int>(n), crc);
        done += n;
    }
    if (!ok) return 0;
    if (refused) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    req->send_buf[0] = 'C';
    zor_ep_reg2buf(crc, req->send_buf + 1);
    req->send_buf[9] = '\0';
    req->send_len = 9;
    return 1;
}
