// A/R-profile cache maintenance: whole data-cache operations and the clean of a written range
// by the core's part number (the set/way and address walks run as probe lists), the whole
// instruction-cache invalidate, and the ARMv7 operations that run single CP15 instructions
// through R0.
#include <algorithm>
#include <iterator>

#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_core.h"

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

constexpr unsigned int BPIALL = 0xEE070FD5, ICIALLU = 0xEE070F15, DCCIMVAC = 0xEE070F3E,
                       DCCISW = 0xEE070F5E, DSB = 0xEE070F9A, DMB = 0xEE070FBA, ISB = 0xEE070F95;

bool whole_for_range(unsigned int part)
{
    return part == 0xC0D || part == 0xC0E || part == 0xC0F;
}

BOOL ccsidr(unsigned int* v)
{
    return zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 1, 0, 0, 0, 0, 0, v);
}

BOOL sctlr_flags(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0;
    const BOOL r = zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 0, 0, 0, &v);
    if (r) {
        c.arm_mmu_enabled = v & 1;
        c.arm_mmu_dcache_en = (v >> 2) & 1;
        c.arm_mmu_icache_en = (v >> 12) & 1;
    }
    return r;
}

BOOL exec(unsigned int w)
{
    return zor_ep_dbg_arm_a9_exec_code(w);
}

BOOL predictors(void)
{
    BOOL r = exec(BPIALL);
    if (cur().arm_mmu_icache_en) r = exec(ICIALLU) && r;
    return r;
}

BOOL three_barriers(void)
{
    const BOOL a = exec(DSB), b = exec(DMB), d = exec(ISB);
    return a && b && d;
}

BOOL r0_read(unsigned int* v)
{
    reg r{};
    const BOOL ok = zor_ep_dbg_arm_a9_read_reg(&r, 0);
    *v = static_cast<unsigned int>(r.value);
    return ok;
}

BOOL r0_write(unsigned int v)
{
    reg r{};
    r.value = v;
    return zor_ep_dbg_arm_a9_write_reg(&r, 0);
}

}  // namespace

bool zor_ep_dbg_arm_a9_is_cached(unsigned int cpu_type)
{
    static const unsigned int CACHED[] = {0xC07, 0xC08, 0xC09, 0xC0D, 0xC0E, 0xC0F, 0xC14,
                                          0xC15, 0xC17, 0xC18, 0xD03, 0xD05, 0xD07, 0xD08};
    return std::find(std::begin(CACHED), std::end(CACHED), cpu_type) != std::end(CACHED);
}

BOOL zor_ep_dbg_arm_a9_dcache_wbinv_all(void)
{
    if (!zor_ep_dbg_arm_a9_is_cached(cur().cpu_type)) return TRUE;
    return zor_ep_dbg_arm_ap_dcache_op_all(2, 15);
}

BOOL zor_ep_dbg_arm_a9_dcache_wb_all(void)
{
    if (!zor_ep_dbg_arm_a9_is_cached(cur().cpu_type)) return TRUE;
    return zor_ep_dbg_arm_ap_dcache_op_all(1, 15);
}

BOOL zor_ep_dbg_arm_a9_dcache_inv_all(void)
{
    if (!zor_ep_dbg_arm_a9_is_cached(cur().cpu_type)) return TRUE;
    return zor_ep_dbg_arm_ap_dcache_op_all(0, 15);
}

BOOL zor_ep_dbg_arm_a9_dcache_wbinv_range(unsigned int address, unsigned int length,
                                          unsigned int address_hi)
{
    const unsigned int part = cur().cpu_type;
    if (whole_for_range(part)) {
        (void)zor_ep_dbg_arm_ap_dcache_op_all(2, 15);
        return TRUE;
    }
    if (!zor_ep_dbg_arm_a9_is_cached(part)) return TRUE;
    return zor_ep_dbg_arm_ap_dcache_op_range(2, address, length, address_hi);
}

BOOL zor_ep_dbg_arm_a9_icache_inv_all(void)
{
    if (!cur().arm_mmu_icache_en) return TRUE;
    return zor_ep_dbg_arm_ap_icache_inv_all();
}

BOOL zor_ep_dbg_arm_a9_Ich_inv_Dch_range_cln_inv(unsigned int start, unsigned int end)
{
    BOOL ok = TRUE;
    unsigned int id = 0;
    ok = ccsidr(&id) && ok;
    const unsigned int line = 1u << ((id & 7u) + 4);
    unsigned int a = start & ~(line - 1);
    ok = sctlr_flags() && ok;
    ok = predictors() && ok;
    if (cur().arm_mmu_dcache_en) {
        unsigned int saved = 0;
        ok = r0_read(&saved) && ok;
        for (; a < end; a += line) {
            ok = r0_write(a) && ok;
            ok = exec(DCCIMVAC) && ok;
            if (a + line < a) break;
        }
        ok = r0_write(saved) && ok;
    }
    return three_barriers() && ok;
}

BOOL zor_ep_dbg_arm_a9_dccimva(unsigned int address)
{
    BOOL ok = TRUE;
    unsigned int id = 0;
    ok = ccsidr(&id) && ok;
    const unsigned int line = 1u << ((id & 7u) + 4);
    unsigned int saved = 0;
    ok = r0_read(&saved) && ok;
    ok = r0_write(address & ~(line - 1)) && ok;
    ok = exec(DCCIMVAC) && ok;
    return r0_write(saved) && ok;
}

BOOL zor_ep_dbg_arm_a9_Ich_inv_Dch_cln_inv(unsigned int address)
{
    BOOL ok = sctlr_flags();
    ok = predictors() && ok;
    if (cur().arm_mmu_dcache_en) ok = zor_ep_dbg_arm_a9_dccimva(address) && ok;
    return three_barriers() && ok;
}

BOOL zor_ep_dbg_arm_a9_dccisw(void)
{
    BOOL ok = TRUE;
    unsigned int id = 0;
    ok = ccsidr(&id) && ok;
    const unsigned int ways = ((id >> 3) & 0x3FF) + 1, sets = ((id >> 13) & 0x7FFF) + 1;
    const unsigned int l = (id & 7u) + 4;
    // The way field takes ceil(log2(ways)) bits at the top of the word.
    unsigned int bits = 0;
    while ((1u << bits) < ways) ++bits;
    unsigned int saved = 0;
    ok = r0_read(&saved) && ok;
    for (unsigned int w = 0; w < ways; ++w)
        for (unsigned int s = 0; s < sets; ++s) {
            const unsigned int word = (bits ? w << (32 - bits) : 0u) | (s << l);
            ok = r0_write(word) && ok;
            ok = exec(DCCISW) && ok;
        }
    return r0_write(saved) && ok;
}

BOOL zor_ep_dbg_arm_a9_Ich_inv_all_Dch_cln_inv(void)
{
    BOOL ok = sctlr_flags();
    ok = predictors() && ok;
    if (cur().arm_mmu_dcache_en) ok = zor_ep_dbg_arm_a9_dccisw() && ok;
    return three_barriers() && ok;
}
