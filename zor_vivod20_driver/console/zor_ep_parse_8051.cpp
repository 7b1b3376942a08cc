// The 8051 services the console commands use (see the header).
#include "zor_ep_parse_8051.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "zor_ep_global.h"
#include "zor_ep_parse_util.h"

namespace {

using ull = unsigned long long;

const zor_ep_parse_8051_ops kNone{};
const zor_ep_parse_8051_ops* g_ops = &kNone;

bool code_word(const char* cmd)
{
    const size_t n = cmd != nullptr ? std::strlen(cmd) : 0;
    return n > 0 && (cmd[n - 1] | 0x20) == 'c';
}

// Moves `bank` into the bank register of the command word (0x94 code, 0x95 data).
void switch_bank(const char* cmd, unsigned int bank)
{
    zor_ep_parse_8051_bank_regs& r = zor_ep_parse_8051_regs();
    const bool code = code_word(cmd);
    if (g_ops->execute != nullptr)
        g_ops->execute(0x75, code ? 0x94 : 0x95, static_cast<unsigned char>(bank), 0);
    (code ? r.pagesel : r.d_pagesel) = static_cast<unsigned char>(bank);
}

void note(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s\n", text);
}

}  // namespace

zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void)
{
    static zor_ep_parse_8051_bank_regs regs{};
    return regs;
}

void zor_ep_parse_8051_install(const zor_ep_parse_8051_ops* ops)
{
    g_ops = ops != nullptr ? ops : &kNone;
}

const zor_ep_parse_8051_ops& zor_ep_parse_8051(void)
{
    return *g_ops;
}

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

// ---- breakpoint list ------------------------------------------------------------------------

AG_Bps* pBhead = nullptr;

BOOL zor_ep_link_8051_bp_create_nod(AG_Bps** head, const AG_Bps* rec)
{
    AG_Bps** at = head;
    for (; *at != nullptr; at = &(*at)->next)
        if ((*at)->Adr == rec->Adr) return FALSE;
    AG_Bps* n = new AG_Bps(*rec);
    n->next = nullptr;
    *at = n;
    return TRUE;
}

namespace {

void unlink(AG_Bps** at)
{
    AG_Bps* gone = *at;
    if (g_ops->clear_bp != nullptr) g_ops->clear_bp(gone->Adr, gone->type);
    *at = gone->next;
    delete gone;
}

const char* space_name(unsigned int adr)
{
    switch (adr >> 24) {
        case 0xFF:
            return "C";
        case 0x01:
            return "X";
        case 0xF3:
            return "I";
        default:
            return "?";
    }
}

}  // namespace

BOOL zor_ep_link_8051_bp_delete_nod(AG_Bps** head, unsigned int adr)
{
    for (AG_Bps** at = head; *at != nullptr; at = &(*at)->next)
        if ((*at)->Adr == adr) {
            unlink(at);
            return TRUE;
        }
    return FALSE;
}

BOOL zor_ep_link_8051_bp_delete_nod_index(AG_Bps** head, unsigned int index)
{
    unsigned int i = 1;
    for (AG_Bps** at = head; *at != nullptr; at = &(*at)->next, ++i)
        if (i == index) {
            unlink(at);
            return TRUE;
        }
    return FALSE;
}

void zor_ep_link_8051_bp_delete_all_nod(AG_Bps** head)
{
    while (*head != nullptr) unlink(head);
}

void zor_ep_link_8051_bp_show_all(AG_Bps* const* head)
{
    unsigned int i = 1;
    for (const AG_Bps* b = *head; b != nullptr; b = b->next, ++i) {
        const char* kind = b->type == 2 ? "Watch" : b->soft ? "Software" : "Hardware";
        const unsigned int tag = (b->Adr >> 16) & 0xFFu;
        if (tag >= 0x80)
            zor_ep_glb_printf("%u: %s %s B%02X:0x%04X count %u\n", i, kind, space_name(b->Adr),
                              tag - 0x80, b->Adr & 0xFFFFu, b->rcount);
        else
            zor_ep_glb_printf("%u: %s %s:0x%04X count %u\n", i, kind, space_name(b->Adr),
                              b->Adr & 0xFFFFu, b->rcount);
    }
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

void watch(int slot)
{
    const zor_ep_parse_8051_ops& ops = *g_ops;
    for (;;) {
        if (StopRun.load() != 0) {
            StopRun = 0;
            config[slot].run = 0;
            break;
        }
        zor_ep_dbg_r8051_pthread_mutex_lock();
        const BOOL hit = ops.bp_poll != nullptr ? ops.bp_poll(&kWatchStart) : TRUE;
        zor_ep_dbg_r8051_pthread_mutex_unlock();
        if (hit) break;
        zor_ep_glb_sleep(5);
    }
    std::lock_guard<std::mutex> lk(g_run_m);
    --g_running;
    g_run_cv.notify_all();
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

void zor_ep_parse_8051_wait_watcher(void)
{
    std::unique_lock<std::mutex> lk(g_run_m);
    g_run_cv.wait(lk, [] { return g_running == 0; });
}
