/*
 * The firmware's Bluetooth coexistence (wlanfw_btcoex): the B-type TDMA record (pBtTdmaParm)
 * and the mailbox parameters (pBtParm) the mask ROM shares, the module's patch state and its
 * slot routines. Flag bits are masks of the record's flag bytes (H2C 0x60 copies the first
 * five bytes as they come).
 */
#ifndef SOC_WLANFW_BTCOEX_H
#define SOC_WLANFW_BTCOEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags0 */
#define TDMA_ENABLE 0x01u
#define TDMA_VALUE_OF_REG870_IN_BT 0x02u
#define TDMA_HID_SLOT_TOGGLE 0x04u
#define TDMA_VALUE_OF_REG870 0x08u
#define TDMA_AUTO_WAKEUP 0x10u
#define TDMA_NO_PS 0x20u
#define TDMA_ALLOW_BT_HIGH_PRIORITY 0x40u
#define TDMA_VALUE_OF_REG870_IN_WIFI 0x80u
/* flags3 */
#define TDMA_NO_TX_PAUSE 0x01u
#define TDMA_VALUE_OF_778_IN_WIFI 0x02u
#define TDMA_VALUE_OF_778_IN_WIFI_ON_SCO 0x04u
#define TDMA_VALUE_OF_REG778 0x08u
#define TDMA_SCO_OPTION 0x10u
#define TDMA_VALUE_OF_REG860_IN_WIFI 0x20u
#define TDMA_TWO_ANTENNA 0x40u
#define TDMA_REDUCE_WIFI_POWER 0x80u
/* flags4 */
#define TDMA_EXTRA_DECISION_OF_778 0x01u
#define TDMA_CCK_PRIORITY_TOGGLE 0x02u
#define TDMA_WIFI_AUTO_SLOT 0x04u
#define TDMA_CTS2SELF 0x08u
#define TDMA_CHANGE_COEX_TABLE 0x10u
#define TDMA_LONG_NAV 0x20u
#define TDMA_FLEXIBLE_EXTENSION 0x40u
#define TDMA_VALUE_OF_REG778B1_IN_BT 0x80u
/* flags6 */
#define TDMA_DHCP_ON 0x01u
#define TDMA_NO_RX_BCN_CONDITION 0x02u
#define TDMA_WRITE860 0x04u
#define TDMA_VALUE860 0x08u
#define TDMA_DTIM_FLAG 0x10u
#define TDMA_WIFI_ACTIVE 0x20u
/* flags7 */
#define TDMA_BT_TX_ABORT 0x01u
#define TDMA_TX_NULL1 0x02u
#define TDMA_TX_NULL1_OK 0x04u
/* flags27 */
#define TDMA_BT_CHANGE_TYPE 0x80u
#define TDMA_BTCT_COUNT_SHIFT 3u /* bits 3-6 */
#define TDMA_BTCT_CTH_MASK 0x07u
/* flags37 */
#define TDMA_RX_EXTENSION 0x01u
#define TDMA_WL_CALIBRATION_EN 0x02u
#define TDMA_GNT_BT_VAL 0x04u
#define TDMA_BT_ONLY_TEST 0x08u
#define TDMA_DYNAMIC_SLOT_BACKUP 0x10u
#define TDMA_PAN_PROTECTION 0x20u

/* The B-type TDMA parameters (64 bytes). */
typedef struct {
    uint8_t flags0;       /* Enable, ValueofReg870InBT, HIDSlotToggle, ValueOfReg870, AutoWakeUp,
                             NoPS, AllowBTHighPriority, ValueofReg870InWIFI */
    uint8_t TBTTOnPeriod; /* the WLAN slot after the TBTT */
    uint8_t MedPeriod;
    uint8_t flags3; /* NoTxPause, Valueof778InWIFI, Valueof778InWIFIOnSCO, ValueofReg778,
                       SCOOption, ValueofReg860InWIFI, TwoAntenna, ReduceWIFIPower */
    uint8_t flags4; /* ExtraDecisonOf778, CCK_Priority_toggle, WifiAutoSlot, CTS2Self,
                       mChangeCoexTable, LongNAV, FlexibleExtension, ValueofReg778B1InBT */
    uint8_t DtimExt;
    uint8_t flags6;         /* DHCPOn, NoRxBCNCondition, Write860, Value860, DTIMFlag, WifiActive */
    uint8_t flags7;         /* BTTxAbort, TxNull1, TxNull1ok */
    uint8_t WLANPeriodTemp; /* the extension state: 4, 6 or 7 */
    uint8_t ExtensionThreshold1;
    uint8_t ExtensionThreshold2;
    uint8_t ExtensionThreshold3;
    uint8_t HalfTBTTOnPeriod;
    uint8_t HalfMedPeriod;
    uint8_t RNum;
    uint8_t RCount;
    uint8_t HalfBCNIvl;
    uint8_t BCNIvl;
    uint8_t WLANOnPeriod;    /* 1 while a WLAN slot is open */
    uint8_t WLANPeriodCount; /* the slot number, 0-5 */
    uint8_t InitialBTPower;
    uint8_t ExtensionCount;
    uint8_t NullExtensionCount;
    uint8_t NAVTemp; /* the slot length for the NAV and CTS-to-self */
    uint8_t TxCounter;
    uint8_t BTConnect;
    uint8_t BTRptConnect;
    uint8_t flags27; /* BTChangeType (bit 7), BTCTCount (bits 3-6), BTCTCTh (bits 0-2) */
    uint32_t ValueBackup;
    uint8_t ValueBackup2;
    uint8_t ValueBackup3;
    uint8_t ValueBackup4;
    uint8_t MailboxRdy;
    uint8_t BTDisable;
    uint8_t flags37; /* RxExtension, WLCalibrationEn, GNT_BT_Val, BTOnlyTest,
                        DynamicSlotBackup, PanProtection */
    uint16_t Reg948Backup;
    uint8_t BTTxStatus[10];
    uint8_t extensionthreshold;
    uint8_t reserved51;
    uint32_t HIDPTATable;
    uint32_t HIDPTATableBackUp;
    uint8_t HIDPTATableEn;
    uint8_t HIDSlotCnt;
    uint8_t HIDPTATableInterval;
    uint8_t reserved63;
} BT_B_TYPE_TDMA_Parm;

/* flags of the mailbox parameters */
#define BTPARM_SIGNAL_ANT_EN 0x01u
#define BTPARM_DAC_SWING_EN 0x02u
#define BTPARM_NAV_EN 0x04u
#define BTPARM_TDMA_EN 0x08u

/* The Bluetooth mailbox parameters (28 bytes). */
typedef struct {
    uint8_t flags; /* signal_ant_en, DAC_swing_en, NAV_en, TDMA_En */
    uint8_t bt_rssi_init_value;
    uint8_t bt_rssi_current_value;
    uint8_t reserved3;
    uint32_t DAC_swing_level;
    uint32_t DAC_swing_init_value;
    uint8_t init_value_0x2e;
    uint8_t init_value_0x2d;
    uint8_t OneAntSCOEnable;
    uint8_t BTNoResponseCount;
    uint8_t AntSelReverse;
    uint8_t SwitchOutside;
    uint8_t RAOffsetEn;
    uint8_t RAOffset;
    uint8_t RAOffsetMCS7;
    uint8_t RAOffsetMCS6;
    uint8_t RAOffsetMCS5;
    uint8_t BTCalibration; /* bit 0 */
    uint8_t BTCalibrationPeriod;
    uint8_t BTCtrlRFOn; /* the Bluetooth-controlled RF switch (H2C 0x69, sub-command 13) */
    uint8_t reserved26[2];
} BT_MAILBOX_Parm;

/* The coexistence module's bytes of the patch state (twelve, cleared at start-up). */
#define BTC_SLOT5_GO_ON 0x01u    /* slot-5 state bit 0: go on directly */
#define BTC_SLOT5_STEP 0x02u     /* the step counts in the higher bits */
#define BTC_RANDOM_SLOT_ON 0x01u /* coexistence flags */
#define BTC_SECOND_SLOT0 0x02u
#define BTC_MULTI_SLOT_MODE 0x03u /* multi-slot configuration bits 0-1; the count in 2-7 */
typedef struct {
    uint8_t slot5_state;
    uint8_t multi_slot_cfg;
    uint16_t leapy_ap_count;
    uint16_t slot25_count;
    uint8_t multi_slot_counter;
    uint8_t multi_slot_first;
    uint8_t coex_flags;
    uint8_t random_slot_value;
    uint8_t slot5_length;
    uint8_t bt_port;
} BTCOEX_5934D;

/* The coexistence bytes of the firmware's state (SysMib). */
#define BTC_BOUNCING_EN 0x10u
#define BTC_ROLE_CHANGE_KEPT 0x1Fu
#define BTC_ROLE_CHANGE_TYPE_SHIFT 5u
typedef struct {
    uint8_t bt_slot_length;
    uint8_t bouncing;      /* bit 4: the bouncing BT slot */
    uint8_t ant_backup;    /* bits 0-1 */
    uint8_t role_change;   /* bits 0-4 flags, bits 5-7 the role-change type */
    uint8_t ant_diversity; /* the antenna-diversity flag */
    uint8_t saved_778;     /* register 0x778 saved at a role change */
} BTCOEX_MIB;

/* The first byte of the Bluetooth init information: the two modes start-up clears. */
#define BT_INIT_ENHANCE_3WIRE_MODE 0x01u
#define BT_INIT_HIGH_POWER_PA_MODE 0x02u

#define BTC_REG_778 0x40080778u
/* Base-band register a (0x800-0xFFF) is the 32-bit word at 0x40082800 + a. */
#define BTC_BB(a) (0x40082800u + (uint32_t)(a))

/* ---- routines ---------------------------------------------------------------------------- */
void InitBTMailbox_5934D_RAM(void);
void DacSwing_5934D_RAM(uint8_t on);
void AOAC_ANT_SWT_5934D(uint8_t two_antenna, uint8_t sleeping, uint8_t outside, uint8_t reverse);
void BTRoleChangeDefaultSetting_5934D(void);
void BackupAntennaSetting_5934D(uint8_t type);
void MailboxINTHDL_Patch_5934D(void);
void BT_TDMA_Slot_Operation_0and3_5934D(uint8_t type);
void BT_TDMA_Slot_Operation_1and4_5934D(uint8_t type);
void BT_TDMA_Slot_Operation_2and5_5934D(uint8_t type);
void BTypeTDMABCNEarly_5934D(void);
void BTypeTDMATBTThdl_5934D(void);
void BTypeTDMATimeOuthdl_5934D(void);
void FlexibleExtensionDecision_5934D(void);
uint8_t BTypeTDMAMultiSlots_5934D(void);
void LeapyAPCount(void);
uint8_t wififw_btc_gen_random_value(uint8_t mode, uint8_t range);
void wififw_btc_tdma_bt_bouncing_slot(void);
void H2CHDL_BT_Port_ID_5934D(uint8_t* p_payload);

/* The platform's random number. */
uint32_t platform_random(void);

#ifdef __cplusplus
static_assert(sizeof(BT_B_TYPE_TDMA_Parm) == 64, "the TDMA parameters have 64 bytes");
static_assert(sizeof(BT_MAILBOX_Parm) == 28, "the mailbox parameters have 28 bytes");
static_assert(sizeof(BTCOEX_5934D) == 12, "the coexistence patch state has 12 bytes");
}
#else
_Static_assert(sizeof(BT_B_TYPE_TDMA_Parm) == 64, "the TDMA parameters have 64 bytes");
_Static_assert(sizeof(BT_MAILBOX_Parm) == 28, "the mailbox parameters have 28 bytes");
_Static_assert(sizeof(BTCOEX_5934D) == 12, "the coexistence patch state has 12 bytes");
#endif

#endif
