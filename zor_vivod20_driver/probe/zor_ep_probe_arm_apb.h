// Memory of a halted A/R-profile core: the APB-AP lists (the core itself loads and stores the
// data through its DCC, engine mode 6) and the two memory roads of the A/R back-end, the AHB
// road through a MEM-AP on the system bus (translated by the host's table walk when the MMU is
// on) and the APB road through the core.
#ifndef ZOR_EP_PROBE_ARM_APB_H
#define ZOR_EP_PROBE_ARM_APB_H

#include "zor_ep_platform.h"

#define ZOR_EP_ARM_APB_READ_POLLS 1920000
#define ZOR_EP_ARM_APB_WRITE_POLLS 15360000

// ---- APB-AP lists ------------------------------------------------------------------------------
// Word mode: `count` words from the word that holds `address` (size 4); byte mode (size 1 with
// BYTE_HW_READ_ENABLE, at most 3 bytes): one word per byte. The range is cut at every 1 KB
// boundary; address_hi is the upper half of an AArch64 address.
BOOL zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                           unsigned int count,
                                                           unsigned int* data_buf,
                                                           unsigned int address_hi);
// count items of size bytes from the byte buffer (address order); the written range is then
// cleaned and invalidated in the data cache.
BOOL zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                      unsigned int count,
                                                      const unsigned char* buffer,
                                                      unsigned int address_hi);
BOOL zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(unsigned int address, unsigned int size,
                                                      unsigned int count, unsigned int* data_buf,
                                                      unsigned int address_hi);
BOOL zor_ep_probe_arm_ap_mem_write_apb_ap_memory(unsigned int address, unsigned int size,
                                                 unsigned int count, unsigned char* buffer,
                                                 unsigned int address_hi);

// ---- the memory roads of the A/R back-end -------------------------------------------------------
// True when the AHB road is available (AP 0, ARM_AHB_BUS_ENABLE and an AHB-AP found).
bool zor_ep_probe_arm_ap_mem_ahb_road(void);
// A GDB read of size x count bytes into 32-bit units (the buffer holds total / 4 + 16).
BOOL zor_ep_probe_arm_ap_mem_read_memory(unsigned int address, unsigned int size,
                                         unsigned int count, unsigned int* buffer,
                                         unsigned int address_hi);
BOOL zor_ep_probe_arm_ap_mem_write_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned char* buffer,
                                          unsigned int address_hi);
BOOL zor_ep_probe_arm_ap_mem_bulk_write_memory(unsigned int address, unsigned int count,
                                               unsigned char* buffer);
BOOL zor_ep_probe_arm_ap_mem_read_phys_memory(unsigned int address, unsigned int size,
                                              unsigned int count, unsigned int* buffer,
                                              unsigned int address_hi);
BOOL zor_ep_probe_arm_ap_mem_write_phys_memory(unsigned int virt, unsigned int address,
                                               unsigned int size, unsigned int count,
                                               unsigned char* buffer);
// A physical read with the MMU and data cache off for its duration; the enables are restored
// whatever the read gave.
BOOL zor_ep_probe_arm_ap_mem_mmu_read_physical(unsigned int address, unsigned int size,
                                               unsigned int count, unsigned int* buffer,
                                               unsigned int address_hi);

#endif
