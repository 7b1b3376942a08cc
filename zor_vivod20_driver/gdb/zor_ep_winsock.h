// The GDB ports: listening-socket operations and the socket records of the service loop, with
// the few socket calls whose form differs between the Linux and the Windows build.
#ifndef ZOR_EP_WINSOCK_H
#define ZOR_EP_WINSOCK_H

#include "zor_ep_platform.h"

// Per slot: the connected GDB client, its peer address (filled by the accept) and the read set
// used to wait on it. The listening sockets are `socketid` (zor_ep_conf.h).
extern SOCKET clientSocket[4];
extern struct sockaddr_in client_addr[4];
extern fd_set client_set[4];

// Creates a TCP socket into *serverSocket; with bind_enable binds it to `zor_ep_gdb_bind_addr`
// on `port` and listens with a backlog of 1. The socket reuses a port whose last connection is
// still closing (SO_REUSEADDR) and sends small replies at once (TCP_NODELAY). Messages go to
// standard output and the owner slot's log. A bind failure prints "bind port error!", closes
// the socket and ends the program with 1, unless `bind_failure_ends` is clear: then it returns
// 0 like the other failures. 1 when the socket is ready.
BOOL zor_ep_init_network(int port, SOCKET* serverSocket, BOOL bind_enable,
                         BOOL bind_failure_ends = TRUE);

// Closes the socket (the variable keeps its value); the Linux build then sleeps 5 ms.
// Returns the close result (0 done).
int zor_ep_socket_close(SOCKET* Socket);

// Puts a socket into non-blocking (on) or blocking mode. FALSE when the system refuses.
BOOL zor_ep_sock_set_nonblock(SOCKET s, BOOL on);

// Takes a waiting client from a non-blocking listening socket: the client in blocking mode with
// TCP_NODELAY, its address in *peer; INVALID_SOCKET when none is waiting.
SOCKET zor_ep_sock_accept(SOCKET listener, struct sockaddr_in* peer);

// Holds back (on) the small writes to a client until the hold ends (off), so that the
// acknowledgement of a packet and its reply leave in one segment. Nothing in the Windows build.
void zor_ep_sock_hold_output(SOCKET s, BOOL on);

// Waits up to `usec` microseconds for `s` to become readable. The set and the time-out are
// filled afresh for every wait. >0 readable, 0 quiet, <0 failed (zor_ep_sock_error()).
int zor_ep_sock_wait(SOCKET s, fd_set* set, long usec);

// The error code of the last failed socket call, and whether it is an interrupted call.
int zor_ep_sock_error(void);
BOOL zor_ep_sock_error_is_intr(int err);

// The dotted form of an IPv4 address.
void zor_ep_sock_addr_text(const struct sockaddr_in* addr, char* buf, size_t size);

#endif
