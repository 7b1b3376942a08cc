// L2CAP LE over the HCI layer and the fake controller: fragmenting, reassembly, the LE
// signalling channel and its time-out, and what a misbehaving peer's fragments get.

#include "btif_glue.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Payload offset of the PDUs the tests hand to l2cu_send_data.
constexpr uint16_t kSduOffset = 32;

class L2cap : public HciTest {
   protected:
    // Connected as peripheral on handle 0x0040.
    void up()
    {
        boot();
        connect(0x0040, kPeer);
        ASSERT_NE(l2c_link(0x0040), nullptr);
        ASSERT_TRUE(link_up(0x0040));
        upper::state.calls.clear();
        trace_sim_clear();
    }

    // Connected as central on handle 0x0041.
    void up_central()
    {
        boot();
        ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, kPeer.data(), 0, 0x0018, 0x0028, 0,
                                           0x01F4, 0, 0));
        pump();
        ctl->accept_connection(0x0041);
        pump();
        ASSERT_NE(l2c_link(0x0041), nullptr);
        upper::state.calls.clear();
        trace_sim_clear();
    }

    l2c_link_t* link(uint16_t handle) { return l2c_find_acl_by_hci_handle(handle); }

    // One PDU of cid through l2cu_send_data, in a le_tx_sdu_pool buffer.
    bool send(uint16_t handle, uint16_t cid, const Bytes& payload)
    {
        auto* b = static_cast<uint8_t*>(
            bte_buffer_get(le_tx_sdu_pool, uint16_t(kSduOffset + payload.size())));
        if (b == nullptr) return false;
        std::memcpy(b + kSduOffset, payload.data(), payload.size());
        bte_entry_msg_t m{};
        m.flags = BTE_MSG_FLAG_OWNED;
        m.data_offset = kSduOffset;
        m.data_len = uint16_t(payload.size());
        m.param = cid;
        m.extra = handle;
        m.p_data = b;
        return l2cu_send_data(&m);
    }

    // The signalling commands the host sent on the LE signalling channel.
    std::vector<Bytes> signalling(uint16_t handle)
    {
        std::vector<Bytes> out;
        for (const auto& f : ctl->frames[handle])
            if (f.size() >= 4 && f[2] == 0x05 && f[3] == 0x00)
                out.emplace_back(f.begin() + 4, f.end());
        return out;
    }

    // Every buffer of the receive side is back and every credit returned.
    void all_returned(uint32_t packets)
    {
        EXPECT_EQ(in_use(le_rx_frag_pool), 0);
        EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
        EXPECT_EQ(ctl->host_credits_returned, packets);
        const l2c_link_t* l = l2c_link(0x0040);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->received, 0);
        EXPECT_EQ(l->p_rx_buf, nullptr);
    }
};

std::string trace_text()
{
    std::string out;
    for (const auto& l : trace_lines()) out += l + "\n";
    return out;
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
    return b;
}

TEST_F(L2cap, LongPduLeavesInFragmentsOfTheControllerLength)
{
    up();
    ASSERT_EQ(l2c.fragment_size, 27);
    const Bytes payload = pattern(96);  // 100 bytes with the basic header
    ASSERT_TRUE(send(0x0040, 0x0004, payload));
    // each fragment was copied into a buffer of its own before anything ran
    EXPECT_EQ(in_use(le_tx_frag_pool), 4);
    pump();
    ASSERT_EQ(ctl->host_acl.size(), 4u);
    const size_t sizes[] = {27, 27, 27, 19};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ctl->host_acl[i].data.size(), sizes[i]) << i;
        EXPECT_EQ(ctl->host_acl[i].pb, i == 0 ? 0 : 1) << i;
    }
    ASSERT_EQ(ctl->frames[0x40].size(), 1u);
    EXPECT_EQ(ctl->frames[0x40][0], cat({le16(96), le16(4), payload}));
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    EXPECT_EQ(link(0x0040)->p_tx_pdu, nullptr);
    btmon_clean();
}

TEST_F(L2cap, ShortPduGoesOutInItsOwnBuffer)
{
    up();
    ASSERT_TRUE(send(0x0040, 0x0004, {0x0A, 0x03, 0x00}));
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 1);
    pump();
    ASSERT_EQ(ctl->host_acl.size(), 1u);
    EXPECT_EQ(ctl->frames[0x40].at(0), (Bytes{0x03, 0x00, 0x04, 0x00, 0x0A, 0x03, 0x00}));
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
}

TEST_F(L2cap, FragmentsWaitForBuffersAndResumeFromTheirRelease)
{
    otp.le_tx_frag_num = 2;
    up();
    const Bytes a = pattern(120), b = pattern(60);
    ASSERT_TRUE(send(0x0040, 0x0004, a));
    ASSERT_TRUE(send(0x0040, 0x0006, b));
    EXPECT_EQ(in_use(le_tx_frag_pool), 2);
    EXPECT_EQ(link(0x0040)->data_queue.count, 1);
    pump();
    ASSERT_EQ(ctl->frames[0x40].size(), 2u);
    EXPECT_EQ(ctl->frames[0x40][0], cat({le16(120), le16(4), a}));
    EXPECT_EQ(ctl->frames[0x40][1], cat({le16(60), le16(6), b}));
    EXPECT_EQ(ctl->host_acl.size(), 5u + 3u);
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
}

TEST_F(L2cap, SignallingGoesBeforeWaitingData)
{
    otp.le_tx_frag_num = 1;
    up();
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(60)));
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(10)));
    EXPECT_EQ(l2cu_send_le_update_req(0x0040, 24, 40, 0, 500), 0);
    pump();
    ASSERT_EQ(ctl->frames[0x40].size(), 3u);
    EXPECT_EQ(ctl->frames[0x40][1][2], 0x05);  // the request overtook the waiting ATT PDU
    EXPECT_EQ(ctl->frames[0x40][2], cat({le16(10), le16(4), pattern(10)}));
}

TEST_F(L2cap, SendRefusals)
{
    up();
    // an unknown handle: the buffer is freed
    EXPECT_FALSE(send(0x0077, 0x0004, {1, 2, 3}));
    EXPECT_TRUE(has_trace("!!!l2cu_send_data: invalid acl handle 0x0077"));
    // a channel it does not carry: nothing sent, the buffer freed
    EXPECT_TRUE(send(0x0040, 0x0005, {1, 2, 3}));
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    pump();
    EXPECT_TRUE(ctl->host_acl.empty());
}

TEST_F(L2cap, ReassemblyIntoOneBufferHoldsTheFirstCredit)
{
    up();
    upper::state.hold_events = true;  // the notification goes up in the PDU's buffer
    const Bytes payload = cat({{0x1B, 0x03, 0x00}, pattern(37)});
    ctl->peer_send(0x0040, 0x0004, payload, 16);  // 16, 16, 12
    pump();
    EXPECT_EQ(notified(), std::vector<Bytes>{pattern(37)});
    // the continuations went back, the first fragment waits for the PDU
    EXPECT_EQ(ctl->host_credits_returned, 2u);
    EXPECT_EQ(in_use(le_rx_frag_pool), 1);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 1);
    EXPECT_TRUE(has_trace("l2c_handle_data_ind: expected 44, received 12, accumulated 44"));
    upper::release_held();
    pump();
    all_returned(3);
}

TEST_F(L2cap, ReassemblyInTheFragmentBufferWhenItFits)
{
    otp.le_rx_in_frag_buf = 1;
    otp.le_rx_frag_size = 64;
    up();
    upper::state.hold_events = true;
    ctl->peer_send(0x0040, 0x0004, cat({{0x1B, 0x03, 0x00}, pattern(37)}), 16);
    pump();
    EXPECT_EQ(notified(), std::vector<Bytes>{pattern(37)});
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
    EXPECT_EQ(in_use(le_rx_frag_pool), 1);
    upper::release_held();
    pump();
    all_returned(3);
}

TEST_F(L2cap, FragmentsOutOfOrder)
{
    up();
    // a lone continuation
    ctl->peer_acl(0x0040, 1, {1, 2, 3, 4, 5});
    pump();
    EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: no start pkt found"));
    // a start amid a PDU drops the partial one; the new PDU arrives whole
    ctl->peer_acl(0x0040, 2, cat({le16(40), le16(4), pattern(10)}));
    ctl->peer_send(0x0040, 0x0004, {0x1B, 0x03, 0x00, 0x5A});
    pump();
    EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: start pkt amongst continue pkts"));
    EXPECT_EQ(notified(), std::vector<Bytes>{{0x5A}});
    // a short start, and a continuation past the expected length
    ctl->peer_acl(0x0040, 2, {0x03, 0x00, 0x04});
    ctl->peer_acl(0x0040, 2, cat({le16(10), le16(4), pattern(6)}));
    ctl->peer_acl(0x0040, 1, pattern(5));
    pump();
    EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: discard short start pkt"));
    EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: max expected 14, total received 15"));
    EXPECT_EQ(notified().size(), 1u);
    all_returned(6);
}

TEST_F(L2cap, DataForAHandleWithoutLinkIsDropped)
{
    up();
    l2c_free_acl_link(link(0x0040), 0);  // HCI still knows the handle, L2CAP does not
    ctl->peer_send(0x0040, 0x0004, {0x0A, 0x03, 0x00});
    pump();
    EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: unknown ACL handle 0x0040"));
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    EXPECT_EQ(ctl->host_credits_returned, 1u);
}

// Bad input from the peer: each start is dropped with its trace, its buffer and credit
// returned, and what follows it does not land anywhere.
TEST_F(L2cap, BadStartFragments)
{
    const struct {
        const char* what;
        uint16_t max_mtu;
        Bytes start;        // the start fragment
        Bytes more;         // a continuation after it (empty: none)
        const char* trace;  // the start's trace
    } rows[] = {
        {"start longer than its PDU", 247, cat({le16(4), le16(4), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: start pkt len 24 exceeds pdu len 4"},
        {"length 0xFFFC", 0xFFFF, cat({le16(0xFFFC), le16(4), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: get buffer failed, len 65536"},
        {"length 0xFFFF", 0xFFFF, cat({le16(0xFFFF), le16(4), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: get buffer failed, len 65539"},
        {"ATT above the MTU", 247, cat({le16(248), le16(4), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: pdu len 248 exceeds le max mtu"},
        {"SMP of 66 bytes", 247, cat({le16(66), le16(6), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: cid 0x0006 pdu len 66 discarded"},
        {"unknown channel", 247, cat({le16(40), le16(0x0040), pattern(20)}), pattern(20),
         "!!!l2c_handle_data_ind: cid 0x0040 pdu len 40 discarded"},
        {"connectionless",
         247,
         cat({le16(3), le16(2), {1, 2, 3}}),
         {},
         "!!!l2c_handle_data_ind: connectionless data not supported"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        again();
        otp.le_max_mtu = r.max_mtu;
        up();
        ctl->peer_acl(0x0040, 2, r.start);
        if (!r.more.empty()) ctl->peer_acl(0x0040, 1, r.more);
        pump();
        EXPECT_TRUE(has_trace(r.trace)) << trace_text();
        if (!r.more.empty()) {
            EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: no start pkt found"));
        }
        EXPECT_TRUE(notified().empty());
        all_returned(r.more.empty() ? 1 : 2);
        EXPECT_TRUE(ctl->frames[0x40].empty());
    }
}

TEST_F(L2cap, SmpPduOfSixtyFiveBytesIsTaken)
{
    up();
    // a Public Key PDU, the longest of SMP: the security manager takes it (and, with no
    // pairing running, drops it)
    ctl->peer_send(0x0040, 0x0006, cat({{0x0C}, pattern(64)}));
    pump();
    EXPECT_TRUE(notified().empty());
    EXPECT_TRUE(has_trace("!**sm_handle_smp_message: handle 0x0040, cmd 0x0c"));
    EXPECT_TRUE(has_trace("!!!sm_handle_smp_message: unhandle command"));
    EXPECT_TRUE(ctl->frames[0x40].empty());
    all_returned(3);
}

TEST_F(L2cap, OverlongSignallingIsRejectedWithItsIdentifier)
{
    const struct {
        Bytes start;  // first fragment of a 24-byte LE signalling PDU
        bool rejected;
    } rows[] = {
        {cat({le16(24), le16(5)}), false},               // header only
        {cat({le16(24), le16(5), {0x12}}), false},       // code, no identifier
        {cat({le16(24), le16(5), {0x12, 0x07}}), true},  // identifier 7
        {cat({le16(24), le16(5), {0x12, 0x09}, le16(20), pattern(19)}), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.start.size());
        again();
        up();
        ctl->peer_acl(0x0040, 2, r.start);
        pump();
        EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: pdu len 24 exceeds signal mtu 23"));
        const auto sig = signalling(0x0040);
        if (r.rejected) {
            ASSERT_EQ(sig.size(), 1u);
            EXPECT_EQ(sig[0], cat({{0x01, r.start[5]}, le16(4), le16(1), le16(23)}));
        } else {
            EXPECT_TRUE(sig.empty());
        }
        all_returned(1);
    }
}

TEST_F(L2cap, WholeOverlongSignallingPduFromThePeer)
{
    capture = test_file("btsnoop");
    up();
    ctl->peer_send(0x0040, 0x0005, cat({{0x30, 0x05}, le16(20), pattern(20)}));
    pump();
    ASSERT_EQ(signalling(0x0040).size(), 1u);
    EXPECT_EQ(signalling(0x0040)[0], cat({{0x01, 0x05}, le16(4), le16(1), le16(23)}));
    all_returned(2);  // 28 bytes came in two fragments
    // btmon finds the peer's command unknown, as it is; the host's answer it decodes
    bt_snoop_stop();
    int status = -1;
    const std::string text = btmon_read(capture, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("LE L2CAP: Command Reject (0x01) ident 5 len 4"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Reason: Signaling MTU exceeded (0x0001)"), std::string::npos) << text;
}

TEST_F(L2cap, SignallingCommands)
{
    up();
    // an unknown code: Command Reject, not understood, same identifier
    ctl->peer_send(0x0040, 0x0005, cat({{0x16, 0x21}, le16(0)}));
    // identifier 0 is ignored
    ctl->peer_send(0x0040, 0x0005, cat({{0x16, 0x00}, le16(0)}));
    // a command longer than what is left; a short tail
    ctl->peer_send(0x0040, 0x0005, cat({{0x16, 0x22}, le16(9), {1, 2}}));
    ctl->peer_send(0x0040, 0x0005, cat({{0x16, 0x23}, le16(0), {0x16, 0x24}}));
    pump();
    const auto sig = signalling(0x0040);
    ASSERT_EQ(sig.size(), 2u);
    EXPECT_EQ(sig[0], cat({{0x01, 0x21}, le16(2), le16(0)}));
    EXPECT_EQ(sig[1], cat({{0x01, 0x23}, le16(2), le16(0)}));
    EXPECT_TRUE(has_trace("!!!l2c_handle_signal_cmd: invalid cmd id(0)"));
    EXPECT_TRUE(has_trace("!!*l2c_handle_signal_pkt: data len 9 exceeds payload len 2"));
    EXPECT_TRUE(has_trace("!!*l2c_handle_signal_pkt: discard short signal pkt"));
    EXPECT_TRUE(has_trace("!!!l2c_handle_signal_cmd: invalid code 0x16"));
    // a peripheral is not asked for parameters
    ctl->peer_send(0x0040, 0x0005,
                   cat({{0x12, 0x30}, le16(8), le16(24), le16(40), le16(0), le16(500)}));
    pump();
    EXPECT_EQ(signalling(0x0040).back(), cat({{0x01, 0x30}, le16(2), le16(0)}));
    EXPECT_TRUE(upper::calls_of("btif_le_conn_update_ind").empty());
    all_returned(5);
}

TEST_F(L2cap, CentralAnswersTheParameterRequest)
{
    up_central();
    // valid parameters go up to be answered, invalid ones are refused at once
    ctl->peer_send(0x0041, 0x0005, cat({{0x12, 0x30}, le16(4), le16(24), le16(40)}));
    ctl->peer_send(0x0041, 0x0005,
                   cat({{0x12, 0x31}, le16(8), le16(24), le16(40), le16(0), le16(500)}));
    ctl->peer_send(0x0041, 0x0005,
                   cat({{0x12, 0x32}, le16(8), le16(40), le16(24), le16(0), le16(500)}));
    ctl->peer_send(0x0041, 0x0005,
                   cat({{0x12, 0x33}, le16(8), le16(24), le16(400), le16(4), le16(100)}));
    pump();
    // the GATT link glue keeps the request for the upper layer's answer (0x0140)
    EXPECT_EQ(upper::calls_of("btif_le_conn_update_ind"),
              std::vector<std::string>{"btif_le_conn_update_ind(0x0041, 24, 40, 0, 500)"});
    const gatt_chan_t* ch = gatt_find_chann_by_handle(0x0041);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->upd_pending, 1);
    EXPECT_EQ(ch->upd_id, 0x31);
    auto sig = signalling(0x0041);
    ASSERT_EQ(sig.size(), 3u);
    EXPECT_EQ(sig[0], cat({{0x01, 0x30}, le16(2), le16(0)}));  // 4 bytes: not understood
    EXPECT_EQ(sig[1], cat({{0x13, 0x32}, le16(2), le16(1)}));  // min above max
    EXPECT_EQ(sig[2], cat({{0x13, 0x33}, le16(2), le16(1)}));  // time-out too short
    // the upper layer accepts: the answer goes, and the central applies the parameters
    gatt_handle_le_conn_update_cfm(0x0041, 0);
    pump();
    sig = signalling(0x0041);
    EXPECT_EQ(sig.back(), cat({{0x13, 0x31}, le16(2), le16(0)}));
    EXPECT_EQ(ch->upd_pending, 0);
    EXPECT_EQ(ctl->commands.back().opcode, HCI_OP_LE_CONN_UPDATE);
    EXPECT_EQ(ctl->commands.back().params,
              cat({le16(0x0041), le16(24), le16(40), le16(0), le16(500), le16(0), le16(0)}));
    EXPECT_EQ(link(0x0041)->p_signal_timer, nullptr);  // an answer starts no timer
}

TEST_F(L2cap, RequestIdentifiersSkipZero)
{
    up();
    link(0x0040)->local_id = 254;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l2cu_send_le_update_req(0x0040, 24, 40, 0, 500), 0);
    pump();
    const auto sig = signalling(0x0040);
    ASSERT_EQ(sig.size(), 3u);
    EXPECT_EQ(sig[0][1], 255);
    EXPECT_EQ(sig[1][1], 1);
    EXPECT_EQ(sig[2][1], 2);
    EXPECT_EQ(link(0x0040)->pending_id, 2);
    EXPECT_EQ(sig[0], cat({{0x12, 0xFF}, le16(8), le16(24), le16(40), le16(0), le16(500)}));
    EXPECT_EQ(l2cu_send_le_update_req(0x0077, 24, 40, 0, 500), L2C_CAUSE_NO_LINK);
}

TEST_F(L2cap, AnsweredRequestStopsItsTimer)
{
    up();
    ASSERT_EQ(l2cu_send_le_update_req(0x0040, 24, 40, 0, 500), 0);
    pump();
    ASSERT_NE(link(0x0040)->p_signal_timer, nullptr);
    const uint8_t id = signalling(0x0040).at(0)[1];
    // a response of another identifier leaves the timer running
    ctl->peer_send(0x0040, 0x0005, cat({{0x13, uint8_t(id + 1)}, le16(2), le16(0)}));
    pump();
    EXPECT_NE(link(0x0040)->p_signal_timer, nullptr);
    ctl->peer_send(0x0040, 0x0005, cat({{0x13, id}, le16(2), le16(0)}));
    pump();
    EXPECT_EQ(link(0x0040)->p_signal_timer, nullptr);
    // accepted: the upper layer hears of it when the new parameters are in force
    EXPECT_TRUE(upper::calls_of("btif_le_conn_update_rsp").empty());
    ASSERT_TRUE(os_sim_advance_ms(31000));
    pump();
    for (auto op : ctl->opcodes()) EXPECT_NE(op, HCI_OP_DISCONNECT);
}

TEST_F(L2cap, UnansweredRequestDisconnectsAfterThirtySeconds)
{
    capture = test_file("btsnoop");
    up();
    ASSERT_EQ(l2cu_send_le_update_req(0x0040, 24, 40, 0, 500), 0);
    pump();
    ASSERT_TRUE(os_sim_advance_ms(29999));
    pump();
    for (auto op : ctl->opcodes()) EXPECT_NE(op, HCI_OP_DISCONNECT);
    ASSERT_TRUE(os_sim_advance_ms(1));
    pump();
    EXPECT_TRUE(has_trace("l2c_handle_timeout: timer_id 0x82, timer_chann 0x0040"));
    EXPECT_EQ(upper::calls_of("btif_le_conn_update_rsp"),
              std::vector<std::string>{"btif_le_conn_update_rsp(0x0040, 0x0c0d)"});
    ASSERT_EQ(ctl->commands.back().opcode, HCI_OP_DISCONNECT);
    EXPECT_EQ(ctl->commands.back().params, (Bytes{0x40, 0x00, 0x3B}));
    pump();
    // the controller completes it: L2CAP lets the link go
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    const std::string text = btmon_clean();
    EXPECT_NE(text.find("Unacceptable Connection Parameters (0x3b)"), std::string::npos) << text;
}

TEST_F(L2cap, DisconnectionMidwayFreesEverything)
{
    otp.le_tx_frag_num = 2;
    otp.le_tx_sdu_size = 400;
    up();
    ctl->hold_completed(true);
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(300)));  // 12 fragments: 4 credits, 2 buffers
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(20)));
    ctl->peer_acl(0x0040, 2, cat({le16(40), le16(4), pattern(10)}));  // a partial PDU in
    pump();
    ASSERT_NE(link(0x0040)->p_tx_pdu, nullptr);
    ASSERT_NE(link(0x0040)->p_rx_buf, nullptr);
    ctl->disconnect(0x0040, 0x13);
    pump();
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    EXPECT_EQ(in_use(le_tx_frag_pool), 0);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    // a new link on the record starts clean
    connect(0x0042, kPeer);
    const l2c_link_t* l = l2c_link(0x0042);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->data_queue.count, 0);
    EXPECT_EQ(l->p_tx_pdu, nullptr);
}

TEST_F(L2cap, DeinitGivesBackWhatTheLinksHold)
{
    otp.le_tx_frag_num = 2;
    otp.le_tx_sdu_size = 400;
    up();
    ctl->hold_completed(true);
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(300)));
    ASSERT_TRUE(send(0x0040, 0x0004, pattern(20)));
    ctl->peer_acl(0x0040, 2, cat({le16(40), le16(4), pattern(10)}));  // a partial PDU in
    pump();
    ASSERT_NE(link(0x0040)->p_tx_pdu, nullptr);
    ASSERT_NE(link(0x0040)->p_rx_buf, nullptr);
    // the stack goes down with the link up (found by the HCI receive fuzz target)
    l2c_deinit();
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    EXPECT_EQ(in_use(le_rx_sdu_pool), 0);
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    ASSERT_TRUE(l2c_init());
}

TEST_F(L2cap, CommandCodeKinds)
{
    EXPECT_FALSE(l2c_check_cmd_code(0x00, 0));
    EXPECT_TRUE(l2c_check_cmd_code(0x12, 0));
    EXPECT_FALSE(l2c_check_cmd_code(0x13, 0));
    EXPECT_TRUE(l2c_check_cmd_code(0x13, 1));
    EXPECT_FALSE(l2c_check_cmd_code(0x12, 1));
    for (uint8_t c : {0x01, 0x12, 0x13}) EXPECT_TRUE(l2c_check_cmd_code(c, 3)) << int(c);
    EXPECT_FALSE(l2c_check_cmd_code(0x14, 3));
    EXPECT_FALSE(l2c_check_cmd_code(0x12, 2));
}

}  // namespace
