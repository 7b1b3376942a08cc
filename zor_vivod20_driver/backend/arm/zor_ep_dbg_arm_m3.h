// The M-profile back-end: ARMv6-M, ARMv7-M and ARMv8-M cores debugged through their System
// Control Space, one word at a time through the slot's AHB-AP. The ARM family front routes the
// M part numbers here (and the bus tracer for bring-up and memory). The operations the front
// calls are declared with the front's other routes in zor_ep_pending_hooks.h; the rest of the
// back-end's interface is here.
#ifndef ZOR_EP_DBG_ARM_M3_H
#define ZOR_EP_DBG_ARM_M3_H

#include <cstdarg>

#include "zor_ep_conf.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_types.h"

// ---- System Control Space ---------------------------------------------------------------------
namespace m3_scs {
constexpr unsigned int CPUID = 0xE000ED00, AIRCR = 0xE000ED0C, CCR = 0xE000ED14, SHCSR = 0xE000ED24,
                       CFSR = 0xE000ED28, HFSR = 0xE000ED2C, DFSR = 0xE000ED30, MMFAR = 0xE000ED34,
                       BFAR = 0xE000ED38, CLIDR = 0xE000ED78, CCSIDR = 0xE000ED80,
                       CSSELR = 0xE000ED84, MPU_TYPE = 0xE000ED90, MPU_CTRL = 0xE000ED94,
                       MPU_RNR = 0xE000ED98, MPU_RBAR = 0xE000ED9C, MPU_RLAR = 0xE000EDA0,
                       MAIR0 = 0xE000EDC0, MAIR1 = 0xE000EDC4, SAU_CTRL = 0xE000EDD0,
                       SAU_TYPE = 0xE000EDD4, SAU_RNR = 0xE000EDD8, SAU_RBAR = 0xE000EDDC,
                       SAU_RLAR = 0xE000EDE0, SFSR = 0xE000EDE4, SFAR = 0xE000EDE8,
                       DHCSR = 0xE000EDF0, DCRSR = 0xE000EDF4, DCRDR = 0xE000EDF8,
                       DEMCR = 0xE000EDFC, DAUTHCTRL = 0xE000EE04, DSCSR = 0xE000EE08,
                       DAUTHSTATUS = 0xE000EFB8, DWT_CTRL = 0xE0001000, DWT_CYCCNT = 0xE0001004,
                       FP_CTRL = 0xE0002000, FP_REMAP = 0xE0002004;
constexpr unsigned int ICIALLU = 0xE000EF50, ICIMVAU = 0xE000EF58, DCIMVAC = 0xE000EF5C,
                       DCISW = 0xE000EF60, DCCMVAU = 0xE000EF64, DCCMVAC = 0xE000EF68,
                       DCCSW = 0xE000EF6C, DCCIMVAC = 0xE000EF70, DCCISW = 0xE000EF74,
                       BPIALL = 0xE000EF78;
constexpr unsigned int dwt_comp(unsigned int n)
{
    return 0xE0001020 + 16 * n;
}
constexpr unsigned int dwt_mask(unsigned int n)
{
    return 0xE0001024 + 16 * n;
}
constexpr unsigned int dwt_function(unsigned int n)
{
    return 0xE0001028 + 16 * n;
}
constexpr unsigned int fp_comp(unsigned int i)
{
    return 0xE0002008 + 4 * i;
}
// DHCSR control and status bits.
constexpr unsigned int C_DEBUGEN = 1u << 0, C_HALT = 1u << 1, C_STEP = 1u << 2,
                       C_MASKINTS = 1u << 3, S_REGRDY = 1u << 16, S_HALT = 1u << 17,
                       S_SLEEP = 1u << 18, S_LOCKUP = 1u << 19, S_SDE = 1u << 20,
                       S_RESET_ST = 1u << 25;
constexpr unsigned int DBGKEY = 0xA05F0000u;
// DEMCR.
constexpr unsigned int TRCENA = 0x01000000u, VC_CORERESET = 0x001, VC_MMERR = 0x010,
                       VC_NOCPERR = 0x020, VC_CHKERR = 0x040, VC_STATERR = 0x080, VC_BUSERR = 0x100,
                       VC_INTERR = 0x200, VC_HARDERR = 0x400, VC_SFERR = 0x800;
}  // namespace m3_scs

// The IDAU block of the maker's ARMv8-M chips (base in `idau_base_address`).
constexpr unsigned int IDAU_BASE = 0x5000C100u;
constexpr unsigned int IDAU_BAR0_OFF = 0, IDAU_LAR0_OFF = 4, IDAU_CTRL_OFF = 64, IDAU_LOCK_OFF = 68;

// ---- messages --------------------------------------------------------------------------------
// shown: on the console when DBG_MESSAGE_SHOW is set, in the log when the slot logs; plain: on
// the console only; logged: on the console and in the log. `line` adds a line end unless the
// text ends with one.
enum class m3_out { shown, plain, logged };
void zor_ep_dbg_arm_m3_say(m3_out kind, bool line, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// ---- single SCS words through the current AHB-AP ------------------------------------------------
BOOL zor_ep_dbg_arm_m3_rd(unsigned int addr, unsigned int* value);
BOOL zor_ep_dbg_arm_m3_wr(unsigned int addr, unsigned int value);

// ---- bring-up and core information
// ---------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_get_info(int ap_num);
BOOL zor_ep_dbg_arm_m3_is_secure(void);
BOOL zor_ep_dbg_arm_m3_info_sau(void);
BOOL zor_ep_dbg_arm_m3_info_mpu(void);
BOOL zor_ep_dbg_arm_m3_info_idau(void);
BOOL zor_ep_dbg_arm_m3_info_mpu_miar_attribute(unsigned char attr_index);
BOOL zor_ep_dbg_arm_m3_scan(int tap);
// The reset that bring-up and the failed halt apply by the slot's reset switches.
BOOL zor_ep_dbg_arm_m3_reset_rule(BOOL rst_or_not);
// Whether the part number is one of the M set (the only values bring-up corrects cpu_type to).
bool zor_ep_dbg_arm_m3_is_m_part(unsigned int part);

// ---- run control -----------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_write_debug_halt_mask(unsigned int mask_on, unsigned int mask_off);
BOOL zor_ep_dbg_arm_m3_soft_reset_halt(int reset_mode);
BOOL zor_ep_dbg_arm_m3_endreset(void);
BOOL zor_ep_dbg_arm_m3_check_sleep(void);
BOOL zor_ep_dbg_arm_m3_clear_halt(void);
// The DEMCR vector-catch word of the slot; `with_sferr` adds VC_SFERR when it is switched on.
unsigned int zor_ep_dbg_arm_m3_vector_catch(bool with_sferr);
bool zor_ep_dbg_arm_m3_is_v6m(unsigned int cpu_type);

// ---- stop poll -------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_exec_reason(unsigned int xpsr);

// ---- registers -------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_inv_regs(void);
BOOL zor_ep_dbg_arm_m3_exec_code(unsigned int code);
BOOL zor_ep_dbg_arm_m3_read_gen_regs_all(unsigned int* buf);

// ---- memory ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_ap_mem_read_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned int* buffer);

// ---- breakpoints and watchpoints -------------------------------------------------------------
int zor_ep_dbg_get_fpb_entry(unsigned int* bp_va, unsigned int start_num, unsigned int max);
int zor_ep_dbg_arm_m3_set_breakpoint(breakpoint* bp, unsigned char matchmode);
BOOL zor_ep_dbg_arm_m3_unset_breakpoint(breakpoint* bp, unsigned char matchmode);

// ---- caches ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_arm_m3_bpi_all(void);
BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac(unsigned int address);
BOOL zor_ep_dbg_arm_m3_dcache_clean_mvac(unsigned int address);
BOOL zor_ep_dbg_arm_m3_dcache_clean_mvau(unsigned int address);
BOOL zor_ep_dbg_arm_m3_dcache_invalidate_mva(unsigned int address);
BOOL zor_ep_dbg_arm_m3_icache_invalidate_mva(unsigned int address);
BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_set_way(unsigned int set, unsigned int way,
                                                       unsigned int level);
BOOL zor_ep_dbg_arm_m3_dcache_clean_set_way(unsigned int set, unsigned int way, unsigned int level);
BOOL zor_ep_dbg_arm_m3_dcache_invalidate_set_way(unsigned int set, unsigned int way,
                                                 unsigned int level);
// The set/way word of a level (1-7) with LineSize field `line_size` and `ways` ways.
unsigned int zor_ep_dbg_arm_m3_set_way_word(unsigned int level, unsigned int set, unsigned int way,
                                            unsigned int line_size, unsigned int ways);

#endif
