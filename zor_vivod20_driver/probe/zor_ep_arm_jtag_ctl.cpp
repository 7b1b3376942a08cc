// ARM TAP access: one scan of the selected TAP per request.
#include "zor_ep_arm_jtag_ctl.h"

#include "zor_ep_conf.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_msg.h"

namespace {

enum : unsigned int {
    kIrCode = 20,
    kCmdCtl = 22,
    kCmdByte = 23,
    kWrBuf = 24,
    kDrLen = 28,
    kRdBuf = 36,
    kStatus = 48,
    kWrHigh = 64,
};

void add(zor_ep_pc_dr_tp* b, unsigned int reg, unsigned int value)
{
    b->addr[b->size] = reg;
    b->data[b->size] = value & 0xFF;
    ++b->size;
    b->index = b->size;
}

void add_word(zor_ep_pc_dr_tp* b, unsigned int first, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i) add(b, first + i, value >> (8 * i));
}

unsigned char cmd_byte(const str_ejtag_init* r)
{
    unsigned int c = r->data_ins ? 0x80u : 0x00u;
    if (r->up_or_not) c |= 0x20;
    if (r->write) c |= 0x40;
    return (unsigned char)c;
}

}  // namespace

BOOL zor_ep_probe_tap_arm_acc(str_ejtag_init* req, int updata_dr_len)
{
    if (req->reg_num >= 256) return 0;
    zor_ep_pc_dr_tp batch = {};
    add(&batch, kIrCode, req->reg_num);
    if (updata_dr_len) add(&batch, kDrLen, req->spp_dr_len);
    if (req->write) {
        add(&batch, kCmdByte, cmd_byte(req));
        add_word(&batch, kWrBuf, req->wr_buf1);
        if (req->data_ins) add(&batch, kWrHigh, req->wr_buf2);
    } else {
        add_word(&batch, kWrBuf, req->wr_buf1);
        add(&batch, kWrHigh, 0);
        add(&batch, kCmdByte, cmd_byte(req));
    }
    add(&batch, kCmdCtl, (req->directly ? 0x21u : 0x01u) | (req->no_idle ? 0x40u : 0u));

    spp_sec_tp none = {0, nullptr, 0, 1};
    unsigned char st = zor_ep_pc_dr_wr_sel(&none, &batch, kStatus);
    const int bound = req->write ? ZOR_EP_TAP_ARM_WRITE_POLLS : ZOR_EP_TAP_ARM_READ_POLLS;
    for (int i = 0; i < bound && !(st & 1); ++i) st = zor_ep_pc_dr_rd_reg(kStatus);
    const bool done = (st & 1) != 0;

    if (!done && !req->write)
        zor_ep_probe_msg2("tap arm acc timeout(not EJTAG ALL IR) (error code 8)!",
                          "tap arm acc timeout(not EJTAG ALL IR) (error code 8)!\n");
    if (req->write) {
        (void)zor_ep_pc_dr_set_reg(kCmdCtl, 3);
        (void)zor_ep_pc_dr_set_reg(kCmdCtl, 0);
        if (req->wr_rd_back) {
            unsigned int v = 0;
            for (unsigned int i = 0; i < 4; ++i)
                v |= (unsigned int)zor_ep_pc_dr_rd_reg(kRdBuf + i) << (8 * i);
            req->wr_buf1 = v;
        }
    } else {
        // The engine is stopped together with the read of the captured word.
        zor_ep_pc_dr_tp stop = {};
        add(&stop, kCmdCtl, 3);
        add(&stop, kCmdCtl, 0);
        unsigned char word[4] = {};
        (void)zor_ep_pc_dr_wr_sel2(&none, &stop, kRdBuf, 4, word);
        req->wr_buf1 = (unsigned int)word[0] | (unsigned int)word[1] << 8 |
                       (unsigned int)word[2] << 16 | (unsigned int)word[3] << 24;
    }
    req->spp_cmd_stu = st;
    req->wr_buf2 = (st & 0x38u) >> 3;
    return done || req->write ? 1 : 0;
}

BOOL zor_ep_probe_tap_det_arm(int* tap_num)
{
    *tap_num = zor_ep_cur().tap_total_num;
    return 1;
}
