/*
 * HCI link table, LE ACL quotas, the send gate and the credit return (see blehost_hcilinks.h).
 */

#include "blehost_hcilinks.h"

#include <string.h>

#include "blehost_hcitask.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "bte_queue.h"
#include "hci_upper.h"

#define LINK_TRACE(level, ...) BT_TRACE(TRACE_MODULE_HCI, (level), __VA_ARGS__)

uint16_t hci_err_code(uint8_t status)
{
    return status == 0 ? 0 : (uint16_t)(0x0100u | status);
}

static hci_link_t* link_at(uint8_t i)
{
    return &hci.p_links[i];
}

static uint8_t link_count(void)
{
    return hci.p_links == NULL ? 0 : otp.max_link_num;
}

static bool is_le(const hci_link_t* p_link)
{
    return p_link->used && p_link->link_type == HCI_LINK_TYPE_LE;
}

void hci_links_reset(hci_link_t* p_links, uint8_t count)
{
    uint8_t i;
    memset(p_links, 0, (size_t)count * sizeof(*p_links));
    for (i = 0; i < count; i++) {
        p_links[i].handle = HCI_HANDLE_NONE;
        p_links[i].role = HCI_ROLE_NONE;
        bte_queue_init(&p_links[i].tx_queue);
    }
}

void hci_link_flush(hci_link_t* p_link)
{
    bte_entry_msg_t msg;
    while (bte_queue_msg_recv(&p_link->tx_queue, &msg)) hci_free_msg_buf(&msg);
}

/* Quotas of the LE links: the high links share floor(2T/3) (all of T without low links), the
 * low links the rest, each its own share when there are enough buffers, else all of them one
 * round-robin pool. */
static void adjust_le_quota(void)
{
    const uint16_t total = hci.le_bufs;
    uint16_t high = 0, low = 0, q, rest, share = 0, extra = 0;
    bool high_share = true;
    uint8_t i;

    if (hci.le_link_num == 0) {
        hci.le_credits = total;
        hci.rr_quota = 0;
        hci.rr_unacked = 0;
        return;
    }
    for (i = 0; i < link_count(); i++) {
        const hci_link_t* l = link_at(i);
        if (!is_le(l)) continue;
        if (l->priority == HCI_LINK_PRIORITY_HIGH)
            high++;
        else
            low++;
    }
    q = low > 0 ? (uint16_t)(2u * total / 3u) : total;
    while (q > 0 && (uint32_t)high * q + (low > 0 ? 1u : 0u) > total) q--;
    if (q == 0) {
        /* no high share: every link counts as low */
        low = (uint16_t)(low + high);
        high = 0;
        high_share = false;
    }
    rest = (uint16_t)(total - high * q);
    if (low > rest) {
        hci.rr_quota = rest;
    } else {
        if (low > 0) {
            share = (uint16_t)(rest / low);
            extra = (uint16_t)(rest % low);
        }
        hci.rr_quota = 0;
        hci.rr_unacked = 0;
    }
    for (i = 0; i < link_count(); i++) {
        hci_link_t* l = link_at(i);
        uint16_t quota;
        if (!is_le(l)) continue;
        if (high_share && l->priority == HCI_LINK_PRIORITY_HIGH) {
            quota = q;
        } else if (low > rest) {
            quota = 0;
        } else {
            quota = share;
            if (extra > 0) {
                quota++;
                extra--;
            }
        }
        /* a link that joins the round-robin pool brings its packets in flight with it */
        if (l->quota != 0 && quota == 0) hci.rr_unacked = (uint16_t)(hci.rr_unacked + l->unacked);
        l->quota = quota;
    }
    LINK_TRACE(TRACE_LEVEL_TRACE,
               "hci_adjust_link_quota: conn type %u, high link num %u, high link quota %u, low "
               "link num %u, low quotas %u, rr quota %u, rr unacked %u",
               HCI_LINK_TYPE_LE, high, q, low, share, hci.rr_quota, hci.rr_unacked);
}

void hci_adjust_link_quota(const hci_link_t* p_link)
{
    if (p_link != NULL && p_link->link_type == HCI_LINK_TYPE_LE) adjust_le_quota();
}

hci_link_t* hci_alloc_link(const uint8_t* p_addr, uint8_t link_type, uint8_t addr_type)
{
    uint8_t i;
    if (link_type == HCI_LINK_TYPE_LE && hci.le_link_num >= link_count()) return NULL;
    for (i = 0; i < link_count(); i++) {
        hci_link_t* l = link_at(i);
        if (l->used) continue;
        l->used = 1;
        l->link_type = link_type;
        l->addr_type = addr_type;
        memcpy(l->addr, p_addr, sizeof(l->addr));
        l->handle = HCI_HANDLE_NONE;
        l->role = HCI_ROLE_NONE;
        l->quota = 0;
        l->unacked = 0;
        l->flags = 0;
        l->held_reason = 0;
        /* a new link starts at normal priority whatever the record's last link had */
        l->priority = 0;
        if (link_type == HCI_LINK_TYPE_LE) {
            memset(l->remote_feats, 0, sizeof(l->remote_feats));
            hci.le_link_num++;
        }
        hci_adjust_link_quota(l);
        return l;
    }
    return NULL;
}

hci_link_t* hci_find_link_by_handle(uint16_t handle)
{
    uint8_t i;
    for (i = 0; i < link_count(); i++)
        if (link_at(i)->used && link_at(i)->handle == handle) return link_at(i);
    return NULL;
}

hci_link_t* hci_find_link_by_addr(const uint8_t* p_addr, uint8_t link_type)
{
    uint8_t i;
    for (i = 0; i < link_count(); i++) {
        hci_link_t* l = link_at(i);
        if (l->used && l->link_type == link_type && memcmp(l->addr, p_addr, sizeof(l->addr)) == 0)
            return l;
    }
    return NULL;
}

void hci_free_link(const uint8_t* p_addr, uint8_t link_type)
{
    hci_link_t* l = hci_find_link_by_addr(p_addr, link_type);
    LINK_TRACE(TRACE_LEVEL_INFO, "!**hci_free_link: addr %s, conn type 0x%02x, hci %p",
               trace_bdaddr(p_addr), link_type, l);
    if (l == NULL) return;
    hci_link_flush(l);
    l->used = 0;
    if (link_type == HCI_LINK_TYPE_LE) {
        const uint32_t credits = (uint32_t)hci.le_credits + l->unacked;
        hci.le_credits = credits > hci.le_bufs ? hci.le_bufs : (uint16_t)credits;
        if (hci.le_link_num > 0) hci.le_link_num--;
        if (l->quota == 0)
            hci.rr_unacked =
                hci.rr_unacked > l->unacked ? (uint16_t)(hci.rr_unacked - l->unacked) : 0;
    }
    l->quota = 0;
    l->unacked = 0;
    hci_adjust_link_quota(l);
}

bool hci_set_acl_priority(const uint8_t* p_addr, uint8_t link_type, uint8_t priority)
{
    hci_link_t* l = hci_find_link_by_addr(p_addr, link_type);
    LINK_TRACE(TRACE_LEVEL_INFO, "!**hci_set_acl_priority: addr %s, conn_type %d, hci desc %p",
               trace_bdaddr(p_addr), link_type, l);
    if (l == NULL) return false;
    if (l->priority != priority) {
        l->priority = priority;
        hci_adjust_link_quota(l);
    }
    return true;
}

void hci_close_handles(void)
{
    uint8_t i;
    for (i = 0; i < link_count(); i++) {
        hci_link_t* l = link_at(i);
        if (!l->used) continue;
        l2c_handle_hci_disconn_ind(l->handle, HCI_CAUSE_LINK_CLOSED);
        /* the data still waiting for the link goes with it, and so do its credits */
        hci_link_flush(l);
        l->used = 0;
        l->quota = 0;
        l->unacked = 0;
    }
    hci.le_link_num = 0;
    adjust_le_quota();
    sm_close_handles();
}

bool hci_link_may_send(const hci_link_t* p_link)
{
    bool ok;
    if (hci.le_credits == 0)
        ok = false;
    else if (p_link->quota == 0)
        ok = hci.rr_unacked < hci.rr_quota;
    else
        ok = p_link->unacked < p_link->quota;
    if (!ok)
        LINK_TRACE(TRACE_LEVEL_WARN,
                   "!!*hci_send_pkt: conn type %d, xmit window %u, xmit quota %u, xmit unacked "
                   "%u, rr quota %u, rr unacked %u",
                   p_link->link_type, hci.le_credits, p_link->quota, p_link->unacked, hci.rr_quota,
                   hci.rr_unacked);
    return ok;
}

void hci_link_sent(hci_link_t* p_link)
{
    p_link->unacked++;
    if (p_link->quota == 0) hci.rr_unacked++;
    if (hci.le_credits > 0) hci.le_credits--;
}

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

void hci_num_of_cmpl_pkts_evt(const uint8_t* p_param, uint16_t len)
{
    uint16_t n, i;
    if (len < 1) return;
    n = p_param[0];
    /* the pairs end where the event's parameters end, whatever the count says */
    for (i = 0; i < n && 1u + 4u * (i + 1u) <= len; i++) {
        const uint8_t* pair = p_param + 1 + 4 * i;
        const uint16_t handle = (uint16_t)(get_u16(pair) & 0x0FFF);
        const uint16_t done = get_u16(pair + 2);
        hci_link_t* l = hci_find_link_by_handle(handle);
        uint32_t credits;
        LINK_TRACE(TRACE_LEVEL_INFO,
                   "!**hci_num_of_cmpl_pkts_evt: handle 0x%04x, num_completed_pkts %d, p_link %p",
                   handle, done, l);
        if (l == NULL) continue;
        hci.tx_acked_acl_cnt = (uint16_t)(hci.tx_acked_acl_cnt + done);
        if (l->quota == 0)
            hci.rr_unacked = hci.rr_unacked > done ? (uint16_t)(hci.rr_unacked - done) : 0;
        l->unacked = l->unacked > done ? (uint16_t)(l->unacked - done) : 0;
        /* never more credits than the controller has buffers */
        credits = (uint32_t)hci.le_credits + done;
        hci.le_credits = credits > hci.le_bufs ? hci.le_bufs : (uint16_t)credits;
    }
}
