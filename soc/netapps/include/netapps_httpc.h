/*
 * Connection layer of the HTTP client: a connection record, plain or TLS, the connect with an
 * optional time-out, the Basic credentials of the connection (RFC 7617), close and free, and
 * the settings that the request and response code of the client reads.
 *
 * Messages are printed as "\n\r[HTTPC] ", the text, "\n\r", while httpc_debug is not 0.
 */
#ifndef NETAPPS_HTTPC_H
#define NETAPPS_HTTPC_H

#include <stdint.h>

#include "mbedtls/net_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

struct httpc_conn {
    /* read the response until the connection closes rather than by its Content-Length */
    int ignore_content_len;
    /* the socket in the TLS library's form; fd is -1 while not connected */
    mbedtls_net_context sock;
    uint8_t* response_buf;
    /* the TLS context, NULL for plain HTTP */
    void* tls;
    uint8_t* request_buf;
    char* host;
    uint16_t port;
    /* Base64 of "user:password" for the Authorization header, or NULL */
    char* user_password;
};

/* 0 silent, 1 and above print error messages (initially 1) */
extern uint8_t httpc_debug;
/* 1 makes the request code send HTTP/1.0 requests (initially 0) */
extern uint8_t httpc_http_1_0_request_used;

/* A new connection record: secure 0 plain, 1 TLS with the client certificate and key (PEM,
 * either may be NULL) and the CA certificates that the server's certificate must chain to; a
 * TLS connection given no CA certificates cannot connect. NULL on failure. */
struct httpc_conn* httpc_conn_new(uint8_t secure, char* client_cert, char* client_key,
                                  char* ca_certs);
/* Resolves host and connects to it: with a timeout in seconds above 0 the connect and each
 * later receive wait at most that long. Then the TLS handshake for a TLS record, which checks
 * the server's certificate for host. 0 or -1. */
int httpc_conn_connect(struct httpc_conn* conn, char* host, uint16_t port, uint32_t timeout);
/* Closes the TLS session and the socket; the record can connect again. */
void httpc_conn_close(struct httpc_conn* conn);
void httpc_conn_free(struct httpc_conn* conn);
/* Keeps the Basic credentials of the connection; 0 or -1. */
int httpc_conn_setup_user_password(struct httpc_conn* conn, char* user, char* password);

void httpc_setup_debug(uint8_t debug);
void httpc_enable_ignore_content_len(struct httpc_conn* conn);
void httpc_set_http_1_0_request_used(uint8_t enable);

#ifdef __cplusplus
}
#endif

#endif
