/*
 * Pieces of the HTTP server library around its page and connection layer: the page list and
 * connection table it owns, its settings and the TLS wrapper of a connection.
 */
#ifndef NETAPPS_HTTPD_LIB_H
#define NETAPPS_HTTPD_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "netapps_httpd.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct httpd_page* httpd_page_database;
extern struct httpd_conn* httpd_connections;
extern uint8_t httpd_max_conn;
/* 0 silent, 1 errors, 2 also the notes of level 2 */
extern uint8_t httpd_debug;

/* 1 while the server runs its connections in tasks of their own */
uint8_t httpd_get_thread_mode(void);

/* The connection table of max_conn free records (the server's start); 0 or -1. */
int httpd_conn_table_init(uint8_t max_conn, uint8_t thread_mode);
/* Clears every record and frees the table. */
void httpd_conn_table_free(void);

/* The server's TLS configuration: its certificate and key, and optionally the CA
 * certificates that a client's certificate must chain to (then one is required). 0 or -1. */
int httpd_tls_setup_init(const char* server_cert, const char* server_key, const char* ca_certs);
void httpd_tls_setup_free(void);
/* A TLS session over *sock with the handshake done; NULL when it fails. */
void* httpd_tls_new_handshake(int* sock);
void httpd_tls_close(void* tls);
void httpd_tls_free(void* tls);
int httpd_tls_read(void* tls, uint8_t* buf, size_t len);
int httpd_tls_write(void* tls, const uint8_t* buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
