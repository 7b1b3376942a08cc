// The debug-handler mailbox as every file of the MIPS back-end names it: the words of probe
// memory through which the driver and the handler firmware talk, the command codes, the option
// words and the done test. The handler runs from probe memory (0xFF200000) while the core is in
// debug mode; the driver writes a command's parameters and code, the handler answers with a
// done word whose upper half is 0x5555, and the driver clears the mailbox again.
//
// The words that the GDB server reads too (command, done, Debug, DCR, ...) are the probe map's
// ZOR_EP_PMEM_* names; this header adds the words, codes and values only the back-end uses.
#ifndef ZOR_EP_DBG_MIPS_MBOX_H
#define ZOR_EP_DBG_MIPS_MBOX_H

#include "zor_ep_probe_map.h"

// ---- words ----------------------------------------------------------------------------------
// Map names, for reference: ZOR_EP_PMEM_ADDR_WORD (first parameter), ZOR_EP_PMEM_COUNT_WORD
// (second parameter), ZOR_EP_PMEM_MODE_WORD (third: flash base, memory mode), CMD_WORD,
// DCR_WORD, RESUME_WORDS (three), REG_SAVE (102 words), WIDTH_WORD (access width), PRID_WORD,
// DEBUG_WORD, DEPC_WORD, DONE_WORD, OPTION_WORD, DATA_WINDOW.
enum : unsigned int {
    ZOR_EP_MIPS_TLB_RESULT_WORD = 0xFF2001D0u,  // TLB look-up: result
    ZOR_EP_MIPS_TLB_ADDR_WORD = 0xFF2001D4u,    // TLB look-up: the address, then a second result
    ZOR_EP_MIPS_SPI_MODE_WORD = 0xFF2001ECu,    // SPI-flash programming mode
    ZOR_EP_MIPS_REG_SAVE_WORDS = 102,
    ZOR_EP_MIPS_MAILBOX_WORDS = 128,  // the words the firmware load and the entry clear
};

// ---- command codes --------------------------------------------------------------------------
// 5, 10, 19 and 41 are never written to the command word; they are rows of the time-out
// message table only (19 is the D-cache write-back's report, which sends 20).
enum zor_ep_mips_cmd : unsigned int {
    ZOR_EP_MIPS_CMD_NONE = 0,
    ZOR_EP_MIPS_CMD_SAVE_REGS = 1,
    ZOR_EP_MIPS_CMD_MEM_RD = 2,
    ZOR_EP_MIPS_CMD_MEM_WR = 3,
    ZOR_EP_MIPS_CMD_REG_WR = 4,
    ZOR_EP_MIPS_CMD_DETACH_REPORT = 5,
    ZOR_EP_MIPS_CMD_BP_RELEASE = 6,
    ZOR_EP_MIPS_CMD_BP_SET = 7,
    ZOR_EP_MIPS_CMD_CONTINUE = 8,
    ZOR_EP_MIPS_CMD_STEP = 9,
    ZOR_EP_MIPS_CMD_CACHE_REPORT = 10,
    ZOR_EP_MIPS_CMD_DRET = 11,
    ZOR_EP_MIPS_CMD_FLASH_SEC_ERASE = 12,
    ZOR_EP_MIPS_CMD_FLASH_CHIP_ERASE = 13,
    ZOR_EP_MIPS_CMD_FLASH_SEC_PROG = 14,
    ZOR_EP_MIPS_CMD_TLB_LOOKUP = 15,
    ZOR_EP_MIPS_CMD_FILL = 16,  // fast load and memory fill
    ZOR_EP_MIPS_CMD_ICACHE_INV = 17,
    ZOR_EP_MIPS_CMD_DCACHE_INV = 18,
    ZOR_EP_MIPS_CMD_DCACHE_WB_REPORT = 19,
    ZOR_EP_MIPS_CMD_DCACHE_WBINV = 20,
    ZOR_EP_MIPS_CMD_IMEM_OFF = 21,
    ZOR_EP_MIPS_CMD_IMEM_FILL = 22,
    ZOR_EP_MIPS_CMD_DMEM_OFF = 23,
    ZOR_EP_MIPS_CMD_DMEM_ON = 24,
    ZOR_EP_MIPS_CMD_ICACHE_LOCK1 = 25,
    ZOR_EP_MIPS_CMD_ICACHE_LOCKD = 26,
    ZOR_EP_MIPS_CMD_IMEM_RD = 27,
    ZOR_EP_MIPS_CMD_IMEM_WR = 28,
    ZOR_EP_MIPS_CMD_SPI_ERASE = 29,
    ZOR_EP_MIPS_CMD_SPI_PROG = 30,
    ZOR_EP_MIPS_CMD_SPI_FAST_PROG = 31,
    ZOR_EP_MIPS_CMD_SCRIPT_LIST = 32,
    ZOR_EP_MIPS_CMD_IMEM_WR_9581 = 33,
    ZOR_EP_MIPS_CMD_IMEM_RD_9581 = 34,
    ZOR_EP_MIPS_CMD_IMEM_ON = 35,
    ZOR_EP_MIPS_CMD_EXEC = 36,  // execute one instruction
    ZOR_EP_MIPS_CMD_TLB_DUMP = 37,
    ZOR_EP_MIPS_CMD_TC_REGS_RD = 38,
    ZOR_EP_MIPS_CMD_TC_CHANGE = 39,
    ZOR_EP_MIPS_CMD_TC_VPE_COUNT = 40,
    ZOR_EP_MIPS_CMD_TC_STATUS_REPORT = 41,
    ZOR_EP_MIPS_CMD_TC_REG_WR = 42,
    ZOR_EP_MIPS_CMD_TC_OFFLINE = 43,
    ZOR_EP_MIPS_CMD_TC_SINGLESTEP = 44,
    ZOR_EP_MIPS_CMD_LAST = 44,
};

// ---- option words ---------------------------------------------------------------------------
enum : unsigned int {
    ZOR_EP_MIPS_OPT_PLAIN = 0,                 // plain reads, TLB dump
    ZOR_EP_MIPS_OPT_WORD_MORE = 0x11110000u,   // write piece: one partial word, more follow
    ZOR_EP_MIPS_OPT_WORD_LAST = 0x33330000u,   // ... one partial word, the last piece
    ZOR_EP_MIPS_OPT_BLOCK_MORE = 0x11117777u,  // ... a block of words, more follow; block moves
    ZOR_EP_MIPS_OPT_BLOCK_LAST = 0x33337777u,  // ... a block, the last piece
    ZOR_EP_MIPS_OPT_FILL = 0xAAAA0000u,        // memory fill
};

// ---- the done word --------------------------------------------------------------------------
// Only the upper half counts: 0x5555 there means the handler has answered (or the core entered
// debug mode by itself); the lower half is the handler's.
constexpr unsigned int ZOR_EP_MIPS_DONE_MASK = 0xFFFF0000u;
constexpr unsigned int ZOR_EP_MIPS_DONE_VALUE = 0x55550000u;
constexpr bool zor_ep_mips_done(unsigned int done_word)
{
    return (done_word & ZOR_EP_MIPS_DONE_MASK) == ZOR_EP_MIPS_DONE_VALUE;
}

// ---- the resume block -----------------------------------------------------------------------
// DCR bits the resume block sets (or, on an EJTAG version-0 core, clears): the interrupt, NMI
// and soft-reset enables; a continue or step of a version-0 core also clears bits 11..10.
enum : unsigned int {
    ZOR_EP_MIPS_DCR_RESUME = 0x1Au,
    ZOR_EP_MIPS_DCR_RESUME_V0 = 0xC1Au,
    ZOR_EP_MIPS_RESUME_BLOCK_WORDS = 7,
};

#endif
