// Soft-AP suspension and resume, the concurrent access point's removal and re-attach, and the
// mode-change hooks over every pair of modes with the adapter's RxProtect_sema balanced.

#include "wlandrv_fixture.h"

namespace {

class Mode : public WlandrvTest {
   protected:
    static bool sema_free(_adapter* a)
    {
        if (!rtos_sema_take(a->RxProtect_sema, 0)) return false;
        rtos_sema_give(a->RxProtect_sema);
        return true;
    }
    static void make_ap(_adapter* a) { a->mlmepriv.fw_state = WIFI_AP_STATE; }
};

TEST_F(Mode, SuspendAndResumeTheSoftAp)
{
    bring_up(WLX_MODE_STA);
    _adapter* a = adapter(0);
    a->mlmepriv.fw_state = WIFI_STATION_STATE;
    EXPECT_EQ(qorx_suspend_softap("wlan0"), -1);
    EXPECT_EQ(qorx_suspend_softap_beacon("wlan0"), -1);
    EXPECT_EQ(qorx_resume_softap("wlan0"), -1);
    EXPECT_EQ(calls(), "") << "not an access point: nothing changes";
    EXPECT_EQ(a->b_suspend_ap_rx, 0);

    make_ap(a);
    a->mlmeextpriv.mlmext_info.state = 0x4000;
    EXPECT_EQ(qorx_suspend_softap("wlan0"), 0);
    EXPECT_EQ(a->b_suspend_ap_rx, 1);
    EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 0x4000u) << "STA+AP power save is off";
    EXPECT_EQ(qorx_suspend_softap_beacon("wlan0"), 0);
    EXPECT_EQ(a->b_suspend_ap_rx, 2);
    qorx_wlan_enable_powersave_in_STA_AP_mode();
    EXPECT_EQ(qorx_resume_softap("wlan0"), 0);
    EXPECT_EQ(a->b_suspend_ap_rx, 0);
    EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 3u);
    EXPECT_EQ(qorx_suspend_softap("wlan0"), 0);
    EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 0u);
    EXPECT_EQ(calls(),
              "wlx_hal_set_hwreg(wlan0,8,0) wlx_indicate_custom_event(wlan0,Softap Stop) "
              "wlx_hal_set_hwreg(wlan0,8,0) "
              "wlx_hal_set_hwreg(wlan0,8,1) wlx_indicate_custom_event(wlan0,Softap Start) "
              "wlx_hal_set_hwreg(wlan0,8,0) wlx_indicate_custom_event(wlan0,Softap Stop) ");
}

TEST_F(Mode, ReinitDriverSoftwareByMode)
{
    EXPECT_EQ(qorx_wlan_reinit_drv_sw("wlan0", 2), -1);
    bring_up();
    _adapter* a = adapter(0);
    a->b_suspend_ap_rx = 1;
    EXPECT_EQ(qorx_wlan_reinit_drv_sw("wlan0", 3), 0);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(a->stapriv.max_num_sta, 8u);
    EXPECT_EQ(qorx_wlan_reinit_drv_sw("wlan0", 2), 0);
    EXPECT_EQ(a->stapriv.max_num_sta, 13u);
    EXPECT_EQ(a->b_suspend_ap_rx, 1);
    EXPECT_EQ(qorx_wlan_reinit_drv_sw("wlan0", 4), 0);
    EXPECT_EQ(a->stapriv.max_num_sta, 8u);
    EXPECT_EQ(a->b_suspend_ap_rx, 0);
    EXPECT_EQ(calls(),
              "wlx_free_sta_pool_insert(5) wlx_sec_entry_pool_insert(5) "
              "wlx_free_sta_pool_remove(5) wlx_sec_entry_pool_remove(5) ");
    EXPECT_TRUE(sema_free(a));
}

TEST_F(Mode, HooksOverEveryPairOfModes)
{
    const int modes[] = {WLX_MODE_STA, WLX_MODE_AP, WLX_MODE_STA_AP, WLX_MODE_PROMISC};
    struct Listed {
        int from, to;
        bool holds_sema;  // between the hooks
    };
    const Listed listed[] = {
        {1, 1, false}, {1, 4, false}, {1, 2, true},  {1, 3, false},
        {2, 2, false}, {2, 1, false}, {2, 4, false}, {3, 1, true},
    };
    for (int from : modes) {
        for (int to : modes) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            os_sim_reset();
            os_sim_set_stepped(true);
            wlan_mac_sim_reset();
            wlx_core_sim_reset();
            std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
            const Listed* row = nullptr;
            for (const Listed& l : listed)
                if (l.from == from && l.to == to) row = &l;

            bring_up(from == WLX_MODE_STA_AP ? WLX_MODE_STA : wlx_mode_t(from),
                     from == WLX_MODE_STA_AP ? WLX_MODE_AP : WLX_MODE_NONE);
            _adapter* a = adapter(0);
            if (from == WLX_MODE_AP) make_ap(a);
            if (from == WLX_MODE_STA_AP) {
                a->work_mode = WLX_MODE_STA_AP;
                make_ap(adapter(1));
            }
            int pre = 99, post = 99;
            bool held = false;
            in_task([&] {
                pre = qorx_set_mode_prehandle(uint8_t(from), uint8_t(to), "wlan0");
                held = !sema_free(a);
                post = qorx_set_mode_posthandle(uint8_t(from), uint8_t(to), "wlan0");
            });
            if (!row) {
                EXPECT_EQ(pre, -1);
                EXPECT_EQ(post, -1);
                EXPECT_EQ(printed(),
                          "\n\rWIFI Mode Change: not support\n\rWIFI Mode Change: not support");
                EXPECT_EQ(calls(), "");
            } else {
                EXPECT_EQ(pre, 0);
                EXPECT_EQ(post, 0);
                EXPECT_EQ(held, row->holds_sema);
                EXPECT_EQ(printed().find("not support"), std::string::npos);
            }
            EXPECT_TRUE(sema_free(a)) << "the takes and gives balance";
        }
    }
}

TEST_F(Mode, HookSequencesOfTheModeChanges)
{
    // station to concurrent: power save off, the second interface attached, power save back
    bring_up();
    in_task([] {
        EXPECT_EQ(qorx_set_mode_prehandle(WLX_MODE_STA, WLX_MODE_STA_AP, "wlan0"), 0);
        EXPECT_EQ(qorx_set_mode_posthandle(WLX_MODE_STA, WLX_MODE_STA_AP, "wlan0"), 0);
    });
    EXPECT_EQ(calls(),
              "wlx_ips_mode_req(wlan0,0) LeaveAllPowerSaveMode(wlan0) "
              "wlx_lps_mode_req(wlan0,0) wlx_drv_probe(wlan0,3) "
              "qorx_wlan_set_netif_info(1,wlan1,00:E0:4C:00:00:02) open(wlan1) "
              "wifi_apply_country_code wlx_hal_set_hwreg(wlan1,8,1) "
              "wlx_hal_set_hwreg(wlan0,20,207) wlx_ips_mode_req(wlan0,3) "
              "LeaveAllPowerSaveMode(wlan0) wlx_lps_mode_req(wlan0,255) ");
    EXPECT_EQ(printed(), "\n\rWIFI initialized\n");
    EXPECT_EQ(adapter(0)->work_mode, WLX_MODE_STA_AP);
    EXPECT_EQ(adapter(1)->work_mode, WLX_MODE_STA_AP);

    // access point to station: the AP suspended and the command thread held across the change
    wlx_core_sim_reset();
    std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
    bring_up(WLX_MODE_AP);
    _adapter* a = adapter(0);
    make_ap(a);
    a->stapriv.max_num_sta = 13;
    uint64_t took = in_task([] {
        EXPECT_EQ(qorx_set_mode_prehandle(WLX_MODE_AP, WLX_MODE_STA, "wlan0"), 0);
        EXPECT_EQ(qorx_set_mode_posthandle(WLX_MODE_AP, WLX_MODE_STA, "wlan0"), 0);
    });
    EXPECT_EQ(took, 50u);
    EXPECT_EQ(calls(),
              "wlx_hal_set_hwreg(wlan0,8,0) wlx_indicate_custom_event(wlan0,Softap Stop) "
              "wlx_cmd_thread_suspend(wlan0) wlx_free_sta_pool_remove(5) "
              "wlx_sec_entry_pool_remove(5) wlx_cmd_thread_resume(wlan0) ");
    EXPECT_EQ(a->stapriv.max_num_sta, 8u);
    EXPECT_EQ(a->b_suspend_ap_rx, 0);

    // the AP cannot be suspended when the adapter is no access point
    a->mlmepriv.fw_state = 0;
    clear_printed();
    EXPECT_EQ(qorx_set_mode_prehandle(WLX_MODE_AP, WLX_MODE_PROMISC, "wlan0"), -1);
    EXPECT_EQ(printed(), "\n\rqorx_set_mode_prehandle: suspend softap failed");

    // a missing device
    EXPECT_EQ(qorx_set_mode_prehandle(WLX_MODE_STA, WLX_MODE_STA, "wlan1"), -1);
    EXPECT_EQ(qorx_set_mode_posthandle(WLX_MODE_STA, WLX_MODE_STA, "wlan1"), -1);
}

TEST_F(Mode, RemoveTheConcurrentAccessPoint)
{
    EXPECT_EQ(qorx_remove_softap_in_concurrent_mode("wlan0"), -1);
    EXPECT_EQ(qorx_reattach_softap_in_concurrent_mode("wlan0"), -1);
    EXPECT_EQ(qorx_remove_softap_in_concurrent_mode("wlan1"), -1) << "no interfaces";

    struct Row {
        uint32_t state;
        uint8_t done;
        uint32_t auth;
        int event;
        uint8_t sec;
        uint8_t coex_state; /* the coexistence manager's Wi-Fi state after the two events */
        const char* coex_printed;
    };
    // the manager starts in "other mode"; the mode change takes it to station (1), then the
    // event moves it on
    const Row rows[] = {
        {0x4000, 1, 0, COEX_EVENT_WIFI_FOURWAY_DONE, 0xCF, 5,
         "[wlx coex warning]:event(9) with cur state(1)\n"},
        {0x4000, 0, 2, COEX_EVENT_WIFI_JOIN_SUCCESS, 0xCC, 5,
         "[wlx coex warning]:event(5) with cur state(1)\n"},
        {0x0200, 0, 0, COEX_EVENT_WIFI_JOIN_START, 0xCF, 3, ""},
        {0x2000, 0, 0, COEX_EVENT_WIFI_JOIN_START, 0xCF, 3, ""},
        {0x0400, 0, 0, COEX_EVENT_WIFI_JOIN_START, 0xCF, 3, ""},
        {0x0000, 0, 0, COEX_EVENT_WIFI_SCAN_DONE, 0xCF, 1,
         "[wlx coex warning]:event(3) with cur state(1)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.state));
        os_sim_reset();
        os_sim_set_stepped(true);
        wlan_mac_sim_reset();
        wlx_core_sim_reset();
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        bring_up(WLX_MODE_STA, WLX_MODE_STA_AP);
        _adapter* a = adapter(0);
        _adapter* second = adapter(1);
        a->work_mode = WLX_MODE_STA_AP;
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        a->mlmeextpriv.mlmext_info.state = r.state;
        a->securitypriv.wpa_sta_info.clientHndshkDone = r.done;
        a->securitypriv.dot11AuthAlgrthm = r.auth;
        make_ap(second);
        second->hw_init_completed = 0;
        wlx_core_sim_fail_nth("wlx_pwr_wakeup", 1, _FAIL);
        pcoex = nullptr;
        ASSERT_EQ(wlx_coex_pcoex_init(), 1);
        pcoex->wifi_state = 8;

        int ret = 99;
        const uint64_t took =
            in_task([&] { ret = qorx_remove_softap_in_concurrent_mode("wlan1"); });
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(took, 150u) << "50 ms after the mode change, 100 ms in the take-down";
        EXPECT_EQ(g_max_no_beacon_retry, 10);
        char sec[8];
        std::snprintf(sec, sizeof sec, "%u", r.sec);
        EXPECT_EQ(wlx_core_sim_count("wlx_coex"), 0u) << "event " << r.event;
        EXPECT_EQ(calls(), std::string("wlx_pwr_wakeup(wlan1,2000) wlx_stop_ap_mode(wlan1) "
                                       "wlx_hal_set_hwreg(wlan1,2,1) wlx_hal_set_hwreg(wlan1,8,0) "
                                       "wlx_hal_set_hwreg(wlan1,100,0) wlx_drv_if2_stop(wlan1) "
                                       "wlx_drv_if2_free(wlan0) deinit_mem_monitor "
                                       "wlx_hal_set_hwreg(wlan0,20,") +
                               sec + ") wlx_hal_set_hwreg(wlan0,45,1) ");
        EXPECT_EQ(pcoex->wifi_state, r.coex_state);
        EXPECT_EQ(printed(), std::string("\n\rpwr_wakeup fail\n\rhw_init_completed==_FALSE"
                                         "\n\rqorx_remove_softap_in_concurrent_mode: set FCS") +
                                 r.coex_printed);
        pcoex->wifi_state = 0;
        wlx_coex_pcoex_deinit();
        EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x608)), 0xF01860CEu);
        EXPECT_EQ(a->work_mode, WLX_MODE_STA);
        EXPECT_EQ(second->b_suspend_ap_rx, 1);
        EXPECT_EQ(qorx_wlan_info[1].dev, nullptr);
        EXPECT_TRUE(sema_free(second));
    }
}

void start_suspended(struct net_device* dev, void*)
{
    if (std::strcmp(dev->name, "wlan1") == 0) wlx_core_sim_adapter(dev)->b_suspend_ap_rx = 1;
}

TEST_F(Mode, ReattachThatNeverCompletesTimesOutAsAFailure)
{
    bring_up();
    wlx_core_sim_set_probe_hook(start_suspended, nullptr);
    int ret = 99;
    const uint64_t took =
        in_task([&] { ret = qorx_reattach_softap_in_concurrent_mode("wlan1"); }, 30000, 100);
    EXPECT_EQ(took, 21000u) << "21 checks a second apart";
    EXPECT_EQ(ret, -1) << "the time-out is reported";
    EXPECT_EQ(printed(), "\n\rERROR: Init WIFI timeout!");
    EXPECT_EQ(wlx_core_sim_count("wifi_apply_country_code"), 0u);
    // the access point is still switched on at the end
    EXPECT_EQ(adapter(1)->b_suspend_ap_rx, 0);
    EXPECT_EQ(wlx_core_sim_count("wlx_hal_set_hwreg(wlan1,8,1)"), 1u);
}

TEST_F(Mode, ReattachWhoseStartFailsTakesEverythingDown)
{
    bring_up();
    wlx_core_sim_set_result("open", -3);
    int ret = 99;
    in_task([&] { ret = qorx_reattach_softap_in_concurrent_mode("wlan1"); });
    EXPECT_EQ(ret, -3);
    EXPECT_EQ(printed(), "\n\rERROR: Start WIFI Failed!");
    EXPECT_EQ(qorx_wlan_info[0].dev, nullptr) << "the full take-down ran";
    EXPECT_EQ(wlx_core_sim_count("deinit_skb_data_pool"), 1u);

    // the second interface cannot be initialised
    wlx_core_sim_reset();
    std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
    bring_up();
    wlx_core_sim_fail_nth("wlx_drv_probe", 1, 0);
    EXPECT_EQ(qorx_reattach_softap_in_concurrent_mode("wlan1"), -1);
    EXPECT_EQ(adapter(0)->work_mode, WLX_MODE_STA_AP);
}

}  // namespace
