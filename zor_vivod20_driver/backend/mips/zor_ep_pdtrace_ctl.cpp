// PDtrace capture control and its vendor packets (see the header).
#include "zor_ep_pdtrace_ctl.h"

#include <cstring>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"

namespace {

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void say(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE, "%s", text);
}

unsigned char rd(unsigned int reg)
{
    return zor_ep_pc_dr_rd_reg(reg);
}

// Only the low eight bits reach the register. The result of the write is dropped, so a caller that
// must know whether a bit took effect reads it back with poll_reg.
void wr(unsigned int reg, unsigned int value)
{
    (void)zor_ep_pc_dr_set_reg(reg, value & 0xFFu);
}

// Reads register `reg` at most `reads` times until (value & mask) == want.
bool poll_reg(unsigned int reg, unsigned int mask, unsigned int want, int reads)
{
    // The limit counts reads, not time: there is no delay between them, so how long the wait lasts
    // depends on how fast one register read is.
    for (int n = 0; n < reads; ++n)
        if ((rd(reg) & mask) == want) return true;
    return false;
}

// A state register of zero means the capture is still running; any other value means it has ended.
bool recording(void)
{
    return rd(ZOR_EP_PREG_TRACE_STATE) == 0;
}

// ---- packet texts -----------------------------------------------------------------------------

// Sub-command positions: "Quenlor" 1..7, "." 8, "pdt" 9..11, "." 12, the word from 13.
constexpr int kWord = 13;

// Folds ASCII letters only, so the result does not depend on the locale.
int lower(int ch)
{
    return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch;
}

// `word` stands at `pos` of the request: letters in either case, anything else exactly.
bool word_at(const gdb_cmd* req, int pos, const char* word)
{
    const int n = (int)std::strlen(word);
    // Checked before any byte is compared, so a short packet is a mismatch and not a read past its
    // end. Text after the word is not looked at; a caller that wants the word alone compares
    // rec_len as well.
    if (pos < 0 || pos + n > req->rec_len) return false;
    for (int i = 0; i < n; ++i)
        if (lower((unsigned char)req->rec_buf[pos + i]) != lower((unsigned char)word[i]))
            return false;
    return true;
}

// The terminator is copied too but not counted in send_len, so send_buf needs one byte more than
// the text.
void reply(gdb_cmd* req, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(req->send_buf, text, n + 1);
    req->send_len = (int)n;
}

void reply_ok(gdb_cmd* req, bool ok)
{
    reply(req, ok ? "OK" : "FAIL");
}

// A hexadecimal number from `pos` to the end of the text (none past it).
unsigned int hex_at(const gdb_cmd* req, int pos)
{
    return zor_ep_get_str_int(req->rec_buf + pos, 1, req->rec_len - pos);
}

// "rmr," start "," length: the captured words, 8 hex digits each, most significant first.
BOOL capture_read(gdb_cmd* req)
{
    if (!word_at(req, kWord + 3, ",")) {
        reply(req, "E05");
        return 1;
    }
    // Start and length are both byte counts, and start is an offset into the capture memory, not
    // an address.
    const int from = kWord + 4;
    const unsigned int pd_size = (unsigned int)config[acc_num].pd_size;
    const unsigned int start = hex_at(req, from);
    if (start > pd_size) {
        reply(req, "E04");
        return 1;
    }
    unsigned int length = 0;
    for (int p = from; p < req->rec_len; ++p) {
        if (req->rec_buf[p] != ',') continue;
        length = hex_at(req, p + 1);
        break;
    }
    // The sum is made in 64 bits: start 0x10 with length 0xFFFFFFF8 would wrap to 8 in 32 bits and
    // pass. The upper limit also bounds the work buffer and the reply, which takes two digits per
    // byte.
    if (length == 0 || (unsigned long long)start + length > pd_size ||
        length > ZOR_EP_PDT_READ_MAX) {
        reply(req, "E03");
        return 1;
    }
    // A length that is no multiple of 4 is rounded down, so 1 to 3 bytes give an empty reply.
    // Length 0x20 gives 8 words and 64 digits.
    const unsigned int words = length / 4;
    req->send_len = 0;
    if (words == 0) return 1;
    // A cleared work buffer: a read that fails never shows what the heap held before.
    std::vector<unsigned int> work(ZOR_EP_PDT_WORK_BYTES / 4, 0);
    spp_sec_tp sec = {ZOR_EP_TRACE_CAPTURE_BASE + start, work.data(), words, FALSE};
    if (!zor_ep_pc_dr_wr_addr_inc(&sec)) {
        reply(req, "E01");
        return 0;
    }
    for (unsigned int i = 0; i < words; ++i) zor_ep_reg2buf(work[i], req->send_buf + 8 * i);
    req->send_len = (int)(8 * words);
    req->send_buf[req->send_len] = '\0';
    return 1;
}

}  // namespace

// ---- capture control --------------------------------------------------------------------------

bool zor_ep_pdtrace_sttrace(void)
{
    // The start bit is given as a pulse: set, seen set, cleared, seen clear. Of the other bits
    // only those in ZOR_EP_TRACE_CTL_KEEP survive the first write.
    const unsigned char v = rd(ZOR_EP_PREG_TRACE_CTL);
    wr(ZOR_EP_PREG_TRACE_CTL, (v & ZOR_EP_TRACE_CTL_KEEP) | ZOR_EP_TRACE_CTL_START);
    if (!poll_reg(ZOR_EP_PREG_TRACE_CTL, ZOR_EP_TRACE_CTL_START, ZOR_EP_TRACE_CTL_START,
                  ZOR_EP_PDT_START_POLLS)) {
        say("Can not Set SPP_TRACE_CTL bit!");
        return false;
    }
    const unsigned char w = rd(ZOR_EP_PREG_TRACE_CTL);
    wr(ZOR_EP_PREG_TRACE_CTL, w & ~ZOR_EP_TRACE_CTL_START);
    (void)rd(ZOR_EP_PREG_TRACE_STATE);
    if (!poll_reg(ZOR_EP_PREG_TRACE_CTL, ZOR_EP_TRACE_CTL_START, 0, ZOR_EP_PDT_START_POLLS)) {
        say("Can not Clear SPP_TRACE_CTL bit!");
        return false;
    }
    return true;
}

bool zor_ep_pdtrace_stoprec(void)
{
    // All other control bits are written back as read; success means the stop bit reads back as
    // set, not that the state register shows the end of the capture.
    const unsigned char v = rd(ZOR_EP_PREG_TRACE_CTL);
    wr(ZOR_EP_PREG_TRACE_CTL, v | ZOR_EP_TRACE_CTL_STOP);
    if (poll_reg(ZOR_EP_PREG_TRACE_CTL, ZOR_EP_TRACE_CTL_STOP, ZOR_EP_TRACE_CTL_STOP,
                 ZOR_EP_PDT_STOP_POLLS)) {
        say("Stop PDTrace Record!");
        return true;
    }
    say("Can not Stop PDTrace Record!");
    return false;
}

bool zor_ep_pdtrace_isover(void)
{
    for (int n = 0; n < ZOR_EP_PDT_OVER_POLLS; ++n) {
        if (!recording()) {
            say("PDTarce Data Record is Successfully!");
            return true;
        }
    }
    say("Data record Can not be over successfully!");
    return false;
}

unsigned int zor_ep_pdtrace_saddr(void)
{
    // Only a notice: the pointer is still read, one byte at a time, so during a capture its four
    // bytes may belong to different moments.
    if (recording()) say("Trace is processing!");
    unsigned int ptr = 0;
    // Lowest byte first: 0x34, 0x12, 0, 0 give 0x1234.
    for (unsigned int i = 0; i < 4; ++i)
        ptr |= (unsigned int)rd(ZOR_EP_PREG_TRACE_PTR + i) << (8 * i);
    const unsigned int bytes = ptr - ZOR_EP_TRACE_CAPTURE_BASE;
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                    "Now SDRAM Address is: 0x%08x Byte, base address is 0x%08x!\n", bytes,
                    ZOR_EP_TRACE_CAPTURE_BASE);
    return bytes;
}

// Turns a byte count into the size register's code: whole megabytes with the ZOR_EP_TRACE_SIZE_MB
// flag, or 8 KB units without it. Both round down, so 0x5000 gives 2 (16 KB) and 0x380000 gives 3
// with the flag.
unsigned int zor_ep_pdtrace_size_code(unsigned int size)
{
    const int slot = zor_ep_glb_cur_slot();
    if (size >= 0x100000u) {
        unsigned int n = size / 0x100000u;
        // Sizes of 62 MB and more all give the count 62.
        if (n > 61) n = 62;
        zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Set buffer size: 0x%03d MB!\n",
                        (int)n);
        return n | ZOR_EP_TRACE_SIZE_MB;
    }
    if (size >= 0x2000u) {
        const unsigned int n = size / 0x2000u;
        zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Set buffer size: 0x%03d KB!\n",
                        (int)(n * 8));
        return n;
    }
    // Anything from 1 byte to just under 8 KB is raised to one unit, since code 0 stands for no
    // buffer.
    if (size >= 1) {
        zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Set buffer size: 0x%03d KB!\n", 8);
        return 1;
    }
    say("Set No Buffer!");
    return 0;
}

bool zor_ep_pdtrace_ssdsize(unsigned int size)
{
    // The size register is left alone while a capture runs.
    if (recording()) {
        say("Trace is processing! Please Stop PDTrace record firstly!");
        return false;
    }
    wr(ZOR_EP_PREG_TRACE_SIZE, zor_ep_pdtrace_size_code(size));
    say("Set SDRAM size successfully!");
    return true;
}

// ---- packets ----------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_pdt_set(gdb_cmd* req)
{
    const bool whole = req->rec_len == kWord + 3;
    if (whole && (word_at(req, kWord, "sta") || word_at(req, kWord, "con"))) {
        reply_ok(req, zor_ep_pdtrace_sttrace());
        return 1;
    }
    if (whole && word_at(req, kWord, "sto")) {
        reply_ok(req, zor_ep_pdtrace_stoprec());
        return 1;
    }
    if (word_at(req, kWord, "rms,")) {
        const unsigned int n = hex_at(req, kWord + 4);
        // As a signed number this refuses zero and also 0x80000000 and above, which would be
        // negative in pd_size.
        if ((int)n < 1) {
            reply(req, "E05");
            return 1;
        }
        config[acc_num].pd_size = (int)n;
        reply_ok(req, zor_ep_pdtrace_ssdsize(n));
        return 1;
    }
    // No reply is prepared here; the vendor table's pdt_set ignores this result, and the client
    // gets the empty reply.
    return 0;
}

BOOL zor_ep_dbg_mips_pdt_qry(gdb_cmd* req)
{
    const zor_ep_conf& c = config[acc_num];
    if (req->rec_len == kWord + 3 && word_at(req, kWord, "rms")) {
        if (c.if_type == ZOR_EP_IF_USB) {
            reply(req, "0");
        } else {
            zor_ep_reg2buf((unsigned int)c.pd_size, req->send_buf);
            req->send_buf[8] = '\0';
            req->send_len = 8;
        }
        return 1;
    }
    if (word_at(req, kWord, "rmr")) return capture_read(req);
    reply(req, "E05");
    return 1;
}
