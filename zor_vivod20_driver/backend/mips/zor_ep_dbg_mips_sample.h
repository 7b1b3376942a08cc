// PC and data sampling of a running MIPS core. A pass enables PC sampling (or data sampling) in
// the core's Debug Control Register, lets the core run for a moment, has the probe collect a
// buffer of samples from every TAP that takes part, appends the samples as text lines to the
// slot's sample file, and stops the core again. The sample file stays open across passes; its
// lines are numbered on until sampling is stopped.
#ifndef ZOR_EP_DBG_MIPS_SAMPLE_H
#define ZOR_EP_DBG_MIPS_SAMPLE_H

#include "zor_ep_dbg_sample.h"  // the sample file's header line
#include "zor_ep_types.h"

enum : unsigned int {
    ZOR_EP_MIPS_DCR_PCSE = 0x20u,      // PC sampling enable
    ZOR_EP_MIPS_DCR_DASE = 0x800000u,  // data sampling enable
    ZOR_EP_MIPS_DCR_PCR = 0x1C0u,      // sampling rate, bits 8..6
    ZOR_EP_MIPS_SAMPLE_WORDS = 16384,  // the probe's buffer at the data window
    ZOR_EP_MIPS_SAMPLE_PAIRS = 8192,
    ZOR_EP_MIPS_SAMPLE_POLLS = 1000,  // further reads of the busy flag before the stop
    ZOR_EP_MIPS_SAMPLE_RUN_MS = 300,  // the core runs this long before polling stops
    ZOR_EP_MIPS_SAMPLE_STOP_MS = 100,
};

// Sampling modes of a pass.
enum : int {
    ZOR_EP_MIPS_SAMPLE_PC = 1,
    ZOR_EP_MIPS_SAMPLE_DATA = 2,
};

// What zor_ep_dbg_mips_pc_sample returns.
enum : int {
    ZOR_EP_MIPS_SAMPLE_WRITTEN = 1,
    ZOR_EP_MIPS_SAMPLE_FAILED = 0,    // the sample file could not be created or written
    ZOR_EP_MIPS_SAMPLE_NO_FILE = -2,  // no sample file name is set
};

// Mode 2 enables data sampling, any other mode PC sampling; the rate field is cleared. The DCR
// is written and read back through the MIPS memory handlers; the value read back becomes
// `dsu_dcr`. 0 when either access fails.
BOOL zor_ep_dbg_mips_pcsample_enable(int mode);
// Modes 1 and 2 resume the core and let it run; every mode then turns PrAcc polling off. 1.
BOOL zor_ep_dbg_mips_pc_sample_c(int mode);
// One collection over every TAP that takes part; appends the samples to the sample file.
// ZOR_EP_MIPS_SAMPLE_WRITTEN, _NO_FILE or _FAILED.
int zor_ep_dbg_mips_pc_sample(void);
// Stops the core after a pass; "Stop failed!" and 0 when it does not stop.
BOOL zor_ep_dbg_mips_c_pcsample_rn(void);
// One PC (mode 1) or data (mode 2) sampling pass; 0 at the first step that fails.
BOOL zor_ep_dbg_mips_c_pcsample(gdb_cmd* req);
BOOL zor_ep_dbg_mips_c_datasample(gdb_cmd* req);
// Ends sampling: the numbering restarts and the sample file is closed. 1.
BOOL zor_ep_dbg_mips_pc_sample_stop(void);

// A sampling slot's core is left running by the initialisation, and the debug handler, which
// runs only while the core is in debug mode, cannot answer for it. TRUE when the slot samples
// ("PCSAMPLE_ENABLE") and its core is not in debug mode (one EJTAG Control scan).
BOOL zor_ep_dbg_mips_pcsample_core_runs(void);
// The register text of such a core, as the non-intrusive mode answers: the registers the
// handler saved when the core last stopped, read from the mailbox as it stands, with no command
// and no wait (the slot's cached registers stay as they are). Returns its length; `out` has
// room for ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 1.
int zor_ep_dbg_mips_pcsample_reg_text(char* out);

// One sample line for the pair (pc, info) numbered `num`, as the file holds it; returns its
// length (at most 95 characters, `out` has room for 96).
int zor_ep_dbg_mips_sample_line(int num, unsigned int pc, unsigned int info, char* out);

#endif
