// The openssl command line (Debian's openssl) as a peer of the crypto tests: HMAC through
// "openssl mac", PBKDF2 through "openssl kdf", the AES key wrap through "openssl enc
// -id-aes128-wrap". Inputs go through files named after the process; a missing openssl fails
// the test that asked, naming it.
#ifndef SOC_TESTS_WLANDRV_OPENSSL_CLI_H
#define SOC_TESTS_WLANDRV_OPENSSL_CLI_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vectors.h"

#ifndef WLANDRV_OPENSSL
#define WLANDRV_OPENSSL "openssl"
#endif

// Standard output of the command line (standard error is dropped); empty on failure.
inline std::string openssl_run(const std::string& args)
{
    const std::string cmd = std::string(WLANDRV_OPENSSL) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start the peer openssl";
        return {};
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (rc != 0) {
        ADD_FAILURE() << "the peer openssl failed (is Debian's openssl installed?): " << cmd;
        return {};
    }
    return out;
}

inline std::string openssl_input(const Bytes& data)
{
    const std::string path = "openssl_in_" + std::to_string(getpid()) + ".bin";
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
}

// HMAC with digest SHA1, SHA256 or SHA384.
inline Bytes openssl_hmac(const std::string& digest, const Bytes& key, const Bytes& data)
{
    const std::string in = openssl_input(data);
    const std::string out = openssl_run("mac -digest " + digest + " -macopt hexkey:" + to_hex(key) +
                                        " -in " + in + " HMAC");
    std::remove(in.c_str());
    return hex_bytes(out);
}

// PBKDF2-HMAC-SHA-1 with 4096 iterations, 32 bytes (the IEEE 802.11 pass-phrase mapping).
inline Bytes openssl_pbkdf2_psk(const std::string& passphrase, const std::string& ssid)
{
    return hex_bytes(openssl_run("kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:'" + passphrase +
                                 "' -kdfopt salt:'" + ssid + "' -kdfopt iter:4096 PBKDF2"));
}

// RFC 3394 wrap with a 128-bit KEK and the initial value A6A6A6A6A6A6A6A6.
inline Bytes openssl_wrap128(const Bytes& kek, const Bytes& plain)
{
    const std::string in = openssl_input(plain);
    const std::string out =
        openssl_run("enc -id-aes128-wrap -iv A6A6A6A6A6A6A6A6 -K " + to_hex(kek) + " -in " + in);
    std::remove(in.c_str());
    return Bytes(out.begin(), out.end());
}

#endif
