// The RISC-V debug transport: DTM scans through the probe's scan engine, the DMI access of one
// DM register with its busy recovery, the abstract-command error clear, and the probe's RISC-V
// transfer engine (one register list, the data through probe memory at 0xFF200000).
#include <cstring>

#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"

namespace {

// Retries of a DMI access whose status is not 0, after the first attempt.
constexpr int DMI_RETRIES = 50;
// Re-reads of abstractcs while busy.
constexpr int BUSY_REREADS = 101;

zor_ep_dbg_riscv_scan_fn scan_fn = nullptr;

BOOL run_scan(str_ejtag_wr* req)
{
    return scan_fn ? scan_fn(req) : zor_ep_probe_spp2ejtag(req);
}

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

void add(zor_ep_pc_dr_tp& b, unsigned int reg, unsigned int value)
{
    b.addr[b.size] = reg;
    b.data[b.size] = value & 0xFFu;
    ++b.size;
}

void add_word(zor_ep_pc_dr_tp& b, unsigned int first, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i) add(b, first + i, value >> (8 * i));
}

}  // namespace

zor_ep_dbg_riscv_scan_fn zor_ep_dbg_riscv_set_scan(zor_ep_dbg_riscv_scan_fn fn)
{
    zor_ep_dbg_riscv_scan_fn before = scan_fn;
    scan_fn = fn;
    return before;
}

BOOL zor_ep_dbg_riscv_tap_access(unsigned int reg_num, BOOL rd_wr, unsigned int* wbuf,
                                 unsigned int* rbuf)
{
    zor_ep_conf& c = cur();
    // The DR length follows the instruction; the scan itself writes it to probe register 28 on
    // a RISC-V slot, so it is only set here.
    c.tap_dr_len = reg_num == ZOR_EP_RISCV_DMI ? c.riscv_abit_len + 34 : 32;
    str_ejtag_wr req{};
    req.reg_num = reg_num;
    req.data_ins = 1;
    req.up_or_not = 1;
    req.write = rd_wr ? 0 : 1;
    req.wr_buf1 = wbuf[0];
    if (c.tap_dr_len > 32) req.wr_buf2 = wbuf[1];
    const BOOL ok = run_scan(&req);
    if (ok) {
        if (c.tap_dr_len > 32) {
            rbuf[0] = static_cast<unsigned int>(req.rd_buf);
            rbuf[1] = static_cast<unsigned int>(req.rd_buf >> 32);
        } else {
            rbuf[0] = req.wr_buf1;
        }
    }
    return ok;
}

namespace {

BOOL dtmcs_write(unsigned int value)
{
    unsigned int w[2] = {value, 0}, r[2] = {0, 0};
    if (!zor_ep_dbg_riscv_tap_access(ZOR_EP_RISCV_DTMCS, 0, w, r)) {
        zor_ep_glb_puts("DMI Reset Error!");
        return 0;
    }
    return 1;
}

}  // namespace

BOOL zor_ep_dbg_riscv_dmi_reset(void)
{
    return dtmcs_write(0x10000u);
}

BOOL zor_ep_dbg_riscv_dmi_hardreset(void)
{
    return dtmcs_write(0x20000u);
}

BOOL zor_ep_dbg_riscv_clear_sticky_error(void)
{
    unsigned int w[2] = {0, 0}, r[2] = {0, 0};
    if (!zor_ep_dbg_riscv_tap_access(ZOR_EP_RISCV_DTMCS, 1, w, r)) return 0;
    if (((r[0] >> 10) & 3u) == 0) return 1;
    zor_ep_glb_printf("DMI pre-operation fail, error_code!\n");
    return zor_ep_dbg_riscv_dmi_reset();
}

BOOL zor_ep_dbg_riscv_debug_reg_acc(unsigned int reg_num, unsigned int op_code, unsigned int* wbuf,
                                    unsigned int* rbuf, unsigned char* ack_buf)
{
    const unsigned long long v = zor_ep_dbg_riscv_dmi_value(reg_num, wbuf[0], op_code);
    unsigned int w[2] = {static_cast<unsigned int>(v), static_cast<unsigned int>(v >> 32)};
    unsigned int r[2] = {0, 0};
    if (!zor_ep_dbg_riscv_tap_access(ZOR_EP_RISCV_DMI, 0, w, r)) {
        zor_ep_glb_printf("Access IR:0x%02x Error!\n", ZOR_EP_RISCV_DMI);
        return 0;
    }
    const unsigned long long cap = (static_cast<unsigned long long>(r[1]) << 32) | r[0];
    *ack_buf = static_cast<unsigned char>(cap & 3u);
    if (*ack_buf == 0)
        *rbuf = static_cast<unsigned int>(cap >> 2);
    else
        zor_ep_glb_printf("Error: Pre-Operation fail! DM debug reg address: 0x%2x!\n", reg_num);
    return 1;
}

unsigned int zor_ep_dbg_riscv_get_dm_dbg_reg(unsigned int reg_num)
{
    for (int attempt = 0;; ++attempt) {
        unsigned int zero = 0, first = 0, value = 0;
        unsigned char ack1 = 0, ack2 = 0;
        const BOOL a =
            zor_ep_dbg_riscv_debug_reg_acc(reg_num, RISCV_DMI_READ, &zero, &first, &ack1);
        const BOOL b =
            a && zor_ep_dbg_riscv_debug_reg_acc(reg_num, RISCV_DMI_NOP, &zero, &value, &ack2);
        if (!a || !b) {
            zor_ep_glb_puts("Access dmstatus error! IR-DR fail!");
            return 0;
        }
        if (ack2 == 0) {
            if (cur().show_all_step)
                zor_ep_glb_printf("Get DM debug reg:0x%02x = 0x%08x!!\n", reg_num, value);
            return value;
        }
        (void)zor_ep_dbg_riscv_clear_sticky_error();
        if (attempt >= DMI_RETRIES) break;
    }
    (void)zor_ep_dbg_riscv_dmi_hardreset();
    zor_ep_glb_printf("Get DM debug reg:0x%02x error!!\n", reg_num);
    return 0;
}

BOOL zor_ep_dbg_riscv_set_dm_dbg_reg(unsigned int reg_num, unsigned int value)
{
    for (int attempt = 0;; ++attempt) {
        unsigned int w = value, r = 0;
        unsigned char ack = 0;
        if (!zor_ep_dbg_riscv_debug_reg_acc(reg_num, RISCV_DMI_WRITE, &w, &r, &ack)) {
            zor_ep_glb_puts("Access dmstatus error! IR-DR fail!");
            return 0;
        }
        if (ack == 0) {
            if (cur().show_all_step)
                zor_ep_glb_printf("Set DM debug reg:0x%02x = 0x%08x!!\n", reg_num, value);
            return 1;
        }
        (void)zor_ep_dbg_riscv_clear_sticky_error();
        if (attempt >= DMI_RETRIES) break;
    }
    (void)zor_ep_dbg_riscv_dmi_hardreset();
    zor_ep_glb_printf("Set DM debug reg:0x%02x error!!\n", reg_num);
    return 0;
}

unsigned char zor_ep_dbg_riscv_command_exe_error_clear(void)
{
    unsigned int cs = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    for (int i = 0; i < BUSY_REREADS && (cs & RISCV_ABSTRACTCS_BUSY); ++i)
        cs = zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    if (cs & RISCV_ABSTRACTCS_BUSY) {
        zor_ep_glb_puts("Abtract comand can NOT be exeuction!");
        return 15;
    }
    const unsigned char err = static_cast<unsigned char>((cs >> 8) & 7u);
    if (err == 0) return 0;
    (void)zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
    (void)zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_ABSTRACTCS);
    zor_ep_glb_printf("Fail to execute Abtract comand, errno = 0x%x!\n", err);
    return err;
}

// ---- the transfer engine -------------------------------------------------------------------

BOOL zor_ep_dbg_riscv_engine_put(const unsigned int* words, unsigned int count)
{
    if (count == 0) return 1;
    spp_sec_tp sec = {RISCV_ENGINE_BUF, const_cast<unsigned int*>(words), count, 1};
    return zor_ep_pc_dr_wr_addr_inc(&sec);
}

BOOL zor_ep_dbg_riscv_engine_get(unsigned int* words, unsigned int count)
{
    if (count == 0) return 1;
    spp_sec_tp sec = {RISCV_ENGINE_BUF, words, count, 0};
    return zor_ep_pc_dr_wr_addr_inc(&sec);
}

unsigned char zor_ep_dbg_riscv_engine_run(unsigned int mode, unsigned int count,
                                          unsigned int target, BOOL no_dr_len)
{
    const zor_ep_conf& c = cur();
    const bool write = (mode & 0x10u) != 0;
    zor_ep_pc_dr_tp b{};
    if (no_dr_len) {
        // The register read's own list.
        add(b, 1, mode);
        add(b, 2, count);
        add(b, 3, count >> 8);
        add_word(b, 4, RISCV_ENGINE_BUF);
        add_word(b, 8, target);
    } else {
        add(b, ZOR_EP_PREG_JTAG_DR_LEN, static_cast<unsigned int>(c.riscv_abit_len + 34));
        add(b, 1, mode);
        add(b, 2, count);
        add(b, 3, count >> 8);
        add_word(b, 8, write ? RISCV_ENGINE_BUF : target);
        add_word(b, 4, write ? target : RISCV_ENGINE_BUF);
    }
    add(b, 16, 0);
    add(b, 1, mode | 1u);
    b.index = b.size;
    spp_sec_tp none = {RISCV_ENGINE_SEL, nullptr, 0, 1};
    unsigned char st = zor_ep_pc_dr_wr_sel(&none, &b, 12);
    for (long i = 0; i < TM_OUT_MAX && !(st & RISCV_ENGINE_DONE); ++i) st = zor_ep_pc_dr_rd_reg(12);
    (void)zor_ep_pc_dr_set_reg(1, 0);
    return (st & RISCV_ENGINE_DONE) ? st : 0;
}

BOOL zor_ep_dbg_riscv_dmi_reg_access(unsigned int address, unsigned int count, unsigned int* buffer,
                                     BOOL rd_wr)
{
    if (cur().show_all_step) {
        BOOL ok = 1;
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned int a = (address + i) & 0xFFu;
            if (rd_wr)
                buffer[i] = zor_ep_dbg_riscv_get_dm_dbg_reg(a);
            else
                ok &= zor_ep_dbg_riscv_set_dm_dbg_reg(a, buffer[i]);
        }
        return ok;
    }
    if (!rd_wr) (void)zor_ep_dbg_riscv_engine_put(buffer, count);
    const unsigned char st = zor_ep_dbg_riscv_engine_run(rd_wr ? 0x80u : 0x90u, count, address, 0);
    BOOL ok = 1;
    if (st & RISCV_ENGINE_ERROR) {
        const unsigned char err = zor_ep_dbg_riscv_command_exe_error_clear();
        zor_ep_glb_printf("RISCV Read  address = 0x%08x Error by progbuf, errno = 0x%x!\n", address,
                          err);
        ok = 0;
    } else if (!(st & RISCV_ENGINE_DONE)) {
        zor_ep_glb_printf("RISCV ");
        if (rd_wr) zor_ep_glb_printf("Read ");
        zor_ep_glb_printf("RISCV Read address = 0x%08x by progbuf time out!\n", address);
        ok = 0;
    }
    (void)zor_ep_pc_dr_set_reg(1, 0);
    if (ok && rd_wr) ok = zor_ep_dbg_riscv_engine_get(buffer, count);
    if (!ok) (void)zor_ep_dbg_riscv_command_exe_error_clear();
    return ok;
}
