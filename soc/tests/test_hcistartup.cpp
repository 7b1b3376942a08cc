// Start-up of the HCI layer against the fake controller: the thirteen commands in order and
// byte for byte, which steps stall on a failure, the buffer sizes taken, the command credits,
// and what comes before the start-up and after the transport goes.

#include "hci_fixture.h"

using namespace soctest;

namespace {

class HciStartup : public HciTest {};

const Bytes kEventMask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3D};
const Bytes kLeEventMask = {0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The start-up as the controller sees it, with otp's RX fragment pool of 27 bytes x 8.
const std::vector<fakectl::Cmd> kStartup = {
    {0x1009, {}},                                        // Read BD_ADDR
    {0x1002, {}},                                        // Read Local Supported Commands
    {0x1005, {}},                                        // Read Buffer Size
    {0x1001, {}},                                        // Read Local Version Information
    {0x1003, {}},                                        // Read Local Supported Features
    {0x0C01, kEventMask},                                // Set Event Mask
    {0x0C33, {27, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},  // Host Buffer Size (27, 0, 8, 0)
    {0x0C31, {0x01}},                                    // Set Controller To Host Flow Control
    {0x2003, {}},                                        // LE Read Local Supported Features
    {0x201C, {}},                                        // LE Read Supported States
    {0x2002, {}},                                        // LE Read Buffer Size
    {0x200F, {}},                                        // LE Read White List Size
    {0x2001, kLeEventMask},                              // LE Set Event Mask
};

std::vector<uint16_t> opcodes_of(const std::vector<fakectl::Cmd>& cmds)
{
    std::vector<uint16_t> out;
    for (const auto& c : cmds) out.push_back(c.opcode);
    return out;
}

const std::vector<std::string> kReadyCalls = {
    "btif_act_info(11:22:33:44:55:66, 0x0000)",
    "btif_le_local_dev_info(2101000000000000, pool 5, offset 28, 8, 8)",
};

TEST_F(HciStartup, ThirteenCommandsInOrderThenReady)
{
    capture = test_file("btsnoop");
    boot();
    ASSERT_EQ(ctl->commands.size(), kStartup.size());
    for (size_t i = 0; i < kStartup.size(); ++i) {
        EXPECT_EQ(ctl->commands[i].opcode, kStartup[i].opcode) << i;
        EXPECT_EQ(ctl->commands[i].params, kStartup[i].params) << i;
    }
    EXPECT_EQ(upper::state.calls, kReadyCalls);
    EXPECT_EQ(l2c.fragment_size, 27);
    // the security manager took the public address for its pairings
    EXPECT_EQ(Bytes(smp.local_bd, smp.local_bd + 6),
              Bytes(ctl_cfg.bd_addr.begin(), ctl_cfg.bd_addr.end()));

    // what the HCI record took from the answers
    EXPECT_EQ(Bytes(hci.local_addr, hci.local_addr + 6),
              Bytes(ctl_cfg.bd_addr.begin(), ctl_cfg.bd_addr.end()));
    EXPECT_EQ(hci.hci_version, 9);
    EXPECT_EQ(hci.local_features[4], 0x60);
    EXPECT_EQ(hci.le_local_features[0], 0x21);
    EXPECT_EQ(hci.le_local_features[1], 0x01);  // LE 2M PHY
    EXPECT_EQ(hci.white_list_size, 8);
    EXPECT_EQ(hci.acl_data_len, 27);
    EXPECT_EQ(hci.le_bufs, 4);  // LE Read Buffer Size's own buffers
    EXPECT_EQ(hci.le_credits, 4);
    EXPECT_EQ(hci.le_link_num, 0);
    EXPECT_EQ(hci.cmd_credits, 1);
    EXPECT_EQ(hci.init_step, HCI_INIT_DONE);
    // the controller was told it may send 8 ACL packets of 27 bytes, and to wait for credits
    EXPECT_EQ(ctl->host_acl_len, 27);
    EXPECT_EQ(ctl->host_acl_num, 8);
    EXPECT_TRUE(ctl->host_flow_control);
    // every command buffer went back to its pool once it was sent
    EXPECT_EQ(in_use(bt_sys_pool), 0);
    EXPECT_EQ(hci.tx_acked_pkt_cnt, 13);
    EXPECT_EQ(hci.rx_pkt_cnt, 13);
    for (int step = 1; step <= 14; ++step)
        EXPECT_TRUE(has_trace(fmt("hci_send_init_cmd: phase %d", step))) << step;

    const std::string text = btmon_clean();
    for (const char* decoded :
         {"Read BD ADDR (0x04|0x0009)", "Address: 11:22:33:44:55:66",
          "Set Event Mask (0x03|0x0001) plen 8", "Host Buffer Size (0x03|0x0033) plen 7",
          "Set Controller To Host Flow Control (0x03|0x0031) plen 1",
          "LE Read Buffer Size (0x08|0x0002)", "LE Set Event Mask (0x08|0x0001) plen 8",
          "Num data packets: 4"})
        EXPECT_NE(text.find(decoded), std::string::npos) << decoded << " not in:\n" << text;
}

TEST_F(HciStartup, SetEventMaskOnlyAboveVersion5)
{
    const struct {
        uint8_t version;
        bool mask;
    } rows[] = {{0, false}, {5, false}, {6, true}, {9, true}, {13, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.version));
        again();
        ctl_cfg.hci_version = r.version;
        boot();
        auto want = opcodes_of(kStartup);
        if (!r.mask) want.erase(want.begin() + 5);
        EXPECT_EQ(ctl->opcodes(), want);
        EXPECT_EQ(hci.hci_version, r.version);
        EXPECT_EQ(has_trace("hci_send_init_cmd: phase 6"), r.mask);
        EXPECT_EQ(upper::state.calls, kReadyCalls);
    }
}

TEST_F(HciStartup, FirstEightStepsAdvanceOnSuccessOnly)
{
    for (size_t step = 0; step < 8; ++step) {
        const uint16_t op = kStartup[step].opcode;
        SCOPED_TRACE(fmt("0x%04x", op));
        again();
        boot(false, [op](fakectl::FakeController& c) { c.set_status(op, 0x03); });
        // it stops at the step that failed
        EXPECT_EQ(ctl->opcodes(),
                  opcodes_of({kStartup.begin(), kStartup.begin() + long(step) + 1}));
        EXPECT_EQ(hci.state, HCI_STATE_STARTING);
        EXPECT_EQ(hci.init_step, step + 1);
        EXPECT_TRUE(upper::state.calls.empty());
        EXPECT_EQ(hci.cmd_credits, 1);  // the credit came back with the failure
    }
}

TEST_F(HciStartup, LastStepsAdvanceWhateverTheStatus)
{
    for (size_t step = 8; step < kStartup.size(); ++step) {
        const uint16_t op = kStartup[step].opcode;
        SCOPED_TRACE(fmt("0x%04x", op));
        again();
        boot(true, [op](fakectl::FakeController& c) { c.set_status(op, 0x01); });
        EXPECT_EQ(ctl->opcodes(), opcodes_of(kStartup));
        // the local-device information holds what the failed read left (zeros)
        auto calls = upper::state.calls;
        ASSERT_EQ(calls.size(), kReadyCalls.size());
        EXPECT_EQ(calls[1].rfind("btif_le_local_dev_info(", 0), 0u) << calls[1];
        calls[1] = kReadyCalls[1];
        EXPECT_EQ(calls, kReadyCalls);
    }
}

TEST_F(HciStartup, FailedLeReadsKeepWhatTheyWouldHaveStored)
{
    ctl_cfg.le_acl_len = 251;
    ctl_cfg.le_acl_num = 6;
    boot(true, [](fakectl::FakeController& c) {
        for (uint16_t op : {0x2002, 0x2003, 0x200F}) c.set_status(op, 0x01);
    });
    // the shared buffers of Read Buffer Size stay, and nothing of the failed answers is taken
    EXPECT_EQ(hci.acl_data_len, 27);
    EXPECT_EQ(hci.le_bufs, 8);
    EXPECT_EQ(hci.white_list_size, 0);
    EXPECT_EQ(Bytes(hci.le_local_features, hci.le_local_features + 8), Bytes(8, 0));
}

TEST_F(HciStartup, LeBufferSizes)
{
    // LE Read Buffer Size with a zero means the controller shares the buffers of Read Buffer
    // Size: those stay in force, for the credits and for L2CAP's fragments
    const struct {
        uint16_t le_len;
        uint8_t le_num;
        uint16_t want_len, want_bufs;
        bool shared;
    } rows[] = {
        {0, 0, 251, 5, true},  {0, 4, 251, 5, true},      {27, 0, 251, 5, true},
        {27, 4, 27, 4, false}, {251, 12, 251, 12, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("%u/%u", r.le_len, r.le_num));
        again();
        ctl_cfg.acl_len = 251;
        ctl_cfg.acl_num = 5;
        ctl_cfg.le_acl_len = r.le_len;
        ctl_cfg.le_acl_num = r.le_num;
        boot();
        EXPECT_EQ(hci.acl_data_len, r.want_len);
        EXPECT_EQ(hci.le_bufs, r.want_bufs);
        EXPECT_EQ(hci.le_credits, r.want_bufs);
        EXPECT_EQ(has_trace(fmt("!!!hci_le_cmd_cmpl_evt: LE ONLY buf size %u, buf num %u", r.le_len,
                                r.le_num)),
                  r.shared);
        EXPECT_EQ(l2c.fragment_size, r.want_len);
        EXPECT_EQ(hci.state, HCI_STATE_READY);
    }
}

TEST_F(HciStartup, CommandCreditsOfZeroOneAndMany)
{
    for (uint8_t ncmd : {1, 2, 5, 255}) {
        SCOPED_TRACE(int(ncmd));
        again();
        ctl_cfg.ncmd = ncmd;
        boot();
        EXPECT_EQ(ctl->opcodes(), opcodes_of(kStartup));  // one step at a time all the same
        EXPECT_EQ(hci.cmd_credits, ncmd);
    }

    // with none the next step waits in its queue until a credit comes
    again();
    ctl_cfg.ncmd = 0;
    boot(false);
    EXPECT_EQ(ctl->opcodes(), std::vector<uint16_t>{0x1009});
    EXPECT_EQ(hci.cmd_credits, 0);
    EXPECT_EQ(hci.cmd_queue.count, 1);
    EXPECT_EQ(hci.init_step, 2);
    // a Command Complete of opcode 0 gives a credit and does nothing else
    trace_sim_clear();
    ctl->send_event(0x0E, {0x01, 0x00, 0x00});
    pump();
    EXPECT_EQ(ctl->opcodes(), (std::vector<uint16_t>{0x1009, 0x1002}));
    EXPECT_EQ(hci.cmd_credits, 0);  // and the answer to 0x1002 took it again
    EXPECT_EQ(hci.init_step, 3);
    // so does a Command Status of opcode 0
    ctl->send_event(0x0F, {0x00, 0x01, 0x00, 0x00});
    pump();
    EXPECT_EQ(ctl->opcodes().size(), 3u);
}

TEST_F(HciStartup, DelayedAnswerHoldsTheStartUp)
{
    boot(false, [](fakectl::FakeController& c) { c.hold(0x1005); });
    EXPECT_EQ(ctl->opcodes(), (std::vector<uint16_t>{0x1009, 0x1002, 0x1005}));
    EXPECT_EQ(hci.cmd_credits, 0);
    ctl->release(0x1005);
    pump();
    EXPECT_EQ(ctl->opcodes(), opcodes_of(kStartup));
    EXPECT_EQ(hci.state, HCI_STATE_READY);
}

TEST_F(HciStartup, OpenFailureReportsTheStackDown)
{
    hci_h4_sim_fail_open(true);
    boot(false);
    EXPECT_TRUE(ctl->commands.empty());
    EXPECT_EQ(hci.state, HCI_STATE_STARTED);
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{
                  "btif_act_info(00:00:00:00:00:00, 0x0165)",
                  "btif_le_local_dev_info(0000000000000000, pool 5, offset 28, 8, 0)"}));
    EXPECT_EQ(btif.flags & BTIF_FLAG_ACTIVE, 0);
}

TEST_F(HciStartup, BeforeTheStartUpOnlyCommandResultsCount)
{
    // the transport could not open, so the start-up has not begun; the transport hands up
    // what it got all the same
    hci_h4_sim_fail_open(true);
    boot(false);
    ASSERT_EQ(hci.init_step, 0);
    const uint32_t blocks = os_sim_mem_blocks();
    const auto deliver = [](const Bytes& pkt) {
        auto* b = static_cast<uint8_t*>(os_mem_alloc(0, pkt.size()));
        std::memcpy(b, pkt.data(), pkt.size());
        return hci_if_callback(HCI_IF_EVT_RX, 1, b, uint16_t(pkt.size()));
    };
    trace_sim_clear();
    EXPECT_TRUE(deliver({HCI_H4_EVT, 0x05, 0x04, 0x00, 0x40, 0x00, 0x13}));
    EXPECT_TRUE(deliver({HCI_H4_EVT, 0x0E, 0x0A, 0x07, 0x09, 0x10, 0x00, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(deliver({HCI_H4_EVT, 0x0F, 0x04, 0x00, 0x03, 0x06, 0x04}));
    EXPECT_TRUE(deliver({HCI_H4_EVT, 0x0E, 0x04, 0x02, 0x03, 0x0C, 0x00}));
    pump();
    for (const char* t : {"hci_handle_evt_ind: discard event 0x05 before init",
                          "hci_cmd_cmpl_evt: discard opcode 0x1009 before init",
                          "!!*hci_cmd_status_evt: discard opcode 0x0406 before init",
                          "!**hci_cmd_cmpl_evt: unhandled opcode 0x0c03"})
        EXPECT_TRUE(has_trace(t)) << t;
    EXPECT_EQ(Bytes(hci.local_addr, hci.local_addr + 6), Bytes(6, 0));
    EXPECT_EQ(hci.cmd_credits, 2);  // the credits are taken all the same
    // every buffer went back to the transport
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    EXPECT_EQ(upper::state.calls.size(), 2u);  // the stack-down report: 0x0005 and 0x01B3
}

TEST_F(HciStartup, AclBeforeTheStartUpIsDropped)
{
    hci_h4_sim_fail_open(true);
    boot(false);
    auto* b = static_cast<uint8_t*>(bte_buffer_get(le_rx_frag_pool, 28));
    ASSERT_NE(b, nullptr);
    b[0] = HCI_H4_ACL;
    const Bytes acl = {0x40, 0x20, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00};
    std::memcpy(b + 20, acl.data(), acl.size());
    EXPECT_TRUE(hci_if_callback(HCI_IF_EVT_RX, 1, b, 28));
    pump();
    EXPECT_TRUE(has_trace("!!*hci_handle_acl_ind: discard ACL data before init"));
    EXPECT_EQ(in_use(le_rx_frag_pool), 0);
    EXPECT_EQ(l2c_link(0x0040), nullptr);  // no link took it
}

TEST_F(HciStartup, TransportDownClosesTheLinks)
{
    boot();
    connect(0x0040, {1, 2, 3, 4, 5, 6});
    connect(0x0041, {7, 8, 9, 10, 11, 12});
    ASSERT_EQ(hci.le_link_num, 2);
    ASSERT_TRUE(l2cap_send(0x0040, {0x01, 0x00, 0x04, 0x00, 0x0A}));
    ctl->hold_completed(true);
    pump();
    ASSERT_EQ(hci.le_credits, 3);
    ASSERT_EQ(sm_links_used(), 2);
    upper::state.calls.clear();

    ctl->close();
    pump();
    EXPECT_EQ(sm_links_used(), 0);
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{
                  "btif_act_info(11:22:33:44:55:66, 0x0165)",
                  "btif_le_local_dev_info(2101000000000000, pool 5, offset 28, 8, 8)"}));
    EXPECT_TRUE(has_trace("l2c_handle_hci_disconn_ind: handle 0x0041, cause 0x0166"));
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    EXPECT_EQ(l2c_link(0x0041), nullptr);
    EXPECT_EQ(hci.state, HCI_STATE_STARTED);
    EXPECT_EQ(hci.le_link_num, 0);
    EXPECT_EQ(hci.p_links[0].used, 0);
    EXPECT_EQ(hci.p_links[1].used, 0);
    EXPECT_EQ(hci.le_credits, hci.le_bufs);
    // a second report finds nothing to close
    EXPECT_FALSE(hci_if_callback(HCI_IF_EVT_DOWN, 0, nullptr, 0));
    pump();
    EXPECT_EQ(upper::state.calls.size(), 2u);
}

TEST_F(HciStartup, StopClosesTheLinksAndTheTransport)
{
    boot();
    connect(0x0040, {1, 2, 3, 4, 5, 6});
    ASSERT_NE(sm_find_link_by_handle(0x0040), nullptr);
    upper::state.calls.clear();
    hci_stop();
    pump();
    EXPECT_TRUE(upper::state.calls.empty());
    EXPECT_EQ(sm_links_used(), 0);
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    EXPECT_EQ(hci_if.state, HCI_IF_CLOSED);
    EXPECT_EQ(hci_h4_sim_counts().closes, 1u);
    EXPECT_TRUE(has_trace("!**hci_if_close"));
    EXPECT_EQ(hci.le_link_num, 0);
}

TEST_F(HciStartup, DeviceInfoAndCounters)
{
    boot();
    uint8_t info[15];
    hci_get_dev_info(info);
    EXPECT_EQ(Bytes(info, info + 15), cat({Bytes(ctl_cfg.bd_addr.begin(), ctl_cfg.bd_addr.end()),
                                           {0x21, 0x01, 0, 0, 0, 0, 0, 0},
                                           {8}}));
    trace_sim_clear();
    hci_dump();
    EXPECT_EQ(trace_lines(), std::vector<std::string>{
                                 "hci_dump: tx_pkt_cnt 0, tx_acked_pkt_cnt 13, rx_pkt_cnt 13, "
                                 "rx_acked_pkt_cnt 0, tx_acl_cnt 0, tx_acked_acl_cnt 0"});
}

TEST_F(HciStartup, ResetOnlyWhenReady)
{
    boot();
    connect(0x0040, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(sm_links_used(), 1);
    upper::state.calls.clear();
    hci_reset();
    EXPECT_EQ(sm_links_used(), 0);
    EXPECT_EQ(upper::state.calls,
              (std::vector<std::string>{
                  "btif_act_info(11:22:33:44:55:66, 0x0165)",
                  "btif_le_local_dev_info(2101000000000000, pool 5, offset 28, 8, 8)"}));
    EXPECT_EQ(l2c_link(0x0040), nullptr);
    EXPECT_EQ(hci.state, HCI_STATE_STARTED);
    EXPECT_EQ(hci.le_link_num, 0);
    upper::state.calls.clear();
    hci_reset();
    EXPECT_TRUE(upper::state.calls.empty());
}

TEST_F(HciStartup, HardwareErrorGoesUp)
{
    boot();
    upper::state.calls.clear();
    ctl->hardware_error(0x2A);
    pump();
    EXPECT_EQ(upper::state.calls, std::vector<std::string>{"btif_hw_error_info(0x2a)"});
    EXPECT_EQ(hci.state, HCI_STATE_READY);
}

TEST_F(HciStartup, InitWithoutLinksAndItsFailure)
{
    os_sim_set_stepped(true);
    ASSERT_TRUE(bte_sched_init());
    otp.max_link_num = 3;
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(hci_init());
    EXPECT_EQ(hci.p_links, nullptr);
    // the entry went with the failure: all six are free again
    uint8_t handles[6];
    for (auto& h : handles)
        ASSERT_TRUE(bte_coroutine_create(
            &h, [](void*) {}, nullptr));
    for (auto h : handles) ASSERT_TRUE(bte_coroutine_delete(h));

    otp.max_link_num = 0;
    ASSERT_TRUE(hci_init());
    EXPECT_EQ(hci.p_links, nullptr);
    EXPECT_EQ(hci.cmd_hdr_offset, HCI_CMD_HDR_OFFSET);
    EXPECT_EQ(hci.acl_rx_offset, 19);
    EXPECT_EQ(hci_alloc_link(Bytes(6, 1).data(), HCI_LINK_TYPE_LE, 0), nullptr);
}

}  // namespace
