// GDB packets framed and parsed per second, against a plain memcpy of the same bytes.
//
// Each framing iteration is what the server does for one packet: the client's framed bytes
// arrive on a socket pair, zor_ep_gdb_get_packet reads and checks them and sends "+", the
// request is parsed (and for "X" its escapes are undone), and the client takes the "+".
// The memcpy benchmarks copy the same framed bytes. The figures and their ratios are printed
// at the end ("ratio" = framed+parsed packets per second / memcpy copies per second).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_gdb.h"
#include "zor_ep_global.h"

namespace {

std::string frame(const std::string& data)
{
    unsigned sum = 0;
    for (unsigned char ch : data)
        sum += ch;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + data + tail;
}

// A 16 KB "X" write of mixed binary data, escaped as GDB escapes it.
std::string x_packet_16k()
{
    const int n = 16384;
    std::string text = "X80000000,4000:";
    for (int i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>((i * 131) ^ (i >> 3));
        if (b == '#' || b == '$' || b == '}' || b == '*') {
            text += '}';
            text += static_cast<char>(b ^ 0x20);
        } else {
            text += static_cast<char>(b);
        }
    }
    return frame(text);
}

const std::string m_wire = frame("m80000000,4");
const std::string x_wire = x_packet_16k();

struct pair_fds {
    int drv = -1, peer = -1;
    pair_fds()
    {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            drv = fds[0];
            peer = fds[1];
            int size = 1 << 20;
            setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(drv, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~pair_fds()
    {
        close(drv);
        close(peer);
    }
};

void frame_and_parse(benchmark::State& state, const std::string& wire, bool binary)
{
    pair_fds fds;
    acc_num = 0;
    config[0] = zor_ep_conf{};
    std::vector<char> packet(ZOR_EP_GDB_PACKET_BUF);
    char ack[8];
    for (auto _ : state) {
        if (send(fds.peer, wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size())) {
            state.SkipWithError("send failed");
            break;
        }
        int n = zor_ep_gdb_get_packet(fds.drv, packet.data(), 0);
        if (n <= 0 || recv(fds.peer, ack, sizeof ack, 0) != 1) {
            state.SkipWithError("packet not served");
            break;
        }
        gdb_cmd g{};
        g.rec_buf = packet.data();
        g.rec_len = n;
        g.send_buf = packet.data() + ZOR_EP_GDB_REPLY_OFFSET;
        zor_ep_dbg_get_packet_len(&g);
        if (binary)
            zor_ep_gdb_x_binary_data_parser(&g);
        benchmark::DoNotOptimize(g.rec_len);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

void plain_memcpy(benchmark::State& state, const std::string& wire)
{
    std::vector<char> dst(wire.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

void BM_frame_parse_m(benchmark::State& s) { frame_and_parse(s, m_wire, false); }
void BM_memcpy_m(benchmark::State& s) { plain_memcpy(s, m_wire); }
void BM_frame_parse_x16k(benchmark::State& s) { frame_and_parse(s, x_wire, true); }
void BM_memcpy_x16k(benchmark::State& s) { plain_memcpy(s, x_wire); }

BENCHMARK(BM_frame_parse_m);
BENCHMARK(BM_memcpy_m);
BENCHMARK(BM_frame_parse_x16k);
BENCHMARK(BM_memcpy_x16k);

// Console output plus the rates, kept for the ratio lines.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rate[run.benchmark_name()] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* what;
        const char* framed;
        const char* copied;
        size_t bytes;
    } pairs[] = {
        {"m packet", "BM_frame_parse_m", "BM_memcpy_m", m_wire.size()},
        {"16 KB X packet", "BM_frame_parse_x16k", "BM_memcpy_x16k", x_wire.size()},
    };
    for (const auto& p : pairs) {
        auto f = reporter.rate.find(p.framed);
        auto c = reporter.rate.find(p.copied);
        if (f == reporter.rate.end() || c == reporter.rate.end() || c->second <= 0)
            continue;
        std::printf("%s (%zu bytes framed): %.0f packets/s framed+parsed, %.0f copies/s memcpy, "
                    "ratio %.4f\n",
                    p.what, p.bytes, f->second, c->second, f->second / c->second);
    }
    benchmark::Shutdown();
    return 0;
}
