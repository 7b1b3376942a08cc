// The stack interface on a started stack against the fake controller: registration, the
// downward requests and their checks, btif_handle_command's answers, the link table's states
// with the upward messages they give, the deferred queues, and the raw traces' masking.

#include "bt_stack.h"
#include "btif_glue.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const Addr kPeer2 = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
const char* const kPeerText = "06:05:04:03:02:01";

std::vector<void*> second_callback;
void other_callback(void* p_msg)
{
    second_callback.push_back(p_msg);
}

class Btif : public HciTest {
   protected:
    void TearDown() override
    {
        for (void* p : second_callback) bte_buffer_put(p);
        second_callback.clear();
        bt_stack_reset();
        HciTest::TearDown();
    }

    // The whole stack started through its bring-up, the recorder registered through a
    // downward request.
    void start(bool reg = true)
    {
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_EQ(hci.state, HCI_STATE_READY);
        if (reg) {
            ASSERT_TRUE(btif_register_req(upper::on_up_msg));
            pump();
        }
        upper::state.calls.clear();
        upper::state.events.clear();
        upper::state.accept_links = false;  // the tests answer the link messages themselves
        trace_sim_clear();
    }

    // The GATT link glue's trace lines that start with prefix, without their pointers.
    static std::vector<std::string> glue(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& l : trace_lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(0, l.find(", p_chann")));
        return out;
    }

    std::vector<uint16_t> up_cmds()
    {
        std::vector<uint16_t> out;
        for (const auto& e : upper::state.events) out.push_back(uint16_t(e[2] | e[3] << 8));
        return out;
    }

    static size_t links_used()
    {
        size_t n = 0;
        for (uint8_t i = 0; i < btif.link_num; ++i) n += btif.p_links[i].state != BTIF_LINK_FREE;
        return n;
    }

    // An incoming connection the upper layer accepts: state 3.
    btif_link_t* incoming(const Addr& peer, uint16_t handle)
    {
        btif_gatt_conn_ind(peer.data(), 0, handle);
        EXPECT_TRUE(btif_le_conn_cfm(peer.data(), 1));
        pump();
        btif_link_t* p = btif_find_link_by_bd(peer.data(), BTIF_LINK_TYPE_LE);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) {
            EXPECT_EQ(p->state, BTIF_LINK_ACCEPTED);
        }
        return p;
    }

    btif_conn_rec_t rec(const Addr& peer, uint8_t role = 1)
    {
        btif_conn_rec_t r{};
        r.role = role;
        std::memcpy(r.bd, peer.data(), 6);
        r.interval = 40;
        r.timeout = 500;
        return r;
    }

    // A 0x010A write indication in its own buffer for handle.
    uint8_t write_ind(uint16_t handle)
    {
        auto* b = static_cast<uint8_t*>(bte_buffer_get(le_rx_sdu_pool, 64));
        std::memset(b, 0, 64);
        b[30] = 0x77;
        return btif_gatt_attr_write_ind(0x010A, b, handle, 0x11, 3, 1, 0, 30);
    }

    bool connect_req(const Addr& peer, uint16_t scan_timeout = 0)
    {
        btif_conn_param_t p{};
        p.interval_min = 24;
        p.interval_max = 40;
        p.timeout = 500;
        return btif_le_conn_req(0, peer.data(), 0, 0, 1, scan_timeout, &p);
    }
};

TEST_F(Btif, RegistrationAndASecondOne)
{
    start(false);
    ASSERT_TRUE(btif_register_req(upper::on_up_msg));
    pump();
    // the controller is up: the registration is followed by the activation and the device
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{
                  "btif_register_rsp(0x0000)", "btif_act_info(11:22:33:44:55:66, 0x0000)",
                  "btif_le_local_dev_info(2101000000000000, pool 5, offset 28, 8, 8)"}));
    ASSERT_TRUE(btif_register_req(other_callback));
    pump();
    // refused with cause 3, and told to the first callback, which stays
    EXPECT_EQ(upper::state.calls.back(), "btif_register_rsp(0x0003)");
    EXPECT_TRUE(second_callback.empty());
    EXPECT_EQ(btif.callback, upper::on_up_msg);
    EXPECT_EQ(in_use(btif_pool), 0);
}

TEST_F(Btif, RequestsAreRefusedWhileTheStackIsDownOrGoing)
{
    // not started
    os_sim_set_stepped(true);
    EXPECT_FALSE(btif_le_adv_req(1));
    EXPECT_TRUE(has_trace("!!!btif_send_cmd: failed, bte not started"));
    EXPECT_FALSE(btif_check_stack_ready());
    start();
    EXPECT_TRUE(btif_check_stack_ready());
    bte_deinit_flow = 1;
    trace_sim_clear();
    EXPECT_FALSE(btif_le_adv_req(1));
    EXPECT_TRUE(has_trace("!!!btif_send_cmd: failed, in deinit flow"));
    EXPECT_FALSE(btif_check_stack_ready());
    bte_deinit_flow = 0;
    pump();
    EXPECT_TRUE(upper::calls_of("btif_le_adv_rsp").empty());
    EXPECT_EQ(in_use(btif_pool), 0);
    // and when it is up the request goes through: advertising on
    EXPECT_TRUE(btif_le_adv_req(1));
    pump();
    EXPECT_EQ(upper::calls_of("btif_le_adv_rsp"),
              std::vector<std::string>{"btif_le_adv_rsp(1, 0x0000)"});
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ON, HCI_ADV_ON);
}

TEST_F(Btif, AttributeUpdateLengthsAgainstTheMtu)
{
    otp.le_max_mtu = 247;
    start();
    btif_link_up(0x0040, kPeer);
    const struct {
        uint16_t len;
        uint16_t offset;
        bool taken;
    } rows[] = {{245, 28, false}, {244, 28, true}, {10, 21, false}, {10, 22, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("len %u offset %u", r.len, r.offset));
        void* b = btif_buffer_get(le_tx_sdu_pool, r.len, 28);
        ASSERT_NE(b, nullptr);
        upper::state.calls.clear();
        trace_sim_clear();
        EXPECT_EQ(btif_gatt_attr_update_req(b, 1, 2, 1, 0x0040, 3, r.len, r.offset), r.taken);
        pump();
        if (r.taken) {
            // GATT answers: the entry before index 3 of the GATT service is no declaration
            EXPECT_EQ(upper::calls_of("btif_gatt_attr_update_rsp"),
                      std::vector<std::string>{
                          "btif_gatt_attr_update_rsp(0x0040, srv 1, req 2, index 3, 0x0c05)"});
        } else {
            // refused before queueing: the caller keeps its buffer
            EXPECT_TRUE(has_trace(fmt(
                "!!!btif_gatt_attr_update_req: invalid offset %d, attr_len %d", r.offset, r.len)));
            EXPECT_EQ(in_use(le_tx_sdu_pool), 1);
            btif_buffer_put(b);
        }
        EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    }
    // no value: the caller's buffer is freed and the update still goes
    void* b = btif_buffer_get(le_tx_sdu_pool, 10, 28);
    upper::state.calls.clear();
    EXPECT_TRUE(btif_gatt_attr_update_req(b, 1, 2, 1, 0x0040, 3, 0, 28));
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    pump();
    EXPECT_EQ(upper::calls_of("btif_gatt_attr_update_rsp"),
              std::vector<std::string>{
                  "btif_gatt_attr_update_rsp(0x0040, srv 1, req 2, index 3, 0x0c05)"});
    EXPECT_EQ(in_use(btif_pool), 0);
    EXPECT_EQ(in_use(bt_sys_pool), 0);
}

TEST_F(Btif, BufferOffsetsAndAdvertisingData)
{
    start();
    EXPECT_EQ(btif_buffer_get(le_tx_sdu_pool, 20, 27), nullptr);
    void* b = btif_buffer_get(le_tx_sdu_pool, 20, 28);
    ASSERT_NE(b, nullptr);
    btif_buffer_put(b);
    EXPECT_EQ(btif_get_sys_buf(20, 27), nullptr);

    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    ASSERT_TRUE(btif_le_adv_data_set_req(0, 40, data.data()));
    EXPECT_TRUE(has_trace("!!*btif_le_adv_data_set_req data_len 40, truncated to 31 bytes"));
    ASSERT_TRUE(btif_le_adv_data_set_req(1, 0, nullptr));
    pump();
    // the first went to the controller cut to 31 bytes; the second came while it was pending
    Bytes want = {31};
    want.insert(want.end(), data.begin(), data.begin() + 31);
    bool seen = false;
    for (const auto& c : ctl->commands)
        if (c.opcode == 0x2008) seen = c.params == want;
    EXPECT_TRUE(seen);
    EXPECT_EQ(upper::calls_of("btif_le_adv_data_set_rsp"),
              (std::vector<std::string>{"btif_le_adv_data_set_rsp(1, 0x0c04)",
                                        "btif_le_adv_data_set_rsp(0, 0x0000)"}));
    EXPECT_EQ(in_use(btif_pool), 0);
}

TEST_F(Btif, DeferredMessagesFollowTheConnection)
{
    start();
    btif_link_t* p = incoming(kPeer, 0x0040);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{fmt("btif_le_conn_ind(%s, 0)", kPeerText)}));
    EXPECT_EQ(glue("gatt_handle_conn_cfm"),
              std::vector<std::string>{fmt("gatt_handle_conn_cfm: bd %s, accept 1", kPeerText)});
    upper::state.calls.clear();
    upper::state.events.clear();
    // before the upper layer has the connection: held back, in order
    EXPECT_EQ(write_ind(0x0040), 0);
    EXPECT_TRUE(btif_gatt_mtu_info(0x0040, 100));
    EXPECT_TRUE(upper::state.events.empty());
    EXPECT_EQ(p->deferred.count, 2);
    const auto r = rec(kPeer);
    btif_gatt_conn_cmpl(kPeer.data(), 0x0040, 100, &r);
    EXPECT_EQ(up_cmds(), (std::vector<uint16_t>{0x012C, 0x010A, 0x0127}));
    EXPECT_EQ(upper::state.events[1][30], 0x77);  // the write's value, at its data offset
    EXPECT_EQ(p->state, BTIF_LINK_CONNECTED);
    EXPECT_EQ(p->deferred.count, 0);
    // connected: straight through
    EXPECT_TRUE(btif_gatt_mtu_info(0x0040, 185));
    EXPECT_EQ(up_cmds().back(), 0x0127);
    EXPECT_EQ(in_use(bt_sys_pool), 0);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
}

TEST_F(Btif, GattMessagesInTheirOwnBuffers)
{
    start();
    btif_link_t* p = incoming(kPeer, 0x0040);
    ASSERT_NE(p, nullptr);
    upper::state.events.clear();
    // a notification and a CCCD report before the connection is complete: held back
    auto* n = static_cast<uint8_t*>(bte_buffer_get(le_rx_sdu_pool, 40));
    n[20] = 0x5A;
    btif_gatt_attr_notify_ind(0x0120, n, 0x0040, 0x0012, 1, 20);
    auto* c = static_cast<uint8_t*>(bte_buffer_get(le_rx_sdu_pool, 40));
    btif_gatt_cccd_info(c, 0x0040, 7, 1, 16);
    // a discovery result for a link not connected is refused: the caller keeps it
    auto* d = static_cast<uint8_t*>(bte_buffer_get(le_rx_sdu_pool, 40));
    EXPECT_EQ(btif_gatt_discovery_ind(d, 0x0040, 1, 0, 1, 6, 16), 1);
    EXPECT_TRUE(upper::state.events.empty());
    const auto r = rec(kPeer);
    btif_gatt_conn_cmpl(kPeer.data(), 0x0040, 23, &r);
    EXPECT_EQ(up_cmds(), (std::vector<uint16_t>{0x012C, 0x0120, 0x0111}));
    const Bytes& note = upper::state.events[1];
    EXPECT_EQ(note[4], 0x40);
    EXPECT_EQ(note[6], 0x12);
    EXPECT_EQ(note[10], 20 - 12);  // counted from the end of the 12-byte header
    // connected now: the discovery result goes, type 6 is refused
    EXPECT_EQ(btif_gatt_discovery_ind(d, 0x0040, 6, 0, 1, 6, 16), 1);
    EXPECT_EQ(btif_gatt_discovery_ind(d, 0x0040, 1, 0, 1, 6, 16), 0);
    EXPECT_EQ(up_cmds().back(), 0x0114);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
}

TEST_F(Btif, FailedConnectionKeepsTheQueueAndReleaseFreesIt)
{
    start();
    btif_link_t* p = incoming(kPeer, 0x0040);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(btif_gatt_mtu_info(0x0040, 100));
    upper::state.events.clear();
    EXPECT_TRUE(btif_le_conn_cmpl_info(0x013E, 0x0040, 0, nullptr, 1, 1));
    EXPECT_EQ(up_cmds(), std::vector<uint16_t>{0x012C});
    EXPECT_EQ(p->deferred.count, 1);
    // the disconnection drops what was held
    btif_gatt_disconn_ind(0x013E, kPeer.data());
    EXPECT_EQ(links_used(), 0u);
    EXPECT_EQ(in_use(btif_pool), 0);
    EXPECT_EQ(in_use(bt_sys_pool), 0);
}

TEST_F(Btif, MessageNobodyTakesIsFreed)
{
    start();
    // no interface link for the handle: neither delivered nor held back
    EXPECT_EQ(write_ind(0x0055), 0);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
    // below the header's size the buffer is refused and stays the caller's
    auto* b = static_cast<uint8_t*>(bte_buffer_get(le_rx_sdu_pool, 64));
    EXPECT_EQ(btif_gatt_attr_write_ind(0x010A, b, 0x0055, 1, 1, 1, 0, 21), 1);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 1);
    bte_buffer_put(b);
    // with no callback registered: traced, and the caller's message is left alone
    btif.flags = 0;
    btif_up_msg_t m{};
    m.cmd = 0x0127;
    EXPECT_FALSE(btif_send_event(&m, false));
    EXPECT_TRUE(has_trace("!!!btif_send_event: no app registered for cmd 0x0127"));
}

TEST_F(Btif, DisconnectionWhileWaitingForCccdData)
{
    start();
    btif_link_t* p = incoming(kPeer, 0x0040);
    ASSERT_NE(p, nullptr);
    btif_le_change_state_to_wait_cccd(kPeer.data(), 0x0040);
    EXPECT_EQ(p->state, BTIF_LINK_WAIT_CCCD);
    upper::state.calls.clear();
    upper::state.events.clear();
    btif_gatt_disconn_ind(0x0113, kPeer.data());
    EXPECT_EQ(p->state, BTIF_LINK_DISC_IN_WAIT_CCCD);
    EXPECT_TRUE(upper::state.events.empty());
    EXPECT_TRUE(upper::state.calls.empty());
    const auto r = rec(kPeer);
    btif_gatt_conn_cmpl(kPeer.data(), 0x0040, 23, &r);
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{"btif_le_conn_cmpl_info(0x0000, 0x0040, mtu 23, role 1)",
                                        "btif_le_disconn_ind(0x0040, 0x0113)"}));
    EXPECT_EQ(glue("gatt_disconnected"),
              std::vector<std::string>{"gatt_disconnected: handle 0x0040"});
    EXPECT_EQ(links_used(), 0u);
}

TEST_F(Btif, OutgoingConnectionStates)
{
    start();
    ctl->hold(HCI_OP_LE_CREATE_CONN);  // the controller's answer waits
    ASSERT_TRUE(connect_req(kPeer));
    pump();
    btif_link_t* p = btif_find_link_by_bd(kPeer.data(), BTIF_LINK_TYPE_LE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state, BTIF_LINK_OUTGOING);
    EXPECT_EQ(
        glue("gatt_handle_conn_req"),
        std::vector<std::string>{
            fmt("gatt_handle_conn_req: bd %s, type 0, local type 0, scan timeout 0, interval 24-40",
                kPeerText)});
    ASSERT_FALSE(ctl->commands.empty());
    EXPECT_EQ(ctl->commands.back().opcode, HCI_OP_LE_CREATE_CONN);
    // a second request for the same peer: cause 5, no second link
    ASSERT_TRUE(connect_req(kPeer));
    pump();
    EXPECT_EQ(upper::state.calls.back(), fmt("btif_le_conn_rsp(%s, 0, 0x0000, 0x0005)", kPeerText));
    EXPECT_EQ(links_used(), 1u);
    // a bad address type: cause 4
    btif_conn_param_t cp{};
    ASSERT_TRUE(btif_le_conn_req(0, kPeer2.data(), 7, 0, 1, 0, &cp));
    pump();
    EXPECT_EQ(upper::state.calls.back(), "btif_le_conn_rsp(16:15:14:13:12:11, 7, 0x0000, 0x0004)");
    // the controller took the create-connection: state 7; then the link layer gives up
    ctl->release(HCI_OP_LE_CREATE_CONN);
    pump();
    EXPECT_EQ(p->state, BTIF_LINK_CONN_ACCEPTED);
    EXPECT_EQ(upper::state.calls.back(), fmt("btif_le_conn_rsp(%s, 0, 0x0000, 0x0000)", kPeerText));
    btif_gatt_disconn_ind(0x013E, kPeer.data());
    EXPECT_EQ(upper::calls_of("btif_le_conn_cmpl_info"),
              std::vector<std::string>{"btif_le_conn_cmpl_info(0x000e, 0x0000, mtu 0, role 0)"});
    EXPECT_EQ(links_used(), 0u);
}

TEST_F(Btif, DisconnectRequests)
{
    start();
    // during the outgoing attempt: aborted (state 10)
    ctl->hold(HCI_OP_LE_CREATE_CONN);
    ASSERT_TRUE(connect_req(kPeer));
    pump();
    btif_link_t* p = btif_find_link_by_bd(kPeer.data(), BTIF_LINK_TYPE_LE);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(btif_le_disconn_req(0x0000, 0x13));
    pump();
    EXPECT_EQ(p->state, BTIF_LINK_ABORTING);
    EXPECT_EQ(glue("gatt_handle_disconn_req"),
              std::vector<std::string>{
                  "gatt_handle_disconn_req: handle 0x0000, state 10, reason 0x0013"});
    btif_gatt_disconn_ind(0x0116, kPeer.data());
    EXPECT_EQ(glue("gatt_disconnected"),
              std::vector<std::string>{"gatt_disconnected: handle 0x0000"});
    EXPECT_EQ(upper::calls_of("btif_le_disconn_rsp").back(),
              "btif_le_disconn_rsp(0x0000, 0x0000, 0x0116)");
    // a connected link: disconnecting, and a second request gets cause 5
    btif_link_up(0x0041, kPeer2);
    ASSERT_TRUE(btif_le_disconn_req(0x0041, 0x13));
    ASSERT_TRUE(btif_le_disconn_req(0x0041, 0x13));
    pump();
    EXPECT_EQ(btif_find_link_by_handle(0x0041, BTIF_LINK_TYPE_LE)->state, BTIF_LINK_DISCONNECTING);
    EXPECT_EQ(glue("gatt_handle_disconn_req").size(), 2u);
    EXPECT_EQ(upper::calls_of("btif_le_disconn_rsp").back(),
              "btif_le_disconn_rsp(0x0041, 0x0005, 0x0000)");
    // no such link: cause 4
    ASSERT_TRUE(btif_le_disconn_req(0x0077, 0x13));
    pump();
    EXPECT_EQ(upper::calls_of("btif_le_disconn_rsp").back(),
              "btif_le_disconn_rsp(0x0077, 0x0004, 0x0000)");
}

TEST_F(Btif, ConnectionScanTimeOut)
{
    start();
    // state 6: the time-out only stops the timer
    ctl->hold(HCI_OP_LE_CREATE_CONN);
    ASSERT_TRUE(connect_req(kPeer, 100));  // 1 s
    pump();
    btif_link_t* p = btif_find_link_by_bd(kPeer.data(), BTIF_LINK_TYPE_LE);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->p_timer, nullptr);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    pump();
    EXPECT_TRUE(has_trace("btif_handle_timeout: BTIF_TIMER_LE_SCAN link_state 0x06"));
    EXPECT_EQ(p->p_timer, nullptr);
    EXPECT_TRUE(glue("gatt_handle_disconn_req").empty());
    EXPECT_EQ(p->state, BTIF_LINK_OUTGOING);
    btif_release_link(p);
    // state 7: the attempt is given up
    ASSERT_TRUE(connect_req(kPeer, 100));
    pump();
    p = btif_find_link_by_bd(kPeer.data(), BTIF_LINK_TYPE_LE);
    ASSERT_NE(p, nullptr);
    btif_gatt_conn_rsp(kPeer.data(), 0);
    ASSERT_TRUE(os_sim_advance_ms(999));
    pump();
    EXPECT_TRUE(glue("gatt_handle_disconn_req").empty());
    ASSERT_TRUE(os_sim_advance_ms(1));
    pump();
    EXPECT_EQ(
        glue("gatt_handle_disconn_req"),
        std::vector<std::string>{"gatt_handle_disconn_req: handle 0x0000, state 7, reason 0x0113"});
}

TEST_F(Btif, IncomingRejectedByTheUpperLayer)
{
    start();
    btif_gatt_conn_ind(kPeer.data(), 0, 0x0040);
    btif_gatt_conn_ind(kPeer.data(), 0, 0x0041);  // a second for the same peer
    EXPECT_EQ(glue("gatt_handle_conn_cfm"),
              std::vector<std::string>{fmt("gatt_handle_conn_cfm: bd %s, accept 0", kPeerText)});
    ASSERT_TRUE(btif_le_conn_cfm(kPeer.data(), 0));
    ASSERT_TRUE(btif_le_conn_cfm(kPeer2.data(), 1));  // nobody there
    pump();
    EXPECT_EQ(glue("gatt_handle_conn_cfm").back(),
              fmt("gatt_handle_conn_cfm: bd %s, accept 0", kPeerText));
    EXPECT_EQ(glue("gatt_disconnected"),
              std::vector<std::string>{"gatt_disconnected: handle 0x0040"});
    EXPECT_EQ(upper::calls_of("btif_le_conn_cmpl_info").back(),
              "btif_le_conn_cmpl_info(0x0007, 0x0000, mtu 0, role 0)");
    EXPECT_EQ(links_used(), 0u);
}

TEST_F(Btif, RequestsForLinksThatAreNotThere)
{
    start();
    const size_t mark = upper::state.calls.size();
    ASSERT_TRUE(btif_le_conn_update_req(0x0040, 24, 40, 0, 500, 0, 0));
    ASSERT_TRUE(btif_le_set_data_len_req(0x0040, 251, 2120));
    ASSERT_TRUE(btif_pairable_mode_set_req(1, 0x0400, 3, 0, 0));
    ASSERT_TRUE(btif_pairable_mode_set_req(1, 0x0005, 3, 1, 0));
    ASSERT_TRUE(btif_acl_priority_set_req(kPeer.data(), 2, 1));
    pump();
    EXPECT_EQ(
        std::vector<std::string>(upper::state.calls.begin() + long(mark), upper::state.calls.end()),
        (std::vector<std::string>{
            // the data-length answer (cause 4) is one the interface holds back for its
            // link, and there is none: it reaches nobody
            "btif_le_conn_update_rsp(0x0040, 0x0c07)", "btif_rsp_with_cause(0x0011, 0x0004)",
            "btif_rsp_with_cause(0x0011, 0x0000)",
            fmt("btif_acl_priority_rsp(%s, 2, 1, 0x0004)", kPeerText)}));
    // the security manager took the second: bonding with MITM, NoInputNoOutput with OOB data,
    // pairable
    EXPECT_EQ(smp.auth_flags, 0x0005);
    EXPECT_EQ(smp.cfg, 0x1b);
    EXPECT_EQ(smp.sc_policy, 0);
}

TEST_F(Btif, SecretsStayOutOfTheRawTraces)
{
    const Bytes key(28, 0xA5), oob(16, 0x5C);
    const char* const passkey_hex = "40e20100";  // 123456
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debugging setting on" : "default");
        again();
        otp.trace_option = debug ? OTP_TRACE_SECRETS : 0;
        start();
        ASSERT_TRUE(btif_user_passkey_req_reply_req(kPeer.data(), 0, 123456, 1));
        ASSERT_TRUE(btif_authen_key_req_cfm(kPeer.data(), 0, 28, key.data(), 0x11, 1));
        ASSERT_TRUE(btif_remote_oob_req_cfm(kPeer.data(), oob.data(), 1, 0));
        pump();
        EXPECT_TRUE(btif_user_passkey_notif_info(kPeer.data(), 0, 123456));
        EXPECT_TRUE(btif_user_passkey_notif_ind(kPeer.data(), 0, 123456));
        EXPECT_TRUE(btif_authen_result_ind(kPeer.data(), 0, 28, 0x11, key.data(), 0));
        // the messages still carry them to their receivers
        EXPECT_TRUE(has_trace(
            fmt("!!!sm_passkey_req_reply_req: can not find link for bd_addr %s, type 0x00",
                kPeerText)));
        const auto notif = upper::events_of(0x0016);
        ASSERT_EQ(notif.size(), 1u);
        EXPECT_EQ(Bytes(notif[0].begin() + 12, notif[0].begin() + 16),
                  (Bytes{0x40, 0xE2, 0x01, 0x00}));
        std::string text;
        size_t raw = 0;
        for (const auto& l : trace_lines()) {
            text += l + "\n";
            raw += l.find("btif_send_cmd: cmd 0x") != std::string::npos ||
                   l.find("btif_send_event: cmd 0x") != std::string::npos;
        }
        EXPECT_GE(raw, 6u) << text;
        std::string a5;
        for (int i = 0; i < 28; ++i) a5 += "a5";
        std::string c5;
        for (int i = 0; i < 16; ++i) c5 += "5c";
        for (const std::string& secret : {std::string(passkey_hex), a5, c5})
            EXPECT_EQ(text.find(secret) != std::string::npos, debug) << secret << "\n" << text;
    }
}

}  // namespace
