// M-profile run control: halt (with reset halting on the first bring-up), resume, single step,
// the interrupt byte, resets through AIRCR with the DEMCR vector catches, waking a sleeping
// debug domain, kill and detach. Every DHCSR write is built by one routine from the last value.
#include <cctype>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_ctl.h"

using namespace m3_scs;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

constexpr int HALT_POLLS = 100;

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

void halted_now(void)
{
    zor_ep_conf& c = cur();
    c.arm_dbg_state = TARGET_HALTED;
    c.run = 0;
}

void lockup_note(void)
{
    const zor_ep_conf& c = cur();
    if (c.dcb_dhcsr & S_LOCKUP)
        zor_ep_dbg_arm_m3_say(m3_out::shown, false,
                              "%s is locked up due to an unrecoverable exception!\n", c.core_type);
}

// DHCSR read until S_HALT, at most HALT_POLLS reads; the number of reads made.
int poll_halt(BOOL* last)
{
    zor_ep_conf& c = cur();
    int n = 0;
    while (n < HALT_POLLS) {
        ++n;
        *last = zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
        if (c.dcb_dhcsr & S_HALT) break;
    }
    return n;
}

// The security-extension report of an ARMv8-M core before a halt; 0 when the DCB cannot be read.
BOOL auth_report(void)
{
    zor_ep_conf& c = cur();
    if (!c.is_armv8_arch) {
        c.dcb_dauthctrl = 0;
        c.dcb_dauthstatus = 0xFF;
        return TRUE;
    }
    if (!zor_ep_dbg_arm_m3_rd(DAUTHCTRL, &c.dcb_dauthctrl)) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true,
                              "Cannot access DCB! Please check whether this core could be debug ?");
        zor_ep_dbg_arm_m3_say(
            m3_out::shown, true,
            "Please Check DBGEN or  NSIDEN(CPU Non-Secure Invasive Debug ENable)!");
        return FALSE;
    }
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DAURHCTRL = 0x%08x!\n", c.dcb_dauthctrl);
    (void)zor_ep_dbg_arm_m3_rd(DAUTHSTATUS, &c.dcb_dauthstatus);
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DAURHSTATUS = 0x%08x!\n", c.dcb_dauthstatus);
    const unsigned int s = c.dcb_dauthstatus;
    c.arm_ahb_secure_externsion = (s & 0xC0) == 0xC0;
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s",
                          (s & 0xC0) == 0xC0
                              ? "This Core supports Secure Non-Invasive Debug !"
                              : "This Core does not support Secure Non-Invasive Debug !");
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s",
                          (s & 0x30) == 0x30
                              ? "This Core supports Secure Invasive Debug !"
                              : "This Core does not support Secure Invasive Debug !");
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s",
                          (s & 0x0C) == 0x0C
                              ? "This Core supports Non-Secure Non-Invasive Debug !"
                              : "This Core does not support Non-Secure Non-Invasive Debug !");
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s",
                          (s & 0x03) == 0x03
                              ? "This Core supports Non-Secure Invasive Debug !"
                              : "This Core does not support Non-Secure Invasive Debug !");
    return TRUE;
}

// Reset halting: SYSRESETREQ with VC_CORERESET set. 1 with the core halted, -1 when it did not
// halt (the caller goes on with a halt request), 0 on a failed access.
int reset_halt(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_arm_m3_wr(DHCSR, DBGKEY | C_DEBUGEN);
    c.dcb_dhcsr = (c.dcb_dhcsr & 0xFFFF0000u) | C_DEBUGEN;
    unsigned int demcr = 0;
    (void)zor_ep_dbg_arm_m3_rd(DEMCR, &demcr);
    (void)zor_ep_dbg_arm_m3_wr(DEMCR, demcr | VC_CORERESET);
    unsigned int aircr = 0;
    (void)zor_ep_dbg_arm_m3_rd(AIRCR, &aircr);
    if (c.is_armv8_arch && ((aircr >> 15) & 1) != (c.ejtag_endian ? 1u : 0u))
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "Endianness setting is not compatible!");
    (void)zor_ep_dbg_arm_m3_wr(AIRCR, (aircr & 0xFFFB) | 0x05FA0004);
    BOOL last = TRUE;
    int n = 0;
    while (n < HALT_POLLS) {
        ++n;
        last = zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
        if (c.dcb_dhcsr & S_RESET_ST)
            zor_ep_dbg_arm_m3_say(m3_out::shown, true, "This Core is reset!");
        if (c.dcb_dhcsr & S_HALT) break;
    }
    if ((c.dcb_dhcsr & S_HALT) && n < HALT_POLLS) {
        lockup_note();
        halted_now();
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s halted!\n", c.core_type);
        return last ? 1 : 0;
    }
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s can not be halted by Reset Halting!\n",
                          c.core_type);
    return -1;
}

}  // namespace

bool zor_ep_dbg_arm_m3_is_v6m(unsigned int cpu_type)
{
    const unsigned int p = cpu_type & ~0x80u;
    return p == 0xC20 || p == 0xC21 || p == 0xC22 || p == 0xC60;
}

unsigned int zor_ep_dbg_arm_m3_vector_catch(bool with_sferr)
{
    const zor_ep_conf& c = cur();
    unsigned int v = TRCENA;
    if (c.cm_corereset) v |= VC_CORERESET;
    if (c.cm_exp_harderr_en) v |= VC_HARDERR;
    if (zor_ep_dbg_arm_m3_is_v6m(c.cpu_type)) return v;
    if (c.cm_exp_interr_en) v |= VC_INTERR;
    if (c.cm_exp_buserr_en) v |= VC_BUSERR;
    if (c.cm_exp_staterr_en) v |= VC_STATERR;
    if (c.cm_exp_chkerr_en) v |= VC_CHKERR;
    if (c.cm_exp_nocperr_en) v |= VC_NOCPERR;
    if (c.cm_exp_mmerr_en) v |= VC_MMERR;
    if (with_sferr && c.cm_exp_sferr_en) v |= VC_SFERR;
    return v;
}

BOOL zor_ep_dbg_arm_m3_write_debug_halt_mask(unsigned int mask_on, unsigned int mask_off)
{
    zor_ep_conf& c = cur();
    const unsigned int v = (c.dcb_dhcsr & ~(mask_off | 0xFFFF0000u)) | mask_on | DBGKEY | C_DEBUGEN;
    (void)zor_ep_dbg_arm_m3_wr(DHCSR, v);
    // The cache keeps the status half of the last read: the key written in bits 31:16 would
    // read back as S_HALT, S_SLEEP and S_LOCKUP set.
    c.dcb_dhcsr = (c.dcb_dhcsr & 0xFFFF0000u) | (v & 0xFFFFu);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_halt(void)
{
    zor_ep_conf& c = cur();
    if (!auth_report()) return FALSE;
    if (!zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr)) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "Can not read: DHCSR ");
        return FALSE;
    }
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DHCSR = 0x%08x\n", c.dcb_dhcsr);
    (void)zor_ep_dbg_arm_m3_is_secure();
    if ((c.dcb_dhcsr & S_HALT) && !c.rst_halt_arm_en) {
        if (c.dcb_dhcsr & S_SLEEP)
            zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s is sleeping!\n", c.core_type);
        lockup_note();
        halted_now();
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s halted!\n", c.core_type);
        return TRUE;
    }
    if ((c.rst_cpu || c.rst_cpu2debug || c.rst_board) && c.init_times == 0 && c.rst_halt_arm_en) {
        const int r = reset_halt();
        if (r >= 0) return r == 1;
    }
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(C_HALT, 0);
    BOOL last = TRUE;
    int n = poll_halt(&last);
    if (n == HALT_POLLS) {
        (void)zor_ep_dbg_arm_m3_reset_rule(TRUE);
        (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(C_HALT, 0);
        n = poll_halt(&last);
    }
    if (!(c.dcb_dhcsr & S_HALT) || n >= HALT_POLLS) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s halted FAILED!\n", c.core_type);
        return FALSE;
    }
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DHCSR = 0x%08x\n", c.dcb_dhcsr);
    if (c.dcb_dhcsr & S_SLEEP)
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s is sleepping!\n", c.core_type);
    lockup_note();
    halted_now();
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s halted!\n", c.core_type);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_rst_target(int reset_mode)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_arm_dp_clr_err();
    BOOL result = TRUE;
    if (!(c.dcb_dhcsr & S_RESET_ST)) {
        unsigned int v = 0, ack = 0;
        (void)zor_ep_probe_arm_dp_get_reg(1, &v, &ack);
        v = 0x50000032u | (c.arm_overrun_det ? 1u : 0u);
        result = zor_ep_probe_arm_dp_set_reg(1, &v);
    }
    c.arm_dp_ctrl = 0x50000000u | (c.arm_overrun_det ? 1u : 0u);
    if (!c.rst_halt_arm_en) return zor_ep_dbg_arm_m3_soft_reset_halt(reset_mode);
    return result;
}

BOOL zor_ep_dbg_arm_m3_soft_reset_halt(int reset_mode)
{
    zor_ep_conf& c = cur();
    BOOL r = zor_ep_dbg_arm_m3_wr(DEMCR, zor_ep_dbg_arm_m3_vector_catch(true));
    if (!r) return r;
    if (!(c.dcb_dhcsr & S_RESET_ST)) {
        unsigned int v = 0;
        if (reset_mode & 2) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true, "System reset , please wait...");
            v = c.init_times <= 1 ? 6 : 2;
        }
        r = zor_ep_dbg_arm_m3_wr(AIRCR, 0x05FA0000u | v);
        if (!r) return r;
        const unsigned int fv = c.fpga_ver;
        if (((fv >= 21 && fv <= 31) || fv >= 48) && !c.rst_input_mask) {
            unsigned int reg19 = zor_ep_probe_rd_reg(19);
            if (!(reg19 & 0x80) || (reg19 & 0x40)) {
                if (reg19 & 0x40) {
                    (void)zor_ep_probe_set_reg(19, 0x20);
                    reg19 = zor_ep_probe_rd_reg(19);
                    if (reg19 & 0x40)
                        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Reset trig bit clear failed!");
                    else
                        (void)zor_ep_probe_set_reg(19, 0);
                }
                (void)zor_ep_probe_target_reset_unactive();
            }
        }
        v = (reset_mode & 1) ? 2 : 0;
        r = zor_ep_dbg_arm_m3_wr(AIRCR, 0x05FA0000u | v);
        if (!r) return r;
    }
    (void)zor_ep_dbg_arm_m3_inv_regs();
    BOOL all = TRUE;
    bool failed_read = false;
    for (int i = 0; i < HALT_POLLS; ++i) {
        if (!failed_read) {
            const BOOL rd = zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
            all = all && rd;
            if (!rd) {
                failed_read = true;
            } else {
                const BOOL d = zor_ep_dbg_arm_m3_rd(DFSR, &c.nvic_dfsr);
                if (!d) return d;
                if (c.dcb_dhcsr & S_HALT) {
                    zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                          "system reset-halted, DHCSR 0x%08x\n", c.dcb_dhcsr);
                    const BOOL e = zor_ep_dbg_arm_m3_endreset();
                    return all && e;
                }
            }
        }
        zor_ep_glb_sleep(10);
    }
    return all;
}

BOOL zor_ep_dbg_arm_m3_endreset(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0;
    BOOL r = zor_ep_dbg_arm_m3_rd(DEMCR, &v);
    if (!r) return r;
    if (!(r = zor_ep_dbg_arm_m3_wr(DCRDR, 0))) return r;
    if (!(r = zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr))) return r;
    if (!(c.dcb_dhcsr & C_DEBUGEN)) {
        if (!(r = zor_ep_dbg_arm_m3_wr(DHCSR, DBGKEY | C_DEBUGEN))) return r;
    }
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(0, C_MASKINTS);
    if (!(r = zor_ep_dbg_arm_m3_wr(DEMCR, zor_ep_dbg_arm_m3_vector_catch(false)))) return r;
    if (!(r = zor_ep_dbg_arm_m3_wr(FP_CTRL, 2))) return r;
    return zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
}

BOOL zor_ep_dbg_arm_m3_c_core(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0;
    (void)zor_ep_dbg_arm_m3_wr(DFSR, 0x1F);
    (void)zor_ep_dbg_arm_m3_rd(DFSR, &v);
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(0, C_HALT);
    c.run = 1;
    c.arm_dbg_state = TARGET_RUNNING;
    (void)zor_ep_dbg_arm_m3_inv_regs();
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_c(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (gdb_dbg->rec_len > 1 && !zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    if (c.arm_dbg_state != TARGET_HALTED) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "target not halted!");
        return TRUE;
    }
    const BOOL first = zor_ep_dbg_arm_m3_regs_restore();
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_m3_bpi_all();
        (void)zor_ep_dbg_arm_m3_icache_invalidate_all();
    }
    const BOOL r = zor_ep_dbg_arm_m3_c_core();
    (void)zor_ep_dbg_arm_m3_inv_regs();
    return first && r;
}

BOOL zor_ep_dbg_arm_m3_s(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (c.arm_dbg_state != TARGET_HALTED) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "target not halted!");
        return TRUE;
    }
    if (gdb_dbg->rec_len > 1) {
        if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
            zor_ep_dbg_arm_m3_say(m3_out::shown, true, "unsupported address or length access!");
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        reg& pc = c.arm_dbg_reg[15];
        if (pc.value != (gdb_dbg->addr_base & 0xFFFFFFFFu)) {
            pc.value = gdb_dbg->addr_base & 0xFFFFFFFFu;
            (void)zor_ep_dbg_arm_m3_write_reg(&pc, 15);
        }
    }
    const unsigned int kept = c.dcb_dhcsr;
    (void)zor_ep_dbg_arm_m3_regs_restore();
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_m3_bpi_all();
        (void)zor_ep_dbg_arm_m3_icache_invalidate_all();
    }
    BOOL r = zor_ep_dbg_arm_m3_rd(DFSR, &c.nvic_dfsr);
    if (!r) return r;
    if (!(r = zor_ep_dbg_arm_m3_wr(DFSR, 0x1F))) return r;
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(C_STEP, C_HALT);
    c.dcb_dhcsr = kept;
    c.run = 1;
    c.arm_dbg_state = TARGET_RUNNING;
    (void)zor_ep_dbg_arm_m3_inv_regs();
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_check_sleep(void)
{
    zor_ep_conf& c = cur();
    unsigned int ctrl = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(1, &ctrl, &ack);
    if (!(ctrl & (1u << 29))) {
        if (!c.wakeup_auto) return TRUE;
        c.dcb_dhcsr |= S_SLEEP;
        ctrl |= 1u << 28;
        c.arm_dp_ctrl = ctrl;
        (void)zor_ep_probe_arm_dp_set_reg(1, &ctrl);
        bool up = false;
        for (int i = 0; i < 50 && !up; ++i) {
            (void)zor_ep_probe_arm_dp_get_reg(1, &ctrl, &ack);
            up = (ctrl & (1u << 29)) != 0;
        }
        if (!up) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Failed to Call up CPU from Sleep Mode!");
            return FALSE;
        }
    }
    (void)zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
    if (c.dcb_dhcsr & S_RESET_ST)
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "This Core has been Reset!");
    if ((c.dcb_dhcsr & S_SLEEP) && c.wakeup_auto) {
        if (!c.wakeup_halt) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                  "Call up CPU from Sleep Mode, but not halted!");
            return TRUE;
        }
        if (zor_ep_dbg_arm_m3_halt()) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Call up CPU from Sleep Mode & halted!");
            (void)zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
            return TRUE;
        }
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Failed to Call up CPU from Sleep Mode!");
        return FALSE;
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_3_core(void)
{
    zor_ep_conf& c = cur();
    const BOOL kept = c.wakeup_halt;
    c.ret_int_or_trap = 1;
    c.arm_secure_access = 0;
    c.wakeup_halt = 1;
    BOOL r = TRUE;
    if (!(c.dcb_dhcsr & S_SLEEP)) {
        r = zor_ep_dbg_arm_m3_halt();
    } else {
        // A core that cannot be woken during a break-in ends the driver.
        if (!c.wakeup_auto) {
            c.wakeup_auto = 1;
            if (zor_ep_dbg_arm_m3_check_sleep())
                c.wakeup_auto = 0;
            else
                (void)zor_ep_glb_exit(0);
        } else if (!zor_ep_dbg_arm_m3_check_sleep()) {
            (void)zor_ep_glb_exit(0);
        }
        r = TRUE;
    }
    c.wakeup_halt = kept;
    return r;
}

BOOL zor_ep_dbg_arm_m3_3(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg->rec_len == 1) {
        (void)zor_ep_dbg_arm_m3_3_core();
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        cur().arm_dbg_state = TARGET_RUNNING;
    } else {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "received a error packet for stop !");
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_is_halted(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_arm_m3_rd(DHCSR, &c.dcb_dhcsr);
    if (c.dcb_dhcsr & S_HALT) {
        halted_now();
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "The %s halted!\n", c.core_type);
        return TRUE;
    }
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "The %s halt failed!\n", c.core_type);
    return FALSE;
}

BOOL zor_ep_dbg_arm_m3_k(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    (void)zor_ep_dbg_arm_m3_clr_hbp_all();
    if (c.detach_run) {
        c.dcb_dhcsr &= ~C_MASKINTS;
        (void)zor_ep_dbg_arm_m3_c_core();
    }
    c.run = 1;
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_up_d(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    const BOOL a = zor_ep_dbg_arm_m3_clr_all_bp();
    const BOOL b = zor_ep_dbg_arm_m3_c(gdb_dbg);
    c.run = 1;
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return a && b;
}

BOOL zor_ep_dbg_arm_m3_clear_halt(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(C_HALT, C_STEP);
    BOOL r = zor_ep_probe_arm_ap_mem_rd_wr_32(c.arm_ap_cur_num, DFSR, &c.nvic_dfsr, 4, 0);
    if (!r) return r;
    return zor_ep_probe_arm_ap_mem_rd_wr_32(c.arm_ap_cur_num, DFSR, &c.nvic_dfsr, 4, 1);
}
