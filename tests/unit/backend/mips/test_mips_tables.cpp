// The MIPS back-end's rules that need no probe: the done test, the EJTAG register decodes, the
// Control-register tests, the PRId map, the model facts, the memory windows, the DejaGnu
// address rules, the address translations, the write check, the breakpoint channel look-up
// and the time-out message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_mips.h"

namespace {

class MipsTables : public testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
    }
    void TearDown() override
    {
        while (config[0].mc_header != nullptr) {
            ZOR_ADDR_LINK* n = config[0].mc_header;
            (void)zor_ep_addrlink_del(&config[0].mc_header, &n);
        }
        zor_ep_conf_set_defaults(0);
    }
};

// ---- the done word

TEST(MipsDoneWord, OnlyTheUpperHalfCounts)
{
    struct {
        unsigned int v;
        bool done;
    } rows[] = {
        {0x55550000u, true},  {0x5555FFFFu, true},  {0x55551234u, true},  {0x55540000u, false},
        {0x55560000u, false}, {0x00005555u, false}, {0xD5550000u, false}, {0u, false},
    };
    for (const auto& r : rows) EXPECT_EQ(zor_ep_mips_done(r.v), r.done) << std::hex << r.v;
}

// ---- EJTAG register decodes

TEST(MipsDecode, ImplementationRegisterVersion)
{
    struct {
        unsigned int imp;
        int ver;
    } rows[] = {
        {0x00000000u, 0},          {0x20004000u, 0x20000000}, {0x40000000u, 0x40000000},
        {0x60000000u, 0x60000000}, {0xA0004000u, 0x40000000},  // unknown: taken as 2.6
        {0x80000000u, 0x40000000}, {0xE0000000u, 0x40000000}, {0x1FFFFFFFu, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(zor_ep_probe_mips_ejtag_ver(r.imp), r.ver) << std::hex << r.imp;
}

TEST(MipsDecode, IdcodeCoreCode)
{
    struct {
        unsigned int idcode;
        unsigned int code;
        bool no_dma;
    } rows[] = {
        {0x0128100Du, 0x9580, true},   // part 0x1281 of maker 6: the in-house 9580
        {0x0128100Fu, 0x1281, false},  // the same part of maker 7
        {0x00000001u, 0x4000, false},  // the 4KEm/4KEp
        {0x00000003u, 0x0000, false}, {0x1E1B9A3Fu, 0xE1B9, false},
        {0xFFFFFFFFu, 0xFFFF, false},  // a dead chain
    };
    for (const auto& r : rows) {
        BOOL no_dma = 2;
        EXPECT_EQ(zor_ep_probe_mips_idcode_core(r.idcode, &no_dma), r.code) << std::hex << r.idcode;
        EXPECT_EQ(no_dma != 0, r.no_dma) << std::hex << r.idcode;
    }
}

TEST(MipsDecode, ControlRegisterTests)
{
    struct {
        unsigned int ctl;
        bool in_debug, triggered;
    } rows[] = {
        {0x0004C008u, true, false},                                // debug mode, polling on
        {0x00048008u, true, false},  {0x00048808u, false, true},   // took the break
        {0x00049008u, false, false},                               // EjtagBrk still pending
        {0x0004D808u, false, true},  {0x00008008u, false, false},  // no processor access
        {0x00040008u, false, false},                               // probe not enabled
        {0x00048000u, false, false},                               // not in debug mode
        {0xFFFFFFFFu, false, false},                               // a dead chain is neither
        {0x7FFFFFFFu, false, true},  {0u, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(zor_ep_mips_ctl_in_debug(r.ctl), r.in_debug) << std::hex << r.ctl;
        EXPECT_EQ(zor_ep_mips_ctl_triggered(r.ctl), r.triggered) << std::hex << r.ctl;
    }
}

// ---- the PRId map and the model facts

TEST(MipsPrid, MapRows)
{
    struct {
        unsigned int masked;
        unsigned int code;
        const char* text;
    } rows[] = {
        {0x0200, 0x9460, " Processor 9460"},
        {0xC000, 0x9460, "Processor 9460"},
        {0xC100, 0x9470, "Processor 9470"},
        {0xCD00, 0x9471, "Processor 9471"},
        {0xCF00, 0x9571, "Processor 9571"},
        {0xC600, 0x9580, "Processor 9580"},
        {0xD100, 0x9460, "Processor 9461"},
        {0xDC00, 0x9581, "Processor 9481 or 9581"},
        {0xDD00, 0x9470, "Processor 9470"},
        {0x9100, 0x4000, "Processor MIPS4KEm or MIPS4KEp"},
        {0x9300, 0x4024, "Processor MIPS24K"},
        {0x9500, 0x4034, "Processor MIPS34K"},
        {0x9700, 0x4074, "Processor MIPS74K"},
        {0x9900, 0x5004, "Processor MIPS1004K"},
        {0x9A00, 0x5074, "Processor MIPS1074K"},
        {0x0100, 0x401C, "Processor MIPS R2000 CPU\t\tISA I"},
        {0x2000, 0x401C, "Processor  QED R4600 Orion\tISA III"},
        {0x8700, 0x401C, "Processor  MIPS M4K ISA MIPS32r2 "},
        {0x9600, 0x401C, "Processor MIPS 24KE ISA MIPS32r2"},
    };
    for (const auto& r : rows) {
        const zor_ep_mips_prid_row* row = zor_ep_dbg_mips_prid_row(r.masked);
        ASSERT_NE(row, nullptr) << std::hex << r.masked;
        EXPECT_EQ(row->code, r.code) << std::hex << r.masked;
        EXPECT_STREQ(row->text, r.text);
    }
    for (unsigned int unlisted : {0x0000u, 0x0800u, 0x9400u, 0xFF00u, 0x9B00u})
        EXPECT_EQ(zor_ep_dbg_mips_prid_row(unlisted), nullptr) << std::hex << unlisted;
}

TEST(MipsModels, FactsByCode)
{
    struct {
        unsigned int fact;
        std::vector<unsigned int> codes;
    } rows[] = {
        {ZOR_EP_MIPS_CCTL_MEM, {0x9581, 0x9481, 0x9471, 0x9571, 0x9580, 0x9460, 0x9316}},
        {ZOR_EP_MIPS_IMEM_CMD_33_34, {0x9581, 0x9481}},
        {ZOR_EP_MIPS_TLB, {0x9581, 0x9481, 0x9571, 0x9580, 0x9471}},
        {ZOR_EP_MIPS_SMMU_PROBE, {0x9581, 0x9481}},
        {ZOR_EP_MIPS_KUSEG_40, {0x9470, 0x9480, 0x9460}},
        {ZOR_EP_MIPS_CP3_REGS, {0x9571, 0x9580, 0x9471, 0x9460, 0x9316}},
        {ZOR_EP_MIPS_MT, {0x4034}},
        {ZOR_EP_MIPS_TMOUT_VPE, {0x4034, 0x4074, 0x5074}},
        {ZOR_EP_MIPS_DMA_MODE,
         {0x9581, 0x9481, 0x9571, 0x9580, 0x9471, 0x9470, 0x9480, 0x9460, 0x9316}},
        {ZOR_EP_MIPS_KUSEG_TRANS, {0x9470, 0x9316}},
        {ZOR_EP_MIPS_SMMU_TRANS, {0x9581, 0x9481}},
    };
    const unsigned int all[] = {0x9316, 0x9460, 0x9470, 0x9471, 0x9480, 0x9481, 0x9571,
                                0x9580, 0x9581, 0x401C, 0x4000, 0x4024, 0x4034, 0x4074,
                                0x5004, 0x5074, 15,     0,      0xC09};
    for (const auto& r : rows)
        for (unsigned int code : all) {
            const bool want = std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end();
            EXPECT_EQ(zor_ep_dbg_mips_has(code, r.fact) != 0, want)
                << std::hex << "fact 0x" << r.fact << " code 0x" << code;
        }
}

// ---- memory windows

struct WindowRow {
    const char* name;
    int bank;  // 0, 1: DMEM banks; 2, 3: IMEM banks; 4: L2MEM
    unsigned int base, top;
    unsigned int addr;
    int len;
    bool hit;
};

TEST_F(MipsTables, WindowRules)
{
    const WindowRow rows[] = {
        {"dmem kseg0 alias", 0, 0x0, 0x3FFF, 0x80001000u, 4, true},
        {"dmem kseg1 alias", 0, 0x0, 0x3FFF, 0xA0001000u, 4, true},
        {"dmem not through 0x9xxxxxxx", 0, 0x0, 0x3FFF, 0x90001000u, 4, false},
        {"dmem 0x20 at 0x9FFFFFF0", 0, 0x0, 0x3FFF, 0x9FFFFFF0u, 0x20, false},
        {"starts below, ends inside", 0, 0x1000, 0x1FFF, 0x0F80, 0x100, true},
        {"starts below, ends beyond", 0, 0x1000, 0x1FFF, 0x0F80, 0x2000, false},
        {"ends at the top", 0, 0x1000, 0x1FFF, 0x0F00, 0x10FF, true},
        {"ends just past the top", 0, 0x1000, 0x1FFF, 0x0F00, 0x1101, false},
        {"ends at the base", 0, 0x1000, 0x1FFF, 0x0F00, 0x100, false},
        {"the top byte", 0, 0x1000, 0x1FFF, 0x1FFF, 1, true},
        {"past the top", 0, 0x1000, 0x1FFF, 0x2000, 1, false},
        {"bank 1 against its own base", 1, 0x20000, 0x2FFFF, 0x1FF00, 0x200, true},
        {"bank 1 through kseg1", 1, 0x20000, 0x2FFFF, 0xA0020010u, 4, true},
        {"imem kseg0", 2, 0x0, 0xFFFF, 0x80000100u, 4, true},
        {"imem 0x9xxxxxxx less bit 31", 2, 0x10000000u, 0x1000FFFFu, 0x90000100u, 4, true},
        {"imem not through kseg1", 2, 0x0, 0xFFFF, 0xA0000100u, 4, false},
        {"imem above 0x9FFFFFFF itself", 3, 0xB0000000u, 0xB000FFFFu, 0xB0000100u, 4, false},
        {"imem bank 1 itself", 3, 0x10000, 0x1FFFF, 0x10010, 4, true},
        {"l2mem kseg1", 4, 0x100000, 0x1FFFFF, 0xA0100000u, 8, true},
        {"l2mem 0x9xxxxxxx", 4, 0x100000, 0x1FFFFF, 0x90100000u, 8, false},
    };
    for (const WindowRow& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        zor_ep_conf& c = config[0];
        BOOL (*test)(unsigned int, int) = zor_ep_dbg_mips_dmem;
        switch (r.bank) {
            case 0:
                c.dmem_en = 1, c.dmem_base = r.base, c.dmem_top = r.top;
                // the other bank lies elsewhere
                c.dmem1_en = 1, c.dmem_base1 = 0x0FF00000u, c.dmem_top1 = 0x0FF0FFFFu;
                break;
            case 1:
                c.dmem_en = 1, c.dmem_base = 0x0FF00000u, c.dmem_top = 0x0FF0FFFFu;
                c.dmem1_en = 1, c.dmem_base1 = r.base, c.dmem_top1 = r.top;
                break;
            case 2:
                c.imem_en = 1, c.imem_base = r.base, c.imem_top = r.top;
                test = zor_ep_dbg_mips_imem;
                break;
            case 3:
                c.imem1_en = 1, c.imem_base1 = r.base, c.imem_top1 = r.top;
                test = zor_ep_dbg_mips_imem;
                break;
            default:
                c.l2mem_en = 1, c.l2mem_base = r.base, c.l2mem_top = r.top;
                test = zor_ep_dbg_mips_l2mem;
                break;
        }
        EXPECT_EQ(test(r.addr, r.len) != 0, r.hit);
        // A window that is not enabled never hits.
        c.dmem_en = c.dmem1_en = c.imem_en = c.imem1_en = 0;
        c.l2mem_en = false;
        EXPECT_FALSE(test(r.addr, r.len));
    }
}

// ---- DejaGnu test mode

TEST(MipsDejagnu, AddressRules)
{
    struct {
        unsigned int addr;
        bool allowed;
    } rows[] = {
        {0x80001000u, true},  {0x8CFFFFFFu, true},  {0x8D000000u, false}, {0x8FFFFFFFu, false},
        {0x90000000u, true},  {0x90FFFFFFu, true},  {0x91000000u, false}, {0x9FFFFFFFu, false},
        {0xA0000000u, true},  {0xAEFFFFFFu, true},  {0xAF000000u, false}, {0xB0000000u, true},
        {0xBF7FFFFFu, true},  {0xBF800000u, false}, {0xBF80FFFFu, false}, {0xBF810000u, true},
        {0xBFFEFFFFu, true},  {0xBFFF1234u, false}, {0xC0000000u, false}, {0xEFFFFFFFu, false},
        {0xF0000000u, false}, {0xFEFFFFFFu, false}, {0xFF000000u, true},  {0xFF0FFFFFu, true},
        {0xFF100000u, false}, {0xFF200000u, true},  {0xFF300000u, true},  {0xFF4FFFFFu, true},
        {0xFF500000u, false}, {0xFFFFFFFFu, false}, {0x00001000u, false}, {0x0000FFFFu, false},
        {0x7FFFFFFFu, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(zor_ep_dbg_mips_dejagnu_allowed(r.addr) != 0, r.allowed) << std::hex << r.addr;
}

// ---- address translations

TEST(MipsAddress, LoadAddressTranslation)
{
    struct {
        unsigned int in, out;
    } rows[] = {
        {0x00400000u, 0xA0400000u}, {0x0FFFFFFFu, 0xAFFFFFFFu}, {0x10000000u, 0x10000000u},
        {0x1FC00010u, 0xBFC00010u}, {0x1FCFFFFFu, 0xBFCFFFFFu}, {0x1FD00000u, 0x1FD00000u},
        {0x80000000u, 0x80000000u}, {0x00000000u, 0xA0000000u},
    };
    for (const auto& r : rows)
        EXPECT_EQ(zor_ep_dbg_mips_load_address_translation(r.in), r.out) << std::hex << r.in;
}

TEST_F(MipsTables, FixedTranslation)
{
    struct {
        unsigned int cpu;
        bool smmu;
        unsigned int in, out;
    } rows[] = {
        {0x4024, false, 0x80001000u, 0x00001000u}, {0x4024, false, 0xBFC00000u, 0x1FC00000u},
        {0x9470, false, 0xBFC00000u, 0x1FC00000u}, {0x9470, false, 0x00400000u, 0x40400000u},
        {0x9316, false, 0x7FFFFFFFu, 0xBFFFFFFFu}, {0x4024, false, 0x00400000u, 0x00400000u},
        {0x9581, false, 0x00400000u, 0x00400000u}, {0x9581, true, 0x00400000u, 0x40400000u},
        {0x9481, true, 0x00001000u, 0x40001000u},  {0x9471, true, 0x00001000u, 0x00001000u},
        {0x9470, false, 0xFF200000u, 0xFF200000u}, {0x4024, false, 0xFF200000u, 0xFF200000u},
        {0x9470, false, 0xC0000000u, 0xC0000000u},
    };
    for (const auto& r : rows) {
        config[0].cpu_type = r.cpu;
        config[0].smmu_enable = r.smmu;
        EXPECT_EQ(zor_ep_dbg_mips_tlb_trans(r.in), r.out)
            << std::hex << "cpu 0x" << r.cpu << " addr 0x" << r.in;
    }
}

TEST_F(MipsTables, WriteCheckRefusesReadOnlyRegions)
{
    auto region = [](unsigned long long base, unsigned long long top, int attrib) {
        ZOR_ADDR_LINK* n = zor_ep_addrlink_create(&config[0].mc_header);
        n->addr_base = base;
        n->addr_top = top;
        n->attrib = attrib;
    };
    EXPECT_TRUE(zor_ep_dbg_mips_addr_wr(0xBFC00010u));  // no regions at all
    region(0xBFC00000u, 0xBFFFFFFFu, 2);
    region(0x80000000u, 0x80FFFFFFu, 0);
    region(0x90000000u, 0x90000FFFu, 4);  // no access: the write check is about read-only only
    struct {
        unsigned int addr;
        bool ok;
    } rows[] = {{0xBFC00010u, false}, {0xBFC00000u, false}, {0xBFFFFFFFu, false},
                {0x80000010u, true},  {0xC0000000u, true},  {0x90000010u, true}};
    for (const auto& r : rows) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_dbg_mips_addr_wr(r.addr) != 0, r.ok) << std::hex << r.addr;
        const std::string out = testing::internal::GetCapturedStdout();
        char want[160];
        std::snprintf(want, sizeof want,
                      "Read only address:0x%08x can't be write into , please check the MC "
                      "setting in zor_probe0.cfg!\n",
                      r.addr);
        EXPECT_EQ(out, r.ok ? std::string() : std::string(want));
    }
    EXPECT_TRUE(zor_ep_dbg_mips_addr_vad(0xFFFFFFFFu));
}

TEST_F(MipsTables, FlashInitSetsEverySector)
{
    for (unsigned int& s : config[0].flash_sec_off) s = 7;
    zor_ep_dbg_mips_flash_init();
    for (unsigned int s : config[0].flash_sec_off) EXPECT_EQ(s, 0x10000u);
}

// ---- breakpoint channels

TEST_F(MipsTables, BreakpointChannelLookUp)
{
    unsigned int used[15] = {1, 0, 1, 1};
    unsigned int addr[15] = {0x80001000u, 0x80002000u, 0x80002000u, 0x80002000u};
    config[0].dsu_asid_ib[2] = 5;
    config[0].dsu_asid_ib[3] = 7;
    config[0].dsu_asid_db[3] = 5;
    struct {
        const char* name;
        unsigned int at;
        bool asid;
        unsigned int asid_v;
        bool get_tc;
        int tc, vpe;
        int ib, db;
    } rows[] = {
        {"the first channel in use", 0x80002000u, false, 0, false, 0, 0, 2, 2},
        {"a free channel is not found", 0x80003000u, false, 0, false, 0, 0, -1, -1},
        {"the ASID must match", 0x80002000u, true, 7, false, 0, 0, 3, -1},
        {"the data channels' own ASIDs", 0x80002000u, true, 5, false, 0, 0, 2, 3},
        {"a thread context names none", 0x80002000u, false, 0, true, 1, 0, -1, -1},
        {"TC 0 is fine", 0x80001000u, false, 0, true, 0, 0, 0, 0},
        {"a VPE names none", 0x80001000u, false, 0, false, 0, 1, -1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        gdb_cmd req{};
        req.get_asid = r.asid;
        req.asid = r.asid_v;
        req.get_tc = r.get_tc;
        req.tc_num = r.tc;
        req.get_vpe = r.vpe != 0;
        req.vpe_num = r.vpe;
        EXPECT_EQ(zor_ep_dbg_mips_find_bp_entry_ib(used, addr, 4, r.at, &req, 0), r.ib);
        EXPECT_EQ(zor_ep_dbg_mips_find_bp_entry_db(used, addr, 4, r.at, &req, 0), r.db);
    }
    // Only the first `max` channels are looked at.
    gdb_cmd req{};
    EXPECT_EQ(zor_ep_dbg_mips_find_bp_entry_ib(used, addr, 2, 0x80002000u, &req, 0), -1);
}

// ---- the time-out messages

TEST(MipsTimeOut, MessageTable)
{
    struct {
        int sel;
        const char* text;
        const char* log;
    } rows[] = {
        {1, "Read all register error , no response!", nullptr},
        {2, "Read target memory error , no response!", nullptr},
        {5, "Detach error, no response!", nullptr},
        {11, "Execute DRET command error , no response!", nullptr},
        {15, "Get TLB entry error , no response!", nullptr},
        {37, "Get TLB entry error , no response!", nullptr},  // the TLB dump reports as 15
        {19, "Dcache write back error , no response!", nullptr},
        {32, "Combined data write/read for script file error , no response!",
         "Combined data write/read for script file error, no response!"},
        {40, "Get TC&VPE total number error , no response!", nullptr},
        {41, "Get TC status error , no response!", nullptr},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(zor_ep_dbg_mips_tm_out_text(r.sel), r.text) << r.sel;
        EXPECT_STREQ(zor_ep_dbg_mips_tm_out_log(r.sel), r.log ? r.log : r.text) << r.sel;
    }
    for (int strange : {0, 17, 27, 28, 35, 36, 42, 43, 44, -1, 100})
        EXPECT_STREQ(zor_ep_dbg_mips_tm_out_text(strange), "No command error ,strange !")
            << strange;
    // Every selector from 1 to 41 other than the strange ones has a message of its own.
    for (int sel = 1; sel <= 41; ++sel) {
        if (sel == 17 || sel == 27 || sel == 28 || sel == 35 || sel == 36) continue;
        EXPECT_STRNE(zor_ep_dbg_mips_tm_out_text(sel), "No command error ,strange !") << sel;
    }
}

}  // namespace
