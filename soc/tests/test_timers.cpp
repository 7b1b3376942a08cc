// Entry timers: an expiry reaches the entry named in the timer id as message 0x0600 with entry,
// type and value; starting again restarts, stopping deletes.

#include <string>
#include <vector>

#include "blehost_timers.h"
#include "sched_fixture.h"

using namespace soctest;

namespace {

using Lines = std::vector<std::string>;

class Timers : public SchedTest {
   protected:
    Recorder entry;
    void SetUp() override
    {
        SchedTest::SetUp();
        start();
        add(entry);  // 16
    }
};

TEST_F(Timers, ExpiryDeliversEntryTypeAndValue)
{
    const struct {
        uint8_t type;
        uint16_t value;
        uint32_t ms;
    } cases[] = {{0x81, 0x0003, 30000}, {0x02, 0xFFFF, 1}, {0x00, 0x0000, 250}};
    for (const auto& c : cases) {
        calls.clear();
        void* timer = nullptr;
        const uint32_t id = BTE_TIMER_ID(entry.handle, c.type, c.value);
        ASSERT_TRUE(bte_timer_start(&timer, "l2c_default", id, c.ms));
        ASSERT_TRUE(os_sim_advance_ms(c.ms - 1));
        EXPECT_TRUE(calls.empty()) << c.ms;
        ASSERT_TRUE(os_sim_advance_ms(1));
        ASSERT_EQ(calls.size(), 1u) << c.ms;
        ASSERT_TRUE(calls[0].got);
        const bte_entry_msg_t& m = calls[0].msg;
        EXPECT_EQ(m.cmd, BTE_MSG_TIMER_EXPIRY);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
        EXPECT_EQ(bytes[4], entry.handle);
        EXPECT_EQ(bytes[5], c.type);
        EXPECT_EQ(bytes[6] | bytes[7] << 8, c.value);
        EXPECT_EQ(bte_timer_msg_entry(&m), entry.handle);
        EXPECT_EQ(bte_timer_msg_type(&m), c.type);
        EXPECT_EQ(bte_timer_msg_value(&m), c.value);
        // one shot
        ASSERT_TRUE(os_sim_advance_ms(10 * c.ms));
        EXPECT_EQ(calls.size(), 1u);
        bte_timer_stop(&timer);
    }
}

TEST_F(Timers, StartTracesTheNewTimerAndRestartsAnExistingOne)
{
    void* timer = nullptr;
    const uint32_t id = BTE_TIMER_ID(entry.handle, 2, 5);
    ASSERT_TRUE(bte_timer_start(&timer, "smp", id, 1000));
    EXPECT_EQ(trace_lines(), (Lines{"bte_timer_start: pp_handle " + ptr(&timer) +
                                    ", id 0x10020005, interval_ms 1000"}));
    EXPECT_EQ(trace_sim_type(0), 0x3F103603u);
    void* const created = timer;
    ASSERT_TRUE(os_sim_advance_ms(600));
    trace_sim_clear();
    ASSERT_TRUE(bte_timer_start(&timer, "smp", id, 1000));  // counts from now again
    EXPECT_EQ(trace_sim_count(), 0u);
    EXPECT_EQ(timer, created);
    ASSERT_TRUE(os_sim_advance_ms(999));
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_EQ(calls.size(), 1u);
    // after the expiry the slot still holds the timer: a new start fires again
    ASSERT_TRUE(bte_timer_start(&timer, "smp", id, 1000));
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(os_sim_timer_count(), 1u);
}

TEST_F(Timers, StopDeletesTheTimer)
{
    void* timer = nullptr;
    ASSERT_TRUE(bte_timer_start(&timer, "l2c_chann_rtx_le", BTE_TIMER_ID(16, 0x81, 1), 100));
    trace_sim_clear();
    bte_timer_stop(&timer);
    EXPECT_EQ(trace_lines(), (Lines{"bte_timer_stop: pp_handle " + ptr(&timer)}));
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(os_sim_timer_count(), 0u);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_TRUE(calls.empty());
    bte_timer_stop(&timer);  // an empty slot: nothing to delete
    EXPECT_EQ(trace_sim_count(), 2u);
}

TEST_F(Timers, StartWithoutSlotOrTimerFails)
{
    EXPECT_FALSE(bte_timer_start(nullptr, "x", BTE_TIMER_ID(16, 0, 0), 100));
    void* timer = nullptr;
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(bte_timer_start(&timer, "x", BTE_TIMER_ID(16, 0, 0), 100));
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(trace_sim_count(), 0u);
    EXPECT_EQ(os_sim_timer_count(), 0u);
}

TEST_F(Timers, ExpiryForAnEntryThatIsGoneIsTracedAndDropped)
{
    void* timer = nullptr;
    ASSERT_TRUE(bte_timer_start(&timer, "t", BTE_TIMER_ID(entry.handle, 1, 2), 50));
    ASSERT_TRUE(bte_coroutine_delete(entry.handle));
    trace_sim_clear();
    ASSERT_TRUE(os_sim_advance_ms(50));
    ASSERT_GE(trace_sim_count(), 1u);
    EXPECT_EQ(trace_sim_text(0),
              std::string("!!!bte_entry_msg_send_intern: bte_timer_callback<25> handle 16 not "
                          "created"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(bte_sched_get_msg_count(), 8);
}

TEST_F(Timers, ExpiriesOfSeveralTimersArriveInTimeOrder)
{
    Recorder other;
    add(other);  // 17
    void *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    ASSERT_TRUE(bte_timer_start(&t1, "a", BTE_TIMER_ID(16, 1, 1), 300));
    ASSERT_TRUE(bte_timer_start(&t2, "b", BTE_TIMER_ID(17, 1, 2), 100));
    ASSERT_TRUE(bte_timer_start(&t3, "c", BTE_TIMER_ID(16, 1, 3), 200));
    ASSERT_TRUE(os_sim_advance_ms(300));
    ASSERT_EQ(calls.size(), 3u);
    const std::pair<uint8_t, uint16_t> expected[] = {{17, 2}, {16, 3}, {16, 1}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(calls[i].handle, expected[i].first) << i;
        EXPECT_EQ(bte_timer_msg_value(&calls[i].msg), expected[i].second) << i;
    }
}

}  // namespace
