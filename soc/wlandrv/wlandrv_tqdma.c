/*
 * wlandrv_tqdma: the tq variant's rings, DMA set-up, interrupt masks and dispatch, and transmit
 * completion (see wlandrv_tq.h). Every allocation of the ring set-up is checked: a failure
 * releases what was built and gives 0.
 */
#include <string.h>

#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlandrv_tq.h"

#define TQ_DBG_MASK 0x20000u
#define TQ_DBG(...)                                                               \
    do {                                                                          \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & TQ_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)

static struct recv_buf_stat rx_ring_des[4] __attribute__((section(".bdsram.data"), aligned(32)));

static uint32_t bus_addr(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

static uint32_t rd32(uint32_t off)
{
    return wlan_reg_read32(WLAN_MAC(off));
}

static void wr32(uint32_t off, uint32_t v)
{
    wlan_reg_write32(WLAN_MAC(off), v);
}

void tq5934d_free_rx_ring(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    uint32_t i;
    for (i = 0; i < tq->rxringcount && i < 4; i++) {
        if (tq->rx_buf[i]) wlx_mfree(tq->rx_buf[i], tq->rxbuffersize);
        tq->rx_buf[i] = NULL;
    }
}

void tq5934d_free_tx_ring(struct net_device* dev)
{
    (void)dev;
    TQ_DBG("\rfree tx ring not implement yet \n");
}

int tq5934d_free_desc_ring(struct net_device* dev)
{
    tq5934d_free_rx_ring(dev);
    tq5934d_free_tx_ring(dev);
    return 1;
}

int tq5934d_init_desc_ring(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    struct tx_buf_desc* bd = NULL;
    void** table = NULL;
    uint32_t i, n;
    tq->txringcount = 4;
    tq->rxbuffersize = (uint16_t)WLX_RX_BUF_SIZE;
    tq->rxringcount = 4;
    tq->rx_desc = rx_ring_des;
    tq->rx_idx = 0;
    for (i = 0; i < tq->rxringcount; i++) {
        tq->rx_buf[i] = (uint8_t*)wlx_zmalloc(tq->rxbuffersize);
        if (!tq->rx_buf[i]) goto fail;
        rx_ring_des[i].rxdw1 = bus_addr(tq->rx_buf[i]);
        rx_ring_des[i].rxdw0 = (rx_ring_des[i].rxdw0 & 0xFFFF0000u) | (tq->rxbuffersize & 0x3FFFu);
    }
    n = tq->txringcount;
    if (n) {
        bd = (struct tx_buf_desc*)wlx_zmalloc(n * sizeof *bd);
        table = (void**)wlx_zmalloc(n * sizeof *table);
        if (!bd || !table) goto fail;
        for (i = 0; i < n; i++) {
            table[i] = wlx_zmalloc(TQ_TXDESC_SIZE);
            if (!table[i]) goto fail;
            bd[i].txdw1 = bus_addr(table[i]);
            bd[i].txdw0 = (bd[i].txdw0 & 0xFFFF0000u) | 0x0066u;
            DCache_Clean(bus_addr(&bd[i]), sizeof bd[i]);
        }
        tq->tx_ring.desc = bd;
        tq->tx_ring.dma = table;
        tq->tx_ring.idx = 0;
        tq->tx_ring.entries = n;
        wlx_init_listhead(&tq->tx_ring.queue);
        tq->tx_ring.qlen = 0;
    }
    return 1;
fail:
    if (table) {
        for (i = 0; i < n; i++)
            if (table[i]) wlx_mfree(table[i], TQ_TXDESC_SIZE);
        wlx_mfree(table, n * sizeof *table);
    }
    if (bd) wlx_mfree(bd, n * sizeof *bd);
    tq5934d_free_rx_ring(dev);
    return 0;
}

void tq5934d_init_AXIDma(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    wr32(0x300, rd32(0x300) & ~0x100u);
    wr32(0x3E8, 0x00FFFFFFu);
    wlan_reg_write16(WLAN_MAC(0x382), 0x2004);
    wlan_reg_write16(WLAN_MAC(0x384), 0x1004);
    wr32(0x318, bus_addr(tq->tx_ring.desc));
    wr32(0x338, bus_addr(tq->rx_desc));
}

int tq5934d_check_txdesc_closed(struct net_device* dev, uint32_t ring, uint32_t idx)
{
    const uint32_t entries = TQ_PRIV(dev)->tx_ring.entries;
    uint32_t v, host, hw;
    if (ring == BCN_QUEUE_INX) return 1;
    v = wlan_reg_read32(WLAN_MAC(get_txdesc_buf_addr(ring)));
    host = v & 0x7FFu;
    hw = (v >> 16) & 0x7FFu;
    if (hw == host) return idx != hw;
    if (entries == 0) return 1;
    return ((idx + entries - hw) % entries) >= ((host + entries - hw) % entries);
}

void tq5934d_init_interrupt(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    tq->IntrMask[0] = 0x03840000u;
    tq->IntrMask[1] = 0x0000007Du;
}

int tq5934d_interrupt_recognized(struct net_device* dev)
{
    static const uint16_t status_regs[2] = {0x0B4, 0x3E8};
    struct tq_priv* tq = TQ_PRIV(dev);
    int pending = 0;
    unsigned int i;
    for (i = 0; i < 2; i++) {
        tq->IntArray[i] = (tq->IntArray[i] | rd32(status_regs[i])) & tq->IntrMask[i];
        wr32(status_regs[i], tq->IntArray[i]);
        if (tq->IntArray[i]) pending = 1;
    }
    return pending;
}

void tq5934d_enable_interrupt(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    wr32(0x3EC, tq->IntrMask[1]);
    wr32(0x0B0, tq->IntrMask[0]);
}

void tq5934d_disable_interrupt(struct net_device* dev)
{
    (void)dev;
    wr32(0x3EC, 0);
    wr32(0x0B0, 0);
}

void tq5934d_enable_DMA(struct net_device* dev)
{
    wr32(0x3EC, TQ_PRIV(dev)->IntrMask[1]);
}

void tq5934d_disable_DMA(struct net_device* dev)
{
    (void)dev;
    wr32(0x3EC, 0);
}

void tq5934d_disable_int_butcpwm2(struct net_device* dev)
{
    (void)dev;
    wr32(0x3EC, 0);
    wr32(0x0B0, 0x02000000u);
}

void tq5934d_tx_int_handler(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    wlx_tx_ring* ring = &tq->tx_ring;
    while (ring->qlen && tq5934d_check_txdesc_closed(dev, 0, ring->idx)) {
        struct sk_buff* skb = NULL;
        ring->idx = (ring->idx + 1) % ring->entries;
        if (xQueueReceive(tq->pending_queue, &skb, 0) == 1) {
            ring->qlen--;
            kfree_skb_chk_key(skb, skb ? skb->dev : NULL);
        } else {
            TQ_DBG("\rdequeue pending queue error\n");
        }
    }
}

int tq5934d_interrupt_handler(struct net_device* dev)
{
    struct tq_priv* tq = TQ_PRIV(dev);
    uint32_t* w = tq->IntArray;
    wlx_enter_critical_bh(&tq->lock);
    if (w[0] & 0x00180000u) TQ_DBG("\rBeacon interrupt  state  \n");
    if (w[1] & 0x01000000u) TQ_DBG("\rBeacon interrupt  state  \n");
    if (w[0] & 0x01u) TQ_DBG("\rBeacon early  state  \n");
    if ((w[1] & 0x03u) || (w[0] & 0x00800000u)) {
        tq->IntrMask[0] &= ~0x00800000u;
        tq->IntrMask[1] &= ~0x03u;
        wr32(0x3EC, tq->IntrMask[1]);
        wr32(0x0B0, tq->IntrMask[0]);
        if ((w[1] & 0x02u) || (w[0] & 0x00800000u)) {
            tq->rx_overflow++;
            TQ_DBG("\rrx overflow  state  \n");
        }
        if (tq->recv_sema) rtos_sema_give(tq->recv_sema);
    }
    tq5934d_tx_int_handler(dev);
    w[0] = w[1] = 0;
    wlx_exit_critical_bh(&tq->lock);
    return 1;
}
