// Bluetooth coexistence (the B-type TDMA) on the register model: H2C 0x60 through the mailboxes,
// the TBTT through the real interrupt, the coexistence timer armed through the ROM's stand-in and
// expiring on the model's virtual clock into general timer 6's FT interrupt; the slot operations'
// calls and register effects are read back from the ROM's record and the model.

#include <memory>
#include <string>
#include <vector>

#include "crypto_sim.h"
#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

uint64_t g_tbtt_us;

// The TX pause slot, noted in the record before it does its work.
void tx_pause_noted(uint8_t mask, uint8_t value, uint8_t reason)
{
    char text[40];
    std::snprintf(text, sizeof text, "TxPause(%x,%x,%x)", unsigned(mask), unsigned(value),
                  unsigned(reason));
    wlan_rom_sim_note(text);
    WriteTxPauseWithMask_5934D(mask, value, reason);
}

// The timer's expiry, noted with its time after the TBTT (ms).
void timeout_noted(void)
{
    char text[40];
    std::snprintf(text, sizeof text, "expiry %u",
                  unsigned((wlan_mac_sim_now_us() - g_tbtt_us) / 1000u));
    wlan_rom_sim_note(text);
    BTypeTDMATimeOuthdl_5934D();
}

class BtCoex : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
        wlan_mac_sim_poke8(WLAN_MAC(0x020), 0x04);
        for (uint32_t reg : {0x130u, 0x120u, 0x138u}) wlan_reg_write32(WLAN_MAC(reg), 0xFFFFFFFFu);
        irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        Int_Enable();
        wlan_mac_sim_poke32(BTC_BB(0x880), 0x1234);
        InitBTMailbox_Ptr();
        WriteTxPauseWithMask_Ptr = tx_pause_noted;
        BTypeTDMATimeOuthdl_Ptr = timeout_noted;
        SysMib.RsvdPageLoc.loc_CTS2Self = 6;
        SysMib.RsvdPageLoc.loc_nulldata = 3;
        wlan_mac_sim_poke8(WLAN_MAC(0x554), 100);  // the beacon interval
        driver_ = std::make_unique<WlanDriverSim>();
        TaskBitMap = 0;
        wlan_rom_sim_clear();
    }

    void TearDown() override
    {
        driver_.reset();
        WlanfwTest::TearDown();
    }

    // H2C 0x60 through a mailbox, the H2C interrupt and the common task.
    void tdma(std::vector<uint8_t> p)
    {
        p.resize(WLANFW_H2C_PAYLOAD);
        ASSERT_TRUE(driver_->send(H2CID_BT_PS_TDMA, p.data()));
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        CommonTaskRound_5934D();
        wlan_rom_sim_clear();
    }

    // One beacon interval: the beacon-early and TBTT interrupts, then 100 ms of the clock in
    // steps of 1 ms (the timers' periods are whole milliseconds).
    static void beacon_interval()
    {
        wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x01);
        g_tbtt_us = wlan_mac_sim_now_us();
        wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);
        for (int ms = 0; ms < 100; ++ms) wlan_mac_sim_advance_us(1000);
    }

    // The coexistence's calls in the record, in order.
    static std::vector<std::string> trace()
    {
        static const char* const kinds[] = {"expiry",
                                            "BT_TDMA_Slot",
                                            "BTypeTDMATBT",
                                            "BTypeTDMABCN",
                                            "InitBTCoexTimer",
                                            "ChangeCoexTable",
                                            "Write778",
                                            "IssueNullData",
                                            "IssueBTQNull",
                                            "IssueCTS2Self",
                                            "TxPause",
                                            "setwlanimr_5934D_ROM(0,8)",
                                            "clrwlanimr_5934D_ROM(0,8)",
                                            "Change_PS_State",
                                            "DacSwing",
                                            "PowerBitSetting",
                                            "IssueRsvdPage",
                                            "SetPwrStateReg"};
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
            const std::string c = wlan_rom_sim_call(i);
            for (const char* k : kinds)
                if (c.rfind(k, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        }
        return out;
    }
    static std::vector<unsigned> expiries()
    {
        std::vector<unsigned> out;
        for (const std::string& c : trace())
            if (c.rfind("expiry ", 0) == 0) out.push_back(unsigned(std::stoul(c.substr(7))));
        return out;
    }

    static BT_B_TYPE_TDMA_Parm& t() { return SysMib.BtTdmaParm; }

    std::unique_ptr<WlanDriverSim> driver_;
};

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

TEST_F(BtCoex, StartUpState)
{
    EXPECT_EQ(SysMib.BtParm.DAC_swing_init_value, 0x1234u);
    EXPECT_EQ(SysMib.BtParm.DAC_swing_level, 0x1234u);
    EXPECT_EQ(t().TBTTOnPeriod, 11);
    EXPECT_EQ(t().MedPeriod, 8);
    EXPECT_EQ(t().BTConnect, 1);
    EXPECT_EQ(mac8(0x1174) & 0x02, 0x02);
    EXPECT_EQ(SysMib5934D.btc.multi_slot_counter, 1);
    EXPECT_EQ(SysMib5934D.btc.multi_slot_first, 1);
    EXPECT_EQ(SysMib5934D.btc.multi_slot_cfg, 4);
    EXPECT_EQ(pBtTdmaParm, reinterpret_cast<uint8_t*>(&SysMib.BtTdmaParm));
    EXPECT_EQ(pBtParm, reinterpret_cast<uint8_t*>(&SysMib.BtParm));
}

TEST_F(BtCoex, GoldenTraceOfOneBeaconInterval)
{
    tdma({TDMA_ENABLE | TDMA_AUTO_WAKEUP, 20, 8, 0, TDMA_CTS2SELF});
    beacon_interval();
    const std::vector<std::string> want = {
        // the beacon early opens slot 0 (WLAN), awake
        "BTypeTDMABCNEarly_5934D", "BT_TDMA_Slot_Operation_0and3_5934D(0)",
        "ChangeCoexTable_5934D_ROM(0)", "Write778_5934D_ROM(9)", "TxPause(ff,0,0)",
        "IssueNullData(0,8)", "TxPause(ff,0,0)",
        // the TBTT: slot 1 (WLAN) for TBTTOnPeriod
        "BTypeTDMATBTThdl_5934D", "InitBTCoexTimer_5934D_ROM(0,1)", "TxPause(ff,0,0)",
        // slot 1 ends: BT, the station sleeps, CTS-to-self for 50 - 20 - 4 ms
        "expiry 20", "BT_TDMA_Slot_Operation_1and4_5934D(1)", "InitBTCoexTimer_5934D_ROM(3,0)",
        "IssueNullData(1,8)", "TxPause(ff,6f,6)", "IssueCTS2Self_5934D_ROM(6,6800)",
        // towards the half interval
        "expiry 23", "BT_TDMA_Slot_Operation_2and5_5934D(2)", "ChangeCoexTable_5934D_ROM(1)",
        "Write778_5934D_ROM(1)", "InitBTCoexTimer_5934D_ROM(1b,0)", "TxPause(ff,6f,9)",
        // slot 3 (WLAN) at the half interval
        "expiry 50", "BT_TDMA_Slot_Operation_0and3_5934D(3)", "ChangeCoexTable_5934D_ROM(0)",
        "Write778_5934D_ROM(9)", "InitBTCoexTimer_5934D_ROM(14,0)", "TxPause(ff,0,0)",
        "IssueNullData(0,8)", "TxPause(ff,0,0)",
        // slot 4 (BT) to the next TBTT: 50 - 20 ms
        "expiry 70", "BT_TDMA_Slot_Operation_1and4_5934D(4)", "InitBTCoexTimer_5934D_ROM(3,0)",
        "IssueNullData(1,8)", "TxPause(ff,6f,c)", "IssueCTS2Self_5934D_ROM(6,7800)",
        // slot 5 in two steps
        "expiry 73", "setwlanimr_5934D_ROM(0,8)", "InitBTCoexTimer_5934D_ROM(5,0)", "expiry 78",
        "clrwlanimr_5934D_ROM(0,8)", "BT_TDMA_Slot_Operation_2and5_5934D(5)",
        "ChangeCoexTable_5934D_ROM(1)", "Write778_5934D_ROM(1)", "TxPause(ff,6f,f)"};
    EXPECT_EQ(join(trace()), join(want));
    EXPECT_EQ(t().WLANPeriodCount, 0);  // slot 0 until the next TBTT
    EXPECT_EQ(t().WLANOnPeriod, 0);
    EXPECT_EQ(SysMib5934D.btc.slot25_count, 2);
    EXPECT_EQ(mac8(0x522), 0x6F);  // paused for the BT slot

    // the next interval plays the same slots at the same times
    wlan_rom_sim_clear();
    beacon_interval();
    EXPECT_EQ(expiries(), (std::vector<unsigned>{20, 23, 50, 70, 73, 78}));
}

TEST_F(BtCoex, SlotsFollowTheConfiguredPeriod)
{
    struct Case {
        uint8_t on_period;
        std::vector<unsigned> times;
    };
    const Case cases[] = {
        {20, {20, 23, 50, 70, 73, 78}},
        {30, {30, 33, 50, 80, 83, 88}},
        {50, {42, 45, 50, 92, 95, 100}},  // held at 42
        {1, {3, 6, 50, 53, 56, 61}},      // at least 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.on_period));
        InitBTMailbox_Ptr();
        tdma({TDMA_ENABLE, c.on_period, 8, 0, 0});
        beacon_interval();
        EXPECT_EQ(expiries(), c.times);
    }
}

TEST_F(BtCoex, WithEnableClearTheTbttAndTimerChangeNothing)
{
    tdma({0, 20, 8, 0, TDMA_CTS2SELF});
    t().WLANPeriodCount = 2;
    const BT_B_TYPE_TDMA_Parm before = t();
    for (int i = 0; i < 3; ++i) {
        BTypeTDMATBTThdl_Ptr();
        BTypeTDMATimeOuthdl_5934D();
        BTypeTDMABCNEarly_Ptr();
    }
    EXPECT_EQ(std::memcmp(&t(), &before, sizeof before), 0);
    for (const std::string& c : trace())
        EXPECT_TRUE(c.rfind("BTypeTDMA", 0) == 0) << c;  // their own entries only
    EXPECT_EQ(wlan_mac_sim_coex_timer_us(), 0u);
}

TEST_F(BtCoex, ARandomBtSlotBelowThreeIsRaisedAtTheTbtt)
{
    tdma({TDMA_ENABLE, 20, 8, 0, 0});
    SysMib5934D.btc.coex_flags = BTC_RANDOM_SLOT_ON;
    const struct {
        uint8_t stored, used;
    } cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {7, 7}};
    for (const auto& c : cases) {
        SysMib.btc.bt_slot_length = c.stored;
        SysMib5934D.btc.multi_slot_counter = 1;  // as the beacon early leaves it
        wlan_rom_sim_clear();
        BTypeTDMATBTThdl_Ptr();
        char want[48];
        std::snprintf(want, sizeof want, "InitBTCoexTimer_5934D_ROM(%x,%x)", c.used, c.used);
        EXPECT_EQ(wlan_rom_sim_count(want), 1u) << int(c.stored);
        EXPECT_EQ(SysMib.btc.bt_slot_length, c.used);
    }
}

TEST_F(BtCoex, NavAbove31GivesTheLongestCtsAndQosNull)
{
    const struct {
        uint8_t on_period;
        uint8_t nav;
        const char* qnull;
        const char* cts;
    } cases[] = {
        {10, 36, "IssueBTQNull_5934D_ROM(0,ff,7f)", "IssueCTS2Self_5934D_ROM(6,7fff)"},
        {15, 31, "IssueBTQNull_5934D_ROM(0,0,7c)", "IssueCTS2Self_5934D_ROM(6,7c00)"},
        {20, 26, "IssueBTQNull_5934D_ROM(0,0,68)", "IssueCTS2Self_5934D_ROM(6,6800)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.on_period));
        tdma({TDMA_ENABLE | TDMA_NO_PS, c.on_period, 8, 0, TDMA_CTS2SELF | TDMA_LONG_NAV});
        t().WLANPeriodCount = 1;
        BT_TDMA_Slot_Operation_1and4_Ptr(1);
        EXPECT_EQ(t().NAVTemp, c.nav);
        EXPECT_EQ(wlan_rom_sim_count(c.qnull), 1u);
        EXPECT_EQ(wlan_rom_sim_count(c.cts), 1u);
        EXPECT_EQ(wlan_rom_sim_count("IssueNullData"), 0u);  // no power save: no null frame
        EXPECT_EQ(t().WLANPeriodCount, 2);
    }
}

TEST_F(BtCoex, TheBouncingSlotAlternatesBetweenTheValueAndThree)
{
    tdma({TDMA_ENABLE, 20, 8, 0, 0});
    SysMib5934D.btc.coex_flags = BTC_RANDOM_SLOT_ON;
    SysMib5934D.btc.random_slot_value = 9;
    SysMib.btc.bouncing = BTC_BOUNCING_EN;
    std::vector<unsigned> lengths;
    for (int i = 0; i < 6; ++i) {
        t().WLANOnPeriod = 0;
        BT_TDMA_Slot_Operation_0and3_Ptr(0);
        lengths.push_back(SysMib.btc.bt_slot_length);
    }
    EXPECT_EQ(lengths, (std::vector<unsigned>{9, 3, 9, 3, 9, 3}));
    // not in multi-slot mode 3, nor without the enable
    SysMib5934D.btc.multi_slot_cfg = 4 | 3;
    t().WLANOnPeriod = 0;
    BT_TDMA_Slot_Operation_0and3_Ptr(0);
    EXPECT_EQ(SysMib.btc.bt_slot_length, 3u);

    // mode 0: the platform's random number, below the range
    platform_random_seed(134);
    std::vector<unsigned> first;
    for (int i = 0; i < 50; ++i) {
        const uint8_t v = wififw_btc_gen_random_value(0, 7);
        EXPECT_LT(v, 7);
        first.push_back(v);
    }
    platform_random_seed(134);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(wififw_btc_gen_random_value(0, 7), first[i]) << i;
}

TEST_F(BtCoex, TheFlexibleExtensionSendsAtMostTwoNullFrames)
{
    // never acknowledged: two more null frames, then the slot moves on
    tdma({TDMA_ENABLE | TDMA_AUTO_WAKEUP, 20, 8, 0, TDMA_FLEXIBLE_EXTENSION});
    t().WLANPeriodCount = 1;
    BT_TDMA_Slot_Operation_1and4_Ptr(1);
    EXPECT_EQ(t().WLANPeriodTemp, 6);
    EXPECT_EQ(t().WLANPeriodCount, 0);
    for (int i = 0; i < 3; ++i) BTypeTDMATimeOuthdl_5934D();
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(1,6)"), 2u);
    EXPECT_EQ(wlan_rom_sim_count("IssueRsvdPagePacketSetting_5934D_ROM(3,1,0,a)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PowerBitSetting_5934D_ROM(0,180)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("BT_TDMA_Slot_Operation_2and5_5934D(2)"), 1u);
    EXPECT_EQ(t().WLANPeriodCount, 3);
    EXPECT_EQ(t().flags7 & (TDMA_TX_NULL1 | TDMA_TX_NULL1_OK), 0);
    for (int i = 0; i < 3; ++i) BTypeTDMATimeOuthdl_5934D();  // the next WLAN slot
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(1,6)"), 2u);
    EXPECT_EQ(t().WLANPeriodTemp, 4);

    // acknowledged: the null-1 interrupt ends the extension at the next expiry
    tdma({TDMA_ENABLE | TDMA_AUTO_WAKEUP, 20, 8, 0, TDMA_FLEXIBLE_EXTENSION});
    t().WLANPeriodCount = 1;
    BT_TDMA_Slot_Operation_1and4_Ptr(1);
    ASSERT_EQ(t().flags7 & TDMA_TX_NULL1, TDMA_TX_NULL1);
    wlan_mac_sim_poke8(WLAN_MAC(0x4E0), 0x02);   // null 1 acknowledged
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0x40);  // null 1 sent
    EXPECT_EQ(t().flags7 & (TDMA_TX_NULL1 | TDMA_TX_NULL1_OK), TDMA_TX_NULL1_OK);
    wlan_rom_sim_clear();
    BTypeTDMATimeOuthdl_5934D();
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData"), 0u);
    EXPECT_EQ(wlan_rom_sim_count("BT_TDMA_Slot_Operation_2and5_5934D(2)"), 1u);

    // after the half interval (type 4) the extension ends towards slot 5
    tdma({TDMA_ENABLE | TDMA_AUTO_WAKEUP, 20, 8, 0, TDMA_FLEXIBLE_EXTENSION});
    t().WLANPeriodCount = 4;
    BT_TDMA_Slot_Operation_1and4_Ptr(4);
    EXPECT_EQ(t().WLANPeriodTemp, 7);
    for (int i = 0; i < 2; ++i) BTypeTDMATimeOuthdl_5934D();
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(1,6)"), 2u);
    EXPECT_EQ(wlan_rom_sim_count("SetPwrStateReg_5934D_RAM(1,4)"), 1u);
    BTypeTDMATimeOuthdl_5934D();
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(1,6)"), 2u);
    EXPECT_EQ(t().WLANPeriodCount, 5);
}

TEST_F(BtCoex, DacSwingOnAndOffReadBackFromTheBaseband)
{
    SysMib.BtParm.DAC_swing_level = 0x20;
    DacSwing_Ptr(0);  // not enabled: left alone
    EXPECT_EQ(wlan_mac_sim_peek32(BTC_BB(0x880)), 0x1234u);
    SysMib.BtParm.flags |= BTPARM_DAC_SWING_EN;
    DacSwing_Ptr(0);
    EXPECT_EQ(wlan_mac_sim_peek32(BTC_BB(0x880)), 0x20u);
    DacSwing_Ptr(1);
    EXPECT_EQ(wlan_mac_sim_peek32(BTC_BB(0x880)), 0x1234u);

    // the WLAN slots with ReduceWIFIPower switch it: full in WLAN, lowered in BT
    tdma({TDMA_ENABLE, 20, 8, TDMA_REDUCE_WIFI_POWER, 0});
    SysMib.BtParm.DAC_swing_level = 0x20;
    t().WLANPeriodCount = 2;
    BT_TDMA_Slot_Operation_2and5_Ptr(2);
    EXPECT_EQ(wlan_mac_sim_peek32(BTC_BB(0x880)), 0x20u);
    BT_TDMA_Slot_Operation_0and3_Ptr(3);
    EXPECT_EQ(wlan_mac_sim_peek32(BTC_BB(0x880)), 0x1234u);
}

TEST_F(BtCoex, TheBtPortCommandSwitchesItsInterrupts)
{
    auto port = [&](uint8_t v) {
        std::vector<uint8_t> p{v};
        p.resize(WLANFW_H2C_PAYLOAD);
        ASSERT_TRUE(driver_->send(H2CID_BT_PORT_ID, p.data()));
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        CommonTaskRound_5934D();
    };
    for (uint32_t reg : {0x130u, 0x120u, 0x138u}) wlan_reg_write32(WLAN_MAC(reg), 0x10u);
    pIntHdl->wlanimr2[1] = 0;
    pIntHdl->ftimr[1] = 0;
    port(1);
    EXPECT_EQ(SysMib5934D.btc.bt_port, 1);
    EXPECT_EQ(mac8(0x121) & 0x20, 0x20);
    EXPECT_EQ(pIntHdl->wlanimr2[1] & 0x20, 0x20);
    EXPECT_EQ(mac8(0x139) & 0x10, 0x10);
    EXPECT_EQ(pIntHdl->ftimr[1] & 0x10, 0x10);
    port(0);
    EXPECT_EQ(SysMib5934D.btc.bt_port, 0);
    EXPECT_EQ(mac8(0x121) & 0x20, 0);
    EXPECT_EQ(pIntHdl->wlanimr2[1] & 0x20, 0);
    EXPECT_EQ(mac8(0x139) & 0x10, 0);
    EXPECT_EQ(pIntHdl->ftimr[1] & 0x10, 0);
    EXPECT_EQ(mac8(0x1C0), 0);
}

TEST_F(BtCoex, MultiSlotsSkipTbttsAndStartTheirTimer)
{
    // mode 0 with three slots: two of three beacon earlies are skipped
    SysMib5934D.btc.multi_slot_cfg = 3 << 2;
    SysMib5934D.btc.multi_slot_counter = 0;
    std::vector<unsigned> got;
    for (int i = 0; i < 6; ++i) {
        got.push_back(BTypeTDMAMultiSlots_5934D());
        if (SysMib5934D.btc.multi_slot_counter >= 3) SysMib5934D.btc.multi_slot_counter = 0;
    }
    EXPECT_EQ(got, (std::vector<unsigned>{1, 1, 0, 1, 1, 0}));
    // mode 2: the series starts, its first step arms 100 ms, the next ones 4 ms
    SysMib5934D.btc.multi_slot_cfg = 2 << 2 | 2;
    SysMib5934D.btc.multi_slot_counter = 0;
    wlan_rom_sim_clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(BTypeTDMAMultiSlots_5934D(), 0);
    EXPECT_EQ(wlan_rom_sim_count("InitGTimer1ms_5934D_ROM(15c,0,0,0,64)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("InitGTimer1ms_5934D_ROM(15c,0,0,0,4)"), 1u);
}

TEST_F(BtCoex, AntennaBackupAndRoleChange)
{
    const struct {
        uint32_t reg948;
        uint8_t bits;
    } cases[] = {{0x280, 0}, {0x000, 1}, {0x200, 3}, {0x080, 2}, {0x111, 2}};
    for (const auto& c : cases) {
        wlan_mac_sim_poke32(BTC_BB(0x948), 0xF000u | c.reg948);
        BackupAntennaSetting_Ptr(1);
        EXPECT_EQ(SysMib.btc.ant_backup, c.bits) << std::hex << c.reg948;
    }
    SysMib.btc.ant_diversity = 1;
    wlan_mac_sim_poke32(BTC_BB(0x92C), 0x02);
    wlan_mac_sim_poke32(BTC_BB(0x930), 0x00);
    wlan_mac_sim_poke8(BTC_REG_778, 0x0D);
    wlan_rom_sim_clear();
    BackupAntennaSetting_Ptr(2);
    EXPECT_EQ(SysMib.btc.ant_backup, 3);
    EXPECT_EQ(SysMib.btc.role_change, 0x61);  // type 3, flag 0
    EXPECT_EQ(SysMib.btc.saved_778, 0x0D);
    EXPECT_EQ(wlan_rom_sim_count("TxPause(ff,ff,11)"), 1u);

    wlan_rom_sim_clear();
    BTRoleChangeDefaultSetting_Ptr();
    EXPECT_EQ(SysMib.btc.role_change, 0x60);
    EXPECT_EQ(wlan_rom_sim_count("Write778_5934D_ROM(d)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("TxPause(ff,0,0)"), 1u);  // RF open, released
}

TEST_F(BtCoex, ReceivedFramesCountForTheLeakyAccessPoint)
{
    for (int i = 0; i < 3; ++i) wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x08);
    EXPECT_EQ(SysMib5934D.btc.leapy_ap_count, 3);
    SysMib5934D.pspoll_switch = 0x01;  // the IoT switch bit 0: not counted
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x08);
    EXPECT_EQ(SysMib5934D.btc.leapy_ap_count, 3);
}

}  // namespace
