// A/R-profile run control: resume ("c", and the packet-less restart through the CTI or DBGDRCR),
// the single step (ARMv8 halting step, ARMv7 an address-mismatch breakpoint), the interrupt
// byte, the core and debug-logic resets, the halted-state query, "r", "D" and "k".
#include <initializer_list>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_ctl.h"

using namespace a9_reg;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
    if (gdb_dbg) zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

bool halted_check(void)
{
    if (cur().arm_dbg_state == TARGET_HALTED) return true;
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "target not halted!");
    return false;
}

bool address_bad(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg->rec_len <= 1 || zor_ep_dbg_get_packet_len(gdb_dbg)) return false;
    zor_ep_dbg_arm_a9_say(a9_out::shown, true, "unsupported address or length access!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

void exec_all(std::initializer_list<unsigned int> words)
{
    for (unsigned int w : words) (void)zor_ep_dbg_arm_a9_exec_code(w);
}

// A request holding the single letter "c", its reply area of its own.
struct c_request {
    std::vector<char> area = std::vector<char>(240000);
    char text[2] = {'c', '\0'};
    gdb_cmd req{};
    c_request()
    {
        req.rec_buf = text;
        req.rec_len = 1;
        req.send_buf = area.data() + 120000;
        req.send_len = -1;
    }
};

void put_hex(std::string& out, unsigned int v)
{
    char b[8];
    if (cur().ejtag_endian)
        zor_ep_reg2buf(v, b);
    else
        zor_ep_reg2buf_lit(v, b);
    out.append(b, 8);
}

BOOL step_remove(breakpoint* bp)
{
    if (cur().is_armv8_arch) {
        unsigned int edecr = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDECR, &edecr);
        (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDECR, edecr & ~4u);
        return TRUE;
    }
    if (zor_ep_dbg_arm_a9_unset_breakpoint(bp, 4) != 1) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Single step fail because clearing hb failed!");
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL zor_ep_dbg_arm_a9_c(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (address_bad(gdb_dbg)) return TRUE;
    if (!halted_check()) return TRUE;
    const a9_state st = zor_ep_dbg_arm_a9_state();
    if (st == a9_state::a32) {
        exec_all({0xF3BF8F60, 0xF3BF8F50});
        if (c.arm_mmu_icache_en) exec_all({0xEE070F15, 0xF3BF8F40, 0xEE070F11, 0xF3BF8F40});
        exec_all({0xEE070FD5, 0xF3BF8F60, 0xF3BF8F40});
    } else if (st == a9_state::v7) {
        exec_all({0xEE070F9A, 0xEE070FBA});
        if (c.arm_mmu_icache_en) exec_all({0xEE070F15, 0xEE070F95, 0xEE070F11, 0xEE070F95});
        exec_all({0xEE070FD5, 0xEE070F9A, 0xEE070F95});
    }
    const BOOL restored = zor_ep_dbg_arm_a9_regs_restore();
    const BOOL restarted = zor_ep_dbg_arm_a9_c_core();
    if (st == a9_state::a64)
        zor_ep_dbg_arm_a9_inv_cache(0, ARMV8A64_CPSR);
    else
        zor_ep_dbg_arm_a9_inv_cache(0, 16);
    return restored && restarted;
}

BOOL zor_ep_dbg_arm_a9_c_core(void)
{
    zor_ep_conf& c = cur();
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTICONTROL, 1);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIINTACK, 1);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIINTACK, 0);
        unsigned int gate = 0;
        (void)zor_ep_dbg_arm_a9_cti_rd(CPUDBG_CTIGATE, &gate);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIGATE, 0xC);
        (void)zor_ep_dbg_arm_a9_cti_wr(CTIOUTEN1, 2);
        (void)zor_ep_dbg_arm_a9_cti_wr(CPUDBG_CTIAPPPULSE, 2);
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
        for (int i = 0;; ++i) {
            unsigned int prsr = 0;
            const BOOL r = zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
            if (!r) return r;
            if (prsr & PRSR_SDR) break;
            if (i + 1 >= 102) {
                zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Timeout waiting for resume!");
                return FALSE;
            }
        }
        zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                              "Processor received Restart Request Trigger Event!");
        c.run = 1;
        c.arm_dbg_state = TARGET_RUNNING;
        return TRUE;
    }
    BOOL r = zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
    if (!r) return r;
    reg r0{};
    (void)zor_ep_dbg_arm_a9_read_reg(&r0, 0);
    if (!(c.arm_dbg_reg_dscr & DSCR_INSTRCOMPL))
        zor_ep_dbg_arm_a9_say(a9_out::plain, false,
                              "DSCR InstrCompl must be set before leaving debug! DSCR = %x;",
                              c.arm_dbg_reg_dscr);
    if (!(r = zor_ep_dbg_arm_a9_wr(CPUDBG_EDSCR, c.arm_dbg_reg_dscr & ~DSCR_ITREN))) return r;
    if (!(r = zor_ep_dbg_arm_a9_wr(CPUDBG_EDRCR, DRCR_RRQ | DRCR_CSE))) return r;
    for (int i = 0;; ++i) {
        if (!(r = zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr))) return r;
        if (c.arm_dbg_reg_dscr & DSCR_RESTARTED) break;
        if (i + 1 >= 102) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Timeout waiting for resume!");
            return FALSE;
        }
    }
    c.run = 1;
    c.arm_dbg_state = TARGET_RUNNING;
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_s(gdb_cmd* gdb_dbg, SOCKET sockfd)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (!halted_check()) return TRUE;
    if (address_bad(gdb_dbg)) return TRUE;
    breakpoint bp{};
    if (c.is_armv8_arch) {
        unsigned int prsr = 0;
        const BOOL r = zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRSR, &prsr);
        if (!r || !(prsr & PRSR_HALTED)) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                                  "Single step fail because CPU is in running");
            return r;
        }
        unsigned int edecr = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDECR, &edecr);
        const BOOL w = zor_ep_dbg_arm_a9_wr(CPUDBG_EDECR, edecr | 4u);
        if (!w) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                                  "Single step fail because setting hb failed!");
            return w;
        }
    } else {
        bp.address = c.arm_dbg_reg[15].value & 0xFFFFFFFFu;
        bp.length =
            (c.arm_core_state == ARM_STATE_THUMB || c.arm_core_state == ARM_STATE_THUMB_EE) ? 2 : 4;
        bp.type = BKPT_HARD;
        const int r = zor_ep_dbg_arm_a9_set_breakpoint(&bp, 4);
        if (r != 1) {
            zor_ep_dbg_arm_a9_say(a9_out::plain, true,
                                  "Single step fail because setting hb failed!");
            return r;
        }
    }
    const BOOL polling = c.pxp_apb_polling_en;
    c.pxp_apb_polling_en = TRUE;
    c_request creq;
    (void)zor_ep_dbg_arm_a9_c(&creq.req);
    unsigned char flag = 1;
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        flag = 1;
        stopped = zor_ep_gdb_arm_a9_poll(sockfd, gdb_dbg, &flag) == 1;
    }
    c.pxp_apb_polling_en = polling;
    if (!stopped) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Single step polling time out!");
        (void)zor_ep_dbg_arm_a9_halt();
        c.arm_dbg_state = TARGET_RUNNING;
        c.run = 0;
        (void)step_remove(&bp);
        return TRUE;
    }
    if (!step_remove(&bp)) return TRUE;
    if (flag != 2) {
        // An interrupt kept for this resume (the driver core's) makes the stop an interrupt.
        std::string out = c.ret_int_or_trap ? "T02" : "T05";
        const a9_state st = zor_ep_dbg_arm_a9_state();
        if (st == a9_state::a64) {
            const unsigned long long pc = c.arm_dbg_reg[ARMV8A64_PC].value;
            out += "20:";
            const unsigned int lo = static_cast<unsigned int>(pc),
                               hi = static_cast<unsigned int>(pc >> 32);
            put_hex(out, c.ejtag_endian ? hi : lo);
            put_hex(out, c.ejtag_endian ? lo : hi);
        } else if (c.is_armv8_arch && c.is_armv8_arrch64_org) {
            out += "20:";
            put_hex(out, static_cast<unsigned int>(c.arm_dbg_reg[15].value) & ~1u);
            out += "00000000";
        } else {
            out += "0f:";
            put_hex(out, static_cast<unsigned int>(c.arm_dbg_reg[15].value));
        }
        out += ";";
        out.copy(gdb_dbg->send_buf, out.size());
        gdb_dbg->send_buf[out.size()] = '\0';
        gdb_dbg->send_len = static_cast<int>(out.size());
    }
    (void)zor_ep_dbg_arm_a9_regs_restore();
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_3(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg->rec_len == 1) {
        const BOOL r = zor_ep_dbg_arm_a9_3_core();
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return r;
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    zor_ep_dbg_arm_a9_say(a9_out::shown, true, "received a error packet for stop !");
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_3_core(void)
{
    zor_ep_conf& c = cur();
    c.ret_int_or_trap = TRUE;
    BOOL r = zor_ep_dbg_arm_a9_halt();
    if (!c.is_armv8_arch) r = zor_ep_dbg_arm_a9_itren() && r;
    c.arm_dbg_state = TARGET_RUNNING;
    c.run = 0;
    return r;
}

BOOL zor_ep_dbg_arm_a9_rst_target(int reset_mode)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_arm_dp_clr_err();
    unsigned int v = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(1, &v, &ack);
    v |= 1u << 26;
    c.arm_dp_ctrl = v;
    (void)zor_ep_probe_arm_dp_set_reg(1, &v);
    bool acked = false;
    for (int i = 0; i < 50 && !acked; ++i) {
        (void)zor_ep_probe_arm_dp_get_reg(1, &v, &ack);
        zor_ep_glb_sleep(10);
        acked = (v >> 27) & 1;
    }
    if (!acked) zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Unable to reset ARM DAP debug logic!");
    v = c.arm_overrun_det ? 0x50000033u : 0x50000032u;
    (void)zor_ep_probe_arm_dp_set_reg(1, &v);
    c.arm_dp_ctrl = c.arm_overrun_det ? 0x50000001u : 0x50000000u;
    (void)zor_ep_dbg_arm_a9_cfg();
    if (reset_mode & 1) {
        unsigned int prcr = 0;
        (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDPRCR, &prcr);
        static const unsigned int KEEP[] = {0xC07, 0xC0D, 0xC0E, 0xD03, 0xD05, 0xD07, 0xD08};
        bool keep = false;
        for (unsigned int p : KEEP) keep = keep || c.cpu_type == p;
        if (!keep)
            (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDPRCR, PRCR_CORENPDRQ | PRCR_CWRR | PRCR_HCWR);
        zor_ep_glb_sleep(50);
        (void)zor_ep_dbg_arm_a9_wr(CPUDBG_EDPRCR, prcr);
        zor_ep_glb_sleep(50);
    }
    (void)zor_ep_dbg_arm_a9_cfg();
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_is_halted(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_arm_a9_rd(CPUDBG_EDSCR, &c.arm_dbg_reg_dscr);
    if ((c.arm_dbg_reg_dscr & 3) == 3) {
        c.arm_dbg_state = TARGET_HALTED;
        zor_ep_dbg_arm_a9_say(a9_out::plain, false, "The %s halted!\n", c.core_type);
        c.run = 0;
        return TRUE;
    }
    zor_ep_dbg_arm_a9_say(a9_out::plain, false, "The %s halt failed!\n", c.core_type);
    return FALSE;
}

BOOL zor_ep_dbg_arm_a9_r(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    (void)zor_ep_dbg_arm_a9_clr_all_bp();
    (void)zor_ep_probe_rst_board();
    cur().run = 1;
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

namespace {

BOOL leave(gdb_cmd* gdb_dbg, bool always_run)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    (void)zor_ep_dbg_arm_a9_clr_hbp_all();
    if (c.detach_run) {
        c_request creq;
        (void)zor_ep_dbg_arm_a9_c(&creq.req);
        c.run = 1;
    }
    if (always_run) c.run = 1;
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

}  // namespace

BOOL zor_ep_dbg_arm_a9_up_d(gdb_cmd* gdb_dbg)
{
    return leave(gdb_dbg, false);
}

BOOL zor_ep_dbg_arm_a9_k(gdb_cmd* gdb_dbg)
{
    return leave(gdb_dbg, true);
}
