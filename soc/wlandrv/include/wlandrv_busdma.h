/*
 * wlandrv_busdma: the bus of the WLAN MAC: register access, the seven transmit rings and the
 * receive ring in ".bdsram.data", the DMA engine's set-up, the interrupt masks and the
 * dispatcher, transmit completion and the receive tasklet. Results: 1 / 0 unless told.
 */
#ifndef SOC_WLANDRV_BUSDMA_H
#define SOC_WLANDRV_BUSDMA_H

#include <stdint.h>

#include "wlx_dp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WLX_TX_DESC_NUM 4 /* descriptors of each transmit ring */
#define WLX_RX_DESC_NUM 4
#define WLX_RX_BUF_SIZE 2112u
#define BCN_QUEUE_INX 4
#define MGT_QUEUE_INX 5
#define HIGH_QUEUE_INX 6

/* The rings' memory (hardware format). */
extern struct tx_buf_desc tx_buf_vo[WLX_TX_DESC_NUM], tx_buf_vi[WLX_TX_DESC_NUM],
    tx_buf_be[WLX_TX_DESC_NUM], tx_buf_bk[WLX_TX_DESC_NUM], tx_buf_bcn[WLX_TX_DESC_NUM],
    tx_buf_mg[WLX_TX_DESC_NUM], tx_buf_h0[WLX_TX_DESC_NUM];
extern uint8_t dma_addr_vo[WLX_TX_DESC_NUM][TXDESC_SIZE], dma_addr_vi[WLX_TX_DESC_NUM][TXDESC_SIZE],
    dma_addr_be[WLX_TX_DESC_NUM][TXDESC_SIZE], dma_addr_bk[WLX_TX_DESC_NUM][TXDESC_SIZE],
    dma_addr_bcn[WLX_TX_DESC_NUM][TXDESC_SIZE], dma_addr_mg[WLX_TX_DESC_NUM][TXDESC_SIZE],
    dma_addr_h0[WLX_TX_DESC_NUM][TXDESC_SIZE];
extern uint8_t rx_ring_pool[WLX_RX_DESC_NUM * WLX_RX_BUF_SIZE];
extern void* tx_buf_addr_table[16];
extern void* tx_dma_addr_table[16];

/* Register access (offsets in the WLAN block); writes give the bytes written, 0 when refused. */
uint8_t bus_read8(struct intf_hdl* pintfhdl, uint32_t addr);
uint16_t bus_read16(struct intf_hdl* pintfhdl, uint32_t addr);
uint32_t bus_read32(struct intf_hdl* pintfhdl, uint32_t addr);
int bus_write8(struct intf_hdl* pintfhdl, uint32_t addr, uint8_t val);
int bus_write16(struct intf_hdl* pintfhdl, uint32_t addr, uint16_t val);
int bus_write32(struct intf_hdl* pintfhdl, uint32_t addr, uint32_t val);
void dvbus_set_intf_ops(struct _io_ops* pops);

/* The index register of a ring (0x3A8 for the beacon ring, 7 and above). */
uint32_t get_txdesc_buf_addr(uint32_t index);
/* Cleans every 32-byte data-cache line of [addr, addr + len) while the cache is on. */
void DCache_Clean(uint32_t addr, uint32_t len);

int qnc5934d_init_desc_ring(_adapter* padapter);
void qnc5934d_free_tx_ring(_adapter* padapter, unsigned int index);
int qnc5934d_free_desc_ring(_adapter* padapter);
void qnc5934d_reset_desc_ring(_adapter* padapter);
void ROM_WIFI_InitDvDma_patch(wlx_tx_ring* p_tx_rings, struct recv_buf_stat* p_rx_desc);

void InitInterrupt5934d(_adapter* padapter);
int InterruptRecognized5934d(_adapter* padapter);
void EnableInterrupt5934d(_adapter* padapter);
void DisableInterrupt5934d(void);
void DisableInterruptButCpwm25934d(void);
void EnableDMA5934d(_adapter* padapter);
void DisableDMA5934d(void);
void ClearInterrupt5934d(void);
void UpdateInterruptMask5934d(_adapter* padapter, const uint32_t* p_add_msr,
                              const uint32_t* p_remove_msr);
int InterruptHandle5934d(_adapter* padapter);

int qnc5934d_tx_isr(_adapter* padapter, int index);
void qnc5934d_tx_int_handler(_adapter* padapter);
int qnc5934d_check_txdesc_closed(_adapter* padapter, uint32_t index, uint32_t idx);
void qnc5934d_xmit_tasklet(_adapter* padapter);
void qnc5934d_prepare_bcn_tasklet(_adapter* padapter);
uint32_t qnc6083ee_check_rxdesc_remain(_adapter* padapter);
int CheckRxTgQnc5934d(_adapter* padapter, const struct recv_buf_stat* p_desc);
void qnc5934d_recv_tasklet(_adapter* padapter);

/* The primary adapter (its HalData holds the interrupt words). */
_adapter* qnc5934d_primary(_adapter* padapter);

#ifdef __cplusplus
}
#endif

#endif
