// Console commands that reach the probe and the JTAG chain rather than target memory: probe
// registers ("epr", "mpr") and probe-memory words ("ep", "mp"), the JTAG clock ("tck_en",
// "tck_dis", "etck", "mtck"), the MIPS handler polling switch, and the registers behind the
// chain ("ej", "mj": EJTAG on MIPS slots, OCDS on 8051 slots, JTAG-DP otherwise; "ewdp",
// "mwdp", "ewap", "mwap" for an ARM debug port). Every handler returns 1.
#ifndef ZOR_EP_PARSE_PROBE_CMD_H
#define ZOR_EP_PARSE_PROBE_CMD_H

#include <cstdio>

#include "zor_ep_platform.h"

BOOL zor_ep_parse_epr(FILE* file_hdl, int size);
BOOL zor_ep_parse_mpr(FILE* file_hdl, int length);
BOOL zor_ep_parse_ep(FILE* file_hdl, int size);
BOOL zor_ep_parse_mp(FILE* file_hdl, int length);
BOOL zor_ep_parse_tck_enable(FILE* file_hdl);
BOOL zor_ep_parse_tck_disable(FILE* file_hdl);
BOOL zor_ep_parse_etck(FILE* file_hdl);
BOOL zor_ep_parse_mtck(FILE* file_hdl);
BOOL zor_ep_parse_polling_enable(FILE* file_hdl);
BOOL zor_ep_parse_polling_disa(FILE* file_hdl);

BOOL zor_ep_parse_ej(FILE* file_hdl, int size);
BOOL zor_ep_parse_mj(FILE* file_hdl, int length);
BOOL zor_ep_parse_ewdp(FILE* file_hdl, int size);
BOOL zor_ep_parse_mwdp(FILE* file_hdl, int length);
BOOL zor_ep_parse_ewap(FILE* file_hdl, int size);
BOOL zor_ep_parse_mwap(FILE* file_hdl, int length);

// The probe register a name stands for (PROBE_REG, without regard to case); -1 for none.
int zor_ep_parse_get_probe_reg_num(const char* name);
// The JTAG register a name stands for on the current slot: the OCDS names on an 8051 slot,
// the EJTAG instruction names on a MIPS slot, the ARM JTAG-DP names otherwise; -1 for none.
int zor_ep_parse_get_ejtag_reg_num(const char* name);
// The name of register n of the current slot's table, or "?" beyond it.
const char* zor_ep_parse_ejtag_reg_name(unsigned int n);

// The JTAG clock codes the console knows: code, the words it takes, its name, the poll limit.
struct zor_ep_tck_row {
    int code;
    const char* word;
    const char* word_hz;
    long tm_out;
};
extern const zor_ep_tck_row kZorTckRows[9];

#endif
