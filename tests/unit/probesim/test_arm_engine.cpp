// probesim's DAP engine from the probe's registers: each mode's command to status, result
// registers, window and target memory, over a JTAG-DP and an SW-DP; the knobs of the engine
// and the refusals.
#include <gtest/gtest.h>

#include "probe.h"

using namespace probesim;

namespace {

constexpr uint32_t kRam = 0x20000000u, kWin = 0xFF20A000u;

struct Rig {
    Probe p{0x30};
    explicit Rig(const std::string& chain = "armdp", const std::string& target = "0:arm",
                 const ArmKnobs& k = ArmKnobs{})
    {
        std::string err;
        EXPECT_TRUE(p.set_chain(chain, &err)) << err;
        std::vector<ArmTarget> targets;
        if (!target.empty()) {
            ArmTarget t;
            EXPECT_TRUE(parse_arm_target(target, &t, &err)) << err;
            targets.push_back(t);
        }
        EXPECT_TRUE(p.dap().set_arm_targets(targets, k, &err)) << err;
        sys = p.dap().arm_system(0);
    }
    ArmSystem* sys = nullptr;
    void w32(unsigned reg, uint32_t v)
    {
        for (unsigned i = 0; i < 4; ++i) p.write_reg(reg + i, (uint8_t)(v >> (8 * i)));
    }
    uint32_t r32(unsigned reg)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)p.read_reg(reg + i) << (8 * i);
        return v;
    }
    // One engine command: mode, request byte, start value; returns the status.
    uint8_t run(unsigned mode, uint8_t req, uint8_t start = 1)
    {
        p.write_reg(54, (uint8_t)mode);
        p.write_reg(56, req);
        p.write_reg(22, start);
        const uint8_t st = p.read_reg(48);
        p.write_reg(22, 3);
        p.write_reg(22, 0);
        p.write_reg(54, 0);
        return st;
    }
    uint8_t dp_write(unsigned a, uint32_t v)
    {
        w32(24, v);
        return run(1, (uint8_t)(a << 1 | 8));
    }
    uint32_t dp_read(unsigned a, uint8_t* st = nullptr)
    {
        const uint8_t s = run(1, (uint8_t)(a << 1 | 9));
        if (st) *st = s;
        return r32(36);
    }
    void power_up() { dp_write(1, 0x50000000); }
    uint8_t word(bool read, uint32_t ap, uint32_t addr, uint32_t v = 0)
    {
        w32(80, ap << 24);
        w32(84, addr);
        w32(24, v);
        return run(3, read ? 1 : 0);
    }
    uint8_t burst(bool read, uint32_t ap, uint32_t addr, uint32_t n, unsigned size = 2,
                  uint32_t offset = 0, uint8_t start = 1)
    {
        w32(80, ap << 24);
        w32(84, addr);
        w32(90, n);
        w32(96, offset);
        return run(9, (uint8_t)((read ? 1 : 0) | size << 4 | (n != 1 ? 0x40 : 0)), start);
    }
    uint32_t ram(uint32_t addr)
    {
        uint32_t v = 0;
        sys->ahb->read(addr, 4, &v);
        return v;
    }
};

constexpr uint8_t kDone = 1, kErr = 2;
unsigned ack(uint8_t st)
{
    return (st >> 3) & 7;
}

TEST(DapEngine, Mode1DpRegisters)
{
    Rig r;
    uint8_t st = 0;
    EXPECT_EQ(r.dp_read(0, &st), 0x2BA01477u);
    EXPECT_EQ(st & 3, kDone);
    EXPECT_EQ(ack(st), 2u);
    r.power_up();
    EXPECT_EQ(r.dp_read(1) >> 28, 0xFu);
    EXPECT_EQ(r.dp_write(2, 0x010000F0) & 3, kDone);
    EXPECT_EQ(r.dp_read(2), 0x010000F0u);
    // Bit 4: an AP register of the bank SELECT names (AP 1 absent: 0).
    EXPECT_EQ(r.run(1, (uint8_t)(3 << 1 | 0x11)) & 3, kDone);
    EXPECT_EQ(r.r32(36), 0u);
    r.dp_write(2, 0x000000F0);
    r.run(1, (uint8_t)(3 << 1 | 0x11));
    EXPECT_EQ(r.r32(36), MemAp::kAhbIdr);
    // The status clears when bit 0 of 22 drops.
    EXPECT_EQ(r.p.read_reg(48), 0);
}

TEST(DapEngine, RawJtagDpScansReportTheirAckInTheStatus)
{
    Rig r;
    r.p.write_reg(101, 1);  // the ARM mode
    r.p.write_reg(18, 0x10);
    r.p.write_reg(29, 3);  // the debug port's 4-bit IR
    r.p.write_reg(28, 35);
    // One 35-bit scan under DPACC: the DPIDR read request, then RDBUFF with its result.
    auto scan = [&](unsigned ir, uint32_t image) {
        r.p.write_reg(20, (uint8_t)ir);
        r.w32(24, image);
        r.p.write_reg(64, 0);
        r.p.write_reg(23, 0xC0);
        r.p.write_reg(22, 1);
        const uint8_t st = r.p.read_reg(48);
        r.p.write_reg(22, 0);
        return st;
    };
    EXPECT_EQ(ack(scan(10, 0 << 1 | 1)), 2u);
    EXPECT_EQ(ack(scan(10, 3 << 1 | 1)), 2u);
    EXPECT_EQ(r.r32(36), 0x2BA01477u);  // bits 34..3 of the capture
    // Other scans carry no ACK: the 32-bit IDCODE.
    r.p.write_reg(28, 32);
    EXPECT_EQ(ack(scan(14, 0)), 0u);
    EXPECT_EQ(r.r32(36), 0x4BA00477u);
}

TEST(DapEngine, Mode2AnyAp)
{
    Rig r("armdp", "0:arm,aps=ahb+apb+jtag");
    r.power_up();
    const struct {
        uint32_t ap;
        uint32_t want;
    } cases[] = {{0, MemAp::kAhbIdr}, {1, MemAp::kApbIdr}, {2, 0x24760010u}, {7, 0}};
    for (const auto& c : cases) {
        r.w32(80, c.ap << 24 | 0xF0);
        EXPECT_EQ(r.run(2, 3 << 1 | 1) & 3, kDone);
        EXPECT_EQ(r.r32(36), c.want) << c.ap;
    }
    // A write takes bits 34..3 of the 35-bit image.
    r.w32(80, 0);
    r.w32(24, 0x12345678u << 3);
    r.p.write_reg(64, (uint8_t)(0x12345678u >> 29));
    r.run(2, 1 << 1);
    EXPECT_EQ(r.sys->mem_aps[0]->tar(), 0x12345678u);
}

TEST(DapEngine, Mode3KeepsCswAndReportsStickyErrors)
{
    ArmKnobs k;
    k.mem_error.push_back({0x20001000, 0x1000});
    Rig r("armdp", "0:arm", k);
    r.power_up();
    EXPECT_EQ(r.word(false, 0, kRam + 0x100, 0xA1B2C3D4) & 3, kDone);
    EXPECT_EQ(r.ram(kRam + 0x100), 0xA1B2C3D4u);
    EXPECT_EQ(r.word(true, 0, kRam + 0x100) & 3, kDone);
    EXPECT_EQ(r.r32(36), 0xA1B2C3D4u);
    // CSW as the driver left it (bytes): mode 3 writes one byte lane.
    r.sys->mem_aps[0]->write(MemAp::kCsw, 0xA3000000u);
    r.word(false, 0, kRam + 0x101, 0x0000EE00);
    EXPECT_EQ(r.ram(kRam + 0x100), 0xA1B2EED4u);
    EXPECT_EQ(r.sys->mem_aps[0]->csw() & 7, 0u);
    // A bus error: STICKYERR in bit 7 after the command.
    const uint8_t st = r.word(true, 0, 0x20001000);
    EXPECT_EQ(st & 0x83, 0x81);
}

TEST(DapEngine, Mode9BurstsAcrossTheIncrementer)
{
    Rig r;
    r.power_up();
    std::vector<uint32_t> words(300);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x01000000u * (i & 0xFF) + i;
    for (uint32_t i = 0; i < words.size(); ++i) r.p.poke_word(kWin + 4 * i, words[i]);
    // 300 words from 0x...F00: a 1 KB boundary at 0x...1000 and one at 0x...1400.
    EXPECT_EQ(r.burst(false, 0, kRam + 0xF00, 300) & 0xC3, kDone);
    for (uint32_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(r.ram(kRam + 0xF00 + 4 * i), words[i]) << i;
    // Read back to an offset in the window.
    EXPECT_EQ(r.burst(true, 0, kRam + 0xF00, 300, 2, 0x400) & 0xC3, kDone);
    for (uint32_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(r.p.peek_word(kWin + 0x400 + 4 * i), words[i]) << i;
    // The engine set single increment and the size; start bit 3 sets HNONSEC.
    EXPECT_EQ(r.sys->mem_aps[0]->csw() & 0x37, 0x12u);
    EXPECT_EQ(r.sys->mem_aps[0]->csw() & (1u << 30), 0u);
    r.sys->ahb->write(kRam, 4, 0xAABBCCDD);
    EXPECT_EQ(r.burst(true, 0, kRam + 0x3, 1, 0, 0, 9) & 3, kDone);
    EXPECT_NE(r.sys->mem_aps[0]->csw() & (1u << 30), 0u);
    EXPECT_EQ(r.p.peek_word(kWin), 0xAA000000u);  // the byte in its lane
    // More words than the window holds: refused.
    EXPECT_EQ(r.burst(true, 0, kRam, 0x40000) & 3, kDone | kErr);
}

TEST(DapEngine, Mode13ReadsTheCoreRegistersInTheirFixedOrder)
{
    // The read-out's order: R0-R15, xPSR, MSP, PSP, the CONTROL/FAULTMASK/BASEPRI/PRIMASK
    // word, the ARMv8-M stack pointers and limits, FPSCR, the Secure and Non-secure special
    // words, S0-S31; in 32 or 128 words, the rest 0.
    static const unsigned kOrder[] = {
        0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,
        13,   14,   15,   16,   17,   18,   0x14, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
        0x1E, 0x1F, 0x21, 0x22, 0x23, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
        0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54,
        0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
    static_assert(sizeof kOrder / sizeof kOrder[0] == 63);
    for (const char* target : {"0:arm", "0:arm,core=m33,secure=1"}) {
        Rig r("armdp", target);
        r.power_up();
        CortexM& cpu = *r.sys->cpu;
        r.sys->ahb->write(0xE000EDF0, 4, 0xA05F0003);
        ASSERT_TRUE(cpu.halted()) << target;
        // Distinct values in every register the core has (the special word in its bits).
        for (unsigned i = 0; i < 63; ++i)
            cpu.set_reg(kOrder[i], kOrder[i] == 0x14 || kOrder[i] == 0x22 || kOrder[i] == 0x23
                                       ? 0x00010101u
                                   : kOrder[i] == 16 ? 0x01000000u
                                                     : 0x10000000u + 0x100u * i);
        for (uint32_t words : {32u, 128u}) {
            r.w32(80, 0);
            r.w32(84, 0xE000EDF8);
            r.w32(90, words);
            r.w32(96, 0);
            for (uint32_t i = 0; i < 130; ++i) r.p.poke_word(kWin + 4 * i, 0xFFFFFFFF);
            ASSERT_EQ(r.run(13, 0x21) & 0xC3, kDone) << target << " " << words;
            for (uint32_t i = 0; i < words; ++i) {
                uint32_t want = 0;
                if (i < 63) cpu.get_reg(kOrder[i], &want);
                ASSERT_EQ(r.p.peek_word(kWin + 4 * i), want) << target << " word " << i;
            }
            EXPECT_EQ(r.p.peek_word(kWin + 4 * words), 0xFFFFFFFFu);
        }
        uint32_t r5 = 0, s31 = 0;
        cpu.get_reg(5, &r5);
        cpu.get_reg(0x5F, &s31);
        EXPECT_EQ(r5, 0x10000500u);
        EXPECT_EQ(s31, 0x10003E00u);
    }
    // A running core never has S_REGRDY: the command ends with the error bit.
    Rig r;
    r.power_up();
    r.sys->ahb->write(0xE000EDF0, 4, 0xA05F0003);
    r.sys->ahb->write(0xE000EDF0, 4, 0xA05F0001);
    r.w32(84, 0xE000EDF8);
    r.w32(90, 32);
    EXPECT_EQ(r.run(13, 0x21) & 3, kDone | kErr);
}

TEST(DapEngine, RefusalsAndKnobs)
{
    {
        Rig r;
        // No A/R core answers at the debug base (and the debug port is not powered).
        for (unsigned mode : {4u, 5u}) EXPECT_EQ(r.run(mode, 0) & 3, kDone | kErr) << mode;
        r.p.scan().chain.held = true;  // a remote_bitbang client holds the chain
        EXPECT_EQ(r.run(1, 9) & 3, kDone | kErr);
    }
    {
        Rig r("mips", "");  // no ARM debug port at the addressed TAP
        EXPECT_EQ(r.run(1, 9) & 3, kDone | kErr);
        EXPECT_EQ(r.run(9, 0x21) & 3, kDone | kErr);
    }
    {
        ArmKnobs k;
        k.engine_error = true;
        Rig r("armdp", "0:arm", k);
        EXPECT_EQ(r.run(1, 9) & 3, kDone | kErr);
    }
    {
        ArmKnobs k;
        k.engine_hang = true;
        Rig r("armdp", "0:arm", k);
        EXPECT_EQ(r.run(1, 9), 0);
    }
    {
        // WAITs are retried: the data is the same.
        ArmKnobs k;
        k.dap_wait = 3;
        Rig r("armdp", "0:arm", k);
        r.power_up();
        EXPECT_EQ(r.word(false, 0, kRam, 0x5EED) & 0xC3, kDone);
        EXPECT_EQ(r.word(true, 0, kRam) & 0xC3, kDone);
        EXPECT_EQ(r.r32(36), 0x5EEDu);
    }
    {
        // Without the power-up acknowledges the AP access fails: STICKYERR.
        ArmKnobs k;
        k.no_powerup = true;
        Rig r("armdp", "0:arm", k);
        r.power_up();
        EXPECT_EQ(r.dp_read(1) & 0xA0000000u, 0u);
        EXPECT_EQ(r.word(true, 0, kRam) & 0x80, 0x80);
    }
}

TEST(DapEngine, TheAddressedTapOfTheChain)
{
    Rig r("mips,armdp", "1:arm,dpidr=0x1BA01477");
    r.p.write_reg(18, 0x21);  // two TAPs, the second
    EXPECT_EQ(r.dp_read(0), 0x1BA01477u);
    r.p.write_reg(18, 0x20);
    EXPECT_EQ(r.run(1, 9) & 3, kDone | kErr);
}

TEST(DapEngine, OverAnSwDp)
{
    Rig r("swd", "0:arm,wire=swd");
    ASSERT_NE(r.sys, nullptr);
    EXPECT_TRUE(r.sys->dp->swd);
    r.power_up();
    EXPECT_EQ(r.word(false, 0, kRam + 8, 0x600DF00D) & 0xC3, kDone);
    EXPECT_EQ(r.word(true, 0, kRam + 8) & 3, kDone);
    EXPECT_EQ(r.r32(36), 0x600DF00Du);
    EXPECT_EQ(r.word(true, 0, 0x10000000) & 0x80, 0x80);  // a bus error
    // Now AP accesses get FAULT (ACK 4) until ABORT clears the flags.
    const uint8_t st = r.word(true, 0, kRam + 8);
    EXPECT_EQ(st & 3, kDone | kErr);
    EXPECT_EQ(ack(st), 4u);
    r.dp_write(0, 0x1E);
    EXPECT_EQ(r.word(true, 0, kRam + 8) & 0xC3, kDone);
    EXPECT_EQ(r.r32(36), 0x600DF00Du);
}

TEST(DapEngine, ANewChainLeavesTheSwDpBehind)
{
    Rig r("swd", "0:arm,wire=swd,dpidr=0x3BA01477");
    EXPECT_EQ(r.dp_read(0), 0x3BA01477u);
    std::string err;
    ASSERT_TRUE(r.p.set_chain("armdp", &err)) << err;
    ASSERT_TRUE(r.p.dap().set_arm_targets({}, ArmKnobs{}, &err)) << err;
    EXPECT_FALSE(r.p.dap().arm_system(0)->dp->swd);
    EXPECT_EQ(r.dp_read(0), 0x2BA01477u);
}

TEST(DapEngine, TargetsThatCannotBeBuilt)
{
    Probe p(0x30);
    std::string err;
    ASSERT_TRUE(p.set_chain("mips,armdp", &err));
    ArmTarget t;
    ASSERT_TRUE(parse_arm_target("0:arm", &t, &err));
    EXPECT_FALSE(p.dap().set_arm_targets({t}, ArmKnobs{}, &err));
    EXPECT_NE(err.find("not an armdp TAP"), std::string::npos) << err;
    ASSERT_TRUE(parse_arm_target("1:arm,wire=swd", &t, &err));
    EXPECT_FALSE(p.dap().set_arm_targets({t}, ArmKnobs{}, &err));
    EXPECT_NE(err.find("--chain swd"), std::string::npos) << err;
}

}  // namespace
