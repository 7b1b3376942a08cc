/*
 * qnc5934d_xmit: the chip's half of the transmit path (see qnc5934d_xmit.h). Frames are built
 * in place in front of their payload, with 40 bytes of room before them for the hardware
 * transmit descriptor, and put on the DMA rings of wlandrv_busdma.
 */
#include "qnc5934d_xmit.h"

#include <string.h>

#include "qnl_wlan_if.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"

#define XMIT_DBG_MASK 0x20000u
#define XMIT_DBG(...)                                                               \
    do {                                                                            \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & XMIT_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define HIGH_QUEUE_QSEL 17
#define ETH_P_ARP 0x0806u
#define ETH_P_EAPOL 0x888Eu
#define TX_BLOCKS 4 /* block 0 the transmit descriptor, blocks 1-3 the frame */

uint8_t g_tx_ampdu_enable;

/* The ring a selector names: selectors 1-18 through the table, any other best effort. */
static const uint8_t qsel_ring[18] = {3, 3, 2, 1, 1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 6, 5};

uint32_t qnc5934d_qsel_to_ring(uint8_t qsel)
{
    return qsel >= 1 && qsel <= 18 ? qsel_ring[qsel - 1] : 2u;
}

uint32_t GetDmaTxbdIdx(uint32_t ff_hwaddr)
{
    switch (ff_hwaddr) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 6:
            return ff_hwaddr;
        case 4:
            return 14;
        case 5:
            return 4;
        default:
            return 16;
    }
}

static uint32_t bus_addr(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

/* The adapter whose rings and bus lock carry this adapter's frames. */
static _adapter* ring_owner(_adapter* padapter)
{
    _adapter* b = padapter->pbuddy_adapter;
    return b && b->hw_init_completed && padapter->adapter_type != 0 ? b : padapter;
}

int qnc5934dd_init_xmit_priv(_adapter* padapter)
{
    padapter->dvobj.irq_th_lock.saved = 0;
    return _SUCCESS;
}

void qnc5934dd_free_xmit_priv(_adapter* padapter)
{
    (void)padapter;
}

int check_tx_desc_resource(_adapter* padapter, int prio)
{
    const wlx_tx_ring* ring = &ring_owner(padapter)->xmitpriv.tx_ring[prio];
    return ring->entries - ring->qlen > 1 ? 1 : 0;
}

int check_nic_enough_desc(_adapter* padapter, struct pkt_attrib* pattrib)
{
    return check_tx_desc_resource(padapter, (int)qnc5934d_qsel_to_ring(pattrib->qsel));
}

struct tx_buf_desc* GetTxBufDesc(_adapter* padapter, int queue_index)
{
    wlx_tx_ring* ring = &ring_owner(padapter)->xmitpriv.tx_ring[queue_index];
    if (!ring->desc || ring->entries == 0) return NULL;
    if (queue_index == BCN_QUEUE_INX) {
        ring->idx = 0;
        return &ring->desc[0];
    }
    return &ring->desc[(ring->idx + ring->qlen) % ring->entries];
}

void UpdateTxbdHostIndex(_adapter* padapter, uint32_t ff_hwaddr)
{
    const wlx_tx_ring* ring = &ring_owner(padapter)->xmitpriv.tx_ring[ff_hwaddr];
    const uint32_t reg = 0x3A0u + 4u * GetDmaTxbdIdx(ff_hwaddr);
    const uint16_t host = (uint16_t)((ring->idx + ring->qlen) % ring->entries);
    uint32_t tries = 0;
    while (wlx_write16(padapter, reg, host) == 0) {
        if (tries == 0)
            DiagPrintf("\n\r%s: bus off, waiting to write 0x%03x\n", __func__, (unsigned)reg);
#ifdef WLAN_REG_MODEL
        if (tries >= WLAN_POLL_HOST_LIMIT) {
            wlan_reg_poll_stuck(WLAN_MAC(reg), tries);
            return;
        }
#endif
        tries++;
        wlx_msleep_os(1);
    }
}

void UpdateFirstTxbdtoXmitBuf(_adapter* padapter, struct xmit_frame* pxmitframe)
{
    (void)padapter;
    if (pxmitframe->NoCoalesce == 0) {
        pxmitframe->BufInfo[0].BufLen = TXDESC_SIZE;
        pxmitframe->BufInfo[1].BufAddr = bus_addr(pxmitframe->pxmitbuf->pbuf + TXDESC_SIZE);
        pxmitframe->BufInfo[1].BufLen = pxmitframe->attrib.last_txcmdsz;
        pxmitframe->BlockNum = 2;
        pxmitframe->TotalLen = pxmitframe->BufInfo[0].BufLen + pxmitframe->BufInfo[1].BufLen;
    } else {
        pxmitframe->BufInfo[0].BufLen = 64;
    }
}

int SetTxbdForDvDMAQnc5934dd(_adapter* padapter, struct xmit_frame* pxmitframe,
                             struct tx_buf_desc* pTxbd)
{
    uint32_t* w = &pTxbd->txdw0;
    uint32_t units = pxmitframe->TotalLen / 128u, i;
    (void)padapter;
    if (pxmitframe->TotalLen % 128u) units++;
    w[0] = TXBD_OWN | ((units & 0xFFu) << 16) | (pxmitframe->BufInfo[0].BufLen & 0xFFFFu);
    w[1] = pxmitframe->BufInfo[0].BufAddr;
    DCache_Clean(pxmitframe->BufInfo[0].BufAddr, pxmitframe->BufInfo[0].BufLen);
    /* a transmit buffer has four blocks: block 3 is the last one filled */
    for (i = 1; i < pxmitframe->BlockNum && i < TX_BLOCKS; i++) {
        w[2 * i] = (w[2 * i] & 0x7FFF0000u) | (pxmitframe->BufInfo[i].BufLen & 0xFFFFu);
        w[2 * i + 1] = pxmitframe->BufInfo[i].BufAddr;
        DCache_Clean(pxmitframe->BufInfo[i].BufAddr, pxmitframe->BufInfo[i].BufLen);
    }
    DCache_Clean(bus_addr(pTxbd), sizeof *pTxbd);
    return 1;
}

struct xmit_buf* SetXimtBuf(struct xmit_frame* pxmitframe)
{
    struct xmit_buf* b = pxmitframe->pxmitbuf;
    unsigned int i;
    if (!b) return NULL;
    for (i = 1; i < TX_BLOCKS; i++) b->BufInfo[i] = pxmitframe->BufInfo[i];
    b->BlockNum = pxmitframe->BlockNum;
    return b;
}

int FreeXimtBuf(struct xmit_buf* pxmitbuf)
{
    unsigned int i;
    if (!pxmitbuf) {
        XMIT_DBG("\r[%s: line %d] Error Address 0x%x\n", __func__, __LINE__, 0u);
        return 0;
    }
    for (i = 1; i < TX_BLOCKS; i++) {
        if (pxmitbuf->BufInfo[i].AllocatBufAddr) {
            wlx_mfree((void*)(uintptr_t)pxmitbuf->BufInfo[i].AllocatBufAddr,
                      pxmitbuf->BufInfo[i].BufLen);
            pxmitbuf->BufInfo[i].AllocatBufAddr = 0;
        }
    }
    wlx_free_xmitbuf(&pxmitbuf->padapter->xmitpriv, pxmitbuf);
    return 1;
}

int qnc5934d_enqueue_xmitbuf(wlx_tx_ring* ring, struct xmit_buf* pxmitbuf)
{
    if (!pxmitbuf) return 0;
    wlx_list_insert_tail(&pxmitbuf->list, &ring->queue);
    ring->qlen++;
    return 1;
}

struct xmit_buf* qnc5934d_dequeue_xmitbuf(wlx_tx_ring* ring)
{
    struct xmit_buf* b;
    if (!ring->queue.next || wlx_is_list_empty(&ring->queue)) return NULL;
    b = WLX_LIST_CONTAINOR(ring->queue.next, struct xmit_buf, list);
    wlx_list_delete(&b->list);
    ring->qlen--;
    return b;
}

/* ---- the 802.11 frame, in place -------------------------------------------------------- */

static void fill_iv(struct pkt_attrib* pattrib, struct sta_info* psta)
{
    uint8_t* iv = pattrib->iv;
    uint64_t pn = psta->dot11txpn;
    const int group = (pattrib->ra[0] & 0x01u) != 0;
    switch (pattrib->encrypt) {
        case 1:
        case 5: /* WEP: a 24-bit initialisation vector and the key id */
            iv[0] = (uint8_t)pn;
            iv[1] = (uint8_t)(pn >> 8);
            iv[2] = (uint8_t)(pn >> 16);
            iv[3] = (uint8_t)(pattrib->key_idx << 6);
            psta->dot11txpn = (pn + 1u) & 0xFFFFFFu;
            return;
        case 2: /* TKIP: TSC1, the WEP seed, TSC0 */
            iv[0] = (uint8_t)(pn >> 8);
            iv[1] = (uint8_t)(((pn >> 8) | 0x20u) & 0x7Fu);
            iv[2] = (uint8_t)pn;
            break;
        case 4:
        case 7:
        case 12:
        case 15: /* CCMP and its relatives */
            iv[0] = (uint8_t)pn;
            iv[1] = (uint8_t)(pn >> 8);
            iv[2] = 0;
            break;
        default:
            return;
    }
    iv[3] = group ? (uint8_t)((pattrib->key_idx << 6) + 0x20u) : 0x20u;
    iv[4] = (uint8_t)(pn >> 16);
    iv[5] = (uint8_t)(pn >> 24);
    iv[6] = (uint8_t)(pn >> 32);
    iv[7] = (uint8_t)(pn >> 40);
    psta->dot11txpn = (pn + 1u) & 0xFFFFFFFFFFFFull;
}

int wlx_xmitframe_coalesce(_adapter* padapter, struct sk_buff* pkt, struct xmit_frame* pxmitframe)
{
    struct pkt_attrib* pattrib = &pxmitframe->attrib;
    uint8_t hdr[64];
    uint32_t snap_len, head_len;
    uint8_t *payload, *start;
    struct sta_info* psta = wlx_get_tx_stainfo(padapter, pattrib->ra);
    if (!psta || !pkt) return _FAIL;
    memset(hdr, 0, sizeof hdr);
    if (pattrib->hdrlen > 32u || wlx_make_wlanhdr(padapter, hdr, pattrib) != _SUCCESS) return _FAIL;
    payload = pkt->data + pattrib->pkt_hdrlen;
    if (pattrib->iv_len) fill_iv(pattrib, psta);
    if (pattrib->iv_len > sizeof pattrib->iv) return _FAIL;
    memcpy(hdr + pattrib->hdrlen, pattrib->iv, pattrib->iv_len);
    snap_len = wlx_put_snap(hdr + pattrib->hdrlen + pattrib->iv_len, pattrib->ether_type);
    head_len = pattrib->hdrlen + pattrib->iv_len + snap_len;
    /* the header and the transmit descriptor's room must lie inside the socket buffer */
    if ((uint32_t)(payload - pkt->head) < head_len + TXDESC_SIZE) return _FAIL;
    start = payload - head_len;
    memmove(start, hdr, head_len);
    pxmitframe->pxmitbuf->pbuf = start - TXDESC_SIZE;
    pxmitframe->buf_addr = start - TXDESC_SIZE;
    pattrib->last_txcmdsz = head_len + pattrib->pktlen;
    if (pattrib->encrypt && pattrib->icv_len) {
        if (pattrib->icv_len > sizeof pattrib->icv ||
            payload + pattrib->pktlen + pattrib->icv_len > pkt->end)
            return _FAIL;
        memcpy(payload + pattrib->pktlen, pattrib->icv, pattrib->icv_len);
        pattrib->last_txcmdsz += pattrib->icv_len;
    }
    start[1] &= (uint8_t)~0x04u; /* no more fragments */
    if (wlx_xmitframe_addmic(padapter, pxmitframe) != _SUCCESS) return _FAIL;
    wlx_xmitframe_swencrypt(padapter, pxmitframe);
    if (pattrib->ra[0] & 0x01u)
        pattrib->vcs_mode = 0;
    else
        wlx_update_attrib_vcs_info(padapter, pxmitframe);
    pxmitframe->pxmitbuf->pkt = pkt;
    pxmitframe->pkt = NULL;
    return _SUCCESS;
}

/* ---- putting frames on the rings ------------------------------------------------------- */

static void attach_buf(struct xmit_frame* pxmitframe, struct xmit_buf* pxmitbuf)
{
    pxmitframe->pxmitbuf = pxmitbuf;
    pxmitframe->buf_addr = pxmitbuf->pbuf;
    pxmitbuf->priv_data = pxmitframe;
}

int wlx_dump_xframe(_adapter* padapter, struct xmit_frame* pxmitframe)
{
    struct xmit_priv* pxmitpriv = &padapter->xmitpriv;
    struct pkt_attrib* pattrib = &pxmitframe->attrib;
    struct xmit_buf* pxmitbuf = pxmitframe->pxmitbuf;
    _adapter* owner;
    wlx_tx_ring* ring;
    struct tx_buf_desc* txbd;
    uint32_t ff_hwaddr;
    if (qorx_get_rf_close()) {
        DiagPrintf("\n\r[%s] RF is CLOSED, can't send pkt\n", __func__);
        if (pxmitbuf) wlx_free_xmitbuf(pxmitpriv, pxmitbuf);
        wlx_free_xmitframe(pxmitpriv, pxmitframe);
        return _FAIL;
    }
    if ((pxmitframe->frame_tag & 0x0F) == DATA_FRAMETAG &&
        (padapter->mlmepriv.fw_state & WIFI_STATION_STATE) && pattrib->ether_type != ETH_P_ARP &&
        pattrib->ether_type != ETH_P_EAPOL && !pattrib->dhcp_pkt && g_tx_ampdu_enable)
        issue_addbareq_cmd(padapter, pxmitframe);
    ff_hwaddr = wlx_get_ff_hwaddr(pxmitframe);
    owner = ring_owner(padapter);
    ring = &owner->xmitpriv.tx_ring[ff_hwaddr];
    wlx_enter_critical_bh(&owner->dvobj.irq_th_lock);
    if (ff_hwaddr != BCN_QUEUE_INX && !check_tx_desc_resource(padapter, (int)ff_hwaddr)) goto fail;
    txbd = GetTxBufDesc(padapter, (int)ff_hwaddr);
    if (!txbd || !pxmitbuf) goto fail;
    UpdateFirstTxbdtoXmitBuf(padapter, pxmitframe);
    pxmitframe->BufInfo[0].BufAddr = txbd->txdw1;
    if (ff_hwaddr == BCN_QUEUE_INX) {
        owner->xmitpriv.beaconDMAing = 1;
        if (owner != padapter) {
            const uint8_t sel = 0;
            wlx_hal_bcn_valid(owner, owner->iface_type);
            wlx_hal_set_hwreg(owner, HW_VAR_DL_BCN_SEL, &sel);
        }
    }
    if (pxmitframe->BufInfo[0].BufAddr == 0) goto fail;
    qnc5934d_update_txdesc(pxmitframe, (uint8_t*)(uintptr_t)pxmitframe->BufInfo[0].BufAddr);
    SetTxbdForDvDMAQnc5934dd(padapter, pxmitframe, txbd);
    SetXimtBuf(pxmitframe);
    if (pxmitbuf->buf_tag != 2) qnc5934d_enqueue_xmitbuf(ring, pxmitbuf);
    if (ff_hwaddr == BCN_QUEUE_INX) {
        txbd->txdw0 |= TXBD_OWN;
        DCache_Clean(bus_addr(txbd), sizeof *txbd);
        wlx_write8(owner, 0x383, (uint8_t)(wlx_read8(owner, 0x383) | 0x10u));
    } else {
        UpdateTxbdHostIndex(padapter, ff_hwaddr);
    }
    wlx_exit_critical_bh(&owner->dvobj.irq_th_lock);
    wlx_count_tx_stats(padapter, pxmitframe, 1);
    wlx_free_xmitframe(pxmitpriv, pxmitframe);
    return _SUCCESS;
fail:
    wlx_exit_critical_bh(&owner->dvobj.irq_th_lock);
    if (pxmitbuf) {
        wlx_sctx_done_err(&pxmitbuf->sctx, 1);
        wlx_free_xmitbuf(pxmitpriv, pxmitbuf);
    }
    wlx_count_tx_stats(padapter, pxmitframe, 0);
    wlx_free_xmitframe(pxmitpriv, pxmitframe);
    return _FAIL;
}

int qnc5934dd_hal_xmitframe_enqueue(_adapter* padapter, struct xmit_frame* pxmitframe)
{
    const int res = wlx_xmitframe_enqueue(padapter, pxmitframe);
    if (res != _SUCCESS) {
        wlx_free_xmitframe(&padapter->xmitpriv, pxmitframe);
        padapter->xmitpriv.tx_pkts--;
        padapter->xmitpriv.tx_drop++;
    }
    return res;
}

static void wake_xmit_tasklet(_adapter* padapter)
{
    _adapter* a = padapter->adapter_type != 0 && padapter->pbuddy_adapter ? padapter->pbuddy_adapter
                                                                          : padapter;
    if (a->xmittasklet_thread.wakeup_sema) rtos_sema_give(a->xmittasklet_thread.wakeup_sema);
}

int qnc5934dd_hal_xmit(_adapter* padapter, struct xmit_frame* pxmitframe)
{
    struct xmit_priv* pxmitpriv = &padapter->xmitpriv;
    struct pkt_attrib* pattrib = &pxmitframe->attrib;
    _adapter* buddy = padapter->pbuddy_adapter;
    int res;
    qnc5934d_tcp_suspend_indicate(padapter);
    wlx_enter_critical_bh(&pxmitpriv->lock);
    if (pattrib->qsel != HIGH_QUEUE_QSEL &&
        xmitframe_enqueue_for_sleeping_sta(padapter, pxmitframe)) {
        wlx_exit_critical_bh(&pxmitpriv->lock);
        return 1;
    }
    if ((!wlx_txframes_sta_ac_pending(padapter, pattrib) &&
         check_nic_enough_desc(padapter, pattrib)) ||
        pattrib->qsel == HIGH_QUEUE_QSEL) {
        const uint32_t busy = padapter->mlmepriv.fw_state | (buddy ? buddy->mlmepriv.fw_state : 0);
        struct xmit_buf* pxmitbuf = (busy & 0x880u) ? NULL : wlx_alloc_xmitbuf(pxmitpriv);
        if (pxmitbuf) {
            wlx_exit_critical_bh(&pxmitpriv->lock);
            attach_buf(pxmitframe, pxmitbuf);
            pxmitframe->NoCoalesce = 0;
            if (wlx_xmitframe_coalesce(padapter, pxmitframe->pkt, pxmitframe) != _SUCCESS) {
                wlx_free_xmitbuf(pxmitpriv, pxmitbuf);
                wlx_free_xmitframe(pxmitpriv, pxmitframe);
                return 1;
            }
            wlx_dump_xframe(padapter, pxmitframe);
            return 1;
        }
    }
    res = wlx_xmitframe_enqueue(padapter, pxmitframe);
    wlx_exit_critical_bh(&pxmitpriv->lock);
    if (res == _SUCCESS) {
        wake_xmit_tasklet(padapter);
        return 0;
    }
    wlx_free_xmitframe(pxmitpriv, pxmitframe);
    pxmitpriv->tx_pkts--;
    pxmitpriv->tx_drop++;
    return 1;
}

int qnc5934dd_mgnt_xmit(_adapter* padapter, struct xmit_frame* pmgntframe)
{
    const int ring = (int)qnc5934d_qsel_to_ring(pmgntframe->attrib.qsel);
    unsigned int tries;
    for (tries = 0; tries < 2000u; tries++) {
        if (check_tx_desc_resource(padapter, ring)) {
            pmgntframe->NoCoalesce = 0;
            return wlx_dump_xframe(padapter, pmgntframe);
        }
        wlx_msleep_os(1);
    }
    if (pmgntframe->pxmitbuf) wlx_free_xmitbuf(&padapter->xmitpriv, pmgntframe->pxmitbuf);
    wlx_free_xmitframe(&padapter->xmitpriv, pmgntframe);
    XMIT_DBG("\r%s(%d), desc unavailable. Drop management frame\n", __func__, __LINE__);
    return 0;
}

struct xmit_frame* wlx_dequeue_xframe(struct xmit_priv* pxmitpriv, struct hw_xmit* phwxmit_i,
                                      int entry)
{
    struct xmit_frame* found = NULL;
    int i;
    wlx_enter_critical_bh(&pxmitpriv->lock);
    for (i = 0; i < entry && !found; i++) {
        struct hw_xmit* phwxmit = phwxmit_i + i;
        _list* p;
        for (p = phwxmit->sta_queue.next; p && p != &phwxmit->sta_queue; p = p->next) {
            struct tx_servq* q = WLX_LIST_CONTAINOR(p, struct tx_servq, tx_pending);
            if (wlx_is_list_empty(&q->sta_pending)) continue;
            found = WLX_LIST_CONTAINOR(q->sta_pending.next, struct xmit_frame, list);
            wlx_list_delete(&found->list);
            q->qcnt--;
            phwxmit->accnt--;
            if (wlx_is_list_empty(&q->sta_pending)) wlx_list_delete(&q->tx_pending);
            break;
        }
    }
    wlx_exit_critical_bh(&pxmitpriv->lock);
    return found;
}

/* A spectrum-management Channel Switch Announcement action frame. */
static int is_csa_action(const uint8_t* frame, uint32_t len)
{
    return len > 30u && (frame[0] & 0xFCu) == 0xD0u && frame[24] == 0 && frame[25] == 4 &&
           frame[26] == 37;
}

void qnc5934dd_xmitframe_resume(_adapter* padapter)
{
    static const int rings[6] = {1, 0, 2, 3, 5, 6};
    struct xmit_priv* pxmitpriv = &padapter->xmitpriv;
    int res = _FAIL;
    for (;;) {
        struct xmit_buf* pxmitbuf;
        struct xmit_frame* f;
        unsigned int i;
        if (padapter->bDriverStopped || padapter->bSurpriseRemoved) return;
        for (i = 0; i < 6; i++)
            if (!check_tx_desc_resource(padapter, rings[i])) return;
        pxmitbuf = wlx_alloc_xmitbuf(pxmitpriv);
        if (!pxmitbuf) return;
        f = wlx_dequeue_xframe(pxmitpriv, pxmitpriv->hwxmits, pxmitpriv->hwxmit_entry);
        if (!f) {
            wlx_free_xmitbuf(pxmitpriv, pxmitbuf);
            return;
        }
        if ((f->frame_tag & 0x0F) != MGNT_FRAMETAG) {
            attach_buf(f, pxmitbuf);
            if ((f->frame_tag & 0x0F) == DATA_FRAMETAG && f->attrib.priority < 16) {
                res = wlx_xmitframe_coalesce(padapter, f->pkt, f);
                f->NoCoalesce = 0;
            }
        } else {
            uint8_t* frame = f->buf_addr ? f->buf_addr + TXDESC_SIZE : NULL;
            wlx_free_xmitbuf(pxmitpriv, pxmitbuf);
            if (frame && is_csa_action(frame, f->attrib.pktlen)) {
                if (padapter->mlmeextpriv.ap_switch_chl_flag == 0) {
                    if (f->pxmitbuf) wlx_free_xmitbuf(pxmitpriv, f->pxmitbuf);
                    wlx_free_xmitframe(pxmitpriv, f);
                    continue;
                }
                frame[30] = padapter->mlmeextpriv.csa_ie[4];
            }
            dump_mgntframe(padapter, f);
            continue;
        }
        if (res == _SUCCESS) {
            wlx_dump_xframe(padapter, f);
        } else {
            if (f->pxmitbuf) wlx_free_xmitbuf(pxmitpriv, f->pxmitbuf);
            wlx_free_xmitframe(pxmitpriv, f);
        }
    }
}
