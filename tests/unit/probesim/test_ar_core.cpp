// probesim's halted A/R cores (ARMv7 a7 a9 a15 r5, ARMv8 a53 a72 in AArch64 and AArch32) and
// the DAP engine's modes 4, 5 and 6 that drive them: everything goes through the probe's
// registers and memory, the engine's DP and AP transactions and the APB-AP, and the results
// are read back through the core itself or through the AHB-AP's view of the same RAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe.h"

using namespace probesim;

namespace {

constexpr uint32_t kRam = 0x20000000u, kWin = 0xFF20A000u, kList = 0xFF200200u,
                   kTable = 0xFF209000u, kDbg = 0x80010000u;
constexpr uint8_t kDone = 1, kErr = 2;

uint32_t rot(uint32_t w)
{
    return w << 16 | w >> 16;
}

// A probe with one A/R system behind its JTAG-DP, the core halted and its debug block ready
// (unlocked, ITRen on ARMv7), register 101 set for the core's state.
struct ArRig {
    Probe p{0x30};
    ArmSystem* sys = nullptr;
    bool v8 = false, a64 = false;

    explicit ArRig(const std::string& target, const ArmKnobs& k = ArmKnobs{})
    {
        std::string err;
        EXPECT_TRUE(p.set_chain("armdp", &err)) << err;
        ArmTarget t;
        EXPECT_TRUE(parse_arm_target(target, &t, &err)) << err;
        EXPECT_TRUE(p.dap().set_arm_targets({t}, k, &err)) << err;
        sys = p.dap().arm_system(0);
        v8 = t.system == "a8";
        a64 = v8 && t.state != "a32";
        p.write_reg(101, (uint8_t)((v8 ? 8 : 0) | (a64 ? 0x10 : 0)));
        dp(1, 0x50000000);  // power up
        reg_write(0xFB0, 0xC5ACCE55);
        if (!v8) {
            reg_write(0x090, 1);         // halt request
            reg_write(0x088, 1u << 13);  // ITRen
        }
        // Without a program the ARMv7 core stopped at once at address 0 (no RAM there).
        core().log.clear();
    }
    ArCore& core() { return v8 ? sys->v8[0]->core() : sys->v7[0]->core(); }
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
    uint8_t run(unsigned mode, uint8_t req)
    {
        p.write_reg(54, (uint8_t)mode);
        p.write_reg(56, req);
        p.write_reg(22, 1);
        const uint8_t st = p.read_reg(48);
        p.write_reg(22, 3);
        p.write_reg(22, 0);
        p.write_reg(54, 0);
        return st;
    }
    void dp(unsigned a, uint32_t v)
    {
        w32(24, v);
        run(1, (uint8_t)(a << 1 | 8));
    }
    // A debug register through the APB-AP (mode 3).
    void reg_write(uint32_t off, uint32_t v)
    {
        w32(80, 1u << 24);
        w32(84, kDbg + off);
        w32(24, v);
        run(3, 0);
    }
    uint32_t reg_read(uint32_t off)
    {
        w32(80, 1u << 24);
        w32(84, kDbg + off);
        run(3, 1);
        return r32(36);
    }
    void engine_regs()
    {
        w32(80, 1u << 24);
        w32(84, kDbg);
    }
    // Mode 6 on `list` (with the table and the data words), returns the status.
    uint8_t list(const std::vector<uint32_t>& words, const std::vector<uint32_t>& table = {},
                 const std::vector<uint32_t>& data = {})
    {
        for (size_t i = 0; i < words.size(); ++i) p.poke_word(kList + 4 * (uint32_t)i, words[i]);
        for (size_t i = 0; i < table.size(); ++i) p.poke_word(kTable + 4 * (uint32_t)i, table[i]);
        for (size_t i = 0; i < data.size(); ++i) p.poke_word(kWin + 4 * (uint32_t)i, data[i]);
        engine_regs();
        return run(6, 1);
    }
    // One EXEC list of `instr`.
    uint8_t exec(const std::vector<uint32_t>& instr)
    {
        std::vector<uint32_t> l{0x17u | (uint32_t)instr.size() << 16};
        l.insert(l.end(), instr.begin(), instr.end());
        l.push_back(0);
        return list(l);
    }
    uint32_t result(unsigned i) { return p.peek_word(kWin + 4 * i); }
    // Mode 5: core register n from `v`.
    uint8_t set_reg(unsigned n, uint32_t v)
    {
        engine_regs();
        w32(24, v);
        p.write_reg(64, (uint8_t)(v >> 29));
        return run(5, (uint8_t)(n << 3));
    }
    // The form of the state for an A32 coprocessor word.
    uint32_t cp(uint32_t a32) const { return v8 ? rot(a32) : a32; }
    // A word that sends Rt (Xt) to the debugger.
    uint32_t to_tx(unsigned rt) const
    {
        return a64 ? 0xD5130500u | rt : cp(0xEE000E15u | rt << 12);
    }
    uint32_t ram(uint32_t addr)
    {
        uint32_t v = 0;
        sys->ahb->read(addr, 4, &v);
        return v;
    }
};

struct CoreCase {
    const char* spec;
    uint32_t midr;
};
const CoreCase kAll[] = {{"0:arm,core=a9", 0x412FC090u},
                         {"0:arm,core=a7", 0x410FC075u},
                         {"0:arm,core=a15", 0x412FC0F0u},
                         {"0:arm,core=r5", 0x411FC153u},
                         {"0:arm,core=a53", 0x410FD034u},
                         {"0:arm,core=a72", 0x410FD083u},
                         {"0:arm,core=a53,state=a32", 0x410FD034u},
                         {"0:arm,core=a72,state=a32", 0x410FD083u}};

}  // namespace

// Every core: its MIDR through the core's own identification register read, a register
// written by mode 5 read back through the DCC, and the engine's status bits.
TEST(ArCore, IdentificationAndRegisterWriteOnEveryCore)
{
    for (const CoreCase& c : kAll) {
        SCOPED_TRACE(c.spec);
        ArRig r(c.spec);
        const uint32_t midr = c.midr;
        // MRC p15,0,r2,c0,c0,0 / MRS X2, MIDR_EL1, then to DTRTX.
        EXPECT_EQ(r.exec({r.a64 ? 0xD5380002u : r.cp(0xEE102F10u), r.to_tx(2)}), kDone | 2u << 3);
        EXPECT_EQ(r.result(0), midr);
        EXPECT_EQ(r.reg_read(0xD00), midr);
        EXPECT_EQ(r.set_reg(5, 0xA5A55A5Au) & 3, kDone);
        EXPECT_EQ(r.core().reg(5), 0xA5A55A5Au);
        EXPECT_EQ(r.exec({r.to_tx(5)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0xA5A55A5Au);
        EXPECT_TRUE(r.core().log.empty()) << r.core().log.front();
    }
}

// The debug-state words the model does itself, one row per class and state.
TEST(ArCore, DebugStateWords)
{
    {
        // ARMv7: the restart address by MOV PC, r0 and MOV r1, PC (+ 8 in ARM state), CPSR by
        // the driver's three-word list, which switches the banked SP with the mode.
        ArRig r("0:arm,core=a9");
        EXPECT_EQ(r.set_reg(15, kRam + 0x100) & 3, kDone);
        EXPECT_EQ(r.core().reg(15), kRam + 0x100);
        EXPECT_EQ(r.exec({0xE1A0100Fu, r.to_tx(1)}) & 3, kDone);  // MOV r1, PC
        EXPECT_EQ(r.result(0), kRam + 0x108);
        EXPECT_EQ(r.core().reg(16) & 0x1F, 0x13u);  // Supervisor
        EXPECT_EQ(r.set_reg(13, 0x1111) & 3, kDone);
        r.reg_write(0x080, 0x600001DF);  // System mode, flags Z and C
        EXPECT_EQ(r.exec({0xEE100E15u, 0xE12FF000u, 0xEE070F95u}) & 3, kDone);
        EXPECT_EQ(r.core().reg(16), 0x600001DFu);
        EXPECT_NE(r.core().reg(13), 0x1111u);                     // System mode's own SP
        EXPECT_EQ(r.exec({0xE10F3000u, r.to_tx(3)}) & 3, kDone);  // MRS r3, CPSR
        EXPECT_EQ(r.result(0), 0x600001DFu);
        // The CP15 ISB of the list is a logged no-op.
        ASSERT_EQ(r.core().log.size(), 1u);
        EXPECT_NE(r.core().log[0].find("CP15ISB"), std::string::npos);
    }
    {
        // ARMv8 AArch32: the restart address and CPSR through DLR and DSPSR.
        ArRig r("0:arm,core=a53,state=a32");
        EXPECT_EQ(r.set_reg(15, kRam + 0x40) & 3, kDone);
        EXPECT_EQ(r.core().reg(15), kRam + 0x40);
        EXPECT_EQ(r.exec({rot(0xEE741F35u), r.to_tx(1)}) & 3, kDone);  // MRC p15,3,r1,c4,c5,1
        EXPECT_EQ(r.result(0), kRam + 0x40);
        EXPECT_EQ(r.set_reg(16, 0x800001D3u) & 3, kDone);
        EXPECT_EQ(r.core().reg(16), 0x800001D3u);
    }
    {
        // AArch64: X31 through MOV SP, DLR_EL0, DSPSR_EL0, the 64-bit DCC move (bits 63..32
        // first in the window).
        ArRig r("0:arm,core=a72");
        EXPECT_EQ(r.core().reg(33) & 0xF, 0x5u);  // EL1h
        EXPECT_EQ(r.set_reg(31, kRam + 0x800) & 3, kDone);
        EXPECT_EQ(r.core().reg(31), kRam + 0x800);
        // The restart address as the driver's list writes it: DTRTX bits 63..32, DTRRX 31..0,
        // MRS X0, DBGDTR_EL0 and MSR DLR_EL0, X0.
        r.reg_write(0x08C, 0);
        r.reg_write(0x080, kRam + 0x200);
        EXPECT_EQ(r.exec({0xD5330400u, 0xD51B4520u}) & 3, kDone);
        EXPECT_EQ(r.core().reg(32), kRam + 0x200);
        r.core().set_reg(7, 0x0123456789ABCDEFull);
        EXPECT_EQ(r.exec({0xD5130407u}) & 3, kDone);  // MSR DBGDTR_EL0, X7
        EXPECT_EQ(r.result(0), 0x01234567u);
        EXPECT_EQ(r.result(1), 0x89ABCDEFu);
        EXPECT_EQ(r.exec({0xD53B4522u, r.to_tx(2)}) & 3, kDone);  // MRS X2, DLR_EL0
        EXPECT_EQ(r.result(0), kRam + 0x200);
        // MRS X0, DBGDTR_EL0 takes DTRTX as bits 63..32.
        r.reg_write(0x08C, 0xCAFEF00D);
        r.reg_write(0x080, 0x12345678);
        EXPECT_EQ(r.exec({0xD5330400u}) & 3, kDone);
        EXPECT_EQ(r.core().reg(0), 0xCAFEF00D12345678ull);
    }
}

// Words the model does where Unicorn refuses them: banked moves in every mode (Monitor and Hyp
// kept by the model), the coprocessor registers of sysregs=keep, MDCCSR_EL0 and the OS view
// of the DCC, MVFR2 on the ARMv8 AArch32 core.
TEST(ArCore, WordsTheModelDoesWhereUnicornRefuses)
{
    {
        ArRig r("0:arm,core=a9");
        r.core().set_reg(13, 0x20007000);
        r.core().set_reg(8, 0x88);
        r.core().set_reg(2, 0x20006000);
        // MRS R1, SP_svc (the mode's own), MRS R4, R8_usr; MSR SP_mon, R2; MRS R3, SP_mon.
        EXPECT_EQ(r.exec({0xE1031300u, r.to_tx(1), 0xE1004200u, r.to_tx(4), 0xE12DF302u,
                          0xE10D3300u, r.to_tx(3)}) &
                      3,
                  kDone);
        EXPECT_EQ(r.result(0), 0x20007000u);
        EXPECT_EQ(r.result(1), 0x88u);
        EXPECT_EQ(r.result(2), 0x20006000u);
        // Into Monitor mode by MSR CPSR_c: its SP, and back in SVC the SVC one.
        r.core().set_reg(0, 0x1D6);
        EXPECT_EQ(r.exec({0xE121F000u, r.to_tx(13), 0xE10F1000u, r.to_tx(1)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x20006000u);
        EXPECT_EQ(r.result(1) & 0x1F, 0x16u);
        r.core().set_reg(0, 0x1D3);
        EXPECT_EQ(r.exec({0xE121F000u, r.to_tx(13)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x20007000u);
        // A mode that does not exist (as a debugger's register write may give), from every
        // mode: the mode stays, the other bits are written, and the core goes on.
        for (uint32_t from : {0x10u, 0x11u, 0x12u, 0x16u, 0x17u, 0x1Au, 0x1Bu, 0x1Fu, 0x13u}) {
            for (uint32_t bad : {0x00u, 0x08u, 0x0Bu, 0x14u, 0x15u, 0x18u, 0x1Cu, 0x1Eu}) {
                SCOPED_TRACE(testing::Message() << std::hex << from << " to " << bad);
                r.core().set_cpsr(0x1C0u | from);
                r.core().set_cpsr(0x800001C0u | bad);
                EXPECT_EQ(r.core().cpsr(), 0x800001C0u | from);
            }
        }
        EXPECT_EQ(r.exec({0xE121F000u, r.to_tx(13)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x20007000u);
        // VPIDR is undefined on the A9 model by default.
        EXPECT_EQ(r.exec({0xEE900F10u, r.to_tx(0)}) & 3, kDone | kErr);
        ASSERT_FALSE(r.core().log.empty());
        EXPECT_NE(r.core().log.back().find("undefined"), std::string::npos);
    }
    {
        ArRig r("0:arm,core=a9,sysregs=keep");
        r.core().set_reg(1, 0x410FC091);
        // MCR VPIDR, R1; MRC R2, VPIDR; MCRR/MRRC CNTVOFF through R3, R4.
        r.core().set_reg(3, 0x11111111);
        r.core().set_reg(4, 0x22);
        EXPECT_EQ(r.exec({0xEE801F10u, 0xEE902F10u, r.to_tx(2), 0xEC443F4Eu, 0xEC565F4Eu,
                          r.to_tx(5), r.to_tx(6)}) &
                      3,
                  kDone);
        EXPECT_EQ(r.result(0), 0x410FC091u);
        EXPECT_EQ(r.result(1), 0x11111111u);
        EXPECT_EQ(r.result(2), 0x22u);
        EXPECT_NE(r.core().log.back().find("kept"), std::string::npos);
    }
    {
        ArRig r("0:arm,core=a53");
        r.reg_write(0x080, 0x5555);  // DTRRX: RXfull
        // MRS X1, MDCCSR_EL0; MRS X2, OSDTRRX_EL1 (RXfull stays); then MRS X3, DBGDTRRX_EL0.
        EXPECT_EQ(r.exec({0xD5330101u, r.to_tx(1), 0xD5300042u, r.to_tx(2), 0xD5330101u, r.to_tx(1),
                          0xD5330503u, 0xD5330101u, r.to_tx(1)}) &
                      3,
                  kDone);
        EXPECT_EQ(r.result(0), 1u << 30);
        EXPECT_EQ(r.result(1), 0x5555u);
        EXPECT_EQ(r.result(2), 1u << 30);
        EXPECT_EQ(r.result(3), 0u);
    }
    {
        ArRig r("0:arm,core=a53,state=a32");
        EXPECT_EQ(r.exec({rot(0xEEF51A10u), r.to_tx(1)}) & 3, kDone);  // VMRS R1, MVFR2
        EXPECT_EQ(r.result(0), 0x43u);
    }
    std::string err;
    ArmTarget t;
    EXPECT_FALSE(parse_arm_target("0:arm,core=a9,sysregs=some", &t, &err));
    EXPECT_NE(err.find("sysregs must be keep or undef"), std::string::npos) << err;
    EXPECT_FALSE(parse_arm_target("0:arm,system=m,sysregs=keep", &t, &err));
    EXPECT_FALSE(parse_arm_target("0:arm,core=a9,run=1", &t, &err));  // ARMv7 runs anyway
    EXPECT_NE(err.find("run: only the ARMv8 cores"), std::string::npos) << err;
    EXPECT_FALSE(parse_arm_target("0:arm,core=a72,run=yes", &t, &err));
    ASSERT_TRUE(parse_arm_target("0:arm,core=a72,run=1", &t, &err)) << err;
    EXPECT_TRUE(t.run);
}

// CP15 / system registers: SCTLR stored with its MMU bit (the core never translates), the
// cache geometry from the core model and clidr=/ccsidr=, cache maintenance logged; VFP after
// CPACR and FPEXC.
TEST(ArCore, SystemRegistersCachesAndVfp)
{
    {
        ArRig r("0:arm,core=a9,ccsidr=0x701FE019+0x203FE009");
        EXPECT_EQ(r.exec({0xEE110F10u, r.to_tx(0)}) & 3, kDone);  // MRC SCTLR
        const uint32_t sctlr = r.result(0);
        r.reg_write(0x080, sctlr | 5u);  // M and C
        EXPECT_EQ(r.exec({0xEE100E15u, 0xEE010F10u}) & 3, kDone);
        EXPECT_EQ(r.exec({0xEE111F10u, r.to_tx(1)}) & 3, kDone);
        EXPECT_EQ(r.result(0), sctlr | 5u);
        EXPECT_EQ(r.core().sctlr() & 1u, 1u);
        // The core still runs words (no translation).
        EXPECT_EQ(r.set_reg(4, 44) & 3, kDone);
        // CSSELR 0 then CCSIDR; CSSELR 1 (instruction) then CCSIDR.
        r.reg_write(0x080, 0);
        EXPECT_EQ(r.exec({0xEE100E15u, 0xEE400F10u, 0xEE302F10u, r.to_tx(2)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x701FE019u);
        r.reg_write(0x080, 1);
        EXPECT_EQ(r.exec({0xEE100E15u, 0xEE400F10u, 0xEE302F10u, r.to_tx(2)}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x203FE009u);
        EXPECT_EQ(r.exec({0xEE302F30u, r.to_tx(2)}) & 3, kDone);  // CLIDR
        EXPECT_EQ(r.result(0), 0x09200003u);
        r.core().log.clear();
        r.core().set_reg(0, 0x40000002u);  // level 2, set/way bits
        EXPECT_EQ(r.exec({0xEE070F5Eu, 0xEE070F3Eu, 0xF57FF04Fu}) & 3,
                  kDone);  // DCCISW, DCCIMVAC, DSB
        ASSERT_EQ(r.core().log.size(), 3u);
        EXPECT_NE(r.core().log[0].find("DCCISW"), std::string::npos);
        EXPECT_NE(r.core().log[0].find("level 2"), std::string::npos);
        EXPECT_NE(r.core().log[1].find("DCCIMVAC"), std::string::npos);
        // VFP: CPACR cp10/cp11 full, FPEXC.EN, then VMSR/VMRS FPSCR and VMOV through S0.
        r.core().set_reg(0, 0x00F00000u);
        r.core().set_reg(1, 0x40000000u);
        r.core().set_reg(2, 0x03000000u);
        r.core().set_reg(3, 0x3F800000u);
        EXPECT_EQ(r.exec({0xEE010F50u, 0xEEE81A10u, 0xEEE12A10u, 0xEE003A10u, 0xEEF14A10u,
                          r.to_tx(4), 0xEE105A10u, r.to_tx(5)}) &
                      3,
                  kDone);
        EXPECT_EQ(r.result(0), 0x03000000u);
        EXPECT_EQ(r.result(1), 0x3F800000u);
    }
    {
        ArRig r("0:arm,core=a53");
        r.core().set_reg(0, 2);  // CSSELR: level 2
        EXPECT_EQ(r.exec({0xD51A0000u, 0xD5390001u, r.to_tx(1), 0xD5390021u, r.to_tx(1)}) & 3,
                  kDone);
        EXPECT_EQ(r.result(0), 0x703FE07Au);  // 512 KB, 16 ways, 64-byte lines
        EXPECT_EQ(r.result(1), 0x0A200023u);
        r.core().log.clear();
        EXPECT_EQ(r.exec({0xD508711Fu, 0xD5087E40u, 0xD5033F9Fu, 0xD5033FDFu}) & 3, kDone);
        ASSERT_EQ(r.core().log.size(), 4u);
        EXPECT_NE(r.core().log[0].find("IC IALLUIS"), std::string::npos);
        EXPECT_NE(r.core().log[1].find("DC CISW"), std::string::npos);
        // A system register Unicorn knows: TPIDR_EL0 written and read back.
        r.core().set_reg(3, 0x1122334455667788ull);
        EXPECT_EQ(r.exec({0xD51BD043u, 0xD53BD044u, 0xD5130404u}) & 3, kDone);
        EXPECT_EQ(r.result(0), 0x11223344u);
        EXPECT_EQ(r.result(1), 0x55667788u);
    }
}

// The APB-AP memory lists of every state round-trip against the AHB-AP's view: words across a
// 1 KB boundary, blocks, bytes in every lane.
TEST(ArCore, MemoryListsAgainstTheAhbView)
{
    for (const char* spec : {"0:arm,core=a9", "0:arm,core=a53,state=a32", "0:arm,core=a72"}) {
        SCOPED_TRACE(spec);
        ArRig r(spec);
        const uint32_t at = kRam + 0x3F0;  // 4 words below a 1 KB boundary
        auto table = [&](std::vector<uint32_t> addrs) {
            std::vector<uint32_t> t;
            for (uint32_t a : addrs) {
                t.push_back(a);
                if (r.a64) t.push_back(0);
            }
            return t;
        };
        std::vector<uint32_t> data;
        for (uint32_t i = 0; i < 4 + 16; ++i) data.push_back(0xA0000000u + i);
        // 4 words, then 2 blocks (16 words) after the boundary.
        EXPECT_EQ(r.list({0x10, 0x40011, 0x10, 0x20013, 0}, table({at, at + 16}), data) & 3, kDone);
        for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(r.ram(at + 4 * i), 0xA0000000u + i) << i;
        for (uint32_t i = 0; i < 20; ++i) r.sys->ahb->write(at + 4 * i, 4, 0xB0000000u + i);
        EXPECT_EQ(r.list({0x10, 0x40012, 0x10, 0x20014, 0}, table({at, at + 16})) & 3, kDone);
        for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(r.result(i), 0xB0000000u + i) << i;
        // Bytes: 3 from lane 1, then 5 from lane 0 of the next word.
        EXPECT_EQ(r.list({0x10, 0x30115, 0x10, 0x50015, 0}, table({kRam + 1, kRam + 4}),
                         {0x332211FFu, 0x77665544u, 0xEEEEEE88u}) &
                      3,
                  kDone);
        EXPECT_EQ(r.ram(kRam), 0x33221100u);
        EXPECT_EQ(r.ram(kRam + 4), 0x77665544u);
        EXPECT_EQ(r.ram(kRam + 8) & 0xFF, 0x88u);
        EXPECT_EQ(r.list({0x10, 0x60016, 0}, table({kRam + 2})) & 3, kDone);
        const uint32_t want[] = {0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r.result(i), want[i]) << i;
        // R0 advanced past the last byte read.
        EXPECT_EQ(r.core().reg(0), kRam + 8);
    }
}

// A refused word: the sticky flag, the log line, the list ends with error bit 1 and the core
// ignores words until the sticky flags are cleared; the same for itr-abort.
TEST(ArCore, RefusedWordsAndKnobs)
{
    for (const char* spec : {"0:arm,core=a9", "0:arm,core=a72", "0:arm,core=a53,state=a32"}) {
        SCOPED_TRACE(spec);
        ArRig r(spec);
        const uint32_t undef = r.a64 ? 0x00000000u : r.v8 ? 0xDE00DE00u : 0xE7F000F0u;
        r.core().set_reg(1, 7);
        EXPECT_EQ(r.exec({undef, r.to_tx(1)}) & 3, kDone | kErr);
        const uint32_t s = r.reg_read(0x088);
        EXPECT_NE(s & (r.v8 ? 0x40u : 0x100u), 0u);
        ASSERT_FALSE(r.core().log.empty());
        EXPECT_NE(r.core().log.back().find("undefined"), std::string::npos);
        EXPECT_EQ(r.set_reg(1, 9) & 3, kDone | kErr);  // still sticky: ignored
        EXPECT_EQ(r.core().reg(1), 7u);
        r.reg_write(0x090, 4);  // clear sticky exceptions
        EXPECT_EQ(r.set_reg(1, 9) & 3, kDone);
        EXPECT_EQ(r.core().reg(1), 9u);
        // A load from an address with no RAM: the sticky abort.
        EXPECT_EQ(r.list({0x10, 0x10012, 0}, {0x10000000u, 0}) & 3, kDone | kErr);
        EXPECT_NE(r.reg_read(0x088) & 0x40u, 0u);
        r.reg_write(0x090, 4);
    }
    {
        // ARMv7: a data abort in debug state sets DFSR and DFAR as the exception would (it is
        // not taken): a word run by the core (LDR, STR) and the DCC's own LDC and STC.
        ArRig r("0:arm,core=a9");
        struct Abort {
            uint32_t word, base, addr;
            bool write;
        };
        const Abort cases[] = {
            {0xE5901000u, 0x10000000u, 0x10000000u, false},  // LDR r1, [r0]
            {0xE5801004u, 0x10000000u, 0x10000004u, true},   // STR r1, [r0, #4]
            {0xECB05E01u, 0x1FFFFFFCu, 0x1FFFFFFCu, false},  // LDC p14, c5, [r0], #4
            {0xECA05E01u, 0x1FFFFFFCu, 0x1FFFFFFCu, true}};  // STC p14, c5, [r0], #4
        for (const Abort& c : cases) {
            SCOPED_TRACE(c.word);
            EXPECT_EQ(r.set_reg(0, c.base) & 3, kDone);
            EXPECT_EQ(r.exec({c.word}) & 3, kDone | kErr);
            EXPECT_NE(r.reg_read(0x088) & 0x40u, 0u);  // sticky precise abort
            r.reg_write(0x090, 4);
            EXPECT_EQ(r.exec({0xEE160F10u, r.to_tx(0)}) & 3, kDone);  // MRC p15,0,r0,c6,c0,0
            EXPECT_EQ(r.result(0), c.addr);
            EXPECT_EQ(r.exec({0xEE150F10u, r.to_tx(0)}) & 3, kDone);  // MRC p15,0,r0,c5,c0,0
            EXPECT_EQ(r.result(0), 0x8u | (c.write ? 0x800u : 0u));
        }
    }
    {
        ArmKnobs k;
        k.itr_abort = true;
        ArRig r("0:arm,core=a9", k);
        EXPECT_EQ(r.set_reg(2, 1) & 3, kDone | kErr);
        EXPECT_NE(r.reg_read(0x088) & 0x40u, 0u);  // sticky precise abort
        r.reg_write(0x090, 4);
        EXPECT_EQ(r.set_reg(2, 1) & 3, kDone);  // once only
        EXPECT_EQ(r.core().reg(2), 1u);
    }
    {
        // dcc-delay=N: the N-th DSCR read after DTRTX fills is the first to show TXfull.
        for (const char* spec : {"0:arm,core=a9", "0:arm,core=a72"}) {
            ArmKnobs k;
            k.dcc_delay = 5;
            ArRig r(spec, k);
            EXPECT_EQ(r.exec({r.to_tx(0)}) & 3, kDone);  // the engine waits it out
            r.reg_write(0x084, r.to_tx(0));
            for (int i = 1; i < 5; ++i) EXPECT_EQ(r.reg_read(0x088) & (1u << 29), 0u) << i;
            EXPECT_NE(r.reg_read(0x088) & (1u << 29), 0u);
        }
    }
}

// Modes 4 and 5 alone, and lists that cannot run.
TEST(ArCore, Modes4And5AndBadLists)
{
    ArRig r("0:arm,core=a15");
    r.engine_regs();
    r.w32(24, 0xE3A0302Au);  // MOV r3, #42
    EXPECT_EQ(r.run(4, 0) & 3, kDone);
    EXPECT_EQ(r.core().reg(3), 42u);
    EXPECT_EQ(r.set_reg(17, 1) & 3, kDone | kErr);  // no such register
    // A list without an end word inside the list area, an unknown opcode.
    for (uint32_t a = kList; a < kTable; a += 4) r.p.poke_word(a, 0x00000016u);  // 0 bytes
    r.engine_regs();
    EXPECT_EQ(r.run(6, 1) & 3, kDone | kErr);
    EXPECT_EQ(r.list({0x42, 0}) & 3, kDone | kErr);
    // ARMv7 ITR words are ignored on a running core (logged).
    r.reg_write(0x090, 2);  // restart
    r.core().log.clear();
    r.reg_write(0x084, 0xE3A03001u);
    EXPECT_EQ(r.core().reg(3), 42u);
    ASSERT_FALSE(r.core().log.empty());
}

TEST(ArCore, KeysOfTheTarget)
{
    struct Bad {
        const char* spec;
        const char* names;
    } bad[] = {{"0:arm,core=a9,state=a64", "state"},  {"0:arm,core=a53,state=a16", "state"},
               {"0:arm,system=a7,core=a53", "core"},  {"0:arm,core=a11", "core"},
               {"0:arm,system=m,clidr=0x1", "clidr"}, {"0:arm,core=a9,ccsidr=0x1+zz", "ccsidr"}};
    for (const Bad& b : bad) {
        ArmTarget t;
        std::string err;
        EXPECT_FALSE(parse_arm_target(b.spec, &t, &err)) << b.spec;
        EXPECT_EQ(err.rfind(b.names, 0), 0u) << b.spec << ": " << err;
    }
    ArmKnobs k;
    bool taken = false;
    std::string err;
    EXPECT_TRUE(set_arm_knob(k, "dcc-delay=201", &taken, &err));
    EXPECT_TRUE(taken);
    EXPECT_EQ(k.dcc_delay, 201u);
    EXPECT_FALSE(set_arm_knob(k, "itr-abort=1", &taken, &err));
}
