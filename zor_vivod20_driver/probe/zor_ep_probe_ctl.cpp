// Probe API, control part: resets, clock, voltage, byte order and the family-dependent entries.
#include "zor_ep_probe_ctl.h"

#include <cstring>

#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_usb.h"

namespace {

constexpr unsigned int kDmaRegs[] = {ZOR_EP_PREG_DMA1, ZOR_EP_PREG_DMA16, ZOR_EP_PREG_DMA2,
                                     ZOR_EP_PREG_DMA3, ZOR_EP_PREG_DMA32, ZOR_EP_PREG_DMA33};

// Control-register bits the target reset sets and clears.
constexpr unsigned int kPrRst = 0x10000;
constexpr unsigned int kPerRst = 0x100000;
constexpr unsigned int kRocc = 0x80000000u;

// EJTAG register scans of the target reset: DR writes and reads with update, IR-only writes.
void ejtag_write(unsigned int ir, unsigned int value)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.wr_buf1 = value;
    r.up_or_not = 1;
    r.data_ins = 1;
    r.write = 1;
    (void)zor_ep_probe_spp2ejtag(&r);
}

unsigned int ejtag_read(unsigned int ir)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.up_or_not = 1;
    r.data_ins = 1;
    (void)zor_ep_probe_spp2ejtag(&r);
    return r.wr_buf1;
}

void ejtag_ir(unsigned int ir)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.up_or_not = 1;
    r.write = 1;
    (void)zor_ep_probe_spp2ejtag(&r);
}

// The family-dependent entries' ARM answer: the message, and what printing it returned.
int arm_message(const char* text)
{
    zor_ep_glb_puts(text);
    return (int)std::strlen(text) + 1;
}

constexpr int kResetWatchPolls = 100;
constexpr int kResetWatchRestarts = 100;

}  // namespace

// ---- waits ----------------------------------------------------------------------------------

void zor_ep_probe_sleep(unsigned int ms)
{
    zor_ep_glb_sleep(ms);
}

// ---- blocks, batches, link ------------------------------------------------------------------

BOOL zor_ep_probe_rd_wr_mem_burst(unsigned int addr, unsigned int* buf, unsigned int count,
                                  BOOL write)
{
    spp_sec_tp sec = {addr, buf, count, write};
    return zor_ep_probe_wr_addr_inc(&sec);
}

BOOL zor_ep_probe_pc_dr_rd_wr_mem_burst(unsigned int addr, unsigned int* buf, unsigned int count,
                                        BOOL write)
{
    return zor_ep_probe_rd_wr_mem_burst(addr, buf, count, write);
}

BOOL zor_ep_probe_link_data_init(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    return zor_ep_pc_dr_wr_link_data(sec, addr, value);
}

BOOL zor_ep_probe_pc_dr_init(void)
{
    // The read replies of the dispatch layer reach probe memory through this layer.
    zor_ep_dbg_set_probe_mem(zor_ep_probe_read, zor_ep_probe_mem_wr_2);
    return zor_ep_pc_dr_init();
}

BOOL zor_ep_probe_pc_dr_mem_test(void)
{
    // The links run the self-tests of this layer.
    zor_ep_usb_set_mem_test(zor_ep_usb_mem_test);
    zor_ep_nic_set_mem_test(zor_ep_nic_mem_test);
    return zor_ep_pc_dr_mem_test();
}

BOOL zor_ep_probe_if_type(void)
{
    const int t = zor_ep_cur().if_type;
    return (t == ZOR_EP_IF_USB20 || t == ZOR_EP_IF_ETHERNET) ? 0 : 1;
}

// ---- probe and target control ---------------------------------------------------------------

unsigned char zor_ep_probe_fpga_ver(void)
{
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
    const unsigned char v = zor_ep_probe_rd_reg(ZOR_EP_PREG_FPGA_VER);
    zor_ep_glb_printf("ZOR Probe FPGA version : v%d.%d\n", v >> 4, v & 0x0F);
    return v;
}

BOOL zor_ep_probe_clr_dma_reg(void)
{
    for (unsigned int r : kDmaRegs) (void)zor_ep_pc_dr_set_reg(r, 0);
    return 1;
}

BOOL zor_ep_probe_rst_probe(void)
{
    if (zor_ep_cur().if_type == ZOR_EP_IF_ETHERNET) return 1;
    for (unsigned int ch = 0; ch < 4; ++ch) {
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, ch);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, 0);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CMD_CTL2, 0);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, 0);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_TAP_NUM, 16);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PULSE5);
        (void)zor_ep_pc_dr_set_reg(ZOR_EP_PREG_RST, 0);
        (void)zor_ep_probe_clr_dma_reg();
    }
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, 0);
    for (int pulse = 0; pulse < 2; ++pulse) {
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PROBE);
        zor_ep_probe_sleep(10);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, 0);
    }
    (void)zor_ep_pc_dr_set_conn_mode();
    return 1;
}

BOOL zor_ep_probe_rst_jtag(void)
{
    if (!zor_ep_cur().rst_jtag_en) return 1;
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_TRST);
    zor_ep_probe_sleep(500);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, 0);
    zor_ep_probe_sleep(zor_ep_cur().trst_delay_time);
    return 1;
}

BOOL zor_ep_probe_rst_board(void)
{
    zor_ep_glb_puts("Reset Board!");
    zor_ep_probe_mips_polling_disa();
    if (zor_ep_cur().reset_trig_imm) (void)zor_ep_probe_mips_fast_trig(1, 1);
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, ZOR_EP_PRACC_CTL_BOARD_RST);
    zor_ep_probe_sleep(500);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, 0);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PULSE5);
    zor_ep_probe_sleep(20);
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_RST, 0);
    zor_ep_probe_sleep((unsigned int)zor_ep_cur().delay_after_reset);
    return 1;
}

BOOL zor_ep_probe_rst_target(unsigned int mask)
{
    zor_ep_glb_puts("Reset Target!");
    if (zor_ep_cur().is_mips) zor_ep_probe_mips_polling_disa();
    (void)zor_ep_probe_clr_dma_reg();
    if (zor_ep_cur().is_8051) {
        zor_ep_probe_rst_8051_target();
        return 1;
    }
    if ((unsigned int)zor_ep_cur().ejtag_ver < 0x20000000u) {
        ejtag_write(EJTAG_ADDRESS_IR, ZOR_EP_PROBE_MEM_BASE);
        ejtag_write(EJTAG_CONTROL_IR, 0x802CA000u);
        unsigned int v = 0x802CA000u;
        if (mask & 1) v |= kPrRst;
        if (mask & 2) v |= kPerRst;
        ejtag_write(EJTAG_CONTROL_IR, v);
        zor_ep_probe_sleep(10);
        (void)ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, 0x802C8000u);
        (void)ejtag_read(EJTAG_CONTROL_IR);
        (void)ejtag_read(EJTAG_ADDRESS_IR);
        zor_ep_probe_sleep(300);
    } else {
        (void)ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, 0xC000);
        ejtag_ir(EJTAG_BOOT_IR);
        if (ejtag_read(EJTAG_CONTROL_IR) & kRocc) (void)ejtag_read(EJTAG_CONTROL_IR);
        ejtag_write(EJTAG_CONTROL_IR, 0x1D000);
        zor_ep_probe_sleep(200);
        unsigned int ctl = 0;
        for (int pass = 0; pass < 10; ++pass) {
            (void)ejtag_read(EJTAG_ADDRESS_IR);
            ctl = ejtag_read(EJTAG_CONTROL_IR);
            if (!(ctl & kPrRst)) break;
        }
        if (ctl & kPrRst) zor_ep_glb_puts("EJTAG (v2.6 or later) soft reset failed!");
        ejtag_write(EJTAG_CONTROL_IR, ctl & ~(kPrRst | kPerRst));
        zor_ep_glb_printf("EJTAG26 Address register : 0x%x!\n", ejtag_read(EJTAG_ADDRESS_IR));
        ejtag_ir(NORMALBOOT_IR);
    }
    if ((mask & 2) && !(mask & 1)) return 1;  // peripherals only: the core's state stays
    zor_ep_conf& c = zor_ep_cur();
    c.run = (c.cpu_type == 15 || c.dma_control) ? 0 : 1;
    return 1;
}

namespace {
zor_ep_probe_rst_cpu_fn g_rst_cpu = nullptr;
}  // namespace

void zor_ep_probe_set_rst_cpu_hook(zor_ep_probe_rst_cpu_fn fn)
{
    g_rst_cpu = fn;
}

BOOL zor_ep_probe_rst_cpu(void)
{
    if (zor_ep_cur().is_8051) {
        zor_ep_probe_rst_8051_target();
        return 1;
    }
    const BOOL keep = zor_ep_cur().rst_halt_arm_en;
    if (zor_ep_cur().is_mips)
        zor_ep_probe_mips_polling_disa();
    else
        zor_ep_cur().rst_halt_arm_en = 1;
    zor_ep_cur().init_times = 0;
    const BOOL r = g_rst_cpu != nullptr ? g_rst_cpu() : TRUE;
    zor_ep_cur().rst_halt_arm_en = keep;
    return r;
}

BOOL zor_ep_probe_target_reset_unactive(void)
{
    if (zor_ep_cur().rst_input_mask) return 1;
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
    int polls = 0, restarts = 0;
    while (true) {
        ++polls;
        if (zor_ep_probe_rd_reg(ZOR_EP_PREG_RST) & ZOR_EP_RST_RELEASED) return 1;
        const unsigned char latch = zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_CTL);
        if (latch & ZOR_EP_PRACC_CTL_BOARD_RST) {
            // A latched reset event: clear it and count afresh, this poll being the first.
            (void)zor_ep_probe_set_reg(ZOR_EP_PREG_PRACC_CTL, latch & ~ZOR_EP_PRACC_CTL_BOARD_RST);
            polls = 1;
            // A latch that cannot be cleared would restart the count for ever.
            if (++restarts > kResetWatchRestarts) return 0;
        } else {
            zor_ep_probe_sleep(10);
        }
        if (polls >= kResetWatchPolls) return 0;
    }
}

BOOL zor_ep_probe_set_tck(unsigned int code)
{
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_TCK_CLK, code & 0xFF);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL,
                               zor_ep_cur().rtck_en ? ZOR_EP_CLK_CTL_RTCK : ZOR_EP_CLK_CTL_ON);
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_CLK_CTL);
    zor_ep_probe_sleep(10);
    return 1;
}

BOOL zor_ep_probe_set_vio(unsigned int code)
{
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_VIO);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_VIO, code & 0xFF);
    zor_ep_probe_sleep(1000);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_VIO, (code | ZOR_EP_VIO_APPLY) & 0xFF);
    return 1;
}

BOOL zor_ep_probe_set_endian(BOOL big_endian)
{
    const unsigned char v = zor_ep_probe_rd_reg(ZOR_EP_PREG_EJTAG26);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_EJTAG26, big_endian ? (v & ~ZOR_EP_EJTAG26_LITTLE)
                                                               : (v | ZOR_EP_EJTAG26_LITTLE));
    return 1;
}

// ---- family-dependent entries ---------------------------------------------------------------

unsigned int zor_ep_probe_get_cpuid(void)
{
    if (zor_ep_cur().is_mips) return zor_ep_probe_mips_get_cpuid();
    return (unsigned int)arm_message("Automatically CPUID check for ARM not supported till now !");
}

BOOL zor_ep_probe_test_dma(void)
{
    if (zor_ep_cur().is_mips) return zor_ep_probe_mips_test_dma();
    return arm_message("Test for ARM has no DMA mode !");
}

BOOL zor_ep_probe_test_target_mem_conti(unsigned int offset)
{
    if (zor_ep_cur().is_mips) return zor_ep_probe_mips_test_target_mem_conti((int)offset);
    return arm_message("Probe don't support target mem continue test(for ARM) till now!");
}
