// RISC-V triggers and breakpoints: the trigger discovery at initialisation, address-match
// triggers (mcontrol) for hardware breakpoints and watchpoints, ebreak / c.ebreak for software
// breakpoints, and the "Z"/"z" packets. Table entry i of the slot stands for trigger i
// (tselect = i); hardware breakpoints and watchpoints share the one table.
#include <cstdio>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

BOOL csr_write(unsigned int csr, unsigned int value)
{
    return zor_ep_dbg_riscv_write_reg(csr, 1, &value);
}

unsigned int select_table_max(void)
{
    const unsigned int n = cur().data_addr_bp_chs;
    return n > RISCV_TRIGGER_MAX ? RISCV_TRIGGER_MAX : n;
}

// The hardware-breakpoint word of a kind.
unsigned int hard_word(int kind)
{
    return RISCV_MCONTROL_EXEC | (kind == 2 ? 0x20000u : kind == 4 ? 0x30000u : 0u);
}

// The software-breakpoint place of a kind: 16 bits at the address aligned down to 2 for kind 2,
// else the 32-bit word at the address aligned down to 4.
struct soft_place {
    unsigned int addr;
    bool half;
};

soft_place place_of(unsigned int address, int kind)
{
    if (kind == 2) return {address & ~1u, true};
    return {address & ~3u, false};
}

BOOL soft_read(const soft_place& p, unsigned int* value)
{
    unsigned int w = 0;
    const BOOL ok = zor_ep_dbg_riscv_read_memory(p.addr & ~3u, 1, 4, &w, 1);
    if (ok != 1) return ok;
    *value = p.half ? (w >> (8 * (p.addr & 2u))) & 0xFFFFu : w;
    return 1;
}

BOOL soft_write(const soft_place& p, unsigned int value)
{
    unsigned int v = value;
    return zor_ep_dbg_riscv_write_memory(p.addr, 1, p.half ? 2 : 4, &v, 1);
}

void say(const char* text)
{
    if (cur().dbg_mes_show) zor_ep_glb_puts(text);
}

// The request of a "Z"/"z" packet after a successful parse. A "0" becomes a hardware
// breakpoint (and the packet's type character "1") when software breakpoints are off or the
// address may not be written.
breakpoint request_of(gdb_cmd* gdb_dbg)
{
    breakpoint bp{};
    bp.address = gdb_dbg->addr_base;
    bp.length = gdb_dbg->data_len;
    if (gdb_dbg->get_dbv) {
        bp.is_condition = 1;
        bp.value = gdb_dbg->cvalue;
    } else if (gdb_dbg->get_mask) {
        bp.is_mask = 1;
        bp.mask = gdb_dbg->mask;
    }
    bp.set = 0;
    char& t = gdb_dbg->rec_buf[1];
    switch (t) {
        case '0':
            if (cur().softbp_dis ||
                !zor_ep_dbg_addr_wr(zor_ep_dbg_tlb_trans(static_cast<unsigned int>(bp.address)))) {
                t = '1';
                bp.type = BKPT_HARD;
            } else {
                bp.type = BKPT_SOFT;
            }
            break;
        case '1':
            bp.type = BKPT_HARD;
            break;
        case '2':
            bp.type = BKPT_WATCH;
            bp.rw = WPT_WRITE;
            break;
        case '3':
            bp.type = BKPT_WATCH;
            bp.rw = WPT_READ;
            break;
        default:
            bp.type = BKPT_WATCH;
            bp.rw = WPT_ACCESS;
            break;
    }
    return bp;
}

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

void log_text(const char* text)
{
    const zor_ep_conf& c = cur();
    if (c.wr_dbg2file && c.log_file_hdl != nullptr) {
        std::fputs(text, c.log_file_hdl);
        std::fflush(c.log_file_hdl);
    }
}

}  // namespace

unsigned int zor_ep_dbg_riscv_watch_word(int rw, int length)
{
    unsigned int w = RISCV_MCONTROL_WATCH;
    w |= rw == WPT_READ ? 0x1u : rw == WPT_WRITE ? 0x2u : 0x3u;
    if (length == 1)
        w |= 0x10000u;
    else if (length == 2 || length == 3)
        w |= 0x20000u;
    else if (length == 4)
        w |= 0x30000u;
    else if (length > 4)
        w |= 0x80u;
    return w;
}

unsigned int zor_ep_dbg_riscv_watch_tdata2(unsigned int address, int length)
{
    if (length <= 4) return address;
    unsigned int k = 0;
    while (k < 31 && (2ull << k) <= static_cast<unsigned long long>(length)) ++k;
    return address | ((1u << k) - 1u);
}

BOOL zor_ep_dbg_riscv_get_trigger_number(void)
{
    zor_ep_conf& c = cur();
    c.instr_addr_bp_chs = c.data_addr_bp_chs = c.cpu_addr_bp_chs = 0;
    unsigned int i = 0;
    // The tables hold RISCV_TRIGGER_MAX entries: the triggers beyond are not looked at.
    for (; i < RISCV_TRIGGER_MAX; ++i) {
        if (!csr_write(RISCV_TSELECT, i)) {
            zor_ep_glb_puts("Set tselect reg error!");
            return 0;
        }
        unsigned int back = 0;
        if (zor_ep_dbg_riscv_read_reg(RISCV_TSELECT, 1, &back) != 1 || back != i) {
            if (i == 0) zor_ep_glb_puts("These is No Trigger Module in this Core!");
            break;
        }
        unsigned int tinfo = 0;
        if (zor_ep_dbg_riscv_read_reg(RISCV_TINFO, 1, &tinfo) == 1) {
            if ((tinfo & 0xFFFFu) == 1) break;
            zor_ep_glb_printf("Trigger Module %d tinfo: 0x%08x!\n", i, tinfo);
            if (tinfo & 0x2u)
                zor_ep_glb_printf(
                    "\tTrigger Module %d supports legacy SiFive address match trigger.\n", i);
            if (tinfo & 0x4u) {
                zor_ep_glb_printf("\tTrigger Module %d  supports address/data match trigger.\n", i);
                ++c.instr_addr_bp_chs;
                ++c.data_addr_bp_chs;
            }
            if (tinfo & 0x8u)
                zor_ep_glb_printf("\tTrigger Module %d supports instruction count trigger.\n", i);
            if (tinfo & 0x10u)
                zor_ep_glb_printf("\tTrigger Module %d supports interrupt trigger.\n", i);
            if (tinfo & 0x20u)
                zor_ep_glb_printf("\tTrigger Module %d supports exception trigger.\n", i);
        } else if (tinfo == 3) {
            (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
            unsigned int t1 = 0;
            if (zor_ep_dbg_riscv_read_reg(RISCV_TDATA1, 1, &t1) == 1 && (t1 >> 28) == 0) break;
        }
    }
    zor_ep_glb_printf("There are %d Trigger Module in this Core!\n", i);
    zor_ep_glb_printf("There are %d Address/Data Match Trigger Modules in this Core!\n",
                      c.instr_addr_bp_chs);
    return 1;
}

BOOL zor_ep_dbg_riscv_trigger_module_clear(void)
{
    zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < c.instr_addr_bp_chs && i < RISCV_TRIGGER_MAX; ++i) {
        (void)csr_write(RISCV_TSELECT, i);
        (void)csr_write(RISCV_TDATA1, 0);
    }
    for (unsigned int i = 0; i < c.cpu_addr_bp_chs && i < RISCV_TRIGGER_MAX; ++i)
        c.dsu_pb_va[i] = 0;
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < RISCV_TRIGGER_MAX; ++i)
        c.dsu_db_va[i] = 0;
    for (unsigned int i = 0; i < c.instr_addr_bp_chs && i < RISCV_TRIGGER_MAX; ++i)
        c.dsu_ib_va[i] = 0;
    return 1;
}

BOOL zor_ep_dbg_riscv_clr_all_bp(void)
{
    const BOOL a = zor_ep_dbg_riscv_trigger_module_clear();
    const BOOL b = zor_ep_dbg_invalid_soft_bp();
    return a && b;
}

BOOL zor_ep_dbg_riscv_set_breakpoint(breakpoint* bp, unsigned char matchmode)
{
    (void)matchmode;
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    switch (bp->type) {
        case BKPT_HARD: {
            const int i = zor_ep_dbg_get_bp_entry(c.dsu_db_va, select_table_max());
            if (i < 0) {
                say("No instruction bp avalible!");
                return -2;
            }
            c.dsu_dbc[i] = hard_word(bp->length);
            (void)csr_write(RISCV_TSELECT, static_cast<unsigned int>(i));
            (void)csr_write(RISCV_TDATA1, c.dsu_dbc[i]);
            if (!csr_write(RISCV_TDATA2, addr)) return 0;
            c.dsu_dbm[i] = 0;
            c.dsu_dba[i] = addr;
            c.dsu_db_va[i] = 1;
            c.dsu_asid_db[i] = 0;
            return 1;
        }
        case BKPT_WATCH: {
            const unsigned int max = select_table_max();
            const int i = zor_ep_dbg_get_bp_entry(c.dsu_db_va, max);
            if (i >= 0 && static_cast<unsigned int>(i) == max - 1 && bp->is_condition) {
                say("There is no enough watch bp to set a conditional watch!");
                return -2;
            }
            if (i < 0) {
                say("No instruction bp avalible!");
                return -2;
            }
            c.dsu_dbc[i] = zor_ep_dbg_riscv_watch_word(bp->rw, bp->length);
            const unsigned int tdata2 = zor_ep_dbg_riscv_watch_tdata2(addr, bp->length);
            (void)csr_write(RISCV_TSELECT, static_cast<unsigned int>(i));
            (void)csr_write(RISCV_TDATA1, c.dsu_dbc[i]);
            unsigned int back = 0;
            (void)zor_ep_dbg_riscv_read_reg(RISCV_TDATA1, 1, &back);
            if ((back & 3u) != (c.dsu_dbc[i] & 3u)) {
                c.dsu_dbc[i] = 0;
                zor_ep_glb_puts("This core does NOT support Load/Store watchpiont Yet!");
                return 0;
            }
            if (!csr_write(RISCV_TDATA2, tdata2)) return 0;
            c.dsu_dbm[i] = 0;
            c.dsu_dba[i] = addr;
            c.dsu_db_va[i] = 1;
            c.dsu_asid_db[i] = tdata2;
            return 1;
        }
        case BKPT_SOFT: {
            if (c.softbp_dis) return -1;
            const unsigned int hi = static_cast<unsigned int>(bp->address >> 32);
            if (zor_ep_link_lookup(c.softbp_header, addr, bp->length, hi) != nullptr) return -2;
            const soft_place p = place_of(addr, bp->length);
            unsigned int saved = 0;
            const BOOL rd = soft_read(p, &saved);
            if (rd != 1) return rd;
            ZOR_BP_LINK* n = zor_ep_link_create(&c.softbp_header);
            if (n == nullptr) return 0;
            n->addr_data = bp->address;
            n->len = bp->length;
            n->instr = saved;
            ++c.softbp_num;
            const BOOL wr = soft_write(p, p.half ? RISCV_C_EBREAK : RISCV_EBREAK);
            if (wr != 1) {
                // GDB is told the breakpoint is not there: keeping the node would refuse every
                // later "Z0" at the address.
                (void)zor_ep_link_del(&c.softbp_header, &n);
                if (--c.softbp_num <= 0) {
                    c.softbp_num = 0;
                    c.softbp_header = nullptr;
                }
                return wr;
            }
            bp->set = 17;
            return 1;
        }
    }
    return 0;
}

BOOL zor_ep_dbg_riscv_unset_breakpoint(breakpoint* bp, unsigned char matchmode)
{
    (void)matchmode;
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(bp->address);
    const unsigned int hi = static_cast<unsigned int>(bp->address >> 32);
    switch (bp->type) {
        case BKPT_HARD:
        case BKPT_WATCH: {
            const int i =
                zor_ep_dbg_arm_find_bp_entry(c.dsu_db_va, c.dsu_dba, select_table_max(), addr, hi);
            if (i < 0) return 0;
            c.dsu_dbc[i] = c.dsu_dbm[i] = c.dsu_dba[i] = c.dsu_db_va[i] = c.dsu_asid_db[i] = 0;
            (void)csr_write(RISCV_TSELECT, static_cast<unsigned int>(i));
            (void)csr_write(RISCV_TDATA1, 0);
            return csr_write(RISCV_TDATA2, 0) ? 1 : 0;
        }
        case BKPT_SOFT: {
            ZOR_BP_LINK* n = zor_ep_link_lookup(c.softbp_header, addr, bp->length, hi);
            if (n == nullptr) return 0;
            const BOOL wr = soft_write(place_of(addr, bp->length), n->instr);
            if (wr != 1) return wr;
            (void)zor_ep_link_del(&c.softbp_header, &n);
            if (--c.softbp_num <= 0) {
                c.softbp_num = 0;
                c.softbp_header = nullptr;
            }
            bp->set = 0;
            return 1;
        }
    }
    return 0;
}

BOOL zor_ep_dbg_riscv_up_z(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return 1;
    gdb_dbg->asid = 0;
    gdb_dbg->get_dbv = 0;
    gdb_dbg->get_mask = 0;
    if (gdb_dbg->rec_len < 2 || !zor_ep_dbg_get_zpacket_len(gdb_dbg)) {
        if (cur().dbg_mes_show) {
            zor_ep_glb_puts("unsupported address or length access!");
            zor_ep_glb_puts("unsupported Z0 address or length !");
        }
        log_text("unsupported Z0 address or length access!\n");
        // A request that placed nothing is not acknowledged as placed.
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (gdb_dbg->data_len == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return 1;
    }
    breakpoint bp = request_of(gdb_dbg);
    const BOOL r = zor_ep_dbg_riscv_set_breakpoint(&bp, 0);
    zor_ep_dbg_mes(gdb_dbg, r > 0 ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

BOOL zor_ep_dbg_riscv_z(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return 1;
    if (gdb_dbg->rec_len < 2 || !zor_ep_dbg_get_zpacket_len(gdb_dbg)) {
        say("unsupported address or length access!");
        log_text("unsupported address or length access!\n");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    breakpoint bp = request_of(gdb_dbg);
    const BOOL r = zor_ep_dbg_riscv_unset_breakpoint(&bp, 0);
    zor_ep_dbg_mes(gdb_dbg, r == 1 ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}
