// zor_ep_crc32 throughput in MB/s beside memcpy's, so the ratio shows how far the table-driven
// loop is from the memory limit. Run: bench_crc32 [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "zor_ep_crc32.h"

namespace {

std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    unsigned int x = 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

// Bytes per second of memcpy over the same size, measured once per size.
double memcpy_rate(size_t n)
{
    std::vector<unsigned char> src = pattern(n), dst(n);
    size_t rounds = (size_t{256} << 20) / n + 1;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t r = 0; r < rounds; r++) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(n) * static_cast<double>(rounds) / s;
}

void BM_crc32(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data = pattern(n);
    unsigned int crc = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        crc = zor_ep_crc32(data.data(), static_cast<int>(n), 0xFFFFFFFFu);
        benchmark::DoNotOptimize(crc);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));

    static std::map<size_t, double> copy_rates;  // memcpy measured once per size
    if (copy_rates.find(n) == copy_rates.end()) copy_rates[n] = memcpy_rate(n);
    const double crc_rate =
        secs > 0 ? static_cast<double>(n) * static_cast<double>(state.iterations()) / secs : 0;
    state.counters["crc_MBps"] = crc_rate / 1e6;
    state.counters["memcpy_MBps"] = copy_rates[n] / 1e6;
    state.counters["crc_per_memcpy"] = copy_rates[n] > 0 ? crc_rate / copy_rates[n] : 0;
}

void BM_memcpy(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> src = pattern(n), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["memcpy_MBps"] =
        benchmark::Counter(static_cast<double>(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_crc32)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_memcpy)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
