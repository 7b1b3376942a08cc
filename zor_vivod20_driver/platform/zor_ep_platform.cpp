// Operating-system services of the two builds: waits, the executable's directory, the working
// directory and the socket calls.
#include "zor_ep_platform.h"

#include <cstring>

#ifdef _WIN32
#include <direct.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace {

zor_ep_plat_sleep_fn sleep_hook = nullptr;

void (*wait_notice)(void*) = nullptr;
void* wait_notice_ctx = nullptr;
void (*before_wait)(void) = nullptr;

// Runs the standing hook, then runs and clears the one-shot notice of the next pause or wait.
void notice_wait()
{
    if (before_wait != nullptr) before_wait();
    if (wait_notice == nullptr) return;
    void (*fn)(void*) = wait_notice;
    wait_notice = nullptr;
    fn(wait_notice_ctx);
}

void real_sleep(unsigned int ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
#endif
}

void set_flag(SOCKET s, int level, int name)
{
#ifdef _WIN32
    BOOL on = TRUE;
    setsockopt(s, level, name, reinterpret_cast<const char*>(&on), sizeof on);
#else
    int on = 1;
    setsockopt(s, level, name, &on, sizeof on);
#endif
}

// One select on `s` for reading, the set and the time-out filled afresh.
struct select_look {
    SOCKET s;
    fd_set* set;
    long usec;  // the wait's own bound, below the millisecond rule's rounding

    static int look(void* ctx, long ms)
    {
        select_look& w = *static_cast<select_look*>(ctx);
        long usec = ms == 0 ? 0 : w.usec;
        FD_ZERO(w.set);
        FD_SET(w.s, w.set);
        timeval tv;
        tv.tv_sec = usec / 1000000L;
        tv.tv_usec = usec % 1000000L;
#ifdef _WIN32
        return select(0, w.set, nullptr, nullptr, &tv);
#else
        return select(w.s + 1, w.set, nullptr, nullptr, &tv);
#endif
    }
};

// One wait for reading on every valid entry of a list of sockets (select in the Windows
// build, poll in the Linux build, which has no limit on descriptor numbers).
struct select_any_look {
    const SOCKET* socks;
    int count;
    long usec;
    unsigned int ready;  // bit i: entry i is readable

    static int look(void* ctx, long ms)
    {
        select_any_look& w = *static_cast<select_any_look*>(ctx);
        const long usec = ms == 0 ? 0 : w.usec;
        w.ready = 0;
#ifdef _WIN32
        fd_set set;
        FD_ZERO(&set);
        for (int i = 0; i < w.count; ++i)
            if (w.socks[i] != INVALID_SOCKET) FD_SET(w.socks[i], &set);
        // Windows refuses a select on an empty set: a wait on nothing is a pause.
        if (set.fd_count == 0) {
            Sleep(static_cast<DWORD>((usec + 999) / 1000));
            return 0;
        }
        timeval tv;
        tv.tv_sec = usec / 1000000L;
        tv.tv_usec = usec % 1000000L;
        int r = select(0, &set, nullptr, nullptr, &tv);
        if (r > 0)
            for (int i = 0; i < w.count; ++i)
                if (w.socks[i] != INVALID_SOCKET && FD_ISSET(w.socks[i], &set)) w.ready |= 1u << i;
        return r;
#else
        pollfd fds[ZOR_EP_SOCK_WAIT_MAX];
        int index[ZOR_EP_SOCK_WAIT_MAX];
        int n = 0;
        for (int i = 0; i < w.count; ++i) {
            if (w.socks[i] == INVALID_SOCKET) continue;
            fds[n].fd = w.socks[i];
            fds[n].events = POLLIN;
            fds[n].revents = 0;
            index[n++] = i;
        }
        // To the microsecond: the short first waits after a resume are shorter than a
        // millisecond (the sleep hook still sees them as whole milliseconds).
        timespec ts;
        ts.tv_sec = usec / 1000000L;
        ts.tv_nsec = (usec % 1000000L) * 1000L;
        int r = ::ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
        if (r <= 0) return r;
        for (int k = 0; k < n; ++k) {
            if (fds[k].revents & POLLNVAL) {  // not an open descriptor
                errno = EBADF;
                return -1;
            }
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) w.ready |= 1u << index[k];
        }
        return r;
#endif
    }
};

}  // namespace

// ---- waits ----------------------------------------------------------------------------------

zor_ep_plat_sleep_fn zor_ep_plat_set_sleep_hook(zor_ep_plat_sleep_fn hook)
{
    zor_ep_plat_sleep_fn before = sleep_hook;
    sleep_hook = hook;
    return before;
}

void zor_ep_plat_notice_next_wait(void (*fn)(void* ctx), void* ctx)
{
    wait_notice = fn;
    wait_notice_ctx = ctx;
}

void zor_ep_plat_set_before_wait(void (*fn)(void))
{
    before_wait = fn;
}

void zor_ep_plat_sleep_ms(unsigned int ms)
{
    notice_wait();
    if (sleep_hook != nullptr)
        sleep_hook(ms);
    else
        real_sleep(ms);
}

int zor_ep_plat_wait(int (*look)(void* ctx, long ms), void* ctx, long ms)
{
    if (ms < 0) ms = 0;
    notice_wait();
    if (sleep_hook == nullptr) return look(ctx, ms);
    sleep_hook(static_cast<unsigned int>(ms));
    return look(ctx, 0);
}

// ---- process services -----------------------------------------------------------------------

BOOL zor_ep_plat_exe_dir(char* buf, size_t size)
{
    if (buf == nullptr || size < 2) return FALSE;
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    char drive[_MAX_DRIVE];
    char dir[_MAX_DIR];
    if (_splitpath_s(path, drive, sizeof drive, dir, sizeof dir, nullptr, 0, nullptr, 0) != 0)
        return FALSE;
    size_t dl = std::strlen(drive);
    size_t pl = std::strlen(dir);
    if (dl + pl + 1 > size) return FALSE;
    std::memcpy(buf, drive, dl);
    std::memcpy(buf + dl, dir, pl + 1);
    return TRUE;
#else
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    char path[4096];
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return FALSE;
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return FALSE;
    size_t len = static_cast<size_t>(slash - path) + 1;
    if (len + 1 > size) return FALSE;
    std::memcpy(buf, path, len);
    buf[len] = '\0';
    return TRUE;
#endif
}

BOOL zor_ep_plat_getcwd(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) return FALSE;
#ifdef _WIN32
    if (_getcwd(buf, static_cast<int>(size)) == nullptr) return FALSE;
#else
    if (getcwd(buf, size) == nullptr) return FALSE;
#endif
    return TRUE;
}

// ---- sockets --------------------------------------------------------------------------------

zor_ep_plat_sock_start zor_ep_plat_socket_startup(void)
{
#ifdef _WIN32
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0 ? ZOR_EP_SOCK_STARTED : ZOR_EP_SOCK_START_FAILED;
#else
    return ZOR_EP_SOCK_START_NONE;
#endif
}

void zor_ep_plat_socket_cleanup(void)
{
#ifdef _WIN32
    WSACleanup();
#endif
}

SOCKET zor_ep_plat_tcp_socket(void)
{
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

void zor_ep_plat_sock_nodelay(SOCKET s)
{
    set_flag(s, IPPROTO_TCP, TCP_NODELAY);
}

void zor_ep_plat_sock_reuseaddr(SOCKET s)
{
    set_flag(s, SOL_SOCKET, SO_REUSEADDR);
}

BOOL zor_ep_plat_connect(SOCKET s, const struct sockaddr_in* addr)
{
    return connect(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0;
}

BOOL zor_ep_plat_bind(SOCKET s, const struct sockaddr_in* addr)
{
    return bind(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0;
}

BOOL zor_ep_plat_listen(SOCKET s, int backlog)
{
    return listen(s, backlog) == 0;
}

int zor_ep_plat_recv(SOCKET s, char* buf, int size)
{
    if (size <= 0) return 0;
#ifdef _WIN32
    int n = recv(s, buf, size, 0);
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n;
    do {
        n = recv(s, buf, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
#endif
}

int zor_ep_plat_send(SOCKET s, const char* buf, int count)
{
    if (before_wait != nullptr) before_wait();
    if (count <= 0) return 0;
#ifdef _WIN32
    int n = send(s, buf, count, MSG_DONTROUTE);
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n;
    do {
        n = send(s, buf, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
#endif
}

int zor_ep_plat_close_socket(SOCKET s)
{
#ifdef _WIN32
    return closesocket(s);
#else
    return close(s);
#endif
}

BOOL zor_ep_plat_ipv4(const char* text, uint32_t* addr)
{
    if (text == nullptr) return FALSE;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return FALSE;
    if (addr != nullptr) *addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    return TRUE;
}

BOOL zor_ep_plat_sock_connected(SOCKET s)
{
    sockaddr_in peer;
#ifdef _WIN32
    int len = sizeof peer;
#else
    socklen_t len = sizeof peer;
#endif
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

BOOL zor_ep_sock_set_nonblock(SOCKET s, BOOL on)
{
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
#else
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return FALSE;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
#endif
}

SOCKET zor_ep_sock_accept(SOCKET listener, struct sockaddr_in* peer)
{
    if (listener == INVALID_SOCKET) return INVALID_SOCKET;
#ifdef _WIN32
    int len = sizeof *peer;
#else
    socklen_t len = sizeof *peer;
#endif
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(peer), &len);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    // A Windows client inherits the listener's non-blocking mode; replies are written whole.
    zor_ep_sock_set_nonblock(s, FALSE);
    zor_ep_plat_sock_nodelay(s);
    return s;
}

int zor_ep_sock_wait(SOCKET s, fd_set* set, long usec)
{
    if (usec < 0) usec = 0;
    select_look w{s, set, usec};
    return zor_ep_plat_wait(select_look::look, &w, (usec + 999) / 1000);
}

int zor_ep_sock_wait_any(const SOCKET* socks, int count, long usec, unsigned int* ready)
{
    *ready = 0;
    if (count < 0 || count > ZOR_EP_SOCK_WAIT_MAX) return -1;
    if (usec < 0) usec = 0;
    select_any_look w{socks, count, usec, 0};
    int r = zor_ep_plat_wait(select_any_look::look, &w, (usec + 999) / 1000);
    if (r > 0) *ready = w.ready;
    return r;
}

BOOL zor_ep_plat_sock_recv_timeout(SOCKET s, long ms)
{
    if (ms <= 0) return FALSE;  // 0 would mean no time-out at all
#ifdef _WIN32
    DWORD v = static_cast<DWORD>(ms);
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v) == 0;
#else
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
#endif
}

int zor_ep_sock_recv_timed(SOCKET s, char* buf, int size, long ms)
{
    if (size <= 0) return 0;
    if (sleep_hook != nullptr) {
        fd_set set;
        int w = zor_ep_sock_wait(s, &set, ms * 1000);
        if (w < 0) return -1;
        if (w == 0) return ZOR_EP_SOCK_QUIET;
        return zor_ep_plat_recv(s, buf, size);
    }
    notice_wait();
#ifdef _WIN32
    int n = recv(s, buf, size, 0);
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAETIMEDOUT ? ZOR_EP_SOCK_QUIET : -1;
#else
    ssize_t n;
    do {
        n = recv(s, buf, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);  // an interrupted receive starts its time-out again
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? ZOR_EP_SOCK_QUIET : -1;
#endif
}

int zor_ep_sock_error(void)
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

BOOL zor_ep_sock_error_is_intr(int err)
{
#ifdef _WIN32
    return err == WSAEINTR;
#else
    return err == EINTR;
#endif
}

void zor_ep_sock_addr_text(const struct sockaddr_in* addr, char* buf, size_t size)
{
    unsigned long a = ntohl(addr->sin_addr.s_addr);
    std::snprintf(buf, size, "%lu.%lu.%lu.%lu", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
}
