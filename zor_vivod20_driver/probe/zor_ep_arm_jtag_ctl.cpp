// ARM TAP access: one scan of the selected TAP per request.
#include "zor_ep_arm_jtag_ctl.h"

#include "zor_ep_conf.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

// Fills the next free entry and keeps index equal to size. There is no capacity check here; the
// longest batch built below has nine entries.
void add(zor_ep_pc_dr_tp* b, unsigned int reg, unsigned int value)
{
    b->addr[b->size] = reg;
    // The mask lets add_word pass a shifted word without trimming it.
    b->data[b->size] = value & 0xFF;
    ++b->size;
    b->index = b->size;
}

void add_word(zor_ep_pc_dr_tp* b, unsigned int first, unsigned int value)
{
    // With first 24, 0x12345678 puts 0x78 in register 24, 0x56 in 25, 0x34 in 26 and 0x12 in 27.
    for (unsigned int i = 0; i < 4; ++i) add(b, first + i, value >> (8 * i));
}

// Bits 4..0 stay zero because the instruction travels in register 20. A DR write with the update
// flag gives 0x80 | 0x40 | 0x20 = 0xE0.
unsigned char cmd_byte(const str_ejtag_init* r)
{
    unsigned int c = r->data_ins ? ZOR_EP_SCAN_CMD_DR : 0u;
    if (r->up_or_not) c |= ZOR_EP_SCAN_CMD_UPDATE;
    if (r->write) c |= ZOR_EP_SCAN_CMD_WRITE;
    return (unsigned char)c;
}

}  // namespace

BOOL zor_ep_probe_tap_arm_acc(str_ejtag_init* req, int updata_dr_len)
{
    // Register 20 takes one byte, so the mask in add would turn 256 into instruction 0.
    if (req->reg_num >= 256) return 0;
    zor_ep_pc_dr_tp batch = {};
    add(&batch, ZOR_EP_PREG_TAP_IR_NUM, req->reg_num);
    if (updata_dr_len) add(&batch, ZOR_EP_PREG_JTAG_DR_LEN, req->spp_dr_len);
    if (req->write) {
        add(&batch, ZOR_EP_PREG_CMD_CTL2, cmd_byte(req));
        add_word(&batch, ZOR_EP_PREG_WR_BUF11, req->wr_buf1);
        if (req->data_ins) add(&batch, ZOR_EP_PREG_WR_HIGH, req->wr_buf2);
    } else {
        add_word(&batch, ZOR_EP_PREG_WR_BUF11, req->wr_buf1);
        add(&batch, ZOR_EP_PREG_WR_HIGH, 0);
        add(&batch, ZOR_EP_PREG_CMD_CTL2, cmd_byte(req));
    }
    // The start goes in last, behind the setup it depends on. With both directly and no_idle set
    // the value is 0x61.
    add(&batch, ZOR_EP_PREG_CMD_CTL, (req->directly ? 0x21u : 0x01u) | (req->no_idle ? 0x40u : 0u));

    spp_sec_tp none = {0, nullptr, 0, 1};
    unsigned char st = zor_ep_pc_dr_wr_sel(&none, &batch, ZOR_EP_PREG_CMD_STU);
    const int bound = req->write ? ZOR_EP_TAP_ARM_WRITE_POLLS : ZOR_EP_TAP_ARM_READ_POLLS;
    // The batch already returned a status, so a scan that is done by then costs no further reads.
    for (int i = 0; i < bound && !(st & ZOR_EP_SCAN_DONE); ++i)
        st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
    const bool done = (st & ZOR_EP_SCAN_DONE) != 0;

    if (!done && !req->write)
        zor_ep_probe_msg2("tap arm acc timeout(not EJTAG ALL IR) (error code 8)!",
                          "tap arm acc timeout(not EJTAG ALL IR) (error code 8)!\n");
    // The engine is stopped after a time-out too.
    if (req->write) {
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        if (req->wr_rd_back) {
            unsigned int v = 0;
            for (unsigned int i = 0; i < 4; ++i)
                v |= (unsigned int)zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_RD_BUF11 + i) << (8 * i);
            req->wr_buf1 = v;
        }
    } else {
        // The engine is stopped together with the read of the captured word.
        zor_ep_pc_dr_tp stop = {};
        add(&stop, ZOR_EP_PREG_CMD_CTL, 3);
        add(&stop, ZOR_EP_PREG_CMD_CTL, 0);
        unsigned char word[4] = {};
        (void)zor_ep_pc_dr_wr_sel2(&none, &stop, ZOR_EP_PREG_RD_BUF11, 4, word);
        req->wr_buf1 = (unsigned int)word[0] | (unsigned int)word[1] << 8 |
                       (unsigned int)word[2] << 16 | (unsigned int)word[3] << 24;
    }
    req->spp_cmd_stu = st;
    // Status 0x11 gives 2. This overwrites the second DR word, so refill wr_buf2 before reusing a
    // request.
    req->wr_buf2 = (st & ZOR_EP_SCAN_ACK) >> ZOR_EP_SCAN_ACK_SHIFT;
    // For a write, only bit 0 of spp_cmd_stu tells whether the scan finished.
    return done || req->write ? 1 : 0;
}

BOOL zor_ep_probe_tap_det_arm(int* tap_num)
{
    *tap_num = zor_ep_cur().tap_total_num;
    return 1;
}
