/*
 * The lwIP side of the host stand-in of the socket API: compiled against lwIP's headers with
 * the project's lwipopts.h, exactly as the network applications are, it holds the layouts that
 * lwip_host.cpp works with (lwip_sim_layout.h) equal to lwIP's at build time, and it owns
 * lwIP's errno.
 */

#include <stddef.h>

#include "lwip/inet.h"
#include "lwip/netdb.h"
#include "lwip/sockets.h"
#include "lwip_sim_layout.h"

/* lwip_sim_errno and lwip_sim_set_errno of lwip_sim.h, which cannot be included beside lwIP's
 * own headers */
int lwip_sim_errno(void);
void lwip_sim_set_errno(int value);

/* the error number the chip code reads as errno (arch/cc.h), one per thread on the host */
_Thread_local int lwip_errno;

int lwip_sim_errno(void)
{
    return lwip_errno;
}

void lwip_sim_set_errno(int value)
{
    lwip_errno = value;
}

#define SAME_FIELD(a, b, f) \
    (offsetof(a, f) == offsetof(b, f) && sizeof(((a*)0)->f) == sizeof(((b*)0)->f))

_Static_assert(sizeof(struct sockaddr) == sizeof(struct lws_sockaddr), "sockaddr");
_Static_assert(SAME_FIELD(struct sockaddr, struct lws_sockaddr, sa_len), "sa_len");
_Static_assert(SAME_FIELD(struct sockaddr, struct lws_sockaddr, sa_family), "sa_family");
_Static_assert(SAME_FIELD(struct sockaddr, struct lws_sockaddr, sa_data), "sa_data");

_Static_assert(sizeof(struct sockaddr_in) == sizeof(struct lws_sockaddr_in), "sockaddr_in");
_Static_assert(SAME_FIELD(struct sockaddr_in, struct lws_sockaddr_in, sin_len), "sin_len");
_Static_assert(SAME_FIELD(struct sockaddr_in, struct lws_sockaddr_in, sin_family), "sin_family");
_Static_assert(SAME_FIELD(struct sockaddr_in, struct lws_sockaddr_in, sin_port), "sin_port");
_Static_assert(SAME_FIELD(struct sockaddr_in, struct lws_sockaddr_in, sin_addr), "sin_addr");
_Static_assert(SAME_FIELD(struct sockaddr_in, struct lws_sockaddr_in, sin_zero), "sin_zero");
_Static_assert(sizeof(ip4_addr_t) == sizeof(struct lws_ip4_addr), "ip4_addr_t");
_Static_assert(sizeof(ip_addr_t) == sizeof(struct lws_ip4_addr), "ip_addr_t is IPv4 only");
_Static_assert(sizeof(socklen_t) == sizeof(uint32_t), "socklen_t");
_Static_assert(_Generic((ssize_t)0, int : 1, default : 0), "ssize_t");

_Static_assert(sizeof(fd_set) == sizeof(struct lws_fd_set), "fd_set");
_Static_assert(FD_SETSIZE == LWS_FD_SETSIZE, "FD_SETSIZE");
_Static_assert(LWIP_SOCKET_OFFSET == LWS_SOCKET_OFFSET, "LWIP_SOCKET_OFFSET");
_Static_assert(sizeof(struct timeval) == sizeof(struct lws_timeval), "timeval");
_Static_assert(SAME_FIELD(struct timeval, struct lws_timeval, tv_sec), "tv_sec");
_Static_assert(SAME_FIELD(struct timeval, struct lws_timeval, tv_usec), "tv_usec");

_Static_assert(sizeof(struct hostent) == sizeof(struct lws_hostent), "hostent");
_Static_assert(SAME_FIELD(struct hostent, struct lws_hostent, h_name), "h_name");
_Static_assert(SAME_FIELD(struct hostent, struct lws_hostent, h_aliases), "h_aliases");
_Static_assert(SAME_FIELD(struct hostent, struct lws_hostent, h_addrtype), "h_addrtype");
_Static_assert(SAME_FIELD(struct hostent, struct lws_hostent, h_length), "h_length");
_Static_assert(SAME_FIELD(struct hostent, struct lws_hostent, h_addr_list), "h_addr_list");

_Static_assert(FIONBIO == LWS_FIONBIO, "FIONBIO");
_Static_assert(FIONREAD == LWS_FIONREAD, "FIONREAD");
_Static_assert(sizeof(long) != 4 || (unsigned long)FIONBIO == 0x8004667EUL, "FIONBIO, 32 bits");

_Static_assert(AF_UNSPEC == LWS_AF_UNSPEC && AF_INET == LWS_AF_INET, "families");
_Static_assert(SOCK_STREAM == LWS_SOCK_STREAM && SOCK_DGRAM == LWS_SOCK_DGRAM &&
                   SOCK_RAW == LWS_SOCK_RAW,
               "socket types");
_Static_assert(IPPROTO_IP == LWS_IPPROTO_IP && IPPROTO_TCP == LWS_IPPROTO_TCP &&
                   IPPROTO_UDP == LWS_IPPROTO_UDP,
               "protocols");
_Static_assert(SOL_SOCKET == LWS_SOL_SOCKET, "SOL_SOCKET");
_Static_assert(SO_REUSEADDR == LWS_SO_REUSEADDR && SO_KEEPALIVE == LWS_SO_KEEPALIVE &&
                   SO_BROADCAST == LWS_SO_BROADCAST && SO_SNDTIMEO == LWS_SO_SNDTIMEO &&
                   SO_RCVTIMEO == LWS_SO_RCVTIMEO && SO_ERROR == LWS_SO_ERROR &&
                   SO_TYPE == LWS_SO_TYPE && TCP_NODELAY == LWS_TCP_NODELAY,
               "options");
_Static_assert(MSG_PEEK == LWS_MSG_PEEK && MSG_WAITALL == LWS_MSG_WAITALL &&
                   MSG_OOB == LWS_MSG_OOB && MSG_DONTWAIT == LWS_MSG_DONTWAIT &&
                   MSG_MORE == LWS_MSG_MORE && MSG_NOSIGNAL == LWS_MSG_NOSIGNAL,
               "message flags");
_Static_assert(SHUT_RD == LWS_SHUT_RD && SHUT_WR == LWS_SHUT_WR && SHUT_RDWR == LWS_SHUT_RDWR,
               "shutdown");
_Static_assert(INADDR_ANY == LWS_INADDR_ANY && INADDR_NONE == LWS_INADDR_NONE, "addresses");

_Static_assert(EPERM == LWS_EPERM && ENOENT == LWS_ENOENT && EINTR == LWS_EINTR && EIO == LWS_EIO &&
                   EBADF == LWS_EBADF && EAGAIN == LWS_EAGAIN && EWOULDBLOCK == LWS_EAGAIN &&
                   ENOMEM == LWS_ENOMEM && EACCES == LWS_EACCES && EFAULT == LWS_EFAULT &&
                   EBUSY == LWS_EBUSY && EEXIST == LWS_EEXIST && EINVAL == LWS_EINVAL &&
                   ENFILE == LWS_ENFILE && EMFILE == LWS_EMFILE && ENOSPC == LWS_ENOSPC &&
                   EPIPE == LWS_EPIPE && ENOSYS == LWS_ENOSYS,
               "error numbers");
_Static_assert(ENOTSOCK == LWS_ENOTSOCK && EDESTADDRREQ == LWS_EDESTADDRREQ &&
                   EMSGSIZE == LWS_EMSGSIZE && EPROTOTYPE == LWS_EPROTOTYPE &&
                   ENOPROTOOPT == LWS_ENOPROTOOPT && EPROTONOSUPPORT == LWS_EPROTONOSUPPORT &&
                   EOPNOTSUPP == LWS_EOPNOTSUPP && EAFNOSUPPORT == LWS_EAFNOSUPPORT &&
                   EADDRINUSE == LWS_EADDRINUSE && EADDRNOTAVAIL == LWS_EADDRNOTAVAIL &&
                   ENETDOWN == LWS_ENETDOWN && ENETUNREACH == LWS_ENETUNREACH &&
                   ENETRESET == LWS_ENETRESET && ECONNABORTED == LWS_ECONNABORTED,
               "socket error numbers");
_Static_assert(ECONNRESET == LWS_ECONNRESET && ENOBUFS == LWS_ENOBUFS && EISCONN == LWS_EISCONN &&
                   ENOTCONN == LWS_ENOTCONN && ETIMEDOUT == LWS_ETIMEDOUT &&
                   ECONNREFUSED == LWS_ECONNREFUSED && EHOSTDOWN == LWS_EHOSTDOWN &&
                   EHOSTUNREACH == LWS_EHOSTUNREACH && EALREADY == LWS_EALREADY &&
                   EINPROGRESS == LWS_EINPROGRESS,
               "connection error numbers");
