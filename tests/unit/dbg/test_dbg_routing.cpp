// Which back-end each dispatch entry reaches, for every combination of the family flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recording_backend.h"
#include "zor_ep_dbg.h"

using namespace zor_test;

namespace {

constexpr int MIPS = ZOR_EP_FAMILY_MIPS;
constexpr int ARM = ZOR_EP_FAMILY_ARM;
constexpr int I8051 = ZOR_EP_FAMILY_8051;
constexpr int RISCV = ZOR_EP_FAMILY_RISCV;
constexpr int NONE = -1;

enum rule { FOUR, THREE, TWO, MIPS_ONLY };

// Family reached per rule for each flag combination, written out.
struct flags_row {
    BOOL is_riscv, is_mips, is_8051;
    int four, three, two, mips_only;
};
constexpr flags_row flag_rows[] = {
    // riscv mips 8051   four   three  two   mips-only
    {0, 0, 0, ARM, ARM, ARM, NONE},      {0, 0, 1, I8051, ARM, ARM, NONE},
    {0, 1, 0, MIPS, MIPS, MIPS, MIPS},   {0, 1, 1, I8051, MIPS, MIPS, MIPS},
    {1, 0, 0, RISCV, RISCV, ARM, NONE},  {1, 0, 1, RISCV, RISCV, ARM, NONE},
    {1, 1, 0, RISCV, RISCV, MIPS, MIPS}, {1, 1, 1, RISCV, RISCV, MIPS, MIPS},
};

int expected_family(const flags_row& row, rule r)
{
    switch (r) {
        case FOUR:
            return row.four;
        case THREE:
            return row.three;
        case TWO:
            return row.two;
        default:
            return row.mips_only;
    }
}

// The request every entry gets: a "y" so that the 8051 "y" entry is reached.
struct request {
    char text[64] = "y";
    char reply[64] = {};
    gdb_cmd g{};
    request()
    {
        g.rec_buf = text;
        g.rec_len = 1;
        g.send_buf = reply;
        g.send_len = -7;
    }
};

struct entry {
    const char* op;  // the operation the entry forwards to
    rule r;
    long long fixed;  // answer of a MIPS-only entry on other families
    std::function<long long(gdb_cmd*)> call;
};

std::vector<entry> entries()
{
    static unsigned int words[3] = {1, 1, 1};
    static unsigned int addrs[3] = {};
    static unsigned int out = 0;
    return {
        {"init", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_init(TRUE); }},
        {"is_halted", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_is_halted(); }},
        {"brk3", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_3(g); }},
        {"brk3_core", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_3_core(); }},
        {"c", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_c(g); }},
        {"c_core", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_c_core(); }},
        {"s", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_s(g, 5); }},
        {"g", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_g(g); }},
        {"up_g", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_g(g); }},
        {"p", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_p(g); }},
        {"up_p", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_p(g); }},
        {"m", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_m(g); }},
        {"up_m", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_m(g); }},
        {"up_x", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_x(g); }},
        {"z", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_z(g); }},
        {"up_z", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_z(g); }},
        {"r", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_r(g); }},
        {"v", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_v(g); }},
        {"up_d", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_d(g); }},
        {"y", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_y(g); }},
        {"fast_download", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_fast_download(g); }},
        {"qcrc", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_qcrc(g); }},
        {"pc_sample_stop", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_pc_sample_stop(); }},
        {"c_pcsample", FOUR, 0, [](gdb_cmd* g) { return zor_ep_dbg_c_pcsample(g); }},
        {"rst_dsu", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_rst_dsu(); }},
        {"halt", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_halt(); }},
        {"rst_target", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_rst_target(3); }},
        {"core_info", FOUR, 0, [](gdb_cmd*) { return zor_ep_dbg_core_info(); }},
        {"read_reg", FOUR, 0,
         [](gdb_cmd*) {
             static reg r{};
             return zor_ep_dbg_read_reg(&r, 15);
         }},

        {"q", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_q(g); }},
        {"up_q", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_q(g); }},
        {"up_t", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_t(g); }},
        {"up_h", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_h(g); }},
        {"k", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_k(g); }},
        {"up_f", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_up_f(g); }},
        {"fast_load", THREE, 0, [](gdb_cmd* g) { return zor_ep_dbg_fast_load(g); }},
        {"dmem", THREE, 0, [](gdb_cmd*) { return zor_ep_dbg_dmem(0x1000, 4); }},
        {"imem", THREE, 0, [](gdb_cmd*) { return zor_ep_dbg_imem(0x1000, 4); }},
        {"l2mem", THREE, 0, [](gdb_cmd*) { return zor_ep_dbg_l2mem(0x1000, 4); }},

        {"pc_sample", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_pc_sample(); }},
        {"rd_imem", TWO, 0, [](gdb_cmd* g) { return zor_ep_dbg_rd_imem(g); }},
        {"wr_imem", TWO, 0, [](gdb_cmd* g) { return zor_ep_dbg_wr_imem(g); }},
        {"si_nomem", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_si_nomem(0x1234); }},
        {"imemon", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imemon(); }},
        {"imem_rd", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imem_rd(0x1000, 4, &out); }},
        {"imem_wr", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imem_wr(0x1000, 4, 9); }},
        {"tlb_rd", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_tlb_rd(0x1000, &out); }},
        {"icache_lockd", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_icache_lockd(); }},
        {"icache_lock1", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_icache_lock1(); }},
        {"imem_fill", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imem_fill(); }},
        {"dmem_on", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_dmem_on(1); }},
        {"dmem_off", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_dmem_off(1); }},
        {"imem_on", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imem_on(1); }},
        {"imem_off", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_imem_off(1); }},
        {"dcache_wbinv", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_dcache_wbinv(); }},
        {"dcache_wb", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_dcache_wb(); }},
        {"dcache_inv", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_dcache_inv(); }},
        {"icache_inv", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_icache_inv(); }},
        {"dejagnu_constrain", TWO, 0, [](gdb_cmd* g) { return zor_ep_dbg_dejagnu_constrain(g); }},
        {"tm_out", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_tm_out(11, 20000); }},
        {"hw_bp_num", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_hw_bp_num(); }},
        {"flash_ers_chip", TWO, 0, [](gdb_cmd*) { return zor_ep_dbg_flash_ers_chip(0); }},

        {"find_bp_entry_db", MIPS_ONLY, 1,
         [](gdb_cmd* g) { return zor_ep_dbg_find_bp_entry_db(words, addrs, 3, 0x1000, g, 0); }},
        {"find_bp_entry_ib", MIPS_ONLY, 1,
         [](gdb_cmd* g) { return zor_ep_dbg_find_bp_entry_ib(words, addrs, 3, 0x1000, g, 0); }},
        {"hw_bp_stu", MIPS_ONLY, 1, [](gdb_cmd*) { return zor_ep_dbg_hw_bp_stu(); }},
        {"get_hw_bp_stu", MIPS_ONLY, 1, [](gdb_cmd*) { return zor_ep_dbg_get_hw_bp_stu(); }},
        {"fill_mem", MIPS_ONLY, 1, [](gdb_cmd* g) { return zor_ep_dbg_fill_mem(g, 16, 0xA5); }},
        {"tlb_trans", MIPS_ONLY, 0x1234,
         [](gdb_cmd*) { return static_cast<long long>(zor_ep_dbg_tlb_trans(0x1234)); }},
        {"flash_driver", MIPS_ONLY, 0,
         [](gdb_cmd*) { return zor_ep_dbg_flash_driver("img.bin", 0xBFC00000, 0); }},
    };
}

class Routing : public ::testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 1;  // not slot 0: entries must serve the owner slot
        config[1] = zor_ep_conf{};
        config[1].cpu_type = 0x4034;  // the one MIPS core whose "H" reaches the back-end
    }
    void TearDown() override { acc_num = 0; }
    void set_flags(const flags_row& row)
    {
        config[1].is_riscv = row.is_riscv;
        config[1].is_mips = row.is_mips;
        config[1].is_8051 = row.is_8051;
    }
};

TEST_F(Routing, EveryEntryReachesTheFamilyItsRuleNames)
{
    rec_backends recording;
    rec_result = 7;  // passes through every entry unchanged
    for (const flags_row& row : flag_rows) {
        set_flags(row);
        for (const entry& e : entries()) {
            SCOPED_TRACE(std::string(e.op) + " riscv=" + std::to_string(row.is_riscv) + " mips=" +
                         std::to_string(row.is_mips) + " 8051=" + std::to_string(row.is_8051));
            rec_calls.clear();
            request req;
            long long result = e.call(&req.g);
            int family = expected_family(row, e.r);
            if (family == NONE) {
                EXPECT_TRUE(rec_calls.empty());
                EXPECT_EQ(result, e.fixed);
            } else {
                ASSERT_EQ(rec_calls.size(), 1u);
                EXPECT_EQ(rec_calls[0], (rec_call{family, e.op}));
                EXPECT_EQ(result, 7);
            }
        }
    }
}

TEST_F(Routing, ReadRegistersChoosesByCoreCode)
{
    rec_backends recording;
    const struct {
        unsigned int cpu_type;
        int family;
    } rows[] = {
        {0x9470, MIPS}, {0x4034, MIPS}, {0, MIPS}, {0xF000, MIPS}, {0xC09, ARM},
        {0xC23, ARM},   {0x8051, ARM},  {5, ARM},  {0x1FF, ARM},   {7, ARM},
    };
    for (const auto& row : rows) {
        for (const flags_row& flags : flag_rows) {
            SCOPED_TRACE(row.cpu_type);
            set_flags(flags);  // the flags play no part
            config[1].cpu_type = row.cpu_type;
            rec_calls.clear();
            request req;
            zor_ep_dbg_rd_reg_all(&req.g);
            ASSERT_EQ(rec_calls.size(), 1u);
            EXPECT_EQ(rec_calls[0], (rec_call{row.family, "rd_reg_all"}));
        }
    }
}

TEST_F(Routing, VendorPacketsOf8051SlotsGoByTheLetter)
{
    rec_backends recording;
    rec_result = 1;
    config[1].is_8051 = TRUE;
    const struct {
        const char* text;
        const char* op;  // none: refused without a call
        BOOL result;
    } rows[] = {{"y", "y", 1}, {"Y0", "up_y", 1}, {"x", nullptr, 0}, {"", nullptr, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        rec_calls.clear();
        request req;
        std::snprintf(req.text, sizeof req.text, "%s", row.text);
        req.g.rec_len = static_cast<int>(std::strlen(row.text));
        EXPECT_EQ(zor_ep_dbg_y(&req.g), row.result);
        if (row.op) {
            EXPECT_EQ(rec_calls, (std::vector<rec_call>{{I8051, row.op}}));
        } else {
            EXPECT_TRUE(rec_calls.empty());
        }
    }
    // Other families take "Y" as their "y" operation.
    config[1].is_8051 = FALSE;
    config[1].is_mips = TRUE;
    rec_calls.clear();
    request req;
    req.text[0] = 'Y';
    zor_ep_dbg_y(&req.g);
    EXPECT_EQ(rec_calls, (std::vector<rec_call>{{MIPS, "y"}}));
}

TEST_F(Routing, SetThreadOnMipsOnlyReachesThe34k)
{
    rec_backends recording;
    config[1].is_mips = TRUE;
    for (unsigned int cpu : {0x4074u, 0x4000u, 0x9470u, 0x5004u}) {
        SCOPED_TRACE(cpu);
        config[1].cpu_type = cpu;
        rec_calls.clear();
        request req;
        std::memcpy(req.reply, "stale", 6);
        EXPECT_EQ(zor_ep_dbg_up_h(&req.g), 1);
        EXPECT_EQ(req.g.send_len, 0);
        EXPECT_STREQ(req.reply, "stale");
        EXPECT_TRUE(rec_calls.empty());
    }
    config[1].cpu_type = 0x4034;
    rec_calls.clear();
    request req;
    zor_ep_dbg_up_h(&req.g);
    EXPECT_EQ(rec_calls, (std::vector<rec_call>{{MIPS, "up_h"}}));
}

// Arguments reach the back-end as the entry got them (the MIPS time-out report gets address 0).
struct seen_args {
    SOCKET sock;
    int a, b;
    unsigned int addr;
    unsigned char byte;
    int size;
    unsigned int* out;
} seen;

TEST_F(Routing, ArgumentsPassThrough)
{
    zor_ep_backend_ops ops{};
    ops.s = [](gdb_cmd*, SOCKET sock) -> BOOL {
        seen.sock = sock;
        return 1;
    };
    ops.tm_out = [](int a, int b, unsigned int addr) -> BOOL {
        seen.a = a;
        seen.b = b;
        seen.addr = addr;
        return 1;
    };
    ops.fill_mem = [](gdb_cmd*, int size, unsigned char value) -> BOOL {
        seen.size = size;
        seen.byte = value;
        return 1;
    };
    ops.imem_rd = [](unsigned int addr, int len, unsigned int* out) -> BOOL {
        seen.addr = addr;
        seen.size = len;
        seen.out = out;
        *out = 0xCAFE;
        return 1;
    };
    scoped_backend mips(MIPS, &ops);
    config[1].is_mips = TRUE;
    request req;
    seen = {};
    zor_ep_dbg_s(&req.g, 42);
    EXPECT_EQ(seen.sock, static_cast<SOCKET>(42));
    seen.addr = 99;
    zor_ep_dbg_tm_out(11, 20001);
    EXPECT_EQ(seen.a, 11);
    EXPECT_EQ(seen.b, 20001);
    EXPECT_EQ(seen.addr, 0u);
    zor_ep_dbg_fill_mem(&req.g, 64, 0xA5);
    EXPECT_EQ(seen.size, 64);
    EXPECT_EQ(seen.byte, 0xA5);
    unsigned int word = 0;
    zor_ep_dbg_imem_rd(0x80000006, 1, &word);
    EXPECT_EQ(seen.addr, 0x80000006u);
    EXPECT_EQ(seen.out, &word);
    EXPECT_EQ(word, 0xCAFEu);
}

// A table that names only some operations: the rest answer as the empty back-end.
TEST_F(Routing, MissingOperationsAnswerAsTheEmptyBackEnd)
{
    zor_ep_backend_ops ops{};
    ops.m = [](gdb_cmd* g) -> BOOL {
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
        return 1;
    };
    scoped_backend arm(ARM, &ops);
    const struct {
        const char* name;
        std::function<long long(gdb_cmd*)> call;
        long long result;
        int send_len;       // -7: untouched
        const char* reply;  // none: not checked
    } rows[] = {
        {"named operation", [](gdb_cmd* g) { return zor_ep_dbg_m(g); }, 1, 2, "OK"},
        {"g needs an answer", [](gdb_cmd* g) { return zor_ep_dbg_g(g); }, 1, 3, "E01"},
        {"M needs an answer", [](gdb_cmd* g) { return zor_ep_dbg_up_m(g); }, 1, 3, "E01"},
        {"c needs an answer", [](gdb_cmd* g) { return zor_ep_dbg_c(g); }, 1, 3, "E01"},
        {"qCRC needs an answer", [](gdb_cmd* g) { return zor_ep_dbg_qcrc(g); }, 1, 3, "E01"},
        {"p is unsupported", [](gdb_cmd* g) { return zor_ep_dbg_p(g); }, 1, 0, nullptr},
        {"Z is unsupported", [](gdb_cmd* g) { return zor_ep_dbg_up_z(g); }, 1, 0, nullptr},
        {"q is unsupported", [](gdb_cmd* g) { return zor_ep_dbg_q(g); }, 1, 0, nullptr},
        {"download refused", [](gdb_cmd* g) { return zor_ep_dbg_fast_download(g); }, 0, 3, "E01"},
        {"nothing to start", [](gdb_cmd*) { return zor_ep_dbg_init(1); }, 1, -7, nullptr},
        {"not halted", [](gdb_cmd*) { return zor_ep_dbg_is_halted(); }, 0, -7, nullptr},
        {"no channels", [](gdb_cmd*) { return zor_ep_dbg_hw_bp_num(); }, 0, -7, nullptr},
        {"no window", [](gdb_cmd*) { return zor_ep_dbg_dmem(0, 4); }, 0, -7, nullptr},
        {"TLB miss",
         [](gdb_cmd*) {
             unsigned int t = 5;
             return zor_ep_dbg_tlb_rd(0, &t);
         },
         0, -7, nullptr},
        {"no constraint", [](gdb_cmd* g) { return zor_ep_dbg_dejagnu_constrain(g); }, 1, -7,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        request req;
        EXPECT_EQ(row.call(&req.g), row.result);
        EXPECT_EQ(req.g.send_len, row.send_len);
        if (row.reply) {
            EXPECT_STREQ(req.reply, row.reply);
        }
    }
}

TEST_F(Routing, InstallAndRestoreTables)
{
    const zor_ep_backend_ops* own = zor_ep_backend_get(MIPS);
    EXPECT_EQ(own, &zor_ep_backend_mips);
    {
        rec_backends recording;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f)
            EXPECT_EQ(zor_ep_backend_get(f), rec_table(f));
    }
    EXPECT_EQ(zor_ep_backend_get(MIPS), own);
    EXPECT_EQ(zor_ep_backend_get(ARM), &zor_ep_backend_arm);
    EXPECT_EQ(zor_ep_backend_get(I8051), &zor_ep_backend_8051);
    EXPECT_EQ(zor_ep_backend_get(RISCV), &zor_ep_backend_riscv);
    EXPECT_EQ(zor_ep_backend_get(99), &zor_ep_backend_empty);
    EXPECT_EQ(zor_ep_backend_install(99, rec_table(MIPS)), nullptr);
}

}  // namespace
