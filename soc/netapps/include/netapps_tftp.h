/*
 * TFTP client (RFC 1350): reads a file from a server (get) or writes one to it (put) in octet
 * blocks of 512 bytes over a UDP socket of the IP stack, handing the data of each received
 * block to recv_handle and taking the data of each block to send from send_handle.
 *
 * Messages go to the console (printf).
 */
#ifndef NETAPPS_TFTP_H
#define NETAPPS_TFTP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TFTP_DATA_SIZE 512                    /* data bytes of a full block */
#define TFTP_BUF_SIZE (4 + TFTP_DATA_SIZE)    /* a packet: 4-byte header and a block */
#define TFTP_REQ_SIZE 64                      /* the request (RRQ or WRQ) buffer */
#define TFTP_REQ_TEXT_MAX (TFTP_REQ_SIZE - 4) /* file name and mode together */

#define TFTP_OP_RRQ 1
#define TFTP_OP_WRQ 2
#define TFTP_OP_DATA 3
#define TFTP_OP_ACK 4
#define TFTP_OP_ERROR 5

/* The transfer record, filled by the caller. */
typedef struct tftp {
    /* takes the data of a received block (len bytes, 0 to 512) and its block number */
    void (*recv_handle)(unsigned char* buffer, int len, unsigned int blk);
    /* fills up to 512 bytes of the block blk into buffer and sets *len to their count; fewer
     * than 512 make it the last block */
    void (*send_handle)(unsigned char* buffer, int* len, unsigned int blk);
    char* tftp_file_name;
    char* tftp_mode; /* as RFC 1350 names it, such as "octet" */
    char* tftp_host; /* host name or dotted address of the server */
    uint16_t tftp_port;
    unsigned char tftp_buf[TFTP_BUF_SIZE];
    int tftp_op;        /* 1 get, 2 put; any other value does nothing */
    int tftp_retry_num; /* attempts of the request, and waits for each packet */
    int tftp_timeout;   /* seconds to wait for each packet */
} tftp;

struct sockaddr_in;

/* Runs one transfer: 0 when it completed, -1 when it failed. */
int tftp_client_start(tftp* tftp_handler);

/* Receives the file (get) or sends it (put) once the request went out to the server's address,
 * whose port becomes the transfer ID of the first packet that comes back; 0 or -1. */
int tftp_client_get(char* file_name, struct sockaddr_in* server, char* mode, int sock,
                    tftp* tftp_handler);
int tftp_client_send(char* file_name, struct sockaddr_in* server, char* mode, int sock,
                     tftp* tftp_handler);

/* Builds an RRQ (op 1) or WRQ (op 2) into buf (TFTP_REQ_SIZE bytes): its length, or 0 when
 * the file name and the mode together are longer than TFTP_REQ_TEXT_MAX. */
int req_packet(int op, char* file_name, char* mode, char buf[]);

/* Prints the address and port of a socket address. */
void ip_port(struct sockaddr_in addr);

#ifdef __cplusplus
}
#endif

#endif
