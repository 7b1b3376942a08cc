// Breakpoint lists, download collection and read-reply rendering of the debug dispatch layer.
#include "zor_ep_dbg_mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"

namespace {

constexpr unsigned int HW_CHANNELS = 15;  // size of the channel arrays of the slot record
constexpr int RUN_HEADER_32 = 19;         // "M" 8 digits "," 8 digits ":"
constexpr int RUN_HEADER_64 = 27;         // "M" 16 digits "," 8 digits ":"
constexpr size_t RUN_REPLY_ROOM = 256;    // the write handler's reply, at the block's end
// The longest run the "M" parser reads back from the run's header (from bit 28 up a length
// reads as 0); it also keeps the run's total far from the int's end.
constexpr long long RUN_TOTAL_MAX = 0x0FFFFFFF;

bool slot_aarch64()
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

unsigned int xm_max()
{
    return std::max(4u, zor_ep_cur().dbg_xm_max_size);
}

// ---- synthesised breakpoint requests ------------------------------------------------------

// Feeds "<prefix><address digits><kind>" to a breakpoint entry of the dispatch layer. The
// handlers read the type digit at the second byte and parse from the fourth; their reply and
// result are not looked at.
void send_bp_request(BOOL (*entry)(gdb_cmd*), const char* prefix, unsigned long long addr,
                     bool wide, const char* kind)
{
    char text[32];
    char scratch[256];
    int pos = 0;
    std::memcpy(text, prefix, 3);
    pos += 3;
    if (wide) {
        zor_ep_reg2buf(static_cast<unsigned>(addr >> 32), text + pos);
        pos += 8;
    }
    zor_ep_reg2buf(static_cast<unsigned>(addr), text + pos);
    pos += 8;
    std::memcpy(text + pos, kind, 2);
    pos += 2;
    text[pos] = '\0';

    gdb_cmd req{};
    req.need_ack = 0;
    req.rec_buf = text;
    req.send_buf = scratch;
    req.rec_len = pos;
    scratch[0] = '\0';
    (void)entry(&req);
}

void release_list(ZOR_BP_LINK** list)
{
    while (*list != nullptr) {
        ZOR_BP_LINK* node = *list;
        zor_ep_link_del(list, &node);
    }
}

// The remove handler unlinks the breakpoint it removed. When it refused (the target write
// failed, or its lookup missed because the breakpoint's kind is not the one sent), the node
// is still first: unlink it here, so that the list always shrinks.
void drop_if_still_first(ZOR_BP_LINK* first)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.softbp_header != first) return;
    zor_ep_link_del(&c.softbp_header, &first);
    if (c.softbp_num > 0) --c.softbp_num;
}

// ---- download collection --------------------------------------------------------------------

// Room for text in the open run's block: everything before the reply area, less the NUL.
long run_text_room(const dbg_load_mem_str& d)
{
    return static_cast<long>(d.gdb_dbg.send_buf - d.data_buf) - 1;
}

void open_run(const gdb_cmd* req, int payload)
{
    zor_ep_conf& c = zor_ep_cur();
    dbg_load_mem_str& d = c.dbg_load_mem;
    const bool wide = slot_aarch64();
    const int header = wide ? RUN_HEADER_64 : RUN_HEADER_32;

    std::free(d.data_buf);
    d.data_buf = nullptr;
    const size_t block = std::max<size_t>(
        16u * static_cast<size_t>(xm_max()) + 256u,
        static_cast<size_t>(header) + static_cast<size_t>(payload) + 1u + RUN_REPLY_ROOM);
    d.data_buf = static_cast<char*>(zor_ep_glb_malloc(block, 1));
    if (d.data_buf == nullptr) return;

    d.gdb_dbg = gdb_cmd{};
    d.gdb_dbg.rec_buf = d.data_buf;
    d.data_total_num = 0;
    d.packet_num = 0;
    d.addr_base = req->addr_base;

    char* t = d.data_buf;
    int pos = 0;
    t[pos++] = req->rec_buf[0];
    if (wide) {
        zor_ep_reg2buf(static_cast<unsigned>(req->addr_base >> 32), t + pos);
        pos += 8;
    }
    zor_ep_reg2buf(static_cast<unsigned>(req->addr_base), t + pos);
    pos += 8;
    t[pos++] = ',';
    std::memset(t + pos, '0', 8);  // the total length, written when the run is closed
    pos += 8;
    t[pos++] = ':';

    d.gdb_dbg.send_buf = d.data_buf + block - RUN_REPLY_ROOM;
    d.gdb_dbg.addr_ori = req->addr_ori;
    d.gdb_dbg.data_loc = header;
    d.data_offset = header;
    d.collect_flag = 1;
}

// ---- read replies ---------------------------------------------------------------------------

char* put_byte(char* out, unsigned int b)
{
    *out++ = zor_ep_to_hex(static_cast<int>((b >> 4) & 15u));
    *out++ = zor_ep_to_hex(static_cast<int>(b & 15u));
    return out;
}

}  // namespace

// ---- breakpoint lists -----------------------------------------------------------------------

BOOL zor_ep_dbg_invalid_soft_bp(void)
{
    zor_ep_conf& c = zor_ep_cur();
    release_list(&c.softbp_header);
    c.softbp_header = nullptr;
    c.softbp_num = 0;
    return 1;
}

void zor_ep_dbg_enable_bp_all(void)
{
    zor_ep_conf& c = zor_ep_cur();
    for (ZOR_BP_LINK* n = c.disable_bp_header; n != nullptr; n = n->next)
        send_bp_request(zor_ep_dbg_up_z, "z0,", n->addr_data, false, ",4");
    release_list(&c.disable_bp_header);
    c.disable_bp_num = 0;
}

void zor_ep_dbg_disable_bp_all(void)
{
    zor_ep_conf& c = zor_ep_cur();
    while (c.softbp_header != nullptr) {
        ZOR_BP_LINK* first = c.softbp_header;
        ZOR_BP_LINK* kept = zor_ep_link_create(&c.disable_bp_header);
        if (kept != nullptr) {
            kept->addr_data = first->addr_data;
            kept->instr = first->instr;
            kept->len = first->len;
            ++c.disable_bp_num;
        }
        send_bp_request(zor_ep_dbg_z, "z0,", first->addr_data, false, ",4");
        drop_if_still_first(first);
    }
}

void zor_ep_dbg_clr_bp_all(void)
{
    zor_ep_conf& c = zor_ep_cur();
    while (c.softbp_header != nullptr) {
        ZOR_BP_LINK* first = c.softbp_header;
        if (slot_aarch64())
            send_bp_request(zor_ep_dbg_z, "z0,", first->addr_data, true, ",4");
        else
            send_bp_request(zor_ep_dbg_z, "z0,", first->addr_data, false,
                            c.cpu_type == 0x9316 ? ",2" : ",4");
        drop_if_still_first(first);
    }
    release_list(&c.disable_bp_header);
    c.disable_bp_num = 0;
}

void zor_ep_dbg_clr_hbp_all(void)
{
    zor_ep_conf& c = zor_ep_cur();
    const unsigned int ib = std::min(c.instr_addr_bp_chs, HW_CHANNELS);
    const unsigned int db = std::min(c.data_addr_bp_chs, HW_CHANNELS);
    const unsigned int pb = std::min(c.cpu_addr_bp_chs, HW_CHANNELS);
    for (unsigned int i = 0; i < ib; ++i)
        send_bp_request(zor_ep_dbg_z, "z1,", c.dsu_iba[i], false, ",4");
    for (unsigned int i = 0; i < db; ++i)
        send_bp_request(zor_ep_dbg_z, "z2,", c.dsu_dba[i], false, ",4");
    for (unsigned int i = 0; i < pb; ++i) c.dsu_pb_va[i] = 0;
    for (unsigned int i = 0; i < db; ++i) c.dsu_db_va[i] = 0;
    for (unsigned int i = 0; i < ib; ++i) c.dsu_ib_va[i] = 0;
}

void zor_ep_dbg_inv_bp_all(void)
{
    zor_ep_dbg_invalid_soft_bp();
    zor_ep_dbg_clr_hbp_all();
}

// ---- download collection --------------------------------------------------------------------

BOOL zor_ep_dbg_dma_collect_data(gdb_cmd* gdb_dbg)
{
    dbg_load_mem_str& d = zor_ep_cur().dbg_load_mem;
    const int payload = std::max(0, gdb_dbg->rec_len - gdb_dbg->data_loc);

    // A payload that would not fit the open block, or a length that would take the run's total
    // past what its header can tell the writer: write the run out and start anew.
    BOOL written = 1;
    if (d.collect_flag && d.data_buf != nullptr &&
        (static_cast<long>(d.data_offset) + payload > run_text_room(d) ||
         static_cast<long long>(d.data_total_num) + gdb_dbg->data_len > RUN_TOTAL_MAX))
        written = zor_ep_dbg_wr_data2memory();
    if (!d.collect_flag || d.data_buf == nullptr) {
        open_run(gdb_dbg, payload);
        if (d.data_buf == nullptr) return 1;  // the allocator reported it; nothing is kept
    }

    std::memcpy(d.data_buf + d.data_offset, gdb_dbg->rec_buf + gdb_dbg->data_loc,
                static_cast<size_t>(payload));
    d.data_offset += payload;
    d.data_total_num += gdb_dbg->data_len;
    return written;
}

namespace {
// A run of a slot whose write failed after its packets were answered: the slot's next packet
// answers for it.
bool run_failed[4];
}  // namespace

BOOL zor_ep_dbg_take_run_failure(void)
{
    if (acc_num < 0 || acc_num >= 4) return 0;
    const bool failed = run_failed[acc_num];
    run_failed[acc_num] = false;
    return failed ? 1 : 0;
}

BOOL zor_ep_dbg_wr_data2memory(void)
{
    zor_ep_conf& c = zor_ep_cur();
    dbg_load_mem_str& d = c.dbg_load_mem;
    BOOL result = 0;

    if (d.data_buf != nullptr) {
        gdb_cmd& w = d.gdb_dbg;
        zor_ep_reg2buf(static_cast<unsigned>(d.data_total_num), d.data_buf + w.data_loc - 9);
        d.data_buf[d.data_offset] = '\0';
        w.rec_len = d.data_offset;
        w.need_ack = 0;
        w.send_len = 0;
        w.addr_base = d.addr_base;
        w.data_len = d.data_total_num;

        const auto addr = static_cast<unsigned>(d.addr_base);
        if (!c.dma_sup && c.fast_load_en && !zor_ep_dbg_dmem(addr, d.data_total_num) &&
            !zor_ep_dbg_imem(addr, d.data_total_num))
            result = zor_ep_dbg_fast_load(&w);
        else if (d.data_buf[0] == 'M')
            result = zor_ep_dbg_up_m(&w);
        else if (d.data_buf[0] == 'X')
            result = zor_ep_dbg_up_x(&w);
        // The run's packets were answered "OK" as they came: an error reply of the write
        // fails the run as well.
        if (result && w.send_len > 0 && w.send_buf != nullptr && w.send_buf[0] == 'E') result = 0;
        if (!result && acc_num >= 0 && acc_num < 4) run_failed[acc_num] = true;
    }

    d.data_total_num = 0;
    d.tm_out_counter = 0;
    d.collect_flag = 0;
    d.packet_num = 0;
    std::free(d.data_buf);
    d.data_buf = nullptr;
    d.data_offset = 0;
    d.gdb_dbg.rec_buf = nullptr;
    d.gdb_dbg.send_buf = nullptr;
    return result;
}

// ---- read replies ---------------------------------------------------------------------------

namespace {
zor_ep_dbg_probe_rd probe_rd = zor_ep_pc_dr_mem_rd;
zor_ep_dbg_probe_wr_2 probe_wr_2 = zor_ep_pc_dr_mem_wr_2;
}  // namespace

void zor_ep_dbg_set_probe_mem(zor_ep_dbg_probe_rd rd, zor_ep_dbg_probe_wr_2 wr_2)
{
    probe_rd = rd != nullptr ? rd : zor_ep_pc_dr_mem_rd;
    probe_wr_2 = wr_2 != nullptr ? wr_2 : zor_ep_pc_dr_mem_wr_2;
}

void zor_ep_dbg_set_rd_mem(gdb_cmd* gdb_dbg)
{
    const unsigned long long a = gdb_dbg->addr_base;
    const auto n = static_cast<unsigned int>(gdb_dbg->data_len);
    const unsigned int max = xm_max();
    if (n == 0) {
        gdb_dbg->rec_len = 0;
        return;
    }
    // The words covering the part [a, a + min(n, max)): one more than max / 4 when a long
    // read starts off a word boundary, so that the last bytes of each part are fetched too.
    const unsigned long long part = std::min(n, max);
    const auto count = static_cast<unsigned int>(((a & 3u) + part + 3u) / 4u);
    (void)probe_wr_2(ZOR_EP_PMEM_COUNT_WORD, count, ZOR_EP_PMEM_ADDR_WORD,
                     static_cast<unsigned>(a) & ~3u);
    gdb_dbg->rec_len = static_cast<int>(count);
}

BOOL zor_ep_dbg_rd_mem(gdb_cmd* gdb_dbg)
{
    const zor_ep_conf& c = zor_ep_cur();
    const bool big = c.ejtag_endian != 0;
    const unsigned int max = xm_max();
    const unsigned long long a = gdb_dbg->addr_base;
    const unsigned int p =
        gdb_dbg->data_len <= 0 ? 0u : std::min(static_cast<unsigned>(gdb_dbg->data_len), max);
    char* out = gdb_dbg->send_buf + gdb_dbg->data_off;
    unsigned int r = p;
    unsigned int window = ZOR_EP_PMEM_DATA_WINDOW;

    const unsigned int o = static_cast<unsigned>(a & 3u);
    if (o != 0 && r != 0) {
        unsigned int w = 0;
        (void)probe_rd(window, &w);
        for (unsigned int i = 0; o + i <= 3 && r != 0; ++i, --r) {
            const unsigned int lane = big ? 3 - o - i : o + i;
            out = put_byte(out, (w >> (8 * lane)) & 0xFFu);
        }
        window += 4;
    }

    if (r != 0) {
        std::vector<unsigned int> words((r + 3) / 4);
        spp_sec_tp sec{window, words.data(), static_cast<unsigned>(words.size()), 0};
        (void)zor_ep_pc_dr_wr_addr_inc(&sec);
        for (unsigned int w : words) {
            if (!big) w = zor_ep_big2little(w);
            if (r >= 4) {
                zor_ep_reg2buf(w, out);
                out += 8;
                r -= 4;
            } else {
                for (unsigned int i = 0; i < r; ++i)
                    out = put_byte(out, (w >> (24 - 8 * i)) & 0xFFu);
                r = 0;
            }
            if (r == 0) break;
        }
    }
    gdb_dbg->send_len = static_cast<int>(out - gdb_dbg->send_buf);

    if (gdb_dbg->data_cun > static_cast<int>(max)) {
        gdb_dbg->data_cun -= static_cast<int>(max);
        gdb_dbg->data_len -= static_cast<int>(max);
        gdb_dbg->data_off += 2 * static_cast<int>(max);
        gdb_dbg->addr_base += max;
        zor_ep_dbg_set_rd_mem(gdb_dbg);
        return 0;
    }
    return 1;
}

BOOL zor_ep_dbg_rd_mem_byte_mode(gdb_cmd* gdb_dbg)
{
    const bool big = zor_ep_cur().ejtag_endian != 0;
    unsigned int w = 0;
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, &w, 1, 0};
    (void)zor_ep_pc_dr_wr_addr_inc(&sec);
    char* out = gdb_dbg->send_buf + gdb_dbg->data_off;
    if (gdb_dbg->data_len == 1) {
        out = put_byte(out, w & 0xFFu);
    } else if (gdb_dbg->data_len == 2) {
        const unsigned int lo = w & 0xFFu, hi = (w >> 8) & 0xFFu;
        out = put_byte(out, big ? hi : lo);
        out = put_byte(out, big ? lo : hi);
    }
    gdb_dbg->send_len = static_cast<int>(out - gdb_dbg->send_buf);
    return 1;
}

// ---- "X" payloads ----------------------------------------------------------------------------

void zor_ep_dbg_unescape_x(gdb_cmd* g)
{
    if (g->rec_buf == nullptr || g->rec_buf[0] != 'X' || g->data_loc < 0) return;
    auto* t = reinterpret_cast<unsigned char*>(g->rec_buf);
    int r = g->data_loc, w = g->data_loc, decoded = 0;
    while (decoded < g->data_len && r < g->rec_len) {
        const int span = std::min(g->data_len - decoded, g->rec_len - r);
        const void* esc = std::memchr(t + r, 0x7D, static_cast<size_t>(span));
        const int plain =
            esc ? static_cast<int>(static_cast<const unsigned char*>(esc) - (t + r)) : span;
        if (plain > 0) {
            if (w != r) std::memmove(t + w, t + r, static_cast<size_t>(plain));
            w += plain;
            r += plain;
            decoded += plain;
        }
        if (!esc) continue;
        unsigned char b = t[r++];
        if (r < g->rec_len) b = static_cast<unsigned char>(t[r++] ^ 0x20);
        t[w++] = b;
        ++decoded;
    }
    const int dropped = r - w;
    if (dropped > 0) {
        std::memmove(t + w, t + r, static_cast<size_t>(g->rec_len - r));
        g->rec_len -= dropped;
    }
}
