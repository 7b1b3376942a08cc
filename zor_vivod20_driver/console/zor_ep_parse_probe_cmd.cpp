// Probe register, probe memory, clock and JTAG register commands.
#include "zor_ep_parse_probe_cmd.h"

#include <cstring>
#include <string_view>

#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

const zor_ep_tck_row kZorTckRows[9] = {
    {0, "16M", "16MHz", 2000},     {1, "8M", "8MHz", 4000},        {3, "4M", "4MHz", 5000},
    {7, "2M", "2MHz", 10000},      {15, "1M", "1MHz", 20000},      {31, "512K", "512KHz", 40000},
    {63, "256K", "256KHz", 40000}, {127, "128K", "128KHz", 40000}, {255, "16K", "16KHz", 64000},
};

namespace {

using ull = unsigned long long;

constexpr char kEjtagReg[32][32] = {
    "EXTEST",          "IDCODE",           "SAMPLE",
    "ImpCode",         "INTEST",           "HI-Z",
    "CLAMP",           "BYPASS1",          "EJTAG_ADDRESS_IR",
    "EJTAG_DATA_IR",   "EJTAG_CONTROL_IR", "EJTAG_ALL_IR",
    "EJTAG_BOOT_IR",   "NORMALBOOT_IR",    "FASTDATA_IR",
    "UNDEFINED0XF",    "PCTRACE_CTLA",     "PCTRACE_CTLB",
    "PCTRACE_TCBDATA", "PCTRACE_CTLC",     "UNDEFINED0X14",
    "PCTRACE_CTLD",    "PCTRACE_CTLE",     "UNDEFINED0X17",
    "UNDEFINED0X18",   "UNDEFINED0X19",    "UNDEFINED0X1A",
    "UNDEFINED0X1B",   "UNDEFINED0X1C",    "UNDEFINED0X1D",
    "UNDEFINED0X1E",   "BYPASS2",
};

constexpr char kJtagRegArm[16][16] = {
    "EXTEST",       "SAMPLE",       "PRELOAD", "UNDEFINED0X3", "INTEST", "CLAMP",
    "HIGHZ",        "CLAMPZ",       "ABORT",   "UNDEFINED0X9", "DPACC",  "APACC",
    "UNDEFINED0XC", "UNDEFINED0XD", "IDCODE",  "BYPASS",
};

struct ocds_row {
    const char* name;
    unsigned char bits;
};
constexpr ocds_row kOcdsReg[48] = {
    {"ocdsctrl", 11}, {"ocdsacc", 8},  {"ocdspc", 16},    {"ocdsinstr", 24}, {"ocdsmac", 8},
    {"ocdstrc", 4},   {"ocdsbpd1", 8}, {"ocdsbpdm1", 8},  {"ocdsbpa1", 23},  {"ocdsbpam1", 23},
    {"ocdsbpc1", 8},  {"ocdsbpd2", 8}, {"ocdsbpdm2", 8},  {"ocdsbpa2", 23},  {"ocdsbpam2", 23},
    {"ocdsbpc2", 8},  {"ocdsbpd3", 8}, {"ocdsbpdm3", 8},  {"ocdsbpa3", 23},  {"ocdsbpam3", 23},
    {"ocdsbpc3", 8},  {"ocdsbpd4", 8}, {"ocdsbpdm4", 8},  {"ocdsbpa4", 23},  {"ocdsbpam4", 23},
    {"ocdsbpc4", 8},  {"ocdsbpd5", 8}, {"ocdsbpdm5", 8},  {"ocdsbpa5", 23},  {"ocdsbpam5", 23},
    {"ocdsbpc5", 8},  {"ocdsbpd6", 8}, {"ocdsbpdm6", 8},  {"ocdsbpa6", 23},  {"ocdsbpam6", 23},
    {"ocdsbpc6", 8},  {"ocdsbpd7", 8}, {"ocdsbpdm7", 8},  {"ocdsbpa7", 23},  {"ocdsbpam7", 23},
    {"ocdsbpc7", 8},  {"ocdsbpd8", 8}, {"ocdsbpdm8", 8},  {"ocdsbpa8", 23},  {"ocdsbpam8", 23},
    {"ocdsbpc8", 8},  {"idcode", 32},  {"ocdsmemacc", 8},
};

// ---- variable and target forms shared by the probe commands ------------------------------

// "$v [=] expr": assignment without probe access.
BOOL assign(FILE* fp, const char* name, int len)
{
    zor_ep_perl_var* v = zor_ep_arg_var(name, len);
    if (v == nullptr) return TRUE;
    zor_ep_arg t;
    if (t.next(fp) == 0) {
        v->var_value[0] = '\0';
        return TRUE;
    }
    t.put_back(fp);
    (void)zor_ep_locate_to_expr(fp);
    zor_ep_arg_set_var(v, zor_ep_arg_value(fp, TRUE));
    return TRUE;
}

// The rest of a pointer form; `write` is called per value with the value's target.
template <typename W>
BOOL pointer_values(FILE* fp, unsigned int target, W write)
{
    zor_ep_arg t;
    if (t.next(fp) == 0) return TRUE;
    if (t.n > 0 && (t.text[0] == 'l' || t.text[0] == 'L')) {
        zor_ep_arg c;
        ull n =
            t.n > 1 ? zor_ep_arg_hex(t.after(1)) : (c.next(fp) > 0 ? zor_ep_arg_hex(c.text) : 0);
        if (n > 0x10000000ull) return TRUE;
        (void)zor_ep_locate_to_expr(fp);
        for (ull i = 0; i < n; ++i) {
            if (zor_ep_arg_line_done(fp)) {
                zor_ep_glb_printf("Only %llu of %llu values given, the list ends here!\n", i, n);
                break;
            }
            write(target, zor_ep_arg_value(fp, TRUE), i, true);
        }
        return TRUE;
    }
    t.put_back(fp);
    (void)zor_ep_locate_to_expr(fp);
    write(target, zor_ep_arg_value(fp, TRUE), 0, false);
    return TRUE;
}

// Finds the pointer variable of a write form: its text, or none (message printed).
const char* write_pointer(FILE* fp, const char* name)
{
    const char* text = zor_ep_arg_pointer_text(name);
    if (text == nullptr) {
        zor_ep_glb_printf(" variable undefined in ew command!");
        return nullptr;
    }
    if (zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name)) {
        zor_ep_arg t;
        if (t.next(fp) == 0) {
            v->var_value[0] = '\0';
            return nullptr;
        }
        if (t.text[0] != '=') t.put_back(fp);
    }
    return text;
}

// The value token of a named target: 1 with *v set, 0 when nothing is to be written.
bool named_value(FILE* fp, unsigned int* v, bool always_say)
{
    zor_ep_arg t;
    if (t.next(fp) == 0) return false;
    const char* name = nullptr;
    const bool show = zor_ep_cur().prompt_mes_show;
    if (zor_ep_arg_var_form(t, &name) == 1) {
        const zor_ep_perl_var* var = zor_ep_perl_link_lookup(var_link_header, name);
        if (var == nullptr) {
            if (always_say || show) zor_ep_glb_printf("Variable %s undefined !\n", t.text);
            return false;
        }
        *v = static_cast<unsigned>(zor_ep_glb_conv2dec(var->var_value, var->data_type));
        return true;
    }
    if (t.text[0] == '@') {
        if (show) zor_ep_glb_puts("Syntax not supported now !");
        return false;
    }
    *v = static_cast<unsigned>(zor_ep_arg_hex(t.text));
    return true;
}

void epr_write(unsigned int reg, unsigned int v, bool list_form)
{
    (void)zor_ep_probe_set_reg(reg, v & 0xFF);
    zor_ep_parse_result(list_form ? "write value 0x%08X to Probe register num: 0x%08x.\n"
                                  : "write value 0x%08X to Probe register num: 0x%08x .\n",
                        v, reg);
}

void ep_write(unsigned int addr, unsigned int v)
{
    (void)zor_ep_probe_write(addr, v);
    zor_ep_parse_result("Write to probe memory address %08x: %08X \n", addr, v);
}

// A name after "." for the probe commands: -1 (with a message) for a name no table holds.
int named_target(const char* name, bool probe_regs_first)
{
    int n = probe_regs_first ? zor_ep_parse_get_probe_reg_num(name)
                             : zor_ep_parse_get_ejtag_reg_num(name);
    if (n < 0 && !probe_regs_first) n = zor_ep_parse_get_probe_reg_num(name);
    if (n < 0) zor_ep_glb_printf("Unknown register name: %s !\n", name);
    return n;
}

// "epr" and "ep": their forms differ only in the write and the list step.
BOOL probe_write_cmd(FILE* fp, bool regs)
{
    zor_ep_arg a;
    if (a.next(fp) == 0) return TRUE;
    const char* name = nullptr;
    switch (zor_ep_arg_var_form(a, &name)) {
        case 1:
            return assign(fp, name, a.n);
        case 2: {
            const char* text = write_pointer(fp, name);
            if (text == nullptr) return TRUE;
            return pointer_values(fp, zor_ep_buf2reg(text),
                                  [&](unsigned int t, unsigned int v, ull i, bool list) {
                                      const unsigned int k = static_cast<unsigned>(i);
                                      if (!regs)
                                          ep_write(t + 4 * k, v);
                                      else if (list)
                                          epr_write(t + k, v, true);
                                      else
                                          (void)zor_ep_probe_set_reg(t, v & 0xFF);
                                  });
        }
        default:
            break;
    }
    if (a.text[0] == '.') {
        const int n = named_target(a.text + 1, regs);
        if (n < 0) return TRUE;
        unsigned int v = 0;
        if (!named_value(fp, &v, regs)) return TRUE;
        if (regs)
            epr_write(static_cast<unsigned>(n), v, false);
        else
            ep_write(static_cast<unsigned>(n), v);
        return TRUE;
    }
    const unsigned int target = static_cast<unsigned>(zor_ep_arg_hex(a.text));
    zor_ep_arg t;
    if (t.next(fp) == 0) return TRUE;
    if (t.text[0] == 'l' || t.text[0] == 'L') {
        zor_ep_arg c;
        const ull n =
            t.n > 1 ? zor_ep_arg_hex(t.after(1)) : (c.next(fp) > 0 ? zor_ep_arg_hex(c.text) : 0);
        (void)zor_ep_locate_to_expr(fp);
        const bool fast = zor_ep_cur().in_script_file;
        for (ull i = 0; i < n; ++i) {
            if (zor_ep_arg_line_done(fp)) {
                zor_ep_glb_printf("Only %llu of %llu values given, the list ends here!\n", i, n);
                break;
            }
            const unsigned int v = zor_ep_arg_value(fp, TRUE);
            if (fast) continue;
            if (regs) {
                epr_write(target + static_cast<unsigned>(i), v, false);
            } else {
                const unsigned int at = target + 4 * static_cast<unsigned>(i);
                unsigned int old = 0;
                (void)zor_ep_probe_read(at, &old);
                zor_ep_parse_result("Read probe memory address %08x: %08X \n", at, old);
                ep_write(at, v);
            }
        }
        return TRUE;
    }
    if (!t.starts(":P")) t.put_back(fp);
    (void)zor_ep_locate_to_expr(fp);
    const unsigned int v = zor_ep_arg_value(fp, TRUE);
    if (regs)
        epr_write(target, v, false);
    else
        ep_write(target, v);
    return TRUE;
}

unsigned int probe_read(bool regs, unsigned int target)
{
    unsigned int v = 0;
    if (regs) {
        v = zor_ep_probe_rd_reg(target);
        zor_ep_parse_result("Probe register num %08x: %08X \n", target, v);
    } else {
        (void)zor_ep_probe_read(target, &v);
        zor_ep_parse_result("Probe memory address %08x: %08X \n", target, v);
    }
    return v;
}

BOOL probe_read_cmd(FILE* fp, bool regs)
{
    zor_ep_arg t;
    if (t.next(fp) == 0) return TRUE;
    zor_ep_perl_var* dest = nullptr;
    const char* name = nullptr;
    if (zor_ep_arg_var_form(t, &name) == 1) {
        dest = zor_ep_arg_var(name, 4);
        if (t.next(fp) == 0) return TRUE;
    }
    if (t.text[0] == '.') {
        // Register names of the chain first, then the probe's own register names.
        int n = zor_ep_parse_get_ejtag_reg_num(t.text + 1);
        if (n < 0 && regs) n = zor_ep_parse_get_probe_reg_num(t.text + 1);
        if (n < 0) {
            zor_ep_glb_printf("Unknown register name: %s !\n", t.text + 1);
            return TRUE;
        }
        zor_ep_arg_set_var(dest, probe_read(regs, static_cast<unsigned>(n)));
        return TRUE;
    }
    const int form = zor_ep_arg_var_form(t, &name);
    if (form == 2 || form == 3) {
        const char* text = zor_ep_arg_pointer_text(name);
        if (text == nullptr) {
            zor_ep_glb_printf(" variable undefined when mw command executed !");
            return TRUE;
        }
        unsigned int target = zor_ep_buf2reg(text);
        if (form == 3) {
            unsigned int v = 0;
            if (regs)
                v = zor_ep_probe_rd_reg(target);
            else
                (void)zor_ep_probe_read(target, &v);
            target = v;
        }
        (void)probe_read(regs, target);
        return TRUE;
    }
    const unsigned int target = static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text));
    zor_ep_arg f;
    if (f.next(fp) > 0) {
        if (f.text[0] == 'l' || f.text[0] == 'L') {
            zor_ep_arg c;
            const ull n = f.n > 1 ? zor_ep_arg_auto(f.after(1))
                                  : (c.next(fp) > 0 ? zor_ep_arg_auto(c.text) : 0);
            zor_ep_parse_stop_watch watch;
            for (ull i = 0; i < n && !zor_ep_parse_command_stopped(watch); ++i)
                (void)probe_read(regs, target + static_cast<unsigned>(regs ? i : 4 * i));
            return TRUE;
        }
        if (zor_ep_arg_var_form(f, &name) == 1)
            dest = zor_ep_arg_var(name, 4);
        else
            f.put_back(fp);
    }
    zor_ep_arg_set_var(dest, probe_read(regs, target));
    return TRUE;
}

}  // namespace

int zor_ep_parse_get_probe_reg_num(const char* name)
{
    return zor_ep_probe_reg_lookup(name);
}

int zor_ep_parse_get_ejtag_reg_num(const char* name)
{
    if (name == nullptr) return -1;
    const zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051) {
        for (int i = 0; i < 48; ++i)
            if (zor_ep_parse_same_word(name, kOcdsReg[i].name)) return i;
    } else if (c.is_mips) {
        for (int i = 0; i < 32; ++i)
            if (zor_ep_parse_same_word(name, kEjtagReg[i])) return i;
    } else {
        for (int i = 0; i < 16; ++i)
            if (zor_ep_parse_same_word(name, kJtagRegArm[i])) return i;
    }
    return -1;
}

const char* zor_ep_parse_ejtag_reg_name(unsigned int n)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051) return n < 48 ? kOcdsReg[n].name : "?";
    if (c.is_mips) return n < 32 ? kEjtagReg[n] : "?";
    return n < 16 ? kJtagRegArm[n] : "?";
}

BOOL zor_ep_parse_epr(FILE* file_hdl, int size)
{
    (void)size;
    return probe_write_cmd(file_hdl, true);
}

BOOL zor_ep_parse_ep(FILE* file_hdl, int size)
{
    (void)size;
    return probe_write_cmd(file_hdl, false);
}

BOOL zor_ep_parse_mpr(FILE* file_hdl, int length)
{
    (void)length;
    return probe_read_cmd(file_hdl, true);
}

BOOL zor_ep_parse_mp(FILE* file_hdl, int length)
{
    (void)length;
    return probe_read_cmd(file_hdl, false);
}

BOOL zor_ep_parse_tck_enable(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_parse_result("Enable TCK!\n");
    config[0].tck_enable = 1;
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL,
                               zor_ep_cur().rtck_en ? ZOR_EP_CLK_CTL_RTCK : ZOR_EP_CLK_CTL_ON);
    return TRUE;
}

BOOL zor_ep_parse_tck_disable(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_parse_result("Disable TCK!\n");
    config[0].tck_enable = 0;
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL, 0);
    return TRUE;
}

BOOL zor_ep_parse_etck(FILE* file_hdl)
{
    zor_ep_arg t;
    t.next(file_hdl);
    const zor_ep_tck_row* row = nullptr;
    for (const zor_ep_tck_row& r : kZorTckRows)
        if (t.n > 0 &&
            (zor_ep_parse_same_word(t.text, r.word) || zor_ep_parse_same_word(t.text, r.word_hz)))
            row = &r;
    if (row != nullptr) {
        config[0].tck_freq = row->code;
        TM_OUT_MAX = row->tm_out;
    } else {
        // A refusal: shown also while the result lines are off.
        zor_ep_glb_puts("TCK Frequency setting value error! Please Check in user doc!");
    }
    const bool polling = config[0].fpga_ver < 32 || zor_ep_cur().fpga_ver > 47;
    if (polling) zor_ep_probe_mips_polling_disa();
    (void)zor_ep_probe_set_tck(static_cast<unsigned>(config[0].tck_freq));
    if (polling) zor_ep_probe_mips_polling_en();
    return TRUE;
}

BOOL zor_ep_parse_mtck(FILE* file_hdl)
{
    (void)file_hdl;
    const char* name = "UNKOWN";
    for (const zor_ep_tck_row& r : kZorTckRows)
        if (r.code == config[0].tck_freq) name = r.word;
    zor_ep_parse_result("TCK Frequency is %s Hz\n", name);
    return TRUE;
}

BOOL zor_ep_parse_polling_enable(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_probe_mips_polling_en();
    return TRUE;
}

BOOL zor_ep_parse_polling_disa(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_probe_mips_polling_disa();
    return TRUE;
}

// ---- JTAG registers ----------------------------------------------------------------------

namespace {

// One EJTAG register scan: a write shifts `v` in; the value captured comes back.
unsigned int ejtag_scan(unsigned int reg, unsigned int v, bool write)
{
    str_ejtag_wr s{};
    s.reg_num = reg;
    s.wr_buf1 = v;
    s.data_ins = 1;
    s.write = write ? 1 : 0;
    s.up_or_not = 1;
    (void)zor_ep_probe_spp2ejtag(&s);
    return s.wr_buf1;
}

// The ARM road: JTAG-DP registers by instruction code (ABORT, DPACC, APACC, IDCODE, BYPASS).
bool arm_slot()
{
    const zor_ep_conf& c = zor_ep_cur();
    return !c.is_mips && !c.is_8051;
}

// A write with the 64-bit value: bits 31..0, then bits 34..32 of the data register.
void arm_jtag_write(unsigned int n, unsigned long long v, bool number_form)
{
    unsigned int words[2] = {static_cast<unsigned int>(v), static_cast<unsigned int>(v >> 32)};
    (void)zor_ep_probe_arm_dap_set_reg(static_cast<int>(n), words);
    zor_ep_parse_result(number_form
                            ? "write value 0x%x%08X to ARM JTAG register num(named %s ): 0x%08x .\n"
                            : "write value 0x%x%08X to ARM JTAG register num(named %s): 0x%08x .\n",
                        words[1], words[0], zor_ep_parse_ejtag_reg_name(n), n);
}

// A read: the next token is the DP or AP register address (hex, "0x" optional); its index
// (address >> 2, 0 above 3) goes in for DPACC and APACC, as the data shifted in for the others.
unsigned int arm_jtag_read(FILE* fp, unsigned int n)
{
    zor_ep_arg a;
    unsigned int index = 0;
    if (a.next(fp) > 0) index = static_cast<unsigned>(zor_ep_arg_hex_prefix(a.text)) >> 2;
    if (index > 3) index = 0;
    unsigned int words[2] = {index, 0}, ack = 0;
    (void)zor_ep_probe_arm_dap_get_reg(static_cast<int>(n), words, &ack);
    zor_ep_parse_result("ARM JTAG register num %08x(named %s): %08X \n", n,
                        zor_ep_parse_ejtag_reg_name(n), words[0]);
    return words[0];
}

// One OCDS register access: the register-access data register selected three times, then one
// scan of the register's own width.
unsigned int ocds_access(unsigned int n, unsigned int v, bool read)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    for (int i = 0; i < 3; ++i)
        if (ops.enable_nrr != nullptr) ops.enable_nrr();
    if (ops.nrr == nullptr || n >= 48) return 0;
    return ops.nrr(static_cast<unsigned char>((n + 64) & 0xFF), v, kOcdsReg[n].bits, read ? 1 : 0);
}

// Register n beyond the slot's table: "?" and nothing more.
bool beyond_table(unsigned int n)
{
    if (std::strcmp(zor_ep_parse_ejtag_reg_name(n), "?") != 0) return false;
    if (zor_ep_cur().is_8051)
        zor_ep_glb_printf("Unknown ocds register number:%x\n", n);
    else
        zor_ep_glb_printf("Register number %x is not in the register table: ?\n", n);
    return true;
}

// The line of a write: the named form, or the number form with its blank before ")".
void ej_write(unsigned int n, unsigned int v, bool number_form)
{
    if (zor_ep_cur().is_8051) {
        if (n == 46) {
            // The id register is read only: JTAG is reset and the id shown instead.
            (void)zor_ep_probe_rst_jtag();
            const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
            zor_ep_glb_printf("IDCODE register is read only, its value:0x%08x\n",
                              ops.cpuid != nullptr ? ops.cpuid() : 0u);
            return;
        }
        (void)ocds_access(n, v, false);
        zor_ep_parse_result("write value 0x%X to OCDS register num(named %s): 0x%x .\n", v,
                            zor_ep_parse_ejtag_reg_name(n), n);
        return;
    }
    (void)ejtag_scan(n, v, true);
    zor_ep_parse_result(number_form
                            ? "write value 0x%08X to EJTAG register num(named %s ): 0x%08x .\n"
                            : "write value 0x%08X to EJTAG register num(named %s): 0x%08x .\n",
                        v, zor_ep_parse_ejtag_reg_name(n), n);
}

}  // namespace

BOOL zor_ep_parse_ej(FILE* file_hdl, int size)
{
    (void)size;
    zor_ep_arg a;
    if (a.next(file_hdl) == 0) return TRUE;
    const char* name = nullptr;
    switch (zor_ep_arg_var_form(a, &name)) {
        case 1:
            return assign(file_hdl, name, a.n);
        case 2: {
            const char* text = write_pointer(file_hdl, name);
            if (text == nullptr) return TRUE;
            const unsigned int start = zor_ep_buf2reg(text);
            return pointer_values(file_hdl, start,
                                  [&](unsigned int t, unsigned int v, ull i, bool list) {
                                      const unsigned int n = t + 4 * static_cast<unsigned>(i);
                                      if (list && beyond_table(n)) return;
                                      (void)ejtag_scan(n, v, true);
                                      if (list)
                                          zor_ep_parse_result(
                                              "write value 0x%08X to EJTAG register num(named "
                                              "%s): 0x%08x.\n",
                                              v, zor_ep_parse_ejtag_reg_name(n), n);
                                  });
        }
        default:
            break;
    }
    if (a.text[0] == '.') {
        const int n = zor_ep_parse_get_ejtag_reg_num(a.text + 1);
        if (n < 0) {
            if (zor_ep_cur().is_8051)
                zor_ep_glb_printf("Unknown ocds register name:%s\n", a.text + 1);
            return TRUE;
        }
        if (arm_slot()) {
            // A number goes through the JTAG-DP road whole; a variable's value is written by
            // an EJTAG scan, whatever the family.
            zor_ep_arg v;
            if (v.next(file_hdl) == 0) return TRUE;
            if (v.text[0] != '$' && v.text[0] != '@') {
                arm_jtag_write(static_cast<unsigned>(n), zor_ep_arg_hex(v.text), false);
                return TRUE;
            }
            v.put_back(file_hdl);
        }
        unsigned int v = 0;
        if (!named_value(file_hdl, &v, true)) return TRUE;
        ej_write(static_cast<unsigned>(n), v, false);
        return TRUE;
    }
    unsigned int n = static_cast<unsigned>(zor_ep_arg_hex(a.text));
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    if (t.text[0] == 'l' || t.text[0] == 'L') {
        zor_ep_arg c;
        const ull count = t.n > 1 ? zor_ep_arg_hex(t.after(1))
                                  : (c.next(file_hdl) > 0 ? zor_ep_arg_hex(c.text) : 0);
        (void)zor_ep_locate_to_expr(file_hdl);
        const bool fast = zor_ep_cur().in_script_file;
        for (ull i = 0; i < count && !zor_ep_arg_line_done(file_hdl); ++i, n += 4) {
            const unsigned int v = zor_ep_arg_value(file_hdl, TRUE);
            if (fast) continue;
            if (beyond_table(n)) break;
            (void)ejtag_scan(n, 0, false);
            ej_write(n, v, false);
        }
        return TRUE;
    }
    if (!t.starts(":P")) t.put_back(file_hdl);
    if (arm_slot()) {
        // A value of more than 8 digits is a 64-bit number, its upper bits DR bits 34..32.
        zor_ep_arg v;
        unsigned long long value = 0;
        if (!t.starts(":P") && t.n > 8 && v.next(file_hdl) > 0) {
            value = zor_ep_arg_hex(v.text);
        } else {
            (void)zor_ep_locate_to_expr(file_hdl);
            value = zor_ep_arg_value(file_hdl, TRUE);
        }
        if (beyond_table(n)) return TRUE;
        arm_jtag_write(n, value, true);
        return TRUE;
    }
    (void)zor_ep_locate_to_expr(file_hdl);
    const unsigned int v = zor_ep_arg_value(file_hdl, TRUE);
    if (beyond_table(n)) return TRUE;
    ej_write(n, v, true);
    return TRUE;
}

BOOL zor_ep_parse_mj(FILE* file_hdl, int length)
{
    (void)length;
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    zor_ep_perl_var* dest = nullptr;
    const char* name = nullptr;
    if (zor_ep_arg_var_form(t, &name) == 1) {
        dest = zor_ep_arg_var(name, 4);
        if (t.next(file_hdl) == 0) return FALSE;
    }
    auto read_show = [&](unsigned int n) {
        if (zor_ep_cur().is_8051) {
            const unsigned int v = ocds_access(n, 0, true);
            zor_ep_parse_result("OCDS register num %02x(named %s): 0x%04x \n", n,
                                zor_ep_parse_ejtag_reg_name(n), v);
            return v;
        }
        const unsigned int v = ejtag_scan(n, 0, false);
        zor_ep_parse_result("EJTAG register num %08x(named %s): %08X \n", n,
                            zor_ep_parse_ejtag_reg_name(n), v);
        return v;
    };
    if (t.text[0] == '.') {
        const int n = zor_ep_parse_get_ejtag_reg_num(t.text + 1);
        if (n < 0) return TRUE;
        zor_ep_arg_set_var(dest, arm_slot() ? arm_jtag_read(file_hdl, static_cast<unsigned>(n))
                                            : read_show(static_cast<unsigned>(n)));
        return TRUE;
    }
    const int form = zor_ep_arg_var_form(t, &name);
    if (form == 2 || form == 3) {
        const char* text = zor_ep_arg_pointer_text(name);
        if (text == nullptr) {
            zor_ep_glb_printf(" variable undefined when mw command executed !");
            return TRUE;
        }
        unsigned int n = zor_ep_buf2reg(text);
        if (form == 3) n = ejtag_scan(n, 0, false);
        if (beyond_table(n)) return TRUE;
        if (arm_slot())
            (void)arm_jtag_read(file_hdl, n);
        else
            (void)read_show(n);
        return TRUE;
    }
    unsigned int n = static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text));
    zor_ep_arg f;
    if (f.next(file_hdl) > 0) {
        if (f.text[0] == 'l' || f.text[0] == 'L') {
            zor_ep_arg c;
            const ull count = f.n > 1 ? zor_ep_arg_auto(f.after(1))
                                      : (c.next(file_hdl) > 0 ? zor_ep_arg_auto(c.text) : 0);
            n = static_cast<unsigned>(zor_ep_arg_hex(t.text));
            // OCDS registers are numbered one by one, EJTAG registers four apart.
            const unsigned int step = zor_ep_cur().is_8051 ? 1 : 4;
            for (ull i = 0; i < count; ++i, n += step) {
                if (beyond_table(n)) break;
                (void)read_show(n);
            }
            return TRUE;
        }
        if (zor_ep_arg_var_form(f, &name) == 1)
            dest = zor_ep_arg_var(name, 4);
        else
            f.put_back(file_hdl);
    }
    if (beyond_table(n)) return TRUE;
    zor_ep_arg_set_var(dest, arm_slot() ? arm_jtag_read(file_hdl, n) : read_show(n));
    return TRUE;
}

namespace {

// The DP (dp) or AP (!dp) register commands. Register addresses are hex with an optional
// "0x"; the register is the address >> 2.
bool arm_port_family(FILE* fp)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.is_mips && !c.is_8051) return true;
    zor_ep_glb_puts("This Core is not ARM!");
    if (!zor_ep_parse_line_ended(fp)) zor_ep_glb_go_line_end(fp);
    return false;
}

void arm_port_range(unsigned int a, bool dp)
{
    if (a > 12) zor_ep_glb_puts(dp ? "ARM DP REG Number Error!" : "ARM AP REG Number Error!");
}

BOOL arm_port_write(FILE* fp, bool dp)
{
    if (!arm_port_family(fp)) return TRUE;
    zor_ep_arg t;
    if (t.next(fp) == 0) return TRUE;
    const unsigned int a = static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text));
    arm_port_range(a, dp);
    zor_ep_arg v;
    if (v.next(fp) == 0) return TRUE;
    unsigned int value = static_cast<unsigned>(zor_ep_arg_hex_prefix(v.text));
    if (dp)
        (void)zor_ep_probe_arm_dp_set_reg(a >> 2, &value);
    else
        (void)zor_ep_probe_arm_ap_set_reg(a >> 2, &value);
    zor_ep_parse_result(
        dp ? "Write ARM DP REG 0x%x: 0x%08x!\n" : "Write ARM AP REG 0x%x: 0x%08x!\n", a, value);
    return TRUE;
}

BOOL arm_port_read(FILE* fp, bool dp)
{
    if (!arm_port_family(fp)) return TRUE;
    zor_ep_arg t;
    if (t.next(fp) == 0) return TRUE;
    zor_ep_perl_var* dest = nullptr;
    const char* name = nullptr;
    unsigned int a = 0;
    const int form = zor_ep_arg_var_form(t, &name);
    if (form == 1) {
        dest = zor_ep_arg_var(name, 4);
        if (t.next(fp) == 0) return TRUE;
    }
    if (zor_ep_arg_var_form(t, &name) == 2) {
        // The address from a variable (or parameter).
        const char* text = zor_ep_arg_pointer_text(name);
        if (text == nullptr) {
            zor_ep_glb_printf(" variable undefined in ew command!");
            return TRUE;
        }
        a = zor_ep_buf2reg(text);
    } else {
        a = static_cast<unsigned>(zor_ep_arg_hex_prefix(t.text));
        zor_ep_arg f;
        if (dest == nullptr && f.next(fp) > 0) {
            if (zor_ep_arg_var_form(f, &name) == 1)
                dest = zor_ep_arg_var(name, 4);
            else
                f.put_back(fp);
        }
    }
    arm_port_range(a, dp);
    unsigned int value = 0, ack = 0;
    if (dp)
        (void)zor_ep_probe_arm_dp_get_reg(static_cast<int>(a >> 2), &value, &ack);
    else
        (void)zor_ep_probe_arm_ap_get_reg(static_cast<int>(a >> 2), &value, &ack);
    zor_ep_parse_result(dp ? "Read ARM DP REG 0x%x: 0x%08x!\n" : "Read ARM AP REG 0x%x: 0x%08x!\n",
                        a, value);
    zor_ep_arg_set_var(dest, value);
    return TRUE;
}

}  // namespace

BOOL zor_ep_parse_ewdp(FILE* file_hdl, int size)
{
    (void)size;
    return arm_port_write(file_hdl, true);
}

BOOL zor_ep_parse_mwdp(FILE* file_hdl, int length)
{
    (void)length;
    return arm_port_read(file_hdl, true);
}

BOOL zor_ep_parse_ewap(FILE* file_hdl, int size)
{
    (void)size;
    return arm_port_write(file_hdl, false);
}

BOOL zor_ep_parse_mwap(FILE* file_hdl, int length)
{
    (void)length;
    return arm_port_read(file_hdl, false);
}
