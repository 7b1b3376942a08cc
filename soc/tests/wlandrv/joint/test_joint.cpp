// The driver pieces and the low-power core's firmware (its normal build) in one program, over
// one register model and one virtual clock: the driver's H2C commands go through the one
// mailbox writer, the MAC raises the firmware's H2C interrupt, the firmware's common task runs
// the real dispatcher and handlers; the firmware's C2H records come back through the DMA
// model's receive injector to the driver's receive path.

#include <string>
#include <vector>

#include "joint_fw.h"
#include "qnc5934d_xmit.h"
#include "scapy_frames.h"
#include "wlandrv_busdma.h"
#include "wlandrv_fixture.h"
#include "wlandrv_wowlan.h"
#include "wlx_dp_sim.h"
#include "wlx_wow_sim.h"

namespace {

struct Sent {
    uint8_t id;
    std::vector<uint8_t> p;  // the seven payload bytes as the box carried them
};

class Joint : public WlandrvTest {
   protected:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        wlx_wow_sim_reset();
        wlx_dp_sim_reset();
        joint_fw_reset();
        ASSERT_TRUE(joint_fw_start());
        joint_fw_note_commands();
        dev = wlx_drv_probe(nullptr, WLX_MODE_STA);
        ASSERT_NE(dev, nullptr);
        a = wlx_core_sim_adapter(dev);
        a->work_mode = WLX_MODE_STA;
        // the MAC raises the low-power core's H2C interrupt for each box; a box still valid
        // is waited for (1 ms at a time), never overwritten
        wlx_core_sim_set_h2c_hook([](uint8_t, void*) { joint_fw_raise_h2c(); }, nullptr);
        wlx_core_sim_h2c_wait(500);
        wlx_core_sim_clear_calls();
        clear_printed();
    }

    void TearDown() override
    {
        wlan_rom_sim_set_c2h_sink(nullptr, nullptr);
        if (pcoex) {
            pcoex->wifi_state = 0;
            wlx_coex_bt_enable(a, 0);
        }
        WlandrvTest::TearDown();
        wlx_dp_sim_reset();
    }

    // The commands the driver wrote into the mailboxes, in order.
    static std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        for (size_t i = 0; i < wlx_core_sim_h2c_count(); i++) {
            uint8_t id = 0, b[7] = {};
            wlx_core_sim_h2c(i, &id, nullptr, b);
            out.push_back({id, std::vector<uint8_t>(b, b + 7)});
        }
        return out;
    }
    // The commands the firmware executed, in order.
    static std::vector<Sent> executed()
    {
        std::vector<Sent> out;
        for (const JointCmd& c : joint_fw_commands())
            out.push_back({c.id, std::vector<uint8_t>(c.p, c.p + 7)});
        return out;
    }
    // Runs fn in a driver task, then lets the firmware's tasks finish.
    void driver(std::function<void()> fn)
    {
        in_task(std::move(fn), 60000, 1);
        ASSERT_TRUE(os_sim_pump());
    }
    static void expect_delivered_whole()
    {
        const std::vector<Sent> s = sent(), e = executed();
        ASSERT_EQ(e.size(), s.size());
        for (size_t i = 0; i < s.size(); i++) {
            EXPECT_EQ(e[i].id, s[i].id) << "command " << i;
            EXPECT_EQ(e[i].p, s[i].p) << "command " << i;
        }
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR0), 0) << "no error in 0x1C0";
        EXPECT_EQ(joint_fw_task_bits(), 0);
    }

    struct net_device* dev = nullptr;
    _adapter* a = nullptr;
};

TEST_F(Joint, CoexistenceCommandsReachTheFirmwareHandlers)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x554), 100);  // the beacon interval the handler reads
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    pcoex->wifi_state = 4;  // key handshake
    pcoex->bt_state = 2;
    wlx_coex_run_enable(a, 1);
    ASSERT_NE(a->coexpriv, nullptr);

    // the handshake's case 7: PS-TDMA [0x51, 0x32, 0, 0x10, 0x50]; its SCO option keeps the
    // 50 ms period
    driver([&] { wlx_coex_run(a); });
    JointTdma t = joint_fw_tdma();
    EXPECT_EQ(t.flags0, 0x51);
    EXPECT_EQ(t.TBTTOnPeriod, 50);
    EXPECT_EQ(t.extensionthreshold, 60);
    EXPECT_EQ(t.flags3, 0x10);
    EXPECT_EQ(t.flags4, 0x50);
    EXPECT_EQ(t.tdma_ext_active, 0) << "MedPeriod without bit 4";

    // the same period without the SCO option is held at 42, with the random slot in p3
    a->coexpriv->random_wlan_slot = 16;
    driver([&] { qnc5934d_set_pstdma_cmd(a, 0x51, 50, 0, 0, 0x50); });
    t = joint_fw_tdma();
    EXPECT_EQ(t.TBTTOnPeriod, 42);
    EXPECT_EQ(t.extensionthreshold, 52);
    EXPECT_EQ(t.MedPeriod, 16);

    // the beacon interval: 200 ms is code 0x81, stored rotated left by 2
    driver([&] { wlx_coex_wifi_beacon_interval_update(a, 200); });
    EXPECT_EQ(joint_fw_tdma().tdma_ext_ctrl, 0x06);
    driver([&] { wlx_coex_wifi_beacon_interval_update(a, 100); });
    EXPECT_EQ(joint_fw_tdma().tdma_ext_ctrl, 0x01) << "code 64 rotated";

    // the RF status: 0 closes the RF, 1 opens it
    wlan_mac_sim_poke8(WLAN_MAC(0x100), 0x11);
    driver([&] { wlx_coex_set_rf_status(a, 0); });
    EXPECT_EQ(joint_fw_tdma().bt_ctrl_rf_on, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x100)), 0x3F) << "closed";
    driver([&] { wlx_coex_set_rf_status(a, 1); });
    EXPECT_EQ(joint_fw_tdma().bt_ctrl_rf_on, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x100)), 0xFF) << "open";

    // the handshake ends: case 3 (slot 40 - 4), through the state machine
    driver([&] { wlx_coex_wifi_info_update(a, COEX_EVENT_WIFI_FOURWAY_DONE); });
    t = joint_fw_tdma();
    EXPECT_EQ(t.TBTTOnPeriod, 36);
    EXPECT_EQ(t.MedPeriod, 16);
    EXPECT_EQ(t.tdma_ext_active, 1) << "SCO option and MedPeriod bit 4";

    expect_delivered_whole();
    EXPECT_EQ(executed().size(), 7u) << "every command once";
}

TEST_F(Joint, ABurstOfThirtyCommandsIsDeliveredWhole)
{
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    pcoex->wifi_state = 5;
    pcoex->bt_state = 2;
    wlx_coex_run_enable(a, 1);
    driver([&] {
        for (unsigned i = 0; i < 30; i++) {
            if (i % 3 == 2)
                wlx_coex_wifi_beacon_interval_update(a, 100 + 100 * i);
            else
                qnc5934d_set_pstdma_cmd(a, 0x51, uint8_t(3 + i), uint8_t(i), 0, 0x50);
        }
    });
    ASSERT_EQ(wlx_core_sim_h2c_count(), 30u) << "every send was written";
    expect_delivered_whole();
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR1) & WLANFW_ERR1_H2C_FULL, WLANFW_ERR1_H2C_FULL)
        << "the ring did fill";
    const JointTdma t = joint_fw_tdma();
    EXPECT_EQ(t.TBTTOnPeriod, 3 + 28);
    EXPECT_EQ(t.MedPeriod, 28);
    EXPECT_EQ(t.tdma_ext_ctrl,
              uint8_t(((100 + 100 * 29) / 100 + 127) << 2 | ((100 + 100 * 29) / 100 + 127) >> 6));
}

// The C2H road: each record the firmware's IssueC2HPKT hands over becomes a receive packet of
// report type 4 in the DMA model; the driver's interrupt and receive tasklet take it to the
// driver core's C2H pre-handler.
class JointC2h : public Joint {
   protected:
    void SetUp() override
    {
        Joint::SetUp();
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        wlan_mac_sim_dma_enable(1);
        a->isprimary = 1;
        a->hw_init_completed = 1;
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        dvbus_set_intf_ops(&ops);
        wlx_dp_sim_attach(a, &ops);
        ASSERT_EQ(qnc5934d_init_desc_ring(a), 1);
        ROM_WIFI_InitDvDma_patch(a->xmitpriv.tx_ring, a->recvpriv.rx_ring.desc);
        InitInterrupt5934d(a);
        EnableInterrupt5934d(a);
        a->HalData->RxExpectTag = 0;
        wlan_rom_sim_set_c2h_sink(&JointC2h::to_host, this);
    }
    void TearDown() override
    {
        wlan_rom_sim_set_c2h_sink(nullptr, nullptr);
        qnc5934d_free_desc_ring(a);
        Joint::TearDown();
    }

    static void to_host(const C2H_EVT_HDR* r, void* p)
    {
        auto* self = static_cast<JointC2h*>(p);
        std::vector<uint8_t> pkt = {r->cmd_id, r->cmd_seq};
        pkt.insert(pkt.end(), r->content, r->content + r->cmd_len);
        self->handed.push_back(pkt);
        wlan_dma_rx_opts_t o = {};
        o.rpt_type = C2H_PACKET;
        if (wlan_mac_sim_dma_inject(pkt.data(), uint32_t(pkt.size()), &o) != 1) {
            ADD_FAILURE() << "the receive injector refused record " << int(r->cmd_seq);
            return;
        }
        // the application core's interrupt: the dispatcher wakes the receive tasklet
        if (!InterruptRecognized5934d(self->a)) ADD_FAILURE() << "no receive interrupt";
        InterruptHandle5934d(self->a);
        if (rtos_sema_take(self->a->recvtasklet_thread.wakeup_sema, 0) != 1)
            ADD_FAILURE() << "the receive tasklet was not woken";
        qnc5934d_recv_tasklet(self->a);
    }

    struct _io_ops ops {};
    std::vector<std::vector<uint8_t>> handed;
};

TEST_F(JointC2h, FirmwareRecordsArriveAtThePreHandlerInOrderAndWhole)
{
    // channel switches (each answered with C2H 0x10) and TX-pause driver information (0x20)
    driver([&] {
        for (uint8_t ch = 1; ch <= 13; ++ch) {
            const uint8_t p[3] = {ch, 0, 0};
            FillH2CCmd5934D(a, 0x1C, 3, p);
        }
        const uint8_t pause[2] = {0x0F, 0xFF};
        FillH2CCmd5934D(a, 0x1E, 2, pause);
    });
    expect_delivered_whole();
    ASSERT_EQ(handed.size(), 14u);
    ASSERT_EQ(wlx_dp_sim_c2h_count(), handed.size());
    for (size_t i = 0; i < handed.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> got(64);
        uint32_t len = 0;
        ASSERT_EQ(wlx_dp_sim_c2h(i, got.data(), &len), 1);
        got.resize(len);
        EXPECT_EQ(got, handed[i]) << "whole";
        EXPECT_EQ(got[1], uint8_t(i)) << "in order";
        if (i < 13) {
            EXPECT_EQ(got[0], C2HID_CURRENT_CHANNEL);
            EXPECT_EQ(got.size(), 2u + 7u);
            EXPECT_EQ(got[2], uint8_t(i + 1)) << "the channel";
        } else {
            EXPECT_EQ(got[0], C2HID_TX_PAUSE_RPT);
            EXPECT_EQ(got.size(), 2u + 3u);
        }
    }
    EXPECT_EQ(wlx_dp_sim_rx_count(), 0u) << "no report reached the IP stack";
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
}

// Wake-on-WLAN: the driver suspends with a CCMP link and the firmware takes the offload; the
// firmware decides the wake, the driver's resume reads it and takes the link back.
const uint8_t kBssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOwn[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01};
constexpr uint64_t kPn = 0x0000123456789ABCull;

class JointWow : public Joint {
   protected:
    void SetUp() override
    {
        Joint::SetUp();
        for (unsigned i = 0; i < 6; i++) {
            wlan_mac_sim_poke8(WLAN_MAC(0x610 + i), kOwn[i]);
            wlan_mac_sim_poke8(WLAN_MAC(0x618 + i), kBssid[i]);
        }
        wlan_mac_sim_wow_rx_reset(0, 0);  // an empty receive FIFO, the receive DMA idle
        a->bup = 1;
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        std::memcpy(a->mlmepriv.cur_network.network.MacAddress, kBssid, 6);
        a->securitypriv.dot11PrivacyAlgrthm = 4;  // CCMP
        a->pwrctrlpriv.rf_pwrstate = rf_on;
        a->recvpriv.rxringcount = 4;
        a->recvtasklet_thread.wakeup_sema = rtos_sema_create_binary();
        sta = wlx_core_sim_add_sta(a, kBssid, 1, 0, 1);
        sta->dot11txpn = kPn;
        wlx_wow_sim_set_limits(5, 3, 3);
        wlx_roaming_awake.enable = 1;
        wlx_roaming_awake.cfg[0] = 0x01;
        wlx_roaming_awake.cfg[1] = 70;
        wlx_roaming_start_cb = [](_adapter*) { ++roaming_starts; };
        roaming_starts = 0;
    }

    // Suspend as the system's hook calls it (outside the tasks: the 2 us polls move the
    // virtual clock, so the firmware's tasks run while the driver waits).
    void suspend()
    {
        ASSERT_EQ(qnc5934d_wlan_suspend(nullptr, a), 1) << printed();
        EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x690)) & 0x02, 0x02)
            << "acknowledged by the firmware";
        EXPECT_TRUE(joint_fw_wowlan_on());
        EXPECT_EQ(a->pwrctrlpriv.wowlan_mode, 1);
        const uint8_t iv[8] = {0xBC, 0x9A, 0, 0x20, 0x78, 0x56, 0x34, 0x12};  // CCMP header
        for (unsigned i = 0; i < 8; i++) EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x484 + i)), iv[i]);
    }
    // Lets the firmware's hold before a wake run out.
    static void settle()
    {
        ASSERT_TRUE(os_sim_pump());
        wlan_mac_sim_advance_us(20000);  // the MAC's general timers expire on the way
        ASSERT_TRUE(os_sim_pump());
    }
    void resume_and_check(uint8_t reason)
    {
        sta->dot11txpn = 0;  // lost by the host while it slept
        const uint32_t iv_writes = wlan_mac_sim_writes(WLAN_MAC(0x484));
        wlx_core_sim_clear_calls();
        ASSERT_EQ(qnc5934d_wlan_resume(nullptr, a), 1);
        EXPECT_EQ(a->pwrctrlpriv.wowlan_wake_reason, reason);
        EXPECT_GT(wlan_mac_sim_writes(WLAN_MAC(0x484)), iv_writes)
            << "the firmware handed its IV back at WoWLAN off";
        EXPECT_EQ(a->pwrctrlpriv.wowlan_fw_iv, kPn);
        EXPECT_EQ(sta->dot11txpn, kPn) << "the packet number the firmware left";
        EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x690)) & 0x02, 0) << "the offload is off";
        EXPECT_FALSE(joint_fw_wowlan_on());
        EXPECT_EQ(wlx_core_sim_count("wlx_indicate_disconnect(wlan0)"), 1u);
        EXPECT_EQ(wlx_core_sim_count("wlx_free_assoc_resources(wlan0)"), 1u);
        EXPECT_EQ(a->mlmepriv.disassoc_reason, 0xFFFF);
        EXPECT_EQ(a->mlmeextpriv.mlmext_info.state, 0u);
        expect_delivered_whole();
    }

    struct sta_info* sta = nullptr;
    static inline int roaming_starts = 0;
};

TEST_F(JointWow, DeauthenticationWakesWithReasonAndPacketNumber)
{
    const auto frames = scapy_frames(R"(
me = '00:e0:4c:00:00:01'
ap = '02:11:22:33:44:55'
out(Dot11(type=0, subtype=12, addr1=me, addr2=ap, addr3=ap, SC=0x10)/Dot11Deauth(reason=7))
)");
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 26u);
    suspend();
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event"), 0u) << "asleep";
    ASSERT_EQ(wlan_mac_sim_wow_rx(frames[0].data(), uint32_t(frames[0].size()), nullptr), 1);
    settle();
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON), WAKE_REASON_DEAUTH);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event(80)"), 1u) << "the host is woken";
    resume_and_check(WAKE_REASON_DEAUTH);
    EXPECT_EQ(roaming_starts, 0);
}

TEST_F(JointWow, BeaconLossWakesThroughTheDisconnectDecision)
{
    suspend();
    joint_fw_miss_beacons(4);
    settle();
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event"), 0u) << "4 misses of 5";
    joint_fw_miss_beacons(1);
    settle();
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON), WAKE_REASON_DISCONNECT);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event(80)"), 1u);
    EXPECT_EQ(joint_fw_disconnect_flags() & H2C_DISCONNECT_ON, 0) << "decided";
    resume_and_check(WAKE_REASON_DISCONNECT);
    EXPECT_EQ(roaming_starts, 1) << "the roaming logic starts (type 3)";
    EXPECT_EQ(wlx_roaming_type, 3);
    EXPECT_EQ(a->recvpriv.bcn_rssi, -100);
}

}  // namespace
