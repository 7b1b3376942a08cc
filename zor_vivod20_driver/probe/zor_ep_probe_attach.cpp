// TAP attach by core family (see the header).
#include "zor_ep_probe_attach.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "zor_ep_arm_jtag_ctl.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"

namespace {

constexpr unsigned int kIcepickIds[] = {0x2B94E02F, 0x3B95C02F, 0x0B95A02F, 0x1B95A02F};
constexpr unsigned int kArTypes[] = {0xC07, 0xC09, 0xC0D, 0xC0E, 0xC0F, 0xC14, 0xC15,
                                     0xC17, 0xC18, 0xD03, 0xD05, 0xD07, 0xD08};
constexpr unsigned int kMTypes[] = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27, 0xC60,
                                    0xD20, 0xD21, 0xD22, 0xD23, 511};

template <size_t N>
bool in(const unsigned int (&list)[N], unsigned int v)
{
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

bool outer_ap(const zor_ep_conf& c)
{
    return c.is_arm_jtag_ap && !c.virtual_jtag_en;
}
bool arm_tap_value(int v)
{
    return v == 3 || v == 7;
}

void copy_ir_to_following(void)
{
    if (zor_ep_probe_gen(config[0].fpga_ver).discovery != zor_ep_tap_discovery::by_family) return;
    for (int s = 1; s < 4; ++s)
        std::copy(std::begin(config[0].tap_ir_len), std::end(config[0].tap_ir_len),
                  config[s].tap_ir_len);
}

// The ARM TAP of slot s: the configured one when it is an ARM debug-port TAP, else the first such.
void choose_arm_tap(int s, int count, const int* tap_ir_len, bool log)
{
    zor_ep_conf& c = config[s];
    c.tap_total_num = count;
    int want = static_cast<int>(c.acc_tap_num) - 1;
    c.tap_num = (want >= 0 && want < 16 && arm_tap_value(tap_ir_len[want])) ? want : -1;
    std::copy(tap_ir_len, tap_ir_len + 16, c.tap_ir_len);
    for (int i = 0; i < count && i < 16 && c.tap_num == -1; ++i) {
        if (arm_tap_value(tap_ir_len[i])) {
            char line[96];
            snprintf(line, sizeof line,
                     "Please check cfg file setting: ACC_JTAG_TAP_NUM! Now Setting is %d\n", i + 1);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, log ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_NONE,
                            "%s", line);
            c.tap_num = i;
            c.acc_tap_num = static_cast<unsigned int>(i + 1);
        }
    }
    if (c.tap_num == -1) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, log ? ZOR_EP_OUT_LINE : ZOR_EP_OUT_NONE,
                        "Thers is NO ARM TAP! Please Check The Target!");
    }
}

zor_ep_probe_riscv_dtm_fn riscv_dtm_access = nullptr;

BOOL riscv_dtm(unsigned int reg_num, unsigned int* w, unsigned int* r)
{
    return riscv_dtm_access != nullptr ? riscv_dtm_access(reg_num, TRUE, w, r) : FALSE;
}

void riscv_contact(int count, const int* tap_ir_len)
{
    zor_ep_conf& s0 = config[0];
    for (int i = 0; i < count && i < 16; ++i) {
        s0.tap_ir_len[i] = tap_ir_len[i];
        if (tap_ir_len[i] == 4 && s0.tap_num == -1) {
            zor_ep_glb_printf(
                "Please check cfg file setting: ACC_JTAG_TAP_NUM! Now Setting is %d\n", i + 1);
            s0.tap_num = i;
            s0.acc_tap_num = static_cast<unsigned int>(i + 1);
        }
    }
    unsigned int w[2] = {0, 0}, r[2] = {0, 0};
    (void)riscv_dtm(ZOR_EP_RISCV_IDCODE, w, r);
    zor_ep_glb_printf("This RISC-V IDCODE: 0x%08x!\n", r[0]);
    r[0] = 0;
    (void)riscv_dtm(ZOR_EP_RISCV_DTMCS, w, r);
    unsigned int dtmcs = r[0];
    zor_ep_glb_printf("This RISC-V DTMCS: 0x%08x!\n\t", dtmcs);
    switch (dtmcs & 0xF) {
        case 1:
            zor_ep_glb_puts("Version described in spec version 0.13!");
            break;
        case 0:
            zor_ep_glb_puts("Version described in spec version 0.11!");
            break;
        case 15:
            zor_ep_glb_puts("Version not described in any available versionof this spec!");
            break;
        default:
            break;
    }
    config[acc_num].riscv_abit_len = static_cast<int>((dtmcs >> 4) & 0x3F);
    zor_ep_glb_printf("\tThe size of address in dmi is %d-bit!\n", config[acc_num].riscv_abit_len);
}

BOOL icepick_req(unsigned int ir, unsigned int dr, int dr_len, bool dr_scan, bool update_len,
                 bool route, unsigned int* read_back)
{
    str_ejtag_init req{};
    req.reg_num = ir;
    req.spp_dr_len = static_cast<unsigned char>(dr_len);
    req.wr_buf1 = dr;
    req.data_ins = dr_scan;
    req.write = read_back ? FALSE : TRUE;
    req.up_or_not = TRUE;
    req.directly = route;
    req.no_idle = route;
    BOOL ok = zor_ep_probe_tap_arm_acc(&req, update_len ? 1 : 0);
    if (read_back) *read_back = req.wr_buf1;
    return ok;
}

}  // namespace

void zor_ep_probe_set_riscv_dtm_access(zor_ep_probe_riscv_dtm_fn fn)
{
    riscv_dtm_access = fn;
}

BOOL zor_ep_probe_icepick_idcode_ok(unsigned int idcode)
{
    return in(kIcepickIds, idcode);
}

BOOL zor_ep_probe_icepick_attach(int port, int core)
{
    (void)core;
    zor_ep_conf& c = config[acc_num];
    c.tap_num = 0;
    unsigned int id = 0;
    icepick_req(4, 0, 32, true, true, false, &id);
    zor_ep_glb_printf("ICEPick TAP IDCODE is 0x%x!\n", id);
    if (!zor_ep_probe_icepick_idcode_ok(id)) {
        zor_ep_glb_puts("check tap stability failed!");
        (void)zor_ep_glb_exit(0);
        return FALSE;
    }
    if (c.icepickflow) {
        unsigned int pid = 0;
        icepick_req(5, 0, 32, true, true, false, &pid);
        zor_ep_glb_printf("ICEPick TAP ICEPICKID is 0x%x!\n", pid);
        return TRUE;
    }
    const unsigned int p = static_cast<unsigned int>(port) << 24;
    icepick_req(7, 0, 8, false, true, true, nullptr);
    icepick_req(7, 0x89, 8, true, false, true, nullptr);
    icepick_req(2, 0, 32, false, true, true, nullptr);
    const unsigned int words[] = {0x81001000u, p | 0xA0100048u, p | 0xA0102048u, p | 0xA0102148u};
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) icepick_req(2, 0, 32, false, false, true, nullptr);
        icepick_req(2, words[i], 32, true, false, true, nullptr);
    }
    icepick_req(0, 0, 32, false, true, false, nullptr);
    zor_ep_probe_sleep(200);
    c.tap_total_num = 2;
    c.tap_num = 1;
    c.tap_dr_len = 32;
    c.tap_ir_len[0] = 3;
    c.tap_ir_len[1] = 5;
    c.tap_ir_len[2] = 0;
    c.tap_ir_len[3] = 0;
    zor_ep_probe_tap_para_init();
    return TRUE;
}

void zor_ep_probe_pre_connection(int count)
{
    zor_ep_conf& c = config[acc_num];
    if (!c.password_en) return;
    int entry = std::clamp(static_cast<int>(c.acc_tap_num) - 1, 0, 15);
    int kept = c.tap_ir_len[entry];
    c.tap_total_num = count;
    if (c.set_ir_len) c.tap_ir_len[entry] = static_cast<int>(c.set_ir_len) - 1;
    c.tap_dr_len = static_cast<int>(c.set_dr_len);
    unsigned char ir = static_cast<unsigned char>(c.set_ir_data & 0xFF);
    unsigned int dr[2] = {c.set_dr_data0, c.set_dr_data1};
    zor_ep_probe_tap_set_ir_dr(&ir, dr, FALSE);
    c.tap_ir_len[entry] = kept;
    if (c.password_quit) {
        zor_ep_glb_puts("Quit from Setting IR-DR!");
        (void)zor_ep_glb_exit(0);
    }
}

BOOL zor_ep_probe_tap_init(int* tap_num, int* tap_ir_len)
{
    zor_ep_conf& s0 = config[0];
    int count = *tap_num;
    if (s0.init_times == 0) {
        if (s0.tap_ir_len_set) {
            count = static_cast<int>(std::count_if(
                std::begin(s0.tap_ir_len), std::end(s0.tap_ir_len), [](int v) { return v != 0; }));
        } else if (s0.arm_swd_en) {
            zor_ep_probe_set_reg(ZOR_EP_PREG_BUS_STU, s0.arm_swd_wait_cnt);
            count = 1;
            std::fill(tap_ir_len, tap_ir_len + 16, 0);
            tap_ir_len[0] = 4;
        } else if (!zor_ep_probe_arm_tap_ir_discover(&count, s0.tap_ir_len)) {
            (void)zor_ep_glb_exit(0);
            return FALSE;
        }
    }
    zor_ep_conf& c = config[acc_num];
    if (c.icepickflow) {
        c.tap_total_num = count;
        c.tap_dr_len = 35;
        c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
        zor_ep_probe_tap_para_init();
        copy_ir_to_following();
        zor_ep_probe_tap_set_mode();
        zor_ep_probe_icepick_attach(0, 0);
        c.tap_total_num = count;
        zor_ep_probe_tap_cmd_ir_dr(0, 6, 7, 8, 0x89, TRUE, TRUE);
        zor_ep_probe_tap_cmd_ir_dr(0, 6, 2, 32, 0xA0002108u, TRUE, TRUE);
        c.tap_total_num = 2;
        s0.tap_ir_len[0] = 2;
        s0.tap_ir_len[1] = 2;
        zor_ep_probe_tap_cmd_ir_dr(0, 3, 0x3F, 32, 0xFFFFFFFFu, FALSE, TRUE);
        count = 2;
        c.acc_tap_num = 1;
        std::fill(tap_ir_len, tap_ir_len + 16, 0);
        tap_ir_len[0] = 3;
        tap_ir_len[1] = 5;
        s0.tap_ir_len_set = FALSE;
    }
    zor_ep_probe_pre_connection(count);
    s0.tap_total_num = count;
    s0.tap_dr_len = 35;
    if (s0.acc_tap_num > static_cast<unsigned int>(count))
        zor_ep_glb_printf(
            "Error: These is Only %d TAP Number, But Setting ACC_JTAG_TAP_NUM = %d in cfg!\n",
            count, s0.acc_tap_num);
    s0.tap_num = static_cast<int>(s0.acc_tap_num) - 1;
    zor_ep_probe_tap_para_init();
    copy_ir_to_following();
    zor_ep_probe_tap_set_mode();

    if (count == 1 && tap_ir_len[0] == 5) {
        zor_ep_probe_icepick_attach(9, 0);
        zor_ep_probe_tap_det_arm(&count);
    } else if (config[acc_num].is_riscv) {
        riscv_contact(count, tap_ir_len);
    } else if (config[acc_num].is_8051) {
        // The 8051 first contact belongs to the 8051 back-end (stop, feature probing,
        // calibration); it answers through its hooks once that back-end is in the tree.
        zor_ep_probe_r8051_attach();
    } else if (count >= 1) {
        if (in(kArTypes, s0.cpu_type) || outer_ap(s0)) {
            acc_num = 0;
            choose_arm_tap(0, count, tap_ir_len, true);
            zor_ep_probe_tap_para_init();
            zor_ep_probe_tap_det_arm(&count);
        } else if (in(kArTypes, config[1].cpu_type) || outer_ap(config[1])) {
            int keep = acc_num;
            acc_num = 1;
            choose_arm_tap(1, count, tap_ir_len, false);
            zor_ep_probe_tap_para_init();
            zor_ep_probe_tap_det_arm(&count);
            acc_num = keep;
        } else {
            for (int s = 0; s < 4; ++s) {
                if (!in(kMTypes, config[s].cpu_type)) continue;
                choose_arm_tap(s, count, tap_ir_len, true);
                zor_ep_probe_tap_para_init();
            }
        }
    }
    if (zor_ep_dbg_cpu_type_is_mips()) {
        if (count >= 2) {
            for (int i = 0; i < count; ++i) {
                zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(count - 1 - i));
                zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM,
                                     static_cast<unsigned>((count << 4) + i) & 0xFF);
            }
            zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);
        } else {
            zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
        }
    }
    *tap_num = count;
    return TRUE;
}

BOOL zor_ep_probe_test_tap(void)
{
    zor_ep_conf& s0 = config[0];
    zor_ep_conf& c = config[acc_num];
    const zor_ep_probe_gen_facts& gen = zor_ep_probe_gen(s0.fpga_ver);
    if (zor_ep_gen_scope_has(gen.chain_polling_stop, zor_ep_dbg_cpu_type_is_mips()))
        zor_ep_probe_mips_polling_disa();
    zor_ep_probe_set_vio(s0.jtag_vio_reg);
    if (c.rst_cpu2debug || c.rst_board) zor_ep_probe_rst_board();
    zor_ep_probe_rst_jtag();
    zor_ep_probe_rst_probe();
    zor_ep_probe_set_tck(static_cast<unsigned>(s0.tck_freq));
    int count = s0.tap_total_num;
    if (gen.discovery == zor_ep_tap_discovery::by_family) {
        if (!zor_ep_dbg_cpu_type_is_mips() || outer_ap(c)) {
            zor_ep_probe_tap_init(&count, s0.tap_ir_len);
            return TRUE;
        }
        if (!zor_ep_dbg_cpu_type_is_dft()) {
            if (!zor_ep_probe_mips_tap_init(&count, s0.tap_ir_len))
                zor_ep_glb_puts("Please Check JTAG Signals!");
        } else {
            (void)zor_ep_probe_tap_ctl_v01_init(&count, s0.tap_ir_len);
        }
    } else if (gen.discovery == zor_ep_tap_discovery::dft ||
               gen.discovery == zor_ep_tap_discovery::tap_count) {
        (void)zor_ep_probe_tap_det(&count);
    } else if (!zor_ep_probe_mips_tap_init(&count, s0.tap_ir_len)) {
        zor_ep_glb_puts("Please Check JTAG Signals!");
    }
    (void)zor_ep_probe_get_cpuid();
    zor_ep_probe_mips_polling_disa();
    c.dbg_mes_show = TRUE;
    str_ejtag_wr req{};
    req.reg_num = EJTAG_CONTROL_IR;
    req.data_ins = TRUE;
    (void)zor_ep_probe_spp2ejtag(&req);
    const bool v0 = static_cast<unsigned int>(c.ejtag_ver) < 0x20000000u;
    const unsigned int values[2] = {v0 ? 0x80138010u : 0x8000C000u, v0 ? 0x80048108u : 0u};
    for (unsigned int w : values) {
        str_ejtag_wr wr{};
        wr.reg_num = EJTAG_CONTROL_IR;
        wr.data_ins = TRUE;
        wr.write = TRUE;
        wr.up_or_not = TRUE;
        wr.wr_buf1 = w;
        (void)zor_ep_probe_spp2ejtag(&wr);
        str_ejtag_wr rd{};
        rd.reg_num = EJTAG_CONTROL_IR;
        rd.data_ins = TRUE;
        (void)zor_ep_probe_spp2ejtag(&rd);
        unsigned int got = rd.wr_buf1;
        bool fail = v0 ? (((got & ~((1u << 21) | (1u << 19))) != w) || (got & 0xE8400440u))
                       : (((got & 0xC000u) != (w & 0xC000u)) || (got & 0x600008u));
        if (fail) {
            char out[160], log[160];
            snprintf(out, sizeof out,
                     "write EJTAG control REGISTER error happened,and write to cpu = 0x%8x;but get "
                     "0x%8x!\n",
                     w, got);
            snprintf(log, sizeof log,
                     "write EJTAG control REGISTER error happened,and write to cpu = 0x%08x;but "
                     "get 0x%08x!\n",
                     w, got);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s", out);
            zor_ep_glb_log(log);
            zor_ep_glb_puts("JTAG signals Stability Check Failed!\nPlease Check JTAG connection!");
            zor_ep_glb_puts(
                "Do you use 2.5V Probe to connect 3.3V Target Board by wire jumper?...");
            (void)zor_ep_glb_exit(0);
            return FALSE;
        }
        zor_ep_glb_puts("Test write/read EJTAG control REGISTER success!");
    }
    zor_ep_probe_mips_polling_en();
    return TRUE;
}
