// 64 KB of target RAM through the ARM debug-port layer's AHB burst read and write (one DAP
// engine command per TAR block) over the CH341 link at a pseudo-terminal to probesim, against
//   - the same link's 64 KB probe-memory block transfer in the same run (target: 0.5; the AHB
//     road moves every word twice, target to probe memory and probe memory to the host), and
//   - the link transfers (device writes) and DAP engine commands per KB (target: one engine
//     command per TAR block, so 1 per KB with 1 KB blocks);
// and OpenOCD's read_memory of the same 64 KB through probesim's remote_bitbang front end (no
// target: a reference).
//
// Run: bench_arm [--benchmark_filter=...]. After Google Benchmark's table it prints the rates,
// the ratios with their target and "MISS" where one falls short, the counts per KB and the
// OpenOCD figure (or why it is missing).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arm_target.h"
#include "frontends.h"
#include "probe.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_usb.h"

extern char** environ;

namespace {

constexpr unsigned kWords = 16384;  // 64 KB
constexpr unsigned kRam = 0x20000000u;
constexpr unsigned kProbeAddr = 0xFF210000u;

struct Sim {
    probesim::Probe probe{0x30};
    probesim::PtyFrontEnd pty{probe};
    std::unique_ptr<probesim::ServerThread> thread;
    std::string dir;

    Sim()
    {
        char tmpl[] = "/tmp/zor_bench_arm_XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::string err;
        probesim::ArmTarget t;
        if (!probe.set_chain("armdp", &err) ||
            !probesim::parse_arm_target("0:arm,system=m,ram=0x20000000+0x20000", &t, &err) ||
            !probe.dap().set_arm_targets({t}, probesim::ArmKnobs{}, &err) ||
            !pty.open(dir + "/ch341_p0", &err)) {
            std::fprintf(stderr, "bench_arm: %s\n", err.c_str());
            std::exit(1);
        }
        pty.engine().keep_trace(false);
        thread = std::make_unique<probesim::ServerThread>(pty, true);
    }
    ~Sim()
    {
        thread.reset();
        ::rmdir(dir.c_str());
    }
};

Sim& sim()
{
    static Sim s;
    return s;
}

std::vector<unsigned>& data()
{
    static std::vector<unsigned> d = [] {
        std::vector<unsigned> v(kWords);
        for (unsigned i = 0; i < kWords; ++i) v[i] = i * 2654435761u;
        return v;
    }();
    return d;
}

// ---- device writes of the USB link, counted through its device layer ------------------------

const zor_ep_usb_dev_ops* g_builtin = nullptr;
long g_dev_writes = 0;

int count_open(const char* n, int p)
{
    return g_builtin->open(n, p);
}
int count_write(int h, const unsigned char* b, int n)
{
    ++g_dev_writes;
    return g_builtin->write(h, b, n);
}
int count_read(int h, unsigned char* b, int n)
{
    ++g_dev_writes;
    return g_builtin->read_req(h, b, n);
}
void count_close(int h)
{
    g_builtin->close(h);
}
// The driver's own road: the built-in device takes the read requests inside its writes.
int count_collect(int h, unsigned char* b, int n)
{
    return g_builtin->collect(h, b, n);
}
const zor_ep_usb_dev_ops kCounting = {count_open, count_write, count_read,
                                      nullptr,    count_close, count_collect};

void open_driver()
{
    static bool done = false;
    if (done) return;
    done = true;
    (void)sim();
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    zor_ep_conf& c = config[0];
    c.quit_dead_without_input = 1;
    c.error_no_exit = 1;
    c.dbg_mes_show = 0;
    c.is_mips = 0;
    c.fpga_ver = 0x30;
    ::setenv("ZOR_CH341_DEVICE", (sim().dir + "/ch341_p").c_str(), 1);
    g_builtin = zor_ep_usb_set_dev_override(&kCounting);
    usb_id = 0;
    c.if_type = ZOR_EP_IF_USB;
    zor_ep_pc_dr_init();
    c.tap_total_num = 1;
    c.tap_num = 0;
    c.tap_dr_len = 35;
    c.tap_ir_len[0] = 3;
    c.arm_secure_access = 1;
    c.arm_ap_cur_num = 0;
    (void)zor_ep_probe_tap_para_init();
    (void)zor_ep_pc_dr_set_reg(101, 1);
    std::fflush(stdout);
    (void)zor_ep_probe_arm_dp_init();
    (void)zor_ep_probe_arm_ap_init(0, 0);
}

std::map<std::string, double> g_rate;  // MB/s by benchmark
std::map<std::string, double> g_writes_per_kb, g_cmds_per_kb;

void finish(benchmark::State& st, const char* name, long writes0, unsigned long cmds0)
{
    const double kb = 64.0 * (double)st.iterations();
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
    g_writes_per_kb[name] = (double)(g_dev_writes - writes0) / kb;
    g_cmds_per_kb[name] = (double)(sim().probe.dap().commands() - cmds0) / kb;
}

void BM_AhbRead(benchmark::State& st)
{
    open_driver();
    std::vector<unsigned> buf(kWords);
    const long w0 = g_dev_writes;
    const unsigned long c0 = sim().probe.dap().commands();
    for (auto _ : st)
        if (!zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam, 4, kWords, buf.data()))
            st.SkipWithError("AHB read failed");
    finish(st, "ahb read", w0, c0);
}

void BM_AhbWrite(benchmark::State& st)
{
    open_driver();
    const long w0 = g_dev_writes;
    const unsigned long c0 = sim().probe.dap().commands();
    for (auto _ : st)
        if (!zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam, 4, kWords, data().data()))
            st.SkipWithError("AHB write failed");
    finish(st, "ahb write", w0, c0);
}

void BM_BlockRead(benchmark::State& st)
{
    open_driver();
    std::vector<unsigned> buf(kWords);
    const long w0 = g_dev_writes;
    const unsigned long c0 = sim().probe.dap().commands();
    for (auto _ : st) {
        spp_sec_tp s = {kProbeAddr, buf.data(), kWords, 0};
        if (!zor_ep_pc_dr_wr_addr_inc(&s)) st.SkipWithError("block read failed");
    }
    finish(st, "block read", w0, c0);
}

void BM_BlockWrite(benchmark::State& st)
{
    open_driver();
    const long w0 = g_dev_writes;
    const unsigned long c0 = sim().probe.dap().commands();
    for (auto _ : st) {
        spp_sec_tp s = {kProbeAddr, data().data(), kWords, 1};
        if (!zor_ep_pc_dr_wr_addr_inc(&s)) st.SkipWithError("block write failed");
    }
    finish(st, "block write", w0, c0);
}

BENCHMARK(BM_AhbRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlockRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AhbWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlockWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Collect : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const double secs = r.GetAdjustedRealTime() / 1e3;  // kMillisecond
            std::string n = r.benchmark_name();
            const std::string key = n.find("AhbRead") != std::string::npos     ? "ahb read"
                                    : n.find("AhbWrite") != std::string::npos  ? "ahb write"
                                    : n.find("BlockRead") != std::string::npos ? "block read"
                                                                               : "block write";
            g_rate[key] = 64.0 / 1024.0 / secs;
        }
    }
};

// ---- OpenOCD's read_memory of the same 64 KB ---------------------------------------------------

std::string which(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string d; std::getline(ss, d, ':');)
        if (::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return "";
}

std::string run(std::vector<std::string> all, const std::string& until, int ms, pid_t* keep)
{
    int p[2];
    if (::pipe(p) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid > 0 && std::chrono::steady_clock::now() < end &&
           (until.empty() || got.find(until) == std::string::npos)) {
        struct pollfd pf = {p[0], POLLIN, 0};
        if (::poll(&pf, 1, 100) == 1) {
            char b[4096];
            const ssize_t n = ::read(p[0], b, sizeof b);
            if (n <= 0) break;
            got.append(b, (size_t)n);
        }
    }
    ::close(p[0]);
    if (keep != nullptr) {
        *keep = pid;
    } else if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return got;
}

void openocd_read()
{
    const std::string openocd = which("openocd");
    if (openocd.empty()) {
        std::printf("OpenOCD read_memory: openocd is missing (Debian's openocd package)\n");
        return;
    }
    const int port = 20000 + (int)(::getpid() % 20000);
    pid_t sim_pid = -1;
    const std::string ready = run({PROBESIM_EXE, "--remote-bitbang", std::to_string(port), "--stay",
                                   "--chain", "armdp", "--target", "0:arm,system=m"},
                                  "probesim ready", 10000, &sim_pid);
    if (ready.find("probesim ready") == std::string::npos) {
        std::printf("OpenOCD read_memory: probesim did not start: %s\n", ready.c_str());
        return;
    }
    char cfg[] = "/tmp/zor_bench_arm_ocd_XXXXXX";
    const int fd = ::mkstemp(cfg);
    std::ostringstream c;
    c << "adapter driver remote_bitbang\nremote_bitbang host 127.0.0.1\nremote_bitbang port "
      << port << "\ntransport select jtag\ngdb_port disabled\ntcl_port disabled\n"
      << "telnet_port disabled\njtag newtap arm cpu -irlen 4 -expected-id 0x4ba00477\n"
      << "dap create arm.dap -chain-position arm.cpu\n"
      << "target create arm.mem mem_ap -dap arm.dap -ap-num 0\ninit\n"
      << "set t0 [clock milliseconds]\nset d [read_memory 0x20000000 32 " << kWords << "]\n"
      << "echo \"R:[expr {[clock milliseconds] - $t0}] [llength $d]\"\nshutdown\n";
    const std::string text = c.str();
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
    const std::string out = run({openocd, "-f", cfg}, "", 300000, nullptr);
    ::unlink(cfg);
    ::kill(sim_pid, SIGTERM);
    ::waitpid(sim_pid, nullptr, 0);
    const size_t at = out.find("R:");
    if (at == std::string::npos) {
        std::printf("OpenOCD read_memory: no result:\n%s\n", out.c_str());
        return;
    }
    long ms = 0, words = 0;
    std::sscanf(out.c_str() + at + 2, "%ld %ld", &ms, &words);
    std::printf("OpenOCD read_memory of 64 KB: %ld ms (%.3f MB/s), %ld words (no target)\n", ms,
                ms > 0 ? 64.0 / 1024.0 / ((double)ms / 1e3) : 0.0, words);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n");
    for (const char* dir : {"read", "write"}) {
        const std::string a = std::string("ahb ") + dir, b = std::string("block ") + dir;
        if (!g_rate.count(a) || !g_rate.count(b)) continue;
        const double ratio = g_rate[a] / g_rate[b];
        std::printf("AHB %-5s %8.3f MB/s  block %8.3f MB/s  ratio %.2f (target 0.50)%s\n", dir,
                    g_rate[a], g_rate[b], ratio, ratio < 0.5 ? "  MISS" : "");
    }
    for (const auto& [name, per_kb] : g_writes_per_kb)
        std::printf("%-11s device writes per KB %6.2f, DAP engine commands per KB %5.2f%s\n",
                    name.c_str(), per_kb, g_cmds_per_kb[name],
                    name.rfind("ahb", 0) == 0
                        ? (g_cmds_per_kb[name] > 1.0 ? " (target 1.00) MISS" : " (target 1.00)")
                        : "");
    openocd_read();
    benchmark::Shutdown();
    return 0;
}
