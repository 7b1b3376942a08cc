/*
 * The tq variant: a reduced transmit and DMA path for a station that sends data frames to one
 * access point over ring 0, on its own device record. wlandrv_tqxmit builds the frames and
 * runs the transmit thread; wlandrv_tqdma owns the rings, the interrupt masks and dispatch and
 * transmit completion. The device's priv points to its tq_priv.
 */
#ifndef SOC_WLANDRV_TQ_H
#define SOC_WLANDRV_TQ_H

#include <stdint.h>

#include "wlx_dp.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tq_priv {
    int8_t bDriverStopped;
    int8_t bSurpriseRemoved;
    _lock lock;
    struct recv_buf_stat* rx_desc;
    uint32_t rx_idx;
    uint8_t* rx_buf[4];
    uint32_t rxringcount;
    uint16_t rxbuffersize;
    uint32_t rx_overflow;
    void* tx_queue;      /* OS queue of struct sk_buff* waiting to be sent */
    void* pending_queue; /* OS queue of struct sk_buff* whose frames are on the ring */
    wlx_tx_ring tx_ring;
    uint32_t txringcount;
    rtos_sema_t xmit_sema;
    rtos_sema_t xmit_terminate_sema;
    uint32_t xmit_stop;
    rtos_sema_t recv_sema;
    uint32_t IntArray[2];
    uint32_t IntrMask[2];
    uint8_t bssid[6];
    uint32_t security; /* 0 none, 4 AES-CCMP */
    uint64_t tx_pn;
};

#define TQ_PRIV(dev) ((struct tq_priv*)(dev)->priv)
#define TQ_TXDESC_SIZE 104u

/* The 40-byte transmit-descriptor template (bytes 0-1 and byte 6 change per frame). */
extern uint8_t default_txdesc[40];

/* wlandrv_tqxmit */
void tq_wlan_xmit_entry(struct net_device* dev, struct sk_buff* skb);
void tqwlan_xmit_tasklet(struct net_device* dev);
void tq5934d_xmit_tasklet(struct net_device* dev);
void tq5934d_make_data_wlanhdr(struct net_device* dev, uint8_t* hdr, struct sk_buff* skb);

/* wlandrv_tqdma */
int tq5934d_init_desc_ring(struct net_device* dev);
int tq5934d_free_desc_ring(struct net_device* dev);
void tq5934d_free_rx_ring(struct net_device* dev);
void tq5934d_free_tx_ring(struct net_device* dev);
void tq5934d_init_AXIDma(struct net_device* dev);
int tq5934d_check_txdesc_closed(struct net_device* dev, uint32_t ring, uint32_t idx);
void tq5934d_init_interrupt(struct net_device* dev);
int tq5934d_interrupt_recognized(struct net_device* dev);
void tq5934d_enable_interrupt(struct net_device* dev);
void tq5934d_disable_interrupt(struct net_device* dev);
void tq5934d_enable_DMA(struct net_device* dev);
void tq5934d_disable_DMA(struct net_device* dev);
void tq5934d_disable_int_butcpwm2(struct net_device* dev);
int tq5934d_interrupt_handler(struct net_device* dev);
void tq5934d_tx_int_handler(struct net_device* dev);

/* The OS layer the variant runs on: queues (1 done, 0 not) and threads. */
#define queueSEND_TO_BACK 0
long xQueueGenericSend(void* queue, const void* p_item, uint32_t wait, long position);
long xQueueReceive(void* queue, void* p_item, uint32_t wait);
void wlx_thread_enter(const char* p_name);
void wlx_thread_exit(void);

#ifdef __cplusplus
}
#endif

#endif
