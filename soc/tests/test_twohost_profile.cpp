// Complete runs of the GATT profile frameworks over the controller pair with snooping on: the
// tests' sample service (blehost_serverfw) and sample client (blehost_clientfw) against the
// independent host (npm ble-host) in both roles, and against our own stack in a second
// process (blehost_ourprofile) both ways. Each run connects, pairs by Secure Connections passkey
// with bonding, encrypts, exchanges the MTU (or keeps 23), discovers everything, reads short
// and long (512 bytes, by Read Blob), writes short, long (prepared) and without response,
// notifies and indicates (confirmed), reads the protected value (refused before the pairing),
// disconnects and comes back encrypting from the bond. What each side reports is compared
// with what the other side holds; the capture must decode under btmon with the SMP Pairing
// Request, the encryption change and the Read Blob sequence in that order.

#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "blehost_clientfw.h"
#include "blehost_gap.h"
#include "blehost_serverfw.h"
#include "blepeer.h"
#include "bt_stack.h"
#include "ctlpair.h"
#include "gap_app.h"
#include "hci_fixture.h"
#include "profile_sample.h"

#ifndef ZOR_OURPROFILE
#define ZOR_OURPROFILE ""
#endif

using namespace soctest;
using profile::bytes_of;
using profile::hex_of;
using profile::pattern;

namespace {

constexpr uint32_t kFixedPasskey = 314159;

// The far side: the independent host, or our stack in a process of its own.
enum class Far { kBleHost, kOurs };

struct RunRow {
    const char* name;
    uint16_t acl;       // LE ACL data length of both controllers
    bool exchange_mtu;  // 247 (our maximum) when exchanged, else 23
};

const RunRow kRows[] = {
    {"MTU 23, LE ACL 27", 27, false},
    {"MTU 247, LE ACL 251", 251, true},
};

class ProfileRun : public HciTest {
   protected:
    std::unique_ptr<ctlpair::Pair> pair;
    blepeer::Peer peer;
    gapapp::App app;
    profile::Server srv;
    profile::Client cli;
    bool started = false;
    ctlpair::FarConfig far_cfg;
    std::string peer_dir;  // where the independent host is looked for ("" the installed one)

    void TearDown() override
    {
        down();
        HciTest::TearDown();
    }

    void down()
    {
        peer.stop();
        pair.reset();
        if (started) gap_deinit();
        started = false;
        app.close();
        bt_stack_reset();
        profile::Server::current() = nullptr;
        profile::Client::current() = nullptr;
    }

    // Our stack with GAP, the sample service and the sample client, snooping to the test's
    // capture; the pair with both controllers at the row's LE ACL length; the far host.
    void start(const RunRow& r, Far far, const std::function<void()>& security)
    {
        if (far == Far::kBleHost) {
            const std::string why = blepeer::Peer::missing();
            ASSERT_EQ(why, "") << why;
        }
        ctl_cfg.le_acl_len = r.acl;
        far_cfg.le_acl_len = r.acl;
        capture = test_file("btsnoop");
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_snoop_start(capture.c_str()));
        ASSERT_TRUE(bt_stack_start());
        pump();
        srv = profile::Server{};
        cli = profile::Client{};
        app = gapapp::App{};
        ASSERT_TRUE(app.open());
        ASSERT_TRUE(le_gap_init(2));
        started = true;
        le_register_app_cb(gapapp::App::callback);
        server_init(1);
        ASSERT_TRUE(srv.add());
        client_init(1);
        ASSERT_TRUE(cli.add());
        security();
        ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
        pair = std::make_unique<ctlpair::Pair>(*ctl, "pair.sock", far_cfg);
        if (far == Far::kBleHost) {
            ASSERT_TRUE(peer.start("pair.sock")) << peer.why();
        } else {
            ASSERT_TRUE(peer.start_program(ZOR_OURPROFILE, "pair.sock")) << peer.why();
        }
        ASSERT_NE(wait("ready"), "");
        ASSERT_TRUE(until([] { return (gap_device_state & GAP_STATE_STACK_READY) != 0; }));
        ASSERT_EQ(srv.reg_events, 1) << "the sample service registered at start-up";
    }

    bool step()
    {
        const bool ok = pair->pump();
        app.serve();
        return ok;
    }
    std::string wait(const char* event)
    {
        std::string line = peer.wait(event, [this] { return step(); });
        EXPECT_NE(line, "") << peer.why() << "far host packets, last first:\n" << pair->far_log();
        return line;
    }
    bool until(const std::function<bool()>& cond)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end || !step()) return false;
            usleep(500);
        }
        return true;
    }
    bool conn_state_is(uint8_t state)
    {
        return until([this, state] {
            const auto s = app.msgs_of(GAP_MSG_CONN_STATE_CHANGE);
            return !s.empty() && s.back().new_state == state;
        });
    }
    bool authen_done(size_t before)
    {
        return until([this, before] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return s.size() > before && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        });
    }
    uint8_t conn_id() const
    {
        uint8_t id = 0xFF;
        le_get_conn_id_by_handle(0x0040, &id);
        return id;
    }
    uint16_t mtu() const { return gap_link_table[conn_id()].mtu; }

    // The capture decoded by btmon: no complaint, and the pairing request, the encryption
    // change and the Read Blob requests in that order.
    void check_capture()
    {
        bt_snoop_stop();
        int status = -1;
        const std::string decodable = capture + ".btmon";
        size_t left_out = 0;
        ASSERT_TRUE(capture_without_char_discovery(capture, decodable, &left_out));
        EXPECT_GT(left_out, 0u) << "the characteristic discovery was in the capture";
        const std::string text = btmon_read(decodable, &status);
        EXPECT_EQ(status, 0) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
        EXPECT_EQ(btmon_complaints(text), std::vector<std::string>{});
        const size_t req = text.find("SMP: Pairing Request (0x01)");
        const size_t enc = text.find("Encryption Change", req == std::string::npos ? 0 : req);
        const size_t blob =
            text.find("ATT: Read Blob Request (0x0c)", enc == std::string::npos ? 0 : enc);
        EXPECT_NE(req, std::string::npos) << "no SMP Pairing Request";
        EXPECT_NE(enc, std::string::npos) << "no encryption change after the pairing request";
        EXPECT_NE(blob, std::string::npos) << "no Read Blob after the encryption";
        EXPECT_NE(text.find("ATT: Read Blob Response (0x0d)", blob), std::string::npos);
    }

    // ---- our peripheral and server, its central and client ---------------------------------

    static void peripheral_security()
    {
        // bonding, MITM, Secure Connections; we show our fixed passkey, it types it
        const uint16_t flags = 0x000D;
        const uint8_t io = 0, on = 1;
        ASSERT_EQ(gap_set_param(0x0203, 2, &flags), 0);
        ASSERT_EQ(gap_set_param(0x0204, 1, &io), 0);
        ASSERT_EQ(le_bond_set_param(GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE, 1, &on), 0);
        ASSERT_EQ(le_bond_set_param(GAP_PARAM_BOND_FIXED_PASSKEY, 4, &kFixedPasskey), 0);
    }

    void it_connects()
    {
        ASSERT_EQ(le_adv_start(), 0);
        ASSERT_TRUE(until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; }));
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        wait("connected");
        ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED)) << pair->far_log();
    }

    // Its discovery of our database: the value handles by UUID.
    std::map<uint16_t, uint16_t> their_discovery()
    {
        const size_t before = peer.lines().size();
        peer.command(R"({"cmd":"gatt_discover"})");
        wait("discovered");
        std::map<uint16_t, uint16_t> handles;
        for (size_t i = before; i < peer.lines().size(); ++i) {
            const std::string& l = peer.lines()[i];
            if (blepeer::field(l, "event") != "char") continue;
            const std::string u = blepeer::field(l, "uuid");
            if (!u.empty() && std::isdigit(static_cast<unsigned char>(u[0])))
                handles[uint16_t(std::stoul(u))] =
                    uint16_t(std::stoul(blepeer::field(l, "handle")));
        }
        return handles;
    }

    std::string their_read(uint16_t handle, Bytes* value)
    {
        peer.command(fmt(R"({"cmd":"gatt_read","handle":%u})", handle));
        const std::string r = wait("read");
        *value = bytes_of(blepeer::field(r, "value"));
        return blepeer::field(r, "err");
    }

    void their_write(uint16_t handle, const Bytes& v, const char* mode)
    {
        peer.command(fmt(R"({"cmd":"gatt_write","handle":%u,"mode":"%s","value":")", handle, mode) +
                     hex_of(v) + "\"}");
        EXPECT_EQ(blepeer::field(wait("written"), "err"), "0");
    }

    void their_client_on_our_server(const RunRow& r, Far far);

    // ---- our central and client, its peripheral and server -----------------------------------

    static void central_security()
    {
        // bonding, MITM, Secure Connections; it shows the passkey, our user types it
        const uint16_t flags = 0x000D, req = 0x0004;
        const uint8_t io = 2;
        ASSERT_EQ(gap_set_param(0x0203, 2, &flags), 0);
        ASSERT_EQ(gap_set_param(0x0204, 1, &io), 0);
        ASSERT_EQ(le_bond_set_param(GAP_PARAM_BOND_SEC_REQ_REQUIREMENT, 2, &req), 0);
    }

    void we_connect()
    {
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        wait("advertising");
        ASSERT_EQ(le_connect(1, pair->far.bd_addr.data(), 0, 0, 0), 0);
        wait("connected");
        ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED)) << pair->far_log();
    }

    // Runs until the client's discovery reaches state; false when it failed.
    bool disc_done(uint8_t state)
    {
        const bool ok =
            until([this] { return !cli.states.empty() && (cli.states.back() != DISC_STATE_IDLE); });
        const uint8_t got = cli.states.empty() ? 0xFF : cli.states.back();
        cli.states.clear();
        EXPECT_EQ(got, state);
        return ok && got == state;
    }

    // One read of our client: its result.
    profile::Client::Read our_read(uint16_t handle)
    {
        const size_t before = cli.reads.size();
        EXPECT_EQ(client_attr_read(conn_id(), cli.id, handle), CLIENT_RESULT_SUCCESS);
        EXPECT_TRUE(until([this, before] { return cli.reads.size() > before; })) << pair->far_log();
        return cli.reads.size() > before ? cli.reads.back() : profile::Client::Read{0xFFFF, 0, {}};
    }

    uint16_t our_write(uint8_t type, uint16_t handle, const Bytes& v)
    {
        const size_t before = cli.writes.size();
        EXPECT_EQ(client_attr_write(conn_id(), cli.id, type, handle, uint16_t(v.size()), v.data()),
                  CLIENT_RESULT_SUCCESS);
        EXPECT_TRUE(until([this, before] { return cli.writes.size() > before; }))
            << pair->far_log();
        return cli.writes.size() > before ? cli.writes.back().cause : 0xFFFF;
    }

    Bytes their_value(uint16_t uuid)
    {
        peer.command(fmt(R"({"cmd":"gatt_value","uuid":%u})", uuid));
        return bytes_of(blepeer::field(wait("value"), "value"));
    }

    void our_client_on_their_server(const RunRow& r, Far far);
};

void ProfileRun::their_client_on_our_server(const RunRow& r, Far far)
{
    ASSERT_NO_FATAL_FAILURE(start(r, far, [] { peripheral_security(); }));
    app.on_msg = [](const gap_io_msg_t& m) {
        if (m.subtype == GAP_MSG_BOND_PASSKEY_DISPLAY)
            le_bond_passkey_display_confirm(m.conn_id, 1);
    };
    ASSERT_NO_FATAL_FAILURE(it_connects());
    const uint8_t id = conn_id();
    if (r.exchange_mtu) {
        peer.command(R"({"cmd":"gatt_mtu"})");
        EXPECT_EQ(blepeer::field(wait("mtu"), "mtu"), fmt("%u", otp.le_max_mtu));
        ASSERT_TRUE(until([this] { return !app.msgs_of(GAP_MSG_CONN_MTU_INFO).empty(); }));
    }
    EXPECT_EQ(mtu(), r.exchange_mtu ? otp.le_max_mtu : 23);
    std::map<uint16_t, uint16_t> h = their_discovery();
    const uint16_t want[] = {profile::kShort, profile::kLong, profile::kNotify, profile::kSecret};
    const uint16_t index[] = {profile::kIdxShort, profile::kIdxLong, profile::kIdxNotify,
                              profile::kIdxSecret};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(h[want[i]], srv.handle(index[i]))
            << fmt("0x%04x where our table put it", want[i]);

    // the protected value before the pairing: Insufficient Authentication
    Bytes v;
    EXPECT_EQ(their_read(h[profile::kSecret], &v), "5");

    // Secure Connections passkey with bonding: it asks, we show our fixed passkey, it types it
    peer.command(R"({"cmd":"security","io":2,"mitm":true,"sc":true,"bond":true})");
    wait("security_set");
    const size_t states = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
    peer.command(R"({"cmd":"pair"})");
    wait("passkey");
    peer.command(fmt(R"({"cmd":"passkey","value":%u})", kFixedPasskey));
    const std::string paired = wait("paired");
    if (far == Far::kBleHost) {
        EXPECT_EQ(blepeer::field(paired, "sc"), "true") << paired;
    }
    ASSERT_TRUE(authen_done(states)) << pair->far_log();
    EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
    ASSERT_TRUE(until([this] { return pair->encrypted(); }));
    EXPECT_NE(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr) << "bonded";

    // reads: what our server holds, short and long (by blobs)
    EXPECT_EQ(their_read(h[profile::kShort], &v), "0");
    EXPECT_EQ(v, srv.values[profile::kIdxShort]);
    EXPECT_EQ(their_read(h[profile::kLong], &v), "0");
    EXPECT_EQ(v.size(), 512u);
    EXPECT_EQ(v, srv.values[profile::kIdxLong]);
    EXPECT_EQ(their_read(h[profile::kSecret], &v), "0") << "open after the pairing";
    EXPECT_EQ(v, profile::initial_value(profile::kSecret));

    // writes: a request, a long one (prepared, executed as one) and a command
    const Bytes small = pattern(20, 0x5A), big = pattern(512, 0x6B), cmd = pattern(18, 0x7C);
    their_write(h[profile::kShort], small, "req");
    ASSERT_FALSE(srv.writes.empty());
    EXPECT_EQ(srv.writes.back().type, SRV_WRITE_REQUEST);
    EXPECT_EQ(srv.values[profile::kIdxShort], small);
    their_write(h[profile::kLong], big, "req");
    EXPECT_EQ(srv.writes.back().type, SRV_WRITE_EXECUTE);
    EXPECT_EQ(srv.values[profile::kIdxLong], big);
    their_write(h[profile::kShort], cmd, "cmd");
    ASSERT_TRUE(until([this, &cmd] { return srv.values[profile::kIdxShort] == cmd; }));
    EXPECT_EQ(srv.writes.back().type, SRV_WRITE_COMMAND);
    EXPECT_EQ(their_read(h[profile::kLong], &v), "0");
    EXPECT_EQ(v, big) << "read back whole";

    // notifications and indications, each of MTU - 3 bytes
    peer.command(fmt(R"({"cmd":"gatt_subscribe","handle":%u,"notify":true,"indicate":true})",
                     h[profile::kNotify]));
    EXPECT_EQ(blepeer::field(wait("subscribed"), "err"), "0");
    ASSERT_TRUE(until([this] { return srv.cccd_bits == 3; }));
    EXPECT_EQ(srv.cccd.back().first, profile::kIdxCccd);
    for (const uint8_t type : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(type == 1 ? "notification" : "indication");
        const Bytes n = pattern(size_t(mtu() - 3), type);
        const size_t sent = srv.sent.size();
        ASSERT_TRUE(server_send_data(id, srv.service_id, profile::kIdxNotify, n.data(),
                                     uint16_t(n.size()), type));
        const std::string c = wait("change");
        EXPECT_EQ(blepeer::field(c, "handle"), fmt("%u", h[profile::kNotify]));
        EXPECT_EQ(blepeer::field(c, "indication"), type == 2 ? "true" : "false");
        EXPECT_EQ(bytes_of(blepeer::field(c, "value")), n);
        // done when sent, an indication on its confirmation
        ASSERT_TRUE(until([this, sent] { return srv.sent.size() > sent; }));
        EXPECT_EQ(srv.sent.back().cause[0] | srv.sent.back().cause[1] << 8, 0);
        EXPECT_EQ(srv.sent.back().attrib_index[0], profile::kIdxNotify);
    }

    // it goes and comes back, encrypting from the bond without pairing
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    ASSERT_NO_FATAL_FAILURE(it_connects());
    const size_t again = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
    const size_t shown = app.msgs_of(GAP_MSG_BOND_PASSKEY_DISPLAY).size();
    peer.command(R"({"cmd":"encrypt"})");
    EXPECT_EQ(blepeer::field(wait("encrypted"), "status"), "0");
    ASSERT_TRUE(authen_done(again)) << pair->far_log();
    EXPECT_TRUE(pair->encrypted());
    EXPECT_EQ(app.msgs_of(GAP_MSG_BOND_PASSKEY_DISPLAY).size(), shown) << "no pairing";
    h = their_discovery();
    EXPECT_EQ(their_read(h[profile::kSecret], &v), "0") << "open from the bond";
    EXPECT_EQ(v, profile::initial_value(profile::kSecret));
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    EXPECT_EQ(pair->mic_failures(), 0u);
    check_capture();
}

void ProfileRun::our_client_on_their_server(const RunRow& r, Far far)
{
    ASSERT_NO_FATAL_FAILURE(start(r, far, [] { central_security(); }));
    peer.command(profile::their_db_command());
    wait("gatt_db");
    peer.command(R"({"cmd":"security","io":0,"mitm":true,"sc":true,"bond":true})");
    wait("security_set");
    ASSERT_NO_FATAL_FAILURE(we_connect());
    const uint8_t id = conn_id();
    if (r.exchange_mtu) {
        ASSERT_EQ(client_send_exchange_mtu_req(id), CLIENT_RESULT_SUCCESS);
        ASSERT_TRUE(until([this] { return !app.msgs_of(GAP_MSG_CONN_MTU_INFO).empty(); }));
    }
    EXPECT_EQ(mtu(), r.exchange_mtu ? otp.le_max_mtu : 23);

    // every primary service, then the characteristics and descriptors of the sample one
    ASSERT_EQ(client_all_primary_srv_discovery(id, cli.id), CLIENT_RESULT_SUCCESS);
    ASSERT_TRUE(disc_done(DISC_STATE_SRV_DONE));
    uint16_t start = 0, end = 0;
    for (const auto& f : cli.found)
        if (f.type == DISC_RESULT_ALL_SRV_UUID16 && f.uuid == profile::kService) {
            start = f.a;
            end = f.b;
        }
    ASSERT_NE(start, 0) << "the sample service found";
    ASSERT_EQ(client_all_char_discovery(id, cli.id, start, end), CLIENT_RESULT_SUCCESS);
    ASSERT_TRUE(disc_done(DISC_STATE_CHAR_DONE));
    const uint16_t hs = cli.value_handle(profile::kShort), hl = cli.value_handle(profile::kLong),
                   hn = cli.value_handle(profile::kNotify), hp = cli.value_handle(profile::kSecret);
    ASSERT_TRUE(hs != 0 && hl != 0 && hn != 0 && hp != 0);
    ASSERT_EQ(client_all_char_descriptor_discovery(id, cli.id, uint16_t(hn + 1), end),
              CLIENT_RESULT_SUCCESS);
    ASSERT_TRUE(disc_done(DISC_STATE_CHAR_DESCRIPTOR_DONE));
    const uint16_t cccd = cli.cccd_of(hn);
    ASSERT_NE(cccd, 0) << "the CCCD after the value that notifies";

    // the protected value before the pairing: Insufficient Authentication
    EXPECT_EQ(our_read(hp).cause, 0x0405);

    // Secure Connections passkey with bonding: it shows, our user types it
    const size_t states = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
    ASSERT_EQ(le_bond_pair(id), 0);
    const std::string p = wait("passkey");
    ASSERT_TRUE(until([this] { return !app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).empty(); }));
    ASSERT_EQ(
        le_bond_passkey_input_confirm(id, uint32_t(std::stoul(blepeer::field(p, "passkey"))), 1),
        0);
    wait("paired");
    ASSERT_TRUE(authen_done(states)) << pair->far_log();
    EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
    EXPECT_TRUE(pair->encrypted());
    EXPECT_NE(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr) << "bonded";

    // reads: what its server holds, short and long (by blobs)
    auto rd = our_read(hs);
    EXPECT_EQ(rd.cause, 0);
    EXPECT_EQ(rd.value, their_value(profile::kShort));
    rd = our_read(hl);
    EXPECT_EQ(rd.cause, 0);
    EXPECT_EQ(rd.value.size(), 512u);
    EXPECT_EQ(rd.value, their_value(profile::kLong));
    rd = our_read(hp);
    EXPECT_EQ(rd.cause, 0) << "open after the pairing";
    EXPECT_EQ(rd.value, profile::initial_value(profile::kSecret));

    // writes: a request, a long one (prepared parts and the execute) and a command
    const Bytes small = pattern(20, 0x1A), big = pattern(512, 0x2B), cmd = pattern(17, 0x3C);
    EXPECT_EQ(our_write(GATT_WRITE_TYPE_REQ, hs, small), 0);
    EXPECT_EQ(their_value(profile::kShort), small);
    EXPECT_EQ(our_write(GATT_WRITE_TYPE_REQ, hl, big), 0);
    EXPECT_EQ(their_value(profile::kLong), big);
    EXPECT_EQ(our_write(GATT_WRITE_TYPE_CMD, hs, cmd), 0);
    Bytes seen;
    for (int i = 0; i < 50 && seen != cmd; ++i) seen = their_value(profile::kShort);
    EXPECT_EQ(seen, cmd);

    // its notifications and indications of MTU - 3 bytes; the indication confirmed
    EXPECT_EQ(our_write(GATT_WRITE_TYPE_REQ, cccd, {0x03, 0x00}), 0);
    wait("subscription");
    for (const bool indicate : {false, true}) {
        SCOPED_TRACE(indicate ? "indication" : "notification");
        const Bytes n = pattern(size_t(mtu() - 3), indicate ? 0x44 : 0x33);
        const size_t before = cli.notes.size();
        peer.command(fmt(R"({"cmd":"gatt_notify","uuid":%u,"indicate":%s,"value":")",
                         profile::kNotify, indicate ? "true" : "false") +
                     hex_of(n) + "\"}");
        ASSERT_TRUE(until([this, before] { return cli.notes.size() > before; })) << pair->far_log();
        EXPECT_EQ(cli.notes.back().notify, !indicate);
        EXPECT_EQ(cli.notes.back().handle, hn);
        EXPECT_EQ(cli.notes.back().value, n);
        wait("notified");
    }

    // we go and come back, encrypting from the bond without pairing
    ASSERT_EQ(le_disconnect(id), 0);
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    EXPECT_EQ(cli.disconnects, 1);
    ASSERT_NO_FATAL_FAILURE(we_connect());
    const size_t again = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
    const size_t asked = app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size();
    ASSERT_EQ(le_bond_pair(conn_id()), 0);
    EXPECT_EQ(blepeer::field(wait("encrypted"), "status"), "0");
    ASSERT_TRUE(authen_done(again)) << pair->far_log();
    EXPECT_TRUE(pair->encrypted());
    EXPECT_EQ(app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size(), asked) << "no pairing";
    rd = our_read(hp);
    EXPECT_EQ(rd.cause, 0) << "open from the bond";
    EXPECT_EQ(rd.value, profile::initial_value(profile::kSecret));
    ASSERT_EQ(le_disconnect(conn_id()), 0);
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    EXPECT_EQ(pair->mic_failures(), 0u);
    check_capture();
}

TEST_F(ProfileRun, OurServerTheirClient)
{
    for (const RunRow& r : kRows) {
        SCOPED_TRACE(r.name);
        again();
        ASSERT_NO_FATAL_FAILURE(their_client_on_our_server(r, Far::kBleHost));
    }
}

// Our stack against our stack in two processes, both ways.
TEST_F(ProfileRun, OurServerOurClientInTwoProcesses)
{
    for (const RunRow& r : kRows) {
        SCOPED_TRACE(r.name);
        again();
        ASSERT_NO_FATAL_FAILURE(their_client_on_our_server(r, Far::kOurs));
    }
}

TEST_F(ProfileRun, OurClientOurServerInTwoProcesses)
{
    for (const RunRow& r : kRows) {
        SCOPED_TRACE(r.name);
        again();
        ASSERT_NO_FATAL_FAILURE(our_client_on_their_server(r, Far::kOurs));
    }
}

TEST_F(ProfileRun, OurClientTheirServer)
{
    for (const RunRow& r : kRows) {
        SCOPED_TRACE(r.name);
        again();
        ASSERT_NO_FATAL_FAILURE(our_client_on_their_server(r, Far::kBleHost));
    }
}

// Without node, or without the ble-host package in the peer's folder, the runs fail with the
// message that names the missing peer; none is skipped.
TEST_F(ProfileRun, AMissingIndependentHostFailsTheRunsWithItsMessage)
{
    const std::string empty = test_file("nopeer");
    ::mkdir(empty.c_str(), 0755);
    const std::string message =
        "independent BLE host missing: run scripts/setup (node, npm ci in soc/tests/peer)";
    const struct {
        const char* name;
        std::string node, dir;
    } rows[] = {
        {"ble-host absent: an empty peer folder", "", empty},
        {"node absent", empty + "/node", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        blepeer::Peer::locate(r.node, r.dir);
        EXPECT_EQ(blepeer::Peer::missing(), message);
        blepeer::Peer p;
        EXPECT_FALSE(p.start("nopeer.sock"));
        EXPECT_EQ(p.why(), message);
        // a run row stops at its start with the message, as a failure
        testing::TestPartResultArray results;
        {
            testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            their_client_on_our_server(kRows[0], Far::kBleHost);
        }
        blepeer::Peer::locate("", "");
        ASSERT_GE(results.size(), 1);
        EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
        EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find(message),
                  std::string::npos)
            << results.GetTestPartResult(0).message();
        EXPECT_EQ(pair, nullptr) << "nothing of the run started";
    }
    EXPECT_EQ(blepeer::Peer::missing(), "") << "the installed peer is found again";
}

}  // namespace
