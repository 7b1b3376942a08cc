/*
 * The GATT client profile framework (see blehost_clientfw.h).
 */

#include "blehost_clientfw.h"

#include <string.h>

#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_trace.h"
#include "os_layer.h"

#define CLI_TRACE(level, fmt, ...) \
    BT_TRACE(TRACE_MODULE_PROFILE, level, fmt __VA_OPT__(, ) __VA_ARGS__)

client_entry_t* gatt_client_table;
uint8_t gatt_client_num;
uint8_t gatt_client_reg_num;
client_link_t* client_link_table;
client_general_cb_t pfn_app_cb;

static uint8_t client_link_num;

static uint16_t get16(const void* p, size_t at)
{
    const uint8_t* b = (const uint8_t*)p + at;
    return (uint16_t)(b[0] | b[1] << 8);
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

static gap_link_t* gap_link(uint8_t conn_id)
{
    if (gap_link_table == NULL || conn_id >= gap_param_link_num) return NULL;
    if (!gap_link_table[conn_id].used ||
        gap_link_table[conn_id].conn_state != GAP_CONN_STATE_CONNECTED)
        return NULL;
    return &gap_link_table[conn_id];
}

static client_link_t* cli_link(uint8_t conn_id)
{
    if (client_link_table == NULL || conn_id >= client_link_num) return NULL;
    return &client_link_table[conn_id];
}

/* The link of a connection handle: its conn id, or 0xFF. */
static uint8_t conn_of(uint16_t handle)
{
    uint8_t i;
    for (i = 0; gap_link_table != NULL && i < gap_param_link_num && i < client_link_num; i++)
        if (gap_link_table[i].used && gap_link_table[i].conn_handle == handle) return i;
    return 0xFF;
}

static const client_cbs_t* cbs_of(uint8_t client_id)
{
    if (gatt_client_table == NULL || client_id >= gatt_client_reg_num) return NULL;
    return gatt_client_table[client_id].p_cbs;
}

/* ---- registration ------------------------------------------------------------------------- */

void client_init(uint8_t client_num)
{
    if (!btif_check_stack_ready()) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_init: failed, stack not ready");
        return;
    }
    if (client_link_table != NULL || gatt_client_table != NULL) {
        CLI_TRACE(TRACE_LEVEL_ERROR,
                  "!!!client_init: client_link_table or gatt_client_table already exist");
        return;
    }
    if (gap_param_link_num == 0) return;
    client_link_table = os_mem_zalloc(0, sizeof(client_link_t) * gap_param_link_num);
    if (client_link_table == NULL) return;
    client_link_num = gap_param_link_num;
    gatt_client_num = client_num;
    if (client_num != 0) {
        gatt_client_table = os_mem_zalloc(0, sizeof(client_entry_t) * client_num);
        if (gatt_client_table == NULL) gatt_client_num = 0;
    }
}

void client_register_general_client_cb(client_general_cb_t cb)
{
    pfn_app_cb = cb;
}

bool client_register_spec_client_cb(uint8_t* p_client_id, const client_cbs_t* p_cbs)
{
    client_entry_t* e;
    if (gatt_client_table == NULL || gatt_client_reg_num >= gatt_client_num) {
        CLI_TRACE(TRACE_LEVEL_ERROR,
                  "!!!client_register_spec_client_cb: failed, gatt_client_reg_num %d, "
                  "gatt_client_num %d",
                  gatt_client_reg_num, gatt_client_num);
        return false;
    }
    e = &gatt_client_table[gatt_client_reg_num];
    e->used = 1;
    e->client_id = gatt_client_reg_num;
    e->p_cbs = p_cbs;
    if (p_client_id != NULL) *p_client_id = gatt_client_reg_num;
    gatt_client_reg_num++;
    return true;
}

const client_entry_t* client_find_cbs_by_id(uint8_t client_id)
{
    if (gatt_client_table != NULL && client_id < gatt_client_reg_num)
        return &gatt_client_table[client_id];
    CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_find_cbs_by_id: not find client_id 0x%x!", client_id);
    return NULL;
}

bool client_check_param(uint8_t conn_id, uint8_t client_id)
{
    client_link_t* c = cli_link(conn_id);
    if (gap_link(conn_id) == NULL || c == NULL) return false;
    if (client_id >= gatt_client_reg_num) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_check_param: error client_id %d", client_id);
        return false;
    }
    if (c->pending) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_check_param: wait rsp, conn_id %d, client_id %d",
                  conn_id, client_id);
        return false;
    }
    return true;
}

/* The id a request is checked with: the general id counts as a registered one. */
static bool check(uint8_t conn_id, uint8_t client_id)
{
    if (client_id == CLIENT_GENERAL_ID) {
        client_link_t* c = cli_link(conn_id);
        if (gap_link(conn_id) == NULL || c == NULL) return false;
        if (c->pending) {
            CLI_TRACE(TRACE_LEVEL_ERROR,
                      "!!!client_check_param: wait rsp, conn_id %d, client_id %d", conn_id,
                      client_id);
            return false;
        }
        return true;
    }
    return client_check_param(conn_id, client_id);
}

/* ---- discovery ---------------------------------------------------------------------------- */

static uint8_t client_send_gatt_discovery_req(uint8_t conn_id, uint8_t client_id, uint8_t type,
                                              uint8_t state, uint16_t start, uint16_t end,
                                              uint16_t uuid16, const uint8_t* p_uuid128)
{
    client_link_t* c;
    if (!check(conn_id, client_id)) return CLIENT_RESULT_INVALID_PARAM;
    c = cli_link(conn_id);
    CLI_TRACE(TRACE_LEVEL_TRACE, "client_send_gatt_discovery_req: discovery_type %d", type);
    if (!btif_gatt_discovery_req(gap_link_table[conn_id].conn_handle, type, start, end, uuid16,
                                 p_uuid128)) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_send_gatt_discovery_req: send request failed");
        return CLIENT_RESULT_SEND_REQ_FAILED;
    }
    c->disc_state = state;
    c->next_start = start;
    c->end_handle = end;
    c->disc_client_id = client_id;
    c->pending = 1;
    c->proc = CLIENT_PROC_DISCOVERY;
    return CLIENT_RESULT_SUCCESS;
}

uint8_t client_all_primary_srv_discovery(uint8_t conn_id, uint8_t client_id)
{
    return client_send_gatt_discovery_req(conn_id, client_id, 1, DISC_STATE_SRV, 1, 0xFFFF, 0,
                                          NULL);
}

uint8_t client_by_uuid_srv_discovery(uint8_t conn_id, uint8_t client_id, uint16_t uuid16)
{
    return client_send_gatt_discovery_req(conn_id, client_id, 2, DISC_STATE_SRV, 1, 0xFFFF, uuid16,
                                          NULL);
}

uint8_t client_by_uuid128_srv_discovery(uint8_t conn_id, uint8_t client_id,
                                        const uint8_t* p_uuid128)
{
    return client_send_gatt_discovery_req(conn_id, client_id, 2, DISC_STATE_SRV, 1, 0xFFFF, 0,
                                          p_uuid128);
}

uint8_t client_relationship_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                      uint16_t end)
{
    return client_send_gatt_discovery_req(conn_id, client_id, 5, DISC_STATE_RELATION, start, end, 0,
                                          NULL);
}

static uint8_t char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start, uint16_t end,
                              uint8_t filter, uint16_t uuid16, const uint8_t* p_uuid128)
{
    const uint8_t r =
        client_send_gatt_discovery_req(conn_id, client_id, 3, DISC_STATE_CHAR, start, end, 0, NULL);
    client_link_t* c = cli_link(conn_id);
    if (r != CLIENT_RESULT_SUCCESS) return r;
    c->char_filter = filter;
    c->filter_uuid16 = uuid16;
    if (p_uuid128 != NULL) memcpy(c->filter_uuid128, p_uuid128, 16);
    return r;
}

uint8_t client_all_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start, uint16_t end)
{
    return char_discovery(conn_id, client_id, start, end, 0, 0, NULL);
}

uint8_t client_by_uuid_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                      uint16_t end, uint16_t uuid16)
{
    return char_discovery(conn_id, client_id, start, end, 1, uuid16, NULL);
}

uint8_t client_by_uuid128_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                         uint16_t end, const uint8_t* p_uuid128)
{
    if (p_uuid128 == NULL) return CLIENT_RESULT_INVALID_PARAM;
    return char_discovery(conn_id, client_id, start, end, 2, 0, p_uuid128);
}

uint8_t client_all_char_descriptor_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                             uint16_t end)
{
    return client_send_gatt_discovery_req(conn_id, client_id, 4, DISC_STATE_CHAR_DESCRIPTOR, start,
                                          end, 0, NULL);
}

static void report_state(uint8_t conn_id, client_link_t* c)
{
    const client_cbs_t* cb = cbs_of(c->disc_client_id);
    uint8_t state = c->disc_state;
    if (c->disc_client_id != CLIENT_GENERAL_ID && cb != NULL && cb->discover_state_cb != NULL)
        cb->discover_state_cb(conn_id, state);
    else if (pfn_app_cb != NULL)
        pfn_app_cb(CLIENT_GENERAL_ID, conn_id, 0, &state);
}

static void report_result(uint8_t conn_id, client_link_t* c, uint8_t type, const void* p_elem)
{
    const client_cbs_t* cb = cbs_of(c->disc_client_id);
    if (c->disc_client_id != CLIENT_GENERAL_ID && cb != NULL && cb->discover_result_cb != NULL) {
        cb->discover_result_cb(conn_id, type, p_elem);
    } else if (pfn_app_cb != NULL &&
               (type == DISC_RESULT_ALL_SRV_UUID16 || type == DISC_RESULT_ALL_SRV_UUID128)) {
        client_general_srv_t r;
        r.result_type = type;
        r.p_element = p_elem;
        pfn_app_cb(CLIENT_GENERAL_ID, conn_id, 1, &r);
    }
}

static void client_handle_gatt_discovery_rsp(const void* p_msg)
{
    const uint16_t cause = get16(p_msg, 8);
    const uint8_t conn_id = conn_of(get16(p_msg, 4));
    client_link_t* c = cli_link(conn_id);
    if (c == NULL || cause == 0) return;
    c->disc_state = DISC_STATE_FAILED;
    c->pending = 0;
    report_state(conn_id, c);
}

static void client_handle_gatt_discovery_ind(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), cause = get16(p_msg, 8);
    const uint8_t type = ((const uint8_t*)p_msg)[6];
    const uint16_t count = get16(p_msg, 10), elem_len = get16(p_msg, 12);
    const uint8_t* p = (const uint8_t*)p_msg + 16 + get16(p_msg, 14);
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    bool failed = false;
    uint16_t i, last = 0;
    if (c == NULL) return;
    if (cause == 0) {
        const bool small = elem_len == 6 || elem_len == 8 || elem_len == 4;
        for (i = 0; i < count; i++) {
            const uint8_t* e = p + (uint32_t)i * elem_len;
            uint8_t result;
            switch (type) {
                case 1:
                    result = small ? DISC_RESULT_ALL_SRV_UUID16 : DISC_RESULT_ALL_SRV_UUID128;
                    CLI_TRACE(TRACE_LEVEL_TRACE, "!**service range: 0x%4.4x-0x%4.4x", get16(e, 0),
                              get16(e, 2));
                    last = get16(e, 2);
                    break;
                case 2:
                    result = DISC_RESULT_SRV_DATA;
                    CLI_TRACE(TRACE_LEVEL_TRACE, "!**service range: 0x%4.4x-0x%4.4x", get16(e, 0),
                              get16(e, 2));
                    last = get16(e, 2);
                    break;
                case 3:
                    result = small ? DISC_RESULT_CHAR_UUID16 : DISC_RESULT_CHAR_UUID128;
                    last = get16(e, 4);
                    if (c->char_filter == 1) {
                        if (!small || get16(e, 6) != c->filter_uuid16) continue;
                        result = DISC_RESULT_BY_UUID16_CHAR;
                    } else if (c->char_filter == 2) {
                        if (small || memcmp(e + 6, c->filter_uuid128, 16) != 0) continue;
                        result = DISC_RESULT_BY_UUID128_CHAR;
                    }
                    break;
                case 4:
                    result = small ? DISC_RESULT_CHAR_DESC_UUID16 : DISC_RESULT_CHAR_DESC_UUID128;
                    last = get16(e, 0);
                    break;
                default: {
                    static const uint8_t zero16[16];
                    result = small ? DISC_RESULT_RELATION_UUID16 : DISC_RESULT_RELATION_UUID128;
                    last = get16(e, 0);
                    if (!small && memcmp(e + 6, zero16, 16) == 0)
                        CLI_TRACE(TRACE_LEVEL_TRACE,
                                  "!**!! get 128 bit UUID with command \"read x%4.4x\" !!",
                                  get16(e, 2));
                    break;
                }
            }
            report_result(conn_id, c, result, e);
        }
        if (count == 0 || last == 0) {
            CLI_TRACE(TRACE_LEVEL_ERROR,
                      "!!!client_handle_gatt_discovery_ind: ending handle is zero");
            failed = true;
        } else if (last < c->end_handle) {
            c->next_start = (uint16_t)(last + 1);
            btif_gatt_discovery_cfm(handle, type, c->next_start, c->end_handle);
            return;
        }
    }
    /* GATT holds nothing between the parts, and a confirmation from start 0 would make it go
     * on from the last handle it saw: the end is not confirmed */
    c->next_start = 0;
    c->end_handle = 0;
    switch (c->disc_state) {
        case DISC_STATE_SRV:
            c->disc_state = DISC_STATE_SRV_DONE;
            break;
        case DISC_STATE_RELATION:
            c->disc_state = DISC_STATE_RELATION_DONE;
            break;
        case DISC_STATE_CHAR:
            c->disc_state = c->char_filter == 1   ? DISC_STATE_CHAR_UUID16_DONE
                            : c->char_filter == 2 ? DISC_STATE_CHAR_UUID128_DONE
                                                  : DISC_STATE_CHAR_DONE;
            break;
        case DISC_STATE_CHAR_DESCRIPTOR:
            c->disc_state = DISC_STATE_CHAR_DESCRIPTOR_DONE;
            break;
        default:
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_handle_gatt_discovery_ind: error state %d",
                      c->disc_state);
            break;
    }
    if ((cause != 0 && cause != CLIENT_CAUSE_ATTR_NOT_FOUND) || failed) {
        c->disc_state = DISC_STATE_FAILED;
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_handle_gatt_discovery_ind: failed 0x%x", cause);
    }
    CLI_TRACE(TRACE_LEVEL_TRACE, "client_handle_gatt_discovery_ind: state %d", c->disc_state);
    c->pending = 0;
    report_state(conn_id, c);
}

/* ---- reads -------------------------------------------------------------------------------- */

uint8_t client_attr_read(uint8_t conn_id, uint8_t client_id, uint16_t handle)
{
    client_link_t* c;
    if (!check(conn_id, client_id)) return CLIENT_RESULT_INVALID_PARAM;
    c = cli_link(conn_id);
    if (!btif_gatt_attr_read_req(gap_link_table[conn_id].conn_handle, 1, 0, handle, 0, 0, NULL)) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_read: send request fail!");
        return CLIENT_RESULT_SEND_REQ_FAILED;
    }
    c->read_client_id = client_id;
    c->read_handle = handle;
    c->read_by_uuid = 0;
    c->long_total = 0;
    c->pending = 1;
    c->proc = CLIENT_PROC_READ;
    return CLIENT_RESULT_SUCCESS;
}

uint8_t client_attr_read_using_uuid(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                    uint16_t end, uint16_t uuid16, const uint8_t* p_uuid128)
{
    client_link_t* c;
    if (!check(conn_id, client_id)) return CLIENT_RESULT_INVALID_PARAM;
    c = cli_link(conn_id);
    if (start == 0) start = 1;
    if (end == 0) end = 0xFFFF;
    if (!btif_gatt_attr_read_req(gap_link_table[conn_id].conn_handle, 2, 0, start, end, uuid16,
                                 p_uuid128)) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_read_using_uuid: send request fail!");
        return CLIENT_RESULT_SEND_REQ_FAILED;
    }
    c->read_client_id = client_id;
    c->read_handle = 0;
    c->read_by_uuid = 1;
    c->long_total = 0;
    c->pending = 1;
    c->proc = CLIENT_PROC_READ;
    return CLIENT_RESULT_SUCCESS;
}

static void read_result(uint8_t conn_id, client_link_t* c, uint16_t cause, uint16_t handle,
                        uint16_t len, const uint8_t* p_value)
{
    const client_cbs_t* cb = cbs_of(c->read_client_id);
    if (cb != NULL && cb->read_result_cb != NULL)
        cb->read_result_cb(conn_id, cause, handle, len, p_value);
}

static void end_long(client_link_t* c)
{
    if (c->p_long != NULL) os_mem_free(c->p_long);
    c->p_long = NULL;
    c->long_total = 0;
    c->long_sent = 0;
}

/* A part of a long read: appended; a full PDU asks for the next by read blob. */
static void long_read_part(uint8_t conn_id, client_link_t* c, uint16_t mtu_part,
                           const uint8_t* p_value, uint16_t len)
{
    if (c->p_long == NULL) {
        c->p_long = os_mem_zalloc(0, CLIENT_LONG_MAX);
        if (c->p_long == NULL) {
            c->pending = 0;
            read_result(conn_id, c, CLIENT_CAUSE_LONG_VALUE, c->read_handle, 0, NULL);
            return;
        }
        c->long_total = 0;
    }
    if ((uint32_t)c->long_total + len > CLIENT_LONG_MAX) {
        c->pending = 0;
        end_long(c);
        read_result(conn_id, c, CLIENT_CAUSE_LONG_VALUE, c->read_handle, 0, NULL);
        return;
    }
    memcpy(c->p_long + c->long_total, p_value, len);
    c->long_total = (uint16_t)(c->long_total + len);
    if (len == mtu_part) {
        if (btif_gatt_attr_read_req(gap_link_table[conn_id].conn_handle, 1, c->long_total,
                                    c->read_handle, 0, 0, NULL))
            return;
        c->pending = 0;
        end_long(c);
        read_result(conn_id, c, CLIENT_RESULT_SEND_REQ_FAILED, c->read_handle, 0, NULL);
        return;
    }
    c->pending = 0;
    read_result(conn_id, c, 0, c->read_handle, c->long_total, c->p_long);
    end_long(c);
}

static void client_handle_gatt_attr_read_rsp(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), cause = get16(p_msg, 8);
    const uint8_t type = ((const uint8_t*)p_msg)[6];
    const uint16_t value_offset = get16(p_msg, 10), total = get16(p_msg, 12);
    const uint16_t elem_len = get16(p_msg, 14), count = get16(p_msg, 16);
    const uint8_t* p = (const uint8_t*)p_msg + 20 + get16(p_msg, 18);
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    uint16_t mtu, i;
    if (c == NULL) return;
    mtu = gap_link_table[conn_id].mtu;
    if (cause != 0) {
        c->pending = 0;
        end_long(c);
        read_result(conn_id, c, cause, 0, 0, NULL);
        return;
    }
    if (type == 2 && c->p_long == NULL) {
        /* read by UUID: handles, then values */
        if (count == 1 && total == mtu - 4) {
            c->read_handle = get16(p, 0);
            long_read_part(conn_id, c, (uint16_t)(mtu - 4), p + 2u, total);
            return;
        }
        c->pending = 0;
        for (i = 0; i < count; i++) {
            const uint16_t n =
                i + 1 == count ? (uint16_t)(total - (uint32_t)elem_len * i) : elem_len;
            read_result(conn_id, c, 0, get16(p, 2u * i), n,
                        p + 2u * count + (uint32_t)elem_len * i);
        }
        return;
    }
    if (c->p_long == NULL && value_offset == 0 && total != mtu - 1) {
        c->pending = 0;
        read_result(conn_id, c, 0, c->read_handle, total, p);
        return;
    }
    long_read_part(conn_id, c, (uint16_t)(mtu - 1), p, total);
}

/* ---- writes ------------------------------------------------------------------------------- */

static uint8_t client_attr_pre_write_continue(uint8_t conn_id, client_link_t* c)
{
    const uint16_t handle = gap_link_table[conn_id].conn_handle;
    const uint16_t part_max = (uint16_t)(gap_link_table[conn_id].mtu - 5);
    const uint16_t head = (uint16_t)(ds_offset() + 5);
    uint16_t n;
    uint8_t* p_buf;
    if (c->long_sent >= c->long_total) {
        if (!btif_gatt_attr_exec_write_req(handle, 1)) {
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_pre_write_continue: send request fail!");
            return CLIENT_RESULT_SEND_REQ_FAILED;
        }
        return CLIENT_RESULT_SUCCESS;
    }
    n = (uint16_t)(c->long_total - c->long_sent);
    if (n > part_max) n = part_max;
    p_buf = btif_get_sys_buf(n, head);
    if (p_buf == NULL) {
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_pre_write_continue: btif_buffer_get fail!");
        return CLIENT_RESULT_NO_RESOURCE;
    }
    memcpy(p_buf + head, c->p_long + c->long_sent, n);
    if (!btif_gatt_attr_prep_write_req(p_buf, handle, c->long_handle, n, c->long_sent, head)) {
        btif_buffer_put(p_buf);
        CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_pre_write_continue: send request fail!");
        return CLIENT_RESULT_SEND_REQ_FAILED;
    }
    c->long_sent = (uint16_t)(c->long_sent + n);
    return CLIENT_RESULT_SUCCESS;
}

uint8_t client_attr_write(uint8_t conn_id, uint8_t client_id, uint8_t write_type, uint16_t handle,
                          uint16_t length, const uint8_t* p_data)
{
    client_link_t* c = cli_link(conn_id);
    gap_link_t* l = gap_link(conn_id);
    uint8_t* p_buf;
    uint16_t head;
    uint8_t r;
    if (c == NULL || l == NULL ||
        (client_id != CLIENT_GENERAL_ID && client_id >= gatt_client_reg_num))
        return CLIENT_RESULT_INVALID_PARAM;
    if (write_type == GATT_WRITE_TYPE_REQ) {
        if (c->pending) {
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_write: wait rsp :conn_id 0x%x", conn_id);
            return CLIENT_RESULT_INVALID_PARAM;
        }
    } else if (write_type == GATT_WRITE_TYPE_CMD) {
        if (gap_link_credits == 0) {
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_write: gap_link_credits zero!");
            return CLIENT_RESULT_NO_CREDITS;
        }
    } else {
        return CLIENT_RESULT_NON_SUPPORT;
    }
    if (length < l->mtu - 2) {
        head = (uint16_t)(ds_offset() + 3);
        p_buf = btif_buffer_get(ds_pool(), length, head);
        if (p_buf == NULL) {
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_write: btif_buffer_get fail!");
            return CLIENT_RESULT_NO_RESOURCE;
        }
        if (length > 0 && p_data != NULL) memcpy(p_buf + head, p_data, length);
        if (!btif_gatt_attr_write_req(p_buf, l->conn_handle, write_type, handle, length, head)) {
            btif_buffer_put(p_buf);
            CLI_TRACE(TRACE_LEVEL_ERROR, "!!!client_attr_write: send request fail!");
            return CLIENT_RESULT_SEND_REQ_FAILED;
        }
        if (write_type == GATT_WRITE_TYPE_CMD) {
            gap_link_credits--;
            c->write_cmd_client_id = client_id;
            CLI_TRACE(TRACE_LEVEL_TRACE, "client_attr_write: conn_id %d, gap_link_credits %d",
                      conn_id, gap_link_credits);
        } else {
            c->write_client_id = client_id;
            c->write_handle = handle;
            c->pending = 1;
            c->proc = CLIENT_PROC_WRITE;
        }
        return CLIENT_RESULT_SUCCESS;
    }
    if (length > CLIENT_LONG_MAX) return CLIENT_RESULT_INVALID_PDU_SIZE;
    if (write_type != GATT_WRITE_TYPE_REQ) return CLIENT_RESULT_NON_SUPPORT;
    c->p_long = os_mem_zalloc(0, CLIENT_LONG_MAX);
    if (c->p_long == NULL) return CLIENT_RESULT_NO_RESOURCE;
    memcpy(c->p_long, p_data, length);
    c->long_total = length;
    c->long_sent = 0;
    c->long_handle = handle;
    r = client_attr_pre_write_continue(conn_id, c);
    if (r != CLIENT_RESULT_SUCCESS) {
        end_long(c);
        return r;
    }
    c->write_client_id = client_id;
    c->write_handle = handle;
    c->pending = 1;
    c->proc = CLIENT_PROC_WRITE;
    return CLIENT_RESULT_SUCCESS;
}

static void write_result(uint8_t conn_id, uint8_t client_id, uint8_t type, uint16_t handle,
                         uint16_t cause)
{
    const client_cbs_t* cb = cbs_of(client_id);
    if (cb != NULL && cb->write_result_cb != NULL)
        cb->write_result_cb(conn_id, type, handle, cause, gap_link_credits);
}

static void client_handle_gatt_attr_write_rsp(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), attr = get16(p_msg, 8), cause = get16(p_msg, 10);
    const uint8_t type = ((const uint8_t*)p_msg)[6];
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    if (type == GATT_WRITE_TYPE_CMD || type == GATT_WRITE_TYPE_SIGNED_CMD) {
        gap_link_credits++;
        CLI_TRACE(TRACE_LEVEL_TRACE,
                  "client_handle_gatt_attr_write_rsp: conn_id %d, gap_link_credits %d", conn_id,
                  gap_link_credits);
        if (c != NULL) write_result(conn_id, c->write_cmd_client_id, type, attr, cause);
        return;
    }
    if (c == NULL) return;
    c->pending = 0;
    write_result(conn_id, c->write_client_id, type, attr, cause);
}

static void client_handle_gatt_attr_prep_write_rsp(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4), cause = get16(p_msg, 6);
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    uint8_t r;
    if (c == NULL || c->p_long == NULL) return;
    if (cause == 0) {
        r = client_attr_pre_write_continue(conn_id, c);
        if (r == CLIENT_RESULT_SUCCESS) return;
    }
    /* a refused part (or one that could not be sent) cancels what was queued */
    c->long_sent = 0;
    if (!btif_gatt_attr_exec_write_req(handle, 0)) {
        c->pending = 0;
        write_result(conn_id, c->write_client_id, GATT_WRITE_TYPE_REQ, c->long_handle,
                     cause != 0 ? cause : CLIENT_CAUSE_LONG_VALUE);
        end_long(c);
    }
}

static void client_handle_gatt_attr_exec_write_rsp(const void* p_msg)
{
    const uint16_t handle = get16(p_msg, 4);
    uint16_t cause = get16(p_msg, 6);
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    if (c == NULL) return;
    c->pending = 0;
    if (cause == 0 && c->long_sent == 0) cause = CLIENT_CAUSE_LONG_VALUE;
    write_result(conn_id, c->write_client_id, GATT_WRITE_TYPE_REQ, c->long_handle, cause);
    end_long(c);
}

/* ---- notifications and indications ---------------------------------------------------------- */

uint8_t client_attr_ind_confirm(uint8_t conn_id)
{
    gap_link_t* l = gap_link(conn_id);
    if (l == NULL || !btif_gatt_attr_cfm(l->conn_handle)) return CLIENT_RESULT_SEND_REQ_FAILED;
    return CLIENT_RESULT_SUCCESS;
}

uint8_t client_send_exchange_mtu_req(uint8_t conn_id)
{
    gap_link_t* l = gap_link(conn_id);
    if (l == NULL || !btif_gatt_send_exchange_mtu_req(l->conn_handle))
        return CLIENT_RESULT_SEND_REQ_FAILED;
    return CLIENT_RESULT_SUCCESS;
}

bool client_get_notify_data_buffer(uint8_t conn_id, uint8_t** pp_buffer, uint16_t* p_offset)
{
    client_link_t* c = cli_link(conn_id);
    if (c == NULL || c->p_notify_buf == NULL || pp_buffer == NULL || p_offset == NULL) return false;
    *pp_buffer = c->p_notify_buf;
    *p_offset = c->notify_offset;
    return true;
}

static uint8_t client_handle_gatt_attr_notify_ind(void* p_msg, bool notify)
{
    const uint16_t handle = get16(p_msg, 4), attr = get16(p_msg, 6), len = get16(p_msg, 8);
    const uint16_t at = (uint16_t)(12 + get16(p_msg, 10));
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    bool pending = false, keep = false;
    uint8_t i;
    if (c == NULL) return 1;
    c->p_notify_buf = p_msg;
    c->notify_offset = at;
    for (i = 0; i < gatt_client_reg_num; i++) {
        const client_cbs_t* cb = gatt_client_table[i].p_cbs;
        uint16_t r;
        if (cb == NULL || cb->notify_ind_result_cb == NULL) continue;
        r = cb->notify_ind_result_cb(conn_id, notify, attr, len, (uint8_t*)p_msg + at);
        if (r == CLIENT_APP_PENDING) {
            CLI_TRACE(TRACE_LEVEL_TRACE, "client_handle_gatt_attr_notify_ind: pending");
            pending = true;
        } else if (r == CLIENT_APP_KEEP_BUFFER && notify) {
            CLI_TRACE(TRACE_LEVEL_TRACE, "client_handle_gatt_attr_notify_ind: not release buffer");
            keep = true;
        }
    }
    if (!notify && !pending) btif_gatt_attr_cfm(handle);
    if (keep) return 0;
    c->p_notify_buf = NULL;
    return 1;
}

/* ---- disconnection ------------------------------------------------------------------------ */

/* The link went with a procedure pending: it ends at its client with the disconnection's
 * cause (a discovery in the failed state), as a response the peer can no longer send. */
static void end_pending(uint8_t conn_id, client_link_t* c, uint16_t cause)
{
    if (!c->pending) return;
    c->pending = 0;
    switch (c->proc) {
        case CLIENT_PROC_DISCOVERY:
            c->disc_state = DISC_STATE_FAILED;
            report_state(conn_id, c);
            break;
        case CLIENT_PROC_READ:
            read_result(conn_id, c, cause, c->read_handle, 0, NULL);
            break;
        case CLIENT_PROC_WRITE:
            write_result(conn_id, c->write_client_id, GATT_WRITE_TYPE_REQ, c->write_handle, cause);
            break;
        default:
            break;
    }
}

static void client_handle_disconnected(uint16_t handle, uint16_t cause)
{
    const uint8_t conn_id = conn_of(handle);
    client_link_t* c = cli_link(conn_id);
    uint8_t i;
    if (c == NULL) return;
    end_pending(conn_id, c, cause);
    if (c->p_long != NULL) os_mem_free(c->p_long);
    memset(c, 0, sizeof(*c));
    for (i = 0; i < gatt_client_reg_num; i++) {
        const client_cbs_t* cb = gatt_client_table[i].p_cbs;
        if (cb != NULL && cb->disconnect_cb != NULL) cb->disconnect_cb(conn_id);
    }
}

uint8_t client_handle_btif_msg(void* p_msg)
{
    if (client_link_table == NULL) return 1;
    switch (get16(p_msg, 2)) {
        case 0x0113:
            client_handle_gatt_discovery_rsp(p_msg);
            break;
        case 0x0114:
            client_handle_gatt_discovery_ind(p_msg);
            break;
        case 0x0117:
            client_handle_gatt_attr_read_rsp(p_msg);
            break;
        case 0x011B:
            client_handle_gatt_attr_write_rsp(p_msg);
            break;
        case 0x011D:
            client_handle_gatt_attr_prep_write_rsp(p_msg);
            break;
        case 0x011F:
            client_handle_gatt_attr_exec_write_rsp(p_msg);
            break;
        case 0x0120: /* notification */
            return client_handle_gatt_attr_notify_ind(p_msg, true);
        case 0x0122: /* indication */
            return client_handle_gatt_attr_notify_ind(p_msg, false);
        case 0x012E: /* handle, cause, reason */
            client_handle_disconnected(get16(p_msg, 4), get16(p_msg, 8));
            break;
        case 0x012F: /* handle, reason */
            client_handle_disconnected(get16(p_msg, 4), get16(p_msg, 6));
            break;
        default:
            break;
    }
    return 1;
}

void profile_client_deinit(void)
{
    uint8_t i;
    for (i = 0; client_link_table != NULL && i < client_link_num; i++)
        if (client_link_table[i].p_long != NULL) os_mem_free(client_link_table[i].p_long);
    if (client_link_table != NULL) os_mem_free(client_link_table);
    if (gatt_client_table != NULL) os_mem_free(gatt_client_table);
    client_link_table = NULL;
    gatt_client_table = NULL;
    client_link_num = 0;
    gatt_client_num = 0;
    gatt_client_reg_num = 0;
    pfn_app_cb = NULL;
}
