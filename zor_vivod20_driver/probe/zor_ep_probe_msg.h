// Messages of the probe layers whose console and log texts differ. Messages with one text go
// through zor_ep_glb_puts / zor_ep_glb_printf.
#ifndef ZOR_EP_PROBE_MSG_H
#define ZOR_EP_PROBE_MSG_H

#include "zor_ep_global.h"

// The console line alone (the line end is added).
inline void zor_ep_probe_console(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", text);
}

// The text alone into the current slot's log file (as it stands), when the slot logs.
inline void zor_ep_probe_log(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s", text);
}

// A console line and a log text of its own.
inline void zor_ep_probe_msg2(const char* console, const char* log)
{
    zor_ep_glb_puts2(console, log);
}

#endif
