// The bus-tracer console (see the header).
#include "zor_ep_parse_bus_tracer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <conio.h>
#endif

#include "zor_ep_console_in.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

// The rows: name, field number, initial value.
#define ZOR_EP_BTR_ROWS(X)             \
    X("trigmode", TRIGMODE_I, 0)       \
    X("transmode", TRANSMODE_I, 0)     \
    X("prog", PROG_I, 1)               \
    X("dmatest", DMATEST_I, 0)         \
    X("dmastop", DMASTOP_I, 1)         \
    X("traceidle", TRACEIDLE_I, -1)    \
    X("dataready", DATAREADY_I, -1)    \
    X("trigger", TRIGGER_I, -1)        \
    X("trigindex", TRIGINDEX_I, -1)    \
    X("tmsize", TMSIZE_I, 0)           \
    X("tmoffset", TMOFFSET_I, 0)       \
    X("interval", INTERVAL_I, 256)     \
    X("match", MATCH_I, 0)             \
    X("reject", REJECT_I, 0)           \
    X("starttrace", STARTTRACE_I, 0)   \
    X("rejectidle", REJECTIDLE_I, -1)  \
    X("ocppf", OCPPF_I, -1)            \
    X("ocpdw", OCPDW_I, -1)            \
    X("portsel", PORTSEL_I, 0)         \
    X("errcode", ERRCODE_I, -1)        \
    X("opencnt", OPENCNT_I, 0)         \
    X("datacnt", DATACNT_I, 0)         \
    X("tracedbmask", TRACEDBMASK_I, 0) \
    X("tracetagid", TRACETAGID_I, 0)   \
    X("tracemode", TRACEMODE_I, 0)     \
    X("syncenable", SYNCENABLE_I, 0)   \
    X("trigenable", TRIGENABLE_I, 0)   \
    X("traceop", TRACEOP_I, 0)         \
    X("addrbase", ADDRBASE_I, 0)       \
    X("rangetop", RANGETOP_I, 0)       \
    X("rangebot", RANGEBOT_I, 0)       \
    X("trigaddr", TRIGADDR_I, 0)       \
    X("trigdatal", TRIGDATAL_I, 0)     \
    X("trigdatah", TRIGDATAH_I, 0)     \
    X("port", PORT_I, -1)
#define ZOR_EP_BTR_ROW(name, index, initial) {name, index, initial},

namespace {
constexpr btr_field kInitialFields[] = {ZOR_EP_BTR_ROWS(ZOR_EP_BTR_ROW)};
static_assert(sizeof kInitialFields / sizeof kInitialFields[0] == BTR_ROWS);
}  // namespace

namespace zor_ep_btr {

btr_field btr_fields[BTR_ROWS] = {ZOR_EP_BTR_ROWS(ZOR_EP_BTR_ROW)};
unsigned int value = 0;
BOOL echo_flag = 0;
BOOL global_init_flag = 0;
BOOL pass_flag = 1;
unsigned int value_size = 1024;
unsigned int data_buf[BTR_TRACE_WORDS_MAX];
bus_trc bus_trc_dma = {0, 0, 4, data_buf, 0, BTR_TRACE_MEM};
const char* const o_value = "ocp_disp.out";
dsub_tracer_cfg zor_tracer_cfg;

}  // namespace zor_ep_btr

using namespace zor_ep_btr;

namespace {

// ---- the field map ---------------------------------------------------------------------------

// How a field's value is shown after its label.
enum class show : unsigned char {
    names,  // a name per value, "Undefined" past the names
    hex,    // 0x%x
    dec,    // %d
    ready,  // bit 0: "Ready" or "Unready"
    words,  // a name per value, then " Words"
};

struct field_map {
    unsigned int reg;   // target address of the 32-bit register
    unsigned int mask;  // the field's bits in the register
    unsigned int shift;
    bool ro;
    const char* label;
    show kind;
    const char* names[4];
};

constexpr unsigned int R(unsigned int hi, unsigned int lo)
{
    return (hi - lo == 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1u) << lo);
}

// Field 29 keeps the base address in place: its data and its value are the register's bits
// 31..23 unshifted.
constexpr field_map kFields[PORT_I] = {
    {0xFF300000u,
     R(12, 10),
     10,
     false,
     "Trigger Point: ",
     show::names,
     {"Disable", "at 0%", "at 50%", "at 100%"}},
    {0xFF300000u,
     R(9, 8),
     8,
     false,
     "Transport Mode: Trace memory as ",
     show::names,
     {"Buffer", "FIFO"}},
    {0xFF300000u, R(0, 0), 0, false, "Current Mode: ", show::names, {"Trace", "Program"}},
    {0xFF300100u, R(31, 31), 31, false, "DMA Test: ", show::names, {"Disable", "Enable"}},
    {0xFF300100u, R(0, 0), 0, false, "DMA Operation: ", show::names, {"Start", "Stop"}},
    {0xFF300104u, R(8, 8), 8, true, "Trace Status: ", show::names, {"Idle", "Running"}},
    {0xFF300104u, R(2, 0), 0, true, "Data Status: ", show::ready, {}},
    {0xFF300108u, R(31, 31), 31, true, "Trigger: ", show::names, {"No", "Yes"}},
    {0xFF300108u, R(19, 0), 0, true, "Trigger Index: ", show::hex, {}},
    {0xFF30010Cu, R(9, 8), 8, false, "Trace Memory Size: ", show::words, {"1K", "2K", "4K", "8K"}},
    {0xFF30010Cu, R(7, 0), 0, false, "Trace Memory Offset: ", show::hex, {}},
    {0xFF300110u, R(31, 0), 0, false, "Interval value: ", show::hex, {}},
    {0xFF300114u, R(31, 0), 0, false, "Match value: ", show::hex, {}},
    {0xFF380000u, R(8, 8), 8, false, "Reject: ", show::names, {"Off", "On"}},
    {0xFF380000u, R(0, 0), 0, false, "Trace: ", show::names, {"Stop", "Start"}},
    {0xFF380004u, R(8, 8), 8, true, "Reject: ", show::names, {"Normal", "Idle"}},
    {0xFF380004u,
     R(4, 2),
     2,
     true,
     "OCP Profile: ",
     show::names,
     {"Void", "Generic", "High-performance with 16 tags", "High-performance with 1024 tags"}},
    {0xFF380004u, R(1, 0), 0, true, "OCP Datawidth: ", show::names, {"32-bit", "64-bit"}},
    {0xFF380008u, R(1, 0), 0, false, "Mount OCP Port: ", show::dec, {}},
    {0xFF38001Cu, R(6, 0), 0, true, "Monitor Error Code: ", show::hex, {}},
    {0xFF380010u, R(31, 0), 0, false, "Request-Response Open Count: ", show::dec, {}},
    {0xFF380018u, R(31, 0), 0, false, "Data Count: ", show::dec, {}},
    {0xFF380020u, R(19, 12), 12, false, "Trace Data Byte Mask: ", show::hex, {}},
    {0xFF380020u, R(11, 11), 11, false, "Trace TagID: ", show::names, {"Disable", "Enable"}},
    {0xFF380020u,
     R(10, 9),
     9,
     false,
     "Trace R/W Operation: ",
     show::names,
     {"Both", "Read only", "Write only"}},
    {0xFF380020u,
     R(8, 8),
     8,
     false,
     "Trace: ",
     show::names,
     {"Data Mode", "Traffic Analysis Mode"}},
    {0xFF380020u, R(3, 3), 3, false, "Sync. Generation: ", show::names, {"Off", "On"}},
    {0xFF380020u, R(2, 2), 2, false, "Trigger: ", show::names, {"Off", "On"}},
    {0xFF380020u,
     R(1, 0),
     0,
     false,
     "Trace: ",
     show::names,
     {"Always off", "Always on", "By match"}},
    {0xFF380024u, R(31, 23), 0, false, "Trace Address Base: ", show::hex, {}},
    {0xFF380028u, R(22, 0), 0, false, "Trace Range Top: ", show::hex, {}},
    {0xFF38002Cu, R(22, 0), 0, false, "Trace Range Bottom: ", show::hex, {}},
    {0xFF380030u, R(31, 0), 0, false, "Trace Trigger Address: ", show::hex, {}},
    {0xFF380034u, R(31, 0), 0, false, "Trace Trigger Data Low: ", show::hex, {}},
    {0xFF380038u, R(31, 0), 0, false, "Trace Trigger Data High: ", show::hex, {}},
};

// The port report's registers: the selected port (field 18) and the mode (field 2).
constexpr unsigned int kPortSelReg = 0xFF380008u;
constexpr unsigned int kModeReg = 0xFF300000u;

// The probe's data window through which trace memory moves.
constexpr unsigned int kWindow = ZOR_EP_PMEM_DATA_WINDOW;

BOOL rd_reg(unsigned int addr, unsigned int* v)
{
    return zor_ep_gen_gdb_m(addr, 4, v);
}

BOOL wr_reg(unsigned int addr, unsigned int v)
{
    return zor_ep_gen_gdb_up_m(addr, 4, v);
}

void show_field(int field, unsigned int v)
{
    const field_map& f = kFields[field];
    const auto name = [&](unsigned int n) -> const char* {
        return n < 4 && f.names[n] != nullptr ? f.names[n] : "Undefined";
    };
    switch (f.kind) {
        case show::names:
            zor_ep_parse_result("%s%s\n", f.label, name(v));
            break;
        case show::hex:
            zor_ep_parse_result("%s0x%x\n", f.label, v);
            break;
        case show::dec:
            zor_ep_parse_result("%s%d\n", f.label, static_cast<int>(v));
            break;
        case show::ready:
            zor_ep_parse_result("%s%s\n", f.label, (v & 1u) ? "Ready" : "Unready");
            break;
        case show::words:
            zor_ep_parse_result("%s%s Words\n", f.label, name(v));
            break;
    }
}

// A field access with the echo as given, the caller's echo kept.
BOOL field_with_echo(int field, short write, unsigned int data, BOOL echo)
{
    const BOOL saved = echo_flag;
    echo_flag = echo;
    const BOOL r = btr_wr_field(field, write, data);
    echo_flag = saved;
    return r;
}

BOOL rd_field(int field)
{
    return btr_wr_field(field, 0, 0);
}

BOOL wr_field(int field, unsigned int data)
{
    return btr_wr_field(field, 1, data);
}

// The field's value now (0 when it cannot be read).
unsigned int field_now(int field)
{
    return rd_field(field) ? value : 0u;
}

// The port report: each port's profile and data width (in program mode), then the selected
// port's, which stays selected.
BOOL port_report()
{
    unsigned int sel = 0;
    unsigned int mode = 0;
    if (!rd_reg(kPortSelReg, &sel) || !rd_reg(kModeReg, &mode)) return 0;
    sel &= 3u;
    if (mode & 1u) {
        for (unsigned int port = 0; port < 4; ++port) {
            (void)field_with_echo(PORTSEL_I, 1, port, 0);
            zor_ep_parse_result("+++ Trace port #%0d information\n", static_cast<int>(port));
            (void)rd_field(PORTSEL_I);
            (void)rd_field(OCPPF_I);
            (void)rd_field(OCPDW_I);
        }
    }
    zor_ep_parse_result("+++ Current selected trace port information\n");
    (void)field_with_echo(PORTSEL_I, 1, sel, 0);
    (void)rd_field(PORTSEL_I);
    (void)rd_field(OCPPF_I);
    (void)rd_field(OCPDW_I);
    zor_ep_parse_result("=== End of status port ===\n");
    return 1;
}

// ---- keys --------------------------------------------------------------------------------------

// True when a key waits, or standard input (a pipe or a file) has something or has ended: the
// long-running operations end on a key or at the end of the input.
bool key_hit()
{
    return kbhit() > 0 || zor_ep_con_in_wait(0) > 0;
}

// Reads and drops the key that ended a loop, so that it does not reach the next command line:
// the key (at a console), or what waits up to the end of its line.
void drop_key()
{
#ifdef _WIN32
    if (_kbhit()) {
        (void)_getch();
        return;
    }
#endif
    for (int i = 0; i < 128 && zor_ep_con_in_wait(0) > 0; ++i) {
        char ch = 0;
        if (zor_ep_con_in_read(&ch, 1) <= 0 || ch == '\n') break;
    }
}

// ---- trace memory ------------------------------------------------------------------------------

BOOL trace_read(unsigned int words)
{
    if (words > BTR_TRACE_WORDS_MAX) words = BTR_TRACE_WORDS_MAX;
    bus_trc_dma = {0, 0, 4, data_buf, words, BTR_TRACE_MEM};
    return zor_ep_bus_trc_acc(&bus_trc_dma);
}

// Words a FIFO delivers at once by its fill level (field 6).
unsigned int fifo_words(unsigned int level)
{
    return level >= 4 ? 896u : level >= 2 ? 512u : 128u;
}

void init_trace_memory()
{
    zor_ep_parse_result("Running init_trace_memory ...\n");
    for (unsigned int i = 0; i < value_size; ++i) data_buf[i] = BTR_IGNORE_WORD;
    bus_trc_dma = {0, 1, 4, data_buf, value_size, BTR_TRACE_MEM};
    (void)zor_ep_bus_trc_acc(&bus_trc_dma);
}

void feed_word(unsigned int w, bool msb_first)
{
    for (int i = 0; i < 4; ++i)
        bp2ocptrans(msb_first ? (w >> (24 - 8 * i)) & 0xFFu : (w >> (8 * i)) & 0xFFu);
}

// ---- the transport test ------------------------------------------------------------------------

void dump_dma_stream()
{
    zor_ep_parse_result("Running dump_dma_stream ...\n");
    zor_ep_parse_result("Pess any key to stop test ...\n");
    const auto start = std::chrono::steady_clock::now();
    unsigned long long words = 0;
    unsigned int counter = 0;
    while (!key_hit()) {
        const unsigned int level = field_now(DATAREADY_I);
        if (level == 0) {
            zor_ep_parse_result(".");
            continue;
        }
        const unsigned int n = fifo_words(level);
        if (!trace_read(n)) continue;
        words += n;
        for (unsigned int i = 0; i < n; ++i) {
            const unsigned int w = data_buf[i];
            if (w != counter && w != BTR_FIFO_FILLER) {
                pass_flag = 0;
                zor_ep_glb_printf("\nError: Unexpected Data Stream!");
            }
            if (w != BTR_FIFO_FILLER) ++counter;
        }
    }
    drop_key();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // No time measured (a clock too coarse for a short run): no rate rather than a division by
    // zero.
    zor_ep_parse_result("\nProbe download data-rate: %f Bps\n",
                        secs > 0 ? 4.0 * words / secs : 0.0);
    (void)wr_field(DMASTOP_I, 1);
    zor_ep_parse_result("\nStop DMA and Flush Data Stream form FIFO ");
    // A stopped FIFO holds at most the trace memory's words: a tracer that keeps showing data
    // after that many blocks is not waited for any longer.
    for (unsigned int blocks = 0; blocks <= value_size / 128 && field_now(DATAREADY_I) != 0;
         ++blocks) {
        (void)trace_read(128);
        zor_ep_parse_result(".");
    }
    zor_ep_parse_result("\n");
}

// One word of the block check: good words are listed four to a line.
void check_word(unsigned int index, unsigned int expect, unsigned int* good)
{
    const unsigned int w = data_buf[index];
    if (w == expect) {
        zor_ep_parse_result("%8x ", w);
        if (++*good % 4 == 0) zor_ep_parse_result("\n");
    } else {
        pass_flag = 0;
        zor_ep_glb_printf("\nError: Unexpected Data <%x> <%x>", expect, w);
    }
}

// Waits until field 6 shows data; a key ends the wait (and is dropped). The level last read.
unsigned int wait_data()
{
    for (;;) {
        if (key_hit()) {
            drop_key();
            return 0;
        }
        const unsigned int level = field_now(DATAREADY_I);
        if (level != 0) return level;
    }
}

// The match value must reach `need` for the trigger tests that count down from it.
bool match_reaches(unsigned int need)
{
    if (static_cast<unsigned int>(btr_fields[MATCH_I].value) >= need) return true;
    zor_ep_glb_printf("\nThe match value needs large or equal to 0x%x\n", need);
    pass_flag = 0;
    return false;
}

void dump_dma_block()
{
    zor_ep_parse_result("Running dump_dma_block ...\n");
    zor_ep_parse_result("Pess any key to interrupt test ...\n");
    (void)wait_data();
    (void)wr_field(DMASTOP_I, 1);
    zor_ep_parse_result("Stopping Test\n");
    (void)wait_data();
    if (!trace_read(value_size)) return;

    const unsigned int wrap = value_size - 1;
    const unsigned int trig = field_now(TRIGMODE_I);
    const unsigned int index = field_now(TRIGINDEX_I);
    const unsigned int match = field_now(MATCH_I);
    const unsigned int at = (index / 4) & wrap;
    unsigned int good = 0;
    switch (trig) {
        case 0:
            zor_ep_parse_result("Trigger Disable Testing\n");
            for (unsigned int i = 0; i < value_size; ++i) check_word(i, i, &good);
            break;
        case 1:
            zor_ep_parse_result("Trigger at 0%% Testing\n");
            for (unsigned int i = 0; i < value_size; ++i)
                check_word((at + i) & wrap, match + i, &good);
            break;
        case 2: {
            zor_ep_parse_result("Trigger at 50%% Testing\n");
            if (!match_reaches(value_size / 2)) return;
            for (unsigned int i = 0; i < value_size / 2; ++i)
                check_word((at + i) & wrap, match + i, &good);
            const unsigned int down = index == 0 ? wrap : ((index - 4) / 4) & wrap;
            for (unsigned int i = 0; i < value_size / 2; ++i)
                check_word((down - i) & wrap, match - 1 - i, &good);
            break;
        }
        case 3:
            zor_ep_parse_result("Trigger at 100%% Testing\n");
            if (!match_reaches(value_size)) return;
            for (unsigned int i = 0; i < value_size; ++i)
                check_word((at - i) & wrap, match - i, &good);
            break;
        default:
            break;
    }
    zor_ep_parse_result("\n");
}

void mode_test()
{
    (void)zor_ep_parse_init(0);
    if (field_now(PROG_I) != 1) {
        zor_ep_glb_printf("Please change to program mode by using mode prog.\n");
        return;
    }
    (void)wr_field(DMATEST_I, 1);
    (void)wr_field(PROG_I, 0);
    (void)wr_field(DMASTOP_I, 0);
    if (field_now(TRANSMODE_I) == 1)
        dump_dma_stream();
    else
        dump_dma_block();
    (void)wr_field(DMASTOP_I, 1);
    (void)wr_field(PROG_I, 1);
    (void)wr_field(DMATEST_I, 0);
    zor_ep_parse_result("Probe & DMA Test: %s\n", pass_flag ? "PASS" : "FAIL");
    zor_ep_parse_result("=== End of mode test ===\n");
}

void mode_prog()
{
    (void)wr_field(STARTTRACE_I, 0);
    (void)wr_field(DMASTOP_I, 1);
    (void)wr_field(PROG_I, 1);
}

// ---- translation -------------------------------------------------------------------------------

// The decoder's configuration from the table, by field number.
void fill_tracer_cfg()
{
    const auto v = [](int field) { return static_cast<unsigned int>(btr_fields[field].value); };
    zor_tracer_cfg.transport_mode = v(TRANSMODE_I);
    zor_tracer_cfg.trigger_mode = v(TRIGMODE_I);
    zor_tracer_cfg.trace_mode = v(TRACEMODE_I);
    zor_tracer_cfg.trace_base_address = v(ADDRBASE_I);
    zor_tracer_cfg.trace_upper_address = v(RANGETOP_I);
    zor_tracer_cfg.trace_lower_address = v(RANGEBOT_I);
    zor_tracer_cfg.trace_operation = v(TRACEOP_I);
    zor_tracer_cfg.enable_trace_tagid = v(TRACETAGID_I) & 1u;
}

// Creates the output and starts the decoder on it; null (with the message) when the file
// cannot be made.
FILE* open_translation()
{
    FILE* fp = std::fopen(o_value, "w");
    if (fp == nullptr) {
        zor_ep_glb_printf("Error: Can not create file %s !\n", o_value);
        return nullptr;
    }
    fill_tracer_cfg();
    init_bp2ocptrans(fp, &zor_tracer_cfg);
    return fp;
}

void close_translation(FILE* fp)
{
    std::fclose(fp);
    init_bp2ocptrans(nullptr, &zor_tracer_cfg);  // the decoder keeps no closed file
}

void dump_trace_stream()
{
    zor_ep_parse_result("Running dump_trace_stream ...\n");
    zor_ep_parse_result("Pess any key to interrupt test ...\n");
    while (!key_hit()) {
        const unsigned int level = field_now(DATAREADY_I);
        if (level == 0) continue;
        const unsigned int n = fifo_words(level);
        if (!trace_read(n)) continue;
        for (unsigned int i = 0; i < n; ++i) feed_word(data_buf[i], false);
    }
    drop_key();
}

// The trigger's report before a translation around it; false when there was no trigger.
bool trigger_report()
{
    if (field_now(TRIGGER_I) != 1) {
        zor_ep_parse_result("No trigger and give up translation ...\n\n");
        return false;
    }
    const unsigned int hi = field_now(TRIGDATAH_I);
    const unsigned int lo = field_now(TRIGDATAL_I);
    zor_ep_parse_result("Trigger Data: 0x%08x%08x\n", hi, lo);
    return true;
}

// Live: waits for the capture and feeds it least significant byte first from where it begins;
// stored: the words as they stand, most significant byte first (only a capture without a
// trigger starts at its first word).
void dump_trace_block(bool live)
{
    zor_ep_parse_result("Running dump_trace_block ...\n");
    if (live) {
        zor_ep_parse_result("Pess any key to interrupt test ...\n");
        bool shown = false;
        unsigned int level = 0;
        for (;;) {
            if (key_hit()) {
                drop_key();
                break;
            }
            level = field_now(DATAREADY_I);
            if (level != 0) break;
            if (field_now(TRIGGER_I) == 1 && !shown) {
                zor_ep_parse_result("<<<  T R I G G E R >>>\n");
                shown = true;
            }
        }
        zor_ep_parse_result("Starting trace data translation ...\n");
        if (level == 0) {
            // The tracer still running: wait until it stops; a key gives up.
            while (field_now(TRACEIDLE_I) == 1) {
                if (key_hit()) {
                    drop_key();
                    zor_ep_parse_result("No trace data and give up translation ...\n");
                    return;
                }
            }
        }
    }
    if (!trace_read(value_size)) return;

    const unsigned int wrap = value_size - 1;
    const unsigned int trig = field_now(TRIGMODE_I);
    switch (trig) {
        case 0:
            for (unsigned int i = 0; i < value_size; ++i) feed_word(data_buf[i], !live);
            break;
        case 1:
        case 3: {
            if (!trigger_report()) return;
            const unsigned int index = field_now(TRIGINDEX_I);
            zor_ep_parse_result("Start address of trace data: 0x%x\n", index);
            const unsigned int first = (trig == 1 ? index / 4 : (index + 4) / 4) & wrap;
            zor_ep_parse_result("First stream: 0x%x\n", data_buf[first]);
            if (!live) {
                zor_ep_glb_printf("Error: N/A\n");
                return;
            }
            for (unsigned int i = 0; i < value_size; ++i)
                feed_word(data_buf[(first + i) & wrap], false);
            break;
        }
        case 2: {
            if (!trigger_report()) return;
            const unsigned int first = (value_size / 2 + field_now(TRIGINDEX_I) / 4) & wrap;
            zor_ep_parse_result("Start address of trace data: 0x%x\n", first * 4);
            for (unsigned int i = 0; i < value_size; ++i) {
                if (live)
                    feed_word(data_buf[(first + i) & wrap], false);
                else
                    zor_ep_glb_printf("Error: N/A\n");
            }
            break;
        }
        default:
            break;
    }
    zor_ep_parse_result("\n");
}

void mode_trace()
{
    init_trace_memory();
    if (field_now(TRIGMODE_I) <= 3) {
        (void)wr_field(TRIGENABLE_I, 1);
        (void)wr_field(SYNCENABLE_I, 1);
    }
    (void)zor_ep_parse_init(0);
    FILE* fp = open_translation();
    if (fp == nullptr) return;
    print_transfer_banner();
    std::fputc('\n', fp);
    (void)wr_field(PROG_I, 0);
    (void)wr_field(DMASTOP_I, 0);
    (void)wr_field(DMATEST_I, 0);
    (void)wr_field(REJECT_I, 1);
    (void)rd_field(REJECTIDLE_I);
    (void)wr_field(STARTTRACE_I, 1);
    (void)wr_field(REJECT_I, 0);
    if (field_now(TRANSMODE_I) == 1)
        dump_trace_stream();
    else
        dump_trace_block(true);
    (void)wr_field(STARTTRACE_I, 0);
    (void)wr_field(DMASTOP_I, 1);
    (void)wr_field(PROG_I, 1);
    zor_ep_parse_result("=== End of mode trace ===\n");
    print_transfer_end();
    close_translation(fp);
}

void mode_disp()
{
    const BOOL got_transport = rd_field(TRANSMODE_I);
    const unsigned int transport = value;
    const BOOL got_trigger = rd_field(TRIGMODE_I);
    const unsigned int trigger = value;
    (void)wr_field(TRANSMODE_I, 0);
    (void)wr_field(TRIGMODE_I, 0);
    // Only settings that were read are put back.
    const auto restore = [&] {
        if (got_transport) (void)wr_field(TRANSMODE_I, transport);
        if (got_trigger) (void)wr_field(TRIGMODE_I, trigger);
    };
    FILE* fp = open_translation();
    if (fp == nullptr) {
        restore();
        return;
    }
    (void)wr_field(PROG_I, 0);
    dump_trace_block(false);
    (void)wr_field(PROG_I, 1);
    restore();
    zor_ep_parse_result("=== End of mode disp ===\n");
    close_translation(fp);
}

constexpr const char* kModeUsage[] = {
    "Usage: mode [test|prog|trace|disp|init]",
    "Change mode to run [test|trace|disp|init|prog] operation.",
    "[test]  Transport test between the probe and trace memory.",
    "[prog]  Stopping trace operation then back to program mode.",
    "[trace] Start to do trace operation.",
    "[disp]  Fetch data from trace memory and do translation.",
    "        The result will write to ocp_disp.out file.",
    ("        Please using `load xxx.dat 0xff200000` for fill trace memory before launch `mode "
     "disp`."),
    "[init]  Fill trace memoory with ignore packet.",
};

// "Usage: se [" or "Usage: st [", every name with "|", then the end of the line.
void print_usage(const char* word, const char* tail, const char* what)
{
    std::string line = std::string("Usage: ") + word + " [";
    for (const btr_field& f : btr_fields) line += std::string(f.name) + "|";
    line += tail;
    zor_ep_glb_printf("%s\n%s\n", line.c_str(), what);
}

// The rest of the command's line, at most 127 characters kept; the rest of a longer line is
// dropped with it.
void rest_of_line(FILE* fp, char (&buf)[128])
{
    size_t n = 0;
    buf[0] = '\0';
    if (zor_ep_parse_line_ended(fp)) return;
    for (int ch = std::fgetc(fp); ch != EOF && ch != '\n'; ch = std::fgetc(fp))
        if (n + 1 < sizeof buf) buf[n++] = static_cast<char>(ch);
    buf[n] = '\0';
}

// "name = value": the name, blanks, "=", blanks and an integer (decimal, 0x hexadecimal,
// leading 0 octal, a sign allowed). False unless both were found.
bool scan_assignment(const char* text, char (&name)[128], unsigned int* out)
{
    int pos = -1;
    if (std::sscanf(text, "%127s = %n", name, &pos) < 1 || pos < 0) return false;
    const char* digits = text + pos;
    char* end = nullptr;
    const long long v = std::strtoll(digits, &end, 0);
    if (end == digits) return false;
    *out = static_cast<unsigned int>(v);
    return true;
}

}  // namespace

// ---- the words
// -----------------------------------------------------------------------------------

BOOL btr_wr_field(int field, short write, unsigned int data)
{
    if (field < 0 || field > PORT_I) {
        zor_ep_glb_printf("Error: Field name undefined\n");
        return 1;
    }
    if (field == PORT_I) {
        (void)port_report();
        return 1;
    }
    const field_map& f = kFields[field];
    if (write && f.ro) {
        zor_ep_glb_printf("Error: Read only field\n");
        return 1;
    }
    unsigned int reg = 0;
    if (write) {
        (void)rd_reg(f.reg, &reg);
        const unsigned int bits = (data << f.shift) & f.mask;
        reg = (reg & ~f.mask) | bits;
        if (!wr_reg(f.reg, reg)) return 0;
        // What the register now holds: data outside the field's bits is not kept.
        btr_fields[field].value = static_cast<int>(bits >> f.shift);
    }
    if (!rd_reg(f.reg, &reg)) return 0;
    value = (reg & f.mask) >> f.shift;
    if (echo_flag) show_field(field, value);
    return 1;
}

int find_btr_field(const char* name)
{
    if (name == nullptr) return -1;
    for (const btr_field& f : btr_fields)
        if (std::strcmp(f.name, name) == 0) return f.index;
    return -1;
}

BOOL zor_ep_bus_trc_acc(bus_trc* trc)
{
    static constexpr unsigned int kSize[] = {ZOR_EP_DMA_SIZE_WORD, 0, 16, 48};
    spp_sec_tp sec = {kWindow, trc->buf, trc->number, trc->write};
    dma_str_tp dma = {};
    dma.addr_des = trc->addr;
    dma.addr_src = kWindow;
    dma.count = trc->number;
    dma.size = trc->width >= 1 && trc->width <= 3 ? kSize[trc->width] : ZOR_EP_DMA_SIZE_WORD;
    dma.write = trc->write;
    BOOL window = 1;
    if (trc->write) window = zor_ep_probe_wr_addr_inc(&sec);
    if (!zor_ep_probe_mips_dma_acc(&dma)) {
        if (zor_ep_cur().dbg_mes_show) zor_ep_glb_printf("DMA mode error when set read memory!\n");
        return 0;
    }
    if (!trc->write) window = zor_ep_probe_wr_addr_inc(&sec);
    return window;
}

BOOL zor_ep_parse_init(BOOL echo)
{
    if (global_init_flag) return 1;
    for (int pos = 0; pos < BTR_ROWS; ++pos) {
        if (btr_fields[pos].value == -1) continue;
        // A field that cannot be read keeps its setting: nothing stale is written to it.
        if (!field_with_echo(pos, 0, 0, 0)) continue;
        (void)field_with_echo(pos, 1, value, echo);
    }
    echo_flag = echo;
    global_init_flag = 1;
    return 1;
}

BOOL zor_ep_parse_st(FILE* file_hdl)
{
    echo_flag = 1;
    char word[128];
    if (zor_ep_parse_line_word(file_hdl, word, sizeof word) <= 0 || word[0] == '\0') {
        zor_ep_parse_result("Dump All Status\n");
        for (int field = 0; field < BTR_ROWS; ++field) (void)rd_field(field);
        return 1;
    }
    const int field = find_btr_field(word);
    if (field >= 0) return rd_field(field);
    zor_ep_glb_printf("Error: Illegal field name\n");
    print_usage("st", "...]", "List information about the control field");
    return 1;
}

BOOL zor_ep_parse_se(FILE* file_hdl)
{
    echo_flag = 1;
    char line[128];
    rest_of_line(file_hdl, line);
    char name[128];
    unsigned int data = 0;
    int field = -1;
    if (!scan_assignment(line, name, &data)) {
        zor_ep_glb_printf("Error: Illegal argument value.\n");
    } else if ((field = find_btr_field(name)) < 0) {
        zor_ep_glb_printf("Error: Illegal field name\n");
    } else {
        return wr_field(field, data);
    }
    print_usage("se", "...] = value", "Set value to control field");
    return 1;
}

BOOL zor_ep_parse_mode(FILE* file_hdl)
{
    pass_flag = 1;
    // The size field has two bits: 1K to 8K words.
    value_size = 1024u << (static_cast<unsigned int>(btr_fields[TMSIZE_I].value) & 3u);
    zor_ep_parse_result("Trace Memory Size = %d K Words\n", static_cast<int>(value_size / 1024));
    char word[128];
    if (zor_ep_parse_line_word(file_hdl, word, sizeof word) <= 0 || word[0] == '\0') {
        for (const char* line : kModeUsage) zor_ep_parse_result("%s\n", line);
        echo_flag = 1;
        (void)rd_field(PROG_I);
        return 1;
    }
    echo_flag = 0;
    if (std::strcmp(word, "test") == 0)
        mode_test();
    else if (std::strcmp(word, "prog") == 0)
        mode_prog();
    else if (std::strcmp(word, "trace") == 0)
        mode_trace();
    else if (std::strcmp(word, "disp") == 0)
        mode_disp();
    else if (std::strcmp(word, "init") == 0)
        init_trace_memory();
    else
        zor_ep_glb_printf("Error: Illegal argument value.\n");
    return 1;
}

BOOL zor_ep_parse_bus_tracer(char* str, FILE* file_hdl)
{
    if (str == nullptr) return 0;
    if (std::strcmp(str, "init") == 0) return zor_ep_parse_init(1);
    if (std::strcmp(str, "st") == 0) return zor_ep_parse_st(file_hdl);
    if (std::strcmp(str, "se") == 0) return zor_ep_parse_se(file_hdl);
    if (std::strcmp(str, "mode") == 0) return zor_ep_parse_mode(file_hdl);
    return 0;
}

void zor_ep_bus_trc_reset(void)
{
    std::memcpy(btr_fields, kInitialFields, sizeof btr_fields);
    value = 0;
    echo_flag = 0;
    global_init_flag = 0;
    pass_flag = 1;
    value_size = 1024;
    bus_trc_dma = {0, 0, 4, data_buf, 0, BTR_TRACE_MEM};
    zor_tracer_cfg = dsub_tracer_cfg{};
}
