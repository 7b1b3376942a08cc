// EJTAG register scans through the probe's scan engine.
#include "zor_ep_mips_jtag_ctl.h"

#include <string>

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_msg.h"

namespace {

enum class Variant { Full, FastTap, FastMipsIr };

// The numbered time-outs: console text of the full scan and the log text of all three.
struct Timeout {
    const char* console;
    const char* log;
};
constexpr Timeout kTimeouts[9] = {
    {nullptr, nullptr},
    {"PC to EJTAG operation time out (error code 1)!",
     "PC to EJTAG operation time out (error code 1)!\n"},
    {"PC to EJTAG ALL IR operation time out (error code 2) , zor_ep_probe_spp2ejtag : 231!",
     "PC to EJTAG ALL IR operation time out (error code 2)!\n"},
    {"SPP to EJTAG EJTAG ALL IR operation time out (error code 3) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG EJTAG ALL IR operation time out (error code 3)!\n"},
    {"SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG operation time out (error code 4)!\n"},
    {"SPP to EJTAG EJTAG ALL IR operation time out (error code 5) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG EJTAG ALL IR operation time out (error code 5)!\n"},
    {"SPP to EJTAG EJTAG ALL IR operation time out (error code 6) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG EJTAG ALL IR operation time out (error code 6)!\n"},
    {"SPP to EJTAG ALL IR operation time out (error code 7) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG ALL IR operation time out (error code 7)!\n"},
    {"SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8) : zor_ep_probe_spp2ejtag!",
     "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8)!\n"},
};

// Prints time-out `code` as the variant words it and returns 0.
BOOL timed_out(int code, Variant v)
{
    const Timeout& t = kTimeouts[code];
    if (v == Variant::Full) {
        zor_ep_probe_msg2(t.console, t.log);
    } else if (v == Variant::FastTap && code == 8) {
        zor_ep_probe_msg2("tap fast spp2ejtag (error code 8)!", t.log);
    } else {
        std::string line(t.log);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        zor_ep_probe_msg2(line.c_str(), t.log);
    }
    return 0;
}

// Polls register 48 until one of `bits` is set, at most ZOR_EP_SCAN_POLL_MAX reads.
bool poll(unsigned char bits, unsigned char* last)
{
    for (int i = 0; i < ZOR_EP_SCAN_POLL_MAX; ++i) {
        *last = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
        if (*last & bits) return true;
    }
    return false;
}

void write_word(unsigned int first, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i)
        (void)zor_ep_pc_dr_set_reg(first + i, (value >> (8 * i)) & 0xFF);
}

unsigned int read_word(void)
{
    unsigned int v = 0;
    for (unsigned int i = 0; i < 4; ++i)
        v |= (unsigned int)zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_RD_BUF11 + i) << (8 * i);
    return v;
}

// What the slot's probe generation decides for a scan.
const zor_ep_probe_gen_facts& gen(void)
{
    return zor_ep_probe_gen(zor_ep_cur().fpga_ver);
}

// The EJTAG ALL segments after the start. Returns 1 when the path is finished (read: the
// whole scan is; write: the final wait follows), 0 after a time-out.
BOOL all_segments(str_ejtag_wr* r, Variant v, bool* read_done)
{
    unsigned char st = 0;
    *read_done = false;
    if (r->write) {
        if (!poll(ZOR_EP_SCAN_SEGMENT, &st)) return timed_out(2, v);
        write_word(ZOR_EP_PREG_WR_BUF11, r->wr_buf2);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 1);
        if (!poll(ZOR_EP_SCAN_SEGMENT, &st)) return timed_out(3, v);
        write_word(ZOR_EP_PREG_WR_BUF11, r->wr_buf3);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 1);
        return 1;
    }
    if (!poll(ZOR_EP_SCAN_SEGMENT, &st)) return timed_out(5, v);
    r->wr_buf1 = r->rd_buf1 = read_word();
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 1);
    if (!poll(ZOR_EP_SCAN_SEGMENT, &st)) return timed_out(6, v);
    r->wr_buf2 = r->rd_buf2 = read_word();
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 1);
    if (!poll(ZOR_EP_SCAN_DONE, &st)) return timed_out(7, v);
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
    r->wr_buf3 = r->rd_buf3 = read_word();
    *read_done = true;
    return 1;
}

BOOL scan(str_ejtag_wr* r, Variant v)
{
    const bool full = v == Variant::Full;
    const bool riscv = full && zor_ep_cur().is_riscv;

    // 1. The DR length of a RISC-V transport access follows the instruction.
    if (riscv) {
        zor_ep_conf& c = zor_ep_cur();
        if (r->reg_num == ZOR_EP_RISCV_IDCODE || r->reg_num == ZOR_EP_RISCV_DTMCS)
            c.tap_dr_len = 32;
        else if (r->reg_num == ZOR_EP_RISCV_DMI)
            c.tap_dr_len = c.riscv_abit_len + 34;
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_JTAG_DR_LEN, (unsigned int)c.tap_dr_len & 0xFF);
    }

    if (v == Variant::FastTap) (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_DAP_MODE, 0);

    // 2. The engine must be idle.
    if (full) {
        bool idle = false;
        for (int i = 0; i < ZOR_EP_SCAN_POLL_MAX && !idle; ++i) {
            if (!(zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU) & ZOR_EP_SCAN_DONE))
                idle = true;
            else
                (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        }
        if (!idle) return timed_out(1, v);
    }

    // 3. Command byte (and the instruction in register 20 for the fast TAP scan).
    const BOOL new_enc =
        v == Variant::FastMipsIr ? gen().mips_ir_cmd_update_plain : gen().cmd_update_plain;
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL2, zor_ep_probe_scan_cmd_byte(r, new_enc));
    if (v == Variant::FastTap)
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_IR_NUM, r->reg_num & 0xFF);

    // 4. The data of a DR write.
    const bool long_dr = riscv && zor_ep_cur().tap_dr_len > 32;
    if (r->write && r->data_ins) {
        write_word(ZOR_EP_PREG_WR_BUF11, r->wr_buf1);
        if (long_dr) write_word(ZOR_EP_PREG_WR_HIGH, r->wr_buf2);
    }

    // 5. A read must not meet the probe's PrAcc polling on the same TAP.
    bool polling_stopped = false;
    if (full && !r->write && (zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL) & ZOR_EP_PRACC_CTL_POLL)) {
        const zor_ep_conf& c = zor_ep_cur();
        if (gen().scan_polling_stop || (c.is_arm_jtag_ap && !c.virtual_jtag_en)) {
            zor_ep_probe_mips_polling_disa();
            polling_stopped = true;
        }
    }

    // 6. Start.
    (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 1);

    // 7. EJTAG ALL runs in three 32-bit segments.
    if (r->reg_num == EJTAG_ALL_IR && (v == Variant::FastMipsIr || !zor_ep_cur().is_8051)) {
        bool read_done = false;
        if (!all_segments(r, v, &read_done)) return 0;
        if (read_done) return 1;  // PrAcc polling is not resumed on this path
    }

    // 8. Wait for the end of the scan.
    unsigned char st = 0;
    if (!poll(ZOR_EP_SCAN_DONE, &st)) return timed_out(r->write ? 4 : 8, v);
    if (r->write) {
        if (full) (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 3);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
    } else {
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        if (r->reg_num == ZOR_EP_SCAN_MASTER_IR && (st & ZOR_EP_SCAN_MASTER_ERR)) {
            zor_ep_glb_puts("\nJTAG MASTER Read failed!");
            zor_ep_glb_puts((st & ZOR_EP_SCAN_SEGMENT) ? "Read 0xff000000 back!"
                                                       : "\nRead data timeout!");
        }
    }

    // 9. Collect.
    r->wr_buf1 = r->rd_buf1 = read_word();
    if (long_dr && r->data_ins) {
        unsigned int hi = 0;
        for (unsigned int i = 0; i < 4; ++i)
            hi |= (unsigned int)zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_RD_BUF22 + 3 - i) << (8 * i);
        r->wr_buf2 = hi;
        if (r->write) r->rd_buf2 = r->wr_buf2;
        const unsigned long long raw = ((unsigned long long)r->wr_buf1 << 32) | r->wr_buf2;
        const int len = zor_ep_cur().tap_dr_len;
        // The engine holds at most 64 bits: a longer register keeps the 64 bits captured.
        r->rd_buf = len < 64 ? raw >> (64 - len) : raw;
    } else if (full) {
        r->rd_buf = r->wr_buf1;
    }

    // 10. The captured instruction stands at the top of the word on newer probes.
    if (!r->data_ins && gen().ir_capture_high) r->wr_buf1 >>= 27;

    // 11. Resume the polling stopped in step 5.
    if (polling_stopped) {
        const zor_ep_conf& c = zor_ep_cur();
        if (gen().scan_polling_stop || (c.is_arm_jtag_ap && c.virtual_jtag_en))
            zor_ep_probe_mips_polling_en();
    }
    return 1;
}

}  // namespace

unsigned char zor_ep_probe_scan_cmd_byte(const str_ejtag_wr* req, BOOL new_encoding)
{
    unsigned int base;
    if (req->write) {
        const bool bit5 = new_encoding ? req->up_or_not != 0 : req->up_or_not == 0;
        base = ZOR_EP_SCAN_CMD_WRITE | (req->data_ins ? ZOR_EP_SCAN_CMD_DR : 0u) |
               (bit5 ? ZOR_EP_SCAN_CMD_UPDATE : 0u);
    } else {
        base = req->data_ins ? ZOR_EP_SCAN_CMD_DR : 0u;
    }
    return (unsigned char)((base | req->reg_num) & 0xFF);
}

BOOL zor_ep_probe_spp2ejtag(str_ejtag_wr* req)
{
    return scan(req, Variant::Full);
}

BOOL zor_ep_probe_tap_fast_spp2ejtag(str_ejtag_wr* req)
{
    return scan(req, Variant::FastTap);
}

BOOL zor_ep_probe_mips_tap_fast_spp2ejtag_ir(str_ejtag_wr* req)
{
    return scan(req, Variant::FastMipsIr);
}
