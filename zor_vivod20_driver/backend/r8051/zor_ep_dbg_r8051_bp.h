// The 8051 breakpoints on the target: the comparators of the debug unit and the trap opcode
// written over a code byte, programmed from the shared breakpoint list (zor_ep_8051_link.h) when
// a run starts and cleared when it ends; the hit tests and one round of the breakpoint watcher,
// whose thread and mutex are the console's (every function here expects the mutex held).
#ifndef ZOR_EP_DBG_R8051_BP_H
#define ZOR_EP_DBG_R8051_BP_H

#include "zor_ep_8051_link.h"
#include "zor_ep_platform.h"

constexpr unsigned char ZOR_R8051_TRAP = 0xA5;

// Comparators given out in the current programming pass.
extern unsigned char hardBpCurrentUsed;

// The comparator address of a code address: bank * 0x8000 + (offset & 0x7FFF) from 0x8000 (the
// bank from the tag, else the cached code bank register), the offset itself below; addresses of
// other spaces unchanged.
unsigned int logic2phys(unsigned int adr);
// The same for access breakpoints on code and xdata (the xdata bank register when untagged),
// keeping the space byte.
unsigned int d_logic2phys(unsigned int adr);
// The comparator control value of an access breakpoint on the translated address `phys`.
unsigned int zor_r8051_access_control(unsigned int phys, unsigned int acc);

// Programs (set 1) or clears one comparator for the entry; 1.
BOOL SetClrBp(BOOL set, AG_Bps* b);
// Plants (set 1) or removes the trap of a software entry; 1 (0 when the code byte cannot be
// moved).
BOOL SetClrBp_SBp(BOOL set, AG_Bps* b);
void Set_SBp(unsigned int adr);
// 0 after a restore, 1 when no entry has the address.
BOOL Rest_SBp(unsigned int adr);
// Programs or clears every enabled entry; 0 when a software watch or condition stopped it.
BOOL SaCBreaks(BOOL set, unsigned int unused);
// 0 hardware, 1 software code breakpoint at the address, 2 none.
unsigned int IsBreak(unsigned int adr);
// Pass counting of the code breakpoint at the address: 1 stop, 0 go on, 2 none.
unsigned int BrkWalk(unsigned int adr);

// The per-entry operations SaCBreaks calls (the test's recorders replace them); nullptr puts
// SetClrBp and SetClrBp_SBp back.
struct zor_r8051_bp_hooks {
    BOOL (*set_clr)(BOOL set, AG_Bps* b);
    BOOL (*set_clr_soft)(BOOL set, AG_Bps* b);
};
void zor_r8051_set_bp_hooks(const zor_r8051_bp_hooks* hooks);

// The watcher: the start (step off a breakpoint at the PC, program the list), one round
// (0 no hit, 1 a stop reported with the registers read, 2 a counted breakpoint passed) and the
// end (the list cleared on the target, "Exit breakpoint polling...", the prompt).
void zor_ep_probe_r8051xc2_bp_start(const int* start);
int zor_ep_probe_r8051xc2_bp_reached(const int* start);
void zor_ep_probe_r8051xc2_bp_end(const int* start);

#endif
