// The RISC-V transport against probesim's debug module: DM registers through single dmi scans
// and through the transfer engine, with and without "SHOW_ALL_STEP".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "riscv_sim.h"
#include "zor_ep_dbg.h"

namespace {

TEST(RiscvDtmSim, DmRegistersRoundTrip)
{
    riscv_test::Sim s;
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DMCONTROL, 1), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DATA0, 0x12345678), 1);
    EXPECT_EQ(s.dm().data(0), 0x12345678u);
    EXPECT_EQ(zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DATA0), 0x12345678u);
    EXPECT_NE(zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DMSTATUS) & 0xF, 0u);
}

}  // namespace

namespace {

// Probe register writes of one engine list, from the DR length to the start.
std::vector<unsigned> list_registers(const std::vector<std::pair<unsigned, unsigned>>& w)
{
    std::vector<unsigned> regs;
    for (auto [r, v] : w) {
        if (r == 28) regs.clear();
        regs.push_back(r);
        if (r == 1 && (v & 1)) break;
    }
    return regs;
}

TEST(RiscvEngineSim, DmBlockListAndDataMatchTheTracedAccess)
{
    riscv_test::Sim s;
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DMCONTROL, 1), 1);
    unsigned int prog[2] = {0x00048403, 0x00100073};
    s.clear();
    EXPECT_EQ(zor_ep_dbg_riscv_dmi_reg_access(RISCV_DM_PROGBUF0, 2, prog, 0), 1);
    const std::vector<unsigned> want = {28, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 16, 1};
    EXPECT_EQ(list_registers(s.reg_writes()), want);
    // Read back through the engine and traced: the same words.
    unsigned int a[2] = {}, b[2] = {};
    EXPECT_EQ(zor_ep_dbg_riscv_dmi_reg_access(RISCV_DM_PROGBUF0, 2, a, 1), 1);
    config[0].show_all_step = 1;
    EXPECT_EQ(zor_ep_dbg_riscv_dmi_reg_access(RISCV_DM_PROGBUF0, 2, b, 1), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_dmi_reg_access(RISCV_DM_PROGBUF0, 0, b, 1), 1);
    config[0].show_all_step = 0;
    EXPECT_EQ(a[0], 0x00048403u);
    EXPECT_EQ(a[1], 0x00100073u);
    EXPECT_EQ(b[0], a[0]);
    EXPECT_EQ(b[1], a[1]);
}

// The slot brought up as the driver does it: the hart halted, its registers cached.
struct Up : riscv_test::Sim {
    explicit Up(const std::string& keys = "", bool traced = false)
        : riscv_test::Sim(",elf=" ZOR_RISCV_PROGRAM + keys)
    {
        config[0].ejtag_endian = 0;
        config[0].rst_cpu = config[0].rst_halt_arm_en = 1;
        config[0].show_all_step = traced;
        EXPECT_EQ(zor_ep_dbg_riscv_init(0), 1);
        EXPECT_TRUE(hart().halted());
    }
};

// An "X" write of every length 1..9 at every alignment lands byte for byte, by both methods.
TEST(RiscvMemorySim, XWritesEveryAlignmentAndLength)
{
    for (const char* keys : {"", ",progbuf=2,impebreak=0"}) {
        Up s(keys);
        config[0].progbuf_mem_acc = keys[0] != 0;
        for (unsigned off = 0; off < 4; ++off) {
            for (unsigned len = 1; len <= 9; ++len) {
                SCOPED_TRACE(std::string(keys) + " off " + std::to_string(off) + " len " +
                             std::to_string(len));
                const unsigned base = 0x80002000u + 0x20u * (off * 16 + len);
                std::string p = "X" +
                                [](unsigned v) {
                                    char b[16];
                                    std::snprintf(b, sizeof b, "%x", v);
                                    return std::string(b);
                                }(base + off) +
                                "," + std::to_string(len) + ":";
                for (unsigned i = 0; i < len; ++i) p += static_cast<char>(0x41 + i);
                char send[64] = {};
                gdb_cmd g{};
                g.rec_buf = p.data();
                g.rec_len = static_cast<int>(p.size());
                g.send_buf = send;
                EXPECT_EQ(zor_ep_dbg_riscv_up_x(&g), 1);
                EXPECT_STREQ(send, "OK");
                for (unsigned i = 0; i < 16; ++i) {
                    uint32_t v = 0;
                    ASSERT_TRUE(s.hart().mem_read(base + i, 1, &v));
                    const bool in = i >= off && i < off + len;
                    EXPECT_EQ(v, in ? 0x41u + (i - off) : 0u) << i;
                }
            }
        }
    }
}

// "m" replies the bytes at any alignment; a range beyond one reply is refused; a too small
// program buffer refuses with its message.
TEST(RiscvMemorySim, MReadsAndRefusals)
{
    Up s;
    for (unsigned i = 0; i < 16; ++i) ASSERT_TRUE(s.hart().mem_write(0x80003000u + i, 1, 0xA0 + i));
    struct row {
        const char* packet;
        const char* reply;
    };
    const row rows[] = {
        {"m80003000,4", "a0a1a2a3"}, {"m80003001,3", "a1a2a3"},       {"m80003002,2", "a2a3"},
        {"m80003002,4", "a2a3a4a5"}, {"m80003003,6", "a3a4a5a6a7a8"}, {"m80003000,40000", "E01"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.packet);
        std::string p = r.packet;
        std::vector<char> send(ZOR_EP_GDB_REPLY_AREA);
        gdb_cmd g{};
        g.rec_buf = p.data();
        g.rec_len = static_cast<int>(p.size());
        g.send_buf = send.data();
        EXPECT_EQ(zor_ep_dbg_riscv_m(&g), 1);
        EXPECT_STREQ(send.data(), r.reply);
    }
    config[0].progbuf_mem_acc = 1;
    config[0].riscv_progbuf_size = 0;
    unsigned int v = 0;
    unsigned char ack = 0;
    EXPECT_EQ(zor_ep_dbg_riscv_progbuf_memory_access(0x80003000, 1, 4, &v, &ack, 1), 0);
    EXPECT_EQ(ack, 15);
}

// The back-end's own vCont branches (which the driver core does not reach, see the dispatch
// test): "cont;s" steps one instruction, "cont;c" resumes, the query is empty.
TEST(RiscvRunSim, VContBranchesOfTheHandler)
{
    Up s;
    const uint32_t pc = s.hart().dpc();
    char send[64] = {};
    auto v = [&](const char* text) {
        std::string p = text;
        gdb_cmd g{};
        g.rec_buf = p.data();
        g.rec_len = static_cast<int>(p.size());
        g.send_buf = send;
        send[0] = 0;
        EXPECT_EQ(zor_ep_dbg_riscv_v(&g), 1);
        return g.send_len;
    };
    EXPECT_EQ(v("vCont?"), 0);
    const int n = v("vcont;s");
    EXPECT_EQ(n, 15);
    EXPECT_TRUE(s.hart().halted());
    EXPECT_NE(s.hart().dpc(), pc);
    EXPECT_EQ(std::string(send).substr(0, 6), "T0520:");
    EXPECT_EQ(v("vCont;c"), -1);
    EXPECT_FALSE(s.hart().halted());
    EXPECT_EQ(config[0].run, 1);
    // The break-in halts it again and leaves the "T02" for the poll.
    std::string brk = "\x03";
    gdb_cmd g{};
    g.rec_buf = brk.data();
    g.rec_len = 1;
    g.send_buf = send;
    EXPECT_EQ(zor_ep_dbg_riscv_3(&g), 1);
    EXPECT_STREQ(send, "OK");
    EXPECT_TRUE(s.hart().halted());
    EXPECT_EQ(control_c_en, 1);
    unsigned char step = 1;
    EXPECT_EQ(zor_ep_gdb_riscv_poll(0, nullptr, &step), 1);
    EXPECT_EQ(control_c_en, 0);
    EXPECT_EQ(config[0].run, 0);
}

// The traced forms and the engine give the same registers.
TEST(RiscvRegsSim, TracedAndEngineRegistersAgree)
{
    std::vector<unsigned int> a(65), b(65);
    {
        Up s("", false);
        EXPECT_EQ(zor_ep_dbg_riscv_read_reg(RISCV_x0_zero, 32, a.data()), 1);
        EXPECT_EQ(zor_ep_dbg_riscv_read_reg(RISCV_DPC, 1, &a[32]), 1);
    }
    {
        Up s("", true);
        EXPECT_EQ(zor_ep_dbg_riscv_read_reg(RISCV_x0_zero, 32, b.data()), 1);
        EXPECT_EQ(zor_ep_dbg_riscv_read_reg(RISCV_DPC, 1, &b[32]), 1);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[32], 0x80000000u);
}

}  // namespace

namespace {

// The probe keeps probe memory per channel (register 63): what the RISC-V slot's transfers
// move through 0xFF200000 on its channel leaves the MIPS slot's handler and mailbox on
// channel 0 as they were.
TEST(ProbeMemoryBanks, EachChannelHasItsOwnProbeMemory)
{
    probesim::Probe p(0x30);
    std::string err;
    ASSERT_TRUE(p.set_chain("mips,riscv", &err)) << err;
    p.write_word(0xFF200000, 0x3C1BFF20);  // a handler word
    p.write_word(0xFF20001C, 0);           // the mailbox's command word
    p.write_reg(63, 1);
    EXPECT_EQ(p.read_word(0xFF200000), 0u);  // a bank never written reads 0
    for (unsigned i = 0; i < 64; ++i) p.write_word(0xFF200000 + 4 * i, 0xA5A5A5A5);
    EXPECT_EQ(p.read_word(0xFF20001C), 0xA5A5A5A5u);
    p.write_reg(63, 0);
    EXPECT_EQ(p.read_word(0xFF200000), 0x3C1BFF20u);
    EXPECT_EQ(p.read_word(0xFF20001C), 0u);
    p.write_reg(63, 1);
    EXPECT_EQ(p.read_word(0xFF200004), 0xA5A5A5A5u);
}

}  // namespace

namespace {

// The System Bus Access routines (nothing in the driver calls them): words and bytes written
// and read back through sbdata0 with auto-increment, the capability print, and a bad address
// reported and cleared.
TEST(RiscvSystemBusSim, ReadWriteAndErrorClear)
{
    riscv_test::Sim s(",sba=32");
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DMCONTROL, 1), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_information(), 1);
    unsigned int w[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_access_memory(0x80004000, 3, 4, w, 0), 1);
    uint32_t v = 0;
    ASSERT_TRUE(s.hart().mem_read(0x80004008, 4, &v));
    EXPECT_EQ(v, 0x99AABBCCu);
    unsigned int r[3] = {};
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_access_memory(0x80004000, 3, 4, r, 1), 1);
    EXPECT_EQ(r[0], w[0]);
    EXPECT_EQ(r[1], w[1]);
    EXPECT_EQ(r[2], w[2]);
    unsigned int b[2] = {};
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_access_memory(0x80004001, 2, 1, b, 1), 1);
    EXPECT_EQ(b[0], 0x33u);
    EXPECT_EQ(b[1], 0x22u);
    // Nothing at address 0: sberror 2, found and cleared.
    unsigned int z = 0;
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_access_memory(0x10, 1, 4, &z, 1), 0);
    EXPECT_EQ(zor_ep_dbg_riscv_system_bus_clear_error(), 0u);
}

}  // namespace
