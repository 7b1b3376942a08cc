// The vendor packet family's grammar, shared by the "Q" and "q" members of every back-end.
//
// A vendor packet is a "Q" or "q" packet whose text goes on with the maker word "Quenlor" (each
// letter in either case) at positions 1 to 7, a full stop at 8 and a sub-command word from 9 on,
// its arguments at fixed positions after it. A member copies the packet (zor_ep_vendor_load),
// lists its sub-commands as a word table in the order in which they are tried, and hands both
// to zor_ep_vendor_run, which carries out the first row whose word matches, behind the clock
// guard where the row asks for it. The JTAG clock words are shared too: the table of the
// "tck" words lives here.
//
// Positions count from the packet letter (0), as the client sent the packet.
#ifndef ZOR_EP_DBG_VENDOR_H
#define ZOR_EP_DBG_VENDOR_H

#include <cstddef>

#include "zor_ep_types.h"

// The member's copy of a packet: the letter, the text and its terminating NUL.
constexpr int ZOR_EP_VENDOR_COPY = 1024;
// Where the sub-command word starts.
constexpr int ZOR_EP_VENDOR_WORD_POS = 9;

struct zor_ep_vendor_text {
    char s[ZOR_EP_VENDOR_COPY];  // the packet from its letter on, NUL after the text
    int len;                     // the packet's length (rec_len)

    // The character at `pos`, or NUL outside the packet.
    char at(int pos) const { return pos >= 0 && pos < len ? s[pos] : '\0'; }
};

// 1 when the request's positions 1 to 8 hold the maker word and the full stop.
bool zor_ep_vendor_is_family(const gdb_cmd* req);

// Copies the request into `t`. False when the packet does not fit the copy (the member answers
// it with the empty reply, as a packet it does not know): nothing of it is read.
bool zor_ep_vendor_load(zor_ep_vendor_text* t, const gdb_cmd* req);

// The word `w` stands at `pos`: each letter in either case, every other character ("." and ","
// above all) exactly. Only the word's characters are compared; text after it is not looked at.
bool zor_ep_vendor_word(const zor_ep_vendor_text& t, int pos, const char* w);

// The number from `pos` to the end of the packet: decimal (the digit reader's mode 0, which also
// takes a to f as 10 to 15) or hexadecimal, up to the first character that is no digit; 0 when
// `pos` lies at or past the end.
unsigned int zor_ep_vendor_dec(const zor_ep_vendor_text& t, int pos);
unsigned int zor_ep_vendor_hex(const zor_ep_vendor_text& t, int pos);

// Position of the first `ch` from `from` up to the end of the packet, or -1.
int zor_ep_vendor_find(const zor_ep_vendor_text& t, int from, char ch);

// One sub-command of a member.
struct zor_ep_vendor_row {
    const char* word;  // at position 9
    bool guarded;      // the clock guard runs as soon as the word matched
    // Carries the sub-command out and prepares the reply; the member's result (0 drops the
    // client).
    BOOL (*run)(const zor_ep_vendor_text& t, gdb_cmd* req);
};

// Tries the rows in order and carries out the first whose word matches at position 9. A guarded
// row first calls `guard`, which answers the request and returns 1 when the clock is off. A text
// that matches no row gets the empty reply. The reply length starts at 0 (the empty reply), so a
// row that prepares nothing answers with it.
BOOL zor_ep_vendor_run(const zor_ep_vendor_row* rows, size_t n, const zor_ep_vendor_text& t,
                       gdb_cmd* req, BOOL (*guard)(gdb_cmd* req));

// Reply helpers: a text as it stands, and "OK" followed by the 8 hex digits of a word.
void zor_ep_vendor_reply(gdb_cmd* req, const char* text);
void zor_ep_vendor_reply_word(gdb_cmd* req, const char* prefix, unsigned int value);

// ---- the JTAG clock words -----------------------------------------------------------------------
//
// The clock of the "tck." and "tck" words. The configuration key TCK_FREQUENCY has a table of
// its own (zor_ep_parse_conf.cpp), and the two differ on purpose: each holds for its own
// interface. The key knows 32M (code 0x80), names code 255 "64K" and grows the poll limit with
// every halving of the clock (80000, 160000, 320000); the packet words, which front ends and
// scripts already send, know no 32M, name code 255 "16K" (as "tck" reads it back) and keep the
// poll limit at 40000 from 512K down to 128K, 64000 for code 255. A configuration file and a
// vendor packet that set the same divider can thus leave different poll limits; each is what
// its users have always got.
struct zor_ep_vendor_clock {
    const char* word;   // the setting ("Hz" may follow), and the name "Read TCK" prints
    int tck_freq;       // divider code: 16 MHz / (code + 1)
    long tm_out;        // TM_OUT_MAX that goes with it
    const char* reply;  // what "tck" answers
};

// The row of a clock setting (`n` characters, compared without regard to case with each word,
// alone or followed by "Hz"); none for any other text, or one longer than nine characters.
const zor_ep_vendor_clock* zor_ep_vendor_clock_by_word(const char* text, size_t n);
// The row of a divider code, or none.
const zor_ep_vendor_clock* zor_ep_vendor_clock_by_code(int tck_freq);

#endif
