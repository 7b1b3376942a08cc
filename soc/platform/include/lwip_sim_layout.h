/*
 * lwIP's own layouts and numbers, as the socket API of the application core defines them with
 * the project's lwipopts.h (soc/netapps/port), under names of their own so that they can stand
 * beside the host's <sys/socket.h>.
 *
 * The host stand-in of the lwip_ functions (lwip_host.cpp) works in these terms, and
 * lwip_host_abi.c, which is compiled against lwIP's headers, holds every one of them equal to
 * lwIP's definition at build time: a socket address with its length byte, the fd_set of
 * MEMP_NUM_NETCONN bits, lwIP's timeval and hostent, the FIONBIO code, the option and flag
 * numbers and the error numbers.
 */
#ifndef SOC_LWIP_SIM_LAYOUT_H
#define SOC_LWIP_SIM_LAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* lwIP's ssize_t: an int, since the C library in strict C mode gives no SSIZE_MAX */
typedef int lws_ssize_t;

/* ---- addresses ------------------------------------------------------------------------ */
#define LWS_AF_UNSPEC 0
#define LWS_AF_INET 2

struct lws_sockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
};

/* port and address in network byte order */
struct lws_sockaddr_in {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};

/* ip4_addr_t: one address in network byte order */
struct lws_ip4_addr {
    uint32_t addr;
};

#define LWS_INADDR_ANY 0x00000000u
#define LWS_INADDR_NONE 0xFFFFFFFFu

/* ---- sockets, levels and options -------------------------------------------------------- */
#define LWS_SOCK_STREAM 1
#define LWS_SOCK_DGRAM 2
#define LWS_SOCK_RAW 3

#define LWS_IPPROTO_IP 0
#define LWS_IPPROTO_TCP 6
#define LWS_IPPROTO_UDP 17

#define LWS_SOL_SOCKET 0xFFF
#define LWS_SO_REUSEADDR 0x0004
#define LWS_SO_KEEPALIVE 0x0008
#define LWS_SO_BROADCAST 0x0020
#define LWS_SO_SNDTIMEO 0x1005
#define LWS_SO_RCVTIMEO 0x1006
#define LWS_SO_ERROR 0x1007
#define LWS_SO_TYPE 0x1008
#define LWS_TCP_NODELAY 0x01

#define LWS_MSG_PEEK 0x01
#define LWS_MSG_WAITALL 0x02
#define LWS_MSG_OOB 0x04
#define LWS_MSG_DONTWAIT 0x08
#define LWS_MSG_MORE 0x10
#define LWS_MSG_NOSIGNAL 0x20

#define LWS_SHUT_RD 0
#define LWS_SHUT_WR 1
#define LWS_SHUT_RDWR 2

/* ioctl codes as lwIP builds them, _IOR/_IOW with the size of an unsigned long: FIONBIO is
 * 0x8004667E where a long has 32 bits (the chip, soc-host32) */
#define LWS_IOC_OUT 0x40000000UL
#define LWS_IOC_IN 0x80000000UL
#define LWS_IOC_SIZE ((unsigned long)(sizeof(unsigned long) & 0x7FU) << 16)
#define LWS_FIONREAD ((long)(LWS_IOC_OUT | LWS_IOC_SIZE | ((unsigned long)'f' << 8) | 127UL))
#define LWS_FIONBIO ((long)(LWS_IOC_IN | LWS_IOC_SIZE | ((unsigned long)'f' << 8) | 126UL))

/* ---- select --------------------------------------------------------------------------- */
/* one bit per socket number, 0 .. LWS_FD_SETSIZE - 1 (MEMP_NUM_NETCONN, sockets from 0) */
#define LWS_FD_SETSIZE 16
#define LWS_SOCKET_OFFSET 0

struct lws_fd_set {
    unsigned char fd_bits[(LWS_FD_SETSIZE + 7) / 8];
};

struct lws_timeval {
    long tv_sec;
    long tv_usec;
};

/* ---- names ---------------------------------------------------------------------------- */
struct lws_hostent {
    char* h_name;
    char** h_aliases;
    int h_addrtype;
    int h_length;
    char** h_addr_list; /* each a struct lws_ip4_addr */
};

/* ---- error numbers (lwIP's LWIP_PROVIDE_ERRNO set) -------------------------------------- */
#define LWS_EPERM 1
#define LWS_ENOENT 2
#define LWS_EINTR 4
#define LWS_EIO 5
#define LWS_EBADF 9
#define LWS_EAGAIN 11
#define LWS_ENOMEM 12
#define LWS_EACCES 13
#define LWS_EFAULT 14
#define LWS_EBUSY 16
#define LWS_EEXIST 17
#define LWS_EINVAL 22
#define LWS_ENFILE 23
#define LWS_EMFILE 24
#define LWS_ENOSPC 28
#define LWS_EPIPE 32
#define LWS_ENOSYS 38
#define LWS_ENOTSOCK 88
#define LWS_EDESTADDRREQ 89
#define LWS_EMSGSIZE 90
#define LWS_EPROTOTYPE 91
#define LWS_ENOPROTOOPT 92
#define LWS_EPROTONOSUPPORT 93
#define LWS_EOPNOTSUPP 95
#define LWS_EAFNOSUPPORT 97
#define LWS_EADDRINUSE 98
#define LWS_EADDRNOTAVAIL 99
#define LWS_ENETDOWN 100
#define LWS_ENETUNREACH 101
#define LWS_ENETRESET 102
#define LWS_ECONNABORTED 103
#define LWS_ECONNRESET 104
#define LWS_ENOBUFS 105
#define LWS_EISCONN 106
#define LWS_ENOTCONN 107
#define LWS_ETIMEDOUT 110
#define LWS_ECONNREFUSED 111
#define LWS_EHOSTDOWN 112
#define LWS_EHOSTUNREACH 113
#define LWS_EALREADY 114
#define LWS_EINPROGRESS 115

#ifdef __cplusplus
}
#endif

#endif
