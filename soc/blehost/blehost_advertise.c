/*
 * GAP LE advertising: legacy advertising parameters and data, start, stop and update of a
 * running advertisement, each carried out as a short chain of interface requests that
 * advances on each answer, and the advertising bits of the device state.
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_trace.h"

#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

#define ADV_DATA_MAX 31u
#define ADV_FLAG_ALL (GAP_ADV_FLAG_DATA | GAP_ADV_FLAG_PARAM | GAP_ADV_FLAG_SCAN_RSP)

static uint8_t gap_param_adv_local_addr_type;
static uint8_t gap_param_adver_data[ADV_DATA_MAX] = {0x02, 0x01, 0x05};
static uint8_t gap_param_adver_data_len = 3;
static uint8_t gap_param_scan_rsp_data[ADV_DATA_MAX];
static uint8_t gap_param_scan_rsp_data_len;
static uint8_t gap_param_adv_event_type;
static uint8_t gap_param_adv_direct_addr_type;
static uint8_t gap_param_adv_direct_addr[6];
static uint8_t gap_param_adv_chan_map = 7;
static uint8_t gap_param_adv_filter_policy;
static uint16_t gap_param_adv_min_interval = 0x0020;
static uint16_t gap_param_adv_max_interval = 0x0400;

uint8_t gap_adv_flag = ADV_FLAG_ALL;
uint8_t gap_update_param;

static uint16_t invalid_set(uint16_t type)
{
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_set_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

static bool byte_param(uint8_t len, const uint8_t* v, uint8_t max, uint8_t* p_dest)
{
    if (len != 1 || v[0] > max) return false;
    *p_dest = v[0];
    return true;
}

uint16_t le_adv_set_param(uint16_t type, uint8_t len, const void* p_value)
{
    const uint8_t* v = p_value;
    bool ok = false;
    if (v == NULL) return invalid_set(type);
    switch (type) {
        case 0x0260:
            ok = byte_param(len, v, 1, &gap_param_adv_local_addr_type);
            break;
        case 0x0261:
            if (len > ADV_DATA_MAX) return invalid_set(type);
            memcpy(gap_param_adver_data, v, len);
            gap_param_adver_data_len = len;
            gap_adv_flag |= GAP_ADV_FLAG_DATA;
            return GAP_CAUSE_SUCCESS;
        case 0x0262:
            if (len > ADV_DATA_MAX) return invalid_set(type);
            memcpy(gap_param_scan_rsp_data, v, len);
            gap_param_scan_rsp_data_len = len;
            gap_adv_flag |= GAP_ADV_FLAG_SCAN_RSP;
            return GAP_CAUSE_SUCCESS;
        case 0x0263:
            ok = byte_param(len, v, 4, &gap_param_adv_event_type);
            break;
        case 0x0264:
            ok = byte_param(len, v, 1, &gap_param_adv_direct_addr_type);
            break;
        case 0x0265:
            ok = len == 6;
            if (ok) memcpy(gap_param_adv_direct_addr, v, 6);
            break;
        case 0x0266:
            ok = byte_param(len, v, 7, &gap_param_adv_chan_map);
            break;
        case 0x0267:
            ok = byte_param(len, v, 3, &gap_param_adv_filter_policy);
            break;
        case 0x0268:
            ok = len == 2;
            if (ok) memcpy(&gap_param_adv_min_interval, v, 2);
            break;
        case 0x0269:
            ok = len == 2;
            if (ok) memcpy(&gap_param_adv_max_interval, v, 2);
            break;
        default:
            break;
    }
    if (!ok) return invalid_set(type);
    gap_adv_flag |= GAP_ADV_FLAG_PARAM;
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_adv_get_param(uint16_t type, void* p_value)
{
    uint8_t* v = p_value;
    if (v != NULL) {
        switch (type) {
            case 0x0260:
                v[0] = gap_param_adv_local_addr_type;
                return 0;
            case 0x0261:
                memcpy(v, gap_param_adver_data, gap_param_adver_data_len);
                return 0;
            case 0x0262:
                memcpy(v, gap_param_scan_rsp_data, gap_param_scan_rsp_data_len);
                return 0;
            case 0x0263:
                v[0] = gap_param_adv_event_type;
                return 0;
            case 0x0264:
                v[0] = gap_param_adv_direct_addr_type;
                return 0;
            case 0x0265:
                memcpy(v, gap_param_adv_direct_addr, 6);
                return 0;
            case 0x0266:
                v[0] = gap_param_adv_chan_map;
                return 0;
            case 0x0267:
                v[0] = gap_param_adv_filter_policy;
                return 0;
            case 0x0268:
                memcpy(v, &gap_param_adv_min_interval, 2);
                return 0;
            case 0x0269:
                memcpy(v, &gap_param_adv_max_interval, 2);
                return 0;
            default:
                break;
        }
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_get_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

void start_advertising_by_steps(void)
{
    GAP_TRACE(TRACE_LEVEL_TRACE, "start_advertising_by_steps: 0x%02x", gap_adv_flag);
    if (gap_adv_flag & GAP_ADV_FLAG_PARAM) {
        gap_adv_flag &= (uint8_t)~GAP_ADV_FLAG_PARAM;
        btif_le_adv_param_set_req(gap_param_adv_event_type, gap_param_adv_filter_policy,
                                  gap_param_adv_chan_map, gap_param_adv_min_interval,
                                  gap_param_adv_max_interval, gap_param_adv_direct_addr,
                                  gap_param_adv_direct_addr_type, gap_param_adv_local_addr_type);
    } else if (gap_adv_flag & GAP_ADV_FLAG_SCAN_RSP) {
        gap_adv_flag &= (uint8_t)~GAP_ADV_FLAG_SCAN_RSP;
        btif_le_adv_data_set_req(1, gap_param_scan_rsp_data_len, gap_param_scan_rsp_data);
    } else if (gap_adv_flag & GAP_ADV_FLAG_DATA) {
        gap_adv_flag &= (uint8_t)~GAP_ADV_FLAG_DATA;
        btif_le_adv_data_set_req(0, gap_param_adver_data_len, gap_param_adver_data);
    } else if (gap_adv_flag & GAP_ADV_FLAG_ENABLE) {
        gap_adv_flag &= (uint8_t)~GAP_ADV_FLAG_ENABLE;
        btif_le_adv_req(1);
    }
}

static bool connectable(void)
{
    return gap_param_adv_event_type == 0 || gap_param_adv_event_type == 1 ||
           gap_param_adv_event_type == 4;
}

uint16_t le_adv_start(void)
{
    if (gap_adv_state() != GAP_ADV_IDLE || gap_update_param) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_start: invalid state %d", gap_adv_state());
        return GAP_CAUSE_INVALID_STATE;
    }
    if (connectable() && le_get_idle_link_num() == 0) {
        GAP_TRACE(TRACE_LEVEL_ERROR,
                  "!!!le_adv_start: connection limit exceeded, can't send connectable adv");
        return GAP_CAUSE_CONN_LIMIT;
    }
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_adv_start");
    gap_adv_flag |= GAP_ADV_FLAG_ENABLE;
    gap_set_adv_state(GAP_ADV_START);
    start_advertising_by_steps();
    gap_send_dev_state(0);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_adv_stop(void)
{
    if (gap_adv_state() != GAP_ADV_ADVERTISING || gap_update_param) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_stop: invalid state %d", gap_adv_state());
        return GAP_CAUSE_INVALID_STATE;
    }
    if (!btif_le_adv_req(0)) return GAP_CAUSE_SEND_REQ_FAILED;
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_adv_stop");
    gap_set_adv_state(GAP_ADV_STOP);
    gap_send_dev_state(0);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_adv_update_param(void)
{
    uint16_t ret;
    const uint8_t state = gap_adv_state();
    if (gap_adv_flag & ADV_FLAG_ALL) {
        if ((gap_adv_flag & GAP_ADV_FLAG_PARAM) && state != GAP_ADV_IDLE)
            ret = GAP_CAUSE_INVALID_STATE;
        else if (!(gap_adv_flag & GAP_ADV_FLAG_PARAM) && state == GAP_ADV_START)
            ret = GAP_CAUSE_INVALID_STATE;
        else if (gap_update_param)
            ret = GAP_CAUSE_ALREADY;
        else
            ret = GAP_CAUSE_SUCCESS;
    } else if (state == GAP_ADV_START) {
        ret = GAP_CAUSE_INVALID_STATE;
    } else if (gap_update_param) {
        ret = GAP_CAUSE_ALREADY;
    } else {
        ret = GAP_CAUSE_INVALID_PARAM;
    }
    if (ret != GAP_CAUSE_SUCCESS) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_update_param: failed ret %d", ret);
        return ret;
    }
    gap_update_param = 1;
    start_advertising_by_steps();
    return GAP_CAUSE_SUCCESS;
}

static void set_rsp(const btif_up_msg_t* p)
{
    const uint16_t cause = p->cmd == 0x0134 ? p->p.cause.cause : p->p.kind_cause.cause;
    if ((gap_adv_flag & (ADV_FLAG_ALL | GAP_ADV_FLAG_ENABLE)) != 0 || !gap_update_param) {
        start_advertising_by_steps();
        return;
    }
    /* an update ran and nothing is pending any more */
    {
        gap_cb_cause_t r;
        gap_update_param = 0;
        r.cause = cause;
        gap_call_app_cb(GAP_CB_ADV_UPDATE, &r);
    }
}

void le_adv_handle_le_advertise_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t mode = p->p.kind_cause.kind;
    const uint16_t cause = p->p.kind_cause.cause;
    if (cause == 0) {
        if (mode == 1) {
            gap_set_adv_state(GAP_ADV_ADVERTISING);
        } else if (mode == 0) {
            gap_set_adv_state(GAP_ADV_IDLE);
            gap_device_state &= (uint8_t)~GAP_STATE_ADV_SUB;
        }
    } else {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_adv_handle_le_advertise_rsp: failed cause 0x%x", cause);
        if (mode == 1) {
            gap_set_adv_state(GAP_ADV_IDLE);
            gap_device_state &= (uint8_t)~GAP_STATE_ADV_SUB;
        } else if (mode == 0) {
            if (gap_adv_state() == GAP_ADV_STOP) {
                gap_set_adv_state(GAP_ADV_ADVERTISING);
            } else {
                gap_set_adv_state(GAP_ADV_IDLE);
                gap_device_state &= (uint8_t)~GAP_STATE_ADV_SUB;
            }
        }
    }
    gap_send_dev_state(cause);
}

void le_adv_handle_le_high_duty_adv_timeout_info(void* p_msg)
{
    (void)p_msg;
    if (gap_adv_state() != GAP_ADV_ADVERTISING) return;
    gap_set_adv_state(GAP_ADV_IDLE);
    gap_device_state &= (uint8_t)~GAP_STATE_ADV_SUB;
    gap_send_dev_state(0);
}

void le_adv_handle_btif_msg(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    switch (p->cmd) {
        case 0x0132:
            le_adv_handle_le_advertise_rsp(p_msg);
            break;
        case 0x0134:
        case 0x0136:
            set_rsp(p);
            break;
        case 0x0182:
            le_adv_handle_le_high_duty_adv_timeout_info(p_msg);
            break;
        default:
            break;
    }
}

void gap_adv_deinit(void)
{
    gap_param_adv_local_addr_type = 0;
    gap_param_scan_rsp_data_len = 0;
    memset(gap_param_scan_rsp_data, 0, sizeof(gap_param_scan_rsp_data));
    gap_param_adv_event_type = 0;
    gap_param_adv_direct_addr_type = 0;
    gap_param_adv_chan_map = 7;
    gap_param_adv_filter_policy = 0;
    gap_param_adv_min_interval = 0x0020;
    gap_param_adv_max_interval = 0x0400;
    gap_adv_flag = ADV_FLAG_ALL;
    gap_update_param = 0;
}
