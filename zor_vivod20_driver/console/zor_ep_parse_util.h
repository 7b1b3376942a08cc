// Small pieces that the command handlers of the console share: word comparison, the rule for
// result lines, the reader of a command's words on its own line, and the script variables.
#ifndef ZOR_EP_PARSE_UTIL_H
#define ZOR_EP_PARSE_UTIL_H

#include <cstdio>
#include <string_view>

#include "zor_ep_global.h"

// ASCII comparison without regard to case.
bool zor_ep_parse_same_word(std::string_view a, std::string_view b);

// True when `word` is one of `words` (compared without regard to case).
template <size_t N>
bool zor_ep_parse_word_in(std::string_view word, const std::string_view (&words)[N])
{
    for (std::string_view w : words)
        if (zor_ep_parse_same_word(word, w)) return true;
    return false;
}

// A command's result line: on the console while the slot's prompt_mes_show is set, and in the
// slot's log whenever the slot logs. The text is written as it stands on both sides.
void zor_ep_parse_result(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The prompt: "\n" and the slot's prompt text on the console.
void zor_ep_parse_print_prompt(void);

// True when the character just before the stream's position is a line end (the reader before
// consumed it), so that nothing more of the current line is left.
bool zor_ep_parse_line_ended(FILE* fp);

// The next word of the command's own line (zor_ep_rd_str_2lineend), or 0 once the line has
// ended: an argument missing at the end of the line reads as empty and never as the first
// word of the next line. `buf` holds at least 128 characters.
int zor_ep_parse_line_word(FILE* fp, char* buf, size_t size);

// False when the driver runs without a probe (slot 0 in IDE_TEST_MODE: no bring-up, no core):
// the console then neither watches the probe nor waits for a core to stop.
bool zor_ep_parse_probe_up(void);

// True when the console may send requests to the target: there is a probe, or a stand-in
// dispatch layer answers for the target (set by tests that install one). Without either the
// memory and register requests answer as the GDB server does in IDE test mode (zeros, writes
// taken as done) and the commands that reach the probe are not carried out.
bool zor_ep_parse_target_up(void);
void zor_ep_parse_set_stand_in_target(bool on);

// The way out of a long script or counted command: stop() is true once a key was typed at the
// console's terminal (a line, in canonical mode) or the terminal's input has ended, the input
// read being dropped. Input from a pipe or a file never stops the work.
// The test starts after the work has run for kGraceMs, so that lines typed ahead of a quick
// script still run as commands, and is then made at most every kEveryMs.
// The lines that say a key ended a script or a counted command.
constexpr char kScriptStopped[] = "Script stopped by a key !";
constexpr char kCommandStopped[] = "Command stopped by a key !";

class zor_ep_parse_stop_watch {
   public:
    static constexpr long kGraceMs = 250;
    static constexpr long kEveryMs = 20;
    zor_ep_parse_stop_watch();
    bool stop();

   private:
    long long next_ms_;
};

// The script variables (zor_ep_perl_var nodes, looked up by exact name).
extern zor_ep_perl_var* var_link_header;

// The variable called `name`, created (empty, type 0) at the end of the list when missing.
zor_ep_perl_var* zor_ep_parse_var_get(const char* name);

// The 32-bit number a variable stands for: a handle or number variable (type 2) its value, a
// text variable (type 39) its first four characters (least significant first), any other its
// text read as hexadecimal digits.
unsigned int zor_ep_parse_var_number(const zor_ep_perl_var* v);

// Copies `text` into the variable's name or value field, cut to fit.
void zor_ep_parse_set_text(char (&dst)[128], std::string_view text);

#endif
