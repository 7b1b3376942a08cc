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
NOTE_ONLY(InitRemoteWakeUp)
NOTE_ONLY(wlanfw_debug_hook)

void issue_ARP(const uint8_t* p_ip, const uint8_t* p_mac, uint8_t key, uint8_t mode)
{
    note("issue_ARP(%x,%x,%x,%x)", p_ip ? 1u : 0u, p_mac ? 1u : 0u, key, mode);
}

#define NOTE_SLOT_ROUTINE(slot, routine) \
    void routine(void)                   \
    {                                    \
        wlan_rom_sim_note(#routine);     \
    }
WLANFW_RAM_LATER_SLOTS(NOTE_SLOT_ROUTINE)
