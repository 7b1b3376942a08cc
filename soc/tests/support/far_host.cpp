// The far host programs' JSON lines and command loop (see far_host.h).
#include "far_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "blehost_hcitask.h"
#include "bt_otp.h"
#include "bt_stack.h"
#include "h4_sim.h"
#include "os_sim.h"

namespace farhost {

void emit(const std::string& json)
{
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

std::string field(const std::string& line, const std::string& key)
{
    const size_t at = line.find("\"" + key + "\"");
    if (at == std::string::npos) return "";
    size_t v = line.find(':', at);
    if (v == std::string::npos) return "";
    ++v;
    while (v < line.size() && line[v] == ' ') ++v;
    if (v < line.size() && line[v] == '"') {
        const size_t end = line.find('"', v + 1);
        return line.substr(v + 1, end - v - 1);
    }
    size_t end = v;
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    return line.substr(v, end - v);
}

unsigned num(const std::string& line, const std::string& key, unsigned dflt)
{
    const std::string v = field(line, key);
    if (v == "true") return 1;
    if (v == "false") return 0;
    return v.empty() ? dflt : unsigned(std::stoul(v));
}

bool parse_addr(const std::string& text, uint8_t* out)
{
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[5], &b[4], &b[3], &b[2], &b[1], &b[0]) !=
        6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = uint8_t(b[i]);
    return true;
}

std::string addr_text(const uint8_t* bd)
{
    char a[24];
    std::snprintf(a, sizeof a, "%02x:%02x:%02x:%02x:%02x:%02x", bd[5], bd[4], bd[3], bd[2], bd[1],
                  bd[0]);
    return a;
}

int start(int argc, char** argv, int* exit_code)
{
    *exit_code = 2;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        emit(R"({"event":"error","what":"connect"})");
        return -1;
    }
    otp_load_defaults();
    os_sim_set_stepped(true);
    hci_h4_sim_attach(fd);
    if (!bt_stack_start()) {
        emit(R"({"event":"error","what":"stack start"})");
        *exit_code = 3;
        return -1;
    }
    *exit_code = 0;
    return fd;
}

int run(int fd, const Loop& loop)
{
    bool ready = false;
    std::string in;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        ::poll(p, 2, loop.poll_ms);
        if (p[0].revents & (POLLHUP | POLLERR)) return 0;
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) return 0;
            in.append(buf, size_t(n));
        }
        for (int round = 0; round < 50; ++round) {
            os_sim_pump();
            if (loop.serve_in_rounds) loop.serve();
            if (!hci_h4_sim_interrupt()) break;
        }
        if (!ready) {
            const int up = loop.bring_up();
            if (up < 0) return 3;
            ready = up > 0;
        }
        size_t nl;
        while (ready && (nl = in.find('\n')) != std::string::npos) {
            const std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (!line.empty()) loop.command(line);
        }
        os_sim_pump();
        loop.serve();
        os_sim_pump();
        if (ready) loop.report();
        if (loop.after) loop.after();
    }
}

}  // namespace farhost
