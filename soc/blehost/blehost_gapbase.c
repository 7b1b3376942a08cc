/*
 * GAP common: the application's start of the stack, the GAP message queue through which every
 * upward message reaches the application's task, the pairing parameters shared by the GAP
 * modules, vendor commands and events, and the ordered teardown of the upper stack.
 */

#include <string.h>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "blehost_btif.h"
#include "blehost_gap.h"
#include "blehost_scheduler.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "os_layer.h"

#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

#define GAP_WORK_MODE_LE 0x01u

static const char gap_lib_version[] = "1.0.0.251";
static const char gap_lib_name[] = "vornad";
static const char gap_build_time[] = __DATE__ " " __TIME__;
static const uint32_t gap_gcid[2] = {0x0001C0DEu, 0x00000251u};
static const uint32_t gap_pgcid[2] = {0x0002C0DEu, 0x00000251u};

uint8_t gap_started;
uint8_t gap_work_mode;
void* gap_evt_queue_handle;
void* gap_msg_queue_handle;
uint8_t gap_param_bd_addr[6];
uint8_t gap_param_le_pair_mode = 1;
uint8_t gap_param_br_pair_mode = 1;
uint16_t gap_param_authen_flags = 0x0001;
uint8_t gap_param_io_cap = 3;
uint8_t gap_param_oob_data_flag;
static gap_cb_t gap_common_app_cb;
static gap_vendor_cb_t gap_common_vendor_cb;

/* the work mode bit that le_gap_init sets */
void gap_common_set_le_mode(void);
void gap_common_set_le_mode(void)
{
    gap_work_mode |= GAP_WORK_MODE_LE;
}

void gap_config_print_config_param(void)
{
    GAP_TRACE(TRACE_LEVEL_TRACE,
              "gap_config_print_config_param: max_link_num %d, max_le_paired_device %d, "
              "le_key_storage_flags 0x%x, le_bond_storage_enable %d, max_le_cccd_count %d",
              otp.max_link_num, otp.max_le_paired_device, otp.le_key_storage_flags,
              otp.le_bond_storage_enable, otp.max_le_cccd_count);
}

bool gap_start_bt_stack(void* evt_queue, void* io_queue, uint16_t msg_queue_depth)
{
    if (!btif_check_stack_ready()) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_start_bt_stack: failed, stack not ready");
        return false;
    }
    if (gap_work_mode & GAP_WORK_MODE_LE) le_gap_msg_init(evt_queue, io_queue);
    gap_evt_queue_handle = evt_queue;
    if (bte_deinit_flow) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_start_bt_stack: failed, in deinit flow");
        return false;
    }
    if (gap_started) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_start_bt_stack: already started");
        return false;
    }
    /* the queue holds message pointers: 4 bytes on the chip */
    if (!os_msg_queue_create(&gap_msg_queue_handle, "gapQ", msg_queue_depth, sizeof(void*)))
        return false;
    gap_started = 1;
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!BTLIB Ver: %s", trace_string(gap_lib_version));
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!BTLIB Name: %s", trace_string(gap_lib_name));
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!Build Time: %s", trace_string(gap_build_time));
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!GCID %08x%08x, PGCID %08x%08x", gap_gcid[0], gap_gcid[1],
              gap_pgcid[0], gap_pgcid[1]);
    gap_config_print_config_param();
    return btif_register_req(gap_btif_msg_cb);
}

void gap_btif_msg_cb(void* p_msg)
{
    uint8_t event = GAP_EVENT_BTIF_MSG;
    if (!gap_started || bte_deinit_flow) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_btif_msg_cb: not started");
        /* nobody takes it: back to its pool */
        btif_buffer_put(p_msg);
        return;
    }
    if (!os_msg_send(gap_msg_queue_handle, &p_msg, 0)) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_btif_msg_cb: send btif msg failed");
        btif_buffer_put(p_msg);
        return;
    }
    if (!os_msg_send(gap_evt_queue_handle, &event, 0))
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_btif_msg_cb: send event msg failed");
}

void gap_handle_msg(uint8_t event)
{
    void* p_msg = NULL;
    if (bte_deinit_flow) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_handle_msg: failed, in deinit flow");
        return;
    }
    if (event != GAP_EVENT_BTIF_MSG || gap_msg_queue_handle == NULL) return;
    if (!os_msg_recv(gap_msg_queue_handle, &p_msg, 0) || p_msg == NULL) return;
    gap_handle_btif_msg(p_msg);
    if (!(gap_work_mode & GAP_WORK_MODE_LE)) {
        btif_buffer_put(p_msg);
        return;
    }
    if (le_handle_btif_msg(p_msg) != 0) btif_buffer_put(p_msg);
}

void gap_handle_vendor_cmd_rsp(void* p_msg)
{
    btif_up_msg_t* p = p_msg;
    if (gap_common_vendor_cb != NULL) gap_common_vendor_cb(0, &p->p);
}

void gap_handle_vendor_evt_info(void* p_msg)
{
    btif_up_msg_t* p = p_msg;
    if (gap_common_vendor_cb != NULL) gap_common_vendor_cb(1, &p->p);
}

void gap_common_handle_act_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    if (p->p.act.status != 0) return;
    memcpy(gap_param_bd_addr, p->p.act.bd, 6);
    gap_set_pairable_mode();
}

void gap_handle_btif_msg(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    switch (p->cmd) {
        case 0x000E:
            gap_handle_vendor_cmd_rsp(p_msg);
            break;
        case 0x000F:
            gap_handle_vendor_evt_info(p_msg);
            break;
        case 0x0005:
            gap_common_handle_act_info(p_msg);
            break;
        default:
            break;
    }
}

static bool is_bool(uint8_t v)
{
    return v <= 1;
}

uint16_t gap_set_param(uint16_t type, uint8_t len, const void* p_value)
{
    const uint8_t* v = p_value;
    bool ok = false;
    if (v != NULL) {
        switch (type) {
            case 0x0202:
            case 0x0207:
                ok = len == 1 && is_bool(v[0]);
                if (ok) gap_param_le_pair_mode = v[0];
                break;
            case 0x0203:
                ok = len == 2;
                if (ok) memcpy(&gap_param_authen_flags, v, 2);
                break;
            case 0x0204:
                ok = len == 1 && v[0] <= 4;
                if (ok) gap_param_io_cap = v[0];
                break;
            case 0x0205:
                ok = len == 1 && is_bool(v[0]);
                if (ok) gap_param_oob_data_flag = v[0];
                break;
            default:
                break;
        }
    }
    if (!ok) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_set_param: invalid param 0x%x", type);
        return GAP_CAUSE_INVALID_PARAM;
    }
    return GAP_CAUSE_SUCCESS;
}

uint16_t gap_get_param(uint16_t type, void* p_value)
{
    uint8_t* v = p_value;
    if (v != NULL) {
        switch (type) {
            case 0x0200:
                memcpy(v, gap_param_bd_addr, 6);
                return GAP_CAUSE_SUCCESS;
            case 0x0203:
                memcpy(v, &gap_param_authen_flags, 2);
                return GAP_CAUSE_SUCCESS;
            case 0x0204:
                v[0] = gap_param_io_cap;
                return GAP_CAUSE_SUCCESS;
            case 0x0205:
                v[0] = gap_param_oob_data_flag;
                return GAP_CAUSE_SUCCESS;
            case 0x0207:
                v[0] = gap_param_le_pair_mode;
                return GAP_CAUSE_SUCCESS;
            default:
                break;
        }
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!gap_get_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

uint16_t gap_set_pairable_mode(void)
{
    if (!btif_pairable_mode_set_req(gap_param_le_pair_mode != 0, gap_param_authen_flags,
                                    gap_param_io_cap, gap_param_oob_data_flag != 0,
                                    gap_param_br_pair_mode != 0))
        return GAP_CAUSE_SEND_REQ_FAILED;
    return GAP_CAUSE_SUCCESS;
}

uint16_t gap_vendor_cmd_req(uint16_t opcode, uint8_t len, const uint8_t* p_data)
{
    return btif_vendor_cmd_req(opcode, len, p_data) ? GAP_CAUSE_SUCCESS : GAP_CAUSE_SEND_REQ_FAILED;
}

uint16_t gap_buffer_free(void* p_buf)
{
    if (p_buf == NULL) return GAP_CAUSE_SEND_REQ_FAILED;
    btif_buffer_put(p_buf);
    return GAP_CAUSE_SUCCESS;
}

void gap_register_app_cb(gap_cb_t cb)
{
    gap_common_app_cb = cb;
}

void gap_register_vendor_cb(gap_vendor_cb_t cb)
{
    gap_common_vendor_cb = cb;
}

void gap_deinit(void)
{
    void* p_msg = NULL;
    gap_started = 0;
    if (gap_msg_queue_handle != NULL) {
        /* messages still queued go back to their pools */
        while (os_msg_recv(gap_msg_queue_handle, &p_msg, 0))
            if (p_msg != NULL) btif_buffer_put(p_msg);
        os_msg_queue_delete(gap_msg_queue_handle);
    }
    gap_msg_queue_handle = NULL;
    gap_work_mode = 0;
    gap_common_app_cb = NULL;
    gap_common_vendor_cb = NULL;
    gap_evt_queue_handle = NULL;
    memset(gap_param_bd_addr, 0, sizeof(gap_param_bd_addr));
    gap_param_le_pair_mode = 1;
    gap_param_br_pair_mode = 1;
    gap_param_authen_flags = 0x0001;
    gap_param_io_cap = 3;
    gap_param_oob_data_flag = 0;

    gap_adv_deinit();
    gap_scan_deinit();
    profile_server_deinit();
    profile_client_deinit();
    gap_storage_priority_deinit();
    gap_storage_le_deinit();
    gap_storage_flash_deinit();
    gap_le_deinit();
    gap_bond_le_deinit();
    gap_link_mgr_deinit();
    gap_msg_deinit();
}
