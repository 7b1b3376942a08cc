// GAP on the started stack against the fake controller, through the application's API: the
// start-up sequence, the parameters, the router, links, advertising, scanning, direct test
// mode and bonding into the real bond store over the RAM FTL.

#include <algorithm>
#include <cstring>
#include <string>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "blehost_gap.h"
#include "bt_stack.h"
#include "ftl_sim.h"
#include "gap_app.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
const Addr kPeer2 = {0x11, 0x12, 0x13, 0x14, 0x15, 0xC6};

// Every test that starts GAP works in steps: start() brings the stack up, a call or a message from
// the fake controller sets something going, and run() carries it to its end before the result is
// checked. A check made without run() in between sees the state while the operation is still under
// way, and several tests use that on purpose.
class Gap : public HciTest {
   protected:
    gapapp::App app;
    // Set once le_gap_init() has succeeded. A test that calls gap_deinit() itself must clear it,
    // or TearDown() would take GAP down a second time.
    bool started = false;

    // GAP goes down before the application's queues are closed and before the stack is reset, the
    // reverse of the order in which start() brought them up.
    void TearDown() override
    {
        if (started) gap_deinit();
        app.close();
        bt_stack_reset();
        HciTest::TearDown();
    }

    // The stack up, GAP started on it with links, run until the device state says ready.
    void start(uint8_t links = 2, const std::function<void()>& before = nullptr)
    {
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_stack_start());
        pump();
        // A fresh App drops the messages and callbacks recorded by an earlier start in the same
        // test, since the row loops start the stack more than once.
        app = gapapp::App{};
        ASSERT_TRUE(app.open());
        ASSERT_TRUE(le_gap_init(links));
        started = true;
        le_register_app_cb(gapapp::App::callback);
        if (before) before();
        ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
        run();
        ASSERT_EQ(gap_device_state & GAP_STATE_STACK_READY, GAP_STATE_STACK_READY);
    }

    // The controller, the stack's tasks and the application's task until all rest.
    void run()
    {
        for (int i = 0; i < 500; ++i) {
            pump();
            if (!app.serve()) {
                pump();
                if (!app.serve()) return;
            }
        }
        ADD_FAILURE() << "GAP did not come to rest";
    }

    static std::vector<uint16_t> le_ops(const std::vector<uint16_t>& all, uint16_t from)
    {
        std::vector<uint16_t> out;
        for (auto op : all)
            if (op >= from) out.push_back(op);
        return out;
    }
    // Gives the position of the first command with this opcode, or the number of commands if there
    // is none, which is what sent() tests for. Repeats of an opcode don't show here; they have to
    // be counted.
    size_t index_of(uint16_t op) const
    {
        const auto ops = ctl->opcodes();
        return size_t(std::find(ops.begin(), ops.end(), op) - ops.begin());
    }
    bool sent(uint16_t op) const { return index_of(op) < ctl->opcodes().size(); }

    // An upward message as the interface builds it, handled on the application's task.
    static btif_up_msg_t up(uint16_t cmd)
    {
        btif_up_msg_t m;
        std::memset(&m, 0, sizeof m);
        m.cmd = cmd;
        return m;
    }

    // A peer connects to us (we are peripheral); the link manager answers; connected.
    uint8_t incoming(uint16_t handle, const Addr& peer)
    {
        connect(handle, peer);
        run();
        uint8_t id = 0xFF;
        EXPECT_TRUE(le_get_conn_id_by_handle(handle, &id));
        return id;
    }
};

TEST_F(Gap, StartUpConfiguresTheControllerThenTheStackIsReady)
{
    struct Row {
        const char* name;
        bool two_m;
        bool set_phy;
        bool phy_sent;
    } rows[] = {
        {"defaults, no 2M PHY", false, false, false},
        {"default PHYs set, 2M PHY", true, true, true},
        {"default PHYs set, no 2M PHY", false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // This comes before the controller configuration is changed, and start() then builds the
        // new controller from that configuration, so the PHY setting has to be in place between
        // the two.
        again();
        ctl_cfg.le_2m_phy = r.two_m;
        ASSERT_NO_FATAL_FAILURE(start(2, [&] {
            if (r.set_phy) {
                const uint8_t all = 0, tx = 2, rx = 2;
                ASSERT_EQ(le_set_gap_param(0x0229, 1, &all), 0);
                ASSERT_EQ(le_set_gap_param(0x022A, 1, &tx), 0);
                ASSERT_EQ(le_set_gap_param(0x022B, 1, &rx), 0);
            }
        }));
        // data length first, waited for; then the passkey; the PHYs when they apply; then the
        // services, and ready
        std::vector<std::string> steps;
        // The prefix is 30 characters long, so substr(30) leaves the flag value alone, for example
        // "0x247". The collected values show which steps were still open each time the sequence
        // moved on.
        for (const auto& l : trace_lines())
            if (l.rfind("gap_init_steps: gap_init_flag ", 0) == 0) steps.push_back(l.substr(30));
        // Setting the default PHYs adds bit 0x40: the first value is 0x247 instead of 0x207. In
        // each row bits 0x204 are gone by the second value, giving 0x43 or 0x3. The third value,
        // 0x2, appears just where the PHY command was sent and its answer moved the sequence on
        // again.
        if (r.set_phy && r.phy_sent)
            EXPECT_EQ(steps, (std::vector<std::string>{"0x247", "0x43", "0x2"}));
        else if (r.set_phy)
            EXPECT_EQ(steps, (std::vector<std::string>{"0x247", "0x43"}));
        else
            EXPECT_EQ(steps, (std::vector<std::string>{"0x207", "0x3"}));
        EXPECT_TRUE(sent(0x2024));
        EXPECT_EQ(sent(0x2031), r.phy_sent);
        EXPECT_EQ(gap_init_flag, 0);
        EXPECT_EQ(app.last_state() & GAP_STATE_STACK_READY, GAP_STATE_STACK_READY);
        // The text serves the failure message alone. The rule checked is that the whole start-up
        // gives the application exactly one device state message.
        std::string states;
        for (const auto& m : app.msgs_of(GAP_MSG_DEV_STATE_CHANGE))
            states += fmt(" %x/%x", m.new_state, m.cause);
        EXPECT_EQ(app.msgs_of(GAP_MSG_DEV_STATE_CHANGE).size(), 1u) << states;
        uint8_t bd[6];
        // The address read through GAP must be the one the fake controller was configured with,
        // which shows that start-up fetched it from there.
        ASSERT_EQ(gap_get_param(0x0200, bd), 0);
        EXPECT_EQ(Bytes(bd, bd + 6), Bytes(ctl_cfg.bd_addr.begin(), ctl_cfg.bd_addr.end()));
        uint8_t credits = 0;
        EXPECT_EQ(le_get_gap_param(0x0233, &credits), 0);
        EXPECT_EQ(credits, otp.le_tx_sdu_num);
    }
}

// The start-up steps are written out here instead of using start(), because the first message has
// to arrive while the stack is up and GAP is not yet started.
TEST_F(Gap, ASecondStartIsRefusedAndEarlyMessagesGoBackToTheirPool)
{
    os_sim_set_stepped(true);
    ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
    ASSERT_TRUE(bt_stack_start());
    pump();
    // before the start: traced, not queued, and the buffer is not lost
    const uint16_t before = in_use(bt_sys_pool);
    void* early = btif_get_sys_buf(20, BTIF_DATA_OFFSET_MIN);
    ASSERT_NE(early, nullptr);
    // The callback takes over the buffer even when it refuses the message. The count returning to
    // its earlier value proves that the buffer was given back.
    gap_btif_msg_cb(early);
    EXPECT_TRUE(has_trace("!!!gap_btif_msg_cb: not started"));
    EXPECT_EQ(in_use(bt_sys_pool), before);

    ASSERT_TRUE(app.open());
    ASSERT_TRUE(le_gap_init(2));
    started = true;
    ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
    EXPECT_FALSE(gap_start_bt_stack(app.evq, app.ioq, 32));
    EXPECT_TRUE(has_trace("!!!gap_start_bt_stack: already started"));
    EXPECT_TRUE(has_trace("!!!BTLIB Ver: 1.0.0.251"));
    EXPECT_TRUE(has_trace("!!!BTLIB Name: vornad"));
    run();
    EXPECT_EQ(gap_device_state & GAP_STATE_STACK_READY, GAP_STATE_STACK_READY);
    // a link number above the configuration's
    EXPECT_FALSE(le_gap_init(uint8_t(otp.max_link_num + 1)));
    // messages still queued at deinit go back too
    btif_get_sys_buf(0, BTIF_DATA_OFFSET_MIN);  // the pool is not empty
    void* late = btif_get_sys_buf(20, BTIF_DATA_OFFSET_MIN);
    ASSERT_NE(late, nullptr);
    std::memset(late, 0, 4);
    // Counted with both buffers held, so the drop by one after gap_deinit() belongs to the queued
    // message, while the other buffer stays in use.
    const uint16_t held = in_use(bt_sys_pool);
    // There is deliberately no run() before gap_deinit(): the message must still be waiting in the
    // queue when GAP goes down.
    gap_btif_msg_cb(late);
    gap_deinit();
    started = false;
    EXPECT_EQ(in_use(bt_sys_pool), held - 1);
    gap_btif_msg_cb(btif_get_sys_buf(20, BTIF_DATA_OFFSET_MIN));  // after: freed at once
    EXPECT_EQ(in_use(bt_sys_pool), held - 1);
}

// Result 3 stands for every refusal here: a value out of range, a length that does not fit, a
// parameter that cannot be set, or one that cannot be read.
TEST_F(Gap, ParametersAreCheckedAndTheNameGoesToTheGapService)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint8_t five = 5, four = 4, two = 2;
    // For 0x0204 the value 5 is refused and 4 is taken. The same 4 with a length of 2 is refused,
    // and the read further down still finds 4, so the refused calls changed nothing.
    EXPECT_EQ(gap_set_param(0x0204, 1, &five), 3);
    EXPECT_EQ(gap_set_param(0x0204, 1, &four), 0);
    EXPECT_EQ(gap_set_param(0x0204, 2, &four), 3);
    EXPECT_EQ(gap_set_param(0x0202, 1, &two), 3);
    EXPECT_EQ(gap_set_param(0x0200, 1, &two), 3);
    EXPECT_TRUE(has_trace("!!!gap_set_param: invalid param 0x204"));
    uint8_t io = 0;
    EXPECT_EQ(gap_get_param(0x0204, &io), 0);
    EXPECT_EQ(io, 4);
    EXPECT_EQ(le_set_gap_param(0x0229, 1, &five), 3);
    EXPECT_EQ(le_set_gap_param(0x0230, 1, &five), 3);
    // 0x0222 is a parameter that can be written, as the next step does, but not read back.
    EXPECT_EQ(le_get_gap_param(0x0222, &io), 3);

    // 50 characters: the first 39 become the Device Name of the GAP service
    const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";
    ASSERT_EQ(le_set_gap_param(0x0222, uint8_t(name.size()), name.data()), 0);
    // The attribute's type is checked before its value, so a change in the order of the service
    // table fails here and not as a puzzling difference in the text.
    const gatt_attr_t& dn = gatt.srv[0].p_table[2];
    ASSERT_EQ(dn.type[0] | dn.type[1] << 8, 0x2A00);
    // The text is built with value_len and does not rely on a terminator. Of the 50 characters, 26
    // letters, 10 digits and "ABC" make up the 39 that are kept.
    EXPECT_EQ(std::string(static_cast<const char*>(dn.p_value), dn.value_len), name.substr(0, 39));
    const uint16_t appearance = 0x03C1;
    ASSERT_EQ(le_set_gap_param(0x0221, 2, &appearance), 0);
    const gatt_attr_t& ap = gatt.srv[0].p_table[4];
    // The attribute holds the value least significant byte first, so 0x03C1 is read back as C1 03.
    EXPECT_EQ(
        Bytes(static_cast<const uint8_t*>(ap.p_value), static_cast<const uint8_t*>(ap.p_value) + 2),
        (Bytes{0xC1, 0x03}));

    // a change of bit 1 alone is not reported; any other bit is
    const size_t n = app.msgs.size();
    // The bit is set directly in the state word, without any advertising, so that it is the sole
    // difference from the state last reported.
    gap_device_state |= GAP_STATE_ADV_SUB;
    gap_send_dev_state(0);
    run();
    EXPECT_EQ(app.msgs.size(), n);
    gap_set_scan_state(GAP_SCAN_SCANNING);
    gap_send_dev_state(0);
    run();
    ASSERT_EQ(app.msgs.size(), n + 1);
    EXPECT_EQ(app.msgs.back().new_state, gap_device_state);
    // the application asked for callbacks: the message comes as callback 0xA0 instead
    le_gap_msg_info_way(false);
    gap_set_scan_state(GAP_SCAN_IDLE);
    gap_send_dev_state(0);
    run();
    EXPECT_EQ(app.msgs.size(), n + 1);
    ASSERT_EQ(app.of(GAP_CB_GAP_MSG).size(), 1u);
    gap_io_msg_t m;
    // Just the first four bytes of m are filled, enough for the subtype; the fields after them
    // must not be read here.
    std::memcpy(&m, app.of(GAP_CB_GAP_MSG)[0].data(), 4);
    EXPECT_EQ(m.subtype, GAP_MSG_DEV_STATE_CHANGE);
}

// Messages are handed straight to le_handle_btif_msg(), without the controller. The callbacks are
// checked right after the call with no run(), so they have to be made from within it.
TEST_F(Gap, EachUpwardMessageReachesTheModuleThatOwnsIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The link is put into the table by hand. Messages that name a link by address or by handle
    // 0x0077 need it, since their handlers have to find the connection to report on.
    gap_link_t* l = le_link_allocate(kPeer.data());
    ASSERT_NE(l, nullptr);
    l->conn_state = GAP_CONN_STATE_CONNECTED;
    l->conn_handle = 0x0077;
    struct Row {
        uint16_t cmd;
        uint8_t callback;  // 0: none expected
        uint8_t result;
    } rows[] = {
        {0x000C, GAP_CB_READ_RSSI, 1},
        {0x013D, GAP_CB_MODIFY_WHITE_LIST, 1},
        {0x015D, GAP_CB_SET_HOST_CHANN, 1},
        {0x0169, GAP_CB_SET_RAND_ADDR, 1},
        {0x016F, GAP_CB_WRITE_DEFAULT_DATA_LEN, 1},
        {0x0171, GAP_CB_SET_DATA_LEN, 1},
        {0x0172, GAP_CB_DATA_LEN_CHANGE, 1},
        {0x0024, GAP_CB_REMOTE_VERSION, 1},
        {0x0140, GAP_CB_CONN_UPDATE_IND, 1},
        {0x01AB, GAP_CB_PHY_UPDATE, 1},
        {0x01B6, GAP_CB_REMOTE_FEATS, 1},
        {0x013B, GAP_CB_SCAN_INFO, 1},
        {0x0161, GAP_CB_DTM_RX, 1},
        {0x0163, GAP_CB_DTM_TX, 1},
        {0x0165, GAP_CB_DTM_END, 1},
        {0x0136, 0, 1},
        {0x0999, 0, 1},
        {0x0103, 0, 1},
        {0x0117, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("0x%04x", r.cmd));
        app.callbacks.clear();
        btif_up_msg_t m = up(r.cmd);
        // The address and the handles below share one union, so the copy has to come first; done
        // afterwards, it could overwrite a handle that lies within the first six bytes.
        std::memcpy(m.p.raw, kPeer.data(), 6);  // the BD of the messages that carry one
        if (r.cmd == 0x0140 || r.cmd == 0x0172) m.p.conn_values.handle = 0x0077;
        if (r.cmd == 0x0171) m.p.cause_value.value = 0x0077;
        if (r.cmd == 0x01AB) m.p.phy.handle = 0x0077;
        if (r.cmd == 0x01B6) m.p.remote_feats.handle = 0x0077;
        // The result is 1 in every row, also for those without a callback such as 0x0999, so the
        // result does not tell whether the application was informed. The callback list does.
        EXPECT_EQ(le_handle_btif_msg(&m), r.result);
        if (r.callback != 0) {
            ASSERT_EQ(app.callbacks.size(), 1u);
            EXPECT_EQ(app.callbacks[0].type, r.callback);
        } else {
            EXPECT_TRUE(app.callbacks.empty());
        }
    }
    // a peer with a BR/EDR address type never reaches bonding's handlers
    for (uint16_t cmd : {0x0008, 0x0012, 0x0017, 0x0019, 0x001B}) {
        btif_up_msg_t m = up(cmd);
        std::memcpy(m.p.raw, kPeer.data(), 6);
        m.p.acl_status.addr_type = 0x10;
        m.p.acl_status.status = 3;
        m.p.authen.key_type = 0x11;
        const size_t before = app.msgs.size();
        le_handle_btif_msg(&m);
        run();
        EXPECT_EQ(app.msgs.size(), before) << fmt("0x%04x", cmd);
        EXPECT_EQ(le_find_key_entry(kPeer.data(), 0x10), nullptr);
    }
}

// The first part uses both of the two links, the middle takes them down one after the other, and
// the last part depends on both being free again.
TEST_F(Gap, IncomingConnectionsDisconnectsAndTheirRefusals)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    const uint8_t a = incoming(0x0040, kPeer);
    ASSERT_EQ(a, 0);
    const auto states = app.msgs_of(GAP_MSG_CONN_STATE_CHANGE);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].new_state, GAP_CONN_STATE_CONNECTING);
    EXPECT_EQ(states[1].new_state, GAP_CONN_STATE_CONNECTED);
    uint8_t role = 0xFF, bd[6];
    EXPECT_EQ(le_get_conn_param(0x0276, &role, a), 0);
    // Role 1 is the peripheral, since the peer made the connection. The test that connects as
    // central reads 0 from the same parameter.
    EXPECT_EQ(role, 1);
    EXPECT_EQ(le_get_conn_param(0x027A, &role, a), 3);
    EXPECT_EQ(le_get_conn_param(0x0276, &role, 1), 4);
    ASSERT_EQ(le_get_gap_param(0x0226, bd), 0);
    EXPECT_EQ(Bytes(bd, bd + 6), Bytes(kPeer.begin(), kPeer.end()));

    // a reason outside the list: nothing goes down
    const size_t ops = ctl->opcodes().size();
    EXPECT_EQ(le_disconnect_with_reason(a, 0x16), 3);
    EXPECT_EQ(le_disconnect_with_reason(7, 0x13), 3);
    run();
    EXPECT_EQ(ctl->opcodes().size(), ops);

    const uint8_t b = incoming(0x0041, kPeer2);
    ASSERT_EQ(b, 1);
    // every link in use: no connect
    EXPECT_EQ(le_connect(1, kPeer.data(), 0, 0, 0), 11);
    // one disconnecting: the other waits
    ctl->hold(0x0406);
    EXPECT_EQ(le_disconnect(a), 0);
    EXPECT_EQ(le_disconnect(b), 2);
    ctl->release(0x0406);
    run();
    EXPECT_EQ(le_get_active_link_num(), 1u);
    EXPECT_EQ(app.msgs_of(GAP_MSG_CONN_STATE_CHANGE).back().new_state, GAP_CONN_STATE_DISCONNECTED);
    EXPECT_EQ(le_disconnect(b), 0);
    run();
    EXPECT_EQ(le_get_active_link_num(), 0u);

    // the application decides: an answer other than accept refuses
    const uint8_t on = 1;
    ASSERT_EQ(le_set_gap_param(0x0228, 1, &on), 0);
    // The refusing answer comes first. It must leave no link behind, which lets the second round
    // use the same handle and peer again and end with one active link.
    for (uint16_t answer : {uint16_t(0), uint16_t(GAP_APP_RESULT_ACCEPT)}) {
        SCOPED_TRACE(answer);
        app.answer_conn_ind = answer;
        app.callbacks.clear();
        connect(0x0042, kPeer);
        run();
        ASSERT_EQ(app.of(GAP_CB_CREATE_CONN_IND).size(), 1u);
        EXPECT_EQ(le_get_active_link_num(), answer == 0 ? 0u : 1u);
        // The bit is set after both rounds, so it follows the incoming connection itself and not
        // the application's answer.
        EXPECT_EQ(gap_device_state & GAP_STATE_ADV_SUB, GAP_STATE_ADV_SUB);
    }
}

// The setting is made before start() so that GAP comes up with it. Deleting a bond then gives 10,
// the same result as for a bond that does not exist, and a whole connection must leave the buffer
// count as it was.
TEST_F(Gap, WithoutBondStorageLinksStillComplete)
{
    otp.le_bond_storage_enable = 0;
    ASSERT_NO_FATAL_FAILURE(start());
    const uint16_t pool = in_use(bt_sys_pool);
    const uint8_t id = incoming(0x0040, kPeer);
    EXPECT_TRUE(le_link_check_conn_id_internal("test", id));
    EXPECT_EQ(app.msgs_of(GAP_MSG_CONN_STATE_CHANGE).back().new_state, GAP_CONN_STATE_CONNECTED);
    EXPECT_EQ(le_bond_delete_by_idx(0), 10);
    EXPECT_EQ(le_bond_delete_by_bd(kPeer.data(), 0), 10);
    EXPECT_EQ(in_use(bt_sys_pool), pool);
}

TEST_F(Gap, ConnectAsCentralOneAtATime)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    ASSERT_EQ(le_connect(1, kPeer.data(), 0, 0, 0), 0);
    EXPECT_EQ(gap_conn_dev_state(), GAP_CONN_DEV_CONNECTING);
    // A second link is free and the peer is another one, so the 2 comes from the attempt still in
    // progress and from nothing else.
    EXPECT_EQ(le_connect(1, kPeer2.data(), 0, 0, 0), 2);  // one being set up
    // The connect command has to reach the controller before accept_connection() can complete it,
    // hence the run() and the check for the command.
    run();
    ASSERT_TRUE(sent(0x200D));
    ctl->accept_connection(0x0040);
    run();
    EXPECT_EQ(gap_conn_dev_state(), GAP_CONN_DEV_IDLE);
    uint8_t id = 0xFF, role = 0xFF;
    ASSERT_TRUE(le_get_conn_id_by_handle(0x0040, &id));
    EXPECT_EQ(le_get_conn_param(0x0276, &role, id), 0);
    EXPECT_EQ(role, 0);
    EXPECT_EQ(le_connect(1, kPeer.data(), 0, 0, 0), 1);  // that link exists
    // by the white list: the null address, any device of the list
    ASSERT_EQ(le_connect(1, nullptr, 0x10, 0, 0), 0);
    run();
    ctl->accept_connection(0x0041);
    run();
    ASSERT_TRUE(le_get_conn_id_by_handle(0x0041, &id));
    EXPECT_TRUE(le_link_check_conn_id_internal("test", id));
}

TEST_F(Gap, AdvertisingDataParametersStartStopAndUpdate)
{
    ASSERT_NO_FATAL_FAILURE(start());
    uint8_t data[32];
    for (int i = 0; i < 32; ++i) data[i] = uint8_t(i);
    // The array is one byte longer than advertising data may be: 32 bytes are refused and the
    // first 31 are taken.
    EXPECT_EQ(le_adv_set_param(0x0261, 32, data), 3);
    EXPECT_EQ(le_adv_set_param(0x0261, 31, data), 0);
    const uint8_t type = 5;
    EXPECT_EQ(le_adv_set_param(0x0263, 1, &type), 3);
    ASSERT_EQ(le_adv_start(), 0);
    run();
    EXPECT_EQ(gap_adv_state(), GAP_ADV_ADVERTISING);
    // parameters, data, enable, in that order; the data as given
    ASSERT_TRUE(sent(0x2006) && sent(0x2008) && sent(0x200A));
    EXPECT_LT(index_of(0x2006), index_of(0x2008));
    EXPECT_LT(index_of(0x2008), index_of(0x200A));
    for (const auto& c : ctl->commands) {
        if (c.opcode == 0x2008) {
            // The first parameter byte is the length of the data, so the comparison starts at the
            // second and covers all 31 bytes that follow.
            EXPECT_EQ(Bytes(c.params.begin() + 1, c.params.end()), Bytes(data, data + 31));
        }
    }
    EXPECT_EQ(le_adv_start(), 2);

    // while advertising: new parameters cannot be taken; data alone can
    const uint16_t interval = 0x0100;
    ASSERT_EQ(le_adv_set_param(0x0268, 2, &interval), 0);
    EXPECT_EQ(le_adv_update_param(), 2);
    // Setting the interval left a parameter change pending, which would make every update return 2
    // while advertising. Clearing its flag by hand leaves the data as the one pending change.
    gap_adv_flag &= uint8_t(~GAP_ADV_FLAG_PARAM);
    ASSERT_EQ(le_adv_set_param(0x0261, 3, data), 0);
    EXPECT_EQ(le_adv_update_param(), 0);
    // There is no run() since the call before, so the first update is still under way and this one
    // returns 1. After run() a single callback reports the one accepted update.
    EXPECT_EQ(le_adv_update_param(), 1);
    run();
    ASSERT_EQ(app.of(GAP_CB_ADV_UPDATE).size(), 1u);
    EXPECT_EQ(app.of(GAP_CB_ADV_UPDATE)[0], (Bytes{0, 0}));
    EXPECT_EQ(le_adv_update_param(), 3);  // nothing to update

    // a start while stopping
    ctl->hold(0x200A);
    // With the answer held, the state stays at GAP_ADV_STOP, and both a start and another stop
    // return 2 until the controller has answered.
    ASSERT_EQ(le_adv_stop(), 0);
    run();
    EXPECT_EQ(gap_adv_state(), GAP_ADV_STOP);
    EXPECT_EQ(le_adv_start(), 2);
    EXPECT_EQ(le_adv_stop(), 2);
    ctl->release(0x200A);
    run();
    EXPECT_EQ(gap_adv_state(), GAP_ADV_IDLE);
    // a failed disable goes back to advertising
    ASSERT_EQ(le_adv_start(), 0);
    run();
    // The failure is set after advertising has started, because enable and disable share opcode
    // 0x200A and the start would fail as well.
    ctl->set_status(0x200A, 0x0C);
    ASSERT_EQ(le_adv_stop(), 0);
    run();
    EXPECT_EQ(gap_adv_state(), GAP_ADV_ADVERTISING);
}

TEST_F(Gap, ScanParametersFirstAndTheAdvertisingDataFilter)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint8_t pattern[2] = {0xAB, 0xCD};
    // Offset and pattern must fit into 31 bytes together: 30 + 2 = 32 is refused, 29 + 2 = 31 is
    // taken. An empty pattern or a null pointer is refused too. The last accepted call, offset 2,
    // is the one in force for the reports below.
    EXPECT_FALSE(le_scan_info_filter(true, 30, 2, pattern));
    EXPECT_FALSE(le_scan_info_filter(true, 0, 0, pattern));
    EXPECT_FALSE(le_scan_info_filter(true, 0, 2, nullptr));
    EXPECT_TRUE(le_scan_info_filter(true, 29, 2, pattern));
    ASSERT_TRUE(le_scan_info_filter(true, 2, 2, pattern));
    const uint8_t two = 2;
    EXPECT_EQ(le_scan_set_param(0x0240, 1, &two), 3);
    const uint16_t interval = 0x0040;
    ASSERT_EQ(le_scan_set_param(0x0242, 2, &interval), 0);
    ctl->hold(0x200B);
    ASSERT_EQ(le_scan_start(), 0);
    run();
    EXPECT_FALSE(sent(0x200C)) << "the enable waits for the parameters' answer";
    EXPECT_EQ(le_scan_start(), 2);
    ctl->release(0x200B);
    run();
    ASSERT_TRUE(sent(0x200C));
    EXPECT_LT(index_of(0x200B), index_of(0x200C));
    EXPECT_EQ(gap_scan_state(), GAP_SCAN_SCANNING);

    // three bytes of data: too short for the pattern at 2; the other two are judged by it
    ctl->adv_reports({{0x00, 0x00, kPeer, {0x02, 0x01, 0xAB}, -40},
                      {0x00, 0x00, kPeer2, {0x03, 0xFF, 0xAB, 0xCD}, -41},
                      {0x00, 0x00, kPeer, {0x03, 0xFF, 0xAB, 0xCE}, -42}});
    run();
    const auto reports = app.of(GAP_CB_SCAN_INFO);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 6),
              Bytes(kPeer2.begin(), kPeer2.end()));
    // the filter off: everything again
    ASSERT_TRUE(le_scan_info_filter(false, 0, 0, nullptr));
    // This is the same report that the filter dropped before. The count of 2 below includes the
    // one that passed earlier, as the callbacks are not cleared.
    ctl->adv_reports({{0x00, 0x00, kPeer, {0x02, 0x01, 0xAB}, -40}});
    run();
    EXPECT_EQ(app.of(GAP_CB_SCAN_INFO).size(), 2u);
    ASSERT_EQ(le_scan_stop(), 0);
    run();
    EXPECT_EQ(gap_scan_state(), GAP_SCAN_IDLE);
    EXPECT_EQ(le_scan_stop(), 2);
    // unchanged parameters: the enable at once
    auto count_of = [this](uint16_t op) {
        const auto ops = ctl->opcodes();
        return std::count(ops.begin(), ops.end(), op);
    };
    // Both counts are taken after the stop, since disabling the scan uses opcode 0x200C as well.
    // The restart must then add exactly one enable and no parameter command.
    const auto params = count_of(0x200B), enables = count_of(0x200C);
    ASSERT_EQ(le_scan_start(), 0);
    run();
    EXPECT_EQ(count_of(0x200B), params);
    EXPECT_EQ(count_of(0x200C), enables + 1);
}

// The receiver test has to be ended before its packet count exists. The transmitter test that
// follows shows that direct test mode can be entered again afterwards.
TEST_F(Gap, DirectTestModeEndsWithTheReceivedCount)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(le_dtm_receiver_test(5), 0);
    run();
    ASSERT_EQ(le_dtm_test_end(), 0);
    run();
    ASSERT_TRUE(sent(0x201D));
    ASSERT_EQ(app.of(GAP_CB_DTM_RX).size(), 1u);
    const auto end = app.of(GAP_CB_DTM_END);
    ASSERT_EQ(end.size(), 1u);
    gap_cb_dtm_end_t r;
    std::memcpy(&r, end[0].data(), sizeof r);
    EXPECT_EQ(r.cause, 0);
    EXPECT_EQ(r.num_pkts, 0x0010);  // what the controller counted
    ASSERT_EQ(le_dtm_transmitter_test(3, 37, 0), 0);
    run();
    EXPECT_EQ(app.of(GAP_CB_DTM_TX).size(), 1u);
}

// ---- bonding ---------------------------------------------------------------------------

class Bonding : public Gap {
   protected:
    void SetUp() override
    {
        Gap::SetUp();
        otp.max_le_paired_device = 2;
    }

    // Gives null when no link is free, so callers must check the result before they use it.
    gap_link_t* link(const Addr& bd, uint16_t handle)
    {
        gap_link_t* l = le_link_allocate(bd.data());
        if (l != nullptr) {
            l->conn_state = GAP_CONN_STATE_CONNECTED;
            l->conn_handle = handle;
        }
        return l;
    }
    static void acl_status(const Addr& bd, uint8_t status, uint16_t cause = 0)
    {
        btif_up_msg_t m = up(0x0008);
        std::memcpy(m.p.acl_status.bd, bd.data(), 6);
        m.p.acl_status.status = status;
        // The cause lies in data[2] and data[3], least significant byte first: 0x0106 is stored as
        // 06 01.
        m.p.acl_status.data[2] = uint8_t(cause);
        m.p.acl_status.data[3] = uint8_t(cause >> 8);
        le_handle_btif_msg(&m);
    }
    static void key(const Addr& bd, uint8_t type, uint8_t len, uint8_t fill)
    {
        btif_up_msg_t m = up(0x0017);
        std::memcpy(m.p.authen.bd, bd.data(), 6);
        m.p.authen.key_type = type;
        m.p.authen.key_len = len;
        std::memset(m.p.authen.key, fill, len);
        if (type == LE_KEY_LOCAL_LTK || type == LE_KEY_REMOTE_LTK) {
            // These two bytes are the last of the 28 in a long term key message. They are set
            // after the memset, which would otherwise leave the fill value in them.
            m.p.authen.key[26] = 16;
            m.p.authen.key[27] = 4;
        }
        le_handle_btif_msg(&m);
    }
    // A pairing's key distribution as the Security Manager reports it, then its end.
    void pair(const Addr& bd, uint8_t fill, bool end = true)
    {
        acl_status(bd, 3);
        key(bd, LE_KEY_LOCAL_LTK, 28, fill);
        key(bd, LE_KEY_REMOTE_LTK, 28, uint8_t(fill + 1));
        key(bd, LE_KEY_REMOTE_IRK, 23, uint8_t(fill + 2));
        key(bd, LE_KEY_LOCAL_IRK, 0, 0);
        if (end) acl_status(bd, 4);
        run();
    }
    static std::vector<uint8_t> modify_types(const gapapp::App& a)
    {
        std::vector<uint8_t> out;
        for (const auto& r : a.of(GAP_CB_BOND_MODIFY)) out.push_back(r[0]);
        return out;
    }
    // The storage modules are taken down and the key table is built again, so whatever a lookup
    // finds afterwards was read from flash and not left over in memory.
    static void reboot()
    {
        gap_storage_le_deinit();
        gap_storage_priority_deinit();
        gap_storage_flash_deinit();
        le_key_init();
    }
};

TEST_F(Bonding, ParametersAreChecked)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint32_t too_big = 1000000, top = 999999;
    EXPECT_EQ(le_bond_set_param(0x0211, 4, &too_big), 3);
    EXPECT_EQ(le_bond_set_param(0x0211, 4, &top), 0);
    uint32_t got = 0;
    EXPECT_EQ(le_bond_get_param(0x0211, &got), 0);
    EXPECT_EQ(got, top);
    // The accepted sizes run from 7 to 16, and the values just outside both ends are refused. Like
    // the device name, 0x0215 can be set but not read, as the check further down shows.
    for (uint8_t size : {6, 17}) EXPECT_EQ(le_bond_set_param(0x0215, 1, &size), 3) << int(size);
    for (uint8_t size : {7, 16}) EXPECT_EQ(le_bond_set_param(0x0215, 1, &size), 0) << int(size);
    const uint8_t one = 1;
    for (uint16_t t : {0x0216, 0x0217, 0x020F, 0x021A}) EXPECT_EQ(le_bond_set_param(t, 1, &one), 3);
    EXPECT_EQ(le_bond_set_param(0x0212, 2, &one), 3);
    EXPECT_EQ(le_bond_get_param(0x0215, &got), 3);
    EXPECT_TRUE(has_trace("!!!le_bond_set_param: invalid param 0x216"));
}

TEST_F(Bonding, AFullStoreMakesRoomOrAsksTheApplication)
{
    const Addr a = {1, 0, 0, 0, 0, 0xC0}, b = {2, 0, 0, 0, 0, 0xC0}, c = {3, 0, 0, 0, 0, 0xC0};
    for (uint8_t manager : {0, 1}) {
        SCOPED_TRACE(manager ? "the application decides" : "the stack decides");
        again();
        otp.max_le_paired_device = 2;
        // Three links for a store of two bonds: all three peers can be connected at once, so the
        // store and not the link table is what runs out.
        ASSERT_NO_FATAL_FAILURE(start(3));
        ASSERT_EQ(le_bond_set_param(0x0218, 1, &manager), 0);
        for (const Addr* bd : {&a, &b, &c}) {
            ASSERT_NE(link(*bd, uint16_t(0x40 + (*bd)[0])), nullptr);
            pair(*bd, (*bd)[0]);
        }
        if (manager == 0) {
            // delete (the least recent, a) before the add of c
            EXPECT_EQ(modify_types(app), (std::vector<uint8_t>{1, 1, 0, 1}));
            EXPECT_EQ(le_find_key_entry(a.data(), 0), nullptr);
            EXPECT_NE(le_find_key_entry(c.data(), 0), nullptr);
        } else {
            // asked again for each key of the distribution
            EXPECT_EQ(modify_types(app), (std::vector<uint8_t>{1, 1, 3, 3, 3, 3}));
            EXPECT_NE(le_find_key_entry(a.data(), 0), nullptr);
            EXPECT_EQ(le_find_key_entry(c.data(), 0), nullptr);
            EXPECT_TRUE(has_trace("!!!le_bond_handle_auth_result_ind: allocate failed"));
        }
        EXPECT_EQ(le_get_bond_dev_num(), 2u);
    }
}

TEST_F(Bonding, AuthenticationResultsReachTheApplication)
{
    ASSERT_NO_FATAL_FAILURE(start());
    gap_link_t* l = link(kPeer, 0x40);
    ASSERT_NE(l, nullptr);
    acl_status(kPeer, 3);
    // A failure without a cause must not look like a success, so the application is given 0x05ED
    // in place of the 0.
    acl_status(kPeer, 5, 0);
    pair(kPeer, 0x30, false);
    acl_status(kPeer, 5, 0x0106);  // key missing, for a device with a bond
    run();
    const auto s = app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0].new_state, GAP_AUTHEN_STATE_STARTED);
    EXPECT_EQ(s[1].new_state, GAP_AUTHEN_STATE_COMPLETE);
    EXPECT_EQ(s[1].cause, 0x05ED);
    EXPECT_TRUE(has_trace("!!!BTIF_ACL_AUTHEN_FAIL: cause error"));
    EXPECT_EQ(s.back().cause, 0x0106);
    // the failed pairing made the entry: it goes again rather than staying half-made
    EXPECT_EQ(le_find_key_entry(kPeer.data(), 0), nullptr);
    // one that succeeds stays, with its security level
    pair(kPeer, 0x30);
    ASSERT_NE(le_find_key_entry(kPeer.data(), 0), nullptr);
    EXPECT_EQ(modify_types(app).back(), GAP_BOND_MODIFY_ADD);
    uint8_t level = 0;
    EXPECT_EQ(le_bond_get_sec_level(l->conn_id, &level), 0);
    EXPECT_EQ(level, 4);
    // The same failure cause as before, now after a completed bonding. The entry stays and the
    // application is told that the key is missing, where the half-finished pairing above lost its
    // entry.
    acl_status(kPeer, 5, 0x0106);
    run();
    EXPECT_EQ(modify_types(app).back(), GAP_BOND_MODIFY_KEY_MISSING);
    // deleting by address, then by an index that no longer exists
    const uint8_t idx = le_find_key_entry(kPeer.data(), 0)->idx;
    EXPECT_EQ(le_bond_delete_by_bd(kPeer.data(), 0), 0);
    EXPECT_EQ(modify_types(app).back(), GAP_BOND_MODIFY_DELETE);
    EXPECT_EQ(le_bond_delete_by_idx(idx), 10);
    EXPECT_EQ(le_bond_delete_by_bd(kPeer.data(), 0), 10);
}

TEST_F(Bonding, StoredCccdValuesGrowByTheirTailOrAreRewritten)
{
    otp.max_le_cccd_count = 4;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(link(kPeer, 0x40), nullptr);
    pair(kPeer, 0x50);
    le_key_entry_t* e = le_find_key_entry(kPeer.data(), 0);
    ASSERT_NE(e, nullptr);
    // The message is filled in by byte offset: operation at 4, address type at 5, address from 6,
    // data length at 12 and the data pointer at 16. The buffer comes from the system pool and
    // belongs to the handler from then on; without data the pointer is null.
    auto store = [](uint8_t op, const Bytes& data) {
        btif_up_msg_t m = up(0x0125);
        auto* raw = reinterpret_cast<uint8_t*>(&m);
        raw[4] = op;
        raw[5] = 0;
        std::memcpy(raw + 6, kPeer.data(), 6);
        raw[12] = uint8_t(data.size());
        uint8_t* p = nullptr;
        if (!data.empty()) {
            p = static_cast<uint8_t*>(bte_buffer_get(bt_sys_pool, uint16_t(data.size())));
            std::memcpy(p, data.data(), data.size());
        }
        std::memcpy(raw + 16, &p, sizeof p);
        le_handle_btif_msg(&m);
    };
    // The record starts with four bytes of which the first is the data length, and the values
    // follow. The buffer of 20 bytes therefore holds up to 16 bytes, or four values of four bytes
    // each.
    auto stored = [e] {
        uint8_t buf[20] = {};
        if (le_get_cccd_data(e, buf) == 0) return Bytes{};
        return Bytes(buf + 4, buf + 4 + buf[0]);
    };
    const uint16_t pool = in_use(bt_sys_pool);
    struct Row {
        const char* name;
        Bytes data;
        bool append;
    } rows[] = {
        {"first values", {0x10, 0x00, 0x01, 0x00}, false},
        {"a tail after the same values", {0x10, 0x00, 0x01, 0x00, 0x14, 0x00, 0x02, 0x00}, true},
        {"other values", {0x10, 0x00, 0x02, 0x00, 0x14, 0x00, 0x02, 0x00, 0x18, 0, 1, 0}, false},
        {"fewer values", {0x18, 0x00, 0x01, 0x00}, false},
    };
    // The second row keeps the first four bytes and adds four more, so the tail alone is written.
    // The third is longer too but differs at its third byte, and the fourth is shorter; both are
    // written anew. The traces are cleared so that each count belongs to its own row.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        trace_sim_clear();
        store(1, r.data);
        run();
        EXPECT_EQ(stored(), r.data);
        EXPECT_EQ(count_traces_starting("le_add_cccd_data: idx"), r.append ? 1u : 0u);
    }
    store(0, {});
    run();
    EXPECT_EQ(in_use(bt_sys_pool), pool) << "the indication's data buffers are given back";
    // longer than the record holds: refused, the stored values stay
    store(1, Bytes(20, 0x33));
    run();
    EXPECT_EQ(stored(), rows[3].data);
}

// Each save of a bonding failing in turn: the keys refused, nothing of the new bond left in
// the table or in flash, the earlier bond whole after a restart.
TEST_F(Bonding, AFailedWriteDuringBondingLeavesNothingBehind)
{
    const Addr old_bd = {9, 0, 0, 0, 0, 0xC0};
    // Each round starts afresh and lets a later save fail. If a bonding makes five saves, rounds 1
    // to 5 each hit one, and round 6 finds no sixth, runs the successful branch and ends the loop.
    // No fixed number has to be kept in step with the storage code.
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(fmt("save %u fails", n));
        again();
        otp.max_le_paired_device = 2;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NE(link(old_bd, 0x41), nullptr);
        pair(old_bd, 0x60);
        ASSERT_NE(link(kPeer, 0x40), nullptr);
        // Taken after the first device is bonded, so that n counts the saves of the second bonding
        // alone.
        const uint32_t saves = ftl_sim_save_count();
        ftl_sim_fail_save(n, 1);
        trace_sim_clear();
        pair(kPeer, 0x70, false);
        const bool failed = ftl_sim_save_count() - saves >= n;
        // The failure is switched off before the pairing is ended and the storage restarted, so
        // those steps run on working flash.
        ftl_sim_fail_save(0, 0);
        const bool refused = has_trace_containing("not completed, removed");
        // the refused key reached the Security Manager with cause 2
        EXPECT_EQ(has_trace_containing(", status 0x0002, count"), refused);
        if (refused)
            acl_status(kPeer, 5, 0x05EB);  // the pairing fails for it
        else
            acl_status(kPeer, 4);
        run();
        reboot();
        const le_key_entry_t* again_old = le_find_key_entry(old_bd.data(), 0);
        ASSERT_NE(again_old, nullptr);
        EXPECT_EQ(again_old->flags & 0x0F, 0x0F);
        const le_key_entry_t* e = le_find_key_entry(kPeer.data(), 0);
        if (refused) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(le_get_bond_dev_num(), 1u);
            // its block reads as empty: device record, LTK lengths, IRK
            const uint8_t idx = again_old->idx == 0 ? 1 : 0;
            le_remote_bd_rec_t rec;
            ASSERT_EQ(flash_load_le_remote_bd(&rec, idx), 0u);
            EXPECT_EQ(rec.bond_flag, 0);
            le_ltk_rec_t ltk;
            flash_load_le_local_ltk(&ltk, idx);
            EXPECT_EQ(ltk.length, 0);
            flash_load_le_remote_ltk(&ltk, idx);
            EXPECT_EQ(ltk.length, 0);
            le_irk_rec_t irk;
            flash_load_le_remote_irk(&irk, idx);
            EXPECT_EQ(irk.valid, 0);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->flags & 0x0F, 0x0F);
            EXPECT_EQ(le_get_bond_dev_num(), 2u);
        }
        // This comes after the checks, so the round without a failure also proves that both bonds
        // survive a restart.
        if (!failed) break;  // the bonding made fewer saves than n: every one was tried
        EXPECT_TRUE(refused) << "a save failed but the keys were taken";
    }
}

}  // namespace
