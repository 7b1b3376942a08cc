// Wake-on-WLAN on the register model and the mask-ROM stand-in: the keep-alive of H2C 0x03
// driven by TBTTs, the packet it sends in each power-save state, and the disconnect decision of
// H2C 0x04 over missed beacons and null-frame results.
#include <string>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

constexpr uint8_t S0 = PS_STATE_S0, S1 = PS_STATE_S1, S2 = PS_STATE_S2, S3 = PS_STATE_S3,
                  S4 = PS_STATE_S4, S5 = PS_STATE_S5, S6 = PS_STATE_S6;

class Wowlan : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        pPSParm = &SysMib.PSParm;
        InitPS();
        SysMib.PSParm.TrafficCheckArmed = 0;
        InitKeepAlive();
        InitDisconnectDecision();
        SysMib.PSParm.current_ps_state = S0;
        SetMediaStatus_5934D_ROM(0, 1);
        wlan_rom_sim_clear();
    }

    static void h2c(uint8_t id, std::vector<uint8_t> payload)
    {
        payload.resize(WLANFW_H2C_PAYLOAD);
        H2CCmdFunc_5934D(id, payload.data());
    }

    // The keep-alive packets sent over n TBTTs.
    static size_t packets_over(unsigned n)
    {
        const size_t before = sent();
        for (unsigned i = 0; i < n; ++i) KeepAliveChk();
        return sent() - before;
    }
    static size_t sent() { return wlan_rom_sim_count("TryPKT"); }

    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) out.push_back(wlan_rom_sim_call(i));
        return out;
    }

    static uint8_t reason() { return wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON); }
    static size_t wakes() { return wlan_rom_sim_count("WakeUpHost_5934D(10)"); }
    static bool dropped() { return (wlan_mac_sim_peek8(0x400B0105u) & 0x04u) != 0; }
};

// ---- keep-alive -------------------------------------------------------------------------------

TEST_F(Wowlan, KeepAliveDefaultPeriodIsOneHundredTbtts)
{
    h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON, 3});  // period not given: stays 10
    EXPECT_EQ(packets_over(99), 0u);
    EXPECT_EQ(packets_over(1), 1u);
    EXPECT_EQ(packets_over(300), 3u);
    // awake: a null frame with the power bit clear and eight retries
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(0,8)"), 4u);
    EXPECT_EQ(wlan_rom_sim_count("issue_ARP"), 0u);

    h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON | H2C_KEEPALIVE_PERIOD_GIVEN | H2C_KEEPALIVE_ARP, 2});
    wlan_rom_sim_clear();
    EXPECT_EQ(packets_over(200), 10u);
    EXPECT_EQ(wlan_rom_sim_count("issue_ARP(0,0,0,1)"), 10u);
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData"), 0u);

    h2c(H2CID_KEEP_ALIVE, {0, 0});
    EXPECT_EQ(packets_over(500), 0u);
}

TEST_F(Wowlan, KeepAliveWaitsForTheLinkAndTheHold)
{
    h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON | H2C_KEEPALIVE_PERIOD_GIVEN, 1});
    SetMediaStatus_5934D_ROM(0, 0);
    EXPECT_EQ(packets_over(50), 0u);
    EXPECT_EQ(SysMib.KeepAlive.elapsed, 0u);  // not even counted
    SetMediaStatus_5934D_ROM(0, 1);

    SysMib.KeepAlive.hold = 1;
    EXPECT_EQ(packets_over(50), 0u);
    // a command clears the hold; the units counted meanwhile make the next TBTT due
    h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON});
    EXPECT_EQ(SysMib.KeepAlive.hold, 0u);
    EXPECT_EQ(packets_over(1), 1u);
    EXPECT_EQ(packets_over(9), 1u);
}

TEST_F(Wowlan, KeepAliveInEachPowerSaveState)
{
    struct Case {
        uint8_t ps_mode, state;
        bool sent, pending;
        uint8_t power_bit;
        uint8_t end;
    };
    const Case cases[] = {
        {0, S0, true, false, 0, S0}, {0, S3, false, false, 0, S3}, {0, S1, false, false, 0, S1},
        {0, S2, true, false, 1, S2}, {0, S4, true, false, 1, S2},  // the radio opens first
        {0, S5, true, false, 1, S5}, {0, S6, true, false, 1, S6},  {1, S4, false, true, 0, S4},
        {1, S2, false, true, 0, S2}, {1, S3, false, false, 0, S3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ps_mode) + "/" + std::to_string(c.state));
        InitKeepAlive();
        h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON | H2C_KEEPALIVE_PERIOD_GIVEN, 1});
        SysMib.PSParm.ps_mode = c.ps_mode;
        SysMib.PSParm.current_ps_state = c.state;
        SysMib.PSParm.last_rpwm = c.end;
        wlan_rom_sim_clear();
        EXPECT_EQ(packets_over(10), c.sent ? 1u : 0u);
        EXPECT_EQ((SysMib.KeepAlive.ctrl & KEEPALIVE_PENDING) != 0, c.pending);
        EXPECT_EQ(SysMib.KeepAlive.elapsed, 0u);  // due either way
        EXPECT_EQ(SysMib.PSParm.current_ps_state, c.end);
        if (c.sent) {
            const std::string null = "IssueNullData(" + std::to_string(c.power_bit) + ",8)";
            EXPECT_EQ(wlan_rom_sim_count(null.c_str()), 1u);
        }
        if (c.sent && c.state == S4) {
            std::vector<std::string> order;
            for (const std::string& call : calls())
                if (call == "TryPKT" || call.compare(0, 4, "PS_S") == 0) order.push_back(call);
            EXPECT_EQ(order, (std::vector<std::string>{"PS_S4ToS2State_5934D_ROM(1)", "TryPKT"}));
        }
    }
}

TEST_F(Wowlan, PendingKeepAliveGoesOutWithTheNextBeaconTimeout)
{
    h2c(H2CID_KEEP_ALIVE, {H2C_KEEPALIVE_ON | H2C_KEEPALIVE_PERIOD_GIVEN, 1});
    SysMib.PSParm.ps_mode = 1;
    SysMib.PSParm.current_ps_state = S2;
    SysMib.PSParm.last_rpwm = S2;
    EXPECT_EQ(packets_over(10), 0u);
    ASSERT_TRUE(SysMib.KeepAlive.ctrl & KEEPALIVE_PENDING);
    wlan_rom_sim_clear();
    PsBcnToProcess();
    EXPECT_EQ(sent(), 1u);
    EXPECT_EQ(wlan_rom_sim_count("IssueNullData(1,8)"), 1u);  // asleep to the AP
    EXPECT_FALSE(SysMib.KeepAlive.ctrl & KEEPALIVE_PENDING);
}

TEST_F(Wowlan, InitKeepAliveKeepsTheOtherControlBits)
{
    SysMib.KeepAlive.ctrl = 0xFF;
    SysMib.KeepAlive.period = 3;
    SysMib.KeepAlive.elapsed = 2;
    SysMib.KeepAlive.hold = 1;
    InitKeepAlive();
    EXPECT_EQ(SysMib.KeepAlive.ctrl, 0x72u);
    EXPECT_EQ(SysMib.KeepAlive.period, 10u);
    EXPECT_EQ(SysMib.KeepAlive.elapsed, 0u);
    EXPECT_EQ(SysMib.KeepAlive.hold, 0u);
}

// ---- disconnect decision ----------------------------------------------------------------------

TEST_F(Wowlan, DisconnectCommandSetsItsOptionsOnlyWithParameters)
{
    h2c(H2CID_DISCONNECT_DECISION,
        {H2C_DISCONNECT_ON | H2C_DISCONNECT_NULL_CHECK | H2C_DISCONNECT_IN_FW, 1, 1, 1});
    EXPECT_EQ(SysMib.Disconnect.flags, DISCONNECT_ON);
    EXPECT_EQ(SysMib.Disconnect.miss_limit, 8u);
    EXPECT_EQ(SysMib.Disconnect.null_limit, 3u);
    EXPECT_EQ(SysMib.Disconnect.null_bcn_limit, 0u);

    SysMib.Disconnect.miss_count = 5;
    h2c(H2CID_DISCONNECT_DECISION,
        {H2C_DISCONNECT_ON | H2C_DISCONNECT_PARMS_GIVEN | H2C_DISCONNECT_NULL_CHECK, 4, 2, 1});
    EXPECT_EQ(SysMib.Disconnect.flags, DISCONNECT_ON | DISCONNECT_NULL_CHECK);
    EXPECT_EQ(SysMib.Disconnect.miss_limit, 4u);
    EXPECT_EQ(SysMib.Disconnect.null_limit, 2u);
    EXPECT_EQ(SysMib.Disconnect.null_bcn_limit, 1u);
    EXPECT_EQ(SysMib.Disconnect.miss_count, 0u);  // restarted
}

TEST_F(Wowlan, MissedBeaconsWakeTheHostAtTheLimit)
{
    h2c(H2CID_DISCONNECT_DECISION, {H2C_DISCONNECT_ON});
    for (int i = 0; i < 7; ++i) DisconnectChk();
    EXPECT_EQ(wakes(), 0u);
    ISR_BCNRx_5934D();  // the AP is back: the count starts again
    EXPECT_EQ(SysMib.Disconnect.miss_count, 0u);
    for (int i = 0; i < 7; ++i) DisconnectChk();
    EXPECT_EQ(wakes(), 0u);
    DisconnectChk();
    EXPECT_EQ(wakes(), 1u);
    EXPECT_EQ(reason(), WAKE_REASON_DISCONNECT);
    EXPECT_EQ(SysMib.Disconnect.flags & DISCONNECT_ON, 0u);
    for (int i = 0; i < 20; ++i) DisconnectChk();  // decided: off
    EXPECT_EQ(wakes(), 1u);

    // limit 0: the first miss decides
    h2c(H2CID_DISCONNECT_DECISION, {H2C_DISCONNECT_ON | H2C_DISCONNECT_PARMS_GIVEN, 0, 3, 0});
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
    DisconnectChk();
    EXPECT_EQ(wakes(), 2u);
    EXPECT_EQ(reason(), WAKE_REASON_DISCONNECT);

    // off: never
    h2c(H2CID_DISCONNECT_DECISION, {0});
    for (int i = 0; i < 300; ++i) DisconnectChk();
    EXPECT_EQ(wakes(), 2u);
}

TEST_F(Wowlan, NullFrameResultDecidesBeforeTheMissLimit)
{
    struct Case {
        bool in_fw;
        bool beacon_between;
        size_t wakes;
        bool disconnected;
    };
    const Case cases[] = {
        {false, false, 1, false},  // woken at the null-check limit
        {true, false, 0, true},    // disconnected in the firmware, the count goes on below 8
        {false, true, 0, false},   // a beacon since the first miss: no decision yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_fw) + "/" + std::to_string(c.beacon_between));
        SetUp();
        uint8_t flags = H2C_DISCONNECT_ON | H2C_DISCONNECT_PARMS_GIVEN | H2C_DISCONNECT_NULL_CHECK;
        if (c.in_fw) flags |= H2C_DISCONNECT_IN_FW;
        h2c(H2CID_DISCONNECT_DECISION, {flags, 8, 3, 2});
        // a null-frame probe in flight that the AP acknowledges
        SysMib.Disconnect.null_count = 1;
        wlan_mac_sim_poke8(0x400804E0u, 0x02);
        DisconnectTxNullChk(1);
        EXPECT_EQ(SysMib.Disconnect.null_result, 1u);
        EXPECT_EQ(SysMib.Disconnect.null_count, 0u);

        DisconnectChk();
        if (c.beacon_between) ++SysMib.Disconnect.rx_count;
        DisconnectChk();  // the null-check beacon limit 2 is reached
        EXPECT_EQ(wakes(), c.wakes);
        EXPECT_EQ(dropped(), c.disconnected);
        EXPECT_EQ(GetMediaStatus_5934D_ROM(0), c.disconnected ? 0u : 1u);
        EXPECT_EQ((SysMib.Disconnect.flags & DISCONNECT_ON) != 0, c.beacon_between);
    }
}

TEST_F(Wowlan, UnansweredNullFramesAreRetriedThenDecide)
{
    for (bool in_fw : {false, true}) {
        SCOPED_TRACE(in_fw);
        SetUp();
        uint8_t flags = H2C_DISCONNECT_ON | H2C_DISCONNECT_PARMS_GIVEN;
        if (in_fw) flags |= H2C_DISCONNECT_IN_FW;
        h2c(H2CID_DISCONNECT_DECISION, {flags, 8, 3, 0});
        wlan_mac_sim_poke8(0x400804E0u, 0x02);  // null frame 1 acknowledged, 0 not
        DisconnectTxNullChk(0);                 // no probe running: nothing
        EXPECT_EQ(wlan_rom_sim_count("IssueNullData"), 0u);

        SysMib.Disconnect.null_count = 1;
        DisconnectTxNullChk(0);
        DisconnectTxNullChk(0);
        EXPECT_EQ(wlan_rom_sim_count("IssueNullData(0,8)"), 2u);
        EXPECT_EQ(SysMib.Disconnect.null_count, 3u);
        EXPECT_EQ(wakes(), 0u);
        DisconnectTxNullChk(0);  // the try limit reached
        EXPECT_EQ(wlan_rom_sim_count("IssueNullData"), 2u);
        EXPECT_EQ(wakes(), in_fw ? 0u : 1u);
        EXPECT_EQ(dropped(), in_fw);
        EXPECT_EQ(SysMib.Disconnect.flags & DISCONNECT_ON, 0u);
        EXPECT_EQ(SysMib.Disconnect.null_result, 0u);
    }
}

}  // namespace

namespace {

// ---- waking the host --------------------------------------------------------------------------

TEST_F(Wowlan, WakeTogglesTheHostLineAndEndsTheOffloads)
{
    h2c(H2CID_DISCONNECT_DECISION, {H2C_DISCONNECT_ON});
    SysMib.rwu_func_en = 0xFF;
    wlan_mac_sim_poke8(WLAN_MAC(0x14D), 0x81);
    WakeUpHost_5934D(WAKE_REASON_DEAUTH);
    EXPECT_EQ(mac8(0x14D), 0x01);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event(80)"), 1u);
    EXPECT_EQ(SysMib.Disconnect.flags & DISCONNECT_ON, 0u);
    EXPECT_EQ(SysMib.rwu_func_en, 0xBF);
    WakeUpHost_5934D(WAKE_REASON_DEAUTH);  // every wake toggles the line again
    EXPECT_EQ(mac8(0x14D), 0x81);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event(80)"), 2u);
}

TEST_F(Wowlan, WakeDuringTheHoldOnlyRecordsTheRequest)
{
    h2c(H2CID_DISCONNECT_DECISION, {H2C_DISCONNECT_ON});
    SysMib.rwu_func_en = 0x41;
    SysMib.wow_wake_state = 0x02;
    wlan_mac_sim_poke8(WLAN_MAC(0x14D), 0x00);
    WakeUpHost_5934D(WAKE_REASON_DHCP);
    EXPECT_EQ(SysMib.wow_wake_state, 0x06);
    EXPECT_EQ(mac8(0x14D), 0x00);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event"), 0u);
    EXPECT_EQ(SysMib.Disconnect.flags, DISCONNECT_ON);
    EXPECT_EQ(SysMib.rwu_func_en, 0x41);
}

TEST_F(Wowlan, BackwardCompareLooksForASmallerByteOfB)
{
    struct Case {
        std::vector<uint8_t> a, b;
        uint8_t want;
    };
    const Case cases[] = {
        {{0x01, 0x02}, {0x02, 0x01}, 1},  // the last byte of b is below
        {{0x01, 0x01}, {0x02, 0x02}, 0},  // above everywhere: not a lexicographic order
        {{0x05, 0x01}, {0x04, 0x09}, 1},  // a larger last byte does not end the walk
        {{0x07, 0x07}, {0x07, 0x07}, 0}, {{0x09}, {0x00}, 1}, {{}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.size());
        EXPECT_EQ(VNmemcmpBackward_5934D_RAM(c.a.data(), c.b.data(), uint8_t(c.a.size())), c.want);
    }
    // the ROM reaches it through its slot
    const uint8_t a[2] = {1, 2}, b[2] = {2, 1};
    EXPECT_EQ(VNmemcmpBackward_Ptr(a, b, 2), 1);
}

}  // namespace

namespace {

// ---- WoWLAN on/off and the host's pages -------------------------------------------------------

TEST_F(Wowlan, PageNumbersAreStoredAboveTheBoundary)
{
    wlan_mac_sim_poke8(0x40080209u, 0xF0);
    h2c(H2CID_AOAC_RSVDPAGE1, {1, 2, 3, 4, 5, 6, 0x20});
    EXPECT_EQ(SysMib.Wow.page1.loc_remoteCtrlInfo, 0xF1);
    EXPECT_EQ(SysMib.Wow.page1.loc_gtkExtMem, 0xF6);
    EXPECT_EQ(SysMib.Wow.page1.loc_ndpInfo, 0x10);  // eight bits
    EXPECT_EQ(SysMib.Wow.arp_pending, 1);

    ConfigDebug[CONFIG_DEBUG_ERR] = DBG_CLASS_WLANFW_OFFLOAD;
    h2c(H2CID_AOAC_RSVDPAGE2, {0, 0, 0, 7, 8, 9, 10});
    EXPECT_EQ(SysMib.Wow.page2.loc_KeepAlivePkt, 0xF8);
    EXPECT_NE(printed().find("\rH2CHDL_AOACRsvdpage2 --> loc_WakeupPattern=0xfa \n"),
              std::string::npos);
    h2c(H2CID_AOAC_RSVDPAGE3, {1, 2, 0x55});
    EXPECT_EQ(SysMib.Wow.page3.loc_aoacReport, 0xF2);
    EXPECT_EQ(SysMib.Wow.page3.reserved[0], 0);  // two numbers only

    h2c(H2CID_AOAC_GLOBAL_INFO, {AOAC_ENC_TKIP, 4});
    EXPECT_EQ(SysMib.Wow.global.PairwiseEncAlg, AOAC_ENC_TKIP);
    EXPECT_EQ(SysMib.Wow.global.GroupEncAlg, 4);
}

TEST_F(Wowlan, WowlanOffHandsTheReportToTheDriver)
{
    wlan_mac_sim_poke8(0x40080209u, 0x10);
    h2c(H2CID_AOAC_RSVDPAGE3, {0, 3});
    SysMib.SecurityInfo[73] = 0xEE;  // a stale replay counter
    h2c(H2CID_WOWLAN, {H2C_WOWLAN_ON | 0x0C | H2C_WOWLAN_KEEP_DROP, 0xFF, 0, 0, 0, 0, 0xFF});
    EXPECT_EQ(SysMib.Wow.wow_opt, 0x1D);
    EXPECT_EQ(SysMib.Wow.wow_opt2, 0x80);
    EXPECT_EQ(SysMib.Wow.dhcp_opt, 0x40);
    EXPECT_EQ(mac8(0x690) & 0x0C, 0x0C);
    EXPECT_EQ(SysMib.AOACReport[48], 5);  // u1KeyIdx: no key
    EXPECT_EQ(SysMib.SecurityInfo[73], 0);

    // the firmware's findings while the host slept
    AOAC_REPORT* r = reinterpret_cast<AOAC_REPORT*>(SysMib.AOACReport);
    for (uint8_t i = 0; i < 8; ++i) r->pPTKTXIV[i] = uint8_t(0xA0 + i);
    r->u1WowPatternIdx = 2;
    for (uint8_t i = 0; i < 8; ++i) SysMib.SecurityInfo[73 + i] = uint8_t(0x30 + i);
    for (int i = 0; i < 7; ++i) ISR_BCNRx_5934D();
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0x84);
    h2c(H2CID_WOWLAN, {0});
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(mac8(0x484 + i), 0xA0 + i);
    EXPECT_EQ(mac8(0x48C), 5);
    EXPECT_EQ(mac8(0x48D), 2);
    EXPECT_EQ(mac8(0x1C8), 7);
    EXPECT_EQ(mac8(0x13F), 0x80);  // status bit 2 written off (write one to clear)
    EXPECT_EQ(r->u1RptFormatVer, 1);
    // the whole report in page 0x13, the replay counter in it
    const uint32_t page = 0x40090000u + 128u * 0x13u;
    for (unsigned i = 0; i < sizeof(AOAC_REPORT); ++i)
        EXPECT_EQ(wlan_mac_sim_peek8(page + i), SysMib.AOACReport[i]) << i;
    EXPECT_EQ(wlan_mac_sim_peek8(page + 8), 0x30);
    EXPECT_EQ(wlan_mac_sim_peek8(page + 15), 0x37);
}

}  // namespace

namespace {

// ---- the receive FIFO's services --------------------------------------------------------------

TEST_F(Wowlan, ReceiveDmaIdleWaitIsBounded)
{
    wlan_mac_sim_poke8(0x40080286u, 0x02);
    EXPECT_EQ(WaitRXDMAIdle(), 1);
    EXPECT_EQ(mac8(0x1C1) & 0x04, 0);
    wlan_mac_sim_poke8(0x40080286u, 0x05);  // never idle
    EXPECT_EQ(WaitRXDMAIdle(), 0);
    EXPECT_EQ(mac8(0x1C1) & 0x04, 0x04);
}

TEST_F(Wowlan, DropChecksAndDecisions)
{
    const struct {
        uint8_t ctrl, want;
    } checks[] = {{0x00, 4}, {0x02, 4}, {0x04, 2}, {0x06, 1}, {0x07, 1}};
    for (const auto& c : checks) {
        wlan_mac_sim_poke8(0x40080286u, c.ctrl);
        EXPECT_EQ(DropCHK(), c.want) << unsigned(c.ctrl);
    }
    const struct {
        uint8_t state, opt, want;
    } decisions[] = {{0x00, 0x00, 1}, {0x06, 0x00, 1}, {0x01, 0x00, 0}, {0x01, 0x10, 1}};
    for (const auto& d : decisions) {
        SysMib.wow_wake_state = d.state;
        SysMib.Wow.wow_opt = d.opt;
        EXPECT_EQ(DropDecision(), d.want) << unsigned(d.state) << "/" << unsigned(d.opt);
    }

    UpdateRxFFReadPtr_DropPkt(0x1234);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40080284u), 0x34);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40080285u), 0x12);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40080286u) & 0x01, 0x01);

    for (const uint16_t n : {0, 1, 7, 8, 9, 0x3FF9})
        EXPECT_EQ(PageOffsetAlignment(n), uint16_t((n + 7) / 8 * 8)) << n;
}

}  // namespace
