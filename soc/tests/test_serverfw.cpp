// The GATT server profile framework on the started stack against the fake controller: a
// sample service of the tests' own, read, written, prepared and notified by a scripted ATT
// client on the far side of the controller.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blehost_gap.h"
#include "blehost_serverfw.h"
#include "bt_stack.h"
#include "gap_app.h"
#include "gatt_table.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
constexpr uint16_t kHandle = 0x0040;

// The sample service: a value of the application (read and written through the callbacks)
// with its CCCD, and a second value of the application.
enum : uint16_t { kSvc, kChar1, kValue1, kCccd1, kChar2, kValue2, kAttrs };

struct Sample {
    Bytes value = Bytes(40, 0);  // what the read callback gives
    uint16_t read_cause = 0;
    uint16_t write_cause = 0;
    struct Write {
        uint8_t conn_id, type;
        uint16_t index;
        Bytes data;
    };
    std::vector<Write> writes;
    std::vector<std::pair<uint16_t, uint16_t>> cccd;  // index, bits
    std::vector<Bytes> events;                        // the general callback's records
    bool posted = false;

    static Sample*& current()
    {
        static Sample* s = nullptr;
        return s;
    }
    static uint16_t read(uint8_t, uint8_t, uint16_t, uint16_t, uint16_t* p_len, uint8_t** pp)
    {
        Sample* s = current();
        *p_len = uint16_t(s->value.size());
        *pp = s->value.data();
        return s->read_cause;
    }
    static void post(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*) { current()->posted = true; }
    static uint16_t write(uint8_t conn_id, uint8_t, uint16_t index, uint8_t type, uint16_t len,
                          uint8_t* p, srv_write_post_cb_t* p_post)
    {
        current()->writes.push_back({conn_id, type, index, Bytes(p, p + len)});
        *p_post = post;
        return current()->write_cause;
    }
    static void cccd_cb(uint8_t, uint8_t, uint16_t index, uint16_t bits)
    {
        current()->cccd.emplace_back(index, bits);
    }
    static uint16_t general(uint8_t id, void* p)
    {
        EXPECT_EQ(id, SRV_GENERAL_ID);
        const auto* b = static_cast<const uint8_t*>(p);
        current()->events.emplace_back(b, b + (b[0] == SRV_EVT_SEND_DATA_COMPLETE ? 9 : 5));
        return 0;
    }
};

class ServerFw : public HciTest {
   protected:
    gapapp::App app;
    Sample sample;
    bool started = false;
    gatt_attr_t table[kAttrs] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFE0),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE | GATT_CHAR_PROP_WRITE_NO_RSP |
                GATT_CHAR_PROP_NOTIFY | GATT_CHAR_PROP_INDICATE),
        value(0xFFE1, nullptr, 0, GATT_PERM_READ | GATT_PERM_WRITE, ATTRIB_FLAG_VALUE_APPL),
        cccd(),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE),
        value(0xFFE2, nullptr, 0, GATT_PERM_READ | GATT_PERM_WRITE, ATTRIB_FLAG_VALUE_APPL),
    };
    uint8_t sid = 0xFF;
    uint8_t conn = 0xFF;

    void TearDown() override
    {
        if (started) gap_deinit();
        app.close();
        bt_stack_reset();
        Sample::current() = nullptr;
        HciTest::TearDown();
    }

    static srv_cbs_t cbs() { return srv_cbs_t{Sample::read, Sample::write, Sample::cccd_cb}; }

    // The stack up with the sample service added before start-up, GAP started, connected.
    void start(uint8_t more_services = 0)
    {
        Sample::current() = &sample;
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_TRUE(app.open());
        ASSERT_TRUE(le_gap_init(2));
        started = true;
        le_register_app_cb(gapapp::App::callback);
        server_init(uint8_t(1 + more_services));
        server_register_app_cb(Sample::general);
        ASSERT_TRUE(server_add_service(&sid, table, sizeof table, cbs()));
        ASSERT_TRUE(gap_start_bt_stack(app.evq, app.ioq, 32));
        run();
        ASSERT_EQ(gap_device_state & GAP_STATE_STACK_READY, GAP_STATE_STACK_READY);
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        att_sent();
    }

    void run()
    {
        for (int i = 0; i < 500; ++i) {
            pump();
            if (!app.serve()) {
                pump();
                if (!app.serve()) return;
            }
        }
        ADD_FAILURE() << "the stack did not come to rest";
    }

    // the handle of an attribute of the sample service
    uint16_t h(uint16_t index) const
    {
        const uint32_t srv = gatt_svc_table[sid].srv_handle;
        return uint16_t(gatt.srv[srv].start + index);
    }
    uint16_t mtu() const { return gap_link_table[conn].mtu; }

    // The ATT PDUs the host sent since the last call.
    std::vector<Bytes> att_sent()
    {
        run();
        std::vector<Bytes> out;
        for (const auto& f : ctl->frames[kHandle])
            if (f.size() >= 4 && f[2] == 0x04 && f[3] == 0x00)
                out.emplace_back(f.begin() + 4, f.end());
        ctl->frames[kHandle].clear();
        return out;
    }
    // The peer's PDU and what the host answered.
    std::vector<Bytes> att(const Bytes& pdu)
    {
        ctl->peer_send(kHandle, 0x0004, pdu);
        return att_sent();
    }
    Bytes att1(const Bytes& pdu)
    {
        const auto out = att(pdu);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Bytes{} : out.back();
    }
    static Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
    static Bytes cat(Bytes a, const Bytes& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // The client turns notifications (1) or indications (2) on.
    void subscribe(uint16_t bits)
    {
        EXPECT_EQ(att1(cat({0x12}, cat(le16(h(kCccd1)), le16(bits)))), Bytes{0x13});
    }
    Bytes error(uint8_t req, uint16_t handle, uint8_t code) const
    {
        return cat(cat({0x01, req}, le16(handle)), {code});
    }
};

TEST_F(ServerFw, StartUpRegistersTheServiceThenTheStackIsReady)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(sid, 1);  // after the built-in services
    ASSERT_GE(sample.events.size(), 1u);
    EXPECT_EQ(sample.events[0], (Bytes{SRV_EVT_REG_STARTUP, 0, 1, 0, 0}));
    // the service is in GATT's database behind the built-ins and answers a read, cut to
    // MTU - 1 bytes
    EXPECT_GT(h(kSvc), 1);
    for (size_t i = 0; i < sample.value.size(); ++i) sample.value[i] = uint8_t(i + 1);
    EXPECT_EQ(att1(cat({0x0A}, le16(h(kValue1)))),
              cat({0x0B}, Bytes(sample.value.begin(), sample.value.begin() + (mtu() - 1))));
}

TEST_F(ServerFw, ReadsAtTheValueEndAreEmptyAndOnePastItAnInvalidOffset)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (size_t i = 0; i < sample.value.size(); ++i) sample.value[i] = uint8_t(0x80 + i);
    const uint16_t len = uint16_t(sample.value.size());
    struct Row {
        uint16_t offset;
        Bytes answer;
    } rows[] = {
        {22, cat({0x0D}, Bytes(sample.value.begin() + 22, sample.value.end()))},
        {len, {0x0D}},
        {uint16_t(len + 1), error(0x0C, h(kValue1), 0x07)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        EXPECT_EQ(att1(cat(cat({0x0C}, le16(h(kValue1))), le16(r.offset))), r.answer);
    }
    // a read the application refuses carries its cause
    sample.read_cause = 0x0402;
    EXPECT_EQ(att1(cat({0x0A}, le16(h(kValue1)))), error(0x0A, h(kValue1), 0x02));
}

TEST_F(ServerFw, APendingReadIsAnsweredByTheApplicationLater)
{
    ASSERT_NO_FATAL_FAILURE(start());
    sample.read_cause = APP_RESULT_PENDING;
    EXPECT_TRUE(att(cat({0x0A}, le16(h(kValue2)))).empty());
    const Bytes late = {7, 6, 5, 4, 3};
    ASSERT_TRUE(
        server_attr_read_confirm(conn, sid, kValue2, late.data(), uint16_t(late.size()), 0));
    EXPECT_EQ(att_sent(), std::vector<Bytes>{cat({0x0B}, late)});
}

TEST_F(ServerFw, WritesReachTheCallbackAndAreAnswered)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes v = {1, 2, 3};
    EXPECT_EQ(att1(cat(cat({0x12}, le16(h(kValue1))), v)), Bytes{0x13});
    EXPECT_TRUE(att(cat(cat({0x52}, le16(h(kValue1))), v)).empty());
    ASSERT_EQ(sample.writes.size(), 2u);
    EXPECT_EQ(sample.writes[0].type, SRV_WRITE_REQUEST);
    EXPECT_EQ(sample.writes[1].type, SRV_WRITE_COMMAND);
    for (const auto& w : sample.writes) {
        EXPECT_EQ(w.index, kValue1);
        EXPECT_EQ(w.data, v);
    }
    EXPECT_TRUE(sample.posted);
    // a refused write request carries the application's cause
    sample.write_cause = 0x0403;
    EXPECT_EQ(att1(cat(cat({0x12}, le16(h(kValue1))), v)), error(0x12, h(kValue1), 0x03));
    // the client's CCCD reaches the CCCD callback
    EXPECT_EQ(att1(cat({0x12}, cat(le16(h(kCccd1)), {0x01, 0x00}))), Bytes{0x13});
    ASSERT_EQ(sample.cccd.size(), 1u);
    EXPECT_EQ(sample.cccd[0], std::make_pair(uint16_t(kCccd1), uint16_t(1)));
}

TEST_F(ServerFw, PreparedWritesOverFiveHundredTwelveBytesExecuteWithInvalidLength)
{
    struct Row {
        uint16_t total;
        uint8_t error;  // 0: executed
    } rows[] = {{512, 0}, {513, 0x0D}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.total);
        ASSERT_NO_FATAL_FAILURE(start());
        const uint16_t part = uint16_t(mtu() - 5);
        Bytes all;
        for (uint16_t off = 0; off < r.total; off = uint16_t(off + part)) {
            const uint16_t n = std::min<uint16_t>(part, uint16_t(r.total - off));
            Bytes piece(n);
            for (uint16_t i = 0; i < n; ++i) piece[i] = uint8_t(off + i);
            all.insert(all.end(), piece.begin(), piece.end());
            const Bytes req = cat(cat(cat({0x16}, le16(h(kValue1))), le16(off)), piece);
            // every part is echoed, also those past the queue's room
            EXPECT_EQ(att1(req), cat({0x17}, Bytes(req.begin() + 1, req.end())));
        }
        const Bytes answer = att1({0x18, 0x01});
        if (r.error == 0) {
            EXPECT_EQ(answer, Bytes{0x19});
            ASSERT_EQ(sample.writes.size(), 1u);
            EXPECT_EQ(sample.writes[0].type, SRV_WRITE_EXECUTE);
            EXPECT_EQ(sample.writes[0].data, all);
        } else {
            EXPECT_EQ(answer, error(0x18, h(kValue1), r.error));
            EXPECT_TRUE(sample.writes.empty());
        }
        EXPECT_EQ(gap_link_table[conn].p_prep_write, nullptr);
        TearDown();
        started = false;
        sample = Sample{};
        HciTest::SetUp();
    }
}

TEST_F(ServerFw, NotificationsAreBoundedByTheMtuAndTheLinkCredits)
{
    ASSERT_NO_FATAL_FAILURE(start());
    subscribe(1);
    const Bytes big(size_t(mtu() - 2), 0x5A), fits(size_t(mtu() - 3), 0x5B);
    const uint8_t credits = gap_link_credits;
    ASSERT_GT(credits, 0);
    // MTU - 2 bytes: cause 2, nothing sent
    EXPECT_FALSE(server_send_data(conn, sid, kValue1, big.data(), uint16_t(big.size()), 1));
    EXPECT_TRUE(att_sent().empty());
    // no credits: cause 3, nothing sent
    gap_link_credits = 0;
    EXPECT_FALSE(server_send_data(conn, sid, kValue1, fits.data(), uint16_t(fits.size()), 1));
    EXPECT_TRUE(att_sent().empty());
    gap_link_credits = credits;
    // an unknown link or service
    EXPECT_FALSE(server_send_data(1, sid, kValue1, fits.data(), uint16_t(fits.size()), 1));
    EXPECT_FALSE(server_send_data(conn, 5, kValue1, fits.data(), uint16_t(fits.size()), 1));
    // MTU - 3 bytes go out; the credit taken comes back with the update response
    sample.events.clear();
    ASSERT_TRUE(server_send_data(conn, sid, kValue1, fits.data(), uint16_t(fits.size()), 1));
    EXPECT_EQ(gap_link_credits, credits - 1);
    EXPECT_EQ(att_sent(), std::vector<Bytes>{cat(cat({0x1B}, le16(h(kValue1))), fits)});
    EXPECT_EQ(gap_link_credits, credits);
    ASSERT_EQ(sample.events.size(), 1u);
    EXPECT_EQ(sample.events[0], (Bytes{SRV_EVT_SEND_DATA_COMPLETE, credits, 0, conn, sid,
                                       uint8_t(kValue1), 0, 0, 0}));
}

TEST_F(ServerFw, AnIndicationCompletesOnTheClientsConfirmation)
{
    ASSERT_NO_FATAL_FAILURE(start());
    subscribe(2);
    const Bytes v = {0xA1, 0xA2};
    sample.events.clear();
    ASSERT_TRUE(server_send_data(conn, sid, kValue1, v.data(), uint16_t(v.size()), 2));
    EXPECT_EQ(att_sent(), std::vector<Bytes>{cat(cat({0x1D}, le16(h(kValue1))), v)});
    EXPECT_TRUE(sample.events.empty()) << "completed before the confirmation";
    EXPECT_TRUE(att({0x1E}).empty());
    ASSERT_EQ(sample.events.size(), 1u);
    EXPECT_EQ(sample.events[0][0], SRV_EVT_SEND_DATA_COMPLETE);
    EXPECT_EQ(sample.events[0][7] | sample.events[0][8] << 8, 0);
}

TEST_F(ServerFw, OneServiceAtATimeRegistersAfterStartUp)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    gatt_attr_t more[2] = {decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFD0), charact(GATT_CHAR_PROP_READ)};
    gatt_attr_t other[1] = {decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFC0)};
    uint8_t id = 0, id2 = 0;
    sample.events.clear();
    ASSERT_TRUE(server_add_service(&id, more, sizeof more, cbs()));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(svc_reg_pending, 1);
    EXPECT_FALSE(server_add_service(&id2, other, sizeof other, cbs()));
    run();
    EXPECT_EQ(svc_reg_pending, 0);
    ASSERT_EQ(sample.events.size(), 1u);
    EXPECT_EQ(sample.events[0], (Bytes{SRV_EVT_REG_AFTER_INIT, 0, 2, 0, 0}));
    ASSERT_TRUE(server_add_service(&id2, other, sizeof other, cbs()));
    EXPECT_EQ(id2, 3);
    run();
    // the table is full now
    EXPECT_FALSE(server_add_service(&id2, other, sizeof other, cbs()));
}

}  // namespace

namespace {

TEST_F(ServerFw, ALinkLostWithPreparedWritesQueuedFreesTheQueueAndTheNextLinkWorks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes part = {1, 2, 3, 4};
    const Bytes req = cat(cat(cat({0x16}, le16(h(kValue1))), le16(0)), part);
    EXPECT_EQ(att1(req), cat({0x17}, Bytes(req.begin() + 1, req.end())));
    ASSERT_NE(gap_link_table[conn].p_prep_write, nullptr);
    ctl->disconnect(kHandle, 0x13);
    run();
    EXPECT_EQ(gap_link_table[conn].p_prep_write, nullptr);
    connect(kHandle, kPeer);
    run();
    ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
    att_sent();
    // the new link starts with an empty queue: an execute finds nothing to write
    EXPECT_EQ(att1({0x18, 0x01}), error(0x18, 0x0000, 0x80));
    EXPECT_TRUE(sample.writes.empty());
    EXPECT_EQ(att1(req), cat({0x17}, Bytes(req.begin() + 1, req.end())));
    EXPECT_EQ(att1({0x18, 0x01}), Bytes{0x19});
    ASSERT_EQ(sample.writes.size(), 1u);
    EXPECT_EQ(sample.writes[0].data, part);
}

}  // namespace

namespace {

// What the stack holds in its pools and the OS heap, to be compared after a link went.
std::vector<uint32_t> holdings()
{
    std::vector<uint32_t> h;
    for (uint8_t i = 0; i < BTE_POOL_NUM; ++i) h.push_back(bte_pool_table[i].buf_used);
    h.push_back(os_sim_mem_blocks());
    return h;
}

// The client goes in the middle of a long read (between blobs), a long write (prepared parts
// queued) and an indication (not confirmed): the indication ends at the application with the
// disconnection's cause, the queue is freed, nothing stays in the pools or the heap, and the
// next link reads, writes and indicates whole.
TEST_F(ServerFw, AClientGoneInTheMiddleEndsWithTheCauseAndLeavesNothing)
{
    enum Kind { kLongRead, kLongWrite, kIndication };
    for (const Kind k : {kLongRead, kLongWrite, kIndication}) {
        SCOPED_TRACE(k == kLongRead ? "long read" : k == kLongWrite ? "long write" : "indication");
        again();
        sample = Sample{};
        ASSERT_NO_FATAL_FAILURE(start());
        sample.value = Bytes(100, 0x42);
        ctl->disconnect(kHandle, 0x13);
        run();
        const auto before = holdings();
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        att_sent();
        sample.events.clear();
        const uint8_t credits = gap_link_credits;
        if (k == kLongRead) {
            EXPECT_EQ(att1(cat({0x0A}, le16(h(kValue1)))).size(), size_t(mtu()));
        } else if (k == kLongWrite) {
            const Bytes req = cat(cat(cat({0x16}, le16(h(kValue1))), le16(0)), Bytes(18, 7));
            EXPECT_EQ(att1(req)[0], 0x17);
            ASSERT_NE(gap_link_table[conn].p_prep_write, nullptr);
        } else {
            subscribe(2);
            const Bytes v = {0xA1, 0xA2};
            ASSERT_TRUE(server_send_data(conn, sid, kValue1, v.data(), uint16_t(v.size()), 2));
            EXPECT_EQ(att_sent().size(), 1u);
            EXPECT_TRUE(sample.events.empty()) << "completed before the confirmation";
        }
        const uint8_t id = conn;
        ctl->disconnect(kHandle, 0x13);
        run();
        if (k == kIndication) {
            ASSERT_EQ(sample.events.size(), 1u) << "the indication ends with the link";
            EXPECT_EQ(sample.events[0], (Bytes{SRV_EVT_SEND_DATA_COMPLETE, credits, 0, id, sid,
                                               uint8_t(kValue1), 0, 0x13, 0x01}));
        } else {
            EXPECT_TRUE(sample.events.empty());
        }
        EXPECT_EQ(gap_link_credits, credits);
        EXPECT_EQ(holdings(), before) << "pools in use, then the heap's blocks";

        // the next link: a long read, a long write, an indication, each whole
        connect(kHandle, kPeer);
        run();
        ASSERT_TRUE(le_get_conn_id_by_handle(kHandle, &conn));
        att_sent();
        EXPECT_EQ(att1(cat(cat({0x0C}, le16(h(kValue1))), le16(uint16_t(mtu() - 1)))),
                  cat({0x0D}, Bytes(sample.value.begin() + (mtu() - 1),
                                    sample.value.begin() + std::min<long>(100, 2 * (mtu() - 1)))));
        const Bytes part(18, 9);
        EXPECT_EQ(att1(cat(cat(cat({0x16}, le16(h(kValue1))), le16(0)), part))[0], 0x17);
        EXPECT_EQ(att1({0x18, 0x01}), Bytes{0x19});
        ASSERT_FALSE(sample.writes.empty());
        EXPECT_EQ(sample.writes.back().data, part);
        subscribe(2);
        sample.events.clear();
        const Bytes v = {0xB1};
        ASSERT_TRUE(server_send_data(conn, sid, kValue1, v.data(), 1, 2));
        att_sent();
        EXPECT_TRUE(att({0x1E}).empty());
        ASSERT_EQ(sample.events.size(), 1u);
        EXPECT_EQ(sample.events[0][7] | sample.events[0][8] << 8, 0);
    }
}

}  // namespace
