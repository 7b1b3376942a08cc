/*
 * The WLAN firmware of the low-power core: its one state block SysMib, the routine table's
 * slots, and the routines of its modules (wlanfw_init: start-up, tasks, routine table and
 * retention; wlanfw_h2c: the H2C and C2H queues and the command handlers; wlanfw_isr: the
 * two interrupt handlers; wlanfw_powerctl: RF, TX pause, system clock and register backup;
 * wlanfw_socpower, wlanfw_socpower_ram: the low-power core's sleep driver, see
 * wlanfw_socpower.h).
 */
#ifndef SOC_WLANFW_H
#define SOC_WLANFW_H

#include <stdint.h>

#include "wlan_reg.h"
#include "wlan_rom.h"
#include "wlan_rtos.h"
#include "wlanfw_btcoex.h"
#include "wlanfw_host_if.h"
#include "wlanfw_rateadapt.h"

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

/* The Bluetooth blocks (pBtTdmaParm, pBtParm): their layout is the coexistence module's. */
typedef BT_B_TYPE_TDMA_Parm BT_TDMA_PARM;
typedef BT_MAILBOX_Parm BT_PARM;

/* The P2P power-save block (pP2PPSInfo). */
#define P2P_OFFLOAD_EN 0x01u
#define P2P_ROLE_GO 0x02u
#define P2P_CTWINDOW_EN 0x04u
#define P2P_NOA0_EN 0x08u
#define P2P_NOA1_EN 0x10u
#define P2P_ALL_STA_SLEEP 0x20u
#define P2P_DISCOVERY 0x40u
#define P2P_GO_DISABLE 0u
#define P2P_GO_ALLON 1u
#define P2P_GO_ALLOFF 2u
#define P2P_GO_RFON_TXPAUSE 3u
#define P2P_GO_SCAN 4u
typedef struct {
    uint8_t P2PPSPara;
    uint8_t bCTWPeriod;
    uint8_t bSpecCTWPeriod;
    uint8_t GOCurState;
    uint8_t ClientCurState;
} P2PPS_INFO;

/* The TavoWoW version 2 record (the RWV2 member of the AOAC information). */
typedef struct {
    uint16_t Interval;
    uint16_t KAPktSize;
    uint16_t AckLostLimit;
    uint16_t AckPatternSize;
    uint16_t WakeupPatternSize;
    uint16_t IPIdentifier;
    uint8_t NIC_IPv4[4];
    uint8_t NIC_UDPport[2];
    uint16_t AckLostCount;
    uint8_t AckPattern[32];
    uint8_t WakeupPattern[32];
    uint16_t IntervalCounter;
} TAVOWOW_VER2_INFO;

/* The roaming state of H2C 0xCE. */
#define ROAM_TABLE 8u
typedef struct {
    uint8_t enable;
    uint8_t trigger;
    uint8_t rssi_level;
    uint8_t step;
    uint8_t count;
    uint8_t extra;
    uint8_t mode;
    uint8_t counter;
    uint8_t last_value;
    uint8_t table[ROAM_TABLE];
    uint16_t total; /* count x step */
} ROAM_INFO;

/* The unsupported-PLCP report of H2C 0xCC. */
typedef struct {
    uint8_t flags; /* bits 0-1 of p[0]: on, report */
    uint16_t threshold;
    uint8_t saved_masks[12]; /* 0x130-0x133, 0x120-0x123, 0x138-0x13B */
} PLCP_RPT;

/* The power-save beacon path's PS-Poll-mode bytes and beacon statistics. */
#define PS_BCN_FAIL_BUCKETS 6u
typedef struct {
    uint8_t consec_loss;   /* PS-Poll mode: beacons lost in a row */
    uint8_t early_ext;     /* PS-Poll mode: added to the beacon-early register */
    uint8_t timer_ext;     /* PS-Poll mode: added to the beacon timeout (ms) */
    uint8_t loss_tol;      /* PS-Poll mode: timeouts tolerated beyond BCNTOLimit */
    uint8_t bcn_count;     /* beacons since the last loss (0 after 253) */
    uint8_t ext_flag;      /* a host frame asked for the long extensions */
    uint8_t last_loss_tol; /* the tolerance at the last aggregated beacon early */
    uint8_t rxBcnTot;      /* a loss beyond the tolerance was counted */
    uint8_t ToInSameTBTT;  /* a timeout came before the beacon of this TBTT */
    uint32_t rxBcnFailCnt[PS_BCN_FAIL_BUCKETS]; /* beacons after 0, 1, .. 4, more misses */
} PS_BCN_INFO;

/* The keep-alive state of H2C 0x03 (its module sends the packets; power save sends a pending
 * one at the next beacon or beacon timeout). */
#define KEEPALIVE_ON 0x01u
#define KEEPALIVE_ARP 0x04u
#define KEEPALIVE_PENDING 0x08u
typedef struct {
    uint8_t ctrl;    /* bit 0 on, bit 2 ARP instead of a null frame, bit 3 pending */
    uint8_t period;  /* in tens of TBTTs */
    uint8_t elapsed; /* tens of TBTTs since the last packet */
    uint8_t hold;    /* not 0: no keep-alive is due */
    uint8_t tbtt;    /* TBTTs, 0-9 */
} KEEP_ALIVE_INFO;

/* The disconnect decision of H2C 0x04 (wlanfw_wowlan): missed beacons counted by power save,
 * received ones by the beacon interrupt. */
#define DISCONNECT_ON 0x01u
#define DISCONNECT_NULL_CHECK 0x04u
#define DISCONNECT_IN_FW 0x08u
typedef struct {
    uint8_t flags;          /* bit 0 on, bit 2 check with null frames, bit 3 disconnect here */
    uint8_t miss_limit;     /* missed beacons before the decision (8) */
    uint8_t null_limit;     /* null-frame tries (3) */
    uint8_t null_bcn_limit; /* missed beacons before the null-frame result counts (0) */
    uint8_t miss_count;     /* beacons missed in a row */
    uint8_t null_count;     /* null-frame tries made */
    uint8_t rx_count;       /* beacons received since the first miss */
    uint8_t null_result;    /* 1: a null frame was acknowledged */
} DISCONNECT_INFO;

/* The RSSI wake of the beacon checks (its parameters are set outside the firmware's modules). */
#define RSSI_WAKE_WINDOW 16u
typedef struct {
    uint8_t enable;
    uint8_t window[RSSI_WAKE_WINDOW];
    uint8_t size; /* N: 1 .. RSSI_WAKE_WINDOW */
    uint16_t sum;
    uint8_t index;
    uint8_t full;
    uint8_t average;
    uint8_t threshold;
    uint8_t tolerance;
    uint8_t last;
    uint8_t current;
    uint8_t diff;
    uint8_t time_limit;  /* in units of 2^20 of the time count */
    uint32_t time_count; /* advanced by the interrupt handlers */
} RSSI_WAKE_INFO;

/* The wake-on-WLAN switches and page numbers of H2C 0x80, 0x82, 0x83, 0x84 and 0x88, and the
 * remote wake-up's state of H2C 0x81 (the function enables are rwu_func_en, the wake status
 * wow_wake_state of SYS_MIB). */
#define WOW_RX_SHIFT_EN 0x01u    /* rx_parms: RxShiftEn */
#define WOW_DMA_SHIFT_MODE 0x02u /* rx_parms: DMAShiftMode */
typedef struct {
    uint8_t wow_opt;     /* H2C 0x80 byte 0 */
    uint8_t wow_opt2;    /* H2C 0x80 byte 1 bit 7 */
    uint8_t dhcp_opt;    /* H2C 0x80 byte 6 bit 6 */
    uint8_t arp_pending; /* H2C 0x83 came: H2C 0x81 loads the ARP information */
    uint8_t bcn_rx_cnt;  /* beacons received while WoWLAN is on */
    AOAC_GLOBAL_INFO global;
    AOAC_RSVDPAGE1 page1; /* absolute page numbers */
    AOAC_RSVDPAGE2 page2;
    AOAC_RSVDPAGE3 page3;
    uint8_t rwu_opt;  /* H2C 0x81 byte 1 bits 0-5 */
    uint8_t rwu_opt2; /* H2C 0x81 byte 2 bits 0, 4, 5 */
    uint8_t own_addr[6];
    uint8_t bssid[6];
    uint8_t deauth_cnt;
    uint8_t deauth_match_cnt;
    uint8_t drop_cnt;
    uint8_t rx_parms;        /* WOW_RX_SHIFT_EN, WOW_DMA_SHIFT_MODE */
    uint16_t rxff_bndy;      /* RXFF0_BNDY: the receive FIFO's boundary (0x40080116) */
    uint8_t smartps_flag[2]; /* the smart-PS flags of the action frames' more-data handling */
    RSSI_WAKE_INFO rssi;
} WOWLAN_INFO;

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
    _qpm_ qpm; /* the station records, the debug byte, the parameters, the statistics */
    uint8_t ipsec[32];
    uint8_t DataCtrlParm;
    uint8_t OpModeParm;
    uint8_t MsgKeyParm[16];
    uint8_t MichaelPktParm[16];
    uint8_t HwParm[16];
    MEDIA_STATUS MediaStatus;
    P2PPS_INFO P2PPSInfo;
    PS_PARM PSParm;
    uint8_t PSTParm[16];
    uint8_t PSBTParm[16];
    BT_TDMA_PARM BtTdmaParm;
    uint8_t BTTxStatus[8];
    BT_PARM BtParm;
    uint8_t WIFI_Info[8];
    uint8_t BT_Page_Scan_Interval[2];
    uint8_t BT_Init_Info[8];
    uint8_t AOACInfo[20];
    uint8_t NDPInfo[2][56];
    uint8_t Ipv6PseudoHeaderInfo[40];
    uint8_t SecurityInfo[316];
    uint8_t AOACReport[96];
    uint8_t teredo_info[32];
    TAVOWOW_VER2_INFO RWV2;
    uint8_t NetworkListInfo[100];
    uint8_t AOACGlobalInfo[32];
    uint8_t AOACPage1[32];
    uint8_t tx_pause_fw;    /* the firmware's TX pause mask */
    uint8_t tx_pause_drv;   /* the driver's TX pause byte (H2C 0x1E) */
    uint8_t tx_pause_extra; /* reported with it */
    uint8_t pg_parm;        /* PG_PARM: bit 0 Enable (power gating of the MAC allowed) */
    uint8_t hw_info;        /* H2C 0x14 */
    uint8_t offload_flags;  /* kept across deep sleep */
    uint8_t wowlan_on;      /* wake-on-WLAN waits for packets (its handlers set it) */
    uint8_t wow_wake_state; /* bit 1 the wake-up-host timer runs, bit 2 a host wake waits */
    uint8_t wow_tbtt;       /* cleared at each TBTT */
    uint8_t rwu_func_en;    /* the remote wake-up function enables (H2C 0x81 byte 0) */
    ROAM_INFO roam;
    PLCP_RPT plcp_rpt;
    uint32_t RfDlpsParm[2];
    uint32_t RF_18;
    BTCOEX_MIB btc; /* the coexistence module's bytes */
    PS_BCN_INFO PSBcn; /* the power-save beacon path's bytes */
    KEEP_ALIVE_INFO KeepAlive;
    DISCONNECT_INFO Disconnect;
    WOWLAN_INFO Wow;
} SYS_MIB;

/* The last TX pause reason is the third task-state byte. */
#define TASK_STATE_TXPAUSE_REASON 2u
extern SYS_MIB SysMib;

typedef struct {
    /* the first eight bytes: cleared by power mode 1 */
    uint8_t smart_ps_rx;     /* the smart-PS receive flag */
    uint8_t smart_ps_uc_cnt; /* the smart-PS unicast count */
    uint8_t ps_scratch[6];
    uint16_t pspoll_switch; /* the IoT switch byte and the next; bits 0 and 9: PS-Poll mode */
    uint8_t tdma_ext_active;
    uint8_t tdma_ext_enable; /* bit 0 */
    uint8_t tdma_ext_ctrl;   /* H2C 0x69 sub-command 11: p[1] rotated left by 2 */
    uint8_t tdma_ext_quarter;
    uint8_t tdma_updated;
    uint8_t tdma_ext_applied;
    uint8_t tdma_ext_p1;
    uint8_t tdma_ext_guard;
    uint8_t tdma_second_tbtt; /* 1: the second TBTT drives the TDMA routines */
    uint8_t tdma_gt3_phase;
    uint8_t s1_null_ctrl[2];
    /* the power-save module's part */
    uint32_t s1_deadline;      /* TSF after which S1 may be tried again */
    uint8_t s1_null_fail;      /* null frames 1 that failed in a row */
    uint8_t s1_deadline_flag;  /* the deadline holds */
    uint8_t pspoll_unlock_en;  /* bit 0: the PS-Poll unlock of S4 is on */
    uint8_t pspoll_lock;       /* bit 0: S4 locked by an outstanding PS-Poll */
    uint32_t pspoll_deadline;  /* TSF of the unlock */
    uint8_t pspoll_unlocks;    /* unlocks counted */
    uint8_t pspoll_cnt;        /* the PS-Poll counter */
    uint8_t traffic_check_cnt; /* the traffic check's count */
    uint8_t traffic_uc_cnt;    /* its unicast count */
    BTCOEX_5934D btc;          /* the coexistence module's twelve bytes */
    /* wake-on-WLAN: the beacon after the remote wake-up's enable, for the later ones */
    uint8_t bcn_ssid_taken;
    uint8_t bcn_ssid_len;
    uint8_t bcn_ssid[32];
    uint8_t bcn_sec_taken;
    uint8_t bcn_sec_kind; /* 0 open, 1 privacy, 2 WPA, 3 RSN, 4 RSN and WPA */
    uint8_t dig_by_rssi;  /* bit 0: the dynamic initial gain by RSSI in power save */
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

/* The dispatcher of the host's commands and its handlers. */
void H2CCmdFunc_5934D(uint8_t cmd_id, uint8_t* p_payload);
#define WLANFW_H2C_HANDLERS(X)                                                                  \
    X(0x00, H2CHDL_RsvdPage)                                                                    \
    X(0x01, H2CHDL_JoinInfo)                                                                    \
    X(0x14, H2CHDL_HW_INFO)                                                                     \
    X(0x1C, H2CHDL_Channel_Switch) X(0x1E, H2CHDL_TX_PAUSE_DRV_INFO) X(0x20, H2CHDL_SetPwrMode) \
        X(0x21, H2CHDL_PSTuningParm) X(0x24, H2CHDL_P2PPSOffload) X(0x25, H2CHDL_PS_SCAN)       \
            X(0x26, H2CHDL_SAPPS) X(0x27, H2CHDL_InactivePS) X(0x3F, H2CHDL_S1_NULL1_CTRL)      \
                X(0x47, H2CHDL_Accepted47) X(0x60, H2CHDL_BTPSTDMA_5934D)                       \
                    X(0x69, H2CHDL_BTWifiCtrl_5934D) X(0xCC, H2CHDL_UnSupport_PlcpHdr_report)   \
                        X(0xCE, H2CHDL_Customer_Roaming_Func) X(0xD0, H2CHDL_IOT_FUNCS) \
                            X(0x40, H2CHDL_Set_MACID_Config_5934D_RAM)                  \
                                X(0x71, H2CHDL_BT_Port_ID_5934D)                        \
                                    X(0x03, H2CHDL_KeepAlive)                           \
                                        X(0x04, H2CHDL_DisconnectDecision)              \
                                            X(0x80, H2CHDL_WoWLAN)                      \
                                                X(0x81, H2CHDL_RemoteWakeUp)            \
                                                X(0x82, H2CHDL_AOACGlobalInfo)          \
                                                    X(0x83, H2CHDL_AOACRsvdpage1)       \
                                                        X(0x84, H2CHDL_AOACRsvdpage2)   \
                                                            X(0x88, H2CHDL_AOACRsvdpage3)     \
                                                                X(0x86, H2CHDL_D0ScanOffloadCtrl)
#define WLANFW_DECLARE_H2C(id, name) void name(uint8_t* p_payload);
WLANFW_H2C_HANDLERS(WLANFW_DECLARE_H2C)
#undef WLANFW_DECLARE_H2C
/* The handler of an id in the dispatcher's table (NULL: the unknown-id path). */
void (*H2CHandlerOf_5934D(uint8_t cmd_id))(uint8_t*);
void SetTxPauseDRVInfo(uint8_t mask, uint8_t value);
void MacidDropActionCommon(uint8_t macid, uint8_t drop);
void MediaConnectionCommon(uint8_t macid);
void MediaDisconnectionCommon(uint8_t macid);
/* The idle hook's check of H2C 0xCC: returns when the report is switched off (on Linux also
 * after max_rounds rounds; 0 on the chip: no bound). */
void Check_2SS_LDPC_Packet(uint32_t max_rounds);

/* ---- wlanfw_isr ----------------------------------------------------------------------- */
void WLAN_INT_HDL_RAM_5934D(void* p_data);
void FT_INT_HDL_RAM_5934D(void* p_data);
/* Where the host's halt request (HRCV bit 5) ends: an endless loop on the chip; the Linux
 * builds give a hook that returns, so the handler can be watched. */
void wlanfw_halt(void);
#define WLANFW_ISR_SUBHANDLERS(X)                                                               \
    X(ISR_TxPKTIn_5934D)                                                                        \
    X(ISR_TXCCX_5934D)                                                                          \
    X(ISR_RxDone_5934D)                                                                         \
    X(ISR_H2CCMD_5934D) X(ISR_HRCV_5934D) X(ISR_CTWEnd_5934D) X(ISR_BcnEarly_5934D)             \
        X(ISR_TBTT_5934D) X(ISR_BCNRx_5934D) X(ISR_RxBMC_MD1_5934D) X(ISR_RxBMC_MD0_5934D)      \
            X(ISR_RxUnicast_MD1_5934D) X(ISR_RxUnicast_MD0_5934D) X(ISR_TBTT1_5934D)            \
                X(ISR_GTimer0_5934D) X(ISR_GTimer1_5934D) X(ISR_GTimer2_5934D)                  \
                    X(ISR_GTimer3_5934D) X(ISR_GTimer4_5934D) X(ISR_RPWM_5934D)                 \
                        X(ISR_GTimer5_5934D) X(ISR_BCNERLY1_5934D) X(ISR_BTCMD_5934D)           \
                            X(ISR_C2HReady_5934D) X(ISR_BcnEarlyAGG_5934D) X(ISR_GTimer6_5934D) \
                                X(ISR_GNT_BT_RISE_5934D) X(ISR_GNT_BT_FALL_5934D)               \
                                    X(ISR_TSF_BIT32_TOGGLECommon) X(ISR_Scoreboard_5934D)       \
                                        X(ISR_One_Wire_Mailbox_5934D)
#define WLANFW_DECLARE_ISR(name) void name(void);
WLANFW_ISR_SUBHANDLERS(WLANFW_DECLARE_ISR)
#undef WLANFW_DECLARE_ISR

/* ---- wlanfw_powerctl ------------------------------------------------------------------ */
#define TXPAUSE_REASON_TXWAIT 0x47u
#define TXPAUSE_REASON_TXWAIT_DONE 0x48u
#define TXPAUSE_REASON_TIMEOUT_FLEX 0x5Au
#define TXPAUSE_REASON_TIMEOUT 0x5Bu
#define TXPAUSE_REASON_DRV 0x57u
#define TXPAUSE_REASON_SAPPS 0x31u
#define TXPAUSE_REASON_DROP 0x44u
#define TXPAUSE_REASON_DROP_MASK 0x6Fu
void PsOpenRF_5934D(void);
void PsCloseRF_5934D(void);
void WriteTxPause_5934D(uint8_t value, uint8_t reason);
void WriteTxPauseWithMask_5934D(uint8_t mask, uint8_t value, uint8_t reason);
void SetTxPauseFWInfo_5934D(uint8_t mask, uint8_t value);
uint8_t WaitTxStateMachineOk_5934D(void);
uint8_t WaitCPUMGQEmpty_5934D(void);
void Register_Backup(void);
void SysClkDown_5934D(void);
void SysClkUp_5934D(void);
void AONTSFSync_5934D(void);
uint8_t GetRPWMValueCommon(void);
void CheckTSFIsStableCommon(uint8_t expected);
void WaitHWStateReadyCommon(void);
/* The packed RF fields: from the RF registers, and back into them (latch bits around). */
void RfDlpsParmPack(uint32_t words[2]);
void RfDlpsParmRestore(const uint32_t words[2]);
/* Reads back what Register_Backup kept behind the descriptors (last: the last index). */
void wlanfw_retention_read_back(uint32_t last);
/* The clock is down at 32 kHz (both permission and going-down set). */
int wlanfw_clock_is_down(void);
/* The retention image behind the register descriptors: the first word after them. */
#define WLAN_CAM_BASE 0x40081A00u
#define WLAN_CAM_SLOTS 32u
#define WLAN_CAM_SAVED 4u

/* ---- wlanfw_powersave ----------------------------------------------------------------- */
/* Refusal classes of register 0x1B9. */
#define PS_REFUSE_NULL 1u
#define PS_REFUSE_S2 2u
#define PS_REFUSE_S4 4u
#define PS_REFUSE_32K 8u
/* SoftAP control byte. */
#define SAP_ENABLE 0x01u
#define SAP_USE_PS 0x02u
#define SAP_HOST_OPTION 0x04u
#define SAP_HOST_KEEPS_POWER 0x08u
#define SAP_AWAKE 0x10u
#define SAP_WAIT_HOST 0x20u
typedef struct {
    uint8_t ctrl;
    uint8_t sap_awake_time;
    uint8_t sap_sleep_time;
    uint8_t idle_count;
} SAP_PS_INFO;
typedef struct {
    uint8_t ctrl; /* bit 0 enable, bit 1 32 kHz regardless of the MAC state */
    uint8_t ips_period;
    uint8_t ips_agg_count;
    uint8_t ips_countdown;
} INACTIVE_PS_INFO;
/* The beacon-early learning state. */
typedef struct {
    int32_t margin_sum;
    int32_t last_margin;
    int32_t margin1;
    int32_t margin2;
    uint32_t cur_offset;
    uint32_t prev_offset;
    int32_t prev_m;
    uint16_t accumulator;
    uint16_t start_value;
    uint8_t calib_count;
    uint32_t calib_sum;
    uint32_t calib_average;
    uint8_t learned_at_min;
    uint8_t ceiling;
    uint8_t rounds;
    uint8_t tracking;
    int32_t min_margin;
    int32_t max_margin;
    uint8_t value_at_min;
    uint8_t calibrating;
    uint8_t out_of_range;
    uint8_t samples;
} BCN_EARLY_PID;
extern SAP_PS_INFO SapPsInfo;
extern INACTIVE_PS_INFO InactivePSInfo;
extern BCN_EARLY_PID BcnEarlyPID;
uint8_t PS_32K_Condition_Match(void);
uint8_t S1_null1_condition_match(void);
void PS_S1ToS0orS2State_5934D_RAM(void);
void PsPollToUnlockS4condition(void);
void SleepTo32K(void);
void BcnEarlyAdjustByDeltaTSFPID_5934D(void);
void LowPowerRxBeacon(uint8_t on);
void PS_OnBeacon(void);
void SAPLPS(void);
void InactivePSEnableHEL(uint8_t enable);
/* The low-power beacon reception flag (LowPowerRxBeacon), for tests. */
uint8_t wlanfw_ps_low_power_rx(void);

/* ---- wlanfw_p2pps --------------------------------------------------------------------- */
uint8_t ConditionMatchedForGO32K(void);
uint8_t CheckAPStateToChangePSState(uint8_t target);
void P2PPS_ClientCheckDeferOperation(void);
void RFOffBCNToHDL(void);
void P2PPS_OnBeacon(void);

/* ---- wlanfw_wowlan: the receive FIFO's services ---------------------------------------- */
/* 1 when the receive DMA is idle (0x40080286 bit 1) within 2001 tests 10 us apart; else sets
 * bit 2 of 0x400801C1 and returns 0. */
uint8_t WaitRXDMAIdle(void);
/* Drops the receive FIFO up to ptr. */
void UpdateRxFFReadPtr_DropPkt(uint16_t ptr);
/* A length rounded up to a multiple of 8. */
uint16_t PageOffsetAlignment(uint16_t n);
/* 1 a packet can be dropped, 2 the receive DMA is busy, 4 dropping is disabled. */
uint8_t DropCHK(void);
/* 1 when the scanned packet is to be dropped. */
uint8_t DropDecision(void);
/* The receive scan of the remote wake-up (the common task's signal 0x10, after WaitRXDMAIdle). */
void RemoteWakeUp(void);
/* Drops every packet of the receive FIFO while the remote wake-up is on. */
void ClearRxBuff(void);
/* The ARP and neighbour-solicitation answers: the position of the frame in the receive buffer
 * and its MAC header length (with the IV); non-zero when the frame was handled. */
uint8_t OnARP(uint16_t frame, uint8_t hdr_len);
uint8_t OnNS(uint16_t frame, uint8_t hdr_len);
uint8_t IsIPV6(uint16_t frame, uint8_t hdr_len);
void IssueNA(const uint8_t* p_dst_ip, const uint8_t* p_dst_mac, const uint8_t* p_target,
             const uint8_t* p_link_addr, uint8_t key, uint8_t mode);
void FillIpv6PseudoHeader(const uint8_t* p_dst, const uint8_t* p_src, uint32_t payload_len,
                          uint8_t next_header);
/* The beacon checks: the SSID and the security kind of the first beacon after the enable, and
 * the RSSI wake (the PHY status at desc + 24). */
uint8_t GetBeaconIE(uint16_t elements, uint8_t id, uint16_t length);
uint8_t Wifi_RSSI_WakeUp(uint16_t phy_status);
uint8_t Get_ABS_RSSI(uint8_t byte1, uint8_t gain, uint8_t lna_idx);
void FwDisConnectWakeUpHost(uint8_t reason_code);
uint8_t CHKMoreDatabBit(uint16_t frame);
/* The PHY library's gain control by the RSSI of the PHY status in power save. */
void ram_dig_by_rssi_lps(uint16_t phy_status);
/* The remote wake-up's function switches of the TavoWoW version 2 checks; InitWoWLAN does
 * nothing. */
void EnableRemoteWakeUpAllFunc(void);
void DisableRemoteWakeUpAllFunc(void);
void InitWoWLAN(void);

/* ---- wlanfw_wowv2: TavoWoW version 2 ----------------------------------------------------- */
/* Clears function bit 6, the four pages of H2C 0x84, the information's five words, the lost
 * count and the interval counter (InitRemoteWakeUp calls it). */
void InitTavoWoWLANVer2(void);
void enableTavoWowLanVer2(void);
/* InitTavoWoWLANVer2 when function bit 6 is set. */
void disableTavoWowLanVer2(void);
/* H2C 0x81 byte 0 bit 6: on reads the information page and the patterns. */
void TavoWoWLANVer2_hdl(uint8_t on);
void getTavoWoWVer2Info(void);
void parsePatternInfo(void);
/* The receive scan's checks of a UDP packet, ip the IPv4 header's position in the receive
 * buffer: 1 or 0. OnWakeUpPktVer2 wakes the host (reason 0x30) on a match. */
uint8_t checkNICIPv4Ver2(uint16_t ip);
uint8_t checkNICUDPPortVer2(uint16_t ip);
uint8_t OnAckPattern(uint16_t ip);
uint8_t OnWakeUpPktVer2(uint16_t ip);
/* The keep-alive's next IPv4 identification, ip its header's position in the packet window. */
void updateIPIDVer2(uint16_t ip);

/* ---- wlanfw_scanoffload: the channel survey and the network-list match ------------------- */
/* The scan control: the first four bytes of the hardware-parameter block. */
typedef struct {
    uint8_t fun_en; /* H2C 0x86 byte 0 bits 0-4 (H2C_SCAN_*) */
    uint8_t loc_probe_packet;
    uint8_t loc_scan_info;
    uint8_t loc_SSID_info;
} SCAN_CTRL;
typedef struct {
    uint8_t channel;
    uint8_t gain; /* bits 0-3 of base-band register 0xE08 when not 0 */
    uint8_t dwell;
    uint8_t send_probe;
} CHANNEL_INFO;
#define SCAN_CMD_INFO_BYTES 9u
typedef struct {
    uint8_t index;
    uint8_t saved_c50;
    uint8_t saved_c58;
    /* survey page bytes 0-8 */
    uint8_t NumOfchannels;
    uint8_t OriginalChl;
    uint8_t OriginalBW;
    uint8_t Originalch40offset;
    uint8_t Originalch80offset;
    uint8_t bPriodScan;
    uint8_t PriodScanTime;
    uint8_t ScanInfo7;
    uint8_t ChannelOption; /* passed to channel selection */
    CHANNEL_INFO chInfo;
    uint8_t saved_608;
    uint8_t last_rpwm;
    uint16_t saved_6a0;
    uint8_t drop_set; /* the survey enabled receive dropping */
} SURVEY_PARA;
#define SCAN_PROFILES 3u
#define SCAN_SSID_MAX 32u
typedef struct {
    uint8_t len;
    uint8_t ssid[SCAN_SSID_MAX];
} PROFILE_SSID;
/* The network-list block (pNetworkListInfo). */
typedef struct {
    PROFILE_SSID Profile_SSID[SCAN_PROFILES];
} NETWORK_LIST_INFO;
extern SURVEY_PARA surveyPara;
/* 1 while a survey runs: the receive scan passes beacons and probe responses to
 * onBeaconOrProbeRsp (when fun_en has bit 1 or 3). */
extern uint8_t bScanStart;
/* Software timer 3 (starts a survey) and 4 (one channel step). */
void surveyCmdHdl(void);
void surveyTimerHdl(void);
/* frame: the frame's position in the receive buffer; length: the packet length (with FCS). */
void onBeaconOrProbeRsp(uint16_t frame, uint16_t length);
void compareInfoWithNetworkList(uint16_t frame, uint16_t length);
/* The offset from the frame of the first element with the id; 0 when there is none. */
uint16_t getElementOffset(uint16_t frame, uint8_t id, uint16_t length);
uint8_t compareOUI(void);
void checkRXFIFOStatus(void);
void getScanCmdInfo(void);
void getSSIDInfo(void);
void getNextChannelInfo(uint8_t index);
void SetRegBeforeScan(void);
void RestoreRegAfterScan(void);
uint8_t check_channel(uint8_t channel);
void issueProbeRsq(uint8_t page);
void RestartScanTimer(void);

/* ---- routines of the firmware's other modules ------------------------------------------ */
void DisconnectTxNullChk(uint8_t which);
void DisconnectChk(void);
/* Sends one keep-alive packet (a null frame or the keep-alive ARP). */
void TryPKT(void);
/* The ARP sender of the wake-on-WLAN answers: mode 0 answers the request of ip/mac, mode 1
 * sends the keep-alive ARP to its stored target. */
void issue_ARP(const uint8_t* p_ip, const uint8_t* p_mac, uint8_t key, uint8_t mode);
/* Starts the firmware's software timer 3 with the period (the scan offload's timer). */
void StartSWTimer3(uint8_t period);
void Change_PS_State_5934D(uint8_t state, uint8_t force);
void PSModeSetting_5934D_RAM(uint8_t mode);
uint32_t SOCPS_DsleepWakeStatusGet(void);
void SetPwrStateReg_5934D_RAM(uint8_t which, uint8_t value);
void SetBcnEarlyAndTimeout_5934D_RAM(uint8_t ahead, uint8_t early, uint8_t timeout, uint8_t step);
void WakeUpHost_5934D(uint8_t reason);
/* The mask ROM's byte-string check: 1 as soon as, walking from the last byte to the first, a
 * byte of b is below the byte of a at the same index; 0 when none is (not an ordering). */
uint8_t VNmemcmpBackward_5934D_RAM(const uint8_t* p_a, const uint8_t* p_b, uint8_t len);
/* Power save, beacon early, SoftAP and inactive power save, P2P, rate adaptation,
 * coexistence and keep-alive routines the handlers call. */
void TxPktInPSOn(void);
void PSBcnEarlyProcess(void);
void PSBcnAggEarlyProcess(void);
void PSBcnEarlyC2H(uint8_t aggregated);
void PSRxBcnProcess(void);
void PsBcnToProcess(void);
void CheckTrafficLeakage(void);
void InitBcnEarlyAdjustPID(void);
void LowPowerBcnRxOn(void);
void PSPollUnlockCheck(void);
void SAPPSEarlyHDL(void);
void SAPPSTBTTHDL(void);
void SAPPSTimeOutHDL(void);
void InactivePSTBTTHDL(void);
void InactivePSBCNAggEarlyHDL(void);
void ISR_TxNull0_5934D(void);
void ISR_TxNull1_5934D(void);
void ISR_P2PRFOn_5934D(void);
void ISR_P2PRFOff_5934D(void);
void ISR_TxrptCntFull_5934D(void);
void ISR_TryDone_5934D(void);
void AutoChangeP2PPSOwnerState(void);
void ChangeP2PPSOwnerState(uint8_t target);
uint8_t CheckGOPSStateOn(void);
void CheckLPSTxPktInInAPRFOn(void);
void P2PPS_RFOnForSmartPS(void);
void KeepAliveChk(void);
void issueKeepAlivePkt(void);
void PHY_SwitchChannel(uint8_t channel, uint8_t bandwidth, uint8_t offset, uint8_t option);
void PHY_SetBWMode(uint8_t bandwidth, uint8_t offset);
void PHY_ConfigRFFrontEnd(uint32_t rf_18);
/* The debugger's hook, called on every idle pass. */
void wlanfw_debug_hook(void);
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
#define WLANFW_RAM_PS_SLOTS(X)                                \
    X(SetSmartPSTimer_Ptr, SetSmartPSTimer_5934D_RAM)         \
    X(Legacy_PS_Setting_Ptr, Legacy_PS_Setting_5934D_RAM)     \
    X(PS_S2_Condition_Match_Ptr, PS_S2_Condition_Match_5934D) \
    X(PS_S4_Condition_Match_Ptr, PS_S4_Condition_Match_5934D)
/* (none left: the wake-on-WLAN compare is typed below) */
#define WLANFW_RAM_LATER_SLOTS(X)
/* The rate adaptation's and the coexistence's slots without arguments (wlanfw_rateadapt.h,
 * wlanfw_btcoex.h declare them). */
#define WLANFW_RAM_COEX_SLOTS(X)                                        \
    X(InitRAInfo_rsvd_Ptr, InitRAInfo_rsvd_5934D_RAM)                   \
    X(BTypeTDMABCNEarly_Ptr, BTypeTDMABCNEarly_5934D)                   \
    X(BTypeTDMATBTThdl_Ptr, BTypeTDMATBTThdl_5934D)                     \
    X(BTypeTDMATimeOuthdl_Ptr, BTypeTDMATimeOuthdl_5934D)               \
    X(InitBTMailbox_Ptr, InitBTMailbox_5934D_RAM)                       \
    X(MailboxINTHDL_Patch_Ptr, MailboxINTHDL_Patch_5934D)               \
    X(BTRoleChangeDefaultSetting_Ptr, BTRoleChangeDefaultSetting_5934D) \
    X(FlexibleExtensionDecision_Ptr, FlexibleExtensionDecision_5934D)

/* RAM slots whose routine has no stated arguments: X(slot, routine). */
#define WLANFW_RAM_PLAIN_SLOTS(X)   \
    WLANFW_RAM_PS_SLOTS(X)          \
    WLANFW_RAM_LATER_SLOTS(X)       \
    WLANFW_RAM_COEX_SLOTS(X)        \
    X(IssuePSPoll_Ptr, IssuePSPoll) \
    X(ChangeTransmiteRate_Ptr, ChangeTransmiteRate)

/* RAM slots whose routine is typed above: X(slot, routine). */
#define WLANFW_RAM_TYPED_SLOTS(X)                                           \
    X(SendSignalCommon_Ptr, SendSignalCommon_5934D)                         \
    X(OSSendSignalCommon_Ptr, OSSendSignalCommon_5934D)                     \
    X(ISRSendSignalCommon_Ptr, ISRSendSignalCommon_5934D)                   \
    X(H2CCmdFunc_Ptr, H2CCmdFunc_5934D)                                     \
    X(H2CInQueue_Ptr, H2CInQueue_5934D_RAM)                                 \
    X(H2CDeQueue_Ptr, H2CDeQueue_5934D_RAM)                                 \
    X(C2HDeQueue_Ptr, C2HDeQueue_5934D_RAM)                                 \
    X(Change_PS_State_Ptr, Change_PS_State_5934D)                           \
    X(PSModeSetting_Ptr, PSModeSetting_5934D_RAM)                           \
    X(IssueNullData_Ptr, IssueNullData)                                     \
    X(SetPwrStateReg_Ptr, SetPwrStateReg_5934D_RAM)                         \
    X(SetBcnEarlyAndTimeout_Ptr, SetBcnEarlyAndTimeout_5934D_RAM)           \
    X(PsOpenRF_Ptr, PsOpenRF_5934D)                                         \
    X(PsCloseRF_Ptr, PsCloseRF_5934D)                                       \
    X(WaitTxStateMachineOk_Ptr, WaitTxStateMachineOk_5934D)                 \
    X(WriteTxPause_Ptr, WriteTxPause_5934D)                                 \
    X(WriteTxPauseWithMask_Ptr, WriteTxPauseWithMask_5934D)                 \
    X(BT_TDMA_Slot_Operation_0and3_Ptr, BT_TDMA_Slot_Operation_0and3_5934D) \
    X(AOAC_ANT_SWT_Ptr, AOAC_ANT_SWT_5934D)                                 \
    X(DacSwing_Ptr, DacSwing_5934D_RAM)                                     \
    X(WakeUpHost_Ptr, WakeUpHost_5934D)                                     \
    X(InitialRateUpdate_Ptr, InitialRateUpdate_5934D_RAM)                   \
    X(BT_TDMA_Slot_Operation_1and4_Ptr, BT_TDMA_Slot_Operation_1and4_5934D) \
    X(BT_TDMA_Slot_Operation_2and5_Ptr, BT_TDMA_Slot_Operation_2and5_5934D) \
    X(BackupAntennaSetting_Ptr, BackupAntennaSetting_5934D)                 \
    X(VNmemcmpBackward_Ptr, VNmemcmpBackward_5934D_RAM)

#define WLANFW_DECLARE_PLAIN_ROUTINE(slot, routine) void routine(void);
WLANFW_RAM_PS_SLOTS(WLANFW_DECLARE_PLAIN_ROUTINE)
WLANFW_RAM_LATER_SLOTS(WLANFW_DECLARE_PLAIN_ROUTINE)
#undef WLANFW_DECLARE_PLAIN_ROUTINE

/* Every slot has the type of its default routine. */
#define WLANFW_DECLARE_SLOT(slot, routine) extern __typeof__(&routine) slot;
WLANFW_RAM_PLAIN_SLOTS(WLANFW_DECLARE_SLOT)
WLANFW_RAM_TYPED_SLOTS(WLANFW_DECLARE_SLOT)
WLAN_ROM_PLAIN_SLOTS(WLANFW_DECLARE_SLOT)
WLAN_ROM_TYPED_SLOTS(WLANFW_DECLARE_SLOT)
WLAN_ROM_ENGINE_SLOTS(WLANFW_DECLARE_SLOT)
#undef WLANFW_DECLARE_SLOT

#ifdef __cplusplus
static_assert(sizeof(TAVOWOW_VER2_INFO) == 86, "the TavoWoW version 2 record has 86 bytes");
static_assert(sizeof(NETWORK_LIST_INFO) == 99, "the SSID profiles have 99 bytes");
static_assert(sizeof(NETWORK_LIST_INFO) <= sizeof(((SYS_MIB*)0)->NetworkListInfo),
              "the SSID profiles fit the network-list block");
static_assert(sizeof(SCAN_CTRL) <= sizeof(((SYS_MIB*)0)->HwParm), "the scan control fits");
}
#else
_Static_assert(sizeof(TAVOWOW_VER2_INFO) == 86, "the TavoWoW version 2 record has 86 bytes");
_Static_assert(sizeof(NETWORK_LIST_INFO) == 99, "the SSID profiles have 99 bytes");
_Static_assert(sizeof(NETWORK_LIST_INFO) <= sizeof(((SYS_MIB*)0)->NetworkListInfo),
               "the SSID profiles fit the network-list block");
_Static_assert(sizeof(SCAN_CTRL) <= sizeof(((SYS_MIB*)0)->HwParm), "the scan control fits");
#endif

#endif
