// 64 KB of an A/R core's RAM through the APB-AP read list (the halted core loads every word and
// hands it through its DCC: probesim's executor behind the DAP engine's mode 6) against the
// AHB-AP burst read of the same RAM (mode 9) in the same run, over probesim's in-process link:
//   - the APB/AHB rate ratio has no target: it shows the core road's cost;
//   - the link transfers of one list run (a coprocessor transfer: the list with the engine
//     registers and the status read, the clearing writes, the result burst) against the three
//     the list format aims at.
// Run: bench_arm_apb [--benchmark_filter=...]; after Google Benchmark's table it prints the
// rates, the ratio, the transfers per run with their target and "MISS" where one falls short.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arm_target.h"
#include "inproc.h"
#include "probe.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"

namespace {

constexpr unsigned kWords = 16384;  // 64 KB
constexpr unsigned kRam = 0x20000000u, kBase = 0x80010000u;

// ---- link transfers, counted on the way to the in-process link ------------------------------

const zor_ep_link_ops* g_inner = nullptr;
long g_transfers = 0;

unsigned char c_rd_reg(unsigned int r)
{
    ++g_transfers;
    return g_inner->rd_reg(r);
}
BOOL c_wr_reg(unsigned int r, unsigned int v)
{
    ++g_transfers;
    return g_inner->wr_reg(r, v);
}
BOOL c_burst(unsigned int f, unsigned char* b, unsigned int n)
{
    ++g_transfers;
    return g_inner->reg_burst_read(f, b, n);
}
BOOL c_wr_mem(spp_sec_tp* s)
{
    ++g_transfers;
    return g_inner->wr_mem(s);
}
BOOL c_block_write(spp_sec_tp* s)
{
    ++g_transfers;
    return g_inner->block_write(s);
}
BOOL c_block_read(spp_sec_tp* s)
{
    ++g_transfers;
    return g_inner->block_read(s);
}
BOOL c_wr_all(zor_ep_pc_dr_tp* b)
{
    ++g_transfers;
    return g_inner->wr_all(b);
}
unsigned char c_wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int r)
{
    ++g_transfers;
    return g_inner->wr_sel(s, b, r);
}
BOOL c_wr_sel2(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int f, unsigned int n,
               unsigned char* buf)
{
    ++g_transfers;
    return g_inner->wr_sel2(s, b, f, n, buf);
}

struct Sim {
    probesim::Probe probe{0x30};
    probesim::InprocLink link{probe};
    zor_ep_link_ops ops{};
    probesim::ArmSystem* sys = nullptr;

    Sim()
    {
        std::string err;
        probesim::ArmTarget t;
        if (!probe.set_chain("armdp", &err) ||
            !probesim::parse_arm_target("0:arm,system=a7,core=a9,ram=0x20000000+0x20000", &t,
                                        &err) ||
            !probe.dap().set_arm_targets({t}, probesim::ArmKnobs{}, &err)) {
            std::fprintf(stderr, "bench_arm_apb: %s\n", err.c_str());
            std::exit(1);
        }
        link.engine().keep_trace(false);
        g_inner = link.ops();
        ops = *g_inner;
        ops.rd_reg = c_rd_reg;
        ops.wr_reg = c_wr_reg;
        ops.reg_burst_read = c_burst;
        ops.wr_mem = c_wr_mem;
        ops.block_write = c_block_write;
        ops.block_read = c_block_read;
        ops.wr_all = c_wr_all;
        ops.wr_sel = c_wr_sel;
        ops.wr_sel2 = c_wr_sel2;
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        zor_ep_conf& c = config[0];
        c.if_type = ZOR_EP_IF_USB;
        c.virtual_jtag_en = 0;
        c.error_no_exit = 1;
        c.fpga_ver = 0x30;
        c.tap_total_num = 1;
        c.tap_num = 0;
        c.tap_dr_len = 32;
        c.tap_ir_len[0] = 3;
        c.is_mips = 0;
        c.arm_secure_access = 1;
        c.run = 0;
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, &ops);
        unsigned v = 0x50000000;
        if (!zor_ep_probe_tap_para_init() || !zor_ep_pc_dr_set_reg(101, 1) ||
            !zor_ep_probe_arm_dp_set_reg(1, &v) || !zor_ep_probe_arm_ap_init(0, 0) ||
            !zor_ep_probe_arm_ap_init(1, 0)) {
            std::fprintf(stderr, "bench_arm_apb: the debug port does not come up\n");
            std::exit(1);
        }
        c.arm_ap_cur_num = 1;
        c.arm_ap_dbgbase = kBase;
        const unsigned setup[3][2] = {{0xFB0, 0xC5ACCE55}, {0x90, 1}, {0x88, 1u << 13}};
        for (const auto& s : setup) {
            unsigned w = s[1];
            (void)zor_ep_probe_arm_ap_mem_wr_32(1, kBase + s[0], &w, 1);
        }
        sys = probe.dap().arm_system(0);
        for (unsigned i = 0; i < kWords * 4; ++i)
            (void)sys->ahb->poke(kRam + i, (uint8_t)(i * 13 + 7));
    }
};

Sim& sim()
{
    static Sim s;
    return s;
}

std::vector<unsigned> g_buf(kWords + 16);
double g_apb_rate = 0, g_ahb_rate = 0;

void BM_ApbListRead64K(benchmark::State& state)
{
    Sim& s = sim();
    (void)s;
    const auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    for (auto _ : state) {
        config[0].arm_ap_cur_num = 1;
        if (!zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(kRam, 4, kWords, g_buf.data(), 0))
            state.SkipWithError("APB read failed");
        ++n;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_apb_rate = n * 65536.0 / secs;
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_ApbListRead64K)->Unit(benchmark::kMillisecond);

void BM_AhbBurstRead64K(benchmark::State& state)
{
    Sim& s = sim();
    (void)s;
    const auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    for (auto _ : state) {
        config[0].arm_ap_cur_num = 0;
        if (!zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam, 4, kWords, g_buf.data()))
            state.SkipWithError("AHB read failed");
        ++n;
    }
    config[0].arm_ap_cur_num = 1;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_ahb_rate = n * 65536.0 / secs;
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_AhbBurstRead64K)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Sim& s = sim();
    (void)s;
    config[0].arm_ap_cur_num = 1;
    // One list run: a coprocessor read (MIDR) sends the list with the start and the status
    // read, clears the engine and fetches its result.
    unsigned v[2] = {0, 0};
    g_transfers = 0;
    (void)zor_ep_probe_arm_ap_exec_mrc_mcr(0xEE100F10, v, 0);
    const long per_run = g_transfers;
    // The APB read of 64 KB: one list run for the whole range.
    g_transfers = 0;
    (void)zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(kRam, 4, kWords, g_buf.data(), 0);
    const long per_apb = g_transfers;
    std::printf(
        "\nAPB-AP list read: %.0f B/s; AHB-AP burst read: %.0f B/s; APB/AHB %.3f (no "
        "target: the core road's cost)\n",
        g_apb_rate, g_ahb_rate, g_ahb_rate > 0 ? g_apb_rate / g_ahb_rate : 0.0);
    std::printf("link transfers per list run: %ld (target 3)%s\n", per_run,
                per_run <= 3 ? "" : "  MISS");
    std::printf("link transfers of the 64 KB APB read: %ld\n", per_apb);
    return 0;
}
