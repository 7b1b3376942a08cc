// The console's road to target memory and CPU registers: composers that write the text of one
// GDB request ("m", "M", "p", "P") and hand it to the debug dispatch layer as the GDB server
// would, and the fast-script write queue with its flush.
//
// In fast mode (the slot's in_script_file, on a MIPS slot) the writers append records to the
// global queue ew_cache_header instead of sending requests; the flush carries the whole queue
// to the MIPS debug handler as lists of (code, address, data) words in probe memory, one
// handler command 32 per list of at most ZOR_EP_QUEUE_LIST_MAX records. Slots of other
// families do not queue: their writes go out at once.
#ifndef ZOR_EP_PARSE_GDB_H
#define ZOR_EP_PARSE_GDB_H

#include "zor_ep_global.h"
#include "zor_ep_parse_file.h"  // the 32-bit memory reader zor_ep_gen_gdb_m
#include "zor_ep_pc_driver.h"   // spp_sec_tp

// ---- composers -------------------------------------------------------------------------------

// Reads len bytes (1 to 4; any other width is one byte) at a 64-bit address: the value the
// target reads there in its own byte order. An address of 2^32 or more is sent as 16 digits.
// 0 when the request failed or the reply is not 2 x len hex digits (an error reply such as
// "E01"); *data_buf is then left alone. Never queued.
BOOL zor_ep_gen_gdb_m(unsigned long long addr, int len, unsigned int* data_buf);

// Writes the low len bytes of data at the address. Outside fast mode the result of the "M"
// request; in fast mode one "ewaddr" record (the value as given) is queued and the result is 1.
BOOL zor_ep_gen_gdb_up_m(unsigned int addr, int len, unsigned int data);
BOOL zor_ep_gen_gdb_up_m(unsigned long long addr, int len, unsigned int data);

// Reads CPU register reg_num into value[0] and, for a 16-digit reply, its upper half into
// value[1] (value holds two words). Shows "register $%d:  %08X \n" with prompt_mes_show. 0 when
// the request failed or the reply is no register value (not 8 or 16 hex digits). Never queued.
BOOL zor_ep_gen_gdb_p(unsigned int reg_num, unsigned int* value);

// Writes CPU register reg_num (value_hi on a core in AArch64 state). Fast mode queues an
// "ewreg" record (register 37 also sets depc_buf) and gives 1.
BOOL zor_ep_gen_gdb_up_p(unsigned int reg_num, unsigned int value, unsigned int value_hi);

// The text of a register number: lower-case hex without leading zeros. Returns its length.
int zor_ep_gen_reg_text(unsigned int reg_num, char* out);

// ---- the fast-script write queue -------------------------------------------------------------

// The queue; its first node's count holds the number of records.
extern zor_ep_perl_var* ew_cache_header;

// Records one debug-handler command carries at most (its 64 KB list, three words a record).
constexpr unsigned int ZOR_EP_QUEUE_LIST_MAX = 5461;

// True when writes and reads of the current slot are queued now: fast mode on a MIPS slot.
bool zor_ep_parse_queue_on(void);

// Appends one record: kind ("ewaddr", "ewreg", "mwaddr", "mwreg", "mwaddr_rep", "ewaddr_rep",
// "miaddr"), address or register number, data word, width (-1: a pending pointer read).
void zor_ep_parse_queue(const char* kind, unsigned long long addr, unsigned int data, int width);

// A read in fast mode: one record of `kind` ("mwaddr", "mwreg", "mwaddr_rep", ...) queued
// behind the pending writes and carried out at once with them, so that it sees every earlier
// queued write. Its result words (two for "mwaddr_rep") go to out. 0 when the flush failed.
BOOL zor_ep_parse_queued_read(const char* kind, unsigned long long addr, int len,
                              unsigned int* out);

// The number of result words the queued records give (reads 1, "mwaddr_rep" 2, writes 0).
unsigned int zor_ep_parse_queue_results(const zor_ep_perl_var* header);

// Carries out every record of `header` (ew_cache_header) and empties the queue. With `data`
// the result words of the reading records go there, narrowed to their widths (the caller holds
// room for zor_ep_parse_queue_results words). 1 when done or nothing was queued; 0 when a
// handler command failed (the records not carried out stay queued) or results are wanted
// while the core runs. While the core runs a flush without results keeps the queue and gives 1.
BOOL zor_ep_parse_ew_cache_wbuf(zor_ep_perl_var* header, unsigned int* data);

// The MIPS debug handler's list command (the MIPS back-end's, installed by the program): writes
// the list words of `sec` into probe memory and runs handler command 32 on them.
typedef BOOL (*zor_ep_parse_list_fn)(spp_sec_tp* sec);
void zor_ep_parse_set_cache_wbuf(zor_ep_parse_list_fn fn);

// Narrows a handler result word (the aligned word) to the byte or half-word at the address's
// low two bits `a`, in the target's byte order (`big`). Width 4 and other widths keep the word.
unsigned int zor_ep_parse_narrow(unsigned int word, int width, unsigned int a, bool big);

#endif
