// Sampling as one continue, through the ARM front's routes (see zor_ep_dbg_arm_pcsample.h).
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_global.h"

BOOL zor_ep_dbg_arm_c_pcsample_rn(void)
{
    if (zor_ep_dbg_arm_3_core()) return 1;
    zor_ep_glb_puts2("Stop failed!", "Stop failed!\n");
    return 0;
}

BOOL zor_ep_dbg_arm_c_pcsample(gdb_cmd*)
{
    if (!zor_ep_dbg_arm_pcsample_enable(1)) return 0;
    if (!zor_ep_dbg_arm_pc_sample_c(1)) return 0;
    if (!zor_ep_dbg_arm_pc_sample()) return 0;
    return zor_ep_dbg_arm_c_pcsample_rn();
}
