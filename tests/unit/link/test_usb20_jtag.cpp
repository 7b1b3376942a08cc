// The USB 2.0 probe's JTAG pin port, the firmware update decision and the XSVF player, on the
// in-process device with a software TAP behind its pin steps. The XSVF files come from a small
// writer of the format (XAPP503: each command its code and its arguments).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "links_test_util.h"
#include "sleep_hook.h"
#include "zor_ep_usb20.h"
#include "zor_ep_usb20_fake.h"
#include "zor_ep_usb20_jtag.h"
#include "zor_ep_xsvf.h"

using namespace links_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Fake = zor_ep_usb20_fake;

// ---- a software TAP: IEEE 1149.1 controller, an 8-bit IR, IDCODE and a 16-bit data register ---

struct SoftTap {
    enum { kIdcodeIr = 0x01, kDataIr = 0x02 };
    static constexpr uint32_t kIdcode = 0x05045093u;
    static constexpr unsigned kIrLen = 8;
    unsigned data_len = 16;

    int state = 0;  // the format's state codes
    bool tck = false;
    std::vector<int> shift;  // the register being shifted, LSB (next out) first
    unsigned ir = kIdcodeIr;
    std::vector<int> data;             // what the data register holds (LSB first)
    std::vector<int> states;           // every state entered, in order
    std::vector<std::string> updates;  // "IR xx" and "DR bits" (first shifted bit first)
    int tms_one_clocks_at_start = -1;  // rising edges with TMS 1 before the first with TMS 0
    int edges = 0;

    static int next(int s, int tms)
    {
        static const int table[16][2] = {{1, 0},   {1, 2},   {3, 9},   {4, 5},  {4, 5},   {6, 8},
                                         {6, 7},   {4, 8},   {1, 2},   {10, 0}, {11, 12}, {11, 12},
                                         {13, 15}, {13, 14}, {11, 15}, {1, 2}};
        return table[s][tms];
    }

    int tdo() const { return (state == 4 || state == 11) && !shift.empty() ? shift.front() : 0; }

    void clock(int tms, int tdi)
    {
        ++edges;
        if (tms == 0 && tms_one_clocks_at_start < 0) tms_one_clocks_at_start = edges - 1;
        if (state == 4 || state == 11) {
            shift.erase(shift.begin());
            shift.push_back(tdi);
        }
        state = next(state, tms);
        states.push_back(state);
        switch (state) {
            case 0:
                ir = kIdcodeIr;
                break;
            case 3:  // Capture-DR
                shift.clear();
                if (ir == kIdcodeIr) {
                    for (int i = 0; i < 32; ++i) shift.push_back((kIdcode >> i) & 1);
                } else if (ir == kDataIr) {
                    shift = data;
                    shift.resize(data_len, 0);
                } else {
                    shift.push_back(0);  // bypass
                }
                break;
            case 8: {  // Update-DR
                std::string bits;
                for (int b : shift) bits += (char)('0' + b);
                updates.push_back("DR " + bits);
                if (ir == kDataIr) data = shift;
                break;
            }
            case 10:  // Capture-IR
                shift.assign(kIrLen, 0);
                shift[0] = 1;
                break;
            case 15: {  // Update-IR
                ir = 0;
                for (unsigned i = 0; i < kIrLen; ++i) ir |= (unsigned)shift[i] << i;
                char t[16];
                std::snprintf(t, sizeof t, "IR %02x", ir);
                updates.push_back(t);
                break;
            }
            default:
                break;
        }
    }

    int step(uint8_t s)
    {
        const bool rise = !tck && (s & 1);
        tck = (s & 1) != 0;
        if (rise) clock((s >> 3) & 1, (s >> 1) & 1);
        return tdo();
    }
};

// ---- an XSVF writer -------------------------------------------------------------------------

struct Xsvf {
    Bytes b;
    Xsvf& code(uint8_t c)
    {
        b.push_back(c);
        return *this;
    }
    Xsvf& num(uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Xsvf& bytes(const Bytes& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Xsvf& xcomplete() { return code(0); }
    Xsvf& xtdomask(const Bytes& m) { return code(1).bytes(m); }
    Xsvf& xsir(uint8_t bits, const Bytes& v) { return code(2).num(bits, 1).bytes(v); }
    Xsvf& xsdr(const Bytes& v) { return code(3).bytes(v); }
    Xsvf& xruntest(uint32_t us) { return code(4).num(us, 4); }
    Xsvf& xrepeat(uint8_t n) { return code(7).num(n, 1); }
    Xsvf& xsdrsize(uint32_t bits) { return code(8).num(bits, 4); }
    Xsvf& xsdrtdo(const Bytes& tdi, const Bytes& tdo) { return code(9).bytes(tdi).bytes(tdo); }
    Xsvf& xsdre(const Bytes& v) { return code(14).bytes(v); }
    Xsvf& xstate(uint8_t s) { return code(18).num(s, 1); }
    Xsvf& xenddr(uint8_t s) { return code(20).num(s, 1); }
    Xsvf& xcomment(const std::string& t)
    {
        code(22);
        for (char c : t) b.push_back((uint8_t)c);
        b.push_back(0);
        return *this;
    }
};

std::string write_file(const std::string& name, const Bytes& bytes)
{
    const std::string path = testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

class Usb20Jtag : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(ZOR_EP_IF_USB20);
        usb_id = 0;
        before_ = zor_ep_usb20_set_device(&dev);
        dev.pin_step = [this](uint8_t s) { return tap.step(s); };
        // The pins keep their state for the life of the process: the TAP starts from it.
        tap.tck = (zor_ep_usb20_jtag_pins() & 1) != 0;
        testing::internal::CaptureStdout();
        (void)zor_ep_usb20_init();
        (void)testing::internal::GetCapturedStdout();
        dev.clear_log();
    }
    void TearDown() override
    {
        zor_ep_usb20_set_device(before_);
        reset_slot0();
    }

    std::vector<Fake::xfer> requests(unsigned char request) const
    {
        std::vector<Fake::xfer> out;
        for (const auto& x : dev.of(Fake::CONTROL))
            if (x.request == request) out.push_back(x);
        return out;
    }

    // Plays `file`; its result, and what it printed in `out`.
    int play(const Xsvf& file, std::string* out, const char* name = "play.xsvf")
    {
        const std::string path = write_file(name, file.b);
        testing::internal::CaptureStdout();
        const int r = zor_ep_fw_xsvf_update(path.c_str());
        *out = testing::internal::GetCapturedStdout();
        return r;
    }

    Fake dev;
    SoftTap tap;
    zor_test::sleep_hook sleeps_;
    zor_ep_usb20_dev* before_ = nullptr;
};

// ---- the pin port -------------------------------------------------------------------------------

TEST_F(Usb20Jtag, StepsGoOutInGroupsOfEight)
{
    static unsigned char buf[ZOR_EP_USB20_JTAG_STEPS];
    zor_ep_usb20_jtag_set_buffer(buf);
    // Five steps a..e: one request; nine: two, the second the ninth step eight times.
    const uint8_t five[] = {0x1, 0x3, 0x8, 0x9, 0xA};
    for (uint8_t s : five) zor_ep_usb20_jtag_put(s);
    EXPECT_EQ(zor_ep_usb20_jtag_flush(), 1);
    auto r = requests(ZOR_EP_USB20_REQ_PINS);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0x1 + 16 * 0x3 + 256 * 0x8 + 4096 * 0x9);
    EXPECT_EQ(r[0].index, 0xA * 0x1111);
    EXPECT_EQ(r[0].asked, 2);
    EXPECT_EQ(zor_ep_usb20_jtag_last_flushed(), 0xA);
    dev.clear_log();
    for (uint8_t s = 0; s < 9; ++s) zor_ep_usb20_jtag_put((uint8_t)(0x20 | s));  // pin 2 named
    EXPECT_EQ(zor_ep_usb20_jtag_flush(), 1);
    r = requests(ZOR_EP_USB20_REQ_PINS);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].value, 0x3210);
    EXPECT_EQ(r[0].index, 0x7654);
    EXPECT_EQ(r[1].value, 0x8888);
    EXPECT_EQ(r[1].index, 0x8888);
    // An empty flush sends nothing and changes nothing.
    dev.clear_log();
    EXPECT_EQ(zor_ep_usb20_jtag_flush(), 1);
    EXPECT_TRUE(dev.log.empty());
    EXPECT_EQ(zor_ep_usb20_jtag_last_flushed(), 8);
    zor_ep_usb20_jtag_set_buffer(nullptr);
}

TEST_F(Usb20Jtag, PinsAndTdo)
{
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TMS, 1);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TDI, 1);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 1);
    EXPECT_EQ(zor_ep_usb20_jtag_pins(), 0x0B);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TMS, 0);
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TDI, 2);  // bit 0 of the value
    EXPECT_EQ(zor_ep_usb20_jtag_pins(), 0x01);
    // A full buffer goes out before the next step: nothing is lost, the order stays.
    static unsigned char buf[ZOR_EP_USB20_JTAG_STEPS];
    zor_ep_usb20_jtag_set_buffer(buf);
    dev.clear_log();
    for (int i = 0; i < ZOR_EP_USB20_JTAG_STEPS + 3; ++i)
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, (unsigned char)(i & 1));
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_PINS).size(), ZOR_EP_USB20_JTAG_STEPS / 8u);
    (void)zor_ep_xsvf_read_tdo();
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_PINS).size(), ZOR_EP_USB20_JTAG_STEPS / 8u + 1);
    zor_ep_usb20_jtag_set_buffer(nullptr);
    // TDO is bit 2 of the status byte the probe returns.
    dev.pin_step = [](uint8_t) { return 1; };
    zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 0);
    EXPECT_EQ(zor_ep_xsvf_read_tdo(), 1);
    EXPECT_EQ(zor_ep_usb20_jtag_status(), 0x04);
}

TEST_F(Usb20Jtag, WaitsAskTheProbeThenPauseTheHost)
{
    const struct {
        unsigned long us;
        unsigned short value, index;
        unsigned sleep_ms;
    } rows[] = {{100, 100, 0, 1}, {101, 101, 0, 1}, {6200, 6200, 0, 100}, {70000, 4464, 1, 1129}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.us);
        dev.clear_log();
        sleeps_.clear();
        zor_ep_xsvf_wait((long)r.us);
        const auto w = requests(ZOR_EP_USB20_REQ_WAIT);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].value, r.value);
        EXPECT_EQ(w[0].index, r.index);
        EXPECT_EQ(w[0].asked, 0);
        EXPECT_EQ(sleeps_.calls(), (std::vector<unsigned>{r.sleep_ms}));
    }
    // A failed request says so; the wait goes on.
    dev.fail_at = {dev.transfers() + 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_jtag_wait(5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Send JTAG bit failed for CY USB2.0!\n");
}

TEST_F(Usb20Jtag, ModeOnAndOff)
{
    EXPECT_EQ(zor_ep_usb20_jtag_mode_on(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_jtag_mode_off(), 1);
    dev.fail_at = {dev.transfers() + 1};
    EXPECT_EQ(zor_ep_usb20_jtag_mode_off(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Disable USB20 JTAG Mode Successfully!\nDisable USB20 JTAG Mode Unsuccessfully!\n");
    const auto on = requests(ZOR_EP_USB20_REQ_JTAG_ON);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].value, 0xBE);
    EXPECT_EQ(on[0].asked, 1);
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_JTAG_OFF)[0].value, 0xCE);
}

// ---- the update decision ----------------------------------------------------------------------

const char* const kRestart =
    "Please follow the steps:\n"
    "1.Please close the driver!\n"
    "2.And re-plug the USB cable or \n"
    "3.Please set the FIRMWARE_AUTO_UPDATE = no in zor_probe0.cfg!\n"
    "4.Power down then power up the probe !\n"
    "5.Restart the Driver!\n";

TEST_F(Usb20Jtag, UpdateSwitchedOffOpensTheLinkAsUsual)
{
    config[0].auto_update = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_init(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Please follow"), std::string::npos);
    EXPECT_TRUE(requests(ZOR_EP_USB20_REQ_JTAG_ON).empty());
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_HANDSHAKE).size(), 1u);
}

TEST_F(Usb20Jtag, SelectMapPlaysNothingAndEnds)
{
    config[0].auto_update = 1;
    config[0].auto_update_mode = 1;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            (void)zor_ep_usb20_init();
        },
        testing::ExitedWithCode(0), "5.Restart the Driver!\n");
    // With ERROR_NO_EXIT the opening goes on after the steps, and nothing was played.
    config[0].error_no_exit = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_init(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(kRestart), std::string::npos) << out;
    EXPECT_TRUE(requests(ZOR_EP_USB20_REQ_JTAG_ON).empty());
    EXPECT_TRUE(requests(ZOR_EP_USB20_REQ_PINS).empty());
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_HANDSHAKE).size(), 1u);
}

TEST_F(Usb20Jtag, UpdatePlaysTheFirmwareFileThenEnds)
{
    const std::string path = write_file(
        "fw.xsvf",
        Xsvf().xsir(8, {SoftTap::kDataIr}).xsdrsize(16).xsdr({0xAB, 0xCD}).xcomplete().b);
    config[0].auto_update = 1;
    config[0].auto_update_mode = 0;
    config[0].error_no_exit = 1;
    std::snprintf(config[0].firmware_name, sizeof config[0].firmware_name, "%s", path.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_init(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Open file \" " + path + " \" for firmware auto-update !\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FPGA update over!\nDisable USB20 JTAG Mode Successfully!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(kRestart), std::string::npos) << out;
    EXPECT_EQ(tap.ir, (unsigned)SoftTap::kDataIr);
    // The last byte goes first, LSB first: 0xCD then 0xAB.
    EXPECT_EQ(tap.updates.back(), "DR 1011001111010101");
    EXPECT_EQ(requests(ZOR_EP_USB20_REQ_JTAG_ON).size(), 1u);
}

// ---- the player ------------------------------------------------------------------------------

TEST_F(Usb20Jtag, CompleteAloneWalksToResetAndCountsOneCommand)
{
    std::string out;
    EXPECT_EQ(play(Xsvf().xcomplete(), &out), 0);
    EXPECT_EQ(tap.tms_one_clocks_at_start, -1);  // never left Test-Logic-Reset
    EXPECT_EQ(tap.edges, 6);
    EXPECT_EQ(tap.state, 0);
    EXPECT_NE(out.find("Configure progress: 0%"), std::string::npos) << out;
    EXPECT_NE(out.find("100%\n0x1 XSVF Command have been executed!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("error code"), std::string::npos) << out;
}

// Each file's result and a line of what the play printed.
TEST_F(Usb20Jtag, PlayerResults)
{
    const Bytes ones(2, 0xFF), zeros(2, 0x00);
    const struct {
        const char* what;
        Xsvf file;
        int result;
        const char* printed;
    } rows[] = {
        {"56,000 bits", Xsvf().xsdrsize(56000).xcomplete(), 0, "0x2 XSVF Command"},
        {"56,001 bits", Xsvf().xsdrsize(56001).xcomplete(), 6, " XSVF error code = 6;\n"},
        {"Exit2-DR from Idle", Xsvf().xstate(1).xstate(7).xcomplete(), 5,
         " XSVF error code = 5;\n"},
        {"state 16", Xsvf().xstate(16).xcomplete(), 5, " XSVF error code = 5;\n"},
        {"XENDDR 2", Xsvf().xenddr(2).xcomplete(), 5, " XSVF error code = 5;\n"},
        {"code 5", Xsvf().code(5).xcomplete(), 4, " XSVF error code = 4;\n"},
        {"code 6", Xsvf().code(6).xcomplete(), 4, " XSVF error code = 4;\n"},
        {"code 24", Xsvf().code(24).xcomplete(), 4, " XSVF error code = 4;\n"},
        {"mismatch, no repeat",
         Xsvf()
             .xrepeat(0)
             .xsir(8, {SoftTap::kDataIr})
             .xsdrsize(16)
             .xsdrtdo(zeros, ones)
             .xcomplete(),
         2,
         "\nTDO mismatch error!\nPlease check if the file format is for XCF04S ?\n"
         "Please check if the configure chip is used too much times!"},
        {"match",
         Xsvf()
             .xsir(8, {SoftTap::kIdcodeIr})
             .xsdrsize(32)
             .xsdrtdo({0, 0, 0, 0}, {0x05, 0x04, 0x50, 0x93})
             .xcomplete(),
         0, "0x4 XSVF Command"},
        {"comment", Xsvf().xcomment("hello").xcomplete(), 0, "hello\n"},
        {"no XCOMPLETE", Xsvf().xstate(1), 7, " XSVF error code = 7;\n"},
        {"empty file", Xsvf(), 7, " XSVF error code = 7;\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out;
        EXPECT_EQ(play(r.file, &out), r.result);
        EXPECT_NE(out.find(r.printed), std::string::npos) << out;
        EXPECT_NE(out.find("FPGA update over!\n"), std::string::npos) << out;
    }
    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_fw_xsvf_update("/no/such/dir/fw.xsvf"), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "ERROR:  Cannot open file /no/such/dir/fw.xsvf\n"),
              std::string::npos);
}

TEST_F(Usb20Jtag, PauseToPauseGoesRoundThroughUpdate)
{
    std::string out;
    EXPECT_EQ(play(Xsvf().xstate(1).xstate(6).xstate(6).xcomplete(), &out), 0);
    // Idle, then to Pause-DR; then Pause-DR again the long way round.
    const std::vector<int> want = {1, 2, 3, 5, 6, 7, 8, 2, 3, 5, 6};
    ASSERT_GE(tap.states.size(), want.size());
    EXPECT_EQ(std::vector<int>(tap.states.end() - (long)want.size(), tap.states.end()), want);
}

TEST_F(Usb20Jtag, MismatchRetriesThroughPauseWithLongerWaits)
{
    const Bytes ones(2, 0xFF), zeros(2, 0x00);
    std::string out;
    const int r = play(Xsvf()
                           .xrepeat(2)
                           .xruntest(100)
                           .xsir(8, {SoftTap::kDataIr})
                           .xsdrsize(16)
                           .xsdrtdo(zeros, ones)
                           .xcomplete(),
                       &out);
    EXPECT_EQ(r, 3);
    std::vector<unsigned> waits;
    for (const auto& x : requests(ZOR_EP_USB20_REQ_WAIT)) waits.push_back(x.value);
    // The XSIR's run-test wait, then one after each of the three attempts.
    EXPECT_EQ(waits, (std::vector<unsigned>{100, 125, 156, 156}));
    size_t n = 0;
    for (size_t at = 0; (at = out.find("TDO mismatch error!", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_NE(out.find(" XSVF error code = 3;\n"), std::string::npos);
}

// XSDRINC: the first value, then each piece: TDI plus the address mask, the piece's bits in the
// data mask's bits; XSIR2's own length is held to the value limit.
TEST_F(Usb20Jtag, SdrIncStepsTheAddressAndPutsTheDataInTheMask)
{
    std::string out;
    const int r = play(Xsvf()
                           .xsir(8, {SoftTap::kDataIr})
                           .xsdrsize(16)
                           .xtdomask({0, 0})
                           .code(10)
                           .bytes({0x00, 0x01, 0x00, 0xF0})  // XSETSDRMASKS
                           .code(11)
                           .bytes({0x12, 0x00})  // XSDRINC: TDI
                           .num(2, 1)
                           .bytes({0x05, 0x0A})  // two pieces of one byte (4 mask bits)
                           .xcomplete(),
                       &out);
    EXPECT_EQ(r, 0) << out;
    auto bits = [](unsigned v) {
        std::string s = "DR ";
        for (int i = 0; i < 16; ++i) s += (char)('0' + ((v >> i) & 1));
        return s;
    };
    ASSERT_GE(tap.updates.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(tap.updates.end() - 3, tap.updates.end()),
              (std::vector<std::string>{bits(0x1200), bits(0x1251), bits(0x12A2)}));
    // A bit length of 56,001 in XSIR2 is 7,001 bytes.
    EXPECT_EQ(play(Xsvf().code(21).num(56001, 2).xcomplete(), &out), 6);
}

// A long data shift without TDO capture fills the step buffer many times over; the TAP still
// gets every bit in order.
TEST_F(Usb20Jtag, LongShiftKeepsItsBitsInOrder)
{
    tap.data_len = 4000;
    Bytes tdi(500);
    for (size_t i = 0; i < tdi.size(); ++i) tdi[i] = (uint8_t)(i * 37 + 11);
    std::string out;
    dev.clear_log();
    EXPECT_EQ(play(Xsvf().xsir(8, {SoftTap::kDataIr}).xsdrsize(4000).xsdre(tdi).xcomplete(), &out),
              0);
    // Three steps a bit, sent only when the buffer is full: far fewer requests than bits.
    EXPECT_LT(requests(ZOR_EP_USB20_REQ_PINS).size(), 4000u * 3 / 8 + 20);
    ASSERT_EQ(tap.data.size(), 4000u);
    for (unsigned i = 0; i < 4000; ++i) {
        const int want = (tdi[tdi.size() - 1 - i / 8] >> (i % 8)) & 1;
        ASSERT_EQ(tap.data[i], want) << i;
    }
}

// A file cut at every byte ends with an error number (or plays what it holds when the cut
// falls after XCOMPLETE), reads nothing past its end and never hangs.
TEST_F(Usb20Jtag, TruncatedFilesEndWithAnError)
{
    const Xsvf whole = Xsvf()
                           .xrepeat(1)
                           .xruntest(10)
                           .xsir(8, {SoftTap::kDataIr})
                           .xsdrsize(16)
                           .xtdomask({0xFF, 0xFF})
                           .xsdrtdo({1, 2}, {0, 0})
                           .xsdr({3, 4})
                           .xcomment("cut")
                           .xstate(1)
                           .code(23)
                           .num(1, 1)
                           .num(1, 1)
                           .num(5, 4)
                           .xcomplete();
    for (size_t cut = 0; cut < whole.b.size(); ++cut) {
        SCOPED_TRACE(cut);
        Xsvf part;
        part.b.assign(whole.b.begin(), whole.b.begin() + (long)cut);
        std::string out;
        const int r = play(part, &out, "cut.xsvf");
        EXPECT_NE(r, 0);
        EXPECT_NE(out.find(" XSVF error code = "), std::string::npos);
    }
}

}  // namespace
