// The RISC-V triggers, breakpoints, stop poll, queries and vendor packets on a fake debug
// module that carries out the abstract commands (registers by number, memory by address) of
// the traced access, so that each test sees the CSR writes and the memory the rules leave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_dbg_riscv_vendor.h"
#include "zor_ep_global.h"

namespace {

// The fake DM: data0/data1, abstractcs with cmderr, abstractauto and the command. A register
// command reads or writes `csr`; a memory command `mem` (bytes). `refuse` makes a command fail
// with cmderr 3 (an exception); `warl` gives the value a register keeps of one written.
struct csr_dm {
    std::map<unsigned int, unsigned int> csr;
    std::map<unsigned int, unsigned char> mem;
    std::vector<std::pair<unsigned int, unsigned int>> writes;      // (register, value) in order
    std::vector<std::pair<unsigned int, unsigned int>> mem_writes;  // (address, size)
    std::function<bool(unsigned int regno, bool write)> refuse = [](unsigned int, bool) {
        return false;
    };
    std::function<unsigned int(unsigned int regno, unsigned int v)> warl =
        [](unsigned int, unsigned int v) { return v; };
    unsigned int data0 = 0, data1 = 0, cmderr = 0, autoexec = 0, cmd = 0;
    bool refuse_mem_write = false;
    unsigned int dmstatus = 0x00400382u;
    unsigned long long captured = 0;
    int dmi_reads = 0;

    void execute()
    {
        const unsigned int type = cmd >> 24;
        const bool write = (cmd & 0x10000u) != 0;
        if (type == 0) {
            const unsigned int regno = cmd & 0xFFFFu;
            if (!(cmd & 0x20000u)) return;
            if (refuse(regno, write)) {
                cmderr = 3;
                return;
            }
            if (write) {
                writes.emplace_back(regno, data0);
                csr[regno] = warl(regno, data0);
            } else {
                data0 = csr[regno];
            }
            if (cmd & 0x80000u) cmd = (cmd & ~0xFFFFu) | ((regno + 1) & 0xFFFFu);
        } else if (type == 2) {
            const unsigned int size = 1u << ((cmd >> 20) & 7u);
            if (write && refuse_mem_write) {
                cmderr = 3;
                return;
            }
            if (write) {
                mem_writes.emplace_back(data1, size);
                for (unsigned int i = 0; i < size; ++i)
                    mem[data1 + i] = static_cast<unsigned char>(data0 >> (8 * i));
            } else {
                unsigned int v = 0;
                for (unsigned int i = 0; i < size; ++i) v |= unsigned{mem[data1 + i]} << (8 * i);
                data0 = v;
            }
            if (cmd & 0x80000u) data1 += size;
        }
    }
    unsigned int read(unsigned int addr)
    {
        ++dmi_reads;
        switch (addr) {
            case RISCV_DM_DATA0: {
                const unsigned int v = data0;
                if (autoexec & 1u) execute();
                return v;
            }
            case RISCV_DM_DATA1:
                return data1;
            case RISCV_DM_ABSTRACTCS:
                return (2u << 24) | (cmderr << 8) | 2u;
            case RISCV_DM_DMSTATUS:
                return dmstatus;
            default:
                return 0;
        }
    }
    void write(unsigned int addr, unsigned int v)
    {
        switch (addr) {
            case RISCV_DM_DATA0:
                data0 = v;
                if (autoexec & 1u) execute();
                break;
            case RISCV_DM_DATA1:
                data1 = v;
                break;
            case RISCV_DM_ABSTRACTCS:
                if (v & 0x700u) cmderr = 0;
                break;
            case RISCV_DM_ABSTRACTAUTO:
                autoexec = v;
                break;
            case RISCV_DM_COMMAND:
                cmd = v;
                if (cmderr == 0) execute();
                break;
            default:
                break;
        }
    }
    BOOL scan(str_ejtag_wr* r)
    {
        if (r->reg_num == ZOR_EP_RISCV_DTMCS) {
            r->wr_buf1 = 0x5071;
            return 1;
        }
        const unsigned long long v =
            (static_cast<unsigned long long>(r->wr_buf2) << 32) | r->wr_buf1;
        const unsigned int addr = static_cast<unsigned int>(v >> 34);
        const unsigned int data = static_cast<unsigned int>((v >> 2) & 0xFFFFFFFFu);
        const unsigned int op = static_cast<unsigned int>(v & 3u);
        r->rd_buf = captured;
        unsigned int out = 0;
        if (op == RISCV_DMI_READ) out = read(addr);
        if (op == RISCV_DMI_WRITE) write(addr, data);
        captured = static_cast<unsigned long long>(out) << 2;
        return 1;
    }
    // The values written to one register, in order.
    std::vector<unsigned int> written(unsigned int regno) const
    {
        std::vector<unsigned int> out;
        for (auto [r, v] : writes)
            if (r == regno) out.push_back(v);
        return out;
    }
    // Triggers as a hart keeps them: tselect picks the tdata1/tdata2 pair of `n` triggers.
    void triggers(unsigned int n)
    {
        auto sel = std::make_shared<unsigned int>(0);
        auto t1 = std::make_shared<std::map<unsigned int, unsigned int>>();
        auto t2 = std::make_shared<std::map<unsigned int, unsigned int>>();
        for (unsigned int i = 0; i < n; ++i) (*t1)[i] = 2u << 28;
        csr[RISCV_TINFO] = 4;
        warl = [=, this](unsigned int regno, unsigned int v) {
            if (regno == RISCV_TSELECT) {
                if (v < n) *sel = v;
                csr[RISCV_TDATA1] = (*t1)[*sel];
                csr[RISCV_TDATA2] = (*t2)[*sel];
                return *sel;
            }
            if (regno == RISCV_TDATA1) (*t1)[*sel] = v;
            if (regno == RISCV_TDATA2) (*t2)[*sel] = v;
            return v;
        };
        trig1 = t1;
        trig2 = t2;
    }
    std::shared_ptr<std::map<unsigned int, unsigned int>> trig1, trig2;
};

csr_dm* the_dm = nullptr;

BOOL dm_scan(str_ejtag_wr* r)
{
    return the_dm->scan(r);
}

class RiscvBp : public ::testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        zor_ep_conf& c = config[0];
        c.wr_dbg2file = 0;
        c.log_file_hdl = nullptr;
        c.is_riscv = 1;
        c.riscv_abit_len = 7;
        c.show_all_step = 1;
        c.ejtag_endian = 0;
        c.run = 0;
        c.tck_enable = 1;
        the_dm = &dm;
        before_ = zor_ep_dbg_riscv_set_scan(dm_scan);
        send_buf.assign(8192, '\0');
    }
    void TearDown() override
    {
        zor_ep_dbg_riscv_set_scan(before_);
        the_dm = nullptr;
        (void)zor_ep_dbg_invalid_soft_bp();
        zor_ep_conf_set_defaults(0);
    }
    // One packet to `handler`; its reply.
    std::string packet(BOOL (*handler)(gdb_cmd*), std::string text)
    {
        rec = text;
        gdb_cmd g{};
        g.rec_buf = rec.data();
        g.rec_len = static_cast<int>(rec.size());
        std::fill(send_buf.begin(), send_buf.end(), '\0');
        g.send_buf = send_buf.data();
        g.send_len = 0;
        last_result = handler(&g);
        return std::string(send_buf.data(), g.send_len > 0 ? static_cast<size_t>(g.send_len) : 0);
    }
    void counted(unsigned int n)
    {
        dm.triggers(n);
        config[0].instr_addr_bp_chs = config[0].data_addr_bp_chs = n;
        for (unsigned int i = 0; i < RISCV_TRIGGER_MAX; ++i) config[0].dsu_db_va[i] = 0;
    }
    csr_dm dm;
    std::string rec;
    std::vector<char> send_buf;
    BOOL last_result = 0;
    zor_ep_dbg_riscv_scan_fn before_ = nullptr;
};

// ---- discovery ----

TEST_F(RiscvBp, DiscoveryCountsAddressMatchTriggers)
{
    struct row {
        const char* what;
        unsigned int hart_triggers;
        unsigned int tinfo;
        bool tinfo_missing;
        unsigned int counted;
    };
    const row rows[] = {
        {"four mcontrol triggers", 4, 0x4, false, 4},
        {"two, also legacy and icount", 2, 0xE, false, 2},
        {"tinfo reports type 0 only", 4, 0x1, false, 0},
        {"tinfo missing", 4, 0, true, 0},
        // The tables hold 15: a hart with more is counted to 15.
        {"more triggers than the tables hold", 40, 0x4, false, 15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dm = csr_dm{};
        dm.triggers(r.hart_triggers);
        dm.csr[RISCV_TINFO] = r.tinfo;
        if (r.tinfo_missing)
            dm.refuse = [](unsigned int regno, bool) { return regno == RISCV_TINFO; };
        EXPECT_EQ(zor_ep_dbg_riscv_get_trigger_number(), 1);
        EXPECT_EQ(config[0].instr_addr_bp_chs, r.counted);
        EXPECT_EQ(config[0].data_addr_bp_chs, r.counted);
        EXPECT_EQ(config[0].cpu_addr_bp_chs, 0u);
        EXPECT_LE(dm.written(RISCV_TSELECT).size(), RISCV_TRIGGER_MAX);
    }
    // No trigger CSRs at all: tselect cannot be written.
    dm = csr_dm{};
    dm.refuse = [](unsigned int regno, bool) { return regno == RISCV_TSELECT; };
    EXPECT_EQ(zor_ep_dbg_riscv_get_trigger_number(), 0);
    EXPECT_EQ(config[0].instr_addr_bp_chs, 0u);
}

// ---- "Z" and "z" ----

TEST_F(RiscvBp, ZEncodings)
{
    struct row {
        const char* packet;
        unsigned int tdata1;
        unsigned int tdata2;
    };
    const row rows[] = {
        {"Z1,80000024,2", 0x2808105Cu | 0x20000u, 0x80000024u},
        {"Z1,80000024,4", 0x2808105Cu | 0x30000u, 0x80000024u},
        // Other kinds: no size bits.
        {"Z1,80000024,3", 0x2808105Cu, 0x80000024u},
        {"Z2,1000,1", 0x280C1058u | 0x2u | 0x10000u, 0x1000u},
        {"Z3,1000,2", 0x280C1058u | 0x1u | 0x20000u, 0x1000u},
        {"Z4,1000,4", 0x280C1058u | 0x3u | 0x30000u, 0x1000u},
        // Above 4 bytes the naturally aligned power-of-two match of the largest power of two
        // not above the length.
        {"Z2,1000,8", 0x280C1058u | 0x2u | 0x80u, 0x1007u},
        {"Z3,2000,10", 0x280C1058u | 0x1u | 0x80u, 0x200Fu},
        {"Z2,3000,5", 0x280C1058u | 0x2u | 0x80u, 0x3003u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.packet);
        dm = csr_dm{};
        counted(4);
        (void)zor_ep_dbg_riscv_clr_all_bp();
        dm.writes.clear();
        EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, r.packet), "OK");
        EXPECT_EQ(dm.written(RISCV_TSELECT), std::vector<unsigned int>{0});
        EXPECT_EQ(dm.written(RISCV_TDATA1), std::vector<unsigned int>{r.tdata1});
        EXPECT_EQ(dm.written(RISCV_TDATA2), std::vector<unsigned int>{r.tdata2});
        EXPECT_EQ(config[0].dsu_db_va[0], 1u);
        EXPECT_EQ(config[0].dsu_dbc[0], r.tdata1);
        // The matching "z" frees the trigger: tdata1 and tdata2 cleared.
        std::string z = r.packet;
        z[0] = 'z';
        dm.writes.clear();
        EXPECT_EQ(packet(zor_ep_dbg_riscv_z, z), "OK");
        EXPECT_EQ(dm.written(RISCV_TDATA1), std::vector<unsigned int>{0});
        EXPECT_EQ(dm.written(RISCV_TDATA2), std::vector<unsigned int>{0});
        EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    }
    EXPECT_EQ(zor_ep_dbg_riscv_watch_tdata2(0x1000, 8), 0x1007u);
}

TEST_F(RiscvBp, TriggersRunOutAndRefusals)
{
    counted(2);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z1,100,4"), "OK");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z2,200,4"), "OK");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z1,300,4"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z2,200,4"), "OK");
    // A conditional watch may not take the last trigger.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z2,400,4;v1234"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z2,400,4"), "OK");
    // Removing what is not set: the failure reply, the hart untouched.
    dm.writes.clear();
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z1,500,4"), "E01");
    EXPECT_TRUE(dm.writes.empty());
    // Malformed packets: "E01" both ways, nothing written.
    for (const char* p : {"Z1,zz,4", "Z1", "Z1,100", "z1,q,4", "z"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(packet(p[0] == 'Z' ? zor_ep_dbg_riscv_up_z : zor_ep_dbg_riscv_z, p), "E01");
        EXPECT_EQ(last_result, 1);
    }
    EXPECT_TRUE(dm.writes.empty());
    // No trigger counted: every hardware request fails.
    counted(0);
    for (const char* p : {"Z1,100,4", "Z2,100,4", "Z3,100,4", "Z4,100,4"})
        EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, p), "E01") << p;
    // TCK off.
    counted(2);
    config[0].tck_enable = 0;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z1,100,4"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z1,100,4"), "E01");
}

TEST_F(RiscvBp, WatchOnACoreWithoutLoadStoreMatch)
{
    counted(2);
    auto base = dm.warl;
    dm.warl = [base](unsigned int regno, unsigned int v) {
        return base(regno, regno == RISCV_TDATA1 ? v & ~3u : v);
    };
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z2,1000,4"), "E01");
    EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    EXPECT_EQ(config[0].dsu_dbc[0], 0u);
    EXPECT_TRUE(dm.written(RISCV_TDATA2).empty());
    // Execute triggers still work on that core.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z1,1000,4"), "OK");
}

TEST_F(RiscvBp, SoftwareBreakpoints)
{
    for (unsigned int i = 0; i < 16; ++i) dm.mem[0x80000010u + i] = static_cast<unsigned char>(i);
    auto bytes = [&](unsigned int a, unsigned int n) {
        std::vector<unsigned int> v;
        for (unsigned int i = 0; i < n; ++i) v.push_back(dm.mem[a + i]);
        return v;
    };
    const std::vector<unsigned int> orig = bytes(0x80000010u, 16);
    // Kind 2 at an address 2 mod 4: c.ebreak there, two bytes.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000012,2"), "OK");
    EXPECT_EQ(bytes(0x80000010u, 4), (std::vector<unsigned int>{0, 1, 0x02, 0x90}));
    // The second at the same address and kind: "E01", the saved content kept.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000012,2"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000012,2"), "OK");
    EXPECT_EQ(bytes(0x80000010u, 16), orig);
    // Kind 4 at an address 2 mod 4: ebreak at the word 2 bytes lower, that word restored.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000016,4"), "OK");
    EXPECT_EQ(bytes(0x80000014u, 4), (std::vector<unsigned int>{0x73, 0x00, 0x10, 0x00}));
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000016,4"), "OK");
    EXPECT_EQ(bytes(0x80000010u, 16), orig);
    // Other kinds: a 32-bit ebreak at the aligned word.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,8000001b,3"), "OK");
    EXPECT_EQ(bytes(0x80000018u, 4), (std::vector<unsigned int>{0x73, 0x00, 0x10, 0x00}));
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,8000001b,3"), "OK");
    EXPECT_EQ(bytes(0x80000010u, 16), orig);
    EXPECT_EQ(config[0].softbp_num, 0);
    EXPECT_EQ(config[0].softbp_header, nullptr);
    // Not set: the failure reply, memory untouched.
    dm.mem_writes.clear();
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000012,2"), "E01");
    EXPECT_TRUE(dm.mem_writes.empty());
}

TEST_F(RiscvBp, FailedSoftwareBreakpointWriteLeavesNoNode)
{
    // Memory writes fail (a read-only page); reads work.
    dm.refuse_mem_write = true;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000010,4"), "E01");
    EXPECT_EQ(config[0].softbp_num, 0);
    EXPECT_EQ(config[0].softbp_header, nullptr);
    // Writes work again: the same "Z0" is placed and removed.
    dm.refuse_mem_write = false;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000010,4"), "OK");
    EXPECT_EQ(config[0].softbp_num, 1);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000010,4"), "OK");
    EXPECT_EQ(config[0].softbp_num, 0);
}

TEST_F(RiscvBp, Z0BecomesHardwareWhenSoftwareBreakpointsAreOff)
{
    counted(2);
    config[0].softbp_dis = 1;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000010,2"), "OK");
    EXPECT_EQ(dm.written(RISCV_TDATA2), std::vector<unsigned int>{0x80000010u});
    EXPECT_TRUE(dm.mem_writes.empty());
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000010,2"), "OK");
    EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    // Inside a read-only memory-control region the same: a trigger, memory untouched.
    config[0].softbp_dis = 0;
    ZOR_ADDR_LINK* mc = zor_ep_addrlink_create(&config[0].mc_header);
    ASSERT_NE(mc, nullptr);
    mc->addr_base = 0x80000000u;
    mc->addr_top = 0x80000FFFu;
    mc->attrib = 2;
    dm.writes.clear();
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80000100,4"), "OK");
    EXPECT_EQ(rec[1], '1');
    EXPECT_EQ(dm.written(RISCV_TDATA2), std::vector<unsigned int>{0x80000100u});
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80000100,4"), "OK");
    EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    // Outside it, a software breakpoint.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_z, "Z0,80001000,4"), "OK");
    EXPECT_EQ(dm.mem_writes.size(), 1u);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_z, "z0,80001000,4"), "OK");
    EXPECT_EQ(dm.mem_writes.size(), 2u);
    ZOR_ADDR_LINK* n = config[0].mc_header;
    (void)zor_ep_addrlink_del(&config[0].mc_header, &n);
    config[0].mc_header = nullptr;
}

// ---- the stop poll ----

struct socket_pair {
    int fd[2] = {-1, -1};
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~socket_pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // What arrived at the far end (the packet's data, without "$" and the checksum).
    std::string take()
    {
        char buf[256];
        const ssize_t n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return "";
        std::string s(buf, static_cast<size_t>(n));
        const size_t a = s.find('$'), b = s.find('#');
        return a == std::string::npos || b == std::string::npos ? s : s.substr(a + 1, b - a - 1);
    }
};

TEST(RiscvStopReply, Forms)
{
    struct row {
        BOOL endian, break_in, watch;
        unsigned int addr, pc;
        const char* reply;
    };
    const row rows[] = {
        {0, 0, 0, 0, 0x80000010u, "T0520:10000080;"},
        {1, 0, 0, 0, 0x80000010u, "T0520:80000010;"},
        {0, 1, 1, 0x2000, 0x80000010u, "T0220:10000080;"},
        {0, 0, 1, 0x2000, 0x80000010u, "T05watch:00002000;20:10000080;"},
        {1, 0, 1, 0x2000, 0x80000010u, "T05watch:00002000;20:80000010;"},
    };
    for (const row& r : rows) {
        config[acc_num].ejtag_endian = r.endian;
        char out[64];
        const int n = zor_ep_dbg_riscv_stop_reply(out, r.break_in, r.watch, r.addr, r.pc);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), r.reply);
    }
    zor_ep_conf_set_defaults(acc_num);
}

TEST_F(RiscvBp, PollRepliesByCauseAndTrigger)
{
    struct row {
        const char* what;
        unsigned int cause;
        unsigned int tdata1;  // trigger 1 (trigger 0 never hit)
        unsigned int tdata2;
        BOOL endian;
        BOOL break_in;
        const char* reply;
    };
    const unsigned int st = 0x280C1058u | 0x2u | (1u << 20);  // a store match that hit
    const row rows[] = {
        {"ebreak", 1, 0, 0, 0, 0, "T0520:10000080;"},
        {"ebreak, big-endian text", 1, 0, 0, 1, 0, "T0520:80000010;"},
        {"break-in after a watch hit", 2, st, 0x2000, 0, 1, "T0220:10000080;"},
        {"store match 0", 2, st, 0x2000, 0, 0, "T05watch:00002000;20:10000080;"},
        {"store match 0, big-endian text", 2, st, 0x2000, 1, 0, "T05watch:00002000;20:80000010;"},
        {"napot of 16 bytes", 2, st | 0x80u, 0x1007, 0, 0, "T05watch:00001000;20:10000080;"},
        {"lower range", 2, st | (4u << 7), 0x12345678, 0, 0, "T05watch:00005678;20:10000080;"},
        {"upper range", 2, st | (5u << 7), 0x12345678, 0, 0, "T05watch:56780000;20:10000080;"},
        {"execute match", 2, 0x2808105Cu | (1u << 20), 0x80000010u, 0, 0, "T0520:10000080;"},
        // Cause 2 with no hit bit set anywhere, and a reserved match value: the pc alone.
        {"no trigger hit", 2, st & ~(1u << 20), 0x2000, 0, 0, "T0520:10000080;"},
        {"reserved match", 2, st | (9u << 7), 0x2000, 0, 0, "T0520:10000080;"},
        {"instruction count", 2, (3u << 28) | (1u << 24), 0, 0, 0, "T0520:10000080;"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dm = csr_dm{};
        counted(2);
        (*dm.trig1)[1] = r.tdata1;
        (*dm.trig2)[1] = r.tdata2;
        dm.csr[RISCV_DCSR] = (r.cause << 6) | 3u;
        zor_ep_conf& c = config[0];
        c.ejtag_endian = r.endian;
        c.ret_int_or_trap = r.break_in;
        c.run = 1;
        for (int i = 0; i < RISCV_CACHE_USED; ++i) c.hart_reg[i].valid = true;
        c.hart_reg[RISCV_CACHE_PC].value = 0x80000010u;
        socket_pair sp;
        EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, nullptr), 1);
        EXPECT_EQ(sp.take(), r.reply);
        EXPECT_EQ(c.run, 0);
        // Reported once: the next poll does not touch the target.
        const int reads = dm.dmi_reads;
        EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, nullptr), 0);
        EXPECT_EQ(dm.dmi_reads, reads);
    }
}

TEST_F(RiscvBp, PollDuringAStep)
{
    const unsigned int st = 0x280C1058u | 0x2u | (1u << 20);
    zor_ep_conf& c = config[0];
    for (int i = 0; i < RISCV_CACHE_USED; ++i) c.hart_reg[i].valid = true;
    c.hart_reg[RISCV_CACHE_PC].value = 0x80000010u;
    socket_pair sp;
    // An ordinary stop: nothing sent, the flag stays.
    counted(2);
    dm.csr[RISCV_DCSR] = (4u << 6) | 3u;
    unsigned char step = 1;
    EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, &step), 1);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(sp.take(), "");
    // A data-watch stop: sent by the poll, the flag becomes 2.
    (*dm.trig1)[0] = st;
    (*dm.trig2)[0] = 0x2000;
    dm.csr[RISCV_DCSR] = (2u << 6) | 3u;
    EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, &step), 1);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(sp.take(), "T05watch:00002000;20:10000080;");
    // Any other flag: nothing sent.
    step = 3;
    EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, &step), 1);
    EXPECT_EQ(sp.take(), "");
    // The hart still runs: nothing to report.
    dm.dmstatus = 0x00400c82u;
    c.run = 1;
    EXPECT_EQ(zor_ep_gdb_riscv_poll(sp.fd[0], nullptr, nullptr), 0);
    EXPECT_EQ(c.run, 1);
}

// ---- queries ----

// A working folder of its own with ./XML/riscv-target.xml of `size` bytes (none for 0).
struct xml_folder {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    explicit xml_folder(size_t size)
    {
        dir = std::filesystem::temp_directory_path() /
              ("zor_riscv_xml_" + std::to_string(::getpid()) + "_" + std::to_string(size));
        std::filesystem::create_directories(dir / "XML");
        if (size > 0) {
            std::ofstream f(dir / "XML" / "riscv-target.xml", std::ios::binary);
            for (size_t i = 0; i < size; ++i) f.put(static_cast<char>('a' + i % 26));
        }
        std::filesystem::current_path(dir);
    }
    ~xml_folder()
    {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(RiscvBp, DescriptionReadsSplitByOffset)
{
    xml_folder x(300);
    struct row {
        const char* packet;
        char mark;
        size_t bytes;
        size_t from;
    };
    const row rows[] = {
        {"qXfer:features:read:target.xml:0,100", 'm', 256, 0},
        {"qXfer:features:read:target.xml:100,100", 'l', 44, 256},
        {"qXfer:features:read:TARGET.XML:200,100", 'l', 0, 0},
        // Asked for more than the packet size: no more than it.
        {"qXfer:features:read:target.xml:0,ffff", 'l', 300, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.packet);
        const std::string got = packet(zor_ep_dbg_riscv_q, r.packet);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], r.mark);
        ASSERT_EQ(got.size(), 1 + r.bytes);
        for (size_t i = 0; i < r.bytes; ++i)
            ASSERT_EQ(got[1 + i], static_cast<char>('a' + (r.from + i) % 26)) << i;
    }
    const std::string big(200, 'x');
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:" + big + ":0,10"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:target.xml"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:target.xml:zz,10"), "E01");
    // An annex of 127 characters is read (and served by the built-in description).
    EXPECT_EQ(
        packet(zor_ep_dbg_riscv_q, "qXfer:features:read:" + std::string(127, 'y') + ":0,10")[0],
        'l');
}

TEST_F(RiscvBp, BuiltInDescriptionWithoutFiles)
{
    xml_folder x(0);
    const std::string builtin = std::string("l") + zor_ep_dbg_riscv_builtin_tdesc();
    config[0].is_load_xml = 1;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:target.xml:0,100"), builtin);
    EXPECT_EQ(config[0].is_load_xml, 0);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:target.xml:100,100"), builtin);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qXfer:features:read:riscv-fpu.xml:0,100"), builtin);
    EXPECT_NE(builtin.find("<architecture>riscv</architecture>"), std::string::npos);
    EXPECT_NE(builtin.find("\n\t<target>"), std::string::npos);
}

TEST_F(RiscvBp, GeneralQueries)
{
    zor_ep_conf& c = config[0];
    c.tc_num = 1;
    c.current_tc_num = 0;
    struct row {
        BOOL endian;
        const char* packet;
        const char* reply;
    };
    const row rows[] = {
        {1, "qSupported:multiprocess+;swbreak+",
         "Endian=1;PacketSize=bb7;qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+"},
        {0, "qSupported",
         "Endian=0;PacketSize=bb7;qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+"},
        {0, "qsymbol::", "OK"},
        {0, "qSize", "3ffc"},
        {0, "qC", "QC00000001"},
        {0, "qfThreadInfo", "m1"},
        {0, "qsThreadInfo", "l"},
        {0, "qThreadExtraInfo,1", "52756e6e61626c65"},
        {0, "qThreadExtraInfo,2", "426c6f636b6564"},
        {0, "qAttached", ""},
    };
    for (const row& r : rows) {
        c.ejtag_endian = r.endian;
        EXPECT_EQ(packet(zor_ep_dbg_riscv_q, r.packet), r.reply) << r.packet;
    }
    EXPECT_EQ(c.max_packet_size, 0x3FFCu);
    c.tc_num = 3;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qfThreadInfo"), "m1,2,3");
    // A query longer than its copy is one the handler does not know.
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qSupported" + std::string(1100, ';')), "");
}

TEST_F(RiscvBp, VendorQueries)
{
    zor_ep_conf& c = config[0];
    counted(4);
    struct row {
        int tck_freq;
        const char* packet;
        const char* reply;
    };
    const row rows[] = {
        {7, "qQUENLOR.tck", "2MHz"},
        {2, "qquenlor.tck", "E01"},
        {7, "qQuenlor.hwwnum", "OK00000004"},
        {7, "qQuenlor.hwbnum", "OK00000004"},
        {7, "qQuenlor.tcset.300", "E01"},
        {7, "qQuenlor.tcset.3", ""},
        {7, "qQuenlor.pdt.1", ""},
        {7, "qQuenlor.ejr,1", ""},
        {7, "qQuenlor.rdtcreg", ""},
        {7, "qQuenlor.nothing", ""},
    };
    for (const row& r : rows) {
        config[0].tck_freq = r.tck_freq;
        EXPECT_EQ(packet(zor_ep_dbg_riscv_q, r.packet), r.reply) << r.packet;
    }
    // The control word switches keep its image and write nothing to the hart.
    c.dsu_dcr = 0;
    dm.writes.clear();
    dm.mem_writes.clear();
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qQuenlor.interrupt.enable"), "OK");
    EXPECT_EQ(c.dsu_dcr, 0x18u);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qQuenlor.softreset.enable"), "OK");
    EXPECT_EQ(c.dsu_dcr, 0x1Au);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qQuenlor.interrupt.disable"), "OK");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_q, "qQuenlor.softreset.disable"), "OK");
    EXPECT_EQ(c.dsu_dcr, 0u);
    EXPECT_TRUE(dm.writes.empty());
    EXPECT_TRUE(dm.mem_writes.empty());
}

TEST_F(RiscvBp, OtherPackets)
{
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_t, "T1"), "OK");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_f, "F0"), "");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_dret, "dret"), "");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_h, "Hc-1"), "OK");
    EXPECT_EQ(zor_ep_dbg_riscv_dmem(0, 4), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_imem(0xFFFFFFF0u, -1), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_l2mem(0x1000, 0), 1);
}

// ---- the vendor "Q" member ----

TEST_F(RiscvBp, VendorQReplies)
{
    struct row {
        bool tck;
        const char* packet;
        const char* reply;
    };
    const row rows[] = {
        {false, "QQuenlor.interrupt.disable", "OK"},
        {true, "QQuenlor.interrupt.enable", "OK"},
        {true, "QQuenlor.interrupt.other", ""},
        {false, "QQuenlor.pdt.anything", "OK"},
        {true, "QQuenlor.ejr,anything", "OK"},
        {false, "QQuenlor.cache.d.wbinv", "E01"},
        {true, "QQuenlor.cache.d.wbinv", "OK"},
        {true, "QQuenlor.cache.d.wb", "OK"},
        {true, "QQuenlor.cache.d.inv", "OK"},
        {true, "QQuenlor.cache.i.inv", "OK"},
        {true, "QQuenlor.cache.d.flush", "E01"},
        {true, "QQuenlor.cache.i.wb", "E01"},
        {true, "QQuenlor.cache.x.inv", "E01"},
        {true, "QQuenlor.nosuchword", "E01"},
        {true, "QQuenlor.tcset.300", "E01"},
        {true, "QQuenlor.tcset.3", "OK"},
        {true, "QQuenlor.nmi.enable", "OK"},
        {true, "QQuenlor.softreset.enable", "OK"},
        {true, "QQuenlor.imemwren", "OK"},
        {true, "QNonStop:0", ""},
        {true, "QStartNoAckMode", "OK"},
        {true, "QSymbol::", "OK"},
        {true, "QScheduler-locking:on", "OK"},
        {true, "QScheduler-locking:on,300", "E01"},
        {true, "QScheduler-locking:step", "E01"},
        {true, "QScheduler-locking:onx", "E02"},
    };
    for (const row& r : rows) {
        config[0].tck_enable = r.tck;
        EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, r.packet), r.reply) << r.packet << " tck " << r.tck;
        EXPECT_EQ(last_result, 1);
    }
    EXPECT_EQ(config[0].dsu_dcr & 0xAu, 0xAu);
    EXPECT_EQ(config[0].imem_rd_wr, 1);
}

TEST_F(RiscvBp, VendorQSamplerIsRefused)
{
    zor_ep_conf& c = config[0];
    c.pc_sample_en = 1;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, "QQuenlor.pcsample"), "E01");
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, "QQuenlor.pcsample.setdiv.3"), "OK");
    EXPECT_EQ((c.dsu_dcr >> 6) & 7u, 3u);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, "QQuenlor.pcsample.c"), "OK");
    EXPECT_EQ(c.pcsample_start, 1);
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, "QQuenlor.dasample"), "");
    c.tck_enable = 0;
    EXPECT_EQ(packet(zor_ep_dbg_riscv_up_q, "QQuenlor.pcsample"), "E01");
    // The member's own rows, as the shared grammar takes them.
    std::vector<std::string> words;
    for (size_t i = 0; i < zor_ep_dbg_riscv_vendor_own_count; ++i)
        words.push_back(zor_ep_dbg_riscv_vendor_own[i].word);
    EXPECT_EQ(words, (std::vector<std::string>{"pcsample", "dasample", "interrupt", "pdt.", "ejr,",
                                               "cache."}));
}

}  // namespace
