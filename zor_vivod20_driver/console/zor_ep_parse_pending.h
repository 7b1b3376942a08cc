// Operations that the command interpreter calls but whose areas are not in the tree yet: the
// raw-image loader. Nothing can be loaded; the area that owns it takes the declaration over
// into its own header and drops it here.
#ifndef ZOR_EP_PARSE_PENDING_H
#define ZOR_EP_PARSE_PENDING_H

#include <cstdio>

#include "zor_ep_global.h"
#include "zor_ep_parse_gdb.h"  // the fast-script write queue

// Loads the raw image `file_name` at `addr` (`loc` 0 target memory, 1 on-chip instruction
// memory). 0: nothing is loaded in this build.
BOOL zor_ep_parse_load_rut(const char* file_name, unsigned long long addr, int loc);

#endif
