// Operations that the command interpreter calls but whose areas are not in the tree yet: the
// raw-image loader and the bus-tracer console words. Nothing can be loaded, and no word is a
// bus-tracer word; the areas that own them take each declaration over into their own header
// and drop it here.
#ifndef ZOR_EP_PARSE_PENDING_H
#define ZOR_EP_PARSE_PENDING_H

#include <cstdio>

#include "zor_ep_global.h"
#include "zor_ep_parse_gdb.h"  // the fast-script write queue

// Loads the raw image `file_name` at `addr` (`loc` 0 target memory, 1 on-chip instruction
// memory). 0: nothing is loaded in this build.
BOOL zor_ep_parse_load_rut(const char* file_name, unsigned long long addr, int loc);

// Runs the bus-tracer console word `str`; 0 for a word that is none of its words.
BOOL zor_ep_parse_bus_tracer(char* str, FILE* file_hdl);

#endif
