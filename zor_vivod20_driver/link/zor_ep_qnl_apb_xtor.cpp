// APB transactor client (see the header).
#include "zor_ep_qnl_apb_xtor.h"

#include <cctype>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <unistd.h>
#endif

#include "zor_ep_global.h"

namespace {

// The address `zor_ep_qnl_apb_xtor_socket_init` connects to whenever `is_local_name` accepts the
// server.
const char* const kLocalHost = "127.0.0.1";

// A null or empty name counts as local. When the host's own name cannot be had, any other name
// counts as remote and goes on to the connect as given.
bool is_local_name(const char* server)
{
    if (server == nullptr || server[0] == '\0') return true;
    // Zero-filled and read one byte short, so the name stays terminated even when it is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    size_t i = 0;
    for (; server[i] != '\0' && name[i] != '\0'; ++i)
        if (std::tolower((unsigned char)server[i]) != std::tolower((unsigned char)name[i]))
            return false;
    // True only when both names end together: "lab" against "lab2" leaves '\0' against '2' and is
    // no match.
    return server[i] == name[i];
}

void receive_failed(const char* console, const char* log)
{
    if (zor_ep_cur().gdb_mes_show)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", console);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s", log);
}

// Reads on until `want` bytes are in buf (`got` there already, at most `cap`); the count, or 0
// after the receive's message.
int receive_all(SOCKET sock, char* buf, int cap, int got, int want)
{
    // The count returned may exceed `want`, since each receive takes whatever has arrived up to
    // `cap`. A caller passes that count back as `got` to carry on without losing those bytes.
    while (got < want) {
        const int n = zor_ep_qnl_apb_xtor_socket_receive(sock, buf + got, cap - got);
        // The receive has already closed the socket here.
        if (n <= 0) return 0;
        got += n;
    }
    return got;
}

}  // namespace

BOOL zor_ep_qnl_apb_xtor_socket_init(unsigned int port, SOCKET* sock, const char* server)
{
    BOOL ok;
    if (!is_local_name(server)) {
        zor_ep_glb_printf("Input IP: %s, port : %d\n", server, (int)port);
        ok = zor_ep_qnl_apb_xtor_socket_connect(sock, server, port);
    } else {
        zor_ep_glb_printf("Input port : %d\n", (int)port);
        ok = zor_ep_qnl_apb_xtor_socket_connect(sock, kLocalHost, port);
    }
    if (!ok) (void)zor_ep_glb_exit(0);
    return 1;
}

BOOL zor_ep_qnl_apb_xtor_socket_connect(SOCKET* sock, const char* server, unsigned int port)
{
    *sock = zor_ep_plat_tcp_socket();
    if (*sock == INVALID_SOCKET) {
        zor_ep_glb_puts2("Init socket error!", "Init socket error!\n");
        return 0;
    }
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    uint32_t ip = 0;
    bool have = zor_ep_plat_ipv4(server, &ip) != 0;
    if (!have) {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* found = nullptr;
        // Only the first address found is tried.
        if (getaddrinfo(server, nullptr, &hints, &found) == 0 && found != nullptr) {
            // The hints ask for AF_INET alone, which makes this cast valid. The address is already
            // in network byte order, so it needs no htonl.
            ip = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
            have = true;
        }
        if (found != nullptr) freeaddrinfo(found);
    }
    if (!have) {
        zor_ep_glb_puts("Init socket s_addr error!");
        (void)zor_ep_plat_close_socket(*sock);
        *sock = INVALID_SOCKET;
        return 0;
    }
    addr.sin_addr.s_addr = ip;
    if (!zor_ep_plat_connect(*sock, &addr)) {
        zor_ep_glb_puts("Connect server fail!");
        (void)zor_ep_plat_close_socket(*sock);
        *sock = INVALID_SOCKET;
        return 0;
    }
    return 1;
}

BOOL zor_ep_qnl_apb_xtor_wr_packet(SOCKET sock, unsigned int address, unsigned int* data,
                                   unsigned int size, int mode)
{
    qnl_apb_xtor req;
    if (mode == 0) {
        // The limit is 120001 - 12 = 119989 bytes. A larger read could never reach its wanted
        // count, as the buffer would fill first.
        if (size > ZOR_EP_APB_MAX_SIZE) {
            zor_ep_glb_printf("[APB] read of %u bytes is larger than %u bytes!\n", size,
                              (unsigned)ZOR_EP_APB_MAX_SIZE);
            return 0;
        }
        req = {APB_CMD_RD, address, size, 0};
    } else if (mode == 1) {
        req = {APB_CMD_WR, address, size, data[0]};
    } else {
        // A reset ignores `address` and `size` but still takes data[0], so `data` must point to a
        // word in this mode too.
        req = {APB_CMD_RST, 0, 4, data[0]};
    }
    if (zor_ep_qnl_apb_xtor_socket_send(sock, reinterpret_cast<const char*>(&req), sizeof req) <
        0) {
        zor_ep_glb_puts("[APB] Send packet Error!");
        return 0;
    }
    std::vector<char> buf(ZOR_EP_APB_REPLY_BUF, 0);
    const int cap = static_cast<int>(buf.size());
    // The acknowledge and the address come first; a read's data follow from byte 12 on, and
    // are taken only once all of them arrived.
    const int got = receive_all(sock, buf.data(), cap, 0, 8);
    // With 8 bytes wanted, a good count is at least 8, so 0 can only mean failure.
    if (got == 0) return 0;
    qnl_apb_xtor_rev rev;
    // Fills `ack` and `address` only; `size` and `data` of `rev` stay unset and must not be read.
    std::memcpy(&rev, buf.data(), 8);
    if (rev.ack == APB_ACK_OK) {
        if (mode != 0) return 1;
        // A 4-byte read wants 12 + 4 = 16 bytes; if the first receive already brought 16, this
        // returns without touching the socket.
        if (receive_all(sock, buf.data(), cap, got, ZOR_EP_APB_DATA_AT + static_cast<int>(size)) ==
            0)
            return 0;
        std::memcpy(data, buf.data() + ZOR_EP_APB_DATA_AT, size);
        return 1;
    }
    // An error reply leaves the socket open, unlike a failed send or receive.
    zor_ep_glb_printf("[APB] packet received Error! Error Number: 0x%02x!\n", rev.ack);
    zor_ep_glb_printf("Error Address: 0x%08x!\n", rev.address);
    return 0;
}

int zor_ep_qnl_apb_xtor_socket_send(SOCKET sock, const char* buffer, int length)
{
    int sent = 0;
    // A partial send resumes where it stopped: if 10 of 16 bytes go out, the next call offers the
    // last 6.
    while (sent < length) {
        const int n = zor_ep_plat_send(sock, buffer + sent, length - sent);
        if (n <= 0) {
            zor_ep_glb_puts("Send msg error!");
            zor_ep_qnl_apb_xtor_socket_close(sock);
            return -1;
        }
        sent += n;
    }
    return sent;
}

int zor_ep_qnl_apb_xtor_socket_receive(SOCKET sock, char* buffer, int size)
{
    const int n = zor_ep_plat_recv(sock, buffer, size);
    if (n > 0) return n;
    // 0 means the peer closed the connection, a negative count that the read failed.
    if (n == 0)
        receive_failed("[APB] read char from socket: Get EOF.",
                       "[GDB] read char from socket: Get EOF.\n");
    else
        receive_failed("[APB] read char from socket: buffer count error.",
                       "[GDB] read char from socket: buffer count error.\n");
    // Needs room for one byte even on failure; `receive_all` ensures it, as `got` stays below
    // `cap` there.
    buffer[0] = 0;
    zor_ep_qnl_apb_xtor_socket_close(sock);
    return 0;
}

void zor_ep_qnl_apb_xtor_socket_close(SOCKET sock)
{
    (void)zor_ep_plat_close_socket(sock);
    zor_ep_glb_sleep(5);
}

void zor_ep_probe_arm_vir_apb_sleep(unsigned int ms)
{
    (void)ms;
}
