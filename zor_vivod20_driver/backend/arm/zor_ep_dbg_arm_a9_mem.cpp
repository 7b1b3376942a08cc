// A/R-profile memory packets: "m" (in pieces with a progress line for long reads), "M" and "X"
// (an unaligned head, whole words, an unaligned tail), qCRC, and the back-end's memory writer
// with its error report. The debug-port layer chooses the bus (the AHB-AP, or the APB-AP
// through the core, whose writes end with a clean of the written range).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_apb.h"

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

bool refused(gdb_cmd* gdb_dbg)
{
    if (!config[0].tck_enable) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    if (cur().arm_dbg_state != TARGET_HALTED) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "target not halted!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    return false;
}

// The checks of "m" before its read, and the remap of its address; false when they have
// answered the request.
bool m_checks(gdb_cmd* gdb_dbg, long area)
{
    if (refused(gdb_dbg)) return false;
    (void)zor_ep_dbg_get_packet_len(gdb_dbg);
    // The reply must fit the reply area: "E01" for a longer read.
    if (!zor_ep_dbg_rd_len_fits(gdb_dbg, area)) return false;
    if (!zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return false;
    }
    gdb_dbg->addr_base = zor_ep_dbg_remap_addr(gdb_dbg->addr_base);
    return true;
}

// Where a read stands in a longer one (a qCRC's range, whose reader prints the progress line):
// its offset there and that range's length (0: the read is a whole "m" of its own).
struct m_place {
    unsigned int at = 0;
    unsigned int whole = 0;
};

// The read of a checked "m" and its reply. False when the read failed: the reply then holds
// the words read and zeros after them.
bool m_body(gdb_cmd* gdb_dbg, const m_place& place)
{
    const zor_ep_conf& c = cur();
    // A piece of a longer range is answered whole: nothing continues its reply.
    gdb_dbg->data_cun = place.whole != 0 ? 0 : gdb_dbg->data_len;
    gdb_dbg->data_off = 0;
    const unsigned int len =
        gdb_dbg->data_len > 0 ? static_cast<unsigned int>(gdb_dbg->data_len) : 0u;
    std::vector<unsigned int> buf(len / 4 + 16);
    const unsigned int lo = static_cast<unsigned int>(gdb_dbg->addr_base);
    const unsigned int hi = static_cast<unsigned int>(gdb_dbg->addr_base >> 32);
    const unsigned int piece = c.dbg_xm_max_size;
    const bool show = place.whole == 0 && c.dbg_mes_show;
    bool ok = true;
    unsigned int off = 0;
    if (len > piece && piece > 0) {
        if (show) zor_ep_glb_printf("Section verify(CRC) : memory read progress:  0%%");
        while (off < len && ok) {
            const unsigned int n = std::min(piece, len - off);
            ok = zor_ep_probe_arm_ap_mem_read_memory(lo + off, 1, n, buf.data() + off / 4, hi) != 0;
            if (ok) off += n;
            if (show)
                zor_ep_glb_printf(
                    "\b\b\b%2u%%",
                    static_cast<unsigned int>(static_cast<unsigned long long>(off) * 100 / len));
        }
        if (show) {
            zor_ep_glb_printf("\b\b\b100%%\n");
            std::fflush(stdout);
        }
    } else if (len > 0) {
        ok = zor_ep_probe_arm_ap_mem_read_memory(lo, 1, len, buf.data(), hi) != 0;
        off = len;
    }
    if (!ok) {
        zor_ep_dbg_arm_a9_say(a9_out::logged, false,
                              "Read memory error,Base addr:0x%08x, range: 0x%04x\n", lo - place.at,
                              place.at + off);
        (void)zor_ep_glb_exit(0);
    }
    const unsigned int whole = place.whole != 0 ? place.whole : len;
    if (c.byte_hw_read && whole < 4 && !(c.arm_ahb_enable && c.arm_ahb_exist)) {
        // The core's byte loads: one element per byte, the byte in its low 8 bits.
        (void)zor_ep_dbg_arm_rd_mem_byte(gdb_dbg, buf.data());
    } else {
        (void)zor_ep_dbg_arm_rd_mem(gdb_dbg, buf.data());
    }
    return ok;
}

}  // namespace

BOOL zor_ep_dbg_arm_a9_m(gdb_cmd* gdb_dbg)
{
    if (m_checks(gdb_dbg, ZOR_EP_GDB_REPLY_AREA)) (void)m_body(gdb_dbg, m_place{});
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_write_memory(unsigned int address, unsigned int size, unsigned int count,
                                    unsigned char* buffer, unsigned int address_hi)
{
    const zor_ep_conf& c = cur();
    const long long total = static_cast<long long>(size) * count;
    if (total < 1) return TRUE;
    const unsigned int max = c.dbg_xm_max_size;
    BOOL ok = TRUE;
    unsigned int at = count;
    if (max == 0 || total <= max) {
        ok = zor_ep_probe_arm_ap_mem_write_memory(address, size, count, buffer, address_hi);
    } else {
        const unsigned int per = std::max(1u, max / size);
        for (unsigned int done = 0; done < count; done += per) {
            const unsigned int n = std::min(per, count - done);
            at = done * size;
            ok = zor_ep_probe_arm_ap_mem_write_memory(address + done * size, size, n,
                                                      buffer + done * size, address_hi) &&
                 ok;
        }
    }
    if (!ok) {
        zor_ep_dbg_arm_a9_say(a9_out::logged, false,
                              "Write memory error,Base addr:0x%08x, range: 0x%04x\n", address, at);
        (void)zor_ep_glb_exit(0);
    }
    return ok;
}

BOOL zor_ep_dbg_arm_a9_up_x(gdb_cmd* gdb_dbg)
{
    if (refused(gdb_dbg)) return TRUE;
    if (!zor_ep_dbg_get_packet_len(gdb_dbg) || !zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    gdb_dbg->addr_base = zor_ep_dbg_remap_addr(gdb_dbg->addr_base);
    // A zero-length "X" (GDB's probe for binary downloads) writes nothing.
    if (gdb_dbg->data_len <= 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return TRUE;
    }
    // The data in address order, sized from the request's own length.
    const unsigned int n = static_cast<unsigned int>(gdb_dbg->data_len);
    std::vector<unsigned char> bytes(n + 4);
    const bool hex = gdb_dbg->rec_buf[0] == 'M';
    if (!hex) zor_ep_dbg_unescape_x(gdb_dbg);
    const int loc = gdb_dbg->data_loc;
    const long need = hex ? 2L * n : static_cast<long>(n);
    if (loc < 0 || loc + need > gdb_dbg->rec_len) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (hex) {
            const int a = zor_ep_from_hex(gdb_dbg->rec_buf[loc + 2 * i]);
            const int b = zor_ep_from_hex(gdb_dbg->rec_buf[loc + 2 * i + 1]);
            if (a == ZOR_EP_NOT_HEX || b == ZOR_EP_NOT_HEX) {
                zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
                return TRUE;
            }
            bytes[i] = static_cast<unsigned char>(a << 4 | b);
        } else {
            bytes[i] = static_cast<unsigned char>(gdb_dbg->rec_buf[loc + i]);
        }
    }
    unsigned int a = static_cast<unsigned int>(gdb_dbg->addr_base);
    const unsigned int hi = static_cast<unsigned int>(gdb_dbg->addr_base >> 32);
    const unsigned int o = a & 3;
    const unsigned int h = o != 0 ? std::min(4 - o, n) : 0;
    const unsigned int m = (n - h) / 4, t = (n - h) % 4;
    BOOL ok = TRUE;
    if (h != 0) ok = zor_ep_dbg_arm_a9_write_memory(a, 1, h, bytes.data(), hi) && ok;
    a += h;
    if (m != 0) ok = zor_ep_dbg_arm_a9_write_memory(a, 4, m, bytes.data() + h, hi) && ok;
    a += 4 * m;
    if (t != 0) ok = zor_ep_dbg_arm_a9_write_memory(a, 1, t, bytes.data() + h + 4 * m, hi) && ok;
    // A failed write (the driver kept alive by ERROR_NO_EXIT) is reported as a failure.
    zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_up_m(gdb_cmd* gdb_dbg)
{
    if (!config[0].tck_enable) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    return zor_ep_dbg_arm_a9_up_x(gdb_dbg);
}

BOOL zor_ep_dbg_arm_a9_fast_load(gdb_cmd* gdb_dbg)
{
    (void)zor_ep_dbg_arm_a9_up_x(gdb_dbg);
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_qcrc(gdb_cmd* gdb_dbg)
{
    if (!config[0].tck_enable) {
        zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    if (!zor_ep_dbg_get_qcrc_len(gdb_dbg)) {
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E02);
        return FALSE;
    }
    if (gdb_dbg->data_len == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return FALSE;
    }
    const zor_ep_conf& c = cur();
    const unsigned int xm = c.dbg_xm_max_size;
    zor_ep_dbg_arm_qcrc_profile profile{550000, 2, 24, m_checks, nullptr};
    // The range is read a run of whole DBG_WRITE_MEMORY_SIZE pieces at a time, the reads one
    // "m" of it would make, under one progress line.
    profile.read = [&](unsigned long long base, unsigned int at, unsigned int n,
                       unsigned int read_len, char* area) {
        const bool show = c.dbg_mes_show && read_len > xm && xm > 0;
        if (show && at == 0) zor_ep_glb_printf("Section verify(CRC) : memory read progress:  0%%");
        gdb_cmd part{};
        part.send_buf = area;
        part.addr_base = base + at;
        part.data_len = static_cast<int>(n);
        const bool ok = m_body(&part, m_place{at, read_len});
        if (show) {
            zor_ep_glb_printf("\b\b\b%2u%%",
                              static_cast<unsigned int>((static_cast<unsigned long long>(at) + n) *
                                                        100 / read_len));
            if (!ok || at + n == read_len) {
                zor_ep_glb_printf("\b\b\b100%%\n");
                std::fflush(stdout);
            }
        }
        return zor_ep_dbg_arm_crc_piece{part.send_len, ok};
    };
    zor_ep_dbg_arm_qcrc_answer(gdb_dbg, profile);
    return TRUE;
}
