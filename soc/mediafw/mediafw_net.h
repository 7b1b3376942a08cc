// lwIP's socket API as the HTTP source calls it. On the chip these are lwIP's own headers; on
// Linux the same lwip_ functions come from the host stand-in (lwip_sim.h), whose declarations
// use lwIP's layouts under names that do not meet the host C library's.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__linux__)
#include "lwip_sim.h"
typedef struct lws_sockaddr_in mfw_sockaddr_in;
typedef struct lws_sockaddr mfw_sockaddr;
typedef struct lws_hostent mfw_hostent;
#define MFW_AF_INET LWS_AF_INET
#define MFW_SOCK_STREAM LWS_SOCK_STREAM
#define MFW_IPPROTO_TCP LWS_IPPROTO_TCP
#define MFW_SOL_SOCKET LWS_SOL_SOCKET
#define MFW_SO_RCVTIMEO LWS_SO_RCVTIMEO
#define MFW_SO_SNDTIMEO LWS_SO_SNDTIMEO
#define mfw_htons(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))
// the error number of the last failed socket call (lwIP's numbering)
inline int mfw_last_error()
{
    return lwip_sim_errno();
}
#else
extern "C" {
#include "lwip/netdb.h"
#include "lwip/sockets.h"
}
typedef struct sockaddr_in mfw_sockaddr_in;
typedef struct sockaddr mfw_sockaddr;
typedef struct hostent mfw_hostent;
#define MFW_AF_INET AF_INET
#define MFW_SOCK_STREAM SOCK_STREAM
#define MFW_IPPROTO_TCP IPPROTO_TCP
#define MFW_SOL_SOCKET SOL_SOCKET
#define MFW_SO_RCVTIMEO SO_RCVTIMEO
#define MFW_SO_SNDTIMEO SO_SNDTIMEO
#define mfw_htons(x) lwip_htons(x)
inline int mfw_last_error()
{
    return errno;
}
#endif

// The first IPv4 address of a name lookup into a socket address.
inline void mfw_set_address(mfw_sockaddr_in* a, const mfw_hostent* he, uint16_t port)
{
    memset(a, 0, sizeof *a);
    a->sin_len = sizeof *a;
    a->sin_family = MFW_AF_INET;
    a->sin_port = mfw_htons(port);
    memcpy(&a->sin_addr, he->h_addr_list[0], 4);
}
