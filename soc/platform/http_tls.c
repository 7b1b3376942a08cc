/*
 * The HTTP data source's TLS helper on the HTTP client library's TLS context (httpc_lib.c),
 * with the CA certificates as a setting of the application.
 */

#include "http_tls.h"

#include <string.h>

#include "httpc_lib.h"

static char* ca_pem;

int http_tls_set_ca_certs(const char* pem)
{
    char* copy = NULL;
    if (pem != NULL) {
        size_t n = strlen(pem) + 1;
        copy = (char*)httpc_malloc(n);
        if (copy == NULL) return -1;
        memcpy(copy, pem, n);
    }
    httpc_free(ca_pem);
    ca_pem = copy;
    return 0;
}

void* http_tls_new(int* sock)
{
    /* the TLS library's socket record is the descriptor alone */
    return httpc_tls_new((mbedtls_net_context*)(void*)sock, NULL, NULL, ca_pem);
}

int http_tls_handshake(void* tls, const char* host)
{
    return httpc_tls_handshake(tls, host);
}

int http_tls_read(void* tls, void* buf, size_t len)
{
    return httpc_tls_read(tls, (uint8_t*)buf, len);
}

int http_tls_write(void* tls, const void* buf, size_t len)
{
    return httpc_tls_write(tls, (const uint8_t*)buf, len);
}

void http_tls_close(void* tls)
{
    httpc_tls_close(tls);
}

void http_tls_free(void* tls)
{
    httpc_tls_free(tls);
}
