// M-profile memory packets through the slot's AHB-AP: the memory reader (whole words, or byte
// and halfword heads and tails with BYTE_HW_READ_ENABLE), "m", "M", "X" (halfword pieces with
// CM_HW_WRITE) and qCRC. None of them needs a halted core.
#include <algorithm>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

BOOL rd(unsigned int addr, unsigned int size, unsigned int count, unsigned int* buf)
{
    return zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(addr, size, count, buf);
}

BOOL wr(unsigned int addr, unsigned int size, unsigned int count, unsigned int* buf)
{
    return zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(cur().arm_ap_cur_num, addr, size,
                                                             count, buf);
}

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

// Lane l (0 to 3, the address's offset in its word) of a bus word: counted from bit 0 on a
// little-endian target, from bit 31 on a big-endian one (the byte lanes of TAR[1:0]).
unsigned int lane(unsigned int word, unsigned int l)
{
    return word & (0xFFu << (8 * (cur().ejtag_endian ? 3 - (l & 3) : l & 3)));
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_ap_mem_read_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned int* buffer)
{
    const unsigned int total = size * count;
    const unsigned int o = address & 3;
    if (total < 1) return TRUE;
    if (!cur().byte_hw_read) {
        unsigned int n = total / 4;
        if (n == 0) n = 1;
        if (o + total >= 5 && (o + total) % 4 != 0) ++n;
        if (o + total >= 5 && o != 0) ++n;
        return rd(address, 4, n, buffer);
    }
    BOOL last = TRUE;
    unsigned int a = address, r = total;
    unsigned int* p = buffer;
    if (!(o == 0 && total > 3)) {
        unsigned int h = std::min(4 - o, total);
        const unsigned int heads = h;
        unsigned int* const head = buffer;
        if ((o == 0 && h > 1) || (o == 2 && h == 2)) {
            last = rd(a, 2, 1, p);
            p[1] = p[0];
            a += 2;
            p += 2;
            r -= 2;
            h -= 2;
        }
        const unsigned int q = a & 3;
        if (h > 0 && ((q == 1 && h < 4) || q == 3 || ((q == 0 || q == 2) && h == 1))) {
            const unsigned int n = (q == 1 && h == 3) ? 1 : h;
            last = rd(a, 1, n, p);
            if (n == 2) {
                a += 2;
                p += 2;
                r -= 2;
                h -= 2;
            } else {
                a += 1;
                p += 1;
                r -= 1;
                h -= 1;
            }
        }
        if (h == 2 && (a & 3) == 2) {
            last = rd(a, 2, 1, p);
            p[1] = p[0];
            a += 2;
            r -= 2;
        }
        // Each head byte sits in its lane of the element its access filled.
        unsigned int merged = 0;
        for (unsigned int i = 0; i < heads; ++i) merged |= lane(head[i], o + i);
        head[0] = merged;
        p = buffer + 1;
    }
    if (r >= 4) {
        last = rd(a, 4, r / 4, p);
        p += r / 4;
        a += 4 * (r / 4);
        r %= 4;
    }
    if (r == 1) {
        last = rd(a, 1, 1, p);
    } else if (r == 2) {
        last = rd(a, 2, 1, p);
    } else if (r == 3) {
        last = rd(a, 2, 1, p);
        if (last) last = rd(a + 2, 1, 1, p + 1);
        p[0] = lane(p[0], 0) | lane(p[0], 1) | lane(p[1], 2);
    }
    return last;
}

namespace {

// The checks of "m" before its read, and the remap of its address; false when they have
// answered the request.
bool m_checks(gdb_cmd* gdb_dbg, long area)
{
    if (tck_off(gdb_dbg)) return false;
    if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return false;
    }
    // The reply must fit the reply area: "E01" for a longer read.
    if (!zor_ep_dbg_rd_len_fits(gdb_dbg, area)) return false;
    if (!zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return false;
    }
    gdb_dbg->addr_base = zor_ep_dbg_remap_addr(gdb_dbg->addr_base);
    return true;
}

// The read of a checked "m" and its reply ("E01" when the read fails, then false). A piece of
// a longer range (a qCRC's, `whole` bytes) is answered whole, nothing continues its reply, and
// the first piece alone prints the progress line of the range.
bool m_body(gdb_cmd* gdb_dbg, bool first = true, unsigned int whole = 0)
{
    const zor_ep_conf& c = cur();
    gdb_dbg->data_cun = whole != 0 ? 0 : gdb_dbg->data_len;
    gdb_dbg->data_off = 0;
    const unsigned int len =
        gdb_dbg->data_len > 0 ? static_cast<unsigned int>(gdb_dbg->data_len) : 0;
    if (first && (whole != 0 ? whole : len) > 2 * c.dbg_xm_max_size && c.dbg_mes_show)
        zor_ep_glb_printf("Section verify(CRC) : memory read progress: %d%%", 0);
    std::vector<unsigned int> buf(len / 4 + 16);
    if (!zor_ep_dbg_arm_m3_ap_mem_read_memory(static_cast<unsigned int>(gdb_dbg->addr_base), 1, len,
                                              buf.data())) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return false;
    }
    (void)zor_ep_dbg_arm_rd_mem(gdb_dbg, buf.data());
    return true;
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_m(gdb_cmd* gdb_dbg)
{
    if (m_checks(gdb_dbg, ZOR_EP_GDB_REPLY_AREA)) (void)m_body(gdb_dbg);
    return TRUE;
}

namespace {

unsigned int swap_low_two(unsigned int v)
{
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
}

unsigned int reverse_low_three(unsigned int v)
{
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// Byte i of the packet's data once the split has undone the escapes of "X" data (0 past the
// text, as the split reads it).
unsigned int data_byte(const gdb_cmd* g, unsigned int i)
{
    const long at = g->data_loc + (g->rec_buf[0] == 'M' ? 2L * i : static_cast<long>(i));
    if (g->rec_buf[0] != 'M')
        return at < g->rec_len ? static_cast<unsigned char>(g->rec_buf[at]) : 0u;
    if (at + 2 > g->rec_len) return 0;
    const int hi = zor_ep_from_hex(g->rec_buf[at]), lo = zor_ep_from_hex(g->rec_buf[at + 1]);
    if (hi == ZOR_EP_NOT_HEX || lo == ZOR_EP_NOT_HEX) return 0;
    return static_cast<unsigned int>(hi << 4 | lo);
}

// The DRW lane of the byte at `a` in a byte or halfword transfer: TAR[1:0] = n selects lane n
// of a little-endian access port and lane 3 - n of a big-endian one.
unsigned int lane_shift(unsigned int a)
{
    return 8 * (cur().ejtag_endian ? 3 - (a & 3) : a & 3);
}

// Writes `count` (1 to 3) packet bytes from byte `first` on at `a`, one transfer each: a
// halfword where CM_HW_WRITE is set and the address is even, else a byte, every byte on the
// lane of its own address. The layer stages a lone element as it is, so nothing depends on
// the rearrangement it applies to two or three byte elements, which holds only on a
// little-endian target whose AHB-AP the scan found.
BOOL write_edge(const gdb_cmd* g, unsigned int a, unsigned int first, unsigned int count, bool hw)
{
    BOOL ok = TRUE;
    for (unsigned int i = 0; i < count;) {
        const unsigned int at = a + i;
        unsigned int e = data_byte(g, first + i) << lane_shift(at);
        if (hw && (at & 1) == 0 && count - i >= 2) {
            e |= data_byte(g, first + i + 1) << lane_shift(at + 1);
            ok = wr(at, 2, 1, &e) && ok;
            i += 2;
        } else {
            ok = wr(at, 1, 1, &e) && ok;
            ++i;
        }
    }
    return ok;
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_up_x(gdb_cmd* gdb_dbg)
{
    const zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    if (!zor_ep_dbg_get_packet_len(gdb_dbg) || !zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    gdb_dbg->addr_base = zor_ep_dbg_remap_addr(gdb_dbg->addr_base);
    unsigned int a = static_cast<unsigned int>(gdb_dbg->addr_base);
    // Zero-length "X" (GDB's probe for binary downloads) writes nothing.
    if (gdb_dbg->data_len <= 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return TRUE;
    }
    std::vector<unsigned int> w(std::max<size_t>(2 * static_cast<size_t>(c.dbg_xm_max_size) + 256,
                                                 zor_ep_dbg_arm_split_words(gdb_dbg->data_len)));
    gdb_data_sct split{};
    split.wr_buf = w.data();
    (void)zor_ep_dbg_arm_gdb_x_parse(gdb_dbg, &split);
    const unsigned int h = split.length_h, m = split.length_m, t = split.length_t;
    const bool hw = c.cm_halfword_write != 0;
    BOOL ok = TRUE;
    if (c.ejtag_endian || !(c.arm_ahb_enable && c.arm_ahb_exist)) {
        // The head and tail values of the split, rearranged and placed for byte elements,
        // put big-endian bytes on the wrong lanes (and on an access port the scan did not
        // flag, three-byte heads and tails): those bytes go from the packet to their lanes.
        if (h != 0) ok = write_edge(gdb_dbg, a, 0, h, hw) && ok;
        if (m != 0) ok = wr(a + h, 4, m, w.data() + (h != 0 ? 1 : 0)) && ok;
        if (t != 0) ok = write_edge(gdb_dbg, a + h + 4 * m, h + 4 * m, t, hw) && ok;
        zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
        return TRUE;
    }
    unsigned int d[3] = {};
    unsigned int k = 0;
    if (h != 0) {
        unsigned int v = w[0];
        bool placed;
        if (hw && h == 2 && (a & 1) == 0) {
            placed = zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, 2, d);
            d[0] |= d[1];
            if (placed) ok = wr(a, 2, 1, d) && ok;
        } else if (hw && h == 3) {
            v = reverse_low_three(v);
            placed = zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, 3, d);
            if (placed) {
                ok = wr(a, 1, 1, d) && ok;
                d[1] |= d[2];
                ok = wr(a + 1, 2, 1, d + 1) && ok;
            }
        } else {
            if (h == 2) v = swap_low_two(v);
            placed = zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, h, d);
            if (placed) ok = wr(a, 1, h, d) && ok;
        }
        if (!placed) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return FALSE;
        }
        k = 1;
        a += h;
    }
    if (m != 0) {
        ok = wr(a, 4, m, w.data() + k) && ok;
        a += 4 * m;
    }
    if (t != 0) {
        unsigned int v = w[k + m];
        if (hw && t == 3) {
            (void)zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, 3, d);
            d[0] |= d[1];
            ok = wr(a, 2, 1, d) && ok;
            ok = wr(a + 2, 1, 1, d + 2) && ok;
        } else if (hw && t == 2) {
            if (m != 0) v = swap_low_two(v);
            (void)zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, 2, d);
            d[0] |= d[1];
            ok = wr(a, 2, 1, d) && ok;
        } else {
            if (t == 3) v = reverse_low_three(v);
            if (t == 2 && m == 0) v = swap_low_two(v);
            (void)zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, t, d);
            ok = wr(a, 1, t, d) && ok;
        }
    }
    // A failed bus write (ERROR_NO_EXIT kept the driver alive) is reported as a failure.
    zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_up_m(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    (void)zor_ep_dbg_arm_m3_up_x(gdb_dbg);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_qcrc(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    if (!zor_ep_dbg_get_qcrc_len(gdb_dbg)) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E02);
        return FALSE;
    }
    if (gdb_dbg->data_len == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return FALSE;
    }
    zor_ep_dbg_arm_qcrc_profile profile{500000, 4, 40, m_checks, nullptr};
    profile.read = [](unsigned long long base, unsigned int at, unsigned int n,
                      unsigned int read_len, char* area) {
        gdb_cmd part{};
        part.send_buf = area;
        part.addr_base = base + at;
        part.data_len = static_cast<int>(n);
        const bool ok = m_body(&part, at == 0, read_len);
        return zor_ep_dbg_arm_crc_piece{part.send_len, ok};
    };
    zor_ep_dbg_arm_qcrc_answer(gdb_dbg, profile);
    return TRUE;
}
