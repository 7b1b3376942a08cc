/*
 * The TLS library's socket and random callbacks on the application core: reads and writes go
 * through the IP stack's sockets (the TLS library's own net module is not built for the chip),
 * random bytes come from the Wi-Fi driver.
 */
#ifndef NETAPPS_TLS_IO_H
#define NETAPPS_TLS_IO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The send and receive callbacks of mbedtls_ssl_set_bio; ctx is a mbedtls_net_context. A
 * receive time-out of the socket ends a read with MBEDTLS_ERR_SSL_TIMEOUT. */
int netapps_tls_send(void* ctx, const unsigned char* buf, size_t len);
int netapps_tls_recv(void* ctx, unsigned char* buf, size_t len);

/* The random source of mbedtls_ssl_conf_rng: 0, or MBEDTLS_ERR_SSL_INTERNAL_ERROR. */
int netapps_tls_random(void* ctx, unsigned char* buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
