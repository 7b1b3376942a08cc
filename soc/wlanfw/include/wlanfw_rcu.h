/*
 * The RCU build of the WLAN firmware (libwlanfw_rcu.a): a small firmware that keeps the radio
 * off as much as it can. Its state is the one record RcuSysMib; four tasks woken by binary
 * semaphores do its work (IPC start and stop, the common task, the 32-kHz sleep and the light
 * power save); the host switches light power save and wake-on-WLAN with H2C id 0xCD and a
 * sub-id (see wlanfw_host_if.h).
 *
 * Modules: QNC5934D_RCU_Init_RAM (entry, IPC channel 1, bring-up, routine slots),
 * QNC5934D_RCU_Task_RAM (tasks, idle hook, the H2C dispatcher, the null-frame page, the C2H
 * issue, the task signals, the RF state machine and the null-frame sender),
 * QNC5934D_RCU_INT_RAM (the two interrupt handlers and the general timers),
 * QNC5934D_RCU_PowerCtrl_RAM (light power save, RF close and open, 32-kHz sleep),
 * QNC5934D_RCU_WoWLAN_RAM (wake-on-WLAN), and the two shared with the normal build:
 * QNC5934D_RCU_Normal_Dbg (the debug shell) and wlanfw_rfdlps (the RF calibration values). This build defines many of the normal build's names with other types, so
 * this header stands alone and never meets wlanfw.h in one source.
 */
#ifndef SOC_WLANFW_RCU_H
#define SOC_WLANFW_RCU_H

#include <stddef.h>
#include <stdint.h>

#include "wlan_reg.h"
#include "wlan_rom.h"
#include "wlan_rtos.h"
#include "wlanfw_host_if.h"
#include "wlanfw_rfdlps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RCU_IRQ_WLAN 26u
#define RCU_IRQ_FT 27u
#define RCU_IPC_CHANNEL 1u
#define RCU_WAKELOCK 1u
#define RCU_TASK_STACK_WORDS 512u

/* Every message of this build goes out while bit 17 of ConfigDebug is set. */
#define RCU_PRINT(...)                                                                         \
    do {                                                                                       \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & DBG_CLASS_WLANFW_OFFLOAD) DiagPrintf(__VA_ARGS__); \
    } while (0)

/* RCU_ComTaskBitMap: the common task's work. */
#define RCU_SIG_PARSE 0x01u
#define RCU_SIG_H2C 0x02u
#define RCU_SIG_C2H 0x04u

#define RCU_ENTER_32K_PERMISSION 0x01u
#define RCU_IS_GOING_TO_32K 0x02u
#define RCU_IS_RSVDPAGE_INIT 0x04u

typedef struct {
    uint8_t rf_state_now;     /* 1 RF on, 0 RF off */
    uint8_t rf_state_request; /* 1 RF on, 0 RF off */
    uint8_t wait_null1_txing;
    uint8_t tx_null1_result;
    uint8_t wow_timer_flag; /* bit 0 set_closeRF, bit 1 set_openRF */
    uint8_t flags; /* RCU_ENTER_32K_PERMISSION, RCU_IS_GOING_TO_32K, RCU_IS_RSVDPAGE_INIT */
} RCU_LPS_Info;

#define RCU_LPS_FUNC_EN 0x01u
#define RCU_WOW_FUNC_EN 0x02u

typedef struct {
    uint8_t func_en; /* RCU_LPS_FUNC_EN, RCU_WOW_FUNC_EN */
    uint16_t CloseRF_TO_ms;
    uint16_t wow_IVL_100ms;
    uint8_t wow_OpenRF_TO_ms;
    uint8_t h2c_index; /* the next host mailbox, 0-3 */
} RCU_H2C_Parms;

#define RCU_WOW_RX_SHIFT_EN 0x01u
#define RCU_WOW_DMA_SHIFT_MODE 0x02u
#define RCU_WOW_WAKEUP 0x04u

typedef struct {
    void (*intdis)(void);
    void (*inten)(void);
    HAL_DATA_5934D IntHdl; /* the mask ROM's pIntHdl points here */
    uint8_t PGParm;        /* bit 0: power gating in 32-kHz sleep */
    uint8_t HWInfo;        /* bit 0: single chip */
    uint8_t RfDlpsParmUnion[8];
    uint32_t RF_18;
    uint8_t skip_intmask_set; /* not 0: Int_Disable and Int_Enable do nothing */
    RCU_LPS_Info rcu_lps_Info;
    RCU_H2C_Parms rcu_h2c_parms;
    uint8_t rcu_wow_parms; /* RCU_WOW_RX_SHIFT_EN, RCU_WOW_DMA_SHIFT_MODE, RCU_WOW_WAKEUP */
    C2H_EVT_HDR c2h_hdr;   /* the one pending C2H event */
} rcu_mib_info;

#ifdef __cplusplus
static_assert(sizeof(RCU_LPS_Info) == 6, "the light power-save state has 6 bytes");
static_assert(sizeof(RCU_H2C_Parms) == 8, "the host parameters have 8 bytes");
static_assert(sizeof(HAL_DATA_5934D) == 24, "the interrupt block has 24 bytes");
#else
_Static_assert(sizeof(RCU_LPS_Info) == 6, "the light power-save state has 6 bytes");
_Static_assert(sizeof(RCU_H2C_Parms) == 8, "the host parameters have 8 bytes");
_Static_assert(sizeof(HAL_DATA_5934D) == 24, "the interrupt block has 24 bytes");
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
/* the record's layout on the 32-bit cores */
#ifdef __cplusplus
static_assert(sizeof(rcu_mib_info) == 100, "RcuSysMib has 100 bytes");
static_assert(offsetof(rcu_mib_info, c2h_hdr) == 65, "the C2H record follows the WoW byte");
#else
_Static_assert(sizeof(rcu_mib_info) == 100, "RcuSysMib has 100 bytes");
_Static_assert(offsetof(rcu_mib_info, c2h_hdr) == 65, "the C2H record follows the WoW byte");
#endif
#endif

/* The transmit queues (16-bit 0x4008041A): bits 0-12 all set, all empty; bits 0-7 and 9-12
 * set, the null frame may go. */
#define RCU_REG_TXQ_EMPTY WLAN_MAC(0x41A)
#define RCU_TXQ_ALL_EMPTY 0x1FFFu
#define RCU_TXQ_ALLOW_NULL 0x1EFFu
#define RCU_NULL1_RETRY 8u
#define RCU_REG_TX_PAUSE WLAN_MAC(0x522)

/* General timer n: its register at 0x150 + 4n, its control byte 3 above, its status bit n of
 * 0x4008013C. 0 closes the RF after the quiet time, 1 is the wake interval, 2 the window. */
#define RCU_GTIMER_REG(n) ((uint16_t)(0x150u + 4u * (n)))

/* The 40-byte transmit descriptor, then the 24-byte null-data header (To-DS, power
 * management); the addresses are filled in when the page is written. */
#define RCU_NULL1_SIZE 64u
#define RCU_NULL1_TXDESC 40u
extern const uint8_t NULL1_PACKET[RCU_NULL1_SIZE];

/* ---- state ------------------------------------------------------------------------------- */
extern rcu_mib_info RcuSysMib;
extern volatile uint8_t RCU_ComTaskBitMap;
extern volatile uint8_t wifi_enable;
extern volatile uint8_t wifi_disable;
extern volatile uint8_t wifi_is_enable;
extern uint8_t wifi_first_boot;
extern rtos_sema_t fw_ipc_cmd_sema;
extern rtos_sema_t fw_common_sema;
extern rtos_sema_t fw_32k_sema;
extern rtos_sema_t fw_lps_sema;

/* ---- the routine slots this build fills ------------------------------------------------ */
typedef void (*rcu_void_fn)(void);
typedef void (*rcu_fill_c2h_fn)(uint16_t position, C2H_EVT_HDR* p_record);
typedef void (*rcu_c2h_desc_fn)(uint16_t length);
extern rcu_void_fn PsOpenRF_Ptr;
extern rcu_void_fn PsCloseRF_Ptr;
typedef void (*rcu_wake_fn)(uint8_t ignored);
extern rcu_wake_fn WakeUpHost_Ptr;
extern __typeof__(&GetMACHeaderLen_5934D_ROM) GetMACHeaderLen_Ptr;
extern __typeof__(&ReadRxBuff_5934D_ROM) ReadRxBuff_Ptr;
extern __typeof__(&GetIVLenAndSecurityType_5934D_ROM) GetIVLenAndSecurityType_Ptr;
extern rcu_fill_c2h_fn FillC2HContant_Ptr;
extern rcu_c2h_desc_fn C2HPKTRxDESC_Ptr;
extern __typeof__(&PktBufAccessCtrl_5934D_ROM) PktBufAccessCtrl_Ptr;

/* ---- QNC5934D_RCU_Init_RAM ------------------------------------------------------------- */
void wifi_FW_init_ram(void);
void driver_fw_flow_ipc_int(void* p_data, uint32_t status, uint32_t channel);
void TaskFW_IPCMD_5934D(void* p_param);
void TaskInit_5934D(void);
void WlanInit(void);
void InitTXRPT(void);
void InitRCUSysmib(void);
void HALInit_5934D(void);
void InitInterrupt_5934D(void);
void InitWlanIMR_5934D(void);
void InitFTIMR_5934D(void);
void InitReg(void);
void RAMInfo_5934D(void);
void InitFuncPtrTable_5934D_RAM(void);
void Int_Disable(void);
void Int_Enable(void);

/* ---- QNC5934D_RCU_Task_RAM ------------------------------------------------------------- */
void Task_RCU_Common_5934D(void* p_param);
void Task_RCU_32K_5934D(void* p_param);
void Task_RCU_LPS_5934D(void* p_param);
void TaskIdle_5934D(void);
void H2C_HANDLER(void);
void Null1_Rsvdpage_Init(void);
void IssueC2HPKT_5934D_RCU(C2H_EVT_HDR* p_record);
void ISRSendSignal_RCU_Common(uint8_t bits);
void OSSendSignal_RCU_LPS(void);
void ISRSendSignal_RCU_LPS(void);

/* The RF state machine of the LPS task; the null frame of the reserved page (the two
 * arguments are not used: the frame keeps the template's power-management bit). */
void RF_State_Handler(void);
uint8_t IssueNullData_RCU(uint8_t power_bit, uint8_t retry_limit);

/* ---- QNC5934D_RCU_INT_RAM -------------------------------------------------------------- */
void WLAN_INT_HDL_RAM_5934D(void* p_data);
void FT_INT_HDL_RAM_5934D(void* p_data);
void UpdateISRWlan_RCU(void);
void UpdateISRFT_RCU(void);
void ISR_H2CCMD_5934D(void);
void ISR_RxDone_5934D(void);
void ISR_TXCCX_5934D(void);
void ISR_TxPKTIn_5934D(void);
void ISR_GTimer0_5934D(void);
void ISR_GTimer1_5934D(void);
void ISR_GTimer2_5934D(void);
void ISR_RPWM_5934D(void);
void ISR_TxNull0_5934D(void);
void ISR_TxNull1_5934D(void);
void C2HSpeRPT_5934D_RCU(void);
/* Clears general timer n's status: its control byte 0, 35 us, then its bit of 0x4008013C. */
void ClrGTimerStatus_RCU(uint8_t timer);
/* Starts the general timer at timer_reg (0x150 + 4n) with count units of mode (0: ms), its
 * status cleared first. */
void StartGTimer(uint16_t timer_reg, uint8_t mode, uint32_t count);

/* ---- QNC5934D_RCU_PowerCtrl_RAM -------------------------------------------------------- */
void RCU_LPS_Enable(uint32_t word);
void RCU_LPS_Disable(void);
void PsOpenRF_5934D(void);
void PsCloseRF_5934D(void);
uint8_t PS_32K_Condition_Match(void);
void SysClkDown_5934D(void);
void SysClkUp_5934D(void);
uint8_t WaitTxStateMachineOk_RCU(void);
void WaitHWStateReadyCommon(void);
void CheckTSFIsStableCommon(uint8_t level);
uint8_t GetRPWMValueCommon(void);
uint8_t ChkTxQueueIsEmpty_rcu(void);
uint32_t AONTSFSync_5934D(void);

/* ---- QNC5934D_RCU_WoWLAN_RAM ----------------------------------------------------------- */
/* The receive buffer (window 0x400A0000): its last valid position (the mask ROM's datum),
 * taken at enable; a position past it wraps round to the start (modulo RXFF0_BNDY + 1). */
extern uint16_t RXFF0_BNDY;
void RCU_WOW_Enable(uint32_t word);
void RCU_WOW_Disable(void);
void Parse_PKT(void);
uint8_t WaitRXDMAIdle(void);
void ClearRxBuff(void);
uint8_t IS_FMR_PTK(uint16_t frame);
void WakeUpHost_5934D(uint8_t ignored); /* callers pass 1 */
uint8_t DropCHK(void);
void UpdateRxFFReadPtr_DropPkt(uint16_t ptr);
uint16_t PageOffsetAlignment(uint16_t n);
uint32_t ReadRxBuffDword(uint16_t position, uint16_t offset);

/* ---- outside: the mask ROM's and the platform's ---------------------------------------- */
uint8_t WaitC2HOk_5934D_ROM(uint16_t reg);
void ClrAllFWUsedIMR_5934D_ROM(void);
void ClrAllFWUsedISR_5934D_ROM(void);
void PHY_InitBBRFRegDef_5934D(void);
void NorFWdbgInit(void);
/* the low-power core's sleep driver */
void SOCPS_SWR_PFMForce(uint32_t value);
void SOCPS_AONTSF(uint32_t lead_us, uint32_t period_us);

#ifdef __cplusplus
}
#endif

#endif
