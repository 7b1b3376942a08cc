// Host trace sink: formats each trace at once and keeps the lines for the tests.

#include "bt_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "trace_sim.h"

namespace {

struct Line {
    uint32_t type;
    std::string text;
};

struct Sink {
    std::mutex m;
    std::deque<Line> lines;  // a deque keeps earlier texts in place as lines are added
    bool echo = std::getenv("ZOR_SOC_TRACE") != nullptr;
    std::string keep;  // trace_sim_keep_only: the start of the formats kept ("" all)
};

Sink& sink()
{
    static Sink* s = new Sink;
    return *s;
}

// Handles for "%s" and "%b": descriptors in a small ring of the calling thread. Formatting
// happens inside trace_log_buffer, so a handle only has to outlive the call it is made for.
struct Desc {
    uint32_t kind;
    const uint8_t* data;
    uint16_t length;
    uint8_t bd[6];
};

constexpr unsigned kRing = 16;
thread_local Desc t_ring[kRing];
thread_local unsigned t_next;

uintptr_t make_handle(uint32_t kind, const uint8_t* data, uint16_t length)
{
    Desc& d = t_ring[t_next++ % kRing];
    d.kind = kind;
    d.data = data;
    d.length = length;
    return reinterpret_cast<uintptr_t>(&d);
}

const Desc* as_desc(uintptr_t arg)
{
    const auto lo = reinterpret_cast<uintptr_t>(&t_ring[0]);
    const auto hi = reinterpret_cast<uintptr_t>(&t_ring[kRing]);
    if (arg < lo || arg >= hi || (arg - lo) % sizeof(Desc) != 0) return nullptr;
    return reinterpret_cast<const Desc*>(arg);
}

void put_hex(std::string& out, const uint8_t* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
}

void pad(std::string& out, const std::string& body, unsigned width, bool left, bool zero)
{
    if (body.size() >= width) {
        out += body;
        return;
    }
    const size_t fill = width - body.size();
    if (left) {
        out += body;
        out.append(fill, ' ');
    } else if (zero) {
        // zeros go after a sign or a 0x prefix
        size_t prefix = 0;
        if (!body.empty() && body[0] == '-') prefix = 1;
        if (body.size() > prefix + 1 && body[prefix] == '0' &&
            (body[prefix + 1] == 'x' || body[prefix + 1] == 'X'))
            prefix += 2;
        out.append(body, 0, prefix);
        out.append(fill, '0');
        out.append(body, prefix, std::string::npos);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

std::string format(const char* fmt, uint32_t count, va_list ap)
{
    std::vector<uintptr_t> args(count);
    for (uint32_t i = 0; i < count; ++i) args[i] = va_arg(ap, uintptr_t);
    std::string out;
    uint32_t next = 0;
    for (const char* p = fmt ? fmt : ""; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        bool left = false, zero = false, alt = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                alt = true;
            else if (*p != '+' && *p != ' ')
                break;
        }
        unsigned width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p == 'h' || *p == 'l' || *p == 'z') ++p;
        const char conv = *p;
        if (conv == '\0') break;
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (next >= count) {
            out += "<?>";
            continue;
        }
        const uintptr_t arg = args[next++];
        char buf[64];
        std::string body;
        switch (conv) {
            case 'd':
            case 'i':
                std::snprintf(buf, sizeof buf, "%d",
                              static_cast<int32_t>(static_cast<uint32_t>(arg)));
                body = buf;
                break;
            case 'u':
                std::snprintf(buf, sizeof buf, "%u", static_cast<uint32_t>(arg));
                body = buf;
                break;
            case 'x':
            case 'X':
                std::snprintf(buf, sizeof buf, conv == 'x' ? "%x" : "%X",
                              static_cast<uint32_t>(arg));
                body = std::string(alt ? (conv == 'x' ? "0x" : "0X") : "") + buf;
                break;
            case 'p':
                std::snprintf(buf, sizeof buf, "%p", reinterpret_cast<void*>(arg));
                body = buf;
                break;
            case 'c':
                body = std::string(1, static_cast<char>(arg));
                break;
            case 's': {
                const Desc* d = as_desc(arg);
                if (d && d->kind == TRACE_HANDLE_BDADDR) {
                    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", d->bd[5],
                                  d->bd[4], d->bd[3], d->bd[2], d->bd[1], d->bd[0]);
                    body = buf;
                } else {
                    const char* s = d ? reinterpret_cast<const char*>(d->data)
                                      : reinterpret_cast<const char*>(arg);
                    body = s ? s : "(null)";
                }
                break;
            }
            case 'b': {
                const Desc* d = as_desc(arg);
                if (d && d->kind == TRACE_HANDLE_BINARY && (d->data || d->length == 0))
                    put_hex(body, d->data, d->length);
                else
                    body = "<?>";
                break;
            }
            default:
                body = std::string("%") + conv;
                break;
        }
        pad(out, body, width, left, zero && !left && conv != 's' && conv != 'c');
    }
    return out;
}

// A trace that is not kept: its strings and binary data are read all the same, as formatting
// them would (a trace handed a bad pointer or length is a fault either way), but no text is
// made.
void read_args(const char* fmt, uint32_t count, va_list ap)
{
    uint32_t next = 0;
    volatile uint8_t sum = 0;
    for (const char* p = fmt ? fmt : ""; *p && next < count; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p && std::strchr("-0#+ 123456789.hlz", *p)) ++p;
        if (*p == '\0') break;
        if (*p == '%') continue;
        const uintptr_t arg = va_arg(ap, uintptr_t);
        ++next;
        const Desc* d = as_desc(arg);
        if (*p == 's' && !(d && d->kind == TRACE_HANDLE_BDADDR)) {
            const char* str =
                d ? reinterpret_cast<const char*>(d->data) : reinterpret_cast<const char*>(arg);
            if (str) sum = uint8_t(sum + std::strlen(str));
        } else if (*p == 'b' && d && d->kind == TRACE_HANDLE_BINARY && d->data) {
            for (uint16_t i = 0; i < d->length; ++i) sum = uint8_t(sum + d->data[i]);
        }
    }
    (void)sum;
}

}  // namespace

extern "C" void trace_log_buffer(uint32_t type, const char* p_format, uint32_t count, ...)
{
    va_list ap;
    va_start(ap, count);
    {
        Sink& s = sink();
        std::unique_lock<std::mutex> g(s.m);
        if (!s.keep.empty() && !s.echo &&
            std::strncmp(p_format ? p_format : "", s.keep.c_str(), s.keep.size()) != 0) {
            g.unlock();
            read_args(p_format, count, ap);
            va_end(ap);
            return;
        }
    }
    std::string text = format(p_format, count, ap);
    va_end(ap);
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    if (s.echo) std::fprintf(stderr, "[%08x] %s\n", type, text.c_str());
    s.lines.push_back({type, std::move(text)});
}

extern "C" uintptr_t trace_string(const char* p_text)
{
    return make_handle(TRACE_HANDLE_STRING, reinterpret_cast<const uint8_t*>(p_text), 0);
}

extern "C" uintptr_t trace_bdaddr(const uint8_t* p_bd_addr)
{
    const uintptr_t h = make_handle(TRACE_HANDLE_BDADDR, nullptr, 6);
    Desc* d = const_cast<Desc*>(as_desc(h));
    if (p_bd_addr)
        std::memcpy(d->bd, p_bd_addr, 6);
    else
        std::memset(d->bd, 0, 6);
    return h;
}

extern "C" uintptr_t trace_binary(uint16_t length, const uint8_t* p_data)
{
    return make_handle(TRACE_HANDLE_BINARY, p_data, length);
}

extern "C" void trace_sim_keep_only(const char* p_prefix)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    s.keep = p_prefix ? p_prefix : "";
}

extern "C" void trace_sim_clear(void)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    s.lines.clear();
}

extern "C" uint32_t trace_sim_count(void)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    return static_cast<uint32_t>(s.lines.size());
}

extern "C" const char* trace_sim_text(uint32_t index)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    return index < s.lines.size() ? s.lines[index].text.c_str() : nullptr;
}

extern "C" uint32_t trace_sim_type(uint32_t index)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    return index < s.lines.size() ? s.lines[index].type : 0;
}

extern "C" bool trace_sim_contains(const char* p_text)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.m);
    for (const Line& l : s.lines)
        if (p_text && l.text == p_text) return true;
    return false;
}
