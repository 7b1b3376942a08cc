// Process-wide slot state, the defaults of the slot record, and the shared utilities.
#include "zor_ep_global.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "zor_ep_conf_default.h"

zor_ep_conf config[4];
zor_ep_conf config_temp[4];
zor_ep_conf arm_jtag_ap_conf[4];
int acc_num = 0;
long TM_OUT_MAX = ZOR_EP_TM_OUT_MAX_START;
int usb_id = 0;
int argc_buf = 0;
char** argv_buf = nullptr;
SOCKET socketid[4];

char zor_ep_probe_nic_addr[64] = "127.0.0.1:51810";
char zor_ep_gdb_bind_addr[64] = "127.0.0.1";

template <size_t N>
static void set_text(char (&dst)[N], const char* src)
{
    std::strncpy(dst, src, N - 1);
    dst[N - 1] = '\0';
}

// ---- slot defaults --------------------------------------------------------------------------

namespace {

// A run of a record's bytes: the fields from `first` to `last` in declaration order.
struct conf_span {
    size_t offset;
    size_t size;
};

constexpr conf_span keep(size_t first, size_t last, size_t last_size)
{
    return conf_span{first, last + last_size - first};
}

#define ZOR_EP_KEEP(first, last)                                    \
    keep(offsetof(zor_ep_conf, first), offsetof(zor_ep_conf, last), \
         sizeof(std::declval<zor_ep_conf&>().last))

// The fields without a default: pass 0 leaves them as they are. Every other byte of the record
// takes the default record's value.
constexpr conf_span kKept[] = {
    ZOR_EP_KEEP(flash_file_name, flash_file_name),
    ZOR_EP_KEEP(dma_triple, dma_triple),
    ZOR_EP_KEEP(rst_target, rst_target),
    ZOR_EP_KEEP(dmem_base, imem_top1),
    ZOR_EP_KEEP(log_file_hdl, log_file_hdl),
    ZOR_EP_KEEP(softbp_header, disable_bp_header),
    ZOR_EP_KEEP(c0_sr, depc_buf2),
    ZOR_EP_KEEP(dsu_ibs, dsu_pbs),
    ZOR_EP_KEEP(dsu_pb_va, flash_sec_off),  // the breakpoint registers and the flash sectors
    ZOR_EP_KEEP(implement_reg, idcode_reg),
    ZOR_EP_KEEP(mem_file_name, mem_file_name),
    ZOR_EP_KEEP(mem_wr_file_name, mem_wr_file_name),
    ZOR_EP_KEEP(exec_file_name, exec_file_name),
    ZOR_EP_KEEP(cache_cfg_reg, dcache_line_size),
    ZOR_EP_KEEP(file_hdl_log, cmd_loc),
    ZOR_EP_KEEP(last_exec_script, exec_loc),
    ZOR_EP_KEEP(file_io_hd, file_io_hd),
    ZOR_EP_KEEP(probeSocket, probeSocket),
    ZOR_EP_KEEP(probe_timeout, serveraddr),
    ZOR_EP_KEEP(set_ir_data, set_ir_data),
    ZOR_EP_KEEP(set_dr_data0, set_dr_data1),
    // a download run: only its flag and its block have a default
    ZOR_EP_KEEP(dbg_load_mem.data_total_num, dbg_load_mem.buffer_malloced),
    ZOR_EP_KEEP(dbg_load_mem.tm_out_counter, dbg_load_mem.data_offset),
    ZOR_EP_KEEP(vpe_reg_buf, vpe_reg_buf),
    ZOR_EP_KEEP(tc_bind, tc_bind),
    ZOR_EP_KEEP(tc_restart, vpe_conf0),
    ZOR_EP_KEEP(mips_tc_sst_status, mips_tc_sst_status),
    // the 32-bit program header: only its two addresses have a default
    ZOR_EP_KEEP(elf_ph.p_type, elf_ph.p_offset),
    ZOR_EP_KEEP(elf_ph.p_filesz, dw_value),
    ZOR_EP_KEEP(l2mem_top, arm_ignore_scan_base),
    ZOR_EP_KEEP(dp_version, dp_version),
    ZOR_EP_KEEP(arm_dap_rnw, arm_dap_rnw),
    ZOR_EP_KEEP(arm_ap_cur_csw, arm_ap_cur_csw),
    ZOR_EP_KEEP(arm_dbg_reg_ttbcr, arm_tlb_ttbr1),
    ZOR_EP_KEEP(arm_dcache_sets, arm_cache_level),
    ZOR_EP_KEEP(arm_dcache_highest_level, arm_mmu_bp_en),
    ZOR_EP_KEEP(arm_dbg_reg, arm_dbg_reg),  // but see kArmRegFlags
    ZOR_EP_KEEP(arm_current_address_mode, arm_current_address_mode),
    ZOR_EP_KEEP(remap_en, map_size1),
    ZOR_EP_KEEP(dcb_dscsr, dcb_dauthstatus),
    ZOR_EP_KEEP(arm_dcache_op_en, arm_dcache_op_en),  // slot 0's copy is cleared by every slot
    ZOR_EP_KEEP(hart_sel_num, hart_reg),
    ZOR_EP_KEEP(arm_ap_ctibase, arm_ap_ctibase),
    ZOR_EP_KEEP(arm_large_data, arm_darsize_en),
    ZOR_EP_KEEP(is_armv8_arrch64_org, is_armv8_arrch64_org),
    ZOR_EP_KEEP(is_secure_mode, is_secure_mode),
    ZOR_EP_KEEP(idau_bar, mpu_attrbute),
};

#undef ZOR_EP_KEEP

// The ARM register cache keeps its values; the dirty and valid flags of its first entries
// have a default.
constexpr int kArmRegFlags = 26;

constexpr bool spans_in_order()
{
    size_t end = 0;
    for (const conf_span& k : kKept) {
        if (k.size == 0 || k.offset < end) return false;
        end = k.offset + k.size;
    }
    return end <= sizeof(zor_ep_conf);
}
static_assert(spans_in_order(), "kept fields in declaration order, each from first to last");

}  // namespace

void zor_ep_conf_set_defaults(int slot, zor_ep_conf& rec)
{
    unsigned char* to = reinterpret_cast<unsigned char*>(&rec);
    const unsigned char* from = reinterpret_cast<const unsigned char*>(&zor_ep_conf_default);
    size_t at = 0;
    for (const conf_span& k : kKept) {
        std::memcpy(to + at, from + at, k.offset - at);
        at = k.offset + k.size;
    }
    std::memcpy(to + at, from + at, sizeof rec - at);
    for (int i = 0; i < kArmRegFlags; i++) {
        rec.arm_dbg_reg[i].dirty = zor_ep_conf_default.arm_dbg_reg[i].dirty;
        rec.arm_dbg_reg[i].valid = zor_ep_conf_default.arm_dbg_reg[i].valid;
    }

    // Whatever slot is read, slot 0's data-cache switch is cleared (in `rec` too when it is a
    // copy of slot 0's record in another bank).
    config[0].arm_dcache_op_en = 0;
    if (slot == 0) {
        rec.arm_dcache_op_en = 0;
        // Settings held by slot 0 for every slot.
        set_text(zor_ep_probe_nic_addr, ZOR_EP_PROBE_NIC_ADDR_DEFAULT);
        set_text(zor_ep_gdb_bind_addr, ZOR_EP_GDB_BIND_ADDR_DEFAULT);
    }
}

void zor_ep_conf_set_defaults(int slot)
{
    zor_ep_conf_set_defaults(slot, config[slot]);
}

// =============================================================================================
// Shared utilities
// =============================================================================================

// The slot every message and every service works for; a stray `acc_num` falls back to slot 0.
static zor_ep_conf& cur_slot()
{
    return config[(acc_num >= 0 && acc_num < 4) ? acc_num : 0];
}

// ---- output rule ----------------------------------------------------------------------------

namespace {

// The quiet console text not yet in standard output's buffer (ZOR_EP_OUT_QUIET).
std::mutex quiet_mu;
std::string quiet_text;
constexpr size_t kQuietMax = 4096;  // more goes into standard output's buffer

// Puts the quiet text into standard output's buffer.
void release_quiet()
{
    std::lock_guard<std::mutex> lock(quiet_mu);
    if (quiet_text.empty()) return;
    std::fwrite(quiet_text.data(), 1, quiet_text.size(), stdout);
    quiet_text.clear();
}

// Holds console text back as quiet text (the line end of its rule added).
void hold_quiet(unsigned rule, const char* text, size_t n)
{
    static const bool at_end = std::atexit(release_quiet) == 0;  // out before stdio's last flush
    (void)at_end;
    std::lock_guard<std::mutex> lock(quiet_mu);
    quiet_text.append(text, n);
    if (rule == ZOR_EP_OUT_LINE || (rule == ZOR_EP_OUT_ENDED && (n == 0 || text[n - 1] != '\n')))
        quiet_text.push_back('\n');
    if (quiet_text.size() >= kQuietMax) {
        std::fwrite(quiet_text.data(), 1, quiet_text.size(), stdout);
        quiet_text.clear();
    }
}

// One side of a message, its line-end rule applied and flushed at once unless held.
void put_side(FILE* to, zor_ep_out mode, const char* text, size_t n)
{
    const unsigned rule = mode & ZOR_EP_OUT_RULE;
    if (rule == ZOR_EP_OUT_NONE) return;
    if (to == stdout) {
        if (mode & ZOR_EP_OUT_QUIET) {
            hold_quiet(rule, text, n);
            return;
        }
        release_quiet();  // what was held back comes first
    }
    std::fwrite(text, 1, n, to);
    if (rule == ZOR_EP_OUT_LINE || (rule == ZOR_EP_OUT_ENDED && (n == 0 || text[n - 1] != '\n')))
        std::fputc('\n', to);
    if ((mode & ZOR_EP_OUT_HELD) == 0) std::fflush(to);
}

}  // namespace

void zor_ep_glb_voutf(int slot, zor_ep_out console, zor_ep_out log, const char* fmt, va_list ap)
{
    if (fmt == nullptr) return;
    const zor_ep_conf& c = config[(slot >= 0 && slot < 4) ? slot : 0];
    FILE* log_file = (c.wr_dbg2file && c.log_file_hdl != nullptr) ? c.log_file_hdl : nullptr;
    if (log_file == nullptr) log = ZOR_EP_OUT_NONE;
    if ((console & ZOR_EP_OUT_RULE) == ZOR_EP_OUT_NONE &&
        (log & ZOR_EP_OUT_RULE) == ZOR_EP_OUT_NONE)
        return;
    char small[1024];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    const char* text = small;
    char* big = nullptr;
    if (static_cast<size_t>(n) >= sizeof small) {
        big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (big != nullptr) {
            std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again);
            text = big;
        } else {
            n = static_cast<int>(sizeof small) - 1;  // print what fitted
        }
    }
    va_end(again);
    put_side(stdout, console, text, static_cast<size_t>(n));
    if (log_file != nullptr) put_side(log_file, log, text, static_cast<size_t>(n));
    std::free(big);
}

void zor_ep_glb_outf(int slot, zor_ep_out console, zor_ep_out log, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(slot, console, log, fmt, ap);
    va_end(ap);
}

void zor_ep_glb_flush_console(void)
{
    release_quiet();
    std::fflush(stdout);
}

void zor_ep_glb_say(int slot, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(slot, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_ENDED, fmt, ap);
    va_end(ap);
}

int zor_ep_glb_cur_slot(void)
{
    return (acc_num >= 0 && acc_num < 4) ? acc_num : 0;
}

void zor_ep_glb_puts(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s",
                    text != nullptr ? text : "");
}

void zor_ep_glb_log(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_NONE, ZOR_EP_OUT_LINE, "%s",
                    text != nullptr ? text : "");
}

void zor_ep_glb_puts2(const char* out, const char* log)
{
    const int slot = zor_ep_glb_cur_slot();
    zor_ep_glb_outf(slot, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", out != nullptr ? out : "");
    zor_ep_glb_outf(slot, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s", log != nullptr ? log : "");
}

void zor_ep_glb_show(BOOL show, const char* text)
{
    if (show) {
        zor_ep_glb_puts(text);
    } else {
        zor_ep_glb_log(text);
    }
}

void zor_ep_glb_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ENDED, fmt, ap);
    va_end(ap);
}

// ---- conversions ----------------------------------------------------------------------------

static const char hex_digits[] = "0123456789abcdef";

int zor_ep_from_hex(int ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return ZOR_EP_NOT_HEX;
}

char zor_ep_to_hex(int value)
{
    return hex_digits[value & 0xF];
}

void zor_ep_reg2buf(unsigned int value, char* buf)
{
    for (int i = 0; i < 8; i++) buf[i] = hex_digits[(value >> (28 - 4 * i)) & 0xF];
}

void zor_ep_reg2buf_lit(unsigned int value, char* buf)
{
    for (int i = 0; i < 4; i++) {
        unsigned int b = (value >> (8 * i)) & 0xFF;
        buf[2 * i] = hex_digits[b >> 4];
        buf[2 * i + 1] = hex_digits[b & 0xF];
    }
}

void zor_ep_char2ascii(const unsigned char* bytes, char* out, BOOL order)
{
    for (int i = 0; i < 4; i++) {
        unsigned char b = order ? bytes[i] : bytes[3 - i];
        out[2 * i] = hex_digits[b >> 4];
        out[2 * i + 1] = hex_digits[b & 0xF];
    }
}

unsigned int zor_ep_buf2reg(const char* text)
{
    unsigned int v = 0;
    int n = 0;
    if (text != nullptr) {
        for (; n < 8; n++) {
            int d = zor_ep_from_hex(static_cast<unsigned char>(text[n]));
            if (d == ZOR_EP_NOT_HEX) break;
            v = (v << 4) | static_cast<unsigned int>(d);
        }
    }
    // Missing digits count as trailing zeros: the text is the word's leading part.
    return n == 0 ? 0 : (n == 8 ? v : v << (4 * (8 - n)));
}

void zor_ep_glb_uint2char(unsigned int value, unsigned char* bytes)
{
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

unsigned int zor_ep_glb_char2uint(const unsigned char* bytes)
{
    return static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
           (static_cast<unsigned int>(bytes[2]) << 16) |
           (static_cast<unsigned int>(bytes[3]) << 24);
}

unsigned int zor_ep_glb_char2uint_zebu(const unsigned char* bytes)
{
    return zor_ep_glb_char2uint(bytes);
}

unsigned int zor_ep_big2little(unsigned int value)
{
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
           (value >> 24);
}

unsigned long long zor_ep_big2little_dword(unsigned long long value)
{
    return (static_cast<unsigned long long>(zor_ep_big2little(static_cast<unsigned int>(value)))
            << 32) |
           zor_ep_big2little(static_cast<unsigned int>(value >> 32));
}

static unsigned int radix_of(int type)
{
    switch (type) {
        case 27:
            return 10;
        case 25:
            return 8;
        case 26:
            return 2;
        default:
            return 16;  // 24 and any other code
    }
}

int zor_ep_glb_conv2dec(const char* text, int type)
{
    if (text == nullptr) return 0;
    unsigned int radix = radix_of(type);
    unsigned int v = 0;
    for (const char* p = text; *p != '\0'; p++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d == ZOR_EP_NOT_HEX) break;
        v = v * radix + static_cast<unsigned int>(d);
    }
    return static_cast<int>(v);
}

void zor_ep_glb_conv2str(unsigned int value, char* buf, int type)
{
    (void)type;
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = hex_digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
}

unsigned int zor_ep_get_str_int(const char* text, int form, int length)
{
    if (text == nullptr || length < 1 || (form != 0 && form != 1)) return 0;
    unsigned int base = form == 0 ? 10 : 16;
    unsigned int v = 0;
    for (int i = 0; i < length && text[i] != '\0'; i++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(text[i]));
        if (d == ZOR_EP_NOT_HEX) break;
        v = v * base + static_cast<unsigned int>(d);
    }
    return v;
}

BOOL zor_ep_glb_insert_bytes(unsigned int old_word, unsigned int* new_word, int start, int size,
                             BOOL order)
{
    if (new_word == nullptr || size < 1 || size > 3 || start + size > 4) return FALSE;
    if (start < 0) {
        *new_word = old_word;
        return TRUE;
    }
    int lsb = order ? 4 - start - size : start;  // byte index counted from the least significant
    unsigned int mask = ((1u << (8 * size)) - 1u) << (8 * lsb);
    *new_word = (old_word & ~mask) | (*new_word & mask);
    return TRUE;
}

void buf_set_u32(unsigned char* buf, unsigned int first, unsigned int num, unsigned int value)
{
    if (num == 32 && first == 0) {
        buf[0] = static_cast<unsigned char>(value);
        buf[1] = static_cast<unsigned char>(value >> 8);
        buf[2] = static_cast<unsigned char>(value >> 16);
        buf[3] = static_cast<unsigned char>(value >> 24);
        return;
    }
    if (num > 32) num = 32;
    for (unsigned int i = 0; i < num; i++) {
        unsigned int pos = first + i;
        unsigned char bit = static_cast<unsigned char>(1u << (pos % 8));
        if ((value >> i) & 1u)
            buf[pos / 8] |= bit;
        else
            buf[pos / 8] &= static_cast<unsigned char>(~bit);
    }
}

int zor_ep_glb_int_check(unsigned int code, unsigned int mask, int width)
{
    if (width < 1) return -1;
    if (width > 32) width = 32;
    for (int b = width - 1; b >= 0; b--)
        if (((code >> b) & 1u) && !((mask >> b) & 1u)) return b;
    return -1;
}

BOOL zor_ep_glb_get_char_loc(const char* text, char ch, int limit, int* pos)
{
    if (text == nullptr) return FALSE;
    for (int i = 0; i < limit && text[i] != '\0'; i++) {
        if (text[i] == ch) {
            if (pos != nullptr) *pos = i + 1;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL zor_ep_find_sub_string(const char* text, const char* word, int text_len, int word_len)
{
    if (text == nullptr || word == nullptr || word_len < 1 || text_len < word_len) return FALSE;
    for (int i = 0; i + word_len <= text_len; i++) {
        if (i > 0 && text[i - 1] != ' ') continue;
        if (std::memcmp(text + i, word, static_cast<size_t>(word_len)) != 0) continue;
        int after = i + word_len;
        if (after == text_len || text[after] == ' ' || text[after] == '\0') return TRUE;
    }
    return FALSE;
}

// ---- character-level readers ----------------------------------------------------------------

static constexpr size_t TOKEN_MAX = 127;  // every token reader stops after 127 characters

static bool is_blank(int c)
{
    return c == ' ' || c == '\t';
}

static bool is_alnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool in_set(int c, const char* set)
{
    return c != EOF && c != '\0' && std::strchr(set, c) != nullptr;
}

static void step_back(FILE* fp)
{
    std::fseek(fp, -1L, SEEK_CUR);
}

// A bounded text being filled: characters beyond the capacity are dropped, the length counts
// only what was stored, and the buffer always has room for the closing NUL.
struct text_sink {
    char* buf;
    size_t cap;  // characters that may be stored
    size_t len = 0;
    bool room;  // the buffer can take at least the NUL

    text_sink(char* b, size_t size, size_t limit)
        : buf(b),
          cap(b == nullptr || size == 0 ? 0 : (size - 1 < limit ? size - 1 : limit)),
          room(b != nullptr && size > 0)
    {
    }
    void put(int c)
    {
        if (len < cap) buf[len++] = static_cast<char>(c);
    }
    char last() const { return len > 0 ? buf[len - 1] : '\0'; }
    // Ends the text with a NUL (also for the readers whose callers end it themselves: the NUL
    // lies inside the buffer and after the returned length) and returns the length.
    int end()
    {
        if (room) buf[len] = '\0';
        return static_cast<int>(len);
    }
};

enum class token_mode { cmd_word, line_value, script };

static bool token_char(int c, token_mode mode)
{
    if (is_alnum(c)) return true;
    if (mode == token_mode::script) return in_set(c, "+-_=<>/&$#@!~%^:.?");
    return in_set(c, "+-_\\/&$#@!~%^:.?");
}

// The token reader behind zor_ep_rd_str, zor_ep_rd_str_2lineend and zor_ep_rd_str_no_backslash.
static int read_token(FILE* fp, char* buf, size_t size, token_mode mode)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    bool line_comment = false, block_comment = false, quotes = false, started = false;
    bool held_slash = false;  // a "/" read outside a comment, stored only if a token char follows
    int prev = EOF;
    const bool comments_in_quotes = mode == token_mode::script;

    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) return out.end();

        if (line_comment) {
            if (c == '\n') line_comment = false;
            prev = c;
            continue;
        }
        if (block_comment) {
            if (c == '/' && prev == '*') {
                block_comment = false;
                prev = EOF;
            } else {
                prev = c;
            }
            continue;
        }

        if (c == '/' && (!quotes || comments_in_quotes)) {
            started = false;
            if (held_slash) {
                line_comment = true;
                held_slash = false;
            } else if (prev == '*' && !quotes) {
                block_comment = true;
                prev = EOF;
                continue;
            } else {
                held_slash = true;
            }
            prev = c;
            continue;
        }
        if (c == '*' && (!quotes || comments_in_quotes)) {
            if (held_slash) {
                block_comment = true;
                held_slash = false;
                prev = EOF;
                continue;
            }
            if (!quotes) {
                started = false;
                prev = c;
                continue;  // never part of a token outside quotes
            }
        }
        if (c == '"' && !quotes) {
            if (mode == token_mode::script && out.len > 0 && out.last() == '=') {
                step_back(fp);  // the quoted value is the next token
                return out.end();
            }
            quotes = true;
            held_slash = false;
            prev = c;
            continue;
        }
        if (token_char(c, mode) || (quotes && is_blank(c))) {
            started = true;
            if (held_slash) out.put('/');
            held_slash = false;
            out.put(c);
            prev = c;
            continue;
        }

        // Any other character.
        held_slash = false;
        bool ends = false;
        if (mode == token_mode::script && c == '\\') {
            step_back(fp);
            return out.end();
        }
        if (started) {
            ends = true;
        } else if (quotes && (c == '"' || c == '\n')) {
            ends = true;
        } else if ((c == ',' || is_blank(c) || c == '\n') && out.len > 0) {
            ends = true;
        } else if ((c == '\n' || c == '\r') && out.len == 0) {
            if (mode != token_mode::cmd_word) return out.end();  // empty value: line end
        }
        if (!ends) {
            prev = c;
            continue;
        }
        if (mode == token_mode::script) return out.end();  // ending character consumed
        bool keep = c == '\n' || is_blank(c) || c == '"' || c == ',' || c == ';' || c == '\r';
        if (!keep || (mode == token_mode::cmd_word && c == '\n')) step_back(fp);
        return out.end();
    }
}

int zor_ep_rd_str(FILE* fp, char* buf, size_t size)
{
    return read_token(fp, buf, size, token_mode::cmd_word);
}

int zor_ep_rd_str_2lineend(FILE* fp, char* buf, size_t size)
{
    return read_token(fp, buf, size, token_mode::line_value);
}

int zor_ep_rd_str_no_backslash(FILE* fp, char* buf, size_t size)
{
    return read_token(fp, buf, size, token_mode::script);
}

static constexpr const char* file_chars = "_\\@$&%^*!#+~:-.";

int zor_ep_rd_str_file(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) break;
        if (is_alnum(c) || in_set(c, file_chars)) {
            out.put(c);
            continue;
        }
        if (c == '"') {
            if (out.len == 0) continue;  // the opening quote
            break;
        }
        if (c == '\n') break;
        if ((is_blank(c) || c == '\r') && out.len > 0) break;
    }
    return out.end();
}

int zor_ep_rd_all_str_file(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) {
            step_back(fp);
            break;
        }
        if (is_alnum(c) || in_set(c, file_chars) || in_set(c, "/{}()")) {
            out.put(c);
            continue;
        }
        bool ends = false;
        if (c == '"')
            ends = out.len > 0;
        else if (c == '\n')
            ends = true;
        else if (is_blank(c) || c == '\r')
            ends = out.len > 0;
        if (ends) {
            step_back(fp);
            break;
        }
    }
    return out.end();
}

int zor_ep_rd_symbol(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    bool any = false;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) break;
        if (is_alnum(c) || c == '_') {
            out.put(c);
            any = true;
            continue;
        }
        if (!(any && (is_blank(c) || c == '\n' || c == '\r'))) step_back(fp);
        break;
    }
    return out.end();
}

int zor_ep_rd_data(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) break;
        if (is_blank(c)) continue;
        if (zor_ep_is_hex(c)) {
            out.put(c);
            continue;
        }
        step_back(fp);
        break;
    }
    return out.end();
}

int zor_ep_get_one_line(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, static_cast<size_t>(-1));
    if (fp == nullptr) return out.end();
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF || c == '\n') break;
        out.put(c);  // the rest of an over-long line is read and dropped
    }
    return out.end();
}

int zor_ep_get_optional_str(FILE* fp, char* buf, size_t size)
{
    text_sink out(buf, size, TOKEN_MAX);
    if (fp == nullptr) return out.end();
    int c;
    do {
        c = std::getc(fp);
    } while (is_blank(c));
    while (c != EOF && c != '\n' && c != '\r' && !is_blank(c)) {
        out.put(c);
        c = std::getc(fp);
    }
    return out.end();
}

int zor_ep_go_comment_end(FILE* fp)
{
    if (fp == nullptr) return 1;
    int prev = EOF;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) return 1;
        if (c == '/' && prev == '*') return 1;
        prev = c;
    }
}

BOOL zor_ep_glb_go_line_end(FILE* fp)
{
    if (fp == nullptr) return FALSE;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) return FALSE;
        if (c == '\n') return TRUE;
    }
}

BOOL zor_ep_glb_blank2end(FILE* fp)
{
    // A reader that met the end of the file left nothing behind it; stepping back would
    // re-read its own last character.
    if (fp == nullptr || std::feof(fp)) return TRUE;
    step_back(fp);
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) return TRUE;
        if (is_blank(c)) continue;
        step_back(fp);
        return (c == '\r' || c == '\n') ? TRUE : FALSE;
    }
}

BOOL zor_ep_locate_to_expr(FILE* fp)
{
    if (fp == nullptr) return FALSE;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF || c == '\n' || c == '\r' || c == '\f') return FALSE;
        if (is_blank(c) || c == ',' || c == '=') continue;
        step_back(fp);
        return TRUE;
    }
}

// ---- value readers --------------------------------------------------------------------------

BOOL zor_ep_get_conf(FILE* fp)
{
    char tok[128];
    int n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
    if (n != 3) return FALSE;
    return (std::toupper(static_cast<unsigned char>(tok[0])) == 'Y' &&
            std::toupper(static_cast<unsigned char>(tok[1])) == 'E' &&
            std::toupper(static_cast<unsigned char>(tok[2])) == 'S')
               ? TRUE
               : FALSE;
}

// Digits of a token in base 10 or 16; characters that are not hex digits are skipped and
// a-f count 10-15 in either base.
static unsigned long long token_value(const char* tok, int len, unsigned int base)
{
    unsigned long long v = 0;
    for (int i = 0; i < len; i++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(tok[i]));
        if (d == ZOR_EP_NOT_HEX) continue;
        v = v * base + static_cast<unsigned int>(d);
    }
    return v;
}

unsigned long long zor_ep_get_conf_int(FILE* fp, int form)
{
    char tok[128];
    int n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
    if (n <= 0 || (form != 0 && form != 1)) return 0;
    return token_value(tok, n, form == 0 ? 10 : 16);
}

unsigned long long zor_ep_get_conf_int(FILE* fp, unsigned int form)
{
    return zor_ep_get_conf_int(fp, form > 1 ? 2 : static_cast<int>(form));
}

// A number whose base its prefix gives ("0x" hex, "0n" decimal, "0o" octal, none decimal).
// Everything before the first decimal digit is skipped. At the first character that is not a
// digit the stream is left at that character, so the rest of the token is read next.
static unsigned long long auto_int(FILE* fp, bool wide)
{
    if (fp == nullptr) return 0;
    int c;
    do {
        c = std::getc(fp);
        if (c == EOF) return 0;
    } while (c < '0' || c > '9');
    step_back(fp);
    long start = std::ftell(fp);

    unsigned int base = 10;
    int prefix = 0;
    int c0 = std::getc(fp);
    int c1 = std::getc(fp);
    if (c0 == '0' && (c1 == 'x' || c1 == 'X')) {
        base = 16;
        prefix = 2;
    } else if (c0 == '0' && (c1 == 'n' || c1 == 'N')) {
        prefix = 2;
    } else if (c0 == '0' && (c1 == 'o' || c1 == 'O')) {
        base = 8;
        prefix = 2;
    }
    std::fseek(fp, c1 == EOF ? -1L : -2L, SEEK_CUR);

    char tok[128];
    int n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
    if (n <= 0) return 0;
    unsigned long long v = 0;
    for (int i = prefix; i < n; i++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(tok[i]));
        if (d == ZOR_EP_NOT_HEX) {
            if (start >= 0) std::fseek(fp, start + i, SEEK_SET);
            break;
        }
        v = v * base + static_cast<unsigned int>(d);
        if (!wide) v &= 0xFFFFFFFFull;
    }
    return v;
}

unsigned int zor_ep_get_conf_auto_int(FILE* fp)
{
    return static_cast<unsigned int>(auto_int(fp, false));
}

unsigned long long zor_ep_get_conf_auto_int(FILE* fp, int unused)
{
    (void)unused;
    return auto_int(fp, true);
}

// True when the token just read was ended by its line's end (which the reader consumed).
static bool token_ended_line(FILE* fp)
{
    if (std::feof(fp) || std::ftell(fp) <= 0) return false;
    step_back(fp);
    return std::getc(fp) == '\n';
}

BOOL zor_ep_get_addr_range(FILE* fp, unsigned int* start, unsigned int* end)
{
    char tok[128];
    int n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
    if (n <= 0 || token_ended_line(fp)) return FALSE;
    unsigned int s = static_cast<unsigned int>(token_value(tok, n, 16));
    n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
    if (n <= 0) return FALSE;
    unsigned int e;
    if (tok[0] == 'l' || tok[0] == 'L') {
        if (token_ended_line(fp)) return FALSE;
        n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
        if (n <= 0) return FALSE;
        e = s + static_cast<unsigned int>(token_value(tok, n, 16));
    } else {
        e = static_cast<unsigned int>(token_value(tok, n, 16));
    }
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
    return TRUE;
}

long zor_ep_glb_get_filelength(FILE* fp)
{
    if (fp == nullptr) return 0;
    if (std::fseek(fp, 0L, SEEK_END) != 0) return 0;
    long len = std::ftell(fp);
    std::fseek(fp, 0L, SEEK_SET);
    return len < 0 ? 0 : len;
}

// ---- process services -----------------------------------------------------------------------

void* zor_ep_glb_malloc(size_t count, size_t size)
{
    void* p = nullptr;
    if (size == 0 || count <= SIZE_MAX / size) {
        size_t bytes = count * size;
        p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    }
    if (p != nullptr) return p;
    zor_ep_glb_puts("malloc failed,press any key to exit!");
    (void)zor_ep_glb_exit(0);  // returns only when the slot sets ERROR_NO_EXIT
    return nullptr;
}

namespace {
void (*usb_close_hook)(void) = nullptr;
}

void zor_ep_glb_set_usb_close(void (*close_fn)(void))
{
    usb_close_hook = close_fn;
}

BOOL zor_ep_glb_exit(int code)
{
    zor_ep_glb_flush_console();
    if (cur_slot().error_no_exit) return FALSE;
    zor_ep_glb_end(code != -1, ZOR_EP_EXIT_FATAL);
}

void zor_ep_glb_end(BOOL wait_key, int status)
{
    zor_ep_glb_flush_console();
    zor_ep_conf& c = cur_slot();
    for (SOCKET& s : socketid) {
        if (s != 0 && s != INVALID_SOCKET) {
            zor_ep_plat_close_socket(s);
            zor_ep_plat_socket_cleanup();
        }
        s = 0;
    }
    if (!c.quit_dead_without_input && wait_key) {
        zor_ep_glb_puts("Press any key to exit the program...");
        (void)std::getchar();
    }
    if (c.if_type == 1 && usb_close_hook != nullptr) usb_close_hook();
    std::fflush(nullptr);
    std::exit(status);
}

// Copies `dir` and `name` into `buf`; an empty text when the path does not fit.
static void join_path(char* buf, size_t size, const char* dir, const char* name)
{
    if (buf == nullptr || size == 0) return;
    size_t dl = std::strlen(dir), nl = std::strlen(name);
    if (dl + nl + 1 > size) {
        buf[0] = '\0';
        return;
    }
    std::memcpy(buf, dir, dl);
    std::memcpy(buf + dl, name, nl + 1);
}

void zor_ep_glb_getcurrentpath(char* name_buf, size_t size, const char* name)
{
    if (name_buf == nullptr || size == 0) return;
    name_buf[0] = '\0';
    if (name == nullptr) return;
#ifdef _WIN32
    char cwd[MAX_PATH + 2];
    if (!zor_ep_plat_getcwd(cwd, sizeof cwd - 1)) {
        zor_ep_glb_printf("Get current directory error !\n");
        return;
    }
    std::strcat(cwd, "\\");
    join_path(name_buf, size, cwd, name);
#else
    // The directory of the program as invoked: argv[0] up to its last "/".
    const char* prog = (argc_buf > 0 && argv_buf != nullptr) ? argv_buf[0] : nullptr;
    const char* slash = prog != nullptr ? std::strrchr(prog, '/') : nullptr;
    if (slash == nullptr) {
        join_path(name_buf, size, "", name);  // no directory: the name alone
        return;
    }
    char dir[4096];
    size_t dl = static_cast<size_t>(slash - prog) + 1;
    if (dl >= sizeof dir) return;
    std::memcpy(dir, prog, dl);
    dir[dl] = '\0';
    join_path(name_buf, size, dir, name);
#endif
}

FILE* zor_ep_glb_get_exe_path(char* name_buf, size_t size, const char* name, const char* mode,
                              BOOL quiet)
{
    if (name == nullptr || mode == nullptr) return nullptr;
    FILE* fp = nullptr;
    char dir[4096];
    if (name_buf != nullptr && size > 0) {
        name_buf[0] = '\0';
        if (zor_ep_plat_exe_dir(dir, sizeof dir)) {
            join_path(name_buf, size, dir, name);
            if (name_buf[0] != '\0') fp = std::fopen(name_buf, mode);
        }
    }
    if (fp != nullptr) return fp;
    const int slot = zor_ep_glb_cur_slot();
    if (!quiet)
        zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Open file %s failed ..\n", name);
    zor_ep_glb_outf(slot, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Open file %s failed !!!\n", name);
    return nullptr;
}

FILE* zor_ep_glb_fopen(const char* name, const char* mode, BOOL quiet)
{
    if (name == nullptr || mode == nullptr || name[0] == '\0') return nullptr;
    FILE* fp = std::fopen(name, mode);
    if (fp != nullptr) return fp;
    char path[4096 + ZOR_EP_NAME_MAX];
    zor_ep_glb_getcurrentpath(path, sizeof path, name);
    if (path[0] != '\0' && std::strcmp(path, name) != 0) {
        fp = std::fopen(path, mode);
        if (fp != nullptr) return fp;
    }
    return zor_ep_glb_get_exe_path(path, sizeof path, name, mode, quiet);
}

void zor_ep_glb_sleep(unsigned int ms)
{
    zor_ep_plat_sleep_ms(ms);
}

int zor_ep_glb_read(SOCKET s, char* buf, int size)
{
    return zor_ep_plat_recv(s, buf, size);
}

int zor_ep_glb_send(SOCKET s, const char* buf, int count)
{
    return zor_ep_plat_send(s, buf, count);
}
