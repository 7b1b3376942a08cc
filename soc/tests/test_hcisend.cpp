// The send round of the HCI layer against the fake controller: command credits, the pending
// opcode and the connecting state, ACL data with its headers, flow control in both directions.

#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const Addr kPeer2 = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};

// An ATT Write Command of n value bytes on the fixed ATT channel, basic header included.
Bytes att_frame(size_t n, uint8_t fill = 0x5A)
{
    const Bytes pdu = cat({{0x52}, le16(0x0003), Bytes(n, fill)});
    return cat({le16(uint16_t(pdu.size())), le16(0x0004), pdu});
}

class HciSend : public HciTest {
   protected:
    // Count of the commands with this opcode the controller got.
    size_t sent(uint16_t opcode)
    {
        size_t n = 0;
        for (auto op : ctl->opcodes()) n += op == opcode;
        return n;
    }
    void create_conn(const Addr& peer)
    {
        ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, peer.data(), 0, 0x0018, 0x0028, 0,
                                           0x01F4, 0, 0));
    }
};

TEST_F(HciSend, NoCreditNoCommandNotEvenTheCompletedPackets)
{
    boot();
    connect(0x0040, kPeer);
    ctl->cfg.ncmd = 0;
    ASSERT_TRUE(hci_cmd_le_rand());
    pump();
    ASSERT_EQ(hci.cmd_credits, 0);

    // the peer's data is taken and freed; the credit for the controller cannot go out
    ctl->peer_send(0x0040, 0x0004, {0x0A, 0x03, 0x00});
    pump();
    ASSERT_NE(gatt_find_chann_by_handle(0x0040), nullptr);
    EXPECT_EQ(gatt_find_chann_by_handle(0x0040)->defer_len, 3)
        << "the read waits on the channel for the upper layer";
    EXPECT_EQ(sent(HCI_OP_HOST_NUM_CMPL_PKTS), 0u);
    EXPECT_EQ(hci.cmd_queue.count, 1);
    EXPECT_EQ(ctl->host_credits_returned, 0u);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);

    // a credit: Host Number Of Completed Packets goes and leaves the credit for the next one
    ctl->cfg.ncmd = 1;
    ctl->send_event(0x0E, {0x01, 0x00, 0x00});
    pump();
    EXPECT_EQ(sent(HCI_OP_HOST_NUM_CMPL_PKTS), 1u);
    EXPECT_EQ(ctl->commands.back().params, (Bytes{0x01, 0x40, 0x00, 0x01, 0x00}));
    EXPECT_EQ(ctl->host_credits_returned, 1u);
    EXPECT_EQ(hci.cmd_credits, 1);
    EXPECT_EQ(hci.cmd_queue.count, 0);
    ASSERT_TRUE(hci_cmd_le_rand());
    pump();
    EXPECT_EQ(sent(HCI_OP_LE_RAND), 2u);
    EXPECT_TRUE(hci.p_links[0].used);
}

TEST_F(HciSend, OneCreditCarriesCompletedPacketsAndKeepsIt)
{
    boot();
    connect(0x0040, kPeer);
    ASSERT_TRUE(link_up(0x0040));
    ASSERT_EQ(hci.cmd_credits, 1);
    // three fragments: three buffers, three credits for the controller
    const Bytes ntf = cat({{0x1B, 0x03, 0x00}, Bytes(37, 0x77)});
    ctl->peer_send(0x0040, 0x0004, ntf, 16);
    ctl->hold(HCI_OP_LE_RAND);
    ASSERT_TRUE(hci_cmd_le_rand());  // takes the credit and holds it: no answer yet
    pump();
    EXPECT_EQ(hci.cmd_credits, 0);
    EXPECT_EQ(sent(HCI_OP_HOST_NUM_CMPL_PKTS), 0u);
    ctl->release(HCI_OP_LE_RAND);
    pump();
    EXPECT_EQ(sent(HCI_OP_HOST_NUM_CMPL_PKTS), 3u);
    EXPECT_EQ(ctl->host_credits_returned, 3u);
    EXPECT_EQ(hci.cmd_credits, 1);
    // the start and the two continuations made one PDU at L2CAP: one notification upward
    EXPECT_EQ(notified(), std::vector<Bytes>{Bytes(37, 0x77)});
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
}

TEST_F(HciSend, PendingDisconnectBlocksOnlyCompletionAndConnectionQueues)
{
    ctl_cfg.ncmd = 5;
    boot();
    connect(0x0040, kPeer);
    ctl->hold(HCI_OP_DISCONNECT);  // its Command Status comes late
    ASSERT_TRUE(hci_cmd_disconnect(0x0040, 0x13));
    pump();
    EXPECT_EQ(hci.pending_opcode, HCI_OP_DISCONNECT);
    EXPECT_EQ(hci.pending_handle, 0x0040);
    EXPECT_EQ(hci.cmd_credits, 4);

    ASSERT_TRUE(hci_cmd_le_conn_param_update(0x0040, 0x10, 0x20, 0, 0x0100, 0, 0));
    create_conn(kPeer2);
    ASSERT_TRUE(hci_cmd_le_rand());
    pump();
    const auto before = ctl->opcodes();
    EXPECT_EQ(std::vector<uint16_t>(before.end() - 2, before.end()),
              (std::vector<uint16_t>{HCI_OP_DISCONNECT, HCI_OP_LE_RAND}));
    EXPECT_EQ(hci.cmpl_cmd_queue.count, 1);
    EXPECT_EQ(hci.conn_cmd_queue.count, 1);
    EXPECT_EQ(hci.cmd_queue.count, 0);
    EXPECT_TRUE(hci.p_links[0].used);

    // the status: the connection queue goes first, then the completion queue
    ctl->release(HCI_OP_DISCONNECT);
    pump();
    const auto after = ctl->opcodes();
    EXPECT_EQ(std::vector<uint16_t>(after.end() - 4, after.end()),
              (std::vector<uint16_t>{HCI_OP_DISCONNECT, HCI_OP_LE_RAND, HCI_OP_LE_CREATE_CONN,
                                     HCI_OP_LE_CONN_UPDATE}));
    EXPECT_EQ(hci.cmpl_cmd_queue.count, 0);
    EXPECT_EQ(hci.conn_cmd_queue.count, 0);
    EXPECT_EQ(hci.pending_opcode, 0);
    EXPECT_EQ(hci.connecting, 1);
    EXPECT_FALSE(hci.p_links[0].used);  // the Disconnection Complete came with the status
    EXPECT_EQ(hci.le_link_num, 0);
}

TEST_F(HciSend, SecondCreateConnectionWaitsForTheFirst)
{
    ctl_cfg.ncmd = 5;
    boot();
    create_conn(kPeer);
    create_conn(kPeer2);
    pump();
    EXPECT_EQ(sent(HCI_OP_LE_CREATE_CONN), 1u);
    EXPECT_EQ(hci.connecting, 1);
    EXPECT_EQ(Bytes(hci.connecting_addr, hci.connecting_addr + 6),
              Bytes(kPeer.begin(), kPeer.end()));
    EXPECT_EQ(hci.pending_opcode, 0);  // its status came
    EXPECT_EQ(hci.conn_cmd_queue.count, 1);
    // a normal command is not held up by it
    ASSERT_TRUE(hci_cmd_le_rand());
    pump();
    EXPECT_EQ(sent(HCI_OP_LE_RAND), 1u);

    ctl->accept_connection(0x0040);
    pump();
    EXPECT_EQ(hci.p_links[0].handle, 0x0040);
    EXPECT_EQ(hci.p_links[0].role, 0);
    EXPECT_EQ(sent(HCI_OP_LE_CREATE_CONN), 2u);
    EXPECT_EQ(Bytes(hci.connecting_addr, hci.connecting_addr + 6),
              Bytes(kPeer2.begin(), kPeer2.end()));
    EXPECT_EQ(hci.conn_cmd_queue.count, 0);
}

TEST_F(HciSend, RefusedCreateConnectionLetsTheNextGo)
{
    ctl_cfg.ncmd = 5;
    boot(true, [](fakectl::FakeController& c) { c.set_status(HCI_OP_LE_CREATE_CONN, 0x0C); });
    create_conn(kPeer);
    create_conn(kPeer2);
    pump();
    // both were refused, so neither left the stack connecting
    EXPECT_EQ(sent(HCI_OP_LE_CREATE_CONN), 2u);
    EXPECT_EQ(hci.connecting, 0);
    // the link glue handed both refusals to the interface's link table
    EXPECT_TRUE(
        has_trace_containing("btif_gatt_conn_rsp: bd addr 06:05:04:03:02:01, status 0x010c"));
    EXPECT_TRUE(
        has_trace_containing("btif_gatt_conn_rsp: bd addr 16:15:14:13:12:11, status 0x010c"));
}

TEST_F(HciSend, AclSharesTheControllerBuffersByQuota)
{
    ctl_cfg.le_acl_num = 4;
    boot();
    connect(0x0040, kPeer);
    connect(0x0041, kPeer2);
    ASSERT_EQ(hci.p_links[0].quota, 2);
    ASSERT_EQ(hci.p_links[1].quota, 2);
    ctl->hold_completed(true);
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(l2cap_send(0x0040, att_frame(4, uint8_t(0xA0 + i))));
        ASSERT_TRUE(l2cap_send(0x0041, att_frame(4, uint8_t(0xB0 + i))));
    }
    pump();
    ASSERT_EQ(ctl->host_acl.size(), 4u);
    const uint16_t order[] = {0x40, 0x41, 0x40, 0x41};  // one packet per link and round
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ctl->host_acl[i].handle, order[i]) << i;
    EXPECT_EQ(hci.le_credits, 0);
    EXPECT_EQ(hci.p_links[0].unacked, 2);
    EXPECT_EQ(hci.p_links[1].unacked, 2);
    EXPECT_EQ(hci.p_links[0].tx_queue.count, 1);
    EXPECT_EQ(hci.p_links[1].tx_queue.count, 1);
    EXPECT_TRUE(
        has_trace("!!*hci_send_pkt: conn type 2, xmit window 0, xmit quota 2, xmit "
                  "unacked 2, rr quota 0, rr unacked 0"));

    // one batched Number Of Completed Packets for both links lets the rest go
    ctl->flush_completed();
    pump();
    EXPECT_EQ(ctl->host_acl.size(), 6u);
    EXPECT_EQ(hci.tx_acked_acl_cnt, 4);
    EXPECT_EQ(hci.le_credits, 2);
    ctl->flush_completed();
    pump();
    EXPECT_EQ(hci.le_credits, 4);
    EXPECT_EQ(hci.p_links[0].unacked, 0);
    EXPECT_EQ(ctl->max_in_flight, 4u);
    EXPECT_EQ(ctl->overruns, 0u);
    ASSERT_EQ(ctl->frames[0x40].size(), 3u);
    EXPECT_EQ(ctl->frames[0x40][2], att_frame(4, 0xA2));
    EXPECT_EQ(ctl->frames[0x41][0], att_frame(4, 0xB0));
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    EXPECT_EQ(hci.tx_acl_cnt, 6);
}

TEST_F(HciSend, AclHeaderAndBoundaryFlags)
{
    boot();
    connect(0x0040, kPeer);
    const Bytes frame = att_frame(30);  // 37 bytes: two fragments of 27 and 10
    ASSERT_TRUE(l2cap_send(0x0040, Bytes(frame.begin(), frame.begin() + 27)));
    ASSERT_TRUE(l2cap_send(0x0040, Bytes(frame.begin() + 27, frame.end()), BTE_MSG_FLAG_CONT));
    ASSERT_TRUE(l2cap_send(0x0040, att_frame(2), BTE_MSG_FLAG_START | BTE_MSG_FLAG_FLUSHABLE));
    pump();
    ASSERT_EQ(ctl->host_acl.size(), 3u);
    EXPECT_EQ(ctl->host_acl[0].pb, 0);  // start, not flushable
    EXPECT_EQ(ctl->host_acl[1].pb, 1);  // continuation
    EXPECT_EQ(ctl->host_acl[2].pb, 2);  // flushable start
    EXPECT_EQ(ctl->host_acl[0].data.size(), 27u);
    ASSERT_EQ(ctl->frames[0x40].size(), 2u);
    EXPECT_EQ(ctl->frames[0x40][0], frame);
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
}

TEST_F(HciSend, PayloadOffsetLeavesRoomInsideTheBuffer)
{
    const struct {
        uint16_t offset;
        bool sent;
    } rows[] = {
        {HCI_ACL_MIN_OFFSET - 1, false},
        {HCI_ACL_MIN_OFFSET, true},
        {kAclPayloadOffset, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        again();
        boot();
        connect(0x0040, kPeer);
        trace_sim_clear();
        ASSERT_TRUE(l2cap_send(0x0040, att_frame(3), BTE_MSG_FLAG_START, r.offset));
        pump();
        EXPECT_EQ(ctl->host_acl.size(), r.sent ? 1u : 0u);
        if (r.sent) {
            EXPECT_EQ(ctl->frames[0x40].at(0), att_frame(3));
        }
        EXPECT_EQ(has_trace(fmt("!!!hci_handle_upper_data_req: invalid offset %d", r.offset)),
                  !r.sent);
        // the buffer went back whole: its block header was never written
        EXPECT_EQ(in_use(le_tx_frag_pool), 0);
        EXPECT_EQ(count_traces_starting("!!!bte_buffer_put_intern"), 0u);
    }
}

TEST_F(HciSend, DataForAnUnknownLinkIsDropped)
{
    boot();
    ASSERT_TRUE(l2cap_send(0x0055, att_frame(3)));
    pump();
    EXPECT_TRUE(has_trace("!!!hci_handle_upper_data_req: invalid handle 0x0055"));
    EXPECT_TRUE(ctl->host_acl.empty());
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
}

TEST_F(HciSend, PeerDataForAnUnknownHandleStillGivesItsCreditBack)
{
    boot();
    ctl->peer_send(0x0099, 0x0004, {0x0A, 0x03, 0x00});
    pump();
    EXPECT_TRUE(has_trace("!!*hci_handle_acl_ind: invalid handle 0x0099"));
    EXPECT_EQ(l2c_link(0x0099), nullptr);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    EXPECT_EQ(ctl->host_credits_returned, 1u);
    EXPECT_EQ(ctl->commands.back().params, (Bytes{0x01, 0x99, 0x00, 0x01, 0x00}));
}

TEST_F(HciSend, PeerDataWaitsForHostCredits)
{
    // the controller may hold as many packets for the host as the host announced (8); a
    // notification of one fragment goes up in its own buffer, which the upper layer keeps here
    boot();
    connect(0x0040, kPeer);
    ASSERT_TRUE(link_up(0x0040));
    upper::state.hold_events = true;
    for (uint8_t i = 0; i < 11; ++i)
        ctl->peer_send(0x0040, 0x0004, cat({{0x1B, 0x03, 0x00}, Bytes(13, uint8_t(0x30 + i))}));
    pump();
    EXPECT_EQ(notified().size(), 8u);
    EXPECT_EQ(ctl->acl_waiting(), 3u);
    EXPECT_EQ(in_use(le_rx_frag_pool), 8);
    upper::release_held();
    pump();
    EXPECT_EQ(notified().size(), 11u);
    EXPECT_EQ(ctl->acl_waiting(), 0u);
    upper::release_held();
    pump();
    EXPECT_EQ(ctl->host_credits_returned, 11u);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    // in order
    const auto values = notified();
    for (uint8_t i = 0; i < 11; ++i)
        EXPECT_EQ(values.at(i), Bytes(13, uint8_t(0x30 + i))) << int(i);
}

TEST_F(HciSend, LongFragmentsBothWays)
{
    // 251-byte fragments: the controller's LE buffers and the host's pools both take them
    capture = test_file("btsnoop");
    otp.le_rx_frag_size = 251;
    otp.le_tx_frag_size = 251;
    otp.le_max_mtu = 512;  // the peer's 403-byte ATT PDU is reassembled whole
    otp.le_rx_sdu_size = 512;
    ctl_cfg.acl_len = 251;
    ctl_cfg.le_acl_len = 251;
    boot();
    EXPECT_EQ(ctl->host_acl_len, 251);
    EXPECT_EQ(hci.acl_data_len, 251);
    EXPECT_EQ(l2c.fragment_size, 251);
    connect(0x0040, kPeer);
    ASSERT_TRUE(link_up(0x0040));
    ctl->peer_send(0x0040, 0x0004, cat({{0x1B, 0x03, 0x00}, Bytes(400, 0x44)}));
    const Bytes frame = att_frame(300);  // 307 bytes: 251 and 56
    ASSERT_TRUE(l2cap_send(0x0040, Bytes(frame.begin(), frame.begin() + 251)));
    ASSERT_TRUE(l2cap_send(0x0040, Bytes(frame.begin() + 251, frame.end()), BTE_MSG_FLAG_CONT));
    pump();
    // 251 and 156 bytes at the host, one PDU at ATT: one notification upward
    EXPECT_EQ(notified(), std::vector<Bytes>{Bytes(400, 0x44)});
    ASSERT_EQ(ctl->host_acl.size(), 2u);
    EXPECT_EQ(ctl->host_acl[0].data.size(), 251u);
    EXPECT_EQ(ctl->frames[0x40].at(0), frame);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    const std::string text = btmon_clean();
    EXPECT_NE(text.find("ACL Data TX: Handle 64 flags 0x00 dlen 251"), std::string::npos) << text;
    EXPECT_NE(text.find("ACL Data RX: Handle 64 flags 0x02 dlen 251"), std::string::npos) << text;
}

// The events of one read can give more credits than the transport's transmit queue has
// places (14 waiting commands and ACL packets waiting on two links): the rounds send
// what the queue takes and the rest goes in later rounds, none lost.
TEST_F(HciSend, MoreCreditsThanTransmitPlacesLoseNoPacket)
{
    ctl_cfg.le_acl_num = 4;
    boot();
    connect(0x0040, kPeer);
    connect(0x0041, kPeer2);
    ctl->hold(HCI_OP_LE_RAND);
    ctl->cfg.ncmd = 30;
    constexpr size_t kCommands = HCI_IF_XMIT_Q_NUM - 1;  // one sent, the rest wait for credits
    for (size_t i = 0; i < kCommands; i++) {
        ASSERT_TRUE(hci_cmd_le_rand()) << i;
        pump();
    }
    ASSERT_EQ(sent(HCI_OP_LE_RAND), 1u);
    ctl->hold_completed(true);
    for (uint8_t i = 0; i < 5; ++i) {  // two of each link in the controller, three waiting
        ASSERT_TRUE(l2cap_send(0x0040, att_frame(4, uint8_t(0xA0 + i))));
        ASSERT_TRUE(l2cap_send(0x0041, att_frame(4, uint8_t(0xB0 + i))));
    }
    pump();
    ASSERT_EQ(ctl->host_acl.size(), 4u);
    ctl->flush_completed();
    ctl->release(HCI_OP_LE_RAND);  // 30 credits with the first one's answer
    pump();
    EXPECT_EQ(sent(HCI_OP_LE_RAND), kCommands);
    ctl->flush_completed();
    pump();
    ctl->flush_completed();
    pump();
    EXPECT_EQ(ctl->host_acl.size(), 10u);
    EXPECT_FALSE(has_trace_containing("!!!hci_write: failed to send"));
    EXPECT_FALSE(has_trace_containing("!!!hci_if_dump_msg_info"));
}

TEST_F(HciSend, CommandTheTransportRefusesGivesItsCreditBack)
{
    boot();
    ASSERT_EQ(hci.cmd_credits, 1);
    bte_deinit_flow = 0x01;  // the transport takes nothing now
    EXPECT_TRUE(hci_cmd_disconnect(0x0040, 0x13));
    bte_deinit_flow = 0;
    EXPECT_TRUE(has_trace("!!!hci_write: failed to send pkt type 1, len 7"));
    EXPECT_EQ(in_use(bt_sys_pool), 0);
    EXPECT_EQ(hci.cmd_credits, 1);
    EXPECT_EQ(hci.pending_opcode, 0);
    ASSERT_TRUE(hci_cmd_le_rand());
    pump();
    EXPECT_EQ(ctl->commands.back().opcode, HCI_OP_LE_RAND);
}

}  // namespace

namespace {

// LE Extended Create Connection is not left pending: the address the stack is connecting to
// is the one in its own parameters, not the pending address an earlier command left.
TEST_F(HciSend, ExtendedCreateConnectionConnectsToItsOwnPeerAddress)
{
    ctl_cfg.ncmd = 5;
    boot();
    create_conn(kPeer);
    pump();
    ctl->accept_connection(0x0040);
    pump();
    ASSERT_EQ(hci.connecting, 0);
    ASSERT_EQ(Bytes(hci.pending_addr, hci.pending_addr + 6), Bytes(kPeer.begin(), kPeer.end()));

    // filter policy, own address type, peer address type, peer address, the 1M PHY's set
    const Bytes params =
        cat({{0x00, 0x00, 0x00}, Bytes(kPeer2.begin(), kPeer2.end()), {0x01}, Bytes(16, 0x10)});
    ASSERT_TRUE(hci_cmd_vendor(HCI_OP_LE_EXT_CREATE_CONN, params.data(), uint8_t(params.size())));
    pump();
    EXPECT_EQ(sent(HCI_OP_LE_EXT_CREATE_CONN), 1u);
    EXPECT_EQ(hci.connecting, 1);
    EXPECT_EQ(Bytes(hci.connecting_addr, hci.connecting_addr + 6),
              Bytes(kPeer2.begin(), kPeer2.end()));
}

}  // namespace
