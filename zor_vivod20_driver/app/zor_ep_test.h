// Self-test loops that a slot's configuration switches on (TEST_PROBE_MEM, TEST_TAP, TEST_MEM,
// TEST_DMA). A test that applies runs until the process is stopped from outside.
#ifndef ZOR_EP_TEST_H
#define ZOR_EP_TEST_H

#include "zor_ep_platform.h"

// Runs the endless self-test that slot `tap_num`'s switches select; the target tests only with
// `init_over` (the targets are up). Returns 1 only when none applies.
BOOL zor_ep_test(int tap_num, BOOL init_over);

#endif
