// Probe and target bring-up: opens the host link, tests the probe, learns its generation,
// resets and discovers the JTAG chain and starts the debug unit of every slot's core.
#ifndef ZOR_EP_INIT_H
#define ZOR_EP_INIT_H

#include "zor_ep_platform.h"

// Brings the probe and the cores of the `debug_num` slots up. *tap_num is the chain's TAP count
// (in and out), *fpga_ver receives the probe generation. 1 when the probe and at least one core
// are up; 0 otherwise (the caller prints "Initial failed!").
BOOL zor_ep_init(int* tap_num, int debug_num, unsigned int* fpga_ver);

// Detects the TAP chain again after a board reset. 1 when that succeeds; otherwise the program
// ends.
BOOL zor_ep_init_tap_err_handler(int* tap_num);

#endif
