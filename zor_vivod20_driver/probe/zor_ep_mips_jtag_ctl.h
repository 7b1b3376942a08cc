// EJTAG register scans: one JTAG register scan of the current slot's TAP through the probe's
// scan engine. The caller fills a `str_ejtag_wr`; the scan loads the command byte, the
// instruction code and the data into the engine's registers, starts the engine, polls its
// status register and collects the captured data into the same record.
//
// Command byte (probe register 23): bit 7 a DR scan (instruction, then data register), bit 6 a
// write, bit 5 the update flag `up_or_not` (inverted below probe generation 32), bits 4..0 the
// instruction code. Every wait is a counted poll of register 48 without sleeps, at most
// ZOR_EP_SCAN_POLL_MAX reads; a wait that runs out prints its numbered message and the scan
// returns 0 at once (register 22 as it was, the record partly filled, PrAcc polling not
// resumed). The three operations work on the slot that `acc_num` names.
#ifndef ZOR_EP_MIPS_JTAG_CTL_H
#define ZOR_EP_MIPS_JTAG_CTL_H

#include "zor_ep_platform.h"

// One scan request; the results are written back into it.
typedef struct str_ejtag_wr {
    unsigned int wr_buf1;       // data of the scan (first 32 bits); after it: the captured word
    unsigned int wr_buf2;       // 2nd EJTAG ALL segment, or bits 63..32 of a long DR (RISC-V)
    unsigned int wr_buf3;       // 3rd EJTAG ALL segment
    unsigned int rd_buf1;       // captured first word (before the IR-only shift)
    unsigned int rd_buf2;       // captured second word
    unsigned int rd_buf3;       // captured third segment
    unsigned long long wr_buf;  // carried, not read by the scans
    unsigned long long rd_buf;  // captured value of a DR up to 64 bits
    unsigned int reg_num;       // instruction code
    BOOL up_or_not;             // update flag (bit 5 of the command byte); writes only
    BOOL data_ins;              // 1: instruction, then DR; 0: instruction register only
    BOOL write;                 // 1: the scan shifts the caller's data in; 0: a read scan
    BOOL ctnus_dr_scan;         // continuous DR scan (the 8051 executor)
    unsigned int spp_dr_len;    // DR length for the 8051 executor
} str_ejtag_wr;

// Instruction codes as the probe's EJTAG register name table names them.
enum zor_ep_ejtag_ir : unsigned int {
    IDCODE = 1,
    ImpCode = 3,
    EJTAG_ADDRESS_IR = 8,
    EJTAG_DATA_IR = 9,
    EJTAG_CONTROL_IR = 10,
    EJTAG_ALL_IR = 11,
    EJTAG_BOOT_IR = 12,
    NORMALBOOT_IR = 13,
};
// RISC-V debug transport instructions.
enum : unsigned int {
    ZOR_EP_RISCV_IDCODE = 1,
    ZOR_EP_RISCV_DTMCS = 16,
    ZOR_EP_RISCV_DMI = 17,
};
// The probe's bus-master register: its read reports a failed bus read in status bit 1.
#define ZOR_EP_SCAN_MASTER_IR 28u

// Bound of every wait of a scan (reads of register 48).
#define ZOR_EP_SCAN_POLL_MAX 60000

// The command byte of a request: `new_encoding` (the generation's `cmd_update_plain`, or
// `mips_ir_cmd_update_plain` for the MIPS IR-discovery variant) puts `up_or_not` into bit 5 as
// it is, the old one inverted. Reads carry no bit 5.
unsigned char zor_ep_probe_scan_cmd_byte(const str_ejtag_wr* req, BOOL new_encoding);

// One scan; 1 when it completed, 0 on a time-out (message printed). On RISC-V slots the DR
// length follows the instruction (32 for IDCODE and dtmcs, riscv_abit_len + 34 for dmi). Read
// scans with PrAcc polling on stop polling around the scan on the generations that ask for it
// and for a JTAG-AP slot in its outer view. IR-only scans on generations that capture the
// instruction high return it in bits 4..0 of wr_buf1 (rd_buf1 keeps the raw word).
BOOL zor_ep_probe_spp2ejtag(str_ejtag_wr* req);
// The same scan for IR-length discovery: no idle check, no PrAcc handling, no RISC-V length
// handling; writes 0 to register 54 first and the instruction also to register 20.
BOOL zor_ep_probe_tap_fast_spp2ejtag(str_ejtag_wr* req);
// As the fast TAP scan without the register 54 and 20 writes, with the command-byte encoding
// switching at generation 48; its EJTAG ALL path also runs on 8051 slots.
BOOL zor_ep_probe_mips_tap_fast_spp2ejtag_ir(str_ejtag_wr* req);

#endif
