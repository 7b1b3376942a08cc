// probesim: the remote_bitbang front end (see bitbang.h).
#include "bitbang.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace probesim {

namespace {
constexpr int kPollMs = 50;

// An edge that leaves the TAP controller where it was and does nothing there: Run-Test/Idle
// and the pause states with TMS low.
inline bool stays(BitbangServer::State s, bool tms)
{
    return !tms && (s == BitbangServer::kIdle || s == BitbangServer::kPauseDr ||
                    s == BitbangServer::kPauseIr);
}
}  // namespace

BitbangServer::~BitbangServer()
{
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
}

bool BitbangServer::listen_tcp(int port, std::string* err)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) {
        if (err) *err = std::string("remote_bitbang: socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, (sockaddr*)&a, sizeof a) < 0 || ::listen(listen_fd_, 1) < 0) {
        if (err)
            *err = "remote_bitbang: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                   std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    return true;
}

bool BitbangServer::listen_unix(const std::string& path, std::string* err)
{
    sockaddr_un a{};
    if (path.empty() || path.size() >= sizeof a.sun_path) {
        if (err) *err = "remote_bitbang: the socket path is empty or too long";
        return false;
    }
    // A socket left behind by an earlier run is replaced; any other file is not.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (err) *err = "remote_bitbang: " + path + " exists and is not a socket";
            return false;
        }
        ::unlink(path.c_str());
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (listen_fd_ < 0 || ::bind(listen_fd_, (sockaddr*)&a, sizeof a) < 0 ||
        ::listen(listen_fd_, 1) < 0) {
        if (err) *err = "remote_bitbang: cannot listen on " + path + ": " + std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    unix_path_ = path;
    return true;
}

void BitbangServer::connect()
{
    std::lock_guard<std::mutex> g(probe_.master_mu);
    ++clients_;
    probe_.scan().chain.held = true;
    // The probe's own scans leave the TAP controllers in Run-Test/Idle; Test-Logic-Reset holds
    // the TAPs in reset for as long as TCK runs with TMS high.
    state_ = kIdle;
    tck_ = false;
}

void BitbangServer::disconnect()
{
    std::lock_guard<std::mutex> g(probe_.master_mu);
    probe_.scan().chain.reset();
    probe_.scan().chain.held = false;
    probe_.scan().jtag_reset();
    state_ = kReset;
    tck_ = false;
}

uint8_t BitbangServer::tdo() const
{
    const Chain& c = probe_.scan().chain;
    if (state_ == kShiftDr) return c.tdo_dr();
    if (state_ == kShiftIr) return c.tdo_ir();
    return 0;
}

void BitbangServer::clock(bool tms, bool tdi)
{
    Chain& c = probe_.scan().chain;
    State next = state_;
    switch (state_) {
        case kReset:
            next = tms ? kReset : kIdle;
            break;
        case kIdle:
            next = tms ? kSelDr : kIdle;
            break;
        case kSelDr:
            next = tms ? kSelIr : kCapDr;
            break;
        case kCapDr:
            next = tms ? kExit1Dr : kShiftDr;
            break;
        case kShiftDr:
            c.step_dr(tdi);
            next = tms ? kExit1Dr : kShiftDr;
            break;
        case kExit1Dr:
            next = tms ? kUpdDr : kPauseDr;
            break;
        case kPauseDr:
            next = tms ? kExit2Dr : kPauseDr;
            break;
        case kExit2Dr:
            next = tms ? kUpdDr : kShiftDr;
            break;
        case kUpdDr:
            next = tms ? kSelDr : kIdle;
            break;
        case kSelIr:
            next = tms ? kReset : kCapIr;
            break;
        case kCapIr:
            next = tms ? kExit1Ir : kShiftIr;
            break;
        case kShiftIr:
            c.step_ir(tdi);
            next = tms ? kExit1Ir : kShiftIr;
            break;
        case kExit1Ir:
            next = tms ? kUpdIr : kPauseIr;
            break;
        case kPauseIr:
            next = tms ? kExit2Ir : kPauseIr;
            break;
        case kExit2Ir:
            next = tms ? kUpdIr : kShiftIr;
            break;
        case kUpdIr:
            next = tms ? kSelDr : kIdle;
            break;
    }
    if (next == state_ && next != kShiftDr && next != kShiftIr && next != kReset) return;
    state_ = next;
    switch (state_) {
        case kReset:
            c.reset();
            break;
        case kCapDr:
            c.capture_dr();
            break;
        case kUpdDr:
            c.update_dr();
            break;
        case kCapIr:
            c.capture_ir();
            break;
        case kUpdIr:
            c.update_ir();
            break;
        default:
            break;
    }
}

bool BitbangServer::feed(const uint8_t* data, size_t n, std::string& reply)
{
    std::lock_guard<std::mutex> g(probe_.master_mu);
    Chain& c = probe_.scan().chain;
    // Room for an answer to every byte in a buffer kept from chunk to chunk; only the answers
    // given are appended to `reply`.
    if (answers_buf_.size() < n) answers_buf_.resize(n);
    char* out = answers_buf_.data();
    size_t answers = 0;
    bool more = true;
    bool tck_was = tck_;
    for (size_t i = 0; i < n; ++i) {
        if ((state_ == kShiftDr || state_ == kShiftIr) && c.tdo_stuck < 0) {
            // A run of bits in Shift-xR goes straight through the chain's path; the edge that
            // leaves the state (or any other byte) is taken below.
            Chain::Run r = c.begin_run(state_ == kShiftIr);
            if (r.size > 0) {
                uint8_t* ring = r.ring;
                size_t head = r.head;
                bool shifted = false;
                uint8_t last = 0;
                for (; i < n; ++i) {
                    const uint8_t b = data[i];
                    if (b == 'R') {
                        out[answers++] = ring[head] ? '1' : '0';
                        continue;
                    }
                    const unsigned v = b - '0';
                    if (v > 7) break;
                    const bool tck = v & 4;
                    if (tck && !tck_was) {
                        if (v & 2) break;
                        last = (uint8_t)(v & 1);
                        ring[head] = last;
                        if (++head == r.size) head = 0;
                        shifted = true;
                    }
                    tck_was = tck;
                }
                r.head = head;
                if (shifted) c.end_run(r, last);
                if (i == n) break;
            }
        }
        if (stays(state_, false)) {
            // Run-Test/Idle and the pause states: edges with TMS low change nothing and every
            // read answers 0 until an edge with TMS high (or any other byte) comes.
            for (; i < n; ++i) {
                const uint8_t b = data[i];
                if (b == 'R') {
                    out[answers++] = '0';
                    continue;
                }
                const unsigned v = b - '0';
                if (v > 7) break;
                const bool tck = v & 4;
                if (tck && !tck_was && (v & 2)) break;
                tck_was = tck;
            }
            if (i == n) break;
        }
        const uint8_t b = data[i];
        if (b >= '0' && b <= '7') {
            const unsigned v = b - '0';
            const bool tck = v & 4;
            if (tck && !tck_was) {
                // Most edges shift a bit and stay in Shift-DR or Shift-IR.
                if (state_ == kShiftDr && !(v & 2))
                    c.step_dr(v & 1);
                else if (state_ == kShiftIr && !(v & 2))
                    c.step_ir(v & 1);
                else if (!stays(state_, v & 2))
                    clock(v & 2, v & 1);
            }
            tck_was = tck;
        } else if (b == 'R') {
            const uint8_t o = state_ == kShiftDr ? c.tdo_dr() : tdo();
            out[answers++] = o ? '1' : '0';
        } else if (b >= 'r' && b <= 'u') {
            const unsigned v = b - 'r';
            if (v & 2) {  // TRST asserted: every TAP to Test-Logic-Reset
                c.reset();
                state_ = kReset;
            }
            const bool srst = v & 1;
            if (srst && !srst_) ++srst_pulses_;
            srst_ = srst;
        } else if (b == 'B' || b == 'b') {
            // the activity light: nothing to model
        } else if (b == 'Q') {
            more = false;
            break;
        } else {
            ++unknown_;
        }
    }
    tck_ = tck_was;
    reply.append(out, answers);
    return more;
}

int BitbangServer::serve_client(int fd, const std::atomic<bool>& stop)
{
    connect();
    uint8_t buf[65536];
    std::string reply;
    bool more = true;
    while (more && !stop) {
        struct pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        reply.clear();
        more = feed(buf, (size_t)n, reply);
        size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
                struct pollfd q = {fd, POLLOUT, 0};
                ::poll(&q, 1, kPollMs);
                continue;
            }
            if (w <= 0) {
                more = false;
                break;
            }
            sent += (size_t)w;
        }
    }
    disconnect();
    return 0;
}

int BitbangServer::serve(const std::atomic<bool>& stop)
{
    if (listen_fd_ < 0) return 1;
    while (!stop) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;
        if (r == 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        if (unix_path_.empty()) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        serve_client(fd, stop);
        ::close(fd);
    }
    return 0;
}

}  // namespace probesim
