// The command dispatcher and the small commands it handles itself.
#include "zor_ep_parse_cmd.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_bus_tracer.h"
#include "zor_ep_parse_dv.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_hostfile.h"
#include "zor_ep_parse_load.h"
#include "zor_ep_parse_mem.h"
#include "zor_ep_parse_memsys.h"
#include "zor_ep_parse_probe_cmd.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_parse_run.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_trace.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_attach.h"
#include "zor_ep_probe_tap.h"

namespace {

zor_ep_parse_tap_err_fn g_tap_err = nullptr;
zor_ep_parse_mmu_fn g_mmu_refresh = nullptr;

// A handler gets the command's stream, the word as it was typed and the row's argument (an
// access width, with 0x10 for the words of non-secure accesses).
using cmd_fn = BOOL (*)(FILE* fp, const char* word, int arg);

template <BOOL (*F)(FILE*)>
BOOL plain(FILE* fp, const char* word, int arg)
{
    (void)word;
    (void)arg;
    return F(fp);
}

// ---- the small commands -------------------------------------------------------------------

BOOL cmd_rst_jtag(FILE*, const char*, int)
{
    return zor_ep_probe_rst_jtag();
}

BOOL cmd_rst_cpu(FILE*, const char*, int)
{
    return zor_ep_probe_rst_cpu();
}

// The probe and its TAP again: JTAG and probe resets, slot 0's clock, the protocol mode, the
// TAP attach of a core outside the MIPS family on JTAG, and the slot's TAP selected.
BOOL cmd_rst_probe(FILE*, const char*, int)
{
    zor_ep_probe_rst_jtag();
    zor_ep_probe_rst_probe();
    zor_ep_probe_set_tck(static_cast<unsigned int>(config[0].tck_freq));
    zor_ep_probe_tap_set_mode();
    zor_ep_conf& c = zor_ep_cur();
    if (!zor_ep_dbg_cpu_type_is_mips() && !c.arm_swd_en) {
        if (!zor_ep_probe_tap_init(&c.tap_num, c.tap_ir_len))
            (void)zor_ep_parse_tap_err(&c.tap_num);
    }
    zor_ep_probe_tap_sel(static_cast<int>(zor_ep_cur().acc_tap_num) - 1);
    return TRUE;
}

BOOL cmd_delay(FILE* fp, const char*, int)
{
    zor_ep_glb_sleep(zor_ep_get_conf_auto_int(fp));
    zor_ep_glb_puts("Delay...");
    return TRUE;
}

BOOL cmd_quiet(FILE*, const char*, int)
{
    zor_ep_cur().prompt_mes_show = 0;
    return TRUE;
}

BOOL cmd_verbose(FILE*, const char*, int)
{
    zor_ep_cur().prompt_mes_show = 1;
    return TRUE;
}

BOOL cmd_dcache_enable(FILE*, const char*, int)
{
    zor_ep_cur().arm_dcache_op_en = 1;
    return TRUE;
}

BOOL cmd_dcache_disable(FILE*, const char*, int)
{
    zor_ep_cur().arm_dcache_op_en = 0;
    return TRUE;
}

BOOL cmd_pxp_polling_disable(FILE*, const char*, int)
{
    zor_ep_cur().pxp_apb_polling_en = 0;
    return TRUE;
}

BOOL cmd_reset_input_polling_disable(FILE*, const char*, int)
{
    zor_ep_cur().rst_input_mask = 1;
    return TRUE;
}

BOOL cmd_nothing(FILE*, const char*, int)
{
    return TRUE;
}

BOOL cmd_console(FILE*, const char*, int)
{
    zor_ep_cur().prompt_mode = 1;
    return TRUE;
}

// Console turns until "resume" or "quit" ends console mode; nothing when the slot is no
// console.
BOOL cmd_pause(FILE*, const char*, int)
{
    if (!zor_ep_cur().prompt_mode) return TRUE;
    zor_ep_glb_printf(
        "Please Input Command...(Input \"resume\" will resume the cfg file parse)\n%s",
        zor_ep_cur().prompt);
    zor_ep_parse_prompt_init(acc_num);
    while (zor_ep_cur().prompt_mode) {
        (void)zor_ep_parse_prompt();
        std::fflush(stdout);
    }
    return TRUE;
}

BOOL cmd_resume(FILE*, const char*, int)
{
    zor_ep_cur().prompt_mode = 0;
    return TRUE;
}

// ---- the target, probe, breakpoint and run-control handlers ----------------------------------
// The row's argument: the access width, with 0x10 for the words of non-secure accesses.

BOOL cmd_ew(FILE* fp, const char*, int arg)
{
    return zor_ep_parse_ew(fp, arg & 0xF, (arg & 0x10) ? TRUE : FALSE);
}

BOOL cmd_mw(FILE* fp, const char*, int arg)
{
    return zor_ep_parse_mw(fp, arg & 0xF, (arg & 0x10) ? TRUE : FALSE);
}

BOOL cmd_ewx(FILE* fp, const char* word, int arg)
{
    char w[128];
    std::snprintf(w, sizeof w, "%s", word);
    return zor_ep_parse_ewx(fp, arg, w);
}

BOOL cmd_mwx(FILE* fp, const char* word, int arg)
{
    char w[128];
    std::snprintf(w, sizeof w, "%s", word);
    return zor_ep_parse_mwx(fp, arg, w);
}

template <BOOL (*F)(FILE*, int)>
BOOL sized(FILE* fp, const char*, int arg)
{
    return F(fp, arg);
}

template <BOOL (*F)(void)>
BOOL bare(FILE*, const char*, int)
{
    return F();
}

// ---- the command table ------------------------------------------------------------------

enum : unsigned char {
    kFlush = 1,       // the fast-script queue is carried out before the handler
    kFlushAfter = 2,  // and again after it
    kAlways1 = 4,     // the result is 1 whatever the handler gives
    kExact = 8,       // the word is compared with its letter case
    kTarget = 16,     // reaches the probe or the target beyond the memory and register
                      // composers: not carried out without a probe (IDE test mode)
};

struct cmd_row {
    std::string_view word;
    const char* handler;  // the handler's name
    cmd_fn fn;            // none: not in this build
    int arg;
    unsigned char flags;
};

// The first row whose word matches decides, so "b" (exactly) comes before "B".
constexpr cmd_row kCommands[] = {
    {"md", "zor_ep_parse_md", sized<zor_ep_parse_md>, 8, 0},
    {"rd", "zor_ep_parse_md", sized<zor_ep_parse_md>, 8, 0},
    {"DD", "zor_ep_parse_md", sized<zor_ep_parse_md>, 8, 0},
    {"ed", "zor_ep_parse_ed", sized<zor_ep_parse_ed>, 8, 0},
    {"ew", "zor_ep_parse_ew", cmd_ew, 4, 0},
    {"ews", "zor_ep_parse_ew", cmd_ew, 4, 0},
    {"eh", "zor_ep_parse_ew", cmd_ew, 2, 0},
    {"ehs", "zor_ep_parse_ew", cmd_ew, 2, 0},
    {"eb", "zor_ep_parse_ew", cmd_ew, 1, 0},
    {"ebs", "zor_ep_parse_ew", cmd_ew, 1, 0},
    {"ewns", "zor_ep_parse_ew", cmd_ew, 0x14, 0},
    {"ehns", "zor_ep_parse_ew", cmd_ew, 0x12, 0},
    {"ebns", "zor_ep_parse_ew", cmd_ew, 0x11, 0},
    {"mw", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"rw", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"DW", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"mws", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"rws", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"DWS", "zor_ep_parse_mw", cmd_mw, 4, 0},
    {"mh", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"rh", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"dh", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"mhs", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"rhs", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"dhs", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"mih", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"RIH", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"dih", "zor_ep_parse_mw", cmd_mw, 2, 0},
    {"mb", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"rb", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"DB", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"mbs", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"rbs", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"DBS", "zor_ep_parse_mw", cmd_mw, 1, 0},
    {"mwns", "zor_ep_parse_mw", cmd_mw, 0x14, 0},
    {"rwns", "zor_ep_parse_mw", cmd_mw, 0x14, 0},
    {"DWNS", "zor_ep_parse_mw", cmd_mw, 0x14, 0},
    {"mhns", "zor_ep_parse_mw", cmd_mw, 0x12, 0},
    {"rhns", "zor_ep_parse_mw", cmd_mw, 0x12, 0},
    {"dhns", "zor_ep_parse_mw", cmd_mw, 0x12, 0},
    {"mbns", "zor_ep_parse_mw", cmd_mw, 0x11, 0},
    {"rbns", "zor_ep_parse_mw", cmd_mw, 0x11, 0},
    {"DBNS", "zor_ep_parse_mw", cmd_mw, 0x11, 0},
    {"ei", "zor_ep_parse_ei", sized<zor_ep_parse_ei>, 4, 0},
    {"eih", "zor_ep_parse_ei", sized<zor_ep_parse_ei>, 2, 0},
    {"eib", "zor_ep_parse_ei", sized<zor_ep_parse_ei>, 1, 0},
    {"mi", "zor_ep_parse_mi", sized<zor_ep_parse_mi>, 4, 0},
    {"mib", "zor_ep_parse_mi", sized<zor_ep_parse_mi>, 1, 0},
    {"RIB", "zor_ep_parse_mi", sized<zor_ep_parse_mi>, 1, 0},
    {"DIB", "zor_ep_parse_mi", sized<zor_ep_parse_mi>, 1, 0},
    {"ewx", "zor_ep_parse_ewx", cmd_ewx, 4, 0},
    {"ewc", "zor_ep_parse_ewx", cmd_ewx, 4, 0},
    {"ewi", "zor_ep_parse_ewx", cmd_ewx, 4, 0},
    {"ehx", "zor_ep_parse_ewx", cmd_ewx, 2, 0},
    {"ehi", "zor_ep_parse_ewx", cmd_ewx, 2, 0},
    {"ehc", "zor_ep_parse_ewx", cmd_ewx, 2, 0},
    {"ebx", "zor_ep_parse_ewx", cmd_ewx, 1, 0},
    {"ebi", "zor_ep_parse_ewx", cmd_ewx, 1, 0},
    {"ebc", "zor_ep_parse_ewx", cmd_ewx, 1, 0},
    {"mwx", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"mwc", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"mwi", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"rwx", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"rwc", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"rwi", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"dwx", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"dwc", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"dwi", "zor_ep_parse_mwx", cmd_mwx, 4, 0},
    {"mhx", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"mhc", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"mhi", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"rhx", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"rhc", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"rhi", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"dhx", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"dhc", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"dhi", "zor_ep_parse_mwx", cmd_mwx, 2, 0},
    {"mbx", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"mbc", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"mbi", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"rbx", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"rbc", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"rbi", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"dbx", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"dbc", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"dbi", "zor_ep_parse_mwx", cmd_mwx, 1, 0},
    {"ej", "zor_ep_parse_ej", sized<zor_ep_parse_ej>, 4, kTarget},
    {"mj", "zor_ep_parse_mj", sized<zor_ep_parse_mj>, 4, kTarget},
    {"rj", "zor_ep_parse_mj", sized<zor_ep_parse_mj>, 4, kTarget},
    {"Dj", "zor_ep_parse_mj", sized<zor_ep_parse_mj>, 4, kTarget},
    {"ewdp", "zor_ep_parse_ewdp", sized<zor_ep_parse_ewdp>, 4, kTarget},
    {"mwdp", "zor_ep_parse_mwdp", sized<zor_ep_parse_mwdp>, 4, kTarget},
    {"rwdp", "zor_ep_parse_mwdp", sized<zor_ep_parse_mwdp>, 4, kTarget},
    {"dwdp", "zor_ep_parse_mwdp", sized<zor_ep_parse_mwdp>, 4, kTarget},
    {"ewap", "zor_ep_parse_ewap", sized<zor_ep_parse_ewap>, 4, kTarget},
    {"mwap", "zor_ep_parse_mwap", sized<zor_ep_parse_mwap>, 4, kTarget},
    {"rwap", "zor_ep_parse_mwap", sized<zor_ep_parse_mwap>, 4, kTarget},
    {"dwap", "zor_ep_parse_mwap", sized<zor_ep_parse_mwap>, 4, kTarget},
    {"epr", "zor_ep_parse_epr", sized<zor_ep_parse_epr>, 1, kTarget},
    {"mpr", "zor_ep_parse_mpr", sized<zor_ep_parse_mpr>, 1, kTarget},
    {"Rpr", "zor_ep_parse_mpr", sized<zor_ep_parse_mpr>, 1, kTarget},
    {"Dpr", "zor_ep_parse_mpr", sized<zor_ep_parse_mpr>, 1, kTarget},
    {"ep", "zor_ep_parse_ep", sized<zor_ep_parse_ep>, 4, kTarget},
    {"mp", "zor_ep_parse_mp", sized<zor_ep_parse_mp>, 4, kTarget},
    {"etck", "zor_ep_parse_etck", plain<zor_ep_parse_etck>, 0, kTarget},
    {"mtck", "zor_ep_parse_mtck", plain<zor_ep_parse_mtck>, 0, kTarget},
    {"tck_en", "zor_ep_parse_tck_enable", plain<zor_ep_parse_tck_enable>, 0, kTarget},
    {"tck_enable", "zor_ep_parse_tck_enable", plain<zor_ep_parse_tck_enable>, 0, kTarget},
    {"tck_dis", "zor_ep_parse_tck_disable", plain<zor_ep_parse_tck_disable>, 0, kTarget},
    {"tck_disable", "zor_ep_parse_tck_disable", plain<zor_ep_parse_tck_disable>, 0, kTarget},
    {"polling_dis", "zor_ep_parse_polling_disa", plain<zor_ep_parse_polling_disa>, 0, kTarget},
    {"polling_en", "zor_ep_parse_polling_enable", plain<zor_ep_parse_polling_enable>, 0, kTarget},
    {"if", "zor_ep_parse_if", plain<zor_ep_parse_if>, 0, 0},
    {"goto", "zor_ep_parse_goto", plain<zor_ep_parse_goto>, 0, 0},
    {"exec", "zor_ep_parse_exec_script_file", plain<zor_ep_parse_exec_script_file>, 0,
     kFlush | kFlushAfter},
    {"source", "zor_ep_parse_exec_script_file", plain<zor_ep_parse_exec_script_file>, 0,
     kFlush | kFlushAfter},
    {"fr", "zor_ep_parse_fr", plain<zor_ep_parse_fr>, 0, kFlush},
    {"dv", "zor_ep_parse_dv_format", plain<zor_ep_parse_dv_format>, 0, 0},
    {"fopen", "zor_ep_parse_fopen", plain<zor_ep_parse_fopen>, 0, 0},
    {"fread", "zor_ep_parse_fread", plain<zor_ep_parse_fread>, 0, 0},
    {"fseek", "zor_ep_parse_fseek", plain<zor_ep_parse_fseek>, 0, 0},
    {"fclose", "zor_ep_parse_fclose", plain<zor_ep_parse_fclose>, 0, 0},
    {"fsize", "zor_ep_parse_fsize", plain<zor_ep_parse_fsize>, 0, 0},
    {"ftell", "zor_ep_parse_ftell", plain<zor_ep_parse_ftell>, 0, 0},
    {"fwrite", "zor_ep_parse_fwrite", plain<zor_ep_parse_fwrite>, 0, 0},
    {"fo", "zor_ep_parse_fo", plain<zor_ep_parse_fo>, 0, 0},
    {"pcsample_on", "zor_ep_parse_pc_sample_en", plain<zor_ep_parse_pc_sample_en>, 0, kTarget},
    {"pcsample_start", "zor_ep_parse_pc_sample_start", plain<zor_ep_parse_pc_sample_start>, 0,
     kTarget},
    {"pds", "zor_ep_parse_pdtrace_start", plain<zor_ep_parse_pdtrace_start>, 0, kTarget},
    {"pdsp", "zor_ep_parse_pdtrace_stop", plain<zor_ep_parse_pdtrace_stop>, 0, kTarget},
    {"pddump", "zor_ep_parse_pdtrace_dump", plain<zor_ep_parse_pdtrace_dump>, 0, kTarget},
    {"pdover", "zor_ep_parse_pdtrace_over", plain<zor_ep_parse_pdtrace_over>, 0, kTarget},
    {"pdparse", "zor_ep_parse_pdtrace_parse", plain<zor_ep_parse_pdtrace_parse>, 0, 0},
    {"pdcab", "zor_ep_parse_pdtrace_calib", plain<zor_ep_parse_pdtrace_calib>, 0, kTarget},
    {"pdsize", "zor_ep_parse_pdtrace_pdsize", plain<zor_ep_parse_pdtrace_pdsize>, 0, kTarget},
    {"pdloc", "zor_ep_parse_pdtrace_pdloc", plain<zor_ep_parse_pdtrace_pdloc>, 0, kTarget},
    {"pmtrace_start", "zor_ep_parse_pmtrace_start", plain<zor_ep_parse_pmtrace_start>, 0,
     kAlways1 | kTarget},
    {"pmtrace_dump", "zor_ep_parse_pmtrace_dump", plain<zor_ep_parse_pmtrace_dump>, 0, kTarget},
    {"pmtrace_stop", "zor_ep_parse_pmtrace_stop", plain<zor_ep_parse_pmtrace_stop>, 0, kTarget},
    {"pmtrace_clr_fifo", "zor_ep_parse_pmtrace_clr_fifo", plain<zor_ep_parse_pmtrace_clr_fifo>, 0,
     kTarget},
    {"pmtrace_enable", "zor_ep_parse_pmtrace_pmenable", plain<zor_ep_parse_pmtrace_pmenable>, 0,
     kTarget},
    {"pmtrace", "zor_ep_parse_pmtrace", plain<zor_ep_parse_pmtrace>, 0, kTarget},
    {"pdparse1m", "zor_ep_parse_pdtrace_parse1m", plain<zor_ep_parse_pdtrace_parse1m>, 0, 0},
    {"l", "zor_ep_parse_l", plain<zor_ep_parse_l>, 0, kTarget},
    {"file", "zor_ep_parse_file", plain<zor_ep_parse_file>, 0, kTarget},
    {"lf", "zor_ep_parse_lf", plain<zor_ep_parse_lf>, 0, kTarget},
    {"dump", "zor_ep_parse_dump", plain<zor_ep_parse_dump>, 0, kTarget},
    {"dpimem", "zor_ep_parse_fw_imem", plain<zor_ep_parse_fw_imem>, 0, kTarget},
    {"ldimem", "zor_ep_parse_ldimem", plain<zor_ep_parse_ldimem>, 0, kTarget},
    {"disa", "zor_ep_parse_disa", plain<zor_ep_parse_disa>, 0, kTarget},
    {"load", "zor_ep_parse_load", plain<zor_ep_parse_load>, 0, kFlush | kTarget},
    {"fw", "zor_ep_parse_fw", plain<zor_ep_parse_fw>, 0, kFlush | kTarget},
    {"mt", "zor_ep_parse_mt", plain<zor_ep_parse_mt>, 0, kFlush | kTarget},
    {"cache", "zor_ep_parse_cache_driver", plain<zor_ep_parse_cache_driver>, 0, kFlush | kTarget},
    {"flash", "zor_ep_parse_flash_driver", plain<zor_ep_parse_flash_driver>, 0, kFlush | kTarget},
    {"imemon", "zor_ep_parse_imemon", plain<zor_ep_parse_imemon>, 0, kTarget},
    {"s", "zor_ep_parse_step", plain<zor_ep_parse_step>, 0, kFlush | kTarget},
    {"si", "zor_ep_parse_step", plain<zor_ep_parse_step>, 0, kFlush | kTarget},
    {"step", "zor_ep_parse_step", plain<zor_ep_parse_step>, 0, kFlush | kTarget},
    {"stop", "zor_ep_parse_stop", plain<zor_ep_parse_stop>, 0, kFlush | kTarget},
    {"k", "zor_ep_parse_stop", plain<zor_ep_parse_stop>, 0, kFlush | kTarget},
    {"sp", "zor_ep_parse_stop", plain<zor_ep_parse_stop>, 0, kFlush | kTarget},
    {"config", "zor_ep_parse_tap_select", plain<zor_ep_parse_tap_select>, 0, kFlush | kTarget},
    {"switch", "zor_ep_parse_tap_select", plain<zor_ep_parse_tap_select>, 0, kFlush | kTarget},
    {"rt", "zor_ep_parse_rt", bare<zor_ep_parse_rt>, 0, kFlush | kTarget},
    {"rp", "zor_ep_parse_rp", bare<zor_ep_parse_rp>, 0, kFlush | kTarget},
    {"g", "zor_ep_parse_g", plain<zor_ep_parse_g>, 0, kTarget},
    {"c", "zor_ep_parse_g", plain<zor_ep_parse_g>, 0, kTarget},
    {"gi", "zor_ep_parse_gi", plain<zor_ep_parse_gi>, 0, kTarget},
    {"R", "zor_ep_parse_r", plain<zor_ep_parse_r>, 0, kTarget},
    {"sib", "zor_ep_parse_si", plain<zor_ep_parse_si>, 0, kTarget},
    {"rph", "zor_ep_parse_rph", bare<zor_ep_parse_rph>, 0, kTarget},
    {"rstb", "zor_ep_parse_rt", bare<zor_ep_parse_rt>, 0, kAlways1 | kTarget},
    {"rstboard", "zor_ep_parse_rt", bare<zor_ep_parse_rt>, 0, kAlways1 | kTarget},
    {"moni", "zor_ep_parse_mon_mem", plain<zor_ep_parse_mon_mem>, 0, kTarget},
    {"info", "zor_ep_parse_info", plain<zor_ep_parse_info>, 0, 0},
    {"thread", "zor_ep_parse_thread", plain<zor_ep_parse_thread>, 0, kTarget},
    {"bs", "zor_ep_parse_bs", plain<zor_ep_parse_bs>, 0, kFlush | kTarget},
    {"b", "zor_ep_parse_bs", plain<zor_ep_parse_bs>, 0, kFlush | kExact | kTarget},
    {"hb", "zor_ep_parse_hb", plain<zor_ep_parse_hb>, 0, kTarget},
    {"hbb", "zor_ep_parse_hbb", plain<zor_ep_parse_hbb>, 0, kTarget},
    {"hbc", "zor_ep_parse_hbc", plain<zor_ep_parse_hbc>, 0, kTarget},
    {"watch", "zor_ep_parse_wp", plain<zor_ep_parse_wp>, 0, kTarget},
    {"rwatch", "zor_ep_parse_wpr", plain<zor_ep_parse_wpr>, 0, kTarget},
    {"rwatchc", "zor_ep_parse_wprc", plain<zor_ep_parse_wprc>, 0, kTarget},
    {"D", "zor_ep_parse_up_d", plain<zor_ep_parse_up_d>, 0, kTarget},
    {"B", "zor_ep_parse_up_b", plain<zor_ep_parse_up_b>, 0, 0},
    {"bc", "zor_ep_parse_bc", plain<zor_ep_parse_bc>, 0, kTarget},
    {"bl", "zor_ep_parse_bl", plain<zor_ep_parse_bl>, 0, 0},
    {"+b", "zor_ep_parse_plus_b", plain<zor_ep_parse_plus_b>, 0, kTarget},
    {"-b", "zor_ep_parse_minus_b", plain<zor_ep_parse_minus_b>, 0, kTarget},
    {"ls", "zor_ep_r8051_parse_omf51_list_symbols", bare<zor_ep_parse_ls>, 0, 0},
    {"rstj", "zor_ep_probe_rst_jtag", cmd_rst_jtag, 0, kAlways1 | kTarget},
    {"rstjtag", "zor_ep_probe_rst_jtag", cmd_rst_jtag, 0, kAlways1 | kTarget},
    {"rstcpu", "zor_ep_probe_rst_cpu", cmd_rst_cpu, 0, kAlways1 | kTarget},
    {"rstc", "zor_ep_probe_rst_cpu", cmd_rst_cpu, 0, kAlways1 | kTarget},
    {"rst_probe", "rst_probe", cmd_rst_probe, 0, kAlways1 | kTarget},
    {"q", "zor_ep_parse_q", plain<zor_ep_parse_q>, 0, kFlush},
    {"exit", "zor_ep_parse_exit", plain<zor_ep_parse_exit>, 0, kFlush},
    {"quit", "zor_ep_parse_quit", plain<zor_ep_parse_quit>, 0, kFlush},
    {"h", "zor_ep_parse_help", plain<zor_ep_parse_help>, 0, 0},
    {"help", "zor_ep_parse_help", plain<zor_ep_parse_help>, 0, 0},
    {"set", "zor_ep_parse_set", plain<zor_ep_parse_set>, 0, 0},
    {"delay", "delay", cmd_delay, 0, 0},
    {"W", "delay", cmd_delay, 0, 0},
    {"+Q", "+Q", cmd_quiet, 0, 0},
    {"-Q", "-Q", cmd_verbose, 0, 0},
    {"dcache_operation_enable", "dcache_operation_enable", cmd_dcache_enable, 0, 0},
    {"dcache_operation_disable", "dcache_operation_disable", cmd_dcache_disable, 0, 0},
    {"pxp_polling_disable", "pxp_polling_disable", cmd_pxp_polling_disable, 0, 0},
    {"reset_input_polling_disable", "reset_input_polling_disable", cmd_reset_input_polling_disable,
     0, 0},
    {"+mon", "mon", cmd_nothing, 0, 0},
    {"mon", "mon", cmd_nothing, 0, 0},
    {"PROG_MODE", "console", cmd_console, 0, 0},
    {"TRACE_MODE", "console", cmd_console, 0, 0},
    {"console", "console", cmd_console, 0, 0},
    {"pause", "pause", cmd_pause, 0, 0},
    {"resume", "resume", cmd_resume, 0, 0},
};

const cmd_row* find_row(const char* word)
{
    const std::string_view w(word);
    for (const cmd_row& r : kCommands) {
        if ((r.flags & kExact) ? w == r.word : zor_ep_parse_same_word(w, r.word)) return &r;
    }
    return nullptr;
}

void flush_queue(void)
{
    (void)zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr);
}

}  // namespace

const char* zor_ep_parse_cmd_handler(const char* word, BOOL* built)
{
    const cmd_row* r = word != nullptr ? find_row(word) : nullptr;
    if (built != nullptr) *built = r != nullptr && r->fn != nullptr;
    return r != nullptr ? r->handler : nullptr;
}

int zor_ep_parse_cmd_count(void)
{
    return static_cast<int>(std::size(kCommands));
}

const char* zor_ep_parse_cmd_word(int i)
{
    if (i < 0 || i >= zor_ep_parse_cmd_count()) return nullptr;
    return kCommands[i].word.data();  // every word is a literal: terminated
}

void zor_ep_parse_set_tap_err_handler(zor_ep_parse_tap_err_fn fn)
{
    g_tap_err = fn;
}

BOOL zor_ep_parse_tap_err(int* tap_num)
{
    if (g_tap_err != nullptr) return g_tap_err(tap_num);
    zor_ep_glb_puts("Error 2 : TAP detection failed !");
    return FALSE;
}

void zor_ep_parse_set_mmu_refresh(zor_ep_parse_mmu_fn fn)
{
    g_mmu_refresh = fn;
}

zor_ep_parse_mmu_fn zor_ep_parse_mmu_refresh(void)
{
    return g_mmu_refresh;
}

BOOL zor_ep_parse_exec_cmd(char* str, FILE* file_hdl)
{
    std::fflush(stdout);
    if (str == nullptr) return TRUE;
    zor_ep_conf& c = zor_ep_cur();

    // The fast-script queue is carried out at the latest at the command after the 2049th, or
    // once it holds more than 256 records.
    const bool many_commands = c.counter_script > 2048;
    if (many_commands || (ew_cache_header != nullptr && ew_cache_header->count > 256)) {
        flush_queue();
        if (many_commands) c.counter_script = 0;
    } else {
        c.counter_script++;
    }

    const cmd_row* row = find_row(str);
    if (row != nullptr && row->fn != nullptr && (row->flags & kTarget) &&
        !zor_ep_parse_target_up()) {
        zor_ep_glb_printf("No probe in IDE test mode, %s is not carried out !\n", str);
        if (file_hdl != nullptr && !zor_ep_parse_line_ended(file_hdl))
            (void)zor_ep_glb_go_line_end(file_hdl);
        return TRUE;
    }
    if (row != nullptr && row->fn != nullptr) {
        if (row->flags & kFlush) flush_queue();
        BOOL r = row->fn(file_hdl, str, row->arg);
        if (row->flags & kFlushAfter) flush_queue();
        return (row->flags & kAlways1) ? TRUE : r;
    }
    const size_t n = std::strlen(str);
    if (n > 0 && str[0] == ':') return TRUE;  // a label
    if (row == nullptr) {
        BOOL r = zor_ep_parse_bus_tracer(str, file_hdl);
        if (r) return r;
        if (n > 0 && str[n - 1] == ':') return TRUE;  // a label
    }
    zor_ep_glb_printf("Error 3: unknown command : %s !\n", str);
    return TRUE;
}

// ---- console commands -------------------------------------------------------------------

BOOL zor_ep_parse_quit(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_cur().prompt_mode = 0;
    return FALSE;
}

void zor_ep_parse_normal_end(void)
{
    std::fflush(nullptr);
    std::exit(ZOR_EP_EXIT_OK);
}

BOOL zor_ep_parse_q(FILE* file_hdl)
{
    char w[128];
    const int n = zor_ep_parse_line_word(file_hdl, w, sizeof w);
    if (n <= 0 || zor_ep_parse_same_word(w, "y")) {
        // A normal end: no key is waited for. The slot's ERROR_NO_EXIT keeps the program.
        if (zor_ep_cur().error_no_exit) return FALSE;
        zor_ep_parse_normal_end();
    }
    return zor_ep_parse_same_word(w, "n") ? TRUE : FALSE;
}

BOOL zor_ep_parse_help(FILE* file_hdl)
{
    char word[128] = "all";
    if (file_hdl != nullptr && !zor_ep_parse_line_ended(file_hdl)) {
        char w[128];
        if (zor_ep_get_optional_str(file_hdl, w, sizeof w) > 0) std::strcpy(word, w);
        // The word's reader may have taken the line end with it already.
        if (!zor_ep_parse_line_ended(file_hdl)) zor_ep_glb_go_line_end(file_hdl);
    }
    FILE* help = zor_ep_glb_fopen("zor_ep_help.txt", "rt", TRUE);
    if (help == nullptr) {
        if (zor_ep_cur().prompt_mes_show) zor_ep_glb_puts("Open help information file error!");
        return TRUE;
    }
    const int word_len = static_cast<int>(std::strlen(word));
    std::string line(4096, '\0');
    bool found = false;
    for (;;) {
        int n = zor_ep_get_one_line(help, line.data(), line.size());
        if (n <= 0 && std::feof(help)) break;
        if (n >= 2 && line[0] == '#' && line[1] == '#' &&
            zor_ep_find_sub_string(line.data() + 2, word, n - 2, word_len)) {
            found = true;
            break;
        }
    }
    if (found) {
        for (;;) {
            int n = zor_ep_get_one_line(help, line.data(), line.size());
            if (n <= 0 && std::feof(help)) break;
            if (n >= 2 && line[0] == '#' && line[1] == '#') break;
            zor_ep_glb_puts(line.c_str());
        }
    } else {
        zor_ep_glb_printf("Command %s NOT support\n", word);
    }
    std::fclose(help);
    return found ? TRUE : FALSE;
}

BOOL zor_ep_parse_set(FILE* file_hdl)
{
    char w[128];
    (void)zor_ep_parse_get_str(file_hdl, w);
    zor_ep_cur().prompt[0] = '>';
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_parse1m(FILE* file_hdl)
{
    (void)file_hdl;
    return TRUE;
}
