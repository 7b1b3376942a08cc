// The CH341 bridge device of the Linux build against a pseudo-terminal that plays the bridge:
// what reaches the bridge, and what a read request collects within its bound. The bound is
// taken by the sleep hook: the bytes the bridge sends are there before the request, and after
// them nothing more comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sleep_hook.h"
#include "zor_ep_ch341_dev.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bridge's side: a pseudo-terminal master whose slave side is raw, as the device is used.
class Bridge : public ::testing::Test {
   protected:
    void SetUp() override
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::ptsname(master_);
        int s = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(s, 0);
        termios tio;
        ASSERT_EQ(::tcgetattr(s, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(s, TCSANOW, &tio), 0);
        ::close(s);
        dev_ = zor_ep_ch341_dev.open(slave_.c_str(), 0);
        ASSERT_GE(dev_, 0);
    }
    void TearDown() override
    {
        if (dev_ >= 0) zor_ep_ch341_dev.close(dev_);
        if (master_ >= 0) ::close(master_);
    }
    // Bytes the bridge received, waiting (bounded) for `n` of them.
    Bytes received(size_t n)
    {
        Bytes got;
        while (got.size() < n) {
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            unsigned char buf[256];
            ssize_t k = ::read(master_, buf, sizeof buf);
            if (k <= 0) break;
            got.insert(got.end(), buf, buf + k);
        }
        return got;
    }
    // The bridge sends `bytes`; returns once the device side has them to read.
    void send(const Bytes& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        struct pollfd p = {dev_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    int master_ = -1;
    int dev_ = -1;
    std::string slave_;
};

TEST_F(Bridge, WritesReachTheBridgeUnchanged)
{
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back((unsigned char)i);  // the terminal's specials too
    EXPECT_EQ(zor_ep_ch341_dev.write(dev_, all.data(), (int)all.size()), 256);
    EXPECT_EQ(received(256), all);
}

struct ReadRow {
    const char* name;
    int sent;   // bytes the bridge has sent before the request
    int asked;  // bytes the request asks for
    int got;    // bytes it collects
    int looks;  // times the hook stood in for the wait
};

const ReadRow kReads[] = {
    {"all there", 8, 8, 8, 1},          {"one byte", 1, 1, 1, 1},
    {"a full request", 32, 32, 32, 1},  {"short: what came, then the bound", 5, 8, 5, 2},
    {"nothing: the bound", 0, 1, 0, 1}, {"more than asked: the rest stays", 40, 32, 32, 1},
};

TEST_F(Bridge, AReadRequestCollectsWithinItsBound)
{
    for (const ReadRow& row : kReads) {
        SCOPED_TRACE(row.name);
        Bytes reply;
        for (int i = 0; i < row.sent; ++i) reply.push_back((unsigned char)(0xA0 + i));
        if (row.sent > 0) send(reply);
        zor_test::sleep_hook hook;
        unsigned char buf[64] = {};
        EXPECT_EQ(zor_ep_ch341_dev.read_req(dev_, buf, row.asked), row.got);
        EXPECT_EQ(Bytes(buf, buf + row.got), Bytes(reply.begin(), reply.begin() + row.got));
        EXPECT_EQ(received(2), (Bytes{0xAC, (unsigned char)row.asked}));  // the request
        ASSERT_EQ(hook.calls().size(), (size_t)row.looks);
        for (unsigned ms : hook.calls()) {
            EXPECT_LE(ms, (unsigned)ZOR_EP_USB_READ_WAIT_MS);  // the time left of the bound
            EXPECT_GT(ms, 0u);
        }
        // What the request did not take is still there for the next one.
        if (row.sent > row.asked) {
            unsigned char rest[64];
            EXPECT_EQ(zor_ep_ch341_dev.read_req(dev_, rest, row.sent - row.asked),
                      row.sent - row.asked);
            EXPECT_EQ(rest[0], reply[row.asked]);
            received(2);
        }
    }
}

TEST_F(Bridge, AGoneBridgeEndsTheRequest)
{
    ::close(master_);
    master_ = -1;
    zor_test::sleep_hook hook;
    unsigned char buf[4];
    EXPECT_LT(zor_ep_ch341_dev.read_req(dev_, buf, 4), 1);  // the request cannot be written
}

TEST(BridgeOpen, AMissingDeviceIsRefused)
{
    EXPECT_EQ(zor_ep_ch341_dev.open("/nonexistent/zor_ch341_p0", 0), -1);
    EXPECT_EQ(zor_ep_ch341_dev.busy_wait, nullptr);  // the character device never reports busy
}

}  // namespace
