// The vendor "Q" grammar of the ARM and RISC-V members: the standard "Q" packets, the shared
// sub-command rows (EJTAG Control scans, sampling switches, the M-profile NMI and soft-reset
// switches, the trace-control words, the IMEM write switch, the clock and the memory test) and
// the router that takes a member's own rows in place of the shared ones.
#include "zor_ep_dbg_arm_vendor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_probe_tap.h"

namespace {

using text = zor_ep_vendor_text;

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

void ok(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_OK);
}

void e01(gdb_cmd* g)
{
    zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
}

// A line of the clock words, on the console and in the log.
void logged(const char* msg)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s", msg);
}

BOOL ejtag(const text& t, gdb_cmd* g)
{
    if (!zor_ep_vendor_word(t, 15, "control.")) return 1;
    if (zor_ep_vendor_word(t, 23, "read.")) return zor_ep_arm_vendor_ejtag_read(t, g);
    if (zor_ep_vendor_word(t, 23, "write.")) return zor_ep_arm_vendor_ejtag_write(t, g);
    return 1;
}

// ---- sampling ----

BOOL arm_sampler(gdb_cmd* g, bool pc)
{
    if (zor_ep_dbg_arm_pc_sample() == 1)
        ok(g);
    else
        zor_ep_vendor_reply(g, pc ? "Time Out!" : "Data Sample Time Out!");
    return 1;
}

BOOL pcsample(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_sampling(t, g, true, arm_sampler);
}

BOOL dasample(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_sampling(t, g, false, arm_sampler);
}

// ---- the M-profile switches in dsu_dcr ----

BOOL dcr_switch(const text& t, gdb_cmd* g, const char* word, unsigned int bit)
{
    const int n = static_cast<int>(std::strlen(word));
    zor_ep_conf& c = cur();
    if (zor_ep_vendor_word(t, 9 + n, ".enable")) {
        c.dsu_dcr |= bit;
        ok(g);
    } else if (zor_ep_vendor_word(t, 9 + n, ".disable")) {
        c.dsu_dcr &= ~bit;
        ok(g);
    }
    return 1;
}

BOOL nmi(const text& t, gdb_cmd* g)
{
    return dcr_switch(t, g, "nmi", 0x8u);
}

BOOL softreset(const text& t, gdb_cmd* g)
{
    return dcr_switch(t, g, "softreset", 0x2u);
}

BOOL tcset(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_dec(t, 15) > 255)
        e01(g);
    else
        ok(g);
    return 1;
}

BOOL empty(const text&, gdb_cmd*)
{
    return 1;
}

BOOL imemwren(const text&, gdb_cmd* g)
{
    cur().imem_rd_wr = 1;
    ok(g);
    return 1;
}

BOOL imemwrdis(const text&, gdb_cmd* g)
{
    cur().imem_rd_wr = 0;
    ok(g);
    return 1;
}

BOOL tck_echo(const text& t, gdb_cmd* g)
{
    return zor_ep_arm_vendor_tck(t, g, true);
}

// ---- the memory test ----

// One moment of the test: the console text (when the slot shows messages, or always) and the
// log text, both formatted from the same arguments.
void mt_say(bool always, zor_ep_out con_rule, const char* con, const char* log, ...)
{
    char a[256] = {}, b[256] = {};
    va_list ap;
    va_start(ap, log);
    va_list aq;
    va_copy(aq, ap);
    if (con != nullptr) (void)std::vsnprintf(a, sizeof a, con, ap);
    if (log != nullptr) (void)std::vsnprintf(b, sizeof b, log, aq);
    va_end(aq);
    va_end(ap);
    if (con != nullptr && (always || cur().prompt_mes_show))
        zor_ep_glb_outf(acc_num, con_rule, ZOR_EP_OUT_NONE, "%s", a);
    if (log != nullptr) zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s", b);
}

bool selects(int type, int a, int b = -1)
{
    return type == 7 || type == 9 || type == a || type == b;
}

// The walking tests: 1 when the test may go on.
bool walking(unsigned int base, bool ones)
{
    const bool stop_on_error = cur().mt_error_ret != 0;
    if (ones)
        mt_say(false, ZOR_EP_OUT_ASIS, "\nWalking 1 data test for address 0x%x \n",
               "\nDo walking 1 data test for address 0x%x \n", base);
    else
        mt_say(false, ZOR_EP_OUT_ASIS, "\nWalking 0 data test for address 0x%x \n",
               "\nDo walking 0 data test for address 0x%x \n", base);
    unsigned int p = ones ? 0x80000000u : 0x7FFFFFFFu;
    for (int pass = 0; pass < 33; ++pass) {
        (void)zor_ep_probe_test_mem_wr(base, p);
        const unsigned int got = zor_ep_probe_test_mem_rd(base);
        if (got != p) {
            if (ones)
                mt_say(true, ZOR_EP_OUT_ASIS, "Error: write data 0x%x , read data 0x%X . \n",
                       "Error: write data 0x%x , read data 0x%X . \n", p, got);
            else
                mt_say(true, ZOR_EP_OUT_ASIS, "Error: write data 0x%x , read data 0x%X .\n",
                       "Error write data 0x%x , read data 0x%X .\n", p, got);
            if (stop_on_error) return false;
        } else {
            mt_say(ones, ZOR_EP_OUT_ASIS, ".", ".");
        }
        p = ones ? p >> 1 : (p >> 1) | (p << 31);
    }
    if (ones)
        mt_say(false, ZOR_EP_OUT_LINE, "\nWalking 1 data test Success. ",
               "\nWalking 1 data test Success. \n");
    else
        mt_say(false, ZOR_EP_OUT_LINE, "\nWalking 0 data test Success. ",
               "\nWalking 0 data test Success. \n");
    zor_ep_glb_sleep(200);
    return true;
}

bool rotating(unsigned int base, unsigned int top)
{
    const bool stop_on_error = cur().mt_error_ret != 0;
    mt_say(false, ZOR_EP_OUT_LINE, "\nDo rotating address test. ",
           "\nDo rotating address test. \n");
    unsigned int addr_buf[32] = {}, data_buf[32] = {};
    unsigned long long offset = 0;
    unsigned int value = 0xABCD1234u;
    for (int n = 0; n < 32; ++n) {
        const unsigned long long at = base + offset;
        // The doubling offset ends the test once it leaves the 32-bit space.
        if (at > 0xFFFFFFFFull) break;
        const unsigned int addr = static_cast<unsigned int>(at);
        if (addr >= top || addr > 0xBFFFFFFFu) break;
        (void)zor_ep_probe_test_mem_wr(addr, value);
        const unsigned int got = zor_ep_probe_test_mem_rd(addr);
        if (got != value) {
            mt_say(true, ZOR_EP_OUT_ASIS, "Error in address %x, write data %x, read data 0x%X !\n",
                   "Error in address 0x%x, write data %x, read data %X !\n", addr, value, got);
            if (stop_on_error) return false;
        } else {
            mt_say(false, ZOR_EP_OUT_ASIS, "Write data 0x%x to address 0x%x OK. \n",
                   "Write data 0x%x to address 0x%x OK. \n", value, addr);
        }
        for (int k = 0; k < n; ++k) {
            const unsigned int again = zor_ep_probe_test_mem_rd(addr_buf[k]);
            if (again == data_buf[k]) continue;
            mt_say(false, ZOR_EP_OUT_ASIS, "read 0x%X from memory address 0x%x!\n",
                   "read 0x%X from memory address 0x%x!\n", again, addr_buf[k]);
            mt_say(false, ZOR_EP_OUT_ASIS,
                   "Data wrote to address 0x%x overlapped with address 0x%x!\n",
                   "Data wrote to address 0x%x overlapped with address 0x%x!\n", addr, addr_buf[k]);
            return false;
        }
        addr_buf[n] = addr;
        data_buf[n] = value;
        ++value;
        offset = offset == 0 ? 4 : offset * 2;
    }
    mt_say(false, ZOR_EP_OUT_LINE, "\nRotating address test Success. ",
           "\nRotating address test Success. \n");
    zor_ep_glb_sleep(200);
    return true;
}

// Base with its two low bits cleared, then offsets 4, 12, 28, 60 ... while below top.
bool partial(unsigned int base, unsigned int top, bool write)
{
    unsigned long long at = base & ~3u;
    unsigned long long step = 4;
    while (at < top) {
        const unsigned int addr = static_cast<unsigned int>(at);
        if (!(write ? zor_ep_probe_test_mem_partial_write(addr)
                    : zor_ep_probe_test_mem_partial_read(addr)))
            return false;
        at += step;
        step *= 2;
    }
    return true;
}

// Reads a hexadecimal number from `pos` up to a stop character (or the end of the packet); false
// when another character that is no hexadecimal digit comes first.
bool mt_hex(const text& t, int* pos, const char* stops, unsigned int* value)
{
    unsigned int v = 0;
    int i = *pos;
    for (; i < t.len; ++i) {
        const char ch = t.s[i];
        if (std::strchr(stops, ch) != nullptr) break;
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned int>(d);
    }
    *pos = i;
    *value = v;
    return true;
}

BOOL mt(const text& t, gdb_cmd* g)
{
    int pos = 11;
    unsigned int base = 0, top = 0;
    if (!mt_hex(t, &pos, ",", &base)) {
        ok(g);
        return 1;
    }
    if (pos < t.len) ++pos;  // the comma
    if (!mt_hex(t, &pos, ":,", &top)) {
        ok(g);
        return 1;
    }
    const int type = pos < t.len ? static_cast<int>(zor_ep_vendor_dec(t, pos + 1)) : 9;
    if (base >= top) {
        zor_ep_glb_puts("please check the range: Base address < Top address!");
        ok(g);
        return 1;
    }
    bool go = true;
    if (go && selects(type, 2)) go = walking(base, true) && walking(base, false);
    if (go && selects(type, 3)) go = rotating(base, top);
    if (go && selects(type, 1)) {
        mt_say(false, ZOR_EP_OUT_ASIS, "\nMemory scan 0x%x - 0x%x \n",
               "\nMemory scan 0x%x - 0x%x \n", base, top);
        go = zor_ep_probe_test_mem_scan(base, top, 0, type) != 0;
        if (go) mt_say(false, ZOR_EP_OUT_ASIS, "Memory scan Success\n", "Memory scan Success\n");
    }
    if (go && selects(type, 5)) {
        mt_say(false, ZOR_EP_OUT_LINE, "\nDo partial write test ", "\n Do partial write test \n");
        go = partial(base, top, true);
        if (go)
            mt_say(false, ZOR_EP_OUT_LINE, "\nPartial write test Success ",
                   "\nPartial write test Success \n");
    }
    if (go) mt_say(true, ZOR_EP_OUT_LINE, "---------------------- ", nullptr);
    if (go && selects(type, 5)) {
        mt_say(false, ZOR_EP_OUT_LINE, "\nDo partial Read test ", "\n Do partial read test \n");
        go = partial(base, top, false);
        if (go)
            mt_say(false, ZOR_EP_OUT_LINE, "\nPartial read test Success ",
                   "\nPartial read test Success \n");
    }
    if (go) mt_say(true, ZOR_EP_OUT_LINE, "\nMemory test success !", "\nMemory test success !\n");
    ok(g);
    return 1;
}

// The shared rows in the family's order; the empty entries are the members' own.
// clang-format off
constexpr zor_ep_vendor_row kShared[] = {
    {"ejtag.", true, ejtag},
    {"pcsample", true, pcsample},
    {"dasample", true, dasample},
    {"interrupt", false, nullptr},
    {"nmi", false, nmi},
    {"softreset", false, softreset},
    {"tcset.", false, tcset},
    {"rdtcreg", false, empty},
    {"imemwren", false, imemwren},
    {"imemwrdis", false, imemwrdis},
    {"pdt.", false, empty},
    {"ejr,", false, empty},
    {"cache.", false, nullptr},
    {"tck.", false, tck_echo},
    {"mt", true, mt},
};
// clang-format on
constexpr size_t kSharedCount = sizeof kShared / sizeof kShared[0];

bool same_nocase(const char* a, int n, const char* b)
{
    if (static_cast<int>(std::strlen(b)) != n) return false;
    for (int i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "Scheduler-locking:" mode [ "," thread ]: the members keep no thread state.
void scheduler_locking(const text& t, gdb_cmd* g)
{
    static const char* const modes[] = {"on", "step", "off"};
    for (const char* m : modes) {
        const int pos = 19;
        const int end = pos + static_cast<int>(std::strlen(m));
        if (end > t.len || std::strncmp(t.s + pos, m, std::strlen(m)) != 0) continue;
        const bool on = m[1] == 'n';
        if (end == t.len) {
            zor_ep_dbg_mes(g, on ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
        } else if (t.s[end] == ',') {
            if (!on)
                e01(g);
            else
                zor_ep_dbg_mes(
                    g, zor_ep_vendor_dec(t, end + 1) > 255 ? ZOR_EP_REPLY_E01 : ZOR_EP_REPLY_OK);
        } else {
            zor_ep_dbg_mes(g, ZOR_EP_REPLY_E02);
        }
        return;
    }
}

}  // namespace

BOOL zor_ep_arm_vendor_sampling(const text& t, gdb_cmd* g, bool pc,
                                BOOL (*sample)(gdb_cmd* g, bool pc))
{
    zor_ep_conf& c = cur();
    if (!(pc ? c.pc_sample_en : c.data_sample_en)) return 1;
    if (zor_ep_vendor_word(t, 17, ".setdiv")) {
        const unsigned int div = zor_ep_vendor_dec(t, 25) & 0xFFu;
        if (div > 7) {
            e01(g);
            return 1;
        }
        c.dsu_dcr = (c.dsu_dcr & ~(7u << 6)) | (div << 6);
        ok(g);
        return 1;
    }
    if (t.len == 19 && zor_ep_vendor_word(t, 17, ".c")) {
        if (pc) c.pcsample_start = 1;
        ok(g);
        return 1;
    }
    if (pc && t.len == 22 && zor_ep_vendor_word(t, 17, ".stop")) {
        ok(g);
        return 1;
    }
    return sample(g, pc);
}

BOOL zor_ep_arm_vendor_tck_guard(gdb_cmd* g)
{
    if (config[0].tck_enable) return 0;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    e01(g);
    return 1;
}

BOOL zor_ep_arm_vendor_tck(const text& t, gdb_cmd* g, bool echo)
{
    constexpr int kClockPos = 13;
    zor_ep_conf& c0 = config[0];
    if (zor_ep_vendor_word(t, kClockPos, "dis")) {
        logged("Disable TCK!");
        c0.tck_enable = 0;
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL, 0);
    } else if (zor_ep_vendor_word(t, kClockPos, "en")) {
        logged("Enable TCK!");
        c0.tck_enable = 1;
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL,
                                   cur().rtck_en ? ZOR_EP_CLK_CTL_RTCK : ZOR_EP_CLK_CTL_ON);
    } else if (zor_ep_vendor_word(t, kClockPos, "read")) {
        const zor_ep_vendor_clock* row = zor_ep_vendor_clock_by_code(c0.tck_freq);
        zor_ep_glb_printf("Read TCK = %s Hz\n", row != nullptr ? row->word : "UNKOWN");
    } else {
        const size_t n = t.len > kClockPos ? static_cast<size_t>(t.len - kClockPos) : 0;
        const zor_ep_vendor_clock* row = zor_ep_vendor_clock_by_word(t.s + kClockPos, n);
        if (row != nullptr) {
            c0.tck_freq = row->tck_freq;
            TM_OUT_MAX = row->tm_out;
        } else {
            logged("TCK Frequency setting value error! Please Check in user doc!");
        }
        (void)zor_ep_probe_set_tck(static_cast<unsigned int>(c0.tck_freq));
        if (echo) {
            // The word as the client sent it (at most nine characters, as the setting is read).
            char word[10] = {};
            std::memcpy(word, t.s + kClockPos, n < sizeof word ? n : sizeof word - 1);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "\nSet TCK = %sHz\n", word);
        }
    }
    ok(g);
    return 1;
}

BOOL zor_ep_dbg_arm_vendor_up_q(gdb_cmd* gdb_dbg, const zor_ep_arm_vendor_member& member)
{
    gdb_dbg->send_len = 0;
    text t;
    // A packet longer than the copy is none the member knows.
    if (!zor_ep_vendor_load(&t, gdb_dbg) || t.len < 1) return 1;
    const char* w = t.s + 1;
    const int n = t.len - 1;
    if (same_nocase(w, n, "NonStop:0") || same_nocase(w, n, "NonStop:1")) return 1;
    if (n >= 18 && std::strncmp(w, "Scheduler-locking:", 18) == 0) {
        scheduler_locking(t, gdb_dbg);
        return 1;
    }
    if (same_nocase(w, n, "SYMBOL::")) {
        ok(gdb_dbg);
        return 1;
    }
    if (zor_ep_vendor_is_family(gdb_dbg)) {
        zor_ep_vendor_row rows[kSharedCount];
        size_t count = 0;
        for (const zor_ep_vendor_row& s : kShared) {
            zor_ep_vendor_row r = s;
            for (size_t i = 0; i < member.own_count; ++i)
                if (std::strcmp(member.own[i].word, s.word) == 0) r = member.own[i];
            if (r.run != nullptr) rows[count++] = r;
        }
        for (size_t i = 0; i < count; ++i)
            if (zor_ep_vendor_word(t, ZOR_EP_VENDOR_WORD_POS, rows[i].word))
                return zor_ep_vendor_run(rows + i, 1, t, gdb_dbg, zor_ep_arm_vendor_tck_guard);
        if (member.unknown_e01) {
            zor_ep_glb_puts("Unknwon command!");
            e01(gdb_dbg);
        }
        return 1;
    }
    if (same_nocase(w, n, "StartNoAckMode")) ok(gdb_dbg);
    return 1;
}
