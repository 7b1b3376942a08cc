// Argument reading of the console commands.
#include "zor_ep_parse_args.h"

#include <cstring>

#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_util.h"

int zor_ep_arg::next(FILE* fp)
{
    at = fp != nullptr ? std::ftell(fp) : -1;
    n = zor_ep_parse_line_word(fp, text, sizeof text);
    if (n < 0) n = 0;
    return n;
}

void zor_ep_arg::put_back(FILE* fp) const
{
    if (fp != nullptr && at >= 0) std::fseek(fp, at, SEEK_SET);
}

bool zor_ep_arg::starts(std::string_view prefix) const
{
    return std::string_view(text, static_cast<size_t>(n)).substr(0, prefix.size()) == prefix;
}

bool zor_ep_arg::starts_nocase(std::string_view prefix) const
{
    if (static_cast<size_t>(n) < prefix.size()) return false;
    return zor_ep_parse_same_word(std::string_view(text, prefix.size()), prefix);
}

bool zor_ep_arg_line_done(FILE* fp)
{
    if (zor_ep_parse_line_ended(fp)) return true;
    const long at = std::ftell(fp);
    int c;
    do {
        c = std::getc(fp);
    } while (c == ' ' || c == '\t' || c == ',' || c == '=' || c == '\r');
    std::fseek(fp, at, SEEK_SET);
    return c == '\n' || c == EOF;
}

unsigned long long zor_ep_arg_hex(const char* s)
{
    unsigned long long v = 0;
    int digits = 0;
    for (; s != nullptr && *s != '\0' && digits < 16; ++s) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*s));
        if (d == ZOR_EP_NOT_HEX) continue;
        v = (v << 4) | static_cast<unsigned>(d);
        ++digits;
    }
    return v;
}

unsigned long long zor_ep_arg_hex_prefix(const char* s)
{
    if (s == nullptr) return 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    unsigned long long v = 0;
    for (int digits = 0; digits < 16; ++s, ++digits) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*s));
        if (d == ZOR_EP_NOT_HEX) break;
        v = (v << 4) | static_cast<unsigned>(d);
    }
    return v;
}

unsigned long long zor_ep_arg_auto(const char* s)
{
    if (s == nullptr) return 0;
    unsigned base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    } else if (s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
        base = 8;
        s += 2;
    } else if (s[0] == '0' && (s[1] == 'n' || s[1] == 'N')) {
        s += 2;
    }
    unsigned long long v = 0;
    for (;; ++s) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*s));
        if (d == ZOR_EP_NOT_HEX || static_cast<unsigned>(d) >= base) break;
        v = v * base + static_cast<unsigned>(d);
    }
    return v;
}

int zor_ep_arg_var_form(const zor_ep_arg& a, const char** name)
{
    const char* t = a.text;
    int kind = 0;
    int skip = 0;
    if (a.starts("@@$")) {
        kind = 3;
        skip = 3;
    } else if (a.starts("@$")) {
        kind = 2;
        skip = 2;
    } else if (a.starts_nocase("0x$")) {
        kind = 2;
        skip = 3;
    } else if (a.starts("$")) {
        kind = 1;
        skip = 1;
    }
    if (name != nullptr) *name = t + skip;
    return kind;
}

zor_ep_perl_var* zor_ep_arg_var(const char* name, int len)
{
    zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name);
    if (v != nullptr) return v;
    v = zor_ep_parse_var_get(name);
    if (v != nullptr) {
        v->data_type = 2;
        v->data_len = len;
    }
    return v;
}

void zor_ep_arg_set_var(zor_ep_perl_var* v, unsigned int value)
{
    if (v == nullptr) return;
    std::snprintf(v->var_value, sizeof v->var_value, "%08x", value);
    v->value = value;
}

const char* zor_ep_arg_pointer_text(const char* name)
{
    if (const zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name))
        return v->var_value;
    zor_ep_conf& c = zor_ep_cur();
    if (const zor_ep_perl_var* p = zor_ep_perl_para_link_lookup(c.param, c.para_deep, name))
        return p->var_value;
    return nullptr;
}

unsigned int zor_ep_arg_value(FILE* fp, BOOL rd_follow_write)
{
    int type = 0;
    char text[129] = {};
    char str[130] = {};
    unsigned int v = zor_ep_parse_expr_postfix(fp, &type, text, 1, rd_follow_write, str);
    if (type == ZOR_EP_NODE_STRING || type == ZOR_EP_NODE_TEXT) {
        const char* t = type == ZOR_EP_NODE_STRING ? str : text;
        unsigned char b[4] = {};
        for (int k = 0; k < 4 && t[k] != '\0'; k++) b[k] = static_cast<unsigned char>(t[k]);
        v = zor_ep_glb_char2uint(b);
    }
    return v;
}
