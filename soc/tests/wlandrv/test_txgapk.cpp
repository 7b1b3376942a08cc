// TX gain gap calibration on the PHY register model: the ratio thresholds, the accumulation from
// the top, the gain-entry index words, the bounded scan and the engine-table load.

#include "rfcal_fixture.h"
#include "wlandrv_txgapk.h"

namespace {

// One measured point: the first report p1, the second p2 (each one-shot reads BB 0xEA0 twice).
void script_point(uint32_t p1, uint32_t p2)
{
    for (uint32_t p : {p1, p1, p2, p2}) wlan_phy_sim_script_bb(0xEA0, p);
}

// The gain codes: A at 3k - 2 for k = 1..n (the last one the stop code), then C for m = n..1.
void script_codes(const std::vector<uint32_t>& a, const std::vector<uint32_t>& c_from_top)
{
    for (uint32_t v : a) wlan_phy_sim_script_rf(0x56, v);
    for (uint32_t v : c_from_top) wlan_phy_sim_script_rf(0x56, v);
}

std::vector<std::string> gain_entries(const std::vector<std::string>& r)
{
    std::vector<std::string> out;
    for (const auto& l : r)
        if (l.rfind("R 33 ", 0) == 0 || l.rfind("R 3F ", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace

TEST_F(RfcalTest, TxgapkRatioBounds)
{
    struct Case {
        int32_t r;
        int8_t d;
    } cases[] = {
        {1681, 3}, {1680, 3}, {1679, 2}, {1498, 2},  {1497, 2},  {1496, 1},  {1335, 1},  {1334, 1},
        {1333, 0}, {1190, 0}, {1189, 0}, {1188, -1}, {1061, -1}, {1060, -1}, {1059, -2}, {946, -2},
        {945, -2}, {944, -3}, {843, -3}, {842, -3},  {841, -4},  {0, -4},    {-5, -4},
    };
    for (const Case& c : cases) EXPECT_EQ(txgapk_step_from_ratio(c.r), c.d) << c.r;
}

TEST_F(RfcalTest, TxgapkAccumulatesFromTheTop)
{
    // two points, +1 at both (r = 1400): the top keeps its code with the half-step bit, the one
    // below moves up one whole step
    script_codes({0x0445, 0x0EE5}, {0x0CC5, 0x0225});
    script_point(1000000, 1400000);
    script_point(1000000, 1400000);
    EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 1);
    EXPECT_EQ(gain_entries(trace("R")),
              (std::vector<std::string>{"R 33 FFFFF 0", "R 3F 1FFF 446", "R 33 FFFFF 1",
                                        "R 3F 1FFF 1EE5"}));

    // one point at -3 (r = 900): G = -3, F = 1, E = -2
    SetUp();
    script_codes({0x0EE5}, {0x0225});
    script_point(1000000, 900000);
    EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 1);
    EXPECT_EQ(gain_entries(trace("R")),
              (std::vector<std::string>{"R 33 FFFFF 0", "R 3F 1FFF 1EE3"}));

    // codes agreeing in bits 5-7 and 9-11: no measurement, D = 0
    SetUp();
    script_codes({0x0EE5}, {0x0EE1});
    EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 1);
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xEA0), 0u);
    EXPECT_EQ(gain_entries(trace("R")),
              (std::vector<std::string>{"R 33 FFFFF 0", "R 3F 1FFF EE5"}));

    // a first report below 1000: r = 0, D = -4
    SetUp();
    script_codes({0x0EE5}, {0x0225});
    script_point(999, 5000);
    EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 1);
    EXPECT_EQ(gain_entries(trace("R")),
              (std::vector<std::string>{"R 33 FFFFF 0", "R 3F 1FFF EE3"}));
}

TEST_F(RfcalTest, TxgapkIndexWords)
{
    struct Case {
        uint8_t band, ch, mp;
        uint32_t rf19;
        uint32_t word;
    } cases[] = {
        {1, 36, 0, 0, 0x200},  {1, 100, 0, 0, 0x280}, {1, 149, 0, 0, 0x300}, {1, 36, 1, 0, 0x200},
        {1, 100, 1, 1, 0x2C0}, {1, 149, 0, 1, 0x340}, {0, 1, 0, 0, 0x000},   {0, 1, 1, 0, 0x020},
        {0, 1, 1, 1, 0x060},   {0, 1, 0, 1, 0x040},
    };
    for (const Case& c : cases) {
        SetUp();
        band = c.band;
        channel = c.ch;
        mp_mode = c.mp;
        mp_rate = 0;  // 1 Mbit/s CCK
        wlan_phy_sim_set_rf(0x19, c.rf19);
        script_codes({0x0445, 0x0EE5}, {0x0441, 0x0441});
        EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 1);
        auto g = gain_entries(trace("R"));
        char w0[32], w1[32];
        std::snprintf(w0, sizeof w0, "R 33 FFFFF %X", unsigned(c.word));
        std::snprintf(w1, sizeof w1, "R 33 FFFFF %X", unsigned(c.word + 1));
        ASSERT_EQ(g.size(), 4u);
        EXPECT_EQ(g[0], w0) << int(c.band) << " " << int(c.ch) << " " << int(c.mp) << " " << c.rf19;
        EXPECT_EQ(g[2], w1);
    }
    // an OFDM test rate is no CCK flag
    SetUp();
    mp_mode = 1;
    mp_rate = 4;
    script_codes({0x0EE5}, {0x0EE5});
    _phy_txgapk_calibrate_5934d(&dm, 0);
    EXPECT_EQ(gain_entries(trace("R"))[0], "R 33 FFFFF 0");
}

TEST_F(RfcalTest, TxgapkScanStopsAtTenPoints)
{
    wlan_phy_sim_set_rf(0x00, 0x12345);
    wlan_phy_sim_script_rf(0x56, 0x0445);  // never the stop code
    EXPECT_EQ(_phy_txgapk_calibrate_5934d(&dm, 0), 0);
    EXPECT_EQ(wlan_phy_sim_rf_reads(0x56), 10u);
    auto r = trace("R");
    EXPECT_TRUE(gain_entries(r).empty());
    EXPECT_EQ(count_if(r.begin(), r.end(),
                       [](const std::string& l) { return l.rfind("R 0 1F ", 0) == 0; }),
              10);
    EXPECT_EQ(r.back(), "R 0 FFFFF 12345");  // RF 0x00 restored
    EXPECT_EQ(wlan_phy_sim_rf(0x00), 0x12345u);
    EXPECT_EQ(wlan_phy_sim_bb(0xC04), 0x03A05611u);  // the AFE restored
    EXPECT_EQ(wlan_phy_sim_bb(0xE70), 0x03C00050u);
    // the scan ran gain indices 1, 4, ..., 28
    EXPECT_NE(std::find(r.begin(), r.end(), "R 0 1F 1C"), r.end());

    // the public entry points run the same calibration
    SetUp();
    script_codes({0x0EE5}, {0x0EE5});
    phy_txgap_calibrate_5934d(&dm);
    auto a = trace();
    SetUp();
    script_codes({0x0EE5}, {0x0EE5});
    do_txgapk_5934d(&dm);
    EXPECT_EQ(trace(), a);
}

TEST_F(RfcalTest, TxgapkRfSettingPerBand)
{
    band = 1;
    _txgapk_rf_setting_5934d(&dm, 0);
    auto t = trace();
    ASSERT_GE(t.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 8),
              (std::vector<std::string>{"B E28 FFFFFFFF 0", "R DE 40000 0", "R 0 FFFFF 5001F",
                                        "R 63 30000 0", "R 63 F000 F", "R 8C 100 0", "R DD 1 1",
                                        "R 8F 6000 1"}));
    const std::vector<std::string> tail = {"B B00 80 0",
                                           "B E28 FFFFFFFF 80800000",
                                           "B E30 FFFFFFFF 3800CC1C",
                                           "B E34 FFFFFFFF 1800CC1C",
                                           "B E3C FFFFF 50013",
                                           "B E3C 3C000000 A",
                                           "B E40 FFFFFFFF 81007C00",
                                           "B E44 FFFFFFFF 81004800",
                                           "B E4C FFFFFFFF A910",
                                           "B B00 80 1",
                                           "B B68 20000000 1"};
    EXPECT_EQ(std::vector<std::string>(t.begin() + 8, t.end()), tail);
    SetUp();
    band = 0;
    _txgapk_rf_setting_5934d(&dm, 0);
    t = trace();
    EXPECT_EQ(
        std::vector<std::string>(t.begin(), t.begin() + 8),
        (std::vector<std::string>{"B E28 FFFFFFFF 0", "R 0 FFFFF 5001A", "R 57 6 1", "R 57 F0 F",
                                  "R 7C 1 1", "R 8C 100 1", "R DD 1 1", "R 8F 6000 3"}));
    SetUp();
    band = 2;
    _txgapk_rf_setting_5934d(&dm, 0);
    EXPECT_EQ(trace(), tail);
}

TEST_F(RfcalTest, TxgapkEngineTableTrace)
{
    _txgapk_Phy_5934d(&dm);
    expect_trace(golden("txgapk_engine.trace"), trace());
}

TEST_F(RfcalTest, TxgapkOneShot)
{
    wlan_phy_sim_script_bb(0xEA0, 0xFFFFFF00u);
    wlan_phy_sim_script_bb(0xEA0, 7);
    EXPECT_EQ(_txgapk_one_shot_5934d(&dm), -256);
    EXPECT_EQ(elapsed(), 5000u);
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xEA4), 2u);
    EXPECT_EQ(trace(), (std::vector<std::string>{"B E28 80000000 1", "B E3C 100000 0",
                                                 "B E48 FFFFFFFF FA000800",
                                                 "B E48 FFFFFFFF F8000800", "B E28 80000000 0"}));
}
