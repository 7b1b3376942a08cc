// The A/R-profile back-end's services that the debug-port layer's lists and self-tests call:
// one instruction on the halted core, APB-AP memory, the virtual-to-physical walk, and the
// installation of the services (the range clean after a write and the register access live
// with the caches and registers). They are installed into the layer's tables when this file is
// linked.
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_core.h"

BOOL zor_ep_dbg_arm_a9_exec_code(unsigned int opcode)
{
    zor_ep_conf& c = config[acc_num];
    unsigned int w = opcode;
    return zor_ep_probe_arm_ap_mem_exec_code(static_cast<int>(c.arm_ap_cur_num), c.arm_ap_dbgbase,
                                             &w);
}

BOOL zor_ep_dbg_arm_a9_read_vfp(unsigned int*, unsigned int*, unsigned int*, unsigned int*)
{
    return TRUE;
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
    zor_ep_conf& c = config[acc_num];
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    return zor_ep_probe_arm_ap_mem_write_apb_ap_memory(address, size, count, buffer, address_hi);
}

BOOL zor_ep_dbg_arm_a9_virt2phys(unsigned int virt, unsigned int* phys)
{
    return zor_ep_probe_arm_ap_mem_vir2phy(virt, phys);
}

namespace {

BOOL test_read_reg(reg* r, unsigned int num)
{
    return zor_ep_dbg_arm_a9_read_reg(r, static_cast<int>(num));
}
BOOL test_write_reg(reg* r, unsigned int num)
{
    return zor_ep_dbg_arm_a9_write_reg(r, static_cast<int>(num));
}

struct install {
    install()
    {
        zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
        s.exec_code = zor_ep_dbg_arm_a9_exec_code;
        s.read_apb = zor_ep_dbg_arm_a9_read_apb_ap_memory;
        s.write_apb = zor_ep_dbg_arm_a9_write_apb_ap_memory;
        s.dcache_wbinv_range = zor_ep_dbg_arm_a9_dcache_wbinv_range;
        s.read_reg = zor_ep_dbg_arm_a9_read_reg;
        zor_ep_arm_a9_test_hooks& h = zor_ep_probe_arm_a9_test_hooks();
        h.write_apb = zor_ep_dbg_arm_a9_write_apb_ap_memory;
        h.read_apb = zor_ep_dbg_arm_a9_read_apb_ap_memory;
        h.read_reg = test_read_reg;
        h.write_reg = test_write_reg;
        h.front_read_reg = test_read_reg;  // the front's A/R road is this read
    }
};
const install installed;

}  // namespace
