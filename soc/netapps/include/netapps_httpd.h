/*
 * Page and connection layer of the HTTP server: the list of pages that the request dispatcher
 * consults, the table of client connections with their sockets, TLS contexts and buffers,
 * reads and writes through TLS where a connection has it, a read with a temporary receive
 * time-out, a dump of the parsed request header and the decoding of percent escapes.
 *
 * Messages are printed as "\n\r[HTTPD] ", the text, "\n\r": errors while httpd_debug is 1 or
 * more, the messages of level 2 while it is 2 or more.
 */
#ifndef NETAPPS_HTTPD_H
#define NETAPPS_HTTPD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct httpd_conn;

/* a page: the path the dispatcher compares with the request's, and its callback */
struct httpd_page {
    struct httpd_page* next;
    char* path;
    void (*callback)(struct httpd_conn* conn);
};

/* a client connection; the header fields point into the request buffer */
struct httpd_conn {
    /* the client socket; -1 marks a free record, -2 one freed while the server runs in thread
     * mode, for the server task to see */
    int sock;
    uint8_t* request;     /* the received request, owned by the record */
    uint32_t request_len; /* bytes held in request */
    uint8_t* method;
    uint32_t method_len;
    uint8_t* path;
    uint32_t path_len;
    uint8_t* query;
    uint32_t query_len;
    uint8_t* version;
    uint32_t version_len;
    uint8_t* host;
    uint32_t host_len;
    uint8_t* content_type;
    uint32_t content_type_len;
    uint32_t content_len;
    void* tls;             /* the TLS context, NULL for plain HTTP */
    uint8_t* response;     /* a second buffer owned by the record */
    uint32_t response_len; /* bytes held in response */
};

/* RTOS heap */
void* httpd_malloc(size_t size);
void httpd_free(void* ptr);

/* Appends a page at the end of the list; 0, or -1 without memory. */
int httpd_page_add(char* path, void (*callback)(struct httpd_conn* conn));
/* Unlinks and frees the page at that address; nothing when it is not in the list. */
void httpd_page_remove(struct httpd_page* page);
void httpd_page_clear(void);

/* The first free record of the table, holding sock; NULL when every record is in use. */
struct httpd_conn* httpd_conn_add(int sock);
/* Frees the record without closing its socket, which now belongs to the caller. */
void httpd_conn_detach(struct httpd_conn* conn);
/* Closes the TLS session and the socket of the table's record at that address, frees its
 * buffers and marks it free (-2 in thread mode). */
void httpd_conn_remove(struct httpd_conn* conn);
/* The same for every record, each left with -1. */
void httpd_conn_clear(void);
void httpd_conn_close(struct httpd_conn* conn);
void httpd_conn_dump_header(struct httpd_conn* conn);

/* Decodes the percent escapes of src_len bytes into at most dst_len bytes of dst; no
 * terminator is added. */
void httpd_query_remove_special(uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len);

/* One read or write on the connection, through TLS when it has a TLS context: the byte count
 * or the error of the socket or TLS layer. */
int httpd_write(struct httpd_conn* conn, uint8_t* buf, size_t buf_len);
int httpd_read(struct httpd_conn* conn, uint8_t* buf, size_t buf_len);
/* httpd_read with the socket's receive time-out set to timeout_ms for this read; 0 for a
 * record without a socket. */
int httpd_read_with_timeout(struct httpd_conn* conn, uint8_t* buf, size_t buf_len, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
