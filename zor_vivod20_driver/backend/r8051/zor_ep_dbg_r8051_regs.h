// The register set of the halted 8051 core, read and written each in one sequencer list, and the
// detection of program-memory write (MOVX into code memory while PCON bit 4 is set).
#ifndef ZOR_EP_DBG_R8051_REGS_H
#define ZOR_EP_DBG_R8051_REGS_H

#include "zor_ep_dbg_r8051_records.h"
#include "zor_ep_dbg_r8051_seq.h"
#include "zor_ep_platform.h"

extern RG51 REG51;           // the last register set read or written
extern BOOL PMWimplemented;  // the attach's detection result

// Fills PC, `ocdsctrl`, A, PSW, B, DPH, DPL, R0..R7 of the bank PSW selects, SP and both bank
// registers; the other fields stay. A is put back afterwards.
void zor_ep_r8051xc2_GetRegs(RG51* regs);
// Writes R0..R7 (into the bank PSW selects before the write), A, B, SP, DPTR, both bank
// registers, and PSW last.
void zor_ep_r8051xc2_SetRegs(const RG51* regs);
// 1 implemented, 0 not, -1 the detection failed. PCON, A and the control bits are kept.
int zor_r8051xc2_pmw_implemented_detection(void);

// The lists (pure).
zor_r8051_list zor_r8051_list_get_regs(unsigned int clk);
zor_r8051_list zor_r8051_list_set_regs(unsigned int clk, const RG51& regs);
// The extended PC of a register read: the bank tag only from 0x8000 with a nonzero bank register.
unsigned int zor_r8051_regs_npc(unsigned int pc, unsigned int pagesel);

#endif
