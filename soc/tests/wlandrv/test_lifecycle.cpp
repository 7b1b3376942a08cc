// Bring-up and take-down of the two interfaces: the driver-core call order for each mode and
// of the three take-downs, the waits for traffic and for the receive side on virtual time, the
// refusals of qorx_wlan_init, start and running, the buffer-pool guard and the send path.

#include "wlan_rtos.h"
#include "wlandrv_fixture.h"

namespace {

class Lifecycle : public WlandrvTest {
   protected:
    // Runs fn on the RTOS timer task after ms virtual milliseconds.
    struct Later {
        std::function<void()> fn;
        rtos_timer_t timer = nullptr;
    };
    void later(Later& l, uint32_t ms)
    {
        l.timer = rtos_timer_create("later", ms, 0, &l, [](rtos_timer_t t) {
            static_cast<Later*>(rtos_timer_get_id(t))->fn();
        });
        ASSERT_NE(l.timer, nullptr);
        ASSERT_EQ(rtos_timer_change_period(l.timer, ms, 0), 1);
    }
};

TEST_F(Lifecycle, BringUpCallsTheDriverCoreInOrderForEveryMode)
{
    for (int mode = WLX_MODE_NONE; mode <= WLX_MODE_P2P; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        wlx_core_sim_reset();
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        max_timer_used_num = 7;
        ASSERT_EQ(qorx_wlan_init(0, wlx_mode_t(mode)), 0);
        const std::string m = std::to_string(mode);
        EXPECT_EQ(calls(),
                  "init_mem_monitor init_skb_pool init_skb_data_pool skb_fail_get_and_rst "
                  "wlx_drv_entry wlx_drv_probe(null," +
                      m + ") qorx_wlan_set_netif_info(0,wlan0,00:E0:4C:00:00:01) ");
        EXPECT_EQ(max_timer_used_num, 0u) << "the timer list starts anew";
        wlx_core_sim_clear_calls();
        ASSERT_EQ(qorx_wlan_init(1, wlx_mode_t(mode)), 0);
        EXPECT_EQ(calls(), "wlx_drv_probe(wlan0," + m +
                               ") qorx_wlan_set_netif_info(1,wlan1,00:E0:4C:00:00:02) ");
        for (int idx = 0; idx < 2; ++idx) {
            const Qorx_wlan_t& e = qorx_wlan_info[idx];
            EXPECT_NE(e.dev, nullptr);
            EXPECT_EQ(e.enable, 1);
            EXPECT_EQ(e.tx_busy + e.rx_busy, 0);
            ASSERT_NE(e.netif_rx_sema, nullptr);
            EXPECT_EQ(rtos_sema_take(e.netif_rx_sema, 0), 1) << "created with count 1";
            rtos_sema_give(e.netif_rx_sema);
        }
        EXPECT_EQ(adapter(1)->pbuddy_adapter, adapter(0));
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(Lifecycle, InitRefusals)
{
    EXPECT_EQ(qorx_wlan_init(1, WLX_MODE_STA_AP), -1);
    EXPECT_EQ(printed(), "") << "no message before interface 0 exists";
    EXPECT_EQ(calls(), "");

    EXPECT_EQ(qorx_wlan_init(2, WLX_MODE_STA), -1);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_init] unkown wlan device!");

    bring_up();
    wlx_core_sim_fail_nth("wlx_drv_probe", 1, 0);
    EXPECT_EQ(qorx_wlan_init(1, WLX_MODE_STA_AP), -1);
    EXPECT_EQ(calls(), "wlx_drv_probe(wlan0,3) wlx_drv_halt(null) ");
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_init] wlan initialization fail\n");
    EXPECT_EQ(qorx_wlan_info[1].dev, nullptr);
    EXPECT_EQ(qorx_wlan_info[1].enable, 0);
}

TEST_F(Lifecycle, FullTakeDownWaitsASecondAtATimeForTraffic)
{
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    g_fw_txrpt_stats[0].tx_rty_cnt = 5;
    g_fw_txrpt_stats[1].tx_rty_cnt = 6;
    qorx_wlan_info[0].tx_busy = 1;
    qorx_wlan_info[1].rx_busy = 1;
    _timer t{};
    wlx_init_timer(
        &t, nullptr, [](void*) {}, nullptr, "left");
    Later done{[] {
        qorx_wlan_info[0].tx_busy = 0;
        qorx_wlan_info[1].rx_busy = 0;
    }};
    later(done, 2500);
    clear_printed();

    const uint64_t took = in_task([] { qorx_wlan_deinit(); });
    EXPECT_EQ(took, 3100u) << "three waits of 1000 ms, then 100 ms";
    EXPECT_EQ(printed(),
              "\n\r[qorx_wlan_deinit] Wait for TX/RX Busy (2)"
              "\n\r[qorx_wlan_deinit] Wait for TX/RX Busy (2)"
              "\n\r[qorx_wlan_deinit] Wait for TX/RX Busy (2)"
              "\n\r[deinit_timer_wrapper] Need to delete 1 timer_entry");
    EXPECT_EQ(calls(),
              "wlx_if_wifi_wakeup_task(null) wlx_dev_remove(wlan0) wlx_drv_halt(wlan0) "
              "deinit_mem_monitor deinit_skb_data_pool ");
    for (int idx = 0; idx < 2; ++idx) {
        EXPECT_EQ(qorx_wlan_info[idx].dev, nullptr);
        EXPECT_EQ(qorx_wlan_info[idx].enable, 0);
        EXPECT_EQ(qorx_wlan_info[idx].netif_rx_sema, nullptr);
        EXPECT_EQ(g_fw_txrpt_stats[idx].tx_rty_cnt, 0u);
    }

    // a second take-down finds interface 0 down and does nothing
    wlx_core_sim_clear_calls();
    qorx_wlan_deinit();
    qorx_wlan_deinit_fastly();
    qorx_wlan_deinit_if2();
    EXPECT_EQ(calls(), "");
}

TEST_F(Lifecycle, FullTakeDownWaitsForTheReceiveSideToStop)
{
    bring_up();
    _adapter* a = adapter(0);
    int task = 0;
    a->interrupt_thread = &task;
    Later ack{[a] { a->RxStop = 2; }};
    later(ack, 1500);

    const uint64_t took = in_task([] { qorx_wlan_deinit(); });
    EXPECT_EQ(took, 2100u);
    EXPECT_EQ(a->RxStop, 2);
    EXPECT_EQ(printed(),
              "\n\r[qorx_wlan_deinit] Wait for RxStop\n\r[qorx_wlan_deinit] Wait for RxStop");
    EXPECT_EQ(wlx_core_sim_call(0), std::string("wlx_if_wifi_wakeup_task(task)"));
}

TEST_F(Lifecycle, FastTakeDownNeitherWaitsNorReleasesThePools)
{
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    qorx_wlan_info[0].tx_busy = 3;
    const uint64_t took = in_task([] { qorx_wlan_deinit_fastly(); });
    EXPECT_EQ(took, 0u);
    EXPECT_EQ(adapter(0), nullptr);
    EXPECT_EQ(calls(), "wlx_if_wifi_wakeup_task(null) wlx_dev_remove(wlan0) wlx_drv_halt(wlan0) ");
    EXPECT_EQ(qorx_wlan_info[1].dev, nullptr);
    EXPECT_EQ(printed(), "");
}

TEST_F(Lifecycle, SecondInterfaceTakeDown)
{
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    _adapter* second = adapter(1);
    second->intf_stop = [](_adapter*) {};
    qorx_wlan_info[1].tx_busy = 1;
    Later done{[] { qorx_wlan_info[1].tx_busy = 0; }};
    later(done, 500);

    const uint64_t took = in_task([] { qorx_wlan_deinit_if2(); });
    EXPECT_EQ(took, 1100u);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_deinit_if2] Wait for TX/RX Busy (1)");
    EXPECT_EQ(calls(), "wlx_drv_if2_stop(wlan1) wlx_drv_if2_free(wlan0) deinit_mem_monitor ");
    EXPECT_EQ(second->intf_stop, nullptr);
    EXPECT_EQ(qorx_wlan_info[1].dev, nullptr);
    EXPECT_EQ(qorx_wlan_info[0].enable, 1) << "interface 0 stays up";
}

TEST_F(Lifecycle, StartAndRunning)
{
    EXPECT_EQ(qorx_wlan_start(0), -1);
    EXPECT_EQ(printed(), "") << "a disabled entry gives -1 without a message";
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    wlx_core_sim_set_result("open", -5);
    EXPECT_EQ(qorx_wlan_start(1), -5);
    EXPECT_EQ(calls(), "open(wlan1) ");

    // enabled without a device
    struct net_device* dev = qorx_wlan_info[1].dev;
    qorx_wlan_info[1].dev = nullptr;
    EXPECT_EQ(qorx_wlan_start(1), -1);
    EXPECT_EQ(printed(), "\n\r[qorx_wlan_start] wlan should be called in advanced!");
    qorx_wlan_info[1].dev = dev;

    EXPECT_EQ(qorx_wlan_check_isup(1), 1);
    EXPECT_EQ(qorx_wlan_running(1), 1);
    adapter(1)->b_suspend_ap_rx = 2;
    EXPECT_EQ(qorx_wlan_running(1), 0) << "access-point reception suspended";
    adapter(0)->b_suspend_ap_rx = 1;
    EXPECT_EQ(qorx_wlan_running(0), 1) << "only the second interface's suspension counts";
    EXPECT_EQ(qorx_wlan_running(2), 0);
    qorx_wlan_tx_inc(0);
    qorx_wlan_tx_inc(0);
    qorx_wlan_tx_dec(0);
    EXPECT_EQ(qorx_wlan_info[0].tx_busy, 1);
}

TEST_F(Lifecycle, AllocSkbKeepsTwoBuffersOfEachPoolInReserve)
{
    struct Row {
        int hdr_used, data_used;
        bool given;
    };
    const Row rows[] = {{0, 0, true},   {13, 13, true},  {14, 0, false},
                        {0, 14, false}, {16, 16, false}, {13, 14, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.hdr_used) + "/" + std::to_string(r.data_used));
        wlx_core_sim_reset();  // pools of 16
        skbbuf_used_num = r.hdr_used;
        skbdata_used_num = r.data_used;
        sk_buff* skb = qorx_wlan_alloc_skb(100);
        EXPECT_EQ(skb != nullptr, r.given);
        EXPECT_EQ(calls(), r.given ? "dev_alloc_skb(100,74) " : "skb_fail_inc ");
        if (skb) kfree_skb_chk_key(skb, nullptr);
    }
}

TEST_F(Lifecycle, SendSkbRefusesIndicesOutsideTheTableAndMissingDevices)
{
    bring_up();
    sk_buff* skb = qorx_wlan_alloc_skb(60);
    ASSERT_NE(skb, nullptr);
    skb->len = 60;
    for (int idx : {-1, 2, 5, 1000, -7, 1}) {
        SCOPED_TRACE(idx);
        clear_printed();
        wlx_core_sim_clear_calls();
        qorx_wlan_send_skb(idx, skb);
        EXPECT_EQ(printed(), "\n\r[qorx_wlan_send_skb] netif is DOWN");
        EXPECT_EQ(calls(), "");
    }
    wlx_core_sim_clear_calls();
    qorx_wlan_send_skb(0, skb);
    EXPECT_EQ(calls(), "xmit(wlan0,60) ");
    EXPECT_EQ(skb->dev, qorx_wlan_info[0].dev);
    kfree_skb_chk_key(skb, skb->dev);
}

TEST_F(Lifecycle, NetDeviceAllocation)
{
    const uint32_t blocks = os_sim_mem_blocks();
    struct net_device* dev = alloc_etherdev(32);
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(dev->priv, nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), blocks + 2);
    EXPECT_EQ(dev_alloc_name(dev, "wlan0_with_a_long_name"), 0);
    EXPECT_EQ(std::string(dev->name, 16), "wlan0_with_a_lon");
    EXPECT_EQ(qorx_get_idx_bydev(dev), 1);
    free_netdev(dev);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);

    dev = alloc_etherdev(0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->priv, nullptr);
    free_netdev(dev);

    os_sim_mem_fail_nth(1);
    EXPECT_EQ(alloc_etherdev(8), nullptr);
    EXPECT_EQ(printed(), "\n\r[alloc_etherdev] allocate net_device failed!");
    clear_printed();
    os_sim_mem_fail_nth(2);
    EXPECT_EQ(alloc_etherdev(8), nullptr);
    EXPECT_EQ(printed(), "\n\r[alloc_etherdev] allocate sizeof_priv failed!");
    EXPECT_EQ(os_sim_mem_blocks(), blocks) << "the device is freed again";
}

}  // namespace
