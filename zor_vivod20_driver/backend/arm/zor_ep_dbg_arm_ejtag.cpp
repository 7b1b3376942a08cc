// The EJTAG Control register scans of the vendor "ejtag.control" words, shared by the ARM and
// RISC-V members.
#include "zor_ep_dbg_arm_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe_tap.h"

unsigned int zor_ep_arm_vendor_ejtag_control(unsigned int tap, bool write, unsigned int value)
{
    zor_ep_conf& c = zor_ep_cur();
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

BOOL zor_ep_arm_vendor_ejtag_read(const zor_ep_vendor_text& t, gdb_cmd* gdb_dbg)
{
    zor_ep_vendor_reply_word(gdb_dbg, "",
                             zor_ep_arm_vendor_ejtag_control(zor_ep_vendor_dec(t, 28), false, 0));
    return 1;
}

BOOL zor_ep_arm_vendor_ejtag_write(const zor_ep_vendor_text& t, gdb_cmd*)
{
    const unsigned int tap = zor_ep_vendor_dec(t, 29);
    if (t.len - 29 > 3) {
        const int dot = zor_ep_vendor_find(t, 30, '.');
        if (dot >= 0 && dot + 1 < t.len)
            (void)zor_ep_arm_vendor_ejtag_control(tap, true, zor_ep_vendor_hex(t, dot + 1));
    }
    return 1;
}
