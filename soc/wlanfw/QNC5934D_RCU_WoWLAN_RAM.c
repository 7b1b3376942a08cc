/*
 * Wake-on-WLAN of the RCU build. While the host sleeps the RF stays closed and opens for a
 * short window at a fixed interval (the timers of the interrupt module alternate); every frame
 * received in a window is looked at and dropped, unless it is the one wake frame: a vendor
 * action frame (category 127) whose address list holds this station's address. A wake writes
 * its reason to 0x400801C7 and toggles the wake bit for the application core.
 *
 * The receive buffer follows the normal build's rules: a packet's 24-byte descriptor, the
 * driver information and shift, then the frame; the next packet on an 8-byte boundary;
 * positions past RXFF0_BNDY wrap to the buffer's start.
 */
#include "wlanfw_rcu.h"

#define RXBUF_BASE 0x400A0000u
#define REG_RX_SHIFT WLAN_MAC(0x60F)     /* bit 6 receive shift on, bit 5 its kind */
#define REG_RX_DMA_SHIFT WLAN_MAC(0x10C) /* bit 1: shift done by the receive DMA */
#define REG_RX_BOUNDARY WLAN_MAC(0x116)  /* 16 bits */
#define REG_RX_READ_PTR WLAN_MAC(0x11E)  /* 16 bits */
#define REG_RX_DROP_PTR WLAN_MAC(0x284)  /* 16 bits */
#define REG_RX_DROP_CTRL WLAN_MAC(0x286)
#define RX_DROP_GO 0x01u
#define RX_DMA_IDLE 0x02u
#define RX_DROP_ENABLED 0x04u
#define REG_RX_PENDING WLAN_MAC(0x287)
#define REG_WOW_CTRL WLAN_MAC(0x690)
#define REG_WAKE_TOGGLE WLAN_MAC(0x14D)
#define REG_OWN_ADDR WLAN_MAC(0x610)
#define RX_DMA_IDLE_TESTS 2001u
#define WAKE_EVENT_WLAN 0x80u

#define FC_KIND_ACTION 0xD0u
#define WAKE_FRAME_WORD0 0x4B0D007Fu /* category 127, organisation 00-0D-4B */
#define WAKE_FRAME_WORD1 0xAA03017Fu
#define WAKE_FRAME_LIST 32u

/* ---- the receive buffer ------------------------------------------------------------------ */

/* A position past the boundary comes round to the start; one that a length in a corrupt
 * descriptor carried round more than once stays inside the buffer too. */
static uint16_t wrap(uint32_t pos)
{
    return (uint16_t)(pos > RXFF0_BNDY ? pos % (RXFF0_BNDY + 1u) : pos);
}

static uint8_t rx_byte(uint16_t position, uint32_t offset)
{
    return wlan_reg_read8(RXBUF_BASE + wrap((uint32_t)position + offset));
}

/* Each byte wrapped on its own: a word may straddle the buffer's end. */
uint32_t ReadRxBuffDword(uint16_t position, uint16_t offset)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= (uint32_t)rx_byte(position, offset + i) << (8 * i);
    return v;
}

uint16_t PageOffsetAlignment(uint16_t n)
{
    return (uint16_t)((n + 7u) & ~7u);
}

void UpdateRxFFReadPtr_DropPkt(uint16_t ptr)
{
    wlan_reg_write16(REG_RX_DROP_PTR, ptr);
    wlan_reg_set8(REG_RX_DROP_CTRL, RX_DROP_GO);
}

uint8_t DropCHK(void)
{
    const uint8_t v = wlan_reg_read8(REG_RX_DROP_CTRL);
    if (!(v & RX_DROP_ENABLED)) return 4;
    return (v & RX_DMA_IDLE) ? 1 : 2;
}

uint8_t WaitRXDMAIdle(void)
{
    if (wlan_reg_poll(REG_RX_DROP_CTRL, 1, RX_DMA_IDLE, RX_DMA_IDLE, RX_DMA_IDLE_TESTS, 10))
        return 1;
    RCU_PRINT("\r<FW_ERR>RXDMA NOT IDLE!\n");
    return 0;
}

typedef struct {
    uint16_t frame; /* where the 802.11 frame starts */
    uint16_t next;  /* the next packet */
} rx_packet;

static rx_packet packet_at(uint16_t p)
{
    const uint8_t wow = RcuSysMib.rcu_wow_parms;
    const uint16_t len = (uint16_t)((ReadRxBuff_Ptr(p, 0) | ReadRxBuff_Ptr(p, 1) << 8) & 0x3FFFu);
    const uint8_t info = (uint8_t)((ReadRxBuff_Ptr(p, 2) * 8u) & 0x78u);
    const uint8_t shift = ((wow & RCU_WOW_RX_SHIFT_EN) && !(wow & RCU_WOW_DMA_SHIFT_MODE))
                              ? (uint8_t)(ReadRxBuff_Ptr(p, 3) & 0x03u)
                              : 0u;
    const uint8_t offset = (uint8_t)(24u + info + shift);
    rx_packet r;
    r.frame = wrap((uint32_t)p + offset);
    r.next = wrap((uint16_t)(p + PageOffsetAlignment((uint16_t)(len + offset))));
    return r;
}

void ClearRxBuff(void)
{
    if (!(RcuSysMib.rcu_h2c_parms.func_en & RCU_WOW_FUNC_EN)) return;
    const uint8_t count = wlan_reg_read8(REG_RX_PENDING);
    uint16_t p = wlan_reg_read16(REG_RX_READ_PTR);
    for (uint8_t i = 0; i < count; ++i) {
        p = packet_at(p).next;
        UpdateRxFFReadPtr_DropPkt(p);
    }
}

/* ---- the wake frame ---------------------------------------------------------------------- */

/* The address list is walked in whole addresses: a length that is not a multiple of 6 ends
 * the walk at the last whole one (an odd length never reached 0 when counted down by 6). */
uint8_t IS_FMR_PTK(uint16_t frame)
{
    if (ReadRxBuffDword(frame, 24) != WAKE_FRAME_WORD0) return 0;
    if (ReadRxBuffDword(frame, 28) != WAKE_FRAME_WORD1) return 0;
    uint8_t n = rx_byte(frame, WAKE_FRAME_LIST);
    for (uint32_t at = WAKE_FRAME_LIST + 1u; n >= 6u; at += 6u, n = (uint8_t)(n - 6u)) {
        uint32_t i = 0;
        while (i < 6u && rx_byte(frame, at + i) == wlan_reg_read8(REG_OWN_ADDR + i)) ++i;
        if (i == 6u) return 1;
    }
    return 0;
}

void WakeUpHost_5934D(uint8_t ignored)
{
    (void)ignored;
    RcuSysMib.rcu_h2c_parms.func_en =
        (uint8_t)(RcuSysMib.rcu_h2c_parms.func_en & ~RCU_WOW_FUNC_EN);
    RcuSysMib.rcu_wow_parms = (uint8_t)(RcuSysMib.rcu_wow_parms & ~RCU_WOW_WAKEUP);
    wlan_reg_write8(REG_WAKE_TOGGLE, (uint8_t)(wlan_reg_read8(REG_WAKE_TOGGLE) ^ 0x80u));
    px4_set_wake_event(WAKE_EVENT_WLAN);
}

static void wake(uint8_t reason)
{
    RcuSysMib.rcu_wow_parms = (uint8_t)(RcuSysMib.rcu_wow_parms | RCU_WOW_WAKEUP);
    if (reason) wlan_reg_write8(WLANFW_REG_WAKE_REASON, reason);
    WakeUpHost_Ptr(1);
}

void Parse_PKT(void)
{
    uint16_t p = wlan_reg_read16(REG_RX_READ_PTR);
    const uint8_t count = wlan_reg_read8(REG_RX_PENDING);
    if (!(RcuSysMib.rcu_h2c_parms.func_en & RCU_WOW_FUNC_EN) || count == 0) return;
    for (uint8_t i = 0; i < count; ++i) {
        const rx_packet pkt = packet_at(p);
        const uint8_t kind = (uint8_t)(rx_byte(pkt.frame, 0) & 0xFCu);
        if (kind == FC_KIND_ACTION && IS_FMR_PTK(pkt.frame) == 1) {
            RcuSysMib.rcu_wow_parms = (uint8_t)(RcuSysMib.rcu_wow_parms | RCU_WOW_WAKEUP);
            wlan_reg_write8(WLANFW_REG_WAKE_REASON, RCU_WAKE_REASON_FRAME);
            ClrGTimerStatus_RCU(2);
            WakeUpHost_Ptr(1);
        }
        p = pkt.next;
        if (RcuSysMib.rcu_wow_parms & RCU_WOW_WAKEUP) {
            WakeUpHost_Ptr(1);
            continue;
        }
        const uint8_t drop = wlan_reg_read8(REG_RX_DROP_CTRL);
        if (!(drop & RX_DROP_ENABLED)) {
            RCU_PRINT("\rrelease packet fail caused by rxdma can't stop!\n");
            wake(WAKE_REASON_NOT_DROPPED_OFF);
            return;
        }
        if (!(drop & RX_DMA_IDLE)) {
            RCU_PRINT("\rrelease packet fail caused by rxdma not idle!\n");
            wake(WAKE_REASON_NOT_DROPPED_DMA);
            return;
        }
        UpdateRxFFReadPtr_DropPkt(p);
    }
}

/* ---- on and off ---------------------------------------------------------------------------- */

/* The receive shift: off with neither kind set, on with exactly one; 0 for anything else. */
static int rx_shift_setting(void)
{
    const uint8_t reg = wlan_reg_read8(REG_RX_SHIFT);
    const int mac_kind = (reg & 0x20u) != 0;
    const int dma_kind = (wlan_reg_read8(REG_RX_DMA_SHIFT) & 0x02u) != 0;
    uint8_t* wow = &RcuSysMib.rcu_wow_parms;
    if (!(reg & 0x40u)) {
        if (mac_kind || dma_kind) return 0;
        *wow = (uint8_t)(*wow & ~RCU_WOW_RX_SHIFT_EN);
        return 1;
    }
    if (mac_kind == dma_kind) return 0;
    *wow = (uint8_t)((*wow & ~RCU_WOW_DMA_SHIFT_MODE) | RCU_WOW_RX_SHIFT_EN |
                     (dma_kind ? RCU_WOW_DMA_SHIFT_MODE : 0u));
    return 1;
}

void RCU_WOW_Enable(uint32_t word)
{
    RCU_H2C_Parms* parms = &RcuSysMib.rcu_h2c_parms;
    parms->func_en = (uint8_t)(parms->func_en | RCU_WOW_FUNC_EN);
    if (!rx_shift_setting()) {
        RCU_PRINT("\rrxshift setting error2!\n");
        return;
    }
    parms->wow_IVL_100ms = RCU_H2C_WOW_IVL(word);
    parms->wow_OpenRF_TO_ms = RCU_H2C_WOW_WINDOW(word);

    wlan_reg_write8(WLAN_MAC(0x134), 0x08);
    setwlanimr_5934D_ROM(0, 0x08);
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_NONE);
    wlan_reg_clear8(WLAN_MAC(0x609), 0x01);
    RXFF0_BNDY = wlan_reg_read16(REG_RX_BOUNDARY);
    wlan_reg_set8(REG_RX_DROP_CTRL, RX_DROP_ENABLED);
    if (!WaitRXDMAIdle()) {
        wake(0);
        return;
    }
    if (parms->func_en & RCU_LPS_FUNC_EN) ClrGTimerStatus_RCU(0);
    RcuSysMib.rcu_lps_Info.rf_state_request = 0;
    OSSendSignal_RCU_LPS();
    for (uint32_t rounds = 0; wlan_reg_read8(REG_RX_PENDING) != 0; ++rounds) {
#ifdef WLAN_REG_MODEL
        if (rounds >= WLAN_POLL_HOST_LIMIT) {
            wlan_reg_poll_stuck(REG_RX_PENDING, rounds);
            break;
        }
#endif
        ClearRxBuff();
    }
    wlan_reg_set8(REG_WOW_CTRL, 0x02);
    if (parms->wow_OpenRF_TO_ms != 0)
        StartGTimer(RCU_GTIMER_REG(1), 0, 100u * parms->wow_IVL_100ms);
}

void RCU_WOW_Disable(void)
{
    RcuSysMib.rcu_h2c_parms.func_en =
        (uint8_t)(RcuSysMib.rcu_h2c_parms.func_en & ~RCU_WOW_FUNC_EN);
    clrwlanimr_5934D_ROM(0, 0x08);
    wlan_reg_clear8(REG_WOW_CTRL, 0x0F);
    wlan_reg_clear8(REG_RX_DROP_CTRL, RX_DROP_ENABLED);
    wlan_reg_write8(WLAN_MAC(0x13F), 0x04);
}
