// The ARM family's table for the dispatch layer: every entry the front serves. The "Y" entry
// of 8051 slots and the MIPS-only entries stay empty.
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_dbg_backend.h"

namespace {

BOOL tm_out_entry(int tm_out_num, int tm_out, unsigned int)
{
    return zor_ep_dbg_arm_tm_out(tm_out_num, tm_out);
}
int hw_bp_num_entry(void)
{
    return zor_ep_dbg_arm_get_hw_bp_num();
}
int poll_entry(SOCKET sockfd)
{
    return zor_ep_gdb_arm_poll(sockfd, nullptr);
}
// The memory-window switches take no bank on ARM.
BOOL dmem_on_entry(unsigned int)
{
    return zor_ep_dbg_arm_dmem_on();
}
BOOL dmem_off_entry(unsigned int)
{
    return zor_ep_dbg_arm_dmem_off();
}
BOOL imem_on_entry(unsigned int)
{
    return zor_ep_dbg_arm_imem_on();
}
BOOL imem_off_entry(unsigned int)
{
    return zor_ep_dbg_arm_imem_off();
}

constexpr zor_ep_backend_ops arm_table(void)
{
    zor_ep_backend_ops t{};
    t.init = zor_ep_dbg_arm_init;
    t.is_halted = zor_ep_dbg_arm_is_halted;
    t.brk3 = zor_ep_dbg_arm_3;
    t.brk3_core = zor_ep_dbg_arm_3_core;
    t.c = zor_ep_dbg_arm_c;
    t.c_core = zor_ep_dbg_arm_c_core;
    t.s = zor_ep_dbg_arm_s;
    t.g = zor_ep_dbg_arm_g;
    t.up_g = zor_ep_dbg_arm_up_g;
    t.p = zor_ep_dbg_arm_p;
    t.up_p = zor_ep_dbg_arm_up_p;
    t.m = zor_ep_dbg_arm_m;
    t.up_m = zor_ep_dbg_arm_up_m;
    t.up_x = zor_ep_dbg_arm_up_x;
    t.z = zor_ep_dbg_arm_z;
    t.up_z = zor_ep_dbg_arm_up_z;
    t.r = zor_ep_dbg_arm_r;
    t.v = zor_ep_dbg_arm_v;
    t.up_d = zor_ep_dbg_arm_up_d;
    t.y = zor_ep_dbg_arm_y;
    t.fast_download = zor_ep_dbg_fast_download_arm;
    t.qcrc = zor_ep_dbg_arm_qcrc;
    t.rst_dsu = zor_ep_dbg_arm_rst_debug;
    t.q = zor_ep_dbg_arm_q;
    t.up_q = zor_ep_dbg_arm_up_q;
    t.up_t = zor_ep_dbg_arm_up_t;
    t.up_h = zor_ep_dbg_arm_up_h;
    t.k = zor_ep_dbg_arm_k;
    t.up_f = zor_ep_dbg_arm_up_f;
    t.fast_load = zor_ep_dbg_arm_fast_load;
    t.dmem = zor_ep_dbg_arm_dmem;
    t.imem = zor_ep_dbg_arm_imem;
    t.l2mem = zor_ep_dbg_arm_l2mem;
    t.pc_sample = zor_ep_dbg_arm_pc_sample;
    t.pc_sample_stop = zor_ep_dbg_arm_pc_sample_stop;
    t.c_pcsample = zor_ep_dbg_arm_c_pcsample;
    t.rd_imem = zor_ep_dbg_arm_rd_imem;
    t.wr_imem = zor_ep_dbg_arm_wr_imem;
    t.si_nomem = zor_ep_dbg_arm_si_nomem;
    t.imemon = zor_ep_dbg_arm_imemon;
    t.imem_rd = zor_ep_dbg_arm_imem_rd;
    t.imem_wr = zor_ep_dbg_arm_imem_wr;
    t.tlb_rd = zor_ep_dbg_arm_tlb_rd;
    t.icache_lockd = zor_ep_dbg_arm_icache_lockd;
    t.icache_lock1 = zor_ep_dbg_arm_icache_lock1;
    t.imem_fill = zor_ep_dbg_arm_imem_fill;
    t.dmem_on = dmem_on_entry;
    t.dmem_off = dmem_off_entry;
    t.imem_on = imem_on_entry;
    t.imem_off = imem_off_entry;
    t.dcache_wbinv = zor_ep_dbg_arm_dcache_wbinv_all;
    t.dcache_wb = zor_ep_dbg_arm_dcache_wb_all;
    t.dcache_inv = zor_ep_dbg_arm_dcache_inv_all;
    t.icache_inv = zor_ep_dbg_arm_icache_inv_all;
    t.dejagnu_constrain = zor_ep_dbg_arm_dejagnu_constrain;
    t.tm_out = tm_out_entry;
    t.hw_bp_num = hw_bp_num_entry;
    t.flash_ers_chip = zor_ep_dbg_arm_flash_ers_chip;
    t.rd_reg_all = zor_ep_dbg_arm_rd_reg_all;
    t.poll = poll_entry;
    t.halt = zor_ep_dbg_arm_halt;
    t.rst_target = zor_ep_dbg_arm_rst_target;
    t.core_info = zor_ep_dbg_arm_get_core_info;
    t.read_reg = zor_ep_dbg_arm_read_reg;
    return t;
}

}  // namespace

constinit const zor_ep_backend_ops zor_ep_dbg_arm_ops = arm_table();

void zor_ep_dbg_arm_install(void)
{
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_ARM, &zor_ep_dbg_arm_ops);
}
