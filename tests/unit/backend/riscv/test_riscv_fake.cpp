// The RISC-V transport, registers and memory rules on a fake DTM scan: every scan is recorded
// (instruction, data shifted in, DR length) and answered by a small scripted debug module, so
// that the exact dmi traffic of each rule shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_riscv.h"

namespace {

struct dmi_op {
    unsigned int addr, data, op;
};

// The fake: dtmcs captures `dtmcs`; a dmi scan captures the previous operation's data and
// status; `status` decides each access's status (3 busy), reads come from `regs`
// (`on_read` may change a register as it is read).
struct fake_dm {
    std::vector<dmi_op> dmi;                 // dmi scans in order
    std::vector<unsigned int> dtmcs_writes;  // values shifted into dtmcs
    std::vector<int> lengths;                // tap_dr_len of each scan
    std::map<unsigned int, unsigned int> regs;
    std::function<unsigned int(const dmi_op&)> status = [](const dmi_op&) { return 0u; };
    std::function<void(unsigned int)> on_read = [](unsigned int) {};
    unsigned int dtmcs = 0x00005071;
    unsigned long long captured = 0;

    BOOL scan(str_ejtag_wr* r)
    {
        lengths.push_back(config[0].tap_dr_len);
        if (r->reg_num == ZOR_EP_RISCV_DTMCS) {
            if (r->write) dtmcs_writes.push_back(r->wr_buf1);
            r->wr_buf1 = dtmcs;
            return 1;
        }
        const unsigned long long v =
            (static_cast<unsigned long long>(r->wr_buf2) << 32) | r->wr_buf1;
        const dmi_op o{static_cast<unsigned int>(v >> 34),
                       static_cast<unsigned int>((v >> 2) & 0xFFFFFFFFu),
                       static_cast<unsigned int>(v & 3)};
        dmi.push_back(o);
        r->rd_buf = captured;
        const unsigned int st = status(o);
        unsigned int data = 0;
        if (st == 0 && o.op == RISCV_DMI_READ) {
            on_read(o.addr);
            data = regs[o.addr];
        }
        if (st == 0 && o.op == RISCV_DMI_WRITE) regs[o.addr] = o.data;
        captured = (static_cast<unsigned long long>(data) << 2) | st;
        return 1;
    }
    std::vector<unsigned int> writes_to(unsigned int addr) const
    {
        std::vector<unsigned int> v;
        for (const dmi_op& o : dmi)
            if (o.op == RISCV_DMI_WRITE && o.addr == addr) v.push_back(o.data);
        return v;
    }
    size_t count(unsigned int addr, unsigned int op) const
    {
        size_t n = 0;
        for (const dmi_op& o : dmi) n += o.addr == addr && o.op == op;
        return n;
    }
};

fake_dm* the_fake = nullptr;

BOOL fake_scan(str_ejtag_wr* r)
{
    return the_fake->scan(r);
}

class RiscvFake : public ::testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
        config[0].is_riscv = 1;
        config[0].riscv_abit_len = 7;
        config[0].show_all_step = 1;  // DM registers one by one: every access is a scan
        config[0].ejtag_endian = 0;
        config[0].run = 0;
        the_fake = &dm;
        before_ = zor_ep_dbg_riscv_set_scan(fake_scan);
    }
    void TearDown() override
    {
        zor_ep_dbg_riscv_set_scan(before_);
        the_fake = nullptr;
        zor_ep_conf_set_defaults(0);
    }
    fake_dm dm;
    zor_ep_dbg_riscv_scan_fn before_ = nullptr;
};

TEST_F(RiscvFake, DmiValueAtSevenAddressBits)
{
    EXPECT_EQ(zor_ep_dbg_riscv_dmi_value(0x10, 0x80000001, 2),
              (0x10ull << 34) | (0x80000001ull << 2) | 2);
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(0x10, 0x80000001), 1);
    ASSERT_EQ(dm.dmi.size(), 1u);
    EXPECT_EQ(dm.dmi[0].addr, 0x10u);
    EXPECT_EQ(dm.dmi[0].data, 0x80000001u);
    EXPECT_EQ(dm.dmi[0].op, 2u);
    EXPECT_EQ(dm.lengths.back(), 41);
    // A read: op 1, then op 0 collects the value.
    dm.regs[0x11] = 0x00400c82;
    EXPECT_EQ(zor_ep_dbg_riscv_get_dm_dbg_reg(0x11), 0x00400c82u);
    ASSERT_EQ(dm.dmi.size(), 3u);
    EXPECT_EQ(dm.dmi[1].op, 1u);
    EXPECT_EQ(dm.dmi[2].op, 0u);
    // dtmcs is 32 bits long, and a capture shifts nothing in.
    unsigned int w[2] = {0xFFFFFFFF, 0xFFFFFFFF}, r[2] = {0, 0};
    EXPECT_EQ(zor_ep_dbg_riscv_tap_access(ZOR_EP_RISCV_DTMCS, 1, w, r), 1);
    EXPECT_EQ(r[0], 0x00005071u);
    EXPECT_EQ(dm.lengths.back(), 32);
    EXPECT_TRUE(dm.dtmcs_writes.empty());
}

TEST_F(RiscvFake, ABusyReadEndsAfterFiftyOneAttemptsWithAHardResetAndZero)
{
    dm.status = [](const dmi_op&) { return 3u; };
    dm.dtmcs = 0x00005071 | (3u << 10);  // dmistat: busy
    dm.regs[0x04] = 0x1234;
    EXPECT_EQ(zor_ep_dbg_riscv_get_dm_dbg_reg(0x04), 0u);
    EXPECT_EQ(dm.count(0x04, RISCV_DMI_READ), 51u);
    // A dmireset after every failed attempt, the hard reset at the end.
    ASSERT_EQ(dm.dtmcs_writes.size(), 52u);
    EXPECT_EQ(dm.dtmcs_writes.front(), 0x10000u);
    EXPECT_EQ(dm.dtmcs_writes.back(), 0x20000u);
    // Busy twice, then through: the value, no hard reset.
    dm.dmi.clear();
    dm.dtmcs_writes.clear();
    int left = 2;
    dm.status = [&left](const dmi_op& o) { return o.op == RISCV_DMI_READ && left-- > 0 ? 3u : 0u; };
    EXPECT_EQ(zor_ep_dbg_riscv_get_dm_dbg_reg(0x04), 0x1234u);
    EXPECT_EQ(dm.count(0x04, RISCV_DMI_READ), 3u);
    for (unsigned int v : dm.dtmcs_writes) EXPECT_EQ(v, 0x10000u);
}

TEST_F(RiscvFake, CommandErrorsAreWaitedForAndCleared)
{
    // Busy for 60 reads, then cmderr 1: cleared with 0x700 and reported.
    int busy = 60;
    dm.regs[0x16] = 0x02001102;
    dm.on_read = [&](unsigned int a) {
        if (a == 0x16 && busy-- <= 0) dm.regs[0x16] = 0x02000102;
    };
    EXPECT_EQ(zor_ep_dbg_riscv_command_exe_error_clear(), 1u);
    EXPECT_EQ(dm.writes_to(0x16), (std::vector<unsigned int>{0x700}));
    // Busy for good: 1 + 101 reads, then 15 and nothing written.
    dm.dmi.clear();
    dm.on_read = [](unsigned int) {};
    dm.regs[0x16] = 0x02001002;
    EXPECT_EQ(zor_ep_dbg_riscv_command_exe_error_clear(), 15u);
    EXPECT_EQ(dm.count(0x16, RISCV_DMI_READ), 102u);
    EXPECT_TRUE(dm.writes_to(0x16).empty());
    // Neither busy nor an error: 0 and nothing written.
    dm.dmi.clear();
    dm.regs[0x16] = 0x02000002;
    EXPECT_EQ(zor_ep_dbg_riscv_command_exe_error_clear(), 0u);
    EXPECT_TRUE(dm.writes_to(0x16).empty());
}

TEST_F(RiscvFake, ThirtyTwoTracedRegisterReadsReadDataZeroThirtyTwoTimes)
{
    dm.regs[0x16] = 0x02000002;
    unsigned int v[32] = {};
    EXPECT_EQ(zor_ep_dbg_riscv_read_reg(RISCV_x0_zero, 32, v), 1);
    EXPECT_EQ(dm.count(0x04, RISCV_DMI_READ), 32u);
    EXPECT_EQ(dm.writes_to(0x17), (std::vector<unsigned int>{0x1000u | 0x220000u | 0x80000u}));
    EXPECT_EQ(dm.writes_to(0x18), (std::vector<unsigned int>{1, 0}));
}

// "G" with the values the cache holds writes nothing; "P" takes register numbers of one, two
// and three digits, GDB's CSR numbers map to the CSRs, and nothing beyond them is written.
TEST_F(RiscvFake, RegisterPacketsWriteWhatChanged)
{
    dm.regs[0x16] = 0x02000002;
    zor_ep_conf& c = config[0];
    for (int i = 0; i < RISCV_CACHE_USED; ++i) {
        c.hart_reg[i].value = c.hart_reg[i].ori_value = 0x100u + static_cast<unsigned>(i);
        c.hart_reg[i].valid = true;
        c.hart_reg[i].dirty = false;
    }
    std::string text = "G";
    char digits[9] = {};
    for (int i = 0; i < 33; ++i) {
        zor_ep_dbg_riscv_reg_text(0x100u + static_cast<unsigned>(i), digits);
        text += std::string(digits, 8);
    }
    char send[600] = {};
    gdb_cmd g{};
    g.rec_buf = text.data();
    g.rec_len = static_cast<int>(text.size());
    g.send_buf = send;
    EXPECT_EQ(zor_ep_dbg_riscv_up_g(&g), 1);
    EXPECT_STREQ(send, "OK");
    EXPECT_TRUE(dm.dmi.empty());
    // One value changed: one register written.
    text.replace(1 + 8 * 5, 8, "78563412");
    g.rec_buf = text.data();
    EXPECT_EQ(zor_ep_dbg_riscv_up_g(&g), 1);
    EXPECT_EQ(dm.writes_to(0x04), (std::vector<unsigned int>{0x12345678}));
    EXPECT_EQ(dm.writes_to(0x17), (std::vector<unsigned int>{0x1005u | 0x230000u}));

    struct row {
        const char* packet;
        unsigned int command;  // 0: refused with "E01", nothing written
        unsigned int value;
    };
    const row rows[] = {
        {"Pa=05000000", 0x100Au | 0x230000u, 5},
        {"P1f=efbeadde", 0x101Fu | 0x230000u, 0xDEADBEEF},
        {"P20=04000080", RISCV_DPC | 0x230000u, 0x80000004},
        {"P28=01000000", 0x1027u | 0x230000u, 1},   // f7
        {"P41=02000000", 0x0000u | 0x230000u, 2},   // CSR 0
        {"P141=03000000", 0x0100u | 0x230000u, 3},  // CSR 0x100
        {"Pa=12", 0x100Au | 0x230000u, 0x12},       // a short value: its first bytes
        {"Pa=", 0x100Au | 0x230000u, 0},            // no value at all: 0
        {"P1040=04000000", 0, 0},                   // beyond the CSRs
        {"P=04000000", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.packet);
        dm.dmi.clear();
        std::string p = r.packet;
        gdb_cmd q{};
        q.rec_buf = p.data();
        q.rec_len = static_cast<int>(p.size());
        q.send_buf = send;
        EXPECT_EQ(zor_ep_dbg_riscv_up_p(&q), 1);
        if (r.command == 0) {
            EXPECT_STREQ(send, "E01");
            EXPECT_TRUE(dm.dmi.empty());
            continue;
        }
        EXPECT_STREQ(send, "OK");
        EXPECT_EQ(dm.writes_to(0x17), (std::vector<unsigned int>{r.command}));
        EXPECT_EQ(dm.writes_to(0x04), (std::vector<unsigned int>{r.value}));
    }
}

TEST_F(RiscvFake, ReadWordCounts)
{
    struct row {
        unsigned int address, bytes, words;
    };
    const row rows[] = {
        {0x80000002, 2, 1}, {0x80000002, 4, 3}, {0x80000000, 4, 1}, {0x80000000, 8, 2},
        {0x80000001, 3, 1}, {0x80000000, 1, 1}, {0x80000000, 6, 2}, {0x80000003, 1, 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(zor_ep_dbg_riscv_read_words(r.address, r.bytes), r.words)
            << std::hex << r.address << " " << r.bytes;
}

TEST_F(RiscvFake, StopReplyText)
{
    char out[64];
    EXPECT_EQ(zor_ep_dbg_riscv_stop_reply(out, 0, 0, 0, 0x80000010), 15);
    EXPECT_STREQ(out, "T0520:10000080;");
    EXPECT_EQ(zor_ep_dbg_riscv_stop_reply(out, 1, 0, 0, 0x80000010), 15);
    EXPECT_STREQ(out, "T0220:10000080;");
    config[0].ejtag_endian = 1;
    (void)zor_ep_dbg_riscv_stop_reply(out, 0, 0, 0, 0x80000010);
    EXPECT_STREQ(out, "T0520:80000010;");
}

}  // namespace
