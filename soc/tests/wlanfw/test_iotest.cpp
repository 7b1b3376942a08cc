// The IO-path self-tests on the register model: the suite passes, a stuck bit fails its test
// and is listed, the loop count and the early stop, the CAM word-0 mask and the packet-buffer
// engine's failure.

#include <string>

#include "wlan_fwtest_sim.h"
#include "wlanfw_fixture.h"

namespace {

// Runs the IO tests directly on the register model, with no bench or interrupts. Faults are
// planted as stuck bits or failing engine accesses, and the checks use the printed text and the
// return values.
class IoTest : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
    }
    // Runs the suite as the debug command would, with the loop count as text, and returns just
    // this run's output. The word is copied into w because the command takes writable text.
    static std::string iopath(const char* count)
    {
        std::string w = count;
        char* words[2] = {&w[0], nullptr};
        wlan_rtos_sim_clear_printed();
        IOPATHTest(words);
        return printed();
    }
    static size_t count(const std::string& s, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }
    // The text expected at the very end of a run. The numbers are printed in hexadecimal, and 0xF
    // stands for the fifteen tests.
    static std::string closing(unsigned loops, unsigned fails)
    {
        char t[160];
        std::snprintf(t, sizeof t,
                      "\r\n\nIOPATH test finish!\nTotal test item number 0xF!\n"
                      "\rTotal test loop number 0x%X\n\rTotal fail item count 0x%X\n",
                      loops, fails);
        return t;
    }
};

TEST_F(IoTest, AllFifteenPassOnTheModel)
{
    const std::string out = iopath("3");
    EXPECT_EQ(count(out, "test fail"), 0u) << out;
    EXPECT_EQ(count(out, "fail items"), 0u);
    EXPECT_EQ(count(out, "th test start! count=3 \n"), 3u);
    EXPECT_NE(out.find("\r0x2th test start! count=3 \n"), std::string::npos);
    EXPECT_NE(out.find("\rMACREG_IOTEST======>\n"), std::string::npos);
    EXPECT_NE(out.find("\rNANBCNRPT_IOTEST<======\n"), std::string::npos);
    EXPECT_EQ(count(out, "BACAMINDIRECT_IOTEST"), 0u);  // no entry or exit lines
    EXPECT_EQ(out.substr(out.size() - closing(3, 0).size()), closing(3, 0));
    EXPECT_EQ(iopath_fail_total, 0u);
    EXPECT_EQ(wlan_rom_sim_count("PHY_InitBBRFRegDef_5934D"), 1u);
    // the indirect engine moved every group of both areas, both ways
    EXPECT_EQ(wlan_pktbuf_sim_accesses(), 3u * 2u * 2u * 64u);
}

TEST_F(IoTest, AStuckBitFailsItsTestAndIsListed)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x1C8), 0x40);
    // Bit 0 always reads 0. The test reads 0x40 and writes 0x41, but gets 0x40 back, which is the
    // pair of values it reports.
    wlan_mac_sim_stick8(WLAN_MAC(0x1C8), 0x01, 0x00);
    const std::string out = iopath("1");
    EXPECT_NE(out.find("\rMAC REG IO test fail, address=0x1C8\n\rvalEx=0x40, "
                       "\rvalNow=valEx+1=0x40\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\nfail items: \r0x1, \r\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - closing(1, 1).size()), closing(1, 1));

    // a stuck byte of the RX buffer's test area: the round trip fails, test 5 is listed
    wlan_mac_sim_stick8(WLAN_MAC(0x1C8), 0, 0);
    // Here bit 7 is stuck at 1, while the next line holds a whole byte at 0.
    wlan_mac_sim_stick8(0x400A3E05u, 0x80, 0x80);
    wlan_mac_sim_stick8(0x40081810u, 0xFF, 0x00);  // and the BA CAM
    const std::string two = iopath("2");
    EXPECT_EQ(count(two, "\r\nfail items: \r0x5, \r0xD, \r\n"), 2u) << two;
    // Two failing tests in each of two loops make 4. The one failure of the earlier run is not
    // included, so the total starts afresh with each run.
    EXPECT_EQ(iopath_fail_total, 4u);
    EXPECT_EQ(count(two, "\rBACAM direct IO test fail, offset=0x10\n"), 2u);
}

TEST_F(IoTest, LoopCount)
{
    // With no loops the closing text is the entire output.
    EXPECT_EQ(iopath("0"), closing(0, 0));
    // 65537 is 0x10001, and just the low 16 bits count, which leaves one loop.
    std::string once = iopath("65537");
    EXPECT_EQ(count(once, "th test start!"), 1u);
    EXPECT_EQ(once.substr(once.size() - closing(1, 0).size()), closing(1, 0));
    // 0x55 in 0x1A0 ends the suite after the current loop; the requested count is printed
    wlan_mac_sim_poke8(WLAN_MAC(0x1A0), 0x55);
    std::string stopped = iopath("5");
    EXPECT_EQ(count(stopped, "th test start!"), 1u);
    EXPECT_EQ(stopped.substr(stopped.size() - closing(5, 0).size()), closing(5, 0));
}

TEST_F(IoTest, AByteAt0xFFWrapsToZero)
{
    // The tests add 1 to what they read, so 0xFF must come back as 0x00. A comparison against
    // 0x100 would report a failure here.
    wlan_mac_sim_poke8(WLAN_MAC(0x08C), 0xFF);
    wlan_mac_sim_poke8(0x400A3E00u, 0xFF);
    EXPECT_EQ(MACREG_IOTEST(), 1u);
    EXPECT_EQ(RXFFBYTE_IOTEST(), 1u);
    EXPECT_EQ(mac8(0x08C), 0x00);
    EXPECT_EQ(wlan_mac_sim_peek8(0x400A3E00u), 0x00);
}

TEST_F(IoTest, CamWordZeroMaskForEntriesFourAndUp)
{
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Row {
        uint16_t addr;
        // 0xFFFF80FF lacks bits 8 to 14. The rows show this for word 0 of entries 4 and 31, but
        // not for entry 3 or for word 1 of entry 4. An address is the entry times 8 plus the word.
        uint32_t read_back;
    } rows[] = {{0 * 8 + 0, 0xFFFFFFFFu},  {3 * 8 + 0, 0xFFFFFFFFu}, {4 * 8 + 0, 0xFFFF80FFu},
                {31 * 8 + 0, 0xFFFF80FFu}, {4 * 8 + 1, 0xFFFFFFFFu}, {3 * 8 + 6, 0xFFFFFFFFu}};
    for (const Row& r : rows) {
        WriteSECCAM_IOTEST(r.addr, ones);
        uint8_t out[4] = {};
        ReadSECCAM_IOTEST(r.addr, out);
        const uint32_t v =
            out[0] | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
        EXPECT_EQ(v, r.read_back) << r.addr;
        // Reads the same word through the direct window: entry 4, word 0 is address 32 and lies at
        // 0x40081A80. The bits are therefore missing in the memory itself, not just in the
        // indirect read.
        EXPECT_EQ(wlan_mac_sim_peek32(0x40081A00u + 4u * r.addr), r.read_back) << r.addr;
    }
    // every entry in turn passes the indirect test
    for (unsigned e = 0; e < 32; ++e) EXPECT_EQ(SECCAMINDIRECT_IOTEST(), 1u) << e;
}

TEST_F(IoTest, APacketBufferEngineFailureEndsTheRoundTrip)
{
    wlan_pktbuf_sim_fail(1);
    wlan_rtos_sim_clear_printed();
    EXPECT_EQ(RxbufRWTest(), 0u);
    EXPECT_EQ(printed(), "\rRXFF RW 0x140 indirect read fail, dump rxff !\n");
    wlan_pktbuf_sim_fail(3);
    wlan_rtos_sim_clear_printed();
    EXPECT_EQ(TxbufRWTest(), 0u);
    EXPECT_EQ(printed(), "\rTXFF RW 0x140 indirect read fail, dump txff !\n");
    // the TX area starts at the page boundary in 0x209
    wlan_mac_sim_poke8(WLAN_MAC(0x209), 0x10);
    wlan_rom_sim_clear();
    EXPECT_EQ(TxbufRWTest(), 1u);
    // The boundary 0x10 puts the first group at 0x100, and 64 groups end at 0x13F, which the next
    // line checks for the write direction.
    EXPECT_EQ(wlan_rom_sim_count("PktBufAccessCtrl_5934D_ROM(69,0,100,0)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PktBufAccessCtrl_5934D_ROM(69,1,13f,ff)"), 1u);
}

TEST_F(IoTest, TheNamedOnlyTests)
{
    EXPECT_EQ(BBINDIRECT_IOTEST(), 1u);
    EXPECT_EQ(BBDIRECT_IOTEST(), 1u);
    EXPECT_EQ(RFREG_IOTEST(), 1u);
    EXPECT_EQ(mac8(0x002) & 3u, 3u);
    EXPECT_EQ(mac8(0x01F), 7u);
    EXPECT_EQ(wlan_phy_regs_sim_rf(1, 0x18), 1u);
    wlan_phy_regs_sim_stuck_bb(0x928);
    wlan_rtos_sim_clear_printed();
    EXPECT_EQ(BBINDIRECT_IOTEST(), 0u);
    EXPECT_NE(printed().find("\rBB indirect IO test fail, address=0x928\n"), std::string::npos);
    ConfigDebug[CONFIG_DEBUG_ERR] &= ~DBG_CLASS_WLANFW_OFFLOAD;
    wlan_rtos_sim_clear_printed();
    // The class bit silences the message only; the return value still reports the stuck register.
    EXPECT_EQ(BBINDIRECT_IOTEST(), 0u);
    EXPECT_EQ(printed(), "");
}

}  // namespace
