/*
 * The GAP-to-application message path: GAP's state changes and prompts become 12-byte
 * messages in the application's IO queue, each announced by the event byte GAP_EVENT_IO_MSG in
 * its event queue (both queues given to gap_start_bt_stack). When the application chose
 * callbacks (le_gap_msg_info_way(false)) the message goes to its GAP callback as type
 * GAP_CB_GAP_MSG instead.
 */
#ifndef SOC_GAP_MSG_H
#define SOC_GAP_MSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GAP_EVENT_IO_MSG 2u
#define GAP_CB_GAP_MSG 0xA0u
#define GAP_IO_MSG_TYPE 0x0001u

enum {
    GAP_MSG_DEV_STATE_CHANGE = 1,     /* new_state, cause */
    GAP_MSG_CONN_STATE_CHANGE = 2,    /* conn_id, new_state, cause */
    GAP_MSG_CONN_PARAM_UPDATE = 3,    /* conn_id, new_state (status), cause */
    GAP_MSG_CONN_MTU_INFO = 4,        /* conn_id, value (MTU) */
    GAP_MSG_AUTHEN_STATE_CHANGE = 5,  /* conn_id, new_state, cause */
    GAP_MSG_BOND_PASSKEY_DISPLAY = 6, /* conn_id */
    GAP_MSG_BOND_PASSKEY_INPUT = 7,   /* conn_id, new_state (the request's flag) */
    GAP_MSG_BOND_OOB_INPUT = 8,       /* conn_id */
    GAP_MSG_BOND_USER_CONFIRM = 9,    /* conn_id */
    GAP_MSG_BOND_JUST_WORK = 10,      /* conn_id */
};

typedef struct {
    uint16_t type; /* GAP_IO_MSG_TYPE */
    uint16_t subtype;
    uint8_t conn_id;
    uint8_t new_state;
    uint16_t cause;
    uint16_t value;
    uint16_t reserved;
} gap_io_msg_t;

#ifdef __cplusplus
}
#endif

#endif
