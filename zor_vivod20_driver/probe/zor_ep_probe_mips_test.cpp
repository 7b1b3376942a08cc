// Target-memory and EJTAG DMA self-tests of a MIPS slot (see the header).
#include "zor_ep_probe_mips_test.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

namespace {

// The handler's memory commands and the option word of a block move.
constexpr unsigned int kCmdRead = 2, kCmdWrite = 3;
constexpr unsigned int kOptBlock = 0x11117777u;
constexpr unsigned int kDone = 0x55550000u;
// Every wait of the memory test allows this many limits.
constexpr long kWaitLimits = 16;

zor_ep_conf& cur()
{
    return config[acc_num];
}

void scan_ok(unsigned int start, unsigned int end)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                    "Scan memeory 0x%x- 0x%x OK .\n", start, end);
}

BOOL block(unsigned int addr, unsigned int* words, unsigned int n, BOOL write)
{
    spp_sec_tp sec = {addr, words, n, write};
    return zor_ep_probe_wr_addr_inc(&sec);
}

// One handler command of the memory test: the parameters, the command, a wait of at most 16
// limits, the clear and the time-out check. 0 when the check reports a dead target.
BOOL mem_command(unsigned int cmd, unsigned int addr, unsigned int count)
{
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_COUNT_WORD, count);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_ADDR_WORD, addr);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_OPTION_WORD, kOptBlock);
    (void)zor_ep_probe_write(ZOR_EP_PMEM_CMD_WORD, cmd);
    const long limit = kWaitLimits * TM_OUT_MAX;
    long reads = 0;
    for (; reads < limit; ++reads) {
        unsigned int done = 0;
        (void)zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done);
        if ((done & 0xFFFF0000u) == kDone) break;
    }
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
    return zor_ep_dbg_tm_out((int)cmd, (int)(reads / kWaitLimits));
}

// Writes `n` words of `first` + index at `addr`, reads them back and compares. -1 dead target,
// 0 a difference (each printed), 1 good.
int test_piece(unsigned int addr, unsigned int n, unsigned int first,
               std::vector<unsigned int>& out, std::vector<unsigned int>& in)
{
    for (unsigned int i = 0; i < n; ++i) out[i] = first + i;
    (void)block(ZOR_EP_PMEM_DATA_WINDOW, out.data(), n, TRUE);
    if (!mem_command(kCmdWrite, addr, 4 * n)) return -1;
    if (!mem_command(kCmdRead, addr, n)) return -1;
    (void)block(ZOR_EP_PMEM_DATA_WINDOW, in.data(), n, FALSE);
    int good = 1;
    for (unsigned int i = 0; i < n; ++i) {
        if (in[i] == out[i]) continue;
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                        "Full memory test failed at address 0x%x = 0x%x ,0x%x  expected!!!\n",
                        addr + 4 * i, in[i], out[i]);
        good = 0;
    }
    return good;
}

// The region of the continuous test: the first read/write region, low ones through kseg0.
void test_region(unsigned int* start, unsigned int* end)
{
    *start = ZOR_EP_MEMTEST_START;
    *end = ZOR_EP_MEMTEST_END;
    unsigned int base = 0, top = 0;
    if (zor_ep_get_fst_mem(&cur(), &base, &top)) {
        *start = base;
        *end = top;
    }
    if (*start < ZOR_EP_MEMTEST_LOW) {
        if (*end > *start + ZOR_EP_MEMTEST_LOW_MAX) *end = *start + ZOR_EP_MEMTEST_LOW_SPAN;
        *start |= 0x80000000u;
        *end |= 0x80000000u;
    }
}

unsigned int read_idcode(void)
{
    str_ejtag_wr id = {};
    id.reg_num = IDCODE;
    id.data_ins = 1;
    (void)zor_ep_probe_spp2ejtag(&id);
    return id.wr_buf1;
}

// The end of the DMA test after a fault: 0 when ERROR_NO_EXIT lets the program go on.
BOOL dma_end(void)
{
    (void)zor_ep_glb_exit(0);
    return 0;
}

// The base of the first memory-control region with attribute 0, or none.
bool dma_region(unsigned int* base)
{
    for (const ZOR_ADDR_LINK* r = cur().mc_header; r != nullptr; r = r->next) {
        if (r->attrib != 0) continue;
        *base = (unsigned int)r->addr_base;
        return true;
    }
    return false;
}

// Zeroes the destination words i of probe memory for which `good[i]` is set, in batches.
void clear_good_words(const std::vector<bool>& good)
{
    zor_ep_pc_dr_tp batch = {};
    batch.data_reg = TRUE;
    batch.write = TRUE;
    for (unsigned int i = 0; i < good.size(); ++i) {
        if (!good[i]) continue;
        batch.addr[batch.size] = ZOR_EP_PMEM_DMA_TEST1 + 4 * i;
        batch.data[batch.size] = 0;
        if (++batch.size == ZOR_EP_PC_DR_BATCH_MAX) {
            (void)zor_ep_probe_wr_all(&batch);
            batch.size = 0;
        }
    }
    if (batch.size != 0) (void)zor_ep_probe_wr_all(&batch);
}

// A work buffer of the DMA test, freed on every way out.
struct free_words {
    void operator()(unsigned int* p) const { std::free(p); }
};
using words_ptr = std::unique_ptr<unsigned int[], free_words>;

words_ptr dma_buffer(void)
{
    return words_ptr(static_cast<unsigned int*>(
        zor_ep_glb_malloc(ZOR_EP_DMATEST_BUF_BYTES / 4, sizeof(unsigned int))));
}

// One pass of the DMA test; 1 good, 0 ended.
BOOL dma_pass(unsigned int p, unsigned int base, unsigned int* pattern, unsigned int* back)
{
    const unsigned int value = p + (unsigned int)ZOR_EP_DMATEST_PATTERN;
    const unsigned int n = ZOR_EP_DMATEST_WORDS;
    for (unsigned int i = 0; i < 4092; ++i) pattern[i] = value;
    (void)block(ZOR_EP_PMEM_DMA_TEST2, pattern, n, TRUE);
    (void)block(ZOR_EP_PMEM_DMA_TEST2, back, n, FALSE);
    for (unsigned int i = 0; i < n; ++i) {
        if (back[i] == value) continue;
        for (unsigned int k = 0; k < ZOR_EP_DMATEST_RETRIES; ++k) {
            (void)block(ZOR_EP_PMEM_DMA_TEST2, back, n, FALSE);
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                            "buf_read[ii] = %x\n", back[i]);
        }
        zor_ep_glb_puts("Write DMA data to probe failed!!!");
        return dma_end();
    }
    dma_str_tp wr = {base, ZOR_EP_PMEM_DMA_TEST2, n, ZOR_EP_DMA_SIZE_WORD, 4 * n, TRUE};
    (void)zor_ep_probe_mips_dma_comb(&wr, nullptr);
    dma_str_tp rd = {base, ZOR_EP_PMEM_DMA_TEST1, n, ZOR_EP_DMA_SIZE_WORD, 4 * n, FALSE};
    (void)zor_ep_probe_mips_dma_comb(&rd, nullptr);
    (void)block(ZOR_EP_PMEM_DMA_TEST1, back, n, FALSE);
    // Each word that came back right is cleared in the destination, so that the next pass
    // cannot pass on what this one left there.
    std::vector<bool> good(n, false);
    for (unsigned int i = 0; i < n; ++i) {
        if (back[i] == value) {
            good[i] = true;
            continue;
        }
        clear_good_words(good);
        (void)block(ZOR_EP_PMEM_DMA_TEST1, back, n, FALSE);
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                        "buf_read[%d] = 0x%x\n", (int)i, value);
        (void)zor_ep_probe_mips_dma_acc(&rd);
        (void)block(ZOR_EP_PMEM_DMA_TEST1, pattern, n, FALSE);
        zor_ep_glb_puts("DMA data write or read failed!!!");
        return dma_end();
    }
    clear_good_words(good);
    unsigned int done = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done);
    if (done == kDone) {
        zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                        "pracc bit was distroied !!!\n");
        return dma_end();
    }
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                    "DMA read/write success for %d times!\n", (int)p);
    (void)read_idcode();
    return 1;
}

}  // namespace

BOOL zor_ep_probe_mips_test_target_mem_conti(int start_data)
{
    unsigned int start = 0, end = 0;
    test_region(&start, &end);
    // A chunk is whole words; a size of 0 would never advance.
    unsigned int chunk = cur().dbg_xm_max_size & ~3u;
    if (chunk == 0) chunk = 4;
    std::vector<unsigned int> out(chunk / 4 + 1), in(chunk / 4 + 1);
    unsigned int remaining = end > start ? end - start : 0;
    bool failed = false;
    const unsigned int first = (unsigned int)start_data;
    while (remaining >= chunk) {
        const int r = test_piece(start, chunk / 4, first, out, in);
        if (r < 0) return 0;
        failed |= r == 0;
        scan_ok(start, start + chunk);
        start += chunk;
        remaining -= chunk;
    }
    if (remaining != 0) {
        const int r = test_piece(start, (remaining + 3) / 4, 2 * first, out, in);
        if (r < 0) return 0;
        failed |= r == 0;
        scan_ok(start, start + remaining);
    }
    if (failed) {
        (void)zor_ep_glb_exit(-2);
        return 0;
    }
    return 1;
}

BOOL zor_ep_probe_mips_test_dma(void)
{
    (void)read_idcode();
    const words_ptr pattern = dma_buffer();
    const words_ptr back = dma_buffer();
    if (!pattern || !back) return dma_end();
    for (unsigned int i = 0; i < ZOR_EP_DMATEST_BUF_BYTES / 4; ++i) pattern[i] = back[i] = 0;
    unsigned int base = 0;
    if (!dma_region(&base)) {
        zor_ep_glb_puts2(
            "No read/writeable address valid for DMA ,please set some region by mc .. DMA !!!",
            "No read/write address valid for DMA!!!\n");
        return dma_end();
    }
    const unsigned char ctl = zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL,
                               ctl | ZOR_EP_PRACC_CTL_POLL | ZOR_EP_PRACC_CTL_PROBEN);
    zor_ep_glb_puts("ZOR Probe will test DMA operation :  ");
    zor_ep_glb_puts(
        "by write data and read back check region of 0x0-0xff address offset from the first "
        "base address you set with mc ... DMA !");
    for (unsigned int p = 0; p < ZOR_EP_DMATEST_PASSES; ++p)
        if (!dma_pass(p, base, pattern.get(), back.get())) return 0;
    return 1;
}
