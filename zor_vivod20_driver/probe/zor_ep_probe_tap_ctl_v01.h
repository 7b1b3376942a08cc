// The DFT probe controller: a probe whose JTAG scans are run from a command mailbox in probe
// memory. One IR or DR scan is one command word at 0xFF200200 with its data words behind it,
// written in one batch that ends with the status word 0xFF209FFC = 0; the probe runs the scan,
// puts the captured bits behind the status word and sets the status word's low byte to 0x55.
// On top of that: IR-length discovery by one-bit shifts, the TAP facts (with register 139 for
// chains of more than 15 TAPs), TAP selection, PrAcc polling, the ICEPick router, and two
// self-tests (a DFT scan-chain pattern and a demo board's EJTAG control register).
//
// Everything works on the current slot (config[acc_num]) except where slot 0 is named.
#ifndef ZOR_EP_PROBE_TAP_CTL_V01_H
#define ZOR_EP_PROBE_TAP_CTL_V01_H

#include "zor_ep_arm_jtag_ctl.h"  // str_ejtag_init
#include "zor_ep_platform.h"

// Mailbox commands (bits 7..0 of the command word).
enum : unsigned int {
    ZOR_EP_DFT_IR_READ = 5,
    ZOR_EP_DFT_IR_WRITE = 6,
    ZOR_EP_DFT_DR_READ = 7,
    ZOR_EP_DFT_DR_WRITE = 8,
    ZOR_EP_DFT_IRSET_DR_READ = 9,
    ZOR_EP_DFT_IRSET_DR_WRITE = 10,
};
#define ZOR_EP_DFT_CMD_WORD 0xFF200200u
#define ZOR_EP_DFT_DONE 0x55u        // low byte of the status word once a command is done
#define ZOR_EP_DFT_REPLY_WORDS 34    // the status word and 33 reply words
#define ZOR_EP_DFT_POLLS 100         // status reads of one command, 10 ms apart
#define ZOR_EP_DFT_MAX_IR_BITS 64    // two IR words
#define ZOR_EP_DFT_MAX_DR_BITS 1024  // DR words and the status word fill the reply buffer
#define ZOR_EP_DFT_MAX_IRSET_DR_BITS 992
#define ZOR_EP_DFT_DISCOVERY_SHIFTS 1024
// The discovery keeps the shifted-out bits in 64 bits and needs 3 for the pattern.
#define ZOR_EP_DFT_MAX_CHAIN_IR_BITS 61

// IR scan of the current TAP (`acc_tap_num`): rd_wr 1 writes (code 6), 0 reads (code 5).
// Returns the batch write's result; 0 on a time-out (instr_out untouched) and for a length
// outside 0..64 (nothing sent).
BOOL zor_ep_probe_tap_ctl_v01_ir_rdwr(const unsigned int* instr_in, unsigned int* instr_out,
                                      int length, unsigned char tap_cfg, BOOL rd_wr);
// DR scan: rd_wr 1 writes (code 8), 0 reads (code 7). As above; lengths 0..1024.
BOOL zor_ep_probe_tap_ctl_v01_dr_rdwr(const unsigned int* data_in, unsigned int* data_out,
                                      int length, unsigned char tap_cfg, BOOL rd_wr);
// IR set, then DR: rd_wr 1 writes (code 10), 0 reads (code 9). data_out receives the DR
// capture words, then one word more (the captured IR). IR 0..64 bits, DR 0..992 bits.
BOOL zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(const unsigned int* instr_in, int ir_len,
                                            const unsigned int* data_in, unsigned int* data_out,
                                            int dr_len, unsigned char tap_cfg, BOOL rd_wr);
// Moves the captured bits of the last, partial word down to bit 0. 1.
BOOL zor_ep_probe_tap_ctl_v01_data_align(unsigned int* data_in, int length);
// The TAP facts of the current slot in one batch of 20 register writes.
BOOL zor_ep_probe_tap_ctl_v01_para_init(void);
// Selects TAP tap_num (0-based); beyond the chain: the message and TAP index 0. 1.
BOOL zor_ep_probe_tap_ctl_v01_sel(int tap_num);
void zor_ep_probe_tap_ctl_v01_polling_en(void);
void zor_ep_probe_tap_ctl_v01_polling_dis(void);
// IR lengths of the chain by one-bit IR shifts. 0 when the two passes disagree, no pattern
// comes back, the chain is longer than 61 IR bits or holds more than 16 TAPs.
BOOL zor_ep_probe_tap_ctl_v01_ir_discover(int* tap_total_num, int* tap_ir_len);
// The controller's attach: protocol mode, register banks, mailbox, discovery, TAP facts,
// polling, the ICEPick router on a one-TAP chain with a 6-bit IR. 0 when the discovery failed.
BOOL zor_ep_probe_tap_ctl_v01_init(int* tap_num, int* tap_ir_len);
// The DFT pattern test, then the demo-board test; with a non-zero argument it does not return.
BOOL zor_ep_probe_tap_ctl_v01_test(BOOL test_continues);
// ICEPick IDCODE check, repeated while test_stb is 1. 0 when an IDCODE was not an ICEPick's
// (after the fatal exit, when it returns).
BOOL zor_ep_probe_tap_ctl_v01_icepick_test(BOOL test_stb);
// Checks the ICEPick once, routes `port` and loads the two-TAP chain. 0 when the check failed
// (nothing routed).
BOOL zor_ep_probe_tap_ctl_v01_icepick_attach(int port, int core);
// One routing request of the ICEPick attach (a write), sent once. 1.
BOOL zor_ep_probe_tap_ctl_v01_acc(str_ejtag_init* ej_acc, int updata_dr_len);
BOOL zor_ep_probe_tap_ctl_v01_dft_test(BOOL test_continuous);
BOOL zor_ep_probe_tap_ctl_v01_demo_board_test(BOOL test_continues);

#endif
