/*
 * Controls of the Wi-Fi driver-core stand-in (wlx_core_sim.cpp), for tests. They exist in the
 * Linux builds only.
 *
 * Every driver-core operation of wlx_core.h that the pieces call is recorded in call order as
 * "name" or "name(a,b,...)": an adapter or device argument as its interface name ("wlan0",
 * "wlan1"; "null" for none), numbers in decimal. Operations with a result give the scripted one:
 * wlx_core_sim_set_result sets it for every call from now, wlx_core_sim_fail_nth for the n-th
 * call from now only (1 = the next). The operations' default results are the successful ones.
 *
 * wlx_drv_probe makes a device with its private block, adapter and HAL data ("wlan0" for the
 * first, "wlan1" for a probe with a parent, MAC 00:E0:4C:00:00:01 / :02 unless set); devices
 * live until wlx_core_sim_reset. Their entry points record "open(wlanN)", "stop(wlanN)",
 * "xmit(wlanN,len)", "ioctl(wlanN,0xCMD)" and give the scripted results of "open", "stop",
 * "xmit" and "ioctl"; get_stats gives the device's record of wlx_core_sim_stats.
 *
 * The H2C sender writes the mailboxes of the register model through wlan_h2c_host.h and also
 * records each command; wlx_core_sim_h2c gives the n-th.
 */
#ifndef SOC_WLX_CORE_SIM_H
#define SOC_WLX_CORE_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees every device and socket buffer, clears the record, the scripts and the globals. */
void wlx_core_sim_reset(void);

size_t wlx_core_sim_call_count(void);
/* The n-th call (valid until the calling thread's next call of this). */
const char* wlx_core_sim_call(size_t index);
/* All calls, each followed by a space. */
const char* wlx_core_sim_calls(void);
/* Calls whose text begins with p_prefix. */
size_t wlx_core_sim_count(const char* p_prefix);
void wlx_core_sim_clear_calls(void);
/* Adds a text of another stand-in (a test's recorder) to the same record. */
void wlx_core_sim_note(const char* p_text);

void wlx_core_sim_set_result(const char* p_op, int value);
void wlx_core_sim_fail_nth(const char* p_op, uint32_t nth, int value);

/* The MAC address the next probe of interface idx gives its device. */
void wlx_core_sim_set_mac(int idx, const uint8_t mac[6]);
_adapter* wlx_core_sim_adapter(struct net_device* dev);
/* Called with each device wlx_drv_probe made, before the probe returns it. */
typedef void (*wlx_core_sim_probe_fn)(struct net_device* dev, void* p_ctx);
void wlx_core_sim_set_probe_hook(wlx_core_sim_probe_fn fn, void* p_ctx);
struct net_device_stats* wlx_core_sim_stats(struct net_device* dev);

/* The IPv4 address of interface idx (netif_is_valid_IP accepts it and the broadcast). */
void wlx_core_sim_set_ip(int idx, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/* Called by netif_rx (the IP stack taking a frame), after the call was recorded. */
typedef void (*wlx_core_sim_rx_fn)(int idx, unsigned int len, void* p_ctx);
void wlx_core_sim_set_rx_hook(wlx_core_sim_rx_fn fn, void* p_ctx);
/* Socket buffers handed out and not freed. */
uint32_t wlx_core_sim_live_skbs(void);

/* A station record of the adapter (linked into its association list when associated). */
struct sta_info* wlx_core_sim_add_sta(_adapter* padapter, const uint8_t mac[6], uint8_t mac_id,
                                      uint8_t init_rate, int associated);

/* The firmware's answers to the next report requests: each request that is answered sets
 * txrpt_rty_cnt_ready and copies the two records into g_fw_txrpt_stats. */
void wlx_core_sim_txrpt_answer(int retry_answers, int special_answers,
                               const wlx_fw_txrpt_stats_t records[2]);

/* The channel list of the last automatic channel choice: its length, up to max channels in out. */
size_t wlx_core_sim_auto_chl_list(uint8_t* out, size_t max);

/* H2C commands sent, in order. */
size_t wlx_core_sim_h2c_count(void);
/* 1 with the command's id, length and up to 7 bytes, 0 past the end. */
int wlx_core_sim_h2c(size_t index, uint8_t* p_id, uint32_t* p_len, uint8_t bytes[7]);
/* Forgets the commands recorded so far (the mailboxes stay as they are). */
void wlx_core_sim_reset_h2c(void);
/* A sender that finds its box still valid waits 1 ms (wlx_msleep_os: call it from a task) and
 * tries again, at most ms times, before it fails (0, the default: it fails at once). */
void wlx_core_sim_h2c_wait(uint32_t ms);
/* Called after each command written, outside the record's lock (the MAC raising the
 * low-power core's H2C interrupt, in a joint test). */
typedef void (*wlx_core_sim_h2c_fn)(uint8_t cmd_id, void* p_ctx);
void wlx_core_sim_set_h2c_hook(wlx_core_sim_h2c_fn fn, void* p_ctx);

#ifdef __cplusplus
}
#endif

#endif
