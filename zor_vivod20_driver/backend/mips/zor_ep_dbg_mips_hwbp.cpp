// Hardware breakpoint discovery of a MIPS slot: DCR, IBS and DBS of the debug register segment,
// read through the memory read, give the channel counts, the ASID support, the optional
// features and the core's byte order (see zor_ep_dbg_mips_mem.h).
#include <cstdio>

#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_mem_util.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

using namespace zor_ep_mips_mem;

namespace {

enum : unsigned int {
    kDcr = 0xFF300000u,
    kIbs = 0xFF301000u,
    kDbs = 0xFF302000u,
    kEjtag20Layout = 0x20000000u,  // from here on: DCR bits 17/16 say whether channels exist
    kEjtag31 = 0x60000000u,
    kHitBits = 0x7FFFu,  // BS: one hit bit a channel
};

constexpr bool bit(unsigned int v, unsigned int n)
{
    return ((v >> n) & 1u) != 0;
}
constexpr unsigned int channels(unsigned int status)
{
    return (status >> 24) & 0xFu;
}

// One "m" request of `len` bytes at `addr`; the value is then in the data window.
bool read_regs(unsigned int addr, unsigned int len)
{
    char text[32];
    char reply[256] = {};
    const int n = std::snprintf(text, sizeof text, "m%08x,%x", addr, len);
    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = text;
    req.rec_len = n;
    req.send_buf = reply;
    if (!zor_ep_dbg_mips_m(&req)) return false;
    return req.send_len == static_cast<int>(2 * len);
}

unsigned int window(unsigned int i)
{
    unsigned int v = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_DATA_WINDOW + 4 * i, &v);
    return v;
}

bool read_status(void)
{
    zor_ep_conf& c = cur();
    if (c.ejtag_ver == 0) {
        if (!read_regs(kDcr, 16)) return false;
        c.dsu_dcr = window(0);
        c.dsu_ibs = window(1);
        c.dsu_dbs = window(2);
        c.dsu_pbs = window(3);
        return true;
    }
    if (!read_regs(kDcr, 4)) return false;
    c.dsu_dcr = window(0);
    if (!read_regs(kIbs, 4)) return false;
    c.dsu_ibs = window(0);
    if (!read_regs(kDbs, 4)) return false;
    c.dsu_dbs = window(0);
    c.dsu_pbs = 0;
    return true;
}

void feature(bool on, const char* yes, const char* no)
{
    zor_ep_glb_puts(on ? yes : no);
}

}  // namespace

int zor_ep_dbg_mips_hw_bp_num(void)
{
    zor_ep_conf& c = cur();
    zor_ep_glb_puts("Read Hardware breakpoint number!");
    if (!read_status()) return 0;
    c.cpu_addr_bp_chs = 0;

    if (c.endian_should_detect == 1 && !c.endian_detect) {
        c.ejtag_endian = bit(c.dsu_dcr, 29) ? 1 : 0;
        c.endian_detect = 1;
    } else if (c.endian_should_detect != 1 && (bit(c.dsu_dcr, 29) ? 1 : 0) != c.ejtag_endian) {
        // The configured order stays; registers and memory will look byte-swapped.
        zor_ep_glb_printf(
            "Warning: BIG_ENDIAN sets %s endian, but the processor reports %s endian (DCR bit "
            "29)! Set BIG_ENDIAN AUTO to use the order the processor reports.\n",
            c.ejtag_endian ? "big" : "little", c.ejtag_endian ? "little" : "big");
    }
    (void)zor_ep_probe_set_endian(c.ejtag_endian);

    if (static_cast<int>(c.ejtag_ver) < static_cast<int>(kEjtag20Layout)) {
        c.data_addr_bp_chs = channels(c.dsu_dbs);
        c.instr_addr_bp_chs = channels(c.dsu_ibs);
    } else {
        c.data_addr_bp_chs = bit(c.dsu_dcr, 17) ? channels(c.dsu_dbs) : 0;
        c.instr_addr_bp_chs = bit(c.dsu_dcr, 16) ? channels(c.dsu_ibs) : 0;
    }
    c.dsu_dbs_asid_sup = bit(c.dsu_dbs, 30);
    c.dsu_ibs_asid_sup = bit(c.dsu_ibs, 30);

    if (static_cast<unsigned int>(c.ejtag_ver) == kEjtag31) {
        feature(bit(c.dsu_dcr, 9), "This processor PC Sample implemented!",
                "This processor PC Sample not implemented!");
        c.data_sample_en = bit(c.dsu_dcr, 22);
        feature(c.data_sample_en, "This processor Data Sample implemented!",
                "This processor Data Sample not implemented!");
        c.fast_debug_en = bit(c.dsu_dcr, 18);
        feature(c.fast_debug_en, "This processor Fast Debug implemented!",
                "This processor Fast Debug  not implemented!");
    }

    if (c.dbg_mes_show) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s",
                        c.ejtag_endian ? "This processor is running in big endian mode!"
                                       : "This processor is running in little endian mode!");
        const zor_ep_out on = ZOR_EP_OUT_ASIS, off = ZOR_EP_OUT_NONE;
        zor_ep_glb_outf(acc_num, on, off, "There are %d instruction address break channels!\n",
                        static_cast<int>(c.instr_addr_bp_chs));
        zor_ep_glb_outf(acc_num, on, off, "There are %d data address/value break channels!\n",
                        static_cast<int>(c.data_addr_bp_chs));
        zor_ep_glb_outf(acc_num, on, off, "There are %d processor address break channels!\n",
                        static_cast<int>(c.cpu_addr_bp_chs));
        zor_ep_glb_outf(acc_num, off, on, "instruction address break channels number is %d!\n",
                        static_cast<int>(c.instr_addr_bp_chs));
        zor_ep_glb_outf(acc_num, off, on, "data address/value break channels number is %d!\n",
                        static_cast<int>(c.data_addr_bp_chs));
        zor_ep_glb_outf(acc_num, off, on, "processor address break channels number is %d!\n",
                        static_cast<int>(c.cpu_addr_bp_chs));
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s",
                        bit(c.dsu_dbs, 28) ? "This processor support data break enhancements!"
                                           : "This processor doesn't support data break "
                                             "enhancements!");
    }

    if (!c.smmu_enable) (void)zor_ep_dbg_mips_is_smmu();
    return 1;
}

namespace {

// Clears the hit bits of DBS (a 0 written clears a bit) once they have been read for a stop: a
// hit stays set across resumes, and a channel hit before would otherwise be reported again
// for the next stop, in place of the channel that caused it.
bool clear_data_hits(unsigned int dbs)
{
    if ((dbs & kHitBits) == 0) return true;
    zor_ep_conf& c = cur();
    const unsigned int addr = c.ejtag_ver == 0 ? kDcr + 8 : kDbs;
    const unsigned int v = dbs & ~kHitBits;
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(v >> (c.ejtag_endian ? 24 - 8 * i : 8 * i));
    char text[40];
    const int n =
        std::snprintf(text, sizeof text, "M%08x,4:%02x%02x%02x%02x", addr, b[0], b[1], b[2], b[3]);
    char reply[64] = {};
    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = text;
    req.rec_len = n;
    req.send_buf = reply;
    if (!zor_ep_dbg_mips_up_m(&req)) return false;
    return req.send_len == 2 && reply[0] == 'O' && reply[1] == 'K';
}

}  // namespace

BOOL zor_ep_dbg_mips_get_hw_bp_stu(void)
{
    zor_ep_conf& c = cur();
    const BOOL saved = c.dma_sup;
    c.dma_sup = 0;
    bool ok = read_status();
    if (ok) ok = clear_data_hits(cur().dsu_dbs);
    cur().dma_sup = saved;
    return ok ? 1 : 0;
}
