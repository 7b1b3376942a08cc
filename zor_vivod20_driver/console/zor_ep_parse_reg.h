// CPU register names of the console's register commands: the register number that the "p"
// and "P" requests carry for a name on the current slot's core.
#ifndef ZOR_EP_PARSE_REG_H
#define ZOR_EP_PARSE_REG_H

// The register number of `name` on the current slot: an 8051 slot names special-function
// registers by their address; ARM and RISC-V slots take one of five ARM tables by profile and
// architecture state; the 0x9316 core has a table of its own; other MIPS-family cores take the
// MIPS table, whose coprocessor-0 numbers move with the core, and then the second MIPS table.
// A name of "$" and decimal digits, or of digits alone, is also that number on ARM, RISC-V and
// 8051 slots and on the bus tracer (cpu_type 15) when no name matches. 0 when nothing matches.
unsigned int zor_ep_parse_reg_num(const char* name);

// The second MIPS table; 0 for a name it does not know.
unsigned int zor_ep_parse_reg_num2(const char* name);

#endif
