/*
 * Start-up of the RCU build: the entry that makes the four semaphores and tasks, the IPC
 * channel-1 start and stop with the IPC task, the WLAN bring-up, the routine slots this build
 * fills and the critical section of interrupt lines 26 and 27.
 */
#include <string.h>

#include "wlanfw_rcu.h"

#define RCU_IRQ_PRIORITY 6u

/* ---- state --------------------------------------------------------------------------- */

rcu_mib_info RcuSysMib;
volatile uint8_t wifi_enable;
volatile uint8_t wifi_disable;
volatile uint8_t wifi_is_enable;
uint8_t wifi_first_boot = 1;
rtos_sema_t fw_ipc_cmd_sema;
rtos_sema_t fw_common_sema;
rtos_sema_t fw_32k_sema;
rtos_sema_t fw_lps_sema;

rcu_void_fn PsOpenRF_Ptr;
rcu_void_fn PsCloseRF_Ptr;
rcu_wake_fn WakeUpHost_Ptr;
__typeof__(&GetMACHeaderLen_5934D_ROM) GetMACHeaderLen_Ptr;
__typeof__(&ReadRxBuff_5934D_ROM) ReadRxBuff_Ptr;
__typeof__(&GetIVLenAndSecurityType_5934D_ROM) GetIVLenAndSecurityType_Ptr;
rcu_fill_c2h_fn FillC2HContant_Ptr;
rcu_c2h_desc_fn C2HPKTRxDESC_Ptr;
__typeof__(&PktBufAccessCtrl_5934D_ROM) PktBufAccessCtrl_Ptr;

/* ---- the critical section -------------------------------------------------------------- */

void Int_Disable(void)
{
    if (RcuSysMib.skip_intmask_set) return;
    irq_disable(RCU_IRQ_WLAN);
    irq_disable(RCU_IRQ_FT);
}

void Int_Enable(void)
{
    if (RcuSysMib.skip_intmask_set) return;
    irq_enable(RCU_IRQ_WLAN);
    irq_enable(RCU_IRQ_FT);
}

/* ---- start --------------------------------------------------------------------------- */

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

void wifi_FW_init_ram(void)
{
    fw_ipc_cmd_sema = make_sema();
    fw_common_sema = make_sema();
    fw_32k_sema = make_sema();
    fw_lps_sema = make_sema();
    if (!rtos_task_create(NULL, "TaskFW_IPCMD_5934D", TaskFW_IPCMD_5934D, NULL,
                          RCU_TASK_STACK_WORDS, 5))
        RCU_PRINT("\rCreate TaskFW_IPCMD_5934D Err!!\n");
    if (!rtos_task_create(NULL, "Task_RCU_Common_5934D", Task_RCU_Common_5934D, NULL,
                          RCU_TASK_STACK_WORDS, 6))
        RCU_PRINT("\rCreate Task_RCU_Common_5934D Err!!\n");
    if (!rtos_task_create(NULL, "Task_RCU_32K_5934D", Task_RCU_32K_5934D, NULL,
                          RCU_TASK_STACK_WORDS, 7))
        RCU_PRINT("\rCreate Task_RCU_32K_5934D Err!!\n");
    if (!rtos_task_create(NULL, "Task_RCU_LPS_5934D", Task_RCU_LPS_5934D, NULL,
                          RCU_TASK_STACK_WORDS, 8))
        RCU_PRINT("\rCreate Task_RCU_LPS_5934D Err!!\n");
}

void driver_fw_flow_ipc_int(void* p_data, uint32_t status, uint32_t channel)
{
    (void)p_data;
    (void)status;
    (void)channel;
    /* one read: the platform's IPC may hand each message out once */
    const uint32_t msg = ipc_get_message(RCU_IPC_CHANNEL);
    if (msg == 0) {
        wifi_enable = 1;
        wifi_disable = 0;
    } else if (msg == 1) {
        wifi_disable = 1;
        wifi_enable = 0;
    }
    int woken = 0;
    rtos_sema_give_from_isr(fw_ipc_cmd_sema, &woken);
}

void TaskFW_IPCMD_5934D(void* p_param)
{
    (void)p_param;
    for (;;) {
        rtos_sema_take(fw_ipc_cmd_sema, RTOS_MAX_DELAY);
        if (wifi_enable) {
            TaskInit_5934D();
            wifi_is_enable = 1;
        }
        if (wifi_disable && wifi_is_enable) {
            RcuSysMib.intdis();
            wlan_reg_clear8(WLAN_MAC(0x080), 0xC0);
            wifi_is_enable = 0;
            pmu_release_wakelock(RCU_WAKELOCK);
        }
    }
}

/* ---- the bring-up ------------------------------------------------------------------------ */

static uint32_t word_of(const uint8_t b[4])
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

void InitWlanIMR_5934D(void)
{
    static const uint8_t imr[4] = {0x12, 0x00, 0x00, 0x02};
    memcpy(RcuSysMib.IntHdl.wlanimr, imr, 4);
    memset(RcuSysMib.IntHdl.wlanimr2, 0, 4);
    wlan_reg_write32(WLAN_MAC(0x130), word_of(imr));
    wlan_reg_write32(WLAN_MAC(0x120), 0);
}

void InitFTIMR_5934D(void)
{
    static const uint8_t ftimr[4] = {0x07, 0x01, 0x03, 0x40};
    memcpy(RcuSysMib.IntHdl.ftimr, ftimr, 4);
    wlan_reg_write32(WLAN_MAC(0x138), word_of(ftimr));
}

void InitInterrupt_5934D(void)
{
    ClrAllFWUsedIMR_5934D_ROM();
    ClrAllFWUsedISR_5934D_ROM();
    InitWlanIMR_5934D();
    InitFTIMR_5934D();
}

void HALInit_5934D(void)
{
    InitInterrupt_5934D();
    wlan_reg_write16(WLAN_MAC(0x164), 1);
    wlan_reg_set8(WLAN_MAC(0x423), 0x80);
    PHY_InitBBRFRegDef_5934D();
}

void InitTXRPT(void)
{
    for (uint32_t m = 0; m < 16; ++m) {
        const uint32_t block = 0x400B0100u + 16u * m;
        for (uint32_t i = 1; i < 16; ++i) wlan_reg_write8(block + i, i == 3 ? 0x80 : 0);
    }
    wlan_reg_write8(0x400B0100u, 8);
}

void InitRCUSysmib(void)
{
    memset(&RcuSysMib.rcu_lps_Info, 0, sizeof RcuSysMib.rcu_lps_Info);
    memset(&RcuSysMib.rcu_h2c_parms, 0, sizeof RcuSysMib.rcu_h2c_parms);
    memset(&RcuSysMib.c2h_hdr, 0, sizeof RcuSysMib.c2h_hdr);
    RcuSysMib.skip_intmask_set = 0;
    RCU_ComTaskBitMap = 0;
}

void WlanInit(void)
{
    InitTXRPT();
    InitRCUSysmib();
}

void RAMInfo_5934D(void)
{
    wlan_reg_write8(WLAN_MAC(0x1E4), 15);
    wlan_reg_write8(WLAN_MAC(0x1E5), 0);
}

void InitReg(void)
{
    wlan_reg_set32(WLAN_MAC(0x034), 1u << 19);
    wlan_reg_write8(WLAN_MAC(0x1B4), (uint8_t)((wlan_reg_read8(WLAN_MAC(0x1B4)) & 0x0Fu) | 0x40u));
}

/* The slot table alone; the bring-up fills the same slots itself. */
void InitFuncPtrTable_5934D_RAM(void)
{
    PsOpenRF_Ptr = PsOpenRF_5934D;
    PsCloseRF_Ptr = PsCloseRF_5934D;
    WakeUpHost_Ptr = WakeUpHost_5934D;
    GetMACHeaderLen_Ptr = GetMACHeaderLen_5934D_ROM;
    ReadRxBuff_Ptr = ReadRxBuff_5934D_ROM;
    GetIVLenAndSecurityType_Ptr = GetIVLenAndSecurityType_5934D_ROM;
    FillC2HContant_Ptr = (rcu_fill_c2h_fn)(void (*)(void))FillC2HContant_5934D_ROM;
    C2HPKTRxDESC_Ptr = (rcu_c2h_desc_fn)(void (*)(void))C2HPKTRxDESC_5934D_ROM;
    PktBufAccessCtrl_Ptr = PktBufAccessCtrl_5934D_ROM;
}

void TaskInit_5934D(void)
{
    /* 1: the MAC's clocks and power */
    wlan_reg_write16(WLAN_MAC(0x030), (uint16_t)(wlan_reg_read16(WLAN_MAC(0x030)) | 0x8000u));
    wlan_reg_set32(0x40000240u, 1u << 24);
    wlan_reg_set8(WLAN_MAC(0x080), 0x80);

    /* 2: the slots, the interrupt block, the critical section */
    InitFuncPtrTable_5934D_RAM();
    pIntHdl = &RcuSysMib.IntHdl;
    RcuSysMib.intdis = Int_Disable;
    RcuSysMib.inten = Int_Enable;

    /* 3: the MAC's enable, until the hardware takes it */
    wlan_reg_set8(WLAN_MAC(0x004), 0x01);
    wlan_reg_set8(WLAN_MAC(0x020), 0x01);
    wlan_reg_poll(WLAN_MAC(0x020), 1, 0x01, 0, WLAN_POLL_FOREVER, 20);

    /* 4 */
    wlan_reg_write8(WLAN_MAC(0x002), (uint8_t)((wlan_reg_read8(WLAN_MAC(0x002)) & ~0x30u) | 0x20u));
    wlan_reg_write8(WLAN_MAC(0x55C), 0x28);

    /* 5, 6 */
    HALInit_5934D();
    WlanInit();

    /* 7 */
    wlan_reg_set8(WLAN_MAC(0x080), 0x40);
    wlan_reg_set8(WLAN_MAC(0x081), 0x04);
    RAMInfo_5934D();
    wlan_reg_set8(WLAN_MAC(0x60A), 0x10);
    wlan_reg_set8(WLAN_MAC(0x7DB), 0x80);
    wlan_reg_write8(WLAN_MAC(0x60D), 0xFF);
    InitReg();

    /* 8 */
    irq_register(WLAN_INT_HDL_RAM_5934D, RCU_IRQ_WLAN, NULL, RCU_IRQ_PRIORITY);
    irq_register(FT_INT_HDL_RAM_5934D, RCU_IRQ_FT, NULL, RCU_IRQ_PRIORITY);
    pmu_acquire_wakelock(RCU_WAKELOCK);
    RcuSysMib.inten();
    wlan_reg_set32(WLAN_MAC(0x080), 1u << 15);
    NorFWdbgInit();
}
