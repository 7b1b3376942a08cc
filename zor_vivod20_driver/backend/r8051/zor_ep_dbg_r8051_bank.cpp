// The 8051 banked 1 KB transfers and the bank information.
#include "zor_ep_dbg_r8051_bank.h"

#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_global.h"

namespace {

enum : unsigned int {
    kMovADirect = 0xE5,
    kMovDirectImm = 0x75,
    kMovAImm = 0x74,
    kMovDptr = 0x90,
    kMovxAAtDptr = 0xE0,
    kMovxAtDptrA = 0xF0,
    kIncDptr = 0xA3,
    kSfrDpl = 0x82,
    kSfrDph = 0x83,
    kSfrPcon = 0x87,
    kSfrCodeBank = 0x94,
    kSfrXdataBank = 0x95,
};
constexpr unsigned int kPiece = 1024;

unsigned int clk()
{
    return config[acc_num].r8051_clkperen;
}

unsigned int byte_of(unsigned int r)
{
    return (r >> 24) & 0xFF;
}

BOOL piece(unsigned int addr, unsigned char* rd, const unsigned char* wr, unsigned int n,
           BOOL xdata)
{
    const zor_r8051_list l = zor_r8051_list_little(clk(), addr, xdata, wr, n);
    std::vector<unsigned int> r(n + 7, 0);
    unsigned int polls = 0;
    BOOL ok = zor_r8051_run_list(0x0000, l, 0x8000, r.data(), rd != nullptr ? n + 6 : 6, polls);
    if (rd != nullptr)
        for (unsigned int i = 0; i < n; ++i) rd[i] = static_cast<unsigned char>(byte_of(r[6 + i]));
    zor_r8051_list rest(clk());
    rest.inject(kMovAImm, byte_of(r[1]));
    rest.inject(kMovDptr, byte_of(r[2]), byte_of(r[3]));
    rest.inject(kMovDirectImm, xdata ? kSfrXdataBank : kSfrCodeBank, byte_of(r[4]));
    rest.inject(kMovDirectImm, kSfrPcon, byte_of(r[5]));
    rest.end((r[0] >> 21) & 0x7FF);
    ok &= zor_r8051_run_list(0x2740, rest, 0, nullptr, 0, polls);
    return ok;
}

BOOL little(unsigned int addr, unsigned char* rd, const unsigned char* wr, unsigned int count,
            BOOL xdata)
{
    BOOL all = 1;
    while (count > 0) {
        const unsigned int n = count < kPiece ? count : kPiece;
        all &= piece(addr, rd, wr, n, xdata);
        addr += n;
        if (rd != nullptr) rd += n;
        if (wr != nullptr) wr += n;
        count -= n;
    }
    return all;
}

}  // namespace

zor_r8051_list zor_r8051_list_little(unsigned int clk_bits, unsigned int addr, BOOL xdata,
                                     const unsigned char* data, unsigned int n)
{
    const unsigned int bank_reg = xdata ? kSfrXdataBank : kSfrCodeBank;
    zor_r8051_list l(clk_bits);
    (void)l.read(ZOR_R8051_SEQ_READ_CTRL);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    const unsigned int saved[] = {kSfrDph, kSfrDpl, bank_reg, kSfrPcon};
    for (unsigned int d : saved) {
        l.inject(kMovADirect, d);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    l.inject(kMovDirectImm, kSfrPcon, xdata ? 0x00 : 0x10);
    l.inject(kMovDptr, (addr >> 8) & 0xFF, addr & 0xFF);
    l.inject(kMovDirectImm, bank_reg, zor_r8051_bank_of(addr));
    for (unsigned int i = 0; i < n; ++i) {
        if (data == nullptr) {
            l.inject(kMovxAAtDptr);
            (void)l.read(ZOR_R8051_SEQ_READ_ACC);
        } else {
            l.inject(kMovAImm, data[i]);
            l.inject(kMovxAtDptrA);
        }
        l.inject(kIncDptr);
    }
    l.end();
    return l;
}

void zor_r8051_little_pieces(unsigned int addr, unsigned int count,
                             void (*fn)(void* ctx, unsigned int addr, unsigned int n), void* ctx)
{
    while (count > 0) {
        const unsigned int n = count < kPiece ? count : kPiece;
        fn(ctx, addr, n);
        addr += n;
        count -= n;
    }
}

BOOL zor_r8051xc2_read_code_memory_little(unsigned int addr, unsigned char* buf, unsigned int count)
{
    return little(addr, buf, nullptr, count, 0);
}
BOOL zor_r8051xc2_read_xdata_memory_little(unsigned int addr, unsigned char* buf,
                                           unsigned int count)
{
    return little(addr, buf, nullptr, count, 1);
}
BOOL zor_r8051xc2_write_code_memory_little(unsigned int addr, const unsigned char* data,
                                           unsigned int count)
{
    return little(addr, nullptr, data, count, 0);
}
BOOL zor_r8051xc2_write_xdata_memory_little(unsigned int addr, const unsigned char* data,
                                            unsigned int count)
{
    return little(addr, nullptr, data, count, 1);
}
BOOL zor_r8051xc2_read_code_memory_little_1K_bankinfo(unsigned int addr, unsigned char* buf,
                                                      unsigned int count)
{
    return piece(addr, buf, nullptr, count < kPiece ? count : kPiece, 0);
}
BOOL zor_r8051xc2_read_xdata_memory_little_1K_bankinfo(unsigned int addr, unsigned char* buf,
                                                       unsigned int count)
{
    return piece(addr, buf, nullptr, count < kPiece ? count : kPiece, 1);
}
BOOL zor_r8051xc2_write_code_memory_little_1K_bankinfo(unsigned int addr, const unsigned char* data,
                                                       unsigned int count)
{
    return piece(addr, nullptr, data, count < kPiece ? count : kPiece, 0);
}
BOOL zor_r8051xc2_write_xdata_memory_little_1K_bankinfo(unsigned int addr,
                                                        const unsigned char* data,
                                                        unsigned int count)
{
    return piece(addr, nullptr, data, count < kPiece ? count : kPiece, 1);
}

unsigned int zor_r8051_bankinfo_npc(unsigned int pc, unsigned int pagesel)
{
    unsigned int npc = 0xFF000000u + (pc & 0xFFFF);
    if ((pc & 0xFFFF) >= 0x8000) npc += ((pagesel + 0x80u) & 0xFF) * 0x10000u;
    return npc;
}

BOOL zor_r8051xc2_bankinfo(bankinfo_s* info)
{
    zor_r8051_list l(clk());
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    (void)l.read(ZOR_R8051_SEQ_READ_PC);
    l.inject(kMovADirect, kSfrCodeBank);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, kSfrXdataBank);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.end();
    unsigned int r[20] = {};
    unsigned int polls = 0;
    if (!zor_r8051_run_list(0x2760, l, 0x4760, r, 20, polls)) {
        zor_ep_glb_puts("Get bankinfo time out ");
        return 0;
    }
    const unsigned int a = byte_of(r[0]), pc = (r[1] >> 16) & 0xFFFF;
    const unsigned int cb = byte_of(r[2]), xb = byte_of(r[3]);
    zor_r8051_list rest(clk());
    rest.inject(kMovAImm, a);
    rest.end();
    polls = 0;
    if (!zor_r8051_run_list(0x2750, rest, 0, nullptr, 0, polls))
        zor_ep_glb_puts("Get pagesel restore acc time out ");
    info->acc = static_cast<uint8_t>(a);
    info->nPC = zor_r8051_bankinfo_npc(pc, cb);
    info->pagesel = static_cast<uint8_t>(cb);
    info->d_pagesel = static_cast<uint8_t>(xb);
    return 1;
}
