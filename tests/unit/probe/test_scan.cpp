// EJTAG register scans against the scripted probe: the command byte of every scan kind and
// generation, the register traffic of each variant, the captured-data handling (IR-only shift,
// the RISC-V long DR, EJTAG ALL), and every time-out with its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_probe.h"
#include "zor_ep_arm_jtag_ctl.h"
#include "zor_ep_mips_jtag_ctl.h"

using namespace fake;

namespace {

using Seq = std::vector<Event>;
using ScanFn = BOOL (*)(str_ejtag_wr*);

struct VariantCase {
    const char* name;
    ScanFn fn;
    unsigned threshold;  // generation from which bit 5 is up_or_not itself
};
const VariantCase kVariants[] = {
    {"spp2ejtag", zor_ep_probe_spp2ejtag, 32},
    {"tap_fast", zor_ep_probe_tap_fast_spp2ejtag, 32},
    {"mips_fast_ir", zor_ep_probe_mips_tap_fast_spp2ejtag_ir, 48},
};

str_ejtag_wr request(unsigned ir, bool write, bool data_ins, bool up, unsigned data = 0)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.write = write;
    r.data_ins = data_ins;
    r.up_or_not = up;
    r.wr_buf1 = data;
    return r;
}

Seq words(unsigned first, unsigned v)
{
    Seq s;
    for (unsigned i = 0; i < 4; ++i) s.push_back(W(first + i, (v >> (8 * i)) & 0xFF));
    return s;
}
Seq reads(unsigned first, unsigned n = 4)
{
    Seq s;
    for (unsigned i = 0; i < n; ++i) s.push_back(R(first + i));
    return s;
}
Seq cat(std::initializer_list<Seq> parts)
{
    Seq s;
    for (const Seq& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
}

class Scans : public ProbeTest {};

// ---- command byte
// -----------------------------------------------------------------------------------

TEST_F(Scans, CommandByteForEveryKindAndGeneration)
{
    // The command-byte table: the old encoding (below the threshold) and the new one.
    struct Row {
        bool write, data_ins, up;
        unsigned old_enc, new_enc;
    } rows[] = {
        {true, true, true, 0xC0, 0xE0},   {true, true, false, 0xE0, 0xC0},
        {true, false, true, 0x40, 0x60},  {true, false, false, 0x60, 0x40},
        {false, true, true, 0x80, 0x80},  {false, true, false, 0x80, 0x80},
        {false, false, true, 0x00, 0x00}, {false, false, false, 0x00, 0x00},
    };
    for (const VariantCase& v : kVariants)
        for (unsigned gen : {0x10u, 0x1Bu, 0x1Fu, 0x20u, 0x2Fu, 0x30u, 0x45u})
            for (const Row& row : rows)
                for (unsigned ir : {1u, 9u, 10u, 17u}) {
                    SCOPED_TRACE(std::string(v.name) + " gen " + std::to_string(gen) + " ir " +
                                 std::to_string(ir));
                    config[0].fpga_ver = gen;
                    probe.scans.clear();
                    str_ejtag_wr r = request(ir, row.write, row.data_ins, row.up);
                    ASSERT_EQ(v.fn(&r), 1);
                    ASSERT_EQ(probe.scans.size(), 1u);
                    const unsigned base = gen >= v.threshold ? row.new_enc : row.old_enc;
                    EXPECT_EQ(probe.scans[0].cmd, base | ir);
                    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&r, gen >= v.threshold), base | ir);
                }
}

TEST_F(Scans, CommandBytesOfTheKnownExamples)
{
    str_ejtag_wr ctl = request(EJTAG_CONTROL_IR, false, true, true);
    str_ejtag_wr id = request(IDCODE, false, true, false);
    str_ejtag_wr ir9 = request(EJTAG_DATA_IR, true, false, true);
    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&ctl, 0), 0x8A);
    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&ctl, 1), 0x8A);
    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&id, 1), 0x81);
    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&ir9, 1), 0x69);
    EXPECT_EQ(zor_ep_probe_scan_cmd_byte(&ir9, 0), 0x49);
}

// ---- register traffic of each variant
// --------------------------------------------------------------

TEST_F(Scans, RegisterTrafficOfEachVariant)
{
    config[0].fpga_ver = 0x30;  // generation 48
    probe.capture = 0xA1B2C3D4;
    struct Case {
        ScanFn fn;
        str_ejtag_wr r;
        Seq want;
    } cases[] = {
        {zor_ep_probe_spp2ejtag, request(9, true, true, true, 0x11223344),
         cat({{R(48), W(23, 0xE9)},
              words(24, 0x11223344),
              {W(22, 1), R(48), W(22, 3), W(22, 0)},
              reads(36)})},
        {zor_ep_probe_spp2ejtag, request(10, false, true, true),
         cat({{R(48), W(23, 0x8A), R(13), W(22, 1), R(48), W(22, 0)}, reads(36)})},
        {zor_ep_probe_spp2ejtag, request(12, true, false, true),
         cat({{R(48), W(23, 0x6C), W(22, 1), R(48), W(22, 3), W(22, 0)}, reads(36)})},
        {zor_ep_probe_tap_fast_spp2ejtag, request(9, true, true, false, 0x55),
         cat({{W(54, 0), W(23, 0xC9), W(20, 9)},
              words(24, 0x55),
              {W(22, 1), R(48), W(22, 0)},
              reads(36)})},
        {zor_ep_probe_tap_fast_spp2ejtag, request(1, false, false, false),
         cat({{W(54, 0), W(23, 0x01), W(20, 1), W(22, 1), R(48), W(22, 0)}, reads(36)})},
        {zor_ep_probe_mips_tap_fast_spp2ejtag_ir, request(1, true, false, false),
         cat({{W(23, 0x41), W(22, 1), R(48), W(22, 0)}, reads(36)})},
    };
    for (Case& c : cases) {
        probe.events.clear();
        EXPECT_EQ(c.fn(&c.r), 1);
        EXPECT_EQ(probe.events, c.want);
    }
}

TEST_F(Scans, ReadsLookAtPollingThroughTheApiOnlyInTheFullScan)
{
    for (const VariantCase& v : kVariants) {
        probe.events.clear();
        str_ejtag_wr r = request(10, false, true, true);
        (void)v.fn(&r);
        EXPECT_EQ(probe.count(Event::RegRd, 13), v.fn == zor_ep_probe_spp2ejtag ? 1u : 0u)
            << v.name;
        probe.events.clear();
        r = request(10, true, true, true);
        (void)v.fn(&r);
        EXPECT_EQ(probe.count(Event::RegRd, 13), 0u) << v.name;
    }
}

// ---- PrAcc polling around a scan
// -------------------------------------------------------------------

// The probe traffic of a read scan of the EJTAG control register with PrAcc polling in the
// given state (register 13 holding `reg13`): the polling stop and the restart stand where the
// scan puts them when `stop` and `start` are set.
Seq control_read(unsigned reg13, bool stop, bool start)
{
    Seq s = {R(48), W(23, 0x8A), R(13)};
    if (stop) s = cat({s, polling_stop(reg13)});
    s.insert(s.end(), {W(22, 1), R(48), W(22, 0)});
    s.insert(s.end(), {R(36), R(37), R(38), R(39)});
    if (start) s = cat({s, polling_start(reg13 & ~1u)});
    return s;
}

TEST_F(Scans, PrAccPollingStepsAroundARead)
{
    // The generation decides (48 and up stop and restart polling for a read), and so does a
    // JTAG-AP slot's view: its outer view stops polling; the restart needs the inner view.
    struct Case {
        const char* name;
        unsigned gen;
        unsigned char reg13;  // register 13 as the probe holds it (bit 0: polling on)
        bool outer_ap;        // a JTAG-AP slot in its outer view
        ScanFn fn;
        bool write;
        Seq want;
    } cases[] = {
        {"gen 48, polling on", 0x30, 0x09, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x09, true, true)},
        {"gen 53, polling on", 0x35, 0x01, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, true, true)},
        {"gen 48, polling off", 0x30, 0x08, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x08, false, false)},
        {"gen 47, polling on", 0x2F, 0x01, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, false, false)},
        {"gen 27, polling on", 0x1B, 0x01, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, false, false)},
        {"gen 16, polling on", 0x10, 0x01, false, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, false, false)},
        // The outer view stops polling on any generation; before its first initialisation the
        // slot stays in that view, so below 48 nothing restarts it.
        {"gen 32, JTAG-AP outer view", 0x20, 0x01, true, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, true, false)},
        {"gen 48, JTAG-AP outer view", 0x30, 0x01, true, zor_ep_probe_spp2ejtag, false,
         control_read(0x01, true, true)},
        {"gen 48, JTAG-AP outer view, polling off", 0x30, 0x00, true, zor_ep_probe_spp2ejtag, false,
         control_read(0x00, false, false)},
        // Writes never look at polling, nor do the fast scans of the IR discoveries.
        {"gen 48, write", 0x30, 0x01, false, zor_ep_probe_spp2ejtag, true,
         cat({{R(48), W(23, 0xEA)},
              words(24, 0x1234),
              {W(22, 1), R(48), W(22, 3), W(22, 0)},
              reads(36)})},
        {"gen 48, fast TAP read", 0x30, 0x01, false, zor_ep_probe_tap_fast_spp2ejtag, false,
         cat({{W(54, 0), W(23, 0x8A), W(20, 10), W(22, 1), R(48), W(22, 0)}, reads(36)})},
        {"gen 48, fast MIPS IR read", 0x30, 0x01, false, zor_ep_probe_mips_tap_fast_spp2ejtag_ir,
         false, cat({{W(23, 0x8A), W(22, 1), R(48), W(22, 0)}, reads(36)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        config[0].fpga_ver = c.gen;
        config[0].is_arm_jtag_ap = c.outer_ap;
        config[0].virtual_jtag_en = 0;
        probe.regs[13] = c.reg13;
        str_ejtag_wr r = request(EJTAG_CONTROL_IR, c.write, true, true, 0x1234);
        ASSERT_EQ(c.fn(&r), 1);
        EXPECT_EQ(probe.events, c.want);
        EXPECT_TRUE(inner.events.empty());
    }
}

TEST_F(Scans, JtagApReadFinishesInTheInnerViewAndRestartsPolling)
{
    // An initialised JTAG-AP slot in its outer view: stopping polling takes it into its inner
    // view (the virtual probe), where the scan ends; the restart takes it out again.
    config[0].fpga_ver = 0x20;
    config[0].is_arm_jtag_ap = 1;
    config[0].virtual_jtag_en = 0;
    config[0].init_times = 1;
    arm_jtag_ap_conf[0] = config[0];
    config_temp[0] = config[0];
    config_temp[0].virtual_jtag_en = 1;
    probe.regs[13] = 0x01;
    probe.regs[101] = 0x21;
    str_ejtag_wr r = request(EJTAG_CONTROL_IR, false, true, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
    const Seq dp_select = {W(80, 0), W(81, 0), W(82, 0), W(83, 0)};
    EXPECT_EQ(probe.events, cat({{R(48), W(23, 0x8A), R(13)},
                                 polling_stop(0x01),
                                 {R(101), W(101, 0x01)},
                                 dp_select,
                                 {R(101), W(101, 0x21), W(13, 0x01), S(1)}}));
    EXPECT_EQ(inner.events, cat({dp_select, {W(22, 1), R(48), W(22, 0)}, reads(36), {R(13)}}));
    EXPECT_FALSE(config[0].virtual_jtag_en);
    EXPECT_EQ(config[0].pracc_ctl, 1);
}

TEST_F(Scans, PollingStaysOffAfterAnEjtagAllReadAndAfterATimeOut)
{
    // Polling stops and starts: the writes of register 13.
    auto polling_events = [](const Probe& p) {
        Seq v;
        for (const Event& e : p.events)
            if (e.kind == Event::RegWr && e.a == 13) v.push_back(e);
        return v;
    };
    probe.regs[13] = 0x01;
    // EJTAG ALL: three segments, and polling is not restarted after the last.
    unsigned seg = 0;
    probe.on_start = [&](Probe& p) {
        seg = 0;
        p.regs[48] |= 4;
    };
    probe.on_continue = [&](Probe& p) {
        ++seg;
        p.regs[48] |= seg < 2 ? 4 : 1;
    };
    str_ejtag_wr all = request(EJTAG_ALL_IR, false, true, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&all), 1);
    EXPECT_EQ(polling_events(probe), Seq{W(13, 0)});
    // A read whose done bit never comes: stopped, not restarted.
    probe.events.clear();
    probe.regs[13] = 0x01;
    probe.on_start = [](Probe&) {};
    probe.on_continue = nullptr;
    str_ejtag_wr r = request(EJTAG_CONTROL_IR, false, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(polling_events(probe), Seq{W(13, 0)});
}

// ---- captured data
// ---------------------------------------------------------------------------------

TEST_F(Scans, IrOnlyCaptureMovesToBits4To0FromGeneration32)
{
    struct Case {
        unsigned gen, raw, wr_buf1;
    } cases[] = {{0x1B, 0x1, 0x1},
                 {0x1F, 0x9, 0x9},
                 {0x20, 0x08000000, 0x1},
                 {0x30, 0x48000000, 0x9},
                 {0x30, 0xFFFFFFFF, 0x1F}};
    for (const VariantCase& v : kVariants)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " gen " + std::to_string(c.gen));
            config[0].fpga_ver = c.gen;
            probe.capture = c.raw;
            str_ejtag_wr r = request(9, true, false, true);
            r.rd_buf = 0xDEADull;
            ASSERT_EQ(v.fn(&r), 1);
            EXPECT_EQ(r.wr_buf1, c.wr_buf1);
            EXPECT_EQ(r.rd_buf1, c.raw);
            // The full scan copies the raw word; the fast ones leave rd_buf alone.
            EXPECT_EQ(r.rd_buf, v.fn == zor_ep_probe_spp2ejtag ? c.raw : 0xDEADull);
        }
    // DR scans keep the whole word.
    config[0].fpga_ver = 0x30;
    probe.capture = 0x48000000;
    str_ejtag_wr d = request(10, false, true, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&d), 1);
    EXPECT_EQ(d.wr_buf1, 0x48000000u);
}

// The long read register as the probe fills it: the captured bits at the top of 64 bits.
void put_long(Probe& p, unsigned long long value, unsigned len)
{
    const unsigned long long r = value << (64 - len);
    p.set_word(36, (unsigned)(r >> 32));
    const unsigned lo = (unsigned)r;
    p.regs[44] = (unsigned char)lo;
    p.regs[43] = (unsigned char)(lo >> 8);
    p.regs[42] = (unsigned char)(lo >> 16);
    p.regs[41] = (unsigned char)(lo >> 24);
}

TEST_F(Scans, RiscvDmiIs41BitsWithTheHighWordIn64To67)
{
    config[0].is_riscv = 1;
    config[0].riscv_abit_len = 7;
    const unsigned long long captured = (0x10ull << 34) | (0x12345678ull << 2) | 0;
    probe.on_start = [&](Probe& p) {
        put_long(p, captured, 41);
        p.regs[48] |= 1;
    };
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        probe.events.clear();
        probe.scans.clear();
        const unsigned long long out = (0x11ull << 34) | (0xCAFEF00Dull << 2) | 2;
        str_ejtag_wr r = request(17, write, true, true, (unsigned)out);
        r.wr_buf2 = (unsigned)(out >> 32);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(config[0].tap_dr_len, 41);
        EXPECT_EQ(probe.events.front(), W(28, 41));
        if (write) {
            EXPECT_EQ(probe.scans[0].tdi, (unsigned)out);
            EXPECT_EQ(probe.scans[0].tdi_hi, (unsigned)(out >> 32));
        }
        EXPECT_EQ(r.rd_buf, captured);
        const unsigned long long top = captured << 23;
        EXPECT_EQ(r.wr_buf1, (unsigned)(top >> 32));
        EXPECT_EQ(r.rd_buf1, (unsigned)(top >> 32));
        EXPECT_EQ(r.wr_buf2, (unsigned)top);
        EXPECT_EQ(r.rd_buf2, write ? (unsigned)top : 0u);
    }
    // IDCODE and dtmcs are 32 bits; the upper word is neither written nor read.
    for (unsigned ir : {1u, 16u}) {
        probe.events.clear();
        probe.on_start = nullptr;
        probe.capture = 0x00005071;
        str_ejtag_wr r = request(ir, false, true, true);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(config[0].tap_dr_len, 32);
        EXPECT_EQ(probe.events.front(), W(28, 32));
        EXPECT_EQ(probe.count(Event::RegRd, 44), 0u);
        EXPECT_EQ(r.rd_buf, 0x00005071u);
    }
}

TEST_F(Scans, EjtagAllReadReturnsThreeWords)
{
    unsigned seg = 0;
    const unsigned words3[3] = {0x0004C008, 0xDA7A0001, 0xFF200200};
    probe.on_start = [&](Probe& p) {
        seg = 0;
        p.set_word(36, words3[0]);
        p.regs[48] |= 4;
    };
    probe.on_continue = [&](Probe& p) {
        ++seg;
        p.set_word(36, words3[seg]);
        p.regs[48] |= seg < 2 ? 4 : 1;
    };
    str_ejtag_wr r = request(EJTAG_ALL_IR, false, true, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
    EXPECT_EQ(r.wr_buf1, words3[0]);
    EXPECT_EQ(r.rd_buf1, words3[0]);
    EXPECT_EQ(r.wr_buf2, words3[1]);
    EXPECT_EQ(r.rd_buf2, words3[1]);
    EXPECT_EQ(r.wr_buf3, words3[2]);
    EXPECT_EQ(r.rd_buf3, words3[2]);
    std::vector<unsigned> ctl;
    for (const Event& e : probe.events)
        if (e.kind == Event::RegWr && e.a == 22) ctl.push_back(e.b);
    EXPECT_EQ(ctl, (std::vector<unsigned>{1, 3, 1, 3, 1, 0}));
}

TEST_F(Scans, EjtagAllWriteSendsTheSegmentsInTurn)
{
    unsigned seg = 0;
    std::vector<unsigned> shifted;
    probe.on_start = [&](Probe& p) {
        seg = 0;
        shifted.push_back(p.word(24));
        p.regs[48] |= 4;
    };
    probe.on_continue = [&](Probe& p) {
        ++seg;
        shifted.push_back(p.word(24));
        p.regs[48] |= seg < 2 ? 4 : 1;
    };
    str_ejtag_wr r = request(EJTAG_ALL_IR, true, true, true, 0xC000);
    r.wr_buf2 = 0x2222;
    r.wr_buf3 = 0x3333;
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
    EXPECT_EQ(shifted, (std::vector<unsigned>{0xC000, 0x2222, 0x3333}));
    std::vector<unsigned> ctl;
    for (const Event& e : probe.events)
        if (e.kind == Event::RegWr && e.a == 22) ctl.push_back(e.b);
    EXPECT_EQ(ctl, (std::vector<unsigned>{1, 3, 1, 3, 1, 3, 0}));
}

TEST_F(Scans, EjtagAllNotOn8051SlotsExceptTheMipsIrVariant)
{
    config[0].is_8051 = 1;
    str_ejtag_wr r = request(EJTAG_ALL_IR, false, true, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);  // one plain wait for the done bit
    EXPECT_EQ(probe.count(Event::RegWr, 22), 2u);
    probe.events.clear();
    // The MIPS IR variant waits for segments: none come, so its first wait runs out.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_mips_tap_fast_spp2ejtag_ir(&r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SPP to EJTAG EJTAG ALL IR operation time out (error code 5)!\n");
}

TEST_F(Scans, MasterRegisterReadFailureIsReportedAndTheScanCompletes)
{
    struct Case {
        unsigned status;
        const char* out;
    } cases[] = {
        {0x03, "\nJTAG MASTER Read failed!\n\nRead data timeout!\n"},
        {0x07, "\nJTAG MASTER Read failed!\nRead 0xff000000 back!\n"},
        {0x01, ""},
    };
    for (const Case& c : cases) {
        probe.on_start = [&](Probe& p) { p.regs[48] |= (unsigned char)c.status; };
        str_ejtag_wr r = request(ZOR_EP_SCAN_MASTER_IR, false, true, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

// ---- time-outs
// ---------------------------------------------------------------------------------------

TEST_F(Scans, DoneBitThatNeverComes)
{
    struct Case {
        const VariantCase* v;
        bool write;
        const char* console;
        const char* log;
    } cases[] = {
        {&kVariants[0], false,
         "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8) : "
         "zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8)!\n"},
        {&kVariants[0], true,
         "SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG operation time out (error code 4)!\n"},
        {&kVariants[1], false, "tap fast spp2ejtag (error code 8)!\n",
         "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8)!\n"},
        {&kVariants[1], true, "SPP to EJTAG operation time out (error code 4)!\n",
         "SPP to EJTAG operation time out (error code 4)!\n"},
        {&kVariants[2], false,
         "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8)!\n",
         "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8)!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.v->name) + (c.write ? " write" : " read"));
        TearDown();
        SetUp();
        with_log();
        probe.on_start = [](Probe&) {};  // the engine never reports done
        str_ejtag_wr r = request(10, c.write, true, true, 0x1234);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.v->fn(&r), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(log_text(), c.log);
        // Exactly the bound of status reads after the start, and register 22 left as it was.
        size_t after_start = 0;
        bool started = false;
        for (const Event& e : probe.events) {
            if (e == W(22, 1))
                started = true;
            else if (started && e == R(48))
                ++after_start;
            else if (started && e.kind == Event::RegWr)
                ADD_FAILURE() << "write after start " << e;
        }
        EXPECT_EQ(after_start, (size_t)ZOR_EP_SCAN_POLL_MAX);
    }
}

TEST_F(Scans, EngineThatNeverGoesIdle)
{
    with_log();
    probe.on_read = [](Probe&, unsigned reg) { return reg == 48 ? 1 : -1; };
    str_ejtag_wr r = request(10, false, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PC to EJTAG operation time out (error code 1)!\n");
    EXPECT_EQ(log_text(), "PC to EJTAG operation time out (error code 1)!\n");
    EXPECT_EQ(probe.count(Event::RegRd, 48), (size_t)ZOR_EP_SCAN_POLL_MAX);
    EXPECT_EQ(probe.count(Event::RegWr, 22), (size_t)ZOR_EP_SCAN_POLL_MAX);
    EXPECT_EQ(probe.count(Event::RegWr, 23), 0u);
    // An engine busy only for a while is idled by the writes of 0.
    int busy = 3;
    probe.events.clear();
    probe.on_read = [&](Probe&, unsigned reg) { return reg == 48 && busy-- > 0 ? 1 : -1; };
    EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
}

TEST_F(Scans, EjtagAllTimeouts)
{
    // Segment-ready bits that stop after `segments` (start = 1); `done` for the last wait.
    struct Case {
        bool write;
        unsigned segments;
        const char* console;
        const char* log;
    } cases[] = {
        {true, 0,
         "PC to EJTAG ALL IR operation time out (error code 2) , zor_ep_probe_spp2ejtag : 231!\n",
         "PC to EJTAG ALL IR operation time out (error code 2)!\n"},
        {true, 1,
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 3) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 3)!\n"},
        {true, 2, "SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG operation time out (error code 4)!\n"},
        {false, 0,
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 5) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 5)!\n"},
        {false, 1,
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 6) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG EJTAG ALL IR operation time out (error code 6)!\n"},
        {false, 2,
         "SPP to EJTAG ALL IR operation time out (error code 7) : zor_ep_probe_spp2ejtag!\n",
         "SPP to EJTAG ALL IR operation time out (error code 7)!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.segments));
        TearDown();
        SetUp();
        with_log();
        unsigned given = 0;
        probe.on_start = [&](Probe& p) {
            given = 0;
            if (given < c.segments) {
                ++given;
                p.regs[48] |= 4;
            }
        };
        probe.on_continue = [&](Probe& p) {
            if (given < c.segments) {
                ++given;
                p.regs[48] |= 4;
            }
        };
        str_ejtag_wr r = request(EJTAG_ALL_IR, c.write, true, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(log_text(), c.log);
    }
}

// ---- ARM TAP access
// ------------------------------------------------------------------------------------

str_ejtag_init arm_request(unsigned ir, bool write, bool data_ins, bool up, unsigned data = 0)
{
    str_ejtag_init r = {};
    r.reg_num = ir;
    r.write = write;
    r.data_ins = data_ins;
    r.up_or_not = up;
    r.wr_buf1 = data;
    r.spp_dr_len = 32;
    return r;
}

TEST_F(Scans, ArmTapAccessBatchesAndCommandBytes)
{
    probe.capture = 0x1B95A02F;
    probe.on_start = [](Probe& p) {
        p.set_word(36, p.capture);
        p.regs[48] |= 1 | (2 << 3);  // done, ACK 2
    };
    struct Case {
        str_ejtag_init r;
        int dr_len;
        Seq want;
    } cases[] = {
        {arm_request(4, false, true, true), 1,
         cat({{W(20, 4), W(28, 32)},
              words(24, 0),
              {W(64, 0), W(23, 0xA0), W(22, 1), R(48)},
              {W(22, 3), W(22, 0)},
              reads(36)})},
        {arm_request(7, true, true, false, 0x89), 0,
         cat({{W(20, 7), W(23, 0xC0)},
              words(24, 0x89),
              {W(64, 0), W(22, 1), R(48)},
              {W(22, 3), W(22, 0)}})},
        {arm_request(2, true, false, true, 0), 0,
         cat({{W(20, 2), W(23, 0x60)}, words(24, 0), {W(22, 1), R(48), W(22, 3), W(22, 0)}})},
    };
    for (Case& c : cases) {
        probe.events.clear();
        EXPECT_EQ(zor_ep_probe_tap_arm_acc(&c.r, c.dr_len), 1);
        EXPECT_EQ(probe.events, c.want);
        EXPECT_EQ(c.r.spp_cmd_stu, 0x11);
        EXPECT_EQ(c.r.wr_buf2, 2u);
    }
    EXPECT_EQ(cases[0].r.wr_buf1, 0x1B95A02Fu);
    // directly and no_idle shape the start value.
    str_ejtag_init d = arm_request(2, true, true, true);
    d.directly = 1;
    d.no_idle = 1;
    probe.scans.clear();
    (void)zor_ep_probe_tap_arm_acc(&d, 0);
    EXPECT_EQ(probe.scans[0].ctl, 0x61u);
    EXPECT_EQ(probe.scans[0].cmd, 0xE0u);
    // A write read back with wr_rd_back.
    str_ejtag_init b = arm_request(2, true, true, true, 5);
    b.wr_rd_back = 1;
    (void)zor_ep_probe_tap_arm_acc(&b, 0);
    EXPECT_EQ(b.wr_buf1, 0x1B95A02Fu);
}

TEST_F(Scans, ArmTapAccessRefusalsAndTimeouts)
{
    str_ejtag_init big = arm_request(256, false, true, true);
    EXPECT_EQ(zor_ep_probe_tap_arm_acc(&big, 1), 0);
    EXPECT_TRUE(probe.events.empty());

    with_log();
    probe.on_start = [](Probe&) {};
    str_ejtag_init w = arm_request(2, true, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_tap_arm_acc(&w, 0), 1);  // a write's time-out is not reported
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(probe.count(Event::RegRd, 48), 1u + ZOR_EP_TAP_ARM_WRITE_POLLS);

    probe.events.clear();
    str_ejtag_init r = arm_request(4, false, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_tap_arm_acc(&r, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tap arm acc timeout(not EJTAG ALL IR) (error code 8)!\n");
    EXPECT_EQ(log_text(), "tap arm acc timeout(not EJTAG ALL IR) (error code 8)!\n");
    EXPECT_EQ(probe.count(Event::RegRd, 48), 1u + ZOR_EP_TAP_ARM_READ_POLLS);
}

TEST_F(Scans, ArmTapCountIsTheSlotsOwn)
{
    config[0].tap_total_num = 3;
    int n = 0;
    EXPECT_EQ(zor_ep_probe_tap_det_arm(&n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(probe.events.empty());
}

}  // namespace
