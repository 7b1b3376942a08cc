// Target memory, IMEM and CPU register commands.
#include "zor_ep_parse_mem.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_reg.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

namespace {

using ull = unsigned long long;

// The debug handler's command of a break-in: save the registers and say so in the done word.
constexpr unsigned int kHandlerBreakIn = 1;

// Puts the slot's access mode flags back as they were when the command began.
struct mode_guard {
    int slot;
    BOOL secure;
    BOOL normal;
    mode_guard()
        : slot(acc_num),
          secure(config[acc_num].arm_secure_access),
          normal(config[acc_num].normal_memory_mode)
    {
    }
    ~mode_guard()
    {
        config[slot].arm_secure_access = secure;
        config[slot].normal_memory_mode = normal;
    }
    mode_guard(const mode_guard&) = delete;
    mode_guard& operator=(const mode_guard&) = delete;
};

// The 8051 space word ("ewx", "mbc", ...) of the command running on an 8051 slot; none for
// the plain words.
const char* g_space_cmd = nullptr;

const char* space_cmd()
{
    return g_space_cmd != nullptr ? g_space_cmd : "ew";
}

bool in_probe_mem(ull a)
{
    return a >= ZOR_EP_PROBE_MEM_BASE && a <= ZOR_EP_PROBE_MEM_LAST;
}

bool big()
{
    return zor_ep_cur().ejtag_endian;
}

bool aarch64()
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

BOOL queued_read(const char* kind, ull addr, int len, unsigned int* out)
{
    return zor_ep_parse_queued_read(kind, addr, len, out);
}

BOOL read_at(ull addr, int len, unsigned int* v, int loc)
{
    if (loc == 1) return zor_ep_dbg_imem_rd(static_cast<unsigned>(addr), len, v);
    if (zor_ep_parse_queue_on()) return queued_read("mwaddr", addr, len, v);
    return zor_ep_gen_gdb_m(addr, len, v);
}

BOOL write_at(ull addr, int len, unsigned int v, int loc)
{
    // IMEM writes are never queued: the handler's lists reach ordinary memory only.
    if (loc == 1) return zor_ep_dbg_imem_wr(static_cast<unsigned>(addr), len, v);
    return zor_ep_gen_gdb_up_m(addr, len, v);
}

// Read-modify-write of a byte or half-word inside its aligned word.
BOOL merge_write(ull addr, int len, unsigned int value, int loc)
{
    const ull aligned = addr & ~3ull;
    const unsigned a = static_cast<unsigned>(addr & 3);
    if (len == 2 && a == 3) {
        // The half-word spans two words: its two bytes are merged one by one.
        const unsigned lo = value & 0xFF, hi = (value >> 8) & 0xFF;
        return merge_write(addr, 1, big() ? hi : lo, loc) &&
               merge_write(addr + 1, 1, big() ? lo : hi, loc);
    }
    unsigned int word = 0;
    if (!read_at(aligned, 4, &word, loc)) return FALSE;
    bool merged = false;
    word = zor_ep_parse_merge(word, value, len, a, big(), &merged);
    return write_at(aligned, 4, word, loc);
}

// Two byte writes of an odd half-word, in the target's byte order.
BOOL split_write(ull addr, unsigned int value, int loc)
{
    const unsigned lo = value & 0xFF, hi = (value >> 8) & 0xFF;
    return write_at(addr, 1, big() ? hi : lo, loc) && write_at(addr + 1, 1, big() ? lo : hi, loc);
}

void show_write(unsigned int value, ull addr)
{
    zor_ep_parse_result("write value 0x%08X to address 0x%016llx .\n", value, addr);
}

// Reads the count of a list: in the word itself after the "l" or in the next word.
bool list_count(FILE* fp, const zor_ep_arg& l, bool hex, ull* n)
{
    if (l.n > 1) {
        *n = hex ? zor_ep_arg_hex(l.after(1)) : zor_ep_arg_auto(l.after(1));
        return true;
    }
    zor_ep_arg c;
    if (c.next(fp) == 0) return false;
    *n = hex ? zor_ep_arg_hex(c.text) : zor_ep_arg_auto(c.text);
    return true;
}

// Before value i of n: false (with a warning) once the line holds no more values.
bool more_values(FILE* fp, ull i, ull n)
{
    if (!zor_ep_arg_line_done(fp)) return true;
    zor_ep_glb_printf("Only %llu of %llu values given, the list ends here!\n", i, n);
    return false;
}

bool is_list(const zor_ep_arg& a)
{
    return a.n > 0 && (a.text[0] == 'l' || a.text[0] == 'L');
}

// ---- register access ---------------------------------------------------------------------

unsigned int reg_of(const char* name)
{
    return zor_ep_parse_reg_num(name);
}

BOOL reg_read(unsigned int reg, unsigned int* value, bool stop = true)
{
    zor_ep_conf& c = zor_ep_cur();
    if (stop && !zor_ep_parse_stop_for_reg()) return FALSE;
    if (zor_ep_parse_queue_on()) {
        if (!queued_read("mwreg", reg, 4, value)) return FALSE;
        if (reg == 37) c.depc_buf = value[0];
        zor_ep_parse_result("register $%d: 0x%08X \n", reg, value[0]);
        return TRUE;
    }
    return zor_ep_gen_gdb_p(reg, value);
}

// "ew" of a register: the value token follows.
BOOL ew_reg(FILE* fp, unsigned int reg)
{
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg v;
    if (v.next(fp) == 0) return TRUE;
    const char* name = nullptr;
    const int form = zor_ep_arg_var_form(v, &name);
    if (form == 1 || (form == 2 && v.text[0] == '@')) {
        const zor_ep_perl_var* var = zor_ep_perl_link_lookup(var_link_header, name);
        if (var == nullptr) {
            if (c.prompt_mes_show)
                zor_ep_glb_printf(
                    form == 1 ? "Variable %s undefined !\n" : "Variable %s not found !\n",
                    form == 1 ? v.text : name);
            return TRUE;
        }
        const unsigned int value =
            static_cast<unsigned>(zor_ep_glb_conv2dec(var->var_value, var->data_type));
        return zor_ep_gen_gdb_up_p(reg, value, 0);
    }
    if (v.text[0] == '@') {
        if (c.prompt_mes_show) zor_ep_glb_puts("Syntax not supported now !");
        return TRUE;
    }
    const ull value = zor_ep_arg_hex(v.text);
    const unsigned lo = static_cast<unsigned>(value), hi = static_cast<unsigned>(value >> 32);
    if (!zor_ep_gen_gdb_up_p(reg, lo, hi)) return FALSE;
    if (aarch64())
        zor_ep_parse_result("Write register $%d = 0x%08x%08x\n", reg, hi, lo);
    else if (c.is_8051)
        zor_ep_parse_result("Write SFR $%x = 0x%02x\n", reg, lo);
    else
        zor_ep_parse_result("Write register $%d = 0x%08x\n", reg, lo);
    return TRUE;
}

// "ew $v ...": assignment of a script variable.
BOOL ew_assign(FILE* fp, const char* name)
{
    zor_ep_perl_var* var = zor_ep_arg_var(name, static_cast<int>(std::strlen(name)));
    if (var == nullptr) return TRUE;
    zor_ep_arg t;
    if (t.next(fp) == 0) {
        var->var_value[0] = '\0';
        return TRUE;
    }
    t.put_back(fp);
    if (!zor_ep_locate_to_expr(fp)) {
        var->var_value[0] = '\0';
        return TRUE;
    }
    const int ch = std::getc(fp);
    if (ch == '"') {
        char line[256] = {};
        (void)zor_ep_get_one_line(fp, line, sizeof line);
        char* q = std::strrchr(line, '"');
        if (q != nullptr) *q = '\0';
        zor_ep_parse_set_text(var->var_value, line);
        var->data_type = ZOR_EP_NODE_STRING;
        var->data_len = static_cast<int>(std::strlen(var->var_value));
        return TRUE;
    }
    if (ch != EOF) std::fseek(fp, -1L, SEEK_CUR);
    int type = 0;
    char text[129] = {};
    char str[130] = {};
    const unsigned int v = zor_ep_parse_expr_postfix(fp, &type, text, 0, TRUE, str);
    if (type == ZOR_EP_NODE_STRING) {
        str[8] = '\0';
        zor_ep_parse_set_text(var->var_value, str);
        var->data_type = ZOR_EP_NODE_STRING;
        var->data_len = static_cast<int>(std::strlen(var->var_value));
        return TRUE;
    }
    var->data_type = 2;
    zor_ep_arg_set_var(var, v);
    return TRUE;
}

}  // namespace

unsigned int zor_ep_parse_merge(unsigned int word, unsigned int value, int len, unsigned int a,
                                bool big_endian, bool* merged)
{
    a &= 3u;
    unsigned shift = 0, mask = 0;
    if (len == 1) {
        shift = big_endian ? 8 * (3 - a) : 8 * a;
        mask = 0xFFu;
    } else if (len == 2 && a != 3) {
        shift = big_endian ? 8 * (2 - a) : 8 * a;
        mask = 0xFFFFu;
    } else {
        if (merged != nullptr) *merged = false;
        return len == 4 ? value : word;
    }
    if (merged != nullptr) *merged = true;
    return (word & ~(mask << shift)) | ((value & mask) << shift);
}

BOOL zor_ep_parse_stop_for_reg(void)
{
    zor_ep_conf& c = zor_ep_cur();
    if (!c.run || !zor_ep_parse_target_up()) return TRUE;  // without a probe nothing runs
    if (c.is_mips) {
        unsigned int done = 0;
        if (zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done) && (done >> 16) == 0x5555) {
            c.run = 0;
            return TRUE;
        }
        // The break-in command (save the registers) waits in the command word, so that the
        // handler announces its entry in the done word; with the word cleared it enters
        // silently and the wait below could only time out.
        (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, kHandlerBreakIn, ZOR_EP_PMEM_DONE_WORD,
                                    0);
        (void)zor_ep_probe_mips_2debug(1);
        zor_ep_glb_sleep(200);
        long count = 0;
        for (; count < TM_OUT_MAX; ++count) {
            if (zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done) && (done >> 16) == 0x5555) {
                (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
                break;
            }
        }
        if (!zor_ep_dbg_tm_out(1, static_cast<int>(count))) return FALSE;
        c.run = 0;
        return TRUE;
    }
    // ARM cores halt through their back-end's halt, every other family through its break-in.
    (void)(!c.is_riscv && !c.is_8051 ? zor_ep_dbg_halt() : zor_ep_dbg_3_core());
    c.run = 0;
    return TRUE;
}

// ---- "ew" ------------------------------------------------------------------------------------

BOOL zor_ep_parse_ew(FILE* file_hdl, int size, BOOL non_secure)
{
    mode_guard guard;
    zor_ep_cur().arm_secure_access = non_secure ? 0 : 1;
    zor_ep_arg a;
    if (a.next(file_hdl) == 0) return TRUE;
    const char* name = nullptr;
    switch (zor_ep_arg_var_form(a, &name)) {
        case 1:
            return ew_assign(file_hdl, name);
        case 2: {
            const char* text = zor_ep_arg_pointer_text(name);
            if (text == nullptr) {
                zor_ep_glb_printf(" variable undefined in ew command!");
                return TRUE;
            }
            if (zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name)) {
                zor_ep_arg t;
                if (t.next(file_hdl) == 0) {
                    v->var_value[0] = '\0';
                    return TRUE;
                }
                if (t.text[0] != '=') t.put_back(file_hdl);
            }
            return zor_ep_parse_ew_mem_var(file_hdl, zor_ep_buf2reg(text), size, 0);
        }
        default:
            break;
    }
    if (a.text[0] == '.') return ew_reg(file_hdl, reg_of(a.text + 1));
    a.put_back(file_hdl);
    return zor_ep_parse_ew_mem(file_hdl, size, 0);
}

namespace {

// The write of "ew" after its address.
BOOL ew_mem_at(FILE* file_hdl, int len, int loc, ull addr)
{
    mode_guard guard;
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    if (in_probe_mem(addr)) c.normal_memory_mode = 0;
    const bool fast = zor_ep_parse_queue_on() && loc == 0;

    if (is_list(t)) {
        ull n = 0;
        if (!list_count(file_hdl, t, true, &n)) return TRUE;
        for (ull i = 0; i < n; ++i) {
            if (!more_values(file_hdl, i, n)) break;
            const unsigned int v = zor_ep_arg_value(file_hdl, TRUE);
            if (c.word_write && len < 4) {
                if (!merge_write(addr, len, v, loc)) return FALSE;
                if (!fast) show_write(v, addr & ~3ull);
            } else if (len == 2 && (addr & 1)) {
                if (!split_write(addr, v, loc)) return FALSE;
                if (!fast) show_write(v, addr);
            } else {
                if (!write_at(addr, len, v, loc)) return FALSE;
                if (!fast)
                    zor_ep_parse_result("write value 0x%08X to address 0x%08x%08x .\n", v,
                                        static_cast<unsigned>(addr >> 32),
                                        static_cast<unsigned>(addr));
            }
            addr += static_cast<unsigned>(len);
        }
        return TRUE;
    }

    if (!t.starts(":P")) t.put_back(file_hdl);
    (void)zor_ep_locate_to_expr(file_hdl);
    const unsigned int v = zor_ep_arg_value(file_hdl, TRUE);
    ull shown = addr;
    BOOL ok = TRUE;
    if ((c.write_align_4 || c.word_write) && len < 4) {
        if (len == 2 && (addr & 1) && !c.word_write) zor_ep_parse_result("Unalign write\n");
        ok = merge_write(addr, len, v, loc);
        if (c.word_write) shown = addr & ~3ull;
    } else if (c.write_align_4 && len == 4) {
        ok = write_at(addr & ~3ull, 4, v, loc);
    } else if (len == 2 && (addr & 1)) {
        zor_ep_parse_result("Unalign write\n");
        ok = fast ? split_write(addr, v, loc) : write_at(addr, 2, v, loc);
    } else {
        ok = write_at(addr, len, v, loc);
    }
    if (!ok) return FALSE;
    if (!fast) show_write(v, shown);
    return TRUE;
}

}  // namespace

BOOL zor_ep_parse_ew_mem(FILE* file_hdl, int len, int loc)
{
    zor_ep_arg at;
    if (at.next(file_hdl) == 0) return TRUE;
    ull addr = zor_ep_arg_hex(at.text);
    if (zor_ep_cur().is_8051) zor_ep_8051_cmd_addr("ew", &addr, 1);
    return ew_mem_at(file_hdl, len, loc, addr);
}

BOOL zor_ep_parse_ew_mem_var(FILE* file_hdl, unsigned int addr, int len, unsigned int addr_hi)
{
    zor_ep_conf& c = zor_ep_cur();
    ull address = (static_cast<ull>(addr_hi) << 32) | addr;
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    const bool fast = zor_ep_parse_queue_on();
    if (is_list(t)) {
        ull n = 0;
        if (!list_count(file_hdl, t, true, &n) || n > 0x10000000ull) return TRUE;
        for (ull i = 0; i < n; ++i) {
            if (!more_values(file_hdl, i, n)) break;
            const unsigned int v = zor_ep_arg_value(file_hdl, TRUE);
            if (fast) {
                zor_ep_parse_queue("ewaddr", address, v, len);
            } else {
                ull at = address;
                if (c.is_8051) zor_ep_8051_cmd_addr(space_cmd(), &at, 0x81);
                const BOOL ok =
                    len == 4 ? write_at(at & ~3ull, 4, v, 0) : merge_write(at, len, v, 0);
                if (!ok) return FALSE;
                show_write(v, at & ~3ull);
            }
            address += 4;
        }
        return TRUE;
    }
    t.put_back(file_hdl);
    (void)zor_ep_locate_to_expr(file_hdl);
    const unsigned int v = zor_ep_arg_value(file_hdl, FALSE);
    if (fast) {
        zor_ep_perl_var* last = ew_cache_header != nullptr ? ew_cache_header : nullptr;
        while (last != nullptr && last->next != nullptr) last = last->next;
        if (last != nullptr && last->data_len == -1) {
            // The pointer read of the value waits in the queue: the handler copies it here.
            zor_ep_parse_set_text(last->var_name, "ewaddr_rep");
            last->priority = static_cast<int>(address);
            last->data_len = 4;
        } else {
            zor_ep_parse_queue("ewaddr", address, v, len);
        }
        return TRUE;
    }
    if (c.is_8051) zor_ep_8051_cmd_addr(space_cmd(), &address, 0x81);
    const BOOL ok = write_at(address, len, v, 0);
    zor_ep_parse_result("write value 0x%08X to address 0x%016llx .\n", v, address);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "Write 0x%08x to address 0x%016llx .\n", v, address);
    return ok;
}

BOOL zor_ep_parse_ei(FILE* file_hdl, int size)
{
    if (zor_ep_arg_line_done(file_hdl)) return TRUE;
    return zor_ep_parse_ew_mem(file_hdl, size, 1);
}

// ---- "mw" ------------------------------------------------------------------------------------

namespace {

void show_read(ull addr, unsigned int v, bool upper)
{
    if (addr >> 32)
        zor_ep_parse_result("%08x%08x: %08x \n", static_cast<unsigned>(addr >> 32),
                            static_cast<unsigned>(addr), v);
    else
        zor_ep_parse_result(upper ? "%08x: %08X \n" : "%08x: %08x \n", static_cast<unsigned>(addr),
                            v);
}

// The optional destination "$name" before the target word; the target word itself in *t.
zor_ep_perl_var* dest_first(FILE* fp, zor_ep_arg* t)
{
    if (t->next(fp) == 0) return nullptr;
    const char* name = nullptr;
    if (zor_ep_arg_var_form(*t, &name) != 1) return nullptr;
    zor_ep_perl_var* d = zor_ep_arg_var(name, 4);
    (void)t->next(fp);
    return d;
}

BOOL mw_reg(unsigned int reg, zor_ep_perl_var* dest, bool stop = true)
{
    if (zor_ep_cur().cpu_type == 15) return TRUE;
    unsigned int v[2] = {};
    if (!reg_read(reg, v, stop)) return FALSE;
    zor_ep_arg_set_var(dest, v[0]);
    return TRUE;
}

// Reads at a plain address, with the words that may follow it.
BOOL mw_at(FILE* fp, ull addr, int len, int loc, zor_ep_perl_var* dest)
{
    zor_ep_conf& c = zor_ep_cur();
    if (in_probe_mem(addr)) c.normal_memory_mode = 0;
    const bool fast = zor_ep_parse_queue_on() && loc == 0;
    zor_ep_arg t;
    t.next(fp);
    if (is_list(t)) {
        ull n = 0;
        if (!list_count(fp, t, false, &n)) return TRUE;
        const unsigned step = loc == 1 ? 4u : static_cast<unsigned>(len);
        zor_ep_parse_stop_watch watch;
        if (fast) {
            // A long list goes in pieces of one handler list each, so that a count of
            // billions neither fills the memory nor holds the console past a key.
            for (ull done = 0; done < n && !zor_ep_parse_command_stopped(watch);) {
                const ull part = std::min<ull>(n - done, ZOR_EP_QUEUE_LIST_MAX);
                for (ull i = 0; i < part; ++i)
                    zor_ep_parse_queue("mwaddr", addr + (done + i) * step, 0, len);
                std::vector<unsigned int> res(zor_ep_parse_queue_results(ew_cache_header), 0);
                if (!zor_ep_parse_ew_cache_wbuf(ew_cache_header, res.data())) return FALSE;
                const size_t first = res.size() - static_cast<size_t>(part);
                for (ull i = 0; i < part; ++i)
                    show_read(addr + (done + i) * step, res[first + i], loc == 1);
                done += part;
            }
            return TRUE;
        }
        for (ull i = 0; i < n; ++i) {
            if (zor_ep_parse_command_stopped(watch)) return TRUE;
            unsigned int v = 0;
            if (!read_at(addr, len, &v, loc)) return loc == 1 ? TRUE : FALSE;
            show_read(addr, v, loc == 1);
            addr += step;
        }
        return TRUE;
    }
    if (t.n > 0) {
        const char* name = nullptr;
        if (t.text[0] == ':')
            ;  // ":P" after the address means nothing
        else if (zor_ep_arg_var_form(t, &name) == 1)
            dest = zor_ep_arg_var(name, 4);
        else
            t.put_back(fp);
    }
    unsigned int v = 0;
    if (!read_at(addr, len, &v, loc)) return loc == 1 ? TRUE : FALSE;
    show_read(addr, v, loc == 1);
    zor_ep_arg_set_var(dest, v);
    return TRUE;
}

BOOL mw_plain(FILE* fp, const zor_ep_arg& at, int len, int loc, zor_ep_perl_var* dest,
              const char* cmd)
{
    ull addr = zor_ep_arg_hex_prefix(at.text);
    if (zor_ep_cur().is_8051) zor_ep_8051_cmd_addr(cmd, &addr, 1);
    return mw_at(fp, addr, len, loc, dest);
}

// The pointer forms of "mw": "@$" (form 2) and "@@$" (form 3).
BOOL mw_pointer(FILE* file_hdl, int form, const char* name, int length, zor_ep_perl_var* dest)
{
    ull n = 1;
    zor_ep_arg l;
    if (l.next(file_hdl) > 0 && is_list(l) && !list_count(file_hdl, l, false, &n)) n = 1;
    const char* text = zor_ep_arg_pointer_text(name);
    if (text == nullptr) {
        zor_ep_glb_printf(" variable undefined when mw command executed !");
        return TRUE;
    }
    ull addr = zor_ep_buf2reg(text);
    const zor_ep_perl_var* pv = zor_ep_perl_link_lookup(var_link_header, name);
    if (dest == nullptr && pv != nullptr && pv->data_type == ZOR_EP_NODE_WIDE)
        addr = (static_cast<ull>(zor_ep_buf2reg(text)) << 32) |
               zor_ep_buf2reg(std::strlen(text) >= 16 ? text + 8 : "00000000");
    const bool fast = zor_ep_parse_queue_on();
    unsigned int v = 0;
    if (form == 3) {
        if (fast) {
            unsigned int two[2] = {};
            if (!queued_read("mwaddr_rep", addr, 4, two)) return FALSE;
            show_read(two[1], two[0], false);
            zor_ep_arg_set_var(dest, two[0]);
            return TRUE;
        }
        unsigned int p = 0;
        if (!zor_ep_gen_gdb_m(addr, length, &p)) {
            zor_ep_glb_printf(" variable undefined when mw command executed !");
            return TRUE;
        }
        addr = p;
    }
    if (fast) n = 1;
    zor_ep_parse_stop_watch watch;
    for (ull i = 0; i < n && !zor_ep_parse_command_stopped(watch); ++i) {
        ull at = addr;
        if (g_space_cmd != nullptr) zor_ep_8051_cmd_addr(g_space_cmd, &at, 0x81);
        if (!read_at(at, length, &v, 0)) return FALSE;
        show_read(at, v, false);
        addr += 4;
    }
    zor_ep_arg_set_var(dest, v);
    return TRUE;
}

}  // namespace

BOOL zor_ep_parse_mw(FILE* file_hdl, int length, BOOL non_secure)
{
    mode_guard guard;
    zor_ep_conf& c = zor_ep_cur();
    c.arm_secure_access = non_secure ? 0 : 1;
    zor_ep_arg t;
    zor_ep_perl_var* dest = dest_first(file_hdl, &t);
    if (t.n == 0) return TRUE;
    if (t.text[0] == '.') return mw_reg(reg_of(t.text + 1), dest);

    // A running ARM core is halted before its memory is read (the A/R back-end reads the
    // memory of a halted core only).
    if (!c.is_mips && !c.is_riscv && !c.is_8051 && !zor_ep_parse_stop_for_reg()) return FALSE;
    const char* name = nullptr;
    const int form = zor_ep_arg_var_form(t, &name);
    if (form == 2 || form == 3) return mw_pointer(file_hdl, form, name, length, dest);
    return mw_plain(file_hdl, t, length, 0, dest, "mw");
}

BOOL zor_ep_parse_mi(FILE* file_hdl, int length)
{
    zor_ep_arg t;
    zor_ep_perl_var* dest = dest_first(file_hdl, &t);
    if (t.n == 0) return TRUE;
    return mw_plain(file_hdl, t, length, 1, dest, "mi");
}

BOOL zor_ep_parse_md(FILE* file_hdl, int length)
{
    (void)length;
    zor_ep_arg t;
    if (t.next(file_hdl) == 0 || t.text[0] != '.') {
        zor_ep_glb_puts("This operation is not support yet!");
        return TRUE;
    }
    unsigned int v[2] = {};
    return reg_read(reg_of(t.text + 1), v);
}

BOOL zor_ep_parse_ed(FILE* file_hdl, int size)
{
    (void)size;
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg t;
    t.next(file_hdl);
    const char* name = nullptr;
    if (t.n > 0 && zor_ep_arg_var_form(t, &name) == 1) {
        zor_ep_perl_var* var = zor_ep_arg_var(name, static_cast<int>(std::strlen(name)));
        if (var == nullptr) return TRUE;
        var->data_type = ZOR_EP_NODE_WIDE;
        zor_ep_arg v;
        if (v.next(file_hdl) == 0) {
            var->var_value[0] = '\0';
            return TRUE;
        }
        if (v.text[0] == '=' && v.n == 1 && v.next(file_hdl) == 0) return TRUE;
        const ull value = zor_ep_arg_auto(v.text[0] == '=' ? v.text + 1 : v.text);
        var->value = value;
        std::snprintf(var->var_value, sizeof var->var_value, "%08x%08x",
                      static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
        return TRUE;
    }
    if (t.n > 0 && t.text[0] == '.') {
        const unsigned int reg = reg_of(t.text + 1);
        zor_ep_arg v;
        if (v.next(file_hdl) == 0) return TRUE;
        // The last 16 characters are the value; a shorter one has zeros in front.
        char digits[17] = "0000000000000000";
        const int n = v.n < 16 ? v.n : 16;
        std::memcpy(digits + 16 - n, v.text + v.n - n, static_cast<size_t>(n));
        char text[48] = "P";
        int pos = 1 + zor_ep_gen_reg_text(reg, text + 1);
        text[pos++] = '=';
        for (int i = 0; i < 8; ++i) {
            const int pair = c.ejtag_endian ? i : 7 - i;
            text[pos++] = digits[2 * pair];
            text[pos++] = digits[2 * pair + 1];
        }
        text[pos] = '\0';
        char reply[64] = {};
        gdb_cmd req{};
        req.rec_buf = text;
        req.rec_len = pos;
        req.send_buf = reply;
        req.data_len = 16;
        (void)zor_ep_dbg_up_p(&req);
        if (c.is_8051)
            zor_ep_parse_result("Write SFR $%x = 0x%s\n", reg, v.text);
        else
            zor_ep_parse_result("Write register $%d = 0x%s\n", reg, v.text);
        return TRUE;
    }
    zor_ep_glb_puts("This operation is not supported!");
    return TRUE;
}

// ---- 8051 space words --------------------------------------------------------------------

namespace {

// The space word of the command for the pointer and list paths on an 8051 slot.
struct space_guard {
    const char* before;
    explicit space_guard(const char* cmd) : before(g_space_cmd)
    {
        if (zor_ep_cur().is_8051) g_space_cmd = cmd;
    }
    ~space_guard() { g_space_cmd = before; }
    space_guard(const space_guard&) = delete;
    space_guard& operator=(const space_guard&) = delete;
};

// An address token of an 8051 slot made into the space address of the word; the bank
// register switched for it goes back when the access is done.
struct bank_access {
    const char* cmd;
    ull offset = 0;
    unsigned int bank = 1, ori = 1;
    bool ok;
    bank_access(const char* word, const char* token)
        : cmd(word), ok(zor_ep_8051_cmd_set_banknum(word, token, &offset, &bank, &ori) != 0)
    {
    }
    ~bank_access()
    {
        if (ok) zor_ep_8051_cmd_restore_banknum(cmd, &offset, &bank, &ori);
    }
    ull address() const
    {
        ull a = offset;
        zor_ep_8051_cmd_addr(cmd, &a, zor_ep_8051_bank_tag(bank));
        return a;
    }
    bank_access(const bank_access&) = delete;
    bank_access& operator=(const bank_access&) = delete;
};

// "@@$p" of the read words on an 8051 slot: p's text is an address token (banks included) that
// says where the pointer stands in the word's space. The bank register is switched for the
// pointer's read and back right after it; the reads through the pointer then take the word's
// space with the tag of bank 1, as every pointer read does.
BOOL mwx_pointer_at_token(FILE* fp, const char* name, int length, zor_ep_perl_var* dest,
                          const char* cmd)
{
    ull n = 1;
    zor_ep_arg l;
    if (l.next(fp) > 0 && is_list(l) && !list_count(fp, l, false, &n)) n = 1;
    const char* text = zor_ep_arg_pointer_text(name);
    if (text == nullptr) {
        zor_ep_glb_printf(" variable undefined when mw command executed !");
        return TRUE;
    }
    char token[sizeof zor_ep_perl_var{}.var_value] = {};
    zor_ep_parse_set_text(token, text);
    unsigned int p = 0;
    {
        const bank_access b(cmd, token);
        if (!b.ok) return TRUE;
        if (!zor_ep_gen_gdb_m(b.address(), length, &p)) {
            zor_ep_glb_printf(" variable undefined when mw command executed !");
            return TRUE;
        }
    }
    ull addr = p;
    unsigned int v = 0;
    zor_ep_parse_stop_watch watch;
    for (ull i = 0; i < n && !zor_ep_parse_command_stopped(watch); ++i) {
        ull at = addr;
        zor_ep_8051_cmd_addr(cmd, &at, 0x81);
        if (!read_at(at, length, &v, 0)) return FALSE;
        show_read(at, v, false);
        addr += 4;
    }
    zor_ep_arg_set_var(dest, v);
    return TRUE;
}

}  // namespace

BOOL zor_ep_parse_ewx(FILE* file_hdl, int size, char* str_cmd)
{
    // The space words leave arm_secure_access as it is.
    mode_guard guard;
    space_guard space(str_cmd);
    zor_ep_arg a;
    if (a.next(file_hdl) == 0) return TRUE;
    const char* name = nullptr;
    switch (zor_ep_arg_var_form(a, &name)) {
        case 1:
            return ew_assign(file_hdl, name);
        case 2: {
            const char* found = zor_ep_arg_pointer_text(name);
            if (found == nullptr) {
                zor_ep_glb_printf(" variable undefined in ew command!");
                return TRUE;
            }
            char text[sizeof zor_ep_perl_var{}.var_value] = {};
            zor_ep_parse_set_text(text, found);
            if (zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name)) {
                zor_ep_arg t;
                if (t.next(file_hdl) == 0) {
                    v->var_value[0] = '\0';
                    return TRUE;
                }
                // Only the "=" itself is skipped: a value written right after it counts.
                t.put_back(file_hdl);
            }
            return zor_ep_parse_ewx_mem_var(file_hdl, zor_ep_buf2reg(text), size, 0, str_cmd, text);
        }
        default:
            break;
    }
    if (a.text[0] == '.') return ew_reg(file_hdl, reg_of(a.text + 1));
    a.put_back(file_hdl);
    return zor_ep_parse_ewx_mem(file_hdl, size, 0, str_cmd, nullptr);
}

BOOL zor_ep_parse_ewx_mem(FILE* file_hdl, int len, int loc, char* str_cmd, char* var_value)
{
    (void)var_value;
    zor_ep_arg at;
    if (at.next(file_hdl) == 0) return TRUE;
    if (!zor_ep_cur().is_8051) return ew_mem_at(file_hdl, len, loc, zor_ep_arg_hex(at.text));
    const bank_access b(str_cmd, at.text);
    if (!b.ok) return TRUE;
    return ew_mem_at(file_hdl, len, loc, b.address());
}

BOOL zor_ep_parse_ewx_mem_var(FILE* file_hdl, unsigned int addr, int len, unsigned int addr_hi,
                              char* str_cmd, char* var_value)
{
    zor_ep_conf& c = zor_ep_cur();
    space_guard space(str_cmd);
    if (!c.is_8051 || var_value == nullptr || zor_ep_parse_queue_on())
        return zor_ep_parse_ew_mem_var(file_hdl, addr, len, addr_hi);
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    t.put_back(file_hdl);
    if (is_list(t)) return zor_ep_parse_ew_mem_var(file_hdl, addr, len, addr_hi);
    // One value: the pointer's text is an address token, banks included.
    const bank_access b(str_cmd, var_value);
    if (!b.ok) return TRUE;
    const ull at = b.address();
    (void)zor_ep_locate_to_expr(file_hdl);
    const unsigned int v = zor_ep_arg_value(file_hdl, FALSE);
    const BOOL ok = write_at(at, len, v, 0);
    zor_ep_parse_result("write value 0x%08X to address 0x%016llx .\n", v, at);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "Write 0x%08x to address 0x%016llx .\n", v, at);
    return ok;
}

BOOL zor_ep_parse_mwx(FILE* file_hdl, int length, char* str_cmd)
{
    mode_guard guard;
    space_guard space(str_cmd);
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_arg t;
    zor_ep_perl_var* dest = dest_first(file_hdl, &t);
    if (t.n == 0) return TRUE;
    if (t.text[0] == '.') {
        // Only a running 8051 core is stopped; other cores are read as they are.
        if (c.is_8051 && c.run) {
            const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
            if (ops.stop_running != nullptr)
                (void)ops.stop_running(static_cast<unsigned short>(c.r8051_clkperen & 0xFFFF));
            c.run = 0;
        }
        return mw_reg(reg_of(t.text + 1), dest, false);
    }
    const char* name = nullptr;
    const int form = zor_ep_arg_var_form(t, &name);
    if (form == 3 && c.is_8051) return mwx_pointer_at_token(file_hdl, name, length, dest, str_cmd);
    if (form == 2 || form == 3) return mw_pointer(file_hdl, form, name, length, dest);
    if (!c.is_8051) return mw_at(file_hdl, zor_ep_arg_hex_prefix(t.text), length, 0, dest);
    if (t.starts_nocase("0x") || (t.text[0] >= '0' && t.text[0] <= '9')) {
        ull a = zor_ep_arg_hex_prefix(t.text);
        zor_ep_8051_cmd_addr(str_cmd, &a, zor_ep_8051_bank_tag(1));
        return mw_at(file_hdl, a, length, 0, dest);
    }
    const bank_access b(str_cmd, t.text);
    if (!b.ok) return TRUE;
    return mw_at(file_hdl, b.address(), length, 0, dest);
}
