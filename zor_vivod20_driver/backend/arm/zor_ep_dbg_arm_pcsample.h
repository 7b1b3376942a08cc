// PC sampling of a running ARM core: the program counter is read again and again through the
// debug port without stopping the core, from the A/R debug unit's PC sample registers or from
// the M-profile DWT's PC sample register, and written as numbered text lines to the slot's
// sample file ("PCSAMPLE_FILE_NAME"), or without a file name to standard output.
//
// A run takes samples until the slot's sample limit, the client's interrupt byte or a console
// key ends it (zor_ep_dbg_sample.h). A run ended by the limit leaves the sample file open, so
// that the next run adds its samples behind (numbered from 0 again, without a second header);
// a run that the user ends (break-in or key) ends sampling: the file is closed. The core's run
// state is left as it was.
#ifndef ZOR_EP_DBG_ARM_PCSAMPLE_H
#define ZOR_EP_DBG_ARM_PCSAMPLE_H

#include "zor_ep_conf.h"
#include "zor_ep_types.h"

// Offsets in the A/R debug unit: PC sample (bits 31..0), context ID sample, and on ARMv8-A the
// PC sample's bits 63..32.
constexpr unsigned int ZOR_EP_ARM_PCSR_LO = 0x0A0, ZOR_EP_ARM_CIDSR = 0x0A4,
                       ZOR_EP_ARM_PCSR_HI = 0x0AC;
// The M-profile registers the sampler touches.
constexpr unsigned int ZOR_EP_ARM_M_DAUTHCTRL = 0xE000EE04u, ZOR_EP_ARM_M_DAUTHSTATUS = 0xE000EFB8u,
                       ZOR_EP_ARM_M_DEMCR = 0xE000EDFCu, ZOR_EP_ARM_M_DHCSR = 0xE000EDF0u,
                       ZOR_EP_ARM_M_DWT_PCSR = 0xE000101Cu;

// The M-profile sample file's header line.
inline constexpr char ZOR_EP_ARM_M_PCSAMPLE_HEADER[] = "Num\t\t\t\t\t  PC\n";

// The A/R sampler: 1 after a run, 0 when the sample file cannot be opened (nothing sampled).
int zor_ep_dbg_arm_a9_pc_sample(void);
// The M-profile sampler: 0 when the debug unit cannot be reached (ARMv8-M: the DAUTHCTRL read
// fails) or the sample file cannot be opened, else 1 after a run.
BOOL zor_ep_dbg_arm_m3_pc_sample(void);

// Ends sampling on the slot: count and request cleared, the sample file closed. Always 1.
BOOL zor_ep_dbg_arm_pc_sample_stop(void);
// Sampling as one continue: enable, resume for sampling, one run, then stop the core. 0 at the
// first step that fails.
BOOL zor_ep_dbg_arm_c_pcsample(gdb_cmd* gdb_dbg);
// Stops the core after a run; "Stop failed!" and 0 when it does not stop.
BOOL zor_ep_dbg_arm_c_pcsample_rn(void);

// One sample line as the file holds it (`out` has room for 96): the A/R forms (ARMv8-A with the
// PC's bits 63..32 in `pc_hi`, ARMv7 without) and the M-profile form. Its length.
int zor_ep_dbg_arm_a9_sample_line(int num, bool v8, unsigned int pc_hi, unsigned int pc,
                                  unsigned int cid, char* out);
int zor_ep_dbg_arm_m3_sample_line(int num, unsigned int pc, char* out);

// ---- the samplers' shared steps ----
// Opens the slot's sample file with `header` when none is open (the count starts at 0). False,
// with the message, when it cannot be created: the run takes no sample then.
bool zor_ep_arm_pcsample_open(zor_ep_conf& c, const char* header);
// "PC Sample file name: ..." and "Begin the ... PC sample ......".
void zor_ep_arm_pcsample_start_lines(const zor_ep_conf& c);
// Writes one line of `n` characters to the open file, flushes it and counts it.
void zor_ep_arm_pcsample_put(zor_ep_conf& c, const char* line, int n);
// After a run ended for `why` (zor_ep_sample_end): the break-in and the key end sampling.
void zor_ep_arm_pcsample_run_over(int why);

#endif
