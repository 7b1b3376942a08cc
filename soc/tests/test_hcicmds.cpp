// The HCI command builders: the bytes each one puts on the wire, as the fake controller got
// them and as btmon reads the host's capture of them, the queue each command waits in, and
// what a builder does when there is no buffer or queue element for it.

#include <functional>

#include "btif_glue.h"
#include "hci_fixture.h"

using namespace soctest;

namespace {

const uint8_t kAddr[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const uint8_t kKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
const uint8_t kRand[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
const uint8_t kPlain[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const uint8_t kMap[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};

struct Row {
    const char* name;
    std::function<bool()> build;
    uint16_t opcode;
    Bytes params;
    const char* btmon;  // how btmon names it
};

const Bytes kAddrBytes(kAddr, kAddr + 6);

std::vector<Row> builders()
{
    const Bytes key(kKey, kKey + 16);
    return {
        {"null", [] { return hci_cmd_null_param(0x0C03); }, 0x0C03, {}, "Reset (0x03|0x0003)"},
        {"uint8",
         [] { return hci_cmd_uint8_param(0x201D, 0x27); },
         0x201D,
         {0x27},
         "LE Receiver Test (0x08|0x001d)"},
        {"uint16",
         [] { return hci_cmd_uint16_param(0x1405, 0x0040); },
         0x1405,
         {0x40, 0x00},
         "Read RSSI (0x05|0x0005)"},
        {"uint16_uint8",
         [] { return hci_cmd_uint16_uint8_param(0x0406, 0x0123, 0x13); },
         0x0406,
         {0x23, 0x01, 0x13},
         "Disconnect (0x01|0x0006)"},
        {"uint16_uint16",
         [] { return hci_cmd_uint16_uint16_param(0x2024, 0x00FB, 0x0848); },
         0x2024,
         {0xFB, 0x00, 0x48, 0x08},
         "LE Write Suggested Default Data Length"},
        {"addr", [] { return hci_cmd_addr_param(0x2005, kAddr); }, 0x2005, kAddrBytes,
         "LE Set Random Address (0x08|0x0005)"},
        {"addr_uint8", [] { return hci_cmd_addr_uint8_param(0xFC10, kAddr, 0x7E); }, 0xFC10,
         cat({kAddrBytes, {0x7E}}), "Vendor (0x3f|0x0010)"},
        {"uint8_addr", [] { return hci_cmd_uint8_addr_param(0x2011, 0x01, kAddr); }, 0x2011,
         cat({{0x01}, kAddrBytes}), "LE Add Device To Accept List"},
        {"set_event_mask",
         [] {
             const uint8_t m[8] = {0x10, 0x20, 0x30, 0x40, 0x05, 0x00, 0x07, 0x08};
             return hci_cmd_set_event_mask(m);
         },
         0x0C01,
         {0x10, 0x20, 0x30, 0x40, 0x05, 0x00, 0x07, 0x08},
         "Mask: 0x0807000540302010"},
        {"host_buffer_size",
         [] { return hci_cmd_host_buffer_size(0x00FB, 0x40, 0x0010, 0x0002); },
         0x0C33,
         {0xFB, 0x00, 0x40, 0x10, 0x00, 0x02, 0x00},
         "Host Buffer Size (0x03|0x0033)"},
        {"host_num_of_cmpl_pkts",
         [] { return hci_cmd_host_num_of_cmpl_pkts(0x0040, 3); },
         0x0C35,
         {0x01, 0x40, 0x00, 0x03, 0x00},
         "Host Number of Completed Packets (0x03|0x0035)"},
        {"disconnect",
         [] { return hci_cmd_disconnect(0x0040, 0x13); },
         0x0406,
         {0x40, 0x00, 0x13},
         "Reason: Remote User Terminated Connection (0x13)"},
        {"vendor",
         [] {
             const uint8_t p[3] = {0xDE, 0xAD, 0x01};
             return hci_cmd_vendor(0xFC20, p, 3);
         },
         0xFC20,
         {0xDE, 0xAD, 0x01},
         "Vendor (0x3f|0x0020)"},
        {"le_set_event_mask",
         [] { return hci_cmd_le_set_event_mask(); },
         0x2001,
         {0xFF, 0x0F, 0, 0, 0, 0, 0, 0},
         "LE Set Event Mask (0x08|0x0001)"},
        {"le_set_random_addr", [] { return hci_cmd_le_set_random_addr(kAddr); }, 0x2005, kAddrBytes,
         "Address: 06:05:04:03:02:01"},
        {"le_set_adv_param",
         [] {
             return hci_cmd_le_set_adv_param(0x0020, 0x0040, 0x00, 0x01, 0x00, kAddr, 0x07, 0x00);
         },
         0x2006, cat({{0x20, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00}, kAddrBytes, {0x07, 0x00}}),
         "LE Set Advertising Parameters (0x08|0x0006) plen 15"},
        {"le_set_adv_data 10",
         [] {
             const Bytes d = {0x02, 0x01, 0x06, 0x06, 0x09, 'z', 'o', 'r', '-', '1'};
             return hci_cmd_le_set_adv_or_scan_rsp_data(0x2008, d.data(), uint8_t(d.size()));
         },
         0x2008, cat({{10, 0x02, 0x01, 0x06, 0x06, 0x09, 'z', 'o', 'r', '-', '1'}, Bytes(21, 0)}),
         "LE Set Advertising Data (0x08|0x0008) plen 32"},
        {"le_set_scan_rsp_data 40",
         [] {
             // one name field of 39 bytes: what fits of it is sent
             Bytes d = {0x27, 0x09};
             for (int i = 0; i < 38; ++i) d.push_back(uint8_t('a' + i % 26));
             return hci_cmd_le_set_adv_or_scan_rsp_data(0x2009, d.data(), uint8_t(d.size()));
         },
         0x2009,
         [] {
             Bytes d = {31, 0x27, 0x09};
             for (int i = 0; i < 29; ++i) d.push_back(uint8_t('a' + i % 26));
             return d;
         }(),
         "LE Set Scan Response Data (0x08|0x0009) plen 32"},
        {"le_set_adv_enable",
         [] { return hci_cmd_le_set_adv_enable(1); },
         0x200A,
         {0x01},
         "Advertising: Enabled (0x01)"},
        {"le_set_scan_param",
         [] { return hci_cmd_le_set_scan_param(0x01, 0x0060, 0x0030, 0, 0); },
         0x200B,
         {0x01, 0x60, 0x00, 0x30, 0x00, 0x00, 0x00},
         "LE Set Scan Parameters"},
        {"le_set_scan_enable",
         [] { return hci_cmd_le_set_scan_enable(1, 1); },
         0x200C,
         {0x01, 0x01},
         "LE Set Scan Enable (0x08|0x000c)"},
        {"le_create_conn",
         [] {
             return hci_cmd_le_create_conn(0x0060, 0x0030, 0x00, 0x01, kAddr, 0x00, 0x0018, 0x0028,
                                           0x0001, 0x01F4, 0x0002, 0x0003);
         },
         0x200D,
         cat({{0x60, 0x00, 0x30, 0x00, 0x00, 0x01},
              kAddrBytes,
              {0x00, 0x18, 0x00, 0x28, 0x00, 0x01, 0x00, 0xF4, 0x01, 0x02, 0x00, 0x03, 0x00}}),
         "LE Create Connection (0x08|0x000d) plen 25"},
        {"le_create_conn_cancel",
         [] { return hci_cmd_le_create_conn_cancel(); },
         0x200E,
         {},
         "LE Create Connection Cancel (0x08|0x000e)"},
        {"le_conn_param_update",
         [] { return hci_cmd_le_conn_param_update(0x0040, 0x0010, 0x0020, 0x0004, 0x0100, 1, 2); },
         0x2013,
         {0x40, 0x00, 0x10, 0x00, 0x20, 0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00},
         "LE Connection Update (0x08|0x0013) plen 14"},
        {"le_set_host_chann_classif",
         [] { return hci_cmd_le_set_host_chann_classif(kMap); },
         0x2014,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x1F},
         "LE Set Host Channel Classification"},
        {"le_start_encrypt", [] { return hci_cmd_le_start_encrypt(0x0040, kRand, 0xBEEF, kKey); },
         0x2019, cat({{0x40, 0x00}, Bytes(kRand, kRand + 8), {0xEF, 0xBE}, key}),
         "LE Start Encryption (0x08|0x0019) plen 28"},
        {"le_clear_white_list",
         [] { return hci_cmd_le_clear_white_list(); },
         0x2010,
         {},
         "LE Clear Accept List (0x08|0x0010)"},
        {"le_modify_white_list remove",
         [] { return hci_cmd_le_modify_white_list(0x2012, kAddr, 0x00); }, 0x2012,
         cat({{0x00}, kAddrBytes}), "LE Remove Device From Accept List"},
        {"le_encrypt", [] { return hci_cmd_le_encrypt(kKey, kPlain); }, 0x2017,
         cat({key, Bytes(kPlain, kPlain + 16)}), "LE Encrypt (0x08|0x0017) plen 32"},
        {"le_rand", [] { return hci_cmd_le_rand(); }, 0x2018, {}, "LE Rand (0x08|0x0018)"},
        {"le_ltk_req_reply", [] { return hci_cmd_le_ltk_req_reply(0x0040, kKey); }, 0x201A,
         cat({{0x40, 0x00}, key}), "LE Long Term Key Request Reply (0x08|0x001a) plen 18"},
        {"le_ltk_req_neg_reply",
         [] { return hci_cmd_le_ltk_req_neg_reply(0x0040); },
         0x201B,
         {0x40, 0x00},
         "LE Long Term Key Request Neg Reply (0x08|0x001b)"},
        {"le_receiver_test",
         [] { return hci_cmd_le_receiver_test(0x13); },
         0x201D,
         {0x13},
         "RX frequency: 2440 MHz (0x13)"},
        {"le_transmitter_test",
         [] { return hci_cmd_le_transmitter_test(0x05, 0x25, 0x02); },
         0x201E,
         {0x05, 0x25, 0x02},
         "LE Transmitter Test (0x08|0x001e) plen 3"},
        {"le_test_end",
         [] { return hci_cmd_le_test_end(); },
         0x201F,
         {},
         "LE Test End (0x08|0x001f)"},
        {"le_set_data_len",
         [] { return hci_cmd_le_set_data_len(0x0040, 0x00FB, 0x0848); },
         0x2022,
         {0x40, 0x00, 0xFB, 0x00, 0x48, 0x08},
         "LE Set Data Length (0x08|0x0022) plen 6"},
        {"le_write_sug_default_data_len",
         [] { return hci_cmd_le_write_sug_default_data_len(0x001B, 0x0148); },
         0x2024,
         {0x1B, 0x00, 0x48, 0x01},
         "TX octets: 27"},
        {"le_read_rmt_used_feats",
         [] { return hci_cmd_le_read_rmt_used_feats(0x0040); },
         0x2016,
         {0x40, 0x00},
         "LE Read Remote Used Features (0x08|0x0016)"},
        {"le_read_phy",
         [] { return hci_cmd_le_read_phy(0x0040); },
         0x2030,
         {0x40, 0x00},
         "LE Read PHY (0x08|0x0030)"},
        {"le_set_default_phy",
         [] { return hci_cmd_le_set_default_phy(0x00, 0x03, 0x03); },
         0x2031,
         {0x00, 0x03, 0x03},
         "LE Set Default PHY (0x08|0x0031) plen 3"},
        {"le_set_phy",
         [] { return hci_cmd_le_set_phy(0x0040, 0x00, 0x02, 0x02, 0x0001); },
         0x2032,
         {0x40, 0x00, 0x00, 0x02, 0x02, 0x01, 0x00},
         "LE Set PHY (0x08|0x0032) plen 7"},
    };
}

class HciCmds : public HciTest {};

TEST_F(HciCmds, ByteImages)
{
    capture = test_file("btsnoop");
    ctl_cfg.ncmd = 8;
    boot();
    std::string text;
    for (const auto& r : builders()) {
        SCOPED_TRACE(r.name);
        const size_t before = ctl->commands.size();
        ASSERT_TRUE(r.build());
        pump();
        ASSERT_GT(ctl->commands.size(), before);
        const auto& c = ctl->commands[before];
        EXPECT_EQ(c.opcode, r.opcode);
        EXPECT_EQ(c.params, r.params);
    }
    EXPECT_EQ(in_use(bt_sys_pool), 0);
    text = btmon_clean();
    for (const auto& r : builders())
        EXPECT_NE(text.find(r.btmon), std::string::npos) << r.btmon << " not in:\n" << text;
    // the keys are not in the capture
    EXPECT_EQ(text.find("101112131415161718191a1b1c1d1e1f"), std::string::npos);
}

TEST_F(HciCmds, AdvertisingEnableKeepsTheRequest)
{
    // enabled and disabled as the GATT message handlers ask (kinds 4 and 5)
    boot();
    const btif_down_msg_t m{};
    gatt_handle_le_adv_req(4, &m);
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ENABLE_REQ, HCI_ADV_ENABLE_REQ);
    pump();
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ON, HCI_ADV_ON);
    gatt_handle_le_adv_req(5, &m);
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ENABLE_REQ, 0);
    pump();
    EXPECT_EQ(hci.adv_flags & HCI_ADV_ON, 0);
    EXPECT_EQ(
        upper::calls_of("btif_le_adv_rsp"),
        (std::vector<std::string>{"btif_le_adv_rsp(1, 0x0000)", "btif_le_adv_rsp(0, 0x0000)"}));
    EXPECT_EQ(gatt.adv_pending, 0);
}

TEST_F(HciCmds, QueueByOpcode)
{
    boot();
    hci.cmd_credits = 0;  // so that everything stays where it was queued
    const struct {
        uint16_t opcode;
        os_queue_t* queue;
    } rows[] = {
        {HCI_OP_LE_CREATE_CONN, &hci.conn_cmd_queue},
        {HCI_OP_LE_CONN_UPDATE, &hci.cmpl_cmd_queue},
        {HCI_OP_READ_REMOTE_VERSION, &hci.cmpl_cmd_queue},
        {HCI_OP_LE_START_ENCRYPTION, &hci.cmpl_cmd_queue},
        {HCI_OP_LE_SET_PHY, &hci.cmpl_cmd_queue},
        {HCI_OP_LE_READ_REMOTE_FEATURES, &hci.cmpl_cmd_queue},
        {HCI_OP_DISCONNECT, &hci.cmd_queue},
        {HCI_OP_LE_EXT_CREATE_CONN, &hci.cmd_queue},
        {HCI_OP_LE_RAND, &hci.cmd_queue},
        {0xFC01, &hci.cmd_queue},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("0x%04x", r.opcode));
        const uint16_t before = r.queue->count;
        const uint16_t total =
            uint16_t(hci.cmd_queue.count + hci.cmpl_cmd_queue.count + hci.conn_cmd_queue.count);
        const uint8_t p[2] = {0x40, 0x00};
        ASSERT_TRUE(hci_send_cmd_msg(r.opcode, p, 2));
        EXPECT_EQ(r.queue->count, before + 1);
        EXPECT_EQ(hci.cmd_queue.count + hci.cmpl_cmd_queue.count + hci.conn_cmd_queue.count,
                  total + 1);
    }
}

TEST_F(HciCmds, MessageAndBufferOfAQueuedCommand)
{
    boot();
    hci.cmd_credits = 0;
    ASSERT_TRUE(hci_cmd_disconnect(0x0040, 0x13));
    EXPECT_TRUE(has_trace("!**hci_cmd_disconnect: handle 0x0040, cause 0x13"));
    auto* e = static_cast<bte_msg_elem_t*>(os_queue_peek(&hci.cmd_queue, 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->msg.cmd, HCI_MSG_DATA_REQ);
    EXPECT_EQ(e->msg.flags, BTE_MSG_FLAG_OWNED);
    EXPECT_EQ(e->msg.data_offset, HCI_CMD_HDR_OFFSET);
    EXPECT_EQ(e->msg.data_len, 7);
    const auto* b = static_cast<const uint8_t*>(e->msg.p_data);
    EXPECT_EQ(Bytes(b + HCI_CMD_HDR_OFFSET, b + HCI_CMD_HDR_OFFSET + 7),
              (Bytes{HCI_H4_CMD, 0x06, 0x04, 0x03, 0x40, 0x00, 0x13}));
    EXPECT_EQ(in_use(bt_sys_pool), 1);
}

TEST_F(HciCmds, NoBufferOrNoQueueElementQueuesNothing)
{
    boot();
    hci.cmd_credits = 0;
    std::vector<void*> taken;
    while (void* b = bte_buffer_get(bt_sys_pool, 16)) taken.push_back(b);
    EXPECT_FALSE(hci_cmd_le_rand());
    EXPECT_EQ(hci.cmd_queue.count, 0);
    for (void* b : taken) bte_buffer_put(b);

    // the stack queues' elements used up: the buffer goes back
    std::vector<bte_msg_elem_t*> elems;
    while (auto* e = static_cast<bte_msg_elem_t*>(os_queue_out(&bte.reserve_list)))
        elems.push_back(e);
    EXPECT_FALSE(hci_cmd_le_rand());
    EXPECT_EQ(hci.cmd_queue.count, 0);
    EXPECT_EQ(in_use(bt_sys_pool), 0);
    for (auto* e : elems) os_queue_in(&bte.reserve_list, e);
}

}  // namespace
