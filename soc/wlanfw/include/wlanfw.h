/*
 * The WLAN firmware of the low-power core: its one state block SysMib, the routine table's
 * slots, and the routines of its modules (wlanfw_init: start-up, tasks, routine table and
 * retention; wlanfw_h2c: the H2C and C2H queues).
 */
#ifndef SOC_WLANFW_H
#define SOC_WLANFW_H

#include <stdint.h>

#include "wlan_reg.h"
#include "wlan_rom.h"
#include "wlan_rtos.h"
#include "wlanfw_host_if.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Power states (current_ps_state). */
#define PS_STATE_S0 0x0Cu
#define PS_STATE_S1 0x0Eu
#define PS_STATE_S2 0x04u
#define PS_STATE_S3 0x06u
#define PS_STATE_S4 0x00u
#define PS_STATE_S5 0x02u
#define PS_STATE_S6 0x08u

/* TaskBitMap signals. */
#define SIG_RA 0x01u
#define SIG_H2C 0x02u
#define SIG_C2H 0x04u
#define SIG_RX_WAKE 0x10u
#define SIG_BT_MAILBOX 0x40u
#define SIG_SW_TIMER 0x80u

#define WLAN_IRQ_WLAN 26u
#define WLAN_IRQ_FT 27u
#define WLAN_IRQ_PRIORITY 6u
#define WLAN_IPC_CHANNEL 1u
#define WLAN_WAKELOCK 1u

#define WLAN_RETENTION_BASE 0x000C0000u
#define WLAN_RETENTION_LAST_WORD 76u
#define WLAN_RETENTION_FIRST_WORD 77u
#define WLAN_RESTORE_ENTRIES 55u

typedef struct {
    uint16_t offset;
    uint8_t kind; /* 0 byte (with mask), 1 half-word, 2 word (with byte-enable mask) */
    uint8_t mask;
} RestoreEntry;
extern const RestoreEntry array_mp_5934D_restore_tab[WLAN_RESTORE_ENTRIES];

/* The firmware's state, in the order of its parts; the ROM sees the sub-blocks through the
 * data pointers. */
typedef struct {
    void (*intdis)(void);
    void (*inten)(void);
    uint8_t task_state[3];
    HAL_DATA_5934D IntHdl;
    RsvdPageLoc RsvdPageLoc;
    H2C_EVT H2CEvt;
    C2H_EVT C2HEvt;
    uint8_t next_box;
    uint8_t qpm[752];
    uint8_t stainfo_ra[16][36];
    uint8_t debug;
    uint8_t ra[32];
    uint8_t ipsec[32];
    uint8_t DataCtrlParm;
    uint8_t OpModeParm;
    uint8_t MsgKeyParm[16];
    uint8_t MichaelPktParm[16];
    uint8_t HwParm[16];
    MEDIA_STATUS MediaStatus;
    uint8_t P2PPSInfo[32];
    PS_PARM PSParm;
    uint8_t PSTParm[16];
    uint8_t PSBTParm[16];
    uint8_t BtTdmaParm[64];
    uint8_t BTTxStatus[8];
    uint8_t BtParm[28];
    uint8_t WIFI_Info[8];
    uint8_t BT_Page_Scan_Interval[2];
    uint8_t BT_Init_Info[8];
    uint8_t AOACInfo[20];
    uint8_t NDPInfo[2][56];
    uint8_t Ipv6PseudoHeaderInfo[40];
    uint8_t SecurityInfo[316];
    uint8_t AOACReport[96];
    uint8_t teredo_info[32];
    uint8_t RWV2[86];
    uint8_t NetworkListInfo[100];
    uint8_t AOACGlobalInfo[32];
    uint8_t AOACPage1[32];
    uint8_t tx_pause_mask;
    uint8_t tx_pause_extra;
    uint8_t roam[8];
    uint32_t RfDlpsParm[2];
    uint32_t RF_18;
    uint8_t saved_wlanimr[4];
    uint8_t saved_ftimr[4];
    uint8_t plcp_rpt[4];
} SYS_MIB;
extern SYS_MIB SysMib;

typedef struct {
    uint16_t pspoll_switch; /* bits 0 and 9 together: the PS-Poll unlock of S4 */
    uint8_t bt_tdma_ext[8];
    uint8_t s1_null_ctrl[4];
} SYS_MIB_5934D;
extern SYS_MIB_5934D SysMib5934D;

/* ---- the IPC path ------------------------------------------------------------------------ */
extern volatile uint8_t wifi_enable;
extern volatile uint8_t wifi_disable;
extern volatile uint8_t wifi_is_enable;
extern uint8_t wifi_first_boot;
extern rtos_sema_t fw_ipc_cmd_sema;
extern rtos_sema_t fw_comm_sema;

/* ---- wlanfw_init ------------------------------------------------------------------------ */
void wifi_FW_init_ram(void);
void driver_fw_flow_ipc_int(void);
void TaskFW_IPCMD_5934D(void* p_param);
void TaskCommon_5934D(void* p_param);
void TaskIdle_5934D(void);
void TaskInit_5934D(void);
void InitFuncPtrTable_5934D_RAM(void);
void HALInit_5934D(void);
void InitInterrupt_5934D(void);
void InitCommon_5934D(void);
void InitWlanIMR_5934D(void);
void InitFTIMR_5934D(void);
void ClrAllFWUsedIMR_5934D_RAM(void);
void ClrAllFWUsedISR_5934D_RAM(void);
void RAMInfo_5934D(void);
void WlanInit(void);
void InitReg(void);
void RetetionRamInit(void);
void Register_Restore(void);
void Int_Disable(void);
void Int_Enable(void);
/* One round of the common task: the pending signals, in order, in the critical section. */
void CommonTaskRound_5934D(void);

/* ---- wlanfw_h2c ------------------------------------------------------------------------- */
void InitC2H_5934D_RAM(void);
void H2CInQueue_5934D_RAM(void);
void H2CDeQueue_5934D_RAM(void);
void C2HDeQueue_5934D_RAM(void);
void SendSignalCommon_5934D(uint8_t bits);
void OSSendSignalCommon_5934D(uint8_t bits);
void ISRSendSignalCommon_5934D(uint8_t bits);
void C2HSpeRPT(void);

/* ---- routines of the firmware's other modules ------------------------------------------ */
void H2CCmdFunc_5934D(uint8_t cmd_id, uint8_t* p_payload);
void Change_PS_State_5934D(uint8_t state, uint8_t force);
void PSModeSetting_5934D_RAM(uint8_t mode);
void WLAN_INT_HDL_RAM_5934D(void* p_data);
void FT_INT_HDL_RAM_5934D(void* p_data);
uint32_t SOCPS_DsleepWakeStatusGet(void);
void PHY_InitBBRFRegDef_5934D(void);
void NorFWdbgInit(void);
void ChangePSStateByRPWM(void);
void PSSleepTo32K(void);
void InitRAInfo_5934D_RAM(void);
void InitRATable_5934D_RAM(void);
void InitP2PPS(void);
void InitPS(void);
void InitSAPPS(void);
void InitInactivePS(void);
void InitRemoteWakeUp(void);
void InitKeepAlive(void);
void InitDisconnectDecision(void);

/* RAM slots of the firmware's other modules whose routine has no stated arguments. */
#define WLANFW_RAM_LATER_SLOTS(X)                                           \
    X(SetSmartPSTimer_Ptr, SetSmartPSTimer_5934D_RAM)                       \
    X(SetPwrStateReg_Ptr, SetPwrStateReg_5934D_RAM)                         \
    X(Legacy_PS_Setting_Ptr, Legacy_PS_Setting_5934D_RAM)                   \
    X(PS_S2_Condition_Match_Ptr, PS_S2_Condition_Match_5934D)               \
    X(PS_S4_Condition_Match_Ptr, PS_S4_Condition_Match_5934D)               \
    X(SetBcnEarlyAndTimeout_Ptr, SetBcnEarlyAndTimeout_5934D_RAM)           \
    X(PsOpenRF_Ptr, PsOpenRF_5934D)                                         \
    X(PsCloseRF_Ptr, PsCloseRF_5934D)                                       \
    X(WaitTxStateMachineOk_Ptr, WaitTxStateMachineOk_5934D)                 \
    X(WriteTxPause_Ptr, WriteTxPause_5934D)                                 \
    X(WriteTxPauseWithMask_Ptr, WriteTxPauseWithMask_5934D)                 \
    X(InitialRateUpdate_Ptr, InitialRateUpdate_5934D_RAM)                   \
    X(InitRAInfo_rsvd_Ptr, InitRAInfo_rsvd_5934D_RAM)                       \
    X(BT_TDMA_Slot_Operation_0and3_Ptr, BT_TDMA_Slot_Operation_0and3_5934D) \
    X(BT_TDMA_Slot_Operation_1and4_Ptr, BT_TDMA_Slot_Operation_1and4_5934D) \
    X(BT_TDMA_Slot_Operation_2and5_Ptr, BT_TDMA_Slot_Operation_2and5_5934D) \
    X(AOAC_ANT_SWT_Ptr, AOAC_ANT_SWT_5934D)                                 \
    X(BTypeTDMABCNEarly_Ptr, BTypeTDMABCNEarly_5934D)                       \
    X(BTypeTDMATBTThdl_Ptr, BTypeTDMATBTThdl_5934D)                         \
    X(BTypeTDMATimeOuthdl_Ptr, BTypeTDMATimeOuthdl_5934D)                   \
    X(InitBTMailbox_Ptr, InitBTMailbox_5934D_RAM)                           \
    X(BackupAntennaSetting_Ptr, BackupAntennaSetting_5934D)                 \
    X(DacSwing_Ptr, DacSwing_5934D_RAM)                                     \
    X(MailboxINTHDL_Patch_Ptr, MailboxINTHDL_Patch_5934D)                   \
    X(BTRoleChangeDefaultSetting_Ptr, BTRoleChangeDefaultSetting_5934D)     \
    X(FlexibleExtensionDecision_Ptr, FlexibleExtensionDecision_5934D)       \
    X(WakeUpHost_Ptr, WakeUpHost_5934D)                                     \
    X(VNmemcmpBackward_Ptr, VNmemcmpBackward_5934D_RAM)

/* RAM slots whose routine has no stated arguments: X(slot, routine). */
#define WLANFW_RAM_PLAIN_SLOTS(X)   \
    WLANFW_RAM_LATER_SLOTS(X)       \
    X(IssuePSPoll_Ptr, IssuePSPoll) \
    X(ChangeTransmiteRate_Ptr, ChangeTransmiteRate)

/* RAM slots whose routine is typed above: X(slot, routine). */
#define WLANFW_RAM_TYPED_SLOTS(X)                         \
    X(SendSignalCommon_Ptr, SendSignalCommon_5934D)       \
    X(OSSendSignalCommon_Ptr, OSSendSignalCommon_5934D)   \
    X(ISRSendSignalCommon_Ptr, ISRSendSignalCommon_5934D) \
    X(H2CCmdFunc_Ptr, H2CCmdFunc_5934D)                   \
    X(H2CInQueue_Ptr, H2CInQueue_5934D_RAM)               \
    X(H2CDeQueue_Ptr, H2CDeQueue_5934D_RAM)               \
    X(C2HDeQueue_Ptr, C2HDeQueue_5934D_RAM)               \
    X(Change_PS_State_Ptr, Change_PS_State_5934D)         \
    X(PSModeSetting_Ptr, PSModeSetting_5934D_RAM)         \
    X(IssueNullData_Ptr, IssueNullData)

#define WLANFW_DECLARE_PLAIN_ROUTINE(slot, routine) void routine(void);
WLANFW_RAM_LATER_SLOTS(WLANFW_DECLARE_PLAIN_ROUTINE)
#undef WLANFW_DECLARE_PLAIN_ROUTINE

/* Every slot has the type of its default routine. */
#define WLANFW_DECLARE_SLOT(slot, routine) extern __typeof__(&routine) slot;
WLANFW_RAM_PLAIN_SLOTS(WLANFW_DECLARE_SLOT)
WLANFW_RAM_TYPED_SLOTS(WLANFW_DECLARE_SLOT)
WLAN_ROM_PLAIN_SLOTS(WLANFW_DECLARE_SLOT)
WLAN_ROM_TYPED_SLOTS(WLANFW_DECLARE_SLOT)
#undef WLANFW_DECLARE_SLOT

#ifdef __cplusplus
}
#endif

#endif
