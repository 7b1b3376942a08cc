// Ethernet link to the probe: one TCP connection, one packet per probe command.
#include "zor_ep_nic_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"
#include "zor_ep_probe_map.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr int kConnectTries = 100;
constexpr int kRecvBuf = 2048;

// The link's state lives in slot 0's record.
zor_ep_conf& link0()
{
    return config[0];
}

void out_line(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Slot 0's log.
void log_text(const char* text)
{
    zor_ep_conf& c = link0();
    if (c.wr_dbg2file && c.log_file_hdl != nullptr) {
        std::fputs(text, c.log_file_hdl);
        std::fflush(c.log_file_hdl);
    }
}

// A message of the link: standard output and slot 0's log with a line end.
void say(const char* text)
{
    out_line(text);
    log_text(text);
    log_text("\n");
}

void close_socket(SOCKET s)
{
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
}

SOCKET new_socket(void)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    // Replies never follow our writes without a request, so Nagle's wait only adds latency.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
    return s;
}

// Fills slot 0's `serveraddr` from zor_ep_probe_nic_addr ("a.b.c.d" or "a.b.c.d:port").
bool parse_probe_addr(void)
{
    zor_ep_conf& c = link0();
    char host[64];
    std::snprintf(host, sizeof host, "%s", zor_ep_probe_nic_addr);
    int port = c.probe_port;
    if (char* colon = std::strchr(host, ':')) {
        *colon = '\0';
        char* end = nullptr;
        long p = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || p <= 0 || p > 65535) return false;
        port = (int)p;
    }
    std::memset(&c.serveraddr, 0, sizeof c.serveraddr);
    c.serveraddr.sin_family = AF_INET;
    c.serveraddr.sin_port = htons((unsigned short)port);
    unsigned int b[4];
    char tail = 0;
    if (std::sscanf(host, "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return false;
    if (b[0] > 255 || b[1] > 255 || b[2] > 255 || b[3] > 255) return false;
    c.serveraddr.sin_addr.s_addr = htonl((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    return true;
}

// The probe's address in dotted form, for the messages.
void probe_host(char* out, size_t size)
{
    std::snprintf(out, size, "%s", zor_ep_probe_nic_addr);
    if (char* colon = std::strchr(out, ':')) *colon = '\0';
}

BOOL word_write(unsigned int addr, unsigned int value)
{
    unsigned char op[8];
    zor_ep_glb_uint2char(addr, op);
    zor_ep_glb_uint2char(value, op + 4);
    return zor_ep_nic_frame_op(ZOR_EP_CMD_WORD_WR, op, 8);
}

BOOL reg_write(unsigned int reg, unsigned int value)
{
    unsigned char op[2] = {(unsigned char)reg, (unsigned char)value};
    return zor_ep_nic_frame_op(ZOR_EP_CMD_REG_WR, op, 2);
}

// The section's words as command-20 pieces of at most 560 bytes; an empty section sends none.
BOOL block_pieces(const spp_sec_tp* sec)
{
    spp_sec_tp rest = *sec;
    return zor_ep_pc_dr_pieces(rest, ZOR_EP_NIC_PIECE_MAX, 0, [](const spp_sec_tp& s) {
        static unsigned char op[6 + ZOR_EP_NIC_PIECE_MAX];
        const int piece = (int)s.size * 4;
        zor_ep_glb_uint2char(s.probe_addr, op);
        op[4] = (unsigned char)piece;
        op[5] = (unsigned char)(piece >> 8);
        for (int i = 0; i < piece / 4; ++i) zor_ep_glb_uint2char(s.addr_src[i], op + 6 + 4 * i);
        return zor_ep_nic_frame_op(ZOR_EP_CMD_BLOCK_WR, op, 6 + piece);
    });
}

// Set-up writes of the Ethernet probe, one word write each.
void setup_writes(void)
{
    static const struct {
        unsigned int addr, value;
        int times;
    } writes[] = {{0x20340400u, 0x0F0F1E7Eu, 2},
                  {0x38000000u, 0, 4},
                  {0x10019800u, 0, 2},
                  {0x38000000u, 0, 1}};
    for (const auto& w : writes) {
        for (int i = 0; i < w.times; ++i) {
            unsigned int v = w.value;
            spp_sec_tp sec = {w.addr, &v, 1, 1};
            zor_ep_nic_wr_mem(&sec);
        }
    }
}

// Waits at most ms for the socket to become readable: 1 readable, 0 time-out, -1 failure.
int wait_readable(SOCKET s, long ms)
{
    zor_ep_conf& c = link0();
    for (;;) {
        FD_ZERO(&c.probe_nic_set);
        FD_SET(s, &c.probe_nic_set);
        struct timeval tv;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int r = select((int)s + 1, &c.probe_nic_set, nullptr, nullptr, &tv);
#ifndef _WIN32
        if (r < 0 && errno == EINTR) continue;
#endif
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

BOOL nic_init_entry(void)
{
    return zor_ep_nic_init();
}
BOOL nic_block_write(spp_sec_tp* sec)
{
    return zor_ep_nic_combinationwrite(ZOR_EP_CMD_BLOCK_WR, sec);
}
BOOL nic_block_read(spp_sec_tp* sec)
{
    return zor_ep_nic_combinationread(ZOR_EP_CMD_BLOCK_RD, sec);
}
BOOL nic_mem_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
{
    return zor_ep_nic_combinationwrite2(ZOR_EP_CMD_WORD_WR, a1, v1, a2, v2);
}

}  // namespace

BOOL zor_ep_nic_connect(void)
{
    zor_ep_conf& c = link0();
    if (c.probeSocket == INVALID_SOCKET) {
        c.probeSocket = new_socket();
        if (c.probeSocket == INVALID_SOCKET) return 0;
    }
    if (::connect(c.probeSocket, (const struct sockaddr*)&c.serveraddr, sizeof c.serveraddr) == 0)
        return 1;
    // A socket whose connection failed is not reused.
    close_socket(c.probeSocket);
    c.probeSocket = INVALID_SOCKET;
    return 0;
}

BOOL zor_ep_nic_init(void)
{
    zor_ep_conf& c = link0();
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 1), &wsa) != 0) {
        if (c.dbg_mes_show) {
            out_line("Driver socket initialize error!");
            log_text("socket initialize error!\n");
        }
        return 0;
    }
    if (c.dbg_mes_show) out_line("Driver socket initialize successfully!");
#endif
    zor_ep_glb_sleep(500);
    c.probeSocket = new_socket();
    if (c.probeSocket == INVALID_SOCKET) {
        say("socket created error!!");
#ifdef _WIN32
        WSACleanup();
#endif
        return 0;
    }
    char host[64];
    probe_host(host, sizeof host);
    bool addr_ok = parse_probe_addr();
    if (c.dbg_mes_show) {
        say("Try to connect to probe !");
        say("If too long time no response ,please terminate the probe driver!");
    }
    bool connected = false;
    for (int i = 0; addr_ok && i < kConnectTries && !connected; ++i) {
        if (zor_ep_nic_connect()) {
            connected = true;
            break;
        }
        say("Connect to probe failed!");
        zor_ep_glb_sleep(100);
    }
    char line[128];
    if (!connected) {
        std::snprintf(line, sizeof line, "%s can't be connected !", host);
        say(line);
        (void)std::getchar();
        (void)zor_ep_glb_exit(-1);
        return 0;
    }
    if (c.dbg_mes_show) {
        std::snprintf(line, sizeof line, "%s connected !", host);
        say(line);
    }
    FD_ZERO(&c.probe_nic_set);
    setup_writes();
    return 1;
}

BOOL zor_ep_nic_put_packet(const unsigned char* packet, int len)
{
    zor_ep_conf& c = link0();
    int sent = zor_ep_glb_send(c.probeSocket, (const char*)packet, len);
    if (sent == len) {
        if (c.dbg_mes_show && c.wr_dbg2file && c.log_file_hdl != nullptr) {
            std::fprintf(c.log_file_hdl, "[Nic] put packet to port %d !\n", c.probe_port);
            std::fflush(c.log_file_hdl);
        }
        return 1;
    }
    if (c.dbg_mes_show) say("[Nic] : packet write count do not match exact write count to socket!");
    (void)zor_ep_glb_exit(-1);
    return 0;
}

int zor_ep_nic_get_packet(unsigned char* buf, int want)
{
    zor_ep_conf& c = link0();
    const bool collect = want > 0;
    if (!collect || want > kRecvBuf) want = kRecvBuf;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ZOR_EP_NIC_REPLY_WAIT_MS);
    int got = 0;
    while (got < want) {
        long left =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                .count();
        int w = left > 0 ? wait_readable(c.probeSocket, left) : 0;
        if (w < 0) {
            out_line("select failed!");
            log_text("nic select failed!\n");
            return got > 0 ? got : ZOR_EP_NIC_FAIL;
        }
        if (w == 0) return got > 0 ? got : ZOR_EP_NIC_TIMEOUT;
        int n = zor_ep_glb_read(c.probeSocket, (char*)buf + got, want - got);
        if (n == 0) {
            if (c.dbg_mes_show) say("[Nic Probe] read char from socket: Get EOF.");
            return got;
        }
        if (n < 0) {
            if (c.dbg_mes_show) say("[Nic Probe] read char from socket: buffer count error.");
            return got > 0 ? got : ZOR_EP_NIC_FAIL;
        }
        got += n;
        if (!collect) break;  // one reply packet of any size
    }
    return got;
}

BOOL zor_ep_nic_frame_op(unsigned char code, unsigned char* operands, int len)
{
    if (len > ZOR_EP_NIC_OPERANDS_MAX || len < 0) return 0;
    switch (code) {
        case ZOR_EP_CMD_WORD_RD:
        case ZOR_EP_CMD_WORD_WR:
        case ZOR_EP_CMD_REG_RD:
        case ZOR_EP_CMD_REG_WR:
        case ZOR_EP_CMD_BLOCK_WR:
        case ZOR_EP_CMD_BLOCK_RD:
            break;
        default:
            return 0;  // not a command of the link: nothing is sent
    }
    static unsigned char packet[ZOR_EP_NIC_PACKET_MAX];
    static unsigned char reply[kRecvBuf];
    packet[0] = code;
    std::memcpy(packet + 1, operands, (size_t)len);
    if (!zor_ep_nic_put_packet(packet, len + 1)) return 0;
    switch (code) {
        case ZOR_EP_CMD_WORD_RD: {
            int n = zor_ep_nic_get_packet(reply, 4);
            if (n < 4) {
                (void)zor_ep_glb_exit(0);
                return 0;
            }
            std::memcpy(operands, reply, 4);
            break;
        }
        case ZOR_EP_CMD_REG_RD: {
            int n = zor_ep_nic_get_packet(reply, 1);
            if (n < 1) {
                (void)zor_ep_glb_exit(0);
                return 0;
            }
            operands[0] = reply[0];
            break;
        }
        case ZOR_EP_CMD_BLOCK_WR:
            (void)zor_ep_nic_get_packet(reply, 0);  // the acknowledgement; its content is not used
            break;
        case ZOR_EP_CMD_BLOCK_RD: {
            int want = operands[4] | (operands[5] << 8);
            int n = zor_ep_nic_get_packet(reply, want);
            if (n < want) {
                // A short block would hand bytes that never arrived to the caller.
                say("error in read nic!");
                (void)zor_ep_glb_exit(0);
                return 0;
            }
            std::memcpy(operands, reply, (size_t)want);
            break;
        }
        default:
            break;
    }
    return 1;
}

BOOL zor_ep_nic_wr_reg(unsigned int reg, unsigned int value)
{
    (void)reg_write(reg, value);
    return 1;
}

unsigned char zor_ep_nic_rd_reg(unsigned int reg)
{
    unsigned char op[1] = {(unsigned char)reg};
    if (!zor_ep_nic_frame_op(ZOR_EP_CMD_REG_RD, op, 1)) return 0;
    return op[0];
}

BOOL zor_ep_nic_wr_mem(spp_sec_tp* sec)
{
    for (unsigned int i = 0; i < sec->size; ++i) {
        unsigned int addr = sec->probe_addr + 4 * i;
        if (sec->write) {
            if (!word_write(addr, sec->addr_src[i])) return 0;
        } else {
            unsigned char op[4];
            zor_ep_glb_uint2char(addr, op);
            if (!zor_ep_nic_frame_op(ZOR_EP_CMD_WORD_RD, op, 4)) return 0;
            sec->addr_src[i] = zor_ep_glb_char2uint(op);
        }
    }
    return 1;
}

BOOL zor_ep_nic_combinationwrite(unsigned char code, spp_sec_tp* sec)
{
    (void)code;  // always a block write
    (void)block_pieces(sec);
    return 1;
}

BOOL zor_ep_nic_combinationread(unsigned char code, spp_sec_tp* sec)
{
    (void)code;  // always a block read
    spp_sec_tp rest = *sec;
    return zor_ep_pc_dr_pieces(rest, ZOR_EP_NIC_PIECE_MAX, 0, [](const spp_sec_tp& s) {
        static unsigned char op[6 + ZOR_EP_NIC_PIECE_MAX];
        const int piece = (int)s.size * 4;
        zor_ep_glb_uint2char(s.probe_addr, op);
        op[4] = (unsigned char)piece;
        op[5] = (unsigned char)(piece >> 8);
        if (!zor_ep_nic_frame_op(ZOR_EP_CMD_BLOCK_RD, op, 6)) return (BOOL)0;
        for (int i = 0; i < piece / 4; ++i) s.addr_src[i] = zor_ep_glb_char2uint(op + 4 * i);
        return (BOOL)1;
    });
}

BOOL zor_ep_nic_combinationwrite2(unsigned char code, unsigned int addr1, unsigned int value1,
                                  unsigned int addr2, unsigned int value2)
{
    (void)code;  // always two word writes
    (void)word_write(addr1, value1);
    (void)word_write(addr2, value2);
    return 1;
}

BOOL zor_ep_nic_combinationwriteall(zor_ep_pc_dr_tp* batch)
{
    for (unsigned int i = 0; i < batch->size; ++i) {
        if (batch->data_reg)
            (void)word_write(batch->addr[i], batch->data[i]);
        else
            (void)reg_write(batch->addr[i], batch->data[i]);
    }
    return 1;
}

unsigned char zor_ep_nic_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch,
                                           unsigned int reg)
{
    (void)block_pieces(sec);
    for (unsigned int i = 0; i < batch->size; ++i)
        (void)reg_write(batch->addr[i] & 0xFF, batch->data[i] & 0xFF);
    return zor_ep_nic_rd_reg(reg);
}

BOOL zor_ep_nic_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    (void)block_pieces(sec);
    (void)word_write(ZOR_EP_PMEM_COUNT_WORD, sec->size / 3);
    for (int i = 0; i < 4; ++i) (void)word_write(addr, value);
    return 1;
}

namespace {
BOOL (*nic_mem_test_hook)(void) = nullptr;

BOOL nic_mem_test_entry(void)
{
    return nic_mem_test_hook != nullptr ? nic_mem_test_hook() : 0;
}
}  // namespace

void zor_ep_nic_set_mem_test(BOOL (*mem_test)(void))
{
    nic_mem_test_hook = mem_test;
}

const zor_ep_link_ops zor_ep_nic_link_ops = {
    "Ethernet",
    nic_init_entry,
    nic_mem_test_entry,
    zor_ep_nic_rd_reg,
    zor_ep_nic_wr_reg,
    nullptr,  // no register block read on this link
    zor_ep_nic_wr_mem,
    nic_block_write,
    nic_block_read,
    nic_mem_wr_2,
    zor_ep_nic_combinationwriteall,
    zor_ep_nic_combinationwrite0,
    nullptr,  // no select with register block read on this link
    zor_ep_nic_wr_link_data,
};
