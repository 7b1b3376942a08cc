// The ARM debug-port layer and OpenOCD (Debian's openocd 0.12, a black-box peer) on one probesim
// program: the driver's link is the CH341 link at probesim's pseudo-terminal, OpenOCD reaches
// the same debug port through the remote_bitbang front end (`--stay`, one master at a time).
// OpenOCD writes a pattern that the layer's AHB burst read returns, the layer writes one that
// OpenOCD's read_memory returns, and the cores the AP scan finds are the processor debug units
// of OpenOCD's `dap info`. The OpenOCD configurations are written here and use only commands of
// OpenOCD's manual.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_exit.h"
#include "frontends.h"
#include "pty_dir.h"
#include "sleep_hook.h"
#include "zor_ep_conf.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_usb.h"

extern char** environ;

namespace {

constexpr unsigned kRam = 0x20000000;

// A program started with `args`, its standard output (and error) read through a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string got;

    explicit Child(std::vector<std::string> all)
    {
        int p[2];
        if (::pipe(p) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out = p[0];
    }
    // Reads until `text` was seen or `ms` passed (or the output ended).
    bool wait_for(const std::string& text, int ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid > 0 && got.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            struct pollfd pf = {out, POLLIN, 0};
            if (::poll(&pf, 1, 100) == 1) {
                char b[4096];
                const ssize_t n = ::read(out, b, sizeof b);
                if (n <= 0) break;
                got.append(b, (size_t)n);
            }
        }
        return got.find(text) != std::string::npos;
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            if (zor_test::wait_child_exit(pid, out, 3000) < 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (out >= 0) ::close(out);
    }
};

std::string which(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string d; std::getline(ss, d, ':');) {
        const std::string f = d + "/" + name;
        if (::access(f.c_str(), X_OK) == 0) return f;
    }
    return "";
}

int free_port()
{
    probesim::Probe p;
    probesim::TcpFrontEnd t(p);
    std::string err;
    if (!t.listen(0, &err)) return -1;
    return t.port();
}

// OpenOCD on the remote_bitbang port with the debug port, a mem_ap target on AP 0 and `body`
// after init; the output and the exit status.
struct OpenOcd {
    int status = -1;
    std::string out;
};

OpenOcd openocd(const std::string& exe, const std::string& dir, int port,
                const std::vector<std::string>& body)
{
    std::ostringstream cfg;
    cfg << "adapter driver remote_bitbang\nremote_bitbang host 127.0.0.1\n"
        << "remote_bitbang port " << port << "\n"
        << "transport select jtag\ngdb_port disabled\ntcl_port disabled\n"
        << "telnet_port disabled\n"
        << "jtag newtap arm cpu -irlen 4 -expected-id 0x4ba00477\n"
        << "dap create arm.dap -chain-position arm.cpu\n"
        << "target create arm.mem mem_ap -dap arm.dap -ap-num 0\ninit\n";
    for (const std::string& l : body) cfg << l << "\n";
    cfg << "shutdown\n";
    const std::string file = dir + "/peer.cfg";
    std::ofstream(file) << cfg.str();
    Child c({exe, "-f", file});
    OpenOcd r;
    (void)c.wait_for("\x01never", 60000);
    int st = 0;
    if (c.pid > 0 && ::waitpid(c.pid, &st, 0) == c.pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        c.pid = -1;
    }
    r.out = c.got;
    return r;
}

// The words OpenOCD echoed after "R:".
std::vector<unsigned> echoed_words(const std::string& out)
{
    std::vector<unsigned> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("R:", 0) != 0) continue;
        std::istringstream w(line.substr(2));
        for (std::string t; w >> t;) v.push_back((unsigned)std::stoul(t, nullptr, 0));
    }
    return v;
}

class ArmOpenOcdPeer : public testing::Test {
   protected:
    void SetUp() override
    {
        openocd_ = which("openocd");
        ASSERT_FALSE(openocd_.empty())
            << "OpenOCD is missing: the peer of these tests is Debian's openocd package";
        dir_ = zor_test::make_pty_dir("zor_arm_peer_");
        bb_port_ = free_port();
        sim_ = std::make_unique<Child>(std::vector<std::string>{
            PROBESIM_EXE, "--pty", dir_ + "/ch341_p0", "--remote-bitbang", std::to_string(bb_port_),
            "--stay", "--gen", "0x30", "--chain", "armdp", "--target", "0:arm,system=a7,cores=2"});
        ASSERT_TRUE(sim_->wait_for("probesim ready", 10000)) << sim_->got;
        acc_num = 0;
        for (int s = 0; s < 4; ++s) zor_ep_conf_set_defaults(s);
        zor_ep_conf& c = config[0];
        c.if_type = ZOR_EP_IF_USB;
        c.quit_dead_without_input = 1;
        c.error_no_exit = 1;
        c.fpga_ver = 0x30;
        c.is_mips = 0;
        ::setenv("ZOR_CH341_DEVICE", (dir_ + "/ch341_p").c_str(), 1);
        usb_id = 0;
        zor_test::sleep_hook no_pause;
        ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    }
    void TearDown() override
    {
        zor_ep_usb_close();
        sim_.reset();
        zor_test::remove_pty_dir();
        for (int s = 0; s < 4; ++s) zor_ep_conf_set_defaults(s);
    }
    // The slot as the attach leaves it: the debug port's TAP, the ARM mode, debug power.
    void attach()
    {
        zor_ep_conf& c = config[0];
        c.tap_total_num = 1;
        c.tap_num = 0;
        c.tap_dr_len = 35;
        c.tap_ir_len[0] = 3;
        c.arm_secure_access = 1;
        ASSERT_TRUE(zor_ep_probe_tap_para_init());
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(101, 1));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(zor_ep_probe_arm_dp_init());
        (void)testing::internal::GetCapturedStdout();
        c.arm_ap_cur_num = 0;  // the AHB-AP
        ASSERT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
    }

    std::string openocd_, dir_;
    int bb_port_ = 0;
    std::unique_ptr<Child> sim_;
};

TEST_F(ArmOpenOcdPeer, PatternsCrossBothWaysAndTheCoresAreDapInfos)
{
    // OpenOCD writes a pattern and lists the APB-AP's components.
    std::vector<unsigned> a(64);
    std::ostringstream words;
    for (unsigned i = 0; i < 64; ++i) {
        a[i] = 0x9E3779B9u * (i + 1);
        words << " 0x" << std::hex << a[i];
    }
    OpenOcd w = openocd(openocd_, dir_, bb_port_,
                        {"write_memory 0x20000000 32 {" + words.str() + "}",
                         "echo \"R:[capture {arm.dap info 1}]\""});
    ASSERT_EQ(w.status, 0) << w.out;

    attach();
    std::vector<unsigned> got(64);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam, 4, 64, got.data()));
    EXPECT_EQ(got, a);

    // The AP scan's cores against OpenOCD's processor debug units (part 0xc09).
    std::set<unsigned> theirs, ours;
    const std::regex comp("Component base address (0x[0-9a-fA-F]+)");
    std::string rest = w.out;
    for (std::smatch m; std::regex_search(rest, m, comp); rest = m.suffix()) {
        const std::string block =
            m.suffix().str().substr(0, m.suffix().str().find("Component base"));
        if (block.find("Part is 0xc09") != std::string::npos)
            theirs.insert((unsigned)std::stoul(m[1].str(), nullptr, 16));
    }
    config[0].cpu_type = 0xC09;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_scan());
    const std::string scan = testing::internal::GetCapturedStdout();
    const std::regex proc("PROCESSOR [0-9a-f]+ arm_ap_dbgbase: (0x[0-9a-f]+)");
    rest = scan;
    for (std::smatch m; std::regex_search(rest, m, proc); rest = m.suffix())
        ours.insert((unsigned)std::stoul(m[1].str(), nullptr, 16));
    EXPECT_EQ(ours.size(), 2u) << scan;
    EXPECT_EQ(ours, theirs) << scan << "\n---\n" << w.out;

    // The layer writes another pattern; OpenOCD reads it back.
    std::vector<unsigned> b(64);
    for (unsigned i = 0; i < 64; ++i) b[i] = ~a[i] ^ (i << 8);
    config[0].arm_ap_cur_num = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam, 4, 64, b.data()));
    OpenOcd r = openocd(openocd_, dir_, bb_port_, {"echo \"R:[read_memory 0x20000000 32 64]\""});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(echoed_words(r.out), b) << r.out;
}

}  // namespace
