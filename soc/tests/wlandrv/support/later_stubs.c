/*
 * Recorders for the coexistence manager and the Bluetooth coexistence HAL, which the control
 * API calls and the driver pieces' coexistence modules will define. Each call goes into the
 * driver-core stand-in's record, in order with the driver core's calls.
 */
#include <stdio.h>

#include "wlx_coex.h"
#include "wlx_core_sim.h"

coex_t* pcoex;

static const char* name_of(const _adapter* padapter)
{
    return padapter && padapter->pnetdev ? padapter->pnetdev->name : "null";
}

static void note(const char* op, const _adapter* padapter, int value)
{
    char text[96];
    snprintf(text, sizeof text, "%s(%s,%d)", op, name_of(padapter), value);
    wlx_core_sim_note(text);
}

int wlx_coex_wifi_slot_update(_adapter* padapter, uint8_t wifi_slot)
{
    note("wlx_coex_wifi_slot_update", padapter, wifi_slot);
    return 0;
}

int wlx_coex_wlan_slot_random_set(_adapter* padapter, uint8_t temp)
{
    note("wlx_coex_wlan_slot_random_set", padapter, temp);
    return 0;
}

int wlx_coex_wlan_slot_preempting_set(_adapter* padapter, uint8_t bitmask)
{
    note("wlx_coex_wlan_slot_preempting_set", padapter, bitmask);
    return 0;
}

int wlx_coex_wlan_lps_coex_set(_adapter* padapter, uint8_t enable)
{
    note("wlx_coex_wlan_lps_coex_set", padapter, enable);
    return 0;
}

void wlx_coex_wifi_info_update(_adapter* padapter, uint8_t event)
{
    note("wlx_coex_wifi_info_update", padapter, event);
}

void wlx_coex_bt_enable(_adapter* padapter, uint8_t type)
{
    note("wlx_coex_bt_enable", padapter, type);
}

void qnc5934d_btcoex_set_external_pta(void)
{
    wlx_core_sim_note("qnc5934d_btcoex_set_external_pta");
}

void qnc5934d_btcoex_set_internal_pta(void)
{
    wlx_core_sim_note("qnc5934d_btcoex_set_internal_pta");
}
