// Core identification and the address rules on probesim: the model detection from the PRId
// the handler leaves (with the reload of the matching handler), the routing of a memory
// request between the handler and EJTAG DMA, the SMMU probe and the DejaGnu refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

constexpr unsigned kInDebug = 0x0004C008u;

std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

unsigned int be_word(const std::vector<unsigned char>& b, size_t i)
{
    unsigned int w = 0;
    for (size_t k = 0; k < 4; ++k) w |= (4 * i + k < b.size() ? b[4 * i + k] : 0u) << (24 - 8 * k);
    return w;
}

// The loader finds the stand-in images in the working folder.
class CoreFiles : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    // Whether probe memory holds the image `file` past the mailbox.
    static bool loaded(Sim& sim, const char* file)
    {
        const std::vector<unsigned char> img = read_file(file);
        for (size_t i = 128; i < 200; ++i)
            if (sim.probe().peek_word(ZOR_EP_PMEM_MAILBOX + 4 * (unsigned)i) != be_word(img, i))
                return false;
        return true;
    }
    char old_[4096] = {};
};

struct DetectRow {
    const char* name;
    unsigned int prid;
    unsigned int code;
    const char* file;
    const char* message;
};

TEST_F(CoreFiles, DetectionFromThePrid)
{
    const DetectRow rows[] = {
        {"a 9581", 0x0001DC05u, 0x9581, "zor_ep_fw_9581.bin",
         "Processor 9481 or 9581 detected , PRID = 0xdc00. !\n"},
        {"a 24K", 0x00019300u, 0x4024, "zor_ep_fw_mips4k.bin",
         "Processor MIPS24K detected , PRID = 0x9300. !\n"},
        {"a 34K", 0x00019578u, 0x4034, "zor_ep_fw_mips34k.bin",
         "Processor MIPS34K detected , PRID = 0x9500. !\n"},
        {"an older MIPS core", 0x00018500u, 0x401C, "zor_ep_fw_mips4k.bin",
         "Processor MIPS 4KEm/4KEp (FM)\tISA MIPS32 detected , PRID = 0x8500. !\n"},
        {"an unlisted core", 0x0000FF01u, 0x9470, "zor_ep_fw_9470.bin",
         " not supported processor (check prid) ; PRID = 0xff00. !\n"
         " Use 9470 processor type for default.\n"},
    };
    for (const DetectRow& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim(0x16, "mips", 0);
        const unsigned prid = r.prid;
        script().word = [prid](unsigned addr) -> long long {
            return addr == ZOR_EP_PMEM_PRID_WORD ? prid : -1;
        };
        script().ctl_rest = kInDebug;
        int ok = 2;
        const std::string out = captured([&] { ok = zor_ep_dbg_mips_get_cpu_type(0); });
        EXPECT_EQ(ok, 1) << out;
        EXPECT_EQ(config[0].cpu_type, r.code);
        EXPECT_TRUE(has(out, std::string(r.message) + "Re-load the matched firmware now...\n"))
            << out;
        EXPECT_TRUE(has(out, "Reset Board!\n")) << out;
        EXPECT_TRUE(loaded(sim, r.file)) << out;
        // Polling was on while the handler ran, and is on again after the entry.
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL).front() & 1u, 1u);
    }
}

TEST_F(CoreFiles, DetectionKeepsTheCodeWhenTheEntryFails)
{
    Sim sim(0x16, "mips", 0);
    script().word = [](unsigned addr) -> long long {
        return addr == ZOR_EP_PMEM_PRID_WORD ? 0x00019300 : -1;
    };
    script().ctl_rest = 0;  // the core never enters debug mode again
    int ok = 2;
    (void)captured([&] { ok = zor_ep_dbg_mips_get_cpu_type(0); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(config[0].cpu_type, 0x4024u);
}

// ---- routing of memory requests

struct Tlb {
    static std::map<unsigned, unsigned>& map()
    {
        static std::map<unsigned, unsigned> m;
        return m;
    }
    static BOOL rd(unsigned int addr, unsigned int* phys)
    {
        auto it = map().find(addr);
        if (it == map().end()) return FALSE;
        *phys = it->second;
        return TRUE;
    }
};

struct RouteRow {
    const char* name;
    const char* text;
    unsigned cpu;
    bool dma_sup, all_dma, dma_control, normal, smmu, protect, dejagnu, dmem;
    int mode;
    unsigned long long addr;  // the request's address afterwards
    const char* reply;        // nullptr: none set
};

class Route : public testing::TestWithParam<RouteRow> {};

TEST_P(Route, Decision)
{
    const RouteRow& r = GetParam();
    Sim sim(0x16, "mips", r.cpu);
    zor_ep_backend_ops ops = zor_ep_dbg_mips_ops;
    ops.tlb_rd = Tlb::rd;
    zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &ops);
    Tlb::map() = {{0x00400000u, 0x01234000u}};
    zor_ep_conf& c = config[0];
    c.dma_sup = r.dma_sup;
    c.all_dma = r.all_dma;
    c.dma_control = r.dma_control;
    c.normal_memory_mode = r.normal;
    c.smmu_enable = r.smmu;
    c.tlb_mapped_address_protect = r.protect;
    c.dejagnu_test = r.dejagnu;
    c.dmem_en = r.dmem;
    c.dmem_base = 0x1000;
    c.dmem_top = 0x1FFF;
    char buf[256] = {};
    std::strcpy(buf, r.text);
    gdb_cmd req{};
    req.rec_buf = buf;
    req.rec_len = (int)std::strlen(buf);
    req.send_buf = buf + 128;
    req.send_len = -7;
    int mode = 9;
    const std::string out = captured([&] { mode = zor_ep_dbg_mips_mem_acc_mode(&req); });
    EXPECT_EQ(mode, r.mode) << out;
    if (r.mode != -1 || r.reply == nullptr) {
        EXPECT_EQ(req.addr_base, r.addr) << std::hex << req.addr_base;
    }
    if (r.reply)
        EXPECT_STREQ(req.send_buf, r.reply);
    else
        EXPECT_EQ(req.send_len, -7);
    if (r.protect && r.mode == -1) {
        EXPECT_TRUE(has(out, "TLB miss !\n")) << out;
    }
    // The routing never reaches the probe.
    EXPECT_TRUE(sim.trace().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Mips, Route,
    testing::Values(
        RouteRow{"zero_length_is_answered_ok", "m80001000,0", 0x4024, true, false, false, false,
                 false, false, false, false, -1, 0x80001000u, "OK"},
        RouteRow{"bad_syntax", "m8000z000,4", 0x4024, true, false, false, false, false, false,
                 false, false, -1, 0, "E02"},
        RouteRow{"no_dma_goes_to_the_handler", "m80001000,4", 0x4024, false, false, false, false,
                 false, false, false, false, 0, 0x80001000u, nullptr},
        RouteRow{"kseg0_by_dma_at_its_physical_address", "m80001000,4", 0x4024, true, false, false,
                 false, false, false, false, false, 1, 0x1000, nullptr},
        RouteRow{"dma_does_not_reach_dmem", "m80001000,4", 0x4024, true, false, false, false, false,
                 false, false, true, 0, 0x80001000u, nullptr},
        RouteRow{"an_untranslated_address_through_the_handler", "m00400000,4", 0x4024, true, false,
                 false, false, false, false, false, false, 0, 0x00400000u, nullptr},
        RouteRow{"an_untranslated_address_with_all_dma", "m00400000,4", 0x4024, true, true, false,
                 false, false, false, false, false, 1, 0x00400000u, nullptr},
        RouteRow{"the_9470_raises_kuseg", "m00400000,4", 0x9470, true, false, false, false, false,
                 false, false, false, 1, 0x40400000u, nullptr},
        RouteRow{"the_9460_raises_kuseg_for_the_handler_too", "m00400000,4", 0x9460, false, false,
                 false, false, false, false, false, false, 0, 0x40400000u, nullptr},
        RouteRow{"the_9460_leaves_kseg2", "mC0001000,4", 0x9460, false, false, false, false, false,
                 false, false, false, 0, 0xC0001000u, nullptr},
        RouteRow{"a_tlb_hit_takes_the_physical_address", "m00400000,4", 0x9581, true, false, false,
                 false, false, false, false, false, 0, 0x01234000u, "E0e"},
        RouteRow{"a_tlb_miss_protected", "m00500000,4", 0x9581, true, false, false, false, false,
                 true, false, false, -1, 0x00500000u, "E0e"},
        RouteRow{"a_tlb_miss_unprotected_keeps_the_address", "m00500000,4", 0x9581, true, false,
                 false, false, false, false, false, false, 0, 0x00500000u, nullptr},
        RouteRow{"no_tlb_look_up_in_non_intrusive_mode", "m00400000,4", 0x9581, true, false, true,
                 false, false, true, false, false, 1, 0x00400000u, nullptr},
        RouteRow{"the_smmu_translates_by_itself", "m00400000,4", 0x9581, true, false, false, false,
                 true, true, false, false, 1, 0x40400000u, nullptr},
        RouteRow{"the_probe_segment_in_normal_memory_mode", "mFF200010,4", 0x9581, true, true,
                 false, true, false, false, false, false, 1, 0xFF200010u, nullptr},
        RouteRow{"the_probe_segment_without_all_dma", "mFF200010,4", 0x9581, true, false, false,
                 true, false, false, false, false, 0, 0xFF200010u, nullptr},
        RouteRow{"dejagnu_refuses_low_memory", "m00001000,4", 0x4024, true, false, false, false,
                 false, false, true, false, -1, 0, "E01"},
        RouteRow{"dejagnu_allows_kseg0", "m80001000,4", 0x4024, true, false, false, false, false,
                 false, true, false, 1, 0x1000, nullptr},
        RouteRow{"non_intrusive_kseg2", "mC0001000,4", 0x4024, true, false, true, false, false,
                 false, false, false, 1, 0xC0001000u, nullptr}),
    [](const testing::TestParamInfo<RouteRow>& i) { return std::string(i.param.name); });

// ---- the SMMU probe

struct Regs {
    static std::map<unsigned, unsigned>& file()
    {
        static std::map<unsigned, unsigned> f;
        return f;
    }
    static std::vector<std::string>& texts()
    {
        static std::vector<std::string> t;
        return t;
    }
    static bool& fail()
    {
        static bool f = false;
        return f;
    }
    // Register 108 keeps what is written only on a core with a TLB.
    static bool& tlb()
    {
        static bool t = false;
        return t;
    }
    static BOOL p(gdb_cmd* req)
    {
        texts().emplace_back(req->rec_buf, (size_t)req->rec_len);
        if (fail()) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        req->send_len = std::snprintf(req->send_buf, 16, "%08x", file()[108]);
        return TRUE;
    }
    static BOOL up_p(gdb_cmd* req)
    {
        texts().emplace_back(req->rec_buf, (size_t)req->rec_len);
        unsigned v = 0;
        (void)std::sscanf(req->rec_buf, "P6c=%x", &v);
        if (tlb()) file()[108] = v;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return TRUE;
    }
};

TEST(MipsSmmu, ProbeOfRegister108)
{
    struct {
        const char* name;
        unsigned cpu;
        unsigned wired;
        bool tlb, fail;
        BOOL result;
        bool smmu;
        std::vector<std::string> texts;
        const char* message;
    } rows[] = {
        {"a wired TLB",
         0x9581,
         3,
         true,
         false,
         1,
         false,
         {"p6c"},
         "The processor memory mapping management unit is TLB!\n"},
        {"a TLB that keeps the write",
         0x9481,
         0,
         true,
         false,
         1,
         false,
         {"p6c", "P6c=00000002", "p6c", "P6c=00000000"},
         "The processor memory mapping management unit is TLB!\n"},
        {"an SMMU",
         0x9581,
         0,
         false,
         false,
         1,
         true,
         {"p6c", "P6c=00000002", "p6c"},
         "The processor memory mapping management unit is SMMU!\n"},
        {"a failed read", 0x9581, 0, false, true, 0, false, {"p6c"}, nullptr},
        {"no probe on other models", 0x9580, 0, false, false, 1, false, {}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim(0x16, "mips", r.cpu);
        zor_ep_backend_ops ops = zor_ep_dbg_mips_ops;
        ops.p = Regs::p;
        ops.up_p = Regs::up_p;
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &ops);
        Regs::file() = {{108, r.wired}};
        Regs::texts().clear();
        Regs::fail() = r.fail;
        Regs::tlb() = r.tlb;
        config[0].smmu_enable = !r.smmu;
        config[0].prompt_mes_show = 1;
        BOOL res = 2;
        const std::string out = captured([&] { res = zor_ep_dbg_mips_is_smmu(); });
        EXPECT_EQ(res, r.result);
        EXPECT_EQ(Regs::texts(), r.texts);
        if (r.message) {
            EXPECT_EQ(out, r.message);
            EXPECT_EQ(config[0].smmu_enable != 0, r.smmu);
        }
        // A TLB found by the write gets its register back as it was.
        if (r.texts.size() == 4) {
            EXPECT_EQ(Regs::file()[108], 0u);
        }
        EXPECT_EQ(config[0].prompt_mes_show, 1);
    }
}

// ---- DejaGnu

TEST(MipsDejagnuRequests, RefusedRequestsAnswerE01)
{
    Sim sim;
    struct {
        const char* text;
        bool ok;
    } rows[] = {{"m80001000,4", true}, {"m00001000,4", false}, {"mBFFF1234,4", false},
                {"mFF300000,4", true}, {"mFF500000,4", false}, {"mzz,4", false}};
    for (const auto& r : rows) {
        char buf[128] = {};
        std::strcpy(buf, r.text);
        gdb_cmd req{};
        req.rec_buf = buf;
        req.rec_len = (int)std::strlen(buf);
        req.send_buf = buf + 64;
        req.send_len = -7;
        EXPECT_EQ(zor_ep_dbg_dejagnu_constrain(&req) != 0, r.ok) << r.text;
        if (r.ok)
            EXPECT_EQ(req.send_len, -7) << r.text;
        else
            EXPECT_STREQ(req.send_buf, "E01") << r.text;
    }
}

}  // namespace
