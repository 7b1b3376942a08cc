// Configuration files of the slots.
//
// A file is a stream of words: keys with their values, "MC" lines, labels and console
// commands. Keys and their value tables are data (the constexpr tables below); the reader
// looks every word up in the key table and either applies the key, skips its line, or (second
// pass) hands the word with the stream to the command dispatcher, which reads its own
// arguments.
#include "zor_ep_parse_conf.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zor_ep_global.h"

zor_ep_perl_var* lab_link_header = nullptr;

namespace {

// ---- small helpers ----------------------------------------------------------------------

// ASCII comparison without regard to case.
bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

template <size_t N>
void set_text(char (&dst)[N], std::string_view src)
{
    size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Skips the rest of the current line. A value reader that ended at the line end has already
// consumed it; the line that follows is then left alone.
void skip_rest_of_line(FILE* fp)
{
    long pos = std::ftell(fp);
    if (pos > 0 && std::fseek(fp, -1, SEEK_CUR) == 0) {
        int prev = std::fgetc(fp);
        if (prev == '\n') return;
    }
    (void)zor_ep_glb_go_line_end(fp);
}

// Whether the value readers have reached the end of the current line (they consume the line
// end that ends a value) or of the file.
bool line_ended(FILE* fp)
{
    if (std::ftell(fp) > 0 && std::fseek(fp, -1, SEEK_CUR) == 0 && std::fgetc(fp) == '\n')
        return true;
    // Blanks, then the line end, the file end or a comment: nothing more on this line.
    long at = std::ftell(fp);
    int c = std::fgetc(fp);
    while (c == ' ' || c == '\t' || c == '\r') {
        at = std::ftell(fp);
        c = std::fgetc(fp);
    }
    if (c == EOF) return true;
    const int d = c == '/' ? std::fgetc(fp) : EOF;
    (void)std::fseek(fp, at, SEEK_SET);  // the reader (or the line skip) goes on from there
    return c == '\n' || (c == '/' && d == '/');
}

// The dispatcher of a program without the command interpreter: labels do nothing, every other
// word is an unknown command, which never stops the file.
BOOL no_interpreter(char* str, FILE* file_hdl)
{
    (void)file_hdl;
    std::fflush(stdout);
    if (str == nullptr) return 1;
    size_t n = std::strlen(str);
    if (n > 0 && (str[0] == ':' || str[n - 1] == ':')) return 1;  // a label does nothing
    zor_ep_glb_printf("Error 3: unknown command : %s !\n", str);
    return 1;
}

zor_ep_parse_cmd_fn g_dispatcher = no_interpreter;

BOOL dispatch(const char* word, FILE* fp)
{
    char buf[ZOR_EP_NAME_MAX];
    set_text(buf, word);
    return g_dispatcher(buf, fp);
}

// ---- value tables -----------------------------------------------------------------------

// Extra settings of a PROCESSOR word.
enum : unsigned char {
    P_ARM = 1,    // tap_ir_len[0] 3, is_mips 0
    P_M = 2,      // arm_ahb_enable 1, arm_ahb_ap_num 0
    P_V8 = 4,     // is_armv8_arch 1
    P_RUN0 = 8,   // run 0
    P_8051 = 16,  // tap_ir_len[0] 3, is_8051 1, is_mips 0
    P_NOV8 = 32,  // is_armv8_arch 0
    P_RISCV = 64  // tap_ir_len[0] 4, is_mips 0, is_armv8_arch 0, is_8051 0, is_riscv 1
};

struct ProcWord {
    std::string_view word;
    unsigned int cpu_type;
    unsigned char flags;
};

// First match wins; a word in no row gives 0x4000 when it begins with "MIPS", else none.
constexpr ProcWord kProcessorWords[] = {
    {"ZOR9581", 0x9581, 0},
    {"QV9581", 0x9581, 0},
    {"9581", 0x9581, 0},
    {"ZOR9591", 0x9581, 0},
    {"QV9591", 0x9581, 0},
    {"9591", 0x9581, 0},
    {"ZOR9481", 0x9481, 0},
    {"QV9481", 0x9481, 0},
    {"9481", 0x9481, 0},
    {"ZOR9491", 0x9481, 0},
    {"QV9491", 0x9481, 0},
    {"9491", 0x9481, 0},
    {"ZOR9571", 0x9571, 0},
    {"DV9571", 0x9571, 0},
    {"9571", 0x9571, 0},
    {"ZOR9471", 0x9471, 0},
    {"DV9471", 0x9471, 0},
    {"9471", 0x9471, 0},
    {"DV9470", 0x9470, 0},
    {"ZOR9470", 0x9470, 0},
    {"9470", 0x9470, 0},
    {"DV9480", 0x9480, 0},
    {"ZOR9480", 0x9480, 0},
    {"9480", 0x9480, 0},
    {"DV9580", 0x9580, 0},
    {"ZOR9580", 0x9580, 0},
    {"9580", 0x9580, 0},
    {"DV9460", 0x9460, 0},
    {"ZOR9460", 0x9460, 0},
    {"9460", 0x9460, 0},
    {"DV9461", 0x9460, 0},
    {"ZOR9461", 0x9460, 0},
    {"9461", 0x9460, 0},
    {"QV9316", 0x9316, 0},
    {"ZOR9316", 0x9316, 0},
    {"9316", 0x9316, 0},
    {"ZOR_BUS_TRACER", 15, P_RUN0},
    {"ARM_BUS_TRACER", 511, P_RUN0 | P_ARM | P_M},
    {"DFT", 0xF000, P_RUN0},
    {"R8051XC2", 0x8051, P_8051},
    {"8051", 0x8051, P_8051},
    {"T8051", 0x8051, P_8051},
    {"MIPS4K", 0x4000, 0},
    {"MIPS", 0x4000, 0},
    {"MIPS32", 0x4000, 0},
    {"MIPS4KEM", 0x4000, 0},
    {"MIPS4KEP", 0x4000, 0},
    {"MIPS4KF", 0x4000, 0},
    {"MIPS4KEC", 0x4000, 0},
    {"MIPS24K", 0x4000, 0},
    {"MIPS24KF", 0x4000, 0},
    {"MIPS24", 0x4000, 0},
    {"MIPS74K", 0x4000, 0},
    {"MIPS74KF", 0x4000, 0},
    {"MIPS74", 0x4000, 0},
    {"MIPS1074K", 0x4000, 0},
    {"MIPS1074KF", 0x4000, 0},
    {"MIPS1074KC", 0x4000, 0},
    {"MIPS1074", 0x4000, 0},
    {"MIPS34K", 0x4034, 0},
    {"MIPS34KF", 0x4034, 0},
    {"MIPS34KC", 0x4034, 0},
    {"MIPS34", 0x4034, 0},
    {"MIPSIA", 0x4034, 0},
    {"InterAptiv", 0x4034, 0},
    {"MIPS1004K", 0x4034, 0},
    {"MIPS1004KF", 0x4034, 0},
    {"MIPS1004", 0x4034, 0},
    {"AUTO_DETECT", 0, 0},
    {"AUTO", 0, 0},
    {"CA9", 0xC09, P_ARM},
    {"ARMA9", 0xC09, P_ARM},
    {"CORTEX-A9", 0xC09, P_ARM},
    {"ARMCORTEX-A9", 0xC09, P_ARM},
    {"CA8", 0xC09, P_ARM},
    {"ARMA8", 0xC09, P_ARM},
    {"CORTEX-A8", 0xC09, P_ARM},
    {"ARMCORTEX-A8", 0xC09, P_ARM},
    {"CA15", 0xC09, P_ARM},
    {"ARMA15", 0xC09, P_ARM},
    {"CORTEX-A15", 0xC09, P_ARM},
    {"ARMCORTEX-A15", 0xC09, P_ARM},
    {"CM3", 0xC23, P_ARM | P_M},
    {"ARMM3", 0xC23, P_ARM | P_M},
    {"CORTEX-M3", 0xC23, P_ARM | P_M},
    {"ARMCORTEX-M3", 0xC23, P_ARM | P_M},
    {"CM4", 0xC24, P_ARM | P_M},
    {"ARMM4", 0xC24, P_ARM | P_M},
    {"CORTEX-M4", 0xC24, P_ARM | P_M},
    {"ARMCORTEX-M4", 0xC24, P_ARM | P_M},
    {"CM7", 0xC27, P_ARM | P_M},
    {"ARMM7", 0xC27, P_ARM | P_M},
    {"CORTEX-M7", 0xC27, P_ARM | P_M},
    {"ARMCORTEX-M7", 0xC27, P_ARM | P_M},
    {"CM0", 0xC20, P_ARM | P_M},
    {"ARMM0", 0xC20, P_ARM | P_M},
    {"CORTEX-M0", 0xC20, P_ARM | P_M},
    {"ARMCORTEX-M0", 0xC20, P_ARM | P_M},
    {"CM0P", 0xC60, P_ARM | P_M},
    {"ARMM0P", 0xC60, P_ARM | P_M},
    {"CORTEX-M0P", 0xC60, P_ARM | P_M},
    {"ARMCORTEX-M0P", 0xC60, P_ARM | P_M},
    {"CM0+", 0xC60, P_ARM | P_M},
    {"ARMM0+", 0xC60, P_ARM | P_M},
    {"CORTEX-M0+", 0xC60, P_ARM | P_M},
    {"ARMCORTEX-M0+", 0xC60, P_ARM | P_M},
    {"CM1", 0xC21, P_ARM | P_M},
    {"ARMM1", 0xC21, P_ARM | P_M},
    {"CORTEX-M1", 0xC21, P_ARM | P_M},
    {"ARMCORTEX-M1", 0xC21, P_ARM | P_M},
    {"PX0", 0xD20, P_ARM | P_M | P_V8},
    {"ARMPX0", 0xD20, P_ARM | P_M | P_V8},
    {"CORTEX-PX0", 0xD20, P_ARM | P_M | P_V8},
    {"ARMCORTEX-PX0", 0xD20, P_ARM | P_M | P_V8},
    {"CM23", 0xD20, P_ARM | P_M | P_V8},
    {"ARMM23", 0xD20, P_ARM | P_M | P_V8},
    {"CORTEX-M23", 0xD20, P_ARM | P_M | P_V8},
    {"ARMCORTEX-M23", 0xD20, P_ARM | P_M | P_V8},
    {"PX3", 0xD21, P_ARM | P_M | P_V8},
    {"ARMPX3", 0xD21, P_ARM | P_M | P_V8},
    {"CORTEX-PX3", 0xD21, P_ARM | P_M | P_V8},
    {"ARMCORTEX-PX3", 0xD21, P_ARM | P_M | P_V8},
    {"PX4", 0xD22, P_ARM | P_M | P_V8},
    {"ARMPX4", 0xD22, P_ARM | P_M | P_V8},
    {"CORTEX-PX4", 0xD22, P_ARM | P_M | P_V8},
    {"ARMCORTEX-PX4", 0xD22, P_ARM | P_M | P_V8},
    {"PT9", 0xD23, P_ARM | P_M | P_V8},
    {"ARMPT9", 0xD23, P_ARM | P_M | P_V8},
    {"CORTEX-PT9", 0xD23, P_ARM | P_M | P_V8},
    {"ARMCORTEX-PT9", 0xD23, P_ARM | P_M | P_V8},
    {"CA7", 0xC07, P_ARM},
    {"ARMA7", 0xC07, P_ARM},
    {"CORTEX-A7", 0xC07, P_ARM},
    {"ARMCORTEX-A7", 0xC07, P_ARM},
    {"CR4", 0xC14, P_ARM},
    {"ARMR4", 0xC14, P_ARM},
    {"CORTEX-R4", 0xC14, P_ARM},
    {"ARMCORTEX-R4", 0xC14, P_ARM},
    {"CR5", 0xC15, P_ARM},
    {"ARMR5", 0xC15, P_ARM},
    {"CORTEX-R5", 0xC15, P_ARM},
    {"ARMCORTEX-R5", 0xC15, P_ARM},
    {"CR7", 0xC15, P_ARM},
    {"ARMR7", 0xC15, P_ARM},
    {"CORTEX-R7", 0xC15, P_ARM},
    {"ARMCORTEX-R7", 0xC15, P_ARM},
    {"CR8", 0xC15, P_ARM},
    {"ARMR8", 0xC15, P_ARM},
    {"CORTEX-R8", 0xC15, P_ARM},
    {"ARMCORTEX-R8", 0xC15, P_ARM},
    {"CA12", 0xC0D, P_ARM},
    {"ARMA12", 0xC0D, P_ARM},
    {"CORTEX-A12", 0xC0D, P_ARM},
    {"ARMCORTEX-A12", 0xC0D, P_ARM},
    {"HAWK", 0xC0D, P_ARM},
    {"CA17", 0xC0E, P_ARM},
    {"ARMA17", 0xC0E, P_ARM},
    {"CORTEX-A17", 0xC0E, P_ARM},
    {"ARMCORTEX-A17", 0xC0E, P_ARM},
    {"CA53", 0xD03, P_ARM | P_V8},
    {"ARMA53", 0xD03, P_ARM | P_V8},
    {"CORTEX-A53", 0xD03, P_ARM | P_V8},
    {"ARMCORTEX-A53", 0xD03, P_ARM | P_V8},
    {"CA55", 0xD05, P_ARM | P_V8},
    {"ARMA55", 0xD05, P_ARM | P_V8},
    {"CORTEX-A55", 0xD05, P_ARM | P_V8},
    {"ARMCORTEX-A55", 0xD05, P_ARM | P_V8},
    {"ANANKE", 0xD05, P_ARM | P_V8},
    {"CA57", 0xD07, P_ARM | P_V8},
    {"ARMA57", 0xD07, P_ARM | P_V8},
    {"CORTEX-A57", 0xD07, P_ARM | P_V8},
    {"ARMCORTEX-A57", 0xD07, P_ARM | P_V8},
    {"CA72", 0xD08, P_ARM | P_V8},
    {"ARMA72", 0xD08, P_ARM | P_V8},
    {"CORTEX-A72", 0xD08, P_ARM | P_V8},
    {"ARMCORTEX-A72", 0xD08, P_ARM | P_V8},
    {"R8051", 0x8051, P_8051 | P_NOV8},
    {"RISCV", 5, P_RISCV},
    {"RISC-V", 5, P_RISCV},
    {"RISC_V", 5, P_RISCV},
    {"RISC5", 5, P_RISCV},
};

// TCK divisor codes: 16 MHz / (code + 1), 0x80 for 32 MHz; with the poll limit for that clock.
struct ClockWord {
    std::string_view word;
    int tck_freq;
    long tm_out_max;
};

constexpr ClockWord kClockWords[] = {
    {"32M", 0x80, 2000},     {"32MHz", 0x80, 2000}, {"16M", 0, 2000},       {"16MHz", 0, 2000},
    {"8M", 1, 4000},         {"8MHZ", 1, 4000},     {"4M", 3, 5000},        {"4MHZ", 3, 5000},
    {"2M", 7, 10000},        {"2MHZ", 7, 10000},    {"1M", 15, 20000},      {"1MHZ", 15, 20000},
    {"512K", 31, 40000},     {"512KHz", 31, 40000}, {"512KHZ", 31, 40000},  {"256K", 63, 80000},
    {"256KHz", 63, 80000},   {"256KHZ", 63, 80000}, {"128K", 127, 160000},  {"128KHz", 127, 160000},
    {"128KHZ", 127, 160000}, {"64K", 255, 320000},  {"64KHz", 255, 320000}, {"64KHZ", 255, 320000},
};
constexpr ClockWord kClockOther = {"", 1, 4000};

// JTAG I/O voltage codes; any other word gives 2 (2.5 V).
struct VioWord {
    std::string_view word;
    unsigned int code;
};

constexpr VioWord kVioWords[] = {
    {"1.5V", 0}, {"1.5v", 0}, {"1.5", 0}, {"1.8V", 1}, {"1.8v", 1}, {"1.8", 1},
    {"2.5V", 2}, {"2.5v", 2}, {"2.5", 2}, {"3.3V", 3}, {"3.3v", 3}, {"3.3", 3},
};
constexpr unsigned int kVioOther = 2;

// Host links; any other word is the CH341 USB link (1).
struct LinkWord {
    std::string_view word;
    int if_type;
    bool skip;  // the rest of the line is skipped
};

constexpr LinkWord kLinkWords[] = {
    {"USB20", 2, true},
    {"ETHERNET", 3, false},
    {"VIRTUAL_ARM_PROBE", 4, false},
    {"VIRTUAL_MIPS_PROBE", 5, false},
    {"QNL_APB_XTOR", 7, false},
};
constexpr int kLinkOther = 1;

template <typename Row, size_t N>
const Row* find_word(const Row (&table)[N], std::string_view word)
{
    for (const Row& row : table)
        if (same_word(row.word, word)) return &row;
    return nullptr;
}

// ---- the key table ----------------------------------------------------------------------

// How a key's value is read before its action runs.
enum class Form : unsigned char {
    None,    // no value
    YesNo,   // one token, "YES" in any case is yes
    Dec,     // one token, decimal
    Hex,     // one token, hexadecimal
    Auto,    // a number whose prefix gives the base
    Word,    // one word (file-name reader)
    File,    // a file name
    Token,   // a value token on the key's line
    Window,  // a yes/no word (ignored), then first and last address in hex
    Remap,   // a yes/no word (ignored), then three hex numbers
    IrLens,  // eight hex numbers
    Region,  // an "MC" region line, read by its own routine
};

// In which pass a key acts; in the other pass its line is skipped.
enum class Pass : unsigned char { Zero, Both, One };

enum class Step : unsigned char { Go, End, Refuse };

// What an action sees: the record, the stream after the value, and the value read.
struct Line {
    zor_ep_conf& r;
    FILE* fp;
    int slot;
    const char* path;
    BOOL yes;
    unsigned long long num[8];
    char text[ZOR_EP_NAME_MAX];
    int text_len;
    long key_pos;   // where the key word ends in the file (its line is the key's line)
    int given = 0;  // the numbers a line of up to eight numbers gave

    unsigned int u32(int i = 0) const { return static_cast<unsigned int>(num[i]); }
    int i32(int i = 0) const { return static_cast<int>(num[i]); }
    std::string_view word() const { return std::string_view(text, static_cast<size_t>(text_len)); }
};

struct ConfKey {
    std::string_view name;
    Form form;
    Step (*act)(Line&);
    Pass pass;
    bool skip;                      // the rest of the line is skipped after the action
    BOOL zor_ep_conf::*skip_while;  // while this field is set, the line is skipped unread
};

#define ACT(...)              \
    +[](Line& l) -> Step {    \
        zor_ep_conf& r = l.r; \
        (void)r;              \
        __VA_ARGS__;          \
        return Step::Go;      \
    }

constexpr bool SKIP = true;
constexpr bool KEEP = false;

void flash_note()
{
    zor_ep_glb_puts("Acctually, we do not support FLASH Driver Now");
}

Step act_processor(Line& l)
{
    zor_ep_conf& r = l.r;
    set_text(r.core_type, l.word());
    const ProcWord* w = find_word(kProcessorWords, l.word());
    unsigned int cpu = 0xFFFFFFFF;
    unsigned char flags = 0;
    if (w) {
        cpu = w->cpu_type;
        flags = w->flags;
    } else if (l.text_len >= 4 && same_word(l.word().substr(0, 4), "MIPS")) {
        cpu = 0x4000;
    }
    r.cpu_type = cpu;
    if (flags & P_RUN0) r.run = 0;
    if (flags & P_ARM) {
        r.tap_ir_len[0] = 3;
        r.is_mips = 0;
    }
    if (flags & P_M) {
        r.arm_ahb_enable = 1;
        r.arm_ahb_ap_num = 0;
    }
    if (flags & P_V8) r.is_armv8_arch = 1;
    if (flags & P_8051) {
        r.tap_ir_len[0] = 3;
        r.is_8051 = 1;
        r.is_mips = 0;
    }
    if (flags & P_NOV8) r.is_armv8_arch = 0;
    if (flags & P_RISCV) {
        r.tap_ir_len[0] = 4;
        r.is_mips = 0;
        r.is_armv8_arch = 0;
        r.is_8051 = 0;
        r.is_riscv = 1;
    }
    return Step::Go;
}

Step act_if_type(Line& l)
{
    const LinkWord* w = find_word(kLinkWords, l.word());
    l.r.if_type = w ? w->if_type : kLinkOther;
    if (w && w->skip) skip_rest_of_line(l.fp);
    return Step::Go;
}

// The number (from 1) of the line that holds position `pos`; the stream's place is kept.
int line_number(FILE* fp, long pos)
{
    const long here = std::ftell(fp);
    int line = 1;
    if (pos > 0 && std::fseek(fp, 0, SEEK_SET) == 0) {
        for (long i = 0; i < pos; ++i) {
            int c = std::fgetc(fp);
            if (c == EOF) break;
            if (c == '\n') ++line;
        }
    }
    std::fseek(fp, here, SEEK_SET);
    return line;
}

// "port": a decimal number from 1 to 65535. Anything else (a sign, a base prefix, a letter,
// nothing, a number out of range) is refused with the file and line named, and leaves the slot
// without a port.
Step act_port(Line& l)
{
    unsigned long v = 0;
    bool ok = l.text_len > 0;
    for (int i = 0; ok && i < l.text_len; ++i) {
        const char c = l.text[i];
        ok = c >= '0' && c <= '9';
        if (ok) v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 65535) ok = false;
    }
    if (ok && v >= 1) {
        l.r.port = static_cast<unsigned int>(v);
        return Step::Go;
    }
    l.r.port = ZOR_EP_NO_PORT;
    zor_ep_glb_printf("%s line %d: port \"%s\" refused, a GDB port is a number from 1 to 65535!\n",
                      l.path, line_number(l.fp, l.key_pos), l.text);
    return Step::Go;
}

Step act_tck(Line& l)
{
    if (l.text_len == 0) return Step::End;  // no value on the line: stop reading the file
    const ClockWord* w = find_word(kClockWords, l.word());
    if (!w) w = &kClockOther;
    l.r.tck_freq = w->tck_freq;
    TM_OUT_MAX = w->tm_out_max;
    return Step::Go;
}

Step act_vio(Line& l)
{
    if (l.text_len == 0) return Step::End;
    const VioWord* w = find_word(kVioWords, l.word());
    l.r.jtag_vio_reg = w ? w->code : kVioOther;
    return Step::Go;
}

Step act_big_endian(Line& l)
{
    zor_ep_conf& r = l.r;
    if (same_word(l.word(), "AUTO") || same_word(l.word(), "AUTO_DETECT")) {
        r.endian_should_detect = 1;
    } else if (same_word(l.word(), "yes")) {
        r.endian_should_detect = 0;
        r.ejtag_endian = 1;
    } else {
        r.endian_should_detect = 0;
        r.ejtag_endian = 0;
    }
    return Step::Go;
}

// The block size of one transfer through the debug handler or an access port: a whole number
// of words, at least one, at most 0xFFC0 bytes (0 would make the chunked reads loop forever).
Step act_xm_size(Line& l)
{
    unsigned long long v = l.num[0];
    if (v > 0xFFC0) v = 0xFFC0;
    if (v < 4) v = 4;
    l.r.dbg_xm_max_size = static_cast<unsigned int>(v & ~3ull);
    return Step::Go;
}

Step act_tap_num(Line& l)
{
    if (l.num[0] == 0) {
        zor_ep_glb_puts("ACC_JTAG_TAP_NUM = 0 is INVALID tap number!");
        (void)zor_ep_glb_exit(0);  // returns only with ERROR_NO_EXIT: the file is refused
        return Step::Refuse;
    }
    l.r.acc_tap_num = l.u32();
    l.r.base_tc_tap = l.i32();
    return Step::Go;
}

Step act_tap_ir_len(Line& l)
{
    l.r.tap_ir_len_set = 1;
    for (int i = 0; i < l.given; i++) {
        if (l.num[i] != 0)
            l.r.tap_ir_len[i] = static_cast<int>(l.num[i] - 1);
        else
            zor_ep_glb_printf("Warnning: %d is not a legal IR length!\n", 0);
    }
    return Step::Go;
}

// "GEN_LOG_FILE": the log sits beside the configuration file, "zor_probe0.log" for slot 0.
Step act_log(Line& l)
{
    zor_ep_conf& r = l.r;
    r.wr_dbg2file = l.yes;
    if (!l.yes) return Step::Go;
    char name[ZOR_EP_NAME_MAX];
    set_text(name, l.path);
    size_t n = std::strlen(name);
    if (n >= 3) std::memcpy(name + n - 3, "log", 3);
    if (r.log_file_hdl == nullptr) r.log_file_hdl = std::fopen(name, "wt");
    if (r.log_file_hdl == nullptr) r.wr_dbg2file = 0;  // nothing may go to a log that is not there
    zor_ep_glb_printf("Gen log file: %s\n", name);
    if (r.log_file_hdl == nullptr) zor_ep_glb_puts("Create log file failed !");
    return Step::Go;
}

// Slot 0's value holds for every slot; an empty value keeps the one before.
template <size_t N>
Step set_slot0_text(Line& l, char (&dst)[N])
{
    if (l.slot == 0 && l.text_len > 0 && static_cast<size_t>(l.text_len) < N)
        set_text(dst, l.word());
    return Step::Go;
}

Step act_delay(Line& l)
{
    zor_ep_glb_sleep(l.u32());
    zor_ep_glb_puts("Delay...");
    return Step::Go;
}

Step act_pause(Line& l)
{
    zor_ep_cur().prompt_mode = 1;
    (void)dispatch("pause", l.fp);
    return Step::Go;
}

// Every key stands once (compared without regard to case).
constexpr ConfKey kConfKeys[] = {
    // ---- slot, probe, link and chain
    {"PROCESSOR", Form::Word, act_processor, Pass::Zero, KEEP, &zor_ep_conf::cpu_detected},
    {"port", Form::Token, act_port, Pass::Zero, SKIP, nullptr},
    {"USB_ID", Form::Dec, ACT(usb_id = l.i32()), Pass::Zero, KEEP, nullptr},
    {"CORE_ID", Form::Dec,
     ACT(if (r.is_riscv) r.hart_sel_num = l.u32(); else r.arm_core_id = l.i32()), Pass::Zero, KEEP,
     nullptr},
    {"CLUSTER_ID", Form::Dec, ACT(r.arm_cluster_id = l.i32()), Pass::Zero, KEEP, nullptr},
    {"ENABLE_PERIPHERAL_CLOCK", Form::Word,
     ACT(r.r8051_clkperen = same_word(l.word(), "yes") ? 0x40 : 0), Pass::Both, KEEP, nullptr},
    {"CODE_MEMORY_WRITABLE", Form::Word,
     ACT(r.r8051_codeMemoryWritable = same_word(l.word(), "yes")), Pass::Both, KEEP, nullptr},
    {"VERIFICATION_AFTER_DOWNLOAD", Form::Word,
     ACT(r.r8051_verificationdownload = same_word(l.word(), "yes")), Pass::Both, KEEP, nullptr},
    {"ARM_DEBUG_BASE", Form::Hex, ACT(r.arm_ap_dbgbase = l.u32()), Pass::Both, KEEP, nullptr},
    {"ARMv8_EN", Form::None, ACT(r.is_armv8_arch = 1), Pass::Zero, KEEP, nullptr},
    {"IF_TYPE", Form::Word, act_if_type, Pass::Zero, KEEP, nullptr},
    {"DBG_WRITE_MEMORY_SIZE", Form::Dec, act_xm_size, Pass::Zero, KEEP, nullptr},
    {"ACC_JTAG_TAP_NUM", Form::Dec, act_tap_num, Pass::Zero, KEEP, nullptr},
    {"BIG_ENDIAN", Form::Word, act_big_endian, Pass::Zero, KEEP, &zor_ep_conf::endian_detect},
    {"JTAG_VIO", Form::Token, act_vio, Pass::Zero, KEEP, nullptr},
    {"TCK_FREQUENCY", Form::Token, act_tck, Pass::Zero, SKIP, nullptr},
    {"TAP_IR_LEN", Form::IrLens, act_tap_ir_len, Pass::Both, SKIP, &zor_ep_conf::tap_ir_len_set},
    {"PROBE_NIC_ADDR", Form::Word,
     +[](Line& l) { return set_slot0_text(l, zor_ep_probe_nic_addr); }, Pass::Zero, SKIP, nullptr},
    {"GDB_BIND_ADDR", Form::Word, +[](Line& l) { return set_slot0_text(l, zor_ep_gdb_bind_addr); },
     Pass::Zero, SKIP, nullptr},

    // ---- resets, connection and exit
    {"Reset_Delay", Form::Dec, ACT(r.delay_after_reset = l.i32()), Pass::Both, KEEP, nullptr},
    {"JTAG_LA_TRIG", Form::YesNo, ACT(r.jtag_la_test_after_trig = l.yes), Pass::Both, SKIP,
     nullptr},
    {"SCAN_ALWAYS", Form::YesNo, ACT(r.ir_scan_always_on = l.yes), Pass::Both, SKIP, nullptr},
    {"RST_TARGET_BF_DBG", Form::YesNo, ACT(r.rst_target = l.yes), Pass::Both, KEEP, nullptr},
    {"RST_CPU", Form::YesNo, ACT(r.rst_cpu = r.rst_halt_arm_en = l.yes), Pass::Both, KEEP, nullptr},
    {"RST_PERIPHERAL", Form::YesNo, ACT(r.rst_perph = l.yes), Pass::Both, KEEP, nullptr},
    {"RST_TARGET_WHEN_DEAD", Form::YesNo, ACT(r.rst_tar_dead = l.yes), Pass::Both, KEEP, nullptr},
    {"RESET_HALT", Form::YesNo, ACT(r.rst_halt_arm_en = l.yes), Pass::Both, KEEP, nullptr},
    {"RESET_HALT_DISABLE", Form::None, ACT(r.rst_halt_arm_en = 0), Pass::Both, KEEP, nullptr},
    {"POWER_OFF_CHECK", Form::None, ACT(r.power_off_check = 1), Pass::Both, KEEP, nullptr},
    {"RESET_TARGET_PROCESSOR", Form::YesNo, ACT(r.rst_cpu2debug = r.rst_halt_arm_en = l.yes),
     Pass::Both, SKIP, nullptr},
    {"RESET_TARGET_BOARD", Form::YesNo, ACT(r.rst_board = l.yes), Pass::Both, SKIP, nullptr},
    {"RESET_INPUT_POLLING_DIS", Form::None, ACT(r.rst_input_mask = true), Pass::Both, SKIP,
     nullptr},
    {"RESET_POLLING_CHECK_EN", Form::None, ACT(r.rst_polling_check = true), Pass::Both, SKIP,
     nullptr},
    {"TRST_DISABLE", Form::None, ACT(r.rst_jtag_en = false), Pass::Both, SKIP, nullptr},
    {"RESET_POLLING_TRIG", Form::YesNo, ACT(r.reset_trig_imm = l.yes), Pass::Both, SKIP, nullptr},
    {"NON_INTRUSIVE_DEBUG", Form::None, ACT(r.dma_control = true), Pass::Both, SKIP, nullptr},
    {"DETACH_FREE_RUN", Form::None, ACT(r.detach_run = true), Pass::Both, SKIP, nullptr},
    {"BUS_TRACER_OMIT_COMMAND_IN_CONFIGURE", Form::None, ACT(r.bus_tracer_exec_conf = false),
     Pass::Both, SKIP, nullptr},
    {"RESET_TARGET_WHEN_CONNECT", Form::YesNo, ACT(r.reset_connect = l.yes), Pass::Both, SKIP,
     nullptr},
    {"QUIT_DEAD_AUTO", Form::None, ACT(r.quit_dead_without_input = 1), Pass::Both, SKIP, nullptr},
    {"P_CMD_ENABLE", Form::None, ACT(r.p_cmd_en = 1), Pass::Both, SKIP, nullptr},
    {"P_CMD_DISABLE", Form::None, ACT(r.p_cmd_en = 0), Pass::Both, SKIP, nullptr},
    {"TRST_DELAY_TIME", Form::Dec, ACT(r.trst_delay_time = l.u32()), Pass::Both, SKIP, nullptr},
    {"RECONNECT_INIT", Form::None, ACT(r.reconnect_init = 1), Pass::Both, SKIP, nullptr},
    {"RECONNECT_INIT_ON", Form::None, ACT(r.reconnect_init = 1), Pass::Both, SKIP, nullptr},
    {"RECONNECT_INIT_OFF", Form::None, ACT(r.reconnect_init = 0), Pass::Both, SKIP, nullptr},
    {"TRIG_WHEN_CONNECT", Form::None, ACT(r.trig_when_connect = true), Pass::Both, SKIP, nullptr},
    {"ERROR_NO_EXIT", Form::None, ACT(r.error_no_exit = 1), Pass::Both, SKIP, nullptr},
    {"MT_ERROR_RET", Form::None, ACT(r.mt_error_ret = 1), Pass::Both, SKIP, nullptr},

    // ---- MIPS memory, DMA, threads and registers
    {"FAST_LOAD_ENABLE", Form::None, ACT(r.fast_load_en = 1), Pass::Zero, SKIP, nullptr},
    {"FAST_LOAD_DISABLE", Form::None, ACT(r.fast_load_en = 0), Pass::Zero, SKIP, nullptr},
    {"IMEM_FAST_LOAD_DISABLE", Form::None, ACT(r.imem_rd_wr_fast = 0), Pass::Both, SKIP, nullptr},
    {"DMA_DISABLE", Form::None,
     ACT(r.dma_disable = 1; r.dma_sup = 0; r.all_dma = 0; r.dma_dinc = 0), Pass::Zero, SKIP,
     nullptr},
    {"DMA_DINC_ENABLE", Form::None, ACT(r.dma_dinc = 1), Pass::Both, SKIP, nullptr},
    {"DMA_DELAY_CNT", Form::Hex, ACT(r.dma_delay_count = l.u32()), Pass::Both, SKIP, nullptr},
    {"DMA_ENABLE_ALL", Form::None, ACT(r.dma_sup = 1; r.all_dma = 1; r.dma_disable = 0), Pass::Both,
     SKIP, nullptr},
    {"SOFTBP_DISABLE", Form::None, ACT(r.softbp_dis = 1), Pass::Both, SKIP, nullptr},
    {"FORCE_HARDWAREBP", Form::None, ACT(r.softbp_dis = 1), Pass::Both, SKIP, nullptr},
    {"MIPS_VPE1_2DEBUG", Form::None, ACT(r.vpe1_trig = 1), Pass::Both, SKIP, nullptr},
    {"MIPS_SINGLE_VPE", Form::None, ACT(r.vpe_num = 1), Pass::Both, SKIP, nullptr},
    {"MIPS_DEBUG_THREAD_SWITCH", Form::None, ACT(r.multi_thread_debug_mode = 0), Pass::Both, SKIP,
     nullptr},
    {"FAST_SCRIPT_ENABLE", Form::None, ACT(r.fast_script_enable = 1), Pass::Both, SKIP, nullptr},
    {"FILE_IO_DISABLE", Form::None, ACT(r.file_io_sup = 0), Pass::Both, SKIP, nullptr},
    {"CP3_REGS_EXIST", Form::None, ACT(r.cp3_reg_exist = 1), Pass::Zero, SKIP, nullptr},
    {"FPU_REGS_EXIST", Form::None, ACT(r.fpu_reg_exist = 1), Pass::Zero, SKIP, nullptr},
    {"VKIT_DEBUG_DISABLE", Form::None, ACT(r.VKIT_DEBUG = 0), Pass::Zero, SKIP, nullptr},
    {"DS_5_DEBUG", Form::None, ACT(r.ds_5_debug = 1), Pass::Both, SKIP, nullptr},
    {"DRAVO_CP0_SHOW", Form::YesNo, ACT(r.regs_prid_send = l.yes), Pass::Zero, SKIP, nullptr},
    {"MC", Form::Region, ACT(zor_ep_rd_mc(&r, l.fp)), Pass::Zero, KEEP, nullptr},
    {"IDE_TEST_MODE", Form::None, ACT(r.ide_test_mode = 1), Pass::Both, SKIP, nullptr},
    {"DMEM", Form::Window, ACT(r.dmem_en = 1; r.dmem_base = l.u32(0); r.dmem_top = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"DMEM0", Form::Window, ACT(r.dmem_en = 1; r.dmem_base = l.u32(0); r.dmem_top = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"DMEM1", Form::Window, ACT(r.dmem1_en = 1; r.dmem_base1 = l.u32(0); r.dmem_top1 = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"L2MEM", Form::Window, ACT(r.l2mem_en = true; r.l2mem_base = l.u32(0); r.l2mem_top = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"L2MEM0", Form::Window,
     ACT(r.l2mem_en = true; r.l2mem_base = l.u32(0); r.l2mem_top = l.u32(1)), Pass::Both, KEEP,
     nullptr},
    {"ARM_IGNORE_SCAN_BASE0", Form::Hex,
     ACT(r.arm_ignore_scan_en[0] = true; r.arm_ignore_scan_base[0] = l.u32()), Pass::Both, KEEP,
     nullptr},
    {"ARM_IGNORE_SCAN_BASE1", Form::Hex,
     ACT(r.arm_ignore_scan_en[1] = true; r.arm_ignore_scan_base[1] = l.u32()), Pass::Both, KEEP,
     nullptr},
    {"ARM_IGNORE_SCAN_BASE2", Form::Hex,
     ACT(r.arm_ignore_scan_en[2] = true; r.arm_ignore_scan_base[2] = l.u32()), Pass::Both, KEEP,
     nullptr},
    {"ARM_IGNORE_SCAN_BASE3", Form::Hex,
     ACT(r.arm_ignore_scan_en[3] = true; r.arm_ignore_scan_base[3] = l.u32()), Pass::Both, KEEP,
     nullptr},
    {"IMEM", Form::Window, ACT(r.imem_en = 1; r.imem_base = l.u32(0); r.imem_top = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"IMEM0", Form::Window, ACT(r.imem_en = 1; r.imem_base = l.u32(0); r.imem_top = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"IMEM1", Form::Window, ACT(r.imem1_en = 1; r.imem_base1 = l.u32(0); r.imem_top1 = l.u32(1)),
     Pass::Both, KEEP, nullptr},
    {"SB_IMEM_FILL", Form::None, ACT(r.sb_imem_fill_en = 1), Pass::Both, SKIP, nullptr},
    {"REMAP", Form::Remap,
     ACT(r.remap_en = 1; r.pre_base_address = l.u32(0); r.map_base_address = l.u32(1);
         r.map_size = l.u32(2)),
     Pass::Both, KEEP, nullptr},
    {"REMAP0", Form::Remap,
     ACT(r.remap_en = 1; r.pre_base_address = l.u32(0); r.map_base_address = l.u32(1);
         r.map_size = l.u32(2)),
     Pass::Both, KEEP, nullptr},
    {"REMAP1", Form::Remap,
     ACT(r.remap_en = 1; r.pre_base_address1 = l.u32(0); r.map_base_address1 = l.u32(1);
         r.map_size1 = l.u32(2)),
     Pass::Both, KEEP, nullptr},
    {"PROG_MODE", Form::None, ACT(r.prompt_mode = 1), Pass::Both, KEEP, nullptr},
    {"TRACE_MODE", Form::None, ACT(r.prompt_mode = 1), Pass::Both, KEEP, nullptr},
    {"console", Form::None, ACT(r.prompt_mode = 1), Pass::Both, KEEP, nullptr},
    {"WORD_WRITE", Form::None, ACT(r.word_write = 1), Pass::Both, SKIP, nullptr},
    {"WRITE_ALIGN_4", Form::None, ACT(r.write_align_4 = 1), Pass::Both, SKIP, nullptr},
    {"BYTE_HW_READ_ENABLE", Form::None, ACT(r.byte_hw_read = 1), Pass::Both, SKIP, nullptr},
    {"EJTAG_MEMORY_ENABLE", Form::None, ACT(r.normal_memory_mode = 0), Pass::Both, SKIP, nullptr},
    {"IMEM_READ_WRITE", Form::None, ACT(r.imem_rd_wr = 1), Pass::Both, SKIP, nullptr},
    {"TLB_MAPPED_ADDRESS_PROTECT", Form::None, ACT(r.tlb_mapped_address_protect = true), Pass::Both,
     SKIP, nullptr},
    {"TLB_MAPPED_ADDRESS_ACCESS", Form::None, ACT(r.tlb_mapped_address_protect = false), Pass::Both,
     SKIP, nullptr},

    // ---- messages, tests, logs, start-up memory, sampling, flash and probe update
    {"TEST_PROBE_MEM", Form::YesNo, ACT(r.test_probe_mem = l.yes), Pass::Both, KEEP, nullptr},
    {"TEST_PROBE_MEM_WR", Form::None, ACT(r.test_probe_mem_rw = 1), Pass::Both, SKIP, nullptr},
    {"TEST_DMA", Form::YesNo, ACT(r.test_dma = l.yes), Pass::Both, KEEP, nullptr},
    {"TEST_TAP", Form::YesNo, ACT(r.test_tap = l.yes), Pass::Both, KEEP, nullptr},
    {"TEST_MEM", Form::YesNo, ACT(r.test_mem = l.yes), Pass::Both, KEEP, nullptr},
    {"TEST_CONTINUOUS", Form::YesNo, ACT(r.test_forever = l.yes), Pass::Both, KEEP, nullptr},
    {"SMMU_EN", Form::None, ACT(r.smmu_enable = 1), Pass::Both, KEEP, nullptr},
    {"SMMU_DIS", Form::None, ACT(r.smmu_enable = 0), Pass::Both, KEEP, nullptr},
    {"GDB_MESSAGE_SHOW", Form::YesNo, ACT(r.gdb_mes_show = l.yes), Pass::Both, KEEP, nullptr},
    {"DEJAGNU_TEST", Form::YesNo, ACT(r.dejagnu_test = l.yes; if (l.yes) r.socket_tm_out_const = 0),
     Pass::Zero, KEEP, nullptr},
    {"DBG_MESSAGE_SHOW", Form::YesNo, ACT(r.dbg_mes_show = l.yes), Pass::Both, KEEP, nullptr},
    {"INTER_DBG_MESSAGE_SHOW", Form::YesNo, ACT(r.inter_dbg_msg_show = l.yes), Pass::Both, KEEP,
     nullptr},
    {"MEM_READ2FILE", Form::YesNo, ACT(r.mem_read2file = l.yes), Pass::Both, KEEP, nullptr},
    {"MEM_READ_START_ADDR", Form::Hex, ACT(r.mem_read_start_addr = l.u32()), Pass::Both, KEEP,
     nullptr},
    {"MEM_READ_END_ADDR", Form::Hex, ACT(r.mem_read_end_addr = l.u32()), Pass::Both, KEEP, nullptr},
    {"MEM_FILE_NAME", Form::File, ACT(set_text(r.mem_file_name, l.word())), Pass::Both, KEEP,
     nullptr},
    {"MEM_INIT_WRITER", Form::YesNo, ACT(r.mem_writer = l.yes), Pass::Both, KEEP, nullptr},
    {"MEM_WR_START_ADDR", Form::Hex, ACT(r.mem_wr_start_addr = l.u32()), Pass::Both, KEEP, nullptr},
    {"MEM_WR_END_ADDR", Form::Hex, ACT(r.mem_wr_end_addr = l.u32()), Pass::Both, KEEP, nullptr},
    {"MEM_FILL_VALUE", Form::Hex,
     ACT(r.mem_wr_fill_value = l.u32(); r.mem_wr_fill_value_defined = true), Pass::Both, KEEP,
     nullptr},
    {"MEM_WR_FILE_NAME", Form::File, ACT(set_text(r.mem_wr_file_name, l.word())), Pass::Both, KEEP,
     nullptr},
    {"PCSAMPLE_ENABLE", Form::None, ACT(r.pc_sample_en = 1), Pass::Both, SKIP, nullptr},
    {"PCSAMPLE_LIMIT", Form::Dec, ACT(r.pcsample_limit = l.i32()), Pass::Both, KEEP, nullptr},
    {"PCSAMPLE_FILE_NAME", Form::File, ACT(set_text(r.pcsample_file_name, l.word())), Pass::Both,
     KEEP, nullptr},
    {"FLASH_DRIVER", Form::YesNo, ACT(r.flash_dr = l.yes; flash_note()), Pass::Both, KEEP, nullptr},
    {"FLASH_CHIP_ERASE", Form::YesNo, ACT(r.flash_chip_ers = l.yes; flash_note()), Pass::Both, KEEP,
     nullptr},
    {"FLASH_PROGRAM_LITTLE", Form::YesNo, ACT(r.flash_little = l.yes; flash_note()), Pass::Both,
     KEEP, nullptr},
    {"FLASH_SEC_ERS", Form::YesNo, ACT(r.flash_ers = l.yes; flash_note()), Pass::Both, KEEP,
     nullptr},
    {"FLASH_SEC_SIZE", Form::None, ACT(skip_rest_of_line(l.fp); flash_note()), Pass::Both, SKIP,
     nullptr},
    {"FLASH_TYPE", Form::Hex, ACT(r.flash_type = l.i32(); flash_note()), Pass::Both, KEEP, nullptr},
    {"FLASH_CTL_BASE", Form::Hex, ACT(r.flash_ctl_base = l.u32(); flash_note()), Pass::Both, KEEP,
     nullptr},
    {"FLASH_SPI_BAUDRATE_DIVISOR", Form::Hex, ACT(r.flash_spi_divisor = l.u32(); flash_note()),
     Pass::Both, KEEP, nullptr},
    {"FLASH_BASE", Form::Hex, ACT(r.flash_base = l.u32(); flash_note()), Pass::Both, KEEP, nullptr},
    {"FLASH_FILE_NAME", Form::File, ACT(set_text(r.flash_file_name, l.word()); flash_note()),
     Pass::Both, KEEP, nullptr},
    {"FILE_IO_BASE", Form::Hex, ACT(r.file_io_base_addr = l.u32(); flash_note()), Pass::Both, KEEP,
     nullptr},
    {"GEN_LOG_FILE", Form::YesNo, act_log, Pass::Both, KEEP, nullptr},
    {"TEST_DOWNLOAD_SPEED", Form::YesNo, ACT(r.test_spp_speed = l.yes), Pass::Both, KEEP, nullptr},
    {"FIRMWARE_AUTO_UPDATE", Form::YesNo, ACT(r.auto_update = l.yes), Pass::Both, KEEP, nullptr},
    {"FIRMWARE_FILE_NAME", Form::File, ACT(set_text(r.firmware_name, l.word())), Pass::Both, KEEP,
     nullptr},
    {"FIRMWARE_RD_FILE_NAME", Form::File, ACT(set_text(r.firmware_rd_name, l.word())), Pass::Both,
     KEEP, nullptr},
    {"FIRMWARE_MSK_FILE_NAME", Form::File, ACT(set_text(r.firmware_msk_name, l.word())), Pass::Both,
     KEEP, nullptr},
    {"FIRMWARE_CHK_FILE_NAME", Form::File, ACT(set_text(r.firmware_chk_name, l.word())), Pass::Both,
     KEEP, nullptr},
    {"AUTO_UPDATE_SELECTMAP", Form::None, ACT(r.auto_update_mode = 1), Pass::Both, SKIP, nullptr},
    {"PMTRACE_CLR_BUF", Form::None, ACT(r.pm_clear_fifo = 1), Pass::Both, SKIP, nullptr},
    {"PMT_CLR_BUF", Form::None, ACT(r.pm_clear_fifo = 1), Pass::Both, SKIP, nullptr},
    {"PM_ENABLE", Form::None, ACT(r.pm_enable = 1), Pass::Both, SKIP, nullptr},
    {"PM_EN", Form::None, ACT(r.pm_enable = 1), Pass::Both, SKIP, nullptr},
    {"SHOW_AP_LOG", Form::None, ACT(r.arm_ap_log_show = 1), Pass::Zero, SKIP, nullptr},
    {"GEN_PM_LOG", Form::None, ACT(r.pm_log_show = 1), Pass::Zero, SKIP, nullptr},
    {"SHOW_ALL_STEP", Form::None, ACT(r.show_all_step = 1), Pass::Zero, SKIP, nullptr},

    // ---- ARM, M-profile, JTAG access port, RISC-V and transactors
    {"CM3_FPB_HB_ENABLE", Form::None, ACT(r.cm3_fpb_enable = 1), Pass::Both, SKIP, nullptr},
    {"CM3_FPB_HB_DISABLE", Form::None, ACT(r.cm3_fpb_enable = 0), Pass::Both, SKIP, nullptr},
    {"ARM_AHB_BUS_ENABLE", Form::None, ACT(r.arm_ahb_enable = 1), Pass::Both, SKIP, nullptr},
    {"ARM_PXP_AHB_XTOR_EN", Form::None, ACT(r.arm_pxp_xtor_dap = 0), Pass::Both, SKIP, nullptr},
    {"ARM_AHB_ROM_SCAN_ENABLE", Form::None, ACT(r.arm_ahb_romtable_scan = 1), Pass::Both, SKIP,
     nullptr},
    {"ARM_V2P_CHECK", Form::YesNo, ACT(r.arm_v2p_check = l.yes), Pass::Both, KEEP, nullptr},
    {"CM_EXP_ALL_EN", Form::None,
     ACT(r.cm_exp_buserr_en = r.cm_exp_chkerr_en = r.cm_exp_harderr_en = r.cm_exp_interr_en = 1;
         r.cm_exp_mmerr_en = r.cm_exp_nocperr_en = r.cm_exp_staterr_en = r.cm_exp_sferr_en = 1;
         r.cm_corereset = 1),
     Pass::Both, SKIP, nullptr},
    {"ICEPICK_EN", Form::None, ACT(r.icepickflow = 1), Pass::Both, SKIP, nullptr},
    {"PASSWORD_EN", Form::None, ACT(r.password_en = 1), Pass::Both, SKIP, nullptr},
    {"PASSWORD_IR", Form::Hex, ACT(r.set_ir_data = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_DR", Form::Hex, ACT(r.set_dr_data0 = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_DR0", Form::Hex, ACT(r.set_dr_data0 = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_DR1", Form::Hex, ACT(r.set_dr_data1 = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_IR_LEN", Form::Hex, ACT(r.set_ir_len = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_DR_LEN", Form::Hex, ACT(r.set_dr_len = l.u32()), Pass::Both, SKIP, nullptr},
    {"PASSWORD_QUIT", Form::None, ACT(r.password_quit = 1), Pass::Both, SKIP, nullptr},
    {"LOAD_XML_EN", Form::None, ACT(r.is_load_xml = 1), Pass::Both, SKIP, nullptr},
    {"RTCK_EN", Form::None, ACT(r.rtck_en = 1), Pass::Both, SKIP, nullptr},
    {"CM_EXP_HARD_BUS_ERR_EN", Form::None, ACT(r.cm_exp_buserr_en = 1; r.cm_exp_harderr_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"CM_EXP_BUS_ERR_EN", Form::None, ACT(r.cm_exp_buserr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_CHK_ERR_EN", Form::None, ACT(r.cm_exp_chkerr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_HARD_ERR_EN", Form::None, ACT(r.cm_exp_harderr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_INT_ERR_EN", Form::None, ACT(r.cm_exp_interr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_MEMM_ERR_EN", Form::None, ACT(r.cm_exp_mmerr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_NOCP_ERR_EN", Form::None, ACT(r.cm_exp_nocperr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_SECURE_ERR_EN", Form::None, ACT(r.cm_exp_sferr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_STAT_ERR_EN", Form::None, ACT(r.cm_exp_staterr_en = 1), Pass::Zero, SKIP, nullptr},
    {"CM_EXP_CORE_RESET_EN", Form::None, ACT(r.cm_corereset = 1), Pass::Zero, SKIP, nullptr},
    {"CM_NOT_TRIGGER", Form::None, ACT(r.not_trigger = 1), Pass::Zero, SKIP, nullptr},
    {"CM_HW_WRITE", Form::None, ACT(r.cm_halfword_write = 1), Pass::Zero, SKIP, nullptr},
    {"WAKEUP_AUTO_DISABLE", Form::None, ACT(r.wakeup_auto = 0), Pass::Zero, SKIP, nullptr},
    {"WAKEUP_NOT_HALT", Form::None, ACT(r.wakeup_halt = 0), Pass::Zero, SKIP, nullptr},
    {"ARM_VFP_ON", Form::None, ACT(r.arm_vfp_on = 1), Pass::Zero, SKIP, nullptr},
    {"VFP_ON", Form::None, ACT(r.arm_vfp_on = 1), Pass::Zero, SKIP, nullptr},
    {"ARM_NEON_ON", Form::None, ACT(r.arm_neon_on = 1; r.arm_vfp_on = 1), Pass::Zero, SKIP,
     nullptr},
    {"NEON_ON", Form::None, ACT(r.arm_neon_on = 1; r.arm_vfp_on = 1), Pass::Zero, SKIP, nullptr},
    {"ARM_IAR_DEBUG_EN", Form::None, ACT(r.arm_iar_debug_en = 1), Pass::Zero, SKIP, nullptr},
    {"RISCV_PROGBUF_MEM_ACCESS", Form::None, ACT(r.progbuf_mem_acc = 1), Pass::Both, SKIP, nullptr},
    {"ARM_SWD_EN", Form::None, ACT(r.arm_swd_en = 1), Pass::Zero, SKIP, nullptr},
    {"MIPS_CJTAG_EN", Form::None, ACT(r.arm_swd_en = 1), Pass::Zero, SKIP, nullptr},
    {"ARM_CM_DCACHE_OP", Form::YesNo, ACT(r.arm_cm_dcache_op = l.yes), Pass::Zero, KEEP, nullptr},
    {"ARM_SWD_TGT_ID", Form::Hex, ACT(r.arm_swd_target_sel = l.u32()), Pass::Zero, SKIP, nullptr},
    {"ACC_ARM_AP_NUM", Form::Dec, ACT(r.acc_arm_ap_num = l.u32()), Pass::Zero, SKIP, nullptr},
    {"IGNORE_ARM_AP_NUM", Form::Dec, ACT(r.arm_ap_ign_num = l.u32(); r.arm_ap_ignor_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"IGNORE_ARM_AP_NUM0", Form::Dec, ACT(r.arm_ap_ign_num = l.u32(); r.arm_ap_ignor_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"IGNORE_ARM_AP_NUM1", Form::Dec, ACT(r.arm_ap_ign_num1 = l.u32(); r.arm_ap_ignor_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"IGNORE_ARM_AP_NUM2", Form::Dec, ACT(r.arm_ap_ign_num2 = l.u32(); r.arm_ap_ignor_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"IGNORE_ARM_AP_NUM3", Form::Dec, ACT(r.arm_ap_ign_num3 = l.u32(); r.arm_ap_ignor_en = 1),
     Pass::Zero, SKIP, nullptr},
    {"ARM_SWD_WAIT_CNT", Form::Dec, ACT(r.arm_swd_wait_cnt = static_cast<unsigned char>(l.num[0])),
     Pass::Zero, SKIP, nullptr},
    {"ARM_OVERRUN_DETECT_EN", Form::None, ACT(r.arm_overrun_det = 1), Pass::Zero, SKIP, nullptr},
    {"XTOR_TCP_SERVER", Form::Word, ACT(set_text(r.xtor_tcp_server, l.word())), Pass::Both, SKIP,
     nullptr},
    {"XTOR_TCP_PORT", Form::Dec, ACT(r.xtor_tcp_port = l.u32()), Pass::Both, SKIP, nullptr},
    {"XTOR_DBG_BASE", Form::Hex, ACT(r.xtor_dbg_baseaddr = l.u32()), Pass::Both, SKIP, nullptr},
    {"IDAU_BASE_ADDR", Form::Hex, ACT(r.idau_base_address = l.u32(); r.idau_enable = 1), Pass::Both,
     SKIP, nullptr},
    {"PXP_APB_WAIT_CLK_ON", Form::None, ACT(r.pxp_apb_wait_clk_en = 1), Pass::Both, SKIP, nullptr},
    {"PXP_WAIT_COUNT", Form::Hex, ACT(r.pxp_apb_wait_clk_count = l.u32()), Pass::Both, SKIP,
     nullptr},
    {"PXP_POLLING_DIS", Form::None, ACT(r.pxp_apb_polling_en = 0), Pass::Both, SKIP, nullptr},
    {"ARM_JTAG_AP_EN", Form::None, ACT(r.is_arm_jtag_ap = 1), Pass::Zero, KEEP, nullptr},
    {"ARM_JTAG_AP_PORT_NUM", Form::Auto,
     ACT(r.arm_jtag_ap_port_num = static_cast<unsigned char>(l.num[0])), Pass::Zero, KEEP, nullptr},
    {"ARM_JTAG_AP_ACC_TAP_NUM", Form::Auto,
     ACT(r.arm_jtag_ap_acc_tap_num = static_cast<unsigned char>(l.num[0])), Pass::Zero, KEEP,
     nullptr},

    // ---- words of the second pass only
    {"delay", Form::Auto, act_delay, Pass::One, KEEP, nullptr},
    {"pause", Form::None, act_pause, Pass::One, SKIP, nullptr},
    {"CMD_FAIL_STOP", Form::None, ACT(r.cmd_fail_stop = 1), Pass::One, KEEP, nullptr},
    {"ARM_MMU_GET_DISABLE", Form::None, ACT(r.arm_mmu_get_enable = 0), Pass::One, KEEP, nullptr},
    {"ARM_PM_CNT_REG_DISABLE", Form::None, ACT(r.arm_pm_cnt_reg_enable = 0), Pass::One, KEEP,
     nullptr},
};

#undef ACT

const ConfKey* find_key(std::string_view word)
{
    for (const ConfKey& k : kConfKeys)
        if (same_word(k.name, word)) return &k;
    return nullptr;
}

int read_text(FILE* fp, Line& l, int (*reader)(FILE*, char*, size_t))
{
    int n = reader(fp, l.text, sizeof l.text);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof l.text) - 1) n = static_cast<int>(sizeof l.text) - 1;
    l.text[n] = '\0';
    l.text_len = n;
    return n;
}

void read_value(Form form, Line& l)
{
    FILE* fp = l.fp;
    switch (form) {
        case Form::None:
        case Form::Region:
            break;
        case Form::YesNo:
            l.yes = zor_ep_get_conf(fp);
            break;
        case Form::Dec:
            l.num[0] = zor_ep_get_conf_int(fp, 0);
            break;
        case Form::Hex:
            l.num[0] = zor_ep_get_conf_int(fp, 1);
            break;
        case Form::Auto:
            l.num[0] = zor_ep_get_conf_auto_int(fp);
            break;
        case Form::Word:
        case Form::File:
            read_text(fp, l, zor_ep_rd_str_file);
            break;
        case Form::Token:
            read_text(fp, l, zor_ep_rd_str_2lineend);
            break;
        case Form::Window:
        case Form::Remap:
            (void)zor_ep_get_conf(fp);  // the yes/no word of these lines is read and ignored
            for (int i = 0; i < (form == Form::Window ? 2 : 3); i++)
                l.num[i] = zor_ep_get_conf_int(fp, 1);
            break;
        case Form::IrLens:
            // The numbers of the key's line only: fewer than eight leave the other entries
            // alone, where reading on would take the next lines' keys for IR lengths.
            l.given = 0;
            for (unsigned long long& n : l.num) n = 0;
            while (l.given < 8 && !line_ended(fp)) {
                char tok[128];
                const int n = zor_ep_rd_str_2lineend(fp, tok, sizeof tok);
                if (n <= 0) continue;  // an empty value at the line end
                l.num[l.given++] = std::strtoull(tok, nullptr, 16);
            }
            break;
    }
}

Step apply_key(const ConfKey& k, Line& l)
{
    if (k.skip_while != nullptr && l.r.*k.skip_while) {
        skip_rest_of_line(l.fp);
        return Step::Go;
    }
    read_value(k.form, l);
    Step s = k.act(l);
    if (s == Step::Go && k.skip) skip_rest_of_line(l.fp);
    return s;
}

// The directory named on the command line, or empty: a first argument that begins with a
// double quote names the text up to the closing quote; otherwise all arguments joined with
// single blanks make the directory.
std::string directory_argument()
{
    if (argc_buf < 2 || argv_buf == nullptr) return std::string();
    std::string all;
    for (int i = 1; i < argc_buf && argv_buf[i] != nullptr; i++) {
        if (i > 1) all += ' ';
        all += argv_buf[i];
    }
    if (!all.empty() && all[0] == '"') {
        size_t end = all.find('"', 1);
        all = all.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return all;
}

// Opens slot `slot`'s file from the command-line directory, or through the file search when
// there is none; `path` receives the name used. A file that cannot be opened for update is
// read only.
FILE* open_conf(int slot, char* path, size_t size)
{
    char name[32];
    std::snprintf(name, sizeof name, "zor_probe%x.cfg", static_cast<unsigned int>(slot));
    std::string dir = directory_argument();
    if (dir.empty()) {
        std::snprintf(path, size, "%s", name);
        FILE* fp = zor_ep_glb_fopen(name, "rb+", TRUE);
        if (fp == nullptr) fp = zor_ep_glb_fopen(name, "rb", TRUE);
        return fp;
    }
    if (dir.back() != '/') dir += '/';
    dir += name;
    if (dir.size() + 1 > size) return nullptr;  // the whole path must fit
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    FILE* fp = std::fopen(path, "rb+");
    if (fp == nullptr) fp = std::fopen(path, "rb");
    return fp;
}

void empty_mc_list(zor_ep_conf& r)
{
    while (r.mc_header != nullptr) {
        ZOR_ADDR_LINK* node = r.mc_header;
        r.mc_header = zor_ep_addrlink_del(&r.mc_header, &node);
    }
}

}  // namespace

zor_ep_parse_cmd_fn zor_ep_parse_conf_set_dispatcher(zor_ep_parse_cmd_fn fn)
{
    zor_ep_parse_cmd_fn old = g_dispatcher;
    g_dispatcher = fn != nullptr ? fn : no_interpreter;
    return old;
}

const char* zor_ep_parse_conf_key_name(int i)
{
    constexpr int n = static_cast<int>(sizeof kConfKeys / sizeof kConfKeys[0]);
    return i >= 0 && i < n ? kConfKeys[i].name.data() : nullptr;
}

int zor_ep_parse_conf(int slot, zor_ep_conf* rec, BOOL pass)
{
    if (slot < 0 || slot > 3 || rec == nullptr) return 0;
    char path[ZOR_EP_NAME_MAX];
    FILE* fp = open_conf(slot, path, sizeof path);
    std::fflush(stdout);
    if (fp == nullptr) return 0;

    if (!pass) {
        empty_mc_list(*rec);
        zor_ep_conf_set_defaults(slot, *rec);
    }
    zor_ep_parse_get_all_lable(fp);

    const Pass other = pass ? Pass::Zero : Pass::One;
    char word[ZOR_EP_NAME_MAX];
    for (;;) {
        int len = zor_ep_rd_str(fp, word, sizeof word);
        if (len <= 0) break;
        if (len > static_cast<int>(sizeof word) - 1) len = static_cast<int>(sizeof word) - 1;
        word[len] = '\0';

        const ConfKey* key = find_key(std::string_view(word, static_cast<size_t>(len)));
        if (key != nullptr && key->pass != other) {
            Line l{*rec, fp, slot, path, 0, {}, {}, 0, std::ftell(fp)};
            Step s = apply_key(*key, l);
            if (s == Step::End) break;
            if (s == Step::Refuse) {
                std::fclose(fp);
                return 0;
            }
        } else if (key != nullptr || !pass) {
            // a key of the other pass, or a word that is no key in the first pass
            skip_rest_of_line(fp);
        } else if (!dispatch(word, fp) && rec->cmd_fail_stop) {
            zor_ep_glb_puts("command excution error!");
            zor_ep_cur().prompt_mode = 1;
            (void)dispatch("pause", fp);
            skip_rest_of_line(fp);
        }
        std::fflush(stdout);
    }
    std::fclose(fp);
    return 1;
}

namespace {

// True when another word stands on the current line of an "MC" line. A line end that the
// previous value consumed ends the line; so do a comment and the end of the file.
bool mc_word_follows(FILE* fp)
{
    long pos = std::ftell(fp);
    if (pos < 0) return false;
    if (pos > 0 && std::fseek(fp, -1, SEEK_CUR) == 0) {
        int prev = std::fgetc(fp);
        if (prev == '\n' || prev == '\r') return false;
    }
    bool word = false;
    for (;;) {
        int c = std::fgetc(fp);
        if (c == ' ' || c == '\t') continue;
        if (c == '/') {
            int d = std::fgetc(fp);
            word = d != '/' && d != '*';
        } else {
            word = c != EOF && c != '\n' && c != '\r';
        }
        break;
    }
    std::fseek(fp, pos, SEEK_SET);
    return word;
}

struct McWord {
    std::string_view word;
    bool method;  // sets acc_mode instead of attrib
    int value;
};

constexpr McWord kMcWords[] = {
    {"WR", false, 0},  {"WER", false, 1},  {"R", false, 2},   {"RO", false, 2},
    {"WRL", false, 3}, {"PWE", false, 3},  {"NON", false, 4}, {"NONE", false, 4},
    {"DMA", true, 1},  {"PRACC", true, 0}, {"JAM", true, 0},
};

}  // namespace

BOOL zor_ep_rd_mc(zor_ep_conf* rec, FILE* file_hdl)
{
    if (rec == nullptr || file_hdl == nullptr) return 1;
    ZOR_ADDR_LINK* node = zor_ep_addrlink_create(&rec->mc_header);
    if (node == nullptr) return 1;
    node->addr_base = zor_ep_get_conf_int(file_hdl, 1);
    node->addr_top = zor_ep_get_conf_int(file_hdl, 1);
    node->attrib = 0;
    node->acc_mode = 0;
    for (int i = 0; i < 2 && mc_word_follows(file_hdl); i++) {
        char w[ZOR_EP_NAME_MAX];
        int len = zor_ep_rd_str_2lineend(file_hdl, w, sizeof w);
        if (len <= 0) break;
        if (len > static_cast<int>(sizeof w) - 1) len = static_cast<int>(sizeof w) - 1;
        const McWord* m = find_word(kMcWords, std::string_view(w, static_cast<size_t>(len)));
        if (m != nullptr && m->method)
            node->acc_mode = static_cast<BOOL>(m->value);
        else if (m != nullptr)
            node->attrib = m->value;
        else if (i == 0)
            node->attrib = 0;  // an unknown first word falls back to read/write
        else
            node->acc_mode = 0;  // an unknown second word falls back to the debug handler
    }
    return 1;
}

BOOL zor_ep_get_fst_mem(zor_ep_conf* rec, unsigned int* base, unsigned int* top)
{
    if (rec == nullptr) return 0;
    const int slot = zor_ep_glb_cur_slot();
    if (rec->mc_header == nullptr) {
        const zor_ep_out console = rec->dbg_mes_show ? ZOR_EP_OUT_LINE : ZOR_EP_OUT_NONE;
        zor_ep_glb_outf(slot, console, ZOR_EP_OUT_ASIS, "No read/write address valid !!!");
        return 0;
    }
    for (const ZOR_ADDR_LINK* r = rec->mc_header; r != nullptr; r = r->next) {
        if (r->attrib != 0) continue;
        if (base != nullptr) *base = static_cast<unsigned int>(r->addr_base);
        if (top != nullptr) *top = static_cast<unsigned int>(r->addr_top);
        return 1;
    }
    zor_ep_glb_outf(slot, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "read/write memory link look up failed!\n");
    return 0;
}

BOOL zor_ep_parse_get_all_lable(FILE* file_hdl)
{
    if (file_hdl == nullptr) return 1;
    std::fseek(file_hdl, 0, SEEK_SET);
    char word[ZOR_EP_NAME_MAX];
    long last = -1;
    for (;;) {
        int len = zor_ep_rd_str(file_hdl, word, sizeof word);
        long here = std::ftell(file_hdl);
        if (len <= 0) {
            // an empty quoted word reads as nothing: go on unless the stream stopped moving
            if (std::feof(file_hdl) || std::ferror(file_hdl) || here == last) break;
            last = here;
            continue;
        }
        last = here;
        if (len > static_cast<int>(sizeof word) - 1) len = static_cast<int>(sizeof word) - 1;
        word[len] = '\0';
        char name[sizeof word];
        if (word[0] == ':')
            set_text(name, std::string_view(word + 1, static_cast<size_t>(len - 1)));
        else if (word[len - 1] == ':')
            set_text(name, std::string_view(word, static_cast<size_t>(len - 1)));
        else
            continue;
        if (name[0] == '\0' || zor_ep_perl_link_lookup(lab_link_header, name) != nullptr) continue;
        zor_ep_perl_var* node = zor_ep_perl_link_create(&lab_link_header);
        if (node == nullptr) break;
        set_text(node->var_name, name);
        node->value = static_cast<unsigned long long>(here);
    }
    std::fseek(file_hdl, 0, SEEK_SET);
    return 1;
}
