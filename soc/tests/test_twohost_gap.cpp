// Our stack through the application's GAP API against the independent host (npm ble-host)
// over the controller pair: start to ready, advertising and scanning both ways (our scan
// through the advertising-data filter), connections both ways and by the white list, and a
// Secure Connections passkey bond that survives a restart of our stack on the same flash file:
// the next connection encrypts from the stored key without pairing, also when the peer comes
// back from a resolvable private address; a deleted bond pairs again.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "blehost_gap.h"
#include "blepeer.h"
#include "bt_crypto.h"
#include "bt_stack.h"
#include "ctlpair.h"
#include "ftl_sim.h"
#include "gap_app.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

// How the far host prints our public address. The connect commands spell out the same text
// literally, so both must change together.
const char* const kOurText = "11:22:33:44:55:66";

// Our side moves only while a test calls step(), which wait() and until() do for it. A loop that
// watched a condition without them would never see a packet pass.
class GapPeer : public HciTest {
   protected:
    std::unique_ptr<ctlpair::Pair> pair;
    blepeer::Peer peer;
    gapapp::App app;
    // Set once le_gap_init has succeeded, so that down() calls gap_deinit only for a GAP that was
    // brought up, even after start() gave up half way.
    bool started = false;
    // An empty name means no flash file or no kept bonds. Both names survive down(), which is how
    // reboot() finds the same storage again.
    std::string flash_file, bond_folder;
    // Read when start() builds the pair, so a change takes effect only at the next start(). down()
    // leaves it alone, and tests that loop must reset it themselves.
    ctlpair::FarConfig far_cfg;

    void TearDown() override
    {
        // The pair was built on *ctl, so it has to be gone before the base fixture tears down.
        down();
        HciTest::TearDown();
    }

    void down()
    {
        // The users go before what they use: the far host, then the pair that carries it, then
        // GAP, then the application whose queues GAP was given, and the stack last.
        peer.stop();
        pair.reset();
        if (started) gap_deinit();
        // reboot() runs down() before TearDown() does; clearing the flag keeps a later call from
        // deinitialising GAP twice.
        started = false;
        app.close();
        bt_stack_reset();
    }

    // Our stack (on the FTL file when one is named) with GAP started, the pair, the peer.
    void start(const std::function<void()>& before = nullptr)
    {
        // A far host that cannot be run fails the test with the reason as text; the test is not
        // skipped.
        const std::string why = blepeer::Peer::missing();
        ASSERT_EQ(why, "") << why;
        // Attached before the stack and GAP come up, so whatever they read from storage comes from
        // this file.
        if (!flash_file.empty()) {
            ASSERT_TRUE(ftl_sim_attach_file(flash_file.c_str()));
        }
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_stack_start());
        pump();
        // A new App drops the messages, callbacks and on_msg handler of an earlier run. Tests
        // therefore install on_msg after start(), and counts of messages begin again at zero after
        // a reboot.
        app = gapapp::App{};
        ASSERT_TRUE(app.open());
        ASSERT_TRUE(le_gap_init(2));
        started = true;
        le_register_app_cb(gapapp::App::callback);
        // The place for parameters that must be set after le_gap_init and before the stack starts.
        // A failed ASSERT in the callback leaves only the callback; the ASSERT_NO_FATAL_FAILURE
        // round start() is what stops the test.
        if (before) before();
        ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
        // The pair comes before the peer because the peer is started on the socket named here.
        pair = std::make_unique<ctlpair::Pair>(*ctl, "pair.sock", far_cfg);
        if (bond_folder.empty()) {
            ASSERT_TRUE(peer.start("pair.sock")) << peer.why();
        } else {
            ASSERT_TRUE(peer.start_keeping("pair.sock", bond_folder)) << peer.why();
        }
        // Both hosts must be up before a test acts: the far one says so with an event, ours with a
        // bit in its device state. Each wait keeps packets moving for both.
        ASSERT_NE(wait("ready"), "");
        ASSERT_TRUE(until([] { return (gap_device_state & GAP_STATE_STACK_READY) != 0; }));
    }

    // gap_deinit, the stand-ins reset, the same FTL file attached, started again; the peer
    // comes back with its bond folder.
    void reboot(const std::function<void()>& before = nullptr)
    {
        peer.quit();
        down();
        // The base versions are called by name on purpose. The virtual SetUp() of the bonding
        // fixture deletes the flash file and the bond folder, which would wipe the bond the
        // restart is meant to find.
        HciTest::TearDown();
        HciTest::SetUp();
        start(before);
    }

    bool step()
    {
        // The result is kept until the end so that our application's queues are served in the
        // round where the pair fails too.
        const bool ok = pair->pump();
        app.serve();
        return ok;
    }
    // Returns the event's line, or an empty string when it did not come. That is recorded with
    // EXPECT, so the test runs on; a caller that must stop checks the result with ASSERT, as
    // start() does.
    std::string wait(const char* event)
    {
        std::string line = peer.wait(event, [this] { return step(); });
        EXPECT_NE(line, "") << peer.why() << "far host packets, last first:\n" << pair->far_log();
        return line;
    }
    // Runs the pair and our application's task until cond holds, for at most 10 s.
    bool until(const std::function<bool()>& cond)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before the first step, so one that already holds returns at once
        // without moving any packet. False means the time ran out or the pair could not be pumped.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end || !step()) return false;
            // Gives the far host time to answer instead of spinning on the sockets.
            usleep(1000);
        }
        return true;
    }
    // Looks at the newest state message only. After a disconnect the newest one is the
    // disconnected state, so waiting for connected really waits for the new link; asked twice in a
    // row for the same state, it returns at once.
    bool conn_state_is(uint8_t state)
    {
        return until([this, state] {
            const auto s = app.msgs_of(GAP_MSG_CONN_STATE_CHANGE);
            return !s.empty() && s.back().new_state == state;
        });
    }
    // Two lower-case digits for each byte, the form of the far host's data field: {0x02, 0x01}
    // gives "0201".
    static std::string hex(const Bytes& b)
    {
        std::string s;
        for (auto c : b) s += fmt("%02x", c);
        return s;
    }
};

// Our stack as peripheral: it advertises, the far host scans, connects and hangs up, and each step
// is checked from both ends.
TEST_F(GapPeer, OurAdvertisingIsSeenWithOurDataAndItConnects)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Two advertising structures, each led by a length that does not count itself: 0x05 covers the
    // type byte and the four letters. With their length bytes they take 3 + 6 = 9 bytes.
    const Bytes data = {0x02, 0x01, 0x06, 0x05, 0x09, 'z', 'o', 'r', 'a'};
    ASSERT_EQ(le_adv_set_param(0x0261, uint8_t(data.size()), data.data()), 0);
    const uint16_t interval = 0x0030;
    ASSERT_EQ(le_adv_set_param(0x0268, 2, &interval), 0);
    ASSERT_EQ(le_adv_set_param(0x0269, 2, &interval), 0);
    ASSERT_EQ(le_adv_start(), 0);
    ASSERT_TRUE(until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; }));
    // The application hears one packed state word. The advertising part is masked out and compared
    // in place, hence the shift on the expected value.
    EXPECT_EQ(app.last_state() & GAP_STATE_ADV_MASK, GAP_ADV_ADVERTISING << GAP_STATE_ADV_SHIFT);
    peer.command(R"({"cmd":"scan"})");
    const std::string rep = wait("report");
    EXPECT_EQ(blepeer::field(rep, "address"), kOurText) << rep;
    EXPECT_EQ(blepeer::field(rep, "data"), hex(data)) << rep;

    peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
    wait("connected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED));
    uint8_t id = 0xFF, role = 0xFF;
    // The tests hold one link at a time and count on its handle being 0x0040. The GAP calls want a
    // connection id, which this lookup supplies.
    ASSERT_TRUE(le_get_conn_id_by_handle(0x0040, &id));
    EXPECT_EQ(le_get_conn_param(0x0276, &role, id), 0);
    // Our side reads role 1 when the far host opened the connection.
    EXPECT_EQ(role, 1);
    // the connection ended the advertising
    EXPECT_EQ(gap_adv_state(), GAP_ADV_IDLE);
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    // The far host's reason 19 is 0x13, which reaches our application as the low byte of the
    // cause.
    EXPECT_EQ(app.msgs_of(GAP_MSG_CONN_STATE_CHANGE).back().cause, 0x0113);
    EXPECT_EQ(le_get_active_link_num(), 0u);
}

// Our stack as central. Both ways of choosing the device go through the same scan and the same
// checks, each with a newly started stack and far host.
TEST_F(GapPeer, WeScanItThroughTheFilterAndConnectByAddressAndByTheWhiteList)
{
    for (bool by_list : {false, true}) {
        SCOPED_TRACE(by_list ? "by the white list" : "by address");
        again();
        ASSERT_NO_FATAL_FAILURE(start());
        peer.command(R"({"cmd":"advertise","data":"02010605ff3412abcd"})");
        wait("advertising");
        // The filter compares 2 bytes at offset 5 of the advertising data. In 02 01 06 05 ff 34 12
        // ab cd, counted from 0, offset 5 holds 34 and offset 6 holds 12, so the advertisement
        // passes.
        const uint8_t pattern[2] = {0x34, 0x12};
        ASSERT_TRUE(le_scan_info_filter(true, 5, 2, pattern));
        const uint8_t active = 1;
        ASSERT_EQ(le_scan_set_param(0x0241, 1, &active), 0);
        ASSERT_EQ(le_scan_start(), 0);
        ASSERT_TRUE(until([this] { return !app.of(GAP_CB_SCAN_INFO).empty(); })) << pair->far_log();
        ASSERT_EQ(le_scan_stop(), 0);
        // The stop is only requested by the call above. Waiting for idle means the scan is over
        // before the reports are checked and a connection is started.
        ASSERT_TRUE(until([] { return gap_scan_state() == GAP_SCAN_IDLE; }));
        // its reports, the scan responses (no data) dropped by the filter
        for (const auto& r : app.of(GAP_CB_SCAN_INFO)) {
            // Each report is kept as raw bytes: address in 0 to 5, event type at 7, data length at
            // 9, data from 10. A change to the callback's structure must be followed here.
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 6),
                      Bytes(pair->far.bd_addr.begin(), pair->far.bd_addr.end()));
            EXPECT_EQ(r[7], 0x00) << "event type";
            EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 10 + r[9]),
                      (Bytes{0x02, 0x01, 0x06, 0x05, 0xFF, 0x34, 0x12, 0xAB, 0xCD}));
        }
        if (by_list) {
            ASSERT_EQ(le_modify_white_list(1, pair->far.bd_addr.data(), 0), 0);
            // The call's 0 only says the request was taken; the outcome comes by callback.
            // Connecting earlier could run against a list that does not hold the device yet.
            ASSERT_TRUE(until([this] { return !app.of(GAP_CB_MODIFY_WHITE_LIST).empty(); }));
            gap_cb_white_list_t r;
            // Copied into a real structure, since the recorded bytes carry no promise of its
            // alignment.
            std::memcpy(&r, app.of(GAP_CB_MODIFY_WHITE_LIST)[0].data(), sizeof r);
            EXPECT_EQ(r.operation, 1);
            EXPECT_EQ(r.cause, 0);
            // no address: any device of the list (the interface's address type 0x10)
            ASSERT_EQ(le_connect(1, nullptr, 0x10, 0, 0), 0);
        } else {
            ASSERT_EQ(le_connect(1, pair->far.bd_addr.data(), 0, 0, 0), 0);
        }
        const std::string c = wait("connected");
        EXPECT_EQ(blepeer::field(c, "address"), kOurText);
        ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED)) << pair->far_log();
        uint8_t id = 0xFF, bd[6], type = 0xFF;
        ASSERT_TRUE(le_get_conn_id_by_handle(0x0040, &id));
        ASSERT_TRUE(le_get_conn_addr(id, bd, &type));
        EXPECT_EQ(Bytes(bd, bd + 6), Bytes(pair->far.bd_addr.begin(), pair->far.bd_addr.end()));
        EXPECT_EQ(gap_conn_dev_state(), GAP_CONN_DEV_IDLE);
        ASSERT_EQ(le_disconnect(id), 0);
        const std::string d = wait("disconnected");
        // le_disconnect takes no reason from the caller; the far host sees 19, the HCI code for a
        // link ended by the remote user.
        EXPECT_EQ(blepeer::field(d, "reason"), "19") << d;
        ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
        EXPECT_EQ(le_get_active_link_num(), 0u);
    }
}

// ---- bonding and a restart --------------------------------------------------------------

class GapPeerBond : public GapPeer {
   protected:
    // Names the storage of both sides and removes what an earlier run left there, so neither host
    // knows the other when a test begins.
    void SetUp() override
    {
        GapPeer::SetUp();
        flash_file = test_file("ftl");
        bond_folder = test_file("bonds");
        std::remove(flash_file.c_str());
        // The bonds are kept in a folder, which std::remove would not delete while it has files in
        // it.
        std::system(("rm -rf '" + bond_folder + "'").c_str());
    }

    // our security: bonding, MITM, Secure Connections; we type the passkey
    static void our_security()
    {
        // The bits of the pairing request: 0x01 bonding + 0x04 MITM + 0x08 Secure Connections =
        // 0x0D. IO capability 2 is keyboard only, which makes our side the one that types.
        const uint16_t flags = 0x000D;
        const uint8_t io = 2;
        ASSERT_EQ(gap_set_param(0x0203, 2, &flags), 0);
        ASSERT_EQ(gap_set_param(0x0204, 1, &io), 0);
        const uint16_t req = 0x0004;
        ASSERT_EQ(le_bond_set_param(0x0214, 2, &req), 0);
    }

    // It advertises; we connect to the address it is seen at.
    uint8_t connect_to_it()
    {
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        wait("advertising");
        // Uses the address on the air, which differs from the identity address in
        // pair->far.bd_addr once far_cfg gives the peer a private one. The checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(le_connect(1, pair->far_air().data(), pair->far_air_type(), 0, 0), 0);
        wait("connected");
        EXPECT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED)) << pair->far_log();
        uint8_t id = 0xFF;
        EXPECT_TRUE(le_get_conn_id_by_handle(0x0040, &id));
        return id;
    }

    // A Secure Connections passkey pairing: it shows, our user types it.
    void pair_with_passkey(uint8_t id)
    {
        // IO capability 0 is display only, so against our keyboard the far host shows the passkey.
        // The reply is awaited so that the settings are in force before our pairing request
        // arrives.
        peer.command(R"({"cmd":"security","io":0,"mitm":true,"sc":true,"bond":true})");
        wait("security_set");
        // The application keeps its messages for the whole run. Without these two counts, a second
        // pairing in the same run would take the prompt and the completion of the first for its
        // own.
        const size_t asked = app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size();
        const size_t states = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
        ASSERT_EQ(le_bond_pair(id), 0);
        const std::string p = wait("passkey");
        ASSERT_TRUE(until(
            [this, asked] { return app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size() > asked; }));
        // Read as a decimal number, so leading zeros do not matter: "012345" becomes 12345.
        const uint32_t value = uint32_t(std::stoul(blepeer::field(p, "passkey")));
        ASSERT_EQ(le_bond_passkey_input_confirm(
                      app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).back().conn_id, value, 1),
                  0);
        const std::string done = wait("paired");
        EXPECT_EQ(blepeer::field(done, "sc"), "true") << done;
        ASSERT_TRUE(until([this, states] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return s.size() > states && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        }));
        // The COMPLETE state is also reported for a pairing that failed; only a cause of 0 tells
        // success.
        EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
        EXPECT_TRUE(pair->encrypted());
    }

    void disconnect(uint8_t id)
    {
        ASSERT_EQ(le_disconnect(id), 0);
        // Both ends must have seen the link go before a test connects again or shuts down.
        wait("disconnected");
        ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));
    }

    // The resolvable private address ah makes from the IRK with prand 52:34:56.
    static Addr rpa_of(const uint8_t* irk)
    {
        // Stored low byte first, so 52 is the top byte of the address. 0x52 is 0101 0010 in
        // binary, and its leading bits 01 mark a random address as resolvable.
        const uint8_t prand[3] = {0x56, 0x34, 0x52};
        uint8_t hash[3] = {};
        EXPECT_TRUE(bt_crypto_ah(irk, prand, hash));
        // The hash fills the three low bytes and prand the three high ones; a host that holds the
        // IRK repeats ah on the upper half and compares the lower.
        return Addr{hash[0], hash[1], hash[2], prand[0], prand[1], prand[2]};
    }
};

TEST_F(GapPeerBond, ABondOutlivesARestartAndEncryptsWithoutPairing)
{
    for (bool private_address : {false, true}) {
        SCOPED_TRACE(private_address ? "it comes back from a resolvable private address"
                                     : "it comes back at its identity address");
        again();
        // The first bonding is made at the identity address in both passes, so no private address
        // may be carried into it.
        far_cfg = ctlpair::FarConfig{};
        ASSERT_NO_FATAL_FAILURE(start([] { our_security(); }));
        const uint8_t id = connect_to_it();
        ASSERT_NO_FATAL_FAILURE(pair_with_passkey(id));
        // Looked up by identity address and public type 0. The pointer serves only up to the
        // restart; after it the entry is looked up anew.
        le_key_entry_t* e = le_find_key_entry(pair->far.bd_addr.data(), 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(app.of(GAP_CB_BOND_MODIFY).size(), 1u);
        EXPECT_EQ(app.of(GAP_CB_BOND_MODIFY).at(0)[0], GAP_BOND_MODIFY_ADD);
        uint8_t level = 0;
        EXPECT_EQ(le_bond_get_sec_level(id, &level), 0);
        uint8_t irk[28] = {};
        // Fetched before the restart because the second pass builds the far host's private address
        // from this key.
        ASSERT_EQ(le_get_key(e, LE_KEY_REMOTE_IRK, irk), 24) << "it gave its identity";
        ASSERT_NO_FATAL_FAILURE(disconnect(id));

        if (private_address) {
            // Only the address on the air changes, with type 1 for random. bd_addr stays the
            // identity under which the bond is filed. This must precede reboot(), which hands
            // far_cfg to the new pair.
            far_cfg.air_addr = rpa_of(irk);
            far_cfg.air_type = 1;
        }
        ASSERT_NO_FATAL_FAILURE(reboot([] { our_security(); }));
        // No link has been made since the restart, so the entry can only come from the flash file.
        ASSERT_NE(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr)
            << "read back from flash";
        const uint8_t again_id = connect_to_it();
        ASSERT_TRUE(le_link_check_conn_id_internal("test", again_id));
        if (private_address) {
            uint8_t bd[6], type = 0;
            ASSERT_TRUE(le_get_conn_addr(again_id, bd, &type));
            EXPECT_EQ(Bytes(bd, bd + 6), Bytes(far_cfg.air_addr.begin(), far_cfg.air_addr.end()));
            // The link itself still shows the private address. Resolving it with the stored IRKs
            // must lead to the very entry that the identity address finds.
            EXPECT_EQ(le_find_entry_by_aes(bd, type),
                      le_find_key_entry(pair->far.bd_addr.data(), 0))
                << "our key table resolves it to the bond";
        }
        const size_t paired_before = app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size();
        // The same call that started pairing before the restart; with a stored key for this peer
        // it starts encryption instead.
        ASSERT_EQ(le_bond_pair(again_id), 0);
        const std::string enc = wait("encrypted");
        EXPECT_EQ(blepeer::field(enc, "status"), "0") << enc;
        // No count is needed here: reboot() gave us a new App, so any completion in the list
        // belongs to this connection.
        ASSERT_TRUE(until([this] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return !s.empty() && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        })) << pair->far_log();
        EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(pair->mic_failures(), 0u);
        EXPECT_EQ(app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size(), paired_before) << "no pairing";
        // This relies on lines() holding only what the peer said since the restart, as the first
        // bonding did print a paired event.
        for (const auto& l : peer.lines())
            EXPECT_EQ(l.find("\"event\":\"paired\""), std::string::npos) << "it paired again";
        ASSERT_NO_FATAL_FAILURE(disconnect(again_id));
    }
}

// Deletes our half of the bond only; the far host gets no command to forget its own. Pairing must
// nevertheless run in full, passkey included.
TEST_F(GapPeerBond, ADeletedBondPairsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start([] { our_security(); }));
    uint8_t id = connect_to_it();
    ASSERT_NO_FATAL_FAILURE(pair_with_passkey(id));
    ASSERT_NO_FATAL_FAILURE(disconnect(id));
    ASSERT_EQ(le_bond_delete_by_bd(pair->far.bd_addr.data(), 0), 0);
    // Checked with no step in between: the callback and the removal from the table happen within
    // the delete call.
    EXPECT_EQ(app.of(GAP_CB_BOND_MODIFY).back()[0], GAP_BOND_MODIFY_DELETE);
    EXPECT_EQ(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr);
    id = connect_to_it();
    const size_t asked = app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size();
    ASSERT_NO_FATAL_FAILURE(pair_with_passkey(id));
    // Exactly one more prompt shows that the new link was secured by a new pairing and not from a
    // key left over.
    EXPECT_EQ(app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).size(), asked + 1);
    EXPECT_NE(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr);
}

// It pairs with our peripheral and comes back encrypting with its key: we answer its LTK
// request from our bond store; once we deleted the bond, the answer is negative.
TEST_F(GapPeerBond, ItEncryptsWithTheStoredKeyAtOurPeripheralUntilWeDeleteTheBond)
{
    ASSERT_NO_FATAL_FAILURE(start([] {
        // 0x01 bonding + 0x08 Secure Connections. Without the MITM bit on either side, the pairing
        // is just works.
        const uint16_t flags = 0x0009;
        ASSERT_EQ(gap_set_param(0x0203, 2, &flags), 0);
    }));
    // Installed after start(), which replaces app and any handler with it. It answers the just
    // works prompt with 1, to accept.
    app.on_msg = [](const gap_io_msg_t& m) {
        if (m.subtype == GAP_MSG_BOND_JUST_WORK) le_bond_just_work_confirm(m.conn_id, 1);
    };
    // A connection ends the advertising, so every new one needs le_adv_start again.
    auto it_connects = [this] {
        EXPECT_EQ(le_adv_start(), 0);
        EXPECT_TRUE(until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; }));
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        wait("connected");
        EXPECT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED));
    };
    it_connects();
    peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
    wait("security_set");
    peer.command(R"({"cmd":"pair"})");
    wait("paired");
    wait("encrypted");
    ASSERT_NE(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr);
    // Kept to compare with the next connection: a link encrypted from the store must carry the
    // type of key that the pairing made.
    const uint8_t key_type = sm_find_link_by_handle(0x0040)->key_type;
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));

    it_connects();
    peer.command(R"({"cmd":"encrypt"})");
    const std::string e = wait("encrypted");
    EXPECT_EQ(blepeer::field(e, "status"), "0") << e;
    ASSERT_TRUE(until([this] { return pair->encrypted(); }));
    EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, key_type);
    // No pairing context hangs on the link, so the key came from the store.
    EXPECT_EQ(sm_find_link_by_handle(0x0040)->p_smp, nullptr) << "no pairing";
    peer.command(R"({"cmd":"disconnect","reason":19})");
    wait("disconnected");
    ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_DISCONNECTED));

    // The far host keeps its key and asks for encryption with it again; the refusal below thus
    // comes from our side having nothing to answer with.
    ASSERT_EQ(le_bond_delete_by_bd(pair->far.bd_addr.data(), 0), 0);
    it_connects();
    peer.command(R"({"cmd":"encrypt"})");
    const std::string refused = wait("encrypted");
    EXPECT_EQ(blepeer::field(refused, "status"), "6") << refused;  // PIN or Key Missing
    EXPECT_FALSE(pair->encrypted());
    // A refused encryption leaves the connection up, only unencrypted.
    EXPECT_TRUE(pair->link_up());
}

// A wrong passkey: the pairing fails on both sides, the application hears the cause, and
// nothing of the bond is left in our store.
TEST_F(GapPeerBond, AWrongPasskeyLeavesNoBond)
{
    ASSERT_NO_FATAL_FAILURE(start([] { our_security(); }));
    const uint8_t id = connect_to_it();
    peer.command(R"({"cmd":"security","io":0,"mitm":true,"sc":true,"bond":true})");
    wait("security_set");
    ASSERT_EQ(le_bond_pair(id), 0);
    const std::string p = wait("passkey");
    ASSERT_TRUE(until([this] { return !app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).empty(); }));
    // The remainder keeps the number within six digits and still different: 999999 + 1 becomes 0.
    const uint32_t wrong = (uint32_t(std::stoul(blepeer::field(p, "passkey"))) + 1) % 1000000;
    ASSERT_EQ(le_bond_passkey_input_confirm(id, wrong, 1), 0);
    const std::string f = wait("pair_failed");
    // Pairing failure reason 4 is a confirm value that does not match. Our application gets the
    // same 4 as the low byte of cause 0x0504.
    EXPECT_EQ(blepeer::field(f, "reason"), "4") << f;
    ASSERT_TRUE(until([this] {
        const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
        return !s.empty() && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
    }));
    EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0x0504);
    EXPECT_FALSE(pair->encrypted());
    EXPECT_EQ(le_find_key_entry(pair->far.bd_addr.data(), 0), nullptr);
    EXPECT_EQ(le_get_bond_dev_num(), 0u);
    // Since start() the application has heard of no bond added or deleted, so the failed one was
    // never announced.
    EXPECT_TRUE(app.of(GAP_CB_BOND_MODIFY).empty());
}

// Each save of a bonding with it failing in turn: the key is refused with cause 2, the pairing
// fails on both sides, and after a restart of the store nothing of the bond is left; a bonding
// that made fewer saves than n succeeded whole.
TEST_F(GapPeerBond, AFailedWriteDuringBondingWithItIsRefused)
{
    // Has no upper bound on purpose. If a bonding made three saves, passes 1 to 3 would each lose
    // one, and pass 4 would find nothing to fail, check the whole bond and break.
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(fmt("save %u fails", n));
        again();
        far_cfg = ctlpair::FarConfig{};
        flash_file.clear();  // the RAM FTL: the store restarts on it below
        ASSERT_NO_FATAL_FAILURE(start([] {
            const uint16_t flags = 0x0009;
            ASSERT_EQ(gap_set_param(0x0203, 2, &flags), 0);
        }));
        app.on_msg = [](const gap_io_msg_t& m) {
            if (m.subtype == GAP_MSG_BOND_JUST_WORK) le_bond_just_work_confirm(m.conn_id, 1);
        };
        const uint8_t id = connect_to_it();
        peer.command(R"({"cmd":"security","io":3,"mitm":false,"sc":true,"bond":true})");
        wait("security_set");
        // The count is taken just before pairing, so saves made while starting and connecting are
        // not numbered among those of the bonding.
        const uint32_t saves = ftl_sim_save_count();
        ftl_sim_fail_save(n, 1);
        ASSERT_EQ(le_bond_pair(id), 0);
        ASSERT_TRUE(until([this] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return !s.empty() && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        })) << pair->far_log();
        // Reaching the nth save means the armed failure was hit. With fewer saves it never fired,
        // and this pass is the complete bonding.
        const bool failed = ftl_sim_save_count() - saves >= n;
        // Disarmed before the store restarts, so that an unused failure cannot strike a later
        // save.
        ftl_sim_fail_save(0, 0);
        const uint16_t cause = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause;
        // the store restarts on what flash holds
        gap_storage_le_deinit();
        gap_storage_priority_deinit();
        gap_storage_flash_deinit();
        // Builds the key table again from flash. Without the three deinits before it, the lookup
        // below could be answered from what was still in memory.
        le_key_init();
        const le_key_entry_t* e = le_find_key_entry(pair->far.bd_addr.data(), 0);
        if (failed) {
            EXPECT_NE(cause, 0) << "a save failed but the bonding succeeded";
            EXPECT_TRUE(has_trace_containing(", status 0x0002, count"));
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(le_get_bond_dev_num(), 0u);
            // Reads every slot straight from flash, past the key table, so that a half-written
            // bond the table would not show is found too.
            for (uint8_t idx = 0; idx < otp.max_le_paired_device; ++idx) {
                le_remote_bd_rec_t rec;
                le_ltk_rec_t ltk;
                flash_load_le_remote_bd(&rec, idx);
                EXPECT_EQ(rec.bond_flag, 0) << int(idx);
                flash_load_le_local_ltk(&ltk, idx);
                EXPECT_EQ(ltk.length, 0) << int(idx);
            }
        } else {
            EXPECT_EQ(cause, 0);
            ASSERT_NE(e, nullptr);
            EXPECT_NE(e->flags & LE_KEY_STORE_LOCAL_LTK_BIT, 0);
            EXPECT_EQ(le_get_bond_dev_num(), 1u);
            break;  // every save of the bonding was tried
        }
    }
}

struct MethodRow {
    const char* name;
    bool we_central;
    uint16_t our_flags;  // bonding, MITM, SC
    // The IO capabilities of the Bluetooth pairing exchange: 0 display only, 1 display with yes or
    // no, 2 keyboard only, 3 neither input nor output.
    uint8_t our_io, its_io;
    // Sets both the far host's security command and the MITM requirement given to our bonding
    // layer.
    bool mitm;
    // Which steps the test performs as the user. The pair of IO capabilities must lead to the same
    // method, or the test waits for a prompt that never comes.
    enum { kJustWorks, kWeEnter, kItEnters, kCompare } method;
    uint8_t key_type;
};

// Each association model in both roles through the bonding layer's prompts and answers, the
// keys into our bond store; as central, the next connection encrypts from the stored key.
TEST_F(GapPeerBond, EachMethodInBothRolesThroughTheBondingLayer)
{
    // The far host offers Secure Connections in every row. The legacy rows come from our flags
    // alone, which lack 0x08: 0x0001 is bonding, 0x0005 is bonding with MITM.
    const MethodRow rows[] = {
        {"SC just works, we are peripheral", false, 0x0009, 3, 3, false, MethodRow::kJustWorks, 7},
        {"SC passkey, we enter", true, 0x000D, 2, 0, true, MethodRow::kWeEnter, 8},
        {"SC passkey, it enters our fixed passkey", false, 0x000D, 0, 2, true, MethodRow::kItEnters,
         8},
        {"SC numeric comparison", true, 0x000D, 1, 1, true, MethodRow::kCompare, 8},
        {"legacy just works", true, 0x0001, 3, 3, false, MethodRow::kJustWorks, 4},
        {"legacy passkey, it enters", true, 0x0005, 0, 2, true, MethodRow::kItEnters, 5},
    };
    const uint32_t fixed = 271828;
    for (const MethodRow& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        far_cfg = ctlpair::FarConfig{};
        ASSERT_NO_FATAL_FAILURE(start([&r, fixed] {
            ASSERT_EQ(gap_set_param(0x0203, 2, &r.our_flags), 0);
            ASSERT_EQ(gap_set_param(0x0204, 1, &r.our_io), 0);
            const uint16_t req = r.mitm ? 0x0004 : 0;
            ASSERT_EQ(le_bond_set_param(0x0214, 2, &req), 0);
            const uint8_t on = 1;
            ASSERT_EQ(le_bond_set_param(0x0212, 1, &on), 0);
            // The fixed passkey is set in every row but matters only where our side displays one;
            // there the value shown must equal it.
            ASSERT_EQ(le_bond_set_param(0x0211, 4, &fixed), 0);
        }));
        // the application's answers to the prompts
        uint32_t shown = 0xFFFFFFFF, compare = 0xFFFFFFFF;
        app.on_msg = [&shown, &compare](const gap_io_msg_t& m) {
            if (m.subtype == GAP_MSG_BOND_JUST_WORK) le_bond_just_work_confirm(m.conn_id, 1);
            if (m.subtype == GAP_MSG_BOND_PASSKEY_DISPLAY) {
                le_bond_get_display_key(m.conn_id, &shown);
                le_bond_passkey_display_confirm(m.conn_id, 1);
            }
            if (m.subtype == GAP_MSG_BOND_USER_CONFIRM) {
                le_bond_get_display_key(m.conn_id, &compare);
                le_bond_user_confirm(m.conn_id, 1);
            }
        };
        uint8_t id = 0xFF;
        if (r.we_central) {
            id = connect_to_it();
        } else {
            ASSERT_EQ(le_adv_start(), 0);
            ASSERT_TRUE(until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; }));
            peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
            wait("connected");
            ASSERT_TRUE(conn_state_is(GAP_CONN_STATE_CONNECTED));
            ASSERT_TRUE(le_get_conn_id_by_handle(0x0040, &id));
        }
        peer.command(fmt(R"({"cmd":"security","io":%u,"mitm":%s,"sc":true,"bond":true})", r.its_io,
                         r.mitm ? "true" : "false"));
        wait("security_set");
        // The central starts the pairing, so the side that sends the first request changes with
        // the role.
        if (r.we_central)
            ASSERT_EQ(le_bond_pair(id), 0);
        else
            peer.command(R"({"cmd":"pair"})");
        // Just works needs no branch here, as its prompt is answered in on_msg.
        if (r.method == MethodRow::kWeEnter) {
            const std::string p = wait("passkey");
            ASSERT_TRUE(until([this] { return !app.msgs_of(GAP_MSG_BOND_PASSKEY_INPUT).empty(); }));
            ASSERT_EQ(le_bond_passkey_input_confirm(
                          id, uint32_t(std::stoul(blepeer::field(p, "passkey"))), 1),
                      0);
        } else if (r.method == MethodRow::kItEnters) {
            wait("passkey");
            ASSERT_TRUE(until([&shown] { return shown != 0xFFFFFFFF; }));
            EXPECT_EQ(shown, fixed);
            peer.command(fmt(R"({"cmd":"passkey","value":%u})", shown));
        } else if (r.method == MethodRow::kCompare) {
            const std::string p = wait("passkey");
            ASSERT_TRUE(until([&compare] { return compare != 0xFFFFFFFF; }));
            // Numeric comparison shows the last six decimal digits, so our value is reduced first:
            // 1234567 would be shown as 234567.
            EXPECT_EQ(std::stoul(blepeer::field(p, "passkey")), compare % 1000000) << p;
            // For a comparison the far host's answer is yes or no, where passkey entry took a
            // number.
            peer.command(R"({"cmd":"passkey","value":true})");
        }
        wait("paired");
        ASSERT_TRUE(until([this] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return !s.empty() && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        })) << pair->far_log();
        EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
        EXPECT_TRUE(pair->encrypted());
        ASSERT_NE(sm_find_link_by_handle(0x0040), nullptr);
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, r.key_type);
        le_key_entry_t* e = le_find_key_entry(pair->far.bd_addr.data(), 0);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->flags & LE_KEY_STORE_LOCAL_LTK_BIT, 0);
        uint8_t level = 0;
        EXPECT_EQ(le_bond_get_sec_level(id, &level), 0);
        // Rows with our stack as peripheral end here; the reconnection below is one that we start
        // as central.
        if (!r.we_central) continue;

        ASSERT_NO_FATAL_FAILURE(disconnect(id));
        const uint8_t again_id = connect_to_it();
        // The pairing's own completion is still in the list, as the stack was not restarted, so
        // only a newer one counts.
        const size_t states = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).size();
        ASSERT_EQ(le_bond_pair(again_id), 0);
        ASSERT_TRUE(until([this, states] {
            const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
            return s.size() > states && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
        })) << pair->far_log();
        EXPECT_EQ(app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause, 0);
        EXPECT_TRUE(pair->encrypted());
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->p_smp, nullptr) << "no pairing";
        // The key type comes back from the store unchanged, so a reconnected link counts as no
        // stronger or weaker than the pairing made it.
        EXPECT_EQ(sm_find_link_by_handle(0x0040)->key_type, r.key_type);
    }
}

}  // namespace
