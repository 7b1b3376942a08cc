// Probe-free rules of the MIPS registers and run control: the register text of every core
// family (its length and where each register comes from), the cache geometry, the
// classification of a stop on older EJTAG with the resume address it leads to, and the target
// descriptions of the XML folder checked against the register texts they describe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"

namespace {

// A register file whose word i of the save area is 0x5A000000 + i, data-window word i
// 0xD0000000 + i, K0..K2 0x4B000000 + 0..2.
zor_ep_mips_regfile marked(bool mips)
{
    zor_ep_mips_regfile rf{};
    for (unsigned i = 0; i < 102; ++i) rf.b[i] = 0x5A000000u + i;
    for (unsigned i = 0; i < 3; ++i) rf.k[i] = 0x4B000000u + i;
    const unsigned at = mips ? 91 : 100;
    for (unsigned i = 0; i < ZOR_EP_MIPS_DATA_WINDOW_REGS; ++i) rf.b[at + i] = 0xD0000000u + i;
    return rf;
}
constexpr unsigned kSave = 0x5A000000u, kWin = 0xD0000000u, kK = 0x4B000000u;

zor_ep_conf model(unsigned cpu)
{
    zor_ep_conf c{};
    c.cpu_type = cpu;
    c.ejtag_endian = 1;
    return c;
}

std::string text(const zor_ep_conf& c, const zor_ep_mips_regfile& rf)
{
    std::vector<char> out(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 1);
    const int n = zor_ep_dbg_mips_reg_text(c, rf, out.data());
    return std::string(out.data(), static_cast<size_t>(n));
}

unsigned reg_at(const std::string& t, int n)
{
    return static_cast<unsigned>(std::stoul(t.substr(static_cast<size_t>(n) * 8, 8), nullptr, 16));
}

struct LenRow {
    const char* what;
    unsigned cpu;
    bool vkit, prid, fpu, xml, cp3;
    int regs;
};

TEST(MipsRegText, ReplyLengthPerModel)
{
    const LenRow rows[] = {
        {"24K", 0x4024, false, false, false, false, false, 639},
        {"24K, VKIT_DEBUG", 0x4024, true, false, false, false, false, 629},
        {"34K", 0x4034, false, true, true, true, true, 639},
        {"9581 without PRId send", 0x9581, false, false, true, true, false, 102},
        {"9581", 0x9581, false, true, false, false, false, 258},
        {"9581 with FPU", 0x9581, false, true, true, false, false, 292},
        {"9581 with XML, no FPU", 0x9581, false, true, false, true, false, 356},
        {"9481 with FPU and XML", 0x9481, false, true, true, true, false, 292},
        {"9470", 0x9470, false, false, false, false, false, 102},
        {"9470 with PRId send", 0x9470, false, true, false, false, true, 134},
        {"9571 with CP3", 0x9571, false, false, false, false, true, 258},
        {"9571 with CP3 and PRId send", 0x9571, false, true, false, false, true, 258},
        {"9460 with CP3", 0x9460, false, false, false, false, true, 258},
        {"9316 with CP3 (no CP3 stretch)", 0x9316, false, true, false, false, true, 134},
    };
    for (const LenRow& r : rows) {
        zor_ep_conf c = model(r.cpu);
        c.VKIT_DEBUG = r.vkit;
        c.regs_prid_send = r.prid;
        c.fpu_reg_exist = r.fpu;
        c.is_load_xml = r.xml;
        c.cp3_reg_exist = r.cp3;
        const zor_ep_mips_regfile rf = marked(r.cpu == 0x4024 || r.cpu == 0x4034);
        EXPECT_EQ(text(c, rf).size(), static_cast<size_t>(r.regs) * 8) << r.what;
    }
}

struct MapRow {
    const char* what;
    unsigned cpu;
    bool prid, fpu, xml, cp3;
    int reg;
    unsigned want;
};

TEST(MipsRegText, WhereEachRegisterComesFrom)
{
    const MapRow rows[] = {
        {"24K pc", 0x4024, false, false, false, false, 37, kSave + 37},
        {"24K EPC stays in the save area", 0x4024, false, false, false, false, 88, kSave + 88},
        {"24K Config is window word 0", 0x4024, false, false, false, false, 91, kWin + 0},
        {"24K last register", 0x4024, false, false, false, false, 638, kWin + 547},
        {"9581 38 is save word 67", 0x9581, true, false, false, false, 38, kSave + 67},
        {"9581 69 is save word 98", 0x9581, true, false, false, false, 69, kSave + 98},
        {"9581 70 is K0", 0x9581, true, false, false, false, 70, kK + 0},
        {"9581 72 is K2", 0x9581, true, false, false, false, 72, kK + 2},
        {"9581 73 is save word 38", 0x9581, true, false, false, false, 73, kSave + 38},
        {"9581 101 is save word 66", 0x9581, true, false, false, false, 101, kSave + 66},
        {"9581 102 is window word 0", 0x9581, true, false, false, false, 102, kWin + 0},
        {"9581 257 is window word 155", 0x9581, true, false, false, false, 257, kWin + 155},
        {"9581 FPU 258 is window word 156", 0x9581, true, true, false, false, 258, kWin + 156},
        {"9581 pair 292 is save word 67", 0x9581, true, false, true, false, 292, kSave + 67},
        {"9581 pair 293 is window word 156", 0x9581, true, false, true, false, 293, kWin + 156},
        {"9581 pair 355 is window word 187", 0x9581, true, false, true, false, 355, kWin + 187},
        {"9470 38-72 are zero", 0x9470, true, false, false, false, 50, 0},
        {"9470 73-101 are zero", 0x9470, true, false, false, false, 73, 0},
        {"9470 102 is save word 67", 0x9470, true, false, false, false, 102, kSave + 67},
        {"9571 73 is save word 38", 0x9571, false, false, false, false, 73, kSave + 38},
        {"9571 CP3 155 is save word 38", 0x9571, true, false, false, true, 155, kSave + 38},
        {"9571 CP3 158 is K0", 0x9571, true, false, false, true, 158, kK + 0},
        {"9571 CP3 194 is window word 94", 0x9571, true, false, false, true, 194, kWin + 94},
        {"9571 CP3 226 is window word 126", 0x9571, false, false, false, true, 226, kWin + 126},
        {"9571 CP3 257 is window word 157", 0x9571, true, false, false, true, 257, kWin + 157},
        {"9571 CP3 without PRId send: 102 zero", 0x9571, false, false, false, true, 102, 0},
    };
    for (const MapRow& r : rows) {
        zor_ep_conf c = model(r.cpu);
        c.regs_prid_send = r.prid;
        c.fpu_reg_exist = r.fpu;
        c.is_load_xml = r.xml;
        c.cp3_reg_exist = r.cp3;
        const std::string t = text(c, marked(r.cpu == 0x4024));
        ASSERT_GE(t.size(), static_cast<size_t>(r.reg + 1) * 8) << r.what;
        EXPECT_EQ(reg_at(t, r.reg), r.want) << r.what;
    }
}

TEST(MipsRegText, LittleEndianTargetsSendTheLowByteFirst)
{
    zor_ep_conf c = model(0x4024);
    c.ejtag_endian = 0;
    zor_ep_mips_regfile rf{};
    rf.b[37] = 0x80001234u;
    EXPECT_EQ(text(c, rf).substr(37 * 8, 8), "34120080");
    c.ejtag_endian = 1;
    EXPECT_EQ(text(c, rf).substr(37 * 8, 8), "80001234");
}

TEST(MipsRegCache, ConfigOneGivesTheCacheGeometry)
{
    // 24K-like Config1: I-cache 256 sets, 32-byte lines, 4 ways; D-cache 512 sets, 16-byte
    // lines, 2 ways.
    const unsigned cfg1 =
        (2u << 22) | (4u << 19) | (3u << 16) | (3u << 13) | (3u << 10) | (1u << 7);
    zor_ep_conf c = model(0x4024);
    zor_ep_mips_regfile rf = marked(true);
    rf.b[122] = cfg1;
    rf.b[37] = 0x80000400u;
    zor_ep_dbg_mips_cache_regs(c, rf);
    EXPECT_EQ(c.icache_line_size, 32);
    EXPECT_EQ(c.icache_addr, 0x80000000u + 256 * 4 * 32);
    EXPECT_EQ(c.dcache_line_size, 16);
    EXPECT_EQ(c.dcache_addr, 0x80000000u + 512 * 2 * 16);
    EXPECT_EQ(c.depc_buf, 0x80000400u);
    EXPECT_EQ(c.c0_epc, kSave + 88);
    // On a 34K looking at another TC the pc goes to the second DEPC.
    zor_ep_conf m = model(0x4034);
    m.tc_num_g = 2;
    m.current_tc_num = 0;
    m.depc_buf = 7;
    zor_ep_dbg_mips_cache_regs(m, rf);
    EXPECT_EQ(m.depc_buf, 7u);
    EXPECT_EQ(m.depc_buf2, 0x80000400u);
}

// ---- stop classification and resume address --------------------------------------------------

class Depc : public testing::Test {
   protected:
    void SetUp() override
    {
        saved_ = config[0];
        acc_num = 0;
        config[0] = zor_ep_conf{};
        config[0].depc_buf = 0x80001000u;
    }
    void TearDown() override { config[0] = saved_; }
    zor_ep_conf saved_{};
};

struct DepcRow {
    const char* what;
    unsigned cpu;
    int ejtag;
    unsigned dreg, sr, cause, config, config3, intctl, ebase;
    unsigned ecause, estatus, intvec;
    int excp;
    unsigned want;
};

TEST_F(Depc, ClassificationAndResumeAddress)
{
    constexpr unsigned kBev = 1u << 22;
    constexpr int V25 = 0x20000000, V26 = 0x40000000;
    const DepcRow rows[] = {
        {"2.5: bits 12, 13, 14: UTLB wins", 0x4024, V25, 0x7000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
         0x80000000u},
        {"2.5: UTLB with BEV", 0x4024, V25, 1u << 13, kBev, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xBFC00100u},
        {"2.5: NMI over other", 0x4024, V25, 0x5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xBFC00000u},
        {"2.5: TLB and bus bits only print", 0x4024, V25, 0x0C00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         0x80001000u},
        {"2.6: nothing whatever Debug holds", 0x4024, V26, 0x7C00, 0, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0,
         0x80001000u},
        {"version 0 counts as older", 0x4024, 0, 1u << 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
         0x80000000u},
        {"other, nothing pending, code 0: DEPC", 0x4024, V25, 1u << 12, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         1, 0x80001000u},
        {"other, code 4, BEV", 0x4024, V25, 1u << 12, kBev, 4u << 2, 0, 0, 0, 0, 0, 0, 0, 1,
         0xBFC00200u},
        {"other, code 4, release 1", 0x4024, V25, 1u << 12, 0, 4u << 2, 0, 0, 0, 0, 0, 0, 0, 1,
         0x80000000u},
        {"other, CE set, release 2, no interrupt number", 0x4024, V25, 1u << 12, 0, 1u << 28,
         1u << 10, 0, 1u << 5, 0x80000000u, 0, 0, 0, 1, 0x80001000u},
        {"other, EIC RIPL 3, spacing 0x20", 0x4024, V25, 1u << 12, 0, (3u << 10) | (4u << 2),
         1u << 10, (1u << 6) | (1u << 5), 1u << 5, 0x80000000u, 0, 0, 0, 1, 0x80000260u},
        {"other, vectored, IP5 pending and masked, spacing 0x40", 0x4024, V25, 1u << 12, 0,
         (1u << 13) | (4u << 2), 1u << 10, 1u << 5, 2u << 5, 0x80001000u, 0, 0, 0, 1,
         0x80001000u + 0x200 + 5 * 0x40},
        {"in-house, nothing pending: DRAVO vector of bit 5", 0x9581, V25, 1u << 12, 0, 0, 0, 0, 0,
         0, 0x00200000u, 0, 0x80000400u, 1, 0x80000400u + 40},
        {"in-house, bit 7 wins over bit 0", 0x9581, V25, 1u << 12, 0, 0, 0, 0, 0, 0, 0x00810000u, 0,
         0x80000400u, 1, 0x80000400u + 56},
        {"in-house, the set status bit is skipped", 0x9581, V25, 1u << 12, 0, 0, 0, 0, 0, 0,
         0x00810000u, 0x00800000u, 0x80000400u, 1, 0x80000400u},
        {"in-house, code 8: general vector", 0x9581, V25, 1u << 12, 0, 8u << 2, 0, 0, 0, 0, 0, 0, 0,
         1, 0x80000080u},
        {"in-house, code 8, BEV", 0x9581, V25, 1u << 12, kBev, 8u << 2, 0, 0, 0, 0, 0, 0, 0, 1,
         0xBFC00180u},
    };
    for (const DepcRow& r : rows) {
        zor_ep_conf& c = config[0];
        c = zor_ep_conf{};
        c.depc_buf = 0x80001000u;
        c.cpu_type = r.cpu;
        c.ejtag_ver = r.ejtag;
        c.dreg = r.dreg;
        c.c0_sr = r.sr;
        c.c0_cause = r.cause;
        c.c0_config = r.config;
        c.c0_config3 = r.config3;
        c.c0_intctl = r.intctl;
        c.c0_ebase = r.ebase;
        c.dvcp0_ecause = r.ecause;
        c.dvcp0_estatus = r.estatus;
        c.dvcp0_intvec = r.intvec;
        EXPECT_TRUE(zor_ep_dbg_mips_handle_exception_in_debug_mode()) << r.what;
        EXPECT_EQ(static_cast<int>(c.excp_set_depc), r.excp) << r.what;
        EXPECT_EQ(zor_ep_dbg_mips_set_depc2excp_handle_address(), r.want) << r.what;
        EXPECT_EQ(c.excp_set_depc, EXCEPTION_NONE) << r.what;
        // Consumed: the next resume goes to DEPC.
        EXPECT_EQ(zor_ep_dbg_mips_set_depc2excp_handle_address(), 0x80001000u) << r.what;
    }
}

// ---- target descriptions -----------------------------------------------------------------------

std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The file the driver serves for an annex on a core model ("" when none).
std::string served(const std::string& annex, unsigned cpu)
{
    auto in = [cpu](std::initializer_list<unsigned> l) {
        for (unsigned v : l)
            if (v == cpu) return true;
        return false;
    };
    if (annex == "target.xml") return in({0x4034, 0x4000}) ? "mips-target.xml" : "zor-target.xml";
    if (annex == "mips-cpu.xml") return cpu == 0x9316 ? "mips-cpu-9316.xml" : "mips-cpu.xml";
    if (annex == "mips-cp0.xml") {
        if (cpu == 0x9316) return "mips-cp0-9316.xml";
        if (cpu == 0x9460) return "mips-cp0-9461.xml";
        if (in({0x9470, 0x9480})) return "mips-cp0-9470.xml";
        if (in({0x9471, 0x9571, 0x9580})) return "mips-cp0-9571.xml";
        if (in({0x9481, 0x9581})) return "mips-cp0-9581.xml";
        if (in({0x4000, 0x401C, 0x4024, 0x4074})) return "mips-cp0-4k.xml";
        if (cpu == 0x4034) return "mips-cp0-34k.xml";
        return "";
    }
    if (annex == "mips-fpu.xml") {
        if (in({0x9481, 0x9581})) return "mips-fpu.xml";
        if (in({0x9316, 0x9460, 0x9470, 0x9471, 0x9480, 0x9571, 0x9580})) return "mips-nofpu.xml";
    }
    return "";
}

struct Described {
    std::set<std::string> features;
    std::set<int> regnums;
    std::set<std::string> names;
    bool arch_mips = false;
    int words = 0;  // 32-bit words of the "g" reply the registers take
    std::vector<std::string> errors;
};

void walk(const std::string& file, unsigned cpu, Described* d)
{
    const std::string xml = slurp(std::string(ZOR_XML_DIR) + "/" + file);
    if (xml.empty()) {
        d->errors.push_back("cannot read " + file);
        return;
    }
    if (xml.find("<architecture>mips</architecture>") != std::string::npos) d->arch_mips = true;
    static const std::regex inc(R"re(<xi:include href="([^"]+)")re");
    for (std::sregex_iterator i(xml.begin(), xml.end(), inc), e; i != e; ++i) {
        const std::string annex = (*i)[1];
        const std::string f = served(annex, cpu);
        if (f.empty())
            d->errors.push_back(file + " includes " + annex + ", not served");
        else
            walk(f, cpu, d);
    }
    static const std::regex feat(R"re(<feature name="([^"]+)")re");
    for (std::sregex_iterator i(xml.begin(), xml.end(), feat), e; i != e; ++i)
        d->features.insert((*i)[1]);
    static const std::regex reg(R"re(<reg name="([^"]+)" bitsize="(\d+)" regnum="(\d+)")re");
    for (std::sregex_iterator i(xml.begin(), xml.end(), reg), e; i != e; ++i) {
        const std::string name = (*i)[1];
        if (!d->names.insert(name).second) d->errors.push_back("duplicate register " + name);
        if (!d->regnums.insert(std::stoi((*i)[3])).second)
            d->errors.push_back("duplicate regnum " + std::string((*i)[3]));
        const int bits = std::stoi((*i)[2]);
        if (bits != 32 && bits != 64) d->errors.push_back("register " + name + " of odd size");
        d->words += bits / 32;
    }
}

TEST(MipsTargetDescription, EveryModelGetsACompleteDescription)
{
    const unsigned models[] = {0x4000, 0x401C, 0x4024, 0x4034, 0x4074, 0x9316, 0x9460,
                               0x9470, 0x9471, 0x9480, 0x9481, 0x9571, 0x9580, 0x9581};
    for (unsigned cpu : models) {
        Described d;
        walk(served("target.xml", cpu), cpu, &d);
        const std::string m = "model 0x" + [cpu] {
            char b[8];
            std::snprintf(b, sizeof b, "%x", cpu);
            return std::string(b);
        }();
        EXPECT_TRUE(d.errors.empty()) << m << ": " << (d.errors.empty() ? "" : d.errors[0]);
        EXPECT_TRUE(d.arch_mips) << m;
        for (const char* f :
             {"org.gnu.gdb.mips.cpu", "org.gnu.gdb.mips.cp0", "org.gnu.gdb.mips.fpu"})
            EXPECT_EQ(d.features.count(f), 1u) << m << " lacks " << f;
        for (const char* r : {"r0", "r31", "lo", "hi", "pc", "status", "badvaddr", "cause", "f0",
                              "f31", "fcsr", "fir"})
            EXPECT_EQ(d.names.count(r), 1u) << m << " lacks " << r;
        // Every register of the longest "g" reply the model can give is described.
        zor_ep_conf c = model(cpu);
        c.regs_prid_send = c.is_load_xml = c.cp3_reg_exist = 1;
        c.fpu_reg_exist = 0;
        const int regs =
            static_cast<int>(text(c, marked(cpu == 0x4000 || (cpu & 0xF000) == 0x4000)).size()) / 8;
        EXPECT_EQ(d.words, regs) << m;
        ASSERT_FALSE(d.regnums.empty()) << m;
        const int last = *d.regnums.rbegin();
        for (int n = 0; n <= last; ++n) ASSERT_EQ(d.regnums.count(n), 1u) << m << " register " << n;
    }
}

TEST(MipsTargetDescription, FixedPositionsCarryTheirRegisters)
{
    Described d34, d4k;
    walk("mips-target.xml", 0x4034, &d34);
    walk("mips-target.xml", 0x4000, &d4k);
    const std::string k34 = slurp(std::string(ZOR_XML_DIR) + "/mips-cp0-34k.xml");
    const std::string k4 = slurp(std::string(ZOR_XML_DIR) + "/mips-cp0-4k.xml");
    const std::pair<const char*, int> fixed[] = {{"epc", 88},    {"config", 91},   {"intctl", 118},
                                                 {"ebase", 121}, {"config1", 122}, {"config3", 186},
                                                 {"depc", 107}};
    for (const auto& [name, n] : fixed) {
        const std::string want = std::string("name=\"") + name + "\" bitsize=\"32\" regnum=\"" +
                                 std::to_string(n) + "\"";
        EXPECT_NE(k34.find(want), std::string::npos) << name;
        EXPECT_NE(k4.find(want), std::string::npos) << name;
    }
    // The MT registers where the stop poll reads them (the VKIT_DEBUG layout).
    const std::pair<const char*, int> mt[] = {{"mvpcontrol", 106}, {"tcstatus", 108},
                                              {"vpeconf0", 139},   {"tcbind", 140},
                                              {"tcrestart", 172},  {"tchalt", 204}};
    for (const auto& [name, n] : mt) {
        const std::string want = std::string("name=\"") + name + "\" bitsize=\"32\" regnum=\"" +
                                 std::to_string(n) + "\"";
        EXPECT_NE(k34.find(want), std::string::npos) << name;
    }
}

}  // namespace
