// EJTAG data-register scans per second through each host link against probesim, each against
// the bound of the fewest round trips a scan needs, measured on the same link in the same run.
//
// A scan needs at least one round trip to the probe: a read has to get the captured word back,
// and a write has to see the end of its scan before the probe's engine takes the next one;
// everything else could go out without waiting. The bound is therefore one register read's
// round trip per scan, 1 / t_read, with t_read measured just before. The scan layer makes the
// register transfers the Parts give it, one read a round trip; the bench counts them, and the
// ratio tells how far that sequence is from the link's bound (no target: the Parts fix it).
//
// Run: bench_scan [--benchmark_filter=...]. After Google Benchmark's table it prints one line per
// link and scan kind: scans/s, the bound, the ratio and the round trips of a scan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frontends.h"
#include "inproc.h"
#include "probe.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_usb.h"

namespace {

constexpr unsigned kGen = 0x30;

struct Sims {
    probesim::Probe inproc_probe{kGen}, usb_probe{kGen}, nic_probe{kGen};
    probesim::InprocLink inproc{inproc_probe};
    probesim::PtyFrontEnd pty{usb_probe};
    probesim::TcpFrontEnd tcp{nic_probe};
    std::unique_ptr<probesim::ServerThread> pty_thread, tcp_thread;
    std::string dir;

    Sims()
    {
        char tmpl[] = "/tmp/zor_bench_scan_XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::string err;
        if (!pty.open(dir + "/ch341_p0", &err) || !tcp.listen(0, &err)) {
            std::fprintf(stderr, "bench_scan: %s\n", err.c_str());
            std::exit(1);
        }
        inproc.engine().keep_trace(false);
        pty.engine().keep_trace(false);
        tcp.engine().keep_trace(false);
        pty_thread = std::make_unique<probesim::ServerThread>(pty, true);
        tcp_thread = std::make_unique<probesim::ServerThread>(tcp, true);
    }
    ~Sims()
    {
        pty_thread.reset();
        tcp_thread.reset();
        zor_ep_usb_close();
        ::unlink((dir + "/ch341_p0").c_str());
        ::rmdir(dir.c_str());
    }
};

Sims& sims()
{
    static Sims s;
    return s;
}

enum Link { kInproc, kUsb, kNic };
const char* const kLinkNames[] = {"in-process", "CH341 (pty)", "Ethernet (TCP)"};

void open_driver_links()
{
    static bool done = false;
    if (done) return;
    done = true;
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    config[0].quit_dead_without_input = 1;
    config[0].fpga_ver = kGen;
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, sims().inproc.ops());
    ::setenv("ZOR_CH341_DEVICE", (sims().dir + "/ch341_p").c_str(), 1);
    usb_id = 0;
    config[0].if_type = 1;
    zor_ep_pc_dr_init();
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                  sims().tcp.port());
    config[0].if_type = 3;
    zor_ep_pc_dr_init();
}

void use_link(Link l)
{
    open_driver_links();
    config[0].if_type = l == kNic ? 3 : 1;
    config[0].virtual_jtag_en = l == kInproc ? 1 : 0;
}

str_ejtag_wr data_read()
{
    str_ejtag_wr r = {};
    r.reg_num = EJTAG_DATA_IR;
    r.data_ins = 1;
    r.up_or_not = 1;
    return r;
}

str_ejtag_wr data_write(unsigned v)
{
    str_ejtag_wr r = data_read();
    r.write = 1;
    r.wr_buf1 = v;
    return r;
}

// Register reads and writes of one scan, counted on the in-process probe.
void transfers_of(bool write, long* reads, long* writes)
{
    const int t = config[0].if_type, v = config[0].virtual_jtag_en;
    use_link(kInproc);
    probesim::Engine& e = sims().inproc.engine();
    e.keep_trace(true);
    e.clear_trace();
    str_ejtag_wr r = write ? data_write(1) : data_read();
    (void)zor_ep_probe_spp2ejtag(&r);
    *reads = *writes = 0;
    for (const probesim::Command& c : e.trace()) {
        *reads += c.code == probesim::kRegRead;
        *writes += c.code == probesim::kRegWrite;
    }
    e.keep_trace(false);
    config[0].if_type = t;
    config[0].virtual_jtag_en = v;
}

// Seconds of one register read's round trip on the link in use.
double round_trip_seconds(int n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(zor_ep_pc_dr_rd_reg(50));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

// The scan rate the link allows: one round trip per scan.
double limit_of(Link link)
{
    return 1.0 / round_trip_seconds(link == kInproc ? 20000 : 2000);
}

void BM_Scan(benchmark::State& state)
{
    const Link link = (Link)state.range(0);
    const bool write = state.range(1) != 0;
    use_link(link);
    long reads = 0, writes = 0;
    transfers_of(write, &reads, &writes);
    use_link(link);
    const double limit = limit_of(link);
    long done = 0;
    unsigned v = 0;
    for (auto _ : state) {
        str_ejtag_wr r = write ? data_write(++v) : data_read();
        if (!zor_ep_probe_spp2ejtag(&r)) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(r.wr_buf1);
        ++done;
    }
    state.SetItemsProcessed(done);
    state.counters["scans/s"] = benchmark::Counter((double)done, benchmark::Counter::kIsRate);
    state.counters["bound/s"] = limit;
    state.counters["reads"] = (double)reads;
    state.counters["writes"] = (double)writes;
}

// The figures as ratios: scans per second and the link's bound, measured back to back in five
// alternating rounds; the medians are printed (the machine's load moves single rounds).
void summary()
{
    std::printf("\nScans against one round trip per scan, the fewest a scan needs (%ld cores "
                "online; no target: the Parts fix the scan's transfers):\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-28s %12s %12s %7s\n", "link / scan", "scans/s", "bound/s", "ratio");
    for (Link link : {kInproc, kUsb, kNic})
        for (bool write : {false, true}) {
            long reads = 0, writes = 0;
            transfers_of(write, &reads, &writes);
            use_link(link);
            std::vector<double> rates, limits, ratios;
            for (int round = 0; round < 5; ++round) {
                const double limit = limit_of(link);
                const int scans = link == kInproc ? 20000 : 500;
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < scans; ++i) {
                    str_ejtag_wr r = write ? data_write((unsigned)i) : data_read();
                    (void)zor_ep_probe_spp2ejtag(&r);
                }
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                rates.push_back(scans / s);
                limits.push_back(limit);
                ratios.push_back(scans / s / limit);
            }
            auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::printf("%-18s %-9s %12.0f %12.0f %7.2f   (%ld round trips and %ld register "
                        "writes a scan, fewest 1 round trip)\n",
                        kLinkNames[link], write ? "DR write" : "DR read", median(rates),
                        median(limits), median(ratios), reads, writes);
        }
}

}  // namespace

BENCHMARK(BM_Scan)
    ->ArgsProduct({{kInproc, kUsb, kNic}, {0, 1}})
    ->ArgNames({"link", "write"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    summary();
    benchmark::Shutdown();
    return 0;
}
