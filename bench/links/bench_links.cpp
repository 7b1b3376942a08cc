// Probe-memory block throughput through the host links against probesim, each against
//   - a minimal client that moves the same packets over the same pseudo-terminal or socket to
//     the same probesim, one reply at a time as the link's protocol does (target: 0.90), and
//   - the bound of the link on this machine: the same packets sent back to back, the replies
//     taken by a second thread as they come (no target: the ratio tells how far the protocol,
//     which waits for each reply, is from the link);
// and device writes per KB against the fewest the packet format allows.
//
// Run: bench_links [--benchmark_filter=...]. After Google Benchmark's table it prints one line
// per link and direction (link, client and bound taking turns): the three rates and the ratios
// of the link to each, with the target and "MISS" where the link falls short; then the device
// writes per KB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontends.h"
#include "probe.h"
#include "zor_ep_global.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_usb.h"

namespace {

constexpr unsigned kWords = 16384;  // 64 KB per transfer
constexpr unsigned kAddr = 0xFF210000u;
constexpr int kUsbPiece = 3928;
constexpr int kNicPiece = 560;

// ---- the two probesim front ends, serving for the whole run ------------------------------------

struct Sims {
    probesim::Probe usb_probe{0x1B}, nic_probe{0x1B};
    probesim::PtyFrontEnd pty{usb_probe};
    probesim::TcpFrontEnd tcp{nic_probe};
    std::unique_ptr<probesim::ServerThread> pty_thread, tcp_thread;
    std::string dir, link;

    Sims()
    {
        char tmpl[] = "/tmp/zor_bench_links_XXXXXX";
        dir = ::mkdtemp(tmpl);
        link = dir + "/ch341_p0";
        std::string err;
        if (!pty.open(link, &err) || !tcp.listen(0, &err)) {
            std::fprintf(stderr, "bench_links: %s\n", err.c_str());
            std::exit(1);
        }
        pty.engine().keep_trace(false);
        tcp.engine().keep_trace(false);
        pty_thread = std::make_unique<probesim::ServerThread>(pty, true);
        tcp_thread = std::make_unique<probesim::ServerThread>(tcp, true);
    }
    ~Sims()
    {
        pty_thread.reset();
        tcp_thread.reset();
        ::rmdir(dir.c_str());
    }
};

Sims& sims()
{
    static Sims s;
    return s;
}

std::vector<unsigned>& data()
{
    static std::vector<unsigned> d = [] {
        std::vector<unsigned> v(kWords);
        for (unsigned i = 0; i < kWords; ++i) v[i] = i * 2654435761u;
        return v;
    }();
    return d;
}

// ---- device writes of the USB link, counted through its device layer ---------------------------

const zor_ep_usb_dev_ops* g_builtin = nullptr;
long g_dev_writes = 0;

int count_open(const char* n, int p)
{
    return g_builtin->open(n, p);
}
int count_write(int h, const unsigned char* b, int n)
{
    ++g_dev_writes;
    return g_builtin->write(h, b, n);
}
int count_read(int h, unsigned char* b, int n)
{
    ++g_dev_writes;  // the read request is a device write too
    return g_builtin->read_req(h, b, n);
}
void count_close(int h)
{
    g_builtin->close(h);
}
// The driver's own road: the built-in device takes the read requests inside its writes.
int count_collect(int h, unsigned char* b, int n)
{
    return g_builtin->collect(h, b, n);
}
const zor_ep_usb_dev_ops kCounting = {count_open, count_write, count_read,
                                      nullptr,    count_close, count_collect};

// Opens the driver's links once: slot 0 on USB for the pty, and the Ethernet link's socket.
void open_driver_links()
{
    static bool done = false;
    if (done) return;
    done = true;
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    config[0].quit_dead_without_input = 1;
    config[0].dbg_mes_show = 0;
    ::setenv("ZOR_CH341_DEVICE", (sims().dir + "/ch341_p").c_str(), 1);
    g_builtin = zor_ep_usb_set_dev_override(&kCounting);
    usb_id = 0;
    config[0].if_type = 1;
    zor_ep_pc_dr_init();
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                  sims().tcp.port());
    config[0].if_type = 3;
    zor_ep_pc_dr_init();
}

void use_link(int if_type)
{
    open_driver_links();
    config[0].if_type = if_type;
}

// ---- the minimal clients -----------------------------------------------------------------------

void le32(unsigned char* p, unsigned v)
{
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

bool write_all(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool read_exact(int fd, unsigned char* p, size_t n)
{
    while (n > 0) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (::poll(&pf, 1, 2000) != 1) return false;
        ssize_t k = ::read(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// The CH341 packets of one block command: 0xA7 command packet, 0xA6 data packets.
size_t ch341_block(unsigned char* out, unsigned char code, unsigned addr, const unsigned* w,
                   int nbytes, bool with_data)
{
    unsigned char payload[6 + kUsbPiece];
    le32(payload, addr);
    payload[4] = (unsigned char)nbytes;
    payload[5] = (unsigned char)(nbytes >> 8);
    int plen = 6;
    if (with_data) {
        for (int i = 0; i < nbytes / 4; ++i) le32(payload + 6 + 4 * i, w[i]);
        plen += nbytes;
    }
    size_t len = 0;
    std::memset(out, 0, 32);
    out[0] = 0xA7;
    out[31] = code;
    len = 32;
    for (int off = 0; off < plen; off += 31) {
        while (len % 32) out[len++] = 0;
        int k = plen - off < 31 ? plen - off : 31;
        out[len++] = 0xA6;
        std::memcpy(out + len, payload + off, (size_t)k);
        len += (size_t)k;
    }
    return len;
}

// The minimal clients use the driver's own device and socket: the same pseudo-terminal and
// the same connection to the same probesim.
struct RawPty {
    int fd;
    long writes = 0;
    RawPty() : fd(-1)
    {
        open_driver_links();
        fd = zor_ep_usb_handle();  // the link's open device (usb_id is the probe's number)
    }

    // A register read: the round trip that ends every timed transfer.
    unsigned char sync()
    {
        unsigned char pkt[36] = {};
        pkt[0] = 0xA7;
        pkt[31] = 12;
        pkt[32] = 0xA6;
        pkt[33] = 50;
        pkt[34] = 0xAC;
        pkt[35] = 1;
        write_all(fd, pkt, 34);
        write_all(fd, pkt + 34, 2);
        unsigned char v = 0;
        read_exact(fd, &v, 1);
        return v;
    }

    void write_block(const unsigned* w)
    {
        static unsigned char buf[4096];
        for (unsigned off = 0; off < kWords * 4; off += kUsbPiece) {
            int n = (int)std::min<unsigned>(kUsbPiece, kWords * 4 - off);
            size_t len = ch341_block(buf, 20, kAddr + off, w + off / 4, n, true);
            write_all(fd, buf, len);
            ++writes;
        }
    }
    void read_block(unsigned* w)
    {
        static unsigned char buf[4096], bytes[kUsbPiece];
        for (unsigned off = 0; off < kWords * 4; off += kUsbPiece) {
            int n = (int)std::min<unsigned>(kUsbPiece, kWords * 4 - off);
            // The piece's read requests, each in its 32-byte slot, in the write of its command,
            // as the link sends them.
            size_t len = ch341_block(buf, 26, kAddr + off, nullptr, n, false);
            for (int got = 0; got < n; got += 32) {
                while (len % 32 != 0) buf[len++] = 0;
                buf[len++] = 0xAC;
                buf[len++] = (unsigned char)std::min(32, n - got);
            }
            write_all(fd, buf, len);
            ++writes;
            read_exact(fd, bytes, (size_t)n);
            std::memcpy(w + off / 4, bytes, (size_t)n);
        }
    }
};

// The stream of CH341 packets for a whole transfer, the way the minimal client sends them piece
// by piece: block commands (with their data for a write, followed by the read requests of the
// piece for a read).
std::vector<unsigned char> ch341_stream(const unsigned* w, bool write)
{
    std::vector<unsigned char> out;
    static unsigned char buf[4096];
    for (unsigned off = 0; off < kWords * 4; off += kUsbPiece) {
        int n = (int)std::min<unsigned>(kUsbPiece, kWords * 4 - off);
        size_t len =
            ch341_block(buf, write ? 20 : 26, kAddr + off, write ? w + off / 4 : nullptr, n, write);
        out.insert(out.end(), buf, buf + len);
        if (!write)
            for (int got = 0; got < n; got += 32) {
                out.push_back(0xAC);
                out.push_back((unsigned char)std::min(32, n - got));
            }
    }
    return out;
}

// The stream of Ethernet packets for a whole transfer (block writes with their data, or block
// read requests), and the count of reply bytes the probe sends for them.
std::vector<unsigned char> nic_stream(const unsigned* w, bool write, size_t* reply_bytes)
{
    std::vector<unsigned char> out;
    *reply_bytes = 0;
    for (unsigned off = 0; off < kWords * 4; off += kNicPiece) {
        int n = (int)std::min<unsigned>(kNicPiece, kWords * 4 - off);
        unsigned char head[7];
        head[0] = write ? 20 : 26;
        le32(head + 1, kAddr + off);
        head[5] = (unsigned char)n;
        head[6] = (unsigned char)(n >> 8);
        out.insert(out.end(), head, head + 7);
        if (write) {
            for (int i = 0; i < n / 4; ++i) {
                unsigned char b[4];
                le32(b, w[off / 4 + i]);
                out.insert(out.end(), b, b + 4);
            }
            *reply_bytes += 1;  // the block write's acknowledgement
        } else {
            *reply_bytes += (size_t)n;
        }
    }
    return out;
}

// The same packets back to back on a device or socket: one thread writes the whole stream,
// the caller's thread takes `reply_bytes` of replies as they come.
bool back_to_back(int fd, const std::vector<unsigned char>& stream, size_t reply_bytes,
                  unsigned char* replies)
{
    // Written in device-sized pieces, without a pause between them.
    auto write_stream = [&] {
        for (size_t off = 0; off < stream.size(); off += 4096)
            if (!write_all(fd, stream.data() + off, std::min<size_t>(4096, stream.size() - off)))
                return false;
        return true;
    };
    if (reply_bytes == 0) return write_stream();
    bool wrote = true;
    std::thread writer([&] { wrote = write_stream(); });
    std::vector<unsigned char> sink;
    if (!replies) {
        sink.resize(reply_bytes);
        replies = sink.data();
    }
    const bool read = reply_bytes == 0 || read_exact(fd, replies, reply_bytes);
    writer.join();
    return wrote && read;
}

struct RawTcp {
    int fd;
    long writes = 0;
    RawTcp() : fd(-1)
    {
        open_driver_links();
        fd = config[0].probeSocket;
    }

    unsigned char sync()
    {
        unsigned char pkt[2] = {12, 50}, v = 0;
        ::send(fd, pkt, 2, 0);
        read_exact(fd, &v, 1);
        return v;
    }

    void write_block(const unsigned* w)
    {
        unsigned char pkt[7 + kNicPiece], ack[16];
        for (unsigned off = 0; off < kWords * 4; off += kNicPiece) {
            int n = (int)std::min<unsigned>(kNicPiece, kWords * 4 - off);
            pkt[0] = 20;
            le32(pkt + 1, kAddr + off);
            pkt[5] = (unsigned char)n;
            pkt[6] = (unsigned char)(n >> 8);
            for (int i = 0; i < n / 4; ++i) le32(pkt + 7 + 4 * i, w[off / 4 + i]);
            ::send(fd, pkt, (size_t)(7 + n), 0);
            ++writes;
            read_exact(fd, ack, 1);
        }
    }
    void read_block(unsigned* w)
    {
        unsigned char pkt[7];
        for (unsigned off = 0; off < kWords * 4; off += kNicPiece) {
            int n = (int)std::min<unsigned>(kNicPiece, kWords * 4 - off);
            pkt[0] = 26;
            le32(pkt + 1, kAddr + off);
            pkt[5] = (unsigned char)n;
            pkt[6] = (unsigned char)(n >> 8);
            ::send(fd, pkt, 7, 0);
            ++writes;
            read_exact(fd, (unsigned char*)(w + off / 4), (size_t)n);
        }
    }
};

// Per KB: device writes made, and the fewest the packet format allows.
std::map<std::string, std::pair<double, double>> g_writes_per_kb;

void record_writes(const std::string& name, long writes, long iterations, double fewest)
{
    double kb = 64.0 * (double)iterations;
    g_writes_per_kb[name] = {(double)writes / kb, fewest / 64.0};
}

// ---- benchmarks --------------------------------------------------------------------------------

void BM_UsbLink_Write(benchmark::State& st)
{
    use_link(1);
    g_dev_writes = 0;
    spp_sec_tp s = {kAddr, data().data(), kWords, 1};
    for (auto _ : st) {
        zor_ep_pc_dr_wr_addr_inc(&s);
        zor_ep_pc_dr_rd_reg(50);  // the probe has taken every byte
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
    // The register read costs two device writes per iteration; they are not the block's.
    record_writes("usb write", g_dev_writes - 2 * (long)st.iterations(), (long)st.iterations(), 17);
}

void BM_UsbRaw_Write(benchmark::State& st)
{
    RawPty raw;
    for (auto _ : st) {
        raw.write_block(data().data());
        raw.sync();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
}

void BM_UsbLink_Read(benchmark::State& st)
{
    use_link(1);
    g_dev_writes = 0;
    std::vector<unsigned> back(kWords);
    spp_sec_tp s = {kAddr, back.data(), kWords, 0};
    for (auto _ : st) zor_ep_pc_dr_wr_addr_inc(&s);
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
    // Fewest: one write per piece carrying the command and every read request of the piece.
    record_writes("usb read", g_dev_writes, (long)st.iterations(), 17);
    if (back != data()) st.SkipWithError("read back differs");
}

void BM_UsbRaw_Read(benchmark::State& st)
{
    RawPty raw;
    std::vector<unsigned> back(kWords);
    for (auto _ : st) raw.read_block(back.data());
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
}

void BM_NicLink_Write(benchmark::State& st)
{
    use_link(3);
    size_t before = sims().tcp.engine().commands();
    spp_sec_tp s = {kAddr, data().data(), kWords, 1};
    for (auto _ : st) {
        zor_ep_pc_dr_wr_addr_inc(&s);
        zor_ep_pc_dr_rd_reg(50);  // the probe has taken every byte
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
    record_writes("ethernet write",
                  (long)(sims().tcp.engine().commands() - before) - (long)st.iterations(),
                  (long)st.iterations(), 118);
    sims().tcp.engine().clear_trace();
}

void BM_NicRaw_Write(benchmark::State& st)
{
    RawTcp raw;
    for (auto _ : st) {
        raw.write_block(data().data());
        raw.sync();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
}

void BM_NicLink_Read(benchmark::State& st)
{
    use_link(3);
    size_t before = sims().tcp.engine().commands();
    std::vector<unsigned> back(kWords);
    spp_sec_tp s = {kAddr, back.data(), kWords, 0};
    for (auto _ : st) zor_ep_pc_dr_wr_addr_inc(&s);
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
    record_writes("ethernet read", (long)(sims().tcp.engine().commands() - before),
                  (long)st.iterations(), 118);
    sims().tcp.engine().clear_trace();
    if (back != data()) st.SkipWithError("read back differs");
}

void BM_NicRaw_Read(benchmark::State& st)
{
    RawTcp raw;
    std::vector<unsigned> back(kWords);
    for (auto _ : st) raw.read_block(back.data());
    st.SetBytesProcessed((int64_t)st.iterations() * kWords * 4);
}

// The raw runs come right after their link run, so that both see the same machine state.
BENCHMARK(BM_UsbLink_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsbRaw_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsbLink_Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsbRaw_Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NicLink_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NicRaw_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NicLink_Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NicRaw_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ratios: link and minimal client alternate, transfer by transfer, so that both see the
// same machine (other load on it drifts); the sum of each side's times gives its throughput.
struct Pair {
    const char* name;
    int if_type;
    bool write;
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print_ratios()
{
    const Pair pairs[] = {{"USB write", 1, true},
                          {"USB read", 1, false},
                          {"Ethernet write", 3, true},
                          {"Ethernet read", 3, false}};
    std::printf(
        "\nThroughput of the link against a minimal client on the same device and "
        "probesim and against the link's bound, taking turns (%ld cores online):\n",
        sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<unsigned> back(kWords);
    for (const Pair& p : pairs) {
        use_link(p.if_type);
        const int rounds = p.if_type == 1 ? (p.write ? 400 : 12) : 60;
        double t_link = 0, t_raw = 0, t_bound = 0;
        spp_sec_tp s = {kAddr, p.write ? data().data() : back.data(), kWords, p.write};
        RawPty pty;
        RawTcp tcp;
        auto link_run = [&] {
            auto t0 = std::chrono::steady_clock::now();
            zor_ep_pc_dr_wr_addr_inc(&s);
            zor_ep_pc_dr_rd_reg(50);
            t_link += seconds_since(t0);
        };
        size_t nic_reply = 0;
        const std::vector<unsigned char> stream =
            p.if_type == 1 ? ch341_stream(data().data(), p.write)
                           : nic_stream(data().data(), p.write, &nic_reply);
        auto bound_run = [&] {
            auto t0 = std::chrono::steady_clock::now();
            bool ok;
            if (p.if_type == 1) {
                // A write ends with the register read that tells the probe has taken it all.
                ok = back_to_back(pty.fd, stream, p.write ? 0 : kWords * 4,
                                  p.write ? nullptr : (unsigned char*)back.data());
                if (p.write) pty.sync();
            } else {
                ok = back_to_back(tcp.fd, stream, nic_reply,
                                  p.write ? nullptr : (unsigned char*)back.data());
            }
            if (!ok) {
                std::fprintf(stderr, "bench_links: back-to-back transfer failed\n");
                std::exit(1);
            }
            t_bound += seconds_since(t0);
        };
        auto raw_run = [&] {
            auto t0 = std::chrono::steady_clock::now();
            if (p.if_type == 1) {
                p.write ? pty.write_block(data().data()) : pty.read_block(back.data());
                pty.sync();
            } else {
                p.write ? tcp.write_block(data().data()) : tcp.read_block(back.data());
                tcp.sync();
            }
            t_raw += seconds_since(t0);
        };
        for (int i = 0; i < rounds; ++i) {
            // Who goes first changes every round.
            if (i % 3 == 0) {
                link_run();
                raw_run();
                bound_run();
            } else if (i % 3 == 1) {
                raw_run();
                bound_run();
                link_run();
            } else {
                bound_run();
                link_run();
                raw_run();
            }
        }
        double mb = rounds * kWords * 4.0 / 1e6;
        double ratio = t_raw / t_link;
        std::printf(
            "  %-15s link %7.2f MB/s; one reply at a time %7.2f MB/s: ratio %.2f, target "
            ">= 0.90%s;\n  %-15s back to back %7.2f MB/s: the link at %.2f of the bound "
            "(no target)\n",
            p.name, mb / t_link, mb / t_raw, ratio, ratio < 0.9 ? "  MISS" : "", "", mb / t_bound,
            t_bound / t_link);
    }
    std::printf(
        "\nDevice writes (Ethernet: packets sent) per KB against the fewest the packet "
        "format allows (no target: the link's packets are the Parts'):\n");
    for (auto& [name, v] : g_writes_per_kb)
        std::printf("  %-15s %7.3f per KB, fewest %7.3f, ratio %.2f\n", name.c_str(), v.first,
                    v.second, v.first / v.second);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    sims();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    zor_ep_usb_close();
    return 0;
}
