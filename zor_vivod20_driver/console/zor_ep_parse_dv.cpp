// The formatted display command "dv".
#include "zor_ep_parse_dv.h"

#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_parse_expr.h"

namespace {

constexpr size_t kFormatMax = 1023;
constexpr int kTextSlots = 10;

struct dv_arg {
    unsigned int value = 0;
    unsigned long long wide = 0;
    bool is_wide = false;
    std::string text;
};

// The escape character for a backslash and `c`, or 0 when `c` is no escape letter.
char escape_of(int c)
{
    switch (c) {
        case '\'':
            return '\'';
        case '\\':
            return '\\';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return '\0';
    }
}

// Reads the quoted format. False when the line or the stream ends before its closing quote.
bool read_format(FILE* fp, std::string& fmt, int& count)
{
    int c;
    do {
        c = std::getc(fp);
        if (c == EOF || c == '\n') return false;
    } while (c != '"');
    for (;;) {
        c = std::getc(fp);
        if (c == EOF || c == '\n') return false;
        if (c == '"') break;
        if (c == '\\') {
            int d = std::getc(fp);
            if (d == EOF || d == '\n') return false;
            if (d == '"') {
                // a quote always closes the format; the backslash stays
                if (fmt.size() < kFormatMax) fmt.push_back('\\');
                break;
            }
            const char e = escape_of(d);
            if (fmt.size() < kFormatMax) fmt.push_back(e != '\0' ? e : '\\');
            continue;
        }
        if (fmt.size() < kFormatMax) fmt.push_back(static_cast<char>(c));  // the rest is cut
    }
    count = 0;
    for (size_t i = 0; i + 1 < fmt.size(); i++)
        if (fmt[i] == '%' && fmt[i + 1] != '%') count++;
    return true;
}

bool before_is_line_end(FILE* fp)
{
    if (std::ftell(fp) <= 0) return false;
    std::fseek(fp, -1L, SEEK_CUR);
    return std::getc(fp) == '\n';
}

// Reads up to `count` arguments from the rest of the line.
void read_args(FILE* fp, int count, dv_arg* args, int* got)
{
    int texts = 0;
    *got = 0;
    for (int i = 0; i < count; i++) {
        int c;
        do {
            c = std::getc(fp);
        } while (c == ' ' || c == '\t' || c == ',');
        if (c == EOF) return;
        std::fseek(fp, -1L, SEEK_CUR);
        if (c == '\n' || c == '}') return;
        int type = 0;
        char text[129] = {};
        char str[129] = {};
        // One argument: the next begins after a comma or at an operand that follows an
        // operand, so that commas and blanks both separate arguments.
        unsigned int v = zor_ep_parse_expr_postfix(fp, &type, text, 1, TRUE, str);
        dv_arg& a = args[(*got)++];
        if (type == ZOR_EP_NODE_TEXT || type == ZOR_EP_NODE_WIDE || type == ZOR_EP_NODE_STRING) {
            const char* t = type == ZOR_EP_NODE_STRING ? str : text;
            if (texts < kTextSlots) {
                a.text = t;
                texts++;
            } else {
                zor_ep_glb_puts("string buffer overflow !");
            }
            if (type == ZOR_EP_NODE_STRING) {
                unsigned char b[4] = {};
                for (int k = 0; k < 4 && t[k] != '\0'; k++) b[k] = static_cast<unsigned char>(t[k]);
                v = zor_ep_glb_char2uint(b);
            } else if (type == ZOR_EP_NODE_WIDE) {
                unsigned long long w = 0;
                for (const char* p = t; *p != '\0'; p++) {
                    int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
                    if (d == ZOR_EP_NOT_HEX) break;
                    w = (w << 4) | static_cast<unsigned int>(d);
                }
                a.wide = w;
                a.is_wide = true;
                v = static_cast<unsigned int>(w);
            }
        }
        a.value = v;
        if (before_is_line_end(fp)) return;
    }
}

// `v` in base 8, 10 or 16 with at least `min_digits` digits (zeros before it).
std::string digits(unsigned long long v, unsigned int base, bool upper, int min_digits = 1)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string r;
    do {
        r.insert(r.begin(), set[v % base]);
        v /= base;
    } while (v != 0);
    if (static_cast<int>(r.size()) < min_digits)
        r.insert(0, static_cast<size_t>(min_digits) - r.size(), '0');
    return r;
}

std::string signed_dec(unsigned int v)
{
    const auto s = static_cast<long long>(static_cast<int>(v));
    return s < 0 ? "-" + digits(static_cast<unsigned long long>(-s), 10, false)
                 : digits(static_cast<unsigned long long>(s), 10, false);
}

bool is_conversion(char c)
{
    return c == 'd' || c == 'u' || c == 'x' || c == 'o' || c == 's';
}

// A width form: `width` characters at least, zeros or blanks before the number.
void put_width(std::string& out, char conv, int width, bool zeros, const dv_arg& a)
{
    std::string body;
    switch (conv) {
        case 'd':
            body = signed_dec(a.value);
            break;
        case 'u':
            body = digits(a.value, 10, false);
            break;
        case 'x':
            body = digits(a.value, 16, false);
            break;
        case 'o':
            body = digits(a.value, 8, false);
            break;
        default:
            body = a.text;
            zeros = false;  // text is padded with blanks
            break;
    }
    if (static_cast<int>(body.size()) < width) {
        const size_t pad = static_cast<size_t>(width) - body.size();
        if (zeros && body[0] == '-')
            body.insert(1, pad, '0');
        else
            body.insert(0, pad, zeros ? '0' : ' ');
    }
    out += body;
}

}  // namespace

BOOL zor_ep_parse_dv_format(FILE* file_hdl)
{
    if (file_hdl == nullptr) return FALSE;
    const zor_ep_conf& c = zor_ep_cur();
    std::string fmt;
    int count = 0;
    if (!read_format(file_hdl, fmt, count)) {
        if (c.prompt_mes_show) zor_ep_glb_puts("dv syntax error ! no end of sentence found !");
        return FALSE;
    }
    std::vector<dv_arg> args(static_cast<size_t>(count) + 1);
    int got = 0;
    read_args(file_hdl, count, args.data(), &got);
    int next = 0;
    const dv_arg none{};
    auto take = [&]() -> const dv_arg& { return next < got ? args[next++] : (next++, none); };

    std::string out;
    for (size_t i = 0; i < fmt.size(); i++) {
        const char ch = fmt[i];
        if (ch != '%') {
            out.push_back(ch);
            continue;
        }
        const char d1 = i + 1 < fmt.size() ? fmt[i + 1] : '\0';
        const char d2 = i + 2 < fmt.size() ? fmt[i + 2] : '\0';
        const char d3 = i + 3 < fmt.size() ? fmt[i + 3] : '\0';
        switch (d1) {
            case '%':
                out.push_back('%');
                i += 1;
                continue;
            case 'd':
                out += signed_dec(take().value);
                i += 1;
                continue;
            case 'u':
                out += digits(take().value, 10, false);
                i += 1;
                continue;
            case 'o':
                out += digits(take().value, 8, false);
                i += 1;
                continue;
            case 'x':
            case 'X': {
                const dv_arg& a = take();
                if (a.is_wide && d1 == 'x')
                    out += digits(a.wide, 16, false, 16);
                else if (a.is_wide)  // the upper half in lower case, the lower in upper case
                    out += digits(a.wide >> 32, 16, false, 8) +
                           digits(a.wide & 0xFFFFFFFFull, 16, true, 8);
                else
                    out += digits(a.value, 16, d1 == 'X', 8);
                i += 1;
                continue;
            }
            case 'b': {
                const unsigned int v = take().value;
                for (int bit = 31; bit >= 0; bit--) out.push_back((v >> bit) & 1u ? '1' : '0');
                i += 1;
                continue;
            }
            case 's':
                out += take().text;
                i += 1;
                continue;
            case 'l': {
                i += 2;  // "%l" and its letter
                if (d2 == 'd' || d2 == 'u') {
                    out += digits(take().value, 10, false);
                } else if (d2 == 'x') {
                    out += digits(take().value, 16, false);
                } else if (d2 == 'o') {
                    out += digits(take().value, 8, false);
                } else if (d2 == '\0') {
                    i -= 1;
                }
                continue;
            }
            case '0':
                if (d2 >= '0' && d2 <= '9') {
                    i += 3;
                    if (is_conversion(d3))
                        put_width(out, d3, d2 - '0', true, take());
                    else if (d3 == '%')
                        out.push_back('%');
                    else if (d3 == '\0')
                        i -= 1;
                    continue;
                }
                i += 1;  // "%0" and no digit: nothing
                continue;
            default:
                break;
        }
        if (d1 >= '1' && d1 <= '9') {
            if (d2 >= '0' && d2 <= '9') {
                out += "dv format not support : too complex !";
                i += 2;
            } else if (is_conversion(d2)) {
                put_width(out, d2, d1 - '0', false, take());
                i += 2;
            } else if (d2 == '%') {
                out.push_back('%');
                i += 2;
            } else {
                out += " format error in dv command!";
                i += d2 == '\0' ? 1 : 2;
            }
            continue;
        }
        // "%" and any other character print nothing
        if (d1 != '\0') i += 1;
    }
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s", out.c_str());
    return TRUE;
}
