// Fuzz target: the media framework's HTTP source (HttpSource): its download thread's requests,
// the response header it parses (status line, Content-Length, Content-Range, chunked transfer),
// the plain and chunked bodies it stores in its ring, its reconnections from an offset, and the
// reads it serves from the ring, against a server that answers as the input says.
//
// The lwIP socket calls of the source (socket, connect, setsockopt, write, read, close) are
// wrapped at link time with an in-memory server: each connection gets the next answer of the
// input, made when the source's GET arrives (from its Range start), and handed out in reads of
// the input's sizes; past its end a read gives 0, and once the answers are used up a connect
// fails. No socket ever waits. The framework's sleep (OsalMSleep, wrapped too) takes turns: a
// sleep of the reader (this thread) lets the download thread run until it sleeps itself, and
// the download thread's socket calls wait for such a turn, so the two never run at once and
// an input plays out the same every time. A run of the reader's sleeps past a bound, or a
// connect refused for want of answers, disconnects the source, so that no read waits out its
// 6,000 retries. The log (vornaLogPrint) is dropped.
//
// Input: a byte of the stream's length (low two bits: a shift) and two bytes of it, a byte of
// counts (low three bits: answers - 1, the next four: reads - 1), then each answer: a byte of
// kind (low three bits: 206 with Content-Length, 200 with the whole stream, 206 with only
// Content-Range, chunked from the range, chunked 200 of the whole stream, lines of the input,
// an error status, a broken status line; bit 3: the body stops early, bit 4: the length told
// is off, bits 5-7: the size of the reads), a byte of variant (the number's form, the status,
// the chunk size line's form and fault), a byte of chunk size or length offset, a byte of the
// chunk that carries the fault, two bytes of where the body stops (with bit 3), and a byte of
// length and that many bytes of extra header lines (split at LF, CR, LF and empty lines dropped);
// then each read: two bytes of offset (shifted as the length), a byte of size (times 16, + 1). Byte
// k of the stream is a hash of k, so that a byte taken from the wrong place shows.
//
// Rules checked: every byte a read hands out is the stream's byte at its offset and one the
// server sent as body (de-chunked) there, and a read gives at most what was asked; a read
// reports the end only at or past a length some answer declared (Content-Length, Content-Range
// or the last chunk); at the first read of a body after a well-formed header the length the
// source holds is the one the header gives (the range start plus it, or the whole stream's for
// a 200, or the range start for chunked); after a header it must refuse (an error status, a
// broken status line, a length that is no number or is 0) no body is read, and after one it
// must take, a body is; the requests ask for "/m" from an offset at or above 0; the download
// thread comes to rest between the reader's sleeps; destruction ends the thread, closes every
// connection and gives back every heap block.
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_common.h"
#include "http_source.h"
#include "lwip_sim.h"
#include "os_sim.h"

using namespace zor_fuzz;
using vorna::media::HttpSource;

namespace {

uint8_t stream_byte(uint32_t k)
{
    uint32_t x = k * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return uint8_t(x ^ (x >> 24));
}

enum Kind : uint8_t {
    kRange = 0,       // 206, Content-Length (and Content-Range), body from the range start
    kWhole = 1,       // 200, Content-Length, the whole stream
    kCrange = 2,      // 206, Content-Range only
    kChunked = 3,     // chunked, 206 from the range start (200 from 0)
    kChunkedAll = 4,  // chunked 200 of the whole stream
    kLines = 5,       // the header's lines all from the input
    kError = 6,       // an error status
    kBadStatus = 7,   // a broken status line
};

struct Answer {
    uint8_t kind = 0;
    bool early = false;
    bool lie = false;
    uint32_t cut = 0;  // largest read, 0: as asked
    uint8_t variant = 0;
    uint8_t size_byte = 0;
    uint8_t fault_at = 0;
    uint32_t stop = 0;  // body bytes on the wire before the end, with early
    std::vector<std::string> lines;
};

// One connection of the in-memory server.
struct Conn {
    size_t answer = 0;
    bool open = true;
    bool asked = false;
    std::string wire;       // header and body
    size_t header_end = 0;  // where the body starts on the wire
    size_t pos = 0;         // what the source has read
    // what the wire's bytes past header_end are: for each body byte its stream offset, or -1
    // for framing
    std::vector<int32_t> offset_of;
    // stream offsets at which the source reads an end (the last chunk, a size line taken as
    // one) once it has read up to the wire position
    struct End {
        size_t at;
        int32_t offset;
        bool seen;
    };
    std::vector<End> ends;
    int expect = 0;           // 1: the header must be taken, -1: refused, 0: unknown
    int32_t expect_len = -1;  // the length the source must hold at the first body read
    bool body_read = false;
    bool slept = false;  // the download thread slept while it was open
};

constexpr int kSockBase = 200;
constexpr uint32_t kSleepBudget = 300;

// the input
uint32_t g_length = 0;
std::vector<Answer> g_answers;
bool g_taint = false;  // an answer whose body the source may read otherwise than it was sent

// the server
std::vector<Conn> g_conns;
int g_open_socks = 0;
bool g_refused = false;
size_t g_next_answer = 0;
std::vector<std::pair<int32_t, int32_t>> g_sent;  // stream ranges handed out as body
std::vector<int32_t> g_ends;                      // lengths answers declared
// the source, from the start of its construction (the download thread runs in it), and once
// it is made
HttpSource* g_source = nullptr;
HttpSource* g_built = nullptr;

// the turns of the reader and the download thread
std::mutex g_m;
std::condition_variable g_cv;
bool g_reader_waiting = false;
bool g_thread_idle = false;
bool g_free = true;  // no turns: every wait passes (teardown, between inputs)
std::thread::id g_reader;
uint32_t g_sleeps = 0;
bool g_done = false;
const bool g_trace = std::getenv("ZOR_FUZZ_TRACE") != nullptr;

bool on_reader()
{
    return std::this_thread::get_id() == g_reader;
}

// A socket call of the download thread waits until the reader sleeps.
void thread_gate()
{
    if (on_reader()) return;
    std::unique_lock<std::mutex> l(g_m);
    g_cv.wait(l, [] { return g_free || g_reader_waiting; });
}

void add_sent(int32_t from, int32_t to)
{
    if (from >= to) return;
    for (auto& r : g_sent) {
        if (from <= r.second && to >= r.first) {
            r.first = std::min(r.first, from);
            r.second = std::max(r.second, to);
            return;
        }
    }
    g_sent.emplace_back(from, to);
}

bool was_sent(int64_t k)
{
    for (const auto& r : g_sent)
        if (k >= r.first && k < r.second) return true;
    return false;
}

// ---- the answers --------------------------------------------------------------------------

std::string number_text(int64_t v, uint8_t variant, int* digits)
{
    std::string s;
    if (variant & 4) s += ' ';
    const std::string dec = std::to_string(v);
    s.append(variant & 3, '0');
    s += dec;
    *digits = int(variant & 3) + int(dec.size());
    return s;
}

// as the source looks for a field: up to the header's first NUL
bool has(const std::string& text, const char* what)
{
    return std::strstr(text.c_str(), what) != nullptr;
}

// The status code as the header's first line gives it ("HTTP/1.x NNN"), or -1.
int status_of(const std::string& h)
{
    if (h.size() < 12 || h.compare(0, 7, "HTTP/1.") != 0 || h[7] < '0' || h[7] > '9' || h[8] != ' ')
        return -1;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (h[i] < '0' || h[i] > '9') return -1;
        code = code * 10 + (h[i] - '0');
    }
    return code;
}

void body_plain(Conn& c, int32_t from)
{
    const size_t at = c.wire.size();
    const size_t n = from < int64_t(g_length) ? size_t(g_length - uint32_t(from)) : 0;
    c.wire.resize(at + n);
    c.offset_of.resize(c.offset_of.size() + n);
    int32_t* off = c.offset_of.data() + c.offset_of.size() - n;
    for (size_t i = 0; i < n; ++i) {
        c.wire[at + i] = char(stream_byte(uint32_t(from) + uint32_t(i)));
        off[i] = from + int32_t(i);
    }
}

void body_chunked(Conn& c, const Answer& a, int32_t from)
{
    const uint32_t size = 1 + uint32_t(a.size_byte) * 37;
    const uint8_t fault = a.variant >> 4;  // 0 none, 1 extension, 2 not hex, 3 line too long,
                                           // 4 bad chunk end, 5 upper case, 6 leading zeros
    auto frame = [&](const std::string& s) {
        c.wire += s;
        c.offset_of.insert(c.offset_of.end(), s.size(), -1);
    };
    uint32_t k = uint32_t(from), index = 0;
    while (k < g_length) {
        const uint32_t n = std::min(size, g_length - k);
        char hex[16];
        std::snprintf(hex, sizeof hex, fault == 5 ? "%X" : "%x", n);
        std::string line = hex;
        const bool here = index == a.fault_at;
        if (fault == 6) line = std::string(a.fault_at % 8, '0') + line;
        if (here && fault == 1) line += ";x=1";
        if (here && fault == 2) line = "z" + line;
        if (here && fault == 3) line = std::string(16, '0') + line;
        frame(line + "\r\n");
        if (here && (fault == 1 || fault == 2)) {
            // the source takes a size line that is not all hex digits for the last chunk
            c.ends.push_back({c.wire.size(), int32_t(k), false});
        }
        for (uint32_t i = 0; i < n; ++i) {
            c.wire += char(stream_byte(k + i));
            c.offset_of.push_back(int32_t(k + i));
        }
        frame(here && fault == 4 ? "\r\r" : "\r\n");
        k += n;
        ++index;
    }
    frame("0\r\n");
    c.ends.push_back({c.wire.size(), int32_t(k), false});
    std::string trailers;
    if (a.variant & 8) trailers = "X-T: 1\r\n";
    frame(trailers + "\r\n");
}

void make_answer(Conn& c, int32_t range)
{
    const Answer& a = g_answers[c.answer];
    std::string extra;
    for (const auto& l : a.lines) extra += l + "\r\n";
    const bool framing_lines = has(extra, "Content-Length: ") ||
                               has(extra, "Content-Range: bytes ") ||
                               has(extra, "Transfer-Encoding: chunked");
    std::string h;
    int32_t from = range;  // the stream offset where the body starts
    const int64_t rest = int64_t(g_length) - range;
    switch (a.kind) {
        case kRange: {
            int64_t v = a.lie ? rest + int(a.size_byte) - 128 : rest;
            int digits = 0;
            h = "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                number_text(v, a.variant, &digits) + "\r\n";
            if (a.variant & 8)
                h += "Content-Range: bytes " + std::to_string(range) + "-" +
                     std::to_string(int64_t(g_length) - 1) + "/" + std::to_string(g_length) +
                     "\r\n";
            const bool ok = v > 0 && digits <= 10 && range + v <= INT32_MAX;
            c.expect = ok ? 1 : -1;
            if (ok) c.expect_len = int32_t(range + v);
            break;
        }
        case kWhole: {
            int64_t v = a.lie ? int64_t(g_length) + int(a.size_byte) - 128 : g_length;
            int digits = 0;
            h = "HTTP/1.0 200 OK\r\nContent-Length: " + number_text(v, a.variant, &digits) + "\r\n";
            from = 0;
            const bool ok = v > 0 && digits <= 10;
            c.expect = ok ? 1 : -1;
            if (ok) c.expect_len = int32_t(v);
            break;
        }
        case kCrange: {
            int64_t last = int64_t(g_length) - 1 + (a.lie ? int(a.size_byte) - 128 : 0);
            h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(range) +
                "-" + std::to_string(last) + "/" + std::to_string(g_length) + "\r\n";
            const int64_t n = last - range + 1;
            const bool ok = last >= 0 && n > 0 && range + n <= INT32_MAX;
            c.expect = ok ? 1 : -1;
            if (ok) c.expect_len = int32_t(range + n);
            break;
        }
        case kChunked:
        case kChunkedAll: {
            const bool whole = a.kind == kChunkedAll || range == 0;
            h = whole ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
            h += (a.variant & 1) ? "Connection: close\r\nTransfer-Encoding: chunked\r\n"
                                 : "Transfer-Encoding: chunked\r\n";
            if (whole) from = 0;
            c.expect = 1;
            c.expect_len = whole ? 0 : range;
            if (whole && range == 0) c.expect_len = 0;
            break;
        }
        case kLines:
            break;
        case kError: {
            static const int codes[] = {100, 201, 204, 301, 302, 304, 400, 403,
                                        404, 416, 500, 503, 207, 299, 199, 600};
            const char* page = "<html>error page</html>";
            h = "HTTP/1.1 " + std::to_string(codes[a.variant & 15]) +
                " Error\r\nContent-Length: " + std::to_string(std::strlen(page)) + "\r\n";
            h += extra + "\r\n";
            c.header_end = h.size();
            c.wire = h + page;
            c.offset_of.assign(std::strlen(page), -1);
            c.expect = -1;
            return;
        }
        case kBadStatus: {
            static const char* lines[] = {"HTTP/1.1 20 OK",  "HTTP/2 206 Partial", "HTTP/1.x 206 P",
                                          "http/1.1 206 P",  "HTTP/1.1  206 P",    "HTTP/1.1 2O6 P",
                                          "HTTP/1.1 -206 P", "ICY 200 OK"};
            h = std::string(lines[a.variant & 7]) + "\r\nContent-Length: " + std::to_string(rest) +
                "\r\n";
            c.expect = -1;
            break;
        }
    }
    if (a.kind == kLines) {
        // the lines as they stand, the status with them: the framing follows what they say
        h = extra + "\r\n";
        if (status_of(h) == 200) from = 0;
        const bool plain = has(h, "Content-Length: ") || has(h, "Content-Range: bytes ");
        if (!plain && has(h, "Transfer-Encoding: chunked")) g_taint = true;
        c.expect = 0;
    } else {
        h += extra + "\r\n";
        if (framing_lines && a.kind != kBadStatus) {
            // lines of the input that frame the body: what the source then takes is open
            c.expect = 0;
            c.expect_len = -1;
            if (a.kind == kChunked || a.kind == kChunkedAll) g_taint = true;
        }
    }
    c.header_end = h.size();
    c.wire = h;
    if (c.expect == 1 && a.kind != kChunked && a.kind != kChunkedAll)
        g_ends.push_back(c.expect_len);
    if (a.kind == kChunked || a.kind == kChunkedAll)
        body_chunked(c, a, from);
    else
        body_plain(c, from);
    if (a.early) {
        const size_t keep = std::min(c.wire.size(), c.header_end + a.stop);
        c.wire.resize(keep);
        c.offset_of.resize(keep - c.header_end);
    }
}

// ---- the fuzz input -----------------------------------------------------------------------

struct Read {
    long offset;
    size_t size;
};

void parse(input& in, std::vector<Read>* reads)
{
    const uint8_t s = in.byte();
    const unsigned shift = s & 3;
    g_length = uint32_t(in.byte() | (in.byte() << 8)) << shift;
    const uint8_t counts = in.byte();
    const size_t nanswers = 1 + (counts & 7);
    const size_t nreads = 1 + ((counts >> 3) & 15);
    static const uint32_t cuts[] = {0, 1, 3, 16, 100, 512, 1000, 7};
    g_answers.clear();
    for (size_t i = 0; i < nanswers; ++i) {
        Answer a;
        const uint8_t k = in.byte();
        a.kind = k & 7;
        a.early = k & 8;
        a.lie = k & 16;
        a.cut = cuts[k >> 5];
        a.variant = in.byte();
        a.size_byte = in.byte();
        a.fault_at = in.byte();
        if (a.early) a.stop = uint32_t(in.byte() | (in.byte() << 8));
        const std::string text = in.bytes(in.byte());
        std::string line;
        for (char ch : text) {
            if (ch == '\n') {
                // an empty line would end the header
                if (!line.empty()) a.lines.push_back(line);
                line.clear();
            } else if (ch != '\r') {
                line += ch;
            }
        }
        if (!line.empty()) a.lines.push_back(line);
        g_answers.push_back(a);
    }
    reads->clear();
    for (size_t i = 0; i < nreads; ++i) {
        const uint32_t off = uint32_t(in.byte() | (in.byte() << 8)) << shift;
        const size_t size = 1 + size_t(in.byte()) * 16;
        reads->push_back({long(off), size});
    }
}

}  // namespace

// ---- the wrapped calls --------------------------------------------------------------------

extern "C" {

__attribute__((format(printf, 4, 5))) void __wrap_vornaLogPrint(int, int, const char*,
                                                                const char* fmt, ...)
{
    if (!g_trace) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

void __wrap_OsalMSleep(uint32_t)
{
    if (g_free) {
        std::this_thread::yield();
        return;
    }
    if (g_trace)
        std::fprintf(stderr, "sleep on %s, state %d\n", on_reader() ? "reader" : "thread",
                     g_source ? int(g_source->dl_state()) : -1);
    if (on_reader()) {
        if (g_done) {
            if (g_built != nullptr) g_built->Disconnect();
            return;
        }
        {
            std::unique_lock<std::mutex> l(g_m);
            g_thread_idle = false;
            g_reader_waiting = true;
            g_cv.notify_all();
            const bool rested =
                g_cv.wait_for(l, std::chrono::seconds(5), [] { return g_thread_idle || g_free; });
            g_reader_waiting = false;
            // the download loop never spins without a sleep
            ZOR_FUZZ_CHECK(rested);
        }
        if (++g_sleeps > kSleepBudget || g_refused) g_done = true;
        return;
    }
    for (auto& c : g_conns) c.slept = c.slept || c.open;
    std::unique_lock<std::mutex> l(g_m);
    g_thread_idle = true;
    g_cv.notify_all();
    g_cv.wait(l, [] { return g_free || !g_thread_idle; });
}

int __wrap_lwip_socket(int, int, int)
{
    thread_gate();
    ++g_open_socks;
    g_conns.emplace_back();
    return kSockBase + int(g_conns.size()) - 1;
}

Conn* conn_of(int s)
{
    const int i = s - kSockBase;
    ZOR_FUZZ_CHECK(i >= 0 && size_t(i) < g_conns.size());
    return &g_conns[size_t(i)];
}

int __wrap_lwip_connect(int s, const void*, uint32_t)
{
    thread_gate();
    Conn* c = conn_of(s);
    ZOR_FUZZ_CHECK(c->open);
    if (g_next_answer >= g_answers.size()) {
        c->answer = SIZE_MAX;
        g_refused = true;
        lwip_sim_set_errno(111);
        return -1;
    }
    c->answer = g_next_answer++;
    return 0;
}

int __wrap_lwip_setsockopt(int s, int, int, const void*, uint32_t)
{
    conn_of(s);
    return 0;
}

lws_ssize_t __wrap_lwip_write(int s, const void* data, size_t size)
{
    thread_gate();
    Conn* c = conn_of(s);
    ZOR_FUZZ_CHECK(c->open && c->answer != SIZE_MAX && !c->asked);
    const std::string req(static_cast<const char*>(data), size);
    ZOR_FUZZ_CHECK(req.compare(0, 17, "GET /m HTTP/1.1\r\n") == 0);
    const size_t at = req.find("\r\nRange: bytes=");
    ZOR_FUZZ_CHECK(at != std::string::npos);
    long range = -1;
    ZOR_FUZZ_CHECK(std::sscanf(req.c_str() + at + 15, "%ld-", &range) == 1);
    ZOR_FUZZ_CHECK(range >= 0);
    ZOR_FUZZ_CHECK(req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0);
    c->asked = true;
    make_answer(*c, int32_t(range));
    if (g_trace)
        std::fprintf(stderr, "answer %zu (kind %d) from %ld: %zu bytes, expect %d length %d\n",
                     c->answer, int(g_answers[c->answer].kind), range, c->wire.size(), c->expect,
                     int(c->expect_len));
    return lws_ssize_t(size);
}

lws_ssize_t __wrap_lwip_read(int s, void* mem, size_t len)
{
    thread_gate();
    Conn* c = conn_of(s);
    ZOR_FUZZ_CHECK(c->open && c->asked);
    ZOR_FUZZ_CHECK(len > 0);
    if (c->pos >= c->header_end && !c->body_read && c->pos == c->header_end) {
        // the first read past the header: the source has taken it
        c->body_read = true;
        ZOR_FUZZ_CHECK(c->expect != -1);
        if (c->expect == 1) ZOR_FUZZ_CHECK(g_source->content_len() == c->expect_len);
    }
    const Answer& a = g_answers[c->answer];
    size_t n = std::min(len, c->wire.size() - c->pos);
    if (a.cut != 0) n = std::min<size_t>(n, a.cut);
    if (n == 0) return 0;
    std::memcpy(mem, c->wire.data() + c->pos, n);
    // the body bytes of the read, in runs of consecutive offsets
    int32_t run = -1, next = -1;
    for (size_t i = std::max(c->pos, c->header_end); i < c->pos + n; ++i) {
        const int32_t k = c->offset_of[i - c->header_end];
        if (k >= 0 && k == next) {
            ++next;
            continue;
        }
        add_sent(run, next);
        run = next = k;
        if (k >= 0) ++next;
    }
    add_sent(run, next);
    c->pos += n;
    for (auto& e : c->ends) {
        if (e.seen || c->pos < e.at) continue;
        e.seen = true;
        g_ends.push_back(e.offset);
    }
    return lws_ssize_t(n);
}

int __wrap_lwip_close(int s)
{
    Conn* c = conn_of(s);
    ZOR_FUZZ_CHECK(c->open);
    c->open = false;
    --g_open_socks;
    // a header the source must take was read whole and no body after it
    if (c->asked && c->expect == 1 && c->pos == c->header_end && !c->body_read && !c->slept &&
        !g_done && !g_free)
        ZOR_FUZZ_CHECK(!"a valid header was refused");
    return 0;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        quiet_stdout();
        return true;
    }();
    (void)once;
    input in(data, size);
    std::vector<Read> reads;
    parse(in, &reads);
    g_conns.clear();
    g_conns.reserve(64);
    g_sent.clear();
    g_ends.clear();
    g_taint = false;
    g_refused = false;
    g_next_answer = 0;
    g_open_socks = 0;
    g_sleeps = 0;
    g_done = false;
    g_reader = std::this_thread::get_id();
    const uint32_t blocks = os_sim_mem_blocks();
    {
        std::lock_guard<std::mutex> l(g_m);
        g_free = false;
        g_reader_waiting = false;
        g_thread_idle = false;
    }

    // the download thread reads the source's length while the constructor still waits
    void* room = ::operator new(sizeof(HttpSource));
    g_source = static_cast<HttpSource*>(room);
    auto* source = new (room) HttpSource("http://127.0.0.1:8080/m");
    g_built = source;
    if (g_done) source->Disconnect();
    std::vector<char> buf;
    for (const Read& r : reads) {
        buf.assign(r.size, 0);
        const int32_t got = source->ReadAt(r.offset, buf.data(), r.size);
        if (g_trace)
            std::fprintf(stderr, "ReadAt(%ld, %zu) = %d, length %d\n", r.offset, r.size, int(got),
                         int(source->content_len()));
        ZOR_FUZZ_CHECK(got <= int32_t(r.size));
        if (got > 0 && !g_taint) {
            for (int32_t i = 0; i < got; ++i) {
                const int64_t k = r.offset + i;
                ZOR_FUZZ_CHECK(was_sent(k));
                ZOR_FUZZ_CHECK(uint8_t(buf[size_t(i)]) == stream_byte(uint32_t(k)));
            }
        }
        if (got == 0 && !g_taint) {
            bool end = false;
            for (int32_t e : g_ends) end = end || r.offset >= e;
            bool open_ended = false;
            for (const auto& c : g_conns) open_ended = open_ended || (c.asked && c.expect == 0);
            ZOR_FUZZ_CHECK(end || open_ended);
        }
        long len = 0;
        if (source->GetLength(&len) == 0) ZOR_FUZZ_CHECK(len > 0);
    }

    {
        std::lock_guard<std::mutex> l(g_m);
        g_free = true;
        g_cv.notify_all();
    }
    delete source;
    g_source = nullptr;
    g_built = nullptr;
    if (g_trace)
        std::fprintf(stderr, "sleeps %u, connections %zu, done %d\n", g_sleeps, g_conns.size(),
                     int(g_done));
    ZOR_FUZZ_CHECK(g_open_socks == 0);
    ZOR_FUZZ_CHECK(os_sim_mem_blocks() == blocks);
    return 0;
}
