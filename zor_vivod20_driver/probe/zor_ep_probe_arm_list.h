// Probe-executed DAP lists on a halted A/R-profile core: the list format in probe memory (list
// area, address table, result window), the common start/poll/clear sequence of a list run, and
// the small list operations built on it (drain DTRRX, one instruction, one core register, one
// coprocessor or system-register transfer, the general registers, the error recovery).
// Everything works on the slot that `acc_num` names.
#ifndef ZOR_EP_PROBE_ARM_LIST_H
#define ZOR_EP_PROBE_ARM_LIST_H

#include <vector>

#include "zor_ep_pc_driver.h"
#include "zor_ep_platform.h"
#include "zor_ep_types.h"

#define ZOR_EP_DAP_MODE_EXEC 4       // register 54: one instruction through ITR
#define ZOR_EP_DAP_MODE_WRITE_REG 5  // register 54: one core register (request = number << 3)
#define ZOR_EP_DAP_MODE_LIST 6       // register 54: the list at 0xFF200200
#define ZOR_EP_ARM_LIST_AREA 0xFF200200u
#define ZOR_EP_ARM_ADDR_TABLE 0xFF209000u
// The list must end below the address table: at most 9088 words.
#define ZOR_EP_ARM_LIST_MAX_WORDS ((ZOR_EP_ARM_ADDR_TABLE - ZOR_EP_ARM_LIST_AREA) / 4u)
#define ZOR_EP_ARM_LIST_POLLS 3750
#define ZOR_EP_ARM_LIST_LONG_POLLS 60000

// List opcodes (command word bits 7..0; bits 9..8 byte lane; bits 31..16 count).
enum zor_ep_dap_list_op : unsigned int {
    DAP_LIST_END = 0,
    DAP_LIST_SET_ADDR = 16,
    DAP_LIST_WRITE_WORDS = 17,
    DAP_LIST_READ_WORDS = 18,
    DAP_LIST_WRITE_BLOCKS = 19,
    DAP_LIST_READ_BLOCKS = 20,
    DAP_LIST_WRITE_BYTES = 21,
    DAP_LIST_READ_BYTES = 22,
    DAP_LIST_EXEC = 23,
};

// Debug registers of the core, offsets from its debug base.
#define ZOR_EP_ARM_DBG_DTRRX 0x80u
#define ZOR_EP_ARM_DBG_ITR 0x84u
#define ZOR_EP_ARM_DBG_DSCR 0x88u
#define ZOR_EP_ARM_DBG_DTRTX 0x8Cu
#define ZOR_EP_ARM_DBG_DRCR 0x90u

// The instruction set the halted core takes its words in.
enum class zor_ep_arm_iset { v7, v8_a32, a64 };
zor_ep_arm_iset zor_ep_arm_ar_iset(void);
// True when the core is in AArch64 at its current exception level.
bool zor_ep_arm_ar_aarch64(void);

// The T32 form of an A32 coprocessor word (and of a T32 word written with its first halfword in
// bits 31..16): the two halfwords exchanged, so that the first halfword sits in bits 15..0.
unsigned int zor_ep_probe_arm_trans_instr_to_v8(unsigned int instr_a9);

// One DAP_LIST_EXEC list being built: word 0 the command, the instructions, the end word.
class zor_ep_arm_exec_list {
   public:
    // An instruction in A32 form (or a T32-only word with its first halfword in bits 31..16):
    // rotated for an ARMv8 core in AArch32 state, as it stands otherwise.
    void a32(unsigned int w);
    // A word as it stands (A64, or a T32 word already in its probe form).
    void raw(unsigned int w) { words_.push_back(w); }
    // The core's form: A64 words on AArch64, a32() otherwise.
    void add(unsigned int w);
    size_t count(void) const { return words_.size(); }
    // The list as it goes to the list area: 0x17 | n << 16, the n words, 0.
    std::vector<unsigned int> list(void) const;

   private:
    std::vector<unsigned int> words_;
};

// ---- list-run helpers shared by the list builders ------------------------------------------
namespace zor_ep_arm_run {
// The engine registers of a list run (mode, SELECT, request, 23 <- 0xC0, debug base); the
// caller appends its own and the start write.
void queue_head(zor_ep_pc_dr_tp& q, unsigned int mode, unsigned int ap, unsigned int request,
                unsigned int dbgbase);
// Writes words to probe memory in one burst; false when the link fails.
bool put(unsigned int probe_addr, const unsigned int* w, unsigned int n);
bool get(unsigned int probe_addr, unsigned int* w, unsigned int n);
// Sends the queue (and the section, when it has words) with the status read, then polls
// register 48 until done (or, with stop_on_error, the error bit) or the bound.
unsigned char start(spp_sec_tp* sec, zor_ep_pc_dr_tp& q, int bound, bool stop_on_error, int* polls);
// start() with the list itself as the section: the list reaches the list area in the same
// transfer as the engine registers, ahead of them, so that a run takes the start, the clearing
// writes and the result burst.
unsigned char start_list(const std::vector<unsigned int>& list, zor_ep_pc_dr_tp& q, int bound,
                         bool stop_on_error, int* polls);
// "Sticky Error: NN!" (bit 7) or else "OverRun Error: NN!" (bit 6).
void sticky(unsigned char st, const char* code);
// 22 <- 3, 22 <- 0, 54 <- 0.
void clear_engine(void);
// Marks entries first..last of the register cache dirty.
void dirty(unsigned int first, unsigned int last);
// The list is refused ("List too long for the probe's list area!") when it would reach the
// address table.
bool fits(size_t words);
}  // namespace zor_ep_arm_run

// ---- the operations --------------------------------------------------------------------------
BOOL zor_ep_probe_arm_a9_ap_clear_DTRRX(void);
// Runs buf[0] on the core at debug base `addr` behind AP ap_num (engine mode 4); the caller's
// word is left as it is (the T32 form goes into a copy).
BOOL zor_ep_probe_arm_ap_mem_exec_code_jtag(int ap_num, unsigned int addr, unsigned int* buf);
// Writes r->value into core register regnum (ARMv7/AArch32 0..17, AArch64 0..35); 0 for a
// number outside the state's range, before anything is sent.
BOOL zor_ep_probe_arm_ap_mem_write_reg_jtag(reg* r, unsigned int regnum);
// One MRC/MCR (A32 form) or MRS/MSR (A64) through its transfer register; on AArch64 data[0] is
// bits 31..0 and data[1] bits 63..32.
BOOL zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(unsigned int opcode, unsigned int* data, BOOL rd_wr);
// R0..R14 (15 words) or X0..X30 (64 words, each register high word first); reg_buf holds 64.
// The run's result (the window words are copied whatever it is).
BOOL zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(unsigned int* reg_buf);
// The recovery after a list run whose result was op_end.
BOOL zor_ep_probe_arm_a9_ap_clr_err(BOOL op_end);

#endif
