// M-profile cache maintenance through the System Control Space: whole data cache by set/way
// over the CLIDR levels, whole instruction cache and branch predictor, the clean and invalidate
// of an address range after AHB writes on ARMv8-M, and single-address and single-line
// operations. Every maintenance write is read back.
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"

using namespace m3_scs;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

bool holds_dcache(unsigned int level)  // 1-7
{
    const unsigned char t = cur().arm_cache_type[level - 1];
    return t == 2 || t == 3 || t == 4;
}

bool holds_icache(unsigned int level)
{
    const unsigned char t = cur().arm_cache_type[level - 1];
    return t == 1 || t == 3;
}

// A maintenance write and its read-back.
BOOL maint(unsigned int reg, unsigned int value)
{
    const BOOL r = zor_ep_dbg_arm_m3_wr(reg, value);
    unsigned int back[4] = {};
    (void)zor_ep_dbg_arm_m3_ap_mem_read_memory(reg, 4, 1, back);
    return r;
}

// CCR into the slot's flags; false (with the message) when it cannot be read.
bool common_start(unsigned int* ccr, bool bp_flag = false)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_arm_m3_rd(CCR, ccr)) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Read SCS CCR Register failed!");
        return false;
    }
    c.arm_mmu_icache_en = (*ccr >> 17) & 1;
    c.arm_mmu_dcache_en = (*ccr >> 16) & 1;
    if (bp_flag) c.arm_mmu_bp_en = (*ccr >> 18) & 1;
    return true;
}

// Selects level `level` (1-7) of the data (or instruction) cache and stores its geometry;
// the CCSIDR read's result.
BOOL select_level(unsigned int level, bool icache, unsigned int* line_size)
{
    zor_ep_conf& c = cur();
    unsigned int v = ((level - 1) << 1) | (icache ? 1u : 0u);
    (void)zor_ep_dbg_arm_m3_wr(CSSELR, v);
    (void)zor_ep_dbg_arm_m3_rd(CSSELR, &v);
    unsigned int ccsidr = 0;
    const BOOL r = zor_ep_dbg_arm_m3_rd(CCSIDR, &ccsidr);
    if (!r) return r;
    const unsigned int i = level - 1;
    (icache ? c.arm_icache_sets : c.arm_dcache_sets)[i] = ((ccsidr & 0x0FFFE000u) >> 13) + 1;
    (icache ? c.arm_icache_ways : c.arm_dcache_ways)[i] = ((ccsidr & 0x1FF8u) >> 3) + 1;
    (icache ? c.arm_icache_linelen : c.arm_dcache_linelen)[i] = 1u << ((ccsidr & 7u) + 2);
    *line_size = ccsidr & 7u;
    return r;
}

void restore_csselr(unsigned int saved)
{
    unsigned int v = saved;
    (void)zor_ep_dbg_arm_m3_wr(CSSELR, v);
    (void)zor_ep_dbg_arm_m3_rd(CSSELR, &v);
}

unsigned int op_register(unsigned int op)
{
    return op == 0 ? DCISW : op == 1 ? DCCSW : op == 2 ? DCCISW : 0;
}

// One address operation over every data-cache level (or instruction-cache level).
BOOL by_address(unsigned int reg, unsigned int address, bool icache)
{
    zor_ep_conf& c = cur();
    unsigned int ccr = 0, saved = 0;
    if (!common_start(&ccr)) return FALSE;
    if (icache ? !c.arm_mmu_icache_en : !c.arm_mmu_dcache_en) {
        if (icache) zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Icache is not enable!");
        return TRUE;
    }
    if (!zor_ep_dbg_arm_m3_rd(CSSELR, &saved)) return FALSE;
    BOOL last = TRUE;
    for (unsigned int l = 1; l <= 7; ++l) {
        if (icache ? !holds_icache(l) : !holds_dcache(l)) continue;
        unsigned int ls = 0;
        if (!select_level(l, icache, &ls)) return FALSE;
        const unsigned int line = (icache ? c.arm_icache_linelen : c.arm_dcache_linelen)[l - 1];
        last = maint(reg, address & ~(line - 1));
    }
    restore_csselr(saved);
    return last;
}

BOOL one_line(unsigned int reg, unsigned int set, unsigned int way, unsigned int level)
{
    zor_ep_conf& c = cur();
    unsigned int ccr = 0, saved = 0;
    if (!common_start(&ccr)) return FALSE;
    if (!c.arm_mmu_dcache_en) return TRUE;
    if (!zor_ep_dbg_arm_m3_rd(CSSELR, &saved)) return FALSE;
    unsigned int ls = 0;
    if (level == 15) {
        for (unsigned int l = 1; l <= 7; ++l) {
            if (!holds_dcache(l)) continue;
            if (!select_level(l, false, &ls)) return FALSE;
            zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                                  "Cache NUMSET: 0x%x, WAYS:0x%x, Level:0/1!\nPlease check your "
                                  "parameter!\n",
                                  c.arm_dcache_sets[l - 1], c.arm_dcache_ways[l - 1]);
            return FALSE;
        }
        restore_csselr(saved);
        return TRUE;
    }
    if (level < 1 || level > 7 || !holds_dcache(level)) return TRUE;
    if (!select_level(level, false, &ls)) return FALSE;
    const unsigned int sets = c.arm_dcache_sets[level - 1], ways = c.arm_dcache_ways[level - 1];
    if (set >= sets || way >= ways) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "Cache NUMSET: 0x%x, WAYS:0x%x, Level:x!\nPlease check your "
                              "parameter!\n",
                              sets, ways);
        return TRUE;
    }
    const BOOL r = maint(reg, zor_ep_dbg_arm_m3_set_way_word(level, set, way, ls, ways));
    restore_csselr(saved);
    return r;
}

}  // namespace

unsigned int zor_ep_dbg_arm_m3_set_way_word(unsigned int level, unsigned int set, unsigned int way,
                                            unsigned int line_size, unsigned int ways)
{
    unsigned int a = 0;
    while ((1u << a) < ways) ++a;
    const unsigned int b = line_size + 4;
    const unsigned int w = a == 0 ? 0 : way << (32 - a);
    return w | (set << b) | ((level - 1) << 1);
}

BOOL zor_ep_dbg_arm_m3_dcache_operation_all(unsigned int op, unsigned int level)
{
    zor_ep_conf& c = cur();
    unsigned int ccr = 0, saved = 0;
    if (!common_start(&ccr)) return FALSE;
    if (!c.arm_mmu_dcache_en) return TRUE;
    if (!zor_ep_dbg_arm_m3_rd(CSSELR, &saved)) return FALSE;
    if (level != 15 && (level < 1 || level > 7 || !holds_dcache(level))) return TRUE;
    const unsigned int reg = op_register(op);
    BOOL last = TRUE;
    for (unsigned int l = 1; l <= 7; ++l) {
        if (level != 15 && l != level) continue;
        if (!holds_dcache(l)) continue;
        unsigned int ls = 0;
        const BOOL sel = select_level(l, false, &ls);
        if (!(sel && last)) return FALSE;
        const unsigned int sets = c.arm_dcache_sets[l - 1], ways = c.arm_dcache_ways[l - 1];
        for (unsigned int s = 0; s < sets; ++s)
            for (unsigned int w = 0; w < ways; ++w)
                if (reg != 0) last = maint(reg, zor_ep_dbg_arm_m3_set_way_word(l, s, w, ls, ways));
    }
    restore_csselr(saved);
    c.arm_dcache_op_over = 0;
    return last;
}

BOOL zor_ep_dbg_arm_m3_icache_invalidate_all(void)
{
    unsigned int ccr = 0;
    if (!common_start(&ccr)) return FALSE;
    if (!cur().arm_mmu_icache_en) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Icache is not enable!");
        return TRUE;
    }
    return maint(ICIALLU, 0);
}

BOOL zor_ep_dbg_arm_m3_bpi_all(void)
{
    unsigned int ccr = 0;
    if (!common_start(&ccr, true)) return FALSE;
    if (!cur().arm_mmu_bp_en) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Branch prediction is not enable!");
        return TRUE;
    }
    const BOOL r = maint(BPIALL, ccr);
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Invalidate Branch prediction!");
    return r;
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(unsigned int address, unsigned int length)
{
    zor_ep_conf& c = cur();
    unsigned int ccr = 0, saved = 0;
    if (!common_start(&ccr)) return FALSE;
    if (!c.arm_mmu_dcache_en) return TRUE;
    if (!zor_ep_dbg_arm_m3_rd(CSSELR, &saved)) return FALSE;
    BOOL last = TRUE;
    for (unsigned int l = 1; l <= 7; ++l) {
        if (!holds_dcache(l)) continue;
        unsigned int ls = 0;
        if (!select_level(l, false, &ls)) return FALSE;
        const unsigned int sets = c.arm_dcache_sets[l - 1], ways = c.arm_dcache_ways[l - 1];
        // Lines in bytes; a range larger than the whole level is cleaned by set/way instead.
        const unsigned int line = c.arm_dcache_linelen[l - 1] * 4;
        const unsigned long long size = static_cast<unsigned long long>(line) * sets * ways;
        if (length > size) {
            for (unsigned int s = 0; s < sets; ++s)
                for (unsigned int w = 0; w < ways; ++w)
                    last = maint(DCCISW, zor_ep_dbg_arm_m3_set_way_word(l, s, w, ls, ways));
            continue;
        }
        const unsigned long long end = static_cast<unsigned long long>(address) + length;
        for (unsigned long long a = address & ~(line - 1ull);
             a < end || a == (address & ~(line - 1ull)); a += line) {
            last = maint(DCCIMVAC, static_cast<unsigned int>(a));
            if (!last)
                zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Dcache cannot be clean & invalidate!");
        }
    }
    restore_csselr(saved);
    c.arm_dcache_op_over = 0;
    return last;
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac(unsigned int address)
{
    return by_address(DCCIMVAC, address, false);
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_mvac(unsigned int address)
{
    return by_address(DCCMVAC, address, false);
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_mvau(unsigned int address)
{
    return by_address(DCCMVAU, address, false);
}

BOOL zor_ep_dbg_arm_m3_dcache_invalidate_mva(unsigned int address)
{
    return by_address(DCIMVAC, address, false);
}

BOOL zor_ep_dbg_arm_m3_icache_invalidate_mva(unsigned int address)
{
    return by_address(ICIMVAU, address, true);
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_set_way(unsigned int set, unsigned int way,
                                                       unsigned int level)
{
    return one_line(DCCISW, set, way, level);
}

BOOL zor_ep_dbg_arm_m3_dcache_clean_set_way(unsigned int set, unsigned int way, unsigned int level)
{
    return one_line(DCCSW, set, way, level);
}

BOOL zor_ep_dbg_arm_m3_dcache_invalidate_set_way(unsigned int set, unsigned int way,
                                                 unsigned int level)
{
    return one_line(DCISW, set, way, level);
}
