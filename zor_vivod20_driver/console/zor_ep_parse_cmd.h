// The command dispatcher of the command language and the small commands it handles itself.
//
// Every command, from a configuration file's command lines, a script or the console, goes
// through zor_ep_parse_exec_cmd: it is given the command word and the stream the word came
// from, picks the handler by the word (without regard to case, but "b" exactly) and hands it
// the stream, from which the handler reads its own arguments. A handler's 1 lets the caller go
// on; 0 stops a script, ends console mode and, with "CMD_FAIL_STOP", makes the configuration
// reader hand over to the console.
#ifndef ZOR_EP_PARSE_CMD_H
#define ZOR_EP_PARSE_CMD_H

#include <cstdio>

#include "zor_ep_platform.h"

// Runs command `str`, whose arguments follow in `file_hdl`. A label word (":name" or "name:")
// does nothing; an unknown word prints "Error 3: unknown command : %s !" and gives 1, so that
// it never stops a script.
BOOL zor_ep_parse_exec_cmd(char* str, FILE* file_hdl);

// The row of the command table that `word` reaches: the name of its handler, or none when the
// word is no command. `built` tells whether this build has the handler.
const char* zor_ep_parse_cmd_handler(const char* word, BOOL* built);

// The words of the command table in its order: their number, and word i (0 up to the number
// less one; none beyond). The help file has a section for each.
int zor_ep_parse_cmd_count(void);
const char* zor_ep_parse_cmd_word(int i);

// ---- hooks into the layers above ------------------------------------------------------------
// The TAP-detection failure handler that "rst_probe" and "config" call when the TAP chain cannot
// be set up again (the bring-up's, installed by the program). Without one the failure is only
// reported.
typedef BOOL (*zor_ep_parse_tap_err_fn)(int* tap_num);
void zor_ep_parse_set_tap_err_handler(zor_ep_parse_tap_err_fn fn);
// Runs the installed handler on `tap_num` (its result), or reports the failure (0).
BOOL zor_ep_parse_tap_err(int* tap_num);

// The refresh of an ARM A/R core's MMU and cache state after a console "ew" (none until the
// ARM debug-port layer installs it).
typedef BOOL (*zor_ep_parse_mmu_fn)(void);
void zor_ep_parse_set_mmu_refresh(zor_ep_parse_mmu_fn fn);
zor_ep_parse_mmu_fn zor_ep_parse_mmu_refresh(void);

// ---- commands of the console ----------------------------------------------------------------
// "quit": ends console mode; 0.
BOOL zor_ep_parse_quit(FILE* file_hdl);
// "q": alone or with "y" the program ends with status 0 (0 when the slot's ERROR_NO_EXIT keeps
// it running); with "n" 1; with any other word 0.
BOOL zor_ep_parse_q(FILE* file_hdl);
// "help" and "h": the section of the help file "zor_ep_help.txt" that lists the word (the
// section of "all" without one). 0 when no section lists it.
BOOL zor_ep_parse_help(FILE* file_hdl);
// "set": reads one word and makes the prompt's first character ">". 1.
BOOL zor_ep_parse_set(FILE* file_hdl);
// "pdparse1m": reads nothing. 1.
BOOL zor_ep_parse_pdtrace_parse1m(FILE* file_hdl);

// Ends the program normally (status 0).
[[noreturn]] void zor_ep_parse_normal_end(void);

#endif
