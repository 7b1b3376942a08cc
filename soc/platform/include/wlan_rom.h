/*
 * The chip's mask ROM as the WLAN firmware calls it: routines whose names end in _5934D_ROM,
 * and the firmware's RAM routines that live outside its objects (IssueNullData, IssuePSPoll,
 * ChangeTransmiteRate). On the chip they are resolved by the ROM's symbol table; in the Linux
 * builds soc/platform/wlan_rom.cpp stands in for them: it records every call in order and
 * does what the tests depend on (wlan_mac_sim.h reads the record back).
 *
 * ROM code reaches the firmware's state through the data pointers the routine table sets
 * (pC2HEvt, pIntHdl, pMediaStatus, ...), declared here as the ROM sees them.
 */
#ifndef SOC_WLAN_ROM_H
#define SOC_WLAN_ROM_H

#include <stdint.h>

#include "wlanfw_host_if.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- what the ROM reads through the firmware's data pointers ---------------------------- */

/* The C2H ring: eight records, then the read and write indexes. */
#define WLAN_C2H_RING 8u
typedef struct {
    C2H_EVT_HDR c2h_sfbuff[WLAN_C2H_RING];
    uint8_t c2h_r_ptr;
    uint8_t c2h_w_ptr;
    uint8_t c2h_seq; /* the next cmd_seq the enqueue routine gives */
} C2H_EVT;

/* The interrupt block: masks and latched statuses of the three interrupt register groups. */
typedef struct {
    uint8_t wlanimr[4];
    uint8_t wlanisr[4];
    uint8_t wlanimr2[4];
    uint8_t wlanisr2[4];
    uint8_t ftimr[4];
    uint8_t ftisr[4];
} HAL_DATA_5934D;

/* Media status: connected flags of MAC identifiers 0..15 (one bit each) and the highest. */
typedef struct {
    uint8_t bConnected[2];
    uint8_t MaxConnectedMacid;
} MEDIA_STATUS;

/* The H2C ring: ten entries, the next to execute and the next free one. */
#define WLAN_H2C_RING 10u
typedef struct {
    H2C_EVT_CONTENT H2CFWBuff[WLAN_H2C_RING];
    uint8_t H2CRPtr;
    uint8_t H2CWPtr;
} H2C_EVT;

/* Reserved-page locations (page numbers in the TX buffer). */
typedef struct {
    uint8_t loc_probersp;
    uint8_t loc_pspoll;
    uint8_t loc_nulldata;
    uint8_t loc_QosNull;
    uint8_t loc_BT_QoSNull;
    uint8_t loc_CTS2Self;
    uint8_t loc_LTECOEX_QoSNull;
} RsvdPageLoc;

/* The power-save block, as far as start-up sets it; the power-save code adds to it. */
typedef struct {
    uint8_t ps_mode;
    uint8_t smart_ps;
    uint8_t RLBM;
    uint8_t last_rpwm;
    uint8_t current_ps_state;
    uint8_t Enter32KHzPermission;
    uint8_t IsGoingTo32K;
    uint8_t bcn_period; /* listen period of the general timer, 1 ms units x 8 */
    uint8_t ScanEn;
    uint8_t DLPS_En;
    uint8_t DLPS_End_Entry;
    /* set by the command handlers and the interrupts */
    uint8_t ps_flags;        /* bit 2 cleared by power mode 1 */
    uint8_t ps_ctrl;         /* bit 1 from H2C 0x20; bits 3, 6, 7 cleared when MAC id 0 leaves */
    uint8_t listen;          /* the listen byte (two nibbles of H2C 0x20 p[1]) */
    uint8_t companion;       /* H2C 0x20 p[0] bit 7 */
    uint8_t BcnEarlyC2HEn;   /* the beacon-early C2H switch */
    uint8_t PsPollBcnEn;     /* the PS-Poll beacon switch */
    uint8_t BcnEarlyStep;    /* the beacon-early step */
    uint8_t BcnEarlyTime;    /* the beacon-early time, eighths */
    uint8_t ScanPwrState;    /* the requested state kept during a scan */
    uint8_t PSPollRetryCnt;  /* PS-Poll retry count */
    uint8_t BcnEnter32kMode; /* the host allowed the 32 kHz clock (RPWM bit 0) */
    uint8_t flags2;          /* bit 4: beacon-early interrupts stopped by RPWM */
    uint8_t BCNAggEn;
    uint8_t BcnTraceDone;
    uint8_t RxBcnCount;
    uint8_t ReachBcnLimitCount;
    uint8_t BcnEarlyShift;
    uint8_t BcnAheadShift;
    uint8_t CurrentEarly;
    uint8_t CurrentTimeOut;
    uint8_t TimeOutLimit;
    uint8_t BCNTOLimit;
    uint8_t BcnEarlyPeriodFlag;
    uint8_t BcnEarlySettingFlag;
    uint8_t DTIMTimeOut;
    uint8_t ps_data_open; /* bit 0 unicast pending, bit 4 beacon wait, bits 1-2 broadcast */
    uint8_t bTIM_Flag;
    uint8_t Fix_Delay_forward;
    uint8_t pstrx_rxcnt_period;
    uint8_t TrafficCheckArmed;
    uint8_t ClkRequestEnable;
    uint8_t BCNNumForDRV;
    uint8_t BcnCount;
    uint8_t MissBcnCount;
    uint16_t TBTTCount;
    uint32_t TSFOnTBTT;
    /* the power-save module's fields */
    uint8_t TxNull0;              /* null frame 0 outstanding */
    uint8_t TxNull1;              /* null frame 1 outstanding */
    uint8_t TxNull0ok;            /* null frame 0 acknowledged */
    uint8_t TxNull1ok;            /* null frame 1 acknowledged */
    uint8_t RfOffLicenseForBCNRx; /* a beacon was received since power save started */
    uint8_t ps_dtim_flag;         /* general timer 1 is the broadcast wait */
    uint8_t AwakeInterval;
    uint8_t AckNull0;
    uint8_t Null0_rty_cnt;
    uint8_t Null0_rty_lmt;
    uint8_t ps_dtim_period;
    uint8_t ps_dtim_cnt;
    uint8_t bcn_to_cnt;
    uint8_t bcn_to_times_cnt;
    uint8_t ps_bcn_to; /* the beacon timeout, eighths */
    uint8_t BcnEarlyShiftMax;
    uint8_t DefaultBcnEarly;
    uint8_t XtalDelay;
    uint16_t ps_drv_early_itv; /* CurrentEarly / 8, as written to 0x558 */
    uint16_t BcnDurationUnion;
    uint32_t TSFOnRxBcnUnion;
    uint32_t TSFOnBcnEarlyUnion;
    uint8_t BcnReceiveDrvBuffer;
    uint8_t ListenCount;
    uint8_t DtimCount;
    uint8_t EarlyUnits;
    uint32_t BcnTsfTotal; /* TSF time covered by received beacons */
    uint32_t BcnLastTsf;  /* the TSF of the last beacon kept (all ones: none yet) */
    uint32_t BcnLastDelta;
} PS_PARM;

extern C2H_EVT* pC2HEvt;
extern H2C_EVT* pH2CEvt;
extern RsvdPageLoc* pRPL;
extern PS_PARM* pPSParm;
extern HAL_DATA_5934D* pIntHdl;
extern MEDIA_STATUS* pMediaStatus;
/* The other blocks of the state, as bytes (their owners give them their layout). */
extern uint8_t* pQPM;
extern uint8_t* pDEBUG;
extern uint8_t* pRA;
extern uint8_t* pIpSec;
extern uint8_t* pDataCtrlParm;
extern uint8_t* pOpModeParm;
extern uint8_t* pMsgKeyParm;
extern uint8_t* pMichaelPktParm;
extern uint8_t* pHwParm;
extern uint8_t* pP2PPSInfo;
extern uint8_t* pPSTParm;
extern uint8_t* pPSBTParm;
extern uint8_t* pBtTdmaParm;
extern uint8_t* pBTTxStatus;
extern uint8_t* pBtParm;
extern uint8_t* pWIFI_Info;
extern uint8_t* pBT_Page_Scan_Interval;
extern uint8_t* pBT_Init_Info;
extern uint8_t* pAOACInfo;
extern uint8_t* pARPInfo;
extern uint8_t* pIpv6PseudoHeaderInfo;
extern uint8_t* pSecurityInfo;
extern uint8_t* pAOACReport;
extern uint8_t* pteredo_info;
extern uint8_t* pRWV2;
extern uint8_t* pNetworkListInfo;
extern uint8_t* pAOACGlobalInfo;
extern uint8_t* pAOACPage1;
extern uint8_t* pNDPInfo[2];
extern uint8_t* pstainfo_ra[16];
/* The rate adaptation's tables the ROM's rate routines read. */
extern uint8_t* pARFB_table;
extern const uint8_t* pRATE_UP_FAIL_WAITING;

/* ---- routines with a stated role ------------------------------------------------------- */

/* Copies the record into the ring of pC2HEvt at c2h_w_ptr, giving it the next cmd_seq. */
void C2HInQueue_5934D_ROM(C2H_EVT_HDR* p_record);
/* Hands one record to the host as a C2H packet. */
void IssueC2HPKT_5934D_ROM(C2H_EVT_HDR* p_record);
/* 1 while the MAC identifier is connected. */
uint8_t GetMediaStatus_5934D_ROM(uint8_t macid);
void SetMediaStatus_5934D_ROM(uint8_t macid, uint8_t connected);
/* Set or clear bits of one byte (index 0..3) of an interrupt mask register and of its copy
 * in the interrupt block: WLAN mask 0x130, FT mask 0x138. */
void setwlanimr_5934D_ROM(uint8_t index, uint8_t bits);
void clrwlanimr_5934D_ROM(uint8_t index, uint8_t bits);
void setftimr_5934D_ROM(uint8_t index, uint8_t bits);
void clrftimr_5934D_ROM(uint8_t index, uint8_t bits);
/* Start the MAC's general timer at register offset timer_reg; its expiry is an FT interrupt. */
void InitGTimer1ms_5934D_ROM(uint16_t timer_reg, uint8_t a, uint8_t b, uint8_t c, uint16_t count);
void InitGTimer32us_5934D_ROM(uint16_t timer_reg, uint8_t a, uint8_t b, uint8_t c, uint16_t count);
/* A byte of the receive buffer (window 0x400A0000) at position + offset, the sum wrapping at
 * 16 bits and within the buffer. */
uint8_t ReadRxBuff_5934D_ROM(uint16_t position, uint16_t offset);
/* Length of an IEEE 802.11 MAC header from its frame control bytes and header byte 4. */
uint8_t GetMACHeaderLen_5934D_ROM(uint8_t fc0, uint8_t fc1, uint8_t byte4);
/* Readies a reserved page; returns its offset in the TX buffer (page x 128). */
uint16_t IssueRsvdPagePacketSetting_5934D_ROM(uint8_t page, uint8_t one, uint8_t mode,
                                              uint8_t mode2);
void ResetPSParm_5934D_ROM(void);
/* The power-save mode of H2C 0x20 (the seven payload bytes). */
void PSSetMode_5934D_ROM(uint8_t* p_payload);
/* The coexistence register 0x778. */
void Write778_5934D_ROM(uint8_t value);
/* A command of len data bytes into the Bluetooth mailbox. */
void WL2BTMailbox_5934D_ROM(uint8_t cmd, uint8_t len, uint8_t* p_data);
void ChangeCoexTable_5934D_ROM(uint8_t index);
/* The extension interrupt mask (0x120) and its copy, as the WLAN and FT setters above. */
void setwlanimr2_5934D_ROM(uint8_t index, uint8_t bits);
void clrwlanimr2_5934D_ROM(uint8_t index, uint8_t bits);

/* ---- the rate adaptation's routines ----------------------------------------------------
 * The rate mask of a MAC id is the 8-byte entry at 0x400B0200 + 8 x macid: bytes 0-3 the
 * driver's mask, bytes 4-7 the mask in use (bit n = rate index n), which the refresh keeps
 * as the driver's mask within the fallback entry of the station's RateID. */
/* The percentage of num in den (0 when den is 0), at most 100. */
uint8_t Count_Ratio_5934D_ROM(uint16_t num, uint16_t den);
/* The next rate index above rate, at most highest, in the mask in use, into the station's
 * ra_candidate_rate1 (rate itself when there is none). */
void RateUp_search_RateMask_5934D_ROM(uint8_t rate, uint8_t highest, uint8_t macid);
/* The next rate index below rate, at least lowest, into ra_candidate_rate1 (lowest when there
 * is none). */
void RateDown_search_RateMask_5934D_ROM(uint8_t rate, uint8_t lowest, uint8_t macid);
/* The highest rate of the mask in use at or below rate (the lowest of the mask when none). */
uint8_t check_rate_5934D_ROM(uint8_t macid, uint8_t rate);
/* Writes the mask in use and takes highest_rate and lowest_rate from it. */
void Set_arfr_5934D_ROM(uint8_t macid, uint32_t mask);
/* The mask in use from the driver's mask and the station's fallback entry. */
void ArfrRefresh_5934D_ROM(uint8_t macid);
/* The first rate of a station from its signal strength, applied without a try. */
void InitialRateByRssi_5934D_ROM(uint8_t macid, uint8_t rssi);
/* Clears the station's collected report (TOTAL, DROP, BUPDATE, RTY). */
void ResetTxrpt_5934D_ROM(uint8_t macid, uint8_t all);
/* A try that went well after a rate rise: the ROM settles the station's rate. */
void RateDownTrying_5934D_ROM(uint8_t macid, uint8_t rate);

/* ---- the coexistence's routines ---------------------------------------------------------- */
/* Arms the coexistence timer for period ms (0: not armed); its expiry is general timer 6's
 * FT interrupt. bt_slot: the BT slot length the TBTT hands over (0 from the other calls). */
void InitBTCoexTimer_5934D_ROM(uint8_t period, uint8_t bt_slot);
/* A QoS null frame for the Bluetooth slot. */
void IssueBTQNull_5934D_ROM(uint8_t power_bit, uint8_t nav_high, uint8_t nav_low);
/* A CTS-to-self frame from the reserved page with the duration (us). */
void IssueCTS2Self_5934D_ROM(uint8_t page, uint16_t duration);
/* The power bit of the frame at the offset of the TX buffer. */
void PowerBitSetting_5934D_ROM(uint8_t power_bit, uint16_t offset);

/* ---- finishing and sending a packet of a reserved page --------------------------------------
 * Positions of a packet are offsets in the packet window at 0x40090028 (a page's packet, 40
 * bytes past its transmit descriptor, is at page x 128). */
/* 1 when the CPU's management queue is empty (a page may be sent). */
uint8_t CheckCPUMGQEmpty_5934D_ROM(void);
/* Puts the next IV of the key into a protected frame of the packet window (nothing for an
 * unprotected frame): the transmit packet number (pPTKTXIV of pAOACReport) advanced by one, in
 * the layout of the pairwise cipher (pAOACGlobalInfo byte 0). */
void UpdateIV_5934D_ROM(uint16_t packet, uint8_t key);
/* Renews a checksum (RFC 1071) of the packet whose IP header is at position: kind 0 the IPv4
 * header checksum, 17 the UDP checksum over the IPv4 pseudo header, 58 the ICMPv6 checksum with
 * the 40-byte IPv6 pseudo header standing in place of the IPv6 header. The page is the caller's
 * scratch page, taken as given. The ROM's own slot (not in the firmware's routine table). */
void updateCheckSumVer2_5934D_ROM(uint8_t kind, uint16_t position, uint8_t page);
extern void (*updateCheckSumVer2_Ptr)(uint8_t kind, uint16_t position, uint8_t page);
#define WLAN_TXPKT_WINDOW 0x40090028u

/* ---- the software timers (counted down by the common task's signal 0x80) --------------------
 * Eight one-shot timers: a timer started with a period runs its handler at the period-th
 * count-down from then (period 0: at the next); a handler may start timers again. */
#define WLAN_SW_TIMERS 8u
typedef void (*sw_timer_fn)(void);
void StartSWTimer(uint8_t id, uint16_t period, sw_timer_fn handler);
void StopAllSWTimer(void);
/* One count-down of every running timer (the common task, on signal 0x80). */
void SWTimerCountDown_5934D_ROM(void);

/* ---- the PHY's channel services (recorded) --------------------------------------------- */
void SelectChannel(uint8_t channel, uint8_t bandwidth, uint8_t offset, uint8_t option);
void SetBWMode_N(uint8_t bandwidth, uint8_t offset, uint8_t option);

/* Power-state transitions the firmware's RAM code takes directly. */
void PS_S5ToS2State_5934D_ROM(void);
/* The transitions of the power-state machine: each does its register work and leaves
 * current_ps_state at its target (S0ToS1 and S2ToS3 send null frame 1 or 0 and mark it
 * outstanding; S3ToS2orS0 ends in S0 after an acknowledged null frame 0, else in S2). */
void PS_S0ToS1State_5934D_ROM(void);
void PS_S2ToS3State_5934D_ROM(uint8_t notify);
void PS_S3ToS2orS0State_5934D_ROM(void);
void PS_S2ToS4State_5934D_ROM(void);
void PS_S4ToS2State_5934D_ROM(uint8_t open_rf);
void PS_S2ToS5State_5934D_ROM(void);
void PS_S0ToS6State_5934D_ROM(void);
void PS_S6ToS0State_5934D_ROM(void);
/* 1 when every TX queue is empty. */
uint8_t TxQueueEmpty_5934D_ROM(void);
void SmartPS2InitTimerAndToGetRxPkt_5934D_ROM(void);

/* The latch routines of the interrupt handlers: read the status registers, keep the bits the
 * masks enable in the copies of pIntHdl, and clear those bits in hardware. */
void UpdateISRWlan_5934D(void);
void UpdateISRFT_5934D(void);

/* The ROM's command handlers (H2C ids in the firmware's dispatcher). */
#define WLAN_ROM_H2C_HANDLERS(X)                                                            \
    X(0x42, SetRssiSingle)                                                                  \
    X(0x43, APReqTxrpt)                                                                     \
    X(0x44, InitRateCollect)                                                                \
    X(0x49, Set_FW_Trace_en) X(0x61, BTInfo) X(0x62, ForceBTTxpwr) X(0x63, BTIgnoreWlanAct) \
        X(0x64, DACSwingValue) X(0x65, AntSelReverse) X(0x66, WLOpmode) X(0x67, BTMpH2C)    \
            X(0x68, BTControl) X(0x6C, BT_Page_Scan_Interval) X(0x6D, WLCalibration)        \
                X(0x6E, GNT_BT_CTRL) X(0x6F, BT_ONLY_TEST) X(0x70, BT_Init_Param)
#define WLAN_ROM_DECLARE_H2C(id, name) void H2CHDL_##name##_5934D_ROM(uint8_t* p_payload);
WLAN_ROM_H2C_HANDLERS(WLAN_ROM_DECLARE_H2C)
#undef WLAN_ROM_DECLARE_H2C

/* The firmware's RAM routines outside its objects. */
void IssueNullData(uint8_t power_bit, uint8_t retry_limit);
void IssuePSPoll(void);
void ChangeTransmiteRate(void);

/* ---- the wake-on-WLAN offload's security and packet routines --------------------------------
 * Cipher types (PairwiseEncAlg, GroupEncAlg of H2C 0x82): 0 none, 1 WEP-40, 2 TKIP, 4 CCMP,
 * 5 WEP-104, 6 WEP (other). A received IV is kept as 8 bytes: the 48-bit packet number (TKIP
 * TSC, CCMP PN) least significant byte first, then two zeros; a WEP IV as its three bytes. */
#define WLAN_SEC_NONE 0u
#define WLAN_SEC_WEP40 1u
#define WLAN_SEC_TKIP 2u
#define WLAN_SEC_CCMP 4u
#define WLAN_SEC_WEP104 5u
#define WLAN_SEC_WEP 6u
/* The IV length (0, 4 or 8) of a frame whose address 1 begins with a1_first: a group address
 * takes the group cipher, any other the pairwise one (pAOACGlobalInfo bytes 0, 1); the type
 * goes to *p_type. */
uint8_t GetIVLenAndSecurityType_5934D_ROM(uint8_t a1_first, uint8_t* p_type);
/* Reads the IV at position of the receive buffer (IEEE 802.11-2020 12.5.2.2 TKIP, 12.5.3.2
 * CCMP layouts) into p_iv[8]. */
void GetIV(uint16_t position, uint8_t type, uint8_t* p_iv);
/* The replay check of a received packet number against the stored one: 1 and the stored one
 * advanced when it is larger, else 0. WEP has no replay counter: 1, the IV kept. */
uint8_t AesTkipIvCheck_5934D_ROM(const uint8_t* p_rx_iv, uint8_t* p_stored);
uint8_t WepIvCheck_5934D_ROM(const uint8_t* p_rx_iv, uint8_t* p_stored);
/* The TKIP Michael MIC (IEEE 802.11-2020 12.5.2.3) of the MSDU of the page's frame, with the
 * transmit MIC key (pSecurityInfo bytes 48-55), appended; the descriptor's length grows by 8. */
void AppendTkipMIC_5934D_ROM(uint8_t page, uint8_t hdr_len);
/* RFC 1071: the 32-bit sum of the big-endian 16-bit words of len bytes at addr (a register
 * window), and the folded complement of a sum. */
uint32_t getSumValue_5934D_ROM(uint32_t addr, uint16_t len);
uint16_t getCheckSum_5934D_ROM(uint32_t sum);
/* The group key of the key index (the security CAM entry of that index, 16 key bytes, then
 * zeros) into p_key[32]. */
void ReadGTKData_5934D_ROM(uint8_t key_idx, uint8_t* p_key);
/* The ROM's answer to a group-key handshake frame at the position of the receive buffer. */
void OnWpa_offload_5934D_ROM(uint16_t position, uint16_t length);
/* The security engine's external key memory (the group-key handshake's keys) at addr. */
void IPSecSetExMemoryAddr_5934D_ROM(uint32_t addr);

#define WLAN_ROM_WOW_SLOTS(X)                                         \
    X(GetIVLenAndSecurityType_Ptr, GetIVLenAndSecurityType_5934D_ROM) \
    X(AesTkipIvCheck_Ptr, AesTkipIvCheck_5934D_ROM)                   \
    X(WepIvCheck_Ptr, WepIvCheck_5934D_ROM)                           \
    X(AppendTkipMIC_Ptr, AppendTkipMIC_5934D_ROM)                     \
    X(getSumValue_5934D_PTR, getSumValue_5934D_ROM)                   \
    X(getCheckSum_5934D_PTR, getCheckSum_5934D_ROM)                   \
    X(ReadGTKData_Ptr, ReadGTKData_5934D_ROM)                         \
    X(OnWpa_offload_Ptr, OnWpa_offload_5934D_ROM)                     \
    X(IPSecSetExMemoryAddr_5934D_PTR, IPSecSetExMemoryAddr_5934D_ROM)

/* Slots whose default is a mask-ROM routine without a stated signature: X(slot, routine). */
#define WLAN_ROM_PLAIN_SLOTS(X)                                                       \
    X(QPM_H2C_RADebugMonitor_Ptr, QPM_H2C_RADebugMonitor_5934D_ROM)                   \
    X(FillC2HContant_Ptr, FillC2HContant_5934D_ROM)                                   \
    X(C2HPKTRxDESC_Ptr, C2HPKTRxDESC_5934D_ROM)                                       \
    X(FillMailbox_Ptr, FillMailbox_5934D_ROM)                                         \
    X(WlanActCtrl_Ptr, WlanActCtrl_5934D_ROM)                                         \
    X(C2HBTMpRpt_Ptr, C2HBTMpRpt_5934D_ROM)                                           \
    X(BTRoleChangeTimerHDL_Ptr, BTRoleChangeTimerHDL_5934D_ROM)                       \
    X(InitBTypeTDMA2_Ptr, InitBTypeTDMA2_5934D_ROM)                                   \
    X(BTMailboxRetry_Ptr, BTMailboxRetry_5934D_ROM)                                   \
    X(C2HBTLoopback_Ptr, C2HBTLoopback_5934D_ROM)                                     \
    X(BTRoleChangeTBTTHDL_Ptr, BTRoleChangeTBTTHDL_5934D_ROM)                         \
    X(MailboxINTHDL_Ptr, MailboxINTHDL_5934D_ROM)                                     \
    X(BTNullSetting_Ptr, BTNullSetting_5934D_ROM)                                     \
    X(C2HBTInfo_Ptr, C2HBTInfo_5934D_ROM)                                             \
    X(ChkandChangePS_Ptr, ChkandChangePS_5934D_ROM)                                   \
    X(IssueQNull_Ptr, IssueQNull_5934D_ROM)                                           \
    X(ConfigListenBeaconPeriod_Ptr, ConfigListenBeaconPeriod_5934D_ROM)               \
    X(PS_S2ToS0State_Ptr, PS_S2ToS0State_5934D_ROM)                                   \
    X(EnlargeBcnEarlyAndTimeout_Ptr, EnlargeBcnEarlyAndTimeout_5934D_ROM)             \
    X(ResetBcnEarlyAdjustParm_Ptr, ResetBcnEarlyAdjustParm_5934D_ROM)                 \
    X(PollingReg_5934D_Ptr, PollingReg_5934D_ROM)                                     \
    X(AesTkipIvFun_Ptr, AesTkipIvFun_5934D_ROM)                                       \
    X(WepIvFun_Ptr, WepIvFun_5934D_ROM)                                               \
    X(wpa_supplicant_process_1_of_2_Ptr, wpa_supplicant_process_1_of_2_5934D_ROM)     \
    X(wpa_supplicant_decrypt_key_data_Ptr, wpa_supplicant_decrypt_key_data_5934D_ROM) \
    X(wpa_supplicant_send_2_of_2_Ptr, wpa_supplicant_send_2_of_2_5934D_ROM)           \
    X(write_cam_wow_Ptr, write_cam_wow_5934D_ROM)                                     \
    X(WriteCAM_Ptr, WriteCAM_5934D_ROM)                                               \
    X(ReadCAM_Ptr, ReadCAM_5934D_ROM)                                                 \
    X(AssignIvToKeyRsc_Ptr, AssignIvToKeyRsc_5934D_ROM)                               \
    X(AssignKeyRscToIV_Ptr, AssignKeyRscToIV_5934D_ROM)                               \
    X(IPSecDataIn_5934D_PTR, IPSecDataIn_5934D_ROM)                                   \
    X(IPSecDataOut_5934D_PTR, IPSecDataOut_5934D_ROM)                                 \
    X(IPSecFillDesrciptor_5934D_PTR, IPSecFillDesrciptor_5934D_ROM)                   \
    X(IPSWriteDescriptorIO_5934D_PTR, IPSWriteDescriptorIO_5934D_ROM)                 \
    X(IPSecDesrciptor_5934D_PTR, IPSecDesrciptor_5934D_ROM)                           \
    X(IPSecWriteDataIOMode_5934D_PTR, IPSecWriteDataIOMode_5934D_ROM)                 \
    X(IPSecGetDataIOMode_5934D_PTR, IPSecGetDataIOMode_5934D_ROM)                     \
    X(IPSecEngine_5934D_PTR, IPSecEngine_5934D_ROM)                                   \
    X(AESUnwrapSwap_5934D_PTR, AESUnwrapSwap_5934D_ROM)                               \
    X(AESEncrypt128_5934D_PTR, AESEncrypt128_5934D_ROM)                               \
    X(AESDecrypt128_5934D_PTR, AESDecrypt128_5934D_ROM)                               \
    X(AES_KeyExpansion_1W_5934D_PTR, AES_KeyExpansion_1W_5934D_ROM)                   \
    X(AES_CMAC_GenerateSubKey_1W_5934D_PTR, AES_CMAC_GenerateSubKey_1W_5934D_ROM)     \
    X(AES_Encrypt_1W_5934D_PTR, AES_Encrypt_1W_5934D_ROM)                             \
    X(FwlbkDbgPrtU16_5934D_PTR, FwlbkDbgPrtU16_5934D_ROM)                             \
    X(FwlbkMode_5934D_PTR, FwlbkMode_5934D_ROM)                                       \
    X(FwlbkPreparePkt_5934D_PTR, FwlbkPreparePkt_5934D_ROM)                           \
    X(FwlbkModeSel_5934D_PTR, FwlbkModeSel_5934D_ROM)                                 \
    X(FwlbkCheckRxPayload_5934D_PTR, FwlbkCheckRxPayload_5934D_ROM)                   \
    X(FwlbkSetCAM_5934D_PTR, FwlbkSetCAM_5934D_ROM)                                   \
    X(FwlbkUpdateParam_5934D_PTR, FwlbkUpdateParam_5934D_ROM)                         \
    X(FwlbkModeTxNoCheck_5934D_PTR, FwlbkModeTxNoCheck_5934D_ROM)                     \
    X(FwlbkModeTx_5934D_PTR, FwlbkModeTx_5934D_ROM)                                   \
    X(FwlbkModeMaclbk_5934D_PTR, FwlbkModeMaclbk_5934D_ROM)                           \
    X(FwlbkModeSecTest_5934D_PTR, FwlbkModeSecTest_5934D_ROM)                         \
    X(FwlbkModeAFElbk_5934D_PTR, FwlbkModeAFElbk_5934D_ROM)

/* Slots whose default is one of the typed mask-ROM routines below. */
#define WLAN_ROM_TYPED_SLOTS(X)                                             \
    X(C2HInQueue_Ptr, C2HInQueue_5934D_ROM)                                 \
    X(IssueC2HPKT_Ptr, IssueC2HPKT_5934D_ROM)                               \
    X(ResetPSParm_Ptr, ResetPSParm_5934D_ROM)                               \
    X(ReadRxBuff_Ptr, ReadRxBuff_5934D_ROM)                                 \
    X(IssueRsvdPagePacketSetting_Ptr, IssueRsvdPagePacketSetting_5934D_ROM) \
    X(InitGTimer32us_Ptr, InitGTimer32us_5934D_ROM)                         \
    X(InitGTimer1ms_Ptr, InitGTimer1ms_5934D_ROM)                           \
    X(GetMACHeaderLen_Ptr, GetMACHeaderLen_5934D_ROM)                       \
    X(Write778_Ptr, Write778_5934D_ROM)                                     \
    X(WL2BTMailbox_Ptr, WL2BTMailbox_5934D_ROM)                             \
    X(ChangeCoexTable_Ptr, ChangeCoexTable_5934D_ROM)                       \
    X(InitialRateByRssi_Ptr, InitialRateByRssi_5934D_ROM)                   \
    X(Set_arfr_Ptr, Set_arfr_5934D_ROM)                                     \
    X(check_rate_Ptr, check_rate_5934D_ROM)                                 \
    X(RateUp_search_RateMask_Ptr, RateUp_search_RateMask_5934D_ROM)         \
    X(ArfrRefresh_Ptr, ArfrRefresh_5934D_ROM)                               \
    X(InitBTCoexTimer_Ptr, InitBTCoexTimer_5934D_ROM)                       \
    X(IssueBTQNull_Ptr, IssueBTQNull_5934D_ROM)                             \
    X(IssueCTS2Self_Ptr, IssueCTS2Self_5934D_ROM)                           \
    X(PowerBitSetting_Ptr, PowerBitSetting_5934D_ROM)                       \
    WLAN_ROM_WOW_SLOTS(X)                                                   \
    X(UpdateIV_Ptr, UpdateIV_5934D_ROM)

/* The routines of the plain slots: recorded, nothing more. */
#define WLAN_ROM_DATA_POINTERS(X)                                                                 \
    X(pQPM)                                                                                       \
    X(pDEBUG)                                                                                     \
    X(pRA)                                                                                        \
    X(pIpSec)                                                                                     \
    X(pDataCtrlParm) X(pOpModeParm) X(pMsgKeyParm) X(pMichaelPktParm) X(pHwParm) X(pP2PPSInfo)    \
        X(pPSTParm) X(pPSBTParm) X(pBtTdmaParm) X(pBTTxStatus) X(pBtParm) X(pWIFI_Info)           \
            X(pBT_Page_Scan_Interval) X(pBT_Init_Info) X(pAOACInfo) X(pARPInfo)                   \
                X(pIpv6PseudoHeaderInfo) X(pSecurityInfo) X(pAOACReport) X(pteredo_info) X(pRWV2) \
                    X(pNetworkListInfo) X(pAOACGlobalInfo) X(pAOACPage1)

#define WLAN_ROM_DECLARE_PLAIN(slot, routine) void routine(void);
WLAN_ROM_PLAIN_SLOTS(WLAN_ROM_DECLARE_PLAIN)
#undef WLAN_ROM_DECLARE_PLAIN

/* ---- the security engine, the packet-buffer access and the loopback path -------------------
 * (the self-tests and the debug shell call them; in the Linux builds wlan_fwtest_sim.cpp) */

/* The engine's parameters for the next operation: the message's offset from the key in the
 * packet buffer, a reserved word, the message length, the key length and the key's position
 * in the packet buffer in 8-byte units. */
void FillParameterIpsec_5934D_ROM(uint16_t msg_offset, uint16_t zero, uint16_t msg_len,
                                  uint16_t key_len, uint16_t key_pos);
/* The Michael header's layout in the header area (offsets of the destination, source,
 * priority and message) and its enable. */
void FillMichaelPacketInfo_5934D_ROM(uint8_t da, uint8_t sa, uint8_t priority, uint8_t msg,
                                     uint8_t enable);
/* One engine operation on (key, input) into output of out_len bytes, with the lengths of the
 * last FillParameterIpsec. */
void HmacSha1Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                             uint16_t out_len);
void HmcMd5Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                           uint16_t out_len);
void Aes128EncIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                              uint16_t out_len);
void Aes128DecIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                              uint16_t out_len);
void AesUnwrapIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                              uint16_t out_len);
void RC4Ipsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                        uint16_t out_len);
void TkipMicIpsec_5934D_ROM(const uint8_t* p_key, const uint8_t* p_msg, uint8_t* p_out,
                            uint16_t out_len);
/* AES-128-CMAC of the message; *p_out_len bytes of the tag (at most 16) go to p_out. */
void AES_CMAC_1W_5934D_ROM(const uint8_t* p_msg, uint16_t msg_len, const uint8_t* p_key,
                           uint16_t key_len, uint8_t* p_out, uint16_t* p_out_len);
void IPSecSetDescAddr_5934D_ROM(uint32_t addr);
void IPSecSetOPMode_5934D_ROM(uint8_t mode, uint8_t enable);
/* Moves one 8-byte group between the packet buffer (select 0x69 TX, 0xA5 RX) and the data
 * registers 0x144-0x14B: direction 0 read, 1 write (the bytes of byte_enable); address in
 * 8-byte units. Non-zero on success. */
uint8_t PktBufAccessCtrl_5934D_ROM(uint8_t select, uint8_t direction, uint16_t addr,
                                   uint8_t byte_enable);
/* The loopback path: the link list set up, one entry written, and the frame at the TX buffer's
 * 0x3000 sent through the management queue (non-zero when it went). */
void FwlbkHWInitialLLT_5934D_ROM(void);
void FwlbkLLTWrite_5934D_ROM(uint8_t entry, uint8_t value);
uint8_t FwlbkMcuPollMgq_5934D_ROM(void);

#define WLAN_ROM_ENGINE_SLOTS(X)                                        \
    X(PktBufAccessCtrl_Ptr, PktBufAccessCtrl_5934D_ROM)                 \
    X(FillParameterIpsec_5934D_PTR, FillParameterIpsec_5934D_ROM)       \
    X(FillMichaelPacketInfo_5934D_PTR, FillMichaelPacketInfo_5934D_ROM) \
    X(HmacSha1Ipsec_5934D_PTR, HmacSha1Ipsec_5934D_ROM)                 \
    X(HmcMd5Ipsec_5934D_PTR, HmcMd5Ipsec_5934D_ROM)                     \
    X(Aes128EncIpsec_5934D_PTR, Aes128EncIpsec_5934D_ROM)               \
    X(Aes128DecIpsec_5934D_PTR, Aes128DecIpsec_5934D_ROM)               \
    X(AesUnwrapIpsec_5934D_PTR, AesUnwrapIpsec_5934D_ROM)               \
    X(RC4Ipsec_5934D_PTR, RC4Ipsec_5934D_ROM)                           \
    X(TkipMicIpsec_5934D_PTR, TkipMicIpsec_5934D_ROM)                   \
    X(AES_CMAC_1W_5934D_PTR, AES_CMAC_1W_5934D_ROM)                     \
    X(IPSecSetDescAddr_5934D_PTR, IPSecSetDescAddr_5934D_ROM)           \
    X(IPSecSetOPMode_5934D_PTR, IPSecSetOPMode_5934D_ROM)               \
    X(FwlbkHWInitialLLT_5934D_PTR, FwlbkHWInitialLLT_5934D_ROM)         \
    X(FwlbkLLTWrite_5934D_PTR, FwlbkLLTWrite_5934D_ROM)                 \
    X(FwlbkMcuPollMgq_5934D_PTR, FwlbkMcuPollMgq_5934D_ROM)

#ifdef __cplusplus
}
#endif

#endif
