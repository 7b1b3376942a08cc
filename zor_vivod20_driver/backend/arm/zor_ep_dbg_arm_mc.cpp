// Memory-control regions set by the client ("ymc" packets) and the address constraint of
// automated test runs ("DEJAGNU_TEST"), which serves every slot that is not MIPS.
#include <array>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_global.h"

namespace {

// Standard output only.
void say(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", text);
}

constexpr std::array<const char*, 5> attrib_texts = {
    "Write & Read!", "Write Before ERS!", "Read Only!", "Write Limited!", "un-accessible!"};

char lower(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool begins(const char* text, const char* word)
{
    for (; *word; ++word, ++text)
        if (lower(*text) != *word) return false;
    return true;
}

// The attribute word after the top: recognised by its first letters, in this order.
int attrib_of(const char* word)
{
    struct entry {
        const char* word;
        int attrib;
    };
    constexpr entry words[] = {{"wrl", 3}, {"wr", 0},  {"rw", 0}, {"wer", 1},
                               {"ro", 2},  {"pwe", 3}, {"non", 4}};
    for (const entry& e : words)
        if (begins(word, e.word)) return e.attrib;
    return 0;
}

// Hex digits from `text[*pos]` until one of `ends`, or the end of the text when `end_ok`;
// false at any other character.
bool read_hex(const char* text, int len, int* pos, const char* ends, bool end_ok,
              unsigned int* value, char* end_char)
{
    unsigned int v = 0;
    for (;; ++*pos) {
        if (*pos >= len || text[*pos] == '\0') {
            *value = v;
            *end_char = '\0';
            return end_ok;
        }
        const char ch = text[*pos];
        if (std::strchr(ends, ch) != nullptr) {
            *value = v;
            *end_char = ch;
            return true;
        }
        if (!zor_ep_is_hex(static_cast<unsigned char>(ch))) return false;
        v = v * 16 + static_cast<unsigned int>(zor_ep_from_hex(static_cast<unsigned char>(ch)));
    }
}

struct dejagnu_range {
    unsigned int top;  // inclusive
    bool allowed;
};
// Consecutive ranges from address 0, each given by its last address.
constexpr std::array<dejagnu_range, 19> dejagnu_ranges = {{{0x0000FFFF, false},
                                                           {0x2FFFFFFF, true},
                                                           {0x7FFFFFFF, false},
                                                           {0x8CFFFFFF, true},
                                                           {0x8FFFFFFF, false},
                                                           {0x90FFFFFF, true},
                                                           {0x9FFFFFFF, false},
                                                           {0xAEFFFFFF, true},
                                                           {0xAFFFFFFF, false},
                                                           {0xBF7FFFFF, true},
                                                           {0xBF80FFFF, false},
                                                           {0xBFFEFFFF, true},
                                                           {0xBFFFFFFF, false},
                                                           {0xCFFFFFFF, true},
                                                           {0xFEFFFFFF, false},
                                                           {0xFF0FFFFF, true},
                                                           {0xFF1FFFFF, false},
                                                           {0xFF4FFFFF, true},
                                                           {0xFFFFFFFF, false}}};

}  // namespace

BOOL zor_ep_dbg_arm_y(gdb_cmd* gdb_dbg)
{
    const char* t = gdb_dbg->rec_buf;
    const int len = gdb_dbg->rec_len;
    if (len < 3 || lower(t[1]) != 'm' || lower(t[2]) != 'c') {
        say("Unknown y packet command!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    int pos = 3;
    unsigned int base = 0, top = 0;
    char end = 0;
    if (!read_hex(t, len, &pos, ",", false, &base, &end)) return FALSE;  // the client is dropped
    ++pos;
    if (!read_hex(t, len, &pos, ":,", true, &top, &end)) return FALSE;
    if (base >= top) {
        say("please check the range: Base address < Top address!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return TRUE;
    }
    const int attrib = end == ',' ? attrib_of(t + pos + 1) : 0;

    zor_ep_conf& c = zor_ep_cur();
    const unsigned long long b = base, e = top;
    ZOR_ADDR_LINK* found = nullptr;
    for (ZOR_ADDR_LINK* n = c.mc_header; n != nullptr; n = n->next) {
        // An exact match is the region to change; only other regions can be overlapped.
        if (n->addr_base == b && n->addr_top == e) {
            found = n;
            break;
        }
        if ((b <= n->addr_base && n->addr_base < e) || (b < n->addr_top && n->addr_top <= e)) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                            "Address region base : 0x%08x ~ 0x%08x covered the MC region in cfg "
                            "file!\n",
                            base, top);
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
            return TRUE;
        }
    }
    if (found == nullptr) {
        found = zor_ep_addrlink_create(&c.mc_header);
        if (found == nullptr) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        found->addr_base = b;
        found->addr_top = e;
        found->acc_mode = TRUE;
    }
    found->attrib = attrib;
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                    "Set MC region base: 0x%08x ~ 0x%08x %s", base, top,
                    attrib_texts[static_cast<size_t>(attrib)]);
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

BOOL zor_ep_dbg_arm_dejagnu_constrain(gdb_cmd* gdb_dbg)
{
    (void)zor_ep_dbg_get_packet_len(gdb_dbg);
    const auto a = static_cast<unsigned int>(gdb_dbg->addr_base);
    for (const dejagnu_range& r : dejagnu_ranges) {
        if (a > r.top) continue;
        if (r.allowed) return TRUE;
        break;
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return FALSE;
}
