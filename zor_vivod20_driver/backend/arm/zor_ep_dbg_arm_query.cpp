// The GDB packets of ARM slots that do not depend on the core profile: the general queries
// ("q"), the thread packets "H" and "T", the "v" packets that reach the back-end and the
// vendor queries "qQuenlor.*". 8051 slots reach the "q" and "Q" handlers too.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe_tap.h"

namespace {

using std::string_view;

string_view packet_of(const gdb_cmd* g)
{
    if (g->rec_buf == nullptr || g->rec_len <= 0) return {};
    const size_t n = strnlen(g->rec_buf, static_cast<size_t>(g->rec_len));
    return {g->rec_buf, n};
}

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

bool starts_nocase(string_view text, string_view word)
{
    return text.size() >= word.size() && same_nocase(text.substr(0, word.size()), word);
}

void reply(gdb_cmd* g, string_view text)
{
    std::memcpy(g->send_buf, text.data(), text.size());
    g->send_buf[text.size()] = '\0';
    g->send_len = static_cast<int>(text.size());
}

// "OK" (or any prefix) and the 8 hex digits of `value`, most significant first.
void reply_hex(gdb_cmd* g, string_view prefix, unsigned int value)
{
    char text[16];
    std::memcpy(text, prefix.data(), prefix.size());
    zor_ep_reg2buf(value, text + prefix.size());
    reply(g, string_view(text, prefix.size() + 8));
}

// A decimal number as the driver reads one (digits a-f count 10-15), from `text` on.
unsigned int decimal(string_view text)
{
    char buf[24] = {};
    const size_t n = std::min(text.size(), sizeof buf - 1);
    std::memcpy(buf, text.data(), n);
    return zor_ep_get_str_int(buf, 0, static_cast<int>(n));
}
unsigned int hexnum(string_view text)
{
    char buf[24] = {};
    const size_t n = std::min(text.size(), sizeof buf - 1);
    std::memcpy(buf, text.data(), n);
    return zor_ep_get_str_int(buf, 1, static_cast<int>(n));
}

// ---- vendor queries ----

// The debug control word's image. The driver keeps it for the vendor controls; on these
// (ARM and 8051) slots nothing is written to the target for it: 0xFF300000 is where a MIPS
// core keeps the word and may be any memory here.
void set_dcr(unsigned int mask, bool on)
{
    zor_ep_conf& c = zor_ep_cur();
    c.dsu_dcr = on ? (c.dsu_dcr | mask) : (c.dsu_dcr & ~mask);
}

// "setdiv" + one character + the divisor: bits 8..6 of the control word.
void set_div(gdb_cmd* g, string_view rest)
{
    const unsigned int d = rest.size() > 1 ? decimal(rest.substr(1)) : 0;
    if (d > 7) {
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
        return;
    }
    zor_ep_conf& c = zor_ep_cur();
    c.dsu_dcr = (c.dsu_dcr & ~(7u << 6)) | (d << 6);
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
}

// The sampling controls: `word` "pcsample" or "dasample".
void sampling(gdb_cmd* g, string_view sub, bool pc)
{
    zor_ep_conf& c = zor_ep_cur();
    if (!(pc ? c.pc_sample_en : c.data_sample_en)) return;  // empty reply
    const string_view rest = sub.substr(8);
    if (starts_nocase(rest, ".setdiv")) {
        set_div(g, rest.substr(7));
    } else if (same_nocase(rest, ".c")) {
        if (pc) c.pcsample_start = TRUE;
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    } else if (pc && same_nocase(rest, ".stop")) {
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    } else if (zor_ep_dbg_arm_pc_sample()) {
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    } else {
        reply(g, pc ? "Time Out!" : "Data Sample Time Out!");
    }
}

struct tck_text {
    int divisor;
    const char* text;
};
constexpr std::array<tck_text, 9> tck_texts = {{{0, "16MHz"},
                                                {1, "8MHz"},
                                                {3, "4MHz"},
                                                {7, "2MHz"},
                                                {15, "1MHz"},
                                                {31, "512KHz"},
                                                {63, "256KHz"},
                                                {127, "128KHz"},
                                                {255, "16KHz"}}};

void vendor(gdb_cmd* g, string_view sub)
{
    zor_ep_conf& c = zor_ep_cur();
    if (starts_nocase(sub, "ejtag.control.read.")) {
        reply_hex(g, "", zor_ep_arm_vendor_ejtag_control(decimal(sub.substr(19)), false, 0));
    } else if (starts_nocase(sub, "ejtag.control.write.")) {
        const string_view rest = sub.substr(20);
        const unsigned int tap = decimal(rest);
        const size_t dot = rest.size() > 3 ? rest.find('.', 1) : string_view::npos;
        if (dot != string_view::npos)
            (void)zor_ep_arm_vendor_ejtag_control(tap, true, hexnum(rest.substr(dot + 1)));
    } else if (starts_nocase(sub, "ejtag")) {
        // empty reply
    } else if (starts_nocase(sub, "pcsample")) {
        sampling(g, sub, true);
    } else if (starts_nocase(sub, "dasample")) {
        sampling(g, sub, false);
    } else if (starts_nocase(sub, "interrupt.enable") || starts_nocase(sub, "interrupt.disable")) {
        set_dcr((1u << 4) | (1u << 3), starts_nocase(sub, "interrupt.enable"));
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    } else if (starts_nocase(sub, "softreset.enable") || starts_nocase(sub, "softreset.disable")) {
        set_dcr(1u << 1, starts_nocase(sub, "softreset.enable"));
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    } else if (starts_nocase(sub, "tcset.")) {
        if (decimal(sub.substr(6)) >= 256) zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
    } else if (starts_nocase(sub, "hwwnum")) {
        reply_hex(g, "OK", c.data_addr_bp_chs);
    } else if (starts_nocase(sub, "hwbnum")) {
        reply_hex(g, "OK", c.instr_addr_bp_chs);
    } else if (starts_nocase(sub, "tck")) {
        const int t = config[0].tck_freq;
        for (const tck_text& e : tck_texts) {
            if (e.divisor != t) continue;
            reply(g, e.text);
            return;
        }
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
    }
    // "interrupt", "softreset", "rdtcreg", "pdt.", "ejr," and any other word: empty reply
}

// ---- target descriptions ----

constexpr std::array<string_view, 11> annex_texts = {
    "Xfer:features:read:target.xml:",    "Xfer:features:read:arm-core.xml:",
    "Xfer:features:read:arm-sys-0.xml:", "Xfer:features:read:arm-sys-1.xml:",
    "Xfer:features:read:arm-sys-2.xml:", "Xfer:features:read:arm-sys-3.xml:",
    "Xfer:features:read:arm-sys-4.xml:", "Xfer:features:read:arm-sys-5.xml:",
    "Xfer:features:read:arm-vfp-0.xml:", "Xfer:features:read:arm-vfp-1.xml:",
    "Xfer:features:read:arm-neon.xml:"};

// The description handler of annex `index`: the M-profile one serves the first four annexes
// of M-profile cores, the A/R one everything else.
BOOL description(gdb_cmd* g, unsigned int index)
{
    if (zor_ep_dbg_arm_is_m_part(zor_ep_cur().cpu_type) && index <= 3)
        return zor_ep_dbg_arm_m3_qxfer(g, index);
    return zor_ep_dbg_arm_a9_qxfer(g, static_cast<unsigned char>(index));
}

// qXfer: the annex is matched up to the text's last ':', whatever offset and length follow
// (GDB asks "0,1000" as well as "0,fff"). -1 when no annex of the table matches.
int annex_index(string_view t)
{
    const size_t colon = t.rfind(':');
    if (colon == string_view::npos) return -1;
    const string_view head = t.substr(0, colon + 1);
    for (size_t i = 0; i < annex_texts.size(); ++i)
        if (same_nocase(head, annex_texts[i])) return static_cast<int>(i);
    return -1;
}

// qfThreadInfo: "m1", or the thread numbers 1 to tc_num separated by commas.
void thread_list(gdb_cmd* g)
{
    const int n = zor_ep_cur().tc_num;
    if (n < 2) {
        reply(g, "m1");
        return;
    }
    int len = 0;
    g->send_buf[len++] = 'm';
    for (int i = 1; i <= n; ++i) {
        if (i > 1) g->send_buf[len++] = ',';
        len += std::snprintf(g->send_buf + len, 16, "%x", static_cast<unsigned int>(i));
    }
    g->send_len = len;
}

}  // namespace

BOOL zor_ep_dbg_arm_q(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    zor_ep_conf& c = zor_ep_cur();
    const string_view p = packet_of(gdb_dbg);
    const string_view t = p.empty() ? p : p.substr(1);

    if (t.starts_with("Supported")) {
        c.is_armv8_arrch64_org = c.armv8_el_value < 4 ? c.is_armv8_aarch64[c.armv8_el_value] : 0;
        reply(gdb_dbg, c.ejtag_endian ? "Endian=1;PacketSize=3ffc;qXfer:memory-map:read-;"
                                        "QStartNoAckMode+;qXfer:features:read+"
                                      : "Endian=0;PacketSize=3ffc;qXfer:memory-map:read-;"
                                        "QStartNoAckMode+;qXfer:features:read+");
    } else if (same_nocase(t, "SYMBOL::")) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    } else if (t.starts_with("Size")) {
        const bool fast = TM_OUT_MAX <= 20000;
        c.max_packet_size = fast ? 0x3FFC : 255;
        reply(gdb_dbg, fast ? "3ffc" : "255");
    } else if (t.starts_with("CRC")) {
        return zor_ep_dbg_arm_qcrc(gdb_dbg);
    } else if (p == "qC") {
        reply_hex(gdb_dbg, "QC", static_cast<unsigned int>(c.current_tc_num + 1));
    } else if (same_nocase(t, "fThreadInfo")) {
        thread_list(gdb_dbg);
    } else if (same_nocase(t, "sThreadInfo")) {
        reply(gdb_dbg, "l");
    } else if (p.starts_with("qThreadExtraInfo,")) {
        const unsigned int n = decimal(p.substr(17));
        reply(gdb_dbg, static_cast<unsigned int>(c.current_tc_num) == n - 1 ? "52756e6e61626c65"
                                                                            : "426c6f636b6564");
    } else if (t.size() >= 8 && same_nocase(t.substr(0, 7), "Quenlor") && t[7] == '.') {
        vendor(gdb_dbg, t.substr(8));
    } else if (c.is_load_xml && p.starts_with("qXfer")) {
        // File mode: the description handler reads annex, offset and length itself.
        return description(gdb_dbg, 0);
    } else if (const int index = annex_index(t); index >= 0) {
        return description(gdb_dbg, static_cast<unsigned int>(index));
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_up_h(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    zor_ep_conf& c = zor_ep_cur();
    const string_view p = packet_of(gdb_dbg);
    const char ch = p.size() > 1 ? p[1] : '\0';
    if (ch >= 'g') {
        unsigned int n = decimal(p.substr(2));
        if (n > 256) n = 1;
        if (n == 0) {
            c.tc_num_g = c.current_tc_num;
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
            return TRUE;
        }
        c.tc_num_g = static_cast<int>(n) - 1;
        zor_ep_dbg_mes(gdb_dbg,
                       c.tc_num < static_cast<int>(n) ? ZOR_EP_REPLY_E01 : ZOR_EP_REPLY_OK);
    } else if (same_nocase(p.substr(1), "c-1") || same_nocase(p.substr(1), "C0")) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    } else if (ch >= 'C') {
        c.tc_num_ori = c.current_tc_num;
        c.current_tc_num = static_cast<int>(decimal(p.substr(2))) - 1;
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_up_t(gdb_cmd* gdb_dbg)
{
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

BOOL zor_ep_dbg_arm_v(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    return TRUE;
}
