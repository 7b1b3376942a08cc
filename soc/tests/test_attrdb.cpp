// The GATT server on a fixture database over a connected link of the fake controller: the
// exact ATT PDUs each request gets on L2CAP channel 4, the application round trips of values
// it supplies (the interface's upward messages), the CCCD records, the permission checks, the
// client procedures and bad input.

#include <cstring>
#include <string>
#include <vector>

#include "att_le.h"
#include "blehost_attrdb.h"
#include "blehost_attrmsg.h"
#include "btif_glue.h"
#include "gatt_table.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

std::string hex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", b[i]);
        s += buf;
    }
    return s;
}

constexpr uint8_t kPeer[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
const Addr kPeerAddr = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};

class AttrDb : public HciTest {
   protected:
    char name[4] = "abc";
    uint8_t appearance[2] = {0x40, 0x03};
    uint8_t val4[4] = {1, 2, 3, 4};
    uint8_t val2[2] = {9, 8};
    // handles 0x0001-0x0005: a GAP-like service; 0x0006-0x000D: a service of our own
    gatt_attr_t gap[5] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0x1800),
        charact(GATT_CHAR_PROP_READ),
        value(0x2A00, name, 0, GATT_PERM_READ, ATTRIB_FLAG_ASCII_Z),
        charact(GATT_CHAR_PROP_READ),
        value(0x2A01, appearance, 2, GATT_PERM_READ),
    };
    gatt_attr_t own[8] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFF0),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE | GATT_CHAR_PROP_WRITE_NO_RSP |
                GATT_CHAR_PROP_NOTIFY),
        value(0xFFF1, val4, 4, GATT_PERM_READ | GATT_PERM_WRITE),
        cccd(),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_WRITE),
        value(0xFFF2, nullptr, 0, GATT_PERM_READ | GATT_PERM_WRITE, ATTRIB_FLAG_VALUE_APPL),
        charact(GATT_CHAR_PROP_READ),
        value(0xFFF1, val2, 2, GATT_PERM_READ),
    };
    gatt_chan_t* pc = nullptr;  // the channel of the link
    std::vector<Bytes> tx;      // ATT PDUs the host sent since clear_sent()
    uint16_t sys_base = 0;

    void SetUp() override
    {
        HciTest::SetUp();
        boot();
        gatt_db_init(4, 4);
        ASSERT_EQ(add(gap, 5), 1);
        ASSERT_EQ(add(own, 8), 6);
        connect(0x0040, kPeerAddr);
        pc = gatt_find_chann_by_handle(0x0040);
        ASSERT_NE(pc, nullptr);
        // the upper layer took the link and had no stored values for it
        btif_link_t* l = btif_find_link_by_bd(kPeerAddr.data(), BTIF_LINK_TYPE_LE);
        ASSERT_NE(l, nullptr);
        l->state = BTIF_LINK_CONNECTED;
        pc->ready = 1;
        clear_sent();
        clear_calls();
        sys_base = in_use(bt_sys_pool);  // the remote features the interface holds for the link
    }
    void TearDown() override
    {
        if (pc != nullptr) gatt_srv_trans_clear(pc);
        EXPECT_EQ(in_use(bt_sys_pool), sys_base) << "a response buffer was lost";
        HciTest::TearDown();
    }
    void clear_sent()
    {
        pump();
        ctl->frames[0x0040].clear();
        tx.clear();
    }
    // The ATT PDUs sent so far, as the controller received them.
    const std::vector<Bytes>& sent()
    {
        pump();
        for (const auto& f : ctl->frames[0x0040])
            if (f.size() >= 4 && f[2] == 0x04 && f[3] == 0x00)
                tx.emplace_back(f.begin() + 4, f.end());
        ctl->frames[0x0040].clear();
        return tx;
    }
    // The GATT messages the interface delivered upward.
    static std::vector<std::string> gcalls()
    {
        std::vector<std::string> out;
        for (const auto& c : upper::state.calls)
            if (c.rfind("btif_gatt_", 0) == 0 && c.rfind("btif_gatt_mtu_info", 0) != 0)
                out.push_back(c);
        return out;
    }
    static void clear_calls() { upper::state.calls.clear(); }
    uint16_t add(const gatt_attr_t* t, uint16_t n, uint16_t requested = 0)
    {
        if (gatt_check_service(t, n) != 0) return 0;
        gatt_srv_t* s = gatt_alloc_service();
        if (s == nullptr) return 0;
        s->p_table = t;
        s->count = n;
        if (!gatt_init_service(s, requested)) return 0;
        return s->start;
    }
    // The PDUs the request gets.
    std::vector<std::string> rx(const Bytes& pdu)
    {
        clear_sent();
        att_rx_pdu(pc, pdu.data(), uint16_t(pdu.size()));
        std::vector<std::string> out;
        for (const auto& s : sent()) out.push_back(hex(s));
        return out;
    }
    using V = std::vector<std::string>;
};

struct Exchange {
    const char* what;
    Bytes request;
    std::vector<std::string> answer;
};

TEST_F(AttrDb, RequestsGetTheirExactResponses)
{
    const Exchange table[] = {
        {"group search reaches 0xFFFF",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
         {"11 06 01 00 05 00 00 18 06 00 ff ff f0 ff"}},
        {"group search after the last service",
         {0x10, 0x0E, 0x00, 0xFF, 0xFF, 0x00, 0x28},
         {"01 10 0e 00 0a"}},
        {"no secondary services", {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x28}, {"01 10 01 00 0a"}},
        {"group of a 128-bit type",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x28},
         {"01 10 01 00 04"}},
        {"group of a characteristic",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28},
         {"01 10 01 00 10"}},
        {"find by type value",
         {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0xF0, 0xFF},
         {"07 06 00 ff ff"}},
        {"find by type value of another type",
         {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28, 0xF0, 0xFF},
         {"01 06 01 00 10"}},
        {"characteristics of the first service",
         {0x08, 0x01, 0x00, 0x05, 0x00, 0x03, 0x28},
         {"09 07 02 00 02 03 00 00 2a 04 00 02 05 00 01 2a"}},
        {"find information",
         {0x04, 0x01, 0x00, 0x05, 0x00},
         {"05 01 01 00 00 28 02 00 03 28 03 00 00 2a 04 00 03 28 05 00 01 2a"}},
        {"mixed lengths: the first kind only",
         {0x08, 0x01, 0x00, 0xFF, 0xFF, 0xF1, 0xFF},
         {"09 06 08 00 01 02 03 04"}},
        {"a string stored with length 0 reads with its zero",
         {0x0A, 0x03, 0x00},
         {"0b 61 62 63 00"}},
        {"a characteristic declaration reads without its handle",
         {0x0A, 0x02, 0x00},
         {"0b 02 03 00 00 2a"}},
        {"read blob inside", {0x0C, 0x08, 0x00, 0x02, 0x00}, {"0d 03 04"}},
        {"read blob at the end", {0x0C, 0x08, 0x00, 0x04, 0x00}, {"0d"}},
        {"read blob past the value", {0x0C, 0x08, 0x00, 0x05, 0x00}, {"01 0c 08 00 07"}},
        {"read of no attribute", {0x0A, 0x30, 0x00}, {"01 0a 30 00 01"}},
        {"CCCD indication without the Indicate property",
         {0x12, 0x09, 0x00, 0x02, 0x00},
         {"01 12 09 00 c0"}},
        {"CCCD value 4", {0x12, 0x09, 0x00, 0x04, 0x00}, {"01 12 09 00 c0"}},
        {"CCCD of three bytes", {0x12, 0x09, 0x00, 0x01, 0x00, 0x00}, {"01 12 09 00 0d"}},
        {"write longer than the stored value",
         {0x12, 0x08, 0x00, 1, 2, 3, 4, 5},
         {"01 12 08 00 0d"}},
        {"write to a read-only value", {0x12, 0x0D, 0x00, 1, 2}, {"01 12 0d 00 03"}},
        {"write without Write Without Response", {0x52, 0x0B, 0x00, 1}, {}},
        {"prepare write of a CCCD", {0x16, 0x09, 0x00, 0, 0, 1, 0}, {"01 16 09 00 80"}},
    };
    for (const auto& e : table) EXPECT_EQ(rx(e.request), e.answer) << e.what;
    EXPECT_TRUE(gcalls().empty());
}

// Includes, a secondary service and 128-bit UUIDs: the element lengths the responses take.
TEST_F(AttrDb, IncludesSecondaryServicesAndLongUuids)
{
    static uint8_t uuid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static uint8_t one = 0x5C;
    gatt_attr_t sec[3] = {
        value(GATT_UUID_SECONDARY_SERVICE, uuid, 16, GATT_PERM_READ, kLe),
        charact(GATT_CHAR_PROP_READ),
        value(0, &one, 1, GATT_PERM_READ, ATTRIB_FLAG_UUID_128),
    };
    std::memcpy(sec[2].type, uuid, 16);
    gatt_attr_t incl[3] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xABCD),
        value(GATT_UUID_INCLUDE, sec, 0, GATT_PERM_READ),
        value(GATT_UUID_INCLUDE, gap, 0, GATT_PERM_READ),
    };
    ASSERT_EQ(add(sec, 3), 0x0E);
    ASSERT_EQ(add(incl, 3), 0x11);
    const std::string u = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
    const Exchange table[] = {
        {"an include of a 128-bit service, then one of a 16-bit service",
         {0x08, 0x11, 0x00, 0x13, 0x00, 0x02, 0x28},
         {"09 06 12 00 0e 00 10 00"}},
        {"the include of the 16-bit service",
         {0x08, 0x13, 0x00, 0x13, 0x00, 0x02, 0x28},
         {"09 08 13 00 01 00 05 00 00 18"}},
        {"find information stops at the 128-bit type",
         {0x04, 0x0E, 0x00, 0x10, 0x00},
         {"05 01 0e 00 01 28 0f 00 03 28"}},
        {"find information of the 128-bit type",
         {0x04, 0x10, 0x00, 0x10, 0x00},
         {"05 02 10 00 " + u}},
        {"a characteristic of a 128-bit UUID",
         {0x08, 0x0E, 0x00, 0x10, 0x00, 0x03, 0x28},
         {"09 15 0f 00 02 10 00 " + u}},
        {"secondary services",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x28},
         {"11 14 0e 00 10 00 " + u}},
        {"the last primary service ends at 0xFFFF",
         {0x10, 0x07, 0x00, 0xFF, 0xFF, 0x00, 0x28},
         {"11 06 11 00 ff ff cd ab"}},
        {"the one before it ends at its last handle",
         {0x10, 0x01, 0x00, 0x10, 0x00, 0x00, 0x28},
         {"11 06 01 00 05 00 00 18 06 00 0d 00 f0 ff"}},
        {"read by type of a 128-bit UUID",
         {0x08, 0x01, 0x00, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {"09 03 10 00 5c"}},
    };
    for (const auto& e : table) EXPECT_EQ(rx(e.request), e.answer) << e.what;
}

// Read By Type over values the application supplies: the first value fixes the element
// length, a value of the declared length is required, and the response is cut to the MTU.
TEST_F(AttrDb, ReadByTypeGathersApplicationValues)
{
    gatt_attr_t more[5] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xEEEE),
        charact(GATT_CHAR_PROP_READ),
        value(0xFFF2, nullptr, 0, GATT_PERM_READ, ATTRIB_FLAG_VALUE_APPL),
        charact(GATT_CHAR_PROP_READ),
        value(0xFFF2, nullptr, 3, GATT_PERM_READ, ATTRIB_FLAG_VALUE_APPL),
    };
    ASSERT_EQ(add(more, 5), 0x0E);
    const uint8_t abc[3] = {0x61, 0x62, 0x63};
    EXPECT_EQ(rx({0x08, 0x01, 0x00, 0xFF, 0xFF, 0xF2, 0xFF}), V{});
    ASSERT_EQ(gcalls().size(), 1u);
    EXPECT_EQ(gcalls()[0], "btif_gatt_attr_read_ind(0x0040, srv 1, index 5, offset 0)");
    clear_sent();
    gatt_read_resume(pc, 0, 3, abc);
    EXPECT_TRUE(sent().empty()) << "the search goes on";
    EXPECT_EQ(gcalls().back(), "btif_gatt_attr_read_ind(0x0040, srv 2, index 2, offset 0)");
    gatt_read_resume(pc, 0, 3, abc);
    EXPECT_EQ(gcalls().back(), "btif_gatt_attr_read_ind(0x0040, srv 2, index 4, offset 0)");
    gatt_read_resume(pc, 0, 3, abc);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "09 05 0b 00 61 62 63 10 00 61 62 63 12 00 61 62 63");

    // a value of another length than declared
    clear_calls();
    EXPECT_EQ(rx({0x08, 0x12, 0x00, 0xFF, 0xFF, 0xF2, 0xFF}), V{});
    clear_sent();
    gatt_read_resume(pc, 0, 2, abc);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "01 08 12 00 0e");

    // a first value longer than the response is cut to it; a later one of another length
    // ends the response before it
    Bytes big(40, 0x77);
    EXPECT_EQ(rx({0x08, 0x01, 0x00, 0xFF, 0xFF, 0xF2, 0xFF}), V{});
    clear_sent();
    gatt_read_resume(pc, 0, uint16_t(big.size()), big.data());
    ASSERT_EQ(sent().size(), 1u);
    Bytes cut = {0x09, 21, 0x0B, 0x00};
    cut.resize(23, 0x77);
    EXPECT_EQ(sent()[0], cut);
    EXPECT_EQ(pc->srv.proc, GATT_PROC_NONE);
}

TEST_F(AttrDb, ExchangeMtuAnswersOurMaximumAndWidensResponses)
{
    otp.le_max_mtu = 247;
    EXPECT_EQ(rx({0x02, 0x05, 0x02}), V{"03 f7 00"});
    EXPECT_EQ(pc->mtu, 247);
    pc->mtu = 23;
    EXPECT_EQ(rx({0x02, 0x10, 0x00}), V{"03 f7 00"});
    EXPECT_EQ(pc->mtu, 23) << "a client MTU below 23 leaves the default";
}

TEST_F(AttrDb, WritesChangeTheValueAndCccdRecordsFollowTheClient)
{
    EXPECT_EQ(rx({0x12, 0x08, 0x00, 0xAA, 0xBB}), V{"13"});
    EXPECT_EQ(val4[0], 0xAA);
    EXPECT_EQ(val4[1], 0xBB);
    EXPECT_EQ(val4[2], 3);

    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    EXPECT_EQ(gcalls(), (V{"btif_gatt_cccd_info(0x0040, srv 1: 3=1)",
                           "btif_gatt_server_store_ind(1, 16:15:14:13:12:11, 0: 09 00 01 00)"}));
    EXPECT_EQ(rx({0x0A, 0x09, 0x00}), V{"0b 01 00"});
    EXPECT_EQ(rx({0x08, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x29}), V{"09 04 09 00 01 00"});
    EXPECT_EQ(gatt_get_ccc_bits(false, 0x0008, kPeer), 1) << "found from the value handle";

    clear_calls();
    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    EXPECT_TRUE(gcalls().empty()) << "an unchanged value is not reported";

    uint16_t pairs[8] = {};
    EXPECT_EQ(gatt_ccc_bits_op(2, pc, pairs), 1);
    EXPECT_EQ(pairs[0], 0x0009);
    EXPECT_EQ(pairs[1], 1);
    EXPECT_EQ(gatt_ccc_bits_op(0, pc, nullptr), 1);
    EXPECT_EQ(gatt_ccc_bits_op(1, pc, nullptr), 0);
}

TEST_F(AttrDb, ClientCccdWrittenBeforeRestoreIsNotOverwritten)
{
    pc->ready = 0;
    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    EXPECT_EQ(gatt_get_ccc_bits_flags(pc, 0x0009), GATT_CCCD_FLAG_CLIENT);
    EXPECT_EQ(gatt_set_ccc_bits(pc, false, 0x0009, 0x0000), 0) << "the restore is refused";
    EXPECT_EQ(gatt_get_ccc_bits(true, 0x0009, kPeer), 1);
}

TEST_F(AttrDb, FullCccdTableGivesInsufficientResources)
{
    gatt.cccd_count = 1;
    gatt.defer_store = 1;
    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    gatt_chan_t other = *pc;
    other.bd[0] = 0x99;
    clear_sent();
    const uint8_t pdu[] = {0x12, 0x09, 0x00, 0x01, 0x00};
    att_rx_pdu(&other, pdu, sizeof pdu);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "01 12 09 00 11");
}

TEST_F(AttrDb, SecondWriteRequestWhilePendingIsRefusedButCommandsAreServed)
{
    EXPECT_EQ(rx({0x12, 0x0B, 0x00, 0x61, 0x62}), V{});
    EXPECT_EQ(gcalls(),
              V{"btif_gatt_attr_write_ind(0x010a, 0x0040, srv 1, index 5, offset 0: 61 62)"});
    EXPECT_EQ(pc->srv.proc, GATT_PROC_WRITE_REQ);
    EXPECT_EQ(rx({0x12, 0x08, 0x00, 0x01}), V{"01 12 08 00 0e"});
    EXPECT_EQ(rx({0x0A, 0x03, 0x00}), V{"01 0a 03 00 0e"});
    EXPECT_EQ(rx({0x52, 0x08, 0x00, 0x55}), V{});
    EXPECT_EQ(val4[0], 0x55) << "the Write Command is served";
    EXPECT_EQ(pc->srv.proc, GATT_PROC_WRITE_REQ) << "and the pending state kept";

    clear_sent();
    gatt_write_resume(pc, 0, 0x000B, 0, 0, nullptr);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "13");
    EXPECT_EQ(pc->srv.proc, GATT_PROC_NONE);
}

TEST_F(AttrDb, ApplicationValuesAreReadThroughTheApplication)
{
    struct Case {
        Bytes request;
        uint16_t cause;
        Bytes value;
        const char* answer;
    } table[] = {
        {{0x0A, 0x0B, 0x00}, 0, {0x78, 0x79, 0x7A}, "0b 78 79 7a"},
        {{0x0C, 0x0B, 0x00, 0x05, 0x00}, 0, {0x01}, "0d 01"},
        {{0x0A, 0x0B, 0x00}, 0x0405, {}, "01 0a 0b 00 05"},
        {{0x0A, 0x0B, 0x00}, 0x0D04, {}, "01 0a 0b 00 0e"},
        {{0x0C, 0x0B, 0x00, 0x01, 0x00}, 0x0480, {}, "01 0c 0b 00 80"},
        {{0x0A, 0x0B, 0x00}, 0, Bytes(40, 0x33), nullptr},
        {{0x08, 0x01, 0x00, 0xFF, 0xFF, 0xF2, 0xFF}, 0, {0x61, 0x62, 0x63}, "09 05 0b 00 61 62 63"},
        {{0x08, 0x01, 0x00, 0xFF, 0xFF, 0xF2, 0xFF}, 0x0402, {}, "01 08 0b 00 02"},
    };
    for (const auto& c : table) {
        clear_calls();
        EXPECT_EQ(rx(c.request), V{});
        ASSERT_EQ(gcalls().size(), 1u);
        EXPECT_EQ(gcalls()[0].rfind("btif_gatt_attr_read_ind(0x0040, srv 1, index 5", 0), 0u)
            << gcalls()[0];
        clear_sent();
        gatt_read_resume(pc, c.cause, uint16_t(c.value.size()), c.value.data());
        ASSERT_EQ(sent().size(), 1u);
        if (c.answer != nullptr)
            EXPECT_EQ(hex(sent()[0]), c.answer);
        else {
            Bytes cut(23, 0x33);
            cut[0] = 0x0B;
            EXPECT_EQ(sent()[0], cut) << "cut to MTU - 1";
        }
        EXPECT_EQ(pc->srv.proc, GATT_PROC_NONE);
        EXPECT_EQ(in_use(bt_sys_pool), sys_base);
    }
}

TEST_F(AttrDb, PrepareAndExecuteWriteGoThroughTheApplication)
{
    EXPECT_EQ(rx({0x16, 0x08, 0x00, 0x02, 0x00, 0xC1, 0xC2}), V{});
    EXPECT_EQ(gcalls(),
              V{"btif_gatt_attr_write_ind(0x010c, 0x0040, srv 1, index 2, offset 2: c1 c2)"});
    EXPECT_EQ(rx({0x16, 0x08, 0x00, 0x00, 0x00, 0x01}), V{"01 16 08 00 0e"});
    clear_sent();
    const uint8_t data[] = {0xC1, 0xC2};
    gatt_write_resume(pc, 0, 0x0008, 2, 2, data);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "17 08 00 02 00 c1 c2");

    EXPECT_EQ(rx({0x16, 0x0D, 0x00, 0x00, 0x00, 0x01}), V{"01 16 0d 00 03"}) << "no Write property";
    EXPECT_EQ(rx({0x16, 0x08, 0x00, 0x00, 0x00, 0x01}), V{});
    clear_sent();
    gatt_write_resume(pc, 0x0409, 0x0008, 0, 0, nullptr);
    EXPECT_EQ(hex(sent().at(0)), "01 16 08 00 09");

    clear_calls();
    EXPECT_EQ(rx({0x18, 0x01}), V{});
    EXPECT_EQ(gcalls(), V{"btif_gatt_exec_write_ind(0x0040, 1)"});
    clear_sent();
    gatt_exec_write_resume(pc, 0, 0);
    gatt_exec_write_resume(pc, 0x0D04, 0x0008);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(hex(sent()[0]), "19");
    EXPECT_EQ(hex(sent()[1]), "01 18 08 00 0e");
    EXPECT_EQ(rx({0x18, 0x02}), V{"01 18 00 00 04"});
}

TEST_F(AttrDb, BadInputIsAnsweredOrDropped)
{
    Bytes big = {0x12, 0x08, 0x00};
    big.resize(3 + 513, 0x5A);
    Bytes big_cmd = big;
    big_cmd[0] = 0x52;
    const Exchange table[] = {
        {"read shorter than its fixed part", {0x0A, 0x03}, {"01 0a 00 00 04"}},
        {"read blob shorter", {0x0C, 0x03, 0x00, 0x01}, {"01 0c 03 00 04"}},
        {"find information shorter", {0x04, 0x01, 0x00, 0xFF}, {"01 04 01 00 04"}},
        {"read by type with a 3-byte type",
         {0x08, 0x01, 0x00, 0xFF, 0xFF, 1, 2, 3},
         {"01 08 01 00 04"}},
        {"unknown request", {0x0E, 0x01, 0x00, 0x02, 0x00}, {"01 0e 00 00 06"}},
        {"unknown request of one byte", {0x20}, {"01 20 00 00 06"}},
        {"unknown command", {0x60, 0x01, 0x00}, {}},
        {"signed write without a signature", {0xD2, 0x08, 0x00, 0x01, 0x02}, {}},
        {"signed write with a signature we cannot check",
         {0xD2, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {}},
        {"write command shorter", {0x52, 0x08}, {}},
        {"handle 0", {0x04, 0x00, 0x00, 0xFF, 0xFF}, {"01 04 00 00 01"}},
        {"start above the end", {0x08, 0x05, 0x00, 0x01, 0x00, 0x03, 0x28}, {"01 08 05 00 01"}},
        {"group with start above the end",
         {0x10, 0x05, 0x00, 0x01, 0x00, 0x00, 0x28},
         {"01 10 05 00 01"}},
        {"write longer than 512", big, {"01 12 08 00 0d"}},
        {"write command longer than 512", big_cmd, {}},
        {"a response from the peer", {0x0B, 0x01}, {}},
        {"empty PDU", {}, {}},
    };
    for (const auto& e : table) {
        EXPECT_EQ(rx(e.request), e.answer) << e.what;
        EXPECT_EQ(in_use(bt_sys_pool), sys_base) << e.what;
    }
    EXPECT_EQ(val4[0], 1) << "nothing was written";
    EXPECT_TRUE(gcalls().empty());
}

TEST_F(AttrDb, SearchWithoutBufferGivesInsufficientResources)
{
    std::vector<void*> held;
    for (;;) {
        void* p = bte_buffer_get(bt_sys_pool, 23);
        if (p == nullptr) break;
        held.push_back(p);
    }
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(rx({0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}), V{"01 10 01 00 11"});
    EXPECT_EQ(rx({0x0A, 0x03, 0x00}), V{"01 0a 03 00 11"});
    for (void* p : held) bte_buffer_put(p);
}

TEST(AttrDbStart, StartHandlesAlignedRequestedOrFollowing)
{
    static gatt_attr_t t3[3] = {decl16(GATT_UUID_PRIMARY_SERVICE, 0x1234), charact(0x02),
                                value(0x2A00, nullptr, 0, GATT_PERM_READ, ATTRIB_FLAG_VALUE_APPL)};
    auto reg = [](uint16_t requested) -> int {
        gatt_srv_t* s = gatt_alloc_service();
        if (s == nullptr) return -1;
        s->p_table = t3;
        s->count = 3;
        if (!gatt_init_service(s, requested)) return 0;
        return s->start;
    };
    gatt_db_init(4, 4);
    gatt.aligned_handles = 1;
    EXPECT_EQ(reg(0), 1);
    EXPECT_EQ(reg(0), 16);
    EXPECT_EQ(reg(0), 32);
    gatt_db_init(3, 4);
    EXPECT_EQ(reg(0), 1);
    EXPECT_EQ(reg(0x0100), 0x0100);
    EXPECT_EQ(gatt.search_mode, 0);
    EXPECT_EQ(reg(0x0050), 0) << "a request at or below the highest handle fails";
    gatt.srv[2].used = 0;
    EXPECT_EQ(reg(0), 0x0103);
    EXPECT_EQ(reg(0), -1) << "every service entry taken";
    // in search mode 0 a handle in a gap maps to the next service's first attribute
    EXPECT_EQ(gatt_handle_to_srv_num_idx(true, 0x0050), 1);
    EXPECT_EQ(gatt_handle_to_srv_num_idx(false, 0x0050), 0);
    EXPECT_EQ(gatt_handle_to_srv_num_idx(false, 0x0200), -1);
    EXPECT_EQ(gatt_handle_to_srv_num_idx(true, 0x0200), 3);
    EXPECT_EQ(gatt_handle_to_attr(0x0050), nullptr);

    EXPECT_EQ(gatt_check_service(nullptr, 3), 0x0C07);
    EXPECT_EQ(gatt_check_service(t3, 0), 0x0C07);
    gatt_attr_t bad[1] = {decl16(0x2A00, 0x0001)};
    bad[0].permissions = GATT_PERM_WRITE;
    EXPECT_EQ(gatt_check_service(bad, 1), 0x0C05);
    EXPECT_EQ(gatt_cause_to_att_error(0x0000), 0x00);
    EXPECT_EQ(gatt_cause_to_att_error(0x0480), 0x80);
    EXPECT_EQ(gatt_cause_to_att_error(0x0412), 0x0E);
    EXPECT_EQ(gatt_cause_to_att_error(0x0C01), 0x0E);
}

// The permission check: each requirement alone and combined, for reads and writes, against
// the link's security from none to Secure Connections with MITM.
TEST(AttrDbPerm, EachRequirementIsChecked)
{
    constexpr uint8_t kNone = 0, kEnc = GATT_SEC_ENCRYPT,
                      kAuth = GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN,
                      kMitm = GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN | GATT_SEC_MITM,
                      kSc = GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN | GATT_SEC_MITM | GATT_SEC_SC;
    struct Row {
        uint32_t perm;
        uint16_t flags;
        bool write;
        uint8_t sec;
        uint8_t key_size;
        uint8_t expect;
    } rows[] = {
        {GATT_PERM_READ, 0, false, kNone, 0, 0},
        {0, 0, false, kSc, 16, 0x02},
        {0, 0, true, kSc, 16, 0x03},
        {GATT_PERM_READ, 0, true, kSc, 16, 0x03},
        {GATT_PERM_READ_AUTHEN, 0, false, kNone, 0, 0x05},
        {GATT_PERM_READ_AUTHEN, 0, false, kEnc, 16, 0x05},
        {GATT_PERM_READ_AUTHEN, 0, false, kAuth, 16, 0},
        {GATT_PERM_READ_AUTHEN_MITM, 0, false, kAuth, 16, 0x05},
        {GATT_PERM_READ_AUTHEN_MITM, 0, false, kMitm, 16, 0},
        {GATT_PERM_READ_ENCRYPT, 0, false, kNone, 0, 0x0F},
        {GATT_PERM_READ_ENCRYPT, 0, false, kEnc, 16, 0},
        {GATT_PERM_READ_SC, 0, false, kMitm, 16, 0x05},
        {GATT_PERM_READ_SC, 0, false, kSc, 16, 0},
        {GATT_PERM_READ_AUTHOR | GATT_PERM_READ, 0, false, kNone, 0, 0x08},
        {GATT_PERM_READ_AUTHOR | GATT_PERM_READ, ATTRIB_FLAG_VALUE_APPL, false, kNone, 0, 0},
        {GATT_PERM_READ_AUTHOR, ATTRIB_FLAG_VALUE_APPL, false, kNone, 0, 0},
        // combinations: every requirement present counts
        {GATT_PERM_READ_SC | GATT_PERM_READ_AUTHEN, 0, false, kNone, 0, 0x05},
        {GATT_PERM_READ_SC | GATT_PERM_READ_AUTHEN, 0, false, kAuth, 16, 0x05},
        {GATT_PERM_READ_SC | GATT_PERM_READ_AUTHEN, 0, false, kSc, 16, 0},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN, 0, false, kNone, 0, 0x05},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN, 0, false, kEnc, 16, 0x05},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN, 0, false, GATT_SEC_AUTHEN, 16, 0x0F},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN, 0, false, kAuth, 16, 0},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN_MITM | GATT_PERM_READ_SC, 0, false, kAuth,
         16, 0x05},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHOR, 0, false, kEnc, 16, 0x08},
        {GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHOR, ATTRIB_FLAG_VALUE_APPL, false, kNone, 0,
         0x0F},
        // write nibble and write SC bit
        {GATT_PERM_WRITE_ENCRYPT, 0, true, kNone, 0, 0x0F},
        {GATT_PERM_WRITE_ENCRYPT, 0, false, kEnc, 16, 0x02},
        {GATT_PERM_WRITE_AUTHEN_MITM, 0, true, kAuth, 16, 0x05},
        {GATT_PERM_WRITE_SC | GATT_PERM_WRITE_AUTHEN, 0, true, kAuth, 16, 0x05},
        {GATT_PERM_WRITE_SC | GATT_PERM_WRITE_AUTHEN, 0, true, kSc, 16, 0},
        {GATT_PERM_READ_SC, 0, true, kSc, 16, 0x03},
        {GATT_PERM_WRITE_AUTHOR | GATT_PERM_WRITE, 0, true, kSc, 16, 0x08},
        // key size nibble n: the link's key must be longer than n
        {GATT_PERM_READ_ENCRYPT | (7u << 12), 0, false, kEnc, 7, 0x0C},
        {GATT_PERM_READ_ENCRYPT | (7u << 12), 0, false, kEnc, 8, 0},
        {GATT_PERM_READ | (15u << 12), 0, false, kNone, 16, 0},
    };
    gatt_attr_t table[2] = {decl16(GATT_UUID_PRIMARY_SERVICE, 0x1111), {}};
    gatt_db_init(2, 2);
    gatt_srv_t* s = gatt_alloc_service();
    ASSERT_NE(s, nullptr);
    s->p_table = table;
    s->count = 2;
    ASSERT_TRUE(gatt_init_service(s, 0));
    int i = 0;
    for (const auto& r : rows) {
        table[1] = value(0x2A00, nullptr, 0, r.perm, r.flags);
        gatt_chan_t c{};
        c.sec_flags = r.sec;
        c.key_size = r.key_size;
        EXPECT_EQ(gatt_attr_check_perm(&c, 2, &table[1], r.write), r.expect) << "row " << i;
        ++i;
    }
}

TEST(AttrDbPerm, SecondaryServicesAndServicesOffLe)
{
    gatt_attr_t secondary[2] = {decl16(GATT_UUID_SECONDARY_SERVICE, 0x2222),
                                value(0x2A00, nullptr, 0, GATT_PERM_READ_ENCRYPT)};
    gatt_attr_t off_le[2] = {decl16(GATT_UUID_PRIMARY_SERVICE, 0x3333, kIncl),
                             value(0x2A00, nullptr, 0, GATT_PERM_READ)};
    gatt_db_init(2, 2);
    gatt_srv_t* a = gatt_alloc_service();
    a->p_table = secondary;
    a->count = 2;
    ASSERT_TRUE(gatt_init_service(a, 0));
    gatt_srv_t* b = gatt_alloc_service();
    b->p_table = off_le;
    b->count = 2;
    ASSERT_TRUE(gatt_init_service(b, 0));
    gatt_chan_t c{};
    EXPECT_EQ(gatt_attr_check_perm(&c, 2, &secondary[1], false), 0x0F)
        << "inside a secondary service the attribute's own permissions still count";
    c.sec_flags = GATT_SEC_ENCRYPT;
    EXPECT_EQ(gatt_attr_check_perm(&c, 2, &secondary[1], false), 0);
    EXPECT_EQ(gatt_attr_check_perm(&c, 4, &off_le[1], false), 0x80);
}

// The client procedures: the requests they send, the results of the peer's answers, errors
// and time-outs, and discovery continuing after the last handle found.
TEST_F(AttrDb, ClientProceduresSendRequestsAndReportAnswers)
{
    auto req = [&](uint16_t cause) {
        EXPECT_EQ(cause, 0);
        EXPECT_EQ(sent().size(), 1u);
        std::string s = sent().empty() ? "" : hex(sent().back());
        clear_sent();
        return s;
    };
    auto last = [&] {
        const auto calls = gcalls();
        std::string s = calls.empty() ? "" : calls.back();
        clear_calls();
        return s;
    };
    clear_sent();
    EXPECT_EQ(req(gatt_discovery(pc, 1, 0x0001, 0xFFFF, 0, nullptr)), "10 01 00 ff ff 00 28");
    EXPECT_EQ(gatt_discovery(pc, 3, 0x0001, 0xFFFF, 0, nullptr), 0x0C04) << "one at a time";
    EXPECT_EQ(rx({0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x18}), V{});
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 1, 0x0000, 1 x 6: 01 00 05 00 00 18)");
    EXPECT_EQ(req(gatt_discovery(pc, 1, 0, 0, 0, nullptr)), "10 06 00 ff ff 00 28")
        << "continues after the group's end";
    EXPECT_EQ(rx({0x11, 0x06, 0x06, 0x00, 0xFF, 0xFF, 0xF0, 0xFF}), V{});
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 1, 0x0000, 1 x 6: 06 00 ff ff f0 ff)");
    EXPECT_EQ(gatt_discovery(pc, 1, 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(sent().empty()) << "nothing is asked after 0xFFFF";
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 1, 0x040a, 0 x 0:)");

    const uint8_t uuid[2] = {0xF0, 0xFF};
    EXPECT_EQ(req(gatt_discovery(pc, 2, 0x0001, 0xFFFF, 2, uuid)), "06 01 00 ff ff 00 28 f0 ff");
    EXPECT_EQ(rx({0x01, 0x06, 0x01, 0x00, 0x0A}), V{});
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 2, 0x040a, 0 x 0:)");
    EXPECT_EQ(req(gatt_discovery(pc, 3, 0x0006, 0x000D, 0, nullptr)), "08 06 00 0d 00 03 28");
    EXPECT_EQ(rx({0x09, 0x07, 0x07, 0x00, 0x1E, 0x08, 0x00, 0xF1, 0xFF}), V{});
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 3, 0x0000, 1 x 8: 07 00 1e 00 08 00 f1 ff)");
    EXPECT_EQ(req(gatt_discovery(pc, 4, 0x0008, 0x0009, 0, nullptr)), "04 08 00 09 00");
    EXPECT_EQ(rx({0x05, 0x01, 0x09, 0x00, 0x02, 0x29}), V{});
    EXPECT_EQ(last(), "btif_gatt_discovery_ind(0x0040, 4, 0x0000, 1 x 4: 09 00 02 29)");
    EXPECT_EQ(gatt_discovery(pc, 6, 1, 2, 0, nullptr), 0x0C02);

    EXPECT_EQ(req(gatt_attr_read(pc, GATT_READ_KIND_READ, 0x0003, 0, 0, 0, nullptr)), "0a 03 00");
    EXPECT_EQ(rx({0x0B, 0x61, 0x62}), V{});
    EXPECT_EQ(last(), "btif_gatt_attr_read_rsp(0x0040, 1, 0x0000, offset 0, 1 x 2: 61 62)");
    EXPECT_EQ(req(gatt_attr_read(pc, GATT_READ_KIND_BLOB, 0x0003, 22, 0, 0, nullptr)),
              "0c 03 00 16 00");
    EXPECT_EQ(rx({0x01, 0x0C, 0x03, 0x00, 0x07}), V{});
    EXPECT_EQ(last(), "btif_gatt_attr_read_rsp(0x0040, 1, 0x0407, offset 0, 0 x 0:)")
        << "an Error Response to Read Blob completes with no data";
    const uint8_t u2[2] = {0x00, 0x2A};
    EXPECT_EQ(req(gatt_attr_read(pc, GATT_READ_KIND_BY_UUID, 0x0001, 0, 0xFFFF, 2, u2)),
              "08 01 00 ff ff 00 2a");
    EXPECT_EQ(rx({0x09, 0x05, 0x03, 0x00, 0x61, 0x62, 0x63}), V{});
    EXPECT_EQ(last(),
              "btif_gatt_attr_read_rsp(0x0040, 2, 0x0000, offset 0, 1 x 3: 03 00 61 62 63)");
    EXPECT_EQ(gatt_attr_read(pc, 3, 1, 0, 0, 0, nullptr), 0x0C02);

    const uint8_t v[3] = {7, 8, 9};
    EXPECT_EQ(req(gatt_attr_write(pc, GATT_WRITE_REQ, 0x0008, 0, v, 3)), "12 08 00 07 08 09");
    EXPECT_EQ(req(gatt_attr_write(pc, GATT_WRITE_CMD, 0x0008, 0, v, 1)), "52 08 00 07")
        << "a command goes while a request waits";
    EXPECT_EQ(gatt_attr_write(pc, GATT_WRITE_PREP, 0x0008, 0, v, 1), 0x0C04);
    EXPECT_EQ(rx({0x13}), V{});
    EXPECT_EQ(last(), "btif_gatt_attr_write_rsp(0x0040, 1, 0x0008, 0x0000)");
    EXPECT_EQ(req(gatt_attr_write(pc, GATT_WRITE_PREP, 0x0008, 4, v, 2)), "16 08 00 04 00 07 08");
    EXPECT_EQ(rx({0x17, 0x08, 0x00, 0x04, 0x00, 0x07, 0x08}), V{});
    EXPECT_EQ(last(), "btif_gatt_attr_prep_write_rsp(0x0040, 0x0000, offset 4: 07 08)");
    EXPECT_EQ(req(gatt_exec_write(pc, 1)), "18 01");
    EXPECT_EQ(rx({0x19}), V{});
    EXPECT_EQ(last(), "btif_gatt_exec_write_rsp(0x0040, 0x0000)");

    EXPECT_EQ(req(gatt_attr_write(pc, GATT_WRITE_REQ, 0x0008, 0, v, 3)), "12 08 00 07 08 09");
    // the ATT transaction timer on the virtual clock: 30 s without a response
    ASSERT_TRUE(os_sim_advance_ms(29999));
    pump();
    EXPECT_EQ(last(), "");
    ASSERT_TRUE(os_sim_advance_ms(1));
    pump();
    EXPECT_EQ(last(), "btif_gatt_attr_write_rsp(0x0040, 1, 0x0008, 0x0c0d)")
        << "a time-out reports 0x0C0D";
    EXPECT_EQ(pc->p_att_timer, nullptr);
    EXPECT_EQ(pc->cli.proc, 0);
    Bytes big(21, 1);
    EXPECT_EQ(gatt_attr_write(pc, GATT_WRITE_REQ, 0x0008, 0, big.data(), 21), 0x0C02)
        << "longer than the MTU allows";

    // an Error Response naming another request only clears the procedure
    EXPECT_EQ(req(gatt_attr_read(pc, GATT_READ_KIND_READ, 0x0003, 0, 0, 0, nullptr)), "0a 03 00");
    EXPECT_EQ(rx({0x01, 0x02, 0x00, 0x00, 0x06}), V{});
    EXPECT_TRUE(gcalls().empty());
    EXPECT_EQ(pc->cli.proc, 0);
    // answers with no procedure waiting, and malformed answers, are dropped
    EXPECT_EQ(rx({0x0B, 0x01}), V{});
    EXPECT_EQ(rx({0x09, 0x00}), V{});
    EXPECT_EQ(rx({0x05, 0x03, 0x01, 0x00}), V{});
    EXPECT_EQ(rx({0x01, 0x0A}), V{});
    EXPECT_TRUE(gcalls().empty());
    // a characteristic discovery answered with a cut element is dropped, not read past
    EXPECT_EQ(req(gatt_discovery(pc, 3, 0x0001, 0xFFFF, 0, nullptr)), "08 01 00 ff ff 03 28");
    EXPECT_EQ(rx({0x09, 0x07, 0x02, 0x00, 0x02, 0x03, 0x00, 0x00, 0x2A, 0x04}), V{});
    EXPECT_TRUE(gcalls().empty());
    EXPECT_EQ(pc->cli.proc, 3) << "the procedure still waits for a proper answer";
    // a read by UUID keeps the cut value
    pc->cli.proc = 0;
    const uint8_t u16[2] = {0x00, 0x2A};
    EXPECT_EQ(req(gatt_attr_read(pc, GATT_READ_KIND_BY_UUID, 0x0001, 0, 0xFFFF, 2, u16)),
              "08 01 00 ff ff 00 2a");
    EXPECT_EQ(rx({0x09, 0x05, 0x03, 0x00, 0x61, 0x62, 0x63, 0x07, 0x00}), V{});
    EXPECT_EQ(last(),
              "btif_gatt_attr_read_rsp(0x0040, 2, 0x0000, offset 0, 2 x 3: 03 00 07 00 61 62 63)")
        << "the handles, then the values, the last one cut";
}

TEST_F(AttrDb, PdusWaitUntilTheChannelIsReady)
{
    otp.max_link_num = 2;
    gatt_db_init(4, 4);
    ASSERT_EQ(add(gap, 5), 1);
    ASSERT_EQ(add(own, 8), 6);
    gatt_chan_t* c = gatt_alloc_chann();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mtu, 23);
    c->conn_handle = 0x0040;
    std::memcpy(c->bd, kPeer, 6);
    ASSERT_NE(gatt_alloc_chann(), nullptr);
    EXPECT_EQ(gatt_alloc_chann(), nullptr);
    EXPECT_TRUE(has_trace("!!!gatt_alloc_chann: allocate fail"));
    EXPECT_EQ(gatt_find_chann_by_handle(0x0040), c);
    EXPECT_EQ(gatt_find_chann_by_bd(kPeer), c);
    EXPECT_EQ(gatt_find_chann_by_handle(0x0099), nullptr);

    struct Op {
        uint8_t op;
        int defer;
    } ops[] = {{0x52, 0}, {0xD2, 0}, {0x1B, 0}, {0x02, 0}, {0x03, 0}, {0x0A, 1},
               {0x12, 1}, {0x10, 1}, {0x1D, 1}, {0x1E, 1}, {0x0B, 1}};
    for (const auto& o : ops) EXPECT_EQ(gatt_check_defer_msg(&o.op, 1), o.defer) << int(o.op);

    clear_sent();
    const uint8_t read[] = {0x0A, 0x03, 0x00};
    const uint8_t cmd[] = {0x52, 0x08, 0x00, 0x42};
    gatt_ll_receive_data(c, read, sizeof read);
    EXPECT_TRUE(sent().empty()) << "the read waits";
    gatt_ll_receive_data(c, cmd, sizeof cmd);
    EXPECT_EQ(val4[0], 0x42) << "the Write Command is served at once";
    gatt_process_deferred_msg(0x0040);
    EXPECT_TRUE(sent().empty()) << "still not ready";
    c->ready = 1;
    gatt_process_deferred_msg(0x0040);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "0b 61 62 63 00");
    EXPECT_EQ(c->p_defer, nullptr);

    c->ready = 0;
    gatt_ll_receive_data(c, read, sizeof read);
    EXPECT_NE(c->p_defer, nullptr);
    const uint8_t wr[] = {0x12, 0x09, 0x00, 0x01, 0x00};
    c->ready = 1;
    att_rx_pdu(c, wr, sizeof wr);
    EXPECT_EQ(gatt_ccc_bits_op(1, c, nullptr), 1);
    gatt_free_chann(c);
    EXPECT_TRUE(has_trace("gatt_free_chann: index 0"));
    EXPECT_EQ(c->used, 0);
    EXPECT_EQ(c->p_defer, nullptr) << "the waiting PDU is freed";
    EXPECT_EQ(gatt_ccc_bits_op(1, c, nullptr), 0) << "the peer's records are cleared";
}

}  // namespace

namespace {

// ---- the message handlers: notifications, indications, credits, writes, storage, security --

class AttrMsg : public AttrDb {
   protected:
    uint8_t ind_val[2] = {0x33, 0x44};
    // handles 0x000E-0x0011: a characteristic that notifies and indicates, with its CCCD
    gatt_attr_t both[4] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFE0),
        charact(GATT_CHAR_PROP_READ | GATT_CHAR_PROP_NOTIFY | GATT_CHAR_PROP_INDICATE),
        value(0xFFE1, ind_val, 2, GATT_PERM_READ),
        cccd(),
    };
    void SetUp() override
    {
        AttrDb::SetUp();
        ASSERT_EQ(add(both, 4), 0x0E);
    }
    // An update request as the interface hands it on, the value taken from the entry.
    void update(uint32_t srv, uint16_t index, uint8_t type, uint32_t req = 7)
    {
        void* b = bte_buffer_get(bt_sys_pool, 28);
        ASSERT_NE(b, nullptr);
        gatt_handle_attr_update_req(b, 0x0040, req, srv, index, 0, 28, type);
    }
    std::string last_call()
    {
        const auto c = gcalls();
        return c.empty() ? "" : c.back();
    }
};

TEST_F(AttrMsg, NotificationsFollowTheCccdAndTheCredits)
{
    update(1, 2, 1);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 2, 0x0c0a)")
        << "CCCD 0: not enabled";
    gatt.cfg_flags = GATT_CFG_UPDATE_BY_PROPERTIES;
    clear_calls();
    update(1, 2, 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x1B, 0x08, 0x00, 1, 2, 3, 4}}))
        << "the kind follows the properties alone";
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 2, 0x0000)")
        << "answered once the PDU is out";
    gatt.cfg_flags = 0;

    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    clear_sent();
    clear_calls();
    update(1, 2, 2);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 2, 0x0c0a)")
        << "an indication asked of a notification-only characteristic";
    update(1, 1, 1);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 1, 0x0c05)");
    update(1, 5, 1);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 5, 0x0c09)")
        << "no Notify or Indicate";
    update(1, 9, 1);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 1, req 7, index 9, 0x0c07)");

    // four credits: the fifth notification while all four are queued gets 0x0C01
    clear_calls();
    for (uint32_t i = 0; i < 5; ++i) update(1, 2, 1, 10 + i);
    EXPECT_EQ(gcalls(), V{"btif_gatt_attr_update_rsp(0x0040, srv 1, req 14, index 2, 0x0c01)"});
    EXPECT_EQ(pc->busy_credits.count, 4);
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(pc->busy_credits.count, 0) << "every credit came back";
    EXPECT_EQ(pc->free_credits.count, 4);
    EXPECT_EQ(gcalls().size(), 5u);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
}

TEST_F(AttrMsg, OneIndicationAtATime)
{
    EXPECT_EQ(rx({0x12, 0x11, 0x00, 0x02, 0x00}), V{"13"});
    clear_sent();
    clear_calls();
    update(2, 2, 3);
    EXPECT_EQ(gcalls(), V{"btif_gatt_attr_update_rsp(0x0040, srv 2, req 7, index 2, 0x0c0c)"})
        << "pending until confirmed";
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x1D, 0x10, 0x00, 0x33, 0x44}}));
    update(2, 2, 2, 8);
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 2, req 8, index 2, 0x0c04)");
    EXPECT_EQ(rx({0x1E}), V{});
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_ind(0x0040, srv 2, req 7, index 2, 0x0000)");
    EXPECT_EQ(rx({0x1E}), V{}) << "a confirmation nobody waits for is dropped";
    EXPECT_EQ(gcalls().size(), 3u);

    // no confirmation within 30 s: 0x0C0D
    update(2, 2, 2, 9);
    ASSERT_TRUE(os_sim_advance_ms(29999));
    pump();
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_rsp(0x0040, srv 2, req 9, index 2, 0x0c0c)");
    ASSERT_TRUE(os_sim_advance_ms(1));
    pump();
    EXPECT_EQ(last_call(), "btif_gatt_attr_update_ind(0x0040, srv 2, req 9, index 2, 0x0c0d)");
    EXPECT_EQ(pc->ind_outstanding, 0);
}

TEST_F(AttrMsg, WriteCommandKeepsItsBufferUntilSent)
{
    // the interface's message: the first two words (reserved, data offset - 4), data at 32
    auto* m = static_cast<uint8_t*>(bte_buffer_get(le_tx_sdu_pool, 36));
    ASSERT_NE(m, nullptr);
    std::memset(m, 0, 36);
    m[2] = 28;
    std::memcpy(m + 32, "\x61\x62\x63\x64", 4);
    gatt_handle_attr_write_req(0x0040, GATT_WRITE_CMD, 0x0008, 4, m);
    EXPECT_EQ(pc->busy_credits.count, 1);
    EXPECT_EQ(in_use(le_tx_sdu_pool), 2) << "the message and the PDU";
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x52, 0x08, 0x00, 0x61, 0x62, 0x63, 0x64}}));
    EXPECT_EQ(gcalls(), V{"btif_gatt_attr_write_rsp(0x0040, 2, 0x0008, 0x0000)"});
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
    EXPECT_EQ(pc->free_credits.count, 4);

    // handle 0, and no credit left
    m = static_cast<uint8_t*>(bte_buffer_get(le_tx_sdu_pool, 36));
    std::memset(m, 0, 36);
    m[2] = 28;
    clear_calls();
    gatt_handle_attr_write_req(0x0040, GATT_WRITE_CMD, 0, 1, m);
    EXPECT_EQ(gcalls(), V{"btif_gatt_attr_write_rsp(0x0040, 2, 0x0000, 0x0c07)"});
    EXPECT_EQ(in_use(le_tx_sdu_pool), 0);
}

TEST_F(AttrMsg, PrepareWriteQueueOverflowGivesPrepareQueueFull)
{
    const uint8_t d[1] = {0x5A};
    for (uint16_t i = 0; i < GATT_PREP_QUEUE_MAX; ++i) {
        ASSERT_EQ(rx({0x16, 0x08, 0x00, uint8_t(i), 0x00, 0x5A}), V{}) << i;
        clear_sent();
        gatt_write_resume(pc, 0, 0x0008, i, 1, d);
        ASSERT_EQ(sent().size(), 1u);
    }
    EXPECT_EQ(rx({0x16, 0x08, 0x00, 0x40, 0x00, 0x5A}), V{"01 16 08 00 09"});
    // the Execute Write empties the queue
    EXPECT_EQ(rx({0x18, 0x00}), V{});
    EXPECT_EQ(pc->prep_count, 0);
    gatt_exec_write_resume(pc, 0, 0);
    EXPECT_EQ(rx({0x16, 0x08, 0x00, 0x00, 0x00, 0x5A}), V{});
    gatt_write_resume(pc, 0, 0x0008, 0, 1, d);
}

// The security manager's reports set the channel's level, which the permission checks read.
TEST_F(AttrMsg, SecurityReportsSetWhatTheChecksSee)
{
    uint8_t secret[2] = {0x5E, 0xC7};
    gatt_attr_t prot[3] = {
        decl16(GATT_UUID_PRIMARY_SERVICE, 0xFFD0),
        charact(GATT_CHAR_PROP_READ),
        value(0xFFD1, secret, 2, GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN_MITM),
    };
    ASSERT_EQ(add(prot, 3), 0x12);
    struct Row {
        uint8_t event, key_type, key_size;
        uint8_t flags;
        const char* answer;
    } rows[] = {
        {3, 0, 0, 0, "01 0a 14 00 05"},  // a new encryption starts: nothing
        {6, 4, 16, GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN, "01 0a 14 00 05"},
        {6, 5, 16, GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN | GATT_SEC_MITM, "0b 5e c7"},
        {5, 0, 0, GATT_SEC_ENCRYPT, "01 0a 14 00 05"},
        {4, 8, 16, GATT_SEC_ENCRYPT | GATT_SEC_AUTHEN | GATT_SEC_MITM | GATT_SEC_SC, "0b 5e c7"},
        {8, 0, 0, GATT_SEC_SC, "01 0a 14 00 05"},
        {4, 7, 16, GATT_SEC_SC | GATT_SEC_AUTHEN, "01 0a 14 00 05"},
        {3, 0, 0, 0, "01 0a 14 00 05"},
    };
    for (const auto& r : rows) {
        gatt_handle_security_status(r.event, kPeer, 0, 0, r.key_type, r.key_size);
        EXPECT_EQ(pc->sec_flags, r.flags) << int(r.event) << "/" << int(r.key_type);
        EXPECT_EQ(rx({0x0A, 0x14, 0x00}), V{r.answer}) << int(r.event) << "/" << int(r.key_type);
    }
    // a failed report changes nothing
    gatt_handle_security_status(6, kPeer, 0, 0x0506, 5, 16);
    EXPECT_EQ(pc->sec_flags, 0);
}

TEST_F(AttrMsg, StoredCccdValuesAreWrittenWithoutZerosAndRestored)
{
    EXPECT_EQ(rx({0x12, 0x09, 0x00, 0x01, 0x00}), V{"13"});
    EXPECT_EQ(rx({0x12, 0x11, 0x00, 0x02, 0x00}), V{"13"});
    EXPECT_EQ(rx({0x12, 0x11, 0x00, 0x00, 0x00}), V{"13"});
    upper::state.store_requests.clear();
    gatt_send_dev_data_ind(pc, GATT_STORE_WRITE);
    ASSERT_EQ(upper::state.store_requests.size(), 1u);
    const Bytes& w = upper::state.store_requests[0];
    EXPECT_EQ(Bytes(w.begin() + 48, w.end()), (Bytes{0x09, 0x00, 0x01, 0x00}))
        << "the zero pair of 0x0011 is left out";

    // the next connection: the values come back from the upper layer before the channel is
    // ready; a read waits for them, and the application hears the restored value
    gatt_ccc_bits_op(0, pc, nullptr);
    pc->ready = 0;
    pc->store_requested = 1;
    clear_calls();
    clear_sent();
    const uint8_t read[] = {0x0A, 0x09, 0x00};
    gatt_ll_receive_data(pc, read, sizeof read);
    EXPECT_TRUE(sent().empty()) << "deferred";
    btif_data_rec_t rec{};
    std::memcpy(rec.bd, kPeer, 6);
    rec.data_type = 1;
    rec.present = 1;
    rec.len = 1;
    rec.data[0] = 0x09;
    rec.data[2] = 0x01;
    clear_sent();
    gatt_handle_dev_data_cfm(2, &rec);
    EXPECT_EQ(pc->ready, 1);
    EXPECT_EQ(gatt_get_ccc_bits(true, 0x0009, kPeer), 1);
    EXPECT_EQ(gcalls(), V{"btif_gatt_cccd_info(0x0040, srv 1: 3=1)"});
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x0B, 0x01, 0x00}})) << "the deferred read answered";
}

}  // namespace
