// The control API: ioctl routing and the refusals while the RF is off through the API, RF on
// and off, the clamped tunables, the security of the current network over elements built by
// scapy, closing the RF against the register model, the customised channel plan, the dongle's
// element check and the switches.

#include "scapy_frames.h"
#include "wlandrv_fixture.h"

namespace {

class Control : public WlandrvTest {
   protected:
    static int ioctl(const char* ifname, unsigned long cmd)
    {
        struct wlxreq req {};
        std::strncpy(req.ifr_name, ifname, sizeof req.ifr_name - 1);
        return qorx_wlan_control(cmd, &req);
    }
    static void link_station(_adapter* a)
    {
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
    }
};

TEST_F(Control, IoctlRoutingAndRefusals)
{
    EXPECT_EQ(ioctl("wlan0", 0x8B05), -1);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_control] netif is DOWN");

    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    wlx_core_sim_set_result("ioctl", 7);
    struct Row {
        const char* ifname;
        unsigned long cmd;
        bool rf_off;
        bool reaches;
    };
    const Row rows[] = {
        {"wlan0", 0x89EF, false, false}, {"wlan0", 0x89F0, false, true},
        {"wlan0", 0x89FF, false, true},  {"wlan0", 0x8A00, false, false},
        {"wlan0", 0x8AFF, false, false}, {"wlan0", 0x8B00, false, true},
        {"wlan0", 0x8BFF, false, true},  {"wlan0", 0x8C00, false, false},
        {"wlan0", 0x8B06, false, true},  {"wlan0", 0x8B18, false, true},
        {"wlan0", 0x8B06, true, false},  {"wlan0", 0x8B14, true, false},
        {"wlan0", 0x8B18, true, false},  {"wlan0", 0x8B1A, true, false},
        {"wlan0", 0x8B05, true, true},   {"wlan0", 0x8B04, true, true},
        {"wlan0", 0x89F5, true, true},   {"wlan1", 0x8B18, true, false},
        {"wlan1", 0x8B04, true, true},   {"wlan0xyz", 0x8B18, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.ifname) + " " + std::to_string(r.cmd));
        // the refusal reads the primary adapter, also for the second interface
        adapter(0)->pwrctrlpriv.rfoff_reason = r.rf_off ? RF_CHANGE_BY_API : 0;
        wlx_core_sim_clear_calls();
        EXPECT_EQ(ioctl(r.ifname, r.cmd), r.reaches ? 7 : -1);
        const std::string dev = std::strncmp(r.ifname, "wlan0", 5) == 0 ? "wlan0" : "wlan1";
        char expect[64];
        std::snprintf(expect, sizeof expect, "ioctl(%s,0x%lX) ", dev.c_str(), r.cmd);
        EXPECT_EQ(calls(), r.reaches ? expect : "");
    }
}

TEST_F(Control, RfOffAndOnThroughTheApi)
{
    bring_up();
    _adapter* a = adapter(0);
    EXPECT_EQ(qorx_wlan_rf_off(), 0);
    EXPECT_EQ(calls(), "ioctl(wlan0,0x8B14) ");
    EXPECT_EQ(a->pwrctrlpriv.rfoff_reason, RF_CHANGE_BY_API);
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_rf_off(), 0) << "already off";
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(ioctl("wlan0", QNLIOCSIWSCAN), -1);

    EXPECT_EQ(qorx_wlan_rf_on(), 0) << "the RF is not in rf_off: nothing to do";
    EXPECT_EQ(calls(), "");
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    wlx_core_sim_fail_nth("wlx_pwr_wakeup", 1, _FAIL);
    EXPECT_EQ(qorx_wlan_rf_on(), -2);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_rf_on] wlan0 : pwr wakeup fail");
    EXPECT_EQ(a->pwrctrlpriv.rfoff_reason, RF_CHANGE_BY_API);
    EXPECT_EQ(qorx_wlan_rf_on(), 0);
    EXPECT_EQ(a->pwrctrlpriv.rfoff_reason, 0u);
    EXPECT_EQ(calls(), "wlx_pwr_wakeup(wlan0,2000) wlx_pwr_wakeup(wlan0,2000) ");

    // a refused ioctl keeps the marker clear and gives its result
    a->pwrctrlpriv.rf_pwrstate = rf_on;
    clear_printed();
    wlx_core_sim_set_result("ioctl", -3);
    EXPECT_EQ(qorx_wlan_rf_off(), -3);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_rf_off] wlan0 : ioctl[QNLIOCSIWAP] error");
    EXPECT_EQ(a->pwrctrlpriv.rfoff_reason, 0u);

    qorx_wlan_info[0].enable = 0;
    clear_printed();
    EXPECT_EQ(qorx_wlan_rf_off(), -1);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_rf_off] netif is DOWN");
}

TEST_F(Control, ClampedAndScaledTunables)
{
    struct Interval {
        uint32_t in[4];
        uint16_t out[4];
    };
    const Interval intervals[] = {
        {{10, 1000, 50, 99999}, {50, 300, 100, 1200}},
        {{50, 50, 100, 100}, {50, 50, 100, 100}},
        {{800, 300, 7000, 1200}, {800, 300, 7000, 1200}},
        {{801, 301, 7001, 1201}, {800, 300, 7000, 1200}},
        {{0, 0, 0, 0}, {50, 50, 100, 100}},
        {{400, 200, 3000, 600}, {400, 200, 3000, 600}},
    };
    for (const Interval& r : intervals) {
        qorx_set_connect_retry_interval(r.in[0], r.in[1], r.in[2], r.in[3]);
        const uint16_t got[4] = {auth_timeout, assoc_timeout, EAP1_timeout, EAP2_timeout};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], r.out[i]) << r.in[i];
    }

    const std::pair<int, int> no_beacon[] = {{0, 0}, {1, 0}, {2, 0},    {3, 1},
                                             {5, 2}, {6, 2}, {255, 127}};
    for (auto [in, out] : no_beacon) {
        g_max_no_beacon_retry = 99;
        qorx_wlan_set_no_beacon_timeout(uint8_t(in));
        EXPECT_EQ(g_max_no_beacon_retry, out) << in;
    }

    const std::pair<int, int> no_tx[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {5, 2}, {6, 2}};
    for (auto [in, out] : no_tx) {
        g_max_no_tx_limit = 99;
        qorx_wlan_set_no_tx_time_limit(in);
        EXPECT_EQ(g_max_no_tx_limit, out) << in;
    }
    g_max_no_tx_limit = 9;
    qorx_wlan_set_no_tx_time_limit(-1);
    EXPECT_EQ(g_max_no_tx_limit, 9);
    EXPECT_EQ(printed(), "\nERROR: qorx_wlan_set_no_tx_time_limit can not set negative value\n");

    bring_up();
    const std::pair<int, bool> rates[] = {{-1, false},  {0, true},   {19, true},  {20, false},
                                          {254, false}, {255, true}, {256, false}};
    for (auto [rate, ok] : rates) {
        clear_printed();
        adapter(0)->fix_rate = 77;
        EXPECT_EQ(qorx_wlan_set_tx_data_rate(rate), ok ? 0 : -1) << rate;
        EXPECT_EQ(adapter(0)->fix_rate, ok ? rate : 77) << rate;
        EXPECT_EQ(printed(), ok ? "" : "data rate not supported!\r\n") << rate;
    }

    // the group-key interval, and the restart of a prepared rekey timer
    _timer& rekey = adapter(0)->securitypriv.wpa_global_info.GKRekeyTimer;
    int fired = 0;
    wlx_init_timer(
        &rekey, adapter(0), [](void* p) { ++*static_cast<int*>(p); }, &fired, "gk");
    const std::pair<int, uint32_t> gk[] = {
        {0, 0}, {-5, 0}, {1441, 0}, {1, 60000}, {1440, 86400000}};
    for (auto [minutes, ms] : gk) {
        clear_printed();
        gk_rekey_time = 0;
        const int r = qorx_wlan_set_softap_gkey_interval(0, minutes);
        EXPECT_EQ(r, ms ? 0 : -1) << minutes;
        EXPECT_EQ(gk_rekey_time, ms) << minutes;
        EXPECT_EQ(printed(), ms ? "\n\rSet interval to " + std::to_string(minutes) + "mins"
                                : "\n\rInterval must be within 1 min to 1440 mins (1 day)");
    }
    qorx_wlan_set_softap_gkey_interval(0, 1);
    ASSERT_TRUE(os_sim_advance_ms(59999));
    EXPECT_EQ(fired, 0);
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_EQ(fired, 1) << "the prepared rekey timer runs with the new time";

    const std::pair<uint32_t, uint32_t> sniff[] = {
        {0, 0}, {49, 0}, {50, 100}, {149, 100}, {150, 200}};
    for (auto [in, out] : sniff) {
        qorx_wlan_ucps_sniffer_param(0xFF, in);
        EXPECT_EQ(adapter(0)->pwrctrlpriv.sniffer_interval, out) << in;
        EXPECT_EQ(adapter(0)->pwrctrlpriv.sniffer_timer, 0x3F);
    }

    EXPECT_EQ(qorx_wlan_beacon_change_count_set(0), -1);
    EXPECT_EQ(qorx_wlan_beacon_change_count_set(5), 0);
    EXPECT_EQ(qorx_wlan_beacon_change_count_get(), 4);
}

TEST_F(Control, SecurityOfTheCurrentNetwork)
{
    // each line: the elements after the 12 fixed bytes
    const auto elements = scapy_frames(R"(
ssid = Dot11Elt(ID=0, info=b'net')
def rsn(akms, ciphers=(4,)):
    return Dot11EltRSN(pairwise_cipher_suites=[RSNCipherSuite(cipher=c) for c in ciphers],
                       akm_suites=[AKMSuite(suite=a) for a in akms])
def wpa(akms, ciphers=(2,)):
    return Dot11EltMicrosoftWPA(pairwise_cipher_suites=[RSNCipherSuite(oui=0x0050f2, cipher=c) for c in ciphers],
                                akm_suites=[AKMSuite(oui=0x0050f2, suite=a) for a in akms])
out(ssid)
out(ssid/wpa([2]))
out(ssid/rsn([2]))
out(ssid/wpa([2], (2, 4))/rsn([2], (2, 4)))
out(ssid/rsn([1]))
out(ssid/rsn([8]))
out(ssid/rsn([2, 8]))
out(ssid/rsn([12]))
out(ssid/Dot11Elt(ID=221, info=b'\x00\x50\xf2\x04\x10\x4a')/rsn([2], (2,)))
)");
    ASSERT_EQ(elements.size(), 9u);
    const int expected[] = {WLX_SECURITY_WEP_PSK,
                            WLX_SECURITY_WPA_TKIP_PSK,
                            WLX_SECURITY_WPA2_AES_PSK,
                            0x600006,
                            WLX_SECURITY_WPA2_AES_ENTERPRISE,
                            WLX_SECURITY_WPA3_AES_PSK,
                            WLX_SECURITY_WPA2_WPA3_MIXED,
                            WLX_SECURITY_WPA3_ENTERPRISE,
                            WLX_SECURITY_WPA2_TKIP_PSK};

    EXPECT_EQ(qorx_get_security_mode_full("wlan0"), 0) << "no device";
    bring_up();
    WLAN_BSSID_EX& net = adapter(0)->mlmepriv.cur_network.network;
    EXPECT_EQ(qorx_get_security_mode_full("wlan0"), WLX_SECURITY_OPEN);
    net.Privacy = 1;
    for (size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        std::memset(net.IEs, 0, sizeof net.IEs);
        ASSERT_LE(12 + elements[i].size(), sizeof net.IEs);
        std::memcpy(net.IEs + 12, elements[i].data(), elements[i].size());
        net.IELength = uint32_t(12 + elements[i].size());
        EXPECT_EQ(qorx_get_security_mode_full("wlan0"), expected[i]);
    }

    // an element whose length runs past the list is not read
    const std::vector<uint8_t>& full = elements[2];
    std::memset(net.IEs, 0, sizeof net.IEs);
    std::memcpy(net.IEs + 12, full.data(), full.size());
    net.IELength = uint32_t(12 + full.size() - 1);
    EXPECT_EQ(qorx_get_security_mode_full("wlan0"), WLX_SECURITY_WEP_PSK);
    // a length beyond the record is held to the record
    net.IELength = 0xFFFFFFFF;
    std::memset(net.IEs, 0, sizeof net.IEs);
    net.IEs[sizeof net.IEs - 2] = 0x30;
    net.IEs[sizeof net.IEs - 1] = 0xFF;
    EXPECT_EQ(qorx_get_security_mode_full("wlan0"), WLX_SECURITY_WEP_PSK);
}

TEST_F(Control, CloseRfDrainsThenWaitsForTheChip)
{
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), -1);
    EXPECT_EQ(printed(), "\rclose failed, wifi not enable");

    bring_up();
    _adapter* a = adapter(0);
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), -1);
    EXPECT_EQ(printed(), "\rclose failed, disconnected");
    link_station(a);

    // the chip answers 0xBB after 10 polls
    clear_printed();
    wlan_mac_sim_answer8(WLAN_MAC(0x4A1), 10, 0xBB);
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), 0);
    EXPECT_EQ(calls(), "wlx_lps_leave(wlan0) wlx_rf_cmd(wlan0,0) ");
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x4A1)), 11u);
    EXPECT_EQ(wlx_close_rf_enable, 1u);
    EXPECT_EQ(printed(), "");

    // never: the bounded poll ends
    wlan_mac_sim_poke8(WLAN_MAC(0x4A1), 0);
    wlx_core_sim_clear_calls();
    const uint64_t before = wlan_mac_sim_reads(WLAN_MAC(0x4A1));
    const uint64_t t0 = wlan_mac_sim_now_us();
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), -1);
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x4A1)) - before, 5000u);
    EXPECT_GE(wlan_mac_sim_now_us() - t0, 499900u);
    EXPECT_EQ(calls(), "wlx_lps_leave(wlan0) wlx_lps_enter(wlan0) ");
    EXPECT_EQ(printed(), "\rpolling 4a1 error\r\n");
    EXPECT_EQ(wlx_close_rf_enable, 0u);

    // frames that never leave a ring
    clear_printed();
    wlx_core_sim_clear_calls();
    a->xmitpriv.tx_ring[6].qlen = 1;
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), -1);
    EXPECT_EQ(printed(), "\rcheck trxring error\r\n");
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(wlx_close_rf_enable, 0u);

    // the debug lines need the debug bit
    ConfigDebug[CONFIG_DEBUG_ERR] = 0;
    clear_printed();
    EXPECT_EQ(qorx_wlan_close_rf_5934d(), -1);
    EXPECT_EQ(printed(), "");

    a->xmitpriv.tx_ring[6].qlen = 0;
    EXPECT_EQ(qorx_wlan_open_rf_5934d(), 0);
    EXPECT_EQ(wlx_core_sim_count("wlx_rf_cmd(wlan0,1)"), 1u);
}

TEST_F(Control, CustomisedChannelPlan)
{
    std::vector<customized_chl_cfg> g24, g5;
    for (uint8_t c = 1; c <= 14; ++c) g24.push_back({c, uint8_t(c & 1)});
    for (uint8_t c : {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112, 116,
                      120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165})
        g5.push_back({c, 1});
    auto plan = [&](std::vector<customized_chl_cfg> a, std::vector<customized_chl_cfg> b, int r24,
                    int r5) {
        clear_printed();
        return qorx_wlan_set_customized_channel_plan(a.data(), uint8_t(a.size()), b.data(),
                                                     uint8_t(b.size()), uint8_t(r24), uint8_t(r5));
    };
    const std::string f = "qorx_wlan_set_customized_channel_plan";

    EXPECT_EQ(plan(g24, g5, 0, 0), -1);
    EXPECT_EQ(printed(), "\n\r" + f + ": adapter not exist");
    bring_up();

    auto g15 = g24;
    g15.push_back({1, 0});
    EXPECT_EQ(plan(g15, {}, 0, 0), -1);
    EXPECT_EQ(printed(),
              "\nERROR: " + f + " number of channel plan of 2_4G exceeds of len limit\n");
    EXPECT_EQ(plan({{0, 0}}, {}, 0, 0), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " channel plan of 2_4G is not in list\n");
    EXPECT_EQ(plan({{15, 0}}, {}, 0, 0), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " channel plan of 2_4G is not in list\n");
    EXPECT_EQ(plan(g24, {}, 15, 0), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " regulation of 2_4G is not in list\n");
    auto g26 = g5;
    g26.push_back({36, 0});
    EXPECT_EQ(plan({}, g26, 0, 0), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " number of channel plan of 5G exceeds of len limit\n");
    EXPECT_EQ(plan({}, {{14, 0}}, 0, 0), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " channel plan of 5G is not in list\n");
    EXPECT_EQ(plan({}, {{38, 0}}, 0, 0), -1);
    EXPECT_EQ(plan({}, g5, 0, 15), -1);
    EXPECT_EQ(printed(), "\nERROR: " + f + " regulation of 5G is not in list\n");
    EXPECT_EQ(g_customized_chnl_plan, 0) << "a refused plan changes nothing";

    _adapter* a = adapter(0);
    a->mlmeextpriv.channel_set[42].ChannelNum = 99;
    EXPECT_EQ(plan(g24, g5, 14, 3), 0);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(g_customized_chnl_plan, 39);
    EXPECT_EQ(a->HalData->Regulation2_4G, 14);
    EXPECT_EQ(a->HalData->Regulation5G, 3);
    EXPECT_EQ(a->mlmeextpriv.channel_set[0].ChannelNum, 1);
    EXPECT_EQ(a->mlmeextpriv.channel_set[0].ScanType, 1);
    EXPECT_EQ(a->mlmeextpriv.channel_set[13].ChannelNum, 14);
    EXPECT_EQ(a->mlmeextpriv.channel_set[14].ChannelNum, 36);
    EXPECT_EQ(a->mlmeextpriv.channel_set[38].ChannelNum, 165);
    EXPECT_EQ(a->mlmeextpriv.channel_set[42].ChannelNum, 0) << "the whole set is cleared first";

    a->HalData = nullptr;
    EXPECT_EQ(plan(g24, {}, 0, 0), -1);
    EXPECT_EQ(printed(), "\n\r" + f + ": pHalData not exist");
}

TEST_F(Control, DongleElementCheckIsBoundByFrameAndElement)
{
    bring_up();
    _adapter* a = adapter(0);
    const uint8_t own[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01};
    auto frame = [](const std::vector<uint8_t>& elements) {
        std::vector<uint8_t> f(36 + elements.size(), 0xAA);
        for (size_t i = 0; i < elements.size(); ++i) f[36 + i] = elements[i];
        return f;
    };
    struct Row {
        std::vector<uint8_t> elements;
        int result;
    };
    const Row rows[] = {
        {{0x31, 6, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01}, 1},
        {{0x00, 2, 'a', 'b', 0x31, 6, 0, 0, 0, 0, 0, 0}, 2},
        {{0x31, 6, 1, 2, 3, 4, 5, 6}, 0},
        {{0x31, 8, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01, 9, 9}, 1},
        {{0xDD, 3, 1, 2, 3}, 0},
        {{}, 0},
        {{0x31, 4, 0x00, 0xE0, 0x4C, 0x00}, 0},  // too short for an address
        {{0x31, 4, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01, 0xFF},
         0},                               // the next bytes are no part of it
        {{0x31, 6, 0x00, 0xE0, 0x4C}, 0},  // runs past the frame
        {{0x05, 200, 0x31, 6, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01}, 0},  // hidden in a long one
        {{0x31}, 0},
    };
    std::memcpy(a->eeprompriv.mac_addr, own, 6);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const std::vector<uint8_t> f = frame(rows[i].elements);
        // an exact-size copy, so that a read past the end shows
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[f.size()]);
        std::memcpy(bytes.get(), f.data(), f.size());
        EXPECT_EQ(qorx_wlan_process_wvd_ie(a, bytes.get(), uint32_t(f.size())), rows[i].result)
            << "row " << i;
    }
}

TEST_F(Control, SwitchesAndFlags)
{
    using Setter = void (*)(unsigned char);
    const std::pair<Setter, uint32_t> bits[] = {
        {qorx_wlan_enable_proassocaite, 0x01},
        {qorx_wlan_enable_check_bcn_info, 0x02},
        {qorx_wlan_enable_issue_deauth, 0x04},
        {qorx_wlan_enable_wep_auth_algo_switch, 0x08},
        {qorx_wlan_enable_delayed_reordering, 0x10},
        {qorx_wlan_enable_link_status_check, 0x20},
        {qorx_wlan_enable_delay_before_power_save, 0x40},
        {qorx_wlan_enable_mac_address_carry, 0x80},
    };
    for (auto [set, bit] : bits) {
        wlx_ap_compatibilty_enabled = 0x7B;
        set(0);
        EXPECT_EQ(wlx_ap_compatibilty_enabled, 0x7Bu & ~bit) << bit;
        EXPECT_EQ(qorx_wlan_ap_compatibility_is_enable(bit), 0) << bit;
        set(9);
        EXPECT_EQ(wlx_ap_compatibilty_enabled, 0x7Bu | bit) << bit;
        EXPECT_EQ(qorx_wlan_ap_compatibility_is_enable(bit | 0x100), 1) << bit;
    }

    qorx_wlan_set_wvd_enable_flag(5);
    EXPECT_EQ(qorx_wlan_get_wvd_enable_flag(), 1);
    qorx_wlan_set_wvd_bw_10M(3);
    EXPECT_EQ(qorx_wlan_get_bw_10M(), 1);
    qorx_wlan_set_bw_10M(0);
    EXPECT_EQ(qorx_wlan_get_wvd_bw_10M(), 0);
    qorx_wlan_set_power_limit(2);
    EXPECT_EQ(wlx_tx_pwr_lmt_enable, 0);
    qorx_wlan_set_power_limit(1);
    EXPECT_EQ(wlx_tx_pwr_lmt_enable, 1);
    qorx_set_specific_pkt_wakeup = 0;
    qorx_wlan_set_specific_pkt_wakeup(2);
    EXPECT_EQ(qorx_set_specific_pkt_wakeup, 0);
    EXPECT_EQ(printed(), "\nERROR: qorx_wlan_set_specific_pkt_wakeup invalid parameter\n");
    clear_printed();
    EXPECT_EQ(qorx_wlan_set_slient_softap(1), 0);
    EXPECT_EQ(slient_ap, 1);
    EXPECT_EQ(printed(), "\n\rEnable slient softap\r\n");
    qorx_wlan_set_support_token_based_xmit(4);
    qorx_wlan_set_support_token_based_xmit(0);
    EXPECT_EQ(calls(), "wifi_disable_powersave wifi_resume_powersave ");

    EXPECT_EQ(qorx_set_pmf(1), -1) << "device-check";
    bring_up();
    EXPECT_EQ(qorx_set_pmf(3), -1);
    EXPECT_EQ(printed(), "PMF mode not supported!\r\n");
    EXPECT_EQ(qorx_set_pmf(2), 0);
    EXPECT_EQ(wlx_pmf_mode, 2);
}

TEST_F(Control, LinkErrorCodesByLinkState)
{
    EXPECT_EQ(qorx_wlan_set_link_err(1), -1);
    EXPECT_EQ(qorx_wlan_sta_link_err, 0u) << "nothing stored without an adapter";
    bring_up();
    _adapter* a = adapter(0);
    struct Row {
        uint32_t errbit, state;
        uint8_t processing, done;
        uint32_t stored;
    };
    const Row rows[] = {
        {0x1, 0x200, 0, 0, 0x10001},  {0x2, 0x2000, 0, 0, 0x30002},  {0x1, 0x4000, 0, 0, 0x70001},
        {0x1, 0x4000, 1, 0, 0xF0001}, {0x1, 0x4000, 1, 1, 0x1F0001}, {0x1, 0x300, 0, 0, 0x1},
        {0x4, 0x200, 0, 0, 0x4},      {0x3, 0x0, 0, 0, 0x3},
    };
    for (const Row& r : rows) {
        a->mlmeextpriv.mlmext_info.state = r.state;
        a->securitypriv.wpa_sta_info.clientHndshkProcessing = r.processing;
        a->securitypriv.wpa_sta_info.clientHndshkDone = r.done;
        EXPECT_EQ(qorx_wlan_set_link_err(r.errbit), 0);
        EXPECT_EQ(qorx_wlan_get_link_err(), r.stored) << std::hex << r.errbit << " " << r.state;
    }
}

TEST_F(Control, SettersThatReachRegistersAndTheDriverCore)
{
    EXPECT_EQ(qorx_wlan_set_retry_limit(5), -1);
    bring_up();
    EXPECT_EQ(qorx_wlan_set_retry_limit(0x30), 0);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x42A)), 0x30);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x42B)), 0x30);
    EXPECT_EQ(qorx_wlan_set_auto_rate_fallback(0x11223344, 0x55667788), 0);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x430)), 0x11223344u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x434)), 0x55667788u);
    EXPECT_EQ(adapter(0)->auto_rate_fallback_user_en, 1);

    uint8_t bad[][6] = {
        {0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 2, 3, 4, 5, 6}};
    for (auto& m : bad) {
        clear_printed();
        EXPECT_EQ(qorx_change_mac_address_from_ram(0, m), -1);
        EXPECT_EQ(printed(),
                  "\n\r[qorx_change_mac_address_from_ram] [qorx_wlan_set_mac_address]Mac "
                  "address doesn't meet spec.");
    }
    for (int idx : {-1, 2, 1}) {
        clear_printed();
        uint8_t good[6] = {0x02, 1, 2, 3, 4, 5};
        EXPECT_EQ(qorx_change_mac_address_from_ram(idx, good), -1) << idx;
        EXPECT_EQ(printed(), "\n\r[qorx_change_mac_address_from_ram] netif is DOWN");
    }
    wlx_core_sim_clear_calls();
    uint8_t good[6] = {0x02, 1, 2, 3, 4, 5};
    EXPECT_EQ(qorx_change_mac_address_from_ram(0, good), 0);
    EXPECT_EQ(calls(),
              "qorx_wlan_set_netif_info(0,wlan0,02:01:02:03:04:05) "
              "wlx_hal_set_hwreg(wlan0,3,02:01:02:03:04:05) ");
    EXPECT_EQ(std::memcmp(adapter(0)->eeprompriv.mac_addr, good, 6), 0);
    EXPECT_EQ(std::memcmp(qorx_wlan_info[0].dev->dev_addr, good, 6), 0);

    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_set_igi(0x20, 1), 0);
    EXPECT_EQ(qorx_wlan_set_igi(0x20, 0), 0);
    EXPECT_EQ(calls(),
              "wlx_hal_set_odm_var(wlan0,1,0x0) wlx_hal_set_odm_var(wlan0,3,0x1) "
              "wlx_hal_set_hwreg(wlan0,52,32) wlx_hal_set_odm_var(wlan0,1,0x0) "
              "wlx_hal_set_odm_var(wlan0,2,0x1) wlx_hal_set_hwreg(wlan0,52,255) ");

    wlx_core_sim_fail_nth("wlx_set_chplan_cmd", 2, _FAIL);
    EXPECT_EQ(qorx_wlan_change_channel_plan(0x20), 0);
    EXPECT_EQ(qorx_wlan_change_channel_plan(0x20), -1);
    wlx_core_sim_fail_nth("wlx_tx_pause_cmd", 1, _FAIL);
    EXPECT_EQ(qorx_set_tx_pause(1), -1);
    EXPECT_EQ(qorx_set_tx_pause(1), 0);

    EXPECT_EQ(qorx_wlan_ucps_close_rf(), -2);
    EXPECT_EQ(qorx_wlan_ucps_auto_rf_off_cmd(1, 300), -2);
    EXPECT_EQ(qorx_wlan_ucps_enable(1), 0);
    EXPECT_EQ(qorx_wlan_ucps_auto_rf_off_cmd(1, 300), 0);
    EXPECT_EQ(adapter(0)->pwrctrlpriv.auto_rfoff_timer, 300u);

    // wireless mode: with only wlan0 up it sets that interface and gives -1
    EXPECT_EQ(qorx_wlan_wireless_mode(0x0B), -1);
    const uint8_t rates[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    EXPECT_EQ(std::memcmp(adapter(0)->mlmeextpriv.datarate, rates, 13), 0);
    EXPECT_EQ(adapter(0)->registrypriv.ht_enable, 1);
    ASSERT_EQ(qorx_wlan_init(1, WLX_MODE_AP), 0);
    EXPECT_EQ(qorx_wlan_wireless_mode(0x01), 0);
    const uint8_t cck[13] = {0, 1, 2, 3, 0xFF};
    EXPECT_EQ(std::memcmp(adapter(1)->mlmeextpriv.datarate, cck, 13), 0);
    EXPECT_EQ(adapter(1)->registrypriv.ht_enable, 0);
}

TEST_F(Control, ExternalBluetoothSequences)
{
    EXPECT_EQ(qorx_wlan_extBT_init(), -1);
    EXPECT_EQ(printed(),
              "External BT start initialize\r\n\n\r[qorx_wlan_extBT_init] External BT need "
              "Wi-fi on\r\nExternal BT initialize fail\r\n");
    bring_up();
    wlx_core_sim_fail_nth("wifi_disable_powersave_for_coex", 1, -1);
    EXPECT_EQ(qorx_wlan_extBT_init(), -1);
    EXPECT_EQ(printed(),
              "External BT start initialize\r\n\n\r[qorx_wlan_extBT_init] Leave power "
              "save fail\r\nExternal BT initialize fail\r\n");
    clear_printed();
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_extBT_init(), 0);
    EXPECT_EQ(printed(), "External BT start initialize\r\nExternal BT ready\r\n");
    EXPECT_EQ(calls(),
              "wifi_disable_powersave_for_coex wlx_pad_pull_ctrl(26,1) "
              "wlx_pad_pull_ctrl(27,2) wlx_pad_pull_ctrl(28,1) wlx_pad_pull_ctrl(33,1) "
              "wlx_pinmux_config(26,20) wlx_pinmux_config(27,20) wlx_pinmux_config(28,20) "
              "wlx_pinmux_config(33,20) ");
    // the coexistence manager knows an external Bluetooth, the PTA lines go outside
    ASSERT_NE(pcoex, nullptr);
    EXPECT_EQ(pcoex->bt_state, COEX_BT_EXTERNAL);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000000u), 0xFFFE0003u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C8u), 0x0000FFFFu);
    clear_printed();
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_extBT_deinit(), 0);
    EXPECT_EQ(printed(), "External BT start deinitialize\r\nExternal BT deinitalized\r\n");
    EXPECT_EQ(calls(),
              "wifi_resume_powersave_for_coex wlx_pad_pull_ctrl(26,1) "
              "wlx_pad_pull_ctrl(27,2) wlx_pad_pull_ctrl(28,1) wlx_pad_pull_ctrl(33,1) "
              "wlx_pinmux_config(26,0) wlx_pinmux_config(27,0) wlx_pinmux_config(28,0) "
              "wlx_pinmux_config(33,0) ");
    wlx_core_sim_clear_calls();
    qorx_wlan_pinmux_extBT(1, 1);
    EXPECT_EQ(calls(), "") << "only pin location 0 is defined";

    EXPECT_EQ(pcoex, nullptr) << "both sides off";
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000000u), 0xFFFF0000u) << "the internal PTA";
    clear_printed();
    EXPECT_EQ(qorx_coex_ble_scan_duty_update(30), -1) << "coexistence is off";
    EXPECT_EQ(printed(), "set wifi_slot fail! coex mechanism is off!\n");
    EXPECT_EQ(qorx_wlan_btcoex_lps_enabled(), 0);
    coex_t coex{};
    coex.wlan_lps_coex_enable = 1;
    pcoex = &coex;
    EXPECT_EQ(qorx_wlan_btcoex_lps_enabled(), 1);
    pcoex = nullptr;
}

}  // namespace
