// Cache-maintenance lists (see the header).
#include "zor_ep_probe_arm_cache.h"

#include <algorithm>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

constexpr unsigned int kCp15Isb = 0xEE070F95, kT32Barrier = 0xF3BF8F40, kA64Isb = 0xD5033FDF;
constexpr const char* kEngineErr =
    "SPP command error: zor_ep_dbg_arm_ap_dcache_wbinv_all_jtag : 12680!";
// One run's instruction words: the host buffer and the list area both hold them with the
// command and end words.
constexpr size_t kRunWords =
    std::min<size_t>(ZOR_EP_ARM_CACHE_LIST_WORDS, ZOR_EP_ARM_LIST_MAX_WORDS) - 2;

// V into R<rd>/X<rd> in the core's form.
void build_value(zor_ep_arm_exec_list& l, unsigned long long v, unsigned int rd, bool wide)
{
    const unsigned int lo = (unsigned int)v & 0xFFFF, hi = (unsigned int)(v >> 16) & 0xFFFF;
    switch (zor_ep_arm_ar_iset()) {
        case zor_ep_arm_iset::v7:
            l.raw(0xE3000000u | (lo >> 12) << 16 | rd << 12 | (lo & 0xFFF));
            l.raw(0xE3400000u | (hi >> 12) << 16 | rd << 12 | (hi & 0xFFF));
            break;
        case zor_ep_arm_iset::v8_a32: {
            auto t32 = [rd](unsigned int base, unsigned int imm) {
                return base | (imm >> 12) << 16 | ((imm >> 11) & 1) << 26 | ((imm >> 8) & 7) << 12 |
                       rd << 8 | (imm & 0xFF);
            };
            l.a32(t32(0xF2400000u, lo));
            l.a32(t32(0xF2C00000u, hi));
            break;
        }
        case zor_ep_arm_iset::a64:
            l.raw(0xD2800000u | lo << 5 | rd);
            l.raw(0xF2A00000u | hi << 5 | rd);
            if (wide) {
                l.raw(0xF2C00000u | ((unsigned int)(v >> 32) & 0xFFFF) << 5 | rd);
                l.raw(0xF2E00000u | ((unsigned int)(v >> 48) & 0xFFFF) << 5 | rd);
            }
            break;
    }
}

void barrier(zor_ep_arm_exec_list& l)
{
    switch (zor_ep_arm_ar_iset()) {
        case zor_ep_arm_iset::v7:
            l.raw(kCp15Isb);
            break;
        case zor_ep_arm_iset::v8_a32:
            l.a32(kT32Barrier);
            break;
        case zor_ep_arm_iset::a64:
            l.raw(kA64Isb);
            break;
    }
}

unsigned int pick(unsigned int opnum, unsigned int a32_inv, unsigned int a32_clean,
                  unsigned int a32_both, unsigned int a64_inv, unsigned int a64_clean,
                  unsigned int a64_both)
{
    const bool a64 = zor_ep_arm_ar_aarch64();
    if (opnum == 0) return a64 ? a64_inv : a32_inv;
    if (opnum == 1) return a64 ? a64_clean : a32_clean;
    return a64 ? a64_both : a32_both;
}

// Runs one maintenance list (request 1, 60000 polls). 0 after an engine error (the engine as
// it stands) or, with report, a time-out.
BOOL run(const zor_ep_arm_exec_list& l, bool report, const char* tmo, const char* tmo_log)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    const std::vector<unsigned int> words = l.list();
    if (!zor_ep_arm_run::fits(words.size())) return 0;
    if (!zor_ep_arm_run::put(ZOR_EP_ARM_LIST_AREA, words.data(), (unsigned int)words.size()))
        return 0;
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, 1, c.arm_ap_dbgbase);
    zor_ep_arm_batch::add(q, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st =
        zor_ep_arm_run::start(&none, q, ZOR_EP_ARM_LIST_LONG_POLLS, false, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_glb_puts(kEngineErr);
        return 0;
    }
    if (report) zor_ep_arm_run::sticky(st, "04");
    zor_ep_arm_run::clear_engine();
    if (!report) {
        unsigned char s = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
        while ((s & ZOR_EP_SCAN_DONE) && polls < ZOR_EP_ARM_LIST_LONG_POLLS) {
            ++polls;
            s = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
        }
        return 1;
    }
    if (polls >= ZOR_EP_ARM_LIST_LONG_POLLS) {
        zor_ep_probe_msg2(tmo, tmo_log);
        return 0;
    }
    return 1;
}

// A64 MRS/MSR of one system register through rw_cp_reg.
BOOL sysreg(unsigned int op1, unsigned int crn, unsigned int crm, unsigned int op2, unsigned int* v)
{
    return zor_ep_probe_arm_ap_mem_rw_cp_reg(1, op1, 0, crn, crm, op2, 0, v);
}

// The gate of both data-cache operations: 1 when the maintenance goes on; *done the result to
// return otherwise.
bool gate(BOOL* done)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    *done = 1;
    unsigned int v[2] = {0, 0};
    BOOL ok;
    const unsigned int el = c.armv8_el_value;
    if (zor_ep_arm_ar_aarch64()) {
        if (el == 0) {
            zor_ep_glb_printf("Cannot get MMU information in EL%d!\n", el);
            return false;
        }
        if (el == 2 || el == 3) {
            unsigned int h[2] = {0, 0};
            if (sysreg(4, 1, 1, 0, h)) {
                c.arm_dbg_reg_hcr = h[0];
                c.arm_dbg_reg_hcr2 = h[1];
            }
            ok = sysreg(el == 2 ? 4 : 6, 1, 0, 0, v);
        } else {
            ok = sysreg(0, 1, 0, 0, v);
        }
    } else if (c.is_armv8_arch && el == 0) {
        return false;
    } else {
        ok = zor_ep_probe_arm_ap_mem_exec_mrc(0xEE110F10, v);
    }
    if (ok) {
        c.arm_mmu_dcache_en = (v[0] >> 2) & 1;
        c.arm_mmu_icache_en = (v[0] >> 12) & 1;
        c.arm_mmu_enabled = v[0] & 1;
    }
    if (!c.arm_mmu_dcache_en || !c.arm_dcache_op_en) return false;
    zor_ep_glb_puts("Do D-Cache operation!");
    return true;
}

unsigned int top_level(void)
{
    return std::min<unsigned int>(cur().arm_cache_level, 6);
}

bool has_dcache(unsigned int level)
{
    const unsigned char t = cur().arm_cache_type[level];
    return t != 0 && t != 1;
}

// The set/way maintenance of one level, in as many runs as its lines need.
BOOL set_way_level(unsigned int opnum, unsigned int level)
{
    zor_ep_conf& c = cur();
    const unsigned int part = c.cpu_type;
    if ((part == 0xC0D || part == 0xC0E || part == 0xC0F) && opnum == 2) {
        zor_ep_arm_exec_list l;
        l.a32(0xE3000000u | (level << 1));  // MOVW r0, #(level << 1)
        l.a32(0xE3400000u);                 // MOVT r0, #0
        l.a32(0xEE2F0F1E);                  // MCR p15, 1, r0, c15, c14, 0
        return run(l, true, "D-Cache operation time out !",
                   "D-Cache Write back & invalidate time out !!");
    }
    const unsigned int op =
        pick(opnum, 0xEE070F56, 0xEE070F5A, 0xEE070F5E, 0xD5087640, 0xD5087A40, 0xD5087E40);
    const unsigned int ways = std::max(1u, c.arm_dcache_ways[level]);
    const unsigned int sets = std::max(1u, c.arm_dcache_sets[level]);
    const unsigned int line_bytes = std::max(4u, c.arm_dcache_linelen[level] * 4);
    zor_ep_arm_exec_list l;
    for (unsigned int way = 0; way < ways; ++way) {
        for (unsigned int set = 0; set < sets; ++set) {
            if (l.count() + 3 > kRunWords) {
                if (!run(l, true, "D-Cache operation time out !",
                         "D-Cache Write back & invalidate time out !!"))
                    return 0;
                l = zor_ep_arm_exec_list();
            }
            build_value(l, zor_ep_arm_set_way(way, set, level, ways, line_bytes), 0, false);
            l.add(op);
        }
    }
    return run(l, true, "D-Cache operation time out !",
               "D-Cache Write back & invalidate time out !!");
}

}  // namespace

unsigned int zor_ep_arm_set_way(unsigned int way, unsigned int set, unsigned int level,
                                unsigned int ways, unsigned int line_bytes)
{
    unsigned int a = 0;
    while ((1u << a) < ways && a < 31) ++a;  // ceil(log2 ways)
    unsigned int b = 0;
    while ((1u << (b + 1)) <= line_bytes && b < 31) ++b;  // log2 line bytes
    const unsigned int way_bits = a == 0 ? 0u : way << (32 - a);
    return way_bits | set << b | level << 1;
}

BOOL zor_ep_dbg_arm_ap_dcache_op_all_jtag(unsigned int opnum, unsigned int cache_level)
{
    BOOL done = 1;
    if (!gate(&done)) return done;
    zor_ep_arm_run::dirty(0, 5);
    zor_ep_conf& c = cur();
    if (c.arm_dcache_op_over == 1) return 1;
    c.arm_dcache_op_over = 0;
    if (cache_level <= 6) {
        if (!has_dcache(cache_level)) {
            zor_ep_glb_printf("No D-cache at level-%d!\n", cache_level);
            return 1;
        }
        return set_way_level(opnum, cache_level);
    }
    for (unsigned int level = 0; level <= top_level(); ++level) {
        if (!has_dcache(level)) continue;
        if (!set_way_level(opnum, level)) return 0;
    }
    return 1;
}

BOOL zor_ep_dbg_arm_ap_dcache_op_range_jtag(unsigned int opnum, unsigned int addr,
                                            unsigned int length, unsigned int addr_hi)
{
    BOOL done = 1;
    if (!gate(&done)) return done;
    zor_ep_glb_puts("Dcache operation!");
    zor_ep_arm_run::dirty(0, 5);
    zor_ep_conf& c = cur();
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    const bool a64 = is == zor_ep_arm_iset::a64;
    const unsigned int op =
        pick(opnum, 0xEE070F36, 0xEE070F3A, 0xEE070F3E, 0xD5087620, 0xD50B7A20, 0xD50B7E20);
    const unsigned long long start = a64 ? (unsigned long long)addr_hi << 32 | addr : addr;
    for (unsigned int level = 0; level <= top_level(); ++level) {
        if (!has_dcache(level)) continue;
        const unsigned long long line = std::max(4u, 4 * c.arm_dcache_linelen[level]);
        const unsigned long long size = line * c.arm_dcache_ways[level] * c.arm_dcache_sets[level];
        if (size <= length) {
            if (c.arm_dcache_op_over == 1) return 1;
            c.arm_dcache_op_over = 0;
            (void)zor_ep_dbg_arm_ap_dcache_op_all_jtag(opnum, level);
            continue;
        }
        auto open = [&](zor_ep_arm_exec_list& l) {
            l.add(a64 ? 0xD53A0004 : 0xEE504F10);  // CSSELR into R4/X4
            build_value(l, level << 1, 0, false);
            l.add(a64 ? 0xD51A0000 : 0xEE400F10);  // CSSELR <- R0/X0
            barrier(l);
        };
        auto close = [&](zor_ep_arm_exec_list& l) {
            l.add(a64 ? 0xD51A0004 : 0xEE404F10);  // CSSELR <- R4/X4
            barrier(l);
        };
        const unsigned int per_line = a64 ? 6 : 3;
        zor_ep_arm_exec_list l;
        open(l);
        unsigned long long a = start & ~(line - 1);
        if (!a64) a &= 0xFFFFFFFFull;
        for (;;) {
            if (l.count() + per_line + 4 > kRunWords) {
                close(l);
                if (!run(l, false, nullptr, nullptr)) return 0;
                l = zor_ep_arm_exec_list();
                open(l);
            }
            build_value(l, a, 0, a64);
            l.add(op);
            if (a64) l.raw(kA64Isb);
            const unsigned long long covered = a + line - start;
            if (is == zor_ep_arm_iset::v7 ? covered >= length : covered > length) break;
            a += line;
        }
        close(l);
        if (!run(l, false, nullptr, nullptr)) return 0;
    }
    c.arm_dcache_op_over = 0;
    return 1;
}

BOOL zor_ep_dbg_arm_ap_icache_inv_all_jtag(void)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    if (!c.arm_mmu_icache_en) return 1;
    zor_ep_arm_run::dirty(0, 5);
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    const unsigned int el = c.armv8_el_value;
    if (c.is_armv8_arch) {
        bool may;
        if (c.arm_dbg_reg_dscr & (1u << 18))
            may = (c.arm_dbg_reg_hcr & (1u << 27)) ? (el == 2 || el == 3) : (el >= 1 && el <= 3);
        else
            may = is == zor_ep_arm_iset::a64 ? (el == 1 || el == 3) : el == 3;
        if (!may) return 1;
    }
    const bool a64 = is == zor_ep_arm_iset::a64;
    unsigned int saved[2] = {0, 0};
    if (a64)
        (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 2, 0, 0, 0, 0, 0, saved);
    else
        (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 2, 0, 0, 0, 0, 0, saved);
    auto restore = [&]() {
        if (a64)
            (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 2, 0, 0, 0, 0, 1, saved);
        else
            (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 2, 0, 0, 0, 0, 1, saved);
    };
    zor_ep_arm_exec_list l;
    for (unsigned int level = 0; level <= top_level(); ++level) {
        const unsigned char t = c.arm_cache_type[level];
        if (t != 1 && t != 3) continue;
        build_value(l, level << 1, 0, false);
        l.add(a64 ? 0xD51A0000 : 0xEE400F10);
        switch (is) {
            case zor_ep_arm_iset::a64:
                l.raw(kA64Isb);
                l.raw(0xD508711F);  // IC IALLUIS
                break;
            case zor_ep_arm_iset::v8_a32:
                l.a32(kT32Barrier);
                l.a32(0xEE070F15);  // ICIALLU
                break;
            case zor_ep_arm_iset::v7:
                l.raw(kCp15Isb);
                l.raw(0xEE070F15);  // ICIALLU
                l.raw(0xEE070F11);  // ICIALLUIS
                break;
        }
    }
    c.arm_dp_apsel = c.arm_ap_cur_num;
    const std::vector<unsigned int> words = l.list();
    if (!zor_ep_arm_run::fits(words.size()) ||
        !zor_ep_arm_run::put(ZOR_EP_ARM_LIST_AREA, words.data(), (unsigned int)words.size())) {
        restore();
        return 0;
    }
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, 1, c.arm_ap_dbgbase);
    zor_ep_arm_batch::add(q, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st =
        zor_ep_arm_run::start(&none, q, ZOR_EP_ARM_LIST_LONG_POLLS, false, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_glb_puts(kEngineErr);
        // The list may have stopped after a CSSELR write: put the saved selection back.
        zor_ep_arm_run::clear_engine();
        restore();
        return 0;
    }
    zor_ep_arm_run::sticky(st, "04");
    zor_ep_arm_run::clear_engine();
    restore();
    if (polls >= ZOR_EP_ARM_LIST_LONG_POLLS) {
        zor_ep_glb_puts("I-Cache Invalidate time out !");
        return 0;
    }
    return 1;
}
