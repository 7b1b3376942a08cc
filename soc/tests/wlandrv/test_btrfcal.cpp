// Bluetooth RF calibration on the PHY register model: the entry-point frame on interface 0, the
// BT IQK/LOK selection and passes, the ADDA DCK attempts, and the LOK, DCK and flatness writes.

#include <memory>

#include "qnl_wlan_if.h"
#include "rfcal_fixture.h"
#include "wlan_rtos.h"
#include "wlandrv_btrfcal.h"
#include "wlx_core.h"
#include "wlx_core_sim.h"

namespace {

// Interface 0 as the driver core leaves it: a device whose private block's first word points to
// the adapter; the adapter's PHY state is the fixture's dm.
class BtRfcalTest : public RfcalTest {
   protected:
    net_device dev{};
    std::unique_ptr<_adapter> adapter = std::make_unique<_adapter>();
    _adapter* priv[1] = {nullptr};

    void SetUp() override
    {
        RfcalTest::SetUp();
        wlx_core_sim_reset();
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        std::memset(adapter.get(), 0, sizeof *adapter);
        std::strcpy(dev.name, "wlan0");
        adapter->pnetdev = &dev;
        priv[0] = adapter.get();
        dev.priv = priv;
        qorx_wlan_info[0].dev = &dev;
        wlan_phy_sim_set_phy_state(&dm);
        wlan_rtos_sim_clear_printed();
        ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    }

    void TearDown() override
    {
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        RfcalTest::TearDown();
    }

    // One measurement's reports: TX X and Y, then RF 0x08 with qdac in [19:14], idac in [9:4].
    static void script_measurement(uint32_t x, uint32_t y, uint32_t qdac, uint32_t idac)
    {
        wlan_phy_sim_script_bb(0xE94, x << 16);
        wlan_phy_sim_script_bb(0xE9C, y << 16);
        wlan_phy_sim_script_rf(0x08, (qdac << 14) | (idac << 4));
    }
};

}  // namespace

TEST_F(BtRfcalTest, SelectionSpread)
{
    struct Case {
        bool iqk;
        uint32_t v[3];
        bool ok;
        uint32_t want;
    } cases[] = {
        {true, {0x3FF, 0x3FD, 0x3FE}, true, 0x3FE},  // -1, -3, -2 -> -2
        {true, {0x3FD, 0x000, 0x000}, false, 0},     // -3, 0, 0: spread 3
        {true, {0x3FF, 0x001, 0x000}, true, 0x000},  // -1, 1, 0 -> 0
        {true, {0x100, 0x102, 0x101}, true, 0x101},
        {false, {5, 7, 6}, true, 6},
        {false, {5, 8, 6}, false, 0},
        {false, {0x3F, 0x00, 0x01}, false, 0},  // unsigned: 0 and 63 are far apart
    };
    for (const Case& c : cases) {
        uint32_t v[3] = {c.v[0], c.v[1], c.v[2]};
        uint32_t out = 0xDEAD;
        uint8_t ok = c.iqk ? select_iqk(v, 3, &out) : select_lok(v, 3, &out);
        EXPECT_EQ(ok != 0, c.ok) << std::hex << c.v[0] << " " << c.v[1] << " " << c.v[2];
        if (c.ok) {
            EXPECT_EQ(out, c.want);
        }
    }
    EXPECT_EQ(signed_value_conversion(0x3FD, 10), -3);
    EXPECT_EQ(signed_value_conversion(0x1FD, 10), 0x1FD);
    EXPECT_TRUE(bt_calibration_similar(0x1FF, 0x000, 9, 1, 1));  // -1 and 0
    EXPECT_FALSE(bt_calibration_similar(0x1FF, 0x000, 9, 1, 0));
    int32_t rows[2][2] = {{0x100, 0x3FE}, {0x105, 0x003}};
    EXPECT_TRUE(_btiqk_simularity_compare_5934d(&dm, rows, 0, 1));
    rows[1][1] = 0x004;
    EXPECT_FALSE(_btiqk_simularity_compare_5934d(&dm, rows, 0, 1));
}

TEST_F(BtRfcalTest, IqkOnePassAccepted)
{
    script_measurement(0x101, 0x3FE, 10, 20);
    script_measurement(0x102, 0x3FF, 11, 21);
    script_measurement(0x100, 0x3FE, 12, 22);
    wlan_phy_sim_script_bb(0xEAC, 1u << 26);
    uint32_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(bt_iqk_5934d(out), 1);
    EXPECT_EQ(out[0], 0x101u);
    EXPECT_EQ(out[1], 0x3FEu);
    EXPECT_EQ(out[2], 11u);
    EXPECT_EQ(out[3], 21u);
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xE94), 3u);  // no second pass
    EXPECT_EQ(trace("G"), (std::vector<std::string>{"G 1 0 1", "G 0 0 0"}));
    EXPECT_NE(std::string(wlx_core_sim_calls()).find("LeaveAllPowerSaveMode(wlan0)"),
              std::string::npos);
    EXPECT_EQ(std::string(wlan_rtos_sim_printed()), "");
}

TEST_F(BtRfcalTest, IqkDefaultsAfterTwoPasses)
{
    // X is never within the spread; Y settles in the second pass; the LOK values in the first
    wlan_phy_sim_set_bb(0xC04, 0x1234);
    wlan_phy_sim_set_rf(0xDD, 0x5);
    for (uint32_t n = 0; n < 6; ++n)
        script_measurement(0x100u + 0x10u * (n % 3), n < 3 ? 0x10u * n : 0x3FEu, 7, 8);
    wlan_phy_sim_script_bb(0xEAC, 1u << 26);
    EXPECT_EQ(bt_iqk_5934d(nullptr), 1);  // a null out pointer: still calibrated
    EXPECT_EQ(wlan_phy_sim_bb_reads(0xE94), 6u);
    EXPECT_EQ(std::string(wlan_rtos_sim_printed()),
              "\r\n\r[BT IQK][Warning] IQK_xx fail, use default value");
    EXPECT_EQ(wlan_phy_sim_bb(0xC04), 0x1234u);  // restored
    EXPECT_EQ(wlan_phy_sim_rf(0xDD), 0x5u);
    uint32_t v[4];
    SetUp();
    for (int i = 0; i < 6; ++i) script_measurement(0x100 + 0x10 * uint32_t(i), 0x3FE, 7, 8);
    wlan_phy_sim_script_bb(0xEAC, 1u << 26);
    _btiqk_retry_5934d(&dm, v);
    EXPECT_EQ(v[0], BT_IQK_DEFAULT_XX);
    EXPECT_EQ(v[1], 0x3FEu);
    EXPECT_EQ(v[2], 7u);
    EXPECT_EQ(v[3], 8u);
    EXPECT_EQ(_btiqk_return_result_5934d(&dm) & 0xFFFu, (7u << 6) | 8u);
}

TEST_F(BtRfcalTest, FlatnessWords)
{
    struct Case {
        uint32_t word;
        std::vector<std::string> gains;
    } cases[] = {
        {0x2222, {"R 30 7 2", "R 30 7 2", "R 30 7 2", "R 30 7 2"}},  // offset 2: n 4, m 2
        {0x3333, {"R 30 7 2", "R 30 7 2", "R 30 7 2", "R 30 7 2"}},  // no offset: n 3, m 2
        {0x0F51,
         {"R 30 7 1", "R 30 7 3", "R 30 7 0", "R 30 7 0"}},  // 5 > 2: no offset; m 1, 3, 0, 0
        {0x2F10,
         {"R 30 7 1", "R 30 7 2", "R 30 7 1", "R 30 7 2"}},  // 15 is -1: offset 2; n 2, 3, 17, 4
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(bt_flatk_5934d(c.word), 1);
        auto t = trace();
        std::vector<std::string> gains, entries;
        for (const auto& l : t) {
            if (l.rfind("R 30 7 ", 0) == 0) gains.push_back(l);
            if (l.rfind("R 30 3000 ", 0) == 0) entries.push_back(l);
        }
        EXPECT_EQ(gains, c.gains) << std::hex << c.word;
        EXPECT_EQ(entries, (std::vector<std::string>{"R 30 3000 0", "R 30 3000 1", "R 30 3000 2",
                                                     "R 30 3000 3"}));
        EXPECT_EQ(t.front(), "R ED 40 1");
        EXPECT_EQ(t.back(), "R ED 40 0");
    }
}

TEST_F(BtRfcalTest, InterfaceDownOrNoBluetooth)
{
    qorx_wlan_info[0].dev = nullptr;
    EXPECT_EQ(bt_iqk_5934d(nullptr), 0);
    EXPECT_EQ(bt_adda_dck_5934d(), 0);
    EXPECT_EQ(bt_lok_write(1, 2), 0);
    EXPECT_EQ(bt_dck_write(1, 2), 0);
    EXPECT_EQ(bt_flatk_5934d(0x2222), 0);
    EXPECT_EQ(std::string(wlan_rtos_sim_printed()),
              "\n\r[bt_iqk_5934d] netif is DOWN\n\r[bt_adda_dck_5934d] netif is "
              "DOWN\n\r[bt_lok_write] netif is "
              "DOWN\n\r[bt_dck_write] netif is DOWN\n\r[bt_flatk_5934d] netif is DOWN");
    EXPECT_EQ(wlan_phy_sim_log_size(), 0u);

    SetUp();
    wlan_phy_sim_set_bt_supported(0);
    EXPECT_EQ(bt_adda_dck_5934d(), 0);
    EXPECT_EQ(bt_lok_write(1, 2), 0);
    EXPECT_EQ(bt_dck_write(1, 2), 0);
    EXPECT_EQ(bt_flatk_5934d(0x2222), 0);
    EXPECT_EQ(wlan_phy_sim_log_size(), 0u);
    wlan_phy_sim_script_bb(0xEAC, 1u << 26);
    EXPECT_EQ(bt_iqk_5934d(nullptr), 1);  // the BT IQK needs no Bluetooth check
}

TEST_F(BtRfcalTest, LokAndDckWrites)
{
    EXPECT_EQ(bt_lok_write(0x15, 0x2A), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"R EE 40000 1", "R 1 4 1", "R 8 FC000 15",
                                                 "R 8 3F0 2A", "R 1 4 0", "R EE 40000 0"}));
    SetUp();
    EXPECT_EQ(bt_dck_write(0x11, 0x22), 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "B 998 1 1", "B 994 1 1", "B 98C 1000000 1", "B 998 1000000 1",
                           "B 98C 200000 1", "B 998 200000 1", "B 98C 2000000 1", "B 998 2000000 1",
                           "B 98C 7C00 1F", "B 98C 200 1", "B 98C 1F8000 22", "B 998 7C00 1F",
                           "B 998 200 1", "B 998 1F8000 11", "B 998 1 0", "B 994 1 0"}));
}

TEST_F(BtRfcalTest, DckAttempts)
{
    struct Case {
        int succeed_at;  // 0: never
        uint32_t result;
    } cases[] = {{1, 0xABCD}, {50, 0xABCD}, {0, 0}};
    for (const Case& c : cases) {
        SetUp();
        wlan_phy_sim_set_bb(0xFF4, 0xABCD);
        wlan_phy_sim_script_bb(0xFEC, 0x80000000u);
        wlan_phy_sim_script_bb(0xFF8, 0x80000000u);
        int fails = c.succeed_at ? c.succeed_at - 1 : 100;
        for (int i = 0; i < fails; ++i) {
            wlan_phy_sim_script_bb(0xDF4, 0);
            wlan_phy_sim_script_bb(0xDF4, 2u << 1);  // p differs by 2
        }
        wlan_phy_sim_script_bb(0xDF4, (0x1FFu << 23) | (0x1FFu << 1));  // -1, -1
        wlan_phy_sim_script_bb(0xDF4, 0);                               // 0, 0: within 1
        EXPECT_EQ(phy_bt_adda_dck_5934d(&dm), c.result) << c.succeed_at;
        uint32_t attempts = c.succeed_at ? uint32_t(c.succeed_at) : 100u;
        EXPECT_EQ(wlan_phy_sim_bb_reads(0xDF4), 2u * attempts);
        EXPECT_EQ(wlan_phy_sim_bb_reads(0xFF4), c.succeed_at ? 1u : 0u);
        EXPECT_EQ(std::string(wlan_rtos_sim_printed()),
                  c.succeed_at ? "" : "\r\n\r[BT DCK] DCK Error 100 times. Please reboot.");
    }
    // the done bits never come: one 1000 us budget for all polls of the call
    SetUp();
    for (int i = 0; i < 100; ++i) {
        wlan_phy_sim_script_bb(0xDF4, 0);
        wlan_phy_sim_script_bb(0xDF4, 2u << 1);
    }
    EXPECT_EQ(bt_adda_dck_5934d(), 1);
    uint64_t fixed = 100u * (25000u + 1u + 1u + 1u + 1u + 350u);
    EXPECT_EQ(elapsed(), fixed + 1000u);
}
