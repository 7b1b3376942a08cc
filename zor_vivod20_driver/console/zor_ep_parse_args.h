// Argument reading shared by the target, probe, register, breakpoint and run-control commands:
// the words of the command's own line (never a word of the next line), put back when a form
// does not want them, and the number forms their texts take.
#ifndef ZOR_EP_PARSE_ARGS_H
#define ZOR_EP_PARSE_ARGS_H

#include <cstdio>
#include <string_view>

#include "zor_ep_global.h"

// One word of the command's line. `n` is its length (0 once the line has ended); put_back()
// leaves the stream where it was before the word.
struct zor_ep_arg {
    char text[128] = {};
    int n = 0;
    long at = -1;

    // Reads the next word; its length.
    int next(FILE* fp);
    void put_back(FILE* fp) const;
    bool empty() const { return n <= 0; }
    bool starts(std::string_view prefix) const;
    // starts() without regard to case.
    bool starts_nocase(std::string_view prefix) const;
    const char* after(int k) const { return k < n ? text + k : text + n; }
};

// True when nothing but blanks, commas and "=" is left on the current line (the line end is
// not consumed).
bool zor_ep_arg_line_done(FILE* fp);

// Hex digits of `s` (at most 16 count), skipping every character that is no hex digit.
unsigned long long zor_ep_arg_hex(const char* s);
// Hex digits after an optional "0x", up to the first character that is no hex digit.
unsigned long long zor_ep_arg_hex_prefix(const char* s);
// A number whose prefix gives the base: "0x" hex, "0o" octal, "0n" decimal, none decimal.
unsigned long long zor_ep_arg_auto(const char* s);

// A variable form: "$" and a name (kind 1), "@$" or "0x$" and a name (2), "@@$" and a name (3).
// The name's position in the word goes to *name.
int zor_ep_arg_var_form(const zor_ep_arg& a, const char** name);

// The variable `name`, created with data_type 2 and data_len `len` when missing.
zor_ep_perl_var* zor_ep_arg_var(const char* name, int len);
// Stores a 32-bit number into a variable: 8 lower-case hex digits and `value`.
void zor_ep_arg_set_var(zor_ep_perl_var* v, unsigned int value);

// The text of a pointer variable or, when no variable has the name, of the current frame's
// script parameter; none when neither exists.
const char* zor_ep_arg_pointer_text(const char* name);

// Evaluates one value argument (zor_ep_parse_expr_postfix); a text result gives its first four
// characters as a number.
unsigned int zor_ep_arg_value(FILE* fp, BOOL rd_follow_write);

// A result line shown with prompt_mes_show and logged when the slot logs.
#define zor_ep_arg_show zor_ep_parse_result

#endif
