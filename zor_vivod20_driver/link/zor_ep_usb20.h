// USB 2.0 link to the probe (interface type 2 of the Windows build): the probe's controller
// is one device of its device-interface class (zor_ep_usb20_dev.h), reached through its
// control endpoint (vendor requests), bulk OUT (entry 1 of the endpoint list, every command
// packet) and bulk IN (entry 3, every read's data).
//
// Bulk packets (multi-byte numbers little-endian):
//   register write        1D 00 n, n pairs (register, value), 00            2n + 4 bytes
//   register read         1C 00 n, n pairs (register, 00), 00               2n + 4 bytes
//   memory write          1D 80 address(4) count(4), count words             4c + 10 bytes
//   memory read           1C 80 address(4) count(4)                          10 bytes
// A read goes on with vendor request 0xB5 (value: the bytes to come divided by 2, index 1,
// 7 reply bytes), then the data from bulk IN: 2n bytes for registers (the values at the even
// bytes), 4c for memory. A block goes out in packets of at most 0x7FFF words.
//
// Vendor requests (all IN, to the device): 0xB3 wait, 0xB5 data phase, 0xB6 / 0xB9 JTAG mode
// off / on, 0xBB pin steps, 0xBC the open handshake.
//
// Every failure is reported on standard output and to the caller; nothing is retried. The
// link's operations may be called from the service thread and from the console control
// handler's thread at once: each takes the link's lock, so the packets of one operation never
// interleave with another's.
//
// The link is built in every build (its tests run on the host); only the Windows build's
// dispatcher routes interface type 2 to it.
#ifndef ZOR_EP_USB20_H
#define ZOR_EP_USB20_H

#include "zor_ep_pc_driver.h"
#include "zor_ep_usb20_dev.h"

#define ZOR_EP_USB20_PACKET_WORDS 0x7FFFu  // most words in one memory packet
#define ZOR_EP_USB20_REGS_MAX 255          // most registers in one register packet

// Vendor requests.
enum {
    ZOR_EP_USB20_REQ_WAIT = 0xB3,
    ZOR_EP_USB20_REQ_DATA = 0xB5,
    ZOR_EP_USB20_REQ_JTAG_OFF = 0xB6,
    ZOR_EP_USB20_REQ_JTAG_ON = 0xB9,
    ZOR_EP_USB20_REQ_PINS = 0xBB,
    ZOR_EP_USB20_REQ_HANDSHAKE = 0xBC,
};
#define ZOR_EP_USB20_DATA_REPLY 7  // reply bytes of 0xB5 and 0xBC

// Endpoint list entries of the link's endpoints.
#define ZOR_EP_USB20_EP_CONTROL 0
#define ZOR_EP_USB20_EP_BULK_OUT 1
#define ZOR_EP_USB20_EP_BULK_IN 3

// ---- transfer layer -------------------------------------------------------------------------
// One vendor IN request on endpoint `ep` (the control endpoint); 1 when the transfer succeeded
// and brought the whole reply, else 0.
BOOL zor_ep_usb20_vendor_in(int ep, unsigned char request, unsigned short value,
                            unsigned short index, unsigned char* buf, long length);
// Register writes: `n` consecutive registers from `reg` (values as bytes), or a list of
// registers (each value's low byte). 1 when sent; a failed transfer aborts the control
// endpoint's transfers, resets the device and gives 0.
BOOL zor_ep_usb20_reg_write(unsigned int reg, unsigned int n, const unsigned char* values);
BOOL zor_ep_usb20_reg_list_write(const unsigned int* regs, unsigned int n,
                                 const unsigned int* values);
// Register reads of `n` consecutive registers from `reg` into bytes, or of a list of registers
// into 32-bit entries. 1 when every value arrived. A list read whose data phase fails closes
// the device: every later transfer fails until the link is opened again.
BOOL zor_ep_usb20_reg_read(unsigned int reg, unsigned int n, unsigned char* out);
BOOL zor_ep_usb20_reg_list_read(const unsigned int* regs, unsigned int n, unsigned int* out);
// One memory packet of at most 0x7FFF words.
BOOL zor_ep_usb20_mem_write(unsigned int addr, unsigned int count, const unsigned int* words);
BOOL zor_ep_usb20_mem_read(unsigned int addr, unsigned int count, unsigned int* words);
// A block of any length as packets of at most 0x7FFF words; 1 also for a count of 0.
BOOL zor_ep_usb20_mem_xfer(unsigned int addr, unsigned int count, unsigned int* words, BOOL write);

// ---- link operations ------------------------------------------------------------------------
BOOL zor_ep_usb20_init(void);
BOOL zor_ep_usb20_mem_test(void);
unsigned char zor_ep_usb20_rd_reg(unsigned int reg);  // 255 after a failure
BOOL zor_ep_usb20_wr_reg(unsigned int reg, unsigned int value);
BOOL zor_ep_usb20_wr_mem(spp_sec_tp* sec);
BOOL zor_ep_usb20_wr_addr_inc(spp_sec_tp* sec);
BOOL zor_ep_usb20_combinationwriteall(zor_ep_pc_dr_tp* batch);
BOOL zor_ep_usb20_combinationReadall(zor_ep_pc_dr_tp* batch);
BOOL zor_ep_usb20_reg_burst_read(unsigned int first, unsigned char* buf, unsigned int count);
// Section (when not empty), batch, 1 ms, then the register's byte; 0xFF after a failure.
unsigned char zor_ep_usb20_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch,
                                             unsigned int reg);
// Section, batch, then a burst read; 0 when done, 0xFF after a failure.
BOOL zor_ep_usb20_combinationwrite3(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                                    unsigned int count, unsigned char* buf);
BOOL zor_ep_usb20_combinationwrite2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                                    unsigned int value2);
BOOL zor_ep_usb20_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value);
BOOL zor_ep_usb20_rst_board(void);  // the probe has no board reset on this link: 1

// The probe firmware update that the opening runs once the endpoints are known
// (zor_ep_usb20_jtag.cpp): when FIRMWARE_AUTO_UPDATE is set it plays the firmware file through
// the JTAG pin port and ends the program.
BOOL zor_ep_usb20_fw_auto_update(void);

// The link's table for the dispatcher.
extern const zor_ep_link_ops zor_ep_usb20_link_ops;

#endif
