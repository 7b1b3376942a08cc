// M-profile bring-up and the core report: the slot's debug unit is powered and triggered, the
// CPUID, debug, trace, breakpoint and cache units are described, and on ARMv8-M cores the
// security state and the SAU, MPU and IDAU settings are printed.
#include "zor_ep_dbg_arm_m3.h"

#include <cstdio>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_probe_tap.h"

using namespace m3_scs;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

const char* const STARS = "/*******************************************************/";

struct implementer {
    unsigned int code;
    const char* line;
};
constexpr implementer IMPLEMENTERS[] = {
    {0x41, "ARM Limited."},
    {0x42, "Broadcom Corporation."},
    {0x43, "Cavium Inc."},
    {0x44, "Digital Equipment Corporation."},
    {0x49, "Infineon Technologies AG."},
    {0x4D, "Motorola or Freescale Semiconductor Inc."},
    {0x4E, "NVIDIA Corporation."},
    {0x50, "Applied Micro Circuits Corporation."},
    {0x51, "Qualcomm Inc."},
    {0x56, "Marvell Internation Ltd."},
    {0x69, "Intel Corporation."},
    {0x7A, "Quenlor Semiconductor Corporation."},
};

// armv8: 0 no, 1 yes, -1 as configured.
struct m_part {
    unsigned int part;
    const char* name;
    const char* message;
    int armv8;
};
constexpr m_part M_PARTS[] = {
    {0xC20, "CM0", "This is a cortex-M0 processor!", 0},
    {0xC21, "CM1", "This is a cortex-M1 processor!", 0},
    {0xC23, "CM3", "This is a cortex-M3 processor!", 0},
    {0xC24, "CM4", "This is a cortex-M4 processor!", 0},
    {0xC27, "CM7", "This is a cortex-M7 processor!", -1},
    {0xC60, "CM0+", "This is a cortex-M0+ processor!", 0},
    {0xD20, "PX0", "This is a PX0 processor!", 1},
    {0xD21, "PX3", "This is a PX3 processor!", 1},
    {0xD22, "PX4", "This is a PX4 processor!", 1},
    {0xD23, "PT9", "This is a PT9 processor!", 1},
};

const m_part* find_part(unsigned int part)
{
    for (const m_part& p : M_PARTS)
        if (p.part == part) return &p;
    return nullptr;
}

void set_core_type(const char* name)
{
    std::snprintf(cur().core_type, sizeof cur().core_type, "%s", name);
}

// The I- or D-cache report of one level; the geometry goes into the given arrays.
void cache_level_report(unsigned int level, bool icache)
{
    zor_ep_conf& c = cur();
    const char* kind = icache ? "I" : "D";
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "Level %u %s-Cache infomation:\n", level + 1, kind);
    unsigned int v = 2 * level + (icache ? 1u : 0u);
    (void)zor_ep_dbg_arm_m3_wr(CSSELR, v);
    (void)zor_ep_dbg_arm_m3_rd(CSSELR, &v);
    unsigned int ccsidr = 0;
    (void)zor_ep_dbg_arm_m3_rd(CCSIDR, &ccsidr);
    static const char* const FEATURES[] = {"Write-Through!", "Write-Back!", "Read-Allocation!",
                                           "Write-Allocation!"};
    for (int b = 31; b >= 28; --b) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\t%s-Cache ", kind);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s",
                              (ccsidr >> b) & 1 ? "supports " : "does not support ");
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", FEATURES[31 - b]);
    }
    const unsigned int sets = ((ccsidr & 0x0FFFE000u) >> 13) + 1;
    const unsigned int ways = ((ccsidr & 0x1FF8u) >> 3) + 1;
    const unsigned int line = 1u << ((ccsidr & 7u) + 2);
    (icache ? c.arm_icache_sets : c.arm_dcache_sets)[level] = sets;
    (icache ? c.arm_icache_ways : c.arm_dcache_ways)[level] = ways;
    (icache ? c.arm_icache_linelen : c.arm_dcache_linelen)[level] = line;
    const unsigned int kb = (ways * line * sets * 4) >> 10;
    if (icache) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's I-cache number of sets is %u!\n", sets);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's I-cache number of ways is %u!\n", ways);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's I-cache number of linesize is %u Words\n", line);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tThe processor's I-cache size is %u KB!\n",
                              kb);
    } else {
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's D-cache number of sets is %u!\n", sets);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's D-cache number of ways is %u!\n", ways);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThe processor's D-cache number of linesize is %uWords\n", line);
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tThe processor's D-cache size is %uKB!\n",
                              kb);
    }
}

BOOL cache_report(void)
{
    zor_ep_conf& c = cur();
    c.arm_dcache_highest_level = 0;
    unsigned int clidr = 0;
    (void)zor_ep_dbg_arm_m3_rd(CLIDR, &clidr);
    if (clidr == 0) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "There is no D-cache in this processor!");
        return TRUE;
    }
    static const char* const TYPES[] = {
        nullptr,
        "Instruction Cache only!",
        "Data Cache only!",
        "Separate Instrcution & Data Caches!",
        "Unified Cache!",
    };
    for (int l = 0; l < 7; ++l) {
        const unsigned int t = (clidr >> (3 * l)) & 7u;
        c.arm_cache_type[l] = static_cast<unsigned char>(t);
        if (t >= 1 && t <= 4)
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "Cache is implemented at level %d, and is %s\n", l + 1, TYPES[t]);
        if (t >= 2 && t <= 4) ++c.arm_dcache_highest_level;
    }
    unsigned int csselr = 0;
    (void)zor_ep_dbg_arm_m3_rd(CSSELR, &csselr);
    for (unsigned int l = 0; l < 7; ++l)
        if (c.arm_cache_type[l] == 1 || c.arm_cache_type[l] == 3) cache_level_report(l, true);
    for (unsigned int l = 0; l < 7; ++l)
        if (c.arm_cache_type[l] >= 2 && c.arm_cache_type[l] <= 4) cache_level_report(l, false);
    (void)zor_ep_dbg_arm_m3_wr(CSSELR, csselr);
    (void)zor_ep_dbg_arm_m3_rd(CSSELR, &csselr);
    return TRUE;
}

}  // namespace

void zor_ep_dbg_arm_m3_say(m3_out kind, bool line, const char* fmt, ...)
{
    const zor_ep_conf& c = cur();
    const zor_ep_out rule = line ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_ASIS;
    zor_ep_out console = rule, log = ZOR_EP_OUT_NONE;
    if (kind == m3_out::shown) {
        if (!c.dbg_mes_show) console = ZOR_EP_OUT_NONE;
        log = ZOR_EP_OUT_ENDED;
    } else if (kind == m3_out::logged) {
        log = rule;
    }
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(acc_num, console, log, fmt, ap);
    va_end(ap);
}

BOOL zor_ep_dbg_arm_m3_rd(unsigned int addr, unsigned int* value)
{
    return zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(addr, 4, 1, value);
}

BOOL zor_ep_dbg_arm_m3_wr(unsigned int addr, unsigned int value)
{
    unsigned int v = value;
    return zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(cur().arm_ap_cur_num, addr, 4, 1, &v);
}

bool zor_ep_dbg_arm_m3_is_m_part(unsigned int part)
{
    return find_part(part) != nullptr;
}

BOOL zor_ep_dbg_arm_m3_reset_rule(BOOL rst_or_not)
{
    const zor_ep_conf& c = cur();
    if (c.rst_cpu2debug && rst_or_not) return zor_ep_dbg_arm_m3_rst_target(3);
    if (c.rst_cpu || c.rst_perph)
        return zor_ep_dbg_arm_m3_rst_target((c.rst_cpu ? 1 : 0) | (c.rst_perph ? 2 : 0));
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_init(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    // AHB writes on ARMv8-M cores clean the written range out of the data cache through us.
    zor_ep_probe_set_arm_m3_range_clean(zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range);
    if (c.trig_when_connect) {
        c.tap_enabled = TRUE;
        return TRUE;
    }
    const bool tracer = c.cpu_type == 511;
    if (c.init_times > 0 && acc_num == 0) {
        if (c.init_times > 1) {
            if (!(c.pc_sample_en && tracer)) (void)zor_ep_dbg_arm_m3_halt();
            if (!tracer) (void)zor_ep_dbg_arm_m3_reset_rule(rst_or_not);
        }
    } else {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", STARS);
        zor_ep_dbg_arm_m3_say(m3_out::shown, false,
                              "           TAP %u Core %d Initialize Begin...     \n", c.acc_tap_num,
                              c.arm_core_id);
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", STARS);
        c.arm_swjdp_memoryap = 0;
        c.arm_mmu_enabled = 0;
        c.arm_mmu_dcache_en = 0;
        c.arm_mmu_icache_en = 0;
        c.arm_mmu_bp_en = 0;
        (void)zor_ep_probe_set_reg(63, static_cast<unsigned int>(acc_num) & 0xFF);
        c.tap_dr_len = 35;
        c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
        (void)zor_ep_probe_tap_para_init();
        (void)zor_ep_probe_arm_ap_m3_init(static_cast<int>(c.acc_tap_num));
        if (!c.pc_sample_en && !c.not_trigger && !tracer) {
            if (!zor_ep_dbg_arm_m3_halt()) {
                zor_ep_dbg_arm_m3_say(m3_out::shown, true, "Cannot Trigger this core!");
                return FALSE;
            }
        } else if (c.not_trigger) {
            zor_ep_dbg_arm_m3_say(m3_out::shown, true,
                                  "This CPU is not triggered by Probe because \"CM_NOT_TRIGGER\" "
                                  "option in probe config file!");
        } else if (c.pc_sample_en) {
            (void)zor_ep_dbg_arm_m3_pc_sample();
        }
        if (!tracer) (void)zor_ep_dbg_arm_m3_reset_rule(rst_or_not);
        (void)zor_ep_probe_clr_dma_reg();
        if (!tracer) (void)zor_ep_dbg_arm_m3_get_info(static_cast<int>(c.arm_ap_cur_num));
    }
    if (config[0].test_probe_mem_rw && c.tap_total_num - 1 == acc_num) {
        for (int pass = 0;; ++pass) {
            for (int i = 0; i < c.tap_total_num; ++i) {
                (void)zor_ep_probe_tap_sel(i);
                (void)zor_ep_probe_mem_test_polling_en(i, pass);
            }
        }
    }
    c.hb_num = 0;
    if (c.init_times <= 0 || (c.reconnect_init && c.init_times > 1))
        (void)zor_ep_parse_conf(acc_num, &config[acc_num], 1);
    c.dma_sup = 0;
    if (!tracer) (void)zor_ep_dbg_arm_m3_clr_all_bp();
    c.tap_enabled = TRUE;
    ++c.init_times;
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", STARS);
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "           TAP %u Core %d Initialize Over  !   \n",
                          c.acc_tap_num, c.arm_core_id);
    zor_ep_dbg_arm_m3_say(m3_out::shown, true,
                          "           SUCCESS to Trigger this Core           ");
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", STARS);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_get_info(int ap_num)
{
    zor_ep_conf& c = cur();
    c.arm_ap_dbgbase = 0;
    c.arm_dp_apsel = static_cast<unsigned int>(ap_num);
    c.arm_ap_cur_num = static_cast<unsigned int>(ap_num);
    c.arm_mmu_dcache_en = 0;
    c.arm_mmu_icache_en = 0;

    unsigned int cpuid = 0;
    (void)zor_ep_dbg_arm_m3_rd(CPUID, &cpuid);
    c.is_main_externsion = ((cpuid >> 16) & 0xF) == 0xF;
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "This Core is implemented by ");
    const char* impl = "UnKnown...";
    for (const implementer& i : IMPLEMENTERS)
        if (i.code == (cpuid >> 24)) impl = i.line;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", impl);

    const unsigned int part = (cpuid >> 4) & 0xFFF;
    const m_part* p = find_part(part);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s",
                          p ? p->message : "This is an Unknown Cortex-M processor!");
    if (p == nullptr || p->armv8 == 1)
        c.is_armv8_arch = 1;
    else if (p->armv8 == 0)
        c.is_armv8_arch = 0;
    if (part != c.cpu_type) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "This is not a %s!\n", c.core_type);
        // Only a member of the M set becomes the slot's part number: any other value would send
        // every later request of the slot to the A/R back-end.
        if (p != nullptr) {
            c.cpu_type = part;
            set_core_type(p->name);
        }
        zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                              "Please check the PROCESSOR setting in cfg file!");
    }
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s found CPUID = 0x%x, ", c.core_type, cpuid);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "Reversion is r%up%u!\n", (cpuid >> 20) & 0xF,
                          cpuid & 0xF);

    unsigned int v = 0;
    (void)zor_ep_dbg_arm_m3_rd(DHCSR, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDCB_DHCSR  0x%08x;\n", v);
    c.dcb_dhcsr = v;
    (void)zor_ep_dbg_arm_m3_rd(DFSR, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tNVIC_DFSR  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(AIRCR, &v);
    c.ejtag_endian = (v >> 15) & 1;
    zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                          c.ejtag_endian ? "\tNVIC_AIRCR  0x%08x; big-endian;\n"
                                         : "\tNVIC_AIRCR  0x%08x; little-endian;\n",
                          v);
    (void)zor_ep_dbg_arm_m3_rd(DCRSR, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDCB_DCRSR  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(DCRDR, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDCB_DCRDR  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(DEMCR, &v);
    (void)zor_ep_dbg_arm_m3_wr(DEMCR, TRCENA);
    (void)zor_ep_dbg_arm_m3_rd(DWT_CYCCNT, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_CYCCNT  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(dwt_mask(0), &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_MASK0  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(dwt_function(0), &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_FUNCTION0  0x%08x;\n", v);
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_m3_info_sau();
        (void)zor_ep_dbg_arm_m3_info_mpu();
        if (c.idau_enable) (void)zor_ep_dbg_arm_m3_info_idau();
    }
    (void)zor_ep_dbg_arm_m3_get_hw_bp_num();

    unsigned int ccr = 0;
    (void)zor_ep_dbg_arm_m3_rd(CCR, &ccr);
    if (ccr & (1u << 18)) c.arm_mmu_bp_en = 1;
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s",
                          ccr & (1u << 18) ? "Program flow prediction enabled!"
                                           : "Program flow prediction disabled!");
    if (ccr & (1u << 17)) c.arm_mmu_icache_en = 1;
    zor_ep_dbg_arm_m3_say(
        m3_out::plain, false, "%s",
        ccr & (1u << 17) ? "Instruction caches enabled!" : "Instruction caches disabled!");
    if (ccr & (1u << 16)) c.arm_mmu_dcache_en = 1;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s",
                          ccr & (1u << 16) ? "Data and unified caches enabled!"
                                           : "Data and unified caches disabled!");
    return cache_report();
}

BOOL zor_ep_dbg_arm_m3_is_secure(void)
{
    zor_ep_conf& c = cur();
    if (!c.is_armv8_arch) {
        c.is_secure_mode = 1;
        c.arm_secure_access = 1;
        return TRUE;
    }
    unsigned int dscsr = 0;
    if (!zor_ep_dbg_arm_m3_rd(DSCSR, &dscsr)) return FALSE;
    c.dcb_dscsr = dscsr;
    c.is_secure_mode = (dscsr >> 16) & 1;
    zor_ep_dbg_arm_m3_say(
        m3_out::logged, false, "%s",
        c.is_secure_mode ? "This Core is in Secure state, " : "This Core is in NON-Secure state, ");
    zor_ep_dbg_arm_m3_say(m3_out::logged, true, "%s",
                          (dscsr >> 17) & 1 ? "concurrent write to CDS would be ignored!"
                                            : "concurrent write to CDS would NOT be ignore!");
    if (!(c.dcb_dhcsr & S_SDE)) {
        c.arm_secure_access = 0;
        if (c.is_secure_mode) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                  "This Core cannot be triggered in Secure Mode!");
            zor_ep_dbg_arm_m3_say(
                m3_out::plain, true,
                "Please check SPNIDEN(Secure Privileg Non-Invasive Debug ENable)!");
        }
    } else if (dscsr & 1) {
        c.arm_secure_access = (dscsr >> 1) & 1;
        if (!(dscsr & 2))
            zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                  "Debugger Selection bank register is not supported yet!");
    } else {
        c.arm_secure_access = 1;
    }
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "Now Access by ");
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s",
                          c.arm_secure_access ? "Secure Request!" : "Non-Secure Request!");
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_info_sau(void)
{
    zor_ep_conf& c = cur();
    if (!c.is_armv8_arch || !c.arm_secure_access) return TRUE;
    if (!zor_ep_dbg_arm_m3_rd(SAU_CTRL, &c.sau_ctrl)) return FALSE;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "SAU information:");
    if (!(c.sau_ctrl & 1)) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s",
                              c.sau_ctrl & 2
                                  ? "\tSAU ATTR: Memory is marked as Non-secure!"
                                  : "\tSAU ATTR: Memory is marked as Secure and is not Non-secure "
                                    "callable!");
        return TRUE;
    }
    BOOL ok = zor_ep_dbg_arm_m3_rd(SAU_TYPE, &c.sau_type);
    ok &= zor_ep_dbg_arm_m3_rd(SAU_RNR, &c.sau_rnr);
    for (unsigned int r = 0; r < (c.sau_type & 0xFF) && r < 16; ++r) {
        (void)zor_ep_dbg_arm_m3_wr(SAU_RNR, r);
        ok &= zor_ep_dbg_arm_m3_rd(SAU_RBAR, &c.sau_rbar[r]);
        ok &= zor_ep_dbg_arm_m3_rd(SAU_RLAR, &c.sau_rlar[r]);
        const unsigned int base = c.sau_rbar[r], rlar = c.sau_rlar[r], limit = rlar | 0x1F;
        if (!(rlar & 1)) continue;
        if ((rlar & ~0x1Fu) < base)
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "\tSAU Region %u setting Error: RBAR(0x%08x) < RLAR(0x%08x)!\n",
                                  r, base, limit);
        else if (!(rlar & 2))
            zor_ep_dbg_arm_m3_say(
                m3_out::plain, false,
                "\tSAU Region %u: 0x%08x ~ 0x%08x is Marked as Non_Secure Range!\n", r, base,
                limit);
        else
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "\tSAU Region %u: 0x%08x ~ 0x%08x is Marked as Secure Range, "
                                  "Non-secure callable!\n",
                                  r, base, limit);
    }
    (void)zor_ep_dbg_arm_m3_wr(SAU_RNR, c.sau_rnr);
    return ok;
}

BOOL zor_ep_dbg_arm_m3_info_mpu_miar_attribute(unsigned char attr_index)
{
    if (attr_index > 7) return TRUE;
    const unsigned int a = cur().mpu_attrbute[attr_index];
    const unsigned int hi = a >> 4, lo = a & 0xF;
    if (hi == 0) {
        static const char* const DEV[] = {"Device-nGnRnE", "Device-nGnRE", "Device-nGRE",
                                          "Device-GRE"};
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "Device Memory, ");
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", DEV[(a >> 2) & 3]);
        return TRUE;
    }
    const char* outer = hi <= 3    ? "Normal memory, Outer Write-Through transient, "
                        : hi == 4  ? "Normal memory, Outer Non-cacheable, "
                        : hi <= 7  ? "Normal memory, Outer Write-Back Transient, "
                        : hi <= 11 ? "Normal memory, Outer Write-Through Non-transient, "
                                   : "Normal memory, Outer Write-Back Non-transient, ";
    const char* inner = lo == 0    ? "UNPREDICTABLE"
                        : lo <= 3  ? "Normal memory, Inner Write-Through Transient"
                        : lo == 4  ? "Normal memory, Inner Non-cacheable"
                        : lo <= 7  ? "Normal memory, Inner Write-Back Transient"
                        : lo <= 11 ? "Normal memory, Inner Write-Through Non-transient"
                                   : "Normal memory, Inner Write-Back Non-transient";
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s", outer);
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", inner);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_info_mpu(void)
{
    zor_ep_conf& c = cur();
    if (!c.is_armv8_arch || !c.arm_secure_access) return TRUE;
    if (!zor_ep_dbg_arm_m3_rd(MPU_CTRL, &c.mpu_ctrl)) return FALSE;
    if (!(c.mpu_ctrl & 1)) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "The MPU is disabled!");
        return TRUE;
    }
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "The MPU is Enabled!");
    unsigned int mair[2] = {};
    (void)zor_ep_dbg_arm_m3_rd(MPU_TYPE, &c.mpu_type);
    (void)zor_ep_dbg_arm_m3_rd(MPU_RNR, &c.mpu_rnr);
    (void)zor_ep_dbg_arm_m3_rd(MAIR0, &mair[0]);
    (void)zor_ep_dbg_arm_m3_rd(MAIR1, &mair[1]);
    for (int i = 0; i < 8; ++i)
        c.mpu_attrbute[i] = static_cast<unsigned char>(mair[i / 4] >> (8 * (i % 4)));
    bool any = false;
    static const char* const SH[] = {"Non-shareable, ", "Reserved, ", "Outer Shareable, ",
                                     "Inner Shareable, "};
    static const char* const AP[] = {
        "Read/write by privileged code only, ", "Read/write by any privilege level, ",
        "Read-only by privileged code only, ", "Read-only by any privilege level, "};
    for (unsigned int r = 0; r < ((c.mpu_type >> 8) & 0xFF) && r < 16; ++r) {
        (void)zor_ep_dbg_arm_m3_wr(MPU_RNR, r);
        (void)zor_ep_dbg_arm_m3_rd(MPU_RBAR, &c.mpu_rbar[r]);
        (void)zor_ep_dbg_arm_m3_rd(MPU_RLAR, &c.mpu_rlar[r]);
        const unsigned int rbar = c.mpu_rbar[r], rlar = c.mpu_rlar[r];
        const unsigned int base = rbar & ~0x1Fu, limit = rlar | 0x1F;
        if (!(rlar & 1)) continue;
        any = true;
        if ((rlar & ~0x1Fu) > base) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "\tMPU Region %u: 0x%08x ~ 0x%08x is marked as privileged access "
                                  "permitted only, ",
                                  r, base, limit);
            zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s", SH[(rbar >> 3) & 3]);
            zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s", AP[(rbar >> 1) & 3]);
            zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s",
                                  rbar & 1 ? "Execution not permitted, "
                                           : "Execution only permitted if read permitted, ");
            (void)zor_ep_dbg_arm_m3_info_mpu_miar_attribute(
                static_cast<unsigned char>((rlar >> 1) & 0xF));
        } else {
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "\tMPU Region %u setting Error: RBAR(0x%08x) < RLAR(0x%08x)!\n",
                                  r, base, limit);
        }
    }
    (void)zor_ep_dbg_arm_m3_wr(MPU_RNR, c.mpu_rnr);
    if (!any && (c.mpu_ctrl & 6) == 6)
        zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                              "\tMPU ATTR: Only privileged code can execute from the system "
                              "address map!");
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_info_idau(void)
{
    zor_ep_conf& c = cur();
    if (!c.is_armv8_arch || !c.is_secure_mode) return TRUE;
    const unsigned int base = c.idau_base_address;
    if (!zor_ep_dbg_arm_m3_rd(base + IDAU_CTRL_OFF, &c.idau_ctrl) ||
        !zor_ep_dbg_arm_m3_rd(base + IDAU_LOCK_OFF, &c.idau_lock))
        return FALSE;
    if (c.idau_lock != 0)
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "This Core's IDAU has been LOCKED!");
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "IDAU information:");
    BOOL ok = TRUE;
    for (unsigned int e = 0; e < 8; ++e) {
        ok &= zor_ep_dbg_arm_m3_rd(base + IDAU_BAR0_OFF + 8 * e, &c.idau_bar[e]);
        ok &= zor_ep_dbg_arm_m3_rd(base + IDAU_LAR0_OFF + 8 * e, &c.idau_lar[e]);
        if (c.idau_lar[e] > c.idau_bar[e])
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  (c.idau_ctrl >> e) & 1
                                      ? "\tIDAU Entry %u:0x%08x ~ 0x%08x is Non-Secure range!\n"
                                      : "\tIDAU Entry %u:0x%08x ~ 0x%08x is Secure range!\n",
                                  e, c.idau_bar[e], c.idau_lar[e]);
    }
    return ok;
}

BOOL zor_ep_dbg_arm_m3_scan(int tap)
{
    zor_ep_conf& c = cur();
    const int kept = c.tap_num;
    c.tap_num = tap;
    (void)zor_ep_probe_tap_para_init();
    unsigned int v = 0, v1 = 0;
    (void)zor_ep_probe_arm_dap_get_reg(14, &v, &v1);
    (void)zor_ep_probe_arm_dp_init();
    unsigned int cpuid = 0;
    (void)zor_ep_dbg_arm_m3_rd(CPUID, &cpuid);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tcore CPUID  0x%08x;\n", cpuid);
    c.tap_num = kept;
    (void)zor_ep_probe_tap_para_init();
    return TRUE;
}
