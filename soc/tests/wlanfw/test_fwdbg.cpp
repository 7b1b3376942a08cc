// The debug shell "FWDBG" through the console stand-in: golden outputs of the sub-commands, the
// register and buffer windows it reaches, missing words, and the number parser.

#include <cstdio>
#include <string>
#include <vector>

#include "wlan_fwtest_sim.h"
#include "wlanfw_fixture.h"

namespace {

class FwdbgTest : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
        InitFuncPtrTable_5934D_RAM();
        NorFWdbgInit();
    }
    static std::string run(const char* line)
    {
        return wlan_console_sim_run(NormalFWdbgTable, 1, line);
    }
    static std::string hex8(uint32_t v)
    {
        char t[16];
        std::snprintf(t, sizeof t, "%08X", unsigned(v));
        return t;
    }
};

TEST_F(FwdbgTest, GoldenOutputs)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x10), 0x11223344u);
    wlan_mac_sim_poke32(0x40083000u, 0x12345678u);  // base band 0x800, direct
    wlan_phy_regs_sim_set_bb(0x800, 0xCAFEF00Du);
    wlan_mac_sim_poke32(0x40083840u, 0x0BADBEEFu);  // RF 0x3810, direct
    wlan_phy_regs_sim_set_rf(0, 4, 0x000A5A5Au);
    wlan_phy_regs_sim_set_rf(1, 4, 0x000B6B6Bu);
    wlan_mac_sim_poke8(0x400B0100u + 16u * 15u + 2u, 0x7E);
    struct Row {
        const char* line;
        std::string out;
    } rows[] = {
        {"FWDBG reg read dword 10", "\rReg read \r11223344\n"},
        {"fwdbg ReG read dword 0x10", "\rReg read \r11223344\n"},
        {"FWDBG reg read byte 11", "\rReg read \r00000033\n"},
        {"FWDBG reg read word 12", "\rReg read \r00001122\n"},
        {"FWDBG REG READ dword 10", ""},
        {"FWDBG reg read dword 800 -i", "\rReg read \rCAFEF00D\n"},
        {"FWDBG reg read dword 800", "\rReg read \r12345678\n"},
        {"FWDBG reg read dword 3810", "\rReg read \r0BADBEEF\n"},
        {"FWDBG reg read dword 3810 -i", "\rReg read \r000A5A5A\n"},
        {"FWDBG reg read dword 3C10 -i", "\rReg read \r000B6B6B\n"},
        {"FWDBG reg read long 10", "\rparam ERR!!!!!!! \n"},
        {"FWDBG reg dump 2 10", "\rReg dump\n \rstart/end addr should be 4-byte align!!!\n"},
        {"FWDBG reg dump 10 10", "\rReg dump\n \r\n"},
        {"FWDBG txrpt dump macid 10", "\rmacid ERR!!!!!!! \n"},
        {"FWDBG txrpt dump station 1", "\rparam ERR!!!!!!! \n"},
        {"FWDBG buf ab dump all", "\rparam ERR!!!!!!! \n"},
        {"FWDBG buf tx dump", "\rparam ERR!!!!!!! \n"},
        {"FWDBG nosuch 1 2", ""},
        // words left out match no keyword
        {"FWDBG", ""},
        {"FWDBG reg", ""},
        {"FWDBG reg read", "\rparam ERR!!!!!!! \n"},
        {"FWDBG reg write", "\rparam ERR!!!!!!! \n"},
        {"FWDBG buf", "\rparam ERR!!!!!!! \n"},
        {"FWDBG txrpt", "\rparam ERR!!!!!!! \n"},
        {"FWDBG txrpt dump", "\rparam ERR!!!!!!! \n"},
    };
    for (const Row& r : rows) EXPECT_EQ(run(r.line), r.out) << r.line;
    EXPECT_EQ(wlan_rom_sim_count("PHY_QueryBBReg_5934D_RAM(800)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PHY_QueryRFReg_5934D_RAM(0,4)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PHY_QueryRFReg_5934D_RAM(1,4)"), 1u);

    std::string txrpt = "\rdump macid f txrpt\n";
    for (unsigned i = 0; i < 16; ++i) txrpt += i == 2 ? "\r7e " : "\r 0 ";
    EXPECT_EQ(run("FWDBG txrpt dump macid f"), txrpt + "\r\n");
}

TEST_F(FwdbgTest, HelpListsTheFourSubCommands)
{
    std::string want = "\r----------------- FW DBG CMD HELP ------------------\n";
    for (const FW_COMMAND_TABLE& e : NormalFWCmdTable) want += std::string("\r") + e.msg + "\n";
    want += "\r----------------- FW DBG CMD END  ------------------\n";
    EXPECT_EQ(run("FWDBG ?"), want);
    EXPECT_STREQ(NormalFWdbgTable[0].cmd, "FWDBG");
    EXPECT_EQ(NormalFWdbgTable[0].func, &CmdFW);
}

TEST_F(FwdbgTest, DumpPrintsWordsInLinesOfFourWithThePageHeader)
{
    for (uint32_t a = 0; a < 0x100; a += 4) wlan_mac_sim_poke32(WLAN_MAC(a), 0xA0000000u + a);
    std::string want = "\rReg dump\n ";
    for (uint32_t a = 0; a < 0x100; a += 4) {
        if (a % 16 == 0) want += "\r\n";
        if (a == 0) want += "\rpage 0 :\n";
        want += "\r" + hex8(0xA0000000u + a) + " ";
    }
    want += "\r\n";
    EXPECT_EQ(run("FWDBG reg dump 0 100"), want);
    // page 1 starts with its header
    EXPECT_NE(run("FWDBG reg dump f0 110").find("\r\n\rpage 1 :\n"), std::string::npos);
}

TEST_F(FwdbgTest, WritesReachTheirWindowAndAreReadBackDirectly)
{
    EXPECT_EQ(run("FWDBG reg write word 30 beef"), "\rReg write \rbeef\n");
    EXPECT_EQ(mac32(0x30), 0xBEEFu);
    run("FWDBG reg write dword 900 1234 -i");
    EXPECT_EQ(wlan_phy_regs_sim_bb(0x900), 0x1234u);
    run("FWDBG reg write dword 3C08 55 -i");
    EXPECT_EQ(wlan_phy_regs_sim_rf(1, 2), 0x55u);
    run("FWDBG reg write dword 3808 66");
    EXPECT_EQ(wlan_mac_sim_peek32(0x40083820u), 0x66u);

    // the packet buffers, directly and through the access engine
    run("FWDBG buf tx write 10 a5a5a5a5 -i");
    EXPECT_EQ(wlan_mac_sim_peek32(0x40090010u), 0xA5A5A5A5u);
    EXPECT_EQ(wlan_rom_sim_count("PktBufAccessCtrl_5934D_ROM(69,1,2,f)"), 1u);
    EXPECT_EQ(run("FWDBG buf tx read 10 -i"), "\r0x      10=0xa5a5a5a5 \n");
    EXPECT_EQ(wlan_rom_sim_count("PktBufAccessCtrl_5934D_ROM(69,0,2,0)"), 1u);
    run("FWDBG buf rx write 20 01020304");
    EXPECT_EQ(wlan_mac_sim_peek32(0x400A0020u), 0x01020304u);
    EXPECT_EQ(run("FWDBG buf rx read 20"), "\r0x      20=0x 1020304 \n");
}

TEST_F(FwdbgTest, BufferDumpsCoverEveryPage)
{
    wlan_mac_sim_poke8(0x400A0000u + 63u * 256u + 255u, 0xAB);
    std::string rx = run("FWDBG buf rx dump all");
    std::string tx = run("FWDBG buf tx dump all");
    auto count = [](const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(rx, "\rRXBUF page "), 64u);
    EXPECT_EQ(count(tx, "\rTXBUF page "), 128u);
    EXPECT_NE(rx.find("\rRXBUF page 3f\n"), std::string::npos);
    EXPECT_EQ(rx.substr(rx.size() - 6), "\rab \r\n");
    std::string page = run("FWDBG buf rx dump page 3f");
    EXPECT_EQ(count(page, "\r\n"), 17u);  // before every sixteenth byte, and at the end
    EXPECT_EQ(page.rfind("\rRXBUF page 3f\n", 0), 0u);
}

TEST_F(FwdbgTest, SilentWithoutItsClassBit)
{
    ConfigDebug[CONFIG_DEBUG_ERR] &= ~DBG_CLASS_WLANFW_OFFLOAD;
    EXPECT_EQ(run("FWDBG ?"), "");
    EXPECT_EQ(run("FWDBG reg write dword 40 77"), "");
    EXPECT_EQ(mac32(0x40), 0x77u);
}

TEST_F(FwdbgTest, InitSetsTheControlBlock)
{
    NormalFWdbgCtl.ExecuteEsc = 0;
    NordbgHistoryBuf.wrPtr = 5;
    NormalFWdbgBuf.BufCount = 9;
    NorFWdbgInit();
    EXPECT_EQ(pNormalFWdbgCtl, &NormalFWdbgCtl);
    EXPECT_EQ(NormalFWdbgCtl.ExecuteEsc, 1u);
    EXPECT_EQ(NormalFWdbgCtl.ExecuteCmd, 0u);
    EXPECT_EQ(NormalFWdbgCtl.pCmdTbl, NormalFWCmdTable);
    EXPECT_EQ(NormalFWdbgCtl.CmdTblSz, 4u);
    EXPECT_EQ(NormalFWdbgCtl.pTmpLogBuf, &NormalFWdbgBuf);
    EXPECT_EQ(NormalFWdbgCtl.pTmpHistoryBuf, &NordbgHistoryBuf);
    EXPECT_EQ(NordbgHistoryBuf.wrPtr, 0u);
    EXPECT_EQ(NormalFWdbgBuf.BufCount, 0u);
}

// A name shorter than four bytes: only its own bytes are cleared after the command (the words
// of the console stand-in are exactly as long as they are, so a write past one is seen).
TEST_F(FwdbgTest, TheNameIsClearedWithinItsWord)
{
    char name[2] = {'?', 0};
    char* words[1] = {name};
    CmdFW(1, words);
    EXPECT_EQ(name[0], 0);
    char longer[6] = {'t', 'x', 'r', 'p', 't', 0};
    char* words2[1] = {longer};
    CmdFW(1, words2);
    EXPECT_EQ(std::string(longer, 4), std::string(4, '\0'));
    EXPECT_EQ(longer[4], 'T');
}

TEST(FwdbgStrtoul, Cases)
{
    struct Row {
        const char* text;
        uint32_t base;
        uint32_t value;
        int end;  // characters read, -1: the end pointer is not set
    } rows[] = {
        {"  +0x1F", 16, 31, 7},
        {"010", 0, 8, 3},
        {"0x", 16, 0, 2},
        {"0x", 0, 0, 2},
        {"1F", 16, 31, 2},
        {"0X1f", 0, 31, 4},
        {"12z", 10, 12, 2},
        {"\t\n 77", 8, 63, 5},
        {"", 16, 0, 0},
        {"zz", 36, 1295, 2},
        {"FFFFFFFF", 16, 0xFFFFFFFFu, 8},
        {"19", 8, 1, 1},
        {"+", 10, 0, 1},
    };
    for (const Row& r : rows) {
        char* end = reinterpret_cast<char*>(1);
        EXPECT_EQ(Strtoul(r.text, &end, r.base), r.value) << r.text;
        EXPECT_EQ(end, r.text + r.end) << r.text;
        EXPECT_EQ(Strtoul(r.text, nullptr, r.base), r.value) << r.text;
    }
    // value x base below value: 0, the end pointer untouched
    char* end = nullptr;
    EXPECT_EQ(Strtoul("100000000000", &end, 16), 0u);
    EXPECT_EQ(end, nullptr);
}

TEST(FwdbgText, Helpers)
{
    char t[] = "aZ-q9";
    StrUpr(t);
    EXPECT_STREQ(t, "AZ-Q9");
    EXPECT_EQ(prvStrCmp("REG", "REG"), 0u);
    EXPECT_EQ(prvStrCmp("REG", "RE"), 1u);
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(Isspace(char(c)), (c >= 9 && c <= 13) || c == 32 ? 1u : 0u) << c;
    uint8_t b[4] = {1, 2, 3, 4};
    CmdBufInitialize(b, 3, 0xEE);
    EXPECT_EQ(b[2], 0xEE);
    EXPECT_EQ(b[3], 4);
}

}  // namespace

namespace {

// The firmware's start-up readies the shell: after it the console reaches the sub-commands.
TEST_F(WlanfwTest, StartUpReadiesTheShell)
{
    pNormalFWdbgCtl = nullptr;
    std::memset(&NormalFWdbgCtl, 0, sizeof NormalFWdbgCtl);
    ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
    TaskInit_5934D();
    EXPECT_EQ(pNormalFWdbgCtl, &NormalFWdbgCtl);
    EXPECT_EQ(NormalFWdbgCtl.CmdTblSz, 4u);
    wlan_mac_sim_poke32(WLAN_MAC(0x44), 0xA1B2C3D4u);
    EXPECT_EQ(std::string(wlan_console_sim_run(NormalFWdbgTable, 1, "FWDBG REG read dword 44")),
              "\rReg read \rA1B2C3D4\n");
}

}  // namespace
