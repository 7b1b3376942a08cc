/* The RCU test program's stand-ins (see rcu_later_stubs.h). */
#include "rcu_later_stubs.h"

#include <string.h>

#include "wlan_mac_sim.h"
#include "wlanfw_rcu.h"

rcu_stub_record rcu_stubs;

void rcu_stubs_reset(void)
{
    memset(&rcu_stubs, 0, sizeof rcu_stubs);
    rcu_stubs.c2h_ok = 1;
}

/* ---- the platform's PHY defaults (noted only) ---- */
void PHY_InitBBRFRegDef_5934D(void)
{
    wlan_rom_sim_note("PHY_InitBBRFRegDef_5934D");
}

/* ---- the mask ROM's C2H wait ---- */
uint8_t WaitC2HOk_5934D_ROM(uint16_t reg)
{
    ++rcu_stubs.wait_c2h_ok;
    rcu_stubs.wait_c2h_reg = reg;
    return rcu_stubs.c2h_ok;
}

/* ---- the sleep driver (the normal build's; noted only) ---- */
void SOCPS_SWR_PFMForce(uint32_t value)
{
    ++rcu_stubs.pfm_force;
    rcu_stubs.pfm_value = value;
}

void SOCPS_AONTSF(uint32_t lead_us, uint32_t period_us)
{
    ++rcu_stubs.aon_tsf;
    rcu_stubs.aon_lead_us = lead_us;
    rcu_stubs.aon_period_us = period_us;
}

/* the power-gating wake entry the platform's stand-in names */
void SOCPS_WakeFromPG(void) {}
