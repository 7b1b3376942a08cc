// RISC-V registers: the abstract command Access Register (32-bit), traced DM register by DM
// register or through the probe's transfer engine; the hart register cache `hart_reg` (x0..x31,
// the pc through dpc, f0..f31), its write-back before a resume; dcsr's privilege level; and the
// register packets "g", "G", "p" and "P".
#include <cstring>
#include <initializer_list>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"

namespace {

constexpr unsigned int CMD_READ = 0x220000u, CMD_WRITE = 0x230000u, POSTINC = 0x80000u;
constexpr int BUSY_REREADS = 101;
constexpr char hex_digits[] = "0123456789abcdef";

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

// abstractcs read at the start of a traced access: the buffer facts refreshed, cmderr cleared.
void traced_prologue(void)
{
    zor_ep_conf& c = cur();
    const unsigned int cs = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    c.riscv_progbuf_size = static_cast<unsigned char>((cs >> 24) & 0x1Fu);
    c.riscv_datareg_cnt = static_cast<unsigned char>(cs & 0xFu);
    if (cs & RISCV_ABSTRACTCS_CMDERR)
        (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
}

// Waits out busy and checks cmderr after a traced command; the error value in value[0].
BOOL traced_wait(unsigned int* value)
{
    unsigned int cs = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    for (int i = 0; i < BUSY_REREADS && (cs & RISCV_ABSTRACTCS_BUSY); ++i)
        cs = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    if (cs & RISCV_ABSTRACTCS_BUSY) {
        zor_ep_glb_puts("Abtract comand can NOT be exeuction!");
        value[0] = 0;
        return 0;
    }
    const unsigned int err = (cs >> 8) & 7u;
    if (err) {
        value[0] = err;
        (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
        zor_ep_glb_puts("Fail to execute Abtract comand!");
        return 0;
    }
    return 1;
}

// The cache entry of an abstract register number, -1 for registers the cache does not hold.
int cache_entry(unsigned int regno)
{
    if (regno >= RISCV_x0_zero && regno <= RISCV_x31_t6) return static_cast<int>(regno - 0x1000u);
    if (regno == RISCV_DPC) return RISCV_CACHE_PC;
    if (regno >= RISCV_f0_ft0 && regno <= RISCV_f31_ft11)
        return 33 + static_cast<int>(regno - RISCV_f0_ft0);
    return -1;
}

void cache_store(int entry, unsigned int value)
{
    reg& r = cur().hart_reg[entry];
    r.value = r.ori_value = value;
    r.dirty = false;
    r.valid = true;
}

void cache_written(unsigned int regno, unsigned int value)
{
    const int e = cache_entry(regno);
    if (e >= 0) cache_store(e, value);
}

bool tck_off_or_running(gdb_cmd* gdb_dbg, bool check_run)
{
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    if (check_run && cur().run) {
        zor_ep_glb_puts("target not halted!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    return false;
}

// 8 hex digits of the packet at text (stopping at a non-digit), byte-swapped when the slot's
// order is least significant byte first.
unsigned int packet_value(const char* text, int avail)
{
    unsigned int v = 0;
    int n = 0;
    for (; n < 8 && n < avail; ++n) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(text[n]));
        if (d == ZOR_EP_NOT_HEX) break;
        v = (v << 4) | static_cast<unsigned int>(d);
    }
    if (n == 0) return 0;  // no digit at all: 0, whatever the order
    if (n < 8) v <<= 4 * (8 - n);
    return cur().ejtag_endian ? v : zor_ep_big2little(v);
}

void reply_text(gdb_cmd* gdb_dbg, const char* text, int len)
{
    std::memcpy(gdb_dbg->send_buf, text, static_cast<size_t>(len));
    gdb_dbg->send_buf[len] = 0;
    gdb_dbg->send_len = len;
}

}  // namespace

void zor_ep_dbg_riscv_reg_text(unsigned int value, char* out)
{
    const bool big = cur().ejtag_endian != 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned int b = (value >> (big ? 8 * (3 - i) : 8 * i)) & 0xFFu;
        out[2 * i] = hex_digits[b >> 4];
        out[2 * i + 1] = hex_digits[b & 0xF];
    }
}

void zor_ep_dbg_riscv_cache_invalidate(void)
{
    for (int i = 0; i < RISCV_CACHE_USED; ++i) {
        cur().hart_reg[i].valid = false;
        cur().hart_reg[i].dirty = false;
    }
}

BOOL zor_ep_dbg_riscv_read_reg(unsigned int reg_num, unsigned int reg_count,
                               unsigned int* reg_value)
{
    if (reg_count == 0) return 1;
    if (cur().show_all_step) {
        traced_prologue();
        const bool many = reg_count > 1;
        if (many) (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTAUTO, 1);
        (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_COMMAND,
                                              reg_num | CMD_READ | (many ? POSTINC : 0u));
        if (!traced_wait(reg_value)) {
            // Left set, every later data0 access would run the failed command again.
            if (many) (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTAUTO, 0);
            return 0;
        }
        reg_value[0] = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DATA0);
        if (many) {
            for (unsigned int i = 1; i + 1 < reg_count; ++i)
                reg_value[i] = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DATA0);
            (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTAUTO, 0);
            reg_value[reg_count - 1] = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DATA0);
        }
        return 1;
    }
    const unsigned char st = zor_ep_dbg_riscv_engine_run(0x00, reg_count, reg_num, 1);
    BOOL ok = 1;
    if (st & RISCV_ENGINE_ERROR) {
        reg_value[0] = zor_ep_dbg_riscv_command_exe_error_clear();
        ok = 0;
    } else if (!(st & RISCV_ENGINE_DONE)) {
        zor_ep_glb_puts("RISCV Read register time out!");
        ok = 0;
    } else {
        ok = zor_ep_dbg_riscv_engine_get(reg_value, reg_count);
    }
    (void)zor_ep_pc_dr_set_reg(1, 0);
    if (!ok) (void)zor_ep_dbg_riscv_command_exe_error_clear();
    return ok;
}

BOOL zor_ep_dbg_riscv_write_reg(unsigned int reg_num, unsigned int reg_count,
                                unsigned int* reg_value)
{
    if (reg_count == 0) return 1;
    const bool many = reg_count > 1;
    if (cur().show_all_step) {
        traced_prologue();
        (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DATA0, reg_value[0]);
        (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_COMMAND,
                                              reg_num | CMD_WRITE | (many ? POSTINC : 0u));
        const unsigned int first = reg_value[0];
        if (!traced_wait(reg_value)) return 0;
        cache_written(reg_num, first);
        if (many) {
            (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTAUTO, 1);
            for (unsigned int i = 1; i < reg_count; ++i) {
                (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DATA0, reg_value[i]);
                cache_written(reg_num + i, reg_value[i]);
            }
            (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTAUTO, 0);
        }
        return 1;
    }
    (void)zor_ep_dbg_riscv_engine_put(reg_value, reg_count);
    const unsigned char st = zor_ep_dbg_riscv_engine_run(0x10, reg_count, reg_num, 0);
    BOOL ok = 1;
    unsigned int err = 0;
    if (st & RISCV_ENGINE_ERROR) {
        err = zor_ep_dbg_riscv_command_exe_error_clear();
        ok = 0;
    } else if (!(st & RISCV_ENGINE_DONE)) {
        zor_ep_glb_puts("RISCV Write register time out!");
        ok = 0;
    }
    (void)zor_ep_pc_dr_set_reg(1, 0);
    if (!ok) (void)zor_ep_dbg_riscv_command_exe_error_clear();
    // The cache follows the values written, whatever the outcome.
    for (unsigned int i = 0; i < reg_count; ++i) cache_written(reg_num + i, reg_value[i]);
    if (!ok && err) reg_value[0] = err;
    return ok;
}

void zor_ep_dbg_riscv_print_prv(unsigned int prv)
{
    static const char* const level[4] = {"User/Application Privilege Level",
                                         "Supervisor Privilege Level", "Unknown Privilege Level",
                                         "Machine Privilege Level"};
    zor_ep_glb_printf("This RISCV CORE is in ");
    zor_ep_glb_puts(level[prv & 3u]);
}

BOOL zor_ep_dbg_riscv_get_cur_prv(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0;
    if (!zor_ep_dbg_riscv_read_reg(RISCV_DCSR, 1, &v)) {
        zor_ep_glb_puts("Read DCSR error!");
        return 0;
    }
    c.riscv_dcsr = v;
    c.hart_prv = static_cast<unsigned char>(v & 3u);
    zor_ep_glb_printf("DCSR = 0x%08x!\n", v);
    zor_ep_dbg_riscv_print_prv(v);
    return 1;
}

BOOL zor_ep_dbg_riscv_read_back_dpc(unsigned int* dpc_value)
{
    unsigned int v = 0;
    const BOOL ok = zor_ep_dbg_riscv_read_reg(RISCV_DPC, 1, &v);
    *dpc_value = v;
    if (!ok) zor_ep_glb_puts("Read DPC error!");
    return ok;
}

BOOL zor_ep_dbg_riscv_restore_dpc(unsigned int dpc_value)
{
    unsigned int v = dpc_value;
    if (!zor_ep_dbg_riscv_write_reg(RISCV_DPC, 1, &v)) {
        zor_ep_glb_puts("Restore DPC error!");
        return 0;
    }
    return 1;
}

BOOL zor_ep_dbg_riscv_read_gen_regs(unsigned int* reg_buf)
{
    zor_ep_conf& c = cur();
    if (c.hart_reg[0].valid) {
        for (int i = 0; i < RISCV_CACHE_USED; ++i)
            reg_buf[i] = static_cast<unsigned int>(c.hart_reg[i].value);
        return 1;
    }
    // The results are not checked: a hart without floating-point registers leaves what the
    // failed read stored.
    (void)zor_ep_dbg_riscv_read_reg(RISCV_x0_zero, 32, reg_buf);
    for (int i = 0; i < 32; ++i) cache_store(i, reg_buf[i]);
    (void)zor_ep_dbg_riscv_read_reg(RISCV_DPC, 1, reg_buf + RISCV_CACHE_PC);
    cache_store(RISCV_CACHE_PC, reg_buf[RISCV_CACHE_PC]);
    (void)zor_ep_dbg_riscv_read_reg(RISCV_f0_ft0, 32, reg_buf + 33);
    for (int i = 33; i < RISCV_CACHE_USED; ++i) cache_store(i, reg_buf[i]);
    return 1;
}

BOOL zor_ep_dbg_riscv_restore_gen_regs(void)
{
    zor_ep_conf& c = cur();
    auto back = [&](int entry, unsigned int regno) {
        reg& r = c.hart_reg[entry];
        if (r.valid && r.dirty) {
            unsigned int v = static_cast<unsigned int>(r.value);
            (void)zor_ep_dbg_riscv_write_reg(regno, 1, &v);
        }
    };
    for (int i = 0; i < 32; ++i) back(i, RISCV_x0_zero + static_cast<unsigned int>(i));
    back(RISCV_CACHE_PC, RISCV_DPC);
    for (int i = 0; i < 32; ++i) back(33 + i, RISCV_f0_ft0 + static_cast<unsigned int>(i));
    return 1;
}

unsigned int zor_ep_dbg_riscv_gdb_regno(unsigned int gdb_num)
{
    if (gdb_num <= riscv_t6) return RISCV_x0_zero + gdb_num;
    if (gdb_num == riscv_pc) return RISCV_DPC;
    if (gdb_num <= riscv_f31) return RISCV_f0_ft0 + (gdb_num - riscv_f0);
    if (gdb_num <= RISCV_GDB_CSR_LAST) return gdb_num - riscv_csr0;
    return 0;
}

BOOL zor_ep_dbg_riscv_g(gdb_cmd* gdb_dbg)
{
    if (tck_off_or_running(gdb_dbg, false)) return 1;
    char* out = gdb_dbg->send_buf;
    if (cur().run) {
        for (int i = 0; i < RISCV_CACHE_USED * 8; ++i) out[i] = '0';
        out[RISCV_CACHE_USED * 8] = 0;
        gdb_dbg->send_len = RISCV_CACHE_USED * 8;
        return 1;
    }
    unsigned int regs[RISCV_CACHE_USED] = {};
    (void)zor_ep_dbg_riscv_read_gen_regs(regs);
    for (int i = 0; i < 33; ++i) zor_ep_dbg_riscv_reg_text(regs[i], out + 8 * i);
    out[33 * 8] = 0;
    gdb_dbg->send_len = 33 * 8;
    return 1;
}

BOOL zor_ep_dbg_riscv_up_g(gdb_cmd* gdb_dbg)
{
    if (tck_off_or_running(gdb_dbg, true)) return 1;
    zor_ep_conf& c = cur();
    const int values = (gdb_dbg->rec_len - 1) / 8;
    for (int i = 0; i < values && i < RISCV_CACHE_USED; ++i) {
        const unsigned int v = packet_value(gdb_dbg->rec_buf + 1 + 8 * i, 8);
        reg& r = c.hart_reg[i];
        if (r.value == v) continue;
        r.value = v;
        r.dirty = false;
        unsigned int w = v;
        const unsigned int regno = i < 32    ? RISCV_x0_zero + static_cast<unsigned int>(i)
                                   : i == 32 ? RISCV_DPC
                                             : RISCV_f0_ft0 + static_cast<unsigned int>(i - 33);
        if (regno == RISCV_DPC)
            (void)zor_ep_dbg_riscv_restore_dpc(w);
        else
            (void)zor_ep_dbg_riscv_write_reg(regno, 1, &w);
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_riscv_p(gdb_cmd* gdb_dbg)
{
    if (tck_off_or_running(gdb_dbg, true)) return 1;
    unsigned int n = 0;
    for (int i = 0; i < gdb_dbg->rec_len; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(gdb_dbg->rec_buf[i]));
        if (d != ZOR_EP_NOT_HEX) n = (n << 4) | static_cast<unsigned int>(d);
    }
    const unsigned int regno = zor_ep_dbg_riscv_gdb_regno(n);
    // A number beyond the CSRs names no register of the hart.
    if (n > RISCV_GDB_CSR_LAST) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    unsigned int v = 0;
    if (!zor_ep_dbg_riscv_read_reg(regno, 1, &v)) {
        zor_ep_glb_printf(
            "Read Register\xA3\xBA"
            "0x%x error!\n",
            n);
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        // A CSR the hart does not have answers "E01" and keeps the client.
        return n >= riscv_csr0 ? 1 : 0;
    }
    char text[9];
    zor_ep_dbg_riscv_reg_text(v, text);
    reply_text(gdb_dbg, text, 8);
    return 1;
}

BOOL zor_ep_dbg_riscv_up_p(gdb_cmd* gdb_dbg)
{
    if (tck_off_or_running(gdb_dbg, true)) return 1;
    const char* t = gdb_dbg->rec_buf;
    const int len = gdb_dbg->rec_len;
    int eq = 0;
    for (int at : {4, 3, 2})
        if (at < len && t[at] == '=') {
            eq = at;
            break;
        }
    bool ok = eq != 0;
    unsigned int n = 0;
    for (int i = 1; ok && i < eq; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(t[i]));
        ok = d != ZOR_EP_NOT_HEX;
        n = (n << 4) | static_cast<unsigned int>(d & 0xF);
    }
    if (!ok || n > RISCV_GDB_CSR_LAST) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    unsigned int v = packet_value(t + eq + 1, len - eq - 1);
    const unsigned int regno = zor_ep_dbg_riscv_gdb_regno(n);
    if (!zor_ep_dbg_riscv_write_reg(regno, 1, &v)) {
        zor_ep_glb_printf(
            "Write Register\xA3\xBA"
            "0x%x error!\n",
            n);
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return n >= riscv_csr0 ? 1 : 0;
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return 1;
}
