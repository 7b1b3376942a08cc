// Probe and target bring-up (see the header).
#include "zor_ep_init.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_attach.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_test.h"

namespace {

constexpr std::array<unsigned int, 19> kMipsTypes = {
    0x9316, 0x9460, 0x9470, 0x9480, 0x9580, 0x9471, 0x9571, 0x9481, 0x9581, 0x4000,
    0x401C, 0x4024, 0x4034, 0x4074, 0x5074, 0x5004, 15,     0x1000, 0x1281};
constexpr std::array<unsigned int, 24> kArmTypes = {
    0xC09, 0xC07, 0xC08, 0xC23, 0xC24, 0xC0D, 0xC0E, 0xC20, 0xC21, 0xC60, 0xD03, 0xD07,
    0xD08, 0xC27, 0xD20, 0xD21, 0xD22, 0xD23, 0x1FF, 0xD05, 0xC14, 0xC15, 0xC17, 0xC18};
constexpr unsigned int kDftType = 0xF000;

constexpr const char* kResetLow =
    "Target reset is tied to low , please check the connection or the target board reset "
    "signal !";

template <size_t N>
bool in_list(const std::array<unsigned int, N>& list, unsigned int v)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

zor_ep_conf& owner()
{
    return config[acc_num];
}
bool outer_ap(const zor_ep_conf& c)
{
    return c.is_arm_jtag_ap && !c.virtual_jtag_en;
}

void flush_all(void)
{
    fflush(stdout);
    if (owner().wr_dbg2file && owner().log_file_hdl) fflush(owner().log_file_hdl);
}

void setting_error(const char* family)
{
    char text[160];
    snprintf(text, sizeof text,
             "Setting error! This probe is just for %s!\nPlease Check the \"PROCESSOR\" type in "
             "the cfg file!",
             family);
    zor_ep_glb_puts(text);
}

// A step that failed, or whose fatal end returned (ERROR_NO_EXIT): there is no chain to go on
// with, and the bring-up fails.
enum class Step { ok, fail };

Step tap_err(int* tap_num)
{
    return zor_ep_init_tap_err_handler(tap_num) ? Step::ok : Step::fail;
}

// The DFT controller attach and its test.
Step dft_attach(int* tap_num)
{
    if (!zor_ep_probe_tap_ctl_v01_init(tap_num, config[0].tap_ir_len)) return tap_err(tap_num);
    zor_ep_probe_tap_ctl_v01_test(1);
    return Step::ok;
}

// Steps 3 to 5: resets, clock, TAP discovery by generation and the chain facts. `inner` is the
// bring-up of the chain behind a JTAG access port (JTAG reset before the probe reset).
Step chain_up(int* tap_num, int debug_num, unsigned int gen, bool inner)
{
    zor_ep_conf& o = owner();
    const zor_ep_probe_gen_facts& f = zor_ep_probe_gen(gen);
    if (zor_ep_gen_scope_has(f.chain_polling_stop, zor_ep_dbg_cpu_type_is_mips()))
        zor_ep_probe_mips_polling_disa();
    zor_ep_probe_set_vio(config[0].jtag_vio_reg);
    if (o.rst_cpu2debug || o.rst_board) zor_ep_probe_rst_board();
    if (inner) {
        zor_ep_probe_rst_jtag();
        zor_ep_probe_rst_probe();
        zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
    } else {
        zor_ep_probe_rst_probe();
        zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
        zor_ep_probe_rst_jtag();
    }

    Step st = Step::ok;
    if (f.discovery == zor_ep_tap_discovery::by_family) {
        if (!zor_ep_dbg_cpu_type_is_mips() || outer_ap(o)) {
            if (!zor_ep_probe_tap_init(tap_num, config[0].tap_ir_len) && !o.arm_swd_en)
                st = tap_err(tap_num);
        } else if (!zor_ep_dbg_cpu_type_is_dft()) {
            if (!zor_ep_probe_mips_tap_init(tap_num, config[0].tap_ir_len)) st = tap_err(tap_num);
        } else {
            st = dft_attach(tap_num);
        }
    } else if (f.discovery == zor_ep_tap_discovery::arm_attach) {
        if (!in_list(kArmTypes, o.cpu_type)) {
            setting_error("ARM");
            return Step::fail;
        }
        if (!zor_ep_probe_tap_init(tap_num, config[0].tap_ir_len) && !o.arm_swd_en)
            st = tap_err(tap_num);
    } else if (f.discovery != zor_ep_tap_discovery::dft) {
        if (!in_list(kMipsTypes, o.cpu_type)) {
            setting_error("MIPS");
            return Step::fail;
        }
        BOOL ok = f.discovery == zor_ep_tap_discovery::mips_attach
                      ? zor_ep_probe_mips_tap_init(tap_num, config[0].tap_ir_len)
                      : zor_ep_probe_tap_det(tap_num);
        if (!ok) st = tap_err(tap_num);
    } else {
        if (o.cpu_type != kDftType) {
            setting_error("DFT");
            return Step::fail;
        }
        st = dft_attach(tap_num);
    }
    if (st == Step::fail) return Step::fail;

    config[0].tap_total_num = *tap_num;
    zor_ep_init_conf_tap_sync(debug_num);
    bool watch = inner ? zor_ep_gen_scope_has(f.inner_reset_watch, zor_ep_dbg_cpu_type_is_mips())
                       : f.reset_watch;
    if (watch && !zor_ep_probe_target_reset_unactive()) zor_ep_glb_puts(kResetLow);
    acc_num = 0;
    zor_ep_probe_tap_set_mode();
    config[0].init_times = 0;
    return Step::ok;
}

// Step 6: the slots whose MIPS core sits behind an ARM JTAG access port.
Step ap_slots_up(int* tap_num, int debug_num, unsigned int gen)
{
    for (int k = 0; k < 4; ++k) {
        if (!outer_ap(config[k])) continue;
        // In the outer view the AP scan finds the JTAG-AP and selects the slot's port on it,
        // so that the inner view's scans reach the core whatever an earlier session selected.
        acc_num = k;
        (void)zor_ep_probe_arm_ap_scan();
        acc_num = 0;
        for (int s = 0; s < 4; ++s)
            if (!zor_ep_parse_conf(s, &config_temp[s], FALSE)) break;
        for (int s = 1; s < 4; ++s) {
            std::copy(std::begin(config[0].tap_ir_len), std::end(config[0].tap_ir_len),
                      config[s].tap_ir_len);
            std::copy(std::begin(config[0].tap_ir_len), std::end(config[0].tap_ir_len),
                      arm_jtag_ap_conf[s].tap_ir_len);
        }
        arm_jtag_ap_conf[0] = config[0];
        const zor_ep_conf saved0 = config[0];
        const zor_ep_conf saved_ap0 = arm_jtag_ap_conf[0];
        const zor_ep_conf saved_tmp0 = config_temp[0];

        arm_jtag_ap_conf[0] = config[k];
        config[0] = config_temp[k];
        config[0].virtual_jtag_en = TRUE;
        acc_num = 0;
        if (chain_up(tap_num, debug_num, gen, true) == Step::fail) return Step::fail;

        for (int s = 1; s < 4; ++s)
            std::copy(std::begin(config[0].tap_ir_len), std::end(config[0].tap_ir_len),
                      config_temp[s].tap_ir_len);
        config[k] = arm_jtag_ap_conf[0];
        config_temp[k] = config[0];
        arm_jtag_ap_conf[k] = arm_jtag_ap_conf[0];
        config[0] = saved0;
        arm_jtag_ap_conf[0] = saved_ap0;
        config_temp[0] = saved_tmp0;
        config[0].virtual_jtag_en = k == 0 ? TRUE : FALSE;
    }
    return Step::ok;
}

void slot_failed_banner(void)
{
    zor_ep_conf& o = owner();
    zor_ep_glb_puts("This tap can't be initialized!");
    if (o.dbg_mes_show) {
        char line[80];
        snprintf(line, sizeof line, "           TAP %u Initialize Failed  !   \n", o.acc_tap_num);
        zor_ep_glb_puts("/*******************************************************/");
        zor_ep_glb_printf("%s", line);
        zor_ep_glb_puts("/*******************************************************/");
    }
}

}  // namespace

BOOL zor_ep_init_gen_serves(unsigned int fpga_ver, unsigned int cpu_type)
{
    switch (zor_ep_probe_gen(fpga_ver).discovery) {
        case zor_ep_tap_discovery::by_family:
            return TRUE;
        case zor_ep_tap_discovery::arm_attach:
            return in_list(kArmTypes, cpu_type);
        case zor_ep_tap_discovery::mips_attach:
        case zor_ep_tap_discovery::tap_count:
            return in_list(kMipsTypes, cpu_type);
        case zor_ep_tap_discovery::dft:
            break;
    }
    return cpu_type == kDftType;
}

BOOL zor_ep_init(int* tap_num, int debug_num, unsigned int* fpga_ver)
{
    std::array<bool, 4> to_try = {true, true, true, true};
    int console = 0;
    const bool ide = owner().ide_test_mode;
    unsigned int gen = config[0].fpga_ver;

    if (!ide) {
        zor_ep_probe_pc_dr_init();
        zor_ep_probe_pc_dr_mem_test();
        gen = zor_ep_probe_fpga_ver();
        *fpga_ver = gen;
        config[0].fpga_ver = gen;
        for (int s = 0; s < debug_num; ++s) zor_ep_test(s, 0);
        flush_all();
    }

    for (;;) {
        console = 0;
        bool restart = false;
        if (!ide) {
            if (chain_up(tap_num, debug_num, gen, false) == Step::fail) return FALSE;
            if (ap_slots_up(tap_num, debug_num, gen) == Step::fail) return FALSE;
            acc_num = 0;
            if (!zor_ep_dbg_init(1)) {
                zor_ep_glb_puts("There is a tap can't be initialized!");
                if (*tap_num <= 1) return FALSE;
            }
            if (config[0].prompt_mode) ++console;
            if (config[0].mem_writer) zor_ep_probe_mem_writer();
            if (config[0].mem_read2file)
                zor_ep_probe_mem_read2file(
                    config[0].mem_file_name, config[0].mem_read_start_addr,
                    config[0].mem_read_end_addr - config[0].mem_read_start_addr, FALSE);
        }
        for (int j = 1; j < debug_num && j < 4; ++j) {
            if (!to_try[static_cast<size_t>(j)]) continue;
            // IDE test mode has no probe to talk to.
            if (!ide && owner().is_mips) zor_ep_probe_mips_polling_disa();
            acc_num = j;
            if (outer_ap(config[j])) {
                arm_jtag_ap_conf[j] = config[j];
                config[j] = config_temp[j];
                config[j].virtual_jtag_en = TRUE;
            }
            zor_ep_conf& sj = config[j];
            if (sj.is_mips != config[0].is_mips && sj.is_mips != config[j - 1].is_mips) {
                zor_ep_probe_tap_set_mode();
                if (config[0].is_arm_jtag_ap == sj.is_mips) {
                    if (!zor_ep_dbg_cpu_type_is_mips() || !sj.is_arm_jtag_ap) {
                        if (!zor_ep_probe_tap_init(tap_num, sj.tap_ir_len) && !sj.arm_swd_en &&
                            tap_err(tap_num) == Step::fail)
                            return FALSE;
                    } else {
                        sj.tap_num = static_cast<int>(sj.acc_tap_num) - 1;
                        zor_ep_probe_tap_para_init();
                        zor_ep_probe_tap_sel(static_cast<int>(sj.acc_tap_num) - 1);
                    }
                }
            } else if (config[0].tap_ir_len_set && sj.tap_ir_len_set) {
                zor_ep_probe_tap_set_mode();
                sj.tap_num = static_cast<int>(sj.acc_tap_num) - 1;
                zor_ep_probe_tap_para_init();
                zor_ep_probe_tap_sel(static_cast<int>(sj.acc_tap_num) - 1);
            }
            if (!zor_ep_dbg_init(1)) {
                slot_failed_banner();
                to_try[static_cast<size_t>(j)] = false;
                zor_ep_glb_puts("Re-Trigger pre-halted processor!");
                restart = true;
                break;
            }
            if (config[j].prompt_mode) ++console;
        }
        // In IDE test mode there is no chain to bring up again: a dropped slot stays dropped.
        if (!restart || ide) break;
    }

    for (int s = 0; s < debug_num && s < 4; ++s)
        if (!config[s].trig_when_connect) zor_ep_test(s, 1);

    bool any = false;
    for (int s = 0; s < debug_num && s < 4; ++s) any = any || config[s].tap_enabled;
    if (!any) {
        zor_ep_glb_puts("No tap can be initialized!");
        (void)zor_ep_glb_exit(0);
        return FALSE;
    }
    if (console > 1) {
        zor_ep_glb_puts("Only one tap can be set to prompt mode!");
        (void)zor_ep_glb_exit(0);
        return FALSE;
    }
    const bool keep_ver = outer_ap(owner());
    for (int s = 0; s < debug_num && s < 4; ++s) {
        config[s].tap_num = *tap_num;
        config[s].config_num = debug_num;
        config[s].debug_num = debug_num;
        if (!keep_ver) config[s].fpga_ver = gen;
    }
    fflush(stdout);
    return TRUE;
}

BOOL zor_ep_init_tap_err_handler(int* tap_num)
{
    if (!zor_ep_probe_target_reset_unactive()) zor_ep_glb_puts(kResetLow);
    zor_ep_glb_puts2("Error 2 : TAP detection failed !", "TAP detecte failed !\n");
    zor_ep_probe_rst_board();
    zor_ep_glb_puts("Detect TAP again after reset target board !");
    BOOL ok;
    const zor_ep_tap_discovery d = zor_ep_probe_gen(config[0].fpga_ver).discovery;
    const bool arm_probe =
        d == zor_ep_tap_discovery::arm_attach || d == zor_ep_tap_discovery::by_family;
    if (arm_probe && !zor_ep_dbg_cpu_type_is_mips())
        ok = zor_ep_probe_tap_init(tap_num, config[0].tap_ir_len);
    else
        ok = zor_ep_probe_tap_det(tap_num);
    if (ok) return TRUE;
    (void)zor_ep_glb_exit(0);
    return FALSE;
}

BOOL zor_ep_init_conf_tap_sync(int debug_num)
{
    for (int s = 1; s < debug_num && s < 4; ++s) {
        config[s].tap_total_num = config[0].tap_total_num;
        config[s].fpga_ver = config[0].fpga_ver;
        config[s].tap_dr_len = config[0].tap_dr_len;
        if (!config[s].tap_ir_len_set)
            std::copy(std::begin(config[0].tap_ir_len), std::end(config[0].tap_ir_len),
                      config[s].tap_ir_len);
    }
    return TRUE;
}
