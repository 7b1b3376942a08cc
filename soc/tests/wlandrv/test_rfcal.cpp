// IQK with its vote, the power-tracking hooks, LCK and the synthesizer steps, the thermal read and
// the RF path switch, on the PHY register model.

#include <cstring>

#include "qnl_wlan_if.h"
#include "rfcal_fixture.h"
#include "wlandrv_rfcal.h"

namespace {

// Scripts the reports of one IQK run whose first TX and first RX attempts succeed.
void script_run(uint32_t tx_x, uint32_t tx_y, uint32_t rx_x, uint32_t rx_y)
{
    for (int i = 0; i < 3; ++i) {
        wlan_phy_sim_script_bb(0xE94, tx_x << 16);
        wlan_phy_sim_script_bb(0xE9C, tx_y << 16);
    }
    for (int i = 0; i < 4; ++i) wlan_phy_sim_script_bb(0xEAC, rx_y << 16);
    for (int i = 0; i < 2; ++i) wlan_phy_sim_script_bb(0xEA4, rx_x << 16);
}

size_t count(const std::vector<std::string>& t, const std::string& l)
{
    return size_t(std::count(t.begin(), t.end(), l));
}

int32_t sext10(int32_t v)
{
    v &= 0x3FF;
    return v & 0x200 ? v - 0x400 : v;
}

}  // namespace

// ---- IQK ----

TEST_F(RfcalTest, SimilarityLimitIsFive)
{
    struct Case {
        int entry;
        int32_t a, b;
        bool similar;
    } cases[] = {
        {0, 0x100, 0x105, true}, {0, 0x100, 0x106, false}, {0, 0x105, 0x100, true},
        {1, 0x3FE, 0x003, true},  // -2 and 3: sign-extended, 5 apart
        {1, 0x3FE, 0x004, false}, {3, 0x000, 0x005, true},
        {3, 0x000, 0x006, false},
    };
    for (const Case& c : cases) {
        iqk_result_t r = {{0x100, 0, 0x100, 0}, {0x100, 0, 0x100, 0}, {0}, {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
        r[0][c.entry] = c.a;
        r[1][c.entry] = c.b;
        EXPECT_EQ(phy_simularity_compare_5934d(&dm, r, 0, 1), c.similar) << "entry " << c.entry << " " << c.a << "/" << c.b;
    }
}

TEST_F(RfcalTest, SimilarityMergesAgreeingPairs)
{
    // TX pair differs, RX pair agrees: the RX pair of row c1 is merged, the TX pair keeps its start
    iqk_result_t r = {{0x100, 0x10, 0x0F0, 0x20}, {0x120, 0x10, 0x0F2, 0x21}, {0}, {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
    EXPECT_FALSE(phy_simularity_compare_5934d(&dm, r, 0, 1));
    EXPECT_EQ(r[3][0], 0x100);
    EXPECT_EQ(r[3][1], 0);
    EXPECT_EQ(r[3][2], 0x0F0);
    EXPECT_EQ(r[3][3], 0x20);
    EXPECT_EQ(r[3][4], 0);
    EXPECT_EQ(r[3][6], 0);

    // RX mismatch where c1's RX pair sums to 0: candidate c2, its TX pair goes to row 3
    iqk_result_t s = {{0x101, 0x11, 0, 0}, {0x102, 0x12, 0x0F0, 0}, {0}, {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
    EXPECT_FALSE(phy_simularity_compare_5934d(&dm, s, 0, 1));
    EXPECT_EQ(s[3][0], 0x102);
    EXPECT_EQ(s[3][1], 0x12);
}

TEST_F(RfcalTest, TwoSimilarRunsEndAfterRunTwo)
{
    script_run(0x101, 0x3FA, 0x0F8, 0x010);
    script_run(0x104, 0x3FC, 0x0FA, 0x012);
    script_run(0x200, 0x100, 0x100, 0x100);  // a third run would use these
    phy_iq_calibrate_5934d(&dm);
    dm_rf_calibration_struct& cal = dm.rf_calibrate_info;
    EXPECT_EQ(cal.rege94, 0x101);
    EXPECT_EQ(cal.rege9c, 0x3FA);
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xE94), 6u);  // two runs of three reads
    const iqk_matrix_regs_setting& place = cal.iqk_matrix_reg_setting[qpm_get_right_chnl_place_for_iqk(1)];
    EXPECT_TRUE(place.is_iqk_done);
    EXPECT_EQ(place.value[0][0], 0x101);
    EXPECT_EQ(place.value[0][2], 0x0F8);
    EXPECT_EQ(place.value[0][3], 0x010);
}

TEST_F(RfcalTest, VoteByThirdRun)
{
    struct Case {
        uint32_t x0, x1, x2;
        int32_t want_x;
    } cases[] = {
        {0x100, 0x120, 0x103, 0x100},  // runs 0 and 2 agree
        {0x100, 0x120, 0x122, 0x120},  // runs 1 and 2 agree
        {0x100, 0x120, 0x140, 0x100},  // none: the merged row keeps its TX start
    };
    for (const Case& c : cases) {
        SetUp();
        script_run(c.x0, 0, 0x0F0, 0x10);
        script_run(c.x1, 0, 0x0F0, 0x10);
        script_run(c.x2, 0, 0x0F0, 0x10);
        phy_iq_calibrate_5934d(&dm);
        EXPECT_EQ(wlan_phy_sim_bb_reads(0xE94), 9u);
        EXPECT_EQ(dm.rf_calibrate_info.rege94, c.want_x) << std::hex << c.x0 << " " << c.x1 << " " << c.x2;
        const iqk_matrix_regs_setting& place = dm.rf_calibrate_info.iqk_matrix_reg_setting[0];
        EXPECT_TRUE(place.is_iqk_done);
        EXPECT_EQ(place.value[0][2], 0x0F0);
    }
}

TEST_F(RfcalTest, TxFailingAllNineAttempts)
{
    wlan_phy_sim_script_bb(0xEAC, 1u << 28);  // every TX report fails
    iqk_result_t r = {{0}, {0}, {0}, {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
    r[0][0] = 0x55;
    _phy_iq_calibrate_5934d(&dm, r, 0);
    EXPECT_EQ(r[0][0], 0x100);
    EXPECT_EQ(r[0][1], 0);
    // nine TX attempts of four report reads, then nine RX attempts failing in step 1
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xE94), 9u + 9u);
    EXPECT_EQ(r[0][2], 0);
    EXPECT_EQ(count(trace("B"), "B E4C FFFFFFFF 802911"), 9u);
}

TEST_F(RfcalTest, RxResultTxOnlyVersusFull)
{
    struct Case {
        uint32_t eac, ea4;
        uint8_t want;
    } cases[] = {
        {0x00100000, 0x00F00000, 3},
        {0x08100000, 0x00F00000, 1},  // bit 27
        {0x00360000, 0x00F00000, 1},  // RX Y 0x036
        {0x00100000, 0x01320000, 1},  // RX X 0x132
        {0x10000000, 0x00F00000, 0},  // step 1 fails
    };
    for (const Case& c : cases) {
        SetUp();
        wlan_phy_sim_script_bb(0xE94, 0x01000000);
        wlan_phy_sim_script_bb(0xE9C, 0x00050000);
        wlan_phy_sim_script_bb(0xEAC, c.eac);
        wlan_phy_sim_script_bb(0xEA4, c.ea4);
        EXPECT_EQ(phy_path_a_rx_iqk_5934d(&dm), c.want) << std::hex << c.eac << " " << c.ea4;
    }
}

TEST_F(RfcalTest, RxFailureGivesTxOnlyMatrix)
{
    // every run: TX fine, RX only the TX part: entry 2 stays 0, the RX matrix is not written
    for (int i = 0; i < 6; ++i) wlan_phy_sim_script_bb(0xE94, 0x01000000);
    wlan_phy_sim_script_bb(0xE9C, 0x00000000);
    wlan_phy_sim_script_bb(0xEAC, 1u << 27);
    wlan_phy_sim_set_bb(0xC80, 0x1FEu << 22);
    phy_iq_calibrate_5934d(&dm);
    EXPECT_EQ(dm.rf_calibrate_info.rege94, 0x100);
    auto t = trace("B");
    EXPECT_EQ(count(t, "B C80 3FF 1FE"), 1u);  // (0x100 * 0x1FE) >> 8
    for (const auto& l : t) EXPECT_NE(l.rfind("B C14 ", 0), 0u) << l;
}

TEST_F(RfcalTest, GrantRefused101TimesStillCalibrates)
{
    wlan_phy_sim_set_grant_refusals(101);
    script_run(0x100, 0, 0x100, 0);
    uint64_t start = wlan_mac_sim_now_us();
    phy_iq_calibrate_5934d(&dm);
    auto g = trace("G");
    ASSERT_EQ(g.size(), 102u);
    EXPECT_EQ(count(g, "G 1 0 0"), 101u);
    EXPECT_EQ(g.back(), "G 0 0 0");
    // 100 waits of 10 ms between the 101 asks, the IQK ran after them
    wlan_phy_sim_entry first_bb{};
    for (size_t i = 0; i < wlan_phy_sim_log_size(); ++i)
        if (wlan_phy_sim_log_at(i).space == 'R') {
            first_bb = wlan_phy_sim_log_at(i);
            break;
        }
    EXPECT_EQ(first_bb.time_us - start, 1000000u);
    EXPECT_TRUE(dm.rf_calibrate_info.iqk_matrix_reg_setting[0].is_iqk_done);
}

TEST_F(RfcalTest, GrantGivenAtOnce)
{
    script_run(0x100, 0, 0x100, 0);
    phy_iq_calibrate_5934d(&dm);
    EXPECT_EQ(trace("G"), (std::vector<std::string>{"G 1 0 1", "G 0 0 0"}));
}

TEST_F(RfcalTest, Bw10MClearsRfDeBit16)
{
    for (int on = 0; on < 2; ++on) {
        SetUp();
        script_run(0x100, 0, 0x100, 0);
        wlan_phy_sim_set_rf(0x00, 0x12345);
        wlan_phy_sim_script_rf(0xDE, 0xFFFFF);  // every read of RF 0xDE answers all ones
        qorx_wlan_set_bw_10M(uint8_t(on));
        phy_iq_calibrate_5934d(&dm);
        qorx_wlan_set_bw_10M(0);
        EXPECT_EQ(trace("R").back(), on ? "R DE FFFFF EFFFF" : "R 0 FFFFF 12345");
    }
}

TEST_F(RfcalTest, MatrixAtBothEndsOfTheSwingTable)
{
    struct Case {
        uint8_t index;
        int32_t x, y;
    } cases[] = {{0, 0x0F0, 0x3F0}, {42, 0x0F0, 0x3F0}, {0, 0x300, 0x010}, {42, 0x300, 0x010}};
    for (const Case& c : cases) {
        wlan_phy_sim_log_clear();
        set_iqk_matrix_5934d(&dm, c.index, 0, c.x, c.y);
        int32_t d = int32_t(ofdm_swing_table_new[c.index] >> 22);
        int32_t xd = sext10(c.x) * d, yd = sext10(c.y) * d;
        uint32_t a = uint32_t(xd >> 8) & 0x3FF, cc = uint32_t(yd >> 8) & 0x3FF;
        EXPECT_EQ(wlan_phy_sim_bb(0xC80), (uint32_t(d) << 22) | ((cc & 0x3F) << 16) | a);
        EXPECT_EQ(wlan_phy_sim_bb(0xC94) >> 28, cc >> 6);
        EXPECT_EQ((wlan_phy_sim_bb(0xC4C) >> 24) & 1, (uint32_t(xd) >> 7) & 1);
    }
    set_iqk_matrix_5934d(&dm, 42, 0, 0, 0x10);
    EXPECT_EQ(wlan_phy_sim_bb(0xC80), ofdm_swing_table_new[42]);
    EXPECT_EQ(wlan_phy_sim_bb(0xC94) >> 28, 0u);
    EXPECT_EQ((wlan_phy_sim_bb(0xC4C) >> 24) & 1, 0u);
}
