// The A/R-profile stop poll: while the core runs, one PRSR and one DSCR/EDSCR read per call;
// when it has stopped, the reason (EDSCR.STATUS or DBGDSCR.MOE), the watchpoint address, the
// register cache and MMU report, and the GDB stop reply.
#include <cstdio>
#include <string>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"

int zor_ep_gdb_put_packet(SOCKET sockfd, const char* buf, int Count);

using namespace a9_reg;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

struct reason_row {
    unsigned int code;
    const char* line;
    target_debug_reason reason;
};
constexpr reason_row V8_STATUS[] = {
    {0x01, "Processor is restarting(exitting Debug state)!", DBG_REASON_UNDEFINED},
    {0x02, "Processor is in Non-debug state!", DBG_REASON_UNDEFINED},
    {0x07, "Breakpoint!", DBG_REASON_BREAKPOINT},
    {0x13, "External debug request!", DBG_REASON_DBGRQ},
    {0x1B, "Halting step, normal!", DBG_REASON_DBGRQ},
    {0x1F, "Halting step, exclusive!", DBG_REASON_DBGRQ},
    {0x23, "OS unlock catch!", DBG_REASON_UNDEFINED},
    {0x27, "Reset catch!", DBG_REASON_DBGRQ},
    {0x2B, "Watchpoint!", DBG_REASON_WATCHPOINT},
    {0x2F, "HALT instruction!", DBG_REASON_DBGRQ},
    {0x33, "Software access to debug register!", DBG_REASON_DBGRQ},
    {0x37, "Exception catch!", DBG_REASON_DBGRQ},
    {0x3B, "Halting step, no syndrome", DBG_REASON_DBGRQ},
};
constexpr reason_row V7_MOE[] = {
    {0, "Halt Request debug event!", DBG_REASON_DBGRQ},
    {1, "Hardware Breakpoint debug event!", DBG_REASON_BREAKPOINT},
    {2, "Asychronous Watchpoint debug event!", DBG_REASON_WATCHPOINT},
    {3, "BKPT debug event!", DBG_REASON_BREAKPOINT},
    {4, "External debug event!", DBG_REASON_DBGRQ},
    {5, "Vector catch debug event!", DBG_REASON_BREAKPOINT},
    {6, "D-side Abort  event!", DBG_REASON_DBGRQ},
    {7, "I-side Abort  event!", DBG_REASON_DBGRQ},
    {8, "OS Unlock debug event!", DBG_REASON_UNDEFINED},
    {10, "Synchronous Watchpoint debug event!", DBG_REASON_WATCHPOINT},
};

target_debug_reason look_up(const reason_row* rows, size_t n, unsigned int code, const char* other)
{
    for (size_t i = 0; i < n; ++i)
        if (rows[i].code == code) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s", rows[i].line);
            return rows[i].reason;
        }
    if (other) zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s", other);
    return DBG_REASON_UNDEFINED;
}

void ns_line(unsigned int dscr)
{
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                          dscr & DSCR_NS ? "ARM is in NON-SECURE mode!" : "ARM is in SECURE mode!");
}

void hex_target(std::string& out, unsigned int v)
{
    char b[8];
    if (cur().ejtag_endian)
        zor_ep_reg2buf(v, b);
    else
        zor_ep_reg2buf_lit(v, b);
    out.append(b, 8);
}

void hex_msb(std::string& out, unsigned int v)
{
    char b[8];
    zor_ep_reg2buf(v, b);
    out.append(b, 8);
}

void read_ttb(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, 2, 0, &c.arm_tlb_ttbcr);
    (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, 0, 0, &c.arm_tlb_ttbr0);
    (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, 1, 0, &c.arm_tlb_ttbr1);
}

// The data address of the only watchpoint in use (an ARMv7 core reports the instruction's
// address alone); false when none or several are set.
bool single_watch(unsigned int* addr)
{
    const zor_ep_conf& c = cur();
    int found = -1;
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < 15; ++i)
        if (c.dsu_db_va[i] == 1) {
            if (found >= 0) return false;
            found = static_cast<int>(i);
        }
    if (found < 0) return false;
    *addr = c.dsu_dba[found];
    return true;
}

// The stop reply of the stop just handled.
std::string stop_reply(unsigned int moe, unsigned int edwar_hi)
{
    const zor_ep_conf& c = cur();
    const a9_state st = zor_ep_dbg_arm_a9_state();
    const bool watch = c.arm_target_cur == DBG_REASON_WATCHPOINT;
    std::string out;
    if (c.ret_int_or_trap) {
        out = "T02";
    } else if (watch && c.is_armv8_arch) {
        out = "T05watch:";
        if (st == a9_state::a64) {
            hex_msb(out, edwar_hi);
            hex_msb(out, c.arm_wfar_buf);
        } else {
            // A 32-bit address GDB reads in a 64-bit field: leading zeros keep its value.
            if (c.is_armv8_arrch64_org) out += "00000000";
            hex_msb(out, c.arm_wfar_buf);
        }
        out += ";";
    } else if (watch && moe == 10) {
        unsigned int a = 0;
        if (single_watch(&a)) {
            out = "T05watch:";
            hex_msb(out, a);
            out += ";";
        } else {
            out = "T05";
        }
    } else {
        out = "T05";
    }
    if (st == a9_state::a64) {
        const unsigned long long pc = c.arm_dbg_reg[ARMV8A64_PC].value;
        const unsigned int lo = static_cast<unsigned int>(pc),
                           hi = static_cast<unsigned int>(pc >> 32);
        out += "20:";
        hex_target(out, c.ejtag_endian ? hi : lo);
        hex_target(out, c.ejtag_endian ? lo : hi);
    } else if (c.is_armv8_arch && c.is_armv8_arrch64_org) {
        out += "20:";
        hex_target(out, static_cast<unsigned int>(c.arm_dbg_reg[15].value));
        out += "00000000";
    } else {
        out += "0f:";
        hex_target(out, static_cast<unsigned int>(c.arm_dbg_reg[15].value));
    }
    out += ";";
    return out;
}

int send(SOCKET sockfd, const std::string& text, unsigned char* step)
{
    zor_ep_conf& c = cur();
    if (sockfd == 0) return 1;
    bool go = false;
    if (step == nullptr || *step == 0) {
        go = true;
    } else if (*step == 1) {
        if (c.arm_target_cur == DBG_REASON_WATCHPOINT) {
            go = true;
            *step = 2;
        }
    }
    if (go && zor_ep_gdb_put_packet(sockfd, text.c_str(), static_cast<int>(text.size())) == -1)
        return -1;
    return 1;
}

void stopped(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_arm_ap_mem_get_mmu_info();
    c.arm_dbg_state = TARGET_HALTED;
    c.run = 0;
}

}  // namespace

int zor_ep_gdb_arm_a9_poll(SOCKET sockfd, gdb_cmd* gdb_dbg, unsigned char* step)
{
    (void)gdb_dbg;
    zor_ep_conf& c = cur();
    if (c.arm_dbg_state != TARGET_RUNNING) return 0;
    if (!c.pxp_apb_polling_en && c.run) {
        zor_ep_glb_sleep(1500);
        return 1;
    }
    unsigned int prsr = 0;
    (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
    if (prsr & PRSR_SR) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "PRSR = 0x%08x!\n", prsr);
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "This CPU has been Reset!");
    }
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIINTACK, 1);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIINTACK, 0);
    }
    if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr)) return -1;
    const unsigned int d = c.arm_dbg_reg_dscr;
    unsigned int cpsr = 0;
    if (c.is_armv8_arch) {
        if (d & EDSCR_ERR) {
            (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDRCR, DRCR_CSE);
            (void)zor_ep_probe_arm_dp_clr_err();
        }
        c.armv8_el_value = (d >> 8) & 3;
        if (!(prsr & PRSR_HALTED)) return 0;
        c.run = 0;
        ns_line(d);
        zor_ep_dbg_arm_a9_say(a9_out::shown_log, false, "%s core %d is in EL%u ", c.core_type,
                              c.arm_core_id, c.armv8_el_value);
        for (unsigned int n = 0; n < 4; ++n) c.is_armv8_aarch64[n] = (d >> (10 + n)) & 1;
        zor_ep_dbg_arm_a9_say(
            a9_out::shown_log, true, "%s",
            c.is_armv8_aarch64[c.armv8_el_value] ? "in AARCH64 mode!" : "in AARCH32 mode!");
        (void)zor_ep_probe_tap_set_mode();
        zor_ep_dbg_arm_a9_say(a9_out::shown_log, false, "Stop : DSCR = 0x%x;\n", d);
        c.arm_target_cur =
            look_up(V8_STATUS, sizeof V8_STATUS / sizeof V8_STATUS[0], d & EDSCR_STATUS, nullptr);
        unsigned int hi = 0;
        if (c.arm_target_cur == DBG_REASON_WATCHPOINT) {
            if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDWARlo, &c.arm_wfar_buf)) return 0;
            if (!zor_ep_dbg_arm_a9_rd(CPUDBG_EDWARhi, &hi)) return 0;
        }
        const bool a64 = zor_ep_dbg_arm_a9_state() == a9_state::a64;
        zor_ep_dbg_arm_a9_fill_cache(true, &cpsr);
        if (!a64) {
            const bool t = (cpsr >> 5) & 1;
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s",
                                  t ? "Debug state entry was taken from T32 state!"
                                    : "Debug state entry was taken from A32 state!");
            c.arm_core_state = t ? ARM_STATE_THUMB : ARM_STATE_ARM;
        }
        stopped();
        const int r = send(sockfd, stop_reply(0, hi), step);
        if (r == -1) return -1;
        if (!a64 && c.armv8_el_value >= 2) read_ttb();
        return 1;
    }
    if ((d & 3) != 3) return 0;
    c.run = 0;
    zor_ep_dbg_arm_a9_say(a9_out::plain, false, "Stop : DSCR = 0x%x;\n", d);
    ns_line(d);
    const unsigned int moe = (d >> 2) & 0xF;
    c.arm_target_cur =
        look_up(V7_MOE, sizeof V7_MOE / sizeof V7_MOE[0], moe, "Undefined debug event!");
    if (c.arm_target_cur == DBG_REASON_WATCHPOINT &&
        (c.arm_arch_version <= 0x70 || c.cpu_type == 0xC0F)) {
        const BOOL r = zor_ep_dbg_arm_a9_rd(a9_reg::DBGWFAR, &c.arm_wfar_buf);
        if (!r) return r;
        zor_ep_probe_arm_ap_mem_report_wfar(c.arm_core_state, c.arm_wfar_buf);
    }
    (void)zor_ep_dbg_arm_a9_itren();
    zor_ep_dbg_arm_a9_fill_cache(true, &cpsr);
    const unsigned int t = (cpsr >> 5) & 1, j = (cpsr >> 24) & 1;
    static const char* const STATES[] = {"ARM state!", "Thumb state!",
                                         "Jazelle state handling is BROKEN!",
                                         "ThumbEE -- incomplete support"};
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "%s", STATES[j * 2 + t]);
    stopped();
    if (send(sockfd, stop_reply(moe, 0), step) == -1) return -1;
    read_ttb();
    return 1;
}
