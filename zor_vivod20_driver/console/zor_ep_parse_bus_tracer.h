// The bus-tracer console: the words "se", "st", "init" and "mode" that the dispatcher tries for
// a word that is none of its commands.
//
// The bus tracer is a block beside the target's on-chip bus that records OCP transfers into
// a trace memory of its own. Its control registers are target memory at 0xFF300000-0xFF300114
// and 0xFF380000-0xFF380038, reached one word at a time through the console's GDB request
// composers and the slot's back-end; its trace memory at 0xFF200000 is reached through EJTAG
// DMA into the probe's data window. "se" sets a control field, "st" shows one or all fields,
// "init" loads the fields' current values once, and "mode" runs a whole operation: transport
// test, back to program mode, live trace with translation, translation of a stored trace, and
// the fill of trace memory with ignore packets. Translation feeds the recorded bytes to the
// OCP decoder (bp2ocptrans.h), which writes "ocp_disp.out".
//
// Field numbers and table rows: the table's 35 rows are looked up by name, which leads to the
// field number in the row's `index`; the loops of "st", "init" and "mode" take the row
// positions 0-34 as field numbers, and a write keeps its value in the row at the field's own
// number. From position 24 on the two differ by one (field 24, the read/write selection, has
// no row of its own; the last row, "port", leads to field 35, the port report).
#ifndef ZOR_EP_PARSE_BUS_TRACER_H
#define ZOR_EP_PARSE_BUS_TRACER_H

#include <cstdio>

#include "bp2ocptrans.h"
#include "zor_ep_global.h"

// The field numbers.
enum BTR_INDEX {
    TRIGMODE_I = 0,
    TRANSMODE_I = 1,
    PROG_I = 2,
    DMATEST_I = 3,
    DMASTOP_I = 4,
    TRACEIDLE_I = 5,
    DATAREADY_I = 6,
    TRIGGER_I = 7,
    TRIGINDEX_I = 8,
    TMSIZE_I = 9,
    TMOFFSET_I = 10,
    INTERVAL_I = 11,
    MATCH_I = 12,
    REJECT_I = 13,
    STARTTRACE_I = 14,
    REJECTIDLE_I = 15,
    OCPPF_I = 16,
    OCPDW_I = 17,
    PORTSEL_I = 18,
    ERRCODE_I = 19,
    OPENCNT_I = 20,
    DATACNT_I = 21,
    TRACEDBMASK_I = 22,
    TRACETAGID_I = 23,
    TRACERW_I = 24,
    TRACEMODE_I = 25,
    SYNCENABLE_I = 26,
    TRIGENABLE_I = 27,
    TRACEOP_I = 28,
    ADDRBASE_I = 29,
    RANGETOP_I = 30,
    RANGEBOT_I = 31,
    TRIGADDR_I = 32,
    TRIGDATAL_I = 33,
    TRIGDATAH_I = 34,
    PORT_I = 35,
};

// One row of the field table; `value` -1 marks the field at the row's position as read-only
// for "init".
typedef struct btr_field {
    const char* name;
    BTR_INDEX index;
    int value;
} btr_field;

constexpr int BTR_ROWS = 35;

// One trace-memory transfer.
typedef struct bus_trc {
    BOOL mem_or_reg;
    BOOL write;
    int width;  // 1 byte, 2 half-word, 3 three bytes, any other a word
    unsigned int* buf;
    unsigned int number;  // items
    unsigned int addr;    // target address
} bus_trc;

// Where the registers and the trace memory are.
constexpr unsigned int BTR_TRACE_MEM = 0xFF200000u;
// The largest trace memory (8K words, "tmsize" 3).
constexpr unsigned int BTR_TRACE_WORDS_MAX = 8192;
// The filler of a FIFO stream and the ignore packets a fresh trace memory holds.
constexpr unsigned int BTR_FIFO_FILLER = 0x0A0A0A0Au;
constexpr unsigned int BTR_IGNORE_WORD = 0x06060606u;

// The console's state.
namespace zor_ep_btr {
extern btr_field btr_fields[BTR_ROWS];
extern unsigned int value;  // the last field value read
extern BOOL echo_flag;      // reads print their text
extern BOOL global_init_flag;
extern BOOL pass_flag;                              // result of the transport test
extern unsigned int value_size;                     // trace-memory size in words
extern unsigned int data_buf[BTR_TRACE_WORDS_MAX];  // host copy of trace memory
extern bus_trc bus_trc_dma;                         // the standing request for trace memory
extern const char* const o_value;                   // "ocp_disp.out"
extern dsub_tracer_cfg zor_tracer_cfg;
}  // namespace zor_ep_btr

// Runs the bus-tracer word `str` with its arguments from `file_hdl` and returns its result; 0
// for any other word.
BOOL zor_ep_parse_bus_tracer(char* str, FILE* file_hdl);

// The words. "init" reads every field whose row is not read-only and writes the value back, once
// per run of the driver; `echo` shows each field.
BOOL zor_ep_parse_init(BOOL echo);
BOOL zor_ep_parse_st(FILE* file_hdl);
BOOL zor_ep_parse_se(FILE* file_hdl);
BOOL zor_ep_parse_mode(FILE* file_hdl);

// Writes (write != 0) and then reads field `field`: the value read goes to `value` and, with
// `echo_flag`, its text is shown. A write keeps the value in the row at the field's number (as
// the register holds it). Field 35 gives the port report. 0 when a register access failed; 1
// otherwise, also for the refusals (an unknown field, a write to a read-only one).
BOOL btr_wr_field(int field, short write, unsigned int data);

// The field number of the row called exactly `name`; -1 when there is none.
int find_btr_field(const char* name);

// One trace-memory transfer through EJTAG DMA and the probe's data window. 0 when the DMA
// failed.
BOOL zor_ep_bus_trc_acc(bus_trc* trc);

// Puts the console's state back to what the driver starts with (the table's initial values,
// "init" not run yet).
void zor_ep_bus_trc_reset(void);

#endif
