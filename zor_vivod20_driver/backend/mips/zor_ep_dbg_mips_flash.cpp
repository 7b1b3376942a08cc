// Flash erase and programming of a MIPS target (see zor_ep_dbg_mips_flash.h).
#include "zor_ep_dbg_mips_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"

using zor_ep_mips_mem::cur;
using zor_ep_mips_mem::done_now;
using zor_ep_mips_mem::xm_max;

namespace {

constexpr unsigned int kKseg0 = 0x80000000u;
constexpr unsigned int kKseg1 = 0xA0000000u;
constexpr unsigned int kPhysMask = 0x1FFFFFFFu;
constexpr unsigned int kNoRamFrom = 0xFF000000u;
constexpr unsigned int kStubEntry = 4;  // bytes from the stub's start to its entry point
constexpr unsigned int kStubGap = 128;  // bytes between the stub's end and the image area
constexpr size_t kStubMax = 64 * 1024;  // bytes of a parallel-flash stub file, at most
constexpr unsigned int kSmallRegion = 0x7C00;
constexpr unsigned int kSmallRegionKeep = 400;
constexpr unsigned int kSavedS5 = ZOR_EP_PMEM_REG_SAVE + 4u * 21u;
constexpr unsigned int kEraseSleepMs = 100;
constexpr unsigned int kStubSleepMs = 100;
constexpr unsigned int kSpiBlockSleepMs = 10;
constexpr unsigned int kSpiEndSleepMs = 100;
constexpr unsigned int kSpiLittle = 1;
constexpr unsigned int kSpiPage = 64;

constexpr const char* kNoStub = "open flash driver file error,didn't execute flash driver!!!";
constexpr const char* kNoRam = "No writeable memory for flash driver!!!";
constexpr const char* kStubBad = "Download flash driver failed , exit flash driver program!!!";
constexpr const char* kStubStuck =
    "Flash driver stopped programming , exit flash driver program!!!";

struct file_closer {
    void operator()(FILE* f) const
    {
        if (f != nullptr) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool big(void)
{
    return cur().ejtag_endian != 0;
}

bool read_all(FILE* f, std::vector<unsigned char>* out, size_t limit)
{
    unsigned char buf[4096];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        out->insert(out->end(), buf, buf + n);
        if (out->size() > limit) return false;
        if (n < sizeof buf) return std::ferror(f) == 0;
    }
}

BOOL write_window(const unsigned int* words, size_t n)
{
    if (n == 0) return 1;
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, const_cast<unsigned int*>(words),
                   static_cast<unsigned>(n), TRUE};
    return zor_ep_probe_wr_addr_inc(&sec);
}

BOOL read_window(unsigned int* words, size_t n)
{
    if (n == 0) return 1;
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words, static_cast<unsigned>(n), FALSE};
    return zor_ep_probe_wr_addr_inc(&sec);
}

// A handler block move of `bytes` between the data window and target memory at `addr` (3
// writes, 2 reads); `count` is what the command counts (bytes for 3, words for 2).
bool block_move(unsigned int cmd, unsigned int addr, unsigned int count, unsigned int dest)
{
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_word w[] = {
        {ZOR_EP_PMEM_COUNT_WORD, count},
        {ZOR_EP_PMEM_ADDR_WORD, addr},
        {ZOR_EP_PMEM_OPTION_WORD, ZOR_EP_MIPS_OPT_BLOCK_MORE},
    };
    return zor_ep_dbg_mips_command(cmd, static_cast<int>(cmd), dest, w, 3) == ZOR_EP_MIPS_ANSWERED;
}

// The progress line: "%d%%" after erasing the previous figure.
class progress {
   public:
    explicit progress(size_t total) : total_(total)
    {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "Download progress: %d%%", 0);
    }
    void step(unsigned long long done)
    {
        const auto pct = static_cast<unsigned int>(
            std::min<unsigned long long>(100, done * 100 / std::max<size_t>(total_, 1)));
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s%u%%", erase(), pct);
        last_ = pct;
    }
    void end()
    {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s100%%\n",
                        last_ == 100 ? "\b\b\b\b" : erase());
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "\n100%%\n");
    }

   private:
    const char* erase() const { return last_ <= 9 ? "\b\b" : "\b\b\b"; }
    size_t total_;
    unsigned int last_ = 0;
};

// One "P" request of a stub run: register `reg` = `value`; true when the core took it.
bool set_reg(unsigned int reg, unsigned int value)
{
    char text[32];
    const unsigned int v = big() ? value : zor_ep_big2little(value);
    const int n = std::snprintf(text, sizeof text, "P%x=%08x", reg, v);
    char reply[64] = {};
    gdb_cmd p{};
    p.rec_buf = text;
    p.rec_len = n;
    p.send_buf = reply;
    if (!zor_ep_dbg_mips_up_p(&p)) return false;
    return p.send_len == 2 && std::memcmp(reply, "OK", 2) == 0;
}

void resume(void)
{
    char text[] = "c";
    char reply[16] = {};
    gdb_cmd c{};
    c.rec_buf = text;
    c.rec_len = 1;
    c.send_buf = reply;
    (void)zor_ep_dbg_mips_c(&c);
}

// The break-in of a stub run; false after a time-out (reported). *s5 gets the saved s5.
bool break_in(int* s5)
{
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_SAVE_REGS,
                                ZOR_EP_PMEM_DONE_WORD, 0);
    (void)zor_ep_probe_mips_2debug(1);
    const long count = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    unsigned int saved = 0;
    if (count < TM_OUT_MAX) {
        zor_ep_conf& c = cur();
        (void)zor_ep_probe_read(ZOR_EP_PMEM_DEBUG_WORD, &c.dreg);
        (void)zor_ep_dbg_mips_hw_bp_stu();
        std::vector<char> regs(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 64);
        gdb_cmd g{};
        g.send_buf = regs.data();
        zor_ep_dbg_mips_rd_reg_all(&g);
        zor_ep_dbg_mips_updata_depc();
        (void)zor_ep_probe_read(kSavedS5, &saved);
        cur().run = 0;
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    if (!zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_SAVE_REGS, static_cast<int>(count), 0))
        return false;
    *s5 = static_cast<int>(saved);
    return true;
}

// Waits for the done word's lower half 0x3333, sleeping `ms` after every other read. The
// number of reads without it, or -1 when the handler answered with an exception in the Debug
// word instead (the block was not programmed; waiting on would only run into the time-out).
long wait_spi(long limit, unsigned int ms)
{
    long count = 0;
    for (; count < limit; ++count) {
        unsigned int v = 0;
        (void)zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &v);
        if (zor_ep_mips_spi_done(v)) break;
        if (zor_ep_mips_done(v) && !zor_ep_dbg_mips_chk_dreg_err()) return -1;
        zor_ep_glb_sleep(ms);
    }
    return count;
}

// The end of an SPI wait: false (with the message) unless the block was programmed.
bool spi_answered(long count, long scale, unsigned int d)
{
    if (count < 0) {
        (void)zor_ep_dbg_mips_mbox_clear();
        zor_ep_glb_puts("SPI flash fast program error , the handler took an exception!");
        return false;
    }
    return zor_ep_dbg_mips_tm_out(ZOR_EP_MIPS_CMD_SPI_FAST_PROG, static_cast<int>(count / scale),
                                  d) != 0;
}

// Posts the fast SPI program of the block the mailbox describes. The done word is cleared
// before the command word is written: a handler that looks at the mailbox between the two
// writes must never find the command with a clear done word twice.
void post_spi_block(void)
{
    (void)zor_ep_dbg_mips_post(ZOR_EP_MIPS_CMD_SPI_FAST_PROG);
}

// Loads the parallel-flash stub at physical `base` and reads it back. 1 loaded, 0 time-out
// (reported), -1 the read-back differs.
int load_stub(const std::vector<unsigned int>& stub, unsigned int base, unsigned int dest)
{
    (void)write_window(stub.data(), stub.size());
    const auto words = static_cast<unsigned int>(stub.size());
    if (!block_move(ZOR_EP_MIPS_CMD_MEM_WR, base + kKseg1, 4 * words, dest)) return 0;
    if (!block_move(ZOR_EP_MIPS_CMD_MEM_RD, base + kKseg0, words, dest)) return 0;
    std::vector<unsigned int> back(stub.size());
    (void)read_window(back.data(), back.size());
    return back == stub ? 1 : -1;
}

// Programming by the handler alone, byte by byte through the data window.
bool program_by_handler(const std::vector<unsigned char>& image, unsigned int fb, unsigned int d,
                        bool spi)
{
    const zor_ep_conf& c = cur();
    (void)zor_ep_probe_write(ZOR_EP_PMEM_MODE_WORD, spi ? c.flash_ctl_base : fb);
    (void)zor_ep_dbg_mips_mbox_clear();
    const unsigned int cmd = spi ? ZOR_EP_MIPS_CMD_SPI_PROG : ZOR_EP_MIPS_CMD_FLASH_SEC_PROG;
    const size_t step = std::max(1u, xm_max() / 32u);
    progress bar(image.size());
    std::vector<unsigned int> words(step);
    for (size_t done = 0; done < image.size();) {
        const size_t n = std::min(step, image.size() - done);
        for (size_t i = 0; i < n; ++i)
            words[i] = static_cast<unsigned int>(
                static_cast<int>(static_cast<signed char>(static_cast<char>(image[done + i]))));
        (void)write_window(words.data(), n);
        const zor_ep_mips_word w[] = {
            {ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(n)},
            {ZOR_EP_PMEM_ADDR_WORD, d + static_cast<unsigned int>(done)},
        };
        (void)zor_ep_dbg_mips_post_words(w, 2, cmd);
        const long count = zor_ep_dbg_mips_wait_done(2 * TM_OUT_MAX);
        (void)zor_ep_dbg_mips_mbox_clear();
        if (!zor_ep_dbg_mips_tm_out(static_cast<int>(cmd), static_cast<int>(count / 2), d))
            return false;
        done += n;
        bar.step(done);
    }
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "\n");
    return true;
}

// How an image goes into flash: through the RAM region (the stub and its data, or the SPI
// blocks) or by the handler alone.
struct plan {
    bool spi = false;
    bool alone = false;              // no RAM to use: the handler programs the flash itself
    unsigned int base = 0, top = 0;  // the RAM region, physical
    unsigned int area = 0;           // where the blocks go, physical
    unsigned int block = 0;          // bytes of image per block step
    std::vector<unsigned int> stub;  // the parallel-flash stub's words, as the core loads them
};

void find_ram(plan* p)
{
    p->alone = !zor_ep_get_fst_mem(&cur(), &p->base, &p->top) || p->base >= kNoRamFrom;
    if (p->alone || p->base < kKseg0 || p->base >= 0xC0000000u) return;
    // A region given through kseg0 or kseg1 stands for its physical addresses.
    p->base &= kPhysMask;
    if (p->top >= kKseg0 && p->top < 0xC0000000u) p->top &= kPhysMask;
}

// The stub file's words; false for a file that cannot be a stub (no header word and entry
// instruction, or more than 64 KB).
bool read_stub(FILE* f, std::vector<unsigned int>* stub)
{
    std::vector<unsigned char> raw;
    if (!read_all(f, &raw, kStubMax) || raw.size() < 8) return false;
    raw.resize((raw.size() + 3) & ~size_t{3}, 0);
    for (size_t i = 0; i < raw.size(); i += 4) {
        const unsigned int v = zor_ep_mips_mem::be_word(&raw[i]);
        stub->push_back(big() ? v : zor_ep_big2little(v));
    }
    return true;
}

void size_blocks(plan* p)
{
    if (p->alone) return;
    p->area =
        p->spi ? p->base : p->base + 4u * static_cast<unsigned int>(p->stub.size()) + kStubGap;
    p->block = zor_ep_dbg_mips_flash_block(xm_max(), p->base, p->top, p->area);
    // The handler programs SPI flash by whole pages and starts every block on a page of its
    // own: a block of part of a page would leave a gap in the image.
    if (p->spi) p->block &= ~(kSpiPage - 1);
    p->alone = p->block == 0;
}

// One SPI block step: the words from the data window through the handler's fast program.
bool spi_block(const plan& p, const unsigned int* words, size_t k, unsigned int fb, unsigned int d)
{
    (void)write_window(words, k);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_MODE_WORD, fb, ZOR_EP_MIPS_SPI_MODE_WORD,
                                big() ? 0u : kSpiLittle);
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_ADDR_WORD, p.base + kKseg1, ZOR_EP_PMEM_COUNT_WORD,
                                static_cast<unsigned int>(4 * k));
    post_spi_block();
    return spi_answered(wait_spi(16 * TM_OUT_MAX, kSpiBlockSleepMs), 16, d);
}

// One parallel block step: the words into the image area, then a stub run on them.
bool parallel_block(const plan& p, unsigned int* words, size_t k, unsigned int fa, unsigned int fb,
                    unsigned int d)
{
    const auto bytes = static_cast<unsigned int>(4 * k);
    if (cur().dma_sup) {
        dma_str_tp dma = {
            p.area, ZOR_EP_PMEM_DATA_WINDOW, static_cast<unsigned>(k), ZOR_EP_DMA_SIZE_WORD, bytes,
            TRUE};
        spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words, static_cast<unsigned>(k), TRUE};
        if (!zor_ep_probe_mips_dma_comb(&dma, &sec)) return false;
    } else {
        (void)write_window(words, k);
        if (!block_move(ZOR_EP_MIPS_CMD_MEM_WR, p.area + kKseg0, bytes, d)) return false;
    }
    return zor_ep_dbg_mips_run_flash_wr(p.area, static_cast<unsigned>(k), p.base, fa, fb) != 0;
}

// The block steps and the closing step of a programming through RAM.
bool program_blocks(const std::vector<unsigned char>& image, const plan& p, unsigned int fb,
                    unsigned int d)
{
    const zor_ep_conf& c = cur();
    progress bar(image.size());
    std::vector<unsigned int> words(p.block / 4);
    unsigned long long programmed = 0;  // words
    for (size_t at = 0; at < image.size(); at += p.block) {
        const size_t n = std::min<size_t>(p.block, image.size() - at);
        const size_t k =
            zor_ep_dbg_mips_flash_words(&image[at], n, c.flash_little, big(), words.data());
        const auto fa = d + static_cast<unsigned int>(4 * programmed);
        if (p.spi ? !spi_block(p, words.data(), k, fb, d)
                  : !parallel_block(p, words.data(), k, fa, fb, d))
            return false;
        programmed += k;
        bar.step(4 * programmed);
    }
    if (p.spi) {
        post_spi_block();
        if (!spi_answered(wait_spi(TM_OUT_MAX, kSpiEndSleepMs), 1, d)) return false;
    } else {
        const auto fa = d + static_cast<unsigned int>(4 * programmed);
        if (!zor_ep_dbg_mips_run_flash_wr(p.area, 0, p.base, fa, fb)) return false;
    }
    bar.end();
    return true;
}

}  // namespace

// ---- what the operations are made of ----------------------------------------------------------

const char* zor_ep_dbg_mips_flash_stub_name(unsigned int cpu_type, int flash_type, BOOL big_endian)
{
    static const unsigned int kInHouse[] = {0x9580, 0x9571, 0x9471, 0x9470, 0x9460,
                                            0x9316, 0x9480, 0x9581, 0x9481};
    const bool in_house =
        std::find(std::begin(kInHouse), std::end(kInHouse), cpu_type) != std::end(kInHouse);
    const bool spi = flash_type == 1;
    if (in_house) {
        if (spi) return big_endian ? "zor_ep_fw_spi_flash.bin" : "zor_ep_fw_spi_flash_le.bin";
        return big_endian ? "zor_ep_fw_flash.bin" : "zor_ep_fw_flash_le.bin";
    }
    if (zor_ep_dbg_cpu_is_mips(cpu_type)) {
        if (spi)
            return big_endian ? "zor_ep_fw_spi_flash_mips.bin" : "zor_ep_fw_spi_flash_mips_le.bin";
        return big_endian ? "zor_ep_fw_flash_mips.bin" : "zor_ep_fw_flash_mips_le.bin";
    }
    return nullptr;
}

size_t zor_ep_dbg_mips_flash_words(const unsigned char* b, size_t n, BOOL flash_little,
                                   BOOL big_endian, unsigned int* out)
{
    size_t k = 0;
    for (size_t i = 0; i < n; i += 4) {
        // A short last group is padded as erased flash reads, then ordered like the others.
        unsigned char g[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(g, b + i, std::min<size_t>(4, n - i));
        if (flash_little) {
            std::swap(g[0], g[1]);
            std::swap(g[2], g[3]);
        }
        const unsigned int v = zor_ep_mips_mem::be_word(g);
        out[k++] = big_endian ? v : zor_ep_big2little(v);
    }
    return k;
}

unsigned int zor_ep_dbg_mips_flash_block(unsigned int xm, unsigned int base, unsigned int top,
                                         unsigned int area)
{
    if (top < base || area > top) return 0;
    unsigned long long block = xm;
    const unsigned long long size = static_cast<unsigned long long>(top) - base;
    if (size < kSmallRegion && size >= kSmallRegionKeep)
        block = std::min<unsigned long long>(block, size - kSmallRegionKeep);
    block = std::min<unsigned long long>(block, static_cast<unsigned long long>(top) - area + 1);
    return static_cast<unsigned int>(block & ~3ull);
}

// ---- the operations ---------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_flash_ers_chip(unsigned int addr)
{
    const zor_ep_conf& c = cur();
    const unsigned int cmd =
        c.flash_type == 1 ? ZOR_EP_MIPS_CMD_SPI_ERASE : ZOR_EP_MIPS_CMD_FLASH_CHIP_ERASE;
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_MODE_WORD, addr, ZOR_EP_PMEM_CMD_WORD, cmd);
    long count = 0;
    while (count < TM_OUT_MAX && !done_now()) {
        ++count;
        zor_ep_glb_sleep(kEraseSleepMs);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, ".");
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out(static_cast<int>(cmd), static_cast<int>(count), addr);
}

BOOL zor_ep_dbg_mips_run_flash_wr(unsigned int data_addr, unsigned int words,
                                  unsigned int stub_addr, unsigned int flash_addr,
                                  unsigned int flash_base)
{
    zor_ep_conf& c = cur();
    if (c.dma_sup && !zor_ep_dbg_mips_dcache_inv()) return 0;
    const unsigned int entry = stub_addr + kKseg0 + kStubEntry;
    const struct {
        unsigned int reg, value;
    } regs[] = {
        {16, flash_addr}, {18, flash_base}, {20, data_addr + kKseg0}, {21, 4 * words}, {37, entry}};
    for (const auto& r : regs)
        if (!set_reg(r.reg, r.value)) return 0;
    cur().depc_buf = entry;
    resume();

    // The stub counts s5 down; one that stops doing so (a damaged stub, a flash that never
    // reads back) is given up after a bounded number of break-ins instead of being waited for.
    long lowest = static_cast<long>(4ull * words) + 1;
    int stalled = 0;
    for (;;) {
        zor_ep_glb_sleep(kStubSleepMs);
        int s5 = 0;
        if (!break_in(&s5)) return 0;
        if (s5 <= 0) return 1;
        if (s5 < lowest) {
            lowest = s5;
            stalled = 0;
        } else if (++stalled >= ZOR_EP_MIPS_STUB_STALL_MAX) {
            zor_ep_glb_printf("\n%s\n", kStubStuck);
            zor_ep_glb_printf("(0x%x bytes left at flash address 0x%08x)\n",
                              static_cast<unsigned int>(s5), flash_addr);
            return 0;
        }
        resume();
    }
}

BOOL zor_ep_dbg_mips_flash_driver(const char* file_name, unsigned int fb, unsigned int d)
{
    zor_ep_conf& c = cur();
    const char* stub_name = zor_ep_dbg_mips_flash_stub_name(c.cpu_type, c.flash_type, big());
    file_ptr stub_file(stub_name ? zor_ep_glb_fopen(stub_name, "rb", TRUE) : nullptr);
    if (!stub_file) {
        zor_ep_glb_puts(kNoStub);
        return 0;
    }
    plan p;
    p.spi = c.flash_type == 1;
    find_ram(&p);
    // A parallel-flash stub is read now; an SPI-flash stub only has to be there.
    if (!p.alone && !p.spi && !read_stub(stub_file.get(), &p.stub)) {
        zor_ep_glb_puts(kNoStub);
        return 0;
    }
    stub_file.reset();
    size_blocks(&p);
    if (p.alone) zor_ep_glb_puts(kNoRam);

    if (!p.alone && !p.spi) {
        const int loaded = load_stub(p.stub, p.base, d);
        if (loaded == 0) return 0;
        if (loaded < 0) {
            zor_ep_glb_puts(kStubBad);
            p.alone = true;
        } else {
            zor_ep_glb_puts("\nDownload flash driver finish!");
        }
    }

    file_ptr image_file(zor_ep_glb_fopen(file_name, "rb", TRUE));
    std::vector<unsigned char> image;
    if (!image_file || !read_all(image_file.get(), &image, static_cast<size_t>(-1) / 2)) {
        zor_ep_glb_puts("open image file error,flash driver will not be executed!!!");
        return 0;
    }
    image_file.reset();
    if (image.empty()) {
        zor_ep_glb_printf("There is no data to be download in file (%s).\n", file_name);
        return 1;
    }
    zor_ep_glb_printf("There are total %d bytes in file(%s) \nto be download!\n",
                      static_cast<int>(image.size()), file_name);

    const bool done =
        p.alone ? program_by_handler(image, fb, d, p.spi) : program_blocks(image, p, fb, d);
    if (!done) return 0;
    if (p.spi) (void)zor_ep_dbg_mips_mbox_clear();
    zor_ep_glb_puts("Download image file to flash success!!!");
    return 1;
}
