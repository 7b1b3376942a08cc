// The MIPS back-end's initialisation of a slot's debug unit, and the wake-up of a sleeping or
// powered-off core (see zor_ep_dbg_mips.h).
#include <cstdio>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_flash.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_probe_tap.h"

namespace {

constexpr unsigned int kBusTracer = 15;
constexpr unsigned int kMips34k = 0x4034;
constexpr const char* kStars = "/*******************************************************/";
constexpr const char* kFlashStars = "/***************************************/";

zor_ep_conf& cur()
{
    return config[acc_num];
}

bool dma_mode(void)
{
    return cur().dma_control;
}

void tap_sel(int index)
{
    (void)zor_ep_probe_tap_sel(index);
}

// The configuration file's command lines, on the first initialisation and, with
// "RECONNECT_INIT", on every later one.
void run_pass1(void)
{
    zor_ep_conf& c = cur();
    if (c.init_times <= 0 || c.reconnect_init) (void)zor_ep_parse_conf(acc_num, &c, 1);
}

// The target reset the slot is configured for: processor and peripherals with
// "RESET_TARGET_PROCESSOR", else what "RST_CPU" and "RST_PERIPHERAL" ask; 0: none.
unsigned int configured_reset(void)
{
    const zor_ep_conf& c = cur();
    if (c.rst_cpu2debug) return 3;
    return (c.rst_cpu ? 1u : 0u) | (c.rst_perph ? 2u : 0u);
}

void reset_as_configured(void)
{
    const unsigned int mode = configured_reset();
    if (mode != 0) (void)zor_ep_probe_rst_target(mode);
}

BOOL enter_debug(void)
{
    return zor_ep_probe_mips_2debug(0);
}

// Debug-mode entry with one more try after a failure: a plain retry when no reset is
// configured, else a configured reset first.
bool enter_with_retry(void)
{
    if (enter_debug()) return true;
    if (configured_reset() == 0) return enter_debug() != 0;
    zor_ep_glb_puts("Now Reset!");
    reset_as_configured();
    return enter_debug() != 0;
}

// The two VPEs of a MIPS 34K: VPE 1 sits behind TAP index b - 1, VPE 0 behind index b.
bool enter_34k(void)
{
    zor_ep_conf& c = cur();
    const int b = c.base_tc_tap;

    tap_sel(b);
    bool ok0 = zor_ep_probe_mips_in_debug(0) != 0;
    if (!ok0) {
        cur().acc_tap_num = static_cast<unsigned int>(b + 1);
        tap_sel(b);
        ok0 = zor_ep_probe_mips_in_debug(0) || enter_debug();
    }

    bool ok1 = false;
    if (cur().vpe1_trig) {
        tap_sel(b - 1);
        zor_ep_probe_mips_polling_en();
        ok1 = zor_ep_probe_mips_in_debug(0) || enter_debug();
    } else if (!ok0) {
        tap_sel(b - 1);
        zor_ep_probe_mips_polling_en();
        ok1 = zor_ep_probe_mips_in_debug(0) != 0;
        if (ok1 && cur().dbg_mes_show) {
            cur().current_vpe_num = 1;
            zor_ep_glb_printf("VPE %d in debug mode!\n", cur().current_vpe_num);
        }
    }

    zor_ep_conf& s = cur();
    if (ok0) {
        s.vpe_status[1] = 1;
        s.vpe_debug[1] = 1;
        s.current_vpe_num = 0;
        s.current_tc_num = 0;
        s.acc_tap_num = static_cast<unsigned int>(b + 1);
        tap_sel(b);
        zor_ep_probe_mips_polling_en();
    } else {
        s.vpe_status[1] = 2;
        s.vpe_debug[1] = 0;
        zor_ep_probe_mips_polling_disa();
        tap_sel(b);
        // The handler of a VPE that did not stop saves its registers when it next runs.
        (void)zor_ep_dbg_mips_post(ZOR_EP_MIPS_CMD_SAVE_REGS);
        zor_ep_probe_mips_polling_en();
        zor_ep_probe_mips_polling_disa();
        tap_sel(b - 1);
        zor_ep_probe_mips_polling_en();
    }

    zor_ep_conf& t = cur();
    if (ok1) {
        t.vpe_status[0] = 1;
        t.vpe_debug[0] = 1;
        t.current_vpe_num = 1;
        t.current_tc_num = 1;
        if (!ok0) {
            zor_ep_probe_mips_polling_disa();
            tap_sel(b - 1);
            zor_ep_probe_mips_polling_en();
        }
    } else {
        t.vpe_status[0] = 2;
        t.vpe_debug[0] = 0;
        zor_ep_probe_mips_polling_disa();
        tap_sel(b - 1);
        (void)zor_ep_dbg_mips_post(ZOR_EP_MIPS_CMD_SAVE_REGS);
        tap_sel(static_cast<int>(cur().acc_tap_num) - 1);
        zor_ep_probe_mips_polling_en();
    }
    return ok0 || ok1;
}

// The firmware of both VPEs of a 34K, and the check that the two TAPs are one core's.
void load_34k_firmware(void)
{
    zor_ep_conf& c = cur();
    const int b = c.base_tc_tap;
    tap_sel(b - 1);
    (void)zor_ep_probe_fmwr_init();
    tap_sel(b);
    (void)zor_ep_probe_fmwr_init();
    zor_ep_conf& s = cur();
    s.acc_tap_num = static_cast<unsigned int>(b + 1);
    const unsigned int i0 = s.implement_reg[0], i1 = s.implement_reg[1];
    if (((i0 ^ i1) & ~3u) == 0) return;
    if ((i0 >> 29) < 3) zor_ep_glb_printf("Error:TAP number = %d is not %s!\n", b, s.core_type);
    if ((i1 >> 29) < 3) zor_ep_glb_printf("Error:TAP number = %d is not %s!\n", b + 1, s.core_type);
    if (((i0 ^ i1) >> 2) & 0x1FFu)
        zor_ep_glb_printf("Error: TAP number = %d & %d are not VEP0/1 of One Core!\n", b, b + 1);
    zor_ep_glb_puts("May ACC_JTAG_TAP_NUM setting is Not Correct!");
    if (!s.error_no_exit) (void)zor_ep_glb_exit(0);
}

void flash_erase_messages(bool ok)
{
    if (ok) {
        zor_ep_glb_puts("\nFLASH erase success!");
        return;
    }
    zor_ep_glb_puts("\nFLASH erase failed!");
    zor_ep_glb_puts("Please make sure the flash chip welded well on PCB !");
    zor_ep_glb_puts("Please make sure the width of accessing flash set correctly !");
}

bool flash_erase(unsigned int addr)
{
    zor_ep_glb_puts(kFlashStars);
    zor_ep_glb_puts("FLASH erase begin ,please wait ...");
    const bool ok = zor_ep_dbg_mips_flash_ers_chip(addr) != 0;
    flash_erase_messages(ok);
    return ok;
}

// Steps after the debug-mode entry: detection, the configuration's command lines, the
// breakpoints, the thread contexts and the flash. False when the slot cannot go on.
bool after_entry(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    (void)rst_or_not;
    if (c.cpu_type == 0) {
        (void)zor_ep_dbg_mips_get_cpu_type(0);
        cur().cpu_detected = 1;
    }

    int before = 0;
    for (const ZOR_BP_LINK* n = cur().softbp_header; n != nullptr; n = n->next) ++before;
    cur().hb_num = 0;
    run_pass1();
    if (cur().dma_disable) cur().dma_sup = 0;

    zor_ep_conf& s = cur();
    if (!(before == 0 && s.softbp_header != nullptr)) {
        if (s.instr_addr_bp_chs == 0 && s.data_addr_bp_chs == 0 && s.cpu_addr_bp_chs == 0 &&
            !s.run && !dma_mode() && !zor_ep_dbg_mips_hw_bp_num())
            return false;
        if (!cur().run) {
            (void)zor_ep_dbg_invalid_soft_bp();
            if (cur().hb_num == 0) zor_ep_dbg_clr_hbp_all();
        }
    }
    if (cur().cpu_type == kMips34k && !cur().run && !dma_mode() &&
        !zor_ep_dbg_mips_get_tc_vpe_num())
        return false;

    zor_ep_conf& f = cur();
    if (!dma_mode()) zor_ep_dbg_mips_flash_init();
    const unsigned int flash_addr = f.flash_type == 1 ? f.flash_ctl_base : f.flash_base;
    bool erased = false;
    if (f.flash_chip_ers && !f.flash_ers_over) {
        f.flash_ers_over = 1;
        erased = flash_erase(flash_addr);
    }
    zor_ep_conf& p = cur();
    if (p.flash_dr && !p.flash_wr_over && !dma_mode()) {
        p.flash_wr_over = 1;
        if (!erased) erased = flash_erase(flash_addr);
        if (erased) {
            const bool spi = p.flash_type == 1;
            const BOOL ok =
                spi ? zor_ep_dbg_mips_flash_driver(p.flash_file_name, p.flash_ctl_base, 0)
                    : zor_ep_dbg_mips_flash_driver(p.flash_file_name, p.flash_base, p.flash_base);
            if (!ok) {
                (void)zor_ep_glb_exit(0);
                return false;
            }
        }
    }
    return true;
}

void banner_over(void)
{
    const zor_ep_conf& c = cur();
    if (!c.dbg_mes_show) return;
    zor_ep_glb_puts(kStars);
    zor_ep_glb_printf("           TAP %d Initialize Over  !   \n", c.acc_tap_num);
    zor_ep_glb_puts("           SUCCESS to Trigger this Core           ");
    zor_ep_glb_puts(kStars);
}

// The end of every successful initialisation.
BOOL common_end(void)
{
    zor_ep_conf& c = cur();
    ++c.init_times;
    c.tap_enabled = 1;
    if (!c.run && !dma_mode() && c.cpu_type != kBusTracer && !c.pc_sample_en) {
        // The core stands in debug mode with its registers saved: take the resume address and
        // the other cached registers now, as the poll does at a stop, so that a "c" or "s"
        // before any register read resumes where the core stopped.
        std::vector<char> text(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 1);
        gdb_cmd req{};
        req.send_buf = text.data();
        zor_ep_dbg_mips_rd_reg_all(&req);
    }
    if (dma_mode() && c.cpu_type != kBusTracer) zor_ep_probe_mips_polling_disa();
    if (config[0].test_probe_mem_rw && acc_num == cur().tap_total_num - 1) {
        // The endless probe-memory test of every TAP ("TEST_PROBE_MEM_RW").
        for (int n = 0;; ++n)
            for (int t = 0; t < cur().tap_total_num; ++t) {
                tap_sel(t);
                (void)zor_ep_probe_mem_test_polling_en(t, n);
            }
    }
    return 1;
}

// Slot 0 initialised once before (its first client after the bring-up): only polling and the
// debug-mode entry are redone.
BOOL short_path(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    if (!c.pc_sample_en) {
        if (c.cpu_type == kMips34k && c.current_vpe_num != 0) tap_sel(c.base_tc_tap - 1);
        zor_ep_probe_mips_polling_en();
        if (!dma_mode() && cur().cpu_type != kBusTracer && rst_or_not && !enter_debug()) {
            reset_as_configured();
            if (!enter_debug()) return 0;
        }
    }
    return common_end();
}

}  // namespace

BOOL zor_ep_dbg_mips_init(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    if (c.trig_when_connect) {
        c.tap_enabled = 1;
        return 1;
    }
    for (int i = 0; i < acc_num; ++i) {
        if (config[i].acc_tap_num == c.acc_tap_num && !c.is_arm_jtag_ap) {
            zor_ep_glb_puts("Two Config has the same ACC_JTAG_TAP_NUM, please check it!");
            (void)zor_ep_glb_exit(0);
            return 0;
        }
    }
    tap_sel(static_cast<int>(c.acc_tap_num) - 1);
    if (cur().init_times == 1 && acc_num == 0) return short_path(rst_or_not);

    if (cur().cpu_type != kBusTracer && !dma_mode()) zor_ep_probe_mips_polling_disa();
    zor_ep_glb_sleep(20);
    (void)zor_ep_probe_set_tck(static_cast<unsigned int>(config[0].tck_freq));
    if (cur().dbg_mes_show) {
        zor_ep_glb_puts(kStars);
        zor_ep_glb_printf("           TAP %d Initialize Begin...     \n", cur().acc_tap_num);
        zor_ep_glb_puts(kStars);
    }
    tap_sel(static_cast<int>(cur().acc_tap_num) - 1);
    (void)zor_ep_probe_clr_dma_reg();

    if (cur().cpu_type == kMips34k && cur().vpe_num == 2) {
        load_34k_firmware();
    } else if (!zor_ep_probe_fmwr_init()) {
        // Only when the end of the program returned ("ERROR_NO_EXIT"): no handler, no slot.
        return 0;
    }

    if (cur().jtag_la_test_after_trig) {
        zor_ep_glb_puts("Please set the TMS trig on the LA ...");
        zor_ep_glb_puts("Probe will begin polling CPU in 5 seconds ...");
        zor_ep_glb_sleep(5000);
        zor_ep_glb_puts("Wait over !");
    }

    if (cur().pc_sample_en) {
        run_pass1();
        // The core is not stopped for sampling: it runs on unless something stopped it.
        cur().run = zor_ep_dbg_mips_pcsample_core_runs();
        banner_over();
        return common_end();
    }

    zor_ep_conf& r = cur();
    if (r.rst_cpu2debug && rst_or_not)
        (void)zor_ep_probe_rst_target(3);
    else if (r.rst_cpu || r.rst_perph)
        (void)zor_ep_probe_rst_target((r.rst_cpu ? 1u : 0u) | (r.rst_perph ? 2u : 0u));

    (void)zor_ep_probe_mips_get_dma();
    if (dma_mode() &&
        !(cur().dma_sup && zor_ep_dbg_mips_has(cur().cpu_type, ZOR_EP_MIPS_DMA_MODE))) {
        cur().dma_control = false;
        zor_ep_glb_puts("Error Processor option for DMA debug mode (non-intrusive debug)!");
    }

    if (cur().cpu_type != kBusTracer && !dma_mode()) {
        zor_ep_probe_mips_polling_disa();
        const bool in_debug =
            (cur().cpu_type == kMips34k && cur().vpe_num != 1) ? enter_34k() : enter_with_retry();
        if (!in_debug) return 0;
        if (!after_entry(rst_or_not)) return 0;
    } else if (cur().cpu_type == kBusTracer && !dma_mode() && cur().bus_tracer_exec_conf) {
        run_pass1();
        if (cur().dma_disable) cur().dma_sup = 0;
    }
    banner_over();
    return common_end();
}

BOOL zor_ep_dbg_mips_wake_core(void)
{
    // Each state is announced once; the pause gives the core time to power up or wake.
    bool said_off = false, said_asleep = false;
    for (int tries = 0;; ++tries) {
        if (tries >= ZOR_EP_MIPS_WAKE_TRIES) {
            zor_ep_glb_puts("This Core can't be woken up!");
            return 0;
        }
        (void)zor_ep_probe_set_tck(static_cast<unsigned int>(config[0].tck_freq));
        (void)zor_ep_probe_tap_para_init();
        (void)zor_ep_probe_tap_set_mode();
        tap_sel(static_cast<int>(cur().acc_tap_num) - 1);
        const unsigned int ctl = zor_ep_probe_mips_rd_ctl();
        if (ctl == 0 || ctl == ZOR_EP_EJTAG_CTL_DEAD) {
            if (!said_off) zor_ep_glb_puts("This Core may be in Power-Off sleepping mode!");
            said_off = true;
            zor_ep_glb_sleep(ZOR_EP_MIPS_WAKE_PAUSE_MS);
            continue;
        }
        if (ctl & ZOR_EP_EJTAG_CTL_DOZE) {
            if (!said_asleep)
                zor_ep_glb_puts2("This Core is in Normal Sleep mode!",
                                 "This Core is in Sleep mode!\n");
            if (!enter_debug()) {
                if (!said_asleep)
                    zor_ep_glb_puts("This Core may be in Clock-Gating sleepping mode!");
                said_asleep = true;
                zor_ep_glb_sleep(ZOR_EP_MIPS_WAKE_PAUSE_MS);
                continue;
            }
        }
        break;
    }
    (void)zor_ep_probe_fmwr_init();
    zor_ep_probe_mips_polling_en();
    return 1;
}
