// The M-profile PC sampler on the System Control Space fake with a scripted DWT_PCSR sequence:
// the sample file byte for byte, the ARMv8-M debug authentication report and the unreachable
// debug unit, the tracing and halting-debug switches, the standard output form, a file that
// cannot be made, a break-in, and the bring-up that samples instead of halting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m3_fake.h"
#include "pcsample_test.h"
#include "test_support.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_dbg_sample.h"

using m3_fake::s;
using namespace pcsample_test;

namespace {

constexpr unsigned int PCSR = 0xE000101C, DHCSR = 0xE000EDF0, DEMCR = 0xE000EDFC,
                       DAUTHCTRL = 0xE000EE04, DAUTHSTATUS = 0xE000EFB8;

class m3_pcsample : public sampler_test {
   protected:
    void SetUp() override
    {
        sampler_test::SetUp();
        zor_ep_conf& c = config[0];
        c.cpu_type = 0xC24;
        std::strcpy(c.core_type, "CM4");
        c.dbg_mes_show = TRUE;
        s.halted = false;
    }
    void reset_fake() override { m3_fake::reset(); }
    int sample() override { return zor_ep_dbg_arm_m3_pc_sample(); }
};

TEST_F(m3_pcsample, FileByteForByteAndTheSwitches)
{
    s.script[PCSR] = {0x000000BC, 0x00000100, 0xFFFFFFFF};
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(read_all(file_),
              "Num\t\t\t\t\t  PC\n"
              "       0\t\t\t0x000000bc\t\t\t\n"
              "       1\t\t\t0x00000100\t\t\t\n"
              "       2\t\t\t0xffffffff\t\t\t\n");
    EXPECT_EQ(out, "PC Sample file name: " + file_ + " \nBegin the CM4 PC sample ......\n");
    // TRCENA set over the DEMCR read; C_DEBUGEN was clear: DHCSR gets the key and C_DEBUGEN.
    EXPECT_EQ(m3_fake::writes_to(DEMCR), std::vector<unsigned int>{0x01000000});
    EXPECT_EQ(m3_fake::writes_to(DHCSR), std::vector<unsigned int>{0xA05F0001});
    EXPECT_EQ(config[0].dcb_dauthctrl, 0u);  // ARMv7-M: no authentication registers
    EXPECT_EQ(config[0].dcb_dauthstatus, 255u);
    for (const m3_fake::access& a : s.log) EXPECT_NE(a.addr, DAUTHCTRL);
}

TEST_F(m3_pcsample, Armv8mReportAndNoWriteOverEnabledDebug)
{
    zor_ep_conf& c = config[0];
    c.cpu_type = 0xD21;
    c.is_armv8_arch = TRUE;
    s.mem[DAUTHCTRL] = 0x5;
    s.mem[DAUTHSTATUS] = 0x3C;  // secure invasive and non-secure non-invasive only
    s.mem[DEMCR] = 0x01000401;  // tracing already on
    s.mem[DHCSR] = 0x0001;      // C_DEBUGEN already set
    c.pcsample_limit = 1;
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_NE(out.find("DAUTHCTRL = 0x00000005!\n"
                       "This Core does not support Secure Non-Invasive Debug !\n"
                       "This Core supports Secure Invasive Debug !\n"
                       "This Core supports Non-Secure Non-Invasive Debug !\n"
                       "This Core does not support Non-Secure Invasive Debug !\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(c.arm_ahb_secure_externsion, 0);
    EXPECT_EQ(c.arm_secure_access, 0);
    EXPECT_TRUE(m3_fake::writes().empty());

    s.mem[DAUTHSTATUS] = 0xFF;
    c.is_armv8_arch = TRUE;
    EXPECT_EQ(run(&out), 1);
    EXPECT_NE(out.find("This Core supports Secure Non-Invasive Debug !\n"), std::string::npos);
    EXPECT_EQ(c.arm_ahb_secure_externsion, 1);
    EXPECT_EQ(c.arm_secure_access, 1);
}

TEST_F(m3_pcsample, UnreachableDebugUnit)
{
    config[0].is_armv8_arch = TRUE;
    s.fail_addr = DAUTHCTRL;
    std::string out;
    EXPECT_EQ(run(&out), 0);
    EXPECT_NE(out.find("Cannot access DCB! Please check whether this core could be debug ?\n"
                       "Please Check DBGEN or NSIDEN(CPU Non-Secure Invasive Debug Enable)!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    for (const m3_fake::access& a : s.log) EXPECT_NE(a.addr, PCSR);
}

TEST_F(m3_pcsample, StandardOutputWithoutAFileOrWithoutDhcsr)
{
    config[0].pcsample_file_name[0] = '\0';
    s.script[PCSR] = {0x100, 0x104};
    config[0].pcsample_limit = 2;
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_NE(out.find("       0 - PC: 0x00000100!\n       1 - PC: 0x00000104!\n"),
              std::string::npos)
        << out;

    // A DHCSR that cannot be read sends the samples to standard output too.
    use_file(config[0], file_);
    s.fail_addr = DHCSR;
    s.script[PCSR] = {0x200};
    config[0].pcsample_limit = 1;
    EXPECT_EQ(run(&out), 1);
    EXPECT_NE(out.find("       0 - PC: 0x00000200!\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    EXPECT_EQ(read_all(file_), "");
}

TEST_F(m3_pcsample, AFileThatCannotBeMadeTakesNoSample)
{
    use_file(config[0], testing::TempDir() + "no_such_folder_zor/pcs.txt");
    std::string out;
    EXPECT_EQ(run(&out), 0);
    EXPECT_NE(out.find("Can not create pcsample file "), std::string::npos) << out;
    for (const m3_fake::access& a : s.log) EXPECT_NE(a.addr, PCSR);
}

TEST_F(m3_pcsample, BreakInEndsSampling)
{
    config[0].pcsample_limit = 100;
    config[0].pcsample_start = TRUE;
    break_in.at = 4;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    EXPECT_EQ(config[0].pcsample_start, 0);
    size_t lines = 0;
    for (char ch : read_all(file_)) lines += ch == '\n';
    EXPECT_EQ(lines, 4u);  // the header and three samples
}

TEST_F(m3_pcsample, BringUpSamplesInsteadOfHalting)
{
    zor_ep_conf& c = config[0];
    c.init_times = 0;
    c.pcsample_limit = 2;
    s.script[PCSR] = {0x1F0, 0x1F4};
    testing::internal::CaptureStdout();
    (void)zor_ep_dbg_arm_m3_init(FALSE);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(read_all(file_),
              "Num\t\t\t\t\t  PC\n"
              "       0\t\t\t0x000001f0\t\t\t\n"
              "       1\t\t\t0x000001f4\t\t\t\n");
}

}  // namespace
