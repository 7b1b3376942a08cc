// Probe API: the one road by which the driver's other layers reach the probe's byte registers
// and its 32-bit probe memory. Every operation works for the current slot and goes through the
// host-link dispatcher (zor_ep_pc_driver.h).
//
// A slot whose MIPS core sits behind an ARM JTAG access port (`is_arm_jtag_ap` and
// `virtual_jtag_en` both set) gets the context swap for some writes: the operation is sent to
// the real probe in the slot's outer ARM view (`arm_jtag_ap_conf`), and for word writes and
// register 63 once more in the inner context (the virtual probe). After each call the slot's
// record in `config` is the one it was before; what the operation changed in the outer view
// stays in `arm_jtag_ap_conf`.
#ifndef ZOR_EP_PROBE_H
#define ZOR_EP_PROBE_H

#include "zor_ep_mips_jtag_ctl.h"  // str_ejtag_wr and the EJTAG register scans
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_ctl.h"  // resets, clock, voltage, byte order, family entries

// The context swap of the current slot behind an ARM JTAG-AP. Entering the outer view parks the
// inner record in `config_temp` and takes the outer one from `arm_jtag_ap_conf` with
// `virtual_jtag_en` clear, so that the dispatcher routes to the real probe; leaving it puts the
// outer record (with what was done in it) back into `arm_jtag_ap_conf` and the inner one, with
// `virtual_jtag_en` set, back into `config`.
void zor_ep_probe_ap_enter_outer(void);
void zor_ep_probe_ap_leave_outer(void);
// Runs op (which returns BOOL) in the outer view and returns its result.
template <typename Op>
BOOL zor_ep_probe_in_outer_view(Op op)
{
    zor_ep_probe_ap_enter_outer();
    const BOOL r = op();
    zor_ep_probe_ap_leave_outer();
    return r;
}

// The register's 8-bit value (command 12); no swap.
unsigned char zor_ep_probe_rd_reg(unsigned int reg);
// Writes the low 8 bits of value to a register; register 63 is swapped.
BOOL zor_ep_probe_set_reg(unsigned int reg, unsigned int value);
// Reads one probe-memory word; no swap.
BOOL zor_ep_probe_read(unsigned int addr, unsigned int* value);
// Probe-memory writes of a slot behind a JTAG-AP go to both probes: swapped to the real probe,
// then the same write in the inner context, whose result is returned. In the inner view the
// debug handler runs from the virtual probe's memory, so a mailbox word written to the real
// probe alone would never reach it (and a done word cleared there alone would stay set).
//
// Writes one probe-memory word.
BOOL zor_ep_probe_write(unsigned int addr, unsigned int value);
// Two word writes in one link transfer, first pair first.
BOOL zor_ep_probe_mem_wr_2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                           unsigned int value2);
// Block read or write of consecutive probe words by the section's write flag; a read is not
// swapped.
BOOL zor_ep_probe_wr_addr_inc(spp_sec_tp* sec);
// Sends the batch through zor_ep_pc_dr_reg_wr_all; a batch of memory-word writes (`data_reg`
// and `write` set) goes to both probes as above, a register batch to the current link only.
BOOL zor_ep_probe_wr_all(zor_ep_pc_dr_tp* batch);

// Largest piece of one target-memory read request of zor_ep_probe_mem_read.
#define ZOR_EP_PROBE_MEM_READ_PIECE 16368

// Reads count bytes of target memory at addr into dst through the debug dispatch layer's "m"
// entry, in pieces of at most 16368 bytes. Returns 1 when every piece was read; 0 when a piece
// failed (an error reply, a short reply or a failed request): dst then holds the pieces read
// before it.
BOOL zor_ep_probe_mem_read(unsigned int addr, unsigned int count, unsigned char* dst);

#endif
