// P2P power save: the group owner's state machine (TX pause, RF, the NoA bit of 0x527) and the
// client's moves on the owner's presence changes.
#include <string>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

constexpr uint8_t DIS = P2P_GO_DISABLE, ON = P2P_GO_ALLON, OFF = P2P_GO_ALLOFF,
                  PAUSE = P2P_GO_RFON_TXPAUSE, SCAN = P2P_GO_SCAN;

// The reasons of the TX pauses the module asks for through its slot, in order.
std::vector<uint8_t> g_reasons;
void record_pause(uint8_t mask, uint8_t value, uint8_t reason)
{
    g_reasons.push_back(reason);
    WriteTxPauseWithMask_5934D(mask, value, reason);
}

class P2PPowerSave : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        pPSParm = &SysMib.PSParm;  // the ROM's view, as start-up sets it
        InitPS();
        InitP2PPS();
        SysMib.PSParm.TrafficCheckArmed = 0;
        WriteTxPauseWithMask_Ptr = record_pause;
        g_reasons.clear();
    }
    static uint32_t rf_closes() { return wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 0x11); }
    static uint32_t rf_opens() { return wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 9); }
};

TEST_F(P2PPowerSave, OwnerTransitions)
{
    // pause: the firmware's TX pause mask after the move; reason: the last pause reason asked
    // for (0 a release, 0xEE none); noa: 0x527 bit 6 after (-1 unchanged)
    struct Case {
        uint8_t from, to;
        uint8_t pause, reason;
        int noa;
        int opens, closes;
    };
    const Case cases[] = {
        {ON, SCAN, 0x6F, 0x1F, 0, 0, 0},    {ON, DIS, 0x00, 0xEE, 0, 0, 0},
        {ON, OFF, 0xFF, 0x20, -1, 0, 1},    {ON, PAUSE, 0xFF, 0x21, -1, 0, 0},
        {DIS, ON, 0x00, 0xEE, -1, 0, 0},    {DIS, SCAN, 0x6F, 0x1F, 0, 0, 0},
        {DIS, OFF, 0xFF, 0x20, -1, 0, 1},   {DIS, PAUSE, 0xFF, 0x21, -1, 0, 0},
        {SCAN, ON, 0x00, 0x00, 1, 0, 0},    {SCAN, DIS, 0x00, 0x00, 0, 0, 0},
        {SCAN, PAUSE, 0xFF, 0x22, 1, 0, 0}, {SCAN, OFF, 0xFF, 0x23, 1, 0, 1},
        {OFF, ON, 0x00, 0x00, -1, 1, 0},    {OFF, SCAN, 0x6F, 0x24, 0, 1, 0},
        {OFF, DIS, 0x00, 0x00, 0, 1, 0},    {OFF, PAUSE, 0xFF, 0xEE, -1, 1, 0},
        {PAUSE, ON, 0x00, 0x00, -1, 0, 0},  {PAUSE, DIS, 0x00, 0x00, 0, 0, 0},
        {PAUSE, OFF, 0xFF, 0xEE, -1, 0, 1}, {PAUSE, SCAN, 0x6F, 0x25, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        SysMib.P2PPSInfo.GOCurState = c.from;
        // the pause the state leaves behind
        SysMib.tx_pause_fw = (c.from == OFF || c.from == PAUSE) ? 0xFF : c.from == SCAN ? 0x6F : 0;
        g_reasons.clear();
        wlan_mac_sim_poke8(WLAN_MAC(0x6B4), 0);  // the RF is idle
        wlan_mac_sim_poke8(WLAN_MAC(0x527), c.from == SCAN ? 0x00 : 0x40);
        const uint32_t opens = rf_opens(), closes = rf_closes();
        ChangeP2PPSOwnerState(c.to);
        EXPECT_EQ(SysMib.P2PPSInfo.GOCurState, c.to);
        EXPECT_EQ(SysMib.tx_pause_fw, c.pause);
        EXPECT_EQ(g_reasons.empty() ? 0xEE : g_reasons.back(), c.reason);
        const uint8_t before = c.from == SCAN ? 0x00 : 0x40;
        EXPECT_EQ(mac8(0x527) & 0x40, c.noa < 0 ? before : c.noa ? 0x40 : 0);
        EXPECT_EQ(rf_opens() - opens, uint32_t(c.opens));
        EXPECT_EQ(rf_closes() - closes, uint32_t(c.closes));
        EXPECT_EQ(ConditionMatchedForGO32K(), c.to == OFF ? 1 : 0);
    }
}

TEST_F(P2PPowerSave, SameTargetIsANoOpAndDisableToAllOffPassesAllOn)
{
    SysMib.P2PPSInfo.GOCurState = OFF;
    const uint32_t closes = rf_closes();
    ChangeP2PPSOwnerState(OFF);
    EXPECT_TRUE(g_reasons.empty());
    EXPECT_EQ(rf_closes(), closes);

    SysMib.P2PPSInfo.GOCurState = DIS;
    ChangeP2PPSOwnerState(OFF);
    EXPECT_EQ(SysMib.P2PPSInfo.GOCurState, OFF);
    EXPECT_EQ(g_reasons, std::vector<uint8_t>{0x20});
    EXPECT_EQ(SysMib.tx_pause_fw, 0xFF);
    EXPECT_EQ(rf_closes(), closes + 1);
    EXPECT_EQ(mac8(0x100), 0x3F);
}

TEST_F(P2PPowerSave, OwnerFollowsThePresenceAndIgnoresRfOffInScan)
{
    SysMib.P2PPSInfo.P2PPSPara = P2P_OFFLOAD_EN | P2P_ROLE_GO;
    SysMib.P2PPSInfo.GOCurState = ON;
    wlan_mac_sim_poke8(WLAN_MAC(0x543), 0x00);
    ISR_P2PRFOff_5934D();
    EXPECT_EQ(SysMib.P2PPSInfo.GOCurState, OFF);
    wlan_mac_sim_poke8(WLAN_MAC(0x543), 0x80);
    ISR_P2PRFOn_5934D();
    EXPECT_EQ(SysMib.P2PPSInfo.GOCurState, ON);

    SysMib.P2PPSInfo.GOCurState = SCAN;
    wlan_mac_sim_poke8(WLAN_MAC(0x543), 0x00);
    ISR_P2PRFOff_5934D();
    EXPECT_EQ(SysMib.P2PPSInfo.GOCurState, SCAN);
}

TEST_F(P2PPowerSave, ClientMovesBetweenPresenceAndAbsence)
{
    SysMib.P2PPSInfo.P2PPSPara = P2P_OFFLOAD_EN;
    PS_PARM& ps = SysMib.PSParm;
    ps.RfOffLicenseForBCNRx = 1;
    ps.last_rpwm = PS_STATE_S4;
    struct Case {
        bool rf_on;
        uint8_t from, to;
    };
    const Case cases[] = {
        {false, PS_STATE_S0, PS_STATE_S6}, {true, PS_STATE_S6, PS_STATE_S0},
        {false, PS_STATE_S2, PS_STATE_S4}, {true, PS_STATE_S4, PS_STATE_S2},
        {true, PS_STATE_S2, PS_STATE_S2},  // present already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.rf_on ? " on" : " off"));
        ps.current_ps_state = c.from;
        SysMib.P2PPSInfo.ClientCurState = c.from;
        if (c.rf_on)
            ISR_P2PRFOn_5934D();
        else
            ISR_P2PRFOff_5934D();
        EXPECT_EQ(ps.current_ps_state, c.to);
        EXPECT_EQ(SysMib.P2PPSInfo.ClientCurState, c.to);
    }
    // the client holding S5 for discovery ignores both
    SysMib.P2PPSInfo.ClientCurState = PS_STATE_S5;
    ps.current_ps_state = PS_STATE_S5;
    ISR_P2PRFOff_5934D();
    EXPECT_EQ(ps.current_ps_state, PS_STATE_S5);
}

TEST_F(P2PPowerSave, MissedBeaconAtAbsenceCountsAndEndsTheLicence)
{
    SetMediaStatus_5934D_ROM(0, 1);
    PS_PARM& ps = SysMib.PSParm;
    ps.RfOffLicenseForBCNRx = 1;
    ps.ps_data_open = 0x12;
    for (int i = 1; i <= 3; ++i) {
        wlan_mac_sim_poke8(WLAN_MAC(0x157), 1);  // the beacon wait runs
        RFOffBCNToHDL();
        EXPECT_EQ(mac8(0x157), 0);
        EXPECT_EQ(ps.bcn_to_cnt, i);
        EXPECT_EQ(ps.ps_data_open & 0x10, 0);
        EXPECT_EQ(ps.RfOffLicenseForBCNRx, i > 2 ? 0 : 1);  // BCNTOLimit 2
    }
    // the broadcast wait only ends
    ps.ps_dtim_flag = 1;
    wlan_mac_sim_poke8(WLAN_MAC(0x157), 1);
    RFOffBCNToHDL();
    EXPECT_EQ(ps.ps_dtim_flag, 0);
    EXPECT_EQ(ps.ps_data_open & 0x02, 0);
    EXPECT_EQ(ps.bcn_to_cnt, 3);
    // no timer running: nothing
    RFOffBCNToHDL();
    EXPECT_EQ(ps.bcn_to_cnt, 3);
}

}  // namespace
