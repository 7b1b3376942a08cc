// The CH341 bridge device of the Linux build: a character device. These calls carry every
// transfer of the USB link.
#include "zor_ep_ch341_dev.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

constexpr unsigned char kReadReq = 0xAC;  // the bridge's read request: "0xAC n"
constexpr int kReqMax = 32;               // bytes per read request

int CH341OpenDevice(const char* name, int)
{
    return ::open(name, O_RDWR | O_NOCTTY);
}

int CH341WriteData(int fd, const unsigned char* buf, int len)
{
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, buf + done, (size_t)(len - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += (int)n;
    }
    return done;
}

// Whether the device has bytes (or a hang-up) within ms.
int poll_look(void* ctx, long ms)
{
    struct pollfd p = {*static_cast<int*>(ctx), POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, (int)ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Collects n bytes of requests already sent; each request's bytes have the bounded wait from
// the moment the bytes before them came. Returns the count received.
int collect(int fd, unsigned char* buf, int n)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(ZOR_EP_USB_READ_WAIT_MS);
    int got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) break;
        if (zor_ep_plat_wait(poll_look, &fd, (long)left.count()) <= 0) break;
        ssize_t k = ::read(fd, buf + got, (size_t)(n - got));
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (k == 0) break;  // the peer is gone
        // A request whose bytes are complete restarts the wait for the next one.
        if ((got + (int)k) / kReqMax > got / kReqMax)
            deadline = clock::now() + std::chrono::milliseconds(ZOR_EP_USB_READ_WAIT_MS);
        got += (int)k;
    }
    return got;
}

// One read request: "0xAC n", then the n bytes, collected within the bounded wait.
int CH341EppReadData(int fd, unsigned char* buf, int n)
{
    unsigned char req[2] = {kReadReq, (unsigned char)n};
    if (CH341WriteData(fd, req, 2) != 2) return -1;
    return collect(fd, buf, n);
}

void CH341CloseDevice(int fd)
{
    ::close(fd);
}

}  // namespace

const zor_ep_usb_dev_ops zor_ep_ch341_dev = {CH341OpenDevice, CH341WriteData,   CH341EppReadData,
                                             nullptr,         CH341CloseDevice, collect};
