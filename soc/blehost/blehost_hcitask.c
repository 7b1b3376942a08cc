/*
 * The HCI layer's entry: the transport callback, packet dispatch, ACL flow control towards
 * the host, the send round and the start-up sequence (see blehost_hcitask.h).
 */

#include "blehost_hcitask.h"

#include <string.h>

#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "bte_queue.h"
#include "hci_if.h"
#include "hci_upper.h"

#define HCI_TRACE(level, ...) BT_TRACE(TRACE_MODULE_HCI, (level), __VA_ARGS__)

/* An advertising report is dropped when no more message elements than this are free. */
#define HCI_ADV_REPORT_MIN_FREE_MSGS 4

hci_t hci;
uint8_t hci_entry_id;

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void hci_free_msg_buf(const bte_entry_msg_t* p_msg)
{
    if ((p_msg->flags & BTE_MSG_FLAG_OWNED) && p_msg->p_data != NULL) bte_buffer_put(p_msg->p_data);
}

static void report_down(void)
{
    btif_handle_act_ind(hci.local_addr, HCI_CAUSE_HCI_DOWN);
}

/* ---- life cycle ------------------------------------------------------------------------- */

bool hci_init(void)
{
    if (!bte_coroutine_create(&hci_entry_id, hci_entry, &hci)) return false;
    bte_queue_init(&hci.cmd_queue);
    bte_queue_init(&hci.cmpl_cmd_queue);
    bte_queue_init(&hci.conn_cmd_queue);
    hci.state = HCI_STATE_IDLE;
    hci.pending_opcode = 0;
    hci.connecting = 0;
    hci.cmd_hdr_offset = HCI_CMD_HDR_OFFSET;
    hci.acl_rx_offset = HCI_ACL_RX_OFFSET;
    hci.p_links = NULL;
    if (otp.max_link_num == 0) return true;
    hci.p_links = os_mem_zalloc(0, (size_t)otp.max_link_num * sizeof(hci_link_t));
    if (hci.p_links == NULL) {
        bte_coroutine_delete(hci_entry_id);
        hci_entry_id = 0;
        return false;
    }
    hci_links_reset(hci.p_links, otp.max_link_num);
    return true;
}

bool hci_start(void)
{
    hci.state = HCI_STATE_STARTED;
    hci.cmd_credits = 1;
    if (hci_if_open(hci_if_callback)) return true;
    HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_start: hci_if_open failed");
    return false;
}

void hci_stop(void)
{
    hci_send_pkt();
    hci_close_handles();
    if (!hci_if_close()) HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_stop: hci_ll_close failed");
}

void hci_reset(void)
{
    if (hci.state != HCI_STATE_READY) return;
    hci_close_handles();
    report_down();
    hci.state = HCI_STATE_STARTED;
}

void hci_deinit(void)
{
    if (hci.p_links != NULL) os_mem_free(hci.p_links);
    memset(&hci, 0, sizeof(hci));
    hci_entry_id = 0;
}

void hci_dump(void)
{
    HCI_TRACE(TRACE_LEVEL_TRACE,
              "hci_dump: tx_pkt_cnt %u, tx_acked_pkt_cnt %u, rx_pkt_cnt %u, rx_acked_pkt_cnt %u, "
              "tx_acl_cnt %u, tx_acked_acl_cnt %u",
              hci.tx_pkt_cnt, hci.tx_acked_pkt_cnt, hci.rx_pkt_cnt, hci.rx_acked_pkt_cnt,
              hci.tx_acl_cnt, hci.tx_acked_acl_cnt);
}

void hci_get_dev_info(uint8_t* p_out)
{
    memcpy(p_out, hci.local_addr, 6);
    memcpy(p_out + 6, hci.le_local_features, 8);
    p_out[14] = hci.white_list_size;
}

/* ---- start-up ----------------------------------------------------------------------------- */

static const uint8_t event_mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3D};

void hci_send_init_cmd(void)
{
    static const uint8_t flow_control_acl = 1;
    hci.init_step++;
    if (hci.init_step == HCI_INIT_SET_EVENT_MASK && hci.hci_version <= 5) hci.init_step++;
    HCI_TRACE(TRACE_LEVEL_TRACE, "hci_send_init_cmd: phase %d", hci.init_step);
    switch (hci.init_step) {
        case HCI_INIT_READ_BD_ADDR:
            hci_send_cmd_msg(HCI_OP_READ_BD_ADDR, NULL, 0);
            break;
        case HCI_INIT_READ_LOCAL_CMDS:
            hci_send_cmd_msg(HCI_OP_READ_LOCAL_COMMANDS, NULL, 0);
            break;
        case HCI_INIT_READ_BUFFER_SIZE:
            hci_send_cmd_msg(HCI_OP_READ_BUFFER_SIZE, NULL, 0);
            break;
        case HCI_INIT_READ_LOCAL_VERSION:
            hci_send_cmd_msg(HCI_OP_READ_LOCAL_VERSION, NULL, 0);
            break;
        case HCI_INIT_READ_LOCAL_FEATURES:
            hci_send_cmd_msg(HCI_OP_READ_LOCAL_FEATURES, NULL, 0);
            break;
        case HCI_INIT_SET_EVENT_MASK:
            hci_cmd_set_event_mask(event_mask);
            break;
        case HCI_INIT_HOST_BUFFER_SIZE:
            /* the RX fragment pool's buffers: their size as the ACL packet length, their
             * number as the ACL packets the controller may have sent before they are freed */
            hci_cmd_host_buffer_size(otp.le_rx_frag_size, 0, otp.le_rx_frag_num, 0);
            break;
        case HCI_INIT_FLOW_CONTROL:
            hci_send_cmd_msg(HCI_OP_SET_HOST_FLOW_CONTROL, &flow_control_acl, 1);
            break;
        case HCI_INIT_LE_READ_FEATURES:
            hci_send_cmd_msg(HCI_OP_LE_READ_LOCAL_FEATURES, NULL, 0);
            break;
        case HCI_INIT_LE_READ_STATES:
            hci_send_cmd_msg(HCI_OP_LE_READ_SUPPORTED_STATES, NULL, 0);
            break;
        case HCI_INIT_LE_READ_BUFFER_SIZE:
            hci_send_cmd_msg(HCI_OP_LE_READ_BUFFER_SIZE, NULL, 0);
            break;
        case HCI_INIT_LE_READ_WHITE_LIST_SIZE:
            hci_send_cmd_msg(HCI_OP_LE_READ_WHITE_LIST_SIZE, NULL, 0);
            break;
        case HCI_INIT_LE_SET_EVENT_MASK:
            hci_cmd_le_set_event_mask();
            break;
        case HCI_INIT_DONE:
            btif_handle_act_ind(hci.local_addr, 0);
            l2c_set_fragment_buf_size(hci.acl_data_len);
            hci.state = HCI_STATE_READY;
            sm_cfg_local_public_addr(hci.local_addr);
            break;
        default:
            break;
    }
}

/* ---- the transport's callback ------------------------------------------------------------- */

static bool is_adv_report(const uint8_t* p, uint16_t len)
{
    return len >= 4 && p[0] == HCI_H4_EVT && p[1] == HCI_EV_LE_META && p[3] == HCI_LE_EV_ADV_REPORT;
}

static bool handle_received(uint8_t* p_buf, uint16_t len)
{
    uint16_t offset;
    bte_entry_msg_t msg;

    hci.rx_pkt_cnt++;
    if (len == 0) {
        bte_buffer_put(p_buf);
        return false;
    }
    switch (p_buf[0]) {
        case HCI_H4_ACL:
            offset = hci.acl_rx_offset;
            /* the ACL header at least must lie behind the type byte */
            if (len < offset + 1u + 4u) {
                HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_if_callback: short ACL pkt, len %u", len);
                bte_buffer_put(p_buf);
                return false;
            }
            p_buf[offset] = HCI_H4_ACL;
            break;
        case HCI_H4_EVT:
            offset = 0;
            if (is_adv_report(p_buf, len) &&
                bte_sched_get_msg_count() <= HCI_ADV_REPORT_MIN_FREE_MSGS) {
                HCI_TRACE(TRACE_LEVEL_ERROR, "!!!HCI_EVT_PKT: bte msg count %d, discard adv report",
                          bte_sched_get_msg_count());
                bte_buffer_put(p_buf);
                return false;
            }
            break;
        default:
            HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_if_callback: unknown pkt type %d", p_buf[0]);
            hci_if_confirm(p_buf);
            return false;
    }
    log_snoop(BT_SNOOP_IN, (uint16_t)(len - offset), p_buf + offset);
    memset(&msg, 0, sizeof(msg));
    msg.cmd = HCI_MSG_DATA_IND;
    msg.flags = BTE_MSG_FLAG_OWNED;
    msg.data_offset = offset;
    msg.data_len = (uint16_t)(len - offset);
    msg.p_data = p_buf;
    if (!bte_entry_msg_send(hci_entry_id, &msg)) {
        bte_buffer_put(p_buf);
        return false;
    }
    return true;
}

/* The buffer of a written packet: its address stands in front of the packet. */
static void* buffer_of_written(const uint8_t* p_start)
{
    void* p_buf;
    memcpy(&p_buf, p_start - sizeof(void*), sizeof(void*));
    return p_buf;
}

static bool handle_sent(uint8_t* p_start, uint16_t len)
{
    bte_entry_msg_t msg;
    hci.tx_acked_pkt_cnt++;
    memset(&msg, 0, sizeof(msg));
    msg.cmd = HCI_MSG_DATA_RSP;
    msg.data_len = len;
    msg.p_data = p_start;
    if (bte_entry_msg_send(hci_entry_id, &msg)) return true;
    /* nobody else would free it */
    bte_buffer_put(buffer_of_written(p_start));
    return false;
}

bool hci_if_callback(uint8_t event, uint8_t status, uint8_t* p_buf, uint16_t len)
{
    if (bte_deinit_flow != 0) return false;
    HCI_TRACE(TRACE_LEVEL_TRACE, "hci_if_callback: evt %d status %d, buf %p, len %u", event, status,
              p_buf, len);
    switch (event) {
        case HCI_IF_EVT_OPEN:
            if (status == 1) {
                hci.state = HCI_STATE_STARTING;
                hci.init_step = 0;
                hci_send_init_cmd();
            } else {
                report_down();
            }
            return false;
        case HCI_IF_EVT_RX:
            return p_buf != NULL && handle_received(p_buf, len);
        case HCI_IF_EVT_TX:
            return p_buf != NULL && handle_sent(p_buf, len);
        case HCI_IF_EVT_DOWN:
            if (hci.state == HCI_STATE_READY) {
                hci_close_handles();
                report_down();
                hci.state = HCI_STATE_STARTED;
            }
            return false;
        default:
            return false;
    }
}

/* ---- received packets ---------------------------------------------------------------------- */

static void handle_evt_ind(const bte_entry_msg_t* p_msg)
{
    const uint8_t* p = (const uint8_t*)p_msg->p_data + p_msg->data_offset;
    const uint16_t len = p_msg->data_len;
    uint8_t code;
    uint16_t plen;

    if (len < 2) {
        hci_free_msg_buf(p_msg);
        return;
    }
    code = p[0];
    plen = p[1];
    if (plen > len - 2) plen = (uint16_t)(len - 2); /* only what arrived is there */
    if (hci.init_step == 0 && code != HCI_EV_CMD_CMPL && code != HCI_EV_CMD_STATUS) {
        HCI_TRACE(TRACE_LEVEL_TRACE, "hci_handle_evt_ind: discard event 0x%02x before init", code);
        hci_free_msg_buf(p_msg);
        return;
    }
    hci_handle_evt_params(code, p + 2, plen);
    hci_free_msg_buf(p_msg);
}

static void handle_acl_ind(const bte_entry_msg_t* p_msg)
{
    uint8_t* p_buf = p_msg->p_data;
    const uint8_t* p = p_buf + p_msg->data_offset;
    uint16_t len = p_msg->data_len;
    uint16_t word, handle, dlen;
    uint8_t boundary;
    bte_entry_msg_t up;

    if (hci.init_step == 0) {
        HCI_TRACE(TRACE_LEVEL_WARN, "!!*hci_handle_acl_ind: discard ACL data before init");
        hci_free_msg_buf(p_msg);
        return;
    }
    if (len < 4) {
        hci_free_msg_buf(p_msg);
        return;
    }
    word = get_u16(p);
    handle = (uint16_t)(word & 0x0FFF);
    boundary = (uint8_t)((word >> 12) & 0x3);
    dlen = get_u16(p + 2);
    /* freeing the buffer anywhere from now on gives the controller one credit back */
    bte_buffer_callback_set(p_buf, hci_flow_control_callback, handle);
    if (dlen > len - 4) {
        HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_handle_acl_ind: data len %u exceeds pkt len %u", dlen,
                  len - 4);
        hci_free_msg_buf(p_msg);
        return;
    }
    if (hci_find_link_by_handle(handle) == NULL) {
        HCI_TRACE(TRACE_LEVEL_WARN, "!!*hci_handle_acl_ind: invalid handle 0x%04x", handle);
        hci_free_msg_buf(p_msg);
        return;
    }
    memset(&up, 0, sizeof(up));
    up.cmd = L2C_MSG_DATA_IND;
    up.flags = boundary == 1 ? (BTE_MSG_FLAG_OWNED | BTE_MSG_FLAG_CONT)
                             : (BTE_MSG_FLAG_OWNED | BTE_MSG_FLAG_START);
    up.data_offset = (uint16_t)(p_msg->data_offset + 4);
    up.data_len = dlen;
    up.param = handle;
    up.p_data = p_buf;
    if (!bte_entry_msg_send(l2c_entry_id, &up)) hci_free_msg_buf(p_msg);
}

static void handle_lower_data_ind(const bte_entry_msg_t* p_msg)
{
    bte_entry_msg_t m = *p_msg;
    const uint8_t type = ((const uint8_t*)m.p_data)[m.data_offset];
    m.data_offset++;
    m.data_len--;
    if (type == HCI_H4_ACL)
        handle_acl_ind(&m);
    else if (type == HCI_H4_EVT)
        handle_evt_ind(&m);
    else
        hci_free_msg_buf(&m);
}

void hci_flow_control_callback(uintptr_t handle)
{
    bte_entry_msg_t msg;
    memset(&msg, 0, sizeof(msg));
    msg.cmd = HCI_MSG_BUF_FREE_INFO;
    msg.param = (uint16_t)handle;
    if (!bte_entry_msg_send(hci_entry_id, &msg))
        HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_flow_control_callback: credit of handle 0x%04x lost",
                  (uint16_t)handle);
}

static void handle_buffer_free_info(const bte_entry_msg_t* p_msg)
{
    HCI_TRACE(TRACE_LEVEL_TRACE, "hci_handle_buffer_free_info: handle 0x%02x", p_msg->param);
    hci_cmd_host_num_of_cmpl_pkts(p_msg->param, 1);
}

/* ---- data to send ------------------------------------------------------------------------- */

static void handle_upper_data_req(const bte_entry_msg_t* p_msg)
{
    bte_entry_msg_t m = *p_msg;
    hci_link_t* l;
    uint8_t* p;
    uint16_t word;

    /* room for the ACL header, the transport's prefix and the buffer's address, all inside
     * the buffer and off its block header */
    if (m.data_offset < HCI_ACL_MIN_OFFSET) {
        HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_handle_upper_data_req: invalid offset %d",
                  m.data_offset);
        hci_free_msg_buf(&m);
        return;
    }
    l = hci_find_link_by_handle(m.param);
    if (l == NULL) {
        HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_handle_upper_data_req: invalid handle 0x%04x",
                  m.param);
        hci_free_msg_buf(&m);
        return;
    }
    m.data_offset = (uint16_t)(m.data_offset - 5);
    p = (uint8_t*)m.p_data + m.data_offset;
    word = (uint16_t)(m.param & 0x0FFF);
    if (m.flags & BTE_MSG_FLAG_CONT)
        word |= 0x1000;
    else if (m.flags & BTE_MSG_FLAG_FLUSHABLE)
        word |= 0x2000;
    p[0] = HCI_H4_ACL;
    put_u16(p + 1, word);
    put_u16(p + 3, m.data_len);
    m.data_len = (uint16_t)(m.data_len + 5);
    if (!bte_queue_msg_send(&l->tx_queue, &m)) hci_free_msg_buf(&m);
}

/* Writes the packet of the message to the transport; the buffer is freed when it is sent, or
 * at once when the transport does not take it (false). */
static bool hci_write(const bte_entry_msg_t* p_msg)
{
    uint8_t* p_buf = p_msg->p_data;
    uint8_t* p = p_buf + p_msg->data_offset;
    uint16_t len = p_msg->data_len;
    const uint8_t type = p[0];

    log_snoop(BT_SNOOP_OUT, len, p);
    if (type == HCI_H4_ACL) {
        p -= HCI_IF_ACL_PREFIX;
        p[0] = HCI_H4_ACL;
        len = (uint16_t)(len + HCI_IF_ACL_PREFIX);
        hci.tx_acl_cnt++;
    }
    memcpy(p - sizeof(void*), &p_buf, sizeof(void*));
    if (hci_if_write(p, len)) return true;
    HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_write: failed to send pkt type %u, len %u", type, len);
    bte_buffer_put(p_buf);
    return false;
}

static void handle_lower_data_rsp(const bte_entry_msg_t* p_msg)
{
    void* p_buf = buffer_of_written(p_msg->p_data);
    HCI_TRACE(TRACE_LEVEL_TRACE, "hci_handle_lower_data_rsp: buf %p, head %p", p_msg->p_data,
              p_buf);
    bte_buffer_put(p_buf);
}

/* The next command the queue rules allow, or false. */
static bool take_cmd(bte_entry_msg_t* p_msg)
{
    if (hci.pending_opcode != 0) return bte_queue_msg_recv(&hci.cmd_queue, p_msg);
    if (!hci.connecting && bte_queue_msg_recv(&hci.conn_cmd_queue, p_msg)) return true;
    return bte_queue_msg_recv(&hci.cmpl_cmd_queue, p_msg) ||
           bte_queue_msg_recv(&hci.cmd_queue, p_msg);
}

/* Notes what a command about to be written leaves pending. */
static void note_pending(uint16_t opcode, const uint8_t* p_param, uint8_t plen)
{
    switch (opcode) {
        case HCI_OP_DISCONNECT:
        case HCI_OP_LE_CONN_UPDATE:
        case HCI_OP_LE_READ_REMOTE_FEATURES:
        case HCI_OP_LE_START_ENCRYPTION:
        case HCI_OP_LE_SET_PHY:
        case 0x040F:
        case 0x0413:
        case 0x041B:
        case 0x041C:
        case HCI_OP_READ_REMOTE_VERSION:
        case 0x0803:
        case 0x0804:
        case 0x0807:
        case 0x0428:
            hci.pending_opcode = opcode;
            hci.pending_handle = plen >= 2 ? get_u16(p_param) : HCI_HANDLE_NONE;
            break;
        case HCI_OP_CREATE_CONN:
        case 0x080B:
        case 0x0411:
        case 0x0419:
            hci.pending_opcode = opcode;
            if (plen >= 6) memcpy(hci.pending_addr, p_param, 6);
            break;
        case HCI_OP_LE_CREATE_CONN:
            hci.pending_opcode = opcode;
            if (plen >= 12) memcpy(hci.pending_addr, p_param + 6, 6);
            break;
        default:
            break;
    }
    if (opcode == HCI_OP_CREATE_CONN || opcode == HCI_OP_LE_CREATE_CONN) {
        memcpy(hci.connecting_addr, hci.pending_addr, 6);
        hci.connecting = 1;
    } else if (opcode == HCI_OP_LE_EXT_CREATE_CONN) {
        /* not left pending: its own peer address is the one being connected */
        if (plen >= 9) memcpy(hci.connecting_addr, p_param + 3, 6);
        hci.connecting = 1;
    }
}

/* Sends what the credits and the links allow, as long as the transport's transmit queue has
 * room: a packet it cannot queue stays in its own queue for a later round (each confirmed or
 * received packet brings one), where writing it now would lose it. */
void hci_send_pkt(void)
{
    bte_entry_msg_t msg;
    uint8_t i;

    while (hci.cmd_credits != 0 && hci_if_write_room() && take_cmd(&msg)) {
        const uint8_t* p = (const uint8_t*)msg.p_data + msg.data_offset;
        const uint16_t opcode = get_u16(p + 1);
        const uint16_t pending = hci.pending_opcode;
        const uint8_t connecting = hci.connecting;
        if (opcode != HCI_OP_HOST_NUM_CMPL_PKTS) {
            hci.cmd_credits--;
            note_pending(opcode, p + 4, p[3]);
        }
        if (!hci_write(&msg) && opcode != HCI_OP_HOST_NUM_CMPL_PKTS) {
            /* a command that never left neither uses a credit nor waits for an answer */
            hci.cmd_credits++;
            hci.pending_opcode = pending;
            hci.connecting = connecting;
        }
    }

    if (hci.le_link_num == 0 || hci.p_links == NULL) return;
    for (i = 0; i < otp.max_link_num; i++) {
        hci_link_t* l = &hci.p_links[i];
        if (!l->used || l->link_type != HCI_LINK_TYPE_LE) continue;
        if (!hci_link_may_send(l)) continue;
        if (!hci_if_write_room()) return;
        if (!bte_queue_msg_recv(&l->tx_queue, &msg)) continue;
        if (hci_write(&msg)) hci_link_sent(l);
    }
}

/* ---- the entry ---------------------------------------------------------------------------- */

void hci_entry(void* p_context)
{
    bte_entry_msg_t msg;
    (void)p_context;
    if (bte_entry_msg_recv(hci_entry_id, &msg)) {
        switch (msg.cmd) {
            case HCI_MSG_DATA_REQ:
                handle_upper_data_req(&msg);
                break;
            case HCI_MSG_DATA_RSP:
                handle_lower_data_rsp(&msg);
                break;
            case HCI_MSG_DATA_IND:
                handle_lower_data_ind(&msg);
                break;
            case HCI_MSG_BUF_FREE_INFO:
                handle_buffer_free_info(&msg);
                break;
            default:
                HCI_TRACE(TRACE_LEVEL_ERROR, "!!!hci_entry: unknown msg cmd 0x%04x", msg.cmd);
                hci_free_msg_buf(&msg);
                break;
        }
    }
    hci_send_pkt();
}
