// The HTTP source against real servers on 127.0.0.1: lighttpd serving audio files made by sox
// and ffmpeg (plain, and over TLS with the test CA), and a scripted server for the answers
// lighttpd does not give (chunked bodies, stalls, resets, a 200 that ignores the range, error
// statuses, oversized header and chunk-size lines). What the source reads is compared with
// curl's download of the same URL and with the scripted server's bytes.

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "certs.h"
#include "http_source.h"
#include "http_tls.h"
#include "media_peers.h"
#include "media_test.h"

namespace {

using namespace vorna::media;
using mediatest::script_byte;

std::string script_bytes(uint32_t from, uint32_t n)
{
    std::string s(n, 0);
    for (uint32_t i = 0; i < n; ++i) s[i] = char(script_byte(from + i));
    return s;
}

// n bytes from offset from, read in steps of step bytes, up to the end of the stream or the
// first failed read.
std::string read_range(HttpSource& s, long from, size_t n, size_t step = 4096)
{
    std::string out;
    std::vector<char> buf(step);
    while (out.size() < n) {
        size_t want = std::min(step, n - out.size());
        int32_t r = s.ReadAt(from + long(out.size()), buf.data(), want);
        if (r <= 0) break;
        out.append(buf.data(), size_t(r));
    }
    return out;
}

class HttpSourceTest : public mediatest::MediaTest {
   protected:
    void TearDown() override
    {
        http_tls_set_ca_certs(nullptr);
        MediaTest::TearDown();
        EXPECT_EQ(media_sim::threads_named("zirizidu"), 0) << "download threads left";
    }
    std::string script_url(const mediatest::ScriptServer& s, const std::string& path = "/media.bin")
    {
        return "http://127.0.0.1:" + std::to_string(s.port()) + path;
    }
    nettest::TempDir dir_;
};

// ---- the URL
// --------------------------------------------------------------------------------------

TEST_F(HttpSourceTest, UrlParts)
{
    // a source without a URL starts no thread; its parser is the one every source uses
    HttpSource s(nullptr);
    EXPECT_EQ(s.Check(), -19);
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "HttpSource url=NULL", 6));
    struct Case {
        const char* url;
        int32_t result;
        const char* host;
        int32_t port;
        const char* path;
    } cases[] = {
        {"http://h", 0, "h", 80, ""},
        {"http://h/a.mp3", 0, "h", 80, "/a.mp3"},
        {"https://h:8443/a.mp3", 0, "h", 8443, "/a.mp3"},
        {"http://h:81", 0, "h", 81, ""},
        {"http://h/x:1/y?q=a:b", 0, "h", 80, "/x:1/y?q=a:b"},
        {"h/a.mp3", INT32_MIN, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(s.Http_GetTheHostPort(c.url), c.result);
        if (c.result != 0) continue;
        EXPECT_STREQ(s.host(), c.host);
        EXPECT_EQ(s.port(), c.port);
        EXPECT_STREQ(s.path(), c.path);
    }
    for (uint32_t n = 1; n <= 3; ++n) {
        // each of the three copies failing: −12, and nothing left behind
        os_sim_mem_fail_nth(n);
        EXPECT_EQ(s.Http_GetTheHostPort("http://h:81/p"), -12) << n;
        os_sim_mem_fail_nth(0);
    }
}

TEST_F(HttpSourceTest, ArgumentsAndAMissingRing)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(), R"([{"size": 5000}])")) << server.error();
    {
        HttpSource s(script_url(server).c_str());
        char buf[4];
        EXPECT_EQ(s.ReadAt(0, nullptr, 10), -38);
        EXPECT_EQ(s.ReadAt(0, buf, 0), -38);
        EXPECT_EQ(s.ReadAt(-1, buf, 1), -22);
        EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "invalid param.", 6));
        EXPECT_EQ(s.GetSourceFlags(), 3u);
        EXPECT_STREQ(s.ToString().c_str(), ("HttpSource(" + script_url(server) + ")").c_str());
    }
    // the ring is the first block the source takes
    os_sim_mem_fail_nth(1);
    HttpSource s(script_url(server).c_str());
    os_sim_mem_fail_nth(0);
    char buf[4];
    EXPECT_EQ(s.Check(), -19);
    EXPECT_EQ(s.ReadAt(0, buf, sizeof buf), -19);
    EXPECT_EQ(media_sim::threads_named("zirizidu"), 0);
}

// ---- the scripted server
// ------------------------------------------------------------------------------

TEST_F(HttpSourceTest, LengthDelimitedBodyEnds)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(), R"([{"size": 5000}])")) << server.error();
    HttpSource s(script_url(server).c_str());
    EXPECT_EQ(s.Check(), 0);
    long len = 0;
    EXPECT_EQ(s.GetLength(&len), 0);
    EXPECT_EQ(len, 5000);
    char buf[100];
    EXPECT_EQ(s.ReadAt(4990, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), script_bytes(4990, 10));
    EXPECT_EQ(s.ReadAt(5000, buf, 1), 0);
    EXPECT_EQ(read_range(s, 0, 5000), script_bytes(0, 5000));
    long status = -5;
    EXPECT_GE(s.GetCachedDataSize(&status), 0);
    EXPECT_EQ(status, 0);
    // every request carries its range
    EXPECT_EQ(server.requests(1, 5000), std::vector<long>{0});
}

TEST_F(HttpSourceTest, FarSeekAsksFor512BytesBefore)
{
    // the first answer stops after 40,000 bytes (a stall), so the cache holds 0 - 40,000
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(),
                             R"([{"size": 300000, "stall_after": 40000, "stall_s": 5},
                                 {"size": 300000}])"))
        << server.error();
    HttpSource s(script_url(server).c_str());
    char buf[1000];
    EXPECT_EQ(s.ReadAt(0, buf, sizeof buf), 1000);
    EXPECT_EQ(s.ReadAt(100000, buf, sizeof buf), 1000);
    EXPECT_EQ(std::string(buf, sizeof buf), script_bytes(100000, sizeof buf));
    EXPECT_EQ(server.requests(2, 5000), (std::vector<long>{0, 99488}));
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "[readAt, should reconnect]offset=100000", 3));
}

TEST_F(HttpSourceTest, ContentRangeAloneGivesTheEnd)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(),
                             R"([{"size": 40000, "stall_after": 1000, "stall_s": 5},
                                 {"size": 40000, "mode": "crange"}])"))
        << server.error();
    HttpSource s(script_url(server).c_str());
    char buf[100];
    ASSERT_EQ(s.ReadAt(20000, buf, sizeof buf), 100);
    EXPECT_EQ(std::string(buf, 100), script_bytes(20000, 100));
    EXPECT_EQ(server.requests(2, 5000), (std::vector<long>{0, 19488}));
    // Content-Range: bytes 19488-39999/40000 for range start 19488
    EXPECT_EQ(s.content_len(), 40000);
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "content_bgn_length 19488", 3));
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "content_end_length 39999", 3));
    EXPECT_EQ(s.ReadAt(39990, buf, sizeof buf), 10);
    EXPECT_EQ(s.ReadAt(40000, buf, 1), 0);
}

TEST_F(HttpSourceTest, ChunkedBodies)
{
    struct Case {
        const char* name;
        const char* script;
        std::string body;
    } cases[] = {
        {"hello", R"([{"mode": "chunked", "body_text": "hello", "chunk": 5}])", "hello"},
        {"trailers", R"([{"mode": "chunked", "body_text": "hello", "trailers": "X-T: 1\r\n"}])",
         "hello"},
        {"many chunks across the ring", R"([{"mode": "chunked", "size": 400000, "chunk": 1000}])",
         script_bytes(0, 400000)},
        // a chunk extension ends the body at once
        {"extension", R"([{"mode": "chunked", "size": 100, "chunk": 26, "ext": ";x=1"}])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mediatest::ScriptServer server;
        ASSERT_TRUE(server.start(dir_.path(), c.script)) << server.error();
        HttpSource s(script_url(server).c_str());
        EXPECT_EQ(read_range(s, 0, c.body.size() + 10), c.body);
        char buf[4];
        EXPECT_EQ(s.ReadAt(long(c.body.size()), buf, sizeof buf), 0);
        EXPECT_TRUE(s.last_chunk());
        EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "last chunk(", 3));
        media_sim::log_clear();
    }
}

TEST_F(HttpSourceTest, StallDropsTheConnectionAndTheReaderReconnects)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(),
                             R"([{"size": 300000, "stall_after": 100000, "stall_s": 8},
                                 {"size": 300000}])"))
        << server.error();
    HttpSource s(script_url(server).c_str());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_range(s, 0, 300000), script_bytes(0, 300000));
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // the receive time-out, and not the server's 8 s, ended the stalled connection
    EXPECT_GE(ms, 1400);
    EXPECT_LT(ms, 6000);
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "socket closed,retry connect", 6));
    auto reqs = server.requests(2, 5000);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_GT(reqs[1], 90000);
    EXPECT_LE(reqs[1], 100000 - 512);
}

TEST_F(HttpSourceTest, FirstAnswerFailsTheSecondIsRead)
{
    struct Case {
        const char* name;
        const char* script;
        const char* log;
    } cases[] = {
        {"reset mid-body", R"([{"size": 200000, "reset_after": 50000}, {"size": 200000}])",
         "socket closed,retry connect"},
        {"404", R"([{"mode": "status", "code": 404}, {"size": 200000}])", "header error"},
        {"500", R"([{"mode": "status", "code": 500}, {"size": 200000}])", "header error"},
        {"header of 17 KiB", R"([{"size": 200000, "pad_header": 17408}, {"size": 200000}])",
         "header error"},
        {"chunk-size line of 40 characters",
         R"([{"mode": "chunked", "size": 200000,
              "first_line": "0000000000000000000000000000000000003e8"}, {"size": 200000}])",
         "chunk size line too long"},
        // the bytes of the cut first chunk stay in the ring: the second answer must not be
        // stored behind them
        {"chunked, cut in its first chunk",
         R"([{"mode": "chunked", "size": 200000, "reset_after": 600},
             {"mode": "chunked", "size": 200000}])",
         "socket closed,retry connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mediatest::ScriptServer server;
        ASSERT_TRUE(server.start(dir_.path(), c.script)) << server.error();
        HttpSource s(script_url(server).c_str());
        EXPECT_EQ(read_range(s, 0, 200000), script_bytes(0, 200000));
        EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", c.log, 6));
        EXPECT_GE(server.requests(2, 5000).size(), 2u);
        media_sim::log_clear();
    }
}

TEST_F(HttpSourceTest, WholeAnswerToARangedRequestSkipsToTheRange)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(server.start(dir_.path(),
                             R"([{"size": 300000, "stall_after": 1000, "stall_s": 5},
                                 {"size": 300000, "mode": "ignore"}])"))
        << server.error();
    HttpSource s(script_url(server).c_str());
    EXPECT_EQ(read_range(s, 50000, 100000), script_bytes(50000, 100000));
    EXPECT_EQ(server.requests(2, 5000), (std::vector<long>{0, 49488}));
    // the whole stream's length, not the range start plus it
    EXPECT_EQ(s.content_len(), 300000);
}

TEST_F(HttpSourceTest, DisconnectEndsWaitingAtOnce)
{
    mediatest::ScriptServer server;
    ASSERT_TRUE(
        server.start(dir_.path(), R"([{"size": 300000, "stall_after": 1000, "stall_s": 5}])"))
        << server.error();
    HttpSource s(script_url(server).c_str());
    char buf[100];
    EXPECT_EQ(s.ReadAt(0, buf, sizeof buf), 100);
    s.Disconnect();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReadAt(2000, buf, sizeof buf), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "Disconnect /media.bin", 3));
}

// ---- lighttpd
// ------------------------------------------------------------------------------------------

enum class Format { Wav, Mp3, Aac };

class HttpAudio : public HttpSourceTest, public ::testing::WithParamInterface<Format> {
   protected:
    void SetUp() override
    {
        HttpSourceTest::SetUp();
        www_ = dir_.path() + "/www";
        mkdir(www_.c_str(), 0755);
        std::string error;
        switch (GetParam()) {
            // 8 MB, 0.7 MB, 0.2 MB
            case Format::Wav:
                file_ = mediatest::make_wav(www_, 47.0, &error);
                break;
            case Format::Mp3:
                file_ = mediatest::make_mp3(www_, 45.0, &error);
                break;
            case Format::Aac:
                file_ = mediatest::make_aac(www_, 12.0, &error);
                break;
        }
        ASSERT_FALSE(file_.empty()) << error;
        name_ = file_.substr(file_.rfind('/'));
    }
    std::string www_, file_, name_;
};

TEST_P(HttpAudio, SequentialAndFarSeeksEqualCurl)
{
    mediatest::Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), www_)) << server.error();
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + name_;
    std::string whole, error;
    ASSERT_TRUE(mediatest::curl_get(url, "", "", &whole, &error)) << error;
    ASSERT_GE(whole.size(), 100000u);

    HttpSource s(url.c_str());
    long len = 0;
    ASSERT_EQ(s.GetLength(&len), 0);
    EXPECT_EQ(size_t(len), whole.size());
    std::string copy = read_range(s, 0, whole.size(), 3000);
    ASSERT_EQ(copy.size(), whole.size());
    EXPECT_TRUE(copy == whole);

    // ffprobe reads the copy as it reads the original
    nettest::write_file(dir_.path() + "/copy-" + name_.substr(1), copy);
    std::string a = mediatest::ffprobe_summary(file_, &error);
    ASSERT_FALSE(a.empty()) << error;
    EXPECT_EQ(mediatest::ffprobe_summary(dir_.path() + "/copy-" + name_.substr(1), &error), a);

    // back to the start (below the cache), far ahead, back across the ring, and near the end
    size_t n = whole.size();
    const size_t offsets[] = {0, n * 3 / 4, n / 3, 1000, n - 5000, n / 2 + 12345};
    for (size_t off : offsets) {
        SCOPED_TRACE(off);
        std::string part;
        std::string range = std::to_string(off) + "-" + std::to_string(off + 2999);
        ASSERT_TRUE(mediatest::curl_get(url, range, "", &part, &error)) << error;
        EXPECT_TRUE(read_range(s, long(off), 3000, 1000) == part);
    }
    char buf[8];
    EXPECT_EQ(s.ReadAt(long(n), buf, sizeof buf), 0);
}

TEST_P(HttpAudio, OverTlsWithTheTestCa)
{
    const auto& certs = nettest::test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    mediatest::Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), www_, certs.server_combined)) << server.error();
    std::string url = "https://localhost:" + std::to_string(server.port()) + name_;
    std::string whole, error;
    ASSERT_TRUE(mediatest::curl_get(url, "", certs.ca_pem, &whole, &error)) << error;
    ASSERT_EQ(http_tls_set_ca_certs(certs.ca.c_str()), 0);
    HttpSource s(url.c_str());
    EXPECT_TRUE(s.is_https());
    EXPECT_EQ(s.last_connect(), 0);
    std::string copy = read_range(s, 0, whole.size(), 4000);
    EXPECT_TRUE(copy == whole);
    std::string part;
    ASSERT_TRUE(mediatest::curl_get(url, "20000-23999", certs.ca_pem, &part, &error)) << error;
    EXPECT_TRUE(read_range(s, 20000, 4000) == part);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HttpAudio, ::testing::Values(Format::Wav, Format::Mp3, Format::Aac),
    [](const ::testing::TestParamInfo<Format>& i) {
        return std::string(i.param == Format::Wav ? "Wav" : i.param == Format::Mp3 ? "Mp3" : "Aac");
    });

TEST_F(HttpSourceTest, CertificateOfAnotherCaFailsTheHandshake)
{
    const auto& certs = nettest::test_certs();
    ASSERT_TRUE(certs.ok) << certs.error;
    std::string www = dir_.path() + "/www";
    mkdir(www.c_str(), 0755);
    nettest::write_file(www + "/a.mp3", script_bytes(0, 10000));
    mediatest::Lighttpd server;
    ASSERT_TRUE(server.start(dir_.path(), www, certs.other_server_combined)) << server.error();
    ASSERT_EQ(http_tls_set_ca_certs(certs.ca.c_str()), 0);
    // the open waits out its 10 s, reconnecting all along
    HttpSource s(("https://localhost:" + std::to_string(server.port()) + "/a.mp3").c_str());
    EXPECT_EQ(s.last_connect(), INT32_MIN + 1);
    EXPECT_EQ(s.Check(), -19);
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "ERROR: http_tls_handshake /a.mp3", 6));
    EXPECT_TRUE(media_sim::log_has("ZiriZiduSource", "timeout,maybe error happen", 3));
    s.Disconnect();
    char buf[4];
    EXPECT_EQ(s.ReadAt(0, buf, sizeof buf), -1);
}

}  // namespace
