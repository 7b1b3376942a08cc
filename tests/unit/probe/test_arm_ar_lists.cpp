// The probe-executed lists of a halted A/R-profile core against a scripted DAP engine: the
// exact lists, address tables and engine registers of the core-register, instruction and
// system-register operations, the cache-maintenance and APB-AP memory lists, the error
// recovery, the DCC wait, the core report's geometry and the short-descriptor table walk on
// tables in a fake memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "fake_ar_engine.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_banked.h"
#include "zor_ep_probe_arm_cache.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_list.h"

using fake::Event;

namespace {

using V = std::vector<uint32_t>;

// The register state a test puts the core in. It decides the word form of the expected lists:
// ARMv7 takes A32 words, ARMv8 AArch32 takes T32 words with the first halfword in the low half,
// and AArch64 takes A64 words.
enum class St { v7, v8a32, a64 };

// A test here sets config[0] and the engine's registers, calls one probe function, then compares
// what the engine saw: eng.lists holds the lists run, eng.words the words written to the debug
// registers, and probe.events the raw traffic in order. These logs grow over a test, so a check of
// one call must clear them, remember their size, or look only at the last entry.
class ArList : public fake::ProbeTest {
   protected:
    void SetUp() override
    {
        fake::ProbeTest::SetUp();
        eng.attach(probe);
        config[0].arm_ap_cur_num = 1;
        config[0].arm_ap_dbgbase = eng.base;
        config[0].arm_swd_en = 0;
        // ARMv7 at level 1 is the starting state, so a test that wants another one has to call
        // state() itself before the probe function.
        state(St::v7);
    }
    // Sets both sides together: the config fields steer the code under test, while eng.a64 and
    // eng.t32 tell the fake engine how to read the list words. Changing only one side would make
    // the engine decode the wrong instruction set. It does not touch the DSCR or HCR copies, which
    // tests set separately for the secure or non-secure cases.
    void state(St s, unsigned el = 1)
    {
        config[0].is_armv8_arch = s != St::v7;
        for (auto& b : config[0].is_armv8_aarch64) b = s == St::a64;
        config[0].armv8_el_value = el;
        eng.a64 = s == St::a64;
        eng.t32 = s == St::v8a32;
    }
    // The register writes of the starts of mode `mode`: (register, value) pairs from the 54 write
    // to the first 22 <- 1.
    std::map<unsigned, unsigned> start_regs(unsigned mode, size_t nth = 0)
    {
        // When a register is written more than once in the recorded stretch, the last value wins.
        // If no start of that mode exists the map stays empty, and a lookup through operator[]
        // then reads 0.
        std::map<unsigned, unsigned> m;
        size_t seen = 0;
        bool in = false;
        for (const Event& e : probe.events) {
            if (e.kind != Event::RegWr) continue;
            // The count goes up at each selection of the mode, so nth 0 is the first start and nth
            // 1 the second. Selecting the same mode again before the go bit ends the recording of
            // the earlier one.
            if (e.a == 54 && e.b == mode) {
                in = seen++ == nth;
                if (in) m.clear();
            }
            if (!in) continue;
            m[e.a] = e.b;
            if (e.a == 22 && e.b == 1) break;
        }
        return m;
    }
    // Joins four byte-wide engine registers, lowest first: 0x12345678 sits in registers 24 to 27
    // as 0x78, 0x56, 0x34, 0x12. The map is not const because operator[] inserts a 0 for a
    // register that was not written, so a missing write shows up as a zero byte rather than an
    // error.
    static unsigned word(std::map<unsigned, unsigned>& m, unsigned first)
    {
        return m[first] | m[first + 1] << 8 | m[first + 2] << 16 | m[first + 3] << 24;
    }
    // The list area starts at 0xFF200200 with the header word, so a write to that address means a
    // list was loaded. It looks at the whole event log, hence the log must be cleared before the
    // call being checked.
    bool list_written() const
    {
        for (const Event& e : probe.events)
            if ((e.kind == Event::BlockWr || e.kind == Event::WordWr) && e.a == 0xFF200200u)
                return true;
        return false;
    }
    fake::ArEngine eng;
};

// ---- Part: list format, core registers, one instruction, MRC/MCR -----------------------------

TEST_F(ArList, CoreRegisterWritesByState)
{
    struct Case {
        St st;
        unsigned regnum;
        unsigned long long value;
        unsigned mode;  // 5 or 6
        V list;         // empty: no list
        // The expected writes to the debug registers as (address, value), in order, because the
        // comparison is on the whole vector.
        std::vector<std::pair<uint32_t, uint32_t>> dcc;
        const char* message;
    };
    // These literals are eng.base + 0x80 and eng.base + 0x8C, the two DCC registers, and must
    // change along with the engine's base.
    const uint32_t rx = 0x80010080, tx = 0x8001008C;
    // In a list, the upper half of the header counts the instruction words and a 0 ends it:
    // 0x30017 is followed by three words, then 0. For X31 the 64-bit value is split, 0x11223344
    // through tx first and 0x55667788 through rx second; the list then fetches it into X0 and
    // moves X0 to SP.
    const Case cases[] = {
        {St::v7, 5, 0x12345678, 5, {}, {}, nullptr},
        {St::v7,
         16,
         0x600001D3,
         6,
         {0x30017, 0xEE100E15, 0xE12FF000, 0xEE070F95, 0},
         {{rx, 0x600001D3}},
         nullptr},
        {St::v8a32, 3, 0xA5, 6, {0x10017, 0x3E15EE10, 0}, {{rx, 0xA5}}, nullptr},
        {St::v8a32,
         16,
         0x1D3,
         6,
         {0x30017, 0x0E15EE10, 0x0F15EE64, 0x8F40F3BF, 0},
         {{rx, 0x1D3}},
         nullptr},
        {St::a64,
         31,
         0x1122334455667788ull,
         6,
         {0x20017, 0xD5330400, 0x9100001F, 0},
         {{tx, 0x11223344}, {rx, 0x55667788}},
         "ARMv8 AARCH64 X31 is SP not WZR!"},
        {St::a64,
         33,
         0x3C5,
         6,
         {0x30017, 0xD5330400, 0xD51B4500, 0xD5033FDF, 0},
         {{tx, 0}, {rx, 0x3C5}},
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.regnum);
        probe.events.clear();
        // A fresh engine empties the lists, the DCC words and the mode 5 log, so the size checks
        // below count this case alone. It also loses its attachment and its instruction-set flags,
        // which is why attach() and state() must follow in this order.
        eng = fake::ArEngine();
        eng.attach(probe);
        state(k.st);
        // Cleared so that a dirty flag found after the call was set by that call.
        for (auto& r : config[0].arm_dbg_reg) r.dirty = false;
        reg r{};
        r.value = k.value;
        // gtest allows one stdout capture at a time, so each capture has to be closed with
        // GetCapturedStdout() before the next one is opened.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, k.regnum));
        const std::string out = testing::internal::GetCapturedStdout();
        auto m = start_regs(k.mode);
        // The register number is shifted up three bits and cut to a byte: 16 gives 0x80, and 33
        // gives 0x108, of which 0x08 remains.
        EXPECT_EQ(m[56], (k.regnum << 3) & 0xFF);
        EXPECT_EQ(word(m, 24), (unsigned)k.value);
        // Registers 80 to 83 carry the AP number in their top byte, here 1 from arm_ap_cur_num,
        // and 84 to 87 carry the debug base.
        EXPECT_EQ(word(m, 80), 1u << 24);
        EXPECT_EQ(word(m, 84), eng.base);
        if (k.list.empty()) {
            EXPECT_FALSE(list_written());
            EXPECT_EQ(eng.mode5.size(), 1u);
        } else {
            ASSERT_EQ(eng.lists.size(), 1u);
            EXPECT_EQ(eng.lists[0], k.list);
        }
        EXPECT_EQ(eng.words, k.dcc);
        if (k.message) {
            EXPECT_NE(out.find(k.message), std::string::npos) << out;
            // The value reaches SP by way of X0, so the core's own X0 is lost and its cached copy
            // must be marked for writing back before the core resumes.
            EXPECT_TRUE(config[0].arm_dbg_reg[0].dirty);
        }
    }
}

TEST_F(ArList, RegisterNumbersOutsideTheStateSendNothing)
{
    reg r{};
    state(St::a64);
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 36));
    state(St::v8a32);
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 18));
    // One check covers both refusals: neither number may cause even an engine register write, so
    // the range test has to come before the engine is set up.
    EXPECT_TRUE(probe.events.empty());
}

TEST_F(ArList, CoprocessorTransfersAndTheirResultWords)
{
    unsigned d[2] = {0, 0};
    // MRC with Rt = r3: the opcode, then its transfer.
    eng.sys[fake::ArEngine::key_a32(0xEE113F10)] = 0x00C50878;
    ASSERT_TRUE(zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(0xEE113F10, d, 0));
    // Rt must be carried over from the caller's opcode: bits 15..12 are 3 in 0xEE113F10, so the
    // transfer word has 3 there too, giving 0xEE003E15. A fixed r0 would send an unrelated
    // register.
    EXPECT_EQ(eng.lists.back(), (V{0x20017, 0xEE113F10, 0xEE003E15, 0}));
    EXPECT_EQ(d[0], 0x00C50878u);
    auto m = start_regs(6);
    EXPECT_EQ(m[56], 1u);
    // A write: DTRRX first, then MRC into Rt, the opcode and the barrier.
    d[0] = 0x1234;
    ASSERT_TRUE(zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(0xEE010F10, d, 1));
    EXPECT_EQ(eng.lists.back(), (V{0x30017, 0xEE100E15, 0xEE010F10, 0xEE070F95, 0}));
    // AArch64 64-bit MRS: the window holds bits 63..32 first, data[1] gets them.
    state(St::a64);
    // The fields give 0xD538A200, which is MRS X0, MAIR_EL1: CRn is 10, CRm is 2, and op1 and op2
    // are 0.
    const unsigned mrs = 0xD5300000 | 1u << 19 | 0u << 16 | 10u << 12 | 2u << 8 | 0u << 5 | 0;
    // Eight distinct bytes make a swapped half visible: the low word 0x44332211 belongs in d[0]
    // and the high word 0x88776655 in d[1].
    eng.sys[fake::ArEngine::key_a64(mrs)] = 0x8877665544332211ull;
    ASSERT_TRUE(zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(mrs, d, 0));
    EXPECT_EQ(eng.lists.back(), (V{0x20017, mrs, 0xD5130400, 0}));
    EXPECT_EQ(d[0], 0x44332211u);
    EXPECT_EQ(d[1], 0x88776655u);
    // ARMv8 AArch32: the T32 forms of the opcode and the DCC words, the T32 barrier.
    state(St::v8a32);
    d[0] = 5;
    ASSERT_TRUE(zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(0xEE010F10, d, 1));
    EXPECT_EQ(eng.lists.back(), (V{0x30017, 0x0E15EE10, 0x0F10EE01, 0x8F40F3BF, 0}));
}

// The instruction sits at a different place in the two directions. A read runs it first and then
// sends the result, so it is word 1; a write must first fetch the value from the DCC, so it
// becomes word 2.
TEST_F(ArList, RwCpRegBuildsTheInstructionOfTheState)
{
    unsigned d[2] = {0, 0};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 0, 0, 0, d));
    EXPECT_EQ(eng.lists.back()[1], 0xEE110F10u);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 0, 0, 1, d));
    EXPECT_EQ(eng.lists.back()[2], 0xEE010F10u);
    state(St::a64);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 0, 0, 1, 0, 0, 0, d));
    EXPECT_EQ(eng.lists.back()[1], 0xD5381000u);  // MRS X0, SCTLR_EL1
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 0, 0, 1, 0, 0, 1, d));
    EXPECT_EQ(eng.lists.back()[2], 0xD5181000u);  // MSR SCTLR_EL1, X0
    // The T32 form of a coprocessor instruction has the same bits as the A32 one with the
    // halfwords exchanged in the list word: 0xEE110F10 becomes 0x0F10EE11.
    EXPECT_EQ(zor_ep_probe_arm_trans_instr_to_v8(0xEE110F10), 0x0F10EE11u);
}

// The caller passes its instruction by pointer, and ARMv8 AArch32 needs it with the halfwords
// exchanged. The exchange must be made on a copy, otherwise a second call with the same variable
// would swap it back and run a wrong word.
TEST_F(ArList, OneInstructionLeavesTheCallersWordAlone)
{
    state(St::v8a32);
    unsigned w = 0xEE110F10;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_exec_code_jtag(2, 0x80030000, &w));
    EXPECT_EQ(w, 0xEE110F10u);
    ASSERT_EQ(eng.execs.size(), 1u);
    EXPECT_EQ(eng.execs[0], 0x0F10EE11u);
    EXPECT_EQ(probe.mem[0xFF200200u], 0x10017u);
    EXPECT_EQ(probe.mem[0xFF200204u], 0x0F10EE11u);
    auto m = start_regs(4);
    // This call names its own AP and base address, so they replace the config values: AP 2 in the
    // top byte of registers 80 to 83, and 0x80030000 in 84 to 87.
    EXPECT_EQ(word(m, 80), 2u << 24);
    EXPECT_EQ(word(m, 84), 0x80030000u);
    EXPECT_EQ(config[0].arm_dp_apsel, 2u);
}

TEST_F(ArList, GeneralRegistersReturnTheRunsResult)
{
    for (unsigned i = 0; i < 15; ++i) probe.mem[0xFF20A000u + 4 * i] = 0x100 + i;
    std::vector<unsigned> buf(64, 0);
    // The list's own transfers fill the window as the core sends R0..R14.
    EXPECT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(buf.data()));
    // Seventeen words are the header, fifteen transfers for R0 to R14 and the closing 0, so index
    // 15 is the last transfer; 0xEE00EE15 has Rt 14.
    ASSERT_EQ(eng.lists.back().size(), 17u);
    EXPECT_EQ(eng.lists.back()[15], 0xEE00EE15u);
    // An engine error: the stale window words are copied but the read fails.
    eng.status = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(buf.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SPP command error: zor_ep_probe_arm_a9_ap_read_gen_regs : 1650!"),
              std::string::npos);
    // AArch64: 31 transfers, 64 words copied.
    eng.status = 1;
    state(St::a64);
    probe.events.clear();
    EXPECT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(buf.data()));
    EXPECT_EQ(eng.lists.back()[0], 0x1F0017u);
    EXPECT_EQ(eng.lists.back()[31], 0xD513041Eu);
    // The copy may be split between block and single-word reads, so both kinds are added up: a
    // block read counts its length, a word read counts one. The address range of 0x100 bytes is
    // exactly 64 words.
    size_t window_words = 0;
    for (const Event& e : probe.events)
        if (e.kind == Event::BlockRd && e.a == 0xFF20A000u) window_words += e.b;
    for (const Event& e : probe.events)
        if (e.kind == Event::WordRd && e.a >= 0xFF20A000u && e.a < 0xFF20A100u) ++window_words;
    EXPECT_EQ(window_words, 64u);
}

// The engine's status register 48 decides the outcome. The sticky bits in 0xC1 only produce a
// message while the call still succeeds, whereas a status without the done condition runs into the
// poll bound and fails.
TEST_F(ArList, StatusLinesTimeOutAndRecovery)
{
    unsigned d[2] = {0, 0};
    eng.status = 0xC1;  // done with both sticky bits: only the sticky line
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(0xEE110F10, d, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Sticky Error: 09!"), std::string::npos) << out;
    EXPECT_EQ(out.find("OverRun"), std::string::npos) << out;
    // The bound reached: the engine is cleared before the time-out line.
    eng.status = 1;
    eng.never_done = true;
    probe.events.clear();
    reg r{};
    r.value = 7;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 2));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("arm ap mem write reg (error code 8)!"), std::string::npos) << out;
    // The poll bound seen from outside: register 48 is read 3751 times before the call gives up.
    // Changing the loop's bound or its comparison changes this number.
    EXPECT_EQ(probe.count(Event::RegRd, 48), 3751u);
    const auto& ev = probe.events;
    // Guards the size() - 3 below, which would wrap round on a shorter log.
    ASSERT_GE(ev.size(), 3u);
    // The last three events must be the reset of the engine in this order: set and release in
    // register 22, then no mode selected in register 54. Leaving it half started would disturb the
    // next operation.
    EXPECT_EQ(ev[ev.size() - 3], fake::W(22, 3));
    EXPECT_EQ(ev[ev.size() - 2], fake::W(22, 0));
    EXPECT_EQ(ev[ev.size() - 1], fake::W(54, 0));
    // The recovery after a good run with a clean DSCR: one DSCR read, 1.
    eng.never_done = false;
    // Zeroed so that the count below belongs to the recovery alone.
    eng.dscr_reads = 0;
    EXPECT_TRUE(zor_ep_probe_arm_a9_ap_clr_err(1));
    EXPECT_EQ(eng.dscr_reads, 1);
    // A sticky abort: DRCR <- 4, then after a failed run the DCC is emptied.
    eng.dscr = 1u << 6 | 1u << 30;
    eng.txfull_from = 0;
    eng.words.clear();
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_clr_err(1));
    ASSERT_FALSE(eng.words.empty());
    // DRCR is at offset 0x90 and the value 4 is its clear-sticky-exceptions bit. It must be the
    // first write, ahead of the DCC drain, since a core with a sticky abort pending does not
    // execute further debug instructions normally.
    EXPECT_EQ(eng.words[0], (std::pair<uint32_t, uint32_t>(eng.base + 0x90, 4)));
    EXPECT_EQ(eng.lists.back(), (V{0x10017, 0xEE100E15, 0}));  // DTRRX drained
}

TEST_F(ArList, DccWaitEndsAfterTwoHundredAndOneReads)
{
    unsigned d[2] = {0, 0};
    // The two settings lie one step apart on either side of the bound: 201 still delivers the
    // word, 202 gives the time-out message and leaves 202 DSCR reads counted.
    eng.txfull_from = 201;
    eng.dtrtx = 0xBEEF;
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_read_dcc(d, 0));
    EXPECT_EQ(d[0], 0xBEEFu);
    eng.dscr_reads = 0;
    eng.txfull_from = 202;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_read_dcc(d, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Timeout waiting for read dcc"), std::string::npos);
    EXPECT_EQ(eng.dscr_reads, 202);
}

// ---- Part: cache maintenance -----------------------------------------------------------------

TEST_F(ArList, SetWayOperands)
{
    // The way goes to the top bits, the set above the line offset and the level to bits 3..1. Way
    // 3 of 4 gives 3 << 30, set 255 with 64-byte lines gives 0x3FC0 and level 1 gives 2, together
    // 0xC0003FC2. With a single way the way shift would be 32, which C++ leaves undefined for a
    // 32-bit value, so that case needs its own path.
    EXPECT_EQ(zor_ep_arm_set_way(3, 255, 1, 4, 64), 0xC0003FC2u);
    EXPECT_EQ(zor_ep_arm_set_way(0, 5, 0, 1, 32), 5u << 5);   // one way: no way bits
    EXPECT_EQ(zor_ep_arm_set_way(2, 0, 0, 3, 32), 2u << 30);  // three ways take two bits
}

// Describes two small cache levels, so the expected lists can be counted by hand: 2 ways times 4
// sets is 8 lines per level. arm_cache_level is the highest level index, not a count, so 1 means
// levels 0 and 1.
class ArCache : public ArList {
   protected:
    void SetUp() override
    {
        ArList::SetUp();
        config[0].arm_dcache_op_en = 1;
        config[0].arm_dcache_op_over = 0;
        config[0].arm_cache_level = 1;
        // The types follow the CLIDR codes: 3 is separate instruction and data caches, 4 is
        // unified. Both have a data side to maintain, while 1, used by a test below, is
        // instruction only.
        config[0].arm_cache_type[0] = 3;
        config[0].arm_cache_type[1] = 4;
        for (int i = 0; i < 2; ++i) {
            config[0].arm_dcache_sets[i] = 4;
            config[0].arm_dcache_ways[i] = 2;
            config[0].arm_dcache_linelen[i] = 16;  // words: 64-byte lines
        }
        // The maintenance reads SCTLR before it does its work, and the same value is stored under
        // the A32 and the A64 key so that a test can change state without seeding it again.
        eng.sys[fake::ArEngine::key_a32(0xEE110F10)] = 0x1005;  // SCTLR: M, C, I
        eng.sys[fake::ArEngine::key_a64(0xD5381000)] = 0x1005;
        config[0].arm_mmu_icache_en = 1;
    }
    // Copies the lists from index first to the end. It must not be greater than the number of
    // lists; callers pass the size noted before a call, plus one to leave out the SCTLR read.
    std::vector<V> exec_lists_after(size_t first)
    {
        return std::vector<V>(eng.lists.begin() + (long)first, eng.lists.end());
    }
};

TEST_F(ArCache, AllLevelsRunOneSetWayListEach)
{
    testing::internal::CaptureStdout();
    // 15 asks for all levels, where the later call with 1 names one level. Operation 2 is clean
    // and invalidate.
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_all_jtag(2, 15));
    (void)testing::internal::GetCapturedStdout();
    // SCTLR read, then levels 0 and 1: 2 ways x 4 sets x 3 words.
    ASSERT_EQ(eng.lists.size(), 3u);
    EXPECT_EQ(eng.lists[1].size(), 2u + 24u);
    EXPECT_EQ(eng.lists[1][1], 0xE3000000u);                        // MOVW r0, #0 (way 0, set 0)
    EXPECT_EQ(eng.lists[1][3], 0xEE070F5Eu);                        // DCCISW
    EXPECT_EQ(eng.lists[2][1], 0xE3000002u);                        // level 1
    // Counted from the end of the list: the last word is the closing 0, before it the operation,
    // then MOVT and MOVW. So size - 4 and size - 3 are the address halves of the very last line.
    EXPECT_EQ(eng.lists[2][eng.lists[2].size() - 4], 0xE30000C2u);  // set 3 << 6 | level 1 << 1
    EXPECT_EQ(eng.lists[2][eng.lists[2].size() - 3], 0xE3480000u);  // way 1 << 31
    // Part number 0xC0F, clean and invalidate: three words per level.
    config[0].cpu_type = 0xC0F;
    const size_t n = eng.lists.size();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_all_jtag(2, 15));
    (void)testing::internal::GetCapturedStdout();
    const auto l = exec_lists_after(n + 1);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], (V{0x30017, 0xE3000002, 0xE3400000, 0xEE2F0F1E, 0}));
    // An instruction-only level asked for by number.
    config[0].arm_cache_type[1] = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_all_jtag(1, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No D-cache at level-1!"), std::string::npos);
}

// 4 ways times 8192 sets is 32768 lines, and at three words a line they need 98304 words. The work
// therefore has to be spread over several lists, each of which must keep its own header and end
// word.
TEST_F(ArCache, ALargeLevelIsCutIntoRunsThatFitTheListArea)
{
    config[0].arm_cache_level = 0;
    config[0].arm_dcache_ways[0] = 4;
    config[0].arm_dcache_sets[0] = 8192;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_all_jtag(1, 0));
    (void)testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t i = 1; i < eng.lists.size(); ++i) {
        EXPECT_LE(eng.lists[i].size(), (size_t)ZOR_EP_ARM_LIST_MAX_WORDS);
        // Takes off the header and the end word, then divides by the three words of a line. A list
        // cut in the middle of a line would lose its remainder here and the total would fall short
        // of 32768.
        lines += (eng.lists[i].size() - 2) / 3;
    }
    EXPECT_GT(eng.lists.size(), 2u);
    EXPECT_EQ(lines, 4u * 8192u);
}

TEST_F(ArCache, RangeLinesByArchitecture)
{
    config[0].arm_cache_level = 0;
    config[0].arm_dcache_sets[0] = 256;
    testing::internal::CaptureStdout();
    // ARMv7, 64 bytes from 0x1004: lines 0x1000 and 0x1040; from 0x1000: one line.
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_range_jtag(0, 0x1004, 64, 0));
    // Copied at once, because the next call appends its own list and back() would then be a
    // different one.
    const V a = eng.lists.back();
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_range_jtag(0, 0x1000, 64, 0));
    const V b = eng.lists.back();
    state(St::a64);
    EXPECT_TRUE(zor_ep_dbg_arm_ap_dcache_op_range_jtag(1, 0x1000, 64, 0));
    const V c = eng.lists.back();
    (void)testing::internal::GetCapturedStdout();
    // save, MOVW/MOVT level, select, barrier | per line MOVW, MOVT, op | restore, barrier.
    EXPECT_EQ(a.size(), 2u + 5u + 2u * 3u + 2u);
    // Index 6 is the first word after the header and the five words of preparation. With three
    // words per line, the first line takes 6 to 8 and the second starts at 9.
    EXPECT_EQ(a[6], 0xE3010000u);  // MOVW r0, #0x1000
    EXPECT_EQ(a[9], 0xE3010040u);  // MOVW r0, #0x1040
    EXPECT_EQ(a[8], 0xEE070F36u);  // DCIMVAC
    EXPECT_EQ(b.size(), 2u + 5u + 3u + 2u);
    // AArch64 on ARMv8: two lines, each MOVZ + 3 MOVK, DC CVAC, ISB.
    EXPECT_EQ(c.size(), 2u + 5u + 2u * 6u + 2u);
    // MRS X4, CSSELR_EL1: the cache selection is kept in X4 for the duration of the list, while X0
    // is reused for the addresses.
    EXPECT_EQ(c[1], 0xD53A0004u);
    EXPECT_EQ(c[6], 0xD2820000u);   // MOVZ X0, #0x1000
    EXPECT_EQ(c[10], 0xD50B7A20u);  // DC CVAC, X0
    EXPECT_EQ(c[11], 0xD5033FDFu);
}

TEST_F(ArCache, InstructionCacheInvalidateAndCsselrAfterAnError)
{
    state(St::a64, 1);
    config[0].arm_dbg_reg_dscr = 0;                      // secure EL1
    eng.sys[fake::ArEngine::key_a64(0xD53A0000)] = 0x2;  // CSSELR_EL1 as found
    EXPECT_TRUE(zor_ep_dbg_arm_ap_icache_inv_all_jtag());
    // The last list is the one that puts CSSELR back, so the invalidation is the one before it.
    const V inv = eng.lists[eng.lists.size() - 2];
    EXPECT_EQ(inv[4], 0xD5033FDFu);
    EXPECT_EQ(inv[5], 0xD508711Fu);  // IC IALLUIS, register field 31
    // An engine error still puts CSSELR back.
    eng.sys[fake::ArEngine::key_a64(0xD53A0000)] = 0x2;
    // With this status the engine reports an error for the lists that follow, yet the restore must
    // still be sent. Otherwise the halted program would resume with another cache selected than
    // the one it had chosen.
    eng.status = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_dbg_arm_ap_icache_inv_all_jtag());
    (void)testing::internal::GetCapturedStdout();
    // Word 1 of the restore fetches the saved value from the DCC into X0, which leaves the MSR at
    // word 2.
    EXPECT_EQ(eng.lists.back()[2], 0xD51A0000u);  // MSR CSSELR_EL1, X0: the restore
    // EL0 sends nothing.
    state(St::a64, 0);
    probe.events.clear();
    EXPECT_TRUE(zor_ep_dbg_arm_ap_icache_inv_all_jtag());
    EXPECT_TRUE(probe.events.empty());
}

// ---- Part: APB-AP memory lists
// --------------------------------------------------------------------

TEST_F(ArList, ApbListsAndTheirAddressTables)
{
    std::vector<unsigned> buf(300);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x80000F00, 4, 300, buf.data(), 0));
    // One entry per stretch of addresses: from 0x80000F00 to 0x80001000 there are 0x100 bytes, or
    // 64 words (0x40), and the remaining 236 (0xEC) begin at 0x80001000. The address table holds
    // one start address for each stretch.
    EXPECT_EQ(eng.lists.back(), (V{0x10, 0x400012, 0x10, 0xEC0012, 0}));
    EXPECT_EQ(eng.tables.back(), (V{0x80000F00, 0x80001000}));
    auto m = start_regs(6);
    // Registers 90 to 93 carry the whole length in bytes, 300 words times 4.
    EXPECT_EQ(word(m, 90), 1200u);
    EXPECT_EQ(word(m, 24), 0x80001000u);

    // The cache maintenance after each write, as the back-end's service sees it.
    static std::vector<std::vector<unsigned>> cleaned;
    cleaned.clear();
    zor_ep_arm_a9_services& svc = zor_ep_probe_arm_a9_services();
    // The services are one shared object reached by reference, so the replacement would stay in
    // force for later tests if the saved copy were not put back.
    const zor_ep_arm_a9_services saved = svc;
    svc.dcache_wbinv_range = [](unsigned a, unsigned n, unsigned hi) -> BOOL {
        cleaned.push_back({a, n, hi});
        return 1;
    };
    std::vector<unsigned char> data(172, 0x5A);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x80000000, 4, 43, data.data(), 0));
    bool found = false;
    // The write may run other lists around its own, so the expected one is searched for. 43 words
    // are sent as five groups of eight and three single words; the groups cover 160 bytes, hence
    // the second address 0x800000A0. Lists and tables share their index.
    for (size_t i = 0; i < eng.lists.size(); ++i) {
        if (eng.lists[i] == V{0x10, 0x50013, 0x10, 0x30011, 0}) {
            found = true;
            EXPECT_EQ(eng.tables[i], (V{0x80000000, 0x800000A0}));
        }
    }
    EXPECT_TRUE(found);

    const unsigned char three[3] = {0x11, 0x22, 0x33};
    probe.events.clear();
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x80000001, 1, 3, three, 0));
    found = false;
    for (const V& l : eng.lists) found |= l == V{0x10, 0x30115, 0};
    EXPECT_TRUE(found);
    // A byte goes to the lane given by the low two bits of its address. Starting at 0x80000001,
    // the first byte 0x11 lands in bits 15..8 and lane 0 stays 0.
    EXPECT_EQ(probe.mem[0xFF20A000u], 0x33221100u);  // lanes 1, 2, 3
    // The service gets byte counts, not elements: 43 words arrive as 172, three bytes as 3. The
    // start address is passed without rounding to a line.
    EXPECT_EQ(cleaned,
              (std::vector<std::vector<unsigned>>{{0x80000000, 172, 0}, {0x80000001, 3, 0}}));
    svc = saved;

    // AArch64: address_hi after each address.
    state(St::a64);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x80000F00, 4, 300, buf.data(), 0x7));
    EXPECT_EQ(eng.tables.back(), (V{0x80000F00, 7, 0x80001000, 7}));
}

TEST_F(ArList, ApbReadTimeOutIsAFailure)
{
    // The fill pattern shows whether a failed read touches the caller's buffer. It must not,
    // unlike the general-register read, which copies the window and then reports failure.
    std::vector<unsigned> buf(4, 0xEEEEEEEE);
    eng.status = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x80000000, 4, 4, buf.data(), 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("APB bus burst read memory address = 0x80000000 error!"), std::string::npos);
    EXPECT_EQ(buf[0], 0xEEEEEEEEu);
}

TEST_F(ArList, ListLongerThanTheAreaIsRefused)
{
    testing::internal::CaptureStdout();
    // The limit itself still fits and one word more does not. The check has to come before any
    // traffic, since a longer list would run past the area on the probe.
    EXPECT_TRUE(zor_ep_arm_run::fits(ZOR_EP_ARM_LIST_MAX_WORDS));
    EXPECT_FALSE(zor_ep_arm_run::fits(ZOR_EP_ARM_LIST_MAX_WORDS + 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("List too long for the probe's list area!"), std::string::npos);
    EXPECT_TRUE(probe.events.empty());
}

// ---- Part: core report
// -----------------------------------------------------------------------------

TEST_F(ArList, CoreReportStoresTheGeometryInWords)
{
    config[0].arm_mmu_get_enable = 0;
    config[0].run = 0;
    eng.sys[fake::ArEngine::key_a32(0xEE300F30)] = 0x0A200002;  // CLIDR: L1 data, LoUIS 2
    // Read by the CCSIDR fields: line size 1 means 2^(1+2) = 8 words, the associativity field 3
    // means 4 ways, and the set field 255 means 256 sets. 256 times 4 times 32 bytes is the 32KB
    // printed above the checks.
    eng.sys[fake::ArEngine::key_a32(0xEE300F10)] = 0x701FE019;  // CCSIDR
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_get_cp14_cp15_info());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The processor's cache number of sets is 256!"), std::string::npos) << out;
    EXPECT_NE(out.find("The processor's D-cache number of ways is 4!"), std::string::npos);
    EXPECT_NE(out.find("The processor's D-cache line size is 8words!"), std::string::npos);
    EXPECT_NE(out.find("The processor's D-cache size : 32KB!"), std::string::npos);
    EXPECT_EQ(config[0].arm_dcache_sets[0], 256u);
    EXPECT_EQ(config[0].arm_dcache_ways[0], 4u);
    EXPECT_EQ(config[0].arm_dcache_linelen[0], 8u);
    EXPECT_EQ(config[0].arm_cache_level, 1u);
    // CLIDR 0 keeps the level in range.
    eng.sys[fake::ArEngine::key_a32(0xEE300F30)] = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_get_cp14_cp15_info());
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].arm_cache_level, 0u);
}

// ---- Part: banked, CP15 and VFP registers (the AArch64 list and write)
// ----------------------------

class ArBanked : public ArList {
   protected:
    void SetUp() override
    {
        ArList::SetUp();
        state(St::a64, 3);
        config[0].arm_dbg_reg_dscr = 0;  // secure
        config[0].arm_dbg_reg_hcr = 0;
        config[0].arm_pm_cnt_reg_enable = 1;
        config[0].is_load_xml = 0;
        config[0].arm_vfp_on = config[0].arm_neon_on = 0;
    }
    // Result words the list's transfers produce, and the MRS words it reads with.
    static size_t result_words(const V& l)
    {
        size_t n = 0;
        for (size_t i = 1; i + 1 < l.size(); ++i) {
            if ((l[i] & ~0x1Fu) == 0xD5130500u) n += 1;
            if ((l[i] & ~0x1Fu) == 0xD5130400u) n += 2;
        }
        return n;
    }
    // Collects the system-register reads in list order. The read of DBGDTR_EL0 is an MRS too, but
    // it fetches a value from the DCC and so is left out.
    static std::vector<uint32_t> reads(const V& l)
    {
        std::vector<uint32_t> v;
        for (size_t i = 1; i + 1 < l.size(); ++i)
            if ((l[i] & 0xFFF00000u) == 0xD5300000u && (l[i] & ~0x1Fu) != 0xD5330400u)
                v.push_back(l[i]);
        return v;
    }
    // Returns the last list, since shorter ones for the CPSR and the PC run before it. The result
    // words stay in last until the next call.
    V read_all()
    {
        std::vector<unsigned> buf(500, 0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(buf.data()));
        (void)testing::internal::GetCapturedStdout();
        last = buf;
        return eng.lists.back();
    }
    std::vector<unsigned> last;
    // Returns 0 for an unknown name; no slot has that number, so the callers can detect a misspelt
    // name by it.
    static unsigned num_of(const char* name)
    {
        size_t n = 0;
        const zor_ep_arm_a64_slot* t = zor_ep_arm_a64_slots(&n);
        for (size_t k = 0; k < n; ++k)
            if (std::string(t[k].name) == name) return zor_ep_arm_a64_slot_number(k);
        return 0;
    }
};

TEST_F(ArBanked, LayoutSizesAndAccessByState)
{
    // Secure EL3: 229 words; with the floating-point part 357.
    V l = read_all();
    EXPECT_EQ(result_words(l), 229u);
    config[0].is_load_xml = 1;
    config[0].arm_vfp_on = 1;
    // The 128 extra words are 32 vector registers of four words each.
    l = read_all();
    EXPECT_EQ(result_words(l), 357u);
    config[0].is_load_xml = 0;
    // EL0: the six A slots only.
    state(St::a64, 0);
    l = read_all();
    // The total is the same at EL0 as at EL3: a register that may not be read still sends
    // placeholder words of its width. Without them, the offsets of the registers behind it would
    // move.
    EXPECT_EQ(result_words(l), 229u);
    EXPECT_EQ(reads(l), (std::vector<uint32_t>{0xD53B4520, 0xD53B4500, 0xD53B00E0, 0xD53BD040,
                                               0xD53BD060, 0xD5330100}));
    // Non-secure EL1 with TGE: nothing; with TGE clear and HCR bit 2: A and C but no B.
    state(St::a64, 1);
    config[0].arm_dbg_reg_dscr = 1u << 18;
    eng.dscr = 1u << 18;  // the CPSR and PC reads before the list refresh it from the core
    // Bit 27 of HCR is TGE.
    config[0].arm_dbg_reg_hcr = 1u << 27;
    EXPECT_EQ(reads(read_all()), std::vector<uint32_t>{});
    config[0].arm_dbg_reg_hcr = 4;
    l = read_all();
    const std::vector<uint32_t> r = reads(l);
    EXPECT_NE(std::find(r.begin(), r.end(), 0xD5380000u), r.end());  // MIDR_EL1 (C)
    EXPECT_EQ(std::find(r.begin(), r.end(), 0xD5381000u), r.end());  // SCTLR_EL1 (B)
    // Performance monitors and timers off at EL3: placeholders of their widths from offset 187.
    state(St::a64, 3);
    config[0].arm_dbg_reg_dscr = 0;
    eng.dscr = 0;
    config[0].arm_pm_cnt_reg_enable = 0;
    l = read_all();
    EXPECT_EQ(result_words(l), 229u);
    const std::vector<uint32_t> pm = reads(l);
    EXPECT_EQ(std::find(pm.begin(), pm.end(), 0xD53B9C00u), pm.end());  // PMCR_EL0
}

TEST_F(ArBanked, ResultsLandAtTheirOffsets)
{
    eng.sys[fake::ArEngine::key_a64(0xD5380000)] = 0x410FD034;             // MIDR_EL1 at 115
    eng.sys[fake::ArEngine::key_a64(0xD53BD040)] = 0x1122334455667788ull;  // TPIDR_EL0 at 143
    read_all();
    EXPECT_EQ(last[115], 0x410FD034u);
    // A 64-bit register occupies two result words with the high half first, so a reader must not
    // treat the pair as a little-endian 64-bit value.
    EXPECT_EQ(last[143], 0x11223344u);
    EXPECT_EQ(last[144], 0x55667788u);
    EXPECT_EQ(last[0], 0u);  // CURRENT_EL is a placeholder
    size_t n = 0;
    const zor_ep_arm_a64_slot* t = zor_ep_arm_a64_slots(&n);
    ASSERT_EQ(n, 166u);
    EXPECT_STREQ(t[20].name, "ACTLR_EL1");
    // Slot numbers run 40 ahead of the table index: 20 gives 60, and the last index 165 gives 205.
    // This is why 206 is refused in the write test.
    EXPECT_EQ(zor_ep_arm_a64_slot_number(20), 60u);
    EXPECT_EQ(zor_ep_arm_a64_slot_number(165), 205u);
}

TEST_F(ArBanked, WritesRefusalsAndTheDcc)
{
    struct Case {
        unsigned el;
        const char* name;  // or by number
        unsigned num;
        BOOL result;
        const char* message;
        V list;  // empty: nothing sent
    };
    // What is left when nothing may be written: the value is fetched into X0 and followed by the
    // barrier. The value is loaded into the DCC before the register is judged, so leaving out this
    // list would make the next transfer pick up a stale word. Number 16 is turned down earlier,
    // before the load, and needs none.
    const V drain = {0x20017, 0xD5330400, 0xD5033FDF, 0};
    const Case cases[] = {
        {1, nullptr, 16, 0, "reg number is error!", {}},
        {1, "MIDR_EL1", 0, 0, "Read-Only Register!", drain},
        // PMCR_EL0: refused, and the loaded value is still taken out of the DCC.
        {3, "PMCR_EL0", 0, 0, "This Register Write is not SUPPORTED Yet!", drain},
        {1, "ELR_EL2", 0, 1, nullptr, drain},  // not at EL1: no MSR, no message
        {1, nullptr, 206, 0, "This Register Write is not SUPPORTED Yet!", drain},
        {1, "SCTLR_EL1", 0, 1, nullptr, {0x30017, 0xD5330400, 0xD5181000, 0xD5033FDF, 0}},
        {2, "SCTLR_EL2", 0, 1, nullptr, {0x30017, 0xD5330400, 0xD51C1000, 0xD5033FDF, 0}},
    };
    for (const Case& k : cases) {
        const unsigned num = k.name ? num_of(k.name) : k.num;
        SCOPED_TRACE(num);
        // Stops on a name missing from the table, which would otherwise be tested as register 0.
        ASSERT_NE(num, 0u);
        state(St::a64, k.el);
        const size_t lists = eng.lists.size();
        eng.words.clear();
        unsigned data[2] = {0x30C50838, 0x1};
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(num, data), k.result);
        const std::string out = testing::internal::GetCapturedStdout();
        if (k.message) {
            EXPECT_NE(out.find(k.message), std::string::npos) << out;
        }
        if (k.list.empty()) {
            EXPECT_EQ(eng.lists.size(), lists);
            EXPECT_TRUE(eng.words.empty());
        } else {
            EXPECT_EQ(eng.lists.back(), k.list);
            // DTRRX takes word 0, DTRTX word 1.
            ASSERT_GE(eng.words.size(), 2u);
            // The order here is DTRRX, then DTRTX, the reverse of the core-register write, where
            // the high half goes out first through DTRTX.
            EXPECT_EQ(eng.words[0], (std::pair<uint32_t, uint32_t>(eng.base + 0x80, 0x30C50838)));
            EXPECT_EQ(eng.words[1], (std::pair<uint32_t, uint32_t>(eng.base + 0x8C, 1)));
        }
    }
    // data[0] is the low half and data[1] the high half, so 0x30C50838 and 1 make 0x130C50838. The
    // check holds after the loop because one case alone writes this register.
    EXPECT_EQ(eng.sys[fake::ArEngine::key_a64(0xD5381000)], 0x130C50838ull);
}

TEST_F(ArList, ArmV7BankedWritesByMode)
{
    struct Case {
        unsigned version, num;
        V list;
    };
    const unsigned v = 0x8000ABCD;
    // MOVW and MOVT split the immediate into a 4-bit and a 12-bit field: 0xABCD becomes 0xE30A0BCD
    // for R0 and 0xE30ADBCD for R13. The HYP case sets SCR to 1 first because HYP mode exists only
    // in the non-secure state. At the end the CPSR found, 0x1D3, goes back before SCR does.
    const Case cases[] = {
        // SVC's own SP: straight into R13, no barrier.
        {0x71, 44, {0x20017, 0xE30ADBCD, 0xE348D000, 0}},
        // SVC's own SPSR.
        {0x71, 43, {0x30017, 0xE30A0BCD, 0xE3480000, 0xE16FF000, 0}},
        // Another mode on a core with the banked moves: SP_irq.
        {0x71, 27, {0x30017, 0xE30A0BCD, 0xE3480000, 0xE121F300, 0}},
        // Mode switching to HYP: SCR kept in R2 and put back after.
        {0x70, 53, {0x130017,   0xEE112F11, 0xE3001001, 0xE3401000, 0xEE011F11, 0xE10F0000,
                    0xE3C0001F, 0xE380001A, 0xE121F000, 0xEE070F95, 0xE30A0BCD, 0xE3480000,
                    0xE16FF000, 0xEE070F95, 0xE30001D3, 0xE3400000, 0xE121F000, 0xEE070F95,
                    0xEE012F11, 0xEE070F95, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.num);
        config[0].arm_arch_version = (unsigned char)k.version;
        // The write reads the CPSR first, and its mode decides whether a banked register is the
        // current one. The low five bits of 0x1D3 are 0x13, supervisor mode.
        eng.dtrtx = 0x1D3;  // CPSR: SVC
        config[0].arm_dbg_reg[13].dirty = true;
        unsigned data[4] = {v, 0, 0, 0};
        EXPECT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(k.num, data));
        EXPECT_EQ(eng.lists.back(), k.list);
    }
    // Writing the current mode's SP changes R13 itself, so the cached R13 has to follow; a stale
    // entry written back at resume would undo the write.
    EXPECT_EQ(config[0].arm_dbg_reg[13].value, v);  // the own SP's cache entry, clean
    // A floating-point register without VFP or NEON: the message and nothing sent.
    const size_t n = eng.lists.size();
    unsigned data[4] = {1, 0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(427, data));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Please add \"ARMA_VFP_ON\" for VFP!"), std::string::npos);
    EXPECT_EQ(eng.lists.size(), n);
}

// ---- banked, CP15 and VFP registers: the AArch32 read-all lists and writes -----------------

class ArA32 : public ArList {
   protected:
    void SetUp() override
    {
        ArList::SetUp();
        config[0].arm_arch_version = 0x71;
        config[0].cpu_type = 0xC07;
        config[0].arm_vfp_on = config[0].arm_neon_on = 0;
        config[0].is_load_xml = 0;
        config[0].arm_dbg_reg_dscr = 0;
        config[0].arm_dbg_reg_hcr = 0;
        config[0].arm_dbg_reg_ttbcr = 0;
        eng.dtrtx = 0x1D3;  // CPSR: SVC
    }
    // The list's words in their A32 form (a T32 list's words rotated back).
    V a32_words(const V& l) const
    {
        // Uses the engine's present instruction set, so a list must be converted before state()
        // changes it. For T32, 0x0F10EE11 turns back into 0xEE110F10; the header and the end word
        // are dropped.
        V v;
        for (size_t i = 1; i + 1 < l.size(); ++i)
            v.push_back(eng.t32 ? (l[i] << 16 | l[i] >> 16) : l[i]);
        return v;
    }
    // Result words: one per MCR p14, 0, Rt, c0, c5, 0.
    size_t results(const V& l) const
    {
        size_t n = 0;
        // The mask leaves out bits 15..12, the source register, so transfers from different
        // registers are counted alike.
        for (uint32_t w : a32_words(l)) n += (w & 0xFFFF0FFFu) == 0xEE000E15u;
        return n;
    }
    V read_all()
    {
        std::vector<unsigned> buf(500, 0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(buf.data()));
        (void)testing::internal::GetCapturedStdout();
        last = buf;
        return eng.lists.back();
    }
    // A reference into the fake's registers, for seeding a value before a call as well as for
    // reading what a list wrote. A register not set before is created as 0.
    uint64_t& sys(uint32_t mrc) { return eng.sys[fake::ArEngine::key_a32(mrc)]; }
    std::vector<unsigned> last;
};

TEST_F(ArA32, ArmV7LayoutsByVersionProcessorAndFloatingPoint)
{
    struct Case {
        unsigned version, cpu_type;
        bool vfp, neon;
        size_t words;
    };
    // The sizes add up from parts. Version 0x71 has 12 words more than 0x70, VFP adds 101 and NEON
    // 165. With both switched on, only the NEON part is added: 161 + 165 = 326.
    const Case cases[] = {
        {0x71, 0xC07, false, false, 173}, {0x70, 0xC07, false, false, 161},
        {0x71, 0xC0D, false, false, 177}, {0x71, 0xC0E, false, false, 177},
        {0x70, 0xC15, false, false, 170}, {0x70, 0xC17, false, false, 170},
        {0x71, 0xC07, true, false, 274},  {0x71, 0xC07, false, true, 338},
        {0x70, 0xC07, true, true, 326},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << k.version << " " << k.cpu_type << " " << k.vfp << k.neon);
        config[0].arm_arch_version = (unsigned char)k.version;
        config[0].cpu_type = k.cpu_type;
        config[0].arm_vfp_on = k.vfp;
        config[0].arm_neon_on = k.neon;
        EXPECT_EQ(results(read_all()), k.words);
    }
}

TEST_F(ArA32, ArmV7ResultsLandAtTheirOffsets)
{
    sys(0xEE100F10) = 0x410FC075;  // MIDR
    sys(0xEE110F10) = 0x00C50878;  // SCTLR
    sys(0xEE9E0F32) = 0x5;         // CNTHP_CTL
    sys(0xEE160F11) = 0xD0000000;  // DRBAR
    sys(0xEE1C0F31) = 0x77;        // VIR
    sys(0xEE390F90) = 0x1234;      // SCUCTLR (0xC0D)
    config[0].cpu_type = 0xC0D;
    V l = read_all();
    // last is indexed by result word, not by register number, so a change in the width of one
    // entry moves the offsets behind it.
    EXPECT_EQ(last[33], 0x410FC075u);
    EXPECT_EQ(last[61], 0x00C50878u);
    EXPECT_EQ(last[133], 5u);
    EXPECT_EQ(last[146], 0xD0000000u);
    EXPECT_EQ(last[172], 0x77u);
    EXPECT_EQ(last[173], 0x1234u);
    // The banked moves: SPSR_irq first, R8_usr the 21st, ELR_hyp the 30th; the 64-bit timers
    // by MRRC from offset 134 (CNTPCT first, CNTHP_CVAL last).
    const V w = a32_words(l);
    EXPECT_EQ(w[0], 0xE1400300u);
    // Each banked move is followed by its transfer, so the register at position k, counted from 0,
    // has its move at word 2 * k: the 21st is at 40 and the 30th at 58.
    EXPECT_EQ(w[2 * 20], 0xE1000200u);
    EXPECT_EQ(w[2 * 29], 0xE10E0300u);
    EXPECT_EQ(std::count(w.begin(), w.end(), 0xEC510F0Eu), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), 0xEC510F6Eu), 1);
    // Version 0x70: mode switching, back to the CPSR found, no MRRC; DRBAR at 134.
    config[0].arm_arch_version = 0x70;
    l = read_all();
    const V m = a32_words(l);
    EXPECT_EQ(V(m.begin(), m.begin() + 9),
              (V{0xE10F0000, 0xE3C0001F, 0xE3800012, 0xE121F000, 0xEE070F95, 0xE14F0000, 0xEE070F95,
                 0xEE070F9A, 0xEE000E15}));
    // Loads the CPSR value found at the start, 0x1D3, and writes it back, so the core does not
    // stay in the last mode visited.
    const V restore = {0xE30001D3, 0xE3400000, 0xE121F000, 0xEE070F95};
    EXPECT_NE(std::search(m.begin(), m.end(), restore.begin(), restore.end()), m.end());
    EXPECT_EQ(std::count_if(m.begin(), m.end(),
                            [](uint32_t x) { return (x & 0xFFF000F0u) == 0xEC500000u; }),
              0);
    // DRBAR moves from 146 to 134 because the timers read by MRRC, 12 words from offset 134 on,
    // are not in this layout.
    EXPECT_EQ(last[134], 0xD0000000u);
    EXPECT_EQ(last[33], 0x410FC075u);
}

TEST_F(ArA32, ArmV8Aarch32LayoutsAndAccess)
{
    state(St::v8a32, 1);
    V l = read_all();
    EXPECT_EQ(results(l), 162u);
    EXPECT_EQ(l[1], 0x0500F240u);  // MOVW R5, #0 in T32, first halfword low
    EXPECT_EQ(l[2], 0x0500F2C0u);
    EXPECT_EQ(l[3], 0x8020F3E0u);  // MRS R0, R8_usr (F: read at secure EL1)
    // Bit 31 of TTBCR selects the long-descriptor format, and the layout then grows by three
    // words.
    config[0].arm_dbg_reg_ttbcr = 0x80000000u;
    EXPECT_EQ(results(read_all()), 165u);
    config[0].is_load_xml = 1;
    config[0].arm_vfp_on = 1;
    l = read_all();
    // 102 and 166 are one word more than the ARMv7 VFP and NEON parts; ARMv8 also has MVFR2, whose
    // read is looked for next.
    EXPECT_EQ(results(l), 165u + 102u);
    const V w = a32_words(l);
    EXPECT_NE(std::find(w.begin(), w.end(), 0xEEF50A10u), w.end());  // VMRS R0, MVFR2
    config[0].arm_neon_on = 1;
    config[0].arm_vfp_on = 0;
    EXPECT_EQ(results(read_all()), 165u + 166u);
    // VFP without the target description: no floating-point part.
    config[0].is_load_xml = 0;
    config[0].arm_vfp_on = 1;
    config[0].arm_neon_on = 0;
    config[0].arm_dbg_reg_ttbcr = 0;
    EXPECT_EQ(results(read_all()), 162u);

    // MIDR (C) is read at secure EL1, SCTLR (G) only non-secure; VTTBR and the timers never.
    sys(0xEE100F10) = 0x412FC0F1;
    sys(0xEE110F10) = 0x00C50078;
    read_all();
    EXPECT_EQ(last[93], 0x412FC0F1u);
    EXPECT_EQ(last[104], 0u);
    config[0].arm_dbg_reg_dscr = 1u << 18;
    // The non-secure bit is set in the config copy and in the engine, because the reads ahead of
    // the list refresh the copy from the core.
    eng.dscr = 1u << 18;
    l = read_all();
    EXPECT_EQ(last[104], 0x00C50078u);
    const V n = a32_words(l);
    EXPECT_EQ(std::count(n.begin(), n.end(), 0xEC510F62u), 0);  // MRRC VTTBR
    // Secure EL2: only the F, H and J slots.
    config[0].arm_dbg_reg_dscr = 0;
    eng.dscr = 0;
    state(St::v8a32, 2);
    read_all();
    // MIDR is still seeded with 0x412FC0F1, so the 0 comes from the placeholder and not from an
    // empty register.
    EXPECT_EQ(last[93], 0u);       // MIDR (C)
    sys(0xEE910F10) = 0x30C50830;  // HSCTLR (J)
    read_all();
    EXPECT_EQ(last[64], 0x30C50830u);
}

TEST_F(ArA32, ArmV7WritesByClass)
{
    config[0].arm_vfp_on = 1;
    struct Case {
        const char* name;  // or by number
        unsigned num;
        unsigned data[4];
        V list;
    };
    // The FP registers can be reached only when CPACR grants access and the enable bit,
    // 0x40000000, is set in FPEXC, in that order. The old values stay in R4 and R5, clear of R0 to
    // R3 which carry the data, and are put back in reverse order at the end. A write to FPEXC
    // itself must omit that second wrapper, or its restore would undo the write.
    const V cpacr_in = {0xEE114F50, 0xE384060F, 0xEE010F50};
    const V fpexc_in = {0xEEF85A10, 0xE3000000, 0xE3440000, 0xEEE80A10};
    auto cat = [](std::initializer_list<V> parts) {
        V v;
        for (const V& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // Registers that take no write here, such as MIDR, TTBR0_64 and number 300, still load their
    // value and run the barrier, and the call returns true. For S3 the value 0x3F800000 splits
    // into MOVW #0 and MOVT #0x3F80, the latter being 0xE3430F80.
    const Case cases[] = {
        {"SCTLR", 0, {0x1005, 0, 0, 0}, {0xE3010005, 0xE3400000, 0xEE010F10, 0xEE070F95}},
        {"MIDR", 0, {0x1234, 0, 0, 0}, {0xE3010234, 0xE3400000, 0xEE070F95}},
        {"TLBIALL", 0, {0, 0, 0, 0}, {0xE3000000, 0xE3400000, 0xEE080F17, 0xEE070F95}},
        {"CNTP_CVAL",
         0,
         {0x11112222, 0x3333, 0, 0},
         {0xE3020222, 0xE3410111, 0xE3031333, 0xE3401000, 0xEC410F2E, 0xEE070F95}},
        {"TTBR0_64", 0, {1, 2, 0, 0}, {0xE3000001, 0xE3400000, 0xE3001002, 0xE3401000, 0xEE070F95}},
        // A lockdown register: it and the ones after it, then ICIALLU.
        {"LTLBPAR",
         0,
         {7, 0, 0, 0},
         {0xE3000007, 0xE3400000, 0xEEAF0F56, 0xEEAF0F54, 0xEEAF0F94, 0xEE070F15, 0xEE070F95}},
        {nullptr,
         430,  // VFP_S3
         {0x3F800000, 0, 0, 0},
         cat({cpacr_in,
              fpexc_in,
              {0xE3000000, 0xE3430F80, 0xEE010A90, 0xEE070F95, 0xEEE85A10, 0xEE014F50}})},
        {nullptr,
         491,  // VFP_FPEXC: the CPACR wrapper only
         {0x40000000, 0, 0, 0},
         cat({cpacr_in, {0xE3000000, 0xE3440000, 0xEEE80A10, 0xEE070F95, 0xEE014F50}})},
        {nullptr,
         497,  // NEON_Q1: D2 from R0, R1 and D3 from R2, R3
         {1, 2, 3, 4},
         cat({cpacr_in,
              fpexc_in,
              {0xE3000001, 0xE3400000, 0xE3001002, 0xE3401000, 0xE3002003, 0xE3402000, 0xE3003004,
               0xE3403000, 0xEC410B12, 0xEC432B13, 0xEE070F95, 0xEEE85A10, 0xEE014F50}})},
        {nullptr, 300, {9, 0, 0, 0}, {0xE3000009, 0xE3400000, 0xEE070F95}},
    };
    // Cleared so that the checks after the loop see what the SCTLR case did: 0x1005 has bits 0, 2
    // and 12 set, which are the MMU, the data cache and the instruction cache.
    config[0].arm_mmu_enabled = config[0].arm_mmu_dcache_en = config[0].arm_mmu_icache_en = 0;
    for (const Case& k : cases) {
        const unsigned num = k.name ? zor_ep_arm_v7_reg_number(k.name) : k.num;
        SCOPED_TRACE(k.name ? k.name : std::to_string(num).c_str());
        ASSERT_NE(num, 0u);
        unsigned data[4] = {k.data[0], k.data[1], k.data[2], k.data[3]};
        EXPECT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(num, data));
        EXPECT_EQ(a32_words(eng.lists.back()), k.list);
    }
    EXPECT_TRUE(config[0].arm_mmu_enabled);
    EXPECT_TRUE(config[0].arm_mmu_dcache_en);
    EXPECT_TRUE(config[0].arm_mmu_icache_en);
    EXPECT_EQ(zor_ep_arm_v7_reg_number("SCTLR"), 88u);
    EXPECT_EQ(zor_ep_arm_v7_reg_number("AHBPERIRR"), 277u);
    // A failed run leaves the switches alone.
    eng.status = 3;
    // Writing 0 would turn the three switches off, but the config may follow only a write that
    // succeeded, since the core still has its old SCTLR.
    unsigned off[4] = {0, 0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(88, off));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(config[0].arm_mmu_enabled);
}

TEST_F(ArA32, ArmV8Aarch32WritesAndRefusals)
{
    state(St::v8a32, 1);
    struct Case {
        const char* name;
        BOOL result;
        const char* message;
        V list;  // A32 form; empty: nothing sent
    };
    // PMCR is quietly skipped, with a true result and only the drain. MIDR has the same list but
    // reports failure. HTTBR is refused before its value is loaded, so there is nothing to take
    // out of the DCC.
    const Case cases[] = {
        {"SCTLR", 1, nullptr, {0xEE100E15, 0xEE010F10, 0xF3BF8F40}},
        {"DLR", 1, nullptr, {0xEE100E15, 0xEE640F35, 0xF3BF8F40}},
        {"JMCR", 1, nullptr, {0xEE100E15, 0xEEE20E10, 0xF3BF8F40}},
        {"TTBR1", 1, nullptr, {0xEE100E15, 0xEE020F30, 0xF3BF8F40}},
        {"PMCR", 1, nullptr, {0xEE100E15, 0xF3BF8F40}},
        // Read-only: the message, and the loaded value still leaves the DCC.
        {"MIDR", 0, "Read-Only Register!", {0xEE100E15, 0xF3BF8F40}},
        {"HTTBR", 0, "This Register Write is not SUPPORTED Yet!", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const unsigned num = zor_ep_arm_v8a32_reg_number(k.name);
        ASSERT_NE(num, 0u);
        const size_t lists = eng.lists.size();
        eng.words.clear();
        unsigned data[4] = {0x30C5083D, 0, 0, 0};
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(num, data), k.result);
        const std::string out = testing::internal::GetCapturedStdout();
        if (k.message) {
            EXPECT_NE(out.find(k.message), std::string::npos) << out;
        }
        if (k.list.empty()) {
            EXPECT_EQ(eng.lists.size(), lists);
            EXPECT_TRUE(eng.words.empty());
            continue;
        }
        EXPECT_EQ(a32_words(eng.lists.back()), k.list);
        ASSERT_FALSE(eng.words.empty());
        EXPECT_EQ(eng.words[0], (std::pair<uint32_t, uint32_t>(eng.base + 0x80, 0x30C5083D)));
    }
    EXPECT_EQ(sys(0xEE110F10), 0x30C5083Du);
    // 0x30C5083D has bits 0 and 2 set and bit 12 clear, so the MMU and the data cache are recorded
    // as on and the instruction cache as off.
    EXPECT_TRUE(config[0].arm_mmu_enabled);
    EXPECT_TRUE(config[0].arm_mmu_dcache_en);
    EXPECT_FALSE(config[0].arm_mmu_icache_en);
    EXPECT_EQ(zor_ep_arm_v8a32_reg_number("ACTLR"), 61u);
    EXPECT_EQ(zor_ep_arm_v8a32_reg_number("CNTVOFF"), 237u);
    // A name without a register number gives 0, which the loop above relies on for its check.
    EXPECT_EQ(zor_ep_arm_v8a32_reg_number("WFI"), 0u);
}

// ---- Part: MMU translation
// -------------------------------------------------------------------------

class ArMmu : public ArList {
   protected:
    void SetUp() override
    {
        ArList::SetUp();
        config[0].arm_swjdp_memoryap = 0;
        config[0].arm_ahb_enable = 1;
        config[0].arm_ahb_exist = 1;
        config[0].arm_mmu_enabled = 1;
        config[0].arm_mmu_dcache_en = 1;
        config[0].prompt_mes_show = 0;
        config[0].ejtag_endian = 0;
        sctlr() = 0x1005;
    }
    uint64_t& sctlr() { return eng.sys[fake::ArEngine::key_a32(0xEE110F10)]; }
    uint64_t& ttbcr() { return eng.sys[fake::ArEngine::key_a32(0xEE120F50)]; }
    uint64_t& ttbr0() { return eng.sys[fake::ArEngine::key_a32(0xEE120F10)]; }
    uint64_t& ttbr1() { return eng.sys[fake::ArEngine::key_a32(0xEE120F30)]; }
    // Runs one translation and hands back its messages on request. It opens its own stdout
    // capture, so it cannot be called while another one is open.
    BOOL walk(unsigned va, unsigned* cb, unsigned* pa, std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        const BOOL ok = zor_ep_dbg_arm_a9_mmu_translate_va(va, cb, pa);
        const std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return ok;
    }
};

TEST_F(ArMmu, SixWalks)
{
    unsigned cb = 0, pa = 0;
    std::string out;
    // N = 0: the table base, the first-level address.
    ttbcr() = 0;
    ttbr0() = 0x80004059;
    // The low attribute bits of TTBR0 are masked off, leaving 0x80004000. The index is the top 12
    // bits of the address, 0xC01, times 4, so the descriptor is at 0x80007004. The section
    // supplies 0xC01 and the address its low 20 bits.
    eng.ram[0x80007004] = 0xC0100C02;  // a section
    ASSERT_TRUE(walk(0xC0123456, &cb, &pa, &out)) << out;
    EXPECT_NE(out.find("TTB  = 0x80004000"), std::string::npos) << out;
    EXPECT_EQ(eng.ahb.back().first, 0x80007004u);
    EXPECT_EQ(pa, 0xC0123456u);
    // A section with C and B.
    eng.ram[0x80004000 + (0x400u << 2)] = 0x4001040E;
    ASSERT_TRUE(walk(0x40012345, &cb, &pa));
    EXPECT_EQ(pa, 0x40012345u);
    EXPECT_EQ(cb, 3u);
    // A supersection.
    eng.ram[0x80004000 + (0x0ABu << 2)] = 0x90040002;
    ASSERT_TRUE(walk(0x0ABCDEF0, &cb, &pa));
    EXPECT_EQ(pa, 0x90BCDEF0u);
    // A page table and a small page.
    eng.ram[0x80004000 + (0x004u << 2)] = 0x8000A001;
    // The second-level index is bits 19..12 of the address, here 3, so the entry is at 0x8000A000
    // + 0xC. The small page keeps the low 12 bits: 0x2468A000 plus 0x120.
    eng.ram[0x8000A00C] = 0x2468A032;
    ASSERT_TRUE(walk(0x00403120, &cb, &pa, &out));
    EXPECT_EQ(eng.ahb.back().first, 0x8000A00Cu);
    EXPECT_EQ(pa, 0x2468A120u);
    // N = 2: the top two bits choose TTBR1 whatever the mode.
    ttbcr() = 2;
    ttbr1() = 0x90000000;
    eng.ram[0x90000000 + (0x800u << 2)] = 0x12300002;
    eng.ram[0x90000000 + (0xC00u << 2)] = 0x45600002;
    ASSERT_TRUE(walk(0x80000000, &cb, &pa, &out));
    EXPECT_EQ(pa, 0x12300000u) << out;
    ASSERT_TRUE(walk(0xC0000000, &cb, &pa));
    EXPECT_EQ(pa, 0x45600000u);
    eng.ram[0x80004000 + (0x200u << 2)] = 0x20000002;
    ASSERT_TRUE(walk(0x20000000, &cb, &pa));  // top bits 0: TTBR0
    EXPECT_EQ(pa, 0x20000000u);
    // Long descriptors are refused, and the AHB read fails with its TLB line.
    ttbcr() = 0x80000000u;
    std::vector<unsigned> buf(20);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_read_memory(0x1000, 4, 1, buf.data(), 0));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Long Description Transtation is NOT Supported Yet"), std::string::npos);
    EXPECT_NE(out.find("Get TTB failed"), std::string::npos);
    EXPECT_NE(out.find("Address 0x00001000 read failed because TLB miss"), std::string::npos);
    // A fault descriptor.
    ttbcr() = 0;
    // A descriptor whose low two bits are 0 maps nothing.
    eng.ram[0x80004000 + (0x300u << 2)] = 0;
    EXPECT_FALSE(walk(0x30000000, &cb, &pa, &out));
    EXPECT_NE(out.find("Address translation failure"), std::string::npos);
}

TEST_F(ArMmu, ReadsAreTranslatedPageByPageAndTheMmuComesBack)
{
    ttbcr() = 0;
    ttbr0() = 0x80004000;
    eng.ram[0x80004000 + (0x100u << 2)] = 0x80005001;  // VA 0x100xxxxx: page table
    eng.ram[0x80005000 + (0x00u << 2)] = 0x30000002;   // 0x10000000 -> 0x30000000
    eng.ram[0x80005000 + (0x01u << 2)] = 0x50000002;   // 0x10001000 -> 0x50000000
    eng.ram[0x30000FFC] = 0xAAAA0001;
    eng.ram[0x50000000] = 0xBBBB0002;
    std::vector<unsigned> buf(20, 0);
    testing::internal::CaptureStdout();
    // The two words lie on either side of a 4KB page border: 0x10000FFC goes to 0x30000FFC and
    // 0x10001000 to 0x50000000. Translating just the first address would read the second word from
    // 0x30001000.
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_memory(0x10000FFC, 4, 2, buf.data(), 0));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf[0], 0xAAAA0001u);
    EXPECT_EQ(buf[1], 0xBBBB0002u);
    EXPECT_EQ(sctlr() & 0x5, 0x5u);  // MMU and data cache on again
    // A descriptor read that fails still switches them back on.
    eng.ram.clear();
    eng.status = 1;
    unsigned word = 0;
    // The AHB read of the descriptor fails: the engine reports an error for mode 9 only.
    eng.p->on_start = [this](fake::Probe& p) {
        eng.start();
        if (p.regs[54] == 9) p.regs[48] = 3;
    };
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_mmu_read_physical(0x80004000, 4, 1, &word, 0));
    (void)testing::internal::GetCapturedStdout();
    // The failing path has to restore SCTLR too; otherwise the halted program would go on with its
    // MMU off.
    EXPECT_EQ(sctlr() & 0x5, 0x5u);
    EXPECT_TRUE(config[0].arm_mmu_enabled);
}

#if !defined(_WIN32)
// The MRS encodings of the AArch64 table and the fixed words of the lists, re-derived with the
// assembler (llvm-mc 14; host builds).
TEST(ArEncodings, TheAssemblerGivesTheTablesWords)
{
    FILE* probe_mc = popen("llvm-mc-14 --version 2>/dev/null", "r");
    ASSERT_NE(probe_mc, nullptr);
    char line[256];
    // popen() succeeds even when the program is missing, because it only starts a shell. The
    // absence of a version line is what tells that the assembler is not installed.
    const bool have = fgets(line, sizeof line, probe_mc) != nullptr;
    pclose(probe_mc);
    ASSERT_TRUE(have) << "llvm-mc-14 (Debian package llvm-14) is needed to re-derive the encodings";
    size_t n = 0;
    const zor_ep_arm_a64_slot* t = zor_ep_arm_a64_slots(&n);
    struct Row {
        std::string triple, text;
        uint32_t word;
    };
    std::vector<Row> rows;
    for (size_t k = 0; k < n; ++k) {
        // Slots with no MRS word are placeholders. OSLAR_EL1 is write-only, so the assembler has
        // no MRS for it, and its MSR form is in the fixed rows instead.
        if (t[k].mrs == 0 || std::string(t[k].name) == "OSLAR_EL1") continue;
        std::string name = t[k].name;
        // The cast keeps tolower() defined, as it takes no negative values other than EOF.
        for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
        rows.push_back({"aarch64", "mrs x0, " + name, t[k].mrs});
    }
    const Row fixed[] = {
        {"aarch64", "mrs x0, dbgdtr_el0", 0xD5330400},
        {"aarch64", "msr dbgdtr_el0, x0", 0xD5130400},
        {"aarch64", "msr dbgdtrtx_el0, x0", 0xD5130500},
        {"aarch64", "mov sp, x0", 0x9100001F},
        {"aarch64", "msr dlr_el0, x0", 0xD51B4520},
        {"aarch64", "msr dspsr_el0, x0", 0xD51B4500},
        {"aarch64", "isb", 0xD5033FDF},
        {"aarch64", "ic ialluis", 0xD508711F},
        {"aarch64", "dc cisw, x0", 0xD5087E40},
        {"aarch64", "dc civac, x0", 0xD50B7E20},
        {"aarch64", "msr oslar_el1, x0", 0xD5101080},
        {"aarch64", "fmov x0, d3", 0x9E660060},
        {"aarch64", "fmov x0, v3.d[1]", 0x9EAE0060},
        {"armv7a", "mrc p14, #0, r0, c0, c5, #0", 0xEE100E15},
        {"armv7a", "msr cpsr_fsxc, r0", 0xE12FF000},
        {"armv7a", "mcr p15, #0, r0, c7, c5, #4", 0xEE070F95},
        {"armv7a", "mcr p15, #1, r0, c15, c14, #0", 0xEE2F0F1E},
        {"armv7a", "ldr r1, [r0], #4", 0xE4901004},
        {"armv7a", "strb r1, [r0], #1", 0xE4C01001},
        {"armv7a", "mrs r0, spsr_irq", 0xE1400300},
        {"armv7a", "mrs r0, elr_hyp", 0xE10E0300},
        {"armv7a", "mrc p15, #4, r0, c14, c2, #1", 0xEE9E0F32},
        {"armv7a", "mrrc p15, #2, r0, r1, c14", 0xEC510F2E},
        {"armv7a", "mcrr p15, #2, r0, r1, c14", 0xEC410F2E},
        {"armv7a", "mcr p15, #5, r0, c15, c6, #2", 0xEEAF0F56},
        {"armv7a", "vmov r0, s3", 0xEE110A90},
        {"armv7a", "vmov s3, r0", 0xEE010A90},
        {"armv7a", "vmov r0, r1, d17", 0xEC510B31},
        {"armv7a", "vmov d17, r0, r1", 0xEC410B31},
        {"armv7a", "vmov d3, r2, r3", 0xEC432B13},
        {"armv7a", "vmrs r5, fpexc", 0xEEF85A10},
        {"armv7a", "vmsr fpexc, r0", 0xEEE80A10},
        {"armv7a", "vmsr fpexc, r5", 0xEEE85A10},
        {"armv7a", "vmsr fpscr, r0", 0xEEE10A10},
        {"armv7a", "vmrs r0, fpsid", 0xEEF00A10},
        {"armv7a", "vmrs r0, mvfr1", 0xEEF60A10},
        {"armv7a", "orr r0, r4, #0xF00000", 0xE384060F},
        {"armv7a", "mrc p15, #0, r4, c1, c0, #2", 0xEE114F50},
        {"armv7a", "mcr p14, #0, r5, c0, c5, #0", 0xEE005E15},
        {"armv7a", "mcr p15, #0, r0, c7, c10, #4", 0xEE070F9A},
        {"armv7a", "movt r0, #0x4000", 0xE3440000},
        {"thumbv8a", "dsb #0", 0xF3BF8F40},
        {"thumbv8a", "mrs r0, r8_usr", 0xF3E08020},
        {"thumbv8a", "mrs r0, sp_irq", 0xF3E18030},
        {"thumbv8a", "movw r5, #0", 0xF2400500},
        {"thumbv8a", "movt r5, #0", 0xF2C00500},
        {"thumbv8a", "orr r0, r4, #0xF00000", 0xF4440070},
        {"thumbv8a", "movt r0, #0x4000", 0xF2C40000},
        {"thumbv8a", "vmrs r0, mvfr2", 0xEEF50A10},
        {"thumbv8a", "mrc p14, #7, r0, c2, c0, #0", 0xEEF20E10},
        {"thumbv8a", "ldr r1, [r0], #4", 0xF8501B04},
        {"thumbv8a", "str r1, [r0], #4", 0xF8401B04},
    };
    rows.insert(rows.end(), std::begin(fixed), std::end(fixed));
    // The assembler runs once per instruction set. The source and the expected words are taken
    // from rows in the same order, so the comparison works by position.
    for (const char* triple : {"aarch64", "armv7a", "thumbv8a"}) {
        std::string src;
        for (const Row& r : rows)
            if (r.triple == triple) src += r.text + "\n";
        // mkstemp() writes the real name into this array, so it must be writable and is set up
        // anew in each round.
        char path[] = "/tmp/zor_ar_enc_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, src.data(), src.size()), (ssize_t)src.size());
        close(fd);
        // armv7a also needs the virtualization extension for the banked HYP register moves. Error
        // text is merged into the output, where it has no encoding field and is skipped; a
        // rejected line thus makes got shorter than want and the comparison fails.
        const std::string cmd = std::string("llvm-mc-14 -triple=") + triple + " -mattr=+v8.4a" +
                                (std::string(triple) == "armv7a" ? ",+virtualization" : "") +
                                " -show-encoding " + path + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<uint32_t> got;
        while (fgets(line, sizeof line, p)) {
            const char* e = strstr(line, "encoding: [");
            if (!e) continue;
            unsigned b[4] = {0, 0, 0, 0};
            const int k = sscanf(e, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]);
            // A32 and A64 words little-endian; a T32 word as its two halfwords, first first.
            uint32_t w = b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
            // The bytes are printed in memory order. For dsb #0 they are BF F3 40 8F, which become
            // 0xF3BF8F40: first halfword on top, the opposite of the halfword order in a T32 list
            // word.
            if (std::string(triple) == "thumbv8a") w = (b[1] << 24 | b[0] << 16 | b[3] << 8 | b[2]);
            // A 16-bit encoding has two bytes and does not count, so only 4-byte instructions can
            // be listed in the rows.
            if (k == 4) got.push_back(w);
        }
        pclose(p);
        unlink(path);
        std::vector<uint32_t> want;
        for (const Row& r : rows)
            if (r.triple == triple) want.push_back(r.word);
        EXPECT_EQ(got, want) << triple;
    }
}

#endif

}  // namespace
