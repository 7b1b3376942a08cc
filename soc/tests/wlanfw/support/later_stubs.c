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

#define NOTE_ONLY(name)           \
    void name(void)               \
    {                             \
        wlan_rom_sim_note(#name); \
    }
NOTE_ONLY(PHY_InitBBRFRegDef_5934D)
NOTE_ONLY(wlanfw_debug_hook)

/* The PHY library's gain control. */
void ram_dig_by_rssi_lps(uint16_t phy_status)
{
    note("ram_dig_by_rssi_lps(%x)", phy_status);
}

#define NOTE_SLOT_ROUTINE(slot, routine) \
    void routine(void)                   \
    {                                    \
        wlan_rom_sim_note(#routine);     \
    }
WLANFW_RAM_LATER_SLOTS(NOTE_SLOT_ROUTINE)
