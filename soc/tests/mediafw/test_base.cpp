// The stand-ins of the framework's base: reference counting with weak pointers, threads with
// names and priorities, and the 32-bit layouts the chip code keeps.

#include <atomic>
#include <chrono>
#include <thread>

#include "local_sources.h"
#include "media_test.h"
#include "vorna_base.h"

namespace {

using namespace vorna::media;

struct Counted : public RefPtr {
    explicit Counted(std::atomic<int>* gone) : gone_(gone) {}
    ~Counted() override { ++*gone_; }
    void onFirstRef() override { ++first_refs; }
    int first_refs = 0;
    std::atomic<int>* gone_;
};

using Base = mediatest::MediaTest;

TEST_F(Base, StrongAndWeakPointers)
{
    std::atomic<int> gone{0};
    wptr<Counted> weak;
    {
        sptr<Counted> a = new Counted(&gone);
        EXPECT_EQ(a->first_refs, 1);
        sptr<Counted> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
        weak = a;
        sptr<Counted> c = weak.promote();
        EXPECT_EQ(c.get(), a.get());
        EXPECT_EQ(a->getStrongCount(), 3);
    }
    // the object went with its last strong pointer; the weak one outlives it
    EXPECT_EQ(gone.load(), 1);
    EXPECT_FALSE(weak.promote());
}

TEST_F(Base, WeakPointersOrderByObjectThenRecord)
{
    std::atomic<int> gone{0};
    sptr<Counted> a = new Counted(&gone), b = new Counted(&gone);
    wptr<Counted> wa(a), wb(b), wa2(a);
    EXPECT_FALSE(wa < wa2);
    EXPECT_FALSE(wa2 < wa);
    EXPECT_NE(wa < wb, wb < wa);
    EXPECT_EQ(wa < wb, a.get() < b.get());
}

struct Loop : public Thread {
    std::atomic<int> passes{0};
    bool ThreadLoop() override
    {
        ++passes;
        OsalMSleep(1);
        return passes < 5;
    }
};

TEST_F(Base, ThreadRunsItsLoopUnderItsName)
{
    sptr<Loop> t = new Loop();
    ASSERT_EQ(t->Start("zirizidu", -16, 0), 0);
    EXPECT_EQ(media_sim::thread_priority("zirizidu"), -16);
    EXPECT_EQ(t->Start("zirizidu", -16, 0) == -38 || !t->IsRunning(), true);
    for (int i = 0; i < 500 && t->IsRunning(); ++i) OsalMSleep(2);
    EXPECT_FALSE(t->IsRunning());
    EXPECT_EQ(t->passes.load(), 5);
    EXPECT_EQ(t->RequestExitAndWait(), 0);
    EXPECT_EQ(media_sim::threads_named("zirizidu"), 0);
}

}  // namespace
