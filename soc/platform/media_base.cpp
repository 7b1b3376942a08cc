// Host stand-in of the media framework's base (vorna_base.h): the log kept for tests, checks
// that end the program, the RTOS heap on the OS layer's, tasks on host threads, mutexes and
// condition variables on POSIX threads, and the message looper.

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_sim.h"
#include "os_layer.h"
#include "vorna_base.h"

namespace {

struct LogState {
    std::mutex m;
    std::vector<media_sim::LogLine> lines;
};

LogState& log_state()
{
    // never destroyed, like the thread table: a detached task may log while the program exits
    static LogState* s = new LogState;
    return *s;
}

bool log_echo()
{
    static const bool echo = [] {
        const char* e = std::getenv("ZOR_MEDIA_LOG");
        return e != nullptr && e[0] == '1';
    }();
    return echo;
}

struct ThreadRecord {
    std::string name;
    long priority;
    OsalThreadEntry entry;
    void* arg;
    pthread_t tid{};
    bool joinable = true;
};

struct ThreadTable {
    std::mutex m;
    std::map<std::string, int> running;
    std::map<std::string, long> priority;
};

ThreadTable& threads()
{
    // never destroyed: a detached task may still end while the program exits
    static ThreadTable* t = new ThreadTable;
    return *t;
}

void* thread_main(void* p)
{
    auto* rec = static_cast<ThreadRecord*>(p);
    // host thread names are at most 15 characters
    pthread_setname_np(pthread_self(), rec->name.substr(0, 15).c_str());
    rec->entry(rec->arg);
    {
        std::lock_guard<std::mutex> g(threads().m);
        if (--threads().running[rec->name] == 0) threads().running.erase(rec->name);
    }
    bool free_record;
    {
        std::lock_guard<std::mutex> g(threads().m);
        // a detached task's record goes with it; a joinable one's goes with the join
        free_record = !rec->joinable;
        rec->joinable = false;
    }
    if (free_record) delete rec;
    return nullptr;
}

}  // namespace

// ---- log and checks -------------------------------------------------------------------------

extern "C" void vornaLogPrint(int level, int /*flags*/, const char* tag, const char* fmt, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (log_echo()) std::fprintf(stderr, "[%d][%s] %s\n", level, tag ? tag : "", buf);
    std::lock_guard<std::mutex> g(log_state().m);
    log_state().lines.push_back({level, tag ? tag : "", buf});
}

extern "C" void vornaLogAssert(const char* tag, const char* unit, int line, const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "[%s] %s:%d %s\n", tag, unit, line, buf);
    std::fflush(stderr);
    std::abort();
}

namespace media_sim {

void log_clear()
{
    std::lock_guard<std::mutex> g(log_state().m);
    log_state().lines.clear();
}

std::vector<LogLine> log_lines()
{
    std::lock_guard<std::mutex> g(log_state().m);
    return log_state().lines;
}

std::vector<std::string> log_texts(const std::string& tag)
{
    std::vector<std::string> out;
    for (const auto& l : log_lines())
        if (l.tag == tag) out.push_back(l.text);
    return out;
}

size_t log_count(const std::string& tag, const std::string& what, int level)
{
    size_t n = 0;
    for (const auto& l : log_lines())
        if (l.tag == tag && (level == 0 || l.level == level) &&
            l.text.find(what) != std::string::npos)
            ++n;
    return n;
}

bool log_has(const std::string& tag, const std::string& what, int level)
{
    return log_count(tag, what, level) > 0;
}

int threads_named(const std::string& name)
{
    std::lock_guard<std::mutex> g(threads().m);
    auto it = threads().running.find(name);
    return it == threads().running.end() ? 0 : it->second;
}

long thread_priority(const std::string& name)
{
    std::lock_guard<std::mutex> g(threads().m);
    auto it = threads().priority.find(name);
    return it == threads().priority.end() ? 0 : it->second;
}

}  // namespace media_sim

// ---- memory and tasks -----------------------------------------------------------------------

extern "C" void* OsalMemAlloc(size_t size, const char* tag, int line)
{
    return os_mem_alloc_intern(0, size, tag, uint32_t(line));
}

extern "C" void* OsalMemCalloc(size_t size, const char* tag, int line)
{
    return os_mem_zalloc_intern(0, size, tag, uint32_t(line));
}

extern "C" void OsalMemFree(void* ptr)
{
    if (ptr != nullptr) os_mem_free(ptr);
}

extern "C" int OsalThreadCreateEx(void** handle, const char* name, OsalThreadEntry entry, void* arg,
                                  int priority, uint32_t /*stack_size*/)
{
    if (handle == nullptr || entry == nullptr) return -22;
    auto* rec = new ThreadRecord{name ? name : "", priority, entry, arg};
    {
        std::lock_guard<std::mutex> g(threads().m);
        ++threads().running[rec->name];
        threads().priority[rec->name] = priority;
    }
    if (pthread_create(&rec->tid, nullptr, thread_main, rec) != 0) {
        std::lock_guard<std::mutex> g(threads().m);
        if (--threads().running[rec->name] == 0) threads().running.erase(rec->name);
        delete rec;
        return -12;
    }
    *handle = rec;
    return 0;
}

extern "C" int OsalThreadJoin(void* handle)
{
    auto* rec = static_cast<ThreadRecord*>(handle);
    if (rec == nullptr) return -22;
    if (pthread_equal(rec->tid, pthread_self())) return -38;
    pthread_join(rec->tid, nullptr);
    delete rec;
    return 0;
}

extern "C" void OsalThreadDetach(void* handle)
{
    auto* rec = static_cast<ThreadRecord*>(handle);
    if (rec == nullptr) return;
    bool ended;
    pthread_t tid;
    {
        std::lock_guard<std::mutex> g(threads().m);
        ended = !rec->joinable;
        rec->joinable = false;
        // once the lock goes, a task still running frees its record as it ends
        tid = rec->tid;
    }
    pthread_detach(tid);
    if (ended) delete rec;
}

extern "C" bool OsalThreadIsCurrent(void* handle)
{
    auto* rec = static_cast<ThreadRecord*>(handle);
    return rec != nullptr && pthread_equal(rec->tid, pthread_self());
}

extern "C" void OsalMSleep(uint32_t ms)
{
    struct timespec ts {
        time_t(ms / 1000), long(ms % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace vorna::media {

// ---- Mutex and Condition --------------------------------------------------------------------

Mutex::Mutex() : impl_(new pthread_mutex_t)
{
    pthread_mutex_init(static_cast<pthread_mutex_t*>(impl_), nullptr);
}

Mutex::Mutex(const char* /*name*/) : Mutex() {}

Mutex::~Mutex()
{
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(impl_));
    delete static_cast<pthread_mutex_t*>(impl_);
}

int Mutex::Lock()
{
    return -pthread_mutex_lock(static_cast<pthread_mutex_t*>(impl_));
}

void Mutex::Unlock()
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(impl_));
}

int Mutex::TryLock()
{
    return -pthread_mutex_trylock(static_cast<pthread_mutex_t*>(impl_));
}

Condition::Condition() : impl_(new pthread_cond_t)
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(static_cast<pthread_cond_t*>(impl_), &a);
    pthread_condattr_destroy(&a);
}

Condition::~Condition()
{
    pthread_cond_destroy(static_cast<pthread_cond_t*>(impl_));
    delete static_cast<pthread_cond_t*>(impl_);
}

int Condition::Wait(Mutex& mutex)
{
    return -pthread_cond_wait(static_cast<pthread_cond_t*>(impl_),
                              static_cast<pthread_mutex_t*>(mutex.impl_));
}

int Condition::WaitRelative(Mutex& mutex, int64_t reltime_ns)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ns = int64_t(ts.tv_nsec) + reltime_ns % 1000000000;
    ts.tv_sec += time_t(reltime_ns / 1000000000 + ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    return -pthread_cond_timedwait(static_cast<pthread_cond_t*>(impl_),
                                   static_cast<pthread_mutex_t*>(mutex.impl_), &ts);
}

void Condition::Signal()
{
    pthread_cond_signal(static_cast<pthread_cond_t*>(impl_));
}

void Condition::Broadcast()
{
    pthread_cond_broadcast(static_cast<pthread_cond_t*>(impl_));
}

// ---- Thread ---------------------------------------------------------------------------------

Thread::Thread() = default;

Thread::~Thread()
{
    // the task ends by itself, or has ended, with its last strong reference
    if (handle_ == nullptr) return;
    if (OsalThreadIsCurrent(handle_))
        OsalThreadDetach(handle_);
    else
        OsalThreadJoin(handle_);
}

int Thread::Start(const char* name, long priority, unsigned int stack_size)
{
    Mutex::Autolock l(lock_);
    if (running_.load()) return -38;
    if (handle_ != nullptr) {
        OsalThreadJoin(handle_);
        handle_ = nullptr;
    }
    exit_pending_.store(false);
    running_.store(true);
    // the task's own strong reference, given back when it ends
    incStrong(this);
    int r = OsalThreadCreateEx(&handle_, name, Entry, this, int(priority), stack_size);
    if (r != 0) {
        running_.store(false);
        handle_ = nullptr;
        decStrong(this);
    }
    return r;
}

int Thread::PrepareToRun()
{
    return 0;
}

void Thread::RequestExit()
{
    exit_pending_.store(true, std::memory_order_release);
}

int Thread::RequestExitAndWait()
{
    RequestExit();
    void* h;
    {
        Mutex::Autolock l(lock_);
        h = handle_;
        if (h != nullptr && OsalThreadIsCurrent(h)) return -38;
        handle_ = nullptr;
    }
    if (h != nullptr) OsalThreadJoin(h);
    return 0;
}

void Thread::Entry(void* arg)
{
    auto* self = static_cast<Thread*>(arg);
    if (self->PrepareToRun() == 0) {
        while (!self->ExitPending() && self->ThreadLoop()) {
        }
    }
    self->running_.store(false, std::memory_order_release);
    self->decStrong(self);
}

// ---- MessageLooper --------------------------------------------------------------------------

namespace {

struct LooperImpl {
    std::mutex m;
    std::condition_variable cv;
    std::deque<sptr<Message>> queue;
    std::map<int32_t, wptr<MessageHandler>> handlers;
    int32_t next_id = 1;
    std::string name = "MessageLooper";
    void* task = nullptr;
    bool running = false;
    bool stop = false;

    static void Run(void* arg)
    {
        auto* impl = static_cast<LooperImpl*>(arg);
        std::unique_lock<std::mutex> l(impl->m);
        for (;;) {
            impl->cv.wait(l, [impl] { return impl->stop || !impl->queue.empty(); });
            if (impl->stop) break;
            sptr<Message> msg = impl->queue.front();
            impl->queue.pop_front();
            sptr<MessageHandler> h;
            auto it = impl->handlers.find(msg->target());
            if (it != impl->handlers.end()) h = it->second.promote();
            l.unlock();
            if (h) MessageLooper::Deliver(h.get(), msg);
            h.clear();
            msg.clear();
            l.lock();
        }
    }
};

}  // namespace

sptr<MessageLooper> MessageHandler::looper() const
{
    return looper_.promote();
}

MessageLooper::MessageLooper() : impl_(new LooperImpl) {}

MessageLooper::~MessageLooper()
{
    Stop();
    delete static_cast<LooperImpl*>(impl_);
}

void MessageLooper::SetName(const char* name)
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    std::lock_guard<std::mutex> g(impl->m);
    impl->name = name ? name : "";
}

const char* MessageLooper::Name() const
{
    return static_cast<LooperImpl*>(impl_)->name.c_str();
}

int MessageLooper::Start(bool run_on_calling_thread, long priority, unsigned int stack_size)
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    if (run_on_calling_thread) return -38;
    std::string name;
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (impl->running) return -38;
        impl->running = true;
        impl->stop = false;
        name = impl->name;
    }
    int r = OsalThreadCreateEx(&impl->task, name.c_str(), LooperImpl::Run, impl, int(priority),
                               stack_size);
    if (r != 0) {
        std::lock_guard<std::mutex> g(impl->m);
        impl->running = false;
    }
    return r;
}

int32_t MessageLooper::RegisterHandler(const sptr<MessageHandler>& handler)
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    if (!handler || handler->id() != 0) return -22;
    std::lock_guard<std::mutex> g(impl->m);
    int32_t id = impl->next_id++;
    impl->handlers[id] = wptr<MessageHandler>(handler);
    handler->looper_ = wptr<MessageLooper>(this);
    handler->id_.store(id, std::memory_order_release);
    return id;
}

void MessageLooper::UnregisterHandler(int32_t id)
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    sptr<MessageHandler> h;
    {
        std::lock_guard<std::mutex> g(impl->m);
        auto it = impl->handlers.find(id);
        if (it == impl->handlers.end()) return;
        h = it->second.promote();
        impl->handlers.erase(it);
    }
    if (h) h->id_.store(0, std::memory_order_release);
}

int MessageLooper::Stop()
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    void* task;
    std::deque<sptr<Message>> dropped;
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (!impl->running) return 0;
        impl->stop = true;
        impl->running = false;
        task = impl->task;
        impl->task = nullptr;
        dropped.swap(impl->queue);
    }
    impl->cv.notify_all();
    if (task != nullptr) {
        if (OsalThreadIsCurrent(task))
            OsalThreadDetach(task);
        else
            OsalThreadJoin(task);
    }
    return 0;
}

int MessageLooper::Post(const sptr<Message>& msg)
{
    auto* impl = static_cast<LooperImpl*>(impl_);
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (!impl->running) return -19;
        impl->queue.push_back(msg);
    }
    impl->cv.notify_one();
    return 0;
}

}  // namespace vorna::media
