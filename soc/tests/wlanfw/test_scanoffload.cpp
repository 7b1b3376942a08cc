// The scan offload on the register model: H2C 0x86 through the mailbox, the survey driven by
// general timer 0's interrupts (the software timers' count-down on the common task), C2H 0x07
// at the driver, and the network-list match of probe responses from the receive FIFO.

#include <memory>
#include <string>
#include <vector>

#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

constexpr uint8_t kBoundary = 0x10;
constexpr uint8_t kProbePage = 2, kSurveyPage = 3, kSsidPage = 4;

uint32_t page_addr(uint8_t relative_page)
{
    return 0x40090000u + 128u * uint32_t(kBoundary + relative_page);
}

struct Entry {
    uint8_t channel, gain, dwell, probe;
};

// A probe response (fixed fields end at byte 36) with the elements given.
std::vector<uint8_t> probe_response(const std::vector<uint8_t>& elements)
{
    std::vector<uint8_t> f = {0x50, 0x00, 0, 0};
    for (int a = 0; a < 3; ++a)
        for (uint8_t b : {uint8_t(0x02), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0),
                          uint8_t(a == 0 ? 0x01 : 0xAA)})
            f.push_back(b);
    f.resize(36, 0);  // sequence control, timestamp, interval, capability
    f[32] = 0x64;
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

std::vector<uint8_t> ssid_element(const std::string& ssid)
{
    std::vector<uint8_t> e = {0, uint8_t(ssid.size())};
    for (char c : ssid) e.push_back(uint8_t(c));  // (an insert of the range trips GCC 12)
    return e;
}

class ScanOffload : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        InitInactivePS();
        std::memset(&surveyPara, 0, sizeof surveyPara);
        bScanStart = 0;
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
        wlan_mac_sim_poke8(WLAN_MAC(0x020), 0x04);
        wlan_mac_sim_poke8(WLAN_MAC(0x209), kBoundary);
        for (uint32_t reg : {0x130u, 0x120u, 0x138u}) wlan_reg_write32(WLAN_MAC(reg), 0xFFFFFFFFu);
        irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        Int_Enable();
        driver_ = std::make_unique<WlanDriverSim>();
        TaskBitMap = 0;
        // the probe request the host left
        wlan_mac_sim_poke8(page_addr(kProbePage), 24);
    }

    void TearDown() override
    {
        driver_.reset();
        WlanfwTest::TearDown();
    }

    void h2c86(uint8_t fun_en)
    {
        uint8_t p[7] = {fun_en, kProbePage, kSurveyPage, kSsidPage};
        ASSERT_TRUE(driver_->send(H2CID_D0_SCAN_OFFLOAD, p));
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        CommonTaskRound_5934D();
    }
    static void survey(std::vector<uint8_t> head, const std::vector<Entry>& entries)
    {
        head.resize(16, 0);
        for (const Entry& e : entries)
            for (uint8_t b : {e.channel, e.gain, e.dwell, e.probe}) head.push_back(b);
        for (size_t i = 0; i < head.size(); ++i)
            wlan_mac_sim_poke8(page_addr(kSurveyPage) + uint32_t(i), head[i]);
    }
    static void ssids(const std::vector<std::string>& list, std::vector<uint8_t> lengths = {})
    {
        if (lengths.empty())
            for (const std::string& s : list) lengths.push_back(uint8_t(s.size()));
        for (size_t i = 0; i < 3; ++i)
            wlan_mac_sim_poke8(page_addr(kSsidPage) + uint32_t(i),
                               i < lengths.size() ? lengths[i] : 0);
        uint32_t at = page_addr(kSsidPage) + 32;
        for (const std::string& s : list)
            for (char c : s) wlan_mac_sim_poke8(at++, uint8_t(c));
    }
    // Count-downs of the software timers through general timer 0's interrupt.
    static void ticks(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x01);
            CommonTaskRound_5934D();
        }
    }
    static std::vector<std::string> calls(const char* prefix)
    {
        std::vector<std::string> out;
        const std::string p = prefix;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) {
            const std::string c = wlan_rom_sim_call(i);
            if (c.compare(0, p.size(), p) == 0) out.push_back(c);
        }
        return out;
    }
    // The probe response through the receive FIFO, handed to the network-list match.
    static void on_air(const std::vector<uint8_t>& frame)
    {
        const int32_t at = wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr);
        ASSERT_GE(at, 0);
        onBeaconOrProbeRsp(uint16_t(at + 24), uint16_t(frame.size() + 4));
    }
    size_t c2h_scan_complete() const
    {
        size_t n = 0;
        for (const C2H_EVT_HDR& r : driver_->received()) {
            if (r.cmd_id != C2HID_SCAN_COMPLETE) continue;
            EXPECT_EQ(r.cmd_len, 7);
            for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(r.content[i], 0);
            ++n;
        }
        return n;
    }

    std::unique_ptr<WlanDriverSim> driver_;
};

TEST_F(ScanOffload, TheSurveyStepsTheChannelsAndReportsItsEnd)
{
    survey({3, 6, 1, 1, 0, 0, 0, 0, 0x5A},
           {{1, 3, 20, 1}, {6, 0, 30, 0}, {11, 2, 15, 1}, {0, 0, 40, 0}});
    wlan_mac_sim_poke8(WLAN_MAC(0xC50), 0xB3);
    wlan_mac_sim_poke8(WLAN_MAC(0xC58), 0x22);
    wlan_mac_sim_poke8(WLAN_MAC(0xE08), 0xA0);
    wlan_mac_sim_poke8(WLAN_MAC(0x608), 0xFF);
    wlan_mac_sim_poke8(WLAN_MAC(0x609), 0xFF);
    wlan_mac_sim_poke8(WLAN_MAC(0x6A0), 0x34);
    wlan_mac_sim_poke8(WLAN_MAC(0x6A1), 0x12);
    SetMediaStatus_5934D_ROM(0, 1);
    SysMib.PSParm.last_rpwm = 0x0C;
    h2c86(0x05);  // the survey with receive dropping
    EXPECT_EQ(mac8(0x631) & 0x40, 0x40);
    EXPECT_EQ(mac8(0x632) & 0x0F, 0x01);
    EXPECT_EQ(mac8(0x609) & 0x01, 0);
    EXPECT_EQ(mac8(0x608), 0x7F);
    EXPECT_EQ(mac8(0x286) & 0x04, 0x04);
    EXPECT_EQ(surveyPara.drop_set, 1);
    EXPECT_EQ(surveyPara.NumOfchannels, 3);
    EXPECT_EQ(surveyPara.ChannelOption, 0x5A);
    EXPECT_EQ(calls("setwlanimr_5934D_ROM(0,8)").size(), 1u);
    uint32_t left = 0;
    ASSERT_TRUE(wlan_rom_sim_sw_timer(3, &left));
    EXPECT_EQ(left, 10000u);
    EXPECT_EQ(SysMib.HwParm[0], 0x05);  // where the inactive power save finds it
    EXPECT_EQ(SysMib.HwParm[1], kBoundary + kProbePage);

    wlan_rom_sim_clear();
    ticks(10000);  // the survey starts
    EXPECT_EQ(bScanStart, 1);
    EXPECT_EQ(mac8(0x632) & 0x04, 0x04);
    EXPECT_EQ(mac8(0xC50), 0x97);
    EXPECT_EQ(mac8(0xC58), 0x17);
    EXPECT_EQ(mac8(0x6A0), 0x20);
    EXPECT_EQ(mac8(0x6A1), 0x01);
    EXPECT_EQ(calls("SetBWMode_N"), (std::vector<std::string>{"SetBWMode_N(0,0,1)"}));
    EXPECT_EQ(calls("SetPwrStateReg_5934D_RAM(2,2)").size(), 1u);
    EXPECT_NE(printed().find("\rSysMib.PSParm.last_rpwm = c \n"), std::string::npos);

    ticks(10);  // channel 1 with a probe request; the next entry's dwell follows
    EXPECT_EQ(mac8(0x633), 1);
    EXPECT_EQ(mac8(0xE08), 0xA3);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 1u);
    EXPECT_EQ(mac8(0x632) & 0x08, 0x08);
    ticks(30 + 15);
    EXPECT_EQ(mac8(0x633), 11);
    EXPECT_EQ(mac8(0xE08), 0xA2);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 2u);
    EXPECT_EQ(c2h_scan_complete(), 0u);
    ticks(39);
    EXPECT_EQ(c2h_scan_complete(), 0u);
    ticks(1);  // the index reached the channel count: the end
    EXPECT_EQ(c2h_scan_complete(), 1u);
    EXPECT_EQ(calls("SelectChannel"),
              (std::vector<std::string>{"SelectChannel(1,0,0,5a)", "SelectChannel(6,0,0,5a)",
                                        "SelectChannel(b,0,0,5a)", "SelectChannel(6,1,1,5a)"}));
    EXPECT_EQ(calls("StartSWTimer"),
              (std::vector<std::string>{"StartSWTimer(4,a)", "StartSWTimer(4,1e)",
                                        "StartSWTimer(4,f)", "StartSWTimer(4,28)"}));
    EXPECT_EQ(calls("SetBWMode_N").back(), "SetBWMode_N(1,1,0)");
    EXPECT_EQ(bScanStart, 0);
    EXPECT_EQ(mac8(0x632) & 0x04, 0);
    EXPECT_EQ(mac8(0x286) & 0x04, 0);
    EXPECT_EQ(surveyPara.drop_set, 0);
    EXPECT_EQ(mac8(0xC50), 0xB3);
    EXPECT_EQ(mac8(0xC58), 0x22);
    EXPECT_EQ(mac8(0x608), 0x7F);
    EXPECT_EQ(mac8(0x6A0), 0x34);
    EXPECT_EQ(mac8(0x6A1), 0);
    EXPECT_EQ(calls("SetPwrStateReg_5934D_RAM(2,c)").size(), 1u);
    EXPECT_EQ(calls("PS_S5ToS2State_5934D_ROM").size(), 1u);
    EXPECT_NE(printed().find("\rISSUE C2H\n"), std::string::npos);
    EXPECT_FALSE(wlan_rom_sim_sw_timer(4, nullptr));
}

TEST_F(ScanOffload, NoChannelsOrAChannelOutside1To14EndsTheSurveyAtOnce)
{
    struct Case {
        const char* name;
        uint8_t count;
        uint8_t channel;
    } cases[] = {{"no channels", 0, 1}, {"channel 0", 3, 0}, {"channel 15", 3, 15}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        survey({c.count}, {{c.channel, 0, 20, 1}});
        h2c86(0x01);
        ticks(10000 + 10);
        EXPECT_EQ(c2h_scan_complete(), 1u) << c.name;
        EXPECT_TRUE(calls("SelectChannel").empty()) << c.name;
        EXPECT_EQ(wlan_mac_sim_tx_count(), 0u) << c.name;
        EXPECT_EQ(bScanStart, 0) << c.name;
    }
}

TEST_F(ScanOffload, AZeroDwellTimeGoesToTheTimerUnchanged)
{
    survey({2}, {{1, 0, 0, 0}, {2, 0, 0, 0}});
    h2c86(0x01);
    ticks(10000 + 10);
    EXPECT_EQ(calls("StartSWTimer(4,0)").size(), 1u);
    ticks(1);  // the next count-down takes the next step
    EXPECT_EQ(calls("SelectChannel(2,").size(), 1u);
}

TEST_F(ScanOffload, HostPagesAtTheBufferEndStayInsideIt)
{
    // the last page: 255 channel entries and three SSIDs of 255 bytes reach past the buffer,
    // whose end the reads wrap at (a read outside the model's windows fails the test)
    const uint32_t last = 0x40090000u + 0x7F80u;
    // one page for all three: NumOfchannels and the SSID lengths in its first bytes
    for (uint32_t i = 0; i < 3; ++i) wlan_mac_sim_poke8(last + i, 0xFF);
    for (uint32_t i = 16; i < 128; i += 4) wlan_mac_sim_poke8(last + i, 1);  // channel 1
    const uint8_t rel = uint8_t(0xFF - kBoundary);
    uint8_t p[7] = {0x03, rel, rel, rel};
    ASSERT_TRUE(driver_->send(H2CID_D0_SCAN_OFFLOAD, p));
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
    CommonTaskRound_5934D();
    const NETWORK_LIST_INFO* nl =
        reinterpret_cast<const NETWORK_LIST_INFO*>(SysMib.NetworkListInfo);
    for (const PROFILE_SSID& prof : nl->Profile_SSID) EXPECT_EQ(prof.len, 32);
    surveyCmdHdl();
    for (unsigned step = 0; step < 256 && bScanStart; ++step) surveyTimerHdl();
    EXPECT_EQ(bScanStart, 0);
    CommonTaskRound_5934D();  // the C2H record to the driver
    EXPECT_EQ(c2h_scan_complete(), 1u);
}

TEST_F(ScanOffload, Rtd3LoadsTheSsidsAndStartsNoSurveyTimer)
{
    ssids({"home", std::string(40, 'x'), "office"});
    h2c86(0x03);
    EXPECT_FALSE(wlan_rom_sim_sw_timer(3, nullptr));
    EXPECT_EQ(mac8(0x632) & 0x03, 0x03);
    const NETWORK_LIST_INFO* nl =
        reinterpret_cast<const NETWORK_LIST_INFO*>(SysMib.NetworkListInfo);
    EXPECT_EQ(nl->Profile_SSID[0].len, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nl->Profile_SSID[0].ssid), 4), "home");
    EXPECT_EQ(nl->Profile_SSID[1].len, 32);  // 40 from the host, clamped
    // the third SSID stands where the host put it, behind all 40 bytes of the second
    EXPECT_EQ(nl->Profile_SSID[2].len, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nl->Profile_SSID[2].ssid), 6), "office");
    EXPECT_NE(printed().find("\rSSID len[0] = 4 \n"), std::string::npos);
    // the inactive power save restarts timer 3 from the same enables
    EXPECT_EQ(SysMib.HwParm[0] & 0x09, 0x01);
}

TEST_F(ScanOffload, AListedSsidWakesWith0x24AndStopsTheTimers)
{
    ssids({"home", "lab", "office"});
    h2c86(0x03);
    StartSWTimer(4, 50, surveyTimerHdl);  // a survey step pending
    wlan_rom_sim_clear();
    on_air(probe_response(ssid_element("homf")));  // a candidate that differs
    EXPECT_EQ(mac8(0x4FC), 1);
    EXPECT_EQ(mac8(0x1C7), 0);
    std::vector<uint8_t> el = {1, 4, 0x82, 0x84, 0x8B, 0x96};  // rates before the SSID
    const std::vector<uint8_t> ssid = ssid_element("office");
    el.insert(el.end(), ssid.begin(), ssid.end());
    on_air(probe_response(el));
    EXPECT_EQ(mac8(0x4FC), 2);
    EXPECT_EQ(mac8(0x1C7), WAKE_REASON_NETWORK_LIST);
    EXPECT_EQ(SysMib.wow_wake_state & 0x01, 0x01);
    EXPECT_FALSE(wlan_rom_sim_sw_timer(4, nullptr));
    EXPECT_EQ(calls("StopAllSWTimer").size(), 1u);
    EXPECT_EQ(calls("PS_S6ToS0State_5934D_ROM").size(), 1u);  // out of the inactive power save
    EXPECT_NE(printed().find("\rRTD3 SSID match wakeup \n"), std::string::npos);
    EXPECT_NE(printed().find("\rStop all SWTimer! \n"), std::string::npos);
}

TEST_F(ScanOffload, NetworkListOnlyMatchesKeepTheTimers)
{
    ssids({"lab"});
    h2c86(0x02);  // the SSIDs load with RTD3 only
    h2c86(0x09);  // then the survey and the network list, no RTD3: the profiles stay
    on_air(probe_response(ssid_element("lab")));
    EXPECT_EQ(mac8(0x1C7), WAKE_REASON_NETWORK_LIST);
    EXPECT_TRUE(calls("StopAllSWTimer").empty());
    EXPECT_TRUE(wlan_rom_sim_sw_timer(3, nullptr));
}

TEST_F(ScanOffload, FramesThatMatchNothing)
{
    ssids({"", "lab", std::string(32, 'z')}, {0, 3, 32});
    h2c86(0x03);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"an empty SSID, even against an empty profile", probe_response(ssid_element(""))},
        {"an SSID of 33 bytes", probe_response(ssid_element(std::string(33, 'z')))},
        {"no SSID element", probe_response({1, 1, 0x82})},
        {"no elements", probe_response({})},
        // the SSID element claims 3 bytes but 2 stand before the FCS
        {"an SSID running into the FCS", probe_response({0, 3, 'l', 'a'})},
    };
    for (const Case& c : cases) {
        on_air(c.frame);
        EXPECT_EQ(mac8(0x1C7), 0) << c.name;
        EXPECT_EQ(mac8(0x4FC), 0) << c.name;
    }
    EXPECT_EQ(getElementOffset(0, 0, 40), 0);
    EXPECT_EQ(SysMib.wow_wake_state & 0x01, 0);
}

TEST_F(ScanOffload, ElementOffsetsStayInsideTheElements)
{
    const std::vector<uint8_t> f =
        probe_response({1, 2, 0x82, 0x84, 0xDD, 1, 0x00, 0, 2, 'a', 'b'});
    const int32_t at = wlan_mac_sim_rx_inject(f.data(), uint32_t(f.size()), nullptr);
    ASSERT_GE(at, 0);
    const uint16_t frame = uint16_t(at + 24), len = uint16_t(f.size() + 4);
    EXPECT_EQ(getElementOffset(frame, 1, len), 36);
    EXPECT_EQ(getElementOffset(frame, 0xDD, len), 40);
    EXPECT_EQ(getElementOffset(frame, 0, len), 43);
    EXPECT_EQ(getElementOffset(frame, 0x30, len), 0);
    // one byte shorter, the SSID element would end in the FCS: it is not taken
    EXPECT_EQ(getElementOffset(frame, 0, uint16_t(len - 1)), 0);
}

TEST_F(ScanOffload, TheFifoFillSwitchesDropping)
{
    struct Case {
        uint16_t wp, rp;
        uint8_t before, after;
    } cases[] = {
        {0x3900, 0x0000, 0x04, 0x00}, {0x3801, 0x0000, 0x04, 0x00}, {0x3800, 0x0000, 0x00, 0x00},
        {0x0800, 0x0000, 0x00, 0x00}, {0x07FF, 0x0000, 0x00, 0x04}, {0x0001, 0x0000, 0x00, 0x04},
        {0x0000, 0x0000, 0x00, 0x00}, {0x0100, 0x3F00, 0x00, 0x04}, {0x0000, 0x0001, 0x04, 0x00},
    };
    for (const Case& c : cases) {
        wlan_mac_sim_poke8(WLAN_MAC(0x11C), uint8_t(c.wp));
        wlan_mac_sim_poke8(WLAN_MAC(0x11D), uint8_t(c.wp >> 8));
        wlan_mac_sim_poke8(WLAN_MAC(0x11E), uint8_t(c.rp));
        wlan_mac_sim_poke8(WLAN_MAC(0x11F), uint8_t(c.rp >> 8));
        wlan_mac_sim_poke8(WLAN_MAC(0x286), c.before);
        checkRXFIFOStatus();
        EXPECT_EQ(mac8(0x286) & 0x04, c.after) << std::hex << c.wp << " " << c.rp;
    }
}

}  // namespace
