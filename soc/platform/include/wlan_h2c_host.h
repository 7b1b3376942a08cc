/*
 * The one writer of the H2C mailboxes, on the driver's side: each command goes into the next
 * box in the order 0, 1, 2, 3, 0, ...: first the extension (payload bytes 3-6), then the box
 * (the id and payload bytes 0-2), whose write sets the box's valid bit and the H2C status bit
 * (bit 4 of the valid register). A box whose valid bit is still set is never overwritten: the
 * send reports busy and the caller tries again later.
 */
#ifndef SOC_WLAN_H2C_HOST_H
#define SOC_WLAN_H2C_HOST_H

#include <stdint.h>

#include "wlan_reg.h"
#include "wlanfw_host_if.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t next_box; /* the box the next command goes into */
} wlan_h2c_host_t;

static inline void wlan_h2c_host_init(wlan_h2c_host_t* p_host)
{
    p_host->next_box = 0;
}

/* 1 when the command was written, 0 when its box still holds an untaken command. */
static inline int wlan_h2c_host_send(wlan_h2c_host_t* p_host, uint8_t cmd_id,
                                     const uint8_t payload[WLANFW_H2C_PAYLOAD])
{
    const uint8_t box = p_host->next_box;
    if (wlan_reg_read8(WLANFW_REG_HMEBOX_VALID) & (1u << box)) return 0;
    wlan_reg_write32(WLANFW_REG_HMEBOX_EXT(box), (uint32_t)payload[3] | (uint32_t)payload[4] << 8 |
                                                     (uint32_t)payload[5] << 16 |
                                                     (uint32_t)payload[6] << 24);
    wlan_reg_write32(WLANFW_REG_HMEBOX(box), (uint32_t)cmd_id | (uint32_t)payload[0] << 8 |
                                                 (uint32_t)payload[1] << 16 |
                                                 (uint32_t)payload[2] << 24);
    p_host->next_box = (uint8_t)((box + 1u) % WLANFW_REG_HMEBOX_COUNT);
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif
