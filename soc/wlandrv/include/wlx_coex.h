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

/* The adapter's coexistence state while coexistence runs (coexpriv). */
struct coex_priv {
    int32_t table_idx; /* PS-TDMA case last applied, -1 for none */
    uint8_t wifi_slot; /* percent of the air time for Wi-Fi */
    uint8_t random_wlan_slot;
    uint8_t wlan_connecting_adjust;
    uint8_t wlan_4way_adjust;
    uint8_t wlan_connected_adjust;
};

/* The Wi-Fi states of the coexistence manager. */
enum {
    COEX_WIFI_OFF = 0,
    COEX_WIFI_STA_IDLE = 1,
    COEX_WIFI_SCAN = 2,
    COEX_WIFI_JOIN = 3,
    COEX_WIFI_4WAY = 4,
    COEX_WIFI_CONNECTED = 5,
    COEX_WIFI_AP = 6,
    COEX_WIFI_STA_AP = 7,
    COEX_WIFI_OTHER = 8,
};
#define COEX_BT_EXTERNAL 16u

/* A Bluetooth message queued for the mailbox thread. */
struct btmailbox_entry {
    uint8_t id;
    uint8_t* payload;
    uint8_t len;
    _list list;
};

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

typedef struct coex_hal_fun {
    void (*run_case)(_adapter* padapter, uint16_t state);
    void (*hal_coex_init)(_adapter* padapter);
    uint32_t (*wifi_tdma_scan_start)(_adapter* padapter, uint8_t scan_type);
    uint32_t (*wifi_tdma_scan_handle)(_adapter* padapter);
    void (*set_external_pta)(void);
    void (*set_internal_pta)(void);
} coex_hal_fun_t;

extern coex_t* pcoex;
extern const coex_hal_fun_t coex_hal_fun;

/* the coexistence manager */
int wlx_coex_pcoex_init(void);
void wlx_coex_pcoex_deinit(void);
void wlx_coex_run_enable(_adapter* padapter, uint8_t enable);
void wlx_coex_run(_adapter* padapter);
void wlx_coex_wifi_enable(_adapter* padapter, uint8_t enable);
int wlx_coex_bt_enable(_adapter* padapter, uint8_t type);
void wlx_coex_mailbox_check(_adapter* padapter, uint8_t create);
int wlx_coex_mailbox_to_wifi(_adapter* padapter, const uint8_t* data, uint32_t len);
void wlx_enqueue_btmailbox(_adapter* padapter, struct btmailbox_entry* p_entry);
struct btmailbox_entry* wlx_dequeue_btmailbox(_adapter* padapter);
void wlx_coex_mailbox_thread(void* p_adapter);
void wlx_coex_bt_info_update(_adapter* padapter, const uint8_t* info);
int wlx_coex_wifi_info_update(_adapter* padapter, uint8_t event);
int wlx_coex_wifi_slot_update(_adapter* padapter, uint8_t wifi_slot);
int wlx_coex_wlan_slot_random_set(_adapter* padapter, uint8_t temp);
int wlx_coex_wlan_slot_preempting_set(_adapter* padapter, uint8_t bitmask);
int wlx_coex_wlan_lps_coex_set(_adapter* padapter, uint8_t enable);
void wlx_coex_set_rf_status(_adapter* padapter, uint8_t rf_status);
void wlx_coex_wifi_beacon_interval_update(_adapter* padapter, uint32_t interval);
void wlx_coex_handler(void);
uint32_t wlx_coex_wifi_tdma_scan_start(_adapter* padapter, uint8_t scan_type);
uint32_t wlx_coex_wifi_tdma_scan_handle(_adapter* padapter);
int wlx_coex_is_bt_disabled(void);
/* The run lock with the 1000 ms limit: 1 when taken (the time-out is logged). */
int wlx_coex_run_lock_take(void);
void wlx_coex_run_lock_give(void);

/* the chip's coexistence HAL */
void qnc5934d_btcoex_run_case(_adapter* padapter, uint16_t state);
void qnc5934d_pstdma_table(_adapter* padapter, int32_t type);
void qnc5934d_set_coex_table(_adapter* padapter, uint32_t t0, uint32_t t1, uint32_t t2,
                             uint32_t t3);
void qnc5934d_set_pstdma_cmd(_adapter* padapter, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4,
                             uint8_t p5);
void qnc5934d_btcoex_hal_init(_adapter* padapter);
void qnc5934d_btcoex_set_external_pta(void);
void qnc5934d_btcoex_set_internal_pta(void);
uint32_t qnc5934d_btcoex_wifi_tdma_scan_set_slot(_adapter* padapter, uint8_t phase);
uint32_t qnc5934d_btcoex_wifi_tdma_scan_start(_adapter* padapter, uint8_t scan_type);
uint32_t qnc5934d_btcoex_wifi_tdma_scan_handle(_adapter* padapter);
void sw_pta_get_internal_dev_flag(uint32_t* flag);

#ifdef __cplusplus
}
#endif

#endif
