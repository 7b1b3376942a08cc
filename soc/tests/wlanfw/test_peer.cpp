// The driver's side against the running firmware: the host-side stand-in of the driver sends
// commands through the mailboxes at random spacing while the firmware's tasks run on the OS
// layer; every command is executed once, in order, one per signal round, and its answer comes
// back as a C2H record, in order, with rising sequence numbers.

#include <random>
#include <vector>

#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

struct Executed {
    uint8_t id;
    uint16_t index;
};

std::vector<Executed> g_executed;
unsigned g_not_one_per_round;

// The dispatcher slot's recorder: notes the command and answers it with a C2H record.
void record_command(uint8_t cmd_id, uint8_t* p)
{
    if (TaskBitMap & SIG_H2C) ++g_not_one_per_round;  // this round's signal must be used up
    const uint16_t index = uint16_t(p[0] | p[1] << 8);
    g_executed.push_back({cmd_id, index});
    C2H_EVT_HDR r{};
    r.cmd_id = 0x10;
    r.cmd_len = 3;
    r.content[0] = cmd_id;
    r.content[1] = p[0];
    r.content[2] = p[1];
    C2HInQueue_Ptr(&r);
    SendSignalCommon_Ptr(SIG_C2H);
}

// What the H2C interrupt does: take the mailboxes, wake the common task.
void h2c_interrupt(void*)
{
    H2CInQueue_Ptr();
    ISRSendSignalCommon_Ptr(SIG_H2C);
}

using Peer = WlanfwTest;

TEST_F(Peer, TwoHundredCommandsAtRandomSpacing)
{
    os_sim_set_stepped(true);
    g_executed.clear();
    g_not_one_per_round = 0;
    WlanDriverSim driver;
    wifi_FW_init_ram();
    wlan_rtos_sim_set_ipc_message(1, 0);
    wlan_mac_sim_run_isr([](void*) { driver_fw_flow_ipc_int(); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    ASSERT_EQ(wifi_is_enable, 1);
    H2CCmdFunc_Ptr = record_command;

    const unsigned seed = 67;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<Executed> sent;
    unsigned burst = 0;
    for (uint16_t i = 0; i < 200; ++i) {
        const Executed cmd{uint8_t(0x40 + rng() % 0x40), i};
        const uint8_t payload[7] = {uint8_t(i), uint8_t(i >> 8), 0, 0, 0, 0, uint8_t(rng())};
        unsigned tries = 0;
        while (!driver.send(cmd.id, payload)) {  // its box still waits: let the firmware run
            ASSERT_TRUE(os_sim_advance_ms(1));
            ASSERT_LT(++tries, 50u) << "box never freed at command " << i;
        }
        sent.push_back(cmd);
        wlan_mac_sim_run_isr(h2c_interrupt, nullptr);
        // bursts of 1 to 14 commands (longer ones fill the ring), then a pause of 0 to 4 ms
        if (burst == 0) burst = 1 + rng() % 14;
        if (--burst == 0) {
            if (rng() % 2)
                ASSERT_TRUE(os_sim_pump());
            else
                ASSERT_TRUE(os_sim_advance_ms(uint32_t(rng() % 5)));
        }
    }
    for (unsigned i = 0; i < 20 && g_executed.size() < sent.size(); ++i)
        ASSERT_TRUE(os_sim_advance_ms(1));

    ASSERT_EQ(g_executed.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(g_executed[i].id, sent[i].id) << i;
        EXPECT_EQ(g_executed[i].index, sent[i].index) << i;
    }
    EXPECT_EQ(g_not_one_per_round, 0u);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR0), 0);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR1), WLANFW_ERR1_H2C_FULL);  // it did fill

    const std::vector<C2H_EVT_HDR> got = driver.received();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].cmd_id, 0x10) << i;
        EXPECT_EQ(got[i].cmd_seq, uint8_t(i)) << i;
        EXPECT_EQ(got[i].content[0], sent[i].id) << i;
        EXPECT_EQ(got[i].content[1] | got[i].content[2] << 8, sent[i].index) << i;
    }
    EXPECT_EQ(TaskBitMap, 0);
}

}  // namespace
