// The A/R-profile back-end's services that the debug-port layer's lists call: one instruction on
// the halted core, APB-AP memory, data-cache maintenance of a written range, one register. Each
// is a thin call into the debug-port layer; they are installed into the layer's service table
// when this file is linked (the A/R back-end's register read lives here).
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_cache.h"
#include "zor_ep_probe_arm_core.h"

BOOL zor_ep_dbg_arm_a9_exec_code(unsigned int instr)
{
    zor_ep_conf& c = config[acc_num];
    unsigned int w = instr;
    return zor_ep_probe_arm_ap_mem_exec_code((int)c.arm_ap_cur_num, c.arm_ap_dbgbase, &w);
}

BOOL zor_ep_dbg_arm_a9_read_apb_ap_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned int* buffer,
                                          unsigned int address_hi)
{
    return zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(address, size, count, buffer,
                                                            address_hi);
}

BOOL zor_ep_dbg_arm_a9_write_apb_ap_memory(unsigned int address, unsigned int size,
                                           unsigned int count, unsigned char* buffer,
                                           unsigned int address_hi)
{
    return zor_ep_probe_arm_ap_mem_write_apb_ap_memory(address, size, count, buffer, address_hi);
}

// Clean and invalidate of a written range: the range maintenance with operation 2 (it falls
// back to set/way for a level whose size the range reaches).
BOOL zor_ep_dbg_arm_a9_dcache_wbinv_range(unsigned int address, unsigned int length,
                                          unsigned int address_hi)
{
    return zor_ep_dbg_arm_ap_dcache_op_range(2, address, length, address_hi);
}

// General registers from the register cache when valid, CPSR and PC from the core each time;
// 0 for a number outside the state's set.
BOOL zor_ep_dbg_arm_a9_read_reg(reg* r, int regnum)
{
    if (regnum < 0) return 0;
    return zor_ep_probe_arm_a9_core_read_reg(r, (unsigned int)regnum);
}

namespace {

struct install {
    install()
    {
        zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
        s.exec_code = zor_ep_dbg_arm_a9_exec_code;
        s.read_apb = zor_ep_dbg_arm_a9_read_apb_ap_memory;
        s.write_apb = zor_ep_dbg_arm_a9_write_apb_ap_memory;
        s.dcache_wbinv_range = zor_ep_dbg_arm_a9_dcache_wbinv_range;
        s.read_reg = zor_ep_dbg_arm_a9_read_reg;
    }
};
const install installed;

}  // namespace
