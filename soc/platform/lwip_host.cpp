// Host stand-in of lwIP's socket API: the lwip_ names of the chip's network code mapped onto
// the host's sockets, converting lwIP's layouts and numbers (lwip_sim_layout.h) to the host's
// and back. lwip_host_abi.c holds those layouts equal to lwIP's headers.
//
// Blocking calls run outside the table lock, so that one thread may wait in accept or select
// while another opens, uses or closes other sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "lwip_sim.h"

namespace {

struct Slot {
    int fd = -1;
    uint32_t received = 0;
};

struct Table {
    std::mutex m;
    std::array<Slot, LWS_FD_SETSIZE> slots;
    lwip_sim_wait_hook_t hook = nullptr;
    void* hook_arg = nullptr;
};

Table& table()
{
    static Table t;
    return t;
}

// ---- error numbers ------------------------------------------------------------------------

struct ErrnoPair {
    int host;
    int lwip;
};

constexpr ErrnoPair kErrnos[] = {
    {EPERM, LWS_EPERM},
    {ENOENT, LWS_ENOENT},
    {EINTR, LWS_EINTR},
    {EIO, LWS_EIO},
    {EBADF, LWS_EBADF},
    {EAGAIN, LWS_EAGAIN},
    {EWOULDBLOCK, LWS_EAGAIN},
    {ENOMEM, LWS_ENOMEM},
    {EACCES, LWS_EACCES},
    {EFAULT, LWS_EFAULT},
    {EBUSY, LWS_EBUSY},
    {EEXIST, LWS_EEXIST},
    {EINVAL, LWS_EINVAL},
    {ENFILE, LWS_ENFILE},
    {EMFILE, LWS_EMFILE},
    {ENOSPC, LWS_ENOSPC},
    {EPIPE, LWS_EPIPE},
    {ENOSYS, LWS_ENOSYS},
    {ENOTSOCK, LWS_ENOTSOCK},
    {EDESTADDRREQ, LWS_EDESTADDRREQ},
    {EMSGSIZE, LWS_EMSGSIZE},
    {EPROTOTYPE, LWS_EPROTOTYPE},
    {ENOPROTOOPT, LWS_ENOPROTOOPT},
    {EPROTONOSUPPORT, LWS_EPROTONOSUPPORT},
    {EOPNOTSUPP, LWS_EOPNOTSUPP},
    {EAFNOSUPPORT, LWS_EAFNOSUPPORT},
    {EADDRINUSE, LWS_EADDRINUSE},
    {EADDRNOTAVAIL, LWS_EADDRNOTAVAIL},
    {ENETDOWN, LWS_ENETDOWN},
    {ENETUNREACH, LWS_ENETUNREACH},
    {ENETRESET, LWS_ENETRESET},
    {ECONNABORTED, LWS_ECONNABORTED},
    {ECONNRESET, LWS_ECONNRESET},
    {ENOBUFS, LWS_ENOBUFS},
    {EISCONN, LWS_EISCONN},
    {ENOTCONN, LWS_ENOTCONN},
    {ETIMEDOUT, LWS_ETIMEDOUT},
    {ECONNREFUSED, LWS_ECONNREFUSED},
    {EHOSTDOWN, LWS_EHOSTDOWN},
    {EHOSTUNREACH, LWS_EHOSTUNREACH},
    {EALREADY, LWS_EALREADY},
    {EINPROGRESS, LWS_EINPROGRESS},
};

int lwip_errno_of(int host)
{
    if (host == 0) return 0;
    for (const auto& e : kErrnos)
        if (e.host == host) return e.lwip;
    return LWS_EIO;
}

// A failure: lwIP's errno from the host's, and the result -1.
int fail_host()
{
    lwip_sim_set_errno(lwip_errno_of(errno));
    return -1;
}

int fail(int lwip_err)
{
    lwip_sim_set_errno(lwip_err);
    return -1;
}

// ---- the socket table ----------------------------------------------------------------------

bool valid_number(int s)
{
    return s >= LWS_SOCKET_OFFSET && s < LWS_SOCKET_OFFSET + LWS_FD_SETSIZE;
}

// The host descriptor of socket s, or -1 (EBADF set).
int host_fd(int s)
{
    if (!valid_number(s)) return fail(LWS_EBADF);
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    int fd = t.slots[s - LWS_SOCKET_OFFSET].fd;
    if (fd < 0) return fail(LWS_EBADF);
    return fd;
}

// Gives a host descriptor its lwIP number: the lowest free one, as lwIP hands them out.
int adopt(int fd)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    for (size_t i = 0; i < t.slots.size(); ++i) {
        if (t.slots[i].fd < 0) {
            t.slots[i].fd = fd;
            t.slots[i].received = 0;
            return int(i) + LWS_SOCKET_OFFSET;
        }
    }
    ::close(fd);
    return fail(LWS_ENFILE);
}

void count_received(int s)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    ++t.slots[s - LWS_SOCKET_OFFSET].received;
}

// ---- addresses -----------------------------------------------------------------------------

// lwIP's sockaddr_in to the host's; false (errno set) when it is not an IPv4 address of the
// right length.
bool to_host_addr(const lws_sockaddr* name, uint32_t namelen, sockaddr_in* out)
{
    if (name == nullptr || namelen != sizeof(lws_sockaddr_in)) {
        fail(LWS_EINVAL);
        return false;
    }
    lws_sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != LWS_AF_INET) {
        fail(LWS_EAFNOSUPPORT);
        return false;
    }
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr;
    return true;
}

// The host's address back into lwIP's form: at most *len bytes are written, *len becomes the
// full size, as lwIP does.
void from_host_addr(const sockaddr_in& host, lws_sockaddr* name, uint32_t* len)
{
    if (name == nullptr || len == nullptr) return;
    lws_sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_len = sizeof in;
    in.sin_family = LWS_AF_INET;
    in.sin_port = host.sin_port;
    in.sin_addr = host.sin_addr.s_addr;
    std::memcpy(name, &in, *len < sizeof in ? *len : sizeof in);
    *len = sizeof in;
}

// ---- options and flags -----------------------------------------------------------------------

int host_flags(int lwip_flags)
{
    int f = 0;
    if (lwip_flags & LWS_MSG_PEEK) f |= MSG_PEEK;
    if (lwip_flags & LWS_MSG_WAITALL) f |= MSG_WAITALL;
    if (lwip_flags & LWS_MSG_OOB) f |= MSG_OOB;
    if (lwip_flags & LWS_MSG_DONTWAIT) f |= MSG_DONTWAIT;
    if (lwip_flags & LWS_MSG_MORE) f |= MSG_MORE;
    return f;
}

struct OptPair {
    int lwip_level, lwip_name;
    int host_level, host_name;
};

// options that take an int on both sides (time-outs and SO_ERROR are converted apart)
constexpr OptPair kIntOptions[] = {
    {LWS_SOL_SOCKET, LWS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {LWS_SOL_SOCKET, LWS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
    {LWS_SOL_SOCKET, LWS_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {LWS_SOL_SOCKET, LWS_SO_TYPE, SOL_SOCKET, SO_TYPE},
    {LWS_IPPROTO_TCP, LWS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
};

const OptPair* find_int_option(int level, int name)
{
    for (const auto& o : kIntOptions)
        if (o.lwip_level == level && o.lwip_name == name) return &o;
    return nullptr;
}

int host_timeout_name(int level, int name)
{
    if (level != LWS_SOL_SOCKET) return -1;
    if (name == LWS_SO_RCVTIMEO) return SO_RCVTIMEO;
    if (name == LWS_SO_SNDTIMEO) return SO_SNDTIMEO;
    return -1;
}

int host_sock_type(int lwip_type)
{
    switch (lwip_type) {
        case LWS_SOCK_STREAM:
            return SOCK_STREAM;
        case LWS_SOCK_DGRAM:
            return SOCK_DGRAM;
        case LWS_SOCK_RAW:
            return SOCK_RAW;
        default:
            return -1;
    }
}

int lwip_sock_type(int host_type)
{
    switch (host_type) {
        case SOCK_STREAM:
            return LWS_SOCK_STREAM;
        case SOCK_DGRAM:
            return LWS_SOCK_DGRAM;
        default:
            return LWS_SOCK_RAW;
    }
}

// ---- select ---------------------------------------------------------------------------------

bool is_set(const lws_fd_set* set, int s)
{
    int i = s - LWS_SOCKET_OFFSET;
    return set != nullptr && (set->fd_bits[i / 8] & (1u << (i & 7))) != 0;
}

void set_bit(lws_fd_set* set, int s, bool on)
{
    if (set == nullptr) return;
    int i = s - LWS_SOCKET_OFFSET;
    if (on)
        set->fd_bits[i / 8] = uint8_t(set->fd_bits[i / 8] | (1u << (i & 7)));
    else
        set->fd_bits[i / 8] = uint8_t(set->fd_bits[i / 8] & ~(1u << (i & 7)));
}

// lwIP's timeval in milliseconds for poll: -1 without a time-out, at most INT_MAX.
int timeout_ms(const lws_timeval* tv)
{
    if (tv == nullptr) return -1;
    if (tv->tv_sec < 0 || tv->tv_usec < 0) return 0;
    long long ms = (long long)tv->tv_sec * 1000 + (tv->tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

// ---- names ----------------------------------------------------------------------------------

bool lookup_hosts_file(const char* name, in_addr* out)
{
    std::ifstream f("/etc/hosts");
    std::string line;
    while (std::getline(f, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string addr, alias;
        if (!(words >> addr)) continue;
        in_addr a;
        if (inet_pton(AF_INET, addr.c_str(), &a) != 1) continue;
        while (words >> alias) {
            if (strcasecmp(alias.c_str(), name) == 0) {
                *out = a;
                return true;
            }
        }
    }
    return false;
}

// The one result of lwip_gethostbyname, as lwIP keeps it (static storage).
struct HostEntry {
    char name[256];
    char* aliases[1];
    lws_ip4_addr addr;
    char* addr_list[2];
    lws_hostent entry;
};

thread_local HostEntry t_host;

}  // namespace

// ---- the API ---------------------------------------------------------------------------------

extern "C" int lwip_socket(int domain, int type, int protocol)
{
    if (domain != LWS_AF_INET) return fail(LWS_EAFNOSUPPORT);
    int host_type = host_sock_type(type);
    if (host_type < 0) return fail(LWS_EINVAL);
    int fd = ::socket(AF_INET, host_type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return fail_host();
    return adopt(fd);
}

extern "C" int lwip_bind(int s, const lws_sockaddr* name, uint32_t namelen)
{
    int fd = host_fd(s);
    sockaddr_in a;
    if (fd < 0 || !to_host_addr(name, namelen, &a)) return -1;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : fail_host();
}

extern "C" int lwip_listen(int s, int backlog)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    return ::listen(fd, backlog) == 0 ? 0 : fail_host();
}

extern "C" int lwip_accept(int s, lws_sockaddr* addr, uint32_t* addrlen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) return fail_host();
    int n = adopt(c);
    if (n >= 0) from_host_addr(peer, addr, addrlen);
    return n;
}

extern "C" int lwip_connect(int s, const lws_sockaddr* name, uint32_t namelen)
{
    int fd = host_fd(s);
    sockaddr_in a;
    if (fd < 0 || !to_host_addr(name, namelen, &a)) return -1;
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : fail_host();
}

extern "C" int lwip_shutdown(int s, int how)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    int h = how == LWS_SHUT_RD ? SHUT_RD : how == LWS_SHUT_WR ? SHUT_WR : SHUT_RDWR;
    if (how != LWS_SHUT_RD && how != LWS_SHUT_WR && how != LWS_SHUT_RDWR) return fail(LWS_EINVAL);
    return ::shutdown(fd, h) == 0 ? 0 : fail_host();
}

extern "C" int lwip_close(int s)
{
    if (!valid_number(s)) return fail(LWS_EBADF);
    int fd;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.m);
        fd = t.slots[s - LWS_SOCKET_OFFSET].fd;
        t.slots[s - LWS_SOCKET_OFFSET].fd = -1;
    }
    if (fd < 0) return fail(LWS_EBADF);
    ::close(fd);
    return 0;
}

extern "C" int lwip_getsockname(int s, lws_sockaddr* name, uint32_t* namelen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail_host();
    from_host_addr(a, name, namelen);
    return 0;
}

extern "C" int lwip_getpeername(int s, lws_sockaddr* name, uint32_t* namelen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail_host();
    from_host_addr(a, name, namelen);
    return 0;
}

extern "C" int lwip_setsockopt(int s, int level, int optname, const void* optval, uint32_t optlen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (optval == nullptr || optlen < sizeof(int)) return fail(LWS_EINVAL);
    int value;
    std::memcpy(&value, optval, sizeof value);
    int tname = host_timeout_name(level, optname);
    if (tname >= 0) {
        // lwIP's time-out is an int of milliseconds, the host's a timeval
        if (value < 0) return fail(LWS_EINVAL);
        timeval tv{value / 1000, (value % 1000) * 1000};
        return ::setsockopt(fd, SOL_SOCKET, tname, &tv, sizeof tv) == 0 ? 0 : fail_host();
    }
    const OptPair* o = find_int_option(level, optname);
    if (o == nullptr || optname == LWS_SO_TYPE) return fail(LWS_ENOPROTOOPT);
    return ::setsockopt(fd, o->host_level, o->host_name, &value, sizeof value) == 0 ? 0
                                                                                    : fail_host();
}

extern "C" int lwip_getsockopt(int s, int level, int optname, void* optval, uint32_t* optlen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (optval == nullptr || optlen == nullptr || *optlen < sizeof(int)) return fail(LWS_EINVAL);
    int value = 0;
    int tname = host_timeout_name(level, optname);
    if (tname >= 0) {
        timeval tv{};
        socklen_t len = sizeof tv;
        if (::getsockopt(fd, SOL_SOCKET, tname, &tv, &len) != 0) return fail_host();
        long long ms = (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
        value = ms > INT_MAX ? INT_MAX : int(ms);
    } else if (level == LWS_SOL_SOCKET && optname == LWS_SO_ERROR) {
        // the pending error of the socket, in lwIP's numbering
        socklen_t len = sizeof value;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return fail_host();
        value = lwip_errno_of(value);
    } else {
        const OptPair* o = find_int_option(level, optname);
        if (o == nullptr) return fail(LWS_ENOPROTOOPT);
        socklen_t len = sizeof value;
        if (::getsockopt(fd, o->host_level, o->host_name, &value, &len) != 0) return fail_host();
        if (optname == LWS_SO_TYPE && level == LWS_SOL_SOCKET) value = lwip_sock_type(value);
    }
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}

extern "C" int lwip_ioctl(int s, long cmd, void* argp)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (argp == nullptr) return fail(LWS_EINVAL);
    if (cmd == LWS_FIONBIO) {
        // lwIP reads an int: nonzero switches to non-blocking
        int on = *static_cast<int*>(argp) != 0;
        return ::ioctl(fd, FIONBIO, &on) == 0 ? 0 : fail_host();
    }
    if (cmd == LWS_FIONREAD) {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0) return fail_host();
        *static_cast<int*>(argp) = n;
        return 0;
    }
    return fail(LWS_ENOSYS);
}

extern "C" lws_ssize_t lwip_recv(int s, void* mem, size_t len, int flags)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (len > INT_MAX) len = INT_MAX;
    // lwIP knows no signals: a host receive a signal interrupts (a receive time-out set with
    // SO_RCVTIMEO is never restarted by the host) is tried again.
    ssize_t n;
    do {
        n = ::recv(fd, mem, len, host_flags(flags));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_host();
    if (n > 0) count_received(s);
    return lws_ssize_t(n);
}

extern "C" lws_ssize_t lwip_read(int s, void* mem, size_t len)
{
    return lwip_recv(s, mem, len, 0);
}

extern "C" lws_ssize_t lwip_send(int s, const void* data, size_t size, int flags)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (size > INT_MAX) size = INT_MAX;
    // lwIP raises no signal on a closed connection: the host must not either
    ssize_t n = ::send(fd, data, size, host_flags(flags) | MSG_NOSIGNAL);
    return n < 0 ? fail_host() : lws_ssize_t(n);
}

extern "C" lws_ssize_t lwip_write(int s, const void* data, size_t size)
{
    return lwip_send(s, data, size, 0);
}

extern "C" lws_ssize_t lwip_recvfrom(int s, void* mem, size_t len, int flags, lws_sockaddr* from,
                                     uint32_t* fromlen)
{
    int fd = host_fd(s);
    if (fd < 0) return -1;
    if (len > INT_MAX) len = INT_MAX;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    ssize_t n =
        ::recvfrom(fd, mem, len, host_flags(flags), reinterpret_cast<sockaddr*>(&peer), &plen);
    if (n < 0) return fail_host();
    count_received(s);
    if (plen >= sizeof(sa_family_t) && peer.sin_family == AF_INET)
        from_host_addr(peer, from, fromlen);
    return lws_ssize_t(n);
}

extern "C" lws_ssize_t lwip_sendto(int s, const void* data, size_t size, int flags,
                                   const lws_sockaddr* to, uint32_t tolen)
{
    if (to == nullptr) return lwip_send(s, data, size, flags);
    int fd = host_fd(s);
    sockaddr_in a;
    if (fd < 0 || !to_host_addr(to, tolen, &a)) return -1;
    if (size > INT_MAX) size = INT_MAX;
    ssize_t n = ::sendto(fd, data, size, host_flags(flags) | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n < 0 ? fail_host() : lws_ssize_t(n);
}

extern "C" int lwip_select(int maxfdp1, lws_fd_set* readset, lws_fd_set* writeset,
                           lws_fd_set* exceptset, lws_timeval* timeout)
{
    if (maxfdp1 < 0 || maxfdp1 > LWS_SOCKET_OFFSET + LWS_FD_SETSIZE) return fail(LWS_EINVAL);

    // lwIP's bit sets to a poll list of the host's descriptors
    std::array<pollfd, LWS_FD_SETSIZE> fds{};
    std::array<int, LWS_FD_SETSIZE> numbers{};
    nfds_t n = 0;
    for (int s = LWS_SOCKET_OFFSET; s < maxfdp1; ++s) {
        short events = 0;
        if (is_set(readset, s)) events |= POLLIN;
        if (is_set(writeset, s)) events |= POLLOUT;
        if (is_set(exceptset, s)) events |= POLLPRI;
        if (events == 0) continue;
        int fd = host_fd(s);
        if (fd < 0) return -1;
        fds[n] = pollfd{fd, events, 0};
        numbers[n] = s;
        ++n;
    }

    int wait = timeout_ms(timeout);
    lwip_sim_wait_hook_t hook;
    void* arg;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.m);
        hook = t.hook;
        arg = t.hook_arg;
    }
    // the wait, polled again for the rest of the time-out whenever a signal cuts it short
    auto wait_poll = [&fds, n](int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int r = ::poll(fds.data(), n, ms);
            if (r >= 0 || errno != EINTR) return r;
            if (ms >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                ms = left.count() > 0 ? int(left.count()) : 0;
            }
        }
    };
    int ready;
    if (hook != nullptr && wait > 0 && n > 0) {
        // the hook is asked only when nothing is ready at once
        ready = ::poll(fds.data(), n, 0);
        if (ready == 0 && hook(arg, numbers[0], uint32_t(wait)) != LWIP_SIM_EXPIRE)
            ready = wait_poll(wait);
    } else {
        ready = wait_poll(wait);
    }
    if (ready < 0) return fail_host();

    // back into lwIP's sets: only the ready sockets stay set
    int count = 0;
    if (readset) std::memset(readset, 0, sizeof *readset);
    if (writeset) std::memset(writeset, 0, sizeof *writeset);
    if (exceptset) std::memset(exceptset, 0, sizeof *exceptset);
    for (nfds_t i = 0; i < n; ++i) {
        short r = fds[i].revents;
        bool rd = (fds[i].events & POLLIN) && (r & (POLLIN | POLLHUP | POLLERR));
        bool wr = (fds[i].events & POLLOUT) && (r & (POLLOUT | POLLHUP | POLLERR));
        bool ex = (fds[i].events & POLLPRI) && (r & (POLLPRI | POLLERR));
        set_bit(readset, numbers[i], rd);
        set_bit(writeset, numbers[i], wr);
        set_bit(exceptset, numbers[i], ex);
        count += int(rd) + int(wr) + int(ex);
    }
    return count;
}

extern "C" lws_hostent* lwip_gethostbyname(const char* name)
{
    if (name == nullptr || std::strlen(name) >= sizeof t_host.name) {
        lwip_sim_set_errno(LWS_EINVAL);
        return nullptr;
    }
    in_addr a;
    if (inet_pton(AF_INET, name, &a) != 1) {
        if (strcasecmp(name, "localhost") == 0)
            a.s_addr = htonl(INADDR_LOOPBACK);
        else if (!lookup_hosts_file(name, &a))
            return nullptr;
    }
    HostEntry& h = t_host;
    std::snprintf(h.name, sizeof h.name, "%s", name);
    h.aliases[0] = nullptr;
    h.addr.addr = a.s_addr;
    h.addr_list[0] = reinterpret_cast<char*>(&h.addr);
    h.addr_list[1] = nullptr;
    h.entry = lws_hostent{h.name, h.aliases, LWS_AF_INET, int(sizeof h.addr), h.addr_list};
    return &h.entry;
}

extern "C" int ip4addr_aton(const char* cp, lws_ip4_addr* addr)
{
    in_addr a;
    if (cp == nullptr || inet_aton(cp, &a) == 0) return 0;
    if (addr) addr->addr = a.s_addr;
    return 1;
}

extern "C" char* ip4addr_ntoa(const lws_ip4_addr* addr)
{
    thread_local char text[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = addr->addr;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

extern "C" uint32_t ipaddr_addr(const char* cp)
{
    lws_ip4_addr a;
    return ip4addr_aton(cp, &a) ? a.addr : LWS_INADDR_NONE;
}

// ---- controls ---------------------------------------------------------------------------------

extern "C" int lwip_sim_host_fd(int s)
{
    if (!valid_number(s)) return -1;
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.slots[s - LWS_SOCKET_OFFSET].fd;
}

extern "C" int lwip_sim_socket_count(void)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    int n = 0;
    for (const auto& slot : t.slots) n += slot.fd >= 0;
    return n;
}

extern "C" uint32_t lwip_sim_received(int s)
{
    if (!valid_number(s)) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.slots[s - LWS_SOCKET_OFFSET].received;
}

extern "C" void lwip_sim_reset(void)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& slot : t.slots) {
        if (slot.fd >= 0) ::close(slot.fd);
        slot = Slot{};
    }
    t.hook = nullptr;
    t.hook_arg = nullptr;
}

extern "C" void lwip_sim_set_wait_hook(lwip_sim_wait_hook_t hook, void* arg)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    t.hook = hook;
    t.hook_arg = arg;
}
