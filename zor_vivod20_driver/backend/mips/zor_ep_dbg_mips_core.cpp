// MIPS core identification, the model facts and the address rules every memory access passes
// through (see zor_ep_dbg_mips.h).
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_mips.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

// ---- model facts ----

struct model_row {
    unsigned int code;
    unsigned int facts;
};

constexpr unsigned int kDmaMode = ZOR_EP_MIPS_DMA_MODE;
constexpr model_row kModels[] = {
    {0x9581, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_IMEM_CMD_33_34 | ZOR_EP_MIPS_TLB |
                 ZOR_EP_MIPS_SMMU_PROBE | ZOR_EP_MIPS_SMMU_TRANS | kDmaMode},
    {0x9481, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_IMEM_CMD_33_34 | ZOR_EP_MIPS_TLB |
                 ZOR_EP_MIPS_SMMU_PROBE | ZOR_EP_MIPS_SMMU_TRANS | kDmaMode},
    {0x9571, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_TLB | ZOR_EP_MIPS_CP3_REGS | kDmaMode},
    {0x9580, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_TLB | ZOR_EP_MIPS_CP3_REGS | kDmaMode},
    {0x9471, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_TLB | ZOR_EP_MIPS_CP3_REGS | kDmaMode},
    {0x9470, ZOR_EP_MIPS_KUSEG_40 | ZOR_EP_MIPS_KUSEG_TRANS | kDmaMode},
    {0x9480, ZOR_EP_MIPS_KUSEG_40 | kDmaMode},
    {0x9460, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_KUSEG_40 | ZOR_EP_MIPS_CP3_REGS | kDmaMode},
    {0x9316, ZOR_EP_MIPS_CCTL_MEM | ZOR_EP_MIPS_CP3_REGS | ZOR_EP_MIPS_KUSEG_TRANS | kDmaMode},
    {0x4034, ZOR_EP_MIPS_MT | ZOR_EP_MIPS_TMOUT_VPE},
    {0x4074, ZOR_EP_MIPS_TMOUT_VPE},
    {0x5074, ZOR_EP_MIPS_TMOUT_VPE},
};

// ---- PRId map ----

constexpr zor_ep_mips_prid_row kPrid[] = {
    {0x0200, 0x9460, " Processor 9460"},
    {0xC000, 0x9460, "Processor 9460"},
    {0xC100, 0x9470, "Processor 9470"},
    {0xCD00, 0x9471, "Processor 9471"},
    {0xCF00, 0x9571, "Processor 9571"},
    {0xC600, 0x9580, "Processor 9580"},
    {0xD100, 0x9460, "Processor 9461"},
    {0xDC00, 0x9581, "Processor 9481 or 9581"},
    // 0xDD00 is a 9470 variant: announced as the 9470.
    {0xDD00, 0x9470, "Processor 9470"},
    {0x9100, 0x4000, "Processor MIPS4KEm or MIPS4KEp"},
    {0x9300, 0x4024, "Processor MIPS24K"},
    {0x9500, 0x4034, "Processor MIPS34K"},
    {0x9700, 0x4074, "Processor MIPS74K"},
    {0x9900, 0x5004, "Processor MIPS1004K"},
    {0x9A00, 0x5074, "Processor MIPS1074K"},
    {0x0100, 0x401C, "Processor MIPS R2000 CPU\t\tISA I"},
    {0x0300, 0x401C, "Processor MIPS R6000 CPU\t\tISA II"},
    {0x0400, 0x401C, "Processor MIPS R4000/4400 CPU\t\tISA III"},
    {0x0500, 0x401C, "Processor LSI Logic R3000 derivate\tISA I"},
    {0x0600, 0x401C, "Processor MIPS R6000A CPU\t\tISA II"},
    {0x0700, 0x401C, "Processor IDT R3000 derivates\tISA I or R3041"},
    {0x0900, 0x401C, "Processor MIPS R10000/T5 CPU\tISA IV"},
    {0x0A00, 0x401C, "Processor MIPS R4200 CPU (ICE)\tISA III"},
    {0x0B00, 0x401C, "Processor NEC VR4300 CPU\tISA III"},
    {0x0C00, 0x401C, "Processor NEC VR4100 CPU\tISA III"},
    {0x1000, 0x401C, "Processor R36100/MIPS R8000 Blackbird/TFP\tISA IV"},
    {0x1500, 0x401C, "Processor IDT RC6457X CPU\tISA IV"},
    {0x1800, 0x401C, "Processor IDT RC3233X CPU\tISA MIPS32"},
    {0x2000, 0x401C, "Processor  QED R4600 Orion\tISA III"},
    {0x2100, 0x401C, "Processor QED R4700 Orion\tISA III"},
    {0x2200, 0x401C, "Processor Toshiba/Philips R3900 CPU ISA I or QED R4650/R4640 CPU ISA III"},
    {0x2300, 0x401C, "Processor MIPS R5000 CPU ISA IV"},
    {0x2600, 0x401C, "Processor IDT RC3236X CPU\tISA MIPS32"},
    {0x2700, 0x401C, "Processor QED RM7000 CPU\tISA IV"},
    {0x2800, 0x401C, "Processor QED RM52XX CPU\tISA IV"},
    {0x3000, 0x401C, "Processor IDT RC6447X CPU\tISA III"},
    {0x5400, 0x401C, "Processor NEC Vr5400 CPU ISA IV"},
    {0x5500, 0x401C, "Processor NEC Vr5500 CPU\tISA IV"},
    {0x8000, 0x401C, "Processor MIPS Jade (obsolete name)ISA MIPS32/MIPS 4Kc (TLB) ISA MIPS32"},
    {0x8100, 0x401C, "Processor MIPS 5Kc\tISA MIPS64"},
    {0x8200, 0x401C, "Processor MIPS 20Kc ISA MIPS64"},
    {0x8300, 0x401C, "Processor MIPS 4Kp/4Km (FM)ISA MIPS32"},
    {0x8400, 0x401C, "Processor MIPS 4KEc (TLB)ISA MIPS32"},
    {0x8500, 0x401C, "Processor MIPS 4KEm/4KEp (FM)\tISA MIPS32"},
    {0x8600, 0x401C, "Processor MIPS 4KSc ISA MIPS32"},
    {0x8700, 0x401C, "Processor  MIPS M4K ISA MIPS32r2 "},
    {0x8800, 0x401C, "Processor MIPS 25Kf ISA MIPS64"},
    {0x8900, 0x401C, "Processor MIPS 5KE\tISA MIPS64r2"},
    {0x9000, 0x401C, "Processor MIPS4KEC"},
    {0x9200, 0x401C, "Processor MIPS 4KSd ISA MIPS32r2"},
    {0x9600, 0x401C, "Processor MIPS 24KE ISA MIPS32r2"},
};

constexpr bool prid_rows_unique()
{
    for (size_t i = 0; i < sizeof kPrid / sizeof kPrid[0]; ++i)
        for (size_t j = i + 1; j < sizeof kPrid / sizeof kPrid[0]; ++j)
            if (kPrid[i].prid == kPrid[j].prid) return false;
    return true;
}
static_assert(prid_rows_unique(), "one row per PRId");

// ---- windows ----

// A request of `length` bytes at `a` hits [base, top] when it starts inside, or starts below
// and ends inside.
bool hits(unsigned int base, unsigned int top, unsigned long long a, int length)
{
    const unsigned long long end = a + static_cast<unsigned long long>(length < 0 ? 0 : length);
    return (base <= a && a <= top) || (a < base && base < end && end <= top);
}

// The address itself, then its physical alias: kseg0 0x80000000-0x8FFFFFFF and kseg1
// 0xA0000000-0xAFFFFFFF for the data windows.
bool data_window_hit(bool en, unsigned int base, unsigned int top, unsigned int addr, int length)
{
    if (!en) return false;
    if (hits(base, top, addr, length)) return true;
    if (addr >= 0x80000000u && addr <= 0x8FFFFFFFu)
        return hits(base, top, addr - 0x80000000u, length);
    if (addr >= 0xA0000000u && addr <= 0xAFFFFFFFu)
        return hits(base, top, addr - 0xA0000000u, length);
    return false;
}

// IMEM: the address itself only up to 0x9FFFFFFF, and 0x80000000-0x9FFFFFFF also without
// bit 31.
bool imem_window_hit(bool en, unsigned int base, unsigned int top, unsigned int addr, int length)
{
    if (!en) return false;
    if (addr <= 0x9FFFFFFFu && hits(base, top, addr, length)) return true;
    if (addr >= 0x80000000u && addr <= 0x9FFFFFFFu)
        return hits(base, top, addr - 0x80000000u, length);
    return false;
}

bool in_range(unsigned long long a, unsigned long long lo, unsigned long long hi)
{
    return a >= lo && a <= hi;
}

// ---- register 108 through the dispatch layer's "p" and "P" entries ----

// GDB register 108 (Wired) of the MIPS register numbering.
constexpr int kWiredReg = 108;

bool reg_read(int reg, unsigned int* value)
{
    char buf[160] = {};
    const int n = std::snprintf(buf, 16, "p%x", static_cast<unsigned int>(reg));
    gdb_cmd req{};
    req.need_ack = 0;
    req.rec_buf = buf;
    req.rec_len = n;
    req.send_buf = buf + 32;
    if (!zor_ep_dbg_p(&req) || req.send_len < 8 || req.send_buf[0] == 'E') return false;
    unsigned int v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = zor_ep_from_hex(req.send_buf[i]);
        if (d == ZOR_EP_NOT_HEX) return false;
        v = v * 16 + static_cast<unsigned int>(d);
    }
    // The reply holds the register's bytes in target order.
    *value = cur().ejtag_endian ? v : zor_ep_big2little(v);
    return true;
}

bool reg_write(int reg, unsigned int value)
{
    char buf[160] = {};
    const unsigned int shown = cur().ejtag_endian ? value : zor_ep_big2little(value);
    const int n = std::snprintf(buf, 32, "P%x=%08x", static_cast<unsigned int>(reg), shown);
    gdb_cmd req{};
    req.need_ack = 0;
    req.rec_buf = buf;
    req.rec_len = n;
    req.send_buf = buf + 64;
    if (!zor_ep_dbg_up_p(&req)) return false;
    return !(req.send_len > 0 && req.send_buf[0] == 'E');
}

void say_logged(const char* text)
{
    zor_ep_glb_puts(text);
}

int find_bp_entry(const unsigned int* used, const unsigned int* addr, unsigned int max,
                  unsigned int at, const gdb_cmd* req, const unsigned int* asid)
{
    if (req != nullptr &&
        ((req->get_tc && req->tc_num != 0) || (req->get_vpe && req->vpe_num != 0)))
        return -1;
    for (unsigned int i = 0; i < max && i < 15; ++i) {
        if (used[i] != 1 || addr[i] != at) continue;
        if (req != nullptr && req->get_asid && asid[i] != static_cast<unsigned int>(req->asid))
            continue;
        return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

BOOL zor_ep_dbg_mips_has(unsigned int cpu_type, unsigned int fact)
{
    for (const model_row& r : kModels)
        if (r.code == cpu_type) return (r.facts & fact) != 0;
    return FALSE;
}

const zor_ep_mips_prid_row* zor_ep_dbg_mips_prid_row(unsigned int masked_prid)
{
    for (const zor_ep_mips_prid_row& r : kPrid)
        if (r.prid == masked_prid) return &r;
    return nullptr;
}

int zor_ep_dbg_mips_get_cpu_type(short unused)
{
    (void)unused;
    zor_ep_conf& c = cur();
    // The handler leaves the PRId when it runs.
    zor_ep_probe_mips_polling_en();
    zor_ep_glb_sleep(200);
    unsigned int prid = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_PRID_WORD, &prid);
    const unsigned int masked = prid & 0xFF00u;
    const zor_ep_mips_prid_row* row = zor_ep_dbg_mips_prid_row(masked);
    if (row != nullptr) {
        c.cpu_type = row->code;
        zor_ep_glb_printf("%s detected , PRID = 0x%x. !\n", row->text, masked);
    } else {
        c.cpu_type = 0x9470;
        zor_ep_glb_printf(" not supported processor (check prid) ; PRID = 0x%x. !\n", masked);
        say_logged(" Use 9470 processor type for default.");
    }
    zor_ep_probe_mips_polling_disa();
    say_logged("Re-load the matched firmware now...");
    (void)zor_ep_probe_fmwr_init();
    (void)zor_ep_probe_rst_board();
    return zor_ep_probe_mips_2debug(0) ? 1 : 0;
}

BOOL zor_ep_dbg_mips_dmem(unsigned int addr, int length)
{
    const zor_ep_conf& c = cur();
    return data_window_hit(c.dmem_en, c.dmem_base, c.dmem_top, addr, length) ||
           data_window_hit(c.dmem1_en, c.dmem_base1, c.dmem_top1, addr, length);
}

BOOL zor_ep_dbg_mips_imem(unsigned int addr, int length)
{
    const zor_ep_conf& c = cur();
    return imem_window_hit(c.imem_en, c.imem_base, c.imem_top, addr, length) ||
           imem_window_hit(c.imem1_en, c.imem_base1, c.imem_top1, addr, length);
}

BOOL zor_ep_dbg_mips_l2mem(unsigned int addr, int length)
{
    const zor_ep_conf& c = cur();
    return data_window_hit(c.l2mem_en, c.l2mem_base, c.l2mem_top, addr, length);
}

int zor_ep_dbg_mips_mem_acc_mode(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_get_packet_len(req)) {
        zor_ep_glb_show(c.dbg_mes_show, "unsupported address or length access!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        return -1;
    }
    if (req->data_len == 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return -1;
    }
    if (c.dejagnu_test && !zor_ep_dbg_mips_dejagnu_constrain(req)) return -1;

    const unsigned int addr = static_cast<unsigned int>(req->addr_base);
    unsigned int t = zor_ep_dbg_mips_tlb_trans(addr);

    if (zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_TLB)) {
        if (t == addr && in_range(t, 0xFF200000u, 0xFF2FFFFFu) && c.normal_memory_mode)
            return c.all_dma ? 1 : 0;
        const bool mapped = addr < 0x80000000u || in_range(addr, 0xC0000000u, 0xFEFFFFFFu);
        if (t == addr && mapped && !c.smmu_enable) {
            if (!c.dma_control) {
                unsigned int phys = 0;
                if (zor_ep_dbg_tlb_rd(addr, &phys)) {
                    // Stands only if the access that follows does not answer.
                    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E0E);
                    t = phys;
                } else if (c.tlb_mapped_address_protect) {
                    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E0E);
                    if (c.dbg_mes_show) zor_ep_glb_puts("TLB miss !");
                    return -1;
                }
            }
            if (c.dma_sup && !c.dma_disable) req->addr_base = t;
        }
    } else if (zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_KUSEG_40) && t == addr &&
               addr <= 0x7FFFFFFFu) {
        req->addr_base = addr + 0x40000000u;
        t = addr + 0x40000000u;
    }

    if (!c.dma_sup || c.dma_disable) return 0;
    if (!zor_ep_dbg_mips_addr_vad(t)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return -1;
    }
    const unsigned long long now = req->addr_base;
    if (now == t) return (c.all_dma || c.cpu_type == 15 || c.dma_control) ? 1 : 0;
    if (in_range(now, 0x80000000u, 0xAFFFFFFFu) || !c.dma_control ||
        in_range(now, 0xB0000000u, 0xBFFFFFFFu)) {
        // EJTAG DMA does not reach the on-chip data memories.
        if (zor_ep_dbg_dmem(t, req->data_len) || zor_ep_dbg_l2mem(t, req->data_len)) return 0;
        req->addr_base = t;
        return 1;
    }
    if (c.all_dma) {
        req->addr_base = t;
        return 1;
    }
    return 0;
}

BOOL zor_ep_dbg_mips_is_smmu(void)
{
    zor_ep_conf& c = cur();
    if (!zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_SMMU_PROBE)) return 1;
    const BOOL shown = c.prompt_mes_show;
    c.prompt_mes_show = 0;
    auto done = [&](BOOL r) {
        cur().prompt_mes_show = shown;
        return r;
    };
    auto tlb = [&] {
        say_logged("The processor memory mapping management unit is TLB!");
        cur().smmu_enable = 0;
    };
    unsigned int wired = 0;
    if (!reg_read(kWiredReg, &wired)) return done(0);
    if (wired != 0) {
        tlb();
        return done(1);
    }
    if (!reg_write(kWiredReg, 2) || !reg_read(kWiredReg, &wired)) return done(0);
    if (wired != 0) {
        tlb();
        if (!reg_write(kWiredReg, 0)) return done(0);
    } else {
        say_logged("The processor memory mapping management unit is SMMU!");
        cur().smmu_enable = 1;
    }
    return done(1);
}

unsigned int zor_ep_dbg_mips_load_address_translation(unsigned int addr)
{
    if (addr < 0x10000000u) return addr | 0xA0000000u;
    if ((addr >> 20) == 0x1FCu) return addr - 0x60000000u;
    return addr;
}

BOOL zor_ep_dbg_mips_dejagnu_allowed(unsigned int a)
{
    const unsigned int b28 = a >> 28, b24 = a >> 24, b20 = a >> 20, b16 = a >> 16;
    if (a <= 0xFFFFu || a < 0x80000000u) return FALSE;
    if (b24 == 0x8D || b24 == 0x8E || b24 == 0x8F || (b24 >= 0x91 && b24 <= 0x9F) || b24 == 0xAF ||
        (b24 >= 0xF0 && b24 <= 0xFE))
        return FALSE;
    if (b28 == 0xC || b28 == 0xD || b28 == 0xE) return FALSE;
    if (b16 == 0xBFFF || b16 == 0xBF80) return FALSE;
    if (b20 == 0xFF1 || (b20 >= 0xFF5 && b20 <= 0xFFF)) return FALSE;
    return TRUE;
}

BOOL zor_ep_dbg_mips_dejagnu_constrain(gdb_cmd* req)
{
    if (!zor_ep_dbg_get_packet_len(req) ||
        !zor_ep_dbg_mips_dejagnu_allowed(static_cast<unsigned int>(req->addr_base))) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return FALSE;
    }
    return TRUE;
}

int zor_ep_dbg_mips_find_bp_entry_ib(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                     unsigned int addr, gdb_cmd* req, unsigned int unused)
{
    (void)unused;
    return find_bp_entry(bp_va, bp_addr, max, addr, req, cur().dsu_asid_ib);
}

int zor_ep_dbg_mips_find_bp_entry_db(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                     unsigned int addr, gdb_cmd* req, unsigned int unused)
{
    (void)unused;
    return find_bp_entry(bp_va, bp_addr, max, addr, req, cur().dsu_asid_db);
}

BOOL zor_ep_dbg_mips_is_halted(void)
{
    return 1;
}

int zor_ep_dbg_reg_table_9581(int reg)
{
    return reg;
}
