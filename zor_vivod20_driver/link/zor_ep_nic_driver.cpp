// Ethernet link to the probe: one TCP connection, one packet per probe command.
#include "zor_ep_nic_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"
#include "zor_ep_probe_map.h"

namespace {

constexpr int kConnectTries = 100;
constexpr int kRecvBuf = 2048;

// Slot 0's probeSocket is a socket this link created and has not closed.
bool nic_open = false;

// The packets of a batch's writes (commands 8 and 16, which have no reply), gathered so that the
// batch goes out in one send, together with the command that closes it when that one has a
// reply (the register read of a select): the probe sees the same commands in the same order.
unsigned char gathered[ZOR_EP_NIC_PACKET_MAX];
int gathered_len = 0;
bool gathering = false;

// Sends what was gathered; 1 when nothing was or all of it went out.
BOOL send_gathered(void)
{
    if (gathered_len == 0) return 1;
    const int n = gathered_len;
    gathered_len = 0;
    return zor_ep_nic_put_packet(gathered, n);
}

// Gathers the writes of one batch from construction to destruction, then sends them.
struct batch_scope {
    batch_scope() { gathering = true; }
    ~batch_scope()
    {
        gathering = false;
        (void)send_gathered();
    }
    batch_scope(const batch_scope&) = delete;
    batch_scope& operator=(const batch_scope&) = delete;
};

// The link's state lives in slot 0's record, and its messages go to slot 0's log.
zor_ep_conf& link0()
{
    return config[0];
}

bool recv_timed = false;  // the probe socket's receives carry the reply wait themselves

SOCKET new_socket(void)
{
    SOCKET s = zor_ep_plat_tcp_socket();
    if (s == INVALID_SOCKET) return s;
    // Replies never follow our writes without a request, so Nagle's wait only adds latency.
    zor_ep_plat_sock_nodelay(s);
    // The first read of a reply waits in the receive itself, with no select before it.
    recv_timed = zor_ep_plat_sock_recv_timeout(s, ZOR_EP_NIC_REPLY_WAIT_MS) != FALSE;
    return s;
}

}  // namespace

BOOL zor_ep_nic_parse_probe_addr(const char* text, int default_port, struct sockaddr_in* addr)
{
    if (text == nullptr) return FALSE;
    char host[64];
    const char* colon = std::strchr(text, ':');
    const size_t host_len = colon != nullptr ? (size_t)(colon - text) : std::strlen(text);
    if (host_len >= sizeof host) return FALSE;  // no dotted address is that long
    std::memcpy(host, text, host_len);
    host[host_len] = '\0';
    int port = default_port;
    if (colon != nullptr) {
        char* end = nullptr;
        long p = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || p <= 0 || p > 65535) return FALSE;
        port = (int)p;
    }
    uint32_t ip = 0;
    if (!zor_ep_plat_ipv4(host, &ip)) return FALSE;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons((unsigned short)port);
    addr->sin_addr.s_addr = ip;
    return TRUE;
}

namespace {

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
    for (;;) {
        int r = zor_ep_sock_wait(s, &link0().probe_nic_set, ms * 1000);
        if (r < 0 && zor_ep_sock_error_is_intr(zor_ep_sock_error())) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

// What the probe's reply answers, for the lost-probe message.
const char* command_name(unsigned char code)
{
    switch (code) {
        case ZOR_EP_CMD_WORD_RD:
            return "word read";
        case ZOR_EP_CMD_REG_RD:
            return "register read";
        case ZOR_EP_CMD_BLOCK_WR:
            return "block write";
        default:
            return "block read";
    }
}

// A reply that did not come whole: the probe is lost. The message says what went missing, and
// the program ends as after any lost probe. `got` is zor_ep_nic_get_packet's result.
BOOL probe_lost(unsigned char code, int got, int want)
{
    const char* what = command_name(code);
    if (got > 0)
        zor_ep_glb_say(0,
                       "Ethernet probe lost: %d of %d bytes of the reply to the %s (command %d)!",
                       got, want, what, code);
    else if (got == ZOR_EP_NIC_TIMEOUT)
        zor_ep_glb_say(0, "Ethernet probe lost: no reply to the %s (command %d) within %d ms!",
                       what, code, ZOR_EP_NIC_REPLY_WAIT_MS);
    else
        zor_ep_glb_say(0,
                       "Ethernet probe lost: the connection ended before the reply to the %s "
                       "(command %d)!",
                       what, code);
    (void)zor_ep_glb_exit(0);  // returns only with ERROR_NO_EXIT: the operation failed
    return 0;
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
    if (!nic_open) {
        c.probeSocket = new_socket();
        if (c.probeSocket == INVALID_SOCKET) return 0;
        nic_open = true;
    }
    if (zor_ep_plat_connect(c.probeSocket, &c.serveraddr)) return 1;
    // A socket whose connection failed is not reused.
    zor_ep_nic_close();
    return 0;
}

void zor_ep_nic_close(void)
{
    zor_ep_conf& c = link0();
    if (nic_open) zor_ep_plat_close_socket(c.probeSocket);
    nic_open = false;
    gathered_len = 0;
    c.probeSocket = INVALID_SOCKET;
}

BOOL zor_ep_nic_init(void)
{
    zor_ep_conf& c = link0();
    const zor_ep_plat_sock_start started = zor_ep_plat_socket_startup();
    if (started == ZOR_EP_SOCK_START_FAILED) {
        if (c.dbg_mes_show) {
            zor_ep_glb_outf(0, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "Driver socket initialize error!");
            zor_ep_glb_outf(0, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "socket initialize error!\n");
        }
        return 0;
    }
    if (started == ZOR_EP_SOCK_STARTED && c.dbg_mes_show)
        zor_ep_glb_outf(0, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                        "Driver socket initialize successfully!");
    // A bring-up that runs again (after a target reset) lets go of the connection it made
    // before: the probe serves one connection at a time.
    zor_ep_nic_close();
    zor_ep_glb_sleep(500);
    c.probeSocket = new_socket();
    nic_open = c.probeSocket != INVALID_SOCKET;
    if (!nic_open) {
        zor_ep_glb_say(0, "socket created error!!");
        zor_ep_plat_socket_cleanup();
        return 0;
    }
    char host[64];
    probe_host(host, sizeof host);
    bool addr_ok = zor_ep_nic_parse_probe_addr(zor_ep_probe_nic_addr, c.probe_port, &c.serveraddr);
    if (c.dbg_mes_show) {
        zor_ep_glb_say(0, "Try to connect to probe !");
        zor_ep_glb_say(0, "If too long time no response ,please terminate the probe driver!");
    }
    bool connected = false;
    for (int i = 0; addr_ok && i < kConnectTries && !connected; ++i) {
        if (zor_ep_nic_connect()) {
            connected = true;
            break;
        }
        zor_ep_glb_say(0, "Connect to probe failed!");
        zor_ep_glb_sleep(100);
    }
    if (!connected) {
        zor_ep_glb_say(0, "%s can't be connected !", host);
        // The key the message waits for is the exit's own: none with QUIT_DEAD_AUTO.
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    if (c.dbg_mes_show) zor_ep_glb_say(0, "%s connected !", host);
    FD_ZERO(&c.probe_nic_set);
    setup_writes();
    return 1;
}

BOOL zor_ep_nic_put_packet(const unsigned char* packet, int len)
{
    zor_ep_conf& c = link0();
    int sent = zor_ep_glb_send(c.probeSocket, (const char*)packet, len);
    if (sent == len) {
        if (c.dbg_mes_show)
            zor_ep_glb_outf(0, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "[Nic] put packet to port %d !\n",
                            c.probe_port);
        return 1;
    }
    if (c.dbg_mes_show)
        zor_ep_glb_say(0, "[Nic] : packet write count do not match exact write count to socket!");
    // A send fails when the probe closed its end: the same loss as a reply that never comes.
    zor_ep_glb_say(0,
                   "Ethernet probe lost: the connection ended while a packet was sent (%d of "
                   "%d bytes)!",
                   sent < 0 ? 0 : sent, len);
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
        int n;
        if (got == 0 && recv_timed) {
            // Nothing read yet: the whole reply wait is the socket's own receive time-out.
            n = zor_ep_sock_recv_timed(c.probeSocket, (char*)buf, want, ZOR_EP_NIC_REPLY_WAIT_MS);
            if (n == ZOR_EP_SOCK_QUIET) return ZOR_EP_NIC_TIMEOUT;
        } else {
            long left =
                (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            int w = left > 0 ? wait_readable(c.probeSocket, left) : 0;
            if (w < 0) {
                zor_ep_glb_outf(0, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "select failed!");
                zor_ep_glb_outf(0, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "nic select failed!\n");
                return got > 0 ? got : ZOR_EP_NIC_FAIL;
            }
            if (w == 0) return got > 0 ? got : ZOR_EP_NIC_TIMEOUT;
            n = zor_ep_glb_read(c.probeSocket, (char*)buf + got, want - got);
        }
        if (n == 0) {
            if (c.dbg_mes_show) zor_ep_glb_say(0, "[Nic Probe] read char from socket: Get EOF.");
            return got;
        }
        if (n < 0) {
            if (c.dbg_mes_show)
                zor_ep_glb_say(0, "[Nic Probe] read char from socket: buffer count error.");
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
    const bool no_reply = code == ZOR_EP_CMD_WORD_WR || code == ZOR_EP_CMD_REG_WR;
    if (gathering && no_reply) {
        if (gathered_len + len + 1 > (int)sizeof gathered && !send_gathered()) return 0;
        gathered[gathered_len] = code;
        std::memcpy(gathered + gathered_len + 1, operands, (size_t)len);
        gathered_len += len + 1;
        return 1;
    }
    if (gathered_len + len + 1 <= (int)sizeof gathered && gathered_len > 0) {
        // The gathered writes and this command in one send.
        gathered[gathered_len] = code;
        std::memcpy(gathered + gathered_len + 1, operands, (size_t)len);
        gathered_len += len + 1;
        if (!send_gathered()) return 0;
    } else {
        if (!send_gathered()) return 0;
        packet[0] = code;
        std::memcpy(packet + 1, operands, (size_t)len);
        if (!zor_ep_nic_put_packet(packet, len + 1)) return 0;
    }
    switch (code) {
        case ZOR_EP_CMD_WORD_RD: {
            int n = zor_ep_nic_get_packet(reply, 4);
            if (n < 4) return probe_lost(code, n, 4);
            std::memcpy(operands, reply, 4);
            break;
        }
        case ZOR_EP_CMD_REG_RD: {
            int n = zor_ep_nic_get_packet(reply, 1);
            if (n < 1) return probe_lost(code, n, 1);
            operands[0] = reply[0];
            break;
        }
        case ZOR_EP_CMD_BLOCK_WR: {
            // The acknowledgement: its content is not used, but a probe that does not send it
            // within the reply wait is gone, and every later command would wait as long.
            int n = zor_ep_nic_get_packet(reply, 0);
            if (n <= 0) return probe_lost(code, n, 1);
            break;
        }
        case ZOR_EP_CMD_BLOCK_RD: {
            int want = operands[4] | (operands[5] << 8);
            int n = zor_ep_nic_get_packet(reply, want);
            if (n < want) {
                // A short block would hand bytes that never arrived to the caller.
                zor_ep_glb_say(0, "error in read nic!");
                return probe_lost(ZOR_EP_CMD_BLOCK_RD, n, want);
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
    return block_pieces(sec);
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
    batch_scope one_send;
    (void)word_write(addr1, value1);
    (void)word_write(addr2, value2);
    return 1;
}

BOOL zor_ep_nic_combinationwriteall(zor_ep_pc_dr_tp* batch)
{
    batch_scope one_send;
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
    if (!block_pieces(sec)) return 0;  // a lost probe (ERROR_NO_EXIT): nothing more is sent
    gathering = true;
    for (unsigned int i = 0; i < batch->size; ++i)
        (void)reg_write(batch->addr[i] & 0xFF, batch->data[i] & 0xFF);
    gathering = false;
    // The register writes go out with the read.
    return zor_ep_nic_rd_reg(reg);
}

BOOL zor_ep_nic_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    // Without the whole block the handler must not be told to run on it.
    if (!block_pieces(sec)) return 0;
    batch_scope one_send;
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
