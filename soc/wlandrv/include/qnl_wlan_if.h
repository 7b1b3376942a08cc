/*
 * qnl_wlan_if: the application core's WLAN glue (timer and net-device shims, the interface
 * table, bring-up and take-down, socket-buffer hand-over, statistics) and the qorx_ control
 * API with access-point and mode control.
 *
 * Control-API results: 0 done, -1 refused (-2 for a failed power wake-up and for the UC power-
 * save operations while that mode is off), else the value asked for. Interface names select
 * entry 0 when their first five characters are "wlan0", else entry 1.
 */
#ifndef SOC_QNL_WLAN_IF_H
#define SOC_QNL_WLAN_IF_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One record per WLAN interface: index 0 "wlan0", index 1 the second interface. */
typedef struct {
    struct net_device* dev; /* NULL while the interface is not initialised */
    struct sk_buff* skb;    /* the frame being handed up, for the length of one hand-over */
    int32_t tx_busy;        /* sends in progress in the IP stack */
    int32_t rx_busy;        /* receive hand-overs in progress */
    uint8_t enable;         /* 1 while the interface is up for traffic */
    uint8_t mac[6];
    rtos_sema_t netif_rx_sema; /* serialises receive hand-overs (count 1) */
} Qorx_wlan_t;

extern Qorx_wlan_t qorx_wlan_info[2];
extern int timer_used_num;

/* ioctl commands the API itself issues or refuses while the RF is off through it */
#define QNLIOCSIWFREQ 0x8B04
#define QNLIOCSIWMODE 0x8B06
#define QNLIOCSIWAP 0x8B14
#define QNLIOCSIWSCAN 0x8B18
#define QNLIOCSIWESSID 0x8B1A

/* switches and tunables */
extern uint32_t wlx_ap_compatibilty_enabled;
extern uint16_t auth_timeout, assoc_timeout, EAP1_timeout, EAP2_timeout;
extern uint8_t auth_limit, assoc_limit, EAP_limit;
extern uint32_t connect_timelimit;
extern uint8_t wlx_powersave_in_STA_AP_mode_enabled;
extern uint8_t wlx_pmf_mode;
extern uint8_t wlx_wvd_app_flag;
extern uint8_t wlx_wvd_connect_pair_done;
extern uint8_t wlx_wvd_pair_hdst_mac[6];
extern uint8_t wlx_bw_10M;
extern uint8_t wlx_wvd_pair_mode;
extern uint8_t wlx_scan_with_ssid_by_extended_security;
extern uint8_t wlx_scan_with_extended_countryinfo;
extern uint8_t wlx_channel_switch_announcement;
extern uint8_t wlx_rts_cts_mode;
extern uint32_t qorx_wlan_sta_link_err;
extern uint8_t bcn_change_cnt;
extern uint8_t qorx_set_specific_pkt_wakeup;
extern uint8_t wlx_support_user_tx_rate;
extern uint8_t wlx_support_user_extra_channels;
extern uint8_t wlx_support_token_based_xmit;
extern uint32_t wlx_close_rf_enable;

void init_timer_wrapper(void);
void deinit_timer_wrapper(void);
void timer_wrapper(rtos_timer_t timer_hdl);
void init_timer(struct timer_list* timer);
void mod_timer(struct timer_list* timer, uint32_t delay_time_ms);
int timer_pending(const struct timer_list* timer);
void cancel_timer_ex(struct timer_list* timer);
void del_timer_sync(struct timer_list* timer);
void wlx_init_timer(_timer* ptimer, void* padapter, TIMER_FUN pfunc, void* cntx, const char* name);
void wlx_set_timer(_timer* ptimer, uint32_t delay_time_ms);
int wlx_cancel_timer(_timer* ptimer);
void wlx_del_timer(_timer* ptimer);
struct net_device* alloc_etherdev(int sizeof_priv);
void free_netdev(struct net_device* dev);
int dev_alloc_name(struct net_device* net_dev, const char* ifname);
int qorx_get_idx_bydev(const struct net_device* dev);
int qorx_wlan_init(int idx_wlan, wlx_mode_t mode);
void qorx_wlan_deinit(void);
void qorx_wlan_deinit_fastly(void);
void qorx_wlan_deinit_if2(void);
int qorx_wlan_start(int idx_wlan);
int qorx_wlan_check_isup(int idx);
int qorx_wlan_running(unsigned char idx);
void qorx_wlan_tx_inc(int idx);
void qorx_wlan_tx_dec(int idx);
struct sk_buff* qorx_wlan_get_recv_skb(int idx);
struct sk_buff* qorx_wlan_alloc_skb(unsigned int total_len);
void qorx_wlan_send_skb(int idx, struct sk_buff* skb);
void qorx_netif_rx(struct sk_buff* skb);
void qorx_wlan_statistic(unsigned char idx);
void qorx_wlan_statistic_extended(unsigned char idx);
int qorx_wlan_get_statistic(const char* ifname, struct net_device_stats* stats);
int qorx_wlan_txrpt_statistic(const char* ifname, wlx_fw_txrpt_stats_t* txrpt_stats);
void qorx_dump_skb_buffers(void);
unsigned char qorx_wlan_get_wlan_tx_ave_rate(void);
unsigned char qorx_wlan_get_wlan_rx_ave_rate(void);
int qorx_wlan_control(unsigned long cmd, void* data);
int qorx_get_auto_chl(const char* ifname, unsigned char* channel_set, unsigned char channel_num);
int qorx_del_station(const char* ifname, unsigned char* hwaddr);
int qorx_wlan_tx_sa_query(unsigned char key_type);
int qorx_wlan_tx_deauth(unsigned char b_broadcast, unsigned char key_type);
int qorx_wlan_tx_auth(void);
int qorx_set_sta_num(unsigned char ap_sta_num);
int qorx_wlan_get_sta_max_data_rate(unsigned short* inidata_rate);
int qorx_wlan_get_macid(unsigned char* macid0, unsigned char* macid1);
int qorx_wlan_handshake_done(void);
int qorx_wlan_is_connected_to_ap(void);
int qorx_wlan_get_cur_wireless_mode(void);
int qorx_wlan_get_wireless_mode(unsigned char* pmode);
int qorx_wlan_check_bus(void);
int qorx_get_security_mode_full(const char* ifname);
unsigned char* qorx_wlan_get_saved_bssid(void);
int qorx_wlan_get_pbuddy_rssi(int* rssi);
unsigned char qorx_wlan_get_wowlan_reason(void);
int qorx_wlan_get_is_survey(void);
int qorx_wlan_get_assoc_rate(unsigned char* assoc_rate);
int qorx_wlan_get_clm_info(unsigned char* clm_ratio);
uint32_t qorx_wlan_get_link_err(void);
int qorx_wlan_is_mp(void);
int qorx_wlan_btcoex_lps_enabled(void);
int qorx_set_tx_power_percentage(unsigned long power_percentage_idx);
int qorx_wlan_rf_on(void);
int qorx_wlan_rf_off(void);
int qorx_wlan_open_rf_5934d(void);
int qorx_wlan_close_rf_5934d(void);
int qorx_wlan_wireless_mode(unsigned char mode);
int qorx_wlan_set_wpa_mode(const char* ifname, int wpa_mode);
int qorx_wlan_set_wps_phase(unsigned char is_trigger_wps);
int qorx_wlan_set_rate_bitmap(uint32_t rate_bitmap);
int qorx_wlan_set_auto_rate_fallback(uint32_t rate_fallback_1_4, uint32_t rate_fallback_5_8);
int qorx_wlan_set_retry_limit(unsigned char retry_limit);
int qorx_wlan_set_tx_data_rate(int data_rate);
int qorx_wlan_set_igi(unsigned char igi, unsigned char enable);
int qorx_wlan_change_channel_plan(unsigned char channel_plan);
int qorx_change_mac_address_from_ram(int idx, unsigned char* mac);
int qorx_wlan_map_read(unsigned char* data, unsigned short cnts);
void qorx_wlan_map_in_efuse(unsigned char map_in_efuse);
int qorx_set_tx_pause(unsigned char pause);
void qorx_wlan_disable_dpk(void);
int qorx_wlan_set_softap_gkey_interval(unsigned char wlan_idx, int interval);
int qorx_set_null1_param(uint32_t check_period, uint32_t pkt_num, uint8_t limit, uint8_t interval);
int qorx_wlan_set_link_err(uint32_t errbit);
int wlx_ps_enable(int enable);
int qorx_wlan_ucps_enable(unsigned char enable);
int qorx_wlan_ucps_auto_rf_off_cmd(unsigned char enable, uint32_t timeout);
int qorx_wlan_ucps_close_rf(void);
int qorx_wlan_ucps_sniffer_param(unsigned char sniffer_time, uint32_t sniffer_interval);
void qorx_wlan_PRE_SLEEP_PROCESSING(void);
int qorx_coex_set_wifi_slot(unsigned char wifi_slot);
int qorx_coex_ble_scan_duty_update(unsigned char duty);
int qorx_coex_set_wlan_slot_random(unsigned char temp);
int qorx_coex_set_wlan_slot_preempting(unsigned char bitmask);
int qorx_coex_set_wlan_lps_coex(unsigned char enable);
void qorx_wlan_btcoex_set_bt_state(unsigned char state);
void qorx_wlan_pinmux_extBT(unsigned char PinLocation, unsigned char Operation);
int qorx_wlan_extBT_init(void);
int qorx_wlan_extBT_deinit(void);
void qorx_wlan_set_wvd_enable_flag(unsigned char enable);
unsigned char qorx_wlan_get_wvd_enable_flag(void);
void qorx_wlan_set_wvd_connect_hdst_flag(unsigned char enable);
unsigned char qorx_wlan_get_wvd_connect_hdst_flag(void);
void qorx_wlan_set_wvd_pair_hdst_mac(const unsigned char* mac);
unsigned char* qorx_wlan_get_wvd_pair_hdst_mac(void);
void qorx_wlan_set_wvd_pair_mode(unsigned char mode);
unsigned char qorx_wlan_get_wvd_pair_mode(void);
void qorx_wlan_set_bw_10M(unsigned char enable);
unsigned char qorx_wlan_get_bw_10M(void);
void qorx_wlan_set_wvd_bw_10M(unsigned char enable);
unsigned char qorx_wlan_get_wvd_bw_10M(void);
int qorx_wlan_process_wvd_ie(_adapter* padapter, const unsigned char* pframe, uint32_t pkt_len);
void qorx_wlan_enable_proassocaite(unsigned char enable);
void qorx_wlan_enable_check_bcn_info(unsigned char enable);
void qorx_wlan_enable_issue_deauth(unsigned char enable);
void qorx_wlan_enable_wep_auth_algo_switch(unsigned char enable);
void qorx_wlan_enable_delayed_reordering(unsigned char enable);
void qorx_wlan_enable_link_status_check(unsigned char enable);
void qorx_wlan_enable_delay_before_power_save(unsigned char enable);
void qorx_wlan_enable_mac_address_carry(unsigned char enable);
int qorx_wlan_ap_compatibility_is_enable(uint32_t bitmap);
void qorx_wlan_enable_powersave_in_STA_AP_mode(void);
void qorx_wlan_disable_powersave_in_STA_AP_mode(void);
int qorx_set_pmf(unsigned char mode);
void qorx_wlan_set_no_beacon_timeout(unsigned char timeout_sec);
void qorx_wlan_set_scan_chan_interval(unsigned short interval_ms);
void qorx_wlan_set_partial_scan_retry_times(unsigned char times);
void qorx_wlan_set_max_assoc_timeout(uint32_t timeout_ms);
void qorx_wlan_set_max_handshake_timeout(uint32_t timeout_ms);
void qorx_wlan_set_no_tx_time_limit(int limit_time);
void qorx_wlan_set_power_limit(unsigned char enable);
void qorx_wlan_set_specific_pkt_wakeup(unsigned char enable);
int qorx_wlan_beacon_change_count_set(unsigned char count);
unsigned char qorx_wlan_beacon_change_count_get(void);
int qorx_set_psk_eap_interval(uint32_t psk_sleeptime, uint32_t eap_sleeptime);
void qorx_set_connect_retry_limit(unsigned char reauth_limit, unsigned char reassoc_limit,
                                  unsigned char eap_limit);
void qorx_set_connect_retry_interval(uint32_t reauth_to, uint32_t reassoc_to, uint32_t eap1_to,
                                     uint32_t eap2_to);
void qorx_set_low_power_connect_timeout(uint32_t timeout);
void qorx_set_rf_close(uint32_t enable);
uint32_t qorx_get_rf_close(void);
void qorx_wlan_enable_scan_with_ssid_by_extended_security(unsigned char enable);
unsigned char qorx_wlan_scan_with_ssid_by_extended_security_is_enable(void);
void qorx_wlan_enable_scan_with_extended_countryinfo(unsigned char enable);
unsigned char qorx_wlan_scan_with_extended_countryinfo_is_enable(void);
void qorx_wlan_enable_channel_switch_announcement(unsigned char enable);
unsigned char qorx_wlan_channel_switch_announcement_is_enable(void);
void qorx_set_rts_cts_mode(unsigned char mode);
void qorx_wlan_set_support_user_tx_rate(unsigned char enable);
unsigned char qorx_wlan_get_support_user_tx_rate(void);
void qorx_wlan_set_support_user_extra_channels(unsigned char enable);
unsigned char qorx_wlan_get_support_user_extra_channels(void);
void qorx_wlan_set_support_token_based_xmit(unsigned char enable);
unsigned char qorx_wlan_get_support_token_based_xmit(void);
int qorx_wlan_set_slient_softap(unsigned char enable);
int qorx_wlan_tune_ap_chn_en(unsigned char enable);
int qorx_wlan_set_customized_channel_plan(const customized_chl_cfg* chnlplan2_4,
                                          unsigned char chnlnum2_4,
                                          const customized_chl_cfg* chnlplan5,
                                          unsigned char chnlnum5, unsigned char regulation2_4,
                                          unsigned char regulation5);
int qorx_suspend_softap(const char* ifname);
int qorx_suspend_softap_beacon(const char* ifname);
int qorx_resume_softap(const char* ifname);
int qorx_remove_softap_in_concurrent_mode(const char* ifname);
int qorx_reattach_softap_in_concurrent_mode(const char* ifname);
int qorx_wlan_reinit_drv_sw(const char* ifname, int mode);
int qorx_set_mode_prehandle(unsigned char curr_mode, unsigned char next_mode, const char* ifname);
int qorx_set_mode_posthandle(unsigned char curr_mode, unsigned char next_mode, const char* ifname);

#ifdef __cplusplus
}
#endif

#endif
