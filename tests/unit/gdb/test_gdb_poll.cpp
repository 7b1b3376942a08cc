// The stop poll against an in-process probe: the target-reset watch, the hand-over to the
// ARM, 8051 and RISC-V polls, and the stop replies of a MIPS core read from the debug
// handler's mailbox and a register dump.
#include <cstdio>
#include <cstring>

#include "loop_support.h"
#include "zor_ep_dbg.h"

using namespace loop_test;

namespace {

constexpr unsigned int DONE = 0xFF2001F8;
constexpr unsigned int DEBUG_WORD = 0xFF2001F0;
constexpr unsigned int CMD = 0xFF20001C;

// A "g" dump in which register n holds 0x11000000 + n (8 hex digits each, 256 registers).
std::string dump_text()
{
    std::string d;
    char w[16];
    for (unsigned int n = 0; n < 256; ++n) {
        std::snprintf(w, sizeof w, "%08x", 0x11000000u + n);
        d += w;
    }
    return d;
}

// The register-dump operations write dump_text() (with `overrides` by register number).
void serve_dump(std::map<int, unsigned int> overrides = {})
{
    auto fill = [overrides](gdb_cmd* r) {
        std::string d = dump_text();
        char w[16];
        for (const auto& [n, v] : overrides) {
            std::snprintf(w, sizeof w, "%08x", v);
            d.replace(static_cast<size_t>(n) * 8, 8, w);
        }
        std::memcpy(r->send_buf, d.data(), d.size());
        r->send_len = static_cast<int>(d.size());
        return 1;
    };
    hooks()["rd_reg_all"] = fill;
    hooks()["g"] = fill;
}

class poll : public loop_fixture {
   protected:
    void stop_with(unsigned int dreg)
    {
        probe().mem[DONE] = 0x55550000;
        probe().mem[DEBUG_WORD] = dreg;
        probe().mem[CMD] = 8;
    }
    // Runs the poll; returns its result and the reply the client got (framing stripped).
    int run(std::string* reply)
    {
        int r = zor_ep_gdb_poll(drv_);
        std::string got = client_reads();
        if (reply) {
            *reply = got;
            if (got.size() >= 4 && got[0] == '$') *reply = got.substr(1, got.size() - 4);
        }
        return r;
    }
};

std::vector<std::string> reg19_writes()
{
    std::vector<std::string> out;
    for (const std::string& w : probe().writes)
        if (w.rfind("reg 19=", 0) == 0) out.push_back(w);
    return out;
}

const std::string PC_SP = "25:11000025;1d:1100001d;";

TEST_F(poll, running_core_sends_nothing)
{
    probe().mem[DONE] = 0x12340000;
    std::string reply;
    EXPECT_EQ(run(&reply), 0);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(probe().writes.empty());
    EXPECT_TRUE(calls().empty());
}

struct stop_row {
    const char* name;
    unsigned int dreg;
    BOOL interrupted;
    unsigned int hits;    // dsu_dbs after the status read
    unsigned int in_use;  // channels whose dsu_db_va is 1
    const char* signal;
};

const stop_row stop_rows[] = {
    {"breakpoint instruction", 0x2, 0, 0, 0, "T05"},
    {"single step", 0x1, 0, 0, 0, "T05"},
    {"instruction breakpoint", 0x10, 0, 0, 0, "T05"},
    {"break-in", 0x2, 1, 0, 0, "T02"},
    {"data breakpoint on channel 3", 0x4, 0, 1u << 3, 1u << 3, "T05watch:80001234;"},
    {"data breakpoint, lowest channel in use", 1u << 18, 0, (1u << 2) | (1u << 5), 1u << 5,
     "T05watch:80001234;"},
    {"data breakpoint, channel not in use", 0x8, 0, 1u << 3, 0, "T05"},
    {"other stop with a hit channel", 0x20, 0, 1u << 3, 1u << 3, "T05watch:80001234;"},
    {"other stop without", 0x20, 0, 0, 0, "T05"},
};

TEST_F(poll, stop_replies)
{
    for (const stop_row& row : stop_rows) {
        SCOPED_TRACE(row.name);
        zor_ep_conf& c = config[0];
        calls().clear();
        probe() = probe_state{};
        stop_with(row.dreg);
        c.ret_int_or_trap = row.interrupted;
        c.run = 1;
        for (int i = 0; i < 15; ++i) {
            c.dsu_db_va[i] = (row.in_use >> i) & 1;
            c.dsu_dba[i] = (row.in_use >> i) & 1 ? 0x80001234u : 0xDEADBEEFu;
        }
        const unsigned int hits = row.hits;
        for (const char* op : {"hw_bp_stu", "get_hw_bp_stu"})
            hooks()[op] = [hits](gdb_cmd*) {
                config[0].dsu_dbs = hits | 0x8000;  // bit 15 is no channel
                return 1;
            };
        serve_dump();
        std::string reply;
        EXPECT_EQ(run(&reply), 0);
        EXPECT_EQ(reply, std::string(row.signal) + PC_SP);
        if (std::strlen(row.signal) > 3) {
            EXPECT_EQ(reply.size(), 42u);
        }
        EXPECT_EQ(c.dreg, row.dreg);
        EXPECT_FALSE(c.run);
        // The registers were read with a "g" request, and the mailbox was cleared in one go.
        bool dumped = false;
        for (const call& k : calls()) dumped = dumped || (k.op == "rd_reg_all" && k.text == "g");
        EXPECT_TRUE(dumped);
        EXPECT_EQ(probe().writes, std::vector<std::string>{"mem2 0xff20001c=0x0 0xff2001f8=0x0"});
    }
}

struct mt_row {
    const char* name;
    BOOL big_endian, vkit;
    int acc_tap;  // base_tc_tap is 1
    unsigned int tc_bind;
    const char* thread;
    int vpe_status0, vpe_status1;
};

const mt_row mt_rows[] = {
    {"second VPE, big-endian", 1, 0, 2, (1u << 21) | 1, "thread:02;", 2, 1},
    {"first VPE, little-endian", 0, 0, 1, 0, "thread:01;", 1, 2},
    {"second VPE, VKIT layout", 1, 1, 2, (1u << 21) | 1, "thread:02;", 2, 1},
    {"TC number out of range", 1, 0, 1, 5u << 21, "thread:06;", 1, 2},
};

TEST_F(poll, mips_34k_stop_reports_the_thread)
{
    for (const mt_row& row : mt_rows) {
        SCOPED_TRACE(row.name);
        zor_ep_conf& c = config[0];
        calls().clear();
        probe() = probe_state{};
        c.cpu_type = 0x4034;
        c.ejtag_endian = row.big_endian;
        c.VKIT_DEBUG = row.vkit;
        c.base_tc_tap = 1;
        c.acc_tap_num = static_cast<unsigned int>(row.acc_tap);
        c.vpe_debug[0] = c.vpe_debug[1] = 0;
        c.current_tc_num = c.current_vpe_num = -1;
        stop_with(0x2);
        unsigned int word = row.big_endian ? row.tc_bind : zor_ep_big2little(row.tc_bind);
        serve_dump({{row.vkit ? 140 : 149, word}});
        std::string reply;
        EXPECT_EQ(run(&reply), 0);
        EXPECT_EQ(reply, "T05" + PC_SP + row.thread);
        EXPECT_EQ(c.tc_bind, row.tc_bind);
        EXPECT_EQ(c.vpe_status[0], row.vpe_status0);
        EXPECT_EQ(c.vpe_status[1], row.vpe_status1);
        EXPECT_EQ(c.vpe_debug[row.acc_tap == 1 ? 0 : 1], 1);
        const unsigned int tc = (row.tc_bind >> 21) & 0xFF;
        if (tc <= 1) {
            EXPECT_EQ(c.current_tc_num, static_cast<int>(tc));
            EXPECT_EQ(c.current_vpe_num, static_cast<int>(row.tc_bind & 0xF));
        } else {
            EXPECT_EQ(c.current_tc_num, -1);
        }
        // The dump is kept for the next "g", taken through the "g" entry.
        EXPECT_TRUE(c.tc_num_g_bufed);
        ASSERT_EQ(tc_num_g_reg_len, 256 * 8);
        EXPECT_EQ(std::string(tc_num_g_reg_buf, 16), "1100000011000001");
        ASSERT_FALSE(calls().empty());
        bool by_g = false;
        for (const call& k : calls()) by_g = by_g || (k.op == "g" && k.text == "g");
        EXPECT_TRUE(by_g);
    }
}

TEST_F(poll, stop_reply_that_cannot_be_sent_drops_the_client)
{
    serve_dump();
    zor_test::sock_close(cli_);
    cli_ = INVALID_SOCKET;
    // Over TCP the first write after the peer's close may still be taken; a later one fails.
    int r = 0;
    for (int i = 0; i < 100 && r != -1; ++i) {
        stop_with(0x2);
        r = zor_ep_gdb_poll(drv_);
        if (r != -1) zor_test::sock_readable(drv_, 10);
    }
    EXPECT_EQ(r, -1);
}

TEST_F(poll, reset_watch_by_generation)
{
    struct row {
        unsigned int gen;
        bool watched;
    };
    for (const row& r : {row{20, false}, row{21, true}, row{31, true}, row{32, false},
                         row{47, false}, row{48, true}, row{60, true}}) {
        SCOPED_TRACE(r.gen);
        config[0].fpga_ver = r.gen;
        probe().reg[19] = 0x00;  // reset input held low
        probe().mem[DONE] = 0;
        EXPECT_EQ(zor_ep_gdb_poll(drv_), r.watched ? -2 : 0);
    }
    // The watch is off with RESET_INPUT_POLLING_DIS.
    config[0].fpga_ver = 48;
    config[0].rst_input_mask = true;
    EXPECT_EQ(zor_ep_gdb_poll(drv_), 0);
}

TEST_F(poll, reset_watch_clears_the_latch)
{
    config[0].fpga_ver = 48;
    // Released and no reset seen: the poll goes on to the done word.
    probe().reg[19] = 0x80;
    stop_with(0x2);
    serve_dump();
    std::string reply;
    EXPECT_EQ(run(&reply), 0);
    EXPECT_EQ(reply, "T05" + PC_SP);

    // A latched reset: cleared with 0x20, then 0 once the bit reads clear.
    probe() = probe_state{};
    probe().reg[19] = 0xC0;
    probe().reg19_after_clear = 0x80;
    EXPECT_EQ(zor_ep_gdb_poll(drv_), -2);
    EXPECT_EQ(reg19_writes(), (std::vector<std::string>{"reg 19=0x20", "reg 19=0x0"}));
    EXPECT_EQ(client_reads(), "");

    // A latch that does not clear is left alone after the one attempt.
    probe() = probe_state{};
    probe().reg[19] = 0xC0;
    probe().reg19_after_clear = 0xC0;
    EXPECT_EQ(zor_ep_gdb_poll(drv_), -2);
    EXPECT_EQ(reg19_writes(), std::vector<std::string>{"reg 19=0x20"});
}

TEST_F(poll, other_families_have_their_own_poll)
{
    struct row {
        const char* name;
        BOOL is_mips, is_8051, is_riscv;
        unsigned int cpu_type;
        int family;
    };
    const row rows[] = {
        {"RISC-V", 0, 0, 1, 0xFFFFFFFF, ZOR_EP_FAMILY_RISCV},
        {"Cortex-A9", 0, 0, 0, 0xC09, ZOR_EP_FAMILY_ARM},
        {"Cortex-M3", 0, 0, 0, 0xC23, ZOR_EP_FAMILY_ARM},
        {"8051", 0, 1, 0, 0x8051, ZOR_EP_FAMILY_ARM},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        calls().clear();
        config[0].is_mips = r.is_mips;
        config[0].is_8051 = r.is_8051;
        config[0].is_riscv = r.is_riscv;
        config[0].cpu_type = r.cpu_type;
        stop_with(0x2);  // a MIPS mailbox that must not be looked at
        hooks()["poll"] = [](gdb_cmd*) { return -1; };
        EXPECT_EQ(zor_ep_gdb_poll(drv_), -1);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].op, "poll");
        EXPECT_EQ(calls()[0].family, r.family);
        EXPECT_TRUE(probe().writes.empty());
    }
}

TEST_F(poll, pc_sampling_collects_one_buffer_per_poll)
{
    config[0].pcsample_start = 1;
    probe().mem[DONE] = 0;
    EXPECT_EQ(zor_ep_gdb_poll(drv_), 0);
    EXPECT_EQ(ops(), std::vector<std::string>{"pc_sample"});
}

}  // namespace
