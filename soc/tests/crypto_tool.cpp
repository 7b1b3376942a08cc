// The crypto toolbox on the command line, for the cross-check against python3-cryptography.
// One request a line on standard input, one answer a line on standard output; every value is
// hex in the toolbox's own byte order (see bt_crypto.h):
//   aes KEY PLAIN        -> encrypted
//   f4 U V X Z           -> value
//   f5 W N1 N2 A1 A2     -> mac_key ltk
//   f6 W N1 N2 R IO A1 A2 -> value
//   g2 U V X Y           -> value (8 hex digits)
//   ah K R               -> hash
//   key RANDOM           -> public private
//   valid PUBLIC         -> 1 or 0
//   dh PUBLIC PRIVATE    -> secret, or "fail"
// A malformed request is answered "error".

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bt_crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool from_hex(const std::string& s, size_t n, Bytes& out)
{
    if (s.size() != 2 * n) return false;
    out.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        unsigned v;
        if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = uint8_t(v);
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
    return s;
}

std::string answer(const std::string& line)
{
    std::istringstream in(line);
    std::string op;
    std::vector<std::string> w;
    in >> op;
    for (std::string t; in >> t;) w.push_back(t);
    auto args = [&](std::initializer_list<size_t> sizes, std::vector<Bytes>& v) {
        if (w.size() != sizes.size()) return false;
        v.clear();
        size_t i = 0;
        for (size_t n : sizes) {
            v.emplace_back();
            if (!from_hex(w[i++], n, v.back())) return false;
        }
        return true;
    };
    std::vector<Bytes> a;
    uint8_t out[64], out2[32];
    if (op == "aes" && args({16, 16}, a)) {
        if (!aes128_ecb_encrypt(a[1].data(), a[0].data(), out)) return "fail";
        return hex(out, 16);
    }
    if (op == "f4" && args({32, 32, 16, 1}, a)) {
        if (!bt_crypto_f4(a[0].data(), a[1].data(), a[2].data(), a[3][0], out)) return "fail";
        return hex(out, 16);
    }
    if (op == "f5" && args({32, 16, 16, 7, 7}, a)) {
        if (!bt_crypto_f5(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), out,
                          out2))
            return "fail";
        return hex(out, 16) + " " + hex(out2, 16);
    }
    if (op == "f6" && args({16, 16, 16, 16, 3, 7, 7}, a)) {
        if (!bt_crypto_f6(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(),
                          a[5].data(), a[6].data(), out))
            return "fail";
        return hex(out, 16);
    }
    if (op == "g2" && args({32, 32, 16, 16}, a)) {
        uint32_t v;
        if (!bt_crypto_g2(a[0].data(), a[1].data(), a[2].data(), a[3].data(), &v)) return "fail";
        char b[9];
        std::snprintf(b, sizeof b, "%08x", v);
        return b;
    }
    if (op == "ah" && args({16, 3}, a)) {
        if (!bt_crypto_ah(a[0].data(), a[1].data(), out)) return "fail";
        return hex(out, 3);
    }
    if (op == "key" && args({32}, a)) {
        if (!ecc_make_key(out, out2, a[0].data())) return "fail";
        return hex(out, 64) + " " + hex(out2, 32);
    }
    if (op == "valid" && args({64}, a)) return ecc_validate_key(a[0].data()) ? "1" : "0";
    if (op == "dh" && args({64, 32}, a)) {
        if (!ecdh_shared_secret(a[0].data(), a[1].data(), out)) return "fail";
        return hex(out, 32);
    }
    return "error";
}

}  // namespace

int main()
{
    for (std::string line; std::getline(std::cin, line);) std::cout << answer(line) << '\n';
    return 0;
}
