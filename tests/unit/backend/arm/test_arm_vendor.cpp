// The vendor "Q" grammar through the M-profile member (the shared rows and the M-profile words)
// on the debug-port fake and a fake target memory: the standard packets, positions and case
// rules, the clock table, the sampling divider, the EJTAG Control scans and the memory test's
// texts on a memory with a stuck bit and with an address alias.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3_fake.h"
#include "test_support.h"
#include "vendor_fake.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_platform.h"

using vendor_fake::v;

namespace {

void no_sleep(unsigned int) {}

class vendor_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        m3_fake::reset();
        vendor_fake::reset();
        zor_ep_conf& c = config[0];
        c.tck_enable = TRUE;
        c.cpu_type = 0xC24;
        c.acc_tap_num = 1;
        c.prompt_mes_show = TRUE;
        c.arm_dbg_state = TARGET_HALTED;
        TM_OUT_MAX = 20000;
        kept_sleep_ = zor_ep_plat_set_sleep_hook(no_sleep);
    }
    void TearDown() override
    {
        (void)zor_ep_plat_set_sleep_hook(kept_sleep_);
        slot_test::TearDown();
    }

    std::string q(const std::string& text)
    {
        text_.assign(text.begin(), text.end());
        text_.push_back('\0');
        reply_.assign(256, '\x55');
        req_ = gdb_cmd{};
        req_.rec_buf = text_.data();
        req_.rec_len = static_cast<int>(text.size());
        req_.send_buf = reply_.data();
        req_.send_len = -7;
        EXPECT_EQ(zor_ep_dbg_arm_m3_up_q(&req_), 1) << text;
        return req_.send_len > 0 ? std::string(reply_.data(), static_cast<size_t>(req_.send_len))
                                 : std::string();
    }

    // The reply and what the console printed.
    std::pair<std::string, std::string> q_out(const std::string& text)
    {
        testing::internal::CaptureStdout();
        const std::string r = q(text);
        return {r, testing::internal::GetCapturedStdout()};
    }

    zor_ep_plat_sleep_fn kept_sleep_ = nullptr;
    std::vector<char> text_, reply_;
    gdb_cmd req_{};
};

TEST_F(vendor_test, StandardPacketsAndWordRules)
{
    struct row {
        const char* packet;
        const char* reply;
    };
    const row rows[] = {
        {"QNonStop:1", ""},
        {"QnonStop:0", ""},
        {"QSYMBOL::", "OK"},
        {"Qsymbol::", "OK"},
        {"QScheduler-locking:on", "OK"},
        {"QScheduler-locking:on,255", "OK"},
        {"QScheduler-locking:on,300", "E01"},
        {"QScheduler-locking:onx", "E02"},
        {"QScheduler-locking:step", "E01"},
        {"QScheduler-locking:off,1", "E01"},
        {"Qscheduler-locking:on", ""},
        {"QStartNoAckMode", "OK"},
        {"QSTARTNOACKMODE", "OK"},
        {"QStartNoAckModeX", ""},
        {"QPassSignals:0e", ""},
        {"QQUENLOR.imemwRen", "OK"},
        {"QQuenlor,imemwren", ""},
        {"QQuenlor.IMEMWRDIS", "OK"},
        {"QQuenlor.tcset.300", "E01"},
        {"QQuenlor.tcset.3", "OK"},
        {"QQuenlor.rdtcreg", ""},
        {"QQuenlor.pdt.1", ""},
        {"QQuenlor.ejr,1", ""},
        {"QQuenlor.softreset.enable", "OK"},
        {"QQuenlor.softreset.other", ""},
        {"QQuenlor.nmi.enable", "OK"},
        {"QQuenlor.interrupt.disable", "OK"},
        {"QQuenlor.interrupt.other", ""},
        {"QQuenlor.cache.d.wbinv", "OK"},  // no cache on this part: nothing runs
        {"QQuenlor.cache.d.flush", "E01"},
        {"QQuenlor.cache.i.wb", "E01"},
        {"QQuenlor.cache.x.inv", "E01"},
        {"QQuenlor.nosuchword", "E01"},
    };
    for (const row& r : rows) EXPECT_EQ(q(r.packet), r.reply) << r.packet;
    EXPECT_EQ(config[0].imem_rd_wr, 0);  // the last switch was "dis"
    EXPECT_EQ(config[0].dsu_dcr, 0xAu);  // nmi (bit 3) and softreset (bit 1) on
    EXPECT_EQ(config[0].dcb_dhcsr & 0x8u, 0x8u);
}

TEST_F(vendor_test, UnknownWordPrintsItsLine)
{
    const auto [reply, out] = q_out("QQuenlor.frobnicate");
    EXPECT_EQ(reply, "E01");
    EXPECT_NE(out.find("Unknwon command!"), std::string::npos) << out;
}

TEST_F(vendor_test, ClockOffRefusesGuardedWordsUntilEnabled)
{
    config[0].tck_enable = FALSE;
    config[0].pc_sample_en = TRUE;
    for (const char* p : {"QQuenlor.mt0,100", "QQuenlor.ejtag.control.read.", "QQuenlor.pcsample",
                          "QQuenlor.cache.d.inv"}) {
        const auto [reply, out] = q_out(p);
        EXPECT_EQ(reply, "E01") << p;
        EXPECT_NE(out.find("Warning: Please enable TCK!"), std::string::npos) << p;
    }
    EXPECT_EQ(v.mem_writes, 0u);
    EXPECT_TRUE(v.scans.empty());
    EXPECT_EQ(q("QQuenlor.tck.en"), "OK");
    EXPECT_EQ(config[0].tck_enable, TRUE);
    EXPECT_EQ(q("QQuenlor.tck.dis"), "OK");
    EXPECT_EQ(config[0].tck_enable, FALSE);
}

TEST_F(vendor_test, FrequencyTable)
{
    struct row {
        const char* word;
        int code;
        long tm_out;
    };
    const row rows[] = {{"16M", 0, 2000},    {"16mhz", 0, 2000},    {"8M", 1, 4000},
                        {"4Mhz", 3, 5000},   {"2M", 7, 10000},      {"1M", 15, 20000},
                        {"512K", 31, 40000}, {"256khz", 63, 40000}, {"128K", 127, 40000},
                        {"16K", 255, 64000}};
    for (const row& r : rows) {
        config[0].tck_freq = 99;
        TM_OUT_MAX = 1;
        const auto [reply, out] = q_out(std::string("QQuenlor.tck.") + r.word);
        EXPECT_EQ(reply, "OK") << r.word;
        EXPECT_EQ(config[0].tck_freq, r.code) << r.word;
        EXPECT_EQ(TM_OUT_MAX, r.tm_out) << r.word;
        EXPECT_NE(out.find(std::string("\nSet TCK = ") + r.word + "Hz\n"), std::string::npos)
            << out;
    }
    // A word outside the table keeps the setting (and applies it again).
    const auto [reply, out] = q_out("QQuenlor.tck.32M");
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(config[0].tck_freq, 255);
    EXPECT_EQ(TM_OUT_MAX, 64000);
    EXPECT_NE(out.find("TCK Frequency setting value error! Please Check in user doc!"),
              std::string::npos);
    EXPECT_NE(q_out("QQuenlor.tck.read").second.find("Read TCK = 16K Hz\n"), std::string::npos);
    config[0].tck_freq = 2;
    EXPECT_NE(q_out("QQuenlor.tck.read").second.find("Read TCK = UNKOWN Hz\n"), std::string::npos);
}

TEST_F(vendor_test, SamplingSwitches)
{
    EXPECT_EQ(q("QQuenlor.pcsample.setdiv.3"), "");  // sampling not enabled
    config[0].pc_sample_en = TRUE;
    EXPECT_EQ(q("QQuenlor.pcsample.setdiv.260"), "OK");
    EXPECT_EQ((config[0].dsu_dcr >> 6) & 7u, 4u);
    EXPECT_EQ(q("QQuenlor.pcsample.setdiv.8"), "E01");
    EXPECT_EQ(q("QQuenlor.pcsample.c"), "OK");
    EXPECT_EQ(config[0].pcsample_start, TRUE);
    EXPECT_EQ(q("QQuenlor.pcsample.stop"), "OK");
    // The sampler of an M-profile slot samples nothing.
    EXPECT_EQ(q("QQuenlor.pcsample"), "Time Out!");
    EXPECT_EQ(q("QQuenlor.dasample"), "");  // data sampling is never present on ARM
    config[0].data_sample_en = TRUE;
    EXPECT_EQ(q("QQuenlor.dasample"), "Data Sample Time Out!");
}

TEST_F(vendor_test, EjtagControlScans)
{
    config[0].acc_tap_num = 2;
    v.capture = 0x1234ABCDu;
    EXPECT_EQ(q("QQuenlor.ejtag.control.read."), "1234abcd");
    ASSERT_EQ(v.scans.size(), 1u);
    EXPECT_EQ(v.scans[0], (vendor_fake::scan{EJTAG_CONTROL_IR, false, 0}));
    v.scans.clear();
    // Three characters after "write." scan nothing; two value digits are a hexadecimal value.
    EXPECT_EQ(q("QQuenlor.ejtag.control.write.1.5"), "");
    EXPECT_TRUE(v.scans.empty());
    EXPECT_EQ(q("QQuenlor.ejtag.control.write.2.1f"), "");
    ASSERT_EQ(v.scans.size(), 1u);
    EXPECT_EQ(v.scans[0], (vendor_fake::scan{EJTAG_CONTROL_IR, true, 0x1Fu}));
    EXPECT_EQ(q("QQuenlor.ejtag.other"), "");
}

TEST_F(vendor_test, MemoryTestAllSixOnSoundMemory)
{
    const auto [reply, out] = q_out("QQuenlor.mt20000000,20000400");
    EXPECT_EQ(reply, "OK");
    EXPECT_NE(out.find("\nWalking 1 data test for address 0x20000000 \n"), std::string::npos);
    EXPECT_NE(out.find("\nWalking 1 data test Success. \n"), std::string::npos);
    EXPECT_NE(out.find("\nWalking 0 data test Success. \n"), std::string::npos);
    EXPECT_NE(out.find("Write data 0xabcd1234 to address 0x20000000 OK. \n"), std::string::npos);
    EXPECT_NE(out.find("Write data 0xabcd123c to address 0x20000200 OK. \n"), std::string::npos);
    EXPECT_EQ(out.find("address 0x20000400 OK"), std::string::npos);  // top is not written
    EXPECT_NE(out.find("\nRotating address test Success. \n"), std::string::npos);
    EXPECT_NE(out.find("\nMemory scan 0x20000000 - 0x20000400 \nMemory scan Success\n"),
              std::string::npos);
    EXPECT_NE(out.find("---------------------- \n"), std::string::npos);
    EXPECT_NE(out.find("\nMemory test success !\n"), std::string::npos);
    const std::vector<std::string> expected_partial = {
        "mem_scan 536870912 536871936 9", "partial_write 536870912", "partial_write 536870916",
        "partial_write 536870924",        "partial_write 536870940", "partial_write 536870972",
        "partial_write 536871036",        "partial_write 536871164", "partial_write 536871420",
        "partial_write 536871932",        "partial_read 536870912",  "partial_read 536870916",
        "partial_read 536870924",         "partial_read 536870940",  "partial_read 536870972",
        "partial_read 536871036",         "partial_read 536871164",  "partial_read 536871420",
        "partial_read 536871932"};
    EXPECT_EQ(v.calls, expected_partial);
}

TEST_F(vendor_test, MemoryTestFaults)
{
    // A stuck bit: the walking 1 test reports the pass whose bit does not come back.
    v.stuck_low = 1u << 4;
    auto [reply, out] = q_out("QQuenlor.mt20000000,20000400:2");
    EXPECT_EQ(reply, "OK");
    EXPECT_NE(out.find("Error: write data 0x10 , read data 0x0 . \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: write data 0x7fffffff , read data 0x7FFFFFEF .\n"),
              std::string::npos);
    EXPECT_EQ(out.find("Rotating"), std::string::npos);  // type 2: the walking tests alone
    EXPECT_EQ(v.mem_writes, 66u);
    // An alias: base + 0x100 lands on base, which the rotating test sees as an overlap.
    vendor_fake::reset();
    v.alias_mask = ~0x100u;
    std::tie(reply, out) = q_out("QQuenlor.mt20000000,20000400:3");
    EXPECT_EQ(reply, "OK");
    EXPECT_NE(out.find("read 0xABCD123B from memory address 0x20000000!\n"
                       "Data wrote to address 0x20000100 overlapped with address 0x20000000!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Memory test success"), std::string::npos);
    // mt_error_ret stops at the first walking error.
    vendor_fake::reset();
    v.stuck_low = 1u << 4;
    config[0].mt_error_ret = TRUE;
    std::tie(reply, out) = q_out("QQuenlor.mt20000000,20000400");
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(out.find("Walking 0"), std::string::npos);
    EXPECT_TRUE(v.calls.empty());
}

TEST_F(vendor_test, MemoryTestBadInput)
{
    auto [reply, out] = q_out("QQuenlor.mt20000400,20000000");
    EXPECT_EQ(reply, "OK");
    EXPECT_NE(out.find("please check the range: Base address < Top address!\n"), std::string::npos);
    for (const char* p : {"QQuenlor.mtg0,100", "QQuenlor.mt0,10x0", "QQuenlor.mt0x,100"}) {
        std::tie(reply, out) = q_out(p);
        EXPECT_EQ(reply, "OK") << p;
        EXPECT_EQ(out.find("Memory"), std::string::npos) << p;
    }
    EXPECT_EQ(v.mem_writes, 0u);
    EXPECT_TRUE(v.calls.empty());
    // A type that selects no test still prints the separator and the end.
    std::tie(reply, out) = q_out("QQuenlor.mt0,100,4");
    EXPECT_EQ(reply, "OK");
    EXPECT_NE(out.find("---------------------- \n\nMemory test success !\n"), std::string::npos);
    EXPECT_EQ(v.mem_writes, 0u);
}

}  // namespace

BOOL zor_ep_probe_set_tck(unsigned int)
{
    return 1;
}

// The ARM front's sampler route: an M-profile slot samples nothing (the front is not linked).
BOOL zor_ep_dbg_arm_pc_sample(void)
{
    return 0;
}
