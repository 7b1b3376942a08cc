// Stand-in for the probe and target bring-up until the bring-up area is in the tree: there is
// no probe to bring up, so the bring-up fails and its callers take their failure paths
// (IDE test mode never calls it).
#include "zor_ep_init.h"

#include "zor_ep_global.h"

BOOL zor_ep_init(int* tap_num, int debug_num, unsigned int* fpga_ver)
{
    (void)tap_num;
    (void)debug_num;
    (void)fpga_ver;
    zor_ep_glb_puts("Probe bring-up is not available in this build.");
    return FALSE;
}

BOOL zor_ep_init_tap_err_handler(int* tap_num)
{
    (void)tap_num;
    return zor_ep_glb_exit(0);
}
