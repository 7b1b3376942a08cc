// Stand-ins for the MIPS operations whose areas are not in the tree yet (see the header). None
// of them touches the probe.
#include "zor_ep_dbg_mips_pending.h"

BOOL zor_ep_dbg_mips_hw_bp_num(void)
{
    return TRUE;
}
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
