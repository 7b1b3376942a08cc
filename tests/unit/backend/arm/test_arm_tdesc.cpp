// ARM target descriptions: the register tables against the numbering the register packets
// use, the built-in replies, file mode (parts, escapes, the cap, a missing file), and the
// documents checked by the peers: xmllint against the description grammar and gdb-multiarch,
// whose remote register numbers must be the table's. The description files of file mode in
// XML/ must be what the tables generate (ZOR_REGEN_ARM_XML=1 rewrites them).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "arm_test.h"
#include "zor_ep_dbg_arm_regs.h"

namespace {

namespace fs = std::filesystem;
using state = zor_ep_arm_tdesc_state;

constexpr state all_states[] = {state::v7, state::v8_a32, state::v8_a64, state::m_v7, state::m_v8};

const zor_ep_arm_reg_desc* find_reg(state s, const std::string& name)
{
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(s);
    for (size_t f = 0; f < set.count; ++f)
        for (size_t i = 0; i < set.features[f].count; ++i)
            if (name == set.features[f].regs[i].name) return &set.features[f].regs[i];
    return nullptr;
}

TEST(arm_tdesc_tables, features_hold_the_numbers_of_the_register_packets)
{
    struct feature_case {
        state s;
        unsigned int index;
        const char* annex;
        int first, last;
        size_t count;
        const char* feature;
    };
    const feature_case cases[] = {
        {state::v7, 1, "arm-core.xml", 0, 58, 50, "org.gnu.gdb.arm.core"},
        {state::v7, 2, "arm-sys-0.xml", 60, 110, 51, "org.gnu.gdb.arm.core"},
        {state::v7, 3, "arm-sys-1.xml", 111, 151, 41, "org.gnu.gdb.arm.core"},
        {state::v7, 4, "arm-sys-2.xml", 152, 186, 35, "org.gnu.gdb.arm.core"},
        {state::v7, 5, "arm-sys-3.xml", 187, 226, 40, "org.gnu.gdb.arm.core"},
        {state::v7, 6, "arm-sys-4.xml", 227, 268, 42, "org.gnu.gdb.arm.core"},
        {state::v7, 7, "arm-sys-5.xml", 269, 277, 9, "org.gnu.gdb.arm.core"},
        {state::v7, 8, "arm-vfp-0.xml", 427, 458, 32, "org.gnu.gdb.arm.core"},
        {state::v7, 9, "arm-vfp-1.xml", 459, 490, 32, "org.gnu.gdb.arm.core"},
        {state::v7, 10, "arm-neon.xml", 491, 511, 21, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 1, "arm-core.xml", 0, 58, 50, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 2, "arm-sys-0.xml", 61, 109, 49, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 3, "arm-sys-1.xml", 110, 150, 41, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 4, "arm-sys-2.xml", 151, 190, 40, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 5, "arm-sys-3.xml", 191, 206, 16, "org.gnu.gdb.arm.core"},
        {state::v8_a32, 6, "arm-sys-4.xml", 207, 237, 31, "org.gnu.gdb.arm.core"},
        {state::v8_a64, 1, "arm-core.xml", 0, 35, 36, "org.gnu.gdb.aarch64.core"},
        {state::v8_a64, 2, "arm-sys-0.xml", 36, 55, 20, "org.gnu.gdb.aarch64.core"},
        {state::v8_a64, 3, "arm-sys-1.xml", 60, 103, 44, "org.gnu.gdb.aarch64.core"},
        {state::v8_a64, 4, "arm-sys-2.xml", 104, 147, 44, "org.gnu.gdb.aarch64.core"},
        {state::v8_a64, 5, "arm-sys-3.xml", 148, 171, 24, "org.gnu.gdb.aarch64.core"},
        {state::v8_a64, 6, "arm-sys-4.xml", 172, 205, 34, "org.gnu.gdb.aarch64.core"},
        {state::m_v7, 1, "arm-core.xml", 0, 32, 24, "org.gnu.gdb.arm.m-profile"},
        {state::m_v7, 2, "arm-sys-0.xml", 64, 95, 32, "org.gnu.gdb.arm.m-profile"},
        {state::m_v7, 3, "arm-sys-1.xml", 96, 111, 16, "org.gnu.gdb.arm.m-profile"},
        {state::m_v8, 1, "arm-core.xml", 0, 41, 40, "org.gnu.gdb.arm.m-profile"},
        {state::m_v8, 2, "arm-sys-0.xml", 64, 95, 32, "org.gnu.gdb.arm.m-profile"},
        {state::m_v8, 3, "arm-sys-1.xml", 96, 45, 20, "org.gnu.gdb.arm.m-profile"},
    };
    size_t per_set[5] = {};
    for (const feature_case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.s) << " " << c.annex);
        const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(c.s);
        ASSERT_LE(c.index, set.count);
        const zor_ep_arm_feature& f = set.features[c.index - 1];
        EXPECT_STREQ(f.annex, c.annex);
        EXPECT_STREQ(f.feature, c.feature);
        ASSERT_EQ(f.count, c.count);
        EXPECT_EQ(f.regs[0].number, c.first);
        EXPECT_EQ(f.regs[f.count - 1].number, c.last);
        ++per_set[static_cast<int>(c.s)];
    }
    for (state s : all_states) {
        EXPECT_EQ(zor_ep_dbg_arm_tdesc_set(s).count, per_set[static_cast<int>(s)]);
        // No number twice in a set.
        std::map<int, std::string> seen;
        const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(s);
        for (size_t f = 0; f < set.count; ++f)
            for (size_t i = 0; i < set.features[f].count; ++i)
                EXPECT_TRUE(
                    seen.emplace(set.features[f].regs[i].number, set.features[f].regs[i].name)
                        .second)
                    << set.features[f].regs[i].name;
    }
    struct reg_case {
        state s;
        const char* name;
        int number, bitsize;
        const char* type;
        const char* group;
    };
    const reg_case regs[] = {
        {state::v7, "CPSR", 25, 32, nullptr, "general"},
        {state::v7, "LR_MON", 58, 32, nullptr, "general"},
        {state::v7, "VTTBR", 110, 64, "int64", "cp15"},
        {state::v7, "PAR_64", 151, 64, "int64", "cp15"},
        {state::v7, "CNTHP_CVAL", 219, 64, "int64", "cp15"},
        {state::v7, "S0", 427, 32, "ieee_single", "vfp"},
        {state::v7, "D31", 490, 64, "ieee_double", "vfp"},
        {state::v7, "MVFR1", 495, 32, nullptr, "vfp"},
        {state::v7, "Q15", 511, 128, "vec128", "neon"},
        {state::v8_a32, "CPSR", 25, 32, nullptr, "general"},
        {state::v8_a32, "SPSR_HYP", 58, 32, nullptr, "general"},
        {state::v8_a32, "PAR", 158, 64, "int64", "system"},
        {state::v8_a32, "VTTBR", 201, 64, "int64", "system"},
        {state::v8_a32, "CNTVOFF", 237, 64, "int64", "system"},
        {state::v8_a64, "X30", 30, 64, nullptr, "general"},
        {state::v8_a64, "CPSR", 33, 64, nullptr, "general"},
        {state::v8_a64, "FPCR", 35, 32, nullptr, "general"},
        {state::v8_a64, "NZCV", 43, 32, nullptr, "general"},
        {state::v8_a64, "DACR32_EL2", 81, 32, nullptr, "system"},
        {state::v8_a64, "PAR_EL1", 128, 64, "int64", "system"},
        {state::v8_a64, "PMXENTYPER_EL0", 187, 32, nullptr, "system"},
        {state::v8_a64, "CNTHTCL_EL2", 189, 32, nullptr, "system"},
        {state::v8_a64, "CNTP_TVAL_EL2", 196, 32, nullptr, "system"},
        {state::v8_a64, "CNTVOFF_EL2", 205, 64, "int64", "system"},
        {state::m_v7, "sp", 13, 32, "data_ptr", "general"},
        {state::m_v7, "pc", 15, 32, "code_ptr", "general"},
        {state::m_v7, "xpsr", 16, 32, "uint32", "general"},
        {state::m_v7, "FPSCR", 32, 32, "uint32", "general"},
        {state::m_v7, "D15", 111, 64, "ieee_double", "vfp"},
        {state::m_v8, "PRIMASK", 20, 32, "uint32", "general"},
        {state::m_v8, "PSPLIM_NS", 31, 32, "uint32", "general"},
        {state::m_v8, "FPSCR", 33, 32, "uint32", "general"},
        {state::m_v8, "CONTROL_NS", 41, 32, "uint32", "general"},
        {state::m_v8, "HFSR", 42, 32, "uint32", "general"},
        {state::m_v8, "SFAR", 45, 32, "uint32", "general"},
    };
    for (const reg_case& r : regs) {
        const zor_ep_arm_reg_desc* d = find_reg(r.s, r.name);
        ASSERT_NE(d, nullptr) << r.name;
        EXPECT_EQ(d->number, r.number) << r.name;
        EXPECT_EQ(d->bitsize, r.bitsize) << r.name;
        EXPECT_STREQ(d->type ? d->type : "", r.type ? r.type : "") << r.name;
        EXPECT_STREQ(d->group, r.group) << r.name;
    }
    EXPECT_EQ(find_reg(state::m_v7, "HFSR"), nullptr);
}

class arm_tdesc : public arm_test {
   protected:
    std::string qxfer(const std::string& packet, bool m_profile, unsigned int index)
    {
        gdb_cmd& g = request(packet, 400000);
        EXPECT_EQ(m_profile ? zor_ep_dbg_arm_m3_qxfer(&g, index)
                            : zor_ep_dbg_arm_a9_qxfer(&g, static_cast<unsigned char>(index)),
                  1);
        return reply_text();
    }
};

TEST_F(arm_tdesc, built_in_replies_send_the_whole_document_of_the_state)
{
    const std::string core_v7 = zor_ep_dbg_arm_tdesc_document(state::v7, 1);
    ASSERT_NE(core_v7.find("<reg name=\"CPSR\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
    // The offset is not looked at.
    EXPECT_EQ(qxfer("qXfer:features:read:arm-core.xml:400,fff", false, 1), "l" + core_v7);
    EXPECT_EQ(req_.send_len, static_cast<int>(1 + core_v7.size()));
    // arm-sys-5.xml: none on ARMv8 AArch32, the nine registers on ARMv7.
    EXPECT_NE(qxfer("qXfer:features:read:arm-sys-5.xml:0,fff", false, 7).find("regnum=\"277\""),
              std::string::npos);
    config[0].is_armv8_arch = TRUE;
    EXPECT_EQ(qxfer("qXfer:features:read:arm-sys-5.xml:0,fff", false, 7), "l");
    // AArch64 at the current exception level, whatever the state at connection.
    config[0].is_armv8_arrch64_org = FALSE;
    config[0].armv8_el_value = 2;
    config[0].is_armv8_aarch64[2] = TRUE;
    EXPECT_NE(qxfer("qXfer:features:read:target.xml:0,fff", false, 0)
                  .find("<architecture>aarch64</architecture>"),
              std::string::npos);
    // M-profile: ARMv8-M has the fault registers after D0-D15, ARMv7-M not; index 4 is empty.
    EXPECT_NE(qxfer("qXfer:features:read:arm-sys-1.xml:0,fff", true, 3)
                  .find("name=\"HFSR\" bitsize=\"32\" regnum=\"42\""),
              std::string::npos);
    config[0].is_armv8_arch = FALSE;
    const std::string v7m = qxfer("qXfer:features:read:arm-sys-1.xml:0,fff", true, 3);
    EXPECT_NE(v7m.find("name=\"D15\""), std::string::npos);
    EXPECT_EQ(v7m.find("HFSR"), std::string::npos);
    EXPECT_EQ(qxfer("qXfer:features:read:arm-sys-2.xml:0,fff", true, 4), "l");
}

// File mode runs in a folder of its own holding XML/.
class arm_tdesc_files : public arm_tdesc {
   protected:
    void SetUp() override
    {
        arm_tdesc::SetUp();
        before_ = fs::current_path();
        dir_ =
            fs::temp_directory_path() /
            ("zor_arm_tdesc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "XML");
        fs::current_path(dir_);
        config[0].is_load_xml = TRUE;
    }
    void TearDown() override
    {
        fs::current_path(before_);
        fs::remove_all(dir_);
        arm_tdesc::TearDown();
    }
    void put(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / "XML" / name, std::ios::binary) << text;
    }
    fs::path before_, dir_;
};

TEST_F(arm_tdesc_files, parts_of_a_file_by_offset_and_length)
{
    std::string text(5000, 'a');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    put("arm-v7a-target.xml", text);
    std::string r = qxfer("qXfer:features:read:target.xml:0,fff", false, 0);
    EXPECT_EQ(r, "m" + text.substr(0, 4095));
    r = qxfer("qXfer:features:read:TARGET.XML:fff,fff", false, 0);
    EXPECT_EQ(r, "l" + text.substr(4095));
    EXPECT_EQ(r.size(), 906u);
    EXPECT_EQ(qxfer("qXfer:features:read:target.xml:1388,fff", false, 0), "l");
    EXPECT_TRUE(config[0].is_load_xml);
    // The M-profile files by their own names.
    put("arm-v8m-special.xml", "<feature/>");
    config[0].is_armv8_arch = TRUE;
    EXPECT_EQ(qxfer("qXfer:features:read:arm-m-special.xml:0,fff", true, 0), "l<feature/>");
}

TEST_F(arm_tdesc_files, file_bytes_are_escaped_and_capped_to_the_reply_area)
{
    put("arm-v8a32-core.xml", "a$b#c}d*e");
    config[0].is_armv8_arch = TRUE;
    EXPECT_EQ(qxfer("qXfer:features:read:arm-a-core.xml:0,fff", false, 0),
              "la}\x04"
              "b}\x03"
              "c}]d}\x0a"
              "e");
    const std::string big(ZOR_EP_GDB_REPLY_AREA, '$');
    put("arm-v8a32-system.xml", big);
    const std::string r = qxfer("qXfer:features:read:arm-a-system.xml:0,fffffff", false, 0);
    EXPECT_EQ(r[0], 'm');
    EXPECT_LT(req_.send_len, ZOR_EP_GDB_REPLY_AREA);
    EXPECT_EQ(r.size(), 1 + 2 * ((ZOR_EP_GDB_REPLY_AREA - 2) / 2));
}

// A missing file ends file mode; the client gets the built-in document of its annex.
TEST_F(arm_tdesc_files, a_missing_file_falls_back_to_the_built_in_document)
{
    testing::internal::CaptureStdout();
    std::string r = qxfer("qXfer:features:read:arm-core.xml:0,fff", false, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NO xml file found!\n");
    EXPECT_EQ(r, "l" + zor_ep_dbg_arm_tdesc_document(state::v7, 1));
    EXPECT_FALSE(config[0].is_load_xml);
    EXPECT_EQ(qxfer("qXfer:features:read:arm-sys-0.xml:0,fff", false, 2),
              "l" + zor_ep_dbg_arm_tdesc_document(state::v7, 2));
    config[0].is_load_xml = TRUE;
    testing::internal::CaptureStdout();
    r = qxfer("qXfer:features:read:target.xml:0,fff", true, 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, "l" + zor_ep_dbg_arm_tdesc_document(state::m_v7, 0));
    EXPECT_EQ(r.find("mips"), std::string::npos);
}

// ---- the peers ----

#ifndef _WIN32
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command, returning its exit status and its output (both streams).
int run(const std::string& cmd, std::string& out)
{
    out.clear();
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p);
}

bool have(const char* tool)
{
    std::string out;
    return run(std::string("command -v ") + tool, out) == 0;
}

std::string lowered(std::string s)
{
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// (name, remote number) of every register GDB describes, from "maint print remote-registers".
std::map<std::string, int> gdb_remote_numbers(const fs::path& dir, const char* arch,
                                              std::string& out)
{
    std::map<std::string, int> regs;
    const int rc =
        run("cd '" + dir.string() + "' && gdb-multiarch -nx -batch -ex 'set architecture " + arch +
                "' -ex 'set tdesc filename target.xml' -ex 'maint print remote-registers'",
            out);
    if (rc != 0) return regs;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() < 8 || w[0] == "''") continue;
        const std::string& rmt = w[w.size() - 2];
        if (rmt.empty() || !std::all_of(rmt.begin(), rmt.end(), ::isdigit)) continue;
        regs[lowered(w[0])] = std::stoi(rmt);
    }
    return regs;
}

// The documents of `files` (name, text) in a folder with the grammar: every one valid for
// xmllint, and GDB's remote numbers those of `expect`.
void check_with_peers(const std::vector<std::pair<std::string, std::string>>& files,
                      const char* arch, const std::map<std::string, int>& expect,
                      const std::string& label)
{
    SCOPED_TRACE(label);
    ASSERT_TRUE(have("xmllint")) << "xmllint (Debian libxml2-utils) is not installed";
    ASSERT_TRUE(have("gdb-multiarch")) << "gdb-multiarch is not installed";
    const fs::path dir =
        fs::temp_directory_path() / ("zor_arm_peer_" + label + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(ZOR_TEST_DTD, dir / "gdb-target.dtd");
    for (const auto& [name, text] : files) {
        std::ofstream(dir / name, std::ios::binary) << text;
        std::string out;
        EXPECT_EQ(run("xmllint --noout --valid '" + (dir / name).string() + "'", out), 0)
            << name << out;
        EXPECT_EQ(out, "") << name;
    }
    std::string out;
    const std::map<std::string, int> got = gdb_remote_numbers(dir, arch, out);
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(got, expect) << out;
    fs::remove_all(dir);
}

std::map<std::string, int> numbers_of(state s)
{
    std::map<std::string, int> m;
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(s);
    for (size_t f = 0; f < set.count; ++f)
        for (size_t i = 0; i < set.features[f].count; ++i)
            m[lowered(set.features[f].regs[i].name)] = set.features[f].regs[i].number;
    return m;
}

TEST(arm_tdesc_peers, built_in_sets_are_valid_and_read_by_gdb_with_the_table_numbers)
{
    const char* labels[] = {"v7", "v8a32", "v8a64", "mv7", "mv8"};
    for (state s : all_states) {
        const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(s);
        std::vector<std::pair<std::string, std::string>> files = {
            {"target.xml", zor_ep_dbg_arm_tdesc_document(s, 0)}};
        for (size_t f = 0; f < set.count; ++f)
            files.push_back({set.features[f].annex,
                             zor_ep_dbg_arm_tdesc_document(s, static_cast<unsigned int>(f + 1))});
        check_with_peers(files, set.architecture, numbers_of(s), labels[static_cast<int>(s)]);
    }
}

// The description files of file mode are the tables' own, valid, and read by GDB under the
// annex names the target files include.
TEST(arm_tdesc_peers, file_mode_files_are_generated_from_the_tables)
{
    std::map<std::string, std::string> gen;
    for (size_t i = 0;; ++i) {
        zor_ep_arm_tdesc_file f = zor_ep_dbg_arm_tdesc_file(i);
        if (f.name.empty()) break;
        gen[f.name] = f.text;
    }
    ASSERT_EQ(gen.size(), 17u);
    const fs::path xml = ZOR_TEST_XML_DIR;
    for (const auto& [name, text] : gen) {
        if (std::getenv("ZOR_REGEN_ARM_XML")) std::ofstream(xml / name, std::ios::binary) << text;
        EXPECT_EQ(read_file(xml / name), text)
            << name << " differs from the tables (ZOR_REGEN_ARM_XML=1 rewrites it)";
    }
    struct file_set {
        const char* prefix;
        state s;
        const char* arch;
        bool vfp;
    };
    const file_set ar[] = {{"arm-v7a", state::v7, "arm", true},
                           {"arm-v8a32", state::v8_a32, "arm", false},
                           {"arm-v8a64", state::v8_a64, "aarch64", false}};
    for (const file_set& a : ar) {
        const std::string p = a.prefix;
        std::vector<std::pair<std::string, std::string>> files = {
            {"target.xml", gen[p + "-target.xml"]},
            {"arm-a-core.xml", gen[p + "-core.xml"]},
            {"arm-a-system.xml", gen[p + "-system.xml"]}};
        if (a.vfp) files.push_back({"arm-a-vfp.xml", gen[p + "-vfp.xml"]});
        check_with_peers(files, a.arch, numbers_of(a.s), "file_" + p);
    }
    for (const auto& [special, s] :
         {std::pair<std::string, state>{"arm-v7m-special.xml", state::m_v7},
          std::pair<std::string, state>{"arm-v8m-special.xml", state::m_v8}}) {
        check_with_peers({{"target.xml", gen["arm-m-target.xml"]},
                          {"arm-m-profile.xml", gen["arm-m-profile.xml"]},
                          {"arm-m-special.xml", gen[special]},
                          {"arm-m-fpu.xml", gen["arm-m-fpu.xml"]}},
                         "arm", numbers_of(s), "file_" + special);
    }
}
#endif

}  // namespace
