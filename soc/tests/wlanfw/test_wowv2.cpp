// TavoWoW version 2 on the register model: the host's pages through H2C 0x84, the keep-alives
// the TBTT interrupt sends (taken from the transmit capture), the acknowledgement and wake-up
// patterns of received UDP packets (through the receive FIFO), the lost-acknowledgement wake.

#include <memory>
#include <vector>

#include "wlan_driver_sim.h"
#include "wlanfw_fixture.h"

namespace {

constexpr uint8_t kBoundary = 0x20;
constexpr uint8_t kInfoPage = 4, kKeepAlivePage = 5, kAckPage = 7, kWakePage = 8;
const uint8_t kStationIp[4] = {192, 168, 1, 10};
const uint8_t kServerIp[4] = {10, 0, 0, 1};

uint32_t page_addr(uint8_t relative_page)
{
    return 0x40090000u + 128u * uint32_t(kBoundary + relative_page);
}

// An IPv4/UDP packet behind a data frame's header and the LLC/SNAP header.
std::vector<uint8_t> udp_frame(const uint8_t src[4], const uint8_t dst[4], uint16_t sport,
                               uint16_t dport, uint16_t ip_id, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> f = {0x08, 0x01, 0, 0};  // data, To DS
    for (int a = 0; a < 3; ++a)
        for (uint8_t b :
             {uint8_t(0x02), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0xAA - a)})
            f.push_back(b);
    f.push_back(0);
    f.push_back(0);
    for (uint8_t b : {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}) f.push_back(b);
    const uint16_t udp_len = uint16_t(8 + payload.size());
    const uint16_t total = uint16_t(20 + udp_len);
    const uint8_t ip[20] = {0x45,
                            0,
                            uint8_t(total >> 8),
                            uint8_t(total),
                            uint8_t(ip_id >> 8),
                            uint8_t(ip_id),
                            0x40,
                            0,
                            64,
                            17,
                            0,
                            0,
                            src[0],
                            src[1],
                            src[2],
                            src[3],
                            dst[0],
                            dst[1],
                            dst[2],
                            dst[3]};
    f.insert(f.end(), ip, ip + 20);
    for (uint8_t b : {uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8), uint8_t(dport),
                      uint8_t(udp_len >> 8), uint8_t(udp_len), uint8_t(0), uint8_t(0)})
        f.push_back(b);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

constexpr unsigned kIpAt = 24 + 8;  // the IPv4 header in these frames

class WowV2 : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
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
        uint8_t p[7] = {0, 0, 0, kInfoPage, kKeepAlivePage, kAckPage, kWakePage};
        ASSERT_TRUE(driver_->send(H2CID_AOAC_RSVDPAGE2, p));
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        CommonTaskRound_5934D();
        keep_alive_ = udp_frame(kStationIp, kServerIp, 0x1F90, 0x2710, 0x1234, {'k', 'a'});
        put_packet(kKeepAlivePage, keep_alive_);
        info(250, 3, 2, 2);
        pattern(kAckPage, {0xAC, 0x4B});
        pattern(kWakePage, {0x57, 0x4B});
    }

    void TearDown() override
    {
        driver_.reset();
        WlanfwTest::TearDown();
    }

    static void put_packet(uint8_t page, const std::vector<uint8_t>& frame)
    {
        const uint32_t at = page_addr(page);
        wlan_mac_sim_poke8(at, uint8_t(frame.size()));
        wlan_mac_sim_poke8(at + 1, uint8_t(frame.size() >> 8));
        for (size_t i = 0; i < frame.size(); ++i)
            wlan_mac_sim_poke8(at + 40 + uint32_t(i), frame[i]);
    }
    static void info(uint16_t interval, uint16_t limit, uint16_t ack_size, uint16_t wake_size)
    {
        const uint16_t words[5] = {interval, 60, limit, ack_size, wake_size};
        for (unsigned i = 0; i < 5; ++i) {
            wlan_mac_sim_poke8(page_addr(kInfoPage) + 2 * i, uint8_t(words[i]));
            wlan_mac_sim_poke8(page_addr(kInfoPage) + 2 * i + 1, uint8_t(words[i] >> 8));
        }
    }
    static void pattern(uint8_t page, std::vector<uint8_t> bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            wlan_mac_sim_poke8(page_addr(page) + uint32_t(i), bytes[i]);
    }
    static void enable()
    {
        SysMib.rwu_func_en = 0x41;  // remote wake-up and version 2, as H2C 0x81 leaves them
        TavoWoWLANVer2_hdl(1);
    }
    static void tbtts(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            wlan_mac_sim_raise8(WLAN_MAC(0x136), 0x02);
            CommonTaskRound_5934D();
        }
    }
    // A received frame's IPv4 header position.
    static uint16_t receive(const std::vector<uint8_t>& frame)
    {
        const int32_t at = wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr);
        EXPECT_GE(at, 0);
        return uint16_t(at + 24 + kIpAt);
    }
    static std::vector<uint8_t> sent(size_t i)
    {
        wlan_tx_frame_t f;
        if (!wlan_mac_sim_tx_frame(i, &f)) return {};
        return std::vector<uint8_t>(f.p_frame, f.p_frame + f.len);
    }

    std::unique_ptr<WlanDriverSim> driver_;
    std::vector<uint8_t> keep_alive_;
};

TEST_F(WowV2, TheHandlerReadsTheInformationTheKeepAliveAndThePatterns)
{
    enable();
    const TAVOWOW_VER2_INFO& v = SysMib.RWV2;
    EXPECT_EQ(v.Interval, 250);
    EXPECT_EQ(v.KAPktSize, 60);
    EXPECT_EQ(v.AckLostLimit, 3);
    EXPECT_EQ(v.IPIdentifier, 0x1234);
    EXPECT_EQ(std::vector<uint8_t>(v.NIC_IPv4, v.NIC_IPv4 + 4),
              std::vector<uint8_t>(kStationIp, kStationIp + 4));
    EXPECT_EQ(v.NIC_UDPport[0], 0x1F);
    EXPECT_EQ(v.NIC_UDPport[1], 0x90);
    EXPECT_EQ(v.AckPattern[0], 0xAC);
    EXPECT_EQ(v.WakeupPattern[1], 0x4B);

    // off reads nothing; disabling with bit 6 set clears the state and the pages
    SysMib.RWV2.Interval = 7;
    TavoWoWLANVer2_hdl(0);
    EXPECT_EQ(SysMib.RWV2.Interval, 7);
    disableTavoWowLanVer2();
    EXPECT_EQ(SysMib.RWV2.Interval, 0);
    EXPECT_EQ(SysMib.Wow.page2.loc_KeepAlivePkt, 0);
    EXPECT_EQ(SysMib.rwu_func_en, 0x01);
    SysMib.RWV2.Interval = 7;
    disableTavoWowLanVer2();  // bit 6 clear: nothing to reset
    EXPECT_EQ(SysMib.RWV2.Interval, 7);
}

TEST_F(WowV2, PatternSizesFromTheHostAreClampedToTheArrays)
{
    info(250, 3, 0xFFFF, 40);
    std::vector<uint8_t> ack(64, 0xA5), wake(64, 0x5A);
    pattern(kAckPage, ack);
    pattern(kWakePage, wake);
    enable();
    const TAVOWOW_VER2_INFO& v = SysMib.RWV2;
    EXPECT_EQ(v.AckPatternSize, 32);
    EXPECT_EQ(v.WakeupPatternSize, 32);
    EXPECT_EQ(std::vector<uint8_t>(v.AckPattern, v.AckPattern + 32),
              std::vector<uint8_t>(32, 0xA5));
    EXPECT_EQ(std::vector<uint8_t>(v.WakeupPattern, v.WakeupPattern + 32),
              std::vector<uint8_t>(32, 0x5A));
    EXPECT_EQ(v.IntervalCounter, 0);  // behind the arrays: untouched
}

TEST_F(WowV2, KeepAlivesGoOutEveryIntervalOver100PlusOneTbtts)
{
    struct Case {
        uint16_t interval;
        unsigned period;  // TBTTs between keep-alives
    } cases[] = {{250, 3}, {100, 2}, {99, 1}, {0, 1}, {1000, 11}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        info(c.interval, 0, 2, 2);
        enable();
        std::vector<unsigned> at;
        for (unsigned t = 1; t <= 3 * c.period; ++t) {
            const size_t before = wlan_mac_sim_tx_count();
            tbtts(1);
            if (wlan_mac_sim_tx_count() != before) at.push_back(t);
        }
        EXPECT_EQ(at, (std::vector<unsigned>{c.period, 2 * c.period, 3 * c.period}))
            << "Interval " << c.interval;
        EXPECT_EQ(SysMib.RWV2.AckLostCount, 3) << "Interval " << c.interval;
    }
}

TEST_F(WowV2, ConsecutiveKeepAlivesCarryTheNextIdentifications)
{
    enable();
    tbtts(6);
    ASSERT_EQ(wlan_mac_sim_tx_count(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> f = sent(i);
        ASSERT_EQ(f.size(), keep_alive_.size());
        const uint16_t id = uint16_t(0x1234 + 1 + i);
        EXPECT_EQ(f[kIpAt + 4], id >> 8);
        EXPECT_EQ(f[kIpAt + 5], id & 0xFF);
        // the header's sum (RFC 1071) is all ones after the checksum renewal
        uint32_t sum = 0;
        for (unsigned b = 0; b < 20; b += 2) sum += uint32_t(f[kIpAt + b]) << 8 | f[kIpAt + b + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, 0xFFFFu);
        EXPECT_NE(f[kIpAt + 26] | f[kIpAt + 27], 0);  // a UDP checksum is there
    }
    EXPECT_EQ(mac8(0x632) & 0x20, 0x20);
    EXPECT_EQ(wlan_rom_sim_count("IssueRsvdPagePacketSetting_5934D_ROM(25,1,8,d)"), 2u);
    EXPECT_EQ(wlan_rom_sim_count("updateCheckSumVer2_5934D_ROM(11,"), 2u);
}

TEST_F(WowV2, ABusyManagementQueueSendsNothing)
{
    enable();
    wlan_rom_sim_set_tx_busy(1);
    tbtts(3);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 0u);
    EXPECT_EQ(mac8(0x632) & 0x20, 0x20);
    EXPECT_EQ(SysMib.RWV2.AckLostCount, 0);
    EXPECT_EQ(SysMib.RWV2.IPIdentifier, 0x1234);
}

TEST_F(WowV2, TheAckPatternClearsTheLostCount)
{
    enable();
    tbtts(6);
    ASSERT_EQ(SysMib.RWV2.AckLostCount, 2);
    const uint16_t ip = receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F90, 1, {0xAC, 0x4B}));
    EXPECT_EQ(checkNICIPv4Ver2(ip), 1);
    EXPECT_EQ(checkNICUDPPortVer2(ip), 1);
    EXPECT_EQ(OnAckPattern(ip), 1);
    EXPECT_EQ(SysMib.RWV2.AckLostCount, 0);
    EXPECT_EQ(mac8(0x632) & 0x40, 0x40);
    EXPECT_NE(printed().find("\rack pattern match!! \n"), std::string::npos);

    // another address, another port, another payload
    const uint8_t other_ip[4] = {192, 168, 1, 11};
    EXPECT_EQ(checkNICIPv4Ver2(receive(udp_frame(kServerIp, other_ip, 0x2710, 0x1F90, 1, {0}))), 0);
    EXPECT_EQ(
        checkNICUDPPortVer2(receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F91, 1, {0}))), 0);
    SysMib.RWV2.AckLostCount = 2;
    EXPECT_EQ(
        OnAckPattern(receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F90, 1, {0xAC, 0x4C}))),
        0);
    EXPECT_EQ(SysMib.RWV2.AckLostCount, 2);
}

TEST_F(WowV2, AnEmptyAckPatternAnswersNothing)
{
    info(250, 3, 0, 2);
    enable();
    SysMib.RWV2.AckLostCount = 1;
    EXPECT_EQ(OnAckPattern(receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F90, 1, {0, 0}))),
              0);
    EXPECT_EQ(SysMib.RWV2.AckLostCount, 1);
    EXPECT_NE(printed().find("\rack pattern size = 0!! \n"), std::string::npos);
}

TEST_F(WowV2, TheWakeUpPatternWakesTheHostWith0x30)
{
    enable();
    const uint32_t toggles = wlan_mac_sim_writes(WLAN_MAC(0x14D));
    EXPECT_EQ(
        OnWakeUpPktVer2(receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F90, 1, {0x57, 0x4C}))),
        0);
    EXPECT_NE(printed().find("\rOnWakeUpPktVer2: check Rxbuff false 0x1 th byte\rvalue = 0x4c\n"
                             "\r_NON_WAKEUP_PATTERN \n"),
              std::string::npos);
    EXPECT_EQ(mac8(0x1C7), 0);
    // only the first two bytes count
    EXPECT_EQ(OnWakeUpPktVer2(
                  receive(udp_frame(kServerIp, kStationIp, 0x2710, 0x1F90, 1, {0x57, 0x4B, 0xEE}))),
              1);
    EXPECT_EQ(mac8(0x1C7), WAKE_REASON_V2_PATTERN);
    EXPECT_EQ(mac8(0x632) & 0x80, 0x80);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x14D)), toggles + 1);
    EXPECT_EQ(SysMib.rwu_func_en & 0x40, 0);  // the wake ends version 2
}

TEST_F(WowV2, TheLostLimitWakesWith0x31AndLimit0NeverDoes)
{
    info(250, 2, 2, 2);  // a keep-alive every 3 TBTTs, 2 may go unanswered
    enable();
    tbtts(6);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 2u);
    EXPECT_EQ(mac8(0x1C7), 0);
    const uint32_t toggles = wlan_mac_sim_writes(WLAN_MAC(0x14D));
    tbtts(3);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 2u);
    EXPECT_EQ(mac8(0x1C7), WAKE_REASON_V2_ACK_LOST);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x14D)), toggles + 1);
    tbtts(9);  // the wake switched version 2 off
    EXPECT_EQ(wlan_mac_sim_tx_count(), 2u);

    TearDown();
    SetUp();
    info(250, 0, 2, 2);
    enable();
    tbtts(30);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 10u);
    EXPECT_EQ(mac8(0x1C7), 0);
}

}  // namespace
