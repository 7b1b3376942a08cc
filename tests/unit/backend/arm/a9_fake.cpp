// The debug-port fake of a9_fake.h and the probe services the A/R back-end calls.
#include "a9_fake.h"

#include <cstring>

#include "zor_ep_conf.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_banked.h"
#include "zor_ep_probe_arm_cache.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_probe_tap.h"

namespace a9_fake {
state s;
void reset()
{
    s = state{};
}
std::vector<unsigned int> writes_to(unsigned int addr)
{
    std::vector<unsigned int> v;
    for (const auto& w : s.writes)
        if (w.first == addr) v.push_back(w.second);
    return v;
}
}  // namespace a9_fake

using namespace a9_fake;

namespace {

bool can_halt()
{
    if (s.never_halts) return false;
    if (s.halts_after_reset && !s.reset_seen) return false;
    return true;
}

void halt_request()
{
    if (can_halt()) s.halted = true;
}

unsigned int read_reg(unsigned int a)
{
    const auto sc = s.script.find(a);
    if (sc != s.script.end()) {
        s.reads.push_back(a);
        if (!sc->second.empty()) {
            const unsigned int v = sc->second.front();
            sc->second.pop_front();
            return v;
        }
    }
    const unsigned int off = a - DBG;
    if (off == 0x314) {
        ++s.prsr_reads;
        return (s.halted ? 0x11u : 0x01u) | (!s.halted ? 0x800u : 0u);
    }
    if (off == 0x088) {
        ++s.dscr_reads;
        if (s.v8)
            return s.halted ? (s.ctrl | s.status | (s.edscr_el << 8) | (s.edscr_rw << 10))
                            : (s.ctrl | 0x02u);
        return s.halted ? (s.ctrl | 3u | (s.moe << 2) | (1u << 24)) : (s.ctrl | 2u);
    }
    const auto it = s.regs.find(a);
    return it == s.regs.end() ? 0u : it->second;
}

void write_reg(unsigned int a, unsigned int v)
{
    s.writes.emplace_back(a, v);
    const unsigned int off = a - DBG;
    if (off == 0x088) {
        s.ctrl = v & 0x0000E000u;
        return;
    }
    if (off == 0x090) {
        if (v & 1) halt_request();
        if (v & 2) s.halted = false;
        return;
    }
    if (off == 0x310 && (v & 2)) {
        s.reset_seen = true;
        return;
    }
    if (a == CTI + 0x01C) {
        if (v & 1) halt_request();
        if (v & 2) s.halted = false;
        return;
    }
    s.regs[a] = v;
}

}  // namespace

// ---- the debug-port layer ----

BOOL zor_ep_probe_arm_ap_mem_rd_32(unsigned int, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    if (s.fail_addr != 0 && addr == s.fail_addr) return FALSE;
    for (unsigned int i = 0; i < n; ++i) value[i] = read_reg(addr + 4 * i);
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_wr_32(unsigned int, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) write_reg(addr + 4 * i, value[i]);
    return TRUE;
}
BOOL zor_ep_probe_arm_dp_get_reg(int, unsigned int* buf, unsigned int* ack_buf)
{
    *buf = 1u << 27;
    if (ack_buf) *ack_buf = 2;
    return TRUE;
}
BOOL zor_ep_probe_arm_dp_set_reg(unsigned int, unsigned int*)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_dp_clr_err(void)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_exec_code(int, unsigned int, unsigned int* buf)
{
    s.executed.push_back(*buf);
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned int* data)
{
    zor_ep_conf& c = config[acc_num];
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    ++s.core_reads;
    s.executed.push_back(opcode);
    switch (opcode) {
        case 0xE1A0000F:  // MOV r0, pc: the restart address + 8 (ARM) or + 4 (Thumb)
            *data = static_cast<unsigned int>(s.r[15]) + ((s.r[16] & 0x20) ? 4u : 8u);
            break;
        case 0xEE740F35:
            *data = static_cast<unsigned int>(s.r[15]);
            break;
        case 0xE10F0000:
        case 0xEE740F15:
            *data = static_cast<unsigned int>(s.r[16]);
            break;
        default:
            *data = 0;
            break;
    }
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_instr_read_data_r0(unsigned int opcode, unsigned long long* data)
{
    zor_ep_conf& c = config[acc_num];
    c.arm_dbg_reg[0].dirty = true;
    c.arm_dbg_reg[1].dirty = true;
    ++s.core_reads;
    s.executed.push_back(opcode);
    *data = opcode == 0xD53B4520 ? s.r[32] : opcode == 0xD53B4500 ? s.r[33] : s.r[31];
    return TRUE;
}
BOOL zor_ep_probe_arm_a9_ap_read_gen_regs(unsigned int* reg_buf)
{
    ++s.list_reads;
    const zor_ep_conf& c = config[acc_num];
    const bool a64 = c.is_armv8_arch && c.is_armv8_aarch64[c.armv8_el_value & 3];
    for (int i = 0; i < (a64 ? 31 : 15); ++i) {
        if (a64) {
            reg_buf[2 * i] = static_cast<unsigned int>(s.r[i] >> 32);
            reg_buf[2 * i + 1] = static_cast<unsigned int>(s.r[i]);
        } else {
            reg_buf[i] = static_cast<unsigned int>(s.r[i]);
        }
    }
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_write_reg(reg* r, unsigned int regnum)
{
    if (regnum > 35) return FALSE;
    s.reg_writes.emplace_back(regnum, r->value);
    s.r[regnum] = r->value;
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_rw_cp_reg(unsigned int, unsigned int op1, unsigned int,
                                       unsigned int crn, unsigned int, unsigned int, BOOL,
                                       unsigned int* reg_buf)
{
    // CCSIDR: 4 ways, 128 sets, 32-byte lines; SCTLR: the caches on.
    *reg_buf = (op1 == 1 && crn == 0) ? ((127u << 13) | (3u << 3) | 1u) : 0x1005u;
    return TRUE;
}
BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(unsigned int* reg_buf)
{
    for (unsigned int k = 0; k < ZOR_EP_ARM_BANKED_RESULT_WORDS; ++k) reg_buf[k] = 0x1000 + k;
    return s.list_ok ? TRUE : FALSE;
}
BOOL zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(unsigned int reg_num, unsigned int* reg_data)
{
    s.reg_writes.emplace_back(reg_num, reg_data[0]);
    return TRUE;
}
const zor_ep_arm_a64_slot* zor_ep_arm_a64_slots(size_t* n)
{
    *n = 0;
    return nullptr;
}
unsigned int zor_ep_arm_a64_slot_number(size_t k)
{
    return static_cast<unsigned int>(k);
}
BOOL zor_ep_probe_arm_ap_mem_read_memory(unsigned int address, unsigned int size,
                                         unsigned int count, unsigned int* buffer, unsigned int)
{
    const zor_ep_conf& c = config[acc_num];
    const unsigned int base = address & ~3u, total = size * count;
    const bool ahb = c.arm_swjdp_memoryap == 0 && c.arm_ahb_enable && c.arm_ahb_exist;
    if (c.byte_hw_read && total <= 3 && !ahb) {
        // The core's byte loads: one element per byte, the byte in its low 8 bits.
        for (unsigned int i = 0; i < total; ++i) buffer[i] = s.mem[address + i];
        return TRUE;
    }
    // Whole words from the one that holds the address, as the target's word values.
    const unsigned int words = ((address & 3) + total + 3) / 4;
    for (unsigned int w = 0; w < words; ++w) {
        unsigned int v = 0;
        for (unsigned int b = 0; b < 4; ++b)
            v |= static_cast<unsigned int>(s.mem[base + 4 * w + b])
                 << (8 * (c.ejtag_endian ? 3 - b : b));
        buffer[w] = v;
    }
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_write_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned char* buffer, unsigned int)
{
    s.mem_writes.emplace_back(address, size * count);
    for (unsigned int i = 0; i < size * count; ++i) s.mem[address + i] = buffer[i];
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(unsigned int, unsigned int, unsigned int,
                                                      unsigned int*, unsigned int)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_write_apb_ap_memory(unsigned int, unsigned int, unsigned int,
                                                 unsigned char*, unsigned int)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_vir2phy(unsigned int virt, unsigned int* phys)
{
    *phys = virt;
    return TRUE;
}
BOOL zor_ep_dbg_arm_ap_dcache_op_all(unsigned int, unsigned int)
{
    s.executed.push_back(0xCAC4E000);
    return TRUE;
}
BOOL zor_ep_dbg_arm_ap_dcache_op_range(unsigned int, unsigned int, unsigned int, unsigned int)
{
    s.executed.push_back(0xCAC4E001);
    return TRUE;
}
BOOL zor_ep_dbg_arm_ap_icache_inv_all(void)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_get_cp14_cp15_info(void)
{
    return TRUE;
}
BOOL zor_ep_probe_arm_ap_mem_get_mmu_info(void)
{
    return TRUE;
}
void zor_ep_probe_arm_ap_mem_report_wfar(int, unsigned int) {}
BOOL zor_ep_probe_arm_ap_a9_init(int)
{
    return TRUE;
}

// ---- the probe ----

BOOL zor_ep_probe_tap_set_mode(void)
{
    return TRUE;
}
BOOL zor_ep_probe_set_reg(unsigned int, unsigned int)
{
    return TRUE;
}
BOOL zor_ep_probe_tap_para_init(void)
{
    return TRUE;
}
BOOL zor_ep_probe_set_tck(unsigned int)
{
    return TRUE;
}
BOOL zor_ep_probe_clr_dma_reg(void)
{
    return TRUE;
}
BOOL zor_ep_probe_rst_board(void)
{
    return TRUE;
}
BOOL zor_ep_probe_tap_sel(int)
{
    return TRUE;
}
BOOL zor_ep_probe_mem_test_polling_en(int, int)
{
    return FALSE;
}
zor_ep_arm_a9_services& zor_ep_probe_arm_a9_services(void)
{
    static zor_ep_arm_a9_services services{};
    return services;
}
zor_ep_arm_a9_test_hooks& zor_ep_probe_arm_a9_test_hooks(void)
{
    static zor_ep_arm_a9_test_hooks hooks{};
    return hooks;
}
int zor_ep_gdb_put_packet(SOCKET, const char* buf, int Count)
{
    s.sent.emplace_back(buf, static_cast<size_t>(Count));
    return Count;
}
