// The target description, the "Y" packets and "T" and "H" of a MIPS slot (see
// zor_ep_dbg_mips_tdesc.h).
#include "zor_ep_dbg_mips_tdesc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

namespace {

constexpr int kXferPrefix = 20;  // "qXfer:features:read:"
constexpr unsigned int kTlbWords = 128;

zor_ep_conf& cur()
{
    return config[acc_num];
}

bool same_nocase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// `n` characters of `p` equal `word` (lower case) in any case.
bool at_nocase(const char* p, int avail, const char* word)
{
    const int n = static_cast<int>(std::strlen(word));
    if (avail < n) return false;
    for (int i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(p[i])) != word[i]) return false;
    return true;
}

// ---- the description files --------------------------------------------------------------------

struct xml_row {
    const char* annex;
    unsigned int cpus[8];  // 0 ends the list; an empty list stands for every other core
    const char* file;
};
constexpr xml_row kXmlRows[] = {
    {"target.xml", {0x4034, 0x4000}, "./XML/mips-target.xml"},
    {"target.xml", {}, "./XML/zor-target.xml"},
    {"mips-cpu.xml", {0x9316}, "./XML/mips-cpu-9316.xml"},
    {"mips-cpu.xml", {}, "./XML/mips-cpu.xml"},
    {"mips-cp0.xml", {0x9316}, "./XML/mips-cp0-9316.xml"},
    {"mips-cp0.xml", {0x9460}, "./XML/mips-cp0-9461.xml"},
    // The 9480 has no file of its own; its reply is laid out as the 9470's (134 words, no
    // cache-control registers), and without a cp0 feature GDB refuses the whole description.
    {"mips-cp0.xml", {0x9470, 0x9480}, "./XML/mips-cp0-9470.xml"},
    {"mips-cp0.xml", {0x9471, 0x9571, 0x9580}, "./XML/mips-cp0-9571.xml"},
    {"mips-cp0.xml", {0x9481, 0x9581}, "./XML/mips-cp0-9581.xml"},
    {"mips-cp0.xml", {0x4000, 0x401C, 0x4024, 0x4074}, "./XML/mips-cp0-4k.xml"},
    {"mips-cp0.xml", {0x4034}, "./XML/mips-cp0-34k.xml"},
    {"mips-fpu.xml", {0x9481, 0x9581}, "./XML/mips-fpu.xml"},
    {"mips-fpu.xml",
     {0x9316, 0x9460, 0x9470, 0x9471, 0x9480, 0x9571, 0x9580},
     "./XML/mips-nofpu.xml"},
};

// Appends `n` bytes as binary data ('#', '$', '}' and '*' escaped by '}' and the byte XOR
// 0x20) and returns the new length.
int put_binary(char* out, int len, const char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char b = data[i];
        if (b == '#' || b == '$' || b == '}' || b == '*') {
            out[len++] = '}';
            out[len++] = static_cast<char>(b ^ 0x20);
        } else {
            out[len++] = b;
        }
    }
    return len;
}

unsigned long hex_until(const char* p, const char* end, char stop, const char** next)
{
    unsigned long v = 0;
    while (p < end && *p != stop) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d == ZOR_EP_NOT_HEX) break;
        v = (v << 4) | static_cast<unsigned long>(d);
        if (v > 0xFFFFFFFFul) v = 0xFFFFFFFFul;
        ++p;
    }
    *next = p;
    return v;
}

// ---- "Y" packets ------------------------------------------------------------------------------

// A hexadecimal number of at most 8 digits after an optional "0x"; 0 when none.
unsigned int imem_hex(const char* p, const char* end)
{
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    unsigned int v = 0;
    for (int i = 0; i < 8 && p < end; ++i, ++p) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d == ZOR_EP_NOT_HEX) break;
        v = (v << 4) | static_cast<unsigned int>(d);
    }
    return v;
}

BOOL y_tlb(gdb_cmd* req)
{
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_OPTION_WORD, 0, ZOR_EP_PMEM_CMD_WORD,
                                ZOR_EP_MIPS_CMD_TLB_DUMP);
    const long reads = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    if (reads >= TM_OUT_MAX) {
        (void)zor_ep_dbg_mips_mbox_clear();
        const zor_ep_mips_wait w = zor_ep_dbg_mips_tm_out_state(ZOR_EP_MIPS_CMD_TLB_DUMP, reads, 0);
        // After the automatic reset the dump did not happen: say so.
        if (w == ZOR_EP_MIPS_TARGET_RESET) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return w != ZOR_EP_MIPS_DEAD;
    }
    unsigned int words[kTlbWords] = {};
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words, kTlbWords, FALSE};
    const BOOL read = zor_ep_probe_wr_addr_inc(&sec);
    (void)zor_ep_dbg_mips_mbox_clear();
    if (!read) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    int len = 0;
    for (unsigned int i = 0; i < kTlbWords / 2; ++i)
        len += std::snprintf(req->send_buf + len, 32, "%02uH:%08x;L:%08x;", i, words[2 * i],
                             words[2 * i + 1]);
    req->send_len = len;
    return 1;
}

BOOL y_imem(gdb_cmd* req, const char* p, const char* end)
{
    if (end - p < 2 || p[1] != ':') return 1;  // nothing of its own: the empty reply
    const bool rd = p[0] == 'r' || p[0] == 'R';
    const bool wr = p[0] == 'w' || p[0] == 'W';
    if (!rd && !wr) return 1;
    const unsigned int addr = imem_hex(p + 2, end);
    if (rd) {
        unsigned int v = 0;
        if (!zor_ep_dbg_imem_rd(addr, 4, &v)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        char text[12];
        std::snprintf(text, sizeof text, "%08x", v);
        std::memcpy(req->send_buf, text, 9);
        req->send_len = 8;
        return 1;
    }
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    const unsigned int value = eq != nullptr ? imem_hex(eq + 1, end) : 0;
    zor_ep_dbg_mes(req, zor_ep_dbg_imem_wr(addr, 4, value) ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

struct mc_mode {
    const char* word;
    int attrib;
    const char* text;
};
// Tried in order; "wr" and anything not listed give mode 0.
constexpr mc_mode kMcModes[] = {
    {"wer", 1, "Write Before ERS!"},
    {"ro", 2, "Read Only!"},
    {"pwe", 3, "Write Limited!"},
    {"non", 4, "Can't be accessible!"},
};
constexpr const char* kMcWrite = "Write & Read!";

const char* mc_mode_text(int attrib)
{
    for (const mc_mode& m : kMcModes)
        if (m.attrib == attrib) return m.text;
    return kMcWrite;
}

// A "Ymc" whose fields do not parse: refused, the client kept.
BOOL malformed(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

BOOL y_mc(gdb_cmd* req, const char* p, const char* end)
{
    unsigned long long base = 0, top = 0;
    for (;; ++p) {
        if (p >= end) return malformed(req);
        if (*p == ',') break;
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d == ZOR_EP_NOT_HEX) return malformed(req);
        base = ((base << 4) | static_cast<unsigned>(d)) & 0xFFFFFFFFull;
    }
    ++p;
    char ended = '\0';
    for (; p < end; ++p) {
        if (*p == ':' || *p == ',') {
            ended = *p++;
            break;
        }
        const int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d == ZOR_EP_NOT_HEX) return malformed(req);
        top = ((top << 4) | static_cast<unsigned>(d)) & 0xFFFFFFFFull;
    }
    if (base >= top) {
        zor_ep_glb_puts("please check the range: Base address < Top address!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    int attrib = 0;
    if (ended == ',')
        for (const mc_mode& m : kMcModes)
            if (at_nocase(p, static_cast<int>(end - p), m.word)) {
                attrib = m.attrib;
                break;
            }

    zor_ep_conf& c = cur();
    ZOR_ADDR_LINK* same = nullptr;
    for (ZOR_ADDR_LINK* n = c.mc_header; n != nullptr; n = n->next)
        if (n->addr_base == base && n->addr_top == top) same = n;
    if (same == nullptr) {
        for (const ZOR_ADDR_LINK* n = c.mc_header; n != nullptr; n = n->next) {
            if ((base <= n->addr_base && n->addr_base < top) ||
                (base < n->addr_top && n->addr_top <= top)) {
                zor_ep_glb_printf(
                    "Address region base : 0x%08x ~ 0x%08x covered the MC region in cfg file!\n",
                    static_cast<unsigned>(base), static_cast<unsigned>(top));
                zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
                return 1;
            }
        }
        same = zor_ep_addrlink_create(&c.mc_header);
        if (same == nullptr) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        same->addr_base = base;
        same->addr_top = top;
        same->acc_mode = 1;
    }
    same->attrib = attrib;
    zor_ep_glb_printf("Set MC region base: 0x%08x ~ 0x%08x ", static_cast<unsigned>(base),
                      static_cast<unsigned>(top));
    zor_ep_glb_puts(mc_mode_text(attrib));
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

}  // namespace

const char zor_ep_dbg_mips_builtin_xml[] =
    "<?xml version=\"1.0\"?>\n\t"
    "<!-- Built-in description of a MIPS core: the driver found no description file. -->\n\t\n\t"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n\t"
    "<target>\n\t"
    "<architecture>mips</architecture>\n\t"
    "</target>\n\t";

const char* zor_ep_dbg_mips_xml_file(const char* annex, unsigned int cpu_type)
{
    for (const xml_row& r : kXmlRows) {
        if (!same_nocase(annex, r.annex)) continue;
        if (r.cpus[0] == 0) return r.file;
        for (unsigned int cpu : r.cpus)
            if (cpu != 0 && cpu == cpu_type) return r.file;
    }
    return nullptr;
}

BOOL zor_ep_dbg_mips_qxfer(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    const char* p = req->rec_buf + std::min(req->rec_len, kXferPrefix);
    const char* end = req->rec_buf + req->rec_len;
    char annex[64];
    size_t an = 0;
    while (p < end && *p != ':' && an + 1 < sizeof annex) annex[an++] = *p++;
    annex[an] = '\0';
    const bool annex_whole = p < end && *p == ':';
    if (annex_whole) ++p;
    const unsigned long offset = hex_until(p, end, ',', &p);
    if (p < end && *p == ',') ++p;
    // The reply, escaped, must fit the reply area: at most two characters a byte, and "m".
    const unsigned long room = static_cast<unsigned long>(ZOR_EP_GDB_REPLY_AREA - 2) / 2;
    const unsigned long length = std::min(hex_until(p, end, '\0', &p), room);

    const char* name = annex_whole ? zor_ep_dbg_mips_xml_file(annex, c.cpu_type) : nullptr;
    FILE* fp = name != nullptr ? zor_ep_glb_fopen(name, "rb", TRUE) : nullptr;
    if (fp == nullptr) {
        zor_ep_glb_puts("NO xml file found!");
        c.is_load_xml = 0;
        req->send_buf[0] = 'l';
        req->send_len = put_binary(req->send_buf, 1, zor_ep_dbg_mips_builtin_xml,
                                   std::strlen(zor_ep_dbg_mips_builtin_xml));
        return 1;
    }
    long size = 0;
    if (std::fseek(fp, 0, SEEK_END) == 0) size = std::max(0L, std::ftell(fp));
    const unsigned long usize = static_cast<unsigned long>(size);
    const bool more = offset + length < usize;
    const unsigned long take = offset >= usize ? 0 : std::min(length, usize - offset);
    req->send_buf[0] = more ? 'm' : 'l';
    int len = 1;
    char chunk[4096];
    unsigned long done = 0;
    if (take != 0 && std::fseek(fp, static_cast<long>(offset), SEEK_SET) == 0) {
        while (done < take) {
            const size_t want = static_cast<size_t>(std::min<unsigned long>(take - done, 4096));
            const size_t got = std::fread(chunk, 1, want, fp);
            if (got == 0) break;
            len = put_binary(req->send_buf, len, chunk, got);
            done += got;
        }
    }
    std::fclose(fp);
    req->send_len = len;
    return 1;
}

BOOL zor_ep_dbg_mips_y(gdb_cmd* req)
{
    if (zor_ep_dbg_mips_tck_guard(req)) return 1;
    const char* p = req->rec_buf + 1;
    const char* end = req->rec_buf + std::max(req->rec_len, 1);
    const int avail = static_cast<int>(end - p);
    if (req->rec_len == 4 && at_nocase(p, avail, "tlb")) return y_tlb(req);
    if (at_nocase(p, avail, "imem")) return y_imem(req, p + 4, end);
    if (req->rec_len == 10 && at_nocase(p, avail, "acctlbmap")) {
        cur().tlb_mapped_address_protect = false;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (req->rec_len == 10 && at_nocase(p, avail, "prttlbmap")) {
        cur().tlb_mapped_address_protect = true;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (at_nocase(p, avail, "mc")) return y_mc(req, p + 2, end);
    // A word this driver does not know: the empty reply, as for any unknown packet.
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    zor_ep_glb_show(cur().dbg_mes_show, "received a error packet for Y packet !");
    return 1;
}

BOOL zor_ep_dbg_mips_up_t(gdb_cmd* req)
{
    if (zor_ep_dbg_mips_tck_guard(req)) return 1;
    long n = 0;
    for (int i = 1; i < req->rec_len && req->rec_buf[i] >= '0' && req->rec_buf[i] <= '9'; ++i)
        n = std::min(n * 10 + (req->rec_buf[i] - '0'), 1000000L);
    zor_ep_dbg_mes(req, n <= cur().tc_num ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

BOOL zor_ep_dbg_mips_up_h(gdb_cmd* req)
{
    if (zor_ep_dbg_mips_tck_guard(req)) return 1;
    zor_ep_conf& c = cur();
    req->send_len = 0;
    if (req->rec_len < 2) return 1;
    // The thread number from the packet's third character (a "-" makes it negative).
    long n = 0;
    bool neg = false;
    for (int i = 2; i < req->rec_len; ++i) {
        const char ch = req->rec_buf[i];
        if (i == 2 && ch == '-') {
            neg = true;
            continue;
        }
        if (ch < '0' || ch > '9') break;
        n = std::min(n * 10 + (ch - '0'), 1000000L);
    }
    if (neg) n = -n;
    const unsigned char op = static_cast<unsigned char>(req->rec_buf[1]);
    if (op >= 'g') {
        if (n > 256) n = 1;
        if (n <= 0) {  // 0 (and -1, every thread): the thread the core stopped in
            c.tc_num_g = c.current_tc_num;
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
            return 1;
        }
        // A thread that does not exist is refused before anything is selected.
        if (n > c.tc_num) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        c.tc_num_g = static_cast<int>(n - 1);
        if (!zor_ep_dbg_mips_chg_tc_num(static_cast<int>(n - 1))) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 0;
        }
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    const int rest = req->rec_len - 1;
    if ((rest == 3 && at_nocase(req->rec_buf + 1, rest, "c-1")) ||
        (rest == 2 && at_nocase(req->rec_buf + 1, rest, "c0"))) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (op >= 'C') {
        if (n < 1 || n > c.tc_num) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        c.tc_num_ori = c.current_tc_num;
        c.current_tc_num = static_cast<int>(n - 1);
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    }
    return 1;
}
