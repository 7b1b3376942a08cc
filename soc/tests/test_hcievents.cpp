// HCI event decoding against the fake controller: LE sessions as peripheral and as central
// (with the host's captures read back by btmon), the duplicate connection, the held-back
// disconnection, advertising reports, the routing of command results and events, and events
// whose lengths do not add up.

#include "btif_glue.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {
// The advertising reports (0x013B) among the upward messages.
std::vector<fakectl::Bytes> reports()
{
    return upper::events_of(0x013B);
}
}  // namespace

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};  // 06:05:04:03:02:01
const Addr kPeer2 = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
const char* const kPeerText = "06:05:04:03:02:01";

// A basic L2CAP frame: length, channel, payload.
Bytes frame(uint16_t cid, const Bytes& payload)
{
    return cat({le16(uint16_t(payload.size())), le16(cid), payload});
}

const Bytes kMtuReq = {0x02, 0xF7, 0x00};  // ATT Exchange MTU Request, 247
const Bytes kMtuRsp = {0x03, 0x17, 0x00};  // ATT Exchange MTU Response, 23
Bytes write_cmd(size_t n, uint8_t fill)    // ATT Write Command to handle 3
{
    return cat({{0x52, 0x03, 0x00}, Bytes(n, fill)});
}

class HciEvents : public HciTest {
   protected:
    // The calls of upper::state from index from on.
    std::vector<std::string> calls_since(size_t from)
    {
        return {upper::state.calls.begin() + long(from), upper::state.calls.end()};
    }
    void advertise()
    {
        ASSERT_TRUE(hci_cmd_le_set_adv_enable(1));
        pump();
        ASSERT_TRUE(hci.adv_flags & HCI_ADV_ON);
    }
    void command_complete(uint16_t op, uint8_t status, const Bytes& ret)
    {
        ctl->send_event(0x0E, cat({{1}, le16(op), {status}, ret}));
        pump();
    }
    void command_status(uint16_t op, uint8_t status)
    {
        ctl->send_event(0x0F, cat({{status, 1}, le16(op)}));
        pump();
    }
};

TEST_F(HciEvents, PeripheralSession)
{
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "plain");
        again();
        capture = test_file(enhanced ? "enhanced.btsnoop" : "btsnoop");
        ctl_cfg.enhanced_conn_cmpl = enhanced;
        boot();
        advertise();
        upper::state.calls.clear();
        connect(0x0040, kPeer);
        // the link glue's interface link: reported, waiting for the upper layer's accept
        const btif_link_t* bl = btif_find_link_by_handle(0x0040, BTIF_LINK_TYPE_LE);
        ASSERT_NE(bl, nullptr);
        EXPECT_EQ(bl->state, BTIF_LINK_INCOMING);
        const hci_link_t& l = hci.p_links[0];
        EXPECT_TRUE(l.used);
        EXPECT_EQ(l.handle, 0x0040);
        EXPECT_EQ(l.role, 1);
        EXPECT_EQ(l.link_type, HCI_LINK_TYPE_LE);
        EXPECT_EQ(Bytes(l.addr, l.addr + 6), Bytes(kPeer.begin(), kPeer.end()));
        EXPECT_EQ(Bytes(l.remote_feats, l.remote_feats + 2), (Bytes{0x21, 0x01}));
        EXPECT_EQ(l.quota, 4);
        EXPECT_EQ(hci.le_link_num, 1);
        const std::string p = kPeerText;
        EXPECT_EQ(upper::state.calls, (std::vector<std::string>{"btif_le_conn_ind(" + p + ", 0)"}));
        // the remote features wait for the link to be connected upward
        EXPECT_TRUE(has_trace("!**btif_defer_up_msg: command 0x01b6"));
        // the GATT link glue opened the link's channel and reported the link upward
        const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0040);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->role, 1);
        EXPECT_EQ(ch->l2c_state, GATT_L2C_OPEN);
        EXPECT_EQ(Bytes(ch->bd, ch->bd + 6), Bytes(kPeer.begin(), kPeer.end()));
        EXPECT_EQ(ch->interval, 40);
        EXPECT_EQ(ch->supervision_timeout, 500);

        // the security manager's record of the link: the peer as connected, our random
        // address as the advertiser's own address type 1 says
        const sm_link_t* sl = sm_find_link_by_handle(0x0040);
        ASSERT_NE(sl, nullptr);
        EXPECT_EQ(sl->role, 1);
        EXPECT_EQ(sl->addr_type, 0);
        EXPECT_EQ(Bytes(sl->bd, sl->bd + 6), Bytes(kPeer.begin(), kPeer.end()));
        EXPECT_EQ(Bytes(sl->conn_bd, sl->conn_bd + 6), Bytes(kPeer.begin(), kPeer.end()));
        EXPECT_EQ(sl->local_addr_type, 1);
        EXPECT_EQ(sl->min_key_size, 7);
        EXPECT_EQ(sl->key_type, SM_KEY_NONE);
        EXPECT_EQ(sl->p_smp, nullptr);
        // the PHYs read after the connection went to the interface's link
        EXPECT_EQ(bl->tx_phy, 1);
        EXPECT_EQ(bl->rx_phy, 1);
        // L2CAP took the link
        const l2c_link_t* lk = l2c_link(0x0040);
        ASSERT_NE(lk, nullptr);
        EXPECT_EQ(lk->state, L2C_STATE_CONNECTED);
        EXPECT_EQ(lk->link_type, L2C_LINK_TYPE_LE);
        EXPECT_EQ(lk->remote_sig_mtu, 23);
        const auto ops = ctl->opcodes();
        EXPECT_EQ(std::vector<uint16_t>(ops.end() - 2, ops.end()),
                  (std::vector<uint16_t>{HCI_OP_LE_READ_PHY, HCI_OP_LE_READ_REMOTE_FEATURES}));

        // the peer: one frame whole, one cut in three with a non-flushable start
        ctl->peer_send(0x0040, 0x0004, kMtuReq);
        ctl->peer_send(0x0040, 0x0004, write_cmd(40, 0x66), 16, 0);
        pump();
        // the GATT channel answered the first; L2CAP put the three fragments of the second
        // back together and the server refused the write to the read-only Device Name
        const gatt_chan_t* gc = gatt_find_chann_by_handle(0x0040);
        ASSERT_NE(gc, nullptr);
        EXPECT_EQ(gc->mtu, 247);
        ASSERT_FALSE(ctl->frames[0x40].empty());
        EXPECT_EQ(ctl->frames[0x40].back(), frame(4, {0x03, 0xF7, 0x00}));
        EXPECT_TRUE(has_trace("!!!gatt_handle_write_req_cmd: type 2, ret 3, handle 0x0003"));
        ctl->frames[0x40].clear();
        EXPECT_EQ(lk->received, 0);
        EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
        EXPECT_EQ(ctl->host_credits_returned, 4u);
        EXPECT_EQ(in_use(le_rx_frag_pool), 0);

        // the host answers and writes, the second in two fragments
        ASSERT_TRUE(l2cap_send(0x0040, frame(4, kMtuRsp)));
        const Bytes big = frame(4, write_cmd(24, 0x77));
        ASSERT_TRUE(l2cap_send(0x0040, Bytes(big.begin(), big.begin() + 27)));
        ASSERT_TRUE(l2cap_send(0x0040, Bytes(big.begin() + 27, big.end()), BTE_MSG_FLAG_CONT));
        pump();
        ASSERT_EQ(ctl->frames[0x40].size(), 2u);
        EXPECT_EQ(ctl->frames[0x40][0], frame(4, kMtuRsp));
        EXPECT_EQ(ctl->frames[0x40][1], big);
        EXPECT_EQ(hci.le_credits, 4);
        EXPECT_EQ(hci.tx_acked_acl_cnt, 4);  // and the channel's MTU response before them
        EXPECT_EQ(l.unacked, 0);

        // new parameters, then the link is lost
        const size_t mark = upper::state.calls.size();
        ctl->conn_update(0x0040, 80, 2, 600);
        ctl->disconnect(0x0040, 0x08);
        pump();
        // the new parameters are reported; the link waited for the upper layer's accept, so
        // its loss is not
        EXPECT_EQ(calls_since(mark),
                  std::vector<std::string>{"btif_le_conn_param_info(0x0040, 80, 2, 600)"});
        EXPECT_TRUE(has_trace_containing("btif_gatt_disconn_ind: addr " + p + ", status 0x0108"));
        EXPECT_EQ(gatt_find_chann_by_handle(0x0040), nullptr);
        EXPECT_EQ(btif_find_link_by_bd(kPeer.data(), BTIF_LINK_TYPE_LE), nullptr);
        EXPECT_EQ(sm_find_link_by_handle(0x0040), nullptr);
        EXPECT_EQ(l2c_link(0x0040), nullptr);
        EXPECT_TRUE(has_trace("l2c_handle_hci_disconn_ind: handle 0x0040, cause 0x0108"));
        EXPECT_FALSE(l.used);
        EXPECT_EQ(hci.le_link_num, 0);
        EXPECT_EQ(hci.le_credits, 4);

        const std::string text = btmon_clean();
        for (const char* d :
             {enhanced ? "LE Enhanced Connection Complete (0x0a)" : "LE Connection Complete (0x01)",
              "Role: Peripheral (0x01)", "ATT: Exchange MTU Request (0x02)",
              "ATT: Exchange MTU Response (0x03)", "ATT: Write Command (0x52)",
              "LE Connection Update Complete (0x03)", "Reason: Connection Timeout (0x08)",
              "Number of Completed Packets", "Host Number of Completed Packets"})
            EXPECT_NE(text.find(d), std::string::npos) << d << " not in:\n" << text;
    }
}

TEST_F(HciEvents, CentralSession)
{
    capture = test_file("btsnoop");
    boot();
    btif_le_set_initiator_own_addr_type(0);
    ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, kPeer.data(), 0, 0x0018, 0x0028, 0,
                                       0x01F4, 0, 0));
    pump();
    EXPECT_EQ(hci.connecting, 1);
    EXPECT_TRUE(
        has_trace_containing(fmt("btif_gatt_conn_rsp: bd addr %s, status 0x0000", kPeerText)));
    ctl->accept_connection(0x0041);
    pump();
    EXPECT_EQ(hci.connecting, 0);
    const hci_link_t& l = hci.p_links[0];
    EXPECT_TRUE(l.used);
    EXPECT_EQ(l.role, 0);
    EXPECT_EQ(l.handle, 0x0041);
    // as central the channel asks the upper layer for the peer's stored values at once
    const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0041);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->role, 0);
    EXPECT_EQ(ch->store_requested, 1);
    EXPECT_EQ(upper::calls_of("btif_gatt_server_store_ind"),
              std::vector<std::string>{fmt("btif_gatt_server_store_ind(0, %s, 0:)", kPeerText)});

    // the peer answers the host's MTU request
    ctl->on_frame = [this](uint16_t h, const Bytes& f) {
        if (f == frame(4, kMtuReq)) ctl->peer_send(h, 0x0004, kMtuRsp);
    };
    ASSERT_TRUE(l2cap_send(0x0041, frame(4, kMtuReq)));
    pump();
    EXPECT_EQ(ctl->frames[0x41].size(), 1u);
    // the answer reached the channel, which had asked nothing through ATT
    EXPECT_TRUE(has_trace("!!*att_rx_pdu: response 0x03 without a request"));
    EXPECT_EQ(ctl->host_credits_returned, 1u);

    const size_t mark = upper::state.calls.size();
    ASSERT_TRUE(hci_cmd_disconnect(0x0041, 0x13));
    pump();
    EXPECT_TRUE(calls_since(mark).empty()) << calls_since(mark)[0];
    EXPECT_TRUE(
        has_trace_containing(fmt("btif_gatt_disconn_ind: addr %s, status 0x0116", kPeerText)));
    // the channel stays until the stored values it asked for arrive
    ASSERT_NE(gatt_find_chann_by_handle(0x0041), nullptr);
    EXPECT_EQ(gatt_find_chann_by_handle(0x0041)->l2c_state, 0);
    EXPECT_EQ(sm_find_link_by_handle(0x0041), nullptr);
    EXPECT_EQ(l2c_link(0x0041), nullptr);
    EXPECT_FALSE(l.used);
    EXPECT_EQ(hci.pending_opcode, 0);

    const std::string text = btmon_clean();
    for (const char* d :
         {"LE Create Connection (0x08|0x000d)", "Role: Central (0x00)",
          "ATT: Exchange MTU Request (0x02)", "Reason: Connection Terminated By Local Host (0x16)"})
        EXPECT_NE(text.find(d), std::string::npos) << d << " not in:\n" << text;
}

TEST_F(HciEvents, CancelledConnectionIsReportedAsFailed)
{
    boot();
    ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, kPeer.data(), 0, 0x0018, 0x0028, 0,
                                       0x01F4, 0, 0));
    pump();
    const size_t mark = upper::state.calls.size();
    ASSERT_TRUE(hci_cmd_le_create_conn_cancel());
    pump();
    const std::string p = kPeerText;
    EXPECT_TRUE(calls_since(mark).empty()) << calls_since(mark)[0];
    EXPECT_TRUE(
        has_trace("gatt_handle_le_conn_cmpl_evt: handle 0x0000, cause 0x0102, role 0, bd " + p));
    EXPECT_TRUE(has_trace_containing("btif_gatt_disconn_ind: addr " + p + ", status 0x0102"));
    EXPECT_EQ(gatt_find_chann_by_handle(0x0000), nullptr);
    EXPECT_EQ(sm_links_used(), 0);  // no record for a connection that failed
    EXPECT_EQ(hci.connecting, 0);
    EXPECT_EQ(hci.le_link_num, 0);
    for (uint8_t i = 0; i < l2c.link_num; ++i) EXPECT_EQ(l2c.p_links[i].state, L2C_STATE_FREE);
    EXPECT_FALSE(hci.p_links[0].used);
}

TEST_F(HciEvents, DirectedAdvertisingTimeoutEndsAdvertising)
{
    boot();
    advertise();
    const size_t mark = upper::state.calls.size();
    ctl->connect_peripheral(0x0000, kPeer, 0, 0x3C);
    pump();
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ON, 0);
    EXPECT_TRUE(calls_since(mark).empty());  // GATT only (below); neither L2CAP nor the SM
    EXPECT_EQ(sm_links_used(), 0);
    EXPECT_EQ(l2c_link(0x0000), nullptr);
    EXPECT_TRUE(has_trace(fmt(
        "gatt_handle_le_conn_cmpl_evt: handle 0x0000, cause 0x013c, role 1, bd %s", kPeerText)));
    EXPECT_EQ(gatt_find_chann_by_handle(0x0000), nullptr);
    EXPECT_EQ(hci.le_link_num, 0);
}

TEST_F(HciEvents, DuplicateConnectionIsDroppedAndAdvertisingResumes)
{
    capture = test_file("btsnoop");
    boot();
    advertise();
    connect(0x0040, kPeer);
    const size_t mark = upper::state.calls.size();
    const size_t cmds = ctl->commands.size();

    ctl->connect_peripheral(0x0041, kPeer);  // the same peer again
    pump();
    EXPECT_TRUE(
        has_trace(fmt("!!!hci_le_conn_cmpl_evt: handle 0x0041, peer_addr 010203040506 "
                      "connection already exist")));
    // Disconnect 0x13, its Disconnection Complete for a handle without a link, the stack's
    // own advertising enable; above the HCI layer nobody hears of any of it
    ASSERT_EQ(ctl->commands.size(), cmds + 2);
    EXPECT_EQ(ctl->commands[cmds].opcode, HCI_OP_DISCONNECT);
    EXPECT_EQ(ctl->commands[cmds].params, (Bytes{0x41, 0x00, 0x13}));
    EXPECT_EQ(ctl->commands[cmds + 1].opcode, HCI_OP_LE_SET_ADV_ENABLE);
    EXPECT_EQ(ctl->commands[cmds + 1].params, Bytes{0x01});
    EXPECT_TRUE(
        has_trace("!!!hci_disconn_cmpl_evt: no desc found for handle 0x0041, dup addr "
                  "handle 0x0041, disconn_handle_pending 1"));
    EXPECT_TRUE(calls_since(mark).empty()) << calls_since(mark)[0];
    EXPECT_EQ(hci.adv_flags, HCI_ADV_ENABLE_REQ | HCI_ADV_ON);
    EXPECT_EQ(hci.le_link_num, 1);
    EXPECT_EQ(hci.p_links[0].handle, 0x0040);
    EXPECT_FALSE(hci.p_links[1].used);
    EXPECT_EQ(hci.le_credits, 4);

    // advertising enabled from above is reported again
    const btif_down_msg_t m{};
    gatt_handle_le_adv_req(4, &m);
    pump();
    EXPECT_EQ(calls_since(mark), std::vector<std::string>{"btif_le_adv_rsp(1, 0x0000)"});
    btmon_clean();
}

TEST_F(HciEvents, DuplicateWhileNotAdvertisingLeavesAdvertisingOff)
{
    boot();
    connect(0x0040, kPeer);
    const size_t cmds = ctl->commands.size();
    ctl->connect_peripheral(0x0041, kPeer);
    pump();
    ASSERT_EQ(ctl->commands.size(), cmds + 1);
    EXPECT_EQ(ctl->commands[cmds].opcode, HCI_OP_DISCONNECT);
    EXPECT_EQ(hci.adv_flags, 0);
}

TEST_F(HciEvents, NoFreeLinkDisconnectsWithLowResources)
{
    otp.max_link_num = 1;
    boot();
    connect(0x0040, kPeer);
    const size_t mark = upper::state.calls.size();
    const size_t cmds = ctl->commands.size();
    ctl->connect_peripheral(0x0041, kPeer2);
    pump();
    ASSERT_EQ(ctl->commands.size(), cmds + 1);
    EXPECT_EQ(ctl->commands[cmds].opcode, HCI_OP_DISCONNECT);
    EXPECT_EQ(ctl->commands[cmds].params, (Bytes{0x41, 0x00, 0x14}));
    EXPECT_TRUE(calls_since(mark).empty());
    EXPECT_EQ(hci.le_link_num, 1);
}

TEST_F(HciEvents, DisconnectionHeldBackWhileBondKeysAreStored)
{
    capture = test_file("btsnoop");
    boot();
    connect(0x0040, kPeer);
    // a pairing whose last key is being stored, with everything sent and received
    sm_link_t* sl = sm_find_link_by_handle(0x0040);
    ASSERT_NE(sl, nullptr);
    ASSERT_NE(sm_alloc_smp_data(sl), nullptr);
    sl->p_smp->state |= SMP_KEY_STORING;
    const size_t mark = upper::state.calls.size();
    ctl->disconnect(0x0040, 0x13);
    pump();
    EXPECT_TRUE(calls_since(mark).empty());
    EXPECT_TRUE(has_trace("!!*sm_check_bond_storage_pending return true"));
    const hci_link_t& l = hci.p_links[0];
    EXPECT_TRUE(l.used);
    EXPECT_EQ(l.flags, HCI_LINK_FLAG_DISCONN_HELD);
    EXPECT_EQ(l.held_reason, 0x13);
    EXPECT_EQ(hci.le_link_num, 1);
    EXPECT_NE(l2c_link(0x0040), nullptr);  // L2CAP keeps the link until it is gone

    hci_resume_disconn_cmpl_evt(0x0040);
    // the pairing ends as lost with the link (no procedure was open to report), and the
    // pairing kind goes back to none
    EXPECT_EQ(calls_since(mark),
              (std::vector<std::string>{
                  fmt("btif_acl_status_info(%s, 0, 18, ff00000000000000)", kPeerText)}));
    EXPECT_EQ(gatt_find_chann_by_handle(0x0040), nullptr);
    EXPECT_TRUE(has_trace_containing("state 0x00, cause 0x05e9, type 0"));
    EXPECT_EQ(sm_find_link_by_handle(0x0040), nullptr);
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    EXPECT_FALSE(l.used);
    EXPECT_EQ(hci.le_link_num, 0);
    EXPECT_EQ(hci.le_credits, 4);
    hci_resume_disconn_cmpl_evt(0x0040);  // nothing held any more
    EXPECT_EQ(calls_since(mark).size(), 1u);
    btmon_clean();
}

TEST_F(HciEvents, FailedDisconnectionKeepsTheLink)
{
    boot();
    connect(0x0040, kPeer);
    const size_t mark = upper::state.calls.size();
    ctl->send_event(0x05, {0x0C, 0x40, 0x00, 0x13});
    pump();
    EXPECT_TRUE(calls_since(mark).empty());
    EXPECT_TRUE(hci.p_links[0].used);
    EXPECT_EQ(hci.le_link_num, 1);
}

TEST_F(HciEvents, CommandCompleteOfOpcodeZeroOnlyGivesCredits)
{
    boot();
    const size_t mark = upper::state.calls.size();
    const size_t cmds = ctl->commands.size();
    trace_sim_clear();
    ctl->send_event(0x0E, {0x05, 0x00, 0x00});
    pump();
    EXPECT_EQ(hci.cmd_credits, 5);
    EXPECT_TRUE(calls_since(mark).empty());
    EXPECT_EQ(ctl->commands.size(), cmds);
    EXPECT_EQ(count_traces_starting("!"), 0u);
}

// ---- advertising reports ----------------------------------------------------------------

TEST_F(HciEvents, ReportsBecomeScanReportMessages)
{
    boot();
    const Bytes name = {0x05, 0x09, 'z', 'o', 'r', '!'};
    Bytes full(31, 0);
    full[0] = 30;
    full[1] = 0xFF;  // manufacturer data filling the report
    ctl->adv_reports({{0x00, 0x00, kPeer, name, -42},
                      {0x04, 0x01, kPeer2, full, -100},
                      {0x03, 0x00, kPeer, {}, 5}});
    pump();
    ASSERT_EQ(reports().size(), 3u);
    const Bytes first = cat({{0x00, 0x00},
                             le16(0x013B),
                             Bytes(kPeer.begin(), kPeer.end()),
                             {0x00, 0x00, uint8_t(-42), 6},
                             name,
                             Bytes(31 - 6, 0)});
    EXPECT_EQ(reports()[0], first);
    const Bytes second = reports()[1];
    EXPECT_EQ(second[HCI_REPORT_OFF_ADDR_TYPE], 0x01);
    EXPECT_EQ(second[HCI_REPORT_OFF_EVT_TYPE], 0x04);
    EXPECT_EQ(int8_t(second[HCI_REPORT_OFF_RSSI]), -100);
    EXPECT_EQ(second[HCI_REPORT_OFF_DATA_LEN], 31);
    EXPECT_EQ(Bytes(second.begin() + HCI_REPORT_OFF_DATA, second.end()), full);
    EXPECT_EQ(reports()[2][HCI_REPORT_OFF_DATA_LEN], 0);
    EXPECT_EQ(int8_t(reports()[2][HCI_REPORT_OFF_RSSI]), 5);
    EXPECT_EQ(in_use(bt_report_pool), 0);
}

TEST_F(HciEvents, FullReportPoolDeliversWhatItTook)
{
    otp.report_buf_num = 2;
    boot();
    upper::state.hold_events = true;
    ctl->adv_reports({{0, 0, kPeer, {0x02, 0x01, 0x06}, -40},
                      {0, 0, kPeer2, {0x02, 0x01, 0x06}, -41},
                      {0, 0, {9, 9, 9, 9, 9, 9}, {0x02, 0x01, 0x06}, -42}});
    pump();
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[1][HCI_REPORT_OFF_ADDR], 0x11);
    EXPECT_EQ(in_use(bt_report_pool), 2);
    upper::release_held();
    EXPECT_EQ(in_use(bt_report_pool), 0);
    // with buffers again, reports flow again
    upper::state.hold_events = false;
    ctl->adv_reports({{0, 0, kPeer, {}, -40}});
    pump();
    EXPECT_EQ(reports().size(), 3u);
}

bool only_public(uint16_t cmd, void* p)
{
    return cmd == HCI_REPORT_CMD && static_cast<uint8_t*>(p)[HCI_REPORT_OFF_ADDR_TYPE] == 0;
}

TEST_F(HciEvents, ReportFilter)
{
    boot();
    EXPECT_TRUE(hci_le_scan_filter_register_cb(1, only_public));
    EXPECT_TRUE(has_trace("!**hci_le_scan_filter_register_cb: enable 1"));
    ctl->adv_reports({{0, 1, kPeer, {}, -40}, {0, 0, kPeer2, {}, -40}});
    pump();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0][HCI_REPORT_OFF_ADDR], 0x11);
    EXPECT_EQ(in_use(bt_report_pool), 0);  // the refused one went back
    EXPECT_TRUE(hci_le_scan_filter_register_cb(0, only_public));
    EXPECT_EQ(hci.report_filter, nullptr);
    ctl->adv_reports({{0, 1, kPeer, {}, -40}});
    pump();
    EXPECT_EQ(reports().size(), 2u);
}

uint8_t idle_entry;
void take_one(void*)
{
    bte_entry_msg_t m;
    bte_entry_msg_recv(idle_entry, &m);
}

TEST_F(HciEvents, ReportsDroppedWhenFewMessageElementsAreLeft)
{
    boot();
    // messages piled up for an entry that has not run yet
    ASSERT_TRUE(bte_coroutine_create(&idle_entry, take_one, nullptr));
    bte_entry_msg_t m{};
    m.cmd = 0x0700;
    while (bte_sched_get_msg_count() > 5) ASSERT_TRUE(bte_entry_msg_send(idle_entry, &m));
    const Bytes report = {HCI_H4_EVT, 0x3E, 0x0C, 0x02, 0x01, 0x00, 0x00, 1,
                          2,          3,    4,    5,    6,    0x00, 0xD0};
    const auto deliver = [&] {
        auto* b = static_cast<uint8_t*>(os_mem_alloc(0, report.size()));
        std::memcpy(b, report.data(), report.size());
        return hci_if_callback(HCI_IF_EVT_RX, 1, b, uint16_t(report.size()));
    };
    EXPECT_TRUE(deliver());  // 5 free: taken
    EXPECT_EQ(bte_sched_get_msg_count(), 4);
    trace_sim_clear();
    EXPECT_FALSE(deliver());  // 4 free: dropped, not queued
    EXPECT_EQ(bte_sched_get_msg_count(), 4);
    EXPECT_TRUE(has_trace("!!!HCI_EVT_PKT: bte msg count 4, discard adv report"));
    // other events still go
    const Bytes nop = {HCI_H4_EVT, 0x0E, 0x03, 0x01, 0x00, 0x00};
    auto* b = static_cast<uint8_t*>(os_mem_alloc(0, nop.size()));
    std::memcpy(b, nop.data(), nop.size());
    EXPECT_TRUE(hci_if_callback(HCI_IF_EVT_RX, 1, b, uint16_t(nop.size())));
    const uint32_t blocks = os_sim_mem_blocks();
    pump();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(os_sim_mem_blocks(), blocks - 3);  // every buffer back with the transport
}

TEST_F(HciEvents, MalformedReports)
{
    const Bytes head = {0x00, 0x00, 1, 2, 3, 4, 5, 6};  // event type, address type, address
    const struct {
        const char* name;
        Bytes params;  // after the sub-event code
        size_t delivered;
        bool error;
    } rows[] = {
        {"data of 32 bytes", cat({{1}, head, {32}, Bytes(32, 0x41), {0xC0}}), 0, true},
        {"data past the event", cat({{1}, head, {20}, Bytes(10, 0x41)}), 0, true},
        {"no RSSI", cat({{1}, head, {3}, {0x02, 0x01, 0x06}}), 0, true},
        {"second report cut short", cat({{2}, head, {0}, {0xC0}, {0x00, 0x00, 1, 2}}), 1, false},
        {"three announced, one there", cat({{3}, head, {0}, {0xC0}}), 1, false},
        {"good then too long", cat({{2}, head, {0}, {0xC0}, head, {40}, Bytes(40, 1), {0xC0}}), 1,
         true},
        {"none", {0}, 0, false},
        {"nothing at all", {}, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        boot();
        ctl->send_le_event(0x02, r.params);
        pump();
        EXPECT_EQ(reports().size(), r.delivered);
        EXPECT_EQ(has_trace("!!!hci_le_adv_report_evt: receive error packet"), r.error);
        EXPECT_EQ(in_use(bt_report_pool), 0);
        EXPECT_EQ(hci.state, HCI_STATE_READY);
    }
}

// ---- command results ----------------------------------------------------------------------

TEST_F(HciEvents, LeCommandCompleteRouting)
{
    const Bytes r16 = Bytes(16, 0xE5);
    const struct {
        uint16_t opcode;
        uint8_t status;
        Bytes ret;
        std::vector<std::string> calls;
        const char* trace = nullptr;  // the receiver's trace when it reports nothing
    } rows[] = {
        // the GATT message handlers' pending advertising and white-list requests (set below)
        {0x2006, 0, {}, {"btif_rsp_with_cause(0x0134, 0x0000)"}},
        {0x2008, 0x12, {}, {"btif_le_adv_data_set_rsp(0, 0x0112)"}},
        {0x2009, 0, {}, {"btif_le_adv_data_set_rsp(1, 0x0000)"}},
        {0x200B, 0, {}, {"btif_rsp_with_cause(0x013a, 0x0000)"}},
        {0x200C, 0x0C, {}, {"btif_rsp_with_cause(0x0138, 0x010c)"}},
        {0x2010, 0, {}, {"btif_le_modify_white_list_rsp(0, 0x0000)"}},
        {0x2011, 0x07, {}, {"btif_le_modify_white_list_rsp(1, 0x0107)"}},
        {0x2012, 0, {}, {"btif_le_modify_white_list_rsp(2, 0x0000)"}},
        {0x2013, 0, {}, {"btif_le_conn_update_rsp(0x0000, 0x0000)"}},
        {0x2014, 0, {}, {"btif_rsp_with_cause(0x015d, 0x0000)"}},
        // the security manager takes crypto results only while a link owns its queue
        {0x2017,
         0,
         r16,
         {},
         "!!!sm_handle_le_encrypt_cmd_cmpl: can not find link for index 0xffff"},
        {0x2017, 0, {}, {}, "!!!sm_handle_le_encrypt_cmd_cmpl: can not find link for index 0xffff"},
        {0x2018,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {},
         "!!!sm_handle_le_rand_cmd_cmpl: can not find link for index 0xffff"},
        {0x2018,
         0x1F,
         {1, 2, 3},
         {},
         "!!!sm_handle_le_rand_cmd_cmpl: can not find link for index 0xffff"},
        {0x201D, 0, {}, {"btif_rsp_with_cause(0x0161, 0x0000)"}},
        {0x201E, 0, {}, {"btif_rsp_with_cause(0x0163, 0x0000)"}},
        {0x201F, 0, {0x10, 0x00}, {"btif_le_test_end_rsp(0x0000, 16)"}},
        {0x2022, 0, {0x40, 0x00}, {"btif_le_set_data_len_rsp(0x0000, 0x0040)"}},
        {0x2024, 0, {}, {"btif_rsp_with_cause(0x016f, 0x0000)"}},
        {0x2030, 0, {0x40, 0x00, 0x02, 0x03}, {}},     // the interface link takes 2 and 3
        {0x2030, 0x02, {0x40, 0x00, 0x02, 0x02}, {}},  // a failure gives it 1 and 1
        {0x2031, 0, {}, {"btif_rsp_with_cause(0x0190, 0x0000)"}},
        {0x201A, 0, {0x40, 0x00}, {}},
        {0x2040, 0, {}, {}},
        {0xFC10, 0, {1, 2, 3}, {"btif_hci_vendor_cmd_rsp(1, 0xfc10, 0x0000, 3, 010203)"}},
        {0xFC11, 0x01, {}, {"btif_hci_vendor_cmd_rsp(1, 0xfc11, 0x0101, 0, null)"}},
    };
    boot();
    const btif_link_t* bl = btif_link_up(0x0040, kPeer);
    ASSERT_NE(bl, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("0x%04x status 0x%02x", r.opcode, r.status));
        const size_t mark = upper::state.calls.size();
        trace_sim_clear();
        if (r.opcode == 0x2006) gatt.adv_pending = 1;
        if (r.opcode == 0x2008) gatt.adv_pending = 2;
        if (r.opcode == 0x2009) gatt.adv_pending = 3;
        if (r.opcode >= 0x2010 && r.opcode <= 0x2012) gatt.wl_pending = uint8_t(r.opcode - 0x2010);
        command_complete(r.opcode, r.status, r.ret);
        EXPECT_EQ(calls_since(mark), r.calls);
        if (r.trace) {
            EXPECT_TRUE(has_trace(r.trace));
        }
        if (r.opcode == 0x2030) {
            EXPECT_EQ(bl->tx_phy, r.status == 0 ? r.ret[2] : 1);
            EXPECT_EQ(bl->rx_phy, r.status == 0 ? r.ret[3] : 1);
        }
    }
}

TEST_F(HciEvents, RandomAddressAndRssiResults)
{
    boot();
    connect(0x0040, kPeer);
    hci.rand_addr_pending = 1;
    const uint8_t ra[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xC6};
    std::memcpy(hci.rand_addr, ra, 6);
    size_t mark = upper::state.calls.size();
    command_complete(HCI_OP_LE_SET_RANDOM_ADDR, 0, {});
    EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"btif_rsp_with_cause(0x0169, 0x0000)"}));
    EXPECT_EQ(hci.rand_addr_pending, 0);
    // the security manager's current random address, for the connections that use it
    EXPECT_EQ(Bytes(smp.rand_bd, smp.rand_bd + 6), Bytes(ra, ra + 6));

    mark = upper::state.calls.size();
    command_complete(HCI_OP_READ_RSSI, 0, {0x40, 0x00, uint8_t(-70)});
    command_complete(HCI_OP_READ_RSSI, 0, {0x44, 0x00, uint8_t(-70)});
    EXPECT_EQ(calls_since(mark),
              std::vector<std::string>{fmt("btif_read_rssi_rsp(0x0000, %s, 0, -70)", kPeerText)});
    EXPECT_TRUE(has_trace("!!!hci_cmd_cmpl_evt: HCI_READ_RSSI failed for handle 0x0044"));
    command_complete(0x0C14, 0, {});
    EXPECT_TRUE(has_trace("!**hci_cmd_cmpl_evt: unhandled opcode 0x0c14"));
}

TEST_F(HciEvents, CommandStatusRouting)
{
    boot();
    connect(0x0040, kPeer);
    ASSERT_NE(btif_link_up(0x0040, kPeer), nullptr);
    const struct {
        uint16_t opcode;
        uint8_t status;
        std::vector<std::string> calls;
        const char* trace;
    } rows[] = {
        {0x2013, 0, {"btif_le_conn_update_rsp(0x0040, 0x0000)"}, nullptr},
        {0x2013, 0x3B, {"btif_le_conn_update_rsp(0x0040, 0x013b)"}, nullptr},
        {0x2016, 0x1A, {}, "!!!hci_le_cmd_status_evt: HCI_LE_READ_REMOTE_USED_FEATURES fail"},
        {0x2016, 0, {}, nullptr},
        {0x2019, 0x06, {}, "handle 0x0040, status 0x0106, encrypted 0"},
        {0x2019, 0, {}, nullptr},
        {0x2032, 0, {"btif_le_set_phy_rsp(0x0000, 0x0040)"}, nullptr},
        {0xFC30, 0x01, {"btif_hci_vendor_cmd_rsp(0, 0xfc30, 0x0101, 0, null)"}, nullptr},
        {0x0406, 0, {}, "!!*hci_le_cmd_status_evt: unhandled opcode 0x0406"},
        {0x2021, 0, {}, "!!*hci_le_cmd_status_evt: unhandled opcode 0x2021"},
        {0x0C14, 0, {}, "!**hci_cmd_status_evt: unhandled opcode 0x0c14"},
        // last: the refusal ends the link's outgoing attempt, the interface releases the link
        {0x200D, 0x0C, {fmt("btif_le_conn_rsp(%s, 0, 0x0040, 0x010c)", kPeerText)}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("0x%04x status 0x%02x", r.opcode, r.status));
        // the command as the send round left it pending
        hci.pending_opcode = r.opcode;
        hci.pending_handle = 0x0040;
        std::memcpy(hci.pending_addr, kPeer.data(), 6);
        hci.connecting = 1;
        const size_t mark = upper::state.calls.size();
        trace_sim_clear();
        command_status(r.opcode, r.status);
        EXPECT_EQ(hci.pending_opcode, 0);
        EXPECT_EQ(calls_since(mark), r.calls);
        if (r.trace) {
            EXPECT_TRUE(has_trace(r.trace) || has_trace_containing(r.trace)) << r.trace;
        }
        EXPECT_EQ(hci.connecting, r.opcode == 0x200D && r.status != 0 ? 0 : 1);
    }
    // a status for another command leaves the pending one
    hci.pending_opcode = HCI_OP_DISCONNECT;
    command_status(HCI_OP_LE_SET_PHY, 0);
    EXPECT_EQ(hci.pending_opcode, HCI_OP_DISCONNECT);
    hci.connecting = 0;
}

TEST_F(HciEvents, EventRouting)
{
    boot();
    connect(0x0040, kPeer);
    ASSERT_NE(btif_link_up(0x0040, kPeer), nullptr);
    const struct {
        const char* name;
        uint8_t code;
        Bytes params;
        std::vector<std::string> calls;
    } rows[] = {
        // the security manager: encryption on reports code 6, and with no pairing the
        // procedure ends (the pairing kind goes back to none, 0xff)
        {"encryption on",
         0x08,
         {0x00, 0x40, 0x00, 0x01},
         {fmt("btif_acl_status_info(%s, 0, 6, ff00000000000000)", kPeerText),
          fmt("btif_acl_status_info(%s, 0, 18, ff00000000000000)", kPeerText)}},
        {"encryption failed", 0x08, {0x06, 0x40, 0x00, 0x00}, {}},
        {"encryption of an unknown link", 0x08, {0x00, 0x44, 0x00, 0x01}, {}},
        {"key refresh",
         0x30,
         {0x00, 0x40, 0x00},
         {fmt("btif_acl_status_info(%s, 0, 6, ff00000000000000)", kPeerText),
          fmt("btif_acl_status_info(%s, 0, 18, ff00000000000000)", kPeerText)}},
        {"remote version",
         0x0C,
         {0x00, 0x40, 0x00, 0x0B, 0xF1, 0x05, 0x34, 0x12},
         {fmt("btif_read_remote_version_rsp(0x0000, %s, 0, 11, 0x05f1, 0x1234)", kPeerText)}},
        {"remote version of an unknown link", 0x0C, {0x00, 0x44, 0x00, 0x0B, 0, 0, 0, 0}, {}},
        {"vendor", 0xFF, {0x01, 0x02, 0x03}, {"btif_hci_vendor_evt_ind(3, 010203)"}},
        {"hardware error", 0x10, {0x07}, {"btif_hw_error_info(0x07)"}},
        {"unknown event", 0x77, {0x00}, {}},
        {"connection update",
         0x3E,
         {0x03, 0x00, 0x40, 0x00, 0x50, 0x00, 0x02, 0x00, 0x58, 0x02},
         {"btif_le_conn_param_info(0x0040, 80, 2, 600)"}},
        {"remote features failed",
         0x3E,
         cat({{0x04, 0x1A, 0x40, 0x00}, Bytes(8, 0xFF)}),
         {"btif_le_remote_feats_info(0x0040, 0x011a, 2101000000000000)"}},
        {"long term key request",
         0x3E,
         {0x05, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xEF, 0xBE},
         {fmt("btif_acl_status_info(%s, 0, 3, ff00000000000000)", kPeerText),
          fmt("btif_key_req_ind(%s, 0, 0x11)", kPeerText)}},
        {"data length",
         0x3E,
         {0x07, 0x40, 0x00, 0xFB, 0x00, 0x48, 0x08, 0x1B, 0x00, 0x48, 0x01},
         {"btif_le_data_len_change_info(0x0040, 251, 2120, 27, 328)"}},
        {"PHY update",
         0x3E,
         {0x0C, 0x00, 0x40, 0x00, 0x02, 0x01},
         {"btif_le_phy_update_info(0x0000, 0x0040, 2, 1)"}},
        {"unknown sub-event", 0x3E, {0x14, 0x00}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t mark = upper::state.calls.size();
        ctl->send_event(r.code, r.params);
        pump();
        EXPECT_EQ(calls_since(mark), r.calls);
    }
    EXPECT_TRUE(has_trace_containing("handle 0x0040, status 0x0106, encrypted 0"));
    // the request's EDIV and Rand are masked in the trace
    EXPECT_TRUE(has_trace_containing("handle 0x0040, ediv 0xeeee, rand eeeeeeeeeeeeeeee"));
    EXPECT_TRUE(has_trace("!**hci_handle_evt_ind: unhandled event 0x77"));
    EXPECT_TRUE(
        has_trace("!!!hci_read_remote_version_information_cmpl_evt: "
                  "HCI_READ_REMOTE_VERSION_INFORMATION failed for handle 0x0044"));
    // the failed read left the features the link had
    EXPECT_EQ(Bytes(hci.p_links[0].remote_feats, hci.p_links[0].remote_feats + 2),
              (Bytes{0x21, 0x01}));
    EXPECT_TRUE(hci.p_links[0].used);
}

TEST_F(HciEvents, PhyChangeWithAndWithout2M)
{
    for (bool two_m : {true, false}) {
        SCOPED_TRACE(two_m ? "2M" : "1M only");
        again();
        ctl_cfg.le_2m_phy = two_m;
        boot();
        EXPECT_EQ(hci.le_local_features[1] & 0x01, two_m ? 1 : 0);
        connect(0x0040, kPeer);
        ASSERT_NE(btif_link_up(0x0040, kPeer), nullptr);
        const size_t mark = upper::state.calls.size();
        ASSERT_TRUE(hci_cmd_le_set_phy(0x0040, 0x00, 0x02, 0x02, 0x0000));
        pump();
        std::vector<std::string> want = {"btif_le_set_phy_rsp(0x0000, 0x0040)"};
        if (two_m) want.push_back("btif_le_phy_update_info(0x0000, 0x0040, 2, 2)");
        EXPECT_EQ(calls_since(mark), want);
        EXPECT_EQ(hci.pending_opcode, 0);
    }
}

TEST_F(HciEvents, EventsCutShortChangeNothing)
{
    boot();
    connect(0x0040, kPeer);
    const struct {
        uint8_t code;
        Bytes params;
        const char* trace;
    } rows[] = {
        {0x05, {0x00, 0x40, 0x00}, "!!!hci_disconn_cmpl_evt: param len 3, need 4"},
        {0x08, {0x00, 0x40}, "!!!hci_encrypt_change_evt: param len 2, need 4"},
        {0x0C,
         {0x00, 0x40, 0x00, 0x0B},
         "!!!hci_read_remote_version_information_cmpl_evt: "
         "param len 4, need 8"},
        {0x0E, {0x01, 0x09}, "!!!hci_cmd_cmpl_evt: param len 2, need 3"},
        {0x0F, {0x00, 0x01, 0x06}, "!!!hci_cmd_status_evt: param len 3, need 4"},
        {0x10, {}, "!!!hci_hw_error_evt: param len 0, need 1"},
        {0x30, {0x00, 0x40}, "!!!hci_encrypt_key_refresh_cmpl_evt: param len 2, need 3"},
        {0x3E, {}, "!!!hci_handle_le_evt: param len 0, need 1"},
        {0x3E, cat({{0x01, 0x00, 0x41, 0x00, 0x01, 0x00}, Bytes(kPeer.begin(), kPeer.end())}),
         "!!!hci_le_conn_cmpl_evt: param len 11, need 18"},
        {0x3E, cat({{0x0A}, Bytes(20, 0)}), "!!!hci_le_conn_cmpl_evt: param len 20, need 30"},
        {0x3E,
         {0x03, 0x00, 0x40, 0x00, 0x50},
         "!!!hci_le_conn_update_cmpl_evt: param len 4, "
         "need 9"},
        {0x3E,
         {0x04, 0x00, 0x40, 0x00, 0x01},
         "!!!hci_le_read_remote_used_feat_cmpl_evt: param "
         "len 4, need 11"},
        {0x3E, {0x05, 0x40, 0x00, 1, 2}, "!!!hci_le_ltk_req_evt: param len 4, need 12"},
        {0x3E, {0x07, 0x40, 0x00}, "!!!hci_le_data_length_change_evt: param len 2, need 10"},
        {0x3E, {0x0C, 0x00, 0x40}, "!!!hci_le_phy_updata_cmpl_evt: param len 2, need 5"},
    };
    const uint8_t credits = hci.cmd_credits;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trace);
        const size_t mark = upper::state.calls.size();
        trace_sim_clear();
        ctl->send_event(r.code, r.params);
        pump();
        EXPECT_TRUE(has_trace(r.trace));
        EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
    }
    EXPECT_EQ(hci.cmd_credits, credits);
    EXPECT_EQ(hci.le_link_num, 1);
    EXPECT_TRUE(hci.p_links[0].used);
    EXPECT_FALSE(hci.p_links[1].used);
}

}  // namespace
