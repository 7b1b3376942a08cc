// Fuzz target: the HTTP server layer's reading of a request (httpd_read_with_timeout on a
// plain connection of the socket stand-in, in reads of the sizes the input gives) and its dump
// of the request header the parser found (httpd_conn_dump_header). The connection layers read
// no HTTP text beyond this: the request parser and the client's response reader belong to the
// libraries around them.
//
// Input: a byte of room for the request (times 8, at least 1), six pairs of bytes (offset,
// length, in units of 4 bytes) that place method, path, query, version, host and content type
// inside what was read (a pair of 0xFF leaves the field out), a byte of count (low three bits)
// and that many read sizes (each + 1), then the request's bytes, which the client writes whole
// on the run's one connection; the record that reads them is detached at the end and the
// socket kept for the next input.
// Rules checked: the reads together give exactly the bytes the client wrote, as far as the room
// goes, and never more than asked for; the dump reads only inside the request buffer (which is
// exactly the room on the heap); detaching the record gives every block of the heap it held
// back and leaves the socket open.
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "httpd_lib.h"
#include "lwip_sim.h"
#include "netapps_httpd.h"
#include "os_sim.h"

using namespace zor_fuzz;

namespace {

// One connection of the socket stand-in on 127.0.0.1 for the whole run: the client writes each
// request, the server layer reads it through a record that is detached again at the end.
int g_client = -1;
int g_server = -1;

void setup()
{
    if (g_server >= 0) return;
    quiet_stdout();
    const int listener = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    ZOR_FUZZ_CHECK(listener >= 0);
    lws_sockaddr_in addr{};
    addr.sin_len = sizeof addr;
    addr.sin_family = LWS_AF_INET;
    addr.sin_addr = __builtin_bswap32(0x7F000001u);
    ZOR_FUZZ_CHECK(lwip_bind(listener, reinterpret_cast<lws_sockaddr*>(&addr), sizeof addr) == 0);
    ZOR_FUZZ_CHECK(lwip_listen(listener, 1) == 0);
    uint32_t len = sizeof addr;
    ZOR_FUZZ_CHECK(lwip_getsockname(listener, reinterpret_cast<lws_sockaddr*>(&addr), &len) == 0);
    g_client = lwip_socket(LWS_AF_INET, LWS_SOCK_STREAM, 0);
    ZOR_FUZZ_CHECK(g_client >= 0);
    ZOR_FUZZ_CHECK(lwip_connect(g_client, reinterpret_cast<lws_sockaddr*>(&addr), sizeof addr) ==
                   0);
    g_server = lwip_accept(listener, nullptr, nullptr);
    ZOR_FUZZ_CHECK(g_server >= 0);
    lwip_close(listener);
    ZOR_FUZZ_CHECK(httpd_conn_table_init(1, 0) == 0);
    httpd_debug = 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    input in(data, size);
    const size_t room = 1 + size_t(in.byte()) * 8;
    uint8_t place[6][2];
    for (auto& p : place) {
        p[0] = in.byte();
        p[1] = in.byte();
    }
    std::string chunks;  // read sizes, one byte each
    const uint8_t nchunks = in.byte() & 7;
    chunks = in.bytes(nchunks);
    const std::string request = in.rest();

    const uint32_t blocks = os_sim_mem_blocks();
    ZOR_FUZZ_CHECK(lwip_write(g_client, request.data(), request.size()) ==
                   lws_ssize_t(request.size()));
    httpd_conn* conn = httpd_conn_add(g_server);
    ZOR_FUZZ_CHECK(conn == &httpd_connections[0]);
    conn->request = static_cast<uint8_t*>(httpd_malloc(room));
    ZOR_FUZZ_CHECK(conn->request != nullptr);
    const size_t want = std::min(room, request.size());
    for (size_t i = 0; conn->request_len < want; ++i) {
        size_t ask = i < chunks.size() ? 1 + uint8_t(chunks[i]) : room;
        ask = std::min(ask, room - conn->request_len);
        const int n = httpd_read_with_timeout(conn, conn->request + conn->request_len, ask, 1000);
        ZOR_FUZZ_CHECK(n > 0 && size_t(n) <= ask);
        conn->request_len += uint32_t(n);
    }
    ZOR_FUZZ_CHECK(conn->request_len == want);
    ZOR_FUZZ_CHECK(std::memcmp(conn->request, request.data(), want) == 0);

    uint8_t** fields[6] = {&conn->method,  &conn->path, &conn->query,
                           &conn->version, &conn->host, &conn->content_type};
    uint32_t* lens[6] = {&conn->method_len,  &conn->path_len, &conn->query_len,
                         &conn->version_len, &conn->host_len, &conn->content_type_len};
    for (int f = 0; f < 6; ++f) {
        if (place[f][0] == 0xFF && place[f][1] == 0xFF) continue;
        const size_t at = std::min<size_t>(size_t(place[f][0]) * 4, conn->request_len);
        const size_t len = std::min<size_t>(size_t(place[f][1]) * 4, conn->request_len - at);
        *fields[f] = conn->request + at;
        *lens[f] = uint32_t(len);
    }
    conn->content_len = conn->request_len;
    httpd_conn_dump_header(conn);

    // what did not fit is read away, so that the next input starts on an empty stream
    char rest[4096];
    size_t left = request.size() - want;
    while (left > 0) {
        const ssize_t n = ::recv(lwip_sim_host_fd(g_server), rest, std::min(left, sizeof rest), 0);
        ZOR_FUZZ_CHECK(n > 0);
        left -= size_t(n);
    }
    httpd_conn_detach(conn);
    ZOR_FUZZ_CHECK(httpd_connections[0].sock == -1 && httpd_connections[0].request == nullptr);
    ZOR_FUZZ_CHECK(os_sim_mem_blocks() == blocks);
    ZOR_FUZZ_CHECK(lwip_sim_socket_count() == 2);
    return 0;
}
