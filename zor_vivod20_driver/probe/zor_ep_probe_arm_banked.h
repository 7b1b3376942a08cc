// The banked, system and floating-point registers of a halted A/R-profile core in one list:
// the read-all list in a fixed result layout (a register the core's level or security state
// may not read is a transfer of a zeroed register of the same width, so that callers walk the
// results by register number alone) and the write of one register.
#ifndef ZOR_EP_PROBE_ARM_BANKED_H
#define ZOR_EP_PROBE_ARM_BANKED_H

#include <cstddef>

#include "zor_ep_platform.h"

#define ZOR_EP_ARM_BANKED_RESULT_WORDS 500

// Reads every register of the layout of the core's state into reg_buf (500 words: the result
// window's first 500): AArch64 229 words (357 with the floating-point part); ARMv8 AArch32 162
// (165 with long descriptors), then 102 floating-point words (166 with NEON); ARMv7 161 (173
// with the 64-bit timers of a core above version 0x70), the processor-specific words, then
// 101 floating-point words (165 with NEON). The run's result.
BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(unsigned int* reg_buf);
BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(unsigned int* reg_buf);
// Writes one register by the back-end's number. reg_data: AArch64 word 0 bits 31..0, word 1
// bits 63..32; ARMv7 words 0..3 into R0..R3 (a two-word register's high half in word 1);
// ARMv8 AArch32 word 0. The banked, system and floating-point registers and the operations
// the numbering lists; a write of SCTLR on the AArch32 states also sets `arm_mmu_enabled`,
// `arm_mmu_dcache_en` and `arm_mmu_icache_en`. The run's result; 0 for a refused number ("reg
// number is error!", "Read-Only Register!", "This Register Write is not SUPPORTED Yet!",
// "Please add \"ARMA_VFP_ON\" for VFP!").
BOOL zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(unsigned int reg_num,
                                                           unsigned int* reg_data);
BOOL zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(unsigned int reg_num, unsigned int* reg_data);

// One AArch64 register of the layout: name, MRS X0 encoding (0 for none), result words, access
// letter, write class (a any level, 2 EL2 and EL3, 3 EL3, R read-only, N not supported, P
// performance monitor or generic timer).
struct zor_ep_arm_a64_slot {
    const char* name;
    unsigned int mrs;
    unsigned char words;
    char access;
    char write;
};
// The AArch64 layout in register-number order (36 to 205 without 56 to 59).
const zor_ep_arm_a64_slot* zor_ep_arm_a64_slots(size_t* n);
// The back-end's AArch64 register number of slot k.
unsigned int zor_ep_arm_a64_slot_number(size_t k);
// True when the access letter allows the read at the slot's current level and state.
bool zor_ep_arm_a64_readable(char access);

// The back-end's number of a system register by its name: ARMv7 60 to 277, ARMv8 AArch32 61 to
// 237; 0 for a name the state's numbering does not have.
unsigned int zor_ep_arm_v7_reg_number(const char* name);
unsigned int zor_ep_arm_v8a32_reg_number(const char* name);

#endif
