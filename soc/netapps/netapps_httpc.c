/*
 * Connection layer of the HTTP client: the connection record, the connect with and without a
 * time-out, Basic credentials, close and free, and the client's settings.
 */

#include "netapps_httpc.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "httpc_lib.h"
#include "lwip/netdb.h"
#include "lwip/sockets.h"
#include "os_layer.h"

/* Manages HTTP client connections from creation to release. httpc_conn_new makes a record, with a
   TLS session if asked; httpc_conn_connect resolves the host, opens the socket and runs any
   handshake; close or free ends it. The record owns its socket, host copy, buffers and
   credentials, and after a failed connect an opened socket stays in it for httpc_conn_close or
   httpc_conn_free. The debug and HTTP 1.0 settings are global, not kept per connection. */
uint8_t httpc_debug = 1;
uint8_t httpc_http_1_0_request_used = 0;

/* One message, its three pieces printed together. */
static void httpc_log(const char* text)
{
    uint32_t saved;
    /* Tested before the lock is taken, so a silenced log does not hold up other tasks. */
    if (httpc_debug == 0) return;
    saved = os_lock();
    printf("\n\r[HTTPC] ");
    printf("%s", text);
    printf("\n\r");
    os_unlock(saved);
}

/* Overwrites a buffer that held credentials before it is released. */
static void httpc_wipe(void* p, size_t n)
{
    /* volatile keeps the compiler from dropping stores to memory that is about to be freed. */
    volatile unsigned char* v = (volatile unsigned char*)p;
    while (n--) *v++ = 0;
}

struct httpc_conn* httpc_conn_new(uint8_t secure, char* client_cert, char* client_key,
                                  char* ca_certs)
{
    struct httpc_conn* conn;

    /* 0 is plain TCP and 1 is TLS; other values are refused before anything is allocated. */
    if (secure > 1) {
        httpc_log("ERROR: invalid security mode");
        return NULL;
    }
    conn = (struct httpc_conn*)httpc_malloc(sizeof(*conn));
    if (conn == NULL) {
        httpc_log("ERROR: httpc_malloc");
        return NULL;
    }
    /* 0 is a valid descriptor, so -1 marks a record without a socket. The remaining fields are
       used as they come from httpc_malloc, which is therefore expected to return zeroed memory. */
    conn->sock.fd = -1;
    if (secure == 1) {
        /* The session is given the address of conn->sock, so the record must stay in place for as
           long as the session exists. */
        conn->tls = httpc_tls_new(&conn->sock, client_cert, client_key, ca_certs);
        if (conn->tls == NULL) {
            httpc_log("ERROR: httpc_tls_new");
            httpc_free(conn);
            return NULL;
        }
    }
    return conn;
}

static void httpc_close_socket(struct httpc_conn* conn)
{
    if (conn->sock.fd >= 0) lwip_close(conn->sock.fd);
    conn->sock.fd = -1;
}

int httpc_conn_connect(struct httpc_conn* conn, char* host, uint16_t port, uint32_t timeout)
{
    struct hostent* server;
    struct sockaddr_in addr;
    size_t host_len;
    int fd;

    if (conn == NULL) {
        httpc_log("ERROR: NULL conn pointer");
        return -1;
    }
    /* a record still connected is closed first, so that its socket is not lost */
    if (conn->sock.fd >= 0) httpc_conn_close(conn);

    /* A NULL host takes the same way out as a name that cannot be resolved. */
    server = host ? lwip_gethostbyname(host) : NULL;
    if (server == NULL || server->h_addr_list == NULL || server->h_addr_list[0] == NULL) {
        httpc_log("ERROR: gethostbyname");
        return -1;
    }
    memset(&addr, 0, sizeof(addr));
    addr.sin_len = sizeof(addr);
    addr.sin_family = AF_INET;
    addr.sin_port = lwip_htons(port);
    memcpy(&addr.sin_addr, server->h_addr_list[0], sizeof(addr.sin_addr));

    /* the copy of an earlier connect is replaced, not lost */
    httpc_free(conn->host);
    host_len = strlen(host);
    conn->host = (char*)httpc_malloc(host_len + 1);
    if (conn->host == NULL) {
        httpc_log("ERROR: httpc_malloc");
        return -1;
    }
    memcpy(conn->host, host, host_len + 1);
    conn->port = port;

    fd = lwip_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        httpc_log("ERROR: socket");
        return -1;
    }
    /* Stored at once, so that the failures below can return without closing: the next connect,
       close or free finds the socket here. */
    conn->sock.fd = fd;

    if (timeout > 0) {
        int on = 1, off = 0, so_error = 0;
        socklen_t len = sizeof(so_error);
        fd_set writeset;
        struct timeval tv;
        /* timeout is in seconds. Values above INT_MAX / 1000, which is 2147483 with a 32-bit int,
           are set to INT_MAX instead of overflowing. */
        int timeout_ms = timeout > (uint32_t)(INT_MAX / 1000) ? INT_MAX : (int)timeout * 1000;

        if (lwip_ioctl(fd, FIONBIO, &on) < 0) {
            httpc_log("ERROR: FIONBIO");
            return -1;
        }
        /* the connect goes on in the background; select tells when it has ended */
        lwip_connect(fd, (struct sockaddr*)&addr, sizeof(addr));
        /* Blocking mode is restored before the wait, so that later reads and writes block as
           usual; the pending connect goes on. */
        if (lwip_ioctl(fd, FIONBIO, &off) < 0) {
            httpc_log("ERROR: FIONBIO");
            return -1;
        }
        FD_ZERO(&writeset);
        FD_SET(fd, &writeset);
        tv.tv_sec = timeout > (uint32_t)LONG_MAX ? LONG_MAX : (long)timeout;
        tv.tv_usec = 0;
        /* 1 means the single socket is ready, 0 a time-out and -1 an error. */
        if (lwip_select(fd + 1, NULL, &writeset, NULL, &tv) != 1) {
            httpc_log("ERROR: select");
            return -1;
        }
        /* writable means ended, not connected: a refused connect is writable too */
        if (lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) < 0 || so_error != 0) {
            httpc_log("ERROR: connect");
            return -1;
        }
        /* The same time-out now limits each later receive on this socket; with a timeout of 0 none
           is set. */
        if (httpc_setsockopt_rcvtimeo(fd, timeout_ms) < 0) {
            httpc_log("ERROR: setsockopt");
            return -1;
        }
    } else if (lwip_connect(fd, (struct sockaddr*)&addr, sizeof(addr)) < 0) {
        httpc_log("ERROR: connect");
        return -1;
    }

    /* Uses the record's own copy of the name, which does not depend on how long the caller keeps
       its string. */
    if (conn->tls != NULL && httpc_tls_handshake(conn->tls, conn->host) != 0) {
        httpc_log("ERROR: httpc_tls_handshake");
        return -1;
    }
    return 0;
}

/* The TLS session works through the socket, so it is closed first. The record, its host copy and
   its credentials stay for another connect. */
void httpc_conn_close(struct httpc_conn* conn)
{
    if (conn == NULL) return;
    if (conn->tls != NULL) httpc_tls_close(conn->tls);
    httpc_close_socket(conn);
}

void httpc_conn_free(struct httpc_conn* conn)
{
    if (conn == NULL) {
        httpc_log("ERROR: Cannot free NULL conn pointer");
        return;
    }
    if (conn->tls != NULL) httpc_tls_free(conn->tls);
    httpc_close_socket(conn);
    httpc_free(conn->response_buf);
    httpc_free(conn->request_buf);
    httpc_free(conn->host);
    if (conn->user_password != NULL) {
        /* Base64 is only an encoding, so this text still reveals the password and is wiped as
           well. */
        httpc_wipe(conn->user_password, strlen(conn->user_password));
        httpc_free(conn->user_password);
    }
    httpc_free(conn);
}

int httpc_conn_setup_user_password(struct httpc_conn* conn, char* user, char* password)
{
    size_t user_len, password_len;
    uint32_t n, size;
    char* plain;

    if (conn == NULL || user == NULL || password == NULL) {
        httpc_log("ERROR: NULL conn pointer");
        return -1;
    }
    /* credentials set before are dropped: on any failure the record is left without any */
    if (conn->user_password != NULL) {
        httpc_wipe(conn->user_password, strlen(conn->user_password));
        httpc_free(conn->user_password);
        conn->user_password = NULL;
    }
    user_len = strlen(user);
    password_len = strlen(password);
    /* Base64 grows the text by a third; this limit keeps the 32-bit size computed below from
       wrapping. */
    if (user_len + password_len >= (size_t)(UINT32_MAX / 4 - 4)) {
        httpc_log("ERROR: httpc_malloc");
        return -1;
    }
    n = (uint32_t)(user_len + 1 + password_len);

    plain = (char*)httpc_malloc(n);
    if (plain == NULL) {
        httpc_log("ERROR: httpc_malloc");
        return -1;
    }
    memcpy(plain, user, user_len);
    plain[user_len] = ':';
    memcpy(plain + user_len + 1, password, password_len);

    /* Four characters for each started group of three bytes, plus the terminator: user ab with
       password cd gives n = 5, (5 + 2) / 3 = 2 groups and a size of 9. */
    size = 4 * ((n + 2) / 3) + 1;
    conn->user_password = (char*)httpc_malloc(size);
    if (conn->user_password == NULL) {
        httpc_log("ERROR: httpc_malloc");
    } else if (httpc_base64_encode((uint8_t*)conn->user_password, size, plain, n) != 0) {
        httpc_log("ERROR: httpc_base64_encode");
        httpc_free(conn->user_password);
        conn->user_password = NULL;
    }
    /* Reached on success and on failure alike, so the plain text does not stay behind in freed
       memory. */
    httpc_wipe(plain, n);
    httpc_free(plain);
    return conn->user_password != NULL ? 0 : -1;
}

void httpc_setup_debug(uint8_t debug)
{
    httpc_debug = debug;
}

void httpc_enable_ignore_content_len(struct httpc_conn* conn)
{
    if (conn != NULL) conn->ignore_content_len = 1;
}

void httpc_set_http_1_0_request_used(uint8_t enable)
{
    httpc_http_1_0_request_used = enable ? 1 : 0;
}
