// The APB transactor client against the Python transactor server of the tests (a real TCP
// peer): reads, writes, the reset, the error acknowledge, replies that come in pieces or end
// early, and the limits checked before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_global.h"
#include "zor_ep_qnl_apb_xtor.h"

namespace {

// One server run: started with its options, it serves one connection and prints the requests
// it took when the client closes.
class Server {
   public:
    explicit Server(const std::string& opts)
    {
        const std::string cmd =
            std::string(ZOR_PYTHON) + " " + APB_XTOR_SERVER + " " + opts + " 2>&1";
        pipe_ = popen(cmd.c_str(), "r");
        char line[128] = {};
        if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr)
            std::sscanf(line, "port %u", &port_);
    }
    ~Server()
    {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    unsigned port() const { return port_; }
    // Everything the server printed after its port line, once it ended.
    std::string finish()
    {
        std::string out;
        char buf[256];
        while (pipe_ != nullptr && std::fgets(buf, sizeof buf, pipe_) != nullptr) out += buf;
        if (pipe_ != nullptr) pclose(pipe_);
        pipe_ = nullptr;
        return out;
    }

   private:
    FILE* pipe_ = nullptr;
    unsigned port_ = 0;
};

class ApbTest : public testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].error_no_exit = 1;
        config[0].gdb_mes_show = 1;
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
        (void)zor_ep_plat_socket_startup();
    }
    SOCKET connect_to(Server& s)
    {
        EXPECT_NE(s.port(), 0u);
        SOCKET sock = INVALID_SOCKET;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_qnl_apb_xtor_socket_init(s.port(), &sock, config[0].xtor_tcp_server));
        // The default names the local host by "localhost", not by its own name.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Input IP: localhost, port : " + std::to_string(s.port()) + "\n");
        return sock;
    }
};

TEST_F(ApbTest, DefaultsOfTheSlotKeys)
{
    EXPECT_STREQ(config[0].xtor_tcp_server, "localhost");
    EXPECT_EQ(config[0].xtor_tcp_port, 50001u);
    EXPECT_EQ(config[0].xtor_dbg_baseaddr, 0x80000000u);
}

TEST_F(ApbTest, WriteThenReadBackThenReset)
{
    Server s("");
    SOCKET sock = connect_to(s);
    unsigned w[1] = {0xA1B2C3D4u};
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x80000010u, w, 4, 1));
    unsigned r[2] = {0, 0xFFFFFFFFu};
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x80000010u, r, 4, 0));
    EXPECT_EQ(r[0], 0xA1B2C3D4u);
    EXPECT_EQ(r[1], 0xFFFFFFFFu);  // no more than the size is copied
    unsigned z[1] = {7};
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x80000010u, z, 4, 9));  // reset
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x80000010u, r, 4, 0));
    EXPECT_EQ(r[0], 0u);
    zor_ep_qnl_apb_xtor_socket_close(sock);
    EXPECT_EQ(s.finish(),
              "request 1 0x80000010 4 0xa1b2c3d4\nrequest 0 0x80000010 4 0x00000000\n"
              "request 3 0x00000000 4 0x00000007\nrequest 0 0x80000010 4 0x00000000\n");
}

TEST_F(ApbTest, ReadWhoseReplyComesInPiecesWaitsForAllOfIt)
{
    Server s("--split 3 --fill 0x100:00112233445566778899aabbccddeeff");
    SOCKET sock = connect_to(s);
    unsigned r[4] = {};
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x100, r, 16, 0));
    EXPECT_EQ(r[0], 0x33221100u);
    EXPECT_EQ(r[3], 0xFFEEDDCCu);
    zor_ep_qnl_apb_xtor_socket_close(sock);
}

TEST_F(ApbTest, ErrorAcknowledgeIsReported)
{
    Server s("");
    SOCKET sock = connect_to(s);
    unsigned w[1] = {1};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0xE0001234u, w, 4, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[APB] packet received Error! Error Number: 0x01!\nError Address: 0xe0001234!\n");
    zor_ep_qnl_apb_xtor_socket_close(sock);
}

TEST_F(ApbTest, ReplyThatEndsEarlyIsAFailureAndTouchesNoData)
{
    Server s("--short 2 --fill 0x0:0102030405060708");
    SOCKET sock = connect_to(s);
    unsigned r[2] = {0xDEADBEEFu, 0xDEADBEEFu};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0x0, r, 8, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[APB] read char from socket: Get EOF.\n");
    EXPECT_EQ(r[0], 0xDEADBEEFu);
    EXPECT_EQ(r[1], 0xDEADBEEFu);
}

TEST_F(ApbTest, ReadLargerThanTheReplyBufferIsRefusedBeforeSending)
{
    Server s("");
    SOCKET sock = connect_to(s);
    std::vector<unsigned> big(ZOR_EP_APB_MAX_SIZE / 4 + 2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_qnl_apb_xtor_wr_packet(sock, 0, big.data(), ZOR_EP_APB_MAX_SIZE + 1, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("larger than 119989 bytes"),
              std::string::npos);
    zor_ep_qnl_apb_xtor_socket_close(sock);
    EXPECT_EQ(s.finish(), "");
}

TEST_F(ApbTest, TheHostsOwnNameConnectsToTheLocalHost)
{
    Server s("");
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    for (char* c = name; *c; ++c) *c = (char)std::toupper((unsigned char)*c);  // any case
    SOCKET sock = INVALID_SOCKET;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_socket_init(s.port(), &sock, name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Input port : " + std::to_string(s.port()) + "\n");
    unsigned w[1] = {5};
    EXPECT_TRUE(zor_ep_qnl_apb_xtor_wr_packet(sock, 4, w, 4, 1));
    zor_ep_qnl_apb_xtor_socket_close(sock);
}

TEST_F(ApbTest, ConnectionThatFailsSaysSo)
{
    SOCKET sock = INVALID_SOCKET;
    testing::internal::CaptureStdout();
    // Port 1 on the local host: nothing listens there.
    EXPECT_FALSE(zor_ep_qnl_apb_xtor_socket_connect(&sock, "127.0.0.1", 1));
    EXPECT_FALSE(zor_ep_qnl_apb_xtor_socket_connect(&sock, "no-such-host.invalid", 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Connect server fail!\nInit socket s_addr error!\n");
    EXPECT_EQ(sock, INVALID_SOCKET);
}

}  // namespace
