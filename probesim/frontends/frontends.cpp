// probesim: pseudo-terminal and TCP front ends.
#include "frontends.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace probesim {

namespace {

constexpr int kPollMs = 50;        // how often a serve loop looks at its stop flag
constexpr int kSendWaitMs = 2000;  // bound of a reply that the host does not take
constexpr size_t kReadChunk = 65536;
// A driver that runs its bring-up again lets go of the device and opens it at once: a hang-up
// that ends within this time is the same driver, not its end.
constexpr int kReopenGraceMs = 1000;

std::atomic<bool> g_unplug{false};

// After an unplug: nothing is served until the stop.
int wait_stop(const std::atomic<bool>& stop)
{
    while (!stop) ::poll(nullptr, 0, kPollMs);
    return 0;
}

std::string errno_text(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Writes all bytes to a non-blocking descriptor, waiting at most kSendWaitMs in all.
bool write_all(int fd, const uint8_t* p, size_t n, bool socket)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (n > 0) {
        ssize_t k = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (k > 0) {
            p += k;
            n -= (size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd pfd = {fd, POLLOUT, 0};
        ::poll(&pfd, 1, (int)left.count());
    }
    return true;
}

}  // namespace

void request_unplug()
{
    g_unplug = true;
}

bool unplug_requested()
{
    return g_unplug;
}

// ---- pseudo-terminal -------------------------------------------------------------------------

PtyFrontEnd::~PtyFrontEnd()
{
    close_all();
}

void PtyFrontEnd::close_all()
{
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (!link_.empty()) ::unlink(link_.c_str());
    link_.clear();
}

bool PtyFrontEnd::open(const std::string& link, std::string* err)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        if (err) *err = errno_text("pseudo-terminal");
        return false;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        if (err) *err = errno_text("ptsname");
        return false;
    }
    slave_ = name;
    // Raw mode on the slave side: every byte passes unchanged both ways. The settings stay
    // after our own slave descriptor is closed.
    int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        if (err) *err = errno_text("open slave");
        return false;
    }
    struct termios tio;
    if (::tcgetattr(slave, &tio) != 0) {
        if (err) *err = errno_text("tcgetattr");
        ::close(slave);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) {
        if (err) *err = errno_text("tcsetattr");
        ::close(slave);
        return false;
    }
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link.c_str());
    if (::symlink(slave_.c_str(), link.c_str()) != 0) {
        if (err) *err = errno_text(("symlink " + link).c_str());
        return false;
    }
    link_ = link;
    return true;
}

bool PtyFrontEnd::send_all(const std::vector<uint8_t>& bytes)
{
    return bytes.empty() || write_all(master_, bytes.data(), bytes.size(), false);
}

namespace {

// Whether some process holds the slave side open again within `ms` of a hang-up.
bool slave_reopened(int master, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 10) >= 0 && (p.revents & (POLLHUP | POLLERR)) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

int PtyFrontEnd::serve(const std::atomic<bool>& stop, bool stay)
{
    if (master_ < 0) return 1;
    bool connected = false;
    std::vector<uint8_t> buf(kReadChunk);
    while (!stop) {
        engine_.take_outside_reset();
        if (g_unplug) {
            close_all();
            return wait_stop(stop);
        }
        struct pollfd p = {master_, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        bool hup = r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
        if (r > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n > 0) {
                if (!connected) {
                    connected = true;
                    ++connections_;
                }
                if (!decoder_.feed(buf.data(), (size_t)n)) {
                    close_all();  // the knob closes the connection: the terminal goes away
                    return 0;
                }
                (void)send_all(decoder_.take_output());
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            hup = true;  // EIO: no process holds the slave side open
        }
        if (!hup) {
            if (!connected) {  // the slave side is open
                connected = true;
                ++connections_;
            }
            continue;
        }
        if (connected) {
            if (!stay && slave_reopened(master_, kReopenGraceMs)) continue;
            connected = false;
            if (!stay) return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// ---- TCP ---------------------------------------------------------------------------------------

TcpFrontEnd::~TcpFrontEnd()
{
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool TcpFrontEnd::listen(int port, std::string* err)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) {
        if (err) *err = errno_text("socket");
        return false;
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, (struct sockaddr*)&a, sizeof a) != 0 || ::listen(listen_fd_, 4) != 0) {
        if (err) *err = errno_text("bind/listen");
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, (struct sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    return true;
}

int TcpFrontEnd::serve_connection(int fd, const std::atomic<bool>& stop)
{
    EthDecoder decoder(engine_);
    std::vector<uint8_t> buf(kReadChunk);
    while (!stop) {
        engine_.take_outside_reset();
        if (g_unplug) return -2;
        struct pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;
        if (r == 0) continue;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return 1;  // the driver closed the connection
        if (!decoder.feed(buf.data(), (size_t)n)) return -1;
        std::vector<uint8_t> out = decoder.take_output();
        if (!out.empty() && !write_all(fd, out.data(), out.size(), true)) return 1;
    }
    return 0;
}

int TcpFrontEnd::serve(const std::atomic<bool>& stop, bool stay)
{
    if (listen_fd_ < 0) return 1;
    while (!stop && !g_unplug) {
        engine_.take_outside_reset();
        struct pollfd p = {listen_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;
        if (r == 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ++connections_;
        int end = serve_connection(fd, stop);
        ::close(fd);
        if (end == -2) break;
        if (end <= 0 || !stay) return 0;
    }
    if (!g_unplug) return 0;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return wait_stop(stop);
}

}  // namespace probesim
