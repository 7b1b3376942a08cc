// probesim's RISC-V hart and debug module: 10^7 instructions running free, and 64 KB read
// through Access Memory by single dmi scans (the baseline) against the probe's transfer engine
// in the same run. The engine's figure has no target: it shows what one start saves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "probe.h"
#include "riscv_dm.h"
#include "riscv_dtm_tap.h"

using namespace probesim;

namespace {

const std::string kElf = std::string(ZOR_RISCV_FIXTURES) + "/count.elf";

void BM_HartFree(benchmark::State& state)
{
    for (auto _ : state) {
        RiscvConfig cfg;
        cfg.elf = kElf;
        DebugModule dm(cfg);
        dm.load(nullptr);
        dm.write(0x10, 1);
        while (dm.hart(0).executed() < 10000000u) dm.tick(100000);
        benchmark::DoNotOptimize(dm.hart(0).executed());
    }
    state.SetItemsProcessed(state.iterations() * 10000000);
}
BENCHMARK(BM_HartFree)->Unit(benchmark::kMillisecond);

struct Rig {
    Probe p;
    RiscvDtmTap* t = nullptr;
    Rig()
    {
        p.set_chain("riscv", nullptr);
        p.set_riscv_targets({"0:riscv,elf=" + kElf}, nullptr);
        t = p.scan().chain.riscv();
        t->dm().write(0x10, 1);
        t->dm().write(0x10, 0x80000001u);
        t->dm().write(0x10, 1);
    }
    uint64_t dmi(uint32_t addr, uint32_t data, unsigned op)
    {
        t->ir_update(RiscvDtmTap::kDmi);
        const uint64_t got = from_bits(t->dr_capture(), 0, 41);
        t->dr_update(to_bits(((uint64_t)addr << 34) | ((uint64_t)data << 2) | op, 41));
        return got;
    }
};

void BM_Read64KSingleScans(benchmark::State& state)
{
    Rig r;
    for (auto _ : state) {
        (void)r.dmi(0x05, 0x80000000u, 2);                           // data1
        (void)r.dmi(0x17, (2u << 24) | (2u << 20) | (1u << 19), 2);  // command
        (void)r.dmi(0x18, 1, 2);                                     // abstractauto
        (void)r.dmi(0x04, 0, 1);
        uint32_t sum = 0;
        for (unsigned i = 0; i < 16384; ++i) sum += (uint32_t)(r.dmi(0x04, 0, 1) >> 2);
        (void)r.dmi(0x18, 0, 2);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Read64KSingleScans)->Unit(benchmark::kMillisecond);

void BM_Read64KTransferEngine(benchmark::State& state)
{
    Rig r;
    r.p.write_reg(101, 0x80);
    for (auto _ : state) {
        const uint32_t src = 0x80000000u, dst = 0xFF200000u;
        r.p.write_reg(28, 41);
        r.p.write_reg(1, 0x28);
        r.p.write_reg(2, 0);
        r.p.write_reg(3, 0x40);
        for (unsigned i = 0; i < 4; ++i) r.p.write_reg(8 + i, (uint8_t)(src >> (8 * i)));
        for (unsigned i = 0; i < 4; ++i) r.p.write_reg(4 + i, (uint8_t)(dst >> (8 * i)));
        r.p.write_reg(16, 0);
        r.p.write_reg(1, 0x29);
        benchmark::DoNotOptimize(r.p.read_reg(12));
        r.p.write_reg(1, 0);
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Read64KTransferEngine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
