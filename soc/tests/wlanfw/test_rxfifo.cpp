// The register model's receive FIFO (the injector and the drops), the capture of the frames the
// firmware sends from its reserved pages, the ROM's checksum routine and its software timers.

#include <vector>

#include "wlanfw_fixture.h"

namespace {

constexpr uint32_t kRxBuf = 0x400A0000u;

class RxFifo : public WlanfwTest {
   protected:
    static uint16_t mac16(uint32_t off) { return uint16_t(mac8(off) | mac8(off + 1) << 8); }
    static std::vector<uint8_t> rx_bytes(uint32_t pos, uint32_t n, uint32_t size = 0x4000)
    {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(wlan_mac_sim_peek8(kRxBuf + (pos + i) % size));
        return v;
    }
    static void drop_to(uint16_t ptr)
    {
        wlan_reg_write16(WLAN_MAC(0x284), ptr);
        wlan_reg_write8(WLAN_MAC(0x286), uint8_t(wlan_reg_read8(WLAN_MAC(0x286)) | 0x01u));
    }
};

TEST_F(RxFifo, InjectorWritesDescriptorFrameAndFcs)
{
    const std::vector<uint8_t> frame = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const uint8_t info[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                              0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
    wlan_rx_inject_opts_t o = {};
    o.drvinfo_units = 2;
    o.shift = 2;
    o.wake_flags = 0x80;
    o.pattern_idx = 3;
    o.p_drvinfo = info;
    ASSERT_EQ(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), &o), 0);
    const std::vector<uint8_t> d = rx_bytes(0, 24);
    EXPECT_EQ(d[0] | (d[1] & 0x3F) << 8, 13);  // the frame and its FCS
    EXPECT_EQ(d[2], 2);
    EXPECT_EQ(d[3], 2);
    EXPECT_EQ(d[15], 0x80);
    EXPECT_EQ(d[16], 3);
    EXPECT_EQ(rx_bytes(24, 16), std::vector<uint8_t>(info, info + 16));
    // the frame after the shift, then the CRC-32 of "123456789" least significant byte first
    std::vector<uint8_t> want = frame;
    for (uint8_t b : {0x26, 0x39, 0xF4, 0xCB}) want.push_back(b);
    EXPECT_EQ(rx_bytes(24 + 16 + 2, 13), want);
    // the next packet begins at the 8-byte aligned end: 24 + 16 + 2 + 13 = 55 -> 56
    EXPECT_EQ(mac16(0x11C), 56);
    EXPECT_EQ(mac16(0x11E), 0);
    EXPECT_EQ(mac8(0x287), 1);
    EXPECT_EQ(mac8(0x286) & 0x02, 0x02);  // the receive DMA idle
    EXPECT_EQ(mac8(0x134) & 0x08, 0x08);  // RX done
    ASSERT_EQ(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr), 56);
    EXPECT_EQ(mac8(0x287), 2);
}

TEST_F(RxFifo, DropFreesThePacketsBeforeThePointer)
{
    const std::vector<uint8_t> frame(30, 0x11);
    int32_t at[3];
    for (int32_t& a : at) a = wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr);
    ASSERT_EQ(at[1], 64);  // 24 + 34 -> 64
    ASSERT_EQ(at[2], 128);
    drop_to(uint16_t(at[2]));
    EXPECT_EQ(mac8(0x287), 1);
    EXPECT_EQ(mac16(0x11E), at[2]);
    EXPECT_EQ(wlan_mac_sim_rx_dropped(), 2u);
    drop_to(uint16_t(at[2] + 64));
    EXPECT_EQ(mac8(0x287), 0);
    EXPECT_EQ(wlan_mac_sim_rx_dropped(), 3u);
    // an empty FIFO reads where the next packet goes
    EXPECT_EQ(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr), 192);
    EXPECT_EQ(mac16(0x11E), 192);
}

TEST_F(RxFifo, PacketsWrapAtTheBoundaryAndAFullFifoRefuses)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x116), 0xFF);  // a FIFO of 256 bytes
    wlan_mac_sim_poke8(WLAN_MAC(0x11C), 0xF0);
    std::vector<uint8_t> frame(20);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(0x40 + i);
    ASSERT_EQ(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr), 0xF0);
    // descriptor 0xF0-0x107 wraps: the frame begins at 8
    EXPECT_EQ(rx_bytes(0xF0 + 24, 20, 256), frame);
    EXPECT_EQ(wlan_mac_sim_peek8(kRxBuf + 8), 0x40);
    EXPECT_EQ(mac16(0x11C), 0x20);        // 0xF0 + 48, past the boundary
    const std::vector<uint8_t> big(150);  // 184 bytes of the 208 left
    EXPECT_EQ(wlan_mac_sim_rx_inject(big.data(), uint32_t(big.size()), nullptr), 0x20);
    EXPECT_EQ(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), nullptr), -1);
    EXPECT_EQ(mac8(0x287), 2);
}

TEST_F(RxFifo, TransmissionsSnapshotTheReadiedPage)
{
    const uint32_t page = 0x40090000u + 5u * 128u;
    wlan_mac_sim_poke8(page, 3);
    for (uint8_t i = 0; i < 3; ++i) wlan_mac_sim_poke8(page + 40 + i, uint8_t(0xC0 + i));
    EXPECT_EQ(IssueRsvdPagePacketSetting_5934D_ROM(5, 1, 8, 13), 5u * 128u);
    EXPECT_EQ(wlan_mac_sim_tx_count(), 0u);
    wlan_reg_write8(WLAN_MAC(0x41F), 0x20);
    wlan_mac_sim_poke8(page + 40, 0xEE);     // later changes leave the sent frame alone
    wlan_reg_write8(WLAN_MAC(0x41F), 0x10);  // not a start
    ASSERT_EQ(wlan_mac_sim_tx_count(), 1u);
    wlan_tx_frame_t f;
    ASSERT_TRUE(wlan_mac_sim_tx_frame(0, &f));
    EXPECT_EQ(f.page, 5);
    EXPECT_EQ(std::vector<uint8_t>(f.p_frame, f.p_frame + f.len),
              (std::vector<uint8_t>{0xC0, 0xC1, 0xC2}));
    EXPECT_FALSE(wlan_mac_sim_tx_frame(1, &f));
}

TEST_F(RxFifo, ChecksumsOfTheKeepAlivePacket)
{
    // IPv4 192.168.0.1 -> 192.168.0.199, UDP 0x1234 -> 0x0035 with 4 payload bytes
    const uint8_t pkt[] = {0x45, 0x00, 0x00, 0x20, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xAA,
                           0xAA, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7, 0x12, 0x34,
                           0x00, 0x35, 0x00, 0x0C, 0x55, 0x55, 0x01, 0x02, 0x03, 0x04};
    const uint16_t pos = 0x100;
    for (size_t i = 0; i < sizeof pkt; ++i) wlan_mac_sim_poke8(WLAN_TXPKT_WINDOW + pos + i, pkt[i]);
    updateCheckSumVer2_Ptr(0, pos, 9);
    updateCheckSumVer2_Ptr(17, pos, 9);
    auto at = [&](unsigned i) { return wlan_mac_sim_peek8(WLAN_TXPKT_WINDOW + pos + i); };
    // both sums (RFC 1071) come out as all ones, the UDP one over the pseudo header
    uint32_t sum = 0;
    for (unsigned i = 0; i < 20; i += 2) sum += uint32_t(at(i)) << 8 | at(i + 1);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    sum = 0xC0A8 + 0x0001 + 0xC0A8 + 0x00C7 + 17 + 12;
    for (unsigned i = 20; i < 32; i += 2) sum += uint32_t(at(i)) << 8 | at(i + 1);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(at(10) << 8 | at(11), 0xB8B4);
}

TEST_F(RxFifo, SoftwareTimersRunTheirHandlerAtThePeriod)
{
    static int fired;
    fired = 0;
    StartSWTimer(3, 2, [] { ++fired; });
    StartSWTimer(4, 0, [] { fired += 10; });
    SWTimerCountDown_5934D_ROM();
    EXPECT_EQ(fired, 10);  // period 0: at the next count-down
    uint32_t left = 0;
    EXPECT_TRUE(wlan_rom_sim_sw_timer(3, &left));
    EXPECT_EQ(left, 1u);
    SWTimerCountDown_5934D_ROM();
    EXPECT_EQ(fired, 11);
    EXPECT_FALSE(wlan_rom_sim_sw_timer(3, nullptr));
    StartSWTimer(3, 5, [] { ++fired; });
    StopAllSWTimer();
    for (int i = 0; i < 6; ++i) SWTimerCountDown_5934D_ROM();
    EXPECT_EQ(fired, 11);
}

}  // namespace
