// Caches, IMEM/DMEM, the TLB, execute-one and fill of a MIPS slot, each one or a few commands
// of the debug handler (on the models with cache-control registers the IMEM/DMEM switches are
// register writes instead); see zor_ep_dbg_mips_mem.h.
#include <cstdio>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

using namespace zor_ep_mips_mem;

namespace {

// GDB registers of the cache-control registers of bank 0 and bank 1.
constexpr int kCctlReg[2] = {122, 136};
enum : unsigned int {
    kImemOn = 0x40,
    kImemOff = 0x20,
    kDmemOn = 0x400,
    kDmemOff = 0x800,
};
constexpr unsigned int kFillPatternWords = 512;
constexpr unsigned int kJumpThroughGp = 0x03800008u;  // jr gp: back into the handler
// The I-cache invalidate reports its time-out under the cache-clear row, which no other
// operation uses.
constexpr int kIcacheInvReport = ZOR_EP_MIPS_CMD_CACHE_REPORT;

bool answered(zor_ep_mips_wait w)
{
    return w == ZOR_EP_MIPS_ANSWERED;
}

// The D-cache commands' wait: the other TAPs polled before every read of the done word, and
// (write-back) a 2 ms sleep after every unanswered read. The Windows build does not sleep and
// polls eight times as often instead.
long dcache_wait(bool sleep)
{
#if defined(_WIN32)
    constexpr long kTimes = 8;
    sleep = false;
#else
    constexpr long kTimes = 1;
#endif
    const long limit = kTimes * TM_OUT_MAX;
    long count = 0;
    do {
        (void)zor_ep_dbg_mips_all_tap_polling();
        if (done_now()) break;
        ++count;
        if (sleep) zor_ep_glb_sleep(2);
    } while (count < limit);
    return count / kTimes;
}

BOOL dcache_write_back(int report)
{
    (void)zor_ep_dbg_mips_post(ZOR_EP_MIPS_CMD_DCACHE_WBINV);
    const long count = dcache_wait(true);
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(report, static_cast<int>(count), 0);
}

// A command written alone (the done word is known clear), waited for, cleared and reported.
BOOL command_alone(unsigned int cmd)
{
    (void)zor_ep_probe_write(ZOR_EP_PMEM_CMD_WORD, cmd);
    const long count = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(static_cast<int>(cmd), static_cast<int>(count), 0);
}

BOOL plain(unsigned int cmd)
{
    return answered(zor_ep_dbg_mips_command(cmd, static_cast<int>(cmd), 0));
}

// A register write through the dispatch layer's "P" entry; the value in the target's order.
bool reg_write(int reg, unsigned int value)
{
    char buf[96] = {};
    const unsigned int shown = cur().ejtag_endian ? value : zor_ep_big2little(value);
    const int n = std::snprintf(buf, 32, "P%x=%08x", static_cast<unsigned int>(reg), shown);
    gdb_cmd req{};
    req.need_ack = 0;
    req.rec_buf = buf;
    req.rec_len = n;
    req.send_buf = buf + 40;
    if (!zor_ep_dbg_up_p(&req)) return false;
    return !(req.send_len > 0 && req.send_buf[0] == 'E');
}

// An IMEM/DMEM switch: CCTL0/CCTL1 written 0 and then `action` on the models that have them,
// else the handler's command (`cmd` 0: nothing to do).
BOOL mem_switch(unsigned int bank, unsigned int action, unsigned int cmd, const char* bank_text)
{
    const zor_ep_conf& c = cur();
    if (zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_CCTL_MEM)) {
        if (bank > 1) {
            zor_ep_glb_puts(bank_text);
            return 1;
        }
        return reg_write(kCctlReg[bank], 0) && reg_write(kCctlReg[bank], action) ? 1 : 0;
    }
    return cmd == 0 ? 1 : plain(cmd);
}

unsigned int imem_rd_cmd(unsigned int cpu)
{
    return zor_ep_dbg_mips_has(cpu, ZOR_EP_MIPS_IMEM_CMD_33_34) ? ZOR_EP_MIPS_CMD_IMEM_RD_9581
                                                                : ZOR_EP_MIPS_CMD_IMEM_RD;
}

unsigned int imem_wr_cmd(unsigned int cpu)
{
    return zor_ep_dbg_mips_has(cpu, ZOR_EP_MIPS_IMEM_CMD_33_34) ? ZOR_EP_MIPS_CMD_IMEM_WR_9581
                                                                : ZOR_EP_MIPS_CMD_IMEM_WR;
}

void erase_percent(unsigned int last)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s", last <= 9 ? "\b\b" : "\b\b\b");
}

bool one_of(unsigned int v, std::initializer_list<unsigned int> list)
{
    for (unsigned int x : list)
        if (x == v) return true;
    return false;
}

}  // namespace

// ---- caches ----------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_dcache_wbinv(void)
{
    return dcache_write_back(ZOR_EP_MIPS_CMD_DCACHE_WBINV);
}

BOOL zor_ep_dbg_mips_dcache_wb(void)
{
    return dcache_write_back(ZOR_EP_MIPS_CMD_DCACHE_WB_REPORT);
}

BOOL zor_ep_dbg_mips_dcache_inv(void)
{
    const zor_ep_conf& c = cur();
    const zor_ep_mips_word w[] = {
        {ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(c.dcache_line_size)},
        {ZOR_EP_PMEM_ADDR_WORD, c.dcache_addr}};
    (void)zor_ep_dbg_mips_post_words(w, 2, ZOR_EP_MIPS_CMD_DCACHE_INV);
    const long count = dcache_wait(false);
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_DCACHE_INV, static_cast<int>(count), 0);
}

BOOL zor_ep_dbg_mips_icache_inv(void)
{
    const zor_ep_conf& c = cur();
    const zor_ep_mips_word w[] = {
        {ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(c.icache_line_size)},
        {ZOR_EP_PMEM_ADDR_WORD, c.icache_addr}};
    return answered(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_ICACHE_INV, kIcacheInvReport, 0, w, 2));
}

BOOL zor_ep_dbg_mips_icache_lock1(void)
{
    return plain(ZOR_EP_MIPS_CMD_ICACHE_LOCK1);
}

BOOL zor_ep_dbg_mips_icache_lockd(void)
{
    return plain(ZOR_EP_MIPS_CMD_ICACHE_LOCKD);
}

// ---- IMEM and DMEM ---------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_imem_fill(void)
{
    return plain(ZOR_EP_MIPS_CMD_IMEM_FILL);
}

BOOL zor_ep_dbg_mips_imemon(void)
{
    return command_alone(ZOR_EP_MIPS_CMD_IMEM_ON);
}

BOOL zor_ep_dbg_mips_imem_on(unsigned int bank)
{
    return mem_switch(bank, kImemOn, 0, "Please use imem0 or imem1!");
}

BOOL zor_ep_dbg_mips_imem_off(unsigned int bank)
{
    return mem_switch(bank, kImemOff, ZOR_EP_MIPS_CMD_IMEM_OFF, "Please use imem0 or imem1!");
}

BOOL zor_ep_dbg_mips_dmem_on(unsigned int bank)
{
    return mem_switch(bank, kDmemOn, ZOR_EP_MIPS_CMD_DMEM_ON, "Please use dmem0 or dmem1!");
}

BOOL zor_ep_dbg_mips_dmem_off(unsigned int bank)
{
    return mem_switch(bank, kDmemOff, ZOR_EP_MIPS_CMD_DMEM_OFF, "Please use dmem0 or dmem1!");
}

BOOL zor_ep_dbg_mips_imem_rd(unsigned int addr, int width, unsigned int* out)
{
    const zor_ep_conf& c = cur();
    const unsigned int cmd = imem_rd_cmd(c.cpu_type);
    const zor_ep_mips_word w[] = {{ZOR_EP_PMEM_COUNT_WORD, 1}, {ZOR_EP_PMEM_ADDR_WORD, addr}};
    if (!answered(zor_ep_dbg_mips_command(cmd, static_cast<int>(cmd), addr, w, 2))) return 0;
    unsigned int win[2] = {};
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, win, 2, FALSE};
    (void)zor_ep_probe_wr_addr_inc(&sec);
    const bool dword = zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_IMEM_CMD_33_34);
    const unsigned int raw = dword && (addr & 4u) ? win[1] : win[0];
    const bool big = c.ejtag_endian != 0;
    // The byte at address offset o, as the core's word holds it.
    auto at = [&](unsigned int o) { return (raw >> (8 * (big ? 3u - o : o))) & 0xFFu; };
    const unsigned int a = addr & 3u;
    if (width == 1) {
        *out = at(a);
    } else if (width == 2) {
        // The halfword's bytes in address order, the first most significant, as the word
        // read gives them.
        if (a != 3) *out = (at(a) << 8) | at(a + 1);
    } else {
        *out = big ? raw : zor_ep_big2little(raw);
    }
    return 1;
}

BOOL zor_ep_dbg_mips_imem_wr(unsigned int addr, int width, unsigned int value)
{
    (void)width;
    const zor_ep_conf& c = cur();
    const unsigned int cmd = imem_wr_cmd(c.cpu_type);
    const unsigned int v = c.ejtag_endian ? value : zor_ep_big2little(value);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_ADDR_WORD, addr, ZOR_EP_PMEM_DATA_WINDOW, v);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_COUNT_WORD, 4);
    return command_alone(cmd);
}

BOOL zor_ep_dbg_mips_rd_imem(gdb_cmd* req)
{
    const zor_ep_conf& c = cur();
    if (!zor_ep_dbg_rd_len_fits(req)) return 1;
    const unsigned int cmd =
        c.cpu_type == 0x9460 ? ZOR_EP_MIPS_CMD_MEM_RD : imem_rd_cmd(c.cpu_type);
    const auto total = static_cast<unsigned int>(req->data_len);
    req->data_cun = req->data_len;
    req->data_off = 0;
    zor_ep_dbg_set_rd_mem(req);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_CMD_WORD, cmd);
    progress bar(total > 4 * xm_max() && c.dbg_mes_show, total);
    long count = 0;
    while (count < TM_OUT_MAX) {
        if (!done_now()) {
            ++count;
            continue;
        }
        const BOOL last = zor_ep_dbg_rd_mem(req);
        bar.step(req->data_off);
        if (last || req->data_len == 0) break;
        (void)zor_ep_probe_write(ZOR_EP_PMEM_DONE_WORD, 0);
    }
    bar.end();
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(static_cast<int>(cmd), static_cast<int>(count),
                                  static_cast<unsigned int>(req->addr_base));
}

// ---- execute one, fill -------------------------------------------------------------------

BOOL zor_ep_dbg_mips_si_nomem(unsigned int instruction)
{
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_DATA_WINDOW, instruction, ZOR_EP_PMEM_DATA_WINDOW + 4,
                                kJumpThroughGp);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_DATA_WINDOW + 8, 0, ZOR_EP_PMEM_CMD_WORD,
                                ZOR_EP_MIPS_CMD_EXEC);
    const long count = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_EXEC, static_cast<int>(count), 0);
}

BOOL zor_ep_dbg_mips_fill_mem(gdb_cmd* req, int length, unsigned char value)
{
    zor_ep_conf& c = cur();
    if (zor_ep_dbg_mips_mem_acc_mode(req) < 0) return 1;
    const auto addr = static_cast<unsigned int>(req->addr_base);
    if (!zor_ep_dbg_mips_addr_wr(zor_ep_dbg_mips_tlb_trans(addr))) return 1;

    const BOOL saved_dma = c.dma_sup;
    c.dma_sup = 0;
    std::vector<unsigned int> pattern(kFillPatternWords, value * 0x01010101u);
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, pattern.data(), kFillPatternWords, TRUE};
    (void)zor_ep_probe_wr_addr_inc(&sec);

    (void)zor_ep_dbg_mips_mbox_clear();
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(length),
                                ZOR_EP_PMEM_ADDR_WORD, addr);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_OPTION_WORD, ZOR_EP_MIPS_OPT_FILL, ZOR_EP_PMEM_CMD_WORD,
                                ZOR_EP_MIPS_CMD_FILL);
    const unsigned int pause = zor_ep_dbg_mips_fill_sleep_ms(static_cast<unsigned int>(length));
    long count = 0;
    unsigned int last = 0;
    while (count < TM_OUT_MAX && !done_now()) {
        ++count;
        erase_percent(last);
        last = static_cast<unsigned int>(count * 100 / TM_OUT_MAX);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%u%%", last);
        zor_ep_glb_sleep(pause);
    }
    (void)done_now();
    (void)zor_ep_dbg_mips_mbox_clear();
    if (c.ejtag_ver >= 0x20000000 && c.fast_data_bg) {
        zor_ep_pc_dr_tp regs{};
        const unsigned int r[] = {ZOR_EP_PREG_DMA2, ZOR_EP_PREG_DMA3, ZOR_EP_PREG_DMA32,
                                  ZOR_EP_PREG_DMA33};
        for (unsigned int i = 0; i < 4; ++i) {
            regs.addr[i] = r[i];
            regs.data[i] = 0;
        }
        regs.size = regs.index = 4;
        regs.write = TRUE;
        (void)zor_ep_probe_wr_all(&regs);
        c.fast_data_bg = 0;
    }
    c.dma_sup = saved_dma;
    if (!zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_FILL, static_cast<int>(count), addr)) {
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    return 1;
}

// ---- TLB -------------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_tlb_rd(unsigned int vaddr, unsigned int* out)
{
    const zor_ep_conf& c = cur();
    const zor_ep_mips_word w[] = {{ZOR_EP_MIPS_TLB_RESULT_WORD, 0},
                                  {ZOR_EP_MIPS_TLB_ADDR_WORD, vaddr}};
    if (!answered(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_TLB_LOOKUP, ZOR_EP_MIPS_CMD_TLB_LOOKUP, 0,
                                          w, 2)))
        return 0;
    const unsigned int cpu = c.cpu_type;
    if (one_of(cpu, {0x9470, 0x9316, 0x9480, 0x9460})) return 0;
    unsigned int index = 0;
    (void)zor_ep_probe_read(ZOR_EP_MIPS_TLB_RESULT_WORD, &index);
    const bool mips = zor_ep_dbg_cpu_is_mips(cpu) != 0;
    if (one_of(cpu, {0x9581, 0x9481, 0x9571, 0x9580, 0x9471}) && index > 63) return 0;
    if (mips && index > 15) return 0;
    unsigned int mask = 0;
    (void)zor_ep_probe_read(ZOR_EP_MIPS_TLB_ADDR_WORD, &mask);
    if (mask & 0x8FFF000Fu) return 0;
    unsigned int win[2] = {};
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, win, 2, FALSE};
    (void)zor_ep_probe_wr_addr_inc(&sec);
    const unsigned int entry = win[0], va = win[1];
    if (entry & 0x600u) return 0;
    if (mips && (entry & 0x6u)) return 0;
    *out = ((mips ? entry << 6 : entry) & ~0xFFFu) + (va & 0xFFFu);
    return 1;
}

BOOL zor_ep_dbg_mips_get_tlb_ent(void)
{
    if (!plain(ZOR_EP_MIPS_CMD_TLB_LOOKUP)) return 0;
    unsigned int n = 0;
    (void)zor_ep_probe_read(ZOR_EP_MIPS_TLB_RESULT_WORD, &n);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "There are %d TLB wired boundary!\n",
                    static_cast<int>(n));
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "This processor implement %d TLB entry!\n", static_cast<int>(n));
    return 1;
}
