// The controller pair (see ctlpair.h).
#include "ctlpair.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ctlpair {

namespace {

using fakectl::cat;
using fakectl::le16;

constexpr uint8_t kCmd = 0x01, kAcl = 0x02, kEvt = 0x04;

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

std::string hex(const Bytes& b)
{
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += k[c >> 4];
        s += k[c & 15];
    }
    return s;
}

}  // namespace

Pair::Pair(fakectl::FakeController& near, const std::string& path, const FarConfig& f, uint16_t nh)
    : far(f), near_handle(nh), near_(near), path_(path)
{
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 1) != 0) {
        std::perror("controller pair: listen");
    }
    near_.air_encryption = true;
    near_.on_cmd = [this](uint16_t op, const Bytes& p) { near_command(op, p); };
    near_.on_frame = [this](uint16_t h, const Bytes& frame) { near_frame(h, frame); };
    thread_ = std::thread([this] { serve(); });
}

Pair::~Pair()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (far_host_fd_ >= 0) ::close(far_host_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::unlink(path_.c_str());
    near_.on_cmd = nullptr;
    near_.on_frame = nullptr;
    near_.air_encryption = false;
}

void Pair::post(std::function<void()> f)
{
    std::lock_guard<std::mutex> g(mu_);
    for_near_.push_back(std::move(f));
}

bool Pair::pump()
{
    for (int round = 0; round < 1000; ++round) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> g(mu_);
            work.swap(for_near_);
        }
        for (auto& f : work) f();
        if (!near_.pump()) return false;
        std::lock_guard<std::mutex> g(mu_);
        if (for_near_.empty()) return true;
    }
    return false;
}

std::string Pair::far_log() const
{
    std::lock_guard<std::mutex> g(mu_);
    std::string out;
    for (const auto& l : far_log_) out += l + "\n";
    return out;
}

void Pair::log_far(const char* dir, const Bytes& pkt)
{
    std::lock_guard<std::mutex> g(mu_);
    far_log_.push_front(std::string(dir) + " " + hex(pkt));
    if (far_log_.size() > 40) far_log_.pop_back();
}

// ---- the far side ------------------------------------------------------------------------

void Pair::serve()
{
    while (!stop_) {
        if (far_host_fd_ < 0) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) far_host_fd_ = ::accept(listen_fd_, nullptr, nullptr);
            continue;
        }
        pollfd p{far_host_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[1024];
        const ssize_t n = ::read(far_host_fd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(far_host_fd_);
            far_host_fd_ = -1;
            continue;
        }
        far_rx_.insert(far_rx_.end(), buf, buf + n);
        for (;;) {
            size_t need = 0;
            if (far_rx_.empty()) break;
            if (far_rx_[0] == kCmd)
                need = far_rx_.size() < 4 ? 0 : 4 + far_rx_[3];
            else if (far_rx_[0] == kAcl)
                need = far_rx_.size() < 5 ? 0 : 5 + u16(&far_rx_[3]);
            else {
                far_rx_.erase(far_rx_.begin());
                continue;
            }
            if (need == 0 || far_rx_.size() < need) break;
            const Bytes pkt(far_rx_.begin(), far_rx_.begin() + long(need));
            far_rx_.erase(far_rx_.begin(), far_rx_.begin() + long(need));
            log_far(">", pkt);
            far_packet(pkt);
        }
    }
}

void Pair::far_write(const Bytes& h4)
{
    log_far("<", h4);
    const int fd = far_host_fd_;
    if (fd < 0) return;
    size_t at = 0;
    while (at < h4.size()) {
        const ssize_t n = ::write(fd, h4.data() + at, h4.size() - at);
        if (n <= 0) return;
        at += size_t(n);
    }
}

void Pair::far_event(uint8_t code, const Bytes& params)
{
    far_write(cat({{kEvt, code, uint8_t(params.size())}, params}));
}

void Pair::far_complete(uint16_t op, const Bytes& ret, uint8_t status)
{
    far_event(0x0E, cat({{1}, le16(op), {status}, ret}));
}

void Pair::far_status(uint16_t op, uint8_t status)
{
    far_event(0x0F, cat({{status, 1}, le16(op)}));
}

void Pair::far_conn_cmpl(uint8_t role, const Addr& peer)
{
    far_event(0x3E, cat({{0x01, 0x00},
                         le16(far.handle),
                         {role, 0x00},
                         Bytes(peer.begin(), peer.end()),
                         le16(40),
                         le16(0),
                         le16(500),
                         {0x00}}));
}

void Pair::far_packet(const Bytes& pkt)
{
    if (pkt[0] == kCmd)
        far_command(u16(&pkt[1]), Bytes(pkt.begin() + 4, pkt.end()));
    else
        far_acl(Bytes(pkt.begin() + 1, pkt.end()));
}

void Pair::far_command(uint16_t op, const Bytes& p)
{
    const Addr& bd = far.bd_addr;
    const Addr near_addr = near_.cfg.bd_addr;
    switch (op) {
        case 0x1009:  // Read BD_ADDR
            return far_complete(op, Bytes(bd.begin(), bd.end()));
        case 0x1001:  // Read Local Version Information: Core 5.0
            return far_complete(op, cat({{9}, le16(0), {9}, le16(0x05F1), le16(0)}));
        case 0x1002:  // Read Local Supported Commands
            return far_complete(op, Bytes(64, 0xFF));
        case 0x1003:  // Read Local Supported Features: LE, no BR/EDR
            return far_complete(op, {0, 0, 0, 0, 0x60, 0, 0, 0});
        case 0x1005:  // Read Buffer Size
            return far_complete(op,
                                cat({le16(far.le_acl_len), {0}, le16(far.le_acl_num), le16(0)}));
        case 0x2002:  // LE Read Buffer Size
            return far_complete(op, cat({le16(far.le_acl_len), {far.le_acl_num}}));
        case 0x0C33:  // Host Buffer Size: what the far host takes in one ACL packet, and how many
            if (p.size() >= 5) {
                std::lock_guard<std::mutex> g(acl_mu_);
                far_host_acl_len_ = u16(p.data());
                far_host_acl_num_ = u16(&p[3]);
            }
            return far_complete(op, {});
        case 0x0C31:  // Set Controller To Host Flow Control: ACL packets counted
            if (!p.empty()) {
                std::lock_guard<std::mutex> g(acl_mu_);
                far_flow_ = (p[0] & 1) != 0;
            }
            return far_complete(op, {});
        case 0x0C35:  // Host Number Of Completed Packets: credits back, no event
            if (!p.empty() && p.size() >= 1 + 4u * p[0]) {
                {
                    std::lock_guard<std::mutex> g(acl_mu_);
                    for (size_t i = 0; i < p[0]; ++i) {
                        const uint16_t n = u16(&p[1 + 4 * i + 2]);
                        far_in_host_ = n > far_in_host_ ? 0 : uint16_t(far_in_host_ - n);
                    }
                }
                far_acl_flush();
            }
            return;
        case 0x2003:  // LE Read Local Supported Features
            return far_complete(op, {0x01, 0, 0, 0, 0, 0, 0, 0});
        case 0x200F:  // LE Read White List Size
            return far_complete(op, {8});
        case 0x201C:  // LE Read Supported States
            return far_complete(op, Bytes(8, 0xFF));
        case 0x2007:  // LE Read Advertising Channel Tx Power
            return far_complete(op, {0});
        case 0x2018:  // LE Rand
            return far_complete(op, {1, 2, 3, 4, 5, 6, 7, 8});
        case 0x202F:  // LE Read Maximum Data Length
            return far_complete(op, cat({le16(251), le16(2120), le16(251), le16(2120)}));
        case 0x2008:    // LE Set Advertising Data
        case 0x2009: {  // LE Set Scan Response Data
            Bytes d;
            if (!p.empty())
                d.assign(p.begin() + 1, p.begin() + 1 + std::min<size_t>(p[0], p.size() - 1));
            {
                std::lock_guard<std::mutex> g(mu_);
                (op == 0x2008 ? far_adv_data_ : far_rsp_data_) = d;
            }
            return far_complete(op, {});
        }
        case 0x200A: {  // LE Set Advertising Enable
            {
                // The state changes before the far host hears of it: a near LE Create
                // Connection sent once it has must find the advertiser on.
                std::lock_guard<std::mutex> g(mu_);
                far_adv_ = !p.empty() && p[0] == 1;
                if (far_adv_ && near_connecting_) {
                    // the near side's pending LE Create Connection finds its advertiser
                    near_connecting_ = false;
                    far_adv_ = false;
                    for_near_.push_back([this] { near_connect(); });
                } else {
                    for_near_.push_back([this] { reports_to_near(); });
                }
            }
            return far_complete(op, {});
        }
        case 0x200B:  // LE Set Scan Parameters
        {
            std::lock_guard<std::mutex> g(mu_);
            far_active_ = !p.empty() && p[0] == 1;
        }
            return far_complete(op, {});
        case 0x200C:  // LE Set Scan Enable
            far_complete(op, {});
            {
                std::lock_guard<std::mutex> g(mu_);
                far_scan_ = !p.empty() && p[0] == 1;
            }
            reports_to_far();
            return;
        case 0x200D: {  // LE Create Connection
            far_status(op);
            bool go = false;
            {
                std::lock_guard<std::mutex> g(mu_);
                far_connecting_ = true;
                if (p.size() >= 12) std::copy(p.begin() + 6, p.begin() + 12, far_target_.begin());
                if (near_adv_ && p.size() >= 12 && (p[4] == 1 || far_target_ == near_addr)) {
                    far_connecting_ = false;
                    near_adv_ = false;
                    go = true;
                    near_central_ = false;
                    for_near_.push_back([this] {
                        near_.connect_peripheral(near_handle, far_air(), far_air_type());
                    });
                }
            }
            if (go) {
                link_up_ = true;
                far_conn_cmpl(0, near_addr);
            }
            return;
        }
        case 0x200E:  // LE Create Connection Cancel
            far_complete(op, {});
            if (far_connecting_) {
                far_connecting_ = false;
                far_event(0x3E, cat({{0x01, 0x02}, Bytes(17, 0)}));
            }
            return;
        case 0x2017:  // LE Encrypt: key, plaintext, result least significant byte first
            if (p.size() < 32) return far_complete(op, Bytes(16, 0), 0x12);
            return far_complete(op, llcrypt::aes(Bytes(p.begin(), p.begin() + 16),
                                                 Bytes(p.begin() + 16, p.begin() + 32)));
        case 0x2019:  // LE Enable Encryption (the far host is central)
            far_status(op);
            start_encryption(false, p);
            return;
        case 0x201A:  // LE Long Term Key Request Reply (the far host is peripheral)
            far_complete(op, le16(far.handle));
            if (p.size() >= 18) ltk_reply(Bytes(p.begin() + 2, p.begin() + 18));
            return;
        case 0x201B:
            far_complete(op, le16(far.handle));
            ltk_negative_reply();
            return;
        case 0x0406: {  // Disconnect: the reason at the near side, 0x16 here
            far_status(op);
            const uint8_t reason = p.size() >= 3 ? p[2] : 0x13;
            link_up_ = false;
            far_acl_reset_ = true;
            {
                std::lock_guard<std::mutex> g(mu_);
                encrypted_ = false;
                near_cipher_.reset();
                far_cipher_.reset();
            }
            far_event(0x05, cat({{0}, le16(far.handle), {0x16}}));
            post([this, reason] { near_.disconnect(near_handle, reason); });
            return;
        }
        case 0x2013:  // LE Connection Update (the far host is central)
            far_status(op);
            if (p.size() >= 14) {
                const uint16_t interval = u16(&p[4]), latency = u16(&p[6]), timeout = u16(&p[8]);
                far_event(0x3E, cat({{0x03, 0},
                                     le16(far.handle),
                                     le16(interval),
                                     le16(latency),
                                     le16(timeout)}));
                post([this, interval, latency, timeout] {
                    near_.conn_update(near_handle, interval, latency, timeout);
                });
            }
            return;
        case 0x2016:  // LE Read Remote Features
            far_status(op);
            return far_event(0x3E,
                             cat({{0x04, 0}, le16(far.handle), {0x21, 0x01, 0, 0, 0, 0, 0, 0}}));
        case 0x041D:  // Read Remote Version Information
            far_status(op);
            return far_event(0x0C, cat({{0}, le16(far.handle), {9}, le16(0x05F1), le16(0)}));
        case 0x1405:  // Read RSSI
            return far_complete(op, cat({le16(far.handle), {uint8_t(-60)}}));
        case 0x2030:  // LE Read PHY
            return far_complete(op, cat({le16(far.handle), {1, 1}}));
        case 0x2022:  // LE Set Data Length
            return far_complete(op, le16(far.handle));
        case 0x2020:  // LE Remote Connection Parameter Request Reply
        case 0x2021:
            return far_complete(op, le16(far.handle));
        default:  // the settings: Reset, event masks, accept list, data length, PHY...
            return far_complete(op, {});
    }
}

void Pair::far_acl(const Bytes& pkt)
{
    if (pkt.size() < 4) return;
    const uint8_t pb = uint8_t((pkt[1] >> 4) & 3);
    // the far host's buffer is free again once the air carried it
    far_event(0x13, cat({{1}, le16(far.handle), le16(1)}));
    Bytes data(pkt.begin() + 4, pkt.end());
    Bytes frame;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (pb != 1) far_reasm_.clear();
        far_reasm_.insert(far_reasm_.end(), data.begin(), data.end());
        if (far_reasm_.size() < 4 || far_reasm_.size() < size_t(4 + u16(far_reasm_.data()))) return;
        frame.swap(far_reasm_);
    }
    if (!cross_air(false, frame)) return;
    const uint16_t cid = u16(&frame[2]);
    const Bytes payload(frame.begin() + 4, frame.end());
    post([this, cid, payload] { near_.peer_send(near_handle, cid, payload); });
}

void Pair::reports_to_near()
{
    bool adv, scan, active;
    Bytes data, rsp;
    {
        std::lock_guard<std::mutex> g(mu_);
        adv = far_adv_;
        scan = near_scan_;
        active = near_active_;
        data = far_adv_data_;
        rsp = far_rsp_data_;
    }
    if (!adv || !scan) return;
    std::vector<fakectl::FakeController::Report> r = {{0x00, far_air_type(), far_air(), data, -50}};
    if (active) r.push_back({0x04, far_air_type(), far_air(), rsp, -50});
    near_.adv_reports(r);
}

void Pair::reports_to_far()
{
    bool adv, scan, active;
    Bytes data, rsp;
    {
        std::lock_guard<std::mutex> g(mu_);
        adv = near_adv_;
        scan = far_scan_;
        active = far_active_;
        data = near_adv_data_;
        rsp = near_rsp_data_;
    }
    if (!adv || !scan) return;
    const Addr a = near_.cfg.bd_addr;
    auto one = [&](uint8_t type, const Bytes& d) {
        far_event(0x3E, cat({{0x02, 1, type, 0x00},
                             Bytes(a.begin(), a.end()),
                             {uint8_t(d.size())},
                             d,
                             {uint8_t(-55)}}));
    };
    one(0x00, data);
    if (active) one(0x04, rsp);
}

// ---- the near side (on the test's thread) --------------------------------------------------

void Pair::near_command(uint16_t op, const Bytes& p)
{
    switch (op) {
        case 0x2008:
        case 0x2009: {
            Bytes d;
            if (!p.empty())
                d.assign(p.begin() + 1, p.begin() + 1 + std::min<size_t>(p[0], p.size() - 1));
            std::lock_guard<std::mutex> g(mu_);
            (op == 0x2008 ? near_adv_data_ : near_rsp_data_) = d;
            return;
        }
        case 0x200A: {
            std::lock_guard<std::mutex> g(mu_);
            near_adv_ = !p.empty() && p[0] == 1;
        }
            reports_to_far();
            {
                // a far host waiting to connect to us goes ahead
                bool go = false;
                {
                    std::lock_guard<std::mutex> g(mu_);
                    if (near_adv_ && far_connecting_ && far_target_ == near_.cfg.bd_addr) {
                        far_connecting_ = false;
                        near_adv_ = false;
                        go = true;
                    }
                }
                if (go) {
                    link_up_ = true;
                    near_central_ = false;
                    near_.connect_peripheral(near_handle, far_air(), far_air_type());
                    far_conn_cmpl(0, near_.cfg.bd_addr);
                }
            }
            return;
        case 0x200B: {
            std::lock_guard<std::mutex> g(mu_);
            near_active_ = !p.empty() && p[0] == 1;
            return;
        }
        case 0x200C: {
            std::lock_guard<std::mutex> g(mu_);
            near_scan_ = !p.empty() && p[0] == 1;
        }
            reports_to_near();
            return;
        case 0x200D: {  // LE Create Connection: the advertiser named, or any by the accept list
            if (p.size() < 12) return;
            Addr target;
            std::copy(p.begin() + 6, p.begin() + 12, target.begin());
            if (p[4] != 1 && target != far_air()) return;
            {
                // one look at the far side's advertising, so that its enable cannot slip in
                // between the look and the pending mark
                std::lock_guard<std::mutex> g(mu_);
                if (!far_adv_) {
                    // pending until the far side advertises
                    near_connecting_ = true;
                    return;
                }
                far_adv_ = false;
            }
            near_connect();
            return;
        }
        case 0x200E: {
            std::lock_guard<std::mutex> g(mu_);
            near_connecting_ = false;
            return;
        }
        case 0x2019:  // LE Enable Encryption (the near host is central)
            start_encryption(true, p);
            return;
        case 0x201A:  // LE Long Term Key Request Reply (the near host is peripheral)
            if (p.size() >= 18) ltk_reply(Bytes(p.begin() + 2, p.begin() + 18));
            return;
        case 0x201B:
            ltk_negative_reply();
            return;
        case 0x0406:  // Disconnect: the far side hears the reason given
            if (p.size() >= 3 && link_up_) {
                link_up_ = false;
                far_acl_reset_ = true;
                {
                    std::lock_guard<std::mutex> g(mu_);
                    encrypted_ = false;
                    near_cipher_.reset();
                    far_cipher_.reset();
                }
                far_event(0x05, cat({{0}, le16(far.handle), {p[2]}}));
            }
            return;
        case 0x2013:  // LE Connection Update (the near host is central)
            if (p.size() >= 14)
                far_event(0x3E, cat({{0x03, 0},
                                     le16(far.handle),
                                     le16(u16(&p[4])),
                                     le16(u16(&p[6])),
                                     le16(u16(&p[8]))}));
            return;
        default:
            return;
    }
}

void Pair::near_connect()
{
    near_central_ = true;
    link_up_ = true;
    near_.accept_connection_from(near_handle, far_air(), far_air_type());
    far_conn_cmpl(1, near_.cfg.bd_addr);
}

void Pair::near_frame(uint16_t, const Bytes& frame)
{
    if (!cross_air(true, frame)) return;
    // re-fragmented to the far host's length: what it gave in Host Buffer Size, else ours
    const size_t host = far_host_acl_len_;
    const size_t step = host != 0 && host < far.le_acl_len ? host : far.le_acl_len;
    far_acl_flush();  // what a lost link left
    {
        std::lock_guard<std::mutex> g(acl_mu_);
        for (size_t at = 0; at < frame.size(); at += step) {
            const size_t n = std::min(step, frame.size() - at);
            const uint8_t pb = at == 0 ? 2 : 1;
            far_acl_q_.push_back(
                cat({{kAcl},
                     le16(uint16_t(far.handle | pb << 12)),
                     le16(uint16_t(n)),
                     Bytes(frame.begin() + long(at), frame.begin() + long(at + n))}));
        }
    }
    far_acl_flush();
}

// ACL packets to the far host, as many as its buffers take when it counts them (controller to
// host flow control), in order; the rest wait for its Host Number Of Completed Packets.
void Pair::far_acl_flush()
{
    std::lock_guard<std::mutex> g(acl_mu_);
    if (far_acl_reset_.exchange(false)) {
        // a link went: the host's buffers of it count as returned, nothing more goes to it
        far_acl_q_.clear();
        far_in_host_ = 0;
    }
    while (!far_acl_q_.empty() &&
           (!far_flow_ || far_host_acl_num_ == 0 || far_in_host_ < far_host_acl_num_)) {
        far_write(far_acl_q_.front());
        far_acl_q_.pop_front();
        if (far_flow_) ++far_in_host_;
    }
}

void Pair::drop_link()
{
    if (!link_up_) return;
    link_up_ = false;
    far_acl_reset_ = true;
    {
        std::lock_guard<std::mutex> g(mu_);
        encrypted_ = false;
        near_cipher_.reset();
        far_cipher_.reset();
    }
    far_event(0x05, cat({{0}, le16(far.handle), {0x08}}));
    near_.disconnect(near_handle, 0x08);
}

// ---- link encryption ----------------------------------------------------------------------

void Pair::peripheral_key(const Bytes& ltk)
{
    std::lock_guard<std::mutex> g(mu_);
    peripheral_key_ = ltk;
}

Bytes Pair::random_bytes(size_t n)
{
    Bytes b(n);
    for (auto& v : b) {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        v = uint8_t(seed_ >> 56);
    }
    return b;
}

// An event for the central's host, and one for each host.
void Pair::to_central(uint8_t code, const Bytes& params)
{
    if (near_central_)
        post([this, code, params] {
            near_.send_event(
                code,
                cat({{params[0]}, le16(near_handle), Bytes(params.begin() + 1, params.end())}));
        });
    else
        far_event(code,
                  cat({{params[0]}, le16(far.handle), Bytes(params.begin() + 1, params.end())}));
}

void Pair::to_both(uint8_t code, const Bytes& far_params, const Bytes& near_params)
{
    far_event(code, far_params);
    post([this, code, near_params] { near_.send_event(code, near_params); });
}

void Pair::start_encryption(bool near_is_central, const Bytes& p)
{
    if (p.size() < 28 || near_is_central != near_central_) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        enc_pending_ = true;
        enc_rand_.assign(p.begin() + 2, p.begin() + 10);
        enc_ediv_.assign(p.begin() + 10, p.begin() + 12);
        central_ltk_.assign(p.begin() + 12, p.begin() + 28);
        // LL_ENC_REQ and LL_ENC_RSP: the diversifiers and IVs of both sides
        skd_c_ = random_bytes(8);
        iv_c_ = random_bytes(4);
        skd_p_ = random_bytes(8);
        iv_p_ = random_bytes(4);
    }
    // the peripheral's host is asked for the key of that Rand and EDIV
    if (near_is_central) {
        far_event(0x3E, cat({{0x05}, le16(far.handle), Bytes(p.begin() + 2, p.begin() + 12)}));
    } else {
        const Bytes rand(p.begin() + 2, p.begin() + 10);
        const uint16_t ediv = u16(&p[10]);
        post([this, rand, ediv] { near_.start_encryption(near_handle, rand, ediv); });
    }
}

void Pair::ltk_negative_reply()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!enc_pending_) return;
        enc_pending_ = false;
    }
    // LL_REJECT_IND: PIN or Key Missing at the central
    to_central(0x08, {0x06, 0x00});
}

void Pair::ltk_reply(const Bytes& host_ltk)
{
    bool ok = false, refresh = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!enc_pending_) return;
        enc_pending_ = false;
        const Bytes& p_ltk = peripheral_key_.empty() ? host_ltk : peripheral_key_;
        auto central = std::make_unique<llcrypt::Cipher>(
            llcrypt::session_key(central_ltk_, skd_c_, skd_p_), iv_c_, iv_p_, true);
        auto peripheral = std::make_unique<llcrypt::Cipher>(
            llcrypt::session_key(p_ltk, skd_c_, skd_p_), iv_c_, iv_p_, false);
        // LL_START_ENC_RSP of the central, then of the peripheral, encrypted
        Bytes rsp = central->seal(0x03, {0x06});
        if (flip_next_.exchange(false)) rsp[0] ^= 0x01;
        ++sealed_pdus_;
        ok = peripheral->open(0x03, rsp, nullptr);
        if (ok) {
            const Bytes back = peripheral->seal(0x03, {0x06});
            ++sealed_pdus_;
            ok = central->open(0x03, back, nullptr);
        }
        if (ok) {
            refresh = encrypted_;
            encrypted_ = true;
            if (near_central_) {
                near_cipher_ = std::move(central);
                far_cipher_ = std::move(peripheral);
            } else {
                near_cipher_ = std::move(peripheral);
                far_cipher_ = std::move(central);
            }
        }
    }
    if (!ok) return mic_failure();
    if (refresh)
        to_both(0x30, cat({{0}, le16(far.handle)}), cat({{0}, le16(near_handle)}));
    else
        to_both(0x08, cat({{0}, le16(far.handle), {1}}), cat({{0}, le16(near_handle), {1}}));
}

bool Pair::cross_air(bool from_near, const Bytes& frame)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!encrypted_ || !near_cipher_ || !far_cipher_) return true;
        llcrypt::Cipher& tx = from_near ? *near_cipher_ : *far_cipher_;
        llcrypt::Cipher& rx = from_near ? *far_cipher_ : *near_cipher_;
        bool ok = true;
        for (size_t at = 0; at < frame.size() && ok; at += 27) {
            const uint8_t header = at == 0 ? 0x02 : 0x01;
            const Bytes pdu(frame.begin() + long(at),
                            frame.begin() + long(std::min(frame.size(), at + 27)));
            Bytes sealed = tx.seal(header, pdu);
            if (flip_next_.exchange(false)) sealed[sealed.size() / 2] ^= 0x10;
            ++sealed_pdus_;
            Bytes out;
            ok = rx.open(header, sealed, &out) && out == pdu;
        }
        if (ok) return true;
    }
    mic_failure();
    return false;
}

void Pair::mic_failure()
{
    ++mic_failures_;
    {
        std::lock_guard<std::mutex> g(mu_);
        encrypted_ = false;
        near_cipher_.reset();
        far_cipher_.reset();
    }
    if (!link_up_) return;
    link_up_ = false;
    far_acl_reset_ = true;
    far_event(0x05, cat({{0}, le16(far.handle), {0x3D}}));
    post([this] { near_.disconnect(near_handle, 0x3D); });
}

}  // namespace ctlpair
