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

// The whole road with the firmware's own parts: the driver writes a mailbox, the MAC raises the
// H2C interrupt on line 26, the firmware's interrupt handler queues the command, the common
// task runs the dispatcher and the handler, and the handler's C2H record comes back.
TEST_F(Peer, HandlersAnswerThroughTheRealInterruptAndTasks)
{
    os_sim_set_stepped(true);
    WlanDriverSim driver;
    wifi_FW_init_ram();
    wlan_rtos_sim_set_ipc_message(1, 0);
    wlan_mac_sim_run_isr([](void*) { driver_fw_flow_ipc_int(); }, nullptr);
    ASSERT_TRUE(os_sim_pump());
    ASSERT_EQ(wifi_is_enable, 1);
    ASSERT_EQ(wlan_mac_sim_irq_handler(WLAN_IRQ_WLAN),
              reinterpret_cast<void*>(&WLAN_INT_HDL_RAM_5934D));
    wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready

    struct Step {
        uint8_t id;
        std::vector<uint8_t> payload;
    };
    std::vector<Step> steps;
    for (uint8_t ch = 1; ch <= 13; ++ch) steps.push_back({0x1C, {ch, 0, 0}});
    steps.push_back({0x1E, {0x0F, 0xFF}});
    steps.push_back({0xFF, {1}});  // an id without a row: the unknown-id path
    steps.push_back({0x1E, {0x00, 0x00}});
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<uint8_t> p = steps[i].payload;
        p.resize(WLANFW_H2C_PAYLOAD);
        unsigned tries = 0;
        while (!driver.send(steps[i].id, p.data())) {
            ASSERT_TRUE(os_sim_advance_ms(1));
            ASSERT_LT(++tries, 50u) << "box never freed at step " << i;
        }
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);  // the MAC's H2C interrupt
        if (i % 3 == 2) {
            ASSERT_TRUE(os_sim_pump());
        }
    }
    for (unsigned i = 0; i < 20 && driver.received().size() < 15; ++i)
        ASSERT_TRUE(os_sim_advance_ms(1));

    const std::vector<C2H_EVT_HDR> got = driver.received();
    ASSERT_EQ(got.size(), 15u);
    for (uint8_t ch = 1; ch <= 13; ++ch) {
        EXPECT_EQ(got[ch - 1].cmd_id, C2HID_CURRENT_CHANNEL);
        EXPECT_EQ(got[ch - 1].content[0], ch);
        EXPECT_EQ(got[ch - 1].cmd_len, 7);
    }
    EXPECT_EQ(got[13].cmd_id, C2HID_TX_PAUSE_RPT);
    EXPECT_EQ(got[13].content[0], 0x0F);  // the driver's mask applied
    EXPECT_EQ(got[13].content[1], 0x0F);
    EXPECT_EQ(got[14].content[0], 0x0F);  // mask 0: reported only
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].cmd_seq, uint8_t(i)) << i;
    }
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR0), FES0_H2C_CMDID);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR_CMDID), 0xFF);
    EXPECT_EQ(wlan_rom_sim_count("PHY_SwitchChannel"), 13u);
    EXPECT_EQ(TaskBitMap, 0);
}

}  // namespace
