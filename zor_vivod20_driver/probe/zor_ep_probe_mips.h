// MIPS EJTAG access through the probe: the layer of the MIPS back-end that the probe layers and
// the GDB server reach too. It holds
// - the probe's EJTAG DMA engine (transfers between target memory and probe memory),
// - the identification of a MIPS core from its EJTAG Implementation and IDCODE registers,
// - the attach of a MIPS chain (IR-length discovery and the MIPS TAP facts),
// - the entry into EJTAG debug mode, with its fall-back to an EJTAG 2.6 soft reset,
// - the probe's PrAcc polling switch (the probe answers the core's processor accesses from
//   probe memory while it is on), where a MIPS slot behind an ARM JTAG-AP also changes between
//   its two views of the slot record,
// - the probe-driven fast reset with debug trigger.
// Everything works on the current slot (config[acc_num]).
#ifndef ZOR_EP_PROBE_MIPS_H
#define ZOR_EP_PROBE_MIPS_H

#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_platform.h"

// ---- EJTAG DMA --------------------------------------------------------------------------------

// One EJTAG DMA request, filled by the caller.
typedef struct dma_str_tp {
    unsigned int addr_des;   // target memory address (reads and writes alike)
    unsigned int addr_src;   // probe-memory address of the buffer
    unsigned int count;      // number of transfers
    unsigned int size;       // ZOR_EP_DMA_SIZE_*: ORed into the control byte as it is
    unsigned int bytes_num;  // carried, not read here
    BOOL write;              // 1: probe memory to target; 0: target to probe memory
} dma_str_tp, dma_str;

// The sizes, control and status bits and the registers are the probe map's ZOR_EP_DMA_* and
// ZOR_EP_PREG_DMA_* names.

// The control byte and the mode value (register 16) of a request for the current slot.
unsigned int zor_ep_probe_mips_dma_ctl(const dma_str_tp* dma);
unsigned int zor_ep_probe_mips_dma_mode(void);
// One transfer, every register written on its own. 1 done; 0 error or time-out (message
// printed).
BOOL zor_ep_probe_mips_dma_acc(dma_str_tp* dma);
// One transfer whose probe-memory block `sec` (may be empty), register writes and first status
// read travel in one link exchange. 1 done; 0 error or time-out.
BOOL zor_ep_probe_mips_dma_comb(dma_str_tp* dma, spp_sec_tp* sec);
// Prints whether the core takes EJTAG DMA and returns `dma_sup`.
BOOL zor_ep_probe_mips_get_dma(void);

// ---- identification ---------------------------------------------------------------------------

// Reads the Implementation and IDCODE registers; sets `ejtag_ver` and `dma_sup` and returns the
// core code (the IDCODE part number, with the two exceptions of the in-house 9580 and the
// 4KEm/4KEp).
unsigned int zor_ep_probe_mips_get_cpuid(void);
// The decodes used by it, for a register value.
int zor_ep_probe_mips_ejtag_ver(unsigned int impcode);
unsigned int zor_ep_probe_mips_idcode_core(unsigned int idcode, BOOL* no_dma);

// ---- EJTAG Control register -------------------------------------------------------------------

enum : unsigned int {
    ZOR_EP_EJTAG_CTL_DM = 1u << 3,
    ZOR_EP_EJTAG_CTL_BRKST = 1u << 11,
    ZOR_EP_EJTAG_CTL_EJTAGBRK = 1u << 12,
    ZOR_EP_EJTAG_CTL_PROBEN = 1u << 15,
    ZOR_EP_EJTAG_CTL_PRRST = 1u << 16,
    ZOR_EP_EJTAG_CTL_PRACC = 1u << 18,
    ZOR_EP_EJTAG_CTL_PERRST = 1u << 20,
    ZOR_EP_EJTAG_CTL_HALT = 1u << 21,  // the system bus clock is stopped
    ZOR_EP_EJTAG_CTL_DOZE = 1u << 22,  // sleep mode
    ZOR_EP_EJTAG_CTL_VPED = 1u << 23,  // the VPE is disabled
    ZOR_EP_EJTAG_CTL_ROCC = 1u << 31,
    ZOR_EP_EJTAG_CTL_TEST = 0x48808u,      // the bits the debug-mode tests look at
    ZOR_EP_EJTAG_CTL_IN_DEBUG = 0x48008u,  // ... as a core in debug mode shows them
    ZOR_EP_EJTAG_CTL_DEAD = 0xFFFFFFFFu,   // what a chain without an answering TAP reads
};

// A core in debug mode. An all-ones value comes from a dead chain and never counts.
constexpr bool zor_ep_mips_ctl_in_debug(unsigned int ctl)
{
    return ctl != ZOR_EP_EJTAG_CTL_DEAD &&
           (ctl & ZOR_EP_EJTAG_CTL_TEST) == ZOR_EP_EJTAG_CTL_IN_DEBUG &&
           !(ctl & ZOR_EP_EJTAG_CTL_EJTAGBRK);
}
// A core that took the break request (all four test bits set); never a dead chain.
constexpr bool zor_ep_mips_ctl_triggered(unsigned int ctl)
{
    return ctl != ZOR_EP_EJTAG_CTL_DEAD && (ctl & ZOR_EP_EJTAG_CTL_TEST) == ZOR_EP_EJTAG_CTL_TEST;
}

// ---- attach -----------------------------------------------------------------------------------

// IR-length discovery through a one-bit IR: *tap_total_num and the 16 IR lengths (less one,
// entry 0 nearest TDO). 1 when both passes agree.
BOOL zor_ep_probe_mips_tap_ir_discover(int* tap_total_num, int* tap_ir_len);
// The MIPS attach: *tap_num is the TAP count (in and out), tap_ir_len the table to fill and
// inspect. 0 only when the first IR discovery fails (after the fatal exit returned).
BOOL zor_ep_probe_mips_tap_init(int* tap_num, int* tap_ir_len);

// ---- debug mode -------------------------------------------------------------------------------

// Brings the core into debug mode; `flash_ers` set leaves probe memory as it is. 1 when the
// core is (now) in debug mode.
BOOL zor_ep_probe_mips_2debug(BOOL flash_ers);
// 1 when the core already is in debug mode (then set up as the entry would). `flash_ers` is
// not used.
BOOL zor_ep_probe_mips_in_debug(BOOL flash_ers);
// Reads the EJTAG Control register (a DR read with update).
unsigned int zor_ep_probe_mips_rd_ctl(void);

// ---- PrAcc polling ----------------------------------------------------------------------------

// Turns the probe's PrAcc polling on; a JTAG-AP slot in its inner view after its first
// initialisation goes to its outer view first.
void zor_ep_probe_mips_polling_en(void);
// Turns it off and waits (bounded) until the probe no longer serves an access; a JTAG-AP slot
// in its outer view after its first initialisation then goes to its inner view.
void zor_ep_probe_mips_polling_disa(void);
// Bound of the wait for the end of the current access (reads of register 14).
#define ZOR_EP_POLLING_STOP_READS 100

// The view switches of a slot whose MIPS core sits behind an ARM JTAG-AP: the outer view (the
// real probe, `arm_jtag_ap_conf`) and the inner view (the virtual probe, `config_temp`). Both
// keep `init_times` and the last-reply buffer of the record they leave.
void zor_ep_probe_mips_to_outer_view(void);
void zor_ep_probe_mips_to_inner_view(void);

// ---- fast trigger -----------------------------------------------------------------------------

// Fast reset with debug trigger on the generations that have it. Always 0.
BOOL zor_ep_probe_mips_fast_trig(BOOL reset_cpu, BOOL reset_per);
// Bound of its wait (reads of register 48).
#define ZOR_EP_FAST_TRIG_READS 256

#endif
