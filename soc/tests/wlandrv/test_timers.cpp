// The timer shims over the RTOS software timers, on the OS layer's virtual clock: preparing,
// one-shot expiry, restarts, cancels and deletes, the tracking list and its take-down, and the
// failures of the RTOS and of the allocation.

#include <vector>

#include "wlan_rtos.h"
#include "wlandrv_fixture.h"

namespace {

struct Counter {
    int calls = 0;
    uint64_t last_ms = 0;
};

void count_call(void* p)
{
    auto* c = static_cast<Counter*>(p);
    ++c->calls;
    c->last_ms = os_sim_now_ms();
}

class Timers : public WlandrvTest {};

TEST_F(Timers, PreparedTimerFiresOnceAndRestartsWithModTimer)
{
    bring_up();
    Counter c;
    _timer t{};
    wlx_init_timer(&t, adapter(0), count_call, &c, "test");
    ASSERT_NE(t.timer_hdl, nullptr);
    EXPECT_EQ(timer_pending(&t), 1);
    EXPECT_EQ(timer_used_num, 1);
    EXPECT_EQ(max_timer_used_num, 1u);
    EXPECT_EQ(rtos_timer_is_active(t.timer_hdl), 0) << "prepared, not started";

    wlx_set_timer(&t, 100);
    ASSERT_TRUE(os_sim_advance_ms(99));
    EXPECT_EQ(c.calls, 0);
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.last_ms, 100u);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(c.calls, 1) << "a shim timer is one-shot";

    // setting a running timer again starts its delay anew
    mod_timer(&t, 100);
    ASSERT_TRUE(os_sim_advance_ms(50));
    mod_timer(&t, 100);
    ASSERT_TRUE(os_sim_advance_ms(60));
    EXPECT_EQ(c.calls, 1);
    ASSERT_TRUE(os_sim_advance_ms(40));
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(c.last_ms, 1100u + 50u + 100u);

    wlx_del_timer(&t);
    EXPECT_EQ(t.timer_hdl, nullptr);
    EXPECT_EQ(timer_pending(&t), 0);
    EXPECT_EQ(timer_used_num, 0);
    EXPECT_EQ(max_timer_used_num, 1u) << "the high-water mark stays";
    EXPECT_EQ(wlan_rtos_sim_timer_count(), 0u);
    EXPECT_EQ(printed(), "");
}

TEST_F(Timers, ACallbackThatSetsItsTimerAgainRunsPeriodically)
{
    bring_up();
    struct Periodic {
        _timer t{};
        std::vector<uint64_t> at;
    } p;
    wlx_init_timer(
        &p.t, nullptr,
        [](void* ctx) {
            auto* self = static_cast<Periodic*>(ctx);
            self->at.push_back(os_sim_now_ms());
            if (self->at.size() < 3) wlx_set_timer(&self->t, 100);
        },
        &p, "periodic");
    wlx_set_timer(&p.t, 100);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(p.at, (std::vector<uint64_t>{100, 200, 300}));
    EXPECT_EQ(printed(), "");
    wlx_del_timer(&p.t);
}

TEST_F(Timers, CancelStopsAndInitTimerStopsARunningTimer)
{
    bring_up();
    Counter c;
    _timer t{};
    wlx_init_timer(&t, nullptr, count_call, &c, "test");
    mod_timer(&t, 100);
    EXPECT_EQ(wlx_cancel_timer(&t), 0);
    ASSERT_TRUE(os_sim_advance_ms(500));
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(timer_pending(&t), 1) << "a cancelled timer stays prepared";

    mod_timer(&t, 100);
    init_timer(&t);  // a prepared, running timer is stopped
    ASSERT_TRUE(os_sim_advance_ms(500));
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(timer_used_num, 1) << "init_timer of a prepared timer adds no entry";

    mod_timer(&t, 10);
    ASSERT_TRUE(os_sim_advance_ms(10));
    EXPECT_EQ(c.calls, 1);
    del_timer_sync(&t);
    del_timer_sync(&t);  // without a handle nothing happens
    EXPECT_EQ(timer_used_num, 0);
}

TEST_F(Timers, ModTimerBeforeTheFirstInterfaceIsUpDoesNothing)
{
    Counter c;
    _timer t{};
    t.function = count_call;
    t.data = &c;
    mod_timer(&t, 10);
    EXPECT_EQ(t.timer_hdl, nullptr) << "not prepared";
    EXPECT_EQ(timer_used_num, 0);
    EXPECT_EQ(wlan_rtos_sim_timer_count(), 0u);
    ASSERT_TRUE(os_sim_advance_ms(100));
    EXPECT_EQ(c.calls, 0);

    // init_timer without a callback prepares nothing either
    _timer bare{};
    init_timer(&bare);
    EXPECT_EQ(bare.timer_hdl, nullptr);
}

TEST_F(Timers, TakeDownForgetsEntriesAndALateExpiryFindsNone)
{
    bring_up();
    Counter c;
    _timer a{}, b{};
    const uint32_t blocks = os_sim_mem_blocks();
    wlx_init_timer(&a, nullptr, count_call, &c, "a");
    wlx_init_timer(&b, nullptr, count_call, &c, "b");
    EXPECT_EQ(max_timer_used_num, 2u);
    EXPECT_EQ(os_sim_mem_blocks(), blocks + 2) << "one list entry per timer";
    mod_timer(&a, 100);

    deinit_timer_wrapper();
    EXPECT_EQ(printed(), "\n\r[deinit_timer_wrapper] Need to delete 2 timer_entry");
    EXPECT_EQ(os_sim_mem_blocks(), blocks) << "the entries are freed";
    EXPECT_EQ(timer_used_num, 2) << "the counter is left as it is";
    EXPECT_NE(a.timer_hdl, nullptr) << "the RTOS timers are left as they are";

    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(100));
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(printed(), "\n\r[timer_wrapper] Fail to find the timer_entry in timer table");

    // no entries, no message
    init_timer_wrapper();
    clear_printed();
    deinit_timer_wrapper();
    EXPECT_EQ(printed(), "");
}

TEST_F(Timers, FailuresLeaveTheTimerUnprepared)
{
    bring_up();
    Counter c;

    // the RTOS cannot make the timer
    _timer t{};
    wlan_rtos_sim_fail_timer_create(1);
    wlx_init_timer(&t, nullptr, count_call, &c, "t");
    EXPECT_EQ(t.timer_hdl, nullptr);
    EXPECT_EQ(printed(), "\n\r[init_timer] Fail to init timer");
    EXPECT_EQ(timer_used_num, 0);

    // mod_timer prepares, fails the same way and does not start it
    clear_printed();
    wlan_rtos_sim_fail_timer_create(1);
    mod_timer(&t, 10);
    EXPECT_EQ(t.timer_hdl, nullptr);
    EXPECT_EQ(printed(), "\n\r[mod_timer] Fail to init timer");
    ASSERT_TRUE(os_sim_advance_ms(50));
    EXPECT_EQ(c.calls, 0);

    // no memory for the list entry: the RTOS timer is deleted again
    clear_printed();
    os_sim_mem_fail_nth(1);
    init_timer(&t);
    EXPECT_EQ(t.timer_hdl, nullptr);
    EXPECT_EQ(printed(), "\n\r[init_timer] Fail to alloc timer_entry");
    EXPECT_EQ(wlan_rtos_sim_timer_count(), 0u);

    // the RTOS refuses the new period
    clear_printed();
    init_timer(&t);
    ASSERT_NE(t.timer_hdl, nullptr);
    wlan_rtos_sim_fail_timer_period(1);
    mod_timer(&t, 10);
    EXPECT_EQ(printed(), "\n\r[mod_timer] Fail to set timer period");
    ASSERT_TRUE(os_sim_advance_ms(50));
    EXPECT_EQ(c.calls, 0);
    del_timer_sync(&t);
}

}  // namespace
