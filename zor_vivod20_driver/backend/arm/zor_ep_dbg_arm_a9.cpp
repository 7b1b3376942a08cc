// A/R-profile bring-up: attach, the reset rule, feature discovery (DBGDIDR and DBGDEVID on
// ARMv7, ID_AA64DFR0_EL1 and ID_AA64PFR0_EL1 on ARMv8), the first halt and register-cache fill,
// the second configuration pass; the debug-register unlock, the DSCR switches and the
// debug-logic reset request; the halt through DBGDRCR (ARMv7) or the CTI (ARMv8).
#include "zor_ep_dbg_arm_a9.h"

#include <cstdio>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_probe_tap.h"

using namespace a9_reg;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

const char* const STARS = "/*******************************************************/";

// Comparator slots the slot record holds for each kind.
constexpr unsigned int SLOTS = 15;

struct name_row {
    int index;
    const char* name;
};
#include "zor_ep_dbg_arm_a9_names.inc"

template <size_t N>
const char* find_name(const name_row (&rows)[N], int index)
{
    for (const name_row& r : rows)
        if (r.index == index) return r.name;
    return nullptr;
}

struct version_row {
    unsigned int field;
    unsigned char code;
    const char* message;
};
constexpr version_row VERSIONS[] = {
    {1, 0x60, "ARMv6 debug architecture!"},
    {2, 0x61, "ARMv6.1 debug architecture!"},
    {3, 0x70, "ARMv7 debug architecture , Extended CP14 interface implemented!"},
    {4, 0x70, "ARMv7 debug architecture , no Extended CP14 interface implemented!"},
    {5, 0x71, "ARMv7.1 debug architecture!"},
    {6, 0x80, "ARMv8 debug architecture!"},
    {7, 0x81, "ARMv8.1 debug architecture!"},
    {8, 0x82, "ARMv8.2 debug architecture!"},
};

// A comparator count field (0-15 means 1-16 comparators), clamped to the slot tables.
unsigned int comparators(unsigned int field, const char* kind)
{
    const unsigned int n = field + 1;
    if (n <= SLOTS) return n;
    zor_ep_dbg_arm_a9_say(a9_out::plain, false, "Core has %u %s, only %u of them are used!\n", n,
                          kind, SLOTS);
    return SLOTS;
}

void el_report(const char* el, unsigned int v, bool el0)
{
    if (v == 1)
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "%s can be executed in AArch64 state only!\n",
                              el);
    else if (v == 2)
        zor_ep_dbg_arm_a9_say(a9_out::plain, false,
                              "%s can be executed in either AArch64 state or AArch32 state!\n", el);
    else if (v == 0)
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "%s is not implemented!\n", el);
    (void)el0;
}

// The ARMv8 entry report of a core found halted (EDSCR in arm_dbg_reg_dscr).
void v8_entry_report(void)
{
    zor_ep_conf& c = cur();
    zor_ep_dbg_arm_a9_say(a9_out::shown_log, false, "%s core %d halted!\n", c.core_type,
                          c.arm_core_id);
    zor_ep_dbg_arm_a9_say(a9_out::shown_log, false,
                          "\tDBG Base Address: 0x%08x\n\tCTI Base Address: 0x%08x!\n",
                          c.arm_ap_dbgbase, c.arm_ap_ctibase);
    c.arm_dbg_state = TARGET_HALTED;
    c.run = 0;
    const unsigned int d = c.arm_dbg_reg_dscr;
    c.armv8_el_value = (d >> 8) & 3;
    zor_ep_dbg_arm_a9_say(a9_out::shown_log, false, "%s core %d is in EL%u ", c.core_type,
                          c.arm_core_id, c.armv8_el_value);
    for (unsigned int n = 0; n < 4; ++n) c.is_armv8_aarch64[n] = (d >> (10 + n)) & 1;
    zor_ep_dbg_arm_a9_say(
        a9_out::shown_log, true, "%s",
        c.is_armv8_aarch64[c.armv8_el_value] ? "in AARCH64 mode!" : "in AARCH32 mode!");
    (void)zor_ep_probe_tap_set_mode();
}

// Clears a sticky error the EDSCR value shows (CSE and the debug port's sticky flags).
void v8_clear_err(unsigned int edscr)
{
    if (!(edscr & EDSCR_ERR)) return;
    (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDRCR, DRCR_CSE);
    (void)zor_ep_probe_arm_dp_clr_err();
}

bool v8_in_debug(unsigned int prsr, unsigned int edscr)
{
    const unsigned int st = edscr & EDSCR_STATUS;
    return (prsr & PRSR_HALTED) && prsr != 0xFFFFFFFFu && st != 1 && st != 2;
}

bool reset_catch_wanted(void)
{
    const zor_ep_conf& c = cur();
    return (c.rst_cpu || c.rst_cpu2debug || c.rst_board) && c.init_times == 0 && c.rst_halt_arm_en;
}

BOOL v8_halt(void)
{
    zor_ep_conf& c = cur();
    for (int attempt = 0;; ++attempt) {
        unsigned int prsr = 0, edscr = 0;
        if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr)) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Read PRSR failed!");
            return FALSE;
        }
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "PRSR: 0x%08x!\n", prsr);
        if ((prsr & PRSR_HALTED) && prsr != 0xFFFFFFFFu) {
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &edscr);
            c.arm_dbg_reg_dscr = edscr;
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "DSCR = 0x%08x!\n", edscr);
            if (edscr & EDSCR_TXFULL) {
                unsigned int w = 0;
                (void)zor_ep_dbg_arm_a9_rd(CPUDBG_DBGDTRTX_EL0, &w);
            }
            v8_clear_err(edscr);
            // A core found halted keeps halting debug enabled like one halted here: without
            // HDE its software breakpoints (HLT) would not stop it.
            if (!(edscr & EDSCR_HDE)) {
                c.arm_dbg_reg_dscr = (edscr & ~0x1Fu) | EDSCR_HDE;
                (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr);
            }
            v8_entry_report();
            return TRUE;
        }
        if (reset_catch_wanted()) {
            (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDECR, 2);
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &edscr);
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "DSCR = 0x%08x!\n", edscr);
            if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, (edscr & ~0x1Fu) | EDSCR_HDE)) return FALSE;
            if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDPRCR, PRCR_CWRR)) return FALSE;
            bool seen = false;
            for (int i = 0; i < 150 && !seen; ++i) {
                (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
                seen = (prsr & PRSR_HALTED) != 0;
            }
            unsigned int edecr = 0;
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDECR, &edecr);
            (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDECR, edecr & ~2u);
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &edscr);
            c.arm_dbg_reg_dscr = edscr;
            const unsigned int st = edscr & EDSCR_STATUS;
            if (seen && st != 1 && st != 2) {
                zor_ep_dbg_arm_a9_say(a9_out::plain, false, "PRSR = 0x%08x!\n", prsr);
                v8_clear_err(edscr);
                zor_ep_dbg_arm_a9_say(a9_out::plain, false, "DSCR = 0x%08x!\n", edscr);
                v8_entry_report();
                return TRUE;
            }
            zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                                  "This Core can't be halted by Reset vector catch event!");
        }
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &edscr);
        if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, (edscr & ~0x1Fu) | EDSCR_HDE)) return FALSE;
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTICONTROL, 1);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTICONTROL, 1);
        unsigned int gate = 0;
        (void)zor_ep_dbg_arm_a9_cti_rd(CPUDBG_CTIGATE, &gate);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIGATE, 0xC);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIOUTEN0, 1);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIAPPPULSE, 1);
        zor_ep_glb_sleep(50);
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &edscr);
        c.arm_dbg_reg_dscr = edscr;
        if (v8_in_debug(prsr, edscr)) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "PRSR = 0x%08x!\n", prsr);
            v8_clear_err(edscr);
            zor_ep_dbg_arm_a9_say(a9_out::plain, false, "DSCR = 0x%08x!\n", edscr);
            (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTICONTROL, 1);
            v8_entry_report();
            return TRUE;
        }
        if (attempt + 1 > 8) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Can't trigger CPU to Debug mode!");
            return FALSE;
        }
        const int mode = zor_ep_dbg_arm_a9_reset_mode();
        if (mode != 0) {
            if (c.rst_cpu2debug || c.rst_board) (void)zor_ep_probe_rst_board();
            (void)zor_ep_dbg_arm_a9_rst_target(mode);
        }
    }
}

void v7_halted(bool show)
{
    zor_ep_conf& c = cur();
    if (show) {
        zor_ep_dbg_arm_a9_say(a9_out::shown_log, false, "%s core %d halted!\n", c.core_type,
                              c.arm_core_id);
        zor_ep_dbg_arm_a9_say(a9_out::shown_log, false,
                              "\tDBG Base Address: 0x%08x\n\tCTI Base Address: 0x%08x!\n",
                              c.arm_ap_dbgbase, c.arm_ap_ctibase);
    }
    c.arm_dbg_state = TARGET_HALTED;
    c.run = 0;
}

const char* const HDBGEN_LOW = "Debug is not enabled for this core(DBGDSCR.HDBGen bit Stayed low).";

// Up to 150 DBGDSCR reads for HALTED; the last read's result.
BOOL v7_wait_halt(bool* halted)
{
    zor_ep_conf& c = cur();
    BOOL last = TRUE;
    *halted = false;
    for (int i = 0; i < 150; ++i) {
        last = zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
        if (last && (c.arm_dbg_reg_dscr & DSCR_HALTED) && c.arm_dbg_reg_dscr != 0xFFFFFFFFu) {
            *halted = true;
            if (!(c.arm_dbg_reg_dscr & DSCR_HDBGEN))
                zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s", HDBGEN_LOW);
            break;
        }
    }
    return last;
}

BOOL v7_request(void)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDRCR, DRCR_HRQ)) return FALSE;
    return zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr | DSCR_HDBGEN);
}

BOOL v7_halt(void)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr)) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Read DSCR failed!");
        return FALSE;
    }
    zor_ep_dbg_arm_a9_say(a9_out::plain, false, "dscr: 0x%08x\n", c.arm_dbg_reg_dscr);
    if ((c.arm_dbg_reg_dscr & DSCR_HALTED) && c.arm_dbg_reg_dscr != 0xFFFFFFFFu) {
        v7_halted(true);
        (void)zor_ep_dbg_arm_a9_itren();
        return TRUE;
    }
    if (reset_catch_wanted()) {
        if (!zor_ep_dbg_arm_a9_wr(DBGVCR, 1)) return FALSE;
        if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr | DSCR_HDBGEN)) return FALSE;
        if (!zor_ep_dbg_arm_a9_wr(CPUDBG_EDPRCR, PRCR_CWRR)) return FALSE;
        bool seen = false;
        for (int i = 0; i < 150 && !seen; ++i) {
            unsigned int prsr = 0;
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
            seen = (prsr & PRSR_HALTED) != 0;
        }
        unsigned int vcr = 0;
        (void)zor_ep_dbg_arm_a9_rd(DBGVCR, &vcr);
        (void)zor_ep_dbg_arm_a9_wr(DBGVCR, vcr & ~1u);
        if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr)) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Read DSCR failed!");
            return FALSE;
        }
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "dscr: 0x%08x\n", c.arm_dbg_reg_dscr);
        if (seen) {
            v7_halted(c.dbg_mes_show);
            (void)zor_ep_dbg_arm_a9_itren();
            return TRUE;
        }
        zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                              "This Core can't be halted by Reset Vector Catch Event!");
    }
    if (!v7_request()) return FALSE;
    bool halted = false;
    BOOL last = v7_wait_halt(&halted);
    if (!halted) {
        const int mode = zor_ep_dbg_arm_a9_reset_mode();
        if (mode != 0) (void)zor_ep_dbg_arm_a9_rst_target(mode);
        if (!v7_request()) return FALSE;
        last = v7_wait_halt(&halted);
    }
    if (!halted) {
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "Timeout wait for halt;");
        zor_ep_dbg_arm_a9_say(a9_out::logged, false, "DSCR = 0x%08x!\n", c.arm_dbg_reg_dscr);
        if (!(c.arm_dbg_reg_dscr & DSCR_HDBGEN))
            zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s", HDBGEN_LOW);
        return FALSE;
    }
    v7_halted(c.dbg_mes_show);
    (void)zor_ep_dbg_arm_a9_itren();
    return last;
}

}  // namespace

// ---- small shared operations ------------------------------------------------------------------

const char* zor_ep_dbg_arm_a9_reg_name(int state, int index)
{
    switch (state) {
        case 0:
            return find_name(v7_names, index);
        case 1:
            return find_name(a32_names, index);
        default:
            return find_name(a64_names, index);
    }
}

void zor_ep_dbg_arm_a9_say(a9_out kind, bool line, const char* fmt, ...)
{
    const zor_ep_conf& c = cur();
    const zor_ep_out rule = line ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_ASIS;
    zor_ep_out console = rule, log = ZOR_EP_OUT_NONE;
    switch (kind) {
        case a9_out::plain:
            break;
        case a9_out::shown:
            if (!c.dbg_mes_show) console = ZOR_EP_OUT_NONE;
            log = ZOR_EP_OUT_ENDED;
            break;
        case a9_out::logged:
            log = ZOR_EP_OUT_ENDED;
            break;
        case a9_out::shown_log:
            if (c.dbg_mes_show) log = ZOR_EP_OUT_ENDED;
            break;
    }
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(acc_num, console, log, fmt, ap);
    va_end(ap);
}

BOOL zor_ep_dbg_arm_a9_rd(unsigned int off, unsigned int* value)
{
    const zor_ep_conf& c = cur();
    return zor_ep_probe_arm_ap_mem_rd_32(c.arm_ap_cur_num, c.arm_ap_dbgbase + off, value, 1);
}

BOOL zor_ep_dbg_arm_a9_wr(unsigned int off, unsigned int value)
{
    const zor_ep_conf& c = cur();
    unsigned int v = value;
    return zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num, c.arm_ap_dbgbase + off, &v, 1);
}

BOOL zor_ep_dbg_arm_a9_cti_rd(unsigned int off, unsigned int* value)
{
    const zor_ep_conf& c = cur();
    return zor_ep_probe_arm_ap_mem_rd_32(c.arm_ap_cur_num, c.arm_ap_ctibase + off, value, 1);
}

BOOL zor_ep_dbg_arm_a9_cti_wr(unsigned int off, unsigned int value)
{
    const zor_ep_conf& c = cur();
    unsigned int v = value;
    return zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num, c.arm_ap_ctibase + off, &v, 1);
}

a9_state zor_ep_dbg_arm_a9_state(void)
{
    const zor_ep_conf& c = cur();
    if (!c.is_armv8_arch) return a9_state::v7;
    if (c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value]) return a9_state::a64;
    return a9_state::a32;
}

int zor_ep_dbg_arm_a9_reset_mode(void)
{
    const zor_ep_conf& c = cur();
    if (c.rst_cpu2debug) return 3;
    return (c.rst_cpu ? 1 : 0) | (c.rst_perph ? 2 : 0);
}

// ---- bring-up ----------------------------------------------------------------------------------

BOOL zor_ep_dbg_arm_a9_cfg(void)
{
    (void)zor_ep_probe_arm_dp_clr_err();
    (void)zor_ep_dbg_arm_a9_wr(CPUDBG_LAR, LAR_KEY);
    (void)zor_ep_dbg_arm_a9_wr(CPUDBG_OSLAR_EL1, 0);
    (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDPRCR, PRCR_CORENPDRQ);
    (void)zor_ep_probe_arm_dp_clr_err();
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_get_hw_bp_num(void)
{
    zor_ep_conf& c = cur();
    unsigned int version = 0;
    bool devid = false;
    if (c.is_armv8_arch) {
        unsigned int dfr0 = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_ID_AA64DFR0_EL1lo, &dfr0);
        c.instr_addr_bp_chs = comparators((dfr0 >> 12) & 0xF, "breakpoints");
        c.data_addr_bp_chs = comparators((dfr0 >> 20) & 0xF, "watchpoints");
        c.cpu_addr_bp_chs = 0;
        const unsigned int trace = (dfr0 >> 4) & 0xF;
        if (trace == 0)
            zor_ep_dbg_arm_a9_say(a9_out::logged, true,
                                  "Trace system registers are not implemented!");
        else if (trace == 1)
            zor_ep_dbg_arm_a9_say(a9_out::logged, true, "Trace system registers are implemented!");
        else if (trace == 15)
            zor_ep_dbg_arm_a9_say(a9_out::logged, true,
                                  "IMPLEMEMTATION DEFINE form of performance monitors supported, "
                                  "PMUv3 not supported!");
        if (((dfr0 >> 8) & 0xF) == 1)
            zor_ep_glb_puts2("Performance monitor system registers are implemented, PMUv3!",
                             "Performance monitor system registers are implemented!\n");
        else
            zor_ep_dbg_arm_a9_say(a9_out::logged, true,
                                  "Performance monitor system registers are not implemented!");
        version = dfr0 & 0xF;
    } else {
        unsigned int didr = 0;
        (void)zor_ep_dbg_arm_a9_rd(DBGDIDR, &didr);
        c.instr_addr_bp_chs = comparators((didr >> 24) & 0xF, "breakpoints");
        c.data_addr_bp_chs = comparators((didr >> 28) & 0xF, "watchpoints");
        c.cpu_addr_bp_chs = 0;
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s",
                              (didr >> 13) & 1
                                  ? "PCsample register is implemented as register 33!"
                                  : "PCsample register is not implemented as register 33!");
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s",
                              (didr >> 12) & 1 ? "Security Extensions are implemented!"
                                               : "Security Extensions are not implemented!");
        devid = (didr >> 15) & 1;
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s",
                              devid ? "Debug device ID register is implemented!"
                                    : "Debug device ID register is not implemented!");
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s",
                              (didr >> 14) & 1 ? "Secure User halting debug is not implemented!"
                                               : "Secure User halting debug is implemented!");
        version = (didr >> 16) & 0xF;
    }
    c.arm_arch_version = 0xFF;
    const char* message = "Unknown debug architecture !";
    for (const version_row& v : VERSIONS)
        if (v.field == version) {
            c.arm_arch_version = v.code;
            message = v.message;
        }
    zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s", message);
    if (!c.is_armv8_arch && devid) {
        unsigned int dev = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDDEVID, &dev);
        static const char* const PCSAMPLE[] = {
            "Program counter sampling register is not implemented as register 40 and the "
            "DBGCIDSR isn't implemented!",
            "Program counter sampling register is implemented as register 40 and the DBGCIDSR "
            "isn't implemented!",
            "Program counter sampling register is implemented as register 40 and the DBGCIDSR "
            "is implemented as register 41!",
        };
        const unsigned int f = dev & 0xF;
        zor_ep_dbg_arm_a9_say(a9_out::logged, true, "%s",
                              f < 3 ? PCSAMPLE[f] : "Unkown pcsample level!");
    }
    for (unsigned int i = 0; i < c.cpu_addr_bp_chs && i < SLOTS; ++i) c.dsu_pb_va[i] = 0;
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < SLOTS; ++i) c.dsu_db_va[i] = 0;
    for (unsigned int i = 0; i < c.instr_addr_bp_chs && i < SLOTS; ++i) c.dsu_ib_va[i] = 0;
    zor_ep_dbg_arm_a9_say(a9_out::shown, false, "Core has %u breakpoints , %u watchpoints!\n",
                          c.instr_addr_bp_chs, c.data_addr_bp_chs);
    if (c.is_armv8_arch) {
        unsigned int pfr0 = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_ID_AA64PFR0_EL1lo, &pfr0);
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                              (pfr0 >> 24) & 0xF
                                  ? "System register interface to the GIC CPU interface is "
                                    "supported!"
                                  : "No System register interface is supported!");
        // The two texts below stand as the users of the driver know them.
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                              (pfr0 >> 20) & 0xF ? "Advance SIMD is not implemented!"
                                                 : "Advance SIMD is implemented!");
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                              (pfr0 >> 16) & 0xF ? "Floating-point is not implemented!"
                                                 : "Floating-point is implemented!");
        el_report("EL3", (pfr0 >> 12) & 0xF, false);
        el_report("EL2", (pfr0 >> 8) & 0xF, false);
        el_report("EL1", (pfr0 >> 4) & 0xF, false);
        el_report("EL0", pfr0 & 0xF, true);
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_itren(void)
{
    zor_ep_conf& c = cur();
    c.arm_dbg_reg_dscr |= DSCR_ITREN;
    return zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr);
}

BOOL zor_ep_dbg_arm_a9_mdbgen(BOOL en_dis)
{
    zor_ep_conf& c = cur();
    if (en_dis == 1)
        c.arm_dbg_reg_dscr |= DSCR_MDBGEN;
    else
        c.arm_dbg_reg_dscr &= ~DSCR_MDBGEN;
    const BOOL r = zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr);
    if (en_dis == 1)
        zor_ep_dbg_arm_a9_say(a9_out::shown, false, "%s core %d Monitor debug mode enabled!\n",
                              c.core_type, c.arm_core_id);
    return r;
}

BOOL zor_ep_dbg_arm_a9_rst_debug(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(1, &v, &ack);
    v |= 1u << 26;
    c.arm_dp_ctrl = v;
    return zor_ep_probe_arm_dp_set_reg(1, &v);
}

BOOL zor_ep_dbg_arm_a9_halt(void)
{
    return cur().is_armv8_arch ? v8_halt() : v7_halt();
}

BOOL zor_ep_dbg_arm_a9_init(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    if (c.trig_when_connect) {
        c.tap_enabled = TRUE;
        return TRUE;
    }
    if (!(c.init_times == 1 && acc_num == 0)) {
        if (c.init_times == 0) {
            (void)zor_ep_probe_set_reg(63, static_cast<unsigned int>(acc_num) & 0xFF);
            c.tap_dr_len = 35;
            c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
            (void)zor_ep_probe_tap_para_init();
            (void)zor_ep_probe_arm_ap_a9_init(static_cast<int>(c.acc_tap_num));
        }
        (void)zor_ep_probe_set_tck(config[0].tck_freq);
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "%s", STARS);
        zor_ep_dbg_arm_a9_say(a9_out::shown, false,
                              "           TAP %u Core %d Initialize Begin...     \n", c.acc_tap_num,
                              c.arm_core_id);
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "%s", STARS);
        if (c.init_times <= 0) {
            if (c.rst_cpu2debug && rst_or_not)
                (void)zor_ep_dbg_arm_a9_rst_target(3);
            else if (c.rst_cpu || c.rst_perph)
                (void)zor_ep_dbg_arm_a9_rst_target((c.rst_cpu ? 1 : 0) | (c.rst_perph ? 2 : 0));
        }
        (void)zor_ep_probe_clr_dma_reg();
        (void)zor_ep_dbg_arm_a9_get_hw_bp_num();
        if (c.pc_sample_en) {
            (void)zor_ep_dbg_arm_a9_pc_sample();
        } else {
            (void)zor_ep_dbg_arm_a9_halt();
            unsigned int cpsr = 0;
            zor_ep_dbg_arm_a9_fill_cache(false, &cpsr);
            if (c.is_armv8_arch && zor_ep_dbg_arm_a9_state() == a9_state::a32) {
                const bool t = (cpsr >> 5) & 1;
                zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                                      t ? "Debug state entry was taken from T32 state!"
                                        : "Debug state entry was taken from A32 state!");
                c.arm_core_state = t ? ARM_STATE_THUMB : ARM_STATE_ARM;
            }
            c.hb_num = 0;
            (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
            (void)zor_ep_dbg_arm_a9_clr_all_bp();
            (void)zor_ep_probe_arm_ap_mem_get_cp14_cp15_info();
            if (c.init_times <= 0 || c.reconnect_init)
                (void)zor_ep_parse_conf(acc_num, &config[acc_num], 1);
            c.dma_sup = 0;
        }
    }
    ++c.init_times;
    (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
    c.tap_enabled = TRUE;
    if (config[0].test_probe_mem_rw && c.tap_total_num - 1 == acc_num) {
        // The polling test runs pass after pass until one of them fails.
        bool ok = true;
        for (int pass = 0; ok; ++pass)
            for (int t = 0; t < c.tap_total_num && ok; ++t) {
                (void)zor_ep_probe_tap_sel(t);
                ok = zor_ep_probe_mem_test_polling_en(t, pass) != 0;
            }
    }
    unsigned int prsr = 0;
    (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
    zor_ep_dbg_arm_a9_say(a9_out::shown, true, "%s", STARS);
    zor_ep_dbg_arm_a9_say(a9_out::shown, false, "           TAP %u Core %d Initialize Over  !   \n",
                          c.acc_tap_num, c.arm_core_id);
    zor_ep_dbg_arm_a9_say(a9_out::shown, true,
                          "           SUCCESS to Trigger this Core           ");
    zor_ep_dbg_arm_a9_say(a9_out::shown, true, "%s", STARS);
    c.run = 0;
    c.tc_num = 2;
    return TRUE;
}
