// The HTTP data source: a download thread fills a 256 KiB ring with the body of HTTP/1.1 GET
// requests (each with a Range header), and readers are served from the ring, whole or not at
// all. A read outside the window makes the thread reconnect 512 bytes before the wanted offset.
//
// Who writes what: the download thread alone the socket, the TLS context, write_idx_, dl_pos_,
// content_len_, chuncked_, last_chunk_ and dl_state_ (readers move the state only from 1 or 2
// through seek_pending_, and ask for a close through reset_request_); readers, under lock_,
// read_idx_, base_idx_ and cache_start_, and they reset the window only while the thread has
// no connection (state 2 or below). Every field both sides touch is atomic.

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "http_source.h"
#include "http_tls.h"
#include "mediafw_net.h"

#define LOG_TAG "ZiriZiduSource"

namespace vorna::media {

namespace {

// Ring indexes wrap with a bitwise and instead of a modulo, which works only while kCacheSize is a
// power of two: for 262144 bytes the mask is 262143.
constexpr uint32_t kMask = HttpSource::kCacheSize - 1;
// A read up to this many bytes past the download position waits for the running connection to
// reach it; one further ahead reconnects.
constexpr int32_t kFarAhead = 16384;
// When a read has to wait, the read position is pulled up to no more than this far behind the
// download position, so old bytes stop blocking the ring.
constexpr int32_t kReaderLead = 32768;
constexpr int kSeekBack = 512;
// In milliseconds. It bounds how long a silent server can hold the download thread in one socket
// call, and so how soon the thread looks at reset_request_ and thread_alive_ again.
constexpr int kTimeoutMs = 1500;

const char* text_or_empty(const char* s)
{
    return s ? s : "";
}

}  // namespace

// Passes the owner's result on. HttpSource::ThreadLoop keeps its own inner loop and comes back
// only once thread_alive_ is false, so the value is then false as well.
bool DownloadThread::ThreadLoop()
{
    if (owner_ == nullptr) return true;
    return owner_->ThreadLoop();
}

// ---- construction -----------------------------------------------------------------------------

HttpSource::HttpSource(const char* url)
{
    // Set before the early returns below, so name_ is a valid string even for a null URL.
    name_[0] = 0;
    Http_InitHttpSourceParams();
    vornaLogPrint(3, 0, LOG_TAG, "+HttpSource %s", text_or_empty(url));
    if (url == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "HttpSource url=NULL");
        return;
    }
    cache_ = static_cast<uint8_t*>(OsalMemAlloc(kCacheSize, LOG_TAG, __LINE__));
    tls_ = nullptr;
    is_https_ = false;
    chuncked_.store(false);
    if (strncasecmp(url, "https", 5) == 0) {
        is_https_ = true;
        vornaLogPrint(3, 0, LOG_TAG, "is_https_");
    }
    snprintf(name_, sizeof name_, "HttpSource(%s)", url);
    if (cache_ == nullptr) {
        // without its ring the source cannot work: Check reports it unusable
        vornaLogPrint(6, 0, LOG_TAG, "OsalMemAlloc fail %s", url);
        return;
    }
    // the URL's parts are in place before the thread that reads them runs
    parse_result_ = Http_GetTheHostPort(url);
    thread_ = new DownloadThread(this);
    // If the thread does not start, the constructor returns without calling HttpSource_HttpOpen,
    // which would otherwise sit through its full wait for a header that nobody fetches.
    if (thread_->Start("zirizidu", -16, 0) != 0) {
        vornaLogPrint(6, 0, LOG_TAG, "Failed to open url '%s'. (%s)", url,
                      strerror(mfw_last_error()));
        thread_.clear();
        return;
    }
    // Blocks the constructor until the response header is known or about ten seconds have passed.
    // A success here does not prove that data is available; Check does that.
    if (HttpSource_HttpOpen(url) != 0)
        vornaLogPrint(6, 0, LOG_TAG, "Failed to open url '%s'. (%s)", url,
                      strerror(mfw_last_error()));
}

HttpSource::~HttpSource()
{
    vornaLogPrint(3, 0, LOG_TAG, "~HttpSource %s", text_or_empty(path_));
    // Clears the flags first, so that the thread can see them and leave its loop while
    // RequestExitAndWait waits for it.
    Disconnect();
    // the thread leaves its loop (and closes its connection) before the ring goes
    if (thread_) thread_->RequestExitAndWait();
    Http_DestoryHttpSourceParams();
    thread_.clear();
}

// Brings the fields to the state before any connection. thread_alive_ has to be true before the
// thread starts, or its loop would end at the first test.
void HttpSource::Http_InitHttpSourceParams()
{
    seek_pending_.store(0);
    reset_request_.store(0);
    host_ = nullptr;
    path_ = nullptr;
    port_ = 80;
    // -1 marks "no socket"; Http_CloseSockHandle closes only values from 0 up, so it can be called
    // before the first connect and repeatedly.
    sock_ = -1;
    thread_alive_.store(true);
    reading_enabled_.store(true);
    Http_ResetHttpSourceParams(0);
    dl_state_.store(0);
}

// Runs after the thread has ended, so closing the connection and freeing the ring and the strings
// cannot collide with a download. The pointers are cleared to keep them from being used or freed
// again.
void HttpSource::Http_DestoryHttpSourceParams()
{
    Http_CloseSockHandle();
    OsalMemFree(host_);
    OsalMemFree(path_);
    OsalMemFree(cache_);
    host_ = nullptr;
    path_ = nullptr;
    cache_ = nullptr;
}

// ---- interface ----------------------------------------------------------------------------------

int32_t HttpSource::Check() const
{
    // content_len_ is -1 until a header has been parsed and again after each window reset. For a
    // chunked body it starts at the range start, 0 on the first open, so the source counts as
    // ready only after one complete chunk.
    return cache_ != nullptr && content_len_.load() > 0 ? kStatusOk : kStatusNoInit;
}

int32_t HttpSource::GetLength(long* size)
{
    // Read once, so the value tested is the value returned even if the thread changes it
    // meanwhile. With a chunked body it is the length received so far and grows with each chunk.
    int32_t len = content_len_.load();
    if (len <= 0) return kStatusNoInit;
    *size = long(len);
    return kStatusOk;
}

long HttpSource::GetCachedDataSize(long* final_status)
{
    *final_status = 0;
    // Bytes between the read and write positions, correct across the wrap: with write_idx_ 100 and
    // read_idx_ 262044 the masked difference is 200.
    return long((write_idx_.load(std::memory_order_acquire) - read_idx_.load()) & kMask);
}

void HttpSource::Disconnect()
{
    vornaLogPrint(3, 0, LOG_TAG, "Disconnect %s", text_or_empty(path_));
    // Stops the download loop and the WaitStep waits. It does not wait for the thread, which may
    // still sit in a socket call until that returns.
    thread_alive_.store(false, std::memory_order_release);
    // Ends the retry loop in ReadAt. The first attempt does not look at this flag, so bytes
    // already in the ring can still be delivered.
    reading_enabled_.store(false, std::memory_order_release);
    // The connection belongs to the download thread, which closes it as it leaves its loop;
    // without a running thread it is closed here.
    if (!thread_ || !thread_->IsRunning()) Http_CloseSockHandle();
}

// Returns the number of bytes copied, 0 at the end of the stream, or an error status;
// kStatusWouldBlock means the data did not arrive within the retries. A read near the end is
// shortened to what the stream still has.
int32_t HttpSource::ReadAt(long offset, void* data, size_t size)
{
    if (data == nullptr || size == 0) {
        vornaLogPrint(6, 0, LOG_TAG, "invalid param.(%p, %d) %s", data, int(size),
                      text_or_empty(path_));
        return kStatusInvalidOperation;
    }
    if (offset < 0) return kStatusBadValue;
    if (cache_ == nullptr) return kStatusNoInit;
    // The full count also tells Http_ReadSockInternal that this read is fresh. Since the count
    // drops only after a retry, the first two attempts both see it.
    read_retries_ = kReadRetries;
    int32_t r = Http_ReadSockInternal(offset, data, size);
    while (r == kStatusWouldBlock && read_retries_ >= 1 && reading_enabled_.load()) {
        OsalMSleep(10);
        r = Http_ReadSockInternal(offset, data, size);
        --read_retries_;
    }
    return r;
}

// ---- the ring
// ------------------------------------------------------------------------------------

uint32_t HttpSource::RingIndexOf(int32_t offset) const
{
    // Valid for offsets inside the window, where cache_start_ is the stream offset of the byte at
    // base_idx_. With base_idx_ 262000 and cache_start_ 1000, offset 1200 gives 262200, which
    // wraps to 56.
    return (base_idx_.load() + uint32_t(offset - cache_start_.load())) & kMask;
}

uint32_t HttpSource::FreeSpace() const
{
    // One byte stays unused, so that equal indexes can mean an empty ring: with both at 0 there
    // are 262143 bytes free, and with write_idx_ at 262143 there are none. The acquire pairs with
    // the release in TrimHistory, so space is seen as free only after the reader has copied out of
    // it.
    return (base_idx_.load(std::memory_order_acquire) - 1 - write_idx_.load()) & kMask;
}

// Limits the bytes kept behind the read position, which allow short backward reads without a
// reconnect. Giving up the excess is what makes room for the download thread. Called with lock_
// held, after any copy out of the ring.
void HttpSource::TrimHistory()
{
    uint32_t history = (read_idx_.load() - base_idx_.load()) & kMask;
    if (history <= kMaxHistory) return;
    uint32_t e = history - kMaxHistory;
    // cache_start_ and base_idx_ must move by the same amount, or RingIndexOf would map offsets to
    // the wrong bytes.
    cache_start_.store(cache_start_.load() + int32_t(e));
    base_idx_.store((base_idx_.load() + e) & kMask, std::memory_order_release);
}

// Empties the window and points it at a new start, from which Http_PostReGetCmd builds the next
// Range header. For offset 5000 the start is 4488; for 512 or less it is 0. The thread must not be
// downloading meanwhile, since it moves write_idx_ and dl_pos_ itself.
void HttpSource::Http_ResetHttpSourceParams(long offset)
{
    // -1 means the length is unknown; readers then skip the end-of-stream checks instead of
    // reporting an end.
    content_len_.store(-1);
    int32_t start = offset > kSeekBack ? int32_t(offset - kSeekBack) : 0;
    dl_pos_.store(start);
    cache_start_.store(start);
    range_start_.store(start);
    chuncked_.store(false);
    last_chunk_.store(false);
    read_idx_.store(0);
    write_idx_.store(0);
    base_idx_.store(0, std::memory_order_release);
}

// Appends received bytes to the ring. The caller must have limited n to FreeSpace, because nothing
// here stops the write from running over bytes that readers may still want.
void HttpSource::StoreBytes(const uint8_t* bytes, uint32_t n)
{
    // Bytes ahead of the requested range are dropped without moving dl_pos_, which already stands
    // at the range start. With skip_ 700 and 1000 bytes received, 300 are stored.
    if (skip_ > 0) {
        uint32_t s = n < skip_ ? n : skip_;
        skip_ -= s;
        bytes += s;
        n -= s;
    }
    if (n == 0) return;
    uint32_t w = write_idx_.load();
    // Splits the copy at the end of the ring: at index 262000, 500 bytes become 144 at the end and
    // 356 at the start.
    uint32_t first = kCacheSize - w < n ? kCacheSize - w : n;
    memcpy(cache_ + w, bytes, first);
    memcpy(cache_, bytes + first, n - first);
    // Published after the bytes are in place, and before dl_pos_. A reader that sees the new
    // dl_pos_ therefore also sees a write_idx_ that covers it.
    write_idx_.store((w + n) & kMask, std::memory_order_release);
    dl_pos_.store(dl_pos_.load() + int32_t(n), std::memory_order_release);
}

// ---- socket and TLS
// ---------------------------------------------------------------------------------

int HttpSource::Http_Read(void* buf, size_t len)
{
    if (tls_ != nullptr) return http_tls_read(tls_, buf, len);
    return int(lwip_read(sock_, buf, len));
}

int HttpSource::Http_Write(const void* buf, size_t len)
{
    if (tls_ != nullptr) return http_tls_write(tls_, buf, len);
    return int(lwip_write(sock_, buf, len));
}

void HttpSource::Http_CloseSockHandle()
{
    vornaLogPrint(3, 0, LOG_TAG, "Http_CloseSockHandle %s", text_or_empty(path_));
    // The TLS context goes first, while the socket it was created for is still open. Clearing the
    // handles makes a second call harmless.
    if (tls_ != nullptr) {
        http_tls_close(tls_);
        http_tls_free(tls_);
        tls_ = nullptr;
    }
    if (sock_ >= 0) {
        lwip_close(sock_);
        sock_ = -1;
    }
    // These flags describe the closed connection. Left set, they would make a reader treat the
    // next response as chunked, or as finished, before its header is read.
    chuncked_.store(false);
    last_chunk_.store(false);
}

// Splits the URL into host_, port_ and path_. For "//host:8080/a.mp3" after the scheme these are
// "host", 8080 and "/a.mp3"; without a port, 443 or 80 is used. On failure host_ and path_ are
// never left half set by the allocations.
int32_t HttpSource::Http_GetTheHostPort(const char* url)
{
    port_ = is_https_ ? 443 : 80;
    const char* host = strstr(url, "//");
    if (host == nullptr) return kStatusUnknownError;
    host += 2;
    const char* slash = strchr(host, '/');
    const char* colon = strchr(host, ':');
    const char* host_end;
    const char* rest;
    // A colon counts as a port separator only ahead of the first slash; in "//host/a:b" it belongs
    // to the path.
    if (colon != nullptr && (slash == nullptr || colon < slash)) {
        host_end = colon;
        const char* port_end = slash ? slash : url + strlen(url);
        size_t n = size_t(port_end - colon - 1);
        char* port_text = static_cast<char*>(OsalMemAlloc(n + 1, LOG_TAG, __LINE__));
        if (port_text == nullptr) {
            vornaLogPrint(6, 0, LOG_TAG, "[host2]mem fail, want size=%d", int(n + 1));
            return kStatusNoMemory;
        }
        memcpy(port_text, colon + 1, n);
        port_text[n] = 0;
        port_ = atoi(port_text);
        OsalMemFree(port_text);
        rest = port_end;
    } else {
        host_end = slash ? slash : url + strlen(url);
        rest = host_end;
    }
    OsalMemFree(host_);
    OsalMemFree(path_);
    // Cleared at once, because a failed host allocation below returns early and would otherwise
    // leave path_ pointing at freed memory.
    path_ = nullptr;
    size_t hn = size_t(host_end - host);
    host_ = static_cast<char*>(OsalMemAlloc(hn + 1, LOG_TAG, __LINE__));
    if (host_ == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "[host1]mem fail, want size=%d", int(hn + 1));
        return kStatusNoMemory;
    }
    memcpy(host_, host, hn);
    host_[hn] = 0;
    size_t pn = strlen(rest);
    path_ = static_cast<char*>(OsalMemAlloc(pn + 1, LOG_TAG, __LINE__));
    if (path_ == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "[host3]mem fail, want size = %d", int(pn + 1));
        OsalMemFree(host_);
        host_ = nullptr;
        return kStatusNoMemory;
    }
    // The extra byte copies the terminator.
    memcpy(path_, rest, pn + 1);
    return kStatusOk;
}

int32_t HttpSource::Http_GetTheSocketId()
{
    // Each attempt starts from nothing. A failed connect or handshake below can leave a TLS
    // context or a socket behind, and this call removes it on the next try.
    Http_CloseSockHandle();
    if (is_https_ && tls_ == nullptr) {
        // Gets the address of sock_ rather than its value, since the socket is not created until
        // further down.
        tls_ = http_tls_new(&sock_);
        if (tls_ == nullptr) {
            vornaLogPrint(6, 0, LOG_TAG, "ERROR: http_tls_new");
            return last_connect_ = kStatusUnknownError;
        }
    }
    mfw_hostent* he = lwip_gethostbyname(host_);
    if (he == nullptr || he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "gethostbyname [%s] fail", host_);
        return last_connect_ = kStatusUnknownError;
    }
    mfw_sockaddr_in addr;
    mfw_set_address(&addr, he, uint16_t(port_));
    sock_ = lwip_socket(MFW_AF_INET, MFW_SOCK_STREAM, MFW_IPPROTO_TCP);
    if (sock_ < 0) {
        sock_ = -1;
        return last_connect_ = kStatusNoConnection;
    }
    int r = lwip_connect(sock_, reinterpret_cast<const mfw_sockaddr*>(&addr), sizeof addr);
    if (r != 0) {
        lwip_close(sock_);
        sock_ = -1;
        vornaLogPrint(6, 0, LOG_TAG, "connect fail, ret %d %s", r, path_);
        return last_connect_ = kStatusUnknownError;
    }
    // Set ahead of the handshake, so that it is bounded too. The connect above has already
    // happened and is not covered by these timeouts.
    int timeout = kTimeoutMs;
    lwip_setsockopt(sock_, MFW_SOL_SOCKET, MFW_SO_RCVTIMEO, &timeout, sizeof timeout);
    lwip_setsockopt(sock_, MFW_SOL_SOCKET, MFW_SO_SNDTIMEO, &timeout, sizeof timeout);
    if (tls_ != nullptr && http_tls_handshake(tls_, host_) != 0) {
        vornaLogPrint(6, 0, LOG_TAG, "ERROR: http_tls_handshake %s", path_);
        return last_connect_ = kStatusTlsHandshakeFailed;
    }
    return last_connect_ = kStatusOk;
}

// Asks for everything from range_start_ to the end of the stream. Needs a connection from
// Http_GetTheSocketId, as well as host_ and path_.
int32_t HttpSource::Http_PostReGetCmd()
{
    static const char kFormat[] =
        "GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%d-\r\nConnection: Keep-Alive\r\n\r\n";
    if (sock_ < 0) return kStatusNoConnection;
    // The format's size already includes its terminator, and the extra 33 bytes more than cover
    // the offset, which has at most ten digits, so the request is not cut short.
    size_t n = sizeof kFormat + strlen(path_) + strlen(host_) + 33;
    char* req = static_cast<char*>(OsalMemAlloc(n, LOG_TAG, __LINE__));
    if (req == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "OsalMemAlloc fail %s", path_);
        return kStatusNoMemory;
    }
    int len = snprintf(req, n, kFormat, path_, host_, int(range_start_.load()));
    int r = Http_Write(req, size_t(len));
    OsalMemFree(req);
    if (r < 1) {
        vornaLogPrint(6, 0, LOG_TAG, "send http request fail, ret %d %s", r, path_);
        return kStatusUnknownError;
    }
    return kStatusOk;
}

// ---- the response header
// --------------------------------------------------------------------------

namespace {

// The status code of "HTTP/1.x NNN ...", or -1.
int status_code(const char* header)
{
    // The tests run left to right and stop at the first mismatch, so a short header ends at its
    // terminator and is not read past. For "HTTP/1.1 206 " the loop below builds 2, 20, 206.
    if (strncmp(header, "HTTP/1.", 7) != 0 || header[7] < '0' || header[7] > '9' ||
        header[8] != ' ')
        return -1;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (header[i] < '0' || header[i] > '9') return -1;
        code = code * 10 + (header[i] - '0');
    }
    return code;
}

// The decimal number at text up to the first character that is not a digit, into a copy of at
// most 15 characters; false when there is none or it does not fit 31 bits.
bool parse_number(const char* text, const char* end, int64_t* out)
{
    const char* p = text;
    while (p < end && *p == ' ') ++p;
    const char* q = p;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    // Ten digits at most keep the sum far from overflowing 64 bits. Ten can still be too large for
    // an offset, such as 3000000000, which the INT32_MAX test refuses. On failure the caller's
    // value is untouched.
    if (q == p || q - p > 10) return false;
    int64_t v = 0;
    for (; p < q; ++p) v = v * 10 + (*p - '0');
    if (v > INT32_MAX) return false;
    *out = v;
    return true;
}

}  // namespace

// Turns the response's length into content_len_, the absolute end offset of the stream.
// Content-Length is used first and Content-Range only without it. Http_ReadHeaderData must have
// set skip_ beforehand, because that decides where the body starts.
int32_t HttpSource::Http_ParseHeaderDataUnchunked(const char* header)
{
    static const char kLength[] = "Content-Length: ";
    static const char kRange[] = "Content-Range: bytes ";
    int64_t n = 0;
    const char* at = strstr(header, kLength);
    if (at != nullptr) {
        at += sizeof kLength - 1;
        const char* end = strstr(at, "\r\n");
        size_t tn = end ? size_t(end - at) : strlen(at);
        char* text = static_cast<char*>(OsalMemAlloc(tn + 1, LOG_TAG, __LINE__));
        if (text == nullptr) {
            vornaLogPrint(6, 0, LOG_TAG, "content_len malloc fail");
            return kStatusUnknownError;
        }
        memcpy(text, at, tn);
        text[tn] = 0;
        bool ok = parse_number(text, text + tn, &n);
        OsalMemFree(text);
        if (!ok) return kStatusUnknownError;
        vornaLogPrint(3, 0, LOG_TAG, "audio content len: %d", int(n));
    } else if ((at = strstr(header, kRange)) != nullptr) {
        at += sizeof kRange - 1;
        const char* dash = strchr(at, '-');
        const char* slash = dash ? strchr(dash, '/') : nullptr;
        const char* eol = strstr(at, "\r\n");
        // The slash has to stand on the same header line, or the numbers would be taken from some
        // later line.
        if (dash == nullptr || slash == nullptr || (eol != nullptr && slash > eol))
            return kStatusUnknownError;
        size_t bn = size_t(dash - at), en = size_t(slash - dash - 1);
        char* bgn = static_cast<char*>(OsalMemAlloc(bn + 1, LOG_TAG, __LINE__));
        if (bgn == nullptr) {
            vornaLogPrint(6, 0, LOG_TAG, "content_bgn_len malloc fail");
            return kStatusUnknownError;
        }
        char* end = static_cast<char*>(OsalMemAlloc(en + 1, LOG_TAG, __LINE__));
        if (end == nullptr) {
            OsalMemFree(bgn);
            vornaLogPrint(6, 0, LOG_TAG, "content_end_len malloc fail");
            return kStatusWouldBlock;
        }
        memcpy(bgn, at, bn);
        bgn[bn] = 0;
        memcpy(end, dash + 1, en);
        end[en] = 0;
        int64_t first = 0, last = -1;
        bool ok = parse_number(bgn, bgn + bn, &first) && parse_number(end, end + en, &last);
        OsalMemFree(bgn);
        OsalMemFree(end);
        if (!ok) return kStatusUnknownError;
        vornaLogPrint(3, 0, LOG_TAG, "content_bgn_length %d", int(first));
        vornaLogPrint(3, 0, LOG_TAG, "content_end_length %d", int(last));
        // Both ends are inclusive: "4488-99999" means 95512 bytes. The total after the slash is
        // not used.
        n = last - first + 1;
        vornaLogPrint(3, 0, LOG_TAG, "audio content len: %d", int(n));
    } else {
        return kStatusUnknownError;
    }
    if (n <= 0) return kStatusUnknownError;
    // a 200 answer carries the whole stream from offset 0, whatever range was asked for
    int64_t base = skip_ > 0 ? 0 : range_start_.load();
    // Offsets are kept in 32 bits. For a range start of 4488 and 95512 body bytes the end is
    // 100000; a full answer of 100000 bytes with base 0 gives the same.
    if (base + n > INT32_MAX) return kStatusUnknownError;
    content_len_.store(int32_t(base + n), std::memory_order_release);
    return kStatusOk;
}

// Reads up to the blank line one byte at a time, so that no body byte is swallowed; the body
// readers continue exactly where this stops. It then decides between a body of known length and a
// chunked one.
int32_t HttpSource::Http_ReadHeaderData()
{
    vornaLogPrint(3, 0, LOG_TAG, "enter ReadHeaderData %s", path_);
    uint32_t size = 1024;
    char* buf = static_cast<char*>(OsalMemCalloc(size, LOG_TAG, __LINE__));
    if (buf == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "[first]mem fail, want size %d", int(size));
        return kStatusNoMemory;
    }
    uint32_t count = 0;
    int end_state = 0;
    int32_t result = kStatusOk;
    while (end_state != 4) {
        // Tested for each byte, so Disconnect stops a slowly arriving header too.
        if (sock_ < 0 || !thread_alive_.load()) {
            result = kStatusNoConnection;
            break;
        }
        char c;
        int r = Http_Read(&c, 1);
        if (r != 1) {
            vornaLogPrint(6, 0, LOG_TAG, "recv header fail,ret %d %s", r, path_);
            result = kStatusUnknownError;
            break;
        }
        buf[count++] = c;
        // end_state counts how much of "\r\n\r\n" has been matched; 4 ends the header, and a
        // character that does not continue the sequence sets it back to 0.
        if (c == '\r' && (end_state == 0 || end_state == 2))
            ++end_state;
        else if (c == '\n' && (end_state == 1 || end_state == 3))
            ++end_state;
        else
            end_state = 0;
        // Grows one byte early to keep room for the terminator: the first 1024-byte buffer is
        // replaced once it holds 1023 characters.
        if (count == size - 1) {
            if (size + 1024 > kMaxHeader) {
                // a header this long is no media server's answer
                buf[count] = 0;
                vornaLogPrint(6, 0, LOG_TAG, "header error %s", path_);
                result = kStatusUnknownError;
                break;
            }
            char* bigger = static_cast<char*>(OsalMemCalloc(size + 1024, LOG_TAG, __LINE__));
            if (bigger == nullptr) {
                buf[count] = 0;
                vornaLogPrint(3, 0, LOG_TAG, "failed response header(%d):\n%s %s", int(count), buf,
                              path_);
                vornaLogPrint(6, 0, LOG_TAG, "[second]mem fail, want size %d", int(size + 1024));
                result = kStatusNoMemory;
                break;
            }
            memcpy(bigger, buf, count);
            OsalMemFree(buf);
            buf = bigger;
            size += 1024;
        }
    }
    // The failures inside the loop break out to here, so the current buffer, first or enlarged, is
    // freed in one place.
    if (result != kStatusOk) {
        OsalMemFree(buf);
        return result;
    }
    buf[count] = 0;
    vornaLogPrint(3, 0, LOG_TAG, "response_header: %s", buf);
    // Only a whole answer (200) or a partial one (206) carries the media; a 200 to a request
    // from a later offset starts at offset 0, so the bytes before the range are dropped.
    int code = status_code(buf);
    skip_ = 0;
    // StoreBytes uses this count up while the body arrives. Asked from 4488 and answered with 200,
    // it drops 4488 bytes, and the first one stored matches dl_pos_.
    if (code == 200 && range_start_.load() > 0) skip_ = uint32_t(range_start_.load());
    if (code != 200 && code != 206) {
        vornaLogPrint(6, 0, LOG_TAG, "header error %s", path_);
        result = kStatusUnknownError;
    } else if (strstr(buf, "Content-Length: ") != nullptr ||
               strstr(buf, "Content-Range: bytes ") != nullptr) {
        chuncked_.store(false);
        result = Http_ParseHeaderDataUnchunked(buf);
    } else if (strstr(buf, "Transfer-Encoding: chunked") != nullptr) {
        last_chunk_.store(false);
        // A chunked body has no total, so content_len_ starts where the body starts and grows by
        // each chunk's full size, dropped bytes included. It is stored before chuncked_, so that a
        // reader seeing the flag also sees a valid start value.
        content_len_.store(skip_ > 0 ? 0 : range_start_.load(), std::memory_order_release);
        chuncked_.store(true, std::memory_order_release);
        result = kStatusOk;
    } else {
        vornaLogPrint(6, 0, LOG_TAG, "header error %s", path_);
        result = kStatusUnknownError;
    }
    OsalMemFree(buf);
    if (result == kStatusOk)
        vornaLogPrint(3, 0, LOG_TAG, "%s audio content len: %d chuncked_: %d", path_,
                      int(content_len_.load()), int(chuncked_.load()));
    return result;
}

// ---- the body
// ---------------------------------------------------------------------------------------

int32_t HttpSource::Http_ReadChunkData(uint32_t want, uint32_t* got)
{
    if (got != nullptr) *got = 0;
    uint32_t n = FreeSpace();
    if (n > kRecvBufSize) n = kRecvBufSize;
    // Inside a chunk the read must stop at the chunk's end, or the line break and the next size
    // line would land in the ring as media data.
    if (chuncked_.load() && n > want) n = want;
    // A full ring is no error: readers are behind, so the call pauses and returns success with got
    // at 0, and the caller comes back.
    if (n == 0) {
        OsalMSleep(300);
        return kStatusOk;
    }
    if (sock_ < 0) return kStatusNoConnection;
    int r = Http_Read(recv_buf_, n);
    if (r < 0) return kStatusNoConnection;
    // The server closed the connection. At the regular end of a body with known length the loop
    // has already left state 6, so here it means the body was cut off.
    if (r == 0) {
        vornaLogPrint(6, 0, LOG_TAG, "recv audio data fail, ret=%d %s", r, path_);
        return kStatusNoConnection;
    }
    StoreBytes(recv_buf_, uint32_t(r));
    if (got != nullptr) *got = uint32_t(r);
    return kStatusOk;
}

// Handles exactly one chunk per call: size line, data, closing line break. State 6 calls it again
// until last_chunk_ is set; a failure makes the loop drop the connection, because the position
// within the chunk framing is lost.
int32_t HttpSource::Http_ReadDataChunked()
{
    char line[16] = {};
    size_t len = 0;
    for (;;) {
        char c;
        int r = Http_Read(&c, 1);
        if (r != 1) {
            vornaLogPrint(6, 0, LOG_TAG, "recv audio data fail, ret %d", r);
            return kStatusUnknownError;
        }
        if (c == '\r') break;
        if (len == sizeof line - 1) {
            // the size line does not fit its buffer: the body cannot be followed
            vornaLogPrint(6, 0, LOG_TAG, "chunk size line too long [%s]", path_);
            return kStatusNoConnection;
        }
        line[len++] = c;
    }
    char lf;
    int r = Http_Read(&lf, 1);
    if (r != 1) {
        vornaLogPrint(6, 0, LOG_TAG, "recv audio data fail, ret %d", r);
        return kStatusUnknownError;
    }
    // At most 15 hex digits fit the line buffer, so the value stays within 60 bits. "1F4" gives 1,
    // 31, 500.
    uint64_t chunk = 0;
    bool digits_only = len > 0;
    for (size_t i = 0; i < len && digits_only; ++i) {
        char c = line[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            digits_only = false;
        else
            chunk = chunk * 16 + uint64_t(d);
    }
    // Refuses a chunk that would push content_len_ past 31 bits.
    if (digits_only && chunk > uint64_t(INT32_MAX - content_len_.load())) {
        vornaLogPrint(6, 0, LOG_TAG, "chunk size line too long [%s]", path_);
        return kStatusNoConnection;
    }
    if (chunk == 0 || !digits_only) {
        char trailer[33] = {};
        r = Http_Read(trailer, 32);
        if (r > 0) {
            vornaLogPrint(3, 0, LOG_TAG, "last chunk(%d)\n%s", r, trailer);
            // Makes content_len_ final: from now on a read at or beyond it reports the end instead
            // of waiting for more.
            last_chunk_.store(true, std::memory_order_release);
            return kStatusOk;
        }
        vornaLogPrint(6, 0, LOG_TAG, "recv useless_data fail, ret %d", r);
        return kStatusNoConnection;
    }
    uint32_t done = 0;
    while (done < chunk) {
        // a reader's reset or the end of the source stops the chunk (the ring may stay full)
        if (!thread_alive_.load() || reset_request_.load(std::memory_order_acquire) != 0)
            return kStatusNoConnection;
        uint32_t got = 0;
        // May succeed with got at 0 while the ring is full, so done does not necessarily advance
        // on each pass.
        int32_t s = Http_ReadChunkData(uint32_t(chunk) - done, &got);
        if (s != kStatusOk) {
            vornaLogPrint(6, 0, LOG_TAG, "Http_ReadChunkData fail %d [%s]", int(s), path_);
            return kStatusNoConnection;
        }
        done += got;
        if (done > chunk) {
            vornaLogPrint(6, 0, LOG_TAG, "read chuncked data fail, [%d, %d], [%s]", int(done),
                          int(chunk), path_);
            return kStatusNoConnection;
        }
    }
    char end[2];
    if ((r = Http_Read(&end[0], 1)) != 1) {
        vornaLogPrint(6, 0, LOG_TAG, "recv chunk end 0 fail, %d", r);
        return kStatusNoConnection;
    }
    if ((r = Http_Read(&end[1], 1)) != 1) {
        vornaLogPrint(6, 0, LOG_TAG, "recv chunk end 1 fail, %d", r);
        return kStatusNoConnection;
    }
    if (end[0] != '\r' || end[1] != '\n') {
        vornaLogPrint(6, 0, LOG_TAG, "recv audio data fail, chunkend %x%x",
                      unsigned(uint8_t(end[0])), unsigned(uint8_t(end[1])));
        return kStatusNoConnection;
    }
    // Raised only once the chunk and its line break have arrived. Readers are held below
    // content_len_, so they do not get bytes of an unfinished chunk; from 10000, a chunk of 500
    // moves the limit to 10500.
    content_len_.store(content_len_.load() + int32_t(chunk), std::memory_order_release);
    return kStatusOk;
}

// ---- the download loop
// -----------------------------------------------------------------------------

bool HttpSource::ThreadLoop()
{
    // The states run 3 connect, 4 send request, 5 read header, 6 read body, 7 finished, and then
    // 2. Failures in 4 to 6 close the connection and go to 1. In 1 and 2 the thread idles until a
    // reader sets seek_pending_.
    while (thread_alive_.load(std::memory_order_acquire)) {
        if (loop_count_++ == 1)
            vornaLogPrint(3, 0, LOG_TAG, "thread dl_state_=%d %s", int(dl_state_.load()),
                          text_or_empty(path_));
        // Checked between steps, ahead of the state, so a reader can break off any phase. The
        // state drops to 1 to release the waiting reader, which may then reset the window.
        if (reset_request_.load(std::memory_order_acquire) != 0) {
            dl_state_.store(1);
            Http_CloseSockHandle();
            reset_request_.store(0, std::memory_order_release);
        }
        switch (dl_state_.load()) {
            case 1:
            case 2:
                if (seek_pending_.load(std::memory_order_acquire) != 0) {
                    // the seek is taken: a failed attempt waits for the reader's next one,
                    // which starts the window again at its offset
                    dl_state_.store(3);
                    seek_pending_.store(0, std::memory_order_release);
                } else
                    OsalMSleep(10);
                break;
            case 3:
                // A failed connect stays in state 3 and is repeated after a short pause until it
                // succeeds, a reader asks for a reset or the source ends.
                if (Http_GetTheSocketId() == kStatusOk) {
                    dl_state_.store(4);
                } else {
                    vornaLogPrint(6, 0, LOG_TAG, "get the socket fail. try again[%s]", path_);
                    OsalMSleep(10);
                }
                break;
            case 4:
                if (Http_PostReGetCmd() == kStatusOk) {
                    dl_state_.store(5);
                } else {
                    vornaLogPrint(6, 0, LOG_TAG, "post recommand fail, try reconnect[%s]", path_);
                    dl_state_.store(1);
                    Http_CloseSockHandle();
                }
                break;
            case 5:
                if (Http_ReadHeaderData() == kStatusOk) {
                    dl_state_.store(6);
                } else {
                    vornaLogPrint(6, 0, LOG_TAG, "get the header data fail , try reconnect[%s]",
                                  path_);
                    dl_state_.store(1);
                    Http_CloseSockHandle();
                }
                break;
            case 6: {
                bool chunked = chuncked_.load();
                int32_t r =
                    chunked ? Http_ReadDataChunked() : Http_ReadChunkData(UINT32_MAX, nullptr);
                if (r != kStatusOk) {
                    vornaLogPrint(6, 0, LOG_TAG, "socket closed,retry connect[%s]", path_);
                    // There is no reconnect from here on its own: state 1 waits for the next read,
                    // which chooses the offset to resume from.
                    dl_state_.store(1);
                    Http_CloseSockHandle();
                } else if (content_len_.load() == dl_pos_.load() &&
                           (!chunked || last_chunk_.load())) {
                    // dl_pos_ also meets content_len_ after each complete chunk, so a chunked body
                    // additionally needs last_chunk_ to count as finished.
                    dl_state_.store(7);
                    vornaLogPrint(3, 0, LOG_TAG, "download %s finish , switch to dl_state=%d",
                                  path_, 7);
                }
                break;
            }
            default:
                // Reached from the initial state 0 and from 7. Unlike 1, state 2 keeps the window
                // valid, so a finished download is still served from the ring. The old connection
                // is closed by the next connect or reset, or when the loop ends.
                dl_state_.store(2);
                OsalMSleep(10);
                break;
        }
    }
    // The loop ends with the connection possibly in any phase; closing here keeps the socket and
    // TLS calls on this thread.
    Http_CloseSockHandle();
    vornaLogPrint(3, 0, LOG_TAG, "[threadLoop]goon next loop thread_alive_=%d! %s",
                  int(thread_alive_.load()), text_or_empty(path_));
    return thread_alive_.load();
}

// ---- opening and reading
// ------------------------------------------------------------------------------

bool HttpSource::WaitStep(uint32_t ms)
{
    // False tells the caller to give up because the source is shutting down; a wait without this
    // test could go on after the thread has stopped answering.
    if (!thread_alive_.load(std::memory_order_acquire)) return false;
    OsalMSleep(ms);
    return true;
}

// Starts the first connection and waits for its header. The URL serves only the null check and the
// log, as the parts were parsed earlier. After a timeout the result is still kStatusOk and the
// thread keeps trying.
int32_t HttpSource::HttpSource_HttpOpen(const char* url)
{
    if (url == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "invalid param. %s", "");
        return kStatusBadValue;
    }
    if (parse_result_ != kStatusOk) {
        vornaLogPrint(6, 0, LOG_TAG, "url address parse fail. %s", url);
        return kStatusUnknownError;
    }
    dl_state_.store(3);
    // 1000 steps of 10 ms, so roughly ten seconds at most.
    for (int i = 0; i < 1000; ++i) {
        if (chuncked_.load() || content_len_.load() > 0) return kStatusOk;
        // Either the attempt failed, or the thread's step from 0 to 2 overwrote the 3 stored
        // above; both are answered by asking for the connection again.
        if (dl_state_.load() <= 2) {
            // a failed attempt may have stored part of a body: the next starts from 0 again
            Http_ResetHttpSourceParams(0);
            dl_state_.store(3);
        }
        if (!WaitStep(10)) return kStatusOk;
    }
    if (chuncked_.load() || content_len_.load() > 0) return kStatusOk;
    vornaLogPrint(3, 0, LOG_TAG, "timeout,maybe error happen %s", url);
    return kStatusOk;
}

// One attempt at a read. lock_ is held throughout, including the waits for the thread, so other
// readers queue behind a seek. The thread does not take this lock and can go on meanwhile.
int32_t HttpSource::Http_ReadSockInternal(long offset, void* data, size_t size)
{
    Mutex::Autolock l(lock_);
    // The connection was lost, so the window is started again around the wanted offset, and the
    // thread is asked to connect.
    if (dl_state_.load() == 1) {
        Http_ResetHttpSourceParams(offset);
        seek_pending_.store(1, std::memory_order_release);
        for (uint32_t n = 0; dl_state_.load() <= 2 && seek_pending_.load() != 0; ++n) {
            if ((n & 255) == 255)
                vornaLogPrint(3, 0, LOG_TAG, "[read]wait download dl_state_=%d %s",
                              int(dl_state_.load()), path_);
            if (!WaitStep(10)) return kStatusWouldBlock;
        }
        // an attempt that failed at once left the window of its connection: the next try
        // starts it again
        if (dl_state_.load() == 1) return kStatusWouldBlock;
    }
    if (dl_state_.load() > 2) seek_pending_.store(0);
    if (seek_pending_.load() != 0) return kStatusWouldBlock;

    int32_t len = content_len_.load(std::memory_order_acquire);
    if (len >= 0) {
        // For a known length, or after the last chunk, this is the end of the stream. Otherwise
        // the next chunk may still bring the offset, so the reader has to wait.
        if (offset >= len) {
            if (!chuncked_.load() || last_chunk_.load()) return 0;
            return kStatusWouldBlock;
        }
        // Shortens the read at the known end: at offset 99000 of 100000, a request for 4096
        // becomes 1000.
        if (int64_t(size) > int64_t(len) - offset) size = size_t(len - offset);
    }

    int32_t dl_pos = dl_pos_.load(std::memory_order_acquire);
    // With a window from 40000 and dl_pos 90000, offsets 40000 to 106384 are served or awaited;
    // 39999 and 106385 reconnect.
    if (offset < cache_start_.load() || int64_t(offset) > int64_t(dl_pos) + kFarAhead) {
        vornaLogPrint(3, 0, LOG_TAG, "[readAt, should reconnect]offset=%ld[cur=%d-%d][dl=%d/%d] %s",
                      offset, int(cache_start_.load()), int(dl_pos), int(dl_state_.load()),
                      int(seek_pending_.load()), path_);
        if (dl_state_.load() > 2) {
            seek_pending_.store(0);
            reset_request_.store(1, std::memory_order_release);
            // The window may be reset only after the thread has left its connection, since a
            // receive still running would move write_idx_ and dl_pos_ under the new values. The
            // wait can last as long as the socket call in progress.
            while (dl_state_.load() > 2) {
                vornaLogPrint(3, 0, LOG_TAG, "[seek1]wait download dl_state_=%d %s",
                              int(dl_state_.load()), path_);
                if (!WaitStep(10)) return kStatusWouldBlock;
            }
        }
        Http_ResetHttpSourceParams(offset);
        seek_pending_.store(1, std::memory_order_release);
        while (dl_state_.load() <= 2 && seek_pending_.load() != 0) {
            vornaLogPrint(3, 0, LOG_TAG, "[seek2]wait download dl_state_=%d %s",
                          int(dl_state_.load()), path_);
            if (!WaitStep(10)) return kStatusWouldBlock;
        }
        vornaLogPrint(3, 0, LOG_TAG, "[readAt[dl=%d/%d/%d] %s", int(dl_state_.load()),
                      int(seek_pending_.load()), int(reset_request_.load()), path_);
        // Nothing has been copied yet. ReadAt tries again, and a later attempt finds the bytes
        // once the new connection has delivered them.
        return kStatusWouldBlock;
    }

    if (offset < dl_pos) {
        uint32_t idx = RingIndexOf(int32_t(offset));
        uint32_t avail = (write_idx_.load(std::memory_order_acquire) - idx) & kMask;
        // If fewer bytes than wanted have arrived, nothing is copied and the attempt falls through
        // to the wait below.
        if (avail >= size) {
            uint32_t n = uint32_t(size);
            uint32_t first = kCacheSize - idx < n ? kCacheSize - idx : n;
            uint8_t* out = static_cast<uint8_t*>(data);
            memcpy(out, cache_ + idx, first);
            memcpy(out + first, cache_, n - first);
            // Moves the read position only after the copy, because TrimHistory may then hand the
            // space to the thread to overwrite. After a backward read the position moves back as
            // well.
            read_idx_.store((idx + n) & kMask, std::memory_order_release);
            TrimHistory();
            return int32_t(n);
        }
    }
    // Only on the early attempts of a read. If the reader skips ahead while the ring is full of
    // older bytes, the thread has no room to reach the wanted offset; moving the read position up
    // frees some. With the reader at 10000 and dl_pos 200000 it becomes 167232.
    if (read_retries_ == kReadRetries) {
        int32_t reader =
            cache_start_.load() + int32_t((read_idx_.load() - base_idx_.load()) & kMask);
        if (dl_pos - reader >= kReaderLead) {
            read_idx_.store(RingIndexOf(dl_pos - kReaderLead), std::memory_order_release);
            TrimHistory();
        }
    }
    return kStatusWouldBlock;
}

}  // namespace vorna::media
