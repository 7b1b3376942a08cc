/*
 * The one capture writer of the WLAN tests: IEEE 802.11 frames without FCS in a classic pcap
 * file (LINKTYPE_IEEE802_11, 105), for tshark and scapy to dissect. Little-endian, microsecond
 * time stamps. Linux builds only.
 */
#ifndef SOC_WLAN_PCAP_H
#define SOC_WLAN_PCAP_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WLAN_PCAP_LINKTYPE_IEEE802_11 105u
#define WLAN_PCAP_SNAPLEN 65535u

static inline void wlan_pcap_put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Creates the file with its header; NULL when it cannot be written. */
static inline FILE* wlan_pcap_open(const char* p_path)
{
    FILE* f = fopen(p_path, "wb");
    if (!f) return NULL;
    uint8_t h[24];
    wlan_pcap_put32(h, 0xA1B2C3D4u);
    h[4] = 2; /* version 2.4 */
    h[5] = 0;
    h[6] = 4;
    h[7] = 0;
    wlan_pcap_put32(h + 8, 0);  /* time zone */
    wlan_pcap_put32(h + 12, 0); /* accuracy */
    wlan_pcap_put32(h + 16, WLAN_PCAP_SNAPLEN);
    wlan_pcap_put32(h + 20, WLAN_PCAP_LINKTYPE_IEEE802_11);
    if (fwrite(h, 1, sizeof h, f) != sizeof h) {
        fclose(f);
        return NULL;
    }
    return f;
}

/* Appends one frame (MAC header and body, no FCS) stamped time_us; 0 when it failed. */
static inline int wlan_pcap_write(FILE* f, uint64_t time_us, const uint8_t* p_frame, uint32_t len)
{
    if (!f || len > WLAN_PCAP_SNAPLEN) return 0;
    uint8_t r[16];
    wlan_pcap_put32(r, (uint32_t)(time_us / 1000000u));
    wlan_pcap_put32(r + 4, (uint32_t)(time_us % 1000000u));
    wlan_pcap_put32(r + 8, len);
    wlan_pcap_put32(r + 12, len);
    return fwrite(r, 1, sizeof r, f) == sizeof r && fwrite(p_frame, 1, len, f) == len;
}

/* 0 when everything reached the file. */
static inline int wlan_pcap_close(FILE* f)
{
    return f ? fclose(f) : 0;
}

#ifdef __cplusplus
}
#endif

#endif
