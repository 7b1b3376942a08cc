// Console control events of the Windows build (Ctrl-C, Ctrl-Break, closing the console, log-off,
// shut-down): they end the driver the way the console's exit command does; main installs that
// command (zor_ep_parse_exit) as the handler's way out. The Linux build installs nothing.
#ifndef ZOR_EP_CONSOLE_CTRL_H
#define ZOR_EP_CONSOLE_CTRL_H

#include "zor_ep_platform.h"

#ifdef _WIN32
// Prints the event's name and runs the installed exit (which ends the process). TRUE only for
// the close event (2).
BOOL WINAPI zor_ep_console_ctrl_handler(DWORD event);
// Installs the handler with the exit it runs; called first thing in main.
void zor_ep_console_ctrl_install(void (*exit_fn)(void));
#else
inline void zor_ep_console_ctrl_install(void (*)(void)) {}
#endif

#endif
