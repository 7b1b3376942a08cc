/*
 * The GATT server profile framework (see blehost_serverfw.h).
 */

#include "blehost_serverfw.h"

#include <string.h>

#include "blehost_attrdb.h"
#include "blehost_attrmsg.h"
#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_trace.h"
#include "os_layer.h"

#define SRV_TRACE(level, fmt, ...) \
    BT_TRACE(TRACE_MODULE_PROFILE, level, fmt __VA_OPT__(, ) __VA_ARGS__)

srv_record_t* gatt_svc_table;
uint8_t gatt_svc_num;
uint8_t gatt_svc_count;
uint8_t gatt_svc_reg_idx;
uint8_t svc_reg_pending;
srv_general_cb_t gatt_svc_cb;
uint8_t gatt_gap_srv_reg = 1;

/* the indication of each link waiting for its confirmation, by conn id */
#define SRV_IND_LINKS 8
static struct {
    uint8_t waiting;
    uint8_t service_id;
    uint16_t attrib_index;
} srv_ind[SRV_IND_LINKS];

/* the built-in services sit in GATT's database already; their record is never matched */
#define SRV_HANDLE_NONE 0xFFFFFFFFu

static uint16_t get16(const void* p, size_t at)
{
    const uint8_t* b = (const uint8_t*)p + at;
    return (uint16_t)(b[0] | b[1] << 8);
}

static uint32_t get32(const void* p, size_t at)
{
    const uint8_t* b = (const uint8_t*)p + at;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static uint8_t ds_pool(void)
{
    uint16_t v = 0;
    le_get_gap_param(0x0231, &v);
    return (uint8_t)v;
}

static uint16_t ds_offset(void)
{
    uint16_t v = 0;
    le_get_gap_param(0x0232, &v);
    return v;
}

static gap_link_t* link_by_conn_id(uint8_t conn_id)
{
    if (gap_link_table == NULL || conn_id >= gap_param_link_num) return NULL;
    if (!gap_link_table[conn_id].used) return NULL;
    return &gap_link_table[conn_id];
}

static gap_link_t* link_by_handle(uint16_t handle)
{
    uint8_t i;
    for (i = 0; gap_link_table != NULL && i < gap_param_link_num; i++)
        if (gap_link_table[i].used && gap_link_table[i].conn_handle == handle)
            return &gap_link_table[i];
    return NULL;
}

static srv_record_t* record(uint8_t service_id)
{
    if (gatt_svc_table == NULL || service_id >= gatt_svc_count) return NULL;
    return &gatt_svc_table[service_id];
}

/* ---- events of the general callback ------------------------------------------------------- */

void srv_send_reg_complete_evt(uint8_t type, uint8_t result, uint8_t service_id, uint16_t cause)
{
    srv_reg_evt_t e;
    e.type = type;
    e.result = result;
    e.service_id = service_id;
    put16(e.cause, cause);
    if (gatt_svc_cb != NULL) gatt_svc_cb(SRV_GENERAL_ID, &e);
}

void srv_send_tx_complete_evt(uint8_t service_id, uint8_t conn_id, uint16_t attrib_index,
                              uint16_t cause, uint16_t credits)
{
    srv_tx_evt_t e;
    e.type = SRV_EVT_SEND_DATA_COMPLETE;
    put16(e.credits, credits);
    e.conn_id = conn_id;
    e.service_id = service_id;
    put16(e.attrib_index, attrib_index);
    put16(e.cause, cause);
    if (gatt_svc_cb != NULL) gatt_svc_cb(SRV_GENERAL_ID, &e);
}

/* ---- the service table -------------------------------------------------------------------- */

void server_builtin_service_reg(bool reg)
{
    SRV_TRACE(TRACE_LEVEL_TRACE, "!**server_not_reg_gap_service");
    gatt_gap_srv_reg = reg ? 1 : 0;
}

void server_init(uint8_t service_num)
{
    if (!btif_check_stack_ready()) {
        SRV_TRACE(TRACE_LEVEL_ERROR, "!!!server_init: failed, stack not ready");
        return;
    }
    if (gatt_svc_table != NULL) {
        SRV_TRACE(TRACE_LEVEL_ERROR, "!!!server_init: gatt_svc_table already exist");
        return;
    }
    gatt_svc_num = (uint8_t)(service_num + (gatt_gap_srv_reg ? 1 : 0));
    if (gatt_svc_num == 0) return;
    gatt_svc_table = os_mem_zalloc(0, sizeof(srv_record_t) * gatt_svc_num);
    if (gatt_svc_table == NULL) {
        gatt_svc_num = 0;
        return;
    }
    if (gatt_gap_srv_reg && gatt_add_builtin_services()) {
        /* GATT put them in its database itself: their record counts as registered */
        srv_record_t* r = &gatt_svc_table[0];
        r->registered = 1;
        r->service_id = 0;
        r->srv_handle = SRV_HANDLE_NONE;
        gatt_svc_count = 1;
        gatt_svc_reg_idx = 1;
    }
}

void server_register_app_cb(srv_general_cb_t cb)
{
    gatt_svc_cb = cb;
}

static bool register_record(uint8_t idx)
{
    srv_record_t* r;
    if (idx >= gatt_svc_num || idx >= gatt_svc_count || gatt_svc_table[idx].registered) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_register_services: failed, gatt_svc_reg_idx 0x%02x, gatt_svc_reg_idx "
                  "0x%02x ",
                  idx, gatt_svc_num);
        return false;
    }
    r = &gatt_svc_table[idx];
    if (r->p_table == NULL) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_register_services: failed attribute_table is null, gatt_svc_reg_idx "
                  "0x%x ",
                  idx);
        return false;
    }
    r->registered = 1;
    if (btif_gatt_srv2_reg_req((uint16_t)(r->table_len / sizeof(gatt_attr_t)), r->p_table,
                               r->start_handle))
        return true;
    r->registered = 0;
    return false;
}

static bool server_add_service_internal(uint8_t* p_service_id, const void* p_attr_table,
                                        uint16_t attr_table_len, srv_cbs_t cbs,
                                        uint16_t start_handle)
{
    srv_record_t* r;
    if (p_service_id != NULL) *p_service_id = gatt_svc_count;
    if (gatt_svc_table == NULL || gatt_svc_count >= gatt_svc_num) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_add_service_internal: failed gatt_svc_count %d, gatt_svc_num %d",
                  gatt_svc_count, gatt_svc_num);
        return false;
    }
    if (svc_reg_pending) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_add_service_internal: failed, one service registering");
        return false;
    }
    r = &gatt_svc_table[gatt_svc_count];
    memset(r, 0, sizeof(*r));
    r->service_id = gatt_svc_count;
    r->p_table = p_attr_table;
    r->table_len = attr_table_len;
    r->start_handle = start_handle;
    r->read_attr_cb = cbs.read_attr_cb;
    r->write_attr_cb = cbs.write_attr_cb;
    r->cccd_update_cb = cbs.cccd_update_cb;
    gatt_svc_count++;
    if (!(gap_device_state & GAP_STATE_STACK_READY)) return true;
    SRV_TRACE(TRACE_LEVEL_TRACE, "!**server_add_service_internal: stack ready");
    if (!register_record(r->service_id)) return false;
    svc_reg_pending = 1;
    return true;
}

bool server_add_service(uint8_t* p_service_id, const void* p_attr_table, uint16_t attr_table_len,
                        srv_cbs_t cbs)
{
    return server_add_service_internal(p_service_id, p_attr_table, attr_table_len, cbs, 0);
}

bool server_add_service_by_start_handle(uint8_t* p_service_id, const void* p_attr_table,
                                        uint16_t attr_table_len, srv_cbs_t cbs,
                                        uint16_t start_handle)
{
    return server_add_service_internal(p_service_id, p_attr_table, attr_table_len, cbs,
                                       start_handle);
}

bool server_register_services(void)
{
    if (gatt_svc_num == 0) {
        if (!gatt_gap_srv_reg) return false;
        server_init(0);
        if (gatt_svc_table == NULL) return false;
    }
    return register_record(gatt_svc_reg_idx);
}

srv_record_t* srv_find(uint32_t service_handle)
{
    uint8_t i;
    for (i = 0; gatt_svc_table != NULL && i < gatt_svc_count; i++)
        if (gatt_svc_table[i].registered && gatt_svc_table[i].srv_handle == service_handle &&
            service_handle != SRV_HANDLE_NONE)
            return &gatt_svc_table[i];
    SRV_TRACE(TRACE_LEVEL_ERROR, "!!!srv_find: failed, service_handle 0x%x", service_handle);
    return NULL;
}

/* ---- registration ------------------------------------------------------------------------- */

static void server_handle_gatt_service_reg_rsp(const void* p_msg)
{
    const uint32_t srv = get32(p_msg, 4);
    const uint16_t cause = get16(p_msg, 8);
    const uint8_t idx = gatt_svc_reg_idx;
    srv_record_t* r = idx < gatt_svc_count ? &gatt_svc_table[idx] : NULL;
    if (r == NULL) return;
    if (!svc_reg_pending) {
        if (cause != 0) {
            srv_send_reg_complete_evt(SRV_EVT_REG_STARTUP, 1, idx, cause);
            r->registered = 0;
            return;
        }
        r->srv_handle = srv;
        gatt_svc_reg_idx++;
        if (gatt_svc_reg_idx < gatt_svc_count) {
            if (server_register_services()) return;
            /* the next could not be asked for: start-up ends with it */
            srv_send_reg_complete_evt(SRV_EVT_REG_STARTUP, 1, gatt_svc_reg_idx, 0);
            return;
        }
        srv_send_reg_complete_evt(SRV_EVT_REG_STARTUP, 0, idx, 0);
        gap_stack_ready();
        return;
    }
    svc_reg_pending = 0;
    if (cause != 0) {
        srv_send_reg_complete_evt(SRV_EVT_REG_AFTER_INIT, 1, idx, cause);
        r->registered = 0;
        return;
    }
    r->srv_handle = srv;
    gatt_svc_reg_idx++;
    srv_send_reg_complete_evt(SRV_EVT_REG_AFTER_INIT, 0, idx, 0);
}

/* ---- reads -------------------------------------------------------------------------------- */

static uint16_t srv_read_attirb(uint16_t handle, srv_record_t* r, uint16_t index, uint16_t offset,
                                uint16_t* p_len, uint8_t** pp_value)
{
    gap_link_t* l = link_by_handle(handle);
    uint16_t cause, max;
    *p_len = 0;
    *pp_value = NULL;
    if (l == NULL) return SRV_CAUSE_NOT_FOUND;
    if (l->conn_state != GAP_CONN_STATE_CONNECTED) {
        SRV_TRACE(TRACE_LEVEL_ERROR, "!!!srv_read_attirb: invalid state 0x%02x", l->conn_state);
        return SRV_CAUSE_NOT_FOUND;
    }
    if (r->read_attr_cb == NULL) return SRV_CAUSE_NO_CALLBACK;
    cause = r->read_attr_cb(l->conn_id, r->service_id, index, offset, p_len, pp_value);
    if (cause != 0) {
        SRV_TRACE(TRACE_LEVEL_ERROR, "!!!srv_read_attirb: app cause 0x%x", cause);
        return cause;
    }
    max = (uint16_t)(l->mtu - 1 + offset);
    if (*p_len > max) *p_len = max;
    if (offset > *p_len) {
        *p_len = 0;
        return SRV_CAUSE_INVALID_OFFSET;
    }
    if (*pp_value != NULL) *pp_value += offset;
    *p_len = (uint16_t)(*p_len - offset);
    return 0;
}

/* The read answer: the value in a downstream buffer, where the interface takes it. */
static bool send_read_cfm(uint16_t handle, uint32_t srv, uint16_t index, uint16_t cause,
                          const uint8_t* p_value, uint16_t len, const char* p_fail)
{
    /* the interface takes the value 6 bytes before the offset it is given */
    const uint16_t at = ds_offset(), given = (uint16_t)(at + 6);
    uint8_t* p_buf = NULL;
    if (cause == 0 && len > 0) {
        p_buf = btif_buffer_get(ds_pool(), len, given);
        if (p_buf == NULL) {
            cause = SRV_CAUSE_NO_RESOURCES;
            len = 0;
        } else if (p_value != NULL) {
            memcpy(p_buf + at, p_value, len);
        } else {
            memset(p_buf + at, 0, len);
        }
    } else {
        len = 0;
    }
    if (btif_gatt_attr_read_cfm(p_buf, srv, handle, cause, index, len, given)) return true;
    SRV_TRACE(TRACE_LEVEL_ERROR, "%s", p_fail);
    if (p_buf != NULL && len > 0) btif_buffer_put(p_buf);
    return false;
}

static void server_handle_gatt_attr_read_ind(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), index = get16(p_msg, 12), offset = get16(p_msg, 14);
    const uint32_t srv = get32(p_msg, 8);
    srv_record_t* r = srv_find(srv);
    uint16_t cause = SRV_CAUSE_NOT_FOUND, len = 0;
    uint8_t* p_value = NULL;
    if (r != NULL) cause = srv_read_attirb(handle, r, index, offset, &len, &p_value);
    if (cause == APP_RESULT_PENDING) {
        SRV_TRACE(TRACE_LEVEL_TRACE, "!**server_handle_gatt_attr_read_ind: pending");
        return;
    }
    send_read_cfm(handle, srv, index, cause, p_value, len,
                  "!!!server_handle_gatt_attr_read_ind: send request failed");
}

bool server_attr_read_confirm(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                              const uint8_t* p_data, uint16_t length, uint16_t cause)
{
    gap_link_t* l = link_by_conn_id(conn_id);
    srv_record_t* r = record(service_id);
    if (l == NULL || r == NULL) return false;
    return send_read_cfm(l->conn_handle, r->srv_handle, attrib_index, cause, p_data, length,
                         "!!!server_attr_read_confirm: send failed");
}

/* ---- writes ------------------------------------------------------------------------------- */

bool server_attr_write_confirm(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                               uint16_t cause)
{
    gap_link_t* l = link_by_conn_id(conn_id);
    srv_record_t* r = record(service_id);
    if (l == NULL || r == NULL) return false;
    return btif_gatt_attr_write_req_cfm(l->conn_handle, r->srv_handle, cause, attrib_index);
}

bool server_exec_write_confirm(uint8_t conn_id)
{
    gap_link_t* l = link_by_conn_id(conn_id);
    if (l == NULL) return false;
    return btif_gatt_attr_exec_write_cfm(l->conn_handle, 0, 0);
}

bool server_get_write_cmd_data_buffer(uint8_t conn_id, uint8_t** pp_buffer, uint16_t* p_offset)
{
    gap_link_t* l = link_by_conn_id(conn_id);
    if (l == NULL || l->p_write_cmd_buf == NULL || pp_buffer == NULL || p_offset == NULL)
        return false;
    *pp_buffer = l->p_write_cmd_buf;
    *p_offset = l->write_cmd_offset;
    return true;
}

#define WRITE_IND_HDR 22

static uint8_t server_handle_gatt_attr_write_ind_command_info(void* p_msg, uint16_t cmd)
{
    const uint16_t handle = get16(p_msg, 4), index = get16(p_msg, 12), len = get16(p_msg, 14);
    const uint16_t value_at = (uint16_t)(WRITE_IND_HDR + get16(p_msg, 18));
    uint8_t* p_value = (uint8_t*)p_msg + value_at;
    srv_record_t* r = srv_find(get32(p_msg, 8));
    gap_link_t* l = link_by_handle(handle);
    srv_write_post_cb_t post = NULL;
    uint16_t cause;
    if (r == NULL || l == NULL) {
        if (cmd == 0x010A)
            btif_gatt_attr_write_req_cfm(handle, get32(p_msg, 8), SRV_CAUSE_NOT_FOUND, index);
        return 1;
    }
    if (cmd == 0x01B7) return 1; /* accepted and ignored; the caller frees it */
    l->p_write_cmd_buf = p_msg;
    l->write_cmd_offset = value_at;
    if (r->write_attr_cb == NULL) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_handle_gatt_attr_write_ind_command_info: write_attr_cb = null");
        if (cmd == 0x010A)
            btif_gatt_attr_write_req_cfm(handle, r->srv_handle, SRV_CAUSE_NO_CALLBACK, index);
        l->p_write_cmd_buf = NULL;
        return 1;
    }
    if (cmd == 0x010A) {
        cause = r->write_attr_cb(l->conn_id, r->service_id, index, SRV_WRITE_REQUEST, len, p_value,
                                 &post);
        if (cause != APP_RESULT_PENDING)
            btif_gatt_attr_write_req_cfm(handle, r->srv_handle, cause, index);
    } else {
        cause = r->write_attr_cb(l->conn_id, r->service_id, index, SRV_WRITE_COMMAND, len, p_value,
                                 &post);
        if (cause == APP_RESULT_KEEP_BUFFER) {
            SRV_TRACE(TRACE_LEVEL_ERROR,
                      "!!!server_handle_gatt_attr_write_ind_command_info: not release buffer");
            if (post == NULL) return 0;
        }
    }
    if (post != NULL && link_by_handle(handle) != NULL)
        post(l->conn_id, r->service_id, index, len, p_value);
    if (l->p_write_cmd_buf == p_msg && cause != APP_RESULT_KEEP_BUFFER) l->p_write_cmd_buf = NULL;
    return 1;
}

/* An attribute's handle: its index past its service's first handle in GATT's database. */
static uint16_t attr_handle(uint32_t srv, uint16_t index)
{
    uint16_t i;
    for (i = 0; i < GATT_SRV_MAX; i++)
        if (gatt.srv[i].used && gatt.srv[i].index == srv)
            return (uint16_t)(gatt.srv[i].start + index);
    return 0;
}

static void server_handle_gatt_attr_pre_write_ind(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), index = get16(p_msg, 12), len = get16(p_msg, 14);
    const uint16_t offset = get16(p_msg, 16);
    const uint8_t* p_value = (const uint8_t*)p_msg + WRITE_IND_HDR + get16(p_msg, 18);
    const uint32_t srv = get32(p_msg, 8);
    srv_record_t* r = srv_find(srv);
    gap_link_t* l = link_by_handle(handle);
    const uint16_t at = (uint16_t)(ds_offset() + 5);
    uint16_t cause = 0, echo = len;
    uint8_t* p_buf;
    if (r != NULL && l != NULL) {
        srv_prep_write_t* q = l->p_prep_write;
        if (q == NULL) {
            q = os_mem_zalloc(0, sizeof(*q));
            if (q == NULL) {
                btif_gatt_attr_prep_write_cfm(NULL, srv, handle, SRV_CAUSE_NO_RESOURCES, index, 0,
                                              at);
                return;
            }
            q->service_id = r->service_id;
            q->attrib_index = index;
            /* the attribute's handle: its index past the service's first */
            q->handle = attr_handle(srv, index);
            l->p_prep_write = q;
        } else if (q->service_id != r->service_id || q->attrib_index != index) {
            q->error = SRV_CAUSE_NOT_FOUND;
        }
        if (q->error == 0) {
            if (offset >= SRV_PREP_WRITE_MAX)
                q->error = SRV_CAUSE_INVALID_OFFSET;
            else if ((uint32_t)offset + len > SRV_PREP_WRITE_MAX)
                q->error = SRV_CAUSE_INVALID_LENGTH;
            else {
                memcpy(q->data + offset, p_value, len);
                if ((uint16_t)(offset + len) > q->total_len)
                    q->total_len = (uint16_t)(offset + len);
            }
        }
    }
    p_buf = echo > 0 ? btif_buffer_get(ds_pool(), echo, at) : NULL;
    if (echo > 0 && p_buf == NULL) {
        cause = SRV_CAUSE_NO_RESOURCES;
        echo = 0;
    }
    if (p_buf != NULL) memcpy(p_buf + at, p_value, echo);
    if (!btif_gatt_attr_prep_write_cfm(p_buf, srv, handle, cause, index, echo, at)) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_handle_gatt_attr_pre_write_ind: send request failed");
        if (p_buf != NULL) btif_buffer_put(p_buf);
    }
}

static void free_queue(gap_link_t* l)
{
    if (l->p_prep_write != NULL) os_mem_free(l->p_prep_write);
    l->p_prep_write = NULL;
}

static void server_handle_gatt_attr_exec_write_ind(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4);
    const uint8_t flag = ((const uint8_t*)p_msg)[6];
    gap_link_t* l = link_by_handle(handle);
    srv_prep_write_t* q;
    srv_record_t* r;
    srv_write_post_cb_t post = NULL;
    uint16_t cause;
    if (l == NULL || l->conn_state != GAP_CONN_STATE_CONNECTED) {
        btif_gatt_attr_exec_write_cfm(handle, flag ? SRV_CAUSE_NOT_FOUND : 0, 0);
        return;
    }
    q = l->p_prep_write;
    if (!flag) {
        btif_gatt_attr_exec_write_cfm(handle, 0, 0);
    } else if (q == NULL) {
        btif_gatt_attr_exec_write_cfm(handle, SRV_CAUSE_NOT_FOUND, 0);
    } else if (q->error != 0) {
        btif_gatt_attr_exec_write_cfm(handle, q->error, q->handle);
    } else {
        r = record(q->service_id);
        if (r == NULL || r->write_attr_cb == NULL) {
            btif_gatt_attr_exec_write_cfm(handle, SRV_CAUSE_NO_CALLBACK, q->handle);
        } else {
            cause = r->write_attr_cb(l->conn_id, r->service_id, q->attrib_index, SRV_WRITE_EXECUTE,
                                     q->total_len, q->data, &post);
            if (cause == APP_RESULT_PENDING) {
                SRV_TRACE(TRACE_LEVEL_TRACE, "!**server_exec_write_confirm: app confirm");
                return;
            }
            btif_gatt_attr_exec_write_cfm(handle, cause, cause != 0 ? q->handle : 0);
            if (post != NULL)
                post(l->conn_id, r->service_id, q->attrib_index, q->total_len, q->data);
        }
    }
    free_queue(l);
}

/* ---- CCCD changes ------------------------------------------------------------------------- */

static void server_handle_gatt_cccd_info(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), count = get16(p_msg, 12);
    const uint8_t* p_pairs = (const uint8_t*)p_msg + 16 + get16(p_msg, 14);
    srv_record_t* r = srv_find(get32(p_msg, 8));
    gap_link_t* l = link_by_handle(handle);
    uint16_t i;
    if (r == NULL || l == NULL) return;
    for (i = 0; i < count; i++) {
        const uint16_t index = get16(p_pairs, 4u * i), bits = get16(p_pairs, 4u * i + 2);
        SRV_TRACE(TRACE_LEVEL_TRACE,
                  "!**cccd info: service_id %d, attrib_index %d, cccd_bits 0x%04x", r->service_id,
                  index, bits);
        if (r->cccd_update_cb != NULL) r->cccd_update_cb(l->conn_id, r->service_id, index, bits);
    }
}

/* ---- notifications and indications ---------------------------------------------------------- */

bool server_send_data(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                      const uint8_t* p_data, uint16_t length, uint8_t type)
{
    gap_link_t* l = link_by_conn_id(conn_id);
    uint8_t cause = 0;
    uint8_t* p_buf = NULL;
    const uint16_t head = (uint16_t)(ds_offset() + 3);
    if (l == NULL || l->conn_state != GAP_CONN_STATE_CONNECTED)
        cause = 1;
    else if (length > l->mtu - 3)
        cause = 2;
    else if (gap_link_credits == 0)
        cause = 3;
    else if (service_id >= gatt_svc_num || service_id >= gatt_svc_count)
        cause = 4;
    if (cause == 0 && length != 0 && p_data != NULL) {
        p_buf = btif_buffer_get(ds_pool(), length, head);
        if (p_buf == NULL)
            cause = 5;
        else
            memcpy(p_buf + head, p_data, length);
    }
    if (cause == 0 && !btif_gatt_attr_update_req(p_buf, gatt_svc_table[service_id].srv_handle, 0,
                                                 type, l->conn_handle, attrib_index,
                                                 p_buf != NULL ? length : 0, head)) {
        if (p_buf != NULL) btif_buffer_put(p_buf);
        cause = 6;
    }
    if (cause != 0) {
        SRV_TRACE(TRACE_LEVEL_ERROR, "!!!server_send_data: failed cause = %d\n", cause);
        return false;
    }
    gap_link_credits--;
    SRV_TRACE(TRACE_LEVEL_TRACE, "server_send_data: conn_id %d, gap_link_credits %d", conn_id,
              gap_link_credits);
    return true;
}

static void server_handle_gatt_attr_update_rsp(const void* p_msg)
{
    const uint32_t srv = get32(p_msg, 4);
    const uint16_t handle = get16(p_msg, 12), index = get16(p_msg, 14), cause = get16(p_msg, 16);
    gap_link_t* l;
    srv_record_t* r;
    gap_link_credits++;
    l = link_by_handle(handle);
    r = srv_find(srv);
    if (l == NULL || r == NULL) {
        SRV_TRACE(TRACE_LEVEL_ERROR,
                  "!!!server_handle_gatt_attr_update_rsp: failed, gap_link_credits %d.",
                  gap_link_credits);
        return;
    }
    SRV_TRACE(TRACE_LEVEL_TRACE,
              "server_handle_gatt_attr_update_rsp: conn_id %d, gap_link_credits %d", l->conn_id,
              gap_link_credits);
    if (cause == 0x0C0C) {
        /* an indication waits for its confirmation */
        if (l->conn_id < SRV_IND_LINKS) {
            srv_ind[l->conn_id].waiting = 1;
            srv_ind[l->conn_id].service_id = r->service_id;
            srv_ind[l->conn_id].attrib_index = index;
        }
        return;
    }
    srv_send_tx_complete_evt(r->service_id, l->conn_id, index, cause, gap_link_credits);
}

static void server_handle_gatt_attr_update_status_ind(const void* p_msg)
{
    const uint32_t srv = get32(p_msg, 4), req = get32(p_msg, 8);
    const uint16_t handle = get16(p_msg, 12), index = get16(p_msg, 14), cause = get16(p_msg, 16);
    gap_link_t* l;
    srv_record_t* r;
    btif_gatt_attr_update_status_cfm(srv, req, handle, index);
    l = link_by_handle(handle);
    r = srv_find(srv);
    if (l != NULL && l->conn_id < SRV_IND_LINKS) srv_ind[l->conn_id].waiting = 0;
    if (l != NULL && r != NULL)
        srv_send_tx_complete_evt(r->service_id, l->conn_id, index, cause, gap_link_credits);
}

/* The link went: an indication still waiting for its confirmation ends at the application with
 * the disconnection's cause (its confirmation can no longer come). */
void server_handle_disconnected(uint16_t handle, uint16_t cause)
{
    gap_link_t* l = link_by_handle(handle);
    if (l == NULL || l->conn_id >= SRV_IND_LINKS || !srv_ind[l->conn_id].waiting) return;
    srv_ind[l->conn_id].waiting = 0;
    srv_send_tx_complete_evt(srv_ind[l->conn_id].service_id, l->conn_id,
                             srv_ind[l->conn_id].attrib_index, cause, gap_link_credits);
}

/* ---- the upward messages ------------------------------------------------------------------ */

uint8_t server_handle_btif_msg(void* p_msg)
{
    const uint16_t cmd = get16(p_msg, 2);
    switch (cmd) {
        case 0x0103:
            server_handle_gatt_service_reg_rsp(p_msg);
            break;
        case 0x0105:
            server_handle_gatt_attr_update_rsp(p_msg);
            break;
        case 0x0106:
            server_handle_gatt_attr_update_status_ind(p_msg);
            break;
        case 0x0108:
            server_handle_gatt_attr_read_ind(p_msg);
            break;
        case 0x010A:
        case 0x0110:
        case 0x01B7:
            return server_handle_gatt_attr_write_ind_command_info(p_msg, cmd);
        case 0x010C:
            server_handle_gatt_attr_pre_write_ind(p_msg);
            break;
        case 0x010E:
            server_handle_gatt_attr_exec_write_ind(p_msg);
            break;
        case 0x0111:
            server_handle_gatt_cccd_info(p_msg);
            break;
        default:
            break;
    }
    return 1;
}

void profile_server_deinit(void)
{
    if (gatt_svc_table != NULL) os_mem_free(gatt_svc_table);
    gatt_svc_table = NULL;
    gatt_svc_num = 0;
    gatt_svc_count = 0;
    gatt_svc_reg_idx = 0;
    svc_reg_pending = 0;
    gatt_svc_cb = NULL;
    gatt_gap_srv_reg = 1;
    memset(srv_ind, 0, sizeof(srv_ind));
}
