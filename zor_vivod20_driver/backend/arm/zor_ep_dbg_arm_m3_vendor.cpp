// The M-profile member of the vendor "Q" family: the shared grammar with its own interrupt and
// cache words.
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"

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

// ---- M profile ----

BOOL m3_interrupt(const text& t, gdb_cmd* g)
{
    zor_ep_conf& c = cur();
    if (zor_ep_vendor_word(t, 9, "interrupt.enable")) {
        c.dcb_dhcsr &= ~0x8u;
        ok(g);
    } else if (zor_ep_vendor_word(t, 9, "interrupt.disable")) {
        c.dcb_dhcsr |= 0x8u;
        ok(g);
    }
    return 1;
}

bool m3_has_cache(unsigned int part)
{
    return part == 0xC27 || (part >= 0xD20 && part <= 0xD23);
}

// One cache operation of a part with caches: its line and "OK", or "E01" when it failed.
void m3_cache_op(gdb_cmd* g, BOOL done, const char* line)
{
    if (done) {
        zor_ep_glb_puts(line);
        ok(g);
    } else {
        e01(g);
    }
}

BOOL m3_cache(const text& t, gdb_cmd* g)
{
    if (zor_ep_arm_vendor_tck_guard(g)) return 1;
    const bool cached = m3_has_cache(cur().cpu_type);
    if (zor_ep_vendor_word(t, 15, "d.")) {
        int op = -1;
        const char* line = nullptr;
        if (zor_ep_vendor_word(t, 17, "inv")) {
            op = 0;
            line = "ARM D-Cache Invalidate!";
        } else if (zor_ep_vendor_word(t, 17, "wbinv")) {
            op = 2;
            line = "ARM D-Cache Clean & Invalidate!";
        } else if (zor_ep_vendor_word(t, 17, "wb")) {
            op = 1;
            line = "ARM D-Cache Clean!";
        }
        if (op < 0) {
            zor_ep_glb_puts("Unknown D-Cache operation!");
            e01(g);
        } else if (!cached) {
            ok(g);
        } else {
            m3_cache_op(
                g, zor_ep_dbg_arm_m3_dcache_operation_all(static_cast<unsigned int>(op), 15), line);
        }
    } else if (zor_ep_vendor_word(t, 15, "i.")) {
        if (!zor_ep_vendor_word(t, 17, "inv")) {
            zor_ep_glb_puts("Unknown I-Cache operation!");
            e01(g);
        } else if (!cached) {
            ok(g);
        } else {
            m3_cache_op(g, zor_ep_dbg_arm_m3_icache_invalidate_all(), "ARM I-Cache Invalidate!");
        }
    } else {
        zor_ep_glb_puts("Unknown Cache Type!");
        e01(g);
    }
    return 1;
}

// clang-format off
const zor_ep_vendor_row kM3Own[] = {
    {"interrupt", false, m3_interrupt},
    {"cache.", false, m3_cache},
};
// clang-format on

}  // namespace

BOOL zor_ep_dbg_arm_m3_up_q(gdb_cmd* gdb_dbg)
{
    static const zor_ep_arm_vendor_member m3{kM3Own, sizeof kM3Own / sizeof kM3Own[0], true};
    return zor_ep_dbg_arm_vendor_up_q(gdb_dbg, m3);
}
