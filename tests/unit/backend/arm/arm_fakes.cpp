// The recording fake of arm_fakes.h: the profile back-ends, the debug-port layer's core
// report and the probe's TAP selection and EJTAG scan.
#include "arm_fakes.h"

#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_tap.h"

namespace arm_fake {
std::vector<call> calls;
int result = 1;
unsigned int scan_value = 0;
void reset()
{
    calls.clear();
    result = 1;
    scan_value = 0;
}
}  // namespace arm_fake

namespace {
BOOL note(const char* name, long long arg = 0, long long arg2 = 0)
{
    arm_fake::calls.push_back({name, arg, arg2});
    return static_cast<BOOL>(arm_fake::result);
}
}  // namespace

BOOL zor_ep_probe_arm_ap_mem_get_cp14_cp15_info(void)
{
    return note("cp14_cp15_info");
}
BOOL zor_ep_probe_tap_sel(int cpu_num)
{
    return note("tap_sel", cpu_num);
}
BOOL zor_ep_probe_spp2ejtag(str_ejtag_wr* req)
{
    note("spp2ejtag", req->write, req->write ? req->wr_buf1 : 0);
    if (!req->write) req->wr_buf1 = arm_fake::scan_value;
    return TRUE;
}
BOOL zor_ep_dbg_arm_a9_init(BOOL rst_or_not)
{
    return note("a9_init", rst_or_not);
}
BOOL zor_ep_dbg_arm_a9_r(gdb_cmd*)
{
    return note("a9_r");
}
BOOL zor_ep_dbg_arm_a9_k(gdb_cmd*)
{
    return note("a9_k");
}
BOOL zor_ep_dbg_arm_a9_g(gdb_cmd*)
{
    return note("a9_g");
}
BOOL zor_ep_dbg_arm_a9_up_g(gdb_cmd*)
{
    return note("a9_up_g");
}
BOOL zor_ep_dbg_arm_a9_p(gdb_cmd*)
{
    return note("a9_p");
}
BOOL zor_ep_dbg_arm_a9_up_p(gdb_cmd*)
{
    return note("a9_up_p");
}
BOOL zor_ep_dbg_arm_a9_m(gdb_cmd*)
{
    return note("a9_m");
}
BOOL zor_ep_dbg_arm_a9_up_m(gdb_cmd*)
{
    return note("a9_up_m");
}
BOOL zor_ep_dbg_arm_a9_up_x(gdb_cmd*)
{
    return note("a9_up_x");
}
BOOL zor_ep_dbg_arm_a9_c(gdb_cmd*)
{
    return note("a9_c");
}
BOOL zor_ep_dbg_arm_a9_3(gdb_cmd*)
{
    return note("a9_3");
}
BOOL zor_ep_dbg_arm_a9_z(gdb_cmd*)
{
    return note("a9_z");
}
BOOL zor_ep_dbg_arm_a9_up_z(gdb_cmd*)
{
    return note("a9_up_z");
}
BOOL zor_ep_dbg_arm_a9_qcrc(gdb_cmd*)
{
    return note("a9_qcrc");
}
BOOL zor_ep_dbg_arm_a9_up_d(gdb_cmd*)
{
    return note("a9_up_d");
}
BOOL zor_ep_dbg_arm_a9_up_q(gdb_cmd*)
{
    return note("a9_up_q");
}
BOOL zor_ep_dbg_arm_a9_halt(void)
{
    return note("a9_halt");
}
BOOL zor_ep_dbg_arm_a9_is_halted(void)
{
    return note("a9_is_halted");
}
BOOL zor_ep_dbg_arm_a9_c_core(void)
{
    return note("a9_c_core");
}
BOOL zor_ep_dbg_arm_a9_3_core(void)
{
    return note("a9_3_core");
}
BOOL zor_ep_dbg_arm_a9_get_hw_bp_num(void)
{
    return note("a9_get_hw_bp_num");
}
BOOL zor_ep_dbg_arm_a9_clr_all_bp(void)
{
    return note("a9_clr_all_bp");
}
BOOL zor_ep_dbg_arm_a9_clr_hbp_all(void)
{
    return note("a9_clr_hbp_all");
}
BOOL zor_ep_dbg_arm_a9_regs_restore(void)
{
    return note("a9_regs_restore");
}
BOOL zor_ep_dbg_arm_a9_rst_target(int mode)
{
    return note("a9_rst_target", mode);
}
BOOL zor_ep_dbg_arm_a9_read_reg(reg*, int regnum)
{
    return note("a9_read_reg", regnum);
}
BOOL zor_ep_dbg_arm_a9_write_reg(reg*, int regnum)
{
    return note("a9_write_reg", regnum);
}
BOOL zor_ep_dbg_arm_m3_init(BOOL rst_or_not)
{
    return note("m3_init", rst_or_not);
}
BOOL zor_ep_dbg_arm_m3_r(gdb_cmd*)
{
    return note("m3_r");
}
BOOL zor_ep_dbg_arm_m3_k(gdb_cmd*)
{
    return note("m3_k");
}
BOOL zor_ep_dbg_arm_m3_g(gdb_cmd*)
{
    return note("m3_g");
}
BOOL zor_ep_dbg_arm_m3_up_g(gdb_cmd*)
{
    return note("m3_up_g");
}
BOOL zor_ep_dbg_arm_m3_p(gdb_cmd*)
{
    return note("m3_p");
}
BOOL zor_ep_dbg_arm_m3_up_p(gdb_cmd*)
{
    return note("m3_up_p");
}
BOOL zor_ep_dbg_arm_m3_m(gdb_cmd*)
{
    return note("m3_m");
}
BOOL zor_ep_dbg_arm_m3_up_m(gdb_cmd*)
{
    return note("m3_up_m");
}
BOOL zor_ep_dbg_arm_m3_up_x(gdb_cmd*)
{
    return note("m3_up_x");
}
BOOL zor_ep_dbg_arm_m3_c(gdb_cmd*)
{
    return note("m3_c");
}
BOOL zor_ep_dbg_arm_m3_3(gdb_cmd*)
{
    return note("m3_3");
}
BOOL zor_ep_dbg_arm_m3_z(gdb_cmd*)
{
    return note("m3_z");
}
BOOL zor_ep_dbg_arm_m3_up_z(gdb_cmd*)
{
    return note("m3_up_z");
}
BOOL zor_ep_dbg_arm_m3_qcrc(gdb_cmd*)
{
    return note("m3_qcrc");
}
BOOL zor_ep_dbg_arm_m3_up_d(gdb_cmd*)
{
    return note("m3_up_d");
}
BOOL zor_ep_dbg_arm_m3_up_q(gdb_cmd*)
{
    return note("m3_up_q");
}
BOOL zor_ep_dbg_arm_m3_halt(void)
{
    return note("m3_halt");
}
BOOL zor_ep_dbg_arm_m3_is_halted(void)
{
    return note("m3_is_halted");
}
BOOL zor_ep_dbg_arm_m3_c_core(void)
{
    return note("m3_c_core");
}
BOOL zor_ep_dbg_arm_m3_3_core(void)
{
    return note("m3_3_core");
}
BOOL zor_ep_dbg_arm_m3_get_hw_bp_num(void)
{
    return note("m3_get_hw_bp_num");
}
BOOL zor_ep_dbg_arm_m3_clr_all_bp(void)
{
    return note("m3_clr_all_bp");
}
BOOL zor_ep_dbg_arm_m3_clr_hbp_all(void)
{
    return note("m3_clr_hbp_all");
}
BOOL zor_ep_dbg_arm_m3_regs_restore(void)
{
    return note("m3_regs_restore");
}
BOOL zor_ep_dbg_arm_m3_rst_target(int mode)
{
    return note("m3_rst_target", mode);
}
BOOL zor_ep_dbg_arm_m3_read_reg(reg*, int regnum)
{
    return note("m3_read_reg", regnum);
}
BOOL zor_ep_dbg_arm_m3_write_reg(reg*, int regnum)
{
    return note("m3_write_reg", regnum);
}
BOOL zor_ep_dbg_arm_a9_s(gdb_cmd*, SOCKET sockfd)
{
    return note("a9_s", static_cast<long long>(sockfd));
}
BOOL zor_ep_dbg_arm_m3_s(gdb_cmd*)
{
    return note("m3_s");
}
int zor_ep_gdb_arm_a9_poll(SOCKET sockfd, gdb_cmd*, unsigned char*)
{
    return note("a9_poll", static_cast<long long>(sockfd));
}
int zor_ep_gdb_arm_m3_poll(SOCKET sockfd, gdb_cmd*)
{
    return note("m3_poll", static_cast<long long>(sockfd));
}
int zor_ep_dbg_arm_a9_pc_sample(void)
{
    return note("a9_pc_sample");
}
BOOL zor_ep_dbg_arm_a9_dcache_wbinv_all(void)
{
    return note("a9_dcache_wbinv_all");
}
BOOL zor_ep_dbg_arm_a9_dcache_wb_all(void)
{
    return note("a9_dcache_wb_all");
}
BOOL zor_ep_dbg_arm_a9_dcache_inv_all(void)
{
    return note("a9_dcache_inv_all");
}
BOOL zor_ep_dbg_arm_a9_icache_inv_all(void)
{
    return note("a9_icache_inv_all");
}
BOOL zor_ep_dbg_arm_m3_dcache_operation_all(unsigned int op, unsigned int level)
{
    return note("m3_dcache_operation_all", op, level);
}
BOOL zor_ep_dbg_arm_m3_icache_invalidate_all(void)
{
    return note("m3_icache_invalidate_all");
}
