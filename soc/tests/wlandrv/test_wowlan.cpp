// Wake-on-WLAN suspend and resume against the register model, which plays the low-power core
// by script: the wake-on-WLAN control acknowledgement (0x690 bit 1) follows the WoWLAN command
// in the mailbox, the receive DMA reports stopped (0x284 bit 17), the CPWM answer comes.

#include <functional>
#include <string>
#include <vector>

#include "wlandrv_fixture.h"
#include "wlandrv_wowlan.h"
#include "wlx_wow_sim.h"

namespace {

const uint8_t kBssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

bool g_fw_acks;  // the scripted firmware acknowledges the WoWLAN command

// The low-power core's side of the mailbox: takes each command, and for H2C 0x80 sets or
// clears the acknowledgement as the firmware's offload would.
void fw_script(uint8_t cmd_id, void*)
{
    if (cmd_id == H2CID_WOWLAN && g_fw_acks) {
        const uint32_t box = (wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F);
        for (uint32_t n = 0; n < 4; n++)
            if (box & (1u << n)) {
                const uint8_t on = wlan_mac_sim_peek8(WLANFW_REG_HMEBOX(n) + 1) & H2C_WOWLAN_ON;
                const uint8_t v = wlan_mac_sim_peek8(WLAN_MAC(0x690));
                wlan_mac_sim_poke8(WLAN_MAC(0x690), on ? (v | 0x02) : (v & ~0x02));
            }
    }
    wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x1F);
}

std::function<void()> g_on_delay;

class Wow : public WlandrvTest {
   public:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        wlx_wow_sim_reset();
        ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000u;
        dev = wlx_drv_probe(nullptr, WLX_MODE_STA);
        ASSERT_NE(dev, nullptr);
        a = wlx_core_sim_adapter(dev);
        a->work_mode = WLX_MODE_STA;
        a->bup = 1;
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        std::memcpy(a->mlmepriv.cur_network.network.MacAddress, kBssid, 6);
        a->pwrctrlpriv.rf_pwrstate = rf_on;
        a->recvpriv.rxringcount = 4;
        a->recvtasklet_thread.wakeup_sema = rtos_sema_create_binary();
        sta = wlx_core_sim_add_sta(a, kBssid, 1, 0, 1);
        g_fw_acks = true;
        wlx_core_sim_set_h2c_hook(fw_script, nullptr);
        wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x02);  // the receive DMA stops at once
        g_on_delay = nullptr;
        wlan_mac_sim_set_delay_hook([] {
            if (g_on_delay) g_on_delay();
        });
        wlx_core_sim_clear_calls();
        clear_printed();
    }

    void TearDown() override
    {
        wlan_mac_sim_set_delay_hook(nullptr);
        g_on_delay = nullptr;
        qnc5934d_dvbus_reg_store(a, 0);  // a saved copy left by a scenario
        WlandrvTest::TearDown();
    }

    static std::vector<uint8_t> h2c_ids()
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < wlx_core_sim_h2c_count(); i++) {
            uint8_t id = 0;
            wlx_core_sim_h2c(i, &id, nullptr, nullptr);
            out.push_back(id);
        }
        return out;
    }
    static uint8_t mac8(uint32_t off) { return wlan_mac_sim_peek8(WLAN_MAC(off)); }
    static uint32_t mac32(uint32_t off) { return wlan_mac_sim_peek32(WLAN_MAC(off)); }

    struct net_device* dev = nullptr;
    _adapter* a = nullptr;
    struct sta_info* sta = nullptr;
    uint64_t start_us = 0;
};

const std::vector<uint8_t> kWowOn = {H2CID_DISCONNECT_DECISION, H2CID_AOAC_GLOBAL_INFO,
                                     H2CID_AOAC_RSVDPAGE1,      H2CID_WOWLAN,
                                     H2CID_REMOTE_WAKEUP,       H2CID_KEEP_ALIVE};

TEST_F(Wow, SuspendScenarios)
{
    struct Scenario {
        const char* name;
        std::function<void(Wow&)> script;
        int result;
        std::function<void(Wow&)> check;
    };
    const std::vector<Scenario> scenarios = {
        {"a site survey runs", [](Wow& t) { t.a->mlmepriv.fw_state |= WIFI_SITE_MONITOR; }, 0,
         [](Wow& t) {
             EXPECT_EQ(calls(), "");
             EXPECT_TRUE(h2c_ids().empty());
             EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x286)), 0u);
             EXPECT_EQ(wlan_mac_sim_writes(0x000C0080u), 0u);
             EXPECT_EQ(t.a->pwrctrlpriv.bInSuspend, 0);
         }},
        {"the interface is down", [](Wow& t) { t.a->bup = 0; }, 0,
         [](Wow&) { EXPECT_TRUE(h2c_ids().empty()); }},
        {"an access point", [](Wow& t) { t.a->work_mode = WLX_MODE_AP; }, 0,
         [](Wow&) { EXPECT_TRUE(h2c_ids().empty()); }},
        {"no link: inactive power save",
         [](Wow& t) {
             t.a->mlmepriv.fw_state = WIFI_STATION_STATE;
             wlan_mac_sim_poke8(0x000C0080u, 0x55);
         },
         1,
         [](Wow& t) {
             EXPECT_EQ(wlan_mac_sim_peek8(0x000C0080u), 0);
             EXPECT_EQ(t.a->pwrctrlpriv.change_rfpwrstate, rf_off);
             EXPECT_EQ(calls(), "ips_enter(wlan0) ");
             EXPECT_TRUE(h2c_ids().empty());
             EXPECT_EQ(t.a->pwrctrlpriv.wowlan_mode, 0);
         }},
        {"linked after a disconnect wake without beacons: 200 ms more",
         [](Wow& t) { t.a->pwrctrlpriv.wowlan_wake_reason = 0x10; }, 0,
         [](Wow&) {
             EXPECT_EQ(calls(), "wlx_pmu_set_sysactive_time(200) ");
             EXPECT_TRUE(h2c_ids().empty());
         }},
        {"the acknowledgement never comes", [](Wow&) { g_fw_acks = false; }, 0,
         [](Wow& t) {
             EXPECT_EQ(h2c_ids(), kWowOn);
             EXPECT_EQ(mac32(0x284) & (1u << 18), 0u) << "the receive DMA is released";
             EXPECT_GE(wlan_mac_sim_now_us() - t.start_us, 10000u) << "5000 polls of 2 us";
             EXPECT_NE(printed().find("check_type: 1 res: 0 trycnt: 5000"), std::string::npos)
                 << printed();
             EXPECT_EQ(wlan_mac_sim_writes(0x400803D9u), 0u) << "no 32 kHz state";
         }},
        {"the control is still acknowledged from before",
         [](Wow&) { wlan_mac_sim_poke8(WLAN_MAC(0x690), 0x02); }, 0,
         [](Wow&) {
             EXPECT_TRUE(h2c_ids().empty());
             EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x286)), 0u);
         }},
        {"the receive DMA never reports stopped",
         [](Wow&) { wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x00); }, 1,
         [](Wow& t) {
             EXPECT_EQ(mac32(0x284) & (1u << 18), 0u) << "the stop request withdrawn";
             EXPECT_GE(wlan_mac_sim_now_us() - t.start_us, 5000u) << "500 polls of 10 us";
             EXPECT_EQ(h2c_ids(), kWowOn);
         }},
        {"a packet arrives during the stop",
         [](Wow&) {
             wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x00);
             g_on_delay = [] {
                 wlan_mac_sim_poke32(WLAN_MAC(0x3B4), 1u << 16);  // one receive descriptor
                 wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x02);
                 g_on_delay = nullptr;
             };
         },
         0,
         [](Wow& t) {
             EXPECT_TRUE(h2c_ids().empty());
             EXPECT_EQ(mac32(0x284) & (1u << 18), 0u);
             EXPECT_EQ(rtos_sema_take(t.a->recvtasklet_thread.wakeup_sema, 0), 1)
                 << "the receive tasklet is woken";
         }},
        {"a transmit ring not drained", [](Wow&) { wlan_mac_sim_poke32(WLAN_MAC(0x3A8), 2); }, 0,
         [](Wow& t) {
             EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x286)), 0u);
             EXPECT_EQ(wlan_mac_sim_now_us() - t.start_us, 50u) << "10 passes of 5 us";
         }},
        {"linked, open network", [](Wow&) { wlan_mac_sim_poke32(WLAN_MAC(0x300), 0xA5C3); }, 1,
         [](Wow& t) {
             EXPECT_EQ(h2c_ids(), kWowOn);
             EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x484)), 0u) << "no IV without a cipher";
             EXPECT_EQ(mac32(0x300) & 0xFFFFu, 0xA5C3u) << "restored after the stop";
             EXPECT_EQ(wlan_mac_sim_peek32(0x000C0084u), 0x0A01A8C0u);
             EXPECT_EQ(wlan_mac_sim_peek32(0x000C0088u), 0x0101A8C0u);
             EXPECT_EQ(wlan_mac_sim_peek32(0x000C008Cu), 0x00FFFFFFu);
             EXPECT_EQ(mac32(0x3EC), 0u);
             EXPECT_EQ(mac32(0x0B0), 0x02000000u) << "only CPWM2";
             EXPECT_NE(calls().find("wlx_update_arp_rsvd_page(wlan0) wlx_set_ps_mode(wlan0,1,0) "),
                       std::string::npos)
                 << calls();
             EXPECT_EQ(wlan_mac_sim_peek8(0x400803D9u) & 0x41u, 0x41u) << "32 kHz, ack asked";
             EXPECT_EQ(t.a->pwrctrlpriv.wowlan_mode, 1);
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        wlan_mac_sim_reset();
        ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000u;
        wlx_core_sim_clear_calls();
        wlx_core_sim_reset_h2c();
        clear_printed();
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        a->work_mode = WLX_MODE_STA;
        a->bup = 1;
        a->pwrctrlpriv = {};
        a->pwrctrlpriv.rf_pwrstate = rf_on;
        std::memset(a->mlmepriv.ip_addr, 0, 4);
        g_fw_acks = true;
        g_on_delay = nullptr;
        wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x02);
        wlan_mac_sim_set_delay_hook([] {
            if (g_on_delay) g_on_delay();
        });
        s.script(*this);
        start_us = wlan_mac_sim_now_us();
        EXPECT_EQ(qnc5934d_wlan_suspend(nullptr, a), s.result);
        EXPECT_EQ(a->pwrctrlpriv.bInSuspend, 0);
        s.check(*this);
        qnc5934d_dvbus_reg_store(a, 0);
    }
}

TEST_F(Wow, TheIvGoesOutAndComesBackAsThePacketNumber)
{
    a->securitypriv.dot11PrivacyAlgrthm = 4;  // CCMP
    sta->dot11txpn = 0x123456789ABCull;
    ASSERT_EQ(qnc5934d_wlan_suspend(nullptr, a), 1);
    const uint8_t iv[8] = {0xBC, 0x9A, 0, 0x20, 0x78, 0x56, 0x34, 0x12};
    for (unsigned i = 0; i < 8; i++) EXPECT_EQ(mac8(0x484 + i), iv[i]) << i;
    // the firmware sent five frames while the host slept
    wlan_mac_sim_poke32(WLAN_MAC(0x484), 0x20009AC1u);
    wlan_mac_sim_poke32(WLAN_MAC(0x488), 0x12345678u);
    wlan_mac_sim_poke8(WLAN_MAC(0x1C7), WAKE_REASON_GTK_REKEY);
    wlx_core_sim_reset_h2c();
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qnc5934d_wlan_resume(nullptr, a), 1);
    EXPECT_EQ(a->pwrctrlpriv.wowlan_fw_iv, 0x123456789AC1ull);
    EXPECT_EQ(sta->dot11txpn, 0x123456789AC1ull);
    EXPECT_EQ(a->pwrctrlpriv.wowlan_wake_reason, WAKE_REASON_GTK_REKEY);
    EXPECT_EQ(a->pwrctrlpriv.wowlan_mode, 0);
    // the offload is switched off; reason 2 is no disconnect
    const std::vector<uint8_t> off = {H2CID_DISCONNECT_DECISION, H2CID_WOWLAN, H2CID_REMOTE_WAKEUP,
                                      H2CID_KEEP_ALIVE};
    EXPECT_EQ(h2c_ids(), off);
    EXPECT_EQ(mac8(0x690) & 0x02, 0);
    EXPECT_EQ(wlx_core_sim_count("wlx_indicate_disconnect"), 0u);
    EXPECT_EQ(wlx_core_sim_count("wlx_pmu_wakelock_timeout(20)"), 1u);
    EXPECT_EQ(std::memcmp(a->mlmepriv.cur_network.network.MacAddress, kBssid, 6), 0);
    // a second resume does nothing
    wlx_core_sim_reset_h2c();
    EXPECT_EQ(qnc5934d_wlan_resume(nullptr, a), 1);
    EXPECT_TRUE(h2c_ids().empty());
}

TEST_F(Wow, DmaRegistersAreRestoredUnlessTheChipKeptThem)
{
    for (uint32_t off = 0x308; off <= 0x3D4; off += 4)
        wlan_mac_sim_poke32(WLAN_MAC(off), off == 0x308 ? 0 : 0x1000u + off);
    wlan_mac_sim_poke32(WLAN_MAC(0x300), 0x0042);
    wlan_mac_sim_poke32(WLAN_MAC(0x378), 0x77);
    const uint32_t blocks = os_sim_mem_blocks();
    qnc5934d_dvbus_reg_store(a, 1);
    EXPECT_EQ(os_sim_mem_blocks(), blocks + 1);
    // the chip lost its registers
    for (uint32_t off = 0x30C; off <= 0x3D4; off += 4) wlan_mac_sim_poke32(WLAN_MAC(off), 0);
    wlan_mac_sim_poke32(WLAN_MAC(0x378), 0);
    a->HalData->RxExpectTag = 9;
    qnc5934d_dvbus_reg_store(a, 0);
    for (uint32_t off = 0x30C; off <= 0x3D4; off += 4) {
        const bool saved = off <= 0x340 || (off >= 0x380 && off <= 0x398) || off >= 0x3A0;
        EXPECT_EQ(mac32(off), saved ? 0x1000u + off : 0u) << std::hex << off;
    }
    EXPECT_EQ(mac32(0x300) & 0xFFFF, 0x0042u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x300), 0xFF), 1u) << "0xFFFF while writing back";
    EXPECT_EQ(a->HalData->RxExpectTag, 0);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);

    // 0x308 reads non-zero at restore: the buffer is only freed
    qnc5934d_dvbus_reg_store(a, 1);
    wlan_mac_sim_poke32(WLAN_MAC(0x308), 0x5000);
    wlan_mac_sim_poke32(WLAN_MAC(0x310), 0xBEEF);
    a->HalData->RxExpectTag = 9;
    const uint32_t writes = wlan_mac_sim_writes(WLAN_MAC(0x310));
    qnc5934d_dvbus_reg_store(a, 0);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x310)), writes);
    EXPECT_EQ(mac32(0x310), 0xBEEFu);
    EXPECT_EQ(a->HalData->RxExpectTag, 9);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    qnc5934d_dvbus_reg_store(a, 0);  // nothing saved: nothing
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x310)), writes);
}

TEST_F(Wow, WakeReasonsOnResume)
{
    struct Row {
        uint8_t reason;
        bool disconnect;
        int roaming_type;  // -1: no callback
        int8_t bcn_rssi;
        const char* resets;
    };
    const Row rows[] = {
        {WAKE_REASON_DISASSOC, true, -1, -55, "wlx_pmu_awake_reset(1) wlx_pmu_awake_reset(2) "},
        {WAKE_REASON_DEAUTH, true, -1, -55, "wlx_pmu_awake_reset(1) wlx_pmu_awake_reset(2) "},
        {WAKE_REASON_DISCONNECT, true, 3, -100, "wlx_pmu_awake_reset(2) "},
        {WAKE_REASON_RSSI, false, 1, -55, "wlx_pmu_awake_reset(2) "},
        {WAKE_REASON_GTK_REKEY, false, -1, -55, "wlx_pmu_awake_reset(1) wlx_pmu_awake_reset(2) "},
    };
    static int callbacks;
    wlx_roaming_start_cb = [](_adapter*) { ++callbacks; };
    wlx_roaming_awake.enable = 1;
    wlx_roaming_awake.cfg[0] = 0x31;
    wlx_roaming_awake.cfg[1] = 70;
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.reason));
        callbacks = 0;
        wlx_roaming_type = 0;
        std::memcpy(a->mlmepriv.cur_network.network.MacAddress, kBssid, 6);
        a->mlmeextpriv.mlmext_info.state = 9;
        a->mlmepriv.disassoc_reason = 0;
        a->pwrctrlpriv.wowlan_mode = 1;
        sta->sta_stats.rx_mgnt_pkts = 100;
        wlan_mac_sim_poke8(WLAN_MAC(0x1C7), r.reason);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C8), 7);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C4), 55);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C5), 3);
        wlx_core_sim_clear_calls();
        clear_printed();
        EXPECT_EQ(qnc5934d_wlan_resume(nullptr, a), 1);
        EXPECT_EQ(a->pwrctrlpriv.wowlan_wake_reason, r.reason);
        EXPECT_EQ(sta->sta_stats.rx_mgnt_pkts, 107u);
        EXPECT_EQ(a->recvpriv.bcn_rssi, r.bcn_rssi);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.total_num, 3);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.total_val, 135u);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.elements[2], 45);
        EXPECT_EQ(callbacks, r.roaming_type < 0 ? 0 : 1);
        EXPECT_EQ(wlx_roaming_type, r.roaming_type < 0 ? 0 : r.roaming_type);
        std::string resets;
        for (const char* p : {"wlx_pmu_awake_reset(1) ", "wlx_pmu_awake_reset(2) "})
            if (calls().find(p) != std::string::npos) resets += p;
        EXPECT_EQ(resets, r.resets);
        if (r.disconnect) {
            EXPECT_EQ(a->mlmepriv.disassoc_reason, 0xFFFF);
            EXPECT_EQ(wlx_core_sim_count("wlx_indicate_disconnect(wlan0)"), 1u);
            EXPECT_EQ(wlx_core_sim_count("wlx_free_assoc_resources(wlan0)"), 1u);
            EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 0u);
            const uint8_t zero[6] = {};
            EXPECT_EQ(std::memcmp(a->mlmepriv.cur_network.network.MacAddress, zero, 6), 0);
            char line[40];
            std::snprintf(line, sizeof line, "\rDISCONNECT...... %x\n", r.reason);
            EXPECT_NE(printed().find(line), std::string::npos) << printed();
        } else {
            EXPECT_EQ(wlx_core_sim_count("wlx_indicate_disconnect"), 0u);
            EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 9u);
        }
    }
}

TEST_F(Wow, TheWindowCountFromTheRegisterIsClamped)
{
    wlx_roaming_awake.enable = 1;
    struct Row {
        uint8_t winsize;
        uint8_t count;  // byte 0x1C5
        uint8_t taken;
    };
    const Row rows[] = {{10, 3, 3}, {10, 200, 10}, {40, 200, WLX_BCN_RSSI_WINDOW_MAX}, {0, 5, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.count));
        bcnrssi_count_slide_winsize = r.winsize;
        std::memset(&a->recvpriv.signal_strength_beacon, 0xEE,
                    sizeof a->recvpriv.signal_strength_beacon);
        a->recvpriv.signal_strength_beacon.total_num = 0xEE;
        a->pwrctrlpriv.wowlan_mode = 1;
        wlan_mac_sim_poke8(WLAN_MAC(0x1C7), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C8), 1);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C4), 60);
        wlan_mac_sim_poke8(WLAN_MAC(0x1C5), r.count);
        qnc5934d_wlan_resume(nullptr, a);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.total_num, r.taken);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.index, r.taken);
        EXPECT_EQ(a->recvpriv.signal_strength_beacon.total_val, 40u * r.taken);
        for (unsigned i = 0; i < WLX_BCN_RSSI_WINDOW_MAX; i++)
            EXPECT_EQ(a->recvpriv.signal_strength_beacon.elements[i], i < r.taken ? 40 : 0xEE) << i;
    }
}

TEST_F(Wow, TheRoamingCommandAndTheRcuVariant)
{
    wlx_roaming_awake.enable = 1;
    wlx_roaming_awake.cfg[0] = 0x31;
    wlx_roaming_awake.cfg[1] = 70;
    bcnrssi_count_slide_winsize = 10;
    a->recvpriv.signal_strength_beacon.total_val = 300;
    a->recvpriv.signal_strength_beacon.total_num = 5;
    struct Row {
        uint8_t enable;
        uint32_t total_val;
        uint8_t total_num;
        std::vector<uint8_t> ce;
    };
    const Row rows[] = {
        {1, 300, 5, {0x31, 70, 40, 5, 10}},  {0, 300, 5, {0x30, 70, 40, 5, 10}},
        {1, 300, 12, {0x31, 70, 75, 9, 10}}, {1, 0, 5, {0x31, 70, 0, 0, 10}},
        {1, 300, 0, {0x31, 70, 0, 0, 10}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << int(r.enable) << " " << r.total_val << "/" << int(r.total_num));
        a->recvpriv.signal_strength_beacon.total_val = r.total_val;
        a->recvpriv.signal_strength_beacon.total_num = r.total_num;
        wlx_core_sim_reset_h2c();
        qnc5934d_set_wow_related_cmd(a, r.enable);
        const size_t n = wlx_core_sim_h2c_count();
        ASSERT_GE(n, 1u);
        uint8_t id = 0, b[7] = {};
        uint32_t len = 0;
        wlx_core_sim_h2c(n - 1, &id, &len, b);
        EXPECT_EQ(id, H2CID_CUSTOMER_ROAMING);
        EXPECT_EQ(std::vector<uint8_t>(b, b + len), r.ce);
    }

    // UC power save: only the RCU build's command, its sub-id and fields in the word
    a->pwrctrlpriv.uc_ps_enable = 1;
    wlx_wow_sim_set_rcu(0x1C0, 12);
    for (uint8_t enable : {1, 0}) {
        wlx_core_sim_reset_h2c();
        qnc5934d_set_wow_related_cmd(a, enable);
        ASSERT_EQ(wlx_core_sim_h2c_count(), 1u);
        uint8_t id = 0, b[7] = {};
        uint32_t len = 0;
        wlx_core_sim_h2c(0, &id, &len, b);
        EXPECT_EQ(id, H2CID_RCU);
        EXPECT_EQ(len, 3u);
        const uint32_t word =
            H2CID_RCU | uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24;
        EXPECT_EQ((word >> 8) & 0xFF, enable ? RCU_H2C_WOW_ON : RCU_H2C_WOW_OFF);
        if (enable) {
            EXPECT_EQ(RCU_H2C_WOW_IVL(word) & ~0x3Fu, 0x1C0u);
            EXPECT_EQ(RCU_H2C_WOW_WINDOW(word), 12);
        }
    }
}

TEST_F(Wow, ThirtyTwoKilohertzCommand)
{
    wlan_mac_sim_poke8(0x400803D9u, 0xAE);  // bits 1-3 and 5 set, toggle bit 7 set
    ROM_WIFI_32K_Cmd_ram(1, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(0x400803D9u), 0x01);
    wlx_close_rf_enable = 1;
    ROM_WIFI_32K_Cmd_ram(0, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(0x400803D9u), 0x80 | 0x40 | 0x20);
    wlx_close_rf_enable = 0;
    // no CPWM answer: 5000 polls of 2 us, then the debug line
    wlan_mac_sim_dma_enable(1);  // the status word is write-1-to-clear
    clear_printed();
    const uint64_t t0 = wlan_mac_sim_now_us();
    ROM_WIFI_32K_Cmd_ram(1, 1);
    EXPECT_GE(wlan_mac_sim_now_us() - t0, 10000u);
    EXPECT_EQ(printed(), "\rROM_WIFI_32K_Cmd_ram: trycnt: 5000\n");
    wlan_mac_sim_dma_enable(0);
}

}  // namespace
