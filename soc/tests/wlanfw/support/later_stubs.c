/*
 * Stand-ins, for the tests, of the firmware routines that other modules of the firmware and the
 * platform will give (command handlers, interrupt handlers, power save, rate adaptation,
 * coexistence, wake-on-WLAN, the sleep driver, the debug shell, the PHY library). Each notes its
 * call in the mask-ROM stand-in's record, so tests see the order of everything the firmware
 * called outside its objects.
 */
#include "later_stubs.h"

#include <stdio.h>

#include "wlan_mac_sim.h"
#include "wlanfw.h"

uint32_t wlanfw_test_dsleep_status;

void H2CCmdFunc_5934D(uint8_t cmd_id, uint8_t* p_payload)
{
    char text[48];
    snprintf(text, sizeof text, "H2CCmdFunc_5934D(%x,%x)", cmd_id, p_payload[0]);
    wlan_rom_sim_note(text);
}

void Change_PS_State_5934D(uint8_t state, uint8_t force)
{
    char text[48];
    snprintf(text, sizeof text, "Change_PS_State_5934D(%x,%x)", state, force);
    wlan_rom_sim_note(text);
}

void PSModeSetting_5934D_RAM(uint8_t mode)
{
    char text[48];
    snprintf(text, sizeof text, "PSModeSetting_5934D_RAM(%x)", mode);
    wlan_rom_sim_note(text);
}

/* The interrupt handlers take and clear every status bit (write 1 to clear). */
void WLAN_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    wlan_rom_sim_note("WLAN_INT_HDL_RAM_5934D");
    wlan_reg_write32(0x40080134u, wlan_reg_read32(0x40080134u));
    wlan_reg_write32(0x40080124u, wlan_reg_read32(0x40080124u));
}

void FT_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    wlan_rom_sim_note("FT_INT_HDL_RAM_5934D");
    wlan_reg_write32(0x4008013Cu, wlan_reg_read32(0x4008013Cu));
}

uint32_t SOCPS_DsleepWakeStatusGet(void)
{
    return wlanfw_test_dsleep_status;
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

#define NOTE_SLOT_ROUTINE(slot, routine) \
    void routine(void)                   \
    {                                    \
        wlan_rom_sim_note(#routine);     \
    }
WLANFW_RAM_LATER_SLOTS(NOTE_SLOT_ROUTINE)
