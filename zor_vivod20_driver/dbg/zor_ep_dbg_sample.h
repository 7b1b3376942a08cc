// What the families' PC samplers share: the sample file's header line, the end of sampling on a
// slot, and the rule that ends a sampling run.
//
// A sampler that reads the program counter of a running core sample after sample runs on the
// service thread, which serves nothing else meanwhile. After every sample it asks
// zor_ep_dbg_sample_end whether the run is over: after the slot's sample limit
// ("PCSAMPLE_LIMIT", default ZOR_EP_PCSAMPLE_LIMIT), when the client being served sent the
// interrupt byte 0x03, or when a key was typed at the console. The GDB server and the console,
// which sit above the back-ends, install the last two tests (zor_ep_dbg_set_sample_stop_tests);
// without them only the limit ends a run.
#ifndef ZOR_EP_DBG_SAMPLE_H
#define ZOR_EP_DBG_SAMPLE_H

#include "zor_ep_conf.h"

// The sample file's header line of the MIPS and A/R-profile samplers.
inline constexpr char ZOR_EP_PCSAMPLE_HEADER[] =
    "Num\t\t\t\t\t  PC\t\t\t\t\t          ASID\t\t\t\t\tTC\n";

// The samples of one run when the slot sets no limit of its own (or one below 1).
constexpr int ZOR_EP_PCSAMPLE_LIMIT = 10000;

// Why a run ends (ZOR_EP_SAMPLE_GO: it goes on).
enum zor_ep_sample_end {
    ZOR_EP_SAMPLE_GO = 0,
    ZOR_EP_SAMPLE_LIMIT = 1,     // the run took the slot's sample limit
    ZOR_EP_SAMPLE_BREAK_IN = 2,  // the client sent 0x03 (or went away)
    ZOR_EP_SAMPLE_KEY = 3,       // a key at the console
};

// A stop test: true once its event came (the event is consumed).
typedef bool (*zor_ep_dbg_sample_stop_test)(void);

// Installs the client's break-in test and the console's key test (nullptr: none).
void zor_ep_dbg_set_sample_stop_tests(zor_ep_dbg_sample_stop_test break_in,
                                      zor_ep_dbg_sample_stop_test key);

// The samples of a run on slot record `c`: its "PCSAMPLE_LIMIT", or ZOR_EP_PCSAMPLE_LIMIT.
int zor_ep_dbg_sample_limit(const zor_ep_conf& c);

// After `taken` samples of a run on `c`: the limit first, then the break-in, then the key.
zor_ep_sample_end zor_ep_dbg_sample_end(const zor_ep_conf& c, int taken);

// Ends sampling on `c`: the count and the request are cleared, the sample file is closed and
// forgotten. A later run opens the file anew.
void zor_ep_dbg_sample_close(zor_ep_conf& c);

#endif
