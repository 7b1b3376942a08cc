// Probe-executed DAP lists on a halted A/R-profile core (see the header).
#include "zor_ep_probe_arm_list.h"

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

using zor_ep_arm_batch::add;
using zor_ep_arm_batch::add_word;

constexpr unsigned int kRegDbgBase = 84;
constexpr unsigned char kStSticky = 0x80, kStOverrun = 0x40;

constexpr unsigned int kMrcDtrrxR0 = 0xEE100E15;   // MRC p14, 0, R0, c0, c5, 0
constexpr unsigned int kMcrDtrtxR0 = 0xEE000E15;   // MCR p14, 0, R0, c0, c5, 0
constexpr unsigned int kMrsX0Dbgdtr = 0xD5330400;  // MRS X0, DBGDTR_EL0
constexpr unsigned int kMsrDbgdtrX0 = 0xD5130400;  // MSR DBGDTR_EL0, X0
constexpr unsigned int kCp15Isb = 0xEE070F95;
constexpr unsigned int kT32Barrier = 0xF3BF8F40;
constexpr unsigned int kA64Isb = 0xD5033FDF;

// The engine-error and time-out texts of an operation.
struct op_msgs {
    const char* code;
    const char* engine_err;  // nullptr: "operation timeout!" alone
    const char* tmo;         // nullptr: silent
    const char* tmo_log;
};

constexpr op_msgs kExecMsgs = {"01", "SPP command error: zor_ep_probe_arm_ap_mem_exec_code : 1030!",
                               "arm ap mem exec code (error code 8)!",
                               "arm ap mem exec code  (error code 8)!"};
constexpr op_msgs kWriteRegMsgs = {"02",
                                   "SPP command error: zor_ep_probe_arm_ap_mem_write_reg : 1177!",
                                   "arm ap mem write reg (error code 8)!",
                                   "arm ap mem write reg(not EJTAG ALL IR) (error code 8)!"};
constexpr op_msgs kMrcMsgs = {"09", "SPP command error : zor_ep_probe_arm_ap_exec_mrc_mcr : 2653!",
                              "MCR operation time out (error code 8)!",
                              "MCR operation time out (error code 8)!"};
constexpr op_msgs kGenMsgs = {
    "04", "SPP command error: zor_ep_probe_arm_a9_ap_read_gen_regs : 1650!",
    "Read general registers time out!", "Read general registers time out!!"};
constexpr op_msgs kDrainMsgs = {"04", nullptr, nullptr, nullptr};

void engine_error(const op_msgs& m)
{
    zor_ep_glb_puts("operation timeout!");
    if (m.engine_err) zor_ep_glb_puts(m.engine_err);
}

void time_out(const op_msgs& m)
{
    if (m.tmo) zor_ep_probe_msg2(m.tmo, m.tmo_log);
}

unsigned int dbg(unsigned int off)
{
    return cur().arm_ap_dbgbase + off;
}

// A word into a debug register of the core through its AP (result not looked at by callers
// that the lists say ignore it).
BOOL dbg_write(unsigned int off, unsigned int v)
{
    return zor_ep_probe_arm_ap_mem_wr_32(cur().arm_ap_cur_num, dbg(off), &v, 1);
}

BOOL dbg_read(unsigned int off, unsigned int* v)
{
    return zor_ep_probe_arm_ap_mem_rd_32(cur().arm_ap_cur_num, dbg(off), v, 1);
}

// A DAP_LIST_EXEC list run with request byte `request` and no data word: list burst, queue,
// polls, sticky report, clearing writes, time-out. The run's result; *engine set on bit 1.
BOOL run_exec_list(const zor_ep_arm_exec_list& l, unsigned int request, int bound, const op_msgs& m,
                   bool* engine = nullptr)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    const std::vector<unsigned int> words = l.list();
    if (!zor_ep_arm_run::fits(words.size())) return 0;
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, request,
                               c.arm_ap_dbgbase);
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    int polls = 0;
    unsigned char st = zor_ep_arm_run::start_list(words, q, bound, false, &polls);
    BOOL ok = 1;
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        engine_error(m);
        ok = 0;
        if (engine) *engine = true;
    }
    zor_ep_arm_run::sticky(st, m.code);
    zor_ep_arm_run::clear_engine();
    if (polls >= bound) {
        time_out(m);
        ok = 0;
    }
    return ok;
}

}  // namespace

// ---- core state and instruction forms --------------------------------------------------------

bool zor_ep_arm_ar_aarch64(void)
{
    const zor_ep_conf& c = cur();
    return c.is_armv8_arch && c.is_armv8_aarch64[c.armv8_el_value & 3];
}

zor_ep_arm_iset zor_ep_arm_ar_iset(void)
{
    if (!cur().is_armv8_arch) return zor_ep_arm_iset::v7;
    return zor_ep_arm_ar_aarch64() ? zor_ep_arm_iset::a64 : zor_ep_arm_iset::v8_a32;
}

unsigned int zor_ep_probe_arm_trans_instr_to_v8(unsigned int instr_a9)
{
    return instr_a9 << 16 | instr_a9 >> 16;
}

void zor_ep_arm_exec_list::a32(unsigned int w)
{
    words_.push_back(zor_ep_arm_ar_iset() == zor_ep_arm_iset::v8_a32
                         ? zor_ep_probe_arm_trans_instr_to_v8(w)
                         : w);
}

void zor_ep_arm_exec_list::add(unsigned int w)
{
    if (zor_ep_arm_ar_iset() == zor_ep_arm_iset::a64)
        raw(w);
    else
        a32(w);
}

std::vector<unsigned int> zor_ep_arm_exec_list::list(void) const
{
    std::vector<unsigned int> v;
    v.reserve(words_.size() + 2);
    v.push_back(DAP_LIST_EXEC | (unsigned int)words_.size() << 16);
    v.insert(v.end(), words_.begin(), words_.end());
    v.push_back(DAP_LIST_END);
    return v;
}

// ---- list-run helpers --------------------------------------------------------------------------

namespace zor_ep_arm_run {

void queue_head(zor_ep_pc_dr_tp& q, unsigned int mode, unsigned int ap, unsigned int request,
                unsigned int dbgbase)
{
    add(q, ZOR_EP_PREG_DAP_MODE, mode);
    add_word(q, ZOR_EP_PREG_DP_SELECT, ap << 24);
    add(q, ZOR_EP_DAP_REQUEST, request);
    add(q, ZOR_EP_PREG_CMD_CTL2, 0xC0);
    add_word(q, kRegDbgBase, dbgbase);
}

bool put(unsigned int probe_addr, const unsigned int* w, unsigned int n)
{
    if (n == 0) return true;
    spp_sec_tp s = {probe_addr, const_cast<unsigned int*>(w), n, 1};
    return zor_ep_pc_dr_wr_addr_inc(&s) != 0;
}

bool get(unsigned int probe_addr, unsigned int* w, unsigned int n)
{
    if (n == 0) return true;
    spp_sec_tp s = {probe_addr, w, n, 0};
    return zor_ep_pc_dr_wr_addr_inc(&s) != 0;
}

unsigned char start(spp_sec_tp* sec, zor_ep_pc_dr_tp& q, int bound, bool stop_on_error, int* polls)
{
    unsigned char st = zor_ep_pc_dr_wr_sel(sec, &q, ZOR_EP_PREG_CMD_STU);
    int n = 0;
    while (!(st & ZOR_EP_SCAN_DONE) && n < bound &&
           !(stop_on_error && (st & ZOR_EP_SCAN_MASTER_ERR))) {
        ++n;
        st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
    }
    *polls = n;
    return st;
}

unsigned char start_list(const std::vector<unsigned int>& list, zor_ep_pc_dr_tp& q, int bound,
                         bool stop_on_error, int* polls)
{
    spp_sec_tp sec = {ZOR_EP_ARM_LIST_AREA, const_cast<unsigned int*>(list.data()),
                      (unsigned int)list.size(), 1};
    return start(&sec, q, bound, stop_on_error, polls);
}

void sticky(unsigned char st, const char* code)
{
    if (st & kStSticky)
        zor_ep_glb_printf("Sticky Error: %s!\n", code);
    else if (st & kStOverrun)
        zor_ep_glb_printf("OverRun Error: %s!\n", code);
}

void clear_engine(void)
{
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_CMD_CTL, 3);
    add(b, ZOR_EP_PREG_CMD_CTL, 0);
    add(b, ZOR_EP_PREG_DAP_MODE, 0);
    (void)zor_ep_pc_dr_reg_wr_all(&b);
}

void dirty(unsigned int first, unsigned int last)
{
    for (unsigned int i = first; i <= last && i < 36; ++i) cur().arm_dbg_reg[i].dirty = true;
}

bool fits(size_t words)
{
    if (words <= ZOR_EP_ARM_LIST_MAX_WORDS) return true;
    zor_ep_glb_puts("List too long for the probe's list area!");
    return false;
}

}  // namespace zor_ep_arm_run

// ---- drain, one instruction, one register ----------------------------------------------------

BOOL zor_ep_probe_arm_a9_ap_clear_DTRRX(void)
{
    zor_ep_arm_run::dirty(0, 5);
    zor_ep_arm_exec_list l;
    l.add(zor_ep_arm_ar_aarch64() ? kMrsX0Dbgdtr : kMrcDtrrxR0);
    return run_exec_list(l, 1, ZOR_EP_ARM_LIST_POLLS, kDrainMsgs);
}

namespace {

// Mode 4, 5 or 6: the one-word start with a data word, the list (none for mode 5) going with
// it; 0 at once on an engine error (the engine is left as it is), else the sticky report, the
// clearing writes and the time-out.
BOOL run_one(unsigned int mode, unsigned int ap, unsigned int base, unsigned int request,
             unsigned long long data, const std::vector<unsigned int>& list, const op_msgs& m,
             bool bang_overrun)
{
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, mode, ap, request, base);
    add_word(q, ZOR_EP_PREG_WR_BUF11, (unsigned int)data);
    add(q, ZOR_EP_PREG_WR_HIGH, (unsigned int)(data >> 29));
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st =
        list.empty() ? zor_ep_arm_run::start(&none, q, ZOR_EP_ARM_LIST_POLLS, false, &polls)
                     : zor_ep_arm_run::start_list(list, q, ZOR_EP_ARM_LIST_POLLS, false, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        engine_error(m);
        return 0;
    }
    if (bang_overrun && !(st & kStSticky) && (st & kStOverrun)) {
        char log[32];
        (void)snprintf(log, sizeof log, "OverRun Error: %s!", m.code);
        char out[32];
        (void)snprintf(out, sizeof out, "OverRun Error!: %s", m.code);
        zor_ep_probe_msg2(out, log);
    } else {
        zor_ep_arm_run::sticky(st, m.code);
    }
    zor_ep_arm_run::clear_engine();
    if (polls >= ZOR_EP_ARM_LIST_POLLS) {
        time_out(m);
        return 0;
    }
    return 1;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_exec_code_jtag(int ap_num, unsigned int addr, unsigned int* buf)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = (unsigned int)ap_num;
    unsigned int w = buf[0];
    if (zor_ep_arm_ar_iset() == zor_ep_arm_iset::v8_a32) w = zor_ep_probe_arm_trans_instr_to_v8(w);
    const std::vector<unsigned int> list = {DAP_LIST_EXEC | 1u << 16, w, DAP_LIST_END};
    return run_one(ZOR_EP_DAP_MODE_EXEC, (unsigned int)ap_num, addr, 0, w, list, kExecMsgs, true);
}

BOOL zor_ep_probe_arm_ap_mem_write_reg_jtag(reg* r, unsigned int regnum)
{
    zor_ep_conf& c = cur();
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    const unsigned int n = regnum & 0xFF;
    const unsigned int limit = is == zor_ep_arm_iset::a64 ? 35 : 17;
    if (n > limit || r == nullptr) return 0;
    const unsigned long long v = r->value;
    const unsigned int request = (n << 3) & 0xFF;
    c.arm_dp_apsel = c.arm_ap_cur_num;
    if (is == zor_ep_arm_iset::v7 && n <= 15) {
        if (n == 15) zor_ep_arm_run::dirty(0, 0);
        return run_one(ZOR_EP_DAP_MODE_WRITE_REG, c.arm_ap_cur_num, c.arm_ap_dbgbase, request, v,
                       {}, kWriteRegMsgs, false);
    }
    zor_ep_arm_exec_list l;
    switch (is) {
        case zor_ep_arm_iset::v7:
            zor_ep_arm_run::dirty(0, 0);
            (void)dbg_write(ZOR_EP_ARM_DBG_DTRRX, (unsigned int)v);
            l.a32(kMrcDtrrxR0);
            l.a32(0xE12FF000);  // MSR CPSR_fsxc, R0
            l.a32(kCp15Isb);
            break;
        case zor_ep_arm_iset::v8_a32:
            if (n >= 15) zor_ep_arm_run::dirty(0, 0);
            (void)dbg_write(ZOR_EP_ARM_DBG_DTRRX, (unsigned int)v);
            l.a32(kMrcDtrrxR0 + ((n <= 14 ? n : 0u) << 12));
            if (n == 15) l.a32(0xEE640F35);  // MCR p15, 3, R0, c4, c5, 1 (DLR)
            if (n == 16) {
                l.a32(0xEE640F15);  // MCR p15, 3, R0, c4, c5, 0 (DSPSR)
                l.a32(kT32Barrier);
            }
            break;
        case zor_ep_arm_iset::a64:
            if (n == 31) zor_ep_glb_puts("ARMv8 AARCH64 X31 is SP not WZR!");
            if (n >= 31) zor_ep_arm_run::dirty(0, 0);
            (void)dbg_write(ZOR_EP_ARM_DBG_DTRTX, (unsigned int)(v >> 32));
            (void)dbg_write(ZOR_EP_ARM_DBG_DTRRX, (unsigned int)v);
            l.raw(kMrsX0Dbgdtr + (n <= 30 ? n : 0u));
            if (n == 31) l.raw(0x9100001F);  // MOV SP, X0
            if (n == 32) l.raw(0xD51B4520);  // MSR DLR_EL0, X0
            if (n == 33) {
                l.raw(0xD51B4500);  // MSR DSPSR_EL0, X0
                l.raw(kA64Isb);
            }
            break;
    }
    return run_one(ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, c.arm_ap_dbgbase, request, v, l.list(),
                   kWriteRegMsgs, false);
}

// ---- one coprocessor or system-register transfer ---------------------------------------------

BOOL zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(unsigned int opcode, unsigned int* data, BOOL rd_wr)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    zor_ep_arm_run::dirty(0, 5);
    const bool a64 = zor_ep_arm_ar_aarch64();
    const unsigned int rt = a64 ? opcode & 0x1F : (opcode >> 12) & 0xF;
    zor_ep_arm_exec_list l;
    if (rd_wr) {
        if (a64) (void)dbg_write(ZOR_EP_ARM_DBG_DTRTX, data[1]);
        (void)dbg_write(ZOR_EP_ARM_DBG_DTRRX, data[0]);
        if (a64) {
            l.raw(kMrsX0Dbgdtr + rt);
            l.raw(opcode);
            l.raw(kA64Isb);
        } else {
            l.a32(kMrcDtrrxR0 + (rt << 12));
            l.a32(opcode);
            l.a32(c.is_armv8_arch ? kT32Barrier : kCp15Isb);
        }
    } else if (a64) {
        l.raw(opcode);
        l.raw(kMsrDbgdtrX0 + rt);
    } else {
        l.a32(opcode);
        l.a32(kMcrDtrtxR0 + (rt << 12));
    }
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, 1, c.arm_ap_dbgbase);
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    add(q, ZOR_EP_PREG_WR_HIGH, 0);
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    int polls = 0;
    const unsigned char st =
        zor_ep_arm_run::start_list(l.list(), q, ZOR_EP_ARM_LIST_LONG_POLLS, true, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        engine_error(kMrcMsgs);
        (void)zor_ep_glb_exit(0);
    }
    zor_ep_arm_run::sticky(st, kMrcMsgs.code);
    zor_ep_arm_run::clear_engine();
    if (polls >= ZOR_EP_ARM_LIST_LONG_POLLS) {
        time_out(kMrcMsgs);
        return 0;
    }
    if (!rd_wr) {
        if (a64) {
            unsigned int w[2] = {0, 0};
            if (!zor_ep_arm_run::get(ZOR_EP_ARM_WINDOW, w, 2)) return 0;
            data[1] = w[0];
            data[0] = w[1];
        } else if (!zor_ep_arm_run::get(ZOR_EP_ARM_WINDOW, data, 1)) {
            return 0;
        }
    }
    // An engine error that did not end the program is not a failure of the transfer itself
    // when the done bit came: the error recovery of the caller looks at the core.
    return 1;
}

// ---- the general registers ---------------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(unsigned int* reg_buf)
{
    const bool a64 = zor_ep_arm_ar_aarch64();
    zor_ep_arm_exec_list l;
    if (a64) {
        for (unsigned int n = 0; n <= 30; ++n) l.raw(kMsrDbgdtrX0 + n);
    } else {
        for (unsigned int n = 0; n <= 14; ++n) l.a32(kMcrDtrtxR0 + (n << 12));
    }
    const BOOL ok = run_exec_list(l, 1, ZOR_EP_ARM_LIST_POLLS, kGenMsgs);
    (void)zor_ep_arm_run::get(ZOR_EP_ARM_WINDOW, reg_buf, a64 ? 64u : 15u);
    (void)zor_ep_probe_arm_a9_ap_clr_err(ok);
    return ok;
}

// ---- error recovery
// ------------------------------------------------------------------------------

namespace {

bool dscr_abort(unsigned int dscr)
{
    return (dscr & (1u << 6)) || ((dscr & (1u << 19)) && (dscr & (1u << 7)));
}

void clear_sticky_abort(void)
{
    (void)dbg_write(ZOR_EP_ARM_DBG_DRCR, 4);
    (void)zor_ep_probe_arm_dp_clr_err();
}

}  // namespace

BOOL zor_ep_probe_arm_a9_ap_clr_err(BOOL op_end)
{
    zor_ep_conf& c = cur();
    BOOL result = op_end;
    unsigned int dscr = 0;
    (void)dbg_read(ZOR_EP_ARM_DBG_DSCR, &dscr);
    c.arm_dbg_reg_dscr = dscr;
    if (dscr_abort(dscr)) {
        clear_sticky_abort();
        result = 0;
    }
    if (result) return 1;
    (void)dbg_read(ZOR_EP_ARM_DBG_DSCR, &dscr);
    c.arm_dbg_reg_dscr = dscr;
    if (dscr & (1u << 20)) (void)dbg_write(ZOR_EP_ARM_DBG_DSCR, dscr & ~(1u << 20));
    if (dscr & (1u << 30)) (void)zor_ep_probe_arm_a9_ap_clear_DTRRX();
    if (dscr & (1u << 29)) {
        unsigned int dummy = 0;
        (void)dbg_read(ZOR_EP_ARM_DBG_DTRTX, &dummy);
    }
    (void)dbg_read(ZOR_EP_ARM_DBG_DSCR, &dscr);
    c.arm_dbg_reg_dscr = dscr;
    if (dscr_abort(dscr)) {
        clear_sticky_abort();
    } else if (c.arm_swd_en) {
        unsigned int v = 0x1E;
        (void)zor_ep_probe_arm_dp_set_reg(0, &v);
    } else {
        unsigned int w[2] = {8, 0};
        (void)zor_ep_probe_arm_dap_set_reg(8, w);
    }
    return 0;
}
