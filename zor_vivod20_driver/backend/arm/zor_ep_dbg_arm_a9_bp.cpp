// A/R-profile breakpoints and watchpoints: "Z" and "z", the breakpoint and watchpoint register
// pairs at the ARMv7 and ARMv8 offsets (each slot mirrored in the slot record), software
// breakpoints (a halt instruction in memory, the replaced word kept in the list), and the two
// clear-all operations.
#include <algorithm>
#include <initializer_list>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_apb.h"

using namespace a9_reg;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

constexpr unsigned int SLOTS = 15;

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_a9_say(a9_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

bool a64(void)
{
    return zor_ep_dbg_arm_a9_state() == a9_state::a64;
}

unsigned int value_hi(unsigned long long address)
{
    if (!a64()) return 0;
    unsigned int hi = static_cast<unsigned int>(address >> 32);
    if ((address >> 48) & 1) hi |= 0xFFFF0000u;
    return hi;
}

unsigned int value_lo(unsigned long long address, int length)
{
    const unsigned int a = static_cast<unsigned int>(address);
    return length == 4 ? a & ~3u : a & ~1u;
}

void barriers(void)
{
    switch (zor_ep_dbg_arm_a9_state()) {
        case a9_state::v7:
            for (unsigned int w : {0xEE070FD5u, 0xEE070F9Au, 0xEE070FBAu, 0xEE070F95u})
                (void)zor_ep_dbg_arm_a9_exec_code(w);
            break;
        case a9_state::a32:
            for (unsigned int w : {0xEE070FD5u, 0xF3BF8F60u, 0xF3BF8F50u, 0xF3BF8F40u})
                (void)zor_ep_dbg_arm_a9_exec_code(w);
            break;
        case a9_state::a64:
            for (unsigned int w : {0xD5033FBFu, 0xD5033FDFu, 0xD5033F9Fu})
                (void)zor_ep_dbg_arm_a9_exec_code(w);
            break;
    }
}

// The halt instruction of the state for a breakpoint of `length` bytes, and how many bytes of it
// go to memory; false when the state has none of that length.
bool soft_word(int length, unsigned int* word, unsigned int* bytes)
{
    const a9_state st = zor_ep_dbg_arm_a9_state();
    // Kind 3 is a 32-bit Thumb-2 instruction: the Thumb halt in its first halfword stops it.
    const bool thumb = length == 2 || length == 3;
    switch (st) {
        case a9_state::v7:
            *word = thumb ? 0xBE11BE11u : 0xE1201071u;
            break;
        case a9_state::a32:
            *word = thumb ? 0xBA91BA91u : 0xE1001071u;
            break;
        case a9_state::a64:
            if (thumb) return false;
            *word = 0xD4400220u;
            break;
    }
    *bytes = thumb ? 2u : static_cast<unsigned int>(length > 0 && length < 4 ? length : 4);
    return true;
}

// `n` bytes at `addr` as a little-endian word.
BOOL mem_read(unsigned int addr, unsigned int n, unsigned int* value)
{
    unsigned int buf[20] = {};
    const BOOL r = zor_ep_probe_arm_ap_mem_read_memory(addr, 1, n, buf, 0);
    if (!r) return r;
    const unsigned int o = addr & 3;
    unsigned int v = 0;
    for (unsigned int i = 0; i < n; ++i)
        v |= ((buf[(o + i) / 4] >> (8 * ((o + i) % 4))) & 0xFFu) << (8 * i);
    *value = v;
    return r;
}

BOOL mem_write(unsigned int addr, unsigned int n, unsigned int value, unsigned int hi)
{
    unsigned char b[4];
    for (unsigned int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
    return zor_ep_dbg_arm_a9_write_memory(addr, 1, n, b, hi);
}

int set_hard(breakpoint* bp, unsigned char matchmode)
{
    zor_ep_conf& c = cur();
    int slot = c.instr_addr_bp_chs == 0
                   ? -1
                   : zor_ep_dbg_get_bp_entry(c.dsu_ib_va, std::min(c.instr_addr_bp_chs, SLOTS));
    if (slot < 0) {
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "No instruction bp avalible!");
        return -2;
    }
    const unsigned int n = static_cast<unsigned int>(slot);
    c.dsu_ibc[n] = zor_ep_dbg_arm_a9_bcr(bp->address, bp->length, matchmode, a64());
    c.dsu_ibm[n] = 0;
    c.dsu_iba[n] = static_cast<unsigned int>(bp->address);
    c.dsu_iba_hi[n] = static_cast<unsigned int>(bp->address >> 32);
    c.dsu_ib_va[n] = 1;
    c.dsu_asid_ib[n] = 0;
    const unsigned int lo = value_lo(bp->address, bp->length);
    BOOL r;
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_a9_wr(v8_bvr(n), lo);
        r = zor_ep_dbg_arm_a9_wr(v8_bvr(n) + 4, value_hi(bp->address));
    } else {
        r = zor_ep_dbg_arm_a9_wr(v7_bvr(n), lo);
    }
    if (!r) return r;
    const unsigned int ctl = c.is_armv8_arch ? v8_bcr(n) : v7_bcr(n);
    r = zor_ep_dbg_arm_a9_wr(ctl, c.dsu_ibc[n]);
    if (c.is_armv8_arch) {
        unsigned int back = 0;
        r = zor_ep_dbg_arm_a9_rd(ctl, &back);
    }
    return r ? 1 : r;
}

int set_watch(breakpoint* bp, unsigned char matchmode)
{
    zor_ep_conf& c = cur();
    int slot = c.data_addr_bp_chs == 0
                   ? -1
                   : zor_ep_dbg_get_bp_entry(c.dsu_db_va, std::min(c.data_addr_bp_chs, SLOTS));
    if (slot < 0) {
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "No data watch bp avalible!");
        return -2;
    }
    const unsigned int n = static_cast<unsigned int>(slot);
    c.dsu_dbc[n] = zor_ep_dbg_arm_a9_wcr(bp->address, bp->length, bp->rw, matchmode, a64());
    c.dsu_dbm[n] = 0;
    c.dsu_dba[n] = static_cast<unsigned int>(bp->address);
    c.dsu_dba_hi[n] = static_cast<unsigned int>(bp->address >> 32);
    c.dsu_db_va[n] = 1;
    c.dsu_asid_db[n] = 0;
    const unsigned int lo = value_lo(bp->address, bp->length);
    const unsigned int val = c.is_armv8_arch ? v8_wvr(n) : v7_wvr(n);
    (void)zor_ep_dbg_arm_a9_wr(val, lo);
    if (c.is_armv8_arch) (void)zor_ep_dbg_arm_a9_wr(val + 4, value_hi(bp->address));
    unsigned int back = 0;
    BOOL r = zor_ep_dbg_arm_a9_rd(val, &back);
    if (!r) return r;
    const unsigned int ctl = c.is_armv8_arch ? v8_wcr(n) : v7_wcr(n);
    (void)zor_ep_dbg_arm_a9_wr(ctl, c.dsu_dbc[n]);
    r = zor_ep_dbg_arm_a9_rd(ctl, &back);
    return r ? 1 : r;
}

int set_soft(breakpoint* bp)
{
    zor_ep_conf& c = cur();
    if (c.softbp_dis) return -1;
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    const unsigned int hi = static_cast<unsigned int>(bp->address >> 32);
    if (zor_ep_link_lookup(c.softbp_header, addr, bp->length, hi) != nullptr) return -2;
    unsigned int word = 0, bytes = 0;
    if (!soft_word(bp->length, &word, &bytes)) return 0;
    unsigned int saved = 0;
    BOOL r = mem_read(addr & ~1u, bytes, &saved);
    if (!r) return r;
    ZOR_BP_LINK* node = zor_ep_link_create(&c.softbp_header);
    if (node == nullptr) return 0;
    node->addr_data = bp->address;
    node->len = bp->length;
    node->instr = saved;
    ++c.softbp_num;
    r = mem_write(addr & ~1u, bytes, word, hi);
    if (!r) return r;
    bp->set = 17;
    barriers();
    return 1;
}

// The first slot in use whose address is `addr`; -1 when none.
int find_entry(const unsigned int* va, const unsigned int* address, unsigned int max,
               unsigned int addr, unsigned int)
{
    for (unsigned int i = 0; i < max; ++i)
        if (va[i] == 1 && address[i] == addr) return static_cast<int>(i);
    return -1;
}

void clear_ib(unsigned int n)
{
    zor_ep_conf& c = cur();
    c.dsu_ibc[n] = c.dsu_ibm[n] = c.dsu_iba[n] = c.dsu_ib_va[n] = c.dsu_asid_ib[n] = 0;
    if (c.is_armv8_arch) c.dsu_iba_hi[n] = 0;
}

void clear_db(unsigned int n)
{
    zor_ep_conf& c = cur();
    c.dsu_dbc[n] = c.dsu_dbm[n] = c.dsu_dba[n] = c.dsu_db_va[n] = c.dsu_asid_db[n] = 0;
    if (c.is_armv8_arch) c.dsu_dba_hi[n] = 0;
}

// The request of a "Z"/"z" packet; false when it cannot be parsed.
bool parse(gdb_cmd* gdb_dbg, breakpoint* bp, bool remove)
{
    if (gdb_dbg->rec_len < 2 || !zor_ep_dbg_get_zpacket_len(gdb_dbg)) return false;
    *bp = breakpoint{};
    bp->address = gdb_dbg->addr_base;
    bp->length = gdb_dbg->data_len;
    bp->set = remove ? 17 : 0;
    zor_ep_dbg_arm_bp_kind(gdb_dbg, bp);
    return true;
}

}  // namespace

unsigned int zor_ep_dbg_arm_a9_bcr(unsigned long long address, int length, unsigned char matchmode,
                                   bool in_a64)
{
    const unsigned int bas = length == 2 ? 3u << (address & 2) : 0xFu;
    unsigned int w = 1u | (3u << 1) | (bas << 5) | ((matchmode & 7u) << 20);
    if (in_a64) w |= 1u << 13;
    return w;
}

unsigned int zor_ep_dbg_arm_a9_wcr(unsigned long long address, int length, watchpoint_rw rw,
                                   unsigned char matchmode, bool in_a64)
{
    unsigned int w = rw == WPT_READ ? 0x0Fu : rw == WPT_WRITE ? 0x17u : 0x1Fu;
    unsigned int bas = 0xF, mask = 0;
    if (in_a64) {
        mask = matchmode & 0x1Fu;
        w |= 1u << 13;
    } else {
        if (length == 2)
            bas = 3u << (address & 2);
        else if (length == 1)
            bas = 1u << (address & 3);
        if (bas == 0xF)
            for (unsigned int n = 3; n <= 31; ++n)
                if (static_cast<unsigned long long>(length) == (1ull << n) - 1) mask = n;
    }
    return w | (bas << 5) | (mask << 24);
}

int zor_ep_dbg_arm_a9_set_breakpoint(breakpoint* bp, unsigned char matchmode)
{
    switch (bp->type) {
        case BKPT_HARD:
            return set_hard(bp, matchmode);
        case BKPT_WATCH:
            return set_watch(bp, matchmode);
        case BKPT_SOFT:
            return set_soft(bp);
    }
    return 0;
}

int zor_ep_dbg_arm_a9_unset_breakpoint(breakpoint* bp, unsigned char)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    BOOL r;
    if (bp->type == BKPT_HARD) {
        const int slot =
            c.instr_addr_bp_chs == 0
                ? -2
                : find_entry(c.dsu_ib_va, c.dsu_iba, std::min(c.instr_addr_bp_chs, SLOTS), addr, 0);
        if (slot < 0) return 0;
        const unsigned int n = static_cast<unsigned int>(slot);
        clear_ib(n);
        if (!(r = zor_ep_dbg_arm_a9_wr(c.is_armv8_arch ? v8_bcr(n) : v7_bcr(n), 0))) return r;
        if (c.is_armv8_arch) {
            (void)zor_ep_dbg_arm_a9_wr(v8_bvr(n), 0);
            r = zor_ep_dbg_arm_a9_wr(v8_bvr(n) + 4, 0);
        } else {
            r = zor_ep_dbg_arm_a9_wr(v7_bvr(n), 0);
        }
        if (!r) return r;
    } else if (bp->type == BKPT_WATCH) {
        const int slot =
            c.data_addr_bp_chs == 0
                ? -2
                : find_entry(c.dsu_db_va, c.dsu_dba, std::min(c.data_addr_bp_chs, SLOTS), addr, 0);
        if (slot < 0) return 0;
        const unsigned int n = static_cast<unsigned int>(slot);
        clear_db(n);
        if (c.is_armv8_arch) {
            (void)zor_ep_dbg_arm_a9_wr(v8_wvr(n), 0);
            r = zor_ep_dbg_arm_a9_wr(v8_wvr(n) + 4, 0);
        } else {
            r = zor_ep_dbg_arm_a9_wr(v7_wvr(n), 0);
        }
        if (!r) return r;
        if (!(r = zor_ep_dbg_arm_a9_wr(c.is_armv8_arch ? v8_wcr(n) : v7_wcr(n), 0))) return r;
    } else if (bp->type == BKPT_SOFT) {
        const unsigned int hi = static_cast<unsigned int>(bp->address >> 32);
        ZOR_BP_LINK* node = zor_ep_link_lookup(c.softbp_header, addr, bp->length, hi);
        if (node == nullptr) return 0;
        unsigned int word = 0, bytes = 0;
        if (!soft_word(node->len, &word, &bytes)) bytes = 4;
        if (!(r = mem_write(addr & ~1u, bytes, node->instr, hi))) return r;
        (void)zor_ep_link_del(&c.softbp_header, &node);
        if (--c.softbp_num <= 0) {
            c.softbp_num = 0;
            while (c.softbp_header != nullptr) {
                ZOR_BP_LINK* h = c.softbp_header;
                (void)zor_ep_link_del(&c.softbp_header, &h);
            }
        }
        barriers();
    }
    bp->set = 0;
    return 1;
}

BOOL zor_ep_dbg_arm_a9_clr_hbp_all(void)
{
    zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < c.cpu_addr_bp_chs && i < SLOTS; ++i) c.dsu_pb_va[i] = 0;
    BOOL r;
    for (unsigned int n = 0; n < c.data_addr_bp_chs && n < SLOTS; ++n) {
        clear_db(n);
        if (c.is_armv8_arch) {
            (void)zor_ep_dbg_arm_a9_wr(v8_wvr(n), 0);
            if (!(r = zor_ep_dbg_arm_a9_wr(v8_wvr(n) + 4, 0))) return r;
            if (!(r = zor_ep_dbg_arm_a9_wr(v8_wcr(n), 0))) return r;
        } else {
            if (!(r = zor_ep_dbg_arm_a9_wr(v7_wvr(n), 0))) return r;
            if (!(r = zor_ep_dbg_arm_a9_wr(v7_wcr(n), 0))) return r;
        }
    }
    for (unsigned int n = 0; n < c.instr_addr_bp_chs && n < SLOTS; ++n) {
        clear_ib(n);
        if (c.is_armv8_arch) {
            (void)zor_ep_dbg_arm_a9_wr(v8_bvr(n), 0);
            if (!(r = zor_ep_dbg_arm_a9_wr(v8_bvr(n) + 4, 0))) return r;
            if (!(r = zor_ep_dbg_arm_a9_wr(v8_bcr(n), 0))) return r;
        } else {
            if (!(r = zor_ep_dbg_arm_a9_wr(v7_bvr(n), 0))) return r;
            if (!(r = zor_ep_dbg_arm_a9_wr(v7_bcr(n), 0))) return r;
        }
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_clr_all_bp(void)
{
    const BOOL a = zor_ep_dbg_arm_a9_clr_hbp_all();
    const BOOL b = zor_ep_dbg_invalid_soft_bp();
    return a && b;
}

BOOL zor_ep_dbg_arm_a9_up_z(gdb_cmd* gdb_dbg)
{
    const zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    breakpoint bp{};
    if (!parse(gdb_dbg, &bp, false)) {
        if (c.dbg_mes_show) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s",
                            "unsupported address or length access!");
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s",
                            "unsupported Z0 address or length !");
        }
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_LINE, "%s",
                        "unsupported Z0 address or length access!");
        // A request that cannot be parsed placed nothing: GDB hears of it.
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    if (bp.length == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return TRUE;
    }
    const int r = zor_ep_dbg_arm_a9_set_breakpoint(&bp, 0);
    zor_ep_dbg_mes(gdb_dbg, r == 1 ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}

BOOL zor_ep_dbg_arm_a9_z(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    breakpoint bp{};
    if (!parse(gdb_dbg, &bp, true)) {
        zor_ep_dbg_arm_a9_say(a9_out::shown, true, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    const int r = zor_ep_dbg_arm_a9_unset_breakpoint(&bp, 0);
    zor_ep_dbg_mes(gdb_dbg, r == 1 ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return TRUE;
}
