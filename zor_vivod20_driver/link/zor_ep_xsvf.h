// The XSVF player that programs the USB 2.0 probe's configuration memory: it plays a file of
// the published XSVF format (Xilinx application note XAPP503) command by command through the
// JTAG pin port (zor_ep_usb20_jtag.h): TAP walks, instruction and data shifts, TDO compared
// under a mask, data shifts retried through Pause-DR as the file asks.
//
// Supported: commands 0 to 4 and 7 to 23; codes 5, 6 and above 23 are illegal. Values are at
// most 7,000 bytes long. The file is read in blocks of 4,096 bytes.
#ifndef ZOR_EP_XSVF_H
#define ZOR_EP_XSVF_H

// Results of a play.
enum {
    ZOR_EP_XSVF_OK = 0,
    ZOR_EP_XSVF_ERR_OPEN = 1,      // the file cannot be opened
    ZOR_EP_XSVF_ERR_TDO = 2,       // TDO mismatch
    ZOR_EP_XSVF_ERR_RETRIES = 3,   // TDO mismatch after the allowed retries
    ZOR_EP_XSVF_ERR_COMMAND = 4,   // illegal command
    ZOR_EP_XSVF_ERR_STATE = 5,     // illegal TAP state
    ZOR_EP_XSVF_ERR_OVERFLOW = 6,  // a value longer than 7,000 bytes
    ZOR_EP_XSVF_ERR_END = 7,       // the file ends before XCOMPLETE (or inside a command)
};

#define ZOR_EP_XSVF_VALUE_MAX 7000  // bytes of one value
#define ZOR_EP_XSVF_WORK 20592      // the play's work buffer: pin steps and the read block
#define ZOR_EP_XSVF_READ_BLOCK 4096

// Plays the file (searched as the driver searches its files) and returns the result above.
int zor_ep_fw_xsvf_update(const char* path);

#endif
