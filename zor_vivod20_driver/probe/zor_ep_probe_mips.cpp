// MIPS EJTAG access through the probe (see the header).
#include "zor_ep_probe_mips.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "zor_ep_arm_jtag_ctl.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_attach.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_tap.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

// EJTAG 2.5 and later (the version field in place, compared unsigned).
bool ejtag25(void)
{
    return static_cast<unsigned int>(cur().ejtag_ver) >= 0x20000000u;
}

// A slot whose MIPS core sits behind an ARM JTAG-AP, in its inner (virtual probe) view.
bool ap_inner(void)
{
    const zor_ep_conf& c = cur();
    return c.is_arm_jtag_ap && c.virtual_jtag_en;
}
bool ap_outer(void)
{
    const zor_ep_conf& c = cur();
    return c.is_arm_jtag_ap && !c.virtual_jtag_en;
}

// ---- EJTAG register scans ----

unsigned int ejtag_read(unsigned int ir)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.data_ins = TRUE;
    r.up_or_not = TRUE;
    (void)zor_ep_probe_spp2ejtag(&r);
    return r.wr_buf1;
}

void ejtag_write(unsigned int ir, unsigned int value)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.wr_buf1 = value;
    r.data_ins = TRUE;
    r.write = TRUE;
    r.up_or_not = TRUE;
    (void)zor_ep_probe_spp2ejtag(&r);
}

// An instruction-register write alone (the instruction takes effect at Update-IR).
void ejtag_ir(unsigned int ir)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.wr_buf1 = ir;
    r.write = TRUE;
    r.up_or_not = TRUE;
    (void)zor_ep_probe_spp2ejtag(&r);
}

// ---- DMA ----

void set_word_regs(unsigned int first, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i)
        (void)zor_ep_pc_dr_set_reg(first + i, (value >> (8 * i)) & 0xFF);
}

unsigned int dma_idle(void)
{
    return cur().cpu_type == 15 ? static_cast<unsigned int>(ZOR_EP_DMA_IDLE_BUS_TRACER) : 0u;
}

// A batch of register writes.
struct reg_batch {
    zor_ep_pc_dr_tp b{};
    void add(unsigned int reg, unsigned int value)
    {
        b.addr[b.size] = reg;
        b.data[b.size] = value & 0xFF;
        ++b.size;
        b.index = b.size;
    }
    BOOL send()
    {
        b.data_reg = FALSE;
        b.write = TRUE;
        return zor_ep_pc_dr_reg_wr_all(&b);
    }
};

BOOL dma_error(void)
{
    zor_ep_glb_puts("DMA Error (bus error or illegal size or misaliganment (dma_comb)!");
    return 0;
}

// Writes 0 to the control register while the status shows a transfer in progress (bits 0 and
// 2), at most `tries` times.
void dma_stop_wait(int tries)
{
    for (int i = 0; i < tries; ++i) {
        const unsigned char st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_DMA_STU);
        if (!(st & (ZOR_EP_DMA_STU_DONE | ZOR_EP_DMA_STU_BUSY))) break;
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA1, 0);
    }
}

bool stop_and_retry(unsigned char st)
{
    return (st & (ZOR_EP_DMA_STU_STOP | ZOR_EP_DMA_STU_PENDING)) != 0;
}

// ---- view switches ----

void write_dp_select(unsigned int port)
{
    const unsigned int sel = port << 24;
    for (unsigned int i = 0; i < 4; ++i)
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_DP_SELECT + i, (sel >> (8 * i)) & 0xFF);
}

// Swaps the slot's record for `incoming`, parking the current one in `parked`; the count of
// initialisations and the last reply carry over unchanged.
void swap_view(zor_ep_conf& parked, const zor_ep_conf& incoming)
{
    zor_ep_conf& c = cur();
    const int times = c.init_times;
    char* const last_buf = c.last_packet_buf;
    const int last_len = c.last_packet_len;
    parked = c;
    c = incoming;
    c.init_times = times;
    c.last_packet_buf = last_buf;
    c.last_packet_len = last_len;
}

// ---- debug-mode entry ----

void say(const char* text)
{
    zor_ep_glb_puts(text);
}

void to_outer_if_inner(void)
{
    if (ap_inner()) zor_ep_probe_mips_to_outer_view();
}

// The ending of a successful entry: the outer view for a JTAG-AP slot, polling on in debug
// mode, the core halted.
BOOL entered(const char* message, bool switch_view = true)
{
    if (switch_view) to_outer_if_inner();
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_POLL_SERVE);
    cur().run = 0;
    say(message);
    return 1;
}

BOOL trig_only(void)
{
    cur().run = 0;
    say("Trig CPU to debug mode !");
    return 1;
}

// The EJTAG 2.6 soft reset after a break request that the core did not take.
BOOL soft_reset(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_SERVE);
    ejtag_ir(EJTAG_BOOT_IR);
    unsigned int ctl = ejtag_read(EJTAG_CONTROL_IR);
    ejtag_write(EJTAG_CONTROL_IR, ctl & ~ZOR_EP_EJTAG_CTL_ROCC);
    zor_ep_probe_sleep(200);

    int reads = 0;
    do {
        ctl = ejtag_read(EJTAG_CONTROL_IR);
        ++reads;
    } while ((ctl & ZOR_EP_EJTAG_CTL_PRRST) && reads < 50);
    if (ctl & ZOR_EP_EJTAG_CTL_PRRST) say("EJTAG26 or higher soft reset failed!");
    ejtag_write(EJTAG_CONTROL_IR, ctl & ~(ZOR_EP_EJTAG_CTL_PERRST | ZOR_EP_EJTAG_CTL_PRRST));

    const unsigned int addr = ejtag_read(EJTAG_ADDRESS_IR);
    zor_ep_glb_printf("EJTAG26 Address register : 0x%x!\n", addr);
    if (addr == ZOR_EP_PMEM_MAILBOX) {
        // The core fetches from the probe's debug segment: reset it into debug mode again.
        (void)zor_ep_probe_rst_probe();
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, ZOR_EP_EJTAG26_MIPS);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_BREAK);
        zor_ep_probe_sleep(300);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_SERVE);
        ctl = ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, ctl | ZOR_EP_EJTAG_CTL_ROCC | ZOR_EP_EJTAG_CTL_PRRST);
        zor_ep_probe_sleep(200);
        ctl = ejtag_read(EJTAG_CONTROL_IR);
        if (ctl & ZOR_EP_EJTAG_CTL_PRRST)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                            "EJTAG26 or higher soft reset failed!");
        ejtag_write(EJTAG_CONTROL_IR, ctl & ~ZOR_EP_EJTAG_CTL_PRRST);
    }

    ejtag_ir(NORMALBOOT_IR);
    ctl = ejtag_read(EJTAG_CONTROL_IR);
    zor_ep_glb_printf("EJTAG_CONTROL_IR = 0x%x !\n", ctl);
    if (zor_ep_mips_ctl_in_debug(ctl)) return entered("Trig CPU to debug mode !");
    if (!zor_ep_mips_ctl_triggered(ctl)) {
        if (c.cpu_type == 0x4034)
            zor_ep_glb_printf("VPE %d can't be trigged to debug mode,tc = %d ? !\n",
                              c.current_vpe_num, c.current_tc_num);
        else
            say("CPU can't be trigged to debug mode !");
        const bool mt = c.cpu_type == 0x4034 || c.cpu_type == 0x4074 || c.cpu_type == 0x5074 ||
                        c.cpu_type == 0x5004;
        if ((ctl & ZOR_EP_EJTAG_CTL_VPED) && mt) say("VPE not enabled!");
        return 0;
    }
    return entered("Trig CPU to debug mode !");
}

// ---- IR discovery ----

// One pass: shifts `pattern` (3 bits, most significant first) through a one-bit IR and
// returns the index at which it came back, or -1; `acc` gets the bits that came out.
int ir_pass(unsigned int pattern, unsigned long long* acc)
{
    const bool high_bit = config[0].fpga_ver > 15;
    *acc = 0;
    for (int i = 0; i < 1024; ++i) {
        const unsigned int bit = i < 3 ? (pattern >> (2 - i)) & 1u : 0u;
        str_ejtag_wr r = {};
        r.reg_num = bit;
        r.wr_buf1 = bit;
        r.write = TRUE;
        (void)zor_ep_probe_mips_tap_fast_spp2ejtag_ir(&r);
        // The bit that left TDO: bit 4 of the word the scan returns on the scan-engine probes
        // (after the newer probes' move of the instruction down from the top), else bit 0.
        const unsigned int out = high_bit ? (r.wr_buf1 >> 4) & 1u : r.wr_buf1 & 1u;
        *acc = (*acc << 1) | out;
        if ((*acc & 7u) == pattern) return i;
    }
    return -1;
}

// MIPS TAP choice for slot s: its configured TAP when that has a 5-bit IR, else the first such.
void choose_mips_tap(int s, int count, const int* tap_ir_len)
{
    zor_ep_conf& c = config[s];
    c.tap_total_num = count;
    const int want = static_cast<int>(c.acc_tap_num) - 1;
    c.tap_num = (want >= 0 && want < 16 && tap_ir_len[want] == 4) ? want : -1;
    std::copy(tap_ir_len, tap_ir_len + 16, c.tap_ir_len);
    for (int i = 0; i < count && i < 16 && c.tap_num == -1; ++i) {
        if (tap_ir_len[i] != 4) continue;
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "Please check cfg file setting: ACC_JTAG_TAP_NUM! Now Setting is %d\n",
                        i + 1);
        c.tap_num = i;
        c.acc_tap_num = static_cast<unsigned int>(i + 1);
    }
    if (c.tap_num == -1)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                        "Thers is NO MIPS TAP! Please Check The Target!");
}

bool mips_slot_with_code(const zor_ep_conf& c)
{
    return c.is_mips && (c.cpu_type & 0xFF00u) != 0;
}

}  // namespace

// ---- EJTAG DMA --------------------------------------------------------------------------------

unsigned int zor_ep_probe_mips_dma_ctl(const dma_str_tp* dma)
{
    const zor_ep_conf& c = cur();
    unsigned int ctl = dma->size | (dma->write ? ZOR_EP_DMA_CTL_START
                                               : ZOR_EP_DMA_CTL_START | ZOR_EP_DMA_CTL_READ);
    if (dma->count > 1 && c.dma_dinc && config[0].fpga_ver > 25) ctl |= ZOR_EP_DMA_CTL_INC;
    if (c.normal_memory_mode) ctl |= ZOR_EP_DMA_CTL_NORMAL;
    return ctl & 0xFF;
}

unsigned int zor_ep_probe_mips_dma_mode(void)
{
    const zor_ep_conf& c = cur();
    if (c.cpu_type == 15) return ZOR_EP_DMA_MODE_BUS_TRACER;
    return c.dma_control ? ZOR_EP_DMA_MODE_CONTROL : ZOR_EP_DMA_MODE_NORMAL;
}

BOOL zor_ep_probe_mips_dma_acc(dma_str_tp* dma)
{
    const unsigned int ctl = zor_ep_probe_mips_dma_ctl(dma);
    const unsigned int mode = zor_ep_probe_mips_dma_mode();
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA2, dma->count & 0xFF);
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA3, (dma->count >> 8) & 0xFF);
    set_word_regs(ZOR_EP_PREG_DMA_PROBE, dma->addr_src);
    set_word_regs(ZOR_EP_PREG_DMA_TARGET, dma->addr_des);

    long reads = 0;
    unsigned char st = 0;
    bool done = false;
    while (!done && reads < TM_OUT_MAX) {
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, mode);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA1, ctl);
        while (reads < TM_OUT_MAX) {
            st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_DMA_STU);
            ++reads;
            if (st & ZOR_EP_DMA_STU_STOP) break;
            if (st & ZOR_EP_DMA_STU_PENDING) {
                zor_ep_glb_puts("Found DMA_ACC bit not cleared when new DMA operation begin!");
                continue;
            }
            if (st & ZOR_EP_DMA_STU_DONE) break;
        }
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA1, 0);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, dma_idle());
        if (stop_and_retry(st))
            dma_stop_wait(100);
        else if (st & ZOR_EP_DMA_STU_DONE)
            done = true;
    }
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, dma_idle());
    if (!done) {
        zor_ep_glb_puts("DMA time out at last !");
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA1, ZOR_EP_DMA_CTL_START);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, dma_idle());
        return 0;
    }
    if (st & ZOR_EP_DMA_STU_ERROR) return dma_error();
    return 1;
}

BOOL zor_ep_probe_mips_dma_comb(dma_str_tp* dma, spp_sec_tp* sec)
{
    const unsigned int ctl = zor_ep_probe_mips_dma_ctl(dma);
    const unsigned int mode = zor_ep_probe_mips_dma_mode();
    reg_batch start;
    start.add(ZOR_EP_PREG_DMA1, 0);
    start.add(ZOR_EP_PREG_DMA2, dma->count);
    start.add(ZOR_EP_PREG_DMA3, dma->count >> 8);
    start.add(ZOR_EP_PREG_DMA32, dma->count >> 16);
    start.add(ZOR_EP_PREG_DMA33, dma->count >> 24);
    for (unsigned int i = 0; i < 4; ++i)
        start.add(ZOR_EP_PREG_DMA_PROBE + i, dma->addr_src >> (8 * i));
    for (unsigned int i = 0; i < 4; ++i)
        start.add(ZOR_EP_PREG_DMA_TARGET + i, dma->addr_des >> (8 * i));
    start.add(ZOR_EP_PREG_DMA16, mode);
    start.add(ZOR_EP_PREG_DMA1, ctl);
    start.add(ZOR_EP_PREG_DMA_DELAY, config[0].dma_delay_count);
    start.b.data_reg = FALSE;
    start.b.write = TRUE;
    spp_sec_tp none = {ZOR_EP_PMEM_DATA_WINDOW, nullptr, 0, TRUE};
    unsigned char st = zor_ep_pc_dr_wr_sel(sec ? sec : &none, &start.b, ZOR_EP_PREG_DMA_STU);

    auto restart = [&] {
        reg_batch r;
        r.add(ZOR_EP_PREG_DMA16, mode);
        r.add(ZOR_EP_PREG_DMA1, ctl);
        (void)r.send();
    };
    auto stop = [&] {
        reg_batch s;
        s.add(ZOR_EP_PREG_DMA1, 0);
        s.add(ZOR_EP_PREG_DMA16, dma_idle());
        (void)s.send();
    };

    long reads = 1;  // the first status came with the start
    bool first = true, done = false;
    while (!done && (first || reads < TM_OUT_MAX)) {
        if (!first) {
            restart();
            st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_DMA_STU);
            ++reads;
        }
        first = false;
        for (;;) {
            if (st & ZOR_EP_DMA_STU_STOP) break;
            if (st & ZOR_EP_DMA_STU_PENDING)
                zor_ep_glb_puts("DMA_ACC bit not cleared when new DMA operation begin!");
            else if (st & ZOR_EP_DMA_STU_DONE)
                break;
            if (reads >= TM_OUT_MAX) break;
            st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_DMA_STU);
            ++reads;
        }
        stop();
        if (stop_and_retry(st)) {
            dma_stop_wait(5);
            if (reads < TM_OUT_MAX) restart();
        } else if (st & ZOR_EP_DMA_STU_DONE) {
            done = true;
        }
    }
    if (!done) {
        zor_ep_glb_puts("DMA time out at last !");
        stop();
        return 0;
    }
    if (st & ZOR_EP_DMA_STU_ERROR) return dma_error();
    return 1;
}

BOOL zor_ep_probe_mips_get_dma(void)
{
    const BOOL sup = cur().dma_sup;
    zor_ep_glb_puts(sup ? "This processor support EJTAG DMA !"
                        : "This processor doesn't support EJTAG DMA !");
    return sup;
}

// ---- identification ---------------------------------------------------------------------------

int zor_ep_probe_mips_ejtag_ver(unsigned int impcode)
{
    const unsigned int v = impcode & 0xE0000000u;
    if (v == 0 || v == 0x20000000u || v == 0x40000000u || v == 0x60000000u)
        return static_cast<int>(v);
    return 0x40000000;
}

unsigned int zor_ep_probe_mips_idcode_core(unsigned int idcode, BOOL* no_dma)
{
    if (no_dma) *no_dma = FALSE;
    if (idcode == 1) return 0x4000;
    const unsigned int part = (idcode >> 12) & 0xFFFF;
    const unsigned int maker = (idcode >> 1) & 0x7FF;
    if (part == 0x1281 && maker == 6) {
        if (no_dma) *no_dma = TRUE;
        return 0x9580;
    }
    return part;
}

unsigned int zor_ep_probe_mips_get_cpuid(void)
{
    zor_ep_conf& c = cur();
    auto keep = [&](unsigned int* pair, unsigned int v) {
        if (c.init_times != 0) return;
        if (pair[0] == 0)
            pair[0] = v;
        else
            pair[1] = v;
    };
    // Shown with DBG_MESSAGE_SHOW; the log gets it whenever the slot logs.
    const zor_ep_out shown = c.dbg_mes_show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE;

    str_ejtag_wr imp = {};
    imp.reg_num = ImpCode;
    imp.data_ins = TRUE;
    (void)zor_ep_probe_spp2ejtag(&imp);
    zor_ep_glb_outf(acc_num, shown, ZOR_EP_OUT_ASIS, "Value of EJTAG IMPLEMENT REGISTER is 0x%x.\n",
                    imp.wr_buf1);
    keep(c.implement_reg, imp.wr_buf1);
    c.ejtag_ver = zor_ep_probe_mips_ejtag_ver(imp.wr_buf1);
    c.dma_sup = (!(imp.wr_buf1 & (1u << 14)) && !c.dma_disable) ? 1 : 0;

    str_ejtag_wr id = {};
    id.reg_num = IDCODE;
    id.data_ins = TRUE;
    (void)zor_ep_probe_spp2ejtag(&id);
    zor_ep_glb_outf(acc_num, shown, ZOR_EP_OUT_ASIS, "Value of EJTAG IDCODE REGISTER is 0x%x.\n",
                    id.wr_buf1);
    keep(c.idcode_reg, id.wr_buf1);
    BOOL no_dma = FALSE;
    const unsigned int code = zor_ep_probe_mips_idcode_core(id.wr_buf1, &no_dma);
    if (no_dma) c.dma_sup = 0;
    return code;
}

// ---- attach -----------------------------------------------------------------------------------

BOOL zor_ep_probe_mips_tap_ir_discover(int* tap_total_num, int* tap_ir_len)
{
    zor_ep_conf& c = cur();
    c.tap_total_num = 1;
    c.tap_num = 0;
    c.tap_dr_len = 32;
    std::fill(c.tap_ir_len, c.tap_ir_len + 8, 0);
    (void)zor_ep_probe_tap_para_init();
    (void)zor_ep_probe_rst_jtag();
    zor_ep_glb_puts("Begin to discovery IR length!");

    unsigned long long acc1 = 0, acc2 = 0;
    const int stop1 = ir_pass(5, &acc1);
    if (stop1 < 0) {
        zor_ep_glb_puts("Can't discovery the IR length!");
        if (acc1 == 0) zor_ep_glb_puts("TDO is always LOW, please check the JTAG connect!");
        return 0;
    }
    const int len1 = stop1 - 2;
    (void)zor_ep_probe_rst_jtag();
    const int stop2 = ir_pass(6, &acc2);
    const int len2 = stop2 < 0 ? -1 : stop2 - 2;
    (void)zor_ep_probe_rst_jtag();
    zor_ep_probe_sleep(200);
    zor_ep_glb_printf(
        "\tIR total length at 1st time : %d, IRData = 0x%08x; \n\tIR total length at 2nd time : "
        "%d, IRData = 0x%08x;\n",
        len1, static_cast<unsigned int>(acc1), len2, static_cast<unsigned int>(acc2));
    if (len1 != len2) {
        zor_ep_glb_printf("Can not discovery tap: IR total length : %d ;\n", len1);
        return 0;
    }
    if (!zor_ep_probe_tap_get_tap_ir_len(len1, acc1 >> 3, tap_total_num, tap_ir_len)) return 0;
    zor_ep_glb_printf("Find tap IR total length : %d ;\n", len1);
    return 1;
}

BOOL zor_ep_probe_mips_tap_init(int* tap_num, int* tap_ir_len)
{
    zor_ep_conf& s0 = config[0];
    int count = *tap_num;
    const bool universal = s0.fpga_ver >= 48;
    if (s0.init_times == 0) {
        if (s0.tap_ir_len_set) {
            count = static_cast<int>(std::count_if(
                std::begin(s0.tap_ir_len), std::end(s0.tap_ir_len), [](int v) { return v != 0; }));
        } else {
            int* table = cur().tap_ir_len;
            const BOOL found = universal ? zor_ep_probe_arm_tap_ir_discover(&count, table)
                                         : zor_ep_probe_mips_tap_ir_discover(&count, table);
            if (!found) {
                (void)zor_ep_glb_exit(0);
                return 0;
            }
        }
    }

    zor_ep_probe_pre_connection(count);

    zor_ep_conf& c = cur();
    c.tap_total_num = count;
    c.tap_dr_len = 32;
    c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
    (void)zor_ep_probe_tap_para_init();
    if (!config[1].tap_ir_len_set && universal)
        for (int s = 1; s < 4; ++s)
            std::copy(std::begin(s0.tap_ir_len), std::end(s0.tap_ir_len), config[s].tap_ir_len);
    (void)zor_ep_probe_tap_set_mode();

    if (count == 1 && tap_ir_len[0] == 5) {
        (void)zor_ep_probe_icepick_attach(9, 0);
        (void)zor_ep_probe_tap_det_arm(&count);
    } else if (mips_slot_with_code(s0)) {
        acc_num = 0;
        (void)zor_ep_probe_tap_set_mode();
        choose_mips_tap(0, count, tap_ir_len);
        (void)zor_ep_probe_tap_para_init();
    } else if (mips_slot_with_code(config[1])) {
        const int keep = acc_num;
        acc_num = 1;
        (void)zor_ep_probe_tap_set_mode();
        choose_mips_tap(1, count, tap_ir_len);
        (void)zor_ep_probe_tap_para_init();
        acc_num = keep;
    }

    if (!zor_ep_dbg_cpu_type_is_mips()) {
        if (count >= 2) {
            for (int i = 0; i < count; ++i) {
                (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL,
                                           static_cast<unsigned>(count - 1 - i));
                (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM,
                                           static_cast<unsigned>((count << 4) + i) & 0xFF);
            }
            (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);
        } else {
            (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
        }
    }
    *tap_num = count;
    return 1;
}

// ---- debug mode -------------------------------------------------------------------------------

unsigned int zor_ep_probe_mips_rd_ctl(void)
{
    return ejtag_read(EJTAG_CONTROL_IR);
}

BOOL zor_ep_probe_mips_2debug(BOOL flash_ers)
{
    bool try_once_more = false;
    for (;;) {
        if (ejtag25()) (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, ZOR_EP_EJTAG26_MIPS);
        unsigned int ctl = ejtag_read(EJTAG_CONTROL_IR);
        if (ctl & ZOR_EP_EJTAG_CTL_DOZE) say("This Core is in Sleep mode!");
        if (zor_ep_mips_ctl_in_debug(ctl)) return entered("CPU in debug mode !");
        if (zor_ep_mips_ctl_triggered(ctl)) {
            (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, ZOR_EP_DMA16_TRIG);
            return entered("Trig CPU to debug mode !");
        }

        if (ejtag25()) {
            // A break request with polling on.
            (void)ejtag_read(EJTAG_CONTROL_IR);
            (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, ZOR_EP_EJTAG26_MIPS);
            (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_POLL_BREAK);
            zor_ep_probe_sleep(300);
            (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_POLL_SERVE);
            ctl = ejtag_read(EJTAG_CONTROL_IR);
            if (zor_ep_mips_ctl_in_debug(ctl)) return trig_only();
            if (zor_ep_mips_ctl_triggered(ctl)) return trig_only();
            return soft_reset();
        }

        // Older EJTAG: a break request, retried once with a fresh control register.
        if (!flash_ers) {
            std::vector<unsigned int> zeros(128, 0);
            spp_sec_tp sec = {ZOR_EP_PMEM_MAILBOX, zeros.data(), 128, TRUE};
            (void)zor_ep_probe_wr_addr_inc(&sec);
        }
        const unsigned int request =
            try_once_more ? ZOR_EP_PRACC_POLL_SERVE : ZOR_EP_PRACC_POLL_BREAK;
        to_outer_if_inner();
        if (cur().jtag_la_test_after_trig) {
            say("Please set the TMS signal as trigger signal on the LA ...");
            say("Probe will begin polling CPU in 5 seconds ...");
            zor_ep_probe_sleep(5000);
            say("Begin !");
        }
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, request);
        zor_ep_probe_sleep(500);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_POLL_SERVE);
        cur().pracc_ctl = 1;
        ctl = ejtag_read(EJTAG_CONTROL_IR);
        if (zor_ep_mips_ctl_in_debug(ctl)) return trig_only();
        if (zor_ep_mips_ctl_triggered(ctl)) {
            (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DMA16, ZOR_EP_DMA16_TRIG_OLD);
            return trig_only();
        }
        if (try_once_more) {
            zor_ep_glb_printf("EJTAG_CONTROL_IR = 0x%x !\n", ctl);
            say("CPU can't be trigged to debug mode !");
            return 0;
        }
        zor_ep_probe_mips_polling_disa();
        ejtag_ir(EJTAG_CONTROL_IR);
        (void)ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, 0x80249000u);
        (void)ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, 0x80248000u);
        zor_ep_probe_sleep(800);
        try_once_more = true;
    }
}

BOOL zor_ep_probe_mips_in_debug(BOOL flash_ers)
{
    (void)flash_ers;
    const unsigned int ctl = ejtag_read(EJTAG_CONTROL_IR);
    if (!zor_ep_mips_ctl_in_debug(ctl)) return 0;
    to_outer_if_inner();
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_POLL_SERVE);
    cur().run = 0;
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "CPU in debug mode !");
    return 1;
}

// ---- PrAcc polling ----------------------------------------------------------------------------

void zor_ep_probe_mips_polling_en(void)
{
    if (ejtag25()) (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, ZOR_EP_EJTAG26_MIPS);
    const unsigned int ctl = zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    if (ap_inner() && cur().init_times > 0) zor_ep_probe_mips_to_outer_view();
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ctl | ZOR_EP_PRACC_CTL_POLL);
    zor_ep_probe_sleep(1);
}

void zor_ep_probe_mips_polling_disa(void)
{
    const unsigned int ctl = zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ctl & ~ZOR_EP_PRACC_CTL_POLL);
    int i = 0;
    for (; i < ZOR_EP_POLLING_STOP_READS; ++i)
        if (!(zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_BUSY)) break;
    if (i == ZOR_EP_POLLING_STOP_READS) zor_ep_glb_puts("Disable polling failed!");
    zor_ep_probe_sleep(2);
    if (ap_outer() && cur().init_times > 0) zor_ep_probe_mips_to_inner_view();
}

void zor_ep_probe_mips_to_outer_view(void)
{
    const int n = acc_num;
    swap_view(config_temp[n], arm_jtag_ap_conf[n]);
    zor_ep_conf& c = cur();
    c.virtual_jtag_en = 0;
    write_dp_select(c.arm_ap_cur_num);
    c.pracc_ctl = 1;
    const unsigned int mode = zor_ep_probe_rd_reg(ZOR_EP_PREG_PROTOCOL_MODE);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, mode | ZOR_EP_MODE_JTAG_AP);
}

void zor_ep_probe_mips_to_inner_view(void)
{
    const int n = acc_num;
    const unsigned int mode = zor_ep_probe_rd_reg(ZOR_EP_PREG_PROTOCOL_MODE);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, mode & ~ZOR_EP_MODE_JTAG_AP);
    cur().pracc_ctl = 0;
    swap_view(arm_jtag_ap_conf[n], config_temp[n]);
    cur().virtual_jtag_en = 1;
    write_dp_select(arm_jtag_ap_conf[n].arm_ap_cur_num);
}

// ---- fast trigger -----------------------------------------------------------------------------

BOOL zor_ep_probe_mips_fast_trig(BOOL reset_cpu, BOOL reset_per)
{
    const unsigned int gen = config[0].fpga_ver;
    if (!((gen >= 24 && gen <= 31) || gen >= 48)) return 0;
    if (reset_cpu)
        (void)zor_ep_probe_set_reg(
            ZOR_EP_PREG_PRACC_CTL,
            ZOR_EP_PRACC_FAST_CPU |
                (reset_per ? static_cast<unsigned int>(ZOR_EP_PRACC_FAST_PERPH) : 0u));
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, ZOR_EP_CMD_CTL_FAST_TRIG);
    unsigned char st = 0;
    for (int i = 0; i < ZOR_EP_FAST_TRIG_READS; ++i) {
        st = zor_ep_probe_rd_reg(ZOR_EP_PREG_CMD_STU);
        if (st & (ZOR_EP_CMD_STU_FAST_DONE | ZOR_EP_CMD_STU_FAST_DEBUG)) break;
    }
    const unsigned char both = ZOR_EP_CMD_STU_FAST_DONE | ZOR_EP_CMD_STU_FAST_DEBUG;
    if ((st & both) == both) zor_ep_glb_puts("Fast trig success!");
    return 0;
}
