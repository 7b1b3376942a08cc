// The HCI transport interface: the "HCI I/F" task between a recording callback (in the place of
// the HCI layer) and the host's H4 transport, whose far end is the fake controller.

#include <cstring>
#include <memory>

#include "blehost_fixpools.h"
#include "blehost_scheduler.h"
#include "blehost_syspools.h"
#include "fake_controller.h"
#include "h4_sim.h"
#include "hci_if.h"
#include "soc_test.h"

using namespace soctest;
using fakectl::Bytes;
using fakectl::cat;
using fakectl::le16;

namespace {

struct Event {
    uint8_t event, status;
    uint8_t* buf;
    uint16_t len;
    Bytes bytes;  // what the buffer held
};

std::vector<Event> events;
bool keep_rx = true;

bool record(uint8_t event, uint8_t status, uint8_t* p_buf, uint16_t len)
{
    Event e{event, status, p_buf, len, {}};
    if (p_buf != nullptr) e.bytes.assign(p_buf, p_buf + len);
    events.push_back(e);
    return event == HCI_IF_EVT_RX && keep_rx;
}

std::vector<int> event_codes()
{
    std::vector<int> out;
    for (const auto& e : events) out.push_back(e.event);
    return out;
}

class HciTransport : public SocTest {
   protected:
    std::unique_ptr<fakectl::FakeController> ctl;

    void SetUp() override
    {
        SocTest::SetUp();
        events.clear();
        keep_rx = true;
        hci_h4_sim_reset();
        os_sim_set_stepped(true);
        ASSERT_TRUE(bte_sys_init());  // ACL comes in buffers of le_rx_frag_pool
        fakectl::Config cfg;
        cfg.answer = false;  // the bytes the host writes are all these tests look at
        ctl = std::make_unique<fakectl::FakeController>(cfg);
    }

    void TearDown() override
    {
        SocTest::TearDown();
        hci_h4_sim_reset();
        ctl.reset();
        hci_if_pre_deinit = 0;
        std::memset(&hci_if, 0, sizeof hci_if);
        bte_sys_deinit();
        bte_deinit_flow = 0;
        expect_blocks_back();
    }

    void open()
    {
        ASSERT_TRUE(hci_if_open(record));
        ASSERT_TRUE(ctl->pump());
        ASSERT_EQ(hci_if.state, HCI_IF_OPEN);
        events.clear();
    }

    uint32_t queued(void* q)
    {
        uint32_t n = 0;
        EXPECT_TRUE(os_msg_queue_peek(q, &n));
        return n;
    }
};

// A command packet: H4 type, opcode, no parameters.
Bytes command(uint16_t opcode)
{
    return cat({{HCI_H4_CMD}, le16(opcode), {0}});
}

TEST_F(HciTransport, OpenStartsTheTaskAndReportsTheResult)
{
    ASSERT_TRUE(hci_if_open(record));
    EXPECT_EQ(hci_if.state, HCI_IF_CLOSED);  // nothing runs before the task gets its turn
    ASSERT_TRUE(ctl->pump());
    EXPECT_NE(os_sim_task_find("HCI I/F"), nullptr);
    EXPECT_EQ(hci_if.p_task, os_sim_task_find("HCI I/F"));
    EXPECT_EQ(hci_if.state, HCI_IF_OPEN);
    EXPECT_EQ(hci_if.p_proto, &hci_h4_proto);
    EXPECT_EQ(hci_if.proto_word, 32u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, HCI_IF_EVT_OPEN);
    EXPECT_EQ(events[0].status, 1);
}

TEST_F(HciTransport, ReopenReusesTheTaskAndOnlyPostsOpen)
{
    open();
    void* const task = hci_if.p_task;
    void* const queue = hci_if.p_msg_q;
    const uint32_t tasks = os_sim_task_count();
    ASSERT_TRUE(hci_if_open(record));
    EXPECT_TRUE(has_trace("!**hci_if_open: reopen"));
    EXPECT_EQ(queued(hci_if.p_msg_q), 1u);
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(hci_if.p_task, task);
    EXPECT_EQ(hci_if.p_msg_q, queue);
    EXPECT_EQ(os_sim_task_count(), tasks);
    EXPECT_EQ(hci_h4_sim_counts().opens, 2u);
    EXPECT_EQ(event_codes(), std::vector<int>{HCI_IF_EVT_OPEN});
}

TEST_F(HciTransport, OpenFailureAndCloseReachTheCallback)
{
    hci_h4_sim_fail_open(true);
    ASSERT_TRUE(hci_if_open(record));
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, HCI_IF_EVT_OPEN);
    EXPECT_EQ(events[0].status, 0);
    EXPECT_EQ(hci_if.state, HCI_IF_CLOSED);

    hci_h4_sim_fail_open(false);
    events.clear();
    ASSERT_TRUE(hci_if_open(record));
    ASSERT_TRUE(ctl->pump());
    ASSERT_TRUE(hci_if_close());
    EXPECT_TRUE(has_trace("!**hci_if_close"));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(event_codes(), (std::vector<int>{HCI_IF_EVT_OPEN, HCI_IF_EVT_CLOSED}));
    EXPECT_EQ(events[1].status, 1);
    EXPECT_EQ(hci_if.state, HCI_IF_CLOSED);
    EXPECT_EQ(hci_h4_sim_counts().closes, 1u);
}

TEST_F(HciTransport, OpenIsRefusedWhileTheTearDownIsDeferred)
{
    hci_if_pre_deinit = 1;
    EXPECT_FALSE(hci_if_open(record));
    EXPECT_EQ(hci_if.p_task, nullptr);
    EXPECT_EQ(os_sim_task_find("HCI I/F"), nullptr);
}

TEST_F(HciTransport, OnePacketInFlightTheNextAfterItsSentReport)
{
    open();
    hci_h4_sim_hold_sent(true);
    Bytes a = command(0x1001), b = command(0x1002);
    ASSERT_TRUE(hci_if_write(a.data(), uint16_t(a.size())));
    ASSERT_TRUE(hci_if_write(b.data(), uint16_t(b.size())));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(ctl->opcodes(), std::vector<uint16_t>{0x1001});  // b waits in the queue
    EXPECT_EQ(hci_if.p_tx_buf, a.data());
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(hci_h4_sim_release_sent(), 1u);
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(ctl->opcodes(), (std::vector<uint16_t>{0x1001, 0x1002}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, HCI_IF_EVT_TX);
    EXPECT_EQ(events[0].status, 1);
    EXPECT_EQ(events[0].buf, a.data());
    EXPECT_EQ(events[0].len, a.size());

    EXPECT_EQ(hci_h4_sim_release_sent(), 1u);
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].buf, b.data());
    EXPECT_EQ(hci_if.p_tx_buf, nullptr);
}

TEST_F(HciTransport, AclGoesOutFromItsTypeByteAndIsReportedAsWritten)
{
    open();
    // the 8-byte prefix starts with a copy of the type byte; the packet follows it
    const Bytes acl = {HCI_H4_ACL, 0x40, 0x00, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00, 0x0A};
    Bytes buf = cat({{HCI_H4_ACL}, Bytes(7, 0xEE), acl});
    ASSERT_TRUE(hci_if_write(buf.data(), uint16_t(buf.size())));
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(ctl->host_acl.size(), 1u);
    EXPECT_EQ(ctl->host_acl[0].handle, 0x40);
    EXPECT_EQ(ctl->host_acl[0].data, (Bytes{0x01, 0x00, 0x04, 0x00, 0x0A}));
    EXPECT_TRUE(ctl->commands.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].buf, buf.data());
    EXPECT_EQ(events[0].len, buf.size());
}

TEST_F(HciTransport, FullTransmitQueueRefusesAndPostsNothing)
{
    open();
    std::vector<Bytes> pkts(HCI_IF_XMIT_Q_NUM + 1, command(0x1009));
    for (int i = 0; i < HCI_IF_XMIT_Q_NUM; ++i)
        ASSERT_TRUE(hci_if_write(pkts[i].data(), uint16_t(pkts[i].size()))) << i;
    trace_sim_clear();
    EXPECT_FALSE(hci_if_write(pkts.back().data(), uint16_t(pkts.back().size())));
    EXPECT_EQ(queued(hci_if.p_msg_q), uint32_t(HCI_IF_XMIT_Q_NUM));
    EXPECT_EQ(queued(hci_if.p_xmit_q), uint32_t(HCI_IF_XMIT_Q_NUM));
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"!!!hci_if_dump_msg_info: msg_q 16, xmit_q 16, cfm_q 0"});
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(ctl->commands.size(), size_t(HCI_IF_XMIT_Q_NUM));
}

TEST_F(HciTransport, WritesAndConfirmationsAreRefusedInTheDeinitFlow)
{
    open();
    Bytes a = command(0x1009);
    for (uint8_t flow : {0x01, 0x02}) {
        bte_deinit_flow = flow;
        trace_sim_clear();
        EXPECT_FALSE(hci_if_write(a.data(), uint16_t(a.size())));
        EXPECT_FALSE(hci_if_confirm(a.data()));
        EXPECT_EQ(trace_sim_count(), 0u);
        EXPECT_EQ(queued(hci_if.p_msg_q), 0u);
    }
}

TEST_F(HciTransport, ReceivedPacketsAndTheirBuffers)
{
    open();
    ctl->send_event(0x0E, {0x01, 0x00, 0x00});
    ctl->send_raw({HCI_H4_ACL, 0x40, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC});
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(events.size(), 2u);

    // an event in a buffer of the transport's own, from its type byte on
    EXPECT_EQ(events[0].event, HCI_IF_EVT_RX);
    EXPECT_EQ(events[0].bytes, (Bytes{HCI_H4_EVT, 0x0E, 0x03, 0x01, 0x00, 0x00}));
    EXPECT_FALSE(bte_pool_boundary_check(events[0].buf));
    // ACL in a buffer of le_rx_frag_pool, the header at 20
    const auto& acl = events[1];
    ASSERT_EQ(acl.len, H4_SIM_ACL_HDR_OFFSET + 4 + 3);
    EXPECT_EQ(acl.bytes[0], HCI_H4_ACL);
    EXPECT_EQ(Bytes(acl.bytes.begin() + H4_SIM_ACL_HDR_OFFSET, acl.bytes.end()),
              (Bytes{0x40, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(bte_pool_boundary_check(acl.buf));
    EXPECT_EQ(bte_pool_table[le_rx_frag_pool].buf_used, 1);

    // the transport's buffer comes back through the confirmation queue and is freed there
    const uint32_t blocks = os_sim_mem_blocks();
    EXPECT_TRUE(bte_buffer_put(events[0].buf));
    EXPECT_EQ(queued(hci_if.p_cfm_q), 1u);
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(hci_h4_sim_counts().returned, 1u);
    EXPECT_EQ(os_sim_mem_blocks(), blocks - 1);
    // the pool's buffer goes back to the pool
    EXPECT_TRUE(bte_buffer_put(acl.buf));
    EXPECT_EQ(bte_pool_table[le_rx_frag_pool].buf_used, 0);
    EXPECT_EQ(hci_h4_sim_counts().returned, 1u);
}

TEST_F(HciTransport, PacketsSplitAcrossReadsAndUnknownTypes)
{
    open();
    const Bytes evt = {HCI_H4_EVT, 0x13, 0x05, 0x01, 0x40, 0x00, 0x01, 0x00};
    ctl->send_raw(Bytes(evt.begin(), evt.begin() + 2));
    ASSERT_TRUE(ctl->pump());
    EXPECT_TRUE(events.empty());
    ctl->send_raw(cat({Bytes(evt.begin() + 2, evt.end()), {0x07}}));
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, evt);
    EXPECT_EQ(events[1].bytes, Bytes{0x07});  // a type the transport does not know, alone
    // both are the transport's own buffers and go back to it
    for (const auto& e : events) EXPECT_TRUE(bte_buffer_put(e.buf));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(hci_h4_sim_counts().returned, 2u);
}

TEST_F(HciTransport, AclWithoutAPoolBufferIsDropped)
{
    open();
    // longer than the pool's buffers hold (27 + 30 bytes with the header at 20)
    ctl->send_raw(cat({{HCI_H4_ACL, 0x40, 0x20}, le16(40), Bytes(40, 0x11)}));
    ASSERT_TRUE(ctl->pump());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(hci_h4_sim_counts().rx_dropped, 1u);
    EXPECT_EQ(bte_pool_table[le_rx_frag_pool].buf_used, 0);
}

TEST_F(HciTransport, EndOfInputIsTheTransportGoingDown)
{
    open();
    ctl->close();
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(event_codes(), std::vector<int>{HCI_IF_EVT_DOWN});
    // a write then finds the transport gone: the packet is reported lost, not kept
    Bytes a = command(0x1009);
    ASSERT_TRUE(hci_if_write(a.data(), uint16_t(a.size())));
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, HCI_IF_EVT_TX);
    EXPECT_EQ(events[1].status, 0);
    EXPECT_EQ(events[1].buf, a.data());
    EXPECT_EQ(hci_if.p_tx_buf, nullptr);
    EXPECT_EQ(hci_h4_sim_counts().send_failures, 1u);
}

TEST_F(HciTransport, UnknownMessagesAndTheQueueBalance)
{
    open();
    // free message places against free data places: 64 - n > 32 - xmit - cfm
    EXPECT_TRUE(hci_if_check_msg_queue());
    const uint8_t junk = 0x55;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(os_msg_send(hci_if.p_msg_q, &junk, 0));
    EXPECT_FALSE(hci_if_check_msg_queue());
    ASSERT_TRUE(ctl->pump());
    EXPECT_TRUE(hci_if_check_msg_queue());
    EXPECT_EQ(count_traces_starting("!!!hci_if_task: unknown msg 0x55"), 32u);
}

TEST_F(HciTransport, SelfEndingTaskGoesAtItsNextWake)
{
    otp.bte_task_mode = OTP_BTE_TASK_SELF_END;
    open();
    bte_deinit_flow = 0x02;
    hci_if_del_task();
    EXPECT_EQ(hci_if.p_task, nullptr);
    EXPECT_EQ(hci_if.p_msg_q, nullptr);
    EXPECT_EQ(hci_if.p_xmit_q, nullptr);
    EXPECT_EQ(hci_if.p_cfm_q, nullptr);
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(os_sim_task_find("HCI I/F"), nullptr);
    EXPECT_EQ(bte_deinit_flow, 0);  // the task cleared its bit on the way out
    EXPECT_EQ(hci_h4_sim_counts().pre_deinit[0], 0u);
}

TEST_F(HciTransport, TearDownAtOnceWhenNoWriteIsUnderWay)
{
    open();
    hci_if_del_task();
    EXPECT_EQ(hci_h4_sim_counts().pre_deinit[0], 1u);
    EXPECT_EQ(os_sim_task_find("HCI I/F"), nullptr);
    EXPECT_EQ(hci_if.p_task, nullptr);
    EXPECT_EQ(hci_if.p_msg_q, nullptr);
    hci_if_deinit();
    EXPECT_EQ(hci_h4_sim_counts().deinits, 1u);
    EXPECT_EQ(hci_h4_sim_counts().pre_deinit[1], 1u);
    EXPECT_EQ(hci_if.callback, nullptr);
    EXPECT_EQ(hci_if.p_proto, &hci_h4_proto);  // the transport's table and word stay
    EXPECT_EQ(hci_if.proto_word, 32u);
    // and it opens again from scratch
    ASSERT_TRUE(hci_if_open(record));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(hci_if.state, HCI_IF_OPEN);
}

TEST_F(HciTransport, TearDownAfterAWriteIsLeftToTheTask)
{
    open();
    hci_h4_sim_hold_sent(true);
    Bytes a = command(0x1001), b = command(0x1002);
    ASSERT_TRUE(hci_if_write(a.data(), uint16_t(a.size())));
    ASSERT_TRUE(ctl->pump());
    ASSERT_EQ(hci_if.last_msg, HCI_IF_MSG_TX_REQ);

    hci_if_del_task();
    EXPECT_EQ(hci_if_pre_deinit, 1);
    EXPECT_NE(os_sim_task_find("HCI I/F"), nullptr);
    hci_if_deinit();  // deferred: nothing yet
    EXPECT_EQ(hci_h4_sim_counts().deinits, 0u);
    EXPECT_FALSE(hci_if_open(record));

    // the next write request ends it
    ASSERT_TRUE(hci_if_write(b.data(), uint16_t(b.size())));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(os_sim_task_find("HCI I/F"), nullptr);
    EXPECT_EQ(hci_if_pre_deinit, 0);
    EXPECT_EQ(hci_if.p_task, nullptr);
    EXPECT_EQ(hci_if.p_msg_q, nullptr);
    EXPECT_EQ(hci_h4_sim_counts().deinits, 1u);
    EXPECT_EQ(hci_h4_sim_counts().pre_deinit[0], 1u);
    EXPECT_EQ(hci_h4_sim_counts().pre_deinit[1], 1u);
}

}  // namespace

// A layer above that gives every buffer straight back from the callback, as the HCI layer does
// with packets it cannot queue: a burst of more events than the confirmation queue holds is
// handed up as fast as the buffers come back, and none is lost.
TEST_F(HciTransport, ABurstLongerThanTheConfirmationQueueLosesNoBuffer)
{
    open();
    keep_rx = false;
    static const auto give_back = [](uint8_t event, uint8_t status, uint8_t* p_buf, uint16_t len) {
        record(event, status, p_buf, len);
        if (event == HCI_IF_EVT_RX && p_buf != nullptr) {
            EXPECT_TRUE(bte_buffer_put(p_buf));
        }
        return false;
    };
    hci_if.callback = give_back;
    const Bytes evt = {HCI_H4_EVT, 0x0E, 0x03, 0x01, 0x00, 0x00};
    Bytes burst;
    for (int i = 0; i < 3 * HCI_IF_CFM_Q_NUM; ++i) burst.insert(burst.end(), evt.begin(), evt.end());
    trace_sim_clear();
    ctl->send_raw(burst);
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(events.size(), size_t(3 * HCI_IF_CFM_Q_NUM));
    EXPECT_EQ(hci_h4_sim_counts().returned, uint32_t(3 * HCI_IF_CFM_Q_NUM));
    EXPECT_EQ(count_traces_starting("!!!hci_if_dump_msg_info"), 0u);
    EXPECT_EQ(queued(hci_if.p_cfm_q), 0u);
}

// A write or confirmation whose item is queued is the transport's from then on, even when its
// wake-up message finds the message queue full: it reports success (the caller must not free
// the buffer) and the item goes with a later message.
TEST_F(HciTransport, AQueuedItemIsTakenEvenWhenItsWakeUpCannotBePosted)
{
    open();
    const auto fill_messages = [&] {
        // "buffer returned" messages: harmless with nothing to return
        uint8_t code = HCI_IF_MSG_BUF_RETURNED;
        while (os_msg_send(hci_if.p_msg_q, &code, 0)) {
        }
        ASSERT_EQ(queued(hci_if.p_msg_q), uint32_t(HCI_IF_MSG_Q_NUM));
    };

    // a write
    fill_messages();
    Bytes a = command(0x1001), b = command(0x1002);
    trace_sim_clear();
    EXPECT_TRUE(hci_if_write(a.data(), uint16_t(a.size())));
    EXPECT_EQ(queued(hci_if.p_xmit_q), 1u);
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"!!!hci_if_dump_msg_info: msg_q 64, xmit_q 1, cfm_q 0"});
    ASSERT_TRUE(ctl->pump());
    EXPECT_TRUE(ctl->commands.empty());  // no request message took it yet
    ASSERT_TRUE(hci_if_write(b.data(), uint16_t(b.size())));
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(ctl->opcodes(), (std::vector<uint16_t>{0x1001, 0x1002}));

    // a confirmation: the returned buffer is freed by the next "buffer returned"
    auto* buf = static_cast<uint8_t*>(os_mem_alloc(0, 8));
    const uint32_t blocks = os_sim_mem_blocks();
    const uint32_t returned = hci_h4_sim_counts().returned;
    fill_messages();
    trace_sim_clear();
    EXPECT_TRUE(hci_if_confirm(buf));
    EXPECT_EQ(queued(hci_if.p_cfm_q), 1u);
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"!!!hci_if_dump_msg_info: msg_q 64, xmit_q 0, cfm_q 1"});
    ASSERT_TRUE(ctl->pump());
    EXPECT_EQ(hci_h4_sim_counts().returned, returned + 1);
    EXPECT_EQ(os_sim_mem_blocks(), blocks - 1);
}
