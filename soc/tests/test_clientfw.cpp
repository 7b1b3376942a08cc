// The GATT client profile framework on the started stack against the fake controller, whose
// far side plays a scripted ATT server: discoveries, long reads and writes, notifications and
// indications, one procedure a link, and the clean-up when the link goes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "blehost_clientfw.h"
#include "blehost_gap.h"
#include "bt_stack.h"
#include "gap_app.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
constexpr uint16_t kHandle = 0x0040;
constexpr uint16_t kLong = 0x0030;  // the peer's long value

Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
uint16_t get16(const Bytes& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}
Bytes uuid128(uint8_t last)
{
    Bytes u(16, 0x5A);
    u[15] = last;
    return u;
}

// The far side's database, answering one entry a response so that every procedure runs in
// parts.
struct PeerServer {
    struct Service {
        uint16_t start, end;
        Bytes uuid;
    };
    struct Char {
        uint16_t decl;
        uint8_t props;
        Bytes uuid;
    };
    std::vector<Service> services;
    std::vector<Char> chars;
    Bytes value;                       // at kLong
    uint8_t group_error = 0;           // answers Read By Group Type with this error at once
    std::vector<Bytes> reqs;           // the requests received
    std::map<uint16_t, Bytes> queued;  // offset -> part
    Bytes written;
    uint16_t mtu = 23;

    static Bytes error(uint8_t op, uint16_t h, uint8_t code)
    {
        return cat(cat({0x01, op}, le16(h)), {code});
    }

    size_t answer_limit = SIZE_MAX;  // requests answered before it falls silent

    Bytes answer(const Bytes& r)
    {
        reqs.push_back(r);
        if (reqs.size() > answer_limit) return {};
        switch (r[0]) {
            case 0x10: {
                const uint16_t start = get16(r, 1);
                if (group_error != 0) return error(0x10, start, group_error);
                for (const auto& s : services)
                    if (s.start >= start)
                        return cat(cat(cat({0x11, uint8_t(4 + s.uuid.size())}, le16(s.start)),
                                       le16(s.end)),
                                   s.uuid);
                return error(0x10, start, 0x0A);
            }
            case 0x08: {
                const uint16_t start = get16(r, 1), end = get16(r, 3);
                for (const auto& c : chars)
                    if (c.decl >= start && c.decl <= end)
                        return cat(cat(cat({0x09, uint8_t(5 + c.uuid.size())}, le16(c.decl)),
                                       cat({c.props}, le16(uint16_t(c.decl + 1)))),
                                   c.uuid);
                return error(0x08, start, 0x0A);
            }
            case 0x0A:
            case 0x0C: {
                const size_t off = r[0] == 0x0C ? get16(r, 3) : 0;
                if (off > value.size()) return error(r[0], get16(r, 1), 0x07);
                const size_t n = std::min<size_t>(mtu - 1, value.size() - off);
                return cat({uint8_t(r[0] + 1)},
                           Bytes(value.begin() + long(off), value.begin() + long(off + n)));
            }
            case 0x12:
                return {0x13};
            case 0x16:
                queued[get16(r, 3)] = Bytes(r.begin() + 5, r.end());
                return cat({0x17}, Bytes(r.begin() + 1, r.end()));
            case 0x18:
                if (r[1] == 1)
                    for (const auto& q : queued) written = cat(written, q.second);
                queued.clear();
                return {0x19};
            default:
                return {};
        }
    }
};

struct Client {
    std::vector<uint8_t> states;
    std::vector<std::pair<uint8_t, Bytes>> results;  // type, element (first bytes)
    struct Read {
        uint16_t cause, handle;
        Bytes value;
    };
    std::vector<Read> reads;
    std::vector<std::pair<uint8_t, uint16_t>> writes;  // type, cause
    std::vector<std::pair<bool, Bytes>> notes;
    int disconnects = 0;
    uint16_t notify_answer = 0;
};

Client* g_clients[2];

template <int N>
struct Cbs {
    static void state(uint8_t, uint8_t s) { g_clients[N]->states.push_back(s); }
    static void result(uint8_t, uint8_t type, const void* p)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        g_clients[N]->results.emplace_back(type, Bytes(b, b + 8));
    }
    static void read(uint8_t, uint16_t cause, uint16_t handle, uint16_t len, const uint8_t* p)
    {
        g_clients[N]->reads.push_back({cause, handle, p != nullptr ? Bytes(p, p + len) : Bytes{}});
    }
    static void write(uint8_t, uint8_t type, uint16_t, uint16_t cause, uint8_t)
    {
        g_clients[N]->writes.emplace_back(type, cause);
    }
    static uint16_t note(uint8_t, bool notify, uint16_t, uint16_t len, uint8_t* p)
    {
        g_clients[N]->notes.emplace_back(notify, Bytes(p, p + len));
        return g_clients[N]->notify_answer;
    }
    static void disc(uint8_t) { g_clients[N]->disconnects++; }
    static constexpr client_cbs_t set{state, result, read, write, note, disc};
};

class ClientFw : public HciTest {
   protected:
    gapapp::App app;
    bool started = false;
    PeerServer peer;
    Client a, b;
    uint8_t ida = 0xFF, idb = 0xFF, conn = 0xFF;

    void TearDown() override
    {
        if (started) gap_deinit();
        app.close();
        bt_stack_reset();
        g_clients[0] = g_clients[1] = nullptr;
        HciTest::TearDown();
    }

    void start()
    {
        g_clients[0] = &a;
        g_clients[1] = &b;
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_TRUE(app.open());
        ASSERT_TRUE(le_gap_init(2));
        started = true;
        le_register_app_cb(gapapp::App::callback);
        client_init(2);
        ASSERT_TRUE(client_register_spec_client_cb(&ida, &Cbs<0>::set));
        ASSERT_TRUE(client_register_spec_client_cb(&idb, &Cbs<1>::set));
        EXPECT_FALSE(client_register_spec_client_cb(nullptr, &Cbs<1>::set));
        ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
        run();
        ASSERT_EQ(gap_device_state & GAP_STATE_STACK_READY, GAP_STATE_STACK_READY);
        ctl->on_frame = [this](uint16_t h, const Bytes& f) {
            if (h != kHandle || f.size() < 5 || f[2] != 0x04 || f[3] != 0) return;
            const Bytes pdu(f.begin() + 4, f.end());
            const Bytes r = peer.answer(pdu);
            if (!r.empty()) ctl->peer_send(kHandle, 0x0004, r);
        };
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        peer.mtu = gap_link_table[conn].mtu;
    }

    void run()
    {
        for (int i = 0; i < 2000; ++i) {
            pump();
            if (!app.serve()) {
                pump();
                if (!app.serve()) return;
            }
        }
        ADD_FAILURE() << "the stack did not come to rest";
    }
    size_t reqs_of(uint8_t op) const
    {
        return size_t(std::count_if(peer.reqs.begin(), peer.reqs.end(),
                                    [op](const Bytes& r) { return r[0] == op; }));
    }
};

TEST_F(ClientFw, ServiceDiscoveryEndsByAttributeNotFoundOrFails)
{
    struct Row {
        uint8_t error;  // the peer's answer to the first request, 0: its services
        uint8_t state;
        size_t results;
    } rows[] = {
        {0, DISC_STATE_SRV_DONE, 3}, {0x0A, DISC_STATE_SRV_DONE, 0}, {0x11, DISC_STATE_FAILED, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.error));
        ASSERT_NO_FATAL_FAILURE(start());
        peer.services = {{0x0001, 0x0005, le16(0x1800)},
                         {0x0006, 0x0009, le16(0x1801)},
                         {0x0010, 0x0020, uuid128(1)}};
        peer.group_error = r.error;
        ASSERT_EQ(client_all_primary_srv_discovery(conn, ida), CLIENT_RESULT_SUCCESS);
        run();
        ASSERT_FALSE(a.states.empty());
        EXPECT_EQ(a.states.back(), r.state);
        ASSERT_EQ(a.results.size(), r.results);
        if (r.results == 3) {
            EXPECT_EQ(a.results[0].first, DISC_RESULT_ALL_SRV_UUID16);
            EXPECT_EQ(get16(a.results[0].second, 0), 0x0001);
            EXPECT_EQ(get16(a.results[1].second, 4), 0x1801);
            EXPECT_EQ(a.results[2].first, DISC_RESULT_ALL_SRV_UUID128);
            EXPECT_EQ(get16(a.results[2].second, 2), 0x0020);
        }
        EXPECT_TRUE(b.results.empty());
        // the link is free for the next procedure
        EXPECT_EQ(client_all_primary_srv_discovery(conn, ida), CLIENT_RESULT_SUCCESS);
        run();
        TearDown();
        started = false;
        a = Client{};
        b = Client{};
        peer = PeerServer{};
        HciTest::SetUp();
    }
}

TEST_F(ClientFw, ASixteenBitFilterReportsOnlyItsCharacteristics)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.chars = {{0x0011, 0x02, le16(0xAAA1)},
                  {0x0013, 0x02, uuid128(2)},
                  {0x0015, 0x0A, le16(0xAAA2)},
                  {0x0017, 0x02, le16(0xAAA1)}};
    ASSERT_EQ(client_by_uuid_char_discovery(conn, ida, 0x0010, 0x0020, 0xAAA1),
              CLIENT_RESULT_SUCCESS);
    run();
    ASSERT_EQ(a.results.size(), 2u);
    for (const auto& r : a.results) {
        EXPECT_EQ(r.first, DISC_RESULT_BY_UUID16_CHAR);
        EXPECT_EQ(get16(r.second, 6), 0xAAA1);
    }
    EXPECT_EQ(get16(a.results[1].second, 0), 0x0017);
    EXPECT_EQ(a.states, std::vector<uint8_t>{DISC_STATE_CHAR_UUID16_DONE});
    // without the filter every characteristic comes, by its UUID's size
    a = Client{};
    ASSERT_EQ(client_all_char_discovery(conn, ida, 0x0010, 0x0020), CLIENT_RESULT_SUCCESS);
    run();
    ASSERT_EQ(a.results.size(), 4u);
    EXPECT_EQ(a.results[1].first, DISC_RESULT_CHAR_UUID128);
    EXPECT_EQ(a.states, std::vector<uint8_t>{DISC_STATE_CHAR_DONE});
}

TEST_F(ClientFw, LongReadsGoOnByReadBlobUpToFiveHundredTwelveBytes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint16_t full = uint16_t(peer.mtu - 1);
    struct Row {
        uint16_t len;
        size_t blobs;
        uint16_t cause;
    } rows[] = {
        {uint16_t(full - 1), 0, 0},
        {full, 1, 0},
        {512, size_t(512 / full), 0},
        {513, size_t(512 / full), CLIENT_CAUSE_LONG_VALUE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.len);
        peer.value.resize(r.len);
        for (size_t i = 0; i < r.len; ++i) peer.value[i] = uint8_t(i * 7 + 1);
        peer.reqs.clear();
        a.reads.clear();
        ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
        run();
        EXPECT_EQ(reqs_of(0x0C), r.blobs);
        ASSERT_EQ(a.reads.size(), 1u);
        EXPECT_EQ(a.reads[0].cause, r.cause);
        if (r.cause == 0) {
            EXPECT_EQ(a.reads[0].handle, kLong);
            EXPECT_EQ(a.reads[0].value, peer.value);
        }
        EXPECT_EQ(client_link_table[conn].p_long, nullptr);
        EXPECT_EQ(client_link_table[conn].pending, 0);
    }
}

TEST_F(ClientFw, LongWritesGoInPreparedPartsThenTheExecute)
{
    ASSERT_NO_FATAL_FAILURE(start());
    Bytes v(512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i ^ 0x55);
    EXPECT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_REQ, kLong, 513, Bytes(513).data()),
              CLIENT_RESULT_INVALID_PDU_SIZE);
    EXPECT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_CMD, kLong, 100, v.data()),
              CLIENT_RESULT_NON_SUPPORT);
    EXPECT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_SIGNED_CMD, kLong, 4, v.data()),
              CLIENT_RESULT_NON_SUPPORT);
    run();
    EXPECT_TRUE(peer.reqs.empty());
    ASSERT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_REQ, kLong, 512, v.data()),
              CLIENT_RESULT_SUCCESS);
    run();
    const size_t part = size_t(peer.mtu - 5);
    ASSERT_EQ(reqs_of(0x16), (512 + part - 1) / part);
    for (const auto& r : peer.reqs) {
        if (r[0] == 0x16) {
            EXPECT_LE(r.size() - 5, part);
        }
    }
    EXPECT_EQ(peer.reqs.back(), (Bytes{0x18, 0x01}));
    EXPECT_EQ(peer.written, v);
    EXPECT_EQ(a.writes, (std::vector<std::pair<uint8_t, uint16_t>>{{GATT_WRITE_TYPE_REQ, 0}}));
    EXPECT_EQ(client_link_table[conn].p_long, nullptr);
    // a short write request and a write command
    peer.reqs.clear();
    a.writes.clear();
    const uint8_t credits = gap_link_credits;
    ASSERT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_REQ, 0x0031, 3, v.data()),
              CLIENT_RESULT_SUCCESS);
    run();
    ASSERT_EQ(client_attr_write(conn, idb, GATT_WRITE_TYPE_CMD, 0x0031, 3, v.data()),
              CLIENT_RESULT_SUCCESS);
    EXPECT_EQ(gap_link_credits, credits - 1);
    run();
    EXPECT_EQ(gap_link_credits, credits);
    EXPECT_EQ(peer.reqs, (std::vector<Bytes>{
                             cat(cat({0x12}, le16(0x0031)), Bytes(v.begin(), v.begin() + 3)),
                             cat(cat({0x52}, le16(0x0031)), Bytes(v.begin(), v.begin() + 3))}));
    EXPECT_EQ(a.writes.size(), 1u);
    EXPECT_EQ(b.writes.size(), 1u);
    // no credits: the command is refused
    gap_link_credits = 0;
    EXPECT_EQ(client_attr_write(conn, idb, GATT_WRITE_TYPE_CMD, 0x0031, 3, v.data()),
              CLIENT_RESULT_NO_CREDITS);
    gap_link_credits = credits;
}

TEST_F(ClientFw, OneRequestALinkAtATime)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.value = Bytes(4, 9);
    ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
    EXPECT_EQ(client_attr_read(conn, idb, kLong), CLIENT_RESULT_INVALID_PARAM);
    EXPECT_EQ(client_all_primary_srv_discovery(conn, idb), CLIENT_RESULT_INVALID_PARAM);
    EXPECT_EQ(client_attr_write(conn, idb, GATT_WRITE_TYPE_REQ, kLong, 1, peer.value.data()),
              CLIENT_RESULT_INVALID_PARAM);
    // an unknown client or link
    EXPECT_EQ(client_attr_read(1, ida, kLong), CLIENT_RESULT_INVALID_PARAM);
    run();
    ASSERT_EQ(a.reads.size(), 1u);
    EXPECT_TRUE(b.reads.empty());
    EXPECT_EQ(client_attr_read(conn, 5, kLong), CLIENT_RESULT_INVALID_PARAM);
    EXPECT_EQ(client_attr_read(conn, idb, kLong), CLIENT_RESULT_SUCCESS);
    run();
    EXPECT_EQ(b.reads.size(), 1u);
}

TEST_F(ClientFw, NotificationsAndIndicationsReachEveryClient)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ctl->frames[kHandle].clear();
    ctl->peer_send(kHandle, 0x0004, {0x1B, 0x31, 0x00, 0xAB, 0xCD});
    run();
    ctl->peer_send(kHandle, 0x0004, {0x1D, 0x31, 0x00, 0xEF});
    run();
    for (Client* c : {&a, &b}) {
        ASSERT_EQ(c->notes.size(), 2u);
        EXPECT_EQ(c->notes[0], std::make_pair(true, Bytes{0xAB, 0xCD}));
        EXPECT_EQ(c->notes[1], std::make_pair(false, Bytes{0xEF}));
    }
    // the indication was confirmed
    ASSERT_FALSE(ctl->frames[kHandle].empty());
    EXPECT_EQ(ctl->frames[kHandle].back(), (Bytes{0x01, 0x00, 0x04, 0x00, 0x1E}));
    // a client that confirms later
    ctl->frames[kHandle].clear();
    b.notify_answer = CLIENT_APP_PENDING;
    ctl->peer_send(kHandle, 0x0004, {0x1D, 0x31, 0x00, 0x01});
    run();
    EXPECT_TRUE(ctl->frames[kHandle].empty());
    EXPECT_EQ(client_attr_ind_confirm(conn), CLIENT_RESULT_SUCCESS);
    run();
    ASSERT_EQ(ctl->frames[kHandle].size(), 1u);
    EXPECT_EQ(ctl->frames[kHandle].back(), (Bytes{0x01, 0x00, 0x04, 0x00, 0x1E}));
}

TEST_F(ClientFw, ALinkLostInALongReadEndsItAndTheNextLinkWorks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.value = Bytes(300, 3);
    ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
    // the first parts only: the peer goes before the read ends
    pump();
    pump();
    ctl->disconnect(kHandle, 0x13);
    run();
    EXPECT_EQ(a.disconnects, 1);
    EXPECT_EQ(b.disconnects, 1);
    EXPECT_EQ(client_link_table[conn].p_long, nullptr);
    EXPECT_EQ(client_link_table[conn].pending, 0);
    connect(kHandle, kPeer);
    run();
    ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
    a.reads.clear();
    ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
    run();
    ASSERT_EQ(a.reads.size(), 1u);
    EXPECT_EQ(a.reads[0].value, peer.value);
}

}  // namespace

namespace {

// What the stack holds in its pools and the OS heap, to be compared after a link went.
struct Holdings {
    std::vector<uint16_t> pools;
    uint32_t blocks = 0;
    bool operator==(const Holdings& o) const { return pools == o.pools && blocks == o.blocks; }
    static Holdings now()
    {
        Holdings h;
        for (uint8_t i = 0; i < BTE_POOL_NUM; ++i) h.pools.push_back(bte_pool_table[i].buf_used);
        h.blocks = os_sim_mem_blocks();
        return h;
    }
};

std::ostream& operator<<(std::ostream& o, const Holdings& h)
{
    o << "pools in use";
    for (auto n : h.pools) o << " " << n;
    return o << ", heap blocks " << h.blocks;
}

// The peer goes in the middle of a procedure: a long read between its blobs, a long write
// between its prepared parts, a discovery between its parts, an indication the client has not
// confirmed yet. The procedure ends at its client with the disconnection's cause (a discovery
// in the failed state), nothing of it stays in the pools or the heap, and the next link works.
TEST_F(ClientFw, APeerGoneInTheMiddleEndsTheProcedureWithTheCauseAndLeavesNothing)
{
    enum Kind { kLongRead, kLongWrite, kDiscovery, kIndication };
    const struct {
        const char* name;
        Kind kind;
        size_t answered;
    } rows[] = {
        {"long read", kLongRead, 2},
        {"long write", kLongWrite, 2},
        {"discovery", kDiscovery, 1},
        {"indication", kIndication, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        a = Client{};
        b = Client{};
        peer = PeerServer{};
        ASSERT_NO_FATAL_FAILURE(start());
        peer.services = {{0x0001, 0x0005, le16(0x1800)}, {0x0010, 0x0020, le16(0x180F)}};
        peer.value = Bytes(300, 0x3C);
        // the first link leaves what links leave for good; the second is the one that breaks
        ctl->disconnect(kHandle, 0x13);
        run();
        a.disconnects = b.disconnects = 0;
        const Holdings before = Holdings::now();
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        peer.reqs.clear();
        peer.answer_limit = r.answered;
        Bytes v(300, 0x77);
        switch (r.kind) {
            case kLongRead:
                ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
                break;
            case kLongWrite:
                ASSERT_EQ(client_attr_write(conn, ida, GATT_WRITE_TYPE_REQ, kLong, 300, v.data()),
                          CLIENT_RESULT_SUCCESS);
                break;
            case kDiscovery:
                ASSERT_EQ(client_all_primary_srv_discovery(conn, ida), CLIENT_RESULT_SUCCESS);
                break;
            case kIndication:
                a.notify_answer = CLIENT_APP_PENDING;  // it confirms later
                ctl->peer_send(kHandle, 0x0004, {0x1D, 0x31, 0x00, 0xEF});
                break;
        }
        run();
        EXPECT_EQ(peer.reqs.size(), r.answered + (r.kind == kIndication ? 0 : 1))
            << "the procedure waits for the peer";
        ctl->disconnect(kHandle, 0x13);
        run();
        EXPECT_EQ(a.disconnects, 1);
        EXPECT_EQ(b.disconnects, 1);
        switch (r.kind) {
            case kLongRead:
                ASSERT_EQ(a.reads.size(), 1u);
                EXPECT_EQ(a.reads[0].cause, 0x0113);
                EXPECT_TRUE(a.reads[0].value.empty());
                break;
            case kLongWrite:
                EXPECT_EQ(
                    a.writes,
                    (std::vector<std::pair<uint8_t, uint16_t>>{{GATT_WRITE_TYPE_REQ, 0x0113}}));
                break;
            case kDiscovery:
                EXPECT_EQ(a.states, std::vector<uint8_t>{DISC_STATE_FAILED});
                break;
            case kIndication:
                EXPECT_EQ(client_attr_ind_confirm(conn), CLIENT_RESULT_SEND_REQ_FAILED);
                break;
        }
        EXPECT_TRUE(b.reads.empty() && b.writes.empty() && b.states.empty()) << "its client only";
        EXPECT_EQ(client_link_table[conn].p_long, nullptr);
        EXPECT_EQ(client_link_table[conn].pending, 0);
        EXPECT_EQ(Holdings::now(), before);
        // the next link: the whole long read
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        peer.answer_limit = SIZE_MAX;
        a.reads.clear();
        ASSERT_EQ(client_attr_read(conn, ida, kLong), CLIENT_RESULT_SUCCESS);
        run();
        ASSERT_EQ(a.reads.size(), 1u);
        EXPECT_EQ(a.reads[0].cause, 0);
        EXPECT_EQ(a.reads[0].value, peer.value);
    }
}

}  // namespace
