// The "@@" pointer form of the 8051 read words: the pointer variable's text is an address token
// (space, bank), the pointer is read there with the bank register switched for that read only,
// and the reads go through the pointer. A recording 8051 layer answers memory reads from a
// table and keeps one log of the reads and the bank switches, in order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_util.h"

using console_test::ConsoleTest;

namespace {

struct core_8051 {
    std::vector<std::string> log;                // reads and injected instructions, in order
    std::map<std::string, std::string> replies;  // reply text per read request
    bool fail_memory = false;
};
core_8051* K = nullptr;

BOOL op_m(gdb_cmd* req)
{
    const std::string text(req->rec_buf, static_cast<size_t>(req->rec_len));
    K->log.push_back(text);
    if (K->fail_memory) return FALSE;
    zor_ep_dbg_get_packet_len(req);
    std::string hex(static_cast<size_t>(2 * req->data_len), '0');
    const auto it = K->replies.find(text);
    if (it != K->replies.end()) hex = it->second;
    // The 8051 back-end answers "m" with the raw bytes.
    std::string r;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        r.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::memcpy(req->send_buf, r.data(), r.size());
    req->send_len = static_cast<int>(r.size());
    return TRUE;
}

const zor_ep_backend_ops kMem = [] {
    zor_ep_backend_ops o{};
    o.m = op_m;
    return o;
}();

const zor_ep_parse_8051_ops kCore = [] {
    zor_ep_parse_8051_ops o{};
    o.execute = [](unsigned char op, unsigned char a, unsigned char b, unsigned int) {
        char t[32];
        std::snprintf(t, sizeof t, "exec %02x %02x %02x", op, a, b);
        K->log.emplace_back(t);
    };
    return o;
}();

// The bytes of a word read on the big-endian 8051 target, as hex text.
std::string be(unsigned int v)
{
    char t[16];
    std::snprintf(t, sizeof t, "%08x", v);
    return t;
}

class Pointer8051 : public ConsoleTest {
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
    }
    void TearDown() override
    {
        zor_ep_parse_8051_install(nullptr);
        config[0].is_8051 = 0;
        K = nullptr;
        ConsoleTest::TearDown();
    }
    // A script variable holding `text`, as a script parameter or a text variable would.
    static void pointer_var(const char* name, const char* text)
    {
        zor_ep_perl_var* v = zor_ep_arg_var(name, 4);
        ASSERT_NE(v, nullptr);
        zor_ep_parse_set_text(v->var_value, text);
    }
    core_8051 core;
    zor_test::scoped_backend mem_{ZOR_EP_FAMILY_8051, &kMem};
};

}  // namespace

TEST_F(Pointer8051, PointerAtAnAddressToken)
{
    struct row {
        const char* line;
        const char* pointer;  // the pointer variable's text
        unsigned char pagesel, d_pagesel;
        std::vector<std::string> log;
        const char* shown;  // a result line, or a message
    } rows[] = {
        // The pointer stands in data bank 2: the bank is switched for its read only, then the
        // read through it takes the data space of the pointer's value.
        {"mwx @@$p",
         "b2:9000",
         0,
         0,
         {"exec 75 95 02", "m01829000,4", "exec 75 95 00", "m01001234,4"},
         "01001234: 00000055"},
        // The register already holds the bank: nothing is switched.
        {"mwx @@$p", "b2:9000", 0, 2, {"m01829000,4", "m01001234,4"}, "01001234: 00000055"},
        // A plain hex text is an offset in the word's space; no bank is touched.
        {"mwx @@$p", "0x20", 0, 0, {"m01000020,4", "m01819000,4"}, "01819000: 0000abcd"},
        // The code words switch the code bank; a list reads on from the pointer's value.
        {"mbc @@$p l 2",
         "c:8100",
         0,
         0,
         {"exec 75 94 01", "mff818100,1", "exec 75 94 00", "mff000012,1", "mff000016,1"},
         "Set to code bank 1 default."},
        {"mwx @@$p", "q:10", 0, 0, {}, "Error 3: unknown var format : q:10 !"},
        {"mwx @@$nope", "0", 0, 0, {}, " variable undefined when mw command executed !"},
    };
    core.replies = {{"m01829000,4", be(0x1234)},
                    {"m01001234,4", be(0x55)},
                    {"m01000020,4", be(0x9000)},
                    {"mff818100,1", "12"},
                    {"m01819000,4", be(0xABCD)}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        core.log.clear();
        pointer_var("p", r.pointer);
        zor_ep_parse_8051_regs().pagesel = r.pagesel;
        zor_ep_parse_8051_regs().d_pagesel = r.d_pagesel;
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(core.log, r.log);
        EXPECT_NE(out.find(r.shown), std::string::npos) << out;
        EXPECT_EQ(zor_ep_parse_8051_regs().pagesel, r.pagesel);
        EXPECT_EQ(zor_ep_parse_8051_regs().d_pagesel, r.d_pagesel);
    }
}

TEST_F(Pointer8051, FailedPointerReadPutsTheBankBack)
{
    pointer_var("p", "b3:a000");
    core.fail_memory = true;
    EXPECT_EQ(cmd("mwx @@$p"), 1);
    EXPECT_EQ(core.log,
              (std::vector<std::string>{"exec 75 95 03", "m0183a000,4", "exec 75 95 00"}));
    EXPECT_NE(out.find(" variable undefined when mw command executed !"), std::string::npos) << out;
}

TEST_F(Pointer8051, DestinationTakesTheValueReadThroughThePointer)
{
    pointer_var("p", "0x10");
    core.replies = {{"m01000010,4", be(0x40)}, {"m01000040,4", be(0xCAFE)}};
    EXPECT_EQ(cmd("mwx $d @@$p"), 1);
    const zor_ep_perl_var* d = zor_ep_perl_link_lookup(var_link_header, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->var_value, "0000cafe");
}
