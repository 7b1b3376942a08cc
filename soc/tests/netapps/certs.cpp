// Test certificates made with openssl.

#include "certs.h"

#include <memory>
#include <vector>

#include "peer.h"

namespace nettest {

namespace {

bool openssl(const std::vector<std::string>& args, std::string& error)
{
    std::vector<std::string> argv{NETAPPS_OPENSSL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int st = run_program(argv, &out, 20000);
    if (st != 0) {
        error = "openssl " + args[0] + " failed (" + std::to_string(st) + ")";
        return false;
    }
    return true;
}

// A CA: its key and self-signed certificate.
bool make_ca(const std::string& dir, const std::string& name, const std::string& cn,
             std::string& error)
{
    return openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "1",
         "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        error);
}

// A server certificate for "localhost" (or the names given) signed by the CA.
bool make_server(const std::string& dir, const std::string& name, const std::string& ca,
                 std::string& error, const std::string& cn = "localhost",
                 const std::string& alt_names = "DNS:localhost")
{
    std::string ext = dir + "/" + name + ".ext";
    write_file(ext,
               "basicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=" + alt_names + "\n");
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr",
                    "-subj", "/CN=" + cn},
                   error) &&
           openssl({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA",
                    dir + "/" + ca + ".pem", "-CAkey", dir + "/" + ca + ".key", "-CAcreateserial",
                    "-out", dir + "/" + name + ".pem", "-days", "1", "-extfile", ext},
                   error);
}

struct CertStore {
    TempDir dir;
    TestCerts certs;
};

}  // namespace

const TestCerts& test_certs()
{
    static std::unique_ptr<CertStore> store;
    if (store) return store->certs;
    store = std::make_unique<CertStore>();
    TestCerts& c = store->certs;
    const std::string d = store->dir.path();
    c.dir = d;
    if (d.empty()) {
        c.error = "no temporary folder";
        return c;
    }
    if (!make_ca(d, "ca", "netapps test CA", c.error) || !make_server(d, "server", "ca", c.error) ||
        !make_ca(d, "other-ca", "netapps other CA", c.error) ||
        !make_server(d, "other-server", "other-ca", c.error) ||
        !make_server(d, "ip-server", "ca", c.error, "127.0.0.1", "DNS:127.0.0.1,IP:127.0.0.1"))
        return c;
    c.ip_server_pem = d + "/ip-server.pem";
    c.ip_server_key = d + "/ip-server.key";
    c.ca_pem = d + "/ca.pem";
    c.server_pem = d + "/server.pem";
    c.server_key = d + "/server.key";
    c.other_ca_pem = d + "/other-ca.pem";
    c.other_server_pem = d + "/other-server.pem";
    c.other_server_key = d + "/other-server.key";
    c.ca = read_file(c.ca_pem);
    c.server = read_file(c.server_pem);
    c.key = read_file(c.server_key);
    c.other_ca = read_file(c.other_ca_pem);
    c.server_combined = d + "/server-combined.pem";
    write_file(c.server_combined, c.server + c.key);
    c.other_server_combined = d + "/other-server-combined.pem";
    write_file(c.other_server_combined,
               read_file(c.other_server_pem) + read_file(c.other_server_key));
    c.ok = !c.ca.empty() && !c.server.empty() && !c.key.empty() && !c.other_ca.empty();
    if (!c.ok) c.error = "certificates missing";
    return c;
}

}  // namespace nettest
