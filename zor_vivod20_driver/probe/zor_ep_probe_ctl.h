// Probe API, control part (included by zor_ep_probe.h): the block entries, the link opening
// and self-test, the FPGA version, the probe, JTAG, board, target and CPU resets, the
// DMA-register clear, the target-reset watch, the JTAG clock, the JTAG I/O voltage, the byte
// order, and the family-dependent entries that forward to the MIPS layer (or say that ARM has
// no such function). Everything works for the current slot (config[acc_num]).
#ifndef ZOR_EP_PROBE_CTL_H
#define ZOR_EP_PROBE_CTL_H

#include "zor_ep_pc_driver.h"

// ---- blocks, link ------------------------------------------------------------------------

// Builds a section from the arguments and hands it to zor_ep_probe_wr_addr_inc.
BOOL zor_ep_probe_rd_wr_mem_burst(unsigned int addr, unsigned int* buf, unsigned int count,
                                  BOOL write);
// The DFT controller's entry: forwards to zor_ep_probe_rd_wr_mem_burst.
BOOL zor_ep_probe_pc_dr_rd_wr_mem_burst(unsigned int addr, unsigned int* buf, unsigned int count,
                                        BOOL write);
// Block write, count word and command word in one transfer (zor_ep_pc_dr_wr_link_data).
BOOL zor_ep_probe_link_data_init(spp_sec_tp* sec, unsigned int addr, unsigned int value);
BOOL zor_ep_probe_pc_dr_init(void);
BOOL zor_ep_probe_pc_dr_mem_test(void);
// 0 when if_type is 2 (USB20) or 3 (ETHERNET), 1 for every other value.
BOOL zor_ep_probe_if_type(void);

// ---- probe and target control ---------------------------------------------------------------

// Reads register 19 (discarded), then 50; prints "ZOR Probe FPGA version : v%d.%d\n" and
// returns the register-50 byte.
unsigned char zor_ep_probe_fpga_ver(void);
// Probe reset: every TAP channel's registers cleared, the probe logic reset twice, the
// connection mode set. Nothing on the Ethernet link. 1.
BOOL zor_ep_probe_rst_probe(void);
// TRST pulse (500 ms, then `trst_delay_time` ms) when `rst_jtag_en` is 1. 1.
BOOL zor_ep_probe_rst_jtag(void);
// Target-board reset pulse. 1.
BOOL zor_ep_probe_rst_board(void);
// Target reset: bit 0 processor, bit 1 peripherals; through EJTAG register scans, or the 8051
// reset on an 8051 slot. 1.
BOOL zor_ep_probe_rst_target(unsigned int mask);
// Resets the current core through the processor reset installed with
// zor_ep_probe_set_rst_cpu_hook (the console's reset-processor command), or the 8051 reset.
BOOL zor_ep_probe_rst_cpu(void);
// The processor reset zor_ep_probe_rst_cpu runs; the program installs the console's. Without
// one the reset does nothing and succeeds.
typedef BOOL (*zor_ep_probe_rst_cpu_fn)(void);
void zor_ep_probe_set_rst_cpu_hook(zor_ep_probe_rst_cpu_fn fn);
// Registers 1, 16, 2, 3, 32 and 33 <- 0 in that order, straight through the dispatcher.
BOOL zor_ep_probe_clr_dma_reg(void);
// 1 when the target's reset input is released; 0 when it stays asserted for 100 polls of
// 10 ms (counted again after each latched reset event, at most 100 times).
BOOL zor_ep_probe_target_reset_unactive(void);
// Register 49 <- the divisor code; 209 <- 5 (RTCK) or 1; 209 read back; 10 ms. 1.
BOOL zor_ep_probe_set_tck(unsigned int code);
// Register 212 read, then the voltage code, 1000 ms, the code with bit 7 set. 1.
BOOL zor_ep_probe_set_vio(unsigned int code);
// Register 17 bit 5: clear for big-endian, set for little-endian transfers. 1.
BOOL zor_ep_probe_set_endian(BOOL big_endian);

// ---- family-dependent entries ---------------------------------------------------------------
// A MIPS slot gets the MIPS layer's operation; other slots the ARM message.
unsigned int zor_ep_probe_get_cpuid(void);
BOOL zor_ep_probe_test_dma(void);
BOOL zor_ep_probe_test_target_mem_conti(unsigned int offset);

// ---- waits ----------------------------------------------------------------------------------
// Every wait of the probe layers goes through zor_ep_probe_sleep, the driver's sleep; a test
// takes the time out of it with the platform layer's sleep hook (zor_ep_plat_set_sleep_hook).
void zor_ep_probe_sleep(unsigned int ms);

#endif
