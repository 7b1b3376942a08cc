// M-profile breakpoints and watchpoints: hardware breakpoints in the FPB (revision 1 or 2) or a
// DWT comparator, data watchpoints in DWT comparators (with the ARMv8-M address-limit and
// value pairs and the ARMv7-M value match), software breakpoints as BKPT halfwords, and the
// "Z"/"z" packets. DWT comparator n takes slot n; FPB code comparator i takes the slot after
// the DWT ones.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"

using namespace m3_scs;

namespace {

constexpr unsigned int SLOTS = 15;
constexpr unsigned int FPB_SLOT_DBC = 15;

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

bool in_set(unsigned int part, std::initializer_list<unsigned int> set)
{
    for (unsigned int p : set)
        if (p == part) return true;
    return false;
}

unsigned int floor_log2(unsigned int v)
{
    unsigned int r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

unsigned int datavsize(int length)
{
    return length == 2 ? 0x400u : length == 1 ? 0u : 0x800u;
}

void clear_slot(unsigned int s)
{
    zor_ep_conf& c = cur();
    c.dsu_db_va[s] = 0;
    c.dsu_dbc[s] = 0;
    c.dsu_dbm[s] = 0;
    c.dsu_dba[s] = 0;
    c.dsu_asid_db[s] = 0;
}

void take_slot(unsigned int s, unsigned int addr)
{
    zor_ep_conf& c = cur();
    c.dsu_dba[s] = addr;
    c.dsu_db_va[s] = 1;
    c.dsu_asid_db[s] = 0;
}

// The first slot below `max` in use (valid flag exactly 1) for `addr`; -1 when none.
int find_slot(unsigned int max, unsigned int addr)
{
    const zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < max && i < SLOTS; ++i)
        if (c.dsu_db_va[i] == 1 && c.dsu_dba[i] == addr) return static_cast<int>(i);
    return -1;
}

int first_free_dwt(void)
{
    const zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < SLOTS; ++i)
        if (c.dsu_db_va[i] == 0) return static_cast<int>(i);
    return -1;
}

// The FUNCTION code of a watchpoint of kind `rw`.
unsigned int watch_code(watchpoint_rw rw, bool v8)
{
    if (v8) return rw == WPT_WRITE ? 21 : rw == WPT_READ ? 22 : 20;
    return rw == WPT_WRITE ? 6 : rw == WPT_READ ? 5 : 7;
}

// Clears DWT comparator e's registers; 0 when one of the first two writes fails.
BOOL clear_dwt(unsigned int e)
{
    BOOL ok = zor_ep_dbg_arm_m3_wr(dwt_comp(e), 0);
    ok = zor_ep_dbg_arm_m3_wr(dwt_mask(e), 0) && ok;
    (void)zor_ep_dbg_arm_m3_wr(dwt_function(e), 0);
    return ok;
}

int set_hard(breakpoint* bp)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    if ((c.data_addr_bp_chs == 0 && c.instr_addr_bp_chs == 0) ||
        (!c.cm3_fpb_enable && c.data_addr_bp_chs == 0))
        return -2;
    int s = -1;
    const bool rev2 = c.cm_fpb_version != 0;
    if (c.cm3_fpb_enable && (rev2 || addr < 0x20000000u))
        s = zor_ep_dbg_get_fpb_entry(c.dsu_db_va, c.data_addr_bp_chs, c.instr_addr_bp_chs);
    bool fpb = s >= 0;
    if (!fpb) s = first_free_dwt();
    if (s < 0) {
        if (c.dbg_mes_show)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE,
                            "No instruction bp avalible!");
        return -2;
    }
    const unsigned int slot = static_cast<unsigned int>(s);
    if (fpb) {
        const unsigned int i = slot - c.data_addr_bp_chs;
        // Revision 1 matches a word: REPLACE picks the halfword, 0b01 the lower, 0b10 the upper.
        const unsigned int v =
            rev2 ? addr | 1 : (addr & 0x1FFFFFFCu) | ((addr & 2) ? 0x80000000u : 0x40000000u) | 1u;
        (void)zor_ep_dbg_arm_m3_wr(fp_comp(i), v);
        c.dsu_dbc[slot] = FPB_SLOT_DBC;
        c.dsu_dbm[slot] = 0;
    } else {
        const unsigned int fn = c.is_armv8_arch   ? 0x412u
                                : bp->length == 4 ? 0x804u
                                : bp->length == 2 ? 0x404u
                                                  : 0x004u;
        // MASK is floor(log2(length)): an instruction of 2 or 4 bytes masks 1 or 2 bits.
        const unsigned int mask =
            floor_log2(static_cast<unsigned int>(bp->length > 0 ? bp->length : 1));
        (void)zor_ep_dbg_arm_m3_wr(dwt_comp(slot), addr);
        (void)zor_ep_dbg_arm_m3_wr(dwt_mask(slot), mask);
        (void)zor_ep_dbg_arm_m3_wr(dwt_function(slot), fn);
        c.dsu_dbc[slot] = fn;
        c.dsu_dbm[slot] = mask;
    }
    take_slot(slot, addr);
    return 1;
}

int set_watch(breakpoint* bp)
{
    zor_ep_conf& c = cur();
    const bool v8 = c.is_armv8_arch != 0;
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    const int es = first_free_dwt();
    const bool pair = bp->is_condition || (v8 && bp->is_mask);
    // A pair needs the slot after the first one: with the last slot only, there is none.
    if (es >= 0 && pair && static_cast<unsigned int>(es) + 1 >= c.data_addr_bp_chs) {
        if (c.dbg_mes_show)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE,
                            "There is no enough watch bp to set a conditional watch!");
        return -2;
    }
    if (es < 0) {
        if (c.dbg_mes_show)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE,
                            "No data watch bp avalible!");
        return -2;
    }
    const unsigned int e = static_cast<unsigned int>(es);
    const unsigned int comp = bp->length == 2 ? addr & ~1u : bp->length == 1 ? addr : addr & ~3u;
    take_slot(e, addr);
    c.dsu_dbm[e] = floor_log2(static_cast<unsigned int>(bp->length > 0 ? bp->length : 1));
    unsigned int fn = watch_code(bp->rw, v8);
    if (bp->is_condition && v8) fn = bp->rw == WPT_WRITE ? 13 : bp->rw == WPT_READ ? 14 : 12;
    if (!(v8 && bp->is_mask)) fn += datavsize(bp->length);
    c.dsu_dbc[e] = fn;
    BOOL r = zor_ep_dbg_arm_m3_wr(dwt_comp(e), comp);
    if (!r) return r;
    if (!v8 && bp->is_mask) c.dsu_dbm[e] = static_cast<unsigned int>(bp->mask);
    if (!(r = zor_ep_dbg_arm_m3_wr(dwt_mask(e), c.dsu_dbm[e]))) return r;
    if (!(r = zor_ep_dbg_arm_m3_wr(dwt_function(e), c.dsu_dbc[e]))) return r;
    if (v8 && bp->is_mask) {
        unsigned int f1 = 0;
        (void)zor_ep_dbg_arm_m3_rd(dwt_function(e + 1), &f1);
        const unsigned int limit = addr | static_cast<unsigned int>(bp->mask);
        if (!(f1 & 0x80000000u)) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                  "This Core does not support Data Address Limit!");
            return -3;
        }
        if (limit <= addr) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Address Setting Issue!");
            return -3;
        }
        c.dsu_dba_mask[e] = true;
        c.dsu_dbv_con[e] = false;
        take_slot(e + 1, limit);
        c.dsu_dbc[e + 1] = 23;
        r = zor_ep_dbg_arm_m3_wr(dwt_comp(e + 1), limit);
        const BOOL r2 = zor_ep_dbg_arm_m3_wr(dwt_function(e + 1), 23);
        return !r ? r : !r2 ? r2 : 1;
    }
    if (!bp->is_condition) return 1;
    if (!c.is_main_externsion) {
        zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                              "This Core does not support Data Address with Value Watch without "
                              "Main Extension!");
        return -3;
    }
    c.dsu_dbv_con[e] = true;
    c.dsu_dba_mask[e] = false;
    take_slot(e + 1, addr);
    c.dsu_dbc[e + 1] = v8 ? 27 + datavsize(bp->length)
                          : watch_code(bp->rw, false) + 0x100 + (e << 12) + datavsize(bp->length);
    const unsigned int val = static_cast<unsigned int>(bp->value);
    const unsigned int cmp = bp->length == 2   ? (val & 0xFFFF) * 0x10001u
                             : bp->length == 1 ? (val & 0xFF) * 0x01010101u
                                               : val;
    if (!(r = zor_ep_dbg_arm_m3_wr(dwt_comp(e + 1), cmp))) return r;
    (void)zor_ep_dbg_arm_m3_wr(dwt_function(e + 1), c.dsu_dbc[e + 1]);
    unsigned int back = 0;
    (void)zor_ep_dbg_arm_m3_rd(dwt_function(e + 1), &back);
    if (v8 || (back & 0x100)) return 1;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                          "This Core does not support Data Address with Value Watch!");
    return -3;
}

// The bytes a software breakpoint of GDB's kind covers: 2 a Thumb BKPT, 3 (a 32-bit Thumb-2
// instruction) and 4 two of them.
unsigned int soft_bytes(int kind)
{
    return kind == 3 || kind == 4 ? 4u : kind == 1 ? 1u : 2u;
}

// Reads (write: writes) the instruction bytes at a software breakpoint, halfword by halfword
// (an instruction is halfword-aligned, not always word-aligned); `v` packs them, the first
// halfword low.
BOOL soft_access(unsigned int addr, unsigned int bytes, unsigned int* v, bool write)
{
    const zor_ep_conf& c = cur();
    const unsigned int size = bytes == 1 ? 1u : 2u;
    const unsigned int count = bytes / size;
    const unsigned int mask = size == 1 ? 0xFFu : 0xFFFFu;
    // Every element sits in the bus lanes of its address.
    auto lane = [&](unsigned int i) { return 8 * ((addr + size * i) & 3u); };
    unsigned int e[2] = {};
    if (write) {
        for (unsigned int i = 0; i < count; ++i) e[i] = ((v[0] >> (16 * i)) & mask) << lane(i);
        return zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(c.arm_ap_cur_num, addr, size,
                                                                 count, e);
    }
    const BOOL r = zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(addr, size, count, e);
    if (!r) return r;
    v[0] = 0;
    for (unsigned int i = 0; i < count; ++i) v[0] |= ((e[i] >> lane(i)) & mask) << (16 * i);
    return r;
}

int set_soft(breakpoint* bp)
{
    zor_ep_conf& c = cur();
    if (c.softbp_dis) return -1;
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    if (zor_ep_link_lookup(c.softbp_header, addr, bp->length, 0) != nullptr) return -2;
    const unsigned int bytes = soft_bytes(bp->length);
    unsigned int saved = 0;
    BOOL r = soft_access(addr & ~1u, bytes, &saved, false);
    if (!r) return r;
    ZOR_BP_LINK* n = zor_ep_link_create(&c.softbp_header);
    if (n == nullptr) return 0;
    n->addr_data = addr;
    n->len = bp->length;
    n->instr = saved;
    ++c.softbp_num;
    unsigned int pattern = 0xBE11BE11u;
    r = soft_access(addr & ~1u, bytes, &pattern, true);
    if (!r) return r;
    bp->set = 17;
    return 1;
}

// The request of a "Z"/"z" packet; false when it cannot be parsed.
bool parse_request(gdb_cmd* gdb_dbg, breakpoint* bp)
{
    gdb_dbg->asid = 0;
    gdb_dbg->get_dbv = FALSE;
    gdb_dbg->get_mask = FALSE;
    if (gdb_dbg->rec_len < 2 || !zor_ep_dbg_get_zpacket_len(gdb_dbg)) return false;
    *bp = breakpoint{};
    bp->address = gdb_dbg->addr_base;
    bp->length = gdb_dbg->data_len;
    if (gdb_dbg->get_dbv) {
        bp->is_condition = TRUE;
        bp->value = gdb_dbg->cvalue;
    } else if (gdb_dbg->get_mask) {
        bp->is_mask = TRUE;
        bp->mask = ~gdb_dbg->mask;  // the parser keeps the complement
    }
    zor_ep_dbg_arm_bp_kind(gdb_dbg, bp);
    return true;
}

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_get_hw_bp_num(void)
{
    zor_ep_conf& c = cur();
    unsigned int fp = 0;
    (void)zor_ep_dbg_arm_m3_rd(FP_CTRL, &fp);
    unsigned int code = 0, lit = 0;
    if (in_set(c.cpu_type, {0xC23, 0xC24, 0xC27, 0xD20, 0xD21, 0xD22, 0xD23})) {
        code = ((fp >> 4) & 0xF) | (((fp >> 12) & 7) << 4);
        lit = (fp >> 8) & 0xF;
    } else {
        code = (fp >> 4) & 0x1F;
    }
    c.cm_fpb_version = static_cast<unsigned char>(fp >> 28);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                          "\tThis MCU has has a Flash Patch Breakpoint version %d!\n",
                          c.cm_fpb_version + 1);
    c.instr_addr_bp_chs = code;
    c.cpu_addr_bp_chs = lit;
    if (!(fp & 1)) (void)zor_ep_dbg_arm_m3_wr(FP_CTRL, fp | 3);
    for (unsigned int i = 0; i < code + lit && i < SLOTS; ++i) {
        c.dsu_iba_type[i] = i >= code ? 1 : 0;
        c.dsu_iba[i] = fp_comp(i);
    }
    if (c.dbg_mes_show)
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tThis MCU has %u of code comparators and %u literal comparators in "
                              "FPB!\n",
                              code, lit);
    unsigned int remap = 0;
    (void)zor_ep_dbg_arm_m3_rd(FP_REMAP, &remap);
    if (remap & (1u << 29))
        zor_ep_dbg_arm_m3_say(m3_out::plain, false,
                              "\tHard-wired remap to SRAM region, remap base address is 0x%x!\n",
                              remap & 0x1FFFFFE0u);
    else
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "\tRemapping not supported!");
    c.cpu_addr_bp_chs = 0;
    unsigned int dwt = 0, v = 0;
    (void)zor_ep_dbg_arm_m3_rd(DWT_CTRL, &dwt);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_CTRL  0x%08x;\n", dwt);
    (void)zor_ep_dbg_arm_m3_rd(DWT_CYCCNT, &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_CYCCNT  0x%08x;\n", v);
    (void)zor_ep_dbg_arm_m3_rd(dwt_comp(0), &v);
    zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tDWT_COMP0  0x%08x;\n", v);
    c.data_addr_bp_chs = dwt >> 28;
    for (unsigned int i = 0; i < SLOTS; ++i) c.dsu_pb_va[i] = 0;
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < SLOTS; ++i) c.dsu_db_va[i] = 0;
    for (unsigned int i = 0; i < code && i < SLOTS; ++i) c.dsu_ib_va[i] = 0;
    if (c.dbg_mes_show)
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "\tThis MCU has %u comparators!\n",
                              c.data_addr_bp_chs);
    struct feature {
        int bit;
        const char *yes, *no;
    };
    static const feature FEATURES[] = {
        {27, "\tThis MCU supports Trace sampling and exception tracing!",
         "\tThis MCU does not support Trace sampling and exception tracing!"},
        {26, "\tThis MCU includes external match signals, CMPMATCH[N]!",
         "\tThis MCU does not include external match signals, CMPMATCH[N]!"},
        {25, "\tThis MCU supports a cycle counter!",
         "\tThis MCU does not support a cycle counter!"},
        {24, "\tThis MCU supports the profiling counters!",
         "\tThis MCU does not support the profiling counters!"},
    };
    for (const feature& f : FEATURES)
        zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", (dwt >> f.bit) & 1 ? f.no : f.yes);
    return TRUE;
}

int zor_ep_dbg_get_fpb_entry(unsigned int* bp_va, unsigned int start_num, unsigned int max)
{
    const zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < max && start_num + i < SLOTS; ++i) {
        if (bp_va[start_num + i]) continue;
        unsigned int v = 0;
        if (!zor_ep_dbg_arm_m3_rd(fp_comp(i), &v)) {
            zor_ep_dbg_arm_m3_say(m3_out::logged, true, "Read FPB Comparator Error!");
            return -1;
        }
        const bool free_one =
            c.cm_fpb_version != 0 ? (v & 0x80000001u) == 0 : ((v >> 30) != 0 || !(v & 1));
        if (free_one) return static_cast<int>(start_num + i);
    }
    return -1;
}

int zor_ep_dbg_arm_m3_set_breakpoint(breakpoint* bp, unsigned char)
{
    switch (bp->type) {
        case BKPT_HARD:
            return set_hard(bp);
        case BKPT_WATCH:
            return set_watch(bp);
        case BKPT_SOFT:
            return set_soft(bp);
    }
    return 0;
}

BOOL zor_ep_dbg_arm_m3_unset_breakpoint(breakpoint* bp, unsigned char)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    if (bp->type == BKPT_HARD) {
        const unsigned int max = c.data_addr_bp_chs + (c.cm3_fpb_enable ? c.instr_addr_bp_chs : 0);
        if (max == 0) return FALSE;
        const int s = find_slot(max, addr);
        if (s < 0) return FALSE;
        const unsigned int slot = static_cast<unsigned int>(s);
        const bool fpb = c.dsu_dbc[slot] == FPB_SLOT_DBC;
        clear_slot(slot);
        if (fpb)
            (void)zor_ep_dbg_arm_m3_wr(fp_comp(slot - c.data_addr_bp_chs), 0);
        else
            (void)zor_ep_dbg_arm_m3_wr(dwt_function(slot), 0);
        bp->set = 0;
        return TRUE;
    }
    if (bp->type == BKPT_WATCH) {
        if (c.data_addr_bp_chs == 0) return FALSE;
        const int s = find_slot(c.data_addr_bp_chs, addr);
        if (s < 0) return FALSE;
        const unsigned int e = static_cast<unsigned int>(s);
        clear_slot(e);
        if (!clear_dwt(e)) return FALSE;
        if ((c.dsu_dba_mask[e] && c.is_armv8_arch) || c.dsu_dbv_con[e]) {
            c.dsu_dba_mask[e] = false;
            c.dsu_dbv_con[e] = false;
            if (e + 1 < SLOTS) {
                clear_slot(e + 1);
                if (!clear_dwt(e + 1)) return FALSE;
            }
        }
        bp->set = 0;
        return TRUE;
    }
    if (bp->type == BKPT_SOFT) {
        ZOR_BP_LINK* n = zor_ep_link_lookup(c.softbp_header, addr, bp->length, 0);
        if (n == nullptr) return FALSE;
        unsigned int saved = n->instr;
        if (!soft_access(addr & ~1u, soft_bytes(n->len), &saved, true)) return FALSE;
        (void)zor_ep_link_del(&c.softbp_header, &n);
        if (--c.softbp_num <= 0) {
            c.softbp_num = 0;
            while (c.softbp_header != nullptr) {
                ZOR_BP_LINK* h = c.softbp_header;
                (void)zor_ep_link_del(&c.softbp_header, &h);
            }
        }
    }
    bp->set = 0;
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_clr_hbp_all(void)
{
    zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < c.cpu_addr_bp_chs && i < SLOTS; ++i) c.dsu_pb_va[i] = 0;
    for (unsigned int n = 0; n < c.data_addr_bp_chs && n < SLOTS; ++n) {
        clear_slot(n);
        c.dsu_dba_mask[n] = false;
        c.dsu_dbv_con[n] = false;
        const BOOL r = zor_ep_dbg_arm_m3_wr(dwt_function(n), 0);
        if (!r) return r;
    }
    for (unsigned int i = 0; i < c.instr_addr_bp_chs && i < SLOTS; ++i) {
        c.dsu_ib_va[i] = 0;
        c.dsu_ibc[i] = 0;
        c.dsu_ibm[i] = 0;
        c.dsu_iba[i] = 0;
        c.dsu_asid_ib[i] = 0;
        const unsigned int slot = c.data_addr_bp_chs + i;
        if (slot < SLOTS && c.dsu_db_va[slot]) {
            const BOOL r = zor_ep_dbg_arm_m3_wr(fp_comp(i), 0);
            clear_slot(slot);
            if (!r) return r;
        }
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_clr_all_bp(void)
{
    const BOOL a = zor_ep_dbg_arm_m3_clr_hbp_all();
    const BOOL b = zor_ep_dbg_invalid_soft_bp();
    return a && b;
}

BOOL zor_ep_dbg_arm_m3_up_z(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    breakpoint bp{};
    if (!parse_request(gdb_dbg, &bp)) {
        if (c.dbg_mes_show) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE,
                            "unsupported address or length access!");
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ENDED, ZOR_EP_OUT_NONE,
                            "unsupported Z0 address or length !");
        }
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                        "unsupported Z0 address or length access!\n");
        // A request that cannot be parsed sets nothing: refused, as "z" refuses it.
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    if (gdb_dbg->data_len == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return TRUE;
    }
    const int r = zor_ep_dbg_arm_m3_set_breakpoint(&bp, 0);
    if (r > 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    } else if (r == -3) {
        // The first comparator of the pair is in use already: free it again.
        (void)zor_ep_dbg_arm_m3_unset_breakpoint(&bp, 0);
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_EMPTY);
        gdb_dbg->send_len = 0;
    } else {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_z(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return TRUE;
    breakpoint bp{};
    if (!parse_request(gdb_dbg, &bp)) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, true, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    bp.set = 17;
    zor_ep_dbg_mes(gdb_dbg, zor_ep_dbg_arm_m3_unset_breakpoint(&bp, 0) == 1 ? ZOR_EP_REPLY_OK
                                                                            : ZOR_EP_REPLY_E01);
    return TRUE;
}
