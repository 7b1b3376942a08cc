// Debug dispatch layer and the GDB request record's helpers.
//
// - Standard replies (zor_ep_dbg_mes) and the argument parsers every back-end uses, with the
//   one bound on read replies (zor_ep_dbg_rd_len_fits).
// - One entry per debug operation, zor_ep_dbg_<op>: it forwards its arguments to the back-end
//   of the slot that owns the probe (config[acc_num]) through the family tables of
//   zor_ep_dbg_backend.h and returns that back-end's result unchanged. Choice rules:
//     four-way:  is_riscv -> RISC-V; neither is_mips nor is_8051 -> ARM; is_8051 -> 8051;
//                else MIPS
//     three-way: is_riscv -> RISC-V; is_mips -> MIPS; else ARM
//     two-way:   is_mips -> MIPS; else ARM
//     MIPS-only: is_mips -> MIPS; other families get a fixed answer
// - Logic shared by all back-ends: the free breakpoint channel search, the core-code
//   predicates, the address remap windows, the memory-control (MC) region checks and the
//   decision how a MIPS memory access reaches memory.
#ifndef ZOR_EP_DBG_H
#define ZOR_EP_DBG_H

#include "zor_ep_conf.h"
#include "zor_ep_dbg_backend.h"

// The GDB dispatcher's packet buffer: request text from offset 0 (at most
// ZOR_EP_GDB_PACKET_MAX bytes), reply area from ZOR_EP_GDB_REPLY_OFFSET.
constexpr int ZOR_EP_GDB_PACKET_MAX = 120000;
constexpr int ZOR_EP_GDB_PACKET_BUF = 480000;
constexpr int ZOR_EP_GDB_REPLY_OFFSET = 120000;
constexpr int ZOR_EP_GDB_REPLY_AREA = ZOR_EP_GDB_PACKET_BUF - ZOR_EP_GDB_REPLY_OFFSET;

// ---- standard replies ------------------------------------------------------------------------

// Reply codes of zor_ep_dbg_mes.
enum zor_ep_dbg_reply {
    ZOR_EP_REPLY_OK = 0,      // "OK"
    ZOR_EP_REPLY_E01 = 1,     // "E01"
    ZOR_EP_REPLY_E02 = 2,     // "E02"
    ZOR_EP_REPLY_E0E = 3,     // "E0e"
    ZOR_EP_REPLY_EMPTY = 99,  // empty reply; the reply area is left as it is
    ZOR_EP_REPLY_NAK = 100    // "-" (one byte, no terminator)
};

// Writes a standard reply into the request (text with its terminating zero, except "-") and
// sets send_len. Other codes change nothing.
void zor_ep_dbg_mes(gdb_cmd* gdb_dbg, int mes_type);

// ---- argument parsers (0 on bad syntax; the caller answers "E01") -----------------------------

// "m", "M", "X", "c addr", "s addr": address (64 bits), ",", length up to ":" or ",".
// Fills addr_base, addr_ori, data_len (0 when any of bits 28-59 is set) and data_loc (after
// the terminator). On a MIPS slot a 64-bit address must be a sign-extended 32-bit one. An "M"
// whose length is not ended by ":" or "," is refused (data_loc then holds where it stopped).
BOOL zor_ep_dbg_get_packet_len(gdb_cmd* gdb_dbg);

// "Z"/"z" type,address,kind with the options ",tc", ":asid", ";v value", ";m mask", ";vpe".
// mask holds the complement of the mask sent (all ones without one).
BOOL zor_ep_dbg_get_zpacket_len(gdb_cmd* gdb_dbg);

// "qCRC:" address "," length (both modulo 2^32) into addr_base and data_len.
BOOL zor_ep_dbg_get_qcrc_len(gdb_cmd* gdb_dbg);

// The one bound on read replies: 1 when the hex reply of data_len bytes (two digits a byte and
// the terminating zero) fits a reply area of `reply_area` bytes; otherwise the reply is "E01"
// and the result 0. Every read handler calls it after parsing, before it touches the target.
BOOL zor_ep_dbg_rd_len_fits(gdb_cmd* gdb_dbg, long reply_area = ZOR_EP_GDB_REPLY_AREA);

// ---- four-way entries -----------------------------------------------------------------------
BOOL zor_ep_dbg_init(BOOL rst_or_not);
BOOL zor_ep_dbg_is_halted(void);
BOOL zor_ep_dbg_3(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_3_core(void);
BOOL zor_ep_dbg_c(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_c_core(void);
BOOL zor_ep_dbg_s(gdb_cmd* gdb_dbg, SOCKET sockfd);  // MIPS and 8051 get the request alone
BOOL zor_ep_dbg_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_x(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_r(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_v(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_d(gdb_cmd* gdb_dbg);  // 8051: the back-end ends the program
BOOL zor_ep_dbg_y(gdb_cmd* gdb_dbg);     // 8051: "y" -> y, "Y" -> up_y, else 0
BOOL zor_ep_dbg_fast_download(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_qcrc(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_pc_sample_stop(void);
BOOL zor_ep_dbg_c_pcsample(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_rst_dsu(void);
// Console services: stop the core, reset it (bit 0 core, bit 1 system), report the core,
// read one core register into `r`.
BOOL zor_ep_dbg_halt(void);
BOOL zor_ep_dbg_rst_target(int reset_mode);
BOOL zor_ep_dbg_core_info(void);
BOOL zor_ep_dbg_read_reg(reg* r, int regnum);

// ---- three-way entries ----------------------------------------------------------------------
BOOL zor_ep_dbg_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_t(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_h(gdb_cmd* gdb_dbg);  // MIPS other than 0x4034: empty reply, 1, no call
BOOL zor_ep_dbg_k(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_up_f(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_fast_load(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_dmem(unsigned int addr, int length);
BOOL zor_ep_dbg_imem(unsigned int addr, int length);
BOOL zor_ep_dbg_l2mem(unsigned int addr, int length);

// ---- two-way entries ------------------------------------------------------------------------
BOOL zor_ep_dbg_pc_sample(void);
BOOL zor_ep_dbg_rd_imem(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_wr_imem(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_si_nomem(unsigned int data);
BOOL zor_ep_dbg_imemon(void);
BOOL zor_ep_dbg_imem_rd(unsigned int addr, int len, unsigned int* data_buf);
BOOL zor_ep_dbg_imem_wr(unsigned int addr, int len, unsigned int data);
BOOL zor_ep_dbg_tlb_rd(unsigned int addr, unsigned int* tlb_addr);  // 0 on a miss
BOOL zor_ep_dbg_icache_lockd(void);
BOOL zor_ep_dbg_icache_lock1(void);
BOOL zor_ep_dbg_imem_fill(void);
BOOL zor_ep_dbg_dmem_on(unsigned int bank);
BOOL zor_ep_dbg_dmem_off(unsigned int bank);
BOOL zor_ep_dbg_imem_on(unsigned int bank);
BOOL zor_ep_dbg_imem_off(unsigned int bank);
BOOL zor_ep_dbg_dcache_wbinv(void);
BOOL zor_ep_dbg_dcache_wb(void);
BOOL zor_ep_dbg_dcache_inv(void);
BOOL zor_ep_dbg_icache_inv(void);
BOOL zor_ep_dbg_dejagnu_constrain(gdb_cmd* gdb_dbg);  // 0 refused, its reply set
BOOL zor_ep_dbg_tm_out(int tm_out_num, int tm_out);   // MIPS gets address 0 as well
int zor_ep_dbg_hw_bp_num(void);
BOOL zor_ep_dbg_flash_ers_chip(unsigned int addr);

// MIPS back-end when zor_ep_dbg_cpu_type_is_mips() holds, else ARM.
void zor_ep_dbg_rd_reg_all(gdb_cmd* gdb_dbg);

// ---- MIPS-only entries (other families: the fixed answer given) --------------------------
int zor_ep_dbg_find_bp_entry_db(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                unsigned int addr, gdb_cmd* gdb_dbg, unsigned int addr_hi);  // 1
int zor_ep_dbg_find_bp_entry_ib(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                unsigned int addr, gdb_cmd* gdb_dbg, unsigned int addr_hi);  // 1
BOOL zor_ep_dbg_hw_bp_stu(void);                                                             // 1
BOOL zor_ep_dbg_get_hw_bp_stu(void);                                                         // 1
BOOL zor_ep_dbg_fill_mem(gdb_cmd* gdb_dbg, int size, unsigned char value);                   // 1
unsigned int zor_ep_dbg_tlb_trans(unsigned int addr);                                        // addr
BOOL zor_ep_dbg_flash_driver(const char* file_name, unsigned int flash_base,
                             unsigned int dest_addr);  // 0

// ---- shared logic ---------------------------------------------------------------------------

// Index of the first zero among the first `max` words (a free hardware-breakpoint channel),
// or -1 when all are in use.
int zor_ep_dbg_get_bp_entry(const unsigned int* bp_va, unsigned int max);

// Core-code predicates on a cpu_type value.
BOOL zor_ep_dbg_cpu_in_house(unsigned int cpu_type);  // in-house MIPS-family models
BOOL zor_ep_dbg_cpu_has_dravo_cp0(unsigned int cpu_type);
BOOL zor_ep_dbg_cpu_is_mips(unsigned int cpu_type);  // MIPS Technologies cores
BOOL zor_ep_dbg_cpu_not_mips(unsigned int cpu_type);
BOOL zor_ep_dbg_cpu_not_mips34k(unsigned int cpu_type);  // true unless 0x4034 or 0x5004

// Family predicates on the owner slot's cpu_type.
BOOL zor_ep_dbg_cpu_type_is_mips(void);    // 0 for ARM, bus-tracer, 8051 and RISC-V codes
BOOL zor_ep_dbg_cpu_type_is_cotexm(void);  // 0 for the A/R-profile codes
BOOL zor_ep_dbg_cpu_type_is_dft(void);     // 1 for 0xF000

// Remap windows of the owner slot (window 0 wins; bounds in 32 bits; the 64-bit form never
// remaps an address above 0xFFFFFFFF).
unsigned int zor_ep_dbg_remap_addr(unsigned int addr);
unsigned long long zor_ep_dbg_remap_addr(unsigned long long addr);

// MC checks over the owner's mc_header, both ends of a region inclusive.
// 0 (with its message) when the address lies in a no-access region (attribute 4), else 1.
BOOL zor_ep_dbg_addr_invalid(unsigned long long addr);
BOOL zor_ep_dbg_addr_invalid(unsigned int addr);
// 0 (with its message) when the address lies in a read-only or no-access region, else 1.
BOOL zor_ep_dbg_addr_wr(unsigned int addr);

// How an "M"/"X" request of a MIPS slot reaches memory: -1 answered (its reply stands),
// 0 through the debug handler, 1 through EJTAG DMA. May replace the request's addr_base.
// Other families: 1 at once.
int zor_ep_dbg_mem_acc_mode(gdb_cmd* gdb_dbg);

// Register dump of the last stop of a MIPS 34K core (filled by the stop poll), handed out once
// by the MIPS "g" handler while the slot's tc_num_g_bufed is set.
constexpr int ZOR_EP_GDB_TC_G_BUF = 120000;
extern char tc_num_g_reg_buf[ZOR_EP_GDB_TC_G_BUF];
extern int tc_num_g_reg_len;

#endif
