/*
 * TFTP client (RFC 1350) over the IP stack's UDP sockets.
 *
 * A transfer sends its request to the server's port; the source port of the first packet that
 * comes back from the server's address is the transfer ID, and every later packet must come
 * from it. Each attempt of the request starts afresh from the server's port. Packets of any
 * other host are ignored, packets of the server's host from another port are answered with
 * ERROR 5 and ignored.
 */

#include "netapps_tftp.h"

#include <stdio.h>
#include <string.h>

#include "lwip/inet.h"
#include "lwip/netdb.h"
#include "lwip/sockets.h"

#define TFTP_WAIT_TIMEOUT (-2)

/* Waits up to tftp_timeout seconds for a packet and receives it into tftp_buf: its length,
 * TFTP_WAIT_TIMEOUT, or -1 when the socket fails. */
static int tftp_wait_packet(int sock, tftp* t, struct sockaddr_in* from)
{
    fd_set readset;
    struct timeval tv;
    socklen_t from_len = sizeof(*from);
    int n;

    FD_ZERO(&readset);
    FD_SET(sock, &readset);
    tv.tv_sec = t->tftp_timeout;
    tv.tv_usec = 0;
    n = lwip_select(sock + 1, &readset, NULL, NULL, &tv);
    if (n == 0) return TFTP_WAIT_TIMEOUT;
    if (n > 0) {
        n = (int)lwip_recvfrom(sock, t->tftp_buf, TFTP_BUF_SIZE, 0, (struct sockaddr*)from,
                               &from_len);
    }
    if (n < 0) {
        printf("could not read datagram\r\n");
        return -1;
    }
    return n;
}

static int tftp_send_to(int sock, const void* packet, int len, const struct sockaddr_in* to)
{
    return (int)lwip_sendto(sock, packet, (size_t)len, 0, (const struct sockaddr*)to, sizeof(*to));
}

static int tftp_send_ack(int sock, unsigned int block, const struct sockaddr_in* to)
{
    char ack[8];
    int len = sprintf(ack, "%c%c%c%c", 0x00, TFTP_OP_ACK, (block >> 8) & 0xFF, block & 0xFF);
    return tftp_send_to(sock, ack, len, to) == len ? 0 : -1;
}

/* Answers a packet with an opcode this client does not know with ERROR 4. */
static void tftp_send_illegal_operation(int sock, const struct sockaddr_in* to)
{
    char packet[32];
    int len = sprintf(packet, "%c%c%c%cIllegal operation%c", 0x00, TFTP_OP_ERROR, 0x00, 0x04, 0x00);
    if (tftp_send_to(sock, packet, len, to) != len)
        printf("Mismatch in number of sent bytes while trying to send mode error packet\n");
}

/* Whether a packet comes from the transfer's peer. The first packet of the server's host sets
 * the transfer ID; a packet of the server's host from another port gets ERROR 5. */
static int tftp_from_peer(int sock, struct sockaddr_in* server, const struct sockaddr_in* from,
                          int* tid_known)
{
    if (from->sin_addr.s_addr != server->sin_addr.s_addr) {
        printf("Error recieving file (data from invalid address)\n");
        return 0;
    }
    if (!*tid_known) {
        server->sin_port = from->sin_port;
        *tid_known = 1;
        return 1;
    }
    if (from->sin_port != server->sin_port) {
        char packet[32];
        int len;
        printf("Error recieving file (data from invalid tid)\n");
        len = sprintf(packet, "%c%c%c%cBad/Unknown TID%c", 0x00, TFTP_OP_ERROR, 0x00, 0x05, 0x00);
        if (tftp_send_to(sock, packet, len, from) != len)
            printf("Mismatch in number of sent bytes while trying to send mode error packet\n");
        return 0;
    }
    return 1;
}

/* Prints an ERROR packet (or any other unexpected one) with its message, which is read only
 * within the received bytes. */
static void tftp_print_error(const unsigned char* packet, int len)
{
    char message[TFTP_BUF_SIZE - 4 + 1];
    int i = 0;
    for (; i + 4 < len && packet[i + 4] != 0; ++i) message[i] = (char)packet[i + 4];
    message[i] = 0;
    printf("error opcode = %d message = %s\r\n", (packet[0] << 8) | packet[1], message);
}

int req_packet(int op, char* file_name, char* mode, char buf[])
{
    size_t file_len, mode_len;
    if (file_name == NULL || mode == NULL) return 0;
    file_len = strlen(file_name);
    mode_len = strlen(mode);
    if (file_len + mode_len > TFTP_REQ_TEXT_MAX) return 0;
    buf[0] = 0;
    buf[1] = (char)op;
    memcpy(buf + 2, file_name, file_len + 1);
    memcpy(buf + 3 + file_len, mode, mode_len + 1);
    return (int)(file_len + mode_len + 4);
}

void ip_port(struct sockaddr_in addr)
{
    printf("The IP port pair for the host is: IP:%s Port:%d \n", inet_ntoa(addr.sin_addr),
           lwip_ntohs(addr.sin_port));
}

int tftp_client_get(char* file_name, struct sockaddr_in* server, char* mode, int sock,
                    tftp* tftp_handler)
{
    tftp* t = tftp_handler;
    unsigned char* buf = t->tftp_buf;
    unsigned int block = 1;
    int waits = 0;
    int tid_known = 0;
    (void)file_name;
    (void)mode;

    printf("tftp_client_get\r\n");
    for (;;) {
        struct sockaddr_in from;
        unsigned int opcode, blk;
        int n;

        if (waits >= t->tftp_retry_num) {
            printf("Data recieve Timeout. Aborting transfer\n");
            return -1;
        }
        n = tftp_wait_packet(sock, t, &from);
        if (n == TFTP_WAIT_TIMEOUT) {
            printf("timeout...%d\r\n", ++waits);
            continue;
        }
        if (n < 0) return -1;
        /* shorter than a header: nothing in it can be read */
        if (n < 4) continue;
        if (!tftp_from_peer(sock, server, &from, &tid_known)) continue;

        if (buf[0] != 0) printf("bad first nullbyte!\n");
        opcode = ((unsigned int)buf[0] << 8) | buf[1];
        blk = ((unsigned int)buf[2] << 8) | buf[3];
        if (opcode > TFTP_OP_ERROR) {
            /* answered and dropped: it is neither data nor an acknowledgement */
            tftp_send_illegal_operation(sock, server);
            continue;
        }
        if (opcode != TFTP_OP_DATA) {
            tftp_print_error(buf, n);
            return -1;
        }
        if (blk != block) {
            /* a repeated or stray block: acknowledge the last good one again */
            if (tftp_send_ack(sock, (block - 1) & 0xFFFF, server) != 0) {
                printf("Mismatch in number of sent bytes\n");
                return -1;
            }
            ++waits;
            continue;
        }
        if (tftp_send_ack(sock, block, server) != 0) {
            printf("Mismatch in number of sent bytes\n");
            return -1;
        }
        if (t->recv_handle) t->recv_handle(buf + 4, n - 4, block);
        if (n == TFTP_BUF_SIZE) {
            block = (block + 1) & 0xFFFF;
            waits = 0;
            continue;
        }
        printf("Last chunk detected (file chunk size: %d). exiting while loop\n", n - 4);
        if (tftp_send_ack(sock, block, server) != 0) {
            printf("Mismatch in number of sent bytes\n");
            return -1;
        }
        printf("Sending ack # %04d (length: %d)\n", block, 4);
        printf("The Client has sent an ACK for packet\n");
        return 0;
    }
}

int tftp_client_send(char* file_name, struct sockaddr_in* server, char* mode, int sock,
                     tftp* tftp_handler)
{
    tftp* t = tftp_handler;
    unsigned char* buf = t->tftp_buf;
    /* the DATA packet in flight, kept apart from tftp_buf so that it can be sent again whole */
    unsigned char data[TFTP_BUF_SIZE];
    unsigned int block = 0; /* the block whose ACK is awaited; 0 acknowledges the WRQ */
    int data_len = 0;       /* bytes of data in the packet in flight */
    int last = 0;           /* the packet in flight is the last one */
    int acked = 0;          /* the server has answered the WRQ */
    int waits = 0;
    int tid_known = 0;
    (void)file_name;
    (void)mode;

    for (;;) {
        struct sockaddr_in from;
        unsigned int opcode, blk;
        int n;

        if (waits >= t->tftp_retry_num) {
            printf("Data recieve Timeout. Aborting transfer\n");
            return -1;
        }
        n = tftp_wait_packet(sock, t, &from);
        if (n == TFTP_WAIT_TIMEOUT) {
            if (!acked) {
                printf("Resend the wrq request");
                return -1;
            }
            ++waits;
            printf("timeout\r\n");
            /* only a time-out sends the packet in flight again (RFC 1123 4.2.3.1) */
            if (block > 0 && waits < t->tftp_retry_num &&
                tftp_send_to(sock, data, 4 + data_len, server) != 4 + data_len) {
                printf("Mismatch in number of sent bytes\n");
                return -1;
            }
            continue;
        }
        if (n < 0) return -1;
        if (n < 4) continue;
        if (!tftp_from_peer(sock, server, &from, &tid_known)) continue;

        if (buf[0] != 0) {
            printf("bad first nullbyte!\n");
            return -1;
        }
        opcode = ((unsigned int)buf[0] << 8) | buf[1];
        blk = ((unsigned int)buf[2] << 8) | buf[3];
        if (opcode != TFTP_OP_ACK) {
            printf(
                "Client: Remote host failed to ACK proper data packet # %d (got OP: %d Block: "
                "%d)\n",
                block, opcode, blk);
            if (opcode <= TFTP_OP_ERROR) {
                tftp_print_error(buf, n);
                return -1;
            }
            /* answered and dropped: it acknowledges nothing */
            tftp_send_illegal_operation(sock, server);
            continue;
        }
        acked = 1;
        if (blk != block) {
            /* a repeated ACK of an earlier block sends nothing: answering each duplicate with
             * the packet in flight would send every later block twice (RFC 1123 4.2.3.1) */
            ++waits;
            continue;
        }
        if (last) {
            /* the last block is only done once the server has acknowledged it */
            printf("Send file finish last chunk = %d\r\n", data_len);
            return 0;
        }
        block = (block + 1) & 0xFFFF;
        data_len = 0;
        if (t->send_handle) t->send_handle(data + 4, &data_len, block);
        if (data_len < 0) data_len = 0;
        if (data_len > TFTP_DATA_SIZE) data_len = TFTP_DATA_SIZE;
        data[0] = 0x00;
        data[1] = TFTP_OP_DATA;
        data[2] = (unsigned char)(block >> 8);
        data[3] = (unsigned char)(block & 0xFF);
        if (tftp_send_to(sock, data, 4 + data_len, server) != 4 + data_len) {
            printf("Mismatch in number of sent bytes\n");
            return -1;
        }
        last = data_len < TFTP_DATA_SIZE;
        waits = 0;
    }
}

int tftp_client_start(tftp* tftp_handler)
{
    tftp* t = tftp_handler;
    struct hostent* host;
    struct sockaddr_in server;
    char request[TFTP_REQ_SIZE];
    int request_len;
    int sock;
    int attempt;

    printf("start to tftp client\r\n");
    host = lwip_gethostbyname(t->tftp_host);
    if (host == NULL || host->h_addr_list == NULL || host->h_addr_list[0] == NULL) {
        printf("Client could not get host address information\r\n");
        return -1;
    }
    sock = lwip_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
        printf("Client: Socket could not be created");
        return -1;
    }
    memset(&server, 0, sizeof(server));
    server.sin_len = sizeof(server);
    server.sin_family = AF_INET;
    server.sin_port = lwip_htons(t->tftp_port);
    memcpy(&server.sin_addr, host->h_addr_list[0], sizeof(server.sin_addr));
    ip_port(server);

    if (t->tftp_op != TFTP_OP_RRQ && t->tftp_op != TFTP_OP_WRQ) {
        lwip_close(sock);
        return 0;
    }
    request_len = req_packet(t->tftp_op, t->tftp_file_name, t->tftp_mode, request);
    if (request_len == 0) {
        lwip_close(sock);
        return -1;
    }

    for (attempt = 1;; ++attempt) {
        /* every attempt goes to the server's port and learns its transfer ID anew */
        struct sockaddr_in peer = server;
        int sent;
        int result;

        if (attempt > t->tftp_retry_num) {
            printf("Try the maxium %d times \r\n", t->tftp_retry_num);
            lwip_close(sock);
            return -1;
        }
        sent = tftp_send_to(sock, request, request_len, &peer);
        if (sent != request_len) {
            printf("Client: sendto has returend an error %d\r\n", sent);
            lwip_close(sock);
            return -1;
        }
        if (t->tftp_op == TFTP_OP_RRQ) {
            printf("recv file\r\n");
            result = tftp_client_get(t->tftp_file_name, &peer, t->tftp_mode, sock, t);
            printf(result == 0 ? "tget finish\r\n" : "tget error\r\n");
        } else {
            printf("send file\r\n");
            result = tftp_client_send(t->tftp_file_name, &peer, t->tftp_mode, sock, t);
            printf(result == 0 ? "tput finish\r\n" : "tput error\r\n");
        }
        if (result == 0) {
            lwip_close(sock);
            return 0;
        }
    }
}
