// CH341 USB link to the probe.
//
// Each probe command becomes a byte stream of the bridge's 32-byte parallel-mode packets:
//   0xA7 command packet: 32 bytes, 30 zeros, then the command code
//   0xA6 data packet: at most 32 bytes, up to 31 payload bytes
//   0xAC read request: 2 bytes, the number of bytes to read (1 to 32)
// One device write carries at most 4096 bytes; within a write every packet starts on a 32-byte
// boundary, a short packet is padded with zeros when another packet follows, and the last
// packet of a write goes without padding. Everything that can share one device write does.
// On the Linux build's device the read requests of a portion (each in its 32-byte slot) share
// the write of the command they answer, a MIPS slot's packets that need no reply wait for the
// write of the next read (or the next pause, wait or socket send of the driver), and a read
// started ahead (zor_ep_usb_rd_ahead) waits for the write of whatever follows it.
//
// Linux: the bridge is the character device "/dev/ch341_p" followed by the probe number as one
// hex digit; the environment variable ZOR_CH341_DEVICE replaces the "/dev/ch341_p" prefix.
// Windows: the same byte stream goes through the bridge vendor's library.
// Every failure of the link prints its message and ends the program.
#ifndef ZOR_EP_USB_H
#define ZOR_EP_USB_H

#include "zor_ep_ch341_dev.h"
#include "zor_ep_pc_driver.h"

#define ZOR_EP_USB_BUF_SIZE 4096     // one device write
#define ZOR_EP_USB_PIECE_MAX 3928    // largest block per command 20 or 26
#define ZOR_EP_USB_BATCH_MAX 64      // largest batch of CH341EPPCombinationWriteAll
#define ZOR_EP_USB_SEL_BATCH_MAX 60  // largest batch of a select (Write0 / Write3)

// ---- device layer ---------------------------------------------------------------------------
// The bridge device is the platform layer's (zor_ep_ch341_dev.h): the character device (Linux)
// or the vendor library (Windows); a test can put its own device in its place.

// Replaces the device layer (null restores the built-in one); returns the layer used before.
const zor_ep_usb_dev_ops* zor_ep_usb_set_dev_override(const zor_ep_usb_dev_ops* ops);

// The device name for the probe number: the prefix ("/dev/ch341_p" or ZOR_CH341_DEVICE)
// followed by the number in lowercase hex. Returns the length written (at most size - 1).
int zor_ep_usb_dev_name(int probe, char* name, int size);

// ---- link operations ------------------------------------------------------------------------
// Opens the device of probe `usb_id`, closing first the one an earlier bring-up opened, so a
// bring-up that runs again (after a target reset) reopens the same probe. `usb_id` stays the
// probe number; the open device is the link's own (zor_ep_usb_handle).
BOOL zor_ep_usb_init(void);
BOOL zor_ep_usb_wr_reg(unsigned int reg, unsigned int value);  // command 16, 35 bytes
unsigned char zor_ep_usb_rd_reg(unsigned int reg);             // command 12, then 1 byte
BOOL zor_ep_usb_reg_burst_read(unsigned int first, unsigned char* buf, unsigned int count);
BOOL zor_ep_usb_wr_mem(spp_sec_tp* sec);  // section operation
BOOL zor_ep_usb_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value);

// Block write (code 20) of the section's words in pieces of at most 3928 bytes.
BOOL CH341EPPCombinationWrite(unsigned char code, spp_sec_tp* sec);
// Block read (code 26) of the section's words in pieces of at most 3928 bytes.
BOOL CH341EPPCombinationRead(unsigned char code, spp_sec_tp* sec);
// Two word writes as two 4-byte blocks (code 20) in one 107-byte write.
BOOL CH341EPPCombinationWrite2(unsigned char code, unsigned int addr1, unsigned int value1,
                               unsigned int addr2, unsigned int value2);
// One write of 64 bytes per batch entry (at most 64 entries).
BOOL CH341EPPCombinationWriteAll(zor_ep_pc_dr_tp* batch);
// The register writes of `first` (may be null; at most 64 entries), then a block read of the
// section (code 26) whose words may come with the link's next read: on the Linux build's
// device its command and requests wait for the next device write, which every packet joins
// until it goes out, and the words are in the section's buffer once it has. Elsewhere, or for
// more than one piece, the read is done at once.
BOOL zor_ep_usb_rd_ahead(zor_ep_pc_dr_tp* first, spp_sec_tp* sec);
// Sends what a read ahead waits for and collects its words (nothing pending: 1).
BOOL zor_ep_usb_rd_ahead_done(void);
// Select: section block, register writes of the batch (at most 60), read of reg.
unsigned char CH341EPPCombinationWrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int reg);
// Select ending in a register block read of count registers; returns 0 when done.
BOOL CH341EPPCombinationWrite3(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                               unsigned int count, unsigned char* buf);

// The link's table for the dispatcher.
extern const zor_ep_link_ops zor_ep_usb_link_ops;

// The link's self-test (the probe layer's zor_ep_usb_mem_test), run by the table's mem_test
// entry. The probe layer installs it before it starts a self-test; until then the entry
// reports failure.
void zor_ep_usb_set_mem_test(BOOL (*mem_test)(void));

// Closes the probe device when it is open; safe to call at any time.
void zor_ep_usb_close(void);
// The handle of the open device (Linux: its descriptor); -1 while none is open.
int zor_ep_usb_handle(void);

#endif
