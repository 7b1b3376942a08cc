// The Ethernet link against a small recording peer on loopback (runs on Linux and, with
// WinSock, on Windows): the packets it sends, replies split over several segments, a short
// block reply, and the probe addresses it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links_test_util.h"
#include "no_key_stdin.h"
#include "sleep_hook.h"
#include "sock_pair.h"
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

// A probe on 127.0.0.1 that answers every command of the link and records each packet. A
// held peer sends nothing by itself: its replies wait, in pieces, until the test releases them
// one at a time (from the sleep hook, in place of the link's wait), so that the link sees each
// piece apart.
class Peer {
   public:
    enum class Mode { Normal, Split, ShortBlock };

    explicit Peer(Mode mode, bool held = false) : mode_(mode), held_(held)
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
    // For each packet, the number of the receive that completed it.
    std::vector<int> receives()
    {
        std::lock_guard<std::mutex> l(mu_);
        return receive_of_;
    }
    // Waits at most 5 s for n packets.
    bool wait(size_t n)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(5), [&] { return packets_.size() >= n; });
    }
    // Sends the next held piece, waiting at most 5 s for the peer to have one, and returns once
    // the link's socket has it to read. False when no piece came.
    bool release()
    {
        std::string piece;
        SOCKET c;
        {
            std::unique_lock<std::mutex> l(mu_);
            if (!cv_.wait_for(l, std::chrono::seconds(5), [&] { return !pieces_.empty(); }))
                return false;
            piece = pieces_.front();
            pieces_.pop_front();
            c = conn_;
        }
        return zor_test::sock_send(c, piece) &&
               zor_test::sock_readable(config[0].probeSocket, 5000);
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
        std::vector<std::string> pieces;
        if (mode_ == Mode::Split && r.size() > 1) {
            // The reply in two segments.
            size_t half = r.size() / 2;
            pieces.emplace_back(r.begin(), r.begin() + (long)half);
            pieces.emplace_back(r.begin() + (long)half, r.end());
        } else {
            pieces.emplace_back(r.begin(), r.end());
        }
        if (!held_) {
            for (const std::string& p : pieces) zor_test::sock_send(s, p);
            return;
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            for (std::string& p : pieces) pieces_.push_back(std::move(p));
        }
        cv_.notify_all();
    }
    void run()
    {
        SOCKET c = INVALID_SOCKET;
        while (!stop_ && c == INVALID_SOCKET)
            if (readable(listen_)) c = ::accept(listen_, nullptr, nullptr);
        if (c != INVALID_SOCKET) zor_ep_plat_sock_nodelay(c);  // pieces leave as they are sent
        {
            std::lock_guard<std::mutex> l(mu_);
            conn_ = c;
        }
        Bytes in;
        while (!stop_) {
            if (!readable(c)) continue;
            char buf[4096];
            int n = (int)::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            ++receives_;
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
                    receive_of_.push_back(receives_);
                }
                cv_.notify_all();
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
    bool held_;
    SOCKET listen_ = INVALID_SOCKET;
    SOCKET conn_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Bytes> packets_;
    std::vector<int> receive_of_;
    int receives_ = 0;
    std::deque<std::string> pieces_;
    std::thread thread_;
};

// Opens the link to the peer (its pause before it connects takes no time); the nine set-up
// writes are taken off the record.
void open_link(Peer& peer)
{
    reset_slot0(3);
    std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d", peer.port());
    zor_test::sleep_hook no_pause;
    ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(no_pause.calls(), std::vector<unsigned>{500});
    ASSERT_TRUE(peer.wait(9));
}

void close_link()
{
    zor_ep_nic_close();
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

// A batch of writes (a handler post: parameter words, the done word, the command word) reaches
// the probe as the same commands, in one send; the register writes of a select go out with its
// register read. One send of a few dozen bytes arrives in one receive of the peer; a send per
// command leaves the peer a receive for each as it keeps up.
TEST(NicLink, ABatchOfWritesIsOneSend)
{
    Peer peer(Peer::Mode::Normal);
    open_link(peer);
    const size_t before = peer.packets().size();
    zor_ep_pc_dr_tp batch = {};
    batch.size = batch.index = 5;
    batch.data_reg = TRUE;
    batch.write = TRUE;
    for (unsigned i = 0; i < 5; ++i) {
        batch.addr[i] = 0xFF200010u + 4 * i;
        batch.data[i] = 0x100 + i;
    }
    EXPECT_EQ(zor_ep_pc_dr_mem_wr_all(&batch), 1);
    ASSERT_TRUE(peer.wait(before + 5));
    auto p = peer.packets();
    auto r = peer.receives();
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(p[before + i], cat({{8}, le32(0xFF200010u + 4 * i), le32(0x100 + i)})) << i;
        EXPECT_EQ(r[before + i], r[before]) << i;
    }
    zor_ep_pc_dr_tp regs = {};
    regs.size = regs.index = 2;
    regs.addr[0] = 18;
    regs.data[0] = 0x31;
    regs.addr[1] = 13;
    regs.data[1] = 9;
    spp_sec_tp empty = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&empty, &regs, 48), 48 ^ 0x5A);
    ASSERT_TRUE(peer.wait(before + 8));
    p = peer.packets();
    r = peer.receives();
    EXPECT_EQ(p[before + 5], (Bytes{16, 18, 0x31}));
    EXPECT_EQ(p[before + 6], (Bytes{16, 13, 9}));
    EXPECT_EQ(p[before + 7], (Bytes{12, 48}));
    EXPECT_EQ(r[before + 6], r[before + 5]);
    EXPECT_EQ(r[before + 7], r[before + 5]);
    close_link();
}

// Each reply comes in two pieces, the second only after the link has taken the first and waits
// again: two waits per reply.
TEST(NicLink, RepliesSplitOverSegmentsAreCollected)
{
    Peer peer(Peer::Mode::Split, true);
    zor_test::sleep_hook hook;
    open_link(peer);
    hook.clear();
    hook.set_action([&](unsigned) { EXPECT_TRUE(peer.release()); });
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
    EXPECT_EQ(hook.calls().size(), 2u * 4);  // three block pieces and the word
    close_link();
}

TEST(NicLink, ShortBlockReplyEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(([] {
                    stdout_to_stderr();
                    Peer peer(Peer::Mode::ShortBlock, true);
                    zor_test::sleep_hook hook;
                    open_link(peer);
                    // The 39 bytes come at the first wait; after them nothing more.
                    int waits = 0;
                    hook.set_action([&](unsigned) {
                        if (++waits == 1) peer.release();
                    });
                    std::vector<unsigned> w(10);
                    spp_sec_tp s = {0xFF20A000u, w.data(), 10, 0};
                    zor_ep_pc_dr_wr_addr_inc(&s);
                    std::_Exit(98);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "error in read nic!");
}

#ifndef _WIN32
// A probe that closed its end is lost whichever comes first, the next send or the next reply.
TEST(NicLink, ASendToAClosedProbeEndsTheProgramAsALostProbe)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(([] {
                    stdout_to_stderr();
                    SOCKET ours = INVALID_SOCKET, probe = INVALID_SOCKET;
                    if (!zor_test::sock_pair(ours, probe)) std::_Exit(99);
                    zor_test::sock_close(probe);
                    config[0].probeSocket = ours;
                    const unsigned char packet[8] = {};
                    (void)zor_ep_nic_put_packet(packet, sizeof packet);
                    std::_Exit(98);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Ethernet probe lost: the connection ended while a packet was sent \\(0 of 8 "
                "bytes\\)!");
}
#endif

// ---- the probe's address ---------------------------------------------------------------------

struct AddrRow {
    const char* text;
    bool ok;
    unsigned port;  // with the default port 4000 where the text has none
    const char* ip;
};

// As the parser takes them today, the odd ones that pass included.
const AddrRow kAddrs[] = {
    {"127.0.0.1:51810", true, 51810, "127.0.0.1"},
    {"10.1.2.3", true, 4000, "10.1.2.3"},
    {"255.255.255.255:65535", true, 65535, "255.255.255.255"},
    {"0.0.0.0:1", true, 1, "0.0.0.0"},
    {"01.002.3.4", true, 4000, "1.2.3.4"},  // leading zeros, read as decimal
    {" 1.2.3.4", true, 4000, "1.2.3.4"},    // blanks before a part are skipped
    {"1.2.3.4:+80", true, 80, "1.2.3.4"},   // a signed port
    {"1.2.3.4: 80", true, 80, "1.2.3.4"},   // blanks before the port
    {"1.2.3.4:0", false, 0, nullptr},       // port 0
    {"1.2.3.4:65536", false, 0, nullptr},   // past the last port
    {"1.2.3.4:-1", false, 0, nullptr},
    {"1.2.3.4:99999999999999999999", false, 0, nullptr},
    {"1.2.3.4:", false, 0, nullptr},     // no port after the colon
    {"1.2.3.4:80x", false, 0, nullptr},  // text after the port
    {"1.2.3.4:80 ", false, 0, nullptr},
    {"1.2.3.4:80:90", false, 0, nullptr},
    {"1.2.3", false, 0, nullptr},  // three parts
    {"1.2.3.", false, 0, nullptr},
    {"1.2.3:80", false, 0, nullptr},
    {"1.2.3.4.5", false, 0, nullptr},  // text after the address
    {"1.2.3.4x", false, 0, nullptr},
    {"1.2.3.4 ", false, 0, nullptr},
    {"a.b.c.d", false, 0, nullptr},  // no numbers
    {"a.b.c.d:80", false, 0, nullptr},
    {"localhost:51810", false, 0, nullptr},
    {"256.1.2.3", false, 0, nullptr},  // a part above 255
    {"1.2.3.256:80", false, 0, nullptr},
    {"-1.2.3.4", false, 0, nullptr},
    {"", false, 0, nullptr},
    {":80", false, 0, nullptr},
};

TEST(NicAddress, TheParserTakesAndRefusesAsTheTableSays)
{
    for (const AddrRow& row : kAddrs) {
        SCOPED_TRACE(row.text);
        struct sockaddr_in a;
        std::memset(&a, 0xAB, sizeof a);
        const struct sockaddr_in before = a;
        BOOL ok = zor_ep_nic_parse_probe_addr(row.text, 4000, &a);
        EXPECT_EQ(ok, row.ok ? TRUE : FALSE);
        if (!row.ok) {
            EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);  // a refused address changes nothing
            continue;
        }
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(ntohs(a.sin_port), row.port);
        char text[32];
        zor_ep_sock_addr_text(&a, text, sizeof text);
        EXPECT_STREQ(text, row.ip);
    }
}

TEST(NicAddress, AnAddressTooLongForAnyNumberIsRefused)
{
    std::string text = std::string(80, '0') + "1.2.3.4:80";
    struct sockaddr_in a;
    EXPECT_EQ(zor_ep_nic_parse_probe_addr(text.c_str(), 4000, &a), FALSE);
}

// A refused address ends the link as a probe that never answers does, without one attempt to
// connect: the pause, the two lines of the attempt, the address's message, the fatal end, and
// under QUIT_DEAD_AUTO no wait for a key (standard input never gives one).
TEST(NicAddress, ARefusedAddressIsNeverTried)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([] {
            stdout_to_stderr();
            zor_test::stdin_without_key();
            zor_test::sleep_hook hook([](unsigned ms) { std::fprintf(stderr, "pause %u\n", ms); });
            reset_slot0(3);  // QUIT_DEAD_AUTO
            std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "1.2.3:80");
            zor_ep_pc_dr_init();
            std::_Exit(98);
        }()),
        ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "pause 500\nTry to connect to probe !\nIf too long time no response ,please "
        "terminate the probe driver!\n1\\.2\\.3 can't be connected !\n$");
}

TEST(NicLink, OperandsLongerThanAPacketAreRefused)
{
    unsigned char ops[ZOR_EP_NIC_OPERANDS_MAX + 1] = {};
    EXPECT_EQ(zor_ep_nic_frame_op(20, ops, ZOR_EP_NIC_OPERANDS_MAX + 1), 0);
    EXPECT_EQ(zor_ep_nic_frame_op(44, ops, 6), 0);  // not a command of this link
}

}  // namespace
