// Fuzz target: the RTSP client's reply reader (rtsp_receive_response, whose TLS reads come from
// the input, cut into records where the input says), the header parsers and the status check
// over what it read, the reply's size from its header (rtsp_reply_size) on bytes without a
// terminator, and the SDP description the client writes from the context's texts.
//
// Input: a byte of settings (bit 0: a reply, else the size and the SDP), then
// - for a reply: records, each a byte of length (0xFF: the read would block, at most four
//   times; 0xFE: the peer closed) and that many bytes; the end of the input ends the stream;
// - else: the bytes for rtsp_reply_size, up to a 0 byte, then the SDP texts (user name, origin
//   address, connection address, session name), each up to a 0 byte and cut to its field.
// Rules checked: the reader returns -1 and leaves response_buf empty, or a count of at most
// 767 bytes that hold a whole reply by rtsp_reply_size, terminated; it reads no more than the
// buffer holds. The status check gives 0 or 1, and 1 only for "RTSP/1.0 " and a code whose
// digits read 200 (leading zeros allowed) up to a blank or CR; a Session value
// is kept terminated, at most 64 characters, as it stands in the reply; server ports are 16-bit
// numbers. rtsp_reply_size gives -1, 0, or the end of the header (its blank line) plus a body
// of at most 65535 bytes. The SDP is -1 with an empty buffer, or its length, a text of lines
// that each end in CR LF and start with "v=0".
#include <mbedtls/ssl.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "netapps_rtsp.h"

using namespace zor_fuzz;

namespace {

std::deque<std::string> g_records;  // "" in front: the read would block; "\xFE": closed
int g_blocked = 0;

void reply(input& in)
{
    g_records.clear();
    int blocks = 0;
    while (in.left() > 0) {
        const uint8_t len = in.byte();
        if (len == 0xFF) {
            if (blocks++ < 4) g_records.push_back(std::string());
            continue;
        }
        if (len == 0xFE) {
            g_records.push_back(std::string("\xFE", 1));
            break;
        }
        if (len > 0) g_records.push_back(in.bytes(len));
    }
    auto ctx = std::make_unique<rtsp_context>();
    std::memset(ctx.get(), 0, sizeof(rtsp_context));
    wlx_mutex_init(&ctx->socket_lock);
    ctx->transport[0].transport = RTSP_TRANSPORT_UDP;
    const int n = rtsp_receive_response(ctx.get());
    wlx_mutex_free(&ctx->socket_lock);
    const char* buf = ctx->response_buf;
    if (n < 0) {
        ZOR_FUZZ_CHECK(n == -1);
        for (size_t i = 0; i < sizeof ctx->response_buf; ++i) ZOR_FUZZ_CHECK(buf[i] == 0);
        return;
    }
    ZOR_FUZZ_CHECK(n > 0 && n < int(sizeof ctx->response_buf));
    ZOR_FUZZ_CHECK(buf[n] == 0);
    const long whole = rtsp_reply_size(buf, size_t(n));
    ZOR_FUZZ_CHECK(whole > 0 && whole <= n);

    const int status = rtsp_check_response_status(ctx.get());
    ZOR_FUZZ_CHECK(status == 0 || status == 1);
    if (status == 1) {
        // the code's digits (leading zeros allowed) read 200, and a blank or CR ends them
        ZOR_FUZZ_CHECK(std::strncmp(buf, "RTSP/1.0 ", 9) == 0);
        const char* p = buf + 9;
        while (*p == '0') ++p;
        ZOR_FUZZ_CHECK(std::strncmp(p, "200", 3) == 0 && (p[3] == ' ' || p[3] == '\r'));
    }
    rtsp_parse_options(ctx.get());
    rtsp_parse_server_udp_ip(ctx.get());
    if (rtsp_parse_server_udp_port(ctx.get())) {
        ZOR_FUZZ_CHECK(ctx->transport[0].server_port[0] <= 0xFFFF);
        ZOR_FUZZ_CHECK(ctx->transport[0].server_port[1] <= 0xFFFF);
    }
    if (rtsp_parse_sessionid(ctx.get())) {
        const size_t len = strnlen(ctx->session, sizeof ctx->session);
        ZOR_FUZZ_CHECK(len > 0 && len <= RTSP_SESSION_ID_MAX);
        const char* at = std::strstr(buf, "Session: ");
        ZOR_FUZZ_CHECK(at != nullptr && std::strncmp(at + 9, ctx->session, len) == 0);
    }
}

void copy_text(char* field, size_t size, const std::string& text)
{
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

void size_and_sdp(input& in)
{
    const std::string head = in.until('\0');
    std::unique_ptr<char[]> exact(new char[head.size() + 1]);
    std::memcpy(exact.get(), head.data(), head.size());
    const long size = rtsp_reply_size(exact.get(), head.size());
    if (size > 0) {
        const size_t end = head.find("\r\n\r\n");
        ZOR_FUZZ_CHECK(end != std::string::npos);
        ZOR_FUZZ_CHECK(size >= long(end + 4) && size <= long(end + 4 + 0xFFFF));
    } else {
        ZOR_FUZZ_CHECK(size == 0 || size == -1);
        if (size == 0) ZOR_FUZZ_CHECK(head.find("\r\n\r\n") == std::string::npos);
    }

    auto ctx = std::make_unique<rtsp_context>();
    std::memset(ctx.get(), 0, sizeof(rtsp_context));
    copy_text(ctx->sdp.user_name, sizeof ctx->sdp.user_name, in.until('\0'));
    copy_text(ctx->sdp.origin_addr, sizeof ctx->sdp.origin_addr, in.until('\0'));
    copy_text(ctx->sdp.connection_addr, sizeof ctx->sdp.connection_addr, in.until('\0'));
    copy_text(ctx->sdp.session_name, sizeof ctx->sdp.session_name, in.until('\0'));
    ctx->sdp.version = in.byte();
    ctx->media.stream_id = int8_t(in.byte());
    ctx->media.codec_id = in.byte() & 3;
    ctx->media.payload_type = in.byte();
    ctx->media.clock_rate = uint32_t(in.byte()) << 8;
    const int room = 1 + in.byte() * 4;
    std::unique_ptr<char[]> sdp(new char[size_t(room)]);
    const int n = rtsp_g711_sdp(ctx.get(), sdp.get(), room);
    if (n < 0) {
        ZOR_FUZZ_CHECK(n == -1 && sdp[0] == 0);
        return;
    }
    ZOR_FUZZ_CHECK(n < room && std::strlen(sdp.get()) == size_t(n));
    const std::string text(sdp.get(), size_t(n));
    ZOR_FUZZ_CHECK(text.compare(0, 5, "v=0\r\n") == 0);
    ZOR_FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

}  // namespace

// The TLS session's reads: the input's records, each handed out in as many reads as it takes.
extern "C" int __wrap_mbedtls_ssl_read(mbedtls_ssl_context*, unsigned char* buf, size_t len)
{
    ZOR_FUZZ_CHECK(len > 0);
    if (g_records.empty()) return 0;
    std::string& r = g_records.front();
    if (r.empty()) {
        g_records.pop_front();
        ++g_blocked;
        return MBEDTLS_ERR_SSL_WANT_READ;
    }
    if (r == std::string("\xFE", 1)) return MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY;
    const size_t n = std::min(len, r.size());
    std::memcpy(buf, r.data(), n);
    r.erase(0, n);
    if (r.empty()) g_records.pop_front();
    return int(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (quiet_stdout(), ConfigDebugRTSPInfo = 1, ConfigDebugRTSPErr = 1, true);
    (void)quiet;
    input in(data, size);
    if (in.byte() & 1)
        reply(in);
    else
        size_and_sdp(in);
    return 0;
}
