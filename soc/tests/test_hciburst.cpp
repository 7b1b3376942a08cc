// Bursts of received events: the transport's buffers come back through a confirmation queue of
// HCI_IF_CFM_Q_NUM places, so a read that hands up more events than that at once must not lose
// the buffers that find the queue full.

#include "hci_fixture.h"

using namespace soctest;

namespace {

class HciBurst : public HciTest {};

// A Command Complete for no command: it only gives the credit back.
const Bytes kNop = {HCI_H4_EVT, 0x0E, 0x03, 0x01, 0x00, 0x00};

TEST_F(HciBurst, EveryEventBufferOfABurstComesBack)
{
    for (size_t n : {size_t(HCI_IF_CFM_Q_NUM), size_t(HCI_IF_CFM_Q_NUM) + 1, size_t(40)}) {
        boot();
        const h4_sim_counts_t before = hci_h4_sim_counts();
        const uint32_t blocks = os_sim_mem_blocks();
        trace_sim_clear();
        Bytes burst;
        for (size_t i = 0; i < n; ++i) burst.insert(burst.end(), kNop.begin(), kNop.end());
        ctl->send_raw(burst);  // one write: the transport reads it at once
        pump();
        const h4_sim_counts_t after = hci_h4_sim_counts();
        EXPECT_EQ(after.rx_packets - before.rx_packets, n) << n;
        EXPECT_EQ(after.returned - before.returned, n) << n << " events, every buffer returned";
        EXPECT_EQ(os_sim_mem_blocks(), blocks) << n;
        EXPECT_EQ(count_traces_starting("!!!hci_if_dump_msg_info"), 0u) << n;
        EXPECT_EQ(hci.cmd_credits, 1) << n;
        // the stack still works after it: a command goes out and is answered
        const size_t sent = ctl->commands.size();
        ASSERT_TRUE(hci_cmd_null_param(0x1009));  // Read BD_ADDR
        pump();
        ASSERT_EQ(ctl->commands.size(), sent + 1) << n;
        EXPECT_EQ(ctl->commands[sent].opcode, 0x1009) << n;
        again();
    }
}

}  // namespace
