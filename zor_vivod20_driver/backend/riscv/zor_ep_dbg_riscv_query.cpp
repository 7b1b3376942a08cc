// The RISC-V back-end's general queries ("q"), the target description reads, the vendor
// queries "qQuenlor.*" as far as they apply to a hart, and the packets of the dispatch layer
// that carry no RISC-V meaning ("y", "T", "H", "F" and the memory windows).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_dbg_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe_tap.h"

namespace {

// The query text after "q" is looked at in a copy of this size (with its NUL); the annex of a
// description read in one of 128 bytes.
constexpr int QUERY_COPY = 1024;
constexpr int ANNEX_COPY = 128;
// "qXfer:features:read:": the annex starts here.
constexpr int ANNEX_POS = 20;

const char builtin_tdesc[] =
    "<?xml version=\"1.0\"?>\n\t<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n\t<target>\n\t"
    "<architecture>riscv</architecture>\n\t</target>";

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

void reply(gdb_cmd* g, const char* text)
{
    zor_ep_vendor_reply(g, text);
}

bool same_nocase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// ---- the vendor queries (positions from the letter "q") ----

using text = zor_ep_vendor_text;

// The debug control word's image only: a hart has no such word, so nothing is written to the
// target for it.
BOOL dcr_bits(gdb_cmd* g, unsigned int mask, bool on)
{
    zor_ep_conf& c = cur();
    c.dsu_dcr = on ? (c.dsu_dcr | mask) : (c.dsu_dcr & ~mask);
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL int_en(const text&, gdb_cmd* g)
{
    return dcr_bits(g, 0x18u, true);
}
BOOL int_dis(const text&, gdb_cmd* g)
{
    return dcr_bits(g, 0x18u, false);
}
BOOL srst_en(const text&, gdb_cmd* g)
{
    return dcr_bits(g, 0x2u, true);
}
BOOL srst_dis(const text&, gdb_cmd* g)
{
    return dcr_bits(g, 0x2u, false);
}

BOOL tcset(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_dec(t, 15) >= 256) zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
    return 1;
}

BOOL nothing(const text&, gdb_cmd*)
{
    return 1;
}

BOOL hwwnum(const text&, gdb_cmd* g)
{
    zor_ep_vendor_reply_word(g, "OK", cur().data_addr_bp_chs);
    return 1;
}

BOOL hwbnum(const text&, gdb_cmd* g)
{
    zor_ep_vendor_reply_word(g, "OK", cur().instr_addr_bp_chs);
    return 1;
}

BOOL tck(const text&, gdb_cmd* g)
{
    const zor_ep_vendor_clock* row = zor_ep_vendor_clock_by_code(config[0].tck_freq);
    if (row == nullptr)
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
    else
        reply(g, row->reply);
    return 1;
}

const zor_ep_vendor_row vendor_rows[] = {
    {"ejtag.control.read.", false, zor_ep_arm_vendor_ejtag_read},
    {"ejtag.control.write.", false, zor_ep_arm_vendor_ejtag_write},
    {"interrupt.enable", false, int_en},
    {"interrupt.disable", false, int_dis},
    {"softreset.enable", false, srst_en},
    {"softreset.disable", false, srst_dis},
    {"tcset.", false, tcset},
    {"rdtcreg", false, nothing},
    {"hwwnum", false, hwwnum},
    {"hwbnum", false, hwbnum},
    {"pdt.", false, nothing},
    {"ejr,", false, nothing},
    {"tck", false, tck},
};

void thread_list(gdb_cmd* g)
{
    const int n = cur().tc_num;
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

const char* file_of_annex(const char* annex)
{
    if (same_nocase(annex, "target.xml")) return "./XML/riscv-target.xml";
    if (same_nocase(annex, "riscv-cpu.xml")) return "./XML/riscv-cpu.xml";
    if (same_nocase(annex, "riscv-fpu.xml")) return "./XML/riscv-fpu.xml";
    return nullptr;
}

// A hexadecimal number of text[from, to): false when it is empty or holds another character.
bool hex_field(const char* text, int from, int to, unsigned long long* out)
{
    if (to <= from) return false;
    unsigned long long v = 0;
    for (int i = from; i < to; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(text[i]));
        if (d == ZOR_EP_NOT_HEX) return false;
        v = (v << 4) | static_cast<unsigned int>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = v;
    return true;
}

}  // namespace

const char* zor_ep_dbg_riscv_builtin_tdesc(void)
{
    return builtin_tdesc;
}

BOOL zor_ep_dbg_riscv_qxfer(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    const char* p = gdb_dbg->rec_buf;
    const int len = gdb_dbg->rec_len;
    if (len < ANNEX_POS || std::strncmp(p, "qXfer:features:read:", ANNEX_POS) != 0) return 1;
    int colon = -1;
    for (int i = ANNEX_POS; i < len && i - ANNEX_POS < ANNEX_COPY; ++i)
        if (p[i] == ':') {
            colon = i;
            break;
        }
    int comma = -1;
    for (int i = colon + 1; colon >= 0 && i < len; ++i)
        if (p[i] == ',') {
            comma = i;
            break;
        }
    unsigned long long offset = 0, length = 0;
    // An annex of more than 127 characters, one without its ":", or an offset or length that
    // is no number: a malformed read.
    if (colon < 0 || comma < 0 || !hex_field(p, colon + 1, comma, &offset) ||
        !hex_field(p, comma + 1, len, &length)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    char annex[ANNEX_COPY];
    std::memcpy(annex, p + ANNEX_POS, static_cast<size_t>(colon - ANNEX_POS));
    annex[colon - ANNEX_POS] = 0;
    // The reply holds "m" or "l" and the bytes: no more than the announced packet size.
    if (length > static_cast<unsigned long long>(RISCV_PACKET_SIZE - 1))
        length = RISCV_PACKET_SIZE - 1;
    const char* name = file_of_annex(annex);
    FILE* f = name != nullptr ? zor_ep_glb_fopen(name, "rb", TRUE) : nullptr;
    char* out = gdb_dbg->send_buf;
    if (f == nullptr) {
        zor_ep_glb_puts("NO xml file found!");
        cur().is_load_xml = 0;
        const size_t n = std::strlen(builtin_tdesc);
        out[0] = 'l';
        std::memcpy(out + 1, builtin_tdesc, n + 1);
        gdb_dbg->send_len = static_cast<int>(n + 1);
        return 1;
    }
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0) size = 0;
    const unsigned long long fsize = static_cast<unsigned long long>(size);
    unsigned long long take = 0;
    if (offset + length < fsize) {
        out[0] = 'm';
        take = length;
    } else {
        out[0] = 'l';
        take = offset < fsize ? fsize - offset : 0;
    }
    size_t got = 0;
    if (take > 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0)
        got = std::fread(out + 1, 1, static_cast<size_t>(take), f);
    std::fclose(f);
    out[1 + got] = 0;
    gdb_dbg->send_len = static_cast<int>(1 + got);
    return 1;
}

BOOL zor_ep_dbg_riscv_q(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    zor_ep_conf& c = cur();
    const char* p = gdb_dbg->rec_buf;
    const int len = gdb_dbg->rec_len;
    // The text after "q", NUL-terminated; a query that does not fit is none the handler knows.
    if (p == nullptr || len < 1 || len - 1 >= QUERY_COPY) return 1;
    char t[QUERY_COPY];
    std::memcpy(t, p + 1, static_cast<size_t>(len - 1));
    t[len - 1] = 0;
    auto follows = [&](const char* w) { return std::strncmp(t, w, std::strlen(w)) == 0; };

    if (follows("Supported")) {
        reply(gdb_dbg, c.ejtag_endian ? "Endian=1;PacketSize=bb7;qXfer:memory-map:read-;"
                                        "QStartNoAckMode+;qXfer:features:read+"
                                      : "Endian=0;PacketSize=bb7;qXfer:memory-map:read-;"
                                        "QStartNoAckMode+;qXfer:features:read+");
    } else if (same_nocase(t, "SYMBOL::")) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    } else if (follows("Size")) {
        c.max_packet_size = 0x3FFC;
        reply(gdb_dbg, "3ffc");
    } else if (follows("CRC")) {
        return zor_ep_dbg_riscv_qcrc(gdb_dbg);
    } else if (len == 2 && p[1] == 'C') {
        zor_ep_vendor_reply_word(gdb_dbg, "QC", static_cast<unsigned int>(c.current_tc_num + 1));
    } else if (same_nocase(t, "fThreadInfo")) {
        thread_list(gdb_dbg);
    } else if (same_nocase(t, "sThreadInfo")) {
        reply(gdb_dbg, "l");
    } else if (follows("ThreadExtraInfo,")) {
        const unsigned int n = zor_ep_get_str_int(t + 16, 0, len - 17);
        reply(gdb_dbg, static_cast<unsigned int>(c.current_tc_num) == n - 1 ? "52756e6e61626c65"
                                                                            : "426c6f636b6564");
    } else if (zor_ep_vendor_is_family(gdb_dbg)) {
        text v;
        if (zor_ep_vendor_load(&v, gdb_dbg))
            return zor_ep_vendor_run(vendor_rows, sizeof vendor_rows / sizeof vendor_rows[0], v,
                                     gdb_dbg, nullptr);
    } else if (follows("Xfer")) {
        return zor_ep_dbg_riscv_qxfer(gdb_dbg);
    }
    return 1;
}

BOOL zor_ep_dbg_riscv_y(gdb_cmd* gdb_dbg)
{
    return zor_ep_dbg_arm_y(gdb_dbg);
}

BOOL zor_ep_dbg_riscv_up_t(gdb_cmd* gdb_dbg)
{
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_riscv_up_h(gdb_cmd* gdb_dbg)
{
    return zor_ep_dbg_arm_up_h(gdb_dbg);
}

BOOL zor_ep_dbg_riscv_up_f(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    return 1;
}

BOOL zor_ep_dbg_riscv_dret(gdb_cmd* gdb_dbg)
{
    gdb_dbg->send_len = 0;
    return 1;
}

BOOL zor_ep_dbg_riscv_dmem(unsigned int, int)
{
    return 1;
}

BOOL zor_ep_dbg_riscv_imem(unsigned int, int)
{
    return 1;
}

BOOL zor_ep_dbg_riscv_l2mem(unsigned int, int)
{
    return 1;
}
