// The WLAN and FT interrupt handlers on the model's lines 26 and 27: the status bits the
// hardware raises are latched and cleared, each runs its sub-handler in the table's order, a
// masked bit stays, the clock comes up before anything else, and the MAC's timers raise the
// FT interrupt when they expire.

#include <string>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

class Isr : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
        wlan_mac_sim_poke8(WLAN_MAC(0x020), 0x04);
        all_masks(0xFFFFFFFFu);
        irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        Int_Enable();
        wlan_rom_sim_clear();
        TaskBitMap = 0;
    }

    static void all_masks(uint32_t v)
    {
        wlan_reg_write32(WLAN_MAC(0x130), v);
        wlan_reg_write32(WLAN_MAC(0x120), v);
        wlan_reg_write32(WLAN_MAC(0x138), v);
    }

    // The calls after the latch routine of the interrupt, in order.
    static std::vector<std::string> after_latch()
    {
        std::vector<std::string> out;
        bool seen = false;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
            std::string c = wlan_rom_sim_call(i);
            if (c.rfind("UpdateISR", 0) == 0) {
                seen = true;
                continue;
            }
            if (seen) out.push_back(c);
        }
        return out;
    }

    // want appears in got in this order (other calls between them allowed).
    static ::testing::AssertionResult in_order(const std::vector<std::string>& got,
                                               const std::vector<std::string>& want)
    {
        size_t at = 0;
        for (const std::string& g : got)
            if (at < want.size() && g == want[at]) ++at;
        if (at == want.size()) return ::testing::AssertionSuccess();
        std::string text = "missing \"" + want[at] + "\" in order; calls:";
        for (const std::string& g : got) text += " " + g;
        return ::testing::AssertionFailure() << text;
    }
};

struct BitCase {
    const char* name;
    uint32_t status_reg;  // 0x134, 0x124 or 0x13C
    uint8_t byte, bit;
    void (*setup)();
    std::vector<std::string> calls;
};

void ps_on()
{
    SysMib.PSParm.ps_mode = 1;
    SysMib.MediaStatus.bConnected[0] = 1;
}

TEST_F(Isr, EachStatusBitRunsItsSubHandler)
{
    const BitCase cases[] = {
        {"TX packet in", 0x134, 3, 1, ps_on, {"TxPktInPSOn"}},
        {"RX done", 0x134, 0, 3, nullptr, {"LeapyAPCount"}},
        {"beacon early",
         0x134,
         2,
         0,
         nullptr,
         {"PSBcnEarlyProcess", "PSBcnEarlyC2H(0)", "BTypeTDMABCNEarly_5934D", "SAPPSEarlyHDL"}},
        {"TBTT",
         0x134,
         2,
         1,
         ps_on,
         {"BTypeTDMATBTThdl_5934D", "KeepAliveChk", "SAPPSTBTTHDL", "InactivePSTBTTHDL"}},
        {"beacon received", 0x134, 2, 2, ps_on, {"PSRxBcnProcess"}},
        {"broadcast, more data", 0x134, 2, 3, ps_on, {"InitGTimer1ms_5934D_ROM(154,0,0,0,0)"}},
        {"broadcast, no more data", 0x134, 2, 4, ps_on, {"ChangePSStateByRPWM"}},
        {"unicast, more data", 0x134, 2, 5, ps_on, {"IssuePSPoll"}},
        {"TX report full", 0x134, 3, 4, nullptr, {"ISR_TxrptCntFull_5934D"}},
        {"try done", 0x134, 3, 5, nullptr, {"ISR_TryDone_5934D"}},
        {"second TBTT", 0x124, 1, 5, nullptr, {"SAPPSTBTTHDL"}},
        {"timer 1", 0x13C, 0, 1, ps_on, {"PsBcnToProcess", "SAPPSTimeOutHDL"}},
        {"timer 2", 0x13C, 0, 2, ps_on, {"ChangePSStateByRPWM"}},
        {"timer 3, multi-slot",
         0x13C,
         0,
         3,
         [] { SysMib5934D.btc.multi_slot_cfg = 2; },
         {"BTypeTDMAMultiSlots_5934D", "BTypeTDMATBTThdl_5934D"}},
        {"timer 4",
         0x13C,
         0,
         4,
         [] {
             SysMib.BtTdmaParm.flags0 = TDMA_ENABLE;
             SysMib.BtTdmaParm.flags4 = TDMA_WIFI_AUTO_SLOT;
         },
         {"BT_TDMA_Slot_Operation_0and3_5934D(0)"}},
        {"timer 5",
         0x13C,
         1,
         3,
         [] { SysMib.PSParm.TrafficCheckArmed = 1; },
         {"CheckTrafficLeakage"}},
        {"second beacon early", 0x13C, 1, 4, nullptr, {"SAPPSEarlyHDL"}},
        {"P2P RF off", 0x13C, 2, 1, nullptr, {"ISR_P2PRFOff_5934D"}},
        {"P2P RF on", 0x13C, 2, 0, nullptr, {"ISR_P2PRFOn_5934D"}},
        {"aggregated beacon early",
         0x13C,
         3,
         4,
         nullptr,
         {"PSBcnAggEarlyProcess", "setwlanimr_5934D_ROM(2,2)", "PSBcnEarlyC2H(1)",
          "BTypeTDMABCNEarly_5934D", "InactivePSBCNAggEarlyHDL"}},
        {"null 0 sent", 0x13C, 3, 5, nullptr, {"ISR_TxNull0_5934D"}},
        {"null 1 sent", 0x13C, 3, 6, nullptr, {"ISR_TxNull1_5934D"}},
        {"timer 6", 0x13C, 3, 7, nullptr, {"BTypeTDMATimeOuthdl_5934D"}},
        {"timer 6, role change",
         0x13C,
         3,
         7,
         [] { SysMib.BtTdmaParm.flags27 = TDMA_BT_CHANGE_TYPE; },
         {"BTRoleChangeTimerHDL_5934D_ROM"}},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.setup) c.setup();
        wlan_rom_sim_clear();
        wlan_mac_sim_raise8(WLAN_MAC(c.status_reg + c.byte), uint8_t(1u << c.bit));
        EXPECT_TRUE(in_order(after_latch(), c.calls));
        EXPECT_EQ(mac8(c.status_reg + c.byte), 0);  // latched and cleared
        TearDown();
    }
    SetUp();
}

TEST_F(Isr, SignalsAndRegisterEffectsOfTheSmallSubHandlers)
{
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x01);  // timer 0: the software timers
    EXPECT_EQ(TaskBitMap, SIG_SW_TIMER);
    TaskBitMap = 0;
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0x02);  // C2H ready
    EXPECT_EQ(TaskBitMap, SIG_C2H);
    TaskBitMap = 0;

    wlan_mac_sim_poke8(WLAN_MAC(0x795), 0x06);
    wlan_mac_sim_poke8(WLAN_MAC(0x797), 0x00);
    wlan_mac_sim_raise8(WLAN_MAC(0x13E), 0x04);  // Bluetooth command: acknowledge both
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x795), 0x06), 2u);
    EXPECT_EQ(mac8(0x797) & 0x80, 0);  // set, then cleared again

    SysMib.P2PPSInfo.P2PPSPara = P2P_OFFLOAD_EN;
    SysMib.P2PPSInfo.bCTWPeriod = 1;
    SysMib.P2PPSInfo.bSpecCTWPeriod = 1;
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x40);  // CT-window end
    EXPECT_EQ(SysMib.P2PPSInfo.bCTWPeriod, 0);
    EXPECT_EQ(SysMib.P2PPSInfo.bSpecCTWPeriod, 0);

    // the special report goes to the C2H ring
    const uint8_t rpt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    wlan_mac_sim_push_report(rpt);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x02);
    EXPECT_EQ(wlan_rom_sim_count("C2HInQueue_5934D_ROM(3)"), 1u);
    EXPECT_EQ(TaskBitMap, SIG_C2H);
}

TEST_F(Isr, SeveralBitsAtOnceKeepTheTablesOrder)
{
    ps_on();
    // WLAN: set from the end of the table to its start, in one write of the hardware
    Int_Disable();
    wlan_mac_sim_raise8(WLAN_MAC(0x125), 0x20);
    wlan_mac_sim_raise8(WLAN_MAC(0x137), 0x32);  // 3.5, 3.4, 3.1
    wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x05);  // 2.2, 2.0
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x08);  // 0.3
    Int_Enable();
    EXPECT_TRUE(in_order(after_latch(),
                         {"TxPktInPSOn", "LeapyAPCount", "PSBcnEarlyProcess", "PSRxBcnProcess",
                          "ISR_TxrptCntFull_5934D", "ISR_TryDone_5934D", "SAPPSTBTTHDL"}));
    EXPECT_EQ(wlan_mac_sim_irq_calls(WLAN_IRQ_WLAN), 1u);

    wlan_rom_sim_clear();
    Int_Disable();
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0xE0);  // 3.7, 3.6, 3.5
    wlan_mac_sim_raise8(WLAN_MAC(0x13E), 0x03);  // 2.1 before 2.0
    wlan_mac_sim_raise8(WLAN_MAC(0x13D), 0x11);  // 1.4, RPWM
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x06);  // 0.2, 0.1
    Int_Enable();
    EXPECT_TRUE(in_order(
        after_latch(),
        {"SAPPSTimeOutHDL", "ChangePSStateByRPWM", "SetBcnEarlyAndTimeout_5934D_RAM(0,0,50,2)",
         "SAPPSEarlyHDL", "ISR_P2PRFOff_5934D", "ISR_P2PRFOn_5934D", "ISR_TxNull0_5934D",
         "ISR_TxNull1_5934D", "BTypeTDMATimeOuthdl_5934D"}));
    EXPECT_EQ(mac32(0x13C), 0u);
}

TEST_F(Isr, AMaskedBitIsNeitherHandledNorCleared)
{
    all_masks(0);
    wlan_reg_write8(WLAN_MAC(0x133), 0x10);  // only TX report full
    wlan_reg_write8(WLAN_MAC(0x13B), 0x20);  // only null 0 sent
    Int_Disable();
    wlan_mac_sim_raise8(WLAN_MAC(0x137), 0x30);  // TX report full and try done (masked)
    wlan_mac_sim_raise8(WLAN_MAC(0x13F), 0x60);  // null 0 and null 1 (masked)
    Int_Enable();
    EXPECT_EQ(wlan_rom_sim_count("ISR_TxrptCntFull_5934D"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("ISR_TryDone_5934D"), 0u);
    EXPECT_EQ(wlan_rom_sim_count("ISR_TxNull0_5934D"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("ISR_TxNull1_5934D"), 0u);
    EXPECT_EQ(mac8(0x137), 0x20);
    EXPECT_EQ(mac8(0x13F), 0x40);
}

TEST_F(Isr, AnH2CInterruptAt32kHzRaisesTheClockBeforeTheMailboxes)
{
    SysMib.PSParm.Enter32KHzPermission = 1;
    SysMib.PSParm.IsGoingTo32K = 1;
    wifi_is_enable = 0;
    wlan_mac_sim_poke32(WLANFW_REG_HMEBOX(0), 0x44332211u);
    wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0x01);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
    const std::vector<std::string> calls = [] {
        std::vector<std::string> all;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) all.push_back(wlan_rom_sim_call(i));
        return all;
    }();
    // the clock-up's low-power beacon reception, then the latch; the command queued after it
    EXPECT_TRUE(in_order(calls, {"LowPowerBcnRxOn", "UpdateISRWlan_5934D"}));
    EXPECT_EQ(SysMib.PSParm.IsGoingTo32K, 0);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(wlan_rtos_sim_wakelock(WLAN_WAKELOCK), 1);
    EXPECT_EQ(mac8(0x003) & 0x01, 0);
    ASSERT_NE(pH2CEvt->H2CWPtr, pH2CEvt->H2CRPtr);
    EXPECT_EQ(pH2CEvt->H2CFWBuff[0].Content[0], 0x11);
    EXPECT_EQ(TaskBitMap, SIG_H2C);
}

TEST_F(Isr, HostHaltRequestReachesTheHaltHookWithAllMasksCleared)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x1CF), 0x21);
    wlan_mac_sim_poke8(WLAN_MAC(0x083), 0x01);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x20);
    EXPECT_EQ(wlan_rom_sim_count("wlanfw_halt"), 1u);
    EXPECT_EQ(mac8(0x1CF), 0);
    EXPECT_EQ(mac32(0x130) | mac32(0x120) | mac32(0x138), 0u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(SysMib.IntHdl.wlanimr[i] | SysMib.IntHdl.wlanimr2[i] | SysMib.IntHdl.ftimr[i], 0);
    }
    EXPECT_EQ(mac8(0x083) & 0x01, 0);

    // bit 0 alone is only cleared
    SetUp();
    wlan_mac_sim_poke8(WLAN_MAC(0x1CF), 0x01);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x20);
    EXPECT_EQ(wlan_rom_sim_count("wlanfw_halt"), 0u);
    EXPECT_EQ(mac8(0x1CF), 0);
    EXPECT_EQ(mac32(0x130), 0xFFFFFFFFu);
}

TEST_F(Isr, RpwmAcknowledgesAndRestartsTheBeaconEarlyLearning)
{
    SysMib.PSParm.CurrentTimeOut = 7;
    SysMib.PSParm.RxBcnCount = 9;
    SysMib.PSParm.BcnEarlyShift = 3;
    wlan_mac_sim_poke8(WLAN_MAC(0x09C), 0x41);
    wlan_mac_sim_poke8(WLAN_MAC(0x12F), 0x05);
    wlan_mac_sim_raise8(WLAN_MAC(0x13D), 0x01);
    EXPECT_EQ(mac8(0x12F), 0x80);  // as a whole: its other bits not kept
    EXPECT_TRUE(in_order(after_latch(), {"SetPwrStateReg_5934D_RAM(0,1)", "InitBcnEarlyAdjustPID",
                                         "SetBcnEarlyAndTimeout_5934D_RAM(0,0,50,2)"}));
    EXPECT_EQ(SysMib.PSParm.BcnEnter32kMode, 1);
    EXPECT_EQ(SysMib.PSParm.CurrentTimeOut, 80);
    EXPECT_EQ(SysMib.PSParm.RxBcnCount, 0);
    EXPECT_EQ(SysMib.PSParm.BcnEarlyShift, 0);
    EXPECT_EQ(SysMib.pg_parm & 1, 0);

    // bit 4 allows power gating, bit 5 stops the beacon-early interrupts; a second ack clears
    wlan_mac_sim_poke8(WLAN_MAC(0x09C), 0x70);
    wlan_mac_sim_raise8(WLAN_MAC(0x13D), 0x01);
    EXPECT_EQ(mac8(0x12F), 0x00);
    EXPECT_EQ(SysMib.pg_parm & 1, 1);
    EXPECT_EQ(SysMib.PSParm.flags2 & 0x10, 0x10);
    EXPECT_EQ(mac8(0x132) & 0x03, 0);
    EXPECT_EQ(wlan_rom_sim_count("SetPwrStateReg_5934D_RAM(0,0)"), 1u);
}

TEST_F(Isr, TheMacsTimersRaiseTheFtInterruptWhenTheyExpire)
{
    SysMib.PSParm.ps_mode = 1;
    InitGTimer1ms_Ptr(0x154, 0, 0, 0, 5);     // timer 1, 5 ms
    InitGTimer32us_Ptr(0x158, 0, 0, 0, 100);  // timer 2, 3.2 ms
    wlan_mac_sim_advance_us(3000);
    EXPECT_EQ(wlan_rom_sim_count("ChangePSStateByRPWM"), 0u);
    wlan_mac_sim_advance_us(300);
    EXPECT_EQ(wlan_rom_sim_count("ChangePSStateByRPWM"), 1u);  // timer 2
    EXPECT_EQ(wlan_rom_sim_count("PsBcnToProcess"), 0u);
    wlan_mac_sim_advance_us(1800);
    EXPECT_EQ(wlan_rom_sim_count("PsBcnToProcess"), 1u);  // timer 1
    wlan_mac_sim_advance_us(10000);
    EXPECT_EQ(wlan_mac_sim_irq_calls(WLAN_IRQ_FT), 2u);  // each once

    // a masked timer's status waits until its line's mask enables it
    wlan_reg_write8(WLAN_MAC(0x138), 0x00);
    InitGTimer1ms_Ptr(0x150, 0, 0, 0, 1);
    wlan_mac_sim_advance_us(1000);
    EXPECT_EQ(mac8(0x13C), 0x01);
    EXPECT_EQ(TaskBitMap, 0);
    wlan_reg_write8(WLAN_MAC(0x138), 0x01);
    EXPECT_EQ(TaskBitMap, SIG_SW_TIMER);
}

TEST_F(Isr, TbttSchedulesTheTavoWowKeepAlive)
{
    SysMib.rwu_func_en = 0x40;
    SysMib.RWV2.Interval = 250;  // every third TBTT: counts 0, 1, 2, then sends
    SysMib.RWV2.AckLostLimit = 3;
    for (unsigned tbtt = 0; tbtt < 6; ++tbtt) wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);
    EXPECT_EQ(wlan_rom_sim_count("issueKeepAlivePkt"), 2u);
    EXPECT_EQ(SysMib.RWV2.IntervalCounter, 0);

    SysMib.RWV2.AckLostCount = 3;  // the limit: the host is woken instead
    for (unsigned tbtt = 0; tbtt < 3; ++tbtt) wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);
    EXPECT_EQ(wlan_rom_sim_count("issueKeepAlivePkt"), 2u);
    EXPECT_EQ(wlan_rom_sim_count("WakeUpHost_5934D(1)"), 1u);
    EXPECT_EQ(mac8(0x1C7), 0x31);

    SysMib.rwu_func_en = 0;
    for (unsigned tbtt = 0; tbtt < 6; ++tbtt) wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);
    EXPECT_EQ(wlan_rom_sim_count("issueKeepAlivePkt"), 2u);
}

}  // namespace
