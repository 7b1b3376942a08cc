// The vendor packets of a MIPS slot (see zor_ep_dbg_mips_vendor.h).
#include "zor_ep_dbg_mips_vendor.h"

#include <cstring>
#include <iterator>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_ejr.h"
#include "zor_ep_dbg_mips_kill.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mt.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_dbg_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_pdtrace_ctl.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"

namespace {

using text = zor_ep_vendor_text;

// The EJTAG drseg's Debug Control Register and the bits the packets change.
constexpr unsigned int kDcrAddr = 0xFF300000u;
constexpr unsigned int kDcrSrstE = 0x2, kDcrNmiE = 0x8, kDcrIntE = 0x10;
constexpr unsigned int kDcrPcr = 0x1C0;
constexpr int kDcrPcrShift = 6;
constexpr unsigned int kPcrMax = 7;
// Thread contexts a "tcset." may name.
constexpr int kTcLimit = 256;
// What one handler transfer may carry: a word at least, the data window at most.
constexpr unsigned long long kXmMin = 4, kXmMax = 0xFFC0;
constexpr int kMsizeDigits = 10;

zor_ep_conf& cur()
{
    return config[acc_num];
}

void ok(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
}

// A message of the clock and cache words: the console as it stands, the log with a line end.
void logged(const char* msg)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_LINE, "%s", msg);
}

// The slot's DCR copy written to the DCR: "OK", "E01" when the write was refused, 0 when the
// memory entry dropped the client.
BOOL dcr_write(gdb_cmd* req)
{
    BOOL dropped = 0;
    const BOOL done = zor_ep_dbg_mips_wr_word(kDcrAddr, cur().dsu_dcr, &dropped);
    if (dropped) return 0;
    zor_ep_dbg_mes(req, done ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

// ".enable" or ".disable" at `pos` sets or clears `bits` of the DCR copy and writes it; any
// other text: the empty reply.
BOOL dcr_switch(const text& t, gdb_cmd* req, int pos, unsigned int bits)
{
    if (zor_ep_vendor_word(t, pos, ".enable"))
        cur().dsu_dcr |= bits;
    else if (zor_ep_vendor_word(t, pos, ".disable"))
        cur().dsu_dcr &= ~bits;
    else
        return 1;
    return dcr_write(req);
}

// ---- ejtag.control. --------------------------------------------------------------------------

constexpr int kCtlReadTap = 28, kCtlWriteTap = 29;
constexpr int kMaxTaps = 16;  // entries of the TAP tables

// The scan of EJTAG Control on TAP `tap` (1-based; 0 is 1), the slot's own TAP selected and
// polled again afterwards. A write without a value selects and goes back without a scan.
unsigned int control_scan(unsigned int tap, bool write, bool has_value, unsigned int value)
{
    if (tap == 0) tap = 1;
    const unsigned int own = cur().acc_tap_num;
    const bool other = tap != own;
    if (other) {
        (void)zor_ep_probe_tap_sel(static_cast<int>(tap) - 1);
        zor_ep_probe_mips_polling_en();
    }
    str_ejtag_wr s{};
    s.reg_num = EJTAG_CONTROL_IR;
    s.data_ins = 1;
    s.up_or_not = 1;
    s.write = write ? 1 : 0;
    s.wr_buf1 = value;
    if (!write || has_value) (void)zor_ep_probe_spp2ejtag(&s);
    if (other) {
        (void)zor_ep_probe_tap_sel(static_cast<int>(own) - 1);
        zor_ep_probe_mips_polling_en();
    }
    return s.wr_buf1;
}

// A TAP of the chain (0 stands for 1): the TAP tables end at the chain's last TAP.
bool tap_on_chain(unsigned int tap)
{
    int total = cur().tap_total_num;
    if (total <= 0) total = config[0].tap_total_num;
    if (total > kMaxTaps) total = kMaxTaps;
    return (tap == 0 ? 1u : tap) <= static_cast<unsigned int>(total > 0 ? total : 1);
}

BOOL ejtag(const text& t, gdb_cmd* req)
{
    if (zor_ep_vendor_word(t, 15, "control.read.")) {
        const unsigned int tap = zor_ep_vendor_dec(t, kCtlReadTap);
        if (!tap_on_chain(tap)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        zor_ep_vendor_reply_word(req, "", control_scan(tap, false, false, 0));
        return 1;
    }
    if (zor_ep_vendor_word(t, 15, "control.write.")) {
        const unsigned int tap = zor_ep_vendor_dec(t, kCtlWriteTap);
        if (!tap_on_chain(tap)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        bool has_value = false;
        unsigned int value = 0;
        if (t.len - kCtlWriteTap > 3) {
            const int dot = zor_ep_vendor_find(t, kCtlWriteTap + 1, '.');
            if (dot >= 0 && dot + 1 < t.len) {
                has_value = true;
                value = zor_ep_vendor_hex(t, dot + 1);
            }
        }
        (void)control_scan(tap, true, has_value, value);
    }
    return 1;  // the empty reply
}

// ---- sampling --------------------------------------------------------------------------------

constexpr int kSetdivPos = 17, kSetdivArg = 25;

// ".setdiv.<n>": the PC-sampling rate in DCR bits 8..6.
BOOL sample_rate(const text& t, gdb_cmd* req)
{
    const unsigned int n = zor_ep_vendor_dec(t, kSetdivArg);
    if (n > kPcrMax) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    zor_ep_conf& c = cur();
    c.dsu_dcr = (c.dsu_dcr & ~kDcrPcr) | (n << kDcrPcrShift);
    return dcr_write(req);
}

enum class Sampler { Pc, Data };

// After the rate: ".c" alone starts continuous sampling, ".stop" alone (PC only) ends it, any
// other text runs one sampling pass.
BOOL sampling(const text& t, gdb_cmd* req, Sampler which)
{
    zor_ep_conf& c = cur();
    const bool pc = which == Sampler::Pc;
    if (!(pc ? c.pc_sample_en : c.data_sample_en)) return 1;
    const char* timed_out = pc ? "Time Out!" : "Data Sample Time Out!";
    if (zor_ep_vendor_word(t, kSetdivPos, ".setdiv")) return sample_rate(t, req);
    if (zor_ep_vendor_word(t, kSetdivPos, ".c") && t.len == kSetdivPos + 2) {
        if (pc) {
            c.pcsample_start = 1;
            (void)zor_ep_dbg_mips_pcsample_enable(1);
            (void)zor_ep_dbg_mips_pc_sample_c(1);
            ok(req);
        } else if (zor_ep_dbg_mips_c_datasample(req) == 1) {
            ok(req);
        } else {
            zor_ep_vendor_reply(req, timed_out);
        }
        return 1;
    }
    if (pc && zor_ep_vendor_word(t, kSetdivPos, ".stop") && t.len == kSetdivPos + 5) {
        ok(req);
        return zor_ep_dbg_mips_pc_sample_stop();
    }
    if (zor_ep_dbg_mips_pc_sample() == 1)
        ok(req);
    else
        zor_ep_vendor_reply(req, timed_out);
    return 1;
}

BOOL pcsample(const text& t, gdb_cmd* req)
{
    return sampling(t, req, Sampler::Pc);
}

BOOL dasample(const text& t, gdb_cmd* req)
{
    return sampling(t, req, Sampler::Data);
}

// ---- DCR switches ----------------------------------------------------------------------------

BOOL interrupt_q(const text& t, gdb_cmd* req)
{
    return dcr_switch(t, req, 18, kDcrIntE);
}
BOOL interrupt_lower_q(const text& t, gdb_cmd* req)
{
    return dcr_switch(t, req, 18, kDcrIntE | kDcrNmiE);
}
BOOL nmi(const text& t, gdb_cmd* req)
{
    return dcr_switch(t, req, 12, kDcrNmiE);
}
BOOL softreset(const text& t, gdb_cmd* req)
{
    return dcr_switch(t, req, 18, kDcrSrstE);
}

// ---- thread contexts -------------------------------------------------------------------------

BOOL tcset(const text& t, gdb_cmd* req)
{
    const int n = static_cast<int>(zor_ep_vendor_dec(t, 15));
    if (n >= kTcLimit) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    (void)zor_ep_probe_write(ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(n));
    zor_ep_dbg_mes(req, zor_ep_dbg_mips_chg_tc_num(n) ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

BOOL rdtcreg(const text&, gdb_cmd* req)
{
    return zor_ep_dbg_mips_rd_tc_regs(req);
}

// ---- IMEM, channel counts, PDtrace, EJTAG registers ------------------------------------------

BOOL imemwren(const text&, gdb_cmd* req)
{
    cur().imem_rd_wr = 1;
    ok(req);
    return 1;
}
BOOL imemwrdis(const text&, gdb_cmd* req)
{
    cur().imem_rd_wr = 0;
    ok(req);
    return 1;
}
BOOL hwwnum(const text&, gdb_cmd* req)
{
    zor_ep_vendor_reply_word(req, "OK", cur().data_addr_bp_chs);
    return 1;
}
BOOL hwbnum(const text&, gdb_cmd* req)
{
    zor_ep_vendor_reply_word(req, "OK", cur().instr_addr_bp_chs);
    return 1;
}
BOOL pdt_set(const text&, gdb_cmd* req)
{
    (void)zor_ep_dbg_mips_pdt_set(req);
    return 1;
}
BOOL pdt_qry(const text&, gdb_cmd* req)
{
    (void)zor_ep_dbg_mips_pdt_qry(req);
    return 1;
}
BOOL ejr_set(const text&, gdb_cmd* req)
{
    return zor_ep_dbg_ejr_set(req);
}
BOOL ejr_qry(const text&, gdb_cmd* req)
{
    return zor_ep_dbg_ejr_qry(req);
}

// ---- the JTAG clock --------------------------------------------------------------------------

constexpr int kClockPos = 13;

BOOL tck_set(const text& t, gdb_cmd* req)
{
    zor_ep_conf& c0 = config[0];
    if (zor_ep_vendor_word(t, kClockPos, "dis")) {
        logged("Disable TCK!");
        c0.tck_enable = 0;
        zor_ep_probe_mips_polling_disa();
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL, 0);
    } else if (zor_ep_vendor_word(t, kClockPos, "en")) {
        logged("Enable TCK!");
        c0.tck_enable = 1;
        zor_ep_probe_mips_polling_en();
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL,
                                   cur().rtck_en ? ZOR_EP_CLK_CTL_RTCK : ZOR_EP_CLK_CTL_ON);
    } else if (zor_ep_vendor_word(t, kClockPos, "read")) {
        const zor_ep_vendor_clock* row = zor_ep_vendor_clock_by_code(c0.tck_freq);
        const char* name = row != nullptr ? row->word : "UNKOWN";
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Read TCK = %s Hz\n", name);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Read TCK = %sHz\n", name);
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
    }
    ok(req);
    return 1;
}

BOOL tck_read(const text&, gdb_cmd* req)
{
    const zor_ep_vendor_clock* row = zor_ep_vendor_clock_by_code(config[0].tck_freq);
    if (row == nullptr)
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    else
        zor_ep_vendor_reply(req, row->reply);
    return 1;
}

// ---- caches ----------------------------------------------------------------------------------

BOOL cache(const text& t, gdb_cmd* req)
{
    BOOL (*op)(void) = nullptr;
    if (zor_ep_vendor_word(t, 15, "d.")) {
        // "wbin" followed by anything but "v" writes back only.
        if (zor_ep_vendor_word(t, 17, "wbinv"))
            op = zor_ep_dbg_mips_dcache_wbinv;
        else if (zor_ep_vendor_word(t, 17, "wb"))
            op = zor_ep_dbg_mips_dcache_wb;
        else if (zor_ep_vendor_word(t, 17, "inv"))
            op = zor_ep_dbg_mips_dcache_inv;
        else
            return 1;  // the empty reply
    } else if (zor_ep_vendor_word(t, 15, "i.")) {
        op = zor_ep_dbg_mips_icache_inv;
    } else {
        logged("Unknown Cache Command!");
        ok(req);
        return 1;
    }
    // The cache operations are the debug handler's: with the clock off or for a running core
    // "E01" at once, where the handler's waits would hold the driver for a minute and answer
    // "OK" for nothing done.
    if (zor_ep_dbg_mips_tck_guard(req) || zor_ep_dbg_mips_refuse_running(req)) return 1;
    (void)op();
    ok(req);
    return 1;
}

// ---- memory test and transfer size -----------------------------------------------------------

BOOL mt(const text& t, gdb_cmd* req)
{
    return zor_ep_dbg_mips_mt(t, req);
}

// "msize.<hex>": the bytes one handler transfer moves. A size outside one word to the data
// window would make the chunked transfers spin (0) or overrun the window: "E01", the field kept.
// A character that is no hex digit drops the client; the digits before it are taken when the
// size they give is good.
BOOL msize(const text& t, gdb_cmd* req)
{
    constexpr int kPos = 15;
    unsigned long long v = 0;
    BOOL result = 1;
    for (int i = kPos; i < t.len && i < kPos + kMsizeDigits; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(t.s[i]));
        if (d == ZOR_EP_NOT_HEX) {
            result = 0;
            break;
        }
        v = 16 * v + static_cast<unsigned int>(d);
    }
    const bool good = v >= kXmMin && v <= kXmMax;
    if (good) cur().dbg_xm_max_size = static_cast<unsigned int>(v);
    if (result) zor_ep_dbg_mes(req, good ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return result;
}

// ---- the word tables -------------------------------------------------------------------------

// The words in the order in which they are tried: word, guarded, what it does.
// clang-format off
constexpr zor_ep_vendor_row kUpQ[] = {
    {"ejtag.", true, ejtag},
    {"pcsample", true, pcsample},
    {"dasample", true, dasample},
    {"interrupt", true, interrupt_q},
    {"nmi", true, nmi},
    {"softreset", true, softreset},
    {"tcset.", true, tcset},
    {"rdtcreg", true, rdtcreg},
    {"imemwren", false, imemwren},
    {"imemwrdis", false, imemwrdis},
    {"pdt.", true, pdt_set},
    {"ejr,", true, ejr_set},
    {"tck.", false, tck_set},
    {"cache.", false, cache},
    {"mt", true, mt},
    {"msize.", false, msize},
};

constexpr zor_ep_vendor_row kQ[] = {
    {"ejtag.", true, ejtag},
    {"pcsample", true, pcsample},
    {"dasample", true, dasample},
    {"interrupt", true, interrupt_lower_q},
    {"softreset", true, softreset},
    {"tcset.", true, tcset},
    {"rdtcreg", true, rdtcreg},
    {"hwwnum", false, hwwnum},
    {"hwbnum", false, hwbnum},
    {"pdt.", true, pdt_qry},
    {"ejr,", true, ejr_qry},
    {"tck", false, tck_read},
};
// clang-format on

BOOL member(const zor_ep_vendor_row* rows, size_t n, gdb_cmd* req)
{
    text t;
    req->send_len = 0;
    // A packet longer than the member's copy is none it knows.
    if (!zor_ep_vendor_load(&t, req)) return 1;
    return zor_ep_vendor_run(rows, n, t, req, zor_ep_dbg_mips_tck_guard);
}

}  // namespace

BOOL zor_ep_dbg_mips_vendor_up_q(gdb_cmd* req)
{
    return member(kUpQ, std::size(kUpQ), req);
}

BOOL zor_ep_dbg_mips_vendor_q(gdb_cmd* req)
{
    return member(kQ, std::size(kQ), req);
}
