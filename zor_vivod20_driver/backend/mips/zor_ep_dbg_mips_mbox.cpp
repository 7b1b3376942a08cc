// The debug-handler mailbox: issuing a command, the counted wait, the clear, the time-out
// report and the small senders (see zor_ep_dbg_mips.h).
#include <cstdio>
#include <string>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_vir_probe.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

// The time-out messages: the console line, whether the address follows on a line of its own
// ("Address: 0x%08x"), and the log line where it differs from the console's.
struct tm_out_row {
    int sel;
    const char* text;
    bool with_addr;
    const char* log;
};
constexpr tm_out_row kTmOut[] = {
    {1, "Read all register error , no response!", false, nullptr},
    {2, "Read target memory error , no response!", true, nullptr},
    {3, "Write target memory error , no response!", true, nullptr},
    {4, "Write register error , no response!", true, nullptr},
    {5, "Detach error, no response!", false, nullptr},
    {6, "Disable breakpoint error, no response!", true, nullptr},
    {7, "Enable breakpoint error, no response!", true, nullptr},
    {8, "Continue error, no response!", false, nullptr},
    {9, "Single step error, no response!", false, nullptr},
    {10, "Cache clear error , no response!", false, nullptr},
    {11, "Execute DRET command error , no response!", false, nullptr},
    {12, "Flash sector erase error , no response!", false, nullptr},
    {13, "Flash chip erase error , no response!", false, nullptr},
    {14, "Flash sector program error , no response!", false, nullptr},
    {15, "Get TLB entry error , no response!", false, nullptr},
    {16, "Fast load time out , no response!", false, nullptr},
    {18, "Dcache clear error , no response!", false, nullptr},
    {19, "Dcache write back error , no response!", false, nullptr},
    {20, "Dcache write back invalidate error , no response!", false, nullptr},
    {21, "IMEM off error , no response!", false, nullptr},
    {22, "IMEM fill error , no response!", false, nullptr},
    {23, "Dmem off error , no response!", false, nullptr},
    {24, "Dmem on error , no response!", false, nullptr},
    {25, "Icache lock1 error , no response!", false, nullptr},
    {26, "Icache lock down error , no response!", false, nullptr},
    {29, "SPI flash erase error , no response!", false, nullptr},
    {30, "SPI flash program error , no response!", false, nullptr},
    {31, "SPI flash fast program error , no response!", false, nullptr},
    {32, "Combined data write/read for script file error , no response!", false,
     "Combined data write/read for script file error, no response!"},
    {33, "Write to IMEM error , no response!", false, nullptr},
    {34, "Read from IMEM error , no response!", false, nullptr},
    {37, "Get TLB entry error , no response!", false, nullptr},
    {38, "Read TC registers error , no response!", false, nullptr},
    {39, "Change TC number error , no response!", false, nullptr},
    {40, "Get TC&VPE total number error , no response!", false, nullptr},
    {41, "Get TC status error , no response!", false, nullptr},
};
constexpr const char* kStrange = "No command error ,strange !";

const tm_out_row* tm_out_find(int sel)
{
    for (const tm_out_row& r : kTmOut)
        if (r.sel == sel) return &r;
    return nullptr;
}

unsigned int scan_read(unsigned int ir)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.data_ins = TRUE;
    (void)zor_ep_probe_spp2ejtag(&r);
    return r.wr_buf1;
}

void console_line(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", text);
}
void log_line(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_LINE, "%s", text);
}

}  // namespace

// ---- issuing and waiting ----------------------------------------------------------------------

void zor_ep_dbg_mips_pracc_run(void)
{
    const zor_ep_conf& c = cur();
    if (c.if_type != ZOR_EP_IF_VIRTUAL_MIPS_PROBE && !c.virtual_jtag_en) return;
    for (int i = 0; i < ZOR_EP_MIPS_PRACC_RUNS; ++i) (void)zor_ep_vir_polling_cmd_mips();
}

namespace {

// Whether the probe's target-reset input says the target was reset (or is held in reset).
bool reset_latched(const zor_ep_conf& c)
{
    if (!zor_ep_probe_gen(c.fpga_ver).reset_watch || c.rst_input_mask) return false;
    const unsigned int r = zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
    return !(r & ZOR_EP_RST_RELEASED) || (r & ZOR_EP_RST_TRIGGERED);
}

}  // namespace

bool zor_ep_dbg_mips_reset_seen(long count, long every)
{
    if (every <= 0 || count == 0 || count % every != 0) return false;
    return reset_latched(cur());
}

long zor_ep_dbg_mips_wait_done(long limit)
{
    long count = 0;
    do {
        unsigned int done = 0;
        zor_ep_dbg_mips_pracc_run();
        (void)zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done);
        if (zor_ep_mips_done(done)) break;
        ++count;
        if (zor_ep_dbg_mips_reset_seen(count, ZOR_EP_MIPS_RESET_CHECK_READS)) return limit;
    } while (count < limit);
    return count;
}

BOOL zor_ep_dbg_mips_mbox_clear(void)
{
    return zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
}

BOOL zor_ep_dbg_mips_post(unsigned int cmd)
{
    return zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_DONE_WORD, 0, ZOR_EP_PMEM_CMD_WORD, cmd);
}

BOOL zor_ep_dbg_mips_post_words(const zor_ep_mips_word* words, unsigned int n, unsigned int cmd)
{
    if (n + 2 > ZOR_EP_PC_DR_BATCH_MAX) return 0;
    zor_ep_pc_dr_tp batch{};
    for (unsigned int i = 0; i < n; ++i) {
        batch.addr[i] = words[i].addr;
        batch.data[i] = words[i].value;
    }
    batch.addr[n] = ZOR_EP_PMEM_DONE_WORD;
    batch.data[n] = 0;
    batch.addr[n + 1] = ZOR_EP_PMEM_CMD_WORD;
    batch.data[n + 1] = cmd;
    batch.size = batch.index = n + 2;
    batch.data_reg = TRUE;
    batch.write = TRUE;
    return zor_ep_probe_wr_all(&batch);
}

zor_ep_mips_wait zor_ep_dbg_mips_command(unsigned int cmd, int sel, unsigned int addr,
                                         const zor_ep_mips_word* words, unsigned int n)
{
    if (n != 0)
        (void)zor_ep_dbg_mips_post_words(words, n, cmd);
    else
        (void)zor_ep_dbg_mips_post(cmd);
    const long count = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out_state(sel, count, addr);
}

// ---- the time-out report ----------------------------------------------------------------------

const char* zor_ep_dbg_mips_tm_out_text(int sel)
{
    const tm_out_row* r = tm_out_find(sel);
    return r ? r->text : kStrange;
}

const char* zor_ep_dbg_mips_tm_out_log(int sel)
{
    const tm_out_row* r = tm_out_find(sel);
    if (r == nullptr) return kStrange;
    return r->log ? r->log : r->text;
}

zor_ep_mips_wait zor_ep_dbg_mips_tm_out_state(int sel, long count, unsigned int addr)
{
    if (count < TM_OUT_MAX) return ZOR_EP_MIPS_ANSWERED;
    zor_ep_conf& c = cur();
    // A handler that cannot answer because its core is out of debug mode is no dead target:
    // the request fails, the core counts as running (the next requests are refused at once),
    // and a reset of the target is taken up by the poll's target-reset path.
    const bool reset = reset_latched(c);
    // EJTAG Control says whether the core is still in debug mode, whether the driver resumed it
    // or holds it there (a core can leave debug mode on its own: a reset from outside, a DRET the
    // handler ran). A chain that reads all zeros or all ones is a dead probe or TAP.
    const unsigned int state = reset ? 0u : scan_read(EJTAG_CONTROL_IR);
    if (reset ||
        (state != 0 && state != ZOR_EP_EJTAG_CTL_DEAD && !zor_ep_mips_ctl_in_debug(state))) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s",
                        zor_ep_dbg_mips_tm_out_text(sel));
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE,
                        reset ? "The target was reset, the request failed!"
                              : "The core is not in debug mode, the request failed!");
        c.run = 1;
        c.tc_num_g_bufed = 0;
        c.mips_stop_kept = 0;
        c.mips_fileio_call = 0;
        (void)zor_ep_dbg_mips_mbox_clear();
        return ZOR_EP_MIPS_NOT_IN_DEBUG;
    }

    zor_ep_glb_puts("Error 3: Probe Operation Time out! ");
    const tm_out_row* row = tm_out_find(sel);
    if (row != nullptr && row->with_addr)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s\nAddress: 0x%08x\n",
                        row->text, addr);
    else
        console_line(zor_ep_dbg_mips_tm_out_text(sel));
    log_line(zor_ep_dbg_mips_tm_out_log(sel));

    console_line("Dead target with registers :");
    const zor_ep_out on = ZOR_EP_OUT_ASIS, off = ZOR_EP_OUT_NONE;
    zor_ep_glb_outf(acc_num, on, off, "PC(DEPC) = 0x%08x !\n", c.depc_buf);
    zor_ep_glb_outf(acc_num, on, off, "SR       = 0x%08x !\n", c.c0_sr);
    zor_ep_glb_outf(acc_num, on, off, "Cause    = 0x%08x !\n", c.c0_cause);
    zor_ep_glb_outf(acc_num, on, off, "BAD      = 0x%08x !\n", c.c0_bad);
    zor_ep_glb_outf(acc_num, on, off, "DREG     = 0x%08x !\n", c.dreg);

    const unsigned int ctl = scan_read(EJTAG_CONTROL_IR);
    zor_ep_glb_printf("EJTAG_CONTROL_IR     = 0x%08x !\n", ctl);
    if (zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_TMOUT_VPE)) {
        if (ctl & ZOR_EP_EJTAG_CTL_VPED)
            console_line("This VPE is disabled for MIPS MT ASE !");
        else if (ctl & ZOR_EP_EJTAG_CTL_HALT)
            console_line("The system bus clock is stopped !");
    }
    zor_ep_glb_outf(acc_num, on, off, "EJTAG_ADDRESS_IR     = 0x%08x !\n",
                    scan_read(EJTAG_ADDRESS_IR));
    zor_ep_glb_outf(acc_num, on, off, "EJTAG_DATA_IR     = 0x%08x !\n", scan_read(EJTAG_DATA_IR));
    zor_ep_glb_outf(acc_num, off, on, "Dead target (time out): DEPC = 0x%08x!\n", c.depc_buf);
    zor_ep_glb_outf(acc_num, off, on, "SR    = 0x%08x!\n", c.c0_sr);
    zor_ep_glb_outf(acc_num, off, on, "Cause = 0x%08x!\n", c.c0_cause);
    zor_ep_glb_outf(acc_num, off, on, "BAD   = 0x%08x!\n", c.c0_bad);
    zor_ep_glb_outf(acc_num, off, on, "DREG     = 0x%08x !\n", c.dreg);

    if (!c.rst_tar_dead) {
        zor_ep_glb_puts2("Please reset the target and probe to continue...",
                         "Please reset the target and probe to continue...!\n");
        if (c.tap_total_num > 1) {
            c.tap_enabled = 0;
            return ZOR_EP_MIPS_DEAD;
        }
        (void)zor_ep_glb_exit(0);
        return ZOR_EP_MIPS_DEAD;
    }
    zor_ep_glb_puts2("Driver will reset the target automatically...",
                     "Driver will reset the target automatically...!\n");
    (void)zor_ep_probe_rst_target(3);
    console_line("ZOR Probe reset target processor!");
    console_line("Please re-connect to probe ...");
    log_line("Please re-connect to probe ...");
    log_line("ZOR Probe reset target processor!");
    // The target was reset, but the operation that timed out did not happen.
    return ZOR_EP_MIPS_TARGET_RESET;
}

BOOL zor_ep_dbg_mips_tm_out(int sel, int count, unsigned int addr)
{
    return zor_ep_dbg_mips_tm_out_state(sel, count, addr) == ZOR_EP_MIPS_ANSWERED;
}

// ---- the small senders ------------------------------------------------------------------------

unsigned int zor_ep_dbg_mips_resume_dcr(BOOL detach)
{
    const zor_ep_conf& c = cur();
    if (c.ejtag_ver != 0) return c.dsu_dcr | ZOR_EP_MIPS_DCR_RESUME;
    return c.dsu_dcr & ~(detach ? ZOR_EP_MIPS_DCR_RESUME : ZOR_EP_MIPS_DCR_RESUME_V0);
}

BOOL zor_ep_dbg_mips_resume_block(unsigned int dcr, unsigned int debug, unsigned int depc,
                                  unsigned int cmd)
{
    const unsigned int addr[ZOR_EP_MIPS_RESUME_BLOCK_WORDS] = {
        ZOR_EP_PMEM_DCR_WORD,         ZOR_EP_PMEM_RESUME_WORDS, ZOR_EP_PMEM_RESUME_WORDS + 4,
        ZOR_EP_PMEM_RESUME_WORDS + 8, ZOR_EP_PMEM_DEBUG_WORD,   ZOR_EP_PMEM_DEPC_WORD,
        ZOR_EP_PMEM_CMD_WORD};
    const unsigned int value[ZOR_EP_MIPS_RESUME_BLOCK_WORDS] = {dcr, 0, 0, 0, debug, depc, cmd};
    zor_ep_pc_dr_tp batch{};
    for (unsigned int i = 0; i < ZOR_EP_MIPS_RESUME_BLOCK_WORDS; ++i) {
        batch.addr[i] = addr[i];
        batch.data[i] = value[i];
    }
    batch.size = batch.index = ZOR_EP_MIPS_RESUME_BLOCK_WORDS;
    batch.data_reg = TRUE;
    batch.write = TRUE;
    return zor_ep_probe_wr_all(&batch);
}

BOOL zor_ep_dbg_mips_rst_dsu(void)
{
    return zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_DRET, ZOR_EP_MIPS_CMD_DRET, 0) ==
           ZOR_EP_MIPS_ANSWERED;
}

BOOL zor_ep_dbg_mips_dret(gdb_cmd* req)
{
    (void)req;
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_DRET, ZOR_EP_PMEM_DONE_WORD,
                                0);
    cur().run = 1;
    return 1;
}

BOOL zor_ep_dbg_mips_hw_bp_stu(void)
{
    unsigned int dcr = 0;
    const BOOL ok = zor_ep_probe_read(ZOR_EP_PMEM_DCR_WORD, &dcr);
    if (ok) cur().dsu_dcr = dcr;
    return ok;
}

BOOL zor_ep_dbg_mips_cache_wbuf(spp_sec_tp* sec)
{
    (void)zor_ep_probe_link_data_init(sec, ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_SCRIPT_LIST);
    const long count = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    // A list the handler has not taken keeps its command word: the handler may still run it.
    if (count < TM_OUT_MAX) (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_SCRIPT_LIST, static_cast<int>(count), 0);
}
