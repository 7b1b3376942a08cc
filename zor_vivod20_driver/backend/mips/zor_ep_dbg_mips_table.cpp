// The MIPS back-end's table for the dispatch layer: the entries this back-end serves so far;
// the others answer as the empty back-end does until their operations are in the tree.
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_bp.h"
#include "zor_ep_dbg_mips_download.h"
#include "zor_ep_dbg_mips_flash.h"
#include "zor_ep_dbg_mips_kill.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_dbg_mips_tdesc.h"

namespace {

// The table's entry has the dispatch layer's BOOL result; the collection's codes fit it.
BOOL pc_sample_entry(void)
{
    return static_cast<BOOL>(zor_ep_dbg_mips_pc_sample());
}

// Entries named one by one: every entry left out stays empty.
constexpr zor_ep_backend_ops mips_table(void)
{
    zor_ep_backend_ops t{};
    t.init = zor_ep_dbg_mips_init;
    t.is_halted = zor_ep_dbg_mips_is_halted;
    t.rst_dsu = zor_ep_dbg_mips_rst_dsu;
    t.dmem = zor_ep_dbg_mips_dmem;
    t.imem = zor_ep_dbg_mips_imem;
    t.l2mem = zor_ep_dbg_mips_l2mem;
    t.dejagnu_constrain = zor_ep_dbg_mips_dejagnu_constrain;
    t.tm_out = zor_ep_dbg_mips_tm_out;
    t.find_bp_entry_db = zor_ep_dbg_mips_find_bp_entry_db;
    t.find_bp_entry_ib = zor_ep_dbg_mips_find_bp_entry_ib;
    t.hw_bp_stu = zor_ep_dbg_mips_hw_bp_stu;
    t.tlb_trans = zor_ep_dbg_mips_tlb_trans;
    t.brk3 = zor_ep_dbg_mips_3;
    t.brk3_core = zor_ep_dbg_mips_3_core;
    t.c = zor_ep_dbg_mips_c;
    t.c_core = zor_ep_dbg_mips_c_core;
    t.s = zor_ep_dbg_mips_s;
    t.v = zor_ep_dbg_mips_v;
    t.up_d = zor_ep_dbg_mips_up_d;
    t.g = zor_ep_dbg_mips_g;
    t.up_g = zor_ep_dbg_mips_up_g;
    t.p = zor_ep_dbg_mips_p;
    t.up_p = zor_ep_dbg_mips_up_p;
    t.rd_reg_all = zor_ep_dbg_mips_rd_reg_all;
    t.z = zor_ep_dbg_mips_z;
    t.up_z = zor_ep_dbg_mips_up_z;
    t.q = zor_ep_dbg_mips_q;
    t.up_q = zor_ep_dbg_mips_up_q;
    t.y = zor_ep_dbg_mips_y;
    t.up_t = zor_ep_dbg_mips_up_t;
    t.up_h = zor_ep_dbg_mips_up_h;
    t.k = zor_ep_dbg_mips_k;
    t.r = zor_ep_dbg_mips_r;
    t.up_f = zor_ep_dbg_mips_up_f;
    // memory, caches, IMEM/DMEM, TLB and the breakpoint discovery
    t.m = zor_ep_dbg_mips_m;
    t.up_m = zor_ep_dbg_mips_up_m;
    t.up_x = zor_ep_dbg_mips_up_x;
    t.qcrc = zor_ep_dbg_mips_qcrc;
    t.wr_imem = zor_ep_dbg_mips_wr_imem;
    t.rd_imem = zor_ep_dbg_mips_rd_imem;
    t.si_nomem = zor_ep_dbg_mips_si_nomem;
    t.imemon = zor_ep_dbg_mips_imemon;
    t.imem_rd = zor_ep_dbg_mips_imem_rd;
    t.imem_wr = zor_ep_dbg_mips_imem_wr;
    t.tlb_rd = zor_ep_dbg_mips_tlb_rd;
    t.icache_lockd = zor_ep_dbg_mips_icache_lockd;
    t.icache_lock1 = zor_ep_dbg_mips_icache_lock1;
    t.imem_fill = zor_ep_dbg_mips_imem_fill;
    t.dmem_on = zor_ep_dbg_mips_dmem_on;
    t.dmem_off = zor_ep_dbg_mips_dmem_off;
    t.imem_on = zor_ep_dbg_mips_imem_on;
    t.imem_off = zor_ep_dbg_mips_imem_off;
    t.dcache_wbinv = zor_ep_dbg_mips_dcache_wbinv;
    t.dcache_wb = zor_ep_dbg_mips_dcache_wb;
    t.dcache_inv = zor_ep_dbg_mips_dcache_inv;
    t.icache_inv = zor_ep_dbg_mips_icache_inv;
    t.fill_mem = zor_ep_dbg_mips_fill_mem;
    t.hw_bp_num = zor_ep_dbg_mips_hw_bp_num;
    t.get_hw_bp_stu = zor_ep_dbg_mips_get_hw_bp_stu;
    t.pc_sample = pc_sample_entry;
    t.c_pcsample = zor_ep_dbg_mips_c_pcsample;
    t.pc_sample_stop = zor_ep_dbg_mips_pc_sample_stop;
    // downloads and flash
    t.fast_download = zor_ep_dbg_fast_download_mips;
    t.fast_load = zor_ep_dbg_mips_fast_load;
    t.flash_ers_chip = zor_ep_dbg_mips_flash_ers_chip;
    t.flash_driver = zor_ep_dbg_mips_flash_driver;
    return t;
}

}  // namespace

constinit const zor_ep_backend_ops zor_ep_dbg_mips_ops = mips_table();

void zor_ep_dbg_mips_install(void)
{
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &zor_ep_dbg_mips_ops);
}
