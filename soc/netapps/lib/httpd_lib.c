/*
 * The pieces of the HTTP server library that its page and connection layer relies on: the page
 * list, the connection table and the settings, and the TLS wrapper on mbed TLS.
 */

#include "httpd_lib.h"

#include <string.h>

#include "mbedtls/net_sockets.h"
#include "mbedtls/pk.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "netapps_tls_io.h"

struct httpd_page* httpd_page_database = NULL;
struct httpd_conn* httpd_connections = NULL;
uint8_t httpd_max_conn = 0;
uint8_t httpd_debug = 1;

static uint8_t httpd_thread_mode = 0;

uint8_t httpd_get_thread_mode(void)
{
    return httpd_thread_mode;
}

int httpd_conn_table_init(uint8_t max_conn, uint8_t thread_mode)
{
    uint8_t i;
    httpd_conn_table_free();
    httpd_connections = (struct httpd_conn*)httpd_malloc(sizeof(struct httpd_conn) * max_conn);
    if (httpd_connections == NULL && max_conn > 0) return -1;
    for (i = 0; i < max_conn; i++) httpd_connections[i].sock = -1;
    httpd_max_conn = max_conn;
    httpd_thread_mode = thread_mode ? 1 : 0;
    return 0;
}

void httpd_conn_table_free(void)
{
    if (httpd_connections == NULL) return;
    httpd_conn_clear();
    httpd_free(httpd_connections);
    httpd_connections = NULL;
    httpd_max_conn = 0;
    httpd_thread_mode = 0;
}

/* ---- TLS ---------------------------------------------------------------------------------- */

static struct {
    int ready;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cert;
    mbedtls_x509_crt ca;
    mbedtls_pk_context key;
} httpd_tls_setup;

struct httpd_tls {
    mbedtls_ssl_context ssl;
    mbedtls_net_context net;
};

static size_t pem_len(const char* pem)
{
    return strlen(pem) + 1;
}

void httpd_tls_setup_free(void)
{
    if (!httpd_tls_setup.ready) return;
    mbedtls_ssl_config_free(&httpd_tls_setup.conf);
    mbedtls_x509_crt_free(&httpd_tls_setup.cert);
    mbedtls_x509_crt_free(&httpd_tls_setup.ca);
    mbedtls_pk_free(&httpd_tls_setup.key);
    httpd_tls_setup.ready = 0;
}

int httpd_tls_setup_init(const char* server_cert, const char* server_key, const char* ca_certs)
{
    int ok;
    httpd_tls_setup_free();
    mbedtls_ssl_config_init(&httpd_tls_setup.conf);
    mbedtls_x509_crt_init(&httpd_tls_setup.cert);
    mbedtls_x509_crt_init(&httpd_tls_setup.ca);
    mbedtls_pk_init(&httpd_tls_setup.key);
    httpd_tls_setup.ready = 1;

    ok = server_cert != NULL && server_key != NULL &&
         mbedtls_ssl_config_defaults(&httpd_tls_setup.conf, MBEDTLS_SSL_IS_SERVER,
                                     MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT) == 0 &&
         mbedtls_x509_crt_parse(&httpd_tls_setup.cert, (const unsigned char*)server_cert,
                                pem_len(server_cert)) == 0 &&
         mbedtls_pk_parse_key(&httpd_tls_setup.key, (const unsigned char*)server_key,
                              pem_len(server_key), NULL, 0) == 0 &&
         mbedtls_ssl_conf_own_cert(&httpd_tls_setup.conf, &httpd_tls_setup.cert,
                                   &httpd_tls_setup.key) == 0;
    mbedtls_ssl_conf_rng(&httpd_tls_setup.conf, netapps_tls_random, NULL);
    if (ok && ca_certs != NULL) {
        ok = mbedtls_x509_crt_parse(&httpd_tls_setup.ca, (const unsigned char*)ca_certs,
                                    pem_len(ca_certs)) == 0;
        mbedtls_ssl_conf_ca_chain(&httpd_tls_setup.conf, &httpd_tls_setup.ca, NULL);
        mbedtls_ssl_conf_authmode(&httpd_tls_setup.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    }
    if (!ok) {
        httpd_tls_setup_free();
        return -1;
    }
    return 0;
}

void httpd_tls_free(void* tls)
{
    struct httpd_tls* t = (struct httpd_tls*)tls;
    if (t == NULL) return;
    mbedtls_ssl_free(&t->ssl);
    httpd_free(t);
}

void* httpd_tls_new_handshake(int* sock)
{
    struct httpd_tls* t;
    int ret;
    if (!httpd_tls_setup.ready || sock == NULL || *sock < 0) return NULL;
    t = (struct httpd_tls*)httpd_malloc(sizeof(*t));
    if (t == NULL) return NULL;
    mbedtls_ssl_init(&t->ssl);
    t->net.fd = *sock;
    if (mbedtls_ssl_setup(&t->ssl, &httpd_tls_setup.conf) != 0) {
        httpd_tls_free(t);
        return NULL;
    }
    mbedtls_ssl_set_bio(&t->ssl, &t->net, netapps_tls_send, netapps_tls_recv, NULL);
    do {
        ret = mbedtls_ssl_handshake(&t->ssl);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    if (ret != 0) {
        httpd_tls_free(t);
        return NULL;
    }
    return t;
}

void httpd_tls_close(void* tls)
{
    struct httpd_tls* t = (struct httpd_tls*)tls;
    if (t != NULL) mbedtls_ssl_close_notify(&t->ssl);
}

int httpd_tls_read(void* tls, uint8_t* buf, size_t len)
{
    struct httpd_tls* t = (struct httpd_tls*)tls;
    int ret;
    do {
        ret = mbedtls_ssl_read(&t->ssl, buf, len);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    return ret;
}

int httpd_tls_write(void* tls, const uint8_t* buf, size_t len)
{
    struct httpd_tls* t = (struct httpd_tls*)tls;
    int ret;
    do {
        ret = mbedtls_ssl_write(&t->ssl, buf, len);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    return ret;
}
