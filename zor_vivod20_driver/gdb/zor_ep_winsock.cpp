// Listening sockets of the GDB ports and the socket calls of the service loop.
#include "zor_ep_winsock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zor_ep_global.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

SOCKET clientSocket[4];
struct sockaddr_in client_addr[4];
fd_set client_set[4];

namespace {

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

// The listening address: GDB_BIND_ADDR and the port. FALSE when the address is no IPv4 one.
bool bind_address(int port, sockaddr_in* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<unsigned short>(port));
    unsigned int a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(zor_ep_gdb_bind_addr, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        return false;
    addr->sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    return true;
}

}  // namespace

BOOL zor_ep_init_network(int port, SOCKET* serverSocket, BOOL bind_enable, BOOL bind_failure_ends)
{
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        zor_ep_glb_puts("socket initialize error!");
        return FALSE;
    }
    zor_ep_glb_puts("socket initialize successfully!");
#endif
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        zor_ep_glb_puts("socket created error!!");
        zor_ep_plat_socket_cleanup();
        return FALSE;
    }
    *serverSocket = s;
    set_flag(s, SOL_SOCKET, SO_REUSEADDR);
    set_flag(s, IPPROTO_TCP, TCP_NODELAY);
    if (bind_enable) {
        sockaddr_in addr;
        if (!bind_address(port, &addr) ||
            bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            zor_ep_glb_puts("bind port error!");
            zor_ep_plat_close_socket(s);
            *serverSocket = INVALID_SOCKET;
            zor_ep_plat_socket_cleanup();
            if (bind_failure_ends) (void)zor_ep_glb_exit(1);
            return FALSE;
        }
        if (listen(s, 1) != 0) {
            zor_ep_glb_puts2("listen socket error!", "listen socket error!!\n");
            return FALSE;
        }
    }
    zor_ep_conf& c = zor_ep_cur();
    if (c.dbg_mes_show) {
        zor_ep_glb_puts("Socket created successfully!!");
    } else if (c.wr_dbg2file && c.log_file_hdl) {
        std::fputs("Socket created successfully!!\n", c.log_file_hdl);
        std::fflush(c.log_file_hdl);
    }
    return TRUE;
}

int zor_ep_socket_close(SOCKET* Socket)
{
#ifdef _WIN32
    return closesocket(*Socket);
#else
    int r = close(*Socket);
    zor_ep_glb_sleep(5);
    return r;
#endif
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
    set_flag(s, IPPROTO_TCP, TCP_NODELAY);
    return s;
}

void zor_ep_sock_hold_output(SOCKET s, BOOL on)
{
#if defined(TCP_CORK)
    int v = on ? 1 : 0;
    setsockopt(s, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
#else
    (void)s;
    (void)on;
#endif
}

int zor_ep_sock_wait(SOCKET s, fd_set* set, long usec)
{
    FD_ZERO(set);
    FD_SET(s, set);
    timeval tv;
    tv.tv_sec = usec / 1000000L;
    tv.tv_usec = usec % 1000000L;
#ifdef _WIN32
    return select(0, set, nullptr, nullptr, &tv);
#else
    return select(s + 1, set, nullptr, nullptr, &tv);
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
