// Shared helpers of the network application tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lwip_sim.h"
#include "soc_test.h"

namespace nettest {

// The console output of the code under test. Capture only around the calls under test and
// check after take(): what gtest prints while the capture runs is captured too.
class Console {
   public:
    void start()
    {
        if (!on_) ::testing::internal::CaptureStdout();
        on_ = true;
    }
    // Ends the capture: everything printed since start.
    std::string take()
    {
        if (!on_) return std::string();
        on_ = false;
        return ::testing::internal::GetCapturedStdout();
    }
    ~Console() { take(); }

   private:
    bool on_ = false;
};

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every test starts from fresh stand-ins, and no socket may be left open at its end.
class NetTest : public soctest::SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        lwip_sim_reset();
    }
    void TearDown() override
    {
        console.take();
        EXPECT_EQ(lwip_sim_socket_count(), 0) << "sockets left open";
        lwip_sim_reset();
        SocTest::TearDown();
        expect_blocks_back();
    }
    Console console;
};

// A loopback address in lwIP's layout.
inline lws_sockaddr_in loopback(uint16_t port, uint32_t host_order_addr = 0x7F000001u)
{
    lws_sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = LWS_AF_INET;
    a.sin_port = uint16_t((port >> 8) | (port << 8));
    a.sin_addr = __builtin_bswap32(host_order_addr);
    return a;
}

inline uint16_t port_of(const lws_sockaddr_in& a)
{
    return uint16_t((a.sin_port >> 8) | (a.sin_port << 8));
}

}  // namespace nettest
