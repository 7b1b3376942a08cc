// The Link Layer's encryption of a connection as the controller pair models it (Bluetooth Core
// Specification, Vol 6 Part B 5.1.3 and Part E): the session key SK = AES-128(LTK, SKD) with
// SKD = SKD_P || SKD_C, the IV = IV_P || IV_C (the central's halves least significant), and
// AES-CCM over each data channel PDU: a 13-byte nonce of the 39-bit packet counter, the
// direction bit (1 from the central) and the IV; the first header byte with NESN, SN and MD
// masked as the additional data; a 4-byte MIC after the payload.
//
// Every value is least significant byte first, as the air and HCI carry it.
#pragma once

#include <cstdint>
#include <vector>

namespace llcrypt {

using Bytes = std::vector<uint8_t>;

// AES-128 in the Bluetooth Core Specification's byte order (key and data least significant first).
Bytes aes(const Bytes& key, const Bytes& plain);
Bytes session_key(const Bytes& ltk, const Bytes& skd_c, const Bytes& skd_p);

// One side's cipher of a link: its own session key and the IV, with a packet counter per
// direction.
class Cipher {
   public:
    Cipher(const Bytes& sk, const Bytes& iv_c, const Bytes& iv_p, bool central);
    // The payload encrypted with its MIC appended; the sender's counter moves on.
    Bytes seal(uint8_t header, const Bytes& payload);
    // The payload of a PDU from the other side, or false when its MIC fails (the counter
    // moves on either way).
    bool open(uint8_t header, const Bytes& sealed, Bytes* payload);
    uint64_t tx_counter() const { return tx_; }
    uint64_t rx_counter() const { return rx_; }

   private:
    Bytes sk_, iv_;
    bool central_;
    uint64_t tx_ = 0, rx_ = 0;
    Bytes nonce(uint64_t counter, bool from_central) const;
};

}  // namespace llcrypt
