/*
 * RTSP/1.0 recording client (RFC 2326): pushes one G.711 stream by OPTIONS, ANNOUNCE (with an
 * SDP description), SETUP and RECORD, keeps the session alive with GET_PARAMETER or OPTIONS
 * and ends it with TEARDOWN, every request over a TLS session on the control connection.
 *
 * The caller owns the connection, the context, the order of the requests and the CSeq
 * counter. Requests return 1 on success and 0 on failure.
 */
#ifndef NETAPPS_RTSP_H
#define NETAPPS_RTSP_H

#include <stddef.h>
#include <stdint.h>

#include "rtsp_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTSP_METHOD_NAME_MAX 64
#define RTSP_KEEP_ALIVE_TICKS 50000u

struct rtsp_request_entry {
    char name[RTSP_METHOD_NAME_MAX];
    uint32_t key;
};

/* 11 methods and an empty last entry of key 0 */
extern const struct rtsp_request_entry rtsp_req_table[12];
/* the time of the last keep-alive, 0 while no session records */
extern uint32_t keep_alive_time;

/* TLS on the connected socket ctx->net, the server's certificate checked against
 * ctx->ca_chain: 0 or the TLS library's error code. */
int rtsp_tls(struct rtsp_context* ctx);
int rtsp_write(struct rtsp_context* ctx, const uint8_t* buf, size_t len);
int rtsp_read(struct rtsp_context* ctx, uint8_t* buf, size_t len);

int rtsp_options_request(struct rtsp_context* ctx);
int rtsp_announce_request(struct rtsp_context* ctx);
int rtsp_setup_request(struct rtsp_context* ctx);
int rtsp_record_request(struct rtsp_context* ctx);
int rtsp_get_parameter_request(struct rtsp_context* ctx);
int rtsp_teardown_request(struct rtsp_context* ctx);
/* Sends a keep-alive when one is due; always 1. */
int rtsp_keep_alive_request(struct rtsp_context* ctx);
/* Builds and sends the ANNOUNCE without reading its reply. */
int rtsp_send_announce_request(struct rtsp_context* ctx);

/* The SDP description into buf of size bytes: its length, or -1 when it does not fit. */
int rtsp_g711_sdp(struct rtsp_context* ctx, char* buf, int size);

/* One whole reply into response_buf (its header and the body its Content-Length gives, read
 * across as many TLS records as it takes): its byte count, or -1 when nothing was read, the
 * connection ended inside the reply or the reply is longer than response_buf holds (then
 * response_buf is left empty). */
int rtsp_receive_response(struct rtsp_context* ctx);
/* The size of the reply whose first len bytes are at buf: its header up to the blank line and
 * the body its Content-Length gives; 0 while the header has not ended, -1 for a Content-Length
 * that is no number or beyond 65535. */
long rtsp_reply_size(const char* buf, size_t len);
/* 1 when response_buf holds an "RTSP/1.0" status line with the code 200. */
int rtsp_check_response_status(struct rtsp_context* ctx);

/* Header parsers over response_buf: 1 when the header was found and read, else 0. */
int rtsp_parse_options(struct rtsp_context* ctx);
int rtsp_parse_server_udp_ip(struct rtsp_context* ctx);
int rtsp_parse_server_udp_port(struct rtsp_context* ctx);
int rtsp_parse_sessionid(struct rtsp_context* ctx);

uint32_t rtsp_get_request_key(const char* name);
int rtsp_request_is_supported(uint32_t key, struct rtsp_context* ctx);

/* The TLS library's random source and zero-filling allocator. */
int rtsp_my_random(void* ctx, unsigned char* buf, size_t len);
void* rtsp_my_calloc(size_t n, size_t size);

#ifdef __cplusplus
}
#endif

#endif
