/*
 * wlandrv_busdma: register access of the WLAN MAC's bus, the descriptor rings the MAC's DMA
 * engine walks, the interrupt masks and dispatcher, transmit completion and the receive
 * tasklet (see wlandrv_busdma.h).
 */
#include "wlandrv_busdma.h"

#include <string.h>

#include "qnc5934d_xmit.h"
#include "wlan_reg.h"

#define BUS_DBG_MASK 0x20000u
#define BUS_DBG(...)                                                               \
    do {                                                                           \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & BUS_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)

/* The 32-byte alignment starts each array on a cache line, the same unit DCache_Clean steps by, so
   an array does not begin in the middle of a line that holds other data. */
#define BDSRAM __attribute__((section(".bdsram.data"), aligned(32)))

/* Each transmit ring has two arrays of equal length: tx_buf_* holds the descriptors the DMA engine
   walks, and dma_addr_* holds one TXDESC_SIZE block per descriptor. qnc5934d_init_desc_ring links
   entry k of one to entry k of the other. */
struct tx_buf_desc tx_buf_vo[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_vi[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_be[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_bk[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_bcn[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_mg[WLX_TX_DESC_NUM] BDSRAM;
struct tx_buf_desc tx_buf_h0[WLX_TX_DESC_NUM] BDSRAM;
uint8_t dma_addr_vo[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_vi[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_be[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_bk[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_bcn[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_mg[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t dma_addr_h0[WLX_TX_DESC_NUM][TXDESC_SIZE] BDSRAM;
uint8_t rx_ring_pool[WLX_RX_DESC_NUM * WLX_RX_BUF_SIZE] BDSRAM;
static struct recv_buf_stat rx_ring_des[WLX_RX_DESC_NUM] BDSRAM;

/* The position in this table is the ring index used throughout: 0 vo, 1 vi, 2 be, 3 bk, 4 bcn, 5
   mg, 6 h0. It must agree with tx_dma_addr_table and with the register tables indexed by ring.
   Slots 7 to 15 are NULL, and ring setup fails if one of them is given a nonzero count. */
void* tx_buf_addr_table[16] = {tx_buf_vo,  tx_buf_vi, tx_buf_be, tx_buf_bk,
                               tx_buf_bcn, tx_buf_mg, tx_buf_h0};
void* tx_dma_addr_table[16] = {dma_addr_vo,  dma_addr_vi, dma_addr_be, dma_addr_bk,
                               dma_addr_bcn, dma_addr_mg, dma_addr_h0};

/* ---- register access ------------------------------------------------------------------ */

static uint32_t reg_addr(uint32_t addr)
{
    /* Offsets below 0x800 go through WLAN_MAC; the rest are added to a fixed base, so 0x800
       becomes 0x40083000. */
    return addr < 0x800u ? WLAN_MAC(addr) : 0x40082800u + addr;
}

/* Inactive power save with the RF off: the block is unpowered and is not touched. */
static int bus_off(const struct intf_hdl* pintfhdl)
{
    /* A NULL handle or NULL adapter counts as powered, so such callers must know that the block is
       on. */
    const _adapter* a = pintfhdl ? pintfhdl->padapter : NULL;
    return a && a->pwrctrlpriv.ips_mode != IPS_NONE && a->pwrctrlpriv.rf_pwrstate == rf_off;
}

/* The bus lock is a critical section; each access keeps its own saved word so that accesses
 * nest inside the dispatcher's and the ring updates' hold of irq_th_lock. */
#define BUS_ACCESS(expr)              \
    do {                              \
        _lock held;                   \
        wlx_enter_critical_bh(&held); \
        expr;                         \
        wlx_exit_critical_bh(&held);  \
    } while (0)

/* With the bus off all three reads return 0, which a caller cannot tell from a register that holds
   0. */
uint8_t bus_read8(struct intf_hdl* pintfhdl, uint32_t addr)
{
    uint8_t v = 0;
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(v = wlan_reg_read8(reg_addr(addr)));
    return v;
}

uint16_t bus_read16(struct intf_hdl* pintfhdl, uint32_t addr)
{
    uint16_t v = 0;
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(v = wlan_reg_read16(reg_addr(addr)));
    return v;
}

uint32_t bus_read32(struct intf_hdl* pintfhdl, uint32_t addr)
{
    uint32_t v = 0;
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(v = wlan_reg_read32(reg_addr(addr)));
    return v;
}

/* The writes return the number of bytes written, or 0 when the bus is off and nothing was written.
   write_index_retrying depends on that 0 to know it must try again. */
int bus_write8(struct intf_hdl* pintfhdl, uint32_t addr, uint8_t val)
{
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(wlan_reg_write8(reg_addr(addr), val));
    return 1;
}

int bus_write16(struct intf_hdl* pintfhdl, uint32_t addr, uint16_t val)
{
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(wlan_reg_write16(reg_addr(addr), val));
    return 2;
}

int bus_write32(struct intf_hdl* pintfhdl, uint32_t addr, uint32_t val)
{
    if (bus_off(pintfhdl)) return 0;
    BUS_ACCESS(wlan_reg_write32(reg_addr(addr), val));
    return 4;
}

void dvbus_set_intf_ops(struct _io_ops* pops)
{
    /* Operations not assigned below stay NULL after the clear. */
    memset(pops, 0, sizeof *pops);
    pops->_read8 = bus_read8;
    pops->_read16 = bus_read16;
    pops->_read32 = bus_read32;
    pops->_write8 = bus_write8;
    pops->_write16 = bus_write16;
    pops->_write32 = bus_write32;
}

/* The module's own accesses, on behalf of an adapter (NULL: the block is assumed powered). */
static uint32_t rd32(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read32(&h, addr);
}
static uint16_t rd16(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read16(&h, addr);
}
static void wr32(_adapter* padapter, uint32_t addr, uint32_t val)
{
    struct intf_hdl h = {padapter};
    bus_write32(&h, addr, val);
}
static void wr16(_adapter* padapter, uint32_t addr, uint16_t val)
{
    struct intf_hdl h = {padapter};
    bus_write16(&h, addr, val);
}

uint32_t get_txdesc_buf_addr(uint32_t index)
{
    /* Indexed by ring; each register holds the host index in its low half and the hardware index
       in its high half. Slot 4 repeats the register of ring 2, but qnc5934d_check_txdesc_closed
       answers for the beacon ring before it reads any index register. */
    static const uint16_t regs[7] = {0x3A0, 0x3A4, 0x3A8, 0x3AC, 0x3A8, 0x3B0, 0x3B8};
    return index < 7 ? regs[index] : 0x3A8u;
}

/* ---- data cache ------------------------------------------------------------------------ */

#define SCB_CCR 0xE000ED14u
#define SCB_CCR_DC 0x00010000u
#define SCB_DCCMVAC 0xE000EF68u

static inline void barrier_data(void)
{
#ifndef WLAN_REG_MODEL
    __asm volatile("dsb 0xF" ::: "memory");
#endif
}
static inline void barrier_insn(void)
{
#ifndef WLAN_REG_MODEL
    __asm volatile("isb 0xF" ::: "memory");
#endif
}

/* Writes back every 32-byte line that overlaps the range, so that the DMA engine reads what the
   CPU stored. The start is rounded down: address 0x20000010 with length 32 cleans the lines at
   0x20000000 and 0x20000020. Lines are cleaned but not invalidated, and nothing happens for length
   0 or with the data cache disabled. */
void DCache_Clean(uint32_t addr, uint32_t len)
{
    uint32_t line, end;
    if (len == 0 || !(wlan_reg_read32(SCB_CCR) & SCB_CCR_DC)) return;
    end = addr + len;
    barrier_data();
    for (line = addr & ~31u; line < end; line += 32u) wlan_reg_write32(SCB_DCCMVAC, line);
    /* The barrier waits for the cache writes to finish, so a register write that follows cannot
       start the DMA engine on stale memory. */
    barrier_data();
    barrier_insn();
}

/* Descriptors and base registers hold 32-bit addresses; a wider pointer would lose its upper half
   here. */
static uint32_t bus_addr(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

/* ---- rings ----------------------------------------------------------------------------- */

static _adapter* ring_owner(_adapter* padapter)
{
    /* An adapter whose adapter_type is not 0 sends through its buddy's rings once the buddy's
       hardware is initialised. Type 0, or an adapter without a ready buddy, uses its own. */
    _adapter* b = padapter->pbuddy_adapter;
    return b && b->hw_init_completed && padapter->adapter_type != 0 ? b : padapter;
}

/* Links the static arrays into the adapter's ring state and allocates one pointer table per
   transmit ring. The only heap memory here is those tables, which qnc5934d_free_tx_ring releases. */
int qnc5934d_init_desc_ring(_adapter* padapter)
{
    struct xmit_priv* px = &padapter->xmitpriv;
    struct recv_priv* pr = &padapter->recvpriv;
    unsigned int i, k;
    for (i = 0; i < WLX_TX_DATA_RING_NUM; i++) px->txringcount[i] = WLX_TX_DESC_NUM;
    pr->rxringcount = WLX_RX_DESC_NUM;
    pr->rxbuffersize = (uint16_t)WLX_RX_BUF_SIZE;
    pr->rx_ring.idx = 0;
    pr->rx_ring.desc = rx_ring_des;
    for (i = 0; i < WLX_RX_DESC_NUM; i++) {
        uint8_t* buf = rx_ring_pool + i * WLX_RX_BUF_SIZE;
        pr->rx_ring.rx_buf[i] = buf;
        rx_ring_des[i].rxdw1 = bus_addr(buf);
        /* Only the low half is replaced; the upper half, where CheckRxTgQnc5934d finds the tag, is
           kept. */
        rx_ring_des[i].rxdw0 = (rx_ring_des[i].rxdw0 & 0xFFFF0000u) | 0x0840u;
    }
    for (i = 0; i < WLX_TX_DATA_RING_NUM; i++) {
        const uint32_t count = px->txringcount[i];
        struct tx_buf_desc* bd = (struct tx_buf_desc*)tx_buf_addr_table[i];
        uint8_t(*txd)[TXDESC_SIZE] = (uint8_t(*)[TXDESC_SIZE])tx_dma_addr_table[i];
        void** table;
        if (count == 0) continue;
        if (!bd || !txd) goto fail;
        memset(bd, 0, count * sizeof *bd);
        table = (void**)wlx_zmalloc(count * sizeof *table);
        if (!table) goto fail;
        for (k = 0; k < count; k++) {
            memset(txd[k], 0, TXDESC_SIZE);
            table[k] = txd[k];
            bd[k].txdw1 = bus_addr(txd[k]);
            bd[k].txdw0 = (bd[k].txdw0 & 0xFFFF0000u) | 0x0046u;
            /* Cleaned after both words are set, so memory holds the complete descriptor before the
               ring's base address is given to the hardware. */
            DCache_Clean(bus_addr(&bd[k]), sizeof bd[k]);
        }
        /* desc is set only once the table exists, because a non-NULL desc is what marks a ring as
           one to be freed on the failure path. */
        px->tx_ring[i].desc = bd;
        px->tx_ring[i].dma = table;
        px->tx_ring[i].idx = 0;
        px->tx_ring[i].entries = count;
        wlx_init_listhead(&px->tx_ring[i].queue);
        px->tx_ring[i].qlen = 0;
    }
    return _SUCCESS;
fail:
    for (i = 0; i < WLX_TX_RING_NUM; i++)
        if (px->tx_ring[i].desc) qnc5934d_free_tx_ring(padapter, i);
    return _FAIL;
}

/* Returns every transmit buffer of the ring to the pool (ownership taken back). */
static void drain_tx_ring(_adapter* padapter, unsigned int index)
{
    /* The loop never lowers qlen itself; it relies on the dequeue for that and stops if the
       dequeue yields nothing. */
    wlx_tx_ring* ring = &padapter->xmitpriv.tx_ring[index];
    while (ring->qlen) {
        struct tx_buf_desc* bd = &ring->desc[ring->idx];
        struct xmit_buf* pxmitbuf;
        bd->txdw0 &= ~TXBD_OWN;
        DCache_Clean(bus_addr(bd), sizeof *bd);
        /* The beacon ring keeps reusing the descriptor at idx, so its index does not move. The
           other rings advance one entry per buffer and wrap at entries. */
        if (index != BCN_QUEUE_INX) ring->idx = (ring->idx + 1) % ring->entries;
        pxmitbuf = qnc5934d_dequeue_xmitbuf(ring);
        if (!pxmitbuf) break;
        wlx_free_xmitbuf(&padapter->xmitpriv, pxmitbuf);
    }
}

/* Queued buffers go back to the pool before the table is released. Both pointers are then cleared,
   so a second call for the same ring returns at once. */
void qnc5934d_free_tx_ring(_adapter* padapter, unsigned int index)
{
    wlx_tx_ring* ring = &padapter->xmitpriv.tx_ring[index];
    uint32_t k, all = 1;
    if (!ring->desc) return;
    drain_tx_ring(padapter, index);
    if (!ring->dma) return;
    for (k = 0; k < ring->entries; k++)
        if (!ring->dma[k]) all = 0;
    if (all) {
        wlx_mfree(ring->dma, ring->entries * sizeof *ring->dma);
        ring->dma = NULL;
        ring->desc = NULL;
    }
}

int qnc5934d_free_desc_ring(_adapter* padapter)
{
    unsigned int i;
    for (i = 0; i < WLX_TX_RING_NUM; i++) qnc5934d_free_tx_ring(padapter, i);
    return _SUCCESS;
}

/* Empties the rings but keeps their memory, so they can be used again without another
   qnc5934d_init_desc_ring. The transmit rings are drained under irq_th_lock because the dispatcher
   retires buffers from the same queues. */
void qnc5934d_reset_desc_ring(_adapter* padapter)
{
    unsigned int i;
    padapter->recvpriv.rx_ring.idx = 0;
    wlx_enter_critical_bh(&padapter->dvobj.irq_th_lock);
    for (i = 0; i < WLX_TX_RING_NUM; i++) {
        if (!padapter->xmitpriv.tx_ring[i].desc) continue;
        drain_tx_ring(padapter, i);
        padapter->xmitpriv.tx_ring[i].idx = 0;
    }
    wlx_exit_critical_bh(&padapter->dvobj.irq_th_lock);
}

/* Programs the ring base addresses. The rings must already have been set up, since desc is read
   from all seven. The accesses pass a NULL adapter and so reach the hardware without the power
   check. */
void ROM_WIFI_InitDvDma_patch(wlx_tx_ring* p_tx_rings, struct recv_buf_stat* p_rx_desc)
{
    /* Same ring order as tx_buf_addr_table, although the register offsets are not ascending: ring
       4, the beacon ring, goes to 0x308. */
    static const uint16_t base_regs[7] = {0x318, 0x320, 0x328, 0x330, 0x308, 0x310, 0x340};
    uint32_t off;
    unsigned int i;
    wr32(NULL, 0x300, rd32(NULL, 0x300) & ~0x100u);
    wr32(NULL, 0x3E8, 0x00FFFFFFu);
    wr16(NULL, 0x380, 0x1004);
    wr16(NULL, 0x382, 0x2004);
    for (off = 0x384; off <= 0x38C; off += 2) wr16(NULL, off, 0x1004);
    for (off = 0x38E; off <= 0x39A; off += 2) wr16(NULL, off, 0x1002);
    for (i = 0; i < 7; i++) wr32(NULL, base_regs[i], bus_addr(p_tx_rings[i].desc));
    wr32(NULL, 0x338, bus_addr(p_rx_desc));
}

/* ---- interrupts ------------------------------------------------------------------------ */

_adapter* qnc5934d_primary(_adapter* padapter)
{
    /* Interrupt masks and collected status are kept in the primary adapter's HalData, so both
       adapters of a pair work on one set. An adapter without a buddy stands for itself. */
    if (padapter->isprimary || !padapter->pbuddy_adapter) return padapter;
    return padapter->pbuddy_adapter;
}

static int is_ap(const _adapter* a)
{
    return a && (a->mlmepriv.fw_state & WIFI_AP_STATE) != 0;
}

/* Sets only the masks in memory; the hardware sees them when EnableInterrupt5934d writes them. */
void InitInterrupt5934d(_adapter* padapter)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    hal->IntrMask[0] = 0x03840000u;
    hal->IntrMask[1] = 0x0000017Du;
    hal->IntrMask[2] = 0x0000C000u;
}

/* Collects pending causes into IntArray, where they stay until InterruptHandle5934d zeroes them.
   Returns 1 if any unmasked cause is pending, counting those left from an earlier call. */
int InterruptRecognized5934d(_adapter* padapter)
{
    static const uint16_t status_regs[3] = {0x0B4, 0x3E8, 0x13C};
    HAL_DATA_TYPE* hal = qnc5934d_primary(padapter)->HalData;
    int pending = 0;
    unsigned int i;
    for (i = 0; i < 3; i++) {
        /* Causes outside the mask are dropped and not written back. With mask 0x17D, a status of
           0x142 leaves 0x140. */
        const uint32_t st = (hal->IntArray[i] | rd32(padapter, status_regs[i])) & hal->IntrMask[i];
        hal->IntArray[i] = st;
        wr32(padapter, status_regs[i], st);
        if (st) pending = 1;
    }
    return pending;
}

void EnableInterrupt5934d(_adapter* padapter)
{
    _adapter* p = qnc5934d_primary(padapter);
    HAL_DATA_TYPE* hal = p->HalData;
    wr32(p, 0x3EC, hal->IntrMask[1]);
    wr32(p, 0x0B0, hal->IntrMask[0]);
    if (is_ap(p->pbuddy_adapter)) wr32(p, 0x138, rd32(p, 0x138) | (hal->IntrMask[2] & ~0xC000u));
}

/* The masks in memory are left alone, so EnableInterrupt5934d later restores the same set. */
void DisableInterrupt5934d(void)
{
    wr32(NULL, 0x0B0, 0);
    wr32(NULL, 0x3EC, 0);
}

/* Like DisableInterrupt5934d, but one cause, bit 0x02000000, stays enabled in the first mask
   register. */
void DisableInterruptButCpwm25934d(void)
{
    wr32(NULL, 0x3EC, 0);
    wr32(NULL, 0x0B0, 0x02000000u);
}

void EnableDMA5934d(_adapter* padapter)
{
    wr32(padapter, 0x3EC, qnc5934d_primary(padapter)->HalData->IntrMask[1]);
}

void DisableDMA5934d(void)
{
    wr32(NULL, 0x3EC, 0);
}

void ClearInterrupt5934d(void) {}

/* Either array may be NULL; otherwise two words are read from it. Bits are added before they are
   removed, so a bit named in both ends up masked. Both mask registers are zero during the change,
   and EnableInterrupt5934d writes the result. The third mask word cannot be changed here. */
void UpdateInterruptMask5934d(_adapter* padapter, const uint32_t* p_add_msr,
                              const uint32_t* p_remove_msr)
{
    _adapter* p = qnc5934d_primary(padapter);
    HAL_DATA_TYPE* hal = p->HalData;
    unsigned int i;
    wr32(p, 0x0B0, 0);
    wr32(p, 0x3EC, 0);
    for (i = 0; i < 2; i++) {
        if (p_add_msr && p_add_msr[i]) hal->IntrMask[i] |= p_add_msr[i];
        if (p_remove_msr && p_remove_msr[i]) hal->IntrMask[i] &= ~p_remove_msr[i];
    }
    EnableInterrupt5934d(p);
}

/* Acts on the causes InterruptRecognized5934d has collected, so that must run first. The whole
   dispatch holds irq_th_lock, which also covers the receive tasklet's update of the same masks. */
int InterruptHandle5934d(_adapter* padapter)
{
    HAL_DATA_TYPE* hal = qnc5934d_primary(padapter)->HalData;
    _adapter* buddy = padapter->pbuddy_adapter;
    uint32_t* w;
    wlx_enter_critical_bh(&padapter->dvobj.irq_th_lock);
    w = hal->IntArray;
    if (w[0] & 0x01000000u) (void)rd16(padapter, 0x3DA);
    if ((w[0] & 0x00180000u) || (w[2] & 0xC000u)) {
        /* Beacon completion belongs to the buddy if it is an access point, otherwise to this
           adapter. With no buddy the target is padapter, so the comparison below fails before the
           NULL pointer is used. */
        _adapter* target = is_ap(buddy) ? buddy : padapter;
        if (target == buddy && buddy->xmitpriv.beaconDMAing)
            wr32(padapter, 0x138, rd32(padapter, 0x138) & ~0xC000u);
        if (target->xmitpriv.beaconDMAing) {
            /* The flag is cleared before completion runs, so a further beacon cause does nothing
               until the flag is set again. */
            target->xmitpriv.beaconDMAing = 0;
            qnc5934d_tx_isr(target, BCN_QUEUE_INX);
        }
    }
    if (w[1] & 0x40u) qnc5934d_tx_isr(padapter, MGT_QUEUE_INX);
    if (w[1] & 0x100u) qnc5934d_tx_isr(padapter, HIGH_QUEUE_INX);
    if (w[1] & 0x04u) qnc5934d_tx_isr(padapter, 0);
    if (w[0] & 0x101u) {
        if (is_ap(padapter) && padapter->mlmepriv.update_bcn == 1) wlx_update_bcn(padapter);
        if (is_ap(buddy) && buddy->mlmepriv.update_bcn == 1) wlx_update_bcn(buddy);
    }
    if ((w[1] & 0x03u) || (w[0] & 0x00800000u)) {
        /* Receive causes are masked here and stay masked until qnc5934d_recv_tasklet finishes and
           sets them again, so frames arriving meanwhile do not interrupt. From the initial masks,
           0x17D becomes 0x17C and 0x03840000 becomes 0x03040000. A receive task that never reaches
           its end would leave reception without interrupts. */
        hal->IntrMask[1] &= ~0x03u;
        hal->IntrMask[0] &= ~0x00800000u;
        wr32(padapter, 0x3EC, hal->IntrMask[1]);
        wr32(padapter, 0x0B0, hal->IntrMask[0]);
        if ((w[1] & 0x02u) || (w[0] & 0x00800000u)) padapter->recvpriv.rx_overflow++;
        if (padapter->recvtasklet_thread.wakeup_sema)
            rtos_sema_give(padapter->recvtasklet_thread.wakeup_sema);
    }
    /* These rings were already served above; the second pass picks up frames that completed since
       then and ends at once if the queue is empty. */
    if (w[1] & 0x40u) qnc5934d_tx_isr(padapter, MGT_QUEUE_INX);
    if (w[1] & 0x100u) qnc5934d_tx_isr(padapter, HIGH_QUEUE_INX);
    if (w[1] & 0x20u) qnc5934d_tx_isr(padapter, 3);
    if (w[1] & 0x10u) qnc5934d_tx_isr(padapter, 2);
    if (w[1] & 0x08u) qnc5934d_tx_isr(padapter, 1);
    if (w[1] & 0x04u) qnc5934d_tx_isr(padapter, 0);
    /* Cleared while the lock is still held; otherwise the next dispatch would act on the same
       causes again. */
    w[0] = w[1] = w[2] = 0;
    wlx_exit_critical_bh(&padapter->dvobj.irq_th_lock);
    return 1;
}

/* ---- transmit completion --------------------------------------------------------------- */

int qnc5934d_check_txdesc_closed(_adapter* padapter, uint32_t index, uint32_t idx)
{
    uint32_t v, host, hw, entries;
    /* On a stopped or removed device the indices no longer advance, so every descriptor counts as
       closed and qnc5934d_tx_isr can empty the ring. */
    if (index == BCN_QUEUE_INX || padapter->bDriverStopped || padapter->bSurpriseRemoved) return 1;
    v = rd32(padapter, get_txdesc_buf_addr(index));
    host = v & 0x7FFu;
    hw = (v >> 16) & 0x7FFu;
    entries = ring_owner(padapter)->xmitpriv.tx_ring[index].entries;
    /* Equal indices mean the hardware has nothing left to send. Entries behind that point are
       closed, but idx equal to it is the next free slot, not a finished frame. */
    if (hw == host) return idx != hw;
    /* Guards the modulo below. Distances are measured from hw so that wrapping does not matter:
       with 64 entries, hw 60 and host 2, six entries are in flight. Entry 58 is at distance 62 and
       closed, while entry 61 is at distance 1 and still in flight. */
    if (entries == 0) return 1;
    /* in flight: hw, hw + 1, ... up to but excluding host, circularly */
    return ((idx + entries - hw) % entries) >= ((host + entries - hw) % entries);
}

/* Retires finished frames from the oldest on and stops with 0 at the first one still in flight.
   Once the queue is empty and descriptors are available, it wakes the transmit tasks that have
   frames waiting. The beacon ring skips the index check and the waking. */
int qnc5934d_tx_isr(_adapter* padapter, int index)
{
    _adapter* owner = ring_owner(padapter);
    wlx_tx_ring* ring = &owner->xmitpriv.tx_ring[index];
    _adapter* buddy = padapter->pbuddy_adapter;
    while (ring->qlen) {
        struct xmit_buf* pxmitbuf;
        if (index == BCN_QUEUE_INX) {
            struct tx_buf_desc* bd = &ring->desc[ring->idx];
            bd->txdw0 &= ~TXBD_OWN;
            DCache_Clean(bus_addr(bd), sizeof *bd);
        } else {
            if (!qnc5934d_check_txdesc_closed(padapter, (uint32_t)index, ring->idx)) return 0;
            /* The index and the queue must advance together: the descriptor at idx always belongs
               to the buffer at the head of the queue. */
            ring->idx = (ring->idx + 1) % ring->entries;
        }
        pxmitbuf = qnc5934d_dequeue_xmitbuf(ring);
        if (pxmitbuf) {
            /* The rings may be shared by two adapters, so the buffer returns to the pool of the
               adapter recorded in it, not simply to the caller's. */
            _adapter* a = pxmitbuf->padapter ? pxmitbuf->padapter : padapter;
            /* The waiter is notified before the buffer is freed, because sctx is part of the
               buffer. */
            wlx_sctx_done(&pxmitbuf->sctx);
            wlx_free_xmitbuf(&a->xmitpriv, pxmitbuf);
        }
    }
    if (index == BCN_QUEUE_INX) return 1;
    if (!check_tx_desc_resource(padapter, index)) return 0;
    if (!(padapter->mlmepriv.fw_state & WIFI_SITE_MONITOR) && wlx_txframes_pending(padapter) &&
        padapter->xmittasklet_thread.wakeup_sema)
        rtos_sema_give(padapter->xmittasklet_thread.wakeup_sema);
    if (buddy && !(buddy->mlmepriv.fw_state & WIFI_SITE_MONITOR) && wlx_txframes_pending(buddy)) {
        /* A buddy whose adapter_type is not 0 is served by this adapter's task, since
           qnc5934d_xmit_tasklet on a type 0 adapter resumes the buddy as well. */
        _adapter* wake = buddy->adapter_type != 0 ? padapter : buddy;
        if (wake->xmittasklet_thread.wakeup_sema)
            rtos_sema_give(wake->xmittasklet_thread.wakeup_sema);
    }
    return 1;
}

void qnc5934d_tx_int_handler(_adapter* padapter)
{
    /* Ring 4, the beacon ring, is left out; it is completed from InterruptHandle5934d. */
    static const int order[6] = {6, 5, 0, 1, 2, 3};
    unsigned int i;
    for (i = 0; i < 6; i++) qnc5934d_tx_isr(padapter, order[i]);
}

void qnc5934d_xmit_tasklet(_adapter* padapter)
{
    _adapter* buddy = padapter->pbuddy_adapter;
    qnc5934dd_xmitframe_resume(padapter);
    if (padapter->adapter_type == 0 && buddy && buddy->hw_init_completed)
        qnc5934dd_xmitframe_resume(buddy);
}

void qnc5934d_prepare_bcn_tasklet(_adapter* padapter)
{
    if (is_ap(padapter) && padapter->mlmepriv.update_bcn == 1) wlx_update_bcn(padapter);
}

/* ---- reception ------------------------------------------------------------------------- */

uint32_t qnc6083ee_check_rxdesc_remain(_adapter* padapter)
{
    /* Counts the descriptors the hardware has filled and the host has not consumed. When hw has
       wrapped, the ring size is added: with 16 entries, host 14 and hw 2 give 4. With the bus off
       the register reads 0, so the result is 0 as well. */
    const uint32_t v = rd32(padapter, 0x3B4);
    const uint32_t host = v & 0x7FFu, hw = (v >> 16) & 0x7FFu;
    if (hw == host) return 0;
    if (hw > host) return hw - host;
    return padapter->recvpriv.rxringcount + hw - host;
}

/* The hardware numbers received buffers with a 13-bit tag, and a descriptor is accepted only if it
   carries the expected number. Acceptance moves the expectation on, with 0x1FFF followed by 0, so
   the caller must then consume that descriptor. A mismatch leaves the expectation unchanged. */
int CheckRxTgQnc5934d(_adapter* padapter, const struct recv_buf_stat* p_desc)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    uint16_t tag;
    unsigned int n;
    if (!p_desc) return 0;
    tag = (uint16_t)((p_desc->rxdw0 >> 16) & 0x1FFFu);
    if (hal->RxExpectTag == tag) {
        hal->RxExpectTag = (uint16_t)((tag + 1u) % 0x2000u);
        return 1;
    }
    /* the hardware may still be writing the descriptor: the expectation is looked at again */
    for (n = 0; n < 10000u; n++)
        if (*(volatile uint16_t*)&hal->RxExpectTag == tag) break;
    return 0;
}

/* Writes the receive host index, again every 1 ms while the bus refuses it. */
static void write_index_retrying(_adapter* padapter, uint32_t reg, uint16_t value)
{
    /* Sleeps between attempts and does not return until the write is accepted, so it may be called
       only from a task and without a lock held. */
    struct intf_hdl h = {padapter};
    uint32_t tries = 0;
    while (bus_write16(&h, reg, value) == 0) {
        if (tries == 0)
            DiagPrintf("\n\r%s: bus off, waiting to write 0x%03x\n", __func__, (unsigned)reg);
#ifdef WLAN_REG_MODEL
        if (tries >= WLAN_POLL_HOST_LIMIT) {
            wlan_reg_poll_stuck(reg_addr(reg), tries);
            return;
        }
#endif
        tries++;
        wlx_msleep_os(1);
    }
}

static int is_data_frame(const uint8_t* frame)
{
    /* Bits 2 and 3 of the first frame control byte give the 802.11 frame type: 0x88, QoS data,
       yields 0x08 and matches, while 0x80, a beacon, yields 0. */
    return (frame[0] & 0x0Cu) == 0x08u;
}

/* Time of the last data frame whose PHY status was evaluated. It is shared by all adapters that
   run the receive tasklet. */
static uint32_t last_physt_ms;
/* Keeps a lasting tag mismatch from being logged on every run; the next accepted descriptor clears
   it. */
static uint8_t rx_stall_logged;

void qnc5934d_recv_tasklet(_adapter* padapter)
{
    struct recv_priv* pr = &padapter->recvpriv;
    HAL_DATA_TYPE* hal = qnc5934d_primary(padapter)->HalData;
    _adapter* buddy = padapter->pbuddy_adapter;
    /* The count is taken once. Frames that arrive during the loop are left for the receive
       interrupt, which is enabled again at the end. */
    uint32_t remain = qnc6083ee_check_rxdesc_remain(padapter);
    while (remain--) {
        struct recv_buf_stat* desc = &pr->rx_ring.desc[pr->rx_ring.idx];
        uint8_t* buf = pr->rx_ring.rx_buf[pr->rx_ring.idx];
        union recv_frame* f;
        struct rx_pkt_attrib* at;
        struct sk_buff* skb;
        uint32_t alloc, off;
        if (!CheckRxTgQnc5934d(padapter, desc)) {
            if (!rx_stall_logged) {
                DiagPrintf("\n\r%s: receive tag 0x%x, expected 0x%x: reception waits\n", __func__,
                           (unsigned)((desc->rxdw0 >> 16) & 0x1FFFu),
                           (unsigned)padapter->HalData->RxExpectTag);
                rx_stall_logged = 1;
            }
            /* The ring index is not advanced, so the next run starts with this same descriptor. */
            goto done;
        }
        rx_stall_logged = 0;
        f = wlx_alloc_recvframe(padapter);
        /* The tag expectation has already moved on, so even a dropped frame must go through
           recycle. Skipping it would leave the ring index one entry behind the tags, and every
           later check would fail. */
        if (!f) goto recycle;
        f->hdr.adapter = padapter;
        at = &f->hdr.attrib;
        qnc5934d_query_rx_desc_status(f, buf);
        if (at->pkt_len == 0 || at->pkt_len > WLX_MAX_RX_PKT_LEN) {
            if (GlobalDebugEnable)
                wlx_rx_bad_len_msg(at->crc_err, at->icv_err, at->pkt_len, WLX_MAX_RX_PKT_LEN);
            wlx_free_recvframe(f);
            goto recycle;
        }
        if (at->crc_err) {
            wlx_free_recvframe(f);
            goto recycle;
        }
        if (at->pkt_rpt_type == 0 && (rd32(padapter, 0x608) & 0x80000000u)) {
            /* the MAC appends the FCS: a length that does not cover it leaves no frame */
            if (at->pkt_len <= 4) {
                if (GlobalDebugEnable)
                    wlx_rx_bad_len_msg(at->crc_err, at->icv_err, at->pkt_len, WLX_MAX_RX_PKT_LEN);
                wlx_free_recvframe(f);
                goto recycle;
            }
            at->pkt_len -= 4;
        }
        /* The receive buffer holds the descriptor, then the driver info, then the shift padding,
           and only then the frame. */
        off = RXDESC_SIZE + at->drvinfo_sz + at->shift_sz;
        alloc = at->pkt_len + 14u;
        /* A first fragment of up to 1650 bytes gets a fixed 1664-byte buffer: one of 600 bytes
           would otherwise get 614. Above 1650 the normal rule already gives at least 1665, so this
           never shrinks a buffer. */
        if (at->frag_num == 0 && at->mfrag == 1 && at->pkt_len <= 1650u) alloc = 1664u;
        skb = dev_alloc_skb(alloc, 0);
        if (!skb) {
            wlx_free_recvframe(f);
            goto recycle;
        }
        skb->dev = padapter->pnetdev;
        memcpy(skb->data, buf + off, at->pkt_len);
        skb->len = at->pkt_len;
        skb->tail = skb->data + at->pkt_len;
        f->hdr.pkt = skb;
        /* The frame's pointers refer to the skb's own memory; the data is not copied a second
           time. */
        f->hdr.rx_head = skb->head;
        f->hdr.rx_data = skb->data;
        f->hdr.rx_tail = skb->tail;
        f->hdr.rx_end = skb->end;
        if (at->pkt_rpt_type == 0) {
            const uint8_t* frame = f->hdr.rx_data;
            if (buddy && buddy->hw_init_completed) {
                /* The lowest bit of the first address byte marks a group address. Such a frame
                   concerns both adapters, so the buddy gets its own frame and data copy. If either
                   allocation fails, the frame is dropped for both. */
                if (frame[4] & 0x01u) {
                    union recv_frame* f2 = wlx_alloc_recvframe(buddy);
                    struct sk_buff* skb2 = f2 ? dev_alloc_skb(alloc, 0) : NULL;
                    if (!f2 || !skb2) {
                        if (f2) wlx_free_recvframe(f2);
                        wlx_free_recvframe(f);
                        goto recycle;
                    }
                    f2->hdr.adapter = buddy;
                    f2->hdr.attrib = *at;
                    skb2->dev = buddy->pnetdev;
                    memcpy(skb2->data, frame, at->pkt_len);
                    skb2->len = at->pkt_len;
                    skb2->tail = skb2->data + at->pkt_len;
                    f2->hdr.pkt = skb2;
                    f2->hdr.rx_head = skb2->head;
                    f2->hdr.rx_data = skb2->data;
                    f2->hdr.rx_tail = skb2->tail;
                    f2->hdr.rx_end = skb2->end;
                    if (at->physt) qnc5934d_query_rx_phy_status(f2, buf + RXDESC_SIZE);
                    wlx_recv_entry(f2);
                } else if (buddy->pnetdev && memcmp(frame + 4, buddy->pnetdev->dev_addr, 6) == 0) {
                    skb->dev = buddy->pnetdev;
                    f->hdr.adapter = buddy;
                }
            }
            if (at->physt) {
                const uint32_t now = wlx_systime_ms();
                /* PHY status is evaluated for every non-data frame, but for data frames at most
                   once in 20 ms unless promiscuous mode is on. The unsigned difference stays
                   correct when the millisecond counter wraps. */
                if (!is_data_frame(frame) || now - last_physt_ms > 20u ||
                    pr->promisc_enabled == 1) {
                    if (is_data_frame(frame)) last_physt_ms = now;
                    qnc5934d_query_rx_phy_status(f, buf + RXDESC_SIZE);
                }
            }
            /* The frame is handed to the receive path here and is not touched or freed afterwards. */
            wlx_recv_entry(f);
        } else if (at->pkt_rpt_type == C2H_PACKET) {
            c2h_pre_handler_5934d(padapter, f->hdr.rx_data, at->pkt_len);
            wlx_free_recvframe(f);
        } else {
            wlx_free_recvframe(f);
        }
    recycle:
        /* Restores the buffer size in the low 14 bits. The old tag stays in place, so a descriptor
           the hardware has not rewritten does not match the expected tag on the next lap. */
        desc->rxdw0 = (desc->rxdw0 & ~0x3FFFu) | (pr->rxbuffersize & 0x3FFFu);
        DCache_Clean(bus_addr(desc), sizeof *desc);
        pr->rx_ring.idx = (pr->rx_ring.idx + 1) % pr->rxringcount;
        /* Written only after the descriptor has been cleaned to memory, because the new index
           returns it to the hardware. The 16-bit write changes the host index and leaves the
           hardware index in the upper half alone. */
        write_index_retrying(padapter, 0x3B4, (uint16_t)pr->rx_ring.idx);
    }
/* Every run ends here, including an empty one or one stopped by a tag mismatch, because
   InterruptHandle5934d masked the receive causes and nothing else in the receive path enables them
   again. */
done:
    wlx_lock_rx_suspend_timeout(2);
    /* The masks are read, changed and written in one hold of the lock; otherwise a dispatch in
       between could have its own mask change overwritten. */
    wlx_enter_critical_bh(&padapter->dvobj.irq_th_lock);
    hal->IntrMask[1] |= 0x01u;
    hal->IntrMask[0] |= 0x00800000u;
    wr32(padapter, 0x0B0, hal->IntrMask[0]);
    wr32(padapter, 0x3EC, hal->IntrMask[1]);
    wlx_exit_critical_bh(&padapter->dvobj.irq_th_lock);
}
