// The RCU build's power control on the register model and the virtual clock: the close through
// the null-frame handshake (in flight, acknowledged with busy queues, not acknowledged), light
// power save on and off, the 32-kHz test's first reason, the clock down and up with and
// without power gating, the RF calibration values and the small polls.

#include <vector>

#include "rcu_fixture.h"
#include "rfdlps_fields.h"

namespace {

class RcuPower : public Rcu {
   protected:
    void SetUp() override
    {
        Rcu::SetUp();
        bring_up();
        Null1_Rsvdpage_Init();
        // light power save on, the RF on
        RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN;
        lps().rf_state_now = 1;
        lps().rf_state_request = 1;
    }

    static uint32_t nulls_sent() { return wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20); }
    static bool rf_closed() { return mac8(0x6B7) == 0x11 && mac8(0x100) == 0x3F; }
    // the null frame's result interrupt, acknowledged or not
    static void null_result(bool acked)
    {
        wlan_mac_sim_poke8(WLAN_MAC(0x4E0), acked ? 0x02 : 0x00);
        wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0x40);
    }
};

TEST_F(RcuPower, ACloseWithTheNullFrameInFlightWaitsForItsInterrupt)
{
    command(RCU_H2C_WORD(RCU_H2C_CLOSE_RF));
    EXPECT_EQ(nulls_sent(), 1u);
    EXPECT_EQ(lps().wait_null1_txing, 1);
    // the LPS task, woken again and again, sends nothing more and does not close
    for (int i = 0; i < 3; ++i) {
        TaskIdle_5934D();
        ASSERT_TRUE(os_sim_pump());
    }
    EXPECT_EQ(nulls_sent(), 1u);
    EXPECT_FALSE(rf_closed());
    EXPECT_EQ(lps().rf_state_now, 1);

    // acknowledged with the queues empty: the interrupt closes the RF, queues paused
    null_result(true);
    EXPECT_TRUE(rf_closed());
    EXPECT_EQ(mac8(0x522), 0xFF);
    EXPECT_EQ(lps().rf_state_now, 0);
    EXPECT_EQ(lps().wait_null1_txing, 0);
    EXPECT_EQ(lps().tx_null1_result, 0);
    EXPECT_EQ(mac8(0x553) & 0x20, 0x20);
}

TEST_F(RcuPower, AcknowledgedWithBusyQueuesTheCloseWaitsForThemToEmpty)
{
    command(RCU_H2C_WORD(RCU_H2C_CLOSE_RF));
    wlan_reg_write16(WLAN_MAC(0x41A), 0x1EFF);  // the null frame's own queue still busy
    null_result(true);
    EXPECT_EQ(lps().tx_null1_result, 2);
    EXPECT_FALSE(rf_closed());
    // the LPS task: still busy, the result is cleared and the next round sends again
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(lps().tx_null1_result, 0);
    EXPECT_FALSE(rf_closed());
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(nulls_sent(), 2u);
    null_result(true);
    EXPECT_EQ(lps().tx_null1_result, 2);
    // now empty: the task closes the RF and clears timer 0's status
    wlan_reg_write16(WLAN_MAC(0x41A), 0x1FFF);
    const uint32_t cleared = wlan_mac_sim_writes_of(WLAN_MAC(0x153), 0);
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(rf_closed());
    EXPECT_EQ(lps().rf_state_now, 0);
    EXPECT_EQ(lps().tx_null1_result, 0);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x153), 0), cleared + 1);
}

TEST_F(RcuPower, ANullFrameNotAcknowledgedIsSentAgain)
{
    command(RCU_H2C_WORD(RCU_H2C_CLOSE_RF));
    null_result(false);
    EXPECT_EQ(nulls_sent(), 2u);  // again, from the interrupt
    EXPECT_EQ(lps().wait_null1_txing, 1);
    EXPECT_EQ(lps().tx_null1_result, 0);
    // queue 0 busy: not now (result 1), the LPS task sends it once the queues allow
    wlan_reg_write16(WLAN_MAC(0x41A), 0x1EFE);
    null_result(false);
    EXPECT_EQ(nulls_sent(), 2u);
    EXPECT_EQ(lps().wait_null1_txing, 0);
    EXPECT_EQ(lps().tx_null1_result, 1);
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(nulls_sent(), 2u);
    EXPECT_EQ(lps().tx_null1_result, 1);
    wlan_reg_write16(WLAN_MAC(0x41A), 0x1EFF);
    TaskIdle_5934D();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(nulls_sent(), 3u);
    EXPECT_EQ(lps().wait_null1_txing, 1);
    EXPECT_EQ(lps().tx_null1_result, 0);
    EXPECT_FALSE(rf_closed());
}

TEST_F(RcuPower, EqualStatesWithTheRfOnClearAStaleNullFrame)
{
    lps().wait_null1_txing = 1;
    lps().tx_null1_result = 2;
    RF_State_Handler();
    EXPECT_EQ(printed(), "\rRF state clear wait_null1_txing\n");
    EXPECT_EQ(lps().wait_null1_txing, 0);
    EXPECT_EQ(lps().tx_null1_result, 0);
    EXPECT_EQ(mac8(0x6B4), 0x86);  // opened again
    EXPECT_EQ(mac8(0x522), 0);
}

TEST_F(RcuPower, LightPowerSaveTakesItsCloseTimeAndOffOpensTheRf)
{
    RcuSysMib.rcu_h2c_parms.func_en = 0;
    // bits 16-31: the close time; a changed time restarts timer 0
    command(RCU_H2C_WORD(RCU_H2C_LPS_ON) | 250u << 16);
    EXPECT_EQ(func_en(), RCU_LPS_FUNC_EN);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms, 250);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(0)), 1u);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(0)), 250000u);
    command(RCU_H2C_WORD(RCU_H2C_LPS_ON) | 250u << 16);  // the same time: left running
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(0)), 1u);
    RcuSysMib.rcu_h2c_parms.func_en |= RCU_WOW_FUNC_EN;  // wake-on-WLAN owns the RF
    command(RCU_H2C_WORD(RCU_H2C_LPS_ON) | 90u << 16);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms, 90);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(0)), 1u);

    // off: the timer's status cleared, the RF asked for and opened by the LPS task
    RcuSysMib.rcu_h2c_parms.func_en = RCU_LPS_FUNC_EN;
    lps().rf_state_now = 0;
    lps().rf_state_request = 0;
    wlan_mac_sim_poke8(WLAN_MAC(0x522), 0xFF);
    command(RCU_H2C_WORD(RCU_H2C_LPS_OFF));
    EXPECT_EQ(func_en(), 0);
    EXPECT_EQ(lps().rf_state_now, 1);
    EXPECT_EQ(mac8(0x522), 0);
    EXPECT_EQ(mac8(0x153), 0);
    // the timer no longer closes anything
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x01);
    EXPECT_EQ(lps().rf_state_request, 1);
}

// ---- 32 kHz ------------------------------------------------------------------------------

uint8_t mac8_of(uint32_t off)
{
    return wlan_mac_sim_peek8(WLAN_MAC(off));
}

// Makes reason n (1-7) of PS_32K_Condition_Match hold.
void hold_reason(int n)
{
    switch (n) {
        case 1: wlan_mac_sim_poke8(WLAN_MAC(0x287), 2); break;
        case 2: wlan_mac_sim_poke8(WLAN_MAC(0x100), 0xFF); break;
        case 3: wlan_mac_sim_poke8(WLAN_MAC(0x296), 1); break;
        case 4: RcuSysMib.rcu_wow_parms |= RCU_WOW_WAKEUP; break;
        case 5: wlan_mac_sim_poke8(WLAN_MAC(0x286), uint8_t(mac8_of(0x286) & ~0x02u)); break;
        case 6: wlan_mac_sim_poke8(WLAN_MAC(0x286), uint8_t(mac8_of(0x286) | 0x08u)); break;
        case 7: wlan_mac_sim_poke8(WLAN_MAC(0x41D), 1); break;
    }
}

TEST_F(RcuPower, The32kTestPrintsOnlyTheFirstReason)
{
    const auto all_clear = [] {
        wlan_mac_sim_poke8(WLAN_MAC(0x287), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x100), 0x3F);
        wlan_mac_sim_poke8(WLAN_MAC(0x296), 0);
        RcuSysMib.rcu_wow_parms = 0;
        wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);
        wlan_mac_sim_poke8(WLAN_MAC(0x41D), 0);
    };
    all_clear();
    EXPECT_EQ(PS_32K_Condition_Match(), 1);
    EXPECT_EQ(printed(), "");
    for (int first = 1; first <= 7; ++first) {
        all_clear();
        // this reason and every later one hold (5 and 6 share a register: 5 wins)
        for (int n = first; n <= 7; ++n) hold_reason(n);
        wlan_rtos_sim_clear_printed();
        EXPECT_EQ(PS_32K_Condition_Match(), 0) << first;
        EXPECT_EQ(printed(), "\r32k condition err " + std::to_string(first) + "\n");
    }
}

TEST_F(RcuPower, ClockUpWithoutPowerGatingOnlyRetakesTheLockAndMarksTheWlanOn)
{
    lps().rf_state_now = 0;
    lps().flags = RCU_ENTER_32K_PERMISSION;
    SysClkDown_5934D();
    EXPECT_TRUE(lps().flags & RCU_IS_GOING_TO_32K);
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 0);
    EXPECT_EQ(rcu_stubs.pfm_force, 1u);
    EXPECT_EQ(mac8(0x091) & 0x0D, 0x0D);
    EXPECT_EQ(mac8(0x003) & 0x01, 0x01);
    EXPECT_EQ(mac8(0x020) & 0x04, 0x04);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x314)) & (1u << 17), 1u << 17);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1108)), 0u);  // no block saved

    // the host's packet wakes the core: the hardware cleared the sleep bit, the TSF is back
    wlan_mac_sim_poke8(WLAN_MAC(0x020), 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x109), 0x00);
    const uint32_t w006 = wlan_mac_sim_writes(WLAN_MAC(0x006));
    const uint32_t w100 = wlan_mac_sim_writes(WLAN_MAC(0x100));
    const uint32_t w004 = wlan_mac_sim_writes(WLAN_MAC(0x004));
    wlan_mac_sim_raise8(WLAN_MAC(0x13D), 0x01);  // the host's power request
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 1);
    EXPECT_EQ(mac8(0x003) & 0x01, 0);
    EXPECT_FALSE(lps().flags & RCU_IS_GOING_TO_32K);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x006)), w006);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x100)), w100);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x004)), w004);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1108)), 0u);
}

TEST_F(RcuPower, ClockDownWithPowerGatingKeepsTheBlocksAndTheRfValues)
{
    RcuSysMib.PGParm = 1;
    ps_config[2] = 1;
    lps().rf_state_now = 0;
    // a MAC block and an RF register the power loss wipes
    std::vector<uint8_t> block(0x200);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = uint8_t(i * 7 + 3);
        wlan_mac_sim_poke8(WLAN_MAC(0x600) + uint32_t(i), block[i]);
    }
    // the RF calibration words: LOK_DATA 0xABC, LCK_DATA1 0x5A, X2K_DATA3 9
    const uint32_t words[2] = {9u << 2, 0xABCu | 0x5Au << 16};
    std::memcpy(RcuSysMib.RfDlpsParmUnion, words, sizeof words);
    RcuSysMib.RF_18 = 0x00012345u;
    SysClkDown_5934D();
    EXPECT_EQ(printed(), "\rPG\n");
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1108)), 7u);  // the seven blocks
    EXPECT_EQ(mac8(0x100), 0);
    EXPECT_EQ(mac8(0x091) & 0x0B, 0x08);
    EXPECT_EQ(mac8(0x006) & 0x01, 0);
    for (uint32_t i = 0; i < 0x200; ++i) wlan_mac_sim_poke8(WLAN_MAC(0x600) + i, 0);
    for (uint32_t off : {0x3960u, 0x3A88u, 0x3B20u}) wlan_mac_sim_poke32(WLAN_MAC(off), 0);

    wlan_mac_sim_poke8(WLAN_MAC(0x109), 0x00);
    lps().flags = RCU_IS_GOING_TO_32K;
    SysClkUp_5934D();
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x600) + uint32_t(i)), block[i]) << i;
    EXPECT_EQ(mac8(0x100), 0x3F);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3860)), 0x00012345u);
    EXPECT_EQ((wlan_mac_sim_peek32(WLAN_MAC(0x3960)) >> 8) & 0xFFF, 0xABCu);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3A88)) & 0xFF, 0x5Au);
    EXPECT_EQ((wlan_mac_sim_peek32(WLAN_MAC(0x3B20)) >> 13) & 0xF, 9u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x004)) >> 30, 0u);  // bits 30-31 cleared at the end
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x004)) & (1u << 25), 1u << 25);
    EXPECT_EQ(mac8(0x203), 0x80);
    EXPECT_EQ(mac8(0x422) & 0x10, 0);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_FALSE(lps().flags & RCU_IS_GOING_TO_32K);
}

TEST_F(RcuPower, NoClockDownWhileTheApplicationCoreRuns)
{
    wlan_power_sim_set_px4_on(1);
    SysClkDown_5934D();
    EXPECT_FALSE(lps().flags & RCU_IS_GOING_TO_32K);
    EXPECT_EQ(rcu_stubs.pfm_force, 0u);
    EXPECT_EQ(wlan_rtos_sim_wakelock(RCU_WAKELOCK), 1);
}

TEST_F(RcuPower, RfFieldsRoundTripThroughTheirRegisters)
{
    rfdlps_round_trip();  // the table the normal build's test shares
}

// ---- the small polls -----------------------------------------------------------------------

TEST_F(RcuPower, TheTxStateMachineWaitCountsItsPollsAndGivesUp)
{
    EXPECT_EQ(WaitTxStateMachineOk_RCU(), 1);  // idle at the first read
    EXPECT_EQ(printed(), "");
    wlan_mac_sim_poke8(WLAN_MAC(0x5F8), 1);
    wlan_mac_sim_answer8(WLAN_MAC(0x5F8), 3, 0);
    EXPECT_EQ(WaitTxStateMachineOk_RCU(), 1);
    EXPECT_EQ(printed(), "\rWaitTxStateMachine PollCnt=0x3\n");
    wlan_rtos_sim_clear_printed();
    wlan_mac_sim_poke8(WLAN_MAC(0x5F9), 1);
    const uint64_t t0 = wlan_mac_sim_now_us();
    EXPECT_EQ(WaitTxStateMachineOk_RCU(), 0);
    EXPECT_EQ(wlan_mac_sim_now_us() - t0, 1001u * 50u);
    EXPECT_EQ(printed(), "\r<FW_ERR>WaitTxStateMachineOk poll fail!\n");
    // a paused transmission with the machine busy: no null frame
    wlan_mac_sim_poke8(WLAN_MAC(0x41D), 1);
    EXPECT_EQ(IssueNullData_RCU(1, 8), 0);
    EXPECT_EQ(nulls_sent(), 0u);
}

TEST_F(RcuPower, TheTsfWaitMarksItsErrorAfter5000Reads)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x109), 0x00);
    wlan_mac_sim_answer8(WLAN_MAC(0x109), 6000, 0x80);
    CheckTSFIsStableCommon(1);
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x109)), 6001u);
    EXPECT_EQ(mac8(0x1C0) & 0x10, 0x10);
    EXPECT_EQ(printed(), "\r<FW_ERR>CheckTSFIsStable poll fail!\n");
    // after 50 reads the sleep-ready bit ends the wait as well
    wlan_mac_sim_poke8(WLAN_MAC(0x1C6), 0x01);
    const uint32_t reads = wlan_mac_sim_reads(WLAN_MAC(0x109));
    CheckTSFIsStableCommon(0);
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x109)) - reads, 51u);
}

TEST_F(RcuPower, QueueTestsAndTheTsfSync)
{
    const struct {
        uint8_t lo, hi, empty;
    } queues[] = {{0xFF, 0x07, 1}, {0xFF, 0x1F, 1}, {0xFE, 0x07, 0}, {0xFF, 0x03, 0}};
    for (const auto& q : queues) {
        wlan_mac_sim_poke8(WLAN_MAC(0x41A), q.lo);
        wlan_mac_sim_poke8(WLAN_MAC(0x41B), q.hi);
        EXPECT_EQ(ChkTxQueueIsEmpty_rcu(), q.empty) << int(q.lo) << " " << int(q.hi);
    }

    // the always-on timer's sync: only on cut 0
    wlan_mac_sim_poke32(WLAN_AON(0x00C), 0x100);
    EXPECT_EQ(AONTSFSync_5934D(), 0x480003F0u);
    EXPECT_EQ(rcu_stubs.aon_tsf, 0u);
    wlan_mac_sim_poke32(WLAN_AON(0x00C), 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x558), 2);
    wlan_mac_sim_poke8(WLAN_MAC(0x5B1), 0x0B);  // bits 0-2: 3
    wlan_mac_sim_poke8(WLAN_MAC(0x554), 100);   // 100 TU
    EXPECT_EQ(AONTSFSync_5934D(), 0x480003F0u);
    EXPECT_EQ(rcu_stubs.aon_tsf, 1u);
    EXPECT_EQ(rcu_stubs.aon_lead_us, 2000u + 3u * 128u);
    EXPECT_EQ(rcu_stubs.aon_period_us, 25u * 1u * 4096u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x094)) & (1u << 24), 1u << 24);
    EXPECT_EQ(mac8(0x5F1) & 0x04, 0x04);
}

TEST_F(RcuPower, ACloseReportsAReceiveThatDoesNotStop)
{
    wlan_mac_sim_stick8(WLAN_MAC(0x662), 0x01, 0x01);
    const uint32_t w006 = wlan_mac_sim_writes(WLAN_MAC(0x006));
    const uint64_t t0 = wlan_mac_sim_now_us();
    PsCloseRF_5934D();
    EXPECT_GE(wlan_mac_sim_now_us() - t0, 10000u);
    EXPECT_EQ(printed(), "\rRX active error!!\n");
    EXPECT_TRUE(rf_closed());
    EXPECT_EQ(mac8(0x7D5) & 0x80, 0);
    EXPECT_EQ(mac8(0x553) & 0x20, 0x20);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x006)) - w006, 5u);  // cleared, set, ... cleared
    EXPECT_EQ(mac8(0x006) & 0x02, 0);
    wlan_mac_sim_stick8(WLAN_MAC(0x662), 0, 0);
}

}  // namespace
