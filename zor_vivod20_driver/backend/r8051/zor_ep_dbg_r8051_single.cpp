// The 8051 single-exchange memory paths and the main-flash erase.
#include "zor_ep_dbg_r8051_single.h"

#include <cstring>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_global.h"

namespace {

enum : unsigned char {
    kMovDptr = 0x90,
    kMovDirectImm = 0x75,
    kMovADirect = 0xE5,
    kMovAImm = 0x74,
    kMovR0Imm = 0x78,
    kMovAtR0Imm = 0x76,
    kMovAAtR0 = 0xE6,
    kXchADirect = 0xC5,
    kXchAR0 = 0xC8,
    kSfrDpl = 0x82,
    kSfrDph = 0x83,
    kSfrFlash = 0x8F,
};

unsigned int clk()
{
    return config[acc_num].r8051_clkperen;
}

void inject(unsigned int op, unsigned int a, unsigned int b, unsigned int extra)
{
    (void)zor_r8051xc2_execute_instruction_with_readvalue(
        static_cast<unsigned char>(op), static_cast<unsigned char>(a),
        static_cast<unsigned char>(b), static_cast<unsigned char>(extra));
}

unsigned int acc()
{
    return zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSACC, 0, 8, 1) & 0xFF;
}

// `ocdsctrl`'s low byte, the extra bits of the injections that follow.
unsigned int extra_bits()
{
    zor_ep_probe_r8051xc2_enable_NRR();
    return zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 11, 1) & 0xFF;
}

void stop()
{
    (void)zor_r8051xc2_target_stop_running(0);
}

// How many of n bytes from addr lie in [lo, hi].
unsigned int within(unsigned int addr, unsigned int n, unsigned int lo, unsigned int hi)
{
    if (addr < lo || addr > hi) return 0;
    return n < hi + 1 - addr ? n : hi + 1 - addr;
}

struct SavedA {
    unsigned int extra, a;
};

SavedA save_a()
{
    SavedA s{};
    s.extra = extra_bits();
    s.a = acc();
    return s;
}

// Code or xdata through the memory-access register with A and DPTR kept.
BOOL memacc_kept(unsigned int off, unsigned char* rd, const unsigned char* wr, unsigned int n,
                 unsigned int mac)
{
    off &= 0xFFFF;
    if (n > 0x10000u - off) n = 0x10000u - off;
    const SavedA s = save_a();
    inject(kXchADirect, kSfrDpl, 0, s.extra);
    const unsigned int dpl = acc();
    inject(kXchADirect, kSfrDph, 0, s.extra);
    const unsigned int dph = acc();
    inject(kMovDptr, off >> 8, off, s.extra);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, mac);
    zor_ep_probe_r8051xc2_write_IR_scan_MEMACC();
    for (unsigned int i = 0; i < n; ++i) {
        if (rd != nullptr)
            rd[i] = static_cast<unsigned char>(zor_ep_probe_r8051xc2_read_OCDSMEMACC());
        else
            zor_ep_probe_r8051xc2_write_OCDSMEMACC(wr[i]);
    }
    stop();
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
    zor_ep_probe_r8051xc2_enable_NRR();
    inject(kMovAImm, s.a, 0, s.extra);
    inject(kMovDptr, dph, dpl, s.extra);
    stop();
    return 1;
}

BOOL direct_write(unsigned int addr, const unsigned char* data, unsigned int n)
{
    const unsigned int extra = extra_bits();
    for (unsigned int i = 0; i < n; ++i) inject(kMovDirectImm, addr + i, data[i], extra);
    stop();
    return 1;
}

BOOL direct_read(unsigned int addr, unsigned char* buf, unsigned int n)
{
    const SavedA s = save_a();
    for (unsigned int i = 0; i < n; ++i) {
        inject(kMovADirect, addr + i, 0, s.extra);
        buf[i] = static_cast<unsigned char>(acc());
    }
    inject(kMovAImm, s.a, 0, s.extra);
    stop();
    return 1;
}

// The upper 128 bytes through R0, A and R0 kept.
BOOL high(unsigned int addr, unsigned char* rd, const unsigned char* wr, unsigned int n)
{
    const SavedA s = save_a();
    inject(kXchAR0, 0, 0, s.extra);
    const unsigned int r0 = acc();
    for (unsigned int i = 0; i < n; ++i) {
        inject(kMovR0Imm, addr + i, 0, s.extra);
        if (rd != nullptr) {
            inject(kMovAAtR0, 0, 0, s.extra);
            rd[i] = static_cast<unsigned char>(acc());
        } else {
            inject(kMovAtR0Imm, wr[i], 0, s.extra);
        }
    }
    inject(kMovAImm, s.a, 0, s.extra);
    inject(kMovR0Imm, r0, 0, s.extra);
    stop();
    return 1;
}

}  // namespace

BOOL zor_r8051xc2_write_code_memory(unsigned int off, const unsigned char* data, unsigned int n)
{
    off &= 0xFFFF;
    if (n > 0x10000u - off) n = 0x10000u - off;
    zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_CODE_WR,
                                               11, 0);
    inject(kMovDptr, off >> 8, off, clk() | ZOR_R8051_CTRL_HALT);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_CODE_WR);
    zor_ep_probe_r8051xc2_write_IR_scan_MEMACC();
    for (unsigned int i = 0; i < n; ++i) zor_ep_probe_r8051xc2_write_OCDSMEMACC(data[i]);
    stop();
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
    stop();
    return 1;
}

BOOL zor_r8051xc2_write_external_data_memory(unsigned int off, const unsigned char* data,
                                             unsigned int n)
{
    return memacc_kept(off, nullptr, data, n, ZOR_R8051_MAC_XDATA_WR);
}

BOOL zor_r8051xc2_read_code_memory(unsigned int off, unsigned char* buf, unsigned int n)
{
    std::memset(buf, 0, n);
    return memacc_kept(off, buf, nullptr, n, ZOR_R8051_MAC_CODE_RD);
}

BOOL zor_r8051xc2_read_external_data_memory(unsigned int off, unsigned char* buf, unsigned int n)
{
    std::memset(buf, 0, n);
    return memacc_kept(off, buf, nullptr, n, ZOR_R8051_MAC_XDATA_RD);
}

BOOL zor_r8051xc2_write_sfr_register_block(unsigned int addr, const unsigned char* data,
                                           unsigned int n)
{
    return direct_write(addr, data, within(addr, n, 0x80, 0xFF));
}

BOOL zor_r8051xc2_write_internal_low_128_bytes_data_memory(unsigned int addr,
                                                           const unsigned char* data,
                                                           unsigned int n)
{
    return direct_write(addr, data, within(addr, n, 0x00, 0x7F));
}

BOOL zor_r8051xc2_write_internal_data_memory(unsigned int addr, const unsigned char* data,
                                             unsigned int n)
{
    if (addr < 0x80) return zor_r8051xc2_write_internal_low_128_bytes_data_memory(addr, data, n);
    return high(addr, nullptr, data, within(addr, n, 0x80, 0xFF));
}

BOOL zor_r8051xc2_read_internal_low_128_bytes_data_memory(unsigned int addr, unsigned char* buf,
                                                          unsigned int n)
{
    std::memset(buf, 0, n);
    return direct_read(addr, buf, within(addr, n, 0x00, 0x7F));
}

BOOL zor_r8051xc2_read_sfr_register_block(unsigned int addr, unsigned char* buf, unsigned int n)
{
    std::memset(buf, 0, n);
    return direct_read(addr, buf, within(addr, n, 0x80, 0xFF));
}

BOOL zor_r8051xc2_read_internal_data_memory(unsigned int addr, unsigned char* buf, unsigned int n)
{
    if (addr < 0x80) return zor_r8051xc2_read_internal_low_128_bytes_data_memory(addr, buf, n);
    std::memset(buf, 0, n);
    return high(addr, buf, nullptr, within(addr, n, 0x80, 0xFF));
}

BOOL zor_r8051xc2_erase_main_flash(void)
{
    stop();
    zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_r8051xc2_execute_instruction(kMovDirectImm, kSfrFlash, 2);
    const unsigned char one = 1;
    (void)zor_r8051xc2_write_code_memory(1, &one, 1);
    BOOL done = 0;
    for (unsigned int i = 0; i < ZOR_R8051_ERASE_POLLS && !done; ++i) {
        zor_ep_probe_r8051xc2_enable_NRR();
        (void)zor_r8051xc2_execute_instruction(kMovADirect, kSfrFlash, 0);
        done = (acc() & 0x04) != 0;
    }
    zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_HALT, 11,
                                               0);
    if (!done) zor_ep_glb_puts("Main flash erase time out!");
    return done;
}
