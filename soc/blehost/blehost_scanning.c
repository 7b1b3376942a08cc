/*
 * GAP LE scanning: scan parameters, start and stop as interface requests, the scan bits of
 * the device state, delivery of scan reports to the application, and an optional filter that
 * drops reports whose advertising data lacks a byte pattern at a position before they become
 * messages.
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_gap.h"
#include "bt_trace.h"

/* Keeps the scan settings in file-level variables and drives scanning through a request and
   response exchange. le_scan_set_param only stores values; le_scan_start sends them first while
   gap_set_scan_param is set, and the response handler then sends the enable request, otherwise
   enabling goes out at once. The state moves to GAP_SCAN_START or GAP_SCAN_STOP when a request is
   accepted, and settles when le_scan_handle_btif_msg passes on the response. The report filter
   works apart from this, through a callback that reads the stored pattern. */
#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

/* Sizes the pattern buffer and also caps the report data length used in le_scan_filter_cb; 31
   bytes is the limit of legacy advertising data. */
#define SCAN_FILTER_MAX 31u

static uint8_t gap_param_scan_local_addr_type;
static uint8_t gap_param_scan_mode = 1;
static uint16_t gap_param_scan_interval = 0x0010;
static uint16_t gap_param_scan_window = 0x0010;
static uint8_t gap_param_filter_policy;
static uint8_t gap_param_filter_duplicates;
static uint8_t gap_param_scan_filter_offset;
/* Zero means no pattern is set, in which case le_scan_filter_cb lets every report through. */
static uint8_t gap_param_scan_filter_len;
static uint8_t gap_param_scan_filter_data[SCAN_FILTER_MAX];

/* Nonzero means the next start must send the parameters before enabling. It begins at 1 so that
   the first start sends the defaults too. */
uint8_t gap_set_scan_param = 1;

static uint16_t invalid_set(uint16_t type)
{
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_scan_set_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

/* Nothing is sent from here, so a new value takes effect at a later le_scan_start. The length must
   match the parameter exactly, and a rejected call leaves the stored value as it was. */
uint16_t le_scan_set_param(uint16_t type, uint8_t len, const void* p_value)
{
    const uint8_t* v = p_value;
    if (v == NULL) return invalid_set(type);
    switch (type) {
        case 0x0240:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_scan_local_addr_type = v[0];
            break;
        case 0x0241:
            if (len != 1) return invalid_set(type);
            gap_param_scan_mode = v[0];
            break;
        case 0x0242:
            if (len != 2) return invalid_set(type);
            /* Copied bytewise because p_value need not be aligned for a 16-bit read. */
            memcpy(&gap_param_scan_interval, v, 2);
            break;
        case 0x0243:
            if (len != 2) return invalid_set(type);
            memcpy(&gap_param_scan_window, v, 2);
            break;
        case 0x0244:
            if (len != 1) return invalid_set(type);
            gap_param_filter_policy = v[0];
            break;
        case 0x0245:
            if (len != 1) return invalid_set(type);
            gap_param_filter_duplicates = v[0];
            /* Returns without setting gap_set_scan_param, because this value travels with the
               enable request and not with the parameter request. */
            return GAP_CAUSE_SUCCESS;
        default:
            return invalid_set(type);
    }
    gap_set_scan_param = 1;
    return GAP_CAUSE_SUCCESS;
}

/* No length is passed in, so the caller must provide two bytes for 0x0242 and 0x0243 and one byte
   for the other types. */
uint16_t le_scan_get_param(uint16_t type, void* p_value)
{
    uint8_t* v = p_value;
    if (v != NULL) {
        switch (type) {
            case 0x0240:
                v[0] = gap_param_scan_local_addr_type;
                return 0;
            case 0x0241:
                v[0] = gap_param_scan_mode;
                return 0;
            case 0x0242:
                memcpy(v, &gap_param_scan_interval, 2);
                return 0;
            case 0x0243:
                memcpy(v, &gap_param_scan_window, 2);
                return 0;
            case 0x0244:
                v[0] = gap_param_filter_policy;
                return 0;
            case 0x0245:
                v[0] = gap_param_filter_duplicates;
                return 0;
            default:
                break;
        }
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_scan_get_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

uint16_t le_scan_start(void)
{
    bool ok;
    if (gap_scan_state() != GAP_SCAN_IDLE) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_scan_start: invalid state %d", gap_scan_state());
        return GAP_CAUSE_INVALID_STATE;
    }
    /* With the flag set, enabling is left to le_scan_handle_le_scan_param_set_rsp; the state is
       GAP_SCAN_START on both paths. */
    if (gap_set_scan_param)
        ok = btif_le_scan_param_set_req(gap_param_scan_mode, gap_param_scan_interval,
                                        gap_param_scan_window, gap_param_filter_policy,
                                        gap_param_scan_local_addr_type);
    else
        ok = btif_le_scan_req(1, gap_param_filter_duplicates);
    if (!ok) return GAP_CAUSE_INVALID_STATE;
    /* Changed only after the request was accepted, so a refused one leaves the state idle and a
       new start possible. */
    gap_set_scan_state(GAP_SCAN_START);
    gap_send_dev_state(0);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_scan_stop(void)
{
    /* A start still waiting for its response cannot be stopped; the state must have reached
       GAP_SCAN_SCANNING first. */
    if (gap_scan_state() != GAP_SCAN_SCANNING) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_scan_stop: invalid state %d", gap_scan_state());
        return GAP_CAUSE_INVALID_STATE;
    }
    if (!btif_le_scan_req(0, 0)) return GAP_CAUSE_INVALID_STATE;
    gap_set_scan_state(GAP_SCAN_STOP);
    gap_send_dev_state(0);
    return GAP_CAUSE_SUCCESS;
}

bool le_scan_info_filter(bool enable, uint8_t offset, uint8_t len, const uint8_t* p_filter)
{
    GAP_TRACE(TRACE_LEVEL_INFO, "!**le_scan_info_filter: enable %d", enable);
    if (enable) {
        /* The pattern must end within 31 bytes: offset 30 with length 1 gives 31 and passes,
           offset 30 with length 2 gives 32 and is refused. */
        if (p_filter == NULL || len == 0 || len > SCAN_FILTER_MAX || offset > 30 ||
            (unsigned)offset + len > SCAN_FILTER_MAX) {
            GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_scan_info_filter: invalid param");
            return false;
        }
        /* The pattern is stored before the callback is registered, so the first report is already
           compared with it. */
        gap_param_scan_filter_offset = offset;
        gap_param_scan_filter_len = len;
        memcpy(gap_param_scan_filter_data, p_filter, len);
        return btif_le_scan_filter_register_cb(1, le_scan_filter_cb);
    }
    gap_param_scan_filter_offset = 0;
    gap_param_scan_filter_len = 0;
    return btif_le_scan_filter_register_cb(0, le_scan_filter_cb);
}

/* Returning true keeps the report and false drops it. Commands other than HCI_REPORT_CMD are not
   judged and pass. */
bool le_scan_filter_cb(uint16_t cmd, void* p_report)
{
    const uint8_t* r = p_report;
    uint8_t data_len;
    if (cmd != HCI_REPORT_CMD) return true;
    if (gap_param_scan_filter_len == 0) return true;
    data_len = r[HCI_REPORT_OFF_DATA_LEN];
    if (data_len > SCAN_FILTER_MAX) data_len = SCAN_FILTER_MAX;
    /* A report too short to hold the whole pattern is dropped before comparing: offset 5 and
       length 3 need at least 8 data bytes, so 7 fail. */
    if ((unsigned)gap_param_scan_filter_offset + gap_param_scan_filter_len > data_len) return false;
    return memcmp(r + HCI_REPORT_OFF_DATA + gap_param_scan_filter_offset,
                  gap_param_scan_filter_data, gap_param_scan_filter_len) == 0;
}

void le_scan_handle_le_scan_param_set_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint16_t cause = p->p.cause.cause;
    gap_set_scan_param = 0;
    /* On success the state stays GAP_SCAN_START, and the response to this enable request settles
       it. A nonzero cause or a refused request falls through to idle. */
    if (cause == 0 && btif_le_scan_req(1, gap_param_filter_duplicates)) return;
    gap_set_scan_state(GAP_SCAN_IDLE);
    gap_send_dev_state(cause);
}

/* The pending state tells whether the response belongs to a start or a stop. In any other state
   nothing changes, but the device state is still reported. */
void le_scan_handle_le_scan_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint16_t cause = p->p.cause.cause;
    const uint8_t state = gap_scan_state();
    if (cause == 0) {
        if (state == GAP_SCAN_START)
            gap_set_scan_state(GAP_SCAN_SCANNING);
        else if (state == GAP_SCAN_STOP)
            gap_set_scan_state(GAP_SCAN_IDLE);
    } else {
        /* A failed request returns to the state before it: a failed start to idle, a failed stop
           to scanning. */
        if (state == GAP_SCAN_START)
            gap_set_scan_state(GAP_SCAN_IDLE);
        else if (state == GAP_SCAN_STOP)
            gap_set_scan_state(GAP_SCAN_SCANNING);
    }
    gap_send_dev_state(cause);
}

void le_scan_handle_le_scan_info(void* p_msg)
{
    btif_up_msg_t* p = p_msg;
    /* The application receives a pointer into the message itself, not a copy. */
    gap_call_app_cb(GAP_CB_SCAN_INFO, &p->p);
}

void le_scan_handle_btif_msg(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    switch (p->cmd) {
        case 0x013A:
            le_scan_handle_le_scan_param_set_rsp(p_msg);
            break;
        case 0x0138:
            le_scan_handle_le_scan_rsp(p_msg);
            break;
        case 0x013B:
            le_scan_handle_le_scan_info(p_msg);
            break;
        default:
            break;
    }
}

/* Puts back the same defaults as the initialisers, since these variables would otherwise carry old
   settings into the next use. */
void gap_scan_deinit(void)
{
    gap_param_scan_local_addr_type = 0;
    gap_param_scan_mode = 1;
    gap_param_scan_interval = 0x0010;
    gap_param_scan_window = 0x0010;
    gap_param_filter_policy = 0;
    gap_param_filter_duplicates = 0;
    gap_set_scan_param = 1;
    /* Must run before the length is cleared, because the length is what shows that a filter was
       set. */
    if (gap_param_scan_filter_len != 0) btif_le_scan_filter_register_cb(0, le_scan_filter_cb);
    gap_param_scan_filter_offset = 0;
    gap_param_scan_filter_len = 0;
    memset(gap_param_scan_filter_data, 0, sizeof(gap_param_scan_filter_data));
}
