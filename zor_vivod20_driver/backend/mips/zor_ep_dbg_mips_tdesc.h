// The target description, the "Y" packets and the thread packets "T" and "H" of a MIPS slot.
//
// - "qXfer:features:read:<annex>:<offset>,<length>": the description files under "./XML/"
//   chosen by annex and core model, sent in "m" (more follows) and "l" (last) parts, or a
//   small built-in description when no file is found.
// - "Y" (or "y"): a TLB dump, IMEM word read and write, the switch of the protection of
//   TLB-mapped addresses, and the setting of memory-control (MC) regions.
// - "T": is a thread alive; "H": the thread of later register reads ("Hg") or of resumes ("Hc").
#ifndef ZOR_EP_DBG_MIPS_TDESC_H
#define ZOR_EP_DBG_MIPS_TDESC_H

#include "zor_ep_types.h"

// Always 1; the reply is "m" or "l" and the description's bytes, escaped as binary data.
BOOL zor_ep_dbg_mips_qxfer(gdb_cmd* req);
// 1 when the packet was answered (whatever the answer); 0 for a malformed number in an MC
// packet, or a TLB dump that timed out with the target left dead.
BOOL zor_ep_dbg_mips_y(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_t(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_h(gdb_cmd* req);

// The description file for `annex` on core `cpu_type` ("./XML/..."), or none.
const char* zor_ep_dbg_mips_xml_file(const char* annex, unsigned int cpu_type);
// The built-in description.
extern const char zor_ep_dbg_mips_builtin_xml[];

#endif
