// The M-profile back-end against the debug-port fake: the DHCSR write rule, the DEMCR vector
// catches per architecture, the comparator words of breakpoints and watchpoints, the bytes of
// the stop replies, the cache maintenance walks, the register packets' bad input and the
// bring-up of a core that never halts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gdb_packets.h"
#include "m3_fake.h"
#include "test_support.h"
#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"

using m3_fake::s;
using namespace m3_scs;

namespace {

class m3_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        m3_fake::reset();
        zor_ep_conf& c = config[0];
        c.tck_enable = TRUE;
        c.dbg_xm_max_size = 0x1000;
        c.cm3_fpb_enable = TRUE;
        c.cm_corereset = TRUE;
        c.cm_exp_harderr_en = TRUE;
        c.wakeup_auto = TRUE;
        c.wakeup_halt = TRUE;
        c.pxp_apb_polling_en = TRUE;
        c.arm_dbg_state = TARGET_HALTED;
        c.arm_ahb_enable = c.arm_ahb_exist = TRUE;  // as the access-port scan leaves them
        core(0xC24, false, 0);
    }
    void TearDown() override
    {
        zor_ep_conf& c = config[0];
        while (c.softbp_header != nullptr) {
            ZOR_BP_LINK* n = c.softbp_header;
            (void)zor_ep_link_del(&c.softbp_header, &n);
        }
        slot_test::TearDown();
    }

    // A core of part `part` with an FPB of revision `rev` (0: 1, 1: 2), six code comparators and
    // four DWT comparators, counted as bring-up counts them; the log starts after it.
    void core(unsigned int part, bool v8, unsigned int rev)
    {
        zor_ep_conf& c = config[0];
        c.cpu_type = part;
        c.is_armv8_arch = v8;
        c.is_main_externsion = TRUE;
        std::snprintf(c.core_type, sizeof c.core_type, "CM");
        s.mem[FP_CTRL] = (rev << 28) | (6u << 4) | 1;
        s.mem[DWT_CTRL] = 4u << 28;
        testing::internal::CaptureStdout();
        (void)zor_ep_dbg_arm_m3_get_hw_bp_num();
        (void)testing::internal::GetCapturedStdout();
        s.log.clear();
    }

    gdb_cmd& request(const std::string& text)
    {
        text_.assign(text.begin(), text.end());
        text_.push_back('\0');
        reply_.assign(4096, '\x55');
        req_ = gdb_cmd{};
        req_.rec_buf = text_.data();
        req_.rec_len = static_cast<int>(text.size());
        req_.send_buf = reply_.data();
        req_.send_len = -7;
        return req_;
    }
    std::string reply() const
    {
        return req_.send_len >= 0 ? std::string(reply_.data(), static_cast<size_t>(req_.send_len))
                                  : std::string("<none>");
    }
    // Runs a handler on `text`; returns the reply (the console output into `out`).
    std::string run(BOOL (*handler)(gdb_cmd*), const std::string& text, std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        (void)handler(&request(text));
        std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return reply();
    }

    std::vector<char> text_, reply_;
    gdb_cmd req_{};
};

// The writes to the DWT and FPB comparator registers, in order.
std::vector<std::pair<unsigned int, unsigned int>> comparator_writes()
{
    std::vector<std::pair<unsigned int, unsigned int>> out;
    for (const auto& w : m3_fake::writes())
        if ((w.first >= 0xE0001020 && w.first < 0xE0001100) ||
            (w.first >= 0xE0002008 && w.first < 0xE0002040))
            out.push_back(w);
    return out;
}

// ---- DHCSR ------------------------------------------------------------------------------------

TEST_F(m3_test, EveryDhcsrWriteCarriesTheKeyAndKeepsTheOtherControlBits)
{
    struct row {
        unsigned int old, on, off, written;
    } rows[] = {
        {0x00030003, C_HALT, 0, 0xA05F0003},       // halt: status bits never go back
        {0x00030003, 0, C_HALT, 0xA05F0001},       // resume
        {0x0003000B, C_STEP, C_HALT, 0xA05F000D},  // step keeps C_MASKINTS
        {0x00030007, C_HALT, C_STEP, 0xA05F0003},  // stop acknowledge
        {0x0002000B, 0, C_MASKINTS, 0xA05F0003},   // end of reset
        {0x00000000, 0, 0, 0xA05F0001},            // C_DEBUGEN always
    };
    for (const row& r : rows) {
        s.log.clear();
        config[0].dcb_dhcsr = r.old;
        EXPECT_EQ(zor_ep_dbg_arm_m3_write_debug_halt_mask(r.on, r.off), TRUE);
        EXPECT_EQ(m3_fake::writes_to(DHCSR), std::vector<unsigned int>{r.written})
            << std::hex << r.old << " on " << r.on << " off " << r.off;
        // the cache keeps the status half it last read
        EXPECT_EQ(config[0].dcb_dhcsr, (r.old & 0xFFFF0000u) | (r.written & 0xFFFFu));
    }
}

TEST_F(m3_test, AHaltOfAHaltedCoreWritesNoDhcsr)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_m3_halt(), TRUE);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m3_fake::writes_to(DHCSR).empty());
    EXPECT_EQ(config[0].arm_dbg_state, TARGET_HALTED);
}

// ---- DEMCR vector catches -------------------------------------------------------------------

TEST_F(m3_test, TheVectorCatchWordFollowsTheArchitecture)
{
    struct row {
        unsigned int part;
        bool all;
        unsigned int during, after;  // DEMCR while the reset runs and when it has ended
    } rows[] = {
        {0xC20, false, 0x01000401, 0x01000401},  // ARMv6-M: TRCENA, VC_CORERESET, VC_HARDERR
        {0xC60, true, 0x01000401, 0x01000401},   // the others cannot be caught on ARMv6-M
        {0xC24, false, 0x01000401, 0x01000401},
        {0xC24, true, 0x01000FF1, 0x010007F1},  // VC_SFERR only while the reset runs
        {0xD21, true, 0x01000FF1, 0x010007F1},
    };
    for (const row& r : rows) {
        zor_ep_conf& c = config[0];
        c.cpu_type = r.part;
        c.cm_exp_interr_en = c.cm_exp_buserr_en = c.cm_exp_staterr_en = r.all;
        c.cm_exp_chkerr_en = c.cm_exp_nocperr_en = c.cm_exp_mmerr_en = r.all;
        c.cm_exp_sferr_en = r.all;
        c.dcb_dhcsr = 0;
        s.log.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_dbg_arm_m3_soft_reset_halt(1), TRUE);
        (void)testing::internal::GetCapturedStdout();
        const auto demcr = m3_fake::writes_to(DEMCR);
        ASSERT_EQ(demcr.size(), 2u) << std::hex << r.part;
        EXPECT_EQ(demcr.front(), r.during) << std::hex << r.part << " all " << r.all;
        EXPECT_EQ(demcr.back(), r.after) << std::hex << r.part << " all " << r.all;
        // a core reset request, and the flash patch unit off until it is counted again
        EXPECT_EQ(m3_fake::writes_to(AIRCR), std::vector<unsigned int>({0x05FA0000, 0x05FA0002}));
        EXPECT_EQ(m3_fake::writes_to(FP_CTRL), std::vector<unsigned int>{2});
    }
}

// ---- comparators ----------------------------------------------------------------------------

TEST_F(m3_test, BreakpointAndWatchpointComparatorWords)
{
    using W = std::vector<std::pair<unsigned int, unsigned int>>;
    struct row {
        unsigned int part;
        bool v8;
        unsigned int rev;
        const char* packet;
        W writes;
    } rows[] = {
        // FPB revision 1: REPLACE selects the halfword of the word the comparator matches
        {0xC24, false, 0, "Z1,1000,2", {{0xE0002008, 0x40001001}}},
        {0xC24, false, 0, "Z1,1002,2", {{0xE0002008, 0x80001001}}},
        // FPB revision 2: the address and ENABLE
        {0xD21, true, 1, "Z1,1000,2", {{0xE0002008, 0x1001}}},
        // revision 1 cannot match above the code region: an instruction-address DWT comparator
        {0xC24,
         false,
         0,
         "Z1,20000000,2",
         {{0xE0001020, 0x20000000}, {0xE0001024, 1}, {0xE0001028, 0x404}}},
        {0xC24,
         false,
         0,
         "Z1,20000000,4",
         {{0xE0001020, 0x20000000}, {0xE0001024, 2}, {0xE0001028, 0x804}}},
        // watchpoints: the comparator address aligned to the size, FUNCTION with DATAVSIZE
        {0xC24,
         false,
         0,
         "Z2,1002,4",
         {{0xE0001020, 0x1000}, {0xE0001024, 2}, {0xE0001028, 0x806}}},
        {0xC24,
         false,
         0,
         "Z3,1002,2",
         {{0xE0001020, 0x1002}, {0xE0001024, 1}, {0xE0001028, 0x405}}},
        {0xC24, false, 0, "Z4,1003,1", {{0xE0001020, 0x1003}, {0xE0001024, 0}, {0xE0001028, 7}}},
        {0xD21, true, 1, "Z3,2000,2", {{0xE0001020, 0x2000}, {0xE0001024, 1}, {0xE0001028, 0x416}}},
        {0xD21, true, 1, "Z2,2000,4", {{0xE0001020, 0x2000}, {0xE0001024, 2}, {0xE0001028, 0x815}}},
        // ARMv8-M data value pair: the value repeated over the word in the next comparator
        {0xD21,
         true,
         1,
         "Z2,3000,1;v5a",
         {{0xE0001020, 0x3000},
          {0xE0001024, 0},
          {0xE0001028, 13},
          {0xE0001030, 0x5A5A5A5A},
          {0xE0001038, 27}}},
        // ARMv8-M address limit pair
        {0xD21,
         true,
         1,
         "Z2,1000,4;mff",
         {{0xE0001020, 0x1000},
          {0xE0001024, 2},
          {0xE0001028, 21},
          {0xE0001030, 0x10FF},
          {0xE0001038, 23}}},
        // ARMv7-M data value match: DATAVMATCH and the address comparator in DATAVADDR0
        {0xC24,
         false,
         0,
         "Z2,3000,2;v1234",
         {{0xE0001020, 0x3000},
          {0xE0001024, 1},
          {0xE0001028, 0x406},
          {0xE0001030, 0x12341234},
          {0xE0001038, 0x506}}},
    };
    for (const row& r : rows) {
        SetUp();
        core(r.part, r.v8, r.rev);
        // ARMv8-M comparators that take an address limit say so in FUNCTION bit 31; ARMv7-M
        // value matching keeps DATAVMATCH
        s.mem[dwt_function(1)] = r.v8 ? 0x80000000u : 0;
        std::string out;
        EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, r.packet, &out), "OK") << r.packet << out;
        EXPECT_EQ(comparator_writes(), r.writes) << r.packet;
        // and "z" frees every comparator it took
        s.log.clear();
        std::string z = r.packet;
        z[0] = 'z';
        EXPECT_EQ(run(zor_ep_dbg_arm_m3_z, z), "OK") << z;
        for (unsigned int i = 0; i < 15; ++i) EXPECT_EQ(config[0].dsu_db_va[i], 0u) << z << i;
    }
}

TEST_F(m3_test, AMissingSecondComparatorFreesTheFirstAndGivesTheEmptyReply)
{
    core(0xD21, true, 1);
    struct row {
        unsigned int func1;  // FUNCTION of comparator 1 (bit 31: address limits)
        const char* packet;
        const char* message;
    } rows[] = {
        {0x80000000u, "Z2,10ff,4;mff", "Address Setting Issue!"},
        {0, "Z2,1000,4;mff", "This Core does not support Data Address Limit!"},
    };
    for (const row& r : rows) {
        s.mem[dwt_function(1)] = r.func1;
        std::string out;
        EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, r.packet, &out), "") << r.packet;
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
        EXPECT_EQ(config[0].dsu_db_va[0], 0u) << r.packet;
        EXPECT_EQ(s.mem[dwt_function(0)], 0u) << r.packet;  // nothing left armed
    }
    // ARMv7-M value matching a comparator cannot do
    core(0xC24, false, 0);
    s.no_datavmatch = true;
    std::string out;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z2,3000,4;v1", &out), "");
    EXPECT_NE(out.find("This Core does not support Data Address with Value Watch!"),
              std::string::npos);
    EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    EXPECT_EQ(config[0].dsu_db_va[1], 0u);
}

TEST_F(m3_test, BadAndRepeatedBreakpointRequests)
{
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z1,10g0,2"), "E01");  // cannot be parsed
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_z, "z1,10g0,2"), "E01");
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_z, "z1,1000,2"), "E01");  // not set
    // software breakpoints: BKPT halfwords, the saved bytes back on removal
    s.mem[0x1000] = 0x4B0A4A0B;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z0,1002,2"), "OK");
    EXPECT_EQ(s.mem[0x1000], 0xBE114A0Bu);
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z0,1002,2"), "E01");  // already set
    EXPECT_EQ(s.mem[0x1000], 0xBE114A0Bu);
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_z, "z0,1002,2"), "OK");
    EXPECT_EQ(s.mem[0x1000], 0x4B0A4A0Bu);
    // a 32-bit Thumb-2 instruction (kind 3) at a halfword boundary: two BKPT halfwords
    s.mem[0x2004] = 0x22223333;
    s.mem[0x2000] = 0x11110000;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z0,2002,3"), "OK");
    EXPECT_EQ(s.mem[0x2000], 0xBE110000u);
    EXPECT_EQ(s.mem[0x2004], 0x2222BE11u);
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_z, "z0,2002,3"), "OK");
    EXPECT_EQ(s.mem[0x2000], 0x11110000u);
    EXPECT_EQ(s.mem[0x2004], 0x22223333u);
    // FPB full: the DWT takes the rest, then nothing is left
    for (int i = 0; i < 10; ++i) {
        const std::string p = "Z1," + std::to_string(1000 + 2 * i) + ",2";
        EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, p), "OK") << p;
    }
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, "Z1,2000,2"), "E01");
}

// ---- stop replies ----------------------------------------------------------------------------

TEST_F(m3_test, StopReplyBytesForEachHaltReason)
{
    struct row {
        const char* name;
        bool big, interrupt;
        const char* watch;  // a "Z" set before the stop
        unsigned int matched, dfsr;
        const char* reply;
    } rows[] = {
        {"breakpoint", false, false, nullptr, 0, 2, "T050f:00010000;10:00000001;"},
        {"big-endian", true, false, nullptr, 0, 2, "T050f:00000100;10:01000000;"},
        {"watchpoint", false, false, "Z2,2000,4", 1, 4,
         "T05watch:00002000;0f:00010000;10:00000001;"},
        {"watch big", true, false, "Z2,2000,4", 1, 4, "T05watch:00002000;0f:00000100;10:01000000;"},
        {"break-in", false, true, "Z2,2000,4", 1, 4, "T020f:00010000;10:00000001;"},
        // a DWT comparator used as a breakpoint is no watchpoint
        {"dwt breakpoint", false, false, "Z1,20000100,2", 1, 4, "T050f:00010000;10:00000001;"},
    };
    for (const row& r : rows) {
        SetUp();
        zor_ep_conf& c = config[0];
        if (r.watch) {
            EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_z, r.watch), "OK") << r.name;
        }
        c.ejtag_endian = r.big;
        c.ret_int_or_trap = r.interrupt;
        c.arm_dbg_state = TARGET_RUNNING;
        s.regs[15] = 0x100;
        s.regs[16] = 0x01000000;
        s.matched = r.matched;
        s.mem[DFSR] = r.dfsr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_gdb_arm_m3_poll(5, nullptr), 1) << r.name;
        (void)testing::internal::GetCapturedStdout();
        ASSERT_EQ(s.sent.size(), 1u) << r.name;
        EXPECT_EQ(s.sent[0], r.reply) << r.name;
        EXPECT_EQ(c.arm_dbg_state, TARGET_HALTED);
        // one reply per stop
        EXPECT_EQ(zor_ep_gdb_arm_m3_poll(5, nullptr), 0);
        EXPECT_EQ(s.sent.size(), 1u);
    }
}

TEST_F(m3_test, ARunningCoreIsPolledWithoutAReplyAndTheInterruptStopsIt)
{
    zor_ep_conf& c = config[0];
    c.arm_dbg_state = TARGET_RUNNING;
    s.halted = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_gdb_arm_m3_poll(5, nullptr), 0);
    EXPECT_TRUE(s.sent.empty());
    (void)zor_ep_dbg_arm_m3_c_core();  // the cached DHCSR as a resume leaves it
    (void)testing::internal::GetCapturedStdout();
    // the interrupt byte: "OK" now, "T02" from the next poll
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_3, "\x03"), "OK");
    EXPECT_TRUE(s.halted);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_gdb_arm_m3_poll(5, nullptr), 1);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].substr(0, 3), "T02");
}

TEST_F(m3_test, TheExceptionOfTheStopIsReported)
{
    struct row {
        unsigned int xpsr;
        const char* line;        // nullptr: nothing printed
        unsigned int fault_reg;  // a fault register read (0: none)
    } rows[] = {
        {0x01000000, nullptr, 0},           {0x0100002A, "External interrupt 26!\n", 0},
        {0x01000003, "HardFault!\n", HFSR}, {0x01000005, "BusFault!\n", BFAR},
        {0x0100000B, "SVCall!\n", 0},       {0x0100000F, "SysTick!\n", 0},
    };
    for (const row& r : rows) {
        s.log.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_dbg_arm_m3_exec_reason(r.xpsr), TRUE);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, r.line ? r.line : "") << std::hex << r.xpsr;
        if (r.line == nullptr) {
            EXPECT_TRUE(s.log.empty());
        }
        bool read = r.fault_reg == 0;
        for (const auto& a : s.log) read = read || (!a.write && a.addr == r.fault_reg);
        EXPECT_TRUE(read) << std::hex << r.xpsr;
    }
}

// ---- caches ----------------------------------------------------------------------------------

TEST_F(m3_test, WholeDataCacheCleanBySetAndWay)
{
    zor_ep_conf& c = config[0];
    s.mem[CCR] = 1u << 16;
    c.arm_cache_type[0] = 3;  // separate instruction and data caches at level 1
    c.arm_cache_type[1] = 4;  // unified at level 2
    // 128 sets, 4 ways, 8-word (32-byte) lines at both levels
    s.ccsidr[0] = s.ccsidr[2] = (127u << 13) | (3u << 3) | 1u;
    EXPECT_EQ(zor_ep_dbg_arm_m3_dcache_operation_all(1, 15), TRUE);
    const auto dccsw = m3_fake::writes_to(DCCSW);
    ASSERT_EQ(dccsw.size(), 1024u);
    for (unsigned int set = 0; set < 128; ++set)
        for (unsigned int way = 0; way < 4; ++way) {
            const unsigned int i = set * 4 + way;
            EXPECT_EQ(dccsw[i], (way << 30) | (set << 5)) << i;
            EXPECT_EQ(dccsw[512 + i], (way << 30) | (set << 5) | 2u) << i;
        }
    // every maintenance write is read back
    unsigned int reads = 0;
    for (const auto& a : s.log) reads += !a.write && a.addr == DCCSW;
    EXPECT_EQ(reads, 1024u);
    EXPECT_EQ(c.arm_dcache_sets[0], 128u);
    EXPECT_EQ(c.arm_dcache_ways[1], 4u);
    EXPECT_EQ(c.arm_dcache_linelen[0], 8u);
    // CSSELR back as it was
    EXPECT_EQ(m3_fake::writes_to(CSSELR).back(), 0u);
}

TEST_F(m3_test, RangeCleanWalksTheLinesOfTheRange)
{
    zor_ep_conf& c = config[0];
    s.mem[CCR] = 1u << 16;
    c.arm_cache_type[0] = 2;
    s.ccsidr[0] = (127u << 13) | (3u << 3) | 1u;  // 16 KB, 32-byte lines
    EXPECT_EQ(zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(0x20000004, 64), TRUE);
    EXPECT_EQ(m3_fake::writes_to(DCCIMVAC),
              std::vector<unsigned int>({0x20000000, 0x20000020, 0x20000040}));
    // a range above the cache's size: the whole cache by set and way
    s.log.clear();
    EXPECT_EQ(zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(0x20000000, 0x10000), TRUE);
    EXPECT_TRUE(m3_fake::writes_to(DCCIMVAC).empty());
    EXPECT_EQ(m3_fake::writes_to(DCCISW).size(), 512u);
    // the data cache off: nothing written
    s.log.clear();
    s.mem[CCR] = 0;
    EXPECT_EQ(zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(0x20000004, 64), TRUE);
    EXPECT_TRUE(m3_fake::writes().empty());
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_m3_bpi_all(), TRUE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Branch prediction is not enable!"),
              std::string::npos);
}

// ---- registers -------------------------------------------------------------------------------

TEST_F(m3_test, RegisterReplyLengthsPerArchitecture)
{
    struct row {
        unsigned int part;
        bool v8, iar, halted;
        size_t length;
    } rows[] = {
        {0xC24, false, false, true, 704},  {0xD21, true, false, true, 864},
        {0xC24, false, true, true, 192},   {0xD21, true, true, true, 352},
        {0xC24, false, false, false, 184},
    };
    for (const row& r : rows) {
        core(r.part, r.v8, 0);
        config[0].arm_iar_debug_en = r.iar;
        config[0].arm_dbg_state = r.halted ? TARGET_HALTED : TARGET_RUNNING;
        const std::string g = run(zor_ep_dbg_arm_m3_g, "g");
        EXPECT_EQ(g.size(), r.length) << std::hex << r.part;
        if (!r.halted) {
            EXPECT_EQ(g, std::string(184, '0'));
        }
    }
}

TEST_F(m3_test, SingleRegistersAndTheirBadInput)
{
    zor_ep_conf& c = config[0];
    s.regs[17] = 0x2000;
    s.regs[19] = 0x01020304;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_p, "p11"), "00200000");
    c.ejtag_endian = TRUE;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_p, "p11"), "00002000");
    c.ejtag_endian = FALSE;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_p, "p13"), "E01");       // no register 19 on this core
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_p, "p1d"), "03000000");  // BASEPRI, byte 1
    // BASEPRI: only byte 1 of the special-register word changes
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_p, "P1d=20000000"), "OK");
    EXPECT_EQ(m3_fake::writes_to(DCRDR), std::vector<unsigned int>{0x01022004});
    EXPECT_EQ(m3_fake::writes_to(DCRSR), std::vector<unsigned int>{0x10014});
    // floating-point registers without ARM_VFP_ON
    std::string out;
    s.log.clear();
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_p, "P40=00000000", &out), "E01");
    EXPECT_NE(out.find("Please confirm VFP externsion is implemented!"), std::string::npos);
    EXPECT_TRUE(m3_fake::writes().empty());
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_p, "P80=00000000"), "E01");  // no register 128
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_p, "Pf00000000"), "E01");    // no "="
    // "G" writes only what changed since "g"
    (void)run(zor_ep_dbg_arm_m3_g, "g");
    std::string G = "G" + std::string(8 * 17, '0');
    G.replace(1 + 8 * 3, 8, "05000000");
    s.log.clear();
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_g, G), "OK");
    EXPECT_EQ(m3_fake::writes_to(DCRDR), std::vector<unsigned int>{5});
    EXPECT_EQ(m3_fake::writes_to(DCRSR), std::vector<unsigned int>{0x10003});
}

// ---- memory ----------------------------------------------------------------------------------

TEST_F(m3_test, MemoryReadsAndTheirBounds)
{
    s.mem[0x1000] = 0x44332211;
    s.mem[0x1004] = 0x88776655;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_m, "m1002,4"), "33445566");
    config[0].byte_hw_read = TRUE;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_m, "m1001,3"), "223344");
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_m, "m1002,3"), "334455");
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_m, "m1000,7"), "11223344556677");
    // a reply longer than the reply area
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_m, "m1000,40000"), "E01");
    // a write with ERROR_NO_EXIT whose bus access fails
    s.fail_addr = 0x1000;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_m, "M1000,4:01020304"), "E01");
    s.fail_addr = 0;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_m, "M1000,4:01020304"), "OK");
    EXPECT_EQ(s.mem[0x1000], 0x04030201u);
    s.log.clear();
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_x, "X1000,0:"), "OK");
    EXPECT_TRUE(m3_fake::writes().empty());
}

// A qCRC reads its range a run at a time: across runs it answers the CRC of the memory; a run
// whose read fails makes the whole answer that of the inner "m"'s "E01", as one read of the
// range would; a length no buffer could hold answers at once.
TEST_F(m3_test, QcrcReadsItsRangeARunAtATime)
{
    config[0].dbg_xm_max_size = 0x1000;  // runs of 64 KB
    const unsigned int addr = 0x1001, n = 0x28003;
    std::vector<unsigned char> bytes(n);
    for (unsigned int i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
        m3_fake::set_byte(addr + i, bytes[i]);
    }
    auto answer = [](unsigned int crc) {
        char t[16];
        std::snprintf(t, sizeof t, "C%08x", crc);
        return std::string(t);
    };
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_qcrc, "qCRC:1001,28003"),
              answer(zor_ep_crc32(bytes.data(), static_cast<int>(n), 0xFFFFFFFFu)));
    config[0].error_no_exit = TRUE;  // the failed read does not end the driver
    s.fail_addr = 0x1000 + 0x18000;  // in the second run
    const unsigned char e0 = 0xE0;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_qcrc, "qCRC:1001,28003"),
              answer(zor_ep_crc32_zeros(zor_ep_crc32(&e0, 1, 0xFFFFFFFFu), n - 1)));
    s.fail_addr = 0;
    EXPECT_EQ(run(zor_ep_dbg_arm_m3_qcrc, "qCRC:1000,ffffffff"),
              answer(zor_ep_crc32_zeros(0xFFFFFFFFu, 0xFFFFFFFFull)));
}

TEST_F(m3_test, WritesOfEveryAlignmentReachTheirBytes)
{
    // Every start offset and length up to 9 bytes, with and without CM_HW_WRITE, as "M" and as
    // "X": the bytes written land at their addresses and nothing around them changes.
    for (int hw = 0; hw < 2; ++hw)
        for (int x = 0; x < 2; ++x)
            for (unsigned int off = 0; off < 4; ++off)
                for (unsigned int len = 1; len <= 9; ++len) {
                    s.mem.clear();
                    config[0].cm_halfword_write = hw;
                    for (unsigned int a = 0x1000; a < 0x1010; a += 4) s.mem[a] = 0xEEEEEEEE;
                    std::string text = std::string(x ? "X" : "M");
                    char head[32];
                    std::snprintf(head, sizeof head, "%x,%x:", 0x1000 + off, len);
                    text += head;
                    for (unsigned int i = 0; i < len; ++i) {
                        if (x) {
                            text += static_cast<char>(0x11 * (i + 1));
                        } else {
                            char b[3];
                            std::snprintf(b, sizeof b, "%02x", 0x11 * (i + 1));
                            text += b;
                        }
                    }
                    EXPECT_EQ(run(zor_ep_dbg_arm_m3_up_x, text), "OK") << text;
                    for (unsigned int a = 0x1000; a < 0x1010; ++a) {
                        const unsigned int got = (s.mem[a & ~3u] >> (8 * (a & 3))) & 0xFF;
                        const unsigned int i = a - 0x1000 - off;
                        const unsigned int want =
                            a >= 0x1000 + off && i < len ? (0x11 * (i + 1)) & 0xFF : 0xEE;
                        EXPECT_EQ(got, want)
                            << (hw ? "CM_HW_WRITE " : "") << text << " at " << std::hex << a;
                    }
                }
}

TEST_F(m3_test, RandomisedWritesGiveTheirBytesBackInBothByteOrders)
{
    // "M" and "X" writes of 1 to 16 bytes at every alignment, with and without CM_HW_WRITE,
    // with and without the AHB-AP flags, on little- and big-endian targets (a big-endian
    // MEM-AP: the byte at TAR[1:0] = n on lane 3 - n), through the debug-port layer's staging:
    // the written bytes land at their addresses, nothing around them changes, and "m" reads
    // them back.
    std::mt19937 rng(20261228);
    for (int round = 0; round < 4000; ++round) {
        const bool big = rng() & 1, hw = rng() & 1, x = rng() & 1, ahb = rng() % 4 != 0;
        const unsigned int addr = 0x1004 + (rng() & 3);
        const unsigned int n = 1 + rng() % 16;
        std::vector<unsigned int> bytes(n);
        for (auto& b : bytes) b = rng() & 0xFF;
        m3_fake::reset();
        zor_ep_conf& c = config[0];
        c.ejtag_endian = big;
        s.big_endian_ap = big;
        c.cm_halfword_write = hw;
        c.arm_ahb_enable = c.arm_ahb_exist = ahb;
        std::vector<unsigned int> before(0x20);
        for (unsigned int a = 0; a < before.size(); ++a) {
            before[a] = rng() & 0xFF;
            m3_fake::set_byte(0x1000 + a, before[a]);
        }
        const std::string text = gdb_write_packet(x, addr, bytes);
        SCOPED_TRACE(testing::Message()
                     << (big ? "big-endian " : "little-endian ") << (hw ? "CM_HW_WRITE " : "")
                     << (ahb ? "" : "no AHB ") << gdb_write_head(x, addr, n));
        ASSERT_EQ(run(zor_ep_dbg_arm_m3_up_x, text), "OK");
        for (unsigned int a = 0; a < before.size(); ++a) {
            const unsigned int i = 0x1000 + a - addr;
            const unsigned int want = 0x1000 + a >= addr && i < n ? bytes[i] : before[a];
            ASSERT_EQ(m3_fake::byte_at(0x1000 + a), want) << "at " << std::hex << 0x1000 + a;
        }
        c.byte_hw_read = rng() & 1;
        char head[32];
        std::snprintf(head, sizeof head, "m%x,%x", addr, n);
        ASSERT_EQ(run(zor_ep_dbg_arm_m3_m, head), gdb_hex(bytes))
            << (c.byte_hw_read ? "BYTE_HW_READ" : "");
    }
}

// ---- bring-up --------------------------------------------------------------------------------

TEST_F(m3_test, ACoreThatNeverHaltsRefusesTheBringUpAfterBoundedPolls)
{
    s.never_halts = true;
    s.halted = false;
    config[0].acc_tap_num = 1;
    config[0].dbg_mes_show = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_m3_init(FALSE), FALSE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CM halted FAILED!"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot Trigger this core!"), std::string::npos) << out;
    EXPECT_EQ(out.find("SUCCESS to Trigger this Core"), std::string::npos) << out;
    EXPECT_LE(s.dhcsr_reads, 201u);
    EXPECT_FALSE(config[0].tap_enabled);
}

TEST_F(m3_test, APartNumberOutsideTheMSetKeepsTheConfiguredOne)
{
    std::snprintf(config[0].core_type, sizeof config[0].core_type, "CM4");
    s.mem[CPUID] = 0x410FC150;  // no M-profile part
    testing::internal::CaptureStdout();
    (void)zor_ep_dbg_arm_m3_get_info(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].cpu_type, 0xC24u);
    EXPECT_NE(out.find("This is an Unknown Cortex-M processor!This is not a CM4!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Please check the PROCESSOR setting in cfg file!"), std::string::npos);
    // a member of the set corrects it
    s.mem[CPUID] = 0x410FC601;
    testing::internal::CaptureStdout();
    (void)zor_ep_dbg_arm_m3_get_info(0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].cpu_type, 0xC60u);
    EXPECT_STREQ(config[0].core_type, "CM0+");
}

}  // namespace
