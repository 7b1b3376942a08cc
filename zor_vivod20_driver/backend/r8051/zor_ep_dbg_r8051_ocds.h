// The 8051 core's on-chip debug unit (OCDS) over JTAG: the lowest layer of the 8051 back-end.
//
// The OCDS unit sits behind the core's TAP; it is reached through the probe's scan engine, whose
// byte registers this layer writes and reads with the CH341 link's own operations (never the
// link dispatcher: an 8051 slot works over the CH341 link only). On top of its own scan routine
// it offers the OCDS registers by number, the memory-access data register, the identification
// word, stopping the core, injected instructions, the PC, the target reset and the JTAG chain
// taken from the IDE front end's connection record. Every operation works on the current slot.
//
// Register-access word: value * 256 + register * 2 + read, shifted as one continuous two-part
// data scan (the address byte, then the value with the length given), the captured value part
// coming back right-aligned. The probe's sequencer (zor_ep_dbg_r8051_seq.h) uses the same word.
#ifndef ZOR_EP_DBG_R8051_OCDS_H
#define ZOR_EP_DBG_R8051_OCDS_H

#include "zor_ep_dbg_r8051_records.h"
#include "zor_ep_mips_jtag_ctl.h"  // str_ejtag_wr
#include "zor_ep_platform.h"

// ---- OCDS registers (64..111) ---------------------------------------------------------------
enum : unsigned char {
    ZOR_R8051_OCDSCTRL = 64,
    ZOR_R8051_OCDSACC = 65,
    ZOR_R8051_OCDSPC = 66,
    ZOR_R8051_OCDSINSTR = 67,
    ZOR_R8051_OCDSMAC = 68,
    ZOR_R8051_OCDSTRC = 69,
    ZOR_R8051_OCDSBPD1 = 70,  // group k (1..8): 65 + 5k .. 69 + 5k
    ZOR_R8051_IDCODE = 110,
    ZOR_R8051_OCDSMEMACC = 111,
};
#define ZOR_R8051_OCDS_FIRST 64
#define ZOR_R8051_OCDS_COUNT 48

// Names (at most 31 characters) and lengths in bits, indexed by register number - 64.
extern const char OCDS_REG[ZOR_R8051_OCDS_COUNT][32];
extern const unsigned char OCDS_LEN[ZOR_R8051_OCDS_COUNT];

// Instruction codes of the 8051 TAP.
enum : unsigned int {
    ZOR_R8051_IR_IDCODE = 1,
    ZOR_R8051_IR_MEMACC = 10,
    ZOR_R8051_IR_NRR = 11,
};

// `ocdsmac` modes of the memory-access register.
enum : unsigned int {
    ZOR_R8051_MAC_OFF = 0,
    ZOR_R8051_MAC_CODE_WR = 2,
    ZOR_R8051_MAC_XDATA_WR = 3,
    ZOR_R8051_MAC_CODE_RD = 4,
    ZOR_R8051_MAC_XDATA_RD = 5,
};

// `ocdsctrl` values (clk is the slot's r8051_clkperen, ORed in by the operations).
enum : unsigned int {
    ZOR_R8051_CTRL_RUN = 0x10,
    ZOR_R8051_CTRL_STEP = 0x16,
    ZOR_R8051_CTRL_HALT = 0x14,
    ZOR_R8051_CTRL_EXEC = 0x117,
    ZOR_R8051_CTRL_RESET = 0x34,
    ZOR_R8051_CTRL_CODE_WR = 0x115,
    ZOR_R8051_CTRL_HALTED = 0x18,  // bits 3 and 4 both set: the core is halted
};

// The register-access word of one access.
constexpr unsigned int zor_r8051_nrr_word(unsigned int reg, unsigned int value, BOOL read)
{
    return value * 256u + (reg & 0x7F) * 2u + (read ? 1u : 0u);
}

// The control byte of probe register 23 for a scan request on generation `fpga_ver`.
unsigned char zor_ep_probe_r8051xc2_ctl2(const str_ejtag_wr* req, unsigned int fpga_ver);
// The captured value right-aligned to n bits from the read registers 36..39 (rd[0] = 36);
// `old` when n is above 32.
unsigned int zor_ep_probe_r8051xc2_align(const unsigned char rd[4], unsigned int n,
                                         unsigned int old);

// One scan; 1 done, 0 on a time-out or error (message printed and logged). rd_buf1 is cleared
// first, so a failed scan hands back 0.
BOOL zor_ep_probe_r8051xc2_spp2ejtag(str_ejtag_wr* req);
// Instruction scan selecting the register-access data register.
void zor_ep_probe_r8051xc2_enable_NRR(void);
// One OCDS register access: for a read the register's value, for a write the value it held
// (0 when the scan failed). The caller has selected the register-access instruction.
unsigned int zor_ep_probe_r8051xc2_NRR_read_write(unsigned char reg, unsigned int value,
                                                  unsigned int len, unsigned char read);
// The same, with the instruction selected first and the length from OCDS_LEN.
unsigned int zor_r8051_nrr_rd(unsigned char reg);
unsigned int zor_r8051_nrr_wr(unsigned char reg, unsigned int value);

void zor_ep_probe_r8051xc2_write_IR_scan_MEMACC(void);
void zor_ep_probe_r8051xc2_write_OCDSMEMACC(unsigned int value);
unsigned int zor_ep_probe_r8051xc2_read_OCDSMEMACC(void);
unsigned int zor_ep_probe_r8051xc2_get_cpuid(void);

// 1 when the core is halted (at most three halt writes); the argument is ignored.
BOOL zor_r8051xc2_target_stop_running(unsigned short unused);
// Injects one instruction into the halted core (stop check first); 1.
BOOL zor_r8051xc2_execute_instruction_with_readvalue(unsigned char opcode, unsigned char op1,
                                                     unsigned char op2, unsigned char extra);
// Injects one instruction with no stop check and no return to the halted state; 1.
BOOL zor_r8051xc2_execute_instruction(unsigned char opcode, unsigned char op1, unsigned char op2);
void zor_r8051xc2_set_pc(unsigned short pc);
void WritePC(unsigned int pc);  // an extended code address: its low 16 bits
// The reset pulse of the core ("Reset done."): the probe layer's zor_ep_probe_rst_8051_target
// once the back-end is installed.
void zor_ep_r8051xc2_rst_target(void);

// The JTAG chain from the connection record into the slot and the probe. A record describing
// more than 16 TAPs is refused with a message and changes nothing: 0.
BOOL zor_ep_r8051xc2_chain_setup(const MonConf_s* conf);
// The list of the 16 IR lengths (entry 0 first) the record describes; 0 when it names more
// than 16 TAPs (list untouched).
BOOL zor_ep_r8051xc2_chain_lengths(const MonConf_s* conf, int lens[16]);

#endif
