// The MIPS target code run on probesim's core: the CP3 primitives against the core's CP3
// counters, the SPI-flash stub on its own against the SPI master and flash, the handler's
// command 31 running it, and the parallel-flash stubs programming the parallel flash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "spi_stub.h"

using namespace probesim;
using mipssim::Sim;
using mipssim::symbol;

namespace {

const std::string kTargetBin = ZOR_TARGET_BIN;  // the target code's build folder
const std::string kStubDir = ZOR_STUB_DIR;      // the stub images
const bool kOrders[] = {true, false};

#define NEED_TARGET_CODE()                                                                        \
    do {                                                                                          \
        if (kTargetBin.empty()) GTEST_SKIP() << "no MIPS cross compilers: target code not built"; \
    } while (0)

std::string target(bool be, const std::string& more = "")
{
    return "0:mips,endian=" + std::string(be ? "be" : "le") + more;
}

// A halted core without a program, the handler past its entry.
struct Halted : Sim {
    explicit Halted(bool be, const std::string& more = "") : Sim("mips", {target(be, more)})
    {
        halt();
        clear();
    }
    void ram(uint32_t phys, const std::vector<uint8_t>& b)
    {
        MipsCore::Stop st(core());
        ASSERT_TRUE(core().bus().load(phys, b.data(), b.size()));
    }
};

// A word as the core's lw reads bytes b0..b3 in memory order.
uint32_t lw(bool be, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return be ? (uint32_t)b0 << 24 | b1 << 16 | b2 << 8 | b3
              : (uint32_t)b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + 7 * i);
    return v;
}

std::vector<uint8_t> bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

uint32_t mem32(MipsCore& c, uint32_t va)
{
    MipsCore::Stop st(c);
    uint32_t v = 0;
    EXPECT_EQ(c.load(0, va, 4, &v), Access::kOk);
    return v;
}

// ---- CP3 ---------------------------------------------------------------------------------------

TEST(Cp3OnTheCore, CountersFollowTheLoopsAndThePrimitivesSelectTheirRegisters)
{
    NEED_TARGET_CODE();
    for (bool be : kOrders) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        const std::string elf = kTargetBin + "/cp3_prog-" + (be ? "be" : "le") + ".elf";
        Sim s("mips", {target(be, ",prid=0x00009580,elf=" + elf)});
        s.polling(true);
        ASSERT_TRUE(s.core().wait_debug(0, 5000));  // the SDBBP after main
        auto counters = [&](const char* name) {
            std::vector<uint64_t> c;
            const uint32_t a = symbol(elf, name);
            for (unsigned k = 0; k < 4; ++k)
                c.push_back((uint64_t)(mem32(s.core(), a + 8 * k + 4) & 0xFFFF) << 32 |
                            mem32(s.core(), a + 8 * k));
            return c;
        };
        const std::vector<uint64_t> a = counters("short_loop"), b = counters("long_loop");
        // cycles and instructions: one each per instruction; loads and stores fewer
        EXPECT_EQ(a[0], a[1]);
        EXPECT_EQ(b[0], b[1]);
        // 990 more iterations of a loop of a few instructions, loads and stores each
        EXPECT_GE(b[1] - a[1], 990u * 4);
        EXPECT_LE(b[1] - a[1], 990u * 16);
        EXPECT_GE(b[2] - a[2], 990u);
        EXPECT_GE(b[3] - a[3], 990u);
        EXPECT_LT(b[2], b[1]);
        EXPECT_LT(b[3], b[1]);
        // set_counter_lo (2, 0) clears register 12 only; the high half reads 16 bits
        const uint32_t lo = symbol(elf, "lo_after_set");
        const uint32_t want[4] = {11, 22, 0, 44};
        for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(mem32(s.core(), lo + 4 * n), want[n]) << n;
        EXPECT_EQ(mem32(s.core(), symbol(elf, "hi_masked")), 0x0001u);
        const uint32_t after = symbol(elf, "counter_after");
        const uint64_t v = be ? (uint64_t)mem32(s.core(), after) << 32 | mem32(s.core(), after + 4)
                              : (uint64_t)mem32(s.core(), after + 4) << 32 | mem32(s.core(), after);
        EXPECT_EQ(v, 0x10000000Bull);  // high 1, low 11
        MipsCore::Stop st(s.core());
        EXPECT_EQ(s.core().cp3().control(), 0u);  // save_counters stopped them
    }
}

// ---- the SPI-flash stub on its own ------------------------------------------------------------

struct StubRun {
    SpiFlash* flash;
    std::vector<std::vector<uint8_t>> pages;  // the page-program transfers
    unsigned erases = 0;
};

StubRun run_stub(Halted& s, uint32_t first, const std::vector<uint8_t>& src, SpiStub& stub)
{
    StubRun r{&s.core().spi_flash(), {}, 0};
    s.ram(0x20000, src);
    MipsCore::Stop st(s.core());
    r.flash->logging = true;
    r.flash->log.clear();
    stub.restart(first);
    std::string err;
    EXPECT_TRUE(stub.program(s.core(), 0x80020000u, (uint32_t)src.size(), &err)) << err;
    for (const auto& t : r.flash->log) {
        if (t[0] == 0x02) r.pages.push_back(t);
        if (t[0] == 0xC7) ++r.erases;
    }
    r.flash->logging = false;
    return r;
}

TEST(SpiFlashStub, ErasesOnceThenProgramsPagesAndStopsAtItsEnd)
{
    NEED_TARGET_CODE();
    for (bool be : kOrders)
        for (const char* prid : {"", ",prid=0x00009580"}) {
            SCOPED_TRACE(std::string(be ? "be" : "le") + prid);
            Halted s(be, prid);
            SpiFlash& f = s.core().spi_flash();
            f.data()[0] = 0;
            f.data()[0x180] = 0;
            SpiStub stub;
            const std::vector<uint8_t> src = pattern(128, 3);
            StubRun r = run_stub(s, 0x000100, src, stub);
            EXPECT_EQ(r.erases, 1u);
            ASSERT_EQ(r.pages.size(), 2u);
            EXPECT_EQ(bytes(r.pages[0].data(), 4), (std::vector<uint8_t>{2, 0x00, 0x01, 0x00}));
            EXPECT_EQ(bytes(r.pages[1].data(), 4), (std::vector<uint8_t>{2, 0x00, 0x01, 0x40}));
            EXPECT_EQ(r.pages[0].size(), 68u);  // one transfer: command, address, 64 bytes
            EXPECT_EQ(bytes(f.data() + 0x100, 128), src);
            EXPECT_EQ(f.data()[0], 0xFF);      // the chip erase
            EXPECT_EQ(f.data()[0x180], 0xFF);  // nothing past the source
            EXPECT_EQ(stub.next_address(), 0x180u);
            // The write enable precedes every page; the status register is polled after it.
            const auto& log = f.log;
            EXPECT_EQ(log.front(), (std::vector<uint8_t>{0x06}));
            EXPECT_EQ(log[1], (std::vector<uint8_t>{0x01, 0x00}));

            // The address bytes go most significant first.
            StubRun r2 = run_stub(s, 0x123456, pattern(64, 9), stub);
            ASSERT_EQ(r2.pages.size(), 1u);
            EXPECT_EQ(bytes(r2.pages[0].data(), 4), (std::vector<uint8_t>{2, 0x12, 0x34, 0x56}));
        }
}

TEST(SpiFlashStub, ALaterRunGoesOnWhereTheLastStoppedWithoutErasing)
{
    NEED_TARGET_CODE();
    Halted s(true);
    SpiStub stub;
    run_stub(s, 0, pattern(64, 1), stub);
    SpiFlash& f = s.core().spi_flash();
    s.ram(0x20000, pattern(192, 50));
    {
        MipsCore::Stop st(s.core());
        f.logging = true;
        f.log.clear();
        std::string err;
        ASSERT_TRUE(stub.program(s.core(), 0x80020000u, 192, &err)) << err;
        f.logging = false;
    }
    for (const auto& t : f.log) EXPECT_NE(t[0], 0xC7);
    EXPECT_EQ(bytes(f.data(), 64), pattern(64, 1));
    EXPECT_EQ(bytes(f.data() + 64, 192), pattern(192, 50));
    EXPECT_EQ(stub.next_address(), 256u);
}

// A stub image of our own in a folder: its words and its end offset text.
struct StubFolder {
    std::string dir;
    StubFolder(const std::vector<uint32_t>& words, const std::string& end, bool be)
    {
        char tmpl[] = "/tmp/zor_stub_XXXXXX";
        dir = mkdtemp(tmpl);
        // The image of a MIPS Technologies core (the targets' default PRId).
        const std::string name = SpiStub::image_name(true, be);
        std::ofstream img(dir + "/" + name, std::ios::binary);
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) img.put((char)(w >> (8 * (be ? 3 - i : i))));
        if (!end.empty())
            std::ofstream(dir + "/" + name.substr(0, name.size() - 4) + ".end") << end;
        SpiStub::set_search_path({dir});
    }
    ~StubFolder()
    {
        SpiStub::set_search_path({kStubDir});
        (void)std::system(("rm -rf " + dir).c_str());
    }
};

TEST(SpiFlashStub, MissingDamagedOrEndlessStubsFailWithAReason)
{
    Halted s(true);
    const std::vector<uint32_t> loop = {0x1000FFFFu, 0, 0, 0, 0, 0, 0, 0};  // b . ; nop
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::string end;
        const char* reason;
    } cases[] = {
        {"no image", {}, "", "not found"},
        {"no end file", loop, "", "no usable"},
        {"end beyond the image", loop, "0x100\n", "no usable"},
        {"end never reached", loop, "0x10\n", "did not reach its end"},
        {"an exception", {0x0000000Du, 0, 0, 0, 0, 0}, "0x10\n", "did not reach its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<StubFolder> folder;
        if (c.words.empty())
            SpiStub::set_search_path({"/nonexistent"});
        else
            folder = std::make_unique<StubFolder>(c.words, c.end, true);
        SpiStub stub;
        stub.max_instructions = 100000;
        std::string err;
        MipsCore::Stop st(s.core());
        EXPECT_FALSE(stub.program(s.core(), 0x80020000u, 64, &err));
        EXPECT_NE(err.find(c.reason), std::string::npos) << "[" << err << "]";
        EXPECT_LE(stub.last_instructions(), 100001u);
    }
    SpiStub::set_search_path({kStubDir});
}

// ---- command 31 ------------------------------------------------------------------------------

TEST(HandlerSpiFastProgram, BlocksFromTheDataWindowGoThroughTheStub)
{
    NEED_TARGET_CODE();
    for (bool be : kOrders) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        Halted s(be);
        SpiFlash& f = s.core().spi_flash();
        s.put(kMbMode, 0xB4000000u);
        ASSERT_TRUE(s.command(29));
        s.clear();
        // Two blocks of 100 and 40 bytes: each lands page-aligned after the last, the rest of
        // its last page erased.
        const std::vector<uint8_t> b1 = pattern(100, 1), b2 = pattern(40, 77);
        for (const auto* b : {&b1, &b2}) {
            for (size_t i = 0; i < b->size(); i += 4) {
                uint8_t w[4] = {0xEE, 0xEE, 0xEE, 0xEE};
                for (size_t k = 0; k < 4 && i + k < b->size(); ++k) w[k] = (*b)[i + k];
                s.set_window((unsigned)(i / 4), lw(be, w[0], w[1], w[2], w[3]));
            }
            ASSERT_TRUE(s.command(31, 0xA0010000u, (uint32_t)b->size(), 0, 5));
            EXPECT_EQ(s.word(kMbDone) & 0xFFFF, 0x3333u);
            EXPECT_EQ(s.word(kMbDebug) & (0x1Fu << kDebugExcShift), 0u);
            s.clear();
        }
        EXPECT_EQ(bytes(f.data(), 100), b1);
        EXPECT_EQ(bytes(f.data() + 100, 28), std::vector<uint8_t>(28, 0xFF));
        EXPECT_EQ(bytes(f.data() + 128, 40), b2);
        EXPECT_EQ(f.data()[168], 0xFF);
    }
}

TEST(HandlerSpiFastProgram, WithoutTheStubTheAnswerIsNoCompletion)
{
    Halted s(true);
    SpiStub::set_search_path({"/nonexistent"});
    ASSERT_TRUE(s.command(31, 0xA0010000u, 64));
    EXPECT_NE(s.word(kMbDone) & 0xFFFF, 0x3333u);
    EXPECT_NE(s.word(kMbDebug) & (0x1Fu << kDebugExcShift), 0u);
    s.clear();
    SpiStub::set_search_path({kStubDir});
}

// ---- the parallel-flash stubs -----------------------------------------------------------------

TEST(ParallelFlashStub, ProgramsTheFlashAndCountsS5Down)
{
    NEED_TARGET_CODE();
    for (bool be : kOrders)
        for (bool mips_family : {false, true}) {
            const std::string name =
                std::string("zor_ep_fw_flash") + (mips_family ? "_mips" : "") + (be ? "" : "_le");
            SCOPED_TRACE(name);
            std::ifstream in(kStubDir + "/" + name + ".bin", std::ios::binary);
            ASSERT_TRUE(in);
            const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            const uint32_t done =
                symbol(kTargetBin + "/stubs-elf/" + name + ".elf", "debug_flash_wr_done") -
                0x80000000u;
            NEED_PROGRAMS();
            Halted s(be, ",elf=" + mipssim::program("spin", be));  // a core that executes
            const uint32_t at = 0x10000;  // the stub's RAM (it runs wherever it is placed)
            s.ram(at, image);
            const std::vector<uint8_t> data = pattern(256, 5);
            s.ram(0x20000, data);
            NorFlash& nor = s.core().bus().flash();
            {
                MipsCore::Stop st(s.core());
                MipsCore& c = s.core();
                const unsigned vpe = s.tap().vpe();
                c.set_image(vpe, 0, 16, 0xBFC10000u);  // s0: where to program
                c.set_image(vpe, 0, 18, 0xBFC00000u);  // s2: the flash base
                c.set_image(vpe, 0, 20, 0x80020000u);  // s4: the data
                c.set_image(vpe, 0, 21, 256);          // s5: bytes
                // an instruction channel on the stub's final wait loop
                ASSERT_EQ(c.store(vpe, 0xFF301100u, 4, 0x80000000u + at + done), Access::kOk);
                ASSERT_EQ(c.store(vpe, 0xFF301108u, 4, 0), Access::kOk);
                ASSERT_EQ(c.store(vpe, 0xFF301118u, 4, 1), Access::kOk);
                c.resume(vpe, c.dcr(vpe), c.debug_reg(vpe) & ~kDebugSst, 0x80000000u + at + 4);
            }
            ASSERT_TRUE(s.core().wait_debug(0, 5000));
            EXPECT_EQ(s.reg(21), 0u);
            EXPECT_EQ(s.reg(16), 0xBFC10100u);
            EXPECT_EQ(bytes(nor.data() + 0x10000, 256), data);
            EXPECT_EQ(nor.data()[0x10100], 0xFF);
            EXPECT_EQ(nor.data()[0xAAA], 0xFF);  // the command cycles write nothing
        }
}

}  // namespace
