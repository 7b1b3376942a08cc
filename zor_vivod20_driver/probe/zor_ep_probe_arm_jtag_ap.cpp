// JTAG through an ARM JTAG-AP (see the header).
#include "zor_ep_probe_arm_jtag_ap.h"

#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap.h"

BOOL arm_jtag_ap_in_reset = 1;
BOOL arm_jtag_ap_in_ir_no_update = 0;
BOOL arm_jtag_ap_in_dr_no_update = 0;

namespace {

// The results of the AP accesses are not looked at: a failed access shows only in the data.
unsigned int rd(unsigned int ap, unsigned int reg)
{
    unsigned int v = 0;
    (void)zor_ep_probe_arm_ap_reg_acc(ap, reg, &v, false);
    return v;
}
void wr(unsigned int ap, unsigned int reg, unsigned int v)
{
    (void)zor_ep_probe_arm_ap_reg_acc(ap, reg, &v, true);
}

// Byte i of a little-endian word array.
unsigned int byte_at(const unsigned int* w, unsigned int i)
{
    return (w[i / 4] >> (8 * (i % 4))) & 0xFF;
}

BOOL scan(bool dr, unsigned int ap, unsigned int* rd_data, const unsigned int* wr_data,
          unsigned int bits, BOOL wr_rd, BOOL is_update)
{
    if (bits == 0 || bits > ZOR_EP_JTAG_AP_MAX_BITS) {
        // A TDI-TDO packet carries 1 bit or more, and the callers' words hold 64.
        zor_ep_glb_puts("transfer IR bit number is illegal!");
        return 1;
    }
    BOOL& mine = dr ? arm_jtag_ap_in_dr_no_update : arm_jtag_ap_in_ir_no_update;
    BOOL& other = dr ? arm_jtag_ap_in_ir_no_update : arm_jtag_ap_in_dr_no_update;
    const unsigned int csw = rd(ap, ZOR_EP_JTAG_AP_CSW);
    if (other) {
        wr(ap, ZOR_EP_JTAG_AP_BFIFO1, ZOR_EP_JTAG_AP_PAUSE_TO_RTI);
        other = 0;
    }
    unsigned int entry;
    if (arm_jtag_ap_in_reset)
        entry = dr ? ZOR_EP_JTAG_AP_TLR_TO_SHIFT_DR : ZOR_EP_JTAG_AP_TLR_TO_SHIFT_IR;
    else if (mine)
        entry = ZOR_EP_JTAG_AP_PAUSE_TO_SHIFT;
    else
        entry = dr ? ZOR_EP_JTAG_AP_RTI_TO_SHIFT_DR : ZOR_EP_JTAG_AP_RTI_TO_SHIFT_IR;
    wr(ap, ZOR_EP_JTAG_AP_BFIFO1, entry);
    arm_jtag_ap_in_reset = 0;

    const unsigned int header = wr_rd ? ZOR_EP_JTAG_AP_TDI_ONLY : ZOR_EP_JTAG_AP_TDI_TDO;
    const unsigned long long mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    unsigned long long got = 0;
    if (bits <= 6) {
        const unsigned int len = 0x80u | 1u << bits | (wr_data[0] & static_cast<unsigned>(mask));
        wr(ap, ZOR_EP_JTAG_AP_BFIFO1 + 1, header | len << 8);
        if (!wr_rd) got = rd(ap, ZOR_EP_JTAG_AP_BFIFO1) & 0xFF;
    } else {
        wr(ap, ZOR_EP_JTAG_AP_BFIFO1 + 1, header | (bits - 1) << 8);
        const unsigned int bytes = (bits + 7) / 8;
        for (unsigned int at = 0; at < bytes;) {
            const unsigned int n = bytes - at >= 4 ? 4 : bytes - at;
            unsigned int v = 0;
            for (unsigned int k = 0; k < n; ++k) v |= byte_at(wr_data, at + k) << (8 * k);
            const unsigned int fifo = ZOR_EP_JTAG_AP_BFIFO1 + n - 1;
            wr(ap, fifo, v);
            if (!wr_rd) {
                const unsigned long long r = rd(ap, fifo);
                for (unsigned int k = 0; k < n; ++k)
                    got |= ((r >> (8 * k)) & 0xFF) << (8 * (at + k));
            }
            at += n;
        }
    }
    if (!wr_rd) {
        got &= mask;
        rd_data[0] = static_cast<unsigned int>(got);
        if (bits > 32) rd_data[1] = static_cast<unsigned int>(got >> 32);
    }
    if (is_update) {
        wr(ap, ZOR_EP_JTAG_AP_BFIFO1, ZOR_EP_JTAG_AP_PAUSE_TO_SHIFT);
        mine = 0;
    } else {
        wr(ap, ZOR_EP_JTAG_AP_BFIFO1, ZOR_EP_JTAG_AP_EXIT1_TO_PAUSE);
        mine = 1;
    }
    wr(ap, ZOR_EP_JTAG_AP_CSW, csw);
    return 1;
}

}  // namespace

BOOL zor_ep_probe_arm_jtag_ap_dr(unsigned int ap_num, unsigned int jtag_ap_sel,
                                 unsigned int* rd_data, const unsigned int* wr_data,
                                 unsigned int bit_num, BOOL wr_rd, BOOL is_update)
{
    (void)jtag_ap_sel;
    return scan(true, ap_num, rd_data, wr_data, bit_num, wr_rd, is_update);
}

BOOL zor_ep_probe_arm_jtag_ap_ir(unsigned int ap_num, unsigned int jtag_ap_sel,
                                 unsigned int* rd_data, const unsigned int* wr_data,
                                 unsigned int bit_num, BOOL wr_rd, BOOL is_update)
{
    (void)jtag_ap_sel;
    return scan(false, ap_num, rd_data, wr_data, bit_num, wr_rd, is_update);
}

BOOL zor_ep_probe_arm_jtag_ap_jtag_rst(unsigned int ap_num, unsigned int jtag_ap_sel)
{
    (void)jtag_ap_sel;
    const unsigned int c = rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    wr(ap_num, ZOR_EP_JTAG_AP_CSW, c | ZOR_EP_JTAG_AP_TRST_OUT);
    wr(ap_num, ZOR_EP_JTAG_AP_BFIFO1, ZOR_EP_JTAG_AP_TO_TLR);
    (void)rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    wr(ap_num, ZOR_EP_JTAG_AP_CSW, c & ~ZOR_EP_JTAG_AP_TRST_OUT);
    (void)rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    wr(ap_num, ZOR_EP_JTAG_AP_BFIFO1, ZOR_EP_JTAG_AP_TO_TLR);
    (void)rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    bool empty = false;
    for (int i = 0; i < ZOR_EP_JTAG_AP_RESET_POLLS && !empty; ++i)
        empty = (rd(ap_num, ZOR_EP_JTAG_AP_CSW) & ZOR_EP_JTAG_AP_WFIFOCNT) == 0;
    arm_jtag_ap_in_reset = 1;
    zor_ep_glb_puts(empty ? "\tSucceed to complete TRST Reset logic!"
                          : "\tCan not complete TRST Reset logic!");
    return 1;
}

BOOL zor_ep_probe_arm_jtag_ap_scan_ir(unsigned int ap_num, unsigned int jtag_ap_sel)
{
    const unsigned int csw = rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    if (csw & (ZOR_EP_JTAG_AP_WFIFOCNT | ZOR_EP_JTAG_AP_SERACTV))
        zor_ep_glb_printf(
            "ARM JTAG AP PSEL Reg can Only be writen When Inactive & WFIFOCNT  = 0, Now CSW Reg "
            "= 0x%08x!\n",
            csw);
    unsigned int port_csw[8];
    for (unsigned int p = 0; p < 8; ++p) {
        wr(ap_num, ZOR_EP_JTAG_AP_PORTSEL, 1u << p);
        port_csw[p] = rd(ap_num, ZOR_EP_JTAG_AP_CSW);
    }
    const unsigned int want = config[acc_num].arm_jtag_ap_port_num;
    for (unsigned int p = 0; p < 8; ++p) {
        if (!(port_csw[p] & ZOR_EP_JTAG_AP_PORTCONNECTED)) continue;
        if (p == want) {
            zor_ep_glb_printf("\tPORT N = %d is CONNECTED!\n", p);
            wr(ap_num, ZOR_EP_JTAG_AP_PORTSEL, 1u << p);
            return zor_ep_probe_arm_jtag_ap_jtag_rst(ap_num, jtag_ap_sel);
        }
        zor_ep_glb_printf("\tPORT N = %d Can be Connected!\n", p);
    }
    zor_ep_glb_printf(
        "\tPlease check your setting:ARM_JTAG_AP_PORT_NUM in your cfg!\tPlease select another "
        "PORT number!\n");
    return 1;
}

const zor_ep_vir_jtag_ap_ops zor_ep_probe_arm_jtag_ap_ops = {
    zor_ep_probe_arm_jtag_ap_dr,
    zor_ep_probe_arm_jtag_ap_ir,
    zor_ep_probe_arm_jtag_ap_jtag_rst,
};
