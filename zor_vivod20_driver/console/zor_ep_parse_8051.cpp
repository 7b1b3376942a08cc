// The 8051 services the console commands use (see the header).
#include "zor_ep_parse_8051.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "zor_ep_global.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_util.h"

namespace {

using ull = unsigned long long;

bool code_word(const char* cmd)
{
    const size_t n = cmd != nullptr ? std::strlen(cmd) : 0;
    return n > 0 && (cmd[n - 1] | 0x20) == 'c';
}

// Moves `bank` into the bank register of the command word (0x94 code, 0x95 data): the halted
// core executes MOV direct,#bank, the OCDS access selected twice and `ocdsctrl` read first (its
// low byte goes with the injection).
void switch_bank(const char* cmd, unsigned int bank)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    zor_ep_parse_8051_bank_regs& r = zor_ep_parse_8051_regs();
    const bool code = code_word(cmd);
    for (int i = 0; i < 2; ++i)
        if (ops.enable_nrr != nullptr) ops.enable_nrr();
    const unsigned int ctrl = ops.nrr != nullptr ? ops.nrr(64, 0, 11, 1) : 0;
    if (ops.execute != nullptr)
        ops.execute(0x75, code ? 0x94 : 0x95, static_cast<unsigned char>(bank), ctrl & 0xFFu);
    (code ? r.pagesel : r.d_pagesel) = static_cast<unsigned char>(bank);
}

void note(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s\n", text);
}

}  // namespace

void zor_ep_8051_cmd_addr(const char* cmd, unsigned long long* addr, unsigned int bank)
{
    if (cmd == nullptr || addr == nullptr) return;
    const size_t n = std::strlen(cmd);
    const char last = n > 0 ? static_cast<char>(cmd[n - 1] | 0x20) : '\0';
    const unsigned int offset = static_cast<unsigned int>(*addr) & 0xFFFFu;
    static constexpr std::string_view kPlain[] = {"ew", "eh", "eb", "rw", "mw", "dw"};
    const bool plain = zor_ep_parse_word_in(cmd, kPlain);
    if (!plain && (last == 'x' || last == 'c')) {
        unsigned int tag = bank & 0xFFu;
        if (tag == 0x80 || (tag == 0x81 && offset < 0x8000)) tag = 0;
        const unsigned int space = last == 'x' ? 0x01u : 0xFFu;
        *addr = (space << 24) | (tag << 16) | offset;
    } else if (plain || last == 'i') {
        *addr = 0xF3000000u | offset;
    } else {
        *addr &= 0xFFFFFFFFu;
    }
}

unsigned int zor_ep_8051_bank_tag(unsigned int bank_num)
{
    return (0x80u + bank_num) & 0xFFu;
}

BOOL zor_ep_8051_cmd_set_banknum(const char* str_cmd, const char* var, unsigned long long* addr,
                                 unsigned int* bank_num, unsigned int* bank_num_ori)
{
    // A ":" among the second to fourth characters separates a space or bank prefix.
    const char* colon = nullptr;
    for (int i = 1; i <= 3 && var[i - 1] != '\0'; ++i)
        if (var[i] == ':') {
            colon = var + i;
            break;
        }
    if (colon == nullptr) {
        const char* p = var;
        if (p[0] == '0' && (p[1] | 0x20) == 'x') p += 2;
        *addr = std::strtoull(p, nullptr, 16);
        return TRUE;
    }
    const char* digits = colon + 1;
    if (digits[0] == '0' && (digits[1] | 0x20) == 'x') digits += 2;
    const unsigned int offset = static_cast<unsigned>(std::strtoull(digits, nullptr, 16)) & 0xFFFFu;
    const char p0 = static_cast<char>(var[0] | 0x20);
    unsigned int bank = 0;
    if (p0 == 'c' && colon == var + 1) {
        bank = offset >= 0x8000 ? 1 : 0;
        if (bank == 1) note("Set to code bank 1 default.");
    } else if (p0 == 'b') {
        char hex[4] = {};
        std::memcpy(hex, var + 1, static_cast<size_t>(colon - var - 1));
        bank = static_cast<unsigned>(std::strtoul(hex, nullptr, 16)) & 0xFFu;
        if (offset >= 0x8000) {
            if (bank == 0) {
                bank = 1;
                note("Set to code bank 1 default.");
            }
        } else {
            note(bank == 0 ? "Set to common bank default."
                           : "Bank number ignored. common bank is default.");
            bank = 0;
        }
    } else {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                        "Error 3: unknown var format : %s !\n", var);
        return FALSE;
    }
    *addr = offset;
    *bank_num = bank;
    if (offset >= 0x8000) {
        const zor_ep_parse_8051_bank_regs& r = zor_ep_parse_8051_regs();
        *bank_num_ori = code_word(str_cmd) ? r.pagesel : r.d_pagesel;
        if (*bank_num_ori != bank) switch_bank(str_cmd, bank);
    } else {
        *bank_num_ori = bank;
    }
    return TRUE;
}

void zor_ep_8051_cmd_restore_banknum(const char* str_cmd, const unsigned long long* addr,
                                     const unsigned int* bank_num, const unsigned int* bank_num_ori)
{
    if (*bank_num == *bank_num_ori || (*addr & 0xFFFFu) < 0x8000) return;
    switch_bank(str_cmd, *bank_num_ori);
}

// ---- the breakpoint watcher --------------------------------------------------------------------

std::atomic<int> StopRun{0};

namespace {

std::mutex& probe_mutex()
{
    static std::mutex m;
    return m;
}

// The watchers running, for zor_ep_parse_8051_wait_watcher.
std::mutex g_run_m;
std::condition_variable g_run_cv;
int g_running = 0;

// The start argument lives as long as the program: the thread reads it after "g" returned.
const int kWatchStart = -1;

void finish(void)
{
    std::lock_guard<std::mutex> lk(g_run_m);
    --g_running;
    g_run_cv.notify_all();
}

// The watcher thread. The flag is only looked at with the mutex held, so a "stop", which sets it
// under the mutex before it halts the core, is never followed by a round that runs the core.
void watch(int slot)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    zor_ep_dbg_r8051_pthread_mutex_lock();
    if (StopRun.load() != 0) {
        StopRun = 0;
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        finish();
        return;
    }
    if (ops.bp_start != nullptr) ops.bp_start(&kWatchStart);
    zor_ep_dbg_r8051_pthread_mutex_unlock();
    for (;;) {
        zor_ep_dbg_r8051_pthread_mutex_lock();
        if (StopRun.load() != 0) {
            StopRun = 0;
            zor_ep_dbg_r8051_pthread_mutex_unlock();
            break;
        }
        const int r = ops.bp_poll != nullptr ? ops.bp_poll(&kWatchStart) : 1;
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        if (r == 1) break;
        if (r == 0) zor_ep_glb_sleep(5);
    }
    config[slot].run = 0;
    zor_ep_dbg_r8051_pthread_mutex_lock();
    if (ops.bp_end != nullptr) ops.bp_end(&kWatchStart);
    zor_ep_dbg_r8051_pthread_mutex_unlock();
    finish();
}

}  // namespace

void zor_ep_dbg_r8051_pthread_mutex_lock(void)
{
    probe_mutex().lock();
}

void zor_ep_dbg_r8051_pthread_mutex_unlock(void)
{
    probe_mutex().unlock();
}

int zor_ep_parse_8051_start_watcher(void)
{
    {
        std::lock_guard<std::mutex> lk(g_run_m);
        if (g_running > 0) return -1;
        ++g_running;
    }
    try {
        std::thread(watch, acc_num).detach();
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lk(g_run_m);
        --g_running;
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    return 0;
}

bool zor_ep_parse_8051_watching(void)
{
    std::lock_guard<std::mutex> lk(g_run_m);
    return g_running > 0;
}

bool zor_ep_parse_8051_wait_watcher_for(unsigned int ms)
{
    std::unique_lock<std::mutex> lk(g_run_m);
    return g_run_cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return g_running == 0; });
}

void zor_ep_parse_8051_wait_watcher(void)
{
    std::unique_lock<std::mutex> lk(g_run_m);
    g_run_cv.wait(lk, [] { return g_running == 0; });
}

// ---- load address and conditions -----------------------------------------------------------

BOOL zor_ep_8051_cmd_parse_stdaddress(const char* text, unsigned int* addr)
{
    char head[64] = {}, rest[64] = {};
    const int fields = std::sscanf(text, "%63[^:]:%63s", head, rest);
    unsigned int offset = 0;
    const auto bad = [] {
        zor_ep_glb_show(zor_ep_cur().prompt_mes_show,
                        "Illigal address format. (e.g. 0x0b 0b c:0xba B1:8100 )");
        return FALSE;
    };
    if (fields == 1) {
        if (std::sscanf(head, "%x", &offset) != 1) return bad();
        offset &= 0xFFFFu;
        if (offset >= 0x8000) {
            zor_ep_glb_puts("Set to bank 1 default.");
            *addr = 0xFF810000u | offset;
        } else {
            *addr = 0xFF000000u | offset;
        }
        return TRUE;
    }
    if (fields != 2) return bad();
    const char p0 = static_cast<char>(head[0] | 0x20);
    if (p0 != 'c' && p0 != 'b') return TRUE;  // the address is left as it was
    if (std::sscanf(rest, "%x", &offset) != 1) return bad();
    offset &= 0xFFFFu;
    if (p0 == 'c') {
        if (offset >= 0x8000) {
            zor_ep_glb_puts("Write to code bank 1 default.");
            *addr = 0xFF810000u | offset;
        } else {
            *addr = 0xFF000000u | offset;
        }
        return TRUE;
    }
    const unsigned int n = static_cast<unsigned>(std::strtoul(head + 1, nullptr, 16)) & 0xFFu;
    if (offset < 0x8000) {
        zor_ep_glb_puts("Set to common bank default.");
        *addr = 0xFF000000u | offset;
    } else if (n == 0) {
        zor_ep_glb_puts("Write to code bank 1 default.");
        *addr = 0xFF810000u | offset;
    } else {
        *addr = 0xFF000000u | ((n + 0x80u) << 16) | offset;
    }
    return TRUE;
}

void parse_pBLine(const char* text, char* var, char* op, char* value, size_t size)
{
    if (size == 0) return;
    var[0] = op[0] = value[0] = '\0';
    const size_t at = std::strcspn(text, "><!=");
    const auto put = [size](char* out, const char* from, size_t n) {
        n = n < size - 1 ? n : size - 1;
        std::memcpy(out, from, n);
        out[n] = '\0';
    };
    const auto trimmed = [](const char*& from, size_t& n) {
        while (n > 0 && (*from == ' ' || *from == '\t')) ++from, --n;
        while (n > 0 && (from[n - 1] == ' ' || from[n - 1] == '\t' || from[n - 1] == '\n' ||
                         from[n - 1] == '\r'))
            --n;
    };
    const char* v = text;
    size_t vn = at;
    trimmed(v, vn);
    put(var, v, vn);
    if (text[at] == '\0') return;
    const size_t on = text[at + 1] == '=' ? 2 : 1;
    put(op, text + at, on);
    const char* r = text + at + on;
    size_t rn = std::strlen(r);
    trimmed(r, rn);
    put(value, r, rn);
}

// ---- commands ----------------------------------------------------------------------------------

BOOL zor_ep_parse_disa(FILE* file_hdl)
{
    if (!zor_ep_cur().is_8051) {
        zor_ep_glb_puts("At present, \"disa\" command only applies to device r8051xc2.");
        return TRUE;
    }
    zor_ep_arg t;
    unsigned long n = 5;
    if (t.next(file_hdl) > 0) n = std::strtoul(t.text, nullptr, 10);
    // Three bytes an instruction from one code read: at most a 64 KB window.
    if (n > 0x5555) n = 0x5555;
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.disassemble != nullptr) ops.disassemble(static_cast<unsigned int>(n));
    return TRUE;
}

BOOL zor_ep_parse_file(FILE* file_hdl)
{
    if (!zor_ep_cur().is_8051) {
        zor_ep_glb_puts("At present, \"file\" command only applies to device r8051xc2.");
        return TRUE;
    }
    zor_ep_arg t;
    if (t.next(file_hdl) == 0) return TRUE;
    if (std::strchr(t.text, '.') != nullptr) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s",
                        "Error: only AOMF-51 file format is supported!\n");
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s",
                        "Error: only OMF-51 file format is supported!\n");
        return TRUE;
    }
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.file_omf == nullptr) return TRUE;
    // The reading empties the breakpoint list, which the watcher walks under the mutex.
    zor_ep_dbg_r8051_pthread_mutex_lock();
    (void)ops.file_omf(t.text);
    zor_ep_dbg_r8051_pthread_mutex_unlock();
    return TRUE;
}

BOOL zor_ep_parse_ls(void)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.list_symbols != nullptr) ops.list_symbols();
    return TRUE;
}
