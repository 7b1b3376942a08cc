// The "Q" members of the vendor packet family built on one grammar: the standard "Q" packets
// (NonStop, Scheduler-locking, SYMBOL::, StartNoAckMode), then the vendor sub-commands in the
// family's order. The shared rows are those of the M-profile member; a member hands its own
// rows, which take the place of the shared rows of the same word (the A/R-profile member's
// core words, the RISC-V member's sampler, interrupt and cache words).
#ifndef ZOR_EP_DBG_ARM_VENDOR_H
#define ZOR_EP_DBG_ARM_VENDOR_H

#include <cstddef>

#include "zor_ep_dbg_vendor.h"

struct zor_ep_arm_vendor_member {
    const zor_ep_vendor_row* own;  // rows in place of the shared ones of the same word
    size_t own_count;
    // A sub-command word no row knows: "Unknwon command!" and "E01" (else the empty reply).
    bool unknown_e01;
};

// The member's "Q" handler: fills the reply; 1 in every case (0 would drop the client).
BOOL zor_ep_dbg_arm_vendor_up_q(gdb_cmd* gdb_dbg, const zor_ep_arm_vendor_member& member);

// The clock test: when slot 0's TCK is off, "Warning: Please enable TCK!", "E01" and 1.
BOOL zor_ep_arm_vendor_tck_guard(gdb_cmd* gdb_dbg);
// The "tck." words; `echo` prints the "Set TCK" line after a frequency setting.
BOOL zor_ep_arm_vendor_tck(const zor_ep_vendor_text& t, gdb_cmd* gdb_dbg, bool echo);

// "pcsample" and "dasample" (`pc` tells which): nothing while the slot's switch is off; the
// divider word ".setdiv.<0..7>" and the start/stop words ".c" and ".stop" (pcsample only) as for
// every member; any other word runs the member's `sample`, which fills the reply. Always 1.
BOOL zor_ep_arm_vendor_sampling(const zor_ep_vendor_text& t, gdb_cmd* gdb_dbg, bool pc,
                                BOOL (*sample)(gdb_cmd* gdb_dbg, bool pc));

// One scan of the EJTAG Control register of TAP `tap` (from 1; 0 counts as 1), selecting it
// for the scan when it is not the slot's own. Returns the captured word.
unsigned int zor_ep_arm_vendor_ejtag_control(unsigned int tap, bool write, unsigned int value);
// "ejtag.control.read.<tap>" (the captured word as the reply) and
// "ejtag.control.write.<tap>.<hex>" (no reply). Always 1.
BOOL zor_ep_arm_vendor_ejtag_read(const zor_ep_vendor_text& t, gdb_cmd* gdb_dbg);
BOOL zor_ep_arm_vendor_ejtag_write(const zor_ep_vendor_text& t, gdb_cmd* gdb_dbg);

#endif
