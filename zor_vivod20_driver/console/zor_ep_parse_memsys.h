// The target's memory system from the console: cache and on-chip memory operations, IMEM on,
// flash erase and programming, and the target memory test. The operations are the debug
// layer's entries, which pick the slot's back-end.
#ifndef ZOR_EP_PARSE_MEMSYS_H
#define ZOR_EP_PARSE_MEMSYS_H

#include <cstdio>

#include "zor_ep_platform.h"

// "cache" unit operation: "i" (clr/clear/inv/invalid, lock1, lockdown), "d" (clr/clear/inv/
// invalid, wb/writeback, wbinv), "imem" and "imem1" (off, on, fill), "dmem", "dmem0" and
// "dmem1" (off, on). 0 when a word is missing or the operation failed; an unknown unit or
// operation does nothing and gives 1.
BOOL zor_ep_parse_cache_driver(FILE* file_hdl);
// "imemon": on-chip instruction memory on; the entry's result.
BOOL zor_ep_parse_imemon(FILE* file_hdl);
// "flash" "e" address, or "w" file flash-base destination: chip erase, or erase and program.
// 0 when a word is missing or a step failed; any other first word does nothing and gives 1.
BOOL zor_ep_parse_flash_driver(FILE* file_hdl);
// "mt" range [test [pattern]]: walking-one and walking-zero data tests, rotating-address test,
// memory scan, partial-write and partial-read tests (test 9 or 7 all, 2 the data tests, 3 the
// address test, 1 the scan, 5 the partial tests). 1 when every test run passed; 0 when one
// failed (a data or address mismatch without ERROR_NO_EXIT ends the program).
BOOL zor_ep_parse_mt(FILE* file_hdl);

// The rotating-address test keeps at most this many addresses and values.
constexpr unsigned int ZOR_EP_MT_TABLE = 32;

#endif
