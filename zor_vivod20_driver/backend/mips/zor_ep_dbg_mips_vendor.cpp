// The vendor packets of a MIPS slot. No sub-command is served yet: every packet of the family
// gets the empty reply, which tells GDB that it is not supported.
#include "zor_ep_dbg_mips_vendor.h"

#include "zor_ep_dbg.h"

BOOL zor_ep_dbg_mips_vendor_up_q(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return 1;
}

BOOL zor_ep_dbg_mips_vendor_q(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return 1;
}
