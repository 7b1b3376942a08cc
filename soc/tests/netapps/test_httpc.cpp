// The HTTP client's connection layer: against lighttpd, plain and over TLS with the test CA
// (and Basic credentials checked by its mod_auth), a refused port, a listener whose backlog is
// full, certificates the client must not trust, and the record's own rules.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "certs.h"
#include "httpc_lib.h"
#include "mbedtls/base64.h"
#include "net_test.h"
#include "netapps_httpc.h"
#include "peer.h"

namespace {

using nettest::count_of;
using nettest::Peer;
using nettest::PeerOptions;
using nettest::test_certs;

std::string msg(const std::string& text)
{
    return "\n\r[HTTPC] " + text + "\n\r";
}

// A listening socket on a free loopback port.
int host_listener(int backlog, uint16_t* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// lighttpd on a socket made here and handed to it (socket activation): it serves
// /index.txt, and /private/ only with Basic credentials of its user file.
class Lighttpd {
   public:
    bool start(const std::string& dir, const std::string& tls_pem)
    {
        int fd = host_listener(64, &port_);
        std::string www = dir + "/www";
        mkdir(www.c_str(), 0755);
        mkdir((www + "/private").c_str(), 0755);
        nettest::write_file(www + "/index.txt", kBody);
        nettest::write_file(www + "/private/secret.txt", "secret\n");
        nettest::write_file(dir + "/users", "Aladdin:open sesame\na:b\n");
        std::string conf = "server.document-root = \"" + www +
                           "\"\n"
                           "server.bind = \"127.0.0.1\"\n"
                           "server.port = " +
                           std::to_string(port_) +
                           "\n"
                           "server.systemd-socket-activation = \"enable\"\n"
                           "server.errorlog = \"" +
                           dir +
                           "/error.log\"\n"
                           "server.modules += (\"mod_auth\", \"mod_authn_file\")\n"
                           // a wrong password is answered at once, not after a delay
                           "server.feature-flags += (\"auth.delay-invalid-creds\" => "
                           "\"disable\")\n"
                           "auth.backend = \"plain\"\n"
                           "auth.backend.plain.userfile = \"" +
                           dir +
                           "/users\"\n"
                           "auth.require = ( \"/private/\" => ( \"method\" => \"basic\", "
                           "\"realm\" => \"netapps\", \"require\" => \"valid-user\" ) )\n";
        if (!tls_pem.empty()) {
            conf +=
                "server.modules += (\"mod_openssl\")\n"
                "ssl.engine = \"enable\"\n"
                "ssl.pemfile = \"" +
                tls_pem + "\"\n";
        }
        nettest::write_file(dir + "/lighttpd.conf", conf);
        PeerOptions o;
        o.argv = {NETAPPS_LIGHTTPD, "-D", "-f", dir + "/lighttpd.conf"};
        o.listen_fd = fd;
        bool ok = peer_.start(o);
        ::close(fd);
        if (!ok) error_ = peer_.error();
        return ok;
    }
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }
    static constexpr const char* kBody = "hello from lighttpd\n";

   private:
    Peer peer_;
    uint16_t port_ = 0;
    std::string error_;
};

class Httpc : public nettest::NetTest {
   protected:
    void SetUp() override
    {
        NetTest::SetUp();
        httpc_setup_debug(1);
        blocks_ = os_sim_mem_blocks();
    }
    void TearDown() override
    {
        httpc_setup_debug(1);
        EXPECT_EQ(os_sim_mem_blocks(), blocks_) << "blocks of the RTOS heap left over";
        NetTest::TearDown();
    }
    // A GET over the connection, plain or through its TLS context: the whole response.
    std::string get(httpc_conn* conn, const std::string& path, const std::string& auth = "")
    {
        std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + conn->host + "\r\n";
        if (!auth.empty()) req += "Authorization: Basic " + auth + "\r\n";
        req += "\r\n";
        std::string resp;
        uint8_t buf[2048];
        if (conn->tls) {
            if (httpc_tls_write(conn->tls, reinterpret_cast<const uint8_t*>(req.data()),
                                req.size()) != int(req.size()))
                return "write failed";
            for (int n; (n = httpc_tls_read(conn->tls, buf, sizeof buf)) > 0;)
                resp.append(reinterpret_cast<char*>(buf), size_t(n));
        } else {
            if (lwip_write(conn->sock.fd, req.data(), req.size()) != int(req.size()))
                return "write failed";
            for (int n; (n = lwip_read(conn->sock.fd, buf, sizeof buf)) > 0;)
                resp.append(reinterpret_cast<char*>(buf), size_t(n));
        }
        return resp;
    }
    uint32_t blocks_ = 0;
    nettest::TempDir dir_;
};

// ---- against lighttpd --------------------------------------------------------------------------

TEST_F(Httpc, PlainConnectsWithAndWithoutTimeOut)
{
    Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), "")) << server.error();
    for (uint32_t timeout : {0u, 3u}) {
        httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->sock.fd, -1);
        char host[] = "127.0.0.1";
        console.start();
        int rc = httpc_conn_connect(conn, host, server.port(), timeout);
        std::string out = console.take();
        ASSERT_EQ(rc, 0) << out;
        EXPECT_EQ(out, "");
        EXPECT_STREQ(conn->host, "127.0.0.1");
        EXPECT_EQ(conn->port, server.port());

        // blocking again after the connect, with the receive time-out in milliseconds
        int fd = lwip_sim_host_fd(conn->sock.fd);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        int ms = -1;
        uint32_t len = sizeof ms;
        EXPECT_EQ(lwip_getsockopt(conn->sock.fd, LWS_SOL_SOCKET, LWS_SO_RCVTIMEO, &ms, &len), 0);
        if (timeout == 0) {
            EXPECT_EQ(ms, 0);
        } else {
            EXPECT_GE(ms, 3000);
            EXPECT_LT(ms, 3020);
        }

        std::string resp = get(conn, "/index.txt");
        EXPECT_EQ(resp.compare(0, 15, "HTTP/1.0 200 OK"), 0) << resp;
        EXPECT_NE(resp.find(Lighttpd::kBody), std::string::npos) << resp;
        httpc_conn_close(conn);
        EXPECT_EQ(conn->sock.fd, -1);
        EXPECT_EQ(lwip_sim_socket_count(), 0);
        httpc_conn_free(conn);
    }
}

TEST_F(Httpc, TlsConnectsToAServerOfItsCaAndReconnects)
{
    const auto& certs = test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), certs.server_combined)) << server.error();
    std::string ca = certs.ca;
    httpc_conn* conn = httpc_conn_new(1, nullptr, nullptr, ca.data());
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(conn->tls, nullptr);
    for (uint32_t timeout : {0u, 3u}) {
        char host[] = "localhost";
        console.start();
        int rc = httpc_conn_connect(conn, host, server.port(), timeout);
        std::string out = console.take();
        ASSERT_EQ(rc, 0) << out;
        std::string resp = get(conn, "/index.txt");
        EXPECT_EQ(resp.compare(0, 15, "HTTP/1.0 200 OK"), 0) << resp;
        EXPECT_NE(resp.find(Lighttpd::kBody), std::string::npos);
        httpc_conn_close(conn);
    }
    httpc_conn_free(conn);
}

TEST_F(Httpc, TlsRefusesServersItCannotTrust)
{
    const auto& certs = test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), certs.server_combined)) << server.error();
    std::string other_ca = certs.other_ca, ca = certs.ca;
    const struct {
        const char* what;
        char* ca;
        const char* host;
    } cases[] = {
        {"certificate of another CA", other_ca.data(), "localhost"},
        {"certificate for another name", ca.data(), "127.0.0.1"},
        {"no CA certificates at all", nullptr, "localhost"},
    };
    for (const auto& c : cases) {
        httpc_conn* conn = httpc_conn_new(1, nullptr, nullptr, c.ca);
        ASSERT_NE(conn, nullptr) << c.what;
        std::string host = c.host;
        console.start();
        int rc = httpc_conn_connect(conn, host.data(), server.port(), 0);
        std::string out = console.take();
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(out, msg("ERROR: httpc_tls_handshake")) << c.what;
        httpc_conn_close(conn);
        httpc_conn_free(conn);
    }
}

TEST_F(Httpc, BasicCredentialsAreAcceptedByTheServer)
{
    Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), "")) << server.error();
    const struct {
        const char* user;
        const char* password;
        const char* status;
    } cases[] = {
        {"Aladdin", "open sesame", "HTTP/1.0 200 OK"},
        {"a", "b", "HTTP/1.0 200 OK"},
        {"a", "c", "HTTP/1.0 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
        std::string user = c.user, password = c.password;
        ASSERT_EQ(httpc_conn_setup_user_password(conn, user.data(), password.data()), 0);
        char host[] = "127.0.0.1";
        ASSERT_EQ(httpc_conn_connect(conn, host, server.port(), 0), 0);
        std::string resp = get(conn, "/private/secret.txt", conn->user_password);
        EXPECT_EQ(resp.compare(0, strlen(c.status), c.status), 0) << c.user << "\n" << resp;
        httpc_conn_free(conn);
    }
}

// ---- connects that fail ------------------------------------------------------------------------

TEST_F(Httpc, ARefusedPortFailsWithOrWithoutTimeOut)
{
    uint16_t port;
    int fd = host_listener(1, &port);
    ::close(fd);  // nothing listens there now
    for (uint32_t timeout : {0u, 3u}) {
        httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
        char host[] = "127.0.0.1";
        console.start();
        int rc = httpc_conn_connect(conn, host, port, timeout);
        std::string out = console.take();
        // with a time-out the socket turns writable when the connect is refused: that is no
        // connection
        EXPECT_EQ(rc, -1) << timeout;
        EXPECT_EQ(out, msg("ERROR: connect")) << timeout;
        httpc_conn_free(conn);
    }
}

TEST_F(Httpc, AConnectNobodyAnswersEndsAfterItsTimeOut)
{
    // A listener with a full backlog drops every further SYN: one connection fills a backlog
    // of 0, as the listener's own queue length shows.
    uint16_t port;
    int listener = host_listener(0, &port);
    std::vector<int> fillers;
    auto queued = [&] {
        tcp_info info{};
        socklen_t len = sizeof info;
        ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len);
        return info.tcpi_unacked;
    };
    for (uint32_t before = queued(), i = 0; i < 16; ++i, before = queued()) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
        if (queued() == before) break;
    }

    httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
    char host[] = "127.0.0.1";
    console.start();
    auto t0 = std::chrono::steady_clock::now();
    int rc = httpc_conn_connect(conn, host, port, 3);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    std::string out = console.take();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, msg("ERROR: select"));
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    httpc_conn_free(conn);
    for (int c : fillers) ::close(c);
    ::close(listener);
}

TEST_F(Httpc, ConnectFailuresBeforeTheSocket)
{
    char unknown[] = "no-such-host.invalid";
    console.start();
    EXPECT_EQ(httpc_conn_connect(nullptr, unknown, 80, 0), -1);
    std::string out = console.take();
    EXPECT_EQ(out, msg("ERROR: NULL conn pointer"));

    httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
    console.start();
    EXPECT_EQ(httpc_conn_connect(conn, unknown, 80, 0), -1);
    out = console.take();
    EXPECT_EQ(out, msg("ERROR: gethostbyname"));
    EXPECT_EQ(conn->sock.fd, -1);
    EXPECT_EQ(conn->host, nullptr);
    httpc_conn_free(conn);

    console.start();
    httpc_conn_free(nullptr);
    out = console.take();
    EXPECT_EQ(out, msg("ERROR: Cannot free NULL conn pointer"));
}

// ---- the record ---------------------------------------------------------------------------------

TEST_F(Httpc, SecurityModesAboveOneAreRefused)
{
    for (uint8_t debug : {uint8_t(1), uint8_t(0)}) {
        httpc_setup_debug(debug);
        for (uint8_t secure : {uint8_t(2), uint8_t(3), uint8_t(255)}) {
            console.start();
            EXPECT_EQ(httpc_conn_new(secure, nullptr, nullptr, nullptr), nullptr);
            std::string out = console.take();
            EXPECT_EQ(out, debug ? msg("ERROR: invalid security mode") : "") << int(secure);
        }
    }
}

TEST_F(Httpc, AFailedNewLeavesNothingAllocated)
{
    const auto& certs = test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    std::string ca = certs.ca, bad = "-----BEGIN CERTIFICATE-----\nnot base64\n";
    std::string key = certs.key;
    const struct {
        const char* what;
        uint8_t secure;
        char* ca;
        char* cert;
        char* key;
        uint32_t fail_nth;
        const char* text;
    } cases[] = {
        {"no memory for the record", 0, nullptr, nullptr, nullptr, 1, "ERROR: httpc_malloc"},
        {"no memory for the TLS context", 1, ca.data(), nullptr, nullptr, 2,
         "ERROR: httpc_tls_new"},
        {"unreadable CA certificates", 1, bad.data(), nullptr, nullptr, 0, "ERROR: httpc_tls_new"},
        {"a client key without its certificate", 1, ca.data(), nullptr, key.data(), 0,
         "ERROR: httpc_tls_new"},
    };
    for (const auto& c : cases) {
        os_sim_mem_fail_nth(c.fail_nth);
        console.start();
        httpc_conn* conn = httpc_conn_new(c.secure, c.cert, c.key, c.ca);
        std::string out = console.take();
        os_sim_mem_fail_nth(0);
        EXPECT_EQ(conn, nullptr) << c.what;
        EXPECT_EQ(out, msg(c.text)) << c.what;
        EXPECT_EQ(os_sim_mem_blocks(), blocks_) << c.what;
    }
}

TEST_F(Httpc, ASecondConnectReplacesTheFirstAndCloseIsDoneOnce)
{
    uint16_t port;
    int listener = host_listener(8, &port);
    httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
    char first[] = "127.0.0.1", second[] = "localhost";
    ASSERT_EQ(httpc_conn_connect(conn, first, port, 0), 0);
    ASSERT_EQ(httpc_conn_connect(conn, second, port, 0), 0);
    EXPECT_STREQ(conn->host, "localhost");
    EXPECT_EQ(lwip_sim_socket_count(), 1);        // the first connection's socket is not lost
    EXPECT_EQ(os_sim_mem_blocks(), blocks_ + 2);  // the record and one host copy

    httpc_conn_close(conn);
    EXPECT_EQ(conn->sock.fd, -1);
    // a socket opened since may take the same number; a second close must leave it alone
    int other = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    httpc_conn_close(conn);
    EXPECT_GE(lwip_sim_host_fd(other), 0);
    lwip_close(other);
    httpc_conn_free(conn);
    ::close(listener);
}

TEST_F(Httpc, Base64OfTheRfc4648Vectors)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        uint32_t n = uint32_t(strlen(c.in));
        uint32_t size = 4 * ((n + 2) / 3) + 1;
        auto* dst = new uint8_t[size];  // exactly the size the encoding needs
        EXPECT_EQ(httpc_base64_encode(dst, size, c.in, n), 0) << c.in;
        EXPECT_STREQ(reinterpret_cast<char*>(dst), c.out);
        EXPECT_EQ(httpc_base64_encode(dst, size - 1, c.in, n), -1) << c.in;
        delete[] dst;
    }
}

TEST_F(Httpc, CredentialsAreTheBase64OfUserColonPassword)
{
    const struct {
        const char* user;
        const char* password;
        const char* encoded;
    } cases[] = {
        {"a", "b", "YTpi"},  // n = 3: four characters in a buffer of 5 bytes
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "", "Og=="},
        {"fo", "", "Zm86"},
        {"foo", "bar", "Zm9vOmJhcg=="},
        {"user", "p\xC3\xA4ss:word", "dXNlcjpww6Rzczp3b3Jk"},
    };
    for (const auto& c : cases) {
        httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
        std::string user = c.user, password = c.password;
        console.start();
        int rc = httpc_conn_setup_user_password(conn, user.data(), password.data());
        std::string out = console.take();
        ASSERT_EQ(rc, 0) << c.user;
        EXPECT_EQ(out, "") << "the credentials are never printed";
        size_t n = user.size() + 1 + password.size();
        EXPECT_EQ(strlen(conn->user_password), 4 * ((n + 2) / 3)) << c.user;
#if defined(__SANITIZE_ADDRESS__)
        // the sanitizer's heap knows the exact size asked for: 4 * ((n + 2) / 3) + 1
        EXPECT_EQ(malloc_usable_size(conn->user_password), 4 * ((n + 2) / 3) + 1) << c.user;
#endif
        EXPECT_STREQ(conn->user_password, c.encoded);
        // and as mbed TLS encodes the same bytes
        std::string plain = user + ":" + password;
        unsigned char oracle[128];
        size_t olen = 0;
        ASSERT_EQ(mbedtls_base64_encode(oracle, sizeof oracle, &olen,
                                        reinterpret_cast<const unsigned char*>(plain.data()),
                                        plain.size()),
                  0);
        EXPECT_EQ(std::string(conn->user_password),
                  std::string(reinterpret_cast<char*>(oracle), olen));
        httpc_conn_free(conn);
    }
}

TEST_F(Httpc, CredentialsThatCannotBeStoredLeaveNone)
{
    httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
    char user[] = "a", password[] = "b";
    ASSERT_EQ(httpc_conn_setup_user_password(conn, user, password), 0);
    for (uint32_t nth : {1u, 2u}) {  // the joined text, then the encoded one
        os_sim_mem_fail_nth(nth);
        console.start();
        int rc = httpc_conn_setup_user_password(conn, user, password);
        std::string out = console.take();
        os_sim_mem_fail_nth(0);
        EXPECT_EQ(rc, -1) << nth;
        EXPECT_EQ(conn->user_password, nullptr) << nth;
        EXPECT_EQ(out, msg("ERROR: httpc_malloc")) << nth;
        EXPECT_EQ(os_sim_mem_blocks(), blocks_ + 1) << nth;  // the record alone
    }
    httpc_conn_free(conn);
}

TEST_F(Httpc, TheRequestCodesSettings)
{
    for (uint8_t v : {uint8_t(1), uint8_t(7), uint8_t(255), uint8_t(0)}) {
        httpc_set_http_1_0_request_used(v);
        EXPECT_EQ(httpc_http_1_0_request_used, v ? 1 : 0) << int(v);
    }
    httpc_conn* conn = httpc_conn_new(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(conn->ignore_content_len, 0);
    httpc_enable_ignore_content_len(conn);
    EXPECT_EQ(conn->ignore_content_len, 1);
    httpc_conn_free(conn);
}

}  // namespace
