// The receive side of the low-power core's MAC for the RCU test program: packets written into
// the receive buffer (window 0x400A0000) as the MAC writes them, and the drop the firmware
// asks for through 0x40080284/0x40080286.
//
// A packet is the 24-byte receive descriptor (bits 0-13 of bytes 0-1 the frame's length, byte
// 2 the driver information in units of 8 bytes, bits 0-1 of byte 3 the shift), the driver
// information and shift bytes, then the frame; the next packet starts on an 8-byte boundary.
// Every byte position past the boundary (0x40080116) wraps to position - boundary - 1. An
// injection counts the packet in 0x40080287 and raises the packet-received status (0x134 bit
// 3), which interrupts while its mask is on. A drop (bit 0 of 0x40080286 set) moves the read
// pointer 0x4008011E to the drop pointer, forgets the packets before it and clears the bit.
// Beside it, the RF's state machine: a write of 0x11 to 0x400806B7 (RF off) brings bits 0-3
// of 0x400806B4 to 0, as the firmware's close waits for.
#ifndef SOC_TESTS_WLANFW_RCU_RX_SIM_H
#define SOC_TESTS_WLANFW_RCU_RX_SIM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Empties the buffer: boundary and first position (read pointer and write position); takes
// the model's write hook (the fixture calls it for every case).
void rcu_rx_reset(uint16_t boundary, uint16_t start = 0);
// Writes one packet at the write position; returns the position of the packet after it.
uint16_t rcu_rx_inject(const std::vector<uint8_t>& frame, uint8_t drvinfo_units = 0,
                       uint8_t shift = 0);
// The drop pointers the firmware gave, in order.
const std::vector<uint16_t>& rcu_rx_drops();
// The packets not dropped yet.
size_t rcu_rx_pending();

#endif
