/*
 * Page and connection layer of the HTTP server: the page list, the connection table, reads
 * and writes over TLS or the plain socket, the header dump and percent decoding.
 *
 * The server task and the page callbacks it calls share the table; this layer takes no lock.
 */

#include "netapps_httpd.h"

#include <stdio.h>
#include <string.h>

#include "httpd_lib.h"
#include "lwip/sockets.h"
#include "os_layer.h"

#define HTTPD_FIELD_MAX 99 /* longest header field the dump prints */

/* One message at that level, its three pieces printed together. */
static void httpd_log(uint8_t level, const char* text)
{
    uint32_t saved;
    if (httpd_debug < level) return;
    saved = os_lock();
    printf("\n\r[HTTPD] ");
    printf("%s", text);
    printf("\n\r");
    os_unlock(saved);
}

void* httpd_malloc(size_t size)
{
    return os_mem_zalloc(0, size);
}

void httpd_free(void* ptr)
{
    if (ptr != NULL) os_mem_free(ptr);
}

/* ---- pages -------------------------------------------------------------------------------- */

int httpd_page_add(char* path, void (*callback)(struct httpd_conn* conn))
{
    struct httpd_page* page = (struct httpd_page*)httpd_malloc(sizeof(*page));
    struct httpd_page** end = &httpd_page_database;
    if (page == NULL) return -1;
    page->path = path;
    page->callback = callback;
    while (*end != NULL) end = &(*end)->next;
    *end = page;
    return 0;
}

void httpd_page_remove(struct httpd_page* page)
{
    struct httpd_page** link = &httpd_page_database;
    while (*link != NULL && *link != page) link = &(*link)->next;
    if (*link == NULL || page == NULL) return;
    *link = page->next;
    httpd_free(page);
}

void httpd_page_clear(void)
{
    while (httpd_page_database != NULL) {
        struct httpd_page* next = httpd_page_database->next;
        httpd_free(httpd_page_database);
        httpd_page_database = next;
    }
}

/* ---- connections -------------------------------------------------------------------------- */

struct httpd_conn* httpd_conn_add(int sock)
{
    uint8_t i;
    if (httpd_connections == NULL) return NULL;
    for (i = 0; i < httpd_max_conn; i++) {
        if (httpd_connections[i].sock == -1) {
            httpd_connections[i].sock = sock;
            return &httpd_connections[i];
        }
    }
    return NULL;
}

void httpd_conn_detach(struct httpd_conn* conn)
{
    if (conn == NULL) return;
    /* The socket now belongs to the caller; the TLS context and the buffers stay with the
     * record and go with it, or the next connection given this record would carry on in the
     * last one's TLS session. No close_notify: the socket is no longer ours to write on. */
    if (conn->tls != NULL) httpd_tls_free(conn->tls);
    httpd_free(conn->request);
    httpd_free(conn->response);
    memset(conn, 0, sizeof(*conn));
    conn->sock = -1;
}

/* Releases what the record holds and zeroes it, leaving sock at free_mark. */
static void httpd_conn_release(struct httpd_conn* conn, int free_mark)
{
    if (conn->tls != NULL) {
        httpd_tls_close(conn->tls);
        httpd_tls_free(conn->tls);
    }
    if (conn->sock >= 0) lwip_close(conn->sock);
    httpd_free(conn->request);
    httpd_free(conn->response);
    memset(conn, 0, sizeof(*conn));
    conn->sock = free_mark;
}

void httpd_conn_remove(struct httpd_conn* conn)
{
    uint8_t i;
    if (httpd_connections == NULL) return;
    for (i = 0; i < httpd_max_conn; i++) {
        if (&httpd_connections[i] == conn) {
            httpd_conn_release(conn, httpd_get_thread_mode() ? -2 : -1);
            return;
        }
    }
}

void httpd_conn_clear(void)
{
    uint8_t i;
    if (httpd_connections == NULL) return;
    for (i = 0; i < httpd_max_conn; i++) httpd_conn_release(&httpd_connections[i], -1);
}

void httpd_conn_close(struct httpd_conn* conn)
{
    if (conn == NULL) return;
    if (httpd_debug >= 2) {
        char text[48];
        snprintf(text, sizeof(text), "%s(%d)", "httpd_conn_close", conn->sock);
        httpd_log(2, text);
    }
    httpd_conn_remove(conn);
}

/* Prints one header field: its text up to HTTPD_FIELD_MAX bytes, else that it is too long. */
static void httpd_dump_field(const char* name, const uint8_t* value, uint32_t len)
{
    char text[HTTPD_FIELD_MAX + 1];
    if (value == NULL) return;
    if (len > HTTPD_FIELD_MAX) {
        printf("\n%s_len exceed %d\n", name, HTTPD_FIELD_MAX);
        return;
    }
    memcpy(text, value, len);
    text[len] = 0;
    printf("\n%s=[%s]\n", name, text);
}

void httpd_conn_dump_header(struct httpd_conn* conn)
{
    if (conn == NULL || conn->request == NULL) return;
    httpd_dump_field("method", conn->method, conn->method_len);
    httpd_dump_field("path", conn->path, conn->path_len);
    if (conn->query != NULL) {
        /* the query is printed whole, whatever its length */
        char* text = (char*)httpd_malloc((size_t)conn->query_len + 1);
        if (text == NULL) {
            httpd_log(1, "ERROR: httpd_malloc");
            return;
        }
        memcpy(text, conn->query, conn->query_len);
        printf("\nquery=[%s]\n", text);
        httpd_free(text);
    }
    httpd_dump_field("version", conn->version, conn->version_len);
    httpd_dump_field("host", conn->host, conn->host_len);
    httpd_dump_field("content_type", conn->content_type, conn->content_type_len);
    printf("\ncontent_lenght=%d\n", (int)conn->content_len);
}

/* ---- query strings ------------------------------------------------------------------------ */

static uint8_t httpd_hex_digit(uint8_t c)
{
    return (uint8_t)(c > 0x40 ? (c & ~0x20) - 0x37 : c - 0x30);
}

void httpd_query_remove_special(uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len)
{
    size_t i = 0, o = 0;
    while (i < src_len && o < dst_len) {
        if (src[i] == '%') {
            if (src_len - i - 1 < 2) break;
            dst[o++] = (uint8_t)((httpd_hex_digit(src[i + 1]) << 4) | httpd_hex_digit(src[i + 2]));
            i += 3;
        } else {
            dst[o++] = src[i++];
        }
    }
}

/* ---- reads and writes --------------------------------------------------------------------- */

int httpd_write(struct httpd_conn* conn, uint8_t* buf, size_t buf_len)
{
    if (conn->tls != NULL) return httpd_tls_write(conn->tls, buf, buf_len);
    return (int)lwip_write(conn->sock, buf, buf_len);
}

int httpd_read(struct httpd_conn* conn, uint8_t* buf, size_t buf_len)
{
    if (conn->tls != NULL) return httpd_tls_read(conn->tls, buf, buf_len);
    return (int)lwip_read(conn->sock, buf, buf_len);
}

int httpd_read_with_timeout(struct httpd_conn* conn, uint8_t* buf, size_t buf_len, int timeout_ms)
{
    int saved = 0;
    socklen_t len = sizeof(saved);
    int have_saved;
    int ret;

    if (conn->sock < 0) return 0;
    have_saved = lwip_getsockopt(conn->sock, SOL_SOCKET, SO_RCVTIMEO, &saved, &len) == 0;
    if (!have_saved) httpd_log(2, "ERROR: SO_RCVTIMEO");
    if (lwip_setsockopt(conn->sock, SOL_SOCKET, SO_RCVTIMEO, &timeout_ms, sizeof(timeout_ms)) != 0)
        httpd_log(2, "ERROR: SO_RCVTIMEO");
    ret = httpd_read(conn, buf, buf_len);
    /* only a time-out that could be read is put back */
    if (have_saved &&
        lwip_setsockopt(conn->sock, SOL_SOCKET, SO_RCVTIMEO, &saved, sizeof(saved)) != 0)
        httpd_log(2, "ERROR: SO_RCVTIMEO");
    return ret;
}
