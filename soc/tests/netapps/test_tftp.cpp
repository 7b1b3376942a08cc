// The TFTP client against tftpd-hpa (files compared byte for byte and with what curl reads from
// the same server) and against a scripted server for loss, repeats, strangers, errors and
// silence, whose time-outs fall due through the stand-in's wait hook instead of being waited.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mbedtls/sha256.h"
#include "net_test.h"
#include "netapps_tftp.h"
#include "peer.h"

namespace {

using nettest::count_of;
using nettest::Peer;
using nettest::PeerOptions;

std::string content(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + 7) & 0xFF);
    return s;
}

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[32];
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, 0);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// ---- the callbacks of a transfer (plain functions, so the data lives here) -----------------

struct Block {
    unsigned blk;
    int len;
};
std::string g_received;
std::vector<Block> g_recv_calls;
std::string g_source;
std::vector<unsigned> g_send_calls;
// lengths send_block reports for some blocks in place of what it filled in
std::map<unsigned, int> g_claims;

void recv_block(unsigned char* buffer, int len, unsigned int blk)
{
    g_received.append(reinterpret_cast<char*>(buffer), size_t(len));
    g_recv_calls.push_back({blk, len});
}

void send_block(unsigned char* buffer, int* len, unsigned int blk)
{
    size_t at = size_t(blk - 1) * TFTP_DATA_SIZE;
    size_t n = at < g_source.size() ? std::min<size_t>(TFTP_DATA_SIZE, g_source.size() - at) : 0;
    std::memcpy(buffer, g_source.data() + std::min(at, g_source.size()), n);
    *len = int(n);
    if (auto c = g_claims.find(blk); c != g_claims.end()) *len = c->second;
    g_send_calls.push_back(blk);
}

struct Transfer {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string file;
    std::string mode = "octet";
    int op = TFTP_OP_RRQ;
    int retry = 3;
    int timeout = 2;
};

int run_transfer(const Transfer& x)
{
    g_received.clear();
    g_recv_calls.clear();
    g_send_calls.clear();
    std::vector<char> file(x.file.begin(), x.file.end()), mode(x.mode.begin(), x.mode.end()),
        host(x.host.begin(), x.host.end());
    file.push_back(0);
    mode.push_back(0);
    host.push_back(0);
    static tftp t;
    std::memset(&t, 0, sizeof t);
    t.recv_handle = recv_block;
    t.send_handle = send_block;
    t.tftp_file_name = file.data();
    t.tftp_mode = mode.data();
    t.tftp_host = host.data();
    t.tftp_port = x.port;
    t.tftp_op = x.op;
    t.tftp_retry_num = x.retry;
    t.tftp_timeout = x.timeout;
    return tftp_client_start(&t);
}

uint16_t free_udp_port()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// ---- the request packet ----------------------------------------------------------------------

TEST(TftpRequest, PacketLayoutAndItsLengthLimit)
{
    const struct {
        int op;
        size_t file_len;
        const char* mode;
        int length;  // 0: refused
    } cases[] = {
        {1, 1, "octet", 10}, {2, 8, "netascii", 20}, {1, 55, "octet", 64}, {1, 56, "octet", 0},
        {2, 60, "", 64},     {2, 61, "", 0},         {1, 200, "octet", 0},
    };
    for (const auto& c : cases) {
        std::string file(c.file_len, 'f');
        std::string mode = c.mode;
        // exactly the request buffer, so that a write past it is caught by the sanitizer
        auto* buf = new char[TFTP_REQ_SIZE];
        std::memset(buf, 0x55, TFTP_REQ_SIZE);
        int n = req_packet(c.op, file.data(), mode.data(), buf);
        EXPECT_EQ(n, c.length) << c.file_len << " " << c.mode;
        if (n > 0) {
            std::string want = std::string("\0", 1) + char(c.op) + file + '\0' + mode + '\0';
            EXPECT_EQ(std::string(buf, size_t(n)), want);
        }
        delete[] buf;
    }
    char buf[TFTP_REQ_SIZE];
    char mode[] = "octet";
    EXPECT_EQ(req_packet(1, nullptr, mode, buf), 0);
}

// ---- tftpd-hpa ---------------------------------------------------------------------------------

class TftpPeer : public nettest::NetTest {
   protected:
    void SetUp() override
    {
        NetTest::SetUp();
        root_ = dir_.path() + "/root";
        ASSERT_EQ(mkdir(root_.c_str(), 0777), 0);
        chmod(root_.c_str(), 0777);  // the server may write as its own user
        port_ = free_udp_port();
        PeerOptions o;
        o.argv = {NETAPPS_IN_TFTPD, "-L", "-a", "127.0.0.1:" + std::to_string(port_), "-c"};
        if (geteuid() != 0) {
            const char* user = getenv("USER");
            o.argv.push_back("-u");
            o.argv.push_back(user ? user : std::to_string(geteuid()));
        }
        o.argv.push_back(root_);
        ASSERT_TRUE(server_.start(o)) << server_.error();
        ASSERT_TRUE(wait_ready()) << "in.tftpd does not answer on port " << port_;
    }
    void TearDown() override
    {
        server_.stop();
        NetTest::TearDown();
    }

    // Asks for a file that is not there until the server answers from its transfer port. A
    // request that reaches no socket yet comes back at once as a port-unreachable error
    // (IP_RECVERR), so this waits only for the server to bind.
    bool wait_ready()
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string rrq = std::string("\0\1", 2) + root_ + "/probe" + '\0' + "octet" + '\0';
        bool ready = false;
        for (int i = 0; i < 5000 && !ready; ++i) {
            if (::sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) <
                0)
                continue;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            if (p.revents & POLLERR) {
                char err[256];
                msghdr m{};
                m.msg_control = err;
                m.msg_controllen = sizeof err;
                ::recvmsg(fd, &m, MSG_ERRQUEUE);
                continue;
            }
            char buf[600];
            ready = ::recv(fd, buf, sizeof buf, 0) > 0;
        }
        ::close(fd);
        return ready;
    }

    std::string path(const std::string& name) { return root_ + "/" + name; }
    std::string curl_get(const std::string& name, int* status)
    {
        std::string out;
        *status =
            nettest::run_program({NETAPPS_CURL, "-s", "-S", "--max-time", "20",
                                  "tftp://127.0.0.1:" + std::to_string(port_) + "/" + path(name)},
                                 &out, 30000);
        return out;
    }
    // What curl reads of the file from the same server. curl 7.88 cannot read an empty file
    // by TFTP (it ends with error 71, "getpeername() failed"), so that one is compared with the
    // server's file only.
    void compare_with_curl(const std::string& name, const std::string& data)
    {
        if (data.empty()) return;
        int status;
        EXPECT_TRUE(curl_get(name, &status) == data) << name;
        EXPECT_EQ(status, 0) << name;
    }
    Transfer transfer(int op, const std::string& name)
    {
        Transfer x;
        x.port = port_;
        x.op = op;
        x.file = path(name);
        return x;
    }

    nettest::TempDir dir_;
    std::string root_;
    uint16_t port_ = 0;
    Peer server_;
};

const size_t kSizes[] = {0, 511, 512, 1024, 100000};

TEST_F(TftpPeer, GetReceivesEachFileAsCurlDoes)
{
    for (size_t size : kSizes) {
        std::string name = "get" + std::to_string(size);
        std::string data = content(size);
        nettest::write_file(path(name), data);
        chmod(path(name).c_str(), 0644);

        console.start();
        int rc = run_transfer(transfer(TFTP_OP_RRQ, name));
        std::string out = console.take();
        EXPECT_EQ(rc, 0) << size << "\n" << out;
        EXPECT_TRUE(g_received == data) << size << ": " << g_received.size() << " bytes";
        EXPECT_EQ(count_of(out, "tget finish\r\n"), 1u) << size;
        compare_with_curl(name, data);

        // the blocks handed over: full ones, then one shorter, empty after a multiple of 512
        size_t blocks = size / TFTP_DATA_SIZE + 1;
        ASSERT_EQ(g_recv_calls.size(), blocks) << size;
        for (size_t i = 0; i < blocks; ++i) {
            EXPECT_EQ(g_recv_calls[i].blk, i + 1);
            EXPECT_EQ(g_recv_calls[i].len, int(i + 1 < blocks ? 512 : size % 512));
        }
        EXPECT_EQ(count_of(out, "Last chunk detected (file chunk size: " +
                                    std::to_string(size % 512) + "). exiting while loop\n"),
                  1u);
    }
}

TEST_F(TftpPeer, PutStoresEachFileAsCurlReadsItBack)
{
    for (size_t size : kSizes) {
        std::string name = "put" + std::to_string(size);
        g_source = content(size);

        console.start();
        int rc = run_transfer(transfer(TFTP_OP_WRQ, name));
        std::string out = console.take();
        EXPECT_EQ(rc, 0) << size << "\n" << out;
        EXPECT_EQ(count_of(out, "tput finish\r\n"), 1u) << size;
        EXPECT_EQ(count_of(out, "Send file finish last chunk = " + std::to_string(size % 512)), 1u);
        EXPECT_EQ(g_send_calls.size(), size / TFTP_DATA_SIZE + 1) << size;
        EXPECT_TRUE(nettest::read_file(path(name)) == g_source) << size;
        compare_with_curl(name, g_source);
    }
}

TEST_F(TftpPeer, AMissingFileEndsEveryAttemptWithTheServersMessage)
{
    Transfer x = transfer(TFTP_OP_RRQ, "missing");
    x.retry = 2;
    console.start();
    int rc = run_transfer(x);
    std::string out = console.take();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(count_of(out, "error opcode = 5 message = File not found\r\n"), 2u) << out;
    EXPECT_EQ(count_of(out, "tget error\r\n"), 2u);
    EXPECT_EQ(count_of(out, "Try the maxium 2 times \r\n"), 1u);
    EXPECT_TRUE(g_received.empty());
}

TEST_F(TftpPeer, RequestsThatCannotBeMadeSendNothing)
{
    Transfer too_long = transfer(TFTP_OP_RRQ, std::string(60, 'n'));
    Transfer other_op = transfer(7, "x");
    Transfer no_host = transfer(TFTP_OP_RRQ, "x");
    no_host.host = "no-such-host.invalid";
    const struct {
        const char* what;
        const Transfer* x;
        int rc;
        const char* text;
    } cases[] = {
        {"name and mode too long", &too_long, -1, "The IP port pair for the host is: IP:127.0.0.1"},
        {"unknown operation", &other_op, 0, "The IP port pair for the host is: IP:127.0.0.1"},
        {"unknown host", &no_host, -1, "Client could not get host address information\r\n"},
    };
    for (const auto& c : cases) {
        console.start();
        int rc = run_transfer(*c.x);
        std::string out = console.take();
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(count_of(out, c.text), 1u) << c.what << "\n" << out;
        EXPECT_EQ(count_of(out, "recv file"), 0u) << c.what;
        EXPECT_EQ(count_of(out, "Try the maxium"), 0u) << c.what;
    }
    EXPECT_EQ(count_of(server_.read_all(0), "rrq"), 0u);
}

// ---- the scripted server -----------------------------------------------------------------------

struct Count {
    const char* text;
    size_t n;
};

struct Scenario {
    const char* name;
    int op;
    size_t size;
    int retry;
    int rc;
    std::vector<Count> console;    // texts of the client and how often they appear
    std::vector<Count> server;     // lines of the server's log and how often they appear
    std::vector<unsigned> blocks;  // the blocks handed to recv_handle, in order (get)
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class TftpScripted : public nettest::NetTest, public ::testing::WithParamInterface<Scenario> {
   protected:
    void SetUp() override
    {
        NetTest::SetUp();
        PeerOptions o;
        o.argv = {nettest::python(), nettest::script("tftp_script_server.py"), GetParam().name,
                  std::to_string(GetParam().size)};
        o.stderr_file = std::string(GetParam().name) + ".server.err";
        ASSERT_TRUE(server_.start(o)) << server_.error();
        std::string line;
        ASSERT_TRUE(server_.read_until("ready ", line, 20000));
        port_ = uint16_t(std::stoi(line.substr(6)));
        control_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        lwip_sim_set_wait_hook(&TftpScripted::on_wait, this);
    }
    void TearDown() override
    {
        lwip_sim_set_wait_hook(nullptr, nullptr);
        if (control_ >= 0) ::close(control_);
        server_.stop();
        NetTest::TearDown();
    }

    // A wait of the client that found nothing: the server says whether a packet is on its way.
    static lwip_sim_wait_t on_wait(void* arg, int s, uint32_t)
    {
        auto* self = static_cast<TftpScripted*>(arg);
        ++self->waits_;
        std::string sync = "CTL sync " + std::to_string(lwip_sim_received(s));
        char reply[16] = {};
        if (::send(self->control_, sync.data(), sync.size(), 0) < 0) return LWIP_SIM_EXPIRE;
        pollfd p{self->control_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return LWIP_SIM_EXPIRE;
        ssize_t n = ::recv(self->control_, reply, sizeof reply - 1, 0);
        return n > 0 && std::string(reply) == "wait" ? LWIP_SIM_WAIT : LWIP_SIM_EXPIRE;
    }

    // The server's log up to its end.
    std::string finish()
    {
        ::send(control_, "CTL quit", 8, 0);
        std::string log;
        for (const auto& l : server_.lines()) log += l + "\n";
        return log + server_.read_all(10000);
    }

    Peer server_;
    uint16_t port_ = 0;
    int control_ = -1;
    int waits_ = 0;
};

TEST_P(TftpScripted, Transfer)
{
    const Scenario& sc = GetParam();
    Transfer x;
    x.port = port_;
    x.op = sc.op;
    x.file = "file";
    x.retry = sc.retry;
    x.timeout = 1;
    g_source = content(sc.size);

    console.start();
    int rc = run_transfer(x);
    std::string out = console.take();
    std::string log = finish();

    EXPECT_EQ(rc, sc.rc) << out << log;
    for (const auto& c : sc.console)
        EXPECT_EQ(count_of(out, c.text), c.n) << "client: " << c.text << "\n" << out;
    for (const auto& c : sc.server)
        EXPECT_EQ(count_of(log, c.text), c.n) << "server: " << c.text << "\n" << log;
    if (sc.op == TFTP_OP_RRQ && sc.rc == 0) {
        // each block handed over holds that block of the file (a new attempt starts again
        // from block 1)
        std::string file = content(sc.size), want;
        std::vector<unsigned> blocks;
        for (const auto& b : g_recv_calls) blocks.push_back(b.blk);
        EXPECT_EQ(blocks, sc.blocks);
        for (unsigned b : sc.blocks)
            want += file.substr(std::min(file.size(), size_t(b - 1) * 512), 512);
        EXPECT_TRUE(g_received == want) << g_received.size() << " bytes, not " << want.size();
    }
    if (sc.op == TFTP_OP_WRQ && sc.rc == 0) {
        EXPECT_EQ(count_of(log, "stored " + std::to_string(sc.size) + " " + sha256_hex(g_source)),
                  1u)
            << log;
    }
}

const Scenario kScenarios[] = {
    // a lost DATA packet: one time-out, then the server's repeat carries on
    {"get-loss",
     TFTP_OP_RRQ,
     2000,
     3,
     0,
     {{"timeout...1\r\n", 1}, {"timeout...2", 0}, {"tget finish", 1}},
     {{"rrq file", 1}},
     {1, 2, 3, 4}},
    // a repeated DATA packet is acknowledged again and not handed over twice
    {"get-dup-data",
     TFTP_OP_RRQ,
     1000,
     3,
     0,
     {{"tget finish", 1}},
     {{"got tid1 4 1 4", 2}},
     {1, 2}},
    // a packet from another port of the server's host gets ERROR 5, the transfer goes on
    {"get-other-port",
     TFTP_OP_RRQ,
     2000,
     3,
     0,
     {{"Error recieving file (data from invalid tid)\n", 1}, {"tget finish", 1}},
     {{"error other 5 Bad/Unknown TID", 1}},
     {1, 2, 3, 4}},
    // a packet from another host is ignored and not answered
    {"get-other-addr",
     TFTP_OP_RRQ,
     2000,
     3,
     0,
     {{"Error recieving file (data from invalid address)\n", 1}, {"tget finish", 1}},
     {{"addr2", 0}},
     {1, 2, 3, 4}},
    // an ERROR packet ends each attempt with its message
    {"get-error",
     TFTP_OP_RRQ,
     1000,
     3,
     -1,
     {{"error opcode = 5 message = File not found\r\n", 3},
      {"tget error\r\n", 3},
      {"Try the maxium 3 times \r\n", 1}},
     {{"rrq file", 3}},
     {}},
    // its message is read within the packet, not from what an earlier packet left behind
    {"get-error-unterminated",
     TFTP_OP_RRQ,
     2000,
     1,
     -1,
     {{"error opcode = 5 message = abc\r\n", 1}},
     {{"rrq file", 1}},
     {}},
    // an unknown opcode is answered with ERROR 4 and its bytes go nowhere
    {"get-opcode6",
     TFTP_OP_RRQ,
     1000,
     3,
     0,
     {{"tget finish", 1}},
     {{"error tid1 4 Illegal operation", 1}},
     {1, 2}},
    // a packet shorter than a header is dropped
    {"get-short", TFTP_OP_RRQ, 1000, 3, 0, {{"tget finish", 1}}, {}, {1, 2}},
    // silence: the request goes out three times, each waited for three times
    {"silent",
     TFTP_OP_RRQ,
     1000,
     3,
     -1,
     {{"timeout...3\r\n", 3},
      {"Data recieve Timeout. Aborting transfer\n", 3},
      {"Try the maxium 3 times \r\n", 1}},
     {{"rrq file", 3}},
     {}},
    // a retry after the server's transfer died goes to the server port again, not to the
    // dead transfer's port
    {"get-tid-relearn",
     TFTP_OP_RRQ,
     1500,
     3,
     0,
     {{"tget error", 1}, {"tget finish", 1}},
     {{"rrq file", 2}, {"got tid1 1", 0}},
     {1, 1, 2, 3}},
    // the last block of a put is lost once: done only when the server acknowledges it
    {"put-lost-last",
     TFTP_OP_WRQ,
     1300,
     3,
     0,
     {{"timeout\r\n", 1}, {"Send file finish last chunk = 276\r\n", 1}, {"tput finish", 1}},
     {{"got tid1 3 3 280", 2}},
     {}},
    // a last block never acknowledged is no success
    {"put-last-never-acked",
     TFTP_OP_WRQ,
     700,
     2,
     -1,
     {{"tput error\r\n", 2}, {"Send file finish", 0}, {"Try the maxium 2 times \r\n", 1}},
     {{"wrq file", 2}, {"stored", 0}},
     {}},
    // a repeated ACK sends nothing: each of the five blocks goes once, not every one after it
    // twice (the resend storm of RFC 1123 4.2.3.1)
    {"put-dup-ack",
     TFTP_OP_WRQ,
     2100,
     3,
     0,
     {{"tput finish", 1}, {"timeout", 0}},
     {{"got tid1 3 ", 5}, {"got tid1 3 2 516", 1}},
     {}},
    // an unknown opcode is answered with ERROR 4 and acknowledges nothing
    {"put-opcode6",
     TFTP_OP_WRQ,
     600,
     3,
     0,
     {{"Client: Remote host failed to ACK proper data packet # 0 (got OP: 6 Block: 0)\n", 1},
      {"tput finish", 1}},
     {{"error tid1 4 Illegal operation", 1}, {"got tid1 3 1 516", 1}},
     {}},
    {"put-error",
     TFTP_OP_WRQ,
     600,
     1,
     -1,
     {{"Client: Remote host failed to ACK proper data packet # 0 (got OP: 5 Block: 2)\n", 1},
      {"error opcode = 5 message = Access violation\r\n", 1}},
     {{"wrq file", 1}},
     {}},
    // no answer to the WRQ: the request is sent again
    {"put-no-ack-wrq",
     TFTP_OP_WRQ,
     600,
     3,
     -1,
     {{"Resend the wrq request", 3}, {"Try the maxium 3 times \r\n", 1}},
     {{"wrq file", 3}},
     {}},
};

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info)
{
    std::string n = info.param.name;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Server, TftpScripted, ::testing::ValuesIn(kScenarios), scenario_name);

// A put through the scripted server acting plainly, with a send_handle that reports lengths
// outside 0..512 for its blocks.
class TftpClaims : public TftpScripted {
   protected:
    void TearDown() override
    {
        g_claims.clear();
        TftpScripted::TearDown();
    }
};

TEST_P(TftpClaims, ALengthFromSendHandleIsKeptWithin0To512)
{
    Transfer x;
    x.port = port_;
    x.op = TFTP_OP_WRQ;
    x.file = "file";
    x.timeout = 1;
    g_source = content(GetParam().size);
    g_claims = {{1, 600}, {2, -5}};
    console.start();
    int rc = run_transfer(x);
    std::string out = console.take();
    std::string log = finish();
    EXPECT_EQ(rc, 0) << out << log;
    // 600 goes out as a full block, -5 as an empty last one
    EXPECT_EQ(count_of(log, "got tid1 3 1 516"), 1u) << log;
    EXPECT_EQ(count_of(log, "got tid1 3 2 4\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "stored 512 " + sha256_hex(g_source.substr(0, 512))), 1u) << log;
}

const Scenario kPlainPut[] = {{"put-plain", TFTP_OP_WRQ, 600, 3, 0, {}, {}, {}}};
INSTANTIATE_TEST_SUITE_P(Server, TftpClaims, ::testing::ValuesIn(kPlainPut), scenario_name);

}  // namespace
