// The JTAG pin port of the USB 2.0 probe and the probe firmware update. The probe's controller
// drives the four pins of the chain that holds the probe's configuration memory (JTAG mode):
// the host sends pin steps, each a new state of TCK, TDI and TMS, and reads TDO back.
//
//   pin-state byte   bit 0 TCK, bit 1 TDI, bit 3 TMS (bit 2 is not driven); in the status
//                    byte the probe returns, bit 2 is TDO
//   0xBB             eight steps a request: value s0 + 16 s1 + 256 s2 + 4096 s3, index the
//                    same of s4 .. s7 (a short group repeats its last step); byte 1 of its
//                    2-byte reply is the pin status
//   0xB3             a wait: value = microseconds mod 65536, index = microseconds / 65536
//   0xB9 / 0xB6      JTAG mode on (value 0xBE) / off (value 0xCE)
//
// Steps gather in the step buffer (4,200 steps, in the player's work buffer) and go out when
// TDO is read, before and after a wait, and whenever the buffer is full, always in order.
#ifndef ZOR_EP_USB20_JTAG_H
#define ZOR_EP_USB20_JTAG_H

#include "zor_ep_usb20.h"

#define ZOR_EP_USB20_JTAG_STEPS 4200  // steps the step buffer holds

// Player pin numbers.
enum { ZOR_EP_XSVF_TCK = 0, ZOR_EP_XSVF_TMS = 1, ZOR_EP_XSVF_TDI = 2 };

// The step buffer the port fills (ZOR_EP_USB20_JTAG_STEPS bytes; null: none, every step goes
// out at once). The player hands it the start of its work buffer.
void zor_ep_usb20_jtag_set_buffer(unsigned char* steps);

// Sets the pin's bit of the pin-state byte to bit 0 of value and appends the step.
void zor_ep_xsvf_set_port(unsigned char pin, unsigned char value);
// Appends one step: the low four bits are the pin state (the high four name the pin changed).
void zor_ep_usb20_jtag_put(unsigned char code);
// Sends the buffered steps; the outcome of the last request (1 when nothing was to send).
BOOL zor_ep_usb20_jtag_flush(void);
// Flushes, then TDO (bit 2 of the pin status).
unsigned char zor_ep_xsvf_read_tdo(void);
// Flushes, then waits microseconds times the wait multiplier.
void zor_ep_xsvf_wait(long microseconds);
// Request 0xB3 for `count` microseconds, then the host's own pause: 1 ms up to 100, else
// count / 62 ms.
BOOL zor_ep_usb20_jtag_wait(unsigned long count);
BOOL zor_ep_usb20_jtag_mode_on(void);
BOOL zor_ep_usb20_jtag_mode_off(void);

// The pin-state byte, the last step of the last flush and the pin status, as they stand.
unsigned char zor_ep_usb20_jtag_pins(void);
unsigned char zor_ep_usb20_jtag_last_flushed(void);
unsigned char zor_ep_usb20_jtag_status(void);

// Factor of every wait of the player (1).
extern unsigned int zor_ep_xsvf_wait_multiplier;

#endif
