/*
 * The SDK services the audio-dongle application (netapps_dongle) calls beside the WLAN driver's
 * control API: the Wi-Fi configuration API, the AT-command handlers, the key-value store, the
 * flash driver with its device lock, the beacon, HAL and PHY services of the driver core, and
 * the accessors of the driver version the application was written for (its adapter is laid out
 * differently from wlx_core.h's, so the application reaches it through these only).
 *
 * The MAC registers are written through the driver core's register road (wlx_write32 of
 * wlx_dp.h) and the hardware variables through wlx_hal_set_hwreg (wlx_core.h;
 * HW_VAR_AC_PARAM_BE takes a 32-bit word).
 *
 * On the chip all of this is the SDK and the rest of the Wi-Fi driver; in the Linux builds the
 * stand-in soc/platform/wvd_sdk_sim.cpp provides it (controls in wvd_sdk_sim.h).
 */
#ifndef SOC_WVD_SDK_H
#define SOC_WVD_SDK_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the driver version's accessors ------------------------------------------------------ */
struct dm_struct;
/* The adapter of interface 0, or NULL while it is down. */
_adapter* wvd_port_adapter(void);
/* Its MLME state (the current network, for get_my_bssid and the beacon elements). */
struct mlme_priv* wvd_port_mlme(_adapter* padapter);
/* Its PHY dynamic-mechanism record (for the EDCCA and baseband calls). */
struct dm_struct* wvd_port_dm(_adapter* padapter);

/* ---- the Wi-Fi configuration API ----------------------------------------------------------
 * Results: 0 when done, -1 when refused. */
int wifi_on(wlx_mode_t mode);
int wifi_off(void);
/* The wireless-extensions mode of the interface in *p_mode (3: master, the access point). */
#define WVD_IW_MODE_MASTER 3
int wext_get_mode(const char* ifname, int* p_mode);
int wext_del_station(const char* ifname, unsigned char* hwaddr);
/* Sends one raw 802.11 frame (header and body, no FCS) on the interface. */
int wext_send_mgnt(const char* ifname, char* buf, uint16_t buf_len, uint16_t flags);
/* The associated clients of the access point: count, then their MAC addresses. */
#define WVD_AP_STA_NUM 5
typedef struct {
    unsigned int count;
    uint8_t mac_list[WVD_AP_STA_NUM][6];
} wvd_client_list_t;
int wifi_get_associated_client_list(void* client_list_buffer, unsigned short buffer_length);
/* Moves the access point to another channel and tells its clients. */
int wifi_ap_switch_chl_and_inform(unsigned char new_channel);
/* Event handlers: event 7 hands received management frames (while wlx_set_indicate_mgnt(1)). */
#define WVD_EVENT_RX_MGNT 7
typedef void (*wvd_event_handler_t)(char* buf, int buf_len, int flags, void* handler_user_data);
void wifi_reg_event_handler(unsigned int event_cmd, wvd_event_handler_t handler,
                            void* handler_user_data);

/* ---- AT-command handlers (the argument text of the command) ------------------------------ */
void fATW3(void* arg); /* access point SSID */
void fATW4(void* arg); /* access point passphrase */
void fATW5(void* arg); /* access point channel */
void fATWA(void* arg); /* start the access point */
void fATBp(void* arg); /* the dongle's link indication, "0" or "1" */

/* ---- key-value store ----------------------------------------------------------------------
 * vn_kv_set: the length stored, or negative; vn_kv_get: the length read (at most len), or
 * negative when the key is not there. */
int vn_kv_init(void);
int32_t vn_kv_set(const char* key, const void* val, int32_t len);
int32_t vn_kv_get(const char* key, void* buffer, int32_t len);

/* ---- flash driver: results 1 done, 0 failed; FLASH_SECTOR_SIZE bytes per erase ----------- */
#define FLASH_SECTOR_SIZE 0x1000u
#define WVD_DEV_LOCK_FLASH 0
typedef struct {
    uint32_t reserved;
} flash_t;
void device_mutex_lock(uint32_t device);
void device_mutex_unlock(uint32_t device);
int flash_erase_sector(flash_t* obj, uint32_t address);
int flash_stream_write(flash_t* obj, uint32_t address, uint32_t len, const uint8_t* data);
int flash_stream_read(flash_t* obj, uint32_t address, uint32_t len, uint8_t* data);

/* ---- beacon, HAL and PHY services of the driver core --------------------------------------- */
/* Sets (adds or replaces) the element id in the network's beacon elements. */
void wlx_add_bcn_ie(WLAN_BSSID_EX* pnetwork, uint8_t index, const uint8_t* data, uint8_t len);
/* Rebuilds the beacon after a change of element ie_id (oui NULL), sending it when tx is 1. */
void update_beacon(_adapter* padapter, uint8_t ie_id, uint8_t* oui, uint8_t tx);
/* The driver's channel widths. */
enum channel_width {
    CHANNEL_WIDTH_20 = 0,
    CHANNEL_WIDTH_40 = 1,
    CHANNEL_WIDTH_80 = 2,
    CHANNEL_WIDTH_160 = 3,
    CHANNEL_WIDTH_80_80 = 4,
    CHANNEL_WIDTH_5 = 5,
    CHANNEL_WIDTH_10 = 6,
};
void wlx_hal_set_chnl_bw(_adapter* padapter, uint8_t channel, enum channel_width bw,
                         uint8_t offset40, uint8_t offset80);
/* The low 32 bits of the TSF of a port. */
uint32_t wlx_get_tsf_low(_adapter* padapter, uint8_t port);
/* 1: received management frames go to the event handler (event 7). */
void wlx_set_indicate_mgnt(int enable);
void radmx_mac_edcca_state(struct dm_struct* dm, uint8_t enable);
/* The PHY ability operations of this driver version (its own numbering): 2 clears bits. */
#define WVD_RADMX_FUNC_CLR 2
void wlx_radmx_ability_ops(_adapter* padapter, uint8_t ops, uint32_t ability);

#ifdef __cplusplus
}
#endif

#endif
