// The RTSP recording client: its tables and parsers on set texts, a scripted TLS server for
// the replies a real server rarely sends (with the exact request texts), and the GStreamer RTSP
// server in RECORD mode over TLS for a whole session over UDP and over TCP, the keep-alive on
// the virtual clock and the session id carried back as the server wrote it.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certs.h"
#include "net_test.h"
#include "netapps_rtsp.h"
#include "peer.h"

namespace {

using nettest::count_of;
using nettest::loopback;
using nettest::Peer;
using nettest::PeerOptions;

std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A context as the application's RTSP session code fills it: one PCMU stream at "path".
std::unique_ptr<rtsp_context> new_context(uint16_t port, const char* path)
{
    auto ctx = std::make_unique<rtsp_context>();
    std::memset(ctx.get(), 0, sizeof(rtsp_context));
    const uint8_t ip[4] = {127, 0, 0, 1};
    std::memcpy(ctx->server_ip, ip, 4);
    ctx->server_port = port;
    ctx->CSeq = 1;
    ctx->stream_num = 1;
    ctx->transport[0].transport = RTSP_TRANSPORT_UDP;
    ctx->transport[0].client_port[0] = 5000;
    ctx->transport[0].client_port[1] = 5001;
    ctx->transport[0].interleaved[0] = 0;
    ctx->transport[0].interleaved[1] = 1;
    ctx->media.stream_id = 0;
    ctx->media.codec_id = RTSP_CODEC_PCMU;
    ctx->media.payload_type = 0;
    ctx->media.clock_rate = 8000;
    std::snprintf(ctx->media.url_path, sizeof ctx->media.url_path, "%s", path);
    std::snprintf(ctx->sdp.user_name, sizeof ctx->sdp.user_name, "-");
    ctx->sdp.version = 1;
    std::snprintf(ctx->sdp.origin_addr, sizeof ctx->sdp.origin_addr, "127.0.0.1");
    std::snprintf(ctx->sdp.connection_addr, sizeof ctx->sdp.connection_addr, "127.0.0.1");
    std::snprintf(ctx->sdp.session_name, sizeof ctx->sdp.session_name, "netapps");
    ctx->net.fd = -1;
    return ctx;
}

class Rtsp : public nettest::NetTest {
   protected:
    void SetUp() override
    {
        NetTest::SetUp();
        ConfigDebugRTSPInfo = 1;
        ConfigDebugRTSPErr = 1;
        keep_alive_time = 0;
        mbedtls_x509_crt_init(&ca_);
    }
    void TearDown() override
    {
        close_session();
        mbedtls_x509_crt_free(&ca_);
        keep_alive_time = 0;
        NetTest::TearDown();
    }

    // Connects to 127.0.0.1:port and starts TLS trusting ca_pem (none when empty): the result
    // of rtsp_tls.
    int open_session(uint16_t port, const char* path, const std::string& ca_pem)
    {
        ctx_ = new_context(port, path);
        if (!ca_pem.empty()) {
            EXPECT_EQ(
                mbedtls_x509_crt_parse(&ca_, reinterpret_cast<const unsigned char*>(ca_pem.c_str()),
                                       ca_pem.size() + 1),
                0);
            ctx_->ca_chain = &ca_;
        }
        wlx_mutex_init(&ctx_->socket_lock);
        int s = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
        auto a = loopback(port);
        EXPECT_EQ(lwip_connect(s, reinterpret_cast<lws_sockaddr*>(&a), sizeof a), 0);
        ctx_->net.fd = s;
        tls_started_ = true;
        return rtsp_tls(ctx_.get());
    }
    void close_session()
    {
        if (!ctx_) return;
        if (tls_started_) {
            mbedtls_ssl_free(&ctx_->ssl);
            mbedtls_ssl_config_free(&ctx_->conf);
        }
        if (ctx_->net.fd >= 0) lwip_close(ctx_->net.fd);
        wlx_mutex_free(&ctx_->socket_lock);
        ctx_.reset();
    }
    // The certificate the scripted server shows: the application's CA's for 127.0.0.1, another
    // CA's, or the application's CA's for another name ("localhost").
    enum class Cert { ours, other_ca, other_name };

    // The scripted server with its replies in turn.
    uint16_t start_script(const std::vector<std::string>& replies, Cert cert = Cert::ours)
    {
        const auto& certs = nettest::test_certs();
        EXPECT_TRUE(certs.ok) << certs.error;
        PeerOptions o;
        o.argv = {nettest::python(), nettest::script("rtsp_script_server.py")};
        switch (cert) {
            case Cert::ours:
                o.argv.insert(o.argv.end(), {certs.ip_server_pem, certs.ip_server_key});
                break;
            case Cert::other_ca:
                o.argv.insert(o.argv.end(), {certs.other_server_pem, certs.other_server_key});
                break;
            case Cert::other_name:
                o.argv.insert(o.argv.end(), {certs.server_pem, certs.server_key});
                break;
        }
        o.argv.insert(o.argv.end(), replies.begin(), replies.end());
        EXPECT_TRUE(server_.start(o)) << server_.error();
        std::string line;
        EXPECT_TRUE(server_.read_until("ready ", line, 20000));
        return uint16_t(std::stoi(line.substr(6)));
    }
    // The requests the scripted server received: the session ends here, and the server's log
    // with it.
    std::vector<std::string> requests()
    {
        close_session();
        std::vector<std::string> out;
        std::string line;
        while (server_.read_line(line, 10000) && line != "end")
            if (line.compare(0, 8, "request ") == 0) out.push_back(from_hex(line.substr(8)));
        return out;
    }
    std::string url() const
    {
        return "rtsps://127.0.0.1:" + std::to_string(ctx_->server_port) + "/" +
               ctx_->media.url_path;
    }

    std::unique_ptr<rtsp_context> ctx_;
    mbedtls_x509_crt ca_;
    bool tls_started_ = false;
    Peer server_;
};

// ---- tables and parsers ------------------------------------------------------------------------

TEST_F(Rtsp, RequestKeysByNamePrefix)
{
    const struct {
        const char* name;
        uint32_t key;
    } cases[] = {
        {"OPTIONS", 0x001},
        {"DESCRIBE", 0x002},
        {"ANNOUNCE", 0x004},
        {"SETUP", 0x008},
        {"PLAY", 0x010},
        {"RECORD", 0x020},
        {"PAUSE", 0x040},
        {"GET_PARAMETER", 0x080},
        {"SET_PARAMETER", 0x100},
        {"REDIRECT", 0x200},
        {"TEARDOWN", 0x400},
        {"SETUPX", 0x008},
        {"options", 0},
        {"SET", 0},
        {"", 0},
        {"FLUSH", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rtsp_get_request_key(c.name), c.key) << c.name;
    EXPECT_STREQ(rtsp_req_table[11].name, "");
    EXPECT_EQ(rtsp_req_table[11].key, 0u);
}

TEST_F(Rtsp, ARequestIsSupportedWhenTheServerListedItOptionsNeverIs)
{
    rtsp_context ctx{};
    const struct {
        uint32_t supported, key;
        int result;
    } cases[] = {
        {0x42D, 0x080, 0}, {0x4AD, 0x080, 1}, {0x42D, 0x001, 0}, {0xFFF, 0x001, 0},
        {0x001, 0x081, 0}, {0x400, 0x400, 1}, {0x000, 0x400, 0},
    };
    for (const auto& c : cases) {
        ctx.supported_methods = c.supported;
        console.start();
        int r = rtsp_request_is_supported(c.key, &ctx);
        std::string out = console.take();
        EXPECT_EQ(r, c.result) << std::hex << c.supported << " " << c.key;
        char line[80];
        std::snprintf(line, sizeof line, "\n\r[RTSP Inf]cmd stats : %x, key : %x\n", c.supported,
                      c.key);
        EXPECT_EQ(out, line);
    }
}

TEST_F(Rtsp, OnlyAnRtsp10StatusLineOf200Passes)
{
    const struct {
        const char* reply;
        int ok;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\n", 1},
        {"RTSP/1.0 200\r\n", 1},
        {"RTSP/1.0 201 Created\r\n", 0},
        {"RTSP/1.1 200 OK\r\n", 0},
        {"RTSP/1.0 2000 OK\r\n", 0},
        {"RTSP/1.0 20 OK\r\n", 0},
        {"RTSP/1.0  200 OK\r\n", 0},
        {"HTTP/1.0 200 OK\r\n", 0},
        {"rtsp/1.0 200 OK\r\n", 0},
        {"", 0},
        {"RTSP/1.0 454 Session Not Found\r\n", 0},
    };
    rtsp_context ctx{};
    for (const auto& c : cases) {
        std::snprintf(ctx.response_buf, sizeof ctx.response_buf, "%s", c.reply);
        EXPECT_EQ(rtsp_check_response_status(&ctx), c.ok) << c.reply;
    }
}

TEST_F(Rtsp, ThePublicListGivesTheKeysOfTheNamedMethods)
{
    const struct {
        const char* reply;
        int found;
        uint32_t methods;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nPublic: OPTIONS, ANNOUNCE, SETUP, RECORD, TEARDOWN\r\n\r\n", 1, 0x42D},
        {"RTSP/1.0 200 OK\r\nPublic: OPTIONS, DESCRIBE, ANNOUNCE, GET_PARAMETER, PAUSE, PLAY, "
         "RECORD, SETUP, SET_PARAMETER, TEARDOWN\r\n\r\n",
         1, 0x7FF & ~0x200u},
        {"RTSP/1.0 200 OK\r\nPublic: OPTIONS,RECORD\r\n", 1, 0x021},
        {"RTSP/1.0 200 OK\r\nPublic: OPTIONS, A_METHOD_NAME_LONGER_THAN_31_CHARS, PLAY\r\n", 1,
         0x011},
        {"RTSP/1.0 200 OK\r\nPublic: \r\n", 1, 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        rtsp_context ctx{};
        std::snprintf(ctx.response_buf, sizeof ctx.response_buf, "%s", c.reply);
        console.start();
        EXPECT_EQ(rtsp_parse_options(&ctx), c.found) << c.reply;
        std::string out = console.take();
        EXPECT_EQ(ctx.supported_methods, c.methods) << c.reply;
        if (!c.found) {
            EXPECT_EQ(out, "\n\r[RTSP Err]Public:  not found\n");
        }
    }
}

TEST_F(Rtsp, TheSessionIdIsKeptAsTextOfAtMost64Characters)
{
    const struct {
        std::string header;
        int ok;
        std::string text;
        uint32_t id;
    } cases[] = {
        {"Session: 12345678;timeout=60\r\n", 1, "12345678", 12345678},
        {"Session: 12345678\r\n", 1, "12345678", 12345678},
        {"Session: MksCXM9d749OaU05;timeout=60\r\n", 1, "MksCXM9d749OaU05", 0},
        {"Session: 4294967295\r\n", 1, "4294967295", 4294967295u},
        {"Session: " + std::string(64, 'a') + "\r\n", 1, std::string(64, 'a'), 0},
        {"Session: " + std::string(65, 'a') + "\r\n", 0, "", 0},
        {"Session: \r\n", 0, "", 0},
        {"Session:12345678\r\n", 0, "", 0},
    };
    for (const auto& c : cases) {
        rtsp_context ctx{};
        std::snprintf(ctx.response_buf, sizeof ctx.response_buf, "RTSP/1.0 200 OK\r\n%s\r\n",
                      c.header.c_str());
        console.start();
        int r = rtsp_parse_sessionid(&ctx);
        std::string out = console.take();
        EXPECT_EQ(r, c.ok) << c.header;
        EXPECT_EQ(std::string(ctx.session), c.text) << c.header;
        EXPECT_EQ(ctx.session_id, c.id) << c.header;
        EXPECT_EQ(out, c.ok ? "\n\r[RTSP Inf]sessid : " + std::to_string(c.id) + "\n"
                            : std::string("\n\r[RTSP Err]SETUP: Session:  not found\n"));
    }
}

TEST_F(Rtsp, TheServersPortsAndSourceComeFromItsTransport)
{
    const struct {
        const char* transport;
        int port_ok;
        uint32_t first, second;
        int source_ok;
        uint8_t source[4];
    } cases[] = {
        {"Transport: RTP/AVP;unicast;source=10.1.2.3;server_port=6000-6001;ssrc=1\r\n",
         1,
         6000,
         6001,
         1,
         {10, 1, 2, 3}},
        {"Transport: RTP/AVP;unicast;server_port=6000-6001\r\n", 1, 6000, 6001, 0, {0, 0, 0, 0}},
        {"Transport: RTP/AVP;unicast;source=192.168.100.200\r\n", 0, 0, 0, 1, {192, 168, 100, 200}},
        {"Transport: RTP/AVP;server_port=6000;source=1.2.3.4.5\r\n", 0, 0, 0, 0, {0, 0, 0, 0}},
        {"Transport: RTP/AVP;server_port=70000-70001;source=1.2.3.4444444444444\r\n",
         0,
         0,
         0,
         0,
         {0, 0, 0, 0}},
        {"Transport: RTP/AVP;server_port=-5\r\n", 0, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        rtsp_context ctx{};
        ctx.transport[0].client_port[0] = 5000;
        ctx.transport[0].client_port[1] = 5001;
        std::snprintf(ctx.response_buf, sizeof ctx.response_buf, "RTSP/1.0 200 OK\r\n%s\r\n",
                      c.transport);
        console.start();
        EXPECT_EQ(rtsp_parse_server_udp_port(&ctx), c.port_ok) << c.transport;
        EXPECT_EQ(rtsp_parse_server_udp_ip(&ctx), c.source_ok) << c.transport;
        std::string out = console.take();
        EXPECT_EQ(ctx.transport[0].server_port[0], c.first);
        EXPECT_EQ(ctx.transport[0].server_port[1], c.second);
        EXPECT_EQ(ctx.server_rtp_port, c.first);
        EXPECT_EQ(std::memcmp(ctx.source_ip, c.source, 4), 0) << c.transport;
        if (c.port_ok) {
            EXPECT_EQ(count_of(out, "\n\r[RTSP Inf]client port from 5000 to 5001"), 1u);
            EXPECT_EQ(count_of(out, "\n\r[RTSP Inf]server port from " + std::to_string(c.first) +
                                        " to " + std::to_string(c.second)),
                      1u);
        } else {
            EXPECT_EQ(count_of(out, "\n\r[RTSP Inf]SETUP: server_port= not found\n"), 1u);
        }
        EXPECT_EQ(count_of(out, "\n\r[RTSP Err]SETUP: source= not found\n"), c.source_ok ? 0u : 1u);
    }
}

TEST_F(Rtsp, TheG711DescriptionForEachCodec)
{
    const std::string head =
        "v=0\r\no=- 0 1 IN IP4 127.0.0.1\r\ns=netapps\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const struct {
        uint8_t codec, payload;
        int stream_id;
        uint32_t rate;
        std::string media;
    } cases[] = {
        {RTSP_CODEC_PCMU, 0, 0, 8000,
         "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=control:streamid=0\r\n"},
        {RTSP_CODEC_PCMA, 8, 1, 16000,
         "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/16000/1\r\na=control:streamid=1\r\n"},
        {RTSP_CODEC_PCMU, 0, -1, 8000, ""},  // no stream
        {5, 96, 0, 8000, ""},                // no G.711 codec
    };
    for (const auto& c : cases) {
        auto ctx = new_context(554, "live");
        ctx->media.codec_id = c.codec;
        ctx->media.payload_type = c.payload;
        ctx->media.stream_id = c.stream_id;
        ctx->media.clock_rate = c.rate;
        char sdp[RTSP_BUF_SIZE];
        int n = rtsp_g711_sdp(ctx.get(), sdp, sizeof sdp);
        EXPECT_EQ(std::string(sdp), head + c.media);
        EXPECT_EQ(n, int(head.size() + c.media.size()));
        // a buffer one byte short gives no description rather than a cut one
        std::vector<char> small(static_cast<size_t>(n), 'x');
        EXPECT_EQ(rtsp_g711_sdp(ctx.get(), small.data(), n), -1);
        EXPECT_EQ(small[0], '\0');
    }
}

// ---- the scripted server
// -------------------------------------------------------------------------

TEST_F(Rtsp, AWholeSessionSendsExactlyTheseRequests)
{
    uint16_t port =
        start_script({"options-42d", "ok", "setup-ok", "ok", "ok", "options-42d", "ok"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    os_sim_advance_ms(1000);

    EXPECT_EQ(rtsp_options_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->supported_methods, 0x42Du);
    EXPECT_EQ(ctx_->request, RTSP_REQ_OPTIONS);
    ctx_->CSeq++;
    EXPECT_EQ(rtsp_announce_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->request, RTSP_REQ_ANNOUNCE);
    ctx_->CSeq++;
    EXPECT_EQ(rtsp_setup_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->state, RTSP_READY);
    EXPECT_EQ(ctx_->request, RTSP_REQ_SETUP);
    EXPECT_EQ(ctx_->setup_idx, 1);
    EXPECT_EQ(ctx_->media.is_setup, 1);
    EXPECT_STREQ(ctx_->session, "12345678");
    EXPECT_EQ(ctx_->session_id, 12345678u);
    EXPECT_EQ(ctx_->server_rtp_port, 6000);
    const uint8_t source[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(ctx_->source_ip, source, 4), 0);
    // no second ANNOUNCE once set up, and nothing is sent for it
    EXPECT_EQ(rtsp_announce_request(ctx_.get()), 0);
    // and no SETUP beyond the streams there are
    EXPECT_EQ(rtsp_setup_request(ctx_.get()), 0);
    ctx_->CSeq++;
    EXPECT_EQ(rtsp_record_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->state, RTSP_RECORDING);
    EXPECT_EQ(ctx_->request, RTSP_REQ_RECORD);
    EXPECT_EQ(ctx_->CSeq, 5u);
    EXPECT_EQ(keep_alive_time, 1000u);

    // the keep-alive: due only after more than 50000 ticks, and by OPTIONS, as the server did
    // not list GET_PARAMETER
    os_sim_advance_ms(50000);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);
    os_sim_advance_ms(1);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->request, RTSP_REQ_RECORD);
    EXPECT_EQ(keep_alive_time, 51001u);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);  // not due again yet
    ctx_->CSeq++;
    EXPECT_EQ(rtsp_teardown_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->state, RTSP_INIT);
    EXPECT_EQ(ctx_->request, RTSP_REQ_TEARDOWN);
    EXPECT_EQ(keep_alive_time, 0u);

    const std::string u = url();
    auto got = requests();
    const std::string sdp =
        "v=0\r\no=- 0 1 IN IP4 127.0.0.1\r\ns=netapps\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=control:streamid=0\r\n";
    const std::vector<std::string> want = {
        "OPTIONS " + u + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: \r\n\r\n",
        "ANNOUNCE " + u +
            " RTSP/1.0\r\nContent-Type: application/sdp\r\nCSeq: 2\r\nUser-Agent: "
            "\r\nContent-Length: " +
            std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
        "SETUP " + u +
            "/streamid=0 RTSP/1.0\r\nTransport: "
            "RTP/AVP/UDP;unicast;client_port=5000-5001;mode=record\r\nCSeq: 3\r\nUser-Agent: "
            "\r\n\r\n",
        "RECORD " + u +
            " RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 4\r\nUser-Agent: \r\nSession: "
            "12345678\r\n\r\n",
        "GET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: \r\nSession: 12345678\r\n\r\n",
        "OPTIONS " + u + " RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: \r\n\r\n",
        "TEARDOWN " + u + " RTSP/1.0\r\nCSeq: 6\r\nUser-Agent: \r\nSession: 12345678\r\n\r\n",
    };
    EXPECT_EQ(got, want);
}

TEST_F(Rtsp, TheSessionIdGoesBackAsTheServerWroteIt)
{
    uint16_t port = start_script({"setup-text-session", "ok", "ok", "ok"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    EXPECT_EQ(rtsp_setup_request(ctx_.get()), 1);
    EXPECT_STREQ(ctx_->session, "MksCXM9d749OaU05");
    EXPECT_EQ(rtsp_record_request(ctx_.get()), 1);
    EXPECT_EQ(rtsp_teardown_request(ctx_.get()), 1);
    auto got = requests();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(count_of(got[i], "\r\nSession: MksCXM9d749OaU05\r\n"), 1u) << got[i];
}

TEST_F(Rtsp, RepliesOtherThanRtsp10With200Fail)
{
    uint16_t port = start_script({"201", "rtsp11", "options-all"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    const struct {
        const char* what;
        int result;
    } cases[] = {{"201", 0}, {"RTSP/1.1 200", 0}, {"RTSP/1.0 200", 1}};
    for (const auto& c : cases) {
        console.start();
        int r = rtsp_options_request(ctx_.get());
        std::string out = console.take();
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(ctx_->request, c.result ? RTSP_REQ_OPTIONS : 0) << c.what;
        EXPECT_EQ(count_of(out, "[RTSP Err]"), 0u) << c.what << ": a status fails silently";
        EXPECT_EQ(count_of(out, "\n\r[RTSP Inf]++++++++++++ OPTIONS Reply: ++++++++++++\n"), 1u);
    }
    // GET_PARAMETER listed: the keep-alive uses it
    EXPECT_EQ(ctx_->supported_methods, 0x5FFu);
}

TEST_F(Rtsp, SetupNeedsTheServerPortOverUdpAndASessionAlways)
{
    uint16_t port = start_script({"setup-no-server-port", "setup-no-session", "setup-long-session",
                                  "setup-no-source", "setup-tcp"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    const struct {
        const char* what;
        int result;
        const char* message;
    } cases[] = {
        {"no server_port=", 0, "\n\r[RTSP Inf]SETUP: server_port= not found\n"},
        {"no Session:", 0, "\n\r[RTSP Err]SETUP: Session:  not found\n"},
        {"a session id of 65 characters", 0, "\n\r[RTSP Err]SETUP: Session:  not found\n"},
        {"no source=", 1, "\n\r[RTSP Err]SETUP: source= not found\n"},
    };
    for (const auto& c : cases) {
        console.start();
        int r = rtsp_setup_request(ctx_.get());
        std::string out = console.take();
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(count_of(out, c.message), 1u) << c.what << "\n" << out;
        EXPECT_EQ(ctx_->state, c.result ? RTSP_READY : RTSP_INIT) << c.what;
    }
    EXPECT_STREQ(ctx_->session, "87654321");
    EXPECT_EQ(ctx_->server_rtp_port, 6002);
    // a reply without source= leaves the address an earlier reply gave
    const uint8_t earlier[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(ctx_->source_ip, earlier, 4), 0);

    // a second stream over TCP: interleaved channels, no server ports needed
    ctx_->stream_num = 2;
    ctx_->transport[1].transport = RTSP_TRANSPORT_TCP;
    ctx_->transport[1].interleaved[0] = 2;
    ctx_->transport[1].interleaved[1] = 3;
    EXPECT_EQ(rtsp_setup_request(ctx_.get()), 1);
    EXPECT_STREQ(ctx_->session, "4242");
    EXPECT_EQ(ctx_->setup_idx, 2);
    const std::string u = url();
    auto got = requests();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], "SETUP " + u +
                          "/streamid=1 RTSP/1.0\r\nTransport: "
                          "RTP/AVP/TCP;unicast;interleaved=2-3;mode=record\r\nCSeq: 1\r\n"
                          "User-Agent: \r\n\r\n");
}

TEST_F(Rtsp, ATransportOtherThanUdpOrTcpIsRefusedUnsent)
{
    uint16_t port = start_script({"ok"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    ctx_->transport[0].transport = 3;
    EXPECT_EQ(rtsp_setup_request(ctx_.get()), 0);
    ctx_->transport[0].transport = RTSP_TRANSPORT_UDP;
    ctx_->CSeq = 9;
    EXPECT_EQ(rtsp_options_request(ctx_.get()), 1);
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].compare(0, 8, "OPTIONS "), 0);
}

TEST_F(Rtsp, AServerThatSendsNothingFailsTheRequest)
{
    uint16_t port = start_script({"close"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    console.start();
    int r = rtsp_options_request(ctx_.get());
    std::string out = console.take();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(count_of(out, "\n\r[RTSP Err]Error: Server did not respond properly, closing...\n"),
              1u)
        << out;
}

TEST_F(Rtsp, TlsNeedsAServerCertificateOfTheApplicationsCaForTheServersAddress)
{
    const struct {
        const char* what;
        Cert cert;
        bool give_ca;
        const char* more;  // what follows the handshake's message
    } cases[] = {
        {"a certificate of another CA", Cert::other_ca, true, ""},
        {"no CA certificates", Cert::ours, false, ""},
        {"a certificate of the CA for another name", Cert::other_name, true,
         "\n\r[RTSP Err]ERROR: the server's certificate does not name 127.0.0.1\n"},
    };
    for (const auto& c : cases) {
        uint16_t port = start_script({"ok"}, c.cert);
        console.start();
        int ret = open_session(port, "live", c.give_ca ? nettest::test_certs().ca : "");
        std::string out = console.take();
        EXPECT_LT(ret, 0) << c.what;
        char text[80];
        std::snprintf(text, sizeof text, "\n\r[RTSP Err]ERROR: mbedtls_ssl_handshake ret(-0x%x)",
                      unsigned(-ret));
        EXPECT_EQ(out, text + std::string(c.more)) << c.what;
        tls_started_ = false;  // rtsp_tls freed what it set up
        close_session();
        server_.stop();
        mbedtls_x509_crt_free(&ca_);
        mbedtls_x509_crt_init(&ca_);
    }
}

TEST_F(Rtsp, ARepliesRecordsAndBodyAreReadWholeBeforeTheNextRequest)
{
    uint16_t port = start_script({"options-split", "param-body", "ok"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    // the header comes in two records, cut inside "Public: "
    EXPECT_EQ(rtsp_options_request(ctx_.get()), 1);
    EXPECT_EQ(ctx_->supported_methods, 0x42Du);
    ctx_->CSeq++;
    // a body of 13 bytes in a record of its own, by a Content-Length in small letters
    EXPECT_EQ(rtsp_get_parameter_request(ctx_.get()), 1);
    const std::string reply = ctx_->response_buf;
    EXPECT_EQ(reply.size(), reply.find("\r\n\r\n") + 4 + 13) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 13), "timeout: 60\r\n");
    ctx_->CSeq++;
    // and nothing of them is left for the next request's reply
    EXPECT_EQ(rtsp_options_request(ctx_.get()), 1);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(Rtsp, AReplyLongerThanTheBufferIsRefusedWhole)
{
    uint16_t port = start_script({"long"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    console.start();
    EXPECT_EQ(rtsp_options_request(ctx_.get()), 0);
    std::string out = console.take();
    EXPECT_EQ(count_of(out, "\n\r[RTSP Err]Error: reply longer than 767 bytes, refused\n"), 1u)
        << out;
    EXPECT_EQ(ctx_->request, 0);
    EXPECT_STREQ(ctx_->response_buf, "");
}

// keep_alive_time 0 means that no session records: a RECORD at tick 0 stores 1, and the
// keep-alive falls due from there
TEST_F(Rtsp, ARecordAtTickZeroStillGetsItsKeepAlive)
{
    uint16_t port = start_script({"setup-ok", "ok", "ok", "ok"});
    ASSERT_EQ(open_session(port, "live", nettest::test_certs().ca), 0);
    ASSERT_EQ(os_sim_now_ms(), 0u);
    ASSERT_EQ(rtsp_setup_request(ctx_.get()), 1);
    ASSERT_EQ(rtsp_record_request(ctx_.get()), 1);
    EXPECT_EQ(keep_alive_time, 1u);
    os_sim_advance_ms(RTSP_KEEP_ALIVE_TICKS + 2);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);
    EXPECT_EQ(keep_alive_time, RTSP_KEEP_ALIVE_TICKS + 2);
    auto got = requests();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].compare(0, 8, "OPTIONS "), 0) << got[3];
}

TEST_F(Rtsp, TheSizeOfAReplyFromItsHeader)
{
    const struct {
        std::string text;
        long size;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 28},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nextra", 28},
        {"RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", 43},
        {"RTSP/1.0 200 OK\r\nCONTENT-LENGTH:5\r\n\r\nab", 42},
        {"RTSP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nContent-Length: 65535\r\n\r\n", 42 + 65535},
        // a name in a value is no header
        {"RTSP/1.0 200 OK\r\nX: Content-Length: 9\r\n\r\n", 41},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtsp_reply_size(c.text.data(), c.text.size()), c.size) << c.text;
}

// ---- the GStreamer RTSP server ------------------------------------------------------------------

class RtspGStreamer : public Rtsp, public ::testing::WithParamInterface<uint8_t> {
   protected:
    void SetUp() override
    {
        Rtsp::SetUp();
        const auto& certs = nettest::test_certs();
        ASSERT_TRUE(certs.ok) << certs.error;
        PeerOptions o;
        o.argv = {nettest::python(),
                  nettest::script("rtsp_record_server.py"),
                  certs.ip_server_pem,
                  certs.ip_server_key,
                  dir_.path() + "/record.wav",
                  "/rec"};
        o.stderr_file = "rtsp_record_server.err";
        ASSERT_TRUE(server_.start(o)) << server_.error();
        std::string line;
        ASSERT_TRUE(server_.read_until("ready ", line, 30000))
            << "the GStreamer RTSP server did not start";
        port_ = uint16_t(std::stoi(line.substr(6)));
    }
    // The next line of the server that begins with prefix.
    std::string next(const std::string& prefix)
    {
        std::string line;
        EXPECT_TRUE(server_.read_until(prefix, line, 10000)) << "no \"" << prefix << "\"";
        return line;
    }
    uint16_t port_ = 0;
    nettest::TempDir dir_;
};

TEST_P(RtspGStreamer, RecordsASessionAndEndsIt)
{
    ASSERT_EQ(open_session(port_, "rec", nettest::test_certs().ca), 0);
    ctx_->transport[0].transport = GetParam();
    os_sim_advance_ms(10);

    ASSERT_EQ(rtsp_options_request(ctx_.get()), 1);
    next("request options ");
    EXPECT_TRUE(rtsp_request_is_supported(0x080, ctx_.get())) << "GET_PARAMETER listed";
    EXPECT_TRUE(rtsp_request_is_supported(0x020, ctx_.get())) << "RECORD listed";
    ctx_->CSeq++;
    ASSERT_EQ(rtsp_announce_request(ctx_.get()), 1);
    next("request announce ");
    ctx_->CSeq++;
    ASSERT_EQ(rtsp_setup_request(ctx_.get()), 1);
    // the id the server handed out, as it wrote it
    std::string id = next("session ").substr(8);
    EXPECT_EQ(std::string(ctx_->session), id);
    EXPECT_EQ(next("request setup "), "request setup -");
    if (GetParam() == RTSP_TRANSPORT_UDP) {
        EXPECT_NE(ctx_->transport[0].server_port[0], 0u);
        EXPECT_EQ(ctx_->transport[0].server_port[1], ctx_->transport[0].server_port[0] + 1);
    }
    ctx_->CSeq++;
    ASSERT_EQ(rtsp_record_request(ctx_.get()), 1);
    EXPECT_EQ(next("request record "), "request record " + id);
    EXPECT_EQ(next("request get-parameter "), "request get-parameter " + id);

    // the keep-alive falls due on the virtual clock: GET_PARAMETER, accepted for the session
    os_sim_advance_ms(RTSP_KEEP_ALIVE_TICKS);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);
    os_sim_advance_ms(1);
    EXPECT_EQ(rtsp_keep_alive_request(ctx_.get()), 1);
    EXPECT_EQ(next("request get-parameter "), "request get-parameter " + id);
    // and the server answers it with 200: the session id is its own
    EXPECT_EQ(rtsp_get_parameter_request(ctx_.get()), 1);
    EXPECT_EQ(next("request get-parameter "), "request get-parameter " + id);
    ctx_->CSeq++;
    ASSERT_EQ(rtsp_teardown_request(ctx_.get()), 1);
    EXPECT_EQ(next("request teardown "), "request teardown " + id);
    EXPECT_EQ(ctx_->state, RTSP_INIT);

    // every request the server took, in order: one GET_PARAMETER after RECORD, one keep-alive,
    // ours
    std::vector<std::string> methods;
    for (const auto& l : server_.lines())
        if (l.compare(0, 8, "request ") == 0) methods.push_back(l.substr(8, l.find(' ', 8) - 8));
    EXPECT_EQ(methods,
              (std::vector<std::string>{"options", "announce", "setup", "record", "get-parameter",
                                        "get-parameter", "get-parameter", "teardown"}));
}

INSTANTIATE_TEST_SUITE_P(Transport, RtspGStreamer,
                         ::testing::Values(uint8_t(RTSP_TRANSPORT_UDP),
                                           uint8_t(RTSP_TRANSPORT_TCP)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(info.param == RTSP_TRANSPORT_UDP ? "Udp" : "Tcp");
                         });

}  // namespace
