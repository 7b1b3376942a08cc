// probesim's RISC-V debug module and its Unicorn hart, driven by DMI accesses as a debugger
// makes them, on the count program of tests/fixtures/riscv.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "riscv_dm.h"
#include "riscv_dtm_tap.h"

using namespace probesim;

namespace {

constexpr uint32_t kData0 = 0x04, kData1 = 0x05, kDmcontrol = 0x10, kDmstatus = 0x11,
                   kHartinfo = 0x12, kAbstractcs = 0x16, kCommand = 0x17, kAbstractauto = 0x18,
                   kProgbuf0 = 0x20, kSbcs = 0x38, kSbaddress0 = 0x39, kSbdata0 = 0x3C,
                   kHaltsum0 = 0x40;
constexpr uint32_t kCounter = 0x80000030u;  // the program's global (see count.c's map)
constexpr uint32_t kDcsr = 0x7B0, kDpc = 0x7B1, kS0 = 0x1008, kS1 = 0x1009;

std::string fixture(const char* name)
{
    const std::string dir = ZOR_RISCV_FIXTURES;
    if (dir.empty()) ADD_FAILURE() << "riscv64-unknown-elf-gcc is missing: no RISC-V test programs";
    return dir + "/" + name;
}

uint32_t reg_cmd(uint32_t regno, bool write, bool postexec = false, unsigned size = 2)
{
    return (size << 20) | (1u << 17) | (write ? 1u << 16 : 0) | (postexec ? 1u << 18 : 0) | regno;
}

uint32_t mem_cmd(unsigned size, bool write, bool postinc)
{
    return (2u << 24) | (size << 20) | (postinc ? 1u << 19 : 0) | (write ? 1u << 16 : 0);
}

struct Rig {
    DebugModule dm;
    explicit Rig(RiscvConfig cfg = RiscvConfig{}) : dm(with_elf(cfg))
    {
        std::string err;
        EXPECT_TRUE(dm.load(&err)) << err;
        dm.write(kDmcontrol, 1);
    }
    static RiscvConfig with_elf(RiscvConfig cfg)
    {
        if (cfg.elf.empty()) cfg.elf = fixture("count.elf");
        return cfg;
    }
    unsigned cmderr() { return (dm.read(kAbstractcs) >> 8) & 7; }
    void clear() { dm.write(kAbstractcs, 7u << 8); }
    void halt()
    {
        dm.write(kDmcontrol, 0x80000001u);
        dm.write(kDmcontrol, 1);
    }
    void resume() { dm.write(kDmcontrol, 0x40000001u); }
    uint32_t reg(uint32_t regno)
    {
        dm.write(kCommand, reg_cmd(regno, false));
        EXPECT_EQ(cmderr(), 0u) << std::hex << regno;
        return dm.read(kData0);
    }
    void set_reg(uint32_t regno, uint32_t v)
    {
        dm.write(kData0, v);
        dm.write(kCommand, reg_cmd(regno, true));
        EXPECT_EQ(cmderr(), 0u) << std::hex << regno;
    }
    uint32_t mem(uint32_t addr)
    {
        dm.write(kData1, addr);
        dm.write(kCommand, mem_cmd(2, false, false));
        EXPECT_EQ(cmderr(), 0u);
        return dm.read(kData0);
    }
    void run(unsigned ticks)
    {
        for (unsigned i = 0; i < ticks; ++i) dm.tick();
    }
};

TEST(RiscvDm, HaltResumeAndStepOnARunningProgram)
{
    Rig r;
    EXPECT_EQ(r.dm.read(kDmstatus) & 0xF, 2u);         // version 2
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 11), 0u);  // allrunning
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 22), 0u);  // impebreak
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 7), 0u);   // authenticated
    r.run(10);
    r.halt();
    const uint32_t st = r.dm.read(kDmstatus);
    EXPECT_NE(st & (1u << 9), 0u);  // allhalted
    EXPECT_EQ(st & (3u << 10), 0u);
    EXPECT_EQ(r.dm.read(kHaltsum0), 1u);
    EXPECT_EQ((r.reg(kDcsr) >> 6) & 7, 3u);  // cause: haltreq
    const uint32_t pc = r.reg(kDpc);
    EXPECT_GE(pc, 0x80000016u);
    EXPECT_LE(pc, 0x8000002Au);
    const uint32_t count = r.mem(kCounter);
    EXPECT_NE(count, 0u);
    // A halted hart stays where it is.
    r.run(10);
    EXPECT_EQ(r.mem(kCounter), count);
    // Step: one instruction, cause 4, the PC moves on.
    r.set_reg(kDcsr, r.reg(kDcsr) | 4u);
    r.resume();
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 17), 0u);  // allresumeack
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 9), 0u);   // halted again
    EXPECT_EQ((r.reg(kDcsr) >> 6) & 7, 4u);
    EXPECT_NE(r.reg(kDpc), pc);
    // Resume for real: it counts on.
    r.set_reg(kDcsr, r.reg(kDcsr) & ~4u);
    r.resume();
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 11), 0u);
    r.run(10);
    r.halt();
    EXPECT_NE(r.mem(kCounter), count);
}

TEST(RiscvDm, RegistersWriteAndReadBack)
{
    Rig r;
    r.halt();
    for (uint32_t regno : {0x1001u, kS0, 0x101Fu, 0x340u /* mscratch */, 0x7B2u, 0x7B3u}) {
        r.set_reg(regno, 0xA5000000u | regno);
        EXPECT_EQ(r.reg(regno), 0xA5000000u | regno) << std::hex << regno;
    }
    r.set_reg(0x1000, 0x1234);  // x0 stays 0
    EXPECT_EQ(r.reg(0x1000), 0u);
    EXPECT_EQ(r.reg(0x301) >> 30, 1u);  // misa: MXL 1, a 32-bit hart
    // aarpostincrement: the command's regno moves on.
    r.set_reg(0x1005, 5);
    r.set_reg(0x1006, 6);
    r.dm.write(kCommand, reg_cmd(0x1005, false) | (1u << 19));
    EXPECT_EQ(r.dm.read(kData0), 5u);
    r.dm.write(kAbstractauto, 1);
    EXPECT_EQ(r.dm.read(kData0), 5u);  // this read starts the command again (x6)
    EXPECT_EQ(r.dm.read(kData0), 6u);
}

TEST(RiscvDm, CommandErrors)
{
    Rig r;
    struct {
        const char* what;
        bool halted;
        uint32_t command;
        unsigned cmderr;
    } cases[] = {
        {"64-bit register on RV32", true, reg_cmd(0x1001, false, false, 3), 2},
        {"128-bit register", true, reg_cmd(0x1001, false, false, 4), 2},
        {"a CSR the hart lacks (tselect)", true, reg_cmd(0x7A0, false), 3},
        {"an F register", true, reg_cmd(0x1020, false), 3},
        {"register access while running", false, reg_cmd(0x1001, false), 4},
        {"quick access", true, 1u << 24, 2},
        {"64-bit memory access", true, mem_cmd(3, false, false), 2},
    };
    for (const auto& c : cases) {
        if (c.halted)
            r.halt();
        else
            r.resume();
        r.dm.write(kCommand, c.command);
        EXPECT_EQ(r.cmderr(), c.cmderr) << c.what;
        // A command is ignored while cmderr stands; writing 1s clears it.
        r.dm.write(kCommand, reg_cmd(0x1001, false));
        EXPECT_EQ(r.cmderr(), c.cmderr) << c.what;
        r.clear();
        EXPECT_EQ(r.cmderr(), 0u) << c.what;
    }
    // Memory nothing decodes: an exception.
    r.halt();
    r.dm.write(kData1, 0x10000000u);
    r.dm.write(kCommand, mem_cmd(2, false, false));
    EXPECT_EQ(r.cmderr(), 3u);
}

TEST(RiscvDm, AbstractBusyThenCmderr1)
{
    RiscvConfig cfg;
    cfg.abusy = 2;
    Rig r(cfg);
    r.halt();
    r.dm.write(kCommand, reg_cmd(0x1001, false));
    EXPECT_NE(r.dm.read(kAbstractcs) & (1u << 12), 0u);
    r.dm.write(kData0, 7);                               // while busy: cmderr 1, the write dropped
    EXPECT_NE(r.dm.read(kAbstractcs) & (1u << 12), 0u);  // the second of two busy reads
    EXPECT_EQ(r.dm.read(kAbstractcs) & (1u << 12), 0u);
    EXPECT_EQ(r.cmderr(), 1u);
    EXPECT_NE(r.dm.read(kData0), 7u);
    r.clear();
    EXPECT_EQ(r.cmderr(), 0u);
}

TEST(RiscvDm, MemoryAccessSizesAndAutoexec)
{
    Rig r;
    r.halt();
    // The program's first two words, as the ELF has them.
    EXPECT_EQ(r.mem(0x80000000u), 0x00040117u);
    EXPECT_EQ(r.mem(0x80000004u), 0x00010113u);
    struct {
        unsigned size;
        uint32_t addr, value, word;
    } writes[] = {
        {0, 0x80001001u, 0xABCDEFu, 0x0000EF00u},
        {1, 0x80001002u, 0x12345678u, 0x5678EF00u},
        {2, 0x80001004u, 0xCAFEF00Du, 0},
    };
    for (const auto& w : writes) {
        r.dm.write(kData0, w.value);
        r.dm.write(kData1, w.addr);
        r.dm.write(kCommand, mem_cmd(w.size, true, false) | (1u << 23));  // aamvirtual too
        EXPECT_EQ(r.cmderr(), 0u);
    }
    EXPECT_EQ(r.mem(0x80001000u), 0x5678EF00u);
    EXPECT_EQ(r.mem(0x80001004u), 0xCAFEF00Du);
    // aampostincrement with abstractauto on data0: every read of data0 reads the next word.
    r.dm.write(kData1, 0x80000000u);
    r.dm.write(kCommand, mem_cmd(2, false, true));
    r.dm.write(kAbstractauto, 1);
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) got.push_back(r.dm.read(kData0));
    r.dm.write(kAbstractauto, 0);
    EXPECT_EQ(got[0], 0x00040117u);
    EXPECT_EQ(got[1], 0x00010113u);
    EXPECT_EQ(got[2], r.mem(0x80000008u));
}

TEST(RiscvDm, ProgramBuffer)
{
    const uint32_t lw_s1_0_s0 = 0x00042483u, sw_s1_4_s0 = 0x00942223u, ebreak = 0x00100073u;
    const uint32_t jump_self = 0x0000006Fu, jr_s0 = 0x00040067u;
    struct {
        const char* what;
        unsigned progbuf, impebreak;
        std::vector<uint32_t> words;
        unsigned cmderr;
    } cases[] = {
        {"lw with the implicit ebreak", 1, 1, {lw_s1_0_s0}, 0},
        {"lw, explicit ebreak", 2, 0, {lw_s1_0_s0, ebreak}, 0},
        {"lw, sw, eight words", 8, 0, {lw_s1_0_s0, sw_s1_4_s0, ebreak}, 0},
        {"no ebreak and none implied", 1, 0, {lw_s1_0_s0}, 3},
        {"a loop", 2, 1, {jump_self}, 3},
        {"a jump out of the buffer", 2, 1, {jr_s0}, 3},
    };
    for (const auto& c : cases) {
        RiscvConfig cfg;
        cfg.progbuf = c.progbuf;
        cfg.impebreak = c.impebreak;
        Rig r(cfg);
        r.halt();
        EXPECT_EQ((r.dm.read(kAbstractcs) >> 24) & 0x1F, c.progbuf) << c.what;
        EXPECT_EQ((r.dm.read(kDmstatus) >> 22) & 1, c.impebreak) << c.what;
        const uint32_t pc = r.reg(kDpc);
        for (size_t i = 0; i < c.words.size(); ++i) r.dm.write(kProgbuf0 + (uint32_t)i, c.words[i]);
        r.dm.write(kData0, 0x80000000u);
        r.dm.write(kCommand, reg_cmd(kS0, true, true));
        EXPECT_EQ(r.cmderr(), c.cmderr) << c.what;
        r.clear();
        EXPECT_NE(r.dm.read(kDmstatus) & (1u << 9), 0u) << c.what;  // still halted
        EXPECT_EQ(r.reg(kDpc), pc) << c.what;
        if (c.cmderr == 0) {
            EXPECT_EQ(r.reg(kS1), 0x00040117u) << c.what;
        }
    }
}

// Unicorn keeps translated code: a new program in the buffer, and an ebreak a debugger writes
// over code that already ran, must be what runs next.
TEST(RiscvDm, NewCodeRunsNotTheTranslatedOld)
{
    Rig r;
    r.halt();
    const uint32_t addi_s1_s0_4 = 0x00440493u, addi_s1_s0_8 = 0x00840493u;
    r.dm.write(kProgbuf0, addi_s1_s0_4);
    r.dm.write(kProgbuf0 + 1, 0x00100073u);  // ebreak
    r.dm.write(kData0, 100);
    r.dm.write(kCommand, reg_cmd(kS0, true, true));
    EXPECT_EQ(r.reg(kS1), 104u);
    r.dm.write(kProgbuf0, addi_s1_s0_8);
    r.dm.write(kData0, 100);
    r.dm.write(kCommand, reg_cmd(kS0, true, true));
    EXPECT_EQ(r.reg(kS1), 108u);
    // A software breakpoint on the loop's store (sw a3,44(a1) at 0x80000024), with ebreakm.
    r.resume();
    r.run(5);
    r.halt();
    r.dm.write(kData0, 0x00100073u);
    r.dm.write(kData1, 0x80000024u);
    r.dm.write(kCommand, mem_cmd(2, true, false));
    r.set_reg(kDcsr, r.reg(kDcsr) | (1u << 15));
    r.resume();
    r.run(2);
    EXPECT_NE(r.dm.read(kDmstatus) & (1u << 9), 0u);
    EXPECT_EQ((r.reg(kDcsr) >> 6) & 7, 1u);  // cause: ebreak
    EXPECT_EQ(r.reg(kDpc), 0x80000024u);
}

// mcontrol triggers: execute, load and store, equal and NAPOT; action 1 enters debug mode
// before the instruction, with cause 2 and the hit bit.
TEST(RiscvDm, Triggers)
{
    const uint32_t m = 1u << 6, dmode = 1u << 27, action1 = 1u << 12, napot = 1u << 7;
    struct {
        const char* what;
        uint32_t tdata1, tdata2, pc;
    } cases[] = {
        {"execute at the store to last", dmode | action1 | m | 4u, 0x80000024u, 0x80000024u},
        {"store to counter", dmode | action1 | m | 2u, kCounter, 0x80000020u},
        {"load of counter", dmode | action1 | m | 1u, kCounter, 0x8000001Au},
        {"store into 8 bytes NAPOT", dmode | action1 | m | napot | 2u, 0x8000002Bu, 0x80000024u},
    };
    for (const auto& c : cases) {
        RiscvConfig cfg;
        cfg.triggers = 2;
        Rig r(cfg);
        r.halt();
        r.set_reg(0x7A0, 5);  // WARL: no trigger 5
        EXPECT_EQ(r.reg(0x7A0), 0u);
        r.set_reg(0x7A0, 1);
        EXPECT_EQ(r.reg(0x7A0), 1u);
        EXPECT_EQ(r.reg(0x7A4), 0x4u);
        r.set_reg(0x7A1, c.tdata1);
        r.set_reg(0x7A2, c.tdata2);
        EXPECT_EQ(r.reg(0x7A1) & 0xF8FFFFFFu, (2u << 28) | c.tdata1) << c.what;
        r.resume();
        r.run(3);
        EXPECT_NE(r.dm.read(kDmstatus) & (1u << 9), 0u) << c.what;
        EXPECT_EQ((r.reg(kDcsr) >> 6) & 7, 2u) << c.what;
        EXPECT_EQ(r.reg(kDpc), c.pc) << c.what;
        EXPECT_NE(r.reg(0x7A1) & (1u << 20), 0u) << c.what;
    }
    // A hart whose triggers take no loads or stores, and one without tinfo.
    RiscvConfig cfg;
    cfg.triggers = 1;
    cfg.ldst = 0;
    cfg.tinfo = 0;
    Rig r(cfg);
    r.halt();
    r.set_reg(0x7A1, dmode | action1 | m | 3u);
    EXPECT_EQ(r.reg(0x7A1) & 7u, 0u);
    r.dm.write(kCommand, reg_cmd(0x7A4, false));
    EXPECT_EQ(r.cmderr(), 3u);
}

TEST(RiscvDm, DmcontrolResetsAndHartsel)
{
    RiscvConfig two;
    two.harts = 2;
    Rig r(two);
    r.dm.write(kDmcontrol, (0x3FFu << 16) | 1);  // the width of hartsel, as a debugger probes it
    EXPECT_EQ((r.dm.read(kDmcontrol) >> 16) & 0x3FF, 1u);
    EXPECT_EQ(r.dm.read(kDmstatus) & (1u << 14), 0u);
    Rig one;
    one.dm.write(kDmcontrol, (0x3FFu << 16) | 1);
    EXPECT_NE(one.dm.read(kDmstatus) & (3u << 14), 0u);  // hart 1 does not exist
    one.dm.write(kDmcontrol, 1);
    // havereset from power-up; ackhavereset clears it; ndmreset sets it again.
    EXPECT_NE(one.dm.read(kDmstatus) & (1u << 19), 0u);
    one.dm.write(kDmcontrol, (1u << 28) | 1);
    EXPECT_EQ(one.dm.read(kDmstatus) & (3u << 18), 0u);
    one.dm.write(kDmcontrol, (1u << 3) | 1);  // setresethaltreq
    one.dm.write(kDmcontrol, 3);
    one.dm.write(kDmcontrol, 1);
    EXPECT_NE(one.dm.read(kDmstatus) & (1u << 19), 0u);
    EXPECT_NE(one.dm.read(kDmstatus) & (1u << 9), 0u);  // halted out of reset
    EXPECT_EQ((one.reg(kDcsr) >> 6) & 7, 5u);
    EXPECT_EQ(one.reg(kDpc), 0x80000000u);
    // dmactive 0 resets the debug module: data0 and abstractauto clear, the hart stays halted.
    one.dm.write(kData0, 0x55);
    one.dm.write(kAbstractauto, 1);
    one.dm.write(kDmcontrol, 0);
    EXPECT_EQ(one.dm.read(kDmcontrol), 0u);
    one.dm.write(kData0, 0x66);  // ignored while inactive
    one.dm.write(kDmcontrol, 1);
    EXPECT_EQ(one.dm.read(kData0), 0u);
    EXPECT_EQ(one.dm.read(kAbstractauto), 0u);
    EXPECT_NE(one.dm.read(kDmstatus) & (1u << 9), 0u);
    EXPECT_EQ(one.dm.read(kHartinfo), 2u << 20);
    // Addresses nothing implements read 0 and take no write.
    one.dm.write(0x15, 0xFFFFFFFFu);
    EXPECT_EQ(one.dm.read(0x15), 0u);
}

TEST(RiscvDm, SystemBusAccess)
{
    Rig none;
    EXPECT_EQ((none.dm.read(kSbcs) >> 5) & 0x7F, 0u);  // sba=0: no system bus
    RiscvConfig cfg;
    cfg.sba = 32;
    Rig r(cfg);
    const uint32_t sbcs = r.dm.read(kSbcs);
    EXPECT_EQ(sbcs >> 29, 1u);
    EXPECT_EQ((sbcs >> 5) & 0x7F, 32u);
    EXPECT_EQ(sbcs & 7, 7u);
    // sbreadonaddr, 32-bit, sbautoincrement, sbreadondata: a run of words.
    r.dm.write(kSbcs, (1u << 20) | (2u << 17) | (1u << 16) | (1u << 15));
    r.dm.write(kSbaddress0, 0x80000000u);
    EXPECT_EQ(r.dm.read(kSbdata0), 0x00040117u);
    EXPECT_EQ(r.dm.read(kSbdata0), 0x00010113u);
    EXPECT_EQ(r.dm.read(kSbaddress0), 0x8000000Cu);
    // A write, read back through the hart's abstract memory access.
    r.dm.write(kSbcs, (2u << 17));
    r.dm.write(kSbaddress0, 0x80002000u);
    r.dm.write(kSbdata0, 0x0BADF00Du);
    r.halt();
    EXPECT_EQ(r.mem(0x80002000u), 0x0BADF00Du);
    // Errors: bad address (2), alignment (3); write 1 to clear.
    r.dm.write(kSbaddress0, 0x10000000u);
    r.dm.write(kSbdata0, 1);
    EXPECT_EQ((r.dm.read(kSbcs) >> 12) & 7, 2u);
    r.dm.write(kSbcs, (7u << 12) | (2u << 17));
    EXPECT_EQ((r.dm.read(kSbcs) >> 12) & 7, 0u);
    r.dm.write(kSbaddress0, 0x80000002u);
    r.dm.write(kSbdata0, 1);
    EXPECT_EQ((r.dm.read(kSbcs) >> 12) & 7, 3u);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

TEST(RiscvDm, BadProgramsAreRefused)
{
    const std::vector<uint8_t> good = read_file(fixture("count.elf"));
    ASSERT_GT(good.size(), 52u);
    auto patched = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    auto le32 = [&](size_t at) {
        return good[at] | (good[at + 1] << 8) | (good[at + 2] << 16) |
               ((uint32_t)good[at + 3] << 24);
    };
    size_t load = le32(28);  // the first PT_LOAD program header
    while (le32(load) != 1) load += 32;
    struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* says;
    } cases[] = {
        {"ELF64", patched(4, 2), "32-bit"},
        {"not RISC-V", patched(18, 8), "RISC-V"},
        {"outside RAM", patched(load + 15, 0x10), "outside RAM"},
        {"not an ELF", std::vector<uint8_t>(64, 0), "not an ELF"},
    };
    for (const auto& c : cases) {
        RiscvHart h(0x40000, 0);
        std::string err;
        EXPECT_FALSE(h.load_image(c.file, &err)) << c.what;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    }
    RiscvHart h(0x40000, 0);
    std::string err;
    EXPECT_TRUE(h.load_image(good, &err)) << err;
}

TEST(RiscvDm, TargetKeys)
{
    unsigned tap = 9;
    RiscvConfig c;
    std::string err;
    ASSERT_TRUE(
        parse_riscv_target("0:riscv,elf=p.elf,harts=2,progbuf=8,impebreak=0,datacount=1,"
                           "sba=32,busy=3,busyhold=1,abusy=1,ram=0x10000,triggers=4,tinfo=0,ldst=0",
                           &tap, &c, &err))
        << err;
    EXPECT_EQ(tap, 0u);
    EXPECT_EQ(c.elf, "p.elf");
    EXPECT_EQ(c.harts, 2u);
    EXPECT_EQ(c.progbuf, 8u);
    EXPECT_EQ(c.impebreak, 0u);
    EXPECT_EQ(c.datacount, 1u);
    EXPECT_EQ(c.sba, 32u);
    EXPECT_EQ(c.busy, 3u);
    EXPECT_EQ(c.busyhold, 1u);
    EXPECT_EQ(c.abusy, 1u);
    EXPECT_EQ(c.ram, 0x10000u);
    EXPECT_EQ(c.triggers, 4u);
    EXPECT_EQ(c.tinfo, 0u);
    EXPECT_EQ(c.ldst, 0u);
    EXPECT_TRUE(is_riscv_target("1:riscv"));
    EXPECT_FALSE(is_riscv_target("1:riscvx"));
    for (const char* bad : {"0:riscv,progbuf=3", "0:riscv,sba=64", "0:riscv,harts=0", "0:riscv,x=1",
                            "0:riscv,elf=", "0:riscv,ram=100", "x:riscv", "0:riscv,busy"})
        EXPECT_FALSE(parse_riscv_target(bad, &tap, &c, &err)) << bad;
}

// The transport's busy answer: the scan after an access finds it in progress, the failure is
// sticky until dmireset, and each recovery shortens the window by one scan.
TEST(RiscvDtm, BusyIsStickyUntilDmireset)
{
    RiscvConfig cfg;
    cfg.busy = 2;
    cfg.elf = fixture("count.elf");
    RiscvDtmTap t(7, 0x1, cfg);
    ASSERT_TRUE(t.dm().load(nullptr));
    auto dmi = [&](uint32_t addr, uint32_t data, unsigned op) {
        t.ir_update(RiscvDtmTap::kDmi);
        const uint64_t got = from_bits(t.dr_capture(), 0, 41);
        t.dr_update(to_bits(((uint64_t)addr << 34) | ((uint64_t)data << 2) | op, 41));
        return got;
    };
    auto dmireset = [&] {
        t.ir_update(RiscvDtmTap::kDtmcs);
        (void)t.dr_capture();
        t.dr_update(to_bits(1u << 16, 32));
    };
    (void)dmi(kDmcontrol, 1, 2);
    EXPECT_EQ(dmi(kDmcontrol, 0, 1) & 3, 3u);  // busy: this read is dropped
    EXPECT_EQ(dmi(kDmcontrol, 0, 1) & 3, 3u);  // sticky
    dmireset();
    EXPECT_EQ(dmi(kDmcontrol, 0, 1) & 3, 0u);
    EXPECT_EQ(dmi(0, 0, 0) & 3, 3u);  // window of 1 now
    dmireset();
    (void)dmi(kDmcontrol, 0, 1);
    const uint64_t got = dmi(0, 0, 0);
    EXPECT_EQ(got & 3, 0u);         // recovered: no busy any more
    EXPECT_EQ((got >> 2) & 1, 1u);  // dmactive
}

TEST(RiscvDtm, BusyHoldFindsBusyOnEveryRetry)
{
    RiscvConfig cfg;
    cfg.busy = 1;
    cfg.busyhold = 1;
    RiscvDtmTap t(7, 0x1, cfg);
    auto dmi = [&](uint32_t addr, unsigned op) {
        t.ir_update(RiscvDtmTap::kDmi);
        const uint64_t got = from_bits(t.dr_capture(), 0, 41);
        t.dr_update(to_bits(((uint64_t)addr << 34) | op, 41));
        return got;
    };
    for (int retry = 0; retry < 51; ++retry) {
        (void)dmi(kDmstatus, 1);
        EXPECT_EQ(dmi(0, 0) & 3, 3u) << retry;
        t.ir_update(RiscvDtmTap::kDtmcs);
        (void)t.dr_capture();
        t.dr_update(to_bits(1u << 16, 32));
    }
}

}  // namespace

#include "probe.h"

namespace {

// The probe's RISC-V transfer engine (register 101 bit 7) against the same accesses made one
// by one on the debug module.
struct EngineRig {
    Probe p;
    DebugModule* dm = nullptr;
    explicit EngineRig(const std::string& keys = "")
    {
        std::string err;
        EXPECT_TRUE(p.set_chain("riscv", &err)) << err;
        EXPECT_TRUE(p.set_riscv_targets({"0:riscv,elf=" + fixture("count.elf") + keys}, &err))
            << err;
        dm = &p.scan().chain.riscv()->dm();
        dm->write(kDmcontrol, 1);
        dm->write(kDmcontrol, 0x80000001u);
        dm->write(kDmcontrol, 1);
        p.write_reg(101, 0x80);
    }
    // One transfer: mode, count, target-side address; the data at 0xFF200000. Register 12.
    uint8_t transfer(uint8_t mode, unsigned count, uint32_t target,
                     const std::vector<uint32_t>& data = {})
    {
        for (size_t i = 0; i < data.size(); ++i)
            p.write_word(0xFF200000u + 4 * (uint32_t)i, data[i]);
        const bool write = (mode & 0x10) != 0;
        const uint32_t src = write ? 0xFF200000u : target, dst = write ? target : 0xFF200000u;
        p.write_reg(28, 41);
        p.write_reg(1, mode);
        p.write_reg(2, count & 0xFF);
        p.write_reg(3, count >> 8);
        for (unsigned i = 0; i < 4; ++i) p.write_reg(8 + i, (uint8_t)(src >> (8 * i)));
        for (unsigned i = 0; i < 4; ++i) p.write_reg(4 + i, (uint8_t)(dst >> (8 * i)));
        p.write_reg(16, 0);
        p.write_reg(1, mode | 1);
        const uint8_t status = p.read_reg(12);
        p.write_reg(1, 0);
        return status;
    }
    std::vector<uint32_t> fetched(unsigned n)
    {
        std::vector<uint32_t> v;
        for (unsigned i = 0; i < n; ++i) v.push_back(p.read_word(0xFF200000u + 4 * i));
        return v;
    }
    unsigned command(uint32_t cmd)
    {
        dm->write(kCommand, cmd);
        const unsigned e = (dm->read(kAbstractcs) >> 8) & 7;
        dm->write(kAbstractcs, 0x700);
        return e;
    }
    uint32_t single_reg(uint32_t regno)
    {
        EXPECT_EQ(command(reg_cmd(regno, false)), 0u);
        return dm->read(kData0);
    }
    uint32_t single_mem(uint32_t addr, unsigned size)
    {
        dm->write(kData1, addr);
        EXPECT_EQ(command(mem_cmd(size, false, false)), 0u);
        return dm->read(kData0);
    }
};

TEST(RiscvEngine, DmRegisterBlocks)
{
    EngineRig e;
    EXPECT_EQ(e.transfer(0x90, 2, 0x20, {0x00100073u, 0x00000013u}), 0x01);  // progbuf0..1
    EXPECT_EQ(e.transfer(0x80, 3, 0x20), 0x01);
    EXPECT_EQ(e.fetched(2), (std::vector<uint32_t>{0x00100073u, 0x00000013u}));
    EXPECT_EQ(e.transfer(0x80, 2, 0x11), 0x01);
    const std::vector<uint32_t> got = e.fetched(2);
    EXPECT_EQ(got[0], e.dm->read(kDmstatus));
    EXPECT_EQ(got[1], e.dm->read(kHartinfo));
}

TEST(RiscvEngine, AbstractRegistersAndMemoryMatchSingleAccesses)
{
    EngineRig e;
    EXPECT_EQ(e.transfer(0x10, 3, 0x1005, {0x55u, 0x66u, 0x77u}), 0x01);
    EXPECT_EQ(e.transfer(0x00, 8, 0x1001), 0x01);
    const std::vector<uint32_t> regs = e.fetched(8);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(regs[i], e.single_reg(0x1001 + i)) << i;
    EXPECT_EQ(regs[4], 0x55u);
    EXPECT_EQ(regs[6], 0x77u);
    struct {
        uint8_t mode;
        unsigned size;
    } reads[] = {{0x20, 0}, {0x24, 1}, {0x28, 2}, {0x2A, 2}};
    for (const auto& r : reads) {
        const unsigned bytes = 1u << r.size;
        EXPECT_EQ(e.transfer(r.mode, 8, 0x80000001u & ~(bytes - 1)), 0x01);
        const std::vector<uint32_t> got = e.fetched(8);
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], e.single_mem((0x80000001u & ~(bytes - 1)) + i * bytes, r.size))
                << std::hex << (int)r.mode << " " << i;
    }
    EXPECT_EQ(e.transfer(0x38, 4, 0x80003000u, {1, 2, 3, 4}), 0x01);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(e.single_mem(0x80003000u + 4 * i, 2), i + 1);
    EXPECT_EQ(e.transfer(0x34, 2, 0x80003000u, {0xAAAA, 0xBBBB}), 0x01);
    EXPECT_EQ(e.single_mem(0x80003000u, 2), 0xBBBBAAAAu);
}

TEST(RiscvEngine, ProgramBufferMemoryTransfers)
{
    const uint32_t lw = 0x0004A403u, sw = 0x0084A023u, addi4 = 0x00448493u, ebreak = 0x00100073u;
    {
        EngineRig e;  // progbuf 2 with the implicit ebreak: the program advances s1
        EXPECT_EQ(e.transfer(0x90, 2, 0x20, {sw, addi4}), 0x01);
        EXPECT_EQ(e.transfer(0x50, 3, 0x80004000u, {7, 8, 9}), 0x01);
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(e.single_mem(0x80004000u + 4 * i, 2), 7 + i);
        EXPECT_EQ(e.transfer(0x90, 2, 0x20, {lw, addi4}), 0x01);
        EXPECT_EQ(e.transfer(0x40, 4, 0x80000000u), 0x01);
        const std::vector<uint32_t> got = e.fetched(4);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(got[i], e.single_mem(0x80000000u + 4 * i, 2));
    }
    {
        EngineRig e(",impebreak=0");  // one element per command, the program's own ebreak
        EXPECT_EQ(e.transfer(0x90, 2, 0x20, {lw, ebreak}), 0x01);
        EXPECT_EQ(e.transfer(0x4A, 3, 0x80000004u), 0x01);
        const std::vector<uint32_t> got = e.fetched(3);
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(got[i], e.single_mem(0x80000004u + 4 * i, 2));
        EXPECT_EQ(e.transfer(0x90, 2, 0x20, {sw, ebreak}), 0x01);
        EXPECT_EQ(e.transfer(0x5A, 2, 0x80005000u, {0x11, 0x22}), 0x01);
        EXPECT_EQ(e.single_mem(0x80005004u, 2), 0x22u);
    }
}

TEST(RiscvEngine, ErrorsLeaveCmderrSet)
{
    EngineRig e;
    EXPECT_EQ(e.transfer(0x00, 2, 0x7A0), 0x11);  // a CSR the hart lacks
    EXPECT_EQ((e.dm->read(kAbstractcs) >> 8) & 7, 3u);
    e.dm->write(kAbstractcs, 0x700);
    EXPECT_EQ(e.transfer(0x28, 2, 0x10000000u), 0x11);  // memory nothing decodes
    EXPECT_EQ((e.dm->read(kAbstractcs) >> 8) & 7, 3u);
    e.dm->write(kAbstractcs, 0x700);
    e.dm->write(kDmcontrol, 0x40000001u);  // running: register access fails with 4
    EXPECT_EQ(e.transfer(0x00, 1, 0x1001), 0x11);
    EXPECT_EQ((e.dm->read(kAbstractcs) >> 8) & 7, 4u);
    // Out of the RISC-V mode, registers 1 and 12 are not the engine's.
    e.p.write_reg(101, 0);
    e.p.write_reg(12, 0x5A);
    EXPECT_EQ(e.p.read_reg(12), 0x5A);
    EXPECT_EQ(e.p.riscv().transfers(), 3u);
}

}  // namespace
