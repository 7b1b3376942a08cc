// Probe self-tests: link tests, the probe-memory check, target-memory tests.
#include "zor_ep_probe_selftest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"
#include "zor_ep_usb.h"

namespace {

// ---- link tests ---------------------------------------------------------------------------------

// What the two link tests need of their link.
struct LinkTest {
    const char* name;  // "USB", "nic"
    BOOL (*wr_reg)(unsigned int reg, unsigned int value);
    unsigned char (*rd_reg)(unsigned int reg);
    BOOL (*block_write)(spp_sec_tp* sec);
    BOOL (*block_read)(spp_sec_tp* sec);
    unsigned int words;
    unsigned int addr;
};

BOOL usb_block_write(spp_sec_tp* sec)
{
    return CH341EPPCombinationWrite(ZOR_EP_CMD_BLOCK_WR, sec);
}
BOOL usb_block_read(spp_sec_tp* sec)
{
    return CH341EPPCombinationRead(ZOR_EP_CMD_BLOCK_RD, sec);
}
BOOL nic_block_write(spp_sec_tp* sec)
{
    return zor_ep_nic_combinationwrite(ZOR_EP_CMD_BLOCK_WR, sec);
}
BOOL nic_block_read(spp_sec_tp* sec)
{
    return zor_ep_nic_combinationread(ZOR_EP_CMD_BLOCK_RD, sec);
}

// Steps 1 to 4: the scratch registers. Returns the number of mismatches.
int register_passes(const LinkTest& t)
{
    zor_ep_glb_printf("Test %s read/write to probe register/memory ,please wait .......\n", t.name);
    zor_ep_glb_puts("It will last for almost 1-3 seconds.");
    (void)t.wr_reg(ZOR_EP_PREG_CHANNEL, 0);
    (void)t.wr_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PROBE);
    (void)t.wr_reg(ZOR_EP_PREG_RST, 0);
    // The scan write buffer serves as scratch.
    unsigned int v = 0x66;
    (void)t.wr_reg(ZOR_EP_PREG_WR_BUF12, v);
    int bad = 0;
    for (int pass = 0; pass < 20; ++pass, ++v) {
        (void)t.wr_reg(ZOR_EP_PREG_WR_BUF11, v);
        if (t.rd_reg(ZOR_EP_PREG_WR_BUF11) == (v & 0xFF)) continue;
        ++bad;
        (void)t.rd_reg(ZOR_EP_PREG_WR_BUF11);
        (void)t.rd_reg(ZOR_EP_PREG_WR_BUF12);
        zor_ep_glb_printf("Test %s read/write probe register failed!\n", t.name);
        zor_ep_glb_printf("Please check %s connection or if %s driver installed successfully!\n",
                          t.name, t.name);
        zor_ep_glb_puts("Please check if the reset signal of probe was driven high !");
        if (std::strcmp(t.name, "USB") == 0) return bad;  // the USB test stops here
    }
    zor_ep_glb_printf("Test %s read/write probe register success!\n", t.name);
    return bad;
}

}  // namespace

std::vector<unsigned int> zor_ep_probe_test_pattern(unsigned int n)
{
    std::vector<unsigned int> w(n, 0);
    for (unsigned int i = 11; i < n; ++i) w[i] = i + 0x12334455u;
    for (unsigned int j = 1; 32 * j < n; ++j) w[32 * j] = j + 0x1001u;
    if (n > 0) w[n - 1] = 0x87654321u;
    static const unsigned int head[11] = {0x33445566u, 0,           0x34567800u, 0x45678000u,
                                          0xFF345678u, 0xF2345678u, 0xFFF45678u, 0xFFFF5678u,
                                          0x0000FFFFu, 0xFFFFFFFFu, 0x11111111u};
    for (unsigned int i = 0; i < 11 && i < n; ++i) w[i] = head[i];
    return w;
}

BOOL zor_ep_usb_mem_test(void)
{
    const LinkTest t = {"USB",          zor_ep_usb_wr_reg,     zor_ep_usb_rd_reg,   usb_block_write,
                        usb_block_read, ZOR_EP_USB_TEST_WORDS, ZOR_EP_PMEM_USB_TEST};
    if (register_passes(t) != 0) return zor_ep_glb_exit(0);
    std::vector<unsigned int> w = zor_ep_probe_test_pattern(t.words);
    std::vector<unsigned int> back(t.words, 0);
    spp_sec_tp wr = {t.addr, w.data(), t.words, 1};
    spp_sec_tp rd = {t.addr, back.data(), t.words, 0};
    (void)t.block_write(&wr);
    (void)t.block_read(&rd);
    for (unsigned int i = 0; i < t.words; ++i) {
        if (back[i] == w[i]) continue;
        zor_ep_glb_printf("i = %d,write 0x%x to memory ,but read 0x%x back;\n", (int)i, w[i],
                          back[i]);
        (void)t.block_read(&rd);
        zor_ep_probe_log(
            "Test USB read/write probe memory failed,please check USB connection or USB driver!\n");
        zor_ep_probe_log("Maybe there is another zor_probe_driver running!\n");
        return zor_ep_glb_exit(0);
    }
    zor_ep_glb_puts("Test USB read/write to probe register/memory success!");
    return 1;
}

BOOL zor_ep_nic_mem_test(void)
{
    const LinkTest t = {
        "nic",          zor_ep_nic_wr_reg,     zor_ep_nic_rd_reg,      nic_block_write,
        nic_block_read, ZOR_EP_NIC_TEST_WORDS, ZOR_EP_PMEM_DATA_WINDOW};
    (void)register_passes(t);
    std::vector<unsigned int> w = zor_ep_probe_test_pattern(t.words);
    std::vector<unsigned int> back(t.words, 0);
    spp_sec_tp wr = {t.addr, w.data(), t.words, 1};
    spp_sec_tp rd = {t.addr, back.data(), t.words, 0};
    (void)t.block_write(&wr);
    (void)t.block_read(&rd);
    bool all = true;
    for (unsigned int i = 0; i < t.words; ++i) {
        if (back[i] == w[i]) continue;
        all = false;
        zor_ep_glb_printf("i = %d,write 0x%x to memory ,but read 0x%x back;\n", (int)i, w[i],
                          back[i]);
        zor_ep_probe_log(
            "Test nic read/write probe memory failed,please check nic connection or nic driver!\n");
        zor_ep_probe_log("Maybe there is another zor_probe_driver running!\n");
    }
    zor_ep_glb_puts(all ? "Test nic read/write to probe memory success!"
                        : "Test nic read/write to probe memory failed!");
    return 1;
}

BOOL zor_ep_probe_mem_test_polling_en(int tap, int pass)
{
    const unsigned int r = (unsigned int)pass;
    unsigned int w[4] = {r + 1, r + 0x43129834u, r + 0xABCD0000u, r + 0xEF00FFFFu};
    spp_sec_tp wr = {ZOR_EP_PMEM_MAILBOX, w, 4, 1};
    for (int i = 0; i < 4; ++i) (void)zor_ep_pc_dr_wr_addr_inc(&wr);
    unsigned int back[4] = {};
    spp_sec_tp rd = {ZOR_EP_PMEM_MAILBOX, back, 4, 0};
    (void)zor_ep_pc_dr_wr_addr_inc(&rd);
    if (std::memcmp(w, back, sizeof w) != 0) {
        zor_ep_glb_puts("Write/read probe memory check error!");
        return zor_ep_glb_exit(0);
    }
    zor_ep_glb_printf("pass tap%d, %d!\n", tap, pass);
    return 1;
}

// ---- target tests -------------------------------------------------------------------------------

namespace {

// A GDB memory request built here: the text from the start of the buffer, the reply area
// after the largest request ("M", 8 digits, ",", 5 digits, ":", two digits per byte).
constexpr int kRequestArea = 16 + 2 * 0x10000;

struct Request {
    std::vector<char> buf = std::vector<char>(kRequestArea + ZOR_EP_GDB_REPLY_AREA, 0);
    gdb_cmd req = {};

    char* reply() { return buf.data() + kRequestArea; }
    // Builds "<op><addr:8>,<len>[:data]" and hands it to the dispatch layer.
    BOOL send(char op, unsigned int addr, unsigned int len, bool five_digits,
              const std::string& data = std::string())
    {
        req = gdb_cmd{};
        req.rec_buf = buf.data();
        req.send_buf = reply();
        int n = five_digits ? std::snprintf(buf.data(), 32, "%c%08x,%05x", op, addr, len & 0xFFFFF)
                            : std::snprintf(buf.data(), 32, "%c%08x,%x", op, addr, len);
        req.data_loc = n + (data.empty() ? 0 : 1);
        if (!data.empty()) {
            buf[(size_t)n++] = ':';
            std::memcpy(buf.data() + n, data.data(), data.size());
            n += (int)data.size();
        }
        buf[(size_t)n] = '\0';
        req.rec_len = n;
        req.addr_base = req.addr_ori = addr;
        req.data_len = (int)len;
        reply()[0] = '\0';
        return op == 'M' ? zor_ep_dbg_up_m(&req) : zor_ep_dbg_m(&req);
    }
    // A write was carried out: handled and answered "OK".
    bool wrote() const { return req.send_len >= 2 && std::strncmp(req.send_buf, "OK", 2) == 0; }
    // A read of `bytes` bytes was answered with as many hex digit pairs.
    bool read(unsigned int bytes) const
    {
        if (req.send_len < (int)(2 * bytes)) return false;
        for (unsigned int i = 0; i < 2 * bytes; ++i)
            if (zor_ep_from_hex((unsigned char)req.send_buf[i]) == 255) return false;
        return true;
    }
    // `digits` hex digits of the reply from `at`, most significant first.
    unsigned int value(unsigned int at, unsigned int digits) const
    {
        unsigned int v = 0;
        for (unsigned int i = 0; i < digits; ++i)
            v = (v << 4) | zor_ep_from_hex((unsigned char)req.send_buf[at + i]);
        return v;
    }
};

Request& request()
{
    static Request r;
    return r;
}

std::string hex8(unsigned int v)
{
    char t[9];
    zor_ep_reg2buf(v, t);
    return std::string(t, 8);
}

// A word as the range scan lays it into a request: the bytes in the order opposite to the
// target's byte order.
std::string scan_word(unsigned int v, BOOL big_endian)
{
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    char t[8];
    zor_ep_char2ascii(b, t, big_endian);
    return std::string(t, 8);
}

unsigned int scan_value(const Request& r, unsigned int word, BOOL big_endian)
{
    unsigned int v = r.value(8 * word, 8);
    return big_endian ? zor_ep_big2little(v) : v;
}

// Reads `bytes` at addr; the reply's value (most significant digit first), 0 on failure.
unsigned int read_lane(unsigned int addr, unsigned int bytes)
{
    Request& r = request();
    (void)r.send('m', addr, bytes, false);
    return r.read(bytes) ? r.value(0, 2 * bytes) : 0;
}

}  // namespace

BOOL zor_ep_probe_test_mem_wr(unsigned int addr, unsigned int value)
{
    (void)request().send('M', addr, 4, false, hex8(value));
    return 1;
}

unsigned int zor_ep_probe_test_mem_rd(unsigned int addr)
{
    Request& r = request();
    (void)r.send('m', addr, 4, false);
    return r.read(4) ? zor_ep_buf2reg(r.req.send_buf) : 0;
}

BOOL zor_ep_probe_test_mem_partial_write(unsigned int addr)
{
    const BOOL be = zor_ep_cur().ejtag_endian;
    auto word_at = [&] {
        unsigned int v = zor_ep_probe_test_mem_rd(addr);
        return be ? v : zor_ep_big2little(v);
    };
    for (unsigned int i = 0; i < 4; ++i) {
        (void)zor_ep_probe_test_mem_wr(addr, 0x55555555u);
        (void)request().send('M', addr + i, 1, false, "FF");
        const unsigned int got = word_at();
        const unsigned int shift = be ? 8 * (3 - i) : 8 * i;
        const unsigned int want = (0x55555555u & ~(0xFFu << shift)) | (0xFFu << shift);
        if (got != want) {
            zor_ep_glb_printf(
                be ? "Partial write failed at address 0x%x, value should be 0x%x, NOT 0x%x .\n"
                   : "Partial write failed at address 0x%x, value should be 0x%x, NOT 0x%x. \n ",
                addr, want, got);
            return 0;
        }
        zor_ep_glb_printf("Partial write Byte in 0x%x OK \n ", addr + i);
    }
    for (unsigned int i = 0; i < 2; ++i) {
        (void)zor_ep_probe_test_mem_wr(addr, 0x55555555u);
        (void)request().send('M', addr + 2 * i, 2, false, "FFFF");
        const unsigned int got = word_at();
        const unsigned int shift = be ? 16 * (1 - i) : 16 * i;
        const unsigned int want = (0x55555555u & ~(0xFFFFu << shift)) | (0xFFFFu << shift);
        if (got != want) {
            char line[128];
            std::snprintf(
                line, sizeof line,
                "Partial write failed at address 0x%x, value should be 0x%x, NOT 0x%x . \n", addr,
                want, got);
            char log[128];
            std::snprintf(log, sizeof log,
                          be ? "Partial write failed at address 0x%x, value should be 0x%x, NOT "
                               "0x%x. \n "
                             : "Partial write failed at address 0x%x, value should be 0x%x, NOT "
                               "0x%x . \n",
                          addr, want, got);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s", line);
            zor_ep_probe_log(log);
            return 0;
        }
        zor_ep_glb_printf(" Partial write half word in 0x%x OK \n", addr + 2 * i);
    }
    return 1;
}

BOOL zor_ep_probe_test_mem_partial_read(unsigned int addr)
{
    const BOOL be = zor_ep_cur().ejtag_endian;
    const unsigned int word = 0x11223344u;
    (void)zor_ep_probe_test_mem_wr(addr, be ? word : zor_ep_big2little(word));
    for (unsigned int i = 0; i < 4; ++i) {
        const unsigned int got = read_lane(be ? addr + 3 - i : addr + i, 1);
        const unsigned int want = (word >> (8 * i)) & 0xFF;
        if (got != want) {
            zor_ep_glb_printf(
                "Partial read failed at address 0x%x, value should be 0x%x, NOT 0x%x .\n", addr + i,
                want, got);
            return 0;
        }
        zor_ep_glb_printf(" Partial read Byte in 0x%x OK \n", addr + i);
    }
    for (unsigned int i = 0; i < 2; ++i) {
        unsigned int got = read_lane(be ? addr + 2 - 2 * i : addr + 2 * i, 2);
        if (!be) got = ((got & 0xFF) << 8) | (got >> 8);  // the two bytes in memory order
        const unsigned int want = (word >> (16 * i)) & 0xFFFF;
        if (got != want) {
            char line[128];
            std::snprintf(
                line, sizeof line,
                "Partial read failed at address 0x%x, value should be 0x%x, NOT 0x%x . \n",
                addr + 2 * i, want, got);
            char log[128];
            std::snprintf(log, sizeof log,
                          be ? "Partial read failed at address 0x%x, value should be 0x%x, NOT "
                               "0x%x . \n"
                             : "Partial read failed at address 0x%x, value should be 0x%x, NOT "
                               "0x%x. \n ",
                          addr + 2 * i, want, got);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s", line);
            zor_ep_probe_log(log);
            return 0;
        }
        zor_ep_glb_printf("Partial read half word in 0x%x OK \n ", addr + 2 * i);
    }
    return 1;
}

BOOL zor_ep_probe_test_mem_scan(unsigned int start, unsigned int end, unsigned int pattern,
                                int mode)
{
    const BOOL be = zor_ep_cur().ejtag_endian;
    unsigned int block = zor_ep_cur().dbg_xm_max_size & ~3u;
    if (block < 4) block = 4;
    if (block > 0xFFC0) block = 0xFFC0;
    auto expect = [&](unsigned int at) { return pattern ? pattern : at; };
    Request& r = request();

    // A failed compare: the line, and the end of the program unless ERROR_NO_EXIT.
    auto differs = [&](unsigned int at, unsigned int got, bool remainder) {
        zor_ep_glb_printf(remainder ? "Full memory test failed at address 0x%x = 0x%x ,0x%x or "
                                      "0x%x(for set pattern) expected!!!\n"
                                    : "Full memory test failed at address 0x%x ,value = 0x%x , "
                                      "0x%x (0x%x if pattern) expected!!!\n",
                          at, got, at, pattern);
        if (!zor_ep_cur().error_no_exit) (void)zor_ep_glb_exit(0);
    };

    // One block (or the remainder) written and read back. Returns false when a request of a
    // block failed; a failed request of the remainder is not reported. A remainder that ends
    // inside a word writes only its own bytes of that word (the bytes the word would have in
    // memory), so nothing past the end of the range is touched.
    auto pass = [&](unsigned int x, unsigned int bytes, bool remainder) -> bool {
        const unsigned int words = bytes / 4;
        const unsigned int tail = bytes % 4;
        if (words > 0) {
            std::string data;
            data.reserve(8 * words);
            for (unsigned int i = 0; i < words; ++i) data += scan_word(expect(x + 4 * i), be);
            (void)r.send('M', x, 4 * words, true, data);
            if (!r.wrote()) return remainder;
            (void)r.send('m', x, 4 * words, true);
            if (!r.read(4 * words)) return remainder;
            for (unsigned int i = 0; i < words; ++i) {
                const unsigned int at = x + 4 * i;
                const unsigned int got = scan_value(r, i, be);
                if (got != expect(at)) differs(at, got, remainder);
            }
        }
        if (tail > 0) {
            const unsigned int at = x + 4 * words;
            const std::string part = scan_word(expect(at), be).substr(0, 2 * tail);
            (void)r.send('M', at, tail, true, part);
            if (!r.wrote()) return remainder;
            (void)r.send('m', at, tail, true);
            if (!r.read(tail)) return remainder;
            const unsigned int got = r.value(0, 2 * tail);
            if (got != std::stoul(part, nullptr, 16)) differs(at, got, remainder);
        }
        return true;
    };

    unsigned int x = start;
    while (end > x && end - x >= block) {
        if (!pass(x, block, false)) return 0;
        zor_ep_glb_printf("Scan memeory 0x%x- 0x%x OK .\n", x, x + block);
        x += block;
    }
    if (end > x) {
        const unsigned int rest = end - x;
        (void)pass(x, rest, true);
        zor_ep_glb_printf("Scan memeory 0x%x- 0x%x OK .\n", x, x + rest);
    }
    if (mode != 7) return 1;

    zor_ep_glb_puts("\nRe-scan the whole range memory!");
    unsigned int diff = 0;
    x = start;
    while (end > x) {
        const unsigned int bytes = end - x >= block ? block : end - x;
        const unsigned int words = bytes / 4;
        const unsigned int tail = bytes % 4;
        // Whether each word (and a last partial word) of the piece still holds its value.
        std::vector<bool> same;
        if (words > 0) {
            (void)r.send('m', x, 4 * words, true);
            if (r.read(4 * words))
                for (unsigned int i = 0; i < words; ++i)
                    same.push_back(scan_value(r, i, be) == expect(x + 4 * i));
        }
        if (tail > 0) {
            const unsigned int at = x + 4 * words;
            const std::string part = scan_word(expect(at), be).substr(0, 2 * tail);
            (void)r.send('m', at, tail, true);
            if (r.read(tail)) same.push_back(r.value(0, 2 * tail) == std::stoul(part, nullptr, 16));
        }
        for (size_t i = 0; i < same.size(); ++i) {
            const unsigned int len = i < words ? 4 : tail;
            if (!same[i]) {
                diff += len;
            } else if (diff != 0) {
                zor_ep_glb_printf("May Overlap at address 0x%08x - 0x%08x!\n", end - diff, end);
                return 1;
            }
        }
        zor_ep_glb_printf("Re-Scan memeory 0x%x- 0x%x OK .\n", x, x + bytes);
        x += bytes;
    }
    zor_ep_glb_printf("\nRScan memeory 0x%x- 0x%x OK .\n", start, end);
    return 1;
}
