// probesim: the USB 2.0 probe's controller and its TCP front end.
#include "usb20.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace probesim {

namespace {

constexpr int kPollMs = 50;
constexpr int kMsgWaitMs = 5000;  // bound of the rest of a message once its first byte came
constexpr size_t kHead = 10, kReplyHead = 5;
constexpr uint32_t kMsgMax = 1u << 20;  // the largest transfer of one message
constexpr size_t kDataReply = 7;        // reply bytes of 0xB5 and 0xBC

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

const char* kind_name(uint8_t kind)
{
    switch (kind) {
        case Usb20Device::kBulkOut:
            return "bulk-out";
        case Usb20Device::kBulkIn:
            return "bulk-in";
        case Usb20Device::kVendorIn:
            return "vendor-in";
        case Usb20Device::kVendorOut:
            return "vendor-out";
        case Usb20Device::kReset:
            return "reset";
        default:
            return "unknown";
    }
}

// Waits until fd is readable or the deadline passes: >0 readable, 0 time-out, <0 failure.
int wait_in(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Exactly n bytes before the deadline; false when the connection ended or they did not come.
bool recv_all(int fd, uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline)
{
    while (n > 0) {
        if (wait_in(fd, deadline) <= 0) return false;
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool send_all(int fd, const uint8_t* p, size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMsgWaitMs);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k > 0) {
            p += k;
            n -= (size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        struct pollfd pfd = {fd, POLLOUT, 0};
        ::poll(&pfd, 1, (int)left);
    }
    return true;
}

}  // namespace

// ---- the controller ----------------------------------------------------------------------------

bool Usb20Device::run(Command& cmd, std::vector<uint8_t>* reply)
{
    std::vector<uint8_t> sink;
    if (engine_.execute(cmd, reply != nullptr ? *reply : sink)) return true;
    closing_ = true;
    return false;
}

int Usb20Device::bulk_out(const std::vector<uint8_t>& p)
{
    const size_t n = p.size();
    if (n >= 4 && p[1] == 0x00 && (p[0] == 0x1D || p[0] == 0x1C)) {
        const unsigned count = p[2];
        if (n != 2 * (size_t)count + 4 || p[n - 1] != 0x00) {
            engine_.protocol_error("usb20: register packet of " + std::to_string(n) +
                                   " bytes for " + std::to_string(count) + " registers");
            return 1;
        }
        if (p[0] == 0x1C) pending_.clear();
        for (unsigned i = 0; i < count; ++i) {
            Command cmd;
            cmd.addr = p[3 + 2 * i];
            cmd.raw.assign(p.begin() + 3 + 2 * i, p.begin() + 5 + 2 * i);
            if (p[0] == 0x1D) {
                cmd.code = kRegWrite;
                cmd.value = p[4 + 2 * i];
                if (!run(cmd, nullptr)) return -1;
            } else {
                cmd.code = kRegRead;
                std::vector<uint8_t> v;
                if (!run(cmd, &v)) return -1;
                // A reply the knobs cut short leaves the data phase short.
                for (uint8_t b : v) {
                    pending_.push_back(b);
                    pending_.push_back(0x00);
                }
            }
        }
        return 0;
    }
    if (n >= 10 && p[1] == 0x80 && (p[0] == 0x1D || p[0] == 0x1C)) {
        const uint32_t addr = le32(&p[2]), count = le32(&p[6]);
        const bool write = p[0] == 0x1D;
        const uint64_t want = write ? 10 + 4 * (uint64_t)count : 10;
        if (n != want || count == 0 || count > kMsgMax / 4) {
            engine_.protocol_error("usb20: memory packet of " + std::to_string(n) + " bytes for " +
                                   std::to_string(count) + " words");
            return 1;
        }
        Command cmd;
        cmd.addr = addr;
        cmd.raw.assign(p.begin(), p.begin() + 10);
        if (write && count == 1) {
            cmd.code = kWordWrite;
            cmd.value = le32(&p[10]);
            return run(cmd, nullptr) ? 0 : -1;
        }
        if (write) {
            cmd.code = kBlockWrite;
            cmd.count = 4 * count;
            cmd.data.assign(p.begin() + 10, p.end());
            return run(cmd, nullptr) ? 0 : -1;
        }
        cmd.code = count == 1 ? kWordRead : kBlockRead;
        cmd.count = 4 * count;
        pending_.clear();
        return run(cmd, &pending_) ? 0 : -1;
    }
    engine_.protocol_error("usb20: unknown packet of " + std::to_string(n) + " bytes" +
                           (n > 0 ? " beginning " + std::to_string(p[0]) : std::string()));
    return 1;
}

bool Usb20Device::set_pin_chain(const std::string& spec, std::string* err)
{
    if (!pins_.parse(spec, err)) return false;
    pins_.reset();
    pin_state_ = 0;
    return true;
}

// The IEEE 1149.1 controller of the pin chain; states in the XSVF numbering.
void Usb20Device::pin_step(uint8_t step)
{
    const bool tck = (step & 0x01) != 0;
    const bool rise = tck && !tck_;
    tck_ = tck;
    if (!rise) return;
    const int tms = (step >> 3) & 1;
    const uint8_t tdi = (step >> 1) & 1;
    static const int kNext[16][2] = {{1, 0},   {1, 2},   {3, 9},   {4, 5},  {4, 5},   {6, 8},
                                     {6, 7},   {4, 8},   {1, 2},   {10, 0}, {11, 12}, {11, 12},
                                     {13, 15}, {13, 14}, {11, 15}, {1, 2}};
    const bool taps = pins_.size() > 0;
    if (taps && pin_state_ == 4) (void)pins_.step_dr(tdi);
    if (taps && pin_state_ == 11) (void)pins_.step_ir(tdi);
    const int next = kNext[pin_state_][tms];
    const bool entered = next != pin_state_;
    pin_state_ = next;
    if (!entered || !taps) return;
    switch (pin_state_) {
        case 0:
            pins_.reset();
            break;
        case 3:
            pins_.capture_dr();
            break;
        case 8:
            pins_.update_dr();
            break;
        case 10:
            pins_.capture_ir();
            break;
        case 15:
            pins_.update_ir();
            break;
        default:
            break;
    }
}

uint8_t Usb20Device::pin_tdo() const
{
    if (pins_.size() == 0) return 0;
    if (pin_state_ == 4) return pins_.tdo_dr();
    if (pin_state_ == 11) return pins_.tdo_ir();
    return 0;
}

int Usb20Device::vendor_in(uint8_t request, uint16_t value, uint16_t index, uint32_t asked,
                           std::vector<uint8_t>& in)
{
    switch (request) {
        case 0xB5: {
            // The announced count must be what the last read left waiting.
            if ((size_t)value * 2 != pending_.size())
                engine_.protocol_error("usb20: 0xB5 announces " + std::to_string(2 * value) +
                                       " bytes, " + std::to_string(pending_.size()) +
                                       " are waiting");
            in.assign(kDataReply, 0);
            in[0] = 0xB5;
            in[1] = pending_.empty() ? 0 : 1;
            for (int i = 0; i < 4; ++i) in[2 + i] = (uint8_t)(pending_.size() >> (8 * i));
            break;
        }
        case 0xBC:
            in.assign(kDataReply, 0);
            in[0] = 0xBC;
            in[1] = 1;
            in[2] = (uint8_t)engine_.probe().gen();
            pending_.clear();
            break;
        case 0xB3:
            (void)index;
            in.clear();
            break;
        case 0xB9:
        case 0xB6:
            jtag_mode_ = request == 0xB9;
            in.assign(1, request);
            break;
        case 0xBB:
            for (int i = 0; i < 8; ++i)
                pin_step((uint8_t)(((i < 4 ? value : index) >> (4 * (i % 4))) & 0x0F));
            in.assign(2, 0);
            in[0] = 0xBB;
            in[1] = (uint8_t)(pin_tdo() << 2);
            break;
        default:
            engine_.protocol_error("usb20: unknown vendor request " + std::to_string(request));
            return 1;
    }
    (void)value;
    if (in.size() > asked) in.resize(asked);
    return 0;
}

int Usb20Device::transfer(uint8_t kind, uint8_t request, uint16_t value, uint16_t index,
                          const std::vector<uint8_t>& out, uint32_t asked, std::vector<uint8_t>& in)
{
    in.clear();
    closing_ = false;
    ++transfers_;
    int status = 1;
    switch (kind) {
        case kBulkOut:
            status = request == kEpOut ? bulk_out(out) : 1;
            break;
        case kBulkIn:
            if (request != kEpIn) break;
            in.assign(pending_.begin(),
                      pending_.begin() + (long)std::min<size_t>(asked, pending_.size()));
            pending_.erase(pending_.begin(), pending_.begin() + (long)in.size());
            status = 0;
            break;
        case kVendorIn:
            status = vendor_in(request, value, index, asked, in);
            break;
        case kReset:
            pending_.clear();
            status = 0;
            break;
        default:
            engine_.protocol_error(std::string("usb20: transfer of kind ") + kind_name(kind) +
                                   " (" + std::to_string(kind) + ")");
            break;
    }
    bytes_ += out.size() + in.size();
    if (record_ != nullptr) {
        std::fprintf(record_, "usb %s %02x %04x %04x %zu %d\n", kind_name(kind), request, value,
                     index, out.size() + in.size(), status < 0 ? 1 : status);
        std::fflush(record_);
    }
    return closing_ ? -1 : status;
}

// ---- TCP ---------------------------------------------------------------------------------------

Usb20FrontEnd::~Usb20FrontEnd()
{
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool Usb20FrontEnd::listen(int port, std::string* err)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) {
        if (err) *err = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, (struct sockaddr*)&a, sizeof a) != 0 || ::listen(listen_fd_, 4) != 0) {
        if (err) *err = std::string("bind/listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, (struct sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    return true;
}

int Usb20FrontEnd::serve_connection(int fd, const std::atomic<bool>& stop)
{
    std::vector<uint8_t> out, in, reply;
    while (!stop) {
        engine_.take_outside_reset();
        if (unplug_requested()) return -2;
        const int r =
            wait_in(fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs));
        if (r < 0) return 1;
        if (r == 0) continue;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kMsgWaitMs);
        uint8_t head[kHead];
        if (!recv_all(fd, head, sizeof head, deadline)) return 1;  // the driver closed
        const uint8_t kind = head[0];
        const uint32_t len = le32(head + 6);
        if (len > kMsgMax) {
            engine_.protocol_error("usb20: message of " + std::to_string(len) + " bytes");
            return -1;
        }
        const bool carries = kind == Usb20Device::kBulkOut || kind == Usb20Device::kVendorOut;
        out.assign(carries ? len : 0, 0);
        if (carries && !recv_all(fd, out.data(), len, deadline)) return 1;
        const int status =
            device_.transfer(kind, head[1], (uint16_t)(head[2] | (head[3] << 8)),
                             (uint16_t)(head[4] | (head[5] << 8)), out, carries ? 0 : len, in);
        if (status < 0) return -1;  // a knob: the connection closes in the middle of a transfer
        const uint32_t moved = carries ? len : (uint32_t)in.size();
        reply.assign(kReplyHead, 0);
        reply[0] = (uint8_t)status;
        for (int i = 0; i < 4; ++i) reply[1 + i] = (uint8_t)(moved >> (8 * i));
        reply.insert(reply.end(), in.begin(), in.end());
        if (!send_all(fd, reply.data(), reply.size())) return 1;
    }
    return 0;
}

int Usb20FrontEnd::serve(const std::atomic<bool>& stop, bool stay)
{
    if (listen_fd_ < 0) return 1;
    while (!stop && !unplug_requested()) {
        engine_.take_outside_reset();
        struct pollfd p = {listen_fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;
        if (r == 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ++connections_;
        const int end = serve_connection(fd, stop);
        ::close(fd);
        if (end == -2) break;
        if (end <= 0 || !stay) return 0;
    }
    if (!unplug_requested()) return 0;
    ::close(listen_fd_);
    listen_fd_ = -1;
    while (!stop) ::poll(nullptr, 0, kPollMs);
    return 0;
}

}  // namespace probesim
