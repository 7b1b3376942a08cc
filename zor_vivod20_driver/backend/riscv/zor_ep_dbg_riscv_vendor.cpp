// The vendor "Q" packets of a RISC-V slot: the shared grammar of the family
// (zor_ep_dbg_arm_vendor.h) with the RISC-V member's own rows (zor_ep_dbg_riscv_vendor_own: a
// hart has no interrupt mask, cache or sampler of the probe's); the others behave as for every
// member.
#include "zor_ep_dbg_riscv_vendor.h"

#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"

namespace {

using text = zor_ep_vendor_text;

void ok(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
}

void e01(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
}

// A line of the clock and cache words, on the console and in the log.
void logged(const char* msg)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s", msg);
}

// ---- the RISC-V member's own sub-commands ----

// "interrupt.enable" / "interrupt.disable": the hart keeps no interrupt mask for the debugger.
BOOL interrupt(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_word(t, 9, "interrupt.enable") ||
        zor_ep_vendor_word(t, 9, "interrupt.disable"))
        ok(g);
    return 1;
}

BOOL always_ok(const text&, gdb_cmd* g)
{
    ok(g);
    return 1;
}

BOOL cache(const text& t, gdb_cmd* g)
{
    if (zor_ep_arm_vendor_tck_guard(g)) return 1;
    if (zor_ep_vendor_word(t, 15, "d.")) {
        if (zor_ep_vendor_word(t, 17, "inv") || zor_ep_vendor_word(t, 17, "wbinv") ||
            zor_ep_vendor_word(t, 17, "wb")) {
            logged("D-Cache operaiton is not supported Now!");
            ok(g);
        } else {
            logged("Unknown D-Cache operation!");
            e01(g);
        }
    } else if (zor_ep_vendor_word(t, 15, "i.")) {
        if (zor_ep_vendor_word(t, 17, "inv")) {
            logged("I-Cache operaiton is not supported Now!");
            ok(g);
        } else {
            logged("Unknown I-Cache operation!");
            e01(g);
        }
    } else {
        logged("Unknown Cache Type!");
        e01(g);
    }
    return 1;
}

// "pcsample" and "dasample": the divider and the start/stop switches as for every member; the
// sampler itself reads ARM debug registers, which a RISC-V TAP does not have: "E01".
BOOL no_sampler(gdb_cmd* g, bool)
{
    e01(g);
    return 1;
}

BOOL pcsample(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_sampling(t, g, true, no_sampler);
}

BOOL dasample(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_sampling(t, g, false, no_sampler);
}

}  // namespace

const zor_ep_vendor_row zor_ep_dbg_riscv_vendor_own[] = {
    {"pcsample", true, pcsample}, {"dasample", true, dasample}, {"interrupt", false, interrupt},
    {"pdt.", false, always_ok},   {"ejr,", false, always_ok},   {"cache.", false, cache},
};
const size_t zor_ep_dbg_riscv_vendor_own_count =
    sizeof zor_ep_dbg_riscv_vendor_own / sizeof zor_ep_dbg_riscv_vendor_own[0];

BOOL zor_ep_dbg_riscv_up_q(gdb_cmd* gdb_dbg)
{
    static const zor_ep_arm_vendor_member riscv{zor_ep_dbg_riscv_vendor_own,
                                                zor_ep_dbg_riscv_vendor_own_count, true};
    return zor_ep_dbg_arm_vendor_up_q(gdb_dbg, riscv);
}
