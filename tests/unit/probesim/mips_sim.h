// A probe with MIPS targets, driven register by register and word by word the way the probe's
// commands drive it, and the test programs of tests/fixtures/mips with their symbols.
#ifndef PROBESIM_TEST_MIPS_SIM_H
#define PROBESIM_TEST_MIPS_SIM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ejtag_tap.h"
#include "mips_handler.h"
#include "mips_target.h"
#include "probe.h"

namespace mipssim {

// The folder of the built test programs, or "" when the cross compilers are missing.
inline std::string fixtures()
{
    return ZOR_MIPS_FIXTURES;
}

// A test program: "<name>-be.elf" or "<name>-le.elf".
inline std::string program(const std::string& name, bool be)
{
    return fixtures() + "/" + name + (be ? "-be.elf" : "-le.elf");
}

#define NEED_PROGRAMS()                                                         \
    do {                                                                        \
        if (mipssim::fixtures().empty())                                        \
            GTEST_SKIP() << "no MIPS cross compilers: test programs not built"; \
    } while (0)

// The value of a symbol of a 32-bit ELF file (0 when it has none).
inline uint32_t symbol(const std::string& path, const std::string& name)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 52) return 0;
    const bool be = f[5] == 2;
    auto u16 = [&](size_t a) -> uint32_t {
        return be ? f[a] << 8 | f[a + 1] : f[a + 1] << 8 | f[a];
    };
    auto u32 = [&](size_t a) -> uint32_t {
        return be ? u16(a) << 16 | u16(a + 2) : u16(a + 2) << 16 | u16(a);
    };
    const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + (size_t)i * shentsize;
        if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = u32(sh + 16), size = u32(sh + 20), link = u32(sh + 24);
        const size_t strsh = shoff + (size_t)link * shentsize;
        const uint32_t stroff = u32(strsh + 16);
        for (uint32_t s = off; s + 16 <= off + size; s += 16) {
            const char* n = (const char*)&f[stroff + u32(s)];
            if (name == n) return u32(s + 4);
        }
    }
    return 0;
}

struct Sim {
    probesim::Probe p{0x30};

    explicit Sim(const std::string& chain = "mips", const std::vector<std::string>& targets = {},
                 const std::vector<std::string>& knobs = {})
    {
        std::string err;
        for (const std::string& k : knobs) EXPECT_TRUE(probesim::set_knob(p.knobs, k, &err)) << err;
        EXPECT_TRUE(p.set_chain(chain, &err)) << err;
        std::vector<probesim::TargetSpec> specs;
        for (const std::string& t : targets) {
            probesim::TargetSpec s;
            EXPECT_TRUE(probesim::parse_target(t, &s, &err)) << err;
            specs.push_back(s);
        }
        EXPECT_TRUE(p.set_targets(specs, &err)) << err;
        count_ = (unsigned)p.scan().chain.size();
        select(0);
    }

    // The core and the TAP the probe addresses (select), or those of TAP i.
    probesim::MipsCore& core() { return *p.core(sel_); }
    probesim::MipsCore& core(size_t tap) { return *p.core(tap); }
    probesim::EjtagTap& tap() { return tap(sel_); }
    probesim::EjtagTap& tap(size_t i)
    {
        return dynamic_cast<probesim::EjtagTap&>(p.scan().chain.tap(i));
    }
    // A register of the selected VPE's thread context `tc`, as the image numbers it.
    uint32_t reg(unsigned n, unsigned tc = 0)
    {
        probesim::MipsCore::Stop st(core());
        return core().image(tap().vpe(), tc, n);
    }

    // The probe addresses TAP i (bank 0; register 18 = count << 4 | i; IR lengths of 5).
    void select(unsigned i)
    {
        sel_ = i;
        p.write_reg(63, 0);
        for (unsigned t = 0; t < count_; ++t) p.write_reg(probesim::ir_len_reg(t), 4);
        p.write_reg(18, (uint8_t)((count_ << 4) | i));
    }

    // One EJTAG register scan through the scan engine (generation 48 command bytes).
    uint32_t scan(uint8_t cmd, uint32_t data = 0)
    {
        p.write_reg(23, cmd);
        for (unsigned i = 0; i < 4; ++i) p.write_reg(24 + i, (uint8_t)(data >> (8 * i)));
        p.write_reg(22, 1);
        EXPECT_TRUE(p.read_reg(48) & 1);
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)p.read_reg(36 + i) << (8 * i);
        p.write_reg(22, 0);
        return v;
    }
    uint32_t read(unsigned ir) { return scan((uint8_t)(0x80 | ir)); }
    void write(unsigned ir, uint32_t v) { (void)scan((uint8_t)(0xE0 | ir), v); }
    void ir_only(unsigned ir) { (void)scan((uint8_t)(0x60 | ir)); }
    uint32_t control() { return read(probesim::EjtagTap::kControl); }
    static bool debug_mode(uint32_t c) { return (c & 0x48808u) == 0x48008u && !(c & 0x1000u); }

    // Probe memory through the probe's word commands.
    uint32_t word(uint32_t a) { return p.read_word(a); }
    void put(uint32_t a, uint32_t v) { p.write_word(a, v); }
    uint32_t window(unsigned i) { return word(probesim::kMbWindow + 4 * i); }
    void set_window(unsigned i, uint32_t v) { put(probesim::kMbWindow + 4 * i, v); }

    // PrAcc polling of the selected TAP: 9 on, 8 off; 11 a break request with polling.
    void polling(bool on) { p.write_reg(13, on ? 9 : 8); }
    void request_break()
    {
        p.write_reg(13, 11);
        p.write_reg(13, 9);
    }

    // Issues a handler command: parameters, the done word cleared, the command word; waits for
    // the done word for at most `reads` reads. True when the handler answered.
    bool command(uint32_t cmd, uint32_t addr = 0, uint32_t count = 0, uint32_t option = 0,
                 unsigned reads = 50)
    {
        put(probesim::kMbAddr, addr);
        put(probesim::kMbCount, count);
        put(probesim::kMbOption, option);
        put(probesim::kMbDone, 0);
        put(probesim::kMbCmd, cmd);
        return wait_done(reads);
    }
    bool wait_done(unsigned reads = 50)
    {
        for (unsigned i = 0; i < reads; ++i)
            if (probesim::is_done(word(probesim::kMbDone))) return true;
        return false;
    }
    // The mailbox back to idle: command word, then done word.
    void clear()
    {
        put(probesim::kMbCmd, 0);
        put(probesim::kMbDone, 0);
    }
    // Stops the core with a break request and lets the handler take the entry (silent: no
    // command stands), then clears the mailbox.
    void halt()
    {
        polling(true);
        request_break();
        ASSERT_TRUE(core().wait_debug(tap().vpe(), 2000));
        (void)word(probesim::kMbDone);  // the handler takes the entry
    }

   private:
    unsigned count_ = 1, sel_ = 0;
};

}  // namespace mipssim

#endif
