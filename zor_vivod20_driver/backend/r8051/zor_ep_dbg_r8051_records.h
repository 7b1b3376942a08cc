// The records the 8051 IDE front end exchanges with the driver, as host structures. On the wire
// every record is little-endian with the widths of one of two layouts (the Linux one: DWORD 8
// bytes, BOOL 2; the Windows one: DWORD 4, BOOL 4); zor_ep_dbg_r8051_wire.h turns them into
// bytes and back field by field, never by copying a structure.
#ifndef ZOR_EP_DBG_R8051_RECORDS_H
#define ZOR_EP_DBG_R8051_RECORDS_H

#include <cstdint>

// The connection record, body of "Y".
struct MonConf_s {
    uint64_t comnr, baudrate;
    uint64_t Opt;  // bit 6 clock enable, 15 the 1 KB path, 16 code writable, 17 DMA allowed
    uint64_t TCK_Freq, TCK_FD_Freq, HBps_Total;
    uint64_t usb_id;  // 9999: probe 0
    uint64_t port;
    uint64_t PreIRLen, PreDevNum, DevIRLen, PostIRLen, PostDevNum;
    char Idcode[16];
    unsigned char ip[4];
    char MonPath[264];
    unsigned char init_flash_tool;
};

// `Opt` bits.
enum : uint64_t {
    ZOR_R8051_OPT_CLK = 0x40,
    ZOR_R8051_OPT_1K = 0x8000,
    ZOR_R8051_OPT_CODE_WR = 0x10000,
    ZOR_R8051_OPT_DMA = 0x20000,
};

// The status record, reply of "Y", "s", "c", "r" and 0x03.
struct ServRetStatus_s {
    uint32_t init_ret;
    uint32_t FPGAVERSION, CpuId, HardBpNum, curPC, ocdsctrl;
    uint8_t ocdsbpc;
    uint32_t PMWimplemented;
};

// One OCDS register access of "y", "z" and "Z".
struct ocdsnrr {
    uint8_t ocdsaddr;
    uint32_t ocdavalue;
    uint32_t len;
    uint32_t read;
};

// The register record, reply of "g" and body of "G".
struct RG51 {
    uint8_t Rn[16];
    uint64_t nPC;  // extended code address
    uint8_t sp, psw, b, acc, dpl, dph;
    uint8_t ports[8];
    uint16_t ocdsctrl;
    uint8_t ocdsbpc[4];
    uint8_t pagesel, d_pagesel;
    int64_t nCycles;
};

// The bank record, reply of "v".
struct bankinfo_s {
    uint8_t acc;
    uint32_t nPC;
    uint8_t pagesel, d_pagesel;
};

// Memory spaces of the extended 8051 address (bits 31..24).
enum : unsigned int {
    ZOR_R8051_SPACE_CODE = 0xFF,
    ZOR_R8051_SPACE_XDATA = 0x01,
    ZOR_R8051_SPACE_DATA = 0xF0,
    ZOR_R8051_SPACE_IDATA = 0xF3,
    ZOR_R8051_SPACE_SFR = 0xF4,
};

#endif
