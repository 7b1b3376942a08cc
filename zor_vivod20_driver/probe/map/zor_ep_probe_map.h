// The probe as the driver uses it: its two address spaces (up to 256 byte registers and the
// 32-bit-word probe memory from 0xFF200000) and the command set that every link carries. Every
// register, register bit, mailbox word and command code has its one name here. Data only.
#ifndef ZOR_EP_PROBE_MAP_H
#define ZOR_EP_PROBE_MAP_H

#include <cstddef>

// ---- register numbers -----------------------------------------------------------------------
// A value wider than a byte spreads over consecutive registers, least significant byte at the
// lowest number.
enum : unsigned int {
    ZOR_EP_PREG_CONN_MODE = 0,  // 64 after every probe reset
    ZOR_EP_PREG_DMA1 = 1,       // 1, 2, 3, 16, 32, 33: the DMA registers
    ZOR_EP_PREG_DMA2 = 2,
    ZOR_EP_PREG_DMA3 = 3,
    ZOR_EP_PREG_DMA_TARGET = 4,  // 4..7: target address of a DMA transfer
    ZOR_EP_PREG_DMA_PROBE = 8,   // 8..11: probe-memory address of a DMA transfer
    ZOR_EP_PREG_DMA_STU = 12,    // read back after DMA, 8051 and RISC-V transfers
    ZOR_EP_PREG_PRACC_CTL = 13,  // SPP_PRACC_CTL (kept per bank)
    ZOR_EP_PREG_PRACC_STU = 14,  // SPP_PRACC_STU
    ZOR_EP_PREG_CORE_STU = 15,   // SPP_CORE_STU
    ZOR_EP_PREG_DMA16 = 16,
    ZOR_EP_PREG_EJTAG26 = 17,     // SPP_EJTAG26
    ZOR_EP_PREG_TAP_NUM = 18,     // SPP_TAP_NUM_REG: TAP count in 7..4, TAP index in 3..0
    ZOR_EP_PREG_RST = 19,         // SPP_RST_REG
    ZOR_EP_PREG_TAP_IR_NUM = 20,  // SPP_TAP_IR_NUM: instruction of the fast and ARM scans
    ZOR_EP_PREG_BUS_STU = 21,     // SPP_BUS_STU; a serial-wire attach writes its wait count
    ZOR_EP_PREG_CMD_CTL = 22,     // SPP_CMD_CTL: the scan engine's start and steps
    ZOR_EP_PREG_CMD_CTL2 = 23,    // SPP_CMD_CTL2: the scan command byte
    ZOR_EP_PREG_WR_BUF11 = 24,    // scan write buffer 24..27
    ZOR_EP_PREG_WR_BUF12 = 25,
    ZOR_EP_PREG_JTAG_DR_LEN = 28,
    ZOR_EP_PREG_JTAG_IR0_LEN = 29,  // 29, 30, 31: IR lengths of TAPs 0..2 (SPP_JTAG_IR_NUM_LEN)
    ZOR_EP_PREG_JTAG_IR1_LEN = 30,
    ZOR_EP_PREG_JTAG_IR2_LEN = 31,
    ZOR_EP_PREG_DMA32 = 32,
    ZOR_EP_PREG_DMA33 = 33,
    ZOR_EP_PREG_RD_BUF11 = 36,  // scan read buffers 36..47; the captured word in 36..39
    ZOR_EP_PREG_RD_BUF22 = 41,  // 41..44: upper word of a long DR, 44 holding bits 7..0
    ZOR_EP_PREG_CMD_STU = 48,   // SPP_CMD_STU
    ZOR_EP_PREG_TCK_CLK = 49,   // SPP_TCK_CLK
    ZOR_EP_PREG_FPGA_VER = 50,  // bits 7..4 major, 3..0 minor
    ZOR_EP_PREG_DAP_MODE = 54,
    ZOR_EP_PREG_JTAG_DR_LEN_HIGH =
        55,  // DR length, high byte (DFT probes)        // DAP engine mode; 0 gives a plain scan
    ZOR_EP_PREG_CHANNEL = 63,         // channel (register bank) select 0..3
    ZOR_EP_PREG_WR_HIGH = 64,         // 64..67: upper word of a long DR write
    ZOR_EP_PREG_DP_SELECT = 80,       // 80..83: ARM DP SELECT of a JTAG-AP slot
    ZOR_EP_PREG_PROTOCOL_MODE = 101,  // the ZOR_EP_MODE_ bits
    ZOR_EP_PREG_DFT = 139,
    ZOR_EP_PREG_PM_TRACE = 208,
    ZOR_EP_PREG_DMA_DELAY = 210,  // DMA delay count of combined transfers
    ZOR_EP_PREG_CLK_CTL = 209,    // 0 off, 1 on, 5 on with RTCK
    ZOR_EP_PREG_VIO = 212,        // voltage code, then the code with bit 7 set
};

// The registers that hold the IR length less one of TAP 0..15.
inline constexpr unsigned int SPP_JTAG_IR_NUM_LEN[16] = {29,  30,  31,  95,  110, 111, 112, 113,
                                                         114, 115, 116, 117, 118, 119, 120, 121};

// Register bits.
enum : unsigned int {
    ZOR_EP_PRACC_CTL_POLL = 0x01,       // PrAcc polling on
    ZOR_EP_PRACC_CTL_PROBTRAP = 0x04,   // copied to EJTAG control ProbTrap
    ZOR_EP_PRACC_CTL_PROBEN = 0x08,     // copied to EJTAG control ProbEn; set on every selection
    ZOR_EP_PRACC_CTL_BOARD_RST = 0x80,  // written: board reset; read: latched target reset
    ZOR_EP_PRACC_STU_BUSY = 0x01,       // a processor access is being served
    ZOR_EP_PRACC_STU_CORE = 0x08,       // clear: the core may have been reset
    ZOR_EP_EJTAG26_LITTLE = 0x20,       // set: little-endian transfers
    ZOR_EP_RST_PROBE = 0x01,            // probe logic reset
    ZOR_EP_RST_TRST = 0x02,             // JTAG TRST
    ZOR_EP_RST_PULSE5 = 0x20,           // pulsed by the board, probe and target resets
    ZOR_EP_RST_TRIGGERED = 0x40,        // read: a target reset was latched
    ZOR_EP_RST_RELEASED = 0x80,         // read: the target's reset input is released
    ZOR_EP_CONN_MODE_VALUE = 64,
    ZOR_EP_CLK_CTL_ON = 1,
    ZOR_EP_CLK_CTL_RTCK = 5,  // on, with returned-clock mode
    ZOR_EP_VIO_APPLY = 0x80,  // the voltage code with this bit applies it
};

// The PC/data sampler and the PDtrace capture (MIPS cores). While the trace is used, registers
// 28..31 read the capture's write pointer instead of the scan engine's lengths.
enum : unsigned int {
    ZOR_EP_PREG_SAMPLE_CTL = 57,   // 9 starts sampling the selected TAP; 16, then 0, stops it
    ZOR_EP_PREG_SAMPLE_STU = 58,   // 1 while a sampled TAP's buffer is not yet full
    ZOR_EP_PREG_TRACE_CTL = 40,    // SPP_TRACE_CTL: bit 7 start handshake, bit 4 stop
    ZOR_EP_PREG_TRACE_STATE = 45,  // 0 while a recording runs
    ZOR_EP_PREG_TRACE_SIZE = 47,   // capture buffer size code
    ZOR_EP_PREG_TRACE_PTR = 28,    // 28..31: the capture's write pointer, LSB in 28
    ZOR_EP_SAMPLE_START = 9,
    ZOR_EP_SAMPLE_STOP = 16,
    ZOR_EP_SAMPLE_BUSY = 1,
    ZOR_EP_TRACE_CTL_START = 0x80,
    ZOR_EP_TRACE_CTL_STOP = 0x10,
    ZOR_EP_TRACE_CTL_KEEP = 0x0F,  // kept by a start; bits 6..4 are cleared then
    ZOR_EP_TRACE_SIZE_MB = 0x80,   // with it bits 6..0 count megabytes, else 8 KB units
};

// The EJTAG DMA engine: control byte (register 1; 0 stops it) and status (register 12).
enum : unsigned int {
    ZOR_EP_DMA_SIZE_BYTE = 0x00,  // access size of bytes and halfwords
    ZOR_EP_DMA_SIZE_WORD = 0x20,  // access size of words
    ZOR_EP_DMA_CTL_START = 0x01,
    ZOR_EP_DMA_CTL_READ = 0x04,    // target to probe memory
    ZOR_EP_DMA_CTL_INC = 0x40,     // address increment
    ZOR_EP_DMA_CTL_NORMAL = 0x80,  // normal memory mode
    ZOR_EP_DMA_STU_DONE = 0x01,
    ZOR_EP_DMA_STU_ERROR = 0x02,    // bus error, illegal size or misalignment
    ZOR_EP_DMA_STU_BUSY = 0x04,     // waited out after a stop
    ZOR_EP_DMA_STU_PENDING = 0x10,  // the previous access is still pending: stop and retry
    ZOR_EP_DMA_STU_STOP = 0x80,     // stop and retry
    // DMA mode (register 16, banked): normally, in non-intrusive mode, for the bus tracer
    ZOR_EP_DMA_MODE_NORMAL = 8,
    ZOR_EP_DMA_MODE_CONTROL = 16,
    ZOR_EP_DMA_MODE_BUS_TRACER = 24,
    ZOR_EP_DMA_IDLE_BUS_TRACER = 16,  // the bus tracer's idle value (else 0)
};

// What the MIPS debug-mode entry writes: register 13 (PrAcc control), register 17 on EJTAG 2.5
// and later, register 16 on a core that took the break; the fast trigger's start value of
// register 22 and the status bits of register 48 it waits for.
enum : unsigned int {
    ZOR_EP_PRACC_SERVE = 8,          // the probe serves debug exceptions, polling off
    ZOR_EP_PRACC_POLL_SERVE = 9,     // polling on in debug mode
    ZOR_EP_PRACC_BREAK = 10,         // break request, polling off
    ZOR_EP_PRACC_POLL_BREAK = 11,    // break request with polling
    ZOR_EP_PRACC_FAST_CPU = 0x10,    // the fast trigger resets the core ...
    ZOR_EP_PRACC_FAST_PERPH = 0x20,  // ... and the peripherals
    ZOR_EP_EJTAG26_MIPS = 72,
    ZOR_EP_DMA16_TRIG = 9,      // the core took the break with polling on
    ZOR_EP_DMA16_TRIG_OLD = 1,  // the same on an older core
    ZOR_EP_CMD_CTL_FAST_TRIG = 0x21,
    ZOR_EP_CMD_STU_FAST_DONE = 0x01,
    ZOR_EP_CMD_STU_FAST_DEBUG = 0x10,
};

// The scan command byte (register 23): the instruction code in bits 4..0.
enum : unsigned int {
    ZOR_EP_SCAN_CMD_UPDATE = 0x20,  // the update flag; the probe generation decides its sense
    ZOR_EP_SCAN_CMD_WRITE = 0x40,
    ZOR_EP_SCAN_CMD_DR = 0x80,  // instruction, then data register
};

// Status bits of register 48.
enum : unsigned char {
    ZOR_EP_SCAN_DONE = 0x01,
    ZOR_EP_SCAN_MASTER_ERR = 0x02,  // a failed read of the probe's bus-master register
    ZOR_EP_SCAN_SEGMENT = 0x04,     // the next EJTAG ALL segment is ready
    ZOR_EP_SCAN_ACK = 0x38,         // bits 5..3: the acknowledge of an ARM TAP access
};
#define ZOR_EP_SCAN_ACK_SHIFT 3

// Protocol-mode bits of register 101.
enum : unsigned int {
    ZOR_EP_MODE_ARM_DP = 0x01,
    ZOR_EP_MODE_SWD = 0x02,
    ZOR_EP_MODE_DFT = 0x04,
    ZOR_EP_MODE_ARMV8 = 0x08,
    ZOR_EP_MODE_AARCH64 = 0x10,
    ZOR_EP_MODE_JTAG_AP = 0x20,
    ZOR_EP_MODE_8051 = 0x40,
    ZOR_EP_MODE_RISCV = 0x80,
};

// ---- probe command set ----------------------------------------------------------------------
// One command code byte followed by little-endian operands.
enum zor_ep_probe_cmd : unsigned char {
    ZOR_EP_CMD_WORD_RD = 4,        // address(4) -> word(4)
    ZOR_EP_CMD_WORD_WR = 8,        // address(4), value(4)
    ZOR_EP_CMD_REG_RD = 12,        // register(1) -> byte
    ZOR_EP_CMD_REG_WR = 16,        // register(1), value(1)
    ZOR_EP_CMD_BLOCK_WR = 20,      // address(4), byte count(2), bytes
    ZOR_EP_CMD_BLOCK_RD = 26,      // address(4), byte count(2) -> bytes
    ZOR_EP_CMD_REG_BURST_RD = 44,  // first register(4), count(2) -> one byte per register
};

// ---- register names -------------------------------------------------------------------------
// 256 rows of 32 characters; rows 0 to 53 are filled. Rows 0 to 12 and 16 hold the register's
// own number in lowercase hex.
#define ZOR_EP_PROBE_REG_ROWS 256
#define ZOR_EP_PROBE_REG_NAME_LEN 32

inline constexpr char PROBE_REG[ZOR_EP_PROBE_REG_ROWS][ZOR_EP_PROBE_REG_NAME_LEN] = {
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "a",
    "b",
    "c",
    "SPP_PRACC_CTL",       // 13
    "SPP_PRACC_STU",       // 14
    "SPP_CORE_STU",        // 15
    "10",                  // 16
    "SPP_EJTAG26",         // 17
    "SPP_TAP_NUM_REG",     // 18
    "SPP_RST_REG",         // 19
    "SPP_TAP_IR_NUM",      // 20
    "SPP_BUS_STU",         // 21
    "SPP_CMD_CTL",         // 22
    "SPP_CMD_CTL2",        // 23
    "SPP_WR_BUF11",        // 24
    "SPP_WR_BUF12",        // 25
    "SPP_WR_BUF13",        // 26
    "SPP_WR_BUF14",        // 27
    "SPP_JTAG_DR_LEN",     // 28
    "SPP_JTAG_IR0_LEN",    // 29
    "SPP_JTAG_IR1_LEN",    // 30
    "SPP_JTAG_IR2_LEN",    // 31
    "SPP_WR_BUF31",        // 32
    "SPP_WR_BUF32",        // 33
    "SPP_WR_BUF33",        // 34
    "SPP_WR_BUF34",        // 35
    "SPP_RD_BUF11",        // 36
    "SPP_RD_BUF12",        // 37
    "SPP_RD_BUF13",        // 38
    "SPP_RD_BUF14",        // 39
    "SPP_RD_BUF21",        // 40
    "SPP_RD_BUF22",        // 41
    "SPP_RD_BUF23",        // 42
    "SPP_RD_BUF24",        // 43
    "SPP_RD_BUF31",        // 44
    "SPP_RD_BUF32",        // 45
    "SPP_RD_BUF33",        // 46
    "SPP_RD_BUF34",        // 47
    "SPP_CMD_STU",         // 48
    "SPP_TCK_CLK",         // 49
    "SPP_PC_SAMPLE_CTL",   // 50
    "SPP_PC_SAMPLE_STU",   // 51
    "SPP_PC_SAMPLE_CUN0",  // 52
    "SPP_PC_SAMPLE_CUN1",  // 53
};

// The row of the first name equal to `name` without regard to case (rows 0 to 255 in order),
// or -1. A name of 32 characters or more matches no row.
constexpr int zor_ep_probe_reg_lookup(const char* name)
{
    if (name == nullptr) return -1;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (int row = 0; row < ZOR_EP_PROBE_REG_ROWS; ++row) {
        const char* r = PROBE_REG[row];
        if (r[0] == '\0') continue;
        int i = 0;
        while (i < ZOR_EP_PROBE_REG_NAME_LEN && r[i] != '\0' && lower(r[i]) == lower(name[i])) ++i;
        if (i < ZOR_EP_PROBE_REG_NAME_LEN && r[i] == '\0' && name[i] == '\0') return row;
    }
    return -1;
}

// ---- probe memory ---------------------------------------------------------------------------
#define ZOR_EP_PROBE_MEM_BASE 0xFF200000u
#define ZOR_EP_PROBE_MEM_LAST 0xFF2FFFFFu  // GDB and console treat up to here as probe memory

// Mailbox words and windows.
enum : unsigned int {
    ZOR_EP_PMEM_MAILBOX = 0xFF200000u,  // first 128 words; the handler image loads here
    ZOR_EP_PMEM_MAILBOX_LAST = 0xFF2001FFu,
    ZOR_EP_PMEM_ADDR_WORD = 0xFF200010u,
    ZOR_EP_PMEM_COUNT_WORD = 0xFF200014u,  // also the entry count of a link-data transfer
    ZOR_EP_PMEM_MODE_WORD = 0xFF200018u,
    ZOR_EP_PMEM_CMD_WORD = 0xFF20001Cu,
    ZOR_EP_PMEM_DCR_WORD = 0xFF200020u,
    ZOR_EP_PMEM_RESUME_WORDS = 0xFF200024u,  // 0xFF200024..0xFF20002C
    ZOR_EP_PMEM_REG_SAVE = 0xFF200040u,
    ZOR_EP_PMEM_ARM_M_REGS = 0xFF200100u,  // 15 words
    ZOR_EP_PMEM_WIDTH_WORD = 0xFF20019Cu,  // access-width flag
    ZOR_EP_PMEM_PRID_WORD = 0xFF2001E0u,
    ZOR_EP_PMEM_DEBUG_WORD = 0xFF2001F0u,
    ZOR_EP_PMEM_DEPC_WORD = 0xFF2001F4u,
    ZOR_EP_PMEM_DONE_WORD = 0xFF2001F8u,  // upper half 0x5555 when the handler is done
    ZOR_EP_PMEM_OPTION_WORD = 0xFF2001FCu,
    ZOR_EP_PMEM_LISTS = 0xFF200200u,
    ZOR_EP_PMEM_USB_TEST = 0xFF202000u,  // 4097 words
    ZOR_EP_PMEM_DMA_TEST1 = 0xFF203800u,
    ZOR_EP_PMEM_DMA_TEST2 = 0xFF206000u,
    ZOR_EP_PMEM_APB = 0xFF209000u,
    ZOR_EP_PMEM_DFT_STATUS = 0xFF209FFCu,
    ZOR_EP_PMEM_DATA_WINDOW = 0xFF20A000u,  // data chunks, results, the Ethernet test (16385 words)
};

// The PDtrace capture in the probe's SDRAM, in the probe's own address space.
#define ZOR_EP_TRACE_CAPTURE_BASE 0x200000u

// True when addr lies in the range the GDB packets and the console treat as probe memory.
constexpr bool zor_ep_is_probe_mem(unsigned long long addr)
{
    return addr >= ZOR_EP_PROBE_MEM_BASE && addr <= ZOR_EP_PROBE_MEM_LAST;
}

#endif
