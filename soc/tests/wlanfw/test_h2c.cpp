// The H2C and C2H queues on the register model: mailboxes taken in strict box order into the
// ten-slot ring, the error registers the driver reads, the C2H ring, the signal senders and
// the special reports.

#include <cstdio>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

// Stands in for the dispatcher in the queue tests: notes the id and the first payload byte.
void record_dispatch(uint8_t cmd_id, uint8_t* p_payload)
{
    char text[48];
    std::snprintf(text, sizeof text, "H2CCmdFunc_5934D(%x,%x)", cmd_id, p_payload[0]);
    wlan_rom_sim_note(text);
}

class H2C : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        H2CCmdFunc_Ptr = record_dispatch;
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
    }

    // A box as the hardware holds it: id, payload id+1..id+3, extension id+4..id+7.
    static void fill_box(unsigned box, uint8_t id, bool valid)
    {
        wlan_mac_sim_poke32(WLANFW_REG_HMEBOX(box), uint32_t(id) | uint32_t(id + 1) << 8 |
                                                        uint32_t(id + 2) << 16 |
                                                        uint32_t(id + 3) << 24);
        wlan_mac_sim_poke32(WLANFW_REG_HMEBOX_EXT(box), uint32_t(id + 4) | uint32_t(id + 5) << 8 |
                                                            uint32_t(id + 6) << 16 |
                                                            uint32_t(id + 7) << 24);
        if (valid)
            wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID,
                               uint8_t(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) | (1u << box)));
    }

    static std::vector<uint8_t> queued_ids()
    {
        std::vector<uint8_t> ids;
        for (uint8_t r = pH2CEvt->H2CRPtr; r != pH2CEvt->H2CWPtr; r = uint8_t((r + 1) % 10))
            ids.push_back(pH2CEvt->H2CFWBuff[r].Content[0]);
        return ids;
    }
};

struct InQueueCase {
    const char* name;
    uint8_t next_box;
    uint8_t queued_before;  // commands already in the ring (ids 0xE0, 0xE1, ...)
    uint8_t valid;          // boxes valid before the call
    std::vector<uint8_t> ids_after;
    uint8_t next_box_after;
    uint8_t valid_after;
    uint8_t err0, err1, err_nextbox, err_boxid;
};

TEST_F(H2C, TakesMailboxesInBoxOrderOnly)
{
    const std::vector<uint8_t> nine = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8};
    const InQueueCase cases[] = {
        {"four boxes, next 0", 0, 0, 0x0F, {0x10, 0x20, 0x30, 0x40}, 0, 0, 0, 0, 0, 0},
        {"three boxes from next 2 round to 0", 2, 0, 0x0D, {0x30, 0x40, 0x10}, 1, 0, 0, 0, 0, 0},
        {"boxes 1 and 2 while 0 is expected", 0, 0, 0x06, {}, 0, 0x06, FES0_H2C_PTR, 0, 0x80, 0x10},
        {"box 1 taken, box 3 waits for 2",
         1,
         0,
         0x0A,
         {0x20},
         2,
         0x08,
         FES0_H2C_PTR,
         0,
         0x82,
         0x30},
        {"nine queued and a tenth valid", 0, 9, 0x01, nine, 0, 0x01, 0, WLANFW_ERR1_H2C_FULL, 0, 0},
        {"eight queued, two valid: one taken",
         0,
         8,
         0x03,
         {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0x10},
         1,
         0x02,
         0,
         WLANFW_ERR1_H2C_FULL,
         0,
         0},
    };
    for (const InQueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SysMib.next_box = c.next_box;
        for (uint8_t i = 0; i < c.queued_before; ++i) {
            pH2CEvt->H2CFWBuff[i].Content[0] = uint8_t(0xE0 + i);
            pH2CEvt->H2CWPtr = uint8_t(i + 1);
        }
        for (unsigned box = 0; box < 4; ++box)
            fill_box(box, uint8_t(0x10 * (box + 1)), (c.valid >> box) & 1u);
        wlan_mac_sim_poke8(WLANFW_REG_FW_ERR0, 0);

        H2CInQueue_5934D_RAM();

        EXPECT_EQ(queued_ids(), c.ids_after);
        EXPECT_EQ(SysMib.next_box, c.next_box_after);
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F, c.valid_after);
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR0), c.err0);
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR1), c.err1);
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR_NEXTBOX), c.err_nextbox);
        EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR_BOXID), c.err_boxid);
    }
}

TEST_F(H2C, EntryHoldsBoxThenExtensionBytes)
{
    fill_box(0, 0x40, true);
    H2CInQueue_5934D_RAM();
    const std::vector<uint8_t> want = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    EXPECT_EQ(
        std::vector<uint8_t>(pH2CEvt->H2CFWBuff[0].Content, pH2CEvt->H2CFWBuff[0].Content + 8),
        want);
}

TEST_F(H2C, OutOfOrderReportRepeatsUntilTheExpectedBoxArrives)
{
    fill_box(0, 0x10, false);
    fill_box(1, 0x20, true);
    fill_box(2, 0x30, true);
    H2CInQueue_5934D_RAM();
    wlan_mac_sim_poke8(WLANFW_REG_FW_ERR0, 0);
    wlan_mac_sim_poke8(WLANFW_REG_FW_ERR_NEXTBOX, 0);
    H2CInQueue_5934D_RAM();
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR0), FES0_H2C_PTR);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR_NEXTBOX), 0x80);
    EXPECT_TRUE(queued_ids().empty());

    fill_box(0, 0x10, true);
    H2CInQueue_5934D_RAM();
    EXPECT_EQ(queued_ids(), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F, 0);
}

TEST_F(H2C, FullRingTakesTheWaitingBoxAfterOneCommand)
{
    for (uint8_t i = 0; i < 9; ++i) {
        pH2CEvt->H2CFWBuff[i].Content[0] = uint8_t(0xE0 + i);
        pH2CEvt->H2CWPtr = uint8_t(i + 1);
    }
    fill_box(0, 0x10, true);
    H2CInQueue_5934D_RAM();
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_FW_ERR1), WLANFW_ERR1_H2C_FULL);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F, 0x01);

    TaskBitMap = 0;
    H2CDeQueue_5934D_RAM();
    EXPECT_EQ(wlan_rom_sim_count("H2CCmdFunc_5934D(e0,"), 1u);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F, 0);
    ASSERT_EQ(queued_ids().size(), 9u);
    EXPECT_EQ(queued_ids().back(), 0x10);
    EXPECT_EQ(TaskBitMap, SIG_H2C);  // more wait: one command per signal round
}

TEST_F(H2C, DeQueueRunsOneCommandAndSignalsOnlyWhileMoreWait)
{
    H2CDeQueue_5934D_RAM();  // empty: nothing
    EXPECT_EQ(wlan_rom_sim_count("H2CCmdFunc_5934D"), 0u);

    fill_box(0, 0x10, true);
    fill_box(1, 0x20, true);
    H2CInQueue_5934D_RAM();
    H2CDeQueue_5934D_RAM();
    EXPECT_EQ(TaskBitMap, SIG_H2C);
    TaskBitMap = 0;
    H2CDeQueue_5934D_RAM();
    EXPECT_EQ(TaskBitMap, 0);
    EXPECT_EQ(wlan_rom_sim_count("H2CCmdFunc_5934D(10,11)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("H2CCmdFunc_5934D(20,21)"), 1u);
}

TEST_F(H2C, InitEmptiesBothRingsAndDropsTheMailboxes)
{
    fill_box(0, 0x10, true);
    fill_box(1, 0x20, true);
    H2CInQueue_5934D_RAM();
    fill_box(2, 0x30, true);
    pC2HEvt->c2h_w_ptr = 3;
    InitC2H_5934D_RAM();
    EXPECT_EQ(pH2CEvt->H2CRPtr, 0);
    EXPECT_EQ(pH2CEvt->H2CWPtr, 0);
    EXPECT_EQ(pC2HEvt->c2h_r_ptr, 0);
    EXPECT_EQ(pC2HEvt->c2h_w_ptr, 0);
    EXPECT_EQ(SysMib.next_box, 0);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID) & 0x0F, 0);
}

TEST_F(H2C, C2HRingSendsOldestFirstOnePerRound)
{
    for (uint8_t id : {0x10, 0x20, 0x0C}) {
        C2H_EVT_HDR r{};
        r.cmd_id = id;
        r.cmd_len = 1;
        r.content[0] = uint8_t(id + 1);
        C2HInQueue_Ptr(&r);
    }
    std::vector<std::pair<uint8_t, uint8_t>> sent;
    wlan_rom_sim_set_c2h_sink(
        [](const C2H_EVT_HDR* p, void* ctx) {
            static_cast<std::vector<std::pair<uint8_t, uint8_t>>*>(ctx)->push_back(
                {p->cmd_id, p->cmd_seq});
        },
        &sent);
    TaskBitMap = 0;
    C2HDeQueue_5934D_RAM();
    EXPECT_EQ(TaskBitMap, SIG_C2H);
    C2HDeQueue_5934D_RAM();
    TaskBitMap = 0;
    C2HDeQueue_5934D_RAM();
    EXPECT_EQ(TaskBitMap, 0);  // the last one: no signal
    C2HDeQueue_5934D_RAM();    // empty: nothing
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x10, 0}, {0x20, 1}, {0x0C, 2}};
    EXPECT_EQ(sent, want);
}

TEST_F(H2C, SignalSendersSetTheBitsAndGiveTheRightWay)
{
    OSSendSignalCommon_Ptr(SIG_H2C);
    SendSignalCommon_Ptr(SIG_C2H);
    EXPECT_EQ(TaskBitMap, SIG_H2C | SIG_C2H);
    EXPECT_EQ(wlan_mac_sim_yields(), 0u);
    EXPECT_EQ(rtos_sema_take(fw_comm_sema, 0), 1);
    EXPECT_EQ(rtos_sema_take(fw_comm_sema, 0), 0);  // binary

    wlan_mac_sim_run_isr([](void*) { ISRSendSignalCommon_Ptr(SIG_RA); }, nullptr);
    EXPECT_EQ(TaskBitMap, SIG_H2C | SIG_C2H | SIG_RA);
    EXPECT_EQ(wlan_mac_sim_yields(), 1u);  // the give woke the common task: ICSR
    EXPECT_EQ(rtos_sema_take(fw_comm_sema, 0), 1);
}

TEST_F(H2C, SpecialReportFifteenIsSentAndStoredAsZero)
{
    const uint8_t rec15[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    for (unsigned i = 0; i < 8; ++i) wlan_mac_sim_poke8(WLANFW_SPE_RPT_BASE + 8 * 15 + i, rec15[i]);
    wlan_mac_sim_poke8(WLANFW_REG_SPE_RPT_RIDX, 14);
    wlan_mac_sim_poke8(WLANFW_REG_SPE_RPT_WIDX, 15);
    TaskBitMap = 0;
    wlan_mac_sim_run_isr([](void*) { C2HSpeRPT(); }, nullptr);

    ASSERT_EQ(pC2HEvt->c2h_w_ptr, 1);
    const C2H_EVT_HDR& r = pC2HEvt->c2h_sfbuff[0];
    EXPECT_EQ(r.cmd_id, C2HID_CCX_TXRPT);
    EXPECT_EQ(r.cmd_len, 8);
    EXPECT_EQ(std::vector<uint8_t>(r.content, r.content + 8),
              std::vector<uint8_t>(rec15, rec15 + 8));
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_SPE_RPT_RIDX), 0);
    EXPECT_EQ(TaskBitMap, SIG_C2H);

    // the MAC's next record after 15 is 1, which the firmware takes next
    const uint8_t rec1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    wlan_mac_sim_push_report(rec1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_SPE_RPT_WIDX), 1);
    C2HSpeRPT();
    EXPECT_EQ(pC2HEvt->c2h_sfbuff[1].content[0], 1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_SPE_RPT_RIDX), 1);
    C2HSpeRPT();  // nothing new
    EXPECT_EQ(pC2HEvt->c2h_w_ptr, 2);
}

}  // namespace
