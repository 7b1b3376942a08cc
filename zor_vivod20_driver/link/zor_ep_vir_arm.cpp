// The virtual probe's ARM side: the register map and DAP command engine the probe FPGA offers
// for an ARM JTAG debug port (DPACC instruction 10, APACC 11, a 35-bit data register whose
// bits 2..0 come back as the acknowledge, 2 meaning OK). Selected when the slot's interface
// type is 4; every scan goes out through the software TAP controller.
#include "zor_ep_global.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

unsigned int zor_ep_shift3_high(const unsigned int* d);

namespace {

constexpr unsigned int kDpacc = 10, kApacc = 11;
constexpr unsigned int kDpSelect = 2, kDpRdbuff = 3;
constexpr unsigned int kAckOk = 2;
constexpr int kDapRepeats = 255;

uint8_t byte_of(uint32_t v, unsigned b)
{
    return (uint8_t)(v >> (8 * b));
}
void set_byte(uint32_t& v, unsigned b, uint8_t x)
{
    v = (v & ~(0xFFu << (8 * b))) | (uint32_t)x << (8 * b);
}

}  // namespace

// The transaction block of one DAP access sequence.
typedef struct tap_arm_ctl {
    unsigned int wp_data_in[2];
    unsigned int wp_data_out[2];
    unsigned int wp_data_in_ir;
    uint8_t jt_jtag_ctl1_reg;
    unsigned int jt_spp_ejtag_wr_rd_ext_buf;
    uint8_t jt_spp_cmd_ctl3;
    unsigned int jt_arm_jtag_dp_apsel;
    unsigned int jt_arm_jtag_ap_trn_addr;
    uint8_t jt_arm_jtag_dap_ctl1;
    uint8_t jt_arm_jtag_dap_ctl2;
    unsigned int jt_spp_ejtag_wbuf;
    uint8_t jt_spp_cmd_ctl;
    uint8_t jt_spp_cmd_ctl2;
    uint8_t jt_spp_cmd_stu;
} tap_arm_ctl;

unsigned int zor_ep_shift3_low(const unsigned int* d)
{
    return d[0] & 7u;
}
unsigned long long zor_ep_get_bit(const unsigned int* d, unsigned int n)
{
    const unsigned long long v = (unsigned long long)d[0] | (unsigned long long)d[1] << 32;
    return v & (1ull << (n & 63));
}

namespace {

// One DAP step, repeated while the acknowledge is not OK. False after 256 scans.
bool dap_step(tap_arm_ctl& t, unsigned int ir, unsigned int a, bool read, unsigned int data)
{
    const unsigned long long image =
        (unsigned long long)data << 3 | (unsigned long long)(a & 3) << 1 | (read ? 1u : 0u);
    unsigned int in[2] = {(unsigned int)image, (unsigned int)(image >> 32)};
    unsigned int irv[2] = {ir, 0};
    const unsigned int code = (t.jt_spp_cmd_ctl & 0x40) ? 15 : 79;
    for (int i = 0; i <= kDapRepeats; ++i) {
        (void)zor_ep_tap_task(code, in, t.wp_data_in, irv);
        if (zor_ep_shift3_low(t.wp_data_in) == kAckOk) return true;
    }
    t.jt_spp_cmd_stu = (uint8_t)(((zor_ep_shift3_low(t.wp_data_in) & 3) << 3) | 3);
    return false;
}

void log_ap(const tap_arm_ctl& t, bool read, unsigned int a, unsigned int data)
{
    if (!(t.jt_spp_cmd_ctl & 0x40) || !zor_ep_cur().arm_dap_log_show) return;
    zor_ep_glb_printf("%s", read ? "Read " : "Write ");
    zor_ep_glb_printf("AP address:0x%x,data:0x%08x!\n", a, data);
}

}  // namespace

BOOL zor_ep_tap_arm_ctl_wrapper_task(tap_arm_ctl* arm_ctl)
{
    tap_arm_ctl& t = *arm_ctl;
    const unsigned int mode = t.jt_arm_jtag_dap_ctl2 & 7;
    const bool write = (t.jt_spp_cmd_ctl2 & 0x40) != 0;
    switch (mode) {
        case 3: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr & ~0xFu)) return 1;
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            const unsigned int a = (t.jt_arm_jtag_ap_trn_addr >> 2) & 3;
            log_ap(t, !write, a, t.jt_spp_ejtag_wbuf);
            if (!dap_step(t, kApacc, a, !write, write ? t.jt_spp_ejtag_wbuf : 0)) return 1;
            if (!write && !dap_step(t, kDpacc, kDpRdbuff, true, 0)) return 1;
            t.jt_spp_cmd_stu = write ? 1 : 0x11;
            return 1;
        }
        case 5:
            if (!dap_step(t, kApacc, 0, false, t.jt_spp_ejtag_wbuf)) return 1;
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        case 2: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            unsigned int a, data;
            bool read;
            if (write) {
                const unsigned long long image =
                    (unsigned long long)t.jt_spp_ejtag_wbuf |
                    (unsigned long long)(t.jt_spp_ejtag_wr_rd_ext_buf & 7) << 32;
                read = image & 1;
                a = (unsigned int)(image >> 1) & 3;
                data = (unsigned int)(image >> 3);
            } else {
                read = t.jt_spp_cmd_ctl3 & 1;
                a = (t.jt_spp_cmd_ctl3 >> 1) & 3;
                data = 0;
            }
            log_ap(t, read, a, data);
            if (!dap_step(t, kApacc, a, read, data)) return 1;
            if (!write && !dap_step(t, kDpacc, kDpRdbuff, true, 0)) return 1;
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        }
        case 0: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr + 0x80)) return 1;
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            log_ap(t, false, 1, t.jt_spp_ejtag_wbuf);
            if (!dap_step(t, kApacc, 1, false, t.jt_spp_ejtag_wbuf)) return 1;
            if (!(t.jt_spp_cmd_ctl2 & 1)) {
                if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
                if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr + 0x80)) return 1;
                if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            }
            const unsigned long long want = 1ull << 3 | 1ull << 4 | 1ull << 27;
            for (int i = 0; i <= kDapRepeats; ++i) {
                if (!dap_step(t, kApacc, 2, true, 0)) return 1;
                const unsigned long long got =
                    (unsigned long long)t.wp_data_in[0] | (unsigned long long)t.wp_data_in[1] << 32;
                if ((got & want) == want) break;
            }
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        }
        case 1:
            if (!dap_step(t, kDpacc, t.jt_spp_cmd_ctl3 & 3, t.jt_spp_cmd_ctl3 & 4, 0)) return 1;
            if ((t.jt_spp_cmd_ctl3 & 8) && !dap_step(t, kDpacc, t.jt_spp_cmd_ctl3 & 3, true, 0))
                return 1;
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        default:
            return 1;
    }
}

BOOL zor_ep_tap_arm_ctl_spp2ejtag(arm_probe_regs* probe_regs)
{
    arm_probe_regs& r = *probe_regs;
    if (!(r.spp_ejtag_mode & 1)) return 1;
    const unsigned int cmd = r.arm_jtag_dap_ctl2 & 0xF;
    if (cmd > 4 && cmd != 9 && cmd != 10 && cmd != 12 && cmd != 13) return 1;
    tap_arm_ctl t{};
    t.jt_spp_ejtag_wbuf = r.spp_ejtag_wbuf;
    t.jt_spp_cmd_ctl = r.spp_cmd_ctl;
    t.jt_spp_cmd_ctl2 = r.spp_cmd_ctl2;
    t.jt_spp_cmd_ctl3 = r.spp_cmd_ctl3;
    t.jt_jtag_ctl1_reg = r.jtag_ctl1_reg;
    t.jt_arm_jtag_dp_apsel = r.arm_jtag_dp_apsel;
    t.jt_arm_jtag_ap_trn_addr = r.arm_jtag_ap_trn_addr;
    t.jt_spp_ejtag_wr_rd_ext_buf = r.spp_ejtag_wr_rd_ext_buf;
    t.jt_arm_jtag_dap_ctl1 = r.arm_jtag_dap_ctl1;
    t.jt_arm_jtag_dap_ctl2 = r.arm_jtag_dap_ctl2;
    (void)zor_ep_tap_arm_ctl_wrapper_task(&t);
    r.spp_cmd_stu = t.jt_spp_cmd_stu;
    r.spp_ejtag_rbuf = zor_ep_shift3_high(t.wp_data_in);
    return 1;
}

BOOL zor_ep_vir_polling_cmd(void)
{
    arm_probe_regs& r = tap_reg;
    if ((r.spp_cmd_ctl & 1) && !spp_cmd_ctl0_buf) {
        spp_cmd_ctl0_buf = 1;
        (void)zor_ep_tap_arm_ctl_spp2ejtag(&r);
    } else if (!(r.spp_cmd_ctl & 1)) {
        spp_cmd_ctl0_buf = 0;
        r.spp_cmd_stu &= (uint8_t)~3u;
    }
    return 1;
}

uint8_t zor_ep_vir_arm_reg_read(unsigned int reg)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 13:
            return r.pracc_ctl;
        case 14:
            return r.pracc_stu;
        case 18:
            return zor_ep_vir_tap_num_reg();
        case 19:
            return (uint8_t)((r.rst_reg & 0x1F) | 0x80);
        case 20:
            return r.jtag_ctl1_reg;
        case 22:
            return r.spp_cmd_ctl;
        case 23:
            return r.spp_cmd_ctl2;
        case 24:
        case 25:
        case 26:
        case 27:
            return byte_of(r.spp_ejtag_wbuf, reg - 24);
        case 28:
            return r.jtag_dr_len_set;
        case 29:
            return r.jtag_ir0_len_set;
        case 30:
            return r.jtag_ir1_len_set;
        case 31:
            return r.jtag_ir2_len_set;
        case 36:
        case 37:
        case 38:
        case 39:
            return byte_of(r.spp_ejtag_rbuf, reg - 36);
        case 48:
            return r.spp_cmd_stu;
        case 49:
            return r.tck_divide_reg;
        case 50:
            return ZOR_EP_VIR_FPGA_VER_ARM;
        case 53:
            return r.arm_jtag_dap_ctl1;
        case 54:
            return r.arm_jtag_dap_ctl2;
        case 56:
            return r.spp_cmd_ctl3;
        case 63:
            return r.reg_file_num;
        case 64:
            return (uint8_t)r.spp_ejtag_wr_rd_ext_buf;
        case 65:
            return (uint8_t)(r.spp_ejtag_wr_rd_ext_buf >> 8);
        case 80:
        case 81:
        case 82:
        case 83:
            return byte_of(r.arm_jtag_dp_apsel, reg - 80);
        case 84:
        case 85:
        case 86:
        case 87:
            return byte_of(r.arm_jtag_ap_trn_addr, reg - 84);
        case 90:
        case 91:
        case 92:
        case 93:
            return byte_of(r.load_dump_size, reg - 90);
        case 95:
            return r.jtag_ir3_len_set;
        case 96:
        case 97:
        case 98:
        case 99:
            return byte_of(r.load_dump_off, reg - 96);
        case 100:
            return r.spp_cmd_ctl4;
        case 101:
            return r.spp_ejtag_mode;
        case 102:
        case 103:
        case 104:
        case 105:
            return byte_of(r.arm_jtag_ap_dbg_addr2, reg - 102);
        case 106:
        case 107:
        case 108:
        case 109:
            return byte_of(r.arm_jtag_dp_apsel2, reg - 106);
        case 110:
        case 111:
        case 112:
        case 113:
            return zor_ep_vir_ir_len((int)reg - 110 + 4);
        case 209:
            return r.swj_en;
        default:
            return 0;
    }
}

void zor_ep_vir_arm_reg_write(unsigned int reg, uint8_t v)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 13:
            r.pracc_ctl = v;
            break;
        case 18:
            zor_ep_vir_tap_num_reg() = v;
            break;
        case 19:
            r.rst_reg = v;
            if (v & 0x02)
                (void)zor_ep_tap_reset();
            else if (v & 0x04)
                zor_ep_glb_puts("There is not target reset support for Virtual probe till now !");
            break;
        case 20:
            r.jtag_ctl1_reg = v;
            break;
        case 22:
            r.spp_cmd_ctl = v;
            break;
        case 23:
            r.spp_cmd_ctl2 = v;
            break;
        case 24:
        case 25:
        case 26:
        case 27:
            set_byte(r.spp_ejtag_wbuf, reg - 24, v);
            break;
        case 28:
            r.jtag_dr_len_set = v;
            break;
        case 29:
            r.jtag_ir0_len_set = v;
            break;
        case 30:
            r.jtag_ir1_len_set = v;
            break;
        case 31:
            r.jtag_ir2_len_set = v;
            break;
        case 49:
            r.tck_divide_reg = v;
            break;
        case 53:
            r.arm_jtag_dap_ctl1 = v;
            break;
        case 54:
            r.arm_jtag_dap_ctl2 = v;
            break;
        case 56:
            r.spp_cmd_ctl3 = v;
            break;
        case 63:
            r.reg_file_num = v;
            reg_file_num = v;
            break;
        case 64:
            set_byte(r.spp_ejtag_wr_rd_ext_buf, 0, v);
            break;
        case 65:
            set_byte(r.spp_ejtag_wr_rd_ext_buf, 1, v);
            break;
        case 80:
        case 81:
        case 82:
        case 83:
            set_byte(r.arm_jtag_dp_apsel, reg - 80, v);
            break;
        case 84:
        case 85:
        case 86:
        case 87:
            set_byte(r.arm_jtag_ap_trn_addr, reg - 84, v);
            break;
        case 90:
        case 91:
        case 92:
        case 93:
            set_byte(r.load_dump_size, reg - 90, v);
            break;
        case 95:
            r.jtag_ir3_len_set = v;
            break;
        case 96:
        case 97:
        case 98:
        case 99:
            set_byte(r.load_dump_off, reg - 96, v);
            break;
        case 100:
            r.spp_cmd_ctl4 = v;
            break;
        case 101:
            r.spp_ejtag_mode = v;
            break;
        case 102:
        case 103:
        case 104:
        case 105:
            set_byte(r.arm_jtag_ap_dbg_addr2, reg - 102, v);
            break;
        case 106:
        case 107:
        case 108:
        case 109:
            set_byte(r.arm_jtag_dp_apsel2, reg - 106, v);
            break;
        case 209:
            r.swj_en = v;
            break;
        default:
            break;
    }
}

BOOL zor_ep_vir_arm_init(void)
{
    (void)zor_ep_vir_mips_init();
    tap_reg.jtag_dr_len_set = 34;
    tap_reg.jtag_ir0_len_set = 3;
    tap_reg.spp_ejtag_mode = 1;
    return 1;
}
