// ARM MEM-AP memory through the probe's DAP engine: the current access port, the TAR block
// arithmetic and byte-order helpers, the single-word operations (engine mode 3) with their
// [AP_LOG] lines, the AHB-AP bursts (engine mode 9) with staging and block cuts, the AP-select
// bursts, the M-profile register read-all (engine mode 13) and the direct CSW/TAR/DRW buffer
// transfers. Everything works on the slot that `acc_num` names.
#ifndef ZOR_EP_PROBE_ARM_AP_MEM_H
#define ZOR_EP_PROBE_ARM_AP_MEM_H

#include "zor_ep_platform.h"

#define ZOR_EP_DAP_MODE_MEM_WORD 3  // register 54: one MEM-AP word
#define ZOR_EP_DAP_MODE_AHB 9       // register 54: AHB-AP burst
#define ZOR_EP_DAP_MODE_READ_ALL 13
#define ZOR_EP_ARM_WINDOW 0xFF20A000u  // the engine's result window in probe memory
#define ZOR_EP_ARM_MEM_WORD_POLLS 3750
#define ZOR_EP_ARM_BURST_POLLS 60000

// ---- current access port and small operations ----------------------------------------------
// Makes ap_num the current AP (arm_ap_cur_num, arm_dp_apsel and arm_ap_cur_reg_num); nothing
// changes when it already is. No probe traffic. 1.
BOOL zor_ep_probe_arm_ap_sel(unsigned int ap_num, unsigned int reg_num);
// Words from `address` to the next boundary of a TAR auto-increment range of the given size.
unsigned int max_tar_block_size(unsigned int tar_autoincr_block, unsigned int address);
unsigned int le_to_h_u32(const unsigned char* buf);
unsigned int be_to_h_u32(const unsigned char* buf);
unsigned int target_buffer_get_u32(const unsigned char* buffer);  // the target's byte order
// arm_ap_wp_pc = addr corrected by the core state (ARM 8, Thumb and ThumbEE 4).
void zor_ep_probe_arm_ap_mem_report_wfar(int core_state, unsigned int addr);
// The component identification bytes of a CoreSight block (0xB1, 0x05, class nibble, 0x0D).
bool zor_ep_probe_arm_ap_mem_is_dap_cid_ok(unsigned int cid3, unsigned int cid2, unsigned int cid1,
                                           unsigned int cid0);

// ---- single words through any MEM-AP (engine mode 3) ---------------------------------------
// One word at addr through AP ap_num: rd_wr 1 writes buf[0], 0 reads into buf[0]. `size` is
// not used. 0 on an engine error or a time-out.
BOOL zor_ep_probe_arm_ap_mem_rd_wr_32_jtag(unsigned int ap_num, unsigned int addr,
                                           unsigned int* buf, unsigned int size, BOOL rd_wr);
BOOL zor_ep_probe_arm_ap_mem_rd_wr_32(unsigned int ap_num, unsigned int addr, unsigned int* buf,
                                      unsigned int size, BOOL rd_wr);
// n words at consecutive addresses, one access each (a count of 0 moves nothing). The write
// writes all n and combines the results; the read stops at the first failure. With SHOW_AP_LOG
// one [AP_LOG] line per call (the start address and the first word).
BOOL zor_ep_probe_arm_ap_mem_wr_32(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n);
BOOL zor_ep_probe_arm_ap_mem_rd_32(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n);
// Halfwords and bytes, one per 32-bit element, with CSW set to the size before and back to
// word size after; stop at the first failure ("Failed to access AP register!").
BOOL zor_ep_probe_arm_ap_mem_wr_16(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n);
BOOL zor_ep_probe_arm_ap_mem_rd_16(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                   unsigned int n);
BOOL zor_ep_probe_arm_ap_mem_wr_8(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                  unsigned int n);
BOOL zor_ep_probe_arm_ap_mem_rd_8(unsigned int ap_num, unsigned int addr, unsigned int* value,
                                  unsigned int n);

// ---- AHB-AP bursts (engine mode 9) ---------------------------------------------------------
// Reads `count` elements of `size` bytes (1, 2 or 4) at `address` through the current AP, one
// element per buffer word as the bus lanes hold it; a word read at an unaligned address
// delivers `count` words from the one that holds the address. A failed block prints "Read
// memory error,Base addr:..." and ends the program unless ERROR_NO_EXIT.
BOOL zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory_jtag(unsigned int address, unsigned int size,
                                                           unsigned int count,
                                                           unsigned int* data_buf);
BOOL zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(unsigned int address, unsigned int size,
                                                      unsigned int count, unsigned int* data_buf);
// One write command of at most one TAR block through AP dbg_ap_num.
BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core_jtag(unsigned int dbg_ap_num,
                                                                 unsigned int address,
                                                                 unsigned int size,
                                                                 unsigned int count,
                                                                 unsigned int* data_buf);
BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory_core(unsigned int dbg_ap_num,
                                                            unsigned int address, unsigned int size,
                                                            unsigned int count,
                                                            unsigned int* data_buf);
// Stages the elements and writes them in blocks that never cross an arm_block_size boundary;
// on an ARMv8 core the range is then cleaned and invalidated in the data cache (outside
// 0xE0000000-0xEFFFFFFF).
BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(unsigned int dbg_ap_num,
                                                       unsigned int address, unsigned int size,
                                                       unsigned int count, unsigned int* buffer);
// The burst through AP `ap`, the current AP restored after it.
BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u32(unsigned int ap, unsigned int* buffer,
                                                 unsigned int size, unsigned int count,
                                                 unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u32(unsigned int ap, unsigned int* buffer,
                                                  unsigned int size, unsigned int count,
                                                  unsigned int address);

// ---- M-profile register read-all (engine mode 13) ------------------------------------------
// `count` words of core registers (DCRDR at `address`) in the engine's selector order.
BOOL zor_ep_probe_arm_m3_read_all_reg_jtag(unsigned int address, int size, int count,
                                           unsigned int* data_buf);
BOOL zor_ep_probe_arm_m3_read_all_reg(unsigned int address, int size, int count,
                                      unsigned int* data_buf);

// ---- direct CSW/TAR/DRW buffer transfers ---------------------------------------------------
// (buffer in memory order, count in bytes, target address) on the current AP; the _ap_sel_
// forms on AP ap for one call. 1, or the status of the first failed register access. The
// caller's buffer is never changed by a write.
BOOL zor_ep_probe_arm_ap_mem_read_buf_u8(unsigned char* buffer, int count, unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_write_buf_u8(const unsigned char* buffer, int count,
                                          unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_read_buf_packed_u8(unsigned char* buffer, int count,
                                                unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_write_buf_packed_u8(const unsigned char* buffer, int count,
                                                 unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_read_buf_u16(unsigned char* buffer, int count, unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_write_buf_u16(const unsigned char* buffer, int count,
                                           unsigned int address);
BOOL zor_probe_arm_ap_mem_read_buf_packed_u16(unsigned char* buffer, int count,
                                              unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_write_buf_packed_u16(const unsigned char* buffer, int count,
                                                  unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_read_buf_u32(unsigned char* buffer, int count, unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_write_buf_u32(const unsigned char* buffer, int count,
                                           unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u8(unsigned int ap, unsigned char* buffer, int count,
                                                unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u8(unsigned int ap, const unsigned char* buffer,
                                                 int count, unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u16(unsigned int ap, unsigned char* buffer, int count,
                                                 unsigned int address);
BOOL zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u16(unsigned int ap, const unsigned char* buffer,
                                                  int count, unsigned int address);

#endif
