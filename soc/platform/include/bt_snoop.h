/*
 * HCI snoop file of the host stand-in (log_snoop in bt_trace.h writes to it).
 *
 * Snooping is off until bt_snoop_start names a file; the file is created or truncated and
 * takes the btsnoop format: the header "btsnoop\0", version 1, datalink 1002 (H4: every record
 * begins with the packet-type byte), then one record per packet with big-endian fields:
 * original length, included length, flags (bit 0 received, bit 1 command or event), drops and
 * the time stamp in microseconds since year 0. The long-term keys of LE Enable Encryption and
 * LE Long Term Key Request Reply and the key of LE Encrypt are written as zeros.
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
