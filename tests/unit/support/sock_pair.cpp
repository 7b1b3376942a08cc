#include "sock_pair.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

namespace zor_test {

#ifdef _WIN32
namespace {
struct winsock_user {
    winsock_user()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_user() { WSACleanup(); }
};
}  // namespace

bool sock_pair(SOCKET& a, SOCKET& b)
{
    static winsock_user user;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
              listen(listener, 1) == 0;
    a = b = INVALID_SOCKET;
    if (ok) {
        a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok =
            a != INVALID_SOCKET && connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (ok && sock_readable(listener, 5000)) {
        b = accept(listener, nullptr, nullptr);
        ok = b != INVALID_SOCKET;
    } else {
        ok = false;
    }
    closesocket(listener);
    if (ok) {
        BOOL on = TRUE;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        setsockopt(b, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    return ok;
}

void sock_close(SOCKET s)
{
    if (s != INVALID_SOCKET) closesocket(s);
}
#else
bool sock_pair(SOCKET& a, SOCKET& b)
{
    // A write to a closed peer must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    a = fds[0];
    b = fds[1];
    return true;
}

void sock_close(SOCKET s)
{
    if (s >= 0) close(s);
}
#endif

int sock_port(SOCKET s)
{
    sockaddr_in addr{};
#ifdef _WIN32
    int len = sizeof addr;
#else
    socklen_t len = sizeof addr;
#endif
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

int sock_free_port()
{
#ifdef _WIN32
    static winsock_user user;
#endif
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) port = sock_port(s);
    sock_close(s);
    return port;
}

SOCKET sock_connect(int port)
{
#ifdef _WIN32
    static winsock_user user;
#else
    std::signal(SIGPIPE, SIG_IGN);
#endif
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        sock_close(s);
        return INVALID_SOCKET;
    }
#ifdef _WIN32
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
#else
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
    return s;
}

bool sock_send(SOCKET s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool sock_readable(SOCKET s, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

std::string sock_drain(SOCKET s, int ms, size_t limit)
{
    std::string out;
    char buf[4096];
    while (out.size() < limit && sock_readable(s, ms)) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace zor_test
