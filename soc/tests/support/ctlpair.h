// Two LE controllers joined by an air of our own: the near one is the fake controller on the
// in-process stack's socketpair (stepped by the test), the far one answers a host in another
// process on a Unix socket in the test's folder. What one side's host does reaches the other
// side's host as the Link Layer would show it over HCI: advertising becomes Advertising Reports
// at a scanning side (with the scan response when the scan is active), LE Create Connection
// naming the advertiser, or by the filter accept list, gives LE Connection Complete on both
// sides (roles 0 and 1), ACL data arrives re-fragmented to the receiving host's length (what
// it gave in Host Buffer Size, else the controller's LE ACL length; to the far host no more
// at a time than its buffers when it turned controller-to-host flow control on) with
// Number Of Completed Packets to the sender, and Connection Update and Disconnect complete on
// both sides (the reason given at the far side, 0x16 at the near).
//
// Encryption follows the Bluetooth Core Specification (Vol 6 Part B 5.1.3): LE Enable
// Encryption at the central raises LE Long Term Key Request at the peripheral with its Rand and
// EDIV; on the reply each controller makes the session key from its own host's key and
// diversifiers of the pair's, and the LL_START_ENC_RSP of each side crosses the air AES-CCM
// encrypted, then every ACL PDU (cut to 27-byte LL PDUs). A MIC that fails ends the link with
// reason 0x3D (MIC Failure) on both sides and delivers nothing; a Negative Reply gives Encryption
// Change 0x06 at the central; encryption on an encrypted link gives Encryption Key Refresh
// Complete.
//
// The far side runs on a thread of its own; what it has for the near side waits until the test
// pumps the pair, so the in-process stack still runs only inside pump().
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "llcrypt.h"

namespace ctlpair {

using fakectl::Addr;
using fakectl::Bytes;

struct FarConfig {
    Addr bd_addr = {0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1};  // A1:A2:A3:A4:A5:A6
    uint16_t le_acl_len = 27;
    uint8_t le_acl_num = 4;
    uint16_t handle = 0x0080;  // the far side's own handle numbers
    // When set, the near side sees the far device at this address of air_type (a resolvable
    // private address, say) rather than at bd_addr, which its host still reads as its own.
    Addr air_addr = {};
    uint8_t air_type = 0;
};

class Pair {
   public:
    // near: the in-process stack's controller; path: the Unix socket to listen on.
    Pair(fakectl::FakeController& near, const std::string& path, const FarConfig& far = FarConfig{},
         uint16_t near_handle = 0x0040);
    ~Pair();
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Runs what the far side left for the near side and the near side itself until both rest.
    bool pump();
    // The link is lost (supervision time-out): Disconnection Complete 0x08 on both sides.
    void drop_link();
    // Knobs of the encryption: the next encrypted PDU on the air gets one bit flipped; the
    // peripheral's controller uses this key instead of its host's.
    void flip_bit_on_air() { flip_next_ = true; }
    void peripheral_key(const Bytes& ltk);
    bool encrypted() const { return encrypted_; }
    // Encrypted LL PDUs that crossed, and MIC failures seen.
    uint32_t sealed_pdus() const { return sealed_pdus_; }
    uint32_t mic_failures() const { return mic_failures_; }

    const FarConfig far;
    const uint16_t near_handle;
    // The far device's address and type as the near side sees them.
    const Addr& far_air() const { return far.air_addr == Addr{} ? far.bd_addr : far.air_addr; }
    uint8_t far_air_type() const { return far.air_addr == Addr{} ? uint8_t(0) : far.air_type; }
    // The far host's packets, last first, for the failure messages of waits.
    std::string far_log() const;
    bool far_connected() const { return far_host_fd_ >= 0; }
    bool link_up() const { return link_up_; }

   private:
    fakectl::FakeController& near_;
    std::string path_;
    int listen_fd_ = -1;
    std::atomic<int> far_host_fd_{-1};
    std::atomic<uint16_t> far_host_acl_len_{0};  // Host Buffer Size of the far host, 0 unsaid
    std::mutex acl_mu_;  // the far host's ACL flow control (never taken under mu_ and then mu_)
    std::deque<Bytes> far_acl_q_;
    bool far_flow_ = false;
    uint16_t far_host_acl_num_ = 0, far_in_host_ = 0;
    std::atomic<bool> far_acl_reset_{false};  // set when a link goes
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mu_;  // everything below
    std::deque<std::function<void()>> for_near_;
    std::deque<std::string> far_log_;
    bool far_adv_ = false, near_adv_ = false;
    bool far_scan_ = false, near_scan_ = false;
    bool far_active_ = false, near_active_ = false;
    Bytes far_adv_data_, far_rsp_data_, near_adv_data_, near_rsp_data_;
    bool far_connecting_ = false;
    bool near_connecting_ = false;
    Addr far_target_{};
    std::atomic<bool> link_up_{false};
    Bytes far_rx_;     // bytes from the far host not yet a packet
    Bytes far_reasm_;  // an L2CAP frame from the far host being put together

    // encryption (under mu_)
    std::atomic<bool> near_central_{false};
    bool enc_pending_ = false;
    std::atomic<bool> encrypted_{false};
    Bytes central_ltk_, enc_rand_, enc_ediv_, peripheral_key_;
    Bytes skd_c_, skd_p_, iv_c_, iv_p_;
    std::unique_ptr<llcrypt::Cipher> near_cipher_, far_cipher_;
    uint64_t seed_ = 0x5EEDC0DE12345678ull;
    std::atomic<bool> flip_next_{false};
    std::atomic<uint32_t> sealed_pdus_{0}, mic_failures_{0};

    Bytes random_bytes(size_t n);
    void start_encryption(bool near_is_central, const Bytes& p);
    void ltk_reply(const Bytes& ltk);
    void ltk_negative_reply();
    // true when the frame crossed the air (encrypted when the link is); false on a MIC failure
    bool cross_air(bool from_near, const Bytes& frame);
    void mic_failure();
    void to_central(uint8_t code, const Bytes& params);
    void to_both(uint8_t code, const Bytes& far_params, const Bytes& near_params);

    void serve();
    void far_packet(const Bytes& pkt);
    void far_command(uint16_t op, const Bytes& p);
    void far_acl(const Bytes& pkt);
    void far_write(const Bytes& h4);
    void far_acl_flush();
    void far_event(uint8_t code, const Bytes& params);
    void far_complete(uint16_t op, const Bytes& ret, uint8_t status = 0);
    void far_status(uint16_t op, uint8_t status = 0);
    void far_conn_cmpl(uint8_t role, const Addr& peer);
    void log_far(const char* dir, const Bytes& pkt);
    void post(std::function<void()> f);
    void near_command(uint16_t op, const Bytes& p);
    void near_frame(uint16_t handle, const Bytes& frame);
    void near_connect();
    void reports_to_near();
    void reports_to_far();
};

}  // namespace ctlpair
