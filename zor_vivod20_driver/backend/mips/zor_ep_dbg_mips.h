// The MIPS back-end: every debug operation on a MIPS-family core, through the debug-handler
// mailbox in probe memory (zor_ep_dbg_mips_mbox.h), EJTAG DMA or direct EJTAG scans
// (zor_ep_probe_mips.h). The dispatch layer reaches it only through its back-end table
// (zor_ep_dbg_mips_ops); the other MIPS operations are called by the back-end's own files.
// Everything works on the slot that owns the probe (config[acc_num]).
#ifndef ZOR_EP_DBG_MIPS_H
#define ZOR_EP_DBG_MIPS_H

#include "zor_ep_conf.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_dbg_mips_mbox.h"
#include "zor_ep_pc_driver.h"

// ---- the back-end table ---------------------------------------------------------------------

// The MIPS family's table; what it leaves out answers as the empty back-end does.
extern const zor_ep_backend_ops zor_ep_dbg_mips_ops;
// Makes it the MIPS family's table of the dispatch layer.
void zor_ep_dbg_mips_install(void);

// ---- the mailbox ----------------------------------------------------------------------------

// How a wait on the handler ended. Only ZOR_EP_MIPS_ANSWERED lets the operation report
// success: after the automatic target reset the operation failed all the same.
enum zor_ep_mips_wait : int {
    ZOR_EP_MIPS_DEAD = 0,          // no answer: reported; the slot's TAP left or the program ended
    ZOR_EP_MIPS_ANSWERED = 1,      // the handler answered
    ZOR_EP_MIPS_TARGET_RESET = 2,  // no answer: reported, and the target reset as configured
    ZOR_EP_MIPS_NOT_IN_DEBUG = 3,  // no answer: the core has left debug mode (or was reset)
};

// One word of a mailbox batch.
struct zor_ep_mips_word {
    unsigned int addr;
    unsigned int value;
};

// Reads the done word until the handler has answered or `limit` reads were made; returns the
// number of unanswered reads (below `limit` exactly when the handler answered).
long zor_ep_dbg_mips_wait_done(long limit);
// In a wait for the handler, every `every` unanswered reads: whether the probe has seen a
// target reset since (the core left debug mode; no answer will come). A wait that sees it gives
// up at once, and the time-out report takes the reset up.
bool zor_ep_dbg_mips_reset_seen(long count, long every);
// Before each read of the done word: on a slot served by the in-process virtual probe (a core
// behind an ARM JTAG-AP, or the MIPS model probe) the handler runs on the core only while the
// model's PrAcc server answers its accesses, and the model runs it only when asked; so this
// runs the model's polling command ZOR_EP_MIPS_PRACC_RUNS times. Nothing on other slots.
enum : int { ZOR_EP_MIPS_PRACC_RUNS = 10 };
// Unanswered reads of the done word between two looks at the target-reset input (about a tenth
// of a second on a fast link); the fast load, which pauses 2 ms a read, looks every 64.
enum : long { ZOR_EP_MIPS_RESET_CHECK_READS = 1024, ZOR_EP_MIPS_RESET_CHECK_PAUSED = 64 };
void zor_ep_dbg_mips_pracc_run(void);
// The clear after every command: command word 0, then done word 0, in one transfer.
BOOL zor_ep_dbg_mips_mbox_clear(void);
// Done word 0, then the command word, in one transfer.
BOOL zor_ep_dbg_mips_post(unsigned int cmd);
// The words in order, then done word 0 and the command word, in one batch (at most 126 words).
BOOL zor_ep_dbg_mips_post_words(const zor_ep_mips_word* words, unsigned int n, unsigned int cmd);
// A command without results: posts it (after `n` parameter words), waits the standard bound,
// clears the mailbox and reports under `sel` with `addr`.
zor_ep_mips_wait zor_ep_dbg_mips_command(unsigned int cmd, int sel, unsigned int addr,
                                         const zor_ep_mips_word* words = nullptr,
                                         unsigned int n = 0);

// The time-out report for a wait of `count` reads under selector `sel` (a command code; `addr`
// goes into the messages of 2, 3, 4, 6 and 7). Answered at once when `count` is below
// TM_OUT_MAX; otherwise it prints the report and the dead target's registers, then resets the
// target (RST_TARGET_WHEN_DEAD), disables the slot's TAP (a longer chain) or ends the program.
zor_ep_mips_wait zor_ep_dbg_mips_tm_out_state(int sel, long count, unsigned int addr);
// The same as a BOOL: 1 only when the handler answered.
BOOL zor_ep_dbg_mips_tm_out(int sel, int count, unsigned int addr);
// The selector's message line as the console prints it (2, 3, 4, 6 and 7 add a line with the
// address), and its log line; "No command error ,strange !" for selectors without a row.
const char* zor_ep_dbg_mips_tm_out_text(int sel);
const char* zor_ep_dbg_mips_tm_out_log(int sel);

// The resume block: DCR word, the three resume words (0), Debug word, DEPC word and the
// command word, one batch of seven writes. Not waited for.
BOOL zor_ep_dbg_mips_resume_block(unsigned int dcr, unsigned int debug, unsigned int depc,
                                  unsigned int cmd);
// The DCR value a resume block restores: the cached DCR with the resume bits set, or on an
// EJTAG version-0 core cleared (a detach keeps bits 11..10).
unsigned int zor_ep_dbg_mips_resume_dcr(BOOL detach);

// DRET, waited for (standard bound, selector 11).
BOOL zor_ep_dbg_mips_rst_dsu(void);
// DRET, not waited for; the core runs. 1.
BOOL zor_ep_dbg_mips_dret(gdb_cmd* req);
// Reads the DCR word into `dsu_dcr`.
BOOL zor_ep_dbg_mips_hw_bp_stu(void);
// Sends the script write list `sec` (placed at the data window) with command 32 in one
// transfer and waits the standard bound without sleeping; clears the mailbox once answered
// (after a time-out the command word stands). 1 when the handler answered.
BOOL zor_ep_dbg_mips_cache_wbuf(spp_sec_tp* sec);

// ---- core models and memory windows ---------------------------------------------------------

// What the MIPS back-end does differently by core model.
enum zor_ep_mips_fact : unsigned int {
    ZOR_EP_MIPS_CCTL_MEM = 1u << 0,        // CCTL0/CCTL1 switch IMEM and DMEM
    ZOR_EP_MIPS_IMEM_CMD_33_34 = 1u << 1,  // IMEM through commands 34 and 33 (else 27, 28)
    ZOR_EP_MIPS_TLB = 1u << 2,             // a TLB or SMMU that the access routing consults
    ZOR_EP_MIPS_SMMU_PROBE = 1u << 3,      // the SMMU probe at start-up
    ZOR_EP_MIPS_KUSEG_40 = 1u << 4,        // kuseg reaches memory at +0x40000000 (routing)
    ZOR_EP_MIPS_CP3_REGS = 1u << 5,        // the register read asks for the CP3 registers
    ZOR_EP_MIPS_MT = 1u << 6,              // thread contexts (MIPS MT)
    ZOR_EP_MIPS_TMOUT_VPE = 1u << 7,       // a time-out reports the Control VPE and clock bits
    ZOR_EP_MIPS_DMA_MODE = 1u << 8,        // non-intrusive (DMA) debug mode allowed
    ZOR_EP_MIPS_KUSEG_TRANS = 1u << 9,     // the fixed translation raises kuseg by 0x40000000
    ZOR_EP_MIPS_SMMU_TRANS = 1u << 10,     // ... only with the SMMU on
};
BOOL zor_ep_dbg_mips_has(unsigned int cpu_type, unsigned int fact);

// A row of the PRId map: PRId bits 15..8 (in place), the core code, the text printed before
// " detected , PRID = 0x%x. !\n".
struct zor_ep_mips_prid_row {
    unsigned int prid;
    unsigned int code;
    const char* text;
};
// The row of a masked PRId, or none (an unlisted core, taken as the 9470).
const zor_ep_mips_prid_row* zor_ep_dbg_mips_prid_row(unsigned int masked_prid);

// Detects the core model from the PRId the handler left, reloads the matching handler, resets
// the board and enters debug mode again; 1 when the core is in debug mode afterwards.
int zor_ep_dbg_mips_get_cpu_type(short unused);

// Window tests of a request of `length` bytes at `addr` (with the kseg0/kseg1 aliases).
BOOL zor_ep_dbg_mips_dmem(unsigned int addr, int length);
BOOL zor_ep_dbg_mips_imem(unsigned int addr, int length);
BOOL zor_ep_dbg_mips_l2mem(unsigned int addr, int length);

// How a memory request reaches memory: -1 refused (its reply set), 0 through the debug
// handler, 1 through EJTAG DMA. It may replace the request's address by the translated one.
int zor_ep_dbg_mips_mem_acc_mode(gdb_cmd* req);
// The SMMU/TLB probe; 0 when a register access fails.
BOOL zor_ep_dbg_mips_is_smmu(void);
// ELF load address to the address the core loads it at.
unsigned int zor_ep_dbg_mips_load_address_translation(unsigned int addr);
// DejaGnu test mode: 1 when the request's address may be accessed, else 0 with "E01" set.
BOOL zor_ep_dbg_mips_dejagnu_constrain(gdb_cmd* req);
// The rule alone, for an address.
BOOL zor_ep_dbg_mips_dejagnu_allowed(unsigned int addr);
// The hardware breakpoint channel (0 .. max-1) in use at `addr`, or -1.
int zor_ep_dbg_mips_find_bp_entry_ib(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                     unsigned int addr, gdb_cmd* req, unsigned int unused);
int zor_ep_dbg_mips_find_bp_entry_db(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                     unsigned int addr, gdb_cmd* req, unsigned int unused);
// The MIPS back-end serves only a stopped core: 1.
BOOL zor_ep_dbg_mips_is_halted(void);
// GDB register numbers of the 9581 and 9481 (the identity).
int zor_ep_dbg_reg_table_9581(int reg);

// ---- initialisation -------------------------------------------------------------------------

// Brings the owner slot's debug unit into service; 0 when it cannot (the slot is dropped).
BOOL zor_ep_dbg_mips_init(BOOL rst_or_not);

// Wakes a core that may sleep or be powered off (the stop request with "POWER_OFF_CHECK"):
// watches the EJTAG Control register, a bounded number of times, until the core is powered
// and awake, then reloads the handler and turns polling on. 0 when it stayed off or asleep.
BOOL zor_ep_dbg_mips_wake_core(void);
#define ZOR_EP_MIPS_WAKE_TRIES 300
#define ZOR_EP_MIPS_WAKE_PAUSE_MS 10

// ---- address helpers ------------------------------------------------------------------------

// The fixed translation of a virtual address (no TLB look-up).
unsigned int zor_ep_dbg_mips_tlb_trans(unsigned int addr);
// Every address is valid: 1.
BOOL zor_ep_dbg_mips_addr_vad(unsigned int addr);
// 0 (with its message) when the address lies in a read-only memory-control region.
BOOL zor_ep_dbg_mips_addr_wr(unsigned int addr);
// The 48 flash sector sizes to 0x10000.
void zor_ep_dbg_mips_flash_init(void);

#endif
