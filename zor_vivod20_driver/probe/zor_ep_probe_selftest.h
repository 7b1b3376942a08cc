// Probe self-tests: the link self-tests (scratch registers and a block of probe memory written
// and read back over the USB or Ethernet link), the probe-memory check of the TAP stress loop,
// and the target-memory tests that go through the debug dispatch layer's GDB memory entries.
#ifndef ZOR_EP_PROBE_SELFTEST_H
#define ZOR_EP_PROBE_SELFTEST_H

#include <vector>

#include "zor_ep_platform.h"

// Words of the link test patterns (at ZOR_EP_PMEM_USB_TEST and ZOR_EP_PMEM_DATA_WINDOW).
#define ZOR_EP_USB_TEST_WORDS 4097
#define ZOR_EP_NIC_TEST_WORDS 16385

// The link test pattern of n words.
std::vector<unsigned int> zor_ep_probe_test_pattern(unsigned int n);

// USB link self-test; 1. A failure prints its lines and ends the program (0 when the exit
// returns).
BOOL zor_ep_usb_mem_test(void);
// Ethernet link self-test; reports every difference and goes on; 1.
BOOL zor_ep_nic_mem_test(void);
// Probe-memory check of TAP `tap`, pass `pass`: 1 passed; a difference ends the program (0 when
// the exit returns).
BOOL zor_ep_probe_mem_test_polling_en(int tap, int pass);

// Target tests through the GDB memory entries.
BOOL zor_ep_probe_test_mem_wr(unsigned int addr, unsigned int value);  // 1
unsigned int zor_ep_probe_test_mem_rd(unsigned int addr);     // the word read (0 on an error reply)
BOOL zor_ep_probe_test_mem_partial_write(unsigned int addr);  // 1 passed, 0 failed
BOOL zor_ep_probe_test_mem_partial_read(unsigned int addr);   // 1 passed, 0 failed
// Writes and reads back [start, end) in blocks of the slot's dbg_xm_max_size (pattern 0: each
// word holds its address); mode 7 re-scans the range for overlaps. 1 done, 0 when a request of
// the main pass fails.
BOOL zor_ep_probe_test_mem_scan(unsigned int start, unsigned int end, unsigned int pattern,
                                int mode);

#endif
