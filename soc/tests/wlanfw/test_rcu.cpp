// The RCU build on the register model and the RTOS stand-in: start-up and its four tasks, the
// IPC channel-1 start and stop, the bring-up, the H2C walk through the host-side mailbox writer
// with the 0xCD sub-ids, the null-frame page (decoded by tshark), the task signals, the idle
// hook and the C2H issue.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rcu_fixture.h"
#include "wlan_pcap.h"

namespace {

// The sub-id 4 handler's last step, counted: it clears the window timer's status bit.
uint32_t wow_offs()
{
    return wlan_mac_sim_writes_of(WLAN_MAC(0x13F), 0x04);
}

// ---- start-up ------------------------------------------------------------------------------

TEST_F(Rcu, StartUpMakesFourTasksWithTheirPrioritiesAndStacks)
{
    wifi_FW_init_ram();
    const struct {
        const char* name;
        uint32_t priority;
        const char* greeting;
    } tasks[] = {
        {"TaskFW_IPCMD_5934D", 5, nullptr},
        {"Task_RCU_Common_5934D", 6, "\rTask_RCU_Common_5934D!!\n"},
        {"Task_RCU_32K_5934D", 7, "\rTask_RCU_32K_5934D!!\n"},
        {"Task_RCU_LPS_5934D", 8, "\rTask_RCU_LPS_5934D!!\n"},
    };
    ASSERT_TRUE(os_sim_pump());
    for (const auto& t : tasks) {
        uint32_t stack = 0, priority = 0;
        ASSERT_TRUE(wlan_rtos_sim_task_info(t.name, &stack, &priority)) << t.name;
        EXPECT_EQ(stack, 512u) << t.name;
        EXPECT_EQ(priority, t.priority) << t.name;
        EXPECT_NE(os_sim_task_find(t.name), nullptr) << t.name;
        if (t.greeting) {
            EXPECT_NE(printed().find(t.greeting), std::string::npos) << t.name;
        }
    }
    // every semaphore starts empty: nothing ran beyond the greetings
    EXPECT_EQ(rcu_stubs.pfm_force, 0u);
    EXPECT_EQ(RcuSysMib.rcu_lps_Info.flags, 0);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x522)), 0u);
    EXPECT_EQ(wifi_is_enable, 0);
}

TEST_F(Rcu, ATaskThatCannotBeMadeIsReportedAndStartUpGoesOn)
{
    wlan_rtos_sim_fail_task("Task_RCU_32K_5934D");
    wifi_FW_init_ram();
    EXPECT_EQ(printed(), "\rCreate Task_RCU_32K_5934D Err!!\n");
    EXPECT_NE(os_sim_task_find("Task_RCU_LPS_5934D"), nullptr);
}

TEST_F(Rcu, StopWhileOffChangesNothing)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    const uint8_t r080 = mac8(0x080);
    ipc_message(1);
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(wifi_disable, 1);
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 0);
    EXPECT_EQ(mac8(0x080), r080);
    EXPECT_EQ(wlan_mac_sim_irq_handler(RCU_IRQ_WLAN), nullptr);
}

TEST_F(Rcu, StartBringsTheWlanUpAndStopTakesItDown)
{
    // each message is handed out once: a second read of the channel would lose the stop
    wlan_rtos_sim_ipc_consume(1);
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    ipc_message(0);
    EXPECT_EQ(wifi_is_enable, 1);
    const uint8_t wlan[4] = {0x12, 0x00, 0x00, 0x02}, ft[4] = {0x07, 0x01, 0x03, 0x40};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(mac8(0x130 + i), wlan[i]) << i;
        EXPECT_EQ(mac8(0x138 + i), ft[i]) << i;
        EXPECT_EQ(mac8(0x120 + i), 0) << i;
        EXPECT_EQ(RcuSysMib.IntHdl.wlanimr[i], wlan[i]) << i;
        EXPECT_EQ(RcuSysMib.IntHdl.ftimr[i], ft[i]) << i;
    }
    EXPECT_EQ(pIntHdl, &RcuSysMib.IntHdl);
    for (uint32_t irq : {RCU_IRQ_WLAN, RCU_IRQ_FT}) {
        EXPECT_TRUE(wlan_mac_sim_irq_enabled(irq)) << irq;
        EXPECT_EQ(wlan_mac_sim_irq_priority(irq), 6u) << irq;
    }
    EXPECT_EQ(wlan_mac_sim_irq_handler(RCU_IRQ_WLAN),
              reinterpret_cast<void*>(&WLAN_INT_HDL_RAM_5934D));
    EXPECT_EQ(wlan_mac_sim_irq_handler(RCU_IRQ_FT), reinterpret_cast<void*>(&FT_INT_HDL_RAM_5934D));
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 1);
    EXPECT_EQ(mac8(0x080) & 0xC0, 0xC0);
    EXPECT_EQ(mac8(0x1E4), 15);
    EXPECT_EQ(mac8(0x60D), 0xFF);
    EXPECT_EQ(mac8(0x1B4) & 0xF0, 0x40);
    for (uint32_t m = 0; m < 16; ++m) {
        EXPECT_EQ(wlan_mac_sim_peek8(0x400B0103u + 16 * m), 0x80) << m;
        EXPECT_EQ(wlan_mac_sim_peek8(0x400B0105u + 16 * m), 0x00) << m;
    }
    EXPECT_EQ(wlan_mac_sim_peek8(0x400B0100u), 8);
    EXPECT_EQ(PsOpenRF_Ptr, &PsOpenRF_5934D);
    EXPECT_EQ(WakeUpHost_Ptr, &WakeUpHost_5934D);

    ipc_message(1);
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(mac8(0x080) & 0xC0, 0);
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 0);
    for (uint32_t irq : {RCU_IRQ_WLAN, RCU_IRQ_FT}) EXPECT_FALSE(wlan_mac_sim_irq_enabled(irq));

    // a later start runs the bring-up again
    ipc_message(0);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 1);
}

TEST_F(Rcu, TheMaskSwitchesDoNothingWhileSkipped)
{
    bring_up();
    RcuSysMib.skip_intmask_set = 1;
    RcuSysMib.intdis();
    EXPECT_TRUE(wlan_mac_sim_irq_enabled(RCU_IRQ_WLAN));
    RcuSysMib.skip_intmask_set = 0;
    RcuSysMib.intdis();
    EXPECT_FALSE(wlan_mac_sim_irq_enabled(RCU_IRQ_WLAN));
    EXPECT_FALSE(wlan_mac_sim_irq_enabled(RCU_IRQ_FT));
    RcuSysMib.inten();
    EXPECT_TRUE(wlan_mac_sim_irq_enabled(RCU_IRQ_FT));
}

// ---- the mailbox walk ----------------------------------------------------------------------

TEST_F(Rcu, MailboxesAreServedFromTheIndexUntilOneIsEmpty)
{
    bring_up();
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    send_rcu(&host, RCU_H2C_LPS_OFF);
    const uint8_t other[WLANFW_H2C_PAYLOAD] = {RCU_H2C_WOW_OFF, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(wlan_h2c_host_send(&host, 0x20, other));  // not 0xCD: cleared, no effect
    send_rcu(&host, RCU_H2C_WOW_OFF);
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN | RCU_WOW_FUNC_EN;
    H2C_HANDLER();
    EXPECT_EQ(func_en(), 0);                    // both switched off
    EXPECT_EQ(lps().rf_state_request, 1);       // sub-id 2 opens the RF
    EXPECT_EQ(wow_offs(), 1u);
    EXPECT_EQ(mac8(0x1CC) & 0x0F, 0);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.h2c_index, 3);

    // the next walk starts at box 3 and goes round to box 0
    send_rcu(&host, RCU_H2C_NOP);
    send_rcu(&host, RCU_H2C_WOW_OFF);
    H2C_HANDLER();
    EXPECT_EQ(wow_offs(), 2u);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.h2c_index, 1);
    EXPECT_EQ(mac8(0x1CC) & 0x0F, 0);
    EXPECT_EQ(printed(), "");
}

TEST_F(Rcu, TheWalkStopsAtTheFirstEmptyBoxAndResumesThere)
{
    bring_up();
    RcuSysMib.rcu_h2c_parms.h2c_index = 2;
    wlan_reg_write32(WLANFW_REG_HMEBOX(0), RCU_H2C_WORD(RCU_H2C_LPS_OFF));
    wlan_reg_write32(WLANFW_REG_HMEBOX(2), RCU_H2C_WORD(RCU_H2C_WOW_OFF));
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN;
    H2C_HANDLER();
    // box 2 served; box 3 empty stops the walk, box 0 waits
    EXPECT_EQ(wow_offs(), 1u);
    EXPECT_EQ(func_en(), RCU_LPS_FUNC_EN);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.h2c_index, 3);
    EXPECT_EQ(mac8(0x1CC) & 0x0F, 0x01);
    H2C_HANDLER();
    EXPECT_EQ(func_en(), RCU_LPS_FUNC_EN);
    wlan_reg_write32(WLANFW_REG_HMEBOX(3), RCU_H2C_WORD(RCU_H2C_NOP));
    H2C_HANDLER();
    EXPECT_EQ(func_en(), 0);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.h2c_index, 1);
}

TEST_F(Rcu, AnUnknownSubIdIsReportedOnlyWithItsClassOn)
{
    bring_up();
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    send_rcu(&host, 7);
    H2C_HANDLER();
    EXPECT_EQ(printed(), "\rH2C subID 0x7 error!\n");
    wlan_rtos_sim_clear_printed();
    ConfigDebug[CONFIG_DEBUG_ERR] = 0;
    send_rcu(&host, 0x3A);
    H2C_HANDLER();
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(mac8(0x1CC) & 0x0F, 0);
    EXPECT_EQ(func_en(), 0);
    EXPECT_EQ(wow_offs(), 0u);
    EXPECT_EQ(lps().rf_state_request, 0);
}

TEST_F(Rcu, TheEnableWordsReachTheirRoutinesWhole)
{
    bring_up();
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    send_rcu(&host, RCU_H2C_LPS_ON, 0x34, 0x12);
    // sub-id 5: interval 0x0C01 in bits 10-25 (its low six bits are the sub-id byte's top six,
    // so they read 000001), window 0x15 in bits 26-31
    const uint32_t wow = RCU_H2C_WORD(RCU_H2C_WOW_ON) | (0x0C01u << 10) | (0x15u << 26);
    wlan_reg_write32(WLANFW_REG_HMEBOX(1), wow);
    H2C_HANDLER();
    EXPECT_EQ(func_en(), RCU_LPS_FUNC_EN | RCU_WOW_FUNC_EN);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms, 0x1234);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.wow_IVL_100ms, 0x0C01);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.wow_OpenRF_TO_ms, 0x15);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(0)), 0x1234u * 1000u);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(1)), 0x0C01u * 100u * 1000u);
    EXPECT_EQ(printed(), "");
}

TEST_F(Rcu, TheSubId5IntervalReadsItsOverlapWithTheSubIdByte)
{
    // whatever the host puts in bits 16-25, the interval's bit 0 reads 1 and bits 1-5 read 0
    for (uint32_t high : {0x000u, 0x3FFu, 0x155u}) {
        const uint32_t word = RCU_H2C_WORD(RCU_H2C_WOW_ON) | high << 16;
        const uint16_t ivl = RCU_H2C_WOW_IVL(word);
        EXPECT_EQ(ivl & 0x3F, 0x01) << high;
        EXPECT_EQ(ivl >> 6, high) << high;
    }
}

// ---- the null-frame page and the close request ----------------------------------------------

class RcuNullPage : public Rcu {
   protected:
    static constexpr uint8_t kPage = 3;
    static constexpr uint8_t kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    static constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

    void SetUp() override
    {
        Rcu::SetUp();
        bring_up();
        wlan_reg_write8(WLAN_MAC(0x209), kPage);
        for (uint32_t i = 0; i < 6; ++i) {
            wlan_reg_write8(WLAN_MAC(0x618) + i, kBssid[i]);
            wlan_reg_write8(WLAN_MAC(0x610) + i, kOwn[i]);
        }
    }

    static std::vector<uint8_t> page()
    {
        std::vector<uint8_t> p(RCU_NULL1_SIZE);
        for (uint32_t i = 0; i < RCU_NULL1_SIZE; ++i)
            p[i] = wlan_mac_sim_peek8(0x40090000u + 128u * kPage + i);
        return p;
    }
};

TEST_F(RcuNullPage, LightPowerSaveBeforeAnyCloseStillPreparesThePage)
{
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    send_rcu(&host, RCU_H2C_LPS_ON, 0xE8, 0x03);
    H2C_HANDLER();
    EXPECT_EQ(func_en(), RCU_LPS_FUNC_EN);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms, 1000);
    EXPECT_TRUE(RcuSysMib.rcu_lps_Info.flags & RCU_IS_RSVDPAGE_INIT);
    EXPECT_EQ(mac8(0x425), kPage);

    const std::vector<uint8_t> p = page();
    const uint32_t hdr = RCU_NULL1_TXDESC;
    for (uint32_t i = 0; i < RCU_NULL1_SIZE; ++i) {
        const bool addr = i >= hdr + 4 && i < hdr + 22;
        if (!addr) {
            EXPECT_EQ(p[i], NULL1_PACKET[i]) << i;
        }
    }
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(p[hdr + 4 + i], kBssid[i]) << i;
        EXPECT_EQ(p[hdr + 10 + i], kOwn[i]) << i;
        EXPECT_EQ(p[hdr + 16 + i], kBssid[i]) << i;
    }

    // the frame part in a capture: tshark reads a Null frame, To-DS and power management set
    const std::string path = "rcu_null1.pcap";
    FILE* f = wlan_pcap_open(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(wlan_pcap_write(f, 1000000, p.data() + hdr, 24));
    ASSERT_EQ(wlan_pcap_close(f), 0);
    const std::string out =
        rcu_run(std::string(WLANFW_TSHARK) + " -r " + path +
            " -T fields -E 'separator=;' -e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.fc.pwrmgt"
            " -e wlan.ra -e wlan.ta -e wlan.bssid 2>/dev/null");
    ASSERT_FALSE(out.empty()) << "tshark (" WLANFW_TSHARK ") gave nothing: is it installed?";
    EXPECT_EQ(out, "0x0024;0x01;1;02:aa:bb:cc:dd:01;02:11:22:33:44:55;02:aa:bb:cc:dd:01\n");
}

TEST_F(RcuNullPage, ThePageIsWrittenOnce)
{
    Null1_Rsvdpage_Init();
    wlan_mac_sim_poke8(0x40090000u + 128u * kPage, 0x5A);
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    send_rcu(&host, RCU_H2C_LPS_ON);
    send_rcu(&host, RCU_H2C_CLOSE_RF);
    H2C_HANDLER();
    EXPECT_EQ(page()[0], 0x5A);
}

TEST_F(RcuNullPage, ACloseSendsTheNullFrameOnlyWithTheRfOnAndTheQueuesEmpty)
{
    Null1_Rsvdpage_Init();
    const uint32_t desc = 0x40090000u + 128u * kPage;
    const struct {
        uint8_t rf_on, in_flight;
        uint16_t queues;
        bool tx_busy;  // transmission paused and the TX state machine never idle
        bool sent, in_flight_after;
    } cases[] = {
        {1, 0, 0x1EFF, false, true, true},    // every queue but the null frame's empty
        {1, 0, 0x1FFF, false, true, true},    // all empty
        {1, 0, 0x1EFE, false, false, false},  // queue 0 busy
        {1, 0, 0x0EFF, false, false, false},  // queue 12 busy
        {1, 1, 0x1EFF, false, false, true},   // one already in flight
        {0, 0, 0x1EFF, false, false, false},  // the RF is off
        {1, 0, 0x1EFF, true, false, false},   // the frame could not be queued
    };
    for (const auto& c : cases) {
        const uint32_t sends = wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20);
        wlan_mac_sim_poke8(desc + 33, 0x3F);
        wlan_mac_sim_poke8(desc + 32, 0xFF);
        wlan_mac_sim_poke8(desc + RCU_NULL1_TXDESC + 1, 0x19);  // Retry set
        wlan_mac_sim_poke8(WLAN_MAC(0x41D), c.tx_busy ? 1 : 0);
        wlan_mac_sim_stick8(WLAN_MAC(0x5F8), c.tx_busy ? 0xFF : 0, 0x01);
        RcuSysMib.rcu_lps_Info.rf_state_now = c.rf_on;
        RcuSysMib.rcu_lps_Info.rf_state_request = 1;
        RcuSysMib.rcu_lps_Info.wait_null1_txing = c.in_flight;
        wlan_reg_write16(WLAN_MAC(0x41A), c.queues);
        wlan_reg_write8(WLAN_MAC(0x153), 0x77);
        wlan_reg_write32(WLANFW_REG_HMEBOX(RcuSysMib.rcu_h2c_parms.h2c_index),
                         RCU_H2C_WORD(RCU_H2C_CLOSE_RF));
        H2C_HANDLER();
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20) - sends, c.sent ? 1u : 0u)
            << c.queues;
        if (c.sent) {
            // the page's frame goes as it is: descriptor bits 0-5 and 8-13 of byte 32 cleared,
            // bit 7 of byte 33 set, the Retry flag cleared, power management kept
            EXPECT_EQ(wlan_mac_sim_peek8(desc + 32), 0xC0);
            EXPECT_EQ(wlan_mac_sim_peek8(desc + 33), 0x80);
            EXPECT_EQ(wlan_mac_sim_peek8(desc + RCU_NULL1_TXDESC + 1), 0x11);
        }
        EXPECT_EQ(RcuSysMib.rcu_lps_Info.wait_null1_txing, c.in_flight_after ? 1 : 0) << c.queues;
        EXPECT_EQ(RcuSysMib.rcu_lps_Info.rf_state_request, 0) << c.queues;
        EXPECT_EQ(mac8(0x153), 0) << c.queues;
    }
    wlan_mac_sim_stick8(WLAN_MAC(0x5F8), 0, 0);
    EXPECT_NE(printed().find("\r<FW_ERR>WaitTxStateMachineOk poll fail!\n"), std::string::npos);
}

// ---- signals, tasks and the idle hook --------------------------------------------------------

TEST_F(Rcu, TheCommonTaskServesItsBits)
{
    bring_up();
    wlan_reg_write32(WLANFW_REG_HMEBOX(0), RCU_H2C_WORD(RCU_H2C_LPS_OFF));
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_H2C); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    // sub-id 2 asked for the RF, and the LPS task opened it
    EXPECT_EQ(lps().rf_state_request, 1);
    EXPECT_EQ(lps().rf_state_now, 1);
    EXPECT_EQ(RCU_ComTaskBitMap, 0);

    // received packets are parsed only when the receive DMA went idle
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0);
    const uint32_t parsed = wlan_mac_sim_reads(WLAN_MAC(0x11E));
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_PARSE); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(printed(), "\r<FW_ERR>RXDMA NOT IDLE!\n");
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x286)), 2001u);
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x11E)), parsed);
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_PARSE); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x11E)), parsed + 1);
    EXPECT_EQ(RCU_ComTaskBitMap, 0);
    // the task leaves the lines unmasked
    EXPECT_TRUE(wlan_mac_sim_irq_enabled(RCU_IRQ_WLAN));
}

TEST_F(Rcu, TheIdleHookWakesTheRightPowerTask)
{
    bring_up();
    Null1_Rsvdpage_Init();
    RCU_LPS_Info& l = lps();
    // a pending RF change: the LPS task, which starts the close with the null frame
    l.rf_state_now = 1;
    l.rf_state_request = 0;
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(l.wait_null1_txing, 1);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20), 1u);
    EXPECT_EQ(rcu_stubs.pfm_force, 0u);

    // RF off and allowed into 32 kHz: the 32-kHz task, which sleeps only when all agree
    l.rf_state_now = 0;
    l.wait_null1_txing = 0;
    wlan_mac_sim_poke8(WLAN_MAC(0x100), 0x3F);
    const struct {
        uint8_t bitmap, pending;
        uint32_t down;
    } cases[] = {
        {0, 0, 1},
        {RCU_SIG_C2H, 0, 0},
        {0, 3, 0},  // packets pending
    };
    for (const auto& c : cases) {
        rcu_stubs.pfm_force = 0;
        l.flags = RCU_ENTER_32K_PERMISSION;
        RCU_ComTaskBitMap = c.bitmap;
        wlan_mac_sim_poke8(WLAN_MAC(0x287), c.pending);
        // the 32-kHz task outranks the common task, so it looks at the bitmap first
        TaskIdle_5934D();
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(rcu_stubs.pfm_force, c.down) << int(c.bitmap) << int(c.pending);
        EXPECT_EQ((l.flags & RCU_IS_GOING_TO_32K) != 0, c.down != 0);
        RCU_ComTaskBitMap = 0;
    }
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20), 1u);

    // without the permission, or on the way to 32 kHz already, the hook wakes nobody
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 0);
    for (uint8_t flags : {uint8_t(0), uint8_t(RCU_ENTER_32K_PERMISSION | RCU_IS_GOING_TO_32K)}) {
        rcu_stubs.pfm_force = 0;
        l.flags = flags;
        TaskIdle_5934D();
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(rcu_stubs.pfm_force, 0u) << int(flags);
    }
}

TEST_F(Rcu, TheLpsSignalsWakeTheLpsTask)
{
    bring_up();
    lps().rf_state_request = 1;
    OSSendSignal_RCU_LPS();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(lps().rf_state_now, 1);  // opened
    EXPECT_EQ(mac8(0x6B4), 0x86);
    lps().rf_state_request = 0;
    lps().rf_state_now = 2;  // anything above the request: a close
    lps().tx_null1_result = 9;
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_LPS(); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(printed(), "\rTX null1 result value mismatch!\n");
}

// ---- C2H -------------------------------------------------------------------------------------

TEST_F(Rcu, TheC2HEventGoesOutOnlyWhenThePathIsFree)
{
    bring_up();
    wlan_reg_write16(WLAN_MAC(0x116), 0x3F00);
    RcuSysMib.c2h_hdr.cmd_id = 0x11;
    RcuSysMib.c2h_hdr.cmd_len = 4;

    rcu_stubs.c2h_ok = 0;
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_C2H); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(rcu_stubs.wait_c2h_reg, 0x296);
    EXPECT_EQ(printed(), "\rwait C2HOK fail!\n");
    EXPECT_EQ(mac8(0x296), 0);
    EXPECT_EQ(wlan_rom_sim_count("FillC2HContant_5934D_ROM"), 0u);

    rcu_stubs.c2h_ok = 1;
    wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_C2H); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x294)) | wlan_mac_sim_peek8(WLAN_MAC(0x295)) << 8,
              0x3F01);
    EXPECT_EQ(mac8(0x296), 1);
    EXPECT_EQ(wlan_rom_sim_count("C2HPKTRxDESC_5934D_ROM"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("FillC2HContant_5934D_ROM"), 1u);
}

}  // namespace
