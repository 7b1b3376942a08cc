// Probe and target bring-up: opens the host link, tests the probe, learns its generation,
// resets and discovers the JTAG chain and starts the debug unit of every slot's core.
#ifndef ZOR_EP_INIT_H
#define ZOR_EP_INIT_H

#include "zor_ep_platform.h"

// Brings the probe and the cores of the `debug_num` slots up. *tap_num is the chain's TAP count
// (in and out), *fpga_ver receives the probe generation. 1 when the probe and at least one core
// are up; 0 otherwise (the caller prints "Initial failed!"). A slot whose core cannot be started
// is dropped and the bring-up repeated without it.
BOOL zor_ep_init(int* tap_num, int debug_num, unsigned int* fpga_ver);

// Detects the TAP chain again after a board reset. 1 when that succeeds; otherwise the program
// ends (0 when the end returned: ERROR_NO_EXIT).
BOOL zor_ep_init_tap_err_handler(int* tap_num);

// Copies slot 0's TAP facts (count, generation, DR length, IR lengths unless a slot set its own)
// to slots 1 .. debug_num - 1. 1.
BOOL zor_ep_init_conf_tap_sync(int debug_num);

// The core types each probe generation serves (16-31 MIPS, 32-47 ARM; below 16 only 0xF000).
BOOL zor_ep_init_gen_serves(unsigned int fpga_ver, unsigned int cpu_type);

#endif
