// The probe self-tests that need no link: the link test pattern, the probe-memory check, and the
// target-memory tests against a byte-addressed target memory behind the MIPS back-end's GDB
// memory entries (and against the empty back-end, which answers "E01").
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_probe.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_probe_selftest.h"

using namespace fake;

namespace {

// ---- the pattern -------------------------------------------------------------------------------

TEST(TestPattern, WordsOfThePart)
{
    const std::vector<unsigned> usb = zor_ep_probe_test_pattern(ZOR_EP_USB_TEST_WORDS);
    const std::vector<unsigned> nic = zor_ep_probe_test_pattern(ZOR_EP_NIC_TEST_WORDS);
    const std::vector<unsigned> head = {0x33445566, 0,          0x34567800, 0x45678000,
                                        0xFF345678, 0xF2345678, 0xFFF45678, 0xFFFF5678,
                                        0x0000FFFF, 0xFFFFFFFF, 0x11111111};
    EXPECT_EQ(std::vector<unsigned>(usb.begin(), usb.begin() + 11), head);
    EXPECT_EQ(usb[11], 11 + 0x12334455u);
    EXPECT_EQ(usb[32], 0x1002u);
    EXPECT_EQ(usb[33], 0x12334476u);
    EXPECT_EQ(usb[4096], 0x87654321u);
    EXPECT_EQ(nic[4096], 0x1081u);
    EXPECT_EQ(nic[16384], 0x87654321u);
    EXPECT_EQ(nic[16383], 16383 + 0x12334455u);
}

// ---- probe-memory check
// ------------------------------------------------------------------------------

class ProbeMemCheck : public ProbeTest {};

TEST_F(ProbeMemCheck, FourBlockWritesOneReadAndThePassLine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_mem_test_polling_en(2, 7), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pass tap2, 7!\n");
    std::vector<Event> want(4, Event{Event::BlockWr, 0xFF200000, 4, 0});
    want.push_back({Event::BlockRd, 0xFF200000, 4, 0});
    EXPECT_EQ(probe.events, want);
    EXPECT_EQ(probe.mem[0xFF200000], 8u);
    EXPECT_EQ(probe.mem[0xFF200004], 7 + 0x43129834u);
    EXPECT_EQ(probe.mem[0xFF200008], 7 + 0xABCD0000u);
    EXPECT_EQ(probe.mem[0xFF20000C], 7 + 0xEF00FFFFu);
}

TEST_F(ProbeMemCheck, ADifferenceIsReportedAndFatal)
{
    probe.corrupt = 0xFF200008;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_mem_test_polling_en(1, 3), 0);  // the exit returned (ERROR_NO_EXIT)
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write/read probe memory check error!\n");
    EXPECT_EXIT(
        {
            config[0].error_no_exit = 0;
            (void)zor_ep_probe_mem_test_polling_en(1, 3);
            std::exit(3);
        },
        ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "");
}

// ---- target tests
// ---------------------------------------------------------------------------------------

// A byte-addressed target memory behind the MIPS back-end's "m" and "M" entries.
struct TargetMem {
    static std::map<unsigned, unsigned char>& bytes()
    {
        static std::map<unsigned, unsigned char> m;
        return m;
    }
    static std::vector<std::string>& requests()
    {
        static std::vector<std::string> r;
        return r;
    }
    static bool& drop_byte_writes()
    {
        static bool d = false;
        return d;
    }
    // Accesses at `alias` and above land 0x100 bytes lower (a mirrored region); 0: none.
    static unsigned& alias()
    {
        static unsigned a = 0;
        return a;
    }
    static unsigned at(unsigned a) { return alias() && a >= alias() ? a - 0x100 : a; }

    static BOOL m(gdb_cmd* r)
    {
        requests().push_back(r->rec_buf);
        if (!zor_ep_dbg_get_packet_len(r)) return 1;
        for (int i = 0; i < r->data_len; ++i) {
            unsigned char b = bytes()[at((unsigned)r->addr_base + i)];
            r->send_buf[2 * i] = zor_ep_to_hex(b >> 4);
            r->send_buf[2 * i + 1] = zor_ep_to_hex(b & 15);
        }
        r->send_len = 2 * r->data_len;
        r->send_buf[r->send_len] = '\0';
        return 1;
    }
    static BOOL up_m(gdb_cmd* r)
    {
        requests().push_back(r->rec_buf);
        if (!zor_ep_dbg_get_packet_len(r)) return 1;
        const char* d = r->rec_buf + r->data_loc;
        if (!(drop_byte_writes() && r->data_len == 1))
            for (int i = 0; i < r->data_len; ++i)
                bytes()[at((unsigned)r->addr_base + i)] =
                    (unsigned char)(zor_ep_from_hex(d[2 * i]) << 4 | zor_ep_from_hex(d[2 * i + 1]));
        std::strcpy(r->send_buf, "OK");
        r->send_len = 2;
        return 1;
    }
};

class TargetTests : public ProbeTest {
   protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        config[0].is_mips = 1;
        config[0].ejtag_endian = 1;
        TargetMem::bytes().clear();
        TargetMem::requests().clear();
        TargetMem::drop_byte_writes() = false;
        TargetMem::alias() = 0;
        ops_ = zor_ep_backend_ops{};
        ops_.m = TargetMem::m;
        ops_.up_m = TargetMem::up_m;
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &ops_);
    }
    void TearDown() override
    {
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, nullptr);
        ProbeTest::TearDown();
    }
    zor_ep_backend_ops ops_;
};

TEST_F(TargetTests, WordWriteAndReadRequests)
{
    EXPECT_EQ(zor_ep_probe_test_mem_wr(0x80001000, 0xDEADBEEF), 1);
    EXPECT_EQ(zor_ep_probe_test_mem_rd(0x80001000), 0xDEADBEEFu);
    EXPECT_EQ(TargetMem::requests(),
              (std::vector<std::string>{"M80001000,4:deadbeef", "m80001000,4"}));
    EXPECT_EQ(TargetMem::bytes()[0x80001000], 0xDE);
}

TEST_F(TargetTests, PartialWriteAndReadPassOnBothByteOrders)
{
    for (BOOL be : {1, 0}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        config[0].ejtag_endian = be;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_test_mem_partial_write(0x80002000), 1);
        EXPECT_EQ(zor_ep_probe_test_mem_partial_read(0x80002000), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Partial write Byte in 0x80002003 OK \n "), std::string::npos);
        EXPECT_NE(out.find(" Partial write half word in 0x80002002 OK \n"), std::string::npos);
        EXPECT_NE(out.find(" Partial read Byte in 0x80002003 OK \n"), std::string::npos);
        EXPECT_NE(out.find("Partial read half word in 0x80002002 OK \n "), std::string::npos);
        EXPECT_EQ(out.find("failed"), std::string::npos);
    }
    // The requests of one pass: the word, then the byte, then the word read.
    EXPECT_EQ(TargetMem::requests()[0], "M80002000,4:55555555");
    EXPECT_EQ(TargetMem::requests()[1], "M80002000,1:FF");
    EXPECT_EQ(TargetMem::requests()[2], "m80002000,4");
}

TEST_F(TargetTests, PartialWriteFailureNamesTheExpectedWord)
{
    TargetMem::drop_byte_writes() = true;
    struct Case {
        BOOL be;
        const char* line;
    } cases[] = {
        {1,
         "Partial write failed at address 0x80002000, value should be 0xff555555, NOT "
         "0x55555555 .\n"},
        {0,
         "Partial write failed at address 0x80002000, value should be 0x555555ff, NOT "
         "0x55555555. \n "},
    };
    for (const Case& c : cases) {
        config[0].ejtag_endian = c.be;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_test_mem_partial_write(0x80002000), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

TEST_F(TargetTests, LittleEndianLane1ExpectsTheByteAtBits15To8)
{
    config[0].ejtag_endian = 0;
    // Lane 0 passes, lane 1's byte goes to the wrong place.
    static int writes = 0;
    writes = 0;
    ops_.up_m = [](gdb_cmd* r) -> BOOL {
        if (!zor_ep_dbg_get_packet_len(r)) return 1;
        if (r->data_len == 1 && ++writes == 2) r->rec_buf[8] = '0';  // address + 1 -> + 0
        return TargetMem::up_m(r);
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_test_mem_partial_write(0x80002000), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("value should be 0x5555ff55"), std::string::npos) << out;
}

TEST_F(TargetTests, EmptyBackEndFailsTheTests)
{
    zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, nullptr);
    EXPECT_EQ(zor_ep_probe_test_mem_rd(0x80000000), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_test_mem_partial_write(0x80000000), 0);
    EXPECT_EQ(zor_ep_probe_test_mem_partial_read(0x80000000), 0);
    config[0].dbg_xm_max_size = 0x100;
    EXPECT_EQ(zor_ep_probe_test_mem_scan(0x80000000, 0x80000400, 0, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Partial write failed"), std::string::npos);
    EXPECT_NE(out.find("Partial read failed"), std::string::npos);
    EXPECT_EQ(out.find("Scan memeory"), std::string::npos);
}

TEST_F(TargetTests, RangeScanBlocksAndRemainder)
{
    struct Case {
        unsigned start, end, block;
        std::vector<std::string> requests;  // lengths of the requests, in order
        unsigned lines;
    } cases[] = {
        {0x80000000,
         0x80010000,
         0x8000,
         {"M80000000,08000", "m80000000,08000", "M80008000,08000", "m80008000,08000"},
         2},
        {0x80000000,
         0x80008002,
         0x8000,
         {"M80000000,08000", "m80000000,08000", "M80008000,00002", "m80008000,00002"},
         2},
        // A remainder of whole words and a partial one: the words, then only the bytes
        // inside the range.
        {0x80000000,
         0x80000007,
         0x8000,
         {"M80000000,00004", "m80000000,00004", "M80000004,00003", "m80000004,00003"},
         1},
    };
    for (BOOL be : {1, 0})
        for (const Case& c : cases) {
            TargetMem::requests().clear();
            config[0].ejtag_endian = be;
            config[0].dbg_xm_max_size = c.block;
            testing::internal::CaptureStdout();
            EXPECT_EQ(zor_ep_probe_test_mem_scan(c.start, c.end, 0, 0), 1);
            std::string out = testing::internal::GetCapturedStdout();
            std::vector<std::string> heads;
            for (const std::string& r : TargetMem::requests()) heads.push_back(r.substr(0, 15));
            EXPECT_EQ(heads, c.requests);
            EXPECT_EQ(out.find("failed"), std::string::npos) << out;
            size_t lines = 0;
            for (size_t p = out.find("Scan memeory"); p != std::string::npos;
                 p = out.find("Scan memeory", p + 1))
                ++lines;
            EXPECT_EQ(lines, c.lines);
        }
    // The word bytes go in opposite to the target's order: a big-endian target gets the
    // least significant byte first.
    config[0].ejtag_endian = 1;
    config[0].dbg_xm_max_size = 8;
    TargetMem::requests().clear();
    testing::internal::CaptureStdout();
    (void)zor_ep_probe_test_mem_scan(0x80000010, 0x80000018, 0, 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(TargetMem::requests()[0], "M80000010,00008:1000008014000080");
    config[0].ejtag_endian = 0;
    TargetMem::requests().clear();
    testing::internal::CaptureStdout();
    (void)zor_ep_probe_test_mem_scan(0x80000010, 0x80000018, 0x12345678, 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(TargetMem::requests()[0], "M80000010,00008:1234567812345678");
}

TEST_F(TargetTests, RangeScanReportsADifferenceAndGoesOnWithErrorNoExit)
{
    config[0].dbg_xm_max_size = 0x10;
    ops_.m = [](gdb_cmd* r) -> BOOL {
        BOOL ok = TargetMem::m(r);
        if (r->addr_base == 0x80000010) r->send_buf[7] = r->send_buf[7] == '0' ? '1' : '0';
        return ok;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_test_mem_scan(0x80000000, 0x80000020, 0, 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Full memory test failed at address 0x80000010 ,value = 0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Scan memeory 0x80000010- 0x80000020 OK .\n"), std::string::npos);
}

TEST_F(TargetTests, RescanFindsAnOverlap)
{
    // The upper half of the range mirrors the lower half: writing it overwrites the lower.
    TargetMem::alias() = 0x80000100;
    config[0].dbg_xm_max_size = 0x80;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_test_mem_scan(0x80000000, 0x80000200, 0, 7), 1);
    std::string out = testing::internal::GetCapturedStdout();
    TargetMem::alias() = 0;
    EXPECT_NE(out.find("\nRe-scan the whole range memory!\n"), std::string::npos);
    // The lower 0x100 bytes hold the upper half's values: they differ, then a match.
    EXPECT_NE(out.find("May Overlap at address 0x80000100 - 0x80000200!\n"), std::string::npos)
        << out;
    // Without a mirror the re-scan runs to its end.
    TargetMem::bytes().clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_test_mem_scan(0x80000000, 0x80000100, 0, 7), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nRScan memeory 0x80000000- 0x80000100 OK .\n"), std::string::npos);
    EXPECT_NE(out.find("Re-Scan memeory 0x80000080- 0x80000100 OK .\n"), std::string::npos);
}

}  // namespace
