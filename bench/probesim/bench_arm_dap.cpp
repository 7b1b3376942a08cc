// probesim's ARM side, run by hand: build/.../bench/probesim/bench_probesim_arm [--no-openocd]
//
// 1. remote_bitbang: bytes per second of the front end (its parser and the TAP controller
//    driving the chain and the debug port) replaying a stream OpenOCD sent, against a minimal
//    C server parsing the same bytes (pin bytes, reads answered from one shift register) in
//    the same run. The stream is recorded first: the bench serves OpenOCD (Debian's openocd,
//    if present; else a stream of the same make written here) over TCP, which writes and
//    reads 16 KB through a mem_ap target. The target: at least 0.5 of the minimal server.
// 2. The DAP engine: words per second written to target RAM by mode 9 bursts, against mode 2
//    single AP writes of the same words (no target: it shows the engine's gain).
// Each figure is the median of 5 rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bitbang.h"
#include "probe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void make_probe(probesim::Probe& p)
{
    std::string err;
    if (!p.set_chain("armdp", &err) || !p.dap().set_arm_targets({}, probesim::ArmKnobs{}, &err)) {
        std::fprintf(stderr, "bench: %s\n", err.c_str());
        std::exit(1);
    }
}

// ---- recording ---------------------------------------------------------------------------------

// Serves one OpenOCD run on a free port through the front end's feed(), keeping every chunk.
bool record_openocd(std::vector<std::string>* chunks)
{
    if (std::system("command -v openocd > /dev/null 2>&1") != 0) return false;
    probesim::Probe p(0x30);
    make_probe(p);
    probesim::BitbangServer bb(p);
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd, (sockaddr*)&a, sizeof a) < 0 || ::listen(lfd, 1) < 0) return false;
    socklen_t len = sizeof a;
    ::getsockname(lfd, (sockaddr*)&a, &len);
    const int port = ntohs(a.sin_port);
    char dir[] = "/tmp/bench_arm_XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;
    const std::string cfg = std::string(dir) + "/run.cfg", img = std::string(dir) + "/img.bin";
    {
        std::vector<char> data(16384);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + 3);
        FILE* f = std::fopen(img.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        f = std::fopen(cfg.c_str(), "w");
        std::fprintf(f,
                     "adapter driver remote_bitbang\nremote_bitbang host 127.0.0.1\n"
                     "remote_bitbang port %d\ntransport select jtag\ngdb_port disabled\n"
                     "tcl_port disabled\ntelnet_port disabled\n"
                     "jtag newtap arm cpu -irlen 4 -expected-id 0x4ba00477\n"
                     "dap create arm.dap -chain-position arm.cpu\n"
                     "target create arm.mem mem_ap -dap arm.dap -ap-num 0\ninit\n"
                     "targets arm.mem\nload_image %s 0x20000000 bin\n"
                     "arm.mem read_memory 0x20000000 32 4096\nshutdown\n",
                     port, img.c_str());
        std::fclose(f);
    }
    std::thread ocd([&] {
        const std::string cmd = "openocd -f " + cfg + " > " + dir + "/ocd.log 2>&1";
        (void)std::system(cmd.c_str());
    });
    pollfd pf{lfd, POLLIN, 0};
    bool ok = ::poll(&pf, 1, 20000) == 1;
    if (ok) {
        const int fd = ::accept(lfd, nullptr, nullptr);
        bb.connect();
        char buf[65536];
        std::string reply;
        for (bool more = true; more;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            chunks->emplace_back(buf, (size_t)n);
            reply.clear();
            more = bb.feed((const uint8_t*)buf, (size_t)n, reply);
            if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        bb.disconnect();
        ::close(fd);
    }
    ocd.join();
    ::close(lfd);
    const std::string rm = std::string("rm -rf ") + dir;
    (void)std::system(rm.c_str());
    return ok && !chunks->empty();
}

// A stream of the same make without OpenOCD: IDCODE scans, then DPACC/APACC scans of 35 bits
// with their reads, in chunks of the size OpenOCD sends.
void synthetic_stream(std::vector<std::string>* chunks)
{
    std::string s;
    auto clock = [&](bool tms, bool tdi, bool read) {
        s.push_back((char)('0' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
        if (read) s.push_back('R');
        s.push_back((char)('4' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
    };
    auto scan = [&](bool ir, uint64_t v, unsigned n) {
        clock(true, false, false);
        if (ir) clock(true, false, false);
        clock(false, false, false);
        clock(false, false, false);
        for (unsigned i = 0; i < n; ++i) clock(i + 1 == n, (v >> i) & 1, true);
        clock(true, false, false);
        clock(false, false, false);
    };
    for (int i = 0; i < 5; ++i) clock(true, false, false);
    clock(false, false, false);
    scan(true, 0xB, 4);
    for (int i = 0; i < 20000; ++i) scan(false, (uint64_t)i << 3 | 3 << 1 | 1, 35);
    for (size_t at = 0; at < s.size(); at += 4096) chunks->push_back(s.substr(at, 4096));
}

// ---- the minimal server ------------------------------------------------------------------------

// Parses the protocol and answers reads from one 64-bit shift register clocked on rising TCK.
struct Minimal {
    int tck = 0;
    uint64_t shift = 0x4BA00477u;
    unsigned long unknown = 0;
    size_t feed(const char* d, size_t n, char* out)
    {
        size_t o = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = (unsigned char)d[i];
            if (b >= '0' && b <= '7') {
                const int v = b - '0', t = (v >> 2) & 1;
                if (t && !tck) shift = (shift >> 1) | (uint64_t)(v & 1) << 63;
                tck = t;
            } else if (b == 'R') {
                out[o++] = (shift & 1) ? '1' : '0';
            } else if (b == 'Q') {
                break;
            } else if (!(b >= 'r' && b <= 'u') && b != 'B' && b != 'b') {
                ++unknown;
            }
        }
        return o;
    }
};

void bench_bitbang(bool with_openocd)
{
    std::vector<std::string> chunks;
    const bool recorded = with_openocd && record_openocd(&chunks);
    if (!recorded) synthetic_stream(&chunks);
    size_t bytes = 0;
    for (const auto& c : chunks) bytes += c.size();
    std::vector<double> sim, minimal;
    for (int r = 0; r < kRounds; ++r) {
        probesim::Probe p(0x30);
        make_probe(p);
        probesim::BitbangServer bb(p);
        bb.connect();
        std::string reply;
        auto t0 = Clock::now();
        for (const auto& c : chunks) {
            reply.clear();
            bb.feed((const uint8_t*)c.data(), c.size(), reply);
        }
        sim.push_back(bytes / seconds_since(t0));
        bb.disconnect();
        Minimal m;
        std::vector<char> out(65536 * 2);
        size_t answered = 0;
        t0 = Clock::now();
        for (const auto& c : chunks) answered += m.feed(c.data(), c.size(), out.data());
        minimal.push_back(bytes / seconds_since(t0));
        if (answered == 0) std::printf("(no reads)\n");
    }
    const double s = median(sim), mn = median(minimal);
    std::printf("remote_bitbang replay of %s (%zu bytes in %zu chunks)\n",
                recorded ? "a recorded OpenOCD stream" : "a synthetic stream (no openocd)", bytes,
                chunks.size());
    std::printf("  probesim        %12.0f bytes/s\n", s);
    std::printf("  minimal server  %12.0f bytes/s\n", mn);
    std::printf("  ratio           %12.3f (target 0.5)\n", s / mn);
}

// ---- the DAP engine ----------------------------------------------------------------------------

struct Regs {
    probesim::Probe& p;
    void w32(unsigned reg, uint32_t v)
    {
        for (unsigned i = 0; i < 4; ++i) p.write_reg(reg + i, (uint8_t)(v >> (8 * i)));
    }
    void run(unsigned mode, uint8_t req)
    {
        p.write_reg(54, (uint8_t)mode);
        p.write_reg(56, req);
        p.write_reg(22, 1);
        (void)p.read_reg(48);
        p.write_reg(22, 3);
        p.write_reg(22, 0);
        p.write_reg(54, 0);
    }
    void ap_write(uint32_t addr, uint32_t v)
    {
        w32(80, addr & 0xF0);
        w32(24, v << 3);
        p.write_reg(64, (uint8_t)(v >> 29));
        run(2, (uint8_t)(((addr >> 2) & 3) << 1));
    }
};

void bench_engine()
{
    constexpr uint32_t kWords = 16384, kBlock = 256;  // 64 KB, one 1 KB block per command
    std::vector<double> burst, single;
    for (int r = 0; r < kRounds; ++r) {
        probesim::Probe p(0x30);
        make_probe(p);
        Regs g{p};
        g.w32(24, 0x50000000);
        g.run(1, 1 << 1 | 8);  // power-up
        auto t0 = Clock::now();
        for (uint32_t at = 0; at < kWords; at += kBlock) {
            for (uint32_t i = 0; i < kBlock; ++i) p.poke_word(0xFF20A000u + 4 * i, at + i);
            g.w32(80, 0);
            g.w32(84, 0x20000000u + 4 * at);
            g.w32(90, kBlock);
            g.run(9, 0x60);
        }
        burst.push_back(kWords / seconds_since(t0));
        t0 = Clock::now();
        g.ap_write(0x00, 0xA3000012);  // CSW: words, single increment
        g.ap_write(0x04, 0x20000000);
        for (uint32_t i = 0; i < kWords; ++i) {
            if (i % 256 == 0) g.ap_write(0x04, 0x20000000u + 4 * i);
            g.ap_write(0x0C, i);
        }
        single.push_back(kWords / seconds_since(t0));
    }
    const double b = median(burst), s = median(single);
    std::printf("DAP engine, %u words to target RAM\n", kWords);
    std::printf("  mode 9 bursts       %12.0f words/s\n", b);
    std::printf("  mode 2 AP writes    %12.0f words/s\n", s);
    std::printf("  gain                %12.1f\n", b / s);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool openocd = !(argc > 1 && std::strcmp(argv[1], "--no-openocd") == 0);
    bench_bitbang(openocd);
    bench_engine();
    return 0;
}
