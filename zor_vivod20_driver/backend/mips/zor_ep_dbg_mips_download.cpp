// GDB downloads into a MIPS slot: the collection rule and the fast load (see
// zor_ep_dbg_mips_download.h).
#include "zor_ep_dbg_mips_download.h"

#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

using namespace zor_ep_mips_mem;

namespace {

// Room the handler's reply and the packet framing take beside a run's payload.
constexpr long kPacketSlack = 1470;
constexpr unsigned int kFastLoadSleepMs = 2;
constexpr unsigned char kEscape = 0x7D;
// The data window reaches to the end of probe memory.
constexpr unsigned int kWindowWords = (0xFF300000u - ZOR_EP_PMEM_DATA_WINDOW) / 4u;

// Where a packet's payload of `data_len` bytes ends in its text, or -1 when the text holds
// fewer bytes (or, for "M", anything but hex digits). An "X" payload is still escaped here: the
// run keeps it as it came and the writer undoes the escapes once.
int payload_end(const gdb_cmd* req)
{
    if (req->data_loc < 0 || req->data_loc > req->rec_len) return -1;
    const char* t = req->rec_buf;
    if (t[0] == 'X') {
        int r = req->data_loc;
        for (int decoded = 0; decoded < req->data_len; ++decoded) {
            if (r >= req->rec_len) return -1;
            if (static_cast<unsigned char>(t[r]) == kEscape) ++r;
            if (r >= req->rec_len) return -1;
            ++r;
        }
        return r;
    }
    const long need = 2L * req->data_len;
    if (req->rec_len - req->data_loc < need) return -1;
    for (long i = 0; i < need; ++i)
        if (!zor_ep_is_hex(t[req->data_loc + i])) return -1;
    return static_cast<int>(req->data_loc + need);
}

// Writes the open run out; FALSE when its write failed.
bool flush_run(zor_ep_conf& c)
{
    if (c.normal_memory_mode) (void)zor_ep_probe_write(ZOR_EP_PMEM_MODE_WORD, 1);
    const BOOL ok = zor_ep_dbg_wr_data2memory();
    (void)zor_ep_probe_write(ZOR_EP_PMEM_MODE_WORD, 0);
    return ok != 0;
}

// A run too big for the data window goes through the plain handler write instead.
BOOL plain_write(gdb_cmd* req)
{
    return req->rec_buf[0] == 'X' ? zor_ep_dbg_mips_up_x(req) : zor_ep_dbg_mips_up_m(req);
}

// Where the last write that went out on its own ended, per slot: a packet that continues it
// is the second of a run (a load, a restore), and from it on the run is gathered.
struct lone_end {
    bool set = false;
    char kind = 0;
    unsigned int next = 0;
};
lone_end lone[4];

lone_end& lone_of_slot()
{
    static lone_end none;
    none = lone_end{};
    return (acc_num >= 0 && acc_num < 4) ? lone[acc_num] : none;
}

// Writes the packet now, answered from the write's result; remembers where it ended.
BOOL write_alone(gdb_cmd* req, unsigned int asked, lone_end& last)
{
    const unsigned int next =
        static_cast<unsigned int>(req->addr_base) + static_cast<unsigned int>(req->data_len);
    const char kind = req->rec_buf[0];
    req->addr_base = asked;  // the write parses and remaps the packet again
    req->send_len = 0;
    const BOOL done = plain_write(req);
    if (req->send_len <= 0) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    const bool ok = done && req->send_buf[0] == 'O';
    last = lone_end{ok, kind, next};
    return 0;
}

}  // namespace

// ---- the flush rule ---------------------------------------------------------------------------

bool zor_ep_dbg_mips_probe_mips_capable(const zor_ep_mips_flush_facts& f)
{
    return f.fpga_ver <= 31 || (f.fpga_ver >= 48 && f.mips_slot);
}

bool zor_ep_dbg_mips_flush_due(const zor_ep_mips_flush_facts& f, long gathered, long len)
{
    const long s = gathered + len + kPacketSlack;
    const long m = static_cast<long>(f.max);
    const bool capable = zor_ep_dbg_mips_probe_mips_capable(f);
    if (f.dma) return s > (capable ? m : 4 * m);
    // Divider codes: 16 MHz / (code + 1), and 0x80 for 32 MHz, the fastest clock.
    if (f.tck == 0 || f.tck == 0x80)
        return s > ((f.ejtag_ver < 0x20000000u || capable) ? m : 4 * m);
    if (f.tck == 1) return s > (capable ? m : 4 * m);
    // Codes between the listed ones go with the next slower clock.
    if (f.tck <= 3) return s > m / 8;
    if (f.tck <= 127) return s > m / 16;
    return gathered > 0;
}

zor_ep_mips_flush_facts zor_ep_dbg_mips_flush_facts_now(void)
{
    const zor_ep_conf& c = cur();
    return zor_ep_mips_flush_facts{c.dma_sup,
                                   static_cast<unsigned int>(config[0].tck_freq),
                                   config[0].fpga_ver,
                                   zor_ep_dbg_cpu_type_is_mips(),
                                   static_cast<unsigned int>(c.ejtag_ver),
                                   c.dbg_xm_max_size};
}

// ---- the collection entry ---------------------------------------------------------------------

BOOL zor_ep_dbg_fast_download_mips(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    // A refused packet keeps its "E01": the GDB server answers "OK" only for a packet taken.
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    if (!zor_ep_dbg_get_packet_len(req)) {
        zor_ep_glb_puts("Please Check the Command Format!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    const auto asked = static_cast<unsigned int>(req->addr_base);
    if (!zor_ep_dbg_addr_invalid(asked)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    // The run holds exactly the bytes the length promises: a short payload is refused, and
    // whatever follows the promised bytes stays out of the run.
    const int end = payload_end(req);
    if (end < 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    req->rec_len = end;
    req->addr_base = zor_ep_dbg_remap_addr(asked);
    // A gathered packet is answered "OK" before it is written, so a write that the memory
    // control refuses is refused here, as the write itself would be.
    if (!zor_ep_dbg_mips_addr_wr(
            zor_ep_dbg_mips_tlb_trans(static_cast<unsigned int>(req->addr_base)))) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    // A run written out since the last packet failed: this packet answers for it.
    if (zor_ep_dbg_take_run_failure()) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    // An empty packet (GDB's probe for "X") has nothing to add; it must not open a run at its
    // own address either.
    if (req->data_len == 0) return 1;

    dbg_load_mem_str& d = c.dbg_load_mem;
    lone_end& last = lone_of_slot();
    const char kind = req->rec_buf[0];
    const bool open = d.collect_flag && d.data_buf != nullptr;
    // A packet that continues the write before it belongs to a run; any other is on its own.
    bool in_run =
        last.set && last.kind == kind && last.next == static_cast<unsigned int>(req->addr_base);
    last.set = false;
    if (open) {
        const unsigned long long next = d.addr_base + static_cast<unsigned>(d.data_total_num);
        // A run is one range in one payload form ("M" hex, "X" binary).
        in_run = req->addr_base == static_cast<unsigned int>(next) && d.data_buf[0] == kind;
        if (!in_run || zor_ep_dbg_mips_flush_due(zor_ep_dbg_mips_flush_facts_now(),
                                                 d.data_total_num, req->data_len)) {
            // This packet closes the run: it answers for the run's write.
            if (!flush_run(c)) {
                (void)zor_ep_dbg_take_run_failure();
                zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
                return 0;
            }
        }
    }
    // The handler of a running core cannot write: refused before anything is gathered (a
    // slot with DMA writes at once).
    const bool runs = zor_ep_dbg_mips_core_runs();
    if (runs && !c.dma_sup) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    // A write on its own, and any write to a running core's memory by DMA, goes out now and
    // is answered from its result: "OK" is never said for bytes that may fail to be written.
    if (runs || !in_run) return write_alone(req, asked, last);
    if (!zor_ep_dbg_dma_collect_data(req) || !cur().dbg_load_mem.collect_flag) {
        (void)zor_ep_dbg_take_run_failure();  // answered here
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 0;
    }
    ++cur().dbg_load_mem.packet_num;
    const dbg_load_mem_str& run = cur().dbg_load_mem;
    last = lone_end{
        true, kind,
        static_cast<unsigned int>(run.addr_base) + static_cast<unsigned int>(run.data_total_num)};
    return 1;
}

// ---- the fast load ----------------------------------------------------------------------------

std::vector<unsigned int> zor_ep_dbg_mips_fast_load_words(unsigned int addr, const unsigned char* b,
                                                          unsigned int n, BOOL big_endian)
{
    std::vector<unsigned int> w;
    w.reserve(n / 4 + 2);
    unsigned int i = 0;
    auto shifted = [&](unsigned int count) {
        unsigned int v = 0;
        for (unsigned int k = 0; k < count; ++k) v = (v << 8) | b[i++];
        w.push_back(v);
    };
    if ((addr & 3u) != 0) shifted(std::min(4u - (addr & 3u), n));
    for (; n - i >= 4; i += 4) {
        const unsigned int v = be_word(b + i);
        w.push_back(big_endian ? v : zor_ep_big2little(v));
    }
    if (i < n) shifted(n - i);
    return w;
}

BOOL zor_ep_dbg_mips_fast_wr_mem(gdb_cmd* req)
{
    if (!payload_complete(req)) return 0;
    const auto n = static_cast<unsigned int>(req->data_len);
    std::vector<unsigned char> bytes(n);
    take_bytes(req, bytes.data(), n);
    const auto addr = static_cast<unsigned int>(req->addr_base);
    std::vector<unsigned int> words =
        zor_ep_dbg_mips_fast_load_words(addr, bytes.data(), n, cur().ejtag_endian);
    if (!words.empty()) {
        spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words.data(), static_cast<unsigned>(words.size()),
                       TRUE};
        (void)zor_ep_probe_wr_addr_inc(&sec);
    }
    const zor_ep_mips_word post[] = {
        {ZOR_EP_PMEM_COUNT_WORD, n},
        {ZOR_EP_PMEM_ADDR_WORD, addr},
        {ZOR_EP_PMEM_OPTION_WORD, ZOR_EP_MIPS_OPT_PLAIN},
    };
    (void)zor_ep_dbg_mips_post_words(post, 3, ZOR_EP_MIPS_CMD_FILL);
    return 1;
}

BOOL zor_ep_dbg_mips_fast_load(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (zor_ep_dbg_mips_mem_acc_mode(req) == -1) return 1;
    const auto addr = static_cast<unsigned int>(req->addr_base);
    if (!zor_ep_dbg_mips_addr_wr(zor_ep_dbg_mips_tlb_trans(addr))) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (req->data_len <= 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (static_cast<unsigned int>(req->data_len) / 4u + 2u > kWindowWords) return plain_write(req);

    const BOOL dma = c.dma_sup;
    c.dma_sup = 0;
    if (!zor_ep_dbg_mips_fast_wr_mem(req)) {
        c.dma_sup = dma;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    const long limit = 4 * TM_OUT_MAX;
    long count = 0;
    while (count < limit && !done_now()) {
        ++count;
        if (zor_ep_dbg_mips_reset_seen(count, ZOR_EP_MIPS_RESET_CHECK_PAUSED)) count = limit;
        zor_ep_glb_sleep(kFastLoadSleepMs);
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    cur().dma_sup = dma;

    const zor_ep_mips_wait w = zor_ep_dbg_mips_tm_out_state(ZOR_EP_MIPS_CMD_FILL, count / 4, addr);
    if (w == ZOR_EP_MIPS_NOT_IN_DEBUG) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (w != ZOR_EP_MIPS_ANSWERED) return 0;
    if (!zor_ep_dbg_mips_chk_dreg_err()) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}
