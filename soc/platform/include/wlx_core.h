/*
 * The Wi-Fi driver core as the driver pieces of the application core see it: the adapter
 * record and its parts, the network-device and socket-buffer records, the driver's OS-layer
 * services and the driver-core operations that the pieces call.
 *
 * On the chip all of this is the rest of the Wi-Fi driver; in the Linux builds the stand-in
 * soc/platform/wlx_core_sim.cpp provides the operations as recording stubs with scripted
 * results (controls in wlx_core_sim.h). The pieces reach the registers through wlan_reg.h and
 * the RTOS through wlan_rtos.h.
 */
#ifndef SOC_WLX_CORE_H
#define SOC_WLX_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "wlan_rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

#define _SUCCESS 1
#define _FAIL 0
#define _TRUE 1
#define _FALSE 0

/* ---- lists and locks of the driver's OS layer --------------------------------------------- */
typedef struct __list {
    struct __list* next;
    struct __list* prev;
} _list;

static inline void wlx_init_listhead(_list* p_head)
{
    p_head->next = p_head;
    p_head->prev = p_head;
}
static inline int wlx_is_list_empty(const _list* p_head)
{
    return p_head->next == p_head;
}
static inline void wlx_list_insert_head(_list* p_node, _list* p_head)
{
    p_node->next = p_head->next;
    p_node->prev = p_head;
    p_head->next->prev = p_node;
    p_head->next = p_node;
}
static inline void wlx_list_insert_tail(_list* p_node, _list* p_head)
{
    p_node->prev = p_head->prev;
    p_node->next = p_head;
    p_head->prev->next = p_node;
    p_head->prev = p_node;
}
static inline void wlx_list_delete(_list* p_node)
{
    p_node->prev->next = p_node->next;
    p_node->next->prev = p_node->prev;
    p_node->next = p_node;
    p_node->prev = p_node;
}
#define WLX_LIST_CONTAINOR(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))

/* A spin lock of the driver: the critical section (save_and_cli) with the saved word. */
typedef struct {
    uint32_t saved;
} _lock;
void wlx_enter_critical_bh(_lock* p_lock);
void wlx_exit_critical_bh(_lock* p_lock);

/* Memory of the driver's OS layer (zeroed). */
void* wlx_zmalloc(uint32_t size);
void wlx_mfree(void* p_block, uint32_t size);
/* Millisecond sleep of the calling task (a tick wait), microsecond busy wait. */
void wlx_msleep_os(int ms);
void wlx_udelay_os(int us);
uint32_t wlx_get_free_heap_size(void);
uint32_t wlx_get_minimum_free_heap_size(void);

/* ---- timers ---------------------------------------------------------------------------- */
typedef void (*TIMER_FUN)(void* context);
typedef struct timer_list {
    rtos_timer_t timer_hdl; /* NULL until the timer is first prepared */
    void* data;             /* handed to function */
    TIMER_FUN function;
} _timer;

/* ---- network device ---------------------------------------------------------------------- */
struct net_device;

typedef struct sk_buff {
    struct sk_buff* next;
    struct sk_buff* prev;
    void* list;
    unsigned char* head;
    unsigned char* data;
    unsigned char* tail;
    unsigned char* end;
    struct net_device* dev;
    unsigned int len;
    int dyalloc_flag;
} sk_buff_t;

struct net_device_stats {
    uint32_t rx_packets;
    uint32_t tx_packets;
    uint32_t rx_dropped;
    uint32_t tx_dropped;
    uint32_t rx_bytes;
    uint32_t tx_bytes;
    uint32_t rx_overflow;
    uint32_t rx_reorder_drop_cnt;
    uint32_t rx_reorder_timeout_cnt;
    uint32_t tx_unicast_packets;
    uint32_t tx_broadcast_packets;
    uint32_t tx_multicast_packets;
    uint32_t tx_unicast_rejected_packets;
    uint32_t tx_broadcast_rejected_packets;
    uint32_t tx_multicast_rejected_packets;
    uint32_t rx_unicast_packets;
    uint32_t rx_broadcast_packets;
    uint32_t rx_multicast_packets;
    uint32_t rx_unicast_rejected_packets;
    uint32_t rx_broadcast_rejected_packets;
    uint32_t rx_multicast_rejected_packets;
    uint32_t dynamic_chk_beacon_count;
};

struct net_device {
    char name[16];
    void* priv; /* the driver's private block; its first word points to the adapter */
    unsigned char dev_addr[6];
    int (*init)(void);
    int (*open)(struct net_device* dev);
    int (*stop)(struct net_device* dev);
    int (*hard_start_xmit)(struct sk_buff* skb, struct net_device* dev);
    int (*do_ioctl)(struct net_device* dev, void* rq, int cmd);
    struct net_device_stats* (*get_stats)(struct net_device* dev);
};

/* The request record of the ioctl router: the interface name, then 16 bytes of request. */
struct wlxreq {
    char ifr_name[16];
    union {
        struct {
            uint16_t sa_family;
            uint8_t sa_data[14];
        } ap_addr;
        struct {
            void* pointer;
            uint16_t length;
            uint16_t flags;
        } data;
        uint32_t mode;
        uint8_t raw[16];
    } u;
};
#define ARPHRD_ETHER 1

/* ---- modes, security codes -------------------------------------------------------------- */
typedef enum {
    WLX_MODE_NONE = 0,
    WLX_MODE_STA = 1,
    WLX_MODE_AP = 2,
    WLX_MODE_STA_AP = 3,
    WLX_MODE_PROMISC = 4,
    WLX_MODE_P2P = 5,
} wlx_mode_t;

#define WEP_ENABLED 0x0001u
#define TKIP_ENABLED 0x0002u
#define AES_ENABLED 0x0004u
#define ENTERPRISE_ENABLED 0x0020u
#define SHARED_ENABLED 0x00008000u
#define WPA_SECURITY 0x00200000u
#define WPA2_SECURITY 0x00400000u
#define WPA3_SECURITY 0x00800000u

typedef enum {
    WLX_SECURITY_OPEN = 0,
    WLX_SECURITY_WEP_PSK = WEP_ENABLED,
    WLX_SECURITY_WPA_TKIP_PSK = WPA_SECURITY | TKIP_ENABLED,
    WLX_SECURITY_WPA_AES_PSK = WPA_SECURITY | AES_ENABLED,
    WLX_SECURITY_WPA2_AES_PSK = WPA2_SECURITY | AES_ENABLED,
    WLX_SECURITY_WPA2_TKIP_PSK = WPA2_SECURITY | TKIP_ENABLED,
    WLX_SECURITY_WPA2_MIXED_PSK = WPA2_SECURITY | AES_ENABLED | TKIP_ENABLED,
    WLX_SECURITY_WPA_WPA2_MIXED = WPA_SECURITY | WPA2_SECURITY,
    WLX_SECURITY_WPA2_AES_ENTERPRISE = WPA2_SECURITY | AES_ENABLED | ENTERPRISE_ENABLED,
    WLX_SECURITY_WPA3_AES_PSK = WPA3_SECURITY | AES_ENABLED,
    WLX_SECURITY_WPA2_WPA3_MIXED = WPA2_SECURITY | WPA3_SECURITY | AES_ENABLED,
    WLX_SECURITY_WPA3_ENTERPRISE = WPA3_SECURITY | ENTERPRISE_ENABLED,
} wlx_security_t;

/* Cipher and key-management sets of the security-element parsers. */
#define WPA_CIPHER_NONE 0x01u
#define WPA_CIPHER_WEP40 0x02u
#define WPA_CIPHER_WEP104 0x04u
#define WPA_CIPHER_TKIP 0x08u
#define WPA_CIPHER_CCMP 0x10u
#define WLX_AKM_8021X 0x00001u      /* suite 1 */
#define WLX_AKM_PSK 0x00002u        /* suite 2 */
#define WLX_AKM_FT_8021X 0x00004u   /* suite 3 */
#define WLX_AKM_FT_PSK 0x00008u     /* suite 4 */
#define WLX_AKM_8021X_256 0x00010u  /* suite 5 */
#define WLX_AKM_PSK_256 0x00020u    /* suite 6 */
#define WLX_AKM_SAE 0x00400u        /* suite 8 */
#define WLX_AKM_FT_SAE 0x00800u     /* suite 9 */
#define WLX_AKM_SUITEB 0x10000u     /* suite 11 */
#define WLX_AKM_SUITEB_192 0x20000u /* suite 12 */

#define _WPA_IE_ID_ 0xDD
#define _WPA2_IE_ID_ 0x30

/* ---- the adapter ----------------------------------------------------------------------- */
typedef struct {
    uint8_t ChannelNum;
    uint8_t ScanType;
    uint8_t hidden_bss_cnt;
    uint8_t pscan_config;
} VN_CHANNEL_INFO;
#define MAX_CHANNEL_NUM 43

typedef struct {
    uint8_t chnl_index;
    uint8_t scan_type;
} customized_chl_cfg;

#define MAX_IE_SZ 768
typedef struct {
    uint32_t Length;
    uint8_t MacAddress[6];
    uint8_t Reserved[2];
    uint32_t Ssid_len;
    uint8_t Ssid[33];
    uint32_t Privacy;
    int32_t Rssi;
    uint32_t IELength;
    uint8_t IEs[MAX_IE_SZ];     /* 12 fixed bytes (timestamp, interval, capabilities), elements */
    uint8_t SupportedRates[16]; /* 500 kb/s units, bit 7 basic; 0 ends the set */
} WLAN_BSSID_EX;

struct wlan_network {
    _list list;
    WLAN_BSSID_EX network;
};

/* fw_state bits */
#define WIFI_ASOC_STATE 0x00000001u
#define WIFI_STATION_STATE 0x00000008u
#define WIFI_AP_STATE 0x00000010u
#define WIFI_SITE_MONITOR 0x00000800u

struct mlme_priv {
    uint32_t fw_state;
    uint8_t update_bcn;
    struct wlan_network cur_network;
    _timer dynamic_chk_timer;
    _lock lock;         /* the network lock */
    uint8_t ip_addr[4]; /* the IPv4 address last handed to the firmware */
    struct {
        uint32_t NumRxBcnInPeriod;
    } LinkDetectInfo;
    uint16_t disassoc_reason;
};

struct pmksa_cache;

struct mlme_ext_info {
    uint32_t state;
    struct pmksa_cache* pmksa; /* the adapter's PMKSA cache (wlandrv_pmksa.h) */
    uint8_t pmk_cache_enable;
    uint16_t bcn_interval; /* TU */
    uint8_t HT_enable;
    uint8_t HT_caps[26]; /* the HT capabilities element's body: MCS set at 3-18 */
    struct {
        struct sta_info* psta;
        uint8_t SupportedRates[16];
    } FW_sta_info[8];
};

struct mlme_ext_priv {
    uint8_t key_type_11w;
    uint8_t cur_bwmode;
    uint8_t cur_wireless_mode;
    VN_CHANNEL_INFO channel_set[MAX_CHANNEL_NUM];
    uint8_t datarate[13];
    struct mlme_ext_info mlmext_info;
    uint32_t psk_sleeptime;
    uint32_t eap_sleeptime;
    uint8_t saved_bssid[6];
    uint8_t ap_switch_chl_flag;
    uint8_t csa_ie[8]; /* the stored channel-switch element: id, length, mode, channel, count */
    uint64_t TSFValue;
};

/* A DMA ring of the bus: the buffer descriptors, the table of transmit-descriptor pointers,
 * the oldest descriptor in use, the size, and the transmit buffers on the ring. */
struct tx_buf_desc;
struct recv_buf_stat;
struct hw_xmit;
struct tx_ring_info {
    struct tx_buf_desc* desc;
    void** dma;
    uint32_t idx;
    uint32_t entries;
    _list queue;
    uint32_t qlen;
};
typedef struct tx_ring_info wlx_tx_ring;
#define WLX_TX_RING_NUM 8      /* the transmit rings of the bus */
#define WLX_TX_DATA_RING_NUM 7 /* rings 0-6 carry frames */

struct xmit_priv {
    _lock lock;
    struct tx_ring_info tx_ring[WLX_TX_RING_NUM];
    uint8_t hwxmit_entry;
    uint8_t beaconDMAing;
    uint64_t tx_pkts;
    uint64_t tx_drop;
    uint32_t txringcount[WLX_TX_RING_NUM];
    struct hw_xmit* hwxmits; /* the access-category queues (hwxmit_entry of them) */
};

/* The beacon-RSSI window of the roaming logic (bcnrssi_count_slide_winsize elements used). */
#define WLX_BCN_RSSI_WINDOW_MAX 16
struct recv_priv {
    int32_t rssi;
    int8_t bcn_rssi;
    struct {
        uint8_t elements[WLX_BCN_RSSI_WINDOW_MAX];
        uint8_t index;
        uint8_t total_num;
        uint32_t total_val;
    } signal_strength_beacon;
    uint16_t rxringcount;
    uint16_t rxbuffersize;
    uint64_t rx_overflow;
    uint8_t promisc_enabled;
    struct {
        struct recv_buf_stat* desc;
        uint32_t idx;
        uint8_t* rx_buf[4];
    } rx_ring;
};

struct sta_info {
    _list asoc_list;
    uint8_t hwaddr[6];
    uint8_t mac_id;
    uint8_t init_rate;
    uint8_t sgi;
    uint64_t dot11txpn; /* the transmit packet number, 48 bits */
    uint8_t raid;
    uint8_t SupportedRates[16];
    struct {
        uint64_t rx_mgnt_pkts;
    } sta_stats;
    struct {
        uint8_t dm_ctrl;
        struct {
            uint8_t txrx_state;
        } ra_info;
    } cmn;
};

struct sta_priv {
    _list asoc_list;
    _lock asoc_list_lock;
    uint32_t asoc_list_cnt;
    uint32_t max_num_sta;
};

struct wpa_sta_info {
    uint8_t clientHndshkProcessing;
    uint8_t clientHndshkDone;
};

struct wpa_global_info {
    _timer GKRekeyTimer;
};

struct security_priv {
    uint32_t dot11AuthAlgrthm;
    uint32_t dot11PrivacyAlgrthm;
    uint8_t wps_phase;
    uint8_t wpa_mode;
    uint8_t binstallBIPkey;
    struct wpa_sta_info wpa_sta_info;
    struct wpa_global_info wpa_global_info;
};

struct registry_priv {
    uint8_t wireless_mode;
    uint8_t ht_enable;
    uint8_t power_percentage_idx;
    uint8_t map_in_efuse;
    uint8_t smart_ps;
};

typedef enum { rf_on = 0, rf_sleep = 1, rf_off = 2 } rt_rf_power_state;
#define RF_CHANGE_BY_API 0x80000000u

struct pwrctrl_priv {
    uint8_t pwr_mode;
    uint32_t rfoff_reason;
    uint8_t ps_enable;
    uint8_t wowlan_wake_reason;
    uint8_t rf_pwrstate;
    uint8_t uc_ps_enable;
    uint32_t auto_rfoff_timer;
    uint8_t sniffer_timer;
    uint32_t sniffer_interval;
    uint8_t ips_mode;
    uint8_t bSupportRemoteWakeup;
    uint8_t bkeepfwalive;
    uint8_t bLeisurePs;
    uint8_t power_mgnt;
    uint8_t bInSuspend;
    uint8_t wowlan_mode; /* a link handed to the firmware between suspend and resume */
    uint8_t change_rfpwrstate;
    uint64_t wowlan_fw_iv; /* the 48-bit packet number the firmware left */
};

struct eeprom_priv {
    uint8_t mac_addr[6];
    uint8_t CustomerID;
};

#define QPM_BB_DIG 0x00000001u
#define QPM_BB_ENV_MONITOR 0x00008000u

typedef struct {
    uint8_t CurrentChannel;
    uint8_t Regulation2_4G;
    uint8_t Regulation5G;
    struct {
        uint8_t INIDATA_RATE[32];
        int32_t UndecoratedSmoothedPWDB;
    } dmpriv;
    struct {
        uint32_t support_ability;
        struct {
            uint8_t clm_ratio;
        } dm_ccx_info;
        uint64_t debug_components;
        struct {
            uint8_t cur_ig_value;
            uint8_t igi_backup;
        } dm_dig_table;
    } odmpriv;
    /* the bus's interrupt words: latched, enabled; the next receive tag */
    uint32_t IntArray[3];
    uint32_t IntrMask[3];
    uint16_t RxExpectTag;
    /* the HAL's chip state */
    struct {
        uint8_t ICType;
        uint8_t RFType;
    } VersionID;
    uint16_t BasicRateSet;
    uint8_t rf_type;
    uint8_t RegFwHwTxQCtrl;
    uint8_t RegReg542;
    uint32_t RegRRSR;
    uint8_t fw_ractrl;
    uint32_t AcParam_BE;
    uint8_t bNeedIQK;
    uint8_t CurAntenna;
    uint8_t AntDivCfg;
    uint16_t EfuseUsedBytes;
    uint8_t AMPDUDensity;
    uint8_t bMacPwrCtrlOn;
} HAL_DATA_TYPE;

struct coex_priv;

typedef struct _ADAPTER {
    uint8_t work_mode;
    uint8_t adapter_type; /* 0 for the primary interface's port */
    uint8_t bDriverStopped;
    uint8_t bSurpriseRemoved;
    struct mlme_priv mlmepriv;
    struct mlme_ext_priv mlmeextpriv;
    struct xmit_priv xmitpriv;
    struct recv_priv recvpriv;
    struct sta_priv stapriv;
    struct security_priv securitypriv;
    struct registry_priv registrypriv;
    struct pwrctrl_priv pwrctrlpriv;
    struct eeprom_priv eeprompriv;
    HAL_DATA_TYPE* HalData;
    rtos_sema_t RxProtect_sema;
    uint8_t hw_init_completed;
    uint8_t isprimary;
    struct _ADAPTER* pbuddy_adapter;
    uint8_t fix_rate;
    uint8_t ra_mask_user_en;
    uint32_t ra_mask_define;
    uint8_t auto_rate_fallback_user_en;
    uint8_t b_suspend_ap_rx;
    uint32_t disconnect_check_period;
    uint32_t disconnect_pkt_num;
    volatile uint8_t RxStop; /* 1 asks the receive side to stop, 2 its answer */
    void* interrupt_thread;  /* the interrupt thread's task, NULL when it has ended */
    void (*intf_stop)(struct _ADAPTER* padapter); /* the interface-stop hook */
    struct net_device* pnetdev;
    struct coex_priv* coexpriv; /* while coexistence runs */
    uint8_t iface_type;         /* the MAC port, 0 or 1 */
    struct {
        _lock irq_th_lock;  /* the bus lock */
        uint8_t iface_nums; /* active interfaces */
    } dvobj;
    uint8_t bup; /* the interface is up */
    struct {
        uint8_t callback_running;
    } cmdThread;
    /* the coexistence manager's Bluetooth mailbox: queued messages and their thread */
    struct {
        _list queue;
        _lock lock;
    } btmailboxQueue;
    struct {
        void* task;
        rtos_sema_t wakeup_sema;
        rtos_sema_t terminate_sema;
        volatile uint8_t blocked;
    } btmailboxThread;
    /* the wake-up semaphores of the receive and transmit tasklet threads */
    struct {
        rtos_sema_t wakeup_sema;
    } recvtasklet_thread, xmittasklet_thread;
} _adapter;
typedef struct _ADAPTER ADAPTER;
typedef struct _ADAPTER* PADAPTER;

/* ---- firmware transmit report ---------------------------------------------------------- */
typedef struct {
    uint32_t tx_rty_cnt;
    uint32_t txrpt_rty_cnt_ready;
    uint32_t tx_ok_cnt;
    uint32_t tx_drop_cnt;
} wlx_fw_txrpt_stats_t;
extern volatile wlx_fw_txrpt_stats_t g_fw_txrpt_stats[2];
extern uint8_t g_wlan_tx_ave_rate;
extern uint8_t g_wlan_rx_ave_rate;

/* ---- globals of the driver core ---------------------------------------------------------- */
extern uint32_t max_timer_used_num;
extern int skbbuf_used_num, max_local_skb_num, max_skbbuf_used_num;
extern int skbdata_used_num, max_skb_buf_num, max_skbdata_used_num;
extern uint8_t g_max_no_beacon_retry;
extern uint32_t g_chan_scan_time;
extern uint8_t g_pscan_retry_times;
extern uint32_t g_max_assoc_timeout;
extern uint32_t g_max_handshake_timeout;
extern uint8_t g_max_no_tx_limit;
extern uint8_t g_customized_chnl_plan;
extern uint8_t wlx_tx_pwr_lmt_enable;
extern uint8_t wlx_power_percentage_idx;
extern uint8_t wlx_map_in_efuse;
extern uint8_t slient_ap;
extern uint8_t tune_ap_chn_scan_window;
extern uint32_t gk_rekey_time;
/* The driver's global debug switch and level: the PMKSA cache prints only while both are set. */
extern uint8_t GlobalDebugEnable;
extern uint16_t GlobalDebugLevel;

/* ---- HAL variables (the generic setter) ------------------------------------------------- */
typedef enum _HW_VARIABLES {
    HW_VAR_MEDIA_STATUS = 0,
    HW_VAR_MEDIA_STATUS1 = 1,
    HW_VAR_SET_OPMODE = 2,
    HW_VAR_MAC_ADDR = 3,
    HW_VAR_BSSID = 4,
    HW_VAR_BASIC_RATE = 6,
    HW_VAR_TXPAUSE = 7,
    HW_VAR_BCN_FUNC = 8,
    HW_VAR_CORRECT_TSF = 9,
    HW_VAR_CHECK_BSSID = 10,
    HW_VAR_MLME_DISCONNECT = 11,
    HW_VAR_MLME_SITESURVEY = 12,
    HW_VAR_MLME_JOIN = 13,
    HW_VAR_BEACON_INTERVAL = 16,
    HW_VAR_SLOT_TIME = 17,
    HW_VAR_RESP_SIFS = 18,
    HW_VAR_ACK_PREAMBLE = 19,
    HW_VAR_SEC_CFG = 20,
    HW_VAR_DM_FLAG = 21,
    HW_VAR_RF_TYPE = 23,
    HW_VAR_CAM_INVALID_ALL = 29,
    HW_VAR_CAM_WRITE = 30,
    HW_VAR_AC_PARAM_VO = 32,
    HW_VAR_AC_PARAM_VI = 33,
    HW_VAR_AC_PARAM_BE = 34,
    HW_VAR_AC_PARAM_BK = 35,
    HW_VAR_ACM_CTRL = 36,
    HW_VAR_AMPDU_MIN_SPACE = 37,
    HW_VAR_AMPDU_FACTOR = 38,
    HW_VAR_SET_RPWM = 40,
    HW_VAR_GET_RPWM = 41,
    HW_VAR_H2C_FW_PWRMODE = 43,
    HW_VAR_H2C_PS_TUNE_PARAM = 44,
    HW_VAR_H2C_FW_JOINBSSRPT = 45,
    HW_VAR_FWLPS_RF_ON = 46,
    HW_VAR_INITIAL_GAIN = 52,
    HW_VAR_CURRENT_ANTENNA = 54,
    HW_VAR_EFUSE_BYTES = 59,
    HW_VAR_FIFO_CLEARN_UP = 60,
    HW_VAR_CHECK_TXBUF = 63,
    HW_VAR_APFM_ON_MAC = 64,
    HW_VAR_WOWLAN = 65,
    HW_VAR_WAKEUP_REASON = 66,
    HW_VAR_RPWM_TOG = 67,
    HW_VAR_NAV_UPPER = 68,
    HW_VAR_C2H_HANDLE = 69,
    HW_VAR_H2C_MEDIA_STATUS_RPT = 72,
    HW_VAR_CHK_HI_QUEUE_EMPTY = 73,
    HW_VAR_DL_BCN_SEL = 74,
    HW_VAR_DO_IQK = 76,
    HW_VAR_DL_RSVD_PAGE = 80,
    HW_VAR_PROMISC = 85,
    HW_VAR_SET_ICV = 86,
    HW_VAR_SET_UCPS_MODE = 87,
    HW_VAR_SET_UCPS_RADIO = 88,
    HW_VAR_SET_GNT_BT = 89,
    HW_VAR_SET_GNT_BT_WITH_CLK_SRC = 90,
    HW_VAR_SET_PTA_INIT = 91,
    HW_VAR_GET_SUPPORT_BT = 92,
    HW_VAR_GET_SUPPORT_BT_MESH = 93,
    HW_VAR_GET_BT_FW = 94,
    HW_VAR_GET_BT_FW_LEN = 95,
    HW_VAR_ADAPTIVITY_CAM = 96,
    HW_VAR_TX_AGG_MAX_NUM = 98,
    HW_VAR_SPEC0_SIFS = 99,
    HW_VAR_PORT_SWITCH = 100,
} HW_VARIABLES;

/* The PHY library's ability requests of the generic setter. */
typedef enum {
    HAL_RADMX_ABILITY_BK = 1,
    HAL_RADMX_FUNC_SET = 2,
    HAL_RADMX_FUNC_CLR = 3,
} hal_radmx_var_t;

/* Power-save modes. */
enum { IPS_NONE = 0, IPS_NORMAL = 1, IPS_RESUME = 3 };
enum { PS_MODE_ACTIVE = 0, PS_MODE_MIN = 1, PS_MODE_RESUME = 0xFF };

/* ---- driver entry, interfaces --------------------------------------------------------------- */
int wlx_drv_entry(void);
/* The new interface's device (its adapter behind priv), or NULL. */
struct net_device* wlx_drv_probe(struct net_device* parent, wlx_mode_t mode);
void wlx_drv_halt(struct net_device* dev);
void wlx_dev_remove(struct net_device* dev);
void wlx_drv_if2_stop(_adapter* padapter);
void wlx_drv_if2_free(_adapter* primary);
void wlx_if_wifi_wakeup_task(void* task);
/* Registers the interface with the IP stack. */
void qorx_wlan_set_netif_info(int idx_wlan, void* dev, unsigned char* dev_addr);

/* ---- memory monitor and socket-buffer pools ----------------------------------------------------
 */
void init_mem_monitor(void);
void deinit_mem_monitor(void);
int init_skb_pool(void);
int init_skb_data_pool(void);
void deinit_skb_data_pool(void);
int skb_fail_get_and_rst(void);
void skb_fail_inc(void);
struct sk_buff* dev_alloc_skb(unsigned int length, unsigned int reserve_len);
void kfree_skb_chk_key(struct sk_buff* skb, struct net_device* dev);
void wlx_dump_skb_queues(_adapter* padapter);

/* ---- the IP stack's hooks -------------------------------------------------------------------- */
void netif_rx(int idx, unsigned int len);
/* 1 when the IPv4 address (network order, four bytes) is one of the interface's. */
int netif_is_valid_IP(int idx, unsigned char* ip_dest);
void netif_pre_sleep_processing(void);

/* ---- MLME, stations, security ------------------------------------------------------------------
 */
int wlx_get_auto_chl(_adapter* padapter, unsigned char* channel_set, unsigned char channel_num);
int wlx_sta_del(struct net_device* dev, const unsigned char* hwaddr);
int wlx_set_sta_num(int ap_sta_num);
struct sta_info* wlx_get_stainfo(struct sta_priv* pstapriv, const uint8_t* hwaddr);
int issue_deauth(_adapter* padapter, unsigned char* da, unsigned short reason);
void issue_action_SA_Query(_adapter* padapter, unsigned char* raddr, unsigned char action,
                           unsigned short tid, uint8_t key_type);
void ap_free_sta(_adapter* padapter, struct sta_info* psta, int active, uint16_t reason);
unsigned char* get_my_bssid(WLAN_BSSID_EX* pnetwork);
/* The element with that id in an element list (its start, length in *p_len), or NULL. */
unsigned char* wlx_get_wpa_ie(unsigned char* pie, int* p_len, int limit);
unsigned char* wlx_get_wpa2_ie(unsigned char* pie, int* p_len, int limit);
/* _SUCCESS with the cipher sets and the key-management set, _FAIL for a damaged element. */
int wlx_parse_wpa_ie(uint8_t* wpa_ie, int wpa_ie_len, int* group_cipher, int* pairwise_cipher,
                     uint32_t* akm);
int wlx_parse_wpa2_ie(uint8_t* wpa_ie, int wpa_ie_len, int* group_cipher, int* pairwise_cipher,
                      uint32_t* akm);
/* The rate of a hardware rate index in 500 kb/s. */
uint16_t wlx_hwrate_to_500k(uint8_t rate, uint8_t bw, uint8_t sgi);
int wlx_stop_ap_mode(_adapter* padapter);
int wlx_indicate_custom_event(_adapter* padapter, const char* p_event);
int wlx_free_sta_pool_remove(struct sta_priv* pstapriv, int count);
int wlx_free_sta_pool_insert(struct sta_priv* pstapriv, int count);
int wlx_sec_entry_pool_remove(int count);
int wlx_sec_entry_pool_insert(int count);
void wlx_cmd_thread_suspend(_adapter* padapter);
void wlx_cmd_thread_resume(_adapter* padapter);

/* ---- power -------------------------------------------------------------------------------- */
/* _SUCCESS when the chip is awake within ms. */
int wlx_pwr_wakeup(_adapter* padapter, uint32_t ms, const char* p_caller);
void wlx_rf_cmd(_adapter* padapter, uint8_t on);
void wlx_lps_enter(_adapter* padapter);
void wlx_lps_leave(_adapter* padapter);
void wlx_ips_leave(_adapter* padapter);
void wlx_ips_mode_req(_adapter* padapter, uint8_t ips_mode);
void wlx_lps_mode_req(_adapter* padapter, uint8_t ps_mode);
void LeaveAllPowerSaveMode(_adapter* padapter);
int wlx_ucps_cmd(_adapter* padapter, uint8_t enable);
int wlx_ucps_close_rf(_adapter* padapter, uint8_t close);

/* ---- HAL ---------------------------------------------------------------------------------- */
void wlx_hal_set_hwreg(_adapter* padapter, uint8_t variable, const void* val);
void wlx_hal_set_odm_var(_adapter* padapter, uint8_t variable, uint32_t value);
void wlx_hal_set_tx_power_level(_adapter* padapter, uint8_t channel);
void wlx_hal_disable_dpk(_adapter* padapter, uint8_t off);
/* 1 for the chip's byte order 1. */
int wlx_hal_chip_endian(void);
/* _SUCCESS when cnts bytes of the configuration map were read. */
int wlx_efuse_map_read(_adapter* padapter, uint16_t addr, uint16_t cnts, uint8_t* data);

/* ---- commands ------------------------------------------------------------------------------ */
/* _SUCCESS when the driver core took the plan. */
int wlx_set_chplan_cmd(_adapter* padapter, uint8_t chplan, uint8_t enqueue);
int wlx_tx_pause_cmd(_adapter* padapter, uint8_t pause, uint32_t timeout_ms);
/* The keep-alive and report requests to the firmware: 0 when sent, else -1. */
int wlx_set_null1_param_cmd(_adapter* padapter, uint8_t enable, uint8_t limit, uint8_t interval);
int wlx_fw_retry_rpt_cmd(_adapter* padapter, uint8_t macid0, uint8_t macid1);
int wlx_fw_special_rpt_cmd(_adapter* padapter, uint8_t macid0, uint8_t macid1);
/* The H2C sender: writes the command into the next free mailbox; _SUCCESS or _FAIL. */
int FillH2CCmd5934D(_adapter* padapter, uint8_t element_id, uint32_t cmd_len,
                    const uint8_t* p_cmd_buf);
int wlx_hal_fill_h2c_cmd(_adapter* padapter, uint8_t element_id, uint32_t cmd_len,
                         const uint8_t* p_cmd_buf);

/* ---- wake-on-WLAN: the driver core's command builders and services --------------------------
 * The builders fill the H2C layouts of wlanfw_host_if.h and send them through FillH2CCmd5934D;
 * each gives _SUCCESS or _FAIL. */
int wlx_set_fw_disconnect_decision_cmd(_adapter* padapter, uint8_t enable);
int wlx_set_fw_wowlan_ctrl_cmd(_adapter* padapter, uint8_t enable);
int wlx_set_fw_remote_wake_ctrl_cmd(_adapter* padapter, uint8_t enable);
int wlx_set_fw_keep_alive_cmd(_adapter* padapter, uint8_t enable);
int wlx_set_fw_rcu_wowlan_cmd(_adapter* padapter, uint8_t enable);
/* The transmit IV (8 bytes) of the station record of bssid; _FAIL without one. */
int wlx_get_sec_iv(_adapter* padapter, uint8_t* p_iv, const uint8_t* bssid);
/* Installs the transmit packet number of the station record of bssid. */
void wlx_set_sec_pn(_adapter* padapter, const uint8_t* bssid, uint64_t pn);
/* The interface's IPv4 address, gateway and netmask (network order). */
void wlx_get_ip_config(int idx, uint8_t ip[4], uint8_t gw[4], uint8_t mask[4]);
void wlx_update_arp_rsvd_page(_adapter* padapter);
void wlx_set_ps_mode(_adapter* padapter, uint8_t ps_mode, uint8_t smart_ps);
void ips_enter(_adapter* padapter);
void wlx_indicate_disconnect(_adapter* padapter);
void wlx_free_assoc_resources(_adapter* padapter);
/* The power-management unit: the roaming-awake record, awake resets, system-active time and
 * the timed wake lock; the roaming logic's start callback and type. */
typedef struct {
    uint8_t enable;
    uint8_t cfg[2]; /* byte 0 (bit 0 inverted on resume), byte 1 the RSSI threshold */
} wlx_roaming_awake_t;
extern wlx_roaming_awake_t wlx_roaming_awake;
extern uint8_t bcnrssi_count_slide_winsize;
extern uint8_t wlx_roaming_type;
extern void (*wlx_roaming_start_cb)(_adapter* padapter);
void wlx_pmu_awake_reset(uint8_t type);
void wlx_pmu_set_sysactive_time(uint32_t ms);
void wlx_pmu_wakelock_timeout(uint32_t ms);
/* 1 in the manufacturing (MP) mode. */
int wlx_is_mp_mode(void);

/* ---- the Wi-Fi configuration layer, the pads ------------------------------------------------ */
/* 0 when done, -1 when refused. */
int wifi_disable_powersave_for_coex(void);
int wifi_resume_powersave_for_coex(void);
int wifi_disable_powersave(void);
int wifi_resume_powersave(void);
int wifi_apply_country_code(void);
void wlx_pad_pull_ctrl(uint8_t pad, uint8_t code);
void wlx_pinmux_config(uint8_t pad, uint8_t function);

#ifdef __cplusplus
}
#endif

#endif
