// Configuration files of the slots ("zor_probe<N>.cfg"): the reader with its key and value
// tables, the memory-control ("MC") lines, the process-wide label list, and the hook through
// which the reader's second pass hands every command line to the command interpreter.
#ifndef ZOR_EP_PARSE_CONF_H
#define ZOR_EP_PARSE_CONF_H

#include <cstdio>

#include "zor_ep_conf.h"

// Reads slot `slot`'s configuration file into `rec` (normally &config[slot]).
// pass 0: empties the memory-control list, writes the record's defaults, then applies the keys.
// pass 1: applies the keys of both passes and runs every other word as a console command.
// Returns 0 when the file cannot be opened (the record is untouched) or when an
// "ACC_JTAG_TAP_NUM" of 0 was refused and the program did not end; 1 otherwise.
int zor_ep_parse_conf(int slot, zor_ep_conf* rec, BOOL pass);

// The `port` of a slot whose "port" line was refused: the slot has no GDB port. A port is a
// decimal number from 1 to 65535; any other value is refused with a message that names the
// file and the line, and the driver then has no port to listen on for the slot (it never
// falls back to another one).
#define ZOR_EP_NO_PORT 0u

// Reads the rest of an "MC" line (first and last address in hex, then up to two access or
// method words) and appends the region to `rec`'s memory-control list. Returns 1.
BOOL zor_ep_rd_mc(zor_ep_conf* rec, FILE* file_hdl);

// The first read/write ("WR") region of `rec`'s memory-control list: 1 with its first and last
// address, or 0. An empty list says "No read/write address valid !!!" (on the console while the
// slot shows debug messages, and in its log); a list without such a region says so in the log.
BOOL zor_ep_get_fst_mem(zor_ep_conf* rec, unsigned int* base, unsigned int* top);

// Records every label of the stream (a word beginning or ending with ":") in
// `lab_link_header` with the position just after the word, unless the name is already
// listed, and rewinds the stream. Returns 1.
BOOL zor_ep_parse_get_all_lable(FILE* file_hdl);

// Labels of every script and configuration file read so far; the first definition of a name
// wins and the list lives as long as the process.
extern zor_ep_perl_var* lab_link_header;

// The command dispatcher that the reader's second pass hands each command word to, with the
// stream from which the command reads its arguments; 0 from it stops the file (after
// "CMD_FAIL_STOP": the console takes over). The program installs the command interpreter's
// (zor_ep_parse_exec_cmd); until then, and after none is installed, label words do nothing and
// every other word is reported as an unknown command. Returns the dispatcher it replaces.
typedef BOOL (*zor_ep_parse_cmd_fn)(char* str, FILE* file_hdl);
zor_ep_parse_cmd_fn zor_ep_parse_conf_set_dispatcher(zor_ep_parse_cmd_fn fn);

// Name of key `i` of the reader's key table, none past its end (for table checks).
const char* zor_ep_parse_conf_key_name(int i);

#endif
