// The GDB server's round trip through the real driver (IDE test mode, no probe) against a plain
// TCP echo server on loopback, run by hand, never as a test:
//
//     bench_gdb_roundtrip DRIVER [--count N] [--runs R] [--cpu A] [--cpu2 B]
//
// Figures:
//   - round trips per second of "qC" (the client sends "$qC#b4" and waits for "+$#00") through
//     the driver, and of the same six bytes through an echo server, in short bursts taking
//     turns; the ratio driver / echo of the best bursts and the median ratio of the turns
//     (goal: at least 0.8);
//   - the time from the client's first byte of a 16 KB "X" packet to the driver's "OK", with
//     the echo server's time to return the same packet beside it.
// The driver runs in a scratch folder with one IDE test mode slot on a free port; its output
// goes to /dev/null. Everything started here is killed by its process id at the end.
// Each figure is taken for three placements: client and servers on one CPU (the cost of the
// servers' own work), client and servers on two CPUs (--cpu A, --cpu2 B; a wake-up crosses
// CPUs every way), and wherever the scheduler puts them (the spread there comes from where
// each server lands, not from the servers).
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
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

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

// Gives the calling process its first CPU set back.
void pin_free()
{
    if (initial_known)
        sched_setaffinity(0, sizeof initial_cpus, &initial_cpus);
}

// Pins the calling process (and what it forks afterwards) to one CPU; -1 leaves it free.
void pin(int cpu)
{
    if (cpu < 0) {
        pin_free();
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
}

int server_cpu = -1;   // CPU the servers are pinned to when they start (-1: free)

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
            timeval tv{10, 0};   // no read waits forever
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
        if (n <= 0)
            return false;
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
        if (n <= 0)
            return false;
        if (got)
            got->append(buf, static_cast<size_t>(n));
        have += static_cast<size_t>(n);
    }
    return true;
}

std::string framed(const std::string& data)
{
    unsigned int sum = 0;
    for (unsigned char c : data)
        sum += c;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + data + "#" + cs;
}

// An echo server in a child process: returns every byte on the first connection.
pid_t start_echo(int port)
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
        std::perror("echo server");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        pin(server_cpu);
        for (;;) {
            int c = accept(l, nullptr, nullptr);
            if (c < 0)
                _exit(0);
            nodelay(c);
            char buf[65536];
            for (;;) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                if (send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            close(c);
        }
    }
    close(l);
    return pid;
}

pid_t start_driver(const std::string& driver, const std::filesystem::path& dir, int port)
{
    std::filesystem::create_directories(dir / "conf");
    std::ofstream(dir / "conf" / "zor_probe0.cfg")
        << "port " << port << "\nIDE_TEST_MODE YES\nQUIT_DEAD_AUTO YES\n";
    pid_t pid = fork();
    if (pid == 0) {
        pin(server_cpu);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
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

// Round trips per second: `count` requests, each waiting for `reply_len` bytes.
double round_trips(int s, const std::string& request, size_t reply_len, int count)
{
    auto t0 = clock_type::now();
    for (int i = 0; i < count; ++i) {
        if (!send_all(s, request) || !read_exact(s, reply_len)) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
    }
    std::chrono::duration<double> dt = clock_type::now() - t0;
    return count / dt.count();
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


struct placement {
    const char* name;
    int client_cpu, server_cpu;
};

// Measures one placement of the client and the two servers.
int measure(const std::string& driver, const placement& where, int count, int runs)
{
    server_cpu = where.server_cpu;
    auto dir = std::filesystem::temp_directory_path() /
               ("bench_gdb_roundtrip." + std::to_string(getpid()));
    int dport = free_port(), eport = free_port();
    pid_t dpid = start_driver(driver, dir, dport);
    pid_t epid = start_echo(eport);
    pin(where.client_cpu);
    int ds = connect_to(dport, 30), es = connect_to(eport, 5);
    if (ds < 0 || es < 0) {
        std::fprintf(stderr, "cannot connect (driver %d, echo %d)\n", ds, es);
        stop(dpid);
        stop(epid);
        return 1;
    }
    std::printf("%s:\n", where.name);

    // Short bursts, driver and echo server taking turns, so that both see the same load of the
    // machine; the figures are the best burst of each and the median of the per-turn ratios.
    const std::string qc = framed("qC");   // answered "+$#00"
    round_trips(ds, qc, 5, 1000);           // warm up both
    round_trips(es, qc, qc.size(), 1000);
    const int bursts = 20 * runs, per_burst = std::max(100, count / 20);
    double best_drv = 0, best_echo = 0;
    std::vector<double> ratios;
    for (int b = 0; b < bursts; ++b) {
        double d = round_trips(ds, qc, 5, per_burst);
        double e = round_trips(es, qc, qc.size(), per_burst);
        best_drv = std::max(best_drv, d);
        best_echo = std::max(best_echo, e);
        ratios.push_back(d / e);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  qC round trips per second: driver %.0f, echo server %.0f (best bursts), "
                "ratio %.2f; median ratio of %d turns %.2f (goal >= 0.80)\n",
                best_drv, best_echo, best_drv / best_echo, bursts, ratios[ratios.size() / 2]);

    // 16 KB of data needing no escapes.
    std::string data(16384, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        char c = static_cast<char>(i % 251);
        if (c == '#' || c == '$' || c == '}' || c == '*')
            c = 'a';
        data[i] = c;
    }
    const std::string x = framed("X80000000,4000:" + data);   // answered "+$OK#9a"
    std::vector<double> drv_us, echo_us;
    for (int i = 0; i < 100 * runs; ++i) {
        drv_us.push_back(one_trip_us(ds, x, 7));
        echo_us.push_back(one_trip_us(es, x, x.size()));
    }
    std::sort(drv_us.begin(), drv_us.end());
    std::sort(echo_us.begin(), echo_us.end());
    std::printf("  16 KB X packet, first byte to reply: driver median %.1f us (best %.1f us); "
                "echo of the same packet median %.1f us\n",
                drv_us[drv_us.size() / 2], drv_us.front(), echo_us[echo_us.size() / 2]);

    close(ds);
    close(es);
    stop(dpid);
    stop(epid);
    std::filesystem::remove_all(dir);
    pin_free();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DRIVER [--count N] [--runs R] [--cpu A] [--cpu2 B]\n", argv[0]);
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
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    if (a < 0)
        a = cpus.size() > 2 ? cpus[cpus.size() / 2] : cpus.front();
    if (b < 0)
        b = cpus.size() > 2 ? cpus[cpus.size() / 2 + 1] : cpus.back();
    char same[64], apart[64];
    std::snprintf(same, sizeof same, "client and servers on CPU %d", a);
    std::snprintf(apart, sizeof apart, "client on CPU %d, servers on CPU %d", a, b);
    const placement places[] = {
        {same, a, a},
        {apart, a, b},
        {"placed by the scheduler", -1, -1},
    };
    for (const placement& p : places)
        if (measure(driver, p, count, runs) != 0)
            return 1;
    return 0;
}
