// The register model, the mask-ROM stand-in and the mailbox writer: what the firmware's tests
// rely on them for.

#include <string>
#include <vector>

#include "wlan_h2c_host.h"
#include "wlanfw_fixture.h"

namespace {

std::vector<std::string> g_faults;

class Model : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        g_faults.clear();
    }
    static void catch_faults()
    {
        wlan_mac_sim_set_fault_handler([](const char* m) { g_faults.push_back(m); });
    }
};

TEST_F(Model, AccessOutsideTheWindowsIsAFaultNamingTheAddress)
{
    catch_faults();
    wlan_reg_write32(WLAN_MAC(0x4000), 1);  // just past the MAC block
    (void)wlan_reg_read8(0x40084000u);
    (void)wlan_reg_read8(0x400A3FFFu);  // last byte of the RX buffer: inside
    ASSERT_EQ(g_faults.size(), 5u);     // four bytes written, one read
    EXPECT_EQ(g_faults[0], "write outside the register windows at 0x40084000");
    EXPECT_EQ(g_faults[4], "read outside the register windows at 0x40084000");
}

TEST_F(Model, StatusRegistersClearByWritingOnes)
{
    for (uint32_t off : {0x134u, 0x124u, 0x13Cu}) {
        wlan_mac_sim_poke32(WLAN_MAC(off), 0xF0F0F0F0u);
        wlan_reg_write32(WLAN_MAC(off), 0x30303030u);
        EXPECT_EQ(mac32(off), 0xC0C0C0C0u) << std::hex << off;
    }
    wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0x1F);
    wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x04);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID), 0x1B);
    wlan_reg_write32(WLAN_MAC(0x130), 0x12345678u);  // a plain register keeps what is written
    EXPECT_EQ(mac32(0x130), 0x12345678u);
}

TEST_F(Model, BitZeroOf020ClearsItselfAndAStuckPollFailsNamingTheAddress)
{
    wlan_reg_write8(WLAN_MAC(0x020), 0x01);
    EXPECT_EQ(wlan_reg_read8(WLAN_MAC(0x020)) & 1, 1);
    EXPECT_TRUE(wlan_reg_poll(WLAN_MAC(0x020), 1, 1, 0, WLAN_POLL_FOREVER, 1));
    EXPECT_EQ(wlan_mac_sim_now_us(), 2u);

    catch_faults();
    wlan_mac_sim_stick8(WLAN_MAC(0x020), 0x01, 0x01);
    wlan_reg_write8(WLAN_MAC(0x020), 0x01);
    EXPECT_FALSE(wlan_reg_poll(WLAN_MAC(0x020), 1, 1, 0, WLAN_POLL_FOREVER, 0));
    ASSERT_EQ(g_faults.size(), 1u);
    EXPECT_NE(g_faults[0].find("at 0x40080020"), std::string::npos) << g_faults[0];
}

TEST_F(Model, BoundedPollCountsItsReadsOnTheVirtualClock)
{
    wlan_mac_sim_stick8(WLAN_MAC(0x1B3), 0x80, 0x80);
    EXPECT_FALSE(wlan_reg_poll(WLAN_MAC(0x1B3), 1, 0x80, 0, 2000, 10));
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x1B3)), 2000u);
    EXPECT_EQ(wlan_mac_sim_now_us(), 19990u);
    EXPECT_EQ(os_sim_now_ms(), 19u);  // whole milliseconds moved the OS layer's clock
    wlan_mac_sim_stick8(WLAN_MAC(0x1B3), 0, 0);
    wlan_reg_write8(WLAN_MAC(0x1B2), 2);  // HIOE command: busy for a while, then ready
    EXPECT_EQ(wlan_reg_read8(WLAN_MAC(0x1B3)) & 0x80, 0x80);
    EXPECT_TRUE(wlan_reg_poll(WLAN_MAC(0x1B3), 1, 0x80, 0, 2000, 10));
}

// Handlers that note their call and take every status bit (write 1 to clear).
void wlan_line_handler(void*)
{
    wlan_rom_sim_note("WLAN_INT_HDL_RAM_5934D");
    wlan_reg_write32(0x40080134u, wlan_reg_read32(0x40080134u));
    wlan_reg_write32(0x40080124u, wlan_reg_read32(0x40080124u));
}

void ft_line_handler(void*)
{
    wlan_rom_sim_note("FT_INT_HDL_RAM_5934D");
    wlan_reg_write32(0x4008013Cu, wlan_reg_read32(0x4008013Cu));
}

TEST_F(Model, InterruptIsDeliveredOnlyWhileItsLineIsEnabled)
{
    irq_register(wlan_line_handler, 26, nullptr, 6);
    irq_register(ft_line_handler, 27, nullptr, 6);
    wlan_reg_write32(WLAN_MAC(0x138), 0x00000001u);
    Int_Disable();
    wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x01);
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x01);  // not enabled by its mask (0x130 = 0)
    EXPECT_EQ(wlan_mac_sim_irq_calls(27), 0u);
    Int_Enable();  // pending status is delivered now
    EXPECT_EQ(wlan_mac_sim_irq_calls(27), 1u);
    EXPECT_EQ(wlan_mac_sim_irq_calls(26), 0u);
    EXPECT_EQ(mac8(0x13C), 0);                // the handler took it
    wlan_reg_write32(WLAN_MAC(0x130), 0x01);  // the mask enables the waiting WLAN status
    EXPECT_EQ(wlan_mac_sim_irq_calls(26), 1u);
    EXPECT_EQ(wlan_rom_sim_count("FT_INT_HDL_RAM_5934D"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("WLAN_INT_HDL_RAM_5934D"), 1u);
}

TEST_F(Model, InInterruptIsTrueOnlyInsideAHandler)
{
    EXPECT_EQ(wlan_reg_in_interrupt(), 0u);
    uint32_t inside = 0;
    wlan_mac_sim_run_isr([](void* p) { *static_cast<uint32_t*>(p) = wlan_reg_in_interrupt(); },
                         &inside);
    EXPECT_EQ(inside, 1u);
    EXPECT_EQ(wlan_reg_in_interrupt(), 0u);
}

TEST_F(Model, TsfReadsTheMicrosecondClock)
{
    DelayUs(1234567);
    EXPECT_EQ(wlan_reg_read32(WLAN_MAC(0x560)), 1234567u);
    EXPECT_EQ(os_sim_now_ms(), 1234u);
}

TEST_F(Model, MacHeaderLengths)
{
    struct Case {
        uint8_t fc0, fc1, len;
    };
    // IEEE 802.11-2020 9.2: data 24, four addresses +6, QoS +2, +HTC (Order) +4
    const Case cases[] = {
        {0x08, 0x01, 24}, {0x08, 0x03, 30}, {0x88, 0x01, 26}, {0x88, 0x03, 32},
        {0x88, 0x81, 30}, {0x88, 0x83, 36}, {0x08, 0x81, 24}, {0x80, 0x00, 24},
        {0x80, 0x80, 28}, {0x48, 0x11, 24}, {0xC8, 0x11, 26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMACHeaderLen_5934D_ROM(c.fc0, c.fc1, 0), c.len)
            << std::hex << int(c.fc0) << " " << int(c.fc1);
}

TEST_F(Model, RomRoutinesDoTheirWork)
{
    InitFuncPtrTable_5934D_RAM();
    wlan_mac_sim_poke8(0x400A3FFFu, 0x5A);
    wlan_mac_sim_poke8(0x400A0001u, 0xA5);
    EXPECT_EQ(ReadRxBuff_5934D_ROM(0x3FFE, 1), 0x5A);
    EXPECT_EQ(ReadRxBuff_5934D_ROM(0xFFFF, 2), 0xA5);  // the 16-bit sum wraps to 1
    EXPECT_EQ(ReadRxBuff_5934D_ROM(0x3FFF, 2), 0xA5);  // and so does the buffer
    EXPECT_EQ(IssueRsvdPagePacketSetting_5934D_ROM(5, 1, 0, 0), 640);

    setwlanimr_5934D_ROM(2, 0x81);
    clrwlanimr_5934D_ROM(2, 0x01);
    setftimr_5934D_ROM(1, 0x06);
    EXPECT_EQ(mac8(0x132), 0x80);
    EXPECT_EQ(SysMib.IntHdl.wlanimr[2], 0x80);
    EXPECT_EQ(mac8(0x139), 0x06);
    EXPECT_EQ(SysMib.IntHdl.ftimr[1], 0x06);

    EXPECT_EQ(GetMediaStatus_5934D_ROM(9), 0);
    SetMediaStatus_5934D_ROM(9, 1);
    EXPECT_EQ(GetMediaStatus_5934D_ROM(9), 1);
    EXPECT_EQ(SysMib.MediaStatus.bConnected[1], 0x02);

    InitGTimer1ms_Ptr(0x154, 0, 0, 0, 12);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), 12000u);
    EXPECT_EQ(std::string(wlan_rom_sim_call(wlan_rom_sim_call_count() - 1)),
              "InitGTimer1ms_5934D_ROM(154,0,0,0,c)");
}

TEST_F(Model, MailboxWriterFillsBoxesInOrderAndNeverOverwrites)
{
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    const uint8_t p[7] = {1, 2, 3, 4, 5, 6, 7};
    for (uint8_t id = 0x60; id < 0x64; ++id) EXPECT_EQ(wlan_h2c_host_send(&host, id, p), 1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX_VALID), 0x1F);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX(2)), 0x03020162u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLANFW_REG_HMEBOX_EXT(2)), 0x07060504u);
    EXPECT_EQ(wlan_h2c_host_send(&host, 0x70, p), 0);  // box 0 still valid
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX(0)), 0x60);
    wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x01);  // the firmware took box 0
    EXPECT_EQ(wlan_h2c_host_send(&host, 0x70, p), 1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLANFW_REG_HMEBOX(0)), 0x70);
}

}  // namespace
