// PDtrace capture control: the trace probe records a MIPS core's PDtrace output into SDRAM of
// its own (from probe address 0x200000). This area starts and stops a recording, waits until
// the probe reports it over, reads where the probe's write pointer stands and sets the size of
// the capture buffer, all through the probe's trace registers (40 control, 45 state, 47 size
// code, 28..31 write pointer). It also serves the "pdt." vendor packets that give a GDB client
// the same control and read the captured words back. Messages go to standard output.
#ifndef ZOR_EP_PDTRACE_CTL_H
#define ZOR_EP_PDTRACE_CTL_H

#include "zor_ep_types.h"

// Bounds of the register polls (reads, back to back).
enum : int {
    ZOR_EP_PDT_START_POLLS = 251,
    ZOR_EP_PDT_STOP_POLLS = 592,
    ZOR_EP_PDT_OVER_POLLS = 594,
};

// The capture read of "qQuenlor.pdt.rmr,": at most this many bytes per request, read into a
// work buffer of this size.
enum : unsigned int {
    ZOR_EP_PDT_READ_MAX = 60000,
    ZOR_EP_PDT_WORK_BYTES = 120032,
};

bool zor_ep_pdtrace_sttrace(void);               // start a recording
bool zor_ep_pdtrace_stoprec(void);               // stop the recording
bool zor_ep_pdtrace_isover(void);                // wait until no recording runs
unsigned int zor_ep_pdtrace_saddr(void);         // bytes recorded so far (write pointer - 0x200000)
bool zor_ep_pdtrace_ssdsize(unsigned int size);  // set the buffer size code for `size` bytes

// The size code register 47 gets for `size` bytes, and the message that says so.
unsigned int zor_ep_pdtrace_size_code(unsigned int size);

// "QQuenlor.pdt." sub-commands ("sta", "con", "sto", "rms,n"); the reply goes into the request.
// 0 for a text it does not serve (the reply is then left empty).
BOOL zor_ep_dbg_mips_pdt_set(gdb_cmd* req);
// "qQuenlor.pdt." sub-commands ("rms", "rmr,start,length"); every text gets a reply. 1, or 0
// when a capture read failed (its reply is then an error code).
BOOL zor_ep_dbg_mips_pdt_qry(gdb_cmd* req);

#endif
