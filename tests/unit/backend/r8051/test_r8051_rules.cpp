// The 8051 back-end's pure rules: the scan routine's control bytes per generation, the capture
// alignment by length, and the IR lengths a connection record describes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zor_ep_dbg_r8051_ocds.h"

namespace {

struct Ctl2Case {
    unsigned gen;
    BOOL ctnus, write, data_ins, up;
    unsigned char expect;
};

TEST(R8051Scan, ControlBytePerGenerationKindAndUpdate)
{
    const Ctl2Case cases[] = {
        // continuous two-part scan
        {31, 1, 1, 0, 0, 0x80},
        {31, 1, 0, 0, 0, 0x80},
        {32, 1, 1, 0, 0, 0xC0},
        {32, 1, 0, 0, 0, 0x80},
        {33, 1, 1, 0, 0, 0xC0},
        // data-scan writes
        {31, 0, 1, 1, 1, 0xCA},
        {31, 0, 1, 1, 0, 0xEA},
        {32, 0, 1, 1, 1, 0xEA},
        {32, 0, 1, 1, 0, 0xCA},
        {33, 0, 1, 1, 1, 0xEA},
        // instruction scans
        {31, 0, 1, 0, 1, 0x4A},
        {31, 0, 1, 0, 0, 0x6A},
        {32, 0, 1, 0, 1, 0x6A},
        {32, 0, 1, 0, 0, 0x4A},
        {33, 0, 1, 0, 0, 0x4A},
        // reads carry no update bit
        {31, 0, 0, 1, 1, 0x8A},
        {32, 0, 0, 1, 0, 0x8A},
        {31, 0, 0, 0, 1, 0x0A},
        {33, 0, 0, 0, 0, 0x0A},
    };
    for (const Ctl2Case& c : cases) {
        str_ejtag_wr req{};
        req.reg_num = 10;
        req.ctnus_dr_scan = c.ctnus;
        req.write = c.write;
        req.data_ins = c.data_ins;
        req.up_or_not = c.up;
        EXPECT_EQ(zor_ep_probe_r8051xc2_ctl2(&req, c.gen), c.expect)
            << "gen " << c.gen << " ctnus " << c.ctnus << " write " << c.write << " dr "
            << c.data_ins << " up " << c.up;
    }
}

TEST(R8051Scan, CaptureRightAlignedToTheLength)
{
    // Read registers 36..39 holding 0x89ABCDEF (39 the most significant byte).
    const unsigned char rd[4] = {0xEF, 0xCD, 0xAB, 0x89};
    const struct {
        unsigned n, expect;
    } cases[] = {
        {2, 0x89u >> 6},     {4, 0x8},       {8, 0x89},        {11, 0x89AB >> 5}, {16, 0x89AB},
        {23, 0x89ABCD >> 1}, {24, 0x89ABCD}, {32, 0x89ABCDEF}, {40, 0x1234},  // above 32: the old
                                                                              // value stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor_ep_probe_r8051xc2_align(rd, c.n, 0x1234), c.expect) << "n " << c.n;
}

TEST(R8051Chain, LengthsFromTheConnectionRecord)
{
    struct Case {
        uint64_t pre_len, pre_n, dev, post_len, post_n;
        BOOL ok;
        int lens[6];
    } cases[] = {
        {10, 3, 4, 0, 0, 1, {3, 3, 4, 4, 0, 0}},
        {0, 3, 4, 0, 0, 1, {4, 0, 0, 0, 0, 0}},  // only one of the two: no TAP before
        {10, 0, 4, 0, 0, 1, {4, 0, 0, 0, 0, 0}},
        {5, 1, 4, 9, 2, 1, {5, 4, 4, 5, 0, 0}},
        {0, 0, 4, 0, 3, 1, {4, 0, 0, 0, 0, 0}},
        {30, 15, 4, 0, 0, 1, {2, 2, 2, 2, 2, 2}},  // 16 TAPs in all: the limit
        {32, 16, 4, 0, 0, 0, {}},                  // 17 TAPs: refused
        {4, 2, 4, 40, 14, 0, {}},
        {0x100000000ull | 10, 3, 4, 0, 0, 1, {3, 3, 4, 4, 0, 0}},  // low 32 bits only
    };
    for (const Case& c : cases) {
        MonConf_s conf{};
        conf.PreIRLen = c.pre_len;
        conf.PreDevNum = c.pre_n;
        conf.DevIRLen = c.dev;
        conf.PostIRLen = c.post_len;
        conf.PostDevNum = c.post_n;
        int lens[16];
        for (int& l : lens) l = -1;
        ASSERT_EQ(zor_ep_r8051xc2_chain_lengths(&conf, lens), c.ok) << c.pre_n << "/" << c.post_n;
        if (!c.ok) {
            for (int l : lens) EXPECT_EQ(l, -1) << "a refused record leaves the list";
            continue;
        }
        for (int i = 0; i < 6; ++i) EXPECT_EQ(lens[i], c.lens[i]) << "entry " << i;
    }
}

TEST(R8051Ocds, RegisterTables)
{
    EXPECT_STREQ(OCDS_REG[0], "ocdsctrl");
    EXPECT_STREQ(OCDS_REG[ZOR_R8051_OCDSBPD1 + 5 * 7 + 4 - 64], "ocdsbpc8");
    EXPECT_STREQ(OCDS_REG[110 - 64], "idcode");
    EXPECT_STREQ(OCDS_REG[111 - 64], "ocdsmemacc");
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned g = 70 + 5 * k - 64;
        EXPECT_EQ(OCDS_LEN[g], 8);
        EXPECT_EQ(OCDS_LEN[g + 2], 23);
        EXPECT_EQ(OCDS_LEN[g + 3], 23);
    }
    EXPECT_EQ(OCDS_LEN[0], 11);
    EXPECT_EQ(OCDS_LEN[3], 24);
    EXPECT_EQ(OCDS_LEN[5], 4);
    EXPECT_EQ(OCDS_LEN[46], 32);
    EXPECT_EQ(zor_r8051_nrr_word(64, 0x14, 0), 0x1480u);
    EXPECT_EQ(zor_r8051_nrr_word(65, 0, 1), 0x83u);
}

}  // namespace

#include "zor_ep_dbg_r8051_seq.h"

namespace {

TEST(R8051Seq, WordForms)
{
    EXPECT_EQ(zor_r8051_seq_lead(0), 0xD4001480u);
    EXPECT_EQ(zor_r8051_seq_lead(0x40), 0xD4000080u + (0x54u << 8));
    EXPECT_EQ(zor_r8051_seq_exec(0), 0x84011780u);
    EXPECT_EQ(zor_r8051_seq_exec(0x40, 0x14), 0x84000080u + (0x157u << 8));
    EXPECT_EQ(zor_r8051_seq_end(0), 0x05001480u);
    EXPECT_EQ(zor_r8051_seq_end(0x40, 0x1C), 0x05000080u + (0x5Cu << 8));
    EXPECT_EQ(zor_r8051_seq_instr(0x75, 0x94, 3), 0x75940386u);
    EXPECT_EQ(zor_r8051_bank_of(0xFF008000u), 1u);
    EXPECT_EQ(zor_r8051_bank_of(0xFF808000u), 1u);
    EXPECT_EQ(zor_r8051_bank_of(0xFF838000u), 3u);
}

TEST(R8051Seq, BurstListsHaveTheirShape)
{
    const zor_r8051_list sfr = zor_r8051_list_sfr_read(0x40);
    ASSERT_EQ(sfr.w.size(), 390u);
    EXPECT_EQ(sfr.reads, 130u);
    EXPECT_EQ(sfr.w[0], zor_r8051_seq_lead(0x40));
    EXPECT_EQ(sfr.w[1], (unsigned)ZOR_R8051_SEQ_READ_ACC);
    EXPECT_EQ(sfr.w[2], zor_r8051_seq_instr(0xE5, 0xD0));
    EXPECT_EQ(sfr.w[3], zor_r8051_seq_exec(0x40));
    EXPECT_EQ(sfr.w[5], zor_r8051_seq_instr(0xE5, 0x80));
    EXPECT_EQ(sfr.w.back(), zor_r8051_seq_end(0x40));
    const zor_r8051_list low = zor_r8051_list_low_read(0);
    EXPECT_EQ(low.w.size(), 387u);
    EXPECT_EQ(low.reads, 129u);
    const zor_r8051_list high = zor_r8051_list_high_read(0);
    EXPECT_EQ(high.w.size(), 646u);
    EXPECT_EQ(high.reads, 130u);
    EXPECT_EQ(high.w[2], zor_r8051_seq_instr(0xC8));
    EXPECT_EQ(high.w[5], zor_r8051_seq_instr(0x78, 0x80));
    EXPECT_EQ(high.w[7], zor_r8051_seq_instr(0xE6));
    const unsigned char two[2] = {0x11, 0xFE};
    const zor_r8051_list wr = zor_r8051_list_direct_write(0, 0xFF, two, 2);
    EXPECT_EQ(wr.w,
              (std::vector<unsigned>{zor_r8051_seq_lead(0), zor_r8051_seq_instr(0x75, 0xFF, 0x11),
                                     zor_r8051_seq_exec(0), zor_r8051_seq_instr(0x75, 0x00, 0xFE),
                                     zor_r8051_seq_exec(0), zor_r8051_seq_end(0)}));
}

TEST(R8051Seq, BlockSetupAndRestore)
{
    const zor_r8051_list l = zor_r8051_list_block_setup(0, 0x01839ABCu, 1);
    ASSERT_EQ(l.w.size(), 16u);
    EXPECT_EQ(l.reads, 5u);
    EXPECT_EQ(l.w[0], (unsigned)ZOR_R8051_SEQ_READ_CTRL);
    EXPECT_EQ(l.w[8], zor_r8051_seq_instr(0xE5, 0x95));
    EXPECT_EQ(l.w[11], zor_r8051_seq_instr(0x75, 0x95, 3));
    EXPECT_EQ(l.w[13], zor_r8051_seq_instr(0x90, 0x9A, 0xBC));
    EXPECT_EQ(l.w[15], zor_r8051_seq_end(0));
    const zor_r8051_list r = zor_r8051_list_block_restore(0x40, 0x6B, 0x34, 0x56, 0, 2, 0x1C);
    EXPECT_EQ(
        r.w, (std::vector<unsigned>{ZOR_R8051_SEQ_MAC_OFF, zor_r8051_seq_instr(0x74, 0x6B),
                                    zor_r8051_seq_exec(0x40), zor_r8051_seq_instr(0x90, 0x34, 0x56),
                                    zor_r8051_seq_exec(0x40), zor_r8051_seq_instr(0x75, 0x94, 2),
                                    zor_r8051_seq_exec(0x40), zor_r8051_seq_end(0x40, 0x1C)}));
}

}  // namespace

#include "zor_ep_dbg_r8051_regs.h"

namespace {

TEST(R8051Regs, ListsAndPcTag)
{
    const zor_r8051_list g = zor_r8051_list_get_regs(0);
    EXPECT_EQ(g.w.size(), 50u);
    EXPECT_EQ(g.reads, 18u);
    EXPECT_EQ(g.w[1], (unsigned)ZOR_R8051_SEQ_READ_PC);
    EXPECT_EQ(g.w[4], zor_r8051_seq_instr(0xE5, 0xD0));
    RG51 r{};
    r.psw = 0x99;
    const zor_r8051_list s = zor_r8051_list_set_regs(0, r);
    ASSERT_EQ(s.w.size(), 33u);
    EXPECT_EQ(s.w[0], zor_r8051_seq_instr(0x78, 0));
    EXPECT_EQ(s.w[30], zor_r8051_seq_instr(0x75, 0xD0, 0x99)) << "PSW last";
    EXPECT_EQ(zor_r8051_regs_npc(0x8123, 0), 0xFF008123u);
    EXPECT_EQ(zor_r8051_regs_npc(0x8123, 2), 0xFF828123u);
    EXPECT_EQ(zor_r8051_regs_npc(0x7FFF, 2), 0xFF007FFFu);
}

}  // namespace

#include "zor_ep_dbg_r8051_bank.h"

namespace {

TEST(R8051Bank, PieceListsAndSplits)
{
    const unsigned char d[3] = {1, 2, 3};
    EXPECT_EQ(zor_r8051_list_little(0, 0xFF001000u, 0, nullptr, 1).w.size(), 26u);
    EXPECT_EQ(zor_r8051_list_little(0, 0xFF001000u, 0, nullptr, 3).w.size(), 36u);
    EXPECT_EQ(zor_r8051_list_little(0, 0xFF001000u, 0, d, 3).w.size(), 39u);
    const zor_r8051_list x = zor_r8051_list_little(0, 0x01831000u, 1, nullptr, 1);
    EXPECT_EQ(x.w[8], zor_r8051_seq_instr(0xE5, 0x95));
    EXPECT_EQ(x.w[14], zor_r8051_seq_instr(0x75, 0x87, 0x00));
    EXPECT_EQ(x.w[18], zor_r8051_seq_instr(0x75, 0x95, 3));
    EXPECT_EQ(zor_r8051_list_little(0, 0xFF001000u, 0, nullptr, 1).w[14],
              zor_r8051_seq_instr(0x75, 0x87, 0x10));
    std::vector<std::pair<unsigned, unsigned>> got;
    auto rec = [](void* ctx, unsigned a, unsigned n) {
        static_cast<std::vector<std::pair<unsigned, unsigned>>*>(ctx)->emplace_back(a, n);
    };
    zor_r8051_little_pieces(0xFF001000u, 2500, rec, &got);
    EXPECT_EQ(got, (std::vector<std::pair<unsigned, unsigned>>{
                       {0xFF001000u, 1024}, {0xFF001400u, 1024}, {0xFF001800u, 452}}));
    got.clear();
    zor_r8051_little_pieces(0xFF81FC00u, 2048, rec, &got);
    EXPECT_EQ(got, (std::vector<std::pair<unsigned, unsigned>>{{0xFF81FC00u, 1024},
                                                               {0xFF820000u, 1024}}));
    EXPECT_EQ(zor_r8051_bankinfo_npc(0x8123, 0), 0xFF808123u);
    EXPECT_EQ(zor_r8051_bankinfo_npc(0x1234, 5), 0xFF001234u);
}

}  // namespace

#include "zor_ep_dbg_r8051_wire.h"

namespace {

uint64_t le(const uint8_t* p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

TEST(R8051Wire, StatusRecordBothLayouts)
{
    ServRetStatus_s s{};
    s.init_ret = 1;
    s.FPGAVERSION = 0x21;
    s.CpuId = 0x2B00E04D;
    s.HardBpNum = 4;
    s.curPC = 0x1234;
    s.ocdsctrl = 0x41C;
    s.PMWimplemented = 1;
    const struct {
        zor_r8051_layout l;
        size_t size, init_w, pmw_at, pmw_w;
    } cases[] = {{ZOR_R8051_LAYOUT_LINUX, 28, 2, 26, 2}, {ZOR_R8051_LAYOUT_WINDOWS, 32, 4, 28, 4}};
    for (const auto& c : cases) {
        uint8_t out[40];
        memset(out, 0xEE, sizeof out);
        ASSERT_EQ(zor_r8051_status_to_wire(s, out, c.l), c.size);
        EXPECT_EQ(zor_r8051_status_size(c.l), c.size);
        EXPECT_EQ(le(out, c.init_w), 1u);
        EXPECT_EQ(le(out + 4, 4), 0x21u);
        EXPECT_EQ(le(out + 8, 4), 0x2B00E04Du);
        EXPECT_EQ(le(out + 12, 4), 4u);
        EXPECT_EQ(le(out + 16, 4), 0x1234u);
        EXPECT_EQ(le(out + 20, 4), 0x41Cu);
        EXPECT_EQ(out[24], 0);
        EXPECT_EQ(le(out + c.pmw_at, c.pmw_w), 1u);
        EXPECT_EQ(out[c.size], 0xEE) << "nothing past the record";
    }
}

TEST(R8051Wire, ConnectionRecordBothLayouts)
{
    const struct {
        zor_r8051_layout l;
        size_t size, w, opt, usb, pre_len, post_n, flash;
    } cases[] = {{ZOR_R8051_LAYOUT_LINUX, 264, 8, 16, 48, 64, 96, 256},
                 {ZOR_R8051_LAYOUT_WINDOWS, 340, 4, 8, 24, 32, 48, 336}};
    for (const auto& c : cases) {
        std::vector<uint8_t> body(c.size + 8, 0);
        body[c.opt] = 0x40;
        body[c.opt + 1] = 0x80;
        body[c.usb] = 0x0F;
        body[c.usb + 1] = 0x27;  // 9999
        body[c.pre_len] = 10;
        body[c.post_n] = 2;
        body[c.flash] = 1;
        MonConf_s m{};
        m.TCK_Freq = 77;
        ASSERT_FALSE(zor_r8051_monconf_from_wire(body.data(), c.size - 1, &m, c.l));
        EXPECT_EQ(m.TCK_Freq, 77u) << "a short body changes nothing";
        ASSERT_TRUE(zor_r8051_monconf_from_wire(body.data(), body.size(), &m, c.l));
        EXPECT_EQ(m.Opt, 0x8040u);
        EXPECT_EQ(m.usb_id, 9999u);
        EXPECT_EQ(m.PreIRLen, 10u);
        EXPECT_EQ(m.PostDevNum, 2u);
        EXPECT_EQ(m.init_flash_tool, 1);
        EXPECT_EQ(m.TCK_Freq, 0u);
        std::vector<uint8_t> back(c.size);
        zor_r8051_monconf_to_wire(m, back.data(), c.l);
        EXPECT_EQ(back, std::vector<uint8_t>(body.begin(), body.begin() + c.size));
    }
}

TEST(R8051Wire, RegisterBankAndAccessRecords)
{
    RG51 r{};
    for (int i = 0; i < 16; ++i) r.Rn[i] = (uint8_t)(i + 1);
    r.nPC = 0xFF828123u;
    r.sp = 0x30;
    r.psw = 0x91;
    r.b = 0x22;
    r.acc = 0x33;
    r.dpl = 0x44;
    r.dph = 0x55;
    r.ocdsctrl = 0x41C;
    r.pagesel = 2;
    r.d_pagesel = 3;
    r.nCycles = -2;
    const struct {
        zor_r8051_layout l;
        unsigned npc_w, sp, ctrl, page;
    } cases[] = {{ZOR_R8051_LAYOUT_LINUX, 8, 24, 38, 44},
                 {ZOR_R8051_LAYOUT_WINDOWS, 4, 20, 34, 40}};
    for (const auto& c : cases) {
        uint8_t out[56];
        ASSERT_EQ(zor_r8051_rg51_to_wire(r, out, c.l), 56u);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[15], 16);
        EXPECT_EQ(le(out + 16, c.npc_w), 0xFF828123u);
        EXPECT_EQ(out[c.sp], 0x30);
        EXPECT_EQ(out[c.sp + 1], 0x91);
        EXPECT_EQ(out[c.sp + 3], 0x33);
        EXPECT_EQ(out[c.sp + 5], 0x55);
        EXPECT_EQ(le(out + c.ctrl, 2), 0x41Cu);
        EXPECT_EQ(out[c.page], 2);
        EXPECT_EQ(out[c.page + 1], 3);
        EXPECT_EQ(le(out + 48, 8), (uint64_t)-2);
        RG51 back{};
        ASSERT_TRUE(zor_r8051_rg51_from_wire(out, 56, &back, c.l));
        EXPECT_EQ(back.nPC, r.nPC);
        EXPECT_EQ(back.psw, r.psw);
        EXPECT_EQ(back.nCycles, -2);
        EXPECT_FALSE(zor_r8051_rg51_from_wire(out, 55, &back, c.l));
    }
    bankinfo_s b{0x6B, 0xFF809000u, 0, 1};
    uint8_t bo[12];
    ASSERT_EQ(zor_r8051_bankinfo_to_wire(b, bo), 12u);
    EXPECT_EQ(bo[0], 0x6B);
    EXPECT_EQ(le(bo + 4, 4), 0xFF809000u);
    EXPECT_EQ(bo[9], 1);
    for (zor_r8051_layout l : {ZOR_R8051_LAYOUT_LINUX, ZOR_R8051_LAYOUT_WINDOWS}) {
        uint8_t el[16] = {65, 0xAA, 0xAA, 0xAA, 0x34, 0x12, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0};
        ocdsnrr n{};
        zor_r8051_nrr_from_wire(el, &n, l);
        EXPECT_EQ(n.ocdsaddr, 65);
        EXPECT_EQ(n.ocdavalue, 0x1234u);
        EXPECT_EQ(n.len, 8u);
        EXPECT_EQ(n.read, 1u);
        n.ocdavalue = 0x77;
        zor_r8051_nrr_to_wire(n, el, l);
        EXPECT_EQ(el[4], 0x77);
        EXPECT_EQ(el[1], 0xAA) << "pad bytes as received";
    }
}

}  // namespace
