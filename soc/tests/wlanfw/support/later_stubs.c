/*
 * Stand-ins, for the tests, of the firmware routines that other modules of the firmware and the
 * platform will give (command handlers, interrupt handlers, power save, rate adaptation,
 * coexistence, wake-on-WLAN, the sleep driver, the debug shell, the PHY library). Each notes its
 * call in the mask-ROM stand-in's record, so tests see the order of everything the firmware
 * called outside its objects.
 */
#include "later_stubs.h"

#include <stdarg.h>
#include <stdio.h>

#include "wlan_mac_sim.h"
#include "wlanfw.h"

__attribute__((format(printf, 1, 2))) static void note(const char* fmt, ...)
{
    char text[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlan_rom_sim_note(text);
}

void Change_PS_State_5934D(uint8_t state, uint8_t force)
{
    note("Change_PS_State_5934D(%x,%x)", state, force);
}

void PSModeSetting_5934D_RAM(uint8_t mode)
{
    note("PSModeSetting_5934D_RAM(%x)", mode);
}

void SetPwrStateReg_5934D_RAM(uint8_t which, uint8_t value)
{
    note("SetPwrStateReg_5934D_RAM(%x,%x)", which, value);
}

void SetBcnEarlyAndTimeout_5934D_RAM(uint8_t ahead, uint8_t early, uint8_t timeout, uint8_t step)
{
    note("SetBcnEarlyAndTimeout_5934D_RAM(%x,%x,%x,%x)", ahead, early, timeout, step);
}

void BT_TDMA_Slot_Operation_0and3_5934D(uint8_t slot)
{
    note("BT_TDMA_Slot_Operation_0and3_5934D(%x)", slot);
}

void AOAC_ANT_SWT_5934D(uint8_t two_antenna, uint8_t sleeping, uint8_t outside, uint8_t reverse)
{
    note("AOAC_ANT_SWT_5934D(%x,%x,%x,%x)", two_antenna, sleeping, outside, reverse);
}

void DacSwing_5934D_RAM(uint8_t on, uint8_t value, uint8_t extra)
{
    note("DacSwing_5934D_RAM(%x,%x,%x)", on, value, extra);
}

void WakeUpHost_5934D(uint8_t reason)
{
    note("WakeUpHost_5934D(%x)", reason);
}

void PSBcnEarlyC2H(uint8_t aggregated)
{
    note("PSBcnEarlyC2H(%x)", aggregated);
}

void ChangeP2PPSOwnerState(uint8_t target)
{
    note("ChangeP2PPSOwnerState(%x)", target);
}

uint8_t wlanfw_test_go_present;

uint8_t CheckGOPSStateOn(void)
{
    wlan_rom_sim_note("CheckGOPSStateOn");
    return wlanfw_test_go_present;
}

#define NOTE_ONLY(name)           \
    void name(void)               \
    {                             \
        wlan_rom_sim_note(#name); \
    }
NOTE_ONLY(PHY_InitBBRFRegDef_5934D)
NOTE_ONLY(NorFWdbgInit)
NOTE_ONLY(ChangePSStateByRPWM)
NOTE_ONLY(PSSleepTo32K)
NOTE_ONLY(InitRAInfo_5934D_RAM)
NOTE_ONLY(InitRATable_5934D_RAM)
NOTE_ONLY(InitP2PPS)
NOTE_ONLY(InitPS)
NOTE_ONLY(InitSAPPS)
NOTE_ONLY(InitInactivePS)
NOTE_ONLY(InitRemoteWakeUp)
NOTE_ONLY(InitKeepAlive)
NOTE_ONLY(InitDisconnectDecision)
NOTE_ONLY(TxPktInPSOn)
NOTE_ONLY(PSBcnEarlyProcess)
NOTE_ONLY(PSBcnAggEarlyProcess)
NOTE_ONLY(PSRxBcnProcess)
NOTE_ONLY(PsBcnToProcess)
NOTE_ONLY(CheckTrafficLeakage)
NOTE_ONLY(InitBcnEarlyAdjustPID)
NOTE_ONLY(LowPowerBcnRxOn)
NOTE_ONLY(PSPollUnlockCheck)
NOTE_ONLY(SAPPSEarlyHDL)
NOTE_ONLY(SAPPSTBTTHDL)
NOTE_ONLY(SAPPSTimeOutHDL)
NOTE_ONLY(InactivePSTBTTHDL)
NOTE_ONLY(InactivePSBCNAggEarlyHDL)
NOTE_ONLY(ISR_TxNull0_5934D)
NOTE_ONLY(ISR_TxNull1_5934D)
NOTE_ONLY(ISR_P2PRFOn_5934D)
NOTE_ONLY(ISR_P2PRFOff_5934D)
NOTE_ONLY(ISR_TxrptCntFull_5934D)
NOTE_ONLY(ISR_TryDone_5934D)
NOTE_ONLY(AutoChangeP2PPSOwnerState)
NOTE_ONLY(CheckLPSTxPktInInAPRFOn)
NOTE_ONLY(P2PPS_RFOnForSmartPS)
NOTE_ONLY(LeapyAPCount)
NOTE_ONLY(BTypeTDMAMultiSlots_5934D)
NOTE_ONLY(KeepAliveChk)
NOTE_ONLY(issueKeepAlivePkt)
NOTE_ONLY(wlanfw_debug_hook)

#define NOTE_SLOT_ROUTINE(slot, routine) \
    void routine(void)                   \
    {                                    \
        wlan_rom_sim_note(#routine);     \
    }
WLANFW_RAM_LATER_SLOTS(NOTE_SLOT_ROUTINE)
