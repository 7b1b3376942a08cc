// Raw EJTAG register access by instruction number (see zor_ep_dbg_mips_ejr.h).
#include "zor_ep_dbg_mips_ejr.h"

#include "zor_ep_dbg_vendor.h"
#include "zor_ep_mips_jtag_ctl.h"

namespace {

// "ejr," stands at 9..12; the instruction number follows.
constexpr int kIrPos = 13;

// The scan of instruction `ir`: a write of `value`, or a read; the captured word.
unsigned int scan(unsigned int ir, bool write, unsigned int value)
{
    str_ejtag_wr s{};
    s.reg_num = ir;
    s.data_ins = 1;
    s.up_or_not = 1;
    s.write = write ? 1 : 0;
    s.wr_buf1 = value;
    (void)zor_ep_probe_spp2ejtag(&s);
    return s.wr_buf1;
}

// Loads the packet and reads its instruction number; false with the reply prepared when the
// packet is not to be scanned (`all`: the letter that asks for every register at once).
bool ir_number(gdb_cmd* req, zor_ep_vendor_text* t, char all, unsigned int* ir)
{
    req->send_len = 0;
    if (!zor_ep_vendor_load(t, req) || t->at(kIrPos) == all) return false;
    *ir = zor_ep_vendor_hex(*t, kIrPos);
    if (*ir > ZOR_EP_EJR_IR_MAX) {
        zor_ep_vendor_reply(req, "E04");
        return false;
    }
    return true;
}

}  // namespace

BOOL zor_ep_dbg_ejr_set(gdb_cmd* req)
{
    zor_ep_vendor_text t;
    unsigned int ir = 0;
    if (!ir_number(req, &t, 'G', &ir)) return 1;
    const int eq = zor_ep_vendor_find(t, kIrPos, '=');
    const unsigned int value = eq < 0 ? 0 : zor_ep_vendor_hex(t, eq + 1);
    (void)scan(ir, true, value);
    zor_ep_vendor_reply(req, "OK");
    return 1;
}

BOOL zor_ep_dbg_ejr_qry(gdb_cmd* req)
{
    zor_ep_vendor_text t;
    unsigned int ir = 0;
    if (!ir_number(req, &t, 'g', &ir)) return 1;
    zor_ep_vendor_reply_word(req, "", scan(ir, false, 0));
    return 1;
}
