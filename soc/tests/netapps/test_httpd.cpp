// The HTTP server's page and connection layer: the connection table, the page list, percent
// decoding, the header dump and the read with a time-out in tables, and a small server loop of
// the test built on the layer (accept, httpd_conn_add, read, a tiny parser, the page callback,
// httpd_write) driven by curl, plain and over TLS with the test CA.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "certs.h"
#include "httpd_lib.h"
#include "net_test.h"
#include "netapps_httpd.h"
#include "peer.h"

namespace {

using nettest::loopback;
using nettest::port_of;

std::string msg(const std::string& text)
{
    return "\n\r[HTTPD] " + text + "\n\r";
}

class Httpd : public nettest::NetTest {
   protected:
    void SetUp() override
    {
        NetTest::SetUp();
        httpd_debug = 1;
        blocks_ = os_sim_mem_blocks();
    }
    void TearDown() override
    {
        httpd_conn_table_free();
        httpd_page_clear();
        httpd_tls_setup_free();
        httpd_debug = 1;
        EXPECT_EQ(os_sim_mem_blocks(), blocks_) << "blocks of the RTOS heap left over";
        NetTest::TearDown();
    }
    // Two connected TCP sockets of the stand-in.
    void socket_pair(int* server_side, int* client_side)
    {
        int l = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
        auto a = loopback(0);
        lwip_bind(l, reinterpret_cast<lws_sockaddr*>(&a), sizeof a);
        lwip_listen(l, 1);
        uint32_t len = sizeof a;
        lwip_getsockname(l, reinterpret_cast<lws_sockaddr*>(&a), &len);
        *client_side = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
        ASSERT_EQ(lwip_connect(*client_side, reinterpret_cast<lws_sockaddr*>(&a), sizeof a), 0);
        *server_side = lwip_accept(l, nullptr, nullptr);
        ASSERT_GE(*server_side, 0);
        lwip_close(l);
    }
    uint32_t blocks_ = 0;
};

// ---- the connection table ----------------------------------------------------------------------

TEST_F(Httpd, AFullTableTakesNoMoreUntilARecordIsDetached)
{
    ASSERT_EQ(httpd_conn_table_init(2, 0), 0);
    httpd_conn* a = httpd_conn_add(5);
    httpd_conn* b = httpd_conn_add(6);
    EXPECT_EQ(a, &httpd_connections[0]);
    EXPECT_EQ(b, &httpd_connections[1]);
    EXPECT_EQ(a->sock, 5);
    EXPECT_EQ(httpd_conn_add(7), nullptr);
    httpd_conn_detach(a);
    EXPECT_EQ(a->sock, -1);
    EXPECT_EQ(httpd_conn_add(7), a);
    EXPECT_EQ(a->sock, 7);
    // the sockets were never opened here: detach them rather than close them
    httpd_conn_detach(a);
    httpd_conn_detach(b);
}

TEST_F(Httpd, RemoveFreesWhatTheRecordHoldsAndMarksItByTheServersMode)
{
    for (uint8_t thread_mode : {uint8_t(0), uint8_t(1)}) {
        ASSERT_EQ(httpd_conn_table_init(2, thread_mode), 0);
        int server_side, client_side;
        socket_pair(&server_side, &client_side);
        httpd_conn* conn = httpd_conn_add(server_side);
        ASSERT_NE(conn, nullptr);
        conn->request = static_cast<uint8_t*>(httpd_malloc(64));
        conn->response = static_cast<uint8_t*>(httpd_malloc(64));
        conn->method = conn->request;
        conn->method_len = 3;
        httpd_conn_remove(conn);
        EXPECT_EQ(conn->sock, thread_mode ? -2 : -1);
        EXPECT_EQ(conn->request, nullptr);
        EXPECT_EQ(conn->method, nullptr);
        EXPECT_EQ(conn->method_len, 0u);
        EXPECT_EQ(lwip_sim_host_fd(server_side), -1) << "the socket is closed";
        EXPECT_EQ(os_sim_mem_blocks(), blocks_ + 1) << "only the table is left";
        // a record freed in thread mode is not taken again before the server task saw it
        httpd_conn* next = httpd_conn_add(9);
        EXPECT_EQ(next, thread_mode ? &httpd_connections[1] : &httpd_connections[0]);
        httpd_conn_detach(next);
        httpd_conn_clear();
        EXPECT_EQ(httpd_connections[0].sock, -1);
        EXPECT_EQ(httpd_connections[1].sock, -1);
        lwip_close(client_side);
        httpd_conn_table_free();
    }
}

TEST_F(Httpd, RemoveTouchesOnlyRecordsOfTheTable)
{
    ASSERT_EQ(httpd_conn_table_init(1, 0), 0);
    httpd_conn outside{};
    outside.sock = 3;
    outside.request = reinterpret_cast<uint8_t*>(&outside);
    httpd_conn_remove(&outside);
    EXPECT_EQ(outside.sock, 3);
    EXPECT_EQ(outside.request, reinterpret_cast<uint8_t*>(&outside));
    httpd_conn_remove(nullptr);
    httpd_conn_close(nullptr);
}

TEST_F(Httpd, CloseNotesTheSocketAtLevelTwo)
{
    ASSERT_EQ(httpd_conn_table_init(1, 0), 0);
    for (uint8_t level : {uint8_t(1), uint8_t(2)}) {
        httpd_debug = level;
        int server_side, client_side;
        socket_pair(&server_side, &client_side);
        httpd_conn* conn = httpd_conn_add(server_side);
        console.start();
        httpd_conn_close(conn);
        std::string out = console.take();
        EXPECT_EQ(out,
                  level == 2 ? msg("httpd_conn_close(" + std::to_string(server_side) + ")") : "");
        EXPECT_EQ(conn->sock, -1);
        lwip_close(client_side);
    }
}

// ---- pages
// ---------------------------------------------------------------------------------------

void page_a(httpd_conn*) {}
void page_b(httpd_conn*) {}
void page_c(httpd_conn*) {}

std::vector<std::string> page_paths()
{
    std::vector<std::string> out;
    for (httpd_page* p = httpd_page_database; p; p = p->next) out.emplace_back(p->path);
    return out;
}

TEST_F(Httpd, PagesKeepTheOrderTheyWereAddedIn)
{
    char a[] = "/a", b[] = "/b", c[] = "/c";
    EXPECT_EQ(httpd_page_add(a, page_a), 0);
    EXPECT_EQ(httpd_page_add(b, page_b), 0);
    EXPECT_EQ(httpd_page_add(c, page_c), 0);
    EXPECT_EQ(page_paths(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(httpd_page_database->next->callback, page_b);

    httpd_page_remove(httpd_page_database->next);
    EXPECT_EQ(page_paths(), (std::vector<std::string>{"/a", "/c"}));
    httpd_page stranger{};
    httpd_page_remove(&stranger);
    httpd_page_remove(nullptr);
    EXPECT_EQ(page_paths(), (std::vector<std::string>{"/a", "/c"}));

    os_sim_mem_fail_nth(1);
    EXPECT_EQ(httpd_page_add(b, page_b), -1);
    os_sim_mem_fail_nth(0);
    EXPECT_EQ(page_paths(), (std::vector<std::string>{"/a", "/c"}));

    httpd_page_clear();
    EXPECT_EQ(httpd_page_database, nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), blocks_);
}

// ---- percent decoding ---------------------------------------------------------------------------

TEST_F(Httpd, PercentEscapesDecodeIntoAtMostTheRoomGiven)
{
    const struct {
        std::string src;
        size_t dst_len;
        std::string written;
    } cases[] = {
        {"a%2Fb%41", 16, "a/bA"},
        {"a%2Fb%41", 2, "a/"},
        {"a%2Fb%41", 0, ""},
        {"%2f%2F", 16, "//"},    // either case of hex digit
        {"a+b c", 16, "a+b c"},  // a plus sign stays a plus sign
        {"ab%4", 16, "ab"},      // a percent sign without two characters ends it
        {"ab%", 16, "ab"},
        {"%41%", 16, "A"},
        {"%zz", 16, "\x33"},  // no hex digits: the digit rule gives what it gives
        {std::string("%00x", 4), 16, std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> src(c.src.begin(), c.src.end());
        std::vector<uint8_t> dst(c.dst_len + 4, 0xEE);
        httpd_query_remove_special(src.data(), src.size(), dst.data(), c.dst_len);
        std::string got(dst.begin(), dst.begin() + long(c.written.size()));
        EXPECT_EQ(got, c.written) << c.src << " into " << c.dst_len;
        // nothing beyond what was decoded, no terminator
        EXPECT_TRUE(std::all_of(dst.begin() + long(c.written.size()), dst.end(),
                                [](uint8_t v) { return v == 0xEE; }))
            << c.src << " into " << c.dst_len;
    }
}

// ---- the header dump
// ------------------------------------------------------------------------------

struct Header {
    std::string method, path, query, version, host, content_type;
    uint32_t content_len = 0;
};

// A record whose fields point into its own request buffer.
void fill(httpd_conn* conn, const Header& h)
{
    std::string all = h.method + h.path + h.query + h.version + h.host + h.content_type;
    conn->request = static_cast<uint8_t*>(httpd_malloc(all.size() + 1));
    std::memcpy(conn->request, all.data(), all.size());
    uint8_t* p = conn->request;
    auto take = [&p](const std::string& v, uint8_t** field, uint32_t* len) {
        *field = v.empty() ? nullptr : p;
        *len = uint32_t(v.size());
        p += v.size();
    };
    take(h.method, &conn->method, &conn->method_len);
    take(h.path, &conn->path, &conn->path_len);
    take(h.query, &conn->query, &conn->query_len);
    take(h.version, &conn->version, &conn->version_len);
    take(h.host, &conn->host, &conn->host_len);
    take(h.content_type, &conn->content_type, &conn->content_type_len);
    conn->content_len = h.content_len;
}

TEST_F(Httpd, TheHeaderDumpPrintsEachFieldInOrder)
{
    httpd_conn conn{};
    fill(&conn, {"POST", "/set", "ssid=x&pw=y", "HTTP/1.1", "10.0.0.1", "text/plain", 42});
    console.start();
    httpd_conn_dump_header(&conn);
    std::string out = console.take();
    EXPECT_EQ(out,
              "\nmethod=[POST]\n\npath=[/set]\n\nquery=[ssid=x&pw=y]\n\nversion=[HTTP/1.1]\n"
              "\nhost=[10.0.0.1]\n\ncontent_type=[text/plain]\n\ncontent_lenght=42\n");
    httpd_free(conn.request);

    httpd_conn none{};
    none.method = reinterpret_cast<uint8_t*>(&none);
    none.method_len = 1;
    console.start();
    httpd_conn_dump_header(&none);
    EXPECT_EQ(console.take(), "") << "nothing without a request buffer";
}

TEST_F(Httpd, HeaderFieldsOfMoreThan99BytesAreNotPrinted)
{
    const char* names[] = {"method", "path", "version", "host", "content_type"};
    for (const char* name : names) {
        for (size_t len : {size_t(99), size_t(100)}) {
            Header h;
            std::string v(len, 'x');
            std::string n = name;
            if (n == "method") h.method = v;
            if (n == "path") h.path = v;
            if (n == "version") h.version = v;
            if (n == "host") h.host = v;
            if (n == "content_type") h.content_type = v;
            httpd_conn conn{};
            fill(&conn, h);
            console.start();
            httpd_conn_dump_header(&conn);
            std::string out = console.take();
            std::string line =
                len == 99 ? "\n" + n + "=[" + v + "]\n" : "\n" + n + "_len exceed 99\n";
            EXPECT_EQ(out, line + "\ncontent_lenght=0\n") << name << " " << len;
            httpd_free(conn.request);
        }
    }
    // the query is printed whatever its length
    Header h;
    h.query = std::string(500, 'q');
    httpd_conn conn{};
    fill(&conn, h);
    console.start();
    httpd_conn_dump_header(&conn);
    std::string out = console.take();
    EXPECT_EQ(out, "\nquery=[" + h.query + "]\n\ncontent_lenght=0\n");

    // and when no buffer can be had for it, the dump ends there
    Header all{"GET", "/p", "a=b", "HTTP/1.0", "h", "t/t", 1};
    httpd_free(conn.request);
    fill(&conn, all);
    os_sim_mem_fail_nth(1);
    console.start();
    httpd_conn_dump_header(&conn);
    out = console.take();
    os_sim_mem_fail_nth(0);
    EXPECT_EQ(out, "\nmethod=[GET]\n\npath=[/p]\n" + msg("ERROR: httpd_malloc"));
    httpd_free(conn.request);
}

// ---- reads -------------------------------------------------------------------------------------

TEST_F(Httpd, AReadWithTimeOutPutsTheSocketsOwnTimeOutBack)
{
    ASSERT_EQ(httpd_conn_table_init(1, 0), 0);
    int server_side, client_side;
    socket_pair(&server_side, &client_side);
    httpd_conn* conn = httpd_conn_add(server_side);
    int own = 1500;
    ASSERT_EQ(lwip_setsockopt(server_side, LWS_SOL_SOCKET, LWS_SO_RCVTIMEO, &own, sizeof own), 0);
    lwip_write(client_side, "abc", 3);
    uint8_t buf[8];
    EXPECT_EQ(httpd_read_with_timeout(conn, buf, sizeof buf, 200), 3);
    int now = 0;
    uint32_t len = sizeof now;
    ASSERT_EQ(lwip_getsockopt(server_side, LWS_SOL_SOCKET, LWS_SO_RCVTIMEO, &now, &len), 0);
    EXPECT_GE(now, 1500);
    EXPECT_LT(now, 1520);
    httpd_conn_close(conn);
    lwip_close(client_side);

    // a record without a socket reads nothing
    httpd_conn none{};
    none.sock = -1;
    EXPECT_EQ(httpd_read_with_timeout(&none, buf, sizeof buf, 200), 0);
}

TEST_F(Httpd, ATimeOutThatCannotBeReadOrSetIsNotedAtLevelTwo)
{
    for (uint8_t level : {uint8_t(1), uint8_t(2)}) {
        httpd_debug = level;
        httpd_conn gone{};
        gone.sock = 9;  // no such socket
        uint8_t buf[8];
        console.start();
        int rc = httpd_read_with_timeout(&gone, buf, sizeof buf, 200);
        std::string out = console.take();
        EXPECT_EQ(rc, -1);
        // the get and the set fail; nothing was read that could be put back
        EXPECT_EQ(out, level == 2 ? msg("ERROR: SO_RCVTIMEO") + msg("ERROR: SO_RCVTIMEO") : "");
    }
}

// ---- a server loop on the layer, driven by curl
// --------------------------------------------------

// Splits a request held in conn->request into the record's header fields: true when it is
// whole.
bool parse_request(httpd_conn* conn)
{
    std::string text(reinterpret_cast<char*>(conn->request), conn->request_len);
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    uint8_t* base = conn->request;
    size_t sp1 = text.find(' '), sp2 = text.find(' ', sp1 + 1), eol = text.find("\r\n");
    conn->method = base;
    conn->method_len = uint32_t(sp1);
    size_t q = text.find('?', sp1);
    size_t path_end = q != std::string::npos && q < sp2 ? q : sp2;
    conn->path = base + sp1 + 1;
    conn->path_len = uint32_t(path_end - sp1 - 1);
    if (path_end != sp2) {
        conn->query = base + path_end + 1;
        conn->query_len = uint32_t(sp2 - path_end - 1);
    }
    conn->version = base + sp2 + 1;
    conn->version_len = uint32_t(eol - sp2 - 1);
    auto header = [&](const char* name, uint8_t** field, uint32_t* len) {
        std::string key = std::string("\r\n") + name + ": ";
        size_t at = text.find(key);
        if (at == std::string::npos || at > end) return;
        size_t v = at + key.size(), ve = text.find("\r\n", v);
        *field = base + v;
        *len = uint32_t(ve - v);
    };
    header("Host", &conn->host, &conn->host_len);
    header("Content-Type", &conn->content_type, &conn->content_type_len);
    uint8_t* cl = nullptr;
    uint32_t cl_len = 0;
    header("Content-Length", &cl, &cl_len);
    if (cl)
        conn->content_len = uint32_t(std::stoul(std::string(reinterpret_cast<char*>(cl), cl_len)));
    return true;
}

std::string field(const uint8_t* p, uint32_t len)
{
    return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// The page: what it was asked, the query decoded.
void echo_page(httpd_conn* conn)
{
    uint8_t decoded[256] = {};
    size_t n = std::min<size_t>(conn->query_len, sizeof decoded);
    if (conn->query) httpd_query_remove_special(conn->query, conn->query_len, decoded, n);
    std::string body = "method=" + field(conn->method, conn->method_len) +
                       "\npath=" + field(conn->path, conn->path_len) +
                       "\nquery=" + std::string(reinterpret_cast<char*>(decoded)) +
                       "\nhost=" + field(conn->host, conn->host_len) +
                       "\ncontent_type=" + field(conn->content_type, conn->content_type_len) +
                       "\ncontent_len=" + std::to_string(conn->content_len) + "\n";
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    httpd_write(conn, reinterpret_cast<uint8_t*>(resp.data()), resp.size());
}

// Serves count connections on the listening socket, each through the layer.
// Serves count connections; with detach each record is detached at the end (after the TLS
// session's close_notify) and the socket closed apart, else the record is closed.
void serve(int listener, int count, bool tls, std::atomic<int>* served, bool detach = false)
{
    for (int i = 0; i < count; ++i) {
        lws_fd_set rd{};
        rd.fd_bits[listener / 8] = uint8_t(1u << (listener % 8));
        lws_timeval tv{20, 0};
        if (lwip_select(listener + 1, &rd, nullptr, nullptr, &tv) != 1) return;
        int s = lwip_accept(listener, nullptr, nullptr);
        if (s < 0) return;
        httpd_conn* conn = httpd_conn_add(s);
        if (conn == nullptr) {
            lwip_close(s);
            continue;
        }
        if (tls) {
            conn->tls = httpd_tls_new_handshake(&conn->sock);
            if (conn->tls == nullptr) {
                httpd_conn_close(conn);
                continue;
            }
        }
        const uint32_t size = 2048;
        conn->request = static_cast<uint8_t*>(httpd_malloc(size));
        bool whole = false;
        while (!whole && conn->request_len < size) {
            int n = httpd_read_with_timeout(conn, conn->request + conn->request_len,
                                            size - conn->request_len, 5000);
            if (n <= 0) break;
            conn->request_len += uint32_t(n);
            whole = parse_request(conn);
        }
        if (whole) {
            httpd_page* page = httpd_page_database;
            while (page && !(strlen(page->path) == conn->path_len &&
                             std::memcmp(page->path, conn->path, conn->path_len) == 0))
                page = page->next;
            if (page) {
                page->callback(conn);
            } else {
                char nf[] =
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                httpd_write(conn, reinterpret_cast<uint8_t*>(nf), strlen(nf));
            }
        }
        if (detach) {
            const int s = conn->sock;
            httpd_tls_close(conn->tls);
            httpd_conn_detach(conn);
            EXPECT_EQ(conn->tls, nullptr);
            EXPECT_EQ(conn->request, nullptr);
            lwip_close(s);
        } else {
            httpd_conn_close(conn);
        }
        ++*served;
    }
}

class HttpdServer : public Httpd {
   protected:
    void start(int count, bool tls, uint8_t max_conn = 2, bool detach = false)
    {
        ASSERT_EQ(httpd_conn_table_init(max_conn, 0), 0);
        ASSERT_EQ(httpd_page_add(path_, echo_page), 0);
        listener_ = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
        auto a = loopback(0);
        ASSERT_EQ(lwip_bind(listener_, reinterpret_cast<lws_sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(lwip_listen(listener_, 4), 0);
        uint32_t len = sizeof a;
        lwip_getsockname(listener_, reinterpret_cast<lws_sockaddr*>(&a), &len);
        port_ = port_of(a);
        thread_ = std::thread(serve, listener_, count, tls, &served_, detach);
    }
    void stop()
    {
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) lwip_close(listener_);
        listener_ = -1;
    }
    void TearDown() override
    {
        stop();
        Httpd::TearDown();
    }
    std::string curl(std::vector<std::string> args, int* status)
    {
        std::vector<std::string> argv{NETAPPS_CURL, "-s", "-S", "--max-time", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        *status = nettest::run_program(argv, &out, 30000);
        return out;
    }
    std::string url(const std::string& scheme, const std::string& host, const std::string& rest)
    {
        return scheme + "://" + host + ":" + std::to_string(port_) + rest;
    }

    char path_[6] = "/echo";
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> served_{0};
};

TEST_F(HttpdServer, ServesCurlOverPlainHttp)
{
    start(3, false);
    int status;
    std::string host = "127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(curl({url("http", "127.0.0.1", "/echo?name=a%2Fb%41&x=1+2")}, &status),
              "method=GET\npath=/echo\nquery=name=a/bA&x=1+2\nhost=" + host +
                  "\ncontent_type=\ncontent_len=0\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(curl({"-d", "k=v&w=z", url("http", "127.0.0.1", "/echo")}, &status),
              "method=POST\npath=/echo\nquery=\nhost=" + host +
                  "\ncontent_type=application/x-www-form-urlencoded\ncontent_len=7\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        curl({"-o", "/dev/null", "-w", "%{http_code}", url("http", "127.0.0.1", "/none")}, &status),
        "404");
    stop();
    EXPECT_EQ(served_, 3);
    EXPECT_EQ(httpd_connections[0].sock, -1);
    EXPECT_EQ(httpd_connections[1].sock, -1);
    EXPECT_EQ(os_sim_mem_blocks(), blocks_ + 2) << "the table and the page";
}

TEST_F(HttpdServer, ServesCurlOverTlsToClientsThatTrustItsCa)
{
    const auto& certs = nettest::test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    ASSERT_EQ(httpd_tls_setup_init(certs.server.c_str(), certs.key.c_str(), nullptr), 0);
    start(2, true);
    int status;
    EXPECT_EQ(curl({"--cacert", certs.ca_pem, url("https", "localhost", "/echo?a=%41")}, &status),
              "method=GET\npath=/echo\nquery=a=A\nhost=localhost:" + std::to_string(port_) +
                  "\ncontent_type=\ncontent_len=0\n");
    EXPECT_EQ(status, 0);
    // a client that does not trust the server gives up in the handshake, and the server
    // frees the record
    curl({"--cacert", certs.other_ca_pem, url("https", "localhost", "/echo")}, &status);
    EXPECT_EQ(status, 60);
    stop();
    EXPECT_EQ(served_, 1);
    EXPECT_EQ(httpd_connections[0].sock, -1);
    EXPECT_EQ(httpd_connections[1].sock, -1);
}

// One record, detached after each connection and taken again by the next: each TLS client
// gets a session of its own, and nothing of the last one is left in the record.
TEST_F(HttpdServer, ADetachedRecordTakesTheNextTlsConnectionAfresh)
{
    const auto& certs = nettest::test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    ASSERT_EQ(httpd_tls_setup_init(certs.server.c_str(), certs.key.c_str(), nullptr), 0);
    start(3, true, 1, true);
    for (const char* query : {"a=1", "b=2", "c=3"}) {
        int status;
        EXPECT_EQ(curl({"--cacert", certs.ca_pem, url("https", "localhost", "/echo?") + query},
                       &status),
                  std::string("method=GET\npath=/echo\nquery=") + query + "\nhost=localhost:" +
                      std::to_string(port_) + "\ncontent_type=\ncontent_len=0\n");
        EXPECT_EQ(status, 0) << query;
    }
    stop();
    EXPECT_EQ(served_, 3);
    EXPECT_EQ(httpd_connections[0].sock, -1);
    EXPECT_EQ(httpd_connections[0].tls, nullptr);
    EXPECT_EQ(os_sim_mem_blocks(), blocks_ + 2) << "the table and the page";
}

}  // namespace
