// The GDB ports: listening-socket operations and the socket records of the service loop. The
// socket calls themselves (accept, waits, modes, error codes) are the platform layer's.
#ifndef ZOR_EP_WINSOCK_H
#define ZOR_EP_WINSOCK_H

#include "zor_ep_platform.h"

// Per slot: the connected GDB client, its peer address (filled by the accept, the only time the
// peer is asked for while the client is served) and its read set (filled at the accept; the
// service loop's waits look at every slot at once through zor_ep_sock_wait_any). The listening
// sockets are `socketid` (zor_ep_conf.h).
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

#endif
