// The console's 8051 commands against a recording 8051 layer: the dispatch layer keeps the
// memory requests, and the 8051 core operations (instruction injection, OCDS scans, stop,
// register read, PC, symbols, the watcher round) note what they were asked.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_gdb.h"

using console_test::ConsoleTest;

namespace {

struct core_8051 {
    std::vector<std::string> sent;  // dispatch-layer requests
    std::vector<std::string> ops;   // core operations, as text
    bool fail_memory = false;
    unsigned int nPC = 0;
    // The watcher: rounds until a hit (0: never).
    int hit_at = 0;
    int rounds = 0;
    const int* start = nullptr;
    std::mutex m;
    std::condition_variable cv;
};
core_8051* K = nullptr;

template <typename... A>
std::string text(const char* fmt, A... a)
{
    char buf[96];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned>(a)...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return buf;
}

void reply(gdb_cmd* req, const char* t)
{
    std::strcpy(req->send_buf, t);
    req->send_len = static_cast<int>(std::strlen(t));
}

BOOL op_mem(gdb_cmd* req)
{
    K->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    if (K->fail_memory) return FALSE;
    if (req->rec_buf[0] == 'm') {
        // The 8051 back-end answers "m" with the raw bytes, the others with hex digits.
        zor_ep_dbg_get_packet_len(req);
        if (config[0].is_8051) {
            std::memset(req->send_buf, 0, static_cast<size_t>(req->data_len));
            req->send_len = req->data_len;
        } else {
            std::string r(static_cast<size_t>(2 * req->data_len), '0');
            reply(req, r.c_str());
        }
    } else {
        reply(req, "OK");
    }
    return TRUE;
}

BOOL op_c(gdb_cmd* req)
{
    K->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    reply(req, "OK");
    return TRUE;
}

const zor_ep_backend_ops kMem = [] {
    zor_ep_backend_ops o{};
    o.m = op_mem;
    o.up_m = op_mem;
    o.c = op_c;
    return o;
}();

const zor_ep_parse_8051_ops kCore = [] {
    zor_ep_parse_8051_ops o{};
    o.execute = [](unsigned char op, unsigned char a, unsigned char b, unsigned int v) {
        K->ops.push_back(text("exec %02x %02x %02x %x", op, a, b, v));
    };
    o.enable_nrr = [] { K->ops.emplace_back("nrr on"); };
    o.nrr = [](unsigned char reg, unsigned int v, unsigned int len, unsigned char rd) {
        K->ops.push_back(text("nrr %02x %x %u %u", reg, v, len, rd));
        return 0x5Au;
    };
    o.cpuid = [] { return 0x1234u; };
    o.stop_running = [](unsigned short) -> BOOL {
        K->ops.emplace_back("stop");
        return TRUE;
    };
    o.get_regs = [] {
        K->ops.emplace_back("regs");
        zor_ep_parse_8051_regs().nPC = K->nPC;
    };
    o.set_pc = [](unsigned int pc) { K->ops.push_back(text("pc %x", pc)); };
    o.func_addr = [](const char* name, unsigned int* a) -> int {
        if (std::strcmp(name, "main") != 0) return 0;
        *a = 0x100;
        return 1;
    };
    o.var_addr = [](const char* name, unsigned int* a, unsigned int* w) -> int {
        if (std::strcmp(name, "level") != 0) return 0;
        *a = 0x01000020;
        *w = 2;
        return 1;
    };
    o.bp_poll = [](const int* start) -> int {
        std::lock_guard<std::mutex> lk(K->m);
        K->start = start;
        ++K->rounds;
        K->cv.notify_all();
        return K->hit_at != 0 && K->rounds >= K->hit_at ? 1 : 0;
    };
    return o;
}();

class Cmds8051 : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        K = &core;
        zor_ep_parse_8051_install(&kCore);
        config[0].is_mips = 0;
        config[0].is_8051 = 1;
        config[0].ejtag_endian = 1;
        config[0].prompt_mes_show = 1;
        config[0].run = 0;
        zor_ep_parse_8051_regs() = {};
        StopRun = 0;
        // No pause takes time; the watcher thread sleeps between rounds as well.
        sleep_before_ = zor_ep_plat_set_sleep_hook([](unsigned int) {});
    }
    void TearDown() override
    {
        zor_ep_parse_8051_wait_watcher();
        zor_ep_plat_set_sleep_hook(sleep_before_);
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
        zor_ep_parse_8051_install(nullptr);
        config[0].is_8051 = 0;
        K = nullptr;
        ConsoleTest::TearDown();
    }
    std::vector<unsigned> listed() const
    {
        std::vector<unsigned> a;
        for (const AG_Bps* b = pBhead; b != nullptr; b = b->next) a.push_back(b->Adr);
        return a;
    }
    core_8051 core;
    zor_test::scoped_backend mem_{ZOR_EP_FAMILY_8051, &kMem};
    zor_ep_plat_sleep_fn sleep_before_ = nullptr;
};

}  // namespace

TEST_F(Cmds8051, SpaceAddressesAndBankSwitches)
{
    struct row {
        const char* line;
        unsigned char pagesel, d_pagesel;  // the bank registers before
        bool fail;
        std::vector<std::string> sent;
        std::vector<std::string> ops;
        const char* message;
    } rows[] = {
        {"mbx 10", 0, 0, false, {"m01000010,1"}, {}, nullptr},
        {"mbc 9000", 1, 0, false, {"mff819000,1"}, {}, nullptr},
        {"mbi 80", 0, 0, false, {"mf3000080,1"}, {}, nullptr},
        {"mw 80", 0, 0, false, {"mf3000080,4"}, {}, nullptr},  // the plain words: internal data
        {"mwx b2:9000",
         0,
         1,
         false,
         {"m01829000,4"},
         {"exec 75 95 02 5a", "exec 75 95 01 5a"},
         nullptr},
        // The register already holds the bank: nothing is switched.
        {"mwx b2:9000", 0, 2, false, {"m01829000,4"}, {}, nullptr},
        {"mwx b3:1000",
         0,
         0,
         false,
         {"m01001000,4"},
         {},
         "Bank number ignored. common bank is default."},
        {"mwx b0:1000", 0, 0, false, {"m01001000,4"}, {}, "Set to common bank default."},
        {"mbc b0:9000",
         0,
         0,
         false,
         {"mff819000,1"},
         {"exec 75 94 01 5a", "exec 75 94 00 5a"},
         "Set to code bank 1 default."},
        {"mbc c:9000",
         0,
         0,
         false,
         {"mff819000,1"},
         {"exec 75 94 01 5a", "exec 75 94 00 5a"},
         "Set to code bank 1 default."},
        {"mbc c:12", 0, 0, false, {"mff000012,1"}, {}, nullptr},
        {"mwx q:100", 0, 0, false, {}, {}, "Error 3: unknown var format : q:100 !"},
        {"ebx b2:9000 5a",
         0,
         0,
         false,
         {"M01829000,1:5a"},
         {"exec 75 95 02 5a", "exec 75 95 00 5a"},
         nullptr},
        // A failed access still puts the bank register back.
        {"ewx b2:9000 1",
         0,
         0,
         true,
         {"M01829000,4:00000001"},
         {"exec 75 95 02 5a", "exec 75 95 00 5a"},
         nullptr},
        {"ewc c:0x8100 1",
         0,
         0,
         false,
         {"Mff818100,4:00000001"},
         {"exec 75 94 01 5a", "exec 75 94 00 5a"},
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        core.sent.clear();
        core.ops.clear();
        core.fail_memory = r.fail;
        zor_ep_parse_8051_regs().pagesel = r.pagesel;
        zor_ep_parse_8051_regs().d_pagesel = r.d_pagesel;
        EXPECT_EQ(cmd(r.line), r.fail ? 0 : 1);
        EXPECT_EQ(core.sent, r.sent);
        // Each switch selects the OCDS access twice and reads `ocdsctrl` first; its low byte
        // goes with the injection.
        std::vector<std::string> execs;
        for (const std::string& o : core.ops)
            if (o.rfind("exec", 0) == 0) execs.push_back(o);
        EXPECT_EQ(execs, r.ops);
        if (r.message != nullptr) {
            EXPECT_NE(out.find(r.message), std::string::npos) << out;
        }
        EXPECT_EQ(zor_ep_parse_8051_regs().pagesel, r.pagesel);
        EXPECT_EQ(zor_ep_parse_8051_regs().d_pagesel, r.d_pagesel);
    }
}

TEST_F(Cmds8051, SpaceWordsOnOtherSlotsAndTheSecureFlag)
{
    config[0].is_8051 = 0;
    config[0].is_mips = 1;
    zor_test::scoped_backend mips(ZOR_EP_FAMILY_MIPS, &kMem);
    for (BOOL secure : {0, 1}) {
        core.sent.clear();
        config[0].arm_secure_access = secure;
        EXPECT_EQ(cmd("ewx 80000000 1"), 1);
        EXPECT_EQ(cmd("mbc 80000001"), 1);
        EXPECT_EQ(core.sent, (std::vector<std::string>{"M80000000,4:00000001", "m80000001,1"}));
        EXPECT_EQ(config[0].arm_secure_access, secure);
    }
    EXPECT_TRUE(core.ops.empty());
}

TEST_F(Cmds8051, PointerWriteReadsTheValueRightAfterTheEqualsSign)
{
    ASSERT_EQ(cmd("ew $p = 0x10"), 1);
    EXPECT_EQ(cmd("ewx @$p =5"), 1);
    EXPECT_EQ(core.sent, (std::vector<std::string>{"M01000010,4:00000005"}));
}

TEST_F(Cmds8051, BreakpointAndWatchpointRecords)
{
    struct row {
        const char* line;
        unsigned adr, type, count, soft, tsize, acc;
        const char* message;
    } rows[] = {
        {"bs c:0x12", 0xFF000012, 0, 1, 1, 0, 0, nullptr},
        {"bs B2:8100,3", 0xFF828100, 0, 3, 1, 0, 0, nullptr},
        {"bs 0x8100", 0xFF818100, 0, 1, 1, 0, 0, "Set to code bank 1 default."},
        {"hb b0:200", 0xFF000200, 0, 1, 0, 0, 0, "Set to common bank default."},
        {"hb b5:300", 0xFF000300, 0, 1, 0, 0, 0, "Set to common bank default."},
        {"bs main,2", 0xFF000100, 0, 2, 1, 0, 0, nullptr},
        {"watch xw b1:8100", 0x01818100, 2, 1, 0, 4, 2, nullptr},
        {"watch ih 130", 0xF3000030, 2, 1, 0, 2, 2, nullptr},
        {"rwatch cb 9000", 0xFF819000, 2, 1, 0, 1, 1, "Set to bank 1 default."},
        {"rwatch level", 0x01000020, 2, 1, 0, 2, 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_NE(pBhead, nullptr);
        EXPECT_EQ(pBhead->Adr, r.adr);
        EXPECT_EQ(pBhead->type, r.type);
        EXPECT_EQ(pBhead->rcount, r.count);
        EXPECT_EQ(pBhead->soft, r.soft);
        EXPECT_EQ(pBhead->tsize, r.tsize);
        EXPECT_EQ(pBhead->acc, r.acc);
        EXPECT_EQ(pBhead->enabled, 1u);
        if (r.message != nullptr) {
            EXPECT_NE(out.find(r.message), std::string::npos) << out;
        }
    }
    // A code memory that cannot be written gets hardware breakpoints from "bs" as well.
    zor_ep_link_8051_bp_delete_all_nod(&pBhead);
    config[0].r8051_codeMemoryWritable = 0;
    EXPECT_EQ(cmd("bs c:0x40"), 1);
    ASSERT_NE(pBhead, nullptr);
    EXPECT_EQ(pBhead->soft, 0u);
    config[0].r8051_codeMemoryWritable = 1;
}

TEST_F(Cmds8051, RefusedBreakpointForms)
{
    struct row {
        const char* line;
        const char* message;
    } rows[] = {
        {"bs %12", "Error breakpoint address format."},
        {"bs nosuch", "function \"nosuch\" not found."},
        {"watch q 10", "Illigal address format. (eg. 0xff00000b ff00000b c:0xba B1:8100 )"},
        {"rwatch q 10", "Illigal address format. (eg. 0xff00000b ff00000b c:0ba B1:8100 )"},
        {"watch xw z:10", "Illigal address format."},
        {"watch nosuch", "Variable \"nosuch\" not found."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(pBhead, nullptr);
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
    // A line longer than the argument buffer is refused, not cut.
    EXPECT_EQ(cmd("bs c:" + std::string(200, '1')), 1);
    EXPECT_EQ(pBhead, nullptr);
    EXPECT_EQ(cmd("watch xw " + std::string(200, '1')), 1);
    EXPECT_EQ(pBhead, nullptr);
}

TEST_F(Cmds8051, ClearingByIndexAddressAndAll)
{
    for (const char* l : {"bs c:0x10", "bs c:0x20", "bs c:0x30", "bs c:0x10"}) ASSERT_EQ(cmd(l), 1);
    EXPECT_EQ(listed(), (std::vector<unsigned>{0xFF000010, 0xFF000020, 0xFF000030}));
    EXPECT_EQ(cmd("bc 2"), 1);  // the second that "B" lists
    EXPECT_EQ(listed(), (std::vector<unsigned>{0xFF000010, 0xFF000030}));
    EXPECT_NE(out.find("Software Breakpoint at address C:0x0020 cleared."), std::string::npos)
        << out;
    EXPECT_EQ(cmd("bc 0xff000030"), 1);
    EXPECT_EQ(listed(), (std::vector<unsigned>{0xFF000010}));
    // The list alone changes: the watcher programs the target afresh for every run.
    EXPECT_TRUE(core.ops.empty());
    ASSERT_EQ(cmd("B"), 1);
    EXPECT_NE(out.find("1 : Software Breakpoint at address C:0x0010 recount 1"), std::string::npos)
        << out;
    EXPECT_EQ(cmd("bs c:0x50"), 1);
    EXPECT_EQ(cmd("D"), 1);
    EXPECT_EQ(pBhead, nullptr);
    EXPECT_EQ(cmd("bs c:0x60"), 1);
    EXPECT_EQ(cmd("bc"), 1);
    EXPECT_EQ(pBhead, nullptr);
    EXPECT_EQ(out.find("Clear All Breakpoint!"), std::string::npos);  // logged only
}

TEST_F(Cmds8051, ResumeAddresses)
{
    zor_ep_parse_8051_regs().pagesel = 0;
    struct row {
        const char* line;
        std::vector<std::string> ops;
        bool resumed;
        const char* message;
    } rows[] = {
        {"g c:0100", {"pc 100"}, true, "PC set to common bank:0x0100"},
        {"g=c:0100", {"pc 100"}, true, "PC set to common bank:0x0100"},
        {"g =1234", {"pc 1234"}, true, "PC set to common bank:0x1234"},
        {"g b2:9000",
         {"nrr on", "nrr on", "nrr 40 0 11 1", "exec 75 94 02 5a", "pc 9000"},
         true,
         "PC set to code bank 2:0x9000"},
        {"g=b2:9000",
         {"nrr on", "nrr on", "nrr on", "nrr 40 0 11 1", "exec 75 94 02 5a", "pc 9000"},
         true,
         "PC set to code bank 2:0x9000"},
        {"g=b0:100", {"pc 100"}, true, "Code bank0(B0) equals the common bank(C)."},
        {"g=b3:100",
         {"pc 100"},
         true,
         "Bank number ignored.PC will be set within the common bank."},
        {"g=b0:9000", {}, true, "Address specified failed, target will continue to run."},
        {"g=c:9000", {}, true, "Address specified failed, target will continue to run."},
        {"g c0100", {}, false, "Unknown cmd.Try commands like: g c:0ef1"},
        {"g b:0100", {}, false, "Unknown cmd.Try commands like: g c:0ef1"},
        {"g", {}, true, "Run ..."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        core.ops.clear();
        core.sent.clear();
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(core.ops, r.ops);
        EXPECT_EQ(core.sent,
                  r.resumed ? std::vector<std::string>{"c"} : std::vector<std::string>{});
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
}

TEST_F(Cmds8051, WatcherEndsOnAHit)
{
    ASSERT_EQ(cmd("bs c:0x10"), 1);
    core.hit_at = 3;
    EXPECT_EQ(cmd("g"), 1);
    EXPECT_NE(out.find("Breakpoint polling ...!"), std::string::npos);
    zor_ep_parse_8051_wait_watcher();
    EXPECT_TRUE(core.sent.empty());  // the watcher runs the core, not "c"
    EXPECT_EQ(core.rounds, 3);
    ASSERT_NE(core.start, nullptr);
    EXPECT_EQ(*core.start, -1);  // still valid after "g" returned
}

TEST_F(Cmds8051, StopEndsTheWatcher)
{
    ASSERT_EQ(cmd("bs c:0x10"), 1);
    config[0].run = 1;
    EXPECT_EQ(cmd("g"), 1);
    {
        std::unique_lock<std::mutex> lk(core.m);
        core.cv.wait(lk, [&] { return core.rounds > 0; });  // the watcher is running
    }
    core.nPC = 0xFF829000;
    core.ops.clear();
    EXPECT_EQ(cmd("stop"), 1);
    zor_ep_parse_8051_wait_watcher();
    EXPECT_EQ(StopRun.load(), 0);
    EXPECT_EQ(config[0].run, 0);
    EXPECT_EQ(core.ops, (std::vector<std::string>{"stop", "regs"}));
    EXPECT_NE(out.find("Stop at B02:0x9000"), std::string::npos) << out;
}

TEST_F(Cmds8051, StopAddressForms)
{
    struct row {
        unsigned pc;
        const char* line;
    } rows[] = {
        {0xF3000030, "Stop at 0x30 "},
        {0xFF829000, "Stop at B02:0x9000 "},
        {0xFF000100, "Stop at C:0x0100 "},
        {0x01000100, "Stop at C:0x0100 "},
    };
    for (const row& r : rows) {
        core.nPC = r.pc;
        EXPECT_EQ(cmd("stop"), 1);
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
    }
}

TEST_F(Cmds8051, OcdsRegistersAtTheirWidths)
{
    struct row {
        const char* line;
        std::string scan;  // the last core operation
        const char* message;
    } rows[] = {
        {"mj .ocdspc", "nrr 42 0 16 1", "OCDS register num 02(named ocdspc): 0x005a"},
        {"mj .ocdsctrl", "nrr 40 0 11 1", "OCDS register num 00(named ocdsctrl): 0x005a"},
        {"ej .ocdsbpa1 123", "nrr 48 123 23 0",
         "write value 0x123 to OCDS register num(named ocdsbpa1): 0x8 ."},
        {"ej 5 7", "nrr 45 7 4 0", "write value 0x7 to OCDS register num(named ocdstrc): 0x5 ."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        core.ops.clear();
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(core.ops.size(), 4u);
        EXPECT_EQ(core.ops[0], "nrr on");
        EXPECT_EQ(core.ops[3], r.scan);
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
    core.ops.clear();
    EXPECT_EQ(cmd("mj 2 l 3"), 1);  // OCDS registers one apart
    EXPECT_EQ(core.ops[3], "nrr 42 0 16 1");
    EXPECT_EQ(core.ops[7], "nrr 43 0 24 1");
    EXPECT_EQ(core.ops[11], "nrr 44 0 8 1");
    core.ops.clear();
    EXPECT_EQ(cmd("ej 30 1"), 1);
    EXPECT_TRUE(core.ops.empty());
    EXPECT_NE(out.find("Unknown ocds register number:30"), std::string::npos);
    EXPECT_EQ(cmd("ej .nosuch 1"), 1);
    EXPECT_NE(out.find("Unknown ocds register name:nosuch"), std::string::npos);
}

TEST_F(Cmds8051, LoadAddressForms)
{
    struct row {
        const char* text;
        BOOL ok;
        unsigned addr;
        const char* message;
    } rows[] = {
        {"0x0b", TRUE, 0xFF00000B, nullptr},
        {"9000", TRUE, 0xFF819000, "Set to bank 1 default."},
        {"c:0xba", TRUE, 0xFF0000BA, nullptr},
        {"C:8100", TRUE, 0xFF818100, "Write to code bank 1 default."},
        {"B1:8100", TRUE, 0xFF818100, nullptr},
        {"b3:9000", TRUE, 0xFF839000, nullptr},
        {"B0:8000", TRUE, 0xFF818000, "Write to code bank 1 default."},
        {"B3:1000", TRUE, 0xFF001000, "Set to common bank default."},
        {"q:1000", TRUE, 0x12345678, nullptr},  // another prefix: the address as it was
        {"zz", FALSE, 0x12345678, "Illigal address format. (e.g. 0x0b 0b c:0xba B1:8100 )"},
        {"c:zz", FALSE, 0x12345678, "Illigal address format."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        unsigned a = 0x12345678;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_8051_cmd_parse_stdaddress(r.text, &a), r.ok);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(a, r.addr);
        if (r.message != nullptr) {
            EXPECT_NE(said.find(r.message), std::string::npos) << said;
        }
    }
    // A text longer than the parts' buffers is cut, not overrun.
    unsigned a = 0;
    EXPECT_EQ(zor_ep_8051_cmd_parse_stdaddress((std::string(300, 'b') + ":1").c_str(), &a), TRUE);
}

TEST_F(Cmds8051, ConditionSplit)
{
    struct row {
        std::string text;
        const char *var, *op, *value;
    } rows[] = {
        {"cnt>=10", "cnt", ">=", "10"},
        {"a == 3", "a", "==", "3"},
        {"flag!=0", "flag", "!=", "0"},
        {"x<7", "x", "<", "7"},
        {"nothing", "nothing", "", ""},
        {std::string(150, 'v') + ">" + std::string(150, '1'), nullptr, ">", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 20));
        char var[100], op[100], value[100];
        parse_pBLine(r.text.c_str(), var, op, value, sizeof var);
        if (r.var != nullptr) {
            EXPECT_STREQ(var, r.var);
            EXPECT_STREQ(value, r.value);
        } else {
            EXPECT_EQ(std::string(var), std::string(99, 'v'));
            EXPECT_EQ(std::string(value), std::string(99, '1'));
        }
        EXPECT_STREQ(op, r.op);
    }
}
