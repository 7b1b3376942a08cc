// The A/R-profile member of the vendor "Q" family on the debug-port fake: its own words (the
// empty reply to an unknown word, soft reset, the cache words), and the interrupt and NMI words
// that change the CPSR: only on a halted AArch32 core, only the I or F bit, the mode kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "a9_fake.h"
#include "test_support.h"
#include "vendor_fake.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"

using a9_fake::s;

namespace {

class a9_vendor_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        a9_fake::reset();
        vendor_fake::reset();
        zor_ep_conf& c = config[0];
        c.tck_enable = TRUE;
        c.arm_ap_dbgbase = a9_fake::DBG;
        c.arm_ap_ctibase = a9_fake::CTI;
        c.cpu_type = 0xC09;
        std::strcpy(c.core_type, "ARMA9");
        c.error_no_exit = TRUE;
        c.acc_tap_num = 1;
    }
    std::string q(const std::string& text)
    {
        text_ = text;
        area_.assign(256, '\0');
        req_ = gdb_cmd{};
        req_.rec_buf = text_.data();
        req_.rec_len = static_cast<int>(text_.size());
        req_.send_buf = area_.data();
        req_.send_len = -1;
        EXPECT_EQ(zor_ep_dbg_arm_a9_up_q(&req_), 1) << text;
        return std::string(req_.send_buf, req_.send_len > 0 ? req_.send_len : 0);
    }
    void stopped(unsigned int cpsr)
    {
        s.halted = true;
        s.r[ARMV7A_CPSR] = cpsr;
        config[0].arm_dbg_state = TARGET_HALTED;
        unsigned int got = 0;
        zor_ep_dbg_arm_a9_fill_cache(false, &got);
    }
    unsigned int cpsr()
    {
        reg r{};
        (void)zor_ep_dbg_arm_a9_read_reg(&r, ARMV7A_CPSR);
        return static_cast<unsigned int>(r.value);
    }

    std::string text_;
    std::vector<char> area_;
    gdb_cmd req_{};
};

TEST_F(a9_vendor_test, OwnWords)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(q("QQuenlor.nosuchword"), "");
    EXPECT_EQ(q("QQuenlor.softreset.enable"), "OK");
    EXPECT_EQ(q("QQuenlor.softreset.other"), "");
    EXPECT_EQ(q("QQuenlor.cache.d.other"), "");
    EXPECT_EQ(q("QQuenlor.cache.x"), "OK");
    EXPECT_EQ(q("QQuenlor.interrupt.disable"), "OK");
    EXPECT_EQ(q("QQuenlor.tck.16M"), "OK");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unknown Cache Command!"), std::string::npos);
    EXPECT_EQ(out.find("Set TCK"), std::string::npos);  // this member does not echo the word
    EXPECT_EQ(out.find("Unknwon"), std::string::npos);
    EXPECT_EQ(config[0].arm_dbg_reg_dscr & (1u << 11), 1u << 11);
    EXPECT_EQ(config[0].dsu_dcr, 0u);
}

// A running core: the words that need no CPSR answer as ever, those that do answer "E01" and
// leave the core alone.
// The cache words answer "OK" whatever the operation returned.
TEST_F(a9_vendor_test, CacheWordsAndSampler)
{
    config[0].pc_sample_en = TRUE;
    EXPECT_EQ(q("QQuenlor.cache.d.wbinv"), "OK");
    EXPECT_EQ(q("QQuenlor.cache.d.wb"), "OK");
    EXPECT_EQ(q("QQuenlor.cache.d.inv"), "OK");
    EXPECT_EQ(q("QQuenlor.cache.i.anything"), "OK");
    EXPECT_EQ(q("QQuenlor.pcsample"), "OK");
    EXPECT_EQ(vendor_fake::v.calls,
              (std::vector<std::string>{"dcache_wbinv", "dcache_wb", "dcache_inv", "icache_inv",
                                        "pc_sample"}));
}

TEST_F(a9_vendor_test, RunningCoreIsNotRead)
{
    config[0].arm_dbg_state = TARGET_RUNNING;
    s.halted = false;
    EXPECT_EQ(q("QQuenlor.tck.read"), "OK");
    EXPECT_EQ(q("QQuenlor.interrupt.enable"), "E01");
    EXPECT_EQ(q("QQuenlor.nmi.enable"), "E01");
    EXPECT_TRUE(s.executed.empty());
    EXPECT_TRUE(s.reg_writes.empty());
}

TEST_F(a9_vendor_test, InterruptEnableKeepsTheMode)
{
    stopped(0x600001DFu);  // System mode, I and F set
    config[0].arm_dbg_reg_dscr = 1u << 11;
    EXPECT_EQ(q("QQuenlor.interrupt.enable"), "OK");
    EXPECT_EQ(cpsr(), 0x6000015Fu);
    EXPECT_EQ(config[0].arm_dbg_reg_dscr & (1u << 11), 0u);
    EXPECT_EQ(q("QQuenlor.nmi.enable"), "OK");
    EXPECT_EQ(cpsr(), 0x6000011Fu);
    EXPECT_EQ(q("QQuenlor.nmi.disable"), "OK");
    EXPECT_EQ(cpsr(), 0x6000015Fu);
}

TEST_F(a9_vendor_test, Aarch64IsRefused)
{
    zor_ep_conf& c = config[0];
    c.is_armv8_arch = TRUE;
    c.cpu_type = 0xD08;
    std::strcpy(c.core_type, "ARMA72");
    s.v8 = true;
    s.edscr_rw = 0xF;
    c.armv8_el_value = 1;
    for (unsigned int n = 0; n < 4; ++n) c.is_armv8_aarch64[n] = 1;
    stopped(0x3C5u);
    EXPECT_EQ(q("QQuenlor.interrupt.enable"), "E01");
    EXPECT_EQ(q("QQuenlor.nmi.enable"), "OK");  // nothing to do on ARMv8
    EXPECT_TRUE(s.reg_writes.empty());
}

}  // namespace

// The ARM front's routes that the member calls, recorded (the front itself is not linked).
BOOL zor_ep_dbg_arm_pc_sample(void)
{
    vendor_fake::v.calls.push_back("pc_sample");
    return 1;
}
BOOL zor_ep_dbg_arm_dcache_wbinv_all(void)
{
    vendor_fake::v.calls.push_back("dcache_wbinv");
    return 0;
}
BOOL zor_ep_dbg_arm_dcache_wb_all(void)
{
    vendor_fake::v.calls.push_back("dcache_wb");
    return 0;
}
BOOL zor_ep_dbg_arm_dcache_inv_all(void)
{
    vendor_fake::v.calls.push_back("dcache_inv");
    return 0;
}
BOOL zor_ep_dbg_arm_icache_inv_all(void)
{
    vendor_fake::v.calls.push_back("icache_inv");
    return 0;
}
