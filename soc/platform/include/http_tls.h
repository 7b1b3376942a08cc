/*
 * The TLS helper of the HTTP data source: one client context over a socket whose descriptor
 * the context reads from the caller's variable at each handshake. It is the HTTP client
 * library's TLS context (httpc_lib.h): the server's certificate must chain to the CA
 * certificates set with http_tls_set_ca_certs and carry the host's name; without CA
 * certificates every handshake fails.
 */
#ifndef SOC_HTTP_TLS_H
#define SOC_HTTP_TLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CA certificates (PEM) of the contexts made from now on; NULL for none. The text is
 * copied. 0, or -1 when memory runs out. */
int http_tls_set_ca_certs(const char* pem);

/* A context over the socket whose descriptor *sock holds; NULL when it cannot be made. */
void* http_tls_new(int* sock);
/* The handshake with host: 0, or the TLS library's error code. */
int http_tls_handshake(void* tls, const char* host);
/* One read or write: bytes moved, or a negative error. */
int http_tls_read(void* tls, void* buf, size_t len);
int http_tls_write(void* tls, const void* buf, size_t len);
/* Ends the session (close notify). */
void http_tls_close(void* tls);
void http_tls_free(void* tls);

#ifdef __cplusplus
}
#endif

#endif
