// The probe's 8051 sequencer: list builders and the list runner.
#include "zor_ep_dbg_r8051_seq.h"

#include "zor_ep_conf.h"
#include "zor_ep_usb.h"

namespace {

enum : unsigned int {
    kRegCmd = 1,
    kRegResLo = 4,
    kRegResHi = 5,
    kRegListLo = 8,
    kRegListHi = 9,
    kRegStatus = 12,
    kRegSeq = 16,
};
constexpr unsigned int kPolls = 60000;

enum : unsigned int {
    kMovADirect = 0xE5,
    kMovDirectImm = 0x75,
    kMovAImm = 0x74,
    kMovR0Imm = 0x78,
    kMovAAtR0 = 0xE6,
    kMovAtR0Imm = 0x76,
    kXchAR0 = 0xC8,
    kMovDptr = 0x90,
    kSfrPsw = 0xD0,
    kSfrDpl = 0x82,
    kSfrDph = 0x83,
    kSfrCodeBank = 0x94,
    kSfrXdataBank = 0x95,
};

}  // namespace

zor_r8051_list zor_r8051_list_sfr_read(unsigned int clk)
{
    zor_r8051_list l(clk);
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, kSfrPsw);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    for (unsigned int i = 0; i < 128; ++i) {
        l.inject(kMovADirect, 0x80 + i);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_low_read(unsigned int clk)
{
    zor_r8051_list l(clk);
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    for (unsigned int d = 0; d < 0x80; ++d) {
        l.inject(kMovADirect, d);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_high_read(unsigned int clk)
{
    zor_r8051_list l(clk);
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kXchAR0);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    for (unsigned int i = 0; i < 128; ++i) {
        l.inject(kMovR0Imm, 0x80 + i);
        l.inject(kMovAAtR0);
        (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    }
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_direct_write(unsigned int clk, unsigned int addr,
                                           const unsigned char* data, unsigned int n)
{
    zor_r8051_list l(clk);
    l.lead();
    for (unsigned int i = 0; i < n; ++i) l.inject(kMovDirectImm, (addr + i) & 0xFF, data[i]);
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_high_write(unsigned int clk, unsigned int addr,
                                         const unsigned char* data, unsigned int n)
{
    zor_r8051_list l(clk);
    l.lead();
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kXchAR0);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    for (unsigned int i = 0; i < n; ++i) {
        l.inject(kMovR0Imm, (addr + i) & 0xFF);
        l.inject(kMovAtR0Imm, data[i]);
    }
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_block_setup(unsigned int clk, unsigned int ext_addr, BOOL xdata)
{
    const unsigned int bank_reg = xdata ? kSfrXdataBank : kSfrCodeBank;
    zor_r8051_list l(clk);
    (void)l.read(ZOR_R8051_SEQ_READ_CTRL);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, kSfrDph);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, kSfrDpl);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovADirect, bank_reg);
    (void)l.read(ZOR_R8051_SEQ_READ_ACC);
    l.inject(kMovDirectImm, bank_reg, zor_r8051_bank_of(ext_addr));
    l.inject(kMovDptr, (ext_addr >> 8) & 0xFF, ext_addr & 0xFF);
    l.end();
    return l;
}

zor_r8051_list zor_r8051_list_block_restore(unsigned int clk, unsigned int acc, unsigned int dph,
                                            unsigned int dpl, BOOL xdata, unsigned int bank,
                                            unsigned int ctrl)
{
    zor_r8051_list l(clk);
    l.w.push_back(ZOR_R8051_SEQ_MAC_OFF);
    l.inject(kMovAImm, acc);
    l.inject(kMovDptr, dph, dpl);
    l.inject(kMovDirectImm, xdata ? kSfrXdataBank : kSfrCodeBank, bank);
    l.end(ctrl);
    return l;
}

unsigned int zor_ep_pc_dr_mem_pc_to_probe(unsigned int loc, const unsigned char* data,
                                          unsigned int count)
{
    const unsigned int nwords = (count + 3) / 4;
    std::vector<unsigned int> words(nwords, 0);
    for (unsigned int i = 0; i < count; ++i)
        words[i / 4] |= static_cast<unsigned int>(data[i]) << (8 * (i % 4));
    spp_sec_tp sec = {loc & 0xFFFF, words.data(), nwords, 1};
    if (nwords > 0) (void)CH341EPPCombinationWrite(20, &sec);
    return nwords;
}

BOOL zor_ep_pc_dr_mem_probe_to_pc(unsigned int loc, unsigned int* words, unsigned int nwords)
{
    if (nwords == 0) return 1;
    spp_sec_tp sec = {loc & 0xFFFF, words, nwords, 0};
    return CH341EPPCombinationRead(26, &sec);
}

BOOL zor_r8051_run_list(unsigned int list_addr, const zor_r8051_list& list, unsigned int res_addr,
                        unsigned int* res, unsigned int nres, unsigned int& polls, BOOL block_stop)
{
    const zor_ep_conf& c = config[acc_num];
    (void)zor_ep_usb_wr_reg(kRegListLo, list_addr & 0xFF);
    (void)zor_ep_usb_wr_reg(kRegListHi, (list_addr >> 8) & 0xFF);
    if (list.reads > 0) {
        (void)zor_ep_usb_wr_reg(kRegResLo, res_addr & 0xFF);
        (void)zor_ep_usb_wr_reg(kRegResHi, (res_addr >> 8) & 0xFF);
    }
    std::vector<unsigned char> bytes(list.w.size() * 4);
    for (size_t i = 0; i < list.w.size(); ++i)
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<unsigned char>(list.w[i] >> (8 * k));
    (void)zor_ep_pc_dr_mem_pc_to_probe(list_addr, bytes.data(),
                                       static_cast<unsigned int>(bytes.size()));
    (void)zor_ep_usb_wr_reg(kRegSeq, 0x40);
    if (c.fpga_ver > 32) (void)zor_ep_usb_wr_reg(kRegCmd, 1);
    BOOL done = 0;
    while (polls < kPolls) {
        ++polls;
        const unsigned char st = zor_ep_usb_rd_reg(kRegStatus);
        if (st & 0x80) break;  // abort
        if (st & 1) {
            done = 1;
            break;
        }
    }
    if (block_stop) {
        zor_ep_pc_dr_tp b{};
        b.addr[0] = kRegSeq;
        b.addr[1] = kRegCmd;
        b.size = b.index = 2;
        b.write = 1;
        (void)CH341EPPCombinationWriteAll(&b);
    } else {
        if (c.fpga_ver > 32) (void)zor_ep_usb_wr_reg(kRegCmd, 0);
        (void)zor_ep_usb_wr_reg(kRegSeq, 0);
    }
    if (nres > 0) (void)zor_ep_pc_dr_mem_probe_to_pc(res_addr, res, nres);
    return done;
}
