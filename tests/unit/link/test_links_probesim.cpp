// The host links against probesim: the golden byte streams as the probe receives them, the
// real front ends (pseudo-terminal and TCP, the probesim program), and bad peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_exit.h"
#include "frontends.h"
#include "inproc.h"
#include "links_test_util.h"
#include "no_key_stdin.h"
#include "probe.h"
#include "pty_dir.h"
#include "sleep_hook.h"
#include "write_calls.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_usb.h"

extern char** environ;

using namespace links_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Death tests here start threads and programs: each re-runs the test binary for its child.
void threadsafe_death_tests()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

std::vector<unsigned> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = (unsigned)(seed + i * 0x9E3779B9u) ^ (unsigned)(i << 3);
    return w;
}

Bytes le_bytes(const unsigned* w, size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(w[i] >> (8 * k)));
    return b;
}

// ---- golden streams of the USB link, through probesim's CH341 decoder ------------------------

class UsbGolden : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(1);
        zor_ep_usb_set_dev_override(dev_.ops());
        usb_id = 0;
        ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    }
    void TearDown() override
    {
        zor_ep_usb_close();
        zor_ep_usb_set_dev_override(nullptr);
        EXPECT_EQ(dev_.engine().errors(), 0u);
        for (const std::string& e : dev_.engine().error_texts()) ADD_FAILURE() << e;
    }
    probesim::Probe probe_{0x1B};
    probesim::InprocCh341 dev_{probe_};
};

TEST_F(UsbGolden, BlockOf1000Words)
{
    auto w = pattern(1000, 7);
    spp_sec_tp s = {0xFF20A000u, w.data(), 1000, 1};
    zor_ep_pc_dr_wr_addr_inc(&s);
    auto writes = dev_.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 4093u);
    EXPECT_EQ(writes[1].size(), 113u);
    auto t = dev_.engine().trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].code, probesim::kBlockWrite);
    EXPECT_EQ(t[0].addr, 0xFF20A000u);
    EXPECT_EQ(t[0].count, 3928u);
    EXPECT_EQ(t[0].data, le_bytes(w.data(), 982));
    EXPECT_EQ(t[1].addr, 0xFF20A000u + 3928);
    EXPECT_EQ(t[1].count, 72u);
    EXPECT_EQ(t[1].data, le_bytes(w.data() + 982, 18));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(probe_.peek_word(0xFF20A000u + 4 * i), w[i]);
}

TEST_F(UsbGolden, BlockOf6WordsAndRegisterRead)
{
    auto w = pattern(6, 1);
    spp_sec_tp s = {0xFF200040u, w.data(), 6, 1};
    zor_ep_pc_dr_wr_addr_inc(&s);
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x1B);
    const auto& ev = dev_.events;
    ASSERT_EQ(ev.size(), 4u);  // open, block write, register read, read request
    EXPECT_EQ(ev[1].bytes.size(), 63u);
    Bytes reg(32, 0);
    reg[0] = 0xA7;
    reg[31] = 12;
    reg.push_back(0xA6);
    reg.push_back(50);
    EXPECT_EQ(ev[2].bytes, reg);
    EXPECT_EQ(ev[3].kind, probesim::DeviceEvent::ReadReq);
    EXPECT_EQ(ev[3].requested, 1);
    EXPECT_EQ(ev[3].bytes, Bytes{0x1B});
    auto t = dev_.engine().trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].data, le_bytes(w.data(), 6));
    EXPECT_EQ(t[1].code, probesim::kRegRead);
    EXPECT_EQ(t[1].addr, 50u);
}

TEST_F(UsbGolden, LinkDataOf9Words)
{
    auto w = pattern(9, 3);
    spp_sec_tp s = {0xFF20A000u, w.data(), 9, 1};
    zor_ep_pc_dr_wr_link_data(&s, 0xFF20001Cu, 32);
    auto writes = dev_.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 224u);
    auto t = dev_.engine().trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].code, probesim::kBlockWrite);
    EXPECT_EQ(t[0].count, 36u);
    EXPECT_EQ(t[1].code, probesim::kWordWrite);
    EXPECT_EQ(t[1].addr, 0xFF200014u);
    EXPECT_EQ(t[1].value, 3u);
    EXPECT_EQ(t[2].addr, 0xFF20001Cu);
    EXPECT_EQ(t[2].value, 32u);
    EXPECT_EQ(t[2].repeat, 3u);  // the pair three whole times in the cut packet
    EXPECT_EQ(probe_.peek_word(0xFF20001Cu), 32u);
    EXPECT_EQ(probe_.peek_word(0xFF200014u), 3u);
}

TEST_F(UsbGolden, EveryOperationDecodesToItsCommands)
{
    auto w = pattern(20, 9);
    zor_ep_pc_dr_set_reg(24, 0x66);
    zor_ep_pc_dr_mem_wr(0xFF200100u, 0xDEADBEEFu);
    spp_sec_tp sec = {0xFF200200u, w.data(), 20, 1};
    zor_ep_pc_dr_mem_wr_sec(&sec);
    zor_ep_pc_dr_mem_wr_2(0xFF200010u, 1, 0xFF200014u, 2);
    zor_ep_pc_dr_tp b = {};
    b.size = 3;
    b.data_reg = 1;
    for (int i = 0; i < 3; ++i) {
        b.addr[i] = 0xFF200300u + 4 * i;
        b.data[i] = 0x100u + i;
    }
    zor_ep_pc_dr_mem_wr_all(&b);
    b.data_reg = 0;
    b.addr[0] = 24;
    b.data[0] = 0x5A;
    b.addr[1] = 25;
    b.data[1] = 0xA5;
    b.addr[2] = 63;
    b.data[2] = 2;
    spp_sec_tp empty = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&empty, &b, 24), 0x5A);
    unsigned char regs[2] = {};
    zor_ep_pc_dr_set_reg(63, 0);
    zor_ep_pc_dr_wr_sel2(&sec, &b, 24, 2, regs);
    EXPECT_EQ(regs[0], 0x5A);
    EXPECT_EQ(regs[1], 0xA5);
    // Register 63 chose bank 2 in the select: the words written before are in bank 0's probe
    // memory.
    zor_ep_pc_dr_set_reg(63, 0);
    std::vector<unsigned> back(20);
    spp_sec_tp rd = {0xFF200200u, back.data(), 20, 0};
    zor_ep_pc_dr_wr_addr_inc(&rd);
    EXPECT_EQ(back, w);
    unsigned one = 0;
    zor_ep_pc_dr_mem_rd(0xFF200100u, &one);
    EXPECT_EQ(one, 0xDEADBEEFu);
    EXPECT_EQ(probe_.peek_word(0xFF200304u), 0x101u);
    EXPECT_EQ(probe_.peek_banked(18, 2), 0x10);  // register 63 selected bank 2 in the select
    // The empty select still carries a command 20 with byte count 0.
    bool empty_block = false;
    for (const auto& c : dev_.engine().trace())
        if (c.code == probesim::kBlockWrite && c.count == 0) empty_block = true;
    EXPECT_TRUE(empty_block);
}

// ---- golden streams of the Ethernet link, as probesim's TCP front end receives them ----------

class NicGolden : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(3);
        std::string err;
        ASSERT_TRUE(fe_.listen(0, &err)) << err;
        std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                      fe_.port());
        server_ = std::make_unique<probesim::ServerThread>(fe_, false);
        {
            zor_test::sleep_hook no_pause;  // the link's pause before it connects
            ASSERT_EQ(zor_ep_pc_dr_init(), 1);
            EXPECT_EQ(no_pause.calls(), std::vector<unsigned>{500});
        }
        ASSERT_TRUE(fe_.engine().wait_commands(9, 5000));
        setup_ = fe_.engine().trace();
        fe_.engine().clear_trace();
    }
    void TearDown() override
    {
        zor_ep_nic_close();
        server_.reset();
        EXPECT_EQ(fe_.engine().errors(), 0u);
        reset_slot0();
    }
    // Commands that reached the probe since the set-up, after waiting for n of them.
    std::vector<probesim::Command> wait(size_t n)
    {
        EXPECT_TRUE(fe_.engine().wait_commands(n, 5000));
        return fe_.engine().trace();
    }
    probesim::Probe probe_{0x1B};
    probesim::TcpFrontEnd fe_{probe_};
    std::unique_ptr<probesim::ServerThread> server_;
    std::vector<probesim::Command> setup_;
};

Bytes raw8(unsigned addr, unsigned value)
{
    Bytes b{8};
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(addr >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(value >> (8 * i)));
    return b;
}

TEST_F(NicGolden, SetUpWritesAndRegisterRead)
{
    const std::vector<Bytes> expect = {
        raw8(0x20340400u, 0x0F0F1E7Eu), raw8(0x20340400u, 0x0F0F1E7Eu), raw8(0x38000000u, 0),
        raw8(0x38000000u, 0),           raw8(0x38000000u, 0),           raw8(0x38000000u, 0),
        raw8(0x10019800u, 0),           raw8(0x10019800u, 0),           raw8(0x38000000u, 0)};
    ASSERT_EQ(setup_.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(setup_[i].raw, expect[i]) << i;
    EXPECT_EQ(setup_[0].raw, (Bytes{0x08, 0x00, 0x04, 0x34, 0x20, 0x7E, 0x1E, 0x0F, 0x0F}));
    EXPECT_EQ(probe_.outside_writes().size(), 9u);  // outside probe memory: no effect
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x1B);
    auto t = wait(1);
    EXPECT_EQ(t[0].raw, (Bytes{0x0C, 0x32}));
}

TEST_F(NicGolden, BlockOf600WordsIsFiveCommands20)
{
    auto w = pattern(600, 5);
    spp_sec_tp s = {0xFF20A000u, w.data(), 600, 1};
    zor_ep_pc_dr_wr_addr_inc(&s);
    auto t = wait(5);
    ASSERT_EQ(t.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[i].code, probesim::kBlockWrite);
        EXPECT_EQ(t[i].addr, 0xFF20A000u + 560u * i);
        EXPECT_EQ(t[i].count, i < 4 ? 560u : 160u);
        EXPECT_EQ(t[i].raw.size(), 7 + t[i].count);
        EXPECT_EQ(t[i].data, le_bytes(w.data() + 140 * i, t[i].count / 4));
    }
    std::vector<unsigned> back(600);
    spp_sec_tp r = {0xFF20A000u, back.data(), 600, 0};
    zor_ep_pc_dr_wr_addr_inc(&r);
    EXPECT_EQ(back, w);
    t = wait(10);
    EXPECT_EQ(t[5].raw, (Bytes{26, 0x00, 0xA0, 0x20, 0xFF, 0x30, 0x02}));  // 560 bytes
}

TEST_F(NicGolden, LinkDataOf6Words)
{
    auto w = pattern(6, 11);
    spp_sec_tp s = {0xFF20A000u, w.data(), 6, 1};
    zor_ep_pc_dr_wr_link_data(&s, 0xFF20001Cu, 32);
    auto t = wait(6);
    ASSERT_EQ(t.size(), 6u);
    Bytes head{0x14, 0x00, 0xA0, 0x20, 0xFF, 0x18, 0x00};
    EXPECT_EQ(Bytes(t[0].raw.begin(), t[0].raw.begin() + 7), head);
    EXPECT_EQ(t[1].raw, (Bytes{0x08, 0x14, 0x00, 0x20, 0xFF, 0x02, 0x00, 0x00, 0x00}));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(t[i].raw, raw8(0xFF20001Cu, 32));
}

TEST_F(NicGolden, SelectWithEmptySectionSendsNoBlock)
{
    zor_ep_pc_dr_tp b = {};
    b.size = 2;
    b.data_reg = 1;  // register writes whatever data_reg says
    b.addr[0] = 0x118;
    b.data[0] = 0x2AA;
    b.addr[1] = 25;
    b.data[1] = 0x33;
    spp_sec_tp e = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&e, &b, 24), 0xAA);
    auto t = wait(3);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].raw, (Bytes{0x10, 0x18, 0xAA}));
    EXPECT_EQ(t[1].raw, (Bytes{0x10, 0x19, 0x33}));
    EXPECT_EQ(t[2].raw, (Bytes{0x0C, 0x18}));
    // A batch of memory words: one command 8 per entry; two word writes: two commands 8.
    fe_.engine().clear_trace();
    b.addr[0] = 0xFF200300u;
    b.addr[1] = 0xFF200304u;
    zor_ep_pc_dr_mem_wr_all(&b);
    zor_ep_pc_dr_mem_wr_2(0xFF200010u, 5, 0xFF200014u, 6);
    unsigned v = 0;
    zor_ep_pc_dr_mem_rd(0xFF200014u, &v);  // word read: command 4
    EXPECT_EQ(v, 6u);
    t = wait(5);
    EXPECT_EQ(t[0].raw, raw8(0xFF200300u, 0x2AA));
    EXPECT_EQ(t[3].raw, raw8(0xFF200014u, 6));
    EXPECT_EQ(t[4].raw, (Bytes{0x04, 0x14, 0x00, 0x20, 0xFF}));
}

// ---- the probesim program behind the real front ends ---------------------------------------

// A started probesim program; ends it by its process id.
class Probesim {
   public:
    explicit Probesim(const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PROBESIM_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PROBESIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Probesim() { stop(); }

    // Waits at most 5 s for "probesim ready".
    bool ready()
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find("probesim ready\n") == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) return false;
            struct pollfd p = {out_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, (size_t)n);
        }
        return true;
    }
    // Waits at most ms for the program to end by itself; its exit status, or -1.
    int wait_exit(int ms)
    {
        int rc = zor_test::wait_child_exit(pid_, out_, ms);
        if (rc >= 0) pid_ = -1;
        return rc;
    }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (wait_exit(2000) < 0 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_ = -1;
    int out_ = -1;
};

int free_port()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, (struct sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, (struct sockaddr*)&a, &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Opens the slot's link to a probesim program started with `extra` arguments.
struct LinkUnderTest {
    std::string dir;
    std::unique_ptr<Probesim> sim;

    bool start(bool ethernet, const std::vector<std::string>& extra)
    {
        std::vector<std::string> args;
        if (ethernet) {
            int port = free_port();
            args = {"--ethernet", std::to_string(port)};
            reset_slot0(3);  // before the address: the defaults reset it
            std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                          port);
        } else {
            dir = zor_test::make_pty_dir("zor_links_");
            args = {"--pty", dir + "/ch341_p0"};
            ::setenv("ZOR_CH341_DEVICE", (dir + "/ch341_p").c_str(), 1);
            reset_slot0(1);
            usb_id = 0;
        }
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Probesim>(args);
        if (!sim->ready()) return false;
        return zor_ep_pc_dr_init() == 1;
    }
    // Closes the driver's side; probesim then ends by itself.
    int finish(bool ethernet)
    {
        if (ethernet)
            zor_ep_nic_close();
        else
            zor_ep_usb_close();
        int rc = sim->wait_exit(3000);
        zor_test::remove_pty_dir();
        return rc;
    }
};

class RealFrontEnd : public ::testing::TestWithParam<bool> {};

TEST_P(RealFrontEnd, OpensReadsTheGenerationAndMoves64KbUnchanged)
{
    const bool ethernet = GetParam();
    LinkUnderTest link;
    {
        zor_test::sleep_hook no_pause;  // the Ethernet link's pause before it connects
        ASSERT_TRUE(link.start(ethernet, {"--gen", "0x1b"}));
    }
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x1B);
    auto w = pattern(16384, 0x5EED);
    // Every byte value, the terminal's special characters among them, must pass unchanged.
    for (unsigned i = 0; i < 256; ++i) w[i] = i * 0x01010101u;
    spp_sec_tp s = {0xFF210000u, w.data(), (unsigned)w.size(), 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
    std::vector<unsigned> back(w.size(), 0);
    spp_sec_tp r = {0xFF210000u, back.data(), (unsigned)back.size(), 0};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&r), 1);
    EXPECT_EQ(back, w);
    // Registers and single words too.
    for (unsigned v : {0x00u, 0x03u, 0x0Au, 0x0Du, 0x11u, 0x13u, 0x7Fu, 0xFFu}) {
        zor_ep_pc_dr_set_reg(24, v);
        EXPECT_EQ(zor_ep_pc_dr_rd_reg(24), v);
    }
    zor_ep_pc_dr_mem_wr(0xFF2001F8u, 0x5555000Du);
    unsigned one = 0;
    zor_ep_pc_dr_mem_rd(0xFF2001F8u, &one);
    EXPECT_EQ(one, 0x5555000Du);
    // The dispatcher runs the link's self-test entry. The self-test itself belongs to the probe
    // layer (its run over both front ends is a probe test); here a stand-in counts its runs.
    static int self_tests = 0;
    self_tests = 0;
    auto count_run = []() -> BOOL { return ++self_tests; };
    zor_ep_usb_set_mem_test(count_run);
    zor_ep_nic_set_mem_test(count_run);
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
    EXPECT_EQ(self_tests, 1);
    zor_ep_usb_set_mem_test(nullptr);
    zor_ep_nic_set_mem_test(nullptr);
    EXPECT_EQ(link.finish(ethernet), 0);  // the driver disconnected: probesim ends
}

INSTANTIATE_TEST_SUITE_P(Links, RealFrontEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Ethernet" : "Pty";
                         });

// On the pty, the read requests of a portion go in the write of the command they answer, and a
// MIPS slot's writes wait for the device write of the next read; the replies are the same.
// Each case: the slot's family, then the device writes of the word writes and one word read,
// and of a 16 KB block read (five pieces of at most 3928 bytes).
TEST(PtyLink, ReadRequestsShareTheCommandsWriteAndAMipsSlotHoldsItsWrites)
{
    struct Case {
        bool mips;
        long words_and_read, block_read;
    };
    for (const Case& c : {Case{true, 1, 5}, Case{false, 4, 5}}) {
        SCOPED_TRACE(c.mips ? "MIPS slot" : "ARM slot");
        LinkUnderTest link;
        ASSERT_TRUE(link.start(false, {"--gen", "0x1b"}));
        config[0].is_mips = c.mips;
        auto w = pattern(4096, 0xC0DE);
        spp_sec_tp s = {0xFF210000u, w.data(), (unsigned)w.size(), 1};
        ASSERT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
        unsigned one = 0;
        zor_ep_pc_dr_mem_rd(0xFF200010u, &one);  // nothing left behind from the block
        long before = write_calls();
        zor_ep_pc_dr_mem_wr(0xFF200010u, 0x11111111u);
        zor_ep_pc_dr_mem_wr(0xFF200014u, 0x22222222u);
        zor_ep_pc_dr_mem_wr_2(0xFF200018u, 0x33333333u, 0xFF20001Cu, 0x44444444u);
        zor_ep_pc_dr_mem_rd(0xFF200014u, &one);
        EXPECT_EQ(write_calls() - before, c.words_and_read);
        EXPECT_EQ(one, 0x22222222u);
        zor_ep_pc_dr_mem_rd(0xFF20001Cu, &one);
        EXPECT_EQ(one, 0x44444444u);
        std::vector<unsigned> back(w.size(), 0);
        spp_sec_tp r = {0xFF210000u, back.data(), (unsigned)back.size(), 0};
        before = write_calls();
        EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&r), 1);
        EXPECT_EQ(write_calls() - before, c.block_read);
        EXPECT_EQ(back, w);
        // A held write goes out before a pause: probesim then has it without a read after it.
        zor_ep_pc_dr_mem_wr(0xFF200010u, 0x55555555u);
        before = write_calls();
        zor_ep_plat_sleep_ms(1);
        EXPECT_EQ(write_calls() - before, c.mips ? 1 : 0);
        zor_ep_pc_dr_mem_rd(0xFF200010u, &one);
        EXPECT_EQ(one, 0x55555555u);
        EXPECT_EQ(link.finish(false), 0);
    }
}

// ---- bad peers: each ends the program with its message, within the link's bound -------------
//
// The link's waits go through the sleep hook, so that a peer that stays silent ends the wait at
// once. What the hook does in place of a wait depends on what the peer still sends: nothing,
// or bytes and a hang-up that are on their way (the hook then waits for them on the link's
// descriptor). A short reply is both: the hook waits for the bytes of every read before the last
// one, and for the first of the last read's bytes; after them nothing more comes.

enum class Waits { none, input, last_read };

struct BadPeer {
    const char* name;
    bool ethernet;
    const char* knob;
    int op;  // 0 register read, 1 block read of 1000 words, 2 block write of 1000 words
    const char* message;
    Waits waits;
    int last_read;  // Waits::last_read: the read that comes up short (read requests on the pty)
};

const BadPeer kBadPeers[] = {
    {"PtyClosed", false, "close-after=1", 0, "Error 5: USB (write|read) count error!", Waits::input,
     0},
    {"PtyShortRegister", false, "short-reply=1", 0,
     "Error 5: USB read count error!\n1 byte should be read, but only 0 success.", Waits::none, 0},
    // 3928 bytes are 122 read requests of 32 and one of 24, which gets 23.
    {"PtyShortBlock", false, "short-reply=1", 1,
     "Error 5: USB read count error!\n3928 bytes should be read, but only 3927 success.",
     Waits::last_read, 123},
    {"PtyNoReply", false, "no-reply=1", 0,
     "Error 5: USB read count error!\n1 byte should be read, but only 0 success.", Waits::none, 0},
    {"NicClosed", true, "close-after=10", 0,
     "read char from socket: Get EOF.\nEthernet probe lost: the connection ended before the "
     "reply to the register read \\(command 12\\)!",
     Waits::input, 0},
    {"NicShortBlock", true, "short-reply=1", 1,
     "error in read nic!\nEthernet probe lost: [0-9]+ of [0-9]+ bytes of the reply to the block "
     "read \\(command [0-9]+\\)!",
     Waits::last_read, 1},
    {"NicNoReply", true, "no-reply=1", 0,
     "op\nwait (1999|2000)\nEthernet probe lost: no reply to the register read \\(command "
     "12\\) within 2000 ms!\n",
     Waits::none, 0},
    // The first missing acknowledgement of a block write ends the link after one reply wait,
    // not after a wait for each of the block's pieces.
    {"NicNoBlockAck", true, "no-reply=1", 2,
     "op\nwait (1999|2000)\nEthernet probe lost: no reply to the block write \\(command 20\\) "
     "within 2000 ms!\n",
     Waits::none, 0},
    {"NicClosedAtBlockWrite", true, "close-after=10", 2,
     "read char from socket: Get EOF.\nEthernet probe lost: the connection ended before the "
     "reply to the block write \\(command 20\\)!",
     Waits::input, 0},
};

// Waits (bounded) until `fd` has something to read or has hung up.
void wait_input(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
    }
}

// What the hook does for one bad peer once its link is open. On the pty every read request of
// the device counts as a read; on the Ethernet link the operation's one reply is the read.
struct PeerWaits {
    const BadPeer* peer = nullptr;
    bool armed = false;
    int reads = 0;  // the read in progress, counted from 1
    int looks = 0;  // the hook's calls within it

    void on_wait()
    {
        if (!armed) return;  // opening the link: its pauses take no time
        ++looks;
        const bool on_its_way =
            peer->waits == Waits::input ||
            (peer->waits == Waits::last_read && (reads < peer->last_read || looks == 1));
        if (on_its_way)
            wait_input(peer->ethernet ? (int)config[0].probeSocket : zor_ep_usb_handle());
    }
};

PeerWaits g_waits;

// The Linux bridge device with its read requests counted.
int counted_read_req(int handle, unsigned char* buf, int n)
{
    ++g_waits.reads;
    g_waits.looks = 0;
    return zor_ep_ch341_dev.read_req(handle, buf, n);
}

const zor_ep_usb_dev_ops kCountedDev = {zor_ep_ch341_dev.open,  zor_ep_ch341_dev.write,
                                        counted_read_req,       zor_ep_ch341_dev.busy_wait,
                                        zor_ep_ch341_dev.close, nullptr};

class BadPeers : public ::testing::TestWithParam<BadPeer> {};

TEST_P(BadPeers, EndWithTheLinksMessage)
{
    const BadPeer& b = GetParam();
    threadsafe_death_tests();
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    g_waits = PeerWaits{&b, false, b.ethernet ? 1 : 0, 0};
                    zor_test::sleep_hook hook([](unsigned ms) {
                        if (g_waits.armed) std::fprintf(stderr, "wait %u\n", ms);
                        g_waits.on_wait();
                    });
                    LinkUnderTest link;
                    if (!b.ethernet) zor_ep_usb_set_dev_override(&kCountedDev);
                    if (!link.start(b.ethernet, {"--knob", b.knob})) std::_Exit(99);
                    g_waits.armed = true;
                    std::fprintf(stderr, "op\n");
                    if (b.op == 0) {
                        zor_ep_pc_dr_rd_reg(50);
                    } else {
                        std::vector<unsigned> w(1000);
                        spp_sec_tp s = {0xFF20A000u, w.data(), 1000, (BOOL)(b.op == 2)};
                        zor_ep_pc_dr_wr_addr_inc(&s);
                    }
                    std::_Exit(98);  // the link must not come back
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), b.message);
}

INSTANTIATE_TEST_SUITE_P(Links, BadPeers, ::testing::ValuesIn(kBadPeers),
                         [](const ::testing::TestParamInfo<BadPeer>& i) { return i.param.name; });

// Without a probe the link tries 100 times, 100 ms apart, and ends as a fatal error, without
// waiting for a key under QUIT_DEAD_AUTO (standard input never gives one). The hook writes
// every pause on the test's output between the link's messages.
TEST(NicConnect, NoProbeListeningEndsWithoutWaitingForAKey)
{
    threadsafe_death_tests();
    EXPECT_EXIT(
        ([] {
            stdout_to_stderr();
            zor_test::sleep_hook hook([](unsigned ms) { std::fprintf(stderr, "pause %u\n", ms); });
            reset_slot0(3);  // QUIT_DEAD_AUTO
            std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                          free_port());
            zor_test::stdin_without_key();
            zor_ep_pc_dr_init();
            std::_Exit(98);
        }()),
        ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "pause 500\nTry to connect to probe !\n.*(Connect to probe failed!\npause 100\n){100}"
        "127.0.0.1 can't be connected !\n");
}

// The probe starts listening after the third failed attempt: the fourth reaches it.
TEST(NicConnect, LateProbeIsStillReached)
{
    reset_slot0(3);
    int port = free_port();
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d", port);
    probesim::Probe probe(0x22);
    probesim::TcpFrontEnd fe(probe);
    std::unique_ptr<probesim::ServerThread> server;
    int retries = 0;
    zor_test::sleep_hook hook([&](unsigned ms) {
        if (ms != 100 || ++retries != 3) return;
        std::string err;
        ASSERT_TRUE(fe.listen(port, &err)) << err;
        server = std::make_unique<probesim::ServerThread>(fe, false);
    });
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(hook.calls(), (std::vector<unsigned>{500, 100, 100, 100}));
    hook.set_action([](unsigned) { wait_input((int)config[0].probeSocket); });
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x22);
    EXPECT_EQ(fe.engine().commands(), 10u);  // the nine set-up writes and the read
    EXPECT_EQ(fe.connections(), 1);
    zor_ep_nic_close();
    server.reset();
    reset_slot0();
}

// A bring-up that runs again (after a target reset) connects again. The probe serves one
// connection at a time, so the first one must be closed: otherwise the second is never taken
// and the probe never answers.
TEST(NicConnect, ASecondBringUpClosesTheFirstConnection)
{
    reset_slot0(3);
    probesim::Probe probe(0x31);
    probesim::TcpFrontEnd fe(probe);
    std::string err;
    ASSERT_TRUE(fe.listen(free_port(), &err)) << err;
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d", fe.port());
    probesim::ServerThread server(fe, true);  // serves the next connection after one ends
    zor_test::sleep_hook hook;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        hook.set_action({});
        ASSERT_EQ(zor_ep_pc_dr_init(), 1);
        const SOCKET s = config[0].probeSocket;
        hook.set_action([s](unsigned) { wait_input((int)s); });
        EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x31);
        EXPECT_EQ(fe.connections(), n);
    }
    EXPECT_EQ(fe.engine().commands(), 3u * 10);  // each time the nine set-up writes and the read
    zor_ep_nic_close();
    EXPECT_EQ(config[0].probeSocket, INVALID_SOCKET);
    zor_ep_nic_close();  // safe when closed
    reset_slot0();
}

}  // namespace
