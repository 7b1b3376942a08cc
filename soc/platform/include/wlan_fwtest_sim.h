/*
 * Stand-ins of the Linux builds for what the firmware's debug shell and self-tests call outside
 * themselves, and their controls: the MAC's security engine (HMAC-SHA1, HMAC-MD5, AES-128,
 * AES-CMAC and ARC4 on mbed TLS; the AES key unwrap and the TKIP Michael MIC written here), the
 * packet-buffer access engine, the loopback path with its TX capture, the PHY register
 * routines, the self-tests' state block and the console that calls a command's handler.
 * wlan_mac_sim_reset() resets them too.
 */
#ifndef SOC_WLAN_FWTEST_SIM_H
#define SOC_WLAN_FWTEST_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "wlanfw_dbg.h"

#ifdef __cplusplus
extern "C" {
#endif

void wlan_fwtest_sim_reset(void);

/* The engine's next operations of the named routine (e.g. "RC4Ipsec_5934D_ROM") flip bit of
 * output byte; NULL: no flip. */
void wlan_sec_engine_sim_flip(const char* p_routine, uint16_t byte, uint8_t bit);

/* The engine's Michael MIC over plain bytes (the TKIP routine puts the header before them). */
void wlan_sec_engine_sim_michael(const uint8_t key[8], const uint8_t* p_msg, size_t len,
                                 uint8_t out[8]);

/* The PHY's own registers behind the indirect routines (base band by address, RF by path and
 * register). */
uint32_t wlan_phy_regs_sim_bb(uint32_t reg);
void wlan_phy_regs_sim_set_bb(uint32_t reg, uint32_t value);
uint32_t wlan_phy_regs_sim_rf(uint8_t path, uint32_t reg);
void wlan_phy_regs_sim_set_rf(uint8_t path, uint32_t reg, uint32_t value);
/* An RF or base-band register whose writes the PHY ignores (reg 0xFFFFFFFF: none). */
void wlan_phy_regs_sim_stuck_bb(uint32_t reg);

/* The packet-buffer access engine refuses its nth access from now (1 = the next; 0 never). */
void wlan_pktbuf_sim_fail(uint32_t nth);
uint32_t wlan_pktbuf_sim_accesses(void);

/* The loopback path: frames sent through the management queue since the reset, and the first
 * 4096 of them as the 802.11 frame: the bytes after the 40-byte descriptor, as many as its
 * length in bytes 0-1, at most 128 (the frame's function returns the full length). */
size_t wlan_loopback_sim_sent(void);
size_t wlan_loopback_sim_frame(size_t index, uint8_t* p_out, size_t cap);
/* The nth send from now fails (1 = the next; 0 never). */
void wlan_loopback_sim_fail(uint32_t nth);
/* Called after each frame went out (the answer of the test's hardware); NULL: none. */
typedef void (*wlan_loopback_sim_fn)(const uint8_t* p_frame, size_t len);
void wlan_loopback_sim_on_send(wlan_loopback_sim_fn fn);

/* The console: splits the line into words and, when the first names an entry of the table
 * (in any case), calls its handler with the words after it. Returns what was printed during
 * the call (valid until the next call); words beyond max are dropped. */
const char* wlan_console_sim_run(const FW_COMMAND_TABLE* p_table, size_t entries,
                                 const char* p_line);

#ifdef __cplusplus
}
#endif

#endif
