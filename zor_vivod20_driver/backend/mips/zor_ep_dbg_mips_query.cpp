// The general "Q" and "q" packets of a MIPS slot (see zor_ep_dbg_mips_query.h).
#include "zor_ep_dbg_mips_query.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_tdesc.h"
#include "zor_ep_dbg_mips_vendor.h"
#include "zor_ep_global.h"

namespace {

constexpr unsigned int kMips34k = 0x4034;
constexpr long kSlowClock = 20000;  // a poll limit above it: a clock of 1 MHz or slower
constexpr size_t kTextMax = 1024;   // the packet text after its letter, cut to this buffer

zor_ep_conf& cur()
{
    return config[acc_num];
}

// The packet's text after its letter, NUL-ended and cut to the buffer.
struct text_copy {
    char s[kTextMax];
    size_t n;

    explicit text_copy(const gdb_cmd* req)
    {
        const int len = req->rec_buf != nullptr ? req->rec_len - 1 : 0;
        n = len > 0 ? std::min(static_cast<size_t>(len), kTextMax - 1) : 0;
        if (n != 0) std::memcpy(s, req->rec_buf + 1, n);
        s[n] = '\0';
        // A NUL inside the text ends it.
        n = std::strlen(s);
    }
    bool is(const char* word) const  // the whole text, any case
    {
        const size_t w = std::strlen(word);
        return n == w && starts_nocase(word, w);
    }
    bool starts_nocase(const char* word, size_t w) const
    {
        if (n < w) return false;
        for (size_t i = 0; i < w; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) !=
                std::tolower(static_cast<unsigned char>(word[i])))
                return false;
        return true;
    }
    bool starts(const char* word) const  // with regard to case
    {
        return std::strncmp(s, word, std::strlen(word)) == 0;
    }
};

void reply(gdb_cmd* req, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(req->send_buf, text, n + 1);
    req->send_len = static_cast<int>(n);
}

// A signed decimal number from `p` (an optional "-", then digits up to the first other
// character), held within a few digits beyond the largest thread number.
long decimal(const char* p)
{
    const bool neg = *p == '-';
    if (neg) ++p;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min(v * 10 + (*p - '0'), 1000000L);
    return neg ? -v : v;
}

// "QScheduler-locking:<word>[,n]" (`word_len` characters before the number): the thread
// context to change, n - 1, or 256 (all of them) for the form without a number. False with the
// reply set: "E02" when no "," follows the word, "E01" for a number outside -1 .. 255.
bool locking_target(gdb_cmd* req, const text_copy& t, size_t word_len, int* tc)
{
    *tc = ZOR_EP_MIPS_ALL_TCS;
    if (static_cast<size_t>(req->rec_len) == word_len + 1) return true;
    if (t.s[word_len] != ',') {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        return false;
    }
    const long n = decimal(t.s + word_len + 1);
    if (n > 255 || n < -1) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return false;
    }
    *tc = static_cast<int>(n - 1);
    return true;
}

void ok_or_e01(gdb_cmd* req, BOOL ok)
{
    zor_ep_dbg_mes(req, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
}

// The feature replies: the byte order, the packet size and, with the target description
// offered, the transfers and the no-acknowledgement mode.
void supported(gdb_cmd* req, const char* size)
{
    const zor_ep_conf& c = cur();
    char text[160];
    std::snprintf(
        text, sizeof text, "Endian=%d;PacketSize=%s;%s", c.ejtag_endian ? 1 : 0, size,
        c.is_load_xml ? "qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+" : "");
    reply(req, text);
}

// "m1,2,...,n": every thread, one hexadecimal number each.
void thread_list(gdb_cmd* req)
{
    const zor_ep_conf& c = cur();
    const int n = std::min(c.tc_num, static_cast<int>(ZOR_EP_MIPS_ALL_TCS));
    if (n < 2) {
        reply(req, "m1");
        return;
    }
    char* out = req->send_buf;
    int len = 0;
    out[len++] = 'm';
    for (int i = 1; i <= n; ++i)
        len += std::snprintf(out + len, 16, i == 1 ? "%x" : ",%x", static_cast<unsigned>(i));
    req->send_len = len;
}

}  // namespace

BOOL zor_ep_dbg_mips_tck_guard(gdb_cmd* req)
{
    if (config[0].tck_enable) return 0;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

bool zor_ep_dbg_mips_is_vendor(const gdb_cmd* req)
{
    static constexpr char kMaker[] = "quenlor";
    if (req->rec_buf == nullptr || req->rec_len < 9) return false;
    for (int i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(req->rec_buf[1 + i])) != kMaker[i])
            return false;
    return req->rec_buf[8] == '.';
}

BOOL zor_ep_dbg_mips_up_q(gdb_cmd* req)
{
    const text_copy t(req);
    req->send_len = 0;

    if (t.is("NonStop:0") || t.is("NonStop:1")) return 1;  // non-stop mode: not supported
    int tc = 0;
    if (t.starts("Scheduler-locking:on")) {
        if (locking_target(req, t, 20, &tc)) ok_or_e01(req, zor_ep_dbg_mips_set_offline_all(tc, 0));
        return 1;
    }
    if (t.starts("Scheduler-locking:step")) {
        if (locking_target(req, t, 22, &tc))
            ok_or_e01(req, zor_ep_dbg_mips_set_singlestep_all(tc, 1));
        return 1;
    }
    if (t.starts("Scheduler-locking:off")) {
        if (locking_target(req, t, 21, &tc)) {
            (void)zor_ep_dbg_mips_set_singlestep_all(tc, 0);
            ok_or_e01(req, zor_ep_dbg_mips_set_offline_all(tc, 1));
        }
        return 1;
    }
    if (t.is("SYMBOL::")) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (zor_ep_dbg_mips_is_vendor(req)) return zor_ep_dbg_mips_vendor_up_q(req);
    // The GDB server goes on acknowledging; GDB skips a '+' it does not wait for.
    if (t.is("StartNoAckMode")) zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_mips_q(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    const text_copy t(req);
    req->send_len = 0;
    const bool slow = TM_OUT_MAX > kSlowClock;

    if (t.is("Supported")) {
        supported(req, "3ffc");
        return 1;
    }
    if (t.is("SYMBOL::")) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (t.starts("Size")) {
        reply(req, slow ? "255" : "3ffc");
        c.max_packet_size = slow ? 0xFF : 0x3FFC;
        return 1;
    }
    if (t.starts("Supported")) {
        if (slow) {
            reply(req, "PacketSize=ff");
            c.max_packet_size = 0xFF;
        } else {
            supported(req, "fffc");
            c.max_packet_size = 0xFB8;
        }
        return 1;
    }
    if (t.starts("CRC")) {
        if (zor_ep_dbg_mips_tck_guard(req)) return 1;
        return zor_ep_dbg_qcrc(req);
    }
    if (t.s[0] == 'C' && req->rec_len == 2) {
        const int thread = c.cpu_type == kMips34k && c.tc_num > 1 ? c.current_tc_num + 1 : 1;
        char text[16];
        std::snprintf(text, sizeof text, "QC%08x", static_cast<unsigned>(thread));
        reply(req, text);
        return 1;
    }
    if (t.is("fThreadInfo")) {
        thread_list(req);
        return 1;
    }
    if (t.is("sThreadInfo")) {
        reply(req, "l");
        return 1;
    }
    if (t.starts_nocase("ThreadExtraInfo,", 16)) {
        const long n = decimal(t.s + 16);
        reply(req, n - 1 == c.current_tc_num ? "52756e6e61626c65" : "426c6f636b6564");
        return 1;
    }
    if (zor_ep_dbg_mips_is_vendor(req)) return zor_ep_dbg_mips_vendor_q(req);
    if (t.n > 5 && t.starts_nocase("Xfer:features:read:", 19)) return zor_ep_dbg_mips_qxfer(req);
    return 1;
}
