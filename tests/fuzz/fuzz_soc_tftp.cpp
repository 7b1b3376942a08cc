// Fuzz target: the TFTP client's packet handling (tftp_client_start with its get and put),
// against a server that sends what the input says, over the host's UDP sockets on 127.0.0.1.
//
// Input: a byte of settings (bit 0: put, bits 1-2: attempts - 1, bits 3-4: the put's file in
// 512-byte blocks, bit 5: a short last block), then the datagrams the server sends, one each
// time the client waits and finds nothing: a byte whose low two bits name the sender (0 and 1
// the server's port, 2 another port of the server's host, 3 another host, 127.0.0.2), a byte
// of length (times 3, at most 520) and the datagram's bytes. When they are used up, every
// wait's time-out falls due at once (the socket stand-in's wait hook), so no input waits.
// Rules checked: a get hands over blocks 1, 2, ... in order in each attempt, each of 0 to 512
// bytes and all but a last one of 512, and succeeds only with a last block shorter than 512; a
// put asks for blocks 1, 2, ... in order in each attempt and succeeds only when the server's
// host (from whichever of its ports) sent an acknowledgement (opcode 4, or above 5) of the last
// block asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "lwip_sim.h"
#include "netapps_tftp.h"

using namespace zor_fuzz;

namespace {

struct Datagram {
    int from;
    std::string bytes;
};

int g_sock[3] = {-1, -1, -1};  // the server's port, another port, another host
uint16_t g_port = 0;           // the server's port
std::vector<Datagram> g_script;
size_t g_next = 0;

// get
unsigned g_expected = 1;
bool g_last_seen = false;
// put
unsigned g_asked = 0;
int g_put_blocks = 0;
bool g_short_last = false;
std::vector<unsigned> g_acked;  // block numbers the server's host acknowledged

int bound_socket(const char* addr)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ZOR_FUZZ_CHECK(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(addr);
    ZOR_FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    return fd;
}

uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ZOR_FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    return ntohs(a.sin_port);
}

void drain(int fd)
{
    char buf[1024];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

void setup()
{
    if (g_sock[0] >= 0) return;
    quiet_stdout();
    g_sock[0] = bound_socket("127.0.0.1");
    g_sock[1] = bound_socket("127.0.0.1");
    g_sock[2] = bound_socket("127.0.0.2");
    g_port = port_of(g_sock[0]);
}

lwip_sim_wait_t on_wait(void*, int s, uint32_t)
{
    if (g_next >= g_script.size()) return LWIP_SIM_EXPIRE;
    const Datagram& d = g_script[g_next++];
    const int fd = lwip_sim_host_fd(s);
    ZOR_FUZZ_CHECK(fd >= 0);
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ZOR_FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&to), &len) == 0);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    const int from = d.from == 3 ? g_sock[2] : d.from == 2 ? g_sock[1] : g_sock[0];
    const ssize_t n =
        ::sendto(from, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
    ZOR_FUZZ_CHECK(n == ssize_t(d.bytes.size()));
    return LWIP_SIM_WAIT;
}

void recv_block(unsigned char* buffer, int len, unsigned int blk)
{
    ZOR_FUZZ_CHECK(buffer != nullptr);
    ZOR_FUZZ_CHECK(len >= 0 && len <= TFTP_DATA_SIZE);
    // a new attempt starts again from block 1
    if (blk == 1) {
        g_expected = 1;
        g_last_seen = false;
    }
    ZOR_FUZZ_CHECK(blk == g_expected);
    ZOR_FUZZ_CHECK(!g_last_seen);
    g_last_seen = len < TFTP_DATA_SIZE;
    g_expected = (g_expected + 1) & 0xFFFF;
}

void send_block(unsigned char* buffer, int* len, unsigned int blk)
{
    ZOR_FUZZ_CHECK(buffer != nullptr && len != nullptr);
    if (blk == 1) g_asked = 0;
    ZOR_FUZZ_CHECK(blk == g_asked + 1);
    g_asked = blk;
    const int full = int(blk) <= g_put_blocks;
    *len = full ? TFTP_DATA_SIZE : (g_short_last && int(blk) == g_put_blocks + 1 ? 100 : 0);
    std::memset(buffer, int(blk), size_t(*len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    input in(data, size);
    const uint8_t settings = in.byte();
    const bool put = settings & 1;
    g_script.clear();
    g_next = 0;
    g_acked.clear();
    while (in.left() > 0 && g_script.size() < 64) {
        Datagram d;
        d.from = in.byte() & 3;
        const size_t len = std::min<size_t>(size_t(in.byte()) * 3, TFTP_BUF_SIZE + 4);
        d.bytes = in.bytes(len);
        // any port of the server's host may be the transfer's: the first packet sets it
        if (d.from <= 2 && d.bytes.size() >= 4) {
            const unsigned op = (uint8_t(d.bytes[0]) << 8) | uint8_t(d.bytes[1]);
            if (op == 4 || op > 5)
                g_acked.push_back((uint8_t(d.bytes[2]) << 8) | uint8_t(d.bytes[3]));
        }
        g_script.push_back(d);
    }
    g_expected = 1;
    g_last_seen = false;
    g_asked = 0;
    g_put_blocks = (settings >> 3) & 3;
    g_short_last = settings & 0x20;

    char file[] = "file";
    char mode[] = "octet";
    char host[] = "127.0.0.1";
    static tftp t;
    std::memset(&t, 0, sizeof t);
    t.recv_handle = recv_block;
    t.send_handle = send_block;
    t.tftp_file_name = file;
    t.tftp_mode = mode;
    t.tftp_host = host;
    t.tftp_port = g_port;
    t.tftp_op = put ? TFTP_OP_WRQ : TFTP_OP_RRQ;
    t.tftp_retry_num = 1 + ((settings >> 1) & 3);
    t.tftp_timeout = 1;
    lwip_sim_set_wait_hook(on_wait, nullptr);
    const int rc = tftp_client_start(&t);
    lwip_sim_set_wait_hook(nullptr, nullptr);
    ZOR_FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0 && !put) ZOR_FUZZ_CHECK(g_last_seen);
    if (rc == 0 && put) {
        bool acked = false;
        for (unsigned b : g_acked) acked = acked || b == (g_asked & 0xFFFF);
        ZOR_FUZZ_CHECK(g_asked > 0 && acked);
    }
    ZOR_FUZZ_CHECK(lwip_sim_socket_count() == 0);
    for (int fd : g_sock) drain(fd);
    return 0;
}
