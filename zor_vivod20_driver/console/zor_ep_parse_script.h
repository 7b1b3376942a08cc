// Script files of the command language: "exec"/"source" and "fr" with their parameters, the
// runner, labels and "goto", and the conditional "if".
//
// Parameters live in one frame per nesting level, chained from the slot's `param`: frame d is
// d steps along `next` from the head (a blank node), its first node is parameter 1 and counts
// the frame's parameters, further parameters hang on `para_next`. A call whose line has no
// parameters adds no frame, so its lookups reach the deepest frame that exists.
//
// Labels are looked up in the file that runs: a script collects its own labels while it runs
// and the labels of the stream that called it are back in place when it returns.
#ifndef ZOR_EP_PARSE_SCRIPT_H
#define ZOR_EP_PARSE_SCRIPT_H

#include <cstdio>

#include "zor_ep_global.h"

class zor_ep_parse_stop_watch;

// "exec" and "source": the script's name (a name beginning with "${" takes the value of the
// environment variable named up to "}") and its parameters follow on the calling line.
BOOL zor_ep_parse_exec_script_file(FILE* file_hdl);

// "fr": "m", a file name and an address (raw image load), or "c", a script name and the
// script's parameters.
BOOL zor_ep_parse_fr(FILE* file_hdl);

// Runs the script `cfg_file_name` (or the name with ".cmd" appended), taking further parameters
// from the script's own first line. 0 when it cannot be opened or a command failed.
BOOL zor_ep_exec_cfg_file(char* cfg_file_name);

// Runs an opened script from its position to its end: 1 at the end or when the script was
// suspended while the core runs; 0 when a command returned 0.
BOOL zor_ep_parse_exec_srp_file(FILE* file_hdl);

// The step test of a counted command (a list of many reads and the like): true when it is to
// end now. Inside a script the key ends the script ("Script stopped by a key !", and every
// caller ends at its next step); at the prompt `own` decides and "Command stopped by a key !"
// is said.
bool zor_ep_parse_command_stopped(zor_ep_parse_stop_watch& own);

// Reads the parameter words on the rest of the current line into the frame of depth
// `para_deep`. 0 when a parameter cannot be added.
BOOL zor_ep_parse_get_all_para(FILE* file_hdl);

// Replaces the first parameter reference (a backslash, "$$" and a number of one or two
// decimal digits) inside the parameter word `str` (`len` bytes of buffer): by the text of that
// parameter of the calling script, or for number 0 by the calling script's parameter count as
// 8 hexadecimal digits. 1 when a reference was replaced.
BOOL zor_ep_glb_parse_rpl_para(char* str, int len);

// The text of parameter `str` ("1" to "99"; "0" gives the frame's parameter count as 8
// hexadecimal digits) of the running script, copied into `des` (128 bytes). 0 when there is no
// such parameter.
BOOL zor_ep_glb_parse_get_para(const char* str, char* des);

// The labels of one script file for as long as it runs: collected (the stream is rewound) in
// place of the caller's labels, which are back when the scope ends.
class zor_ep_parse_label_scope {
   public:
    explicit zor_ep_parse_label_scope(FILE* script);
    ~zor_ep_parse_label_scope();
    zor_ep_parse_label_scope(const zor_ep_parse_label_scope&) = delete;
    zor_ep_parse_label_scope& operator=(const zor_ep_parse_label_scope&) = delete;

   private:
    zor_ep_perl_var* saved_;
};

// "goto": the label's name follows.
BOOL zor_ep_parse_goto(FILE* file_hdl);

// "if": a parenthesised condition, then words up to ";" or a block in braces.
BOOL zor_ep_parse_if(FILE* file_hdl);
// The value of the parenthesised condition that follows (a 32-bit number taken as signed);
// -1 on a syntax or file error.
int zor_ep_parse_if_get_expr(FILE* file_hdl);

#endif
