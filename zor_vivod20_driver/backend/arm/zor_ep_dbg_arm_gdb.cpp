// Memory reply formatting and the write-data split shared by the ARM and RISC-V back-ends:
// "m" replies from aligned words or bytes, the split of "M"/"X" data into an unaligned head,
// whole words and a tail, and the placement of head and tail bytes into bus lanes. Nothing
// here knows a core profile; the target byte order is the slot's `ejtag_endian`.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool big_endian(void)
{
    return zor_ep_cur().ejtag_endian != 0;
}

// Two hex digits of `b`, more significant first.
inline char* put_byte(char* out, unsigned int b)
{
    out[0] = hex_digits[(b >> 4) & 0xF];
    out[1] = hex_digits[b & 0xF];
    return out + 2;
}

// Byte `i` (0 the lowest address) of a target word.
inline unsigned int byte_of(unsigned int w, unsigned int i, bool big)
{
    return (w >> (big ? 8u * (3u - i) : 8u * i)) & 0xFFu;
}

// A whole word as its four bytes in address order.
inline char* put_word(char* out, unsigned int w, bool big)
{
    for (unsigned int i = 0; i < 4; ++i) out = put_byte(out, byte_of(w, i, big));
    return out;
}

// Writes the hex text of data_len bytes at addr_base from aligned words; returns the end.
// `max_words` bounds the words taken after the head (the caller's buffer).
char* format_words(gdb_cmd* g, const unsigned int* words, long max_words)
{
    const bool big = big_endian();
    const unsigned int o = static_cast<unsigned int>(g->addr_base & 3u);
    const long n = g->data_len > 0 ? g->data_len : 0;
    char* out = g->send_buf + g->data_off;
    long emitted = 0;
    long idx = 0;
    if (o != 0) {
        for (unsigned int i = 0; o + i <= 3 && emitted < n; ++i, ++emitted)
            out = put_byte(out, byte_of(words[0], o + i, big));
        idx = 1;
    }
    while (emitted < n && idx < max_words) {
        const long rest = n - emitted;
        if (rest < 4) {
            for (long i = 0; i < rest; ++i)
                out = put_byte(out, byte_of(words[idx], static_cast<unsigned int>(i), big));
            emitted += rest;
            break;
        }
        out = put_word(out, words[idx++], big);
        emitted += 4;
    }
    return out;
}

// The continuation rule: 1 when the request is complete, else the next piece is armed.
BOOL continue_read(gdb_cmd* g)
{
    const zor_ep_conf& c = zor_ep_cur();
    const auto max = static_cast<int>(c.dbg_xm_max_size);
    if (g->data_cun <= max) return TRUE;
    g->data_cun -= max;
    g->data_len -= max;
    g->data_off += 2 * max;
    g->addr_base += static_cast<unsigned long long>(max);
    zor_ep_dbg_set_rd_mem(g);
    return FALSE;
}

// ---- the split ----

// Reads the data bytes of an "M" (two hex digits a byte) or "X" (one character a byte)
// request and packs them into accumulators as the byte order asks.
struct data_reader {
    gdb_cmd* g;
    bool hex;    // "M"
    bool big;    // big-endian target
    int pos;     // next data character
    int in_acc;  // bytes packed into the current accumulator

    bool more() const { return pos + (hex ? 2 : 1) <= g->rec_len; }
    unsigned int next()
    {
        const auto* t = reinterpret_cast<const unsigned char*>(g->rec_buf);
        if (!hex) return t[pos++];
        const int hi = zor_ep_from_hex(t[pos]);
        const int lo = zor_ep_from_hex(t[pos + 1]);
        pos += 2;
        return static_cast<unsigned int>(((hi & 0xF) << 4) | (lo & 0xF)) &
               (hi == ZOR_EP_NOT_HEX || lo == ZOR_EP_NOT_HEX ? 0u : 0xFFu);
    }
    // "M" data of a big-endian target: the first byte least significant; every other form
    // shifts the accumulator left (the first byte most significant).
    void pack(unsigned int& acc, unsigned int b)
    {
        if (hex && big)
            acc |= in_acc < 4 ? b << (8 * in_acc) : 0u;
        else
            acc = (acc << 8) | b;
        ++in_acc;
    }
    // Packs up to `count` bytes while data_len lasts and the text does; returns those packed.
    unsigned int pack_up_to(unsigned int& acc, unsigned int count)
    {
        unsigned int packed = 0;
        while (packed < count && g->data_len > 0 && more()) {
            pack(acc, next());
            --g->data_len;
            ++packed;
        }
        return packed;
    }
};

// Hex digit values by character; 0xFF for a character that is no hex digit.
constexpr std::array<unsigned char, 256> nibble_table = [] {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'A' + 10);
    return t;
}();

// Up to `n` (at most 8) hex digits as the leading part of a word, most significant first, as
// zor_ep_buf2reg reads them: the digits stop at the first other character and the missing
// ones count as trailing zeros.
inline unsigned int hex_word(const char* text, int n)
{
    unsigned int v = 0;
    int i = 0;
    for (; i < n; ++i) {
        const unsigned int d = nibble_table[static_cast<unsigned char>(text[i])];
        if (d == 0xFF) break;
        v = (v << 4) | d;
    }
    return i == 0 ? 0 : (i == 8 ? v : v << (4 * (8 - i)));
}

inline unsigned int swap_low_two(unsigned int v)
{
    return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}

}  // namespace

BOOL zor_ep_dbg_arm_rd_mem(gdb_cmd* gdb_dbg, const unsigned int* data_buf)
{
    const long n = gdb_dbg->data_len > 0 ? gdb_dbg->data_len : 0;
    char* end = format_words(gdb_dbg, data_buf, n / 4 + 2);
    gdb_dbg->send_len = static_cast<int>(end - gdb_dbg->send_buf);
    return continue_read(gdb_dbg);
}

BOOL zor_ep_dbg_arm_rd_mem_byte(gdb_cmd* gdb_dbg, const unsigned int* data_buf)
{
    char* out = gdb_dbg->send_buf + gdb_dbg->data_off;
    for (int i = 0; i < gdb_dbg->data_len; ++i) out = put_byte(out, data_buf[i] & 0xFFu);
    gdb_dbg->send_len = static_cast<int>(out - gdb_dbg->send_buf);
    return continue_read(gdb_dbg);
}

BOOL zor_ep_dbg_arm_gdb_rd_mem(gdb_cmd* gdb_dbg, const gdb_data_sct* gdb_data)
{
    char* end =
        format_words(gdb_dbg, gdb_data->wr_buf, gdb_dbg->rec_len > 0 ? gdb_dbg->rec_len : 0);
    gdb_dbg->send_len = static_cast<int>(end - gdb_dbg->send_buf);
    return TRUE;
}

BOOL zor_ep_dbg_arm_gdb_x_parse(gdb_cmd* gdb_dbg, gdb_data_sct* gdb_data)
{
    const int total = gdb_dbg->data_len;
    if (total <= 0) return TRUE;  // nothing to write: the record stays as the caller made it
    const bool big = big_endian();
    const unsigned long long a = gdb_dbg->addr_base;
    const unsigned int o = static_cast<unsigned int>(a & 3u);
    unsigned int* w = gdb_data->wr_buf;
    gdb_data->length_h = gdb_data->length_m = gdb_data->length_t = 0;
    gdb_data->addr_m = o != 0 ? (a & ~3ull) + 4 : a;
    gdb_data->addr_t = gdb_data->addr_m;

    zor_ep_dbg_unescape_x(gdb_dbg);
    data_reader rd{gdb_dbg, gdb_dbg->rec_buf[0] == 'M', big, gdb_dbg->data_loc, 0};
    const unsigned int n = static_cast<unsigned int>(total);

    unsigned int acc = 0;
    unsigned int h = 0;  // the element after the head
    if (o != 0) {
        gdb_data->length_h = rd.pack_up_to(acc, 4 - o);
        if (!big && gdb_data->length_h == 2 && (o == 1 || o == 2)) acc = swap_low_two(acc);
        w[0] = acc;
        h = 1;
    }
    const unsigned int rest = n - gdb_data->length_h;
    if (rest < 1) {
        gdb_dbg->data_len = 0;
        return TRUE;
    }
    if (rest < 4) {
        // No whole word follows: the rest joins the head's accumulator.
        gdb_data->length_t = rd.pack_up_to(acc, rest);
        if (!big && gdb_data->length_t == 2) acc = swap_low_two(acc);
        w[h] = acc;
        gdb_dbg->data_len = 0;
        return TRUE;
    }

    const unsigned int words = rest / 4;
    gdb_data->length_m = words;
    gdb_dbg->data_len -= static_cast<int>(4 * words);
    for (unsigned int k = 0; k < words; ++k) {
        unsigned int v = 0;
        if (rd.hex) {
            const int left = gdb_dbg->rec_len - rd.pos;
            if (left <= 0) break;
            const int take = std::min(left, 8);
            v = hex_word(gdb_dbg->rec_buf + rd.pos, take);
            rd.pos += take;
            if (!big) v = zor_ep_big2little(v);
            w[h + k] = v;
            if (take < 8) break;
        } else {
            if (rd.pos + 4 > gdb_dbg->rec_len) break;
            for (int i = 0; i < 4; ++i) v = (v << 8) | rd.next();
            if (!big) v = zor_ep_big2little(v);
            w[h + k] = v;
        }
    }

    if (rest % 4 != 0) {
        gdb_data->addr_t = gdb_data->addr_m + 4ull * words;
        unsigned int tail = 0;
        rd.in_acc = 0;
        gdb_data->length_t = rd.pack_up_to(tail, rest % 4);
        w[h + words] = tail;
    }
    gdb_dbg->data_len = 0;
    return TRUE;
}

BOOL zor_ep_dbg_arm_gdb_data_unalign_prepare(unsigned long long addr, unsigned int wr_buf,
                                             unsigned int size, unsigned int* data_buf)
{
    const zor_ep_conf& c = zor_ep_cur();
    const bool big = c.ejtag_endian != 0;
    const bool both = c.arm_ahb_enable && c.arm_ahb_exist;
    const unsigned int a = static_cast<unsigned int>(addr & 3u);
    const unsigned int v = wr_buf;
    unsigned int d[3] = {};
    switch (size) {
        case 1:
            d[0] = big ? v << (8 * (3 - a)) : v << (8 * a);
            break;
        case 2:
            switch (a) {
                case 0:
                    d[0] = big ? (v & 0xFF) << 16 : v & 0xFF;
                    d[1] = big ? (v & 0xFF00) << 16 : v & 0xFF00;
                    break;
                case 1:
                    d[0] = (v & 0xFF) << 8;
                    d[1] = (v & 0xFF00) << 8;
                    break;
                case 2:
                    d[0] = big ? v & 0xFF : (v & 0xFF) << 16;
                    d[1] = big ? v & 0xFF00 : (v & 0xFF00) << 16;
                    break;
                default:
                    return FALSE;
            }
            break;
        case 3:
            if (a == 0) {
                if (big) {
                    d[0] = v & 0xFF0000;
                    d[1] = v & 0xFF00;
                    d[2] = v & 0xFF;
                } else if (both) {
                    d[0] = (v >> 16) & 0xFF;
                    d[1] = v & 0xFF00;
                    d[2] = (v & 0xFF) << 16;
                } else {
                    d[0] = v & 0xFF;
                    d[1] = v & 0xFF00;
                    d[2] = v & 0xFF0000;
                }
            } else if (a == 1) {
                if (big) {
                    d[0] = (v & 0xFF0000) << 8;
                    d[1] = (v & 0xFF00) << 8;
                    d[2] = (v & 0xFF) << 8;
                } else if (both) {
                    d[0] = (v & 0xFF) << 8;
                    d[1] = (v & 0xFF00) << 8;
                    d[2] = (v & 0xFF0000) << 8;
                } else {
                    d[0] = ((v >> 16) & 0xFF) << 8;
                    d[1] = (v & 0xFF00) << 8;
                    d[2] = (v & 0xFF) << 24;
                }
            } else {
                return FALSE;
            }
            break;
        default:
            return FALSE;
    }
    for (unsigned int i = 0; i < size; ++i) data_buf[i] = d[i];
    return TRUE;
}

namespace {

// The bytes of the first n digit pairs of a reply text (a pair past the text gives 0).
void text_bytes(const char* text, int text_len, unsigned int n, unsigned char* out)
{
    for (unsigned int i = 0; i < n; ++i) {
        unsigned int b = 0;
        if (text_len >= static_cast<int>(2 * i + 2)) {
            const int h = zor_ep_from_hex(text[2 * i]);
            const int l = zor_ep_from_hex(text[2 * i + 1]);
            b = static_cast<unsigned int>(((h & 0xF) << 4) | (l & 0xF));
        }
        out[i] = static_cast<unsigned char>(b);
    }
}

}  // namespace

unsigned int zor_ep_dbg_arm_qcrc_run(unsigned int xm)
{
    constexpr unsigned int most = 16u << 20;
    if (xm == 0) return 1u << 20;
    if (xm >= most) return most;
    return xm * std::min(16u, most / xm);
}

namespace {

// The CRC over `len` bytes of a reply text of text_len characters.
unsigned int crc_of_text(const char* text, int text_len, unsigned int len)
{
    const unsigned int n = std::min(len, static_cast<unsigned int>(std::max(text_len, 0) / 2));
    std::vector<unsigned char> bytes(n);
    text_bytes(text, text_len, n, bytes.data());
    const unsigned int crc = zor_ep_crc32(bytes.data(), static_cast<int>(n), 0xFFFFFFFFu);
    return zor_ep_crc32_zeros(crc, len - n);
}

unsigned int crc_of_range(const zor_ep_dbg_arm_qcrc_profile& p, unsigned long long base,
                          unsigned int len, unsigned int read_len)
{
    read_len = std::min(read_len, len);
    const unsigned int piece =
        std::min(zor_ep_dbg_arm_qcrc_run(zor_ep_cur().dbg_xm_max_size), std::max(read_len, 1u));
    std::vector<char> area(2 * static_cast<size_t>(piece) + 64);
    std::vector<unsigned char> bytes(piece);
    unsigned int crc = 0xFFFFFFFFu;
    unsigned int done = 0;
    while (done < read_len) {
        const unsigned int n = std::min(piece, read_len - done);
        const zor_ep_dbg_arm_crc_piece r = p.read(base, done, n, read_len, area.data());
        if (r.text_len < static_cast<int>(2 * n)) return crc_of_text(area.data(), r.text_len, len);
        text_bytes(area.data(), r.text_len, n, bytes.data());
        crc = zor_ep_crc32(bytes.data(), static_cast<int>(n), crc);
        done += n;
        if (!r.go_on) break;
    }
    return zor_ep_crc32_zeros(crc, len - done);
}

}  // namespace

void zor_ep_dbg_arm_qcrc_answer(gdb_cmd* gdb_dbg, const zor_ep_dbg_arm_qcrc_profile& profile)
{
    const auto len = static_cast<unsigned int>(gdb_dbg->data_len);
    const char* colon = static_cast<const char*>(
        std::memchr(gdb_dbg->rec_buf, ':', static_cast<size_t>(gdb_dbg->rec_len)));
    std::string m_text = "m";
    if (colon != nullptr)
        m_text.append(colon + 1,
                      static_cast<size_t>(gdb_dbg->rec_buf + gdb_dbg->rec_len - colon - 1));
    char refusal[32] = {};
    gdb_cmd inner{};
    inner.rec_buf = m_text.data();
    inner.rec_len = static_cast<int>(m_text.size());
    inner.send_buf = refusal;
    inner.send_len = -1;
    const long kept = TM_OUT_MAX;
    if (!zor_ep_cur().dma_sup) TM_OUT_MAX = profile.tm_out;
    // The area holds the whole reply, so no length fails the fit.
    const unsigned long long area =
        static_cast<unsigned long long>(profile.area_per_byte) * len + profile.area_margin;
    unsigned int crc = 0;
    if (!profile.checks(&inner, static_cast<long>(std::min(area, 0x7FFFFFFFull))))
        crc = crc_of_text(refusal, inner.send_len, len);
    else
        crc = crc_of_range(profile, inner.addr_base, len,
                           inner.data_len > 0 ? static_cast<unsigned int>(inner.data_len) : 0u);
    TM_OUT_MAX = kept;
    gdb_dbg->send_buf[0] = 'C';
    zor_ep_reg2buf(crc, gdb_dbg->send_buf + 1);
    gdb_dbg->send_buf[9] = '\0';
    gdb_dbg->send_len = 9;
}
