// The A/R-profile back-end: ARMv7-A/R and ARMv8-A cores (AArch32 and AArch64) debugged through
// their memory-mapped external debug registers and cross-trigger interface, reached through an
// access port of the debug port. The ARM family front routes every A/R slot here; the
// operations the front calls are declared with its other routes in zor_ep_pending_hooks.h, the
// rest of the back-end's interface is here.
#ifndef ZOR_EP_DBG_ARM_A9_H
#define ZOR_EP_DBG_ARM_A9_H

#include <cstdarg>

#include "zor_ep_conf.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_types.h"

// ---- debug register map (offsets from arm_ap_dbgbase, ARMv8 names; ARMv7 has the registers of
// the same function at the same offsets) -------------------------------------------------------
namespace a9_reg {
constexpr unsigned int DBGDIDR = 0x000, DBGWFAR = 0x018, DBGVCR = 0x01C;
constexpr unsigned int CPUDBG_EDECR = 0x024, CPUDBG_EDWARlo = 0x030, CPUDBG_EDWARhi = 0x034,
                       CPUDBG_EDSCR = 0x088, CPUDBG_DBGDTRTX_EL0 = 0x08C, CPUDBG_EDRCR = 0x090,
                       CPUDBG_OSLAR_EL1 = 0x300, CPUDBG_EDPRCR = 0x310, CPUDBG_EDPRSR = 0x314,
                       CPUDBG_ID_AA64PFR0_EL1lo = 0xD20, CPUDBG_ID_AA64DFR0_EL1lo = 0xD28,
                       CPUDBG_LAR = 0xFB0, CPUDBG_EDDEVID = 0xFC8;
// CTI registers (offsets from arm_ap_ctibase).
constexpr unsigned int CPUDBG_CTICONTROL = 0x000, CPUDBG_CTIINTACK = 0x010,
                       CPUDBG_CTIAPPPULSE = 0x01C, CPUDBG_CTIOUTEN0 = 0x0A0, CTIOUTEN1 = 0x0A4,
                       CPUDBG_CTIGATE = 0x140;
// Breakpoint and watchpoint registers of slot n.
constexpr unsigned int v7_bvr(unsigned int n)
{
    return 0x100 + 4 * n;
}
constexpr unsigned int v7_bcr(unsigned int n)
{
    return 0x140 + 4 * n;
}
constexpr unsigned int v7_wvr(unsigned int n)
{
    return 0x180 + 4 * n;
}
constexpr unsigned int v7_wcr(unsigned int n)
{
    return 0x1C0 + 4 * n;
}
constexpr unsigned int v8_bvr(unsigned int n)
{
    return 0x400 + 16 * n;
}
constexpr unsigned int v8_bcr(unsigned int n)
{
    return 0x408 + 16 * n;
}
constexpr unsigned int v8_wvr(unsigned int n)
{
    return 0x800 + 16 * n;
}
constexpr unsigned int v8_wcr(unsigned int n)
{
    return 0x808 + 16 * n;
}
// DSCR / EDSCR bits.
constexpr unsigned int DSCR_HALTED = 1u << 0, DSCR_RESTARTED = 1u << 1, DSCR_ITREN = 1u << 13,
                       DSCR_HDBGEN = 1u << 14, DSCR_MDBGEN = 1u << 15, DSCR_NS = 1u << 18,
                       DSCR_INSTRCOMPL = 1u << 24;
constexpr unsigned int EDSCR_STATUS = 0x3F, EDSCR_ERR = 1u << 6, EDSCR_HDE = 1u << 14,
                       EDSCR_TXFULL = 1u << 29;
// PRSR, PRCR and DRCR bits.
constexpr unsigned int PRSR_SR = 1u << 3, PRSR_HALTED = 1u << 4, PRSR_SDR = 1u << 11;
constexpr unsigned int PRCR_CORENPDRQ = 1u << 0, PRCR_CWRR = 1u << 1, PRCR_HCWR = 1u << 2;
constexpr unsigned int DRCR_HRQ = 1u << 0, DRCR_RRQ = 1u << 1, DRCR_CSE = 1u << 2;
constexpr unsigned int LAR_KEY = 0xC5ACCE55u;
}  // namespace a9_reg

// ---- register index enums
// ------------------------------------------------------------------------
enum ARMV7A_REGS : int {
    ARMV7A_R0 = 0,
    ARMV7A_SP = 13,
    ARMV7A_LR = 14,
    ARMV7A_PC = 15,
    ARMV7A_CPSR = 16,
    ARMV7A_SPSR_IRQ = 26,
    ARMV7A_LR_MON = 58,
    ARMV7A_MIDR = 60,
    ARMV7A_AHBPERIRR = 277,
    VFP_S0 = 427,
    VFP_D0 = 459,
    VFP_FPEXC = 491,
    VFP_FPSCR = 492,
    VFP_FPSID = 493,
    VFP_MVFR0 = 494,
    VFP_MVFR1 = 495,
    NEON_Q0 = 496,
    NEON_Q15 = 511,
};
enum ARMV8A32_REGS : int {
    ARMV8A32_R0 = 0,
    ARMV8A32_SP = 13,
    ARMV8A32_LR = 14,
    ARMV8A32_PC = 15,
    ARMV8A32_CPSR = 16,
    ARMV8A32_R8_USR = 26,
    ARMV8A32_SPSR_HYP = 58,
    ARMV8A32_ACTLR = 61,
    ARMV8A32_PAR = 158,
    ARMV8A32_CNTVOFF = 237,
};
enum ARMV8A64_REGS : int {
    ARMV8A64_X0 = 0,
    ARMV8A64_X30 = 30,
    ARMV8A64_SP = 31,
    ARMV8A64_PC = 32,
    ARMV8A64_CPSR = 33,
    ARMV8A64_FPSR = 34,
    ARMV8A64_FPCR = 35,
    ARMV8A64_CURRENT_EL = 36,
    ARMV8A64_SPSR_UND = 55,
    ARMV8A64_ACTLR_EL1 = 60,
    ARMV8A64_CNTVOFF_EL2 = 205,
};
// The register names of the three enums as data, by index (nullptr: not assigned).
const char* zor_ep_dbg_arm_a9_reg_name(int state, int index);  // state: 0 v7, 1 AArch32, 2 A64

// ---- messages --------------------------------------------------------------------------------
// plain: console only; shown: console when DBG_MESSAGE_SHOW, log when the slot logs; logged:
// console, and the log when the slot logs; shown_log: console always, the log only when
// DBG_MESSAGE_SHOW is also set. `line` adds a line end unless the text ends with one.
enum class a9_out { plain, shown, logged, shown_log };
void zor_ep_dbg_arm_a9_say(a9_out kind, bool line, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// ---- debug register words ----------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_rd(unsigned int off, unsigned int* value);
BOOL zor_ep_dbg_arm_a9_wr(unsigned int off, unsigned int value);
BOOL zor_ep_dbg_arm_a9_cti_rd(unsigned int off, unsigned int* value);
BOOL zor_ep_dbg_arm_a9_cti_wr(unsigned int off, unsigned int value);

// The state the core stopped in: 0 ARMv7, 1 ARMv8 AArch32, 2 ARMv8 AArch64.
enum class a9_state { v7 = 0, a32 = 1, a64 = 2 };
a9_state zor_ep_dbg_arm_a9_state(void);

// ---- bring-up ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_cfg(void);
BOOL zor_ep_dbg_arm_a9_itren(void);
BOOL zor_ep_dbg_arm_a9_mdbgen(BOOL en_dis);
BOOL zor_ep_dbg_arm_a9_rst_debug(void);
// The reset that the slot's reset switches configure (0: none), as zor_ep_dbg_arm_a9_rst_target
// takes it.
int zor_ep_dbg_arm_a9_reset_mode(void);
// Fills the cache entries that are not valid from the general-register list (marked valid and
// not dirty) and reads PC and CPSR (on AArch64 also SP). `stop` reads CPSR (and on AArch64
// FPSR and FPCR) through the ARM front and prints them as a stop does; the CPSR read is
// returned in *cpsr.
void zor_ep_dbg_arm_a9_fill_cache(bool stop, unsigned int* cpsr);

// ---- run control ------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_exec_code(unsigned int opcode);
BOOL zor_ep_dbg_arm_a9_read_vfp(unsigned int* data_Sn, unsigned int* data_Dn,
                                unsigned int* vfp_reg_ctl, unsigned int* data_Qn);

// ---- registers -------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_set_cpsr(unsigned int cpsr);
BOOL zor_ep_dbg_arm_a9_write_psr(unsigned int* value);
BOOL zor_ep_dbg_arm_a9_read_gen_reg_all_mode(unsigned int mode, unsigned int* buf);
// Marks every entry of the cache neither valid nor dirty from `first` to `last`.
void zor_ep_dbg_arm_a9_inv_cache(int first, int last);

// ---- memory ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_write_memory(unsigned int address, unsigned int size, unsigned int count,
                                    unsigned char* buffer, unsigned int address_hi);
BOOL zor_ep_dbg_arm_a9_read_apb_ap_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned int* buffer,
                                          unsigned int address_hi);
BOOL zor_ep_dbg_arm_a9_write_apb_ap_memory(unsigned int address, unsigned int size,
                                           unsigned int count, unsigned char* buffer,
                                           unsigned int address_hi);
BOOL zor_ep_dbg_arm_a9_virt2phys(unsigned int virt, unsigned int* phys);
BOOL zor_ep_dbg_arm_a9_fast_load(gdb_cmd* gdb_dbg);

// ---- breakpoints and watchpoints -------------------------------------------------------------
int zor_ep_dbg_arm_a9_set_breakpoint(breakpoint* bp, unsigned char matchmode);
int zor_ep_dbg_arm_a9_unset_breakpoint(breakpoint* bp, unsigned char matchmode);
// The control words of a comparator as the slot's state builds them.
unsigned int zor_ep_dbg_arm_a9_bcr(unsigned long long address, int length, unsigned char matchmode,
                                   bool a64);
unsigned int zor_ep_dbg_arm_a9_wcr(unsigned long long address, int length, watchpoint_rw rw,
                                   unsigned char matchmode, bool a64);

// ---- caches ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_dcache_wbinv_range(unsigned int address, unsigned int length,
                                          unsigned int address_hi);
BOOL zor_ep_dbg_arm_a9_Ich_inv_Dch_range_cln_inv(unsigned int start, unsigned int end);
BOOL zor_ep_dbg_arm_a9_Ich_inv_Dch_cln_inv(unsigned int address);
BOOL zor_ep_dbg_arm_a9_Ich_inv_all_Dch_cln_inv(void);
BOOL zor_ep_dbg_arm_a9_dccimva(unsigned int address);
BOOL zor_ep_dbg_arm_a9_dccisw(void);
// The part numbers of the cached A/R cores.
bool zor_ep_dbg_arm_a9_is_cached(unsigned int cpu_type);

#endif
