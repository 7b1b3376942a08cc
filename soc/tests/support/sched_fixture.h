// A started entry scheduler for the scheduler and timer tests: the stand-in runs stepped, so
// the upper stack task works only while the test pumps, and entries that record every call.
#pragma once

#include <string>
#include <vector>

#include "blehost_scheduler.h"
#include "soc_test.h"

namespace soctest {

// What one handler call of a recording entry saw: its entry and the message it took.
struct Call {
    uint8_t handle;
    bool got;
    bte_entry_msg_t msg;
};

struct Recorder;
using OnCall = void (*)(Recorder& r, const Call& c);

// An entry whose handler takes one message per call and logs it.
struct Recorder {
    uint8_t handle = 0;
    std::vector<Call>* log = nullptr;
    OnCall on_call = nullptr;  // runs after the call is logged
    int depth = 0;             // calls of this handler under way
    int max_depth = 0;
};

inline void record_call(void* p)
{
    auto& r = *static_cast<Recorder*>(p);
    if (++r.depth > r.max_depth) r.max_depth = r.depth;
    Call c{r.handle, false, {}};
    c.got = bte_entry_msg_recv_intern(r.handle, &c.msg, "entry", 1);
    r.log->push_back(c);
    if (r.on_call) r.on_call(r, c);
    --r.depth;
}

inline bte_entry_msg_t msg_with(uint16_t cmd, uint16_t param = 0)
{
    bte_entry_msg_t m{};
    m.cmd = cmd;
    m.param = param;
    return m;
}

class SchedTest : public SocTest {
   protected:
    std::vector<Call> calls;

    // Starts the scheduler with these element counts (stepped).
    void start(uint16_t msg_elems = 8, uint16_t entry_elems = 8)
    {
        otp.bte_msg_elem_num = msg_elems;
        otp.bte_entry_elem_num = entry_elems;
        os_sim_set_stepped(true);
        ASSERT_TRUE(bte_sched_init());
        ASSERT_NE(bte.p_task_handle, nullptr);
        ASSERT_TRUE(os_sim_pump());  // the task waits for its first signal
    }

    // Registers r as an entry that logs into calls.
    void add(Recorder& r)
    {
        r.log = &calls;
        ASSERT_TRUE(bte_coroutine_create(&r.handle, record_call, &r));
    }

    bool send(uint8_t handle, uint16_t cmd, uint16_t param = 0)
    {
        const bte_entry_msg_t m = msg_with(cmd, param);
        return bte_entry_msg_send_intern(handle, &m, "test.c", 7);
    }

    uint32_t signals() { return os_sim_task_signals(bte.p_task_handle); }

    // Commands of the calls so far, each as handle:cmd ("-" when the call found no message).
    std::vector<std::string> call_list()
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(std::to_string(c.handle) + ":" +
                          (c.got ? fmt("%04x", c.msg.cmd) : std::string("-")));
        return out;
    }

    void TearDown() override
    {
        SocTest::TearDown();  // the task has ended before its state goes
        bte_sched_deinit();
        bte_deinit_flow = 0;
    }
};

}  // namespace soctest
