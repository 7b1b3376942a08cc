// The RCU build's interrupt handlers on the register model: the latches take and clear only
// the bits their masks enable, a host packet opens the RF at once, the wake window's timers
// alternate on the virtual clock, the special transmit report ring, the host's power request.

#include "rcu_fixture.h"

namespace {

class RcuInt : public Rcu {
   protected:
    void SetUp() override
    {
        Rcu::SetUp();
        bring_up();
    }
};

TEST_F(RcuInt, AStatusBitItsMaskLeavesOutIsNeitherHandledNorCleared)
{
    // WLAN: bit 4 (H2C) is enabled, bit 2 is not; bit 0 of byte 1 is not either
    wlan_mac_sim_raise8(WLAN_MAC(0x135), 0x01);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x14);
    EXPECT_EQ(RcuSysMib.IntHdl.wlanisr[0], 0x10);
    EXPECT_EQ(RCU_ComTaskBitMap, RCU_SIG_H2C);
    EXPECT_EQ(mac8(0x134), 0x04);  // the unmasked bit stays for whoever owns it
    EXPECT_EQ(mac8(0x135), 0x01);

    // FT: bit 3 of byte 0 and bit 7 of byte 3 are not enabled; bit 6 of byte 3 is
    lps().wait_null1_txing = 0;
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x08);
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0xC0);
    EXPECT_EQ(RcuSysMib.IntHdl.ftisr[0], 0x00);
    EXPECT_EQ(RcuSysMib.IntHdl.ftisr[3], 0x40);
    EXPECT_EQ(mac8(0x13C), 0x08);
    EXPECT_EQ(mac8(0x13F), 0x80);
    // the null-frame result came with no frame in flight
    EXPECT_EQ(printed(), "\rnull1 finish wait cleared!!!\n");
}

TEST_F(RcuInt, AHostPacketWhileTheRfIsOffOpensItAtOnce)
{
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN;
    RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms = 40;
    ASSERT_EQ(lps().rf_state_now, 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x522), 0xFF);
    wlan_mac_sim_raise8(WLAN_MAC(0x137), 0x02);
    // no task ran: the handler opened the RF itself and released the queues
    EXPECT_EQ(lps().rf_state_now, 1);
    EXPECT_EQ(lps().rf_state_request, 1);
    EXPECT_EQ(mac8(0x6B4), 0x86);
    EXPECT_EQ(mac8(0x6B7), 9);
    EXPECT_EQ(mac8(0x522), 0);
    // the quiet time runs: timer 0 with the close time
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(0)), 1u);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(0)), 40000u);
    EXPECT_EQ(mac8(0x137), 0);

    // the quiet time passes: timer 0 asks for the close, the LPS task starts it
    Null1_Rsvdpage_Init();
    wlan_mac_sim_advance_us(39000);
    EXPECT_EQ(lps().rf_state_request, 1);
    wlan_mac_sim_advance_us(1000);
    EXPECT_EQ(lps().rf_state_request, 0);
    EXPECT_EQ(lps().wait_null1_txing, 0);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(lps().wait_null1_txing, 1);

    // with wake-on-WLAN on a packet opens the RF but starts no quiet time
    lps().rf_state_now = 0;
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN | RCU_WOW_FUNC_EN;
    wlan_mac_sim_raise8(WLAN_MAC(0x137), 0x02);
    EXPECT_EQ(lps().rf_state_now, 1);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(0)), 1u);
}

TEST_F(RcuInt, TheWakeWindowsTimersAlternate)
{
    RCU_H2C_Parms& p = RcuSysMib.rcu_h2c_parms;
    p.func_en = RCU_WOW_FUNC_EN;
    p.wow_IVL_100ms = 3;
    p.wow_OpenRF_TO_ms = 20;
    StartGTimer(RCU_GTIMER_REG(1), 0, 300);
    for (unsigned round = 1; round <= 2; ++round) {
        // the interval ends: RF requested, the window starts
        wlan_mac_sim_advance_us(300000);
        EXPECT_EQ(lps().rf_state_request, 1) << round;
        EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(2)), round);
        EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(2)), 20000u);
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(lps().rf_state_now, 1) << round;
        // the window ends: RF closed, the interval again
        wlan_mac_sim_advance_us(20000);
        EXPECT_EQ(lps().rf_state_request, 0) << round;
        EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)), round + 1);
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(lps().rf_state_now, 0) << round;
    }

    // no window: timer 2 closes the RF but the interval is not armed again
    p.wow_OpenRF_TO_ms = 0;
    lps().rf_state_request = 1;
    const uint32_t arms = wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1));
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x04);
    EXPECT_EQ(lps().rf_state_request, 0);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)), arms);

    // wake-on-WLAN off: both timers are ignored
    p.func_en = 0;
    p.wow_OpenRF_TO_ms = 20;
    lps().rf_state_request = 1;
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x04);
    EXPECT_EQ(lps().rf_state_request, 1);
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x02);
    EXPECT_EQ(lps().rf_state_request, 1);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)), arms);
    EXPECT_EQ(mac8(0x13C) & 0x07, 0);  // consumed all the same
}

TEST_F(RcuInt, StartingATimerClearsItsStatusFirst)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x13C), 0x04);
    const uint64_t t0 = wlan_mac_sim_now_us();
    StartGTimer(RCU_GTIMER_REG(2), 0, 7);
    EXPECT_EQ(wlan_mac_sim_now_us() - t0, 35u);
    EXPECT_EQ(mac8(0x13C), 0);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x15B), 0), 1u);
    EXPECT_EQ(mac8(0x15B), 0x80);
    EXPECT_EQ(mac8(0x158), 7);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(2)), 7000u);
}

TEST_F(RcuInt, TheTransmitReportRingIsReadOneEntryAtATime)
{
    for (uint32_t i = 0; i < 16 * 8; ++i) wlan_mac_sim_poke8(0x400B0000u + i, uint8_t(i));
    const struct {
        uint8_t read, write;
        uint8_t entry;  // 0xFF: none
        uint8_t stored;
    } cases[] = {
        {14, 3, 15, 0},    // index 15 is read and 0 stored
        {3, 9, 4, 4},      // the next entry
        {15, 2, 0, 0},     // past 15 comes entry 0
        {6, 6, 0xFF, 6},   // nothing new
    };
    for (const auto& c : cases) {
        std::memset(&RcuSysMib.c2h_hdr, 0, sizeof RcuSysMib.c2h_hdr);
        RCU_ComTaskBitMap = 0;
        wlan_mac_sim_poke8(WLAN_MAC(0x47F), c.read);
        wlan_mac_sim_poke8(WLAN_MAC(0x47E), c.write);
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x02);
        EXPECT_EQ(mac8(0x47F), c.stored) << int(c.read);
        EXPECT_EQ(RCU_ComTaskBitMap, RCU_SIG_C2H) << int(c.read);
        if (c.entry == 0xFF) {
            EXPECT_EQ(RcuSysMib.c2h_hdr.cmd_id, 0);
            continue;
        }
        EXPECT_EQ(RcuSysMib.c2h_hdr.cmd_id, 3);
        EXPECT_EQ(RcuSysMib.c2h_hdr.cmd_len, 8);
        for (unsigned b = 0; b < 8; ++b)
            EXPECT_EQ(RcuSysMib.c2h_hdr.content[b], uint8_t(8 * c.entry + b)) << int(c.read);
    }
}

TEST_F(RcuInt, TheHostsPowerRequestSetsThePermissionAndIsAcknowledged)
{
    const struct {
        uint8_t rpwm, ack_before;
        bool permission;
        uint8_t ack_after;
    } cases[] = {
        {0x41, 0x00, true, 0x80},   // permission, acknowledged
        {0x40, 0x80, false, 0x00},  // withdrawn, the acknowledgement toggles back
        {0x01, 0x80, true, 0x80},   // no acknowledgement asked
    };
    for (const auto& c : cases) {
        wlan_mac_sim_poke8(WLAN_MAC(0x09C), c.rpwm);
        wlan_mac_sim_poke8(WLAN_MAC(0x12F), c.ack_before);
        wlan_mac_sim_raise8(WLAN_MAC(0x13D), 0x01);
        EXPECT_EQ((lps().flags & RCU_ENTER_32K_PERMISSION) != 0, c.permission) << int(c.rpwm);
        EXPECT_EQ(mac8(0x12F) & 0x80, c.ack_after) << int(c.rpwm);
    }
}

TEST_F(RcuInt, HostCommandsAndReceivedPacketsGoToTheCommonTask)
{
    wlan_reg_write32(WLANFW_REG_HMEBOX(0), RCU_H2C_WORD(RCU_H2C_LPS_OFF));
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN;
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x18);
    // the packet bit is not enabled until wake-on-WLAN switches it on
    EXPECT_EQ(RCU_ComTaskBitMap, RCU_SIG_H2C);
    EXPECT_EQ(mac8(0x134), 0x08);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.func_en, 0);
    setwlanimr_5934D_ROM(0, 0x08);
    wlan_mac_sim_poke8(WLAN_MAC(0x134), 0);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x08);
    EXPECT_EQ(RCU_ComTaskBitMap, RCU_SIG_PARSE);
}

}  // namespace
