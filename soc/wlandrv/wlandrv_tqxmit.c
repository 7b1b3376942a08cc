/*
 * wlandrv_tqxmit: the tq variant's transmit side (see wlandrv_tq.h): Ethernet frames from the
 * OS queue become 802.11 data frames in place in front of their payload, one descriptor of
 * ring 0 each, from the transmit-descriptor template.
 */
#include <string.h>

#include "qnc5934d_xmit.h"
#include "wlan_hal_rom.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlandrv_tq.h"

#define TQ_DBG_MASK 0x20000u
#define TQ_DBG(...)                                                               \
    do {                                                                          \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & TQ_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define ETH_HLEN 14u
#define WLAN_HDR_LEN 24u
#define CCMP_HDR_LEN 8u
#define TQ_SEC_CCMP 4u
#define PN_MASK 0x0000FFFFFFFFFFFFull

uint8_t default_txdesc[40] = {0x00, 0x00, 0x28, 0x00, 0x00, 0x07, 0x06, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void tq_wlan_xmit_entry(struct net_device* dev, struct sk_buff* skb)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    if (xQueueGenericSend(tq->tx_queue, &skb, 0, queueSEND_TO_BACK) != 1) {
        TQ_DBG("\rtx queue full\n");
        kfree_skb_chk_key(skb, skb->dev);
        return;
    }
    rtos_sema_give(tq->xmit_sema);
}

void tq5934d_make_data_wlanhdr(struct net_device* dev, uint8_t* hdr, struct sk_buff* skb)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    const uint8_t* eth = skb->data;
    memset(hdr, 0, 30);
    hdr[0] = 0x08;
    hdr[1] = tq->security ? 0x41 : 0x01;
    memcpy(hdr + 4, tq->bssid, 6);
    memcpy(hdr + 10, eth + 6, 6);
    memcpy(hdr + 16, eth, 6);
}

static uint32_t bus_addr(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

void tq5934d_xmit_tasklet(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    wlx_tx_ring* ring = &tq->tx_ring;
    struct sk_buff* skb = NULL;
    uint8_t hdr[30 + CCMP_HDR_LEN + 8];
    uint32_t h = WLAN_HDR_LEN, len, units, slot;
    uint16_t ether_type;
    uint8_t* start;
    uint8_t* txd;
    struct tx_buf_desc* bd;
    int pending = 0;
    if (ring->entries - ring->qlen <= 1) return;
    if (xQueueReceive(tq->tx_queue, &skb, 0) != 1 || !skb) return;
    tq5934d_make_data_wlanhdr(dev, hdr, skb);
    ether_type = (uint16_t)(skb->data[12] << 8 | skb->data[13]);
    if (tq->security == TQ_SEC_CCMP) {
        const uint64_t pn = tq->tx_pn;
        uint8_t* c = hdr + h;
        c[0] = (uint8_t)pn;
        c[1] = (uint8_t)(pn >> 8);
        c[2] = 0;
        c[3] = 0x20; /* extended IV, key 0 */
        c[4] = (uint8_t)(pn >> 16);
        c[5] = (uint8_t)(pn >> 24);
        c[6] = (uint8_t)(pn >> 32);
        c[7] = (uint8_t)(pn >> 40);
        tq->tx_pn = (pn & PN_MASK) == PN_MASK ? 0 : pn + 1;
        h += CCMP_HDR_LEN;
    } else if (tq->security) {
        TQ_DBG("\rDo not support TKIP & WEP\n");
    }
    h += wlx_put_snap(hdr + h, ether_type);
    /* the header replaces the Ethernet header: it needs that much headroom */
    if (skb->len < ETH_HLEN || (uint32_t)(skb->data - skb->head) + ETH_HLEN < h) goto free;
    start = skb->data + ETH_HLEN - h;
    memmove(start, hdr, h);
    len = h + (skb->len - ETH_HLEN);

    wlx_enter_critical_bh(&tq->lock);
    if (ring->entries - ring->qlen <= 1) goto unlock;
    slot = (ring->idx + ring->qlen) % ring->entries;
    bd = &ring->desc[slot];
    txd = (uint8_t*)(uintptr_t)bd->txdw1;
    if (!txd) goto unlock;
    default_txdesc[0] = (uint8_t)len;
    default_txdesc[1] = (uint8_t)(len >> 8);
    default_txdesc[6] = (uint8_t)((default_txdesc[6] & 0x3Fu) |
                                  (ROM_WIFI_FillTxdescSectype(tq->security, 0) & 3u) << 6);
    memcpy(txd, default_txdesc, sizeof default_txdesc);
    units = (len + 40u + 127u) / 128u;
    bd->txdw0 = (bd->txdw0 & 0xFF000000u) | (units << 16) | 40u;
    bd->txdw1 = bus_addr(txd);
    bd->txdw2 = (bd->txdw2 & 0x7FFF0000u) | len;
    bd->txdw3 = bus_addr(start);
    DCache_Clean(bus_addr(txd), 40);
    DCache_Clean(bus_addr(start), len);
    DCache_Clean(bus_addr(bd), sizeof *bd);
    if (xQueueGenericSend(tq->pending_queue, &skb, 0, queueSEND_TO_BACK) == 1) {
        pending = 1;
        ring->qlen++;
        wlan_reg_write16(WLAN_MAC(0x3A0u + 4u * GetDmaTxbdIdx(0)),
                         (uint16_t)((ring->idx + ring->qlen) % ring->entries));
    } else {
        TQ_DBG("\rppending_queue full \n");
    }
unlock:
    wlx_exit_critical_bh(&tq->lock);
free:
    if (!pending) kfree_skb_chk_key(skb, skb->dev);
}

void tqwlan_xmit_tasklet(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    wlx_thread_enter("WLX_XMIT_TASKLET");
    for (;;) {
        if (!rtos_sema_take(tq->xmit_sema, RTOS_MAX_DELAY)) break;
        if (tq->xmit_stop || tq->bDriverStopped == 1 || tq->bSurpriseRemoved == 1) break;
        tq5934d_xmit_tasklet(dev);
    }
    rtos_sema_give(tq->xmit_terminate_sema);
    wlx_thread_exit();
}
