// Stand-ins for the TAP, MIPS and self-test operations whose areas are not in the tree yet (see the
// header). None of them touches the probe.
#include "zor_ep_pending_hooks.h"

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
