// The PDtrace capture decoder and the calibration check (see the header for the stream format).
#include "zor_ep_pdtrace_parse.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zor_ep_global.h"

const char* const Str_InsComp[8] = {"NI ", "I  ", "IL ", "IS ", "IPC", "IB ", "ILB", "ISB"};
const char* const Str_TType[8] = {"NT   ", "TPC  ", "TLA  ", "TSA  ",
                                  "TD   ", "TMOAS", "TU1  ", "TU2  "};

const unsigned int zor_ep_pdtrace_cal_pattern[ZOR_EP_PDT_CAL_WORDS] = {
    0x7777BBBBu, 0xFFFF0000u, 0x55550000u, 0x8888AAAAu, 0x22224444u, 0xEEEE1111u, 0xBBBBDDDDu,
    0x00007777u, 0x0000FFFFu, 0xAAAA5555u, 0x44448888u, 0x11112222u, 0xDDDDEEEEu,
};

namespace {

constexpr unsigned int kLast = ZOR_EP_PDT_BLOCK_WORDS - 1;  // 16383
constexpr unsigned int kBlockBytes = ZOR_EP_PDT_BLOCK_WORDS * 4;
constexpr unsigned int kCalBlockBytes = ZOR_EP_PDT_CAL_BLOCK_WORDS * 4;

// The decoder's messages go to the console side alone (the log would get the progress
// backspaces too): as they stand, or as a line.
constexpr zor_ep_out kAsIs = ZOR_EP_OUT_ASIS;
constexpr zor_ep_out kLine = ZOR_EP_OUT_LINE;
constexpr zor_ep_out kNoLog = ZOR_EP_OUT_NONE;

unsigned int lo16(unsigned int w)
{
    return w & 0xFFFFu;
}
unsigned int hi16(unsigned int w)
{
    return w >> 16;
}

uint64_t join(unsigned int low, unsigned int high)
{
    return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}

// A bit string as two 64-bit halves, `lo` holding bits 0-63.
struct bits128 {
    uint64_t lo;
    uint64_t hi;
};

bits128 from_record(const _TRACE_WORD_DATA& r)
{
    return {join(r.twbuf1, r.twbuf2), join(r.twbuf3, r.twbuf4)};
}

_TRACE_WORD_DATA to_record(const bits128& b)
{
    return {static_cast<unsigned int>(b.lo), static_cast<unsigned int>(b.lo >> 32),
            static_cast<unsigned int>(b.hi), static_cast<unsigned int>(b.hi >> 32)};
}

// Shifts right by n (1 to 63), zeros coming in at the top.
void shift_right(bits128& b, unsigned int n)
{
    b.lo = (b.lo >> n) | (b.hi << (64 - n));
    b.hi >>= n;
}

unsigned int field(uint64_t v, unsigned int first, unsigned int count)
{
    return static_cast<unsigned int>((v >> first) & ((uint64_t{1} << count) - 1));
}

// The missing halves of a split trace word, taken from the start of the next block.
uint64_t complete_split(unsigned int* buf, int tnum)
{
    uint64_t part = 0;
    switch (tnum) {
        case 1:  // bits 48-63: lower half of word 0
            part = static_cast<uint64_t>(lo16(buf[0])) << 48;
            buf[0] &= 0xFFFF0000u;
            break;
        case 2:  // bits 32-63: word 0
            part = static_cast<uint64_t>(buf[0]) << 32;
            buf[0] = 0;
            break;
        case 3:  // bits 16-47: word 0; bits 48-63: lower half of word 1
            part =
                (static_cast<uint64_t>(buf[0]) << 16) | (static_cast<uint64_t>(lo16(buf[1])) << 48);
            buf[0] = 0;
            buf[1] &= 0xFFFF0000u;
            break;
        default:
            break;
    }
    return part;
}

// Whether a pair whose second word B is split (`tnum` 1 to 3) can be decoded from the bits of B
// that are present: B's part of the bit string ends with bit 4*hB-1.
bool pair_fits(int tnum, unsigned int hb)
{
    switch (tnum) {
        case 1:
            return hb <= 12;  // bits 0-47 present
        case 2:
            return hb <= 8;  // bits 0-31 present
        case 3:
            return hb >= 1 && hb <= 4;  // bits 0-15 present
        default:
            return false;
    }
}

BOOL decode_pair(FILE* out, uint64_t a, uint64_t b, unsigned int ii)
{
    _TRACE_WORD_DATA pair = {static_cast<unsigned int>(a), static_cast<unsigned int>(a >> 32),
                             static_cast<unsigned int>(b), static_cast<unsigned int>(b >> 32)};
    return zor_ep_pdtrace_deal_twbuf(out, &pair, ii);
}

// Size of a capture in bytes; -1 when the stream cannot be sized, LONG_MAX when it is too large
// to tell (only ever more blocks than are accepted).
long capture_size(FILE* in)
{
    if (std::fseek(in, 0L, SEEK_END) != 0) return -1;
    long size = std::ftell(in);
    if (size < 0) return LONG_MAX;
    return size;
}

// Reads `n` words from byte `pos` of `in` into `buf` and clears the words up to `cap`; on a
// failure the whole of `buf` is cleared.
bool read_words(FILE* in, long long pos, unsigned int n, unsigned int* buf, unsigned int cap)
{
    bool ok = n <= cap && pos >= 0 && pos <= LONG_MAX &&
              std::fseek(in, static_cast<long>(pos), SEEK_SET) == 0;
    size_t got = 0;
    if (ok) {
        std::clearerr(in);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
        got = std::fread(bytes, 4, n, in);
        // Short of the end of the file, a short read failed too (some C libraries do not
        // flag a read from a stream open for writing only as an error).
        ok = !std::ferror(in) && (got == n || std::feof(in));
        // The file's words are least significant byte first whatever the host is.
        for (size_t i = 0; ok && i < got; ++i) {
            const unsigned char* p = bytes + 4 * i;
            buf[i] = static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8) |
                     (static_cast<unsigned int>(p[2]) << 16) |
                     (static_cast<unsigned int>(p[3]) << 24);
        }
    }
    if (!ok) got = 0;
    std::memset(buf + got, 0, (cap - got) * sizeof(unsigned int));
    return ok;
}

}  // namespace

// ---- reading --------------------------------------------------------------------------------

BOOL zor_ep_pdtrace_get1Mdata_file(FILE* in, unsigned int n, unsigned int* buf, unsigned int offset)
{
    if (buf == nullptr) return 0;
    if (in == nullptr) {
        std::memset(buf, 0, ZOR_EP_PDT_BLOCK_WORDS * sizeof(unsigned int));
        return 0;
    }
    return read_words(in, 4LL * offset, n, buf, ZOR_EP_PDT_BLOCK_WORDS) ? 1 : 0;
}

// ---- trace words ----------------------------------------------------------------------------

unsigned int zor_ep_pdtrace_get1tw(unsigned int start, unsigned int* buf, unsigned int* tw,
                                   int* tnum, BOOL first)
{
    if (*tnum != 0) {
        uint64_t part = complete_split(buf, *tnum);
        tw[0] = static_cast<unsigned int>(part);
        tw[1] = static_cast<unsigned int>(part >> 32);
        *tnum = 0;
        return 0;
    }
    unsigned int j = start;
    while (j < ZOR_EP_PDT_BLOCK_WORDS && buf[j] == 0) ++j;
    tw[0] = tw[1] = 0;
    if (j == ZOR_EP_PDT_BLOCK_WORDS) return ZOR_EP_PDT_POS_NONE;
    uint64_t w;
    if (lo16(buf[j]) != 0) {
        // Begins at the word: bits 0-31 this word, bits 32-63 the next.
        if (j < kLast) {
            w = join(buf[j], buf[j + 1]);
            buf[j] = buf[j + 1] = 0;
        } else {
            w = buf[j];
            buf[j] = 0;
            *tnum = 2;
        }
    } else {
        // Begins at the upper half: bits 0-15 that half, 16-47 the next word, 48-63 the lower
        // half of the word after it.
        w = hi16(buf[j]);
        buf[j] = 0;
        if (j < kLast) {
            w |= static_cast<uint64_t>(buf[j + 1]) << 16;
            buf[j + 1] = 0;
            if (j + 2 < ZOR_EP_PDT_BLOCK_WORDS) {
                w |= static_cast<uint64_t>(lo16(buf[j + 2])) << 48;
                buf[j + 2] &= 0xFFFF0000u;
            } else {
                *tnum = 1;
            }
        } else {
            *tnum = 3;
        }
    }
    tw[0] = static_cast<unsigned int>(w);
    tw[1] = static_cast<unsigned int>(w >> 32);
    return (first && j == 0) ? 2 : j;
}

// ---- one block ------------------------------------------------------------------------------

BOOL zor_ep_pdtrace_deal1Mtf(unsigned int* buf, unsigned int* ptw, int* tnum, BOOL first, FILE* out,
                             unsigned int block)
{
    const unsigned int base = ZOR_EP_PDT_BLOCK_WORDS * block;
    unsigned int tw[2];
    uint64_t a;
    unsigned int a_ii = base;  // a pair whose first word began before this block lists at 0
    unsigned int pos = 0;
    if (first) {
        *tnum = 0;
        pos = zor_ep_pdtrace_get1tw(0, buf, tw, tnum, 1);
        if (pos == ZOR_EP_PDT_POS_NONE) {
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog, "There is no data!");
            return 0;
        }
        if (pos >= kLast - 1) {
            // In the last two words: it waits for the next block as its first word.
            ptw[2] = tw[0];
            ptw[3] = tw[1];
            return 1;
        }
        a = join(tw[0], tw[1]);
    } else if (*tnum >= 5 && *tnum <= 7) {
        a = join(ptw[2], ptw[3]);
        *tnum -= 4;
        (void)zor_ep_pdtrace_get1tw(0, buf, tw, tnum, 0);
        uint64_t b = join(ptw[0], ptw[1]) | join(tw[0], tw[1]);
        (void)decode_pair(out, a, b, base);
        a = b;
    } else if (*tnum >= 1 && *tnum <= 3) {
        (void)zor_ep_pdtrace_get1tw(0, buf, tw, tnum, 0);
        a = join(ptw[2], ptw[3]) | join(tw[0], tw[1]);
    } else {
        *tnum = 0;
        a = join(ptw[2], ptw[3]);
    }

    for (;;) {
        unsigned int found = zor_ep_pdtrace_get1tw(pos, buf, tw, tnum, 0);
        uint64_t b = join(tw[0], tw[1]);
        if (found == ZOR_EP_PDT_POS_NONE) {
            ptw[2] = static_cast<unsigned int>(a);
            ptw[3] = static_cast<unsigned int>(a >> 32);
            return 1;
        }
        if (*tnum == 0) {
            (void)decode_pair(out, a, b, a_ii);
            if (found >= kLast - 1) {
                // Complete in the last two words: the next block's first word.
                ptw[2] = tw[0];
                ptw[3] = tw[1];
                return 1;
            }
            a = b;
            a_ii = base + found;
            pos = found;
            continue;
        }
        // Split at the block's end: decode now when B's part of the bit string is present,
        // else keep both words and put the pair off.
        if (pair_fits(*tnum, tw[0] & 0xFu)) {
            (void)decode_pair(out, a, b, a_ii);
            ptw[2] = tw[0];
            ptw[3] = tw[1];
        } else {
            ptw[2] = static_cast<unsigned int>(a);
            ptw[3] = static_cast<unsigned int>(a >> 32);
            ptw[0] = tw[0];
            ptw[1] = tw[1];
            *tnum += 4;
        }
        return 1;
    }
}

// ---- pairs and messages ---------------------------------------------------------------------

BOOL zor_ep_pdtrace_deal_twbuf(FILE* out, const _TRACE_WORD_DATA* pair, unsigned int ii)
{
    const unsigned int ha = pair->twbuf1 & 0xFu;
    const unsigned int hb = pair->twbuf3 & 0xFu;
    const bool bad_a = ha == 0 || ha == 15;
    if (bad_a || hb == 0 || hb == 15) {
        if (bad_a)
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "TW Type1 is error! i= %x\n", ii);
        else
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "TW Type2 is error! i= %x\n", ii);
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "---%08x---%08x---%08x---%08x---\n",
                        pair->twbuf1, pair->twbuf2, pair->twbuf3, pair->twbuf4);
        return 0;
    }
    // A's bits 4*hA..63, then B's bits 4..4*hB-1.
    const unsigned int a_bits = 64 - 4 * ha;
    const uint64_t a = join(pair->twbuf1, pair->twbuf2) >> (4 * ha);
    const uint64_t b =
        (join(pair->twbuf3, pair->twbuf4) >> 4) & ((uint64_t{1} << (4 * hb - 4)) - 1);
    bits128 s = {a | (b << a_bits), b >> (64 - a_bits)};
    zor_ep_pdtrace_write_tf(out, to_record(s), 4 * ha, ii);
    return 1;
}

void zor_ep_pdtrace_write_tf(FILE* out, _TRACE_WORD_DATA bits, unsigned int bcount, unsigned int ii)
{
    bits128 s = from_record(bits);
    while (s.lo != 0 || s.hi != 0) {
        const uint64_t m = s.lo;  // every message fits in the low 64 bits
        unsigned int len;
        if (m & 1u) {
            len = 6;
            std::fprintf(out, "0x%08x.%02u:TF2,0x00000%08x,InsComp = %s,Fcr = %1x,Im = %1x!\n", ii,
                         bcount, field(m, 0, 6), Str_InsComp[field(m, 1, 3)], field(m, 4, 1),
                         field(m, 5, 1));
        } else if (m & 2u) {
            if (m & 4u) {
                len = 4;
                std::fprintf(out, "0x%08x.%02u:TF5,0x00000%08x!\n", ii, bcount, field(m, 0, 4));
            } else {
                len = 15;
                std::fprintf(out, "0x%08x.%02u:TF6,0x00000%08x!\n", ii, bcount, field(m, 0, 15));
            }
        } else if (field(m, 5, 3) != 4) {
            len = 44;
            std::fprintf(out,
                         "0x%08x.%02u:TF3,0x%05x%08x,InsComp = %s,TType = %s,TEnd = %1x,"
                         "TMode = %1x,AD = %08x,Fcr = %1x,Im = %1x!\n",
                         ii, bcount, field(m, 32, 12), field(m, 0, 32), Str_InsComp[field(m, 2, 3)],
                         Str_TType[field(m, 5, 3)], field(m, 8, 1), field(m, 9, 1),
                         field(m, 10, 32), field(m, 42, 1), field(m, 43, 1));
        } else {
            len = 49;
            std::fprintf(out,
                         "0x%08x.%02u:TF4,0x%05x%08x,InsComp = %s,TType = %s,TEnd = %1x,"
                         "TMode = %1x,DataOrder = %1x,AD = %08x,Fcr = %1x,Im = %1x,LSm = %1x!\n",
                         ii, bcount, field(m, 32, 17), field(m, 0, 32), Str_InsComp[field(m, 2, 3)],
                         Str_TType[field(m, 5, 3)], field(m, 8, 1), field(m, 9, 1), field(m, 10, 4),
                         field(m, 14, 32), field(m, 46, 1), field(m, 47, 1), field(m, 48, 1));
        }
        shift_right(s, len);
        bcount += len;
    }
}

// ---- whole capture --------------------------------------------------------------------------

void zor_ep_pdtrace_deal62Mdata_file(FILE* in, FILE* out, unsigned int* buf, unsigned int buf_words)
{
    if (in == nullptr) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog,
                        "No Data is Read!Check the Data file!");
        return;
    }
    if (out == nullptr) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog, "The Writtrn File is error!");
        return;
    }
    const long size = capture_size(in);
    if (size < 0) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog,
                        "No Data is Read!Check the Data file!");
        return;
    }
    const unsigned long fnum = static_cast<unsigned long>(size) / kBlockBytes;
    const unsigned long fleast = static_cast<unsigned long>(size) % kBlockBytes;
    if (fnum > ZOR_EP_PDT_MAX_BLOCKS) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "%s",
                        "Too Many Data!Please Check the Data file!");
        return;
    }
    std::vector<unsigned int> own;
    if (buf == nullptr || buf_words < ZOR_EP_PDT_BLOCK_WORDS) {
        own.resize(ZOR_EP_PDT_BLOCK_WORDS);
        buf = own.data();
    }
    unsigned int ptw[4] = {0, 0, 0, 0};
    int tnum = 0;
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "Parse Processing:  0%%!");
    // The partial block, when there is one, is block fnum; an empty capture still walks block 0.
    const unsigned long blocks = fleast != 0 ? fnum + 1 : (fnum != 0 ? fnum : 1);
    for (unsigned long k = 0; k < blocks; ++k) {
        const unsigned int n = (k == fnum && fleast != 0)
                                   ? static_cast<unsigned int>(fleast / 4)
                                   : static_cast<unsigned int>(ZOR_EP_PDT_BLOCK_WORDS);
        const unsigned int block = static_cast<unsigned int>(k);
        // A block that cannot be read ends the parse like a failed walk: nothing of it is
        // decoded.
        if (!zor_ep_pdtrace_get1Mdata_file(in, n, buf, ZOR_EP_PDT_BLOCK_WORDS * block) ||
            !zor_ep_pdtrace_deal1Mtf(buf, ptw, &tnum, k == 0, out, block)) {
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "Error!%x", block);
            break;
        }
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "\b\b\b\b\b%3d%%!",
                        static_cast<int>((k + 1) * 100 / blocks));
    }
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog, "\n");
}

// ---- calibration ----------------------------------------------------------------------------

void zor_ep_pdtrace_calibration(FILE* in)
{
    if (in == nullptr) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog,
                        "No Data is Read!Check the Data file!");
        return;
    }
    const long size = capture_size(in);
    if (size < 0) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog,
                        "No Data is Read!Check the Data file!");
        return;
    }
    const unsigned long fnum = static_cast<unsigned long>(size) / kCalBlockBytes;
    const unsigned int rest =
        static_cast<unsigned int>((static_cast<unsigned long>(size) % kCalBlockBytes) / 4);
    std::vector<unsigned int> buf(ZOR_EP_PDT_CAL_BLOCK_WORDS);
    unsigned int expected = 0;
    unsigned int next = 0;
    for (unsigned long k = 0; k <= fnum; ++k) {
        const unsigned int n = k < fnum ? ZOR_EP_PDT_CAL_BLOCK_WORDS : rest;
        if (!read_words(in, static_cast<long long>(k) * kCalBlockBytes, n, buf.data(),
                        ZOR_EP_PDT_CAL_BLOCK_WORDS)) {
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog,
                            "No Data is Read!Check the Data file!");
            return;
        }
        const unsigned int blk = static_cast<unsigned int>(k);
        for (unsigned int jj = 0; jj < n; ++jj) {
            const unsigned int w = buf[jj];
            const bool file_first = k == 0 && jj == 0;
            unsigned int i = 0;
            while (i < ZOR_EP_PDT_CAL_WORDS && zor_ep_pdtrace_cal_pattern[i] != w) ++i;
            if (i < ZOR_EP_PDT_CAL_WORDS) {
                next = zor_ep_pdtrace_cal_pattern[(i + 1) % ZOR_EP_PDT_CAL_WORDS];
            } else {
                zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog,
                                "Error!Wrong data:0x%08x,Num:0x%04x%04x!\n", w, blk, jj);
                if (file_first) {
                    zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog, "%s",
                                    w == 0 ? "Please Check Calibration is started!"
                                           : "The first data is error!");
                    return;
                }
            }
            if (file_first || w == expected) {
                expected = next;
            } else {
                zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog, "Some data is missing!");
                zor_ep_glb_outf(zor_ep_glb_cur_slot(), kAsIs, kNoLog,
                                "Error Num: 0x%04x%04x!Now Data:0x%08x,but is should be: 0x%08x!\n",
                                blk, jj, w, expected);
            }
        }
    }
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), kLine, kNoLog, "Calibration End!");
}
