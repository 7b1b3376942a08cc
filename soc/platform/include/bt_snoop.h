/*
 * HCI snoop file of the host stand-in (log_snoop in bt_trace.h writes to it).
 *
 * Snooping is off until bt_snoop_start names a file; the file is created or truncated and
 * takes the btsnoop format: the header "btsnoop\0", version 1, datalink 1002 (H4: every record
 * begins with the packet-type byte), then one record per packet with big-endian fields:
 * original length, included length, flags (bit 0 received, bit 1 command or event), drops and
 * the time stamp in microseconds since year 0. Secrets are written as zeros: the long-term
 * keys of LE Enable Encryption and LE Long Term Key Request Reply, the key of LE Encrypt, the
 * Command Complete results of LE Encrypt and LE Rand, and the keys of the SMP Encryption,
 * Identity and Signing Information PDUs in ACL data (their continuation fragments too). The
 * debugging setting OTP_TRACE_SECRETS (bt_otp.h) writes them in the clear.
 */
#ifndef SOC_BT_SNOOP_H
#define SOC_BT_SNOOP_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool bt_snoop_start(const char* p_path);
void bt_snoop_stop(void);

#ifdef __cplusplus
}
#endif

#endif
