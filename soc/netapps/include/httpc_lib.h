/*
 * Pieces of the HTTP client library around its connection layer: memory, the TLS context of a
 * connection, the receive time-out and Base64.
 */
#ifndef NETAPPS_HTTPC_LIB_H
#define NETAPPS_HTTPC_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "mbedtls/net_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled memory of the RTOS heap; NULL when there is none. httpc_free takes NULL. */
void* httpc_malloc(size_t size);
void httpc_free(void* ptr);

/* A TLS client context over the socket *sock (read at each handshake, read and write): the CA
 * certificates (PEM) that the server's certificate must chain to, and an optional client
 * certificate and key (PEM). Without CA certificates every handshake fails. NULL when a
 * certificate or key cannot be read or memory runs out. */
void* httpc_tls_new(mbedtls_net_context* sock, const char* client_cert, const char* client_key,
                    const char* ca_certs);
/* The handshake on the connected socket, the server's certificate checked against the CA
 * certificates and host; 0 or the TLS library's error code. */
int httpc_tls_handshake(void* tls, const char* host);
/* Ends the session (close notify) and makes the context ready for a new handshake. */
void httpc_tls_close(void* tls);
void httpc_tls_free(void* tls);
/* One TLS read or write: bytes moved, or the TLS library's error code. */
int httpc_tls_read(void* tls, uint8_t* buf, size_t len);
int httpc_tls_write(void* tls, const uint8_t* buf, size_t len);

/* The receive time-out of the socket in milliseconds; 0 or -1. */
int httpc_setsockopt_rcvtimeo(int sock, int timeout_ms);

/* Base64 (RFC 4648) of src_len bytes into dst, with a terminating zero: 0, or -1 when dst of
 * dst_len bytes cannot take 4 * ((src_len + 2) / 3) + 1 bytes. */
int httpc_base64_encode(uint8_t* dst, uint32_t dst_len, const void* src, uint32_t src_len);

#ifdef __cplusplus
}
#endif

#endif
