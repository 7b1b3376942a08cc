// Listening sockets of the GDB ports.
#include "zor_ep_winsock.h"

#include <cstring>

#include "zor_ep_global.h"

SOCKET clientSocket[4];
struct sockaddr_in client_addr[4];
fd_set client_set[4];

namespace {

// The listening address: GDB_BIND_ADDR and the port. FALSE when the address is no IPv4 one.
bool bind_address(int port, sockaddr_in* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<unsigned short>(port));
    uint32_t ip = 0;
    if (!zor_ep_plat_ipv4(zor_ep_gdb_bind_addr, &ip)) return false;
    addr->sin_addr.s_addr = ip;
    return true;
}

}  // namespace

BOOL zor_ep_init_network(int port, SOCKET* serverSocket, BOOL bind_enable, BOOL bind_failure_ends)
{
    switch (zor_ep_plat_socket_startup()) {
        case ZOR_EP_SOCK_START_FAILED:
            zor_ep_glb_puts("socket initialize error!");
            return FALSE;
        case ZOR_EP_SOCK_STARTED:
            zor_ep_glb_puts("socket initialize successfully!");
            break;
        case ZOR_EP_SOCK_START_NONE:
            break;
    }
    SOCKET s = zor_ep_plat_tcp_socket();
    if (s == INVALID_SOCKET) {
        zor_ep_glb_puts("socket created error!!");
        zor_ep_plat_socket_cleanup();
        return FALSE;
    }
    *serverSocket = s;
    zor_ep_plat_sock_reuseaddr(s);
    zor_ep_plat_sock_nodelay(s);
    if (bind_enable) {
        sockaddr_in addr;
        if (!bind_address(port, &addr) || !zor_ep_plat_bind(s, &addr)) {
            zor_ep_glb_puts("bind port error!");
            zor_ep_plat_close_socket(s);
            *serverSocket = INVALID_SOCKET;
            zor_ep_plat_socket_cleanup();
            if (bind_failure_ends) (void)zor_ep_glb_exit(1);
            return FALSE;
        }
        if (!zor_ep_plat_listen(s, 1)) {
            zor_ep_glb_puts2("listen socket error!", "listen socket error!!\n");
            return FALSE;
        }
    }
    zor_ep_glb_show(zor_ep_cur().dbg_mes_show, "Socket created successfully!!");
    return TRUE;
}

int zor_ep_socket_close(SOCKET* Socket)
{
    int r = zor_ep_plat_close_socket(*Socket);
    if (ZOR_EP_SOCKET_CLOSE_PAUSE_MS > 0) zor_ep_glb_sleep(ZOR_EP_SOCKET_CLOSE_PAUSE_MS);
    return r;
}
