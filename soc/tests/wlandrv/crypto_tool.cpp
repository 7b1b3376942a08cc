// The security pieces on standard input, for the cross-check scripts: one request a line,
// the operation then its arguments (numbers in decimal, byte strings in hex, "-" for an empty
// one), one answer a line ("error" for a request it cannot read).
//
//   enc HDRLEN FC0 PLEN TK FRAME  -> FRAME-WITH-MIC MIC   (ram_patch_aes_80211_encrypt)
//   dec HDRLEN FC0 PLEN TK FRAME  -> OK FRAME MIC         (ram_patch_aes_80211_decrypt;
//                                                           PLEN counts the MIC)
//   wrap KEK PLAIN                -> CIPHER | fail
//   unwrap KEK CIPHER             -> A-AND-PLAIN | fail
//   ptk AKMP A1 A2 N1 N2 PMK LEN  -> PTK
//   gtk AKMP AA GNONCE GMK LEN    -> GTK
//   pmkid AKMP AA SPA PMK LEN     -> PMKID
//   macenc KEYTEXT MAC            -> ENCRYPTED | fail
//   prf256|prf384 KEY LABEL DATA LEN -> OUT | fail
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "wlandrv_pmksa.h"
#include "wlandrv_wpacrypto.h"
#include "wlx_crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool from_hex(const std::string& s, Bytes& out)
{
    out.clear();
    if (s == "-") return true;
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return n ? s : "-";
}
std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}

std::string answer(const std::string& line)
{
    std::istringstream in(line);
    std::string op;
    in >> op;
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    auto num = [&](size_t i, uint32_t& v) {
        if (i >= w.size()) return false;
        try {
            v = uint32_t(std::stoul(w[i]));
        } catch (...) {
            return false;
        }
        return true;
    };
    auto bytes = [&](size_t i, Bytes& b) { return i < w.size() && from_hex(w[i], b); };

    uint32_t a, b, len;
    Bytes k, f, x, y, z, p;
    if ((op == "enc" || op == "dec") && w.size() == 5 && num(0, a) && num(1, b) && num(2, len) &&
        bytes(3, k) && bytes(4, f) && k.size() == 16 && f.size() >= len + 8) {
        uint8_t mic[8];
        if (op == "enc") {
            f.resize(f.size() + 8);
            ram_patch_aes_80211_encrypt(f.data(), a, len, k.data(), uint8_t(b), mic);
            return hex(f) + " " + hex(mic, 8);
        }
        const int ok = ram_patch_aes_80211_decrypt(f.data(), a, len, k.data(), uint8_t(b), mic);
        return std::to_string(ok) + " " + hex(f) + " " + hex(mic, 8);
    }
    if (op == "wrap" && w.size() == 2 && bytes(0, k) && bytes(1, x)) {
        static const uint8_t iv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
        Bytes out(x.size() + 8);
        uint32_t out_len = 0;
        if (ram_patch_rom_AES_WRAP(x.data(), uint32_t(x.size()), iv, 8, k.data(),
                                   uint32_t(k.size()), out.data(), &out_len) != 0)
            return "fail";
        out.resize(out_len);
        return hex(out);
    }
    if (op == "unwrap" && w.size() == 2 && bytes(0, k) && bytes(1, x)) {
        Bytes out(x.size());
        if (ram_patch_rom_AES_UnWRAP(x.data(), uint32_t(x.size()), k.data(), uint32_t(k.size()),
                                     out.data()) != 0)
            return "fail";
        return hex(out);
    }
    if (op == "ptk" && w.size() == 7 && num(0, a) && bytes(1, x) && bytes(2, y) && bytes(3, z) &&
        bytes(4, p) && bytes(5, k) && num(6, len) && x.size() == 6 && y.size() == 6 &&
        z.size() == 32 && p.size() == 32) {
        Bytes out(len);
        ram_patch_rom_psk_CalcPTK(a, x.data(), y.data(), z.data(), p.data(), k.data(),
                                  uint32_t(k.size()), out.data(), len);
        return hex(out);
    }
    if (op == "gtk" && w.size() == 5 && num(0, a) && bytes(1, x) && bytes(2, z) && bytes(3, k) &&
        num(4, len) && x.size() == 6 && z.size() == 32) {
        Bytes out(len);
        ram_patch_rom_psk_CalcGTK(a, x.data(), z.data(), k.data(), uint32_t(k.size()), out.data(),
                                  len);
        return hex(out);
    }
    if (op == "pmkid" && w.size() == 5 && num(0, a) && bytes(1, x) && bytes(2, y) && bytes(3, k) &&
        num(4, len) && x.size() == 6 && y.size() == 6) {
        Bytes out(len);
        ram_patch_rom_psk_CalcPMKID(a, x.data(), y.data(), k.data(), uint32_t(k.size()), out.data(),
                                    len);
        return hex(out);
    }
    if (op == "macenc" && w.size() == 2 && bytes(0, k) && bytes(1, x) && x.size() == 6) {
        const std::string key(k.begin(), k.end());
        uint8_t out[16];
        if (wlx_pmksa_cache_encrypt_macaddr(key.c_str(), x.data(), out) != 0) return "fail";
        return hex(out, 16);
    }
    if ((op == "prf256" || op == "prf384") && w.size() == 4 && bytes(0, k) && bytes(1, x) &&
        bytes(2, y) && num(3, len)) {
        const std::string label(x.begin(), x.end());
        Bytes out(len);
        const int rc = op == "prf256" ? sha256_prf(k.data(), uint32_t(k.size()), label.c_str(),
                                                   y.data(), uint32_t(y.size()), out.data(), len)
                                      : sha384_prf(k.data(), uint32_t(k.size()), label.c_str(),
                                                   y.data(), uint32_t(y.size()), out.data(), len);
        return rc == 0 ? hex(out) : "fail";
    }
    return "error";
}

}  // namespace

int main()
{
    for (std::string line; std::getline(std::cin, line);) std::cout << answer(line) << std::endl;
    return 0;
}
