// Core access on a halted A/R-profile core (see the header).
#include "zor_ep_probe_arm_core.h"

#include <cstdarg>

#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_cache.h"
#include "zor_ep_probe_msg.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

constexpr unsigned int kSctlrRead = 0xEE110F10, kSctlrWrite = 0xEE010F10;
constexpr unsigned int kMcrDtrtxR0 = 0xEE000E15;
constexpr unsigned int kMsrDbgdtrtxX0 = 0xD5130500, kMsrDbgdtrX0 = 0xD5130400;
constexpr int kDccPolls = 201;

BOOL dscr_read(unsigned int* v)
{
    zor_ep_conf& c = cur();
    const BOOL ok = zor_ep_probe_arm_ap_mem_rd_32(c.arm_ap_cur_num,
                                                  c.arm_ap_dbgbase + ZOR_EP_ARM_DBG_DSCR, v, 1);
    c.arm_dbg_reg_dscr = *v;
    return ok;
}

BOOL dbg_read(unsigned int off, unsigned int* v)
{
    zor_ep_conf& c = cur();
    return zor_ep_probe_arm_ap_mem_rd_32(c.arm_ap_cur_num, c.arm_ap_dbgbase + off, v, 1);
}

// A console line and, when the slot logs, the same line in the log.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void both(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ENDED, fmt, ap);
    va_end(ap);
}
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void console(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, fmt, ap);
    va_end(ap);
}
void console0(const char* text)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", text);
}

}  // namespace

// ---- forwarding entries ------------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_exec_mrc_mcr(unsigned int opcode, unsigned int* data, BOOL rd_wr)
{
    return zor_ep_probe_arm_ap_exec_mrc_mcr_jtag(opcode, data, rd_wr);
}
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_dcc(unsigned int opcode, unsigned int* data)
{
    return zor_ep_probe_arm_ap_exec_mrc_mcr(opcode, data, 0);
}
BOOL zor_ep_probe_arm_ap_mem_exec_mrc(unsigned int opcode, unsigned int* data)
{
    return zor_ep_probe_arm_ap_mem_instr_read_data_dcc(opcode, data);
}
BOOL zor_ep_probe_arm_ap_mem_exec_mcr(unsigned int opcode, unsigned int* data)
{
    return zor_ep_probe_arm_ap_exec_mrc_mcr(opcode, data, 1);
}
BOOL zor_ep_probe_arm_ap_mem_exec_code(int ap_num, unsigned int addr, unsigned int* buf)
{
    return zor_ep_probe_arm_ap_mem_exec_code_jtag(ap_num, addr, buf);
}
BOOL zor_ep_probe_arm_ap_mem_write_reg(reg* r, unsigned int regnum)
{
    return zor_ep_probe_arm_ap_mem_write_reg_jtag(r, regnum);
}
BOOL zor_ep_probe_arm_a9_ap_read_gen_regs(unsigned int* reg_buf)
{
    return zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(reg_buf);
}
BOOL zor_ep_dbg_arm_ap_icache_inv_all(void)
{
    return zor_ep_dbg_arm_ap_icache_inv_all_jtag();
}
BOOL zor_ep_dbg_arm_ap_dcache_op_all(unsigned int opnum, unsigned int cache_level)
{
    return zor_ep_dbg_arm_ap_dcache_op_all_jtag(opnum, cache_level);
}
BOOL zor_ep_dbg_arm_ap_dcache_op_range(unsigned int opnum, unsigned int address,
                                       unsigned int length, unsigned int address_hi)
{
    return zor_ep_dbg_arm_ap_dcache_op_range_jtag(opnum, address, length, address_hi);
}

// ---- the back-end services
// -----------------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_svc_exec_code(unsigned int instr)
{
    const zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
    if (s.exec_code) return s.exec_code(instr);
    zor_ep_conf& c = cur();
    unsigned int w = instr;
    return zor_ep_probe_arm_ap_mem_exec_code((int)c.arm_ap_cur_num, c.arm_ap_dbgbase, &w);
}

BOOL zor_ep_probe_arm_a9_svc_read_apb(unsigned int address, unsigned int size, unsigned int count,
                                      unsigned int* buffer, unsigned int address_hi)
{
    const zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
    if (s.read_apb) return s.read_apb(address, size, count, buffer, address_hi);
    return zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(address, size, count, buffer,
                                                            address_hi);
}

BOOL zor_ep_probe_arm_a9_svc_dcache_wbinv_range(unsigned int address, unsigned int length,
                                                unsigned int address_hi)
{
    const zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
    if (s.dcache_wbinv_range) return s.dcache_wbinv_range(address, length, address_hi);
    return zor_ep_dbg_arm_ap_dcache_op_range(2, address, length, address_hi);
}

BOOL zor_ep_probe_arm_a9_svc_read_reg(reg* r, unsigned int regnum)
{
    const zor_ep_arm_a9_services& s = zor_ep_probe_arm_a9_services();
    if (s.read_reg) return s.read_reg(r, (int)regnum);
    return zor_ep_probe_arm_a9_core_read_reg(r, regnum);
}

BOOL zor_ep_probe_arm_a9_core_read_reg(reg* r, unsigned int regnum)
{
    zor_ep_conf& c = cur();
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    const bool a64 = is == zor_ep_arm_iset::a64;
    const unsigned int pc = a64 ? 32 : 15, cpsr = a64 ? 33 : 16;
    if (r == nullptr || regnum > cpsr) return 0;
    if (regnum < pc) {
        const reg& e = c.arm_dbg_reg[regnum];
        if (e.valid) {
            r->value = e.value;
            return 1;
        }
    }
    BOOL ok = 1;
    if (a64) {
        unsigned long long v = 0;
        if (regnum == pc)
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xD53B4520, &v);  // MRS X0, DLR_EL0
        else if (regnum == cpsr)
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xD53B4500, &v);  // MRS X0, DSPSR_EL0
        else
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xAA0003E0 | regnum << 16, &v);
        r->value = v;
        return ok;
    }
    unsigned int v = 0;
    if (is == zor_ep_arm_iset::v8_a32) {
        if (regnum == pc)
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xEE740F35, &v);  // MRC DLR
        else if (regnum == cpsr)
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xEE740F15, &v);  // MRC DSPSR
        else
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xEA4F0000 | regnum, &v);  // MOV.W
    } else {
        if (regnum == cpsr) {
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xE10F0000, &v);  // MRS R0, CPSR
        } else if (regnum == pc) {
            // MOV R0, PC in debug state gives the restart address + 8 (ARM) or + 4 (Thumb).
            unsigned int psr = 0;
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xE10F0000, &psr) &&
                 zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xE1A0000F, &v);
            v -= (psr & 0x20) ? 4u : 8u;
        } else {
            ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xE1A00000 | regnum, &v);
        }
    }
    r->value = v;
    return ok;
}

// ---- coprocessor and system registers
// -------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_rw_cp_reg(unsigned int cp_num, unsigned int op1, unsigned int rd,
                                       unsigned int regnum_crn, unsigned int regnum_crm,
                                       unsigned int op2, BOOL rw, unsigned int* reg_buf)
{
    zor_ep_conf& c = cur();
    c.arm_dbg_reg[rd < 36 ? rd : 0].dirty = true;
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    unsigned int opcode;
    if (zor_ep_arm_ar_aarch64()) {
        opcode = (rw ? 0xD5100000u : 0xD5300000u) | (cp_num & 1) << 19 | (op1 & 7) << 16 |
                 (regnum_crn & 15) << 12 | (regnum_crm & 15) << 8 | (op2 & 7) << 5 | (rd & 31);
    } else {
        opcode = (rw ? 0xEE000010u : 0xEE100010u) | (op1 & 7) << 21 | (regnum_crn & 15) << 16 |
                 (rd & 15) << 12 | (cp_num & 15) << 8 | (op2 & 7) << 5 | (regnum_crm & 15);
    }
    return rw ? zor_ep_probe_arm_ap_mem_exec_mcr(opcode, reg_buf)
              : zor_ep_probe_arm_ap_mem_exec_mrc(opcode, reg_buf);
}

BOOL zor_ep_probe_arm_ap_mem_enable_mmu_caches(int mmu, int d_u_cache, int i_cache)
{
    zor_ep_conf& c = cur();
    unsigned int v[2] = {0, 0};
    if (!zor_ep_probe_arm_ap_mem_exec_mrc(kSctlrRead, v)) return 0;
    if (mmu) {
        v[0] |= 1u;
        c.arm_mmu_enabled = 1;
    }
    if (d_u_cache) {
        v[0] |= 1u << 2;
        c.arm_mmu_dcache_en = 1;
    }
    if (i_cache) {
        v[0] |= 1u << 12;
        c.arm_mmu_icache_en = 1;
    }
    return zor_ep_probe_arm_ap_mem_exec_mcr(kSctlrWrite, v);
}

BOOL zor_ep_probe_arm_ap_mem_disable_mmu_caches(int mmu, int d_u_cache, int i_cache)
{
    zor_ep_conf& c = cur();
    unsigned int v[2] = {0, 0};
    if (!zor_ep_probe_arm_ap_mem_exec_mrc(kSctlrRead, v)) return 0;
    if (mmu) {
        v[0] &= ~1u;
        c.arm_mmu_enabled = 0;
    }
    if (d_u_cache) {
        v[0] &= ~(1u << 2);
        c.arm_mmu_dcache_en = 0;
    }
    if (i_cache) {
        v[0] &= ~(1u << 12);
        c.arm_mmu_icache_en = 0;
    }
    (void)zor_ep_probe_arm_ap_mem_exec_mcr(kSctlrWrite, v);
    return zor_ep_probe_arm_ap_mem_exec_mrc(kSctlrRead, v);
}

// ---- results through R0 and the DCC ------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned int* data)
{
    zor_ep_conf& c = cur();
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    if (!zor_ep_probe_arm_a9_svc_exec_code(opcode)) return 0;
    if (!zor_ep_probe_arm_a9_svc_exec_code(zor_ep_arm_ar_aarch64() ? kMsrDbgdtrtxX0 : kMcrDtrtxR0))
        return 0;
    return zor_ep_probe_arm_ap_mem_read_dcc(data, 0);
}

BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned long long* data)
{
    zor_ep_conf& c = cur();
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    const BOOL ok = zor_ep_probe_arm_a9_svc_exec_code(opcode);
    unsigned int dscr = 0;
    (void)dscr_read(&dscr);
    if (!ok) return 0;
    if (!zor_ep_probe_arm_a9_svc_exec_code(kMsrDbgdtrX0)) return 0;
    return zor_ep_probe_arm_ap_mem_read_dcc(data);
}

namespace {

// Polls DSCR for TXfull: 1 when it came within the bound, 0 after the time-out line or a failed
// DSCR read.
BOOL wait_txfull(void)
{
    for (int poll = 1; poll <= kDccPolls + 1; ++poll) {
        unsigned int dscr = 0;
        if (!dscr_read(&dscr)) return 0;
        if (poll == kDccPolls + 1) break;
        if (dscr & (1u << 29)) return 1;
    }
    zor_ep_glb_puts("Timeout waiting for read dcc");
    return 0;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_read_dcc(unsigned int* data, int bit64)
{
    if (!wait_txfull()) return 0;
    if (!bit64) return dbg_read(ZOR_EP_ARM_DBG_DTRTX, &data[0]);
    (void)dbg_read(ZOR_EP_ARM_DBG_DTRTX, &data[1]);
    return dbg_read(ZOR_EP_ARM_DBG_DTRRX, &data[0]);
}

BOOL zor_ep_probe_arm_ap_mem_read_dcc(unsigned long long* data)
{
    if (!wait_txfull()) return 0;
    const zor_ep_conf& c = cur();
    unsigned int hi = 0, lo = 0;
    BOOL ok;
    if (c.is_armv8_aarch64[c.armv8_el_value & 3]) {
        (void)dbg_read(ZOR_EP_ARM_DBG_DTRRX, &hi);
        ok = dbg_read(ZOR_EP_ARM_DBG_DTRTX, &lo);
    } else {
        ok = dbg_read(ZOR_EP_ARM_DBG_DTRTX, &lo);
    }
    *data = (unsigned long long)hi << 32 | lo;
    return ok;
}

// ---- the core report ---------------------------------------------------------------------------

namespace {

bool nonsecure(void)
{
    return (cur().arm_dbg_reg_dscr & (1u << 18)) != 0;
}

// The AArch32 access rule of the report; secure_levels: bit per level allowed in Secure state.
bool report_allowed(unsigned int secure_levels)
{
    const zor_ep_conf& c = cur();
    if (!c.is_armv8_arch) return true;
    const unsigned int el = c.armv8_el_value;
    if (nonsecure()) {
        const bool tge = (c.arm_dbg_reg_hcr & (1u << 27)) != 0;
        return tge ? el > 1 : el != 0;
    }
    return (secure_levels >> el) & 1;
}

// A64 MRS fields: o0, op1, CRn, CRm, op2.
BOOL sysreg(unsigned int o0, unsigned int op1, unsigned int crn, unsigned int crm, unsigned int op2,
            unsigned int* v)
{
    return zor_ep_probe_arm_ap_mem_rw_cp_reg(o0, op1, 0, crn, crm, op2, 0, v);
}

void cache_lines(bool icache, unsigned int level, unsigned int ccsidr)
{
    zor_ep_conf& c = cur();
    const char* k = icache ? "I" : "D";
    static const char* const attr[4] = {"Write-Through", "Write-Back", "Read-Allocation",
                                        "Write-Allocation"};
    for (int b = 0; b < 4; ++b) {
        const bool set = (ccsidr >> (31 - b)) & 1;
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                        "The processor's %s-cache %s %s!", k, set ? "support" : "don't support",
                        attr[b]);
    }
    const unsigned int sets = ((ccsidr >> 13) & 0x7FFF) + 1;
    const unsigned int ways = ((ccsidr >> 3) & 0x3FF) + 1;
    const unsigned int words = 1u << ((ccsidr & 7) + 2);
    const unsigned int size = sets * ways * words * 4;
    if (icache)
        console("The processor's I-cache number of sets is %d!\n", sets);
    else
        console("The processor's cache number of sets is %d!\n", sets);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ENDED,
                    "The processor's %s-cache number of ways is %d!\n", k, ways);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ENDED,
                    "The processor's %s-cache line size is %dwords!\n", k, words);
    if (sets == 1) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "The processor's %s-cache size : %dB!\n", k, size);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ENDED,
                        "The processor's %s-cache size : %dKB!\n", k, size / 1024);
    } else {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ENDED,
                        "The processor's %s-cache size : %dKB!\n", k, size / 1024);
    }
    // The line length is kept in words: the maintenance lists step by it.
    if (icache) {
        c.arm_icache_sets[level] = sets;
        c.arm_icache_ways[level] = ways;
        c.arm_icache_linelen[level] = words;
    } else {
        c.arm_dcache_sets[level] = sets;
        c.arm_dcache_ways[level] = ways;
        c.arm_dcache_linelen[level] = words;
    }
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_get_cp14_cp15_info(void)
{
    zor_ep_conf& c = cur();
    if (c.run) return 1;
    BOOL ok = zor_ep_probe_arm_ap_mem_get_mmu_info();
    const bool a64 = zor_ep_arm_ar_aarch64();
    const unsigned int el = c.armv8_el_value;
    unsigned int v[2] = {0, 0};
    if (!a64 && el != 0) {
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(14, 7, 0, 0, 0, 0, 0, v);
        both("The Jazelle ID is 0x%x !\n", v[0]);
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(14, 7, 0, 2, 0, 0, 0, v);
        both("The Jazelle Main Configuration Register is 0x%x !\n", v[0]);
    }
    // ACTLR and MPIDR.
    bool have_actlr = true;
    if (a64) {
        if (el == 0) return 1;
        static const unsigned int actlr_op1[4] = {0, 0, 4, 6};
        ok &= sysreg(1, actlr_op1[el & 3], 1, 0, 1, v);
    } else if (report_allowed(1u << 3)) {
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 1, 0, 1, 0, v);
    } else {
        have_actlr = false;
    }
    if (have_actlr) {
        console0((v[0] & 4) ? "The Dside prefetch enabled!" : "The Dside prefetch disabled!");
        console0((v[0] & 0x40) ? "The core taking part in coherency!"
                               : "The core not taking part in coherency!");
    }
    bool have_mpidr = false;
    if (a64) {
        ok &= sysreg(1, 0, 0, 0, 5, v);
        have_mpidr = true;
    } else if (have_actlr && report_allowed(1u << 1 | 1u << 3)) {
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 0, 0, 5, 0, v);
        have_mpidr = true;
    }
    if (have_mpidr) {
        const unsigned int m = v[0];
        if (!(m & 0x80000000u)) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_LINE, "%s",
                            "The processor is a uniprocessor!");
        } else if (c.is_armv8_arch) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                            "The processor is CPU %d of MPCore cluster %d!\n", m & 0xFF,
                            (m >> 8) & 0xFF);
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ENDED,
                            "The processor is CPU %d of MPCore cluster %d!\n", (m >> 8) & 0xFF,
                            (m >> 16) & 0xFF);
        } else {
            both("The processor is CPU %d of an MPCore cluster!\n", m & 3);
        }
    }
    // CLIDR and the levels.
    if (a64)
        ok &= sysreg(1, 1, 0, 0, 1, v);
    else if (report_allowed(1u << 1 | 1u << 3))
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 1, 0, 0, 0, 1, 0, v);
    else
        return 1;
    const unsigned int clidr = v[0];
    // LoUIS - 1, kept inside the seven levels the geometry arrays hold.
    const int top = (int)((clidr >> 20) & 7) - 1;
    c.arm_cache_level = (unsigned char)(top < 0 ? 0 : top > 6 ? 6 : top);
    for (unsigned int i = 0; i < 7; ++i) {
        c.arm_cache_type[i] = (unsigned char)((clidr >> (3 * i)) & 7);
        switch (c.arm_cache_type[i]) {
            case 1:
                console("Level %d Cache is an Instruction Cache Only!\n", i + 1);
                break;
            case 2:
                console("Level %d Cache is a Data Cache Only!\n", i + 1);
                break;
            case 3:
                console("Level %d Cache are Separate instruction and data caches!\n", i + 1);
                break;
            case 4:
                console("Level %d Cache is an Unified cache!\n", i + 1);
                break;
            default:
                break;
        }
    }
    unsigned int csselr[2] = {0, 0};
    if (a64)
        ok &= sysreg(1, 2, 0, 0, 0, csselr);
    else
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 2, 0, 0, 0, 0, 0, csselr);
    auto select_and_read = [&](unsigned int sel, unsigned int* ccsidr) {
        unsigned int w[2] = {sel, 0};
        if (a64) {
            ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 2, 0, 0, 0, 0, 1, w);
            ok &= sysreg(1, 1, 0, 0, 0, ccsidr);
        } else {
            ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 2, 0, 0, 0, 0, 1, w);
            ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 1, 0, 0, 0, 0, 0, ccsidr);
        }
    };
    for (unsigned int i = 0; i < 7; ++i) {
        if (c.arm_cache_type[i] != 1 && c.arm_cache_type[i] != 3) continue;
        console("Level %d I-Cache infomation:\n", i + 1);
        unsigned int ccsidr[2] = {0, 0};
        select_and_read(2 * i + 1, ccsidr);
        cache_lines(true, i, ccsidr[0]);
    }
    for (unsigned int i = 0; i < 7; ++i) {
        const unsigned char t = c.arm_cache_type[i];
        if (t != 2 && t != 3 && t != 4) continue;
        console("Level %d D-Cache infomation:\n", i + 1);
        unsigned int ccsidr[2] = {0, 0};
        select_and_read(2 * i, ccsidr);
        cache_lines(false, i, ccsidr[0]);
    }
    if (a64)
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 2, 0, 0, 0, 0, 1, csselr);
    else
        ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 2, 0, 0, 0, 0, 1, csselr);
    return ok ? 1 : 0;
}

// ---- the system-control report
// -------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_get_mmu_info(void)
{
    zor_ep_conf& c = cur();
    if (!c.arm_mmu_get_enable) return 1;
    const unsigned int el = c.armv8_el_value;
    BOOL ok = 1;
    unsigned int v[2] = {0, 0};
    unsigned int sctlr = 0;
    auto hcr_el2 = [&]() {
        unsigned int h[2] = {0, 0};
        ok &= sysreg(1, 4, 1, 1, 0, h);
        zor_ep_glb_printf("HCR: 0x%08x%08x!\n", h[1], h[0]);
        c.arm_dbg_reg_hcr = h[0];
        c.arm_dbg_reg_hcr2 = h[1];
    };
    if (zor_ep_arm_ar_aarch64()) {
        switch (el) {
            case 0:
                zor_ep_glb_printf("Cannot get MMU information in EL%d!\n", 0);
                return 1;
            case 1:
                ok &= sysreg(1, 0, 1, 0, 0, v);
                break;
            case 2:
                hcr_el2();
                ok &= sysreg(1, 4, 1, 0, 0, v);
                break;
            default:
                hcr_el2();
                ok &= sysreg(1, 6, 1, 0, 0, v);
                break;
        }
        sctlr = v[0];
    } else {
        auto hcr32 = [&]() {
            unsigned int h[2] = {0, 0};
            ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 4, 0, 1, 1, 0, 0, h);
            zor_ep_glb_printf("HCR: 0x%08x!\n", h[0]);
            c.arm_dbg_reg_hcr = h[0];
        };
        if (!c.is_armv8_arch || el == 3) {
            unsigned int t[2] = {0, 0};
            ok &= zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, 2, 0, t);
            c.arm_dbg_reg_ttbcr = t[0];
            if (c.is_armv8_arch && nonsecure()) {
                zor_ep_glb_puts("ARM is in NON_SECURE mode!");
                hcr32();
            }
        } else if (el == 2) {
            hcr32();
        } else if (el == 1 && nonsecure()) {
            c.arm_dbg_reg_ttbcr = 0;
        }
        const bool tge = (c.arm_dbg_reg_hcr & (1u << 27)) != 0;
        const bool readable = !c.is_armv8_arch || (nonsecure() && (tge ? el > 1 : el != 0)) ||
                              (!nonsecure() && el == 3);
        if (!readable) {
            c.arm_mmu_enabled = c.arm_mmu_dcache_en = c.arm_mmu_icache_en = 0;
            zor_ep_glb_printf("Cannot get MMU information in EL%d!\n", el);
            return 1;
        }
        ok &= zor_ep_probe_arm_ap_mem_exec_mrc(kSctlrRead, v);
        sctlr = v[0];
    }
    if (!ok) {
        zor_ep_glb_puts("Get mmu info failed!");
        return 0;
    }
    c.arm_mmu_dcache_en = (sctlr >> 2) & 1;
    c.arm_mmu_icache_en = (sctlr >> 12) & 1;
    c.arm_mmu_enabled = sctlr & 1;
    if (c.dbg_mes_show) {
        zor_ep_glb_printf("%s%s%s\n", c.arm_mmu_enabled ? "MMU enabled!" : "MMU disabled!",
                          c.arm_mmu_dcache_en ? "Dcache enabled!" : "Dcache disabled!",
                          c.arm_mmu_icache_en ? "Icache enabled!" : "Icache disabled!");
        if (!c.is_armv8_arch)
            zor_ep_glb_puts((sctlr & (1u << 11)) ? "Program flow prediction enabled!"
                                                 : "Program flow prediction disabled!");
        if (!zor_ep_arm_ar_aarch64())
            zor_ep_glb_puts((sctlr & (1u << 13)) ? "High exception vectors (base : 0xffff0000)!"
                                                 : "Normal exception vectors (base : 0x0)!");
        zor_ep_glb_puts((sctlr & (1u << 25)) ? "The Instruction endian : big!"
                                             : "The Instruction endian : little!");
    }
    return 1;
}

// ---- translation
// -----------------------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_vir2phy(unsigned int virt, unsigned int* phys)
{
    zor_ep_conf& c = cur();
    c.arm_current_address_mode = virt > 0xBFFFFFFFu ? ARM_MODE_SVC : ARM_MODE_USR;
    unsigned int cb = 0, val = 0;
    const BOOL ok = zor_ep_dbg_arm_a9_mmu_translate_va(virt, &cb, &val);
    if (!ok) return ok;
    c.arm_current_address_mode = ARM_MODE_ANY;
    *phys = val;
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_get_ttb(unsigned int* result, unsigned int va)
{
    unsigned int t[2] = {0, 0};
    (void)zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, 2, 0, t);
    const unsigned int ttbcr = t[0];
    if (ttbcr & 0x80000000u) {
        zor_ep_glb_puts("Long Description Transtation is NOT Supported Yet");
        return 0;
    }
    const unsigned int n = ttbcr & 7;
    // TTBR1 translates the addresses whose top N bits are not all 0.
    const bool ttbr1 = n != 0 && (va >> (32 - n)) != 0;
    unsigned int b[2] = {0, 0};
    const BOOL ok = zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 2, 0, ttbr1 ? 1 : 0, 0, b);
    if (!ok) return ok;
    // TTBR1's table is indexed by the whole address: its word carries N = 0.
    *result = ttbr1 ? (b[0] & ~0x3FFFu) : ((b[0] & ~((1u << (14 - n)) - 1)) | n);
    return 1;
}

namespace {

BOOL descriptor(unsigned int addr, unsigned int* d)
{
    unsigned int w[4] = {0, 0, 0, 0};
    const BOOL ok = zor_ep_probe_arm_ap_mem_mmu_read_physical(addr, 4, 1, w, 0);
    if (!ok) return ok;
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = (unsigned char)(w[0] >> (8 * i));
    // The word came as the bus holds it; the target's order assembles the descriptor.
    *d = cur().ejtag_endian ? be_to_h_u32(b) : le_to_h_u32(b);
    return 1;
}

}  // namespace

BOOL zor_ep_dbg_arm_a9_mmu_translate_va(unsigned int va, unsigned int* cb, unsigned int* val)
{
    unsigned int ttb = 0;
    BOOL ok = zor_ep_probe_arm_ap_mem_get_ttb(&ttb, va);
    if (!ok) {
        zor_ep_glb_puts("Get TTB failed");
        return ok;
    }
    zor_ep_glb_printf("TTB  = 0x%08x\n", ttb);
    const unsigned int n = ttb & 7;
    const unsigned int first = (ttb & ~0xFu) | ((va & (0xFFFFFFFFu >> n) & 0xFFF00000u) >> 18);
    unsigned int d = 0;
    ok = descriptor(first, &d);
    if (!ok) {
        zor_ep_glb_puts("Read first level descirptor failed!");
        return ok;
    }
    zor_ep_glb_printf("1st lvl desp: 0x%08x\n", d);
    const unsigned int type = d & 3;
    if (type == 0 || (type == 3 && cur().arm_has_tiny_pages == 0)) {
        zor_ep_glb_puts("Address translation failure");
        return 0;
    }
    if (d & 2) {
        *cb = (d >> 2) & 3;
        if (d & (1u << 18)) {
            *val = (d & 0xFF000000u) | (va & 0x00FFFFFFu);
            *cb |= ((d >> 20) & 0xF) << 24 | ((d >> 5) & 0xF) << 28;
        } else {
            *val = (d & 0xFFF00000u) | (va & 0x000FFFFFu);
        }
        return 1;
    }
    const unsigned int second = (d & 0xFFFFFC00u) | ((va & 0x000FF000u) >> 10);
    ok = descriptor(second, &d);
    if (!ok) return ok;
    zor_ep_glb_printf("2nd lvl desp: 0x%08x\n", d);
    if ((d & 3) == 0) {
        zor_ep_glb_puts("Address translation failure");
        return 0;
    }
    *cb = (d >> 2) & 3;
    if ((d & 3) == 1)
        *val = (d & 0xFFFF0000u) | (va & 0xFFFFu);
    else
        *val = (d & 0xFFFFF000u) | (va & 0xFFFu);
    return 1;
}
