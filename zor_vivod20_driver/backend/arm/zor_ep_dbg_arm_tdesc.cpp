// Target descriptions of ARM cores: the built-in documents, generated from the register
// tables, and the description files of file mode ("LOAD_XML_EN") under "./XML/".
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_regs.h"
#include "zor_ep_global.h"

namespace {

using std::string;
using std::string_view;

constexpr int state_count = 5;

void append_reg(string& out, const zor_ep_arm_reg_desc& r)
{
    char line[256];
    std::snprintf(line, sizeof line, "  <reg name=\"%s\" bitsize=\"%d\" regnum=\"%d\"", r.name,
                  r.bitsize, r.number);
    out += line;
    if (r.type) {
        out += " type=\"";
        out += r.type;
        out += '"';
    }
    out += " group=\"";
    out += r.group;
    out += "\"/>\n";
}

constexpr string_view vector_types =
    "  <vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/>\n"
    "  <vector id=\"v4s\" type=\"ieee_single\" count=\"4\"/>\n"
    "  <vector id=\"v2i64\" type=\"int64\" count=\"2\"/>\n"
    "  <union id=\"vec128\">\n"
    "    <field name=\"v2_double\" type=\"v2d\"/>\n"
    "    <field name=\"v4_single\" type=\"v4s\"/>\n"
    "    <field name=\"v2_int64\" type=\"v2i64\"/>\n"
    "    <field name=\"uint128\" type=\"uint128\"/>\n"
    "  </union>\n";

// A feature document holding the registers of `parts` (consecutive runs of a table).
struct reg_run {
    const zor_ep_arm_reg_desc* regs;
    size_t count;
};
string feature_doc(const char* name, const std::vector<reg_run>& parts, bool vectors)
{
    string out =
        "<?xml version=\"1.0\"?>\n"
        "<!-- Register layout of the probe driver's ARM register packets. -->\n"
        "<!DOCTYPE feature SYSTEM \"gdb-target.dtd\">\n"
        "<feature name=\"";
    out += name;
    out += "\">\n";
    if (vectors) out += vector_types;
    for (const reg_run& p : parts)
        for (size_t i = 0; i < p.count; ++i) append_reg(out, p.regs[i]);
    out += "</feature>\n";
    return out;
}

string target_doc(const char* architecture, const std::vector<const char*>& includes)
{
    string out =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n"
        "  <architecture>";
    out += architecture;
    out += "</architecture>\n";
    for (const char* inc : includes) {
        out += "  <xi:include href=\"";
        out += inc;
        out += "\"/>\n";
    }
    out += "</target>\n";
    return out;
}

string builtin(zor_ep_arm_tdesc_state state, unsigned int index)
{
    const zor_ep_arm_tdesc_set& s = zor_ep_dbg_arm_tdesc_set(state);
    if (index == 0) {
        std::vector<const char*> inc;
        for (size_t i = 0; i < s.count; ++i) inc.push_back(s.features[i].annex);
        return target_doc(s.architecture, inc);
    }
    if (index > s.count) return {};
    const zor_ep_arm_feature& f = s.features[index - 1];
    return feature_doc(f.feature, {{f.regs, f.count}}, f.vector_types);
}

bool is_armv8_aarch64(const zor_ep_conf& c)
{
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

// ---- file mode ----

struct file_row {
    const char* annex;
    std::array<const char*, 3> files;  // ARMv7 (or ARMv7-M), ARMv8 AArch32 (or ARMv8-M), AArch64
};
constexpr std::array<file_row, 4> a9_files = {{
    {"target.xml",
     {"./XML/arm-v7a-target.xml", "./XML/arm-v8a32-target.xml", "./XML/arm-v8a64-target.xml"}},
    {"arm-a-core.xml",
     {"./XML/arm-v7a-core.xml", "./XML/arm-v8a32-core.xml", "./XML/arm-v8a64-core.xml"}},
    {"arm-a-system.xml",
     {"./XML/arm-v7a-system.xml", "./XML/arm-v8a32-system.xml", "./XML/arm-v8a64-system.xml"}},
    {"arm-a-vfp.xml",
     {"./XML/arm-v7a-vfp.xml", "./XML/arm-v8a32-vfp.xml", "./XML/arm-v8a64-vfp.xml"}},
}};
constexpr std::array<file_row, 4> m3_files = {{
    {"target.xml", {"./XML/arm-m-target.xml", "./XML/arm-m-target.xml", nullptr}},
    {"arm-m-profile.xml", {"./XML/arm-m-profile.xml", "./XML/arm-m-profile.xml", nullptr}},
    {"arm-m-special.xml", {"./XML/arm-v7m-special.xml", "./XML/arm-v8m-special.xml", nullptr}},
    {"arm-m-fpu.xml", {"./XML/arm-m-fpu.xml", "./XML/arm-m-fpu.xml", nullptr}},
}};

char lower(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}
bool same_nocase(string_view a, string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

unsigned long hex_value(string_view t)
{
    unsigned long v = 0;
    for (char ch : t) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(ch));
        if (d == ZOR_EP_NOT_HEX) break;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    return v;
}

// The annex, offset and length of "qXfer:features:read:ANNEX:OFFSET,LENGTH".
struct xfer_request {
    string_view annex;
    unsigned long offset = 0;
    unsigned long length = 0;
};
xfer_request parse_xfer(const gdb_cmd* g)
{
    xfer_request r;
    const string_view p(
        g->rec_buf,
        g->rec_buf ? strnlen(g->rec_buf, static_cast<size_t>(g->rec_len > 0 ? g->rec_len : 0)) : 0);
    constexpr size_t annex_at = 20;  // after "qXfer:features:read:"
    if (p.size() <= annex_at) return r;
    const string_view rest = p.substr(annex_at);
    const size_t colon = rest.find(':');
    r.annex = rest.substr(0, colon);
    if (colon == string_view::npos) return r;
    const string_view nums = rest.substr(colon + 1);
    const size_t comma = nums.find(',');
    r.offset = hex_value(nums.substr(0, comma));
    if (comma != string_view::npos) r.length = hex_value(nums.substr(comma + 1));
    return r;
}

// Appends `n` bytes as binary data: '$', '#', '}' and '*' escaped as '}' and the byte ^ 0x20.
size_t put_escaped(char* out, const unsigned char* in, size_t n)
{
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = in[i];
        if (b == '$' || b == '#' || b == '}' || b == '*') {
            out[len++] = '}';
            out[len++] = static_cast<char>(b ^ 0x20);
        } else {
            out[len++] = static_cast<char>(b);
        }
    }
    return len;
}

void reply_document(gdb_cmd* g, const string& doc)
{
    g->send_buf[0] = 'l';
    std::memcpy(g->send_buf + 1, doc.data(), doc.size());
    g->send_buf[1 + doc.size()] = '\0';
    g->send_len = static_cast<int>(1 + doc.size());
}

// A missing description file: file mode ends and the client gets the built-in document of the
// annex it asked for (the target document for "target.xml"; none for a file-mode-only annex).
void file_missing(gdb_cmd* g, zor_ep_arm_tdesc_state state, string_view annex)
{
    zor_ep_glb_puts("NO xml file found!");
    zor_ep_cur().is_load_xml = FALSE;
    unsigned int index = 0;
    if (!same_nocase(annex, "target.xml")) {
        const zor_ep_arm_tdesc_set& s = zor_ep_dbg_arm_tdesc_set(state);
        index = static_cast<unsigned int>(s.count) + 1;  // no document
        for (size_t i = 0; i < s.count; ++i)
            if (same_nocase(annex, s.features[i].annex)) index = static_cast<unsigned int>(i + 1);
    }
    reply_document(g, zor_ep_dbg_arm_tdesc_document(state, index));
}

// File mode: the part of the file that the request names, "m" when more follows, else "l".
void serve_file(gdb_cmd* g, const file_row* rows, size_t n_rows, int column,
                zor_ep_arm_tdesc_state state)
{
    const xfer_request r = parse_xfer(g);
    const char* name = nullptr;
    for (size_t i = 0; i < n_rows; ++i)
        if (same_nocase(r.annex, rows[i].annex)) name = rows[i].files[static_cast<size_t>(column)];
    FILE* fp = name ? zor_ep_glb_fopen(name, "rb", TRUE) : nullptr;
    if (fp == nullptr) {
        file_missing(g, state, r.annex);
        return;
    }
    const long size = zor_ep_glb_get_filelength(fp);
    // The reply area bounds the bytes sent: each may take two characters escaped.
    const unsigned long cap = static_cast<unsigned long>(ZOR_EP_GDB_REPLY_AREA - 2) / 2;
    const unsigned long length = r.length < cap ? r.length : cap;
    const unsigned long usize = size > 0 ? static_cast<unsigned long>(size) : 0;
    unsigned long count = 0;
    bool more = false;
    if (r.offset < usize) {
        more = r.offset + length < usize;
        count = more ? length : usize - r.offset;
    }
    std::vector<unsigned char> bytes(count);
    if (count > 0 && (std::fseek(fp, static_cast<long>(r.offset), SEEK_SET) != 0 ||
                      std::fread(bytes.data(), 1, count, fp) != count)) {
        count = 0;
        more = false;
    }
    std::fclose(fp);
    g->send_buf[0] = more ? 'm' : 'l';
    const size_t len = put_escaped(g->send_buf + 1, bytes.data(), count);
    g->send_buf[1 + len] = '\0';
    g->send_len = static_cast<int>(1 + len);
}

}  // namespace

const std::string& zor_ep_dbg_arm_tdesc_document(zor_ep_arm_tdesc_state state, unsigned int index)
{
    // Built once per document; the largest set has eleven documents.
    static std::array<std::array<string, 12>, state_count> docs;
    static std::array<std::array<bool, 12>, state_count> built{};
    static const string none;
    const auto s = static_cast<size_t>(state);
    if (index >= 12) return none;
    if (!built[s][index]) {
        docs[s][index] = builtin(state, index);
        built[s][index] = true;
    }
    return docs[s][index];
}

zor_ep_arm_tdesc_file zor_ep_dbg_arm_tdesc_file(size_t i)
{
    struct ar_files {
        zor_ep_arm_tdesc_state state;
        const char* prefix;
    };
    constexpr ar_files ar[] = {{zor_ep_arm_tdesc_state::v7, "arm-v7a"},
                               {zor_ep_arm_tdesc_state::v8_a32, "arm-v8a32"},
                               {zor_ep_arm_tdesc_state::v8_a64, "arm-v8a64"}};
    if (i < 12) {
        const ar_files& a = ar[i / 4];
        const zor_ep_arm_tdesc_set& s = zor_ep_dbg_arm_tdesc_set(a.state);
        const string prefix = a.prefix;
        std::vector<reg_run> sys, vfp;
        bool vectors = false;
        for (size_t k = 1; k < s.count; ++k) {
            const zor_ep_arm_feature& f = s.features[k];
            const bool is_sys = std::strncmp(f.annex, "arm-sys-", 8) == 0;
            (is_sys ? sys : vfp).push_back({f.regs, f.count});
            vectors = vectors || f.vector_types;
        }
        switch (i % 4) {
            case 0: {
                std::vector<const char*> inc = {"arm-a-core.xml", "arm-a-system.xml"};
                if (!vfp.empty()) inc.push_back("arm-a-vfp.xml");
                return {prefix + "-target.xml", target_doc(s.architecture, inc)};
            }
            case 1:
                return {prefix + "-core.xml",
                        feature_doc(s.features[0].feature,
                                    {{s.features[0].regs, s.features[0].count}}, false)};
            case 2:
                return {prefix + "-system.xml", feature_doc(s.features[0].feature, sys, false)};
            default:
                return {prefix + "-vfp.xml", feature_doc(s.features[0].feature, vfp, vectors)};
        }
    }
    const zor_ep_arm_tdesc_set& v7m = zor_ep_dbg_arm_tdesc_set(zor_ep_arm_tdesc_state::m_v7);
    const zor_ep_arm_tdesc_set& v8m = zor_ep_dbg_arm_tdesc_set(zor_ep_arm_tdesc_state::m_v8);
    const char* mname = v7m.features[0].feature;
    constexpr size_t profile_regs = 17;  // r0-r12, sp, lr, pc, xpsr
    switch (i) {
        case 12:
            return {"arm-m-target.xml",
                    target_doc("arm", {"arm-m-profile.xml", "arm-m-special.xml", "arm-m-fpu.xml"})};
        case 13:
            return {"arm-m-profile.xml",
                    feature_doc(mname, {{v7m.features[0].regs, profile_regs}}, false)};
        case 14:
            return {"arm-v7m-special.xml", feature_doc(mname,
                                                       {{v7m.features[0].regs + profile_regs,
                                                         v7m.features[0].count - profile_regs}},
                                                       false)};
        case 15: {
            // The ARMv8-M fault registers follow the D registers in the built-in set.
            const zor_ep_arm_feature& d = v8m.features[2];
            const zor_ep_arm_feature& dv7 = v7m.features[2];
            return {"arm-v8m-special.xml", feature_doc(mname,
                                                       {{v8m.features[0].regs + profile_regs,
                                                         v8m.features[0].count - profile_regs},
                                                        {d.regs + dv7.count, d.count - dv7.count}},
                                                       false)};
        }
        case 16:
            return {"arm-m-fpu.xml", feature_doc(mname,
                                                 {{v7m.features[1].regs, v7m.features[1].count},
                                                  {v7m.features[2].regs, v7m.features[2].count}},
                                                 false)};
        default:
            return {};
    }
}

zor_ep_arm_tdesc_state zor_ep_dbg_arm_a9_tdesc_state(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.is_armv8_arch) return zor_ep_arm_tdesc_state::v7;
    return is_armv8_aarch64(c) ? zor_ep_arm_tdesc_state::v8_a64 : zor_ep_arm_tdesc_state::v8_a32;
}

zor_ep_arm_tdesc_state zor_ep_dbg_arm_m3_tdesc_state(void)
{
    return zor_ep_cur().is_armv8_arch ? zor_ep_arm_tdesc_state::m_v8 : zor_ep_arm_tdesc_state::m_v7;
}

BOOL zor_ep_dbg_arm_a9_qxfer(gdb_cmd* gdb_dbg, unsigned char index)
{
    const zor_ep_conf& c = zor_ep_cur();
    const zor_ep_arm_tdesc_state state = zor_ep_dbg_arm_a9_tdesc_state();
    if (!c.is_load_xml) {
        reply_document(gdb_dbg, zor_ep_dbg_arm_tdesc_document(state, index));
        return TRUE;
    }
    const int column = state == zor_ep_arm_tdesc_state::v7       ? 0
                       : state == zor_ep_arm_tdesc_state::v8_a32 ? 1
                                                                 : 2;
    serve_file(gdb_dbg, a9_files.data(), a9_files.size(), column, state);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_qxfer(gdb_cmd* gdb_dbg, unsigned int index)
{
    const zor_ep_conf& c = zor_ep_cur();
    const zor_ep_arm_tdesc_state state = zor_ep_dbg_arm_m3_tdesc_state();
    if (!c.is_load_xml) {
        reply_document(gdb_dbg, zor_ep_dbg_arm_tdesc_document(state, index));
        return TRUE;
    }
    serve_file(gdb_dbg, m3_files.data(), m3_files.size(),
               state == zor_ep_arm_tdesc_state::m_v7 ? 0 : 1, state);
    return TRUE;
}
