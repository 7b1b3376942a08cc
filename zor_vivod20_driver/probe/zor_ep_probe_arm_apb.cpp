// APB-AP lists and the A/R memory roads (see the header).
#include "zor_ep_probe_arm_apb.h"

#include <algorithm>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

using zor_ep_arm_batch::add;
using zor_ep_arm_batch::add_word;

constexpr unsigned int kKb = 0x400;
constexpr unsigned int kRegCount = 90, kRegDbgBase2 = 102;
// One run moves at most this much: the address table (1024 words, two per piece on AArch64)
// and the result window hold it with room to spare.
constexpr unsigned int kRunBytes = 0x40000;

unsigned int cmd(unsigned int op, unsigned int n, unsigned int lane = 0)
{
    return op | (lane & 3) << 8 | n << 16;
}

// The address table and the list of one run.
struct apb_list {
    std::vector<unsigned int> table, list;
    void set_addr(unsigned int a, unsigned int hi, bool a64)
    {
        table.push_back(a);
        if (a64) table.push_back(hi);
        list.push_back(DAP_LIST_SET_ADDR);
    }
};

// The address table goes ahead; the list goes with the start, or, for a write run (whose start
// carries the data words), ahead of it as well.
unsigned char send_run(const apb_list& l, zor_ep_pc_dr_tp& q, spp_sec_tp* data, int bound,
                       int* polls)
{
    if (!zor_ep_arm_run::put(ZOR_EP_ARM_ADDR_TABLE, l.table.data(), (unsigned int)l.table.size()) ||
        (data != nullptr &&
         !zor_ep_arm_run::put(ZOR_EP_ARM_LIST_AREA, l.list.data(), (unsigned int)l.list.size()))) {
        *polls = 0;
        return ZOR_EP_SCAN_DONE | ZOR_EP_SCAN_MASTER_ERR;
    }
    if (data == nullptr) return zor_ep_arm_run::start_list(l.list, q, bound, false, polls);
    return zor_ep_arm_run::start(data, q, bound, false, polls);
}

// One read run of at most kRunBytes.
BOOL read_run(unsigned int address, unsigned int bytes, bool byte_mode, unsigned int* data_buf,
              unsigned int address_hi, unsigned int asked)
{
    zor_ep_conf& c = cur();
    const bool a64 = zor_ep_arm_ar_aarch64();
    apb_list l;
    unsigned int a = address, left = bytes, reg_addr = address;
    bool first = true;
    while (left > 0) {
        const unsigned int piece = std::min(left, kKb - (a & (kKb - 1)));
        if (!first && reg_addr == address) reg_addr = a;  // the first 1 KB boundary crossed
        first = false;
        l.set_addr(a, address_hi, a64);
        if (byte_mode)
            l.list.push_back(cmd(DAP_LIST_READ_BYTES, piece));
        else if (piece == kKb)
            l.list.push_back(cmd(DAP_LIST_READ_BLOCKS, 32));
        else
            l.list.push_back(cmd(DAP_LIST_READ_WORDS, piece / 4));
        a += piece;
        left -= piece;
    }
    l.list.push_back(DAP_LIST_END);
    if (!zor_ep_arm_run::fits(l.list.size())) return 0;
    const unsigned int results = byte_mode ? bytes : bytes / 4;
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, 0, c.arm_ap_dbgbase);
    add_word(q, ZOR_EP_PREG_WR_BUF11, reg_addr);
    add(q, ZOR_EP_PREG_WR_HIGH, reg_addr >> 29);
    add_word(q, kRegCount, results * 4);
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    int polls = 0;
    const unsigned char st = send_run(l, q, nullptr, ZOR_EP_ARM_APB_READ_POLLS, &polls);
    BOOL ok = 1;
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_printf("APB bus burst read memory address = 0x%08x error!\n", asked);
        ok = 0;
    } else if (polls >= ZOR_EP_ARM_APB_READ_POLLS) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "APB bus burst read memory  address = 0x%08x timeout!\n", asked);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ENDED,
                        "APB bus burst read memory address = 0x%08x timeout!\n", asked);
        // The window holds nothing of this run: a time-out is a failed read.
        ok = 0;
    }
    zor_ep_arm_run::sticky(st, "05");
    zor_ep_arm_run::clear_engine();
    if (!ok) {
        (void)zor_ep_probe_arm_a9_ap_clr_err(0);
        return 0;
    }
    return zor_ep_arm_run::get(ZOR_EP_ARM_WINDOW, data_buf, results) ? 1 : 0;
}

// One write run of at most kRunBytes; data words as they go to the window.
BOOL write_run(unsigned int address, unsigned int bytes, bool byte_mode, const unsigned char* src,
               unsigned int address_hi)
{
    zor_ep_conf& c = cur();
    const bool a64 = zor_ep_arm_ar_aarch64();
    const unsigned int lane0 = address & 3;
    std::vector<unsigned int> data((lane0 + bytes + 3) / 4, 0);
    for (unsigned int i = 0; i < bytes; ++i) {
        const unsigned int k = lane0 + i;
        data[k / 4] |= (unsigned int)src[i] << (8 * (k & 3));
    }
    apb_list l;
    unsigned int a = address, left = bytes;
    while (left > 0) {
        const unsigned int piece = std::min(left, kKb - (a & (kKb - 1)));
        l.set_addr(a, address_hi, a64);
        if (byte_mode) {
            l.list.push_back(cmd(DAP_LIST_WRITE_BYTES, piece, a & 3));
        } else {
            const unsigned int words = piece / 4;
            if (words > 7) {
                l.list.push_back(cmd(DAP_LIST_WRITE_BLOCKS, words / 8));
                if (words % 8) {
                    l.set_addr(a + (words / 8) * 32, address_hi, a64);
                    l.list.push_back(cmd(DAP_LIST_WRITE_WORDS, words % 8));
                }
            } else {
                l.list.push_back(cmd(DAP_LIST_WRITE_WORDS, words));
            }
        }
        a += piece;
        left -= piece;
    }
    l.list.push_back(DAP_LIST_END);
    if (!zor_ep_arm_run::fits(l.list.size())) return 0;
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, 0, c.arm_ap_dbgbase);
    add_word(q, kRegDbgBase2, c.arm_ap_dbgbase);
    add_word(q, ZOR_EP_PREG_WR_BUF11, address);
    add(q, ZOR_EP_PREG_WR_HIGH, address >> 29);
    add_word(q, kRegCount, bytes);
    add(q, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp sec = {ZOR_EP_ARM_WINDOW, data.data(), (unsigned int)data.size(), 1};
    int polls = 0;
    const unsigned char st = send_run(l, q, &sec, ZOR_EP_ARM_APB_WRITE_POLLS, &polls);
    BOOL ok = 1;
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_glb_puts("SPP command error, zor_ep_probe_arm_ap_mem_write_apb_ap_memory : 1366!");
        ok = 0;
    }
    zor_ep_arm_run::sticky(st, "03");
    zor_ep_arm_run::clear_engine();
    if (polls >= ZOR_EP_ARM_APB_WRITE_POLLS) {
        zor_ep_probe_msg2("arm ap mem write apb ap memory(not EJTAG ALL IR) (error code 8)!",
                          "arm ap mem write apb ap memory (error code 8)!");
        // The core may not have stored the data: a time-out is a failed write.
        ok = 0;
    }
    return zor_ep_probe_arm_a9_ap_clr_err(ok);
}

}  // namespace

// ---- APB-AP lists
// ----------------------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                           unsigned int count,
                                                           unsigned int* data_buf,
                                                           unsigned int address_hi)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    zor_ep_arm_run::dirty(0, 8);
    const unsigned long long total = (unsigned long long)count * size;
    if (total == 0 || data_buf == nullptr) return 1;
    const bool byte_mode = c.byte_hw_read && total <= 3 && size != 4;
    if (byte_mode)
        return read_run(address, (unsigned int)total, true, data_buf, address_hi, address);
    // Word mode: `count` words from the word that holds the address.
    unsigned int a = address & ~3u;
    unsigned long long left = (unsigned long long)count * 4;
    while (left > 0) {
        const unsigned int run = (unsigned int)std::min<unsigned long long>(left, kRunBytes);
        if (!read_run(a, run, false, data_buf, address_hi, address)) return 0;
        data_buf += run / 4;
        a += run;
        left -= run;
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                      unsigned int count,
                                                      const unsigned char* buffer,
                                                      unsigned int address_hi)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    zor_ep_arm_run::dirty(0, 8);
    const unsigned long long total = (unsigned long long)count * size;
    if (total == 0 || buffer == nullptr) return 1;
    // Words need a word-aligned start; anything else goes byte by byte.
    const bool byte_mode = size != 4 || (address & 3) != 0;
    BOOL ok = 1;
    unsigned int a = address;
    unsigned long long left = total;
    const unsigned char* p = buffer;
    while (left > 0 && ok) {
        const unsigned int run = (unsigned int)std::min<unsigned long long>(left, kRunBytes);
        ok = write_run(a, run, byte_mode, p, address_hi);
        a += run;
        p += run;
        left -= run;
    }
    (void)zor_ep_probe_arm_a9_svc_dcache_wbinv_range(address, (unsigned int)total, address_hi);
    return ok;
}

BOOL zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(unsigned int address, unsigned int size,
                                                      unsigned int count, unsigned int* data_buf,
                                                      unsigned int address_hi)
{
    return zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(address, size, count, data_buf,
                                                                 address_hi);
}

BOOL zor_ep_probe_arm_ap_mem_write_apb_ap_memory(unsigned int address, unsigned int size,
                                                 unsigned int count, unsigned char* buffer,
                                                 unsigned int address_hi)
{
    return zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(address, size, count, buffer,
                                                            address_hi);
}

// ---- physical access
// -------------------------------------------------------------------------------

bool zor_ep_probe_arm_ap_mem_ahb_road(void)
{
    const zor_ep_conf& c = cur();
    return c.arm_swjdp_memoryap == 0 && c.arm_ahb_enable && c.arm_ahb_exist;
}

BOOL zor_ep_probe_arm_ap_mem_read_phys_memory(unsigned int address, unsigned int size,
                                              unsigned int count, unsigned int* buffer,
                                              unsigned int address_hi)
{
    if (count == 0 || buffer == nullptr) return 1;
    zor_ep_conf& c = cur();
    if (zor_ep_probe_arm_ap_mem_ahb_road())
        return zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u32(c.arm_swjdp_memoryap, buffer, size,
                                                           count, address);
    if (c.arm_mmu_enabled)
        zor_ep_glb_puts(
            "Reading physical memory through APB with MMU enabled is not yet implemented.");
    return zor_ep_probe_arm_a9_svc_read_apb(address, size, count, buffer, address_hi);
}

BOOL zor_ep_probe_arm_ap_mem_write_phys_memory(unsigned int virt, unsigned int address,
                                               unsigned int size, unsigned int count,
                                               unsigned char* buffer)
{
    (void)virt;
    if (count == 0 || buffer == nullptr) return 1;
    zor_ep_conf& c = cur();
    if (zor_ep_probe_arm_ap_mem_ahb_road()) {
        // One 32-bit element per item, taken from the bytes in address order. The access port
        // takes a byte or halfword from the lanes its address selects (TAR[1:0] = n: lane n,
        // counted from bit 31 on a big-endian target), so each byte is put on its lane.
        const unsigned int sz = size == 4 || size == 2 ? size : 1;
        const auto lane = [&c](unsigned int a) {
            return 8 * (c.ejtag_endian ? 3 - (a & 3) : a & 3);
        };
        if (sz == 1) {
            // Byte items go one at a time, each in its own lane.
            for (unsigned int i = 0; i < count; ++i) {
                unsigned int e = (unsigned int)buffer[i] << lane(address + i);
                if (!zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u32(c.arm_swjdp_memoryap, &e, 1, 1,
                                                                  address + i))
                    return 0;
            }
            return 1;
        }
        std::vector<unsigned int> e(count, 0);
        for (unsigned int i = 0; i < count; ++i)
            for (unsigned int b = 0; b < sz; ++b)
                e[i] |= (unsigned int)buffer[i * sz + b] << lane(address + i * sz + b);
        return zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u32(c.arm_swjdp_memoryap, e.data(), sz,
                                                            count, address);
    }
    if (c.arm_mmu_enabled) {
        zor_ep_glb_puts(
            "Reading physical memory through APB with MMU enabled is not yet implemented.");
        return 0;
    }
    return zor_ep_probe_arm_ap_mem_write_apb_ap_memory(address, size, count, buffer, 0);
}

BOOL zor_ep_probe_arm_ap_mem_mmu_read_physical(unsigned int address, unsigned int size,
                                               unsigned int count, unsigned int* buffer,
                                               unsigned int address_hi)
{
    zor_ep_conf& c = cur();
    const BOOL mmu = c.arm_mmu_enabled, dc = c.arm_mmu_dcache_en, ic = c.arm_mmu_icache_en;
    if (!zor_ep_probe_arm_ap_mem_disable_mmu_caches(1, 1, 0)) {
        // A failed switch may have cleared the cached enables: put back what the core had.
        (void)zor_ep_probe_arm_ap_mem_enable_mmu_caches(mmu, dc, ic);
        return 0;
    }
    const BOOL read =
        zor_ep_probe_arm_ap_mem_read_phys_memory(address, size, count, buffer, address_hi);
    const BOOL back = zor_ep_probe_arm_ap_mem_enable_mmu_caches(mmu, dc, ic);
    return read && back;
}

// ---- the GDB memory roads
// ---------------------------------------------------------------------------

namespace {

constexpr unsigned int kPage = 0x1000;

}  // namespace

BOOL zor_ep_probe_arm_ap_mem_read_memory(unsigned int address, unsigned int size,
                                         unsigned int count, unsigned int* buffer,
                                         unsigned int address_hi)
{
    const zor_ep_conf& c = cur();
    const long long total = (long long)size * count;
    if (total <= 0) return 1;
    const bool ahb = zor_ep_probe_arm_ap_mem_ahb_road();
    unsigned int n;
    const unsigned int off = address & 3;
    if (c.byte_hw_read && total <= 3 && !ahb) {
        n = (unsigned int)total;
    } else {
        n = total >= 4 ? (unsigned int)(total / 4) : 1;
        if (off + total > 4) {
            if ((off + total) % 4 != 0) ++n;
            if (off != 0) ++n;
        }
    }
    if (!ahb) {
        const unsigned int unit = c.byte_hw_read && total <= 3 ? 1 : 4;
        return zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(address, unit, n, buffer,
                                                                address_hi);
    }
    if (!c.arm_mmu_enabled)
        return zor_ep_probe_arm_ap_mem_read_phys_memory(address, 4, n, buffer, 0);
    // Translated: each 4 KB page on its own, so that pages that are not contiguous in physical
    // memory are each read where they lie.
    unsigned int v = address & ~3u;
    unsigned int left = n;
    bool first = true;
    while (left > 0) {
        const unsigned int words = std::min(left, (kPage - (v & (kPage - 1))) / 4);
        const unsigned int va = first ? address : v;
        unsigned int phys = 0;
        const BOOL t = zor_ep_probe_arm_ap_mem_vir2phy(va, &phys);
        if (!t) {
            zor_ep_glb_printf("Address 0x%08x read failed because TLB miss\n", va);
            return t;
        }
        if (c.prompt_mes_show)
            zor_ep_glb_printf("Reading at virtual address. Translating v:0x%x to r:0x%x;\n", va,
                              phys);
        if (!zor_ep_probe_arm_ap_mem_read_phys_memory(phys, 4, words, buffer, 0)) return 0;
        buffer += words;
        v += words * 4;
        left -= words;
        first = false;
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_write_memory(unsigned int address, unsigned int size,
                                          unsigned int count, unsigned char* buffer,
                                          unsigned int address_hi)
{
    const zor_ep_conf& c = cur();
    if (!zor_ep_probe_arm_ap_mem_ahb_road())
        return zor_ep_probe_arm_ap_mem_write_apb_ap_memory(address, size, count, buffer,
                                                           address_hi);
    if (!c.arm_mmu_enabled)
        return zor_ep_probe_arm_ap_mem_write_phys_memory(address, address, size, count, buffer);
    if (size == 0 || count == 0) return 1;
    unsigned int v = address;
    unsigned int left = count;
    while (left > 0) {
        const unsigned int items = std::max(1u, std::min(left, (kPage - (v & (kPage - 1))) / size));
        unsigned int phys = 0;
        const BOOL t = zor_ep_probe_arm_ap_mem_vir2phy(v, &phys);
        if (!t) {
            zor_ep_glb_printf("Address 0x%08x write failed because TLB miss\n", v);
            return t;
        }
        if (c.prompt_mes_show)
            zor_ep_glb_printf("Writing to virtual address. Translating v:0x%x to r:0x%x\n", v,
                              phys);
        if (!zor_ep_probe_arm_ap_mem_write_phys_memory(v, phys, size, items, buffer)) return 0;
        buffer += items * size;
        v += items * size;
        left -= items;
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_mem_bulk_write_memory(unsigned int address, unsigned int count,
                                               unsigned char* buffer)
{
    return zor_ep_probe_arm_ap_mem_write_memory(address, 4, count, buffer, 0);
}
