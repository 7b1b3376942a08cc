// The OS layer's host stand-in: lock, queues, memory faults, tasks and signals in every running
// mode (free threads, stepped threads, stepped fibers), timers on the virtual clock and message
// queues.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_layer.h"
#include "soc_test.h"

using namespace soctest;

namespace {

// How the tasks of a test run.
enum class Mode { Free, Stepped, Fibers };

class OsLayer : public SocTest {
   protected:
    void use(Mode mode)
    {
        os_sim_set_fibers(mode == Mode::Fibers);
        os_sim_set_stepped(mode != Mode::Free);
    }
    void TearDown() override
    {
        SocTest::TearDown();
        os_sim_set_fibers(std::getenv("ZOR_OS_SIM_FIBERS") != nullptr);  // the default again
    }
};

const char* mode_name(const ::testing::TestParamInfo<Mode>& info)
{
    switch (info.param) {
        case Mode::Free:
            return "Free";
        case Mode::Stepped:
            return "Stepped";
        case Mode::Fibers:
            return "Fibers";
    }
    return "?";
}

// ---- lock -------------------------------------------------------------------------------

TEST_F(OsLayer, LockIsRecursiveAndExcludesOtherThreads)
{
    uint32_t outer = os_lock();
    uint32_t inner = os_lock();  // the same thread takes it again
    std::atomic<int> shared{0};
    int seen = -1;
    std::thread other([&] {
        uint32_t s = os_lock();
        seen = shared.load();
        os_unlock(s);
    });
    shared = 1;
    os_unlock(inner);
    shared = 2;  // still held once: the other thread cannot be inside yet
    os_unlock(outer);
    other.join();
    EXPECT_EQ(seen, 2);
}

// ---- linked queues ----------------------------------------------------------------------

struct Elem {
    os_queue_elem_t link;
    int id;
};

std::vector<int> ids(const os_queue_t& q)
{
    std::vector<int> out;
    for (uint16_t i = 0; auto* e = static_cast<Elem*>(os_queue_peek(&q, i)); ++i)
        out.push_back(e->id);
    return out;
}

TEST_F(OsLayer, QueueKeepsOrderThroughEveryOperation)
{
    Elem e[5];
    for (int i = 0; i < 5; ++i) e[i].id = i;
    os_queue_t q;
    os_queue_init(&q);
    EXPECT_EQ(os_queue_out(&q), nullptr);
    os_queue_in(&q, &e[1]);
    os_queue_in(&q, &e[3]);
    os_queue_insert(&q, nullptr, &e[0]);  // head
    os_queue_insert(&q, &e[1], &e[2]);    // middle
    os_queue_insert(&q, &e[3], &e[4]);    // after the tail: becomes the tail
    EXPECT_EQ(ids(q), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(q.count, 5);
    EXPECT_TRUE(os_queue_delete(&q, &e[4]));  // the tail
    EXPECT_FALSE(os_queue_delete(&q, &e[4]));
    os_queue_in(&q, &e[4]);  // the tail pointer moved back correctly
    EXPECT_TRUE(os_queue_delete(&q, &e[0]));
    EXPECT_TRUE(os_queue_delete(&q, &e[2]));
    EXPECT_EQ(ids(q), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(os_queue_out(&q), &e[1]);
    EXPECT_EQ(os_queue_out(&q), &e[3]);
    EXPECT_EQ(os_queue_out(&q), &e[4]);
    EXPECT_EQ(os_queue_out(&q), nullptr);
    EXPECT_EQ(q.count, 0);
    os_queue_in(&q, &e[2]);
    EXPECT_EQ(ids(q), (std::vector<int>{2}));
}

// ---- memory -----------------------------------------------------------------------------

TEST_F(OsLayer, MemoryFaultHitsExactlyTheNthAllocation)
{
    const uint32_t base = os_sim_mem_blocks();
    os_sim_mem_fail_nth(3);
    void* a = os_mem_alloc(0, 16);
    void* b = os_mem_zalloc(0, 16);
    void* c = os_mem_alloc(0, 16);
    void* d = os_mem_alloc(0, 16);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), base + 3);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(b)[i], 0);
    os_mem_free(a);
    os_mem_free(b);
    os_mem_free(d);
    os_mem_free(nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), base);
}

TEST_F(OsLayer, TaskTimerAndQueueCreationCountAsAllocations)
{
    void *task = nullptr, *timer = nullptr, *queue = nullptr;
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(os_task_create(
        &task, "t", [](void*) {}, nullptr, 1, 256));
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(os_timer_create(&timer, "tm", 0, 10, false, [](void*) {}));
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(os_msg_queue_create(&queue, "q", 2, 4));
    EXPECT_EQ(os_sim_task_count(), 0u);
    EXPECT_EQ(os_sim_timer_count(), 0u);
}

// ---- tasks and signals ------------------------------------------------------------------

struct Log {
    std::mutex m;
    std::vector<std::string> lines;
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(s);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
};

struct Receiver {
    Log* log;
    std::string name;
};

void receive_forever(void* p)
{
    auto* r = static_cast<Receiver*>(p);
    uint32_t sig;
    while (os_task_signal_recv(&sig, OS_WAIT_FOREVER)) r->log->add(r->name + std::to_string(sig));
}

class OsTasks : public OsLayer, public ::testing::WithParamInterface<Mode> {};

TEST_P(OsTasks, SignalsArriveInOrder)
{
    use(GetParam());
    Log log;
    Receiver r{&log, "r"};
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(&h, "receiver", receive_forever, &r, 3, 1024));
    ASSERT_TRUE(os_sim_pump());
    for (uint32_t s = 1; s <= 3; ++s) EXPECT_TRUE(os_task_signal_send(h, s));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(log.get(), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(os_sim_task_signals(h), 3u);
    EXPECT_EQ(os_sim_task_find("receiver"), h);
}

TEST_P(OsTasks, DeletedTaskRunsNoMore)
{
    use(GetParam());
    Log log;
    Receiver r{&log, "r"};
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(&h, "receiver", receive_forever, &r, 3, 1024));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(os_task_delete(h));
    EXPECT_FALSE(os_task_signal_send(h, 1));
    EXPECT_FALSE(os_task_delete(h));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(log.get().empty());
    EXPECT_EQ(os_sim_task_count(), 0u);
}

TEST_P(OsTasks, TaskEndsItself)
{
    use(GetParam());
    static std::atomic<int> after_delete;
    after_delete = 0;
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(
        &h, "quitter",
        [](void*) {
            os_task_delete(nullptr);
            after_delete = 1;  // never reached
        },
        nullptr, 1, 256));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_count(), 0u);
    EXPECT_EQ(after_delete.load(), 0);
    EXPECT_EQ(os_sim_task_find("quitter"), nullptr);
}

TEST_F(OsLayer, SignalFifoIsBounded)
{
    os_sim_set_stepped(true);  // the receiver takes nothing until the pump
    Log log;
    Receiver r{&log, ""};
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(&h, "receiver", receive_forever, &r, 3, 1024));
    int sent = 0;
    while (os_task_signal_send(h, 7) && sent < 1000) ++sent;
    EXPECT_EQ(sent, 32);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(log.get().size(), 32u);
    EXPECT_FALSE(os_task_signal_recv(nullptr, 0));  // outside the tasks there is nothing to take
}

TEST_P(OsTasks, MessageQueueCopiesAndBounds)
{
    use(GetParam());
    void* q = nullptr;
    ASSERT_TRUE(os_msg_queue_create(&q, "q", 2, 8));
    const uint8_t m1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t m2[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(os_msg_send(q, m1, 0));
    EXPECT_TRUE(os_msg_send(q, m2, 0));
    m2[0] = 0;  // the queue holds a copy
    EXPECT_FALSE(os_msg_send(q, m1, 0));
    uint32_t n = 0;
    EXPECT_TRUE(os_msg_queue_peek(q, &n));
    EXPECT_EQ(n, 2u);
    uint8_t out[8] = {};
    EXPECT_TRUE(os_msg_peek(q, out, 0));
    EXPECT_EQ(0, std::memcmp(out, m1, 8));
    EXPECT_TRUE(os_msg_recv(q, out, 0));
    EXPECT_EQ(0, std::memcmp(out, m1, 8));
    EXPECT_TRUE(os_msg_recv(q, out, 0));
    EXPECT_EQ(out[0], 9);
    EXPECT_FALSE(os_msg_recv(q, out, 10));  // outside the tasks: nobody will send, no hang
    EXPECT_TRUE(os_msg_queue_delete(q));
    EXPECT_FALSE(os_msg_send(q, m1, 0));
}

struct Relay {
    void* in;
    void* out;
};

// Takes 4-byte messages from one queue and passes each, plus one, to another.
void relay_body(void* p)
{
    auto* r = static_cast<Relay*>(p);
    uint32_t v;
    while (os_msg_recv(r->in, &v, OS_WAIT_FOREVER)) {
        ++v;
        if (!os_msg_send(r->out, &v, OS_WAIT_FOREVER)) break;
    }
}

TEST_P(OsTasks, BlockedSenderAndReceiverWakeUp)
{
    use(GetParam());
    Relay r{};
    ASSERT_TRUE(os_msg_queue_create(&r.in, "in", 4, 4));
    ASSERT_TRUE(os_msg_queue_create(&r.out, "out", 1, 4));  // the relay blocks on a full queue
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(&h, "relay", relay_body, &r, 2, 1024));
    for (uint32_t v = 10; v < 13; ++v) ASSERT_TRUE(os_msg_send(r.in, &v, 0));
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) {
        uint32_t v = 0;
        ASSERT_TRUE(os_msg_recv(r.out, &v, OS_WAIT_FOREVER));
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{11, 12, 13}));
}

TEST_P(OsTasks, WaitTimesOutOnTheVirtualClock)
{
    use(GetParam());
    static std::atomic<int> result;
    static std::atomic<uint64_t> when;
    result = -1;
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(
        &h, "waiter",
        [](void*) {
            result = os_task_signal_recv(nullptr, 50) ? 1 : 0;
            when = os_sim_now_ms();
            uint32_t s;
            os_task_signal_recv(&s, OS_WAIT_FOREVER);
        },
        nullptr, 1, 256));
    ASSERT_TRUE(os_sim_pump());
    ASSERT_TRUE(os_sim_advance_ms(49));
    EXPECT_EQ(result.load(), -1);
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(when.load(), 50u);
}

INSTANTIATE_TEST_SUITE_P(Modes, OsTasks, ::testing::Values(Mode::Free, Mode::Stepped, Mode::Fibers),
                         mode_name);

// ---- stepped mode, on threads and on fibers ---------------------------------------------

class OsStepped : public OsLayer, public ::testing::WithParamInterface<Mode> {};

TEST_P(OsStepped, WorkWaitsForThePumpAndRunsByPriority)
{
    use(GetParam());
    Log log;
    Receiver low{&log, "low"}, high{&log, "high"}, same{&log, "same"};
    void *hl = nullptr, *hh = nullptr, *hs = nullptr;
    ASSERT_TRUE(os_task_create(&hl, "low", receive_forever, &low, 1, 256));
    ASSERT_TRUE(os_task_create(&hs, "same", receive_forever, &same, 1, 256));
    ASSERT_TRUE(os_task_create(&hh, "high", receive_forever, &high, 5, 256));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(os_task_signal_send(hl, 1));
    EXPECT_TRUE(os_task_signal_send(hs, 1));
    EXPECT_TRUE(os_task_signal_send(hh, 1));
    EXPECT_TRUE(os_task_signal_send(hl, 2));
    EXPECT_TRUE(log.get().empty());  // nothing ran yet
    ASSERT_TRUE(os_sim_pump());
    // the high task first; then the low-priority tasks in the order they became ready, each
    // keeping the core until it waits
    EXPECT_EQ(log.get(), (std::vector<std::string>{"high1", "low1", "low2", "same1"}));
}

// A task that ends while it waits, deleted from outside, by another task or by os_sim_reset,
// leaves its body through its frames (what they hold is given back); one that never ran never
// starts. Fibers do so at the next pump (or the reset), threads on their own.
std::atomic<int> g_started, g_unwound;
void* g_victim;

struct Holder {
    ~Holder() { ++g_unwound; }
};

void hold_and_wait(void*)
{
    ++g_started;
    Holder held;
    uint32_t s;
    for (;;) os_task_signal_recv(&s, OS_WAIT_FOREVER);
}

void delete_victim_on_signal(void*)
{
    uint32_t s;
    os_task_signal_recv(&s, OS_WAIT_FOREVER);
    os_task_delete(g_victim);
    for (;;) os_task_signal_recv(&s, OS_WAIT_FOREVER);
}

TEST_P(OsStepped, EndedTasksLeaveTheirFrames)
{
    use(GetParam());
    g_started = 0;
    g_unwound = 0;
    void *a = nullptr, *b = nullptr, *c = nullptr, *killer = nullptr, *late = nullptr;
    ASSERT_TRUE(os_task_create(&a, "a", hold_and_wait, nullptr, 2, 1024));
    ASSERT_TRUE(os_task_create(&b, "b", hold_and_wait, nullptr, 2, 1024));
    ASSERT_TRUE(os_task_create(&c, "c", hold_and_wait, nullptr, 2, 1024));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(g_started.load(), 3);

    EXPECT_TRUE(os_task_delete(a));  // from outside
    ASSERT_TRUE(os_sim_pump());
    if (GetParam() == Mode::Fibers) {
        EXPECT_EQ(g_unwound.load(), 1);
    }
    g_victim = b;
    ASSERT_TRUE(os_task_create(&killer, "killer", delete_victim_on_signal, nullptr, 1, 1024));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_TRUE(os_task_signal_send(killer, 1));  // from another task
    ASSERT_TRUE(os_sim_pump());
    ASSERT_TRUE(os_sim_pump());
    if (GetParam() == Mode::Fibers) {
        EXPECT_EQ(g_unwound.load(), 2);
    }
    EXPECT_EQ(os_sim_task_count(), 2u);  // c and the killer
    EXPECT_FALSE(os_task_signal_send(b, 1));

    ASSERT_TRUE(os_task_create(&late, "late", hold_and_wait, nullptr, 2, 1024));  // never runs
    os_sim_reset();
    EXPECT_EQ(g_unwound.load(), 3);
    EXPECT_EQ(g_started.load(), 3);
    EXPECT_EQ(os_sim_task_count(), 0u);

    // the stand-in starts again from there, in the same mode
    use(GetParam());
    ASSERT_TRUE(os_task_create(&a, "again", hold_and_wait, nullptr, 2, 1024));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(g_started.load(), 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, OsStepped, ::testing::Values(Mode::Stepped, Mode::Fibers),
                         mode_name);

// ---- timers -----------------------------------------------------------------------------

struct TimerLog {
    std::mutex m;
    std::vector<std::pair<uint32_t, uint64_t>> fired;  // id, time
    std::vector<std::thread::id> threads;
};
TimerLog* g_timer_log;

void log_expiry(void* timer)
{
    uint32_t id = 0;
    ASSERT_TRUE(os_timer_id_get(&timer, &id));
    std::lock_guard<std::mutex> g(g_timer_log->m);
    g_timer_log->fired.emplace_back(id, os_sim_now_ms());
    g_timer_log->threads.push_back(std::this_thread::get_id());
}

class OsTimers : public OsLayer, public ::testing::WithParamInterface<Mode> {
   protected:
    TimerLog log;
    void SetUp() override
    {
        OsLayer::SetUp();
        g_timer_log = &log;
        use(GetParam());
    }
};

TEST_P(OsTimers, ExpiriesRunInTheTimerTaskInTimeOrder)
{
    void *one = nullptr, *periodic = nullptr, *tie_a = nullptr, *tie_b = nullptr;
    ASSERT_TRUE(os_timer_create(&one, "one", 1, 100, false, log_expiry));
    ASSERT_TRUE(os_timer_create(&periodic, "periodic", 2, 30, true, log_expiry));
    ASSERT_TRUE(os_timer_create(&tie_b, "b", 4, 60, false, log_expiry));
    ASSERT_TRUE(os_timer_create(&tie_a, "a", 3, 60, false, log_expiry));
    ASSERT_TRUE(os_timer_enable(&one));
    ASSERT_TRUE(os_timer_enable(&periodic));
    ASSERT_TRUE(os_timer_enable(&tie_a));  // enabled first: runs first at the same time
    ASSERT_TRUE(os_timer_enable(&tie_b));
    ASSERT_TRUE(os_sim_advance_ms(99));
    ASSERT_TRUE(os_sim_advance_ms(1));
    ASSERT_TRUE(os_sim_advance_ms(100));
    using P = std::pair<uint32_t, uint64_t>;
    EXPECT_EQ(
        log.fired,
        (std::vector<P>{
            {2, 30}, {3, 60}, {4, 60}, {2, 60}, {2, 90}, {1, 100}, {2, 120}, {2, 150}, {2, 180}}));
    // one timer task; a fiber runs on the thread that pumps it, a thread task on its own
    for (const auto& t : log.threads) {
        EXPECT_EQ(t, log.threads.front());
        if (GetParam() == Mode::Fibers) {
            EXPECT_EQ(t, std::this_thread::get_id());
        } else {
            EXPECT_NE(t, std::this_thread::get_id());
        }
    }
    EXPECT_EQ(os_sim_now_ms(), 200u);
}

TEST_P(OsTimers, EnableRestartsAndDeleteStops)
{
    void* t = nullptr;
    ASSERT_TRUE(os_timer_create(&t, "t", 9, 100, false, log_expiry));
    ASSERT_TRUE(os_sim_advance_ms(500));  // created stopped
    ASSERT_TRUE(os_timer_enable(&t));
    ASSERT_TRUE(os_sim_advance_ms(60));
    ASSERT_TRUE(os_timer_enable(&t));  // again: counts from now
    ASSERT_TRUE(os_sim_advance_ms(60));
    EXPECT_TRUE(log.fired.empty());
    ASSERT_TRUE(os_sim_advance_ms(40));
    ASSERT_EQ(log.fired.size(), 1u);
    EXPECT_EQ(log.fired[0].second, 660u);
    ASSERT_TRUE(os_timer_enable(&t));
    EXPECT_TRUE(os_timer_delete(&t));
    EXPECT_EQ(t, nullptr);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(log.fired.size(), 1u);
    uint32_t id;
    EXPECT_FALSE(os_timer_id_get(&t, &id));
    EXPECT_FALSE(os_timer_enable(&t));
    EXPECT_FALSE(os_timer_delete(&t));
    EXPECT_FALSE(os_timer_create(&t, "zero", 0, 0, false, log_expiry));
}

// A timer callback that wakes a task: the task runs at the expiry's time, before later
// expiries fall due.
void* g_woken_task;
void wake_task(void*)
{
    os_task_signal_send(g_woken_task, 1);
}

TEST_P(OsTimers, WorkOfAnExpiryIsDoneBeforeTheNextOne)
{
    static std::vector<uint64_t> seen;
    seen.clear();
    void* h = nullptr;
    ASSERT_TRUE(os_task_create(
        &h, "worker",
        [](void*) {
            uint32_t s;
            while (os_task_signal_recv(&s, OS_WAIT_FOREVER)) seen.push_back(os_sim_now_ms());
        },
        nullptr, 1, 256));
    g_woken_task = h;
    void* t = nullptr;
    ASSERT_TRUE(os_timer_create(&t, "t", 0, 25, true, wake_task));
    ASSERT_TRUE(os_timer_enable(&t));
    ASSERT_TRUE(os_sim_advance_ms(100));
    EXPECT_EQ(seen, (std::vector<uint64_t>{25, 50, 75, 100}));
}

INSTANTIATE_TEST_SUITE_P(Modes, OsTimers,
                         ::testing::Values(Mode::Free, Mode::Stepped, Mode::Fibers), mode_name);

// The threads of ended tasks end too: a long test run does not pile them up.
uint32_t live_threads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return uint32_t(std::stoul(line.substr(8)));
    return 0;
}

TEST_F(OsLayer, ThreadsOfEndedTasksEnd)
{
    const uint32_t before = live_threads();
    ASSERT_GT(before, 0u);
    Log log;
    Receiver r{&log, "r"};
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 20; i++) {
            void* h = nullptr;
            ASSERT_TRUE(os_task_create(&h, "receiver", receive_forever, &r, 3, 1024));
        }
        void* quitter = nullptr;
        ASSERT_TRUE(os_task_create(
            &quitter, "quitter", [](void*) { os_task_delete(nullptr); }, nullptr, 1, 256));
        void* t = nullptr;
        ASSERT_TRUE(os_timer_create(&t, "t", 0, 5, false, [](void*) {}));  // the timer task
        ASSERT_TRUE(os_sim_advance_ms(10));
        EXPECT_EQ(os_sim_task_count(), 21u);
        os_sim_reset();
        // A joined thread can still be counted for a moment while the kernel takes it down.
        for (int look = 0; look < 200 && live_threads() != before; look++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(live_threads(), before) << "round " << round;
    }
}

TEST_F(OsLayer, ResetEndsTasksAndTimers)
{
    Log log;
    Receiver r{&log, "r"};
    void *h = nullptr, *t = nullptr;
    ASSERT_TRUE(os_task_create(&h, "receiver", receive_forever, &r, 3, 1024));
    ASSERT_TRUE(os_timer_create(&t, "t", 0, 5, false, [](void*) {}));
    ASSERT_TRUE(os_sim_advance_ms(7));
    os_sim_reset();
    EXPECT_EQ(os_sim_task_count(), 0u);
    EXPECT_EQ(os_sim_timer_count(), 0u);
    EXPECT_EQ(os_sim_now_ms(), 0u);
    EXPECT_FALSE(os_task_signal_send(h, 1));
    EXPECT_TRUE(osif_create_secure_context(1024));
}

}  // namespace
