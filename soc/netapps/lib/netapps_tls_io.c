/*
 * The TLS library's socket and random callbacks over the IP stack and the Wi-Fi driver.
 */

#include "netapps_tls_io.h"

#include "lwip/sockets.h"
#include "mbedtls/net_sockets.h"
#include "mbedtls/ssl.h"
#include "wlx_os.h"

int netapps_tls_send(void* ctx, const unsigned char* buf, size_t len)
{
    int fd = ((mbedtls_net_context*)ctx)->fd;
    int n;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    n = (int)lwip_send(fd, buf, len, 0);
    if (n >= 0) return n;
    if (errno == EAGAIN) return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

int netapps_tls_recv(void* ctx, unsigned char* buf, size_t len)
{
    int fd = ((mbedtls_net_context*)ctx)->fd;
    int n;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    n = (int)lwip_recv(fd, buf, len, 0);
    if (n >= 0) return n;
    /* the sockets block: no data within the receive time-out ends the read */
    if (errno == EAGAIN) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

int netapps_tls_random(void* ctx, unsigned char* buf, size_t len)
{
    (void)ctx;
    if (len > UINT32_MAX) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    return wlx_get_random_bytes(buf, (uint32_t)len) == 0 ? 0 : MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}
