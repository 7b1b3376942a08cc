/*
 * RF and clock power control: opening and closing the RF, the MAC's TX pause and the waits for
 * the TX state machine, the system clock down to 32 kHz and up again (with the MAC's register
 * pages kept in the backup memory while it is power-gated), the state kept in the retention
 * RAM across a deep sleep, and the always-on timer's TSF sync.
 */
#include <string.h>

#include "wlanfw.h"
#include "wlanfw_macpages.h"
#include "wlanfw_socpower.h"

#define FW_PRINT(cls, ...)                                                \
    do {                                                                  \
        if (ConfigDebug[cls] & DBG_CLASS_WLANFW) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define RF(off) (0x40083000u + (uint32_t)(off))
#define PS_TIMER_BASE 0x48002280u
#define PS_CONFIG_PRINT 2u
#define PS_CONFIG_PG_MSG 2u
#define PS_CONFIG_T_32K 9u
#define PS_CONFIG_T_RF_CLOSE 10u
#define PS_CONFIG_T_RF_OPEN 12u

static BT_TDMA_PARM* tdma(void)
{
    return &SysMib.BtTdmaParm;
}

int wlanfw_clock_is_down(void)
{
    return SysMib.PSParm.Enter32KHzPermission && SysMib.PSParm.IsGoingTo32K;
}

/* ---- small polls ------------------------------------------------------------------------ */

uint8_t GetRPWMValueCommon(void)
{
    return wlan_reg_read8(WLAN_MAC(0x09C));
}

void CheckTSFIsStableCommon(uint8_t expected)
{
    const uint8_t want = expected ? 0x80u : 0u;
    for (uint32_t polls = 1;; ++polls) {
        if ((wlan_reg_read8(WLAN_MAC(0x109)) & 0x80u) == want) return;
        if (polls > 50 && (wlan_reg_read8(WLAN_MAC(0x1C6)) & 0x01u)) return;
        if (polls >= 5000) {
            wlan_reg_set8(WLANFW_REG_FW_ERR0, FES0_TSF_STABLE);
            return;
        }
    }
}

void WaitHWStateReadyCommon(void)
{
    wlan_reg_clear32(WLAN_MAC(0x0A4), 0x0F000000u);
    wlan_reg_poll(WLAN_MAC(0x0A4), 4, 1u << 13, 1u << 13, WLAN_POLL_FOREVER, 1);
}

/* ---- TX pause ------------------------------------------------------------------------- */

static uint8_t merge_mask(uint8_t old, uint8_t mask, uint8_t value)
{
    if (mask == 0xFFu) return value;
    return (uint8_t)((value & mask) | (old & (uint8_t)~mask));
}

void WriteTxPause_5934D(uint8_t value, uint8_t reason)
{
    wlan_reg_write8(WLAN_MAC(0x522), value);
    SysMib.task_state[TASK_STATE_TXPAUSE_REASON] = reason;
}

void SetTxPauseFWInfo_5934D(uint8_t mask, uint8_t value)
{
    SysMib.tx_pause_fw = merge_mask(SysMib.tx_pause_fw, mask, value);
}

void WriteTxPauseWithMask_5934D(uint8_t mask, uint8_t value, uint8_t reason)
{
    if (reason == TXPAUSE_REASON_DRV) {
        wlan_reg_write8(WLAN_MAC(0x522), (uint8_t)(SysMib.tx_pause_drv | SysMib.tx_pause_fw));
    } else if (mask != 0) {
        SetTxPauseFWInfo_5934D(mask, value);
        wlan_reg_write8(WLAN_MAC(0x522), (uint8_t)(SysMib.tx_pause_fw | SysMib.tx_pause_drv));
    } else {
        wlan_reg_write8(WLAN_MAC(0x522), value);
    }
    SysMib.task_state[TASK_STATE_TXPAUSE_REASON] = reason;
}

static int tx_state_machine_idle(void)
{
    return wlan_reg_read32(WLAN_MAC(0x5F8)) == 0;
}

uint8_t WaitTxStateMachineOk_5934D(void)
{
    const uint8_t saved = wlan_reg_read8(WLAN_MAC(0x522));
    const int flexible = (tdma()->flags4 & TDMA_FLEXIBLE_EXTENSION) != 0;
    const uint32_t limit = flexible ? 4u : 1001u;
    const uint32_t step = flexible ? 1u : 50u;
    WriteTxPauseWithMask_5934D(0, 0xFF, TXPAUSE_REASON_TXWAIT);
    for (uint32_t n = 0;; ++n) {
        if (tx_state_machine_idle()) {
            WriteTxPauseWithMask_5934D(0, saved, TXPAUSE_REASON_TXWAIT_DONE);
            return 1;
        }
        if (n == limit) break;
        DelayUs(step);
    }
    wlan_reg_set8(WLANFW_REG_FW_ERR0, FES0_TXSM_STABLE);
    WriteTxPauseWithMask_5934D(0, saved,
                               flexible ? TXPAUSE_REASON_TIMEOUT_FLEX : TXPAUSE_REASON_TIMEOUT);
    return 0;
}

uint8_t WaitCPUMGQEmpty_5934D(void)
{
    return wlan_reg_poll(WLAN_MAC(0x41D), 1, 0x01, 0, 1001, 50) ? 1u : 0u;
}

/* ---- RF ------------------------------------------------------------------------------- */

static void antenna_setting(uint8_t sleeping)
{
    AOAC_ANT_SWT_Ptr((uint8_t)((tdma()->flags3 & TDMA_TWO_ANTENNA) != 0), sleeping, SysMib.BtParm.SwitchOutside,
                     SysMib.BtParm.AntSelReverse);
}

void PsOpenRF_5934D(void)
{
    wlan_reg_set32(RF(0x030), 1u << 23);
    wlan_reg_set8(WLAN_MAC(0x101), 0x02);
    wlan_reg_write8(WLAN_MAC(0x100), 0xFF);
    wlan_reg_write8(WLAN_MAC(0x6B7), 9);
    wlan_reg_write8(WLAN_MAC(0x6B4), 0x86);
    /* the wake-on-WLAN setting, then the coexistence setting */
    antenna_setting(0);
    antenna_setting(0);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    ps_config[PS_CONFIG_T_RF_OPEN] = RTIM_GetCount(PS_TIMER_BASE);
}

void PsCloseRF_5934D(void)
{
    wlan_reg_set32(RF(0x030), 1u << 23);
    WaitTxStateMachineOk_Ptr();
    wlan_reg_write8(WLAN_MAC(0x6B7), 0x11);
    wlan_reg_poll(WLAN_MAC(0x6B4), 1, 0x0F, 0, WLAN_POLL_FOREVER, 3);
    wlan_reg_set8(WLAN_MAC(0x7D5), 0x80);
    DelayUs(2);
    wlan_reg_poll(WLAN_MAC(0x662), 1, 0x01, 0, WLAN_POLL_FOREVER, 1);
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_write8(WLAN_MAC(0x100), 0x3F);
    wlan_reg_clear8(WLAN_MAC(0x101), 0x02);
    wlan_reg_set8(WLAN_MAC(0x553), 0x20);
    wlan_reg_clear8(WLAN_MAC(0x7D5), 0x80);
    ps_config[PS_CONFIG_T_RF_CLOSE] = RTIM_GetCount(PS_TIMER_BASE);
    SysMib5934D.smart_ps_uc_cnt = 0;
}

/* ---- the system clock ------------------------------------------------------------------ */

void SysClkDown_5934D(void)
{
    if (px4_status_on()) return;
    SysMib.PSParm.IsGoingTo32K = 1;
    SOCPS_SWR_PFMForce(1);
    if (qnl_wifi_config[3] == 0 && plat_deepsleep_allowed()) Register_Backup();
    antenna_setting(1);
    if (SysMib.wow_wake_state & 0x02u) {
        SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state & ~0x02u);
        clrftimr_5934D_ROM(0, 0x08);
        wlan_reg_write8(WLAN_MAC(0x13C), 0x08);
        wlan_reg_write8(WLAN_MAC(0x15F), 0);
    }
    if (SysMib.PSParm.ClkRequestEnable) {
        uint8_t v = (uint8_t)((wlan_reg_read8(WLAN_MAC(0x12F)) ^ 0x80u) | 0x10u);
        wlan_reg_write8(WLAN_MAC(0x12F), v);
    }
    if (SysMib.pg_parm & 0x01u) {
        if (ps_config[PS_CONFIG_PG_MSG]) FW_PRINT(CONFIG_DEBUG_INFO, "\rPG\n");
        wlan_reg_clear32(RF(0x084), 0x700u);
        MacPagesToBackup();
        for (unsigned i = 0; i < 4; ++i) wlan_reg_write32(WLAN_MAC(0x720), 0);
        wlan_reg_write8(WLAN_MAC(0x100), 0);
        wlan_reg_write8(WLAN_MAC(0x091),
                        (uint8_t)((wlan_reg_read8(WLAN_MAC(0x091)) & ~0x03u) | 0x08u));
        wlan_reg_clear8(WLAN_MAC(0x006), 0x01);
    } else {
        wlan_reg_set8(WLAN_MAC(0x091), 0x0D);
    }
    wlan_reg_set8(WLAN_MAC(0x003), 0x01);
    CheckTSFIsStableCommon(1);
    wlan_reg_set32(WLAN_AON(0x314), 1u << 17);
    wlan_reg_set8(WLAN_MAC(0x020), 0x04);
    wlan_reg_clear32(WLAN_MAC(0x0A4), 0x0F000000u);
    if (!wlan_reg_poll(WLAN_MAC(0x0A4), 4, 1u << 14, 1u << 14, 51, 1))
        FW_PRINT(CONFIG_DEBUG_ERR, "\renter 32K error!!!\n");
    pmu_release_wakelock(WLAN_WAKELOCK);
    ps_config[PS_CONFIG_T_32K] = RTIM_GetCount(PS_TIMER_BASE);
    wifi_is_enable = 0;
}

void SysClkUp_5934D(void)
{
    pmu_acquire_wakelock(WLAN_WAKELOCK);
    wlan_reg_clear8(WLAN_MAC(0x003), 0x01);
    CheckTSFIsStableCommon(0);
    if (SysMib.pg_parm & 0x01u) {
        wlan_reg_set8(WLAN_MAC(0x006), 0x01);
        wlan_reg_set32(RF(0x428), 1u << 31);
        MacPagesFromBackup();
        wlan_reg_write8(WLAN_MAC(0x100), 0x3F);
        /* bits 30-31 set, then bit 25 cleared, then the top byte 0xC2 (bits 25, 30, 31) */
        wlan_reg_set32(WLAN_MAC(0x004), 3u << 30);
        wlan_reg_clear32(WLAN_MAC(0x004), 1u << 25);
        wlan_reg_write32(WLAN_MAC(0x004),
                         (wlan_reg_read32(WLAN_MAC(0x004)) & 0x00FFFFFFu) | 0xC2000000u);
        wlan_reg_clear32(WLAN_AON(0x264), (1u << 20) | (1u << 23));
        wlan_reg_clear8(WLAN_MAC(0x030), (1u << 2) | (1u << 4));
        wlan_reg_write32(RF(0x800), 0x10000);
        wlan_reg_write32(RF(0x86C), 0x73A60);
        wlan_reg_write32(RF(0x860), SysMib.RF_18);
        RfDlpsParmRestore(SysMib.RfDlpsParm);
        if ((wlan_reg_read32(RF(0x860)) & 0x30000u) == 0) LowPowerBcnRxOn();
        wlan_reg_clear32(WLAN_MAC(0x004), 1u << 30);
        wlan_reg_set8(WLAN_MAC(0x226), 0x01);
        wlan_reg_poll(WLAN_MAC(0x226), 1, 0x01, 0, 250, 10);
        wlan_reg_write8(WLAN_MAC(0x203), 0x80);
        if (wlan_reg_read8(WLAN_MAC(0x422)) & 0x10u) {
            const uint8_t saved = wlan_reg_read8(WLAN_MAC(0x424));
            wlan_reg_write8(
                WLAN_MAC(0x424),
                (uint8_t)(1u + wlan_reg_read8(WLAN_MAC(0x200)) + wlan_reg_read8(WLAN_MAC(0x201)) +
                          wlan_reg_read8(WLAN_MAC(0x202)) + wlan_reg_read8(WLAN_MAC(0x214))));
            wlan_reg_clear8(WLAN_MAC(0x422), 0x10);
            wlan_reg_write8(WLAN_MAC(0x424), saved);
        }
    } else {
        wlan_reg_set32(WLAN_MAC(0x004), 1u << 31);
        if ((wlan_reg_read32(RF(0x860)) & 0x30000u) == 0) LowPowerBcnRxOn();
    }
    SysMib.PSParm.IsGoingTo32K = 0;
    wifi_is_enable = 1;
}

/* ---- the retention image ---------------------------------------------------------------- */

/* A writer of the image behind the descriptors: items start on a word. */
typedef struct {
    uint32_t at; /* byte address in the retention RAM */
} RetentionCursor;

static void put_bytes(RetentionCursor* c, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4 && i + b < n; ++b) w |= (uint32_t)p[i + b] << (8 * b);
        wlan_reg_write32(c->at, w);
        c->at += 4;
    }
}

static void put_word(RetentionCursor* c, uint32_t w)
{
    wlan_reg_write32(c->at, w);
    c->at += 4;
}

static void put_window(RetentionCursor* c, uint32_t src, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) put_word(c, wlan_reg_read32(src + i));
}

static void get_bytes(RetentionCursor* c, uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t w = wlan_reg_read32(c->at);
        for (uint32_t b = 0; b < 4 && i + b < n; ++b) p[i + b] = (uint8_t)(w >> (8 * b));
        c->at += 4;
    }
}

static uint32_t get_word(RetentionCursor* c)
{
    const uint32_t w = wlan_reg_read32(c->at);
    c->at += 4;
    return w;
}

static void get_window(RetentionCursor* c, uint32_t dst, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) wlan_reg_write32(dst + i, get_word(c));
}

static uint32_t page_addr(uint8_t page)
{
    return 0x40090000u + 128u * page;
}

#define AOAC_PAGE1_LOC_ARP 1u

static void write_image(uint32_t last)
{
    RetentionCursor c = {WLAN_RETENTION_BASE + 4u * (last + 1u)};
    put_word(&c, SysMib.RfDlpsParm[0]);
    put_word(&c, SysMib.RfDlpsParm[1]);
    put_word(&c, SysMib.RF_18);
    put_word(&c, wlan_reg_read32(WLAN_AON(0x228)));
    const uint8_t five[5] = {SysMib.offload_flags, SysMib.RsvdPageLoc.loc_nulldata,
                             SysMib.AOACPage1[AOAC_PAGE1_LOC_ARP], SysMib.AOACGlobalInfo[0],
                             SysMib.AOACGlobalInfo[1]};
    put_bytes(&c, five, sizeof five);
    put_window(&c, page_addr(SysMib.RsvdPageLoc.loc_nulldata), 16 * 4);
    put_window(&c, page_addr(SysMib.AOACPage1[AOAC_PAGE1_LOC_ARP]), 25 * 4);
    /* the list of saved slots, then their entries: only the listed ones, so that the restore,
     * which reads back the listed entries, finds what follows where it was written */
    uint8_t list[WLAN_CAM_SAVED] = {0};
    unsigned listed = 0;
    for (unsigned slot = 0; slot < WLAN_CAM_SLOTS && listed < WLAN_CAM_SAVED; ++slot)
        if (wlan_reg_read32(WLAN_CAM_BASE + 32u * slot) & 0x8000u)
            list[listed++] = (uint8_t)(slot | 0x80u);
    put_bytes(&c, list, sizeof list);
    for (unsigned i = 0; i < listed; ++i)
        put_window(&c, WLAN_CAM_BASE + 32u * (list[i] & 0x1Fu), 28);
    if (listed) put_bytes(&c, SysMib.AOACReport, 8); /* pPTKTXIV */
    put_bytes(&c, (const uint8_t*)&SysMib.qpm.stainfo_ra[0], 36);
    uint8_t seven[7];
    for (unsigned i = 0; i < 7; ++i) seven[i] = wlan_reg_read8(0x400B0200u + i);
    put_bytes(&c, seven, sizeof seven);
}

static int hioe_wait(void)
{
    return wlan_reg_poll(WLAN_MAC(0x1B3), 1, 0x80, 0, 2000, 10);
}

void Register_Backup(void)
{
    const uint32_t last = wlan_reg_read32(WLAN_RETENTION_BASE + 4u * WLAN_RETENTION_LAST_WORD);
    wlan_reg_write8(WLAN_MAC(0x1B0), WLAN_RETENTION_FIRST_WORD);
    wlan_reg_write8(WLAN_MAC(0x1B1), (uint8_t)last);
    if (!hioe_wait()) {
        FW_PRINT(CONFIG_DEBUG_ERR, "\rHIOE Register backup Fail\n");
        return;
    }
    wlan_reg_write8(WLAN_MAC(0x1B2), 1);
    if (!hioe_wait()) {
        FW_PRINT(CONFIG_DEBUG_ERR, "\rHIOE Register backup Fail\n");
        return;
    }
    wlan_reg_write32(WLAN_RETENTION_BASE + 4u * WLAN_RETENTION_LAST_WORD, last);
    RfDlpsParmPack(SysMib.RfDlpsParm);
    SysMib.RF_18 = wlan_reg_read32(RF(0x860));
    write_image(last);
}

/* The read-back of the image, for Register_Restore (wlanfw_init.c). */
void wlanfw_retention_read_back(uint32_t last)
{
    RetentionCursor c = {WLAN_RETENTION_BASE + 4u * (last + 1u)};
    SysMib.RfDlpsParm[0] = get_word(&c);
    SysMib.RfDlpsParm[1] = get_word(&c);
    wlan_reg_clear32(WLAN_AON(0x264), (1u << 20) | (1u << 23));
    wlan_reg_clear8(WLAN_MAC(0x030), (1u << 2) | (1u << 4));
    wlan_reg_write32(RF(0x800), 0x10000);
    wlan_reg_write32(RF(0x86C), 0x73A60);
    SysMib.RF_18 = get_word(&c);
    wlan_reg_write32(RF(0x860), SysMib.RF_18);
    if ((SysMib.RF_18 & 0xFFu) >= 15u) {
        PHY_ConfigRFFrontEnd(SysMib.RF_18);
    } else {
        wlan_reg_write32(RF(0x740), 0x00000000u);
        wlan_reg_write32(RF(0x150), 0x00000000u);
        wlan_reg_write32(RF(0x460), 0x00000000u);
        wlan_reg_write32(RF(0x4A0), 0x00000000u);
    }
    wlan_reg_write32(WLAN_AON(0x228), get_word(&c));
    uint8_t five[5];
    get_bytes(&c, five, sizeof five);
    SysMib.offload_flags = five[0];
    SysMib.RsvdPageLoc.loc_nulldata = five[1];
    SysMib.AOACPage1[AOAC_PAGE1_LOC_ARP] = five[2];
    SysMib.AOACGlobalInfo[0] = five[3];
    SysMib.AOACGlobalInfo[1] = five[4];
    get_window(&c, page_addr(five[1]), 16 * 4);
    get_window(&c, page_addr(five[2]), 25 * 4);
    uint8_t list[WLAN_CAM_SAVED];
    get_bytes(&c, list, sizeof list);
    unsigned listed = 0;
    for (unsigned i = 0; i < WLAN_CAM_SAVED; ++i) {
        if (!list[i]) continue;
        get_window(&c, WLAN_CAM_BASE + 32u * (list[i] & 0x1Fu), 28);
        ++listed;
    }
    if (listed) get_bytes(&c, SysMib.AOACReport, 8);
    get_bytes(&c, (uint8_t*)&SysMib.qpm.stainfo_ra[0], 36);
    uint8_t seven[7];
    get_bytes(&c, seven, sizeof seven);
    for (unsigned i = 0; i < 7; ++i) wlan_reg_write8(0x400B0200u + i, seven[i]);
    RfDlpsParmRestore(SysMib.RfDlpsParm);
}

/* ---- the always-on timer's TSF sync ---------------------------------------------------- */

void AONTSFSync_5934D(void)
{
    const uint32_t sys = wlan_reg_read32(WLAN_AON(0x3F0));
    const uint32_t version = (sys >> 4) & 3u;
    uint32_t cut;
    if (version == 0) {
        cut = (wlan_reg_read32(WLAN_AON(0x00C)) >> 8) & 0x0Fu;
    } else if (version == 1u) {
        cut = sys & 0x0Fu;
    } else {
        FW_PRINT(CONFIG_DEBUG_ERR, "\rIC VERSION ERROR!\n");
        FW_PRINT(CONFIG_DEBUG_ERR, "\rCUT VERSION ERROR!\n");
        return;
    }
    if (cut != 0) return;
    (void)wlan_reg_read32(WLAN_MAC(0x560));
    (void)wlan_reg_read32(WLAN_AON(0x098));
    const uint32_t lead = (wlan_reg_read8(WLAN_MAC(0x5B1)) & 7u) * 128u +
                          (uint32_t)wlan_reg_read8(WLAN_MAC(0x558)) * 1000u;
    const uint32_t period = (uint32_t)(wlan_reg_read16(WLAN_MAC(0x554)) / 100u) * 102400u;
    SOCPS_AONTSF(lead, period);
    wlan_reg_set32(WLAN_AON(0x094), 1u << 24);
    wlan_reg_write16(WLAN_MAC(0x5F0), (uint16_t)(wlan_reg_read16(WLAN_MAC(0x5F0)) | 0x400u));
    (void)wlan_reg_read32(WLAN_MAC(0x560));
    (void)wlan_reg_read32(WLAN_AON(0x098));
}
