/*
 * Start-up of the WLAN firmware: the entry, the IPC channel-1 start and stop, the IPC and
 * common tasks, the idle hook, the bring-up, the routine table and the retention list with
 * the register restore.
 */
#include <stddef.h>
#include <string.h>

#include "wlanfw.h"

#define FW_PRINT(cls, ...)                                                \
    do {                                                                  \
        if (ConfigDebug[cls] & DBG_CLASS_WLANFW) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define TASK_IPC_NAME "TaskFW_IPCMD_5934D"
#define TASK_COMMON_NAME "TaskCommon_5934D"
#define IRQ_IDLE_LINE 14u
/* The unsupported-PLCP check returns only when the report is switched off; the Linux builds,
 * whose idle hook is called by the tests, run one round of it. */
#ifdef WLAN_REG_MODEL
#define WLANFW_IDLE_PLCP_ROUNDS 1u
#else
#define WLANFW_IDLE_PLCP_ROUNDS 0u
#endif

/* ---- state --------------------------------------------------------------------------- */

SYS_MIB SysMib;
SYS_MIB_5934D SysMib5934D;

volatile uint8_t wifi_enable;
volatile uint8_t wifi_disable;
volatile uint8_t wifi_is_enable;
uint8_t wifi_first_boot = 1;
rtos_sema_t fw_ipc_cmd_sema;
rtos_sema_t fw_comm_sema;

static uint8_t idle_live_bit;

/* The slots of the routine table. */
#define WLANFW_DEFINE_SLOT(slot, routine) __typeof__(&routine) slot;
WLANFW_RAM_PLAIN_SLOTS(WLANFW_DEFINE_SLOT)
WLANFW_RAM_TYPED_SLOTS(WLANFW_DEFINE_SLOT)
WLAN_ROM_PLAIN_SLOTS(WLANFW_DEFINE_SLOT)
WLAN_ROM_TYPED_SLOTS(WLANFW_DEFINE_SLOT)
WLAN_ROM_ENGINE_SLOTS(WLANFW_DEFINE_SLOT)
#undef WLANFW_DEFINE_SLOT

/* The registers the HIOE engine keeps across deep sleep: offset in the WLAN block, kind, mask. */
const RestoreEntry array_mp_5934D_restore_tab[WLAN_RESTORE_ENTRIES] = {
    {0x100, 2, 0xF},   {0x116, 1, 0},     {0x130, 2, 0xF},   {0x138, 2, 0xF},   {0x284, 2, 0xF},
    {0x440, 2, 0x7},   {0x454, 0, 0xFF},  {0x483, 0, 0xF},   {0x4D8, 2, 0xF},   {0x4DC, 2, 0xF},
    {0x540, 0, 0xFF},  {0x550, 2, 0xF},   {0x554, 1, 0},     {0x558, 0, 0xFF},  {0x559, 0, 0xFF},
    {0x5B1, 0, 0x7},   {0x608, 2, 0xF},   {0x60C, 2, 0xF},   {0x610, 2, 0xF},   {0x614, 1, 0},
    {0x618, 2, 0xF},   {0x61C, 1, 0},     {0x652, 0, 0xFF},  {0x668, 2, 0xF},   {0x66C, 2, 0xF},
    {0x680, 1, 0},     {0x6A4, 1, 0},     {0x6A8, 1, 0},     {0x6D8, 2, 0xF},   {0x3000, 2, 0xF},
    {0x307C, 2, 0xF},  {0x3282, 0, 0xFF}, {0x3609, 0, 0x7F}, {0x306C, 2, 0xE},  {0x3600, 2, 0xF},
    {0x3604, 2, 0xF},  {0x3610, 2, 0xF},  {0x3614, 2, 0xF},  {0x34C8, 1, 0},    {0x32B4, 1, 0},
    {0x3450, 0, 0xFF}, {0x32D0, 2, 0xF},  {0x32C8, 0, 0xFF}, {0x32DB, 0, 0x1F}, {0x32CC, 0, 0xFF},
    {0x32DC, 2, 0x6},  {0x344C, 2, 0x5},  {0x3414, 2, 0xF},  {0x34A0, 2, 0xF},  {0x3480, 2, 0xF},
    {0x3494, 2, 0xF},  {0x344C, 2, 0xF},  {0x3200, 0, 0xFF}, {0x3000, 0, 0xFF}, {0x3100, 0, 0xFF},
};

/* ---- the critical section -------------------------------------------------------------- */

void Int_Disable(void)
{
    irq_disable(WLAN_IRQ_WLAN);
    irq_disable(WLAN_IRQ_FT);
}

void Int_Enable(void)
{
    irq_enable(WLAN_IRQ_WLAN);
    irq_enable(WLAN_IRQ_FT);
}

/* ---- start --------------------------------------------------------------------------- */

static int is_resume(void)
{
    return qnl_wifi_config[3] == 0 && SOCPS_DsleepWakeStatusGet() == 1;
}

/* A binary semaphore, made and emptied at once. */
static rtos_sema_t make_sema(void)
{
    rtos_sema_t sema = rtos_sema_create_binary();
    if (sema) {
        rtos_sema_give(sema);
        rtos_sema_take(sema, 1);
    }
    return sema;
}

static void create_common_task(void)
{
    if (!rtos_task_create(NULL, TASK_COMMON_NAME, TaskCommon_5934D, NULL, 512, 6))
        FW_PRINT(CONFIG_DEBUG_ERR, "\rCreate TaskCommon_5934D Err!!\n");
}

void wifi_FW_init_ram(void)
{
    if (is_resume()) {
        TaskInit_5934D();
        fw_comm_sema = make_sema();
        create_common_task();
        wlan_reg_write8(WLAN_MAC(0x050), 0x77);
        wlan_reg_write8(WLAN_MAC(0x051), 0x77);
        wifi_is_enable = 1;
        return;
    }
    fw_ipc_cmd_sema = make_sema();
    fw_comm_sema = make_sema();
    if (!rtos_task_create(NULL, TASK_IPC_NAME, TaskFW_IPCMD_5934D, NULL, 1024, 5))
        FW_PRINT(CONFIG_DEBUG_ERR, "\rCreate TaskFW_IPCMD_5934D Err!!\n");
    if (wifi_first_boot) {
        wifi_first_boot = 0;
        create_common_task();
    }
}

void driver_fw_flow_ipc_int(void)
{
    /* after a resume no IPC task listens: the message has no one to go to */
    if (!fw_ipc_cmd_sema) return;
    uint32_t msg = ipc_get_message(WLAN_IPC_CHANNEL);
    if (msg == 0) {
        wifi_enable = 1;
        wifi_disable = 0;
    } else if (msg == 1) {
        wifi_disable = 1;
        wifi_enable = 0;
    }
    int woken = 0;
    rtos_sema_give_from_isr(fw_ipc_cmd_sema, &woken);
    if (woken) wlan_reg_write32(0xE000ED04u, 0x10000000u);
}

void TaskFW_IPCMD_5934D(void* p_param)
{
    (void)p_param;
    FW_PRINT(CONFIG_DEBUG_INFO, "[MODULE_WIFIFW-LEVEL_INFO]:TaskFW_IPCMD_5934D ====>\n");
    if (is_resume()) rtos_task_delete(NULL);
    for (;;) {
        rtos_sema_take(fw_ipc_cmd_sema, RTOS_MAX_DELAY);
        if (wifi_enable) {
            TaskInit_5934D();
            wifi_is_enable = 1;
        }
        if (wifi_disable && wifi_is_enable) {
            ClrAllFWUsedIMR_5934D_RAM();
            ClrAllFWUsedISR_5934D_RAM();
            SysMib.intdis();
            while (TaskBitMap != 0) rtos_delay(1);
            wlan_reg_clear8(WLAN_MAC(0x080), 0xC0);
            wifi_is_enable = 0;
            pmu_release_wakelock(WLAN_WAKELOCK);
        }
    }
}

void CommonTaskRound_5934D(void)
{
    while (TaskBitMap != 0) {
        SysMib.intdis();
        if (TaskBitMap & SIG_RA) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_RA);
            CollectTxrptStatistics_5934D_RAM();
            RateDecision_5934D_RAM();
        }
        if (TaskBitMap & SIG_H2C) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_H2C);
            H2CDeQueue_Ptr();
        }
        if (TaskBitMap & SIG_C2H) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_C2H);
            C2HDeQueue_Ptr();
        }
        if (TaskBitMap & SIG_RX_WAKE) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_RX_WAKE);
            if (WaitRXDMAIdle() == 1) RemoteWakeUp();
        }
        if (TaskBitMap & SIG_BT_MAILBOX) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_BT_MAILBOX);
            BTMailboxRetry_Ptr();
        }
        if (TaskBitMap & SIG_SW_TIMER) {
            TaskBitMap = (uint8_t)(TaskBitMap & ~SIG_SW_TIMER);
            SWTimerCountDown_5934D_ROM();
        }
        SysMib.inten();
    }
}

void TaskCommon_5934D(void* p_param)
{
    (void)p_param;
    for (;;) {
        rtos_sema_take(fw_comm_sema, RTOS_MAX_DELAY);
        CommonTaskRound_5934D();
    }
}

void TaskIdle_5934D(void)
{
    irq_disable(IRQ_IDLE_LINE);
    if (wifi_is_enable) {
        idle_live_bit ^= 1u;
        wlan_reg_write32(WLAN_MAC(0x054), (uint32_t)(uintptr_t)&TaskIdle_5934D + idle_live_bit);
    }
    if ((SysMib5934D.pspoll_switch & 0x0201u) == 0x0201u) {
        Int_Disable();
        PSPollUnlockCheck();
        Int_Enable();
    }
    Int_Disable();
    if (TaskBitMap == 0) PSSleepTo32K();
    Int_Enable();
    if (SysMib.wowlan_on && (wlan_reg_read32(WLAN_MAC(0x0B4)) & (1u << 23))) {
        wlan_reg_write32(WLAN_MAC(0x0B4), 0x800000u);
        SendSignalCommon_Ptr(SIG_RX_WAKE);
    }
    if (SysMib.plcp_rpt.flags & 0x01u) Check_2SS_LDPC_Packet(WLANFW_IDLE_PLCP_ROUNDS);
    wlanfw_debug_hook();
    irq_enable(IRQ_IDLE_LINE);
}

/* ---- bring-up ------------------------------------------------------------------------ */

void ClrAllFWUsedIMR_5934D_RAM(void)
{
    wlan_reg_write32(WLAN_MAC(0x130), 0);
    wlan_reg_write32(WLAN_MAC(0x120), 0);
    wlan_reg_write32(WLAN_MAC(0x138), 0);
}

void ClrAllFWUsedISR_5934D_RAM(void)
{
    wlan_reg_write32(WLAN_MAC(0x134), 0xFFFFFFFFu);
    wlan_reg_write32(WLAN_MAC(0x124), 0xFFFFFFFFu);
    wlan_reg_write32(WLAN_MAC(0x13C), 0xFFFFFFFFu);
}

static uint32_t word_of(const uint8_t b[4])
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

void InitWlanIMR_5934D(void)
{
    static const uint8_t imr[4] = {0x12, 0x00, 0x07, 0x32};
    static const uint8_t imr2[4] = {0x00, 0x20, 0x80, 0x0B};
    memcpy(SysMib.IntHdl.wlanimr, imr, 4);
    memcpy(SysMib.IntHdl.wlanimr2, imr2, 4);
    memset(SysMib.IntHdl.wlanisr, 0, 4);
    memset(SysMib.IntHdl.wlanisr2, 0, 4);
    wlan_reg_write32(WLAN_MAC(0x130), word_of(imr));
    wlan_reg_write32(WLAN_MAC(0x120), word_of(imr2));
}

void InitFTIMR_5934D(void)
{
    static const uint8_t ftimr[4] = {0x1F, 0x19, 0x07, 0xE2};
    memcpy(SysMib.IntHdl.ftimr, ftimr, 4);
    memset(SysMib.IntHdl.ftisr, 0, 4);
    wlan_reg_write32(WLAN_MAC(0x138), word_of(ftimr));
}

void InitInterrupt_5934D(void)
{
    ClrAllFWUsedIMR_5934D_RAM();
    ClrAllFWUsedISR_5934D_RAM();
    InitWlanIMR_5934D();
    InitFTIMR_5934D();
}

void InitCommon_5934D(void)
{
    TaskBitMap = 0;
    SysMib.tx_pause_fw = 0;
    SysMib.tx_pause_drv = 0;
    SysMib.tx_pause_extra = 0;
    memset(SysMib.task_state, 0, sizeof SysMib.task_state);
}

void HALInit_5934D(void)
{
    InitInterrupt_5934D();
    wlan_reg_write16(WLAN_MAC(0x164), 1);
    wlan_reg_set8(WLAN_MAC(0x423), 0x80);
    PHY_InitBBRFRegDef_5934D();
}

void RAMInfo_5934D(void)
{
    wlan_reg_write8(WLAN_MAC(0x1E4), 15);
    wlan_reg_write8(WLAN_MAC(0x1E5), 0);
}

void WlanInit(void)
{
    InitC2H_5934D_RAM();
    InitRAInfo_5934D_RAM();
    InitRATable_5934D_RAM();
    InitP2PPS();
    InitPS();
    InitSAPPS();
    InitInactivePS();
    InitRemoteWakeUp();
    InitKeepAlive();
    InitDisconnectDecision();
    InitBTMailbox_Ptr();
}

static uint32_t retention_word(uint32_t index)
{
    return wlan_reg_read32(WLAN_RETENTION_BASE + 4u * index);
}

void InitReg(void)
{
    wlan_reg_set32(WLAN_MAC(0x034), 1u << 19);
    wlan_reg_write8(WLAN_MAC(0x1B4), (uint8_t)((wlan_reg_read8(WLAN_MAC(0x1B4)) & 0x0Fu) | 0x40u));
    if (!is_resume()) return;
    wlan_reg_clear32(WLAN_MAC(0x000), (1u << 8) | (1u << 12));
    wlan_reg_write32(WLAN_MAC(0x004),
                     (wlan_reg_read32(WLAN_MAC(0x004)) & ~(3u << 16)) | (1u << 16));
    wlan_reg_write32(WLAN_MAC(0x3700), 0);
    wlan_reg_write32(WLAN_MAC(0x3700), 0x400);
    wlan_reg_write8(WLAN_MAC(0x007), 0xC2);
    wlan_reg_write8(WLAN_MAC(0x007), 0xC0);
    wlan_reg_write8(WLAN_MAC(0x007), 0xC2);
    SysMib.PSParm.DLPS_End_Entry = (uint8_t)retention_word(WLAN_RETENTION_LAST_WORD);
    Register_Restore();
    wlan_reg_write8(WLAN_MAC(0x007), 0x82);
}

void RetetionRamInit(void)
{
    FW_PRINT(CONFIG_DEBUG_INFO, "[MODULE_WIFIFW-LEVEL_INFO]:===>Retention Ram Init\n");
    uint32_t index = WLAN_RETENTION_FIRST_WORD;
    uint32_t last = index;
    for (unsigned i = 0; i < WLAN_RESTORE_ENTRIES; ++i) {
        const RestoreEntry* e = &array_mp_5934D_restore_tab[i];
        uint32_t low = (uint32_t)e->offset * 4u + e->kind;
        last = index;
        if (e->kind == 0) {
            wlan_reg_write32(WLAN_RETENTION_BASE + 4u * index++, low | (uint32_t)e->mask << 24);
        } else if (e->kind == 1) {
            wlan_reg_write32(WLAN_RETENTION_BASE + 4u * index++, low);
        } else {
            wlan_reg_write32(WLAN_RETENTION_BASE + 4u * index++, low);
            wlan_reg_write32(WLAN_RETENTION_BASE + 4u * index++, (uint32_t)e->mask << 16);
        }
    }
    wlan_reg_write32(WLAN_RETENTION_BASE + 4u * WLAN_RETENTION_LAST_WORD, last);
}

static int hioe_wait(void)
{
    return wlan_reg_poll(WLAN_MAC(0x1B3), 1, 0x80, 0, 2000, 10);
}

void Register_Restore(void)
{
    wlan_reg_write8(WLAN_MAC(0x1B0), WLAN_RETENTION_FIRST_WORD);
    wlan_reg_write8(WLAN_MAC(0x1B1), (uint8_t)retention_word(WLAN_RETENTION_LAST_WORD));
    if (!hioe_wait()) {
        FW_PRINT(CONFIG_DEBUG_ERR, "\rHIOE Register restore Fail\n");
        return;
    }
    wlan_reg_write8(WLAN_MAC(0x1B2), 2);
    if (!hioe_wait()) {
        FW_PRINT(CONFIG_DEBUG_ERR, "\rHIOE Register restore Fail\n");
        return;
    }
    /* the state Register_Backup wrote behind the descriptors (wlanfw_powerctl.c) */
    wlanfw_retention_read_back(retention_word(WLAN_RETENTION_LAST_WORD));
}

static void resume_power_save(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    SetMediaStatus_5934D_ROM(0, 1);
    ps->Enter32KHzPermission = 1;
    ps->DLPS_En = 1;
    ps->IsGoingTo32K = 0;
    ps->ps_mode = 1;
    ps->last_rpwm = PS_STATE_S4;
    ps->current_ps_state = PS_STATE_S4;
    ps->smart_ps = 2;
    ps->RLBM = 0;
    ResetPSParm_Ptr();
    PSModeSetting_Ptr(ps->ps_mode);
    /* the firmware slept for wake-on-WLAN: the remote wake-up and the ARP answers go on */
    SysMib.wowlan_on = 1;
    SysMib.Wow.wow_opt = (uint8_t)(SysMib.Wow.wow_opt | H2C_WOWLAN_ON);
    SysMib.rwu_func_en = (uint8_t)(SysMib.rwu_func_en | RWU_FUNC_ON | RWU_FUNC_ARP);
    if (!(ps->current_ps_state & 0x04u)) Change_PS_State_Ptr(4, 1);
    FW_PRINT(CONFIG_DEBUG_INFO, "\rSysMib.PSParm.current_ps_state=%x\n", ps->current_ps_state);
    InitGTimer1ms_Ptr(0x154, 0, 0, 0, (uint16_t)(ps->bcn_period / 8u));
}

void TaskInit_5934D(void)
{
    const int resume = is_resume();
    if (resume) {
        wlan_reg_set32(WLAN_AON(0x200), (1u << 2) | (1u << 4));
        DelayUs(200);
        wlan_reg_write32(
            WLAN_AON(0x200),
            (wlan_reg_read32(WLAN_AON(0x200)) & ~((1u << 18) | (1u << 20))) | (1u << 3));
        plat_periph_clock(0xC0001000u, 0x1000u, 1);
    }
    wlan_reg_set32(WLAN_MAC(0x030), 1u << 15);
    wlan_reg_set32(resume ? WLAN_AON(0xA40) : 0x40000240u, 1u << 24);
    wlan_reg_set8(WLAN_MAC(0x080), 0x80);

    InitFuncPtrTable_5934D_RAM();

    wlan_reg_set8(WLAN_MAC(0x004), 0x01);
    wlan_reg_set8(WLAN_MAC(0x020), 0x01);
    wlan_reg_poll(WLAN_MAC(0x020), 1, 0x01, 0, WLAN_POLL_FOREVER, 1);

    wlan_reg_write8(WLAN_MAC(0x002), (uint8_t)((wlan_reg_read8(WLAN_MAC(0x002)) & ~0x30u) | 0x20u));
    wlan_reg_write8(WLAN_MAC(0x55C), 0x28);

    /* the lines stay masked until the bring-up is complete */
    SysMib.intdis();
    InitCommon_5934D();
    HALInit_5934D();
    WlanInit();

    wlan_reg_set8(WLAN_MAC(0x080), 0x40);
    wlan_reg_set8(WLAN_MAC(0x081), 0x04);
    RAMInfo_5934D();
    wlan_reg_set8(WLAN_MAC(0x60A), 0x10);
    wlan_reg_set8(WLAN_MAC(0x7DB), 0x80);
    SysMib.PSParm.DLPS_En = 1;
    InitReg();

    irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, NULL, WLAN_IRQ_PRIORITY);
    irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, NULL, WLAN_IRQ_PRIORITY);

    if (!resume || qnl_wifi_config[3] != 0)
        RetetionRamInit();
    else
        resume_power_save();

    pmu_acquire_wakelock(WLAN_WAKELOCK);
    SysMib.inten();
    wlan_reg_set32(WLAN_MAC(0x080), 1u << 15);
    NorFWdbgInit();
    wlan_reg_set8(WLAN_MAC(0x796), 0x06);
    for (uint32_t n = 0; n < 16; ++n) wlan_reg_set8(0x400B0105u + 16u * n, 0x08);
}

/* ---- the routine table ------------------------------------------------------------------ */

void InitFuncPtrTable_5934D_RAM(void)
{
#define WLANFW_FILL_SLOT(slot, routine) slot = routine;
    WLANFW_RAM_TYPED_SLOTS(WLANFW_FILL_SLOT)
    WLANFW_RAM_PLAIN_SLOTS(WLANFW_FILL_SLOT)
    WLAN_ROM_TYPED_SLOTS(WLANFW_FILL_SLOT)
    WLAN_ROM_PLAIN_SLOTS(WLANFW_FILL_SLOT)
    WLAN_ROM_ENGINE_SLOTS(WLANFW_FILL_SLOT)
#undef WLANFW_FILL_SLOT

    pIntHdl = &SysMib.IntHdl;
    pRPL = &SysMib.RsvdPageLoc;
    pH2CEvt = &SysMib.H2CEvt;
    pC2HEvt = &SysMib.C2HEvt;
    pQPM = (uint8_t*)&SysMib.qpm;
    pDEBUG = &SysMib.qpm.DEBUG.fw_trace_en;
    pRA = (uint8_t*)&SysMib.qpm.RA;
    pIpSec = SysMib.ipsec;
    pDataCtrlParm = &SysMib.DataCtrlParm;
    pOpModeParm = &SysMib.OpModeParm;
    pMsgKeyParm = SysMib.MsgKeyParm;
    pMichaelPktParm = SysMib.MichaelPktParm;
    pHwParm = SysMib.HwParm;
    pMediaStatus = &SysMib.MediaStatus;
    pP2PPSInfo = (uint8_t*)&SysMib.P2PPSInfo;
    pPSParm = &SysMib.PSParm;
    pPSTParm = SysMib.PSTParm;
    pPSBTParm = SysMib.PSBTParm;
    pBtTdmaParm = (uint8_t*)&SysMib.BtTdmaParm;
    pBTTxStatus = SysMib.BTTxStatus;
    pBtParm = (uint8_t*)&SysMib.BtParm;
    pWIFI_Info = SysMib.WIFI_Info;
    pBT_Page_Scan_Interval = SysMib.BT_Page_Scan_Interval;
    pBT_Init_Info = SysMib.BT_Init_Info;
    pAOACInfo = SysMib.AOACInfo;
    pARPInfo = SysMib.AOACInfo;
    pNDPInfo[0] = SysMib.NDPInfo[0];
    pNDPInfo[1] = SysMib.NDPInfo[1];
    pIpv6PseudoHeaderInfo = SysMib.Ipv6PseudoHeaderInfo;
    pSecurityInfo = SysMib.SecurityInfo;
    pAOACReport = SysMib.AOACReport;
    pteredo_info = SysMib.teredo_info;
    pRWV2 = (uint8_t*)&SysMib.RWV2;
    pNetworkListInfo = SysMib.NetworkListInfo;
    pAOACGlobalInfo = SysMib.AOACGlobalInfo;
    pAOACPage1 = SysMib.AOACPage1;
    for (unsigned i = 0; i < 16; ++i) pstainfo_ra[i] = (uint8_t*)&SysMib.qpm.stainfo_ra[i];
    SysMib.intdis = Int_Disable;
    SysMib.inten = Int_Enable;
}
