// The interrupt self-tests on the register model with a test bench that answers them: the test
// frames byte for byte and through tshark, CAL_CRC5 against an independent USB CRC5, the receive
// FIFO walk, the loopback test's OK and FAIL paths, the bounded operator waits, the backup
// engine test, and silence without the class bit.

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "wlan_fwtest_sim.h"
#include "wlan_pcap.h"
#include "wlanfw_fixture.h"

namespace {

// The frame kinds as the self-tests define them: length, descriptor bytes 9, 5, 10, 13, 4, 11,
// 14, frame control, body byte 0, broadcast.
struct Kind {
    // Rows are filled by position, so moving a field would silently shift the values of all
    // nineteen rows. The dN names give the descriptor offset each value is expected at.
    uint16_t len;
    uint8_t d9, d5, d10, d13, d4, d11, d14, fc0, fc1, body0;
    bool bcast;
};
// The row index is the kind number passed to PrepareIntPkt. Rows 11 and 12 hold the same values,
// and so do rows 16 and 17, so the table alone cannot tell those pairs apart; bytes of the body do
// that.
const Kind kKinds[19] = {
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x20, 0, false},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x00, 0, false},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x20, 0, true},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x00, 0, true},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x20, 0, false},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0, false},
    {260, 0, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0x10, false},
    {260, 2, 18, 0, 7, 0, 0, 0, 0x88, 0x00, 0, false},
    {24, 64, 18, 0, 7, 0, 0, 0, 0x48, 0x01, 0, false},
    {24, 128, 18, 0, 7, 0, 0, 0, 0x48, 0x11, 0, false},
    {260, 0, 18, 8, 7, 0, 0, 0, 0x08, 0x00, 0, false},
    {260, 0, 16, 0, 7, 0, 0, 0, 0x80, 0x00, 0, true},
    {260, 0, 16, 0, 7, 0, 0, 0, 0x80, 0x00, 0, true},
    {126, 0, 18, 0, 7, 0, 0, 0, 0x08, 0x02, 0, true},
    {24, 0, 18, 0, 6, 0, 0, 0, 0x08, 0x00, 0, false},
    {24, 0, 18, 0, 7, 1, 0, 0, 0x08, 0x00, 0, false},
    {260, 0, 18, 0, 7, 0, 64, 0, 0xD0, 0x00, 0, false},
    {260, 0, 18, 0, 7, 0, 64, 0, 0xD0, 0x00, 0, false},
    {24, 0, 18, 0, 7, 0, 0, 128, 0xE0, 0x00, 0, false},
};
// Start of the transmit buffer in the model. Offsets 0 to 39 hold the descriptor, 40 to 63 the
// 24-byte 802.11 header, and the body starts at 64.
constexpr uint32_t kFrame = 0x40093000u;

uint8_t tx(uint32_t i)
{
    return wlan_mac_sim_peek8(kFrame + i);
}

// The kind of the frame in the TX buffer, from its descriptor and header (-1: none).
int classify()
{
    // The length is stored low byte first: 260 is 0x0104, so tx(0) is 4 and tx(1) is 1.
    const uint16_t len = uint16_t(tx(0) | tx(1) << 8);
    for (int k = 0; k < 19; ++k) {
        const Kind& d = kKinds[k];
        if (len != d.len || tx(9) != d.d9 || tx(5) != d.d5 || tx(10) != d.d10 || tx(13) != d.d13 ||
            tx(4) != d.d4 || tx(11) != d.d11 || tx(14) != d.d14 || tx(40) != d.fc0 ||
            tx(41) != d.fc1 || (tx(44) == 0xFF) != d.bcast)
            continue;
        // Without this skip the lower row would win for both beacon kinds. In kind 12 byte 76 is
        // 0xDD, so row 11 is passed over and row 12, which is equal in the table, matches next.
        if (k == 11 && tx(76) == 0xDD) continue;  // the sync beacon carries its element
        if (k == 16 && tx(65) == 0x21) continue;  // the FTM frame
        if (k != 13 && tx(64) != d.body0) continue;
        return k;
    }
    // loopback_answer treats -1 like a kind it has no case for and raises nothing.
    return -1;
}

// ---- the bench: the hardware's answers -------------------------------------------------------

struct Bench {
    // Called by bench_frame on a send, with the result of classify; left empty, sends go
    // unanswered.
    std::function<void(int kind)> on_frame;
    // Called by bench_delay whenever the model runs its delay hook, so a test that polls with
    // delays gives the bench its chance to answer.
    std::function<void()> on_delay;
    // Set while on_delay runs, so a delay made from inside it, for example by a handler it
    // triggers, does not enter it again.
    bool busy = false;
};
// The hooks are plain functions without a context argument, so they reach the running test's bench
// through this pointer. It is null between tests, and both hooks then do nothing.
Bench* g_bench = nullptr;

void bench_delay()
{
    if (!g_bench || !g_bench->on_delay || g_bench->busy) return;
    g_bench->busy = true;
    g_bench->on_delay();
    g_bench->busy = false;
}

// The arguments are ignored because classify needs the descriptor too, and reads it from the
// transmit buffer in the model.
void bench_frame(const uint8_t*, size_t)
{
    if (g_bench && g_bench->on_frame) g_bench->on_frame(classify());
}

// Raises status bits in one byte of the FW group, so fw(2, 0x20) sets bit 5 at 0x136. The
// registered handler has run by the time this returns: tests read SysMibTest.FW straight
// afterwards. Bits the mask excludes do not get that far.
void fw(unsigned byte, uint8_t bits)
{
    wlan_mac_sim_raise8(WLAN_MAC(0x134 + byte), bits);
}
// The same for the FE group at 0x124, which the handlers collect in SysMibTest.FE.
void fe(unsigned byte, uint8_t bits)
{
    wlan_mac_sim_raise8(WLAN_MAC(0x124 + byte), bits);
}
// The same for the FT group at 0x13C, collected in SysMibTest.FT.
void ft(unsigned byte, uint8_t bits)
{
    wlan_mac_sim_raise8(WLAN_MAC(0x13C + byte), bits);
}

// The status bits the MAC raises for each loopback kind of the packet test.
void loopback_answer(int kind)
{
    // Kinds 4 and 5 are the QoS forms of kinds 0 and 1 and get the same bits. Broadcast kinds 2
    // and 3 get an FW bit alone, and the header-only kinds 8 and 9 an FT bit alone.
    switch (kind) {
        case 0:
        case 4:
            fw(2, 0x20), ft(2, 0x40);
            break;
        case 1:
        case 5:
            fw(2, 0x40), ft(2, 0x80);
            break;
        case 2:
            fw(2, 0x08);
            break;
        case 3:
            fw(2, 0x10);
            break;
        case 6:
            // The bits of kind 5 plus one in FT byte 1, for the frame whose first body byte has
            // bit 4, EOSP, set.
            fw(2, 0x40), ft(2, 0x80), ft(1, 0x04);
            break;
        case 7:
            // 0x88 is 0x80, as for kind 5, together with 0x08, raised in one go.
            fw(2, 0x40), ft(2, 0x88);
            break;
        case 8:
            ft(3, 0x20);
            break;
        case 9:
            ft(3, 0x40);
            break;
        case 10:
            fw(2, 0x40), ft(2, 0x80), fw(0, 0x02);
            break;
        default:
            break;
    }
}

// Connects the firmware's interrupt handlers to the bench. A bench callback raises status bits,
// the handlers gather them in SysMibTest, and the self-test under way finds them there and prints
// OK; with no callback set, its wait runs out and it prints FAIL.
class IntTest : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        // The self-tests print only while this class bit is set, and nearly all the checks here
        // read the printed text.
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
        // Both interrupt lines need a handler and must be enabled; otherwise raised bits would
        // never reach SysMibTest and each waiting test would time out.
        irq_register(WLAN_INT_HDL_TEST, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_TEST, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        irq_enable(WLAN_IRQ_WLAN);
        irq_enable(WLAN_IRQ_FT);
        g_bench = &bench_;
        wlan_mac_sim_set_delay_hook(bench_delay);
        wlan_loopback_sim_on_send(bench_frame);
        FwIntInit();
        // Drops what the set-up printed, so that tests can compare the whole output from its first
        // character.
        wlan_rtos_sim_clear_printed();
    }
    void TearDown() override
    {
        // bench_ dies with the fixture, so the pointer is cleared first; a hook that runs during
        // the base class's tear-down then returns at once instead of using a dead object.
        g_bench = nullptr;
        WlanfwTest::TearDown();
    }
    // Counts places where the text starts. The search resumes one character further on, so
    // overlapping hits count too: "aa" is found twice in "aaa".
    static size_t count(const std::string& s, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }
    Bench bench_;
};

TEST_F(IntTest, FramesFollowTheTable)
{
    // Runs one step past the table on purpose: 19 is no defined kind.
    for (int k = 0; k <= 19; ++k) {
        // For kind 19 the expected result is a plain 260-byte unicast frame whose frame control is
        // 0.
        const Kind d = k < 19 ? kKinds[k] : Kind{260, 0, 18, 0, 7, 0, 0, 0, 0, 0, 0, false};
        // Marks more bytes than the longest frame uses, so that any byte PrepareIntPkt leaves
        // alone can be recognised afterwards by its 0xEE.
        for (uint32_t i = 0; i < 320; ++i) wlan_mac_sim_poke8(kFrame + i, 0xEE);
        EXPECT_EQ(PrepareIntPkt(uint8_t(k)), d.len) << k;
        EXPECT_EQ(tx(0) | tx(1) << 8, d.len) << k;
        // Sixteen values are given and the language sets the other 24 to zero, so the check below
        // also demands that descriptor bytes 16 to 39 are zero. Byte 3 is 0x8C for unicast and
        // 0x8D for broadcast.
        const uint8_t desc[40] = {0,    0,     0x28,  uint8_t(0x8C | (d.bcast ? 1 : 0)),
                                  d.d4, d.d5,  0,     0,
                                  0,    d.d9,  d.d10, d.d11,
                                  0,    d.d13, d.d14, 0x80};
        for (uint32_t i = 2; i < 40; ++i) EXPECT_EQ(tx(i), desc[i]) << k << " descriptor " << i;
        // Address 1 is six times 0xFF for broadcast, or 00:00:00:00:00:01. The loop variable a1
        // covers its first five bytes and the sixth is chosen in the array; addresses 2 and 3 both
        // end in 2.
        const uint8_t a1 = d.bcast ? 0xFF : 0x00;
        const uint8_t hdr[24] = {
            d.fc0, d.fc1, 0, 0, a1, a1, a1, a1, a1, uint8_t(d.bcast ? 0xFF : 1), 0, 0, 0, 0, 0,
            2,     0,     0, 0, 0,  0,  2,  0,  0};
        for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(tx(40 + i), hdr[i]) << k << " header " << i;
        // Kind 13 has a body of its own, which is checked after the loop.
        if (k != 13) {
            EXPECT_EQ(tx(64), k == 16 || k == 17 ? 4 : d.body0) << k;
        }
        // the test pattern fills the first Length bytes; beyond them the buffer is untouched
        if (d.len == 260) {
            EXPECT_EQ(tx(100), 100) << k;
            // Each pattern byte is its buffer offset modulo 256, so offset 259 holds 3. The
            // pattern counts from the start of the descriptor, not from the header.
            EXPECT_EQ(tx(259), 259 % 256) << k;
        }
        // First offset expected to keep its 0xEE. Kind 13 writes 64 + 6 + 16 * 6 = 166 bytes. The
        // 24-byte frames still get body byte 0 at offset 64, so theirs is 65. For the others it is
        // the length, 260.
        const uint32_t untouched = k == 13 ? 166u : d.len > 64 ? d.len : 65u;
        EXPECT_EQ(tx(untouched), 0xEE) << k;
    }
    PrepareIntPkt(12);
    // The 8-byte timestamp occupies 64 to 71, so 72 and 73 are the beacon interval, low byte
    // first: 0x0200 is 512. The values 74 and 75 are the test pattern showing through. The
    // vendor-specific element starts with 0xDD at offset 76, and its length byte 0x19 announces 25
    // more bytes.
    const uint8_t ie[16] = {0x00, 0x02, 74,   75,   0xDD, 0x19, 0x50, 0x6F,
                            0x9A, 0x13, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x01};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(tx(72 + i), ie[i]) << i;
    EXPECT_EQ(tx(88), 0x0D);
    EXPECT_EQ(tx(89), 0x00);
    PrepareIntPkt(13);
    // The body is a wake-on-LAN magic packet: six 0xFF bytes, then the address 00:00:00:00:00:01
    // sixteen times. That makes 102 bytes, and with the 24-byte header the length of 126.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(tx(64 + i), 0xFF);
    for (uint32_t c = 0; c < 16; ++c)
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(tx(70 + 6 * c + i), i == 5 ? 1 : 0) << c;
    // Kind 13 ends just before this offset, so the byte still holds the pattern that kind 12 wrote
    // there.
    EXPECT_EQ(tx(166), 166);
    PrepareIntPkt(16);
    // Body byte 1 is the action code that separates two kinds whose table rows are equal.
    EXPECT_EQ(tx(65), 0x20);
    PrepareIntPkt(17);
    EXPECT_EQ(tx(65), 0x21);
    const uint8_t tail[4] = {0x27, 0x00, 0xCE, 0x09};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(tx(84 + i), tail[i]);
}

// Runs a shell command and returns its standard output. If the shell cannot be started the result
// is empty, so callers must check that they got as much output as they expect.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // The failure is put into the text itself, so it shows up in the message of whichever
    // comparison fails next.
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

// EOSP is bit 4 of the QoS control field; for a frame without DS bits tshark names it "QoS
// bit 4" (wlan.qos.bit4).
TEST_F(IntTest, FrameHeadersDecodeInTshark)
{
    const std::string path = "wlanfw_inttest_frames.pcap";
    FILE* f = wlan_pcap_open(path.c_str());
    ASSERT_NE(f, nullptr);
    for (int k = 0; k < 19; ++k) {
        const uint16_t len = PrepareIntPkt(uint8_t(k));
        std::vector<uint8_t> frame;
        // Skips the 40-byte descriptor, because a capture file holds the frame from its 802.11
        // header on. The last bytes copied from a long frame lie past the pattern, which does no
        // harm as only header fields are compared.
        for (uint32_t i = 0; i < len; ++i) frame.push_back(tx(40 + i));
        // The capture times lie one second apart, from 1 s for kind 0 to 19 s for kind 18.
        ASSERT_TRUE(wlan_pcap_write(f, 1000000u * uint64_t(k + 1), frame.data(), len));
    }
    ASSERT_EQ(wlan_pcap_close(f), 0);
    // The separator is a semicolon because wlan.addr prints several addresses joined by commas.
    const std::string out = run(std::string(WLANFW_TSHARK) + " -r " + path +
                                " -T fields -E 'separator=;' -e wlan.fc.type_subtype"
                                " -e wlan.fc.moredata -e wlan.fc.pwrmgt -e wlan.qos.bit4"
                                " -e wlan.addr 2>/dev/null");
    ASSERT_FALSE(out.empty()) << "tshark (" WLANFW_TSHARK ") gave nothing: is it installed?";
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // One line per frame is required before the lines are indexed by kind below.
    ASSERT_EQ(lines.size(), 19u) << out;
    const std::string uni = "00:00:00:00:00:01,00:00:00:00:00:02,00:00:00:00:00:02";
    const std::string bc = "ff:ff:ff:ff:ff:ff,00:00:00:00:00:02,00:00:00:00:00:02";
    // The columns are type and subtype, more data, power management, QoS bit 4 and the addresses.
    // Frame control 0x88 has type 2 and subtype 8, hence 0x0028. In kind 0 the second byte 0x20
    // gives more data; in kind 9 the 0x10 in 0x11 gives power management. Frames without a QoS
    // control field leave the fourth column empty.
    const std::string want[19] = {
        "0x0020;1;0;;" + uni,  "0x0020;0;0;;" + uni,  "0x0020;1;0;;" + bc,   "0x0020;0;0;;" + bc,
        "0x0028;1;0;0;" + uni, "0x0028;0;0;0;" + uni, "0x0028;0;0;1;" + uni, "0x0028;0;0;0;" + uni,
        "0x0024;0;0;;" + uni,  "0x0024;0;1;;" + uni,  "0x0020;0;0;;" + uni,  "0x0008;0;0;;" + bc,
        "0x0008;0;0;;" + bc,   "0x0020;0;0;;" + bc,   "0x0020;0;0;;" + uni,  "0x0020;0;0;;" + uni,
        "0x000d;0;0;;" + uni,  "0x000d;0;0;;" + uni,  "0x000e;0;0;;" + uni,
    };
    for (int k = 0; k < 19; ++k) EXPECT_EQ(lines[size_t(k)], want[k]) << "kind " << k;
}

// USB 2.0 section 8.3.5: the CRC5 generator x^5 + x^2 + 1, bits in the order they are sent
// (least significant first), remainder initially all ones, sent complemented; computed here in
// Python bit by bit in the reflected form, and turned back to the MSB-first register.
TEST_F(IntTest, Crc5AgainstAnIndependentUsbCrc5)
{
    // With no bytes the register stays all ones, and its complement is 0.
    EXPECT_EQ(CAL_CRC5(nullptr, 0), 0u);
    // The fixed seed yields the same inputs on each run, so a reported index can be reproduced.
    std::mt19937 rng(73);
    std::vector<std::vector<uint8_t>> inputs;
    for (int n = 0; n < 200; ++n) {
        // Lengths run from 0 to 11, so empty inputs can occur among the random ones as well.
        std::vector<uint8_t> v(rng() % 12);
        for (uint8_t& b : v) b = uint8_t(rng());
        inputs.push_back(v);
    }
    const std::string data = "wlanfw_crc5_inputs.txt";
    {
        // The inner block closes the stream at its end, which puts the data on disk before Python
        // opens the file. The script below is written the same way.
        std::ofstream o(data);
        // An empty input still writes its newline, which keeps line i of the file and of the
        // answer paired with inputs[i].
        for (const auto& v : inputs) {
            for (uint8_t b : v)
                o << char("0123456789abcdef"[b >> 4]) << char("0123456789abcdef"[b & 15]);
            o << "\n";
        }
    }
    // 0x14 is binary 10100, the mirror image of the generator's low bits 00101, because this loop
    // shifts right. The last step mirrors the result again: a register of 00001 is printed as 16,
    // binary 10000.
    const std::string script =
        "import sys\n"
        "def crc5(data):\n"
        "    c = 0x1F\n"
        "    for byte in data:\n"
        "        for i in range(8):\n"
        "            bit = (byte >> i) & 1\n"
        "            c = (c >> 1) ^ 0x14 if (c ^ bit) & 1 else c >> 1\n"
        "    c ^= 0x1F\n"
        "    return int('{:05b}'.format(c)[::-1], 2)\n"
        "for line in open(sys.argv[1]):\n"
        "    print(crc5(bytes.fromhex(line.strip())))\n";
    {
        std::ofstream o("wlanfw_crc5.py");
        o << script;
    }
    const std::string out = run(std::string(ZOR_PYTHON) + " wlanfw_crc5.py " + data);
    std::istringstream in(out);
    size_t i = 0;
    for (std::string l; std::getline(in, l) && i < inputs.size(); ++i)
        EXPECT_EQ(unsigned(CAL_CRC5(inputs[i].data(), uint32_t(inputs[i].size()))), std::stoul(l))
            << i;
    // Too few lines would end the loop early and leave inputs uncompared, so the count is checked
    // as well.
    EXPECT_EQ(i, inputs.size()) << "python (" ZOR_PYTHON ") gave: " << out;
}

TEST_F(IntTest, ClearRxFifoWalksTheEntries)
{
    // two packets: 100 bytes with 2 x 8 bytes of driver info and a shift of 3, then 30 bytes
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 2);
    // The walk starts from the 16-bit pointer in 0x11E and 0x11F, and 0x287 gives the number of
    // packets waiting.
    wlan_mac_sim_poke8(WLAN_MAC(0x11E), 0x00);
    wlan_mac_sim_poke8(WLAN_MAC(0x11F), 0x3F);  // 0x3F00, near the boundary
    wlan_mac_sim_poke8(WLAN_MAC(0x116), 0xFF);
    wlan_mac_sim_poke8(WLAN_MAC(0x117), 0x3F);  // boundary 0x3FFF
    const uint32_t first = 0x400A0000u + 0x3F00u;
    wlan_mac_sim_poke8(first, 100);
    wlan_mac_sim_poke8(first + 1, 0xC0);  // bits above the 14-bit length are not length
    // Upper bits are set in this byte and the next to prove that they are masked off: only the 2
    // of 0xF2 and a 3 out of 0xFF enter the sum.
    wlan_mac_sim_poke8(first + 2, 0xF2);
    wlan_mac_sim_poke8(first + 3, 0xFF);
    // (24 + 16 + 3 + 100 + 7) & ~7 = 144 -> 0x3F90; then (24 + 30 + 7) & ~7 = 56 -> 0x3FC8
    const uint32_t second = 0x400A0000u + 0x3F90u;
    wlan_mac_sim_poke8(second, 30);
    // Cleared beforehand, so that the bit found set afterwards must come from ClearRxFifo.
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0);
    ClearRxFifo();
    // One write of the low pointer byte per packet. The check for 0x90 further down proves that
    // the stop at 0x3F90 was written too, not just the final position.
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x284)), 2u);
    EXPECT_EQ(mac8(0x284) | mac8(0x285) << 8, 0x3FC8);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x284), 0x90), 1u);
    EXPECT_EQ(mac8(0x286) & 1u, 1u);
    // past the boundary: pointer - boundary - 1
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 1);
    wlan_mac_sim_poke8(WLAN_MAC(0x11E), 0xC8);
    wlan_mac_sim_poke8(WLAN_MAC(0x11F), 0x3F);
    wlan_mac_sim_poke8(0x400A3FC8u, 200);  // (24 + 200 + 7) & ~7 = 224: 0x40A8 -> 0xA8
    ClearRxFifo();
    EXPECT_EQ(mac8(0x284) | mac8(0x285) << 8, 0x00A8);
    // nothing received: nothing written
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 0);
    ClearRxFifo();
    // Still the two writes of the first walk and the one of the second.
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x284)), 3u);
}

TEST_F(IntTest, PacketLoopbackPassesEveryKind)
{
    bench_.on_frame = loopback_answer;
    PktIntTest();
    const std::string out = printed();
    // The carriage return in front of the name keeps a name from also being counted where it ends
    // a longer one.
    for (int k = 0; k <= 10; ++k)
        EXPECT_EQ(count(out, std::string("\r") + strType[k] + " packet loopback OK!\n"), 1u) << k;
    EXPECT_EQ(count(out, "FAIL"), 0u);
    // Kinds 0 to 10 are sent once each, with no repeats.
    EXPECT_EQ(wlan_loopback_sim_sent(), 11u);
    EXPECT_EQ(mac8(0x550), 0x10);
    EXPECT_EQ(SysMibTest.FW[2], 0);  // cleared after each kind
}

TEST_F(IntTest, AKindThatTimesOutStopsTheRestAndDumpsTheRegisters)
{
    // Kind 4 gets no answer, so its wait runs out while the four before it pass.
    bench_.on_frame = [](int kind) {
        if (kind != 4) loopback_answer(kind);
    };
    PktIntTest();
    const std::string out = printed();
    EXPECT_NE(out.find("\rQOS_MORE_DATA packet loopback FAIL!\n"), std::string::npos);
    EXPECT_EQ(count(out, "packet loopback OK!"), 4u);
    EXPECT_EQ(count(out, "QOS_NO_MORE_DATA"), 0u);
    EXPECT_NE(out.find("\r7F0: "), std::string::npos);  // the dump of 0 .. 2047
    // Kinds 0 to 4 went out. Nothing was sent after the failure.
    EXPECT_EQ(wlan_loopback_sim_sent(), 5u);
    // Bit 3 is still set after a failed run, whereas a complete run leaves 0x10.
    EXPECT_EQ(mac8(0x550), 0x18);

    // a send that fails: its marker, the MGQ line and the dump
    wlan_rtos_sim_clear_printed();
    wlan_loopback_sim_fail(2);
    bench_.on_frame = loopback_answer;
    PktIntTest();
    EXPECT_NE(printed().find("\r1 packet poll MGQ FAIL!\n\r0x41c = 0\n"), std::string::npos);
    EXPECT_EQ(mac8(0x700), 1);
}

TEST_F(IntTest, MailboxAndC2HTestsPassWithTheHook)
{
    bench_.on_delay = [] {
        for (unsigned i = 0; i < 4; ++i) {
            // Mailbox i is answered in its turn only: its own register has been written with 0xFF,
            // 0x1CC has been written with 0xFF once for each earlier mailbox, and its bit is not
            // yet up. For i = 2 that means a write to 0x1DB and two to 0x1CC, after which 0x1CC
            // becomes 4.
            if (wlan_mac_sim_writes_of(WLAN_MAC(0x1D3 + 4 * i), 0xFF) == 1 &&
                wlan_mac_sim_writes_of(WLAN_MAC(0x1CC), 0xFF) == i && !(mac8(0x1CC) & (1u << i))) {
                // The mailbox bit is in place before the interrupt is raised, because the handler
                // runs inside fw.
                wlan_mac_sim_poke8(WLAN_MAC(0x1CC), uint8_t(1u << i));
                fw(0, 0x10);
            }
        }
        // Waits until the test has written 0 to 0x1AF, and stops once the handler has recorded the
        // bit.
        if (wlan_mac_sim_writes_of(WLAN_MAC(0x1AF), 0) && !(SysMibTest.FT[3] & 0x02)) ft(3, 0x02);
    };
    H2CCmdTest();
    C2HFetchOkTest();
    const std::string out = printed();
    EXPECT_NE(out.find("\rH2CCMD INT test OK!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\rC2HFetchOk INT test OK!\n"), std::string::npos);
    bench_.on_delay = nullptr;
    wlan_rtos_sim_clear_printed();
    H2CCmdTest();
    EXPECT_EQ(printed(), "\rH2CCMD INT test FAIL!\n");
}

TEST_F(IntTest, OperatorWaitsAreBounded)
{
    const uint64_t start = wlan_mac_sim_now_us();
    H2CPktIntTest();
    ATIMIntTest();
    const std::string out = printed();
    EXPECT_NE(out.find("\rPls open TestProgram and tx H2C packet once...\n"), std::string::npos);
    EXPECT_NE(out.find("\rH2C Pkt OK INT test FAIL!\n"), std::string::npos);
    // The request for nine more packets must not appear when the first packet never came.
    EXPECT_EQ(count(out, "9 times"), 0u);
    EXPECT_NE(out.find("\rPls open TestProgram and tx hiq packet...\n"), std::string::npos);
    EXPECT_NE(out.find("\rATIM INT test FAIL!\n"), std::string::npos);
    const uint64_t waited = wlan_mac_sim_now_us() - start;
    // The measured span covers both tests, so 82 ms is what they wait together per poll. The upper
    // limit allows 1 ms more per poll and one second in all. The time is the model's, not real
    // time.
    EXPECT_GE(waited, uint64_t(INTTEST_OPERATOR_POLLS) * 82000u);
    EXPECT_LE(waited, uint64_t(INTTEST_OPERATOR_POLLS) * 83000u + 1000000u);

    // the operator sends: the H2C packet, nine more, and the high-queue frame
    bench_.on_delay = [] {
        // Each answer waits for a register state that the test itself brings about, so the steps
        // come in order, and is withheld once SysMibTest holds the bit, so it is not raised at
        // each further delay.
        if (!(SysMibTest.FE[3] & 0x80) && wlan_mac_sim_writes_of(WLAN_MAC(0x24D), 0xA0))
            fe(3, 0x80);
        if (wlan_mac_sim_writes(WLAN_MAC(0x254)) >= 2 && !(SysMibTest.FE[3] & 0x40)) fe(3, 0x40);
        if (mac8(0x5A8) == 4 && !(SysMibTest.FT[3] & 0x08)) ft(3, 0x08);
    };
    wlan_rtos_sim_clear_printed();
    H2CPktIntTest();
    ATIMIntTest();
    const std::string ok = printed();
    EXPECT_NE(ok.find("\rH2C Pkt OK INT test OK!\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("\rPls tx H2C packet 9 times...\n"), std::string::npos);
    EXPECT_NE(ok.find("\rH2C Pkt full INT test OK!\n"), std::string::npos);
    EXPECT_NE(ok.find("\rATIM INT test OK!\n"), std::string::npos);
}

TEST_F(IntTest, BackupEngineRoundTrip)
{
    // the engine's done interrupt after each command
    bench_.on_delay = [] {
        // Static, so that it survives from one delay to the next. It also survives the test, hence
        // the reset below when the model has counted no commands yet.
        static uint32_t seen = 0;
        const uint32_t cmds = wlan_mac_sim_writes(WLAN_MAC(0x1B2));
        if (cmds == 0) seen = 0;
        if (cmds > seen && !(wlan_mac_sim_peek8(WLAN_MAC(0x1B3)) & 0x80)) {
            // Updated before raising, so that each command gets a single done interrupt.
            seen = cmds;
            fe(2, 0x40);
        }
    };
    HIOEIntTest();
    std::string out = printed();
    EXPECT_NE(out.find("\rHIOE INT test OK!\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "\rentry["), 3u * 20u);
    EXPECT_EQ(mac8(0x483), 0xAA);  // pattern A, byte lane 3
    EXPECT_EQ(mac8(0x21C), 0x55);
    EXPECT_EQ(mac8(0x21E), 0x55);
    EXPECT_EQ(mac8(0x21D), 0x00);  // byte 1 of 0x21C is not covered: never written
    EXPECT_EQ(mac8(0x1481), 0xAA);

    // a covered byte that does not come back: the entry's flag (0x1480 is entry 5)
    wlan_mac_sim_stick8(WLAN_MAC(0x1481), 0xFF, 0x00);
    wlan_rtos_sim_clear_printed();
    HIOEIntTest();
    EXPECT_NE(printed().find("\rHIOE backup/restore test FAIL! ErrFlg=9\n"), std::string::npos);

    // no done interrupt
    wlan_mac_sim_stick8(WLAN_MAC(0x1481), 0, 0);
    bench_.on_delay = nullptr;
    wlan_rtos_sim_clear_printed();
    HIOEIntTest();
    out = printed();
    EXPECT_NE(out.find("\rHIOE backup INT test FAIL!\n"), std::string::npos);
    // The test gives up at the failed backup and does not go on to print the later entries.
    EXPECT_EQ(count(out, "after backup"), 0u);
}

TEST_F(IntTest, HandlersAccumulateAndCapture)
{
    SysMibTest.mode = 5;
    // Starts the low three bits at 3, so that the step to 4 and the later return to 0 both show as
    // changes.
    wlan_mac_sim_poke8(WLAN_MAC(0x5B1), 0x03);
    fw(2, 0x01);  // beacon early, capture count 0: the first capture
    const uint32_t t0 = SysMibTest.tsf[0];
    fw(2, 0x02);  // TBTT: bits 2..0 of 0x5B1 to 4, the third capture, count 1
    EXPECT_EQ(mac8(0x5B1) & 7u, 4u);
    EXPECT_EQ(SysMibTest.capture_count, 1u);
    // Bits from separate interrupts add up, 0x01 and then 0x02, until ClrISRBitMap clears them.
    EXPECT_EQ(SysMibTest.FW[2], 0x03);
    fw(2, 0x02);  // odd: cleared, the fourth capture
    EXPECT_EQ(mac8(0x5B1) & 7u, 0u);
    EXPECT_GE(SysMibTest.tsf[3], t0);
    SysMibTest.mode = 7;
    SysMibTest.event_count = 0;
    fw(2, 0x01);
    // The first event sets one of the two bits under test and the second event both.
    EXPECT_EQ(mac8(0x41F) & 0x50u, 0x10u);
    fw(2, 0x01);
    EXPECT_EQ(mac8(0x41F) & 0x50u, 0x50u);
    wlan_mac_sim_poke32(WLAN_MAC(0x568), 0x12345678u);
    ft(2, 0x02);
    EXPECT_EQ(SysMibTest.tsf[6], 0x12345678u);
    ft(1, 0x01);
    EXPECT_EQ(mac32(0x1C0), 1u);
    wlan_mac_sim_poke8(WLAN_MAC(0xAB), 0xC5);
    wlan_rtos_sim_clear_printed();
    fw(0, 0x0A);
    // The register holds 0xC5 but 0x45 is printed: bit 7 is not part of the data.
    EXPECT_EQ(printed(), "\rscoreboard data=0x45\n\r1-wired mailbox\n");
    // masked by the test's masks: FW3 bits 1-3 never reach the bitmap
    fw(3, 0x0E);
    EXPECT_EQ(SysMibTest.FW[3], 0);
    ClrISRBitMap();
    EXPECT_EQ(SysMibTest.FW[0] | SysMibTest.FT[2] | SysMibTest.FE[0], 0);
}

TEST_F(IntTest, SilentWithoutItsClassBit)
{
    ConfigDebug[CONFIG_DEBUG_ERR] &= ~DBG_CLASS_WLANFW_OFFLOAD;
    bench_.on_frame = loopback_answer;
    FwIntTest();
    EXPECT_EQ(printed(), "");
    // The packet loopback accounts for 11 sends, so a higher count proves that the sequence really
    // ran and was merely silent.
    EXPECT_GT(wlan_loopback_sim_sent(), 11u);
}

TEST_F(IntTest, TheWordsOfTheDebugCommand)
{
    std::string w = "init";
    // The command takes writable words, here one followed by a null entry. The pointer is not
    // renewed when w is assigned again below, so each later word has to fit the string's existing
    // storage.
    char* words[2] = {&w[0], nullptr};
    FwIntTestExt(words);
    EXPECT_EQ(printed(), "\rInit before FW INT test \n");
    EXPECT_EQ(mac8(0x133), 0xF1);
    EXPECT_EQ(mac8(0x122), 0x4F);
    EXPECT_EQ(mac8(0x13A), 0xFB);
    EXPECT_EQ(SysMibTest.mode, 8u);
    EXPECT_EQ(mac8(0x615), 0x01);
    EXPECT_EQ(mac8(0x61D), 0x02);
    wlan_rtos_sim_clear_printed();
    // The comparison is case-sensitive: "Init" is no known word and prints nothing.
    w = "Init";
    FwIntTestExt(words);
    EXPECT_EQ(printed(), "");
    w = "loopback";
    bench_.on_frame = loopback_answer;
    FwIntTestExt(words);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the line.
    EXPECT_EQ(printed().rfind("\rPacket loopback INT test start\n", 0), 0u);
    EXPECT_EQ(count(printed(), "packet loopback OK!"), 11u);
}

}  // namespace

namespace {

// The poll-and-report tests against a bench that raises the bits each awaits (as the table of
// the tests gives them): OK; and against silent hardware: FAIL, every one.
struct Raise {
    char group;  // 'W' FW (0x134), 'E' FE (0x124), 'T' FT (0x13C)
    // The offset within the group, and the bits to raise there together.
    uint8_t byte, bits;
};
struct PollCase {
    const char* name;
    void (*run)(void);
    std::vector<Raise> raise;
    std::vector<std::string> lines;  // the OK lines, in order
};

// What raise_all delivers. It is global and outlives a test, so the tests that fill it also empty
// it.
std::vector<Raise> g_raise;

// Serves as a delay callback. It raises an entry again only while SysMibTest lacks some of its
// bits, so a test that clears the bitmap between two steps gets the bits anew at its next delay.
void raise_all()
{
    for (const Raise& r : g_raise) {
        const uint32_t base = r.group == 'W' ? 0x134u : r.group == 'E' ? 0x124u : 0x13Cu;
        const uint8_t have = r.group == 'W'   ? SysMibTest.FW[r.byte]
                             : r.group == 'E' ? SysMibTest.FE[r.byte]
                                              : SysMibTest.FT[r.byte];
        if ((have & r.bits) != r.bits) wlan_mac_sim_raise8(WLAN_MAC(base + r.byte), r.bits);
    }
}

const std::vector<PollCase>& poll_cases()
{
    static const std::vector<PollCase> cases = {
        {"CTW", CTWIntTest, {{'W', 0, 0x40}}, {"\rCTW INT test OK!\n"}},
        {"TSFToggle", TSFToggleTest, {{'T', 2, 0x10}}, {"\rTSF toggle test OK!\n"}},
        {"HRCV", HRCVIntTest, {{'W', 0, 0x20}}, {"\rHRCV INT test OK!\n"}},
        {"WWLAN", WWLANTest, {{'T', 3, 0x04}}, {"\rWWLAN INT test OK!\n"}},
        {"BcnEarlyAgg", BcnEarlyAggTest, {{'T', 3, 0x10}}, {"\rBcnEarlyAgg INT test OK!\n"}},
        {"EvtQ", EvtQIntTest, {{'E', 2, 0x0C}}, {"\rEvtQ INT test OK!\n"}},
        {"Sound", SoundIntTest, {{'W', 3, 0x40}}, {"\rSound INT test OK!\n"}},
        {"PTCLErr", PTCLErrTest, {{'W', 0, 0x04}}, {"\rPTCLErr INT test OK!\n"}},
        {"RPWM",
         RPWMTest,
         {{'T', 1, 0x01}, {'T', 2, 0x20}},
         {"\rRPWM test OK!\n", "\rRPWM2 test OK!\n"}},
        {"P0TxBcn",
         P0TxBcnTest,
         {{'W', 2, 0x87}, {'W', 3, 0x01}, {'T', 1, 0x02}},
         {"\rport0 tx beacon ok INT OK!\n", "\rport0 tx beacon err INT OK!\n"}},
        {"P1TxBcn",
         P1TxBcnTest,
         {{'T', 1, 0xD2}, {'E', 1, 0x20}, {'W', 2, 0x04}},
         {"\rport1 tx beacon ok INT OK!\n", "\rport1 tx beacon err INT OK!\n"}},
        {"P2TxBcn",
         P2TxBcnTest,
         {{'E', 1, 0xC1}, {'E', 2, 0x03}, {'W', 2, 0x04}, {'T', 1, 0x02}},
         {"\rport2 tx beacon ok INT OK!\n", "\rport2 tx beacon err INT OK!\n"}},
        {"Mbssid", MbssidIntTest, {{'W', 1, 0xFF}, {'W', 2, 0x03}}, {"\rmbssid int test OK!\n"}},
        {"FTM",
         FTMIntTest,
         {{'E', 0, 0xD0}},
         {"\rFTMREQ INT test OK!\n", "\rFTM INT test OK!\n", "\rP0 PTSF INT test OK!\n"}},
    };
    return cases;
}

TEST_F(IntTest, PollTestsPassWhenTheirBitsComeAndFailWhenNot)
{
    bench_.on_delay = raise_all;
    for (const PollCase& c : poll_cases()) {
        g_raise = c.raise;
        // Restores the masks and empties the bitmap, so that bits left by the previous case cannot
        // satisfy this one.
        FwIntInit();
        ClrISRBitMap();
        wlan_rtos_sim_clear_printed();
        c.run();
        const std::string out = printed();
        size_t at = 0;
        for (const std::string& l : c.lines) {
            // Each search starts where the previous line was found, which enforces the order. Once
            // a line is missing, the searches after it fail too.
            at = out.find(l, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << l << out;
        }
        EXPECT_EQ(count(out, "FAIL"), 0u) << c.name << out;
    }
    // raise_all stays installed but now has nothing to raise, which makes the hardware silent.
    g_raise.clear();
    for (const PollCase& c : poll_cases()) {
        FwIntInit();
        ClrISRBitMap();
        wlan_rtos_sim_clear_printed();
        c.run();
        const std::string out = printed();
        // A test with several steps reports each of them: FTM, with three OK lines, must print
        // three FAIL lines.
        EXPECT_EQ(count(out, "FAIL!\n"), c.lines.size()) << c.name << out;
        EXPECT_EQ(count(out, "OK!\n"), 0u) << c.name << out;
    }
}

}  // namespace

namespace {

// The tests outside the automatic sequence: each reports on silent hardware, and passes when the
// hardware answers.
TEST_F(IntTest, TheTestsOutsideTheSequence)
{
    BurstC2HPktTest();
    ParseRsvdPageTest();
    PtclRlsMacidTest();
    BcnDmaErrTest();
    FLCIntTest();
    // The burst test passes even here, as it needs no answer. The first three reports must open
    // the output exactly; the later ones are searched for one by one.
    EXPECT_EQ(printed().rfind("\rBurst C2HPkt test OK!\n\rParseRsvdPage test FAIL!\n"
                              "\rPtclRlsMacid INT test FAIL!\n",
                              0),
              0u)
        << printed();
    std::string out = printed();
    EXPECT_NE(out.find("\rBcnDmaErr int test FAIL!\n"), std::string::npos);
    EXPECT_NE(out.find("\rFLC TO INT test FAIL!\n"), std::string::npos);
    EXPECT_NE(out.find("\rFLC THRD INT test FAIL!\n"), std::string::npos);
    EXPECT_EQ(wlan_rom_sim_count("IssueC2HPKT_5934D_ROM"), 64u * 255u);
    EXPECT_EQ(mac8(0xFF), 0);

    // a C2H overflow stops the burst at once
    wlan_mac_sim_poke8(WLAN_MAC(0x1C0), 0x80);
    wlan_rtos_sim_clear_printed();
    // Resets the call counts, so that the 1 below belongs to the second burst alone.
    wlan_rom_sim_clear();
    BurstC2HPktTest();
    EXPECT_EQ(printed(), "\rBurst C2HPkt test FAIL!\n");
    EXPECT_EQ(wlan_rom_sim_count("IssueC2HPKT_5934D_ROM"), 1u);

    // the hardware answers
    wlan_mac_sim_poke8(WLAN_MAC(0x1C0), 0);
    wlan_mac_sim_poke32(WLAN_MAC(0xFE), 0x5544u);
    wlan_mac_sim_poke32(WLAN_MAC(0x98), 0x2211u);
    wlan_mac_sim_poke8(WLAN_MAC(0x704), 'R');
    wlan_mac_sim_poke32(WLAN_MAC(0x70C), 136u);
    bench_.on_frame = [](int kind) {
        // Kind 15 is the header-only frame with descriptor byte 4 set to 1.
        if (kind == 15) fe(1, 0x02);
    };
    g_raise = {{'E', 0, 0x03}};
    bench_.on_delay = [] {
        raise_all();
        // Unlike raise_all this does not look at what is already recorded, so the bit comes again
        // at each delay.
        fw(3, 0x80);  // a beacon DMA error at every beacon
    };
    wlan_rtos_sim_clear_printed();
    ParseRsvdPageTest();
    PtclRlsMacidTest();
    BcnDmaErrTest();
    FLCIntTest();
    out = printed();
    EXPECT_NE(out.find("\rParseRsvdPage test OK!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\rPtclRlsMacid INT test OK!\n"), std::string::npos);
    EXPECT_NE(out.find("\rBcnDmaErr int test OK!\n"), std::string::npos);
    EXPECT_NE(out.find("\rFLC TO INT test OK!\n"), std::string::npos);
    EXPECT_NE(out.find("\rFLC THRD INT test OK!\n"), std::string::npos);
    EXPECT_EQ(count(out, "FAIL"), 0u);
    g_raise.clear();
}

}  // namespace
