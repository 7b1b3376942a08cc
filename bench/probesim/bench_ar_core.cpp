// probesim's A/R cores running, by hand: build/.../bench/probesim/bench_ar_core
//
// Instructions per second of a running A9 (A32) and A72 (A64) on a loop that loads, adds and
// stores, with all breakpoint and watchpoint comparators armed on addresses the loop never
// reaches, against the same loop with none armed, in the same run: the cost of the match
// hooks. The core runs its share at every debug register access; each figure is the median
// of 5 rounds of 20000 accesses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "arm_target.h"

using namespace probesim;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRam = 0x20000000u, kDbg = 0x80010000u, kCti = 0x80018000u;
constexpr unsigned kAccesses = 20000;

// ldr r0,[r1]; add r0,r0,#1; str r0,[r1]; b loop (r1 = 0x20001000 set first).
const std::vector<uint32_t> kArm = {0xE3011000, 0xE3421000, 0xE5910000,
                                    0xE2800001, 0xE5810000, 0xEAFFFFFB};
const std::vector<uint32_t> kA64 = {0xD2820001, 0xF2A40001, 0xF9400020,
                                    0x91000400, 0xF9000020, 0x17FFFFFD};

double run(const std::string& spec, bool armed)
{
    ArmTarget t;
    std::string err;
    std::shared_ptr<ArmSystem> sys;
    if (!parse_arm_target(spec, &t, &err) ||
        !build_arm_system(t, ArmKnobs{}, nullptr, &sys, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 0;
    }
    const bool v8 = t.system == "a8";
    ArmBus& apb = *sys->apb;
    const auto& prog = v8 ? kA64 : kArm;
    for (size_t i = 0; i < prog.size(); ++i) sys->ahb->write(kRam + 4 * (uint32_t)i, 4, prog[i]);
    ArCore& core = v8 ? sys->v8[0]->core() : sys->v7[0]->core();
    if (v8) {
        apb.write(kDbg + 0x088, 4, 1u << 14);
        apb.write(kCti, 4, 1);
        apb.write(kCti + 0x0A4, 4, 2);
        core.set_reg(32, kRam);
    } else {
        apb.write(kDbg + 0x090, 4, 1);
        apb.write(kDbg + 0x088, 4, 1u << 14 | 1u << 13);
        core.set_reg(15, kRam);
    }
    if (armed) {
        for (unsigned n = 0; n < 6; ++n) {
            const uint32_t bvr = v8 ? 0x400 + 16 * n : 0x100 + 4 * n;
            const uint32_t bcr = v8 ? 0x408 + 16 * n : 0x140 + 4 * n;
            apb.write(kDbg + bvr, 4, kRam + 0x800 + 4 * n);
            apb.write(kDbg + bcr, 4, 1u | 3u << 1 | 0xFu << 5);
        }
        for (unsigned n = 0; n < 4; ++n) {
            const uint32_t wvr = v8 ? 0x800 + 16 * n : 0x180 + 4 * n;
            const uint32_t wcr = v8 ? 0x808 + 16 * n : 0x1C0 + 4 * n;
            apb.write(kDbg + wvr, 4, kRam + 0x4000 + 8 * n);
            apb.write(kDbg + wcr, 4, 1u | 3u << 1 | 3u << 3 | 0xFFu << 5);
        }
    }
    if (v8)
        apb.write(kCti + 0x01C, 4, 2);
    else
        apb.write(kDbg + 0x090, 4, 2);
    const auto t0 = Clock::now();
    uint32_t v = 0;
    for (unsigned i = 0; i < kAccesses; ++i) apb.read(kDbg + 0x088, 4, &v);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (core.halted || core.stuck) std::fprintf(stderr, "%s: the loop stopped\n", spec.c_str());
    return (double)kAccesses * core.config().steps_per_access / s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    for (const char* spec : {"0:arm,core=a9", "0:arm,core=a72"}) {
        std::vector<double> bare, armed;
        for (int r = 0; r < 5; ++r) {
            bare.push_back(run(spec, false));
            armed.push_back(run(spec, true));
        }
        const double b = median(bare), a = median(armed);
        std::printf("%-16s none armed %10.0f instr/s   6 bp + 4 wp armed %10.0f instr/s   (%.2f)\n",
                    spec, b, a, b > 0 ? a / b : 0.0);
    }
    return 0;
}
