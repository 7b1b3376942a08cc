// Trace commands of the console: PDtrace recording in the trace probe (start, stop, wait, buffer
// place and size, the raw capture copied into a file, its decoding and calibration check), the
// probe's pop-trace engine for the target's performance monitor (a capture streamed into a file
// while it runs, or a fixed-length capture fetched afterwards), and EJTAG PC sampling.
//
// A streaming pop trace and "pcsample_start" keep the service thread while they run: nothing
// else is served meanwhile. Both end on a key (a typed line) or at the end of the console's
// input, the stream also when the probe reports a time-out or an interrupt.
#ifndef ZOR_EP_PARSE_TRACE_H
#define ZOR_EP_PARSE_TRACE_H

#include <cstdio>

#include "zor_ep_platform.h"

BOOL zor_ep_parse_pdtrace_start(FILE* file_hdl);   // "pds"
BOOL zor_ep_parse_pdtrace_stop(FILE* file_hdl);    // "pdsp"
BOOL zor_ep_parse_pdtrace_over(FILE* file_hdl);    // "pdover"
BOOL zor_ep_parse_pdtrace_pdloc(FILE* file_hdl);   // "pdloc"
BOOL zor_ep_parse_pdtrace_pdsize(FILE* file_hdl);  // "pdsize" bytes (hex)
// "pddump" file [bytes (hex, default 0x3E00000)]: the raw capture from probe address 0x200000.
BOOL zor_ep_parse_pdtrace_dump(FILE* file_hdl);
BOOL zor_ep_parse_pdtrace_parse(FILE* file_hdl);  // "pdparse" capture listing
BOOL zor_ep_parse_pdtrace_calib(FILE* file_hdl);  // "pdcab" capture

// "pmtrace_start" [0x count] mem addr0 val0 addr1 val1 [file], or [0x count] ir|sw [file]. 1,
// or 0 when a target write of the "mem" arming failed.
BOOL zor_ep_parse_pmtrace_start(FILE* file_hdl);
BOOL zor_ep_parse_pmtrace_stop(FILE* file_hdl);      // "pmtrace_stop" [mem [value]]
BOOL zor_ep_parse_pmtrace_dump(FILE* file_hdl);      // "pmtrace_dump" [0x count] [file]
BOOL zor_ep_parse_pmtrace_clr_fifo(FILE* file_hdl);  // "pmtrace_clr_fifo"
BOOL zor_ep_parse_pmtrace_pmenable(FILE* file_hdl);  // "pmtrace_enable"
BOOL zor_ep_parse_pmtrace(FILE* file_hdl);           // "pmtrace" start|stop|dump|clr_fifo|pmonitor

BOOL zor_ep_parse_pc_sample_en(FILE* file_hdl);     // "pcsample_on"
BOOL zor_ep_parse_pc_sample_start(FILE* file_hdl);  // "pcsample_start"

// The test that ends a streaming pop trace and PC-sample printing: true once a key was typed
// or the console's input ended (the input read is consumed). nullptr puts the console's test
// back.
typedef bool (*zor_ep_parse_stop_test_fn)(void);
void zor_ep_parse_set_stop_test(zor_ep_parse_stop_test_fn fn);

// The test for scripts and counted commands: the console's test when standard input is a
// terminal (never for a pipe or a file), or the one a test installed.
bool zor_ep_parse_stop_key(void);

// Pop-trace limits.
enum : unsigned int {
    ZOR_EP_PMT_MAX_WORDS = 0x4000,       // longest fixed-length capture
    ZOR_EP_PMT_QUARTER_WORDS = 8192,     // one quarter of the 128 KB stream ring
    ZOR_EP_PMT_DUMP_PIECE = 4096,        // words a dump reads at a time
    ZOR_EP_PMT_POLLS = 60000,            // status reads before a stop counts as failed
    ZOR_EP_PDT_DUMP_BLOCKS = 63488,      // 1 KB blocks of the largest PDtrace capture
    ZOR_EP_PDT_DUMP_DEFAULT = 0x3E00000  // bytes a "pddump" copies without a length
};

#endif
