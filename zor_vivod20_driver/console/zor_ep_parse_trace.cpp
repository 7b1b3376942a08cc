// PDtrace, pop-trace and PC-sampling commands.
#include "zor_ep_parse_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "zor_ep_console_in.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_pdtrace_ctl.h"
#include "zor_ep_pdtrace_parse.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"

namespace {

// The pop-trace engine's registers (multi-byte values least significant byte first).
enum : unsigned int {
    kPmMode = ZOR_EP_PREG_CMD_CTL2,   // 23: 0 "mem", 0xDD "ir"/"sw"
    kPmFlags = ZOR_EP_PREG_WR_BUF11,  // 24: "ir"/"sw" flags; "mem" 24..27 the second value
    kPmCtl = ZOR_EP_PREG_CMD_CTL,     // 22: 1 "ir"/"sw" at the start, 0 after a capture
    kPmCount = ZOR_EP_PREG_RD_BUF11,  // 36..39: words captured
    kPmPtr = ZOR_EP_PREG_RD_BUF22,    // 41: stream pointer
    kPmAddr = 42,                     // 42..44: write address bits 23..0, MSB first
    kPmStatus = ZOR_EP_PREG_CMD_STU,  // 48
    kPmMemAddr = 84,                  // 84..87: "mem" second address
    kPmLength = 90,                   // 90..93: capture length (0: stream)
    kPmStopValue = 106,               // 106..109: "mem" stop value
    kPmRun = ZOR_EP_PREG_PM_TRACE,    // 208
};
enum : unsigned int {
    kPmDone = 0x01,
    kPmTimeout = 0x02,
    kPmInterrupt = 0x04,
    kPmEnabled = 0x08,
    kPmFlagOn = 0x01,
    kPmFlagClearFifo = 0x02,
    kPmFlagPmEnable = 0x04,
    kPmModeIrSw = 0xDD,
    kPmQuarterMask = 0x18,  // register 41 bits 3..4 (other links)
    kPmBlockMask = 0xFC,    // register 41 bits 2..7 (USB 2.0 link)
};
constexpr unsigned int kPmRing = ZOR_EP_PROBE_MEM_BASE;  // ring and fixed capture
constexpr unsigned int kPmUsb20Ring = 0xF0000000u;
constexpr unsigned int kPmUsb20Block = 0x100000u;  // bytes of one block
constexpr unsigned int kPmUsb20Piece = 32767;      // words of one read
constexpr unsigned int kProbeMemWords = (ZOR_EP_PROBE_MEM_LAST + 1 - ZOR_EP_PROBE_MEM_BASE) / 4;
constexpr unsigned int kEjtagDcr = 0xFF300000u;
constexpr unsigned int kDcrPcs = 0x200;  // PC sampling implemented
constexpr unsigned int kDcrPcse = 0x20;  // PC sampling enable
constexpr unsigned char kIrPcSample = 20;

constexpr const char* kUsageStart =
    "Please add Address & Value like as: pmtrace count ir(mem addr0 "
    "val0 addr1 val1)!";
constexpr const char* kUsageCount =
    "Please add Address & Value like as: pmtrace count addr0 val0 "
    "addr1 val1!";
constexpr const char* kDefaultFile = "pmtrace.bin";

bool console_stop_test()
{
    if (zor_ep_con_in_wait(0) <= 0) return false;
    char buf[256];
    return zor_ep_con_in_read(buf, sizeof buf) != -2;
}
zor_ep_parse_stop_test_fn g_stop = console_stop_test;

// Scripts and counted commands end on a key at a terminal only (a line there, or its end of
// input): input piped in is the rest of the work, never a request to stop it.
bool terminal_stop_test()
{
    return zor_ep_con_in_is_terminal() && console_stop_test();
}

bool hex_word(const char* w, unsigned int* v)
{
    const char* t = w;
    if (t[0] == '0' && (t[1] | 0x20) == 'x') t += 2;
    if (!zor_ep_is_hex(static_cast<unsigned char>(*t))) return false;
    *v = static_cast<unsigned int>(std::strtoul(t, nullptr, 16));
    return true;
}

bool has_0x(const char* w)
{
    return w[0] == '0' && (w[1] | 0x20) == 'x';
}

unsigned char rd(unsigned int reg)
{
    return zor_ep_pc_dr_rd_reg(reg);
}

void wr(unsigned int reg, unsigned int value)
{
    (void)zor_ep_pc_dr_set_reg(reg, value & 0xFF);
}

unsigned int rd_word(unsigned int first)
{
    unsigned int v = 0;
    for (unsigned int i = 0; i < 4; ++i) v |= static_cast<unsigned int>(rd(first + i)) << (8 * i);
    return v;
}

// A queue of register writes sent as one transfer that ends with a read of register 48.
struct reg_queue {
    zor_ep_pc_dr_tp batch{};
    void add(unsigned int reg, unsigned int value)
    {
        if (batch.size >= ZOR_EP_PC_DR_BATCH_MAX) return;
        batch.addr[batch.size] = reg;
        batch.data[batch.size] = value & 0xFF;
        ++batch.size;
        batch.index = batch.size;
    }
    void add_word(unsigned int first, unsigned int value)
    {
        for (unsigned int i = 0; i < 4; ++i) add(first + i, value >> (8 * i));
    }
    unsigned char send()
    {
        spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, nullptr, 0, 0};
        batch.data_reg = 0;
        batch.write = 1;
        return zor_ep_pc_dr_wr_sel(&sec, &batch, kPmStatus);
    }
};

// Reads n words of probe memory from addr into buf.
bool read_block(unsigned int addr, unsigned int* buf, unsigned int n)
{
    spp_sec_tp sec{addr, buf, n, 0};
    return zor_ep_pc_dr_wr_addr_inc(&sec) != 0;
}

// Appends n words to the file, each least significant byte first.
void put_words(FILE* f, const unsigned int* w, unsigned int n)
{
    std::vector<unsigned char> b(static_cast<size_t>(n) * 4);
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int k = 0; k < 4; ++k)
            b[4 * i + k] = static_cast<unsigned char>(w[i] >> (8 * k));
    if (!b.empty()) (void)std::fwrite(b.data(), 1, b.size(), f);
}

// Reads register 48 until the capture reports done (the first status counts); prints the
// time-out and interrupt bits of the last status. True when it finished.
bool wait_done(unsigned char first)
{
    unsigned char s = first;
    for (unsigned int n = 1; !(s & kPmDone) && n < ZOR_EP_PMT_POLLS; ++n) s = rd(kPmStatus);
    if (s & kPmTimeout) zor_ep_glb_puts("POPTrace Timeout!");
    if (s & kPmInterrupt) zor_ep_glb_puts("POPTrace Interrupt!");
    return (s & kPmDone) != 0;
}

// A finished fixed-length capture: its word count into `pmtrace_number`.
void take_count()
{
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_glb_puts("pmtrace is over!");
    wr(kPmCtl, 0);
    c.pmtrace_number = rd_word(kPmCount);
    zor_ep_glb_printf("POPTrace 0x%x Words Trace!\n", c.pmtrace_number);
    zor_ep_glb_sleep(30);
}

// kB per second of a stream; a capture shorter than a whole second counts as one second.
int speed(unsigned long long kbytes, std::time_t t0, std::time_t t1)
{
    const long long secs = std::max<long long>(1, static_cast<long long>(t1 - t0));
    return static_cast<int>(kbytes / static_cast<unsigned long long>(secs));
}

struct stream_state {
    FILE* out;
    FILE* log;
    std::vector<unsigned int>& buf;
    unsigned int dots = 0;
};

void dot(stream_state& s)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, ".");
    if (++s.dots % 64 == 0) zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n");
}

// Waits while the pointer field of register 41 (`mask`) still reads `current`; after more than
// `quiet` reads register 48 is read after every read, and the stop test is asked. The field's
// new value, or -1 when the capture ended.
int wait_pointer(stream_state& s, unsigned int mask, unsigned int current, unsigned int quiet)
{
    for (unsigned int reads = 1;; ++reads) {
        const unsigned char v = rd(kPmPtr);
        if (s.log != nullptr) {
            std::fprintf(s.log, "PM addr = 0x%02x\n", v);
            std::fflush(s.log);
        }
        if ((v & mask) != current) return v & mask;
        if (reads <= quiet) continue;
        const unsigned char st = rd(kPmStatus);
        if (st & kPmTimeout) {
            zor_ep_glb_puts("POPTrace Timeout!");
            zor_ep_glb_printf("timeout = 0x%04x\n", reads);
            return -1;
        }
        if (st & kPmInterrupt) {
            zor_ep_glb_puts("POPTrace Interrupt!");
            return -1;
        }
        if (g_stop()) {
            zor_ep_glb_puts("\nstop");
            return -1;
        }
    }
}

void too_fast()
{
    zor_ep_glb_puts("\nPMTrace popdata speed is too high! Try lower TCK Freq!");
}

// The stream on every link but USB 2.0: the 128 KB ring in four quarters.
void stream_ring(stream_state& s)
{
    const std::time_t t0 = std::time(nullptr);
    unsigned int quarter = 0;
    for (;;) {
        const int next = wait_pointer(s, kPmQuarterMask, quarter, 511);
        if (next >= 0 && static_cast<unsigned int>(next) != ((quarter + 8) & kPmQuarterMask))
            too_fast();
        dot(s);
        if (next < 0) break;
        if (read_block(kPmRing + quarter * 4096, s.buf.data(), ZOR_EP_PMT_QUARTER_WORDS))
            put_words(s.out, s.buf.data(), ZOR_EP_PMT_QUARTER_WORDS);
        quarter = static_cast<unsigned int>(next);
        if (g_stop()) break;
    }
    wr(kPmRun, 0);
    const std::time_t t1 = std::time(nullptr);
    wr(kPmCtl, 0);
    const unsigned int wa =
        0xFF000000u + rd(kPmAddr) * 0x10000u + rd(kPmAddr + 1) * 0x100u + rd(kPmAddr + 2);
    zor_ep_glb_printf("POPTrace write address  = 0x");
    zor_ep_glb_printf("%08x\n", wa);
    zor_ep_glb_printf("POP Trace data Speed = %d kB/s!\n",
                      speed(static_cast<unsigned long long>(s.dots) * 32, t0, t1));
    const unsigned int rest = (wa & 0x7FFFu) / 4;
    if (rest > 0 && read_block(kPmRing + quarter * 4096, s.buf.data(), rest))
        put_words(s.out, s.buf.data(), rest);
}

// Reads `bytes` from addr in pieces of at most kPmUsb20Piece words and appends them.
void usb20_read(stream_state& s, unsigned int addr, unsigned int bytes)
{
    std::vector<unsigned int> piece(kPmUsb20Piece);
    for (unsigned int off = 0; off < bytes; off += kPmUsb20Piece * 4) {
        const unsigned int n = std::min(kPmUsb20Piece, (bytes - off + 3) / 4);
        if (read_block(addr + off, piece.data(), n)) put_words(s.out, piece.data(), n);
    }
}

// The stream on the USB 2.0 link: 1 MB blocks from 0xF0000000.
void stream_usb20(stream_state& s)
{
    const std::time_t t0 = std::time(nullptr);
    unsigned int block = 0, counter = 0;
    for (;;) {
        int next = static_cast<int>(block);
        if ((counter & kPmBlockMask) == block) {
            next = wait_pointer(s, kPmBlockMask, block, 8191);
            if (next >= 0 && static_cast<unsigned int>(next) != ((counter + 4) & 0xFF)) too_fast();
        }
        dot(s);
        if (next < 0) break;
        usb20_read(s, kPmUsb20Ring + (counter & kPmBlockMask) * 0x40000u, kPmUsb20Block);
        block = rd(kPmPtr) & kPmBlockMask;
        counter += 4;
        if (g_stop()) break;
    }
    wr(kPmRun, 0);
    const std::time_t t1 = std::time(nullptr);
    wr(kPmCtl, 0);
    const unsigned int wa = (rd(kPmPtr) & 3u) * 0x1000000u + rd(kPmAddr) * 0x10000u +
                            rd(kPmAddr + 1) * 0x100u + rd(kPmAddr + 2);
    zor_ep_glb_printf("POPTrace write address  = 0x");
    zor_ep_glb_printf("%08x\n", wa);
    zor_ep_glb_printf("POP Trace data Speed = %d kB/s!\n",
                      speed(static_cast<unsigned long long>(s.dots) * 16384, t0, t1));
    const unsigned int base = block * 0x40000u;
    if (wa > base) usb20_read(s, kPmUsb20Ring + base, std::min(wa - base, kPmUsb20Block));
}

// Creates the capture file; a message and none when it cannot be created.
FILE* create_capture(const char* name)
{
    FILE* f = std::fopen(name, "wb+");
    if (f == nullptr) zor_ep_glb_printf("Can not create \"%s\"!\n", name);
    return f;
}

// The optional file name that ends a pop-trace command's line.
std::string file_word(FILE* fp)
{
    char w[128];
    return zor_ep_parse_line_word(fp, w, sizeof w) > 0 ? std::string(w) : std::string(kDefaultFile);
}

void announce(const std::string& name)
{
    zor_ep_glb_printf("PMTrace pop data to %s\n", name.c_str());
    zor_ep_glb_puts("Now in pop trace data!\n Please type: \"s\" to stop!");
}

// One target word of the "mem" arming.
bool arm_write(unsigned int addr, unsigned int value)
{
    const unsigned int word = addr & ~3u;
    if (!zor_ep_gen_gdb_up_m(word, 4, value)) {
        zor_ep_glb_printf("Failed to write %08x to address %08x!\nPM Trace Enable failed!\n", value,
                          word);
        return false;
    }
    zor_ep_glb_printf("Success to write %08x to address %08x!\n", value, word);
    return true;
}

BOOL pmtrace_start(FILE* fp, FILE* log, std::vector<unsigned int>& buf)
{
    zor_ep_conf& c = zor_ep_cur();
    char w[128];
    if (zor_ep_parse_line_word(fp, w, sizeof w) <= 0) {
        zor_ep_glb_puts(kUsageStart);
        return TRUE;
    }
    unsigned int length = 0;
    static constexpr std::string_view kModes[] = {"mem", "ir", "sw"};
    if (!zor_ep_parse_word_in(w, kModes)) {
        if (!has_0x(w) || !hex_word(w, &length)) {
            zor_ep_glb_puts(kUsageStart);
            return TRUE;
        }
        if (length > ZOR_EP_PMT_MAX_WORDS) {
            zor_ep_glb_puts("POP Trace size max = 0x4000!");
            length = ZOR_EP_PMT_MAX_WORDS;
        }
        if (zor_ep_parse_line_word(fp, w, sizeof w) <= 0) {
            zor_ep_glb_puts(kUsageCount);
            return TRUE;
        }
    }
    if (zor_ep_dbg_cpu_type_is_mips()) c.pracc_ctl = rd(ZOR_EP_PREG_PRACC_CTL);
    reg_queue q;
    q.add_word(kPmLength, length);

    FILE* out = nullptr;
    if (zor_ep_parse_same_word(w, "mem")) {
        unsigned int v[4] = {};
        for (int i = 0; i < 4; ++i) {
            char n[128];
            if (zor_ep_parse_line_word(fp, n, sizeof n) <= 0 || !hex_word(n, &v[i])) {
                zor_ep_glb_puts(i == 0 ? kUsageCount : kUsageStart);
                return TRUE;
            }
        }
        c.pmtrace_mem_add[0] = v[0];
        c.pmtrace_mem_val[0] = v[1];
        c.pmtrace_mem_add[1] = v[2];
        c.pmtrace_mem_val[1] = v[3];
        const std::string name = file_word(fp);
        out = create_capture(name.c_str());
        if (out == nullptr) return TRUE;
        announce(name);
        q.add_word(kPmMemAddr, v[2] & ~3u);
        q.add(kPmMode, 0);
        q.add_word(kPmFlags, v[3]);
        q.add_word(kPmStopValue, 0);
        q.add(kPmRun, 1);
        q.add(kPmCtl, 0);
        (void)q.send();
        if (!arm_write(v[0], v[1]) || !arm_write(v[2], v[3])) {
            std::fclose(out);
            return FALSE;
        }
        zor_ep_glb_puts("PM Trace Enable!");
    } else if (zor_ep_parse_same_word(w, "ir") || zor_ep_parse_same_word(w, "sw")) {
        const bool ir = zor_ep_parse_same_word(w, "ir");
        const std::string name = file_word(fp);
        out = create_capture(name.c_str());
        if (out == nullptr) return TRUE;
        announce(name);
        q.add(kPmMode, kPmModeIrSw);
        q.add(kPmFlags, kPmFlagOn | (c.pm_clear_fifo ? kPmFlagClearFifo : 0u) |
                            (c.pm_enable ? kPmFlagPmEnable : 0u));
        q.add(kPmRun, 1);
        q.add(kPmCtl, 1);
        (void)q.send();
        if (!ir) {
            zor_ep_glb_puts("PM Trace Enable!");
        } else {
            bool on = false;
            for (unsigned int n = 0; n < ZOR_EP_PMT_POLLS && !on; ++n)
                on = rd(kPmStatus) & kPmEnabled;
            zor_ep_glb_puts(on ? "PM Trace Enable Success!" : "PM Trace Enable failed!");
        }
    } else {
        zor_ep_glb_puts(
            "Please add Address & Value like as: pmtrace times ir(mem addr0 val0 addr1 "
            "val1)!");
        return TRUE;
    }

    // A fixed length: the probe collects the words by itself, for pmtrace_stop and pmtrace_dump.
    if (length != 0) {
        std::fclose(out);
        return TRUE;
    }
    stream_state s{out, log, buf};
    if (c.if_type == ZOR_EP_IF_USB20)
        stream_usb20(s);
    else
        stream_ring(s);
    std::fclose(out);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n");
    return TRUE;
}

// The twins "pmtrace_clr_fifo" and "pmtrace_enable".
struct switch_texts {
    const char* usage;
    const char* usage_onoff;
    const char* name;
    const char* usage_mem;
    const char* need_key;
    const char* done;
    const char* failed;
    BOOL zor_ep_conf::*flag;
};
constexpr switch_texts kClrFifo = {
    "Please add Address & Value like as: pmtrace_clr_fifo ir/sw/mem!",
    "Please add Address & Value like as: pmtrace_clr_fifo ir/sw enable/disable!",
    "PMTrace clear interrupt ",
    "Please add Address & Value like as: pmtrace_clr_fifo mem addr value!",
    "Please add PMTRACE_CLR_BUF into probe cfg file!",
    "PMTrace clear fifo!",
    "Failed to write 0x%08x to address 0x%08x!\nPM Trace Enable failed!\n",
    &zor_ep_conf::pm_clear_fifo,
};
constexpr switch_texts kPmEnable = {
    "Please add Address & Value like as: pmonitor ir/sw/mem!",
    "Please add Address & Value like as: pmonitor ir/sw enable/disable!",
    "Performance Monitor",
    "Please add Address & Value like as: pmonitor mem addr value!",
    "Please add PM_ENABLE into probe cfg file!",
    "PMTrace PM Enable!",
    "Failed to write 0x%08x to address 0x%08x!\nPerformance Monitor Enable failed!\n",
    &zor_ep_conf::pm_enable,
};

BOOL pm_switch(FILE* fp, const switch_texts& t)
{
    zor_ep_conf& c = zor_ep_cur();
    char w[128];
    static constexpr std::string_view kWords[] = {"ir", "sw", "mem"};
    if (zor_ep_parse_line_word(fp, w, sizeof w) <= 0 || !zor_ep_parse_word_in(w, kWords)) {
        zor_ep_glb_puts(t.usage);
        return TRUE;
    }
    if (!zor_ep_parse_same_word(w, "mem")) {
        char v[128];
        if (zor_ep_parse_line_word(fp, v, sizeof v) <= 0) {
            zor_ep_glb_puts(t.usage_onoff);
            return TRUE;
        }
        zor_ep_glb_printf("%s", t.name);
        if (zor_ep_parse_same_word(v, "enable") || zor_ep_parse_same_word(v, "en")) {
            c.*t.flag = 1;
            zor_ep_glb_puts(" ENABLE!");
        } else if (zor_ep_parse_same_word(v, "disable") || zor_ep_parse_same_word(v, "dis")) {
            c.*t.flag = 0;
            zor_ep_glb_puts(" DISABLE!");
        }
        return TRUE;
    }
    unsigned int addr = 0, value = 0;
    char a[128], v[128];
    if (zor_ep_parse_line_word(fp, a, sizeof a) <= 0 || !hex_word(a, &addr) ||
        zor_ep_parse_line_word(fp, v, sizeof v) <= 0 || !hex_word(v, &value)) {
        zor_ep_glb_puts(t.usage_mem);
        return TRUE;
    }
    if (!(c.*t.flag)) {
        zor_ep_glb_puts(t.need_key);
        return TRUE;
    }
    const unsigned int word = addr & ~3u;
    if (!zor_ep_gen_gdb_up_m(word, 4, value)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        zor_ep_glb_printf(t.failed, value, word);
#pragma GCC diagnostic pop
        return FALSE;
    }
    zor_ep_glb_puts(t.done);
    return TRUE;
}

bool dbg_show()
{
    return zor_ep_cur().dbg_mes_show != 0;
}

bool pdtrace_link()
{
    if (!zor_ep_probe_if_type()) return true;
    zor_ep_glb_puts("The probe does not support PDTrace!");
    return false;
}

}  // namespace

bool zor_ep_parse_stop_key(void)
{
    return g_stop == console_stop_test ? terminal_stop_test() : g_stop();
}

void zor_ep_parse_set_stop_test(zor_ep_parse_stop_test_fn fn)
{
    g_stop = fn != nullptr ? fn : console_stop_test;
}

// ---- PDtrace ---------------------------------------------------------------------------------

BOOL zor_ep_parse_pdtrace_start(FILE* file_hdl)
{
    (void)file_hdl;
    if (!pdtrace_link()) return TRUE;
    (void)zor_ep_pdtrace_sttrace();
    if (dbg_show()) zor_ep_glb_puts("Begin trace ...");
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_stop(FILE* file_hdl)
{
    (void)file_hdl;
    (void)zor_ep_pdtrace_stoprec();
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_over(FILE* file_hdl)
{
    (void)file_hdl;
    (void)zor_ep_pdtrace_isover();
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_pdloc(FILE* file_hdl)
{
    (void)file_hdl;
    const unsigned int loc = zor_ep_pdtrace_saddr();
    zor_ep_parse_result("PDtrace buffer location: 0x%08x\n", loc);
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_pdsize(FILE* file_hdl)
{
    char w[128];
    unsigned int size = 0;
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0 && hex_word(w, &size)) {
        (void)zor_ep_pdtrace_ssdsize(size);
    } else if (dbg_show()) {
        zor_ep_glb_puts("Get PDTrace buffer size failed!");
    }
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_dump(FILE* file_hdl)
{
    if (!pdtrace_link()) return TRUE;
    char name[128];
    if (zor_ep_parse_line_word(file_hdl, name, sizeof name) <= 0) return TRUE;
    FILE* out = std::fopen(name, "wb");
    if (out == nullptr) return TRUE;
    unsigned int length = ZOR_EP_PDT_DUMP_DEFAULT;
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0) (void)hex_word(w, &length);

    const bool show = zor_ep_cur().prompt_mes_show;
    if (dbg_show()) zor_ep_glb_puts("Begin to dump trace data to file, please wait...");
    if (show) zor_ep_glb_printf("Dump trace data progress: %d%%", 0);
    unsigned int buf[256];
    int shown = 0;
    for (unsigned int i = 0; i < ZOR_EP_PDT_DUMP_BLOCKS; ++i) {
        std::memset(buf, 0, sizeof buf);
        (void)read_block(ZOR_EP_TRACE_CAPTURE_BASE + 1024 * i, buf, 256);
        const unsigned long long done = 1024ull * i;
        const bool last = done + 1024 >= length;
        const size_t n = last ? static_cast<size_t>(length - done) : 1024;
        unsigned char bytes[1024];
        for (unsigned int k = 0; k < 256; ++k)
            for (unsigned int b = 0; b < 4; ++b)
                bytes[4 * k + b] = static_cast<unsigned char>(buf[k] >> (8 * b));
        (void)std::fwrite(bytes, 1, n, out);
        if (last) {
            if (show) zor_ep_glb_printf("%s100%%", shown >= 10 ? "\b\b\b" : "\b\b");
            break;
        }
        const int pct = static_cast<int>(i * 100ull / ZOR_EP_PDT_DUMP_BLOCKS);
        if (show && pct != shown) {
            zor_ep_glb_printf("%s%d%%", shown >= 10 ? "\b\b\b" : "\b\b", pct);
            shown = pct;
        }
    }
    std::fclose(out);
    if (show) zor_ep_glb_printf("\n");
    if (dbg_show()) zor_ep_glb_puts("Dump over!");
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_parse(FILE* file_hdl)
{
    char in_name[128] = "", out_name[128] = "";
    (void)zor_ep_parse_line_word(file_hdl, in_name, sizeof in_name);
    FILE* in = in_name[0] != '\0' ? std::fopen(in_name, "rb") : nullptr;
    if (in == nullptr) {
        zor_ep_glb_printf("Fail to open file : %s!\n", in_name);
        return TRUE;
    }
    (void)zor_ep_parse_line_word(file_hdl, out_name, sizeof out_name);
    FILE* out = out_name[0] != '\0' ? std::fopen(out_name, "wt") : nullptr;
    if (out == nullptr) {
        std::fclose(in);
        zor_ep_glb_printf("Fail to open file : %s!\n", out_name);
        return TRUE;
    }
    std::vector<unsigned int> work(2560);
    zor_ep_pdtrace_deal62Mdata_file(in, out, work.data(), static_cast<unsigned int>(work.size()));
    std::fclose(in);
    std::fclose(out);
    if (dbg_show()) zor_ep_glb_puts("Parse Trace Data File over!");
    return TRUE;
}

BOOL zor_ep_parse_pdtrace_calib(FILE* file_hdl)
{
    char name[128] = "";
    (void)zor_ep_parse_line_word(file_hdl, name, sizeof name);
    FILE* in = name[0] != '\0' ? std::fopen(name, "rb") : nullptr;
    if (in == nullptr) {
        zor_ep_glb_printf("Fail to open file : %s!\n", name);
        return TRUE;
    }
    zor_ep_pdtrace_calibration(in);
    std::fclose(in);
    return TRUE;
}

// ---- pop trace ------------------------------------------------------------------------------

BOOL zor_ep_parse_pmtrace_start(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    FILE* log = nullptr;
    if (c.pm_log_show) {
        log = std::fopen("pm_log.txt", "wt");
        if (log == nullptr) {
            zor_ep_glb_puts("Can not open \"pm_log.txt\"!");
            c.pm_log_show = 0;
        }
    }
    std::vector<unsigned int> buf(32768);
    const BOOL r = pmtrace_start(file_hdl, log, buf);
    if (log != nullptr) std::fclose(log);
    return r;
}

BOOL zor_ep_parse_pmtrace_stop(FILE* file_hdl)
{
    reg_queue q;
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0 && zor_ep_parse_same_word(w, "mem")) {
        unsigned int value = 0;
        char v[128];
        if (zor_ep_parse_line_word(file_hdl, v, sizeof v) > 0) (void)hex_word(v, &value);
        q.add_word(kPmStopValue, value);
    }
    q.add(kPmRun, 0);
    const unsigned char first = q.send();
    wr(kPmRun, 0);
    if (wait_done(first))
        take_count();
    else
        zor_ep_glb_puts("pmtrace is not over! Please try to input: pmtrace_stop!");
    return TRUE;
}

BOOL zor_ep_parse_pmtrace_dump(FILE* file_hdl)
{
    zor_ep_conf& c = zor_ep_cur();
    if (rd(kPmRun) & 1) {
        wr(kPmRun, 0);
        if (!wait_done(rd(kPmStatus))) {
            zor_ep_glb_puts("pmtrace is not over! Please try to input: pmstop!");
            return TRUE;
        }
        take_count();
    }
    unsigned int count = c.pmtrace_number;
    std::string name = kDefaultFile;
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0) {
        if (has_0x(w)) {
            (void)hex_word(w, &count);
            if (c.pmtrace_number != 0 && count > c.pmtrace_number) {
                zor_ep_glb_printf("Too large dump size! Only 0x%x words POPTrace!\n",
                                  c.pmtrace_number);
                count = c.pmtrace_number;
            }
            if (zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0) name = w;
        } else {
            name = w;
        }
    }
    // No capture reaches past probe memory.
    count = std::min(count, kProbeMemWords);
    FILE* out = create_capture(name.c_str());
    if (out == nullptr) return TRUE;
    zor_ep_glb_printf("Dump 0x%x PMTrace data to %s!\n", count, name.c_str());
    zor_ep_glb_printf("PMTrace progress: 0%%");
    std::vector<unsigned int> buf(ZOR_EP_PMT_DUMP_PIECE);
    unsigned int addr = kPmRing, done = 0;
    while (count - done > ZOR_EP_PMT_DUMP_PIECE) {
        if (read_block(addr, buf.data(), ZOR_EP_PMT_DUMP_PIECE))
            put_words(out, buf.data(), ZOR_EP_PMT_DUMP_PIECE);
        addr += 4 * ZOR_EP_PMT_DUMP_PIECE;
        done += ZOR_EP_PMT_DUMP_PIECE;
        zor_ep_glb_printf("\b\b\b%2d%%", static_cast<int>(done * 100ull / count));
    }
    if (count > done && read_block(addr, buf.data(), count - done))
        put_words(out, buf.data(), count - done);
    zor_ep_glb_printf("\b\b\b100%%\n");
    std::fclose(out);
    return TRUE;
}

BOOL zor_ep_parse_pmtrace_clr_fifo(FILE* file_hdl)
{
    return pm_switch(file_hdl, kClrFifo);
}

BOOL zor_ep_parse_pmtrace_pmenable(FILE* file_hdl)
{
    return pm_switch(file_hdl, kPmEnable);
}

BOOL zor_ep_parse_pmtrace(FILE* file_hdl)
{
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) <= 0) {
        zor_ep_glb_puts("Please add Address & Value like this: pmtrace start/stop ir/mem/sw...!");
        return TRUE;
    }
    struct sub {
        std::string_view word;
        BOOL (*fn)(FILE*);
    };
    static constexpr sub kSubs[] = {
        {"start", zor_ep_parse_pmtrace_start},       {"stop", zor_ep_parse_pmtrace_stop},
        {"dump", zor_ep_parse_pmtrace_dump},         {"clr_fifo", zor_ep_parse_pmtrace_clr_fifo},
        {"pmonitor", zor_ep_parse_pmtrace_pmenable},
    };
    for (const sub& s : kSubs) {
        if (zor_ep_parse_same_word(w, s.word)) {
            (void)s.fn(file_hdl);
            return TRUE;
        }
    }
    zor_ep_glb_puts("Please add Address & Value like this: pmtrace start/stop ...");
    return TRUE;
}

// ---- PC sampling ----------------------------------------------------------------------------

BOOL zor_ep_parse_pc_sample_en(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    if (c.ejtag_ver > 0) {
        char text[64];
        char reply[64] = {};
        std::snprintf(text, sizeof text, "m%08x,4", kEjtagDcr);
        gdb_cmd rq{};
        rq.need_ack = 1;
        rq.rec_buf = text;
        rq.rec_len = static_cast<int>(std::strlen(text));
        rq.send_buf = reply;
        rq.addr_base = rq.addr_ori = kEjtagDcr;
        rq.data_len = 4;
        unsigned int dcr = 0;
        if (!zor_ep_dbg_m(&rq) || rq.send_len < 0 || reply[0] == 'E' ||
            !zor_ep_pc_dr_mem_rd(ZOR_EP_PMEM_DATA_WINDOW, &dcr)) {
            zor_ep_glb_puts("Failed to enable pcsample!");
            return FALSE;
        }
        c.dsu_dcr = dcr;
        if (dcr & kDcrPcs) {
            c.dsu_dcr |= kDcrPcse;
            char wt[64];
            char data[9];
            zor_ep_reg2buf(c.ejtag_endian ? c.dsu_dcr : zor_ep_big2little(c.dsu_dcr), data);
            data[8] = '\0';
            std::snprintf(wt, sizeof wt, "M%08x,4:%s", kEjtagDcr, data);
            gdb_cmd wq{};
            wq.need_ack = 1;
            wq.rec_buf = wt;
            wq.rec_len = static_cast<int>(std::strlen(wt));
            wq.send_buf = reply;
            wq.addr_base = wq.addr_ori = kEjtagDcr;
            wq.data_len = 4;
            wq.data_loc = static_cast<int>(std::strlen(wt)) - 8;
            reply[0] = '\0';
            if (!zor_ep_dbg_up_m(&wq) || wq.send_len < 0 || reply[0] == 'E') {
                zor_ep_glb_puts("Failed to enable pcsample!");
                return FALSE;
            }
        }
    }
    zor_ep_glb_puts("Success to enable pcsample!");
    return TRUE;
}

BOOL zor_ep_parse_pc_sample_start(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    // Every way out (a key, the end of input, a failed scan) leaves the scan length and the
    // probe's PrAcc polling as they were, so that the debug handler answers again.
    const int dr_len = c.set_dr_len;
    const bool polled = (zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL) & ZOR_EP_PRACC_CTL_POLL) != 0;
    c.set_dr_len = 50;
    zor_ep_probe_mips_polling_disa();
    while (!g_stop()) {
        unsigned int dr[2] = {0, 0};
        if (!zor_ep_probe_tap_set_ir_dr(&kIrPcSample, dr, TRUE)) break;
        const unsigned long long v = ((static_cast<unsigned long long>(dr[1]) << 32) | dr[0]) >> 1;
        zor_ep_glb_printf("\tRead PCSample: 0x%08x%08x!\n", static_cast<unsigned int>(v >> 32),
                          static_cast<unsigned int>(v));
    }
    zor_ep_cur().set_dr_len = dr_len;
    if (polled) zor_ep_probe_mips_polling_en();
    return TRUE;
}
