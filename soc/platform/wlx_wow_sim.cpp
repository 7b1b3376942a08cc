// The driver core's wake-on-WLAN side as the driver pieces call it, for the Linux builds: the
// command builders of the disconnect decision (H2C 0x04), the wake-on-WLAN control (0x82, the
// remote-control page with 0x83, and 0x80), the remote wake-up (0x81), the keep-alive (0x03) and
// the RCU build's command (0xCD), each filling the layout of wlanfw_host_if.h and sending it
// through FillH2CCmd5934D; and the services of suspend and resume, recorded in the driver-core
// stand-in's record.

#include "wlx_wow_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wlan_reg.h"
#include "wlanfw_host_if.h"
#include "wlx_core.h"
#include "wlx_core_sim.h"

wlx_roaming_awake_t wlx_roaming_awake;
uint8_t bcnrssi_count_slide_winsize;
uint8_t wlx_roaming_type;
void (*wlx_roaming_start_cb)(_adapter* padapter);

namespace {

struct Ip {
    uint8_t ip[4], gw[4], mask[4];
};

struct Wow {
    std::mutex m;
    Ip ip[2] = {{{192, 168, 1, 10}, {192, 168, 1, 1}, {255, 255, 255, 0}},
                {{192, 168, 43, 1}, {192, 168, 43, 1}, {255, 255, 255, 0}}};
    uint8_t miss_limit = 10;
    uint8_t null_limit = 3;
    uint8_t keep_alive_period = 3;
    uint16_t rcu_interval = 64;
    uint8_t rcu_window = 10;
};

Wow& wow()
{
    static Wow* w = new Wow;
    return *w;
}

const char* name_of(const _adapter* padapter)
{
    return padapter && padapter->pnetdev && padapter->pnetdev->name[0] ? padapter->pnetdev->name
                                                                       : "null";
}

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlx_core_sim_note(text);
}

int send(_adapter* padapter, uint8_t id, uint32_t len, const void* p_cmd)
{
    return FillH2CCmd5934D(padapter, id, len, static_cast<const uint8_t*>(p_cmd));
}

constexpr uint32_t kPrivacyAes = 4;
// the reserved page of the remote-control information, relative to the page boundary
constexpr uint8_t kRemoteCtrlPage = 8;
constexpr uint32_t kTxBufPage0 = 0x40090000u;
constexpr uint32_t kPageBoundaryReg = 0x40080209u;
constexpr uint32_t kPrivacyTkip = 2;

}  // namespace

// ---- the command builders ----------------------------------------------------------------------

extern "C" int wlx_set_fw_disconnect_decision_cmd(_adapter* padapter, uint8_t enable)
{
    note("wlx_set_fw_disconnect_decision_cmd(%s,%u)", name_of(padapter), unsigned(enable));
    H2C_DISCONNECT_DECISION cmd{};
    if (enable) {
        std::lock_guard<std::mutex> lk(wow().m);
        cmd.flags = H2C_DISCONNECT_ON | H2C_DISCONNECT_PARMS_GIVEN;
        cmd.miss_limit = wow().miss_limit;
        cmd.null_limit = wow().null_limit;
        cmd.null_bcn_limit = wow().miss_limit;
    }
    return send(padapter, H2CID_DISCONNECT_DECISION, 4, &cmd);
}

extern "C" int wlx_set_fw_wowlan_ctrl_cmd(_adapter* padapter, uint8_t enable)
{
    note("wlx_set_fw_wowlan_ctrl_cmd(%s,%u)", name_of(padapter), unsigned(enable));
    if (enable) {
        AOAC_GLOBAL_INFO info{};
        const uint32_t alg = padapter ? padapter->securitypriv.dot11PrivacyAlgrthm : 0;
        info.PairwiseEncAlg = uint8_t(alg);
        info.GroupEncAlg = uint8_t(alg == kPrivacyTkip ? AOAC_ENC_TKIP : alg ? kPrivacyAes : 0);
        if (send(padapter, H2CID_AOAC_GLOBAL_INFO, 2, &info) != _SUCCESS) return _FAIL;
        // the remote-control page: the pairwise transmit IV, no receive IVs (no mark); the
        // firmware reports the IV it used from it at WoWLAN off
        uint8_t iv[8] = {};
        if (padapter && alg)
            wlx_get_sec_iv(padapter, iv, padapter->mlmepriv.cur_network.network.MacAddress);
        const uint32_t page =
            kTxBufPage0 + 128u * uint8_t(wlan_reg_read8(kPageBoundaryReg) + kRemoteCtrlPage);
        for (uint32_t i = 0; i < 9; i++) wlan_reg_write8(page + i, i < 8 ? iv[i] : 0);
        AOAC_RSVDPAGE1 pages{};
        pages.loc_remoteCtrlInfo = kRemoteCtrlPage;
        if (send(padapter, H2CID_AOAC_RSVDPAGE1, sizeof pages, &pages) != _SUCCESS) return _FAIL;
    }
    uint8_t cmd[WLANFW_H2C_PAYLOAD] = {};
    if (enable) cmd[0] = H2C_WOWLAN_ON | H2C_WOWLAN_GTK_WAKE | H2C_WOWLAN_DEAUTH_WAKE;
    return send(padapter, H2CID_WOWLAN, sizeof cmd, cmd);
}

extern "C" int wlx_set_fw_remote_wake_ctrl_cmd(_adapter* padapter, uint8_t enable)
{
    note("wlx_set_fw_remote_wake_ctrl_cmd(%s,%u)", name_of(padapter), unsigned(enable));
    H2C_REMOTE_WAKEUP cmd{};
    if (enable) cmd.func_en = RWU_FUNC_ON;
    return send(padapter, H2CID_REMOTE_WAKEUP, 3, &cmd);
}

extern "C" int wlx_set_fw_keep_alive_cmd(_adapter* padapter, uint8_t enable)
{
    note("wlx_set_fw_keep_alive_cmd(%s,%u)", name_of(padapter), unsigned(enable));
    H2C_KEEP_ALIVE cmd{};
    if (enable) {
        std::lock_guard<std::mutex> lk(wow().m);
        cmd.flags = H2C_KEEPALIVE_ON | H2C_KEEPALIVE_PERIOD_GIVEN;
        cmd.period = wow().keep_alive_period;
    }
    return send(padapter, H2CID_KEEP_ALIVE, 2, &cmd);
}

extern "C" int wlx_set_fw_rcu_wowlan_cmd(_adapter* padapter, uint8_t enable)
{
    note("wlx_set_fw_rcu_wowlan_cmd(%s,%u)", name_of(padapter), unsigned(enable));
    uint32_t word = RCU_H2C_WORD(enable ? RCU_H2C_WOW_ON : RCU_H2C_WOW_OFF);
    if (enable) {
        std::lock_guard<std::mutex> lk(wow().m);
        // the interval's bits 0-5 lie under the sub-id byte (wlanfw_host_if.h): bits 6-15 go in
        word |= (uint32_t(wow().rcu_interval) >> 6 & 0x3FFu) << 16;
        word |= uint32_t(wow().rcu_window & 0x3Fu) << 26;
    }
    const uint8_t cmd[3] = {uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    return send(padapter, H2CID_RCU, sizeof cmd, cmd);
}

// ---- the services -----------------------------------------------------------------------------

extern "C" int wlx_get_sec_iv(_adapter* padapter, uint8_t* p_iv, const uint8_t* bssid)
{
    note("wlx_get_sec_iv(%s)", name_of(padapter));
    sta_info* sta = padapter ? wlx_get_stainfo(&padapter->stapriv, bssid) : nullptr;
    if (!sta) return _FAIL;
    const uint64_t pn = sta->dot11txpn;
    // the CCMP header: PN0, PN1, reserved, key id 0 with the extended-IV bit, PN2-PN5
    const uint8_t iv[8] = {
        uint8_t(pn),       uint8_t(pn >> 8), 0, 0x20, uint8_t(pn >> 16), uint8_t(pn >> 24),
        uint8_t(pn >> 32), uint8_t(pn >> 40)};
    std::memcpy(p_iv, iv, sizeof iv);
    return _SUCCESS;
}

extern "C" void wlx_set_sec_pn(_adapter* padapter, const uint8_t* bssid, uint64_t pn)
{
    note("wlx_set_sec_pn(%s,0x%llx)", name_of(padapter), static_cast<unsigned long long>(pn));
    sta_info* sta = padapter ? wlx_get_stainfo(&padapter->stapriv, bssid) : nullptr;
    if (sta) sta->dot11txpn = pn;
}

extern "C" void wlx_get_ip_config(int idx, uint8_t ip[4], uint8_t gw[4], uint8_t mask[4])
{
    std::lock_guard<std::mutex> lk(wow().m);
    const Ip& c = wow().ip[idx == 1 ? 1 : 0];
    std::memcpy(ip, c.ip, 4);
    std::memcpy(gw, c.gw, 4);
    std::memcpy(mask, c.mask, 4);
}

extern "C" void wlx_update_arp_rsvd_page(_adapter* padapter)
{
    note("wlx_update_arp_rsvd_page(%s)", name_of(padapter));
}

extern "C" void wlx_set_ps_mode(_adapter* padapter, uint8_t ps_mode, uint8_t smart_ps)
{
    note("wlx_set_ps_mode(%s,%u,%u)", name_of(padapter), unsigned(ps_mode), unsigned(smart_ps));
}

extern "C" void ips_enter(_adapter* padapter)
{
    note("ips_enter(%s)", name_of(padapter));
}

extern "C" void wlx_indicate_disconnect(_adapter* padapter)
{
    note("wlx_indicate_disconnect(%s)", name_of(padapter));
}

extern "C" void wlx_free_assoc_resources(_adapter* padapter)
{
    note("wlx_free_assoc_resources(%s)", name_of(padapter));
}

extern "C" void wlx_pmu_awake_reset(uint8_t type)
{
    note("wlx_pmu_awake_reset(%u)", unsigned(type));
}

extern "C" void wlx_pmu_set_sysactive_time(uint32_t ms)
{
    note("wlx_pmu_set_sysactive_time(%u)", unsigned(ms));
}

extern "C" void wlx_pmu_wakelock_timeout(uint32_t ms)
{
    note("wlx_pmu_wakelock_timeout(%u)", unsigned(ms));
}

extern "C" int wlx_is_mp_mode(void)
{
    return 0;
}

// ---- controls ---------------------------------------------------------------------------------

extern "C" void wlx_wow_sim_reset(void)
{
    Wow& w = wow();
    std::lock_guard<std::mutex> lk(w.m);
    w.ip[0] = {{192, 168, 1, 10}, {192, 168, 1, 1}, {255, 255, 255, 0}};
    w.ip[1] = {{192, 168, 43, 1}, {192, 168, 43, 1}, {255, 255, 255, 0}};
    w.miss_limit = 10;
    w.null_limit = 3;
    w.keep_alive_period = 3;
    w.rcu_interval = 64;
    w.rcu_window = 10;
    std::memset(&wlx_roaming_awake, 0, sizeof wlx_roaming_awake);
    bcnrssi_count_slide_winsize = 10;
    wlx_roaming_type = 0;
    wlx_roaming_start_cb = nullptr;
}

extern "C" void wlx_wow_sim_set_ip(int idx, const uint8_t ip[4], const uint8_t gw[4],
                                   const uint8_t mask[4])
{
    std::lock_guard<std::mutex> lk(wow().m);
    Ip& c = wow().ip[idx == 1 ? 1 : 0];
    std::memcpy(c.ip, ip, 4);
    std::memcpy(c.gw, gw, 4);
    std::memcpy(c.mask, mask, 4);
}

extern "C" void wlx_wow_sim_set_limits(uint8_t miss_limit, uint8_t null_limit,
                                       uint8_t keep_alive_period)
{
    std::lock_guard<std::mutex> lk(wow().m);
    wow().miss_limit = miss_limit;
    wow().null_limit = null_limit;
    wow().keep_alive_period = keep_alive_period;
}

extern "C" void wlx_wow_sim_set_rcu(uint16_t interval, uint8_t window_ms)
{
    std::lock_guard<std::mutex> lk(wow().m);
    wow().rcu_interval = interval;
    wow().rcu_window = window_ms;
}
