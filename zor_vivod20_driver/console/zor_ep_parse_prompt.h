// The console of a console slot ("console", "PROG_MODE", "TRACE_MODE"): its command log, one
// console turn per pass of the service loop, the check whether a running MIPS core stopped,
// and the exit command.
//
// A turn never holds the service thread waiting for typing: it takes a line from standard input
// only once the whole line is there, keeps a partial line (in the slot's bus_cmd) for the next
// turn, and otherwise waits no longer than a GDB slot's socket wait. A typed line goes to the
// end of the command log "zor_probe<N>_cmd.log" and its command runs by reading it back from
// there, so that the handler reads its arguments from the rest of the line.
#ifndef ZOR_EP_PARSE_PROMPT_H
#define ZOR_EP_PARSE_PROMPT_H

#include <cstdio>

#include "zor_ep_console_in.h"  // kbhit
#include "zor_ep_platform.h"

// Creates the command log of slot `tap_acc_num` ("zor_probe<N>_cmd.log", mode "wb+", through
// the file search) into the current slot's file_hdl_log and sets cmd_loc to 0. When it cannot
// be created, says so ("Create log file failed ! Couldn't enter interactive mode!"); the next
// turn then ends console mode. 0 when there is no log or it cannot be positioned at its end.
// A console that starts again after the end of standard input looks at it afresh (a terminal
// can give more after an end of input).
BOOL zor_ep_parse_prompt_init(int tap_acc_num);

// One console turn of the current slot. 1: stay in console mode; 0: the console ends (a
// command failed, "quit", a target reset seen). At the end of standard input, and without a
// command log, the turn ends console mode itself.
BOOL zor_ep_parse_prompt(void);

// TRUE once the console's standard input has ended: no line will come any more, so console
// mode ends whatever ERROR_NO_EXIT says (the service loop does not keep such a console).
BOOL zor_ep_parse_prompt_ended(void);

// 1 when the debug handler's done word says the MIPS core entered debug mode; the slot's run
// is then cleared and the command and done words are cleared in one transfer.
BOOL zor_ep_parse_check_exception(void);

// The exit command: with the slot's detach_run the core is let run on (kill request), then the
// probe is reset (when there is one) and the process ends with status 0. Does not return.
BOOL zor_ep_parse_exit(FILE* file_hdl);

// How long a turn waits for typing at most, in milliseconds (a GDB slot's socket wait).
long zor_ep_parse_prompt_wait_ms(void);

// Forgets what standard input gave and that it ended, as for a new standard input (tests put
// one in place of the process's).
void zor_ep_parse_prompt_input_reset(void);

#endif
