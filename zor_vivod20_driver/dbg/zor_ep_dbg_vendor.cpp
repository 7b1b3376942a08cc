// The vendor packet family's grammar (see zor_ep_dbg_vendor.h).
#include "zor_ep_dbg_vendor.h"

#include <array>
#include <cctype>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"

namespace {

constexpr char kMaker[] = "quenlor";
constexpr int kMakerLen = 7;

bool same_nocase(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Letters in either case, every other character exactly.
bool char_matches(char have, char want)
{
    if (std::isalpha(static_cast<unsigned char>(want))) return same_nocase(have, want);
    return have == want;
}

constexpr std::array<zor_ep_vendor_clock, 9> kClock = {{
    {"16M", 0, 2000, "16MHz"},
    {"8M", 1, 4000, "8MHz"},
    {"4M", 3, 5000, "4MHz"},
    {"2M", 7, 10000, "2MHz"},
    {"1M", 15, 20000, "1MHz"},
    {"512K", 31, 40000, "512KHz"},
    {"256K", 63, 40000, "256KHz"},
    {"128K", 127, 40000, "128KHz"},
    {"16K", 255, 64000, "16KHz"},
}};
// Longest setting text that can match a row ("512KHz" and room to spare).
constexpr size_t kClockTextMax = 9;

bool text_is(const char* text, size_t n, const char* word)
{
    const size_t w = std::strlen(word);
    if (n != w) return false;
    for (size_t i = 0; i < n; ++i)
        if (!same_nocase(text[i], word[i])) return false;
    return true;
}

}  // namespace

bool zor_ep_vendor_is_family(const gdb_cmd* req)
{
    if (req == nullptr || req->rec_buf == nullptr || req->rec_len < ZOR_EP_VENDOR_WORD_POS)
        return false;
    for (int i = 0; i < kMakerLen; ++i)
        if (!same_nocase(req->rec_buf[1 + i], kMaker[i])) return false;
    return req->rec_buf[1 + kMakerLen] == '.';
}

bool zor_ep_vendor_load(zor_ep_vendor_text* t, const gdb_cmd* req)
{
    t->len = 0;
    t->s[0] = '\0';
    if (req->rec_buf == nullptr || req->rec_len < 0 || req->rec_len >= ZOR_EP_VENDOR_COPY)
        return false;
    std::memcpy(t->s, req->rec_buf, static_cast<size_t>(req->rec_len));
    t->s[req->rec_len] = '\0';
    t->len = req->rec_len;
    return true;
}

bool zor_ep_vendor_word(const zor_ep_vendor_text& t, int pos, const char* w)
{
    const int n = static_cast<int>(std::strlen(w));
    if (pos < 0 || pos + n > t.len) return false;
    for (int i = 0; i < n; ++i)
        if (!char_matches(t.s[pos + i], w[i])) return false;
    return true;
}

unsigned int zor_ep_vendor_dec(const zor_ep_vendor_text& t, int pos)
{
    if (pos < 0 || pos >= t.len) return 0;
    return zor_ep_get_str_int(t.s + pos, 0, t.len - pos);
}

unsigned int zor_ep_vendor_hex(const zor_ep_vendor_text& t, int pos)
{
    if (pos < 0 || pos >= t.len) return 0;
    return zor_ep_get_str_int(t.s + pos, 1, t.len - pos);
}

int zor_ep_vendor_find(const zor_ep_vendor_text& t, int from, char ch)
{
    for (int i = from < 0 ? 0 : from; i < t.len; ++i)
        if (t.s[i] == ch) return i;
    return -1;
}

BOOL zor_ep_vendor_run(const zor_ep_vendor_row* rows, size_t n, const zor_ep_vendor_text& t,
                       gdb_cmd* req, BOOL (*guard)(gdb_cmd* req))
{
    req->send_len = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!zor_ep_vendor_word(t, ZOR_EP_VENDOR_WORD_POS, rows[i].word)) continue;
        if (rows[i].guarded && guard != nullptr && guard(req)) return 1;
        return rows[i].run(t, req);
    }
    return 1;
}

void zor_ep_vendor_reply(gdb_cmd* req, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(req->send_buf, text, n + 1);
    req->send_len = static_cast<int>(n);
}

void zor_ep_vendor_reply_word(gdb_cmd* req, const char* prefix, unsigned int value)
{
    const size_t p = std::strlen(prefix);
    std::memcpy(req->send_buf, prefix, p);
    zor_ep_reg2buf(value, req->send_buf + p);
    req->send_buf[p + 8] = '\0';
    req->send_len = static_cast<int>(p + 8);
}

const zor_ep_vendor_clock* zor_ep_vendor_clock_by_word(const char* text, size_t n)
{
    if (n > kClockTextMax) return nullptr;
    for (const zor_ep_vendor_clock& row : kClock) {
        const size_t w = std::strlen(row.word);
        if (text_is(text, n, row.word)) return &row;
        if (n == w + 2 && text_is(text, w, row.word) && text_is(text + w, 2, "Hz")) return &row;
    }
    return nullptr;
}

const zor_ep_vendor_clock* zor_ep_vendor_clock_by_code(int tck_freq)
{
    for (const zor_ep_vendor_clock& row : kClock)
        if (row.tck_freq == tck_freq) return &row;
    return nullptr;
}
