// Breakpoint and run-control commands.
#include "zor_ep_parse_run.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_console_in.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_elf.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_pending_hooks.h"  // the 8051 reset, the TAP set-up
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_rom.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"

namespace {

using ull = unsigned long long;

bool aarch64()
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

bool is_9316()
{
    return zor_ep_cur().cpu_type == 0x9316;
}

bool is_8051()
{
    return zor_ep_cur().is_8051 != 0;
}

// ---- the 8051 breakpoint list ------------------------------------------------------------------

// The longest argument line of the 8051 forms, and of each of its parts.
constexpr size_t kLine8051 = 128;
constexpr size_t kPart8051 = 50;

// The rest of the line without its blanks; false when it does not fit.
bool line_8051(FILE* fp, char* out, bool keep_blanks)
{
    char line[kLine8051 + 2] = {};
    (void)zor_ep_get_one_line(fp, line, sizeof line);
    if (std::strlen(line) > kLine8051) return false;
    size_t n = 0;
    for (const char* p = line; *p != '\0'; ++p)
        if ((keep_blanks && *p == ' ') || (*p != ' ' && *p != '\t' && *p != '\r')) out[n++] = *p;
    out[n] = '\0';
    return true;
}

// A ":" among the second to fourth characters.
const char* bank_colon(const char* t)
{
    for (int i = 1; i <= 3 && t[i - 1] != '\0'; ++i)
        if (t[i] == ':') return t + i;
    return nullptr;
}

unsigned int code_address(unsigned int offset, unsigned int tag)
{
    return 0xFF000000u | (tag << 16) | (offset & 0xFFFFu);
}

// The common bank below 0x8000, code bank 1 from there (with `bank1_line`).
unsigned int default_bank_tag(unsigned int offset, const char* bank1_line)
{
    if (offset < 0x8000) return 0;
    zor_ep_glb_puts(bank1_line);
    return 0x81;
}

// "b" and a bank number at an offset: the tag, with the lines of the breakpoint forms.
unsigned int numbered_bank_tag(unsigned int n, unsigned int offset, const char* bank1_line)
{
    if (offset < 0x8000) {
        zor_ep_glb_puts("Set to common bank default.");
        return 0;
    }
    if (n == 0) {
        zor_ep_glb_puts(bank1_line);
        return 0x81;
    }
    return (0x80 + n) & 0xFFu;
}

// The list edits hold the probe mutex: the watcher walks the list under it.
void add_8051(const AG_Bps& rec)
{
    zor_ep_dbg_r8051_pthread_mutex_lock();
    (void)zor_ep_link_8051_bp_create_nod(&pBhead, &rec);
    zor_ep_dbg_r8051_pthread_mutex_unlock();
}

BOOL set_bp_8051(FILE* fp, bool soft_cmd)
{
    static const char kFormat[] =
        "Error breakpoint address format. (eg, 0xff00000b c:0xba B1:8100 b02:0x8200 )";
    char text[kLine8051 + 1] = {};
    if (!line_8051(fp, text, false)) {
        zor_ep_glb_puts(kFormat);
        return TRUE;
    }
    unsigned int count = 1, adr = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned int a = 0;
        (void)std::sscanf(text, "%x,%x", &a, &count);
        adr = code_address(a, default_bank_tag(a & 0xFFFFu, "Set to code bank 1 default."));
    } else if (bank_colon(text) != nullptr) {
        char head[kPart8051 + 1] = {}, bank[kPart8051 + 1] = {};
        unsigned int offset = 0;
        const char* comma = std::strchr(text, ',');
        if (std::strlen(text) - (comma != nullptr ? std::strlen(comma) : 0) > kPart8051) {
            zor_ep_glb_puts(kFormat);
            return TRUE;
        }
        std::memcpy(head, text, std::strlen(text) - (comma != nullptr ? std::strlen(comma) : 0));
        if (comma != nullptr) (void)std::sscanf(comma + 1, "%x", &count);
        (void)std::sscanf(head, "%50[^:]:%x", bank, &offset);
        const char b0 = static_cast<char>(bank[0] | 0x20);
        if (b0 == 'c' && bank[1] == '\0') {
            adr = code_address(offset,
                               default_bank_tag(offset & 0xFFFFu, "Set to code bank 1 default."));
        } else if (b0 == 'b') {
            const unsigned int n = static_cast<unsigned>(std::strtoul(bank + 1, nullptr, 16));
            adr = code_address(offset, numbered_bank_tag(n & 0xFFu, offset & 0xFFFFu,
                                                         "Set to code bank 1 default."));
        } else {
            adr = offset;  // no space, no bank
        }
    } else if (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') {
        char name[kPart8051 + 1] = {};
        (void)std::sscanf(text, "%50[^,],%x", name, &count);
        unsigned int a = 0;
        const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
        if (ops.func_addr == nullptr || ops.func_addr(name, &a) != 1) {
            zor_ep_glb_printf("function \"%s\" not found.\n", text);
            return TRUE;
        }
        adr = a > 0xFFFFu ? a : code_address(a, a >= 0x8000 ? 0x81 : 0);
    } else {
        zor_ep_glb_puts(kFormat);
        return TRUE;
    }
    AG_Bps rec{};
    rec.type = 0;
    rec.enabled = 1;
    rec.Adr = adr;
    rec.rcount = count != 0 ? count : 1;
    rec.ocount = 1;
    rec.soft = soft_cmd && zor_ep_cur().r8051_codeMemoryWritable ? 1 : 0;
    add_8051(rec);
    return TRUE;
}

BOOL set_wp_8051(FILE* fp, bool read)
{
    const char* bad = read ? "Illigal address format. (eg. 0xff00000b ff00000b c:0ba B1:8100 )"
                           : "Illigal address format. (eg. 0xff00000b ff00000b c:0xba B1:8100 )";
    char line[kLine8051 + 1] = {};
    if (!line_8051(fp, line, true)) {
        zor_ep_glb_puts(bad);
        return TRUE;
    }
    char space[21] = {}, where[21] = {};
    const int got = std::sscanf(line, "%20s %20s", space, where);
    if (got < 1) return TRUE;
    AG_Bps rec{};
    rec.type = 2;
    rec.enabled = 1;
    rec.acc = read ? 1 : 2;
    rec.rcount = 1;
    rec.ocount = 1;
    const char s0 = static_cast<char>(space[0] | 0x20);
    if (got == 2 && (s0 == 'i' || s0 == 'x' || s0 == 'c')) {
        const char w = static_cast<char>(space[1] | 0x20);
        rec.tsize = w == 'w' ? 4 : w == 'h' ? 2 : 1;
        if (s0 == 'i') {
            rec.Adr = 0xF3000000u | (std::strtoul(where, nullptr, 16) & 0xFFu);
        } else {
            const unsigned int sp = s0 == 'x' ? 0x01u : 0xFFu;
            char bank[21] = {};
            unsigned int offset = 0, tag = 0;
            if (std::strchr(where, ':') == nullptr) {
                offset = static_cast<unsigned>(std::strtoul(where, nullptr, 16)) & 0xFFFFu;
                tag = default_bank_tag(offset, "Set to bank 1 default.");
            } else {
                (void)std::sscanf(where, "%20[^:]:%x", bank, &offset);
                offset &= 0xFFFFu;
                const char b0 = static_cast<char>(bank[0] | 0x20);
                if (b0 == 'c' && bank[1] == '\0') {
                    tag = default_bank_tag(offset, "Set to bank 1 default.");
                } else if (b0 == 'b') {
                    const unsigned int n =
                        static_cast<unsigned>(std::strtoul(bank + 1, nullptr, 16)) & 0xFFu;
                    tag = numbered_bank_tag(n, offset, "Set to bank 1 default.");
                } else {
                    zor_ep_glb_puts(bad);
                    return TRUE;
                }
            }
            rec.Adr = (sp << 24) | (tag << 16) | offset;
        }
    } else if (got == 2) {
        zor_ep_glb_puts(bad);
        return TRUE;
    } else {
        unsigned int a = 0, width = 1;
        const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
        if (ops.var_addr == nullptr || ops.var_addr(space, &a, &width) != 1) {
            zor_ep_glb_printf("Variable \"%s\" not found.\n", space);
            return TRUE;
        }
        rec.Adr = a;
        rec.tsize = width;
    }
    add_8051(rec);
    return TRUE;
}

// One breakpoint request through the dispatch layer: insert (`up`) or remove.
BOOL bp_request(const char* op, ull addr, bool wide, bool len2)
{
    char text[64];
    char reply[64] = {};
    gdb_cmd req{};
    req.rec_buf = text;
    req.rec_len = zor_ep_parse_bp_text(text, op, addr, wide, len2);
    req.send_buf = reply;
    return op[0] == 'Z' ? zor_ep_dbg_up_z(&req) : zor_ep_dbg_z(&req);
}

// The line of a breakpoint command: on the console with prompt_mes_show (or `always`), and in
// the log whenever the slot logs.
void bp_line(bool always, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void bp_line(bool always, const char* fmt, ...)
{
    const int slot = zor_ep_glb_cur_slot();
    const bool show = always || config[slot].prompt_mes_show;
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(slot, show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, fmt, ap);
    va_end(ap);
}

// The address argument of a setting command: a number (decimal unless prefixed for `bs`, hex
// for the others) or a symbol of the last ELF file. 0 without one; -1 for an unknown symbol.
int bp_address(FILE* fp, bool auto_base, ull* addr)
{
    zor_ep_arg t;
    if (t.next(fp) == 0) return 0;
    if (t.text[0] >= '0' && t.text[0] <= '9') {
        *addr = auto_base ? zor_ep_arg_auto(t.text) : zor_ep_arg_hex(t.text);
        return 1;
    }
    unsigned int a = 0;
    if (!zor_ep_elf_get_sym_addr(t.text, &a)) {
        if (auto_base) {
            if (zor_ep_cur().prompt_mes_show)
                bp_line(false, "%s is not a valid symbol, set breakpoint failed. \n", t.text);
        } else {
            bp_line(true, "%s is not a valid symbol, set breakpoint failed \n", t.text);
        }
        return -1;
    }
    *addr = a;
    return 1;
}

// Drops the record of `addr` from the planted list, or else from the disabled list.
void forget_bp(ull addr)
{
    zor_ep_conf& c = zor_ep_cur();
    const unsigned lo = static_cast<unsigned>(addr), hi = static_cast<unsigned>(addr >> 32);
    ZOR_BP_LINK* r = zor_ep_link_lookup(c.softbp_header, lo, 4, hi);
    if (r != nullptr) {
        zor_ep_link_del(&c.softbp_header, &r);
        return;
    }
    r = zor_ep_link_lookup(c.disable_bp_header, lo, 4, hi);
    if (r != nullptr) {
        zor_ep_link_del(&c.disable_bp_header, &r);
        if (c.disable_bp_num > 0) c.disable_bp_num--;
    }
}

// Hardware channels counted before the first hardware breakpoint.
bool hw_channels()
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.cpu_addr_bp_chs || c.data_addr_bp_chs || c.instr_addr_bp_chs) return true;
    if (!zor_ep_dbg_hw_bp_num()) return false;
    std::memset(c.dsu_pb_va, 0, sizeof c.dsu_pb_va);
    std::memset(c.dsu_db_va, 0, sizeof c.dsu_db_va);
    std::memset(c.dsu_ib_va, 0, sizeof c.dsu_ib_va);
    return true;
}

// The setting commands of MIPS, ARM and RISC-V slots.
// The kind of a setting command, which names its request and its line.
enum class bp_kind { soft, hard, hard2, watch, rwatch };

void set_line(bp_kind k, bool wide, ull addr)
{
    const unsigned hi = static_cast<unsigned>(addr >> 32), lo = static_cast<unsigned>(addr);
    switch (k) {
        case bp_kind::soft:
            bp_line(false, "Breakpoint set at address 0x%x \n", lo);
            break;
        case bp_kind::hard:
        case bp_kind::hard2:
            if (wide && k == bp_kind::hard)
                bp_line(false, "Hardware breakpoint set at address 0x%08x%08x \n", hi, lo);
            else
                bp_line(false, "Hardware breakpoint set at address 0x%x \n", lo);
            break;
        case bp_kind::watch:
            if (wide)
                bp_line(false, "Watchpoint set at address 0x%08x%08x \n", hi, lo);
            else
                bp_line(false, "Watchpoint set at address 0x%x \n", lo);
            break;
        case bp_kind::rwatch:
            if (wide)
                bp_line(false, "RWatchpoint set at address 0x%08x%08x \n", hi, lo);
            else
                bp_line(false, "RWatchpoint set at address 0x%x \n", lo);
            break;
    }
}

BOOL set_bp(FILE* fp, const char* op, bool auto_base, bp_kind kind, bool hbb)
{
    ull addr = 0;
    const int got = bp_address(fp, auto_base, &addr);
    if (got <= 0) return TRUE;
    if (op[1] != '0' && !hw_channels()) return FALSE;
    forget_bp(addr);
    const bool wide = aarch64();
    if (hbb && wide) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "This command is no supported by ARM AARCH64");
        return TRUE;
    }
    if (bp_request(op, addr, wide && !hbb, hbb || is_9316())) set_line(kind, wide, addr);
    return TRUE;
}

bool optional_arg(FILE* fp, bool auto_base, ull* addr)
{
    zor_ep_arg t;
    if (t.next(fp) == 0) return false;
    *addr = auto_base ? zor_ep_arg_auto(t.text) : zor_ep_arg_hex(t.text);
    return true;
}

}  // namespace

int zor_ep_parse_bp_text(char* out, const char* op, ull addr, bool wide, bool len2)
{
    int pos = 0;
    out[pos++] = op[0];
    out[pos++] = op[1];
    out[pos++] = ',';
    if (wide) {
        zor_ep_reg2buf(static_cast<unsigned>(addr >> 32), out + pos);
        pos += 8;
    }
    zor_ep_reg2buf(static_cast<unsigned>(addr), out + pos);
    pos += 8;
    out[pos++] = ',';
    out[pos++] = len2 ? '2' : '4';
    out[pos] = '\0';
    return pos;
}

BOOL zor_ep_parse_bs(FILE* file_hdl)
{
    if (is_8051()) return set_bp_8051(file_hdl, true);
    return set_bp(file_hdl, "Z0", true, bp_kind::soft, false);
}

BOOL zor_ep_parse_hb(FILE* file_hdl)
{
    if (is_8051()) return set_bp_8051(file_hdl, false);
    return set_bp(file_hdl, "Z1", false, bp_kind::hard, false);
}

BOOL zor_ep_parse_hbb(FILE* file_hdl)
{
    return set_bp(file_hdl, "Z1", false, bp_kind::hard2, true);
}

BOOL zor_ep_parse_wp(FILE* file_hdl)
{
    if (is_8051()) return set_wp_8051(file_hdl, false);
    return set_bp(file_hdl, "Z2", false, bp_kind::watch, false);
}

BOOL zor_ep_parse_wpr(FILE* file_hdl)
{
    if (is_8051()) return set_wp_8051(file_hdl, true);
    return set_bp(file_hdl, "Z3", false, bp_kind::rwatch, false);
}

BOOL zor_ep_parse_bc(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    if (is_8051()) {
        zor_ep_arg t;
        const int n = t.next(file_hdl);
        zor_ep_dbg_r8051_pthread_mutex_lock();
        if (n == 0) {
            zor_ep_link_8051_bp_delete_all_nod(&pBhead);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Clear All Breakpoint!\n");
        } else if (t.starts_nocase("0x")) {
            (void)zor_ep_link_8051_bp_delete_nod(&pBhead,
                                                 static_cast<unsigned>(zor_ep_arg_hex(t.text + 2)));
        } else {
            (void)zor_ep_link_8051_bp_delete_nod_index(
                &pBhead, static_cast<unsigned>(zor_ep_arg_auto(t.text)));
        }
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        return TRUE;
    }
    ull addr = 0;
    if (!optional_arg(file_hdl, true, &addr)) {
        zor_ep_dbg_clr_bp_all();
        bp_line(true, "Clear All Breakpoint!\n");
        return TRUE;
    }
    const unsigned lo = static_cast<unsigned>(addr), hi = static_cast<unsigned>(addr >> 32);
    if (zor_ep_link_lookup(c.softbp_header, lo, 4, hi) != nullptr) {
        if (!bp_request("z0", addr, aarch64(), is_9316())) return FALSE;
        bp_line(true, "Clear Breakpoint at 0x%x \n", lo);
        return TRUE;
    }
    ZOR_BP_LINK* d = zor_ep_link_lookup(c.disable_bp_header, lo, 4, hi);
    if (d != nullptr) {
        zor_ep_link_del(&c.disable_bp_header, &d);
        if (c.disable_bp_num > 0) c.disable_bp_num--;
        return TRUE;
    }
    bp_line(true, "Address 0x%x is not a breakpoint(please add '0x' before address) \n", lo);
    return TRUE;
}

namespace {

// The hardware removal of "hbc" and "rwatchc".
BOOL clear_hw(FILE* fp, bool instr_too)
{
    zor_ep_conf& c = zor_ep_cur();
    ull addr = 0;
    if (!optional_arg(fp, false, &addr)) {
        zor_ep_dbg_clr_hbp_all();
        return TRUE;
    }
    const unsigned lo = static_cast<unsigned>(addr), hi = static_cast<unsigned>(addr >> 32);
    const bool wide = aarch64();
    char reply[64] = {};
    gdb_cmd probe{};
    probe.send_buf = reply;
    if (instr_too && zor_ep_dbg_find_bp_entry_ib(c.dsu_ib_va, c.dsu_iba, c.instr_addr_bp_chs, lo,
                                                 &probe, hi) >= 0) {
        if (!bp_request("z1", addr, wide, is_9316())) return FALSE;
        if (wide)
            bp_line(false, "Hardware breakpoint address 0x%08x%08x cleared!\n", hi, lo);
        else
            bp_line(false, "Hardware breakpoint address 0x%x cleared!\n", lo);
        return TRUE;
    }
    if (zor_ep_dbg_find_bp_entry_db(c.dsu_db_va, c.dsu_dba, c.data_addr_bp_chs, lo, &probe, hi) >=
        0) {
        if (!bp_request(instr_too ? "z2" : "z3", addr, wide, is_9316())) return FALSE;
        bp_line(false,
                instr_too ? "Watchpoint address 0x%x cleared!\n"
                          : "RWatchpoint address 0x%x cleared!\n",
                lo);
        return TRUE;
    }
    bp_line(true, "Address 0x%x is not a hardware breakpoint \n", lo);
    return FALSE;
}

}  // namespace

BOOL zor_ep_parse_hbc(FILE* file_hdl)
{
    return clear_hw(file_hdl, true);
}

BOOL zor_ep_parse_wprc(FILE* file_hdl)
{
    return clear_hw(file_hdl, false);
}

BOOL zor_ep_parse_up_d(FILE* file_hdl)
{
    (void)file_hdl;
    if (is_8051()) {
        zor_ep_dbg_r8051_pthread_mutex_lock();
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        return TRUE;
    }
    zor_ep_conf& c = zor_ep_cur();
    while (c.softbp_header != nullptr) {
        ZOR_BP_LINK* tail = c.softbp_header;
        while (tail->next != nullptr) tail = tail->next;
        const ull addr = tail->addr_data;
        const unsigned lo = static_cast<unsigned>(addr);
        if (!bp_request("z0", lo, false, is_9316())) break;
        bp_line(false, "Breakpoint at address 0x%x  cleared.\n", lo);
        // A removal that left its record would come round again for ever.
        ZOR_BP_LINK* after = c.softbp_header;
        while (after != nullptr && after->next != nullptr) after = after->next;
        if (after == tail && after->addr_data == addr) break;
    }
    return TRUE;
}

BOOL zor_ep_parse_minus_b(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    ull addr = 0;
    if (!optional_arg(file_hdl, true, &addr)) {
        zor_ep_dbg_disable_bp_all();
        return TRUE;
    }
    const unsigned lo = static_cast<unsigned>(addr), hi = static_cast<unsigned>(addr >> 32);
    const ZOR_BP_LINK* r = zor_ep_link_lookup(c.softbp_header, lo, 4, hi);
    if (r == nullptr) {
        bp_line(true, "Address 0x%x is not enabled breakpoint, can't disable it\n", lo);
        return FALSE;
    }
    ZOR_BP_LINK* d = zor_ep_link_create(&c.disable_bp_header);
    if (d == nullptr) return FALSE;
    d->addr_data = r->addr_data;
    d->len = r->len;
    d->instr = r->instr;
    c.disable_bp_num++;
    if (!bp_request("z0", addr, false, false)) return FALSE;
    bp_line(false, "Breakpoint disabled at address 0x%x \n", lo);
    return TRUE;
}

BOOL zor_ep_parse_plus_b(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    ull addr = 0;
    if (!optional_arg(file_hdl, true, &addr)) {
        zor_ep_dbg_enable_bp_all();
        return TRUE;
    }
    const unsigned lo = static_cast<unsigned>(addr), hi = static_cast<unsigned>(addr >> 32);
    ZOR_BP_LINK* d = zor_ep_link_lookup(c.disable_bp_header, lo, 4, hi);
    if (d == nullptr) {
        bp_line(true, "Address 0x%x is not disabled breakpoint, can't enable it\n", lo);
        return FALSE;
    }
    if (!bp_request("Z0", addr, false, false)) return FALSE;
    bp_line(false, "Breakpoint enabled at address 0x%x \n", lo);
    zor_ep_link_del(&c.disable_bp_header, &d);
    if (c.disable_bp_num > 0) c.disable_bp_num--;
    return TRUE;
}

BOOL zor_ep_parse_bl(FILE* file_hdl)
{
    (void)file_hdl;
    const zor_ep_conf& c = zor_ep_cur();
    for (const ZOR_BP_LINK* r = c.softbp_header; r != nullptr; r = r->next)
        bp_line(false, "Breakpoint at address 0x%x , old instruction 0x%x \n",
                static_cast<unsigned>(r->addr_data), r->instr);
    for (const ZOR_BP_LINK* r = c.disable_bp_header; r != nullptr; r = r->next)
        bp_line(false, "Disabled Breakpoint at address 0x%x , old instruction 0x%x \n",
                static_cast<unsigned>(r->addr_data), r->instr);
    return TRUE;
}

BOOL zor_ep_parse_up_b(FILE* file_hdl)
{
    (void)file_hdl;
    if (is_8051()) {
        zor_ep_dbg_r8051_pthread_mutex_lock();
        (void)zor_ep_link_8051_bp_show_all(&pBhead);
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        return TRUE;
    }
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.prompt_mes_show) return TRUE;
#define out(fmt, a) zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, fmt, a)
    for (const ZOR_BP_LINK* r = c.softbp_header; r != nullptr; r = r->next)
        out("Software Breakpoint set at address 0x%x \n", static_cast<unsigned>(r->addr_data));
    for (unsigned i = 0; i < c.cpu_addr_bp_chs && i < 15; ++i)
        if (c.dsu_pb_va[i] == 1)
            out("Hardware breakpoint(PB) set at address 0x%x \n", c.dsu_pba[i]);
    for (unsigned i = 0; i < c.data_addr_bp_chs && i < 15; ++i)
        if (c.dsu_db_va[i] == 1)
            out("Hardware breakpoint(DB) set at address 0x%x \n", c.dsu_dba[i]);
    for (unsigned i = 0; i < c.instr_addr_bp_chs && i < 15; ++i)
        if (c.dsu_ib_va[i] == 1)
            out("Hardware breakpoint(IB) set at address 0x%x \n", c.dsu_iba[i]);
    return TRUE;
}

// ---- run control ---------------------------------------------------------------------------

unsigned int zor_ep_parse_pc_reg(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (c.is_riscv) return 32;
    if (c.is_mips) return 37;
    return aarch64() ? 32 : 15;
}

namespace {

BOOL send_one(BOOL (*entry)(gdb_cmd*), char letter)
{
    char text[2] = {letter, '\0'};
    std::vector<char> reply(8192, '\0');
    gdb_cmd req{};
    req.rec_buf = text;
    req.rec_len = 1;
    req.send_buf = reply.data();
    return entry(&req);
}

BOOL resume(void)
{
    zor_ep_conf& c = zor_ep_cur();
    return send_one(zor_ep_dbg_c, 'c') ? ((void)c, TRUE) : FALSE;
}

void show_pc(void)
{
    unsigned int v[2] = {};
    (void)zor_ep_gen_gdb_p(zor_ep_parse_pc_reg(), v);
}

bool is_cortex_m(unsigned int t)
{
    static constexpr unsigned int kParts[] = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27,
                                              0xC60, 0xD20, 0xD21, 0xD22, 0xD23};
    for (unsigned int p : kParts)
        if (p == t) return true;
    return false;
}

// Sets the PC (with its upper word on a core in AArch64 state).
BOOL set_pc(ull addr)
{
    return zor_ep_gen_gdb_up_p(zor_ep_parse_pc_reg(), static_cast<unsigned>(addr),
                               static_cast<unsigned>(addr >> 32));
}

// The address of "g", "gi" and "R": after "=" or from the first hex digit on the line.
// 0: none; 1: *addr set.
int run_address(FILE* fp, ull* addr)
{
    int ch;
    do {
        ch = std::getc(fp);
    } while (ch == ' ' || ch == '\t');
    if (ch == EOF || ch == '\n') {
        if (ch == '\n') std::fseek(fp, -1L, SEEK_CUR);
        return 0;
    }
    if (ch != '=') std::fseek(fp, -1L, SEEK_CUR);
    zor_ep_arg t;
    if (t.next(fp) == 0 || !zor_ep_is_hex(static_cast<unsigned char>(t.text[0]))) return 0;
    *addr = zor_ep_arg_hex_prefix(t.text);
    return *addr == 0xFFFFFFFFull ? 0 : 1;
}

// Flush, "c", and the "Run ..." line.
BOOL go(bool say_fail)
{
    (void)zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr);
    if (!resume()) {
        if (say_fail) zor_ep_glb_puts("Run program failed!");
        return FALSE;
    }
    zor_ep_glb_sleep(200);
    zor_ep_parse_result("Run ...\n");
    return TRUE;
}

// ---- 8051 run control ------------------------------------------------------------------------

// Stops the 8051 core and reads its registers, holding the probe mutex. The watcher's flag is
// set first, under the mutex: the watcher tests it with the mutex held, so no round of it runs
// the core again once the core was halted here.
void stop_8051(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    zor_ep_dbg_r8051_pthread_mutex_lock();
    if (zor_ep_parse_8051_watching()) StopRun = 1;
    if (ops.stop_running != nullptr)
        (void)ops.stop_running(static_cast<unsigned short>(c.r8051_clkperen & 0xFFFF));
    if (ops.get_regs != nullptr) ops.get_regs();
    zor_ep_dbg_r8051_pthread_mutex_unlock();
}

void show_stop_8051(void)
{
    const unsigned int pc = zor_ep_parse_8051_regs().nPC;
    const unsigned int space = pc >> 24, offset = pc & 0xFFFFu, tag = (pc >> 16) & 0xFFu;
    if (space != 0xFF && space != 0x01)
        zor_ep_glb_printf("Stop at 0x%02X \n", pc & 0xFFu);
    else if (offset >= 0x8000)
        zor_ep_glb_printf("Stop at B%02X:0x%04X \n", (tag - 0x80) & 0xFFu, offset);
    else
        zor_ep_glb_printf("Stop at C:0x%04X \n", offset);
}

// Code bank n through the OCDS register access (selected `enables` times).
void select_code_bank(unsigned int n, int enables)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    for (int i = 0; i < enables; ++i)
        if (ops.enable_nrr != nullptr) ops.enable_nrr();
    const unsigned int v = ops.nrr != nullptr ? ops.nrr(64, 0, 11, 1) : 0;
    if (ops.execute != nullptr) ops.execute(0x75, 0x94, static_cast<unsigned char>(n), v);
    zor_ep_parse_8051_regs().pagesel = static_cast<unsigned char>(n);
}

void set_pc_8051(unsigned int bank, unsigned int offset)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.set_pc != nullptr) ops.set_pc(offset & 0xFFFFu);
    if (bank != 0 && offset >= 0x8000)
        zor_ep_parse_result("PC set to code bank %d:0x%04x\n", bank, offset & 0xFFFFu);
    else
        zor_ep_parse_result("PC set to common bank:0x%04x\n", offset & 0xFFFFu);
}

// The address of "g" on an 8051 slot; false when the command ends without resuming.
bool g_address_8051(FILE* fp)
{
    int ch;
    do {
        ch = std::getc(fp);
    } while (ch == ' ' || ch == '\t');
    if (ch == EOF || ch == '\n') {
        if (ch == '\n') std::fseek(fp, -1L, SEEK_CUR);
        return true;
    }
    static const char kFailed[] = "Address specified failed, target will continue to run.";
    if (ch == '=') {
        zor_ep_arg t;
        if (t.next(fp) == 0) return true;
        const char* colon = bank_colon(t.text);
        if (std::isdigit(static_cast<unsigned char>(t.text[0])) ||
            (zor_ep_is_hex(static_cast<unsigned char>(t.text[0])) && colon == nullptr)) {
            set_pc_8051(0, static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text)));
            return true;
        }
        if (colon == nullptr) {
            zor_ep_glb_puts(kFailed);
            return true;
        }
        const unsigned int offset =
            static_cast<unsigned>(zor_ep_arg_hex_prefix(colon + 1)) & 0xFFFFu;
        const char b0 = static_cast<char>(t.text[0] | 0x20);
        if (b0 == 'c' && colon == t.text + 1) {
            if (offset < 0x8000)
                set_pc_8051(0, offset);
            else
                zor_ep_glb_puts(kFailed);
        } else if (b0 == 'b') {
            const unsigned int n =
                static_cast<unsigned>(zor_ep_arg_hex(
                    std::string(t.text + 1, static_cast<size_t>(colon - t.text - 1)).c_str())) &
                0xFFu;
            if (n == 0 && offset < 0x8000) {
                zor_ep_glb_puts("Code bank0(B0) equals the common bank(C).");
                set_pc_8051(0, offset);
            } else if (n == 0) {
                zor_ep_glb_puts(kFailed);
            } else if (offset >= 0x8000) {
                select_code_bank(n, 3);
                set_pc_8051(n, offset);
            } else {
                zor_ep_glb_puts("Bank number ignored.PC will be set within the common bank.");
                set_pc_8051(0, offset);
            }
        } else {
            zor_ep_glb_puts(kFailed);
        }
        return true;
    }
    if (ch == 'c' || ch == 'C' || ch == 'b' || ch == 'B') {
        std::fseek(fp, -1L, SEEK_CUR);
        zor_ep_arg t;
        (void)t.next(fp);
        const char* colon = std::strchr(t.text, ':');
        unsigned int n = 0, offset = 0;
        const bool c_form = (t.text[0] | 0x20) == 'c';
        if (colon == nullptr || (!c_form && colon == t.text + 1) ||
            (c_form && colon != t.text + 1) ||
            (!c_form && std::sscanf(t.text + 1, "%x:%x", &n, &offset) != 2)) {
            zor_ep_glb_puts("Unknown cmd.Try commands like: g c:0ef1 g=c:0ef1 g b1:8010 g=b1:8010");
            return false;
        }
        if (c_form) {
            set_pc_8051(0, static_cast<unsigned>(zor_ep_arg_hex_prefix(colon + 1)));
        } else {
            select_code_bank(n & 0xFFu, 2);
            set_pc_8051(n & 0xFFu, offset);
        }
        return true;
    }
    std::fseek(fp, -1L, SEEK_CUR);
    ull addr = 0;
    if (run_address(fp, &addr) == 1) set_pc_8051(0, static_cast<unsigned>(addr));
    return true;
}

}  // namespace

BOOL zor_ep_parse_stop(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    if (c.prompt_mes_show) zor_ep_glb_puts("Back to debug mode ...");
    unsigned int v[2] = {};
    if (c.is_mips) {
        (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
        (void)zor_ep_probe_mips_2debug(1);
        c.run = 0;
        if (zor_ep_gen_gdb_p(37, v)) zor_ep_parse_result("Stop at Address: 0x%08x!\n", v[0]);
    } else if (c.is_8051) {
        c.run = 0;
        stop_8051();
        // The watcher ends its clearing up before the console reaches the probe again: the
        // two would share the link otherwise.
        if (!zor_ep_parse_8051_wait_watcher_for(5000))
            zor_ep_glb_puts("Breakpoint polling did not end!");
        show_stop_8051();
    } else {
        // ARM cores and RISC-V harts stop through their back-end's halt (a running hart is
        // halted without a reset).
        (void)zor_ep_dbg_halt();
        c.run = 0;
        if (zor_ep_gen_gdb_p(zor_ep_parse_pc_reg(), v))
            zor_ep_parse_result("Stop at Address: 0x%08x!\n", v[0]);
    }
    zor_ep_cur().exec_unfinished = 0;
    return TRUE;
}

BOOL zor_ep_parse_step(FILE* file_hdl)
{
    char text[2] = "s";
    std::vector<char> reply(8192, '\0');
    gdb_cmd req{};
    req.rec_buf = text;
    req.rec_len = 1;
    req.send_buf = reply.data();
    if (!zor_ep_dbg_s(&req, INVALID_SOCKET)) return FALSE;
    zor_ep_glb_sleep(200);
    zor_ep_parse_result("step ...\n");
    (void)zor_ep_dbg_is_halted();
    if (!zor_ep_cur().is_8051) {
        show_pc();
        return TRUE;
    }
    zor_ep_arg t;
    unsigned long count = 1;
    if (t.next(file_hdl) > 0)
        count = t.starts_nocase("0x") ? std::strtoul(t.text + 2, nullptr, 16)
                                      : std::strtoul(t.text, nullptr, 10);
    for (unsigned long i = 1; i < count; ++i) {
        req.rec_len = 1;
        if (!zor_ep_dbg_s(&req, INVALID_SOCKET)) return FALSE;
        zor_ep_glb_sleep(50);
        zor_ep_parse_result("step ...\n");
        (void)zor_ep_dbg_is_halted();
    }
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.get_regs != nullptr) ops.get_regs();
    show_stop_8051();
    return TRUE;
}

BOOL zor_ep_parse_g(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051) {
        // One watcher at a time: a second one would run the core beside the first.
        if (zor_ep_parse_8051_watching()) {
            zor_ep_glb_puts("Breakpoint polling is running already! Use \"stop\" first.");
            return TRUE;
        }
        if (!g_address_8051(file_hdl)) return TRUE;
        if (pBhead != nullptr) {
            (void)zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr);
            StopRun = 0;
            const int err = zor_ep_parse_8051_start_watcher();
            if (err != 0)
                zor_ep_glb_printf("Create breakpoint polling thread error:%d\n", err);
            else
                zor_ep_parse_result("Breakpoint polling ...!\n");
            return TRUE;
        }
        if (!go(true)) return FALSE;
        c.interactive = 0;
        return TRUE;
    }
    ull addr = 0;
    if (run_address(file_hdl, &addr) == 1 && !set_pc(addr)) return FALSE;
    if (!c.is_mips && !c.is_riscv && is_cortex_m(c.cpu_type)) {
        unsigned int v[2] = {};
        if (zor_ep_gen_gdb_p(25, v)) (void)zor_ep_gen_gdb_up_p(25, v[0] | (1u << 24), 0);
    }
    if (!go(true)) return FALSE;
    zor_ep_cur().interactive = 0;
    return TRUE;
}

BOOL zor_ep_parse_gi(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    ull addr = 0;
    const BOOL ok = run_address(file_hdl, &addr) == 1
                        ? set_pc(addr)
                        : zor_ep_gen_gdb_up_p(37, c.file_load_entry, 0);
    if (!ok) return FALSE;
    if (!go(false)) return FALSE;
    std::memcpy(zor_ep_cur().prompt, "gi>", 3);
    zor_ep_cur().interactive = 1;
    return TRUE;
}

BOOL zor_ep_parse_r(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    ull addr = 0;
    const unsigned int pc =
        run_address(file_hdl, &addr) == 1 ? static_cast<unsigned>(addr) : c.file_load_entry;
    if (!zor_ep_gen_gdb_up_p(37, pc, 0)) return FALSE;
    return go(false);
}

BOOL zor_ep_parse_si(FILE* file_hdl)
{
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    return zor_ep_dbg_si_nomem(static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text)));
}

namespace {

// The first initialisation of a MIPS slot that becomes current.
BOOL mips_first_use(int n)
{
    zor_ep_conf& s = config[n];
    if (s.init_times != 0) return TRUE;
    (void)zor_ep_parse_conf(n, &s, 0);
    (void)zor_ep_probe_fmwr_init();
    zor_ep_probe_mips_polling_en();
    (void)zor_ep_probe_mips_get_dma();
    if (s.cpu_type != 15 && !s.dma_control) {
        (void)zor_ep_probe_mips_2debug(0);
        zor_ep_dbg_inv_bp_all();
        if (!zor_ep_dbg_hw_bp_num()) return FALSE;
    }
    s.init_times++;
    return TRUE;
}

void polling_for_old(const zor_ep_conf& old)
{
    if (old.cpu_type == 15 || (!old.run && !old.dma_control))
        zor_ep_probe_mips_polling_disa();
    else
        zor_ep_probe_mips_polling_en();
}

}  // namespace

BOOL zor_ep_parse_tap_select(FILE* file_hdl)
{
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    const int n = static_cast<int>(zor_ep_arg_auto(t.text));
    const int old = acc_num;
    zor_ep_conf& o = config[old];
    if (n == old) return TRUE;
    if (n < 0 || n > o.config_num - 1 || n > 3) {
        zor_ep_glb_puts(
            "The config or tap number exceed the max config/tap number !  The first config "
            "number is 0.");
        return TRUE;
    }
    zor_ep_conf& s = config[n];
    if (o.is_mips) polling_for_old(o);
    if (o.is_mips && s.is_mips) {
        if (o.tap_ir_len_set) {
            o.tap_num = static_cast<int>(o.acc_tap_num) - 1;
            (void)zor_ep_probe_tap_para_init();
        }
        acc_num = n;
        (void)zor_ep_probe_tap_sel(static_cast<int>(s.acc_tap_num) - 1);
        if (!mips_first_use(n)) return FALSE;
    } else if (s.is_mips) {
        acc_num = n;
        (void)zor_ep_probe_tap_set_mode();
        if (!mips_first_use(n)) return FALSE;
    } else {
        acc_num = n;
        // From a MIPS slot the chain is set up for that slot's family: it is set up again, for
        // the chain's TAP count and with this slot's IR lengths, before this slot's debug unit
        // is reached.
        if (o.is_mips) {
            int taps = o.tap_total_num;
            if (!zor_ep_probe_tap_init(&taps, s.tap_ir_len) && !o.arm_swd_en)
                (void)zor_ep_parse_tap_err(&taps);
        }
        (void)zor_ep_probe_tap_set_mode();
        if (s.init_times == 0 && zor_ep_dbg_init(1)) s.init_times++;
    }
    // The console goes with its script position and its command log.
    s.prompt_mode = 1;
    s.counter_script = o.counter_script;
    s.exec_unfinished = o.exec_unfinished;
    s.exec_loc = o.exec_loc;
    s.cmd_loc = o.cmd_loc;
    s.file_hdl_log = o.file_hdl_log;
    s.bus_cmd[0] = '\0';
    o.prompt_mode = 0;
    acc_num = old;
    (void)zor_ep_probe_tap_set_mode();
    if (o.is_mips && !s.is_mips) (void)zor_ep_probe_tap_sel(static_cast<int>(o.acc_tap_num) - 1);
    return TRUE;
}

BOOL zor_ep_parse_rt(void)
{
    const int before = acc_num;
    zor_ep_parse_result("Reset target processor!\n");
    zor_ep_cur().init_times = 2;
    zor_ep_probe_mips_polling_disa();
    (void)zor_ep_probe_rst_board();
    (void)zor_ep_probe_rst_probe();
    (void)zor_ep_probe_rst_jtag();
    (void)zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
    const int slots = config[before].config_num;
    acc_num = 0;
    for (int s = 0; s < slots && s < 4; ++s) config[s].init_times = 2;
    zor_ep_conf& z = config[0];
    int taps = 0;
    if (!z.is_mips) {
        z.init_times = 0;
        (void)zor_ep_probe_tap_init(&taps, z.tap_ir_len);
    } else if (!zor_ep_probe_tap_det(&taps)) {
        if (!zor_ep_probe_target_reset_unactive())
            zor_ep_glb_puts(
                "Target reset is tied to low , please check the connection or the target board "
                "reset signal !");
        zor_ep_glb_puts("Error 2 : TAP detection failed !");
        zor_ep_glb_outf(0, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "TAP detecte failed !\n");
        (void)zor_ep_probe_rst_board();
        zor_ep_glb_puts("Detect TAP again after reset target board !");
        if (!zor_ep_probe_tap_det(&taps)) {
            (void)zor_ep_glb_exit(0);
            return FALSE;
        }
    }
    if (!zor_ep_dbg_init(1)) return FALSE;
    acc_num = before;
    return TRUE;
}

BOOL zor_ep_parse_rp(void)
{
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_parse_result("Reset target processor!\n");
    if (c.is_riscv) {
        // DTM resets, then the halt with reset-halt allowed (the back-end's reset entry).
        (void)zor_ep_dbg_rst_target(1);
    } else if (c.is_8051) {
        (void)zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
        zor_ep_probe_rst_8051_target();
        const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
        if (ops.get_regs != nullptr) ops.get_regs();
    } else if (c.is_mips) {
        zor_ep_probe_mips_polling_disa();
        zor_ep_glb_sleep(100);
        (void)zor_ep_probe_rst_target(3);
        zor_ep_glb_sleep(200);
        // The handler's mailbox area starts empty.
        std::vector<unsigned int> zeros(128, 0);
        spp_sec_tp sec{ZOR_EP_PROBE_MEM_BASE, zeros.data(), 128, TRUE};
        (void)zor_ep_pc_dr_wr_addr_inc(&sec);
        (void)zor_ep_probe_mips_2debug(0);
        zor_ep_glb_sleep(100);
    } else {
        // ARM: core and system reset through the back-end, then the JTAG side comes back for
        // the slot and its debug unit is brought up again without a further reset.
        (void)zor_ep_dbg_rst_target(3);
        (void)zor_ep_probe_rst_jtag();
        (void)zor_ep_probe_rst_probe();
        (void)zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
        c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
        (void)zor_ep_probe_tap_para_init();
        if (c.fpga_ver > 47)
            for (int s = acc_num + 1; s < 4; ++s)
                std::memcpy(config[s].tap_ir_len, config[0].tap_ir_len,
                            sizeof config[s].tap_ir_len);
        (void)zor_ep_probe_tap_set_mode();
        (void)zor_ep_dbg_init(0);
        // The bring-up of a slot already up leaves an A/R core running out of its reset while
        // the slot counts it as halted (its registers would then time out): the core is
        // halted at its reset state, as the M-profile reset leaves it.
        (void)zor_ep_dbg_halt();
        c.run = 0;
    }
    return TRUE;
}

BOOL zor_ep_parse_rph(void)
{
    zor_ep_parse_result("Reset pheriphrals!\n");
    zor_ep_probe_mips_polling_disa();
    zor_ep_glb_sleep(100);
    (void)zor_ep_probe_rst_target(2);
    zor_ep_glb_sleep(300);
    return TRUE;
}

BOOL zor_ep_parse_info(FILE* file_hdl)
{
    const zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) {
        zor_ep_glb_puts("Please add Address & Value like this: info core!");
        return TRUE;
    }
    if (zor_ep_parse_same_word(t.text, "core")) {
        if (c.is_mips) return TRUE;
        // The identification report of the slot's core, in a record of its own.
        _arm_ap_reg core{};
        core.ap_num = c.arm_ap_cur_num;
        core.dbgbase = c.arm_ap_dbgbase;
        core.ctibase = c.arm_ap_ctibase;
        return zor_ep_probe_arm_ap_mem_info(&core);
    }
    if (zor_ep_parse_same_word(t.text, "threads") || zor_ep_parse_same_word(t.text, "thread")) {
        if (c.cpu_type == 0x4034 && c.vpe_num > 1) {
            if (c.tc_num >= 2)
                zor_ep_glb_printf("There are %d Threads!\n", c.tc_num);
            else
                zor_ep_glb_puts("There is only 1 Thread!");
            zor_ep_glb_printf("Now Thread %d is active!\n", c.current_tc_num + 1);
        } else {
            zor_ep_glb_puts("Thread is not Supported in this Core!");
        }
        return TRUE;
    }
    zor_ep_glb_puts("Now support: \"info core\" or \"info threads!");
    return TRUE;
}

BOOL zor_ep_parse_thread(FILE* file_hdl)
{
    const zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    const ull n = zor_ep_arg_hex(t.text);
    if (n > static_cast<ull>(c.tc_num < 0 ? 0 : c.tc_num)) {
        zor_ep_glb_puts("tc number is error!");
        return TRUE;
    }
    zor_ep_glb_printf("Switch to thread %d\n", static_cast<int>(n));
    char text[4] = {'H', 'g', (n >= 2 && n <= 4) ? static_cast<char>('0' + n) : '1', '\0'};
    char reply[64] = {};
    gdb_cmd req{};
    req.rec_buf = text;
    req.rec_len = 3;
    req.send_buf = reply;
    (void)zor_ep_dbg_up_h(&req);
    return TRUE;
}

BOOL zor_ep_parse_mon_mem(FILE* file_hdl)
{
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    const unsigned int addr = static_cast<unsigned>(zor_ep_arg_auto(t.text));
    unsigned int mask = 0;
    zor_ep_arg b;
    while (b.next(file_hdl) > 0) {
        const ull bit = zor_ep_arg_auto(b.text);
        if (bit > 31) {
            zor_ep_glb_printf("Bit %llu is not a bit of a word (0 to 31)!\n", bit);
            return TRUE;
        }
        mask |= 1u << bit;
    }
    if (mask == 0) mask = 0xFFFFFFFFu;
    unsigned int ref = 0;
    if (!zor_ep_gen_gdb_m(addr, 4, &ref)) return TRUE;
    for (;;) {
        // A key typed (or the end of input) ends the watch as well.
        if (kbhit()) {
            const int ch = std::getchar();
            (void)ch;
            return TRUE;
        }
        unsigned int v = 0;
        if (!zor_ep_gen_gdb_m(addr, 4, &v)) return TRUE;
        if (((v ^ ref) & mask) == 0) continue;
        ref = v;
        if (zor_ep_cur().prompt_mes_show) {
            zor_ep_glb_puts("data changed !");
            zor_ep_glb_puts("If you want to continue monitor or not? y or n");
        }
        const int ch = std::getchar();
        if (ch == 'n' || ch == EOF) return TRUE;
        if (ch == 'y') {
            if (!zor_ep_gen_gdb_m(addr, 4, &ref)) return TRUE;
        }
    }
}
