// Host stand-in of the OS layer: tasks on threads, a recursive lock, signals, timers on a
// virtual clock and copying message queues. See os_layer.h and os_sim.h for the contract.
//
// Everything the stand-in owns is guarded by one internal mutex (never held while task code,
// a timer callback or os_lock's holder runs). Each task waits on its own condition variable;
// threads outside the tasks wait on one shared condition variable that is notified on every
// change of state.
//
// A task that ends (deleted, or by os_sim_reset) leaves its body by the TaskEnded exception,
// which unwinds the task's frames back to where its thread started it; the thread then ends.
// The C code that task bodies run is built with -fexceptions on the host for that.
//
// With fibers on (os_sim_set_fibers), a task made in stepped mode runs on a stack of its own
// on the thread that pumps instead of on a thread: the hand-over of the core is a switch of
// context there (swapcontext), without the kernel's scheduler. The order in which tasks run
// is the same; only threads outside the tasks other than the pumping one see the difference
// (they cannot run a task). A deleted task is unwound the next time a pump or os_sim_reset
// runs, where its thread would have ended by itself.

#include "os_layer.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "os_sim.h"

#if defined(__SANITIZE_ADDRESS__)
#define OS_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_SIM_ASAN 1
#endif
#endif
#ifdef OS_SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr size_t kSignalDepth = 32;
constexpr uint16_t kTimerTaskPriority = 0xFFFF;

enum class TaskState { Ready, Running, Blocked, Ended };

struct Task {
    std::string name;
    os_task_body_t body = nullptr;
    void* param = nullptr;
    uint16_t priority = 0;
    std::deque<uint32_t> signals;
    uint32_t signals_total = 0;
    TaskState state = TaskState::Ready;
    uint64_t ready_seq = 0;
    uint64_t deadline = kNever;
    const void* wait_obj = nullptr;
    bool timed_out = false;
    bool deleted = false;
    std::condition_variable cv;
    std::thread thread;  // joined by os_sim_reset once it has ended
    // A fiber task (see the head of this file): its context and stack.
    bool fiber = false;
    bool fiber_started = false;
    bool fiber_done = false;
    ucontext_t ctx{};
    void* stack = nullptr;
    void* fake_stack = nullptr;  // AddressSanitizer's record of the stack while switched away
};

struct Timer {
    std::string name;
    uint32_t id = 0;
    uint32_t interval = 0;
    bool reload = false;
    os_timer_cb_t callback = nullptr;
    bool active = false;
    uint64_t expiry = 0;
    uint64_t order = 0;   // ties of one expiry time run in the order of enabling
    uint64_t serial = 0;  // tells a job whose timer was deleted from a new one
};

struct TimerJob {
    Timer* timer;
    uint64_t serial;
};

struct MsgQueue {
    std::string name;
    uint32_t num = 0;
    uint32_t size = 0;
    std::deque<std::vector<uint8_t>> msgs;
};

struct Sim {
    std::mutex m;
    std::condition_variable outside_cv;
    bool stepped = false;
    uint64_t now = 0;
    Task* current = nullptr;  // stepped: the task that holds the core
    int pump_depth = 0;
    uint64_t seq = 0;
    std::vector<Task*> tasks;                 // not ended
    std::vector<std::unique_ptr<Task>> kept;  // every task ever made; threads may still see them
    std::vector<Timer*> timers;
    uint64_t timer_serial = 0;
    Task* timer_task = nullptr;
    std::deque<TimerJob> jobs;
    std::vector<MsgQueue*> queues;
    uint32_t threads = 0;  // task threads that have not ended yet
    uint32_t mem_fail_nth = 0;
    std::unordered_set<void*> blocks;
    // Fibers: the setting, the context of the pump that runs them, the stacks to reuse.
    bool fibers = std::getenv("ZOR_OS_SIM_FIBERS") != nullptr;
    ucontext_t pump_ctx{};
    const void* pump_stack_bottom = nullptr;
    size_t pump_stack_size = 0;
    Task* fiber_starting = nullptr;
    std::vector<void*> free_stacks;
    bool fibers_deleted = false;  // a fiber task was deleted while it waited
};

// Stack of a fiber task, and a guard page below it: the stack-hungry code instrumented by the
// sanitizers takes a lot, so the size is that of a small thread's.
constexpr size_t kFiberStack = 512 * 1024;
constexpr size_t kFiberGuard = 4096;

// Never destroyed: task threads still waiting at process exit keep using it.
Sim& sim()
{
    static Sim* s = new Sim;
    return *s;
}

std::recursive_mutex& os_lock_mutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

thread_local Task* t_self = nullptr;

struct TaskEnded {};
thread_local uint32_t t_lock_depth = 0;

using Lock = std::unique_lock<std::mutex>;

[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "os stand-in: %s\n", what);
    std::abort();
}

// ---- fibers -----------------------------------------------------------------------------

void* fiber_stack(Sim& s)
{
    if (!s.free_stacks.empty()) {
        void* p = s.free_stacks.back();
        s.free_stacks.pop_back();
        return p;
    }
    void* p = ::mmap(nullptr, kFiberStack + kFiberGuard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) fatal("no memory for a task's stack");
    ::mprotect(p, kFiberGuard, PROT_NONE);
    return static_cast<char*>(p) + kFiberGuard;
}

// From the pump into the fiber t, until it switches back (the mutex is released meanwhile).
void fiber_enter(Sim& s, Lock& lk, Task* t);
void fiber_unwind_deleted(Sim& s, Lock& lk);
// From the fiber t back to the pump that entered it.
void fiber_leave(Sim& s, Lock& lk, Task* t)
{
    lk.unlock();
#ifdef OS_SIM_ASAN
    __sanitizer_start_switch_fiber(&t->fake_stack, s.pump_stack_bottom, s.pump_stack_size);
#endif
    swapcontext(&t->ctx, &s.pump_ctx);
#ifdef OS_SIM_ASAN
    __sanitizer_finish_switch_fiber(t->fake_stack, &s.pump_stack_bottom, &s.pump_stack_size);
#endif
    lk.lock();
}

void changed(Sim& s)
{
    s.outside_cv.notify_all();
}

Task* pick_ready(Sim& s)
{
    Task* best = nullptr;
    for (Task* t : s.tasks) {
        if (t->state != TaskState::Ready) continue;
        if (!best || t->priority > best->priority ||
            (t->priority == best->priority && t->ready_seq < best->ready_seq))
            best = t;
    }
    return best;
}

// Stepped: gives the core to the next ready task, or to nobody.
void hand_over(Sim& s)
{
    if (!s.stepped) return;
    s.current = pick_ready(s);
    if (s.current) s.current->cv.notify_one();
}

void make_ready(Sim& s, Task* t)
{
    if (t->state != TaskState::Blocked) return;
    t->state = TaskState::Ready;
    t->ready_seq = ++s.seq;
    if (!s.stepped) {
        t->cv.notify_one();
    } else if (!s.current && s.pump_depth > 0) {
        hand_over(s);
    }
    changed(s);
}

void wake_waiters(Sim& s, const void* obj)
{
    for (Task* t : s.tasks)
        if (t->state == TaskState::Blocked && t->wait_obj == obj) make_ready(s, t);
    changed(s);
}

bool may_run(Sim& s, Task* t)
{
    return t->deleted || (t->state == TaskState::Ready && (!s.stepped || s.current == t));
}

void remove_task(Sim& s, Task* t)
{
    t->state = TaskState::Ended;
    s.tasks.erase(std::remove(s.tasks.begin(), s.tasks.end(), t), s.tasks.end());
    if (s.timer_task == t) s.timer_task = nullptr;
}

// The calling task has ended: leaves its body (the lock is released on the way out).
[[noreturn]] void leave(Sim& s, Task* t)
{
    remove_task(s, t);
    if (s.current == t) hand_over(s);
    changed(s);
    throw TaskEnded{};
}

bool any_busy(Sim& s)
{
    for (Task* t : s.tasks)
        if (t->state == TaskState::Ready || t->state == TaskState::Running) return true;
    return false;
}

// Runs the tasks until none has work. Called outside the tasks with the mutex held.
bool pump_locked(Sim& s, Lock& lk)
{
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(OS_SIM_REAL_LIMIT_MS);
    bool ok = true;
    if (s.fibers_deleted) fiber_unwind_deleted(s, lk);
    ++s.pump_depth;
    for (;;) {
        if (s.stepped) {
            if (!s.current) {
                hand_over(s);
                if (!s.current) break;
            }
            if (s.current->fiber) {
                // This thread runs it; the limit is on what it does, as it is for a thread.
                fiber_enter(s, lk, s.current);
                if (std::chrono::steady_clock::now() > limit) {
                    ok = false;
                    break;
                }
                continue;
            }
        } else if (!any_busy(s)) {
            break;
        }
        if (s.outside_cv.wait_until(lk, limit) == std::cv_status::timeout) {
            ok = false;
            break;
        }
    }
    --s.pump_depth;
    return ok;
}

// Waits until cond() holds: true when it does, false on time-out. cond is checked with the
// mutex held; obj names what the waiter waits for (its wake-ups come from changes of obj).
template <class Cond>
bool wait_for(Sim& s, Lock& lk, const void* obj, uint32_t wait_ms, Cond cond)
{
    Task* t = t_self;
    if (t && t->deleted) leave(s, t);
    if (cond()) return true;
    if (wait_ms == 0) return false;
    if (t_lock_depth != 0) fatal("wait while holding os_lock");
    if (t) {
        const uint64_t deadline = wait_ms == OS_WAIT_FOREVER ? kNever : s.now + wait_ms;
        for (;;) {
            t->state = TaskState::Blocked;
            t->deadline = deadline;
            t->wait_obj = obj;
            t->timed_out = false;
            if (s.current == t) hand_over(s);
            changed(s);
            if (t->fiber) {
                do fiber_leave(s, lk, t);
                while (!may_run(s, t));
            } else {
                t->cv.wait(lk, [&] { return may_run(s, t); });
            }
            if (t->deleted) leave(s, t);
            t->state = TaskState::Running;
            if (cond()) return true;
            if (t->timed_out) return false;
        }
    }
    // Outside the tasks: let the tasks work, then wait (bounded) for other threads.
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(OS_SIM_REAL_LIMIT_MS);
    for (;;) {
        if (s.stepped) pump_locked(s, lk);
        if (cond()) return true;
        const bool idle = s.stepped || !any_busy(s);
        if (idle && wait_ms != OS_WAIT_FOREVER) return false;
        if (s.outside_cv.wait_until(lk, limit) == std::cv_status::timeout) return cond();
    }
}

// The steps a task's thread and a fiber task share. With the lock: a task deleted before its
// start does not run; any other is marked running.
bool claim_locked(Task* t)
{
    if (t->deleted) return false;
    t->state = TaskState::Running;
    return true;
}

// The task's body; a task that deletes itself leaves it through TaskEnded.
void run_body(Task* t)
{
    try {
        t->body(t->param);
    } catch (const TaskEnded&) {
    }
}

// With the lock, after the body: the task leaves the scheduler and hands the CPU on.
void retire_locked(Sim& s, Task* t)
{
    remove_task(s, t);
    if (s.current == t) hand_over(s);
    --s.threads;
}

void task_thread(Task* t)
{
    Sim& s = sim();
    t_self = t;
    bool run = false;
    {
        Lock lk(s.m);
        t->cv.wait(lk, [&] { return may_run(s, t); });
        run = claim_locked(t);
    }
    if (run) run_body(t);
    Lock lk(s.m);
    retire_locked(s, t);
    changed(s);
}

// The first frame of a fiber task: as task_thread, then back to the pump for good.
void fiber_main()
{
    Sim& s = sim();
    Task* t = s.fiber_starting;
#ifdef OS_SIM_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s.pump_stack_bottom, &s.pump_stack_size);
#endif
    bool run = false;
    {
        Lock lk(s.m);
        run = claim_locked(t);
    }
    if (run) run_body(t);
    {
        Lock lk(s.m);
        retire_locked(s, t);
        t->fiber_done = true;
        changed(s);
    }
#ifdef OS_SIM_ASAN
    __sanitizer_start_switch_fiber(nullptr, s.pump_stack_bottom, s.pump_stack_size);
#endif
    swapcontext(&t->ctx, &s.pump_ctx);
    fatal("a fiber task came back after its end");
}

void fiber_enter(Sim& s, Lock& lk, Task* t)
{
    if (t->fiber_done) return;
    if (!t->fiber_started) {
        t->fiber_started = true;
        getcontext(&t->ctx);
        t->ctx.uc_stack.ss_sp = t->stack;
        t->ctx.uc_stack.ss_size = kFiberStack;
        t->ctx.uc_link = nullptr;
        makecontext(&t->ctx, fiber_main, 0);
        // The stack is set up: AddressSanitizer's interceptor would clear the shadow of the
        // whole stack at every switch into it while the size stands here. A reused stack
        // starts clean all the same.
        t->ctx.uc_stack.ss_size = 0;
#ifdef OS_SIM_ASAN
        __asan_unpoison_memory_region(t->stack, kFiberStack);
#endif
        s.fiber_starting = t;
    }
    Task* const outer = t_self;
    t_self = t;
    lk.unlock();
#ifdef OS_SIM_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, t->stack, kFiberStack);
#endif
    swapcontext(&s.pump_ctx, &t->ctx);
#ifdef OS_SIM_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    lk.lock();
    t_self = outer;
    if (t->fiber_done && t->stack) {
        s.free_stacks.push_back(t->stack);
        t->stack = nullptr;
    }
}

// Fiber tasks that were deleted while they waited leave their bodies now, as their threads
// would have on their own.
void fiber_unwind_deleted(Sim& s, Lock& lk)
{
    s.fibers_deleted = false;
    for (size_t i = 0; i < s.kept.size(); ++i) {
        Task* t = s.kept[i].get();
        if (!t->fiber || t->fiber_done || !t->deleted) continue;
        if (!t->fiber_started) {
            t->fiber_done = true;
            --s.threads;
            s.free_stacks.push_back(t->stack);
            t->stack = nullptr;
            changed(s);
            continue;
        }
        fiber_enter(s, lk, t);
    }
}

bool count_allocation(Sim& s)
{
    if (s.mem_fail_nth == 0) return true;
    return --s.mem_fail_nth != 0;
}

Task* start_task(Sim& s, const char* name, os_task_body_t body, void* param, uint16_t priority)
{
    auto owned = std::make_unique<Task>();
    Task* t = owned.get();
    t->name = name ? name : "";
    t->body = body;
    t->param = param;
    t->priority = priority;
    t->state = TaskState::Blocked;  // made ready below, so that it gets its turn in order
    s.kept.push_back(std::move(owned));
    s.tasks.push_back(t);
    make_ready(s, t);
    ++s.threads;
    if (s.fibers && s.stepped) {
        t->fiber = true;
        t->stack = fiber_stack(s);
    } else {
        t->thread = std::thread(task_thread, t);
    }
    return t;
}

Task* find_task(Sim& s, const void* h)
{
    for (Task* t : s.tasks)
        if (t == h) return t;
    return nullptr;
}

// ---- the timer task ---------------------------------------------------------------------

void timer_task_body(void*)
{
    Sim& s = sim();
    Lock lk(s.m);
    for (;;) {
        wait_for(s, lk, &s.jobs, OS_WAIT_FOREVER, [&] { return !s.jobs.empty(); });
        TimerJob job = s.jobs.front();
        s.jobs.pop_front();
        if (std::find(s.timers.begin(), s.timers.end(), job.timer) == s.timers.end() ||
            job.timer->serial != job.serial)
            continue;  // deleted after it fell due
        os_timer_cb_t cb = job.timer->callback;
        void* handle = job.timer;
        lk.unlock();
        cb(handle);
        lk.lock();
    }
}

Timer* find_timer(Sim& s, void** pp)
{
    if (!pp || !*pp) return nullptr;
    auto it = std::find(s.timers.begin(), s.timers.end(), static_cast<Timer*>(*pp));
    return it == s.timers.end() ? nullptr : *it;
}

// Moves the clock to the next due event not later than target; false when there is none.
bool next_event(Sim& s, uint64_t target)
{
    uint64_t when = kNever;
    for (Timer* tm : s.timers)
        if (tm->active) when = std::min(when, tm->expiry);
    for (Task* t : s.tasks)
        if (t->state == TaskState::Blocked) when = std::min(when, t->deadline);
    if (when == kNever || when > target) return false;
    s.now = std::max(s.now, when);

    std::vector<Timer*> due;
    for (Timer* tm : s.timers)
        if (tm->active && tm->expiry <= s.now) due.push_back(tm);
    std::sort(due.begin(), due.end(), [](const Timer* a, const Timer* b) {
        return a->expiry != b->expiry ? a->expiry < b->expiry : a->order < b->order;
    });
    for (Timer* tm : due) {
        s.jobs.push_back({tm, tm->serial});
        if (tm->reload) {
            tm->expiry += tm->interval;
            tm->order = ++s.seq;
        } else {
            tm->active = false;
        }
    }
    if (!due.empty()) wake_waiters(s, &s.jobs);
    for (Task* t : std::vector<Task*>(s.tasks)) {
        if (t->state == TaskState::Blocked && t->deadline <= s.now) {
            t->timed_out = true;
            make_ready(s, t);
        }
    }
    return true;
}

MsgQueue* find_queue(Sim& s, const void* h)
{
    for (MsgQueue* q : s.queues)
        if (q == h) return q;
    return nullptr;
}

}  // namespace

// ---- the lock ---------------------------------------------------------------------------

extern "C" uint32_t os_lock(void)
{
    os_lock_mutex().lock();
    return t_lock_depth++;
}

extern "C" void os_unlock(uint32_t saved)
{
    if (t_lock_depth == 0 || saved != t_lock_depth - 1) fatal("os_unlock does not match os_lock");
    --t_lock_depth;
    os_lock_mutex().unlock();
}

// ---- linked queues ----------------------------------------------------------------------

extern "C" void os_queue_init(os_queue_t* q)
{
    q->p_first = nullptr;
    q->p_last = nullptr;
    q->count = 0;
    q->flags = 0;
}

extern "C" void os_queue_in(os_queue_t* q, void* p)
{
    auto* e = static_cast<os_queue_elem_t*>(p);
    e->p_next = nullptr;
    if (q->p_last)
        q->p_last->p_next = e;
    else
        q->p_first = e;
    q->p_last = e;
    ++q->count;
}

extern "C" void* os_queue_out(os_queue_t* q)
{
    os_queue_elem_t* e = q->p_first;
    if (!e) return nullptr;
    q->p_first = e->p_next;
    if (!q->p_first) q->p_last = nullptr;
    e->p_next = nullptr;
    --q->count;
    return e;
}

extern "C" void* os_queue_peek(const os_queue_t* q, uint16_t index)
{
    os_queue_elem_t* e = q->p_first;
    while (e && index--) e = e->p_next;
    return e;
}

extern "C" void os_queue_insert(os_queue_t* q, void* prev, void* p)
{
    auto* e = static_cast<os_queue_elem_t*>(p);
    auto* before = static_cast<os_queue_elem_t*>(prev);
    if (!before) {
        e->p_next = q->p_first;
        q->p_first = e;
        if (!q->p_last) q->p_last = e;
    } else {
        e->p_next = before->p_next;
        before->p_next = e;
        if (q->p_last == before) q->p_last = e;
    }
    ++q->count;
}

extern "C" bool os_queue_delete(os_queue_t* q, void* p)
{
    os_queue_elem_t* prev = nullptr;
    for (os_queue_elem_t* e = q->p_first; e; prev = e, e = e->p_next) {
        if (e != p) continue;
        if (prev)
            prev->p_next = e->p_next;
        else
            q->p_first = e->p_next;
        if (q->p_last == e) q->p_last = prev;
        e->p_next = nullptr;
        --q->count;
        return true;
    }
    return false;
}

// ---- memory -----------------------------------------------------------------------------

static void* mem_get(size_t size, bool zero)
{
    Sim& s = sim();
    Lock lk(s.m);
    if (!count_allocation(s)) return nullptr;
    void* p = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (p) s.blocks.insert(p);
    return p;
}

extern "C" void* os_mem_alloc_intern(uint8_t, size_t size, const char*, uint32_t)
{
    return mem_get(size, false);
}

extern "C" void* os_mem_zalloc_intern(uint8_t, size_t size, const char*, uint32_t)
{
    return mem_get(size, true);
}

extern "C" void os_mem_free(void* p)
{
    if (!p) return;
    Sim& s = sim();
    Lock lk(s.m);
    if (s.blocks.erase(p) == 0) fatal("os_mem_free of a block it did not hand out");
    std::free(p);
}

// ---- tasks and signals ------------------------------------------------------------------

extern "C" bool os_task_create(void** pp_handle, const char* p_name, os_task_body_t body,
                               void* p_param, uint16_t priority, uint16_t)
{
    if (!pp_handle || !body) return false;
    Sim& s = sim();
    Lock lk(s.m);
    if (!count_allocation(s)) return false;
    *pp_handle = start_task(s, p_name, body, p_param, priority);
    return true;
}

extern "C" bool os_task_delete(void* p_handle)
{
    Sim& s = sim();
    Lock lk(s.m);
    Task* t = p_handle ? find_task(s, p_handle) : t_self;
    if (!t || t->state == TaskState::Ended) return false;
    t->deleted = true;
    if (t == t_self) leave(s, t);
    // Another task: it ends at once when it waits or has not started, else at its next wait.
    if (t->state != TaskState::Running) {
        remove_task(s, t);
        t->cv.notify_one();
        if (t->fiber) s.fibers_deleted = true;
    } else {
        s.tasks.erase(std::remove(s.tasks.begin(), s.tasks.end(), t), s.tasks.end());
    }
    changed(s);
    return true;
}

extern "C" bool os_task_signal_send(void* p_handle, uint32_t signal)
{
    Sim& s = sim();
    Lock lk(s.m);
    Task* t = find_task(s, p_handle);
    if (!t || t->signals.size() >= kSignalDepth) return false;
    t->signals.push_back(signal);
    ++t->signals_total;
    wake_waiters(s, t);
    return true;
}

extern "C" bool os_task_signal_recv(uint32_t* p_signal, uint32_t wait_ms)
{
    Task* t = t_self;
    if (!t) return false;
    Sim& s = sim();
    Lock lk(s.m);
    if (!wait_for(s, lk, t, wait_ms, [&] { return !t->signals.empty(); })) return false;
    if (p_signal) *p_signal = t->signals.front();
    t->signals.pop_front();
    return true;
}

// ---- timers -----------------------------------------------------------------------------

extern "C" bool os_timer_create(void** pp_handle, const char* p_name, uint32_t timer_id,
                                uint32_t interval_ms, bool reload, os_timer_cb_t callback)
{
    if (!pp_handle || !callback || interval_ms == 0) return false;
    Sim& s = sim();
    Lock lk(s.m);
    if (!count_allocation(s)) return false;
    if (!s.timer_task)
        s.timer_task = start_task(s, "timer", timer_task_body, nullptr, kTimerTaskPriority);
    auto* tm = new Timer;
    tm->name = p_name ? p_name : "";
    tm->id = timer_id;
    tm->interval = interval_ms;
    tm->reload = reload;
    tm->callback = callback;
    tm->serial = ++s.timer_serial;
    s.timers.push_back(tm);
    *pp_handle = tm;
    return true;
}

extern "C" bool os_timer_enable(void** pp_handle)
{
    Sim& s = sim();
    Lock lk(s.m);
    Timer* tm = find_timer(s, pp_handle);
    if (!tm) return false;
    tm->active = true;
    tm->expiry = s.now + tm->interval;
    tm->order = ++s.seq;
    return true;
}

extern "C" bool os_timer_delete(void** pp_handle)
{
    Sim& s = sim();
    Lock lk(s.m);
    Timer* tm = find_timer(s, pp_handle);
    if (!tm) return false;
    s.timers.erase(std::find(s.timers.begin(), s.timers.end(), tm));
    delete tm;
    *pp_handle = nullptr;
    return true;
}

extern "C" bool os_timer_id_get(void** pp_handle, uint32_t* p_timer_id)
{
    Sim& s = sim();
    Lock lk(s.m);
    Timer* tm = find_timer(s, pp_handle);
    if (!tm || !p_timer_id) return false;
    *p_timer_id = tm->id;
    return true;
}

// ---- message queues ---------------------------------------------------------------------

extern "C" bool os_msg_queue_create_intern(void** pp_handle, const char* p_name, uint32_t msg_num,
                                           uint32_t msg_size, const char*, uint32_t)
{
    if (!pp_handle || msg_num == 0 || msg_size == 0) return false;
    Sim& s = sim();
    Lock lk(s.m);
    if (!count_allocation(s)) return false;
    auto* q = new MsgQueue;
    q->name = p_name ? p_name : "";
    q->num = msg_num;
    q->size = msg_size;
    s.queues.push_back(q);
    *pp_handle = q;
    return true;
}

extern "C" bool os_msg_queue_delete_intern(void* p_handle, const char*, uint32_t)
{
    Sim& s = sim();
    Lock lk(s.m);
    MsgQueue* q = find_queue(s, p_handle);
    if (!q) return false;
    s.queues.erase(std::find(s.queues.begin(), s.queues.end(), q));
    delete q;
    wake_waiters(s, p_handle);  // they find the queue gone and fail
    return true;
}

extern "C" bool os_msg_queue_peek_intern(void* p_handle, uint32_t* p_msg_num, const char*, uint32_t)
{
    Sim& s = sim();
    Lock lk(s.m);
    MsgQueue* q = find_queue(s, p_handle);
    if (!q || !p_msg_num) return false;
    *p_msg_num = static_cast<uint32_t>(q->msgs.size());
    return true;
}

extern "C" bool os_msg_send_intern(void* p_handle, const void* p_msg, uint32_t wait_ms, const char*,
                                   uint32_t)
{
    if (!p_msg) return false;
    Sim& s = sim();
    Lock lk(s.m);
    MsgQueue* q = nullptr;
    if (!wait_for(s, lk, p_handle, wait_ms,
                  [&] {
                      q = find_queue(s, p_handle);
                      return !q || q->msgs.size() < q->num;
                  }) ||
        !q)
        return false;
    const auto* b = static_cast<const uint8_t*>(p_msg);
    q->msgs.emplace_back(b, b + q->size);
    wake_waiters(s, p_handle);
    return true;
}

static bool msg_take(void* p_handle, void* p_msg, uint32_t wait_ms, bool remove)
{
    if (!p_msg) return false;
    Sim& s = sim();
    Lock lk(s.m);
    MsgQueue* q = nullptr;
    if (!wait_for(s, lk, p_handle, wait_ms,
                  [&] {
                      q = find_queue(s, p_handle);
                      return !q || !q->msgs.empty();
                  }) ||
        !q)
        return false;
    std::memcpy(p_msg, q->msgs.front().data(), q->size);
    if (remove) {
        q->msgs.pop_front();
        wake_waiters(s, p_handle);
    }
    return true;
}

extern "C" bool os_msg_recv_intern(void* p_handle, void* p_msg, uint32_t wait_ms, const char*,
                                   uint32_t)
{
    return msg_take(p_handle, p_msg, wait_ms, true);
}

extern "C" bool os_msg_peek_intern(void* p_handle, void* p_msg, uint32_t wait_ms, const char*,
                                   uint32_t)
{
    return msg_take(p_handle, p_msg, wait_ms, false);
}

extern "C" bool osif_create_secure_context(uint32_t)
{
    return true;
}

// ---- controls ---------------------------------------------------------------------------

extern "C" void os_sim_reset(void)
{
    Sim& s = sim();
    Lock lk(s.m);
    for (Task* t : std::vector<Task*>(s.tasks)) {
        t->deleted = true;
        if (t->state != TaskState::Running) remove_task(s, t);
        t->cv.notify_one();
    }
    s.tasks.clear();
    if (!t_self) {
        // Fiber tasks leave their bodies here, on this thread; those that ended are forgotten
        // (no thread can see them any more), so that a long run of resets keeps no records.
        for (const auto& t : s.kept)
            if (t->fiber) t->deleted = true;
        fiber_unwind_deleted(s, lk);
        s.kept.erase(std::remove_if(
                         s.kept.begin(), s.kept.end(),
                         [](const std::unique_ptr<Task>& t) { return t->fiber && t->fiber_done; }),
                     s.kept.end());
    }
    s.timer_task = nullptr;
    s.current = nullptr;
    for (Timer* tm : s.timers) delete tm;
    s.timers.clear();
    s.jobs.clear();
    for (MsgQueue* q : s.queues) delete q;
    s.queues.clear();
    s.now = 0;
    s.stepped = false;
    s.mem_fail_nth = 0;
    changed(s);
    if (t_self) return;
    // Nothing of the old tasks may run on into what the caller sets up next: wait for every
    // task thread to reach its end, then join them all.
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(OS_SIM_REAL_LIMIT_MS);
    const bool ended = s.outside_cv.wait_until(lk, limit, [&] { return s.threads == 0; });
    std::vector<std::thread> threads;
    for (const auto& t : s.kept)
        if (t->thread.joinable()) threads.push_back(std::move(t->thread));
    lk.unlock();
    for (auto& th : threads) {
        if (ended)
            th.join();
        else
            th.detach();  // a task that never waits again: left to run out on its own
    }
}

extern "C" void os_sim_set_stepped(bool stepped)
{
    Sim& s = sim();
    Lock lk(s.m);
    s.stepped = stepped;
    s.current = nullptr;
    if (!stepped)
        for (Task* t : s.tasks) {
            if (t->fiber) fatal("fiber tasks run only in stepped mode");
            t->cv.notify_one();
        }
}

extern "C" void os_sim_set_fibers(bool fibers)
{
    Sim& s = sim();
    Lock lk(s.m);
    s.fibers = fibers;
}

extern "C" bool os_sim_pump(void)
{
    if (t_self) return false;
    Sim& s = sim();
    Lock lk(s.m);
    return pump_locked(s, lk);
}

extern "C" bool os_sim_advance_ms(uint32_t ms)
{
    if (t_self) return false;
    Sim& s = sim();
    Lock lk(s.m);
    bool ok = pump_locked(s, lk);
    const uint64_t target = s.now + ms;
    while (next_event(s, target)) ok = pump_locked(s, lk) && ok;
    s.now = target;
    return ok;
}

extern "C" uint64_t os_sim_now_ms(void)
{
    Sim& s = sim();
    Lock lk(s.m);
    return s.now;
}

extern "C" void os_sim_mem_fail_nth(uint32_t n)
{
    Sim& s = sim();
    Lock lk(s.m);
    s.mem_fail_nth = n;
}

extern "C" uint32_t os_sim_mem_blocks(void)
{
    Sim& s = sim();
    Lock lk(s.m);
    return static_cast<uint32_t>(s.blocks.size());
}

extern "C" void* os_sim_task_find(const char* p_name)
{
    Sim& s = sim();
    Lock lk(s.m);
    for (Task* t : s.tasks)
        if (p_name && t->name == p_name) return t;
    return nullptr;
}

extern "C" uint32_t os_sim_task_count(void)
{
    Sim& s = sim();
    Lock lk(s.m);
    return static_cast<uint32_t>(s.tasks.size());
}

extern "C" uint32_t os_sim_task_signals(void* p_handle)
{
    Sim& s = sim();
    Lock lk(s.m);
    for (const auto& t : s.kept)
        if (t.get() == p_handle) return t->signals_total;
    return 0;
}

extern "C" uint32_t os_sim_timer_count(void)
{
    Sim& s = sim();
    Lock lk(s.m);
    return static_cast<uint32_t>(s.timers.size());
}
