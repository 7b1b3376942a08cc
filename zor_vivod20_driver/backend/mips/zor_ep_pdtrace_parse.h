// The PDtrace capture decoder: turns a raw capture saved from the trace probe (32-bit words,
// least significant byte first) into a text listing with one line per trace message (TF2 to
// TF6), and checks a capture taken while the probe sends its calibration pattern. Both work on
// files only; they touch neither the probe nor the target.
//
// A block of the capture carries 64-bit trace words as a stream of 16-bit halves (the lower half
// of a word first); zero words are idle. Bits 3..0 of a trace word, its header nibble n (1 to
// 14), say where its new data begins: nibbles 1 to n-1 end the bit string of the pair before,
// nibbles n to 15 begin the bit string of the pair it starts. A pair (A, B) so yields A's bits
// 4*hA..63 followed by B's bits 4..4*hB-1, at most 112 bits, which the listing cuts into messages.
// A trace word that runs past the end of a block is completed from the start of the next one.
//
// Messages go to standard output (the current slot's console side only); the listing gets the
// trace lines alone.
#ifndef ZOR_EP_PDTRACE_PARSE_H
#define ZOR_EP_PDTRACE_PARSE_H

#include <cstdio>

#include "zor_ep_platform.h"

// A bit string of up to 128 bits, twbuf1 least significant; before joining, a pair of trace
// words (twbuf1/twbuf2 = A's bits 0-31/32-63, twbuf3/twbuf4 = B's).
struct _TRACE_WORD_DATA {
    unsigned int twbuf1;
    unsigned int twbuf2;
    unsigned int twbuf3;
    unsigned int twbuf4;
};

enum : unsigned int {
    ZOR_EP_PDT_BLOCK_WORDS = 16384,      // words of one decoded block (64 KB of capture)
    ZOR_EP_PDT_MAX_BLOCKS = 992,         // whole blocks a capture may have (62 MB)
    ZOR_EP_PDT_CAL_BLOCK_WORDS = 65536,  // words the calibration check reads at a time
    ZOR_EP_PDT_CAL_WORDS = 13,           // length of the calibration pattern
    // Position codes of zor_ep_pdtrace_get1tw beyond a word position.
    ZOR_EP_PDT_POS_NONE = ZOR_EP_PDT_BLOCK_WORDS,  // no non-zero half left in the block
};

// Names of the 3-bit InsComp and TType fields, blank-padded to three and five characters.
extern const char* const Str_InsComp[8];
extern const char* const Str_TType[8];
// The calibration pattern in the order the probe sends it; the last word is followed by the
// first again.
extern const unsigned int zor_ep_pdtrace_cal_pattern[ZOR_EP_PDT_CAL_WORDS];

// Decodes the whole capture `in` into the listing `out`, with progress on standard output.
// `buf` is the caller's block buffer of `buf_words` words; one smaller than a block (or none)
// is not written: the decoder then uses a block buffer of its own for the call.
void zor_ep_pdtrace_deal62Mdata_file(FILE* in, FILE* out, unsigned int* buf,
                                     unsigned int buf_words);

// Checks the calibration capture `in` word by word against the pattern and reports every word
// that is not the one expected.
void zor_ep_pdtrace_calibration(FILE* in);

// Reads `n` words (at most a block) from word `offset` of `in` into `buf`; the rest of the
// block's 16384 words is cleared. Words the file does not supply read as 0. 0 when the file
// cannot be positioned or read (or `n` is too large): the whole block is then cleared, so a
// failed read never leaves earlier bytes to be decoded.
BOOL zor_ep_pdtrace_get1Mdata_file(FILE* in, unsigned int n, unsigned int* buf,
                                   unsigned int offset);

// Walks one block (`block`: its number in the capture) and lists every pair completed in it.
// `ptw` (4 words) and `tnum` carry the split state from block to block: words 2-3 of `ptw` the
// first trace word of the next pair, words 0-1 a second one whose pair waits for its missing
// bits; `tnum` 1 to 3 says which bits the last trace word still misses, 5 to 7 the same with its
// pair put off to the next block. 0 when the first block holds no data.
BOOL zor_ep_pdtrace_deal1Mtf(unsigned int* buf, unsigned int* ptw, int* tnum, BOOL first, FILE* out,
                             unsigned int block);

// Takes the next trace word out of the block, searching from word `start`, clears the halves it
// took and stores it in `tw` (bits 0-31, 32-63). Returns the word position at which it began;
// 16382 or 16383 for one in the last two words (then `tnum` 1, 2 or 3 when it runs past the
// block's end); ZOR_EP_PDT_POS_NONE when none is left. With `tnum` set on entry it completes the
// split word instead: `tw` gets the missing bits only (the caller joins them to its part),
// `tnum` becomes 0 and the position is 0. `first`: the capture's first search, whose word found
// at word 0 reports position 2 (where the search goes on).
unsigned int zor_ep_pdtrace_get1tw(unsigned int start, unsigned int* buf, unsigned int* tw,
                                   int* tnum, BOOL first);

// Checks both header nibbles of the pair, joins its bit string and lists its messages; `ii` is
// the word number of the listing lines. 0 (nothing listed) for a header of 0 or 15.
BOOL zor_ep_pdtrace_deal_twbuf(FILE* out, const _TRACE_WORD_DATA* pair, unsigned int ii);

// Writes one listing line per message of the bit string, the first at bit offset `bcount`.
void zor_ep_pdtrace_write_tf(FILE* out, _TRACE_WORD_DATA bits, unsigned int bcount,
                             unsigned int ii);

#endif
