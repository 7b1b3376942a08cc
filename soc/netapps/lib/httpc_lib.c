/*
 * The pieces of the HTTP client library that its connection layer calls: RTOS memory, the
 * TLS context of a connection on mbed TLS, the receive time-out and Base64.
 */

#include "httpc_lib.h"

#include <string.h>

#include "lwip/sockets.h"
#include "mbedtls/pk.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "netapps_tls_io.h"
#include "os_layer.h"

struct httpc_tls {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
};

void* httpc_malloc(size_t size)
{
    return os_mem_zalloc(0, size);
}

void httpc_free(void* ptr)
{
    if (ptr != NULL) os_mem_free(ptr);
}

/* PEM text for the TLS library, which wants the terminating zero counted */
static size_t pem_len(const char* pem)
{
    return strlen(pem) + 1;
}

void httpc_tls_free(void* tls)
{
    struct httpc_tls* t = (struct httpc_tls*)tls;
    if (t == NULL) return;
    mbedtls_ssl_free(&t->ssl);
    mbedtls_ssl_config_free(&t->conf);
    mbedtls_x509_crt_free(&t->ca);
    mbedtls_x509_crt_free(&t->cert);
    mbedtls_pk_free(&t->key);
    httpc_free(t);
}

void* httpc_tls_new(mbedtls_net_context* sock, const char* client_cert, const char* client_key,
                    const char* ca_certs)
{
    struct httpc_tls* t = (struct httpc_tls*)httpc_malloc(sizeof(*t));
    int ok;
    if (t == NULL) return NULL;
    mbedtls_ssl_init(&t->ssl);
    mbedtls_ssl_config_init(&t->conf);
    mbedtls_x509_crt_init(&t->ca);
    mbedtls_x509_crt_init(&t->cert);
    mbedtls_pk_init(&t->key);

    ok = mbedtls_ssl_config_defaults(&t->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    /* the server's certificate is always checked; with no CA certificates nothing passes */
    mbedtls_ssl_conf_authmode(&t->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&t->conf, netapps_tls_random, NULL);
    if (ok && ca_certs != NULL) {
        ok = mbedtls_x509_crt_parse(&t->ca, (const unsigned char*)ca_certs, pem_len(ca_certs)) == 0;
        if (ok) mbedtls_ssl_conf_ca_chain(&t->conf, &t->ca, NULL);
    }
    if (ok && (client_cert != NULL || client_key != NULL)) {
        ok = client_cert != NULL && client_key != NULL &&
             mbedtls_x509_crt_parse(&t->cert, (const unsigned char*)client_cert,
                                    pem_len(client_cert)) == 0 &&
             mbedtls_pk_parse_key(&t->key, (const unsigned char*)client_key, pem_len(client_key),
                                  NULL, 0) == 0 &&
             mbedtls_ssl_conf_own_cert(&t->conf, &t->cert, &t->key) == 0;
    }
    if (ok) ok = mbedtls_ssl_setup(&t->ssl, &t->conf) == 0;
    if (!ok) {
        httpc_tls_free(t);
        return NULL;
    }
    mbedtls_ssl_set_bio(&t->ssl, sock, netapps_tls_send, netapps_tls_recv, NULL);
    return t;
}

int httpc_tls_handshake(void* tls, const char* host)
{
    struct httpc_tls* t = (struct httpc_tls*)tls;
    int ret = mbedtls_ssl_set_hostname(&t->ssl, host);
    if (ret != 0) return ret;
    do {
        ret = mbedtls_ssl_handshake(&t->ssl);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    return ret;
}

void httpc_tls_close(void* tls)
{
    struct httpc_tls* t = (struct httpc_tls*)tls;
    if (t == NULL) return;
    mbedtls_ssl_close_notify(&t->ssl);
    mbedtls_ssl_session_reset(&t->ssl);
}

int httpc_tls_read(void* tls, uint8_t* buf, size_t len)
{
    struct httpc_tls* t = (struct httpc_tls*)tls;
    int ret;
    do {
        ret = mbedtls_ssl_read(&t->ssl, buf, len);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    return ret;
}

int httpc_tls_write(void* tls, const uint8_t* buf, size_t len)
{
    struct httpc_tls* t = (struct httpc_tls*)tls;
    int ret;
    do {
        ret = mbedtls_ssl_write(&t->ssl, buf, len);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    return ret;
}

int httpc_setsockopt_rcvtimeo(int sock, int timeout_ms)
{
    return lwip_setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout_ms, sizeof(timeout_ms)) == 0
               ? 0
               : -1;
}

int httpc_base64_encode(uint8_t* dst, uint32_t dst_len, const void* src, uint32_t src_len)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint8_t* in = (const uint8_t*)src;
    uint32_t i, o = 0;

    if (dst == NULL || (src == NULL && src_len > 0) || src_len > (UINT32_MAX - 1) / 4 * 3 - 3 ||
        dst_len < 4 * ((src_len + 2) / 3) + 1)
        return -1;
    for (i = 0; i + 2 < src_len; i += 3) {
        uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8) | in[i + 2];
        dst[o++] = (uint8_t)alphabet[(v >> 18) & 0x3F];
        dst[o++] = (uint8_t)alphabet[(v >> 12) & 0x3F];
        dst[o++] = (uint8_t)alphabet[(v >> 6) & 0x3F];
        dst[o++] = (uint8_t)alphabet[v & 0x3F];
    }
    if (i < src_len) {
        /* one or two bytes left: padded with "=" to a full group */
        uint32_t v = (uint32_t)in[i] << 16;
        if (i + 1 < src_len) v |= (uint32_t)in[i + 1] << 8;
        dst[o++] = (uint8_t)alphabet[(v >> 18) & 0x3F];
        dst[o++] = (uint8_t)alphabet[(v >> 12) & 0x3F];
        dst[o++] = i + 1 < src_len ? (uint8_t)alphabet[(v >> 6) & 0x3F] : (uint8_t)'=';
        dst[o++] = '=';
    }
    dst[o] = 0;
    return 0;
}
