// Cache, on-chip memory, flash and memory-test commands.
#include "zor_ep_parse_memsys.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe_selftest.h"

namespace {

// ---- cache ----------------------------------------------------------------------------------

BOOL icache_inv(unsigned)
{
    // The cache entries take no bank, so wrappers like this one exist to give them the signature
    // that the fn column of kOps stores; the bank is dropped.
    return zor_ep_dbg_icache_inv();
}
BOOL icache_lock1(unsigned)
{
    return zor_ep_dbg_icache_lock1();
}
BOOL icache_lockd(unsigned)
{
    return zor_ep_dbg_icache_lockd();
}
BOOL dcache_inv(unsigned)
{
    return zor_ep_dbg_dcache_inv();
}
BOOL dcache_wb(unsigned)
{
    return zor_ep_dbg_dcache_wb();
}
BOOL dcache_wbinv(unsigned)
{
    return zor_ep_dbg_dcache_wbinv();
}
BOOL imem_fill(unsigned)
{
    // The bank is dropped here too, so "imem1 fill" ends in the same call as "imem fill", while on
    // and off do receive the bank.
    return zor_ep_dbg_imem_fill();
}

// Joins the two tables below: a unit word selects a kind, and only kOps rows of that kind are
// searched for the operation.
enum unit_kind { kI, kD, kImem, kDmem };

// Words of one kind share all its operations and differ only in the bank handed to them.
struct unit_row {
    std::string_view word;
    unit_kind kind;
    unsigned bank;
};
// "dmem" and "dmem0" are the same unit. A new word added here accepts every operation of its kind
// without a change to kOps.
constexpr unit_row kUnits[] = {
    {"i", kI, 0},       {"d", kD, 0},        {"imem", kImem, 0},  {"imem1", kImem, 1},
    {"dmem", kDmem, 0}, {"dmem0", kDmem, 0}, {"dmem1", kDmem, 1},
};

// One operation word for one kind of unit; ok or failed is shown according to what fn returns.
struct op_row {
    unit_kind kind;
    std::string_view word;
    BOOL (*fn)(unsigned bank);
    const char* ok;
    const char* failed;
};
// The key is kind and word together, since "inv" stands under both kI and kD with different
// functions. The on and off entries already take a bank and are stored without a wrapper.
constexpr op_row kOps[] = {
    {kI, "clr", icache_inv, "Icache invalidated!", "Icache invalidate failed!"},
    {kI, "clear", icache_inv, "Icache invalidated!", "Icache invalidate failed!"},
    {kI, "inv", icache_inv, "Icache invalidated!", "Icache invalidate failed!"},
    {kI, "invalid", icache_inv, "Icache invalidated!", "Icache invalidate failed!"},
    {kI, "lock1", icache_lock1, "Icache locked 1 !", "Icache lock failed!"},
    {kI, "lockdown", icache_lockd, "Icache locked down !", "Icache lock down failed!"},
    {kD, "clr", dcache_inv, "Dcache invalidated!", "Dcache invalidate failed!"},
    {kD, "clear", dcache_inv, "Dcache invalidated!", "Dcache invalidate failed!"},
    {kD, "inv", dcache_inv, "Dcache invalidated!", "Dcache invalidate failed!"},
    {kD, "invalid", dcache_inv, "Dcache invalidated!", "Dcache invalidate failed!"},
    {kD, "wb", dcache_wb, "Dcache write back over!", "Dcache write back failed!"},
    {kD, "writeback", dcache_wb, "Dcache write back over!", "Dcache write back failed!"},
    {kD, "wbinv", dcache_wbinv, "Dcache write back and invalidate over!",
     "Dcache write back and invalidate failed!"},
    {kImem, "off", zor_ep_dbg_imem_off, "Imem off!", "Imem off failed!"},
    {kImem, "on", zor_ep_dbg_imem_on, "Imem on!", "Imem on failed!"},
    {kImem, "fill", imem_fill, "Imem filled!", "Imem fill failed!"},
    {kDmem, "off", zor_ep_dbg_dmem_off, "Dmem off!", "DMEM off failed!"},
    {kDmem, "on", zor_ep_dbg_dmem_on, "Dmem on!", "Dmem on failed!"},
};

// A line shown with prompt_mes_show (and logged whenever the slot logs).
void show_line(const char* text)
{
    zor_ep_glb_show(zor_ep_cur().prompt_mes_show, text);
}

// Numbers of the flash command: "0x" hexadecimal, "0o" octal, "0n" or none decimal.
unsigned int auto_number(const char* t)
{
    // The base comes from the prefix alone: "0x1F" gives 31, "0o17" gives 15, "0n12" gives 12, and
    // "017" stays decimal 17 because base 10 is passed explicitly. OR-ing 0x20 lets the prefix
    // letter be upper or lower case.
    int base = 10;
    if (t[0] == '0' && (t[1] | 0x20) == 'x') {
        base = 16, t += 2;
    } else if (t[0] == '0' && (t[1] | 0x20) == 'o') {
        base = 8, t += 2;
    } else if (t[0] == '0' && (t[1] | 0x20) == 'n') {
        t += 2;
    }
    // strtoul stops at the first character that is no digit of the base, so trailing text is
    // ignored without an error.
    return static_cast<unsigned int>(std::strtoul(t, nullptr, base));
}

// ---- mt -------------------------------------------------------------------------------------

// One message of the memory test: the console text (left out when `shown` is false) and its log
// text, which may read differently; the log side follows the slot's logging.
// Both texts come from this file and take at most three numbers.
void mt_say(bool shown, const char* out, const char* log, unsigned a = 0, unsigned b = 0,
            unsigned c = 0)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // All three numbers are passed whatever the text uses; surplus arguments are ignored by
    // printf-style formatting. The two texts of a message must take the same numbers in the same
    // order.
    if (shown) zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, out, a, b, c);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, log, a, b, c);
#pragma GCC diagnostic pop
}

void mt_pause()
{
    zor_ep_glb_sleep(200);
}

// What a data or address mismatch leaves to do.
enum class mismatch { go_on, stop };

// Without ERROR_NO_EXIT the program ends; with MT_ERROR_RET the command ends at once; otherwise
// the test goes on, the failure noted.
mismatch on_mismatch(bool* failed)
{
    *failed = true;
    // The flag is set before the settings are looked at, so each outcome leaves it true, and a
    // test that goes on still makes the whole command return FALSE at the end.
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.error_no_exit) {
        (void)zor_ep_glb_exit(0);  // returns only when the program is kept
        return mismatch::stop;
    }
    return c.mt_error_ret ? mismatch::stop : mismatch::go_on;
}

// Passed through the test steps of one command. The failed flag goes only from false to true, so a
// later test that passes cannot hide an earlier mismatch. The rotating and partial walks treat end
// as exclusive.
struct mt_run {
    unsigned start, end;
    bool failed = false;
};

// Walking one (0x80000000 shifted right, 33 writes ending with 0) or walking zero (0x7FFFFFFF
// rotated right). False when the command must end now.
bool walking(mt_run& r, bool ones)
{
    const bool show = zor_ep_cur().prompt_mes_show;
    if (ones)
        mt_say(show, "\nWalking 1 data test for address 0x%x \n",
               "\nDo walking 1 data test for address 0x%x \n", r.start);
    else
        mt_say(show, "\nWalking 0 data test for address 0x%x \n",
               "\nDo walking 0 data test for address 0x%x \n", r.start);
    // Covers this walk only and decides its success line; r.failed spans the whole command and may
    // already be true from the walk before.
    bool this_failed = false;
    unsigned pattern = ones ? 0x80000000u : 0x7FFFFFFFu;
    // For walking one, step 0 writes 0x80000000, step 31 writes 1 and step 32 writes 0. For
    // walking zero, step 1 writes 0xBFFFFFFF, step 31 writes 0xFFFFFFFE and step 32 repeats
    // 0x7FFFFFFF. Every step uses the word at r.start, whose old contents are not put back.
    for (int i = 0; i < 33; ++i) {
        (void)zor_ep_probe_test_mem_wr(r.start, pattern);
        // The write's own result is ignored; a write that did not take effect shows up only as a
        // difference here.
        const unsigned got = zor_ep_probe_test_mem_rd(r.start);
        if (got == pattern) {
            mt_say(ones || show, ".", ".");
        } else {
            this_failed = true;
            if (ones)
                mt_say(true, "Error: write data 0x%x , read data 0x%X . \n",
                       "Error: write data 0x%x , read data 0x%X . \n", pattern, got);
            else
                mt_say(true, "Error: write data 0x%x , read data 0x%X .\n",
                       "Error write data 0x%x , read data 0x%X .\n", pattern, got);
            if (on_mismatch(&r.failed) == mismatch::stop) return false;
        }
        // Walking zero has to rotate: a plain shift would bring in a second zero at the top,
        // whereas pattern << 31 returns the low 1 bit there.
        pattern = ones ? pattern >> 1 : ((pattern >> 1) | (pattern << 31));
    }
    if (!this_failed)
        mt_say(show, ones ? "\nWalking 1 data test Success. " : "\nWalking 0 data test Success. ",
               ones ? "\nWalking 1 data test Success. " : "\nWalking 0 data test Success. ");
    mt_pause();
    return true;
}

// Writes start, start + 4, start + 8, start + 16 ... (below the end and 0xC0000000, at most
// ZOR_EP_MT_TABLE addresses, until the doubling offset wraps) and checks after each write that
// no earlier address changed. 0 the command ends with 0, 1 go on, -1 the command ends with 0
// after a mismatch.
int rotating(mt_run& r)
{
    const bool show = zor_ep_cur().prompt_mes_show;
    show_line("\nDo rotating address test. ");
    // 32 entries are enough: the start plus the offsets 4, 8 ... 0x80000000 make at most 31
    // addresses before the offset wraps to 0.
    unsigned addr_buf[ZOR_EP_MT_TABLE];
    unsigned data_buf[ZOR_EP_MT_TABLE];
    unsigned addr = r.start, value = 0xABCD1234u, offset = 4;
    bool this_failed = false;
    for (unsigned k = 0; k < ZOR_EP_MT_TABLE && addr < r.end && addr < 0xC0000000u; ++k) {
        (void)zor_ep_probe_test_mem_wr(addr, value);
        addr_buf[k] = addr;
        data_buf[k] = value;
        const unsigned got = zor_ep_probe_test_mem_rd(addr);
        if (got != value) {
            this_failed = true;
            mt_say(true, "Error in address %x, write data %x, read data 0x%X !\n",
                   "Error in address 0x%x, write data %x, read data %X !\n", addr, value, got);
            if (on_mismatch(&r.failed) == mismatch::stop) return -1;
            // What the word really holds, so that the overlap check below does not take the
            // bad word itself for an overlap.
            data_buf[k] = got;
        } else {
            mt_say(show, "Write data 0x%x to address 0x%x OK. \n",
                   "Write data 0x%x to address 0x%x OK. \n", value, addr);
        }
        // Finds addresses that reach the same cell. With start 0x1000, the third write puts
        // 0xABCD1236 at 0x1008; if it lands on 0x1000 as well, that word no longer reads as
        // 0xABCD1234 and the pair is reported.
        for (unsigned j = 0; j < k; ++j) {
            const unsigned earlier = zor_ep_probe_test_mem_rd(addr_buf[j]);
            if (earlier != data_buf[j]) {
                mt_say(show, "read 0x%X from memory address 0x%x!\n",
                       "read 0x%X from memory address 0x%x!\n", earlier, addr_buf[j]);
                mt_say(show, "Data wrote to address 0x%x overlapped with address 0x%x!\n",
                       "Data wrote to address 0x%x overlapped with address 0x%x!\n", addr,
                       addr_buf[j]);
                // An overlap ends the command whatever the error settings say: on_mismatch is not
                // asked, and the caller turns the 0 into FALSE.
                return 0;
            }
        }
        // Without this stop the next address would be r.start again, and the new value written
        // there would be reported as an overlap with entry 0.
        if (offset == 0) break;  // the doubling offset wrapped: no address is left
        const unsigned next = r.start + offset;
        if (next < r.start) break;  // past the top of the address space
        addr = next;
        // Each address gets a value of its own; with equal values an overlapping write would leave
        // the earlier word looking unchanged.
        ++value;
        offset *= 2;
    }
    if (!this_failed) show_line("\nRotating address test Success. ");
    mt_pause();
    return 1;
}

// The partial-write or partial-read walk: start rounded down to a word, then + 4, + 12, + 28 ...
bool partial(const mt_run& r, bool write)
{
    // Start 0x1003 gives 0x1000, 0x1004, 0x100C, 0x101C: the step doubles after each address, so
    // the distance from the start is always the next step minus 4.
    unsigned a = r.start & ~3u, step = 4;
    while (a < r.end) {
        if (!(write ? zor_ep_probe_test_mem_partial_write(a)
                    : zor_ep_probe_test_mem_partial_read(a)))
            return false;
        const unsigned next = a + step;
        // The first test catches an address that wraps past the top. The second stops before the
        // step doubles to 0, which would keep the loop on one address for good.
        if (next < a || step == 0x80000000u) break;
        a = next;
        step *= 2;
    }
    return true;
}

}  // namespace

BOOL zor_ep_parse_cache_driver(FILE* file_hdl)
{
    char unit[128];
    if (zor_ep_parse_line_word(file_hdl, unit, sizeof unit) <= 0) {
        zor_ep_glb_puts("no operation required !");
        return FALSE;
    }
    // The back-end gets the core's registers first, so that it holds the current state.
    std::vector<char> work(8192, '\0');
    // The request has the form of the gdb remote packet "g", one byte long. Request and reply
    // share the buffer, with the reply starting at offset 10, which leaves it 8182 bytes. The
    // buffer must outlive the call, and a failed register read does not stop the command.
    work[0] = 'g';
    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = work.data();
    req.rec_len = 1;
    req.send_buf = work.data() + 10;
    (void)zor_ep_dbg_g(&req);

    // Stays null for an unknown unit. That is judged only after the operation word has been read,
    // so a missing operation gives 0 even then.
    const unit_row* u = nullptr;
    for (const unit_row& row : kUnits)
        if (zor_ep_parse_same_word(unit, row.word)) u = &row;

    char op[128];
    if (zor_ep_parse_line_word(file_hdl, op, sizeof op) <= 0) {
        // For the "i" unit the message is printed in any case; for other units, known or not, it
        // depends on prompt_mes_show.
        if ((u != nullptr && u->kind == kI) || zor_ep_cur().prompt_mes_show)
            zor_ep_glb_puts("no operation required !");
        return FALSE;
    }
    if (u == nullptr) return TRUE;
    for (const op_row& row : kOps) {
        if (row.kind != u->kind || !zor_ep_parse_same_word(op, row.word)) continue;
        // The bank comes from the unit word: "dmem1 off" calls zor_ep_dbg_dmem_off with 1.
        const BOOL ok = row.fn(u->bank);
        show_line(ok ? row.ok : row.failed);
        return ok ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL zor_ep_parse_imemon(FILE* file_hdl)
{
    (void)file_hdl;
    // The command takes no arguments, so nothing is read from the stream.
    return zor_ep_dbg_imemon();
}

BOOL zor_ep_parse_flash_driver(FILE* file_hdl)
{
    char word[128];
    if (zor_ep_parse_line_word(file_hdl, word, sizeof word) <= 0) {
        zor_ep_glb_puts("no file name defined !");
        return FALSE;
    }
    if (zor_ep_parse_same_word(word, "e")) {
        char a[128] = "";
        (void)zor_ep_parse_line_word(file_hdl, a, sizeof a);
        show_line("Begin to erase flash ,please wait");
        return zor_ep_dbg_flash_ers_chip(auto_number(a));
    }
    if (!zor_ep_parse_same_word(word, "w")) return TRUE;
    char name[128];
    if (zor_ep_parse_line_word(file_hdl, name, sizeof name) <= 0) {
        zor_ep_glb_puts("no file name defined !");
        return FALSE;
    }
    char base[128] = "", dest[128] = "";
    (void)zor_ep_parse_line_word(file_hdl, base, sizeof base);
    (void)zor_ep_parse_line_word(file_hdl, dest, sizeof dest);
    // Parsed once because the erase and the programming must work on the same flash base.
    const unsigned int flash_base = auto_number(base);
    show_line("Begin to erase flash ,please wait");
    // Erasing comes first, since flash cells generally have to be erased before they can be
    // programmed; when it fails, the file is not programmed.
    if (!zor_ep_dbg_flash_ers_chip(flash_base)) return FALSE;
    if (!zor_ep_dbg_flash_driver(name, flash_base, auto_number(dest))) return FALSE;
    return TRUE;
}

BOOL zor_ep_parse_mt(FILE* file_hdl)
{
    mt_run r{};
    if (!zor_ep_get_addr_range(file_hdl, &r.start, &r.end)) {
        zor_ep_glb_puts("Memory test needs a range: start end, or start L length !");
        // The unread words of the line are skipped so that they are not taken for the next
        // command. A null file_hdl has nothing to skip.
        if (file_hdl != nullptr && !zor_ep_parse_line_ended(file_hdl))
            (void)zor_ep_glb_go_line_end(file_hdl);
        return FALSE;
    }
    char word[128];
    // Kept when no test word follows the range, so a bare "mt" with a range runs all the tests.
    int test = 9;
    unsigned pattern = 0;
    const int n = zor_ep_parse_line_word(file_hdl, word, sizeof word);
    if (n > 0) {
        test = std::atoi(word);
        if (test == 1 && n >= 4) {
            char p[128] = "";
            (void)zor_ep_parse_line_word(file_hdl, p, sizeof p);
            // The pattern is hexadecimal with or without "0x"; it is handed only to the memory
            // scan.
            pattern = static_cast<unsigned>(std::strtoul(p, nullptr, 16));
        }
    }
    if (file_hdl != nullptr && !zor_ep_parse_line_ended(file_hdl))
        (void)zor_ep_glb_go_line_end(file_hdl);

    // Both numbers select the same tests here; they differ only in the value of test that the scan
    // receives.
    const bool all = test == 9 || test == 7;
    const bool show = zor_ep_cur().prompt_mes_show;
    if (all || test == 2) {
        // The || skips the walking-zero test once walking one has asked to end. A mismatch that
        // may go on returns true here and is kept in r.failed.
        if (!walking(r, true) || !walking(r, false)) return FALSE;
    }
    if (all || test == 3) {
        const int res = rotating(r);
        // Overlap (0) and a stopping mismatch (-1) end alike; no summary line follows.
        if (res <= 0) return FALSE;
    }
    if (all || test == 1) {
        mt_say(show, "\nMemory scan 0x%x - 0x%x \n", "\nMemory scan 0x%x - 0x%x \n", r.start,
               r.end);
        // A failing scan ends the command directly, without on_mismatch, so ERROR_NO_EXIT and
        // MT_ERROR_RET are not consulted at this point.
        if (!zor_ep_probe_test_mem_scan(r.start, r.end, pattern, test)) return FALSE;
        show_line("Memory scan Success\n");
    }
    // Tested twice below because the separator line between the write and read walks is printed
    // for every test selection.
    const bool partials = all || test == 5;
    if (partials) {
        mt_say(show, "\nDo partial write test ", "\n Do partial write test \n");
        if (!partial(r, true)) return FALSE;
        mt_say(show, "\nPartial write test Success ", "\nPartial write test Success ");
    }
    mt_say(true, "---------------------- ", "---------------------- ");
    if (partials) {
        mt_say(show, "\nDo partial Read test ", "\n Do partial read test \n");
        if (!partial(r, false)) return FALSE;
        mt_say(show, "\nPartial read test Success ", "\nPartial read test Success ");
    }
    // Reached with the flag set only when a walking or rotating mismatch was allowed to go on; the
    // other failures have returned by now.
    if (r.failed) {
        mt_say(true, "\nMemory test failed !", "\nMemory test failed !");
        return FALSE;
    }
    mt_say(true, "\nMemory test success !", "\nMemory test success !");
    mt_pause();
    return TRUE;
}
