// The vendor memory test (see zor_ep_dbg_mips_mt.h).
#include "zor_ep_dbg_mips_mt.h"

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_selftest.h"

namespace {

constexpr int kArgPos = 11;  // after "mt"
constexpr unsigned int kDefaultType = 9;
constexpr unsigned int kWalk1Start = 0x80000000u, kWalk0Start = 0x7FFFFFFFu;
constexpr int kWalkPasses = 33;  // the last pass of walking one writes 0
constexpr unsigned int kRotateData = 0xABCD1234u;
constexpr unsigned long long kRotateTop = 0xBFFFFFFFull;  // kseg1 ends the rotating test
constexpr unsigned long long kAddrEnd = 0x100000000ull;
constexpr unsigned int kSettleMs = 200;

zor_ep_conf& cur()
{
    return config[acc_num];
}

// Progress and success lines: on the console when the slot shows prompt messages, in the log
// whenever the slot logs. Error lines: on both sides. `out` and `log` may differ.
#define MT_PROGRESS(out, log, ...)                                                          \
    do {                                                                                    \
        zor_ep_glb_outf(acc_num, cur().prompt_mes_show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE, \
                        ZOR_EP_OUT_NONE, out __VA_OPT__(, ) __VA_ARGS__);                   \
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,                          \
                        log __VA_OPT__(, ) __VA_ARGS__);                                    \
    } while (0)
#define MT_ERROR(out, log, ...)                                    \
    do {                                                           \
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, \
                        out __VA_OPT__(, ) __VA_ARGS__);           \
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, \
                        log __VA_OPT__(, ) __VA_ARGS__);           \
    } while (0)

enum class Parse { Ok, BadDigit, EndOfText };

struct Range {
    unsigned int base = 0;
    unsigned int top = 0;
    unsigned int type = kDefaultType;
};

// base "," top, then optionally a separator and the decimal type. BadDigit: a character that is
// no hex digit where one is expected (nothing is tested).
Parse parse(const zor_ep_vendor_text& t, Range* r)
{
    int i = kArgPos;
    for (; i < t.len && t.s[i] != ','; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(t.s[i]));
        if (d == ZOR_EP_NOT_HEX) return Parse::BadDigit;
        r->base = 16 * r->base + static_cast<unsigned int>(d);
    }
    if (i >= t.len) return Parse::EndOfText;  // no top: an empty range
    for (++i; i < t.len; ++i) {
        const char ch = t.s[i];
        if (ch == ',' || ch == ':') break;
        if (ch == '\0') return Parse::EndOfText;
        const int d = zor_ep_from_hex(static_cast<unsigned char>(ch));
        if (d == ZOR_EP_NOT_HEX) return Parse::BadDigit;
        r->top = 16 * r->top + static_cast<unsigned int>(d);
    }
    if (i >= t.len) return Parse::EndOfText;
    r->type = zor_ep_vendor_dec(t, i + 1);
    return Parse::Ok;
}

// 1 when the walk ran through, 0 when a data error ended the test (mt_error_ret).
bool walking_one(unsigned int base)
{
    MT_PROGRESS("\nWalking 1 data test for address 0x%x \n",
                "\nDo walking 1 data test for address 0x%x \n", base);
    unsigned int data = kWalk1Start;
    for (int pass = 0; pass < kWalkPasses; ++pass) {
        (void)zor_ep_probe_test_mem_wr(base, data);
        const unsigned int got = zor_ep_probe_test_mem_rd(base);
        if (got != data) {
            MT_ERROR("Error: write data 0x%x , read data 0x%X . \n",
                     "Error: write data 0x%x , read data 0x%X . \n", data, got);
            if (cur().mt_error_ret) return false;
        } else {
            MT_ERROR(".", ".");
        }
        data >>= 1;
    }
    MT_PROGRESS("\nWalking 1 data test Success. ", "\nWalking 1 data test Success. \n");
    zor_ep_glb_sleep(kSettleMs);
    return true;
}

bool walking_zero(unsigned int base)
{
    MT_PROGRESS("\nWalking 0 data test for address 0x%x \n",
                "\nDo walking 0 data test for address 0x%x \n", base);
    unsigned int data = kWalk0Start;
    for (int pass = 0; pass < kWalkPasses; ++pass) {
        (void)zor_ep_probe_test_mem_wr(base, data);
        const unsigned int got = zor_ep_probe_test_mem_rd(base);
        if (got != data) {
            MT_ERROR("Error: write data 0x%x , read data 0x%X .\n",
                     "Error write data 0x%x , read data 0x%X .\n", data, got);
            if (cur().mt_error_ret) return false;
        } else {
            MT_PROGRESS(".", ".");
        }
        data = (data >> 1) | (data << 31);
    }
    MT_PROGRESS("\nWalking 0 data test Success. ", "\nWalking 0 data test Success. \n");
    zor_ep_glb_sleep(kSettleMs);
    return true;
}

// The address lines: base, base + 4, base + 8, base + 16 ... each with its own data word, every
// earlier address read again after each write. The step doubles until the next address leaves
// the 32-bit space or the table of written addresses is full.
bool rotating(unsigned int base, unsigned int top)
{
    MT_PROGRESS("\nDo rotating address test. ", "\nDo rotating address test. \n");
    unsigned int addrs[ZOR_EP_MT_ROTATE_MAX];
    unsigned int datas[ZOR_EP_MT_ROTATE_MAX];
    int n = 0;
    unsigned long long addr = base, step = 4;
    unsigned int data = kRotateData;
    while (addr < top && addr <= kRotateTop && n < ZOR_EP_MT_ROTATE_MAX) {
        const unsigned int a = static_cast<unsigned int>(addr);
        (void)zor_ep_probe_test_mem_wr(a, data);
        addrs[n] = a;
        datas[n] = data;
        ++n;
        const unsigned int got = zor_ep_probe_test_mem_rd(a);
        if (got != data) {
            MT_ERROR("Error in address %x, write data %x, read data 0x%X !\n",
                     "Error in address 0x%x, write data %x, read data %X !\n", a, data, got);
            if (cur().mt_error_ret) return false;
        } else {
            MT_PROGRESS("Write data 0x%x to address 0x%x OK. \n",
                        "Write data 0x%x to address 0x%x OK. \n", data, a);
        }
        for (int k = 0; k + 1 < n; ++k) {
            const unsigned int old = zor_ep_probe_test_mem_rd(addrs[k]);
            if (old == datas[k]) continue;
            MT_ERROR("read 0x%X from memory address 0x%x!\n",
                     "read 0x%X from memory address 0x%x!\n", old, addrs[k]);
            MT_ERROR("Data wrote to address 0x%x overlapped with address 0x%x!\n",
                     "Data wrote to address 0x%x overlapped with address 0x%x!\n", a, addrs[k]);
            return false;
        }
        addr = base + step;
        if (addr >= kAddrEnd) break;
        ++data;
        step <<= 1;
    }
    MT_PROGRESS("\nRotating address test Success. ", "\nRotating address test Success. \n");
    zor_ep_glb_sleep(kSettleMs);
    return true;
}

// The partial accesses at base (word aligned), base + 4, base + 12, base + 28 ... below top.
template <typename Op>
bool partial(unsigned int base, unsigned int top, Op op)
{
    unsigned long long addr = base & ~3u, step = 4;
    for (; addr < top; addr += step, step <<= 1)
        if (!op(static_cast<unsigned int>(addr))) return false;
    return true;
}

}  // namespace

unsigned int zor_ep_dbg_mips_mt_tests(unsigned int type)
{
    switch (type) {
        case 1:
            return ZOR_EP_MT_SCAN;
        case 2:
            return ZOR_EP_MT_WALK;
        case 3:
            return ZOR_EP_MT_ROTATE;
        case 5:
            return ZOR_EP_MT_PARTIAL;
        case 7:
        case 9:
            return ZOR_EP_MT_WALK | ZOR_EP_MT_ROTATE | ZOR_EP_MT_SCAN | ZOR_EP_MT_PARTIAL;
        default:
            return 0;
    }
}

BOOL zor_ep_dbg_mips_mt(const zor_ep_vendor_text& t, gdb_cmd* req)
{
    Range r;
    const Parse p = parse(t, &r);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    if (p == Parse::BadDigit) return 1;
    if (r.base >= r.top) {
        MT_ERROR("please check the range: Base address < Top address!",
                 "please check the range: Base address < Top address!\n");
        return 1;
    }
    const unsigned int tests = zor_ep_dbg_mips_mt_tests(r.type);
    if ((tests & ZOR_EP_MT_WALK) && (!walking_one(r.base) || !walking_zero(r.base))) return 1;
    if ((tests & ZOR_EP_MT_ROTATE) && !rotating(r.base, r.top)) return 1;
    if (tests & ZOR_EP_MT_SCAN) {
        MT_PROGRESS("\nMemory scan 0x%x - 0x%x \n", "\nMemory scan 0x%x - 0x%x \n", r.base, r.top);
        if (!zor_ep_probe_test_mem_scan(r.base, r.top, 0, static_cast<int>(r.type))) return 1;
        MT_PROGRESS("Memory scan Success\n", "Memory scan Success\n");
    }
    if (tests & ZOR_EP_MT_PARTIAL) {
        MT_PROGRESS("\nDo partial write test ", "\n Do partial write test \n");
        if (!partial(r.base, r.top, zor_ep_probe_test_mem_partial_write)) return 1;
        MT_PROGRESS("\nPartial write test Success ", "\nPartial write test Success \n");
    }
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "---------------------- ");
    if (tests & ZOR_EP_MT_PARTIAL) {
        MT_PROGRESS("\nDo partial Read test ", "\n Do partial read test \n");
        if (!partial(r.base, r.top, zor_ep_probe_test_mem_partial_read)) {
            // A byte or halfword read that does not give what was written is a failed test.
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        MT_PROGRESS("\nPartial read test Success ", "\nPartial read test Success \n");
    }
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_LINE, "\nMemory test success !");
    return 1;
}
