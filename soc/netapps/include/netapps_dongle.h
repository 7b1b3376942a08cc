/*
 * netapps_dongle: the audio-dongle link application. The chip runs a soft access point to which
 * one headset connects; the two exchange vendor frames (protected data frames recognised by the
 * tag "quenlor") carrying music packets, control commands, application data and the headset's
 * microphone packets. Pairing keeps the headset's MAC address as the key-value entry
 * "headset_mac" and advertises it in beacon element 0x31; timers watch the link both ways.
 *
 * The audio side fills g_dongle_uac_tx_buf and calls wvd_in_music_queue, sets audio_active and
 * the music parameters of g_wvd_adapter, and consumes g_dongle_mic_rx_buf.
 */
#ifndef SOC_NETAPPS_DONGLE_H
#define SOC_NETAPPS_DONGLE_H

#include <stdint.h>

#include "qnl_wlan_if.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WVD_AUDIO_BYTES 1152u
#define WVD_RING_SLOTS 3u
#define WVD_MUSIC_POOL 20u
#define WVD_CMD_POOL 5u
#define WVD_CMD_BUF_LEN 20u
#define WVD_PROFILE_LEN 48u
#define WVD_PROFILE_ADDR 0x100000u

/* frame types */
#define WVD_TYPE_MUSIC 0u
#define WVD_TYPE_UART_CMD 1u
#define WVD_TYPE_APP_DATA 2u
#define WVD_TYPE_APP_CMD 3u
#define WVD_TYPE_SYNC 5u

/* frame lengths by type and the layout's offsets */
#define WVD_LEN_MUSIC 1198u
#define WVD_LEN_CMD 60u
#define WVD_LEN_DATA 1194u
#define WVD_LEN_SYNC 42u
#define WVD_OFF_TAG 32u
#define WVD_OFF_TYPE 39u
#define WVD_OFF_BODY 40u

/* UART command codes */
#define WVD_CMD_MUSIC_START 0x0Au
#define WVD_CMD_MUSIC_STOP 0x0Bu

typedef void* wvd_sema_t;

typedef struct {
    void* music_ready_queue;
    void* music_free_queue;
    uint8_t music_ready_num;
    uint8_t music_free_num;
    uint8_t bind_mode;
    uint16_t music_seq;
    uint16_t cmd_seq;
    uint16_t rx_seq;
    uint8_t music_stopped;
    uint8_t music_start_cnt;
    uint8_t dl_timer_started;
    uint32_t dl_frame_cnt;
    uint32_t cmd_queue_num;
    uint32_t cmd_free_num;
    uint16_t tx_frame_cnt;
    uint8_t audio_active;
    uint8_t music_param0;
    uint8_t music_param1;
    uint8_t music_param2;
    uint32_t channel;
    wvd_sema_t music_sema;
    wvd_sema_t mic_sema;
    wvd_sema_t cmd_sema;
    wvd_sema_t sync_sema;
    void* cmd_queue;
    void* cmd_pre_queue;
    wvd_sema_t tx_mutex;
    wvd_sema_t cmd_mutex;
    wvd_sema_t music_mutex;
} wvd_adapter_t;

/* A music packet buffer: the sequence and the audio go over the air (1154 bytes). */
typedef struct {
    uint16_t music_seq;
    uint8_t audio[WVD_AUDIO_BYTES];
    uint32_t tsf;
    uint8_t flag;
} wvd_music_pkt_t;
#define WVD_MUSIC_AIR_LEN (2u + WVD_AUDIO_BYTES)

/* The transmit descriptor of wvd_wifi_tx_hdl. */
typedef struct {
    uint8_t* data;
    uint32_t len;
    uint32_t timestamp;
    uint8_t type;
} wvd_tx_desc_t;

extern wvd_adapter_t g_wvd_adapter;
extern uint8_t g_dongle_uac_tx_buf[WVD_RING_SLOTS * WVD_AUDIO_BYTES];
extern uint8_t g_dongle_mic_rx_buf[WVD_RING_SLOTS * WVD_AUDIO_BYTES];
extern uint8_t g_dongle_mic_rx_idx;
extern uint8_t g_vender_tx_buf[WVD_AUDIO_BYTES];
extern struct timer_list g_check_dl_data;
extern struct timer_list g_connect_check_timer;
extern struct timer_list g_check_ul_data;
extern struct timer_list g_acs_timer;
extern uint8_t g_pair_profile[WVD_PROFILE_LEN];
extern char wvd_channel[4];

/* The access point's WPA2 passphrase (8 to 63 characters); 0, or -1 when refused. The build
 * option ZOR_WVD_AP_PASSPHRASE gives its initial value. */
int wvd_set_ap_passphrase(const char* passphrase);

void wvd_init_task(void);
void wvd_init(void);
void wvd_adapter_init(void);
void wvd_wifi_init(void);
void wvd_timers_queue_init(void);
int wvd_in_music_queue(uint32_t offset);
int wvd_poll_music_ready_queue(wvd_music_pkt_t* packet);
void wvd_in_uart_cmd_queue(uint8_t code, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
void wvd_uart_cmd_queue_poll(uint8_t* buf);
uint8_t wvd_vender_tx_data(const uint8_t* data, uint32_t len);
uint8_t wvd_vender_tx_cmd(const uint8_t* cmd, uint32_t len);
int wvd_wifi_tx_hdl(const wvd_tx_desc_t* desc);
void wvd_wifi_rx_mgnt(const uint8_t* frame, uint32_t len);
void wvd_wifi_rx_mgnt_hdl(char* buf, int buf_len, int flags, void* user_data);
void wvd_wifi_tx_cmd_task(void* param);
void wvd_wifi_connect_sync_task(void* param);
int wvd_get_auto_chl(void);
void wvd_swtich_clean_channel_task(void* context);
void wvd_switch_pair_bind_mode(uint8_t mode);
void wvd_enter_pair_linkback_mode(uint8_t mode);
void wvd_check_pair_connect_handler(void* context);
void wvd_check_pair_ul_data(void* context);
void wvd_check_dl_data(void* context);
void wvd_softap_del_sta(void);
int wvd_write_pair_profile(const uint8_t* profile, uint32_t len);
int wvd_read_pair_profile(void);

#ifdef __cplusplus
}
#endif

#endif
