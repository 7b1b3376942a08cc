// The stack against an independent host (npm ble-host) over the controller pair, in both
// roles: advertising, scanning, connecting by address and by the filter accept list, the
// Connection Parameter Update over L2CAP signalling from each side, and disconnection from
// each side; the stack's capture decoded by btmon.

#include <map>

#include "blehost_sm.h"
#include "blepeer.h"
#include "bt_stack.h"
#include "btif_glue.h"
#include "ctlpair.h"
#include "hci_fixture.h"
#include "sm_upper.h"

using namespace soctest;

namespace {

const char* const kFarText = "a1:a2:a3:a4:a5:a6";

class TwoHosts : public HciTest {
   protected:
    std::unique_ptr<ctlpair::Pair> pair;
    blepeer::Peer peer;
    std::function<bool()> pumper = [this] { return pair->pump(); };

    void TearDown() override
    {
        peer.stop();
        pair.reset();
        bt_stack_reset();
        HciTest::TearDown();
    }

    // Our stack up with the recorder registered, the pair and the independent host ready.
    void start()
    {
        const std::string why = blepeer::Peer::missing();
        ASSERT_EQ(why, "") << why;
        capture = test_file("btsnoop");
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_snoop_start(capture.c_str()));
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_EQ(hci.state, HCI_STATE_READY);
        ASSERT_TRUE(btif_register_req(upper::on_up_msg));
        pump();
        // the pairing runs make their links with HCI commands: the recorder does not answer
        // the link messages there (the runs through the interface's requests turn it on)
        upper::state.accept_links = false;
        // in the test's folder; one test at a time runs in it
        pair = std::make_unique<ctlpair::Pair>(*ctl, "pair.sock");
        ASSERT_TRUE(peer.start("pair.sock")) << peer.why();
        ASSERT_NE(peer.wait("ready", pumper), "") << peer.why() << pair->far_log();
    }

    std::string wait(const char* event)
    {
        std::string line = peer.wait(event, pumper);
        std::string ops;
        for (auto op : ctl->opcodes()) ops += fmt(" %04x", op);
        EXPECT_NE(line, "") << peer.why() << "far host packets, last first:\n"
                            << pair->far_log() << "our commands:" << ops;
        return line;
    }

    // Runs the pair until cond holds, for at most 10 s.
    bool until(const std::function<bool()>& cond)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end || !pair->pump()) return false;
            usleep(2000);
        }
        return true;
    }

    // The interface's link of handle 0x0040 in state, within 10 s.
    bool link_in(uint8_t state)
    {
        return until([state] {
            const btif_link_t* l = btif_find_link_by_handle(0x0040, BTIF_LINK_TYPE_LE);
            return l != nullptr && l->state == state;
        });
    }
    bool no_link()
    {
        return until([] { return btif_find_link_by_handle(0x0040, BTIF_LINK_TYPE_LE) == nullptr; });
    }
    static bool called(const std::string& prefix) { return !upper::calls_of(prefix).empty(); }

    // We connect as central through the interface: by address, or (type 0x10) by the filter
    // accept list; the upper layer (the recorder) takes the link.
    void connect_through_btif(bool by_list)
    {
        upper::state.accept_links = true;
        const Addr none{};
        const btif_conn_param_t cp = {0x0060, 0x0030, 0x0018, 0x0028, 0, 0x01F4, 0, 0};
        ASSERT_TRUE(btif_le_conn_req(0, by_list ? none.data() : pair->far.bd_addr.data(),
                                     by_list ? 0x10 : 0, 0, 1, 0, &cp));
        const std::string c = wait("connected");
        EXPECT_EQ(blepeer::field(c, "address"), "11:22:33:44:55:66");
        // 6 -> 7 -> 8 -> 11: the controller took the request, the link came up, the stored
        // values (none) arrived
        ASSERT_TRUE(link_in(BTIF_LINK_CONNECTED)) << pair->far_log();
        EXPECT_EQ(upper::calls_of("btif_le_conn_rsp").at(0).rfind("btif_le_conn_rsp(", 0), 0u);
        EXPECT_TRUE(called("btif_gatt_server_store_ind(0, " + std::string(kFarText)));
        EXPECT_EQ(
            upper::calls_of("btif_le_conn_cmpl_info"),
            std::vector<std::string>{"btif_le_conn_cmpl_info(0x0000, 0x0040, mtu 23, role 0)"});
        const btif_link_t* l = btif_find_link_by_handle(0x0040, BTIF_LINK_TYPE_LE);
        EXPECT_EQ(Bytes(l->bd, l->bd + 6),
                  Bytes(pair->far.bd_addr.begin(), pair->far.bd_addr.end()));
        const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0040);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->ready, 1);
        EXPECT_EQ(ch->role, 0);
    }
};

TEST_F(TwoHosts, TheyAdvertiseWeScanAndConnect)
{
    for (uint8_t filter : {0, 1}) {
        SCOPED_TRACE(filter ? "by the filter accept list" : "by address");
        again();
        ASSERT_NO_FATAL_FAILURE(start());
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        wait("advertising");
        // our scan: the btif requests go to HCI
        ASSERT_TRUE(btif_le_scan_param_set_req(1, 0x10, 0x10, 0, 0));
        ASSERT_TRUE(btif_le_scan_req(1, 0));
        ASSERT_TRUE(until([] { return upper::events_of(0x013B).size() >= 2; })) << pair->far_log();
        const auto reports = upper::events_of(0x013B);
        EXPECT_EQ(reports[0][HCI_REPORT_OFF_ADDR], 0xA6);      // A1:A2:A3:A4:A5:A6, LSB first
        EXPECT_EQ(reports[1][HCI_REPORT_OFF_EVT_TYPE], 0x04);  // the scan response
        ASSERT_TRUE(btif_le_scan_req(0, 0));
        pump();

        if (filter) {
            ASSERT_TRUE(btif_le_modify_white_list_req(1, pair->far.bd_addr.data(), 0));
            ASSERT_TRUE(until([] { return called("btif_le_modify_white_list_rsp"); }));
            EXPECT_EQ(upper::calls_of("btif_le_modify_white_list_rsp").at(0),
                      "btif_le_modify_white_list_rsp(1, 0x0000)");
        }
        ASSERT_NO_FATAL_FAILURE(connect_through_btif(filter != 0));
        ASSERT_NE(hci_find_link_by_handle(0x0040), nullptr);
        EXPECT_EQ(hci_find_link_by_handle(0x0040)->role, 0);
        ASSERT_NE(l2c_link(0x0040), nullptr);

        // the peripheral asks for new parameters over L2CAP signalling; the upper layer
        // accepts (0x0140, 0x0141) and the glue answers and applies them
        peer.command(R"({"cmd":"update","min":24,"max":40,"latency":0,"timeout":500})");
        ASSERT_TRUE(until([] { return called("btif_le_conn_update_ind"); })) << pair->far_log();
        EXPECT_EQ(upper::calls_of("btif_le_conn_update_ind").at(0),
                  "btif_le_conn_update_ind(0x0040, 24, 40, 0, 500)");
        ASSERT_TRUE(btif_le_conn_update_cfm(0x0040, 1));
        const std::string r = wait("update_result");
        EXPECT_EQ(blepeer::field(r, "status"), "0") << r;
        const std::string u = wait("connection_update");
        EXPECT_EQ(blepeer::field(u, "interval"), "40") << u;
        EXPECT_TRUE(until([] { return called("btif_le_conn_param_info(0x0040, 40, 0, 500)"); }));

        // it disconnects: we hear its reason, it hears 0x16; the link goes (11 -> 0)
        peer.command(R"({"cmd":"disconnect","reason":19})");
        const std::string d = wait("disconnected");
        EXPECT_EQ(blepeer::field(d, "reason"), "22") << d;
        ASSERT_TRUE(until([] { return hci_find_link_by_handle(0x0040) == nullptr; }));
        EXPECT_EQ(l2c_link(0x0040), nullptr);
        ASSERT_TRUE(no_link());
        EXPECT_EQ(upper::calls_of("btif_le_disconn_ind"),
                  std::vector<std::string>{"btif_le_disconn_ind(0x0040, 0x0113)"});
        EXPECT_EQ(gatt_find_chann_by_handle(0x0040), nullptr);
        EXPECT_EQ(in_use(le_rx_frag_pool), 0);
        EXPECT_EQ(in_use(le_tx_frag_pool), 0);
        const std::string text = btmon_clean();
        for (const char* t : {"LE Create Connection (0x08|0x000d)", "Role: Central (0x00)",
                              "LE L2CAP: Connection Parameter Update Request (0x12)",
                              "LE L2CAP: Connection Parameter Update Response (0x13)",
                              "Reason: Remote User Terminated Connection (0x13)"})
            EXPECT_NE(text.find(t), std::string::npos) << t << " not in:\n" << text;
    }
}

TEST_F(TwoHosts, WeAdvertiseTheyConnect)
{
    ASSERT_NO_FATAL_FAILURE(start());
    upper::state.accept_links = true;
    const Bytes data = {0x02, 0x01, 0x06, 0x03, 0x09, 'z', 'r'};
    const Addr none{};
    // advertising through the interface: parameters, data, enable, each answered
    ASSERT_TRUE(btif_le_adv_param_set_req(0, 0, 7, 0x0030, 0x0030, none.data(), 0, 0));
    ASSERT_TRUE(until([] { return called("btif_rsp_with_cause(0x0134"); }));
    ASSERT_TRUE(btif_le_adv_data_set_req(0, uint8_t(data.size()), data.data()));
    ASSERT_TRUE(until([] { return called("btif_le_adv_data_set_rsp"); }));
    ASSERT_TRUE(btif_le_adv_req(1));
    ASSERT_TRUE(until([] { return called("btif_le_adv_rsp"); }));
    EXPECT_EQ(upper::calls_of("btif_rsp_with_cause(0x0134").at(0),
              "btif_rsp_with_cause(0x0134, 0x0000)");
    EXPECT_EQ(upper::calls_of("btif_le_adv_data_set_rsp").at(0),
              "btif_le_adv_data_set_rsp(0, 0x0000)");
    EXPECT_EQ(upper::calls_of("btif_le_adv_rsp").at(0), "btif_le_adv_rsp(1, 0x0000)");
    peer.command(R"({"cmd":"scan"})");
    const std::string rep = wait("report");
    EXPECT_EQ(blepeer::field(rep, "address"), "11:22:33:44:55:66") << rep;
    peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
    wait("connected");
    // 2 -> 3 -> 8 -> 11: reported, accepted by the upper layer, stored values (none), connected
    ASSERT_TRUE(link_in(BTIF_LINK_CONNECTED)) << pair->far_log();
    EXPECT_EQ(upper::calls_of("btif_le_conn_ind"),
              std::vector<std::string>{fmt("btif_le_conn_ind(%s, 0)", kFarText)});
    EXPECT_EQ(upper::calls_of("btif_le_conn_cmpl_info"),
              std::vector<std::string>{"btif_le_conn_cmpl_info(0x0000, 0x0040, mtu 23, role 1)"});
    EXPECT_EQ(hci_find_link_by_handle(0x0040)->role, 1);
    ASSERT_NE(l2c_link(0x0040), nullptr);

    // we ask for new parameters (0x013E): over L2CAP signalling as the peripheral; the central
    // accepts and applies them (0x0142)
    ASSERT_TRUE(btif_le_conn_update_req(0x0040, 24, 40, 0, 500, 0, 0));
    wait("param_request");
    ASSERT_TRUE(until([] { return called("btif_le_conn_param_info(0x0040, "); }))
        << pair->far_log();
    EXPECT_TRUE(upper::calls_of("btif_le_conn_update_rsp").empty()) << "accepted";
    EXPECT_EQ(l2c_link(0x0040)->p_signal_timer, nullptr);

    // we disconnect (0x012D): it hears our reason, we get 0x012E (sent only from state 12,
    // disconnecting); 11 -> 12 -> 0
    ASSERT_TRUE(btif_le_disconn_req(0x0040, 0x13));
    const std::string d = wait("disconnected");
    EXPECT_EQ(blepeer::field(d, "reason"), "19") << d;
    ASSERT_TRUE(until([] { return hci_find_link_by_handle(0x0040) == nullptr; }));
    ASSERT_TRUE(no_link());
    EXPECT_EQ(upper::calls_of("btif_le_disconn_rsp"),
              std::vector<std::string>{"btif_le_disconn_rsp(0x0040, 0x0000, 0x0116)"});
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    const std::string text = btmon_clean();
    for (const char* t : {"LE Set Advertise Enable (0x08|0x000a)", "Role: Peripheral (0x01)",
                          "LE L2CAP: Connection Parameter Update Request (0x12)",
                          "LE Connection Update Complete (0x03)"})
        EXPECT_NE(text.find(t), std::string::npos) << t << " not in:\n" << text;
}

// Our GATT client on the independent host's own server (its GAP and GATT services), through
// the interface's requests: MTU exchange, discovery of every primary service with continuation,
// the characteristics of the GAP service and a read of its Device Name.
TEST_F(TwoHosts, OurClientDiscoversAndReadsTheirServer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.command(R"({"cmd":"advertise","data":"020106"})");
    wait("advertising");
    ASSERT_NO_FATAL_FAILURE(connect_through_btif(false));

    ASSERT_TRUE(btif_gatt_send_exchange_mtu_req(0x0040));
    ASSERT_TRUE(until([] { return called("btif_gatt_mtu_info(0x0040, "); })) << pair->far_log();
    const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0040);
    ASSERT_NE(ch, nullptr);
    EXPECT_GE(ch->mtu, 23);
    EXPECT_LE(ch->mtu, otp.le_max_mtu);
    EXPECT_EQ(upper::calls_of("btif_gatt_mtu_info").back(),
              fmt("btif_gatt_mtu_info(0x0040, %u)", ch->mtu));

    // all primary services, one response at a time, until Attribute Not Found
    auto u16 = [](const Bytes& m, size_t o) { return uint16_t(m[o] | m[o + 1] << 8); };
    struct Group {
        uint16_t start, end, uuid;
    };
    std::vector<Group> groups;
    ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 1, 0x0001, 0xFFFF, 0, nullptr));
    size_t seen = 0;
    for (bool done = false; !done;) {
        ASSERT_TRUE(until([&seen] { return upper::events_of(0x0114).size() > seen; }))
            << pair->far_log();
        const Bytes m = upper::events_of(0x0114).at(seen++);
        const uint16_t cause = u16(m, 8), count = u16(m, 10), len = u16(m, 12);
        const size_t at = 16u + u16(m, 14);
        for (uint16_t i = 0; i < count && len == 6; ++i)
            groups.push_back(
                {u16(m, at + 6u * i), u16(m, at + 6u * i + 2), u16(m, at + 6u * i + 4)});
        if (cause != 0) {
            EXPECT_EQ(cause, 0x040A);
            done = true;
        } else {
            ASSERT_TRUE(btif_gatt_discovery_cfm(0x0040, 1, 0, 0xFFFF));
        }
    }
    EXPECT_EQ(upper::calls_of("btif_gatt_discovery_rsp").at(0),
              "btif_gatt_discovery_rsp(0x0040, 1, 0x0000)");
    const Group* gap = nullptr;
    for (const auto& g : groups)
        if (g.uuid == 0x1800) gap = &g;
    ASSERT_NE(gap, nullptr) << "no GAP service among " << groups.size();
    bool gatt_service = false;
    for (const auto& g : groups) gatt_service |= g.uuid == 0x1801;
    EXPECT_TRUE(gatt_service);
    for (size_t i = 1; i < groups.size(); ++i) EXPECT_GT(groups[i].start, groups[i - 1].end);

    // the Device Name by its type (Read By Type, 0x2A00) within the GAP service
    ASSERT_TRUE(btif_gatt_attr_read_req(0x0040, 2, 0, gap->start, gap->end, 0x2A00, nullptr));
    ASSERT_TRUE(until([] { return !upper::events_of(0x0117).empty(); })) << pair->far_log();
    const Bytes byuuid = upper::events_of(0x0117).at(0);
    EXPECT_EQ(byuuid[6], 2) << "a read by UUID";
    ASSERT_EQ(u16(byuuid, 8), 0) << "read cause";
    ASSERT_EQ(u16(byuuid, 16), 1) << "one element";
    const size_t at = 20u + u16(byuuid, 18);
    const uint16_t name_handle = u16(byuuid, at);
    const Bytes name(byuuid.begin() + long(at) + 2,
                     byuuid.begin() + long(at) + 2 + u16(byuuid, 12));
    EXPECT_GT(name_handle, gap->start);
    EXPECT_LE(name_handle, gap->end);
    // the capture so far (btmon 5.66 itself stops on a Read By Type Request for 0x2803, so the
    // characteristic discovery below is left out of it)
    const std::string text = btmon_clean();
    for (const char* t :
         {"ATT: Exchange MTU Request (0x02)", "ATT: Read By Group Type Request (0x10)",
          "ATT: Read By Type Request (0x08)", "ATT: Read By Type Response (0x09)"})
        EXPECT_NE(text.find(t), std::string::npos) << t << " not in:\n" << text;

    // the GAP service's characteristics: the Device Name's, read by its handle
    const size_t before = upper::events_of(0x0114).size();
    ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 3, gap->start, gap->end, 0, nullptr));
    ASSERT_TRUE(until([before] { return upper::events_of(0x0114).size() > before; }));
    const Bytes c = upper::events_of(0x0114).at(before);
    ASSERT_EQ(u16(c, 8), 0) << "characteristics found";
    uint16_t found = 0;
    for (uint16_t i = 0; i < u16(c, 10) && u16(c, 12) == 8; ++i) {
        const size_t e = 16u + u16(c, 14) + 8u * i;
        if (u16(c, e + 6) == 0x2A00) found = u16(c, e + 4);
    }
    EXPECT_EQ(found, name_handle);
    ASSERT_TRUE(btif_gatt_attr_read_req(0x0040, 1, 0, name_handle, 0, 0, nullptr));
    ASSERT_TRUE(until([] { return upper::events_of(0x0117).size() > 1; })) << pair->far_log();
    const Bytes r = upper::events_of(0x0117).at(1);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(u16(r, 8), 0) << "read cause";
    const size_t v = 20u + u16(r, 18);
    EXPECT_EQ(Bytes(r.begin() + long(v), r.begin() + long(v) + u16(r, 12)), name)
        << "the same name both ways";

    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(no_link());
}

TEST_F(TwoHosts, SupervisionTimeOutEndsTheLinkOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.command(R"({"cmd":"advertise","data":"020106"})");
    wait("advertising");
    ASSERT_NO_FATAL_FAILURE(connect_through_btif(false));
    pair->drop_link();
    const std::string d = wait("disconnected");
    EXPECT_EQ(blepeer::field(d, "reason"), "8") << d;
    ASSERT_TRUE(until([] { return hci_find_link_by_handle(0x0040) == nullptr; }));
    ASSERT_TRUE(no_link());
    EXPECT_EQ(upper::calls_of("btif_le_disconn_ind"),
              std::vector<std::string>{"btif_le_disconn_ind(0x0040, 0x0108)"});
}

// ---- pairing with the independent host ------------------------------------------------------

class TwoHostsPairing : public TwoHosts {
   protected:
    smupper::Upper app;

    static Bytes sub16(const Bytes& b) { return Bytes(b.begin(), b.begin() + 16); }

    // Runs the pair and our upper layer until cond holds, for at most 10 s.
    bool serve_until(const std::function<bool()>& cond)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end || !pair->pump()) return false;
            app.serve();
            usleep(1000);
        }
        return true;
    }

    std::string wait_serving(const char* event)
    {
        std::string line = peer.wait(event, [this] {
            const bool ok = pair->pump();
            app.serve();
            return ok;
        });
        EXPECT_NE(line, "") << peer.why() << "far host packets, last first:\n" << pair->far_log();
        return line;
    }

    // We connect to it as central, with our security set as flags and IO capability.
    void connect_to_it(uint16_t flags, uint8_t io)
    {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(btif_pairable_mode_set_req(1, flags, io, 0, 0));
        pair->pump();
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        wait("advertising");
        ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, pair->far.bd_addr.data(), 0,
                                           0x0018, 0x0028, 0, 0x01F4, 0, 0));
        wait("connected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
        ASSERT_NE(btif_link_up(0x0040, pair->far.bd_addr), nullptr);
    }

    // The security manager's reports to GATT, as GATT traces them.
    static std::vector<std::string> status_calls()
    {
        std::vector<std::string> out;
        for (const auto& l : trace_lines())
            if (l.rfind("gatt_handle_security_status: ", 0) == 0) out.push_back(l);
        return out;
    }
    static bool last_completed()
    {
        const auto s = status_calls();
        return !s.empty() && s.back().find(", id 0x04,") != std::string::npos;
    }
    static size_t encryptions_started()
    {
        size_t n = 0;
        for (const auto& l : status_calls()) n += l.find(", id 0x03,") != std::string::npos;
        return n;
    }
};

TEST_F(TwoHostsPairing, SecureConnectionsJustWorksAsCentralEncryptsTheLink)
{
    ASSERT_NO_FATAL_FAILURE(connect_to_it(0x0009, 3));
    peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
    wait("security_set");
    sm_le_authen_req(pair->far.bd_addr.data(), 0, 0, 0);
    const std::string done = wait_serving("paired");
    EXPECT_EQ(blepeer::field(done, "sc"), "true") << done;
    ASSERT_TRUE(serve_until([this] { return last_completed(); })) << pair->far_log();
    EXPECT_TRUE(pair->encrypted());
    EXPECT_GT(pair->sealed_pdus(), 2u);  // the key distribution crossed encrypted
    EXPECT_EQ(pair->mic_failures(), 0u);
    const sm_link_t* l = sm_find_link_by_handle(0x0040);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->key_type, SM_KEY_SC_UNAUTH);
    EXPECT_EQ(app.store.count(SM_STORE_LOCAL_LTK), 1u);
    const std::string text = btmon_clean();
    for (const char* t : {"SMP: Pairing Request (0x01)", "SMP: Pairing Public Key (0x0c)",
                          "SMP: Pairing DHKey Check (0x0d)", "Encryption Change"})
        EXPECT_NE(text.find(t), std::string::npos) << t << " not in:\n" << text;
}

struct PeerRow {
    const char* name;
    bool we_central;
    uint16_t our_flags;  // bonding, MITM, SC
    uint8_t our_io, its_io;
    bool its_mitm;
    enum { kJustWorks, kWeEnter, kItEnters, kCompare } method;
    uint8_t key_type;
};

// Each pairing ends in a link encrypted by the pair's AES-CCM, the keys of the distribution
// stored, and a second connection encrypted from the stored key without pairing.
TEST_F(TwoHostsPairing, EachMethodInBothRolesThenTheStoredKey)
{
    const PeerRow rows[] = {
        {"SC just works, we are peripheral", false, 0x0009, 3, 3, false, PeerRow::kJustWorks, 7},
        {"SC passkey, we enter", true, 0x000D, 2, 0, true, PeerRow::kWeEnter, 8},
        {"SC passkey, it enters", false, 0x000D, 0, 2, true, PeerRow::kItEnters, 8},
        {"SC numeric comparison", true, 0x000D, 1, 1, true, PeerRow::kCompare, 8},
        {"legacy just works, our SC bit cleared", true, 0x0001, 3, 3, false, PeerRow::kJustWorks,
         4},
        {"legacy passkey, our SC bit cleared, it enters", true, 0x0005, 0, 2, true,
         PeerRow::kItEnters, 5},
        {"legacy passkey, our SC bit cleared, we enter", true, 0x0005, 2, 0, true,
         PeerRow::kWeEnter, 5},
    };
    for (const PeerRow& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        app = smupper::Upper{};
        const uint32_t shown = 271828;
        if (r.we_central) {
            ASSERT_NO_FATAL_FAILURE(connect_to_it(r.our_flags, r.our_io));
        } else {
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_TRUE(btif_pairable_mode_set_req(1, r.our_flags, r.our_io, 0, 0));
            const Addr none{};
            ASSERT_TRUE(hci_cmd_le_set_adv_param(0x0030, 0x0030, 0, 0, 0, none.data(), 7, 0));
            ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
            pump();
            peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
            wait("connected");
            ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
            ASSERT_NE(btif_link_up(0x0040, pair->far.bd_addr), nullptr);
        }
        ASSERT_EQ(sm_cfg_le_ssp_param(shown), 0);
        app.answer_passkey = r.method != PeerRow::kWeEnter;
        peer.command(fmt(R"({"cmd":"security","io":%u,"mitm":%s,"sc":true,"bond":true})", r.its_io,
                         r.its_mitm ? "true" : "false"));
        wait("security_set");
        if (r.we_central)
            sm_le_authen_req(pair->far.bd_addr.data(), 0, r.its_mitm ? SM_REQ_MITM : 0, 0);
        else
            peer.command(R"({"cmd":"pair"})");
        if (r.method == PeerRow::kWeEnter) {
            // it shows a passkey; our user types it
            const std::string p = wait_serving("passkey");
            ASSERT_TRUE(serve_until([this] { return app.passkey_asked; }));
            const uint32_t value = uint32_t(std::stoul(blepeer::field(p, "passkey")));
            ASSERT_TRUE(btif_user_passkey_req_reply_req(pair->far.bd_addr.data(), 0, value, 1));
        } else if (r.method == PeerRow::kItEnters) {
            wait_serving("passkey");
            ASSERT_TRUE(serve_until([this] { return app.shown != 0xFFFFFFFF; }));
            EXPECT_EQ(app.shown, shown);
            peer.command(fmt(R"({"cmd":"passkey","value":%u})", app.shown));
        } else if (r.method == PeerRow::kCompare) {
            const std::string p = wait_serving("passkey");
            ASSERT_TRUE(serve_until([this] { return app.compare != 0xFFFFFFFF; }));
            EXPECT_EQ(std::stoul(blepeer::field(p, "passkey")), app.compare) << p;
            peer.command(R"({"cmd":"passkey","value":true})");
        }
        const std::string done = wait_serving("paired");
        ASSERT_TRUE(serve_until([this] { return last_completed(); })) << pair->far_log();
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(pair->mic_failures(), 0u);
        ASSERT_NE(sm_find_link_by_handle(0x0040), nullptr);
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, r.key_type);
        // the keys of the distribution, each of its length
        const bool sc = r.key_type >= 7;
        if (sc) {
            EXPECT_EQ(app.store.count(SM_STORE_LOCAL_LTK), 1u);
        }
        for (const auto& k : app.store)
            EXPECT_EQ(k.second.size(), k.first <= 0x12 ? 28u : k.first <= 0x14 ? 23u : 24u);
        if (!r.we_central) continue;

        // again, encrypted from the stored key without pairing
        const size_t pairings = encryptions_started();
        peer.command(R"({"cmd":"disconnect","reason":19})");
        wait("disconnected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) == nullptr; }));
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        wait("advertising");
        ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, pair->far.bd_addr.data(), 0,
                                           0x0018, 0x0028, 0, 0x01F4, 0, 0));
        wait("connected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
        sm_le_authen_req(pair->far.bd_addr.data(), 0, 0, 0);
        ASSERT_TRUE(serve_until([this, pairings] {
            return encryptions_started() > pairings && last_completed();
        })) << pair->far_log();
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->p_smp, nullptr);
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, r.key_type);
    }
}

TEST_F(TwoHostsPairing, WrongPasskeyFailsOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(connect_to_it(0x000D, 2));
    app.answer_passkey = false;
    peer.command(R"({"cmd":"security","io":0,"mitm":true,"sc":true,"bond":true})");
    wait("security_set");
    sm_le_authen_req(pair->far.bd_addr.data(), 0, SM_REQ_MITM, 0);
    const std::string p = wait_serving("passkey");
    ASSERT_TRUE(serve_until([this] { return app.passkey_asked; }));
    const uint32_t wrong = (uint32_t(std::stoul(blepeer::field(p, "passkey"))) + 1) % 1000000;
    ASSERT_TRUE(btif_user_passkey_req_reply_req(pair->far.bd_addr.data(), 0, wrong, 1));
    const std::string f = wait_serving("pair_failed");
    EXPECT_EQ(blepeer::field(f, "reason"), "4") << f;
    ASSERT_TRUE(serve_until([this] {
        return !status_calls().empty() && status_calls().back().find("0x0504") != std::string::npos;
    }));
    EXPECT_FALSE(pair->encrypted());
    EXPECT_TRUE(app.store.empty());
    EXPECT_TRUE(pair->link_up());
}

TEST_F(TwoHostsPairing, AChangedKeyOrAFlippedBitEndsTheLinkWithMicFailure)
{
    for (int mode : {0, 1, 2}) {
        const bool flip = mode == 1;
        SCOPED_TRACE(mode == 0   ? "our stored key changed"
                     : mode == 1 ? "a bit flipped on the air"
                                 : "the peripheral's controller uses another key");
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(connect_to_it(0x0009, 3));
        peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
        wait("security_set");
        sm_le_authen_req(pair->far.bd_addr.data(), 0, 0, 0);
        wait_serving("paired");
        ASSERT_TRUE(serve_until([this] { return last_completed(); }));
        if (flip) {
            // our next PDU (an ATT Exchange MTU Request) is damaged on the air
            pair->flip_bit_on_air();
            ASSERT_TRUE(l2cap_send(0x0040, {0x03, 0x00, 0x04, 0x00, 0x02, 0x17, 0x00}));
        } else {
            peer.command(R"({"cmd":"disconnect","reason":19})");
            wait("disconnected");
            ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) == nullptr; }));
            if (mode == 0)
                app.store[SM_STORE_REMOTE_LTK][0] ^= 0x5A;
            else
                pair->peripheral_key(Bytes(16, 0x42));
            peer.command(R"({"cmd":"advertise","data":"020106"})");
            wait("advertising");
            ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, pair->far.bd_addr.data(), 0,
                                               0x0018, 0x0028, 0, 0x01F4, 0, 0));
            wait("connected");
            ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
            sm_le_authen_req(pair->far.bd_addr.data(), 0, 0, 0);
        }
        const std::string d = wait_serving("disconnected");
        EXPECT_EQ(blepeer::field(d, "reason"), "61") << d;
        ASSERT_TRUE(until([] { return hci_find_link_by_handle(0x0040) == nullptr; }));
        EXPECT_TRUE(has_trace_containing("btif_gatt_disconn_ind: addr " + std::string(kFarText) +
                                         ", status 0x013d"));
        EXPECT_EQ(pair->mic_failures(), 1u);
        // nothing of the link reached the upper layer
        EXPECT_TRUE(upper::events_of(0x0120).empty());
        EXPECT_TRUE(upper::events_of(0x0110).empty());
    }
}

// It pairs with our peripheral (legacy, our SC bit cleared, and SC), then comes back and
// encrypts with the key it stored: we answer its LTK request from our storage.
TEST_F(TwoHostsPairing, ItEncryptsWithTheStoredKeyAtOurPeripheral)
{
    for (uint16_t flags : {uint16_t(0x0001), uint16_t(0x0009)}) {
        SCOPED_TRACE(flags == 0x0001 ? "legacy" : "SC");
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(btif_pairable_mode_set_req(1, flags, 3, 0, 0));
        const Addr none{};
        ASSERT_TRUE(hci_cmd_le_set_adv_param(0x0030, 0x0030, 0, 0, 0, none.data(), 7, 0));
        ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
        pump();
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        wait("connected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
        ASSERT_NE(btif_link_up(0x0040, pair->far.bd_addr), nullptr);
        peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
        wait("security_set");
        peer.command(R"({"cmd":"pair"})");
        wait_serving("paired");
        wait_serving("encrypted");
        ASSERT_TRUE(serve_until([this] { return last_completed(); }));
        const uint8_t key_type = sm_find_link_by_handle(0x0040)->key_type;
        EXPECT_EQ(key_type, flags == 0x0001 ? SM_KEY_UNAUTH : SM_KEY_SC_UNAUTH);
        ASSERT_EQ(app.store.count(SM_STORE_LOCAL_LTK), 1u);
        peer.command(R"({"cmd":"disconnect","reason":19})");
        wait("disconnected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) == nullptr; }));
        ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
        pump();
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        wait("connected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
        const size_t before = status_calls().size();
        peer.command(R"({"cmd":"encrypt"})");
        const std::string e = wait_serving("encrypted");
        EXPECT_EQ(blepeer::field(e, "status"), "0") << e;
        ASSERT_TRUE(serve_until([this, before] {
            return status_calls().size() > before && last_completed();
        })) << pair->far_log();
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, key_type);
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->p_smp, nullptr);  // no pairing
    }
}

TEST_F(TwoHostsPairing, NoKeyAtOurPeripheralGivesNegativeReply)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(btif_pairable_mode_set_req(1, 0x0009, 3, 0, 0));
    const Addr none{};
    ASSERT_TRUE(hci_cmd_le_set_adv_param(0x0030, 0x0030, 0, 0, 0, none.data(), 7, 0));
    ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
    pump();
    peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
    wait("connected");
    ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
    ASSERT_NE(btif_link_up(0x0040, pair->far.bd_addr), nullptr);
    peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
    wait("security_set");
    peer.command(R"({"cmd":"pair"})");
    wait_serving("paired");
    wait_serving("encrypted");
    ASSERT_TRUE(serve_until([this] { return last_completed(); }));
    // we forget the bond; it comes back and encrypts with its key
    app.store.clear();
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) == nullptr; }));
    ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
    pump();
    peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
    wait("connected");
    ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
    peer.command(R"({"cmd":"encrypt"})");
    ASSERT_TRUE(serve_until([this] {
        return !status_calls().empty() && status_calls().back().find("0x05e8") != std::string::npos;
    })) << pair->far_log();
    const std::string e = wait_serving("encrypted");
    EXPECT_EQ(blepeer::field(e, "status"), "6") << e;
    EXPECT_FALSE(pair->encrypted());
    EXPECT_TRUE(pair->link_up());
}

// ---- two of our stacks ------------------------------------------------------------------------

class TwoOfOurs : public TwoHostsPairing {
   protected:
    // Ours in process, ours in the far process (blehost_ourpeer), connected, we central.
    void connect_ours(uint16_t flags, uint8_t io, bool oob)
    {
        capture = test_file("btsnoop");
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_snoop_start(capture.c_str()));
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_EQ(hci.state, HCI_STATE_READY);
        ASSERT_TRUE(btif_register_req(upper::on_up_msg));
        pump();
        pair = std::make_unique<ctlpair::Pair>(*ctl, "pair.sock");
        ASSERT_TRUE(peer.start_program(ZOR_OURPEER, "pair.sock")) << peer.why();
        ASSERT_NE(peer.wait("ready", pumper), "") << peer.why() << pair->far_log();
        ASSERT_TRUE(btif_pairable_mode_set_req(1, flags, io, oob, 0));
        pair->pump();
        peer.command(fmt(R"({"cmd":"security","flags":%u,"io":%u,"oob":%u})", flags, io, oob));
        peer.command(R"({"cmd":"advertise"})");
        wait("advertising");
        // through the interface: the far stack's link glue and ours both take the link
        const btif_conn_param_t cp = {0x0060, 0x0030, 0x0018, 0x0028, 0, 0x01F4, 0, 0};
        ASSERT_TRUE(btif_le_conn_req(0, pair->far.bd_addr.data(), 0, 0, 1, 0, &cp));
        wait("connected");
        ASSERT_TRUE(until([] { return sm_find_link_by_handle(0x0040) != nullptr; }));
        ASSERT_TRUE(link_in(BTIF_LINK_CONNECTED)) << pair->far_log();
    }

    // Reads the far stack's protected value (handle 0x000C) through the interface: the
    // read's cause.
    uint16_t protected_read()
    {
        const size_t before = upper::events_of(0x0117).size();
        EXPECT_TRUE(btif_gatt_attr_read_req(0x0040, 1, 0, 0x000C, 0, 0, nullptr));
        EXPECT_TRUE(serve_until([before] { return upper::events_of(0x0117).size() > before; }))
            << pair->far_log();
        const auto r = upper::events_of(0x0117);
        if (r.size() <= before) return 0xFFFF;
        return uint16_t(r.back()[8] | r.back()[9] << 8);
    }
    static Bytes last_read_value()
    {
        const Bytes r = upper::events_of(0x0117).back();
        const size_t at = 20u + size_t(r[18] | r[19] << 8), n = size_t(r[12] | r[13] << 8);
        return Bytes(r.begin() + long(at), r.begin() + long(at + n));
    }

    // The far side's stored keys, by type.
    std::map<uint8_t, Bytes> far_keys()
    {
        std::map<uint8_t, Bytes> k;
        for (const auto& l : peer.lines()) {
            if (l.find("\"event\":\"key\"") == std::string::npos) continue;
            const std::string d = blepeer::field(l, "data");
            Bytes b;
            for (size_t i = 0; i + 1 < d.size(); i += 2)
                b.push_back(uint8_t(std::stoul(d.substr(i, 2), nullptr, 16)));
            k[uint8_t(std::stoul(blepeer::field(l, "type")))] = b;
        }
        return k;
    }
};

TEST_F(TwoOfOurs, PairingsWithEqualKeysOnBothSides)
{
    const struct {
        const char* name;
        uint16_t flags;
        uint8_t io;
        bool oob;
        uint8_t key_type;
    } rows[] = {
        {"legacy out of band", 0x0005, 3, true, 5},
        {"SC just works", 0x0009, 3, false, 7},
        {"SC numeric comparison", 0x000D, 1, false, 8},
        {"legacy passkey (both KeyboardDisplay)", 0x0005, 4, false, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(connect_ours(r.flags, r.io, r.oob));
        // the far stack's protected value (encrypted, MITM, Secure Connections): refused on
        // the open link with Insufficient Authentication
        ASSERT_EQ(protected_read(), 0x0405);
        const Bytes oob = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                           0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        app.oob = oob;
        peer.command(R"({"cmd":"oobdata","data":"1032547698badcfe0123456789abcdef"})");
        app.answer_passkey = false;
        sm_le_authen_req(pair->far.bd_addr.data(), 0, (r.flags & 0x04) ? SM_REQ_MITM : 0, 0);
        if (r.io == 4) {
            // the initiator (we) displays, the far side's user types it
            wait_serving("passkey");
            ASSERT_TRUE(serve_until([this] { return app.shown != 0xFFFFFFFF; }));
            peer.command(fmt(R"({"cmd":"passkey","value":%u})", app.shown));
        }
        if (r.io == 1) {
            const std::string c = wait_serving("compare");
            ASSERT_TRUE(serve_until([this] { return app.compare != 0xFFFFFFFF; }));
            EXPECT_EQ(std::stoul(blepeer::field(c, "value")), app.compare);
        }
        const std::string done = wait_serving("paired");
        EXPECT_EQ(blepeer::field(done, "key_type"), std::to_string(r.key_type)) << done;
        ASSERT_TRUE(serve_until([this] { return last_completed(); })) << pair->far_log();
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, r.key_type);
        ASSERT_TRUE(serve_until([this] { return far_keys().size() >= 2; }));
        auto theirs = far_keys();
        // what one side gave is what the other stored; an SC key is the same on both
        ASSERT_EQ(app.store.count(SM_STORE_LOCAL_LTK), 1u);
        ASSERT_EQ(theirs.count(SM_STORE_LOCAL_LTK), 1u);
        if (r.key_type >= 7) {
            EXPECT_EQ(sub16(app.store[SM_STORE_LOCAL_LTK]), sub16(theirs[SM_STORE_LOCAL_LTK]));
        } else {
            ASSERT_TRUE(serve_until([this] { return far_keys().count(SM_STORE_REMOTE_LTK) == 1; }));
            theirs = far_keys();
            EXPECT_EQ(app.store[SM_STORE_LOCAL_LTK], theirs[SM_STORE_REMOTE_LTK]);
            EXPECT_EQ(app.store[SM_STORE_REMOTE_LTK], theirs[SM_STORE_LOCAL_LTK]);
        }
        if (theirs.count(SM_STORE_REMOTE_IRK) != 0 && app.store.count(SM_STORE_LOCAL_IRK) != 0) {
            EXPECT_EQ(theirs[SM_STORE_REMOTE_IRK], app.store[SM_STORE_LOCAL_IRK]);
        }
        // encrypted now: only the authenticated Secure Connections key opens the value
        if (r.key_type == 8) {
            EXPECT_EQ(protected_read(), 0);
            EXPECT_EQ(last_read_value(), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
        } else {
            EXPECT_EQ(protected_read(), 0x0405) << "key type " << int(r.key_type);
        }
    }
}

TEST_F(TwoOfOurs, SecureConnectionsWithOutOfBandDataIsRefused)
{
    // out-of-band data is taken in legacy pairing only: Pairing Failed 2 on both sides
    ASSERT_NO_FATAL_FAILURE(connect_ours(0x0009, 3, true));
    sm_le_authen_req(pair->far.bd_addr.data(), 0, 0, 0);
    const std::string f = wait_serving("pair_failed");
    EXPECT_EQ(blepeer::field(f, "cause"), std::to_string(0x0502)) << f;
    ASSERT_TRUE(serve_until([this] {
        return !status_calls().empty() && status_calls().back().find("0x0502") != std::string::npos;
    }));
    EXPECT_FALSE(pair->encrypted());
}

}  // namespace
