// Stand-ins for the MIPS operations whose areas are not in the tree yet (see the header).
#include "zor_ep_dbg_mips_pending.h"

#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_mem.h"

BOOL zor_ep_dbg_mips_q_crc_only(gdb_cmd* req)
{
    if (req->rec_len >= 5 && std::strncmp(req->rec_buf, "qCRC:", 5) == 0)
        return zor_ep_dbg_mips_qcrc(req);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return TRUE;
}
