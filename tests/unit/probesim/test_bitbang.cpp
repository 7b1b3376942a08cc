// probesim's remote_bitbang front end: the IEEE 1149.1 TAP controller it drives the chain
// with (IDCODEs, IR and DR scans with capture and update, TRST, Test-Logic-Reset), the
// answers to reads, unknown bytes, the one-master rule, and a client over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "bitbang.h"
#include "probe.h"

using namespace probesim;

namespace {

// The bytes of a client: each TCK cycle is a low and a high half, TDO read before the edge.
struct Bytes {
    std::string s;
    void clock(bool tms, bool tdi, bool read = false)
    {
        s.push_back((char)('0' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
        if (read) s.push_back('R');
        s.push_back((char)('4' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
    }
    void reset()
    {
        for (int i = 0; i < 5; ++i) clock(true, false);
        clock(false, false);  // Run-Test/Idle
    }
    // From Run-Test/Idle through a shift of `n` bits of `in`, back to Run-Test/Idle.
    void scan(bool ir, uint64_t in, unsigned n)
    {
        clock(true, false);  // Select-DR
        if (ir) clock(true, false);
        clock(false, false);  // Capture
        clock(false, false);  // Shift
        for (unsigned i = 0; i < n; ++i) clock(i + 1 == n, (in >> i) & 1, true);
        clock(true, false);   // Update
        clock(false, false);  // Run-Test/Idle
    }
};

uint64_t bits_of(const std::string& reply, size_t from, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        if (reply.at(from + i) == '1') v |= 1ull << i;
    return v;
}

struct Rig {
    Probe p{0x30};
    BitbangServer bb{p};
    explicit Rig(const std::string& chain)
    {
        std::string err;
        EXPECT_TRUE(p.set_chain(chain, &err)) << err;
        EXPECT_TRUE(p.dap().set_arm_targets({}, ArmKnobs{}, &err)) << err;
        bb.connect();
    }
    std::string feed(const Bytes& b)
    {
        std::string reply;
        EXPECT_TRUE(bb.feed((const uint8_t*)b.s.data(), b.s.size(), reply));
        return reply;
    }
};

TEST(Bitbang, IdcodesOfTheChainNearestTdoFirst)
{
    Rig r("armdp,bypass5,mips");
    Bytes b;
    b.reset();
    b.scan(false, ~0ull, 64);
    const std::string reply = r.feed(b);
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(bits_of(reply, 0, 32), 0x4BA00477u);
    EXPECT_EQ(bits_of(reply, 32, 1), 0u);  // the bypass TAP's one bit
    EXPECT_EQ(bits_of(reply, 33, 31), 0x1E1B9A3Fu & 0x7FFFFFFF);
    EXPECT_EQ(r.bb.state(), BitbangServer::kIdle);
}

TEST(Bitbang, DpaccScansCaptureAndUpdate)
{
    Rig r("armdp");
    Bytes b;
    b.reset();
    b.scan(true, 0x0000001F, 4);  // IR capture 0b0001 comes out; DPACC goes in
    std::string reply = r.feed(b);
    EXPECT_EQ(bits_of(reply, 0, 4), 1u);
    Bytes ir;
    ir.scan(true, 0xA, 4);
    r.feed(ir);
    Bytes dr;
    dr.scan(false, 0 << 1 | 1, 35);  // read DPIDR
    dr.scan(false, 3 << 1 | 1, 35);  // RDBUFF: the result comes with this scan
    reply = r.feed(dr);
    ASSERT_EQ(reply.size(), 70u);
    EXPECT_EQ(bits_of(reply, 35, 3), 2u);  // OK
    EXPECT_EQ(bits_of(reply, 38, 32), 0x2BA01477u);
    // Pause-DR and back keep shifting; Exit2 returns to Shift-DR.
    EXPECT_EQ(r.p.scan().chain.armdp()->instruction(), 0xAu);
}

// Idle cycles, a pause in the middle of a DR scan and reads outside Shift-xR answer the same
// however the client's bytes are cut into chunks.
TEST(Bitbang, IdleAndPauseAnswerAlikeInAnyChunking)
{
    Bytes b;
    b.reset();
    for (int i = 0; i < 6; ++i) b.clock(false, true, true);  // Run-Test/Idle reads 0
    b.clock(true, false);                                    // Select-DR
    b.clock(false, false);                                   // Capture-DR (IDCODE)
    b.clock(false, false);                                   // Shift-DR
    for (unsigned i = 0; i < 12; ++i) b.clock(i == 11, 1, true);
    b.clock(false, false, true);                             // Pause-DR
    for (int i = 0; i < 5; ++i) b.clock(false, true, true);  // stays in Pause-DR
    b.clock(true, false);                                    // Exit2-DR
    b.clock(false, false);                                   // Shift-DR again
    for (unsigned i = 0; i < 20; ++i) b.clock(i == 19, 0, true);
    b.clock(true, false);   // Update-DR
    b.clock(false, false);  // Run-Test/Idle
    b.s += "R";
    std::string whole;
    for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
        Rig r("armdp");
        std::string reply;
        const size_t step = cut ? cut : b.s.size();
        for (size_t at = 0; at < b.s.size(); at += step) {
            const size_t n = std::min(step, b.s.size() - at);
            EXPECT_TRUE(r.bb.feed((const uint8_t*)b.s.data() + at, n, reply));
        }
        if (cut == 0) {
            whole = reply;
            ASSERT_EQ(reply.size(), 6u + 12 + 1 + 5 + 20 + 1);
            EXPECT_EQ(reply.substr(0, 6), "000000");
            EXPECT_EQ(bits_of(reply, 6, 12), 0x477u);
            EXPECT_EQ(reply.substr(18, 6), "000000");  // Pause-DR reads 0
            EXPECT_EQ(bits_of(reply, 24, 20), 0x4BA00u);
            EXPECT_EQ(reply.back(), '0');
        } else {
            EXPECT_EQ(reply, whole) << "chunks of " << cut;
        }
        EXPECT_EQ(r.bb.state(), BitbangServer::kIdle);
    }
}

TEST(Bitbang, TrstTestLogicResetUnknownBytesAndQuit)
{
    Rig r("armdp");
    Bytes b;
    b.reset();
    b.scan(true, 0xA, 4);
    r.feed(b);
    EXPECT_EQ(r.p.scan().chain.armdp()->instruction(), 0xAu);
    std::string reply;
    const std::string trst = "tr";
    r.bb.feed((const uint8_t*)trst.data(), trst.size(), reply);
    EXPECT_EQ(r.p.scan().chain.armdp()->instruction(), 0xEu);  // IDCODE again
    EXPECT_EQ(r.bb.state(), BitbangServer::kReset);
    const std::string junk = "Bb\n9xsu";
    EXPECT_TRUE(r.bb.feed((const uint8_t*)junk.data(), junk.size(), reply));
    EXPECT_EQ(r.bb.unknown_bytes(), 3u);  // '\n', '9', 'x'
    EXPECT_EQ(r.bb.srst_pulses(), 1u);
    const std::string quit = "RQR";
    reply.clear();
    EXPECT_FALSE(r.bb.feed((const uint8_t*)quit.data(), quit.size(), reply));
    EXPECT_EQ(reply.size(), 1u);  // nothing after Q is taken
}

TEST(Bitbang, OneMasterAtATime)
{
    Rig r("armdp");
    EXPECT_TRUE(r.p.scan().chain.held);
    // A probe scan while the client holds the chain ends with the error bit.
    r.p.write_reg(23, 0x80 | 0x0E);
    r.p.write_reg(22, 1);
    EXPECT_EQ(r.p.read_reg(48) & 3, 3);
    r.p.write_reg(22, 0);
    Bytes b;
    b.reset();
    b.scan(true, 0xB, 4);
    r.feed(b);
    r.bb.disconnect();  // the client went: the chain is reset and free
    EXPECT_FALSE(r.p.scan().chain.held);
    EXPECT_EQ(r.p.scan().chain.armdp()->instruction(), 0xEu);
    r.p.write_reg(22, 1);
    EXPECT_EQ(r.p.read_reg(48) & 3, 1);
}

TEST(Bitbang, IcepickJoinsItsDebugTapAtUpdateIr)
{
    Rig r("icepick");
    Bytes b;
    b.reset();
    b.scan(true, 7, 6);                                 // CONNECT
    b.scan(false, 0x89, 8);                             // connect key
    b.scan(true, 2, 6);                                 // ROUTER
    b.scan(false, 1u << 31 | 0x20u << 24 | 0x100, 32);  // SelectTAP of debug TAP 0
    b.scan(true, 0x3F, 6);                              // the join happens at this Update-IR
    r.feed(b);
    EXPECT_EQ(r.p.scan().chain.size(), 2u);
}

TEST(Bitbang, AClientOverTcp)
{
    Probe p(0x30);
    std::string err;
    ASSERT_TRUE(p.set_chain("armdp", &err)) << err;
    BitbangServer bb(p);
    ASSERT_TRUE(bb.listen_tcp(0, &err)) << err;
    std::atomic<bool> stop{false};
    std::thread t([&] { bb.serve(stop); });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)bb.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, (sockaddr*)&a, sizeof a), 0);
    Bytes b;
    b.reset();
    b.scan(false, 0, 32);
    ASSERT_EQ(::send(fd, b.s.data(), b.s.size(), 0), (ssize_t)b.s.size());
    std::string reply;
    char buf[64];
    while (reply.size() < 32) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        reply.append(buf, (size_t)n);
    }
    EXPECT_EQ(bits_of(reply, 0, 32), 0x4BA00477u);
    ::close(fd);  // a client that vanishes leaves probesim serving, the chain free
    for (int i = 0; i < 200 && p.scan().chain.held; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p.scan().chain.held);
    EXPECT_EQ(bb.clients(), 1u);
    stop = true;
    t.join();
}

}  // namespace
