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
        {0, 0x100, 0x105, true},  {0, 0x100, 0x106, false}, {0, 0x105, 0x100, true},
        {1, 0x3FE, 0x003, true},  // -2 and 3: sign-extended, 5 apart
        {1, 0x3FE, 0x004, false}, {3, 0x000, 0x005, true},  {3, 0x000, 0x006, false},
    };
    for (const Case& c : cases) {
        iqk_result_t r = {{0x100, 0, 0x100, 0},
                          {0x100, 0, 0x100, 0},
                          {0},
                          {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
        r[0][c.entry] = c.a;
        r[1][c.entry] = c.b;
        EXPECT_EQ(phy_simularity_compare_5934d(&dm, r, 0, 1), c.similar)
            << "entry " << c.entry << " " << c.a << "/" << c.b;
    }
}

TEST_F(RfcalTest, SimilarityMergesAgreeingPairs)
{
    // TX pair differs, RX pair agrees: the RX pair of row c1 is merged, the TX pair keeps its start
    iqk_result_t r = {{0x100, 0x10, 0x0F0, 0x20},
                      {0x120, 0x10, 0x0F2, 0x21},
                      {0},
                      {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
    EXPECT_FALSE(phy_simularity_compare_5934d(&dm, r, 0, 1));
    EXPECT_EQ(r[3][0], 0x100);
    EXPECT_EQ(r[3][1], 0);
    EXPECT_EQ(r[3][2], 0x0F0);
    EXPECT_EQ(r[3][3], 0x20);
    EXPECT_EQ(r[3][4], 0);
    EXPECT_EQ(r[3][6], 0);

    // RX mismatch where c1's RX pair sums to 0: candidate c2, its TX pair goes to row 3
    iqk_result_t s = {{0x101, 0x11, 0, 0},
                      {0x102, 0x12, 0x0F0, 0},
                      {0},
                      {0x100, 0, 0x100, 0, 0x100, 0, 0x100, 0}};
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
    const iqk_matrix_regs_setting& place =
        cal.iqk_matrix_reg_setting[qpm_get_right_chnl_place_for_iqk(1)];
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
        EXPECT_EQ(dm.rf_calibrate_info.rege94, c.want_x)
            << std::hex << c.x0 << " " << c.x1 << " " << c.x2;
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
        {0x00100000, 0x00F00000, 3}, {0x08100000, 0x00F00000, 1},  // bit 27
        {0x00360000, 0x00F00000, 1},                               // RX Y 0x036
        {0x00100000, 0x01320000, 1},                               // RX X 0x132
        {0x10000000, 0x00F00000, 0},                               // step 1 fails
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

// ---- power tracking ----

TEST_F(RfcalTest, ConfigurationRecord)
{
    txpwrtrack_cfg cfg;
    std::memset(&cfg, 0xA5, sizeof cfg);
    configure_txpower_track_5934d(&cfg);
    EXPECT_EQ(cfg.swing_table_size_cck, 41);
    EXPECT_EQ(cfg.swing_table_size_ofdm, 43);
    EXPECT_EQ(cfg.threshold_iqk, 8);
    EXPECT_EQ(cfg.threshold_dpk, 0xA5);  // left untouched
    EXPECT_EQ(cfg.average_thermal_num, 4);
    EXPECT_EQ(cfg.rf_path_count, 1);
    EXPECT_EQ(cfg.thermal_reg_addr, 0x42u);
    EXPECT_EQ(cfg.odm_tx_pwr_track_set_pwr, &qpm_tx_pwr_track_set_pwr_5934d);
    EXPECT_EQ(cfg.do_iqk, &do_iqk_5934d);
    EXPECT_EQ(cfg.phy_lc_calibrate, &tunex_lck_trigger);
    EXPECT_EQ(cfg.get_delta_swing_table, &get_delta_swing_table_5934d);
    func_swing8814only untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(cfg.get_delta_swing_table8814only, untouched);
    EXPECT_EQ(cfg.get_delta_swing_xtal_table, &get_delta_swing_xtal_table_5934d);
    EXPECT_EQ(cfg.odm_txxtaltrack_set_xtal, &qpm_txxtaltrack_set_xtal_5934d);
}

TEST_F(RfcalTest, DeltaTablesByChannel)
{
    dm_rf_calibration_struct& cal = dm.rf_calibrate_info;
    uint8_t caller[2];
    struct Case {
        uint8_t ch;
        uint8_t* up;
        uint8_t* down;
    } cases[] = {
        {1, cal.delta_swing_table_idx_2ga_p, cal.delta_swing_table_idx_2ga_n},
        {14, cal.delta_swing_table_idx_2ga_p, cal.delta_swing_table_idx_2ga_n},
        {36, cal.delta_swing_table_idx_5ga_p[0], cal.delta_swing_table_idx_5ga_n[0]},
        {64, cal.delta_swing_table_idx_5ga_p[0], cal.delta_swing_table_idx_5ga_n[0]},
        {65, &caller[0], &caller[1]},
        {99, &caller[0], &caller[1]},
        {100, cal.delta_swing_table_idx_5ga_p[1], cal.delta_swing_table_idx_5ga_n[1]},
        {144, cal.delta_swing_table_idx_5ga_p[1], cal.delta_swing_table_idx_5ga_n[1]},
        {145, &caller[0], &caller[1]},
        {148, &caller[0], &caller[1]},
        {149, cal.delta_swing_table_idx_5ga_p[2], cal.delta_swing_table_idx_5ga_n[2]},
        {165, cal.delta_swing_table_idx_5ga_p[2], cal.delta_swing_table_idx_5ga_n[2]},
        {0, &caller[0], &caller[1]},
    };
    for (const Case& c : cases) {
        channel = c.ch;
        uint8_t *up = &caller[0], *down = &caller[1], *up_b = nullptr, *down_b = nullptr,
                *up_cck = nullptr, *down_cck = nullptr;
        get_delta_swing_table_5934d(&dm, &up, &down, &up_b, &down_b, &up_cck, &down_cck);
        EXPECT_EQ(up, c.up) << int(c.ch);
        EXPECT_EQ(down, c.down) << int(c.ch);
        EXPECT_EQ(up_b, nullptr);
        EXPECT_EQ(down_b, nullptr);
        EXPECT_EQ(up_cck, cal.delta_swing_table_idx_2g_cck_a_p);
        EXPECT_EQ(down_cck, cal.delta_swing_table_idx_2g_cck_a_n);
    }
    int8_t *xp = nullptr, *xn = nullptr;
    get_delta_swing_xtal_table_5934d(&dm, &xp, &xn);
    EXPECT_EQ(xp, cal.delta_swing_table_xtal_p);
    EXPECT_EQ(xn, cal.delta_swing_table_xtal_n);
}

TEST_F(RfcalTest, MixedModeOfdmRemnants)
{
    struct Case {
        uint8_t def;
        int8_t abs;
        uint8_t want_index;
        int8_t want_remnant;
        bool want_flag;
    } cases[] = {
        {27, 8, 34, 4, true},   // 35, absolute above 7
        {28, 7, 32, 6, true},   // 35, absolute 7
        {30, 2, 32, 0, false},  // 32: the top, a set flag is cleared
        {2, -5, 0, -3, true},   // below 0
    };
    for (const Case& c : cases) {
        SetUp();
        dm_rf_calibration_struct& cal = dm.rf_calibrate_info;
        cal.default_ofdm_index = c.def;
        cal.absolute_ofdm_swing_idx[0] = c.abs;
        cal.modify_tx_agc_flag_path_a = true;
        cal.remnant_ofdm_swing_idx[0] = 9;
        cal.default_cck_index = 20;
        qpm_tx_pwr_track_set_pwr_5934d(&dm, 2, 0, 0);
        // the stored IQK X is 0 at place 0: the table word itself goes to BB 0xC80
        EXPECT_EQ(wlan_phy_sim_bb(0xC80), ofdm_swing_table_new[c.want_index])
            << int(c.def) << "/" << int(c.abs);
        EXPECT_EQ(cal.remnant_ofdm_swing_idx[0], c.want_remnant);
        EXPECT_EQ(cal.modify_tx_agc_value_ofdm, c.want_remnant);
        EXPECT_EQ(cal.modify_tx_agc_flag_path_a, c.want_flag);
        EXPECT_EQ(trace("SK"), (std::vector<std::string>{"S 0 1 1", "S 0 1 2", "S 0 1 0"}));
    }
}

TEST_F(RfcalTest, MixedModeCckAndPowerByIndex)
{
    struct Case {
        uint8_t def;
        int8_t abs;
        uint8_t want_entry;
        int8_t want_remnant;
        bool want_flag;
    } cases[] = {
        {0, 0, 0, 0, false},    {32, 0, 32, 0, false}, {30, 5, 32, 6, true},
        {30, 10, 34, 14, true}, {3, -4, 0, -1, true},
    };
    for (const Case& c : cases) {
        SetUp();
        dm_rf_calibration_struct& cal = dm.rf_calibrate_info;
        cal.is_powertrack_from_index = 1;
        cal.default_ofdm_index = 10;
        cal.default_cck_index = c.def;
        cal.absolute_cck_swing_idx[0] = c.abs;
        qpm_tx_pwr_track_set_pwr_5934d(&dm, 2, 0, 0);
        EXPECT_EQ(wlan_phy_sim_bb(0xAB4), cck_swing_table_ch1_ch14_5934d[c.want_entry] & 0x7FF)
            << int(c.def);
        EXPECT_EQ(cal.remnant_cck_swing_idx, c.want_remnant);
        EXPECT_EQ(cal.modify_tx_agc_value_cck, c.want_remnant);
        EXPECT_EQ(cal.modify_tx_agc_flag_path_a_cck, c.want_flag);
        EXPECT_EQ(trace("SK"), (std::vector<std::string>{"K 0 0 1", "K 0 0 0"}));
    }
}

TEST_F(RfcalTest, BasebandSwingLimitsAndCut)
{
    dm_rf_calibration_struct& cal = dm.rf_calibrate_info;
    cal.iqk_matrix_reg_setting[5].value[0][0] = 0x0F0;
    cal.iqk_matrix_reg_setting[5].value[0][1] = 0x3F0;
    struct Case {
        uint8_t ic;
        uint8_t def_ofdm;
        int8_t abs_ofdm;
        uint8_t def_cck;
        int8_t abs_cck;
        uint8_t index, entry;
        int32_t x, y;
    } cases[] = {
        {1, 40, 0, 50, 0, 32, 40, 0x0F0, 0x3F0},  // both limited at the top
        {1, 2, -10, 1, -3, 0, 0, 0x0F0, 0x3F0},   // and at 0
        {2, 10, 0, 10, 0, 10, 10, 0x100, 0},      // the newer cut: 0x100/0 whatever is stored
    };
    for (const Case& c : cases) {
        dm.ic_version = c.ic;
        cal.default_ofdm_index = c.def_ofdm;
        cal.absolute_ofdm_swing_idx[0] = c.abs_ofdm;
        cal.default_cck_index = c.def_cck;
        cal.absolute_cck_swing_idx[0] = c.abs_cck;
        qpm_tx_pwr_track_set_pwr_5934d(&dm, 0, 0, 5);
        uint32_t c80 = wlan_phy_sim_bb(0xC80);
        set_iqk_matrix_5934d(&dm, c.index, 0, c.x, c.y);
        EXPECT_EQ(c80, wlan_phy_sim_bb(0xC80)) << int(c.ic) << " " << int(c.def_ofdm);
        EXPECT_EQ(wlan_phy_sim_bb(0xAB4), cck_swing_table_ch1_ch14_5934d[c.entry] & 0x7FF);
    }
    // other paths and methods do nothing
    wlan_phy_sim_log_clear();
    qpm_tx_pwr_track_set_pwr_5934d(&dm, 0, 1, 5);
    qpm_tx_pwr_track_set_pwr_5934d(&dm, 1, 0, 5);
    EXPECT_EQ(wlan_phy_sim_log_size(), 0u);
}

TEST_F(RfcalTest, CrystalCapLimitedToSevenBits)
{
    struct Case {
        uint8_t cap;
        int8_t offset;
        uint32_t want;
    } cases[] = {{0xFF, 0, 0x7F},
                 {0x80, 5, 5},
                 {0x20, -0x30, 0},
                 {0x40, -0x10, 0x30},
                 {0x7F, 1, 0}};  // 0x80 is -128 as s8: raised to 0
    for (const Case& c : cases) {
        wlan_phy_sim_log_clear();
        dm.dm_cfo_track.crystal_cap_default = c.cap;
        dm.rf_calibrate_info.xtal_offset = c.offset;
        qpm_txxtaltrack_set_xtal_5934d(&dm);
        ASSERT_EQ(wlan_phy_sim_log_size(), 1u);
        wlan_phy_sim_entry e = wlan_phy_sim_log_at(0);
        EXPECT_EQ(e.space, 'C');
        EXPECT_EQ(e.value, c.want) << std::hex << int(c.cap);
    }
}

TEST_F(RfcalTest, DoIqkResetsAndTriggers)
{
    do_iqk_5934d(&dm, 3, 0x2A, 8);
    EXPECT_EQ(dm.rf_calibrate_info.thermal_value_iqk, 0x2A);
    EXPECT_EQ(trace(), (std::vector<std::string>{"Z 0 0 0", "I 0 0 0"}));
}

// ---- LNA, LCK, synthesizer ----

TEST_F(RfcalTest, LnaSetting)
{
    tunex_rf_lna_setting_5934d(&dm, 1);
    tunex_rf_lna_setting_5934d(&dm, 2);
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"R EF 80000 1", "R 33 FFFFF 3", "R 3D FFFFF 0",
                                        "R 3E FFFFF 1F", "R 3F FFFFF D23F6", "R EF 80000 0"}));
}

TEST_F(RfcalTest, LckSkippedOrRunWithTxPaused)
{
    struct Case {
        uint8_t scan, mp, con, tone, carrier;
        uint32_t support;
        bool runs;
    } cases[] = {
        {0, 0, 0, 0, 0, 2, true},  {1, 0, 0, 0, 0, 2, false}, {0, 0, 0, 0, 0, 0, false},
        {0, 1, 1, 0, 0, 2, false}, {0, 1, 0, 1, 0, 2, false}, {0, 1, 0, 0, 1, 2, false},
        {0, 1, 0, 0, 0, 2, true},  {0, 0, 1, 1, 1, 2, true},  // test-mode flags outside test mode
    };
    for (const Case& c : cases) {
        SetUp();
        scan = c.scan;
        mp_mode = c.mp;
        con_tx = c.con;
        single_tone = c.tone;
        carrier = c.carrier;
        dm.rf_table.rf_supportability = c.support;
        phy_lc_calibrate_5934d(&dm);
        EXPECT_EQ(wlan_phy_sim_log_size() != 0, c.runs)
            << int(c.scan) << int(c.mp) << int(c.con) << int(c.tone) << int(c.carrier) << " "
            << c.support;
        EXPECT_FALSE(dm.rf_calibrate_info.is_lck_in_progress);
    }
    // a run with the queues idle: paused by the pause call, resumed after the calibration
    SetUp();
    dm.rf_table.rf_supportability = 2;
    wlan_phy_sim_set_rf(0xA3, 0x11111);
    wlan_phy_sim_set_rf(0xC1, 0x22222);
    phy_lc_calibrate_5934d(&dm);
    EXPECT_EQ(trace(), (std::vector<std::string>{"T FF 0 1", "R A3 FFFFF 6B40C", "R C0 80000 1",
                                                 "R C1 800 1", "R C1 4 1", "R A3 FFFFF 11111",
                                                 "R C1 FFFFF 22222", "T 0 0 1"}));
    EXPECT_EQ(wlan_phy_sim_log_at(5).time_us - wlan_phy_sim_log_at(4).time_us, 5000u);
}

TEST_F(RfcalTest, LckPauseRefusedOrByMacByte)
{
    dm.rf_table.rf_supportability = 2;
    wlan_phy_sim_set_txpause_result(0);
    phy_lc_calibrate_5934d(&dm);
    auto t = trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "T FF 0 0");
    EXPECT_EQ(count(t, "R A3 FFFFF 6B40C"), 1u);
    EXPECT_EQ(count(trace("T"), "T 0 0 1"), 0u);  // no resume

    SetUp();
    dm.rf_table.rf_supportability = 2;
    wlan_phy_sim_set_mac(0xD03, 0xF3);
    phy_lc_calibrate_5934d(&dm);
    t = trace("MT");
    EXPECT_EQ(t, (std::vector<std::string>{"M D03 FF 83", "M D03 FF F3"}));
}

TEST_F(RfcalTest, StandAloneLckPollsAndRestores)
{
    wlan_phy_sim_set_rf(0x18, 0x00401);
    _phy_lc_calibrate_5934d(&dm, false);  // the done bit never comes: 100 reads, 10 ms after each
    EXPECT_EQ(wlan_phy_sim_rf_reads(0xAB), 100u);
    EXPECT_EQ(elapsed(), 1000000u);
    EXPECT_EQ(trace(), (std::vector<std::string>{"M 522 FF FF", "R 18 8000 1", "R 18 FFFFF 401",
                                                 "M 522 FF 0"}));

    SetUp();
    for (int i = 0; i < 4; ++i) wlan_phy_sim_script_rf(0xAB, 0);
    wlan_phy_sim_script_rf(0xAB, 0x80000);
    _phy_lc_calibrate_5934d(&dm, false);
    EXPECT_EQ(wlan_phy_sim_rf_reads(0xAB), 5u);
    EXPECT_EQ(elapsed(), 40000u);
}

TEST_F(RfcalTest, SynthesizerSteps)
{
    wlan_phy_sim_set_rf(0xC8, 0x80);
    phy_syn_calibrate_part1_5934d(&dm);
    EXPECT_EQ(elapsed(), 200u);
    phy_syn_calibrate_part2_5934d(&dm);  // the LCK bit never comes: 51 reads, 50 ms
    EXPECT_EQ(wlan_phy_sim_rf_reads(0xAB), 51u);
    EXPECT_EQ(elapsed(), 200u + 50000u + 1000u);
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"R A3 FFFFF 6B408", "R A3 FFFFF 6B40C", "R 18 FFFFF 8401",
                                        "R 18 FFFFF 401", "R CA FFFFF D4E20", "R C8 40 1",
                                        "R C8 80 0", "R CA 80000 0", "R C8 40 0", "R C8 40000 0"}));
    // the doubler bit clear: no check writes
    SetUp();
    phy_x2_check_5934d(&dm);
    EXPECT_EQ(wlan_phy_sim_log_size(), 0u);
}

// ---- thermal meter ----

TEST_F(RfcalTest, ThermalReadAcrossTheRangeSwitch)
{
    auto word = [](uint32_t t, uint32_t range) { return (t << 5) | range; };
    struct Case {
        uint8_t fab;
        std::vector<uint32_t> reports;
        int8_t want;
        uint32_t samples;
    } cases[] = {
        {2, {word(30, 1)}, 30, 1},
        {1, {word(0, 1), word(5, 2)}, -11, 2},   // re-read in range 2, offset -16
        {2, {word(0, 1), word(5, 2)}, -13, 2},   // offset -18
        {2, {word(0, 1), word(0, 2)}, -18, 2},   // never below the offset
        {1, {word(63, 2), word(40, 1)}, 40, 2},  // re-read in range 1
        {1, {word(63, 1)}, 63, 1},
        {1, {word(0, 2)}, 0, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        dm.fab_version = c.fab;
        for (uint32_t r : c.reports) wlan_phy_sim_script_rf(0x42, r);
        EXPECT_EQ(_thermal_read_5934d(&dm), c.want)
            << int(c.fab) << " " << std::hex << c.reports[0];
        EXPECT_EQ(count(trace(), "R 42 1800 3"), c.samples);
        EXPECT_EQ(elapsed(), 100u * c.samples);
        EXPECT_EQ(trace().back(), "R 42 3 1");
    }
}

// ---- RF path switch ----

TEST_F(RfcalTest, RfPathSwitchPads)
{
    struct Case {
        uint8_t gpio;
        std::vector<std::string> pads;
    } cases[] = {
        {1, {"P 5 0 1", "P 6 0 1"}},
        {2, {"P C 0 1", "P D 0 1"}},
        {3, {"P E 0 1", "P F 0 1"}},
        {4, {"P 10 0 1", "P 11 0 1"}},
        {5, {"P 21 0 1", "P 22 0 1"}},
        {6, {"P 3A 0 1", "P 3D 0 1"}},
        {7, {"P 21 0 1", "P 22 0 1", "P 3A 0 1"}},
        {8, {"P 21 0 1", "P 0 0 1"}},
        {0, {}},
        {9, {}},
    };
    const std::vector<std::string> common = {"B 870 300 0", "B 864 38 2", "B 860 7000 2",
                                             "B 930 FF 98", "B 944 3 3",  "B 914 F 1",
                                             "B 914 F00 2"};
    for (const Case& c : cases) {
        SetUp();
        dm.antdiv_gpio = c.gpio;
        wlan_mac_sim_poke32(0x48000408u, 0xFFFFFFE0u | 3u);
        wlan_mac_sim_poke32(0x48000344u, 0x10u);
        phy_set_rf_path_switch_5934d(&dm, 5);
        EXPECT_EQ(trace("P"), c.pads) << int(c.gpio);
        std::vector<std::string> bb = common;
        if (c.gpio == 1) bb.insert(bb.end(), {"B 930 FF00 98", "B 944 C 3"});
        if (c.gpio == 7)
            bb.insert(bb.end(),
                      {"B 930 FFF A98", "B 944 7 7", "B 914 F 1", "B 914 F00 2", "B 914 F0000 4"});
        if (c.gpio == 0 || c.gpio > 8)
            bb.insert(bb.end(), {"B 930 FF00 98", "B 870 300 3", "B 944 C 3", "B 860 300 1"});
        EXPECT_EQ(trace("B"), bb) << int(c.gpio);
        EXPECT_EQ(wlan_mac_sim_peek32(0x48000408u), 0xFFFFFFF2u);
        EXPECT_EQ(wlan_mac_sim_peek32(0x48000410u), 18u);
        EXPECT_EQ(wlan_mac_sim_peek32(0x48000208u), 0x10000000u);
        EXPECT_EQ(wlan_mac_sim_peek32(0x48000280u), 7u);
        EXPECT_EQ(wlan_mac_sim_peek32(0x48000344u), 0x311u);
    }
}

TEST_F(RfcalTest, RfPathSwitchSelector)
{
    struct Case {
        uint8_t selector;
        std::string sel, last;
    } cases[] = {{1, "0", "B 860 300 1"}, {0, "1", "B 860 300 2"}, {2, "2", "B 860 300 1"}};
    for (const Case& c : cases) {
        SetUp();
        phy_set_rf_path_switch_5934d(&dm, c.selector);
        auto t = trace("B");
        EXPECT_EQ(t[1], "B 864 38 " + c.sel);
        EXPECT_EQ(t[2], "B 860 7000 " + c.sel);
        EXPECT_EQ(t.back(), c.last);
    }
}

// ---- register save and reload ----

TEST_F(RfcalTest, SaveAndReloadRegisters)
{
    const uint32_t adda[2] = {0x85C, 0xE6C};
    uint32_t backup[2] = {7, 7};
    wlan_phy_sim_set_bb(0x85C, 0x11);
    wlan_phy_sim_set_bb(0xE6C, 0x22);
    wlan_phy_sim_set_power_status(0);
    _phy_save_adda_registers_5934d(&dm, adda, backup, 2);
    EXPECT_EQ(backup[0], 7u);
    wlan_phy_sim_set_power_status(1);
    _phy_save_adda_registers_5934d(&dm, adda, backup, 2);
    EXPECT_EQ(backup[1], 0x22u);
    _phy_reload_adda_registers_5934d(&dm, adda, backup, 2);
    const uint32_t mac[4] = {0x522, 0x550, 0x551, 0x040};
    uint32_t mb[4];
    wlan_phy_sim_set_mac(0x550, 0x5A);
    wlan_phy_sim_set_mac(0x043, 0x80);
    _phy_save_mac_registers_5934d(&dm, mac, mb);
    EXPECT_EQ(mb[1], 0x5Au);
    EXPECT_EQ(mb[3], 0x80000000u);
    _phy_reload_mac_registers_5934d(&dm, mac, mb);
    _phy_path_adda_on_5934d(&dm);
    _phy_mac_setting_calibration_5934d(&dm);
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"B 85C FFFFFFFF 11", "B E6C FFFFFFFF 22", "M 522 FF 0",
                                        "M 550 FF 5A", "M 551 FF 0", "W 40 FFFFFFFF 80000000",
                                        "B E70 FFFFFFFF 3C00016", "B 520 FF0000 FF", "B 40 20 0"}));
}

// ---- golden IQK traces ----

TEST_F(RfcalTest, IqkTraceEachCut)
{
    struct Case {
        const char* file;
        uint8_t ic, fab, ch, band;
    } cases[] = {{"iqk_ic1_fab1.trace", 1, 1, 1, 0},
                 {"iqk_ic2_fab2.trace", 2, 2, 36, 1},
                 {"iqk_ic1_fab2.trace", 1, 2, 1, 0},
                 {"iqk_ic2_fab1.trace", 2, 1, 36, 1}};
    for (const Case& c : cases) {
        SetUp();
        dm.ic_version = c.ic;
        dm.fab_version = c.fab;
        channel = c.ch;
        band = c.band;
        wlan_phy_sim_set_bb(0xC80, 0x80000000u);
        wlan_phy_sim_set_bb(0xC50, 0x22);
        wlan_phy_sim_set_rf(0x1A, 0x01A1A);
        wlan_phy_sim_set_rf(0x00, 0x33000);
        wlan_phy_sim_set_rf(0x08, 0xABCDE);
        wlan_phy_sim_set_mac(0x004, 0x12);
        wlan_phy_sim_set_mac(0x007, 0x80);
        wlan_phy_sim_script_bb(0xE98, 1);
        script_run(0x101, 0x3FA, 0x0F8, 0x010);
        script_run(0x101, 0x3FA, 0x0F8, 0x010);
        phy_iq_calibrate_5934d(&dm);
        SCOPED_TRACE(c.file);
        expect_trace(golden(c.file), trace());
        const iqk_matrix_regs_setting& place =
            dm.rf_calibrate_info.iqk_matrix_reg_setting[qpm_get_right_chnl_place_for_iqk(c.ch)];
        EXPECT_TRUE(place.is_iqk_done);
        EXPECT_EQ(place.value[0][1], 0x3FA);
    }
}
