// The vendor "Q" packets of a RISC-V slot: the standard "Q" packets, then the vendor family's
// sub-commands (zor_ep_dbg_vendor.h) in the family's order. The sub-commands that touch the
// core are the RISC-V member's own (zor_ep_dbg_riscv_vendor_own: a hart has no interrupt
// mask, cache or sampler of the probe's); the others behave as for every member.
#include "zor_ep_dbg_riscv_vendor.h"

#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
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

// A line of the clock and cache words, on the console and in the log.
void logged(const char* msg)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s", msg);
}

// The clock test: 1 (the request answered "E01") when slot 0's TCK is off.
BOOL tck_guard(gdb_cmd* g)
{
    if (config[0].tck_enable) return 0;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    e01(g);
    return 1;
}

// ---- the RISC-V member's own sub-commands ----

// "interrupt.enable" / "interrupt.disable": the hart keeps no interrupt mask for the debugger.
BOOL interrupt(const text& t, gdb_cmd* g)
{
    if (zor_ep_vendor_word(t, 9, "interrupt.enable") ||
        zor_ep_vendor_word(t, 9, "interrupt.disable"))
        ok(g);
    return 1;
}

BOOL always_ok(const text&, gdb_cmd* g)
{
    ok(g);
    return 1;
}

BOOL cache(const text& t, gdb_cmd* g)
{
    if (tck_guard(g)) return 1;
    if (zor_ep_vendor_word(t, 15, "d.")) {
        if (zor_ep_vendor_word(t, 17, "inv") || zor_ep_vendor_word(t, 17, "wbinv") ||
            zor_ep_vendor_word(t, 17, "wb")) {
            logged("D-Cache operaiton is not supported Now!");
            ok(g);
        } else {
            logged("Unknown D-Cache operation!");
            e01(g);
        }
    } else if (zor_ep_vendor_word(t, 15, "i.")) {
        if (zor_ep_vendor_word(t, 17, "inv")) {
            logged("I-Cache operaiton is not supported Now!");
            ok(g);
        } else {
            logged("Unknown I-Cache operation!");
            e01(g);
        }
    } else {
        logged("Unknown Cache Type!");
        e01(g);
    }
    return 1;
}

// "pcsample" and "dasample": the divider and the start/stop switches as for every member; the
// sampler itself reads ARM debug registers, which a RISC-V TAP does not have: "E01".
BOOL sampling(const text& t, gdb_cmd* g, bool pc)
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
    e01(g);
    return 1;
}

BOOL pcsample(const text& t, gdb_cmd* g)
{
    return sampling(t, g, true);
}

BOOL dasample(const text& t, gdb_cmd* g)
{
    return sampling(t, g, false);
}

// ---- the sub-commands every member shares ----

unsigned int control_scan(unsigned int tap, bool write, unsigned int value)
{
    zor_ep_conf& c = cur();
    if (tap == 0) tap = 1;
    const bool other = tap != c.acc_tap_num;
    if (other) (void)zor_ep_probe_tap_sel(static_cast<int>(tap) - 1);
    str_ejtag_wr req{};
    req.reg_num = EJTAG_CONTROL_IR;
    req.up_or_not = TRUE;
    req.data_ins = TRUE;
    req.write = write ? TRUE : FALSE;
    req.wr_buf1 = value;
    (void)zor_ep_probe_spp2ejtag(&req);
    if (other) (void)zor_ep_probe_tap_sel(static_cast<int>(c.acc_tap_num) - 1);
    return req.wr_buf1;
}

BOOL ejtag(const text& t, gdb_cmd* g)
{
    if (!zor_ep_vendor_word(t, 15, "control.")) return 1;
    if (zor_ep_vendor_word(t, 23, "read.")) {
        zor_ep_vendor_reply_word(g, "", control_scan(zor_ep_vendor_dec(t, 28), false, 0));
    } else if (zor_ep_vendor_word(t, 23, "write.")) {
        const unsigned int tap = zor_ep_vendor_dec(t, 29);
        if (t.len - 29 > 3) {
            const int dot = zor_ep_vendor_find(t, 30, '.');
            if (dot >= 0 && dot + 1 < t.len)
                (void)control_scan(tap, true, zor_ep_vendor_hex(t, dot + 1));
        }
    }
    return 1;
}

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

BOOL rdtcreg(const text&, gdb_cmd*)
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

BOOL empty(const text&, gdb_cmd*)
{
    return 1;
}

constexpr int kClockPos = 13;

BOOL tck_set(const text& t, gdb_cmd* g)
{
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
        // The word as the client sent it (at most nine characters, as the setting is read).
        char word[10] = {};
        std::memcpy(word, t.s + kClockPos, n < sizeof word ? n : sizeof word - 1);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "\nSet TCK = %sHz\n", word);
    }
    ok(g);
    return 1;
}

// The member's words in the family's order; the RISC-V member's own rows take the place of
// the shared ones of the same word.
// clang-format off
constexpr zor_ep_vendor_row kShared[] = {
    {"ejtag.", true, ejtag},
    {"pcsample", true, nullptr},
    {"dasample", true, nullptr},
    {"interrupt", false, nullptr},
    {"nmi", false, nmi},
    {"softreset", false, softreset},
    {"tcset.", false, tcset},
    {"rdtcreg", false, rdtcreg},
    {"imemwren", false, imemwren},
    {"imemwrdis", false, imemwrdis},
    {"pdt.", false, empty},
    {"ejr,", false, empty},
    {"cache.", false, nullptr},
    {"tck.", false, tck_set},
};
// clang-format on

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

// "Scheduler-locking:" mode [ "," thread ]: the slot keeps no thread state.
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

const zor_ep_vendor_row zor_ep_dbg_riscv_vendor_own[] = {
    {"pcsample", true, pcsample}, {"dasample", true, dasample}, {"interrupt", false, interrupt},
    {"pdt.", false, always_ok},   {"ejr,", false, always_ok},   {"cache.", false, cache},
};
const size_t zor_ep_dbg_riscv_vendor_own_count =
    sizeof zor_ep_dbg_riscv_vendor_own / sizeof zor_ep_dbg_riscv_vendor_own[0];

BOOL zor_ep_dbg_riscv_up_q(gdb_cmd* gdb_dbg)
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
        zor_ep_vendor_row rows[sizeof kShared / sizeof kShared[0]];
        size_t count = 0;
        for (const zor_ep_vendor_row& s : kShared) {
            zor_ep_vendor_row r = s;
            for (size_t i = 0; i < zor_ep_dbg_riscv_vendor_own_count; ++i)
                if (std::strcmp(zor_ep_dbg_riscv_vendor_own[i].word, s.word) == 0)
                    r = zor_ep_dbg_riscv_vendor_own[i];
            if (r.run != nullptr) rows[count++] = r;
        }
        for (size_t i = 0; i < count; ++i)
            if (zor_ep_vendor_word(t, ZOR_EP_VENDOR_WORD_POS, rows[i].word))
                return zor_ep_vendor_run(rows + i, 1, t, gdb_dbg, tck_guard);
        zor_ep_glb_puts("Unknwon command!");
        e01(gdb_dbg);
        return 1;
    }
    if (same_nocase(w, n, "StartNoAckMode")) ok(gdb_dbg);
    return 1;
}
