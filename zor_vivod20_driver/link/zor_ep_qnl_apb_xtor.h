// TCP client of an APB bus transactor: a simulation or emulation server that carries out APB
// reads and writes on request. One request is 16 bytes (four 32-bit words in host byte order:
// command, address, size in bytes, first data word); the reply starts with the acknowledge and
// the address, and a read's data follow from byte 12 on.
//
// Nothing in the driver calls it: no probe operation, command or back-end is routed here; the
// slot keys "XTOR_TCP_SERVER", "XTOR_TCP_PORT" and "XTOR_DBG_BASE" are only read.
#ifndef ZOR_EP_QNL_APB_XTOR_H
#define ZOR_EP_QNL_APB_XTOR_H

#include "zor_ep_platform.h"

typedef struct qnl_apb_xtor {
    unsigned int command;
    unsigned int address;
    unsigned int size;  // bytes
    unsigned int data;  // first data word
} qnl_apb_xtor;

typedef struct qnl_apb_xtor_rev {
    unsigned int ack;
    unsigned int address;
    unsigned int size;
    unsigned int data;  // read data go on from byte 12
} qnl_apb_xtor_rev;

enum : unsigned int {
    APB_CMD_RD = 0,
    APB_CMD_WR = 1,
    APB_CMD_RST = 3,
    APB_CMD_DIS_P = 16,
    APB_CMD_ENA_P = 17,
    APB_ACK_OK = 0,
    APB_ACK_E1 = 1,
    APB_ACK_E2 = 2,
    APB_HEAD = 35,
    APB_TAIL = 36,
};

#define ZOR_EP_APB_REPLY_BUF 120001
#define ZOR_EP_APB_DATA_AT 12  // a read's data in the reply
// The largest read: its data must fit the reply buffer behind the reply's first 12 bytes.
#define ZOR_EP_APB_MAX_SIZE (ZOR_EP_APB_REPLY_BUF - ZOR_EP_APB_DATA_AT)

// Connects to `server` (a name other than the local host's, compared without case) or to the
// local host on `port`; a failed connection ends the program. 1.
BOOL zor_ep_qnl_apb_xtor_socket_init(unsigned int port, SOCKET* sock, const char* server);
// A TCP stream socket to `server` (a dotted address, else a host name) and `port`; 0 (socket
// closed) after its message when that fails.
BOOL zor_ep_qnl_apb_xtor_socket_connect(SOCKET* sock, const char* server, unsigned int port);
// One transaction: mode 0 reads `size` bytes into data, 1 writes the first data word, any
// other mode resets. 0 after its message when the send fails, the server reports an error, the
// reply ends early, or a read's size does not fit the reply buffer (nothing sent then).
BOOL zor_ep_qnl_apb_xtor_wr_packet(SOCKET sock, unsigned int address, unsigned int* data,
                                   unsigned int size, int mode);
// Sends the whole buffer; the bytes sent, or -1 after "Send msg error!" (socket closed).
int zor_ep_qnl_apb_xtor_socket_send(SOCKET sock, const char* buffer, int length);
// One read of what the server sent, at most `size` bytes; the count read, or 0 (socket closed)
// after its message when the server closed or the read failed.
int zor_ep_qnl_apb_xtor_socket_receive(SOCKET sock, char* buffer, int size);
void zor_ep_qnl_apb_xtor_socket_close(SOCKET sock);
void zor_ep_probe_arm_vir_apb_sleep(unsigned int ms);

#endif
