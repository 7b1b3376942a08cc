// The media framework's base: logging and consistency checks, the RTOS allocator and threads,
// the intrusive reference-counted base with its strong and weak pointers, mutexes, condition
// variables, threads with names and priorities, and the message looper.
//
// On the chip these come with the framework; on Linux soc/platform/media_base.cpp stands in for
// them over host threads and the OS layer's heap (os_layer.h), and media_sim.h gives tests their
// controls. The reference counting is inline here and the same on both.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

// ---- logging, checks, memory, threads -----------------------------------------------------

extern "C" {

// One log line under a tag; levels 2 (detail) to 6 (error). flags is 0 for every caller here.
void vornaLogPrint(int level, int flags, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// A failed consistency check: the tag, the source unit and line, and the check's text. It does
// not return.
[[noreturn]] void vornaLogAssert(const char* tag, const char* unit, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The RTOS heap; the tag and line name the caller in the heap's diagnostics.
void* OsalMemAlloc(size_t size, const char* tag, int line);
void* OsalMemCalloc(size_t size, const char* tag, int line);
void OsalMemFree(void* ptr);

// An RTOS task running entry(arg): 0, or a negative status. Priorities are the framework's
// (negative is more urgent); a stack size of 0 takes the default.
typedef void (*OsalThreadEntry)(void* arg);
int OsalThreadCreateEx(void** handle, const char* name, OsalThreadEntry entry, void* arg,
                       int priority, uint32_t stack_size);
// Waits for the task to end and forgets it; 0, or a negative status.
int OsalThreadJoin(void* handle);
// Forgets a task that will end by itself.
void OsalThreadDetach(void* handle);
// True when the calling task is the one of handle.
bool OsalThreadIsCurrent(void* handle);
void OsalMSleep(uint32_t ms);
}

// CHECK (cond) and CHECK_EQ (a, b) report through vornaLogAssert with LOG_TAG and LOG_UNIT,
// which the file using them defines.
#define CHECK(cond)                                                                           \
    do {                                                                                      \
        if (!(cond)) vornaLogAssert(LOG_TAG, LOG_UNIT, __LINE__, "CHECK(" #cond ") failed."); \
    } while (0)
#define CHECK_EQ(a, b)                                                                            \
    do {                                                                                          \
        long long check_a_ = (long long)(a), check_b_ = (long long)(b);                           \
        if (check_a_ != check_b_)                                                                 \
            vornaLogAssert(LOG_TAG, LOG_UNIT, __LINE__,                                           \
                           "CHECK_EQ( " #a "," #b ") failed: %lld vs. %lld", check_a_, check_b_); \
    } while (0)

namespace vorna::media {

// ---- reference counting ---------------------------------------------------------------------

// The intrusive base. An object is deleted when its last strong reference goes; its weak
// reference record lives on until the last weak reference goes too.
class RefPtr {
   public:
    class weakref_type {
       public:
        void incWeak() const { weak_.fetch_add(1, std::memory_order_relaxed); }
        void decWeak() const
        {
            if (weak_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            // the object is gone (or never had a strong reference and let go of this record)
            if (base_.load(std::memory_order_acquire) == nullptr) delete this;
        }
        // A strong reference from a weak one, while the object lives.
        bool attemptIncStrong() const
        {
            int32_t c = strong_.load(std::memory_order_relaxed);
            while (c > 0 && c != kInitialStrong) {
                if (strong_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
                    incWeak();
                    return true;
                }
            }
            RefPtr* b = base_.load(std::memory_order_acquire);
            if (c == kInitialStrong && b != nullptr && b->onIncStrongAttempted(0)) {
                b->incStrong(this);
                return true;
            }
            return false;
        }
        RefPtr* refBase() const { return base_.load(std::memory_order_acquire); }
        int32_t weakCount() const { return weak_.load(std::memory_order_relaxed); }

       private:
        friend class RefPtr;
        static constexpr int32_t kInitialStrong = 1 << 28;
        explicit weakref_type(RefPtr* base) : base_(base) {}
        mutable std::atomic<int32_t> strong_{kInitialStrong};
        mutable std::atomic<int32_t> weak_{0};
        mutable std::atomic<RefPtr*> base_;
    };

    void incStrong(const void* /*id*/) const
    {
        refs_->incWeak();
        int32_t c = refs_->strong_.fetch_add(1, std::memory_order_relaxed);
        if (c != weakref_type::kInitialStrong) return;
        refs_->strong_.fetch_sub(weakref_type::kInitialStrong, std::memory_order_relaxed);
        const_cast<RefPtr*>(this)->onFirstRef();
    }
    void decStrong(const void* /*id*/) const
    {
        weakref_type* refs = refs_;
        if (refs->strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const_cast<RefPtr*>(this)->onLastStrongRef();
            delete this;
        }
        refs->decWeak();
    }
    int32_t getStrongCount() const
    {
        int32_t c = refs_->strong_.load(std::memory_order_relaxed);
        return c == weakref_type::kInitialStrong ? 0 : c;
    }
    weakref_type* createWeak(const void* /*id*/) const
    {
        refs_->incWeak();
        return refs_;
    }
    weakref_type* getWeakRefs() const { return refs_; }

   protected:
    RefPtr() : refs_(new weakref_type(this)) {}
    virtual ~RefPtr()
    {
        if (refs_->weak_.load(std::memory_order_acquire) == 0)
            delete refs_;
        else
            refs_->base_.store(nullptr, std::memory_order_release);
    }
    virtual void onFirstRef() {}
    virtual void onLastStrongRef() {}
    virtual bool onIncStrongAttempted(unsigned long /*flags*/) { return false; }
    virtual void onLastWeakRef() {}

   private:
    RefPtr(const RefPtr&) = delete;
    RefPtr& operator=(const RefPtr&) = delete;
    weakref_type* const refs_;
};

// A strong pointer.
template <typename T>
class sptr {
   public:
    sptr() = default;
    sptr(T* p) : ptr_(p)  // NOLINT: converts like the framework's
    {
        if (ptr_) ptr_->incStrong(this);
    }
    sptr(const sptr& o) : sptr(o.ptr_) {}
    template <typename U>
    sptr(const sptr<U>& o) : sptr(o.get())  // NOLINT
    {
    }
    sptr(sptr&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    ~sptr()
    {
        if (ptr_) ptr_->decStrong(this);
    }
    sptr& operator=(const sptr& o)
    {
        sptr tmp(o);
        swap(tmp);
        return *this;
    }
    sptr& operator=(sptr&& o) noexcept
    {
        sptr tmp(static_cast<sptr&&>(o));
        swap(tmp);
        return *this;
    }
    sptr& operator=(T* p)
    {
        sptr tmp(p);
        swap(tmp);
        return *this;
    }
    void clear()
    {
        sptr tmp;
        swap(tmp);
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool operator==(const sptr& o) const { return ptr_ == o.ptr_; }
    bool operator==(const T* p) const { return ptr_ == p; }
    bool operator<(const sptr& o) const { return ptr_ < o.ptr_; }

    // Adopts a pointer whose strong reference was taken already.
    static sptr adopt(T* p)
    {
        sptr s;
        s.ptr_ = p;
        return s;
    }

   private:
    void swap(sptr& o)
    {
        T* t = ptr_;
        ptr_ = o.ptr_;
        o.ptr_ = t;
    }
    T* ptr_ = nullptr;
};

// A weak pointer: keeps the object's reference record, not the object; promote() gives a
// strong pointer while the object lives.
template <typename T>
class wptr {
   public:
    wptr() = default;
    wptr(T* p) : ptr_(p), refs_(p ? p->createWeak(this) : nullptr) {}  // NOLINT
    wptr(const sptr<T>& s) : wptr(s.get()) {}                          // NOLINT
    wptr(const wptr& o) : ptr_(o.ptr_), refs_(o.refs_)
    {
        if (refs_) refs_->incWeak();
    }
    wptr(wptr&& o) noexcept : ptr_(o.ptr_), refs_(o.refs_)
    {
        o.ptr_ = nullptr;
        o.refs_ = nullptr;
    }
    ~wptr()
    {
        if (refs_) refs_->decWeak();
    }
    wptr& operator=(const wptr& o)
    {
        wptr tmp(o);
        swap(tmp);
        return *this;
    }
    wptr& operator=(wptr&& o) noexcept
    {
        wptr tmp(static_cast<wptr&&>(o));
        swap(tmp);
        return *this;
    }
    sptr<T> promote() const
    {
        if (ptr_ && refs_->attemptIncStrong()) {
            sptr<T> s = sptr<T>::adopt(ptr_);
            // attemptIncStrong counted a weak reference for the strong one, as incStrong does
            return s;
        }
        return sptr<T>();
    }
    T* unsafe_get() const { return ptr_; }
    RefPtr::weakref_type* get_refs() const { return refs_; }
    bool operator==(const wptr& o) const { return ptr_ == o.ptr_ && refs_ == o.refs_; }
    // by the object's address, then by the address of its reference record
    bool operator<(const wptr& o) const
    {
        if (ptr_ != o.ptr_) return ptr_ < o.ptr_;
        return refs_ < o.refs_;
    }

   private:
    void swap(wptr& o)
    {
        T* t = ptr_;
        ptr_ = o.ptr_;
        o.ptr_ = t;
        RefPtr::weakref_type* r = refs_;
        refs_ = o.refs_;
        o.refs_ = r;
    }
    T* ptr_ = nullptr;
    RefPtr::weakref_type* refs_ = nullptr;
};

// ---- text -----------------------------------------------------------------------------------

// The framework's string: an owned copy of a text on the RTOS heap (empty when memory runs out).
class RString {
   public:
    RString() = default;
    RString(const char* text) { assign(text); }  // NOLINT: converts like the framework's
    RString(const RString& o) { assign(o.s_); }
    RString& operator=(const RString& o)
    {
        if (this != &o) {
            char* old = s_;
            s_ = nullptr;
            assign(o.s_);
            OsalMemFree(old);
        }
        return *this;
    }
    ~RString() { OsalMemFree(s_); }
    const char* c_str() const { return s_ ? s_ : ""; }
    size_t size() const { return s_ ? strlen(s_) : 0; }
    bool empty() const { return size() == 0; }
    bool operator==(const char* t) const { return strcmp(c_str(), t ? t : "") == 0; }

   private:
    void assign(const char* text)
    {
        if (text == nullptr || text[0] == 0) return;
        size_t n = strlen(text) + 1;
        s_ = static_cast<char*>(OsalMemAlloc(n, "RString", __LINE__));
        if (s_) memcpy(s_, text, n);
    }
    char* s_ = nullptr;
};

// ---- locks ----------------------------------------------------------------------------------

class Mutex {
   public:
    Mutex();
    explicit Mutex(const char* name);
    ~Mutex();
    int Lock();
    void Unlock();
    // 0 when taken, else a negative status
    int TryLock();

    class Autolock {
       public:
        explicit Autolock(Mutex& m) : m_(m) { m_.Lock(); }
        ~Autolock() { m_.Unlock(); }
        Autolock(const Autolock&) = delete;
        Autolock& operator=(const Autolock&) = delete;

       private:
        Mutex& m_;
    };

   private:
    friend class Condition;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void* impl_;
};

class Condition {
   public:
    Condition();
    ~Condition();
    // Releases the mutex while it waits, and holds it again on return.
    int Wait(Mutex& mutex);
    // The same, for at most reltime_ns; −110 when the time ran out.
    int WaitRelative(Mutex& mutex, int64_t reltime_ns);
    void Signal();
    void Broadcast();

   private:
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void* impl_;
};

// ---- threads --------------------------------------------------------------------------------

// A task that runs ThreadLoop until it returns false or an exit is requested. The running task
// holds a strong reference to its object.
class Thread : public virtual RefPtr {
   public:
    Thread();
    ~Thread() override;
    // Starts the task (name, priority, stack size in bytes, 0 for the default): 0, or a
    // negative status (−38 when it runs already).
    virtual int Start(const char* name, long priority, unsigned int stack_size);
    // Runs once on the task before the first ThreadLoop; a non-zero status ends the task.
    virtual int PrepareToRun();
    // Asks the loop to end after the current pass.
    virtual void RequestExit();
    // Asks the loop to end and waits until the task has ended; −38 when called on the task.
    int RequestExitAndWait();
    bool ExitPending() const { return exit_pending_.load(std::memory_order_acquire); }
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

   protected:
    virtual bool ThreadLoop() = 0;

   private:
    static void Entry(void* arg);
    Mutex lock_;
    void* handle_ = nullptr;
    std::atomic<bool> exit_pending_{false};
    std::atomic<bool> running_{false};
};

// ---- the message looper -----------------------------------------------------------------------

class MessageHandler;
class MessageLooper;

// A message for a handler: a code and two numbers.
class Message : public RefPtr {
   public:
    Message(uint32_t what, int32_t target) : what_(what), target_(target) {}
    uint32_t what() const { return what_; }
    int32_t target() const { return target_; }
    int64_t arg0 = 0;
    int64_t arg1 = 0;

   private:
    uint32_t what_;
    int32_t target_;
};

class MessageHandler : public virtual RefPtr {
   public:
    // The id the looper gave it, 0 while unregistered.
    int32_t id() const { return id_.load(std::memory_order_acquire); }
    // The looper it is registered on, while it lives.
    sptr<MessageLooper> looper() const;

   protected:
    friend class MessageLooper;
    virtual void OnMessageReceived(const sptr<Message>& msg) = 0;

   private:
    std::atomic<int32_t> id_{0};
    wptr<MessageLooper> looper_;
};

// Delivers posted messages, one at a time and in order, to their handlers on a task of its own.
class MessageLooper : public RefPtr {
   public:
    MessageLooper();
    ~MessageLooper() override;
    void SetName(const char* name);
    // run_on_calling_thread is not supported here (false only); 0 or a negative status.
    int Start(bool run_on_calling_thread, long priority, unsigned int stack_size);
    int32_t RegisterHandler(const sptr<MessageHandler>& handler);
    void UnregisterHandler(int32_t id);
    // Ends the task once the message being delivered is done; messages left are dropped.
    int Stop();
    // Queues a message for its target; −19 when the looper does not run.
    int Post(const sptr<Message>& msg);
    const char* Name() const;
    // Hands a message to its handler (on the looper's task).
    static void Deliver(MessageHandler* handler, const sptr<Message>& msg)
    {
        handler->OnMessageReceived(msg);
    }

   private:
    void* impl_;
};

}  // namespace vorna::media
