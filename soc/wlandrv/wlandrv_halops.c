/*
 * wlandrv_halops: the chip's HAL operations (see wlandrv_halops.h). MAC registers are reached
 * through the driver core's register road (wlx_read8 ... wlx_write32, offsets in the WLAN
 * block), the baseband and PTA registers at their addresses.
 */
#include "wlandrv_halops.h"

#include <string.h>

#include "qnl_wlan_if.h"
#include "wlan_hal_rom.h"
#include "wlan_phy.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlx_coex.h"
#include "wlx_dp.h"

/* Fills the driver's table of HAL operations and does the work behind it: hardware variables,
   operating mode, scan and join, rate masks and the software side of sharing the air with
   Bluetooth. A set request enters at SetHwReg5934D, is looked up in hwvar_set and runs a small
   handler, which writes a register, calls the ROM or starts one of the longer qnc5934d_var_set_
   programmes; what the table lacks goes to the common code. The programmes consult the buddy
   adapter too, because both ports share registers. HalData ties calls together: a scan's start
   saves there what its end restores. */
#define WIFI_ADHOC_STATE 0x00000020u
#define WIFI_ADHOC_MASTER_STATE 0x00000040u
#define MSR_AP 3u

/* ---- helpers ----------------------------------------------------------------------------- */

static _adapter* buddy_of(_adapter* padapter)
{
    /* May be NULL when there is no second adapter, so callers either test the result or hand it to
       mgnt_state, is_ap or is_linked_ap, which accept NULL. */
    return padapter->pbuddy_adapter;
}

/* The management state of an adapter (the MSR type: 0 none, 1 ad hoc, 2 station, 3 AP); 0
 * for none. */
static uint32_t mgnt_state(const _adapter* a)
{
    return a ? (a->mlmeextpriv.mlmext_info.state & 0x03u) : 0u;
}

/* Needs both the access-point and the associated flag. Scan and join use it to decide whether the
   buddy has a beacon that must be stopped and later resumed around their own work; NULL gives 0. */
static int is_linked_ap(const _adapter* a)
{
    return a && (a->mlmepriv.fw_state & WIFI_AP_STATE) && (a->mlmepriv.fw_state & WIFI_ASOC_STATE);
}

/* Looks at the access-point flag alone, so unlike is_linked_ap it also counts an access point that
   is not yet associated. */
static int is_ap(const _adapter* a)
{
    return a && (a->mlmepriv.fw_state & WIFI_AP_STATE) != 0;
}

/* Beacon control has one register per port: 0x551 for iface_type 1 and 0x550 for any other value,
   so changing one port leaves the other's bits alone. */
static uint16_t bcn_ctrl_reg(const _adapter* padapter)
{
    return padapter->iface_type == 1 ? 0x551 : 0x550;
}

/* Read, then write: the two accesses are separate, so nothing else may change the register between
   them or that change is lost. Bits already set stay set. */
static void set8(_adapter* a, uint32_t reg, uint8_t bits)
{
    wlx_write8(a, reg, (uint8_t)(wlx_read8(a, reg) | bits));
}

/* The counterpart of set8, with the same condition on other writers. The cast keeps the inverted
   mask to eight bits after the integer promotion. */
static void clear8(_adapter* a, uint32_t reg, uint8_t bits)
{
    wlx_write8(a, reg, (uint8_t)(wlx_read8(a, reg) & (uint8_t)~bits));
}

/* Copies instead of casting the pointer, because a byte buffer need not be aligned for a 32-bit
   read. The word is taken in the CPU's own byte order, and val must hold four bytes. */
static uint32_t get32(const uint8_t* val)
{
    uint32_t v;
    memcpy(&v, val, sizeof v);
    return v;
}

/* ---- the table and the small operations ------------------------------------------------------ */

void qnc5934d_start_thread(_adapter* padapter)
{
    (void)padapter;
}

void qnc5934d_stop_thread(_adapter* padapter)
{
    (void)padapter;
}

/* Drops the int result of qnc5934d_free_hal_data, since the table's slot takes a function that
   returns nothing. */
static void free_hal_data_op(_adapter* padapter)
{
    (void)qnc5934d_free_hal_data(padapter);
}

static void ra_mask_op(_adapter* padapter, uint32_t mac_id)
{
    UpdateHalRAMask5934D(padapter, mac_id);
}

void qnc5934d_set_hal_ops(struct hal_ops* pHalFunc)
{
    pHalFunc->free_hal_data = free_hal_data_op;
    pHalFunc->GetEfuseDefinition = Hal_GetEfuseDefinition;
    pHalFunc->dm_init = qnc5934d_phy_init_dm_priv;
    pHalFunc->dm_deinit = qnc5934d_phy_deinit_dm_priv;
    pHalFunc->DMWatchdog = qnc5934d_phy_haldm_watchdog;
    pHalFunc->set_user_ra_bitmap = qnc5934d_phy_set_user_ra_bitmap;
    pHalFunc->Add_RateATid = qnc5934d_Add_RateATid;
    pHalFunc->read_chip_version = qnc5934d_read_chip_version;
    pHalFunc->UpdateRAMaskHandler = ra_mask_op;
    pHalFunc->set_channel_handler = qnc5934d_set_channel;
    pHalFunc->set_chnl_bw_handler = qnc5934d_set_channel_bw;
    pHalFunc->set_tx_power_level_handler = qnc5934d_set_tx_power_level;
    pHalFunc->read_bbreg = qnc5934d_read_bb_reg;
    pHalFunc->write_bbreg = qnc5934d_write_bb_reg;
    pHalFunc->read_rfreg = qnc5934d_read_rf_reg;
    pHalFunc->write_rfreg = qnc5934d_write_rf_reg;
    pHalFunc->run_thread = qnc5934d_start_thread;
    pHalFunc->cancel_thread = qnc5934d_stop_thread;
    pHalFunc->EfusePowerSwitch = Hal_EfusePowerSwitch;
    /* This slot and the three below it have no implementation, so a caller must not call through
       them without a test for NULL. */
    pHalFunc->ReadEFuse = NULL;
    pHalFunc->EFUSEGetEfuseDefinition = NULL;
    pHalFunc->EfuseGetCurrentSize = NULL;
    pHalFunc->Efuse_PgPacketRead = NULL;
    pHalFunc->GetHalODMVarHandler = GetHalQPMVar5934D;
    pHalFunc->SetHalODMVarHandler = SetHalQPMVar5934D;
    pHalFunc->c2h_handler = qnc5934d_c2h_handler;
    pHalFunc->fill_h2c_cmd = FillH2CCmd5934D;
}

void qnc5934d_read_chip_version(_adapter* padapter)
{
    ROM_WIFI_ReadChipVersion(padapter->HalData);
    /* Set after the ROM call, which receives the whole HalData, so that 0 holds whatever the ROM
       stored there. */
    padapter->HalData->rf_type = 0;
}

/* Returns 1 when a block was released and 0 when there was none. The pointer is cleared after the
   release, which makes a second call harmless. */
int qnc5934d_free_hal_data(_adapter* padapter)
{
    if (!padapter->HalData) return 0;
    wlx_mfree(padapter->HalData, sizeof *padapter->HalData);
    padapter->HalData = NULL;
    return 1;
}

/* Picks the adapter whose HalData carries the PHY state: the primary one, except that an adapter
   with a non-zero adapter_type uses its buddy when it has one. The setter below goes through this
   so that station entries from both adapters land in one odmpriv. */
static _adapter* phy_owner(_adapter* padapter)
{
    _adapter* p = qnc5934d_primary(padapter);
    if (padapter->adapter_type && padapter->pbuddy_adapter) p = padapter->pbuddy_adapter;
    return p;
}

void GetHalQPMVar5934D(_adapter* padapter, uint32_t var, void* val)
{
    /* Copies eight bytes, so val must have room for a 64-bit value. Any other variable leaves val
       as it was. */
    if (var == HAL_QPM_DBG_FLAG)
        memcpy(val, &padapter->HalData->odmpriv.debug_components, sizeof(uint64_t));
}

void SetHalQPMVar5934D(_adapter* padapter, uint32_t var, void* val, int set)
{
    void* dm = &phy_owner(padapter)->HalData->odmpriv;
    if (var == HAL_QPM_STA_INFO) {
        struct sta_info* psta = (struct sta_info*)val;
        /* A NULL station is ignored for hooking and unhooking alike, since its mac_id is needed in
           both cases. */
        if (!psta) return;
        if (set) {
            /* Hooks the station's own cmn block into the PHY layer under its mac_id. The layer
               gets a pointer into the station, so the entry has to be unhooked before the
               station's memory goes away. */
            qpm_cmn_info_hook(dm, psta->mac_id, &psta->cmn);
            psta->cmn.dm_ctrl = 1;
            psta->cmn.ra_info.txrx_state |= 0x20u;
        } else {
            /* Passing NULL takes the pointer out of the slot for this mac_id, after which the
               station is no longer reachable through it. */
            qpm_cmn_info_hook(dm, psta->mac_id, NULL);
            psta->cmn.dm_ctrl = 0;
        }
    } else if (var == HAL_QPM_DBG_FLAG) {
        const uint32_t* w = (const uint32_t*)val;
        /* The flags arrive as two 32-bit words, low word first: w[0] = 1 and w[1] = 2 give
           0x0000000200000001. The cast before the shift matters, since shifting a 32-bit value by
           32 is undefined. */
        qpm_cmn_info_update(dm, 95, (uint64_t)w[0] | (uint64_t)w[1] << 32);
    }
}

uint8_t SetHalDefVar5934D(void)
{
    return 1;
}

/* The size written to val depends on the variable: four bytes for the smoothed power and the
   A-MPDU factor, one for the antenna answers. The result is 1 even for an unknown variable, in
   which case val is untouched, so it cannot tell a caller whether an answer was given. */
uint8_t GetHalDefVar5934D(_adapter* padapter, uint32_t var, void* val)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    uint32_t v32;
    switch (var) {
        case HAL_DEF_UNDERCORATEDSMOOTHEDPWDB:
            memcpy(val, &hal->dmpriv.UndecoratedSmoothedPWDB, sizeof(int32_t));
            break;
        case HAL_DEF_IS_SUPPORT_ANT_DIV:
            /* Chips of ICType 1 or 2 with RFType 2 report no antenna diversity whatever the
               configuration says; on the others AntDivCfg decides, reduced to 0 or 1. */
            if ((hal->VersionID.ICType == 1 || hal->VersionID.ICType == 2) &&
                hal->VersionID.RFType == 2)
                *(uint8_t*)val = 0;
            else
                *(uint8_t*)val = hal->AntDivCfg ? 1 : 0;
            break;
        case HAL_DEF_CURRENT_ANTENNA:
            *(uint8_t*)val = hal->CurAntenna;
            break;
        case HW_VAR_MAX_RX_AMPDU_FACTOR:
            v32 = 1;
            memcpy(val, &v32, sizeof v32);
            break;
        default:
            break;
    }
    return 1;
}

void Hal_DetectWoWMode(_adapter* padapter)
{
    padapter->pwrctrlpriv.bSupportRemoteWakeup = 1;
}

void qnc5934d_InitBeaconParameters(_adapter* padapter)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    /* Initialising, resuming and stopping hand the same two HalData fields to the ROM by address,
       so what one call leaves in them is what the next one starts from. The last argument is 1 in
       station mode and 0 otherwise. */
    ROM_WIFI_InitBeaconParameters(&hal->RegFwHwTxQCtrl, &hal->RegReg542,
                                  (padapter->mlmepriv.fw_state & WIFI_STATION_STATE) ? 1 : 0);
}

void qnc5934d_ResumeTxBeacon(_adapter* padapter)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    ROM_WIFI_ResumeTxBeacon(&hal->RegFwHwTxQCtrl, &hal->RegReg542);
}

void qnc5934d_StopTxBeacon(_adapter* padapter)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    ROM_WIFI_StopTxBeacon(&hal->RegFwHwTxQCtrl, &hal->RegReg542);
}

/* ---- programmes -------------------------------------------------------------------------- */

void qnc5934d_var_set_opmode(_adapter* padapter, uint8_t mode)
{
    /* The interrupt bits that go with beaconing. They are passed as the second argument of the
       update when beaconing is stopped and as the third when it starts in access-point mode, with
       NULL in the other place. */
    static const uint32_t bcn_irq[2] = {0x00180101u, 0x01010000u};
    const uint16_t bcn = bcn_ctrl_reg(padapter);
    const int port1 = padapter->iface_type == 1;
    const uint8_t shift = port1 ? 2 : 0;
    set8(padapter, bcn, 0x10);
    /* Both ports keep their mode in this one register, two bits each, so the other port's field
       has to survive the write. Port 1 uses a shift of 2: with mode 3 and an old value of 0x02 the
       field 0x0C is cleared and set, giving 0x0E. */
    wlx_write8(
        padapter, 0x102,
        (uint8_t)((wlx_read8(padapter, 0x102) & ~(0x03u << shift)) | ((mode & 3u) << shift)));
    switch (mode) {
        case 0:
        case 2:
            /* An access point on the buddy still needs its beacon and the beacon interrupts, so
               they are shut down only when the buddy is in another mode or absent. */
            if (mgnt_state(buddy_of(padapter)) != MSR_AP) {
                qnc5934d_StopTxBeacon(padapter);
                UpdateInterruptMask5934d(padapter, NULL, bcn_irq);
            }
            /* A full write, which also replaces the 0x10 bit set at the top of the function; both
               values contain it. */
            wlx_write8(padapter, bcn, port1 ? 0x11 : 0x19);
            break;
        case 1:
            qnc5934d_ResumeTxBeacon(padapter);
            wlx_write8(padapter, bcn, 0x1A);
            break;
        case 3:
            set8(padapter, 0x101, 0x01);
            wlx_write32(padapter, 0x300, wlx_read32(padapter, 0x300) | 0x00010000u);
            if (port1) set8(padapter, 0x5B2, 0x20);
            UpdateInterruptMask5934d(padapter, bcn_irq, NULL);
            qnc5934d_ResumeTxBeacon(padapter);
            wlx_write8(padapter, 0x558, 5);
            ROM_WIFI_ApSetup(padapter->iface_type, 1, 0);
            break;
        default:
            break;
    }
}

/* Moves the port's timer to just before a beacon boundary of the network that was joined, using
   the timestamp and beacon interval kept in mlmeextpriv. */
void qnc5934d_var_set_correct_tsf(_adapter* padapter)
{
    struct mlme_ext_priv* ext = &padapter->mlmeextpriv;
    const uint32_t state = ext->mlmext_info.state;
    const uint64_t period = (uint64_t)ext->mlmext_info.bcn_interval * 1024u;
    const uint64_t tsf = ext->TSFValue;
    /* How far the timestamp lies past the last boundary; a zero interval gives 0 instead of a
       division by zero. With an interval of 100 the period is 102400, so a timestamp of 250000 has
       an offset of 45200 and the ROM is given 250000 - 45200 - 1024 = 203776. */
    const uint64_t offset = period ? tsf % period : 0;
    _adapter* b = buddy_of(padapter);
    /* Set only for a station (state 2) whose buddy is an access point with reception not
       suspended. The order of the tests keeps a NULL buddy from being read. */
    const uint8_t adjust = (state & 3u) == 2u && is_ap(b) && !b->b_suspend_ap_rx;
    /* Bit 0 is set in the two modes that send beacons, ad hoc (1) and access point (3). Their
       beacon is held while the timer jumps and resumed right after. */
    if (state & 1u) qnc5934d_StopTxBeacon(padapter);
    ROM_WIFI_SetTsf(padapter->iface_type, tsf - offset - 1024u, adjust);
    if (state & 1u) qnc5934d_ResumeTxBeacon(padapter);
}

void qnc5934d_var_set_mlme_disconnect(_adapter* padapter)
{
    /* Register 0x6A4 serves both ports, so it is cleared only when the buddy has no management
       state; otherwise the buddy's reception would go with it. */
    if (mgnt_state(buddy_of(padapter)) == 0) wlx_write16(padapter, 0x6A4, 0);
    ROM_WIFI_MlmeDisconnect(padapter->iface_type);
    wlx_coex_wifi_info_update(padapter, COEX_EVENT_WIFI_DISCONNECT);
}

/* The start and the end of a scan must come in pairs: the end writes back RegRRSR, which the start
   saved, and resumes the buddy's beacon, which the start stopped. */
void qnc5934d_var_set_mlme_sitesurvey(_adapter* padapter, uint8_t start)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    _adapter* b = buddy_of(padapter);
    const uint16_t bcn = bcn_ctrl_reg(padapter);
    const int sta_or_adhoc = (padapter->mlmepriv.fw_state & 0x68u) != 0;
    if (start) {
        wlx_write32(padapter, 0x608, wlx_read32(padapter, 0x608) & ~0x80u);
        wlx_write16(padapter, 0x6A4, 0);
        if (sta_or_adhoc) set8(padapter, bcn, 0x10);
        /* Saved before the scan goes on, so that changes made to 0x440 meanwhile are undone by the
           write at the end. */
        hal->RegRRSR = wlx_read32(padapter, 0x440);
        if (is_linked_ap(b)) qnc5934d_StopTxBeacon(b);
    } else {
        /* Filled again only if this adapter or its buddy has one of the 0x11 state bits. If
           neither does, the register keeps the zero written at the start. */
        if ((padapter->mlmepriv.fw_state & 0x11u) || (b && (b->mlmepriv.fw_state & 0x11u)))
            wlx_write16(padapter, 0x6A4, 0xFFFF);
        if (sta_or_adhoc) clear8(padapter, bcn, 0x10);
        /* Bit 0x80, cleared for the scan, comes back unless the management indicate mode is 2, in
           which case it stays clear. */
        if (wlx_get_mgnt_indicate_mode() != 2)
            wlx_write32(padapter, 0x608, wlx_read32(padapter, 0x608) | 0x80u);
        wlx_write32(padapter, 0x440, hal->RegRRSR);
        if (is_linked_ap(b)) qnc5934d_ResumeTxBeacon(b);
    }
}

static void set_retry_limit(_adapter* padapter, uint8_t limit)
{
    /* The same limit goes into both bytes of the register: 48 is written as 0x3030 and 7 as
       0x0707. */
    wlx_write16(padapter, 0x42A, (uint16_t)(limit | (uint16_t)limit << 8));
}

/* Type 0 prepares the join, stopping a linked buddy's beacon; types 1 and 2 resume it, so a type 0
   call has to be followed by one of them. Whatever the type, the retry limit is written at the
   end, and it is 48 unless a branch changes it. */
void qnc5934d_var_set_mlme_join(_adapter* padapter, uint8_t type)
{
    _adapter* b = buddy_of(padapter);
    uint8_t limit = 48;
    if (type == 0) {
        if (is_linked_ap(b)) qnc5934d_StopTxBeacon(b);
        wlx_write16(padapter, 0x6A4, 0xFFFF);
        /* Register 0x608 is shared, so with an access point on the buddy only bit 0x80 is added
           and 0x40 is left as it is. Otherwise both bits are set, unless the indicate mode is 2. */
        if (is_ap(b))
            wlx_write32(padapter, 0x608, wlx_read32(padapter, 0x608) | 0x80u);
        else if (wlx_get_mgnt_indicate_mode() != 2)
            wlx_write32(padapter, 0x608, wlx_read32(padapter, 0x608) | 0xC0u);
        /* A station gets 48 retries, except with CustomerID 18; that customer and every other mode
           get 7. */
        limit = (padapter->mlmepriv.fw_state & WIFI_STATION_STATE) &&
                        padapter->eeprompriv.CustomerID != 18
                    ? 48
                    : 7;
    } else if (type == 1) {
        /* Same guard as on disconnect: the shared register is closed only when the buddy has no
           management state. */
        if (mgnt_state(b) == 0) wlx_write16(padapter, 0x6A4, 0);
        if (is_linked_ap(b)) qnc5934d_ResumeTxBeacon(b);
    } else if (type == 2) {
        /* Clears the 0x10 bit that a scan or a mode change set in this port's beacon control. */
        clear8(padapter, bcn_ctrl_reg(padapter), 0x10);
        if (padapter->mlmepriv.fw_state & (WIFI_ADHOC_STATE | WIFI_ADHOC_MASTER_STATE)) {
            wlx_write8(padapter, 0x542, 2);
            limit = 7;
        }
        if (is_linked_ap(b)) qnc5934d_ResumeTxBeacon(b);
    }
    set_retry_limit(padapter, limit);
}

/* ---- the setter -------------------------------------------------------------------------- */

typedef void (*hwvar_fn)(_adapter* padapter, uint8_t* val, uint32_t reg, uint32_t arg);

/* arg is a mask on the byte: 0xFF passes it whole, while the 0xC1 of HW_VAR_SET_RPWM lets through
   bits 7, 6 and 0 only. */
static void w8(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    wlx_write8(a, reg, (uint8_t)(val[0] & arg));
}
/* Ignores val, so callers of the variables that use this handler may pass NULL. */
static void w32_const(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    wlx_write32(a, reg, arg);
}
/* arg chooses the ROM routine, which lets two variables share one handler; the adapter's own port
   is not looked at. */
static void rom_media_status(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    if (arg)
        ROM_WIFI_SetMediaStatus1(val[0]);
    else
        ROM_WIFI_SetMediaStatus(val[0]);
}
static void opmode(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    qnc5934d_var_set_opmode(a, val[0]);
}
static void rom_addr(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    if (arg)
        ROM_WIFI_SetBssid(a->iface_type, val);
    else
        ROM_WIFI_SetMacAddr(a->iface_type, val);
}
static void basic_rate(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)arg;
    ROM_WIFI_SetBasicRate(val, &a->HalData->BasicRateSet);
    /* Read back after the ROM has set the rates, so the PHY layer is told what the register really
       holds. Swapping the two lines would pass on the old rates. */
    qpm_cmn_info_update(&a->HalData->odmpriv, 112, wlx_read32(a, reg));
}
static void bcn_func(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    ROM_WIFI_SetBcnFunc(a->iface_type, val[0]);
}
static void correct_tsf(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)reg;
    (void)arg;
    qnc5934d_var_set_correct_tsf(a);
}
static void check_bssid(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    (void)arg;
    ROM_WIFI_CheckBssid(val[0]);
}
static void disconnect(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)reg;
    (void)arg;
    qnc5934d_var_set_mlme_disconnect(a);
}
static void sitesurvey(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    qnc5934d_var_set_mlme_sitesurvey(a, val[0]);
    wlx_wifionly_scan_notify(a, val[0]);
}
static void join(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    /* 0 start, 1 done, 2 failed: a finished join is a success to coexistence */
    static const uint8_t events[3] = {COEX_EVENT_WIFI_JOIN_START, COEX_EVENT_WIFI_JOIN_SUCCESS,
                                      COEX_EVENT_WIFI_JOIN_FAIL};
    (void)reg;
    (void)arg;
    qnc5934d_var_set_mlme_join(a, val[0]);
    wlx_wifionly_connect_notify(a, val[0]);
    if (val[0] <= 2) wlx_coex_wifi_info_update(a, events[val[0]]);
}
static void beacon_interval(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    uint16_t v;
    (void)reg;
    (void)arg;
    memcpy(&v, val, sizeof v);
    /* The interval is two bytes, copied out because val may be unaligned. In combined station and
       access-point mode it goes to 0x5D8, otherwise to 0x554, whichever adapter asks. */
    wlx_write16(a, a->work_mode == WLX_MODE_STA_AP ? 0x5D8 : 0x554, v);
}
static void resp_sifs(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    (void)arg;
    ROM_WIFI_SetRespSifs(val);
}
static void ack_preamble(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)arg;
    if (val[0])
        set8(a, reg, 0x02);
    else
        clear8(a, reg, 0x02);
}
static void sec_cfg(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)arg;
    /* In combined mode the caller's value is replaced by 0x2C, as one register has to suit both
       adapters. */
    wlx_write8(a, reg, a->work_mode == WLX_MODE_STA_AP ? 0x2C : val[0]);
}
static void cam_write(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    uint32_t cam[2];
    (void)a;
    (void)reg;
    (void)arg;
    memcpy(cam, val, sizeof cam);
    /* The ROM gets an aligned copy of two words, so val must hold eight bytes. */
    ROM_WIFI_CamWrite(cam);
}
static void ac_param(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    wlx_write32(a, reg, get32(val));
    /* Only the table entry for best effort has arg 1, so AcParam_BE mirrors that class alone.
       HW_VAR_ADAPTIVITY_CAM writes the same register, 0x508, without changing the copy. */
    if (arg) a->HalData->AcParam_BE = get32(val);
}
static void acm_ctrl(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    (void)arg;
    ROM_WIFI_AcmCtrl(val[0]);
}
static void ampdu_min_space(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    a->HalData->AMPDUDensity = val[0];
}
static void fw_pwrmode(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    /* The power mode goes to one of two firmware commands, depending on whether uc_ps_enable is
       set. */
    if (a->pwrctrlpriv.uc_ps_enable == 0)
        wlx_set_fw_pwrmode_cmd(a, val[0]);
    else
        wlx_ucps_cmd(a, val[0]);
}
/* arg 0 needs no value, arg 1 reads one byte and arg 2 reads two, so the buffer has to fit the
   variable. */
static void fw_cmd(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    if (arg == 0)
        wlx_set_fw_pwr_tune_cmd(a);
    else if (arg == 1)
        wlx_set_fw_joinbss_report_cmd(a, val[0]);
    else
        wlx_set_fw_media_status_rpt_cmd(a, val[0], val[1]);
}
static void initial_gain(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    HAL_DATA_TYPE* hal = a->HalData;
    (void)reg;
    (void)arg;
    /* 0xFF is not a gain but the request to put back the saved one. Any other value is an
       override. */
    if (val[0] == 0xFF) {
        qpm_write_dig(&hal->odmpriv, hal->odmpriv.dm_dig_table.igi_backup);
    } else {
        /* Saved before the override is written, or the old gain would be lost. There is one slot
           only, so each override should be followed by a restore before the next. */
        hal->odmpriv.dm_dig_table.igi_backup = hal->odmpriv.dm_dig_table.cur_ig_value;
        qpm_write_dig(&hal->odmpriv, val[0]);
    }
}
static void efuse_bytes(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    memcpy(&a->HalData->EfuseUsedBytes, val, sizeof(uint16_t));
}
static void fifo_clean(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)reg;
    (void)arg;
    ROM_WIFI_FifoCleanUp(a->mlmepriv.fw_state);
}
static void check_txbuf(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)reg;
    (void)arg;
    ROM_WIFI_CheckTxbuf(a->iface_type);
}
static void apfm_on_mac(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    a->HalData->bMacPwrCtrlOn = val[0];
}
/* Stands in the table for variables that need no action here. Without an entry they would fall
   through to the common setter. */
static void nothing(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)val;
    (void)reg;
    (void)arg;
}
static void nav_upper(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    const uint32_t us = get32(val);
    (void)arg;
    /* The register counts units of 128 microseconds in one byte, and the division rounds up: 1000
       gives 1127 / 128 = 8. The limit is 255 * 128 = 32640; a larger value would not fit and is
       ignored, leaving the register unchanged. */
    if (us <= 32640u) wlx_write8(a, reg, (uint8_t)((us + 127u) / 128u));
}
static void dl_bcn_sel(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)arg;
    if (a->iface_type == 1)
        set8(a, reg, 0x10);
    else
        clear8(a, reg, 0x10);
}
static void do_iqk(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    (void)arg;
    a->HalData->bNeedIQK = val[0] != 0;
}
static void dl_rsvd_page(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)val;
    (void)reg;
    (void)arg;
    if (a->mlmepriv.fw_state & WIFI_STATION_STATE)
        wlx_set_fw_rsvd_page_cmd(a, 1, 1);
    else
        wlx_set_fw_rsvd_page_cmd(a, 4, 4);
}
static void promisc(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    (void)arg;
    ROM_WIFI_SetPromisc(val[0]);
}
static void set_icv(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    const uint32_t v = wlx_read32(a, reg);
    (void)arg;
    /* Changes bit 0x200 alone, because scan and join keep other bits in the same register. */
    wlx_write32(a, reg, val[0] ? v | 0x200u : v & ~0x200u);
}
static void ucps(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)reg;
    /* arg 0 sends the mode to the firmware; arg 1 closes the radio, and then a zero value does
       nothing. */
    if (arg == 0)
        wlx_ucps_cmd(a, val[0]);
    else if (val[0])
        wlx_ucps_close_rf(a, val[0]);
}
static void coex(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)a;
    (void)reg;
    /* arg 2 initialises the PTA without reading val; the other two pass the grant in val[0]. */
    if (arg == 0)
        qnc5934d_btcoex_set_gnt_bt(val[0]);
    else if (arg == 1)
        qnc5934d_btcoex_set_gnt_bt_with_clk_src(val[0]);
    else
        qnc5934d_btcoex_pta_init();
}
static void agg_max(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)arg;
    /* Puts the low six bits of the value into bits 16 to 21 and keeps the rest: 0x14 becomes
       0x00140000, and 0x54 is cut to the same. GetHwReg5934D reads the field back as the byte at
       0x4CA. */
    wlx_write32(a, reg, (wlx_read32(a, reg) & ~0x003F0000u) | ((uint32_t)(val[0] & 0x3Fu) << 16));
}
/* SIFS of specification 0: the register, and the value's first byte to admission control */
static void spec0_sifs(_adapter* a, uint8_t* val, uint32_t reg, uint32_t arg)
{
    (void)arg;
    wlx_write32(a, reg, get32(val));
    ROM_WIFI_AcmCtrl(val[0]);
}

/* One row per variable: its handler, the register it works on and a number whose meaning belongs
   to the handler (a mask, a constant or a choice of variant). A register of 0 means that the
   handler doesn't use it. To add a variable, add a row; the search needs no particular order. */
static const struct {
    uint8_t var;
    hwvar_fn fn;
    uint16_t reg;
    uint32_t arg;
} hwvar_set[] = {
    {HW_VAR_MEDIA_STATUS, rom_media_status, 0, 0},
    {HW_VAR_MEDIA_STATUS1, rom_media_status, 0, 1},
    {HW_VAR_SET_OPMODE, opmode, 0, 0},
    {HW_VAR_MAC_ADDR, rom_addr, 0, 0},
    {HW_VAR_BSSID, rom_addr, 0, 1},
    {HW_VAR_BASIC_RATE, basic_rate, 0x440, 0},
    {HW_VAR_TXPAUSE, w8, 0x522, 0xFF},
    {HW_VAR_BCN_FUNC, bcn_func, 0, 0},
    {HW_VAR_CORRECT_TSF, correct_tsf, 0, 0},
    {HW_VAR_CHECK_BSSID, check_bssid, 0, 0},
    {HW_VAR_MLME_DISCONNECT, disconnect, 0, 0},
    {HW_VAR_MLME_SITESURVEY, sitesurvey, 0, 0},
    {HW_VAR_MLME_JOIN, join, 0, 0},
    {HW_VAR_BEACON_INTERVAL, beacon_interval, 0, 0},
    {HW_VAR_SLOT_TIME, w8, 0x51B, 0xFF},
    {HW_VAR_RESP_SIFS, resp_sifs, 0, 0},
    {HW_VAR_ACK_PREAMBLE, ack_preamble, 0x66A, 0},
    {HW_VAR_SEC_CFG, sec_cfg, 0x680, 0},
    {HW_VAR_CAM_INVALID_ALL, w32_const, 0x670, 0xC0000000u},
    {HW_VAR_CAM_WRITE, cam_write, 0, 0},
    {HW_VAR_AC_PARAM_VO, ac_param, 0x500, 0},
    {HW_VAR_AC_PARAM_VI, ac_param, 0x504, 0},
    {HW_VAR_AC_PARAM_BE, ac_param, 0x508, 1},
    {HW_VAR_AC_PARAM_BK, ac_param, 0x50C, 0},
    {HW_VAR_ACM_CTRL, acm_ctrl, 0, 0},
    {HW_VAR_AMPDU_MIN_SPACE, ampdu_min_space, 0, 0},
    {HW_VAR_SET_RPWM, w8, 0x3D9, 0xC1},
    {HW_VAR_H2C_FW_PWRMODE, fw_pwrmode, 0, 0},
    {HW_VAR_H2C_PS_TUNE_PARAM, fw_cmd, 0, 0},
    {HW_VAR_H2C_FW_JOINBSSRPT, fw_cmd, 0, 1},
    {HW_VAR_H2C_MEDIA_STATUS_RPT, fw_cmd, 0, 2},
    {HW_VAR_INITIAL_GAIN, initial_gain, 0, 0},
    {HW_VAR_EFUSE_BYTES, efuse_bytes, 0, 0},
    {HW_VAR_FIFO_CLEARN_UP, fifo_clean, 0, 0},
    {HW_VAR_CHECK_TXBUF, check_txbuf, 0, 0},
    {HW_VAR_APFM_ON_MAC, apfm_on_mac, 0, 0},
    {HW_VAR_WOWLAN, nothing, 0, 0},
    {HW_VAR_C2H_HANDLE, nothing, 0, 0},
    {HW_VAR_NAV_UPPER, nav_upper, 0x652, 0},
    {HW_VAR_DL_BCN_SEL, dl_bcn_sel, 0x22A, 0},
    {HW_VAR_DO_IQK, do_iqk, 0, 0},
    {HW_VAR_DL_RSVD_PAGE, dl_rsvd_page, 0, 0},
    {HW_VAR_PROMISC, promisc, 0, 0},
    {HW_VAR_SET_ICV, set_icv, 0x608, 0},
    {HW_VAR_SET_UCPS_MODE, ucps, 0, 0},
    {HW_VAR_SET_UCPS_RADIO, ucps, 0, 1},
    {HW_VAR_SET_GNT_BT, coex, 0, 0},
    {HW_VAR_SET_GNT_BT_WITH_CLK_SRC, coex, 0, 1},
    {HW_VAR_SET_PTA_INIT, coex, 0, 2},
    {HW_VAR_ADAPTIVITY_CAM, w32_const, 0x508, 0x0000A42Bu},
    {HW_VAR_TX_AGG_MAX_NUM, agg_max, 0x4C8, 0},
    {HW_VAR_SPEC0_SIFS, spec0_sifs, 0x428, 0},
};

/* Searches the table in order and stops at the first match, so a second row for the same variable
   would have no effect. val is passed on unchecked: how many bytes it must hold, and whether it
   may be NULL, depends on the handler. */
void SetHwReg5934D(_adapter* padapter, uint8_t variable, uint8_t* val)
{
    size_t i;
    for (i = 0; i < sizeof hwvar_set / sizeof hwvar_set[0]; i++) {
        if (hwvar_set[i].var == variable) {
            hwvar_set[i].fn(padapter, val, hwvar_set[i].reg, hwvar_set[i].arg);
            return;
        }
    }
    wlx_hal_set_hwreg_common(padapter, variable, val);
}

/* Answers from HalData where the driver keeps the value and from the chip otherwise. Most answers
   are one byte, but the basic rates, the eFuse count and the two Bluetooth patch variables are
   wider, so the caller must size val by the variable. */
void GetHwReg5934D(_adapter* padapter, uint8_t variable, uint8_t* val)
{
    HAL_DATA_TYPE* hal = padapter->HalData;
    uint8_t v;
    uint32_t v32;
    switch (variable) {
        case HW_VAR_BASIC_RATE:
            memcpy(val, &hal->BasicRateSet, sizeof hal->BasicRateSet);
            break;
        case HW_VAR_RF_TYPE:
            *val = hal->rf_type;
            break;
        case HW_VAR_GET_RPWM:
            *val = wlx_read8(padapter, 0x3D9);
            break;
        case HW_VAR_RPWM_TOG:
            *val = wlx_read8(padapter, 0x3D9) & 0x80u;
            break;
        case HW_VAR_FWLPS_RF_ON:
            /* Tested first so that a removed card or a radio that is off is answered with 1
               without touching the register. Otherwise the answer is 1 when bits 16 and 17 of
               0x608 are both clear. */
            if (padapter->bSurpriseRemoved || padapter->pwrctrlpriv.rf_pwrstate == rf_off)
                *val = 1;
            else
                *val = (wlx_read32(padapter, 0x608) & 0x00030000u) ? 0 : 1;
            break;
        case HW_VAR_INITIAL_GAIN:
            *val = (uint8_t)(wlan_reg_read32(0x40083450u) & 0x7Fu);
            break;
        case HW_VAR_CURRENT_ANTENNA:
            *val = hal->CurAntenna;
            break;
        case HW_VAR_EFUSE_BYTES:
            memcpy(val, &hal->EfuseUsedBytes, sizeof hal->EfuseUsedBytes);
            break;
        case HW_VAR_APFM_ON_MAC:
            *val = hal->bMacPwrCtrlOn;
            break;
        case HW_VAR_WAKEUP_REASON:
            /* The value 0xEA is reported as 0; every other byte is passed on as read. */
            v = wlx_read8(padapter, 0x1C7);
            *val = v == 0xEA ? 0 : v;
            break;
        case HW_VAR_CHK_HI_QUEUE_EMPTY:
            *val = (wlx_read16(padapter, 0x41A) & 0x0400u) ? 1 : 0;
            break;
        case HW_VAR_GET_SUPPORT_BT:
            *val = Hal_BT_Is_Supported(padapter);
            break;
        case HW_VAR_GET_SUPPORT_BT_MESH:
            *val = Hal_BT_Mesh_Is_Supported(padapter);
            break;
        case HW_VAR_GET_BT_FW: {
            const uint8_t* p = qnc5934d_btcoex_bt_patch();
            /* Copies the pointer, not the patch itself, so val must be the address of a pointer
               variable. */
            memcpy(val, &p, sizeof p);
            break;
        }
        case HW_VAR_GET_BT_FW_LEN:
            v32 = qnc5934d_btcoex_bt_patch_len();
            memcpy(val, &v32, sizeof v32);
            break;
        case HW_VAR_TX_AGG_MAX_NUM:
            *val = wlx_read8(padapter, 0x4CA) & 0x3Fu;
            break;
        default:
            wlx_hal_get_hwreg_common(padapter, variable, val);
            break;
    }
}

/* ---- rate mask --------------------------------------------------------------------------- */

static uint32_t rates_len(const uint8_t* rates)
{
    /* Counts the rates up to the first zero byte, and stops at 16 so that a full array without a
       zero is not overrun. */
    uint32_t n = 0;
    while (n < 16 && rates[n]) n++;
    return n;
}

/* Works out which rates a station may use, records the highest as its initial rate and, if the
   firmware controls the rate, sends it the mask. The mac_id decides where the rates come from: 0
   and 2 use the current network with HT rates, 1 uses the basic rates, and 3 to 6 are stations
   with a rate set of their own. */
void UpdateHalRAMask5934D(_adapter* padapter, uint32_t mac_id)
{
    struct mlme_ext_info* info = &padapter->mlmeextpriv.mlmext_info;
    const uint8_t* cur = padapter->mlmepriv.cur_network.network.SupportedRates;
    HAL_DATA_TYPE* hal;
    struct sta_info* psta;
    uint32_t mask;
    uint8_t raid, sgi = 0, top = 0;
    int bit;
    /* FW_sta_info is indexed with mac_id below, so larger numbers are refused before the array is
       touched. */
    if (mac_id > 6) return;
    psta = info->FW_sta_info[mac_id].psta;
    if (!psta) return;
    hal = padapter->HalData;
    /* A secondary adapter stores the result in its buddy's HalData, provided that the buddy's
       hardware is already initialised. */
    if (padapter->pbuddy_adapter && padapter->pbuddy_adapter->hw_init_completed &&
        padapter->adapter_type)
        hal = padapter->pbuddy_adapter->HalData;
    if (mac_id == 0 || mac_id == 2) {
        raid = wlx_networktype_to_raid(padapter,
                                       wlx_judge_network_type(padapter, cur, rates_len(cur)));
        mask = wlx_rate_bitmap(cur, rates_len(cur));
        if (info->HT_enable) mask |= wlx_mcs_rate_bitmap(info->HT_caps);
        /* Short guard interval is asked for only in this branch; in the other two sgi stays 0. */
        sgi = wlx_query_ra_short_gi(padapter, psta, padapter->mlmeextpriv.cur_bwmode);
    } else if (mac_id == 1) {
        raid =
            (padapter->mlmeextpriv.cur_wireless_mode & WIRELESS_11B) ? RATEID_IDX_B : RATEID_IDX_G;
        mask = wlx_basic_rate_bitmap(cur, rates_len(cur));
    } else {
        const uint8_t* own = info->FW_sta_info[mac_id].SupportedRates;
        raid = wlx_networktype_to_raid(padapter,
                                       wlx_judge_network_type(padapter, own, rates_len(own)));
        /* the current network's rates, read with the length of the station's own set */
        mask = wlx_rate_bitmap(cur, rates_len(own));
    }
    /* Keeps bits 0 to 27, the range that the search below covers. */
    mask &= 0x0FFFFFFFu;
    /* Finds the highest allowed rate: a mask of 0x0000000F gives 3, and 0x000FF015 gives 19. An
       empty mask leaves top at 0. */
    for (bit = 27; bit >= 0; bit--) {
        if (mask & (1u << bit)) {
            top = (uint8_t)bit;
            break;
        }
    }
    psta->init_rate = top & 0x3Fu;
    hal->dmpriv.INIDATA_RATE[mac_id] = top & 0x3Fu;
    psta->raid = raid;
    if (hal->fw_ractrl == 1)
        wlx_set_fwmacidconfig_cmd(padapter, (uint8_t)mac_id, raid, padapter->mlmeextpriv.cur_bwmode,
                                  sgi, mask);
}

/* ---- software PTA ---------------------------------------------------------------------------- */

static _adapter* first_adapter(void)
{
    /* The device's priv holds a pointer to the adapter pointer, hence the double step. NULL comes
       back when the device or its private data is not there yet. */
    struct net_device* dev = qorx_wlan_info[0].dev;
    return dev && dev->priv ? *(_adapter**)dev->priv : NULL;
}

/* Hands the air to Bluetooth by software and prepares the baseband for it.
   sw_pta_internal_dev_resume is the way back. */
uint8_t sw_pta_internal_dev_stop(void)
{
    /* The grant comes first: if it cannot be set, the function returns 0 with no baseband register
       changed. */
    if (!btc_set_gnt_bt_atmoic_5934d(1, 1)) return 0;
    wlan_reg_write8(0x40082D23u, (uint8_t)(wlan_reg_read8(0x40080523u) & 0x7Fu));
    wlan_reg_write32(0x4008308Cu, wlan_reg_read32(0x4008308Cu) | 0x00300000u);
    wlan_reg_write32(0x40083020u, wlan_reg_read32(0x40083020u) | 0x00000100u);
    wlan_reg_write32(0x40083040u, 0x00010000u);
    return 1;
}

/* Turns a 7-bit gain into a value that falls by one for every two steps of gain, with a jump down
   at each limit: 61 gives 255 - 30 = 225, 62 gives 226 - 31 = 195, and 111 gives 56 - 55 = 1.
   Above 111 the result is 0, and within each range the subtraction stays positive. */
static uint8_t pta_gain_value(uint8_t g)
{
    const uint8_t h = (uint8_t)(g / 2u);
    if (g <= 61) return (uint8_t)(255u - h);
    if (g <= 67) return (uint8_t)(226u - h);
    if (g <= 79) return (uint8_t)(170u - h);
    if (g <= 83) return (uint8_t)(141u - h);
    if (g <= 99) return (uint8_t)(114u - h);
    if (g <= 111) return (uint8_t)(56u - h);
    return 0;
}

uint8_t sw_pta_internal_dev_resume(void)
{
    uint8_t g;
    wlan_reg_write32(0x40083020u, wlan_reg_read32(0x40083020u) | 0x00000100u);
    /* The gain in use at this moment, from the register that HW_VAR_INITIAL_GAIN also reads. */
    g = (uint8_t)(wlan_reg_read8(0x40083450u) & 0x7Fu);
    /* The value is moved up five bits: a gain of 32 gives 239, and 239 * 32 = 0x1DE0, so
       0x00031DE0 is written. The largest product, 255 * 32 = 0x1FE0, stays clear of the two bits
       at 0x00030000. */
    wlan_reg_write32(0x40083040u, ((uint32_t)pta_gain_value(g) * 32u) | 0x00030000u);
    /* Clears the bits that the stop function set, after the gain is in place; the grant is given
       back last. */
    wlan_reg_write32(0x4008308Cu, wlan_reg_read32(0x4008308Cu) & ~0x00300000u);
    (void)btc_set_gnt_bt_atmoic_5934d(0, 0);
    return 1;
}

uint8_t sw_pta_wifi_is_ips(void)
{
    _adapter* a = first_adapter();
    /* A disabled interface counts as being in power save. If it is enabled, idle power save must
       be configured and the radio really off; an adapter that can't be found gives 0. */
    if (!qorx_wlan_info[0].enable) return 1;
    if (a && a->pwrctrlpriv.ips_mode != IPS_NONE && a->pwrctrlpriv.rf_pwrstate == rf_off) return 1;
    return 0;
}
