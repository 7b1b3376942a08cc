// Fuzz target: the request parsers of the debug dispatch layer (address and length of "m",
// "M", "X", "c", "s"; the breakpoint packets with their options; "qCRC"), the one bound on read
// replies and the read replies it guards, the memory-access decision of MIPS slots and the
// download collection, each on requests the way a back-end hands them over.
//
// Input: two bytes of slot settings, then requests separated by "\n".
//   byte 0  bit 0: a MIPS slot (else ARM)       bit 1: AArch64 at the current exception level
//           bit 2: big-endian target             bits 3-4: block size (dbg_xm_max_size)
//           bit 5: "M"/"X" payloads are collected as a download
//           bit 6: EJTAG DMA (dma_sup)           bit 7: the target-side loader (fast_load_en)
//   byte 1  bits 0-2: the core code              bit 3: TCK enabled
//           bit 4: dma_control   bit 5: all_dma   bit 6: dma_disable   bit 7: dejagnu_test
// Each request lies in a buffer of exactly its length, with no terminating zero, so that a
// parser that reads past the text is seen. Every parser reads every request.
// Rules checked: a parser's fields are in range and its end position within the text and one
// byte past it; a failed breakpoint parse leaves no option claimed; the bound is exact; a read
// reply of a request within the bound (rendered up to three parts, at most 64 KB and a bit)
// fills exactly its digits with the target's bytes in order, in parts of the block size, whatever
// the byte order or alignment; the access decision
// is one of its three answers and leaves a reply when it answers itself; every run the download
// collection writes out names the address of its first request and the total length of its
// requests in a header the "M" parser reads back, followed by exactly the payloads collected.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"

using namespace zor_fuzz;

namespace {

// ---- the target behind the probe: memory, the debug handler's mailbox and its data window ----

unsigned char target_byte(uint32_t addr)
{
    return static_cast<unsigned char>(addr * 7u + (addr >> 8) + 1u);
}

constexpr unsigned kWindowWords = 16385;
std::vector<uint32_t> window(kWindowWords);
uint32_t mailbox_count = 0, mailbox_addr = 0;
unsigned long parts_posted = 0;

// The handler's side of a read part: `count` words from the word address into the window,
// each in the target's byte order.
void handler_serves()
{
    ZOR_FUZZ_CHECK(mailbox_count <= kWindowWords);
    const bool big = zor_ep_cur().ejtag_endian != 0;
    for (uint32_t w = 0; w < mailbox_count; ++w) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            const uint32_t byte = target_byte(mailbox_addr + 4 * w + b);
            v |= big ? byte << (24 - 8 * b) : byte << (8 * b);
        }
        window[w] = v;
    }
}

uint32_t probe_word(unsigned int addr)
{
    if (addr >= ZOR_EP_PMEM_DATA_WINDOW && addr < ZOR_EP_PMEM_DATA_WINDOW + 4 * kWindowWords)
        return window[(addr - ZOR_EP_PMEM_DATA_WINDOW) / 4];
    if (addr == ZOR_EP_PMEM_COUNT_WORD) return mailbox_count;
    if (addr == ZOR_EP_PMEM_ADDR_WORD) return mailbox_addr;
    return 0;
}

void probe_store(unsigned int addr, unsigned int value)
{
    if (addr == ZOR_EP_PMEM_COUNT_WORD) mailbox_count = value;
    if (addr == ZOR_EP_PMEM_ADDR_WORD) mailbox_addr = value;
}

BOOL link_sec(spp_sec_tp* sec)
{
    for (unsigned int i = 0; i < sec->size; ++i) {
        const unsigned int a = sec->probe_addr + 4 * i;
        if (sec->write)
            probe_store(a, sec->addr_src[i]);
        else
            sec->addr_src[i] = probe_word(a);
    }
    return 1;
}

BOOL link_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
{
    probe_store(a1, v1);
    probe_store(a2, v2);
    if (a1 == ZOR_EP_PMEM_COUNT_WORD && a2 == ZOR_EP_PMEM_ADDR_WORD) {
        ++parts_posted;
        handler_serves();
    }
    return 1;
}

zor_ep_link_ops probe_link;

// ---- a back-end whose write entries check each run the collection writes out ----

struct run_expect {
    unsigned long long payload = 0;  // payload bytes collected since the last run went out
    unsigned long long total = 0;    // their requests' lengths
    unsigned long long addr = 0;     // the run's first address
    bool open = false;
    unsigned long runs = 0;
};
run_expect run;

BOOL check_run(gdb_cmd* w)
{
    ZOR_FUZZ_CHECK(run.open);
    ZOR_FUZZ_CHECK(w->rec_buf != nullptr && w->rec_len >= w->data_loc);
    ZOR_FUZZ_CHECK(w->rec_buf[w->rec_len] == '\0');
    const zor_ep_conf& c = zor_ep_cur();
    const bool wide = c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
    ZOR_FUZZ_CHECK(w->data_loc == (wide ? 27 : 19));
    ZOR_FUZZ_CHECK(w->rec_buf[0] == 'M' || w->rec_buf[0] == 'X');
    ZOR_FUZZ_CHECK(static_cast<unsigned long long>(w->rec_len - w->data_loc) == run.payload);
    ZOR_FUZZ_CHECK(static_cast<unsigned long long>(w->data_len) == run.total);

    // The header reads back as an "M" request of the run's address and total length.
    std::string header(w->rec_buf, static_cast<size_t>(w->data_loc));
    header[0] = 'M';
    gdb_cmd back{};
    back.rec_buf = header.data();
    back.rec_len = static_cast<int>(header.size());
    const BOOL mips = zor_ep_cur().is_mips;
    zor_ep_cur().is_mips = FALSE;  // the header's address is the run's, whatever its width
    const BOOL ok = zor_ep_dbg_get_packet_len(&back);
    zor_ep_cur().is_mips = mips;
    ZOR_FUZZ_CHECK(ok);
    ZOR_FUZZ_CHECK(back.addr_base == (wide ? run.addr : (run.addr & 0xFFFFFFFFull)));
    ZOR_FUZZ_CHECK(run.total <= 0x0FFFFFFF && back.data_len == static_cast<int>(run.total));
    ZOR_FUZZ_CHECK(back.data_loc == w->data_loc);

    run = run_expect{0, 0, 0, false, run.runs + 1};
    zor_ep_dbg_mes(w, ZOR_EP_REPLY_OK);
    return 1;
}

zor_ep_backend_ops backend;

// ---- the requests ----

struct request {
    std::unique_ptr<char[]> text;  // exactly the request's bytes
    char reply[64];
    gdb_cmd g{};

    explicit request(const std::string& t) : text(new char[t.size() + 1])
    {
        // One byte more than the text, so that an empty request still has a buffer; it is not
        // part of the text and holds no terminator.
        std::memcpy(text.get(), t.data(), t.size());
        text[t.size()] = '~';
        fresh(static_cast<int>(t.size()));
    }
    void fresh(int len)
    {
        g = gdb_cmd{};
        g.rec_buf = text.get();
        g.rec_len = len;
        g.send_buf = reply;
        g.send_len = -7;
        g.data_loc = -9;
        std::memset(reply, 0, sizeof reply);
    }
};

// A read of data_len bytes at addr_base, as a back-end serves a parsed "m" within the bound:
// every part posted to the handler and rendered into a reply area of exactly the reply's size.
void check_read_reply(const gdb_cmd& parsed)
{
    const int len = parsed.data_len;
    std::unique_ptr<char[]> reply(new char[2 * static_cast<size_t>(len) + 1]);
    gdb_cmd r{};
    r.addr_base = parsed.addr_base;
    r.data_len = r.data_cun = len;
    r.send_buf = reply.get();
    const unsigned int max = std::max(4u, zor_ep_cur().dbg_xm_max_size);
    const unsigned long parts = len == 0 ? 1 : (static_cast<unsigned long>(len) + max - 1) / max;
    const unsigned long posted_before = parts_posted;

    zor_ep_dbg_set_rd_mem(&r);
    unsigned long rounds = 1;
    while (!zor_ep_dbg_rd_mem(&r)) ZOR_FUZZ_CHECK(++rounds <= parts);
    ZOR_FUZZ_CHECK(rounds == parts);
    ZOR_FUZZ_CHECK(parts_posted - posted_before == (len == 0 ? 0 : parts));
    ZOR_FUZZ_CHECK(r.send_len == 2 * len);

    static const char digits[] = "0123456789abcdef";
    const auto first = static_cast<uint32_t>(parsed.addr_base);
    for (int i = 0; i < len; ++i) {
        const unsigned char b = target_byte(first + static_cast<uint32_t>(i));
        ZOR_FUZZ_CHECK(reply[2 * i] == digits[b >> 4] && reply[2 * i + 1] == digits[b & 15]);
    }
}

// Parses the request as "m", "M", "X", "c" or "s" do; true when it parsed (q.g holds it).
bool parse_address_length(request& q, char letter)
{
    q.fresh(q.g.rec_len);
    const BOOL ok = zor_ep_dbg_get_packet_len(&q.g);
    const int len = q.g.rec_len;
    if (!ok) {
        // "M" without its ":" or "," tells where it stopped; other failures leave the position.
        ZOR_FUZZ_CHECK(q.g.data_loc == -9 || (q.g.data_loc >= 1 && q.g.data_loc <= len + 1));
        return false;
    }
    ZOR_FUZZ_CHECK(q.g.data_loc >= 2 && q.g.data_loc <= len + 1);
    ZOR_FUZZ_CHECK(q.g.data_len >= 0 && q.g.data_len <= 0x0FFFFFFF);
    ZOR_FUZZ_CHECK(q.g.addr_base == q.g.addr_ori);
    if (zor_ep_cur().is_mips)
        ZOR_FUZZ_CHECK((q.g.addr_base >> 32) == 0 || (q.g.addr_base >> 32) == 0xFFFFFFFFull);

    // The one bound on read replies, against the dispatcher's reply area and a small one.
    for (long area : {static_cast<long>(ZOR_EP_GDB_REPLY_AREA), 64L}) {
        gdb_cmd b = q.g;
        char reply[8] = {};
        b.send_buf = reply;
        b.send_len = -7;
        const bool fits = 2LL * q.g.data_len + 1 <= area;
        ZOR_FUZZ_CHECK(zor_ep_dbg_rd_len_fits(&b, area) == (fits ? TRUE : FALSE));
        ZOR_FUZZ_CHECK(fits ? b.send_len == -7 : (b.send_len == 3 && !std::strcmp(reply, "E01")));
    }
    // Reads of up to three parts and a bit are rendered, at most 64 KB and a bit (a part of the
    // largest block and the next): longer ones take the same steps and would only slow the run.
    const long render_max = std::min(3L * std::max(4u, zor_ep_cur().dbg_xm_max_size) + 8, 0x10100L);
    if (letter == 'm' && zor_ep_dbg_rd_len_fits(&q.g) && q.g.data_len <= render_max)
        check_read_reply(q.g);
    return true;
}

// The payload of a parsed "M" or "X" goes into the download run, as a back-end that collects
// downloads hands it over.
void collect(request& q)
{
    const dbg_load_mem_str& d = zor_ep_cur().dbg_load_mem;
    const unsigned long long payload =
        static_cast<unsigned long long>(std::max(0, q.g.rec_len - q.g.data_loc));
    if (!run.open) run.addr = q.g.addr_base;
    const unsigned long runs_before = run.runs;
    const bool was_open = run.open;
    run.open = true;
    zor_ep_dbg_dma_collect_data(&q.g);
    // A payload that did not fit the open run wrote the run out and opened a new one with it.
    if (run.runs != runs_before) {
        ZOR_FUZZ_CHECK(was_open && run.runs == runs_before + 1);
        run.addr = q.g.addr_base;
        run.open = true;
    }
    run.payload += payload;
    run.total += static_cast<unsigned long long>(q.g.data_len);
    ZOR_FUZZ_CHECK(d.collect_flag && d.data_buf != nullptr);
    ZOR_FUZZ_CHECK(static_cast<unsigned long long>(d.data_offset - d.gdb_dbg.data_loc) ==
                   run.payload);
    ZOR_FUZZ_CHECK(d.data_offset < d.gdb_dbg.send_buf - d.data_buf);
}

void end_run()
{
    if (!zor_ep_cur().dbg_load_mem.collect_flag) return;
    const unsigned long runs_before = run.runs;
    zor_ep_dbg_wr_data2memory();
    const dbg_load_mem_str& d = zor_ep_cur().dbg_load_mem;
    ZOR_FUZZ_CHECK(!d.collect_flag && d.data_buf == nullptr);
    // The run reached a write entry unless the loader path found a window to refuse it.
    ZOR_FUZZ_CHECK(run.runs == runs_before + 1);
}

void parse_breakpoint(request& q)
{
    q.fresh(q.g.rec_len);
    q.g.get_tc = q.g.get_asid = q.g.get_vpe = q.g.get_mask = q.g.get_dbv = TRUE;
    const BOOL ok = zor_ep_dbg_get_zpacket_len(&q.g);
    if (!ok) {
        ZOR_FUZZ_CHECK(!(q.g.get_tc || q.g.get_asid || q.g.get_vpe || q.g.get_mask || q.g.get_dbv));
        return;
    }
    ZOR_FUZZ_CHECK(q.g.data_loc >= 4 && q.g.data_loc <= q.g.rec_len + 1);
    ZOR_FUZZ_CHECK(q.g.get_mask || q.g.mask == ~0ull);
    ZOR_FUZZ_CHECK(q.g.get_dbv || q.g.cvalue == 0);
    ZOR_FUZZ_CHECK(q.g.get_tc || q.g.tc_num == 0);
    ZOR_FUZZ_CHECK(q.g.get_vpe || q.g.vpe_num == 0);
    ZOR_FUZZ_CHECK(q.g.get_asid || q.g.asid == 0);
}

void parse_crc(request& q)
{
    q.fresh(q.g.rec_len);
    if (!zor_ep_dbg_get_qcrc_len(&q.g)) return;
    ZOR_FUZZ_CHECK(q.g.data_loc >= 6 && q.g.data_loc <= q.g.rec_len + 1);
    ZOR_FUZZ_CHECK(q.g.addr_base <= 0xFFFFFFFFull);
}

// How a write request of a MIPS slot reaches memory.
void access_mode(request& q)
{
    q.fresh(q.g.rec_len);
    const int mode = zor_ep_dbg_mem_acc_mode(&q.g);
    ZOR_FUZZ_CHECK(mode >= -1 && mode <= 1);
    if (mode == -1) ZOR_FUZZ_CHECK(q.g.send_len >= 2 && q.g.send_len <= 3);
    if (!zor_ep_cur().is_mips) ZOR_FUZZ_CHECK(mode == 1 && q.g.send_len == -7);
}

constexpr unsigned int kCores[8] = {0x4000, 0x9581, 0x9470, 0x4034, 15, 0xC23, 0x9316, 0xFFFFFFFF};
constexpr unsigned int kBlockSizes[4] = {0xFFC0, 4, 0x40, 0x104};

void set_slot(uint8_t b0, uint8_t b1)
{
    zor_ep_conf& c = config[0];
    c.is_mips = (b0 & 1) ? TRUE : FALSE;
    c.armv8_el_value = 0;
    c.is_armv8_aarch64[0] = (b0 & 2) ? TRUE : FALSE;
    c.ejtag_endian = (b0 & 4) ? TRUE : FALSE;
    c.dbg_xm_max_size = kBlockSizes[(b0 >> 3) & 3];
    c.dma_sup = (b0 & 0x40) ? TRUE : FALSE;
    c.fast_load_en = (b0 & 0x80) ? TRUE : FALSE;
    c.cpu_type = kCores[b1 & 7];
    c.tck_enable = (b1 & 8) ? TRUE : FALSE;
    c.dma_control = (b1 & 0x10) ? TRUE : FALSE;
    c.all_dma = (b1 & 0x20) ? TRUE : FALSE;
    c.dma_disable = (b1 & 0x40) ? TRUE : FALSE;
    c.dejagnu_test = (b1 & 0x80) ? TRUE : FALSE;
    c.if_type = ZOR_EP_IF_USB20;  // the probe link of this target (probe_link)
}

void reset()
{
    reset_slots();
    run = run_expect{};
    mailbox_count = mailbox_addr = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    probe_link = *zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB20);
    probe_link.name = "fuzz probe";
    probe_link.wr_mem = link_sec;
    probe_link.block_read = link_sec;
    probe_link.block_write = link_sec;
    probe_link.mem_wr_2 = link_wr_2;
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB20, &probe_link);
    backend = zor_ep_backend_empty;
    backend.up_m = check_run;
    backend.up_x = check_run;
    backend.fast_load = check_run;
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, &backend);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t b0 = in.byte(), b1 = in.byte();
    reset();
    set_slot(b0, b1);
    const bool downloads = (b0 & 0x20) != 0;
    while (in.left() > 0) {
        request q(in.until('\n'));
        const char letter = q.g.rec_len > 0 ? q.text[0] : 0;
        const bool write = letter == 'M' || letter == 'X';
        if (!write) end_run();  // as the dispatcher does before any other packet
        if (parse_address_length(q, letter) && write && downloads) collect(q);
        parse_breakpoint(q);
        parse_crc(q);
        if (write) access_mode(q);
    }
    end_run();
    reset();
    return 0;
}
