// GDB downloads and flash programming of a MIPS slot against probesim's core and handler: the
// collection's runs (when they are written out, what reaches RAM), refused packets, the fast
// load by command 16 and its wait, and the flash programming by the project's parallel-flash
// stubs (really executed by the core), by the handler's fast SPI program running the SPI-flash
// stub, and by the handler alone; missing and damaged stubs, and a stub that stops counting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gdb_packets.h"
#include "mips_sim.h"
#include "sleep_hook.h"
#include "spi_stub.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips_download.h"
#include "zor_ep_dbg_mips_flash.h"
#include "zor_ep_global.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

const std::string kStubDir = ZOR_STUB_DIR;        // the project's stub images (may be empty)
const std::string kPrograms = ZOR_MIPS_PROGRAMS;  // the MIPS test programs (may be missing)
// kseg1 is the unmapped, uncached window on physical memory: 0xA0002000 is physical 0x2000, so a
// packet's address less kKseg1 is the index into ram(). In the same way the flash address
// 0xBFC00000 is physical 0x1FC00000.
constexpr unsigned kKseg1 = 0xA0000000u;
constexpr unsigned kFlashBase = 0xBFC00000u;
constexpr unsigned kFlashPhys = 0x1FC00000u;
constexpr unsigned kSpiCtl = 0xB4000000u;
constexpr unsigned kRamLo = 0x100000, kRamHi = 0x1FFFFF;  // the MC region for the stubs

// The stubs and the test programs exist only where the MIPS cross compilers are.
bool have_stubs_and_programs()
{
    // One stub and one program stand for the whole set; the little-endian and SPI files are not
    // looked for here.
    return !kStubDir.empty() && std::ifstream(kStubDir + "/zor_ep_fw_flash_mips.bin").good() &&
           std::ifstream(kPrograms + "/spin-be.elf").good();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself.
#define NEED_STUBS()                                                                         \
    do {                                                                                     \
        if (!have_stubs_and_programs())                                                      \
            GTEST_SKIP() << "no MIPS cross compilers: the stubs and programs are not built"; \
    } while (0)

std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the later bytes, so byte
    // 256 is seed + 1 where byte 0 is seed, and a block written to the wrong place is noticed.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + seed + i / 251) & 0xFF);
    return v;
}

std::string packet(char letter, unsigned addr, const std::vector<unsigned char>& b)
{
    return gdb_write_packet(letter != 'M', addr, b);
}

void write_file(const std::string& path, const std::vector<unsigned char>& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
}

// What a stub run's 100 ms pause stands for: the stub programs its block (`per_block`
// halfwords, the last block the rest of `total`), seen in the flash's program count; bounded in
// real time for a stub that does not.
zor_test::sleep_hook::action_fn stub_programs(Sim& sim, size_t per_block, size_t total)
{
    // The count reached so far is kept behind a shared pointer: it has to outlive this call and
    // carry over from pause to pause, also in copies of the action.
    auto base = std::make_shared<size_t>(sim.probe().core(0)->bus().flash().programs());
    const size_t first = *base;
    return [&sim, base, per_block, total, first](unsigned ms) {
        if (ms != 100) return;
        const probesim::NorFlash& nor = sim.probe().core(0)->bus().flash();
        // The target grows by a block at each pause but stops at first + total, so a short last
        // block, or a pause after the end, does not run into the deadline.
        const size_t want = std::min(*base + per_block, first + total);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (nor.programs() < want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        *base = nor.programs();
    };
}

// Where `got` first differs from `want` (want.size() when it holds all of it).
size_t first_difference(const unsigned char* got, const std::vector<unsigned char>& want)
{
    size_t i = 0;
    while (i < want.size() && got[i] == want[i]) ++i;
    return i;
}

// The slot's first read/write MC region for the life of the object (declared after the Sim, so
// that it is released before the slot is reset).
struct McRegion {
    McRegion(unsigned lo, unsigned hi)
    {
        ZOR_ADDR_LINK* n = zor_ep_addrlink_create(&config[0].mc_header);
        EXPECT_NE(n, nullptr);
        if (n == nullptr) return;
        n->addr_base = lo;
        n->addr_top = hi;
        n->attrib = 0;
    }
    ~McRegion()
    {
        // The loop takes the head until the list is empty, so regions in the list besides the
        // object's own go too.
        while (config[0].mc_header != nullptr) {
            ZOR_ADDR_LINK* n = config[0].mc_header;
            (void)zor_ep_addrlink_del(&config[0].mc_header, &n);
        }
    }
    // A copy's destructor would empty the slot's list while the other object still counts on its
    // region.
    McRegion(const McRegion&) = delete;
    McRegion& operator=(const McRegion&) = delete;
};

// Each test works in a temporary folder of its own, because the flash driver looks for its stub
// files in the working folder: what a test writes there decides which stub is found, if any. The
// usual course is a Sim, bring_up, the config fields, then packets or program(), and at last a
// look at RAM, flash or the recorded commands.
class Download : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        char tmpl[] = "/tmp/zor_dl_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        buf_.assign(1 << 16, '\0');
        // Set anew for each test, as the search path belongs to the class and
        // AnSpiStubThatFailsEndsTheProgrammingAtOnce points it to a folder that does not exist.
        probesim::SpiStub::set_search_path({kStubDir});
    }
    void TearDown() override
    {
        // The process has to leave the folder before it is removed, or the next SetUp would start
        // in a deleted folder, where getcwd fails.
        ASSERT_EQ(chdir(old_), 0);
        (void)std::system(("rm -rf " + dir_).c_str());
    }

    // The slot initialised and served by the handler; afterwards the working folder is the
    // test's own (no stubs in it unless the test puts them there).
    void bring_up(Sim& sim, bool big, const std::string& more = "")
    {
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        sim.targets({std::string("0:mips,endian=") + (big ? "be" : "le") + more});
        config[0].ejtag_endian = big;
        config[0].instr_addr_bp_chs = 0;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // Drops what the initialisation recorded, so that commands() lists only what the test
        // itself causes.
        sim.clear();
    }
    void bring_up_running(Sim& sim, bool big)
    {
        // The parallel-flash stubs are executed by the core, so it is given a program to run, of
        // its own byte order. The ELF file exists only with the cross compilers, which is why
        // callers check NEED_STUBS first.
        bring_up(sim, big, ",elf=" + kPrograms + "/spin-" + (big ? "be" : "le") + ".elf");
    }
    static unsigned char* ram(Sim& sim) { return sim.probe().core(0)->bus().ram(); }
    static unsigned char* nor(Sim& sim) { return sim.probe().core(0)->bus().flash().data(); }
    static unsigned char* spi(Sim& sim) { return sim.probe().core(0)->spi_flash().data(); }

    // A download packet through the back-end's entry; the reply ("<taken>" when none was set).
    std::string download(const std::string& text, BOOL* taken = nullptr)
    {
        std::vector<char> rec(text.begin(), text.end());
        rec.push_back('\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        // A length that no reply has: if it is still negative afterwards, the back-end set no
        // reply and the result is "<taken>". An answer of "OK" sets it to 2.
        req.send_len = -2;
        BOOL r = 0;
        last_out_ = captured([&] { r = zor_ep_dbg_fast_download_mips(&req); });
        if (taken) *taken = r;
        if (req.send_len < 0) return "<taken>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }
    static std::vector<unsigned> commands(Sim& sim)
    {
        std::vector<unsigned> v;
        // Writes of 0 to the command word are left out, as only a non-zero value counts as a
        // command here. The list keeps the order of the writes.
        for (const auto& [a, val] : sim.word_writes())
            if (a == ZOR_EP_PMEM_CMD_WORD && val != 0) v.push_back(val);
        return v;
    }
    std::string image_file(const std::vector<unsigned char>& b)
    {
        const std::string p = dir_ + "/image.bin";
        write_file(p, b);
        return p;
    }
    void copy_stub(const std::string& name)
    {
        write_file(dir_ + "/" + name, read_file(kStubDir + "/" + name));
    }
    // Erases and programs the flash as the initialisation does.
    BOOL program(const std::string& image, bool spi_flash)
    {
        const zor_ep_conf& c = config[0];
        BOOL ok = 0;
        last_out_ = captured([&] {
            // The SPI flash is addressed by its controller's base and has 0 as the driver's third
            // argument; the parallel flash has flash_base for both. The && keeps the driver from
            // running after an erase that failed.
            const unsigned fb = spi_flash ? c.flash_ctl_base : c.flash_base;
            ok = zor_ep_dbg_mips_flash_ers_chip(fb) &&
                 zor_ep_dbg_mips_flash_driver(image.c_str(), fb, spi_flash ? 0 : c.flash_base);
        });
        return ok;
    }

    char old_[4096] = {};
    std::string dir_;
    std::vector<char> buf_;
    std::string last_out_;
};

// ---- the collection -------------------------------------------------------------------------

TEST_F(Download, WhenGatheredPacketsReachRam)
{
    constexpr unsigned kAt = 0x2000;
    struct Pkt {
        char letter;
        unsigned off;
        unsigned len;
        bool gathered;  // answered "OK" by the collection; else written at once
    };
    // A packet that continues no write before it is written at once and answered from the
    // write; from the packet that continues it on, the range is gathered.
    struct {
        // In the 64 kHz row the first packet is written at once (4 bytes in RAM), the second is
        // gathered (still 4), and the third, gathered in turn, first has the second written out
        // (8). At 8 MHz the second and third wait together, so RAM stays at 4. A packet at offset
        // 16 ends the run and is itself written at once, with the gap from 8 to 15 left untouched.
        // An "X" packet that goes on after an "M" counts as a new start, although its address
        // continues the range.
        const char* name;
        int tck;
        std::vector<Pkt> packets;
        std::vector<unsigned> in_ram;  // bytes from kAt in RAM after each packet
    } rows[] = {
        {"64 kHz: every packet writes out the one before",
         255,
         {{'M', 0, 4, false}, {'M', 4, 4, true}, {'M', 8, 3, true}},
         {4, 4, 8}},
        {"8 MHz: a continuous range is gathered",
         1,
         {{'M', 0, 4, false}, {'M', 4, 4, true}, {'M', 8, 3, true}},
         {4, 4, 4}},
        {"a packet that does not continue the run writes it out",
         1,
         {{'M', 0, 4, false}, {'M', 4, 4, true}, {'M', 16, 4, false}},
         {4, 4, 8}},
        {"a run keeps one payload form",
         1,
         {{'M', 0, 5, false}, {'X', 5, 6, false}, {'X', 11, 2, true}},
         {5, 11, 11}},
        {"an empty packet opens no run",
         1,
         {{'X', 0x40, 0, true}, {'X', 0, 3, false}, {'X', 3, 3, true}},
         {0, 3, 3}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        bring_up(sim, true);
        config[0].tck_freq = r.tck;
        unsigned char* m = ram(sim);
        // 0xEE marks bytes no packet has written yet; the check of the byte just past in_ram
        // relies on it to show that nothing more has arrived.
        std::memset(m + kAt, 0xEE, 0x100);
        std::vector<unsigned char> mirror(0x100, 0xEE);
        for (size_t i = 0; i < r.packets.size(); ++i) {
            const Pkt& p = r.packets[i];
            const std::vector<unsigned char> b = pattern(p.len, 0x20 + p.off);
            BOOL taken = 0;
            EXPECT_EQ(download(packet(p.letter, kKseg1 + kAt + p.off, b), &taken),
                      p.gathered ? "<taken>" : "OK")
                << i;
            EXPECT_EQ(taken != 0, p.gathered) << i;
            // The mirror takes each packet at once, while RAM may lag behind it. Until the final
            // write-out they have to agree only up to in_ram, and after it over the whole range.
            std::copy(b.begin(), b.end(), mirror.begin() + p.off);
            for (unsigned k = 0; k < r.in_ram[i]; ++k) EXPECT_EQ(m[kAt + k], mirror[k]) << i;
            EXPECT_EQ(m[kAt + r.in_ram[i]], 0xEE) << i;
        }
        (void)captured([] { (void)zor_ep_dbg_wr_data2memory(); });
        EXPECT_EQ(std::vector<unsigned char>(m + kAt, m + kAt + 0x100), mirror);
    }
}

TEST_F(Download, RefusedPacketsAreAnsweredE01AndNotGathered)
{
    Sim sim;
    bring_up(sim, true);
    // "a short payload" gives three bytes where four are promised. "a short X payload" has two, as
    // the '}' at its end is an escape character with nothing after it.
    struct {
        const char* name;
        std::string text;
        bool tck;
    } rows[] = {
        {"TCK off", "Ma0002000,2:aabb", false},          {"no length", "Ma0002000:aabb", true},
        {"a short payload", "Ma0002000,4:aabbcc", true}, {"not hex", "Ma0002000,2:aaxb", true},
        {"a short X payload", "Xa0002000,4:ab}", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        config[0].tck_enable = r.tck;
        BOOL taken = 1;
        EXPECT_EQ(download(r.text, &taken), "E01");
        EXPECT_FALSE(taken);
        EXPECT_FALSE(config[0].dbg_load_mem.collect_flag);
    }
    config[0].tck_enable = 1;
}

TEST_F(Download, BytesBeyondThePromisedLengthStayOutOfTheRun)
{
    Sim sim;
    bring_up(sim, true);
    unsigned char* m = ram(sim);
    std::memset(m + 0x2000, 0xEE, 16);
    EXPECT_EQ(download("Ma0002000,2:a1b2c3d4"), "OK");  // written on its own
    // Continues at 2002, the start plus the promised 2 bytes and not the 4 that came, and is
    // therefore gathered as the next part of the range.
    EXPECT_EQ(download("Ma0002002,2:e5f6"), "<taken>");
    (void)captured([] { (void)zor_ep_dbg_wr_data2memory(); });
    const std::vector<unsigned char> want = {0xA1, 0xB2, 0xE5, 0xF6, 0xEE};
    EXPECT_EQ(std::vector<unsigned char>(m + 0x2000, m + 0x2005), want);
}

// ---- the fast load ----------------------------------------------------------------------------

TEST_F(Download, AFastLoadStoresTheRunWithOneCommand)
{
    for (bool big : {true, false})
        for (char letter : {'M', 'X'})
            for (unsigned off : {0u, 1u, 3u}) {
                SCOPED_TRACE(std::string(big ? "be " : "le ") + letter + std::to_string(off));
                Sim sim;
                bring_up(sim, big);
                config[0].fast_load_en = 1;
                unsigned char* m = ram(sim);
                std::memset(m + 0x3000, 0xEE, 0x80);
                // '}' and '#' among the bytes: "X" escapes them
                std::vector<unsigned char> a = pattern(13, 0x7D), b = pattern(22, 0x23);
                a[2] = '}';
                b[5] = '#';
                // The first packet goes out on its own; the run from the second on.
                EXPECT_EQ(download(packet(letter, kKseg1 + 0x3000 + off, a)), "OK");
                // The gathered run of 22 bytes starts at 0x300D, 0x300E or 0x3010 for the offsets
                // 0, 1 and 3. That gives a head of 3 bytes with a tail of 3, a head of 2 with no
                // tail, and an aligned start with a tail of 2, so both ends of a load are covered.
                EXPECT_EQ(download(packet(letter, kKseg1 + 0x3000 + off + 13, b)), "<taken>");
                sim.clear();
                BOOL ok = 0;
                (void)captured([&] { ok = zor_ep_dbg_wr_data2memory(); });
                EXPECT_TRUE(ok);
                EXPECT_EQ(commands(sim), std::vector<unsigned>{ZOR_EP_MIPS_CMD_FILL});
                // All 0x80 bytes are compared, so a load that spills over the end of the run shows
                // up as a lost 0xEE.
                std::vector<unsigned char> want(0x80, 0xEE);
                std::copy(a.begin(), a.end(), want.begin() + off);
                std::copy(b.begin(), b.end(), want.begin() + off + 13);
                EXPECT_EQ(std::vector<unsigned char>(m + 0x3000, m + 0x3080), want);
            }
}

TEST_F(Download, TheFastLoadWaitsFourLimits)
{
    struct {
        const char* name;
        long answer_after;  // unanswered reads of the done word; -1 never
        BOOL ok;
    } rows[] = {
        {"answered after 3 limits", 3 * Sim::kTmOut, 1},
        {"answered in the last read", 4 * Sim::kTmOut - 1, 1},
        {"never answered", -1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        bring_up(sim, true);
        config[0].fast_load_en = 1;
        EXPECT_EQ(download("Ma0002ffc,4:00000000"), "OK");  // on its own: the run follows
        EXPECT_EQ(download("Ma0003000,4:01020304"), "<taken>");
        const unsigned long from = script().done_reads;
        script().done = [&](unsigned long reads) -> long long {
            // With answer_after = 4 * kTmOut - 1, the reads up to that number return 0, and read 4
            // * kTmOut, the last one allowed, returns -1, which leaves the answer to the simulated
            // handler.
            const long n = static_cast<long>(reads - from);
            return r.answer_after >= 0 && n > r.answer_after ? -1 : 0;
        };
        zor_test::sleep_hook sleeps;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_wr_data2memory(); });
        // The lambda holds r and from by reference, so it has to go before they do.
        script().done = nullptr;
        EXPECT_EQ(ok, r.ok) << out;
        EXPECT_EQ(has(out, "Fast load time out , no response!"), !r.ok) << out;
        // a 2 ms pause after every unanswered read
        const size_t pauses = r.answer_after >= 0 ? static_cast<size_t>(r.answer_after)
                                                  : static_cast<size_t>(4 * Sim::kTmOut);
        EXPECT_GE(std::count(sleeps.calls().begin(), sleeps.calls().end(), 2u),
                  static_cast<long>(pauses));
    }
}

// ---- flash programming ------------------------------------------------------------------------

TEST_F(Download, TheParallelFlashStubProgramsTheImage)
{
    NEED_STUBS();
    for (bool big : {true, false})
        for (bool little_words : {false, true}) {
            SCOPED_TRACE(std::string(big ? "be" : "le") +
                         (little_words ? " halfword-swapped" : ""));
            Sim sim;
            bring_up_running(sim, big);
            zor_ep_conf& c = config[0];
            c.flash_type = 0;
            c.flash_base = kFlashBase;
            c.flash_little = little_words;
            c.dbg_xm_max_size = 0x1000;
            McRegion region(kRamLo, kRamHi);
            copy_stub(big ? "zor_ep_fw_flash_mips.bin" : "zor_ep_fw_flash_mips_le.bin");
            const std::vector<unsigned char> img = pattern(0x2803, 9);  // 3 blocks and 3 bytes
            // A block of 0x1000 bytes is 2048 halfwords. The image of 0x2803 bytes is padded to
            // 2561 words, 5122 halfwords, so the pauses last until the flash has counted 2048,
            // 4096 and 5122 programs.
            zor_test::sleep_hook sleeps(stub_programs(sim, 0x1000 / 2, (img.size() + 3) / 4 * 2));
            ASSERT_TRUE(program(image_file(img), false)) << last_out_;
            EXPECT_TRUE(has(last_out_, "Download flash driver finish!")) << last_out_;
            EXPECT_TRUE(has(last_out_, "Download image file to flash success!!!")) << last_out_;
            // The image has an odd length, so the swapping loop leaves its last byte alone. Only
            // when the 0xFF has been added does that byte have a partner: a last byte B6 and its
            // padding end up as FF B6.
            std::vector<unsigned char> want = img;
            if (little_words)
                for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
            want.push_back(0xFF);  // the last word's padding
            if (little_words) std::swap(want[want.size() - 2], want[want.size() - 1]);
            EXPECT_EQ(std::vector<unsigned char>(nor(sim), nor(sim) + want.size()), want);
            EXPECT_EQ(nor(sim)[want.size()], 0xFF);
        }
}

TEST_F(Download, TheSpiFlashIsProgrammedThroughTheHandler)
{
    NEED_STUBS();
    // 800 bytes a block is no whole number of the handler's 64-byte pages
    for (unsigned xm : {0x1000u, 800u})
        for (bool big : {true, false}) {
            SCOPED_TRACE(std::string(big ? "be " : "le ") + std::to_string(xm));
            Sim sim;
            bring_up_running(sim, big);
            zor_ep_conf& c = config[0];
            c.flash_type = 1;
            c.flash_ctl_base = kSpiCtl;
            c.dbg_xm_max_size = xm;
            McRegion region(kRamLo, kRamHi);
            // The driver needs the stub file to be there; the handler runs it.
            const std::string stub =
                big ? "zor_ep_fw_spi_flash_mips" : "zor_ep_fw_spi_flash_mips_le";
            copy_stub(stub + ".bin");
            copy_stub(stub + ".end");
            // 0x2005 bytes are two blocks of 0x1000 and 5 bytes, or ten blocks of 800 and 197
            // bytes. As 800 is 12 pages and 32 bytes, every second block begins in the middle of a
            // page.
            const std::vector<unsigned char> img = pattern(0x2005, 3);
            ASSERT_TRUE(program(image_file(img), true)) << last_out_;
            EXPECT_TRUE(has(last_out_, "Download image file to flash success!!!")) << last_out_;
            EXPECT_EQ(first_difference(spi(sim), img), img.size());
            EXPECT_EQ(commands(sim).front(), ZOR_EP_MIPS_CMD_SPI_ERASE);
        }
}

TEST_F(Download, AnSpiBlockEndsOnTheLowerHalfAlone)
{
    struct {
        const char* name;
        unsigned done;
        bool ok;
    } rows[] = {
        {"0x3333 under 0x5555", 0x55553333u, true},
        {"0x3333 under anything", 0x12343333u, true},
        {"0x3333 alone", 0x00003333u, true},
        {"answered without 0x3333", 0x55550000u, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        bring_up(sim, true);
        zor_ep_conf& c = config[0];
        c.flash_type = 1;
        c.flash_ctl_base = kSpiCtl;
        McRegion region(kRamLo, kRamHi);
        // One byte is enough, as the driver only needs the file to be there and the done word is
        // scripted; so the test does without the cross compilers.
        write_file(dir_ + "/zor_ep_fw_spi_flash_mips.bin", {0});
        const std::string img = image_file(pattern(64, 1));
        script().done = [&](unsigned long) -> long long { return r.done; };
        // a Debug word without exception bits: the handler took none
        script().word = [](unsigned addr) -> long long {
            return addr == ZOR_EP_PMEM_DEBUG_WORD ? 0x40000000 : -1;
        };
        zor_test::sleep_hook sleeps;
        BOOL ok = 0;
        // The driver is called directly and not through program(), so that the scripted done word
        // is not met by an erase first.
        last_out_ = captured([&] { ok = zor_ep_dbg_mips_flash_driver(img.c_str(), kSpiCtl, 0); });
        script().done = nullptr;
        script().word = nullptr;
        EXPECT_EQ(ok != 0, r.ok) << last_out_;
        EXPECT_EQ(has(last_out_, "SPI flash fast program error , no response!"), !r.ok);
        // the first block's wait: every 10 ms, at most 16 limits
        const auto tens = std::count(sleeps.calls().begin(), sleeps.calls().end(), 10u);
        // 0x55550000 is not 0, but its lower half is not 0x3333 either, so the driver waits out
        // all 16 limits. The good values are accepted at the first read, before a 10 ms pause is
        // made.
        EXPECT_EQ(tens, r.ok ? 0 : 16 * Sim::kTmOut);
    }
}

TEST_F(Download, AnSpiStubThatFailsEndsTheProgrammingAtOnce)
{
    Sim sim;
    bring_up(sim, true);
    zor_ep_conf& c = config[0];
    c.flash_type = 1;
    c.flash_ctl_base = kSpiCtl;
    McRegion region(kRamLo, kRamHi);
    write_file(dir_ + "/zor_ep_fw_spi_flash_mips.bin", {0});
    probesim::SpiStub::set_search_path({"/nonexistent"});  // probesim finds no stub to run
    zor_test::sleep_hook sleeps;
    EXPECT_FALSE(program(image_file(pattern(64, 1)), true));
    EXPECT_TRUE(has(last_out_, "SPI flash fast program error , the handler took an exception!"))
        << last_out_;
    // The exception has to end the wait by itself: a driver that looked at the done word alone
    // would go on pausing up to its 16 limits.
    EXPECT_LT(sleeps.calls().size(), 10u);
}

TEST_F(Download, WithoutRamTheHandlerProgramsTheFlashAlone)
{
    for (bool spi_flash : {false, true}) {
        SCOPED_TRACE(spi_flash ? "SPI" : "parallel");
        Sim sim;
        // No McRegion is set up after this, and that is what makes the driver fall back on the
        // handler's own programming commands.
        bring_up(sim, true);
        zor_ep_conf& c = config[0];
        c.flash_type = spi_flash ? 1 : 0;
        c.flash_base = kFlashBase;
        c.flash_ctl_base = kSpiCtl;
        c.dbg_xm_max_size = 0x400;  // blocks of 32 bytes
        write_file(
            dir_ + (spi_flash ? "/zor_ep_fw_spi_flash_mips.bin" : "/zor_ep_fw_flash_mips.bin"),
            {0});
        const std::vector<unsigned char> img = pattern(77, 0x80);  // sign-extended bytes among them
        ASSERT_TRUE(program(image_file(img), spi_flash)) << last_out_;
        EXPECT_TRUE(has(last_out_, "No writeable memory for flash driver!!!")) << last_out_;
        EXPECT_TRUE(has(last_out_, "Download image file to flash success!!!")) << last_out_;
        const unsigned char* f = spi_flash ? spi(sim) : nor(sim);
        EXPECT_EQ(std::vector<unsigned char>(f, f + img.size()), img);
        // 77 bytes in blocks of 32 are 32 + 32 + 13, hence three program commands.
        const std::vector<unsigned> cmds = commands(sim);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(),
                             spi_flash ? ZOR_EP_MIPS_CMD_SPI_PROG : ZOR_EP_MIPS_CMD_FLASH_SEC_PROG),
                  3);
    }
}

TEST_F(Download, MissingOrUnusableStubsLeaveTheFlashAlone)
{
    struct {
        const char* name;
        std::vector<unsigned char> stub;  // empty: no file
        bool file;
    } rows[] = {
        {"no stub file", {}, false},
        {"an empty stub", {}, true},
        {"a stub without an entry point", {1, 2, 3, 4, 5}, true},
        {"a stub above 64 KB", std::vector<unsigned char>(64 * 1024 + 4, 0), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        bring_up(sim, true);
        zor_ep_conf& c = config[0];
        c.flash_type = 0;
        c.flash_base = kFlashBase;
        McRegion region(kRamLo, kRamHi);
        // The rows share the test's folder, so the file of the row before has to go first.
        std::remove((dir_ + "/zor_ep_fw_flash_mips.bin").c_str());
        if (r.file) write_file(dir_ + "/zor_ep_fw_flash_mips.bin", r.stub);
        const std::string img = image_file(pattern(64, 1));
        sim.clear();
        BOOL ok = 1;
        last_out_ = captured(
            [&] { ok = zor_ep_dbg_mips_flash_driver(img.c_str(), kFlashBase, kFlashBase); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(has(last_out_, "open flash driver file error,didn't execute flash driver!!!"))
            << last_out_;
        // A bad stub is not treated like missing RAM: the driver gives up instead of turning to
        // the handler's programming commands, so no command at all may be seen.
        EXPECT_TRUE(commands(sim).empty());
    }
}

TEST_F(Download, AStubThatStopsCountingIsGivenUp)
{
    // The stub is made by hand below, but bring_up_running still needs spin-be.elf.
    NEED_STUBS();
    Sim sim;
    bring_up_running(sim, true);
    zor_ep_conf& c = config[0];
    c.flash_type = 0;
    c.flash_base = kFlashBase;
    McRegion region(kRamLo, kRamHi);
    // A header, then "b ." with its delay slot: it never touches s5.
    write_file(dir_ + "/zor_ep_fw_flash_mips.bin",
               {0x5A, 0x4F, 0x52, 0x46, 0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0});
    // The stub_programs action is left out on purpose: this stub programs nothing, so each 100 ms
    // pause would run to the 5 second deadline.
    zor_test::sleep_hook sleeps;
    EXPECT_FALSE(program(image_file(pattern(64, 1)), false));
    EXPECT_TRUE(has(last_out_, "Flash driver stopped programming , exit flash driver program!!!"))
        << last_out_;
    const auto breaks = std::count(sleeps.calls().begin(), sleeps.calls().end(), 100u);
    EXPECT_GE(breaks, ZOR_EP_MIPS_STUB_STALL_MAX);
    // The image is a single block, so there is one stall to count; the upper limit shows that the
    // driver does not begin counting again.
    EXPECT_LE(breaks, ZOR_EP_MIPS_STUB_STALL_MAX + 2);
}

}  // namespace
