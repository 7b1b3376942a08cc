// The memory-packet work of the ARM back-ends per byte: formatting a 16 KB "m" reply from the
// words read (zor_ep_dbg_arm_rd_mem) against a plain hex encode of the same bytes, and
// splitting a 16 KB "M" packet and a 16 KB "X" packet (zor_ep_dbg_arm_gdb_x_parse) against a
// plain hex decode, resp. a plain unescaping copy, of the same data. After Google Benchmark's
// table it prints each pair's rates measured in alternating rounds, the median ratio (ours /
// plain), the target (0.50) and "MISS" where it falls short.
// Run: bench_arm_gdb [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_arm.h"

namespace {

constexpr double kTarget = 0.50;
constexpr size_t kBytes = 16 << 10;

std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    unsigned int x = 7;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

const std::vector<unsigned char>& data()
{
    static const std::vector<unsigned char> d = pattern(kBytes);
    return d;
}

// ---- "m": words to hex text ----

struct read_case {
    std::vector<unsigned int> words;
    std::vector<char> reply;
    read_case() : words(kBytes / 4 + 2), reply(2 * kBytes + 16)
    {
        std::memcpy(words.data(), data().data(), kBytes);
    }
};

size_t ours_format(read_case& r)
{
    gdb_cmd g{};
    g.send_buf = r.reply.data();
    g.addr_base = 0x20000001;  // unaligned: head, words and tail
    g.data_len = static_cast<int>(kBytes);
    g.data_cun = g.data_len;
    (void)zor_ep_dbg_arm_rd_mem(&g, r.words.data());
    return static_cast<size_t>(g.send_len);
}

size_t plain_encode(read_case& r)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* in = data().data();
    char* out = r.reply.data();
    for (size_t i = 0; i < kBytes; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    return 2 * kBytes;
}

// ---- "M" and "X": packet text to words ----

struct write_case {
    std::string packet;  // the request as it arrives
    int data_loc;
    std::vector<char> text;  // the working copy the split rewrites
    std::vector<unsigned int> words;
    std::vector<unsigned char> bytes;
    explicit write_case(bool hex)
        : words(zor_ep_dbg_arm_split_words(static_cast<int>(kBytes))), bytes(kBytes)
    {
        char head[32];
        std::snprintf(head, sizeof head, "%c20000001,%zx:", hex ? 'M' : 'X', kBytes);
        packet = head;
        data_loc = static_cast<int>(packet.size());
        for (unsigned char b : data()) {
            if (hex) {
                char d[3];
                std::snprintf(d, sizeof d, "%02x", b);
                packet += d;
            } else if (b == '$' || b == '#' || b == '}' || b == '*') {
                packet += '}';
                packet += static_cast<char>(b ^ 0x20);
            } else {
                packet += static_cast<char>(b);
            }
        }
        text.resize(packet.size() + 1);
    }
};

unsigned int ours_split(write_case& w)
{
    std::memcpy(w.text.data(), w.packet.data(), w.packet.size() + 1);
    gdb_cmd g{};
    g.rec_buf = w.text.data();
    g.rec_len = static_cast<int>(w.packet.size());
    g.addr_base = 0x20000001;
    g.data_len = static_cast<int>(kBytes);
    g.data_loc = w.data_loc;
    gdb_data_sct d{};
    d.wr_buf = w.words.data();
    (void)zor_ep_dbg_arm_gdb_x_parse(&g, &d);
    return w.words[d.length_m / 2];
}

unsigned int plain_decode(write_case& w)
{
    std::memcpy(w.text.data(), w.packet.data(), w.packet.size() + 1);
    const char* in = w.text.data() + w.data_loc;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < kBytes; ++i)
        w.bytes[i] = static_cast<unsigned char>(nib(in[2 * i]) << 4 | nib(in[2 * i + 1]));
    return w.bytes[kBytes / 2];
}

unsigned int plain_unescape(write_case& w)
{
    std::memcpy(w.text.data(), w.packet.data(), w.packet.size() + 1);
    const char* in = w.text.data() + w.data_loc;
    const char* end = w.text.data() + w.packet.size();
    size_t n = 0;
    while (in < end && n < kBytes) {
        unsigned char b = static_cast<unsigned char>(*in++);
        if (b == '}' && in < end) b = static_cast<unsigned char>(*in++ ^ 0x20);
        w.bytes[n++] = b;
    }
    return w.bytes[kBytes / 2];
}

void BM_arm_rd_mem(benchmark::State& s)
{
    read_case r;
    for (auto _ : s) benchmark::DoNotOptimize(ours_format(r));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
void BM_plain_hex_encode(benchmark::State& s)
{
    read_case r;
    for (auto _ : s) benchmark::DoNotOptimize(plain_encode(r));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
void BM_arm_split_M(benchmark::State& s)
{
    write_case w(true);
    for (auto _ : s) benchmark::DoNotOptimize(ours_split(w));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
void BM_plain_hex_decode(benchmark::State& s)
{
    write_case w(true);
    for (auto _ : s) benchmark::DoNotOptimize(plain_decode(w));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
void BM_arm_split_X(benchmark::State& s)
{
    write_case w(false);
    for (auto _ : s) benchmark::DoNotOptimize(ours_split(w));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
void BM_plain_unescape(benchmark::State& s)
{
    write_case w(false);
    for (auto _ : s) benchmark::DoNotOptimize(plain_unescape(w));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * kBytes));
}
BENCHMARK(BM_arm_rd_mem);
BENCHMARK(BM_plain_hex_encode);
BENCHMARK(BM_arm_split_M);
BENCHMARK(BM_plain_hex_decode);
BENCHMARK(BM_arm_split_X);
BENCHMARK(BM_plain_unescape);

template <class C, class F>
double seconds(F f, C& c, int rounds)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(f(c));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class C, class F, class G>
void pair_line(const char* what, C& c, F ours, G plain)
{
    const int rounds = 2000;
    std::vector<double> a_rate, b_rate, ratios;
    for (int r = 0; r < 11; ++r) {
        const double a = seconds(ours, c, rounds);
        const double b = seconds(plain, c, rounds);
        a_rate.push_back(static_cast<double>(kBytes) * rounds / a / 1e6);
        b_rate.push_back(static_cast<double>(kBytes) * rounds / b / 1e6);
        ratios.push_back(b / a);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ratio = median(ratios);
    std::printf("  %-28s ours %8.1f MB/s, plain %8.1f MB/s, ratio %.2f, target >= %.2f%s\n", what,
                median(a_rate), median(b_rate), ratio, kTarget, ratio < kTarget ? "  MISS" : "");
}

void summary()
{
    config[0].dbg_xm_max_size = 0x10000;  // one piece: no continuation
    std::printf("\n16 KB memory packets against plain hex work on the same bytes:\n");
    read_case r;
    pair_line("\"m\" reply vs hex encode", r, ours_format, plain_encode);
    write_case m(true);
    pair_line("\"M\" split vs hex decode", m, ours_split, plain_decode);
    write_case x(false);
    pair_line("\"X\" split vs unescaping copy", x, ours_split, plain_unescape);
}

}  // namespace

int main(int argc, char** argv)
{
    config[0].dbg_xm_max_size = 0x10000;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    summary();
    benchmark::Shutdown();
    return 0;
}
