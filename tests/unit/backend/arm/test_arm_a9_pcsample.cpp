// The A/R-profile PC sampler on the debug-port fake with a scripted PC sample sequence: the
// ARMv8-A and ARMv7 sample files byte for byte, a second run behind the first, the standard
// output form, a file that cannot be made, and the ends of a run (the sample limit, the
// client's break-in, a console key, a sample that cannot be read).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "a9_fake.h"
#include "pcsample_test.h"
#include "test_support.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_dbg_sample.h"

using a9_fake::s;
using namespace pcsample_test;

namespace {

constexpr unsigned int LO = a9_fake::DBG + 0xA0, CID = a9_fake::DBG + 0xA4,
                       HI = a9_fake::DBG + 0xAC;
constexpr char HEADER[] = "Num\t\t\t\t\t  PC\t\t\t\t\t          ASID\t\t\t\t\tTC\n";

class a9_pcsample : public sampler_test {
   protected:
    void SetUp() override
    {
        sampler_test::SetUp();
        zor_ep_conf& c = config[0];
        c.arm_ap_dbgbase = a9_fake::DBG;
        c.cpu_type = 0xC09;
        std::strcpy(c.core_type, "ARMA9");
    }
    void reset_fake() override { a9_fake::reset(); }
    int sample() override { return zor_ep_dbg_arm_a9_pc_sample(); }
};

TEST_F(a9_pcsample, Armv8FileByteForByte)
{
    config[0].is_armv8_arch = TRUE;
    s.script[LO] = {0x80001234, 0x80001238, 0xFFFFFFFF};
    s.script[HI] = {0xFFFF, 0, 0xFFFFFFFF};
    s.script[CID] = {5, 0xFFFFFFFE, 0};
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(read_all(file_), std::string(HEADER) +
                                   "       0\t\t\t0x0000ffff80001234\t\t\t       5\t\t\t\n"
                                   "       1\t\t\t0x0000000080001238\t\t\t      -2\t\t\t\n"
                                   "       2\t\t\t0xffffffffffffffff\t\t\t       0\t\t\t\n");
    // Each sample: bits 31..0, then 63..32, then the context ID.
    EXPECT_EQ(s.reads, (std::vector<unsigned int>{LO, HI, CID, LO, HI, CID, LO, HI, CID}));
    EXPECT_EQ(out, "PC Sample file name: " + file_ + " \nBegin the ARMA9 PC sample ......\n");
    EXPECT_EQ(config[0].pcsample_count, 3);
}

TEST_F(a9_pcsample, Armv7FileAndASecondRunBehindIt)
{
    s.script[LO] = {0x8000, 0x12345678, 0xC0000004, 0x8008};
    s.script[CID] = {0, 7, 0, 1};
    config[0].pcsample_limit = 2;
    EXPECT_EQ(run(), 1);
    // The limit leaves the file open: the next run adds its samples, numbered from 0 again.
    ASSERT_NE(config[0].file_pcsample_hdl, nullptr);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read_all(file_), std::string(HEADER) +
                                   "       0\t\t\t0x    8000\t\t\t       0\t\t\t\n"
                                   "       1\t\t\t0x12345678\t\t\t       7\t\t\t\n"
                                   "       0\t\t\t0xc0000004\t\t\t       0\t\t\t\n"
                                   "       1\t\t\t0x    8008\t\t\t       1\t\t\t\n");
    EXPECT_EQ(s.reads, (std::vector<unsigned int>{LO, CID, LO, CID, LO, CID, LO, CID}));
    EXPECT_EQ(config[0].pcsample_count, 4);
}

TEST_F(a9_pcsample, WithoutAFileTheSamplesGoToStandardOutput)
{
    config[0].pcsample_file_name[0] = '\0';
    config[0].is_armv8_arch = TRUE;
    s.script[LO] = {0x1000, 0x1004};
    config[0].pcsample_limit = 2;
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(out,
              "PC Sample file name:  \nBegin the ARMA9 PC sample ......\n"
              "PC: 0x00001000!\nPC: 0x00001004!\n");
    EXPECT_EQ(s.reads, (std::vector<unsigned int>{LO, LO}));  // nor the high word nor the ID
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
}

TEST_F(a9_pcsample, AFileThatCannotBeMadeTakesNoSample)
{
    use_file(config[0], testing::TempDir() + "no_such_folder_zor/pcs.txt");
    s.script[LO] = {0x8000};
    std::string out;
    EXPECT_EQ(run(&out), 0);  // the vendor packet answers "Time Out!"
    EXPECT_TRUE(s.reads.empty());
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    EXPECT_NE(out.find("Can not create pcsample file "), std::string::npos) << out;
}

// How a run ends: after how many samples, and whether sampling ended with it (file closed).
struct end_case {
    const char* name;
    int limit;
    int break_in_at;  // the question at which the test fires (0: never)
    int key_at;
    unsigned int fail;  // a register whose read fails
    int samples;
    bool closed;
};

class a9_pcsample_ends : public a9_pcsample, public testing::WithParamInterface<end_case> {};

TEST_P(a9_pcsample_ends, RunEnds)
{
    const end_case& e = GetParam();
    config[0].pcsample_limit = e.limit;
    config[0].pcsample_start = TRUE;
    break_in.at = e.break_in_at;
    key.at = e.key_at;
    s.fail_addr = e.fail;
    for (unsigned int k = 0; k < 50; ++k) s.script[LO].push_back(0x8000 + 4 * k);
    EXPECT_EQ(run(), 1);
    const std::string text = read_all(file_);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(e.samples) + 1) << text;
    EXPECT_EQ(config[0].file_pcsample_hdl == nullptr, e.closed);
    EXPECT_EQ(config[0].pcsample_start == 0, e.closed);
    if (e.closed) {
        EXPECT_EQ(config[0].pcsample_count, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ends, a9_pcsample_ends,
    testing::Values(end_case{"limit", 4, 0, 0, 0, 4, false},
                    // the limit comes first: asked after the last sample, no break-in is read
                    end_case{"limit_before_break_in", 2, 3, 0, 0, 2, false},
                    end_case{"break_in", 40, 3, 0, 0, 2, true},
                    end_case{"break_in_first", 40, 1, 0, 0, 0, true},
                    end_case{"key", 40, 0, 5, 0, 4, true},
                    // a sample that cannot be read is none: the run ends, the file stays
                    end_case{"read_fails", 40, 0, 0, a9_fake::DBG + 0xA4, 0, false},
                    // no limit of the slot's own: the default
                    end_case{"default_limit", 0, 0, 0, 0, 10000, false}),
    [](const testing::TestParamInfo<end_case>& i) { return std::string(i.param.name); });

TEST(pcsample_limit, DefaultAndOwn)
{
    zor_ep_conf c{};
    EXPECT_EQ(zor_ep_dbg_sample_limit(c), 10000);
    c.pcsample_limit = -5;
    EXPECT_EQ(zor_ep_dbg_sample_limit(c), 10000);
    c.pcsample_limit = 7;
    EXPECT_EQ(zor_ep_dbg_sample_limit(c), 7);
}

TEST_F(a9_pcsample, StopClosesTheFileAndTheNextRunWritesANewOne)
{
    s.script[LO] = {0x8000, 0x9000};
    config[0].pcsample_limit = 1;
    config[0].pcsample_start = TRUE;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(zor_ep_dbg_arm_pc_sample_stop(), 1);
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    EXPECT_EQ(config[0].pcsample_start, 0);
    EXPECT_EQ(config[0].pcsample_count, 0);
    EXPECT_EQ(zor_ep_dbg_arm_pc_sample_stop(), 1);  // nothing open: still 1
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read_all(file_),
              std::string(HEADER) + "       0\t\t\t0x    9000\t\t\t       0\t\t\t\n");
}

TEST_F(a9_pcsample, BringUpSamplesInsteadOfHalting)
{
    config[0].init_times = 0;
    config[0].pcsample_limit = 2;
    s.script[LO] = {0x8010, 0x8014};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_init(FALSE), TRUE);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(read_all(file_), std::string(HEADER) +
                                   "       0\t\t\t0x    8010\t\t\t       0\t\t\t\n"
                                   "       1\t\t\t0x    8014\t\t\t       0\t\t\t\n");
}

}  // namespace
