// Recorders of the HAL operations' outside calls (wlan_hal_rom.h): mask-ROM HAL routines, the
// driver core's generic setter, command builders and rate helpers, the coexistence HAL and the
// PHY library. Each call goes into the driver-core stand-in's record.

#include "wlan_hal_rom.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "wlx_core_sim.h"

namespace {

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlx_core_sim_note(text);
}

const char* name_of(const _adapter* a)
{
    return a && a->pnetdev && a->pnetdev->name[0] ? a->pnetdev->name : "null";
}

std::string mac(const uint8_t* m)
{
    char t[20];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

const uint8_t kBtPatch[4] = {0xB7, 0x00, 0x01, 0x02};

}  // namespace

extern "C" void ROM_WIFI_ReadChipVersion(HAL_DATA_TYPE* h)
{
    note("ROM_WIFI_ReadChipVersion");
    h->VersionID.ICType = 1;
    h->VersionID.RFType = 1;
}
extern "C" void ROM_WIFI_InitBeaconParameters(uint8_t* c, uint8_t* r, uint8_t is_sta)
{
    note("ROM_WIFI_InitBeaconParameters(%u,%u,%u)", unsigned(*c), unsigned(*r), unsigned(is_sta));
}
extern "C" void ROM_WIFI_ResumeTxBeacon(uint8_t* c, uint8_t* r)
{
    note("ROM_WIFI_ResumeTxBeacon(%u,%u)", unsigned(*c), unsigned(*r));
}
extern "C" void ROM_WIFI_StopTxBeacon(uint8_t* c, uint8_t* r)
{
    note("ROM_WIFI_StopTxBeacon(%u,%u)", unsigned(*c), unsigned(*r));
}
extern "C" void ROM_WIFI_SetMediaStatus(uint8_t s)
{
    note("ROM_WIFI_SetMediaStatus(%u)", unsigned(s));
}
extern "C" void ROM_WIFI_SetMediaStatus1(uint8_t s)
{
    note("ROM_WIFI_SetMediaStatus1(%u)", unsigned(s));
}
extern "C" void ROM_WIFI_SetMacAddr(uint8_t port, const uint8_t* p)
{
    note("ROM_WIFI_SetMacAddr(%u,%s)", unsigned(port), mac(p).c_str());
}
extern "C" void ROM_WIFI_SetBssid(uint8_t port, const uint8_t* p)
{
    note("ROM_WIFI_SetBssid(%u,%s)", unsigned(port), mac(p).c_str());
}
extern "C" void ROM_WIFI_SetBasicRate(const uint8_t* rates, uint16_t* set)
{
    uint16_t v = 0;
    for (int i = 0; i < 16 && rates[i]; ++i)
        if (rates[i] & 0x80u) v = uint16_t(v | (1u << i));
    *set = v;
    note("ROM_WIFI_SetBasicRate(%u)", unsigned(v));
}
extern "C" void ROM_WIFI_SetBcnFunc(uint8_t port, uint8_t on)
{
    note("ROM_WIFI_SetBcnFunc(%u,%u)", unsigned(port), unsigned(on));
}
extern "C" void ROM_WIFI_CheckBssid(uint8_t check)
{
    note("ROM_WIFI_CheckBssid(%u)", unsigned(check));
}
extern "C" void ROM_WIFI_MlmeDisconnect(uint8_t port)
{
    note("ROM_WIFI_MlmeDisconnect(%u)", unsigned(port));
}
extern "C" void ROM_WIFI_SetRespSifs(const uint8_t* s)
{
    note("ROM_WIFI_SetRespSifs(%u,%u)", unsigned(s[0]), unsigned(s[1]));
}
extern "C" void ROM_WIFI_CamWrite(const uint32_t* c)
{
    note("ROM_WIFI_CamWrite(%" PRIu32 ",%" PRIu32 ")", c[0], c[1]);
}
extern "C" void ROM_WIFI_AcmCtrl(uint8_t acm)
{
    note("ROM_WIFI_AcmCtrl(%u)", unsigned(acm));
}
extern "C" void ROM_WIFI_FifoCleanUp(uint32_t fw_state)
{
    note("ROM_WIFI_FifoCleanUp(%" PRIu32 ")", fw_state);
}
extern "C" void ROM_WIFI_CheckTxbuf(uint8_t port)
{
    note("ROM_WIFI_CheckTxbuf(%u)", unsigned(port));
}
extern "C" void ROM_WIFI_SetPromisc(uint8_t mode)
{
    note("ROM_WIFI_SetPromisc(%u)", unsigned(mode));
}
extern "C" void ROM_WIFI_SetTsf(uint8_t port, uint64_t tsf, uint8_t adjust_ap)
{
    note("ROM_WIFI_SetTsf(%u,%" PRIu64 ",%u)", unsigned(port), tsf, unsigned(adjust_ap));
}
extern "C" void ROM_WIFI_ApSetup(uint8_t port, uint8_t enable, uint8_t hidden)
{
    note("ROM_WIFI_ApSetup(%u,%u,%u)", unsigned(port), unsigned(enable), unsigned(hidden));
}
extern "C" uint8_t ROM_WIFI_FillTxdescSectype(uint32_t security, uint8_t)
{
    switch (security) {
        case 1:
        case 2:
        case 5:
            return 1;
        case 4:
            return 3;
        default:
            return 0;
    }
}

extern "C" void wlx_hal_set_hwreg_common(_adapter* a, uint8_t variable, const uint8_t* val)
{
    note("wlx_hal_set_hwreg_common(%s,%u,%u)", name_of(a), unsigned(variable),
         val ? unsigned(val[0]) : 0u);
}
extern "C" void wlx_hal_get_hwreg_common(_adapter* a, uint8_t variable, uint8_t* val)
{
    note("wlx_hal_get_hwreg_common(%s,%u)", name_of(a), unsigned(variable));
    if (val) *val = 0xA5;
}
extern "C" void wlx_set_fw_pwrmode_cmd(_adapter* a, uint8_t mode)
{
    note("wlx_set_fw_pwrmode_cmd(%s,%u)", name_of(a), unsigned(mode));
}
extern "C" void wlx_set_fw_pwr_tune_cmd(_adapter* a)
{
    note("wlx_set_fw_pwr_tune_cmd(%s)", name_of(a));
}
extern "C" void wlx_set_fw_joinbss_report_cmd(_adapter* a, uint8_t mstatus)
{
    note("wlx_set_fw_joinbss_report_cmd(%s,%u)", name_of(a), unsigned(mstatus));
}
extern "C" void wlx_set_fw_media_status_rpt_cmd(_adapter* a, uint8_t opmode, uint8_t macid)
{
    note("wlx_set_fw_media_status_rpt_cmd(%s,%u,%u)", name_of(a), unsigned(opmode),
         unsigned(macid));
}
extern "C" void wlx_set_fw_rsvd_page_cmd(_adapter* a, uint8_t x, uint8_t y)
{
    note("wlx_set_fw_rsvd_page_cmd(%s,%u,%u)", name_of(a), unsigned(x), unsigned(y));
}
static uint8_t g_mgnt_indicate_mode;
extern "C" uint8_t wlx_get_mgnt_indicate_mode(void)
{
    return g_mgnt_indicate_mode;
}
extern "C" void wlx_wifionly_scan_notify(_adapter* a, uint8_t start)
{
    note("wlx_wifionly_scan_notify(%s,%u)", name_of(a), unsigned(start));
}
extern "C" void wlx_wifionly_connect_notify(_adapter* a, uint8_t action)
{
    note("wlx_wifionly_connect_notify(%s,%u)", name_of(a), unsigned(action));
}
extern "C" uint8_t wlx_judge_network_type(_adapter*, const uint8_t* rates, uint32_t len)
{
    // 1: 802.11b only (all rates CCK), else 3 (b and g)
    for (uint32_t i = 0; i < len; ++i) {
        const uint8_t r = rates[i] & 0x7Fu;
        if (r != 2 && r != 4 && r != 11 && r != 22) return 3;
    }
    return 1;
}
extern "C" uint8_t wlx_networktype_to_raid(_adapter*, uint8_t network_type)
{
    return network_type == 1 ? RATEID_IDX_B : 4;
}
namespace {
int rate_bit(uint8_t r)
{
    static const uint8_t order[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    for (int i = 0; i < 12; ++i)
        if (order[i] == (r & 0x7Fu)) return i;
    return -1;
}
}  // namespace
extern "C" uint32_t wlx_rate_bitmap(const uint8_t* rates, uint32_t len)
{
    uint32_t m = 0;
    for (uint32_t i = 0; i < len && i < 16; ++i) {
        const int b = rate_bit(rates[i]);
        if (b >= 0) m |= 1u << b;
    }
    return m;
}
extern "C" uint32_t wlx_basic_rate_bitmap(const uint8_t* rates, uint32_t len)
{
    uint32_t m = 0;
    for (uint32_t i = 0; i < len && i < 16; ++i) {
        const int b = rate_bit(rates[i]);
        if (b >= 0 && (rates[i] & 0x80u)) m |= 1u << b;
    }
    return m;
}
extern "C" uint32_t wlx_mcs_rate_bitmap(const uint8_t* ht_caps)
{
    return uint32_t(ht_caps[3]) << 12 | uint32_t(ht_caps[4]) << 20;
}
extern "C" uint8_t wlx_query_ra_short_gi(_adapter*, struct sta_info* psta, uint8_t)
{
    return psta->sgi;
}
extern "C" void wlx_set_fwmacidconfig_cmd(_adapter* a, uint8_t mac_id, uint8_t raid, uint8_t bw,
                                          uint8_t sgi, uint32_t mask)
{
    note("wlx_set_fwmacidconfig_cmd(%s,%u,%u,%u,%u,0x%" PRIx32 ")", name_of(a), unsigned(mac_id),
         unsigned(raid), unsigned(bw), unsigned(sgi), mask);
}

extern "C" void qnc5934d_phy_init_dm_priv(_adapter*) {}
extern "C" void qnc5934d_phy_deinit_dm_priv(_adapter*) {}
extern "C" void qnc5934d_phy_haldm_watchdog(_adapter*) {}
extern "C" void qnc5934d_phy_set_user_ra_bitmap(_adapter*, uint32_t) {}
extern "C" void qnc5934d_Add_RateATid(_adapter*, uint32_t, uint8_t*, uint8_t) {}
extern "C" void Hal_GetEfuseDefinition(_adapter*, uint8_t, uint8_t, void*) {}
extern "C" void Hal_EfusePowerSwitch(_adapter*, uint8_t, uint8_t) {}
extern "C" void qnc5934d_set_channel(_adapter*, uint8_t) {}
extern "C" void qnc5934d_set_channel_bw(_adapter*, uint8_t, uint8_t, uint8_t) {}
extern "C" void qnc5934d_set_tx_power_level(_adapter*, uint8_t) {}
extern "C" uint32_t qnc5934d_read_bb_reg(_adapter*, uint32_t, uint32_t)
{
    return 0;
}
extern "C" void qnc5934d_write_bb_reg(_adapter*, uint32_t, uint32_t, uint32_t) {}
extern "C" uint32_t qnc5934d_read_rf_reg(_adapter*, uint8_t, uint32_t, uint32_t)
{
    return 0;
}
extern "C" void qnc5934d_write_rf_reg(_adapter*, uint8_t, uint32_t, uint32_t, uint32_t) {}
extern "C" int qnc5934d_c2h_handler(_adapter*, uint8_t*)
{
    return _SUCCESS;
}

extern "C" void qnc5934d_btcoex_set_gnt_bt(uint8_t value)
{
    note("qnc5934d_btcoex_set_gnt_bt(%u)", unsigned(value));
}
extern "C" void qnc5934d_btcoex_set_gnt_bt_with_clk_src(uint8_t value)
{
    note("qnc5934d_btcoex_set_gnt_bt_with_clk_src(%u)", unsigned(value));
}
extern "C" void qnc5934d_btcoex_pta_init(void)
{
    note("qnc5934d_btcoex_pta_init");
}
extern "C" uint8_t Hal_BT_Mesh_Is_Supported(void*)
{
    return 1;
}
extern "C" const uint8_t* qnc5934d_btcoex_bt_patch(void)
{
    return kBtPatch;
}
extern "C" uint32_t qnc5934d_btcoex_bt_patch_len(void)
{
    return sizeof kBtPatch;
}

extern "C" void qpm_cmn_info_update(void*, uint32_t item, uint64_t value)
{
    note("qpm_cmn_info_update(%" PRIu32 ",%" PRIu64 ")", item, value);
}
extern "C" void qpm_cmn_info_hook(void*, uint8_t mac_id, void* cmn)
{
    note("qpm_cmn_info_hook(%u,%s)", unsigned(mac_id), cmn ? "set" : "null");
}
extern "C" void qpm_write_dig(void*, uint8_t igi)
{
    note("qpm_write_dig(%u)", unsigned(igi));
}
