// Target memory of a MIPS slot by the probe's EJTAG DMA engine: reads in chunks through the
// data window and writes in head, block and tail pieces, with the read-and-merge of a word in
// the IMEM of the 9460 and the 9316 (see zor_ep_dbg_mips_mem.h).
#include <algorithm>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_file.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"

using namespace zor_ep_mips_mem;

namespace {

constexpr unsigned int kProbeMemLo = 0xFF200000u;

// A failed DMA read: later requests of the slot go through the handler.
void read_failed()
{
    zor_ep_conf& c = cur();
    c.dma_sup = 0;
    zor_ep_glb_show(c.dbg_mes_show, "DMA mode error when set read memory!");
}

// The word at a word address by DMA (one word into the data window).
bool dma_read_word(unsigned int addr, unsigned int* value)
{
    dma_str_tp d = {addr, ZOR_EP_PMEM_DATA_WINDOW, 1, ZOR_EP_DMA_SIZE_WORD, 4, FALSE};
    if (!zor_ep_probe_mips_dma_acc(&d)) {
        read_failed();
        return false;
    }
    return zor_ep_probe_read(ZOR_EP_PMEM_DATA_WINDOW, value) != 0;
}

}  // namespace

BOOL zor_ep_dbg_mips_dma_rd_set(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (req->data_len <= 0) return 0;
    const auto a = static_cast<unsigned int>(req->addr_base);
    const unsigned int chunk = std::min(static_cast<unsigned int>(req->data_len), xm_max());
    const unsigned int n = std::max(1u, ((a & 3u) + chunk + 3u) / 4u);
    req->rec_len = static_cast<int>(n);

    const bool exact = c.byte_hw_read && (a & 0xFFE00000u) != kProbeMemLo &&
                       (req->data_len == 1 || (req->data_len == 2 && (a & 1u) == 0));
    dma_str_tp d = {exact ? a : a & ~3u,
                    ZOR_EP_PMEM_DATA_WINDOW,
                    n,
                    exact ? static_cast<unsigned>(ZOR_EP_DMA_SIZE_BYTE)
                          : static_cast<unsigned>(ZOR_EP_DMA_SIZE_WORD),
                    chunk,
                    FALSE};
    zor_ep_glb_printf("DMA Read, Address: 0x%08x\n", d.addr_des);
    if (!zor_ep_probe_mips_dma_acc(&d)) {
        read_failed();
        return 0;
    }
    return 1;
}

BOOL zor_ep_dbg_mips_dma_rd_mem(gdb_cmd* req)
{
    const zor_ep_conf& c = cur();
    const auto a = static_cast<unsigned int>(req->addr_base);
    const unsigned int max = xm_max();
    const unsigned int chunk = std::min(static_cast<unsigned int>(req->data_len), max);
    std::vector<unsigned int> words(static_cast<size_t>(std::max(1, req->rec_len)));
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words.data(), static_cast<unsigned>(words.size()),
                   FALSE};
    (void)zor_ep_probe_wr_addr_inc(&sec);
    char* end =
        render(words.data(), a & 3u, chunk, c.ejtag_endian != 0, req->send_buf + req->data_off);
    req->send_len = static_cast<int>(end - req->send_buf);
    if (static_cast<unsigned int>(req->data_len) <= max) return 1;
    req->data_len -= static_cast<int>(max);
    req->addr_base += max;
    req->data_off = req->send_len;
    zor_ep_dbg_set_rd_mem(req);
    return 0;
}

int zor_ep_dbg_mips_dma_wr(gdb_cmd* req, BOOL imem)
{
    if (req->data_len <= 0) return 1;
    const zor_ep_conf& c = cur();
    const bool big = c.ejtag_endian != 0;
    unsigned int a = static_cast<unsigned int>(req->addr_base);
    const unsigned int k = a & 3u;
    const zor_ep_mips_piece p =
        zor_ep_dbg_mips_piece(a, static_cast<unsigned int>(req->data_len), xm_max());
    const bool imem_9460 = imem && c.cpu_type == 0x9460;

    std::vector<unsigned int> staged;
    dma_str_tp d = {a, ZOR_EP_PMEM_DATA_WINDOW, 0, ZOR_EP_DMA_SIZE_WORD, p.bytes, TRUE};
    if (p.kind == ZOR_EP_MIPS_PIECE_BLOCK) {
        staged.resize(p.bytes / 4);
        for (unsigned int& w : staged) {
            unsigned char b[4];
            take_bytes(req, b, 4);
            w = big ? be_word(b) : zor_ep_big2little(be_word(b));
        }
        d.count = p.bytes / 4;
        req->addr_base = a + p.bytes;
    } else {
        unsigned char b[4] = {};
        take_bytes(req, b, p.bytes);
        unsigned int old = 0;
        if (imem_9460) {
            a &= ~3u;
            if (!dma_read_word(a, &old)) return -1;
        } else if (imem && c.cpu_type == 0x9316) {
            (void)zor_ep_gen_gdb_m(a & ~3u, 4, &old);
        }
        const unsigned int word = zor_ep_dbg_mips_lane_word(old, b, k, p.bytes, big);
        if (imem_9460) {
            staged.assign(1, word);
            d.addr_des = a;
            d.count = 1;
        } else {
            // Byte-exact: byte i is taken from its lane of staged word i.
            staged.assign(p.bytes, word);
            d.count = p.bytes;
            d.size = ZOR_EP_DMA_SIZE_BYTE;
        }
        req->addr_base = p.kind == ZOR_EP_MIPS_PIECE_HEAD ? (a & ~3u) + 4u : a;
    }
    req->data_len -= static_cast<int>(p.bytes);

    zor_ep_glb_printf("Write DMA, address: 0x%08x!\n", a);
    spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, staged.data(), static_cast<unsigned>(staged.size()),
                   TRUE};
    if (!zor_ep_probe_mips_dma_comb(&d, &sec)) return -1;
    return 0;
}
