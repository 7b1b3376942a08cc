// The host stand-in of lwIP's socket API: each conversion between lwIP's layouts and numbers
// and the host's, checked against what the host's own socket calls see on the same descriptor.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_test.h"

namespace {

using nettest::loopback;
using nettest::port_of;

// Two kinds of socket meet here: those made by the lwip_ calls, whose small numbers
// lwip_sim_host_fd maps to host descriptors, and plain ones from ::socket. Tests act through the
// lwip_ side and often check the same socket through the host's calls, so a conversion that is
// wrong both ways does not cancel itself out. Sockets from udp_bound and tcp_listener belong to
// the caller, who closes them with lwip_close; host_send and closed_port use short-lived
// descriptors of their own.
class LwipHost : public nettest::NetTest {
   protected:
    // A UDP socket of the stand-in bound to 127.0.0.1 on a free port.
    int udp_bound(uint16_t* port = nullptr)
    {
        int s = lwip_socket(LWS_AF_INET, LWS_SOCK_DGRAM, LWS_IPPROTO_UDP);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns int.
        EXPECT_GE(s, 0);
        auto a = loopback(0);
        EXPECT_EQ(lwip_bind(s, reinterpret_cast<lws_sockaddr*>(&a), sizeof a), 0);
        // The length goes in as the room in a and comes out as the address size. Port 0 in the
        // bind lets the system choose, so the real port is known only after this second call fills
        // a again.
        uint32_t len = sizeof a;
        EXPECT_EQ(lwip_getsockname(s, reinterpret_cast<lws_sockaddr*>(&a), &len), 0);
        if (port) *port = port_of(a);
        return s;
    }
    // A host UDP socket that sends one datagram to 127.0.0.1:port; its own port in *from_port.
    void host_send(uint16_t port, const std::string& data, uint16_t* from_port = nullptr)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(data.size()));
        // The socket was never bound, so the kernel gives it a port during sendto; asking for its
        // name before the send would yield port 0.
        sockaddr_in me{};
        socklen_t len = sizeof me;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
        if (from_port) *from_port = ntohs(me.sin_port);
        ::close(fd);
    }
    // A TCP listener of the stand-in on a free loopback port.
    int tcp_listener(uint16_t* port)
    {
        int s = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, LWS_IPPROTO_TCP);
        auto a = loopback(0);
        EXPECT_EQ(lwip_bind(s, reinterpret_cast<lws_sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(lwip_listen(s, 4), 0);
        uint32_t len = sizeof a;
        EXPECT_EQ(lwip_getsockname(s, reinterpret_cast<lws_sockaddr*>(&a), &len), 0);
        *port = port_of(a);
        return s;
    }
    // A free loopback TCP port with nothing listening on it.
    uint16_t closed_port()
    {
        // The socket is bound but never listens, so the kernel picks a free port and a later
        // connect to it is refused once the descriptor is closed.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
};

TEST_F(LwipHost, SocketsAreNumberedFromZeroLowestFreeFirstUpToTheFdSetSize)
{
    // The match with i holds only if no lwip_ socket is open when the test starts.
    std::vector<int> s;
    for (int i = 0; i < LWS_FD_SETSIZE; ++i) {
        s.push_back(lwip_socket(LWS_AF_INET, LWS_SOCK_DGRAM, 0));
        EXPECT_EQ(s.back(), i);
        EXPECT_GE(lwip_sim_host_fd(s.back()), 0);
    }
    EXPECT_EQ(lwip_socket(LWS_AF_INET, LWS_SOCK_DGRAM, 0), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_ENFILE);
    // 5 is now the only free number, so the next socket must get it, whatever its type. The list s
    // still holds 5, so the last loop closes the new stream socket in place of the old one.
    EXPECT_EQ(lwip_close(5), 0);
    EXPECT_EQ(lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0), 5);
    for (int n : s) EXPECT_EQ(lwip_close(n), 0);
}

TEST_F(LwipHost, SocketAddressesCarryTheLengthByteBothWays)
{
    uint16_t port;
    int s = udp_bound(&port);
    // The host's own getsockname on the descriptor under s shows the address the bind really
    // passed on, with no conversion back that could hide a mistake.
    int fd = lwip_sim_host_fd(s);
    sockaddr_in host{};
    socklen_t hlen = sizeof host;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&host), &hlen), 0);
    EXPECT_EQ(ntohs(host.sin_port), port);
    EXPECT_EQ(ntohl(host.sin_addr.s_addr), INADDR_LOOPBACK);

    uint16_t sender;
    host_send(port, "ping", &sender);
    char buf[16];
    lws_sockaddr_in from;
    // The fill makes unwritten bytes visible: sin_zero must come back as eight zero bytes, which
    // shows that recvfrom writes the whole structure.
    std::memset(&from, 0xAA, sizeof from);
    uint32_t flen = sizeof from;
    EXPECT_EQ(lwip_recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<lws_sockaddr*>(&from), &flen),
              4);
    EXPECT_EQ(flen, 16u);
    EXPECT_EQ(from.sin_len, 16);
    EXPECT_EQ(from.sin_family, LWS_AF_INET);
    EXPECT_EQ(port_of(from), sender);
    // sin_addr is a bare number in network order, so the expected value is converted and not the
    // field.
    EXPECT_EQ(from.sin_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(std::string(from.sin_zero, 8), std::string(8, '\0'));

    // a short buffer takes only what fits, and the length says the full size
    host_send(port, "pong");
    uint8_t small[4];
    std::memset(small, 0xAA, sizeof small);
    // In: room for 4 bytes. Out: 16, the full size of the address, though only the first 4 bytes
    // were stored. The caller sees the cut by comparing the two.
    uint32_t slen = sizeof small;
    EXPECT_EQ(lwip_recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<lws_sockaddr*>(small), &slen),
              4);
    EXPECT_EQ(slen, 16u);
    EXPECT_EQ(small[0], 16);
    EXPECT_EQ(small[1], LWS_AF_INET);
    lwip_close(s);
}

TEST_F(LwipHost, AddressesThatAreNotLwipIpv4AreRefused)
{
    int s = lwip_socket(LWS_AF_INET, LWS_SOCK_DGRAM, 0);
    auto good = loopback(9);
    // Differs from good in the family alone, so nothing else can cause the refusal. With the cases
    // for 8 and 17 this pins the rule: exactly 16 bytes and lwIP's IPv4 family.
    auto other_family = good;
    other_family.sin_family = 10;
    const struct {
        const char* what;
        const lws_sockaddr_in* addr;
        uint32_t len;
        int err;
    } cases[] = {
        {"no address", nullptr, 16, LWS_EINVAL},
        {"host's length", &good, 8, LWS_EINVAL},
        {"longer", &good, 17, LWS_EINVAL},
        {"another family", &other_family, 16, LWS_EAFNOSUPPORT},
    };
    for (const auto& c : cases) {
        // Several cases in a row expect the same code, so the old one is wiped first; otherwise a
        // call that failed without setting errno would pass.
        lwip_sim_set_errno(0);
        EXPECT_EQ(lwip_connect(s, reinterpret_cast<const lws_sockaddr*>(c.addr), c.len), -1)
            << c.what;
        EXPECT_EQ(lwip_sim_errno(), c.err) << c.what;
        // In sendto a null address is no error in itself but means the connected peer, so that
        // case applies to connect only.
        if (c.addr == nullptr) continue;
        lwip_sim_set_errno(0);
        EXPECT_EQ(lwip_sendto(s, "x", 1, 0, reinterpret_cast<const lws_sockaddr*>(c.addr), c.len),
                  -1)
            << c.what;
        EXPECT_EQ(lwip_sim_errno(), c.err) << c.what;
    }
    EXPECT_EQ(lwip_socket(10, LWS_SOCK_DGRAM, 0), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EAFNOSUPPORT);
    lwip_close(s);
}

TEST_F(LwipHost, SelectKeepsOnlyTheBitsOfReadySockets)
{
    uint16_t ports[3];
    int s[3];
    for (int i = 0; i < 3; ++i) s[i] = udp_bound(&ports[i]);
    // Only the last socket gets a datagram, so it alone may stay in the read set, while all three
    // have room to send and stay in the write set.
    host_send(ports[2], "x");

    lws_fd_set rd{}, wr{};
    for (int i = 0; i < 3; ++i) {
        // Socket n is bit n % 8 of byte n / 8: socket 2 is the value 4 in byte 0, socket 8 the
        // value 1 in byte 1.
        rd.fd_bits[s[i] / 8] |= uint8_t(1u << (s[i] % 8));
        wr.fd_bits[s[i] / 8] |= uint8_t(1u << (s[i] % 8));
    }
    lws_timeval tv{1, 0};
    // The result counts bits over all sets, not sockets: 1 readable and 3 writable make 4, with
    // the third socket counted twice. The first argument is one more than the highest number in
    // use.
    EXPECT_EQ(lwip_select(s[2] + 1, &rd, &wr, nullptr, &tv), 4);
    EXPECT_EQ(rd.fd_bits[0], 1u << s[2]);
    EXPECT_EQ(wr.fd_bits[0], (1u << s[0]) | (1u << s[1]) | (1u << s[2]));

    // sockets at or above maxfdp1 are not looked at
    lws_fd_set only{};
    // The datagram is still unread, so this socket would be ready if it were looked at. Passing
    // s[2] without the + 1 leaves it just outside the range, hence 0.
    only.fd_bits[0] = uint8_t(1u << s[2]);
    lws_timeval zero{0, 0};
    EXPECT_EQ(lwip_select(s[2], &only, nullptr, nullptr, &zero), 0);

    lws_fd_set closed{};
    closed.fd_bits[1] = 0x01;  // socket 8, not open
    // 9 is the smallest limit that takes in socket 8. A set bit for a socket that is not open
    // fails the whole call and is not skipped.
    EXPECT_EQ(lwip_select(9, &closed, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EBADF);
    // rd holds only an open socket by now, so the refusal comes from the limit itself, one above
    // the largest allowed.
    EXPECT_EQ(lwip_select(LWS_FD_SETSIZE + 1, &rd, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EINVAL);
    for (int n : s) lwip_close(n);
}

// Filled by record_and_expire, which gets its address through the hook's arg; it must live as long
// as selects can still call the hook.
struct HookLog {
    std::vector<uint32_t> timeouts;
    std::vector<int> sockets;
};

// Notes the wait that select asks for, then answers that it has expired, so select takes its
// time-out path and returns 0.
lwip_sim_wait_t record_and_expire(void* arg, int s, uint32_t timeout_ms)
{
    auto* log = static_cast<HookLog*>(arg);
    log->timeouts.push_back(timeout_ms);
    log->sockets.push_back(s);
    return LWIP_SIM_EXPIRE;
}

TEST_F(LwipHost, TimevalTimeOutsReachTheWaitInMilliseconds)
{
    // Takes the lower number so that s is not 0; a hook that was handed 0 for every wait would
    // fail the check on log.sockets.
    int first = udp_bound();
    int s = udp_bound();
    HookLog log;
    lwip_sim_set_wait_hook(record_and_expire, &log);
    const struct {
        // Seconds count 1000 each and microseconds are rounded up: 1 s and 500000 us give 1500,
        // while 1, 999 and 1000 us all give 1. Rounding down would turn a short wait into 0, which
        // is a poll.
        long sec, usec;
        uint32_t ms;  // 0: no wait at all
    } cases[] = {
        {1, 500000, 1500}, {3, 0, 3000}, {0, 1, 1}, {0, 999, 1}, {0, 1000, 1}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        log.timeouts.clear();
        lws_fd_set rd{};
        rd.fd_bits[0] = uint8_t(1u << s);
        lws_timeval tv{c.sec, c.usec};
        EXPECT_EQ(lwip_select(s + 1, &rd, nullptr, nullptr, &tv), 0);
        // A time-out also clears the bits that were asked for, so a caller has to set them again
        // before each select, as this loop does.
        EXPECT_EQ(rd.fd_bits[0], 0);
        // A timeval of zero only polls: select returns 0 without calling the hook.
        if (c.ms == 0) {
            EXPECT_TRUE(log.timeouts.empty());
        } else {
            // ASSERT, because the next lines index the log and must not run if no wait was
            // recorded.
            ASSERT_EQ(log.timeouts.size(), 1u) << c.sec << "." << c.usec;
            EXPECT_EQ(log.timeouts[0], c.ms) << c.sec << "." << c.usec;
            EXPECT_EQ(log.sockets[0], s);
        }
    }
    // a ready socket never waits
    uint32_t len;
    lws_sockaddr_in a;
    len = sizeof a;
    lwip_getsockname(s, reinterpret_cast<lws_sockaddr*>(&a), &len);
    host_send(port_of(a), "x");
    log.timeouts.clear();
    lws_fd_set rd{};
    rd.fd_bits[0] = uint8_t(1u << s);
    // A null timeval sets no limit on the wait. The queued datagram makes the socket ready at
    // once, so select returns 1 and the hook, which is still set, is not called.
    EXPECT_EQ(lwip_select(s + 1, &rd, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(log.timeouts.empty());
    lwip_close(s);
    lwip_close(first);
}

TEST_F(LwipHost, HostentHoldsLwipAddresses)
{
    const struct {
        const char* name;
        uint32_t addr;  // host order; 0: not found
    } cases[] = {
        {"127.0.0.1", 0x7F000001}, {"10.1.2.3", 0x0A010203},    {"localhost", 0x7F000001},
        {"LocalHost", 0x7F000001}, {"no-such-host.invalid", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        // The result is not freed, and it is read before the next lookup, since gethostbyname may
        // reuse its storage.
        lws_hostent* h = lwip_gethostbyname(c.name);
        if (c.addr == 0) {
            EXPECT_EQ(h, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.name;
        // The name comes back as it was asked for: LocalHost is found without regard to case but
        // keeps its capitals.
        EXPECT_STREQ(h->h_name, c.name);
        EXPECT_EQ(h->h_addrtype, LWS_AF_INET);
        EXPECT_EQ(h->h_length, 4);
        ASSERT_NE(h->h_addr_list[0], nullptr);
        // Both lists end with a null pointer. With no aliases the list itself still exists and its
        // first entry is null, so callers can walk it without a check.
        EXPECT_EQ(h->h_addr_list[1], nullptr);
        EXPECT_EQ(h->h_aliases[0], nullptr);
        lws_ip4_addr a;
        // The entries are plain char pointers, so the address is copied out rather than read
        // through a cast, which could break alignment rules.
        std::memcpy(&a, h->h_addr_list[0], sizeof a);
        EXPECT_EQ(ntohl(a.addr), c.addr) << c.name;
    }
    EXPECT_EQ(lwip_gethostbyname(nullptr), nullptr);
    // Longer than the 255 bytes a DNS name may have. The temporary string lives until the call has
    // returned, so the pointer stays valid.
    EXPECT_EQ(lwip_gethostbyname(std::string(300, 'a').c_str()), nullptr);
}

TEST_F(LwipHost, FionbioTakesLwipsCodeAndSwitchesTheHostDescriptor)
{
    // The exact number is compared only where long has 4 bytes; with another size the checks below
    // still show that the code works.
    if (sizeof(long) == 4) {
        EXPECT_EQ(static_cast<unsigned long>(LWS_FIONBIO), 0x8004667EUL);
    }
    uint16_t port;
    int s = udp_bound(&port);
    int fd = lwip_sim_host_fd(s);
    int on = 1, off = 0;
    EXPECT_EQ(lwip_ioctl(s, LWS_FIONBIO, &on), 0);
    // Read from the host descriptor, so the ioctl must have changed the real socket and not only a
    // record kept on the lwip_ side.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char buf[8];
    // Nothing has been sent yet. This has to run while the socket is non-blocking; after the
    // switch back it would wait for a datagram.
    EXPECT_EQ(lwip_recv(s, buf, sizeof buf, 0), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EAGAIN);
    EXPECT_EQ(lwip_ioctl(s, LWS_FIONBIO, &off), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    // the host's own code means nothing to lwIP
    EXPECT_EQ(lwip_ioctl(s, long(FIONBIO), &on), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_ENOSYS);
    // on is 1, so had the host's code been taken, the flag just cleared would be set again.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    host_send(port, "12345");
    int n = -1;
    EXPECT_EQ(lwip_ioctl(s, LWS_FIONREAD, &n), 0);
    // The size of the waiting datagram's data alone, 5 bytes, with nothing added for the sender's
    // address.
    EXPECT_EQ(n, 5);
    lwip_close(s);
}

TEST_F(LwipHost, ReceiveAndSendTimeOutsAreMillisecondsOverTheHostsTimeval)
{
    int s = udp_bound();
    int fd = lwip_sim_host_fd(s);
    // the kernel keeps a time-out in its own ticks, rounded up by at most one of them
    const long tick_us = 10000;
    const struct {
        int lwip_name, host_name, ms;
        long sec, usec;
    } cases[] = {
        {LWS_SO_RCVTIMEO, SO_RCVTIMEO, 1500, 1, 500000},
        {LWS_SO_RCVTIMEO, SO_RCVTIMEO, 250, 0, 250000},
        {LWS_SO_RCVTIMEO, SO_RCVTIMEO, 3000, 3, 0},
        {LWS_SO_RCVTIMEO, SO_RCVTIMEO, 0, 0, 0},
        {LWS_SO_SNDTIMEO, SO_SNDTIMEO, 2500, 2, 500000},
    };
    for (const auto& c : cases) {
        // The option value is one int in milliseconds, where the host wants a timeval: 2500 has to
        // become 2 s and 500000 us. 0 stays 0, which means no time-out.
        EXPECT_EQ(lwip_setsockopt(s, LWS_SOL_SOCKET, c.lwip_name, &c.ms, sizeof c.ms), 0);
        timeval tv{};
        socklen_t len = sizeof tv;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, c.host_name, &tv, &len), 0);
        long got_us = tv.tv_sec * 1000000L + tv.tv_usec;
        long want_us = c.sec * 1000000L + c.usec;
        // The kernel may round up but never down, so 250 ms must read back from 250000 up to
        // 259999 us. A mix-up of units would miss that range by far.
        EXPECT_GE(got_us, want_us) << c.ms;
        EXPECT_LT(got_us, want_us + tick_us) << c.ms;
        int back = -1;
        uint32_t blen = sizeof back;
        EXPECT_EQ(lwip_getsockopt(s, LWS_SOL_SOCKET, c.lwip_name, &back, &blen), 0);
        // Compared with what the kernel kept and not with c.ms: if it rounds 250 ms up to 252000
        // us, the answer is 252.
        EXPECT_EQ(back, int(got_us / 1000));
        EXPECT_EQ(blen, sizeof(int));
    }
    int negative = -5;
    EXPECT_EQ(lwip_setsockopt(s, LWS_SOL_SOCKET, LWS_SO_RCVTIMEO, &negative, sizeof negative), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EINVAL);
    // The value 5 would be valid, so only the size, smaller than an int, can be the reason for the
    // refusal.
    short too_small = 5;
    EXPECT_EQ(lwip_setsockopt(s, LWS_SOL_SOCKET, LWS_SO_RCVTIMEO, &too_small, sizeof too_small),
              -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EINVAL);
    lwip_close(s);
}

TEST_F(LwipHost, OptionLevelsAndNamesAreLwips)
{
    int u = lwip_socket(LWS_AF_INET, LWS_SOCK_DGRAM, 0);
    int t = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    const struct {
        int s, level, name, host_level, host_name;
    } cases[] = {
        {u, LWS_SOL_SOCKET, LWS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {u, LWS_SOL_SOCKET, LWS_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
        {t, LWS_SOL_SOCKET, LWS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
        {t, LWS_IPPROTO_TCP, LWS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
    };
    // Each option is set with lwIP's level and name and read back with the host's, so a wrong
    // mapping leaves the host option at 0. Any other value counts as on, since a host need not
    // report exactly 1.
    for (const auto& c : cases) {
        int one = 1, got = 0;
        socklen_t len = sizeof got;
        EXPECT_EQ(lwip_setsockopt(c.s, c.level, c.name, &one, sizeof one), 0) << c.name;
        ASSERT_EQ(::getsockopt(lwip_sim_host_fd(c.s), c.host_level, c.host_name, &got, &len), 0);
        EXPECT_NE(got, 0) << c.name;
    }
    int type = 0;
    uint32_t len = sizeof type;
    EXPECT_EQ(lwip_getsockopt(u, LWS_SOL_SOCKET, LWS_SO_TYPE, &type, &len), 0);
    // The answer itself is translated too: the type must be lwIP's number, not the host's.
    EXPECT_EQ(type, LWS_SOCK_DGRAM);
    EXPECT_EQ(lwip_getsockopt(t, LWS_SOL_SOCKET, LWS_SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, LWS_SOCK_STREAM);

    // the host's numbers are not lwIP's: SOL_SOCKET 1 with SO_REUSEADDR 2 is no option here
    int one = 1;
    EXPECT_EQ(lwip_setsockopt(u, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_ENOPROTOOPT);
    lwip_close(u);
    lwip_close(t);
}

TEST_F(LwipHost, MessageFlagsAreLwips)
{
    uint16_t port;
    int s = udp_bound(&port);
    host_send(port, "abc");
    char buf[8] = {};
    // A peek leaves the datagram in the queue, so the plain receive after it gets the same 3
    // bytes. If the flag were lost, that second call would block.
    EXPECT_EQ(lwip_recv(s, buf, sizeof buf, LWS_MSG_PEEK), 3);
    EXPECT_EQ(lwip_recv(s, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The flag makes this one call non-blocking on a socket that otherwise blocks; the queue is
    // empty now, so it fails at once.
    EXPECT_EQ(lwip_recv(s, buf, sizeof buf, LWS_MSG_DONTWAIT), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EAGAIN);
    // Three calls were made and two brought data; the count equals those two, the peek included.
    EXPECT_EQ(lwip_sim_received(s), 2u);
    lwip_close(s);
}

TEST_F(LwipHost, ErrorsComeInLwipsNumbers)
{
    uint16_t listen_port;
    // Stays open to the end because it holds the port that busy tries to bind below.
    int listener = tcp_listener(&listen_port);

    int refused = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    auto closed = loopback(closed_port());
    EXPECT_EQ(lwip_connect(refused, reinterpret_cast<lws_sockaddr*>(&closed), sizeof closed), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_ECONNREFUSED);

    int busy = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    auto taken = loopback(listen_port);
    EXPECT_EQ(lwip_bind(busy, reinterpret_cast<lws_sockaddr*>(&taken), sizeof taken), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EADDRINUSE);

    // a connect that goes on in the background: in progress, then its error in SO_ERROR
    int async = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    int on = 1;
    EXPECT_EQ(lwip_ioctl(async, LWS_FIONBIO, &on), 0);
    int rc = lwip_connect(async, reinterpret_cast<lws_sockaddr*>(&closed), sizeof closed);
    if (rc == -1) {
        EXPECT_EQ(lwip_sim_errno(), LWS_EINPROGRESS);
    }
    lws_fd_set wr{};
    wr.fd_bits[async / 8] = uint8_t(1u << (async % 8));
    lws_timeval tv{5, 0};
    // A connect that has failed makes the socket writable just as a finished one does, so select
    // reports the end but not the outcome.
    EXPECT_EQ(lwip_select(async + 1, nullptr, &wr, nullptr, &tv), 1);
    int so_error = 0;
    uint32_t len = sizeof so_error;
    // SO_ERROR has to be read after select, when the outcome is known, and reading it clears it.
    // The stored host error must come out as lwIP's number.
    EXPECT_EQ(lwip_getsockopt(async, LWS_SOL_SOCKET, LWS_SO_ERROR, &so_error, &len), 0);
    EXPECT_EQ(so_error, LWS_ECONNREFUSED);

    EXPECT_EQ(lwip_close(refused), 0);
    // No socket was opened since the first close, so the number is still free. Had one been
    // opened, it could have taken this number and would be closed here instead.
    EXPECT_EQ(lwip_close(refused), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EBADF);
    char buf[4];
    EXPECT_EQ(lwip_read(refused, buf, sizeof buf), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EBADF);
    // Valid numbers run from 0 to LWS_FD_SETSIZE - 1; this call and the next try the values just
    // outside each end.
    EXPECT_EQ(lwip_read(-1, buf, sizeof buf), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EBADF);
    EXPECT_EQ(lwip_read(LWS_FD_SETSIZE, buf, sizeof buf), -1);
    EXPECT_EQ(lwip_sim_errno(), LWS_EBADF);
    lwip_close(busy);
    lwip_close(async);
    lwip_close(listener);
}

TEST_F(LwipHost, StreamsConnectAcceptAndNeverRaiseSigpipe)
{
    uint16_t port;
    int listener = tcp_listener(&port);
    int c = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    auto to = loopback(port);
    // The kernel completes the handshake for a listening socket by itself, so connect returns
    // before accept is called and one thread can play both sides.
    ASSERT_EQ(lwip_connect(c, reinterpret_cast<lws_sockaddr*>(&to), sizeof to), 0);
    lws_sockaddr_in peer{};
    uint32_t plen = sizeof peer;
    int a = lwip_accept(listener, reinterpret_cast<lws_sockaddr*>(&peer), &plen);
    ASSERT_GE(a, 0);
    EXPECT_EQ(plen, 16u);
    EXPECT_EQ(peer.sin_len, 16);
    lws_sockaddr_in mine{};
    uint32_t mlen = sizeof mine;
    EXPECT_EQ(lwip_getsockname(c, reinterpret_cast<lws_sockaddr*>(&mine), &mlen), 0);
    // c was never bound and got its port during connect; the address that accept reports must be
    // that same one. The reverse check with getpeername must give the listener's port.
    EXPECT_EQ(port_of(peer), port_of(mine));
    lws_sockaddr_in other{};
    uint32_t olen = sizeof other;
    EXPECT_EQ(lwip_getpeername(c, reinterpret_cast<lws_sockaddr*>(&other), &olen), 0);
    EXPECT_EQ(port_of(other), port);

    EXPECT_EQ(lwip_write(c, "hello", 5), 5);
    char buf[8] = {};
    EXPECT_EQ(lwip_read(a, buf, sizeof buf), 5);
    // Closes only the sending half of a, which c sees as the end of the stream: a read of 0 and
    // not an error.
    EXPECT_EQ(lwip_shutdown(a, LWS_SHUT_WR), 0);
    EXPECT_EQ(lwip_read(c, buf, sizeof buf), 0);

    // writing to a peer that has gone: an error, not a signal
    EXPECT_EQ(lwip_close(a), 0);
    int rc = 0;
    // The first write may still succeed, because the peer's reset comes only in answer to it. The
    // loop writes until one fails and gives up after 100.
    for (int i = 0; i < 100 && rc >= 0; ++i) rc = int(lwip_write(c, "x", 1));
    EXPECT_EQ(rc, -1);
    // Which of the two codes comes depends on whether the reset or the broken pipe is noticed
    // first. With the signal's default action the process would have ended before this line.
    EXPECT_TRUE(lwip_sim_errno() == LWS_EPIPE || lwip_sim_errno() == LWS_ECONNRESET);
    lwip_close(c);
    lwip_close(listener);
}

TEST_F(LwipHost, AddressTextsConvertAsLwipDoes)
{
    // With fewer than four parts the last one fills the bytes that are left: in 1.2.3 the 3 takes
    // 16 bits, giving 0x01020003, and in 0x7f.1 the 1 takes 24 bits after a hexadecimal first
    // part.
    const struct {
        const char* text;
        int ok;
        uint32_t addr;  // host order
    } cases[] = {
        {"1.2.3.4", 1, 0x01020304},
        {"127.0.0.1", 1, 0x7F000001},
        {"1.2.3", 1, 0x01020003},
        {"0x7f.1", 1, 0x7F000001},
        {"255.255.255.255", 1, 0xFFFFFFFF},
        {"256.1.1.1", 0, 0},
        {"1.2.3.4.5", 0, 0},
        {"", 0, 0},
        {"localhost", 0, 0},
    };
    for (const auto& c : cases) {
        lws_ip4_addr a{0};
        EXPECT_EQ(ip4addr_aton(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ntohl(a.addr), c.addr) << c.text;
            EXPECT_EQ(ntohl(ipaddr_addr(c.text)), c.addr) << c.text;
        } else {
            EXPECT_EQ(ipaddr_addr(c.text), LWS_INADDR_NONE) << c.text;
        }
    }
    // The bytes C0, A8, 0A and 01 are 192, 168, 10 and 1; htonl puts them in network order, the
    // order in which addr is kept.
    lws_ip4_addr a{htonl(0xC0A80A01)};
    EXPECT_STREQ(ip4addr_ntoa(&a), "192.168.10.1");
}

}  // namespace
