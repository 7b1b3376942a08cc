// The 8051 memory spaces through the probe's memory-access engine and sequencer.
#include "zor_ep_dbg_r8051_mem.h"

#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_dbg_r8051_seq.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_usb.h"

namespace {

enum : unsigned int {
    kRegCmd = 1,
    kRegCount0 = 2,
    kRegCount1 = 3,
    kRegResLo = 4,
    kRegResHi = 5,
    kRegAddr0 = 8,
    kRegAddr1 = 9,
    kRegAddr2 = 10,
    kRegAddr3 = 11,
    kRegStatus = 12,
    kRegSeq = 16,
    kRegCount2 = 32,
    kRegCount3 = 33,
};
constexpr unsigned int kPolls = 60000;
constexpr unsigned int kBusyMax = 1599;
constexpr unsigned int kBlock = 4096;
constexpr unsigned int kWindow = 0xFF20A000u;  // the probe's data window

zor_ep_conf& cur()
{
    return config[acc_num];
}

unsigned int clk()
{
    return cur().r8051_clkperen;
}

unsigned int byte_of(unsigned int result)
{
    return (result >> 24) & 0xFF;
}

struct Batch {
    zor_ep_pc_dr_tp b{};
    Batch()
    {
        b.data_reg = 0;
        b.write = 1;
    }
    Batch& add(unsigned int reg, unsigned int v)
    {
        b.addr[b.size] = reg;
        b.data[b.size] = v & 0xFF;
        b.index = ++b.size;
        return *this;
    }
    BOOL send() { return CH341EPPCombinationWriteAll(&b); }
};

void stop_batch()
{
    (void)Batch().add(kRegSeq, 0).add(kRegCmd, 0).send();
}

// The memory-access wait of the newer block transfer; 1 when done without an error.
BOOL mem_wait_v20()
{
    unsigned int busy = 0;
    unsigned char st = 0;
    for (unsigned int polls = 0;; ++polls) {
        st = zor_ep_usb_rd_reg(kRegStatus);
        if (st & 0x80) {
            ++busy;
        } else if (st & 0x10) {
            zor_ep_glb_puts("DMA_ACC bit not cleared when new DMA operation begin!");
        }
        if (st & 1) break;
        // The engine that never reports done or busy is a time-out as well.
        if (busy > kBusyMax || polls >= kPolls) {
            zor_ep_glb_puts("DMA time out at last !");
            stop_batch();
            return 0;
        }
    }
    stop_batch();
    if (st & 2) {
        zor_ep_glb_puts("DMA Error (bus error or illegal size or misaliganment (dma_comb)!");
        return 0;
    }
    return 1;
}

// Set-up list, memory-access mode, the engine batch, wait, restore: one newer-probe block.
BOOL block_v20(unsigned int addr, unsigned int count, BOOL xdata, BOOL write)
{
    unsigned int polls = 0;
    unsigned int r[5] = {};
    (void)zor_r8051_run_list(0x6000, zor_r8051_list_block_setup(clk(), addr, xdata), 0x8000, r, 5,
                             polls, 1);
    (void)zor_r8051_nrr_wr(
        ZOR_R8051_OCDSMAC,
        (write ? ZOR_R8051_MAC_CODE_WR : ZOR_R8051_MAC_CODE_RD) + (xdata ? 1u : 0u));
    Batch b;
    if (!write) b.add(kRegCmd, 0);
    b.add(kRegCount0, count).add(kRegCount1, count >> 8).add(kRegCount2, 0).add(kRegCount3, 0);
    b.add(kRegAddr0, 0).add(kRegAddr1, 0).add(kRegAddr2, 0).add(kRegAddr3, 0);
    const BOOL old = cur().fpga_ver <= 31;
    if (write)
        b.add(kRegCmd, 4).add(kRegCmd, old ? 6 : 5);
    else
        b.add(kRegCmd, old ? 2 : 1);
    (void)b.send();
    if (!mem_wait_v20()) return 0;
    polls = 0;
    (void)zor_r8051_run_list(
        0x6740,
        zor_r8051_list_block_restore(clk(), byte_of(r[1]), byte_of(r[2]), byte_of(r[3]), xdata,
                                     byte_of(r[4]), (r[0] >> 21) & 0x7FF),
        0, nullptr, 0, polls, 1);
    return 1;
}

BOOL write_blocks_v20(unsigned int addr, const unsigned char* data, unsigned int count, BOOL xdata)
{
    BOOL all = 1;
    while (count > 0) {
        const unsigned int n = count < kBlock ? count : kBlock;
        (void)zor_ep_pc_dr_mem_pc_to_probe(0, data, n);
        all &= zor_ep_pc_dr_mem_probe_to_target_v20(addr, n, xdata);
        addr += n;  // a carry out of the offset raises the bank tag
        data += n;
        count -= n;
    }
    return all;
}

BOOL read_blocks_v20(unsigned int addr, unsigned char* buf, unsigned int count, BOOL xdata)
{
    BOOL all = 1;
    std::vector<unsigned int> words(kBlock / 4);
    while (count > 0) {
        const unsigned int n = count < kBlock ? count : kBlock;
        all &= zor_ep_pc_dr_mem_block_4K_target_to_probe_v20(addr, n, xdata);
        (void)zor_ep_pc_dr_mem_probe_to_pc(0, words.data(), (n + 3) / 4);
        for (unsigned int i = 0; i < n; ++i)
            buf[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
        addr += n;
        buf += n;
        count -= n;
    }
    return all;
}

// The register-1 wait of the older transfers.
BOOL mem_wait_o()
{
    for (unsigned int i = 0; i < kPolls; ++i)
        if (zor_ep_usb_rd_reg(kRegStatus) & 1) return 1;
    return 0;
}

void inject(unsigned int op, unsigned int a = 0, unsigned int b = 0, unsigned int extra = 0)
{
    (void)zor_r8051xc2_execute_instruction_with_readvalue(
        static_cast<unsigned char>(op), static_cast<unsigned char>(a),
        static_cast<unsigned char>(b), static_cast<unsigned char>(extra));
}

struct Saved {
    unsigned int a, dpl, dph;
};

// Reads `ocdsctrl` (its low byte is the extra bits of the exchanges) and A, then DPL and DPH by
// exchanging them through A.
Saved save_a_dptr()
{
    zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int extra = zor_r8051_nrr_rd(ZOR_R8051_OCDSCTRL) & 0xFF;
    Saved s{};
    s.a = zor_r8051_nrr_rd(ZOR_R8051_OCDSACC);
    inject(0xC5, 0x82, 0, extra);  // XCH A,DPL
    s.dpl = zor_r8051_nrr_rd(ZOR_R8051_OCDSACC);
    inject(0xC5, 0x83, 0, extra);  // XCH A,DPH
    s.dph = zor_r8051_nrr_rd(ZOR_R8051_OCDSACC);
    return s;
}

void restore_a_dptr(const Saved& s)
{
    inject(0x74, s.a);
    inject(0x90, s.dph, s.dpl);
}

}  // namespace

BOOL zor_ep_pc_dr_mem_probe_to_target_v20(unsigned int addr, unsigned int count, BOOL xdata)
{
    return block_v20(addr, count, xdata, 1);
}

BOOL zor_ep_pc_dr_mem_block_4K_target_to_probe_v20(unsigned int addr, unsigned int count,
                                                   BOOL xdata)
{
    return block_v20(addr, count, xdata, 0);
}

BOOL zor_r8051xc2_write_code_memory_block_4K_by_probe(unsigned int addr, const unsigned char* data,
                                                      unsigned int count)
{
    return write_blocks_v20(addr, data, count, 0);
}

BOOL zor_r8051xc2_write_xdata_memory_block_4K_by_probe(unsigned int addr, const unsigned char* data,
                                                       unsigned int count)
{
    return write_blocks_v20(addr, data, count, 1);
}

BOOL zor_r8051xc2_read_code_memory_block_4K_by_probe(unsigned int addr, unsigned char* buf,
                                                     unsigned int count)
{
    return read_blocks_v20(addr, buf, count, 0);
}

BOOL zor_r8051xc2_read_xdata_memory_block_4K_by_probe(unsigned int addr, unsigned char* buf,
                                                      unsigned int count)
{
    return read_blocks_v20(addr, buf, count, 1);
}

BOOL zor_ep_pc_dr_mem_probe_to_target(unsigned int off, unsigned int count, BOOL xdata)
{
    Batch b;
    b.add(kRegCount0, count)
        .add(kRegCount1, count >> 8)
        .add(kRegAddr0, off)
        .add(kRegAddr1, off >> 8);
    b.add(kRegCmd, 4).add(kRegCmd, cur().fpga_ver <= 32 ? 5 : 6);
    // A and DPTR are the program's: saved here and put back as the read does.
    const Saved saved = save_a_dptr();
    inject(0x90, off >> 8, off, clk() | 0x14);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_CODE_WR + (xdata ? 1u : 0u));
    (void)b.send();
    const BOOL done = mem_wait_o();
    (void)zor_ep_usb_wr_reg(kRegCmd, 0);
    if (!done) {
        zor_ep_glb_puts("Data from probe to target operation time out !");
        return 0;
    }
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
    restore_a_dptr(saved);
    (void)zor_r8051xc2_target_stop_running(0);
    return 1;
}

BOOL zor_ep_pc_dr_mem_block_4K_target_to_probe(unsigned int off, unsigned int count, BOOL xdata)
{
    Batch b;
    b.add(kRegCount0, count).add(kRegCount1, count >> 8).add(kRegAddr0, 0).add(kRegAddr1, 0);
    b.add(kRegCmd, cur().fpga_ver <= 31 ? 2 : 1);
    const Saved saved = save_a_dptr();
    inject(0x90, off >> 8, off, clk() | 0x14);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_CODE_RD + (xdata ? 1u : 0u));
    (void)b.send();
    const BOOL done = mem_wait_o();
    (void)zor_ep_usb_wr_reg(kRegCmd, 0);
    if (!done) {
        zor_ep_glb_puts("Data from target to probe time out!");
        return 0;
    }
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
    restore_a_dptr(saved);
    (void)zor_r8051xc2_target_stop_running(0);
    return 1;
}

namespace {

BOOL write_o(unsigned int off, const unsigned char* data, unsigned int count, BOOL xdata)
{
    off &= 0xFFFF;
    (void)zor_ep_pc_dr_mem_pc_to_probe(off, data, count);
    return zor_ep_pc_dr_mem_probe_to_target(off, count, xdata);
}

BOOL read_o(unsigned int off, unsigned char* buf, unsigned int count, BOOL xdata)
{
    BOOL all = 1;
    std::vector<unsigned int> words(kBlock / 4);
    off &= 0xFFFF;
    while (count > 0) {
        const unsigned int n = count < kBlock ? count : kBlock;
        all &= zor_ep_pc_dr_mem_block_4K_target_to_probe(off, n, xdata);
        (void)zor_ep_pc_dr_mem_probe_to_pc(0, words.data(), (n + 3) / 4);
        for (unsigned int i = 0; i < n; ++i)
            buf[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
        off = (off + n) & 0xFFFF;
        buf += n;
        count -= n;
    }
    return all;
}

}  // namespace

BOOL zor_r8051xc2_write_code_memory_block_4K_by_probe_o(unsigned int off, const unsigned char* data,
                                                        unsigned int count)
{
    return write_o(off, data, count, 0);
}

BOOL zor_r8051xc2_write_xdata_memory_block_4K_by_probe_o(unsigned int off,
                                                         const unsigned char* data,
                                                         unsigned int count)
{
    return write_o(off, data, count, 1);
}

BOOL zor_r8051xc2_read_code_memory_block_4K_by_probe_o(unsigned int off, unsigned char* buf,
                                                       unsigned int count)
{
    return read_o(off, buf, count, 0);
}

BOOL zor_r8051xc2_read_xdata_memory_block_4K_by_probe_o(unsigned int off, unsigned char* buf,
                                                        unsigned int count)
{
    return read_o(off, buf, count, 1);
}

// ---- the probe's data window -----------------------------------------------------------------

BOOL zor_r8051xc2_mem_dma(unsigned int off, unsigned int count, unsigned char* buf, BOOL read,
                          BOOL xdata)
{
    // The window holds 65536 words; the core's 16-bit space is the most one call moves.
    if (count > 0x10000u) count = 0x10000u;
    if (count == 0) return 1;
    off &= 0xFFFF;
    const Saved saved = save_a_dptr();
    inject(0x90, off >> 8, off, clk() | 0x14);
    const unsigned int words = (count + 3) / 4;
    std::vector<unsigned int> host(read ? 0 : words, 0);
    for (unsigned int i = 0; !read && i < count; ++i)
        host[i / 4] |= static_cast<unsigned int>(buf[i]) << (8 * (i % 4));
    (void)zor_r8051_nrr_wr(
        ZOR_R8051_OCDSMAC,
        (read ? ZOR_R8051_MAC_CODE_RD : ZOR_R8051_MAC_CODE_WR) + (xdata ? 1u : 0u));
    spp_sec_tp sec{kWindow, host.data(), read ? 0u : words, 1};
    Batch b;
    b.add(kRegCmd, 0).add(kRegCount0, count).add(kRegCount1, count >> 8);
    b.add(kRegCount2, count >> 16).add(kRegCount3, count >> 24);
    b.add(kRegAddr0, kWindow).add(kRegAddr1, kWindow >> 8);
    b.add(kRegAddr2, kWindow >> 16).add(kRegAddr3, kWindow >> 24);
    b.add(kRegCmd, read ? 1 : 5);
    (void)CH341EPPCombinationWrite0(&sec, &b.b, kRegStatus);
    if (!mem_wait_v20()) return 0;
    if (read) {
        std::vector<unsigned int> back(words, 0);
        spp_sec_tp rd{kWindow, back.data(), words, 0};
        (void)zor_ep_pc_dr_wr_addr_inc(&rd);
        for (unsigned int i = 0; i < count; ++i)
            buf[i] = static_cast<unsigned char>(back[i / 4] >> (8 * (i % 4)));
    }
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
    restore_a_dptr(saved);
    (void)zor_r8051xc2_target_stop_running(0);
    return 1;
}

// ---- internal data and SFR bursts -------------------------------------------------------------
namespace {

// A write list at 0x0000 with the results pointed at 0xF000 (set, not read).
BOOL direct_write(unsigned int addr, const unsigned char* data, unsigned int count,
                  const char* timeout)
{
    unsigned int polls = 0;
    const BOOL ok = zor_r8051_run_list(
        0x0000, zor_r8051_list_direct_write(clk(), addr, data, count), 0xF000, nullptr, 0, polls);
    if (!ok) zor_ep_glb_puts(timeout);
    return ok;
}

// The area [lo, lo + 128) read as 128 bytes `area`; the caller's bytes outside it read 0.
void copy_out(const unsigned char area[128], unsigned int lo, unsigned int addr, unsigned char* buf,
              unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int a = addr + i;
        buf[i] = (a >= lo && a < lo + 128) ? area[a - lo] : 0;
    }
}

// Restore list of A (and R0 when `r0` is given).
BOOL restore_a(unsigned int list, unsigned int a, const unsigned int* r0, unsigned int& polls)
{
    zor_r8051_list l(clk());
    l.inject(0x74, a);
    if (r0 != nullptr) l.inject(0x78, *r0);
    l.end();
    return zor_r8051_run_list(list, l, 0, nullptr, 0, polls);
}

}  // namespace

BOOL zor_r8051xc2_write_sfr_register_block_probe_burst(unsigned int addr, const unsigned char* data,
                                                       unsigned int count)
{
    // Only the SFRs 0x80..0xFF: the bytes of the request outside them are left alone.
    unsigned int skip = addr < 0x80 ? 0x80 - addr : 0;
    if (skip >= count) return 1;
    addr += skip;
    count -= skip;
    if (addr > 0xFF) return 1;
    if (addr + count > 0x100) count = 0x100 - addr;
    return direct_write(addr, data + skip, count, "Probe write sfr time out 1!");
}

BOOL zor_r8051xc2_write_internal_low_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                       const unsigned char* data,
                                                                       unsigned int count)
{
    if (addr >= 0x80) return 1;
    if (addr + count > 0x80) count = 0x80 - addr;
    return direct_write(addr, data, count, "Probe write internal low 128 time out 1!");
}

BOOL zor_r8051xc2_read_sfr_register_block_probe_burst(unsigned int addr, unsigned char* buf,
                                                      unsigned int count)
{
    std::vector<unsigned int> r(130);
    unsigned int polls = 0;
    BOOL ok =
        zor_r8051_run_list(0x2060, zor_r8051_list_sfr_read(clk()), 0x4060, r.data(), 130, polls);
    if (!ok) zor_ep_glb_puts("Probe read sfr time out 1!");
    // PSW and A as they were before the list's own MOV A instructions.
    r[2 + 0xD0 - 0x80] = r[1];
    r[2 + 0xE0 - 0x80] = r[0];
    if (!restore_a(0x2670, byte_of(r[0]), nullptr, polls)) {
        zor_ep_glb_puts("Probe read sfr time out 2!");
        ok = 0;
    }
    unsigned char area[128];
    for (unsigned int i = 0; i < 128; ++i) area[i] = static_cast<unsigned char>(byte_of(r[2 + i]));
    copy_out(area, 0x80, addr, buf, count);
    return ok;
}

BOOL zor_r8051xc2_read_internal_low_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                      unsigned char* buf,
                                                                      unsigned int count)
{
    std::vector<unsigned int> r(129);
    unsigned int polls = 0;
    BOOL ok =
        zor_r8051_run_list(0x1A40, zor_r8051_list_low_read(clk()), 0x3A40, r.data(), 129, polls);
    if (!ok) zor_ep_glb_puts("Probe read internal low 128 time out 1!");
    if (!restore_a(0x2050, byte_of(r[0]), nullptr, polls)) {
        zor_ep_glb_puts("Probe read internal low 128 time out 2!");
        ok = 0;
    }
    unsigned char area[128];
    for (unsigned int i = 0; i < 128; ++i) area[i] = static_cast<unsigned char>(byte_of(r[1 + i]));
    copy_out(area, 0x00, addr, buf, count);
    return ok;
}

BOOL zor_r8051xc2_read_internal_high_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                       unsigned char* buf,
                                                                       unsigned int count)
{
    std::vector<unsigned int> r(130);
    unsigned int polls = 0;
    BOOL ok =
        zor_r8051_run_list(0x1000, zor_r8051_list_high_read(clk()), 0x3000, r.data(), 130, polls);
    if (!ok) zor_ep_glb_puts("Probe read internal high 128 time out 1!");
    const unsigned int r0 = byte_of(r[1]);
    if (!restore_a(0x1A20, byte_of(r[0]), &r0, polls)) {
        zor_ep_glb_puts("Probe read internal high 128 time out 2!");
        ok = 0;
    }
    unsigned char area[128];
    for (unsigned int i = 0; i < 128; ++i) area[i] = static_cast<unsigned char>(byte_of(r[2 + i]));
    copy_out(area, 0x80, addr, buf, count);
    return ok;
}

BOOL zor_r8051xc2_write_internal_high_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                        const unsigned char* data,
                                                                        unsigned int count)
{
    if (addr < 0x80 || addr > 0xFF) return 1;
    if (addr + count > 0x100) count = 0x100 - addr;
    // This one goes through the link dispatcher, as one select transfer.
    const zor_r8051_list l = zor_r8051_list_high_write(clk(), addr, data, count);
    std::vector<unsigned int> words(l.w);
    spp_sec_tp sec = {0x0000, words.data(), static_cast<unsigned int>(words.size()), 1};
    zor_ep_pc_dr_tp b{};
    const unsigned int regs[][2] = {{kRegSeq, 0},    {kRegCmd, 0},   {kRegAddr0, 0},
                                    {kRegAddr1, 0},  {kRegResLo, 0}, {kRegResHi, 0xF0},
                                    {kRegSeq, 0x40}, {kRegCmd, 1}};
    for (const auto& rv : regs) {
        b.addr[b.size] = rv[0];
        b.data[b.size] = rv[1];
        ++b.size;
    }
    b.index = b.size;
    b.write = 1;
    unsigned char st = zor_ep_pc_dr_wr_sel(&sec, &b, kRegStatus);
    unsigned int polls = 0;
    auto wait = [&](unsigned char first) {
        unsigned char s = first;
        while (polls < kPolls) {
            ++polls;
            if (s & 0x80) return FALSE;
            if (s & 1) return TRUE;
            s = zor_ep_pc_dr_rd_reg(kRegStatus);
        }
        return FALSE;
    };
    BOOL ok = wait(st);
    (void)zor_ep_pc_dr_set_reg(kRegSeq, 0);
    (void)zor_ep_pc_dr_set_reg(kRegCmd, 0);
    if (!ok)
        zor_ep_glb_puts("In probe master trial :PC to JTAG operation time out (error code 3)!");
    unsigned int r[2] = {};
    spp_sec_tp rd = {0xF000, r, 2, 0};
    (void)zor_ep_pc_dr_wr_addr_inc(&rd);
    zor_r8051_list rest(clk());
    rest.inject(0x74, byte_of(r[0]));
    rest.inject(0x78, byte_of(r[1]));
    rest.end();
    std::vector<unsigned int> rw(rest.w);
    spp_sec_tp rs = {0xF000, rw.data(), static_cast<unsigned int>(rw.size()), 1};
    (void)zor_ep_pc_dr_wr_addr_inc(&rs);
    (void)zor_ep_pc_dr_set_reg(kRegAddr0, 0x00);
    (void)zor_ep_pc_dr_set_reg(kRegAddr1, 0xF0);
    (void)zor_ep_pc_dr_set_reg(kRegSeq, 0x40);
    (void)zor_ep_pc_dr_set_reg(kRegCmd, 1);
    const BOOL ok2 = wait(zor_ep_pc_dr_rd_reg(kRegStatus));
    (void)zor_ep_pc_dr_set_reg(kRegSeq, 0);
    (void)zor_ep_pc_dr_set_reg(kRegCmd, 0);
    if (!ok2)
        zor_ep_glb_puts("In probe master trial :PC to JTAG operation time out (error code 4)!");
    return ok && ok2;
}

BOOL zor_r8051xc2_write_internal_data_memory_probe_burst(unsigned int addr,
                                                         const unsigned char* data,
                                                         unsigned int count)
{
    addr &= 0xFF;
    if (addr + count <= 128)
        return zor_r8051xc2_write_internal_low_128_bytes_data_memory_probe_burst(addr, data, count);
    if (addr < 0x80) {
        const unsigned int low = 128 - addr;
        const BOOL a =
            zor_r8051xc2_write_internal_low_128_bytes_data_memory_probe_burst(addr, data, low);
        const BOOL b = zor_r8051xc2_write_internal_high_128_bytes_data_memory_probe_burst(
            0x80, data + low, count - low);
        return a && b;
    }
    return zor_r8051xc2_write_internal_high_128_bytes_data_memory_probe_burst(addr, data, count);
}

BOOL zor_r8051xc2_read_internal_data_memory_probe_burst(unsigned int addr, unsigned char* buf,
                                                        unsigned int count)
{
    addr &= 0xFF;
    if (addr + count <= 128)
        return zor_r8051xc2_read_internal_low_128_bytes_data_memory_probe_burst(addr, buf, count);
    if (addr < 0x80) {
        const unsigned int low = 128 - addr;
        const BOOL a =
            zor_r8051xc2_read_internal_low_128_bytes_data_memory_probe_burst(addr, buf, low);
        const BOOL b = zor_r8051xc2_read_internal_high_128_bytes_data_memory_probe_burst(
            0x80, buf + low, count - low);
        return a && b;
    }
    return zor_r8051xc2_read_internal_high_128_bytes_data_memory_probe_burst(addr, buf, count);
}
