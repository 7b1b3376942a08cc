// MIPS target memory against probesim's core and handler: "m", "M" and "X" at every alignment
// in both byte orders checked byte for byte against the core's RAM, the fast load's layout of
// the same bytes, probe-memory reads, EJTAG DMA pieces, the IMEM merge, the cache and TLB
// commands by model, qCRC against the RAM's CRC and the hardware breakpoint discovery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gdb_packets.h"
#include "mips_sim.h"
#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

// Physical offset into the buffer that `ram()` returns. The same byte is 0xA0001000 in packets
// built on `kKseg1` and 0x80001000 in the DMA tests.
constexpr unsigned kRamBase = 0x1000;     // physical
constexpr unsigned kKseg1 = 0xA0000000u;  // the uncached view the packets use
// Above anything `bytes_for` makes for lengths up to 8 (its highest byte is '}', 0x7D), so a byte
// that was left unwritten or overwritten by mistake cannot pass for a right one.
constexpr unsigned char kFill = 0xEE;     // what RAM holds around a write

// Fixture for the tests below. A test builds its own `Sim`, brings the slot up with `bring_up` or
// by setting `config[0]` itself, sends packets through `packet` and then compares the reply with
// the simulated core's RAM and with the recorded mailbox traffic.
class Mem : public testing::Test {
   protected:
    // The old directory is saved before the change, because the working directory belongs to the
    // whole process and `TearDown` has to put it back for the tests that follow.
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        // One reply buffer of 1 MiB serves each packet of a test. `packet` hands over just the
        // pointer and no capacity, so it has to hold the longest reply: a read of 0x20000 bytes
        // needs 0x40000 hex digits.
        buf_.assign(1 << 20, '\0');
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    // probesim with one core of `target`, the slot initialised and served by the handler.
    void bring_up(Sim& sim, const std::string& target, bool big)
    {
        // The settings are written after the target is made and before `zor_ep_dbg_init`, which
        // runs with the byte order it finds in `config[0]`. The `ASSERT_TRUE` below leaves with a
        // plain return, so this helper has to return void.
        sim.targets({target});
        config[0].ejtag_endian = big;
        config[0].instr_addr_bp_chs = 0;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
    }
    // Indexed by physical address. The memory belongs to the simulator, so the pointer is taken
    // after `targets()` and must not outlive `sim`.
    uint8_t* ram(Sim& sim) { return sim.probe().core(0)->bus().ram(); }

    // Runs a packet through the dispatch entry `fn`; returns the reply ("<none>" for none).
    template <typename Fn>
    std::string packet(const std::string& text, Fn fn, BOOL* result = nullptr)
    {
        // The packet is copied into writable storage and terminated with a NUL that `rec_len` does
        // not count. The length comes from the string, so the binary bytes of an "X" packet do not
        // cut it short.
        std::vector<char> rec(text.begin(), text.end());
        rec.push_back('\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        req.send_len = -2;
        BOOL r = 0;
        // The output is replaced with each packet, so a check on `last_out_` has to come before
        // the next call of `packet`.
        last_out_ = captured([&] { r = fn(&req); });
        if (result) *result = r;
        if (req.send_len < 0) return "<none>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }
    // The command codes written to the command word, in order.
    static std::vector<unsigned> commands(Sim& sim)
    {
        // Zeros written to the command word are dropped, so the result lists the commands alone.
        // It covers everything since the last `sim.clear()`, and callers clear first to keep the
        // traffic of the initialisation out.
        std::vector<unsigned> v;
        for (const auto& [a, val] : sim.word_writes())
            if (a == ZOR_EP_PMEM_CMD_WORD && val != 0) v.push_back(val);
        return v;
    }

    char old_[4096] = {};
    std::vector<char> buf_;
    std::string last_out_;
};

// The length in the head is passed apart from the bytes; nothing here makes them agree, so the
// caller passes `n` equal to the size of `b`.
std::string m_packet(unsigned addr, size_t n, const std::vector<unsigned char>& b)
{
    return gdb_write_head(false, addr, n) + gdb_hex(b);
}

std::string x_packet(unsigned addr, size_t n, const std::vector<unsigned char>& b)
{
    return gdb_write_head(true, addr, n) + gdb_binary(b);
}

// Distinct bytes, with the ones "X" must escape among them.
std::vector<unsigned char> bytes_for(unsigned off, unsigned len)
{
    // Positions 1, 4 and 7 take a special character, chosen by position plus offset so that they
    // rotate from one alignment to the next. Offset 0, length 8 gives 11 '#' 33 44 '}' 66 77 '*';
    // at offset 1 the first special is '$' instead of '#'.
    std::vector<unsigned char> b(len);
    const unsigned char special[] = {'}', '#', '$', '*'};
    for (unsigned i = 0; i < len; ++i)
        b[i] =
            i % 3 == 1 ? special[(i + off) % 4] : static_cast<unsigned char>(0x11 * (i + 1) + off);
    return b;
}

// ---- M and X of the same bytes -----------------------------------------------------------

TEST_F(Mem, MAndXStoreExactlyTheBytesSentAtEveryAlignment)
{
    // One simulator per byte order serves 4 offsets, 8 lengths and 2 packet kinds, 64 writes in
    // all.
    for (const char* order : {"be", "le"}) {
        SCOPED_TRACE(order);
        const bool big = std::string(order) == "be";
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, std::string("0:mips,endian=") + order, big);
        uint8_t* r = ram(sim);
        for (unsigned off = 0; off < 4; ++off)
            for (unsigned len = 1; len <= 8; ++len)
                for (bool x : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "offset " << off << " length " << len << (x ? " X" : " M"));
                    // Refilled for each case, otherwise the bytes of the case before could satisfy
                    // this one. The largest case ends at 3 + 8 = 11, so at least 5 of the 16 bytes
                    // after the data must still hold the fill.
                    std::memset(r + kRamBase, kFill, 16);
                    const auto b = bytes_for(off, len);
                    const unsigned a = kKseg1 + kRamBase + off;
                    const std::string p = x ? x_packet(a, len, b) : m_packet(a, len, b);
                    EXPECT_EQ(packet(p, x ? zor_ep_dbg_up_x : zor_ep_dbg_up_m), "OK") << last_out_;
                    std::vector<unsigned char> want(16, kFill);
                    // The expected image is the fill with the sent bytes laid over it at the
                    // offset. It does not depend on the byte order: a packet lists bytes by
                    // address, so both orders must give the same RAM.
                    std::copy(b.begin(), b.end(), want.begin() + off);
                    EXPECT_EQ(gdb_hex(std::vector<unsigned char>(r + kRamBase, r + kRamBase + 16)),
                              gdb_hex(want));
                    // ... and "m" reads them back as they were sent
                    char m[32];
                    // Offset 3 and length 5 gives "ma0001003,5". Reading back through the handler
                    // checks the read path at the same alignment, which the direct look at RAM
                    // does not touch.
                    std::snprintf(m, sizeof m, "m%x,%x", a, len);
                    EXPECT_EQ(packet(m, zor_ep_dbg_m), gdb_hex(b));
                }
    }
}

// The fast load (command 16, option 0) takes its head and tail bytes shifted in from the right
// and never swapped, and whole words as the core stores them: probesim stores the same bytes.
TEST_F(Mem, TheFastLoadLayoutStoresTheSameBytes)
{
    for (const char* order : {"be", "le"}) {
        SCOPED_TRACE(order);
        const bool big = std::string(order) == "be";
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, std::string("0:mips,endian=") + order, big);
        uint8_t* r = ram(sim);
        for (unsigned off = 0; off < 4; ++off)
            for (unsigned len = 1; len <= 8; ++len) {
                SCOPED_TRACE(testing::Message() << "offset " << off << " length " << len);
                std::memset(r + kRamBase, kFill, 16);
                const auto b = bytes_for(off, len);
                const unsigned a = kKseg1 + kRamBase + off;
                // Up to three kinds of word are built: a head up to the next word boundary, whole
                // words, and a tail. Offset 3 with length 6 gives one head byte, one word of four
                // bytes and one tail byte, so three words.
                std::vector<unsigned> words;
                unsigned i = 0;
                // Takes the next `n` bytes, the first ending up most significant, and leaves them
                // right-aligned. At offset 1 and length 2 the bytes 12 24 become 0x00001224 in
                // both byte orders.
                auto shifted = [&](unsigned n) {
                    unsigned v = 0;
                    for (unsigned k = 0; k < n; ++k) v = (v << 8) | b[i++];
                    words.push_back(v);
                };
                // The minimum covers a load that ends before the boundary: offset 1 with length 2
                // has room for three head bytes but takes two, and then neither the loop nor the
                // tail adds a word.
                if (off != 0) shifted(std::min(4 - off, len));
                // `i` never passes `len`, so this unsigned difference cannot wrap round.
                while (len - i >= 4) {
                    const unsigned v = (unsigned{b[i]} << 24) | (unsigned{b[i + 1]} << 16) |
                                       (unsigned{b[i + 2]} << 8) | b[i + 3];
                    // The word is put together most significant byte first and swapped for a
                    // little-endian core. The bytes 11 23 33 44 go out as 0x11233344 for "be" and
                    // as 0x44332311 for "le".
                    words.push_back(big ? v : zor_ep_big2little(v));
                    i += 4;
                }
                if (i < len) shifted(len - i);
                // The data goes into the window before the command is given, since the handler
                // takes it from there once the command starts.
                spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words.data(),
                               static_cast<unsigned>(words.size()), TRUE};
                ASSERT_TRUE(zor_ep_probe_wr_addr_inc(&sec));
                // The count is in bytes, not in window words: the load at offset 3 with length 6
                // fills three words but passes 6. The handler needs count and address together to
                // tell how many bytes the head and the tail hold.
                const zor_ep_mips_word w[] = {{ZOR_EP_PMEM_COUNT_WORD, len},
                                              {ZOR_EP_PMEM_ADDR_WORD, a},
                                              {ZOR_EP_PMEM_OPTION_WORD, 0}};
                EXPECT_EQ(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_FILL, 16, 0, w, 3),
                          ZOR_EP_MIPS_ANSWERED);
                std::vector<unsigned char> want(16, kFill);
                std::copy(b.begin(), b.end(), want.begin() + off);
                EXPECT_EQ(gdb_hex(std::vector<unsigned char>(r + kRamBase, r + kRamBase + 16)),
                          gdb_hex(want));
            }
    }
}

// ---- reads -------------------------------------------------------------------------------

TEST_F(Mem, ReadsAcrossChunksAndByteExactReads)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, "0:mips,endian=le", false);
    uint8_t* r = ram(sim);
    // 7 is odd, so 256 bytes in a row are all different. A chunk fetched twice or from the wrong
    // place shows: offset 0 holds 0x03, while offset 0x40, where the second chunk begins, holds
    // 0xC3.
    for (unsigned i = 0; i < 0x400; ++i) r[kRamBase + i] = static_cast<unsigned char>(i * 7 + 3);
    // A small chunk size makes short reads split. 0x41 bytes become 64 + 1, and 0x85 bytes become
    // 64 + 64 + 5.
    config[0].dbg_xm_max_size = 0x40;
    struct {
        const char* name;
        unsigned off, len;
        bool byte_hw;
        unsigned width;  // the access-width flag written last
    } rows[] = {
        {"one chunk exactly", 0, 0x40, false, 0},
        {"one byte more: two chunks", 0, 0x41, false, 0},
        {"unaligned across three chunks", 3, 0x85, false, 0},
        {"one byte, byte-exact", 1, 1, true, 1},
        {"a halfword at an even address, byte-exact", 2, 2, true, 1},
        {"a halfword at an odd address takes the word path", 1, 2, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        config[0].byte_hw_read = row.byte_hw;
        sim.clear();
        char m[32];
        std::snprintf(m, sizeof m, "m%x,%x", kKseg1 + kRamBase + row.off, row.len);
        EXPECT_EQ(packet(m, zor_ep_dbg_m),
                  gdb_hex(std::vector<unsigned char>(r + kRamBase + row.off,
                                                     r + kRamBase + row.off + row.len)))
            << last_out_;
        // Starts at a value that no row expects, so a read that never writes the access width
        // fails instead of passing as 0. With several writes the last one counts.
        unsigned width = 99;
        for (const auto& [a, v] : sim.word_writes())
            if (a == ZOR_EP_PMEM_WIDTH_WORD) width = v;
        EXPECT_EQ(width, row.width);
    }
}

// Probe memory is read by the driver itself, over its whole range and without the handler.
TEST_F(Mem, ProbeMemoryIsReadWithoutTheHandler)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, "0:mips,endian=be", true);
    config[0].dbg_xm_max_size = 0x40;
    for (unsigned a : {0xFF209F00u, 0xFF20A000u, 0xFF20B000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        std::vector<unsigned char> want;
        // Mixing in the address makes the three ranges differ. The first word at 0xFF209F00 is
        // 0x01020304 ^ 0xFF209F00 = 0xFE229C04, and it is expected as FE 22 9C 04, most
        // significant byte first.
        for (unsigned i = 0; i < 0x100; i += 4) {
            const unsigned v = 0x01020304u * (i + 1) ^ a;
            sim.probe().poke_word(a + i, v);
            for (int k = 3; k >= 0; --k) want.push_back(static_cast<unsigned char>(v >> (8 * k)));
        }
        sim.clear();
        char m[32];
        // Starts one byte into the range and ends at offset 0xF1, so neither end lies on a word
        // boundary and the driver has to cut the first and the last word.
        std::snprintf(m, sizeof m, "m%x,%x", a + 1, 0xF0);
        EXPECT_EQ(packet(m, zor_ep_dbg_m),
                  gdb_hex(std::vector<unsigned char>(want.begin() + 1, want.begin() + 0xF1)))
            << last_out_;
        // Without a command code in the command word the handler was not asked for anything, so
        // the bytes came from the probe's own access.
        EXPECT_TRUE(commands(sim).empty());
        EXPECT_FALSE(has(last_out_, "Time out"));
    }
}

// ---- EJTAG DMA ---------------------------------------------------------------------------

// The transfers a DMA write makes: (size code, count) of every start, from the registers.
std::vector<std::pair<unsigned, unsigned>> dma_shapes(Sim& sim)
{
    // The count registers keep their value between starts, so `count` lives outside the loop and
    // is taken when bit 0 of DMA1 starts a transfer. DMA2 sets the low byte and clears the rest,
    // DMA3 adds the high byte: 0x34 then 0x12 gives 0x1234. This relies on DMA2 being written
    // before DMA3.
    std::vector<std::pair<unsigned, unsigned>> v;
    unsigned count = 0;
    for (const auto& [reg, val] : sim.reg_writes()) {
        if (reg == ZOR_EP_PREG_DMA2) count = val;
        if (reg == ZOR_EP_PREG_DMA3) count |= val << 8;
        if (reg == ZOR_EP_PREG_DMA1 && (val & 1u)) v.emplace_back(val & 0x30u, count);
    }
    return v;
}

TEST_F(Mem, DmaWritePiecesAndTheirShapes)
{
    // With size code 0x00 the count is in bytes, with 0x20 in words. Six bytes at offset 2 need
    // two bytes to reach the boundary at 4, and the four that remain go as one word, hence {0x00,
    // 2}, {0x20, 1}.
    struct {
        const char* name;
        unsigned off, len;
        std::vector<std::pair<unsigned, unsigned>> shapes;
    } rows[] = {
        {"3 bytes aligned: one byte-exact transfer of 3", 0, 3, {{0x00, 3}}},
        {"5 bytes at offset 3: a byte, then a word", 3, 5, {{0x00, 1}, {0x20, 1}}},
        {"6 bytes at offset 2: 2 bytes, then a word", 2, 6, {{0x00, 2}, {0x20, 1}}},
        {"5 bytes aligned: a word, then a byte", 0, 5, {{0x20, 1}, {0x00, 1}}},
    };
    for (const char* order : {"be", "le"}) {
        Sim sim(0x16, "mips20", 0x9470);
        sim.targets({std::string("0:mips,ejtag=2.0,dma=1,endian=") + order});
        // These settings select the DMA path directly. `zor_ep_dbg_init` is not called here, so
        // the test depends on nothing that the discovery would find out.
        config[0].ejtag_endian = std::string(order) == "be";
        config[0].ejtag_ver = 0;
        config[0].dma_control = true;
        config[0].dma_sup = 1;
        config[0].fpga_ver = 26;
        uint8_t* r = ram(sim);
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << order << ": " << row.name);
            std::memset(r + kRamBase, kFill, 16);
            const auto b = bytes_for(row.off, row.len);
            sim.clear();
            EXPECT_EQ(
                packet(m_packet(0x80000000u + kRamBase + row.off, row.len, b), zor_ep_dbg_up_m),
                "OK")
                << last_out_;
            std::vector<unsigned char> want(16, kFill);
            std::copy(b.begin(), b.end(), want.begin() + row.off);
            EXPECT_EQ(gdb_hex(std::vector<unsigned char>(r + kRamBase, r + kRamBase + 16)),
                      gdb_hex(want));
            std::vector<std::pair<unsigned, unsigned>> shapes;
            // Transfers with another size code are left out of the comparison, so the rows speak
            // just of byte-exact and word transfers.
            for (const auto& s : dma_shapes(sim))
                if (s.first == 0x00 || s.first == 0x20) shapes.push_back(s);
            EXPECT_EQ(shapes, row.shapes);
            // read back by DMA, at the same alignment
            char m[32];
            std::snprintf(m, sizeof m, "m%x,%x", 0x80000000u + kRamBase + row.off, row.len);
            EXPECT_EQ(packet(m, zor_ep_dbg_m), gdb_hex(b)) << last_out_;
        }
    }
}

// Non-intrusive mode reads a variable the running program keeps changing, without stopping it.
TEST_F(Mem, NonIntrusiveReadOfARunningCore)
{
    Sim sim(0x16, "mips20", 0x9470);
    sim.targets({"0:mips,ejtag=2.0,dma=1,endian=be"});
    config[0].ejtag_ver = 0;
    config[0].dma_control = true;
    config[0].dma_sup = 1;
    config[0].fpga_ver = 26;
    // Written straight to the bus at the physical address, so the value is in RAM without the
    // debugger having touched the core.
    sim.probe().core(0)->bus().write(kRamBase, 4, 0x12345678u);
    char m[32];
    std::snprintf(m, sizeof m, "m%x,4", 0x80000000u + kRamBase);
    EXPECT_EQ(packet(m, zor_ep_dbg_m), "12345678") << last_out_;
    // The read must not have put the core into debug mode on its way, which is what makes it
    // non-intrusive.
    EXPECT_FALSE(sim.probe().core(0)->in_debug(0));
}

// A DMA transfer that nothing answers (an address past the RAM: a bus error) refuses the
// request with "E01" and keeps the client; the slot reads its RAM afterwards.
TEST_F(Mem, ADmaBusErrorRefusesTheRequestAndKeepsTheClient)
{
    Sim sim(0x16, "mips20", 0x9470);
    sim.targets({"0:mips,ejtag=2.0,dma=1,endian=be,ram=65536"});
    config[0].ejtag_ver = 0;
    config[0].dma_control = true;
    config[0].dma_sup = 1;
    config[0].fpga_ver = 26;
    sim.probe().core(0)->bus().write(kRamBase, 4, 0x12345678u);
    // RAM ends at 0x10000, and the rows start at physical 0x1FFFD or above, so already their first
    // transfer has nothing to answer it. They cover word, multi-chunk and single-byte transfers in
    // reads as well as writes.
    struct {
        const char* name;
        const char* text;
        BOOL (*fn)(gdb_cmd*);
    } rows[] = {
        {"a word read", "m80020000,4", zor_ep_dbg_m},
        {"a read across chunks", "m8001fffd,20000", zor_ep_dbg_m},
        {"a byte read", "m80020001,1", zor_ep_dbg_m},
        {"a word write", "M80020000,4:01020304", zor_ep_dbg_up_m},
        {"a head piece", "M80020003,1:01", zor_ep_dbg_up_m},
    };
    char m[32];
    std::snprintf(m, sizeof m, "m%x,4", 0x80000000u + kRamBase);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BOOL ok = 0;
        EXPECT_EQ(packet(row.text, row.fn, &ok), "E01") << last_out_;
        // The refusal is a reply and not a failed request: the entry still returns true, which is
        // what keeps the client.
        EXPECT_TRUE(ok);
        EXPECT_TRUE(has(last_out_, "DMA Error")) << last_out_;
        // The good word is read after each refusal, so an error state left behind by one row shows
        // at once. It comes last because it replaces `last_out_`.
        EXPECT_EQ(packet(m, zor_ep_dbg_m), "12345678") << last_out_;
    }
}

// The status read for a stop writes the data-break hits it found back as 0 in DBS (through the
// handler, in the target's byte order), so that the next stop reports its own channel; with no
// hits nothing is written.
TEST_F(Mem, TheStatusReadForAStopClearsTheDataBreakHits)
{
    struct {
        const char* target;
        int ejtag_ver;
        unsigned dbs_addr;
        unsigned window_word;  // the data-window word that holds DBS after the read
        unsigned window_read;  // which read of that word it is (1 = the first)
    } rows[] = {
        {"0:mips,ib=4,db=2,endian=be", 0x40000000, 0xFF302000u, 0, 3},
        {"0:mips,ib=4,db=2,endian=le", 0x40000000, 0xFF302000u, 0, 3},
        {"0:mips,ejtag=2.0,ib=6,db=3,endian=be", 0, 0xFF300008u, 2, 1},
    };
    for (const auto& row : rows) {
        for (const unsigned hits : {0x5u, 0x0u}) {
            SCOPED_TRACE(testing::Message() << row.target << " hits " << hits);
            Sim sim(0x16, "mips", 0x4024);
            sim.targets({row.target});
            config[0].ejtag_ver = row.ejtag_ver;
            // The byte order is taken from the target string, so a new row must not contain "le"
            // anywhere but in its endian option.
            config[0].ejtag_endian = std::string(row.target).find("le") == std::string::npos;
            BOOL ok = 0;
            const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
            ASSERT_TRUE(ok) << out;
            const unsigned dbs = 0x42000000u | hits;  // two channels, and the hits of a stop
            const unsigned want_addr = ZOR_EP_PMEM_DATA_WINDOW + 4 * row.window_word;
            unsigned seen = 0;
            // Returning -1 leaves a read to the simulator. `seen` advances just on reads of the
            // wanted word, because the address is compared first. In the first row, reads 1 and 2
            // of window word 0 pass through and the third gives the made-up DBS. The wide return
            // type keeps each 32-bit value apart from -1.
            script().word = [&](unsigned addr) -> long long {
                if (addr != want_addr || ++seen != row.window_read) return -1;
                return dbs;
            };
            sim.clear();
            EXPECT_TRUE(zor_ep_dbg_get_hw_bp_stu());
            // The hook refers to locals of this loop by reference, so it is taken off before they
            // go out of scope.
            script().word = nullptr;
            EXPECT_EQ(config[0].dsu_dbs, dbs);  // the stop reply still sees the hits
            // the write: address word = DBS, command 3, the word without the hits
            bool addr_set = false, written = false;
            for (const auto& [a, v] : sim.word_writes()) {
                if (a == ZOR_EP_PMEM_ADDR_WORD) addr_set = v == row.dbs_addr;
                if (a == ZOR_EP_PMEM_CMD_WORD && v == 3 && addr_set) written = true;
            }
            EXPECT_EQ(written, hits != 0);
            if (hits != 0) {
                std::vector<uint8_t> block;
                // A later block write to the window replaces an earlier one, so `block` ends up as
                // the last data handed to the handler.
                for (const probesim::Command& c : sim.trace())
                    if (c.code == probesim::kBlockWrite && c.addr == ZOR_EP_PMEM_DATA_WINDOW)
                        block = c.data;
                ASSERT_EQ(block.size(), 4u);
                // Clears the low 15 bits, where the hits are, and keeps the rest: 0x42000005
                // becomes 0x42000000, which the window must hold as the bytes 00 00 00 42.
                const unsigned v = dbs & ~0x7FFFu;
                // the window word as the handler stores it
                EXPECT_EQ(unsigned(block[0]) | unsigned(block[1]) << 8 | unsigned(block[2]) << 16 |
                              unsigned(block[3]) << 24,
                          v);
            }
        }
    }
}

// ---- IMEM --------------------------------------------------------------------------------

TEST_F(Mem, AnImemWriteOnA9470ReadsTheWordFirst)
{
    Sim sim(0x16, "mips", 0x9470);
    bring_up(sim, "0:mips,endian=be,prid=0x0000C100", true);
    config[0].cpu_type = 0x9470;
    config[0].imem_rd_wr = 1;
    config[0].imem_en = 1;
    // The packet address 0x9F000101 is physical 0x1F000101, which falls between these two bounds
    // and so takes the IMEM path.
    config[0].imem_base = 0x1F000000u;
    config[0].imem_top = 0x1F00FFFFu;
    sim.probe().core(0)->bus().set_imem_word(0x100, 0xA1B2C3D4u);
    sim.clear();
    EXPECT_EQ(packet("M9f000101,2:5566", zor_ep_dbg_up_m), "OK") << last_out_;
    // read the word, write it whole, then the D-cache write-back of an in-house core
    EXPECT_EQ(commands(sim), (std::vector<unsigned>{27, 28, 20}));
    // The two bytes replace offsets 1 and 2 of the word A1 B2 C3 D4. The outer bytes A1 and D4
    // survive because the word was read and merged before it was written whole.
    EXPECT_EQ(sim.probe().core(0)->bus().imem_word(0x100), 0xA15566D4u);
    // the word the handler got: count 4, the aligned address, one whole word
    unsigned count = 0, addr = 0;
    for (const auto& [a, v] : sim.word_writes()) {
        if (a == ZOR_EP_PMEM_COUNT_WORD) count = v;
        if (a == ZOR_EP_PMEM_ADDR_WORD) addr = v;
    }
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(addr, 0x9F000100u);
    EXPECT_EQ(packet("m9f000100,4", zor_ep_dbg_m), "a15566d4");
    EXPECT_TRUE(has(last_out_, "IMEM Read0!"));
}

TEST_F(Mem, ImemBytesAndHalfwordsAreTakenByAddressInBothByteOrders)
{
    // The IMEM word read by command 27 on a 9470, cut to a byte or a halfword: each byte is the
    // one at its address offset, in the order the core keeps the word (as a 4-byte "m" of the
    // same word gives them), the first byte of a halfword the more significant.
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Sim sim(0x16, "mips", 0x9470);
        bring_up(sim, std::string("0:mips,endian=") + (big ? "be" : "le") + ",prid=0x0000C100",
                 big);
        config[0].cpu_type = 0x9470;
        config[0].imem_rd_wr = 1;
        config[0].imem_en = 1;
        config[0].imem_base = 0x1F000000u;
        config[0].imem_top = 0x1F00FFFFu;
        sim.probe().core(0)->bus().set_imem_word(0x100, 0xA1B2C3D4u);
        const std::string word = packet("m9f000100,4", zor_ep_dbg_m);
        // A refusal such as "E01" is shorter, so this stops the test before the reply is cut into
        // four bytes.
        ASSERT_EQ(word.size(), 8u) << last_out_;
        unsigned b[4];
        for (unsigned i = 0; i < 4; ++i) b[i] = std::stoul(word.substr(2 * i, 2), nullptr, 16);
        // The order the core keeps the word in.
        EXPECT_EQ(b[0], big ? 0xA1u : 0xD4u);
        for (unsigned o = 0; o < 4; ++o) {
            // A value with high bits set shows whether the result is written whole: a byte read
            // has to come back as 0x000000A1, not with remains of the old value above it.
            unsigned v = 0xDEADBEEFu;
            (void)captured([&] { EXPECT_TRUE(zor_ep_dbg_imem_rd(0x9F000100u + o, 1, &v)); });
            EXPECT_EQ(v, b[o]) << "byte at offset " << o;
        }
        // Stops at offset 2, as a halfword at offset 3 would run into the next word. At offset 1
        // the result is 0xB2C3 in big-endian and 0xC3B2 in little-endian, where the word is kept
        // as D4 C3 B2 A1.
        for (unsigned o = 0; o < 3; ++o) {
            unsigned v = 0xDEADBEEFu;
            (void)captured([&] { EXPECT_TRUE(zor_ep_dbg_imem_rd(0x9F000100u + o, 2, &v)); });
            EXPECT_EQ(v, b[o] << 8 | b[o + 1]) << "halfword at offset " << o;
        }
    }
}

// ---- operations by model -----------------------------------------------------------------

TEST_F(Mem, OperationsSendTheirCommandsByModel)
{
    // `cmds` must match exactly and in order, so an empty list asserts that nothing is sent.
    // `words` are looked for anywhere among the writes, in no set order, and other writes are
    // allowed.
    struct {
        const char* name;
        unsigned cpu;
        BOOL (*op)();
        std::vector<unsigned> cmds;
        std::vector<std::pair<unsigned, unsigned>> words;  // mailbox words that must be written
    } rows[] = {
        {"dmem on, bank 1, 9470", 0x9470, [] { return zor_ep_dbg_dmem_on(1); }, {24}, {}},
        {"dmem on, bank 1, 9581: r136 = 0, then 0x400",
         0x9581,
         [] { return zor_ep_dbg_dmem_on(1); },
         {4, 4},
         {{ZOR_EP_PMEM_COUNT_WORD, 136}, {ZOR_EP_PMEM_REG_SAVE, 0x400}}},
        {"imem on, bank 0, 24K: nothing", 0x4024, [] { return zor_ep_dbg_imem_on(0); }, {}, {}},
        {"imem off, 9470", 0x9470, [] { return zor_ep_dbg_imem_off(0); }, {21}, {}},
        {"dmem off, 9316: r122",
         0x9316,
         [] { return zor_ep_dbg_dmem_off(0); },
         {4, 4},
         {{ZOR_EP_PMEM_COUNT_WORD, 122}, {ZOR_EP_PMEM_REG_SAVE, 0x800}}},
        {"imem on, bank 2, 9581: refused", 0x9581, [] { return zor_ep_dbg_imem_on(2); }, {}, {}},
        {"D-cache write-back", 0x4024, zor_ep_dbg_dcache_wb, {20}, {}},
        {"D-cache invalidate", 0x4024, zor_ep_dbg_dcache_inv, {18}, {}},
        {"I-cache invalidate", 0x4024, zor_ep_dbg_icache_inv, {17}, {}},
        {"I-cache lock 1", 0x4024, zor_ep_dbg_icache_lock1, {25}, {}},
        {"I-cache lock down", 0x4024, zor_ep_dbg_icache_lockd, {26}, {}},
        {"IMEM fill", 0x9470, zor_ep_dbg_imem_fill, {22}, {}},
        {"IMEM on (command)", 0x9470, zor_ep_dbg_imemon, {35}, {}},
        {"execute one",
         0x4024,
         [] { return zor_ep_dbg_si_nomem(0); },
         {36},
         {{ZOR_EP_PMEM_DATA_WINDOW + 4, 0x03800008u}}},
        {"IMEM word read, 9581",
         0x9581,
         [] {
             unsigned v = 0;
             return zor_ep_dbg_imem_rd(0x80000006u, 1, &v);
         },
         {34},
         {{ZOR_EP_PMEM_COUNT_WORD, 1}}},
        {"IMEM word write, 9470",
         0x9470,
         [] { return zor_ep_dbg_imem_wr(0x1F000000u, 4, 1); },
         {28},
         {{ZOR_EP_PMEM_COUNT_WORD, 4}}},
        {"TLB on a 9470: looked up, never used",
         0x9470,
         [] {
             unsigned p = 0;
             // The look-up is expected to report failure on this model, while the loop below wants
             // true from each row, so the result is turned round.
             return static_cast<BOOL>(!zor_ep_dbg_tlb_rd(0x00400000u, &p));
         },
         {15},
         {{ZOR_EP_MIPS_TLB_ADDR_WORD, 0x00400000u}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, "0:mips,endian=be", true);
        // Set after `bring_up`, so the slot is initialised alike for each row and the model
        // decides just the operation under test.
        config[0].cpu_type = row.cpu;
        sim.clear();
        BOOL ok = 0;
        const std::string out = captured([&] { ok = row.op(); });
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(commands(sim), row.cmds) << out;
        const auto ww = sim.word_writes();
        for (const auto& w : row.words)
            EXPECT_NE(std::find(ww.begin(), ww.end(), w), ww.end())
                << std::hex << w.first << " = " << w.second;
        // The extra checks here and below pick their row by its name, so renaming a row drops its
        // check without a failure.
        if (row.cpu == 0x9470 && std::string(row.name).rfind("TLB", 0) == 0) {
            // nothing but the done word is read after the look-up
            for (const probesim::Command& c : sim.trace()) {
                if (c.code == probesim::kWordRead || c.code == probesim::kBlockRead) {
                    EXPECT_TRUE(c.addr == ZOR_EP_PMEM_DONE_WORD) << std::hex << c.addr;
                }
            }
        }
        if (row.cpu == 0x9581 && std::string(row.name).find("refused") != std::string::npos) {
            EXPECT_TRUE(has(out, "Please use imem0 or imem1!")) << out;
        }
    }
}

TEST_F(Mem, FillSleepsByLengthAndWritesThePattern)
{
    std::vector<unsigned> sleeps;
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, "0:mips,endian=be", true);
    // The hook is a lambda without captures, so it cannot hold `sleeps` itself and reaches it
    // through this static pointer. It is installed after `bring_up`, which keeps the pauses of the
    // initialisation out of the list.
    static std::vector<unsigned>* seen;
    seen = &sleeps;
    zor_ep_plat_set_sleep_hook([](unsigned ms) { seen->push_back(ms); });
    // the handler answers on the third read of the done word
    script().done = [](unsigned long n) -> long long { return n % 3 == 0 ? 0x55550000 : 0; };
    for (const auto& [len, pause] : {std::pair{0x100u, 20u}, std::pair{0x02000000u, 100u}}) {
        SCOPED_TRACE(len);
        sleeps.clear();
        // The done hook works from this count, so it has to start from 0 for each length. Reads 1
        // and 2 answer 0 and read 3 answers done, which leaves two pauses between them: {20, 20}
        // for 0x100 bytes and {100, 100} for 0x02000000.
        script().done_reads = 0;
        std::string text = "M" + std::to_string(0) + ",4:";
        char p[40];
        std::snprintf(p, sizeof p, "M%x,%x:", kKseg1 + kRamBase, len);
        std::vector<char> rec(p, p + std::strlen(p) + 1);
        // The request is built by hand because `zor_ep_dbg_fill_mem` takes the length and the fill
        // byte as extra arguments, which `packet` cannot pass.
        gdb_cmd req{};
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(std::strlen(p));
        req.send_buf = buf_.data();
        sim.clear();
        BOOL ok = 0;
        (void)captured([&] { ok = zor_ep_dbg_fill_mem(&req, static_cast<int>(len), 0xA5); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(sleeps, (std::vector<unsigned>{pause, pause}));
        // Word 511 is the last of 512, so the pattern reaches 2048 bytes into the window even for
        // the first fill, which is 0x100 bytes long.
        EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_DATA_WINDOW + 4 * 511), 0xA5A5A5A5u);
        EXPECT_EQ(commands(sim), (std::vector<unsigned>{16}));
    }
    // Puts back the hook that does not sleep; otherwise later tests would go on writing through
    // `seen` to a list that no longer exists.
    zor_ep_plat_set_sleep_hook(simslot::no_sleep);
}

// ---- qCRC --------------------------------------------------------------------------------

TEST_F(Mem, QcrcIsTheCrcOfTheRam)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, "0:mips,endian=le", false);
    uint8_t* r = ram(sim);
    // The shifted term makes neighbouring blocks of 256 bytes differ, so a chunk that is skipped,
    // repeated or out of order changes the CRC.
    for (unsigned i = 0; i < 0x12345; ++i)
        r[kRamBase + i] = static_cast<unsigned char>(i ^ (i >> 8));
    config[0].dbg_mes_show = 0;
    for (unsigned len : {1u, 3u, 0x40u, 0x12345u}) {
        SCOPED_TRACE(len);
        char q[40];
        std::snprintf(q, sizeof q, "qCRC:%x,%x", kKseg1 + kRamBase + 1, len);
        // The expected value is computed from RAM itself, starting at the same odd address. That
        // also covers the last byte of the longest range, which lies one past the pattern written
        // above.
        char want[16];
        std::snprintf(want, sizeof want, "C%08x",
                      zor_ep_crc32(r + kRamBase + 1, static_cast<int>(len), 0xFFFFFFFFu));
        EXPECT_EQ(packet(q, zor_ep_dbg_qcrc), want);
    }
    // The short cases: a length of 0 is answered "OK" without a CRC, and an address with a
    // character that is not a hex digit gives "E02".
    EXPECT_EQ(packet("qCRC:1000,0", zor_ep_dbg_qcrc), "OK");
    EXPECT_EQ(packet("qCRC:10x0,4", zor_ep_dbg_qcrc), "E02");
    // Comes last, because the clock stays disabled for the rest of the test.
    config[0].tck_enable = 0;
    EXPECT_EQ(packet("qCRC:1000,4", zor_ep_dbg_qcrc), "E01");
    EXPECT_TRUE(has(last_out_, "Warning: Please enable TCK!"));
}

// ---- hardware breakpoint discovery ---------------------------------------------------------

TEST_F(Mem, TheDiscoveryCountsTheChannels)
{
    struct {
        const char* target;
        int ejtag_ver;
        unsigned ib, db;
        bool v0_block;  // one 16-byte read
    } rows[] = {
        {"0:mips,ib=4,db=2", 0x40000000, 4, 2, false},
        {"0:mips,ib=15,db=0", 0x40000000, 15, 0, false},
        {"0:mips,ejtag=2.0,ib=6,db=3", 0, 6, 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        Sim sim(0x16, "mips", 0x4024);
        sim.targets({row.target});
        // Has to be set before the initialisation, which runs the discovery: the version decides
        // where the channel counts are read from. This is why the test does not use `bring_up`.
        config[0].ejtag_ver = row.ejtag_ver;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(config[0].instr_addr_bp_chs, row.ib);
        EXPECT_EQ(config[0].data_addr_bp_chs, row.db);
        EXPECT_EQ(config[0].cpu_addr_bp_chs, 0u);
        char line[80];
        std::snprintf(line, sizeof line, "There are %u instruction address break channels!\n",
                      row.ib);
        EXPECT_TRUE(has(out, line)) << out;
        EXPECT_TRUE(has(out, "This processor is running in big endian mode!")) << out;
        if (!row.v0_block) {
            EXPECT_EQ(config[0].dsu_pbs, 0u);
        }
        // the status words stay readable through the handler for the poll
        config[0].dma_sup = 1;
        EXPECT_TRUE(zor_ep_dbg_get_hw_bp_stu());
        EXPECT_EQ(config[0].dma_sup, 1);
    }
}

}  // namespace
