/*
 * The Wi-Fi driver core's data path as the bus and transmit pieces see it: the hardware ring
 * formats, the receive-frame, transmit-frame and transmit-buffer records, the access-category
 * queues, and the driver-core operations the pieces call (pools, descriptor decoding, the
 * receive entry, header building, the hardware transmit-descriptor filler).
 *
 * On the chip these are the rest of the Wi-Fi driver; in the Linux builds the stand-in
 * soc/platform/wlx_dp_sim.cpp provides them (controls in wlx_dp_sim.h). Descriptors hold 32-bit
 * bus addresses, as the MAC's DMA engine reads them.
 */
#ifndef SOC_WLX_DP_H
#define SOC_WLX_DP_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- hardware formats ------------------------------------------------------------------- */
/* Transmit buffer descriptor: word 0 block-0 length, 128-byte units (bits 16-23), own (31);
 * word 1 block 0's address; word pairs 2i/2i+1 block i's length and address (i = 1..3). */
struct tx_buf_desc {
    uint32_t txdw0;
    uint32_t txdw1;
    uint32_t txdw2;
    uint32_t txdw3;
    uint32_t txdw4;
    uint32_t txdw5;
    uint32_t txdw6;
    uint32_t txdw7;
};
#define TXBD_OWN 0x80000000u

/* Receive buffer descriptor: size (bits 0-13) and the hardware's tag (bits 16-28); address. */
struct recv_buf_stat {
    uint32_t rxdw0;
    uint32_t rxdw1;
};

#define TXDESC_SIZE 40u
#define RXDESC_SIZE 24u
#define WLX_MAX_RX_PKT_LEN 1578u

/* The 24-byte receive descriptor the MAC writes in front of each received buffer:
 * word 0: bits 0-13 pkt_len, 14 crc_err, 15 icv_err, 16-19 drvinfo_sz in 8-byte units,
 *         24-25 shift_sz, 26 physt;
 * word 1: bits 0-3 frag_num, bit 4 mfrag; word 2: bits 0-3 pkt_rpt_type. */

/* ---- receive frames --------------------------------------------------------------------- */
struct rx_pkt_attrib {
    uint16_t pkt_len;
    uint8_t physt;
    uint8_t drvinfo_sz;
    uint8_t shift_sz;
    uint8_t crc_err;
    uint8_t icv_err;
    uint8_t pkt_rpt_type;
    uint8_t frag_num;
    uint8_t mfrag;
};

#define C2H_PACKET 4 /* pkt_rpt_type of a card-to-host event */

union recv_frame {
    struct {
        _list list;
        struct sk_buff* pkt;
        _adapter* adapter;
        struct rx_pkt_attrib attrib;
        uint8_t* rx_head;
        uint8_t* rx_data;
        uint8_t* rx_tail;
        uint8_t* rx_end;
    } hdr;
};

/* A free receive frame of the adapter, or NULL; back to the pool. */
union recv_frame* wlx_alloc_recvframe(_adapter* padapter);
void wlx_free_recvframe(union recv_frame* precvframe);
/* Decodes the 24-byte receive descriptor into the frame's attributes. */
void qnc5934d_query_rx_desc_status(union recv_frame* precvframe, const uint8_t* p_desc);
/* Decodes the PHY status at p_phy_status for the frame. */
void qnc5934d_query_rx_phy_status(union recv_frame* precvframe, const uint8_t* p_phy_status);
/* The receive entry of the driver core (takes the frame); _SUCCESS or _FAIL. */
int wlx_recv_entry(union recv_frame* precvframe);
/* The card-to-host event pre-handler. */
int c2h_pre_handler_5934d(_adapter* padapter, uint8_t* p_buf, uint16_t length);
/* The bad-length message of the receive path. */
void wlx_rx_bad_len_msg(uint8_t crc_err, uint8_t icv_err, uint32_t len, uint32_t max);
/* The timed wake lock of the receive path. */
void wlx_lock_rx_suspend_timeout(uint32_t timeout_ms);
/* The driver's clock in milliseconds. */
uint32_t wlx_systime_ms(void);
/* Queues a beacon update for the access-point adapter. */
void wlx_update_bcn(_adapter* padapter);

/* ---- transmit records --------------------------------------------------------------------- */
struct pkt_attrib {
    uint16_t ether_type;
    uint8_t dhcp_pkt;
    uint16_t pkt_hdrlen; /* the Ethernet header's length */
    uint16_t hdrlen;     /* the 802.11 header's length */
    uint32_t pktlen;     /* the payload's length */
    uint32_t last_txcmdsz;
    uint8_t encrypt; /* 0 none, 1 WEP40, 2 TKIP, 4 CCMP, 5 WEP104 (7, 12, 15 as CCMP) */
    uint8_t iv_len;
    uint8_t icv_len;
    uint8_t iv[18];
    uint8_t icv[16];
    uint8_t priority;
    uint8_t vcs_mode;
    uint8_t ra[6];
    uint8_t key_idx;
    uint8_t qsel;
    uint8_t qos_en;
    uint8_t subtype;
    uint8_t dst[6]; /* the Ethernet destination and source, the transmitter */
    uint8_t src[6];
    uint8_t ta[6];
};

typedef struct {
    uint32_t AllocatBufAddr;
    uint32_t BufAddr;
    uint32_t BufLen;
} XIMT_BUF;

/* The completion context of a synchronous send. */
struct submit_ctx {
    uint32_t submit_time;
    uint32_t timeout_ms;
    int status; /* 0 pending, 1 done, else the error */
};

struct xmit_buf {
    _list list;
    _adapter* padapter;
    struct sk_buff* pkt;
    uint8_t* pbuf;
    void* priv_data;
    uint16_t buf_tag; /* 2: not queued on a ring */
    uint16_t flags;
    uint32_t alloc_sz;
    uint32_t len;
    struct submit_ctx* sctx;
    XIMT_BUF BufInfo[4];
    uint32_t BlockNum;
};

struct xmit_frame {
    _list list;
    struct pkt_attrib attrib;
    struct sk_buff* pkt;
    int frame_tag; /* low 4 bits: 1 data, 3 management */
    _adapter* padapter;
    uint8_t* buf_addr;
    struct xmit_buf* pxmitbuf;
    uint32_t TxDexAddr;
    uint32_t HdrLen;
    uint32_t PayLoadAddr;
    uint32_t PayLoadLen;
    uint32_t TotalLen;
    uint32_t BlockNum;
    XIMT_BUF BufInfo[4];
    uint8_t NoCoalesce;
    uint8_t ack_report;
};
#define DATA_FRAMETAG 1
#define MGNT_FRAMETAG 3

/* The station queue of one access category, and the category's list of them. */
struct tx_servq {
    _list tx_pending; /* linked into the category's sta_queue while it holds frames */
    _list sta_pending;
    int qcnt;
};
struct hw_xmit {
    _list sta_queue;
    int accnt;
};

/* The transmit-buffer pool; a transmit buffer back with its blocks. */
struct xmit_buf* wlx_alloc_xmitbuf(struct xmit_priv* pxmitpriv);
void wlx_free_xmitbuf(struct xmit_priv* pxmitpriv, struct xmit_buf* pxmitbuf);
void wlx_free_xmitframe(struct xmit_priv* pxmitpriv, struct xmit_frame* pxmitframe);
/* Completion of a synchronous send's context. */
void wlx_sctx_done(struct submit_ctx** sctx);
void wlx_sctx_done_err(struct submit_ctx** sctx, int status);
/* 1 when the power-save queue of a sleeping station took the frame. */
int xmitframe_enqueue_for_sleeping_sta(_adapter* padapter, struct xmit_frame* pxmitframe);
/* The driver core's frame queues: _SUCCESS when the frame was queued. */
int wlx_xmitframe_enqueue(_adapter* padapter, struct xmit_frame* pxmitframe);
/* Frames pending for the frame's station and access category; frames pending at all. */
int wlx_txframes_sta_ac_pending(_adapter* padapter, struct pkt_attrib* pattrib);
int wlx_txframes_pending(_adapter* padapter);
/* The hardware queue of a frame (its qsel's ring). */
uint32_t wlx_get_ff_hwaddr(struct xmit_frame* pxmitframe);
/* Builds the 802.11 header of the frame into hdr; _SUCCESS or _FAIL. */
int wlx_make_wlanhdr(_adapter* padapter, uint8_t* hdr, struct pkt_attrib* pattrib);
/* Writes the LLC/SNAP header of an Ethernet type (host order); its length. */
uint32_t wlx_put_snap(uint8_t* data, uint16_t h_proto);
/* TKIP MIC and software encryption; _SUCCESS or _FAIL. */
int wlx_xmitframe_addmic(_adapter* padapter, struct xmit_frame* pxmitframe);
int wlx_xmitframe_swencrypt(_adapter* padapter, struct xmit_frame* pxmitframe);
/* Virtual carrier sense of a unicast frame. */
void wlx_update_attrib_vcs_info(_adapter* padapter, struct xmit_frame* pxmitframe);
/* The block-acknowledgement request of the frame's station and category. */
void issue_addbareq_cmd(_adapter* padapter, struct xmit_frame* pxmitframe);
/* The management send of the driver core. */
void dump_mgntframe(_adapter* padapter, struct xmit_frame* pmgntframe);
/* Fills the 40-byte hardware transmit descriptor at p_desc for the frame: bytes 0-1 the
 * frame's length, byte 2 bits 0-4 the queue selector, byte 6 bits 6-7 the security type. */
void qnc5934d_update_txdesc(struct xmit_frame* pxmitframe, uint8_t* p_desc);
/* Statistics of a sent (1) or failed (0) frame. */
void wlx_count_tx_stats(_adapter* padapter, struct xmit_frame* pxmitframe, int sent);
/* Marks the beacon valid for the interface (the HAL's routine). */
void wlx_hal_bcn_valid(_adapter* padapter, uint8_t iface_type);
/* The station record with the packet number of the receiver. */
struct sta_info* wlx_get_tx_stainfo(_adapter* padapter, const uint8_t* ra);
/* The wake-on-WLAN side's transmit notice. */
void qnc5934d_tcp_suspend_indicate(_adapter* padapter);

/* ---- the interface-operation table -------------------------------------------------------------
 */
struct intf_hdl;
struct _io_ops {
    uint8_t (*_read8)(struct intf_hdl* pintfhdl, uint32_t addr);
    uint16_t (*_read16)(struct intf_hdl* pintfhdl, uint32_t addr);
    uint32_t (*_read32)(struct intf_hdl* pintfhdl, uint32_t addr);
    int (*_write8)(struct intf_hdl* pintfhdl, uint32_t addr, uint8_t val);
    int (*_write16)(struct intf_hdl* pintfhdl, uint32_t addr, uint16_t val);
    int (*_write32)(struct intf_hdl* pintfhdl, uint32_t addr, uint32_t val);
    void* _read_mem;
    void* _write_mem;
    void* _read_port;
    void* _write_port;
};
/* The handle of the bus interface: its adapter. */
struct intf_hdl {
    _adapter* padapter;
};

/* Register access of the driver core through the adapter's interface-operation table. */
uint8_t wlx_read8(_adapter* padapter, uint32_t addr);
uint16_t wlx_read16(_adapter* padapter, uint32_t addr);
uint32_t wlx_read32(_adapter* padapter, uint32_t addr);
int wlx_write8(_adapter* padapter, uint32_t addr, uint8_t val);
int wlx_write16(_adapter* padapter, uint32_t addr, uint16_t val);
int wlx_write32(_adapter* padapter, uint32_t addr, uint32_t val);

#ifdef __cplusplus
}
#endif

#endif
