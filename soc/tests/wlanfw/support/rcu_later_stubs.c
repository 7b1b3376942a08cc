/* The RCU test program's stand-ins (see rcu_later_stubs.h). */
#include "rcu_later_stubs.h"

#include <string.h>

#include "wlan_mac_sim.h"
#include "wlanfw_rcu.h"

rcu_stub_record rcu_stubs;

void rcu_stubs_reset(void)
{
    memset(&rcu_stubs, 0, sizeof rcu_stubs);
    rcu_stubs.null_queued = 1;
    rcu_stubs.rx_dma_idle = 1;
    rcu_stubs.c2h_ok = 1;
}

/* ---- the interrupt module ---- */
void WLAN_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
}

void FT_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
}

/* ---- power control ---- */
void PsOpenRF_5934D(void) {}
void PsCloseRF_5934D(void) {}

void RF_State_Handler(void)
{
    ++rcu_stubs.rf_state_handler;
}

uint8_t IssueNullData_RCU(uint8_t power_bit, uint8_t retry_limit)
{
    ++rcu_stubs.null_data;
    rcu_stubs.null_power_bit = power_bit;
    rcu_stubs.null_retry_limit = retry_limit;
    return rcu_stubs.null_queued;
}

uint8_t PS_32K_Condition_Match(void)
{
    return rcu_stubs.cond_32k;
}

void SysClkDown_5934D(void)
{
    ++rcu_stubs.sysclk_down;
}

void RCU_LPS_Enable(uint32_t word)
{
    ++rcu_stubs.lps_enable;
    rcu_stubs.lps_word = word;
}

void RCU_LPS_Disable(void)
{
    ++rcu_stubs.lps_disable;
}

/* ---- wake-on-WLAN ---- */
void WakeUpHost_5934D(uint8_t ignored)
{
    (void)ignored;
}

uint8_t WaitRXDMAIdle(void)
{
    ++rcu_stubs.wait_rx_dma_idle;
    return rcu_stubs.rx_dma_idle;
}

void Parse_PKT(void)
{
    ++rcu_stubs.parse_pkt;
}

void RCU_WOW_Enable(uint32_t word)
{
    ++rcu_stubs.wow_enable;
    rcu_stubs.wow_word = word;
}

void RCU_WOW_Disable(void)
{
    ++rcu_stubs.wow_disable;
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
