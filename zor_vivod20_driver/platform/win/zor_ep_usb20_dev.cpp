// The network stand-in of the USB 2.0 device: every transfer goes as one framed message to a
// simulated probe on a TCP connection (the address from ZOR_USB20_DEVICE), and its reply
// message comes back on the same connection. Without that variable no device is present.
//
// The stand-in has one device (index 0) with the endpoint list of the probe's controller:
// 0 control, 1 bulk OUT 0x02, 2 bulk OUT 0x04, 3 bulk IN 0x86, 4 bulk IN 0x88. A connection
// that fails in the middle of a message (the peer closed it, a time-out, a reply that breaks
// the framing) is closed: the stream can no longer be trusted, so every later transfer fails
// until the device is opened again.
#include "zor_ep_usb20_dev.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr zor_ep_usb20_ep_info kEndpoints[] = {
    {0x00, 0, 64}, {0x02, 2, 0x20100}, {0x04, 2, 0x20100}, {0x86, 2, 0x20100}, {0x88, 2, 0x20100},
};
constexpr int kEndpointCount = (int)(sizeof kEndpoints / sizeof kEndpoints[0]);

void put16(unsigned char* p, unsigned int v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void put32(unsigned char* p, unsigned long v)
{
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

unsigned long get32(const unsigned char* p)
{
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) |
           ((unsigned long)p[3] << 24);
}

// The address "a.b.c.d:port" of the environment variable; FALSE when it is unset or no such
// address.
BOOL device_addr(struct sockaddr_in* addr)
{
    const char* text = std::getenv(ZOR_EP_USB20_DEVICE_ENV);
    if (text == nullptr) return FALSE;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon - text >= 32) return FALSE;
    char host[32];
    std::memcpy(host, text, (size_t)(colon - text));
    host[colon - text] = '\0';
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || port <= 0 || port > 65535) return FALSE;
    uint32_t ip = 0;
    if (!zor_ep_plat_ipv4(host, &ip)) return FALSE;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons((unsigned short)port);
    addr->sin_addr.s_addr = ip;
    return TRUE;
}

class net_dev : public zor_ep_usb20_dev {
   public:
    ~net_dev() override { close(); }

    int device_count() override { return connect() ? 1 : 0; }

    BOOL open(int index) override
    {
        if (index != 0) {
            close();
            return FALSE;
        }
        return connect();
    }
    BOOL is_open() override { return sock_ != INVALID_SOCKET; }
    BOOL high_speed() override { return is_open(); }
    int endpoint_count() override { return is_open() ? kEndpointCount : 0; }
    BOOL endpoint(int ep, zor_ep_usb20_ep_info* info) override
    {
        if (!is_open() || ep < 0 || ep >= kEndpointCount) return FALSE;
        *info = kEndpoints[ep];
        return TRUE;
    }
    void reset() override
    {
        long len = 0;
        (void)transfer(ZOR_EP_USB20_MSG_RESET, 0, 0, 0, nullptr, &len, false,
                       ZOR_EP_USB20_CTL_TIMEOUT_MS);
    }
    void cycle_port() override { close(); }
    void close() override
    {
        if (sock_ != INVALID_SOCKET) zor_ep_plat_close_socket(sock_);
        sock_ = INVALID_SOCKET;
    }
    void abort(int) override {}  // transfers block until they end: none is ever pending

    BOOL bulk(int ep, unsigned char* buf, long* len, unsigned int timeout_ms) override
    {
        if (ep <= 0 || ep >= kEndpointCount) return FALSE;
        const unsigned char address = kEndpoints[ep].address;
        const bool in = (address & 0x80) != 0;
        return transfer(in ? ZOR_EP_USB20_MSG_BULK_IN : ZOR_EP_USB20_MSG_BULK_OUT, address, 0, 0,
                        buf, len, in, timeout_ms);
    }

    BOOL control(const zor_ep_usb20_setup& s, unsigned char* buf, long* len,
                 unsigned int timeout_ms) override
    {
        if (s.type != ZOR_EP_USB20_REQ_VENDOR || s.target != ZOR_EP_USB20_TGT_DEVICE) return FALSE;
        const bool in = s.direction == ZOR_EP_USB20_DIR_IN;
        return transfer(in ? ZOR_EP_USB20_MSG_VENDOR_IN : ZOR_EP_USB20_MSG_VENDOR_OUT, s.request,
                        s.value, s.index, buf, len, in, timeout_ms);
    }

   private:
    BOOL connect()
    {
        if (sock_ != INVALID_SOCKET) return TRUE;
        struct sockaddr_in addr;
        if (!device_addr(&addr)) return FALSE;
        if (!started_) {
            started_ = zor_ep_plat_socket_startup() != ZOR_EP_SOCK_START_FAILED;
            if (!started_) return FALSE;
        }
        SOCKET s = zor_ep_plat_tcp_socket();
        if (s == INVALID_SOCKET) return FALSE;
        zor_ep_plat_sock_nodelay(s);
        if (!zor_ep_plat_connect(s, &addr)) {
            zor_ep_plat_close_socket(s);
            return FALSE;
        }
        sock_ = s;
        return TRUE;
    }

    // Sends all bytes; FALSE when the connection failed.
    BOOL send_all(const unsigned char* p, long n)
    {
        while (n > 0) {
            const int chunk = n > 0x10000 ? 0x10000 : (int)n;
            const int k = zor_ep_plat_send(sock_, (const char*)p, chunk);
            if (k <= 0) return FALSE;
            p += k;
            n -= k;
        }
        return TRUE;
    }

    // Receives exactly n bytes before the deadline; FALSE when they did not all come.
    BOOL recv_all(unsigned char* p, long n, std::chrono::steady_clock::time_point deadline)
    {
        while (n > 0) {
            const long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return FALSE;
            fd_set set;
            const int w = zor_ep_sock_wait(sock_, &set, left * 1000);
            if (w < 0 && zor_ep_sock_error_is_intr(zor_ep_sock_error())) continue;
            if (w <= 0) return FALSE;
            const int chunk = n > 0x10000 ? 0x10000 : (int)n;
            const int k = zor_ep_plat_recv(sock_, (char*)p, chunk);
            if (k <= 0) return FALSE;
            p += k;
            n -= k;
        }
        return TRUE;
    }

    // One message and its reply. OUT: *len bytes of buf go out; IN: up to *len bytes come
    // into buf. *len comes back as the count moved (0 on failure).
    BOOL transfer(unsigned char kind, unsigned char request, unsigned int value, unsigned int index,
                  unsigned char* buf, long* len, bool in, unsigned int timeout_ms)
    {
        const long want = *len;
        *len = 0;
        if (sock_ == INVALID_SOCKET || want < 0 || (unsigned long)want > ZOR_EP_USB20_MSG_MAX)
            return FALSE;
        unsigned char head[ZOR_EP_USB20_MSG_HEAD];
        head[0] = kind;
        head[1] = request;
        put16(head + 2, value);
        put16(head + 4, index);
        put32(head + 6, (unsigned long)want);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        unsigned char reply[ZOR_EP_USB20_REPLY_HEAD];
        if (!send_all(head, sizeof head) || (!in && want > 0 && !send_all(buf, want)) ||
            !recv_all(reply, sizeof reply, deadline)) {
            close();
            return FALSE;
        }
        const unsigned long got = get32(reply + 1);
        if (in) {
            // More than was asked for breaks the framing: the stream is lost.
            if (got > (unsigned long)want || !recv_all(buf, (long)got, deadline)) {
                close();
                return FALSE;
            }
        } else if (got > (unsigned long)want) {
            close();
            return FALSE;
        }
        *len = (long)got;
        return reply[0] == 0 ? TRUE : FALSE;
    }

    SOCKET sock_ = INVALID_SOCKET;
    bool started_ = false;
};

zor_ep_usb20_dev* installed = nullptr;

}  // namespace

zor_ep_usb20_dev* zor_ep_usb20_device(void)
{
    if (installed != nullptr) return installed;
    // Made at the first use and kept for the life of the process; it opens device 0 at once.
    static net_dev* stand_in = [] {
        net_dev* d = new net_dev;
        (void)d->open(0);
        return d;
    }();
    return stand_in;
}

zor_ep_usb20_dev* zor_ep_usb20_set_device(zor_ep_usb20_dev* dev)
{
    zor_ep_usb20_dev* before = installed;
    installed = dev;
    return before;
}
