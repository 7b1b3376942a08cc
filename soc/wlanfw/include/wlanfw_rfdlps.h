/*
 * The RF calibration values kept across power gating (RF_DLPS_Parm), in both builds of the
 * firmware: two 32-bit words packed from the RF registers before the MAC loses power and
 * written back, each under its latch bit, after it came back.
 *
 * Word 0: X2K_DATA1 (bit 0), X2K_DATA2 (1), X2K_DATA3 (2-5), X2K_DATA4 (6-8), SYN_AAC_DATA1
 * (9-10), SYN_AAC_DATA2 (11-15), SYNLP_AAC_DATA1 (16-17), SYNLP_AAC_DATA2 (18-22), RCK_DATA
 * (23-27). Word 1: LOK_DATA (0-11), LCK_DATA1 (16-23), LCK_DATA2 (24-31).
 *
 * This header stands alone (it includes only wlan_reg.h), so both wlanfw.h and wlanfw_rcu.h
 * take it.
 */
#ifndef SOC_WLANFW_RFDLPS_H
#define SOC_WLANFW_RFDLPS_H

#include <stdint.h>

#include "wlan_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the RF fields into the two words. */
void RfDlpsParmPack(uint32_t words[2]);
/* Writes the fields of the two words back into the RF registers. */
void RfDlpsParmRestore(const uint32_t words[2]);

#ifdef __cplusplus
}
#endif

#endif
