/*
 * The RTSP library around the recording client: its context record, the SDP line helpers and
 * the log switches.
 */
#ifndef NETAPPS_RTSP_CONTEXT_H
#define NETAPPS_RTSP_CONTEXT_H

#include <stdint.h>

#include "mbedtls/net_sockets.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "wlx_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTSP_BUF_SIZE 768
#define RTSP_MAX_STREAMS 2
#define RTSP_SESSION_ID_MAX 64 /* longest Session value kept */
#define RTSP_URL_PATH_MAX 64

/* states */
#define RTSP_INIT 0
#define RTSP_READY 1
#define RTSP_RECORDING 2

/* the last request completed */
#define RTSP_REQ_OPTIONS 3
#define RTSP_REQ_ANNOUNCE 4
#define RTSP_REQ_SETUP 6
#define RTSP_REQ_RECORD 13
#define RTSP_REQ_TEARDOWN 14

/* transports of a stream */
#define RTSP_TRANSPORT_UDP 1
#define RTSP_TRANSPORT_TCP 2

/* codec ids */
#define RTSP_CODEC_PCMU 2
#define RTSP_CODEC_PCMA 3

struct rtsp_transport {
    uint8_t transport;       /* RTSP_TRANSPORT_UDP or RTSP_TRANSPORT_TCP */
    uint32_t client_port[2]; /* RTP and RTCP ports of this end (UDP) */
    uint32_t server_port[2]; /* the server's, from its SETUP reply (UDP) */
    uint32_t interleaved[2]; /* channels in the TCP connection */
};

struct rtsp_media {
    int stream_id; /* negative when there is no stream */
    uint8_t codec_id;
    uint8_t payload_type; /* RTP payload type */
    uint32_t clock_rate;
    char url_path[RTSP_URL_PATH_MAX]; /* the presentation's path in the URL */
    uint8_t is_setup;
};

struct rtsp_sdp_session {
    char user_name[32];
    uint8_t version;
    char origin_addr[16];
    char connection_addr[16];
    char session_name[32];
    uint32_t start_time;
    uint32_t stop_time;
};

struct rtsp_context {
    uint8_t state;
    uint8_t request;
    uint32_t CSeq;
    char response_buf[RTSP_BUF_SIZE];
    char request_buf[RTSP_BUF_SIZE];
    uint32_t supported_methods;
    uint8_t server_ip[4];
    uint16_t server_port;
    uint8_t source_ip[4];
    uint16_t server_rtp_port;
    struct rtsp_transport transport[RTSP_MAX_STREAMS];
    uint8_t setup_idx;
    uint8_t stream_num;
    uint8_t stream_idx;
    /* the server's session id as it sent it, and its decimal value */
    char session[RTSP_SESSION_ID_MAX + 1];
    uint32_t session_id;
    struct rtsp_sdp_session sdp;
    struct rtsp_media media;
    wlx_mutex_t socket_lock;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_net_context net; /* the connected socket */
    /* the CA certificates that the server's certificate must chain to (an application
     * setting); without them no TLS session starts */
    mbedtls_x509_crt* ca_chain;
};

/* log switches: lines with "[RTSP Inf]" and with "[RTSP Err]" */
extern uint32_t ConfigDebugRTSPInfo;
extern uint32_t ConfigDebugRTSPErr;

/* SDP lines (RFC 4566) appended to the text in sdp, which holds at most size - 1 characters:
 * 0, or -1 when the line does not fit (then nothing is appended). */
int sdp_fill_o_field(char* sdp, int size, const char* user_name, uint32_t session_id,
                     uint8_t session_version, const char* net_type, const char* addr_type,
                     const char* unicast_addr);
int sdp_fill_s_field(char* sdp, int size, const char* session_name);
/* ttl 0 for a unicast address (no "/ttl") */
int sdp_fill_c_field(char* sdp, int size, const char* net_type, const char* addr_type,
                     const char* connection_addr, uint8_t ttl);
int sdp_fill_t_field(char* sdp, int size, uint32_t start_time, uint32_t stop_time);
int sdp_strcat(char* sdp, int size, const char* text);

#ifdef __cplusplus
}
#endif

#endif
