// The fake LE controller of the HCI tests (see fake_controller.h).
#include "fake_controller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bt_crypto.h"
#include "h4_sim.h"
#include "os_sim.h"

namespace fakectl {

namespace {

constexpr uint8_t kCmd = 0x01, kAcl = 0x02, kEvt = 0x04;
constexpr uint8_t kEvDisconnCmpl = 0x05, kEvEncryptChange = 0x08, kEvRemoteVersion = 0x0C;
constexpr uint8_t kEvCmdCmpl = 0x0E, kEvCmdStatus = 0x0F, kEvHwError = 0x10;
constexpr uint8_t kEvNumCmplPkts = 0x13, kEvLeMeta = 0x3E, kEvKeyRefresh = 0x30;
constexpr uint16_t kManufacturer = 0x05F1;  // The Linux Foundation

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

Addr addr_at(const uint8_t* p)
{
    Addr a;
    std::copy(p, p + 6, a.begin());
    return a;
}

}  // namespace

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) append(out, p);
    return out;
}

FakeController::FakeController(const Config& c) : cfg(c)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    fd_ = sv[0];
    host_fd_ = sv[1];
    hci_h4_sim_attach(host_fd_);
}

FakeController::~FakeController()
{
    if (fd_ >= 0) ::close(fd_);
    if (host_fd_ >= 0) ::close(host_fd_);
}

std::vector<uint16_t> FakeController::opcodes() const
{
    std::vector<uint16_t> out;
    for (const auto& c : commands) out.push_back(c.opcode);
    return out;
}

bool FakeController::pump()
{
    for (int round = 0; round < 100000; ++round) {
        if (!os_sim_pump()) return false;
        bool moved = read_host();
        if (hci_h4_sim_interrupt()) moved = true;
        if (!moved) return true;
    }
    return false;
}

void FakeController::write(const Bytes& h4)
{
    size_t done = 0;
    while (fd_ >= 0 && done < h4.size()) {
        const ssize_t n = ::send(fd_, h4.data() + done, h4.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void FakeController::send_raw(const Bytes& h4)
{
    write(h4);
}

void FakeController::send_event(uint8_t code, const Bytes& params)
{
    write(cat({{kEvt, code, uint8_t(params.size())}, params}));
}

void FakeController::send_le_event(uint8_t sub, const Bytes& params)
{
    send_event(kEvLeMeta, cat({{sub}, params}));
}

uint8_t FakeController::status_of(uint16_t opcode) const
{
    auto it = status_.find(opcode);
    return it == status_.end() ? 0 : it->second;
}

void FakeController::out(uint16_t opcode, const Bytes& h4)
{
    if (held_ops_.count(opcode))
        held_out_[opcode].push_back(h4);
    else
        write(h4);
}

void FakeController::release(uint16_t opcode)
{
    held_ops_.erase(opcode);
    auto waiting = std::move(held_out_[opcode]);
    held_out_.erase(opcode);
    for (const auto& h4 : waiting) write(h4);
}

void FakeController::complete(uint16_t opcode, const Bytes& ret)
{
    const Bytes p = cat({{cfg.ncmd}, le16(opcode), {status_of(opcode)}, ret});
    out(opcode, cat({{kEvt, kEvCmdCmpl, uint8_t(p.size())}, p}));
}

void FakeController::status(uint16_t opcode)
{
    const Bytes p = cat({{status_of(opcode), cfg.ncmd}, le16(opcode)});
    out(opcode, cat({{kEvt, kEvCmdStatus, uint8_t(p.size())}, p}));
}

void FakeController::conn_cmpl(uint8_t st, uint16_t handle, uint8_t role, uint8_t peer_type,
                               const Addr& peer)
{
    Bytes p = cat({{st}, le16(handle), {role, peer_type}, Bytes(peer.begin(), peer.end())});
    if (cfg.enhanced_conn_cmpl) append(p, Bytes(12, 0));  // no resolvable private addresses
    append(p, cat({le16(0x0028), le16(0), le16(0x01F4), {0x00}}));
    send_le_event(cfg.enhanced_conn_cmpl ? 0x0A : 0x01, p);
}

void FakeController::on_command(uint16_t op, const Bytes& p)
{
    commands.push_back({op, p});
    if (!cfg.answer) return;
    const uint8_t st = status_of(op);
    const auto handle_of = [&]() { return p.size() >= 2 ? u16(p.data()) : uint16_t(0); };
    const auto event_out = [&](uint8_t code, const Bytes& params) {
        out(op, cat({{kEvt, code, uint8_t(params.size())}, params}));
    };
    switch (op) {
        case 0x1009:  // Read BD_ADDR
            complete(op, Bytes(cfg.bd_addr.begin(), cfg.bd_addr.end()));
            return;
        case 0x1002:  // Read Local Supported Commands
            complete(op, Bytes(64, 0));
            return;
        case 0x1005:  // Read Buffer Size
            complete(op, cat({le16(cfg.acl_len), {0}, le16(cfg.acl_num), le16(0)}));
            return;
        case 0x1001:  // Read Local Version Information
            complete(op, cat({{cfg.hci_version},
                              le16(0x0001),
                              {cfg.hci_version},
                              le16(kManufacturer),
                              le16(0x0001)}));
            return;
        case 0x1003:  // Read Local Supported Features: LE, no BR/EDR
            complete(op, {0, 0, 0, 0, 0x60, 0, 0, 0});
            return;
        case 0x0C33:  // Host Buffer Size
            if (p.size() >= 7) {
                host_acl_len = u16(p.data());
                host_acl_num = u16(p.data() + 3);
            }
            complete(op, {});
            return;
        case 0x0C31:  // Set Controller To Host Flow Control
            host_flow_control = !p.empty() && (p[0] & 1);
            complete(op, {});
            return;
        case 0x0C35:  // Host Number Of Completed Packets: no event
            for (size_t i = 0; !p.empty() && i < p[0] && 1 + 4 * (i + 1) <= p.size(); ++i) {
                const uint16_t n = u16(p.data() + 3 + 4 * i);
                host_credits_returned += n;
                to_host_out_ = uint16_t(to_host_out_ > n ? to_host_out_ - n : 0);
            }
            send_to_host();
            return;
        case 0x2003:  // LE Read Local Supported Features
            complete(op, {0x21, uint8_t(cfg.le_2m_phy ? 0x01 : 0x00), 0, 0, 0, 0, 0, 0});
            return;
        case 0x201C:  // LE Read Supported States
            complete(op, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00});
            return;
        case 0x2002:  // LE Read Buffer Size
            complete(op, cat({le16(cfg.le_acl_len), {cfg.le_acl_num}}));
            return;
        case 0x200F:  // LE Read White List Size
            complete(op, {cfg.white_list_size});
            return;
        case 0x200D:  // LE Create Connection
            status(op);
            if (st == 0 && p.size() >= 12) {
                connect_pending_ = true;
                connecting_type_ = p[5];
                connecting_ = addr_at(p.data() + 6);
            }
            return;
        case 0x200E:  // LE Create Connection Cancel
            if (!connect_pending_) {
                status_[op] = 0x0C;  // nothing to cancel: command disallowed
                complete(op, {});
                status_.erase(op);
                return;
            }
            complete(op, {});
            if (st == 0) {
                connect_pending_ = false;
                Bytes ev = cat({{0x02},
                                le16(0),
                                {0x00, connecting_type_},
                                Bytes(connecting_.begin(), connecting_.end())});
                if (cfg.enhanced_conn_cmpl) append(ev, Bytes(12, 0));
                append(ev, cat({le16(0), le16(0), le16(0), {0}}));
                send_le_event(cfg.enhanced_conn_cmpl ? 0x0A : 0x01, ev);
            }
            return;
        case 0x0406:  // Disconnect
            status(op);
            if (st == 0) {
                const uint16_t h = handle_of();
                in_flight_ -= std::min<uint32_t>(in_flight_, nocp_[h]);
                nocp_.erase(h);
                event_out(kEvDisconnCmpl, cat({{0}, le16(h), {0x16}}));
            }
            return;
        case 0x2013:  // LE Connection Update
            status(op);
            if (st == 0 && p.size() >= 14)
                event_out(kEvLeMeta, cat({{0x03, 0},
                                          le16(handle_of()),
                                          le16(u16(&p[4])),
                                          le16(u16(&p[6])),
                                          le16(u16(&p[8]))}));
            return;
        case 0x2016:  // LE Read Remote Features
            status(op);
            if (st == 0)
                event_out(kEvLeMeta, cat({{0x04, 0},
                                          le16(handle_of()),
                                          {0x21, uint8_t(cfg.le_2m_phy), 0, 0, 0, 0, 0, 0}}));
            return;
        case 0x041D:  // Read Remote Version Information
            status(op);
            if (st == 0)
                event_out(kEvRemoteVersion, cat({{0},
                                                 le16(handle_of()),
                                                 {cfg.hci_version},
                                                 le16(kManufacturer),
                                                 le16(0x0002)}));
            return;
        case 0x2030:  // LE Read PHY
            complete(op, cat({le16(handle_of()), {1, 1}}));
            return;
        case 0x2032:  // LE Set PHY
            status(op);
            if (st == 0 && cfg.le_2m_phy)
                event_out(kEvLeMeta, cat({{0x0C, 0}, le16(handle_of()), {2, 2}}));
            return;
        case 0x2019: {  // LE Enable Encryption: handle, Rand, EDIV, LTK
            status(op);
            if (st != 0 || p.size() < 28 || air_encryption) return;
            const uint16_t h = handle_of();
            central_ltk[h] = Bytes(p.begin() + 12, p.begin() + 28);
            central_rand[h] = Bytes(p.begin() + 2, p.begin() + 12);
            // the peer's key, when the test gave one, must be the same
            const auto k = peer_ltk.find(h);
            const uint8_t result = k != peer_ltk.end() && k->second != central_ltk[h] ? 0x06 : 0;
            if (result == 0 && encrypted_.count(h) != 0)
                event_out(kEvKeyRefresh, cat({{0}, le16(h)}));
            else
                event_out(kEvEncryptChange, cat({{result}, le16(h), {uint8_t(result == 0)}}));
            if (result == 0) encrypted_.insert(h);
            return;
        }
        case 0x201A: {  // LE Long Term Key Request Reply: handle, LTK
            const uint16_t h = handle_of();
            complete(op, le16(h));
            if (st != 0 || p.size() < 18 || air_encryption) return;
            peripheral_ltk[h] = Bytes(p.begin() + 2, p.begin() + 18);
            const auto k = peer_ltk.find(h);
            if (k != peer_ltk.end() && k->second != peripheral_ltk[h]) return;  // no link key
            if (encrypted_.count(h) != 0)
                event_out(kEvKeyRefresh, cat({{0}, le16(h)}));
            else
                event_out(kEvEncryptChange, cat({{0}, le16(h), {1}}));
            encrypted_.insert(h);
            return;
        }
        case 0x201B:  // LE Long Term Key Request Negative Reply
            complete(op, le16(handle_of()));
            ltk_refused.insert(handle_of());
            return;
        case 0x2017: {  // LE Encrypt: key and plaintext least significant byte first
            uint8_t key[16], plain[16], enc[16];
            for (int i = 0; i < 16 && p.size() >= 32; ++i) {
                key[i] = p[15 - i];
                plain[i] = p[31 - i];
            }
            Bytes r(16, 0);
            if (p.size() >= 32 && aes128_ecb_encrypt(plain, key, enc))
                for (int i = 0; i < 16; ++i) r[i] = enc[15 - i];
            complete(op, r);
            return;
        }
        case 0x2018: {  // LE Rand
            Bytes r;
            if (!rand_script.empty()) {
                r = rand_script.front();
                rand_script.pop_front();
                complete(op, r);
                return;
            }
            for (int i = 0; i < 8; ++i) r.push_back(uint8_t(rand_ >> (8 * i)));
            rand_ = rand_ * 6364136223846793005ull + 1442695040888963407ull;
            complete(op, r);
            return;
        }
        case 0x201F:  // LE Test End
            complete(op, le16(0x0010));
            return;
        case 0x2022:  // LE Set Data Length
            complete(op, le16(handle_of()));
            if (st == 0 && p.size() >= 6)
                event_out(kEvLeMeta, cat({{0x07},
                                          le16(handle_of()),
                                          le16(u16(&p[2])),
                                          le16(u16(&p[4])),
                                          le16(27),
                                          le16(328)}));
            return;
        case 0x1405:  // Read RSSI
            complete(op, cat({le16(handle_of()), {uint8_t(-60)}}));
            return;
        default:  // every other command: a status alone
            complete(op, {});
            return;
    }
}

void FakeController::on_acl(const Bytes& pkt)
{
    const uint16_t word = u16(pkt.data());
    const uint16_t h = word & 0x0FFF;
    const uint8_t pb = uint8_t((word >> 12) & 3);
    Bytes data(pkt.begin() + 4, pkt.end());
    host_acl.push_back({h, pb, data});
    if (!cfg.answer) return;

    Bytes& r = reasm_[h];
    if (pb != 1) r.clear();
    append(r, data);
    if (r.size() >= 4 && r.size() >= size_t(4 + u16(r.data()))) {
        const Bytes done = std::move(r);
        r.clear();
        frames[h].push_back(done);
        if (on_frame) on_frame(h, done);
    }

    const uint32_t buffers =
        cfg.le_acl_num != 0 && cfg.le_acl_len != 0 ? cfg.le_acl_num : cfg.acl_num;
    ++in_flight_;
    max_in_flight = std::max(max_in_flight, in_flight_);
    if (in_flight_ > buffers) ++overruns;
    if (hold_nocp_) {
        if (nocp_[h]++ == 0) nocp_order_.push_back(h);
        return;
    }
    --in_flight_;
    send_event(kEvNumCmplPkts, cat({{1}, le16(h), le16(1)}));
}

void FakeController::flush_completed()
{
    Bytes p = {0};
    for (uint16_t h : nocp_order_) {
        auto it = nocp_.find(h);
        if (it == nocp_.end() || it->second == 0) continue;
        append(p, cat({le16(h), le16(it->second)}));
        in_flight_ -= std::min<uint32_t>(in_flight_, it->second);
        ++p[0];
    }
    nocp_.clear();
    nocp_order_.clear();
    if (p[0] != 0) send_event(kEvNumCmplPkts, p);
}

bool FakeController::read_host()
{
    bool any = false;
    uint8_t chunk[2048];
    for (;;) {
        const ssize_t n = fd_ < 0 ? -1 : ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        rx_.insert(rx_.end(), chunk, chunk + n);
    }
    for (;;) {
        if (rx_.empty()) break;
        size_t need;
        if (rx_[0] == kCmd)
            need = rx_.size() < 4 ? 0 : 4 + size_t(rx_[3]);
        else if (rx_[0] == kAcl)
            need = rx_.size() < 5 ? 0 : 5 + size_t(u16(&rx_[3]));
        else {
            std::fprintf(stderr, "fake controller: packet type 0x%02x from the host\n", rx_[0]);
            rx_.erase(rx_.begin());
            continue;
        }
        if (need == 0 || rx_.size() < need) break;
        const uint8_t type = rx_[0];
        Bytes pkt(rx_.begin() + 1, rx_.begin() + long(need));
        rx_.erase(rx_.begin(), rx_.begin() + long(need));
        if (type == kCmd) {
            const Bytes params(pkt.begin() + 3, pkt.end());
            on_command(u16(pkt.data()), params);
            if (on_cmd) on_cmd(u16(pkt.data()), params);
        } else
            on_acl(pkt);
        any = true;
    }
    return any;
}

void FakeController::send_to_host()
{
    while (!to_host_.empty() && (!host_flow_control || to_host_out_ < host_acl_num)) {
        write(to_host_.front());
        to_host_.pop_front();
        if (host_flow_control) ++to_host_out_;
    }
}

void FakeController::adv_reports(const std::vector<Report>& reports)
{
    Bytes p = {uint8_t(reports.size())};
    for (const auto& r : reports)
        append(p, cat({{r.type, r.addr_type},
                       Bytes(r.addr.begin(), r.addr.end()),
                       {uint8_t(r.data.size())},
                       r.data,
                       {uint8_t(r.rssi)}}));
    send_le_event(0x02, p);
}

void FakeController::connect_peripheral(uint16_t handle, const Addr& peer, uint8_t peer_type,
                                        uint8_t st)
{
    conn_cmpl(st, handle, 1, peer_type, peer);
}

void FakeController::accept_connection(uint16_t handle, uint8_t st)
{
    if (!connect_pending_) return;
    connect_pending_ = false;
    conn_cmpl(st, handle, 0, connecting_type_, connecting_);
}

void FakeController::accept_connection_from(uint16_t handle, const Addr& peer, uint8_t peer_type)
{
    if (!connect_pending_) return;
    connect_pending_ = false;
    conn_cmpl(0, handle, 0, peer_type, peer);
}

void FakeController::disconnect(uint16_t handle, uint8_t reason)
{
    in_flight_ -= std::min<uint32_t>(in_flight_, nocp_[handle]);
    nocp_.erase(handle);
    send_event(kEvDisconnCmpl, cat({{0}, le16(handle), {reason}}));
}

void FakeController::conn_update(uint16_t handle, uint16_t interval, uint16_t latency,
                                 uint16_t timeout)
{
    send_le_event(0x03, cat({{0}, le16(handle), le16(interval), le16(latency), le16(timeout)}));
}

void FakeController::peer_send(uint16_t handle, uint16_t cid, const Bytes& payload, uint16_t frag,
                               uint8_t first_pb)
{
    const Bytes frame = cat({le16(uint16_t(payload.size())), le16(cid), payload});
    const size_t step = frag != 0 ? frag : (host_acl_len != 0 ? host_acl_len : 27);
    for (size_t at = 0; at < frame.size(); at += step) {
        const size_t n = std::min(step, frame.size() - at);
        const uint8_t pb = at == 0 ? first_pb : 1;
        to_host_.push_back(cat({{kAcl},
                                le16(uint16_t(handle | pb << 12)),
                                le16(uint16_t(n)),
                                Bytes(frame.begin() + long(at), frame.begin() + long(at + n))}));
    }
    send_to_host();
}

void FakeController::peer_acl(uint16_t handle, uint8_t pb, const Bytes& data)
{
    to_host_.push_back(
        cat({{kAcl}, le16(uint16_t(handle | pb << 12)), le16(uint16_t(data.size())), data}));
    send_to_host();
}

void FakeController::hardware_error(uint8_t code)
{
    send_event(kEvHwError, {code});
}

void FakeController::start_encryption(uint16_t handle, const Bytes& rand8, uint16_t ediv)
{
    send_le_event(0x05, cat({le16(handle), rand8, le16(ediv)}));
}

void FakeController::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace fakectl
