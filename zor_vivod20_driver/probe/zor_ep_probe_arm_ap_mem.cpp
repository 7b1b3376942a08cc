// ARM MEM-AP memory through the DAP engine (see the header).
#include "zor_ep_probe_arm_ap_mem.h"

#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

constexpr unsigned int kRegTar = 84, kRegCount = 90, kRegOffset = 96, kRegDbgBase = 102;
constexpr unsigned int kStSticky = 0x80, kStOverrun = 0x40;
// The result window runs to the end of probe memory.
constexpr unsigned int kWindowBytes = ZOR_EP_PROBE_MEM_LAST + 1u - ZOR_EP_ARM_WINDOW;

zor_ep_conf& cur()
{
    return config[acc_num];
}

using zor_ep_arm_batch::add;
using zor_ep_arm_batch::add_word;

zor_ep_pc_dr_tp clear_queue()
{
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_CMD_CTL, 3);
    add(b, ZOR_EP_PREG_CMD_CTL, 0);
    add(b, ZOR_EP_PREG_DAP_MODE, 0);
    return b;
}

void clear_engine()
{
    zor_ep_pc_dr_tp b = clear_queue();
    (void)zor_ep_pc_dr_reg_wr_all(&b);
}

// The queue sent with the status read (and the section, when it has words), then the wait.
unsigned char send_and_wait(spp_sec_tp* sec, zor_ep_pc_dr_tp& b, int bound, int* polls)
{
    unsigned char st = zor_ep_pc_dr_wr_sel(sec, &b, ZOR_EP_PREG_CMD_STU);
    int n = 0;
    for (; n < bound && !(st & ZOR_EP_SCAN_DONE); ++n)
        st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
    *polls = n;
    return st;
}

unsigned char start_value()
{
    return cur().arm_secure_access ? 1 : 9;
}

// "Sticky Error: NN!" or "OverRun Error: NN!"; true when either was reported.
bool sticky_report(unsigned char st, const char* code)
{
    if (st & kStSticky) {
        zor_ep_glb_printf("Sticky Error: %s!\n", code);
        return true;
    }
    if (st & kStOverrun) {
        zor_ep_glb_printf("OverRun Error: %s!\n", code);
        return true;
    }
    return false;
}

BOOL read_window(unsigned int offset, unsigned int* buf, unsigned int words)
{
    if (words == 0) return 1;
    spp_sec_tp sec = {ZOR_EP_ARM_WINDOW + offset, buf, words, 0};
    return zor_ep_probe_wr_addr_inc(&sec);
}

// After a failed AHB transfer: CTRL/STAT shown and the sticky flags cleared (JTAG-DP: the
// ABORT scan first).
void dp_recover()
{
    unsigned int ctrl = 0, ack = 0;
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &ctrl, &ack);
    zor_ep_glb_printf("DP CTRL/STAT Reg = 0x%08x!\n", ctrl);
    if (cur().arm_swd_en) {
        (void)zor_ep_probe_arm_dp_clr_err();
        (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_CTRL, &ctrl, &ack);
        zor_ep_glb_printf("DP CTRL/STAT Reg = 0x%08x!\n", ctrl);
    } else {
        unsigned int abort_words[2] = {8, 0};
        (void)zor_ep_probe_arm_dap_set_reg(ZOR_EP_ARM_IR_ABORT, abort_words);
        (void)zor_ep_probe_arm_dp_clr_err();
    }
}

unsigned int size_code(unsigned int size)
{
    return size == 4 ? 2u : size == 2 ? 1u : 0u;
}

bool ap_csw(unsigned int ap, unsigned int csw)
{
    return zor_ep_probe_arm_ap_reg_acc(ap, ZOR_EP_ARM_AP_CSW, &csw, true) != 0;
}

}  // namespace

// ---- current access port and small operations ----------------------------------------------

BOOL zor_ep_probe_arm_ap_sel(unsigned int ap_num, unsigned int reg_num)
{
    zor_ep_conf& c = cur();
    if (ap_num == c.arm_ap_cur_num) return 1;
    c.arm_ap_cur_reg_num = static_cast<unsigned char>(reg_num);
    c.arm_dp_apsel = ap_num;
    c.arm_ap_cur_num = ap_num;
    return 1;
}

unsigned int max_tar_block_size(unsigned int tar_autoincr_block, unsigned int address)
{
    return (tar_autoincr_block - (address & (tar_autoincr_block - 1))) >> 2;
}

unsigned int le_to_h_u32(const unsigned char* buf)
{
    return (unsigned int)buf[0] | (unsigned int)buf[1] << 8 | (unsigned int)buf[2] << 16 |
           (unsigned int)buf[3] << 24;
}

unsigned int be_to_h_u32(const unsigned char* buf)
{
    return (unsigned int)buf[3] | (unsigned int)buf[2] << 8 | (unsigned int)buf[1] << 16 |
           (unsigned int)buf[0] << 24;
}

unsigned int target_buffer_get_u32(const unsigned char* buffer)
{
    return cur().ejtag_endian ? be_to_h_u32(buffer) : le_to_h_u32(buffer);
}

void zor_ep_probe_arm_ap_mem_report_wfar(int core_state, unsigned int addr)
{
    switch (core_state) {
        case 0:  // ARM
            cur().arm_ap_wp_pc = addr - 8;
            break;
        case 1:  // Thumb
        case 3:  // ThumbEE
            cur().arm_ap_wp_pc = addr - 4;
            break;
        default:
            cur().arm_ap_wp_pc = addr;
            break;
    }
}

bool zor_ep_probe_arm_ap_mem_is_dap_cid_ok(unsigned int cid3, unsigned int cid2, unsigned int cid1,
                                           unsigned int cid0)
{
    return cid3 == 0xB1 && cid2 == 0x05 && (cid1 & 0x0F) == 0 && cid0 == 0x0D;
}

// ---- single words --------------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_rd_wr_32_jtag(unsigned int ap_num, unsigned int addr,
                                           unsigned int* buf, unsigned int size, BOOL rd_wr)
{
    (void)size;
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = ap_num;
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_MEM_WORD);
    add_word(b, ZOR_EP_PREG_DP_SELECT, ap_num << 24);
    if (rd_wr) {
        add(b, ZOR_EP_DAP_REQUEST, 0);
        add(b, ZOR_EP_PREG_CMD_CTL2, 0xC0);
        add_word(b, kRegTar, addr);
        add_word(b, ZOR_EP_PREG_WR_BUF11, buf[0]);
        add(b, ZOR_EP_PREG_WR_HIGH, buf[0] >> 29);
    } else {
        add(b, ZOR_EP_DAP_REQUEST, 1);
        add_word(b, kRegTar, addr);
        add(b, ZOR_EP_PREG_WR_HIGH, 0);
        add(b, ZOR_EP_PREG_CMD_CTL2, 0x80);
    }
    add(b, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st = send_and_wait(&none, b, ZOR_EP_ARM_MEM_WORD_POLLS, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        if (rd_wr) {
            zor_ep_glb_puts("SPP command error : zor_ep_probe_arm_ap_mem_rd_wr_32 : 158!");
            zor_ep_glb_printf("Write Unsucessfully! Address:0x%08x -- value:0x%08x!\n", addr,
                              buf[0]);
        } else {
            zor_ep_glb_puts("SPP command error : zor_ep_probe_arm_ap_mem_rd_wr_32 : 229!");
            zor_ep_glb_printf("Read Unsucessfully! Address:0x%08x!\n", addr);
        }
        clear_engine();
        return 0;
    }
    (void)sticky_report(st, rd_wr ? "10" : "11");
    zor_ep_pc_dr_tp stop = clear_queue();
    if (rd_wr) {
        (void)zor_ep_pc_dr_reg_wr_all(&stop);
    } else {
        unsigned char w[4] = {};
        (void)zor_ep_pc_dr_wr_sel2(&none, &stop, ZOR_EP_PREG_RD_BUF11, 4, w);
        buf[0] = zor_ep_glb_char2uint(w);
    }
    if (polls == ZOR_EP_ARM_MEM_WORD_POLLS) {
        zor_ep_glb_puts("arm ap mem read/write 32 (error code 8)!");
        return 0;
    }
    if (c.arm_overrun_det) (void)zor_ep_probe_arm_dp_clr_err();
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_rd_wr_32(unsigned int ap_num, unsigned int addr, unsigned int* buf,
                                      unsigned int size, BOOL rd_wr)
{
    return zor_ep_probe_arm_ap_mem_rd_wr_32_jtag(ap_num, addr, buf, size, rd_wr);
}

namespace {

void ap_log(const char* what, unsigned int addr, unsigned int value)
{
    if (!cur().arm_ap_log_show) return;
    zor_ep_glb_printf("[AP_LOG]%s AP, Address: 0x%08x,data: 0x%08x!\n", what, addr, value);
}

// Halfword and byte elements: CSW to the size, one word access per element, CSW back to words.
// 0 after a failed element; else the final CSW write's result when csw_result, or 1.
BOOL narrow(unsigned int ap, unsigned int addr, unsigned int* value, unsigned int n,
            unsigned int csw, unsigned int step, BOOL write, bool csw_result)
{
    // A count of 0 moves nothing.
    if (n == 0) return 1;
    (void)ap_csw(ap, csw);
    for (unsigned int i = 0; i < n; ++i) {
        if (!zor_ep_probe_arm_ap_mem_rd_wr_32(ap, addr + step * i, &value[i], 4, write)) {
            zor_ep_glb_puts("Failed to access AP register!");
            return 0;
        }
    }
    const bool ok = ap_csw(ap, 0x80000042u);
    return !csw_result || ok ? 1 : 0;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_wr_32(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    // A count of 0 moves nothing.
    if (n == 0) return 1;
    BOOL ok = 1;
    for (unsigned int i = 0; i < n; ++i)
        ok &= zor_ep_probe_arm_ap_mem_rd_wr_32(ap_num, addr + 4 * i, &value[i], 4, 1);
    ap_log("Write", addr, value[0]);
    return ok;
}

BOOL zor_ep_probe_arm_ap_mem_rd_32(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    if (n == 0) return 1;
    if (n == 1) {
        const BOOL ok = zor_ep_probe_arm_ap_mem_rd_wr_32(ap_num, addr, value, 4, 0);
        if (ok) ap_log("Read", addr, value[0]);
        return ok;
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (!zor_ep_probe_arm_ap_mem_rd_wr_32(ap_num, addr + 4 * i, &value[i], 4, 0)) {
            zor_ep_glb_puts("Failed to access AP register!");
            return 0;
        }
    }
    ap_log("Read", addr, value[0]);
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_wr_16(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    return narrow(ap_num, addr, value, n, 0x80000041u, 2, 1, false);
}

BOOL zor_ep_probe_arm_ap_mem_rd_16(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n)
{
    return narrow(ap_num, addr, value, n, 0x80000041u, 2, 0, false);
}

BOOL zor_ep_probe_arm_ap_mem_wr_8(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                  unsigned int n)
{
    return narrow(ap_num, addr, value, n, 0x80000040u, 1, 1, false);
}

BOOL zor_ep_probe_arm_ap_mem_rd_8(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                  unsigned int n)
{
    return narrow(ap_num, addr, value, n, 0x80000040u, 1, 0, true);
}

// ---- AHB-AP bursts -------------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                           unsigned int count,
                                                           unsigned int* data_buf)
{
    zor_ep_conf& c = cur();
    if ((unsigned long long)count * size == 0) return 1;
    BOOL result = 1;
    bool any_failed = false;
    unsigned int remaining = count, offset = 0;
    const unsigned int block_size = c.arm_block_size != 0 ? c.arm_block_size : 0x400u;
    while (remaining > 0) {
        unsigned int block = max_tar_block_size(block_size, address);
        if (block > remaining) block = remaining;
        if (block == 0) block = 1;
        // Each block lands at its own offset in the window; a transfer longer than the window
        // starts over at its beginning.
        if ((unsigned long long)offset + 4ull * block > kWindowBytes) offset = 0;
        const unsigned int tar = size == 4 ? address & ~3u : size == 2 ? address & ~1u : address;
        zor_ep_pc_dr_tp b{};
        add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_AHB);
        add_word(b, ZOR_EP_PREG_DP_SELECT, c.arm_ap_cur_num << 24);
        add(b, ZOR_EP_DAP_REQUEST, 1u | size_code(size) << 4 | (block != 1 ? 0x40u : 0u));
        add(b, ZOR_EP_PREG_CMD_CTL2, 0x80);
        add_word(b, kRegTar, tar);
        add_word(b, kRegCount, block);
        add_word(b, kRegOffset, offset);
        add(b, ZOR_EP_PREG_CMD_CTL, start_value());
        spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
        int polls = 0;
        const unsigned char st = send_and_wait(&none, b, ZOR_EP_ARM_BURST_POLLS, &polls);
        bool failed = false;
        if (st & ZOR_EP_SCAN_MASTER_ERR) {
            zor_ep_glb_puts("operation error!");
            zor_ep_glb_puts(
                "SPP command error : zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory : 1854!");
            failed = true;
        } else if (polls == ZOR_EP_ARM_BURST_POLLS) {
            zor_ep_probe_msg2("arm ap mem burst read ahb ap memory (error code 8)!",
                              "arm ap mem burst read ahb ap memory(error code 8)!\n");
            failed = true;
        }
        if (sticky_report(st, "07")) failed = true;
        if (!failed && remaining > block) {
            // The clear and this block's words share the link transfer of the next block's
            // command (its words arrive with the next block's status).
            zor_ep_pc_dr_tp stop = clear_queue();
            spp_sec_tp sec = {ZOR_EP_ARM_WINDOW + offset, data_buf, block, 0};
            (void)zor_ep_pc_dr_rd_ahead(&stop, &sec);
        } else {
            clear_engine();
            (void)read_window(offset, data_buf, block);
        }
        if (failed) {
            result = 0;
            any_failed = true;
            zor_ep_glb_printf("Read memory error,Base addr:0x%08x, range: 0x%04x\n", address,
                              size * block);
            (void)zor_ep_glb_exit(0);
        }
        remaining -= block;
        address += block * size;
        data_buf += block;
        offset += block * 4;
    }
    (void)zor_ep_pc_dr_rd_ahead_done();
    if (any_failed) dp_recover();
    return result;
}

BOOL zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(unsigned int address, unsigned int size,
                                                      unsigned int count, unsigned int* data_buf)
{
    return zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory_jtag(address, size, count, data_buf);
}

namespace {

// One write command of at most one TAR block. `clear_first`: the previous block of the same
// burst ended done and left the engine uncleared; its clear goes out at the head of this
// block's register writes, in the same link transfer, instead of a device write of its own.
// `leave_done`: on success the engine is left for the next block to clear (the caller then
// sends the clear itself after the burst's last block). A failed block is always cleared.
BOOL ahb_write_block(unsigned int dbg_ap_num, unsigned int address, unsigned int size,
                     unsigned int count, unsigned int* data_buf, bool clear_first, bool leave_done)
{
    zor_ep_conf& c = cur();
    if (count == 0) return 1;  // only a caller's empty block; the bursts never cut one
    c.arm_dp_apsel = dbg_ap_num;
    zor_ep_pc_dr_tp b{};
    if (clear_first) b = clear_queue();
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_AHB);
    add_word(b, ZOR_EP_PREG_DP_SELECT, dbg_ap_num << 24);
    add(b, ZOR_EP_DAP_REQUEST, size_code(size) << 4 | (count != 1 ? 0x40u : 0u));
    add_word(b, kRegDbgBase, c.arm_ap_dbgbase);
    add(b, ZOR_EP_PREG_CMD_CTL2, 0xC0);
    add_word(b, kRegTar, address);
    add_word(b, kRegCount, count);
    add(b, ZOR_EP_PREG_CMD_CTL, start_value());
    spp_sec_tp sec = {ZOR_EP_ARM_WINDOW, data_buf, count, 1};
    int polls = 0;
    const unsigned char st = send_and_wait(&sec, b, ZOR_EP_ARM_BURST_POLLS, &polls);
    bool failed = false;
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_glb_puts(
            "SPP command error : zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core : 2062!");
        zor_ep_glb_printf("mem ahb ap burst write error! Address: 0x%08x!\n", address);
        failed = true;
    } else if (polls == ZOR_EP_ARM_BURST_POLLS) {
        zor_ep_glb_puts("arm ap mem burst write ahb ap memory (error code 8)!");
        failed = true;
    }
    if (sticky_report(st, "08")) failed = true;
    if (failed || !leave_done) clear_engine();
    if (!failed) return 1;
    zor_ep_glb_printf("Write memory error,Base addr:0x%08x, range: 0x%04x\n", address,
                      size * count);
    (void)zor_ep_glb_exit(0);
    dp_recover();
    return 0;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core_jtag(unsigned int dbg_ap_num,
                                                                 unsigned int address,
                                                                 unsigned int size,
                                                                 unsigned int count,
                                                                 unsigned int* data_buf)
{
    return ahb_write_block(dbg_ap_num, address, size, count, data_buf, false, false);
}

BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core(unsigned int dbg_ap_num,
                                                            unsigned int address, unsigned int size,
                                                            unsigned int count,
                                                            unsigned int* data_buf)
{
    return zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core_jtag(dbg_ap_num, address, size,
                                                                       count, data_buf);
}

BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(unsigned int dbg_ap_num,
                                                       unsigned int address, unsigned int size,
                                                       unsigned int count, unsigned int* buffer)
{
    zor_ep_conf& c = cur();
    const unsigned long long total = (unsigned long long)size * count;
    if (total == 0) return 1;
    auto* staged = static_cast<unsigned int*>(zor_ep_glb_malloc(count, sizeof(unsigned int)));
    if (staged == nullptr) return 0;
    if (size == 1 && count == 2) {
        staged[1] = buffer[0] << 8;
        staged[0] = buffer[1] >> 8;
    } else if (size == 1 && count == 3) {
        staged[2] = buffer[0] << 16;
        staged[1] = buffer[1];
        staged[0] = buffer[2] >> 16;
    } else {
        std::memcpy(staged, buffer, sizeof(unsigned int) * count);
    }
    const unsigned int start = address;
    const unsigned int block_size = c.arm_block_size != 0 ? c.arm_block_size : 0x400u;
    unsigned int done = 0;
    // Every block but the first carries the clear of the one before it in its own transfer:
    // the previous command has reported done, so its window may take the next block's words,
    // and each block still waits for its own status before the next one goes out.
    bool uncleared = false;
    while (done < count) {
        unsigned int block = max_tar_block_size(block_size, address);
        if (block > count - done) block = count - done;
        if (block == 0) block = 1;
        const bool last = done + block >= count;
        const BOOL ok =
            ahb_write_block(dbg_ap_num, address, size, block, staged + done, uncleared, !last);
        uncleared = !last;
        if (!ok) {
            zor_ep_glb_printf("Write memory error,Base addr:0x%08x, range: 0x%04x\n", address,
                              size * block);
            std::free(staged);
            (void)zor_ep_glb_exit(0);
            return 0;
        }
        address += size * block;
        done += block;
    }
    if (c.is_armv8_arch && (start >> 28) != 0xE)
        (void)zor_ep_probe_arm_m3_range_clean(start, static_cast<unsigned int>(total));
    std::free(staged);
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u32(unsigned int ap, unsigned int* buffer,
                                                 unsigned int size, unsigned int count,
                                                 unsigned int address)
{
    const unsigned int saved = cur().arm_ap_cur_num;
    (void)zor_ep_probe_arm_ap_sel(ap, 0);
    const BOOL ok = zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(address, size, count, buffer);
    (void)zor_ep_probe_arm_ap_sel(saved, 0);
    return ok;
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u32(unsigned int ap, unsigned int* buffer,
                                                  unsigned int size, unsigned int count,
                                                  unsigned int address)
{
    const unsigned int saved = cur().arm_ap_cur_num;
    (void)zor_ep_probe_arm_ap_sel(ap, 0);
    const BOOL ok =
        zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(ap, address, size, count, buffer);
    (void)zor_ep_probe_arm_ap_sel(saved, 0);
    return ok;
}

// ---- M-profile register read-all -----------------------------------------------------------

BOOL zor_ep_probe_arm_m3_read_all_reg_jtag(unsigned int address, int size, int count,
                                           unsigned int* data_buf)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    if (count <= 0 || size <= 0) return 1;
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_READ_ALL);
    add_word(b, ZOR_EP_PREG_DP_SELECT, c.arm_ap_cur_num << 24);
    add(b, ZOR_EP_DAP_REQUEST, 0x21);
    add(b, ZOR_EP_PREG_CMD_CTL2, 0x80);
    add_word(b, kRegTar, address);
    add_word(b, kRegCount, static_cast<unsigned int>(count));
    add_word(b, kRegOffset, 0);
    add(b, ZOR_EP_PREG_CMD_CTL, start_value());
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st = send_and_wait(&none, b, ZOR_EP_ARM_BURST_POLLS, &polls);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_glb_puts("SPP command error : zor_ep_probe_arm_m3_read_all_reg : 2212!");
        // A failed command must not hold the engine: its start bit would stay up and the next
        // command's start would not be seen.
        clear_engine();
        return 0;
    }
    if (polls == ZOR_EP_ARM_BURST_POLLS) {
        zor_ep_probe_msg2("arm cm3 read all reg (error code 8)!",
                          "arm cm3 read all reg(error code 8)!\n");
        clear_engine();
        return 0;
    }
    const bool sticky = sticky_report(st, "06");
    clear_engine();
    const unsigned int words = static_cast<unsigned int>(count) <= kWindowBytes / 4
                                   ? static_cast<unsigned int>(count)
                                   : kWindowBytes / 4;
    (void)read_window(0, data_buf, words);
    return sticky ? 0 : 1;
}

BOOL zor_ep_probe_arm_m3_read_all_reg(unsigned int address, int size, int count,
                                      unsigned int* data_buf)
{
    return zor_ep_probe_arm_m3_read_all_reg_jtag(address, size, count, data_buf);
}

// ---- direct CSW/TAR/DRW buffer transfers ---------------------------------------------------

namespace {

BOOL cur_reg(unsigned int n, unsigned int* v, bool write)
{
    return zor_ep_probe_arm_ap_reg_acc(cur().arm_ap_cur_num, n, v, write);
}

BOOL set_csw_tar(unsigned int csw, unsigned int tar)
{
    BOOL ok = cur_reg(ZOR_EP_ARM_AP_CSW, &csw, true);
    if (!ok) return ok;
    return cur_reg(ZOR_EP_ARM_AP_TAR, &tar, true);
}

unsigned int lane_shift(unsigned int a)
{
    return 8 * (a & 3);
}

BOOL read_unpacked_u8(unsigned char* buffer, int count, unsigned int address)
{
    for (int i = 0; i < count; ++i, ++address) {
        BOOL ok = set_csw_tar(0x10, address);
        unsigned int v = 0;
        if (ok) ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, false);
        if (!ok) return ok;
        buffer[i] = static_cast<unsigned char>(v >> lane_shift(address));
    }
    return 1;
}

BOOL write_unpacked_u8(const unsigned char* buffer, int count, unsigned int address)
{
    for (int i = 0; i < count; ++i, ++address) {
        BOOL ok = set_csw_tar(0x10, address);
        unsigned int v = (unsigned int)buffer[i] << lane_shift(address);
        if (ok) ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, true);
        if (!ok) return ok;
    }
    return 1;
}

BOOL read_unpacked_u16(unsigned char* buffer, int count, unsigned int address)
{
    for (int i = 0; i < count; i += 2, address += 2) {
        BOOL ok = set_csw_tar(0x11, address);
        unsigned int v = 0;
        if (ok) ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, false);
        if (!ok) return ok;
        const unsigned int lo = (v >> lane_shift(address)) & 0xFF;
        const unsigned int hi = (address & 1) ? (v >> lane_shift(address + 1)) & 0xFF
                                              : (v >> (lane_shift(address) + 8)) & 0xFF;
        buffer[i] = static_cast<unsigned char>(lo);
        if (i + 1 < count) buffer[i + 1] = static_cast<unsigned char>(hi);
    }
    return 1;
}

BOOL write_unpacked_u16(const unsigned char* buffer, int count, unsigned int address)
{
    for (int i = 0; i < count; i += 2, address += 2) {
        BOOL ok = set_csw_tar(0x11, address);
        const unsigned int lo = buffer[i], hi = i + 1 < count ? buffer[i + 1] : 0u;
        unsigned int v = (address & 1) ? lo << lane_shift(address) | hi << lane_shift(address + 1)
                                       : (lo | hi << 8) << lane_shift(address);
        if (ok) ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, true);
        if (!ok) return ok;
    }
    return 1;
}

// Packed transfers: `unit` 1 (bytes) or 2 (halfwords); count in bytes.
BOOL read_packed(unsigned char* buffer, int count, unsigned int address, unsigned int unit)
{
    unsigned int remaining = unit == 1 ? (unsigned int)count : (unsigned int)count / 2;
    while (remaining > 0) {
        unsigned int block = max_tar_block_size(0x400, address);
        if (block > remaining) block = remaining;
        if (block == 0) block = 1;
        BOOL ok = set_csw_tar(unit == 1 ? 0x20u : 0x21u, address);
        if (!ok) return ok;
        unsigned int bytes = block * unit;
        while (bytes > 0) {
            unsigned int v = 0;
            ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, false);
            if (!ok) return ok;
            const unsigned int piece = bytes < 4 ? bytes : 4;
            for (unsigned int j = 0; j < piece; ++j, ++address)
                *buffer++ = static_cast<unsigned char>(v >> lane_shift(address));
            bytes -= piece;
        }
        remaining -= block;
    }
    return 1;
}

BOOL write_packed(const unsigned char* buffer, int count, unsigned int address, unsigned int unit)
{
    unsigned int remaining = unit == 1 ? (unsigned int)count : (unsigned int)count / 2;
    while (remaining > 0) {
        unsigned int block = max_tar_block_size(0x400, address);
        if (block > remaining) block = remaining;
        if (block == 0) block = 1;
        BOOL ok = set_csw_tar(unit == 1 ? 0x20u : 0x21u, address);
        if (!ok) return ok;
        unsigned int bytes = block * unit;
        while (bytes > 0) {
            if (bytes < 4) {
                ok = unit == 1 ? write_unpacked_u8(buffer, (int)bytes, address)
                               : write_unpacked_u16(buffer, (int)bytes, address);
                if (!ok) return ok;
                buffer += bytes;
                address += bytes;
                break;
            }
            unsigned int v = 0;
            for (unsigned int j = 0; j < 4; ++j)
                v |= (unsigned int)buffer[j] << lane_shift(address + j);
            ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, true);
            if (!ok) return ok;
            buffer += 4;
            address += 4;
            bytes -= 4;
        }
        remaining -= block;
    }
    return 1;
}

BOOL on_ap(unsigned int ap, BOOL (*fn)(unsigned char*, int, unsigned int), unsigned char* buffer,
           int count, unsigned int address)
{
    const unsigned int saved = cur().arm_ap_cur_num;
    (void)zor_ep_probe_arm_ap_sel(ap, 0);
    const BOOL ok = fn(buffer, count, address);
    (void)zor_ep_probe_arm_ap_sel(saved, 0);
    return ok;
}

BOOL on_ap_w(unsigned int ap, BOOL (*fn)(const unsigned char*, int, unsigned int),
             const unsigned char* buffer, int count, unsigned int address)
{
    const unsigned int saved = cur().arm_ap_cur_num;
    (void)zor_ep_probe_arm_ap_sel(ap, 0);
    const BOOL ok = fn(buffer, count, address);
    (void)zor_ep_probe_arm_ap_sel(saved, 0);
    return ok;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_read_buf_packed_u8(unsigned char* buffer, int count,
                                                unsigned int address)
{
    return read_packed(buffer, count, address, 1);
}

BOOL zor_ep_probe_arm_ap_mem_write_buf_packed_u8(const unsigned char* buffer, int count,
                                                 unsigned int address)
{
    return write_packed(buffer, count, address, 1);
}

BOOL zor_ep_probe_arm_ap_mem_read_buf_u8(unsigned char* buffer, int count, unsigned int address)
{
    if (count <= 0) return 1;
    return count < 4 ? read_unpacked_u8(buffer, count, address)
                     : read_packed(buffer, count, address, 1);
}

BOOL zor_ep_probe_arm_ap_mem_write_buf_u8(const unsigned char* buffer, int count,
                                          unsigned int address)
{
    if (count <= 0) return 1;
    return count < 4 ? write_unpacked_u8(buffer, count, address)
                     : write_packed(buffer, count, address, 1);
}

BOOL zor_probe_arm_ap_mem_read_buf_packed_u16(unsigned char* buffer, int count,
                                              unsigned int address)
{
    return read_packed(buffer, count, address, 2);
}

BOOL zor_ep_probe_arm_ap_mem_write_buf_packed_u16(const unsigned char* buffer, int count,
                                                  unsigned int address)
{
    return write_packed(buffer, count, address, 2);
}

BOOL zor_ep_probe_arm_ap_mem_read_buf_u16(unsigned char* buffer, int count, unsigned int address)
{
    if (count <= 0) return 1;
    return count < 4 ? read_unpacked_u16(buffer, count, address)
                     : read_packed(buffer, count, address, 2);
}

BOOL zor_ep_probe_arm_ap_mem_write_buf_u16(const unsigned char* buffer, int count,
                                           unsigned int address)
{
    if (count <= 0) return 1;
    return count < 4 ? write_unpacked_u16(buffer, count, address)
                     : write_packed(buffer, count, address, 2);
}

BOOL zor_ep_probe_arm_ap_mem_read_buf_u32(unsigned char* buffer, int count, unsigned int address)
{
    const unsigned int words = count > 0 ? (unsigned int)count / 4 : 0u;
    const unsigned int block_size = cur().arm_block_size != 0 ? cur().arm_block_size : 0x400u;
    unsigned int a = address, done = 0;
    while (done < words) {
        unsigned int block = max_tar_block_size(block_size, a);
        if (block > words - done) block = words - done;
        if (block == 0) block = 1;
        BOOL ok = set_csw_tar(0x12, a);
        if (!ok) return ok;
        for (unsigned int k = 0; k < block; ++k) {
            unsigned int v = 0;
            ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, false);
            if (!ok) return ok;
            zor_ep_glb_uint2char(v, buffer + 4 * (done + k));
        }
        unsigned int rd = 0, ack = 0;
        (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_RDBUFF, &rd, &ack);
        a += 4 * block;
        done += block;
    }
    if (address & 3) {
        // Byte j of each group is the received word's lane (address + j) mod 4.
        for (unsigned int g = 0; g < words; ++g) {
            unsigned char w[4];
            std::memcpy(w, buffer + 4 * g, 4);
            for (unsigned int j = 0; j < 4; ++j) buffer[4 * g + j] = w[(address + j) & 3];
        }
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_write_buf_u32(const unsigned char* buffer, int count,
                                           unsigned int address)
{
    const unsigned int words = count > 0 ? (unsigned int)count / 4 : 0u;
    unsigned int a = address, done = 0;
    while (done < words) {
        unsigned int block = max_tar_block_size(0x400, a);
        if (block > words - done) block = words - done;
        if (block == 0) block = 1;
        BOOL ok = set_csw_tar(0x12, a);
        if (!ok) return ok;
        for (unsigned int k = 0; k < block; ++k) {
            // The rotation of an unaligned start works on a copy of the group: the caller's
            // buffer stays as it was.
            const unsigned char* g = buffer + 4 * (done + k);
            unsigned char w[4];
            for (unsigned int j = 0; j < 4; ++j) w[(address + j) & 3] = g[j];
            unsigned int v = le_to_h_u32(w);
            ok = cur_reg(ZOR_EP_ARM_AP_DRW, &v, true);
            if (!ok) return ok;
        }
        a += 4 * block;
        done += block;
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u8(unsigned int ap, unsigned char* buffer, int count,
                                                unsigned int address)
{
    return on_ap(ap, zor_ep_probe_arm_ap_mem_read_buf_u8, buffer, count, address);
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u8(unsigned int ap, const unsigned char* buffer,
                                                 int count, unsigned int address)
{
    return on_ap_w(ap, zor_ep_probe_arm_ap_mem_write_buf_u8, buffer, count, address);
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u16(unsigned int ap, unsigned char* buffer, int count,
                                                 unsigned int address)
{
    return on_ap(ap, zor_ep_probe_arm_ap_mem_read_buf_u16, buffer, count, address);
}

BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u16(unsigned int ap, const unsigned char* buffer,
                                                  int count, unsigned int address)
{
    return on_ap_w(ap, zor_ep_probe_arm_ap_mem_write_buf_u16, buffer, count, address);
}
