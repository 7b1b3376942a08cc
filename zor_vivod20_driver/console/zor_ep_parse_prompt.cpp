// The console turn of a console slot, its command log and the exit command.
#include "zor_ep_parse_prompt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"

namespace {

// What standard input gave that no line has taken yet. There is one standard input, and at
// most one console slot.
struct console_input {
    std::string pending;
    size_t at = 0;          // the first byte of `pending` not taken
    bool ended = false;     // the input has ended (or failed)
    bool too_long = false;  // the line being typed is too long: it is dropped up to its end
};
console_input g_in;

enum class watch { none, went_on, end };

// The probe's target-reset input. A reset seen brings the slot's debug unit up again; `inside`
// (while a line is collected) ends the turn after that in every case.
// On an 8051 slot the breakpoint watcher may be using the probe: the check holds its mutex.
struct watcher_lock {
    bool held;
    explicit watcher_lock(bool on) : held(on)
    {
        if (held) zor_ep_dbg_r8051_pthread_mutex_lock();
    }
    ~watcher_lock()
    {
        if (held) zor_ep_dbg_r8051_pthread_mutex_unlock();
    }
    watcher_lock(const watcher_lock&) = delete;
    watcher_lock& operator=(const watcher_lock&) = delete;
};

watch reset_watch(bool inside)
{
    zor_ep_conf& c = zor_ep_cur();
    const zor_ep_probe_gen_facts& gen = zor_ep_probe_gen(c.fpga_ver);
    if (!gen.reset_watch || c.rst_input_mask || !zor_ep_parse_probe_up()) return watch::none;
    const watcher_lock lock(c.is_8051 != 0);
    const unsigned char r = zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
    if ((r & ZOR_EP_RST_RELEASED) && !(r & ZOR_EP_RST_TRIGGERED)) {
        if (gen.core_reset_check && !c.is_8051 && c.rst_polling_check &&
            !(zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_CORE))
            zor_ep_glb_say(acc_num, "Config %d CORE May be Reset!\n", acc_num);
        return watch::none;
    }
    if (r & ZOR_EP_RST_TRIGGERED) {
        zor_ep_probe_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PULSE5);
        if (zor_ep_probe_rd_reg(ZOR_EP_PREG_RST) & ZOR_EP_RST_TRIGGERED)
            zor_ep_glb_puts("Reset trig bit clear failed!");
        else
            zor_ep_probe_set_reg(ZOR_EP_PREG_RST, 0);
    }
    if (!zor_ep_probe_target_reset_unactive()) {
        zor_ep_glb_puts(
            "Target reset is tied to low, please check the connection or the target board "
            "reset signal !");
        zor_ep_parse_print_prompt();
        return watch::end;
    }
    zor_ep_cur().init_times = 0;
    if (!zor_ep_dbg_init(1)) {
        zor_ep_glb_puts("Target is being reset outside!");
        zor_ep_parse_print_prompt();
        return watch::end;
    }
    zor_ep_glb_puts(
        "Target is being reset outside. Please re-enter your command to ZOR Probe Driver!");
    zor_ep_parse_print_prompt();
    return inside ? watch::end : watch::went_on;
}

// Console mode ends for the slot whatever its ERROR_NO_EXIT says: there is nothing left to
// read from, so another turn would only spin.
BOOL end_console(void)
{
    zor_ep_glb_puts("Quit the console mode !");
    zor_ep_cur().prompt_mode = 0;
    return FALSE;
}

enum class line { ready, partial, ended, too_long, reset };

// Moves what standard input gave into the slot's bus_cmd up to a line end; reads standard input
// once, waiting at most the turn's wait, when that is not enough.
line collect_line(zor_ep_conf& c)
{
    const int room = static_cast<int>(sizeof c.bus_cmd);
    bool read_once = false;
    for (;;) {
        while (g_in.at < g_in.pending.size()) {
            const char ch = g_in.pending[g_in.at++];
            if (g_in.too_long) {
                if (ch == '\n') {
                    g_in.too_long = false;
                    c.cmd_loc = 0;
                    return line::too_long;
                }
                continue;
            }
            if (ch == '\n') {
                c.bus_cmd[c.cmd_loc++] = ch;
                return line::ready;
            }
            if (c.cmd_loc >= room - 1) {  // no room left for this character and the line end
                g_in.too_long = true;
                continue;
            }
            c.bus_cmd[c.cmd_loc++] = ch;
        }
        g_in.pending.clear();
        g_in.at = 0;
        if (g_in.ended) {
            if (c.cmd_loc > 0 && !g_in.too_long) {
                c.bus_cmd[c.cmd_loc++] = '\n';  // the last line, which the end of input ended
                return line::ready;
            }
            return line::ended;
        }
        if (read_once) return line::partial;
        if (reset_watch(true) == watch::end) return line::reset;
        const int ready = zor_ep_con_in_wait(zor_ep_parse_prompt_wait_ms());
        if (ready == 0) return line::partial;
        read_once = true;
        char buf[512];
        const int n = ready < 0 ? -1 : zor_ep_con_in_read(buf, sizeof buf);
        if (n > 0)
            g_in.pending.assign(buf, static_cast<size_t>(n));
        else if (n != -2)
            g_in.ended = true;  // the end of the input, or an input that fails
    }
}

// The words that run while the core runs, and those refused then unless sampling is on.
constexpr std::string_view kRunFree[] = {
    "stop",   "k",           "sp",         "dv",   "delay",         "W",
    "config", "polling_dis", "polling_en", "exit", "pcsample_start"};
constexpr std::string_view kPortWords[] = {"ewdp", "dwdp", "ewap", "dwap"};
constexpr std::string_view kWhileRunning[] = {
    "pds", "pdsp", "pddump", "pdcab", "pdparse", "pdover", "pdsize", "pdloc", "mp", "dp",
    "ep",  "ej",   "mj",     "dj",    "ewdp",    "dwdp",   "ewap",   "dwap",  "mw"};

constexpr unsigned int CPU_BUS_TRACER = 15;
constexpr unsigned int CPU_ARM_BUS_TRACER = 511;

// The ARM A/R cores whose MMU and cache state a console "ew" refreshes.
constexpr unsigned int kMmuParts[] = {0xA05, 0xC07, 0xC08, 0xC09, 0xC0D, 0xC0E, 0xC0F, 0xC14,
                                      0xC15, 0xC17, 0xC18, 0xD03, 0xD05, 0xD07, 0xD08};

// "mw" reads target memory. A MIPS core's memory is read through the debug handler, which
// answers only a stopped core, unless every access goes through EJTAG DMA: typed while such a
// core runs, the read would hold the service thread for the handler's whole time-out, report a
// dead target and end console mode. An ARM core is halted by "mw" itself; the other families
// read memory beside the running core.
// The register forms ("mw .pc", "mw $v .pc") stop the core themselves before they read, so
// only the memory forms are refused.
bool register_form(FILE* line)
{
    const long at = std::ftell(line);
    char tok[128];
    int n = zor_ep_parse_line_word(line, tok, sizeof tok);
    if (n > 0 && tok[0] == '$') n = zor_ep_parse_line_word(line, tok, sizeof tok);
    std::fseek(line, at, SEEK_SET);
    return n > 0 && tok[0] == '.';
}

bool memory_needs_stop(const char* word, const zor_ep_conf& c, FILE* line)
{
    if (!zor_ep_parse_same_word(word, "mw")) return false;
    if (c.is_riscv || c.is_8051 || !c.is_mips) return false;
    if (c.dma_sup && !c.dma_disable && c.all_dma) return false;
    return !register_form(line);
}

bool refused_while_running(const char* word, FILE* line)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (!zor_ep_parse_probe_up()) return false;  // no core runs without a probe
    if (zor_ep_parse_word_in(word, kRunFree) || !c.run || zor_ep_parse_word_in(word, kPortWords) ||
        c.cpu_type == CPU_BUS_TRACER || c.cpu_type == CPU_ARM_BUS_TRACER || c.dma_control)
        return false;
    if (zor_ep_parse_check_exception()) return false;  // the core has stopped meanwhile
    if (c.pc_sample_en) return false;
    return !zor_ep_parse_word_in(word, kWhileRunning) || memory_needs_stop(word, c, line);
}

// An ARM slot with a core behind it (the bus tracers have none).
bool arm_core(const zor_ep_conf& c)
{
    return !c.is_mips && !c.is_riscv && !c.is_8051 && c.cpu_type != CPU_ARM_BUS_TRACER;
}

// Asks a running ARM core whether it has stopped: the back-end's poll, which shows the stop
// and its reason on the terminal (no client is sent a stop reply from the console). True when
// the core does not run (any more).
bool arm_poll()
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.run && zor_ep_parse_target_up())
        (void)zor_ep_backend_op<&zor_ep_backend_ops::poll>(ZOR_EP_FAMILY_ARM)(0);
    return !c.run;
}

// Goes on with a script that was suspended while the core ran. -1: the turn goes on (the
// script is suspended again); otherwise the turn's result.
int resume_script(void)
{
    zor_ep_conf& c = zor_ep_cur();
    c.exec_unfinished = 0;
    FILE* fp = zor_ep_glb_fopen(c.exec_file_name, "rb+", TRUE);
    if (fp == nullptr) fp = zor_ep_glb_fopen(c.exec_file_name, "rb", FALSE);
    if (fp == nullptr) return 0;
    int result = -1;
    {
        zor_ep_parse_label_scope labels(fp);
        std::fseek(fp, static_cast<long>(c.exec_loc), SEEK_SET);
        zor_ep_parse_stop_watch watch;
        for (;;) {
            if (watch.stop()) {
                zor_ep_glb_puts(kScriptStopped);
                zor_ep_parse_print_prompt();
                result = 1;
                break;
            }
            zor_ep_conf& s = zor_ep_cur();
            if (s.run) {
                s.exec_unfinished = 1;
                s.exec_loc = static_cast<unsigned int>(std::ftell(fp));
                break;
            }
            char word[128];
            const int n = zor_ep_parse_get_str(fp, word);
            if (n <= 0) {
                if (n == 0 && std::feof(fp)) {
                    zor_ep_parse_print_prompt();
                    result = 1;
                } else {
                    zor_ep_glb_puts("Read commands failed!");
                    result = 0;
                }
                break;
            }
            if (!zor_ep_parse_exec_cmd(word, fp)) {
                result = 0;
                break;
            }
        }
    }
    std::fclose(fp);
    return result;
}

}  // namespace

long zor_ep_parse_prompt_wait_ms(void)
{
    // A GDB slot waits this long for its client; a driver whose wait is 0 still pauses 1 ms.
    const long ms = static_cast<long>(config[0].socket_tm_out_const) * 10L;
    return ms > 0 ? ms : 1;
}

void zor_ep_parse_prompt_input_reset(void)
{
    g_in = console_input{};
}

BOOL zor_ep_parse_prompt_init(int tap_acc_num)
{
    g_in.ended = false;
    zor_ep_conf& c = zor_ep_cur();
    char name[32];
    std::snprintf(name, sizeof name, "zor_probe%c_cmd.log", zor_ep_to_hex(tap_acc_num & 0xF));
    FILE* fp = zor_ep_glb_fopen(name, "wb+", TRUE);
    FILE* old = c.file_hdl_log;
    c.file_hdl_log = fp;
    c.cmd_loc = 0;
    if (old != nullptr && old != fp) std::fclose(old);
    if (fp == nullptr) {
        zor_ep_glb_puts("Create log file failed ! Couldn't enter interactive mode!");
        return FALSE;
    }
    return std::fseek(fp, 0, SEEK_END) == 0 ? TRUE : FALSE;
}

BOOL zor_ep_parse_prompt_ended(void)
{
    return g_in.ended ? TRUE : FALSE;
}

BOOL zor_ep_parse_check_exception(void)
{
    if (arm_core(zor_ep_cur())) return arm_poll() ? TRUE : FALSE;
    unsigned int done = 0;
    if (!zor_ep_parse_probe_up() || !zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done)) return FALSE;
    if ((done >> 16) != 0x5555) return FALSE;
    zor_ep_cur().run = 0;
    zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
    return TRUE;
}

BOOL zor_ep_parse_prompt(void)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.file_hdl_log == nullptr) return end_console();  // a line is run from the log only

    if (reset_watch(false) == watch::end) return FALSE;

    // A running ARM core is watched at every turn, so that its stop shows while the console
    // waits for a line.
    if (arm_core(c) && c.run) (void)arm_poll();

    if (++c.counter_script > 32) {
        (void)zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr);
        c.counter_script = 0;
    }

    if (c.exec_unfinished && zor_ep_parse_check_exception()) {
        const int r = resume_script();
        if (r >= 0) return static_cast<BOOL>(r);
    }

    switch (collect_line(c)) {
        case line::partial:
            return TRUE;
        case line::reset:
            return FALSE;
        case line::ended:
            return end_console();
        case line::too_long:
            zor_ep_glb_printf("Command line longer than %d characters, not executed!\n",
                              static_cast<int>(sizeof c.bus_cmd) - 1);
            zor_ep_parse_print_prompt();
            return TRUE;
        case line::ready:
            break;
    }

    // The line goes to the end of the log, and its command reads it back from there.
    FILE* log = c.file_hdl_log;
    const int len = c.cmd_loc;
    std::fseek(log, 0, SEEK_END);
    const size_t put = std::fwrite(c.bus_cmd, 1, static_cast<size_t>(len), log);
    std::fflush(nullptr);
    std::fseek(log, -static_cast<long>(put), SEEK_CUR);
    c.cmd_loc = 0;
    char word[128];
    const int n = zor_ep_parse_get_str(log, word);
    if (n <= 0) {
        zor_ep_parse_print_prompt();
        return n < 0 ? FALSE : TRUE;
    }

    if (refused_while_running(word, log)) {
        zor_ep_glb_printf(
            "CPU in free run status, can't execute command,please use 'stop' command to stop it");
        zor_ep_parse_print_prompt();
        return TRUE;
    }

    if (!zor_ep_parse_exec_cmd(word, log)) {
        zor_ep_glb_puts("Quit the console mode !");
        std::fflush(stdout);
        return FALSE;
    }

    const zor_ep_conf& after = zor_ep_cur();
    if (zor_ep_parse_same_word(word, "ew") && !after.is_mips && !after.run) {
        bool listed = false;
        for (unsigned int part : kMmuParts) listed = listed || after.cpu_type == part;
        zor_ep_parse_mmu_fn refresh = zor_ep_parse_mmu_refresh();
        if (listed && refresh != nullptr && !refresh()) return FALSE;
    }

    zor_ep_parse_print_prompt();
    std::fflush(stdout);
    return TRUE;
}

BOOL zor_ep_parse_exit(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    if (zor_ep_parse_probe_up()) {  // without a probe there is no core to let go
        if (c.detach_run) {
            char text[2] = "c";
            char reply[512] = {};
            gdb_cmd req{};
            req.rec_buf = text;
            req.rec_len = 1;
            req.send_buf = reply;
            req.need_ack = 1;
            zor_ep_dbg_k(&req);
        }
        zor_ep_probe_rst_probe();
    }
    zor_ep_parse_normal_end();
}
