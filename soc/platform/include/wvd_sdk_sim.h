/*
 * Controls of the stand-in of the audio-dongle application's SDK services (wvd_sdk_sim.cpp),
 * for tests. Linux builds only.
 *
 * Calls of the AT-command handlers and of the Wi-Fi, beacon, HAL and PHY services go into the
 * driver-core stand-in's record (wlx_core_sim.h) as "name(args)": fATW3(sample_dongle),
 * wifi_on(2), wext_del_station(wlan0,AA:BB:..), wlx_hal_set_chnl_bw(wlan0,149,6,0,0), ...
 *
 * wifi_on brings interface 0 up through qorx_wlan_init and qorx_wlan_start and makes it an
 * access point (fw_state, BSSID = its MAC); wext_get_mode then answers 3 (master) unless set.
 * The key-value store keeps one file per key and the flash one file of its own, both in the
 * folder given to wvd_sdk_sim_reset; the flash starts erased (0xFF) and a write clears bits only,
 * as NOR flash does.
 *
 * The air: every frame wext_send_mgnt sends is kept, written to the capture file when one is
 * open (wlan_pcap.h, stamped with the virtual clock) and, when a headset is attached, sent to it
 * as a UDP datagram on 127.0.0.1. The datagrams between the stand-in and the headset begin with
 * one byte: 'F' a frame (header and body), 'T' a tick (then the virtual time in milliseconds, 4
 * bytes little-endian), 'M' a mode text, 'A' the headset's identity (its MAC, then the BSSID),
 * 'Q' the end; the headset answers each datagram with its frames ('F') and then 'E'. Frames
 * that came from the headset are handed to the event-7 handler by wvd_sdk_sim_air_deliver.
 */
#ifndef SOC_WVD_SDK_SIM_H
#define SOC_WVD_SDK_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clears every record, script, client and handler; files go into p_dir. */
void wvd_sdk_sim_reset(const char* p_dir);

/* The associated clients (at most WVD_AP_STA_NUM kept). */
void wvd_sdk_sim_set_clients(const uint8_t (*macs)[6], unsigned count);
/* The mode wext_get_mode answers; -1 goes back to the access point's own. */
void wvd_sdk_sim_set_mode(int mode);
/* The next call of op ("erase", "write", "read", "switch") fails. */
void wvd_sdk_sim_fail_next(const char* p_op);
/* The last element id the beacon took: its length and up to max bytes in out, or -1. */
int wvd_sdk_sim_bcn_ie(uint8_t id, uint8_t* out, size_t max);
/* Hands a frame to the registered handler of an event (from the calling thread); 0 when no
 * handler is registered. */
int wvd_sdk_sim_event(unsigned event, const uint8_t* buf, int len);

/* Frames sent with wext_send_mgnt since the reset. */
size_t wvd_sdk_sim_frame_count(void);
/* The n-th frame: its length, and up to max bytes in out. */
size_t wvd_sdk_sim_frame(size_t index, uint8_t* out, size_t max);

/* The capture file of the frames sent: 1 when it is open. */
int wvd_sdk_sim_pcap_open(const char* p_path);
/* 1 when everything reached the file. */
int wvd_sdk_sim_pcap_close(void);

/* Attaches the headset listening on 127.0.0.1:port; 1 when the socket is ready. */
int wvd_sdk_sim_air_attach(uint16_t port);
void wvd_sdk_sim_air_detach(void);
/* Sends a control datagram (kind and body) and takes the answers; 1 when 'E' came in time. */
int wvd_sdk_sim_air_control(char kind, const void* body, size_t len);
/* A tick of the virtual clock's current time. */
int wvd_sdk_sim_air_tick(void);
/* Frames the headset sent that wait for delivery. */
size_t wvd_sdk_sim_air_pending(void);
/* Hands the waiting frames to the event-7 handler; how many. */
size_t wvd_sdk_sim_air_deliver(void);

#ifdef __cplusplus
}
#endif

#endif
