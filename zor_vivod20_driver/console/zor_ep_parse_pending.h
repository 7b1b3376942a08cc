// Operations that the command interpreter calls but whose areas are not in the tree yet: the
// bus-tracer console words. No word is a bus-tracer word; the area that owns them takes the
// declaration over into its own header and drops it here.
#ifndef ZOR_EP_PARSE_PENDING_H
#define ZOR_EP_PARSE_PENDING_H

#include <cstdio>

#include "zor_ep_global.h"
#include "zor_ep_parse_gdb.h"  // the fast-script write queue

// Runs the bus-tracer console word `str`; 0 for a word that is none of its words.
BOOL zor_ep_parse_bus_tracer(char* str, FILE* file_hdl);

#endif
