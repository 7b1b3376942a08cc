// The RTOS layer and platform services of the low-power core on Linux, over the OS layer's
// stand-in (os_layer.h, os_sim.h): one tick is one millisecond of its virtual clock.

#include "wlan_rtos.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "os_layer.h"
#include "wlan_mac_sim.h"

// Carries the firmware's RTOS calls over to the OS layer and keeps what a test needs to steer and
// inspect them. Two lazily built singletons hold the state, one for platform services and one for
// software timers, each behind its own mutex. The firmware-facing calls read and update that
// state, while the wlan_rtos_sim_ functions plant failures and messages beforehand and read back
// the results. A timer is created idle and starts running with its first change of period. Neither
// mutex is recursive, so task bodies and timer callbacks must be entered with both released.
uint32_t ConfigDebug[3];
uint32_t qnl_wifi_config[8];
volatile uint8_t TaskBitMap;

namespace {

struct Platform {
    std::mutex m;
    // A multiset, so a name planted twice makes two creations of that task fail.
    std::multiset<std::string> fail_tasks;
    std::map<uint32_t, uint32_t> ipc;
    std::map<uint32_t, int32_t> wakelocks;
    std::map<uint32_t, uint32_t> clocks;
    std::string printed;
    // the tasks created: name -> stack words and priority
    std::map<std::string, std::pair<uint32_t, uint32_t>> tasks;
    // the IPC hands each message out once (a later read sees WLAN_SIM_IPC_NONE)
    bool ipc_consume = false;
};

Platform& plat()
{
    // Allocated once and never freed, so the state stays valid for tasks still running while
    // static objects are destroyed at exit.
    static Platform* p = new Platform;
    return *p;
}

uint32_t ticks_to_ms(uint32_t ticks)
{
    return ticks == RTOS_MAX_DELAY ? OS_WAIT_FOREVER : ticks;
}

}  // namespace

extern "C" int rtos_task_create(void** p_handle, const char* p_name, rtos_task_fn body,
                                void* p_param, uint32_t stack_words, uint32_t priority)
{
    {
        // The lock ends with this block, before the task is created: the new task may run at once
        // and call functions that take the same mutex.
        std::lock_guard<std::mutex> lk(plat().m);
        auto it = plat().fail_tasks.find(p_name ? p_name : "");
        if (it != plat().fail_tasks.end()) {
            // Erasing by iterator removes one planted failure; erasing by name would drop all of
            // its duplicates.
            plat().fail_tasks.erase(it);
            return 0;
        }
    }
    void* handle = nullptr;
    // The stack size goes from 32-bit words to bytes, so 1024 words become 4096. The result must
    // fit in 16 bits, which allows at most 16383 words.
    if (!os_task_create(&handle, p_name, body, p_param, uint16_t(priority),
                        uint16_t(stack_words * 4u)))
        return 0;
    if (p_handle) *p_handle = handle;
    {
        std::lock_guard<std::mutex> lk(plat().m);
        // Keeps the size in words as the caller gave it. Creating a second task of the same name
        // overwrites the entry, and deleting a task leaves it in place.
        plat().tasks[p_name ? p_name : ""] = {stack_words, priority};
    }
    return 1;
}

extern "C" void rtos_task_delete(void* p_handle)
{
    os_task_delete(p_handle);
}

extern "C" rtos_sema_t rtos_sema_create_binary(void)
{
    void* q = nullptr;
    // The binary semaphore is a queue with one slot of one byte: a waiting message means given, an
    // empty queue means taken. It therefore starts out taken.
    if (!os_msg_queue_create(&q, "wlan_sema", 1, 1)) return nullptr;
    return q;
}

extern "C" int rtos_sema_give(rtos_sema_t sema)
{
    const uint8_t token = 1;
    // The zero timeout keeps a give from waiting for room in the queue, which also lets the
    // interrupt variant use it.
    return sema && os_msg_send(sema, &token, 0) ? 1 : 0;
}

extern "C" int rtos_sema_give_from_isr(rtos_sema_t sema, int* p_woken)
{
    const int given = rtos_sema_give(sema);
    // a task of the firmware's priority waits on every semaphore the firmware gives
    if (p_woken) *p_woken = given;
    return given;
}

extern "C" int rtos_sema_take(rtos_sema_t sema, uint32_t ticks)
{
    uint8_t token = 0;
    return sema && os_msg_recv(sema, &token, ticks_to_ms(ticks)) ? 1 : 0;
}

extern "C" void rtos_sema_delete(rtos_sema_t sema)
{
    if (sema) os_msg_queue_delete(sema);
}

extern "C" void rtos_delay(uint32_t ticks)
{
    void* q = nullptr;
    if (!os_msg_queue_create(&q, "wlan_delay", 1, 1)) return;
    uint8_t token = 0;
    // Nobody else knows this queue, so nothing can arrive and the receive ends by timeout, which
    // is the delay. RTOS_MAX_DELAY would therefore never return.
    os_msg_recv(q, &token, ticks_to_ms(ticks));
    os_msg_queue_delete(q);
}

extern "C" uint32_t ipc_get_message(uint32_t channel)
{
    std::lock_guard<std::mutex> lk(plat().m);
    // A channel that was never set reads as 0, because the map's operator[] inserts a zero entry.
    const uint32_t msg = plat().ipc[channel];
    if (plat().ipc_consume) plat().ipc[channel] = WLAN_SIM_IPC_NONE;
    return msg;
}

extern "C" void pmu_acquire_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    // Counts nested acquires from 0. The count is signed, so a release without an acquire shows up
    // as -1.
    ++plat().wakelocks[lock];
}

extern "C" void pmu_release_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    --plat().wakelocks[lock];
}

extern "C" void plat_periph_clock(uint32_t ctrl, uint32_t func, uint32_t on)
{
    std::lock_guard<std::mutex> lk(plat().m);
    // Only the bits in func change: with 0x5 switched on, switching 0x1 off leaves 0x4.
    if (on)
        plat().clocks[ctrl] |= func;
    else
        plat().clocks[ctrl] &= ~func;
}

extern "C" void DiagPrintf(const char* p_fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, p_fmt);
    // Formatted before the lock is taken; output beyond 511 characters is cut off.
    std::vsnprintf(text, sizeof text, p_fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(plat().m);
    plat().printed += text;
}

// ---- software timers -------------------------------------------------------------------------
//
// An RTOS timer is a record of its own over an OS-layer timer: the OS layer cannot change an
// interval or stop a timer, so a change of period makes a fresh OS-layer timer and a stop
// deletes it. The OS layer's callback finds the record by the OS-layer handle.

namespace {

struct RtosTimer {
    void* os = nullptr;  // the OS-layer timer while one is armed
    std::string name;
    uint32_t period = 0;
    bool reload = false;
    void* id = nullptr;
    rtos_timer_fn callback = nullptr;
    bool active = false;
};

struct Timers {
    std::mutex m;
    std::set<RtosTimer*> all;
    std::map<void*, RtosTimer*> by_os;
    uint32_t fail_create = 0;  // n-th creation from now fails
    uint32_t fail_period = 0;
};

Timers& timers()
{
    static Timers* t = new Timers;
    return *t;
}

bool due_to_fail(uint32_t& nth)
{
    // Counts down to one failure: with 2, the first call leaves 1 and passes, the second reaches 0
    // and fails, and later calls pass again.
    if (nth == 0) return false;
    return --nth == 0;
}

void rtos_timer_fired(void* os_handle)
{
    rtos_timer_fn cb = nullptr;
    RtosTimer* tm = nullptr;
    {
        std::lock_guard<std::mutex> lk(timers().m);
        auto it = timers().by_os.find(os_handle);
        // A timer disarmed in the meantime has no entry here, so a late expiry is ignored.
        if (it == timers().by_os.end()) return;
        tm = it->second;
        // A one-shot timer turns inactive but keeps its OS-layer handle until the next disarm.
        if (!tm->reload) tm->active = false;
        cb = tm->callback;
    }
    // Called with the mutex released, so the callback can itself restart, stop or delete timers.
    if (cb) cb(tm);
}

// Deletes the armed OS-layer timer (Timers::m held).
void disarm(RtosTimer* tm)
{
    if (!tm->os) return;
    // The map entry goes first, while tm->os still holds the key; the delete call receives the
    // address of that handle.
    timers().by_os.erase(tm->os);
    os_timer_delete(&tm->os);
    tm->os = nullptr;
    tm->active = false;
}

RtosTimer* known(rtos_timer_t timer)
{
    auto* tm = static_cast<RtosTimer*>(timer);
    // Looks the pointer up by address without dereferencing it, so a handle already deleted is
    // rejected. Timers::m must be held.
    return timers().all.count(tm) ? tm : nullptr;
}

}  // namespace

extern "C" rtos_timer_t rtos_timer_create(const char* p_name, uint32_t period_ticks,
                                          uint32_t auto_reload, void* p_id, rtos_timer_fn callback)
{
    std::lock_guard<std::mutex> lk(timers().m);
    // The planted failure is tested first, so calls with invalid arguments also use up the
    // countdown. In rtos_timer_change_period it is tested last and counts valid calls only.
    if (due_to_fail(timers().fail_create) || period_ticks == 0 || !callback) return nullptr;
    auto* tm = new RtosTimer;
    tm->name = p_name ? p_name : "";
    tm->period = period_ticks;
    tm->reload = auto_reload != 0;
    tm->id = p_id;
    tm->callback = callback;
    timers().all.insert(tm);
    return tm;
}

extern "C" int rtos_timer_change_period(rtos_timer_t timer, uint32_t period_ticks, uint32_t)
{
    std::lock_guard<std::mutex> lk(timers().m);
    RtosTimer* tm = known(timer);
    if (!tm || period_ticks == 0 || due_to_fail(timers().fail_period)) return 0;
    // The old timer is gone from here on: if the creation below fails, the timer stays stopped
    // with the new period stored.
    disarm(tm);
    tm->period = period_ticks;
    if (!os_timer_create(&tm->os, tm->name.c_str(), 0, period_ticks, tm->reload,
                         rtos_timer_fired)) {
        tm->os = nullptr;
        return 0;
    }
    os_timer_enable(&tm->os);
    // The timer is already enabled, but an expiry on another thread waits in rtos_timer_fired for
    // the mutex and then finds this entry.
    timers().by_os[tm->os] = tm;
    tm->active = true;
    return 1;
}

extern "C" int rtos_timer_stop(rtos_timer_t timer, uint32_t)
{
    std::lock_guard<std::mutex> lk(timers().m);
    RtosTimer* tm = known(timer);
    if (!tm) return 0;
    disarm(tm);
    // Stopping an idle timer also succeeds; the record remains and a change of period starts it
    // again.
    return 1;
}

extern "C" int rtos_timer_delete(rtos_timer_t timer, uint32_t)
{
    std::lock_guard<std::mutex> lk(timers().m);
    RtosTimer* tm = known(timer);
    if (!tm) return 0;
    disarm(tm);
    timers().all.erase(tm);
    delete tm;
    return 1;
}

extern "C" int rtos_timer_is_active(rtos_timer_t timer)
{
    std::lock_guard<std::mutex> lk(timers().m);
    RtosTimer* tm = known(timer);
    return tm && tm->active ? 1 : 0;
}

extern "C" void* rtos_timer_get_id(rtos_timer_t timer)
{
    std::lock_guard<std::mutex> lk(timers().m);
    RtosTimer* tm = known(timer);
    return tm ? tm->id : nullptr;
}

extern "C" uint32_t rtos_ms_to_ticks(uint32_t ms)
{
    return ms;  // one tick is one millisecond
}

extern "C" uint32_t save_and_cli(void)
{
    return os_lock();
}

extern "C" void restore_flags(uint32_t flags)
{
    os_unlock(flags);
}

// ---- controls -------------------------------------------------------------------------------

extern "C" void wlan_rtos_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().fail_tasks.clear();
    plat().ipc.clear();
    plat().wakelocks.clear();
    plat().clocks.clear();
    plat().printed.clear();
    plat().tasks.clear();
    plat().ipc_consume = false;
    for (uint32_t& w : ConfigDebug) w = 0;
    for (uint32_t& w : qnl_wifi_config) w = 0;
    TaskBitMap = 0;
    // The one place that holds both mutexes, platform first. Code that ever needs both must keep
    // this order to avoid a deadlock.
    std::lock_guard<std::mutex> tl(timers().m);
    for (RtosTimer* tm : timers().all) {
        disarm(tm);
        delete tm;
    }
    // Until this clear the set holds pointers to freed records, which the held mutex hides from
    // other threads.
    timers().all.clear();
    timers().by_os.clear();
    timers().fail_create = 0;
    timers().fail_period = 0;
}

extern "C" void wlan_rtos_sim_fail_timer_create(uint32_t nth)
{
    std::lock_guard<std::mutex> lk(timers().m);
    // 1 fails the next creation, 0 cancels a planted failure.
    timers().fail_create = nth;
}

extern "C" void wlan_rtos_sim_fail_timer_period(uint32_t nth)
{
    std::lock_guard<std::mutex> lk(timers().m);
    timers().fail_period = nth;
}

extern "C" uint32_t wlan_rtos_sim_timer_count(void)
{
    std::lock_guard<std::mutex> lk(timers().m);
    return static_cast<uint32_t>(timers().all.size());
}

extern "C" void wlan_rtos_sim_fail_task(const char* p_name)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().fail_tasks.insert(p_name);
}

extern "C" void wlan_rtos_sim_set_ipc_message(uint32_t channel, uint32_t msg)
{
    std::lock_guard<std::mutex> lk(plat().m);
    // One value per channel, not a queue: a second message set before a read replaces the first.
    plat().ipc[channel] = msg;
}

extern "C" void wlan_rtos_sim_ipc_consume(int on)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().ipc_consume = on != 0;
}

extern "C" int wlan_rtos_sim_task_info(const char* p_name, uint32_t* p_stack_words,
                                       uint32_t* p_priority)
{
    std::lock_guard<std::mutex> lk(plat().m);
    auto it = plat().tasks.find(p_name ? p_name : "");
    // An unknown task leaves both outputs untouched.
    if (it == plat().tasks.end()) return 0;
    *p_stack_words = it->second.first;
    *p_priority = it->second.second;
    return 1;
}

extern "C" int32_t wlan_rtos_sim_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    return plat().wakelocks[lock];
}

extern "C" uint32_t wlan_rtos_sim_clock(uint32_t ctrl)
{
    std::lock_guard<std::mutex> lk(plat().m);
    return plat().clocks[ctrl];
}

extern "C" const char* wlan_rtos_sim_printed(void)
{
    // The caller gets a pointer into a per-thread copy, since the shared text may change once the
    // lock is gone. It stays valid until the same thread calls again.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lk(plat().m);
    copy = plat().printed;
    return copy.c_str();
}

extern "C" void wlan_rtos_sim_clear_printed(void)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().printed.clear();
}
