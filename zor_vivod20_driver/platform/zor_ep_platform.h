// Platform layer: the few types and headers that differ between the Linux and the Windows build.
// Everything else of the driver is written once against these names.
#ifndef ZOR_EP_PLATFORM_H
#define ZOR_EP_PLATFORM_H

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
#endif

// ---- operating-system services -------------------------------------------------------------
// The few calls whose form differs between the two builds; everything above them is written once.
#include <cstddef>

void zor_ep_plat_sleep_ms(unsigned int ms);
// Directory of the running executable with its trailing separator; FALSE when unknown.
BOOL zor_ep_plat_exe_dir(char* buf, size_t size);
// Current working directory without a trailing separator; FALSE when unknown.
BOOL zor_ep_plat_getcwd(char* buf, size_t size);
int zor_ep_plat_recv(SOCKET s, char* buf, int size);  // 0 peer closed, -1 error
int zor_ep_plat_send(SOCKET s, const char* buf, int count);
void zor_ep_plat_close_socket(SOCKET s);
void zor_ep_plat_socket_cleanup(void);  // shuts the socket library down

#endif
