// The coexistence manager and the chip's coexistence HAL: the Wi-Fi state machine, the
// firmware's Bluetooth-Wi-Fi control (H2C 0x69), the Bluetooth mailbox and its thread, the
// PS-TDMA cases with their PTA registers and H2C 0x60, the PTA switch and the TDMA scan slots.

#include <string>
#include <vector>

#include "wlandrv_fixture.h"

namespace {

struct Cmd {
    uint8_t id;
    std::vector<uint8_t> bytes;  // the payload, as long as the command
    bool operator==(const Cmd& o) const { return id == o.id && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Cmd& c)
{
    os << "0x" << std::hex << int(c.id) << " [";
    for (uint8_t b : c.bytes) os << " " << int(b);
    return os << " ]" << std::dec;
}

class Coex : public WlandrvTest {
   protected:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        dev = wlx_drv_probe(nullptr, WLX_MODE_STA);
        ASSERT_NE(dev, nullptr);
        a = wlx_core_sim_adapter(dev);
        a->work_mode = WLX_MODE_STA;
        // the low-power core takes every command at once
        wlx_core_sim_set_h2c_hook(
            [](uint8_t, void*) { wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x1F); }, nullptr);
        wlx_core_sim_clear_calls();
        clear_printed();
    }

    void TearDown() override
    {
        if (pcoex) {
            pcoex->wifi_state = 0;
            wlx_coex_bt_enable(a, 0);  // the thread stops, the record goes
        }
        EXPECT_EQ(pcoex, nullptr);
        WlandrvTest::TearDown();
    }

    static std::vector<Cmd> h2c()
    {
        std::vector<Cmd> out;
        for (size_t i = 0; i < wlx_core_sim_h2c_count(); i++) {
            uint8_t id = 0, b[7] = {};
            uint32_t len = 0;
            wlx_core_sim_h2c(i, &id, &len, b);
            out.push_back({id, std::vector<uint8_t>(b, b + len)});
        }
        return out;
    }

    // A running manager: Wi-Fi in station mode, internal Bluetooth in state bt (no thread).
    void running(uint8_t wifi_state, uint8_t bt)
    {
        ASSERT_EQ(wlx_coex_pcoex_init(), 1);
        pcoex->wifi_state = wifi_state;
        pcoex->bt_state = bt;
        wlx_coex_run_enable(a, 1);
        ASSERT_NE(a->coexpriv, nullptr);
        wlan_mac_sim_poke32(WLANFW_REG_HMEBOX_VALID, 0);
        wlx_core_sim_reset_h2c();
    }

    static uint32_t mac32(uint32_t off) { return wlan_mac_sim_peek32(WLAN_MAC(off)); }

    struct net_device* dev = nullptr;
    _adapter* a = nullptr;
};

TEST_F(Coex, EveryEventInEveryStateItMatters)
{
    struct Row {
        uint8_t event;
        uint8_t from;
        uint8_t to;
        const char* said;  // "W" warning, "E" error, or the full text
        int rf = -1;       // RF status sent (H2C 0x69 [0x0D, rf]) with LPS coexistence on
        uint32_t privacy = 0;
        uint8_t mode = WLX_MODE_STA;
        uint8_t last = 0;
        int ret = 1;
    };
    const Row rows[] = {
        {COEX_EVENT_WIFI_OFF, 5, 0, ""},
        {COEX_EVENT_WIFI_OFF, 0, 0, "W"},
        {COEX_EVENT_WIFI_ON, 0, 1, ""},
        {COEX_EVENT_WIFI_ON, 1, 6, "", -1, 0, WLX_MODE_AP},
        {COEX_EVENT_WIFI_ON, 3, 3, "E"},
        {COEX_EVENT_WIFI_SCAN_START, 5, 2, "", 1},
        {COEX_EVENT_WIFI_SCAN_START, 2, 2, "W", 1},
        {COEX_EVENT_WIFI_SCAN_START, 0, 0, "E", 1},
        {COEX_EVENT_WIFI_SCAN_DONE, 2, 5, "", -1, 0, WLX_MODE_STA, 5},
        {COEX_EVENT_WIFI_SCAN_DONE, 2, 1, "", 0, 0, WLX_MODE_STA, 1},
        {COEX_EVENT_WIFI_SCAN_DONE, 0, 0, "E", 0},
        {COEX_EVENT_WIFI_SCAN_DONE, 4, 4, "W", 0},
        {COEX_EVENT_WIFI_JOIN_START, 1, 3, "", 1},
        {COEX_EVENT_WIFI_JOIN_START, 2, 3, "W", 1},
        {COEX_EVENT_WIFI_JOIN_START, 7, 7, "", 1},
        {COEX_EVENT_WIFI_JOIN_START, 5, 5, "E", 1},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 3, 5, ""},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 2, 5, "W", -1, 1},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 5, 5, "W", -1, 5},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 4, 4, "E"},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 3, 4, "", -1, 4},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 4, 4, "W", -1, 4},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 7, 7, "", -1, 4},
        {COEX_EVENT_WIFI_JOIN_SUCCESS, 6, 6, "E", -1, 4},
        {COEX_EVENT_WIFI_JOIN_FAIL, 3, 1, "", 0},
        {COEX_EVENT_WIFI_JOIN_FAIL, 5, 1, "W", 0},
        {COEX_EVENT_WIFI_JOIN_FAIL, 7, 7, "", 0},
        {COEX_EVENT_WIFI_JOIN_FAIL, 6, 6, "E", 0},
        {COEX_EVENT_WIFI_DISCONNECT, 5, 1, "", 0},
        {COEX_EVENT_WIFI_DISCONNECT, 0, 1, "", 0},
        {COEX_EVENT_WIFI_DISCONNECT, 3, 1, "W", 0},
        {COEX_EVENT_WIFI_DISCONNECT, 6, 6, "", 0},
        {COEX_EVENT_WIFI_CHANGE_MODE, 5, 7, "", -1, 0, WLX_MODE_STA_AP},
        {COEX_EVENT_WIFI_CHANGE_MODE, 1, 8, "", -1, 0, WLX_MODE_PROMISC},
        {COEX_EVENT_WIFI_FOURWAY_DONE, 4, 5, ""},
        {COEX_EVENT_WIFI_FOURWAY_DONE, 3, 5, "W"},
        {COEX_EVENT_WIFI_FOURWAY_DONE, 6, 6, "E"},
        {COEX_EVENT_WIFI_BUSY, 5, 5, ""},
        {COEX_EVENT_WIFI_IDLE, 5, 5, ""},
        {21, 5, 5, ""},
        {22, 5, 5, "[wlx coex]: wifi info update fail!\n", -2, 0, WLX_MODE_STA, 0, -1},
        {COEX_EVENT_WIFI_ON, 8, 8,
         "\n[wlx coex]current wifi mode is other mode!!!! Is that expected?\n", -2},
        {COEX_EVENT_WIFI_CHANGE_MODE, 8, 1, "", -2},
        {COEX_EVENT_WIFI_OFF, 8, 0, "", -2},
    };
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    for (int lps = 0; lps < 2; lps++) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "event " << int(r.event) << " in state "
                                            << int(r.from) << (lps ? " with LPS" : ""));
            pcoex->wifi_state = r.from;
            pcoex->wifi_last_state = r.last;
            pcoex->wlan_lps_coex_enable = uint8_t(lps);
            a->work_mode = r.mode;
            a->securitypriv.dot11PrivacyAlgrthm = r.privacy;
            wlx_core_sim_reset_h2c();
            clear_printed();
            EXPECT_EQ(wlx_coex_wifi_info_update(a, r.event), r.ret);
            EXPECT_EQ(pcoex->wifi_state, r.to);
            std::string said = r.said;
            char line[96];
            if (said == "W" || said == "E") {
                std::snprintf(line, sizeof line, "[wlx coex %s]:event(%d) with cur state(%d)\n",
                              said == "W" ? "warning" : "error", r.event, r.from);
                said = line;
            }
            EXPECT_EQ(printed(), said);
            std::vector<Cmd> want;
            if (lps && r.rf >= 0) want.push_back({0x69, {0x0D, uint8_t(r.rf)}});
            EXPECT_EQ(h2c(), want);
        }
    }
    EXPECT_EQ(wlx_coex_wifi_info_update(nullptr, COEX_EVENT_WIFI_ON), -1);
}

TEST_F(Coex, AStateChangeRunsTheCaseOfTheNewState)
{
    running(1, 2);
    // WPA2 network: join (0x0302, case 6), success (0x0402, case 7), handshake done (0x0502,
    // case 3 with the default slot of 40), a scan and its end (0x0202 case 5, back to case 3)
    a->securitypriv.dot11PrivacyAlgrthm = 4;
    for (uint8_t e :
         {COEX_EVENT_WIFI_JOIN_START, COEX_EVENT_WIFI_JOIN_SUCCESS, COEX_EVENT_WIFI_FOURWAY_DONE,
          COEX_EVENT_WIFI_BUSY, COEX_EVENT_WIFI_SCAN_START, COEX_EVENT_WIFI_SCAN_DONE})
        EXPECT_EQ(wlx_coex_wifi_info_update(a, e), 1);
    const std::vector<Cmd> want = {{0x60, {0x61, 0x25, 0x25, 0, 0x10}},
                                   {0x60, {0x51, 0x32, 0, 0x10, 0x50}},
                                   {0x60, {0x51, 36, 0, 0x10, 0x50}},
                                   {0x60, {0, 0, 0, 0, 0}},
                                   {0x60, {0x51, 36, 0, 0x10, 0x50}}};
    EXPECT_EQ(h2c(), want);
    EXPECT_EQ(pcoex->state, 0x0502);
    EXPECT_EQ(a->coexpriv->table_idx, 3);
}

TEST_F(Coex, BeaconIntervalCodes)
{
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    struct {
        uint32_t interval;
        int code;
    } const rows[] = {{100, 64}, {200, 129}, {50, 2}, {0, -1}, {1000, 137}, {30, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.interval);
        wlx_core_sim_reset_h2c();
        wlx_coex_wifi_beacon_interval_update(a, r.interval);
        EXPECT_EQ(pcoex->wifi_beacon_interval, r.interval);
        std::vector<Cmd> want;
        if (r.code >= 0) want.push_back({0x69, {0x0B, uint8_t(r.code)}});
        EXPECT_EQ(h2c(), want);
    }
    // the box the command went into holds the id and both bytes
    wlan_mac_sim_poke32(WLANFW_REG_HMEBOX_VALID, 0);
    wlx_core_sim_reset_h2c();
    wlx_coex_set_rf_status(a, 1);
    EXPECT_EQ(pcoex->rf_status, 1);
    // five commands went before: box 1
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX(1)), 0x00010D69u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX_EXT(1)), 0u);
}

TEST_F(Coex, MailboxThreadHandlesEachMessage)
{
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    pcoex->wifi_state = 5;
    EXPECT_EQ(wlx_coex_bt_enable(a, 1), 1);
    ASSERT_NE(os_sim_task_find("wlx_coex_mailbox_thread"), nullptr);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(pcoex->bt_state, 1);
    EXPECT_EQ(pcoex->coex_en, 1);
    EXPECT_EQ(a->coexpriv->table_idx, 0) << "0x0501: no rule of its own";
    clear_printed();

    struct Msg {
        std::vector<uint8_t> data;
        uint8_t bt_state;
        uint8_t busy;
        const char* said;
    };
    const std::vector<Msg> msgs = {
        {{0x23, 0, 0, 0, 0, 0x20}, 2, 0, ""},
        {{0x27, 0, 0, 0, 0, 0x60}, 4, 0, ""},
        {{0x23, 0, 0, 0, 0, 0x00}, 1, 0, ""},
        {{0x44, 0, 0, 0, 15}, 1, 1, ""},
        {{0x44, 0, 0, 0, 6}, 1, 0, ""},
        {{0x44, 0, 0, 0, 7}, 1, 1, ""},
        {{0x44, 0, 0, 0, 16}, 1, 0, ""},
        {{0x45, 1}, 9, 0, ""},
        {{0x45, 2}, 1, 0, ""},
        {{0x99, 1, 2, 3}, 1, 0, ""},
        // payloads too short for the handler are ignored (they read bytes 0, 3 and 4)
        {{0x23, 0, 0, 0x60}, 1, 0, "[wlx coex warning]:mailbox id 0x23 with 3 bytes ignored\n"},
        {{0x44, 0, 0}, 1, 0, "[wlx coex warning]:mailbox id 0x44 with 2 bytes ignored\n"},
    };
    for (const Msg& m : msgs) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(m.data[0]));
        if (m.data[0] == 0x44 && m.busy == 0 && m.data.size() == 5) pcoex->conn_interval_busy = 1;
        EXPECT_EQ(wlx_coex_mailbox_to_wifi(a, m.data.data(), uint32_t(m.data.size())), 0);
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(pcoex->bt_state, m.bt_state);
        if (m.data[0] == 0x44) {
            EXPECT_EQ(pcoex->conn_interval_busy, m.busy);
        }
        EXPECT_EQ(printed(), m.said);
        clear_printed();
    }
    // the case follows the reports: 0x0509 (bit 0x08) is case 8
    const uint8_t on[] = {0x45, 1};
    wlx_coex_mailbox_to_wifi(a, on, 2);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(a->coexpriv->table_idx, 8);

    // refused at the door: nothing, a 1-byte message, and one longer than 8 bits can count
    const std::vector<uint8_t> big(258, 0x23);
    EXPECT_EQ(wlx_coex_mailbox_to_wifi(a, nullptr, 5), -1);
    EXPECT_EQ(wlx_coex_mailbox_to_wifi(a, on, 1), -1);
    EXPECT_EQ(wlx_coex_mailbox_to_wifi(a, big.data(), 258), -1);
    EXPECT_EQ(printed(), "[wlx coex warning]:mailbox id 0x23 with 258 bytes refused\n");
    EXPECT_EQ(wlx_dequeue_btmailbox(a), nullptr);
    clear_printed();
    // 256 bytes (255 of payload) is the longest taken
    std::vector<uint8_t> longest(256, 0);
    longest[0] = 0x45;
    longest[1] = 2;
    EXPECT_EQ(wlx_coex_mailbox_to_wifi(a, longest.data(), 256), 0);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(pcoex->bt_state, 1);

    // a wake-up with nothing queued, then the stop: the thread ends and frees what is left
    rtos_sema_give(a->btmailboxThread.wakeup_sema);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(printed(), "pInfo==null\n");
    const uint32_t blocks = os_sim_mem_blocks();
    wlx_coex_mailbox_check(a, 0);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_find("wlx_coex_mailbox_thread"), nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
}

TEST_F(Coex, EveryCaseWritesItsTableAndCommand)
{
    struct Row {
        int32_t c;
        uint32_t t0, t1, t2;  // 0 in t0: no table
        std::vector<uint8_t> cmd;
        bool sends;
    };
    const std::vector<Row> rows = {
        {0, 0x5A5A5A5A, 0x5A5A5A5A, 0xF3FFFFFF, {0, 0, 16, 0, 0}, true},
        {1, 0xAAAAAAAA, 0xAAAAAAAA, 0xFFFF0000, {0, 0, 16, 0, 0}, true},
        {2, 0x55555555, 0x55555555, 0x0000FFFF, {0, 0, 16, 0, 0}, true},
        {3, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x51, 36, 16, 0x10, 0x50}, true},
        {4, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x61, 0x14, 0x14 | 16, 0, 0x30}, true},
        {5, 0x55555555, 0x55555555, 0x0000FFFF, {0, 0, 16, 0, 0}, true},
        {6, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x61, 0x25, 0x25 | 16, 0, 0x10}, true},
        {7, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x51, 0x32, 16, 0x10, 0x50}, true},
        {8, 0x55555555, 0xAAAAAAAA, 0xF3FFFFFF, {0x51, 36, 16, 0x10, 0x50}, true},
        {9, 0x55555555, 0xAA555555, 0xF0F0FFFF, {0x21, 0x10, 0x10 | 16, 0, 0x30}, true},
        {10, 0x55555555, 0xAAAAAAAA, 0xF3FFFFFF, {0x61, 36, 16, 0x10, 0x10}, true},
        {11, 0, 0, 0, {}, false},
        {12, 0, 0, 0, {}, false},
        {13, 0x55555555, 0x55555555, 0x0000FFFF, {}, false},
        {14, 0, 0, 0, {}, false},
    };
    running(5, 2);
    a->coexpriv->random_wlan_slot = 16;
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000u;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c);
        for (uint32_t off : {0x6C0u, 0x6C4u, 0x6C8u, 0x6CCu})
            wlan_mac_sim_poke32(WLAN_MAC(off), 0x1234);
        const uint32_t writes = wlan_mac_sim_writes(WLAN_MAC(0x6C0));
        wlx_core_sim_reset_h2c();
        clear_printed();
        qnc5934d_pstdma_table(a, r.c);
        EXPECT_EQ(a->coexpriv->table_idx, r.c);
        if (r.t0) {
            EXPECT_EQ(mac32(0x6C0), r.t0);
            EXPECT_EQ(mac32(0x6C4), r.t1);
            EXPECT_EQ(mac32(0x6C8), r.t2);
            EXPECT_EQ(printed(), "");
        } else {
            EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x6C0)), writes);
            EXPECT_EQ(printed(), "\rQNC5934D[Driver]: coex case: err!\n");
        }
        EXPECT_EQ(mac32(0x6CC), 0x1234u) << "0x6CC only with a value";
        std::vector<Cmd> want;
        if (r.sends) want.push_back({0x60, r.cmd});
        EXPECT_EQ(h2c(), want);
    }
    ConfigDebug[CONFIG_DEBUG_ERR] = 0;
    qnc5934d_set_coex_table(a, 1, 2, 3, 4);
    EXPECT_EQ(mac32(0x6CC), 4u);
    // no coexistence record on the adapter: nothing
    wlx_mfree(a->coexpriv, sizeof(struct coex_priv));
    a->coexpriv = nullptr;
    wlx_core_sim_reset_h2c();
    qnc5934d_pstdma_table(a, 7);
    EXPECT_TRUE(h2c().empty());
}

TEST_F(Coex, TheStateChoosesTheCase)
{
    struct Row {
        uint16_t state;
        int32_t c;
        uint8_t lps = 0;
        uint8_t adjust = 0;  // the preempting bit mask
    };
    const Row rows[] = {
        {0x0100, 1},        {0x0500, 1},    {0x0510, 13}, {0x0110, 13},      {0x0504, 2},
        {0x0508, 8},        {0x050A, 8},    {0x0302, 6},  {0x0302, 9, 0, 1}, {0x0101, 2},
        {0x0102, 2},        {0x0202, 5},    {0x0402, 7},  {0x0402, 9, 0, 2}, {0x0502, 3},
        {0x0502, 10, 0, 4}, {0x0602, 4},    {0x0702, 0},  {0x0001, 0},       {0x0501, 0},
        {0x0502, 2, 1},     {0x0100, 2, 1},
    };
    running(5, 2);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << r.state);
        a->coexpriv->table_idx = -1;
        a->coexpriv->wlan_connecting_adjust = r.adjust & 1;
        a->coexpriv->wlan_4way_adjust = (r.adjust >> 1) & 1;
        a->coexpriv->wlan_connected_adjust = (r.adjust >> 2) & 1;
        pcoex->wlan_lps_coex_enable = r.lps;
        qnc5934d_btcoex_run_case(a, r.state);
        EXPECT_EQ(a->coexpriv->table_idx, r.c);
    }
    pcoex->wlan_lps_coex_enable = 0;

    // Bluetooth 2 with two interfaces: case 9, then the port command (1 without a client)
    a->dvobj.iface_nums = 2;
    a->coexpriv->table_idx = -1;
    wlx_core_sim_reset_h2c();
    qnc5934d_btcoex_run_case(a, 0x0702);
    EXPECT_EQ(a->coexpriv->table_idx, 9);
    std::vector<Cmd> want = {{0x60, {0x21, 0x10, 0x10, 0, 0x30}}, {0x71, {1}}};
    EXPECT_EQ(h2c(), want);
    // with a client: port 0, 20 ms, the beacon registers
    a->stapriv.asoc_list_cnt = 1;
    wlan_mac_sim_poke32(0x40080550u, 0x11);
    wlx_core_sim_reset_h2c();
    const uint64_t took = in_task([&] { qnc5934d_btcoex_run_case(a, 0x0702); }, 1000, 1);
    EXPECT_EQ(took, 20u);
    want = {{0x71, {0}}};
    EXPECT_EQ(h2c(), want) << "case 9 again is not sent again";
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x558)), 5);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080518u) & 0xFFFFu, 1500u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080550u), 0x08000011u);
}

TEST_F(Coex, RepeatsAndTheWifiSlotLimits)
{
    running(5, 2);
    qnc5934d_pstdma_table(a, 7);
    qnc5934d_pstdma_table(a, 7);
    EXPECT_EQ(h2c().size(), 1u) << "case 7 twice: one command";
    wlx_core_sim_reset_h2c();
    qnc5934d_pstdma_table(a, 3);
    qnc5934d_pstdma_table(a, 3);
    EXPECT_EQ(h2c().size(), 2u) << "case 3 twice: two commands";

    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000u;
    struct {
        uint8_t slot;
        uint32_t t0, t1, t2;
        std::vector<uint8_t> cmd;
        const char* said;
    } const rows[] = {
        {96,
         0xAAAAAAAA,
         0xAAAAAAAA,
         0xFFFF0000,
         {0, 0, 0, 0, 0},
         "\rQNC5934D[Driver]: warning! wifi_slot > 95%,It wil be all wifi\n"},
        {95, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x51, 91, 0, 0x10, 0x50}, ""},
        {5, 0x55555555, 0xAAAA5A5A, 0xF3FFFFFF, {0x51, 1, 0, 0x10, 0x50}, ""},
        {4,
         0x55555555,
         0x55555555,
         0x0000FFFF,
         {0, 0, 0, 0, 0},
         "\rQNC5934D[Driver]: warning! wifi_slot < 5%,It wil be all bt\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.slot));
        wlx_core_sim_reset_h2c();
        clear_printed();
        EXPECT_EQ(wlx_coex_wifi_slot_update(a, r.slot), 1) << "runs case 3 (0x0502)";
        EXPECT_EQ(mac32(0x6C0), r.t0);
        EXPECT_EQ(mac32(0x6C4), r.t1);
        EXPECT_EQ(mac32(0x6C8), r.t2);
        const std::vector<Cmd> want = {{0x60, r.cmd}};
        EXPECT_EQ(h2c(), want);
        EXPECT_EQ(printed(), r.said);
    }
    // the other settings
    EXPECT_EQ(wlx_coex_wlan_slot_random_set(a, 1), 1);
    EXPECT_EQ(a->coexpriv->random_wlan_slot, 16);
    EXPECT_EQ(wlx_coex_wlan_slot_preempting_set(a, 5), 1);
    EXPECT_EQ(a->coexpriv->wlan_connecting_adjust, 1);
    EXPECT_EQ(a->coexpriv->wlan_4way_adjust, 0);
    EXPECT_EQ(a->coexpriv->wlan_connected_adjust, 1);
    EXPECT_EQ(a->coexpriv->table_idx, 10);
    wlx_coex_run_enable(a, 0);
    clear_printed();
    EXPECT_EQ(wlx_coex_wifi_slot_update(a, 50), -1);
    EXPECT_EQ(wlx_coex_wlan_slot_random_set(a, 1), -1);
    EXPECT_EQ(wlx_coex_wlan_slot_preempting_set(a, 1), -1);
    EXPECT_EQ(printed(),
              "set wifi_slot fail! coex mechanism is off!\n"
              "set wlan slot random fail! coex mechanism is off!\n"
              "set wlan slot random fail! coex mechanism is off!\n");
}

TEST_F(Coex, ScanSlotsOnlyWhileScanningBesideBluetooth)
{
    running(2, 2);
    pcoex->state = 0x0202;
    wlan_mac_sim_poke8(WLAN_MAC(0x778), 0xA0);
    struct Step {
        uint32_t dwell;
        uint8_t reg;
    };
    // passive: 60 ms (phase 0, 9), 100 ms (phase 1, 1), 60, 100, then the end
    std::vector<Step> got;
    got.push_back({wlx_coex_wifi_tdma_scan_start(a, 0), wlan_mac_sim_peek8(WLAN_MAC(0x778))});
    for (int i = 0; i < 4; i++)
        got.push_back({wlx_coex_wifi_tdma_scan_handle(a), wlan_mac_sim_peek8(WLAN_MAC(0x778))});
    const std::vector<std::pair<uint32_t, uint8_t>> want = {
        {60, 0xA9}, {100, 0xA1}, {60, 0xA9}, {100, 0xA1}, {0, 0xA1}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].dwell, want[i].first) << i;
        EXPECT_EQ(got[i].reg, want[i].second) << i;
    }
    EXPECT_EQ(pcoex->wifi_tdma_scan.scaning, 0);
    EXPECT_EQ(wlx_coex_wifi_tdma_scan_handle(a), 0u);
    // active: 50 ms, 50 ms, the end
    EXPECT_EQ(wlx_coex_wifi_tdma_scan_start(a, 1), 50u);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x778)), 0xA9);
    EXPECT_EQ(wlx_coex_wifi_tdma_scan_handle(a), 50u);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x778)), 0xA1);
    EXPECT_EQ(wlx_coex_wifi_tdma_scan_handle(a), 0u);

    // any other state: nothing written, no slot
    for (uint16_t st : {0x0201, 0x0502, 0x0200, 0x0302}) {
        SCOPED_TRACE(st);
        pcoex->state = st;
        const uint32_t writes = wlan_mac_sim_writes(WLAN_MAC(0x778));
        EXPECT_EQ(wlx_coex_wifi_tdma_scan_start(a, 0), 0u);
        EXPECT_EQ(qnc5934d_btcoex_wifi_tdma_scan_set_slot(a, 1), 0u);
        EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x778)), writes);
    }

    // the internal device flags
    wlan_mac_sim_poke8(0x40080797u, 0x35);
    uint32_t flag = 0;
    for (auto [state, want_flag] :
         {std::pair<uint8_t, uint32_t>{2, 0x135}, {3, 0x235}, {5, 0x35}}) {
        pcoex->wifi_state = state;
        sw_pta_get_internal_dev_flag(&flag);
        EXPECT_EQ(flag, want_flag);
    }
}

TEST_F(Coex, TheRunLockTimeOutIsLoggedAndNotGivenBack)
{
    running(5, 2);
    ASSERT_TRUE(wlx_coex_run_lock_take()) << "someone else holds the lock";
    clear_printed();
    const uint64_t took = in_task([&] { wlx_coex_run(a); }, 5000, 100);
    EXPECT_EQ(took, 1000u);
    EXPECT_EQ(printed(), "wlx_coex_run get mutex timeout!\n");
    EXPECT_EQ(a->coexpriv->table_idx, 3) << "the case is applied after the time-out";
    // the holder's lock is still held: a second wait times out as well
    clear_printed();
    pcoex->state = 0x0202;
    in_task([&] { EXPECT_EQ(qnc5934d_btcoex_wifi_tdma_scan_set_slot(a, 1), 0u); }, 5000, 100);
    EXPECT_EQ(printed(), "wlx_coex_run get mutex timeout!\n");
    wlx_coex_run_lock_give();
    clear_printed();
    in_task([&] { EXPECT_EQ(qnc5934d_btcoex_wifi_tdma_scan_set_slot(a, 1), 1u); }, 5000, 100);
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(wlx_coex_run_lock_take()) << "given back once by the one who took it";
    wlx_coex_run_lock_give();
}

TEST_F(Coex, ExternalAndInternalPtaSequences)
{
    wlan_mac_sim_poke32(0x40080778u, 0xFFFFFFFFu);
    wlan_mac_sim_poke32(0x40080074u, 0x123F4567u);
    wlan_mac_sim_poke32(0x4008076Cu, 0xABCD1234u);
    wlan_mac_sim_poke32(0x40000204u, 0xFFFFFFFFu);
    wlan_mac_sim_poke32(0x480005F0u, 0x00000001u);
    coex_hal_fun.set_external_pta();
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080778u), 0xFFFFFFFEu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080074u), 0x12354567u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x4008076Cu), 0x024D1234u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000204u), 0xFEFFFFFFu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x480005F0u), 0x00000005u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000000u), 0xFFFE0003u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C0u), 0x55555555u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C4u), 0x55555555u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C8u), 0x0000FFFFu);

    coex_hal_fun.set_internal_pta();
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080778u), 0xFFFFFFFFu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40080074u), 0x12304567u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x4008076Cu), 0x00041234u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000204u), 0xFEFFFFFFu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x480005F0u), 0x00000001u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40000000u), 0xFFFF0000u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C0u), 0xAAAAAAAAu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C4u), 0xAAAAAAAAu);
    EXPECT_EQ(wlan_mac_sim_peek32(0x400806C8u), 0u);

    coex_hal_fun.hal_coex_init(a);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x0A8)) >> 16, 0x8200u);
}

TEST_F(Coex, TheRecordAndItsLifecycle)
{
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    coex_t* first = pcoex;
    EXPECT_EQ(pcoex->hal_fun, &coex_hal_fun);
    EXPECT_EQ(wlx_coex_pcoex_init(), 1);
    EXPECT_EQ(printed(), "");
    pcoex->bt_state = 16;
    EXPECT_EQ(wlx_coex_pcoex_init(), 1);
    EXPECT_EQ(printed(),
              "[wlx coex error]: pcoex has been created, please don't use internal and external "
              "BT simultaneously.\r\n");
    EXPECT_EQ(pcoex, first);
    wlx_coex_pcoex_deinit();
    EXPECT_EQ(pcoex, first) << "Bluetooth still on";
    pcoex->bt_state = 0;
    wlx_coex_pcoex_deinit();
    EXPECT_EQ(pcoex, nullptr);
    EXPECT_EQ(wlx_coex_is_bt_disabled(), 1);

    // Wi-Fi on, then the external Bluetooth: coexistence runs with the default slot
    wlx_coex_wifi_enable(a, 1);
    ASSERT_NE(pcoex, nullptr);
    EXPECT_EQ(pcoex->wifi_state, 1);
    EXPECT_EQ(pcoex->coex_en, 0) << "no Bluetooth yet";
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x0A8)) >> 16, 0x8200u);
    wlx_core_sim_clear_calls();
    EXPECT_EQ(wlx_coex_bt_enable(a, 2), 1);
    EXPECT_EQ(pcoex->bt_state, 16);
    EXPECT_EQ(pcoex->coex_en, 1);
    EXPECT_EQ(calls(), "wlx_hal_set_hwreg(wlan0,91,0) ");
    EXPECT_EQ(a->coexpriv->wifi_slot, 40);
    EXPECT_EQ(a->coexpriv->table_idx, -1);
    EXPECT_EQ(os_sim_task_find("wlx_coex_mailbox_thread"), nullptr) << "external: no thread";
    EXPECT_EQ(wlx_coex_is_bt_disabled(), 0);
    // LPS coexistence on and off
    wlx_core_sim_clear_calls();
    wlx_core_sim_reset_h2c();
    EXPECT_EQ(wlx_coex_wlan_lps_coex_set(a, 1), 1);
    EXPECT_EQ(wlx_coex_wlan_lps_coex_set(a, 1), 1);
    EXPECT_EQ(wlx_coex_wlan_lps_coex_set(a, 0), 1);
    // on: case 2 (all Bluetooth); off: back to case 13, which has no command
    EXPECT_EQ(calls(),
              "wifi_resume_powersave_for_coex FillH2CCmd5934D(wlan0,0x69,2) "
              "FillH2CCmd5934D(wlan0,0x60,5) wifi_disable_powersave "
              "FillH2CCmd5934D(wlan0,0x69,2) ");
    EXPECT_EQ(a->coexpriv->table_idx, 13);
    // the periodic handler follows the network's beacon interval
    qorx_wlan_info[0].dev = dev;
    qorx_wlan_info[0].enable = 1;
    a->mlmeextpriv.mlmext_info.bcn_interval = 200;
    wlx_core_sim_reset_h2c();
    wlx_coex_handler();
    wlx_coex_handler();
    const std::vector<Cmd> want = {{0x69, {0x0B, 0x81}}};
    EXPECT_EQ(h2c(), want);
    qorx_wlan_info[0].dev = nullptr;
    // Bluetooth off, Wi-Fi off: the record goes
    EXPECT_EQ(wlx_coex_bt_enable(a, 0), 1);
    EXPECT_EQ(pcoex->coex_en, 0);
    EXPECT_EQ(a->coexpriv, nullptr);
    wlx_coex_wifi_enable(a, 0);
    EXPECT_EQ(pcoex, nullptr);
}

}  // namespace
