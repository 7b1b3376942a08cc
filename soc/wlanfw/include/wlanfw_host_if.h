/*
 * The command contract between the application core's Wi-Fi driver and the low-power core's
 * WLAN firmware: the mailbox and error registers of the MAC block, the H2C and C2H ids and the
 * layouts of an H2C entry and of a C2H record. Shared by the firmware (soc/wlanfw) and the
 * Wi-Fi driver; records hold only bytes, so both cores and every build see one layout.
 */
#ifndef SOC_WLANFW_HOST_IF_H
#define SOC_WLANFW_HOST_IF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- registers (absolute addresses of the MAC block, base 0x40080000) ----------------- */
#define WLANFW_REG_HMEBOX_VALID 0x400801CCu /* bits 0-3: box n holds a command; write 1 clears */
#define WLANFW_REG_HMEBOX(n) (0x400801D0u + 4u * (uint32_t)(n))     /* id, payload 0-2 */
#define WLANFW_REG_HMEBOX_EXT(n) (0x400801F0u + 4u * (uint32_t)(n)) /* payload 3-6 */
#define WLANFW_REG_HMEBOX_COUNT 4u
#define WLANFW_H2C_STATUS_BIT 0x10u /* bit 4 of the valid register: a command waits */

#define WLANFW_REG_FW_ERR0 0x400801C0u /* FW_ERR0_STATUS, never cleared by the firmware */
#define FES0_H2C_CMDID 0x01u
#define FES0_H2C_PTR 0x02u
#define FES0_BB_RW 0x04u
#define FES0_TXPKT_TXPAUSE 0x08u
#define FES0_TSF_STABLE 0x10u
#define FES0_TXSM_STABLE 0x20u
#define FES0_RPWM_STABLE 0x40u
#define FES0_C2H_TIMEOUT_ERR 0x80u
#define WLANFW_REG_FW_ERR1 0x400801C1u /* bit 0: H2C ring full with boxes waiting */
#define WLANFW_ERR1_H2C_FULL 0x01u
#define WLANFW_REG_FW_ERR_CMDID 0x400801C2u /* the last unknown command id */
#define WLANFW_REG_FW_ERR_BOXID                                                                    \
    0x400801C3u                               /* id of the box expected at an out-of-order arrival \
                                               */
#define WLANFW_REG_FW_ERR_NEXTBOX 0x4008008Au /* 0x80 | the box expected then */

#define WLANFW_REG_WAKE_REASON 0x400801C7u
/* Every wake reason the normal build writes there, for the driver. */
#define WAKE_REASON_NONE 0x00u            /* cleared, a wake withdrawn */
#define WAKE_REASON_PTK_EAPOL 0x01u       /* EAPOL-Key of the pairwise key */
#define WAKE_REASON_GTK_REKEY 0x02u       /* a group rekey the firmware does not answer */
#define WAKE_REASON_DISASSOC 0x04u        /* disassociation to the station */
#define WAKE_REASON_BEACON 0x05u          /* a beacon without the SSID or of another security */
#define WAKE_REASON_DEAUTH 0x08u          /* deauthentication to the station */
#define WAKE_REASON_ARP 0x09u             /* an ARP request for the station, not answered */
#define WAKE_REASON_NS 0x0Au              /* a neighbour solicitation, not answered */
#define WAKE_REASON_DISCONNECT 0x10u      /* the disconnect decision (H2C 0x04) */
#define WAKE_REASON_FLAG_7 0x21u          /* receive descriptor byte 15 bit 7 */
#define WAKE_REASON_FLAG_6 0x22u          /* byte 15 bit 6, or unicast IPv4 */
#define WAKE_REASON_FLAG_5 0x23u          /* byte 15 bit 5, or 0x4008013F bit 2 */
#define WAKE_REASON_NETWORK_LIST 0x24u    /* the scan offload found a listed network */
#define WAKE_REASON_TCP 0x26u             /* protocol wakes */
#define WAKE_REASON_UDP 0x27u
#define WAKE_REASON_ICMP 0x28u
#define WAKE_REASON_ARP_REPLY 0x29u
#define WAKE_REASON_V2_PATTERN 0x30u      /* TavoWoW version 2: the wake-up pattern */
#define WAKE_REASON_V2_ACK_LOST 0x31u     /* TavoWoW version 2: acknowledgements lost */
#define WAKE_REASON_NO_DROP_DMA 0x40u     /* dropping did not start: DMA busy */
#define WAKE_REASON_NO_DROP_OFF 0x41u     /* dropping did not start: dropping disabled */
#define WAKE_REASON_NOT_DROPPED_DMA 0x42u /* a packet was not dropped: DMA busy */
#define WAKE_REASON_NOT_DROPPED_OFF 0x43u /* a packet was not dropped: dropping disabled */
#define WAKE_REASON_RX_SHIFT 0x44u        /* inconsistent receive-shift registers */
#define WAKE_REASON_DHCP 0x56u            /* broadcast DHCP for the station */
#define WAKE_REASON_RSSI 0x88u            /* the RSSI wake */

/* ---- the special-report ring of the MAC --------------------------------------------- */
#define WLANFW_SPE_RPT_BASE 0x400B0000u /* 16 records of 8 bytes */
#define WLANFW_SPE_RPT_COUNT 16u
#define WLANFW_SPE_RPT_SIZE 8u
#define WLANFW_REG_SPE_RPT_WIDX 0x4008047Eu
#define WLANFW_REG_SPE_RPT_RIDX 0x4008047Fu

/* ---- H2C ---------------------------------------------------------------------------- */
#define WLANFW_H2C_PAYLOAD 7u

/* One queued host command: byte 0 the id, bytes 1-7 the payload (box bytes 1-3, then the
 * extension's bytes 0-3). */
typedef struct {
    uint8_t Content[1 + WLANFW_H2C_PAYLOAD];
} H2C_EVT_CONTENT;

/* Command ids of the firmware's own handlers (see the dispatcher in wlanfw_h2c.c). */
#define H2CID_RSVD_PAGE 0x00u
#define H2CID_JOIN_INFO 0x01u
#define H2CID_HW_INFO 0x14u
#define H2CID_KEEP_ALIVE 0x03u
#define H2CID_DISCONNECT_DECISION 0x04u
#define H2CID_CHANNEL_SWITCH 0x1Cu
#define H2CID_TX_PAUSE_DRV_INFO 0x1Eu
#define H2CID_SET_PWR_MODE 0x20u
#define H2CID_PS_TUNING_PARM 0x21u
#define H2CID_P2P_PS_OFFLOAD 0x24u
#define H2CID_PS_SCAN 0x25u
#define H2CID_S1_NULL1_CTRL 0x3Fu
#define H2CID_BT_PS_TDMA 0x60u
#define H2CID_BT_WIFI_CTRL 0x69u
#define H2CID_UNSUPPORT_PLCP_RPT 0xCCu
#define H2CID_CUSTOMER_ROAMING 0xCEu
#define H2CID_IOT_FUNCS 0xD0u

/* H2C 0x60, Bluetooth PS-TDMA: the first five bytes of the firmware's TDMA block. */
#define H2C_TDMA_ENABLE 0x01u            /* byte 0 */
#define H2C_TDMA_HID_SLOT_TOGGLE 0x04u   /* byte 0 */
#define H2C_TDMA_AUTO_WAKEUP 0x10u       /* byte 0 */
#define H2C_TDMA_ALLOW_BT_HIGH 0x40u     /* byte 0 */
#define H2C_TDMA_VALUE_OF_REG778 0x08u   /* byte 3 */
#define H2C_TDMA_SCO_OPTION 0x10u        /* byte 3 */
#define H2C_TDMA_REDUCE_WIFI_POWER 0x80u /* byte 3 */
#define H2C_TDMA_LONG_NAV 0x20u          /* byte 4 */
#define H2C_TDMA_FLEXIBLE_EXT 0x40u      /* byte 4 */
typedef struct {
    uint8_t flags0;       /* Enable, HIDSlotToggle, AutoWakeUp, AllowBTHighPriority */
    uint8_t TBTTOnPeriod; /* 3..42 unless SCOOption */
    uint8_t MedPeriod;
    uint8_t flags3; /* ValueofReg778, SCOOption, ReduceWIFIPower */
    uint8_t flags4; /* LongNAV, FlexibleExtension */
    uint8_t reserved[2];
} H2C_BT_PS_TDMA;

/* H2C 0x69, Bluetooth Wi-Fi control: a sub-command and six data bytes. */
#define H2C_BTWIFI_MAILBOX_0 0u /* 0-4: forwarded to the Bluetooth mailbox */
#define H2C_BTWIFI_MAILBOX_4 4u
#define H2C_BTWIFI_LOOPBACK 5u
#define H2C_BTWIFI_RA_OFFSET 6u /* RAOffsetEn, RAOffset, RAOffsetMCS7, MCS6, MCS5 */
#define H2C_BTWIFI_HID_TABLE 7u /* interval, then the table's four bytes, low first */
#define H2C_BTWIFI_TDMA_EXT_CTRL 11u
#define H2C_BTWIFI_TDMA_EXT_ENABLE 12u
#define H2C_BTWIFI_BT_RF_SWITCH 13u
typedef struct {
    uint8_t sub;
    uint8_t data[6];
} H2C_BT_WIFI_CTRL;

/* H2C 0xCE, roaming. */
#define H2C_ROAM_ENABLE 0x01u
#define H2C_ROAM_TRIGGER_SHIFT 1u /* bits 1-3 */
#define H2C_ROAM_MODE_SHIFT 4u    /* bits 4-5: the mode is twice this */
typedef struct {
    uint8_t flags;
    uint8_t rssi_level;
    uint8_t step;
    uint8_t count; /* threshold-table entries filled with the step */
    uint8_t extra;
    uint8_t reserved[2];
} H2C_CUSTOMER_ROAMING;

/* H2C 0x40, MAC id configuration (rate adaptation). */
#define H2CID_MACID_CFG 0x40u
#define H2C_MACID_CFG_RATEID 0x1Fu  /* rate_cfg bits 0-4 */
#define H2C_MACID_CFG_RSSI_SHIFT 5u /* rate_cfg bits 5-6: 1, 2, 3 = RSSI 46, 30, 14 */
#define H2C_MACID_CFG_SGI 0x80u     /* rate_cfg */
#define H2C_MACID_CFG_BW 0x03u      /* bw_cfg bits 0-1: the initial bandwidth */
#define H2C_MACID_CFG_KEEP_BW 0x08u /* bw_cfg: the bandwidth setting stays */
#define H2C_MACID_CFG_VHT_SHIFT 4u  /* bw_cfg bits 4-5 */
#define H2C_MACID_CFG_DISPT 0x40u   /* bw_cfg */
#define H2C_MACID_CFG_DISRA 0x80u   /* bw_cfg: no rate adaptation */
typedef struct {
    uint8_t macid; /* bits 0-6 */
    uint8_t rate_cfg;
    uint8_t bw_cfg;
    uint8_t mask[4]; /* the first four bytes of the rate-mask entry (bit n = rate index n) */
} H2C_MACID_CFG;

/* H2C 0x71, the Bluetooth port id: 1 turns the Bluetooth port's interrupts on. */
#define H2CID_BT_PORT_ID 0x71u
typedef struct {
    uint8_t port;
    uint8_t reserved[6];
} H2C_BT_PORT_ID;

/* H2C 0x03, the keep-alive. */
#define H2C_KEEPALIVE_ON 0x01u         /* flags */
#define H2C_KEEPALIVE_PERIOD_GIVEN 0x02u
#define H2C_KEEPALIVE_ARP 0x04u
typedef struct {
    uint8_t flags;
    uint8_t period; /* in tens of TBTTs */
    uint8_t reserved[5];
} H2C_KEEP_ALIVE;

/* H2C 0x04, the disconnect decision. */
#define H2C_DISCONNECT_ON 0x01u /* flags */
#define H2C_DISCONNECT_PARMS_GIVEN 0x02u
#define H2C_DISCONNECT_NULL_CHECK 0x04u
#define H2C_DISCONNECT_IN_FW 0x08u
typedef struct {
    uint8_t flags;
    uint8_t miss_limit;     /* missed beacons */
    uint8_t null_limit;     /* null-frame tries */
    uint8_t null_bcn_limit; /* missed beacons before a null-frame result counts */
    uint8_t reserved[3];
} H2C_DISCONNECT_DECISION;

/* H2C 0x80 WoWLAN on/off, 0x82 the ciphers, 0x83/0x84/0x88 the reserved pages (numbers relative
 * to the page boundary in 0x40080209). */
#define H2CID_WOWLAN 0x80u
#define H2CID_AOAC_GLOBAL_INFO 0x82u
#define H2CID_AOAC_RSVDPAGE1 0x83u
#define H2CID_AOAC_RSVDPAGE2 0x84u
#define H2CID_AOAC_RSVDPAGE3 0x88u
#define H2C_WOWLAN_ON 0x01u          /* byte 0 */
#define H2C_WOWLAN_CTRL_BITS 0x0Cu   /* byte 0 bits 2, 3: to the WoWLAN control register */
#define H2C_WOWLAN_KEEP_DROP 0x10u   /* byte 0: drop on while a wake is pending */
#define H2C_WOWLAN_GTK_WAKE 0x40u    /* byte 0: wake on a group rekey not answered */
#define H2C_WOWLAN_DEAUTH_WAKE 0x80u /* byte 0: watch deauthentication, disassociation */
#define H2C_WOWLAN_OPT2 0x80u        /* byte 1 */
#define H2C_WOWLAN_DHCP 0x40u        /* byte 6 */
#define AOAC_ENC_TKIP 2u
typedef struct {
    uint8_t PairwiseEncAlg;
    uint8_t GroupEncAlg;
    uint8_t reserved[5];
} AOAC_GLOBAL_INFO;
typedef struct {
    uint8_t loc_remoteCtrlInfo;
    uint8_t loc_arp;
    uint8_t loc_ndp;
    uint8_t loc_gtkRsp;
    uint8_t loc_gtkInfo;
    uint8_t loc_gtkExtMem;
    uint8_t loc_ndpInfo;
} AOAC_RSVDPAGE1;
typedef struct {
    uint8_t loc_rsvd[3];
    uint8_t loc_TavowowInfo;
    uint8_t loc_KeepAlivePkt;
    uint8_t loc_AckPattern;
    uint8_t loc_WakeupPattern;
} AOAC_RSVDPAGE2;
typedef struct {
    uint8_t loc_rsvd;
    uint8_t loc_aoacReport; /* the page the report is copied to at WoWLAN off */
    uint8_t reserved[5];
} AOAC_RSVDPAGE3;

/* H2C 0x81, the remote wake-up: function enables, options, options 2. */
#define H2CID_REMOTE_WAKEUP 0x81u
#define RWU_FUNC_ON 0x01u           /* byte 0: the receive scan */
#define RWU_FUNC_ARP 0x02u          /* ARP requests answered */
#define RWU_FUNC_NS 0x04u           /* neighbour solicitations answered */
#define RWU_FUNC_GTK 0x08u          /* group rekey answered */
#define RWU_FUNC_TAVOWOW_V2 0x40u   /* TavoWoW version 2 */
#define RWU_FUNC_UNICAST_IPV4 0x80u /* wake on unicast IPv4 to the station */
#define RWU_OPT_NO_NETBIOS 0x04u    /* byte 1: no wake for UDP to port 137 */
#define RWU_OPT_TKIP_MIC 0x08u      /* the TKIP MIC can be appended */
#define RWU_OPT_NO_HTTP_END 0x10u   /* no wake for TCP from port 80 with FIN or RST */
#define RWU_OPT_PROTOCOL_WAKE 0x20u /* wake by IPv4 protocol */
#define RWU_OPT_MASK 0x3Fu
#define RWU_OPT2_ARP_WAKES 0x01u /* byte 2: an ARP request wakes instead of an answer */
#define RWU_OPT2_KEEP_SCAN 0x20u /* the scan stays on after a wake */
#define RWU_OPT2_MASK 0x31u
typedef struct {
    uint8_t func_en;
    uint8_t opt;
    uint8_t opt2;
    uint8_t reserved[4];
} H2C_REMOTE_WAKEUP;
/* The remote-control page (loc_remoteCtrlInfo): bytes 0-7 the pairwise transmit IV, byte 8
 * RWU_CTRL_MARK when bytes 9-55 are given, byte 9 flags, byte 10 the group key index, bytes
 * 16-23 the pairwise receive IV, bytes 24-55 the receive IVs of group keys 0-3. */
#define RWU_CTRL_MARK 0xDDu
#define RWU_CTRL_PTK_IV 0x01u
#define RWU_CTRL_GTK 0x02u
/* The ARP information (the keep-alive ARP's target; IPV4 the station's address), read from
 * the ARP page at H2C 0x81. */
typedef struct {
    uint8_t A3Addr[6];
    uint8_t IPV4[4];
    uint8_t THA[6];
    uint8_t TPA[4];
} ARP_INFO;
/* The neighbour-discovery page (loc_ndpInfo): two records. */
#define NDP_INFO_COUNT 2u
#define NDP_TARGETS 2u
#define NDP_ENABLE 0x01u
#define NDP_CHECK_REMOVE_IP 0x02u /* bCheckRemoveIP: only from RemoteIPv6Address */
typedef struct {
    uint8_t flags;
    uint8_t NumberOfTargetIP;
    uint8_t TagetLinkAddress[6];
    uint8_t RemoteIPv6Address[16];
    uint8_t TargetIP[NDP_TARGETS][16];
} NDP_INFO;
/* H2C 0x86, the scan offload: the function enables and three pages (relative to the boundary):
 * the probe request, the survey (bytes 0-8: channel count, original channel, bandwidth, 40 and
 * 80 MHz offsets, periodic flag and time, two bytes, the last passed to channel selection;
 * from byte 16 one entry a channel: channel, gain, dwell time, probe flag) and the SSID list
 * (bytes 0-2 the three lengths, from byte 32 the SSIDs back to back). The end of a survey
 * sends C2H 0x07 with 7 zero bytes. */
#define H2CID_D0_SCAN_OFFLOAD 0x86u
#define H2C_SCAN_D0 0x01u      /* the periodic channel survey */
#define H2C_SCAN_RTD3 0x02u    /* the SSID match in the host's deepest sleep */
#define H2C_SCAN_RX_DROP 0x04u /* receive dropping during the survey */
#define H2C_SCAN_NLO 0x08u     /* the network-list offload */
#define H2C_SCAN_FUN_MASK 0x1Fu
typedef struct {
    uint8_t fun_en;
    uint8_t loc_probe_packet;
    uint8_t loc_scan_info;
    uint8_t loc_SSID_info;
    uint8_t reserved[3];
} H2C_D0_SCAN_OFFLOAD_CTRL;

/* The report the driver reads after a wake (96 bytes, in the page of H2C 0x88), and its
 * registers. */
#define WLANFW_REG_PTK_TX_IV 0x40080484u /* 8 bytes */
#define WLANFW_REG_KEY_IDX 0x4008048Cu
#define WLANFW_REG_WOW_PATTERN_IDX 0x4008048Du
#define WLANFW_REG_BCN_RX_COUNT 0x400801C8u
typedef struct {
    uint8_t pPTKTXIV[8];
    uint8_t pReplayCntEapolKey[8];
    uint8_t pGroupKey[32];
    uint8_t u1KeyIdx;
    uint8_t u1SecurityType;
    uint8_t u1WowPatternIdx;
    uint8_t u1RptFormatVer;
    uint8_t reserved[4];
    uint8_t u4RxPTKIV[8];
    uint8_t u4RxGTKIV_0[8];
    uint8_t u4RxGTKIV_1[8];
    uint8_t u4RxGTKIV_2[8];
    uint8_t u4RxGTKIV_3[8];
} AOAC_REPORT;

/* ---- C2H ---------------------------------------------------------------------------- */
#define WLANFW_C2H_CONTENT 32u

#define C2HID_CCX_TXRPT 0x03u
#define C2HID_SCAN_COMPLETE 0x07u
#define C2HID_RA_RPT 0x0Cu
#define C2HID_CURRENT_CHANNEL 0x10u
#define C2HID_BCN_EARLY_RPT 0x1Eu
#define C2HID_TX_PAUSE_RPT 0x20u
#define C2HID_AVG_RATE_RPT 0x26u
#define C2HID_DEBUG_CODE 0xFEu

/* C2H 0x0C, the rate report: the new rate (bit 7 SGI), the MAC id, 0, the reason (5 when a
 * try starts, else 0). */
#define C2H_RA_RPT_REASON_TRY 5u
typedef struct {
    uint8_t rate;
    uint8_t macid;
    uint8_t zero;
    uint8_t reason;
} C2H_RA_RPT;

/* C2H 0x26, the average rate of a MAC id since the last report (255: nothing was sent). */
typedef struct {
    uint8_t macid;
    uint8_t rate;
} C2H_AVG_RATE;

/* C2H 0xFE, a debug code of the rate adaptation: the place (group, step) and five 16-bit
 * values, least significant byte first. */
typedef struct {
    uint8_t group;
    uint8_t step;
    uint8_t value[10];
} C2H_RA_DEBUG_CODE;

/* One event record: the enqueue routine fills cmd_seq, the producers the rest. */
typedef struct {
    uint8_t cmd_id;
    uint8_t cmd_seq;
    uint8_t content[WLANFW_C2H_CONTENT];
    uint8_t cmd_len;
} C2H_EVT_HDR;

/* ---- the RCU build's one command: H2C id 0xCD, the sub-id in bits 8-15 of the box word ---- */
#define H2CID_RCU 0xCDu
#define RCU_H2C_CLOSE_RF 0u /* close the RF now (through the null-frame handshake) */
#define RCU_H2C_NOP 1u
#define RCU_H2C_LPS_OFF 2u
#define RCU_H2C_LPS_ON 3u /* bits 16-31: the quiet time before the RF closes, in ms */
#define RCU_H2C_WOW_OFF 4u
#define RCU_H2C_WOW_ON 5u /* bits 10-25: wake interval (100 ms); bits 26-31: RF window (ms) */
#define RCU_H2C_WORD(sub_id) ((uint32_t)H2CID_RCU | (uint32_t)(sub_id) << 8)
#define RCU_H2C_LPS_CLOSE_MS(word) ((uint16_t)((word) >> 16))
/* The interval field of sub-id 5 overlaps the sub-id byte: its bits 0-5 are bits 10-15 of
 * the word, so a word with sub-id 5 always reads an interval whose bit 0 is 1 and bits 1-5
 * are 0. Both sides compose and read the word this way; moving the field needs both. */
#define RCU_H2C_WOW_IVL(word) ((uint16_t)(((word) >> 10) & 0xFFFFu))
#define RCU_H2C_WOW_WINDOW(word) ((uint8_t)(((word) >> 26) & 0x3Fu))
/* The wake reason (WLANFW_REG_WAKE_REASON) of the RCU build's wake frame. */
#define RCU_WAKE_REASON_FRAME 0xCDu

#ifdef __cplusplus
static_assert(sizeof(H2C_EVT_CONTENT) == 8, "an H2C entry has 8 bytes");
static_assert(sizeof(C2H_EVT_HDR) == 35, "a C2H record has 35 bytes");
static_assert(sizeof(H2C_BT_PS_TDMA) == WLANFW_H2C_PAYLOAD, "H2C 0x60 has 7 bytes");
static_assert(sizeof(H2C_BT_WIFI_CTRL) == WLANFW_H2C_PAYLOAD, "H2C 0x69 has 7 bytes");
static_assert(sizeof(H2C_CUSTOMER_ROAMING) == WLANFW_H2C_PAYLOAD, "H2C 0xCE has 7 bytes");
static_assert(sizeof(H2C_MACID_CFG) == WLANFW_H2C_PAYLOAD, "H2C 0x40 has 7 bytes");
static_assert(sizeof(H2C_BT_PORT_ID) == WLANFW_H2C_PAYLOAD, "H2C 0x71 has 7 bytes");
static_assert(sizeof(H2C_KEEP_ALIVE) == WLANFW_H2C_PAYLOAD, "H2C 0x03 has 7 bytes");
static_assert(sizeof(H2C_DISCONNECT_DECISION) == WLANFW_H2C_PAYLOAD, "H2C 0x04 has 7 bytes");
static_assert(sizeof(AOAC_GLOBAL_INFO) == WLANFW_H2C_PAYLOAD, "H2C 0x82 has 7 bytes");
static_assert(sizeof(AOAC_RSVDPAGE1) == WLANFW_H2C_PAYLOAD, "H2C 0x83 has 7 bytes");
static_assert(sizeof(AOAC_RSVDPAGE2) == WLANFW_H2C_PAYLOAD, "H2C 0x84 has 7 bytes");
static_assert(sizeof(AOAC_RSVDPAGE3) == WLANFW_H2C_PAYLOAD, "H2C 0x88 has 7 bytes");
static_assert(sizeof(AOAC_REPORT) == 96, "the AOAC report has 96 bytes");
static_assert(sizeof(H2C_REMOTE_WAKEUP) == WLANFW_H2C_PAYLOAD, "H2C 0x81 has 7 bytes");
static_assert(sizeof(ARP_INFO) == 20, "the ARP information has 20 bytes");
static_assert(sizeof(NDP_INFO) == 56, "an NDP record has 56 bytes");
static_assert(sizeof(H2C_D0_SCAN_OFFLOAD_CTRL) == WLANFW_H2C_PAYLOAD, "H2C 0x86 has 7 bytes");
static_assert(sizeof(C2H_RA_RPT) == 4, "C2H 0x0C has 4 bytes");
static_assert(sizeof(C2H_AVG_RATE) == 2, "C2H 0x26 has 2 bytes");
static_assert(sizeof(C2H_RA_DEBUG_CODE) == 12, "C2H 0xFE has 12 bytes");
}
#else
_Static_assert(sizeof(H2C_EVT_CONTENT) == 8, "an H2C entry has 8 bytes");
_Static_assert(sizeof(C2H_EVT_HDR) == 35, "a C2H record has 35 bytes");
_Static_assert(sizeof(H2C_BT_PS_TDMA) == WLANFW_H2C_PAYLOAD, "H2C 0x60 has 7 bytes");
_Static_assert(sizeof(H2C_BT_WIFI_CTRL) == WLANFW_H2C_PAYLOAD, "H2C 0x69 has 7 bytes");
_Static_assert(sizeof(H2C_CUSTOMER_ROAMING) == WLANFW_H2C_PAYLOAD, "H2C 0xCE has 7 bytes");
_Static_assert(sizeof(H2C_MACID_CFG) == WLANFW_H2C_PAYLOAD, "H2C 0x40 has 7 bytes");
_Static_assert(sizeof(H2C_BT_PORT_ID) == WLANFW_H2C_PAYLOAD, "H2C 0x71 has 7 bytes");
_Static_assert(sizeof(H2C_KEEP_ALIVE) == WLANFW_H2C_PAYLOAD, "H2C 0x03 has 7 bytes");
_Static_assert(sizeof(H2C_DISCONNECT_DECISION) == WLANFW_H2C_PAYLOAD, "H2C 0x04 has 7 bytes");
_Static_assert(sizeof(AOAC_GLOBAL_INFO) == WLANFW_H2C_PAYLOAD, "H2C 0x82 has 7 bytes");
_Static_assert(sizeof(AOAC_RSVDPAGE1) == WLANFW_H2C_PAYLOAD, "H2C 0x83 has 7 bytes");
_Static_assert(sizeof(AOAC_RSVDPAGE2) == WLANFW_H2C_PAYLOAD, "H2C 0x84 has 7 bytes");
_Static_assert(sizeof(AOAC_RSVDPAGE3) == WLANFW_H2C_PAYLOAD, "H2C 0x88 has 7 bytes");
_Static_assert(sizeof(AOAC_REPORT) == 96, "the AOAC report has 96 bytes");
_Static_assert(sizeof(H2C_REMOTE_WAKEUP) == WLANFW_H2C_PAYLOAD, "H2C 0x81 has 7 bytes");
_Static_assert(sizeof(ARP_INFO) == 20, "the ARP information has 20 bytes");
_Static_assert(sizeof(NDP_INFO) == 56, "an NDP record has 56 bytes");
_Static_assert(sizeof(H2C_D0_SCAN_OFFLOAD_CTRL) == WLANFW_H2C_PAYLOAD, "H2C 0x86 has 7 bytes");
_Static_assert(sizeof(C2H_RA_RPT) == 4, "C2H 0x0C has 4 bytes");
_Static_assert(sizeof(C2H_AVG_RATE) == 2, "C2H 0x26 has 2 bytes");
_Static_assert(sizeof(C2H_RA_DEBUG_CODE) == 12, "C2H 0xFE has 12 bytes");
#endif

#endif
