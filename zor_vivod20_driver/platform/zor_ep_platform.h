// Platform layer: the few types, headers and calls that differ between the Linux and the
// Windows build. Everything else of the driver is written once against these names; the
// CH341 bridge device is in zor_ep_ch341_dev.h and the console control in
// zor_ep_console_ctrl.h.
#ifndef ZOR_EP_PLATFORM_H
#define ZOR_EP_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
// WinSock comes before windows.h; include sorting would turn them round.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
// BOOL, TRUE, FALSE, SOCKET, fd_set, timeval and sockaddr_in come from the platform.
#define ZOR_EP_NAME_MAX 260  // file names, prompt, bus command, last script
#define ZOR_EP_TM_OUT_MAX_START 4000L
// The service loop names the failed wait in its message as the build's call reads.
#define ZOR_EP_SELECT_CALL_TEXT "select(0,&client_set[j],NULL,NULL,&timeout)"
#define ZOR_EP_SOCKET_CLOSE_PAUSE_MS 0  // a closed socket is gone at once
#else
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>
typedef short BOOL;  // the driver's yes/no and success type: 1 true, 0 false
typedef int SOCKET;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif
#define ZOR_EP_NAME_MAX 128
#define ZOR_EP_TM_OUT_MAX_START 20000L
#define ZOR_EP_SELECT_CALL_TEXT "select(FD_SETSIZE,&client_set[j],NULL,NULL,&timeout)"
#define ZOR_EP_SOCKET_CLOSE_PAUSE_MS 5  // lets the system finish the close of a GDB socket
#endif

// ---- waits ----------------------------------------------------------------------------------
// Every pause of the driver and every bounded wait for input (a socket or the CH341 device)
// goes through this layer. A test may install a sleep hook: it then stands in for the time
// that passes, and nothing waits for real. The hook sees the length of each pause and, for a
// wait for input, the time the wait may still take; a wait for input then looks once, without
// waiting, at what has arrived. Null restores the real waits. Returns the hook used before.
typedef void (*zor_ep_plat_sleep_fn)(unsigned int ms);
zor_ep_plat_sleep_fn zor_ep_plat_set_sleep_hook(zor_ep_plat_sleep_fn hook);

void zor_ep_plat_sleep_ms(unsigned int ms);

// The rule of every wait for input: `look` waits at most `ms` for input (0: does not wait) and
// returns >0 input (or a hang-up) is there, 0 nothing, <0 failure. Without a hook that is one
// real wait of `ms`; with a hook, the hook runs for `ms` and then `look` checks without waiting.
int zor_ep_plat_wait(int (*look)(void* ctx, long ms), void* ctx, long ms);

// A one-shot notice: `fn(ctx)` runs once, just before the next pause or wait for input of the
// driver (before the sleep hook, when one is installed), and is then cleared. The GDB server
// uses it to acknowledge a packet as soon as its reply has to wait for the target. A null `fn`
// clears a notice that has not run.
void zor_ep_plat_notice_next_wait(void (*fn)(void* ctx), void* ctx);

// A standing hook that runs before every pause and wait for input of the driver and before
// every send on a socket: the CH341 link writes out the packets it holds, so that nothing it
// was asked to send waits behind a pause or a reply to a client. Null removes it.
void zor_ep_plat_set_before_wait(void (*fn)(void));

// ---- process services -----------------------------------------------------------------------
// Directory of the running executable with its trailing separator; FALSE when unknown.
BOOL zor_ep_plat_exe_dir(char* buf, size_t size);
// Current working directory without a trailing separator; FALSE when unknown.
BOOL zor_ep_plat_getcwd(char* buf, size_t size);

// ---- sockets --------------------------------------------------------------------------------
// Where the system has a socket library to start (Windows), starts it (version 2.2).
enum zor_ep_plat_sock_start {
    ZOR_EP_SOCK_START_FAILED = 0,
    ZOR_EP_SOCK_STARTED = 1,
    ZOR_EP_SOCK_START_NONE = 2,  // nothing to start in this build
};
zor_ep_plat_sock_start zor_ep_plat_socket_startup(void);
void zor_ep_plat_socket_cleanup(void);  // shuts the socket library down

// A TCP socket of IPv4; INVALID_SOCKET when the system refuses.
SOCKET zor_ep_plat_tcp_socket(void);
void zor_ep_plat_sock_nodelay(SOCKET s);    // small writes leave at once (TCP_NODELAY)
void zor_ep_plat_sock_reuseaddr(SOCKET s);  // a port still closing can be bound (SO_REUSEADDR)
BOOL zor_ep_plat_connect(SOCKET s, const struct sockaddr_in* addr);  // TRUE when connected
BOOL zor_ep_plat_bind(SOCKET s, const struct sockaddr_in* addr);
BOOL zor_ep_plat_listen(SOCKET s, int backlog);
int zor_ep_plat_recv(SOCKET s, char* buf, int size);  // 0 peer closed, -1 error
int zor_ep_plat_send(SOCKET s, const char* buf, int count);
int zor_ep_plat_close_socket(SOCKET s);  // the close result, 0 done

// The IPv4 address "a.b.c.d" (each part a decimal number up to 255, nothing after it) in
// network byte order into *addr. FALSE when the text is no such address.
BOOL zor_ep_plat_ipv4(const char* text, uint32_t* addr);

// Whether `s` still has a connected peer (the peer's address can be asked for).
BOOL zor_ep_plat_sock_connected(SOCKET s);

// Puts a socket into non-blocking (on) or blocking mode. FALSE when the system refuses.
BOOL zor_ep_sock_set_nonblock(SOCKET s, BOOL on);

// Takes a waiting client from a non-blocking listening socket: the client in blocking mode with
// TCP_NODELAY, its address in *peer; INVALID_SOCKET when none is waiting.
SOCKET zor_ep_sock_accept(SOCKET listener, struct sockaddr_in* peer);

// Waits up to `usec` microseconds for `s` to become readable (through the wait rule above).
// The set and the time-out are filled afresh for every wait. >0 readable, 0 quiet, <0 failed
// (zor_ep_sock_error()).
int zor_ep_sock_wait(SOCKET s, fd_set* set, long usec);

// One wait (through the wait rule above) of up to `usec` microseconds for any of the `count`
// sockets of `socks` (at most ZOR_EP_SOCK_WAIT_MAX; INVALID_SOCKET entries are passed over) to
// become readable: a listening socket with a client waiting, a connected one with data or a
// hang-up. *ready gets bit i set for each entry i that is readable. >0 something is readable,
// 0 quiet, <0 failed (zor_ep_sock_error()); also when an entry cannot be waited on.
constexpr int ZOR_EP_SOCK_WAIT_MAX = 32;
int zor_ep_sock_wait_any(const SOCKET* socks, int count, long usec, unsigned int* ready);

// A socket whose receives wait on their own: sets its receive time-out (SO_RCVTIMEO) to `ms`
// (above 0), so that a receive with zor_ep_sock_recv_timed is one system call and no separate
// wait. FALSE when the system refuses.
BOOL zor_ep_plat_sock_recv_timeout(SOCKET s, long ms);

// One receive on a socket set up by zor_ep_plat_sock_recv_timeout with the same `ms`: waits
// (through the wait rule above) at most `ms` for the first bytes. >0 the count read, 0 the peer
// closed, -1 failed (zor_ep_sock_error()), ZOR_EP_SOCK_QUIET nothing came in time.
constexpr int ZOR_EP_SOCK_QUIET = -2;
int zor_ep_sock_recv_timed(SOCKET s, char* buf, int size, long ms);

// The error code of the last failed socket call, and whether it is an interrupted call.
int zor_ep_sock_error(void);
BOOL zor_ep_sock_error_is_intr(int err);

// The dotted form of an IPv4 address.
void zor_ep_sock_addr_text(const struct sockaddr_in* addr, char* buf, size_t size);

#endif
