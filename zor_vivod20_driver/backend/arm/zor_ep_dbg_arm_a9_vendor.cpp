// The A/R-profile member of the vendor "Q" family: the shared grammar with its own interrupt,
// NMI, soft-reset, cache and clock words; an unknown word gets the empty reply.
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_core.h"

namespace {

using text = zor_ep_vendor_text;

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

void ok(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
}

void e01(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
}

constexpr unsigned int kDscrIntDis = 1u << 11;
constexpr unsigned int kCpsrI = 1u << 7;
constexpr unsigned int kCpsrF = 1u << 6;

// ---- A/R profile ----

// The CPSR of a halted AArch32 core, for the words that change its I or F bit. A running core
// cannot be read, and AArch64 keeps the masks elsewhere: "E01" and false.
bool a9_cpsr(gdb_cmd* g, reg* r)
{
    if (cur().arm_dbg_state != TARGET_HALTED || zor_ep_dbg_arm_a9_state() == a9_state::a64) {
        e01(g);
        return false;
    }
    *r = reg{};
    (void)zor_ep_dbg_arm_a9_read_reg(r, ARMV7A_CPSR);
    return true;
}

// Writes the CPSR back with `bit` set or cleared; the mode field stays as it is.
void a9_cpsr_write(reg* r, unsigned int bit, bool set)
{
    r->value = set ? (r->value | bit) : (r->value & ~bit);
    r->dirty = true;
    (void)zor_ep_dbg_arm_a9_write_reg(r, ARMV7A_CPSR);
}

BOOL a9_interrupt(const text& t, gdb_cmd* g)
{
    zor_ep_conf& c = cur();
    if (zor_ep_vendor_word(t, 9, "interrupt.enable")) {
        reg r;
        if (!a9_cpsr(g, &r)) return 1;
        c.arm_dbg_reg_dscr &= ~kDscrIntDis;
        a9_cpsr_write(&r, kCpsrI, false);
        ok(g);
    } else if (zor_ep_vendor_word(t, 9, "interrupt.disable")) {
        c.arm_dbg_reg_dscr |= kDscrIntDis;
        ok(g);
    }
    return 1;
}

BOOL a9_nmi(const text& t, gdb_cmd* g)
{
    zor_ep_conf& c = cur();
    if (c.is_armv8_arch) {
        ok(g);
        return 1;
    }
    reg r;
    if (!a9_cpsr(g, &r)) return 1;
    const bool enable = zor_ep_vendor_word(t, 9, "nmi.enable");
    const bool disable = zor_ep_vendor_word(t, 9, "nmi.disable");
    unsigned int scr = 0;
    (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 1, 0, 0, &scr);
    if (enable || disable) {
        if ((scr & 1u) == 0) {
            scr |= 0x10u;
            (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 1, 0, 1, &scr);
        }
        c.arm_dbg_reg_dscr &= ~kDscrIntDis;
        a9_cpsr_write(&r, kCpsrF, disable);
    }
    ok(g);
    return 1;
}

BOOL a9_softreset(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_word(t, 9, "softreset.enable") ||
        zor_ep_vendor_word(t, 9, "softreset.disable"))
        ok(g);
    return 1;
}

BOOL a9_cache(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_word(t, 15, "d.")) {
        if (zor_ep_vendor_word(t, 17, "wbinv"))
            (void)zor_ep_dbg_arm_dcache_wbinv_all();
        else if (zor_ep_vendor_word(t, 17, "wb"))
            (void)zor_ep_dbg_arm_dcache_wb_all();
        else if (zor_ep_vendor_word(t, 17, "inv"))
            (void)zor_ep_dbg_arm_dcache_inv_all();
        else
            return 1;
        ok(g);
    } else if (zor_ep_vendor_word(t, 15, "i.")) {
        (void)zor_ep_dbg_arm_icache_inv_all();
        ok(g);
    } else {
        zor_ep_glb_puts("Unknown Cache Command!");
        ok(g);
    }
    return 1;
}

BOOL a9_tck(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_tck(t, g, false);
}

// clang-format off
const zor_ep_vendor_row kA9Own[] = {
    {"interrupt", true, a9_interrupt},
    {"nmi", true, a9_nmi},
    {"softreset", false, a9_softreset},
    {"cache.", false, a9_cache},
    {"tck.", false, a9_tck},
};
// clang-format on

}  // namespace

BOOL zor_ep_dbg_arm_a9_up_q(gdb_cmd* gdb_dbg)
{
    static const zor_ep_arm_vendor_member a9{kA9Own, sizeof kA9Own / sizeof kA9Own[0], false};
    return zor_ep_dbg_arm_vendor_up_q(gdb_dbg, a9);
}
