// The security engine stand-in as a filter, for the cross-check against python3-cryptography
// and Scapy: each input line "op key-hex message-hex out-length" gives one line, the output in
// hex. Ops: sha1, md5, aesenc, aesdec, unwrap, rc4, cmac, tkip (the key of tkip is 8 bytes, the
// message begins with the 16-byte Michael header).

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "wlan_fwtest_sim.h"
#include "wlan_mac_sim.h"

namespace {

std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

std::string hex(const std::vector<uint8_t>& v)
{
    std::string s;
    char t[3];
    for (uint8_t b : v) {
        std::snprintf(t, sizeof t, "%02x", b);
        s += t;
    }
    return s;
}

}  // namespace

int main()
{
    wlan_mac_sim_reset();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op, key_hex, msg_hex;
        unsigned out_len = 0;
        in >> op >> key_hex >> msg_hex >> out_len;
        if (key_hex == "-") key_hex.clear();
        if (msg_hex == "-") msg_hex.clear();
        std::vector<uint8_t> key = unhex(key_hex), msg = unhex(msg_hex), out(out_len);
        static const uint8_t kNone = 0;
        const uint8_t* m = msg.empty() ? &kNone : msg.data();
        if (op == "tkip") {
            // the header into the packet buffer's header area, the message after it
            for (size_t i = 0; i < 16 && i < msg.size(); ++i)
                wlan_mac_sim_poke8(0x40094600u + uint32_t(i), msg[i]);
            FillMichaelPacketInfo_5934D_ROM(0, 6, 12, 16, 1);
            FillParameterIpsec_5934D_ROM(0x100, 0, uint16_t(msg.size() - 16), 8, 0x8A0);
            TkipMicIpsec_5934D_ROM(key.data(), msg.data() + 16, out.data(), uint16_t(out_len));
        } else if (op == "cmac") {
            uint16_t n = uint16_t(out_len);
            AES_CMAC_1W_5934D_ROM(m, uint16_t(msg.size()), key.data(), uint16_t(key.size()),
                                  out.data(), &n);
        } else {
            FillParameterIpsec_5934D_ROM(0, 0, uint16_t(msg.size()), uint16_t(key.size()), 0);
            auto fn = op == "sha1"     ? HmacSha1Ipsec_5934D_ROM
                      : op == "md5"    ? HmcMd5Ipsec_5934D_ROM
                      : op == "aesenc" ? Aes128EncIpsec_5934D_ROM
                      : op == "aesdec" ? Aes128DecIpsec_5934D_ROM
                      : op == "unwrap" ? AesUnwrapIpsec_5934D_ROM
                      : op == "rc4"    ? RC4Ipsec_5934D_ROM
                                       : nullptr;
            if (!fn) {
                std::cout << "unknown op " << op << std::endl;
                continue;
            }
            fn(key.data(), m, out.data(), uint16_t(out_len));
        }
        std::cout << hex(out) << std::endl;
    }
    return 0;
}
