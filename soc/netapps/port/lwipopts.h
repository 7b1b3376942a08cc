/*
 * lwIP options of the application core, as its network applications see the stack: BSD-style
 * sockets with the lwip_ prefix only, select, DNS, IPv4, receive and send time-outs in
 * milliseconds (an int, not a timeval), and lwIP's own error numbers.
 *
 * These options come before the stack's headers in every build of the network applications;
 * the host builds reach the same headers and map the lwip_ names onto the host's sockets
 * (soc/platform/lwip_host.cpp).
 */
#ifndef NETAPPS_LWIPOPTS_H
#define NETAPPS_LWIPOPTS_H

/* the stack runs in its own task under the RTOS */
#define NO_SYS 0
#define LWIP_TCPIP_CORE_LOCKING 1

/* protocols */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_TCP 1
#define LWIP_UDP 1
#define LWIP_DNS 1

/* the socket API: lwip_ names only, numbered from 0, at most MEMP_NUM_NETCONN of them (also the
 * size of an fd_set) */
#define LWIP_SOCKET 1
#define LWIP_NETCONN 1
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SOCKET_OFFSET 0
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 0
#define MEMP_NUM_NETCONN 16

/* SO_RCVTIMEO and SO_SNDTIMEO take an int of milliseconds */
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_SNDRCVTIMEO_NONSTANDARD 1

/* lwIP's own error numbers, in the stack's own variable (see arch/cc.h); the DNS API's h_errno
 * is not used */
#define LWIP_PROVIDE_ERRNO 1
#define LWIP_DNS_API_DECLARE_H_ERRNO 0

#endif
