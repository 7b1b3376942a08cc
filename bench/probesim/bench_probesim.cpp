// Instructions per second of probesim's MIPS core while it runs a program, against Unicorn alone
// running the same program in the same run: without any hook, and with an empty code hook (the
// hook probesim needs for precise breakpoints, single steps and break requests at an instruction
// boundary). Then the same core with a data channel armed, with PC sampling and with the trace.
//
// Run: bench_probesim [PROGRAM.elf] (default: the spin test program, both byte orders). Each
// figure is the median of 5 windows of 300 ms. The target: the core at least 0.5 of Unicorn with
// an empty code hook.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "elf_image.h"
#include "mips_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr auto kWindow = std::chrono::milliseconds(300);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::atomic<uint64_t> g_hooks{0};
void empty_hook(uc_engine*, uint64_t, uint32_t, void*)
{
    g_hooks.fetch_add(1, std::memory_order_relaxed);
}

// Unicorn alone on the program for one window: the instructions it executed, counted by the
// hook or, without one, from the loop counter `ticks` times the instructions per loop.
double unicorn_rate(const probesim::ElfImage& img, bool hook, uint32_t ticks_at, double per_tick)
{
    uc_engine* uc = nullptr;
    const uc_mode mode = (uc_mode)(UC_MODE_MIPS32 | (img.big_endian ? UC_MODE_BIG_ENDIAN : 0));
    if (uc_open(UC_ARCH_MIPS, mode, &uc) != UC_ERR_OK) return 0;
    uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KF);
    std::vector<uint8_t> ram(1u << 20, 0);
    uc_mem_map_ptr(uc, 0, ram.size(), UC_PROT_ALL, ram.data());
    for (const probesim::ElfSegment& s : img.segments)
        std::memcpy(ram.data() + (s.paddr & 0x1FFFFFFF), s.bytes.data(), s.bytes.size());
    uc_hook h;
    if (hook) uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)empty_hook, nullptr, 1, 0);
    g_hooks = 0;
    std::thread stopper([uc] {
        std::this_thread::sleep_for(kWindow);
        uc_emu_stop(uc);
    });
    const auto t0 = Clock::now();
    uc_emu_start(uc, img.entry, 0xFFFFFFFFull, 0, 0);
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    stopper.join();
    uint32_t ticks = 0;
    std::memcpy(&ticks, ram.data() + (ticks_at & 0x1FFFFFFF), 4);
    if (img.big_endian) ticks = __builtin_bswap32(ticks);
    uc_close(uc);
    return hook ? g_hooks.load() / dt : ticks * per_tick / dt;
}

// probesim's core for one window: the instructions it executed, from its own count.
double core_rate(probesim::MipsCore& c)
{
    const uint64_t n0 = c.instructions();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const uint64_t n1 = c.instructions();
    return (n1 - n0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

uint32_t symbol_of(const std::string& path, const char* name)
{
    // The symbol table of the program, read the same way the tests read it.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::vector<uint8_t> b;
    for (int ch; (ch = std::fgetc(f)) != EOF;) b.push_back((uint8_t)ch);
    std::fclose(f);
    const bool be = b[5] == 2;
    auto u16 = [&](size_t a) -> uint32_t {
        return be ? b[a] << 8 | b[a + 1] : b[a + 1] << 8 | b[a];
    };
    auto u32 = [&](size_t a) -> uint32_t {
        return be ? u16(a) << 16 | u16(a + 2) : u16(a + 2) << 16 | u16(a);
    };
    const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + (size_t)i * shentsize;
        if (u32(sh + 4) != 2) continue;
        const uint32_t off = u32(sh + 16), size = u32(sh + 20);
        const uint32_t stroff = u32(shoff + (size_t)u32(sh + 24) * shentsize + 16);
        for (uint32_t s = off; s + 16 <= off + size; s += 16)
            if (std::strcmp((const char*)&b[stroff + u32(s)], name) == 0) return u32(s + 4);
    }
    return 0;
}

void bench(const std::string& path)
{
    probesim::ElfImage img;
    std::string err;
    if (!probesim::read_elf(path, &img, &err)) {
        std::fprintf(stderr, "bench_probesim: %s\n", err.c_str());
        return;
    }
    // Without a loop counter `ticks` in the program, Unicorn without a hook cannot be counted.
    const uint32_t ticks = symbol_of(path, "ticks");
    probesim::MipsTarget t;
    t.big_endian = img.big_endian;
    t.elf = path;
    probesim::MipsCore core(t, probesim::kEjtag26, probesim::BusKnobs{});
    if (!core.start(&err)) {
        std::fprintf(stderr, "bench_probesim: %s\n", err.c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Instructions per loop of the program, from the core's own count.
    double per_tick = 0;
    if (ticks != 0) {
        uint32_t t0 = 0, t1 = 0;
        uint64_t n0 = 0, n1 = 0;
        {
            probesim::MipsCore::Stop s(core);
            (void)core.bus().read(ticks & 0x1FFFFFFF, 4, &t0);
            n0 = core.instructions();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            probesim::MipsCore::Stop s(core);
            (void)core.bus().read(ticks & 0x1FFFFFFF, 4, &t1);
            n1 = core.instructions();
        }
        per_tick = t1 > t0 ? (double)(n1 - n0) / (t1 - t0) : 0;
    }
    std::vector<double> plain, channel, sampling, tracing, bare, hooked;
    for (int r = 0; r < kRounds; ++r) {
        if (per_tick > 0) bare.push_back(unicorn_rate(img, false, ticks, per_tick));
        hooked.push_back(unicorn_rate(img, true, ticks, per_tick));
        plain.push_back(core_rate(core));
        {
            probesim::MipsCore::Stop s(core);  // a data channel on a word the program never touches
            (void)core.store(0, 0xFF302100, 4, 0x80000400u);
            (void)core.store(0, 0xFF302118, 4, 0x3C0FF1u);
        }
        channel.push_back(core_rate(core));
        {
            probesim::MipsCore::Stop s(core);
            (void)core.store(0, 0xFF302118, 4, 0);
            uint32_t dcr = 0;
            (void)core.load(0, 0xFF300000, 4, &dcr);
            (void)core.store(0, 0xFF300000, 4, dcr | probesim::kDcrPcse);
        }
        core.start_sampling(1u << 30);
        sampling.push_back(core_rate(core));
        (void)core.stop_sampling();
        core.start_trace(1u << 30);
        tracing.push_back(core_rate(core));
        core.stop_trace();
        (void)core.take_trace();
    }
    const double p = median(plain), b = bare.empty() ? 0 : median(bare), h = median(hooked);
    std::printf("%s (%s-endian, %.1f instructions a loop)\n", path.c_str(),
                img.big_endian ? "big" : "little", per_tick);
    if (p == 0) {
        std::printf(
            "  the core did not run (it is in debug mode or off): give a program that keeps "
            "running\n");
        return;
    }
    if (b > 0)
        std::printf("  %-44s %8.1f M/s\n", "Unicorn alone, no hook", b / 1e6);
    else
        std::printf("  %-44s %8s\n", "Unicorn alone, no hook", "n/a (no `ticks` symbol)");
    std::printf("  %-44s %8.1f M/s\n", "Unicorn alone, empty code hook", h / 1e6);
    std::printf(
        "  %-44s %8.1f M/s  %.2f of the hooked, %.2f of the bare  (target 0.50 of the "
        "hooked)%s\n",
        "probesim core, running", p / 1e6, p / h, b > 0 ? p / b : 0.0, p / h < 0.5 ? "  MISS" : "");
    std::printf("  %-44s %8.1f M/s  %.2f of the running core\n", "  with a data channel armed",
                median(channel) / 1e6, median(channel) / p);
    std::printf("  %-44s %8.1f M/s  %.2f of the running core\n", "  with PC sampling",
                median(sampling) / 1e6, median(sampling) / p);
    std::printf("  %-44s %8.1f M/s  %.2f of the running core\n", "  with the trace recording",
                median(tracing) / 1e6, median(tracing) / p);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) bench(argv[i]);
        return 0;
    }
    bench(std::string(ZOR_MIPS_FIXTURES) + "/spin-be.elf");
    bench(std::string(ZOR_MIPS_FIXTURES) + "/spin-le.elf");
    return 0;
}
