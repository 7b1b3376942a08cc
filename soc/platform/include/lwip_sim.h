/*
 * The host stand-in of lwIP's socket API, seen from the host side: the lwip_ functions in
 * lwIP's own layouts (lwip_sim_layout.h), for tests and tools written against the host's
 * headers, and the controls that exist on the host only.
 *
 * Chip code includes lwIP's headers instead (lwip/sockets.h, lwip/netdb.h) and calls the same
 * functions; never include this header and lwIP's in one file.
 *
 * How the names map onto the host's sockets:
 * - an lwIP socket is a number from 0 to LWS_FD_SETSIZE - 1, kept in a table beside the host
 *   descriptor it stands for; select works on lwIP's bit sets over those numbers;
 * - socket addresses carry lwIP's length byte and one-byte family; hostent holds lwIP's
 *   ip4_addr_t values; timeval has lwIP's two longs;
 * - FIONBIO and FIONREAD take lwIP's codes; SO_RCVTIMEO and SO_SNDTIMEO an int of
 *   milliseconds; levels, options and message flags are lwIP's numbers;
 * - every failure sets lwIP's errno (lwip_sim_errno) in lwIP's numbering;
 * - names resolve without the host's name service: dotted addresses, "localhost", and the
 *   IPv4 lines of /etc/hosts.
 */
#ifndef SOC_LWIP_SIM_H
#define SOC_LWIP_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "lwip_sim_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- lwIP's socket API in its own layouts --------------------------------------------- */
int lwip_socket(int domain, int type, int protocol);
int lwip_bind(int s, const struct lws_sockaddr* name, uint32_t namelen);
int lwip_listen(int s, int backlog);
int lwip_accept(int s, struct lws_sockaddr* addr, uint32_t* addrlen);
int lwip_connect(int s, const struct lws_sockaddr* name, uint32_t namelen);
int lwip_shutdown(int s, int how);
int lwip_close(int s);
int lwip_getsockname(int s, struct lws_sockaddr* name, uint32_t* namelen);
int lwip_getpeername(int s, struct lws_sockaddr* name, uint32_t* namelen);
int lwip_setsockopt(int s, int level, int optname, const void* optval, uint32_t optlen);
int lwip_getsockopt(int s, int level, int optname, void* optval, uint32_t* optlen);
int lwip_ioctl(int s, long cmd, void* argp);
lws_ssize_t lwip_read(int s, void* mem, size_t len);
lws_ssize_t lwip_write(int s, const void* data, size_t size);
lws_ssize_t lwip_recv(int s, void* mem, size_t len, int flags);
lws_ssize_t lwip_send(int s, const void* data, size_t size, int flags);
lws_ssize_t lwip_recvfrom(int s, void* mem, size_t len, int flags, struct lws_sockaddr* from,
                          uint32_t* fromlen);
lws_ssize_t lwip_sendto(int s, const void* data, size_t size, int flags,
                        const struct lws_sockaddr* to, uint32_t tolen);
int lwip_select(int maxfdp1, struct lws_fd_set* readset, struct lws_fd_set* writeset,
                struct lws_fd_set* exceptset, struct lws_timeval* timeout);
struct lws_hostent* lwip_gethostbyname(const char* name);

/* lwIP's address conversions (inet_aton, inet_ntoa, inet_addr on the chip) */
int ip4addr_aton(const char* cp, struct lws_ip4_addr* addr);
char* ip4addr_ntoa(const struct lws_ip4_addr* addr);
uint32_t ipaddr_addr(const char* cp);

/* ---- controls of the stand-in ---------------------------------------------------------- */

/* lwIP's errno of the calling thread (the chip code reads it as errno). */
int lwip_sim_errno(void);
void lwip_sim_set_errno(int value);

/* The host descriptor behind an lwIP socket, or -1. */
int lwip_sim_host_fd(int s);
/* lwIP sockets open now. */
int lwip_sim_socket_count(void);
/* Datagrams or reads that returned data on the socket since it was opened. */
uint32_t lwip_sim_received(int s);
/* Closes every lwIP socket still open and removes the wait hook (a test's clean-up). */
void lwip_sim_reset(void);

/* Waits in lwip_select. When a select with a time-out above 0 finds nothing ready at once and
 * a hook is set, the hook decides: LWIP_SIM_WAIT waits on the host for the time-out as usual,
 * LWIP_SIM_EXPIRE ends the select at once as if its time-out had passed. The hook gets the
 * lowest socket number in the sets and the time-out in milliseconds, so that a test can let
 * time-outs fall due without waiting for them. */
typedef enum {
    LWIP_SIM_WAIT = 0,
    LWIP_SIM_EXPIRE = 1,
} lwip_sim_wait_t;
typedef lwip_sim_wait_t (*lwip_sim_wait_hook_t)(void* arg, int s, uint32_t timeout_ms);
void lwip_sim_set_wait_hook(lwip_sim_wait_hook_t hook, void* arg);

#ifdef __cplusplus
}
#endif

#endif
