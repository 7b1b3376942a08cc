// The probe's 8051 sequencer: lists of OCDS register accesses in probe memory that the probe
// carries out on its own, one register-access word each (value * 256 + register * 2 + read; for
// a register shorter than 24 bits the top byte is the sequencer's option byte). A read word
// stores one result word, the value at its top, from the result address on.
#ifndef ZOR_EP_DBG_R8051_SEQ_H
#define ZOR_EP_DBG_R8051_SEQ_H

#include <vector>

#include "zor_ep_platform.h"

// ---- the words (pure) -----------------------------------------------------------------------
enum : unsigned int {
    ZOR_R8051_SEQ_READ_CTRL = 0x04000081u,
    ZOR_R8051_SEQ_READ_ACC = 0x02000083u,
    ZOR_R8051_SEQ_READ_PC = 0x06000085u,
    ZOR_R8051_SEQ_MAC_OFF = 0x02000088u,
};
// The instruction to inject (`ocdsinstr`).
constexpr unsigned int zor_r8051_seq_instr(unsigned int op, unsigned int op1 = 0,
                                           unsigned int op2 = 0)
{
    return ((op & 0xFF) << 24) | ((op1 & 0xFF) << 16) | ((op2 & 0xFF) << 8) | 0x86u;
}
// `ocdsctrl` := clk | extra | 0x117: execute the instruction held.
constexpr unsigned int zor_r8051_seq_exec(unsigned int clk, unsigned int extra = 0)
{
    return 0x84000080u + ((clk | extra | 0x117u) << 8);
}
// `ocdsctrl` := clk | 0x14 as the first word of a list.
constexpr unsigned int zor_r8051_seq_lead(unsigned int clk)
{
    return 0xD4000080u + ((clk | 0x14u) << 8);
}
// `ocdsctrl` := clk | s | 0x14 as the last word of every list (s: 0 or saved control bits).
constexpr unsigned int zor_r8051_seq_end(unsigned int clk, unsigned int s = 0)
{
    return 0x05000080u + ((clk | s | 0x14u) << 8);
}

// A list under construction.
struct zor_r8051_list {
    std::vector<unsigned int> w;
    unsigned int clk = 0;
    unsigned int reads = 0;  // read words so far: the next result's index

    explicit zor_r8051_list(unsigned int clk_bits) : clk(clk_bits) {}
    void lead() { w.push_back(zor_r8051_seq_lead(clk)); }
    void end(unsigned int s = 0) { w.push_back(zor_r8051_seq_end(clk, s)); }
    // An injected instruction and its execute word.
    void inject(unsigned int op, unsigned int op1 = 0, unsigned int op2 = 0)
    {
        w.push_back(zor_r8051_seq_instr(op, op1, op2));
        w.push_back(zor_r8051_seq_exec(clk));
    }
    // A read word; returns the index of its result.
    unsigned int read(unsigned int word)
    {
        w.push_back(word);
        return reads++;
    }
};

// The list builders of the bursts and block transfers (pure).
zor_r8051_list zor_r8051_list_sfr_read(unsigned int clk);
zor_r8051_list zor_r8051_list_low_read(unsigned int clk);
zor_r8051_list zor_r8051_list_high_read(unsigned int clk);
zor_r8051_list zor_r8051_list_direct_write(unsigned int clk, unsigned int addr,
                                           const unsigned char* data, unsigned int n);
zor_r8051_list zor_r8051_list_high_write(unsigned int clk, unsigned int addr,
                                         const unsigned char* data, unsigned int n);
// The set-up of a 4 KB block transfer of newer probes: 16 words, 5 results.
zor_r8051_list zor_r8051_list_block_setup(unsigned int clk, unsigned int ext_addr, BOOL xdata);
// Its restore list: 8 words.
zor_r8051_list zor_r8051_list_block_restore(unsigned int clk, unsigned int acc, unsigned int dph,
                                            unsigned int dpl, BOOL xdata, unsigned int bank,
                                            unsigned int ctrl);

// The bank a code or xdata access of `ext_addr` uses: 1 for the tags 0 and 0x80, else tag - 0x80.
constexpr unsigned int zor_r8051_bank_of(unsigned int ext_addr)
{
    const unsigned int tag = (ext_addr >> 16) & 0xFF;
    return (tag == 0 || tag == 0x80) ? 1u : ((tag - 0x80u) & 0xFF);
}

// ---- running a list -------------------------------------------------------------------------
// Stages the list at `list_addr`, runs it with results from `res_addr`, stops the sequencer
// (`block_stop`: with the one batch of the block transfers) and reads `nres` result words into
// `res`. `polls` carries the wait's count between the waits of one operation. 1 done, 0 on a
// time-out or abort (the results are read all the same).
BOOL zor_r8051_run_list(unsigned int list_addr, const zor_r8051_list& list, unsigned int res_addr,
                        unsigned int* res, unsigned int nres, unsigned int& polls,
                        BOOL block_stop = 0);

// Staging between host and probe memory at a 16-bit probe location.
unsigned int zor_ep_pc_dr_mem_pc_to_probe(unsigned int loc, const unsigned char* data,
                                          unsigned int count);
BOOL zor_ep_pc_dr_mem_probe_to_pc(unsigned int loc, unsigned int* words, unsigned int nwords);

#endif
