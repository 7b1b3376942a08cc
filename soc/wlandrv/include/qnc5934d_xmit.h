/*
 * qnc5934d_xmit: the chip's half of the transmit path: data and management entries, queue
 * draining, the 802.11 frame built in place in front of the payload, the transmit buffer
 * descriptors of the DMA rings (wlandrv_busdma.h) and their host indexes.
 */
#ifndef SOC_QNC5934D_XMIT_H
#define SOC_QNC5934D_XMIT_H

#include <stdint.h>

#include "wlx_dp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* When set, data frames ask for block-acknowledgement set-up. */
extern uint8_t g_tx_ampdu_enable;

int qnc5934dd_init_xmit_priv(_adapter* padapter);
void qnc5934dd_free_xmit_priv(_adapter* padapter);
int qnc5934dd_hal_xmit(_adapter* padapter, struct xmit_frame* pxmitframe);
int qnc5934dd_hal_xmitframe_enqueue(_adapter* padapter, struct xmit_frame* pxmitframe);
int qnc5934dd_mgnt_xmit(_adapter* padapter, struct xmit_frame* pmgntframe);
void qnc5934dd_xmitframe_resume(_adapter* padapter);
int wlx_dump_xframe(_adapter* padapter, struct xmit_frame* pxmitframe);
struct xmit_frame* wlx_dequeue_xframe(struct xmit_priv* pxmitpriv, struct hw_xmit* phwxmit_i,
                                      int entry);
int wlx_xmitframe_coalesce(_adapter* padapter, struct sk_buff* pkt, struct xmit_frame* pxmitframe);
int check_tx_desc_resource(_adapter* padapter, int prio);
int check_nic_enough_desc(_adapter* padapter, struct pkt_attrib* pattrib);
struct tx_buf_desc* GetTxBufDesc(_adapter* padapter, int queue_index);
void UpdateTxbdHostIndex(_adapter* padapter, uint32_t ff_hwaddr);
void UpdateFirstTxbdtoXmitBuf(_adapter* padapter, struct xmit_frame* pxmitframe);
int SetTxbdForDvDMAQnc5934dd(_adapter* padapter, struct xmit_frame* pxmitframe,
                             struct tx_buf_desc* pTxbd);
struct xmit_buf* SetXimtBuf(struct xmit_frame* pxmitframe);
int FreeXimtBuf(struct xmit_buf* pxmitbuf);
int qnc5934d_enqueue_xmitbuf(wlx_tx_ring* ring, struct xmit_buf* pxmitbuf);
struct xmit_buf* qnc5934d_dequeue_xmitbuf(wlx_tx_ring* ring);
/* The ring of a queue selector; the DMA index of a hardware queue. */
uint32_t qnc5934d_qsel_to_ring(uint8_t qsel);
uint32_t GetDmaTxbdIdx(uint32_t ff_hwaddr);

#ifdef __cplusplus
}
#endif

#endif
