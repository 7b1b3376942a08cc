// The platform layer: every wait through the one rule (real, or the sleep hook standing in for
// the time), the socket waits and the peer check of both builds, the dotted-address reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sleep_hook.h"
#include "sock_pair.h"
#include "zor_ep_platform.h"

namespace {

// A look that records how long it was asked to wait and answers what the row says.
struct look_record {
    std::vector<long> asked;
    int answer = 0;
    static int look(void* ctx, long ms)
    {
        look_record& r = *static_cast<look_record*>(ctx);
        r.asked.push_back(ms);
        return r.answer;
    }
};

struct WaitRow {
    const char* name;
    bool hooked;
    long ms;
    int answer;
    std::vector<unsigned> hook_calls;  // what the hook saw
    std::vector<long> look_asked;      // what the look was asked to wait
};

const WaitRow kWaits[] = {
    {"real wait, input", false, 250, 1, {}, {250}},
    {"real wait, time-out", false, 2000, 0, {}, {2000}},
    {"real wait, no time", false, 0, 0, {}, {0}},
    {"real wait, a bound below zero waits nothing", false, -5, 0, {}, {0}},
    {"hooked, the hook takes the time", true, 2000, 0, {2000}, {0}},
    {"hooked, input after the hook", true, 250, 1, {250}, {0}},
    {"hooked, a failed look", true, 10, -1, {10}, {0}},
    {"hooked, a bound below zero", true, -5, 0, {0}, {0}},
};

TEST(PlatformWait, EveryWaitFollowsTheRule)
{
    for (const WaitRow& row : kWaits) {
        SCOPED_TRACE(row.name);
        look_record look;
        look.answer = row.answer;
        std::vector<unsigned> seen;
        int r;
        if (row.hooked) {
            zor_test::sleep_hook hook;
            r = zor_ep_plat_wait(look_record::look, &look, row.ms);
            seen = hook.calls();
        } else {
            r = zor_ep_plat_wait(look_record::look, &look, row.ms);
        }
        EXPECT_EQ(r, row.answer);
        EXPECT_EQ(seen, row.hook_calls);
        EXPECT_EQ(look.asked, row.look_asked);
    }
}

TEST(PlatformWait, PausesGoToTheHookAndTheHookComesOff)
{
    {
        zor_test::sleep_hook hook;
        zor_ep_plat_sleep_ms(500);
        zor_ep_plat_sleep_ms(0);
        zor_ep_plat_sleep_ms(100);
        EXPECT_EQ(hook.calls(), (std::vector<unsigned>{500, 0, 100}));
    }
    EXPECT_EQ(zor_ep_plat_set_sleep_hook(nullptr), nullptr);  // the real sleep again
}

class PlatformSockets : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(zor_test::sock_pair(a_, b_)); }
    void TearDown() override
    {
        zor_test::sock_close(a_);
        zor_test::sock_close(b_);
    }
    SOCKET a_ = INVALID_SOCKET, b_ = INVALID_SOCKET;
};

// With the hook a socket wait does not block: the hook gets the bound in milliseconds (rounded
// up), then the socket is looked at once.
TEST_F(PlatformSockets, HookedWaitsLookOnceAfterTheHook)
{
    zor_test::sleep_hook hook;
    fd_set set;
    EXPECT_EQ(zor_ep_sock_wait(a_, &set, 50000), 0);  // nothing sent
    ASSERT_TRUE(zor_test::sock_send(b_, "+"));
    ASSERT_TRUE(zor_test::sock_readable(a_, 5000));
    EXPECT_GT(zor_ep_sock_wait(a_, &set, 1500), 0);
    EXPECT_TRUE(FD_ISSET(a_, &set));
    EXPECT_EQ(hook.calls(), (std::vector<unsigned>{50, 2}));
}

TEST_F(PlatformSockets, RealWaitsSeeInputAndReArmTheSet)
{
    fd_set set;
    FD_ZERO(&set);
    EXPECT_EQ(zor_ep_sock_wait(a_, &set, 0), 0);
    ASSERT_TRUE(zor_test::sock_send(b_, "$g#67"));
    EXPECT_GT(zor_ep_sock_wait(a_, &set, 5000000), 0);
    EXPECT_TRUE(FD_ISSET(a_, &set));
    char buf[8];
    EXPECT_EQ(zor_ep_plat_recv(a_, buf, sizeof buf), 5);
    EXPECT_EQ(zor_ep_sock_wait(a_, &set, 0), 0);  // the set filled afresh, the socket quiet
    EXPECT_FALSE(FD_ISSET(a_, &set));
}

// A receive that carries its own wait: the socket's time-out ends a quiet receive, bytes and
// the peer's close come back as a plain receive gives them; with the hook nothing blocks and
// the hook gets the bound.
TEST_F(PlatformSockets, TimedReceivesWaitInTheReceive)
{
    ASSERT_TRUE(zor_ep_plat_sock_recv_timeout(a_, 20));
    EXPECT_FALSE(zor_ep_plat_sock_recv_timeout(a_, 0));  // 0 would be no time-out at all
    char buf[8];
    EXPECT_EQ(zor_ep_sock_recv_timed(a_, buf, sizeof buf, 20), ZOR_EP_SOCK_QUIET);
    ASSERT_TRUE(zor_test::sock_send(b_, "$g#67"));
    ASSERT_EQ(zor_ep_sock_recv_timed(a_, buf, sizeof buf, 20), 5);
    EXPECT_EQ(std::string(buf, 5), "$g#67");
    {
        zor_test::sleep_hook hook;
        EXPECT_EQ(zor_ep_sock_recv_timed(a_, buf, sizeof buf, 2000), ZOR_EP_SOCK_QUIET);
        EXPECT_EQ(hook.calls(), (std::vector<unsigned>{2000}));
        ASSERT_TRUE(zor_test::sock_send(b_, "+"));
        ASSERT_TRUE(zor_test::sock_readable(a_, 5000));
        EXPECT_EQ(zor_ep_sock_recv_timed(a_, buf, sizeof buf, 2000), 1);
    }
    zor_test::sock_close(b_);
    b_ = INVALID_SOCKET;
    EXPECT_EQ(zor_ep_sock_recv_timed(a_, buf, sizeof buf, 20), 0);
}

// Every entry of a list is looked at in one wait; each readable one is named by its bit.
TEST_F(PlatformSockets, OneWaitOnSeveralSockets)
{
    SOCKET c = INVALID_SOCKET, d = INVALID_SOCKET;
    ASSERT_TRUE(zor_test::sock_pair(c, d));
    const SOCKET list[] = {a_, INVALID_SOCKET, c};
    unsigned int ready = 99;
    {
        zor_test::sleep_hook hook;
        EXPECT_EQ(zor_ep_sock_wait_any(list, 3, 50000, &ready), 0);
        EXPECT_EQ(ready, 0u);
        ASSERT_TRUE(zor_test::sock_send(d, "$g#67"));
        ASSERT_TRUE(zor_test::sock_readable(c, 5000));
        EXPECT_GT(zor_ep_sock_wait_any(list, 3, 1500, &ready), 0);
        EXPECT_EQ(ready, 1u << 2);
        EXPECT_EQ(hook.calls(), (std::vector<unsigned>{50, 2}));
    }
    // A real wait sees both, and the list's order names them.
    ASSERT_TRUE(zor_test::sock_send(b_, "+"));
    ASSERT_TRUE(zor_test::sock_readable(a_, 5000));
    EXPECT_EQ(zor_ep_sock_wait_any(list, 3, 5000000, &ready), 2);
    EXPECT_EQ(ready, (1u << 0) | (1u << 2));
    // Nothing to wait on but the time; more entries than a wait holds is refused.
    EXPECT_EQ(zor_ep_sock_wait_any(list + 1, 1, 0, &ready), 0);
    EXPECT_EQ(ready, 0u);
    SOCKET many[ZOR_EP_SOCK_WAIT_MAX + 1];
    for (SOCKET& s : many) s = INVALID_SOCKET;
    EXPECT_LT(zor_ep_sock_wait_any(many, ZOR_EP_SOCK_WAIT_MAX + 1, 0, &ready), 0);
    zor_test::sock_close(c);
    zor_test::sock_close(d);
}

// The notice runs once, before the next pause or wait (before the hook), then it is gone.
TEST(PlatformWait, NoticeRunsOnceBeforeTheNextWait)
{
    static std::vector<std::string> events;
    events.clear();
    zor_test::sleep_hook hook(
        [](unsigned int ms) { events.push_back("wait " + std::to_string(ms)); });
    int ctx = 7;
    auto notice = [](void* p) {
        events.push_back("notice " + std::to_string(*static_cast<int*>(p)));
    };
    zor_ep_plat_notice_next_wait(notice, &ctx);
    zor_ep_plat_sleep_ms(3);
    zor_ep_plat_sleep_ms(4);
    zor_ep_plat_notice_next_wait(notice, &ctx);
    look_record look;
    (void)zor_ep_plat_wait(look_record::look, &look, 5);
    zor_ep_plat_notice_next_wait(notice, &ctx);
    zor_ep_plat_notice_next_wait(nullptr, nullptr);  // cleared before any wait
    zor_ep_plat_sleep_ms(6);
    EXPECT_EQ(events, (std::vector<std::string>{"notice 7", "wait 3", "wait 4", "notice 7",
                                                "wait 5", "wait 6"}));
}

// The GDB server asks for the peer when a reply cannot be written, in both builds.
TEST_F(PlatformSockets, TheConnectedPeerIsSeen)
{
    EXPECT_TRUE(zor_ep_plat_sock_connected(a_));
    SOCKET lone = zor_ep_plat_tcp_socket();
    ASSERT_NE(lone, INVALID_SOCKET);
    EXPECT_FALSE(zor_ep_plat_sock_connected(lone));  // never connected
    zor_ep_plat_close_socket(lone);
}

TEST(PlatformSocketsStart, TheLibraryStartsWhereThereIsOne)
{
    zor_ep_plat_sock_start s = zor_ep_plat_socket_startup();
#ifdef _WIN32
    EXPECT_EQ(s, ZOR_EP_SOCK_STARTED);
#else
    EXPECT_EQ(s, ZOR_EP_SOCK_START_NONE);
#endif
    if (s == ZOR_EP_SOCK_STARTED) zor_ep_plat_socket_cleanup();
}

struct Ipv4Row {
    const char* text;
    bool ok;
    uint32_t host_order;
};

// The GDB bind address and the Ethernet probe's address are read by the same rule.
const Ipv4Row kIpv4[] = {
    {"127.0.0.1", true, 0x7F000001u},
    {"0.0.0.0", true, 0},
    {"255.255.255.255", true, ~0u},
    {"192.168.001.010", true, 0xC0A8010Au},
    {"127.0.0.1:80", false, 0},
    {"127.0.0.1 ", false, 0},
    {"127.0.0", false, 0},
    {"127.0.0.1.1", false, 0},
    {"256.0.0.1", false, 0},
    {"x.0.0.1", false, 0},
    {"", false, 0},
};

TEST(PlatformIpv4, DottedAddresses)
{
    for (const Ipv4Row& row : kIpv4) {
        SCOPED_TRACE(row.text);
        uint32_t addr = 0x12345678u;
        EXPECT_EQ(zor_ep_plat_ipv4(row.text, &addr), row.ok ? TRUE : FALSE);
        if (row.ok)
            EXPECT_EQ(ntohl(addr), row.host_order);
        else
            EXPECT_EQ(addr, 0x12345678u);
    }
    EXPECT_EQ(zor_ep_plat_ipv4(nullptr, nullptr), FALSE);
}

}  // namespace
