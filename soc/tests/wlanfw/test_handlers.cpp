// The host's commands end to end: the driver's stand-in writes a mailbox, the firmware's queue
// takes it, the common task's round runs the dispatcher and its handler, and C2H records come
// back to the driver. The dispatcher's table, the unknown-id path and the handlers' register
// effects on the model.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

class Handlers : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
        delete driver_;
        driver_ = new WlanDriverSim;
    }
    void TearDown() override
    {
        delete driver_;
        driver_ = nullptr;
        WlanfwTest::TearDown();
    }

    // One command through the mailbox, the queue and one common-task round.
    void command(uint8_t id, std::vector<uint8_t> payload)
    {
        payload.resize(WLANFW_H2C_PAYLOAD);
        ASSERT_TRUE(driver_->send(id, payload.data()));
        H2CInQueue_5934D_RAM();
        TaskBitMap = uint8_t(TaskBitMap | SIG_H2C);
        CommonTaskRound_5934D();
    }

    std::vector<C2H_EVT_HDR> c2h() const { return driver_->received(); }

    static std::vector<std::string> calls_of(const char* prefix)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
            std::string c = wlan_rom_sim_call(i);
            if (c.compare(0, std::strlen(prefix), prefix) == 0) out.push_back(c);
        }
        return out;
    }

    WlanDriverSim* driver_ = nullptr;
};

// ---- the dispatcher ---------------------------------------------------------------------------

TEST_F(Handlers, EveryIdOfTheTableReachesItsHandler)
{
    struct Row {
        uint8_t id;
        void (*handler)(uint8_t*);
    };
    const Row rows[] = {{0x00, H2CHDL_RsvdPage},
                        {0x01, H2CHDL_JoinInfo},
                        {0x14, H2CHDL_HW_INFO},
                        {0x1C, H2CHDL_Channel_Switch},
                        {0x1E, H2CHDL_TX_PAUSE_DRV_INFO},
                        {0x20, H2CHDL_SetPwrMode},
                        {0x21, H2CHDL_PSTuningParm},
                        {0x24, H2CHDL_P2PPSOffload},
                        {0x25, H2CHDL_PS_SCAN},
                        {0x26, H2CHDL_SAPPS},
                        {0x27, H2CHDL_InactivePS},
                        {0x3F, H2CHDL_S1_NULL1_CTRL},
                        {0x47, H2CHDL_Accepted47},
                        {0x60, H2CHDL_BTPSTDMA_5934D},
                        {0x69, H2CHDL_BTWifiCtrl_5934D},
                        {0xCC, H2CHDL_UnSupport_PlcpHdr_report},
                        {0xCE, H2CHDL_Customer_Roaming_Func},
                        {0xD0, H2CHDL_IOT_FUNCS},
                        {0x40, H2CHDL_Set_MACID_Config_5934D_RAM},
                        {0x71, H2CHDL_BT_Port_ID_5934D},
                        {0x03, H2CHDL_KeepAlive},
                        {0x04, H2CHDL_DisconnectDecision},
                        {0x80, H2CHDL_WoWLAN},
                        {0x81, H2CHDL_RemoteWakeUp},
                        {0x82, H2CHDL_AOACGlobalInfo},
                        {0x83, H2CHDL_AOACRsvdpage1},
                        {0x84, H2CHDL_AOACRsvdpage2},
                        {0x88, H2CHDL_AOACRsvdpage3},
                        {0x86, H2CHDL_D0ScanOffloadCtrl},
#define ROM_ROW(id, name) {id, H2CHDL_##name##_5934D_ROM},
                        WLAN_ROM_H2C_HANDLERS(ROM_ROW)
#undef ROM_ROW
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], 46u);
    bool listed[256] = {};
    for (const Row& r : rows) {
        EXPECT_EQ(reinterpret_cast<void*>(H2CHandlerOf_5934D(r.id)),
                  reinterpret_cast<void*>(r.handler))
            << std::hex << unsigned(r.id);
        listed[r.id] = true;
    }
    for (unsigned id = 0; id < 256; ++id)
        if (!listed[id]) {
            EXPECT_EQ(H2CHandlerOf_5934D(uint8_t(id)), nullptr) << std::hex << id;
        }

    // the ROM rows reach the ROM's recorders with the payload
    struct RomRow {
        uint8_t id;
        const char* name;
    };
    const RomRow rom_rows[] = {
#define ROM_NAME(id, name) {id, "H2CHDL_" #name "_5934D_ROM"},
        WLAN_ROM_H2C_HANDLERS(ROM_NAME)
#undef ROM_NAME
    };
    for (const RomRow& r : rom_rows) {
        wlan_rom_sim_clear();
        uint8_t p[7] = {uint8_t(r.id ^ 0x5A)};
        H2CCmdFunc_5934D(r.id, p);
        char want[64];
        std::snprintf(want, sizeof want, "%s(%x)", r.name, unsigned(r.id ^ 0x5A));
        ASSERT_EQ(wlan_rom_sim_call_count(), 1u) << r.name;
        EXPECT_EQ(std::string(wlan_rom_sim_call(0)), want);
    }
    EXPECT_EQ(mac8(0x1C0), 0);
}

TEST_F(Handlers, UnknownIdsSetTheErrorBitAndLeaveTheirId)
{
    // among them the rows other modules add later: until then they are unknown
    for (uint8_t id : {0x87, 0xFF}) {
        wlan_mac_sim_poke8(WLANFW_REG_FW_ERR0, 0);
        command(id, {1, 2, 3});
        EXPECT_EQ(mac8(0x1C0), FES0_H2C_CMDID) << std::hex << unsigned(id);
        EXPECT_EQ(mac8(0x1C2), id);
    }
}

TEST_F(Handlers, AcceptedCommandsChangeNothing)
{
    InitCommon_5934D();
    SysMib.PSParm.ps_mode = 1;
    SysMib5934D.pspoll_switch = 0x0201;
    for (uint32_t a = 0; a < 0x4000; a += 97) wlan_mac_sim_poke8(WLAN_MAC(a), uint8_t(a * 7));
    std::vector<uint8_t> regs(0x4000);
    for (uint32_t a = 0; a < 0x4000; ++a) regs[a] = mac8(a);
    SYS_MIB mib;
    SYS_MIB_5934D mib2;
    std::memcpy(&mib, &SysMib, sizeof mib);
    std::memcpy(&mib2, &SysMib5934D, sizeof mib2);
    const size_t calls = wlan_rom_sim_call_count();
    for (uint8_t id : {0x21, 0x47})
        for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
            uint8_t p[7];
            std::memset(p, fill, sizeof p);
            H2CCmdFunc_5934D(id, p);
        }
    EXPECT_EQ(std::memcmp(&mib, &SysMib, sizeof mib), 0);
    EXPECT_EQ(std::memcmp(&mib2, &SysMib5934D, sizeof mib2), 0);
    for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(mac8(a), regs[a]) << std::hex << a;
    EXPECT_EQ(wlan_rom_sim_call_count(), calls);
}

// ---- handlers ----------------------------------------------------------------------------------

TEST_F(Handlers, ReservedPagesAreRelativeToThePageBase)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x209), 0xF0);
    command(0x00, {1, 2, 3, 4, 5, 6, 0x20});
    const uint8_t* pages = &pRPL->loc_probersp;
    const uint8_t want[7] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0x10};  // 8 bits
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(pages[i], want[i]) << i;
}

struct JoinCase {
    const char* name;
    std::vector<uint8_t> payload;
    uint16_t connected_before;
    uint16_t connected_after;
    uint16_t drop_after;  // bit n: the drop bit of MAC id n
    unsigned pauses;      // ids handled, each under its own TX pause
};

TEST_F(Handlers, JoinInformationSetsMediaStatusAndDropBitsUnderAPause)
{
    const JoinCase cases[] = {
        {"disconnect 3-5", {0x02, 3, 5}, 0xFFFF, 0xFFC7, 0x0038, 3},
        {"connect 3-5", {0x03, 3, 5}, 0x0000, 0x0038, 0x0000, 3},
        {"one id only", {0x00, 7, 9}, 0xFFFF, 0xFF7F, 0x0080, 1},
        // the host's range ends at the chip's last MAC id (15)
        {"range past the ids", {0x02, 14, 0xFF}, 0xFFFF, 0x3FFF, 0xC000, 2},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SysMib.MediaStatus.bConnected[0] = uint8_t(c.connected_before);
        SysMib.MediaStatus.bConnected[1] = uint8_t(c.connected_before >> 8);
        for (unsigned id = 0; id < 16; ++id) wlan_mac_sim_poke8(0x400B0105u + 16 * id, 0x04);
        wlan_mac_sim_poke8(WLAN_MAC(0x55E), 0x77);
        command(0x01, c.payload);
        EXPECT_EQ(SysMib.MediaStatus.bConnected[0] | SysMib.MediaStatus.bConnected[1] << 8,
                  c.connected_after);
        for (unsigned id = 0; id < 16; ++id) {
            const bool handled =
                id >= c.payload[1] && id <= ((c.payload[0] & 2) ? c.payload[2] : c.payload[1]);
            const uint8_t want = handled ? ((c.drop_after >> id & 1) ? 0x04 : 0) : 0x04;
            EXPECT_EQ(wlan_mac_sim_peek8(0x400B0105u + 16 * id) & 0x04, want) << id;
        }
        // each id: paused for the drop (0x6F), all paused for the TX wait, released to 0
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x522), 0xFF), c.pauses);
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x522), 0x00), c.pauses);
        EXPECT_EQ(mac8(0x522), 0);
        EXPECT_EQ(mac8(0x55E), 0);
        TearDown();
    }
    SetUp();
}

TEST_F(Handlers, MacIdZeroLeavingClosesOrOpensTheRf)
{
    for (uint8_t bt_rf : {0, 1}) {
        SCOPED_TRACE(bt_rf);
        SetUp();
        SysMib.BtParm.BTCtrlRFOn = bt_rf;
        SysMib.MediaStatus.bConnected[0] = 1;
        SysMib5934D.smart_ps_rx = 1;
        SysMib5934D.smart_ps_uc_cnt = 9;
        SysMib.PSParm.ps_ctrl = 0xFF;
        command(0x01, {0x00, 0});
        EXPECT_EQ(wlan_rom_sim_count("PS_S2ToS0State_5934D_ROM"), bt_rf ? 1u : 0u);
        EXPECT_EQ(mac8(0x100), bt_rf ? 0xFF : 0x3F);  // opened, or closed
        EXPECT_EQ(SysMib5934D.smart_ps_rx, 0);
        EXPECT_EQ(SysMib5934D.smart_ps_uc_cnt, 0);
        EXPECT_EQ(SysMib.PSParm.ps_ctrl, 0x37);
        TearDown();
    }
    SetUp();
}

TEST_F(Handlers, ChannelSwitchReportsTheChannelWithSixZeroBytes)
{
    command(0x1C, {36, 0x01 | (2 << 2), 0x15});
    ASSERT_EQ(calls_of("PHY_").size(), 2u);
    EXPECT_EQ(calls_of("PHY_")[0], "PHY_SwitchChannel(24,1,2,5)");
    EXPECT_EQ(calls_of("PHY_")[1], "PHY_SetBWMode(1,2)");
    const auto got = c2h();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cmd_id, C2HID_CURRENT_CHANNEL);
    EXPECT_EQ(got[0].cmd_len, 7);
    const uint8_t want[7] = {36, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(got[0].content, want, 7), 0);
}

struct PauseCase {
    const char* name;
    uint8_t drv_before, fw, value, mask;
    uint8_t drv_after, reg_after;
    bool written;
};

TEST_F(Handlers, TxPauseInformationAppliesTheDriversMaskAndReports)
{
    const PauseCase cases[] = {
        {"mask 0 only reports", 0x30, 0x01, 0xFF, 0x00, 0x30, 0x9C, false},
        {"mask 0xFF takes the value", 0x30, 0x01, 0x0C, 0xFF, 0x0C, 0x0D, true},
        {"masked bits only", 0x30, 0x01, 0x05, 0x0F, 0x35, 0x35, true},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SysMib.tx_pause_drv = c.drv_before;
        SysMib.tx_pause_fw = c.fw;
        SysMib.tx_pause_extra = 0xA5;
        wlan_mac_sim_poke8(WLAN_MAC(0x522), 0x9C);
        command(0x1E, {c.value, c.mask});
        EXPECT_EQ(SysMib.tx_pause_drv, c.drv_after);
        EXPECT_EQ(mac8(0x522), c.reg_after);
        EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x522)), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(SysMib.task_state[TASK_STATE_TXPAUSE_REASON], 0x57);
        }
        const auto got = c2h();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].cmd_id, C2HID_TX_PAUSE_RPT);
        EXPECT_EQ(got[0].content[0], c.reg_after);
        EXPECT_EQ(got[0].content[1], c.drv_after);
        EXPECT_EQ(got[0].content[2], 0xA5);
        TearDown();
    }
    SetUp();
}

TEST_F(Handlers, PowerModeLeavesItsStateForTheDriver)
{
    SysMib5934D.smart_ps_rx = 1;
    SysMib.PSParm.PSPollRetryCnt = 4;
    command(0x20, {0x81, 0x2A, 2, 0x0D, PS_STATE_S2, 0xFF});
    const PS_PARM& ps = SysMib.PSParm;
    EXPECT_EQ(ps.ps_mode, 1);
    EXPECT_EQ(ps.companion, 1);
    EXPECT_EQ(ps.listen, 0xA2);
    EXPECT_EQ(ps.smart_ps, 2);
    EXPECT_EQ(ps.ps_ctrl & 0x02, 0x02);
    EXPECT_EQ(ps.BcnEarlyC2HEn, 1);
    EXPECT_EQ(ps.BcnEarlyStep, 2);
    EXPECT_EQ(ps.BcnEarlyTime, 48);
    EXPECT_EQ(SysMib.PSBTParm[0], 0x7F);
    EXPECT_EQ(SysMib5934D.smart_ps_rx, 0);  // mode 1 clears the first eight bytes
    EXPECT_EQ(ps.PSPollRetryCnt, 0);
    EXPECT_EQ(mac8(0x692), 2);
    EXPECT_EQ(wlan_rom_sim_count("SetPwrStateReg_5934D_RAM(2,4)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PSSetMode_5934D_ROM(81)"), 1u);
    const uint8_t want[7] = {1, 1, 1, PS_STATE_S2, 0, 0, 0x02};  // 0x1B8 .. 0x1BE
    for (unsigned i = 0; i < 7; ++i)
        if (i != 4 && i != 5) {
            EXPECT_EQ(mac8(0x1B8 + i), want[i]) << i;
        }

    // during a scan the requested state is S5 and the host's is kept
    SysMib.PSParm.ScanEn = 1;
    command(0x20, {0x00, 0, 0, 0, PS_STATE_S2, 0});
    EXPECT_EQ(SysMib.PSParm.ScanPwrState, PS_STATE_S2);
    EXPECT_EQ(mac8(0x1BB), PS_STATE_S5);
}

struct TdmaCase {
    const char* name;
    uint8_t on_period, flags3;
    uint8_t kept, threshold;
};

TEST_F(Handlers, PsTdmaLimitsTheOnPeriodUnlessSco)
{
    const TdmaCase cases[] = {
        {"50 limited", 50, 0x00, 42, 52},
        {"1 raised", 1, 0x00, 3, 13},
        {"SCO not limited", 50, 0x10, 50, 60},
    };
    for (const TdmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        wlan_mac_sim_poke8(WLAN_MAC(0x554), 100);
        command(0x60, {0x11, c.on_period, 0x00, c.flags3, 0x40});
        const BT_TDMA_PARM& t = SysMib.BtTdmaParm;
        EXPECT_EQ(t.TBTTOnPeriod, c.kept);
        EXPECT_EQ(t.extensionthreshold, c.threshold);
        EXPECT_EQ(t.BCNIvl, 100);
        EXPECT_EQ(t.HalfBCNIvl, 50);
        EXPECT_EQ(t.ExtensionThreshold1, c.kept / 3);
        EXPECT_EQ(t.HalfTBTTOnPeriod, c.kept / 2);
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x13E), 0x08), 1u);  // write 1 to clear
        EXPECT_EQ(mac8(0x13A) & 0x08, 0x08);                           // FT mask byte 2 bit 3
        EXPECT_EQ(mac8(0x500), 0x1C);
        EXPECT_EQ(mac8(0x501), 0x11);
        EXPECT_EQ(mac8(0x558), 4);
        TearDown();
    }
    SetUp();
    // off again: the coexistence value, the null frame of the configured page, the table
    SysMib.RsvdPageLoc.loc_nulldata = 3;
    command(0x60, {0x01, 20});
    wlan_rom_sim_clear();
    command(0x60, {0x40, 20, 0, 0x08, 0x40});
    EXPECT_EQ(wlan_rom_sim_count("InitBTypeTDMA2_5934D_ROM"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("Write778_5934D_ROM(d)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(0,8)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("ChangeCoexTable_5934D_ROM(0)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("DacSwing_5934D_RAM(1)"), 1u);
    EXPECT_EQ(mac8(0x501), 0x43);
    EXPECT_EQ(SysMib.BtTdmaParm.flags4 & TDMA_FLEXIBLE_EXTENSION, 0);
}

TEST_F(Handlers, BtWifiControlForwardsSubCommandsToTheMailbox)
{
    const struct {
        uint8_t sub;
        const char* want;
    } cases[] = {
        {0, "WL2BTMailbox_5934D_ROM(29,2,a1,a2)"},
        {1, "WL2BTMailbox_5934D_ROM(2a,6,a1,a2,a3,a4,a5,a6)"},
        {2, "WL2BTMailbox_5934D_ROM(31,1,a1)"},
        {3, "WL2BTMailbox_5934D_ROM(32,1,a1)"},
        {4, "WL2BTMailbox_5934D_ROM(33,6,a1,a2,a3,a4,a5,a6)"},
        {9, "WL2BTMailbox_5934D_ROM(ff,1,a1)"},
        {5, "C2HBTLoopback_5934D_ROM"},
    };
    for (const auto& c : cases) {
        wlan_rom_sim_clear();
        command(0x69, {c.sub, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
        const auto got = calls_of(c.sub == 5 ? "C2HBT" : "WL2BT");
        ASSERT_EQ(got.size(), 1u) << unsigned(c.sub);
        EXPECT_EQ(got[0], c.want);
    }
    command(0x69, {6, 1, 2, 3, 4, 5});
    EXPECT_EQ(SysMib.BtParm.RAOffsetMCS5, 5);
    command(0x69, {7, 9, 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(SysMib.BtTdmaParm.HIDPTATableInterval, 9);
    EXPECT_EQ(SysMib.BtTdmaParm.HIDPTATable, 0x44332211u);
    command(0x69, {11, 0xC1});
    EXPECT_EQ(SysMib5934D.tdma_ext_ctrl, 0x07);  // rotated left by two
    command(0x69, {13, 1});
    EXPECT_EQ(SysMib.BtParm.BTCtrlRFOn, 1);
    EXPECT_EQ(mac8(0x100), 0xFF);  // the RF opened
}

TEST_F(Handlers, UnsupportedPlcpReportRunsOnceInTheIdleHook)
{
    wlan_reg_write32(WLAN_MAC(0x130), 0x11223344u);
    wlan_reg_write32(WLAN_MAC(0x120), 0x55667788u);
    wlan_reg_write32(WLAN_MAC(0x138), 0x99AABBCCu);
    command(0xCC, {0x03, 0x01, 0x00});
    EXPECT_EQ(mac32(0x130), 0x10u);
    EXPECT_EQ(mac32(0x120), 0u);
    EXPECT_EQ(mac32(0x138), 0u);
    EXPECT_EQ(SysMib.plcp_rpt.threshold, 0x0100);

    // a frame of MCS 9, 0x123 bytes long: 0x662 goes 0 -> 1, 0x743 shows bit 2
    wlan_mac_sim_poke32(WLAN_MAC(0x740), 0x00012389u);
    wlan_mac_sim_answer8(WLAN_MAC(0x662), 3, 0x01);
    wlan_mac_sim_answer8(WLAN_MAC(0x743), 2, 0x04);
    wlan_mac_sim_poke8(WLAN_MAC(0x12F), 0x05);
    TaskIdle_5934D();
    EXPECT_EQ(mac8(0x1C4), 0x23);
    EXPECT_EQ(mac8(0x1C5), 0x01);
    EXPECT_EQ(mac8(0x1C6), 0x88);  // the third read's bit 3 and the rate's bit 7
    EXPECT_EQ(mac8(0x1C7), 0x09);
    EXPECT_EQ(mac8(0x12F), 0x85);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x743), 0x10), 1u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x743), 0x20), 1u);

    command(0xCC, {0x00});
    EXPECT_EQ(mac32(0x130), 0x11223344u);
    EXPECT_EQ(mac32(0x120), 0x55667788u);
    EXPECT_EQ(mac32(0x138), 0x99AABBCCu);
    const uint32_t reads = wlan_mac_sim_reads(WLAN_MAC(0x662));
    TaskIdle_5934D();  // switched off: no check
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x662)), reads);
}

TEST_F(Handlers, RoamingKeepsItsTableAndOffResetsIt)
{
    command(0xCE, {0x01 | (5 << 1) | (2 << 4), 70, 4, 3, 9});
    const ROAM_INFO& r = SysMib.roam;
    EXPECT_EQ(r.trigger, 5);
    EXPECT_EQ(r.rssi_level, 70);
    EXPECT_EQ(r.mode, 4);
    EXPECT_EQ(r.total, 12);
    EXPECT_EQ(r.table[2], 4);
    EXPECT_EQ(r.table[3], 0);
    EXPECT_EQ(r.last_value, 0xFF);
    command(0xCE, {0x01, 70, 4, 0xFF, 9});  // a count past the table fills only the table
    EXPECT_EQ(r.table[ROAM_TABLE - 1], 4);
    command(0xCE, {0x00});
    EXPECT_EQ(r.rssi_level, 150);
    EXPECT_EQ(r.step, 0xFF);
    EXPECT_EQ(r.count, 0xFF);
    EXPECT_EQ(r.mode, 0);
}

TEST_F(Handlers, IotFunctionsSwitchThePsPollMode)
{
    wlan_reg_write32(WLAN_MAC(0x130), 0x00180000u);
    command(0xD0, {0, 0x01, 0x01 | (4 << 2)});
    EXPECT_EQ(SysMib5934D.pspoll_switch, 0x0301);
    EXPECT_EQ(SysMib.PSParm.BCNTOLimit, 3);
    EXPECT_EQ(mac8(0x132), 0x60);
    EXPECT_EQ(mac8(0x640), 0xFF);
    command(0xD0, {1, 0x00, 0x00});  // another sub-command: nothing
    EXPECT_EQ(SysMib5934D.pspoll_switch, 0x0301);
}

TEST_F(Handlers, P2PGroupOwnerComposesItsControlRegister)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x543), 0x80);  // the owner is present
    command(0x24, {P2P_OFFLOAD_EN | P2P_ROLE_GO | P2P_CTWINDOW_EN | P2P_NOA0_EN});
    EXPECT_EQ(mac8(0x527), 0x29 | 0x12 | 0x40);
    EXPECT_EQ(mac8(0x13A) & 0x03, 0x03);
    EXPECT_EQ(mac8(0x130) & 0x40, 0x40);
    EXPECT_EQ(mac8(0x540), 0x22);
    const auto owner = calls_of("ChangeP2PPSOwnerState");
    ASSERT_EQ(owner.size(), 2u);
    EXPECT_EQ(owner[0], "ChangeP2PPSOwnerState(1)");  // from Disable to AllOn first
    EXPECT_EQ(owner[1], "ChangeP2PPSOwnerState(1)");

    SysMib.P2PPSInfo.GOCurState = P2P_GO_SCAN;
    command(0x24, {P2P_ROLE_GO});
    EXPECT_EQ(mac8(0x527), 1);
    EXPECT_EQ(calls_of("ChangeP2PPSOwnerState").back(), "ChangeP2PPSOwnerState(0)");
}

TEST_F(Handlers, IdleHookRunsThePsPollAndWakeOnWlanSteps)
{
    TaskIdle_5934D();
    EXPECT_EQ(wlan_rom_sim_count("PSPollUnlockCheck"), 0u);
    EXPECT_EQ(wlan_rom_sim_count("wlanfw_debug_hook"), 1u);

    SysMib5934D.pspoll_switch = 0x0201;
    SysMib.wowlan_on = 1;
    wlan_mac_sim_poke32(WLAN_MAC(0x0B4), 0x00800001u);
    TaskBitMap = 0;
    TaskIdle_5934D();
    EXPECT_EQ(wlan_rom_sim_count("PSPollUnlockCheck"), 1u);
    EXPECT_EQ(mac32(0x0B4), 0x00800000u);  // written as the bit alone
    EXPECT_EQ(TaskBitMap, SIG_RX_WAKE);
    TaskBitMap = 0;
    wlan_mac_sim_poke32(WLAN_MAC(0x0B4), 0);
    TaskIdle_5934D();
    EXPECT_EQ(TaskBitMap, 0);
}

TEST_F(Handlers, P2PClientFollowsTheOwnersPresence)
{
    // enabled, not discovering, coming out of S5: S2 first, then S4 while the owner is away
    SysMib.P2PPSInfo.ClientCurState = PS_STATE_S5;
    wlan_mac_sim_poke8(WLAN_MAC(0x527), 0x80);
    command(0x24, {P2P_OFFLOAD_EN | P2P_NOA1_EN});
    EXPECT_EQ(mac8(0x527), 0x80 | 0x31 | 0x04 | 0x40);
    EXPECT_EQ(wlan_rom_sim_count("PS_S5ToS2State_5934D_ROM"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(0,0)"), 1u);  // S4
    EXPECT_EQ(mac8(0x540), 0x22);

    // discovery holds S5
    SysMib.P2PPSInfo.ClientCurState = PS_STATE_S0;
    command(0x24, {P2P_OFFLOAD_EN | P2P_DISCOVERY});
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(2,0)"), 1u);  // S5

    // off: S6 goes to S0, the queued frames, the requested state, a fresh block
    SysMib.P2PPSInfo.ClientCurState = PS_STATE_S6;
    command(0x24, {0x00});
    EXPECT_EQ(mac8(0x527), 1);
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(c,0)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("CheckLPSTxPktInInAPRFOn"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("InitP2PPS"), 1u);
}

TEST_F(Handlers, SmallStateCommands)
{
    command(0x14, {0xFF});
    EXPECT_EQ(SysMib.hw_info, 1);
    command(0x3F, {0x12, 0x34});
    EXPECT_EQ(SysMib5934D.s1_null_ctrl[0], 0x12);
    EXPECT_EQ(SysMib5934D.s1_null_ctrl[1], 0x34);

    // PS scan: S2, and the coexistence value for an automatic antenna switch
    SysMib.PSBTParm[0] = 0x06;
    command(0x25, {1});
    EXPECT_EQ(SysMib.PSParm.ScanEn, 1);
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(4,0)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("Write778_5934D_ROM(d)"), 1u);
    SysMib.PSBTParm[0] = 0x0A;  // the beacon protected: no write
    command(0x25, {1});
    EXPECT_EQ(wlan_rom_sim_count("Write778_5934D_ROM"), 1u);
    SysMib.BtTdmaParm.flags0 = TDMA_ENABLE;  // TDMA on: the scan flag only
    command(0x25, {1});
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(4,0)"), 2u);
    command(0x25, {0});
    EXPECT_EQ(SysMib.PSParm.ScanEn, 0);
}

}  // namespace
