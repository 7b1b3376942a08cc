// TAP chain layer (see the header).
#include "zor_ep_probe_tap.h"

#include <cstdio>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"

namespace {

constexpr int kTapDetMaxScans = 128;
constexpr int kPollStopReads = 150;
constexpr unsigned kIrCapture = 1;  // every TAP captures 0b...01
constexpr unsigned kIrMarker = 9;   // shifted through the chain to count the TAPs
// PrAcc control: polling off with ProbTrap clear and ProbEn set; polling on the same way.
constexpr unsigned kPollBits =
    ZOR_EP_PRACC_CTL_POLL | ZOR_EP_PRACC_CTL_PROBTRAP | ZOR_EP_PRACC_CTL_PROBEN;
constexpr unsigned kPollOn = ZOR_EP_PRACC_CTL_POLL | ZOR_EP_PRACC_CTL_PROBEN;
constexpr const char* kErr4 =
    "SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!";
constexpr const char* kErr4Log = "SPP to EJTAG operation time out (error code 4)!\n";

zor_ep_conf& cur()
{
    return config[acc_num];
}

// Counts in 1-based console lines only when the slot shows debug messages.
void show_printf_count(BOOL show, const char* text)
{
    zor_ep_glb_outf(acc_num, show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE,
                    show ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_ASIS, "%s", text);
}

BOOL ir_scan(unsigned code, BOOL write, BOOL update, unsigned* captured)
{
    str_ejtag_wr req{};
    req.reg_num = code;
    req.write = write;
    req.up_or_not = update;
    req.data_ins = FALSE;
    req.wr_buf1 = code;
    if (!zor_ep_probe_spp2ejtag(&req)) return FALSE;
    *captured = req.wr_buf1 & 0x1F;
    return TRUE;
}

// Starts the engine with the command byte already in place and waits for the done bit; 3 then
// 0 on register 22 afterwards. FALSE (message printed) when the wait ran out.
BOOL run_engine(unsigned start)
{
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, start);
    BOOL done = FALSE;
    for (int i = 0; i < ZOR_EP_SCAN_POLL_MAX; ++i) {
        if (zor_ep_probe_rd_reg(ZOR_EP_PREG_CMD_STU) & ZOR_EP_SCAN_DONE) {
            done = TRUE;
            break;
        }
    }
    if (!done) {
        zor_ep_glb_puts2(kErr4, kErr4Log);
        return FALSE;
    }
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
    return TRUE;
}

void set_dr_word(unsigned int word)
{
    for (unsigned i = 0; i < 4; ++i)
        zor_ep_probe_set_reg(ZOR_EP_PREG_WR_BUF11 + i, (word >> (8 * i)) & 0xFF);
}

unsigned int get_rd_word(unsigned n)
{
    unsigned int v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= static_cast<unsigned int>(zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_RD_BUF11 + i)) << (8 * i);
    return v;
}

// DP SELECT value of a slot behind a JTAG access port: the port number in bits 31..24.
void write_dp_select(const zor_ep_conf& c)
{
    unsigned int sel = c.arm_ap_cur_num << 24;
    for (unsigned i = 0; i < 4; ++i)
        zor_ep_probe_set_reg(ZOR_EP_PREG_DP_SELECT + i, (sel >> (8 * i)) & 0xFF);
}

// Stops PrAcc polling: register 13 with bits 0, 2 and 3 cleared and bit 3 set, then waits for
// the busy bit of register 14. Returns whether polling was on.
BOOL polling_stop(void)
{
    unsigned ctl = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    BOOL was_on = (ctl & ZOR_EP_PRACC_CTL_POLL) != 0;
    zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, (ctl & ~kPollBits) | ZOR_EP_PRACC_CTL_PROBEN);
    int i = 0;
    for (; i < kPollStopReads; ++i)
        if (!(zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_BUSY)) break;
    if (i == kPollStopReads) zor_ep_glb_puts2("can't stop polling !", "can't stop polling !\n");
    return was_on;
}

void polling_restore(BOOL was_on)
{
    unsigned ctl = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    if (was_on)
        zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, (ctl & ~kPollBits) | kPollOn);
    else
        zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL,
                             (ctl & ~(ZOR_EP_PRACC_CTL_PROBTRAP | ZOR_EP_PRACC_CTL_PROBEN)) |
                                 ZOR_EP_PRACC_CTL_PROBEN);
}

// Register 18 of bank `bank` (or of bank 0 for an index beyond the count).
void select_tap_in_bank(int cpu_num, unsigned count)
{
    if (cpu_num < 0 || static_cast<unsigned>(cpu_num) >= count) {
        zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);
        zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, (count << 4) & 0xFF);
    } else {
        zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(cpu_num));
        zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM,
                             ((count << 4) + static_cast<unsigned>(cpu_num)) & 0xFF);
    }
}

// Inner (MIPS) view of a JTAG-AP slot to its outer (ARM) view and back.
void to_inner_view(void)
{
    int n = acc_num;
    unsigned mode = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PROTOCOL_MODE);
    zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, mode & ~ZOR_EP_MODE_JTAG_AP);
    int times = config[n].init_times;
    zor_ep_probe_ap_leave_outer();
    config[n].pracc_ctl = 0;
    config[n].init_times = times;
    zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(n));
    write_dp_select(arm_jtag_ap_conf[n]);
}

void to_outer_view(void)
{
    int n = acc_num;
    int times = config[n].init_times;
    zor_ep_probe_ap_enter_outer();
    config[n].pracc_ctl = 1;
    config[n].init_times = times;
    zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(n));
    write_dp_select(config[n]);
    unsigned mode = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PROTOCOL_MODE);
    zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, mode | ZOR_EP_MODE_JTAG_AP);
}

}  // namespace

BOOL zor_ep_probe_tap_det(int* num)
{
    zor_ep_conf& c = cur();
    for (unsigned bank = 0; bank < 4; ++bank) {
        zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, bank);
        zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, 0);
        zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL2, 0);
        zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, 0);
        zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
    }
    zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);

    unsigned got = 0;
    if (!ir_scan(IDCODE, FALSE, FALSE, &got) || got != kIrCapture) {
        zor_ep_glb_printf("Error 1: No tap detected, IDCODE read 0x%x!\n", got);
        fflush(stdout);
        return FALSE;
    }
    int count = 0;
    for (; count < kTapDetMaxScans; ++count) {
        if (!ir_scan(kIrMarker, TRUE, TRUE, &got)) return FALSE;
        if (got == kIrMarker) break;
    }
    if (count > 15) {
        char line[64];
        snprintf(line, sizeof line, "Too many TAPs detected, 0x%x taps!\n",
                 static_cast<unsigned>(count));
        show_printf_count(c.dbg_mes_show, line);
        return FALSE;
    }
    char line[64];
    snprintf(line, sizeof line, "%d TAPs detected!\n", count);
    show_printf_count(c.dbg_mes_show && c.init_times == 0, line);
    for (int i = 0; i < count; ++i)
        if (!ir_scan(IDCODE, TRUE, FALSE, &got)) return FALSE;
    if (count >= 2) {
        for (int i = 0; i < count; ++i) {
            zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(count - 1 - i));
            zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, static_cast<unsigned>((count << 4) + i));
        }
        zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);
    } else {
        zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
    }
    *num = count;
    return TRUE;
}

BOOL zor_ep_probe_tap_get_tap_ir_len(int tap_ir_total_len, unsigned long long tap_ir_value,
                                     int* tap_total_num, int* tap_ir_len)
{
    // The captured path is held in 64 bits: more cannot be split (and shifting past bit 63 is
    // undefined), so a longer path is refused like an over-long chain.
    int lens[64];
    int n = 0;
    BOOL too_many = tap_ir_total_len > 64;
    int start = 0;
    for (int i = 0; !too_many && i < tap_ir_total_len; ++i) {
        if ((tap_ir_value >> i) & 1ull) {
            if (n == 16) {
                too_many = TRUE;
                break;
            }
            lens[n++] = i - start + 1;
            start = i + 1;
        }
    }
    if (too_many) {
        zor_ep_glb_puts2("Too many taps detected ! Probe can't handle it!",
                         "Too many taps detected ! Probe can't handle it!\n");
        return FALSE;
    }
    *tap_total_num = n;
    for (int k = 0; k < n; ++k) {
        tap_ir_len[k] = lens[n - 1 - k] - 1;
        zor_ep_glb_printf("Tap %d IR length = %d;\n", k, lens[n - 1 - k]);
    }
    zor_ep_glb_printf("Total Tap number : %d ; end of IR length discovery!\n", n);
    return TRUE;
}

BOOL zor_ep_probe_tap_para_init(void)
{
    const zor_ep_conf& c = cur();
    zor_ep_pc_dr_tp batch{};
    auto add = [&](unsigned reg, unsigned value) {
        batch.addr[batch.size] = reg;
        batch.data[batch.size] = value & 0xFF;
        ++batch.size;
    };
    add(ZOR_EP_PREG_TAP_NUM, static_cast<unsigned>((c.tap_total_num << 4) + c.tap_num));
    add(ZOR_EP_PREG_JTAG_DR_LEN, static_cast<unsigned>(c.tap_dr_len));
    for (unsigned i = 0; i < 16; ++i)
        add(SPP_JTAG_IR_NUM_LEN[i], static_cast<unsigned>(c.tap_ir_len[i]));
    batch.index = batch.size;
    batch.data_reg = FALSE;
    batch.write = TRUE;
    return zor_ep_pc_dr_reg_wr_all(&batch);
}

BOOL zor_ep_probe_tap_set_mode(void)
{
    zor_ep_conf& c = cur();
    unsigned mode = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PROTOCOL_MODE);
    if (!c.is_8051) {
        BOOL own_bank = c.is_mips && !c.is_arm_jtag_ap && (acc_num == 0 || config[0].is_mips);
        if (!own_bank) zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(acc_num));
        if (c.is_arm_jtag_ap) write_dp_select(c);
    }
    if (c.is_riscv) {
        mode = ZOR_EP_MODE_RISCV;
        c.tap_dr_len = 32;
        // The dmi address width stays as the attach read it from dtmcs (8 until then): a
        // selection after the attach must not give a 7-bit DTM 42-bit dmi scans.
    } else if (c.is_8051) {
        mode = ZOR_EP_MODE_8051;
        c.tap_dr_len = 32;
    } else if (!zor_ep_dbg_cpu_type_is_mips() || (c.is_arm_jtag_ap && !c.virtual_jtag_en)) {
        mode |= ZOR_EP_MODE_ARM_DP;
        mode = c.arm_swd_en ? (mode | ZOR_EP_MODE_SWD) : (mode & ~ZOR_EP_MODE_SWD);
        mode = c.is_armv8_arch ? (mode | ZOR_EP_MODE_ARMV8) : (mode & ~ZOR_EP_MODE_ARMV8);
        BOOL a64 = c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
        mode = a64 ? (mode | ZOR_EP_MODE_AARCH64) : (mode & ~ZOR_EP_MODE_AARCH64);
        c.tap_dr_len = 35;
    } else {
        if (zor_ep_dbg_cpu_type_is_dft())
            mode |= ZOR_EP_MODE_DFT;
        else
            mode = c.arm_swd_en ? (mode | ZOR_EP_MODE_SWD) : (mode & ~ZOR_EP_MODE_SWD);
        c.tap_dr_len = 32;
    }
    zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, mode & 0xFF);
    zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_NUM,
                         (static_cast<unsigned>(c.tap_total_num) * 16 + c.acc_tap_num - 1) & 0xFF);
    zor_ep_probe_set_reg(ZOR_EP_PREG_JTAG_DR_LEN, static_cast<unsigned>(c.tap_dr_len));
    if (c.tap_ir_len_set) {
        c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
        zor_ep_probe_tap_para_init();
    }
    return TRUE;
}

BOOL zor_ep_probe_tap_sel(int cpu_num)
{
    zor_ep_probe_tap_set_mode();
    zor_ep_conf* c = &cur();
    if (c->is_arm_jtag_ap && c->is_mips) {
        BOOL was_on = polling_stop();
        if (!c->virtual_jtag_en && c->init_times > 0) to_inner_view();
        c = &cur();
        unsigned count = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_TAP_NUM) >> 4;
        zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, static_cast<unsigned>(acc_num));
        if (cpu_num >= 0 && static_cast<unsigned>(cpu_num) < count)
            zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM,
                                 ((count << 4) + static_cast<unsigned>(cpu_num)) & 0xFF);
        else
            zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, (count << 4) & 0xFF);
        if (was_on) {
            if (cur().virtual_jtag_en && cur().init_times > 0) to_outer_view();
            unsigned ctl = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_CTL);
            zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, (ctl & ~kPollBits) | kPollOn);
        } else {
            polling_restore(FALSE);
        }
        return TRUE;
    }
    if (!zor_ep_dbg_cpu_type_is_mips()) return TRUE;
    BOOL was_on = polling_stop();
    unsigned count = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_TAP_NUM) >> 4;
    select_tap_in_bank(cpu_num, count);
    polling_restore(was_on);
    return TRUE;
}

BOOL zor_ep_probe_tap_set_ir_dr(const unsigned char* ir_data, unsigned int* dr_data, BOOL rd_wr)
{
    zor_ep_conf& c = cur();
    unsigned ir = ir_data[0];
    BOOL long_dr = c.set_dr_len > 32;
    c.tap_dr_len = !long_dr ? static_cast<int>(c.set_dr_len) : (rd_wr ? 31 : 32);
    c.tap_num = static_cast<int>(c.acc_tap_num) - 1;
    zor_ep_probe_tap_para_init();
    zor_ep_probe_set_reg(ZOR_EP_PREG_DAP_MODE, 0);
    unsigned cmd = ZOR_EP_SCAN_CMD_DR | (rd_wr ? 0u : ZOR_EP_SCAN_CMD_WRITE) |
                   (long_dr ? ZOR_EP_SCAN_CMD_UPDATE : 0u);
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL2, (ir | cmd) & 0xFF);
    zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_IR_NUM, ir);
    set_dr_word(dr_data[0]);
    if (!run_engine(1)) return FALSE;
    if (rd_wr) dr_data[0] = get_rd_word(4);
    if (!long_dr) return TRUE;
    c.tap_dr_len = rd_wr ? 31 : static_cast<int>(c.set_dr_len) - 32;
    zor_ep_probe_tap_para_init();
    zor_ep_probe_set_reg(ZOR_EP_PREG_DAP_MODE, 0);
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL2,
                         (ir | ZOR_EP_SCAN_CMD_DR | (rd_wr ? 0u : ZOR_EP_SCAN_CMD_WRITE)) & 0xFF);
    zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_IR_NUM, ir);
    set_dr_word(dr_data[1]);
    if (!run_engine(0x11)) return FALSE;
    if (rd_wr) dr_data[1] = get_rd_word(3) & 0x3FFFF;
    return TRUE;
}

BOOL zor_ep_probe_tap_cmd_ir_dr(int tap_num, int ir_len, unsigned char ir_data, int dr_len,
                                unsigned int dr_data, BOOL dr_send, BOOL update)
{
    zor_ep_conf& c = cur();
    int entry = static_cast<int>(c.acc_tap_num) - 1;
    if (entry < 0 || entry > 15) entry = 0;
    int kept_ir = c.tap_ir_len[entry], kept_dr = c.tap_dr_len, kept_num = c.tap_num;
    c.tap_ir_len[entry] = ir_len - 1;
    c.tap_dr_len = dr_len;
    c.tap_num = tap_num;
    zor_ep_probe_tap_para_init();
    unsigned cmd = ZOR_EP_SCAN_CMD_WRITE | (dr_send ? ZOR_EP_SCAN_CMD_DR : 0u) |
                   (update ? 0u : ZOR_EP_SCAN_CMD_UPDATE);
    zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL2, (ir_data | cmd) & 0xFF);
    zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_IR_NUM, ir_data);
    set_dr_word(dr_data);
    if (!run_engine(1)) return FALSE;
    c.tap_ir_len[entry] = kept_ir;
    c.tap_dr_len = kept_dr;
    c.tap_num = kept_num;
    zor_ep_probe_tap_para_init();
    return TRUE;
}
