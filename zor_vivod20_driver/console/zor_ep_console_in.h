// The console's side of the platform: standard input read on the service thread without
// holding it, the key test of the bus-tracer console, and the anonymous scratch file of "if".
// Each build has its own implementation (zor_ep_console_in.cpp, win/zor_ep_console_in.cpp).
//
// The console never changes the terminal's settings: a terminal stays in canonical mode with
// echo, so typing shows and a line is handed over when it ends.
#ifndef ZOR_EP_CONSOLE_IN_H
#define ZOR_EP_CONSOLE_IN_H

#include <cstdio>

#include "zor_ep_platform.h"

// Waits at most `ms` (through the platform's wait rule, so a test's sleep hook stands in for
// the time) for standard input to have something to read. >0 there is input or the input has
// ended, 0 nothing yet, <0 the wait failed.
int zor_ep_con_in_wait(long ms);

// Reads what standard input has, at most `size` bytes, after zor_ep_con_in_wait reported it.
// The bytes read (>0), 0 at the end of the input, -1 on an error, -2 when nothing was there
// after all.
int zor_ep_con_in_read(char* buf, int size);

// The number of bytes waiting on standard input (-1 when a terminal call fails). A terminal is
// switched out of canonical mode and echo for the test and back again at once. The Windows
// build has the C runtime's own key test of this name.
extern "C" int kbhit(void);

// True when standard input is a terminal (a console window on Windows), not a pipe or a file.
bool zor_ep_con_in_is_terminal(void);

// A new scratch file for reading and writing, removed when it is closed (none when the
// system cannot make one).
FILE* zor_ep_con_tmpfile(void);

#endif
