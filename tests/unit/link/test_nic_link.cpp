// The Ethernet link against a small recording peer on loopback (runs on Linux and, with
// WinSock, on Windows): the packets it sends, replies split over several segments, and a
// short block reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "links_test_util.h"
#include "zor_ep_nic_driver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace links_test;
using Bytes = std::vector<unsigned char>;

namespace {

void close_sock(SOCKET s)
{
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
}

// A probe on 127.0.0.1 that answers every command of the link and records each packet.
class Peer {
   public:
    enum class Mode { Normal, Split, ShortBlock };

    explicit Peer(Mode mode) : mode_(mode)
    {
#ifdef _WIN32
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, (struct sockaddr*)&a, sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, (struct sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close_sock(listen_);
    }
    int port() const
    {
        return port_;
    }
    std::vector<Bytes> packets()
    {
        std::lock_guard<std::mutex> l(mu_);
        return packets_;
    }
    // Waits at most 5 s for n packets.
    bool wait(size_t n)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> l(mu_);
                if (packets_.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

   private:
    bool readable(SOCKET s)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        struct timeval tv = {0, 20000};
        return select((int)s + 1, &set, nullptr, nullptr, &tv) > 0;
    }
    void send_reply(SOCKET s, const Bytes& r)
    {
        if (mode_ == Mode::Split && r.size() > 1) {
            // The reply arrives in two segments, the second a little later.
            size_t half = r.size() / 2;
            ::send(s, (const char*)r.data(), (int)half, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::send(s, (const char*)r.data() + half, (int)(r.size() - half), 0);
            return;
        }
        ::send(s, (const char*)r.data(), (int)r.size(), 0);
    }
    void run()
    {
        SOCKET c = INVALID_SOCKET;
        while (!stop_ && c == INVALID_SOCKET)
            if (readable(listen_)) c = ::accept(listen_, nullptr, nullptr);
        Bytes in;
        while (!stop_) {
            if (!readable(c)) continue;
            char buf[4096];
            int n = (int)::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.insert(in.end(), buf, buf + n);
            for (;;) {
                if (in.empty()) break;
                size_t len = 0;
                switch (in[0]) {
                    case 4:
                        len = 5;
                        break;
                    case 8:
                        len = 9;
                        break;
                    case 12:
                        len = 2;
                        break;
                    case 16:
                        len = 3;
                        break;
                    case 26:
                        len = 7;
                        break;
                    case 20:
                        len = in.size() >= 7 ? 7u + (in[5] | in[6] << 8) : 0;
                        break;
                    default:
                        len = 1;
                        break;
                }
                if (len == 0 || in.size() < len) break;
                Bytes p(in.begin(), in.begin() + (long)len);
                in.erase(in.begin(), in.begin() + (long)len);
                {
                    std::lock_guard<std::mutex> l(mu_);
                    packets_.push_back(p);
                }
                Bytes r;
                if (p[0] == 12) r = {(unsigned char)(p[1] ^ 0x5A)};
                if (p[0] == 4) r = {p[1], p[2], p[3], p[4]};
                if (p[0] == 20) r = {20};
                if (p[0] == 26) {
                    int cnt = p[5] | p[6] << 8;
                    for (int i = 0; i < cnt; ++i) r.push_back((unsigned char)(p[1] + i));
                    if (mode_ == Mode::ShortBlock) r.pop_back();
                }
                if (!r.empty()) send_reply(c, r);
            }
        }
        if (c != INVALID_SOCKET) close_sock(c);
    }

    Mode mode_;
    SOCKET listen_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Bytes> packets_;
    std::thread thread_;
};

// Opens the link to the peer; the nine set-up writes are taken off the record.
void open_link(Peer& peer)
{
    reset_slot0(3);
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d", peer.port());
    ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    ASSERT_TRUE(peer.wait(9));
}

void close_link()
{
    close_sock(config[0].probeSocket);
    reset_slot0();
}

Bytes le32(unsigned v)
{
    return {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
            (unsigned char)(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(NicLink, SetUpWritesRegistersAndBlocks)
{
    Peer peer(Peer::Mode::Normal);
    open_link(peer);
    auto p = peer.packets();
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[0], cat({{8}, le32(0x20340400u), le32(0x0F0F1E7Eu)}));
    EXPECT_EQ(p[2], cat({{8}, le32(0x38000000u), le32(0)}));
    EXPECT_EQ(p[7], cat({{8}, le32(0x10019800u), le32(0)}));
    EXPECT_EQ(p[8], cat({{8}, le32(0x38000000u), le32(0)}));

    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 50 ^ 0x5A);
    zor_ep_pc_dr_set_reg(24, 0x1FF);
    std::vector<unsigned> w(600);
    for (unsigned i = 0; i < 600; ++i) w[i] = i * 0x01000193u;
    spp_sec_tp s = {0xFF20A000u, w.data(), 600, 1};
    zor_ep_pc_dr_wr_addr_inc(&s);
    ASSERT_TRUE(peer.wait(9 + 2 + 5));
    p = peer.packets();
    EXPECT_EQ(p[9], (Bytes{12, 50}));
    EXPECT_EQ(p[10], (Bytes{16, 24, 0xFF}));
    for (int i = 0; i < 5; ++i) {
        const Bytes& b = p[11 + i];
        unsigned n = i < 4 ? 560 : 160;
        ASSERT_EQ(b.size(), 7 + n);
        EXPECT_EQ(
            Bytes(b.begin(), b.begin() + 7),
            cat({{20}, le32(0xFF20A000u + 560 * i), {(unsigned char)n, (unsigned char)(n >> 8)}}));
        EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 11), le32(w[140 * i]));
    }
    // Link data of 6 words, and a select with an empty section.
    spp_sec_tp ld = {0xFF20A000u, w.data(), 6, 1};
    zor_ep_pc_dr_wr_link_data(&ld, 0xFF20001Cu, 32);
    zor_ep_pc_dr_tp batch = {};
    batch.size = 1;
    batch.addr[0] = 18;
    batch.data[0] = 0x31;
    spp_sec_tp empty = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&empty, &batch, 48), 48 ^ 0x5A);
    ASSERT_TRUE(peer.wait(16 + 6 + 2));
    p = peer.packets();
    EXPECT_EQ(p[16].size(), 7u + 24u);
    EXPECT_EQ(p[17], cat({{8}, le32(0xFF200014u), le32(2)}));
    for (int i = 18; i < 22; ++i) EXPECT_EQ(p[i], cat({{8}, le32(0xFF20001Cu), le32(32)}));
    EXPECT_EQ(p[22], (Bytes{16, 18, 0x31}));
    EXPECT_EQ(p[23], (Bytes{12, 48}));
    close_link();
}

TEST(NicLink, RepliesSplitOverSegmentsAreCollected)
{
    Peer peer(Peer::Mode::Split);
    open_link(peer);
    std::vector<unsigned> w(300, 0);
    spp_sec_tp s = {0xFF20A000u, w.data(), 300, 0};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
    // The peer answers a block read with bytes counting up from the address's low byte.
    for (unsigned piece = 0; piece < 3; ++piece) {
        unsigned first = 140 * piece;
        unsigned char b0 = (unsigned char)(0x00 + 560 * piece);
        EXPECT_EQ(w[first] & 0xFF, b0) << piece;
    }
    EXPECT_EQ(w[1], 0x07060504u);
    unsigned word = 0;
    EXPECT_EQ(zor_ep_pc_dr_mem_rd(0xFF2001F8u, &word), 1);  // command 4, echoed address
    EXPECT_EQ(word, 0xFF2001F8u);
    close_link();
}

TEST(NicLink, ShortBlockReplyEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(([] {
                    stdout_to_stderr();
                    Peer peer(Peer::Mode::ShortBlock);
                    open_link(peer);
                    std::vector<unsigned> w(10);
                    spp_sec_tp s = {0xFF20A000u, w.data(), 10, 0};
                    zor_ep_pc_dr_wr_addr_inc(&s);
                    std::_Exit(98);
                }()),
                ::testing::ExitedWithCode(0), "error in read nic!");
}

TEST(NicLink, OperandsLongerThanAPacketAreRefused)
{
    unsigned char ops[ZOR_EP_NIC_OPERANDS_MAX + 1] = {};
    EXPECT_EQ(zor_ep_nic_frame_op(20, ops, ZOR_EP_NIC_OPERANDS_MAX + 1), 0);
    EXPECT_EQ(zor_ep_nic_frame_op(44, ops, 6), 0);  // not a command of this link
}

}  // namespace
