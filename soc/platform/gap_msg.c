/*
 * The GAP-to-application message path (see gap_msg.h): GAP's messages into the application's
 * IO queue over the OS message queue, announced in its event queue.
 */

#include "gap_msg.h"

#include <string.h>

#include "blehost_gap.h"
#include "bt_trace.h"
#include "os_layer.h"

#define MSG_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

static void* gap_msg_evt_queue;
static void* gap_msg_io_queue;

void le_gap_msg_init(void* evt_queue, void* io_queue)
{
    gap_msg_evt_queue = evt_queue;
    gap_msg_io_queue = io_queue;
}

void gap_msg_deinit(void)
{
    gap_msg_evt_queue = NULL;
    gap_msg_io_queue = NULL;
}

static void post(uint16_t subtype, uint8_t conn_id, uint8_t new_state, uint16_t cause,
                 uint16_t value)
{
    gap_io_msg_t m;
    uint8_t event = GAP_EVENT_IO_MSG;
    memset(&m, 0, sizeof(m));
    m.type = GAP_IO_MSG_TYPE;
    m.subtype = subtype;
    m.conn_id = conn_id;
    m.new_state = new_state;
    m.cause = cause;
    m.value = value;
    if (!gap_msg_info_use_msg) {
        gap_call_app_cb(GAP_CB_GAP_MSG, &m);
        return;
    }
    if (gap_msg_io_queue == NULL || gap_msg_evt_queue == NULL) return;
    if (!os_msg_send(gap_msg_io_queue, &m, 0)) {
        MSG_TRACE(TRACE_LEVEL_ERROR, "!!!gap_msg: send io msg failed, subtype %d", subtype);
        return;
    }
    if (!os_msg_send(gap_msg_evt_queue, &event, 0))
        MSG_TRACE(TRACE_LEVEL_ERROR, "!!!gap_msg: send event failed, subtype %d", subtype);
}

void gap_send_dev_state_msg(uint8_t new_state, uint16_t cause)
{
    post(GAP_MSG_DEV_STATE_CHANGE, 0, new_state, cause, 0);
}

void gap_send_conn_state_msg(uint8_t conn_id, uint8_t new_state, uint16_t cause)
{
    post(GAP_MSG_CONN_STATE_CHANGE, conn_id, new_state, cause, 0);
}

void gap_send_conn_param_update_msg(uint8_t conn_id, uint8_t status, uint16_t cause)
{
    post(GAP_MSG_CONN_PARAM_UPDATE, conn_id, status, cause, 0);
}

void gap_send_mtu_info_msg(uint8_t conn_id, uint16_t mtu)
{
    post(GAP_MSG_CONN_MTU_INFO, conn_id, 0, 0, mtu);
}

void gap_send_authen_state_msg(uint8_t conn_id, uint8_t new_state, uint16_t cause)
{
    post(GAP_MSG_AUTHEN_STATE_CHANGE, conn_id, new_state, cause, 0);
}

void gap_send_bond_passkey_display_msg(uint8_t conn_id)
{
    post(GAP_MSG_BOND_PASSKEY_DISPLAY, conn_id, 0, 0, 0);
}

void gap_send_bond_passkey_input_msg(uint8_t conn_id, uint8_t flag)
{
    post(GAP_MSG_BOND_PASSKEY_INPUT, conn_id, flag, 0, 0);
}

void gap_send_bond_oob_input_msg(uint8_t conn_id)
{
    post(GAP_MSG_BOND_OOB_INPUT, conn_id, 0, 0, 0);
}

void gap_send_bond_user_confirm_msg(uint8_t conn_id)
{
    post(GAP_MSG_BOND_USER_CONFIRM, conn_id, 0, 0, 0);
}

void gap_send_bond_just_work_msg(uint8_t conn_id)
{
    post(GAP_MSG_BOND_JUST_WORK, conn_id, 0, 0, 0);
}
