// Instructions per second of probesim's Cortex-M core running the breaks program with its hooks
// and comparators on (the code hook with its run budget, an FPB comparator and a DWT PC
// comparator that never match, a DWT write comparator on an address the program never writes,
// so every load and store goes through the memory hook), against bare uc_emu_start on the same
// program in the same run (no hook; Unicorn counts the instructions itself). No target: it shows
// the model's own cost, which the driver's session benches include.
//
// Run: bench_cortex_m [PROGRAM.elf] (default: breaks.elf). Each figure is the median of 5
// windows of 300 ms.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arm_target.h"

using namespace probesim;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr auto kWindow = std::chrono::milliseconds(300);
constexpr unsigned long kSlice = 100000;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double rate(F slice)
{
    std::vector<double> r;
    for (int i = 0; i < kRounds; ++i) {
        unsigned long n = 0;
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < kWindow) n += slice();
        r.push_back(n / std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(r);
}

uint32_t le32(const std::vector<uint8_t>& f, size_t at)
{
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
}

// Unicorn alone: the program's segments in RAM at 0 and 0x20000000, a plain page for the SCS
// stores of its start-up.
double bare(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uc_engine* uc = nullptr;
    if (f.size() < 52 ||
        uc_open(UC_ARCH_ARM, (uc_mode)(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK)
        return 0;
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
    uc_mem_map(uc, 0, 0x40000, UC_PROT_ALL);
    uc_mem_map(uc, 0x20000000, 0x20000, UC_PROT_ALL);
    uc_mem_map(uc, 0xE000E000, 0x1000, UC_PROT_ALL);
    const uint32_t phoff = le32(f, 28), phnum = f[44] | f[45] << 8;
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + 32 * i;
        if (le32(f, h) != 1) continue;
        uc_mem_write(uc, le32(f, h + 12), f.data() + le32(f, h + 4), le32(f, h + 16));
    }
    uint32_t sp = 0, pc = 0;
    uc_mem_read(uc, 0, &sp, 4);
    uc_mem_read(uc, 4, &pc, 4);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    const double r = rate([&] {
        uc_emu_start(uc, pc | 1, 0xFFFFFFF0u, 0, kSlice);
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        return kSlice;
    });
    uc_close(uc);
    return r;
}

double model(const std::string& path, bool comparators)
{
    ArmTarget t;
    std::string err;
    std::shared_ptr<ArmSystem> sys;
    if (!parse_arm_target("0:arm,system=m,elf=" + path, &t, &err) ||
        !build_arm_system(t, ArmKnobs{}, nullptr, &sys, &err)) {
        std::fprintf(stderr, "bench_cortex_m: %s\n", err.c_str());
        return 0;
    }
    ArmBus& bus = *sys->ahb;
    if (comparators) {
        bus.write(0xE000EDFC, 4, 1u << 24);     // DEMCR.TRCENA
        bus.write(0xE0002000, 4, 3);            // FPB on
        bus.write(0xE0002008, 4, 0xC0030001u);  // a breakpoint at 0x30000 (no code there)
        bus.write(0xE0001020, 4, 0x30000);      // DWT 0: the PC 0x30000
        bus.write(0xE0001028, 4, 0x404);
        bus.write(0xE0001030, 4, 0x2001F000u);  // DWT 1: writes of a word nothing writes
        bus.write(0xE0001034, 4, 2);
        bus.write(0xE0001038, 4, 0x806);
    }
    bus.on_access = nullptr;                // the bench drives the core itself
    bus.write(0xE000EDF0, 4, 0xA05F0001u);  // C_DEBUGEN: the core runs
    CortexM& cpu = *sys->cpu;
    const double r = rate([&] { return cpu.run(kSlice); });
    if (cpu.halted() || cpu.locked_up())
        std::fprintf(stderr, "bench_cortex_m: the core stopped (DFSR 0x%x)\n", cpu.dfsr());
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : std::string(ZOR_ARM_M_FIXTURES) + "/breaks.elf";
    const double u = bare(path), m = model(path, true), c = model(path, false);
    std::printf("bare uc_emu_start:                   %12.0f instructions/s\n", u);
    std::printf("probesim Cortex-M, comparators on:   %12.0f instructions/s  (%.2f of bare)\n", m,
                u > 0 ? m / u : 0.0);
    std::printf("probesim Cortex-M, code hook alone:  %12.0f instructions/s  (%.2f of bare)\n", c,
                u > 0 ? c / u : 0.0);
    return u > 0 && m > 0 && c > 0 ? 0 : 1;
}
