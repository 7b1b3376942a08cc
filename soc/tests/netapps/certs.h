// Test certificates, made with openssl when a test first asks for them (P-256 keys, valid for a
// day) in a folder of the test process: a CA, a server certificate for "localhost" from it, and
// a second CA with its own "localhost" certificate, which the first CA does not vouch for, and
// a certificate of the first CA for the address 127.0.0.1 (as a DNS name, which is how mbed TLS
// 2.28 compares a dotted address, and as an IP address).
#pragma once

#include <string>

namespace nettest {

struct TestCerts {
    bool ok = false;
    std::string error;
    std::string dir;
    // file paths
    std::string ca_pem, server_pem, server_key, server_combined;  // certificate then key
    std::string other_ca_pem, other_server_pem, other_server_key, other_server_combined;
    std::string ip_server_pem, ip_server_key;
    // the PEM texts
    std::string ca, server, key, other_ca;
};

const TestCerts& test_certs();

}  // namespace nettest
