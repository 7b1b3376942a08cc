// The debug handler's contract at the mailbox, on probesim alone (no driver): the words left on a
// debug entry and the rule of when it answers, then each command against a table of (mailbox in,
// memory and registers out) in both byte orders, and the handler's knobs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mips_sim.h"

using namespace probesim;
using mipssim::program;
using mipssim::Sim;
using mipssim::symbol;

namespace {

constexpr bool kOrders[] = {true, false};

std::string target(bool be, const std::string& more = "")
{
    return "0:mips,endian=" + std::string(be ? "be" : "le") + more;
}

// A halted core without a program, the handler past its (silent) entry.
struct Halted : Sim {
    explicit Halted(bool be, const std::string& more = "",
                    const std::vector<std::string>& knobs = {}, const std::string& chain = "mips")
        : Sim(chain, {target(be, more)}, knobs)
    {
        halt();
        clear();
    }
    // Bytes into RAM at a physical address, in memory order.
    void ram(uint32_t phys, const std::vector<uint8_t>& b)
    {
        MipsCore::Stop st(core());
        ASSERT_TRUE(core().bus().load(phys, b.data(), b.size()));
    }
    std::vector<uint8_t> ram(uint32_t phys, size_t n)
    {
        MipsCore::Stop st(core());
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            EXPECT_TRUE(core().bus().read(phys + (uint32_t)i, 1, &v));
            out[i] = (uint8_t)v;
        }
        return out;
    }
    uint32_t debug_word() { return word(kMbDebug); }
};

// A word as the core's lw reads bytes b0..b3 in memory order.
uint32_t lw(bool be, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return be ? (uint32_t)b0 << 24 | b1 << 16 | b2 << 8 | b3
              : (uint32_t)b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

// ---- entry and the answer rule -----------------------------------------------------------------

TEST(HandlerEntry, ProgramRunsToSdbbpAndTheMailboxShowsTheEntry)
{
    NEED_PROGRAMS();
    for (bool be : kOrders) {
        const std::string elf = program("breaks", be);
        Sim s("mips", {target(be, ",elf=" + elf)});
        s.polling(true);
        ASSERT_TRUE(s.core().wait_debug(0, 2000));
        (void)s.word(kMbDone);
        // The entry words: Debug, DCR, PRId, DEPC; the register save area and the window.
        const uint32_t depc = symbol(elf, "first_break");
        EXPECT_EQ(s.word(kMbDebug) & 0x3F, kDebugDbp);
        EXPECT_TRUE(s.word(kMbDebug) & kDebugDm);
        EXPECT_EQ(s.word(kMbDcr) & kDcrEnm, be ? kDcrEnm : 0u);
        EXPECT_EQ(s.word(kMbPrid), 0x00019300u);
        EXPECT_EQ(s.word(kMbDepc), depc);
        EXPECT_EQ(s.word(kMbSave + 4 * kImgPc), depc);
        EXPECT_EQ(s.word(kMbSave + 4 * 29) & 0xFFFF0000u, 0x80030000u);  // sp below 0x80040000
        EXPECT_EQ(s.word(kMbSave + 4 * kImgEpc), 0u);
        EXPECT_EQ(s.window(kImgConfig - 91) & (1u << 15), be ? 1u << 15 : 0u);  // Config.BE
        EXPECT_EQ(s.window(kImgEbase - 91), 0x80000000u);
        EXPECT_EQ(s.window(kImgConfig3 - 91), 0x20u);
        // No command stood at the entry: no answer.
        EXPECT_EQ(s.word(kMbDone), 0u);
    }
}

TEST(HandlerEntry, EntryIsAnnouncedOnlyWhenACommandStands)
{
    NEED_PROGRAMS();
    struct Case {
        uint32_t cmd;  // in the command word when the core enters debug mode
        bool polling;  // polling on at the entry
        bool answered;
    } cases[] = {{0, true, false}, {1, true, true}, {8, true, true}, {1, false, true}};
    for (const Case& c : cases) {
        const std::string elf = program("spin", true);
        Sim s("mips", {target(true, ",elf=" + elf)});
        s.put(kMbCmd, c.cmd);
        s.put(kMbDone, 0);
        s.polling(c.polling);
        s.p.write_reg(13, c.polling ? 11 : 10);  // a break request
        ASSERT_TRUE(s.core().wait_debug(0, 2000));
        if (!c.polling) {
            EXPECT_EQ(s.word(kMbDebug), 0u) << "the handler runs only while the probe polls";
            s.polling(true);
        }
        EXPECT_EQ(is_done(s.word(kMbDone)), c.answered) << c.cmd;
        EXPECT_EQ(s.word(kMbDebug) & 0x3F, kDebugDint) << c.cmd;
    }
}

TEST(HandlerEntry, CommandsRunWhileTheCoreIdlesPollingOnCommandSetDoneClear)
{
    Halted s(true);
    s.put(kMbCount, 1);
    s.put(kMbAddr, 0x80000000);
    // A known code with the done word set waits; clearing the done word runs it.
    s.put(kMbDone, kDoneValue | 0x1234);
    s.put(kMbCmd, 2);
    EXPECT_TRUE(s.p.mips().handler().executed().empty());
    s.put(kMbDone, 0);
    EXPECT_EQ(s.p.mips().handler().executed().size(), 1u);
    EXPECT_TRUE(is_done(s.word(kMbDone)));
    s.clear();
    // Polling off: it waits until polling is on again.
    s.polling(false);
    s.put(kMbCmd, 2);
    EXPECT_FALSE(is_done(s.word(kMbDone)));
    s.polling(true);
    EXPECT_TRUE(is_done(s.word(kMbDone)));
    s.clear();
    // Codes the handler does not know (never sent, or an image's bytes) get no answer.
    for (uint32_t code : {5u, 10u, 19u, 41u, 45u, 0xD943866Fu}) {
        EXPECT_FALSE(s.command(code)) << code;
        s.clear();
    }
    // The cache and on-chip memory switches answer and change nothing the core can see.
    s.ram(0x100, {1, 2, 3, 4});
    for (uint32_t code : {17u, 18u, 20u, 21u, 23u, 24u, 25u, 26u, 35u}) {
        EXPECT_TRUE(s.command(code, 0x80000100, 32)) << code;
        s.clear();
        EXPECT_EQ(s.ram(0x100, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << code;
    }
    // The done word is tested in its upper half only.
    EXPECT_TRUE(is_done(0x55550000u) && is_done(0x5555FFFFu));
    EXPECT_FALSE(is_done(0x55540000u) || is_done(0x55560000u));
}

// ---- command 1: the register image ------------------------------------------------------------

TEST(HandlerRegisters, SaveAreaAndWindowInBothLayouts)
{
    struct Case {
        const char* prid;
        unsigned first;  // the image word the window starts with
    } cases[] = {{"00019300", 91}, {"0000c100", 100}};
    for (const Case& c : cases) {
        Halted s(true, std::string(",prid=") + c.prid);
        // Registers written through command 4 show in the image of command 1.
        struct W {
            unsigned n;
            uint32_t v;
        } writes[] = {{4, 0xA0A0A0A0},  {31, 0x80001234},     {kImgHi, 0x11110000},
                      {kImgLo, 0x2222}, {kImgPc, 0x80004000}, {120, 0x5A5A5A5A},
                      {600, 0x0BADC0DE}};
        for (const W& w : writes) {
            s.put(kMbSave, w.v);
            ASSERT_TRUE(s.command(4, 0, w.n)) << w.n;
            s.clear();
        }
        ASSERT_TRUE(s.command(1));
        for (const W& w : writes) {
            const uint32_t got =
                w.n < kSaveWords ? s.word(kMbSave + 4 * w.n) : s.window(w.n - c.first);
            EXPECT_EQ(got, w.v) << c.prid << " register " << w.n;
        }
        // Register 37 (the PC) is the VPE's DEPC: the resume address of the next DRET.
        {
            MipsCore::Stop st(s.core());
            EXPECT_EQ(s.core().depc(0), 0x80004000u);
        }
        EXPECT_EQ(s.word(kMbPrid) & 0xFF00u, std::string(c.prid) == "00019300" ? 0x9300u : 0xC100u);
    }
}

// ---- command 2: read memory -------------------------------------------------------------------

TEST(HandlerMemory, WordReadsAreWhatLwLoadsInEitherOrder)
{
    for (bool be : kOrders) {
        Halted s(be);
        s.ram(0x1000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
        // Unaligned address: the words that cover it from the word below.
        for (uint32_t a : {0x80001000u, 0xA0001001u, 0x00001002u}) {
            ASSERT_TRUE(s.command(2, a, 3));
            EXPECT_EQ(s.window(0), lw(be, 0x11, 0x22, 0x33, 0x44)) << std::hex << a;
            EXPECT_EQ(s.window(1), lw(be, 0x55, 0x66, 0x77, 0x88));
            EXPECT_EQ(s.window(2), lw(be, 0x99, 0xAA, 0xBB, 0xCC));
            s.clear();
        }
        // Register 17 bit 5 (the probe's block byte order) never reorders the window.
        for (uint8_t r17 : {0x48, 0x68}) {
            s.p.write_reg(17, r17);
            ASSERT_TRUE(s.command(2, 0x80001004, 1));
            EXPECT_EQ(s.window(0), lw(be, 0x55, 0x66, 0x77, 0x88)) << (int)r17;
            s.clear();
        }
        // A second chunk: the next count and address, only the done word cleared.
        ASSERT_TRUE(s.command(2, 0x80001000, 1));
        s.put(kMbCount, 1);
        s.put(kMbAddr, 0x80001008);
        s.put(kMbDone, 0);
        EXPECT_TRUE(s.wait_done());
        EXPECT_EQ(s.window(0), lw(be, 0x99, 0xAA, 0xBB, 0xCC));
        s.clear();
        EXPECT_EQ(s.p.mips().handler().executed().size(), 7u);
    }
}

TEST(HandlerMemory, ByteExactReadsWithTheAccessWidthFlag)
{
    struct Case {
        uint32_t offset, count;
        uint32_t be_value, le_value;
    } cases[] = {
        {0, 1, 0x11, 0x11}, {1, 1, 0x22, 0x22},     {2, 1, 0x33, 0x33},
        {3, 1, 0x44, 0x44}, {0, 2, 0x1122, 0x2211}, {2, 2, 0x3344, 0x4433},
    };
    for (bool be : kOrders) {
        Halted s(be);
        s.ram(0x2000, {0x11, 0x22, 0x33, 0x44});
        for (const Case& c : cases) {
            s.put(kMbWidth, 1);
            ASSERT_TRUE(s.command(2, 0x80002000 + c.offset, c.count));
            EXPECT_EQ(s.window(0), be ? c.be_value : c.le_value) << c.offset << "," << c.count;
            s.clear();
        }
        s.put(kMbWidth, 0);
    }
}

TEST(HandlerMemory, ProbeMemoryDrsegAndFaultsThroughTheHandler)
{
    for (bool be : kOrders) {
        Halted s(be, "", {"unmapped=0x100000+0x1000"});
        // dmseg is the probe's own memory, in the core's byte order for its bytes.
        s.put(0xFF200300, 0xA1B2C3D4);
        ASSERT_TRUE(s.command(2, 0xFF200300, 1));
        EXPECT_EQ(s.window(0), 0xA1B2C3D4u);
        s.clear();
        s.put(kMbWidth, 1);
        ASSERT_TRUE(s.command(2, 0xFF200300, 1));
        EXPECT_EQ(s.window(0), be ? 0xA1u : 0xD4u);
        s.clear();
        s.put(kMbWidth, 0);
        // drseg: DCR, IBS, DBS.
        ASSERT_TRUE(s.command(2, 0xFF300000, 1));
        EXPECT_EQ(s.window(0) & kDcrEnm, be ? kDcrEnm : 0u);
        s.clear();
        ASSERT_TRUE(s.command(2, 0xFF301000, 1));
        EXPECT_EQ(s.window(0), 0x44000000u);
        s.clear();
        EXPECT_EQ(s.debug_word() & kDebugDbusep, 0u);
        // An unmapped range: the command completes, the Debug word shows the bus error (DBusEP,
        // DExcCode 7), and the next good command clears it.
        ASSERT_TRUE(s.command(2, 0x80100000, 1));
        EXPECT_TRUE(s.debug_word() & kDebugDbusep);
        EXPECT_EQ((s.debug_word() >> 10) & 0x1F, 7u);
        EXPECT_EQ(s.window(0), 0u);
        s.clear();
        ASSERT_TRUE(s.command(2, 0x80000000, 1));
        EXPECT_EQ(s.debug_word() & (kDebugDbusep | 0x7C00u), 0u);
        s.clear();
    }
}

// ---- command 3: write memory ------------------------------------------------------------------

// The value of a head or tail piece as the driver packs it: the bytes shifted in from the right
// (the last in bits 7..0), the two low bytes swapped on a little-endian target for 2 bytes.
uint32_t packed(const std::vector<uint8_t>& b, bool be)
{
    uint32_t v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    if (!be && b.size() == 2) v = (v & ~0xFFFFu) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
    return v;
}

TEST(HandlerMemory, HeadAndTailPiecesAtEveryOffset)
{
    for (bool be : kOrders)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t n = 1; n <= 4 - k && n <= 3; ++n) {
                Halted s(be);
                s.ram(0x3000, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
                std::vector<uint8_t> bytes;
                for (uint32_t i = 0; i < n; ++i) bytes.push_back((uint8_t)(0xA1 + i));
                const bool more = k + n < 4;
                s.set_window(0, packed(bytes, be));
                ASSERT_TRUE(s.command(3, 0x80003000 + k, n, more ? 0x11110000u : 0x33330000u));
                std::vector<uint8_t> want(8, 0xEE);
                for (uint32_t i = 0; i < n; ++i) want[k + i] = bytes[i];
                EXPECT_EQ(s.ram(0x3000, 8), want) << (be ? "be" : "le") << " k " << k << " n " << n;
            }
}

TEST(HandlerMemory, BlocksAndTheirRemainder)
{
    for (bool be : kOrders) {
        Halted s(be);
        s.ram(0x4000, std::vector<uint8_t>(12, 0xEE));
        s.set_window(0, lw(be, 1, 2, 3, 4));
        s.set_window(1, lw(be, 5, 6, 7, 8));
        s.set_window(2, lw(be, 9, 10, 11, 12));
        ASSERT_TRUE(s.command(3, 0x80004000, 8, 0x33337777));
        EXPECT_EQ(s.ram(0x4000, 12),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE}));
        s.clear();
        // A count past whole words ends with the first bytes of the next word.
        ASSERT_TRUE(s.command(3, 0x80004000, 10, 0x11117777));
        EXPECT_EQ(s.ram(0x4000, 12),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xEE, 0xEE}));
        s.clear();
        // The next piece of a write arrives with the same command, then the done word cleared.
        s.set_window(0, lw(be, 0x21, 0x22, 0x23, 0x24));
        ASSERT_TRUE(s.command(3, 0x80004000, 4, 0x11117777));
        s.put(kMbAddr, 0x80004004);
        s.put(kMbCount, 1);
        s.put(kMbOption, 0x33330000);
        s.set_window(0, 0x31);
        s.put(kMbCmd, 3);
        s.put(kMbDone, 0);
        EXPECT_TRUE(s.wait_done());
        EXPECT_EQ(s.ram(0x4000, 6), (std::vector<uint8_t>{0x21, 0x22, 0x23, 0x24, 0x31, 6}));
        s.clear();
    }
}

// ---- commands 4, 6, 7, 8, 9, 11: registers, channels, resume -----------------------------------

TEST(HandlerChannels, ProgramAndReleaseInBothLayouts)
{
    struct Case {
        const char* more;
        uint32_t ib_block, db_block;  // channel 1
        uint32_t ib_ctl_at, db_value_at;
    } cases[] = {
        {"", 0xFF301200, 0xFF302200, 0x18, 0x20},
        {",ejtag=2.0", 0xFF300110, 0xFF300210, 0x4, 0xC},
    };
    for (const Case& c : cases) {
        Halted s(true, c.more);
        // Data channel 1: address, control, mask, value, ASID in save-area words 0..4.
        const uint32_t words[5] = {0x80002000, 0x3C1FF1, 3, 0x11223344, 0x105};
        for (unsigned i = 0; i < 5; ++i) s.put(kMbSave + 4 * i, words[i]);
        ASSERT_TRUE(s.command(7, c.db_block, 1));
        s.clear();
        const DbChannel db = [&] {
            MipsCore::Stop st(s.core());
            return s.core().db(0, 1);
        }();
        EXPECT_EQ(db.addr, 0x80002000u) << c.more;
        EXPECT_EQ(db.ctl, 0x3C1FF1u);
        EXPECT_EQ(db.mask, 3u);
        EXPECT_EQ(db.value, 0x11223344u);
        ASSERT_TRUE(s.command(2, c.db_block + c.db_value_at, 1));
        EXPECT_EQ(s.window(0), 0x11223344u);
        s.clear();
        // Instruction channel 1, then its release: control 0.
        s.put(kMbSave + 4, 1);
        ASSERT_TRUE(s.command(7, c.ib_block, 1));
        s.clear();
        ASSERT_TRUE(s.command(2, c.ib_block + c.ib_ctl_at, 1));
        EXPECT_EQ(s.window(0), 1u);
        s.clear();
        const uint32_t release[5] = {0, 0, 0, 0xFFFFF0, 0};
        for (unsigned i = 0; i < 5; ++i) s.put(kMbSave + 4 * i, release[i]);
        ASSERT_TRUE(s.command(6, c.ib_block));
        s.clear();
        ASSERT_TRUE(s.command(6, c.db_block));
        s.clear();
        MipsCore::Stop st(s.core());
        EXPECT_EQ(s.core().ib(0, 1).ctl, 0u);
        EXPECT_EQ(s.core().db(0, 1).ctl, 0u);
    }
    // An address word that names no channel block: the error in the Debug word.
    Halted s(true);
    ASSERT_TRUE(s.command(7, 0xFF301180, 1));
    EXPECT_TRUE(s.debug_word() & kDebugDbusep);
}

TEST(HandlerResume, ContinueStepAndDretWithTheResumeWords)
{
    NEED_PROGRAMS();
    for (bool be : kOrders) {
        const std::string elf = program("breaks", be);
        Sim s("mips", {target(be, ",elf=" + elf)});
        s.polling(true);
        ASSERT_TRUE(s.core().wait_debug(0, 2000));
        (void)s.word(kMbDone);
        const uint32_t dcr = s.word(kMbDcr), debug = s.word(kMbDebug);
        // Continue past the SDBBP: the resume block; the done word comes with the next entry.
        auto resume = [&](uint32_t cmd, uint32_t dbg, uint32_t depc) {
            s.put(kMbDcr, dcr | 0x1A);
            for (uint32_t a = 0xFF200024; a <= 0xFF20002C; a += 4) s.put(a, 0);
            s.put(kMbDebug, dbg);
            s.put(kMbDepc, depc);
            s.put(kMbCmd, cmd);
        };
        resume(9, debug | kDebugSst, symbol(elf, "first_break") + 4);  // a single step
        EXPECT_TRUE(s.wait_done());
        EXPECT_EQ(s.word(kMbDebug) & 0x3F, kDebugDss);
        EXPECT_EQ(s.word(kMbDepc), symbol(elf, "first_break") + 8);
        s.clear();
        resume(8, debug & ~kDebugSst, s.word(kMbDepc));
        EXPECT_TRUE(s.core().wait_debug(0, 2000));
        EXPECT_TRUE(s.wait_done());
        EXPECT_EQ(s.word(kMbDepc), symbol(elf, "exit_break"));
        EXPECT_EQ(s.word(kMbDebug) & 0x3F, kDebugDbp);
        s.clear();
        // DRET (11) answers before it leaves debug mode; the resume words as the entry left them
        // resume at the SDBBP again.
        ASSERT_TRUE(s.command(11));
        EXPECT_TRUE(s.core().wait_debug(0, 2000));
        s.put(kMbDone, 0);
        (void)s.word(kMbDone);  // the next entry, with 11 still standing, is announced
        EXPECT_TRUE(s.wait_done());
        s.clear();
    }
}

TEST(HandlerResume, ACoreWithoutProgramStepsAndMeetsItsChannelsInTheIdleLoop)
{
    // The core has never executed anything when the first resume comes: the resume must start
    // it. Continuing into the idle loop without a channel leaves it parked there.
    struct Case {
        uint32_t cmd, sst;
        bool channel;  // instruction channel 0 on the reset vector
        bool stops;
        uint32_t cause;
    } cases[] = {
        {9, kDebugSst, false, true, kDebugDss},
        {8, 0, true, true, kDebugDib},
        {8, 0, false, false, 0},
    };
    for (bool be : kOrders)
        for (const Case& c : cases) {
            Halted s(be);
            if (c.channel) {
                const uint32_t words[5] = {0xBFC00000u, 1, 0, 0, 0};
                for (unsigned i = 0; i < 5; ++i) s.put(kMbSave + 4 * i, words[i]);
                ASSERT_TRUE(s.command(7, 0xFF301100, 1));
                s.clear();
            }
            const uint32_t debug = s.word(kMbDebug);
            s.put(kMbDcr, s.word(kMbDcr) | 0x1A);
            for (uint32_t a = 0xFF200024; a <= 0xFF20002C; a += 4) s.put(a, 0);
            s.put(kMbDebug, (debug & ~kDebugSst) | c.sst);
            s.put(kMbDepc, 0xBFC00000u);
            s.put(kMbDone, 0);
            s.put(kMbCmd, c.cmd);
            if (!c.stops) {
                EXPECT_FALSE(s.core().in_debug(0)) << c.cmd;
                s.request_break();
                ASSERT_TRUE(s.core().wait_debug(0, 2000));
                EXPECT_TRUE(s.wait_done());
                EXPECT_EQ(s.word(kMbDebug) & 0x3F, kDebugDint);
                continue;
            }
            ASSERT_TRUE(s.core().wait_debug(0, 2000)) << c.cmd << (c.channel ? " channel" : "");
            EXPECT_TRUE(s.wait_done()) << c.cmd;
            EXPECT_EQ(s.word(kMbDebug) & 0x3F, c.cause) << c.cmd;
            EXPECT_EQ(s.word(kMbDepc), 0xBFC00000u) << c.cmd;  // b . comes back to itself
        }
}

// ---- flash -------------------------------------------------------------------------------------

TEST(HandlerFlash, ParallelAndSpiFlashCommands)
{
    Halted s(true, ",flash=0x20000");
    NorFlash& nor = s.core().bus().flash();
    // 14: the count word's bytes, one data-window word each, into the flash (bits only clear).
    for (unsigned i = 0; i < 4; ++i) s.set_window(i, 0xFFFFFF00u | (0x10 * (i + 1)));
    s.put(kMbMode, 0xBFC00000);
    ASSERT_TRUE(s.command(14, 0xBFC10004, 4));
    s.clear();
    EXPECT_EQ(nor.data()[0x10004], 0x10);
    EXPECT_EQ(nor.data()[0x10007], 0x40);
    EXPECT_EQ(nor.data()[0x10008], 0xFF);
    // 12 erases the sector of the address word, 13 the chip.
    ASSERT_TRUE(s.command(12, 0xBFC10000));
    s.clear();
    EXPECT_EQ(nor.data()[0x10004], 0xFF);
    nor.data()[3] = 0;
    s.put(kMbMode, 0xBFC00000);
    ASSERT_TRUE(s.command(13));
    s.clear();
    EXPECT_EQ(nor.data()[3], 0xFF);
    // A store of the core's into the flash is a command: the AMD program sequence.
    {
        MipsCore::Stop st(s.core());
        for (auto [a, v] :
             {std::pair{0xAAAu, 0xAAu}, {0x554u, 0x55u}, {0xAAAu, 0xA0u}, {0x20u, 0x5Au}})
            ASSERT_EQ(s.core().store(0, 0xBFC00000u + a, 2, v), Access::kOk);
    }
    EXPECT_EQ(nor.data()[0x21], 0x5A);
    EXPECT_EQ(nor.data()[0x20], 0x00);
    EXPECT_EQ(nor.data()[0xAAA], 0xFF);  // the command cycles write nothing
    // SPI flash: 29 erases, 30 programs at the address word; 31 (the fast program through the
    // SPI-flash stub) has tests of its own with the stubs (tests/unit/target).
    SpiFlash& spi = s.core().spi_flash();
    spi.data()[0] = 0;
    s.put(kMbMode, 0xBFB09000);
    ASSERT_TRUE(s.command(29));
    s.clear();
    EXPECT_EQ(spi.data()[0], 0xFF);
    s.set_window(0, 0x12);
    ASSERT_TRUE(s.command(30, 0x100, 1));
    s.clear();
    EXPECT_EQ(spi.data()[0x100], 0x12);
}

TEST(HandlerFlash, SpiMasterAsTheFlashStubDrivesIt)
{
    // The register sequence of the SPI-flash stub: write enable, chip erase, a page program,
    // the status polls between.
    Halted s(true);
    MipsCore& c = s.core();
    SpiFlash& spi = c.spi_flash();
    spi.data()[0x200] = 0;
    auto wr = [&](uint32_t off, uint32_t v) {
        MipsCore::Stop st(c);
        ASSERT_EQ(c.store(0, 0xB4000000u + off, 4, v), Access::kOk);
    };
    auto rd = [&](uint32_t off) {
        MipsCore::Stop st(c);
        uint32_t v = 0;
        EXPECT_EQ(c.load(0, 0xB4000000u + off, 4, &v), Access::kOk);
        return v;
    };
    auto status = [&] {
        wr(0x08, 0);
        wr(0x04, 0);
        wr(0x00, 0x73C7);
        wr(0x10, 1);
        wr(0x08, 1);
        wr(0x60, 0x05);
        EXPECT_TRUE(rd(0x28) & 4);  // idle
        return rd(0x60);
    };
    wr(0x08, 0), wr(0x14, 0x44), wr(0x00, 0x71C7), wr(0x10, 1), wr(0x08, 1);
    wr(0x60, 0x06);
    EXPECT_EQ(status() & 2, 2u);  // write enable latch
    wr(0x00, 0x71C7), wr(0x08, 1), wr(0x60, 0xC7);
    EXPECT_EQ(spi.data()[0x200], 0xFF);
    wr(0x08, 0), wr(0x00, 0x71C7), wr(0x10, 1), wr(0x08, 1), wr(0x60, 0x06);
    wr(0x10, 0);
    for (uint32_t b : {0x02u, 0x00u, 0x02u, 0x00u, 0xA5u, 0x5Au}) wr(0x60, b);
    EXPECT_EQ(spi.data()[0x200], 0xFF);  // queued: the slave select holds it
    wr(0x10, 1);
    EXPECT_EQ(spi.data()[0x200], 0xA5);
    EXPECT_EQ(spi.data()[0x201], 0x5A);
    EXPECT_EQ(status() & 3, 0u);
}

// ---- TLB, fill and fast load, IMEM, script list, execute ---------------------------------------

TEST(HandlerTlb, LookUpAndDump)
{
    Halted s(true);
    // Entry 5 through the CP0 registers (command 4) and tlbwi (command 36).
    struct W {
        unsigned n;
        uint32_t v;
    } writes[] = {{kImgIndex, 5},
                  {kImgEntryHi, 0x00402005},
                  {kImgPageMask, 0},
                  {kImgEntryLo0, (0x123u << 6) | 0x7},
                  {kImgEntryLo1, (0x456u << 6) | 0x7}};
    for (const W& w : writes) {
        s.put(kMbSave, w.v);
        ASSERT_TRUE(s.command(4, 0, w.n));
        s.clear();
    }
    s.set_window(0, 0x42000002);  // tlbwi
    ASSERT_TRUE(s.command(36));
    s.clear();
    struct Case {
        uint32_t va, result, lo;
    } cases[] = {{0x00402ABC, 5, (0x123u << 6) | 7},  // the even page of the pair
                 {0x00403ABC, 5, (0x456u << 6) | 7},  // the odd page
                 {0x00401ABC, 0x80000000u, 0},
                 {0x00800000, 0x80000000u, 0}};
    for (const Case& c : cases) {
        s.put(kMbTlbResult, 0);
        s.put(kMbTlbAddr, c.va);
        ASSERT_TRUE(s.command(15));
        EXPECT_EQ(s.word(kMbTlbResult), c.result) << std::hex << c.va;
        EXPECT_EQ(s.word(kMbTlbAddr), 0u);  // the page mask (4 KB pages)
        if (c.result == 5) {
            EXPECT_EQ(s.window(0), c.lo);
            EXPECT_EQ(s.window(1), c.va);
        }
        s.clear();
    }
    // The handler reaches a mapped address through the TLB once Status.ERL is clear.
    s.put(kMbSave, s.reg(kImgStatus) & ~4u);
    ASSERT_TRUE(s.command(4, 0, kImgStatus));
    s.clear();
    s.ram(0x456ABC, {0xCA, 0xFE, 0xBA, 0xBE});
    ASSERT_TRUE(s.command(2, 0x00403ABC, 1));
    EXPECT_EQ(s.window(0), 0xCAFEBABEu);
    s.clear();
    ASSERT_TRUE(s.command(2, 0x00900000, 1));  // a miss: TLB refill on a load, DExcCode 2
    EXPECT_EQ((s.debug_word() >> 10) & 0x1F, 2u);
    s.clear();
    ASSERT_TRUE(s.command(37));
    EXPECT_EQ(s.window(10), 0x00402005u);
    EXPECT_EQ(s.window(11), (0x123u << 6) | 7);
    s.clear();
}

TEST(HandlerMemory, FillAndFastLoadWithHeadsAndTails)
{
    for (bool be : kOrders)
        for (uint32_t k = 0; k < 4; ++k) {
            Halted s(be);
            s.ram(0x6000, std::vector<uint8_t>(16, 0xEE));
            // Fast load of 9 bytes from offset k: a head (shifted in from the right, not
            // swapped) up to the word boundary, whole words as sw stores them, a tail likewise.
            std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            unsigned w = 0, i = 0;
            const unsigned head = (4 - k) & 3;
            if (head) {
                uint32_t v = 0;
                for (unsigned j = 0; j < head; ++j) v = v << 8 | b[i++];
                s.set_window(w++, v);
            }
            for (; i + 4 <= b.size(); i += 4)
                s.set_window(w++, lw(be, b[i], b[i + 1], b[i + 2], b[i + 3]));
            if (i < b.size()) {
                uint32_t v = 0;
                for (; i < b.size(); ++i) v = v << 8 | b[i];
                s.set_window(w, v);
            }
            ASSERT_TRUE(s.command(16, 0x80006000 + k, 9, 0));
            s.clear();
            std::vector<uint8_t> want(16, 0xEE);
            for (unsigned j = 0; j < 9; ++j) want[k + j] = b[j];
            EXPECT_EQ(s.ram(0x6000, 16), want) << (be ? "be" : "le") << " k " << k;
            // Fill: the pattern's low byte over the count word's bytes.
            s.set_window(0, 0x12345677);
            ASSERT_TRUE(s.command(16, 0x80006000 + k, 6, 0xAAAA0000));
            s.clear();
            for (unsigned j = 0; j < 6; ++j) want[k + j] = 0x77;
            EXPECT_EQ(s.ram(0x6000, 16), want);
        }
}

TEST(HandlerImem, ReadWriteAndFill)
{
    for (bool be : kOrders) {
        Halted s(be);
        s.set_window(0, 0x01234567);
        ASSERT_TRUE(s.command(28, 0x9F000010, 4));
        s.clear();
        s.set_window(0, 0x89ABCDEF);
        ASSERT_TRUE(s.command(33, 0x9F000014, 4));
        s.clear();
        ASSERT_TRUE(s.command(27, 0x9F000010, 2));
        EXPECT_EQ(s.window(0), 0x01234567u);
        EXPECT_EQ(s.window(1), 0x89ABCDEFu);
        s.clear();
        ASSERT_TRUE(s.command(34, 0x9F000014, 1));  // the aligned doubleword
        EXPECT_EQ(s.window(0), 0x01234567u);
        EXPECT_EQ(s.window(1), 0x89ABCDEFu);
        s.clear();
        // Loads and stores do not reach IMEM: only its commands do.
        ASSERT_TRUE(s.command(2, 0x9F000010, 1));
        EXPECT_TRUE(s.debug_word() & kDebugDbusep);
        s.clear();
        // 22 fills it from the first 64 KB of RAM.
        s.ram(0x10, {0xDE, 0xAD, 0xBE, 0xEF});
        ASSERT_TRUE(s.command(22));
        s.clear();
        ASSERT_TRUE(s.command(27, 0x9F000010, 1));
        EXPECT_EQ(s.window(0), lw(be, 0xDE, 0xAD, 0xBE, 0xEF));
        s.clear();
    }
}

TEST(HandlerScript, WriteListWithItsResults)
{
    for (bool be : kOrders) {
        Halted s(be);
        s.ram(0x7000, {0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x00, 0x70, 0x00});
        if (!be) s.ram(0x7004, {0x00, 0x70, 0x00, 0x80});
        const uint32_t list[][3] = {
            {1, 0x80007010, 0x5A},         // byte
            {2, 0x80007012, 0x1234},       // halfword
            {4, 0x80007014, 0xCAFEF00D},   // word
            {5, 8, 0x77},                  // register t0
            {9, 0x80007001, 0},            // read: the aligned word
            {10, 8, 0},                    // read a register
            {11, 0x80007004, 0},           // through a pointer
            {12, 0x80007000, 0x80007018},  // copy a word
        };
        unsigned i = 0;
        for (const auto& r : list)
            for (uint32_t v : r) s.set_window(i++, v);
        ASSERT_TRUE(s.command(32, 0, 8));
        s.clear();
        EXPECT_EQ(s.window(0), lw(be, 0xAA, 0xBB, 0xCC, 0xDD));
        EXPECT_EQ(s.window(1), 0x77u);
        EXPECT_EQ(s.window(2), lw(be, 0xAA, 0xBB, 0xCC, 0xDD));  // the word at 0x80007000
        EXPECT_EQ(s.window(3), 0x80007000u);                     // the pointer
        EXPECT_EQ(s.reg(8), 0x77u);
        const std::vector<uint8_t> h =
            be ? std::vector<uint8_t>{0x12, 0x34} : std::vector<uint8_t>{0x34, 0x12};
        EXPECT_EQ(s.ram(0x7010, 1)[0], 0x5A);
        EXPECT_EQ(s.ram(0x7012, 2), h);
        EXPECT_EQ(s.ram(0x7018, 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    }
}

TEST(HandlerExecute, Cp0MovesTlbOperationsAndTheRest)
{
    Halted s(true);
    struct Case {
        uint32_t instr;
        bool ok;
    } cases[] = {
        {0x00000000, true},   // nop
        {0x000000C0, true},   // ehb
        {0xBC800000, true},   // cache
        {0x40885800, true},   // mtc0 t0, Compare
        {0x40095800, true},   // mfc0 t1, Compare
        {0x42000008, true},   // tlbp
        {0x24080001, false},  // addiu: not the handler's
    };
    s.put(kMbSave, 0x1357);
    ASSERT_TRUE(s.command(4, 0, 8));  // t0
    s.clear();
    for (const Case& c : cases) {
        s.set_window(0, c.instr);
        s.set_window(1, 0x03800008);
        s.set_window(2, 0);
        ASSERT_TRUE(s.command(36)) << std::hex << c.instr;
        EXPECT_EQ((s.debug_word() >> 10) & 0x1F, c.ok ? 0u : 10u) << std::hex << c.instr;
        s.clear();
    }
    EXPECT_EQ(s.reg(9), 0x1357u);              // Compare went through t0 into t1
    EXPECT_EQ(s.reg(kImgIndex), 0x80000000u);  // tlbp missed
}

// ---- MIPS MT: a 34K with several TCs and two VPE TAPs
// --------------------------------------------

TEST(HandlerThreads, CountSwitchReadAndWriteThreadContexts)
{
    Sim s("mips,mips", {"0:mips,prid=00019500,tc=4"});
    // TAP 0 is VPE 1, TAP 1 VPE 0; each stops on its own.
    s.select(1);
    s.halt();
    s.clear();
    EXPECT_EQ(s.read(EjtagTap::kImpCode), 0x60000000u);
    ASSERT_TRUE(s.command(40));
    EXPECT_EQ(s.window(0), 3u);  // the highest TC
    EXPECT_EQ(s.window(1), 1u);  // the highest VPE
    s.clear();
    ASSERT_TRUE(s.command(1));
    EXPECT_EQ(s.window(kImgTcBind - 91), 0u);  // TC 0 on VPE 0
    EXPECT_EQ(s.window(kImgMvpConf0 - 91) & 0xFF, 3u);
    s.clear();
    // Switch to TC 2: the stopped TC's 10 words for the driver to keep.
    ASSERT_TRUE(s.command(39, 0, 2, 0));
    EXPECT_EQ(s.window(0), 0u);           // its number
    EXPECT_EQ(s.window(1), 0xBFC00000u);  // its DEPC
    std::vector<uint32_t> kept;
    for (unsigned i = 0; i < 10; ++i) kept.push_back(s.window(i));
    s.clear();
    // 42 writes a register of the selected TC, 38 reads its 100 words.
    s.put(kMbSave, 0xC0DE0002);
    ASSERT_TRUE(s.command(42, 0, 4));
    s.clear();
    ASSERT_TRUE(s.command(38));
    EXPECT_EQ(s.window(4), 0xC0DE0002u);
    s.clear();
    EXPECT_EQ(s.reg(4, 2), 0xC0DE0002u);
    EXPECT_NE(s.reg(4, 0), 0xC0DE0002u);
    // Back to TC 0 with the kept words (option 1).
    for (unsigned i = 0; i < 10; ++i) s.set_window(i, kept[i]);
    ASSERT_TRUE(s.command(39, 0, 0, 1));
    s.clear();
    s.put(kMbSave, 0x0000C0DE);
    ASSERT_TRUE(s.command(4, 0, 4));
    s.clear();
    EXPECT_EQ(s.reg(4, 0), 0x0000C0DEu);
    // 43 and 44 mark TCs offline and single-stepping (256: all of them).
    ASSERT_TRUE(s.command(43, 256, 0, 0));
    s.clear();
    ASSERT_TRUE(s.command(44, 3, 0, 1));
    s.clear();
    {
        MipsCore::Stop st(s.core());
        for (unsigned t = 0; t < 4; ++t) EXPECT_TRUE(s.core().tc_offline(t));
        EXPECT_TRUE(s.core().tc_step(3));
        EXPECT_FALSE(s.core().tc_step(2));
    }
    // VPE 1 behind TAP 0 enters debug mode with TC 1.
    s.select(0);
    s.halt();
    s.clear();
    ASSERT_TRUE(s.command(1));
    EXPECT_EQ(s.window(kImgTcBind - 91), (1u << 21) | 1u);
    EXPECT_EQ(s.window(kImgVpeConf0 - 91) & 1, 1u);  // activated
    s.clear();
}

TEST(HandlerThreads, A34kWithOneThreadContextHasItsSecondVpeDisabled)
{
    Sim s("mips,mips", {"0:mips,prid=00019500"});
    EXPECT_TRUE(s.control() & EjtagTap::kVped);
    s.request_break();
    EXPECT_FALSE(Sim::debug_mode(s.control()));
    s.select(1);
    EXPECT_FALSE(s.control() & EjtagTap::kVped);
}

// ---- knobs -------------------------------------------------------------------------------------

TEST(HandlerKnobs, DelayedDeadAndFailingHandler)
{
    for (unsigned delay : {1u, 5u}) {
        Halted s(true, "", {"handler-delay=" + std::to_string(delay)});
        s.put(kMbCount, 1);
        s.put(kMbCmd, 2);
        for (unsigned i = 0; i < delay; ++i) EXPECT_FALSE(is_done(s.word(kMbDone))) << i;
        EXPECT_TRUE(is_done(s.word(kMbDone)));
        s.clear();
        // A command word cleared first (a time-out) drops the answer still to come.
        s.put(kMbCmd, 2);
        s.clear();
        for (unsigned i = 0; i <= delay + 1; ++i) EXPECT_FALSE(is_done(s.word(kMbDone)));
    }
    {
        Sim s("mips", {}, {"handler-dead"});
        s.halt();
        EXPECT_EQ(s.word(kMbDebug), 0u);  // no entry words
        EXPECT_FALSE(s.command(1, 0, 0, 0, 200));
    }
    {
        // Stuck in the I-cache invalidate (17) alone: the command after it is served.
        Halted s(true, "", {"handler-hang=17"});
        EXPECT_FALSE(s.command(17, 0, 0, 0, 200));
        s.clear();
        EXPECT_TRUE(s.command(2, 0x80000000, 1));
    }
    {
        Halted s(true, "", {"handler-error"});
        ASSERT_TRUE(s.command(2, 0x80000000, 1));
        EXPECT_TRUE(s.debug_word() & kDebugDbusep);
        s.clear();
        ASSERT_TRUE(s.command(2, 0x80000000, 1));  // one command only
        EXPECT_FALSE(s.debug_word() & kDebugDbusep);
    }
}

}  // namespace
