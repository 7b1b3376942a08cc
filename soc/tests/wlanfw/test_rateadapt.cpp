// Rate adaptation on the register model: TX reports written by the model's feeder are collected
// and decided through the real TBTT interrupt and the common task's round, the driver's H2C 0x40
// goes through the mailboxes and the dispatcher, and the C2H events come back to the host-side
// stand-in of the driver.

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

using Counts = std::array<uint16_t, 5>;

// Station kinds: OFDM rates 4-11 through fallback entry 7; HT MCS 0-7 (12-19) with SGI allowed.
constexpr uint8_t kOfdmCfg = 7;
constexpr uint32_t kOfdmMask = 0x000FFFFFu;
constexpr uint8_t kHtCfg = 12 | H2C_MACID_CFG_SGI;
constexpr uint32_t kHtMask = 0x000FF000u;

class RateAdapt : public WlanfwTest {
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
        InitRAInfo_5934D_RAM();
        InitRATable_5934D_RAM();
        driver_ = std::make_unique<WlanDriverSim>();
        TaskBitMap = 0;
        wlan_rom_sim_clear();
    }

    void TearDown() override
    {
        driver_.reset();
        WlanfwTest::TearDown();
    }

    // A command through a mailbox, the H2C interrupt and the common task.
    void h2c(uint8_t id, std::vector<uint8_t> p)
    {
        p.resize(WLANFW_H2C_PAYLOAD);
        ASSERT_TRUE(driver_->send(id, p.data()));
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        CommonTaskRound_5934D();
    }

    void configure(uint8_t macid, uint8_t rate_cfg, uint8_t bw_cfg, uint32_t mask)
    {
        SetMediaStatus_5934D_ROM(macid, 1);
        h2c(H2CID_MACID_CFG, {macid, rate_cfg, bw_cfg, uint8_t(mask), uint8_t(mask >> 8),
                              uint8_t(mask >> 16), uint8_t(mask >> 24)});
    }

    // The MAC counts a report; the TBTT raises signal 1 and the common task decides.
    static void report(uint8_t macid, uint16_t total, uint8_t drop, Counts rty)
    {
        wlan_txrpt_counts c{};
        c.total = total;
        c.drop = drop;
        for (unsigned i = 0; i < 5; ++i) c.rty[i] = rty[i];
        wlan_mac_sim_txrpt_feed(macid, &c);
    }
    static void decide()
    {
        wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);  // TBTT
        CommonTaskRound_5934D();
    }
    static void report_and_decide(uint8_t macid, uint16_t total, uint8_t drop, Counts rty)
    {
        report(macid, total, drop, rty);
        decide();
    }
    // The hardware ends a try (result bit 7, bit 6 when it failed) with the try-done interrupt.
    static void end_try(uint8_t macid, bool failed)
    {
        wlan_mac_sim_poke8(RA_REG_TRY_RESULT(macid), failed ? 0xC0 : 0x80);
        wlan_mac_sim_raise8(WLAN_MAC(0x137), 0x20);
        CommonTaskRound_5934D();
    }

    static uint8_t rate(uint8_t macid) { return wlan_mac_sim_peek8(RA_REG_RATE(macid)); }
    static void set_rate(uint8_t macid, uint8_t r) { wlan_mac_sim_poke8(RA_REG_RATE(macid), r); }
    static STAINFO_RA& st(uint8_t macid) { return SysMib.qpm.stainfo_ra[macid]; }

    std::vector<C2H_EVT_HDR> c2h(uint8_t id) const
    {
        std::vector<C2H_EVT_HDR> out;
        for (const C2H_EVT_HDR& r : driver_->received())
            if (r.cmd_id == id) out.push_back(r);
        return out;
    }

    std::unique_ptr<WlanDriverSim> driver_;
};

TEST_F(RateAdapt, StartUpValuesAndTheMaskOfTheConfiguration)
{
    for (unsigned i = 0; i < RA_RATE_NUM; ++i) {
        EXPECT_EQ(SysMib.qpm.RA.PCR_MA[i], 90) << i;
        EXPECT_EQ(SysMib.qpm.RA.PCR_VAR[i], 0) << i;
    }
    for (uint8_t m = 0; m < RA_MACID_NUM; ++m) {
        EXPECT_EQ(wlan_mac_sim_peek32(RA_REG_BLOCK(m)), 0x8000000Bu) << int(m);
        EXPECT_EQ(st(m).highest_rate, 19);
        EXPECT_EQ(st(m).PT_smooth_factor, 192);
        EXPECT_EQ(st(m).ra_candidate_rate1, 11);
        EXPECT_EQ(st(m).RateID, 1);
        EXPECT_EQ(st(m).SGI, 1);
        EXPECT_EQ(st(m).NUM_SS, 1);
    }
    EXPECT_EQ(mac32(0x430), 0x01000000u);
    EXPECT_EQ(mac32(0x434), 0x08060402u);
    EXPECT_EQ(pARFB_table, ARFB_table);
    EXPECT_EQ(pRATE_UP_FAIL_WAITING, RATE_UP_FAIL_WAITING);

    // the driver's mask within fallback entry 7 (OFDM): 4..11
    configure(0, kOfdmCfg, 0, kOfdmMask);
    EXPECT_EQ(st(0).highest_rate, 11);
    EXPECT_EQ(st(0).lowest_rate, 4);
}

TEST_F(RateAdapt, AnEmptyReportChangesNothingAndIsNotReset)
{
    configure(0, kOfdmCfg, 0, kOfdmMask);
    set_rate(0, 8);
    st(0).fast_dec_sucess = 1;
    const STAINFO_RA before = st(0);
    const rate_adaptive_general ra = SysMib.qpm.RA;
    const size_t reports = c2h(C2HID_RA_RPT).size();
    wlan_rom_sim_clear();
    report_and_decide(0, 0, 0, {0, 0, 0, 0, 0});
    EXPECT_EQ(std::memcmp(&st(0), &before, sizeof before), 0);
    EXPECT_EQ(rate(0), 8);
    EXPECT_EQ(wlan_rom_sim_count("ResetTxrpt_5934D_ROM"), 0u);
    EXPECT_EQ(std::memcmp(SysMib.qpm.RA.PCR_MA, ra.PCR_MA, sizeof ra.PCR_MA), 0);
    EXPECT_EQ(SysMib.qpm.RA.ra_counter, uint8_t(ra.ra_counter + 1));  // it did run
    EXPECT_EQ(c2h(C2HID_RA_RPT).size(), reports);
}

TEST_F(RateAdapt, FastDecisionRaisesAtTheSecondCleanReportInARow)
{
    struct Case {
        const char* name;
        std::vector<Counts> reports;  // each of total 3
        std::vector<uint8_t> rates;   // after each
    };
    const Counts clean{3, 0, 0, 0, 0}, retried{2, 1, 0, 0, 0}, bad{1, 0, 2, 0, 0};
    const Case cases[] = {
        {"two clean", {clean, clean}, {8, 9}},
        {"a retry between", {clean, retried, clean, clean}, {8, 8, 8, 9}},
        {"more than half late", {bad}, {7}},
        {"four clean", {clean, clean, clean, clean}, {8, 9, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRAInfo_5934D_RAM();
        configure(0, kOfdmCfg, 0, kOfdmMask);
        set_rate(0, 8);
        for (size_t i = 0; i < c.reports.size(); ++i) {
            report_and_decide(0, 3, 0, c.reports[i]);
            EXPECT_EQ(rate(0), c.rates[i]) << i;
            EXPECT_EQ(st(0).TOTAL, 0) << i;  // reset each time
        }
    }
    const auto rpt = c2h(C2HID_RA_RPT);
    ASSERT_FALSE(rpt.empty());
    EXPECT_EQ(rpt.back().cmd_len, 4);
    EXPECT_EQ(rpt.back().content[0], 10);  // new rate, MAC id, 0, reason 0 (no try)
    EXPECT_EQ(rpt.back().content[1], 0);
    EXPECT_EQ(rpt.back().content[2], 0);
    EXPECT_EQ(rpt.back().content[3], 0);
}

TEST_F(RateAdapt, MovingAverageStaysWithinItsBoundsOverALongRandomRun)
{
    configure(0, kHtCfg, 0, kHtMask);
    set_rate(0, 12);
    configure(1, kOfdmCfg, 0, kOfdmMask);
    SetMediaStatus_5934D_ROM(3, 1);
    h2c(H2CID_MACID_CFG, {3, uint8_t(kHtCfg | 1u << 5), 0x01, 0x00, 0xF0, 0x0F, 0x00});
    const unsigned seed = 70;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    unsigned tries = 0, ups = 0, downs = 0;
    for (unsigned round = 0; round < 3000; ++round) {
        for (uint8_t m : {0, 1, 3}) {
            if (st(m).trying_enable && rng() % 2) {
                end_try(m, rng() % 3 == 0);
                ++tries;
            }
            Counts rty{};
            const unsigned spread = 1 + rng() % 4;  // how far the retries reach
            const unsigned n = rng() % 60;
            for (unsigned k = 0; k < n; ++k) ++rty[std::min<unsigned>(rng() % (spread + 1), 4)];
            const uint8_t drop = uint8_t(rng() % 8 == 0 ? rng() % 12 : 0);
            report(m, uint16_t(n + drop), drop, rty);
        }
        const uint8_t before = rate(0);
        decide();
        if (rate(0) != before) (rate(0) & 0x7F) > (before & 0x7F) ? ++ups : ++downs;
        for (unsigned i = 0; i < RA_RATE_NUM; ++i) {
            ASSERT_LE(SysMib.qpm.RA.PCR_MA[i], 100) << "round " << round << " index " << i;
            ASSERT_LE(SysMib.qpm.RA.PCR_VAR[i], 15) << "round " << round << " index " << i;
        }
        for (uint8_t m : {0, 1, 3}) {
            const unsigned index = rate(m) & 0x7F;
            ASSERT_GE(index, st(m).lowest_rate) << "round " << round << " MAC id " << int(m);
            ASSERT_LE(index, st(m).highest_rate) << "round " << round << " MAC id " << int(m);
        }
    }
    // the run went both ways and through tries
    EXPECT_GT(tries, 10u);
    EXPECT_GT(ups, 5u);
    EXPECT_GT(downs, 5u);
}

TEST_F(RateAdapt, FixedRateModeHoldsTheConfiguredStationAtEveryDecision)
{
    configure(0, uint8_t(kHtCfg | 1u << 5), 0, kHtMask);  // RSSI 46: starts at the top
    configure(1, kOfdmCfg, 0, kOfdmMask);
    set_rate(1, 11);
    wlan_mac_sim_poke8(RA_REG_FIXED_MODE, 1);
    wlan_mac_sim_poke8(RA_REG_FIXED_MACID, 0);
    wlan_mac_sim_poke8(RA_REG_FIXED_RATE, 0x8E);  // MCS 2 with SGI
    wlan_mac_sim_poke8(RA_REG_FIXED_BW, 0xFE);    // bandwidth 2
    const struct {
        uint16_t total;
        uint8_t drop;
        Counts rty;
    } reports[] = {
        {3, 0, {3, 0, 0, 0, 0}}, {40, 0, {40, 0, 0, 0, 0}},   {50, 12, {10, 10, 10, 4, 4}},
        {2, 2, {0, 0, 0, 0, 0}}, {30, 0, {0, 10, 10, 10, 0}}, {60, 0, {60, 0, 0, 0, 0}},
    };
    uint8_t other = rate(1);
    for (const auto& r : reports) {
        report(0, r.total, r.drop, r.rty);
        report(1, 30, 0, {0, 10, 10, 10, 0});  // poor: MAC id 1 keeps adapting
        decide();
        EXPECT_EQ(rate(0), 0x8E);
        EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_BW(0)) & 0x03, 2);
        EXPECT_LE(rate(1), other);
        other = rate(1);
    }
    EXPECT_LT(rate(1), 11);
}

TEST_F(RateAdapt, AtTheHighestRateOfdmNeverRisesAndHtGainsSgiOnce)
{
    configure(0, kOfdmCfg, 0, kOfdmMask);
    set_rate(0, 11);
    for (int i = 0; i < 6; ++i) report_and_decide(0, 40, 0, {40, 0, 0, 0, 0});
    EXPECT_EQ(rate(0), 11);
    EXPECT_TRUE(c2h(C2HID_RA_RPT).empty());

    InitRAInfo_5934D_RAM();
    configure(0, uint8_t(kHtCfg | 1u << 5), 0, kHtMask);
    ASSERT_EQ(rate(0), 19);
    const size_t first = c2h(C2HID_RA_RPT).size();
    report_and_decide(0, 40, 0, {40, 0, 0, 0, 0});
    EXPECT_EQ(rate(0), 19 | RA_RATE_SGI);  // tried with SGI
    EXPECT_EQ(st(0).trying_enable, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_CTRL(0)) & 0x80, 0x80);
    end_try(0, false);
    EXPECT_EQ(st(0).trying_enable, 0);
    EXPECT_EQ(rate(0), 19 | RA_RATE_SGI);
    for (int i = 0; i < 6; ++i) report_and_decide(0, 40, 0, {40, 0, 0, 0, 0});
    EXPECT_EQ(rate(0), 19 | RA_RATE_SGI);
    const auto rpt = c2h(C2HID_RA_RPT);
    ASSERT_EQ(rpt.size(), first + 2);  // the try's start and its end, nothing after
    EXPECT_EQ(rpt[first].content[0], 0x93);
    EXPECT_EQ(rpt[first].content[3], C2H_RA_RPT_REASON_TRY);
    EXPECT_EQ(rpt[first + 1].content[0], 0x93);
    EXPECT_EQ(rpt[first + 1].content[3], 0);
}

// Completion ratios F (of the attempts) against the down thresholds RATE_DOWN_PROB - 3 of an
// OFDM station, all packets sent (G = 100, so only the ratio decides): at or below a rate's
// threshold it steps down one rate of the mask, just above it the rate holds.
TEST_F(RateAdapt, AFallingRatioStepsDownThroughTheThresholds)
{
    struct Row {
        uint8_t f;
        Counts rty;    // first attempt, 1 and 2 retries: C / (C + RTY1 + 2 RTY2) = F
        uint8_t rate;  // after it
    };
    const Row rows[] = {
        {86, {72, 14, 0, 0, 0}, 10},  // 11: threshold 89 - 3
        {72, {44, 28, 0, 0, 0}, 9},   // 10: 75 - 3
        {64, {28, 36, 0, 0, 0}, 8},   // 9: 67 - 3
        {72, {44, 28, 0, 0, 0}, 7},   // 8: 75 - 3
        {64, {28, 36, 0, 0, 0}, 6},   // 7: 67 - 3
        {72, {44, 28, 0, 0, 0}, 5},   // 6: 75 - 3
        {64, {28, 36, 0, 0, 0}, 4},   // 5: 67 - 3
        {47, {0, 41, 6, 0, 0}, 4},    // 4: 50 - 3, but the lowest rate
        {49, {0, 47, 2, 0, 0}, 4},    // just above: holds
    };
    configure(0, kOfdmCfg, 0, kOfdmMask);
    set_rate(0, 11);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "F " << int(r.f) << " at rate " << int(rate(0)));
        const uint16_t total = uint16_t(r.rty[0] + r.rty[1] + r.rty[2]);
        ASSERT_EQ(Count_Ratio_5934D_ROM(total, uint16_t(total + r.rty[1] + 2 * r.rty[2])), r.f);
        report_and_decide(0, total, 0, r.rty);
        EXPECT_EQ(rate(0), r.rate);
        EXPECT_EQ(st(0).trying_enable, 0);  // OFDM steps down without a try
    }
    EXPECT_EQ(st(0).no_rate_up_cnt, 1);  // the last one held
    EXPECT_NE(st(0).TOTAL, 0);           // and kept its report
}

TEST_F(RateAdapt, ARateIndexFromTheHardwareAbove19IsHeldAt19)
{
    configure(0, kHtCfg, 0, kHtMask);
    set_rate(0, 0x7F);
    report_and_decide(0, 40, 0, {40, 0, 0, 0, 0});
    // index 19, the highest: the SGI try, with the try length of index 19
    EXPECT_EQ(rate(0), 0x93);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_CTRL(0)), 0x80 | TRYING_NECESSARY_idx[19] * 8);
    EXPECT_GT(SysMib.qpm.RA.PCR_MA[19], 90);
    // a try to a rate byte of all ones
    InitialRateUpdate_5934D_RAM(1, 0xFF, 1, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_CTRL(1)), 0x80 | TRYING_NECESSARY_idx[19] * 8);
}

TEST_F(RateAdapt, RateReportsAverageRatesAndDebugCodesReachTheDriver)
{
    // C2H 0x0C: reason 5 when a try starts, 0 otherwise; the try-start register; the mirror
    InitialRateUpdate_5934D_RAM(3, 0x8D, 1, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_START), 2);  // PCR_VAR[0] is not above 2
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_BW(3)) & 0x03, 1);
    InitialRateUpdate_5934D_RAM(3, 12, 0, 0);
    InitialRateUpdate_5934D_RAM(0, 13, 0, 0);
    SysMib.rwu_func_en = 0x01;  // remote wake-up on: no mirror
    InitialRateUpdate_5934D_RAM(0, 14, 0, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_MACID0_RATE), 13);
    SysMib.rwu_func_en = 0;
    CommonTaskRound_5934D();
    auto rpt = c2h(C2HID_RA_RPT);
    ASSERT_EQ(rpt.size(), 4u);
    const uint8_t want[4][4] = {{0x8D, 3, 0, 5}, {12, 3, 0, 0}, {13, 0, 0, 0}, {14, 0, 0, 0}};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(rpt[i].cmd_len, 4);
        for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(rpt[i].content[b], want[i][b]) << i << "." << b;
    }

    // C2H 0x26 every 20th decision: MAC id 0 held at 6 Mbit/s, MAC id 1 never decided
    configure(0, kOfdmCfg, 0, kOfdmMask);
    configure(1, kOfdmCfg, H2C_MACID_CFG_DISRA, kOfdmMask);
    wlan_mac_sim_poke8(RA_REG_FIXED_MODE, 1);
    wlan_mac_sim_poke8(RA_REG_FIXED_MACID, 0);
    wlan_mac_sim_poke8(RA_REG_FIXED_RATE, 4);
    set_rate(0, 4);
    SysMib.qpm.RA.ra_counter = 0;
    for (int i = 0; i < 19; ++i) report_and_decide(0, 10, 0, {10, 0, 0, 0, 0});
    EXPECT_TRUE(c2h(C2HID_AVG_RATE_RPT).empty());
    report_and_decide(0, 10, 0, {10, 0, 0, 0, 0});
    auto avg = c2h(C2HID_AVG_RATE_RPT);
    ASSERT_EQ(avg.size(), 2u);
    EXPECT_EQ(avg[0].cmd_len, 2);
    EXPECT_EQ(avg[0].content[0], 0);
    EXPECT_EQ(avg[0].content[1], PHY_RATE[4]);
    EXPECT_EQ(avg[1].content[0], 1);
    EXPECT_EQ(avg[1].content[1], 255);  // nothing sent
    for (int i = 0; i < 20; ++i) decide();
    EXPECT_EQ(c2h(C2HID_AVG_RATE_RPT).size(), 4u);

    // C2H 0xFE only while the firmware trace is on (the ROM sets it through pDEBUG)
    wlan_mac_sim_poke8(RA_REG_FIXED_MODE, 0);
    report_and_decide(0, 10, 0, {10, 0, 0, 0, 0});
    EXPECT_TRUE(c2h(C2HID_DEBUG_CODE).empty());
    if (st(0).trying_enable) end_try(0, true);
    *pDEBUG = 1;
    report_and_decide(0, 12, 0, {12, 0, 0, 0, 0});
    const auto dbg = c2h(C2HID_DEBUG_CODE);
    ASSERT_FALSE(dbg.empty());
    EXPECT_EQ(dbg[0].cmd_len, 12);
    const uint8_t first[8] = {1, 1, 1, 0, 0, 0, 12, 0};  // statistics: 1, MAC id 0, TOTAL 12
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(dbg[0].content[b], first[b]) << b;
    *pDEBUG = 0;
    if (st(0).trying_enable) end_try(0, true);
    const size_t n = c2h(C2HID_DEBUG_CODE).size();
    report_and_decide(0, 12, 0, {12, 0, 0, 0, 0});
    EXPECT_EQ(c2h(C2HID_DEBUG_CODE).size(), n);
}

TEST_F(RateAdapt, MacIdConfigurationThroughTheMailbox)
{
    for (uint32_t i = 0; i < 7; ++i) {
        wlan_mac_sim_poke8(RA_REG_ARFB9 + i, uint8_t(0x11 + i));
        wlan_mac_sim_poke8(RA_REG_ARFB10 + i, uint8_t(0x21 + i));
    }
    struct Case {
        uint8_t k;     // byte 1 bits 5-6
        uint8_t rssi;  // device_rssi after
        bool by_rssi;
    };
    const Case cases[] = {{0, 77, false}, {1, 46, true}, {2, 30, true}, {3, 14, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.k));
        st(2).device_rssi = 77;
        st(2).BW_setting = 3;
        wlan_rom_sim_clear();
        configure(2, uint8_t(12 | c.k << 5 | 0x80), 0x12, 0x000FF000u);
        EXPECT_EQ(wlan_mac_sim_peek32(RA_REG_RATE_MASK(2)), 0x000FF000u);
        for (unsigned i = 0; i < 7; ++i) {
            EXPECT_EQ(ARFB_table[9 * 7 + i], 0x11 + i);
            EXPECT_EQ(ARFB_table[10 * 7 + i], 0x21 + i);
        }
        EXPECT_EQ(st(2).RateID, 12);
        EXPECT_EQ(st(2).SGI, 1);
        EXPECT_EQ(st(2).VHT_EN, 1);
        EXPECT_EQ(st(2).Initial_BW, 2);
        EXPECT_EQ(st(2).BW_setting, 2);
        EXPECT_EQ(st(2).highest_rate, 19);
        EXPECT_EQ(st(2).lowest_rate, 12);
        EXPECT_EQ(st(2).device_rssi, c.rssi);
        char call[48];
        std::snprintf(call, sizeof call, "InitialRateByRssi_5934D_ROM(2,%x)", unsigned(c.rssi));
        EXPECT_EQ(wlan_rom_sim_count(call), c.by_rssi ? 1u : 0u);
        EXPECT_EQ(wlan_rom_sim_count("InitialRateByRssi"), c.by_rssi ? 1u : 0u);
        EXPECT_EQ(wlan_rom_sim_count("ArfrRefresh_5934D_ROM(2)"), 1u);
    }
    // the bandwidth setting stays with byte 2 bit 3; MAC ids above 15 are refused
    configure(2, 12, 0x08 | 0x01, 0x000FF000u);
    EXPECT_EQ(st(2).Initial_BW, 1);
    EXPECT_EQ(st(2).BW_setting, 2);
    const STAINFO_RA before = st(2);
    wlan_rom_sim_clear();
    h2c(H2CID_MACID_CFG, {0x7F, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(wlan_rom_sim_count("ArfrRefresh"), 0u);
    EXPECT_EQ(std::memcmp(&st(2), &before, sizeof before), 0);
    EXPECT_EQ(mac8(0x1C0), 0);
}

TEST_F(RateAdapt, TryDoneEndsTriesAndReportsOneWithoutATry)
{
    configure(0, uint8_t(kHtCfg | 1u << 5), 0, kHtMask);
    set_rate(0, 14);
    // a rise with trying: the SGI try of the same index first, then the candidate
    RateUp_5934D_RAM(0, 1);
    EXPECT_EQ(rate(0), 14 | RA_RATE_SGI);
    EXPECT_EQ(st(0).ra_candidate_rate2, 15);
    EXPECT_EQ(st(0).multi_try_times, 2);
    end_try(0, false);  // went well: the next try at the candidate
    EXPECT_EQ(rate(0), 15);
    EXPECT_EQ(st(0).trying_enable, 1);
    end_try(0, true);  // failed: the try ends where the rate stands
    EXPECT_EQ(st(0).trying_enable, 0);
    EXPECT_EQ(st(0).multi_try_times, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_CTRL(0)) & 0x80, 0);

    // a try-done report without a try running
    st(0).trying_enable = 1;
    wlan_mac_sim_poke8(RA_REG_TRY_CTRL(0), 0);
    end_try(0, false);
    EXPECT_EQ(mac8(0x1C1) & RA_ERR1_TRY_DONE, RA_ERR1_TRY_DONE);
}

TEST_F(RateAdapt, StepsDownDropSgiFirstAndTryAnHtCandidateWithSgi)
{
    configure(0, kHtCfg, 0, kHtMask);
    set_rate(0, 16 | RA_RATE_SGI);
    RateDownStep_5934D_RAM(0, 1, 1);  // SGI in use: the same index without it
    EXPECT_EQ(rate(0), 16);
    EXPECT_EQ(st(0).trying_enable, 0);
    RateDownStep_5934D_RAM(0, 1, 1);  // the candidate 15 (above 12) is tried with SGI
    EXPECT_EQ(rate(0), 15 | RA_RATE_SGI);
    EXPECT_EQ(st(0).ra_candidate_rate2, 15);
    EXPECT_EQ(st(0).multi_try_times, 3);
    EXPECT_EQ(st(0).trying_enable, 1);
    EXPECT_EQ(st(0).rate_UpDown, 2);
    for (int i = 0; i < 3; ++i) end_try(0, false);  // each good try counts one down
    EXPECT_EQ(st(0).multi_try_times, 0);
    EXPECT_EQ(st(0).trying_enable, 1);
    end_try(0, false);  // the last: the candidate without a try
    EXPECT_EQ(rate(0), 15);
    EXPECT_EQ(st(0).trying_enable, 0);
    set_rate(0, 12);
    RateDownStep_5934D_RAM(0, 1, 1);  // the lowest rate: nothing
    EXPECT_EQ(rate(0), 12);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TRY_CTRL(0)) & 0x80, 0);
}

TEST_F(RateAdapt, TheBluetoothRateOffsetWidensTheThresholds)
{
    // F 86 at 54 Mbit/s steps down (threshold 89 - 3) unless the coexistence's offset applies
    for (uint8_t offset : {0, 30}) {
        SCOPED_TRACE(int(offset));
        InitRAInfo_5934D_RAM();
        h2c(H2CID_BT_WIFI_CTRL, {H2C_BTWIFI_RA_OFFSET, uint8_t(offset ? 1 : 0), offset, 0, 0, 0});
        configure(0, kOfdmCfg, 0, kOfdmMask);
        set_rate(0, 11);
        report_and_decide(0, 86, 0, {72, 14, 0, 0, 0});
        EXPECT_EQ(rate(0), offset ? 11 : 10);
    }
}

TEST_F(RateAdapt, TheCounterFullInterruptCollectsTheReport)
{
    configure(0, kOfdmCfg, 0, kOfdmMask);
    report(0, 250, 0, {250, 0, 0, 0, 0});
    report(0, 10, 3, {0, 10, 0, 0, 0});
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TXRPT_RTY(0, 1)), 10);
    report(0, 250, 0, {0, 250, 0, 0, 0});  // the 8-bit count of one retry fills
    EXPECT_EQ(st(0).RTY[1], 255);          // collected by the interrupt at once
    EXPECT_EQ(st(0).TOTAL, 510);
    EXPECT_EQ(st(0).DROP, 3);
    EXPECT_EQ(st(0).BUPDATE, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(RA_REG_TXRPT_RTY(0, 1)), 0);  // the counters start again
}

}  // namespace
