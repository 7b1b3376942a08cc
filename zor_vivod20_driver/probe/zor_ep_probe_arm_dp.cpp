// ARM debug port through the probe's DAP engine (see the header).
#include "zor_ep_probe_arm_dp.h"

#include <cstdio>
#include <string>

#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"
#include "zor_ep_probe_tap.h"

namespace {

#define ZOR_EP_DAP_REQ_REG 56u  // register 56: the DAP request

zor_ep_conf& cur()
{
    return config[acc_num];
}

using zor_ep_arm_batch::add;
using zor_ep_arm_batch::add_word;

// The engine stopped after a command: 22 = 3, 22 = 0 and, in DP-register mode, 54 = 0.
void stop_queue(zor_ep_pc_dr_tp& b, bool mode)
{
    add(b, ZOR_EP_PREG_CMD_CTL, 3);
    add(b, ZOR_EP_PREG_CMD_CTL, 0);
    if (mode) add(b, ZOR_EP_PREG_DAP_MODE, 0);
}

// The queue sent with the status read, then the wait for the done bit. *polls = the further
// status reads.
unsigned char start_and_wait(zor_ep_pc_dr_tp& b, bool write, int* polls)
{
    spp_sec_tp none = {0xFF20A000u, nullptr, 0, 1};
    unsigned char st = zor_ep_pc_dr_wr_sel(&none, &b, ZOR_EP_PREG_CMD_STU);
    const int bound = write ? ZOR_EP_ARM_DP_WRITE_POLLS : ZOR_EP_ARM_DP_READ_POLLS;
    int n = 0;
    for (; n < bound && !(st & ZOR_EP_SCAN_DONE); ++n)
        st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
    *polls = n;
    return st;
}

// The stop queue, for a read with registers 36..39 read back.
unsigned int stop_and_read(zor_ep_pc_dr_tp& b)
{
    spp_sec_tp none = {0xFF20A000u, nullptr, 0, 1};
    unsigned char w[4] = {};
    (void)zor_ep_pc_dr_wr_sel2(&none, &b, ZOR_EP_PREG_RD_BUF11, 4, w);
    return zor_ep_glb_char2uint(w);
}

unsigned int read_back(void)
{
    unsigned char w[4] = {};
    (void)zor_ep_pc_dr_reg_rd_burst(ZOR_EP_PREG_RD_BUF11, w, 4);
    return zor_ep_glb_char2uint(w);
}

BOOL regs_acc(unsigned int reg_num, BOOL wr, unsigned int* buf, unsigned int* ack_buf,
              BOOL wr_rd_back, unsigned int port_bit)
{
    zor_ep_conf& c = cur();
    if (reg_num >= 4 && !c.arm_swd_en) {
        zor_ep_glb_puts("ARM DAP DP register number can't be large than 4!");
        return 0;
    }
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_DP);
    add(b, ZOR_EP_DAP_REQ_REG, (reg_num << 1) | port_bit | (wr ? 0u : 1u));
    add(b, ZOR_EP_PREG_TAP_IR_NUM, reg_num);
    add(b, ZOR_EP_PREG_JTAG_DR_LEN, 35);
    if (wr) {
        add(b, ZOR_EP_PREG_CMD_CTL2, 0xC0);
        add_word(b, ZOR_EP_PREG_WR_BUF11, *buf);
    } else {
        add_word(b, ZOR_EP_PREG_WR_BUF11, *buf);
        add(b, ZOR_EP_PREG_CMD_CTL2, 0x80);
    }
    add(b, ZOR_EP_PREG_CMD_CTL, 1);
    int polls = 0;
    const unsigned char st = start_and_wait(b, wr != 0, &polls);
    zor_ep_pc_dr_tp stop{};
    stop_queue(stop, true);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("Access DP register failed!");
        // The engine is left idle all the same: a failed command must not hold it.
        (void)zor_ep_pc_dr_reg_wr_all(&stop);
        return 0;
    }
    if (wr) {
        (void)zor_ep_pc_dr_reg_wr_all(&stop);
        if (wr_rd_back) *buf = read_back();
    } else {
        *buf = stop_and_read(stop);
    }
    *ack_buf = (st >> 3) & 7;
    if (!(st & ZOR_EP_SCAN_DONE)) {
        // A write whose done bit never comes is taken as done, but said.
        zor_ep_probe_msg2("dp reg access timeout (error code 8)!",
                          "dp reg access timeout (error code 8)!\n");
        if (polls == ZOR_EP_ARM_DP_READ_POLLS) return 0;
    }
    return 1;
}

}  // namespace

unsigned int zor_ep_probe_arm_ir_dr_len(unsigned int ir)
{
    switch (ir) {
        case ZOR_EP_ARM_IR_ABORT:
        case ZOR_EP_ARM_IR_DPACC:
        case ZOR_EP_ARM_IR_APACC:
            return 35;
        case ZOR_EP_ARM_IR_BYPASS:
            return 1;
        default:
            return 32;
    }
}

BOOL zor_ep_probe_arm_dap_set_reg(int reg_num, unsigned int* buf)
{
    str_ejtag_init r{};
    r.write = r.data_ins = r.up_or_not = 1;
    r.reg_num = static_cast<unsigned int>(reg_num);
    r.spp_dr_len = static_cast<unsigned char>(zor_ep_probe_arm_ir_dr_len(r.reg_num));
    r.wr_buf1 = buf[0];
    r.wr_buf2 = buf[1];
    (void)zor_ep_probe_tap_arm_acc(&r, 1);
    return 1;
}

BOOL zor_ep_probe_arm_dap_get_reg(int reg_num, unsigned int* buf, unsigned int* buf1)
{
    unsigned int data = buf[0], ack = 0;
    if (reg_num == ZOR_EP_ARM_IR_DPACC) {
        (void)zor_ep_probe_arm_dp_get_reg(static_cast<int>(buf[0]), &data, &ack);
    } else if (reg_num == ZOR_EP_ARM_IR_APACC) {
        (void)zor_ep_probe_arm_ap_get_reg(static_cast<int>(buf[0]), &data, &ack);
    } else {
        str_ejtag_init r{};
        r.data_ins = r.up_or_not = 1;
        r.reg_num = static_cast<unsigned int>(reg_num);
        r.spp_dr_len = static_cast<unsigned char>(zor_ep_probe_arm_ir_dr_len(r.reg_num));
        r.wr_buf1 = buf[0];
        r.wr_buf2 = buf[1];
        (void)zor_ep_probe_tap_arm_acc(&r, 1);
        data = r.wr_buf1;
        ack = r.wr_buf2;
    }
    buf[0] = data;
    *buf1 = ack;
    return 1;
}

BOOL zor_ep_probe_arm_dp_regs_acc(unsigned int reg_num, BOOL wr, unsigned int* buf,
                                  unsigned int* ack_buf, BOOL wr_rd_back)
{
    return regs_acc(reg_num, wr, buf, ack_buf, wr_rd_back, 8);
}

BOOL zor_ep_probe_arm_ap_regs_acc(unsigned int reg_num, BOOL wr, unsigned int* buf,
                                  unsigned int* ack_buf, BOOL wr_rd_back)
{
    return regs_acc(reg_num, wr, buf, ack_buf, wr_rd_back, 16);
}

BOOL zor_ep_probe_arm_dp_set_reg(unsigned int reg_num, unsigned int* buf)
{
    if (reg_num > 3 && !cur().arm_swd_en) {
        zor_ep_glb_puts("Illegal DAP register number!");
        return 0;
    }
    unsigned int ack = 0;
    return zor_ep_probe_arm_dp_regs_acc(reg_num, 1, buf, &ack, 0);
}

BOOL zor_ep_probe_arm_dp_get_reg(int reg_num, unsigned int* buf, unsigned int* ack_buf)
{
    if (reg_num < 0 || reg_num >= 4) {
        zor_ep_glb_puts("Illegal DAP register number!");
        return 0;
    }
    return zor_ep_probe_arm_dp_regs_acc(static_cast<unsigned int>(reg_num), 0, buf, ack_buf, 0);
}

BOOL zor_ep_probe_arm_ap_set_reg(unsigned int reg_num, unsigned int* buf)
{
    if (reg_num > 3 && !cur().arm_swd_en) {
        zor_ep_glb_puts("Illegal DAP register number!");
        return 0;
    }
    unsigned int ack = 0;
    return zor_ep_probe_arm_ap_regs_acc(reg_num, 1, buf, &ack, 0);
}

BOOL zor_ep_probe_arm_ap_get_reg(int reg_num, unsigned int* buf, unsigned int* ack_buf)
{
    if (reg_num < 0 || reg_num >= 4) {
        zor_ep_glb_puts("Illegal DAP register number!");
        return 0;
    }
    return zor_ep_probe_arm_ap_regs_acc(static_cast<unsigned int>(reg_num), 0, buf, ack_buf, 0);
}

BOOL zor_ep_probe_arm_dp_reg_acc(str_ejtag_init* r, int updata_dr_len)
{
    if (r->reg_num >= 256) {
        zor_ep_glb_puts("ARM DAP DP register number can't be large than 4!");
        return 0;
    }
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_DP);
    add(b, ZOR_EP_PREG_TAP_IR_NUM, r->reg_num);
    if (updata_dr_len) add(b, ZOR_EP_PREG_JTAG_DR_LEN, r->spp_dr_len);
    if (r->write) {
        add(b, ZOR_EP_PREG_CMD_CTL2, r->data_ins ? 0xE0u : 0x60u);
        add_word(b, ZOR_EP_PREG_WR_BUF11, r->wr_buf1);
        if (r->data_ins) add(b, ZOR_EP_PREG_WR_HIGH, r->wr_buf2);
    } else {
        add_word(b, ZOR_EP_PREG_WR_BUF11, r->wr_buf1);
        add(b, ZOR_EP_PREG_WR_HIGH, 0);
        add(b, ZOR_EP_PREG_CMD_CTL2, r->data_ins ? 0xA0u : 0x20u);
    }
    add(b, ZOR_EP_PREG_CMD_CTL, 1);
    int polls = 0;
    const unsigned char st = start_and_wait(b, r->write != 0, &polls);
    r->spp_cmd_stu = st;
    zor_ep_pc_dr_tp stop{};
    stop_queue(stop, true);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("Access DP register failed!");
        (void)zor_ep_pc_dr_reg_wr_all(&stop);
        return 0;
    }
    if (r->write) {
        (void)zor_ep_pc_dr_reg_wr_all(&stop);
        if (r->wr_rd_back) r->wr_buf1 = read_back();
    } else {
        r->wr_buf1 = stop_and_read(stop);
    }
    r->wr_buf2 = (st >> 3) & 7;
    if (polls == ZOR_EP_ARM_DP_READ_POLLS) {
        zor_ep_probe_msg2("arm dp reg acc timeout(not EJTAG ALL IR) (error code 8)!",
                          "arm dp reg acc timeout(not EJTAG ALL IR) (error code 8)!\n");
        return 0;
    }
    return 1;
}

BOOL zor_ep_probe_arm_dp_clr_err(void)
{
    zor_ep_conf& c = cur();
    unsigned int ctrl = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &ctrl, &ack);
    if (!(ctrl & ZOR_EP_ARM_DP_STICKY)) return 1;
    if (c.arm_swd_en) {
        unsigned int v = 1;
        (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_DPIDR, &v);
        v = 0x1E;
        (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_DPIDR, &v);
    } else {
        unsigned int v = ctrl | ZOR_EP_ARM_DP_STICKY | (c.arm_overrun_det ? 1u : 0u);
        (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    }
    return 1;
}

namespace {

// Up to 50 reads of CTRL/STAT, 10 ms apart, until `bit`; the last value read in *last.
bool wait_ctrl(unsigned int bit, unsigned int* last)
{
    for (int i = 0; i < 50; ++i) {
        unsigned int ack = 0;
        (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, last, &ack);
        zor_ep_glb_sleep(10);
        if (*last & bit) return true;
    }
    return false;
}

void report(bool ok, const char* good, const char* bad)
{
    if (ok) {
        zor_ep_glb_puts(good);
    } else {
        const std::string log = std::string(bad) + "\n";
        zor_ep_probe_msg2(bad, log.c_str());
    }
}

}  // namespace

BOOL zor_ep_probe_arm_dp_init(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_arm_dp_clr_err();
    unsigned int id = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_DPIDR, &id, &ack);
    zor_ep_glb_printf("ARM DAP Debug Port DPIDR is 0x%x;\n", id);
    c.dp_version = static_cast<unsigned char>((id >> 12) & 0xF);
    char line[64];
    std::snprintf(line, sizeof line, "ARM DAP Debug Port(DP) ID is 0x%x;\n", id);
    zor_ep_probe_log(line);

    const unsigned int od = c.arm_overrun_det ? 1u : 0u;
    unsigned int v = ZOR_EP_ARM_DP_PWRUP | od;
    c.arm_dp_ctrl = v;
    (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    unsigned int last = 0;
    report(wait_ctrl(1u << 29, &last), "Check DEBUG power up status succeseed!",
           "Check DEBUG power up status failed!");
    report(wait_ctrl(1u << 31, &last), "Check SYSTEM power up status succeseed!",
           "Check SYSTEM power up status failed!");
    zor_ep_glb_printf("DP CTRL = 0x%08x!\n", last);
    c.arm_dp_ctrl = ZOR_EP_ARM_DP_PWRUP | od;

    v = ZOR_EP_ARM_DP_PWRUP | ZOR_EP_ARM_DP_DBGRST | od;
    (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    report(wait_ctrl(1u << 27, &last), "Check DEBUG Reset succeseed!", "Check DEBUG Reset failed!");
    v = ZOR_EP_ARM_DP_PWRUP | od;
    (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    return 1;
}

BOOL zor_ep_probe_arm_dp_get_reg_all(int reg_num, unsigned int* buf)
{
    (void)reg_num;
    (void)buf;
    zor_ep_conf& c = cur();
    for (int r = 0; r < 4; ++r) {
        unsigned int v = 0, ack = 0;
        (void)zor_ep_probe_arm_dp_get_reg(r, &v, &ack);
        if (ack == ZOR_EP_ARM_ACK_OK && r == ZOR_EP_ARM_DP_CTRL) c.arm_dp_ctrl = v;
        if (ack == ZOR_EP_ARM_ACK_OK && r == ZOR_EP_ARM_DP_SELECT) c.arm_dp_apsel = v;
    }
    return 1;
}

BOOL zor_ep_probe_arm_dp_ack_polling(void)
{
    for (int i = 0; i < 20; ++i) {
        unsigned int v = 0, ack = 0;
        (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_RDBUFF, &v, &ack);
        if (ack == ZOR_EP_ARM_ACK_OK) return 1;
        if (ack == ZOR_EP_ARM_ACK_WAIT) {
            zor_ep_glb_printf("Polling ACK failed! get 0x%x;\n", ack);
            return 0;
        }
    }
    return 0;
}

BOOL zor_ep_probe_arm_dp_dbg_rst(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &v, &ack);
    v |= ZOR_EP_ARM_DP_DBGRST;
    c.arm_dp_ctrl = v;
    (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    c.arm_dp_ctrl = 0x32u | (c.arm_overrun_det ? 1u : 0u);
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &v, &ack);
    v = (v | c.arm_dp_ctrl) & ~ZOR_EP_ARM_DP_DBGRST;
    (void)zor_ep_probe_arm_dp_set_reg(ZOR_EP_ARM_DP_CTRL, &v);
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &v, &ack);
    c.arm_dp_ctrl = 0;
    return 1;
}

BOOL zor_ep_probe_arm_dp_ack_err(int ack, int i)
{
    if (ack != 1 && ack != 2) {
        zor_ep_glb_printf("ACK check error ,ack = 0x%x!\n", static_cast<unsigned int>(ack));
        return 0;
    }
    if (i == 10) {
        zor_ep_glb_puts("ARM DAP check fail,(ack = wait) time out!");
        return 0;
    }
    return 1;
}

BOOL zor_ep_probe_arm_dap_chk(int tap_total_num, int tap_acc_num)
{
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_NUM,
                               static_cast<unsigned int>((tap_total_num << 4) + tap_acc_num));
    for (unsigned int ir = 0; ir < 16; ++ir) {
        if (ir != ZOR_EP_ARM_IR_ABORT && ir != ZOR_EP_ARM_IR_DPACC && ir != ZOR_EP_ARM_IR_APACC &&
            ir != ZOR_EP_ARM_IR_IDCODE && ir != ZOR_EP_ARM_IR_BYPASS)
            continue;
        str_ejtag_init r{};
        r.data_ins = r.up_or_not = 1;
        r.reg_num = ir;
        r.spp_dr_len = static_cast<unsigned char>(zor_ep_probe_arm_ir_dr_len(ir));
        (void)zor_ep_probe_tap_arm_acc(&r, 1);
        if ((ir == ZOR_EP_ARM_IR_DPACC || ir == ZOR_EP_ARM_IR_APACC) &&
            r.wr_buf2 != ZOR_EP_ARM_ACK_OK) {
            zor_ep_glb_printf("%sACK check error!\n",
                              ir == ZOR_EP_ARM_IR_DPACC ? "DPACC " : "APACC ");
            if (r.wr_buf2 == ZOR_EP_ARM_ACK_WAIT) zor_ep_glb_puts("This is a WAIT ACK!");
        }
    }
    zor_ep_probe_msg2("Read DAP register ok!", "Read DAP register ok!\n");
    return 1;
}

// ---- IR discovery ----------------------------------------------------------------------------

int zor_ep_probe_arm_ir_split(unsigned long long capture, int* lens, int max,
                              unsigned long long* rest)
{
    int n = 0;
    int bits = 64;  // what is left of the capture
    for (int step = 0; step < 64 && bits > 0; ++step) {
        if ((capture & 0x1Full) == 0x1Full && bits >= 5) break;
        if (!(capture & 1ull)) {
            capture >>= 1;
            --bits;
            continue;
        }
        if (n == max) break;
        int len = 1;
        while (len < bits && !((capture >> len) & 1ull)) ++len;
        lens[n++] = len;
        capture = len >= 64 ? 0 : capture >> len;
        bits -= len;
    }
    if (rest) *rest = capture;
    return n;
}

namespace {

void print_lens(const int* lens, int n)
{
    for (int k = 0; k < n; ++k) zor_ep_glb_printf("%d,", lens[k]);
}

}  // namespace

int zor_ep_probe_arm_ir_fallback_report(unsigned long long capture, int* tap_ir_len)
{
    int lens[16] = {};
    unsigned long long rest = 0;
    const int n = zor_ep_probe_arm_ir_split(capture, lens, 16, &rest);
    for (int k = 0; k < 16; ++k) tap_ir_len[k] = k < n ? lens[k] - 1 : 0;
    unsigned long long shown = capture;
    if (n == 0) {
        zor_ep_probe_msg2("Can't discovery the IR length!", "Can't discovery the IR length!\n");
        shown = rest;
    } else {
        zor_ep_glb_printf("Scan ir Data = 0x%08x%08x!\n", static_cast<unsigned int>(capture >> 32),
                          static_cast<unsigned int>(capture));
        zor_ep_glb_printf("Thers are %d TAPS in This EJTAG:\n", n);
        int t = -1;
        for (int k = 0; k < n; ++k) {
            zor_ep_glb_printf("TAP %d IR Length: %d!\n", k + 1, lens[k]);
            if (lens[k] == 1) t = k;
        }
        if (t >= 0) {
            if (t > 0) {
                int alt[16];
                for (int k = 0; k < n; ++k) alt[k] = lens[k];
                --alt[t - 1];
                ++alt[t];
                zor_ep_glb_printf(
                    "Please Add the FOLLOWING option into cfg file: \n\tTAP_IR_LEN = (");
                print_lens(alt, n);
                zor_ep_glb_printf(");");
            }
            if (t + 1 < n && lens[t + 1] > 0) {
                int alt[16];
                for (int k = 0; k < n; ++k) alt[k] = lens[k];
                --alt[t + 1];
                ++alt[t];
                zor_ep_glb_printf("OR :");
                zor_ep_glb_printf("\n\tTAP_IR_LEN = (");
                print_lens(alt, n);
                zor_ep_glb_printf(");");
            }
            zor_ep_glb_printf("\n");
        } else {
            zor_ep_glb_printf(
                "Please Add this option into cfg file: \n\tTAP_IR_LEN = "
                "(%d,%d,%d,%d,%d,%d,%d,%d);\n",
                lens[0], lens[1], lens[2], lens[3], lens[4], lens[5], lens[6], lens[7]);
        }
    }
    if (shown == 0)
        zor_ep_glb_puts("TDO is always LOW, please check the JTAG connect!");
    else
        zor_ep_glb_printf("Scan ir Data = 0x%08x%08x!\n", static_cast<unsigned int>(shown >> 32),
                          static_cast<unsigned int>(shown));
    return n;
}

namespace {

// One bit through the one-bit instruction path: the bit that left TDO.
unsigned int shift_bit(unsigned int bit)
{
    str_ejtag_wr w{};
    w.write = 1;
    w.reg_num = bit;
    (void)zor_ep_probe_tap_fast_spp2ejtag(&w);
    return config[0].fpga_ver > 31 ? (w.rd_buf1 >> 31) & 1u : w.rd_buf1 & 1u;
}

// One marker pass: the step at which the marker came back, or -1 within 1024 steps.
int marker_pass(unsigned int marker, bool clear_at_63, unsigned long long* acc)
{
    *acc = 0;
    for (int i = 0; i < 1024; ++i) {
        const unsigned int in = i < 3 ? (marker >> (2 - i)) & 1u : 0u;
        *acc = (*acc << 1) | shift_bit(in);
        if (clear_at_63 && i == 63) *acc = 0;
        if (i >= 2 && (*acc & 7ull) == marker) return i;
    }
    return -1;
}

// The endless pass for measuring the signals.
void always_on_pass(unsigned int marker)
{
    unsigned long long acc = 0;
    unsigned int counter = 0;
    acc = (acc << 1) | shift_bit((marker >> 2) & 1u);
    for (int k = 0; k < 40; ++k) acc = (acc << 1) | shift_bit((marker >> 1) & 1u);
    acc = (acc << 1) | shift_bit(marker & 1u);
    for (;;) {
        for (int b = 2; b >= 0; --b) {
            acc = (acc << 1) | shift_bit((marker >> b) & 1u);
            if (b == 2)
                zor_ep_glb_printf("%d:Get 3-bit:%d%d%d!\n", counter++,
                                  static_cast<int>((acc >> 2) & 1),
                                  static_cast<int>((acc >> 1) & 1), static_cast<int>(acc & 1));
        }
    }
}

// The capture pattern of the chain split into TAPs, with the TAP_IR_LEN to configure.
void fallback_split(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_rst_jtag();
    c.tap_ir_len[0] = 31;
    for (int k = 1; k < 8; ++k) c.tap_ir_len[k] = 0;
    (void)zor_ep_probe_tap_para_init();
    unsigned long long capture = 0;
    for (int s = 0; s < 2; ++s) {
        str_ejtag_wr w{};
        w.write = 1;
        w.reg_num = 0x1F;
        (void)zor_ep_probe_tap_fast_spp2ejtag(&w);
        capture |= static_cast<unsigned long long>(w.rd_buf1) << (32 * s);
    }
    (void)zor_ep_probe_arm_ir_fallback_report(capture, c.tap_ir_len);
}

}  // namespace

BOOL zor_ep_probe_arm_tap_ir_discover(int* tap_total_num, int* tap_ir_len)
{
    zor_ep_conf& c = cur();
    if (c.is_mips && c.arm_swd_en) (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PROTOCOL_MODE, 2);
    c.tap_total_num = 1;
    c.tap_num = 0;
    c.tap_dr_len = 32;
    for (int k = 0; k < 8; ++k) c.tap_ir_len[k] = 0;
    (void)zor_ep_probe_tap_para_init();
    (void)zor_ep_probe_rst_jtag();
    zor_ep_probe_msg2("Begin to discovery IR length!", "Begin to discovery IR length!\n");

    if (c.ir_scan_always_on) always_on_pass(5);
    unsigned long long acc1 = 0, acc2 = 0;
    const int i = marker_pass(5, true, &acc1);
    if (i < 0) {
        fallback_split();
        return 0;
    }
    const int l1 = i - 2;
    (void)zor_ep_probe_rst_jtag();
    const int j = marker_pass(6, false, &acc2);
    const int l2 = j < 0 ? -1 : j - 2;
    (void)zor_ep_probe_rst_jtag();
    zor_ep_glb_sleep(200);
    zor_ep_glb_printf(
        "\tIR total length at 1st time : %d, IRData = 0x%08x; \n\tIR total length at 2nd time : "
        "%d, IRData = 0x%08x;\n",
        l1, static_cast<unsigned int>(acc1), l2, static_cast<unsigned int>(acc2));
    if (l2 != l1) {
        zor_ep_glb_printf(
            "Can not discovery tap: IR total length : %d, but Scan length at second time: %d ;\n",
            l1, l2);
        zor_ep_glb_puts("JTAG signals Stability Check Failed!\nPlease Check JTAG connection!");
        zor_ep_glb_puts("Do you use 2.5V Probe to connect 3.3V Target Board by wire jumper?...");
        char line[96];
        std::snprintf(line, sizeof line, "Can not discovery tap: IR total length : %d ;\n", l1);
        zor_ep_probe_log(line);
        return 0;
    }
    if (!zor_ep_probe_tap_get_tap_ir_len(l1, acc1 >> 3, tap_total_num, tap_ir_len)) return 0;
    char line[64];
    std::snprintf(line, sizeof line, "Find tap IR total length : %d ;\n", l1);
    zor_ep_glb_printf("%s", line);
    zor_ep_probe_log(line);
    return 1;
}

BOOL zor_ep_probe_tap_ir_len_discovery(void)
{
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
    str_ejtag_init r{};
    r.up_or_not = 1;
    r.reg_num = 0;
    r.spp_dr_len = 32;
    (void)zor_ep_probe_tap_arm_acc(&r, 1);
    str_ejtag_init w{};
    w.write = 1;
    w.reg_num = 255;
    w.spp_dr_len = 32;
    w.wr_buf1 = 0x0FFFFFFF;
    (void)zor_ep_probe_tap_arm_acc(&w, 1);
    return 1;
}
