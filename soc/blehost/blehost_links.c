/*
 * GAP LE link manager: the application's table of LE connections addressed by a small
 * connection id, connecting and disconnecting, connection-parameter and PHY requests, queries,
 * and the translation of the interface's connection messages into connection-state messages
 * and callbacks for the application.
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_trace.h"
#include "os_layer.h"

/* Tracks each LE link from its first request to its release. le_connect or an incoming
   create-connection indication takes a table entry in CONNECTING; the completion message makes it
   CONNECTED or releases it, and a disconnect response or indication releases it later. Requests go
   down through btif calls, and their outcome comes back through le_link_handle_btif_msg, which
   picks a handler by command code. The handlers look the entry up by address or connection handle,
   update it, and inform the application by message or callback. le_link_init has to run first,
   since without a table the dispatcher drops its messages and the id checks fail. */
#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

/* Written explicitly when a link is allocated, because the clearing just before would leave 0 in
   that field. */
#define GAP_PAIR_PROC_NONE 255u

void gap_le_set_connected_dev(const uint8_t* p_bd, uint8_t bd_type);

/* NULL until le_link_init succeeds and again after gap_link_mgr_deinit. A link's conn_id is its
   index in this array, so an entry must stay in its place while it is in use. */
gap_link_t* gap_link_table;
/* Number of entries in gap_link_table and the bound of the loops and id checks over it. It is 0
   while there is no table, which keeps those loops away from the NULL pointer. */
uint8_t gap_param_link_num;
/* Parameters for the next outgoing connection. le_connect_int copies them into its request, so
   changing them does not affect links that already exist. */
gap_conn_param_t gap_conn_param;
/* Stored as the peer address when le_connect is given none; le_link_handle_connect_cmpl_info
   searches for it to tie the completed connection to that entry. */
const uint8_t BD_NULL[6];

/* le_connect_int copies one type over the other with memcpy, so a size change in one alone must
   stop the build. Only the size is compared: the field order has to be kept equal by hand. */
_Static_assert(sizeof(gap_conn_param_t) == sizeof(btif_conn_param_t), "connection parameters");

/* Creates the zeroed table and resets the connection parameters. A second call without
   gap_link_mgr_deinit in between changes nothing, so live links and their ids survive it. */
void le_link_init(uint8_t link_num)
{
    static const gap_conn_param_t defaults = {0x0010, 0x0010, 10, 32, 0, 1000, 18, 62};
    if (gap_link_table != NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_init: gap_link_table already exist");
        return;
    }
    /* A count of 0 is accepted: no table is allocated, the parameters are still set, and later
       lookups simply find nothing. */
    if (link_num != 0) {
        gap_link_table = os_mem_zalloc_intern(0, (size_t)link_num * sizeof(gap_link_t),
                                              "le_link_init", __LINE__);
        if (gap_link_table == NULL) return;
    }
    /* Set after the allocation has succeeded; on failure the function has already returned, and
       the count does not promise entries that do not exist. */
    gap_param_link_num = link_num;
    gap_conn_param = defaults;
}

/* Frees the write buffers the entries own before the table that points to them. The application
   gets no disconnect messages from here. Resetting the pointer and the count lets le_link_init run
   again. */
void gap_link_mgr_deinit(void)
{
    uint8_t i;
    if (gap_link_table != NULL) {
        for (i = 0; i < gap_param_link_num; i++)
            if (gap_link_table[i].p_prep_write != NULL) os_mem_free(gap_link_table[i].p_prep_write);
        os_mem_free(gap_link_table);
    }
    gap_link_table = NULL;
    gap_param_link_num = 0;
    gap_link_credits = 0;
}

/* Returns the entry for p_bd: an existing one if the address is already in the table, otherwise
   the first free one, or NULL when all are in use. The address type is not compared here, and the
   caller fills in type and origin afterwards. */
gap_link_t* le_link_allocate(const uint8_t* p_bd)
{
    uint8_t i;
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_link_allocate: bd_addr %s", trace_bdaddr(p_bd));
    for (i = 0; i < gap_param_link_num; i++) {
        gap_link_t* l = &gap_link_table[i];
        if (l->used && memcmp(l->remote_bd, p_bd, 6) == 0) {
            GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_allocate: already exist %d", i);
            return l;
        }
    }
    for (i = 0; i < gap_param_link_num; i++) {
        gap_link_t* l = &gap_link_table[i];
        if (l->used) continue;
        /* Clearing first means nothing of an earlier link remains. The connection handle therefore
           reads 0 until the stack reports one. */
        memset(l, 0, sizeof(*l));
        memcpy(l->remote_bd, p_bd, 6);
        l->conn_id = i;
        l->pair_procedure_type = GAP_PAIR_PROC_NONE;
        l->used = 1;
        l->conn_state = GAP_CONN_STATE_DISCONNECTED;
        return l;
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_allocate: failed");
    return NULL;
}

/* Gives the entry back, together with the write buffer it owns. The memset also wipes conn_id and
   origin, so callers must read those, and send messages that carry them, before calling this. */
void le_link_release(gap_link_t* p_link)
{
    if (p_link == NULL) return;
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_link_release: idx 0x%02x", p_link->conn_id);
    if (p_link->p_prep_write != NULL) os_mem_free(p_link->p_prep_write);
    memset(p_link, 0, sizeof(*p_link));
}

/* Looks up by connection handle. The used test is needed because a released entry is all zeros and
   would otherwise match handle 0. */
gap_link_t* le_link_find_by_link_id(uint16_t handle)
{
    uint8_t i;
    for (i = 0; i < gap_param_link_num; i++)
        if (gap_link_table[i].used && gap_link_table[i].conn_handle == handle)
            return &gap_link_table[i];
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_find_by_link_id: not found link_id 0x%02x", handle);
    return NULL;
}

/* Looks up by address and type, where LE_BD_TYPE_ANY accepts either type of a matching address. A
   miss is traced as an error even when the caller hopes for one, as le_connect_int does for a new
   peer. */
gap_link_t* le_link_find_by_bd_addr(const uint8_t* p_bd, uint8_t bd_type)
{
    uint8_t i;
    for (i = 0; i < gap_param_link_num; i++) {
        gap_link_t* l = &gap_link_table[i];
        if (l->used && memcmp(l->remote_bd, p_bd, 6) == 0 &&
            (bd_type == LE_BD_TYPE_ANY || l->remote_bd_type == bd_type))
            return l;
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_find_by_bd_addr: not found bd_addr %s, bd_type %d",
              trace_bdaddr(p_bd), bd_type);
    return NULL;
}

/* Guards the calls that need an established link: true only for an id within the table whose entry
   is in use and CONNECTED. p_caller serves the trace alone. */
bool le_link_check_conn_id_internal(const char* p_caller, uint8_t conn_id)
{
    /* Printed as the state when conn_id is outside the table, where there is no entry to read one
       from. */
    uint8_t state = 5;
    if (conn_id < gap_param_link_num) {
        state = gap_link_table[conn_id].conn_state;
        if (gap_link_table[conn_id].used && state == GAP_CONN_STATE_CONNECTED) return true;
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_check_conn_id: %s, conn_id %d, state %d",
              trace_string(p_caller), conn_id, state);
    return false;
}

/* ---- queries ------------------------------------------------------------------------------- */

bool le_get_conn_id(const uint8_t* p_bd, uint8_t bd_type, uint8_t* p_conn_id)
{
    /* On a miss the id is set to 0xFF, which cannot be a real one: the table holds at most 255
       entries, so ids end at 254. p_conn_id may be NULL when just the answer matters. */
    const gap_link_t* l = le_link_find_by_bd_addr(p_bd, bd_type);
    if (p_conn_id != NULL) *p_conn_id = l != NULL ? l->conn_id : 0xFF;
    return l != NULL;
}

bool le_get_conn_id_by_handle(uint16_t handle, uint8_t* p_conn_id)
{
    const gap_link_t* l = le_link_find_by_link_id(handle);
    if (p_conn_id != NULL) *p_conn_id = l != NULL ? l->conn_id : 0xFF;
    return l != NULL;
}

/* Returns 0xFFFF for an id out of range or not in use. A link still connecting can yield 0, as its
   handle is filled in by a later message. */
uint16_t le_get_conn_handle(uint8_t conn_id)
{
    if (conn_id >= gap_param_link_num || !gap_link_table[conn_id].used) return 0xFFFF;
    return gap_link_table[conn_id].conn_handle;
}

/* Works in each connection state, unlike le_get_conn_param. For a free entry p_info is still
   written but the result is false, so the return value must be checked before the contents are
   used. */
bool le_get_conn_info(uint8_t conn_id, gap_conn_info_t* p_info)
{
    const gap_link_t* l;
    if (conn_id >= gap_param_link_num || p_info == NULL) return false;
    l = &gap_link_table[conn_id];
    p_info->conn_state = l->conn_state;
    p_info->origin = l->origin;
    memcpy(p_info->remote_bd, l->remote_bd, 6);
    p_info->remote_bd_type = l->remote_bd_type;
    return l->used != 0;
}

/* Either output may be NULL. As in le_get_conn_info, the outputs are written even for a free
   entry, and the result tells whether they mean anything. */
bool le_get_conn_addr(uint8_t conn_id, uint8_t* p_bd, uint8_t* p_bd_type)
{
    const gap_link_t* l;
    if (conn_id >= gap_param_link_num) return false;
    l = &gap_link_table[conn_id];
    if (p_bd != NULL) memcpy(p_bd, l->remote_bd, 6);
    if (p_bd_type != NULL) *p_bd_type = l->remote_bd_type;
    return l->used != 0;
}

/* Counts entries whose in-use state equals the argument, which must be exactly 0 or 1 because it
   is compared with a boolean. With 4 entries and 1 link, count_links(1) gives 1 and count_links(0)
   gives 3. */
static uint8_t count_links(uint8_t used)
{
    uint8_t i, n = 0;
    for (i = 0; i < gap_param_link_num; i++)
        n = (uint8_t)(n + ((gap_link_table[i].used != 0) == used));
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_link_get_link_num: %d", n);
    return n;
}

uint8_t le_get_active_link_num(void)
{
    return count_links(1);
}

uint8_t le_get_idle_link_num(void)
{
    return count_links(0);
}

/* Copies one property of a connected link to p_value, which must have room for it: 6 bytes for the
   address, 8 for the features, 2 or 1 for the others. memcpy is used for the wider ones, so
   p_value needs no alignment. */
uint16_t le_get_conn_param(uint16_t type, void* p_value, uint8_t conn_id)
{
    const gap_link_t* l;
    uint8_t* v = p_value;
    if (!le_link_check_conn_id_internal("le_get_conn_param", conn_id)) return GAP_CAUSE_NON_CONN;
    l = &gap_link_table[conn_id];
    /* Type 0 has no case below, so a NULL destination ends in the default branch as an invalid
       parameter before anything is written. */
    if (v == NULL) type = 0;
    switch (type) {
        case 0x0270:
            memcpy(v, l->remote_bd, 6);
            break;
        case 0x0271:
            v[0] = l->remote_bd_type;
            break;
        case 0x0272:
            memcpy(v, &l->interval, 2);
            break;
        case 0x0273:
            memcpy(v, &l->latency, 2);
            break;
        case 0x0274:
            memcpy(v, &l->timeout, 2);
            break;
        case 0x0275:
            memcpy(v, &l->mtu, 2);
            break;
        case 0x0276:
            v[0] = l->role;
            break;
        case 0x0277:
            v[0] = l->rx_phy;
            break;
        case 0x0278:
            v[0] = l->tx_phy;
            break;
        case 0x0279:
            memcpy(v, l->remote_feats, 8);
            break;
        case 0x027B:
            memcpy(v, &l->conn_handle, 2);
            break;
        default:
            GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_get_conn_param: param error 0x%x", type);
            return GAP_CAUSE_INVALID_PARAM;
    }
    return GAP_CAUSE_SUCCESS;
}

/* ---- requests ------------------------------------------------------------------------------ */

uint16_t le_read_remote_version(uint8_t conn_id)
{
    /* Success means the request was sent. The version itself arrives later in
       le_link_handle_read_remote_version_rsp and goes on to the application callback. */
    const gap_link_t* l;
    if (!le_link_check_conn_id_internal("le_read_remote_version", conn_id))
        return GAP_CAUSE_NON_CONN;
    l = &gap_link_table[conn_id];
    return btif_read_remote_version_req(l->remote_bd, l->remote_bd_type)
               ? GAP_CAUSE_SUCCESS
               : GAP_CAUSE_SEND_REQ_FAILED;
}

/* The values are passed on without a range check. Success says the link was connected when the
   request was made; the peer's or controller's answer arrives in
   le_link_handle_le_connection_update_rsp. */
uint16_t le_update_conn_param(uint8_t conn_id, uint16_t interval_min, uint16_t interval_max,
                              uint16_t latency, uint16_t timeout, uint16_t ce_min, uint16_t ce_max)
{
    if (!le_link_check_conn_id_internal("le_update_conn_param", conn_id)) return GAP_CAUSE_NON_CONN;
    btif_le_conn_update_req(gap_link_table[conn_id].conn_handle, interval_min, interval_max,
                            latency, timeout, ce_min, ce_max);
    return GAP_CAUSE_SUCCESS;
}

/* The stored PHYs stay as they are here; le_link_handle_phy_update_info changes them once the
   outcome is known. */
uint16_t le_set_phy(uint8_t conn_id, uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys,
                    uint8_t options)
{
    if (!le_link_check_conn_id_internal("le_set_phy", conn_id)) return GAP_CAUSE_NON_CONN;
    btif_le_set_phy_req(gap_link_table[conn_id].conn_handle, all_phys, tx_phys, rx_phys, options);
    return GAP_CAUSE_SUCCESS;
}

/* Replaces the whole parameter set for later connections. Only kind 0 exists, and p_param must
   point to a complete gap_conn_param_t, since that many bytes are read. */
uint16_t le_set_conn_param(uint8_t kind, const void* p_param)
{
    if (kind != 0 || p_param == NULL) return GAP_CAUSE_INVALID_PARAM;
    memcpy(&gap_conn_param, p_param, sizeof(gap_conn_param));
    return GAP_CAUSE_SUCCESS;
}

/* Starts an outgoing connection. The checks run in order and the first to fail gives the cause:
   another attempt running, peer already in the table, no free entry, request not sent. */
uint16_t le_connect_int(uint8_t init_phys, const uint8_t* p_bd, uint8_t bd_type,
                        uint8_t local_bd_type, uint16_t scan_timeout)
{
    gap_link_t* l;
    btif_conn_param_t params[3];
    uint16_t cause = GAP_CAUSE_SUCCESS;
    /* One outgoing attempt at a time: the state leaves IDLE below and returns there when the
       attempt completes, fails or is cancelled. */
    if (gap_conn_dev_state() != GAP_CONN_DEV_IDLE) {
        cause = GAP_CAUSE_INVALID_STATE;
    } else if (le_link_find_by_bd_addr(p_bd, bd_type) != NULL) {
        cause = GAP_CAUSE_ALREADY;
    } else if ((l = le_link_allocate(p_bd)) == NULL) {
        cause = GAP_CAUSE_NO_RESOURCE;
    } else {
        l->remote_bd_type = bd_type;
        l->origin = GAP_LINK_ORIGIN_LOCAL;
        l->local_bd_type = local_bd_type;
        /* The request takes three parameter sets; all three get the same values. */
        memcpy(&params[0], &gap_conn_param, sizeof(params[0]));
        params[1] = params[0];
        params[2] = params[0];
        if (!btif_le_conn_req(0, p_bd, bd_type, local_bd_type, init_phys, scan_timeout, params)) {
            /* No message has gone out about this link yet, so the entry can be dropped silently
               and its id becomes free again. */
            le_link_release(l);
            cause = GAP_CAUSE_SEND_REQ_FAILED;
        } else {
            /* The state changes before the messages are sent, so a second le_connect made in
               response to them is refused. */
            gap_set_conn_dev_state(GAP_CONN_DEV_CONNECTING);
            l->conn_state = GAP_CONN_STATE_CONNECTING;
            gap_send_conn_state_msg(l->conn_id, GAP_CONN_STATE_CONNECTING, 0);
            gap_send_dev_state(0);
        }
    }
    if (cause != GAP_CAUSE_SUCCESS)
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_connect_int: failed cause %d", cause);
    return cause;
}

/* Without an address the entry is stored under BD_NULL and takes the real peer address on
   completion. */
uint16_t le_connect(uint8_t init_phys, const uint8_t* p_bd, uint8_t bd_type, uint8_t local_bd_type,
                    uint16_t scan_timeout)
{
    /* Also catches a missing table, as the count of idle entries is then 0 too. */
    if (le_get_idle_link_num() == 0) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_connect: connection limit exceeded");
        return GAP_CAUSE_CONN_LIMIT;
    }
    return le_connect_int(init_phys, p_bd != NULL ? p_bd : BD_NULL, bd_type, local_bd_type,
                          scan_timeout);
}

/* Asks the stack to end a link that is connecting or connected. The entry stays in DISCONNECTING
   until the response or indication arrives, and link_disconnected then releases it. */
uint16_t le_disconnect_with_reason(uint8_t conn_id, uint8_t reason)
{
    gap_link_t* l;
    uint16_t result = GAP_CAUSE_SUCCESS;
    uint8_t i;
    GAP_TRACE(TRACE_LEVEL_INFO, "!**le_disconnect_with_reason: conn_id %d, reason %d", conn_id,
              reason);
    if (conn_id >= gap_param_link_num) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_disconnect_with_reason: failed invalid conn_id %d",
                  conn_id);
        return GAP_CAUSE_INVALID_PARAM;
    }
    l = &gap_link_table[conn_id];
    /* Only these five reasons are passed on. For instance 0x16 gives GAP_CAUSE_INVALID_PARAM,
       whatever state the link is in. */
    if (reason != 0x13 && reason != 0x14 && reason != 0x15 && reason != 0x1A && reason != 0x3B) {
        result = GAP_CAUSE_INVALID_PARAM;
    } else if (!l->used || (l->conn_state != GAP_CONN_STATE_CONNECTING &&
                            l->conn_state != GAP_CONN_STATE_CONNECTED)) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_disconnect_with_reason: invalid state %d",
                  l->conn_state);
        result = GAP_CAUSE_NON_CONN;
    } else {
        /* One disconnect at a time over the whole table: while another link is still
           DISCONNECTING, the caller gets GAP_CAUSE_INVALID_STATE and has to try again later. */
        for (i = 0; i < gap_param_link_num; i++) {
            if (i != conn_id && gap_link_table[i].used &&
                gap_link_table[i].conn_state == GAP_CONN_STATE_DISCONNECTING) {
                GAP_TRACE(TRACE_LEVEL_ERROR,
                          "!!!le_disconnect_with_reason: failed, conn_id %d is in disconnecting "
                          "state",
                          i);
                return GAP_CAUSE_INVALID_STATE;
            }
        }
        /* The reason travels in the low byte with 0x01 above it, so 0x13 is sent as 0x0113. For a
           link still connecting, the handle may be 0 here. */
        if (!btif_le_disconn_req(l->conn_handle, (uint16_t)(0x0100u | reason))) {
            result = GAP_CAUSE_SEND_REQ_FAILED;
        } else {
            l->conn_state = GAP_CONN_STATE_DISCONNECTING;
            gap_send_conn_state_msg(conn_id, GAP_CONN_STATE_DISCONNECTING, 0);
        }
    }
    if (result != GAP_CAUSE_SUCCESS)
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_disconnect_with_reason: failed, result %d", result);
    return result;
}

uint16_t le_disconnect(uint8_t conn_id)
{
    return le_disconnect_with_reason(conn_id, 0x13);
}

/* ---- upward messages ------------------------------------------------------------------------ */

void le_link_handle_read_remote_version_rsp(void* p_msg)
{
    /* The callback is made even if the link has gone in the meantime; conn_id is then 0xFF, so the
       application has to check it before using it as an index. */
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l = le_link_find_by_bd_addr(p->p.version.bd, p->p.version.addr_type);
    gap_cb_version_t r;
    r.conn_id = l != NULL ? l->conn_id : 0xFF;
    r.cause = p->p.version.cause;
    r.version = p->p.version.version;
    r.manufacturer = p->p.version.manufacturer;
    r.subversion = p->p.version.subversion;
    gap_call_app_cb(GAP_CB_REMOTE_VERSION, &r);
}

/* Keeps the new value in the entry, where le_get_conn_param reads it, before announcing it. */
void le_link_handle_mtu_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_link_id(p->p.mtu.handle);
    if (l == NULL) return;
    l->mtu = p->p.mtu.mtu;
    gap_send_mtu_info_msg(l->conn_id, l->mtu);
}

/* First answer to le_connect_int. Success only supplies the handle; the link stays CONNECTING
   until le_link_handle_connect_cmpl_info. Failure ends the attempt here. */
void le_link_handle_connect_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_bd_addr(p->p.conn_rsp.bd, p->p.conn_rsp.addr_type);
    if (l == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_handle_connect_rsp: not find link");
        return;
    }
    if (p->p.conn_rsp.cause != 0) {
        const uint8_t id = l->conn_id;
        gap_set_conn_dev_state(GAP_CONN_DEV_IDLE);
        /* Must come before the release, which clears the entry and frees its id for the next
           connection. */
        gap_send_conn_state_msg(id, GAP_CONN_STATE_DISCONNECTED, p->p.conn_rsp.cause);
        le_link_release(l);
        gap_send_dev_state(p->p.conn_rsp.cause);
        return;
    }
    /* Stored early so that a disconnect requested before completion can name the connection. */
    l->conn_handle = p->p.conn_rsp.handle;
}

/* Marks advertising as over, for accepted and refused connections alike. Both callers follow it
   with gap_send_dev_state to announce the change. */
static void adv_ended_by_connection(uint16_t cause)
{
    gap_set_adv_state(GAP_ADV_IDLE);
    gap_device_state |= GAP_STATE_ADV_SUB;
    (void)cause;
}

/* Handles a peer connecting to this device. It ends in exactly one confirmation to the stack, 1 to
   accept or 2 to refuse, with the address taken from the message. */
void le_link_handle_create_conn_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t* bd = p->p.bd_only.bd;
    gap_link_t* l = NULL;
    uint8_t i;
    bool accept = true;
    for (i = 0; i < gap_param_link_num; i++) {
        if (gap_link_table[i].used && memcmp(gap_link_table[i].remote_bd, bd, 6) == 0) {
            GAP_TRACE(TRACE_LEVEL_ERROR,
                      "!!!le_link_handle_create_conn_ind: error found the link %d", i);
            /* An entry already held for this address is reused, and the application is not asked
               again. */
            l = &gap_link_table[i];
        }
    }
    if (l == NULL) {
        /* The application is consulted only if it enabled this and has a callback; otherwise the
           connection is accepted. Once asked, any result other than GAP_APP_RESULT_ACCEPT refuses
           it. */
        if (gap_handle_create_conn_ind == 1 && gap_app_cb != NULL) {
            gap_cb_conn_ind_t r;
            memcpy(r.bd, bd, 6);
            r.addr_type = p->p.bd_only.addr_type;
            accept = gap_call_app_cb(GAP_CB_CREATE_CONN_IND, &r) == GAP_APP_RESULT_ACCEPT;
        }
        if (accept) {
            l = le_link_allocate(bd);
            if (l == NULL) {
                GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_handle_create_conn_ind: no rescource");
                accept = false;
            }
        }
    }
    if (!accept) {
        /* Reached when the application refuses or the table is full. No link message is sent, as
           the application never got an id for this peer. */
        adv_ended_by_connection(2);
        gap_send_dev_state(2);
        btif_le_conn_cfm(bd, 2);
        return;
    }
    /* The origin decides later whether completion resets the outgoing connection state, which an
       incoming link does not use. */
    l->origin = GAP_LINK_ORIGIN_REMOTE;
    l->remote_bd_type = p->p.bd_only.addr_type;
    adv_ended_by_connection(0);
    l->conn_state = GAP_CONN_STATE_CONNECTING;
    gap_send_conn_state_msg(l->conn_id, GAP_CONN_STATE_CONNECTING, 0);
    gap_send_dev_state(0);
    /* Sent last, when the entry is in place for the completion message to find by address. */
    btif_le_conn_cfm(bd, 1);
}

/* Final result of a connection attempt in either direction. Three searches, from the strictest to
   the loosest, pick the entry, and each stops at its first match. */
void le_link_handle_connect_cmpl_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t* bd = p->p.conn_cmpl.bd;
    gap_link_t* l = NULL;
    uint8_t i;
    for (i = 0; i < gap_param_link_num && l == NULL; i++) {
        gap_link_t* c = &gap_link_table[i];
        if (c->used && memcmp(c->remote_bd, bd, 6) == 0 &&
            c->remote_bd_type == p->p.conn_cmpl.peer_type)
            l = c;
    }
    /* Falls back to the address alone, for a peer reported with another address type than the one
       stored. */
    for (i = 0; i < gap_param_link_num && l == NULL; i++) {
        gap_link_t* c = &gap_link_table[i];
        if (c->used && memcmp(c->remote_bd, bd, 6) == 0) l = c;
    }
    /* Last resort: the entry made by le_connect without an address, whose real peer becomes known
       just now. */
    for (i = 0; i < gap_param_link_num && l == NULL; i++) {
        gap_link_t* c = &gap_link_table[i];
        if (c->used && memcmp(c->remote_bd, BD_NULL, 6) == 0) l = c;
    }
    if (l == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_handle_connect_cmpl_info: not find link");
        return;
    }
    if (p->p.conn_cmpl.cause == 0) {
        l->conn_state = GAP_CONN_STATE_CONNECTED;
        l->conn_handle = p->p.conn_cmpl.handle;
        l->mtu = p->p.conn_cmpl.mtu;
        /* Replaces BD_NULL, or a differing type, with what was really connected, so that later
           lookups by address succeed. */
        memcpy(l->remote_bd, bd, 6);
        l->remote_bd_type = p->p.conn_cmpl.peer_type;
        l->role = p->p.conn_cmpl.role;
        l->tx_phy = p->p.conn_cmpl.tx_phy;
        l->rx_phy = p->p.conn_cmpl.rx_phy;
        l->interval = p->p.conn_cmpl.interval;
        l->latency = p->p.conn_cmpl.latency;
        l->timeout = p->p.conn_cmpl.timeout;
        gap_le_set_connected_dev(bd, l->remote_bd_type);
        gap_send_conn_state_msg(l->conn_id, GAP_CONN_STATE_CONNECTED, 0);
        /* Only a local attempt moved the connection state to CONNECTING, so only a local one may
           return it to IDLE. An incoming link completing meanwhile must not end an attempt still
           in progress. */
        if (l->origin == GAP_LINK_ORIGIN_LOCAL) {
            gap_set_conn_dev_state(GAP_CONN_DEV_IDLE);
            gap_send_dev_state(0);
        }
        return;
    }
    {
        /* Read before le_link_release wipes the origin. */
        const bool ours = l->origin == GAP_LINK_ORIGIN_LOCAL;
        gap_send_conn_state_msg(l->conn_id, GAP_CONN_STATE_DISCONNECTED, p->p.conn_cmpl.cause);
        le_link_release(l);
        if (ours) {
            gap_set_conn_dev_state(GAP_CONN_DEV_IDLE);
            gap_send_dev_state(p->p.conn_cmpl.cause);
        }
    }
}

/* Common end of a link for both disconnect messages. An unknown handle is traced and otherwise
   ignored. */
static void link_disconnected(uint16_t handle, uint16_t reason)
{
    gap_link_t* l;
    uint8_t i;
    GAP_TRACE(TRACE_LEVEL_TRACE, "le_link_disconnected: gap_link_credits %d", gap_link_credits);
    l = NULL;
    for (i = 0; i < gap_param_link_num; i++)
        if (gap_link_table[i].used && gap_link_table[i].conn_handle == handle)
            l = &gap_link_table[i];
    if (l == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_disconnected: not find link");
        return;
    }
    /* Covers a local attempt cancelled by le_disconnect before it had a handle. Without this reset
       the state would stay CONNECTING and le_connect_int would refuse later attempts. */
    if (gap_conn_dev_state() == GAP_CONN_DEV_CONNECTING &&
        l->conn_state == GAP_CONN_STATE_DISCONNECTING && l->origin == GAP_LINK_ORIGIN_LOCAL &&
        l->conn_handle == 0)
        gap_set_conn_dev_state(GAP_CONN_DEV_IDLE);
    /* The messages go out while conn_id is still in the entry; the release clears it. */
    gap_send_conn_state_msg(l->conn_id, GAP_CONN_STATE_DISCONNECTED, reason);
    gap_send_dev_state(0);
    le_link_release(l);
}

void le_link_handle_disconnect_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    if (p->p.disconn_rsp.cause != 0) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_handle_disconnect_rsp: cause 0x%x",
                  p->p.disconn_rsp.cause);
        return;
    }
    link_disconnected(p->p.disconn_rsp.handle, p->p.disconn_rsp.reason);
}

void le_link_handle_disconnect_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    link_disconnected(p->p.disconn_ind.handle, p->p.disconn_ind.reason);
    /* Confirmed even when no link matched. The handle comes from the message because the entry has
       been released by now. */
    btif_le_disconn_cfm(p->p.disconn_ind.handle);
}

/* Reports the outcome of le_update_conn_param: status 1 with the cause on failure, 2 on success.
   The values in use come separately through le_link_handle_le_connection_param_info, with status
   0. */
void le_link_handle_le_connection_update_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l = le_link_find_by_link_id(p->p.handle_cause.handle);
    if (l == NULL) return;
    if (p->p.handle_cause.cause != 0)
        gap_send_conn_param_update_msg(l->conn_id, 1, p->p.handle_cause.cause);
    else
        gap_send_conn_param_update_msg(l->conn_id, 2, 0);
}

/* Asks the application about parameters proposed for a link. Each path confirms once, 1 to accept
   and 2 to refuse, and the stored values are left alone. */
void le_link_handle_le_connection_update_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint16_t handle = p->p.conn_values.handle;
    const gap_link_t* l;
    gap_cb_conn_update_t r;
    /* With no application to ask, the proposal is accepted. */
    if (gap_app_cb == NULL) {
        btif_le_conn_update_cfm(handle, 1);
        return;
    }
    l = le_link_find_by_link_id(handle);
    if (l == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_link_handle_le_connection_update_ind: no resource");
        btif_le_conn_update_cfm(handle, 2);
        return;
    }
    r.conn_id = l->conn_id;
    /* In this message v1 to v4 are minimum interval, maximum interval, latency and timeout. The
       param info message uses the same struct with v1 to v3 as interval, latency and timeout. */
    r.interval_min = p->p.conn_values.v1;
    r.interval_max = p->p.conn_values.v2;
    r.latency = p->p.conn_values.v3;
    r.timeout = p->p.conn_values.v4;
    /* Only an explicit reject refuses; any other result accepts, the opposite default to the
       incoming connection callback. */
    if (gap_call_app_cb(GAP_CB_CONN_UPDATE_IND, &r) == GAP_APP_RESULT_REJECT) {
        GAP_TRACE(TRACE_LEVEL_INFO, "!**le_link_handle_le_connection_update_ind: app reject");
        btif_le_conn_update_cfm(handle, 2);
        return;
    }
    btif_le_conn_update_cfm(handle, 1);
}

/* Records the parameters now in force, so le_get_conn_param returns them by the time the
   application sees the message. */
void le_link_handle_le_connection_param_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_link_id(p->p.conn_values.handle);
    if (l == NULL) return;
    l->interval = p->p.conn_values.v1;
    l->latency = p->p.conn_values.v2;
    l->timeout = p->p.conn_values.v3;
    gap_send_conn_param_update_msg(l->conn_id, 0, 0);
}

/* Reports the PHYs held in the entry, so after a failure the application sees the ones still
   stored along with the cause. */
static void phy_cb(const gap_link_t* l, uint16_t cause)
{
    gap_cb_phy_t r;
    r.conn_id = l->conn_id;
    r.cause = cause;
    r.tx_phy = l->tx_phy;
    r.rx_phy = l->rx_phy;
    gap_call_app_cb(GAP_CB_PHY_UPDATE, &r);
}

/* Only failures are passed on from here, with value used as the connection handle. Success is left
   to le_link_handle_phy_update_info, so the application is not called twice. */
void le_link_handle_set_default_phy_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l;
    if (p->p.cause_value.cause == 0) return;
    l = le_link_find_by_link_id(p->p.cause_value.value);
    if (l != NULL) phy_cb(l, p->p.cause_value.cause);
}

void le_link_handle_phy_update_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_link_id(p->p.phy.handle);
    if (l == NULL) return;
    if (p->p.phy.cause == 0) {
        l->tx_phy = p->p.phy.tx_phy;
        l->rx_phy = p->p.phy.rx_phy;
    }
    phy_cb(l, p->p.phy.cause);
}

/* On failure the callback carries the features stored earlier, which are all zero if none were
   ever received, so the cause has to be checked first. */
void le_link_handle_remote_feats_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_link_id(p->p.remote_feats.handle);
    gap_cb_feats_t r;
    if (l == NULL) return;
    if (p->p.remote_feats.cause == 0) memcpy(l->remote_feats, p->p.remote_feats.features, 8);
    r.conn_id = l->conn_id;
    r.cause = p->p.remote_feats.cause;
    memcpy(r.features, l->remote_feats, 8);
    gap_call_app_cb(GAP_CB_REMOTE_FEATS, &r);
}

/* Entry point for messages from the stack. They are dropped while there is no table, and commands
   not listed are ignored. */
void le_link_handle_btif_msg(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    if (gap_link_table == NULL) return;
    switch (p->cmd) {
        case 0x0024:
            /* A version response with address type 0x10 is not treated as belonging to an LE link. */
            if (p->p.version.addr_type != 0x10) le_link_handle_read_remote_version_rsp(p_msg);
            break;
        case 0x0127:
            le_link_handle_mtu_info(p_msg);
            break;
        case 0x0129:
            le_link_handle_connect_rsp(p_msg);
            break;
        case 0x012A:
            le_link_handle_create_conn_ind(p_msg);
            break;
        case 0x012C:
            le_link_handle_connect_cmpl_info(p_msg);
            break;
        case 0x012E:
            le_link_handle_disconnect_rsp(p_msg);
            break;
        case 0x012F:
            le_link_handle_disconnect_ind(p_msg);
            break;
        case 0x013F:
            le_link_handle_le_connection_update_rsp(p_msg);
            break;
        case 0x0140:
            le_link_handle_le_connection_update_ind(p_msg);
            break;
        case 0x0142:
            le_link_handle_le_connection_param_info(p_msg);
            break;
        case 0x0192:
            le_link_handle_set_default_phy_rsp(p_msg);
            break;
        case 0x01AB:
            le_link_handle_phy_update_info(p_msg);
            break;
        case 0x01B6:
            le_link_handle_remote_feats_info(p_msg);
            break;
        default:
            break;
    }
}
