// The console of a console slot ("console", "PROG_MODE", "TRACE_MODE"): its command log, one
// console turn, and the exit command.
#ifndef ZOR_EP_PARSE_PROMPT_H
#define ZOR_EP_PARSE_PROMPT_H

#include <cstdio>

#include "zor_ep_platform.h"

// Creates the command log of slot `tap_acc_num` ("zor_probe<N>_cmd.log", mode "wb+") into the
// current slot's file_hdl_log and sets cmd_loc to 0. Prints "Create log file failed !
// Couldn't enter interactive mode!" when it cannot be created. 0 only when the log cannot be
// positioned at its end.
BOOL zor_ep_parse_prompt_init(int tap_acc_num);

// One console turn of the current slot: reads one typed line, appends it to the command log
// and runs its command word with the rest of the line as the command's arguments. 0 when the
// console ends: the command failed, or the input has ended (no line will come any more);
// 1 otherwise.
BOOL zor_ep_parse_prompt(void);

// TRUE once the console's input has ended: a console turn then has nothing to read, and the
// service loop closes the console whatever ERROR_NO_EXIT says, instead of turning it for ever.
BOOL zor_ep_parse_prompt_ended(void);

// The console's exit command: with the slot's detach_run the core is let run on (kill request),
// then the probe is reset and the process ends with status 0. Does not return.
BOOL zor_ep_parse_exit(FILE* file_hdl);

#endif
