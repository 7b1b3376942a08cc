// Stand-ins for the TAP, MIPS and self-test operations whose areas are not in the tree yet (see the
// header). None of them touches the probe.
#include "zor_ep_pending_hooks.h"

#include <cctype>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"

namespace {
void (*r8051_attach)(void) = nullptr;
void (*r8051_rst_target)(void) = nullptr;
}  // namespace

void zor_ep_probe_set_r8051_hooks(void (*attach)(void), void (*rst_target)(void))
{
    r8051_attach = attach;
    r8051_rst_target = rst_target;
}

void zor_ep_probe_r8051_attach(void)
{
    if (r8051_attach != nullptr) r8051_attach();
}

void zor_ep_probe_rst_8051_target(void)
{
    if (r8051_rst_target != nullptr) r8051_rst_target();
}

namespace {
BOOL (*arm_m3_range_clean)(unsigned int, unsigned int) = nullptr;
}  // namespace

void zor_ep_probe_set_arm_m3_range_clean(BOOL (*clean)(unsigned int address, unsigned int length))
{
    arm_m3_range_clean = clean;
}

BOOL zor_ep_probe_arm_m3_range_clean(unsigned int address, unsigned int length)
{
    return arm_m3_range_clean != nullptr ? arm_m3_range_clean(address, length) : TRUE;
}

zor_ep_arm_a9_test_hooks& zor_ep_probe_arm_a9_test_hooks(void)
{
    static zor_ep_arm_a9_test_hooks hooks{};
    return hooks;
}

zor_ep_arm_a9_services& zor_ep_probe_arm_a9_services(void)
{
    static zor_ep_arm_a9_services services{};
    return services;
}

// ---- ARM stand-ins (until the debug-port layer and the two profile back-ends provide them) ---
namespace {
// "Q": the no-acknowledgement mode that qSupported offers is accepted ("OK", nothing else
// changes, as the ARM "Q" handlers do); every other "Q" gets the empty reply.
BOOL arm_stand_in_up_q(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg == nullptr) return TRUE;
    const char* t = gdb_dbg->rec_buf;
    static const char word[] = "StartNoAckMode";
    bool no_ack = t != nullptr && gdb_dbg->rec_len == 15;
    for (int i = 0; no_ack && i < 14; ++i)
        no_ack = std::tolower(static_cast<unsigned char>(t[i + 1])) ==
                 std::tolower(static_cast<unsigned char>(word[i]));
    zor_ep_dbg_mes(gdb_dbg, no_ack ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_EMPTY);
    return TRUE;
}
}  // namespace

// Stand-ins of the A/R-profile back-end's "Q" handler and PC sampling, whose areas are not in
// the tree yet.
BOOL zor_ep_dbg_arm_a9_up_q(gdb_cmd* gdb_dbg)
{
    return arm_stand_in_up_q(gdb_dbg);
}
int zor_ep_dbg_arm_a9_pc_sample(void)
{
    return 0;
}
