/*
 * HCI transport interface: the "HCI I/F" task, its three queues and the one packet in flight
 * (see hci_if.h).
 */

#include <string.h>

#include "blehost_scheduler.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "hci_if.h"
#include "os_layer.h"

#define IF_TRACE(level, ...) BT_TRACE(TRACE_MODULE_HCI, (level), __VA_ARGS__)

/* bte_deinit_flow bit 1: the transport task is asked to end (task mode 2). */
#define HCI_IF_DEINIT_FLOW_BIT 0x02u

hci_if_t hci_if;
uint8_t hci_if_pre_deinit;

static bool post(uint8_t code)
{
    return hci_if.p_msg_q != NULL && os_msg_send(hci_if.p_msg_q, &code, 0);
}

static uint32_t queue_fill(void* p_queue)
{
    uint32_t n = 0;
    if (p_queue == NULL || !os_msg_queue_peek(p_queue, &n)) return 0;
    return n;
}

static bool task_self_ends(void)
{
    return otp.bte_task_mode == OTP_BTE_TASK_SELF_END;
}

static bool create_queues(void)
{
    return os_msg_queue_create(&hci_if.p_msg_q, "hci_if_msg", HCI_IF_MSG_Q_NUM, 1) &&
           os_msg_queue_create(&hci_if.p_xmit_q, "hci_if_xmit", HCI_IF_XMIT_Q_NUM,
                               sizeof(hci_if_xmit_t)) &&
           os_msg_queue_create(&hci_if.p_cfm_q, "hci_if_cfm", HCI_IF_CFM_Q_NUM, sizeof(void*));
}

bool hci_if_open(hci_if_callback_t callback)
{
    if (hci_if_pre_deinit) return false;
    if (hci_if.p_task == NULL) {
        hci_if.callback = callback;
        hci_if.state = HCI_IF_CLOSED;
        hci_if.p_proto = &hci_h4_proto;
        hci_if.proto_word = HCI_IF_PROTO_WORD;
        if (!create_queues() ||
            !os_task_create(&hci_if.p_task, "HCI I/F", hci_if_task, NULL, otp.hci_if_task_priority,
                            otp.hci_if_task_stack_size)) {
            hci_if.p_task = NULL;
            hci_if_del_msg_queue();
            return false;
        }
    } else {
        IF_TRACE(TRACE_LEVEL_INFO, "!**hci_if_open: reopen");
    }
    return post(HCI_IF_MSG_OPEN);
}

bool hci_if_close(void)
{
    IF_TRACE(TRACE_LEVEL_INFO, "!**hci_if_close");
    return post(HCI_IF_MSG_CLOSE);
}

bool hci_if_write(uint8_t* p_buf, uint16_t len)
{
    hci_if_xmit_t item;
    if (bte_deinit_flow != 0) return false;
    item.p_buf = p_buf;
    item.len = len;
    if (hci_if.p_xmit_q == NULL || !os_msg_send(hci_if.p_xmit_q, &item, 0)) {
        hci_if_dump_msg_info();
        return false;
    }
    /* The packet is queued now and belongs to the transport: were false returned, the caller
     * would free a buffer the task still sends. Without its request message it goes out with
     * the next request or after the packet in flight. */
    if (!post(HCI_IF_MSG_TX_REQ)) hci_if_dump_msg_info();
    return true;
}

bool hci_if_confirm(void* p_buf)
{
    if (bte_deinit_flow != 0) return false;
    if (hci_if.p_cfm_q == NULL || !os_msg_send(hci_if.p_cfm_q, &p_buf, 0)) {
        hci_if_dump_msg_info();
        return false;
    }
    /* queued: the transport takes it with the next returned-buffer message */
    if (!post(HCI_IF_MSG_BUF_RETURNED)) hci_if_dump_msg_info();
    return true;
}

/* Hands the packet in hci_if.p_tx_buf to the transport; a packet it refuses is reported lost
 * (status 0), so that its buffer is freed and the next one can go. */
static bool send_current(void)
{
    uint8_t* p = hci_if.p_tx_buf;
    uint16_t len = hci_if.tx_len;
    if (p[0] == HCI_H4_ACL && len > HCI_IF_ACL_PREFIX) {
        p += HCI_IF_ACL_PREFIX;
        len = (uint16_t)(len - HCI_IF_ACL_PREFIX);
    }
    if (hci_if.p_proto->send(p, len)) return true;
    p = hci_if.p_tx_buf;
    len = hci_if.tx_len;
    hci_if.p_tx_buf = NULL;
    hci_if.tx_len = 0;
    if (hci_if.callback != NULL) hci_if.callback(HCI_IF_EVT_TX, 0, p, len);
    return false;
}

void hci_if_tx_req(void)
{
    hci_if_xmit_t item;
    while (hci_if.p_tx_buf == NULL && hci_if.p_xmit_q != NULL &&
           os_msg_recv(hci_if.p_xmit_q, &item, 0)) {
        hci_if.p_tx_buf = item.p_buf;
        hci_if.tx_len = item.len;
        if (send_current()) return;
    }
}

void hci_if_tx_rsp(void)
{
    uint8_t* p = hci_if.p_tx_buf;
    uint16_t len = hci_if.tx_len;
    if (p != NULL) {
        hci_if.p_tx_buf = NULL;
        hci_if.tx_len = 0;
        if (hci_if.callback != NULL) hci_if.callback(HCI_IF_EVT_TX, 1, p, len);
    }
    hci_if_tx_req();
}

bool hci_if_check_msg_queue(void)
{
    const uint32_t msg_free = HCI_IF_MSG_Q_NUM - queue_fill(hci_if.p_msg_q);
    const uint32_t data_free = HCI_IF_XMIT_Q_NUM + HCI_IF_CFM_Q_NUM - queue_fill(hci_if.p_xmit_q) -
                               queue_fill(hci_if.p_cfm_q);
    return msg_free > data_free;
}

bool hci_if_write_room(void)
{
    return hci_if.p_xmit_q == NULL || queue_fill(hci_if.p_xmit_q) < HCI_IF_XMIT_Q_NUM;
}

void hci_if_dump_msg_info(void)
{
    IF_TRACE(TRACE_LEVEL_ERROR, "!!!hci_if_dump_msg_info: msg_q %d, xmit_q %d, cfm_q %d",
             queue_fill(hci_if.p_msg_q), queue_fill(hci_if.p_xmit_q), queue_fill(hci_if.p_cfm_q));
}

static void handle_msg(uint8_t code)
{
    switch (code) {
        case HCI_IF_MSG_OPEN:
            hci_if.state = HCI_IF_OPENING;
            hci_if.p_proto->open();
            break;
        case HCI_IF_MSG_CLOSE:
            hci_if.state = HCI_IF_CLOSED;
            hci_if.p_proto->close();
            if (hci_if.callback != NULL) hci_if.callback(HCI_IF_EVT_CLOSED, 1, NULL, 0);
            break;
        case HCI_IF_MSG_OPENED:
            hci_if.state = HCI_IF_OPEN;
            if (hci_if.callback != NULL) hci_if.callback(HCI_IF_EVT_OPEN, 1, NULL, 0);
            break;
        case HCI_IF_MSG_OPEN_FAILED:
            hci_if.state = HCI_IF_CLOSED;
            if (hci_if.callback != NULL) hci_if.callback(HCI_IF_EVT_OPEN, 0, NULL, 0);
            break;
        case HCI_IF_MSG_TX_REQ:
            hci_if_tx_req();
            break;
        case HCI_IF_MSG_TX_DONE:
            hci_if_tx_rsp();
            break;
        case HCI_IF_MSG_WORK:
            hci_if.p_proto->work();
            break;
        case HCI_IF_MSG_BUF_RETURNED:
            hci_if.p_proto->buf_returned();
            break;
        default:
            IF_TRACE(TRACE_LEVEL_ERROR, "!!!hci_if_task: unknown msg 0x%02x", code);
            break;
    }
}

void hci_if_task(void* p_param)
{
    (void)p_param;
    if (otp.secure_context_size != 0) osif_create_secure_context(otp.secure_context_size);
    for (;;) {
        uint8_t code = 0;
        const bool got =
            hci_if.p_msg_q != NULL && os_msg_recv(hci_if.p_msg_q, &code, OS_WAIT_FOREVER);
        if (task_self_ends() && (bte_deinit_flow & HCI_IF_DEINIT_FLOW_BIT)) {
            uint32_t s = os_lock();
            bte_deinit_flow &= (uint8_t)~HCI_IF_DEINIT_FLOW_BIT;
            os_unlock(s);
            os_task_delete(NULL);
        }
        if (!got) {
            /* the queues went away under the task: nothing can reach it any more */
            if (hci_if.p_msg_q == NULL) os_task_delete(NULL);
            continue;
        }
        hci_if.last_msg = code;
        handle_msg(code);
        if (!task_self_ends() && code == HCI_IF_MSG_TX_REQ && hci_if_pre_deinit) {
            hci_if_del_task_after();
            os_task_delete(NULL);
        }
    }
}

void hci_if_del_msg_queue(void)
{
    if (hci_if.p_msg_q != NULL) os_msg_queue_delete(hci_if.p_msg_q);
    if (hci_if.p_xmit_q != NULL) os_msg_queue_delete(hci_if.p_xmit_q);
    if (hci_if.p_cfm_q != NULL) os_msg_queue_delete(hci_if.p_cfm_q);
    hci_if.p_msg_q = NULL;
    hci_if.p_xmit_q = NULL;
    hci_if.p_cfm_q = NULL;
}

void hci_if_del_task(void)
{
    if (task_self_ends()) {
        /* the task ends itself when it next wakes and finds bte_deinit_flow bit 1 */
        hci_if.p_task = NULL;
        hci_if_del_msg_queue();
        return;
    }
    hci_h4_pre_deinit(0);
    if (hci_if.last_msg == HCI_IF_MSG_TX_REQ) {
        /* a write may be under way in the task: it cleans up after its next write request */
        hci_if_pre_deinit = 1;
        return;
    }
    if (hci_if.p_task != NULL) os_task_delete(hci_if.p_task);
    hci_if.p_task = NULL;
    hci_if_del_msg_queue();
}

/* Clears the record, keeping the transport's table and word. */
static void clear_record(void)
{
    const hci_if_proto_t* p_proto = hci_if.p_proto;
    const uint32_t word = hci_if.proto_word;
    memset(&hci_if, 0, sizeof(hci_if));
    hci_if.p_proto = p_proto;
    hci_if.proto_word = word;
}

void hci_if_deinit(void)
{
    if (hci_if_pre_deinit) return;
    hci_h4_deinit();
    clear_record();
    hci_h4_pre_deinit(1);
}

void hci_if_del_task_after(void)
{
    hci_if_pre_deinit = 0;
    hci_if_del_msg_queue();
    hci_h4_deinit();
    clear_record();
    hci_h4_pre_deinit(1);
}
