// GDB packets read through the driver's framing per second, against a TCP sink that reads the
// same packets from the same kind of socket, checks each one's checksum and sends "+": the
// least work a GDB server does for a packet.
//
// Each iteration is one packet: the client's framed bytes go over a loopback TCP connection,
// the reader takes them (zor_ep_gdb_get_packet: split reads, checksum, "+"; or the sink), and
// the client takes the "+". After Google Benchmark's table it prints one line per packet size:
// both rates, measured in alternating rounds, the median of the rounds' ratios
// (framing / sink), its target (0.90) and "MISS" where it falls short.
// Run: bench_gdb_framing [--benchmark_filter=...]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_gdb.h"
#include "zor_ep_global.h"

namespace {

constexpr double kTarget = 0.90;

std::string frame(const std::string& data)
{
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + data + tail;
}

// An "X" write of n bytes of mixed binary data, escaped as GDB escapes it.
std::string x_packet(int n)
{
    char head[32];
    std::snprintf(head, sizeof head, "X80000000,%x:", n);
    std::string text = head;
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

struct packet_kind {
    const char* name;
    std::string wire;
};

const std::vector<packet_kind>& kinds()
{
    static const std::vector<packet_kind> k = {
        {"m packet", frame("m80000000,4")},
        {"16 KB X packet", x_packet(16384)},
        {"110 KB X packet", x_packet(110 * 1024)},
    };
    return k;
}

// A connected loopback TCP pair with room for the largest packet in flight.
struct tcp_pair {
    int reader = -1, client = -1;
    tcp_pair()
    {
        std::signal(SIGPIPE, SIG_IGN);
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("bench_gdb_framing: listen");
            std::exit(1);
        }
        client = socket(AF_INET, SOCK_STREAM, 0);
        const int size = 1 << 20;
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bench_gdb_framing: connect");
            std::exit(1);
        }
        reader = accept(l, nullptr, nullptr);
        close(l);
        setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(reader, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~tcp_pair()
    {
        close(reader);
        close(client);
    }
};

bool send_all(int s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(s, data.data() + done, data.size() - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The driver's framing reads one packet (in as many calls as its pieces take).
bool framing_reads(int reader, std::vector<char>& packet)
{
    int n = ZOR_EP_GDB_PKT_NONE;
    for (int calls = 0; calls < 1000 && n == ZOR_EP_GDB_PKT_NONE; ++calls)
        n = zor_ep_gdb_get_packet(reader, packet.data(), 0);
    return n > 0;
}

// The sink reads one packet: up to "#" and two digits, sums the data, answers "+" or "-".
bool sink_reads(int reader, std::vector<unsigned char>& buf)
{
    size_t have = 0, scanned = 0;
    for (;;) {
        ssize_t n = recv(reader, buf.data() + have, buf.size() - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        void* hash = std::memchr(buf.data() + scanned, '#', have - scanned);
        if (!hash) {
            scanned = have;
            continue;
        }
        const size_t h = static_cast<size_t>(static_cast<unsigned char*>(hash) - buf.data());
        if (have < h + 3) continue;
        unsigned int sum = 0;
        for (size_t i = 1; i < h; ++i) sum += buf[i];
        unsigned int sent = 0;
        std::sscanf(reinterpret_cast<const char*>(buf.data() + h + 1), "%2x", &sent);
        const bool good = (sum & 0xFF) == sent;
        return send(reader, good ? "+" : "-", 1, 0) == 1 && good;
    }
}

struct reader_state {
    tcp_pair pair;
    std::vector<char> packet = std::vector<char>(ZOR_EP_GDB_PACKET_BUF);
    std::vector<unsigned char> sink_buf = std::vector<unsigned char>(1 << 20);
    reader_state()
    {
        acc_num = 0;
        config[0] = zor_ep_conf{};
    }
    // One packet through the framing (sink false) or the sink; false when it was not served.
    bool one(const std::string& wire, bool sink)
    {
        if (!send_all(pair.client, wire)) return false;
        const bool ok =
            sink ? sink_reads(pair.reader, sink_buf) : framing_reads(pair.reader, packet);
        char ack = 0;
        return ok && recv(pair.client, &ack, 1, 0) == 1 && ack == '+';
    }
};

reader_state& state()
{
    static reader_state s;
    return s;
}

void run(benchmark::State& st, bool sink)
{
    const packet_kind& k = kinds()[static_cast<size_t>(st.range(0))];
    st.SetLabel(k.name);
    for (auto _ : st)
        if (!state().one(k.wire, sink)) {
            st.SkipWithError("packet not served");
            break;
        }
    st.SetItemsProcessed(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(k.wire.size()));
}

void BM_Framing(benchmark::State& st)
{
    run(st, false);
}
void BM_ChecksumSink(benchmark::State& st)
{
    run(st, true);
}
BENCHMARK(BM_Framing)->DenseRange(0, 2);
BENCHMARK(BM_ChecksumSink)->DenseRange(0, 2);

double seconds(const std::string& wire, bool sink, int count)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!state().one(wire, sink)) {
            std::fprintf(stderr, "bench_gdb_framing: packet not served\n");
            std::exit(1);
        }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Framing and sink in alternating rounds; the medians of the rates and of the rounds' ratios.
void summary()
{
    std::printf(
        "\nPackets per second through the framing against a checksum sink on the same "
        "socket (%ld cores online):\n",
        sysconf(_SC_NPROCESSORS_ONLN));
    for (const packet_kind& k : kinds()) {
        const int count = k.wire.size() > 4096 ? 200 : 5000;
        std::vector<double> fr, sr, ratios;
        for (int round = 0; round < 21; ++round) {
            const bool sink_first = round % 2;
            double ts = sink_first ? seconds(k.wire, true, count) : 0;
            const double tf = seconds(k.wire, false, count);
            if (!sink_first) ts = seconds(k.wire, true, count);
            fr.push_back(count / tf);
            sr.push_back(count / ts);
            ratios.push_back(ts / tf);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ratio = median(ratios);
        std::printf(
            "  %-16s (%6zu bytes) framing %8.0f/s, sink %8.0f/s, ratio %.2f, target >= "
            "%.2f%s\n",
            k.name, k.wire.size(), median(fr), median(sr), ratio, kTarget,
            ratio < kTarget ? "  MISS" : "");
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
