// The 8051 register set and the program-memory-write detection.
#include "zor_ep_dbg_r8051_regs.h"

#include "zor_ep_8051_link.h"
#include "zor_ep_conf.h"
#include "zor_ep_global.h"

RG51 REG51 = {};
BOOL PMWimplemented = 0;

namespace {

enum : unsigned int {
    kMovADirect = 0xE5,
    kMovDirectImm = 0x75,
    kMovAImm = 0x74,
    kMovARn = 0xE8,
    kMovRnImm = 0x78,
    kSfrSp = 0x81,
    kSfrDpl = 0x82,
    kSfrDph = 0x83,
    kSfrPcon = 0x87,
    kSfrCodeBank = 0x94,
    kSfrXdataBank = 0x95,
    kSfrPsw = 0xD0,
    kSfrB = 0xF0,
};

unsigned int clk()
{
    return config[acc_num].r8051_clkperen;
}

unsigned char byte_of(unsigned int r)
{
    return static_cast<unsigned char>(r >> 24);
}

BOOL run_restore(unsigned int list, const zor_r8051_list& l)
{
    unsigned int polls = 0;
    return zor_r8051_run_list(list, l, 0, nullptr, 0, polls);
}

// The console's bank view of the registers follows every read and write.
void sync_cache(const RG51& r)
{
    zor_ep_parse_8051_bank_regs& c = zor_ep_parse_8051_regs();
    c.pagesel = r.pagesel;
    c.d_pagesel = r.d_pagesel;
    c.nPC = static_cast<unsigned int>(r.nPC);
}

}  // namespace

zor_r8051_list zor_r8051_list_get_regs(unsigned int clk_bits)
{
    zor_r8051_list l(clk_bits);
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_PC);
    (void)l.read(ZOR_R8051_SEQ_READ_CTRL);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    for (unsigned int d : {kSfrPsw, kSfrB, kSfrDph, kSfrDpl}) {
        l.inject(kMovADirect, d);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    for (unsigned int n = 0; n < 8; ++n) {
        l.inject(kMovARn + n);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    for (unsigned int d : {kSfrSp, kSfrCodeBank, kSfrXdataBank}) {
        l.inject(kMovADirect, d);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_set_regs(unsigned int clk_bits, const RG51& r)
{
    zor_r8051_list l(clk_bits);
    for (unsigned int n = 0; n < 8; ++n) l.inject(kMovRnImm + n, r.Rn[n]);
    l.inject(kMovAImm, r.acc);
    l.inject(kMovDirectImm, kSfrB, r.b);
    l.inject(kMovDirectImm, kSfrSp, r.sp);
    l.inject(kMovDirectImm, kSfrDpl, r.dpl);
    l.inject(kMovDirectImm, kSfrDph, r.dph);
    l.inject(kMovDirectImm, kSfrCodeBank, r.pagesel);
    l.inject(kMovDirectImm, kSfrXdataBank, r.d_pagesel);
    l.inject(kMovDirectImm, kSfrPsw, r.psw);
    l.end();
    return l;
}

unsigned int zor_r8051_regs_npc(unsigned int pc, unsigned int pagesel)
{
    unsigned int npc = 0xFF000000u + (pc & 0xFFFF);
    if ((pc & 0xFFFF) >= 0x8000 && pagesel != 0) npc += ((pagesel + 0x80u) & 0xFF) * 0x10000u;
    return npc;
}

void zor_ep_r8051xc2_GetRegs(RG51* regs)
{
    unsigned int r[20] = {};
    unsigned int polls = 0;
    (void)zor_r8051_run_list(0x2680, zor_r8051_list_get_regs(clk()), 0x4680, r, 20, polls);
    regs->ocdsctrl = static_cast<uint16_t>((r[1] >> 21) & 0x7FF);
    regs->acc = byte_of(r[2]);
    regs->psw = byte_of(r[3]);
    regs->b = byte_of(r[4]);
    regs->dph = byte_of(r[5]);
    regs->dpl = byte_of(r[6]);
    for (unsigned int n = 0; n < 8; ++n) regs->Rn[n] = byte_of(r[7 + n]);
    regs->sp = byte_of(r[15]);
    regs->pagesel = byte_of(r[16]);
    regs->d_pagesel = byte_of(r[17]);
    regs->nPC = zor_r8051_regs_npc(r[0] >> 16, regs->pagesel);
    zor_r8051_list rest(clk());
    rest.inject(kMovAImm, regs->acc);
    rest.end();
    (void)run_restore(0x2740, rest);
    sync_cache(*regs);
}

void zor_ep_r8051xc2_SetRegs(const RG51* regs)
{
    unsigned int polls = 0;
    if (!zor_r8051_run_list(0x2800, zor_r8051_list_set_regs(clk(), *regs), 0, nullptr, 0, polls))
        zor_ep_glb_puts("Probe Set regs time out!");
    sync_cache(*regs);
}

int zor_r8051xc2_pmw_implemented_detection(void)
{
    zor_r8051_list l(clk());
    (void)l.read(ZOR_R8051_SEQ_READ_CTRL);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, kSfrPcon);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovDirectImm, kSfrPcon, 0x10);
    l.inject(kMovADirect, kSfrPcon);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.end();
    unsigned int r[6] = {};
    unsigned int polls = 0;
    (void)zor_r8051_run_list(0x0000, l, 0x0400, r, 4, polls);
    zor_r8051_list rest(clk());
    rest.inject(kMovAImm, byte_of(r[1]));
    rest.inject(kMovDirectImm, kSfrPcon, byte_of(r[2]));
    rest.end((r[0] >> 21) & 0x7FF);
    (void)run_restore(0x1000, rest);
    return (r[3] & (1u << 28)) ? 1 : 0;
}
