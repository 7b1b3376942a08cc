// zor_ep_crc32 (the qCRC checksum) against zlib's crc32 over the same bytes: the same CRC-32
// polynomial, zlib's in its reflected form. After Google Benchmark's table it prints one line
// per size: both rates, measured in alternating rounds, the median of the rounds' ratios
// (zor_ep_crc32 / zlib), its target (0.50: within twice zlib's time, the kit's rule for a
// CRC-32 against its peer) and "MISS" where it falls short.
// Run: bench_crc32 [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "zor_ep_crc32.h"

namespace {

constexpr double kTarget = 0.50;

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

unsigned int ours(const std::vector<unsigned char>& d)
{
    return zor_ep_crc32(d.data(), static_cast<int>(d.size()), 0xFFFFFFFFu);
}

unsigned long theirs(const std::vector<unsigned char>& d)
{
    return crc32(0L, d.data(), static_cast<uInt>(d.size()));
}

void BM_zor_ep_crc32(benchmark::State& state)
{
    const std::vector<unsigned char> data = pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ours(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_zlib_crc32(benchmark::State& state)
{
    const std::vector<unsigned char> data = pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(theirs(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_zor_ep_crc32)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_zlib_crc32)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

template <class F>
double seconds(F f, const std::vector<unsigned char>& d, int rounds)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(f(d));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void summary()
{
    std::printf("\nzor_ep_crc32 against zlib's crc32 on the same bytes (%ld cores online):\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    for (size_t n : {size_t{4} << 10, size_t{64} << 10, size_t{1} << 20}) {
        const std::vector<unsigned char> d = pattern(n);
        const int rounds = static_cast<int>((size_t{32} << 20) / n);
        std::vector<double> mine, zlib_rate, ratios;
        for (int r = 0; r < 11; ++r) {
            const double a = seconds(ours, d, rounds);
            const double b = seconds(theirs, d, rounds);
            mine.push_back(static_cast<double>(n) * rounds / a / 1e6);
            zlib_rate.push_back(static_cast<double>(n) * rounds / b / 1e6);
            ratios.push_back(b / a);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ratio = median(ratios);
        std::printf(
            "  %7zu bytes: zor_ep_crc32 %7.1f MB/s, zlib %7.1f MB/s, ratio %.2f, target >= "
            "%.2f%s\n",
            n, median(mine), median(zlib_rate), ratio, kTarget, ratio < kTarget ? "  MISS" : "");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    summary();
    benchmark::Shutdown();
    return 0;
}
