// Core access on a halted A/R-profile core: the entry points of the probe-executed lists,
// coprocessor and system registers through MRC/MCR or MRS/MSR, results through R0/X0 and the
// DCC, the MMU and cache switches, the core report with the cache geometry, the system-control
// report and the short-descriptor translation-table walk.
#ifndef ZOR_EP_PROBE_ARM_CORE_H
#define ZOR_EP_PROBE_ARM_CORE_H

#include "zor_ep_platform.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_types.h"

// ---- forwarding entries ------------------------------------------------------------------------
BOOL zor_ep_probe_arm_ap_exec_mrc_mcr(unsigned int opcode, unsigned int* data, BOOL rd_wr);
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_dcc(unsigned int opcode, unsigned int* data);
BOOL zor_ep_probe_arm_ap_mem_exec_mrc(unsigned int opcode, unsigned int* data);
BOOL zor_ep_probe_arm_ap_mem_exec_mcr(unsigned int opcode, unsigned int* data);
BOOL zor_ep_probe_arm_ap_mem_exec_code(int ap_num, unsigned int addr, unsigned int* buf);
BOOL zor_ep_probe_arm_ap_mem_write_reg(reg* r, unsigned int regnum);
BOOL zor_ep_probe_arm_a9_ap_read_gen_regs(unsigned int* reg_buf);
BOOL zor_ep_dbg_arm_ap_icache_inv_all(void);
BOOL zor_ep_dbg_arm_ap_dcache_op_all(unsigned int opnum, unsigned int cache_level);
BOOL zor_ep_dbg_arm_ap_dcache_op_range(unsigned int opnum, unsigned int address,
                                       unsigned int length, unsigned int address_hi);

// ---- operations of their own
// --------------------------------------------------------------------- One coprocessor (MRC/MCR
// p<cp_num>) or, on AArch64, system register (cp_num the low bit of op0) through register rd; rw 0
// reads into reg_buf, 1 writes reg_buf.
BOOL zor_ep_probe_arm_ap_mem_rw_cp_reg(unsigned int cp_num, unsigned int op1, unsigned int rd,
                                       unsigned int regnum_crn, unsigned int regnum_crm,
                                       unsigned int op2, BOOL rw, unsigned int* reg_buf);
// SCTLR.M, C and I set or cleared for the non-zero arguments.
BOOL zor_ep_probe_arm_ap_mem_enable_mmu_caches(int mmu, int d_u_cache, int i_cache);
BOOL zor_ep_probe_arm_ap_mem_disable_mmu_caches(int mmu, int d_u_cache, int i_cache);
// Runs opcode (through the back-end's single-instruction service) and fetches R0/X0.
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned int* data);
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned long long* data);
// Waits for DTRTX (201 DSCR reads) and reads it.
BOOL zor_ep_probe_arm_ap_mem_read_dcc(unsigned int* data, int bit64);
BOOL zor_ep_probe_arm_ap_mem_read_dcc(unsigned long long* data);
// Prints the core report and records the cache geometry (line lengths in words).
BOOL zor_ep_probe_arm_ap_mem_get_cp14_cp15_info(void);

// ---- MMU ---------------------------------------------------------------------------------------
BOOL zor_ep_probe_arm_ap_mem_get_mmu_info(void);
BOOL zor_ep_probe_arm_ap_mem_vir2phy(unsigned int virt, unsigned int* phys);
BOOL zor_ep_dbg_arm_a9_mmu_translate_va(unsigned int va, unsigned int* cb, unsigned int* val);
// The table base (TTBR with its low 14 - N bits cleared) OR N for va: TTBR1 when N > 0 and
// va's top N bits are not all 0, TTBR0 otherwise.
BOOL zor_ep_probe_arm_ap_mem_get_ttb(unsigned int* result, unsigned int va);

// ---- the back-end services the lists call (installed by the A/R back-end) ---------------------
BOOL zor_ep_probe_arm_a9_svc_exec_code(unsigned int instr);
BOOL zor_ep_probe_arm_a9_svc_read_apb(unsigned int address, unsigned int size, unsigned int count,
                                      unsigned int* buffer, unsigned int address_hi);
BOOL zor_ep_probe_arm_a9_svc_dcache_wbinv_range(unsigned int address, unsigned int length,
                                                unsigned int address_hi);
BOOL zor_ep_probe_arm_a9_svc_read_reg(reg* r, unsigned int regnum);
// The register read the services fall back on: general registers from the cache when valid,
// CPSR and PC from the core.
BOOL zor_ep_probe_arm_a9_core_read_reg(reg* r, unsigned int regnum);

#endif
