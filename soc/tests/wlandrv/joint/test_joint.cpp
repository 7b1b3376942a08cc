// The driver pieces and the low-power core's firmware (its normal build) in one program, over
// one register model and one virtual clock: the driver's H2C commands go through the one
// mailbox writer, the MAC raises the firmware's H2C interrupt, the firmware's common task runs
// the real dispatcher and handlers; the firmware's C2H records come back through the DMA
// model's receive injector to the driver's receive path.

#include <string>
#include <vector>

#include "joint_fw.h"
#include "qnc5934d_xmit.h"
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
    EXPECT_EQ(t.tdma_ext_ctrl, uint8_t(((100 + 100 * 29) / 100 + 127) << 2 | ((100 + 100 * 29) / 100 + 127) >> 6));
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

}  // namespace
