// "m" of 4 KB of xdata through the 8051 IDE handler on the 4 KB block path and on the 1 KB
// bank-aware path, against probesim's 8051 target through the in-process CH341 device (the
// device writes are the link's transfers). After Google Benchmark's table it prints, per path,
// the device writes of one read and the bytes they carried per write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inproc.h"
#include "probe.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_usb.h"

namespace {

struct Rig {
    probesim::Probe probe{0x30};
    probesim::InprocCh341 dev{probe};
    Rig()
    {
        std::string err;
        (void)probe.set_chain("r8051", &err);
        (void)probe.set_r8051_targets({"0:r8051"}, &err);
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].if_type = 1;
        config[0].is_8051 = 1;
        config[0].fpga_ver = 0x30;
        config[0].r8051_clkperen = 0;
        zor_ep_usb_set_dev_override(dev.ops());
        usb_id = 0;
        (void)zor_ep_pc_dr_init();
        (void)zor_ep_usb_wr_reg(101, 0x40);
        MonConf_s conf{};
        conf.DevIRLen = 4;
        (void)zor_ep_r8051xc2_chain_setup(&conf);
        (void)zor_r8051xc2_target_stop_running(0);
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void read_4k(bool one_k)
{
    config[0].dma_disable = one_k ? 1 : 0;
    static std::vector<char> rec, send(8192);
    const std::string text = "m01001000,1000";
    rec.assign(text.begin(), text.end());
    rec.push_back(0);
    gdb_cmd cmd{};
    cmd.rec_buf = rec.data();
    cmd.rec_len = (int)text.size();
    cmd.send_buf = send.data();
    (void)zor_ep_dbg_8051_m(&cmd);
}

void BM_Read4K(benchmark::State& state)
{
    Rig& r = rig();
    const bool one_k = state.range(0) != 0;
    for (auto _ : state) {
        r.dev.events.clear();
        read_4k(one_k);
    }
    state.SetBytesProcessed(state.iterations() * 4096);
    state.SetLabel(one_k ? "1 KB path" : "4 KB path");
}
BENCHMARK(BM_Read4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void per_transfer(bool one_k)
{
    Rig& r = rig();
    r.dev.events.clear();
    read_4k(one_k);
    size_t writes = 0, bytes = 0;
    for (const auto& w : r.dev.writes()) {
        ++writes;
        bytes += w.size();
    }
    std::printf("%s: %zu device writes per 4 KB read, %.1f bytes per write\n",
                one_k ? "1 KB path" : "4 KB path", writes, writes ? (double)bytes / writes : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    per_transfer(false);
    per_transfer(true);
    benchmark::Shutdown();
    return 0;
}
