/*
 * The coexistence manager and the Bluetooth coexistence HAL as the control API calls them: the
 * global record pcoex, the Wi-Fi events and the operations. They are defined by the driver
 * pieces' coexistence modules.
 */
#ifndef SOC_WLX_COEX_H
#define SOC_WLX_COEX_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    COEX_EVENT_WIFI_OFF = 0,
    COEX_EVENT_WIFI_ON = 1,
    COEX_EVENT_WIFI_SCAN_START = 2,
    COEX_EVENT_WIFI_SCAN_DONE = 3,
    COEX_EVENT_WIFI_JOIN_START = 4,
    COEX_EVENT_WIFI_JOIN_SUCCESS = 5,
    COEX_EVENT_WIFI_JOIN_FAIL = 6,
    COEX_EVENT_WIFI_DISCONNECT = 7,
    COEX_EVENT_WIFI_CHANGE_MODE = 8,
    COEX_EVENT_WIFI_FOURWAY_DONE = 9,
    COEX_EVENT_WIFI_BUSY = 10,
    COEX_EVENT_WIFI_IDLE = 11,
    COEX_EVENT_WIFI_MAX = 12,
} coex_event_t;

struct coex_hal_fun;

typedef struct {
    uint8_t coex_en;
    uint8_t wifi_state;
    uint8_t wifi_last_state;
    uint8_t bt_state;
    uint16_t state;
    uint8_t conn_interval_busy;
    uint8_t wifi_pressure_param;
    void* coex_run_lock;
    struct {
        uint8_t scaning;
        uint8_t slot_num;
        uint8_t cur_slot;
    } wifi_tdma_scan;
    const struct coex_hal_fun* hal_fun;
    uint32_t wifi_beacon_interval;
    uint8_t rf_status;
    uint8_t wlan_lps_coex_enable;
} coex_t;

extern coex_t* pcoex;

int wlx_coex_wifi_slot_update(_adapter* padapter, uint8_t wifi_slot);
int wlx_coex_wlan_slot_random_set(_adapter* padapter, uint8_t temp);
int wlx_coex_wlan_slot_preempting_set(_adapter* padapter, uint8_t bitmask);
int wlx_coex_wlan_lps_coex_set(_adapter* padapter, uint8_t enable);
void wlx_coex_wifi_info_update(_adapter* padapter, uint8_t event);
void wlx_coex_bt_enable(_adapter* padapter, uint8_t type);
void qnc5934d_btcoex_set_external_pta(void);
void qnc5934d_btcoex_set_internal_pta(void);

#ifdef __cplusplus
}
#endif

#endif
