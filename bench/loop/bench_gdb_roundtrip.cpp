// The GDB server's round trips through the real driver (IDE test mode, no probe), run by hand,
// never as a test:
//
//     bench_gdb_roundtrip DRIVER [--count N] [--runs R] [--cpu A] [--cpu2 B]
//
// Figures, each with its target and "MISS" where it falls short:
//   - "qC" round trips per second (the client sends "$qC#b4" and waits for the whole answer,
//     "+$QC00000001#15", its length taken from a first round trip) through a
//     driver with one slot, against the same six bytes through a plain TCP echo server
//     (target: 0.90 of the echo server);
//   - "qC" on slot 1 of a driver whose slot 0 has a connected client that sends nothing,
//     against the one-slot driver (target 0.90);
//   - two clients on the two slots of one driver, both busy: their round trips per second
//     together against one client of the one-slot driver (target 0.90);
//   - the time from the client's first byte of a 16 KB and of a 110 KB "X" packet to the
//     driver's "+$OK#9a", against a TCP sink that reads the same packet, checks its checksum and
//     answers the same bytes (target 0.90: the sink's time over the driver's).
// The measurements take turns in short bursts, so that a moment of load on the shared machine
// falls on both sides; each ratio is the median of the turns' ratios.
// The drivers run in scratch folders, each slot in IDE test mode on a free port; their output
// goes to /dev/null. Everything started here is killed by its process id at the end.
// Each figure is taken for three placements: client and servers on one CPU (the cost of the
// servers' own work), client and servers on two CPUs (--cpu A, --cpu2 B; a wake-up crosses
// CPUs every way), and wherever the scheduler puts them. The targets hold for the two pinned
// placements; in the free one each server lands where the scheduler puts it (next to the
// client or not, which moves a round trip by a factor of three or four here), so its ratios
// compare placements more than servers and are shown without a target.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double kTarget = 0.90;

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

void nodelay(int s)
{
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

cpu_set_t initial_cpus;
bool initial_known = sched_getaffinity(0, sizeof initial_cpus, &initial_cpus) == 0;

// Gives the calling thread its first CPU set back.
void pin_free()
{
    if (initial_known) sched_setaffinity(0, sizeof initial_cpus, &initial_cpus);
}

// Pins the calling thread (and what it starts afterwards) to one CPU; -1 leaves it free.
void pin(int cpu)
{
    if (cpu < 0) {
        pin_free();
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

int server_cpu = -1;  // CPU the servers are pinned to when they start (-1: free)

// Connects to 127.0.0.1:port, retrying for up to `seconds`; -1 when nobody listens.
int connect_to(int port, double seconds)
{
    auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<unsigned short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            nodelay(s);
            timeval tv{10, 0};  // no read waits forever
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            return s;
        }
        close(s);
        usleep(20000);
    }
    return -1;
}

bool send_all(int s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `want` bytes arrived; false on a close, an error or the 10 s time-out.
bool read_exact(int s, size_t want, std::string* got = nullptr)
{
    char buf[65536];
    size_t have = 0;
    while (have < want) {
        ssize_t n = recv(s, buf, std::min(sizeof buf, want - have), 0);
        if (n <= 0) return false;
        if (got) got->append(buf, static_cast<size_t>(n));
        have += static_cast<size_t>(n);
    }
    return true;
}

// The length of the whole answer to `request` ("+", "$", data, "#" and two digits), taken from
// one round trip, so that every later round trip waits for exactly one answer.
size_t answer_length(int s, const std::string& request)
{
    if (!send_all(s, request)) return 0;
    std::string got;
    for (;;) {
        char c = 0;
        if (recv(s, &c, 1, 0) != 1) return 0;
        got.push_back(c);
        const size_t hash = got.find('#');
        if (hash != std::string::npos && got.size() == hash + 3) return got.size();
    }
}

std::string framed(const std::string& data)
{
    unsigned int sum = 0;
    for (unsigned char c : data) sum += c;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + data + "#" + cs;
}

// A listening socket on 127.0.0.1:port.
int listen_on(int port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    nodelay(l);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return l;
}

// An echo server in a child process: returns every byte on each connection.
pid_t start_echo(int port)
{
    int l = listen_on(port);
    pid_t pid = fork();
    if (pid == 0) {
        pin(server_cpu);
        for (;;) {
            int c = accept(l, nullptr, nullptr);
            if (c < 0) _exit(0);
            nodelay(c);
            char buf[65536];
            for (;;) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            close(c);
        }
    }
    close(l);
    return pid;
}

// A sink in a child process: reads framed packets, checks each one's checksum and answers
// "+$OK#9a" (or "-" for a wrong sum), the least any GDB server does for a memory write.
pid_t start_sink(int port)
{
    int l = listen_on(port);
    pid_t pid = fork();
    if (pid == 0) {
        pin(server_cpu);
        static const char ok[] = "+$OK#9a";
        for (;;) {
            int c = accept(l, nullptr, nullptr);
            if (c < 0) _exit(0);
            nodelay(c);
            std::vector<unsigned char> buf(1 << 20);
            size_t have = 0, scanned = 0;
            for (;;) {
                ssize_t n = recv(c, buf.data() + have, buf.size() - have, 0);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
                // A packet is "$", the data, "#" and two digits.
                void* hash = std::memchr(buf.data() + scanned, '#', have - scanned);
                if (!hash) {
                    scanned = have;
                    continue;
                }
                size_t h = static_cast<size_t>(static_cast<unsigned char*>(hash) - buf.data());
                if (have < h + 3) continue;
                unsigned int sum = 0;
                for (size_t i = 1; i < h; ++i) sum += buf[i];
                unsigned int sent = 0;
                std::sscanf(reinterpret_cast<const char*>(buf.data() + h + 1), "%2x", &sent);
                const bool good = (sum & 0xFF) == sent;
                if (send(c, good ? ok : "-", good ? sizeof ok - 1 : 1, MSG_NOSIGNAL) <= 0) break;
                have = scanned = 0;  // the client sends the next packet only after the answer
            }
            close(c);
        }
    }
    close(l);
    return pid;
}

pid_t start_driver(const std::string& driver, const std::filesystem::path& dir,
                   const std::vector<int>& ports)
{
    std::filesystem::create_directories(dir / "conf");
    for (size_t i = 0; i < ports.size(); ++i)
        std::ofstream(dir / "conf" / ("zor_probe" + std::to_string(i) + ".cfg"))
            << "port " << ports[i] << "\nIDE_TEST_MODE YES\nQUIT_DEAD_AUTO YES\n";
    pid_t pid = fork();
    if (pid == 0) {
        pin(server_cpu);
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(driver.c_str(), driver.c_str(), "conf", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Seconds for `count` requests on `s`, each waiting for `reply_len` bytes.
double burst_seconds(int s, const std::string& request, size_t reply_len, int count)
{
    auto t0 = clock_type::now();
    for (int i = 0; i < count; ++i) {
        if (!send_all(s, request) || !read_exact(s, reply_len)) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Round trips per second of two clients at once, `count` each, in two threads.
double both_rate(int a, int b, const std::string& request, size_t reply_len, int count)
{
    auto t0 = clock_type::now();
    std::thread other([&] { burst_seconds(b, request, reply_len, count); });
    burst_seconds(a, request, reply_len, count);
    other.join();
    return 2.0 * count / std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Microseconds from the first byte of `request` to the last byte of its reply.
double one_trip_us(int s, const std::string& request, size_t reply_len)
{
    auto t0 = clock_type::now();
    if (!send_all(s, request) || !read_exact(s, reply_len)) {
        std::fprintf(stderr, "request failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool pinned = true;  // the placement in measurement pins the client and the servers

void verdict(const char* what, double ratio)
{
    if (!pinned) {
        std::printf("  %-58s ratio %.2f (no target: placed by the scheduler)\n", what, ratio);
        return;
    }
    std::printf("  %-58s ratio %.2f, target >= %.2f%s\n", what, ratio, kTarget,
                ratio < kTarget ? "  MISS" : "");
}

// An "X" write of `n` bytes that needs no escapes.
std::string x_packet(size_t n)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(i % 251);
        if (c == '#' || c == '$' || c == '}' || c == '*') c = 'a';
        data[i] = c;
    }
    char head[32];
    std::snprintf(head, sizeof head, "X80000000,%zx:", n);
    return framed(head + data);
}

struct placement {
    const char* name;
    int client_cpu, server_cpu;
};

// Measures one placement of the client and the servers.
int measure(const std::string& driver, const placement& where, int count, int runs)
{
    server_cpu = where.server_cpu;
    pinned = where.client_cpu >= 0 && where.server_cpu >= 0;
    auto base = std::filesystem::temp_directory_path() /
                ("bench_gdb_roundtrip." + std::to_string(getpid()));
    const int p1 = free_port(), p2a = free_port(), p2b = free_port(), eport = free_port(),
              sport = free_port();
    pid_t one = start_driver(driver, base / "one", {p1});
    pid_t two = start_driver(driver, base / "two", {p2a, p2b});
    pid_t echo = start_echo(eport);
    pid_t sink = start_sink(sport);
    pin(where.client_cpu);
    int d1 = connect_to(p1, 30), d2a = connect_to(p2a, 30), d2b = connect_to(p2b, 30);
    int es = connect_to(eport, 5), ss = connect_to(sport, 5);
    if (d1 < 0 || d2a < 0 || d2b < 0 || es < 0 || ss < 0) {
        std::fprintf(stderr, "cannot connect\n");
        for (pid_t p : {one, two, echo, sink}) stop(p);
        return 1;
    }
    std::printf("%s:\n", where.name);

    const std::string qc = framed("qC");  // answered "+$QC00000001#15"
    const size_t qc_len = answer_length(d1, qc);
    if (qc_len == 0 || answer_length(d2a, qc) != qc_len || answer_length(d2b, qc) != qc_len) {
        std::fprintf(stderr, "no answer to qC\n");
        for (pid_t p : {one, two, echo, sink}) stop(p);
        return 1;
    }
    std::printf("  qC is answered with %zu bytes\n", qc_len);
    burst_seconds(d1, qc, qc_len, 1000);  // warm every path up
    burst_seconds(d2a, qc, qc_len, 1000);
    burst_seconds(d2b, qc, qc_len, 1000);
    burst_seconds(es, qc, qc.size(), 1000);
    const int bursts = 20 * runs, per_burst = std::max(100, count / 20);
    std::vector<double> alone, echoed, beside_idle, together;
    std::vector<double> r_echo, r_idle, r_both;
    for (int b = 0; b < bursts; ++b) {
        const double d = per_burst / burst_seconds(d1, qc, qc_len, per_burst);
        const double e = per_burst / burst_seconds(es, qc, qc.size(), per_burst);
        const double i = per_burst / burst_seconds(d2b, qc, qc_len, per_burst);  // slot 0 idle
        const double t = both_rate(d2a, d2b, qc, qc_len, per_burst / 2);
        alone.push_back(d);
        echoed.push_back(e);
        beside_idle.push_back(i);
        together.push_back(t);
        r_echo.push_back(d / e);
        r_idle.push_back(i / d);
        r_both.push_back(t / d);
    }
    std::printf(
        "  qC round trips per second (medians of %d turns): one slot %.0f, echo server "
        "%.0f,\n    slot 1 beside an idle slot 0 %.0f, two busy slots together %.0f\n",
        bursts, median(alone), median(echoed), median(beside_idle), median(together));
    verdict("one slot against the echo server", median(r_echo));
    verdict("slot 1 beside an idle client on slot 0, against one slot", median(r_idle));
    verdict("two busy slots together, against one slot alone", median(r_both));

    for (size_t n : {size_t{16384}, size_t{110 * 1024}}) {
        const std::string x = x_packet(n);  // answered "+$OK#9a" by both
        std::vector<double> drv_us, sink_us, ratios;
        for (int i = 0; i < 100 * runs; ++i) {
            const double d = one_trip_us(d1, x, 7);
            const double s = one_trip_us(ss, x, 7);
            drv_us.push_back(d);
            sink_us.push_back(s);
            ratios.push_back(s / d);
        }
        std::printf(
            "  %zu KB X packet, first byte to reply: driver median %.1f us, checksum "
            "sink %.1f us\n",
            n / 1024, median(drv_us), median(sink_us));
        char what[64];
        std::snprintf(what, sizeof what, "%zu KB X packet against the checksum sink", n / 1024);
        verdict(what, median(ratios));
    }

    for (int s : {d1, d2a, d2b, es, ss}) close(s);
    for (pid_t p : {one, two, echo, sink}) stop(p);
    std::filesystem::remove_all(base);
    pin_free();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DRIVER [--count N] [--runs R] [--cpu A] [--cpu2 B]\n",
                     argv[0]);
        return 2;
    }
    std::string driver = std::filesystem::absolute(argv[1]).string();
    int count = 20000, runs = 3;
    int a = -1, b = -1;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cpu"))
            a = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cpu2"))
            b = std::atoi(argv[i + 1]);
    }
    // Two CPUs of this process's set, unless named.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (a < 0) a = cpus.size() > 2 ? cpus[cpus.size() / 2] : cpus.front();
    if (b < 0) b = cpus.size() > 2 ? cpus[cpus.size() / 2 + 1] : cpus.back();
    std::printf("GDB server round trips, %ld cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
    char same[64], apart[64];
    std::snprintf(same, sizeof same, "client and servers on CPU %d", a);
    std::snprintf(apart, sizeof apart, "client on CPU %d, servers on CPU %d", a, b);
    const placement places[] = {
        {same, a, a},
        {apart, a, b},
        {"placed by the scheduler", -1, -1},
    };
    for (const placement& p : places)
        if (measure(driver, p, count, runs) != 0) return 1;
    return 0;
}
