// Leisure power save on the register model and the mask-ROM stand-in: the state machine's
// chains, its refusals, the null-frame completions, the beacon-early window and learning loop,
// SoftAP and inactive power save.
#include <random>
#include <string>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

constexpr uint8_t S0 = PS_STATE_S0, S1 = PS_STATE_S1, S2 = PS_STATE_S2, S3 = PS_STATE_S3,
                  S4 = PS_STATE_S4, S5 = PS_STATE_S5, S6 = PS_STATE_S6;

class PowerSave : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        pPSParm = &SysMib.PSParm;  // the ROM's view, as start-up sets it
        InitPS();
        InitSAPPS();
        InitInactivePS();
        InitP2PPS();
        SysMib.PSParm.TrafficCheckArmed = 0;
        wlan_rom_sim_clear();
    }

    // The ROM's state transitions in the record, in order.
    static std::vector<std::string> transitions()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
            std::string c = wlan_rom_sim_call(i);
            if (c.compare(0, 4, "PS_S") == 0) out.push_back(c);
        }
        return out;
    }

    static void connect() { SetMediaStatus_5934D_ROM(0, 1); }
};

TEST_F(PowerSave, ChainsOfTransitionsInOneCall)
{
    struct Case {
        uint8_t from, target;
        std::vector<std::string> calls;
        uint8_t end;
    };
    const Case cases[] = {
        {S0, S2, {"PS_S0ToS1State_5934D_ROM"}, S1},
        {S0, S4, {"PS_S0ToS1State_5934D_ROM"}, S1},
        {S0, S5, {"PS_S0ToS1State_5934D_ROM"}, S1},
        {S0, S6, {"PS_S0ToS6State_5934D_ROM"}, S6},
        {S1, S0, {"PS_S2ToS3State_5934D_ROM(1)"}, S3},  // S1 -> S2 (RAM), on to S3
        {S1, S2, {}, S2},
        {S1, S4, {"PS_S2ToS4State_5934D_ROM"}, S4},
        {S1, S5, {"PS_S2ToS5State_5934D_ROM"}, S5},
        {S2, S0, {"PS_S2ToS3State_5934D_ROM(1)"}, S3},
        {S2, S4, {"PS_S2ToS4State_5934D_ROM"}, S4},
        {S2, S5, {"PS_S2ToS5State_5934D_ROM"}, S5},
        {S2, S6, {}, S2},
        {S3, S0, {"PS_S3ToS2orS0State_5934D_ROM"}, S0},
        {S3, S4, {"PS_S3ToS2orS0State_5934D_ROM", "PS_S0ToS1State_5934D_ROM"}, S1},
        {S4, S0, {"PS_S4ToS2State_5934D_ROM(1)", "PS_S2ToS3State_5934D_ROM(1)"}, S3},
        {S4, S2, {"PS_S4ToS2State_5934D_ROM(1)"}, S2},
        {S4, S5, {"PS_S4ToS2State_5934D_ROM(1)", "PS_S2ToS5State_5934D_ROM"}, S5},
        {S4, S6, {}, S4},
        {S5, S0, {}, S5},
        {S6, S0, {"PS_S6ToS0State_5934D_ROM"}, S0},
        {S6, S4, {}, S6},
        {S2, 0x0A, {}, S2},  // not a state
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.target));
        InitPS();
        SysMib.PSParm.TrafficCheckArmed = 0;
        SysMib.PSParm.current_ps_state = c.from;
        SysMib.PSParm.last_rpwm = S4;
        SysMib.PSParm.RfOffLicenseForBCNRx = 1;
        SysMib.PSParm.TxNull1ok = 1;  // S1 -> S2
        SysMib.PSParm.TxNull0ok = 1;  // S3 -> S0
        wlan_rom_sim_clear();
        wlan_mac_sim_poke8(WLAN_MAC(0x1BA), 0xEE);
        Change_PS_State_5934D(c.target, 1);
        EXPECT_EQ(transitions(), c.calls);
        EXPECT_EQ(SysMib.PSParm.current_ps_state, c.end);
        EXPECT_EQ(mac8(0x1BA), c.end);
        EXPECT_EQ(mac8(0x1BB), S4);
    }
    // notify 0 leaves S2 for S0 directly
    SysMib.PSParm.current_ps_state = S2;
    wlan_rom_sim_clear();
    Change_PS_State_5934D(S0, 0);
    EXPECT_EQ(transitions(), std::vector<std::string>{"PS_S2ToS0State_5934D_ROM"});
    EXPECT_EQ(SysMib.PSParm.current_ps_state, S0);
    // the current state already is the target: the call returns at once, nothing is reported
    wlan_mac_sim_poke8(WLAN_MAC(0x1BA), 0xEE);
    Change_PS_State_5934D(S0, 1);
    EXPECT_EQ(mac8(0x1BA), 0xEE);
}

TEST_F(PowerSave, S4FromS0WaitsInS1AndTheNull1AcknowledgementGoesOnToS4)
{
    connect();
    PS_PARM& ps = SysMib.PSParm;
    ps.ps_mode = 1;
    ps.last_rpwm = S4;
    ps.RfOffLicenseForBCNRx = 1;
    Change_PS_State_5934D(S4, 1);
    EXPECT_EQ(ps.current_ps_state, S1);
    EXPECT_EQ(ps.TxNull1, 1);

    // a target while null frame 1 is outstanding is ignored
    wlan_rom_sim_clear();
    Change_PS_State_5934D(S0, 1);
    EXPECT_EQ(ps.current_ps_state, S1);
    EXPECT_TRUE(transitions().empty());

    // the acknowledgement: S1 -> S2 -> S4 in the handler's one call
    wlan_mac_sim_poke8(WLAN_MAC(0x4E0), 0x02);
    ISR_TxNull1_5934D();
    EXPECT_EQ(ps.TxNull1, 0);
    EXPECT_EQ(ps.TxNull1ok, 1);
    EXPECT_EQ(transitions(), std::vector<std::string>{"PS_S2ToS4State_5934D_ROM"});
    EXPECT_EQ(ps.current_ps_state, S4);
    EXPECT_EQ(mac8(0x604) & 0xC0, 0xC0);
    EXPECT_EQ(mac8(0x527) & 0x80, 0x80);
    EXPECT_EQ(SysMib.P2PPSInfo.ClientCurState, S2);
    EXPECT_EQ(wlan_rom_sim_count("DisconnectTxNullChk(1)"), 1u);

    // with the traffic check armed the acknowledgement starts it, and its unicast count
    // holds the station in S2
    InitPS();
    ps.ps_mode = 1;
    ps.last_rpwm = S4;
    ps.RfOffLicenseForBCNRx = 1;
    Change_PS_State_5934D(S4, 1);
    ISR_TxNull1_5934D();
    EXPECT_EQ(ps.current_ps_state, S2);
    EXPECT_EQ(mac8(0x1B9), PS_REFUSE_S4);
    EXPECT_EQ(mac8(0x1B8), 0x13);
    EXPECT_EQ(wlan_mac_sim_timer_arms(0x168), 1u);
}

TEST_F(PowerSave, NullFrameCompletionsAndTheS1Deadline)
{
    PS_PARM& ps = SysMib.PSParm;
    // null frame 0: acknowledged or failed
    for (uint8_t status : {0x01, 0x00}) {
        ps.TxNull0 = 1;
        ps.current_ps_state = S0;
        wlan_mac_sim_poke8(WLAN_MAC(0x4E0), status);
        wlan_mac_sim_poke8(WLAN_MAC(0x1B9), 0);
        ISR_TxNull0_5934D();
        EXPECT_EQ(ps.TxNull0, 0);
        EXPECT_EQ(ps.TxNull0ok, status);
        EXPECT_EQ(mac8(0x1B9), status ? 0 : PS_REFUSE_NULL);
        if (!status) {
            EXPECT_EQ(mac8(0x1B8), 4);
        }
    }
    EXPECT_EQ(wlan_rom_sim_count("DisconnectTxNullChk(0)"), 2u);

    // null frame 1 with the S1-null control on: limit 2, hold 3 x 1024 us
    SysMib5934D.s1_null_ctrl[0] = 0x01 | (2 << 1);
    SysMib5934D.s1_null_ctrl[1] = 3;
    wlan_mac_sim_poke8(WLAN_MAC(0x4E0), 0);
    for (int i = 0; i < 2; ++i) {
        ps.TxNull1 = 1;
        ISR_TxNull1_5934D();
        EXPECT_EQ(ps.TxNull1ok, 0);
        EXPECT_EQ(mac8(0x1B9), PS_REFUSE_NULL);
        EXPECT_EQ(mac8(0x1B8), 2);
    }
    EXPECT_EQ(SysMib5934D.s1_deadline_flag, 1);
    const uint32_t tsf = wlan_mac_sim_peek32(WLAN_MAC(0x560));
    EXPECT_EQ(SysMib5934D.s1_deadline, tsf + 3072u);
    EXPECT_EQ(S1_null1_condition_match(), 0);
    // S0 -> S1 is refused until the deadline passed
    ps.current_ps_state = S0;
    ps.last_rpwm = S4;
    Change_PS_State_5934D(S2, 1);
    EXPECT_EQ(ps.current_ps_state, S0);
    wlan_mac_sim_advance_us(3100);
    EXPECT_EQ(S1_null1_condition_match(), 1);
    Change_PS_State_5934D(S2, 1);
    EXPECT_EQ(ps.current_ps_state, S1);
    // an acknowledgement clears the count and the deadline
    wlan_mac_sim_poke8(WLAN_MAC(0x4E0), 0x02);
    ISR_TxNull1_5934D();
    EXPECT_EQ(SysMib5934D.s1_null_fail, 0);
    EXPECT_EQ(SysMib5934D.s1_deadline_flag, 0);
}

TEST_F(PowerSave, RefusalsLeaveTheirClassAndReason)
{
    PS_PARM& ps = SysMib.PSParm;
    // TX queue busy: stays in S0
    ps.last_rpwm = S4;
    ps.RfOffLicenseForBCNRx = 1;
    wlan_rom_sim_set_tx_busy(1);
    Change_PS_State_5934D(S4, 1);
    EXPECT_EQ(ps.current_ps_state, S0);
    EXPECT_EQ(mac8(0x1B9), PS_REFUSE_S2);
    EXPECT_EQ(mac8(0x1B8), 1);
    wlan_rom_sim_set_tx_busy(0);

    // S6 while no beacon was seen: nothing
    ps.RfOffLicenseForBCNRx = 0;
    Change_PS_State_5934D(S6, 0);
    EXPECT_EQ(ps.current_ps_state, S0);
    EXPECT_EQ(wlan_rom_sim_count("PS_S0ToS6State"), 0u);

    // the S4 condition, in its order
    struct S4Case {
        const char* what;
        void (*setup)();
        uint8_t reason;
    };
    const S4Case s4[] = {
        {"PS-Poll outstanding", [] { SysMib.PSParm.ps_data_open = 0x01; }, 2},
        {"requested not S4", [] { SysMib.PSParm.last_rpwm = PS_STATE_S2; }, 4},
        {"unicast pending", [] { SysMib.PSParm.ps_data_open = 0x04; }, 8},
        {"beacon wait", [] { SysMib.PSParm.ps_data_open = 0x10; }, 0x10},
        {"no beacon", [] { SysMib.PSParm.RfOffLicenseForBCNRx = 0; }, 0x20},
        {"PS scan", [] { SysMib.PSParm.ScanEn = 1; }, 0x80},
        {"0x662 bit 1", [] { wlan_mac_sim_poke8(WLAN_MAC(0x662), 0x02); }, 0x11},
        {"0x662 bit 0 with 0x80", [] { wlan_mac_sim_poke8(WLAN_MAC(0x662), 0x81); }, 0x12},
        {"traffic check",
         [] {
             SysMib.PSParm.TrafficCheckArmed = 1;
             SysMib5934D.traffic_uc_cnt = 1;
         },
         0x13},
        {"allowed", [] {}, 0},
    };
    for (const S4Case& c : s4) {
        SCOPED_TRACE(c.what);
        InitPS();
        SysMib.PSParm.TrafficCheckArmed = 0;
        SysMib5934D.traffic_uc_cnt = 0;
        SysMib.PSParm.current_ps_state = S2;
        SysMib.PSParm.last_rpwm = S4;
        SysMib.PSParm.RfOffLicenseForBCNRx = 1;
        wlan_mac_sim_poke8(WLAN_MAC(0x662), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x1B9), 0);
        c.setup();
        Change_PS_State_5934D(S4, 1);
        EXPECT_EQ(mac8(0x1B8), c.reason);
        EXPECT_EQ(SysMib.PSParm.current_ps_state, c.reason ? S2 : S4);
        if (c.reason) {
            EXPECT_EQ(mac8(0x1B9), PS_REFUSE_S4);
        }
    }

    // the 32 kHz condition
    struct K32Case {
        const char* what;
        uint8_t r287, r100, r286, r41d, ips_ctrl, reason;
    };
    const K32Case k32[] = {
        {"0x287 busy", 1, 0x3F, 0x02, 0, 0, 1},
        {"0x100 not 0x3F", 0, 0x10, 0x02, 0, 0, 2},
        {"0x286 bit 1 clear", 0, 0x3F, 0x00, 0, 0, 5},
        {"0x286 bit 3 set", 0, 0x3F, 0x0A, 0, 0, 6},
        {"0x41D busy", 0, 0x3F, 0x02, 1, 0, 8},
        {"inactive PS skips the MAC checks", 1, 0x10, 0x00, 0, 0x02, 0},
        {"inactive PS keeps the later checks", 1, 0x10, 0x00, 1, 0x02, 8},
        {"allowed", 0, 0x3F, 0x02, 0, 0, 0},
    };
    for (const K32Case& c : k32) {
        SCOPED_TRACE(c.what);
        wlan_mac_sim_poke8(WLAN_MAC(0x287), c.r287);
        wlan_mac_sim_poke8(WLAN_MAC(0x100), c.r100);
        wlan_mac_sim_poke8(WLAN_MAC(0x286), c.r286);
        wlan_mac_sim_poke8(WLAN_MAC(0x41D), c.r41d);
        InactivePSInfo.ctrl = c.ips_ctrl;
        wlan_mac_sim_poke8(WLAN_MAC(0x1B9), 0);
        EXPECT_EQ(PS_32K_Condition_Match(), c.reason ? 0 : 1);
        EXPECT_EQ(mac8(0x1B8), c.reason);
        if (c.reason) {
            EXPECT_EQ(mac8(0x1B9), PS_REFUSE_32K);
        }
    }
    // in S4 with 0x100 not 0x3F the clock stays up
    InactivePSInfo.ctrl = 0;
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x100), 0x10);
    wlan_mac_sim_poke8(WLAN_MAC(0x1E5), 0);
    SysMib.PSParm.current_ps_state = S4;
    SysMib.PSParm.Enter32KHzPermission = 1;
    PSSleepTo32K();
    EXPECT_EQ(mac8(0x1E5), 0);
    EXPECT_EQ(SysMib.PSParm.IsGoingTo32K, 0);
    EXPECT_EQ(mac8(0x1B9), PS_REFUSE_32K);
    EXPECT_EQ(mac8(0x1B8), 2);
}

TEST_F(PowerSave, PowerStateRegisterIsMirroredOnlyWhenAsked)
{
    SetPwrStateReg_5934D_RAM(1, S2);
    EXPECT_EQ(SysMib.PSParm.current_ps_state, S2);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x088)), 0u);
    wlan_mac_sim_poke8(WLAN_MAC(0x08B), 0x10);
    SetPwrStateReg_5934D_RAM(0, 1);
    EXPECT_EQ(mac8(0x088), 0x80 | S2);
    SetPwrStateReg_5934D_RAM(1, S6);
    EXPECT_EQ(mac8(0x088), 0x80 | S6);
    SetPwrStateReg_5934D_RAM(2, S4);
    EXPECT_EQ(mac8(0x089), S4);
    EXPECT_EQ(SysMib.PSParm.last_rpwm, S4);
}

TEST_F(PowerSave, PsPollUnlockAfterItsDeadlineAndTheFallBackAfterFive)
{
    PS_PARM& ps = SysMib.PSParm;
    SYS_MIB_5934D& m = SysMib5934D;
    m.pspoll_unlock_en = 1;
    ps.current_ps_state = S2;
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        m.pspoll_lock = 1;
        ps.ps_data_open = 0x01;
        m.pspoll_deadline = uint32_t(wlan_mac_sim_now_us()) + 1000u;
        PsPollToUnlockS4condition();  // not yet
        EXPECT_EQ(m.pspoll_lock, 1);
        wlan_mac_sim_advance_us(1001);
        wlan_rom_sim_clear();
        PsPollToUnlockS4condition();
        EXPECT_EQ(m.pspoll_lock, 0);
        EXPECT_EQ(ps.ps_data_open & 0x01, 0);
        // the sixth: back to S0 with a null frame, the smart-PS receive window open
        EXPECT_EQ(wlan_rom_sim_count("IssueNullData(0,8)"), i == 6 ? 1u : 0u);
        EXPECT_EQ(ps.AckNull0, i == 6 ? 1 : 0);
    }
    EXPECT_EQ(ps.current_ps_state, S0);
    EXPECT_EQ(ps.pstrx_rxcnt_period, 1);
    EXPECT_EQ(m.pspoll_unlocks, 0);
    // with the unlock off nothing happens
    m.pspoll_unlock_en = 0;
    m.pspoll_lock = 1;
    PsPollToUnlockS4condition();
    EXPECT_EQ(m.pspoll_lock, 1);
}

TEST_F(PowerSave, ModeZeroReturnsToS0AndTheBeaconEarlyNoticeGoesToTheHost)
{
    PS_PARM& ps = SysMib.PSParm;
    connect();
    ps.current_ps_state = S4;
    ps.ps_mode = 1;
    PSModeSetting_5934D_RAM(1);  // connected: the legacy setting leaves S4 for S2
    EXPECT_EQ(ps.current_ps_state, S2);
    EXPECT_EQ(ps.RfOffLicenseForBCNRx, 0);
    EXPECT_EQ(mac8(0x132) & 0x78, 0x78);
    PSModeSetting_5934D_RAM(0);
    EXPECT_EQ(ps.current_ps_state, S3);  // null frame 0 on its way
    EXPECT_EQ(ps.TxNull0, 1);
    EXPECT_EQ(mac8(0x132) & 0x78, 0);
    EXPECT_EQ(mac8(0x157), 0);

    // C2H 0x1E only when the host asked for it
    InitC2H_5934D_RAM();
    ps.BcnEarlyC2HEn = 0;
    PSBcnEarlyC2H(1);
    EXPECT_EQ(wlan_rom_sim_count("C2HInQueue_5934D_ROM"), 0u);
    ps.BcnEarlyC2HEn = 1;
    TaskBitMap = 0;
    PSBcnEarlyC2H(1);
    EXPECT_EQ(wlan_rom_sim_count("C2HInQueue_5934D_ROM(1e)"), 1u);
    const C2H_EVT_HDR& rec = SysMib.C2HEvt.c2h_sfbuff[(SysMib.C2HEvt.c2h_w_ptr + 7) % 8];
    EXPECT_EQ(rec.cmd_id, 0x1E);
    EXPECT_EQ(rec.cmd_len, 1);
    EXPECT_EQ(rec.content[0], 1);
    EXPECT_EQ(TaskBitMap & SIG_C2H, SIG_C2H);
}

TEST_F(PowerSave, FrameFromTheHostAndBeaconTimeouts)
{
    PS_PARM& ps = SysMib.PSParm;
    connect();
    ps.ps_mode = 1;
    // smart PS: to S0 and the smart-PS timer for 5 ms; without it S4 -> S2
    for (uint8_t smart : {1, 0}) {
        SCOPED_TRACE(smart);
        ps.smart_ps = smart;
        ps.current_ps_state = S4;
        ps.pstrx_rxcnt_period = 0;
        TxPktInPSOn();
        EXPECT_EQ(ps.current_ps_state, smart ? S0 : S2);
        EXPECT_EQ(ps.pstrx_rxcnt_period, smart);
    }
    EXPECT_EQ(wlan_mac_sim_timer_count(0x158), 5000u);

    // timeouts: the third past BCNTOLimit (2) widens the window and ends the licence
    ps.smart_ps = 0;
    ps.RfOffLicenseForBCNRx = 1;
    ps.current_ps_state = S2;
    ps.last_rpwm = S2;
    wlan_mac_sim_poke8(WLAN_MAC(0x558), 4);
    for (int i = 1; i <= 3; ++i) {
        wlan_rom_sim_clear();
        PsBcnToProcess();
        EXPECT_EQ(ps.bcn_to_cnt, i);
        EXPECT_EQ(wlan_rom_sim_count("EnlargeBcnEarlyAndTimeout_5934D_ROM"), i == 3 ? 1u : 0u);
        EXPECT_EQ(ps.RfOffLicenseForBCNRx, i == 3 ? 0 : 1);
        EXPECT_EQ(wlan_rom_sim_count("DisconnectChk"), 1u);
    }
    EXPECT_EQ(mac8(0x558), 5);  // raised once, at the limit
    // the broadcast wait ends without counting
    ps.ps_dtim_flag = 1;
    ps.ps_data_open = 0x02;
    PsBcnToProcess();
    EXPECT_EQ(ps.ps_dtim_flag, 0);
    EXPECT_EQ(ps.ps_data_open, 0);
    EXPECT_EQ(ps.bcn_to_cnt, 3);
}

TEST_F(PowerSave, StartUpSetsTheRoamingDefaultsAndClearsTheBeaconLossCounters)
{
    uint8_t roam_on[WLANFW_H2C_PAYLOAD] = {0x01 | 0x06 | 0x10, 70, 3, 4, 9};
    H2CHDL_Customer_Roaming_Func(roam_on);
    ASSERT_EQ(SysMib.roam.enable, 1);
    for (uint32_t& c : SysMib.PSBcn.rxBcnFailCnt) c = 77;
    InitPS();
    const ROAM_INFO& r = SysMib.roam;
    EXPECT_EQ(r.enable, 0);
    EXPECT_EQ(r.rssi_level, 150);
    EXPECT_EQ(r.counter, 0);
    EXPECT_EQ(r.last_value, 0xFF);
    EXPECT_EQ(r.trigger, 0);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.step, 0xFF);
    EXPECT_EQ(r.count, 0xFF);
    for (uint32_t c : SysMib.PSBcn.rxBcnFailCnt) EXPECT_EQ(c, 0u);
}

// The PS-Poll mode: the switch word's bits 0 and 9, a 10 ms beacon timeout (high nibble 0xA)
// and a loss tolerance of 5 (bits 5-7).
constexpr uint16_t kPsPollSwitch = 0x02A1;

class PowerSaveBeacons : public PowerSave {
   protected:
    void SetUp() override
    {
        PowerSave::SetUp();
        connect();
        PS_PARM& ps = SysMib.PSParm;
        ps.ps_mode = 1;
        ps.current_ps_state = S2;
        ps.last_rpwm = S2;
        ps.ps_dtim_period = 3;
        ps.RfOffLicenseForBCNRx = 1;
        ps.ps_drv_early_itv = 4;
    }
    static PS_BCN_INFO& b() { return SysMib.PSBcn; }
    static uint16_t early_reg() { return uint16_t(mac8(0x558) | mac8(0x559) << 8); }
    static uint32_t fails_total()
    {
        uint32_t t = 0;
        for (uint32_t c : SysMib.PSBcn.rxBcnFailCnt) t += c;
        return t;
    }
};

TEST_F(PowerSaveBeacons, TimeoutsBeyondTheLimitAreCountedByTheLimitAndTheGainIsLowered)
{
    PS_PARM& ps = SysMib.PSParm;
    // the counter of a loss beyond the limit is min(BCNTOLimit, 5)
    for (auto [limit, bucket] : {std::pair{0, 0}, {2, 2}, {5, 5}, {7, 5}}) {
        SCOPED_TRACE(limit);
        std::memset(&SysMib.PSBcn, 0, sizeof SysMib.PSBcn);
        ps.BCNTOLimit = uint8_t(limit);
        ps.bcn_to_cnt = 0;
        for (int i = 0; i <= limit; ++i) {
            EXPECT_EQ(fails_total(), 0u);
            EXPECT_EQ(b().rxBcnTot, 0);
            PsBcnToProcess();
        }
        EXPECT_EQ(b().rxBcnFailCnt[bucket], 1u);
        EXPECT_EQ(fails_total(), 1u);
        EXPECT_EQ(b().rxBcnTot, 1);
    }
    // switching the aggregated beacon early on starts the statistics again
    ps.BCNAggEn = 1;
    ps.RLBM = 1;
    wlan_mac_sim_poke8(WLAN_MAC(0x6AB), 0);  // the DTIM beacon: the count is the period
    PSRxBcnProcess();
    EXPECT_EQ(ps.BcnTraceDone, 1);
    EXPECT_EQ(fails_total(), 0u);

    // the gain index in bits 0-6 of 0x3450 goes down by 4 inside 37..61 while the IoT asks
    struct Gain {
        uint16_t iot;
        uint8_t before, after;
    };
    const Gain gains[] = {{0x0100, 37, 33},         {0x0100, 61, 57},
                          {0x0100, 36, 36},         {0x0100, 62, 62},
                          {0x0000, 50, 50},         {0x0100, 0x80 | 40, 0x80 | 36},
                          {0x0100, 0x80 | 62, 0xBE}};
    for (const Gain& g : gains) {
        SCOPED_TRACE(int(g.before));
        SysMib5934D.pspoll_switch = g.iot;
        ps.ps_dtim_flag = 0;
        wlan_mac_sim_poke8(WLAN_MAC(0x3450), g.before);
        PsBcnToProcess();
        EXPECT_EQ(mac8(0x3450), g.after);
    }
}

TEST_F(PowerSaveBeacons, PsPollBeaconCountsItsMissesAndTheAggregationCount)
{
    PS_PARM& ps = SysMib.PSParm;
    struct Case {
        uint8_t same_tbtt, tot, to_cnt, licence;
        uint8_t agg;  // register 0x573 afterwards
        int bucket;   // the counter counted, -1 none
    };
    const Case cases[] = {
        {0, 0, 1, 1, 2, 1},     // period 3 less the timeouts
        {0, 1, 2, 1, 1, 2},     // the flag is cleared and the beacon still counted
        {0, 0, 7, 1, 0xFC, 5},  // more than four misses share the last counter
        {1, 0, 2, 1, 2, 1},     // a timeout of this TBTT is not a miss
        {1, 0, 0, 1, 4, 0},
        {1, 1, 2, 1, 2, -1},  // after a counted loss only the flag is cleared
        {0, 0, 1, 0, 3, 1},   // no beacon before: the whole period
        {1, 0, 2, 0, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.same_tbtt) + "/" + std::to_string(c.tot) + "/" +
                     std::to_string(c.to_cnt) + "/" + std::to_string(c.licence));
        std::memset(&SysMib.PSBcn, 0, sizeof SysMib.PSBcn);
        SysMib5934D.pspoll_switch = kPsPollSwitch;
        b().ToInSameTBTT = c.same_tbtt;
        b().rxBcnTot = c.tot;
        ps.bcn_to_cnt = c.to_cnt;
        ps.RfOffLicenseForBCNRx = c.licence;
        PSRxBcnProcess();
        EXPECT_EQ(mac8(0x573), c.agg);
        EXPECT_EQ(b().rxBcnTot, 0);
        EXPECT_EQ(fails_total(), c.bucket < 0 ? 0u : 1u);
        if (c.bucket >= 0) {
            EXPECT_EQ(b().rxBcnFailCnt[c.bucket], 1u);
        }
        EXPECT_EQ(ps.bcn_to_cnt, 0);
    }
    // outside PS-Poll mode a beacon neither counts nor touches 0x573
    std::memset(&SysMib.PSBcn, 0, sizeof SysMib.PSBcn);
    SysMib5934D.pspoll_switch = 0x0001;
    wlan_mac_sim_poke8(WLAN_MAC(0x573), 0x55);
    ps.bcn_to_cnt = 2;
    PSRxBcnProcess();
    EXPECT_EQ(mac8(0x573), 0x55);
    EXPECT_EQ(fails_total(), 0u);
}

TEST_F(PowerSaveBeacons, PsPollExtensionsLastUntilTheSecondBeacon)
{
    PS_PARM& ps = SysMib.PSParm;
    SysMib5934D.pspoll_switch = kPsPollSwitch;
    b().early_ext = 5;
    b().timer_ext = 9;
    b().loss_tol = 3;
    b().consec_loss = 4;
    PSRxBcnProcess();  // the first beacon: the extension stays in the early time
    EXPECT_EQ(b().bcn_count, 1);
    EXPECT_EQ(early_reg(), 4 + 5);
    EXPECT_EQ(b().loss_tol, 0);
    EXPECT_EQ(b().consec_loss, 0);
    PSRxBcnProcess();  // the second clears them
    EXPECT_EQ(b().bcn_count, 2);
    EXPECT_EQ(b().early_ext, 0);
    EXPECT_EQ(b().timer_ext, 0);
    EXPECT_EQ(early_reg(), 4);
    b().bcn_count = 253;  // the count wraps
    PSRxBcnProcess();
    EXPECT_EQ(b().bcn_count, 0);

    // outside PS-Poll mode the extension is not added
    SysMib5934D.pspoll_switch = 0x0001;
    b().early_ext = 5;
    b().bcn_count = 0;
    PSRxBcnProcess();
    EXPECT_EQ(early_reg(), 4);
    EXPECT_EQ(b().early_ext, 5);
    (void)ps;
}

TEST_F(PowerSaveBeacons, PsPollLossesRaiseTheToleranceAndTheExtensions)
{
    PS_PARM& ps = SysMib.PSParm;
    SysMib5934D.pspoll_switch = kPsPollSwitch;
    ps.BCNTOLimit = 2;
    // one row per beacon timeout in a row, no beacon between them
    struct Step {
        uint8_t to_cnt, consec, tol, early_ext, timer_ext;
        uint8_t agg;   // register 0x573
        bool restart;  // the beacon-early learning starts again
        uint8_t licence;
    };
    const Step steps[] = {
        {1, 0, 0, 1, 3, 1, false, 1},     {2, 0, 0, 1, 3, 1, false, 1},
        {3, 1, 0, 2, 4, 1, false, 1},  // beyond the limit: 3 + 1 - 3
        {4, 2, 0, 2, 4, 0, true, 1},      {5, 3, 0, 2, 4, 0xFF, true, 1},
        {6, 4, 5, 4, 6, 0xFE, false, 1},  // the tolerance from the IoT byte: limit 7
        {7, 4, 5, 1, 3, 1, false, 1},     // within the new limit
        {8, 5, 5, 4, 6, 0xFC, false, 1},  {9, 6, 5, 4, 6, 0xFB, false, 1},
        {10, 7, 5, 4, 6, 0xFA, false, 1}, {11, 8, 5, 4, 6, 0xF9, false, 1},
        {12, 9, 5, 4, 6, 0xF8, false, 1}, {13, 10, 5, 15, 30, 0xF7, false, 1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(int(st.to_cnt));
        BcnEarlyPID.calibrating = 0;
        ps.RfOffLicenseForBCNRx = 1;
        wlan_rom_sim_clear();
        PsBcnToProcess();
        EXPECT_EQ(ps.bcn_to_cnt, st.to_cnt);
        EXPECT_EQ(b().consec_loss, st.consec);
        EXPECT_EQ(b().loss_tol, st.tol);
        EXPECT_EQ(b().early_ext, st.early_ext);
        EXPECT_EQ(b().timer_ext, st.timer_ext);
        EXPECT_EQ(b().ToInSameTBTT, 1);
        EXPECT_EQ(mac8(0x573), st.agg);
        EXPECT_EQ(BcnEarlyPID.calibrating, st.restart ? 1 : 0);
        EXPECT_EQ(ps.RfOffLicenseForBCNRx, st.licence);
        EXPECT_EQ(early_reg(), ps.ps_drv_early_itv + st.early_ext);
        // in PS-Poll mode the window is never widened by the ROM
        EXPECT_EQ(wlan_rom_sim_count("EnlargeBcnEarlyAndTimeout_5934D_ROM"), 0u);
    }
    // more than 17 losses in a row end the licence
    b().consec_loss = 17;
    PsBcnToProcess();
    EXPECT_EQ(b().consec_loss, 18);
    EXPECT_EQ(ps.RfOffLicenseForBCNRx, 0);
    EXPECT_EQ(b().early_ext, 2);  // only the longest run's rule applies
    EXPECT_EQ(b().timer_ext, 4);

    // after more than nine losses every timeout keeps the long extensions
    b().consec_loss = 10;
    ps.bcn_to_cnt = 0;
    PsBcnToProcess();
    EXPECT_EQ(b().early_ext, 15);
    EXPECT_EQ(b().timer_ext, 30);

    // while the beacon timer is the broadcast wait nothing is counted
    const uint8_t before = ps.bcn_to_cnt;
    ps.ps_dtim_flag = 1;
    SysMib5934D.pspoll_switch = 0x0001;
    PsBcnToProcess();
    EXPECT_EQ(ps.bcn_to_cnt, before);
}

TEST_F(PowerSaveBeacons, PsPollAggregatedEarlyChecksTheLinkWhenTheToleranceRose)
{
    PS_PARM& ps = SysMib.PSParm;
    SysMib5934D.pspoll_switch = kPsPollSwitch;
    ps.BCNTOLimit = 2;
    struct Case {
        uint8_t tol, last_tol, to_cnt;
        bool check;  // DisconnectChk and the timeout count cleared
    };
    const Case cases[] = {
        {0, 0, 2, false}, {0, 0, 3, true}, {5, 0, 1, true},
        {5, 5, 7, false}, {5, 5, 8, true}, {0, 5, 1, false},  // a lowered tolerance is no rise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tol) + "/" + std::to_string(c.last_tol) + "/" +
                     std::to_string(c.to_cnt));
        b().loss_tol = c.tol;
        b().last_loss_tol = c.last_tol;
        b().timer_ext = 6;
        b().ToInSameTBTT = 1;
        SysMib5934D.pspoll_lock = 1;
        ps.bcn_to_cnt = c.to_cnt;
        wlan_rom_sim_clear();
        PSBcnAggEarlyProcess();
        EXPECT_EQ(wlan_rom_sim_count("DisconnectChk"), c.check ? 1u : 0u);
        EXPECT_EQ(ps.bcn_to_cnt, c.check ? 0 : c.to_cnt);
        EXPECT_EQ(b().last_loss_tol, c.tol);
        EXPECT_EQ(SysMib5934D.pspoll_lock, 0);
        EXPECT_EQ(b().ToInSameTBTT, 0);
        EXPECT_EQ(wlan_mac_sim_timer_count(0x154), (6u + 10u) * 1000u);  // extension + IoT
    }
    // outside PS-Poll mode the timer is the beacon timeout and the count stays
    SysMib5934D.pspoll_switch = 0x0001;
    ps.ps_bcn_to = 80;
    ps.bcn_to_cnt = 9;
    wlan_rom_sim_clear();
    PSBcnAggEarlyProcess();
    EXPECT_EQ(wlan_rom_sim_count("DisconnectChk"), 0u);
    EXPECT_EQ(ps.bcn_to_cnt, 9);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), 10u * 1000u);
}

TEST_F(PowerSaveBeacons, FrameFromTheHostAsksForTheLongExtensions)
{
    PS_PARM& ps = SysMib.PSParm;
    ps.smart_ps = 1;
    b().bcn_count = 7;
    TxPktInPSOn();
    EXPECT_EQ(b().ext_flag, 1);
    EXPECT_EQ(b().bcn_count, 0);
    EXPECT_EQ(b().early_ext, 15);
    EXPECT_EQ(b().timer_ext, 30);
    // the next PS-Poll timeout keeps them long
    SysMib5934D.pspoll_switch = kPsPollSwitch;
    ps.BCNTOLimit = 2;
    PsBcnToProcess();
    EXPECT_EQ(b().early_ext, 15);
    EXPECT_EQ(b().timer_ext, 30);
    // without smart PS the flag is not set
    std::memset(&SysMib.PSBcn, 0, sizeof SysMib.PSBcn);
    ps.smart_ps = 0;
    ps.current_ps_state = S4;
    TxPktInPSOn();
    EXPECT_EQ(b().ext_flag, 0);
    EXPECT_EQ(b().early_ext, 0);
}

TEST_F(PowerSaveBeacons, PendingKeepAliveGoesOutAtTheBeaconOrItsTimeout)
{
    PS_PARM& ps = SysMib.PSParm;
    struct Case {
        bool timeout;  // the beacon timeout, else a beacon without traffic
        uint8_t ctrl, state, licence;
        bool sent;
        uint8_t end;
    };
    const Case cases[] = {
        {false, KEEPALIVE_ON | KEEPALIVE_PENDING, S4, 1, true, S2},
        {false, KEEPALIVE_ON | KEEPALIVE_PENDING, S4, 0, false, S2},  // no beacon seen yet
        {false, KEEPALIVE_ON | KEEPALIVE_PENDING, S2, 1, true, S2},
        {false, KEEPALIVE_ON, S4, 1, false, S4},
        {true, KEEPALIVE_ON | KEEPALIVE_PENDING, S4, 0, true, S2},  // sent without the licence
        {true, KEEPALIVE_ON | KEEPALIVE_PENDING, S2, 1, true, S2},
        {true, KEEPALIVE_ON, S4, 1, false, S4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + "/" + std::to_string(c.ctrl) + "/" +
                     std::to_string(c.state) + "/" + std::to_string(c.licence));
        SysMib.KeepAlive.ctrl = c.ctrl;
        ps.current_ps_state = c.state;
        ps.last_rpwm = c.end;  // the host's request does not move the state on its own
        ps.RfOffLicenseForBCNRx = c.licence;
        ps.bcn_to_cnt = 0;
        ps.ps_dtim_flag = 0;
        wlan_mac_sim_poke8(WLAN_MAC(0x6A9), 0);
        wlan_rom_sim_clear();
        if (c.timeout)
            PsBcnToProcess();
        else
            PS_OnBeacon();
        EXPECT_EQ(wlan_rom_sim_count("TryPKT"), c.sent ? 1u : 0u);
        EXPECT_EQ(SysMib.KeepAlive.ctrl, KEEPALIVE_ON);
        EXPECT_EQ(ps.current_ps_state, c.end);
        if (c.sent && c.state == S4) {
            // the radio is open before the packet goes
            std::vector<std::string> calls;
            for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
                std::string call = wlan_rom_sim_call(i);
                if (call == "TryPKT" || call.compare(0, 4, "PS_S") == 0) calls.push_back(call);
            }
            EXPECT_EQ(calls, (std::vector<std::string>{"PS_S4ToS2State_5934D_ROM(1)", "TryPKT"}));
        }
    }
}

// ---- beacon-early learning ------------------------------------------------------------------

class BeaconEarly : public PowerSave {
   protected:
    uint32_t tbtt = 1000000;

    // One beacon: the early interrupt `margin` us before the corrected arrival.
    void beacon(int32_t margin, uint32_t interval = 100000)
    {
        tbtt += interval;
        SysMib.PSParm.TSFOnRxBcnUnion = tbtt + 90u;
        SysMib.PSParm.BcnDurationUnion = 0;
        SysMib.PSParm.TSFOnBcnEarlyUnion = uint32_t(int32_t(tbtt) - 50 - margin);
        BcnEarlyAdjustByDeltaTSFPID_5934D();
    }
};

TEST_F(BeaconEarly, CalibrationGivesTheStartValue)
{
    for (auto [average, start] : {std::pair{1500, 900}, {2500, 1250}, {3500, 1600}, {500, 350}}) {
        SCOPED_TRACE(average);
        InitBcnEarlyAdjustPID();
        for (int i = 0; i < 17; ++i) beacon(average);  // the first has no interval
        EXPECT_EQ(BcnEarlyPID.calibrating, 0);
        EXPECT_EQ(BcnEarlyPID.calib_average, uint32_t(average));
        EXPECT_EQ(BcnEarlyPID.start_value, start);
    }
}

TEST_F(BeaconEarly, IntervalsOutOfRangeAndEarlyBeaconsAreNotCounted)
{
    beacon(1500);
    beacon(1500);
    EXPECT_EQ(BcnEarlyPID.calib_count, 1);
    beacon(1500, 160000);  // not n x 100 ms +- 50 ms
    EXPECT_EQ(BcnEarlyPID.calib_count, 1);
    beacon(1500, 149000);  // just inside
    EXPECT_EQ(BcnEarlyPID.calib_count, 2);
    // a beacon before early + 50 us changes nothing
    const BCN_EARLY_PID before = BcnEarlyPID;
    beacon(-1);
    EXPECT_EQ(BcnEarlyPID.calib_count, before.calib_count);
    EXPECT_EQ(BcnEarlyPID.last_margin, before.last_margin);
    EXPECT_EQ(BcnEarlyPID.calib_sum, before.calib_sum);
}

TEST_F(BeaconEarly, TrackingStepsOfAGrowingAndAShrinkingMargin)
{
    struct Case {
        int32_t prev_m, margin;
        uint16_t step;
    };
    const Case cases[] = {
        {1000, 1200, 64}, {1500, 1200, 32}, {1500, 1000, 64},  // the 900-1100 band
        {1500, 800, 32},  {1500, 400, 16},  {1500, 200, 8},   {1500, 100, 0},
        {100, 600, 32},   {100, 200, 16},   {100, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.prev_m) + " " + std::to_string(c.margin));
        InitBcnEarlyAdjustPID();
        beacon(5000);
        BcnEarlyPID.calibrating = 0;
        BcnEarlyPID.tracking = 1;
        BcnEarlyPID.accumulator = 0;
        BcnEarlyPID.prev_m = c.prev_m;
        BcnEarlyPID.last_margin = 10000;
        beacon(c.margin);
        EXPECT_EQ(BcnEarlyPID.accumulator, c.step);
    }
}

TEST_F(BeaconEarly, WindowStaysInItsBoundsAndWaitsWhileAnEarlyPeriodRuns)
{
    std::mt19937 rng(69);
    PS_PARM& ps = SysMib.PSParm;
    for (int i = 0; i < 5000; ++i) {
        ps.Enter32KHzPermission = rng() & 1;
        ps.XtalDelay = uint8_t(rng() % 8);
        ps.BcnEarlyShift = uint8_t(rng());
        ps.BcnEarlyPeriodFlag = 0;
        SetBcnEarlyAndTimeout_5934D_RAM(uint8_t(rng()), ps.BcnEarlyShift, uint8_t(rng()), 3);
        ASSERT_LE(ps.CurrentEarly, ps.DefaultBcnEarly + 80) << i;
        ASSERT_LE(ps.ps_bcn_to, ps.CurrentEarly + 80) << i;
        ASSERT_EQ(mac32(0x558) & 0xFFFF, ps.CurrentEarly / 8u);
        ASSERT_EQ(mac8(0x5B1) & 7, ps.CurrentEarly % 8u);
    }
    const uint8_t early = ps.CurrentEarly;
    ps.BcnEarlyPeriodFlag = 1;
    SetBcnEarlyAndTimeout_5934D_RAM(0, 0, 200, 3);
    EXPECT_EQ(ps.BcnEarlySettingFlag, 1);
    EXPECT_EQ(ps.CurrentEarly, early);
    ps.BcnEarlyPeriodFlag = 0;
    SetBcnEarlyAndTimeout_5934D_RAM(0, 0, 80, 3);
    EXPECT_EQ(ps.BcnEarlySettingFlag, 0);
}

TEST_F(BeaconEarly, AThousandBeaconsWithJitterKeepTheWindowBounded)
{
    std::mt19937 rng(1000);
    PS_PARM& ps = SysMib.PSParm;
    int32_t offset = 1500;
    for (int i = 0; i < 1000; ++i) {
        if (i == 500) offset += 2000;  // the access point's timing moves by 2 ms
        const int32_t jitter = int32_t(rng() % 600) - 300;
        // the early interrupt comes CurrentEarly eighths of a ms before the TBTT
        const int32_t margin = offset + jitter + int32_t(ps.CurrentEarly) * 125;
        beacon(margin);
        ASSERT_LE(ps.CurrentEarly, ps.DefaultBcnEarly + 80) << i;
        ASSERT_LE(ps.ps_bcn_to, ps.CurrentEarly + 80) << i;
    }
    EXPECT_EQ(BcnEarlyPID.calibrating, 0);
    EXPECT_EQ(BcnEarlyPID.tracking, 1);
}

// The loop on the register model's beacon source, through the firmware's interrupt handlers.
class BeaconSourceLoop : public PowerSave {
   protected:
    void SetUp() override
    {
        PowerSave::SetUp();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
        wlan_reg_write32(WLAN_MAC(0x130), 0x00070000u);  // beacon early, TBTT, beacon received
        wlan_reg_write32(WLAN_MAC(0x138), 0x00000002u);  // general timer 1
        irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        Int_Enable();
        SetMediaStatus_5934D_ROM(0, 1);
        SysMib.PSParm.ps_mode = 1;
        SysMib.PSParm.last_rpwm = S2;
        SysMib.PSParm.current_ps_state = S2;
        TaskBitMap = 0;
    }
};

TEST_F(BeaconSourceLoop, LearnsOnTimeAndFollowsTheAccessPoint)
{
    wlan_mac_sim_beacon_source(100, 1500, 200, 7);
    int32_t early_beacons = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i == 500) wlan_mac_sim_beacon_offset(3500);  // the access point moves by 2 ms
        const uint32_t count = BcnEarlyPID.calib_count;
        const uint8_t received = SysMib.PSParm.BCNNumForDRV;
        wlan_mac_sim_run_beacons(1);
        ASSERT_EQ(uint8_t(SysMib.PSParm.BCNNumForDRV - received), 1) << i;
        if (i == 16) {  // 16 intervals after the first beacon
            EXPECT_EQ(BcnEarlyPID.calibrating, 0);
        }
        if (i < 16) {
            EXPECT_EQ(BcnEarlyPID.calib_count, count + (i ? 1u : 0u)) << i;
        }
        if (i == 16 + 64) {
            EXPECT_EQ(BcnEarlyPID.tracking, 1);
        }
        ASSERT_LE(SysMib.PSParm.CurrentEarly, SysMib.PSParm.DefaultBcnEarly + 80) << i;
        ASSERT_LE(SysMib.PSParm.ps_bcn_to, SysMib.PSParm.CurrentEarly + 80) << i;
        // the corrected arrival against the early wake (+ 50 us), both as the loop kept them
        if (int32_t(BcnEarlyPID.cur_offset - SysMib.PSParm.TSFOnBcnEarlyUnion) < 0) ++early_beacons;
    }
    // the beacons were seen (no timeout ran out) and each came after its early wake
    EXPECT_EQ(SysMib.PSParm.bcn_to_cnt, 0);
    EXPECT_EQ(early_beacons, 0);
    // the margin the loop measures follows the move: the wake lies before the new arrival
    EXPECT_GT(BcnEarlyPID.cur_offset - SysMib.PSParm.TSFOnBcnEarlyUnion, 3000u);
    // the TSF covered by the beacons: from the first to the last
    EXPECT_GT(SysMib.PSParm.BcnTsfTotal, 999u * 102400u - 3000u);
    EXPECT_LT(SysMib.PSParm.BcnTsfTotal, 999u * 102400u + 3000u);
    // the clock moved 1000 beacon intervals (about 102 s of virtual time)
    EXPECT_GE(wlan_mac_sim_now_us(), 1000u * 102400u);
}

// ---- SoftAP and inactive power save ---------------------------------------------------------

TEST_F(PowerSave, SoftApTimesFromTheBeaconInterval)
{
    struct Case {
        uint8_t p2;
        uint8_t awake, sleep;
    };
    for (const Case& c : {Case{0, 35, 15}, Case{7, 10, 4}}) {
        wlan_mac_sim_poke8(WLAN_MAC(0x552), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x554), 100);
        uint8_t p[3] = {0x01, 30, c.p2};
        H2CHDL_SAPPS(p);
        EXPECT_EQ(SapPsInfo.sap_awake_time, c.awake);
        EXPECT_EQ(SapPsInfo.sap_sleep_time, c.sleep);
    }
    // with the multiple-BSSID bits: the awake time is 0x556 minus p[1]
    wlan_mac_sim_poke8(WLAN_MAC(0x552), 0x01);
    wlan_mac_sim_poke8(WLAN_MAC(0x556), 50);
    uint8_t p[3] = {0x01, 20, 0};
    H2CHDL_SAPPS(p);
    EXPECT_EQ(SapPsInfo.sap_awake_time, 30);
    EXPECT_EQ(SapPsInfo.sap_sleep_time, 20);
}

TEST_F(PowerSave, SoftApWaitsForTheHostToCutPower)
{
    for (uint8_t p0 : {0x01, 0x03}) {
        SCOPED_TRACE(p0);
        InitSAPPS();
        SysMib.PSParm.Enter32KHzPermission = 0;
        uint8_t p[3] = {p0, 30, 0};
        H2CHDL_SAPPS(p);
        EXPECT_EQ(SapPsInfo.ctrl & SAP_WAIT_HOST, SAP_WAIT_HOST);
        for (int i = 0; i < 200; ++i) SAPLPS();
        EXPECT_EQ(SapPsInfo.ctrl & SAP_WAIT_HOST, SAP_WAIT_HOST);
        SAPLPS();
        EXPECT_EQ(SapPsInfo.ctrl & SAP_WAIT_HOST, 0);
        EXPECT_EQ(SysMib.PSParm.Enter32KHzPermission, (p0 & 0x02) ? 1 : 0);
        EXPECT_EQ(SysMib.PSParm.ps_mode, (p0 & 0x02) ? 1 : 0);
    }
    // the host keeps power (bit 3): no wait
    InitSAPPS();
    uint8_t p[3] = {0x09, 30, 0};
    H2CHDL_SAPPS(p);
    EXPECT_EQ(SapPsInfo.ctrl & SAP_WAIT_HOST, 0);
}

TEST_F(PowerSave, SoftApOpensAndClosesTheRadioAroundTheTbtt)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x554), 100);
    uint8_t p[3] = {0x09, 30, 0};
    H2CHDL_SAPPS(p);
    const uint32_t closes = wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 0x11);
    const uint32_t opens = wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 9);
    auto snap = [](uint32_t v) { wlan_mac_sim_poke32(WLAN_MAC(0x568), v); };

    snap(0x11111111);
    SAPPSTBTTHDL();
    EXPECT_EQ(mac32(0x1F8), 0x11111111u);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), 35000u);
    EXPECT_EQ(SapPsInfo.ctrl & SAP_AWAKE, SAP_AWAKE);

    snap(0x22222222);
    SAPPSTimeOutHDL();  // the awake window ends
    EXPECT_EQ(mac32(0x1F0), 0x22222222u);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), 15000u);
    EXPECT_EQ(SapPsInfo.ctrl & SAP_AWAKE, 0);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 0x11), closes + 1);
    EXPECT_EQ(SysMib.tx_pause_fw, 0xFF);

    snap(0x33333333);
    wlan_mac_sim_poke8(WLAN_MAC(0x6B4), 0);
    SAPPSTimeOutHDL();  // the sleep ends
    EXPECT_EQ(mac32(0x1FC), 0x33333333u);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), 35000u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x6B7), 9), opens + 1);
    EXPECT_EQ(SysMib.tx_pause_fw, 0);

    snap(0x44444444);
    SAPPSEarlyHDL();
    EXPECT_EQ(mac32(0x1F4), 0x44444444u);

    // disabled: the handlers do nothing
    uint8_t off[3] = {0x08, 30, 0};
    H2CHDL_SAPPS(off);
    snap(0x55555555);
    SAPPSTBTTHDL();
    SAPPSTimeOutHDL();
    EXPECT_EQ(mac32(0x1F8), 0x11111111u);
    EXPECT_EQ(mac32(0x1F0), 0x22222222u);
}

TEST_F(PowerSave, InactivePowerSaveStaysInS6OrWakesEveryPeriod)
{
    SysMib.PSParm.current_ps_state = S0;
    uint8_t on[3] = {0x01, 3, 0};
    H2CHDL_InactivePS(on);
    EXPECT_EQ(SysMib.PSParm.current_ps_state, S6);
    EXPECT_EQ(mac8(0x13B) & 0x10, 0);  // no aggregated interrupt
    EXPECT_EQ(mac8(0x132) & 0x03, 0);  // no TBTT or beacon early either
    uint8_t off[3] = {0x00, 3, 0};
    H2CHDL_InactivePS(off);
    EXPECT_EQ(SysMib.PSParm.current_ps_state, S0);
    EXPECT_EQ(mac8(0x132) & 0x03, 0x03);

    // with a period: wake every third aggregated beacon early
    SysMib.HwParm[0] = 0x01;  // the scan offload is on: its timer starts at the wake
    uint8_t period[3] = {0x01, 3, 2};
    H2CHDL_InactivePS(period);
    EXPECT_EQ(mac8(0x13B) & 0x10, 0x10);
    EXPECT_EQ(mac8(0x573), 2);
    std::vector<uint8_t> states;
    for (int i = 0; i < 6; ++i) {
        InactivePSBCNAggEarlyHDL();
        states.push_back(SysMib.PSParm.current_ps_state);
    }
    EXPECT_EQ(states, (std::vector<uint8_t>{S6, S6, S0, S6, S6, S0}));
    EXPECT_EQ(wlan_rom_sim_count("StartSWTimer3(1)"), 2u);
}

}  // namespace
