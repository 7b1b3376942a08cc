// The stack against an independent host (npm ble-host) over the controller pair, in both
// roles: advertising, scanning, connecting by address and by the filter accept list, the
// Connection Parameter Update over L2CAP signalling from each side, and disconnection from
// each side; the stack's capture decoded by btmon.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "blehost_sm.h"
#include "blepeer.h"
#include "bt_stack.h"
#include "btif_glue.h"
#include "ctlpair.h"
#include "gatt_table.h"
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

struct PeerRow {
    const char* name;
    bool we_central;
    uint16_t our_flags;  // bonding, MITM, SC
    uint8_t our_io, its_io;
    bool its_mitm;
    enum { kJustWorks, kWeEnter, kItEnters, kCompare } method;
    uint8_t key_type;
};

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

    // We connect to it as central, with our security set as flags and IO capability (and
    // its database set up by before_adv).
    void connect_to_it(uint16_t flags, uint8_t io, const std::function<void()>& before_adv = {})
    {
        ASSERT_NO_FATAL_FAILURE(start());
        if (before_adv) {
            ASSERT_NO_FATAL_FAILURE(before_adv());
        }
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

    // Connects in the row's roles (its database and ours set up by before_adv) and pairs by
    // the row's method, until the security manager reports the procedure complete.
    void connect_and_pair(const PeerRow& r, const std::function<void()>& before_adv = {})
    {
        const uint32_t shown = 271828;
        if (r.we_central) {
            ASSERT_NO_FATAL_FAILURE(connect_to_it(r.our_flags, r.our_io, before_adv));
        } else {
            ASSERT_NO_FATAL_FAILURE(start());
            if (before_adv) {
                ASSERT_NO_FATAL_FAILURE(before_adv());
            }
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
        wait_serving("paired");
        ASSERT_TRUE(serve_until([this] { return last_completed(); })) << pair->far_log();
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
        ASSERT_NO_FATAL_FAILURE(connect_and_pair(r));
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

// ---- GATT against its database ----------------------------------------------------------

namespace {

// A value of n bytes that differs from its neighbours' at every offset.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i + (i >> 8));
    return b;
}

std::string hex_of(const Bytes& b)
{
    std::string s;
    for (uint8_t v : b) s += fmt("%02x", v);
    return s;
}

Bytes bytes_of(const std::string& h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

uint16_t u16_at(const Bytes& m, size_t o)
{
    return uint16_t(m[o] | m[o + 1] << 8);
}

std::string run_text(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Every ATT PDU of the capture as tshark dissects it: the number of ATT frames, and a failure
// for each frame it finds malformed or warns about. An empty Read Blob Response (the read of
// a value of exactly MTU - 1 bytes at its end, as the Bluetooth Core Specification allows:
// Vol 3, Part F, 3.4.4.6) is one tshark calls malformed; those are left out.
size_t att_frames_clean(const std::string& capture)
{
    bt_snoop_stop();
    const std::string base = std::string("timeout 60 " ZOR_TSHARK " -n -r '") + capture + "' ";
    const std::string att = run_text(base + "-Y btatt -T fields -e frame.number 2>/dev/null");
    const size_t frames = size_t(std::count(att.begin(), att.end(), '\n'));
    EXPECT_GT(frames, 0u) << "no ATT frame dissected: is " ZOR_TSHARK " installed?";
    const std::string bad = run_text(
        base + "-Y 'btatt && (_ws.malformed || _ws.expert.severity >= 0x00600000) && "
               "!(btatt.opcode == 0x0d && btl2cap.length == 1)' 2>/dev/null");
    EXPECT_EQ(bad, "") << "frames tshark complains about";
    return frames;
}

// Value lengths at the boundaries of the two MTUs: a Read Response holds MTU - 1 bytes, a
// Write Request MTU - 3, a Prepare Write MTU - 5.
constexpr uint16_t kLengths[] = {0,   1,   18,  19,  20,  21,  22,  23,  24,  241,
                                 242, 243, 244, 245, 246, 247, 248, 300, 511, 512};
constexpr uint16_t kLenBase = 0xA000;  // characteristic UUID = kLenBase + length
constexpr uint16_t kNotifyUuid = 0xB001, kEncUuid = 0xB002, kMitmScUuid = 0xB003,
                   kMitmUuid = 0xB004;

class TwoHostsGatt : public TwoHostsPairing {
   protected:
    std::map<uint16_t, uint16_t> value_handle;  // characteristic UUID -> value handle
    std::map<uint16_t, uint16_t> cccd_of;       // value handle -> its CCCD

    // Its database: one characteristic for each length, readable and writable, one that
    // notifies and indicates, and two that need an encrypted link.
    void their_database()
    {
        std::string chars;
        for (uint16_t n : kLengths)
            chars += fmt(R"({"uuid":%u,"props":["read","write"],"value":")", kLenBase + n) +
                     hex_of(pattern(n, uint8_t(n))) + "\"},";
        chars += fmt(R"({"uuid":%u,"props":["read","notify","indicate"],"value":"00"},)",
                     kNotifyUuid);
        chars += fmt(R"({"uuid":%u,"props":["read"],"value":"e1","read":"encrypted"},)", kEncUuid);
        chars += fmt(R"({"uuid":%u,"props":["read"],"value":"e2","read":"encrypted-mitm-sc"},)",
                     kMitmScUuid);
        chars += fmt(R"({"uuid":%u,"props":["read"],"value":"e3","read":"encrypted-mitm"})",
                     kMitmUuid);
        peer.command(R"({"cmd":"gatt_db","service":65504,"chars":[)" + chars + "]}");
        wait("gatt_db");
    }

    // Its service by UUID (type 2), then every characteristic (3), the service's includes
    // (5: none) and the descriptors of the value that notifies (4), by our client's discovery.
    void discover()
    {
        size_t seen = upper::events_of(0x0114).size();
        ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 2, 0x0001, 0xFFFF, 0xFFE0, nullptr));
        uint16_t first = 0, last = 0;
        for (bool done = false; !done;) {
            ASSERT_TRUE(until([&seen] { return upper::events_of(0x0114).size() > seen; }))
                << pair->far_log();
            const Bytes m = upper::events_of(0x0114).at(seen++);
            const uint16_t cause = u16_at(m, 8), count = u16_at(m, 10), len = u16_at(m, 12);
            const size_t at = 16u + u16_at(m, 14);
            // elements of handle ranges: found handle, group end
            for (uint16_t i = 0; i < count && len == 4; ++i) {
                EXPECT_EQ(first, 0) << "one service of that UUID";
                first = u16_at(m, at + 4u * i);
                last = u16_at(m, at + 4u * i + 2);
            }
            if (cause != 0) {
                EXPECT_EQ(cause, 0x040A);
                done = true;
            } else {
                ASSERT_TRUE(btif_gatt_discovery_cfm(0x0040, 2, 0, 0xFFFF));
            }
        }
        ASSERT_NE(first, 0) << "its service found by UUID";
        ASSERT_GE(last, first);
        ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 5, first, last, 0, nullptr));
        ASSERT_TRUE(until([&seen] { return upper::events_of(0x0114).size() > seen; }));
        EXPECT_EQ(u16_at(upper::events_of(0x0114).at(seen++), 8), 0x040A) << "no includes";

        ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 3, 0x0001, 0xFFFF, 0, nullptr));
        std::vector<uint16_t> values;
        for (bool done = false; !done;) {
            ASSERT_TRUE(until([&seen] { return upper::events_of(0x0114).size() > seen; }))
                << pair->far_log();
            const Bytes m = upper::events_of(0x0114).at(seen++);
            const uint16_t cause = u16_at(m, 8), count = u16_at(m, 10), len = u16_at(m, 12);
            const size_t at = 16u + u16_at(m, 14);
            // elements of 16-bit UUIDs: declaration, properties, value handle, UUID
            for (uint16_t i = 0; i < count && len == 8; ++i) {
                const size_t e = at + 8u * i;
                value_handle[u16_at(m, e + 6)] = u16_at(m, e + 4);
                values.push_back(u16_at(m, e + 4));
            }
            if (cause != 0) {
                EXPECT_EQ(cause, 0x040A);
                done = true;
            } else {
                ASSERT_TRUE(btif_gatt_discovery_cfm(0x0040, 3, 0, 0xFFFF));
            }
        }
        for (uint16_t n : kLengths) {
            EXPECT_GT(value_handle[uint16_t(kLenBase + n)], first);
            EXPECT_LE(value_handle[uint16_t(kLenBase + n)], last);
        }
        // the descriptors after the value that notifies, up to the next declaration
        const uint16_t v = value_handle.at(kNotifyUuid);
        ASSERT_TRUE(btif_gatt_discovery_req(0x0040, 4, uint16_t(v + 1), uint16_t(v + 1), 0,
                                            nullptr));
        ASSERT_TRUE(until([&seen] { return upper::events_of(0x0114).size() > seen; }));
        const Bytes d = upper::events_of(0x0114).at(seen);
        ASSERT_EQ(u16_at(d, 8), 0) << "descriptors found";
        const size_t at = 16u + u16_at(d, 14);
        ASSERT_EQ(u16_at(d, at + 2), 0x2902);
        cccd_of[v] = u16_at(d, at);
        // the search ends there: the procedure's end comes up
        const size_t ends = upper::events_of(0x0113).size();
        ASSERT_TRUE(btif_gatt_discovery_cfm(0x0040, 4, 0, uint16_t(v + 1)));
        ASSERT_TRUE(until([ends] { return upper::events_of(0x0113).size() > ends; }));
    }

    // One read through the interface (kind 1: a Read, or a Read Blob at a non-zero offset):
    // its cause, and the value into out.
    uint16_t read_once(uint16_t handle, uint8_t kind, uint16_t offset, Bytes* out)
    {
        const size_t before = upper::events_of(0x0117).size();
        EXPECT_TRUE(btif_gatt_attr_read_req(0x0040, kind, offset, handle, 0, 0, nullptr));
        EXPECT_TRUE(serve_until([before] { return upper::events_of(0x0117).size() > before; }))
            << pair->far_log();
        const auto all = upper::events_of(0x0117);
        if (all.size() <= before) return 0xFFFF;
        const Bytes& r = all.back();
        const size_t at = 20u + u16_at(r, 18), n = u16_at(r, 12);
        if (out != nullptr && u16_at(r, 8) == 0)
            out->assign(r.begin() + long(at), r.begin() + long(at + n));
        return u16_at(r, 8);
    }

    // The long read: Read, then Read Blob while the response was full.
    Bytes read_long(uint16_t handle, uint16_t mtu)
    {
        Bytes all, part;
        EXPECT_EQ(read_once(handle, 1, 0, &all), 0);
        for (part = all; part.size() == size_t(mtu - 1) && all.size() < 512;) {
            part.clear();
            const uint16_t cause = read_once(handle, 1, uint16_t(all.size()), &part);
            if (cause != 0) break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // A write of our client: a Write Request when it fits, else Prepare Writes of MTU - 5 and
    // an Execute. The result of the last step.
    uint16_t write_value(uint16_t handle, const Bytes& v, uint16_t mtu)
    {
        if (v.size() <= size_t(mtu - 3)) {
            const size_t before = upper::events_of(0x011B).size();
            void* b = btif_buffer_get(le_tx_sdu_pool, uint16_t(v.size()), 28);
            EXPECT_NE(b, nullptr);
            if (b == nullptr) return 0xFFFF;
            if (!v.empty()) std::memcpy(static_cast<uint8_t*>(b) + 28, v.data(), v.size());
            EXPECT_TRUE(btif_gatt_attr_write_req(b, 0x0040, GATT_WRITE_REQ, handle,
                                                 uint16_t(v.size()), 28));
            EXPECT_TRUE(until([before] { return upper::events_of(0x011B).size() > before; }))
                << pair->far_log();
            const auto all = upper::events_of(0x011B);
            return all.size() > before ? u16_at(all.back(), 10) : 0xFFFF;
        }
        for (size_t off = 0; off < v.size(); off += size_t(mtu - 5)) {
            const size_t n = std::min(v.size() - off, size_t(mtu - 5));
            const size_t before = upper::events_of(0x011D).size();
            void* b = btif_buffer_get(le_tx_sdu_pool, uint16_t(n), 28);
            EXPECT_NE(b, nullptr);
            if (b == nullptr) return 0xFFFF;
            std::memcpy(static_cast<uint8_t*>(b) + 28, v.data() + off, n);
            EXPECT_TRUE(btif_gatt_attr_prep_write_req(b, 0x0040, handle, uint16_t(n),
                                                      uint16_t(off), 28));
            EXPECT_TRUE(until([before] { return upper::events_of(0x011D).size() > before; }))
                << pair->far_log();
            const auto all = upper::events_of(0x011D);
            if (all.size() <= before) return 0xFFFF;
            if (u16_at(all.back(), 6) != 0) return u16_at(all.back(), 6);
        }
        const size_t before = upper::events_of(0x011F).size();
        EXPECT_TRUE(btif_gatt_attr_exec_write_req(0x0040, 1));
        EXPECT_TRUE(until([before] { return upper::events_of(0x011F).size() > before; }))
            << pair->far_log();
        const auto all = upper::events_of(0x011F);
        return all.size() > before ? u16_at(all.back(), 6) : 0xFFFF;
    }

    // The link, ours as central (it advertises) or as peripheral (we advertise through the
    // interface and it connects); the upper layer takes it either way.
    void link_up(bool we_central)
    {
        if (we_central) {
            peer.command(R"({"cmd":"advertise","data":"020106"})");
            wait("advertising");
            ASSERT_NO_FATAL_FAILURE(connect_through_btif(false));
            return;
        }
        upper::state.accept_links = true;
        const Bytes data = {0x02, 0x01, 0x06};
        const Addr none{};
        ASSERT_TRUE(btif_le_adv_param_set_req(0, 0, 7, 0x0030, 0x0030, none.data(), 0, 0));
        ASSERT_TRUE(until([] { return called("btif_rsp_with_cause(0x0134"); }));
        ASSERT_TRUE(btif_le_adv_data_set_req(0, uint8_t(data.size()), data.data()));
        ASSERT_TRUE(until([] { return called("btif_le_adv_data_set_rsp"); }));
        ASSERT_TRUE(btif_le_adv_req(1));
        ASSERT_TRUE(until([] { return called("btif_le_adv_rsp"); }));
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        wait("connected");
        ASSERT_TRUE(link_in(BTIF_LINK_CONNECTED)) << pair->far_log();
        const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0040);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->role, 1);
    }

    Bytes their_value(uint16_t uuid)
    {
        peer.command(fmt(R"({"cmd":"gatt_value","uuid":%u})", uuid));
        return bytes_of(blepeer::field(wait("value"), "value"));
    }
};

// Our client on its database at both MTUs: every length from 0 to 512 around the boundaries
// read back whole (Read, then Read Blob while full), written back (Write Request or Prepare
// Write and Execute) and seen by its server as written; its notifications and indications
// reach our upper layer, the indications confirmed; the values it protects are refused on the
// open link.
TEST_F(TwoHostsGatt, OurClientOnTheirDatabaseOfEveryLength)
{
    for (const int row : {0, 1, 2, 3}) {
        const bool big = row & 1, we_central = row < 2;
        SCOPED_TRACE(fmt("%s, we are %s", big ? "MTU exchanged" : "MTU 23",
                         we_central ? "central" : "peripheral"));
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        value_handle.clear();
        cccd_of.clear();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(their_database());
        ASSERT_NO_FATAL_FAILURE(link_up(we_central));
        uint16_t mtu = 23;
        if (big) {
            ASSERT_TRUE(btif_gatt_send_exchange_mtu_req(0x0040));
            ASSERT_TRUE(until([] { return called("btif_gatt_mtu_info(0x0040, "); }));
            mtu = gatt_find_chann_by_handle(0x0040)->mtu;
            // it asks for 517; we answer our maximum
            EXPECT_EQ(mtu, otp.le_max_mtu);
        }
        ASSERT_NO_FATAL_FAILURE(discover());
        for (uint16_t n : kLengths) {
            SCOPED_TRACE(fmt("length %u", n));
            ASSERT_EQ(value_handle.count(kLenBase + n), 1u);
            const uint16_t h = value_handle.at(uint16_t(kLenBase + n));
            EXPECT_EQ(read_long(h, mtu), pattern(n, uint8_t(n)));
            const Bytes fresh = pattern(n, uint8_t(n + 0x55));
            EXPECT_EQ(write_value(h, fresh, mtu), 0);
            EXPECT_EQ(their_value(uint16_t(kLenBase + n)), fresh);
        }

        // notifications and indications of its server
        const uint16_t v = value_handle.at(kNotifyUuid);
        const size_t before = upper::events_of(0x011B).size();
        void* b = btif_buffer_get(le_tx_sdu_pool, 2, 28);
        ASSERT_NE(b, nullptr);
        static_cast<uint8_t*>(b)[28] = 0x03;  // notifications and indications
        static_cast<uint8_t*>(b)[29] = 0x00;
        ASSERT_TRUE(btif_gatt_attr_write_req(b, 0x0040, GATT_WRITE_REQ, cccd_of.at(v), 2, 28));
        ASSERT_TRUE(until([before] { return upper::events_of(0x011B).size() > before; }));
        wait("subscription");
        const Bytes nval = pattern(size_t(mtu - 3), 0x11), ival = pattern(size_t(mtu - 3), 0x22);
        peer.command(fmt(R"({"cmd":"gatt_notify","uuid":%u,"indicate":false,"value":")",
                         kNotifyUuid) +
                     hex_of(nval) + "\"}");
        ASSERT_TRUE(until([] { return !upper::events_of(0x0120).empty(); })) << pair->far_log();
        const Bytes nm = upper::events_of(0x0120).at(0);
        EXPECT_EQ(u16_at(nm, 6), v);
        const size_t nat = 12u + u16_at(nm, 10);
        EXPECT_EQ(Bytes(nm.begin() + long(nat), nm.begin() + long(nat + u16_at(nm, 8))), nval);
        peer.command(fmt(R"({"cmd":"gatt_notify","uuid":%u,"indicate":true,"value":")",
                         kNotifyUuid) +
                     hex_of(ival) + "\"}");
        ASSERT_TRUE(until([] { return !upper::events_of(0x0122).empty(); })) << pair->far_log();
        const Bytes im = upper::events_of(0x0122).at(0);
        const size_t iat = 12u + u16_at(im, 10);
        EXPECT_EQ(Bytes(im.begin() + long(iat), im.begin() + long(iat + u16_at(im, 8))), ival);
        ASSERT_TRUE(btif_gatt_attr_cfm(0x0040));
        EXPECT_NE(wait("notified"), "") << "the indication was confirmed";

        // what it protects, on the open link: Insufficient Authentication (no keys yet)
        for (uint16_t u : {kEncUuid, kMitmScUuid, kMitmUuid}) {
            Bytes none;
            EXPECT_EQ(read_once(value_handle.at(u), 1, 0, &none), 0x0405) << fmt("0x%04x", u);
        }
        peer.command(R"({"cmd":"disconnect","reason":19})");
        wait("disconnected");
        ASSERT_TRUE(no_link());
        EXPECT_GT(att_frames_clean(capture), 100u);
    }
}

// Our server as the application of this test keeps it: a 300-byte value in the table, a
// 20-byte one written in place, one the application supplies and takes (long writes through
// its prepare queue), and one that notifies and indicates.
class OurServerForThem : public TwoHostsGatt {
   protected:
    uint8_t long_value[300] = {};
    uint8_t small_value[20] = {};
    gatt_attr_t table[10] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFE0),
        charact(GATT_CHAR_PROP_READ),
        value(0xC001, long_value, sizeof long_value, GATT_PERM_READ),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE | GATT_CHAR_PROP_WRITE_NO_RSP),
        value(0xC002, small_value, sizeof small_value, GATT_PERM_READ | GATT_PERM_WRITE),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE),
        value(0xC003, nullptr, 0, GATT_PERM_READ | GATT_PERM_WRITE, ATTRIB_FLAG_VALUE_APPL),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_NOTIFY | GATT_CHAR_PROP_INDICATE),
        value(0xC004, nullptr, 0, GATT_PERM_READ, ATTRIB_FLAG_VALUE_APPL),
        cccd(),
    };
    uint32_t srv = 0;
    uint16_t start_handle = 0;
    Bytes appl;                              // the value of 0xC003
    std::vector<std::pair<uint16_t, Bytes>> queued;  // prepared writes, by offset
    std::map<uint16_t, size_t> handled;      // upward messages answered, by command

    // Registers the table through the interface; its first handle.
    void register_service()
    {
        const Bytes p = pattern(sizeof long_value, 0x30);
        std::memcpy(long_value, p.data(), p.size());
        const size_t before = upper::events_of(0x0103).size();
        ASSERT_TRUE(btif_gatt_srv2_reg_req(10, table, 0));
        ASSERT_TRUE(until([before] { return upper::events_of(0x0103).size() > before; }));
        const Bytes r = upper::events_of(0x0103).back();
        ASSERT_EQ(u16_at(r, 8), 0) << "registered";
        std::memcpy(&srv, &r[4], 4);
        for (uint16_t h = 1; h < 0x100 && start_handle == 0; ++h)
            if (gatt_handle_to_attr(h) == &table[0]) start_handle = h;
        ASSERT_NE(start_handle, 0);
    }

    std::vector<Bytes> fresh(uint16_t cmd)
    {
        const auto all = upper::events_of(cmd);
        std::vector<Bytes> out(all.begin() + long(std::min(handled[cmd], all.size())), all.end());
        handled[cmd] = all.size();
        return out;
    }

    // The application's answers to the reads and writes of the value it keeps.
    void serve_app()
    {
        for (const Bytes& m : fresh(0x0108)) {  // read: the rest from the offset
            const uint16_t handle = u16_at(m, 4), index = u16_at(m, 12), off = u16_at(m, 14);
            const uint16_t mtu = gatt_find_chann_by_handle(handle)->mtu;
            const size_t n = off < appl.size() ? std::min(appl.size() - off, size_t(mtu - 1)) : 0;
            // the stack takes a read confirmation's value 6 bytes before its data offset
            void* b = btif_buffer_get(le_tx_sdu_pool, uint16_t(n), 34);
            if (n != 0) std::memcpy(static_cast<uint8_t*>(b) + 28, appl.data() + off, n);
            EXPECT_TRUE(btif_gatt_attr_read_cfm(b, srv, handle, off > appl.size() ? 0x0407 : 0,
                                                index, uint16_t(n), 34));
        }
        auto data = [](const Bytes& m) {
            const size_t at = 22u + u16_at(m, 18);
            return Bytes(m.begin() + long(at), m.begin() + long(at + u16_at(m, 14)));
        };
        for (const Bytes& m : fresh(0x010A)) {  // Write Request
            appl = data(m);
            EXPECT_TRUE(btif_gatt_attr_write_req_cfm(u16_at(m, 4), srv, 0, u16_at(m, 12)));
        }
        for (const Bytes& m : fresh(0x0110)) appl = data(m);  // Write Command
        for (const Bytes& m : fresh(0x010C)) {                // Prepare Write: echoed
            const Bytes d = data(m);
            queued.emplace_back(u16_at(m, 16), d);
            void* b = btif_buffer_get(le_tx_sdu_pool, uint16_t(d.size()), 28);
            if (!d.empty()) std::memcpy(static_cast<uint8_t*>(b) + 28, d.data(), d.size());
            EXPECT_TRUE(btif_gatt_attr_prep_write_cfm(b, srv, u16_at(m, 4), 0, u16_at(m, 12),
                                                      uint16_t(d.size()), 28));
        }
        for (const Bytes& m : fresh(0x010E)) {  // Execute Write
            if (m[6] == 1) {
                for (const auto& [off, d] : queued) {
                    if (appl.size() < off + d.size()) appl.resize(off + d.size());
                    std::copy(d.begin(), d.end(), appl.begin() + off);
                }
            }
            queued.clear();
            EXPECT_TRUE(btif_gatt_attr_exec_write_cfm(u16_at(m, 4), 0,
                                                      uint16_t(start_handle + 6)));
        }
    }

    void their_client_session();

    std::string wait_app(const char* event)
    {
        std::string line = peer.wait(event, [this] {
            const bool ok = pair->pump();
            serve_app();
            return ok;
        });
        EXPECT_NE(line, "") << peer.why() << "far host packets, last first:\n" << pair->far_log();
        return line;
    }
};

// Its client on our server: the MTU it asks for (517) answered with our maximum, every
// service, characteristic and descriptor found where our table put them, the 300-byte value
// read by Read Blob, writes in place, without response and long (prepare and execute) into
// the value the application keeps, and our notifications and indications received, the
// indication confirmed.
TEST_F(OurServerForThem, TheirClientOnOurServer)
{
    for (const bool we_central : {true, false}) {
        SCOPED_TRACE(we_central ? "we are central" : "we are peripheral");
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        handled.clear();
        appl.clear();
        queued.clear();
        std::memset(small_value, 0, sizeof small_value);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(register_service());
        ASSERT_NO_FATAL_FAILURE(link_up(we_central));
        ASSERT_NO_FATAL_FAILURE(their_client_session());
    }
}

void OurServerForThem::their_client_session()
{

    peer.command(R"({"cmd":"gatt_mtu"})");
    EXPECT_EQ(blepeer::field(wait_app("mtu"), "mtu"), fmt("%u", otp.le_max_mtu));
    peer.command(R"({"cmd":"gatt_discover"})");
    const std::string d = wait_app("discovered");
    std::map<std::string, std::string> chars;  // UUID -> the whole line
    for (const auto& l : peer.lines())
        if (blepeer::field(l, "event") == "char") chars[blepeer::field(l, "uuid")] = l;
    bool ours = false;
    for (const auto& l : peer.lines())
        // the last service's group ends at 0xFFFF
        ours |= blepeer::field(l, "event") == "service" && blepeer::field(l, "uuid") == "65504" &&
                blepeer::field(l, "start") == fmt("%u", start_handle) &&
                blepeer::field(l, "end") == "65535";
    EXPECT_TRUE(ours) << "our service where the table put it";
    const struct {
        uint16_t uuid, index;
        const char* props;
    } want[] = {
        {0xC001, 2, "read"},
        {0xC002, 4, "read,writeWithoutResponse,write"},
        {0xC003, 6, "read,write"},
        {0xC004, 8, "read,notify,indicate"},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(fmt("0x%04x", w.uuid));
        ASSERT_EQ(chars.count(fmt("%u", w.uuid)), 1u) << d;
        const std::string& l = chars[fmt("%u", w.uuid)];
        EXPECT_EQ(blepeer::field(l, "handle"), fmt("%u", start_handle + w.index));
        EXPECT_EQ(blepeer::field(l, "props"), w.props);
    }
    EXPECT_EQ(blepeer::field(chars["49156"], "descs"), fmt("%u:10498", start_handle + 9))
        << "the CCCD after the value";
    EXPECT_EQ(chars.count("10752"), 1u) << "the Device Name of our GAP service";

    auto read = [this](uint16_t index) {
        peer.command(fmt(R"({"cmd":"gatt_read","handle":%u})", start_handle + index));
        const std::string r = wait_app("read");
        EXPECT_EQ(blepeer::field(r, "err"), "0") << r;
        return bytes_of(blepeer::field(r, "value"));
    };
    auto write = [this](uint16_t index, const Bytes& v, const char* mode) {
        peer.command(fmt(R"({"cmd":"gatt_write","handle":%u,"mode":"%s","value":")",
                         start_handle + index, mode) +
                     hex_of(v) + "\"}");
        EXPECT_EQ(blepeer::field(wait_app("written"), "err"), "0");
    };
    EXPECT_EQ(read(2), pattern(300, 0x30)) << "the long value by Read Blob";

    const Bytes small = pattern(20, 0x44), cmd = pattern(20, 0x66);
    write(4, small, "req");
    EXPECT_EQ(Bytes(small_value, small_value + 20), small);
    EXPECT_EQ(read(4), small);
    write(4, cmd, "cmd");
    ASSERT_TRUE(until([this, &cmd] { return Bytes(small_value, small_value + 20) == cmd; }));

    const Bytes big = pattern(400, 0x77);  // more than MTU - 3: Prepare Write and Execute
    write(6, big, "req");
    EXPECT_EQ(appl, big);
    EXPECT_EQ(read(6), big) << "the application's value, read back by blobs";
    const Bytes shortv = pattern(5, 0x99);
    write(6, shortv, "req");
    EXPECT_EQ(appl, shortv);

    // our notification and indication
    peer.command(fmt(R"({"cmd":"gatt_subscribe","handle":%u,"notify":true,"indicate":true})",
                     start_handle + 8));
    EXPECT_EQ(blepeer::field(wait_app("subscribed"), "err"), "0");
    for (const uint8_t type : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(type == 1 ? "notification" : "indication");
        const Bytes v = pattern(size_t(otp.le_max_mtu - 3), type);
        void* b = btif_buffer_get(le_tx_sdu_pool, uint16_t(v.size()), 28);
        ASSERT_NE(b, nullptr);
        std::memcpy(static_cast<uint8_t*>(b) + 28, v.data(), v.size());
        const size_t before = upper::events_of(0x0105).size(),
                     confirmed = upper::events_of(0x0106).size();
        ASSERT_TRUE(btif_gatt_attr_update_req(b, srv, 9, type, 0x0040, 8, uint16_t(v.size()), 28));
        const std::string c = wait_app("change");
        EXPECT_EQ(blepeer::field(c, "handle"), fmt("%u", start_handle + 8));
        EXPECT_EQ(blepeer::field(c, "indication"), type == 2 ? "true" : "false");
        EXPECT_EQ(bytes_of(blepeer::field(c, "value")), v);
        // a notification's result when sent; an indication's pending (0x0C0C), then the
        // confirmation as its own message
        ASSERT_TRUE(until([before] { return upper::events_of(0x0105).size() > before; }));
        EXPECT_EQ(u16_at(upper::events_of(0x0105).back(), 16), type == 1 ? 0 : 0x0C0C)
            << upper::calls_of("btif_gatt_attr_update_rsp").back();
        if (type == 2) {
            ASSERT_TRUE(until([confirmed] { return upper::events_of(0x0106).size() > confirmed; }));
            EXPECT_EQ(u16_at(upper::events_of(0x0106).back(), 16), 0);
        }
    }
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(no_link());
    EXPECT_GT(att_frames_clean(capture), 20u);
}

// Each pairing of the table in both link roles ends in reads that failed before: the value of
// its server that needs what the pairing gave (encryption after just works, MITM after legacy
// passkey, MITM and Secure Connections after SC passkey or numeric comparison) read by our
// client, and ours of the same level read by its client; a stronger level stays refused.
class ProtectedBothWays : public OurServerForThem {
   protected:
    uint8_t enc_value[1] = {0xD1}, mitm_value[1] = {0xD2}, mitm_sc_value[1] = {0xD3};
    gatt_attr_t guarded[7] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFD0),
        charact(GATT_CHAR_PROP_READ),
        value(0xC101, enc_value, 1, GATT_PERM_READ_ENCRYPT),
        charact(GATT_CHAR_PROP_READ),
        value(0xC102, mitm_value, 1, GATT_PERM_READ_AUTHEN_MITM),
        charact(GATT_CHAR_PROP_READ),
        value(0xC103, mitm_sc_value, 1, GATT_PERM_READ_AUTHEN_MITM | GATT_PERM_READ_SC),
    };
    uint16_t guarded_start = 0;

    void our_guarded_service()
    {
        const size_t before = upper::events_of(0x0103).size();
        ASSERT_TRUE(btif_gatt_srv2_reg_req(7, guarded, 0));
        ASSERT_TRUE(until([before] { return upper::events_of(0x0103).size() > before; }));
        ASSERT_EQ(u16_at(upper::events_of(0x0103).back(), 8), 0) << "registered";
        for (uint16_t h = 1; h < 0x100 && guarded_start == 0; ++h)
            if (gatt_handle_to_attr(h) == &guarded[0]) guarded_start = h;
        ASSERT_NE(guarded_start, 0);
    }

    // Its client's read of our value at index: the ATT error (0 when read) and the value.
    std::string their_read(uint16_t index, std::string* value)
    {
        peer.command(fmt(R"({"cmd":"gatt_read","handle":%u})", guarded_start + index));
        const std::string r = wait_serving("read");
        *value = blepeer::field(r, "value");
        return blepeer::field(r, "err");
    }
};

TEST_F(ProtectedBothWays, EachPairingOpensWhatItsLevelProtects)
{
    enum Level { kEnc, kMitm, kMitmSc };
    const struct {
        PeerRow row;
        Level level;
    } rows[] = {
        {{"SC just works, we are peripheral", false, 0x0009, 3, 3, false, PeerRow::kJustWorks, 7},
         kEnc},
        {{"SC just works, we are central", true, 0x0009, 3, 3, false, PeerRow::kJustWorks, 7},
         kEnc},
        {{"SC passkey, we enter", true, 0x000D, 2, 0, true, PeerRow::kWeEnter, 8}, kMitmSc},
        {{"SC passkey, it enters", false, 0x000D, 0, 2, true, PeerRow::kItEnters, 8}, kMitmSc},
        {{"SC numeric comparison", true, 0x000D, 1, 1, true, PeerRow::kCompare, 8}, kMitmSc},
        {{"legacy just works", true, 0x0001, 3, 3, false, PeerRow::kJustWorks, 4}, kEnc},
        {{"legacy passkey, it enters", true, 0x0005, 0, 2, true, PeerRow::kItEnters, 5}, kMitm},
        {{"legacy passkey, we enter, we are peripheral", false, 0x0005, 2, 0, true,
          PeerRow::kWeEnter, 5},
         kMitm},
    };
    const uint16_t theirs[] = {kEncUuid, kMitmUuid, kMitmScUuid};
    const std::string values[] = {"d1", "d2", "d3"};
    const Bytes their_values[] = {{0xE1}, {0xE3}, {0xE2}};
    for (const auto& t : rows) {
        SCOPED_TRACE(t.row.name);
        again();
        peer.stop();
        pair.reset();
        bt_stack_reset();
        app = smupper::Upper{};
        value_handle.clear();
        cccd_of.clear();
        handled.clear();
        guarded_start = 0;
        ASSERT_NO_FATAL_FAILURE(connect_and_pair(t.row, [this] {
            their_database();
            our_guarded_service();
        }));
        ASSERT_TRUE(pair->encrypted());
        ASSERT_NO_FATAL_FAILURE(discover());
        peer.command(R"({"cmd":"gatt_discover"})");
        wait_serving("discovered");
        for (int level = kEnc; level <= kMitmSc; ++level) {
            SCOPED_TRACE(fmt("level %d", level));
            const bool open = level == t.level || (t.level == kMitmSc && level == kMitm) ||
                              level == kEnc;
            Bytes v;
            const uint16_t cause = read_once(value_handle.at(theirs[level]), 1, 0, &v);
            std::string got;
            const std::string err = their_read(uint16_t(2 + 2 * level), &got);
            if (open) {
                EXPECT_EQ(cause, 0);
                EXPECT_EQ(v, their_values[level]);
                EXPECT_EQ(err, "0");
                EXPECT_EQ(got, values[level]);
            } else {
                EXPECT_EQ(cause, 0x0405) << "Insufficient Authentication";
                EXPECT_EQ(err, "5") << "Insufficient Authentication";
            }
        }
    }
}

}  // namespace
