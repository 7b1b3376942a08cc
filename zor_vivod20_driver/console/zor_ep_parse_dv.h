// "dv", the command language's print statement: a format text in double quotes, then the
// expressions its directives print.
//
// Directives: "%%", "%d", "%u", "%o", "%x" and "%X" (8 digits with leading zeros; 16 for a
// wide-register argument), "%b" (32 binary digits), "%s", "%ld"/"%lu" (unsigned), "%lx",
// "%lo", and a one-digit width before d, u, x, o or s ("%4x", "%08x"; "%0Ns" pads with
// blanks). Escapes in the format: \' \\ \a \b \f \n \r \t \v. The format keeps at most 1023
// characters.
#ifndef ZOR_EP_PARSE_DV_H
#define ZOR_EP_PARSE_DV_H

#include <cstdio>

#include "zor_ep_platform.h"

// Reads the format and its arguments from the stream and prints. 1 when printed (also with
// malformed directives), 0 when the format has no closing quote.
BOOL zor_ep_parse_dv_format(FILE* file_hdl);

#endif
