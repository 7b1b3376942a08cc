// Stand-ins for the MIPS operations whose areas are not in the tree yet (see the header).
#include "zor_ep_dbg_mips_pending.h"

#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_mem.h"

BOOL zor_ep_dbg_mips_flash_ers_chip(unsigned int addr)
{
    (void)addr;
    return FALSE;
}
BOOL zor_ep_dbg_mips_flash_driver(const char* file_name, unsigned int flash_base,
                                  unsigned int dest_addr)
{
    (void)file_name;
    (void)flash_base;
    (void)dest_addr;
    return FALSE;
}

BOOL zor_ep_dbg_mips_fast_download_now(gdb_cmd* req)
{
    const BOOL served =
        req->rec_buf[0] == 'X' ? zor_ep_dbg_mips_up_x(req) : zor_ep_dbg_mips_up_m(req);
    // Anything but "OK" stands as the reply; a write that found no answer drops the client.
    if (served && req->send_len == 2 && std::memcmp(req->send_buf, "OK", 2) == 0) return TRUE;
    if (!served) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return FALSE;
}

BOOL zor_ep_dbg_mips_q_crc_only(gdb_cmd* req)
{
    if (req->rec_len >= 5 && std::strncmp(req->rec_buf, "qCRC:", 5) == 0)
        return zor_ep_dbg_mips_qcrc(req);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return TRUE;
}
