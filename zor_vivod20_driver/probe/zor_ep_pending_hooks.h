// Operations that the service loop, the packet dispatcher, the stop poll, the attach and the
// bring-up call but whose own areas (the MIPS run control and self-tests, the RISC-V
// transport, the 8051 back-end, the console) are not in the tree yet. The attaches and discoveries
// fail (there is nothing behind them); the others do nothing and report success, so that IDE test
// mode runs without a probe. The areas that own them take each declaration over into their own
// header and drop it here.
#ifndef ZOR_EP_PENDING_HOOKS_H
#define ZOR_EP_PENDING_HOOKS_H

#include "zor_ep_platform.h"
#include "zor_ep_probe_arm_dp.h"       // ARM debug port: IR discovery
#include "zor_ep_probe_attach.h"       // attach by core family, TAP self-test
#include "zor_ep_probe_ctl.h"          // the probe control operations (resets, reset watch, tests)
#include "zor_ep_probe_fw.h"           // debug-handler loader
#include "zor_ep_probe_mips.h"         // MIPS attach, PrAcc polling, identification, fast trigger
#include "zor_ep_probe_tap.h"          // TAP layer: protocol mode, selection
#include "zor_ep_probe_tap_ctl_v01.h"  // DFT probe controller
#include "zor_ep_types.h"

// ---- attaches of other families -------------------------------------------------------------
// The 8051 core's first contact (stop, feature probing, memory calibration) and its reset pulse
// belong to the 8051 back-end, which sits above this layer: it installs them here
// (zor_ep_dbg_r8051_install); until then both do nothing.
void zor_ep_probe_r8051_attach(void);
void zor_ep_probe_set_r8051_hooks(void (*attach)(void), void (*rst_target)(void));

#include "zor_ep_probe_mips_test.h"  // MIPS target-memory and DMA self-tests

// ---- ARM M-profile back-end ---------------------------------------------------------------
// Cleans and invalidates the data-cache lines of [address, address + length) on an M-profile
// core with a data cache; the AHB burst write calls it after writes on ARMv8 cores. The
// M-profile back-end, which sits above this layer, installs its range clean at bring-up; until
// then nothing is done (1).
BOOL zor_ep_probe_arm_m3_range_clean(unsigned int address, unsigned int length);
void zor_ep_probe_set_arm_m3_range_clean(BOOL (*clean)(unsigned int address, unsigned int length));
BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(unsigned int address,
                                                          unsigned int length);

// The A/R-profile back-end's operations that the self-tests of the ARM access-port layer use
// (APB-AP memory, the back-end's and the ARM front's register access). The back-end installs
// them; while they are missing the self-tests do nothing.
typedef struct zor_ep_arm_a9_test_hooks {
    BOOL(*write_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned char* buffer,
     unsigned int address_hi);
    BOOL(*read_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned int* buffer,
     unsigned int address_hi);
    BOOL (*read_reg)(reg* r, unsigned int num);
    BOOL (*write_reg)(reg* r, unsigned int num);
    BOOL (*front_read_reg)(reg* r, unsigned int num);
} zor_ep_arm_a9_test_hooks;
zor_ep_arm_a9_test_hooks& zor_ep_probe_arm_a9_test_hooks(void);

// The A/R-profile back-end's services that the probe-executed lists call (one instruction,
// APB-AP memory, data-cache maintenance by range, one register). The back-end installs them;
// while an entry is empty the lists use the debug-port layer's own equivalent.
typedef struct zor_ep_arm_a9_services {
    BOOL (*exec_code)(unsigned int instr);
    BOOL(*read_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned int* buffer,
     unsigned int address_hi);
    BOOL(*write_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned char* buffer,
     unsigned int address_hi);
    BOOL (*dcache_wbinv_range)(unsigned int address, unsigned int length, unsigned int address_hi);
    BOOL (*read_reg)(reg* r, int regnum);
} zor_ep_arm_a9_services;
zor_ep_arm_a9_services& zor_ep_probe_arm_a9_services(void);

// ---- console and 8051 -----------------------------------------------------------------------
void zor_ep_probe_rst_8051_target(void);

// ---- ARM: debug-port services and the two profile back-ends ---------------------------------
// The ARM family front (backend/arm) routes every operation of an ARM slot to the A/R-profile
// (zor_ep_dbg_arm_a9_*) or M-profile (zor_ep_dbg_arm_m3_*) back-end and asks the debug-port
// layer for the A/R core report. The operations of both are those of backend/arm
// (zor_ep_dbg_arm_m3*, zor_ep_dbg_arm_a9*).
#include "zor_ep_types.h"

// The A/R core report (the debug-port layer's core access).
BOOL zor_ep_probe_arm_ap_mem_get_cp14_cp15_info(void);

BOOL zor_ep_dbg_arm_a9_init(BOOL rst_or_not);
BOOL zor_ep_dbg_arm_a9_halt(void);
int zor_ep_gdb_arm_a9_poll(SOCKET sockfd, gdb_cmd* gdb_dbg, unsigned char* step);
BOOL zor_ep_dbg_arm_a9_is_halted(void);
BOOL zor_ep_dbg_arm_a9_rst_target(int reset_mode);
BOOL zor_ep_dbg_arm_a9_r(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_k(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_x(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_c(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_c_core(void);
BOOL zor_ep_dbg_arm_a9_s(gdb_cmd* gdb_dbg, SOCKET sockfd);
BOOL zor_ep_dbg_arm_a9_3(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_3_core(void);
BOOL zor_ep_dbg_arm_a9_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_qcrc(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_up_d(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_a9_read_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_a9_write_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_a9_get_hw_bp_num(void);
BOOL zor_ep_dbg_arm_a9_clr_all_bp(void);
BOOL zor_ep_dbg_arm_a9_clr_hbp_all(void);
BOOL zor_ep_dbg_arm_a9_regs_restore(void);
BOOL zor_ep_dbg_arm_a9_dcache_wbinv_all(void);
BOOL zor_ep_dbg_arm_a9_dcache_wb_all(void);
BOOL zor_ep_dbg_arm_a9_dcache_inv_all(void);
BOOL zor_ep_dbg_arm_a9_icache_inv_all(void);

BOOL zor_ep_dbg_arm_m3_init(BOOL rst_or_not);
BOOL zor_ep_dbg_arm_m3_halt(void);
int zor_ep_gdb_arm_m3_poll(SOCKET sockfd, gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_is_halted(void);
BOOL zor_ep_dbg_arm_m3_rst_target(int reset_mode);
BOOL zor_ep_dbg_arm_m3_r(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_k(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_x(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_c(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_c_core(void);
BOOL zor_ep_dbg_arm_m3_s(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_3(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_3_core(void);
BOOL zor_ep_dbg_arm_m3_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_qcrc(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_up_d(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m3_read_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_m3_write_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_m3_get_hw_bp_num(void);
BOOL zor_ep_dbg_arm_m3_clr_all_bp(void);
BOOL zor_ep_dbg_arm_m3_clr_hbp_all(void);
BOOL zor_ep_dbg_arm_m3_regs_restore(void);
BOOL zor_ep_dbg_arm_m3_dcache_operation_all(unsigned int op, unsigned int level);
BOOL zor_ep_dbg_arm_m3_icache_invalidate_all(void);

#endif
