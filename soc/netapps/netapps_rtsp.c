/*
 * Request side of the RTSP/1.0 recording client: the requests and the checks of their
 * replies, the keep-alive, the G.711 SDP, the header parsers and the start of TLS.
 *
 * Writes and reads on the TLS session take the context's socket lock, so that the media
 * sender can share the connection (RTP interleaved in TCP).
 */

#include "netapps_rtsp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwip/inet.h"
#include "mbedtls/platform.h"
#include "netapps_tls_io.h"
#include "os_layer.h"

#define RTSP_INFO(...)                                \
    do {                                              \
        if (ConfigDebugRTSPInfo) printf(__VA_ARGS__); \
    } while (0)
#define RTSP_ERR(...)                                \
    do {                                             \
        if (ConfigDebugRTSPErr) printf(__VA_ARGS__); \
    } while (0)

#define RTSP_SCHEME "rtsps://"
#define RTSP_URL "%s%d.%d.%d.%d:%d/%s"
#define RTSP_URL_ARGS(ctx)                                                      \
    RTSP_SCHEME, (ctx)->server_ip[0], (ctx)->server_ip[1], (ctx)->server_ip[2], \
        (ctx)->server_ip[3], (ctx)->server_port, (ctx)->media.url_path

#define RTSP_KEY_OPTIONS 0x001u
#define RTSP_KEY_GET_PARAMETER 0x080u

const struct rtsp_request_entry rtsp_req_table[12] = {
    {"OPTIONS", 0x001},       {"DESCRIBE", 0x002}, {"ANNOUNCE", 0x004}, {"SETUP", 0x008},
    {"PLAY", 0x010},          {"RECORD", 0x020},   {"PAUSE", 0x040},    {"GET_PARAMETER", 0x080},
    {"SET_PARAMETER", 0x100}, {"REDIRECT", 0x200}, {"TEARDOWN", 0x400}, {"", 0},
};

uint32_t keep_alive_time = 0;

/* The time base for keep_alive_time, never 0 (which means that no session records). */
static uint32_t rtsp_now(void)
{
    uint32_t now = wlx_get_current_time();
    return now != 0 ? now : 1;
}

/* ---- TLS ---------------------------------------------------------------------------------- */

int rtsp_my_random(void* ctx, unsigned char* buf, size_t len)
{
    (void)ctx;
    return netapps_tls_random(NULL, buf, len);
}

void* rtsp_my_calloc(size_t n, size_t size)
{
    if (size != 0 && n > (size_t)-1 / size) return NULL;
    return os_mem_zalloc(0, n * size);
}

static void rtsp_tls_release(struct rtsp_context* ctx)
{
    mbedtls_ssl_free(&ctx->ssl);
    mbedtls_ssl_config_free(&ctx->conf);
}

int rtsp_tls(struct rtsp_context* ctx)
{
    char host[16];
    int ret;

#if defined(MBEDTLS_PLATFORM_MEMORY)
    mbedtls_platform_set_calloc_free(rtsp_my_calloc, os_mem_free);
#endif
    mbedtls_ssl_init(&ctx->ssl);
    mbedtls_ssl_config_init(&ctx->conf);
    ret = mbedtls_ssl_config_defaults(&ctx->conf, MBEDTLS_SSL_IS_CLIENT,
                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        RTSP_ERR("\n\r[RTSP Err]ERRPR: mbedtls_ssl_config_defaults ret(%d)\n", ret);
        rtsp_tls_release(ctx);
        return ret;
    }
    mbedtls_ssl_conf_rng(&ctx->conf, rtsp_my_random, NULL);
    /* the server's certificate must chain to the application's CA certificates */
    mbedtls_ssl_conf_authmode(&ctx->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&ctx->conf, ctx->ca_chain, NULL);
    ret = mbedtls_ssl_setup(&ctx->ssl, &ctx->conf);
    if (ret != 0) {
        RTSP_ERR("\n\r[RTSP Err]ERRPR: mbedtls_ssl_setup ret(%d)\n", ret);
        rtsp_tls_release(ctx);
        return ret;
    }
    /* the certificate must also name the server the URLs name: the context holds its address
     * only, so that is the name checked */
    snprintf(host, sizeof(host), "%d.%d.%d.%d", ctx->server_ip[0], ctx->server_ip[1],
             ctx->server_ip[2], ctx->server_ip[3]);
    ret = mbedtls_ssl_set_hostname(&ctx->ssl, host);
    if (ret != 0) {
        RTSP_ERR("\n\r[RTSP Err]ERROR: mbedtls_ssl_set_hostname ret(%d)\n", ret);
        rtsp_tls_release(ctx);
        return ret;
    }
    mbedtls_ssl_set_bio(&ctx->ssl, &ctx->net, netapps_tls_send, netapps_tls_recv, NULL);
    do {
        ret = mbedtls_ssl_handshake(&ctx->ssl);
    } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    if (ret != 0) {
        RTSP_ERR("\n\r[RTSP Err]ERROR: mbedtls_ssl_handshake ret(-0x%x)", (unsigned)-ret);
        /* a certificate of the right CA for another name */
        if (mbedtls_ssl_get_verify_result(&ctx->ssl) == MBEDTLS_X509_BADCERT_CN_MISMATCH)
            RTSP_ERR("\n\r[RTSP Err]ERROR: the server's certificate does not name %s\n", host);
        rtsp_tls_release(ctx);
        return ret;
    }
    RTSP_INFO("\n\r[RTSP Inf]SSL ciphersuite %s\n", mbedtls_ssl_get_ciphersuite(&ctx->ssl));
    return 0;
}

int rtsp_write(struct rtsp_context* ctx, const uint8_t* buf, size_t len)
{
    return mbedtls_ssl_write(&ctx->ssl, buf, len);
}

int rtsp_read(struct rtsp_context* ctx, uint8_t* buf, size_t len)
{
    return mbedtls_ssl_read(&ctx->ssl, buf, len);
}

/* ---- the request frame -------------------------------------------------------------------- */

/* Writes request_buf under the socket lock; 1 when all of it went out. */
static int rtsp_send_request(struct rtsp_context* ctx, const char* method)
{
    size_t len = strlen(ctx->request_buf);
    int n;

    RTSP_INFO("\n\r[RTSP Inf]++++++++++++ %s Request: ++++++++++++\n%s\n", method,
              ctx->request_buf);
    wlx_mutex_get(&ctx->socket_lock);
    n = rtsp_write(ctx, (const uint8_t*)ctx->request_buf, len);
    wlx_mutex_put(&ctx->socket_lock);
    if (n < 0 || (size_t)n != len) {
        RTSP_ERR("\n\r[RTSP Err]send %s request failed!\n", method);
        return 0;
    }
    return 1;
}

/* Formats the request into request_buf; 0 (logged as a failed send) when it does not fit. */
static int rtsp_format_request(struct rtsp_context* ctx, const char* method, int n)
{
    if (n < 0 || n >= (int)sizeof(ctx->request_buf)) {
        ctx->request_buf[0] = 0;
        RTSP_ERR("\n\r[RTSP Err]send %s request failed!\n", method);
        return 0;
    }
    return 1;
}

/* Reads the reply and checks its status; 1 for 200. */
static int rtsp_read_reply(struct rtsp_context* ctx, const char* method)
{
    if (rtsp_receive_response(ctx) < 0) {
        RTSP_ERR("\n\r[RTSP Err]Error: Server did not respond properly, closing...\n");
        return 0;
    }
    RTSP_INFO("\n\r[RTSP Inf]++++++++++++ %s Reply: ++++++++++++\n%s\n", method, ctx->response_buf);
    return rtsp_check_response_status(ctx);
}

static int rtsp_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Whether the len bytes at p begin with the text name, letters in either case. */
static int rtsp_starts_with_nocase(const char* p, size_t len, const char* name)
{
    size_t i;
    for (i = 0; name[i] != 0; i++)
        if (i >= len || rtsp_lower((unsigned char)p[i]) != rtsp_lower((unsigned char)name[i]))
            return 0;
    return 1;
}

long rtsp_reply_size(const char* buf, size_t len)
{
    static const char length_name[] = "\r\nContent-Length:";
    size_t head = 0, i;
    unsigned long body = 0;

    for (i = 0; i + 4 <= len; i++) {
        if (memcmp(buf + i, "\r\n\r\n", 4) == 0) {
            head = i + 4;
            break;
        }
    }
    if (head == 0) return 0;
    /* the header's lines, each after its CR LF; the last CR LF is the blank line's */
    for (i = 0; i + 2 < head; i++) {
        const char* p;
        if (!rtsp_starts_with_nocase(buf + i, head - i, length_name)) continue;
        p = buf + i + sizeof(length_name) - 1;
        while (*p == ' ' || *p == '\t') p++;
        if (*p < '0' || *p > '9') return -1;
        for (body = 0; *p >= '0' && *p <= '9'; p++) {
            body = body * 10 + (unsigned long)(*p - '0');
            if (body > 0xFFFFul) return -1; /* far beyond any buffer of ours */
        }
        break;
    }
    return (long)(head + body);
}

int rtsp_receive_response(struct rtsp_context* ctx)
{
    const size_t room = sizeof(ctx->response_buf) - 1;
    size_t have = 0;
    int result = -1;

    memset(ctx->response_buf, 0, sizeof(ctx->response_buf));
    wlx_mutex_get(&ctx->socket_lock);
    /* a reply may come in several TLS records: read until its header has ended and its body
     * (Content-Length) is there */
    for (;;) {
        const long size = rtsp_reply_size(ctx->response_buf, have);
        size_t want;
        int n;
        if (size < 0 || (size_t)size > room || (size == 0 && have == room)) {
            RTSP_ERR("\n\r[RTSP Err]Error: reply longer than %d bytes, refused\n", (int)room);
            break;
        }
        if (size > 0 && have >= (size_t)size) {
            result = (int)have;
            break;
        }
        want = size > 0 ? (size_t)size - have : room - have;
        n = rtsp_read(ctx, (uint8_t*)ctx->response_buf + have, want);
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
        if (n <= 0) break;
        have += (size_t)n;
    }
    wlx_mutex_put(&ctx->socket_lock);
    /* nothing of a reply that was cut short or refused is taken */
    if (result < 0) memset(ctx->response_buf, 0, sizeof(ctx->response_buf));
    return result;
}

int rtsp_check_response_status(struct rtsp_context* ctx)
{
    static const char version[] = "RTSP/1.0 ";
    const char* p = ctx->response_buf;
    char* end;
    unsigned long code;

    if (strncmp(p, version, sizeof(version) - 1) != 0) return 0;
    p += sizeof(version) - 1;
    if (*p < '0' || *p > '9') return 0;
    code = strtoul(p, &end, 10);
    if (*end != ' ' && *end != '\r') return 0;
    return code == 200;
}

/* ---- the requests ------------------------------------------------------------------------- */

int rtsp_options_request(struct rtsp_context* ctx)
{
    int n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "OPTIONS " RTSP_URL " RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: \r\n\r\n",
                     RTSP_URL_ARGS(ctx), (int)ctx->CSeq);
    if (!rtsp_format_request(ctx, "OPTIONS", n) || !rtsp_send_request(ctx, "OPTIONS") ||
        !rtsp_read_reply(ctx, "OPTIONS"))
        return 0;
    rtsp_parse_options(ctx);
    ctx->request = RTSP_REQ_OPTIONS;
    return 1;
}

int rtsp_g711_sdp(struct rtsp_context* ctx, char* buf, int size)
{
    const struct rtsp_sdp_session* s = &ctx->sdp;
    const struct rtsp_media* m = &ctx->media;
    int ok;

    if (buf == NULL || size <= 0) return -1;
    buf[0] = 0;
    ok = sdp_strcat(buf, size, "v=0\r\n") == 0 &&
         sdp_fill_o_field(buf, size, s->user_name, ctx->session_id, s->version, "IN", "IP4",
                          s->origin_addr) == 0 &&
         sdp_fill_s_field(buf, size, s->session_name) == 0 &&
         sdp_fill_c_field(buf, size, "IN", "IP4", s->connection_addr, 0) == 0 &&
         sdp_fill_t_field(buf, size, s->start_time, s->stop_time) == 0;
    if (ok && m->stream_id >= 0 &&
        (m->codec_id == RTSP_CODEC_PCMU || m->codec_id == RTSP_CODEC_PCMA)) {
        char media[160];
        int n = snprintf(media, sizeof(media),
                         "m=audio 0 RTP/AVP %d\r\na=rtpmap:%d %s/%d/1\r\na=control:streamid=%d\r\n",
                         m->payload_type, m->payload_type,
                         m->codec_id == RTSP_CODEC_PCMU ? "PCMU" : "PCMA", (int)m->clock_rate,
                         m->stream_id);
        ok = n < (int)sizeof(media) && sdp_strcat(buf, size, media) == 0;
    }
    /* a description cut short is not sent */
    if (!ok) {
        buf[0] = 0;
        return -1;
    }
    return (int)strlen(buf);
}

int rtsp_send_announce_request(struct rtsp_context* ctx)
{
    char sdp[RTSP_BUF_SIZE];
    int sdp_len, n;

    if (ctx->state != RTSP_INIT) return 0;
    sdp_len = rtsp_g711_sdp(ctx, sdp, sizeof(sdp));
    if (sdp_len < 0) {
        RTSP_ERR("\n\r[RTSP Err]send %s request failed!\n", "ANNOUNCE");
        return 0;
    }
    n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                 "ANNOUNCE " RTSP_URL
                 " RTSP/1.0\r\nContent-Type: application/sdp\r\nCSeq: %d\r\nUser-Agent: "
                 "\r\nContent-Length: %d\r\n\r\n%s",
                 RTSP_URL_ARGS(ctx), (int)ctx->CSeq, sdp_len, sdp);
    return rtsp_format_request(ctx, "ANNOUNCE", n) && rtsp_send_request(ctx, "ANNOUNCE");
}

int rtsp_announce_request(struct rtsp_context* ctx)
{
    if (!rtsp_send_announce_request(ctx) || !rtsp_read_reply(ctx, "ANNOUNCE")) return 0;
    ctx->request = RTSP_REQ_ANNOUNCE;
    return 1;
}

int rtsp_setup_request(struct rtsp_context* ctx)
{
    const struct rtsp_transport* t;
    int n;

    if ((ctx->state == RTSP_READY || ctx->state == RTSP_RECORDING) &&
        ctx->setup_idx >= ctx->stream_num)
        return 0;
    if (ctx->setup_idx >= RTSP_MAX_STREAMS) return 0;
    t = &ctx->transport[ctx->setup_idx];
    if (t->transport == RTSP_TRANSPORT_UDP) {
        n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "SETUP " RTSP_URL
                     "/streamid=%d RTSP/1.0\r\nTransport: "
                     "RTP/AVP/UDP;%s;client_port=%d-%d;mode=record\r\nCSeq: %d\r\nUser-Agent: "
                     "\r\n\r\n",
                     RTSP_URL_ARGS(ctx), ctx->setup_idx, "unicast", (int)t->client_port[0],
                     (int)t->client_port[1], (int)ctx->CSeq);
    } else if (t->transport == RTSP_TRANSPORT_TCP) {
        n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "SETUP " RTSP_URL
                     "/streamid=%d RTSP/1.0\r\nTransport: "
                     "RTP/AVP/TCP;%s;interleaved=%d-%d;mode=record\r\nCSeq: %d\r\nUser-Agent: "
                     "\r\n\r\n",
                     RTSP_URL_ARGS(ctx), ctx->setup_idx, "unicast", (int)t->interleaved[0],
                     (int)t->interleaved[1], (int)ctx->CSeq);
    } else {
        return 0;
    }
    if (!rtsp_format_request(ctx, "SETUP", n) || !rtsp_send_request(ctx, "SETUP") ||
        !rtsp_read_reply(ctx, "SETUP"))
        return 0;
    if (t->transport == RTSP_TRANSPORT_UDP) {
        rtsp_parse_server_udp_ip(ctx);
        if (!rtsp_parse_server_udp_port(ctx)) return 0;
    }
    if (!rtsp_parse_sessionid(ctx)) return 0;
    ctx->state = RTSP_READY;
    ctx->media.is_setup = 1;
    ctx->setup_idx++;
    RTSP_INFO("\n\r[RTSP Inf]state changed from RTSP_INIT to RTSP_READY\n");
    ctx->request = RTSP_REQ_SETUP;
    return 1;
}

int rtsp_record_request(struct rtsp_context* ctx)
{
    int n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "RECORD " RTSP_URL
                     " RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: %d\r\nUser-Agent: \r\nSession: "
                     "%s\r\n\r\n",
                     RTSP_URL_ARGS(ctx), (int)ctx->CSeq, ctx->session);
    if (!rtsp_format_request(ctx, "RECORD", n) || !rtsp_send_request(ctx, "RECORD") ||
        !rtsp_read_reply(ctx, "RECORD"))
        return 0;
    ctx->state = RTSP_RECORDING;
    ctx->request = RTSP_REQ_RECORD;
    keep_alive_time = rtsp_now();
    ctx->CSeq++;
    rtsp_get_parameter_request(ctx);
    return 1;
}

int rtsp_get_parameter_request(struct rtsp_context* ctx)
{
    int n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "GET_PARAMETER " RTSP_URL
                     " RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: \r\nSession: %s\r\n\r\n",
                     RTSP_URL_ARGS(ctx), (int)ctx->CSeq, ctx->session);
    return rtsp_format_request(ctx, "GET_PARAMETER", n) &&
           rtsp_send_request(ctx, "GET_PARAMETER") && rtsp_read_reply(ctx, "GET_PARAMETER");
}

int rtsp_teardown_request(struct rtsp_context* ctx)
{
    int n = snprintf(ctx->request_buf, sizeof(ctx->request_buf),
                     "TEARDOWN " RTSP_URL
                     " RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: \r\nSession: %s\r\n\r\n",
                     RTSP_URL_ARGS(ctx), (int)ctx->CSeq, ctx->session);
    if (!rtsp_format_request(ctx, "TEARDOWN", n) || !rtsp_send_request(ctx, "TEARDOWN") ||
        !rtsp_read_reply(ctx, "TEARDOWN"))
        return 0;
    ctx->state = RTSP_INIT;
    ctx->request = RTSP_REQ_TEARDOWN;
    /* the session no longer records: no more keep-alives for it */
    keep_alive_time = 0;
    return 1;
}

int rtsp_keep_alive_request(struct rtsp_context* ctx)
{
    uint32_t now = wlx_get_current_time();
    if (keep_alive_time == 0 || (uint32_t)(now - keep_alive_time) <= RTSP_KEEP_ALIVE_TICKS)
        return 1;
    RTSP_INFO(
        "\n\r[RTSP Inf]+++++++++++++++++++  Keep alive: request  ++++++++++++++++++++++++++\n");
    keep_alive_time = rtsp_now();
    if (rtsp_request_is_supported(RTSP_KEY_GET_PARAMETER, ctx)) {
        rtsp_get_parameter_request(ctx);
    } else {
        rtsp_options_request(ctx);
        ctx->request = RTSP_REQ_RECORD;
    }
    return 1;
}

/* ---- methods -------------------------------------------------------------------------------- */

uint32_t rtsp_get_request_key(const char* name)
{
    size_t i;
    for (i = 0; i < sizeof(rtsp_req_table) / sizeof(rtsp_req_table[0]); i++) {
        const char* m = rtsp_req_table[i].name;
        if (strncmp(m, name, strlen(m)) == 0) return rtsp_req_table[i].key;
    }
    return 0;
}

int rtsp_request_is_supported(uint32_t key, struct rtsp_context* ctx)
{
    RTSP_INFO("\n\r[RTSP Inf]cmd stats : %x, key : %x\n", (unsigned)ctx->supported_methods,
              (unsigned)key);
    if (key == RTSP_KEY_OPTIONS) return 0;
    return (ctx->supported_methods & key & ~RTSP_KEY_OPTIONS) != 0;
}

/* ---- header parsers ------------------------------------------------------------------------- */

/* The value after a header's name in response_buf: its start and its length up to ";" or CR
 * (or the end); NULL when the name is not there. */
static const char* rtsp_header_value(struct rtsp_context* ctx, const char* name, size_t* len)
{
    const char* p = strstr(ctx->response_buf, name);
    if (p == NULL) return NULL;
    p += strlen(name);
    *len = strcspn(p, ";\r");
    return p;
}

int rtsp_parse_options(struct rtsp_context* ctx)
{
    const char* p = strstr(ctx->response_buf, "Public: ");
    if (p == NULL) {
        RTSP_ERR("\n\r[RTSP Err]%s not found\n", "Public: ");
        return 0;
    }
    p += strlen("Public: ");
    for (;;) {
        size_t len;
        while (*p == ' ') p++;
        len = strcspn(p, ",\r");
        /* names of up to 31 characters; a longer one is no method of ours */
        if (len > 0 && len <= 31) {
            char name[32];
            memcpy(name, p, len);
            name[len] = 0;
            ctx->supported_methods |= rtsp_get_request_key(name);
        }
        p += len;
        if (*p != ',') break;
        p++;
    }
    RTSP_INFO("\n\r[RTSP Inf]req stats : %x\n", (unsigned)ctx->supported_methods);
    return 1;
}

int rtsp_parse_server_udp_ip(struct rtsp_context* ctx)
{
    size_t len;
    const char* p = rtsp_header_value(ctx, "source=", &len);
    char text[16];
    struct in_addr addr;

    if (p == NULL || len == 0 || len > 15) {
        RTSP_ERR("\n\r[RTSP Err]SETUP: %s not found\n", "source=");
        return 0;
    }
    memcpy(text, p, len);
    text[len] = 0;
    if (!inet_aton(text, &addr)) {
        RTSP_ERR("\n\r[RTSP Err]SETUP: %s not found\n", "source=");
        return 0;
    }
    memcpy(ctx->source_ip, &addr, sizeof(ctx->source_ip));
    RTSP_INFO("\n\r[RTSP Inf]source ip: %d.%d.%d.%d", ctx->source_ip[0], ctx->source_ip[1],
              ctx->source_ip[2], ctx->source_ip[3]);
    return 1;
}

int rtsp_parse_server_udp_port(struct rtsp_context* ctx)
{
    size_t len;
    const char* p = rtsp_header_value(ctx, "server_port=", &len);
    struct rtsp_transport* t = &ctx->transport[ctx->setup_idx % RTSP_MAX_STREAMS];
    unsigned long first, second;
    char* end;

    if (p != NULL && *p >= '0' && *p <= '9') {
        first = strtoul(p, &end, 10);
        if (*end == '-' && end[1] >= '0' && end[1] <= '9') {
            second = strtoul(end + 1, &end, 10);
            if ((size_t)(end - p) == len && first <= 0xFFFF && second <= 0xFFFF) {
                t->server_port[0] = (uint32_t)first;
                t->server_port[1] = (uint32_t)second;
                ctx->server_rtp_port = (uint16_t)first;
                RTSP_INFO("\n\r[RTSP Inf]client port from %d to %d", (int)t->client_port[0],
                          (int)t->client_port[1]);
                RTSP_INFO("\n\r[RTSP Inf]server port from %d to %d", (int)t->server_port[0],
                          (int)t->server_port[1]);
                return 1;
            }
        }
    }
    RTSP_INFO("\n\r[RTSP Inf]SETUP: %s not found\n", "server_port=");
    return 0;
}

int rtsp_parse_sessionid(struct rtsp_context* ctx)
{
    size_t len;
    const char* p = rtsp_header_value(ctx, "Session: ", &len);

    /* the id is kept as the server wrote it and sent back so; one longer than we keep
     * cannot be */
    if (p == NULL || len == 0 || len > RTSP_SESSION_ID_MAX) {
        RTSP_ERR("\n\r[RTSP Err]SETUP: %s not found\n", "Session: ");
        return 0;
    }
    memcpy(ctx->session, p, len);
    ctx->session[len] = 0;
    ctx->session_id = (uint32_t)strtoul(ctx->session, NULL, 10);
    RTSP_INFO("\n\r[RTSP Inf]sessid : %u\n", (unsigned)ctx->session_id);
    return 1;
}
