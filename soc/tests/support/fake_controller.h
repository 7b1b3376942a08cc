// A fake LE controller for the HCI tests: it speaks H4 over a socketpair whose other end is
// the host's H4 transport (h4_sim.h), answers the host's commands with events whose return
// parameters have the Bluetooth Core Specification's sizes, and plays the far side of the
// links: a scripted peer whose L2CAP frames it sends to the host in ACL fragments, and which
// reassembles what the host sends it.
//
// Everything runs on the test's thread: pump() lets the stack's tasks run until they are
// idle, answers what the host wrote, raises the transport's receive interrupt for what it
// wrote back, and goes round until nothing moves. The controller writes no capture: the
// captures of a session are the host's own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakectl {

using Bytes = std::vector<uint8_t>;
using Addr = std::array<uint8_t, 6>;  // HCI order, least significant byte first

struct Config {
    Addr bd_addr = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};  // 11:22:33:44:55:66
    uint16_t acl_len = 27;     // Read Buffer Size: ACL data packet length
    uint16_t acl_num = 8;      // Read Buffer Size: total ACL data packets
    uint16_t le_acl_len = 27;  // LE Read Buffer Size (0 with le_acl_num 0: shared buffers)
    uint8_t le_acl_num = 4;
    uint8_t hci_version = 9;  // 9: Core 5.0; 5 and below skip Set Event Mask
    bool le_2m_phy = true;    // LE feature bit 8
    uint8_t ncmd = 1;         // Num_HCI_Command_Packets of every Command Complete / Status
    uint8_t white_list_size = 8;
    bool enhanced_conn_cmpl = false;  // LE Enhanced Connection Complete instead of the plain one
    bool answer = true;               // false: record what the host sends and answer nothing
};

// A command the host wrote.
struct Cmd {
    uint16_t opcode;
    Bytes params;
};

// An ACL packet the host wrote: handle, boundary flag, data.
struct Acl {
    uint16_t handle;
    uint8_t pb;
    Bytes data;
};

class FakeController {
   public:
    explicit FakeController(const Config& cfg = Config{});
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    Config cfg;

    // Runs the stack and the controller until neither has anything left to do; false when
    // the stack's tasks could not come to rest.
    bool pump();

    // ---- knobs ----
    // The status every later answer to this opcode carries (0 again: normal).
    void set_status(uint16_t opcode, uint8_t status) { status_[opcode] = status; }
    // Answers to this opcode wait until release; they then go out in order.
    void hold(uint16_t opcode) { held_ops_.insert(opcode); }
    void release(uint16_t opcode);
    // Number Of Completed Packets for the host's ACL data: at once (one event per packet),
    // or held back until flush_completed, which reports them all in one event.
    void hold_completed(bool hold) { hold_nocp_ = hold; }
    void flush_completed();

    // ---- what the host did ----
    std::vector<Cmd> commands;
    std::vector<Acl> host_acl;
    std::vector<uint16_t> opcodes() const;
    // Complete L2CAP frames the host sent on each handle (basic header included).
    std::map<uint16_t, std::vector<Bytes>> frames;
    // Called with every command the host sent, after the controller answered it (the
    // controller pair's air listens here).
    std::function<void(uint16_t opcode, const Bytes& params)> on_cmd;
    // The scripted peer: called with every complete frame from the host; it may answer with
    // peer_send.
    std::function<void(uint16_t handle, const Bytes& frame)> on_frame;
    // The most host ACL packets the controller held at once, and how often the host sent
    // more than the controller's buffers (it never should).
    uint32_t max_in_flight = 0;
    uint32_t overruns = 0;
    // ACL packets to the host waiting for host credits, and the host's credit state.
    size_t acl_waiting() const { return to_host_.size(); }
    uint16_t host_acl_len = 0, host_acl_num = 0;  // from Host Buffer Size
    bool host_flow_control = false;
    uint32_t host_credits_returned = 0;  // counted from Host Number Of Completed Packets

    // ---- the far side ----
    void send_raw(const Bytes& h4);
    void send_event(uint8_t code, const Bytes& params);
    void send_le_event(uint8_t sub, const Bytes& params);
    // One advertising report event holding these reports.
    struct Report {
        uint8_t type;
        uint8_t addr_type;
        Addr addr;
        Bytes data;
        int8_t rssi;
    };
    void adv_reports(const std::vector<Report>& reports);
    // A peer connects to the advertising host: LE (Enhanced) Connection Complete, role 1.
    void connect_peripheral(uint16_t handle, const Addr& peer, uint8_t peer_type = 0,
                            uint8_t status = 0);
    // The peer the host's LE Create Connection names answers: role 0.
    void accept_connection(uint16_t handle, uint8_t status = 0);
    // The same for a connection by the filter accept list: the peer is the one that answered.
    void accept_connection_from(uint16_t handle, const Addr& peer, uint8_t peer_type);
    bool connect_pending() const { return connect_pending_; }
    // The link ends from the far side (0x13 remote user, 0x08 supervision time-out...).
    void disconnect(uint16_t handle, uint8_t reason);
    // The peer changes the connection parameters.
    void conn_update(uint16_t handle, uint16_t interval, uint16_t latency, uint16_t timeout);
    // The peer sends an L2CAP frame (cid, payload) cut into fragments of at most frag bytes
    // (0: the host's ACL length), the first with boundary flag first_pb (2 or 0), the others
    // 1. Fragments beyond the host's credits wait for Host Number Of Completed Packets.
    void peer_send(uint16_t handle, uint16_t cid, const Bytes& payload, uint16_t frag = 0,
                   uint8_t first_pb = 2);
    // One ACL packet of the peer's as it stands (boundary flag pb, data), for fragments no
    // well-behaved peer sends; it waits for host credits like the others.
    void peer_acl(uint16_t handle, uint8_t pb, const Bytes& data);
    void hardware_error(uint8_t code);
    // The central peer starts encryption: LE Long Term Key Request at the host.
    void start_encryption(uint16_t handle, const Bytes& rand8, uint16_t ediv);

    // ---- encryption ----
    // The key the peer holds for a link: a host key that differs fails the encryption
    // (status 0x06 at a central host, no Encryption Change at a peripheral one).
    std::map<uint16_t, Bytes> peer_ltk;
    // The controller pair carries out encryption on its air: the controller only answers the
    // commands.
    bool air_encryption = false;
    // What the host gave: its LE Enable Encryption key and Rand/EDIV, its LTK replies, the
    // links whose LTK request it refused.
    std::map<uint16_t, Bytes> central_ltk, central_rand, peripheral_ltk;
    std::set<uint16_t> ltk_refused;
    // LE Rand results to give, in order, before the controller's own sequence.
    std::deque<Bytes> rand_script;
    bool encrypted(uint16_t handle) const { return encrypted_.count(handle) != 0; }
    // The controller's end goes away: the transport sees the end of its input.
    void close();

    int host_fd() const { return host_fd_; }

   private:
    int fd_ = -1;
    int host_fd_ = -1;
    Bytes rx_;  // bytes from the host not yet a whole packet
    std::map<uint16_t, uint8_t> status_;
    std::set<uint16_t> held_ops_;
    std::map<uint16_t, std::vector<Bytes>> held_out_;  // answers waiting, by opcode
    bool hold_nocp_ = false;
    std::map<uint16_t, uint16_t> nocp_;  // completed, not yet reported, by handle
    std::vector<uint16_t> nocp_order_;
    uint32_t in_flight_ = 0;
    std::deque<Bytes> to_host_;  // ACL packets waiting for host credits
    uint16_t to_host_out_ = 0;   // ACL packets at the host not yet completed
    std::map<uint16_t, Bytes> reasm_;
    Addr connecting_{};
    uint8_t connecting_type_ = 0;
    bool connect_pending_ = false;
    uint64_t rand_ = 0x0123456789ABCDEFull;
    std::set<uint16_t> encrypted_;

    uint8_t status_of(uint16_t opcode) const;
    void write(const Bytes& h4);
    void out(uint16_t opcode, const Bytes& h4);        // an answer, unless held
    void complete(uint16_t opcode, const Bytes& ret);  // Command Complete: status, then ret
    void status(uint16_t opcode);                      // Command Status
    bool read_host();
    void on_command(uint16_t opcode, const Bytes& p);
    void on_acl(const Bytes& pkt);
    void send_to_host();
    void conn_cmpl(uint8_t status, uint16_t handle, uint8_t role, uint8_t peer_type,
                   const Addr& peer);
};

// Bytes of a little-endian 16-bit value.
inline Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes cat(std::initializer_list<Bytes> parts);

}  // namespace fakectl
