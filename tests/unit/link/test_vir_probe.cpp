// The virtual probe: its frame executor and register map, the dispatcher operations (bursts,
// link data, selects, the self-test), the bounds of its banks, and its MIPS engine and
// software TAP controller against a scripted EJTAG TAP behind a recording JTAG-AP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

namespace {

constexpr unsigned kBase = 0xFF200000u;

// One scan the JTAG-AP was asked for.
struct ApScan {
    bool dr;
    unsigned bits;
    unsigned long long tdi;
    bool wr_only, update;
    unsigned ap, sel;
    int virtual_jtag_en;  // the slot record's flag during the scan
};

// A recording JTAG-AP with a scripted EJTAG TAP (5-bit IR, 32-bit CONTROL, ADDRESS, DATA)
// behind it, alone on its chain.
struct Ejtag {
    std::vector<ApScan> scans;
    unsigned ir = 1;
    unsigned control = 0;  // what CONTROL captures
    unsigned address = 0, data = 0;
    std::vector<unsigned> control_writes, address_writes, data_writes;
    int resets = 0;
    bool raw = false;  // answer every scan with `raw_tdo`, nothing decoded
    unsigned long long raw_tdo = 0;
};
Ejtag* g_tap = nullptr;

BOOL ap_scan(bool dr, unsigned ap, unsigned sel, unsigned* rd, const unsigned* wr, unsigned bits,
             BOOL wr_rd, BOOL upd)
{
    Ejtag& t = *g_tap;
    const unsigned long long tdi = wr[0] | (unsigned long long)wr[1] << 32;
    t.scans.push_back({dr, bits, tdi, wr_rd != 0, upd != 0, ap, sel, zor_ep_cur().virtual_jtag_en});
    unsigned long long tdo = t.raw_tdo;
    if (!t.raw) {
        if (!dr) {
            tdo = 1;  // IR capture
            t.ir = (unsigned)tdi & 0x1F;
        } else {
            const unsigned v = (unsigned)tdi;
            switch (t.ir) {
                case 10:
                    tdo = t.control;
                    if (upd && wr_rd) t.control_writes.push_back(v);
                    // DStrt clears at once; PrAcc clears when written 0.
                    if (upd) t.control &= ~(1u << 11);
                    if (upd && !(v & (1u << 18))) t.control &= ~(1u << 18);
                    break;
                case 8:
                    tdo = t.address;
                    if (upd && wr_rd) t.address_writes.push_back(v);
                    break;
                case 9:
                    tdo = t.data;
                    if (upd && wr_rd) t.data_writes.push_back(v);
                    break;
                default:
                    tdo = 0x1234567u;
                    break;
            }
        }
    }
    if (!wr_rd) {
        rd[0] = (unsigned)tdo;
        rd[1] = (unsigned)(tdo >> 32);
    }
    return 1;
}
BOOL ap_dr(unsigned ap, unsigned sel, unsigned* rd, const unsigned* wr, unsigned bits, BOOL w,
           BOOL u)
{
    return ap_scan(true, ap, sel, rd, wr, bits, w, u);
}
BOOL ap_ir(unsigned ap, unsigned sel, unsigned* rd, const unsigned* wr, unsigned bits, BOOL w,
           BOOL u)
{
    return ap_scan(false, ap, sel, rd, wr, bits, w, u);
}
BOOL ap_rst(unsigned, unsigned)
{
    ++g_tap->resets;
    return 1;
}
const zor_ep_vir_jtag_ap_ops kAp = {ap_dr, ap_ir, ap_rst};

// Slot 0: a MIPS core behind a JTAG-AP, in its inner view on the virtual probe.
class VirTest : public testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].if_type = ZOR_EP_IF_USB;
        config[0].is_arm_jtag_ap = 1;
        config[0].is_mips = 1;
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
        arm_jtag_ap_conf[0] = config[0];
        arm_jtag_ap_conf[0].arm_ap_cur_num = 3;
        arm_jtag_ap_conf[0].arm_jtag_ap_acc_tap_num = 2;
        arm_jtag_ap_conf[0].tap_dr_len = 35;  // something only the outer view holds
        config[0].virtual_jtag_en = 1;
        for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
            zor_ep_pc_dr_set_link_override((zor_ep_link_id)id, nullptr);
        g_tap = &tap;
        before_ = zor_ep_vir_tap_set_jtag_ap(&kAp);
        ASSERT_TRUE(zor_ep_pc_dr_init());
    }
    void TearDown() override
    {
        (void)zor_ep_vir_tap_set_jtag_ap(before_);
        g_tap = nullptr;
        zor_ep_conf_set_defaults(0);
        arm_jtag_ap_conf[0] = config[0];
    }
    static void wr(unsigned reg, unsigned v) { ASSERT_TRUE(zor_ep_pc_dr_set_reg(reg, v)); }
    static unsigned rd(unsigned reg) { return zor_ep_pc_dr_rd_reg(reg); }
    static unsigned word(unsigned addr)
    {
        unsigned v = 0;
        EXPECT_TRUE(zor_ep_pc_dr_mem_rd(addr, &v));
        return v;
    }
    // A MIPS chain of one TAP: 5-bit IR, 32-bit DR.
    void mips_chain()
    {
        wr(28, 32);
        wr(29, 4);
    }

    Ejtag tap;
    const zor_ep_vir_jtag_ap_ops* before_ = nullptr;
};

TEST_F(VirTest, DispatcherRoutesTheSlotToTheModel)
{
    EXPECT_EQ(zor_ep_pc_dr_route(), ZOR_EP_LINK_VIRTUAL);
    EXPECT_STREQ(zor_ep_pc_dr_get_link(ZOR_EP_LINK_VIRTUAL)->name, "virtual probe");
}

TEST_F(VirTest, InitialisationLeavesTheDocumentedRegisters)
{
    struct {
        unsigned reg, value;
    } const rows[] = {{18, 0x10}, {28, 35}, {29, 3}, {30, 0}, {50, 27}, {19, 0x80},
                      {22, 0},    {13, 0},  {63, 0}, {2, 0},  {16, 0},  {101, 0}};
    for (const auto& r : rows) EXPECT_EQ(rd(r.reg), r.value) << "register " << r.reg;
}

TEST_F(VirTest, RegisterReadsUseSevenBitNumbers)
{
    EXPECT_EQ(zor_ep_vir_arm_rd_reg(128 + 50), 27u);
    wr(24, 0x5A);
    EXPECT_EQ(zor_ep_vir_arm_rd_reg(128 + 24), 0x5Au);
}

TEST_F(VirTest, ByteRegistersOfWordFieldsReplaceOneByte)
{
    wr(2, 0x34);
    wr(3, 0x12);
    EXPECT_EQ(tap_reg.dma_count, 0x1234u);
    wr(3, 0x56);
    EXPECT_EQ(tap_reg.dma_count, 0x5634u);
    for (unsigned i = 0; i < 4; ++i) wr(84 + i, 0x10 + i);
    wr(86, 0xEE);
    EXPECT_EQ(tap_reg.arm_jtag_ap_trn_addr, 0x13EE1110u);
}

TEST_F(VirTest, ReadOnlyAndMissingRegisters)
{
    wr(50, 3);
    EXPECT_EQ(rd(50), 27u);
    wr(101, 7);
    EXPECT_EQ(rd(101), 0u);
    wr(21, 9);
    EXPECT_EQ(rd(21), 0u);  // write only
    EXPECT_EQ(tap_reg.bus_ctl_buf, 9);
    wr(200, 9);
    EXPECT_EQ(zor_ep_vir_mips_reg_read(200), 0u);
}

TEST_F(VirTest, RegisterSixtyThreeSelectsTheBankAndTheChainEntry)
{
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(kBase + 0x100, 0x11111111u));
    wr(63, 2);
    wr(18, 0x21);
    EXPECT_EQ(word(kBase + 0x100), 0u);
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(kBase + 0x100, 0x22222222u));
    wr(63, 0);
    EXPECT_EQ(word(kBase + 0x100), 0x11111111u);
    EXPECT_EQ(rd(18), 0x10u);
    EXPECT_EQ(tap_reg.tap_num_reg[2], 0x21);
    EXPECT_EQ(probe_mem_buf[2][0x40], 0x22222222u);
}

TEST_F(VirTest, BanksAreClearedWhenTheLinkOpens)
{
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(kBase + 8, 0xABCDu));
    ASSERT_TRUE(zor_ep_pc_dr_init());
    EXPECT_EQ(word(kBase + 8), 0u);
}

// Addresses outside a bank, and register files without a bank or a chain entry.
TEST_F(VirTest, OutsideTheBanksReadsZeroAndDropsWrites)
{
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(kBase + 0x1FFFC, 0x5u));
    EXPECT_EQ(word(kBase + 0x1FFFC), 5u);
    for (unsigned addr : {kBase + 0x20000, kBase - 4, 0x80000000u, 0xFFFFFFFCu}) {
        ASSERT_TRUE(zor_ep_pc_dr_mem_wr(addr, 0x77u));
        EXPECT_EQ(word(addr), 0u) << std::hex << addr;
    }
    for (int b = 0; b < ZOR_EP_VIR_BANKS; ++b)
        for (int i = 0; i < ZOR_EP_VIR_BANK_WORDS; ++i)
            ASSERT_NE(probe_mem_buf[b][i], 0x77u) << b << " " << i;
    // A block that runs past the end of the bank keeps the part inside.
    unsigned two[2] = {0x1u, 0x2u};
    spp_sec_tp s = {kBase + 0x1FFFC, two, 2, 1};
    ASSERT_TRUE(zor_ep_pc_dr_wr_addr_inc(&s));
    EXPECT_EQ(word(kBase + 0x1FFFC), 1u);
    wr(63, 8);
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(kBase, 0x99u));
    EXPECT_EQ(word(kBase), 0u);
    wr(63, 5);
    wr(18, 0x42);
    wr(16, 0x7);
    EXPECT_EQ(rd(18), 0x10u);  // files 4 to 7: the addressed TAP alone
    EXPECT_EQ(rd(16), 0u);
    for (int f = 0; f < 4; ++f) EXPECT_EQ(tap_reg.tap_num_reg[f], 0x10) << f;
}

TEST_F(VirTest, BurstsLongerThanOneFrameGoInPiecesBackToBack)
{
    std::vector<unsigned> out(16385), in(16385, 0);
    for (unsigned i = 0; i < out.size(); ++i) out[i] = 0x01010101u * (i & 0xFF) ^ i;
    spp_sec_tp w = {kBase, out.data(), (unsigned)out.size(), 1};
    ASSERT_TRUE(zor_ep_pc_dr_wr_addr_inc(&w));
    spp_sec_tp r = {kBase, in.data(), (unsigned)in.size(), 0};
    ASSERT_TRUE(zor_ep_pc_dr_wr_addr_inc(&r));
    EXPECT_EQ(in, out);
    // The first frame ends at byte 65534: the words around it are whole.
    EXPECT_EQ(probe_mem_buf[0][16383], out[16383]);
    EXPECT_EQ(probe_mem_buf[0][16384], out[16384]);
}

TEST_F(VirTest, FrameOpsByTable)
{
    uint8_t f[16] = {};
    auto put = [&](unsigned at, unsigned v) {
        for (int i = 0; i < 4; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
    };
    put(0, kBase + 0x40);
    put(4, 0xA1B2C3D4u);
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, 8, 8));
    put(0, kBase + 0x40);
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, 4, 4));
    EXPECT_EQ(f[0] | f[1] << 8 | f[2] << 16 | (unsigned)f[3] << 24, 0xA1B2C3D4u);
    f[0] = 50;
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, 1, 12));
    EXPECT_EQ(f[0], 27);
    f[0] = 24;
    f[1] = 0x3C;
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, 2, 16));
    EXPECT_EQ(tap_reg.spp_ejtag_wbuf & 0xFF, 0x3Cu);
    // Op 20 of 6 bytes (not whole words), read back with op 26.
    put(0, kBase + 0x80);
    f[4] = 6;
    f[5] = 0;
    for (int i = 0; i < 6; ++i) f[6 + i] = (uint8_t)(0x10 + i);
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, 12, 20));
    uint8_t g[8] = {};
    put(0, 0);
    std::copy(f, f + 6, g);
    g[0] = (uint8_t)((kBase + 0x80) & 0xFF);
    g[1] = (uint8_t)((kBase + 0x80) >> 8);
    g[2] = (uint8_t)((kBase + 0x80) >> 16);
    g[3] = (uint8_t)((kBase + 0x80) >> 24);
    g[4] = 6;
    g[5] = 0;
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(g, 8, 26));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i], 0x10 + i) << i;
    // Unknown ops do nothing; a read of no bytes says so and leaves the frame.
    uint8_t h[6] = {1, 2, 3, 4, 0, 0};
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(h, 6, 99));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(h, 6, 26));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in read mem!\n");
    EXPECT_EQ(h[0], 1);
}

TEST_F(VirTest, FrameWriteNeverReadsPastItsFrame)
{
    uint8_t f[10] = {0x00, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};  // count 65535, 4 data
    ASSERT_TRUE(zor_ep_vir_arm_frame_op(f, sizeof f, 20));
    EXPECT_EQ(probe_mem_buf[0][0], 0x04030201u);
    EXPECT_EQ(probe_mem_buf[0][1], 0u);
}

TEST_F(VirTest, LinkDataWritesTheCountWordAndTheCommandFourTimes)
{
    std::vector<unsigned> w = {1, 2, 3, 4, 5, 6, 7};
    spp_sec_tp s = {kBase + 0xA000, w.data(), 7, 1};
    ASSERT_TRUE(zor_ep_pc_dr_wr_link_data(&s, kBase + 0x1C, 0x33));
    EXPECT_EQ(word(kBase + 0x14), 2u);
    EXPECT_EQ(word(kBase + 0x1C), 0x33u);
    EXPECT_EQ(word(kBase + 0xA018), 7u);
}

TEST_F(VirTest, SelectsWriteTheListAndReadBack)
{
    zor_ep_pc_dr_tp b{};
    b.addr[0] = 24;
    b.data[0] = 0x1AB;
    b.addr[1] = 25;
    b.data[1] = 0xCD;
    b.size = 2;
    unsigned sec_words[2] = {9, 8};
    spp_sec_tp s = {kBase + 0x200, sec_words, 2, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&s, &b, 25), 0xCDu);
    EXPECT_EQ(rd(24), 0xABu);
    EXPECT_EQ(word(kBase + 0x204), 8u);
    unsigned char buf[2] = {};
    EXPECT_TRUE(zor_ep_pc_dr_wr_sel2(&s, &b, 24, 2, buf));
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[1], 0xCD);
}

TEST_F(VirTest, SelectTwoRefusesASectionLongerThanItsFrame)
{
    zor_ep_pc_dr_tp b{};
    std::vector<unsigned> big(1023, 0x5u);
    spp_sec_tp s = {kBase, big.data(), 1023, 1};
    unsigned char buf[1] = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_vir_arm_combinationwriteAll2(&s, &b, 24, 1, buf));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than 1022 words"),
              std::string::npos);
    EXPECT_EQ(word(kBase), 0u);
    s.size = 1022;
    EXPECT_TRUE(zor_ep_vir_arm_combinationwriteAll2(&s, &b, 24, 1, buf));
    EXPECT_EQ(word(kBase + 4 * 1021), 5u);
}

TEST_F(VirTest, WordListsAndRegisterListsByTheirFlag)
{
    zor_ep_pc_dr_tp b{};
    b.data_reg = 1;
    b.addr[0] = kBase + 0x10;
    b.data[0] = 0xFEEDu;
    b.size = 1;
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr_all(&b));
    EXPECT_EQ(word(kBase + 0x10), 0xFEEDu);
    b.data_reg = 0;
    b.addr[0] = 0x118;  // low byte: register 24
    b.data[0] = 0x1EE;
    ASSERT_TRUE(zor_ep_pc_dr_reg_wr_all(&b));
    EXPECT_EQ(rd(24), 0xEEu);
    b.data[0] = 0;
    ASSERT_TRUE(zor_ep_vir_arm_combinationReadall(&b));
    EXPECT_EQ(b.data[0], 0xEEu);
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr_2(kBase + 0x20, 1, kBase + 0x24, 2));
    EXPECT_EQ(word(kBase + 0x24), 2u);
}

TEST_F(VirTest, SelfTestPassesOnTheModel)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_pc_dr_mem_test());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Test virtual probe read/write probe register success!"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Test virtual-memory read/write to probe memory success!"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("but read"), std::string::npos) << out;
}

TEST_F(VirTest, ResetRegisterResetsTheTapOrSaysThereIsNoTargetReset)
{
    wr(19, 0x02);
    EXPECT_EQ(tap.resets, 1);
    testing::internal::CaptureStdout();
    wr(19, 0x04);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "There is not target reset support for Virtual probe till now !\n");
    EXPECT_EQ(tap.resets, 1);
    EXPECT_EQ(rd(19), 0x84u);
}

// ---- software TAP controller -------------------------------------------------------------------

struct ChainCase {
    const char* name;
    unsigned tap_num_reg;
    unsigned ir_len0, ir_len1, dr_len;
    bool dr, write, mips;
    unsigned long long tdi;
    unsigned long long tdo;  // what the JTAG-AP returns
    unsigned bits;           // what it was asked to shift
    unsigned long long sent;
    unsigned long long out;  // data_out
};

class VirChain : public VirTest, public testing::WithParamInterface<ChainCase> {};

TEST_P(VirChain, LaysOutTheChain)
{
    const ChainCase& c = GetParam();
    config[0].is_mips = c.mips;
    tap.raw = true;
    tap.raw_tdo = c.tdo;
    wr(18, c.tap_num_reg);
    wr(29, c.ir_len0);
    wr(30, c.ir_len1);
    wr(28, c.dr_len);
    tap.scans.clear();
    unsigned in[2] = {(unsigned)c.tdi, (unsigned)(c.tdi >> 32)}, out[2] = {0, 0};
    tap_cmd r = {c.dr, c.write, 1, in, out};
    ASSERT_TRUE(zor_ep_tap_wr(&r));
    ASSERT_EQ(tap.scans.size(), 1u);
    const ApScan& s = tap.scans[0];
    EXPECT_EQ(s.dr, c.dr);
    EXPECT_EQ(s.bits, c.bits);
    EXPECT_EQ(s.tdi, c.sent) << std::hex << s.tdi;
    EXPECT_EQ(s.ap, 3u);
    EXPECT_EQ(s.sel, 2u);
    EXPECT_EQ(s.virtual_jtag_en, 0) << "the outer record is in place during the scan";
    EXPECT_EQ(out[0] | (unsigned long long)out[1] << 32, c.out) << std::hex << out[0];
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
    EXPECT_EQ(config[0].tap_dr_len, zor_ep_cur().tap_dr_len);
    EXPECT_EQ(arm_jtag_ap_conf[0].tap_dr_len, 35);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, VirChain,
    testing::Values(
        // One TAP, L = 32: 32 bits shifted, the data back shifted up by 3 with bit 1 set.
        ChainCase{"dr32_one_tap", 0x10, 4, 0, 32, true, false, true, 0x89ABCDEFu, 0x12345678u, 32,
                  0x89ABCDEFu, (0x12345678ull << 3) | 2},
        // Second of two, IR lengths 4 and 5: four ones, then the 5 IR bits; TDO >> 4.
        ChainCase{"ir_second_of_two", 0x21, 3, 4, 35, false, false, true, 0x0A, 0x1F0, 9,
                  0x0Aull << 4 | 0xF, 0x1F},
        // First of two on a slot that is neither MIPS nor type 5, read: L - 1 data bits and
        // one bypass bit.
        ChainCase{"dr_read_first_of_two_arm", 0x20, 3, 3, 8, true, false, false, 0xFF, 0x55, 8,
                  0x7F | 1ull << 7, 0x55},
        // The same TAP last of two keeps its last bit only when the request writes.
        ChainCase{"dr_read_last_of_two_arm", 0x21, 3, 3, 8, true, false, false, 0xFF, 0x54, 8,
                  0x1 | 0x7Full << 1, 0x2A},
        ChainCase{"dr_write_last_of_two_arm", 0x21, 3, 3, 8, true, true, false, 0xFF, 0, 9, 0x1FF,
                  0},
        ChainCase{"dr_last_of_two_mips", 0x21, 3, 3, 8, true, false, true, 0x81, 0, 9,
                  0x1 | 0x81ull << 1, 0},
        // A chain count of 0 is the addressed TAP alone; a read of a slot that is not MIPS
        // leaves the last data bit out.
        ChainCase{"count_zero", 0x00, 4, 0, 12, true, false, false, 0xABC, 0x123, 11, 0x2BC,
                  0x123}),
    [](const testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

TEST_F(VirTest, IrScanWithoutUpdateOnA32BitDrEndsAtBit34)
{
    tap.raw = true;
    tap.raw_tdo = 0x15;
    wr(28, 32);
    wr(29, 4);
    tap.scans.clear();
    unsigned in[2] = {0x8, 0}, out[2] = {0, 0};
    tap_cmd r = {0, 0, 0, in, out};
    ASSERT_TRUE(zor_ep_tap_wr(&r));
    EXPECT_EQ(out[0] | (unsigned long long)out[1] << 32, 0x15ull << 30);
}

TEST_F(VirTest, IrScanCapturesWhenTheFirstIrLengthIsZero)
{
    tap.raw = true;
    wr(29, 0);
    wr(28, 8);
    tap.scans.clear();
    unsigned in[2] = {1, 0}, out[2] = {0, 0};
    tap_cmd r = {0, 1, 1, in, out};
    ASSERT_TRUE(zor_ep_tap_wr(&r));
    ASSERT_EQ(tap.scans.size(), 1u);
    EXPECT_FALSE(tap.scans[0].wr_only);
}

TEST_F(VirTest, ChainsLongerThanSixtyFourBitsAreRefused)
{
    wr(18, 0x43);                                       // four TAPs, the last addressed
    for (unsigned r : {29u, 30u, 31u, 95u}) wr(r, 17);  // 18 bits each
    tap.scans.clear();
    unsigned in[2] = {1, 0}, out[2] = {0xAAu, 0xBBu};
    testing::internal::CaptureStdout();
    tap_cmd r = {0, 1, 1, in, out};
    ASSERT_TRUE(zor_ep_tap_wr(&r));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than 64 bits"),
              std::string::npos);
    EXPECT_TRUE(tap.scans.empty());
    EXPECT_EQ(out[0], 0xAAu);
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
}

TEST_F(VirTest, ScansOfASlotNotOnTheModelSayWhy)
{
    config[0].is_arm_jtag_ap = 0;
    unsigned in[2] = {1, 0}, out[2] = {0, 0};
    tap_cmd r = {1, 0, 1, in, out};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_tap_wr(&r));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "This is not for ARM JTAG AP!\n");
    EXPECT_TRUE(tap.scans.empty());
}

struct CodeCase {
    unsigned code;
    std::vector<std::pair<bool, bool>> scans;  // (dr, update), in order
    bool write_only_last;
    const char* message;
};

TEST_F(VirTest, CommandCodesByTable)
{
    const CodeCase rows[] = {
        {1, {{false, false}}, false, ""},
        {65, {{false, false}}, false, ""},
        {5, {{false, false}}, true, ""},
        {69, {{false, false}}, true, ""},
        {9, {{false, true}}, false, ""},
        {73, {{false, true}}, false, ""},
        {13, {{false, true}}, true, ""},
        {77, {{false, true}}, true, ""},
        {3, {{true, false}}, false, ""},
        {7, {{true, false}}, true, ""},
        {11, {{true, true}}, false, ""},
        {15, {{true, true}}, true, ""},
        {67, {{false, false}, {true, false}}, false, ""},
        {71, {{false, false}, {true, false}}, true, ""},
        {75, {{false, true}, {true, true}}, false, ""},
        {79, {{false, true}, {true, true}}, true, ""},
        {19, {}, false, "Fast read data not supported !\n"},
        {27, {}, false, "Fast read data not supported !\n"},
        {23, {}, false, "Fast write data not supported !\n"},
        {31, {}, false, "Fast write data not supported !\n"},
        {43, {}, false, "Pcsample read data not supported !\n"},
        {47, {}, false, "Pcsample read data not supported !\n"},
        {0, {}, false, "Error TAP controller command !\n"},
        {2, {}, false, "Error TAP controller command !\n"},
        {17, {}, false, "Error TAP controller command !\n"},
    };
    mips_chain();
    for (const CodeCase& c : rows) {
        tap.scans.clear();
        unsigned d[2] = {5, 0}, o[2] = {0, 0}, ir[2] = {10, 0};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(zor_ep_tap_task(c.code, d, o, ir));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.code;
        ASSERT_EQ(tap.scans.size(), c.scans.size()) << c.code;
        for (size_t i = 0; i < c.scans.size(); ++i) {
            EXPECT_EQ(tap.scans[i].dr, c.scans[i].first) << c.code;
            EXPECT_EQ(tap.scans[i].update, c.scans[i].second) << c.code;
            EXPECT_EQ(tap.scans[i].tdi, c.scans[i].first ? 5u : 10u) << c.code;
        }
        if (!c.scans.empty()) {
            EXPECT_EQ(tap.scans.back().wr_only, c.write_only_last) << c.code;
        }
    }
}

TEST_F(VirTest, SerialWireModeScansNothing)
{
    wr(28, 32);
    tap_reg.spp_ejtag_mode = 2;
    unsigned d[2] = {5, 0}, o[2] = {0, 0}, ir[2] = {10, 0};
    ASSERT_TRUE(zor_ep_tap_task(15, d, o, ir));
    EXPECT_TRUE(tap.scans.empty());
}

// ---- MIPS engine --------------------------------------------------------------------------------

TEST_F(VirTest, DrOnlyCommandRunsOnceUntilItsStartBitDrops)
{
    mips_chain();
    tap.ir = 10;
    tap.control = 0xCAFE0008u;
    tap.scans.clear();
    for (unsigned i = 0; i < 4; ++i) wr(24 + i, (0x23456780u >> (8 * i)) & 0xFF);
    wr(23, 0x80);  // DR only, scan mode 0
    wr(22, 0x11);
    ASSERT_EQ(tap.scans.size(), 1u);
    EXPECT_TRUE(tap.scans[0].dr);
    EXPECT_TRUE(tap.scans[0].update);
    EXPECT_FALSE(tap.scans[0].wr_only);
    EXPECT_EQ(tap.scans[0].tdi, 0x23456780u);
    EXPECT_EQ(rd(48) & 1, 1u);
    EXPECT_EQ(tap_reg.spp_ejtag_rbuf, 0xCAFE0008u);
    wr(22, 0x11);  // again without clearing: nothing starts
    EXPECT_EQ(tap.scans.size(), 1u);
    wr(22, 0);
    EXPECT_EQ(rd(48) & 3, 0u);
    wr(22, 0x11);
    EXPECT_EQ(tap.scans.size(), 2u);
}

TEST_F(VirTest, IrThenDrCommandSelectsAndReads)
{
    mips_chain();
    tap.control = 0x8000C008u;
    tap.scans.clear();
    wr(23, 0x80 | 10);  // IR then DR, read
    wr(22, 0x01);
    ASSERT_EQ(tap.scans.size(), 2u);
    EXPECT_FALSE(tap.scans[0].dr);
    EXPECT_EQ(tap.scans[0].tdi, 10u);
    EXPECT_TRUE(tap.scans[1].dr);
    EXPECT_EQ(tap_reg.spp_ejtag_rbuf, 0x8000C008u);
    EXPECT_EQ(rd(48) & 5, 1u);
}

TEST_F(VirTest, AllCommandTakesTwoDrScansAndMarksTheSegment)
{
    mips_chain();
    tap.scans.clear();
    for (unsigned i = 0; i < 4; ++i) wr(24 + i, 0);
    wr(23, 0x80 | 0x40 | 11);  // IR then DR, write, EJTAG ALL
    wr(22, 0x01);
    ASSERT_EQ(tap.scans.size(), 3u);
    EXPECT_FALSE(tap.scans[1].update);  // the ALL scan stays paused
    EXPECT_TRUE(tap.scans[2].update);
    EXPECT_EQ(rd(48) & 5, 5u);
}

TEST_F(VirTest, PrAccReadOfTheMailboxIsAnsweredFromTheBank)
{
    mips_chain();
    ASSERT_TRUE(zor_ep_pc_dr_mem_wr(0xFF200200u, 0x80u * 3));
    probe_mem_buf[0][0x80] = 0x12345678u;
    tap.control = (1u << 18) | (1u << 3);  // a pending processor read, in debug mode
    tap.address = 0xFF200200u;
    tap.scans.clear();
    wr(13, 0x01);
    ASSERT_FALSE(tap.data_writes.empty());
    EXPECT_EQ(tap.data_writes[0], 0x12345678u);
    ASSERT_GE(tap.control_writes.size(), 2u);
    EXPECT_NE(tap.control_writes[0] & (1u << 18), 0u);
    EXPECT_EQ(tap.control_writes[1] & (1u << 18), 0u);  // the access completed
    EXPECT_EQ(rd(15) & 0x40, 0x40u);                    // DM seen
}

TEST_F(VirTest, PrAccWriteIsStoredInTheBank)
{
    mips_chain();
    tap.control = (1u << 18) | (1u << 19) | (1u << 3);
    tap.address = 0xFF2001F8u;
    tap.data = 0x55550000u;
    wr(13, 0x01);
    EXPECT_EQ(probe_mem_buf[0][0x1F8 / 4], 0x55550000u);
}

TEST_F(VirTest, PrAccOutsideTheBankReadsZero)
{
    mips_chain();
    tap.control = (1u << 18) | (1u << 3);
    tap.address = 0xFF300000u;
    wr(13, 0x01);
    ASSERT_FALSE(tap.data_writes.empty());
    EXPECT_EQ(tap.data_writes[0], 0u);
}

TEST_F(VirTest, BreakRequestGoesOutOnceInARun)
{
    mips_chain();
    tap.control = 0;  // running, nothing pending
    wr(13, 0x03);
    std::vector<unsigned> with_brk;
    for (unsigned w : tap.control_writes) with_brk.push_back(w & (1u << 12));
    ASSERT_EQ(with_brk.size(), 3u);  // three passes, one Control write each
    EXPECT_NE(with_brk[0], 0u);
    EXPECT_EQ(with_brk[1], 0u);
    EXPECT_EQ(with_brk[2], 0u);
}

struct DmaCase {
    const char* name;
    unsigned ctl;  // register 1 without the start bit
    unsigned count;
    std::vector<unsigned> addresses;
    unsigned data_writes;
};
class VirDma : public VirTest, public testing::WithParamInterface<DmaCase> {};

TEST_P(VirDma, MovesTheWords)
{
    const DmaCase& c = GetParam();
    mips_chain();
    for (unsigned i = 0; i < 4; ++i) wr(4 + i, (0x80001000u >> (8 * i)) & 0xFF);
    for (unsigned i = 0; i < 4; ++i) wr(8 + i, (0xFF20A000u >> (8 * i)) & 0xFF);
    wr(2, c.count);
    wr(3, 0);
    for (unsigned i = 0; i < 3; ++i) probe_mem_buf[0][0x2800 + i] = 0xA0 + i;
    tap.data = 0x77;
    wr(1, c.ctl | 1);
    EXPECT_EQ(tap.address_writes, c.addresses);
    EXPECT_EQ(tap.data_writes.size(), c.data_writes);
    EXPECT_EQ(rd(12) & 0x81, 0x01u);
    wr(1, c.ctl);  // the start bit drops: the engine lets the transfer go
    EXPECT_EQ(rd(12) & 1, 0u);
    // A second transfer runs in full and is not answered by the first one's done bit.
    tap.address_writes.clear();
    tap.data_writes.clear();
    wr(1, c.ctl | 1);
    EXPECT_EQ(tap.address_writes, c.addresses);
    EXPECT_EQ(tap.data_writes.size(), c.data_writes);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, VirDma,
    testing::Values(
        DmaCase{"write_three_words", 0x20, 3, {0x80001000u, 0x80001004u, 0x80001008u}, 3},
        DmaCase{"write_three_words_incrementing", 0x60, 3, {0x80001000u}, 3},
        DmaCase{"read_two_words", 0x24, 2, {0x80001000u, 0x80001004u}, 0},
        DmaCase{"write_bytes", 0x00, 2, {0x80001000u, 0x80001001u}, 2},
        // A count of 0 moves nothing.
        DmaCase{"no_words", 0x20, 0, {}, 0}),
    [](const testing::TestParamInfo<DmaCase>& i) { return std::string(i.param.name); });

TEST_F(VirTest, DmaReadStoresTheWordsInTheBank)
{
    mips_chain();
    for (unsigned i = 0; i < 4; ++i) wr(8 + i, (0xFF20A000u >> (8 * i)) & 0xFF);
    wr(2, 2);
    tap.data = 0x5A5A;
    wr(1, 0x25);
    EXPECT_EQ(probe_mem_buf[0][0x2800], 0x5A5Au);
    EXPECT_EQ(probe_mem_buf[0][0x2801], 0x5A5Au);
    EXPECT_EQ(probe_mem_buf[0][0x2802], 0u);
}

}  // namespace
