// Statistics printouts byte for byte, the statistics copy, the MAC identifiers of the links and
// the firmware transmit report with its two requests and bounded waits.

#include "wlandrv_fixture.h"

namespace {

class Stats : public WlandrvTest {
   protected:
    static void fill(struct net_device_stats* s)
    {
        auto* w = reinterpret_cast<uint32_t*>(s);
        for (size_t i = 0; i < sizeof *s / 4; ++i) w[i] = uint32_t(100 + i);
    }
};

TEST_F(Stats, GoldenStatisticTexts)
{
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    fill(wlx_core_sim_stats(qorx_wlan_info[0].dev));
    fill(wlx_core_sim_stats(qorx_wlan_info[1].dev));
    skbbuf_used_num = 3;
    max_skbbuf_used_num = 9;
    skbdata_used_num = 4;
    max_skbdata_used_num = 10;
    max_timer_used_num = 12;
    wlx_core_sim_set_result("wlx_get_minimum_free_heap_size", 81920);
    wlx_core_sim_set_result("wlx_get_free_heap_size", 90112);

    const std::string dev =
        "\n\r[qorx_wlan_statistic] tx stat: tx_packets=101, tx_dropped=103, tx_bytes=105"
        "\n\r[qorx_wlan_statistic] rx stat: rx_packets=100, rx_dropped=102, rx_bytes=104, "
        "rx_overflow=106"
        "\n\r[qorx_wlan_statistic] rx stat: rx_reorder_drop_cnt=107, rx_reorder_timeout_cnt=108";
    const std::string global =
        "\n\r[qorx_wlan_statistic] min_free_heap_size=81920, current heap free size=90112"
        "\n\r[qorx_wlan_statistic] max_skbbuf_used_num=9, skbbuf_used_num=3"
        "\n\r[qorx_wlan_statistic] max_skbdata_used_num=10, skbdata_used_num=4"
        "\n\r[qorx_wlan_statistic] max_timer_used_num=12";
    qorx_wlan_statistic(0);
    EXPECT_EQ(printed(), dev + global);
    clear_printed();
    qorx_wlan_statistic(1);
    EXPECT_EQ(printed(), dev) << "index 1 prints only the device lines";

    clear_printed();
    qorx_wlan_statistic_extended(0);
    const std::string x = "\n\r[qorx_wlan_statistic_extended] ";
    EXPECT_EQ(printed(),
              x + "tx stat: tx_packets=101, tx_dropped=103, tx_bytes=105" + x +
                  "tx stat: tx_unicast_packets=109, tx_broadcast_packets=110, "
                  "tx_multicast_packets=111" +
                  x + "rx stat: rx_packets=100, rx_dropped=102, rx_bytes=104, rx_overflow=106" + x +
                  "tx stat: rx_unicast_packets=115, rx_broadcast_packets=116, "
                  "rx_multicast_packets=117" +
                  x + "rx stat: rx_reorder_drop_cnt=107, rx_reorder_timeout_cnt=108" + x +
                  "Rx stat: rx_unicast_rejected_packets=118, rx_broadcast_rejected_packets=119, "
                  "rx_multicast_rejected_packets=120" +
                  x +
                  "Tx stat: tx_unicast_rejected_packets=112, tx_broadcast_rejected_packets=113, "
                  "tx_multicast_rejected_packets=114" +
                  x + "rx stat: dynamic_chk_beacon_count=121" + x +
                  "min_free_heap_size=81920, current heap free size=90112" + x +
                  "max_skbbuf_used_num=9, skbbuf_used_num=3" + x +
                  "max_skbdata_used_num=10, skbdata_used_num=4" + x + "max_timer_used_num=12");

    // a disabled entry prints no device lines; index 0 still adds the global figures
    qorx_wlan_info[0].enable = 0;
    clear_printed();
    qorx_wlan_statistic(0);
    EXPECT_EQ(printed(), global);
}

TEST_F(Stats, StatisticCopy)
{
    struct net_device_stats out {};
    EXPECT_EQ(qorx_wlan_get_statistic("wlan0", nullptr), -1);
    EXPECT_EQ(printed(), "\n\rInput stats parameter is NULL");
    clear_printed();
    EXPECT_EQ(qorx_wlan_get_statistic("wlan1", &out), -1);
    EXPECT_EQ(printed(), "\n\rnetif 1 is DOWN");
    bring_up();
    fill(wlx_core_sim_stats(qorx_wlan_info[0].dev));
    EXPECT_EQ(qorx_wlan_get_statistic("wlan0", &out), 0);
    EXPECT_EQ(std::memcmp(&out, wlx_core_sim_stats(qorx_wlan_info[0].dev), sizeof out), 0);
    EXPECT_EQ(out.dynamic_chk_beacon_count, 121u);
}

TEST_F(Stats, MacIdentifiersOfTheLinks)
{
    unsigned char m0 = 0, m1 = 0;
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), -1) << "no interface";
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    _adapter* sta = adapter(0);
    _adapter* ap = adapter(1);
    const uint8_t bssid[6] = {0x02, 0xAA, 0, 0, 0, 1};
    const uint8_t peer[6] = {0x02, 0xBB, 0, 0, 0, 2};
    sta->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
    std::memcpy(sta->mlmepriv.cur_network.network.MacAddress, bssid, 6);
    ap->mlmepriv.fw_state = WIFI_AP_STATE;
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), -1) << "the station has no record yet";
    wlx_core_sim_add_sta(sta, bssid, 3, 11, 0);
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), -1) << "the access point has no station";
    wlx_core_sim_add_sta(ap, peer, 16, 4, 1);
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), 0);
    EXPECT_EQ(m0, 3);
    EXPECT_EQ(m1, 16);

    qorx_wlan_info[1].enable = 0;
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), 0);
    EXPECT_EQ(m1, 0xFF) << "a disabled entry reports 0xFF";

    qorx_wlan_info[1].enable = 1;
    const uint8_t other[6] = {0x02, 0xCC, 0, 0, 0, 3};
    wlx_core_sim_reset();
    std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
    bring_up();
    adapter(0)->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
    std::memcpy(adapter(0)->mlmepriv.cur_network.network.MacAddress, other, 6);
    wlx_core_sim_add_sta(adapter(0), other, 17, 0, 0);
    EXPECT_EQ(qorx_wlan_get_macid(&m0, &m1), -1) << "an identifier above 16";

    unsigned char rate = 0;
    adapter(0)->securitypriv.dot11PrivacyAlgrthm = 0;
    EXPECT_EQ(qorx_wlan_get_assoc_rate(&rate), 0);
    EXPECT_EQ(rate, 0);
}

TEST_F(Stats, FirmwareTransmitReport)
{
    wlx_fw_txrpt_stats_t out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(qorx_wlan_txrpt_statistic("wlan0", &out), 0) << "no device: zeros at once";
    EXPECT_EQ(out.tx_ok_cnt, 0u);

    bring_up();
    _adapter* a = adapter(0);
    const uint8_t bssid[6] = {0x02, 0xAA, 0, 0, 0, 1};
    a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
    std::memcpy(a->mlmepriv.cur_network.network.MacAddress, bssid, 6);
    EXPECT_EQ(qorx_wlan_txrpt_statistic("wlan0", &out), -1) << "no MAC identifier";
    wlx_core_sim_add_sta(a, bssid, 2, 0, 0);

    const wlx_fw_txrpt_stats_t recs[2] = {{7, 0, 70, 1}, {8, 0, 80, 2}};
    wlx_core_sim_txrpt_answer(1, 1, recs);
    wlx_core_sim_clear_calls();
    int ret = 99;
    uint64_t took = in_task([&] { ret = qorx_wlan_txrpt_statistic("wlan0", &out); }, 5000, 1);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(took, 0u);
    EXPECT_EQ(calls(), "wlx_fw_retry_rpt_cmd(wlan0,2,255) wlx_fw_special_rpt_cmd(wlan0,2,255) ");
    EXPECT_EQ(out.tx_rty_cnt, 7u);
    EXPECT_EQ(out.tx_ok_cnt, 70u);
    EXPECT_EQ(out.tx_drop_cnt, 1u);

    // the firmware answers the first request only: the second wait ends after 1000 polls
    wlx_core_sim_txrpt_answer(1, 0, recs);
    took = in_task([&] { ret = qorx_wlan_txrpt_statistic("wlan0", &out); }, 5000, 1);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(took, 1000u);

    // a refused special-report request
    wlx_core_sim_txrpt_answer(1, 1, recs);
    wlx_core_sim_fail_nth("wlx_fw_special_rpt_cmd", 1, -1);
    clear_printed();
    in_task([&] { ret = qorx_wlan_txrpt_statistic("wlan0", &out); }, 5000, 1);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(printed(), "send cmd error\r\n");

    // a refused retry-report request
    wlx_core_sim_fail_nth("wlx_fw_retry_rpt_cmd", 1, -1);
    in_task([&] { ret = qorx_wlan_txrpt_statistic("wlan0", &out); }, 5000, 1);
    EXPECT_EQ(ret, -1);
}

TEST_F(Stats, H2cSenderWritesTheMailboxesAndRecords)
{
    bring_up();
    const uint8_t cmd[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(FillH2CCmd5934D(adapter(0), 0x60, 7, cmd), _SUCCESS);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX(0)), 0x03020160u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX_EXT(0)), 0x07060504u);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x01, 0x01);
    EXPECT_EQ(wlx_hal_fill_h2c_cmd(adapter(0), 0x69, 2, cmd), _SUCCESS);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX(1)), 0x00020169u);
    EXPECT_EQ(FillH2CCmd5934D(adapter(0), 0x71, 8, cmd), _FAIL) << "more than 7 bytes";
    ASSERT_EQ(wlx_core_sim_h2c_count(), 2u);
    uint8_t id = 0, bytes[7];
    uint32_t len = 0;
    ASSERT_EQ(wlx_core_sim_h2c(1, &id, &len, bytes), 1);
    EXPECT_EQ(id, 0x69);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 0) << "the rest of the payload is zero";
}

}  // namespace

namespace {

class Stations : public WlandrvTest {};

TEST_F(Stations, DeauthAndSaQueryByRole)
{
    bring_up();
    _adapter* a = adapter(0);
    const uint8_t bssid[6] = {0x02, 0xAA, 0, 0, 0, 1};
    const uint8_t s1[6] = {0x02, 0xB1, 0, 0, 0, 1};
    const uint8_t s2[6] = {0x02, 0xB2, 0, 0, 0, 2};
    std::memcpy(a->mlmepriv.cur_network.network.MacAddress, bssid, 6);

    // a linked station
    a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
    a->securitypriv.binstallBIPkey = 1;
    EXPECT_EQ(qorx_wlan_tx_sa_query(7), 0);
    EXPECT_EQ(a->mlmeextpriv.key_type_11w, 0) << "a key type above 2 becomes 0";
    EXPECT_EQ(qorx_wlan_tx_deauth(0, 2), 0);
    EXPECT_EQ(calls(),
              "issue_action_SA_Query(wlan0,02:AA:00:00:00:01,0,6,0) "
              "issue_deauth(wlan0,02:AA:00:00:00:01,6) ");
    EXPECT_EQ(a->mlmeextpriv.key_type_11w, 0) << "cleared at the end";

    // an access point with two stations
    a->mlmepriv.fw_state = WIFI_AP_STATE;
    wlx_core_sim_add_sta(a, s1, 1, 0, 1);
    wlx_core_sim_add_sta(a, s2, 2, 0, 1);
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_tx_deauth(1, 1), 0);
    EXPECT_EQ(calls(), "issue_deauth(wlan0,FF:FF:FF:FF:FF:FF,6) ");
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_tx_deauth(0, 1), 0);
    EXPECT_EQ(calls(),
              "issue_deauth(wlan0,02:B1:00:00:00:01,6) issue_deauth(wlan0,02:B2:00:00:00:02,6) ");
    EXPECT_EQ(a->stapriv.asoc_list_cnt, 2u) << "key type 1 keeps the stations";
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_tx_deauth(0, 0), 0);
    EXPECT_EQ(calls(),
              "issue_deauth(wlan0,02:B1:00:00:00:01,6) ap_free_sta(wlan0,02:B1:00:00:00:01,0,3) "
              "issue_deauth(wlan0,02:B2:00:00:00:02,6) ap_free_sta(wlan0,02:B2:00:00:00:02,0,3) ");
    EXPECT_EQ(a->stapriv.asoc_list_cnt, 0u);
    EXPECT_TRUE(wlx_is_list_empty(&a->stapriv.asoc_list));

    // the access point's SA Query goes to a station whose address is the interface's BSSID
    wlx_core_sim_add_sta(a, s1, 1, 0, 1);
    wlx_core_sim_add_sta(a, bssid, 3, 0, 1);
    wlx_core_sim_clear_calls();
    EXPECT_EQ(qorx_wlan_tx_sa_query(2), 0);
    EXPECT_EQ(calls(), "issue_action_SA_Query(wlan0,02:AA:00:00:00:01,0,0,2) ");
    EXPECT_EQ(qorx_wlan_tx_auth(), 0);
    EXPECT_EQ(a->mlmeextpriv.key_type_11w, 0);
}

TEST_F(Stations, ConnectionQueries)
{
    EXPECT_EQ(qorx_wlan_is_connected_to_ap(), -1);
    EXPECT_EQ(qorx_wlan_get_cur_wireless_mode(), -1);
    EXPECT_EQ(qorx_wlan_get_saved_bssid(), nullptr);
    EXPECT_EQ(qorx_wlan_get_wowlan_reason(), 0xFF);
    EXPECT_EQ(qorx_wlan_get_is_survey(), 0);
    EXPECT_EQ(printed(),
              "\n\rqorx_wlan_get_saved_bssid: adapter not exist"
              "\n\rqorx_wlan_get_wowlan_reason: adapter not exist"
              "\n\rqorx_wlan_get_is_survey: adapter not exist");
    bring_up();
    _adapter* a = adapter(0);
    struct Row {
        uint32_t fw_state, alg;
        uint8_t done;
        int connected;
    };
    const Row rows[] = {
        {WIFI_AP_STATE, 4, 0, 0},
        {WIFI_ASOC_STATE, 0, 0, 0},
        {0, 0, 0, -1},
        {WIFI_ASOC_STATE, 5, 0, 0},
        {WIFI_ASOC_STATE, 4, 0, -1},
        {WIFI_ASOC_STATE, 4, 1, 0},
        {WIFI_ASOC_STATE, 2, 1, 0},
        {0, 2, 1, -1},
    };
    for (const Row& r : rows) {
        a->mlmepriv.fw_state = r.fw_state;
        a->securitypriv.dot11PrivacyAlgrthm = r.alg;
        a->securitypriv.wpa_sta_info.clientHndshkDone = r.done;
        EXPECT_EQ(qorx_wlan_is_connected_to_ap(), r.connected) << r.fw_state << " " << r.alg;
    }
    a->mlmepriv.fw_state = WIFI_ASOC_STATE | WIFI_SITE_MONITOR;
    a->securitypriv.dot11PrivacyAlgrthm = 0;
    for (auto [mode, highest] : {std::pair{0x0B, 0x08}, {0x13, 0x10}, {0x01, 0x01}, {0x00, 0x00}}) {
        a->mlmeextpriv.cur_wireless_mode = uint8_t(mode);
        EXPECT_EQ(qorx_wlan_get_cur_wireless_mode(), highest) << mode;
    }
    EXPECT_EQ(qorx_wlan_get_is_survey(), 1);
    EXPECT_EQ(qorx_wlan_handshake_done(), 1) << "the handshake of the last row is done";
    qorx_wlan_info[0].enable = 0;
    clear_printed();
    EXPECT_EQ(qorx_wlan_handshake_done(), 0) << "down gives 0, not -1";
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_handshake_done] netif is DOWN");
}

TEST_F(Stations, PowerSaveSwitches)
{
    EXPECT_EQ(wlx_ps_enable(1), -1);
    qorx_wlan_PRE_SLEEP_PROCESSING();
    EXPECT_EQ(calls(), "netif_pre_sleep_processing ") << "interface down: only the hook";
    bring_up();
    _adapter* a = adapter(0);
    a->pwrctrlpriv.pwr_mode = 1;
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    EXPECT_EQ(wlx_ps_enable(1), 0);
    EXPECT_EQ(a->pwrctrlpriv.ps_enable, 1);
    EXPECT_EQ(wlx_ps_enable(0), 0);
    EXPECT_EQ(a->pwrctrlpriv.ps_enable, 0);
    EXPECT_EQ(calls(), "wlx_lps_leave(wlan0) wlx_ips_leave(wlan0) ");

    // RF off: the dynamic check stops before the hook runs
    int fired = 0;
    wlx_init_timer(
        &a->mlmepriv.dynamic_chk_timer, a, [](void* p) { ++*static_cast<int*>(p); }, &fired, "dyn");
    wlx_set_timer(&a->mlmepriv.dynamic_chk_timer, 100);
    wlx_core_sim_clear_calls();
    qorx_wlan_PRE_SLEEP_PROCESSING();
    EXPECT_EQ(calls(), "netif_pre_sleep_processing ");
    ASSERT_TRUE(os_sim_advance_ms(200));
    EXPECT_EQ(fired, 0);
    a->pwrctrlpriv.rf_pwrstate = rf_on;
    wlx_core_sim_clear_calls();
    qorx_wlan_PRE_SLEEP_PROCESSING();
    EXPECT_EQ(calls(), "") << "RF on: nothing";
}

}  // namespace
