/*
 * The RTSP library's SDP line helpers (RFC 4566) and log switches.
 */

#include <stdio.h>
#include <string.h>

#include "rtsp_context.h"

/* Builds an SDP description line by line in a buffer the caller owns. Each line helper formats
   into a local array and passes it to sdp_append, which adds it after the text already there.
   Lines therefore appear in call order, and the buffer must hold a terminated string, at least an
   empty one, before the first call. A line that does not fit is refused with -1 and the text so
   far stays unchanged. */
uint32_t ConfigDebugRTSPInfo = 1;
uint32_t ConfigDebugRTSPErr = 1;

/* Appends a formatted line when it fits whole. */
static int sdp_append(char* sdp, int size, const char* line, int line_len)
{
    size_t used;
    if (sdp == NULL || size <= 0 || line_len < 0) return -1;
    used = strlen(sdp);
    /* The >= leaves room for the terminator: with size 10 and 4 characters used, 5 more fit and 6
       are refused. */
    if (used + (size_t)line_len >= (size_t)size) return -1;
    memcpy(sdp + used, line, (size_t)line_len + 1);
    return 0;
}

int sdp_strcat(char* sdp, int size, const char* text)
{
    if (text == NULL) return -1;
    return sdp_append(sdp, size, text, (int)strlen(text));
}

int sdp_fill_o_field(char* sdp, int size, const char* user_name, uint32_t session_id,
                     uint8_t session_version, const char* net_type, const char* addr_type,
                     const char* unicast_addr)
{
    char line[160];
    /* "-" stands for a user without a name */
    int n = snprintf(line, sizeof(line), "o=%s %u %u %s %s %s\r\n",
                     user_name && *user_name ? user_name : "-", (unsigned)session_id,
                     (unsigned)session_version, net_type, addr_type, unicast_addr);
    /* snprintf returns the full length even when it cut the line, so a cut line is dropped here; a
       negative result passes this test and is refused by sdp_append. */
    return n < (int)sizeof(line) ? sdp_append(sdp, size, line, n) : -1;
}

int sdp_fill_s_field(char* sdp, int size, const char* session_name)
{
    char line[80];
    /* the session name may not be empty: a single space stands for none */
    int n = snprintf(line, sizeof(line), "s=%s\r\n",
                     session_name && *session_name ? session_name : " ");
    return n < (int)sizeof(line) ? sdp_append(sdp, size, line, n) : -1;
}

int sdp_fill_c_field(char* sdp, int size, const char* net_type, const char* addr_type,
                     const char* connection_addr, uint8_t ttl)
{
    char line[80];
    /* A ttl of 0 leaves out the slash and the number after the address. */
    int n =
        ttl ? snprintf(line, sizeof(line), "c=%s %s %s/%u\r\n", net_type, addr_type,
                       connection_addr, (unsigned)ttl)
            : snprintf(line, sizeof(line), "c=%s %s %s\r\n", net_type, addr_type, connection_addr);
    return n < (int)sizeof(line) ? sdp_append(sdp, size, line, n) : -1;
}

int sdp_fill_t_field(char* sdp, int size, uint32_t start_time, uint32_t stop_time)
{
    char line[40];
    int n = snprintf(line, sizeof(line), "t=%u %u\r\n", (unsigned)start_time, (unsigned)stop_time);
    return n < (int)sizeof(line) ? sdp_append(sdp, size, line, n) : -1;
}
