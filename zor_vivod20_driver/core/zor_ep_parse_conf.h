// Configuration files of the slots ("zor_probe<N>.cfg"): the reader with its key and value
// tables, the memory-control ("MC") lines, the process-wide label list, and the entry of the
// command dispatcher that the reader's second pass hands every command line to.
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

// Entry of the command dispatcher: runs the console command `str`, whose arguments follow in
// `file_hdl`. Label words (":name" or "name:") do nothing; every other word is reported as
// an unknown command for now. 1 lets the caller go on, 0 makes it stop.
BOOL zor_ep_parse_exec_cmd(char* str, FILE* file_hdl);

// Reads the rest of an "MC" line (first and last address in hex, then up to two access or
// method words) and appends the region to `rec`'s memory-control list. Returns 1.
BOOL zor_ep_rd_mc(zor_ep_conf* rec, FILE* file_hdl);

// Records every label of the stream (a word beginning or ending with ":") in
// `lab_link_header` with the position just after the word, unless the name is already
// listed, and rewinds the stream. Returns 1.
BOOL zor_ep_parse_get_all_lable(FILE* file_hdl);

// Labels of every script and configuration file read so far; the first definition of a name
// wins and the list lives as long as the process.
extern zor_ep_perl_var* lab_link_header;

// The dispatcher called by the reader's second pass. It is zor_ep_parse_exec_cmd unless a
// test put another in its place; returns the one it replaces (none restores the default).
typedef BOOL (*zor_ep_parse_cmd_fn)(char* str, FILE* file_hdl);
zor_ep_parse_cmd_fn zor_ep_parse_conf_set_dispatcher(zor_ep_parse_cmd_fn fn);

// Name of key `i` of the reader's key table, none past its end (for table checks).
const char* zor_ep_parse_conf_key_name(int i);

#endif
