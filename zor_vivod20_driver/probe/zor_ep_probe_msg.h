// Messages of the probe layers whose console and log texts differ. Messages with one text go
// through zor_ep_glb_puts / zor_ep_glb_printf.
#ifndef ZOR_EP_PROBE_MSG_H
#define ZOR_EP_PROBE_MSG_H

#include <cstdio>

#include "zor_ep_global.h"

// The console line alone (the line end is added).
inline void zor_ep_probe_console(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The text alone into the current slot's log file (as it stands), when the slot logs.
inline void zor_ep_probe_log(const char* text)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.wr_dbg2file || c.log_file_hdl == nullptr) return;
    std::fputs(text, c.log_file_hdl);
    std::fflush(c.log_file_hdl);
}

// A console line and a log text of its own.
inline void zor_ep_probe_msg2(const char* console, const char* log)
{
    zor_ep_glb_puts2(console, log);
}

#endif
