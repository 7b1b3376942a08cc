// The ARM family front: every debug operation of an ARM slot (neither MIPS, 8051 nor RISC-V)
// goes to the A/R-profile back-end (zor_ep_dbg_arm_a9_*) or to the M-profile back-end
// (zor_ep_dbg_arm_m3_*), chosen by the exact part number `cpu_type` of the slot that owns the
// probe; the operations that exist only for MIPS cores are answered here with fixed results.
// The front holds no state. The shared records (`reg`, `breakpoint`, `gdb_data_sct` and the
// enumerations `target_state`, `target_debug_reason`, `arm_mode`, `arm_state`,
// `breakpoint_type`, `watchpoint_rw`) come with zor_ep_types.h.
#ifndef ZOR_EP_DBG_ARM_H
#define ZOR_EP_DBG_ARM_H

#include <functional>

#include "zor_ep_conf.h"
#include "zor_ep_types.h"

// ---- routing --------------------------------------------------------------------------------

// The bus-tracer pseudo-core (PROCESSOR "ARM_BUS_TRACER").
constexpr unsigned int ZOR_EP_ARM_BUS_TRACER = 0x1FF;

// The M-profile part numbers: 0xC20, 0xC21, 0xC23, 0xC24, 0xC27, 0xC60, 0xD20-0xD23.
bool zor_ep_dbg_arm_is_m_part(unsigned int cpu_type);
// The named A/R part numbers (the only ones whose single step gets the client's socket).
bool zor_ep_dbg_arm_is_ar_part(unsigned int cpu_type);
// Whether an operation goes to the M-profile back-end; `m_for_tracer` marks the operations
// the bus tracer takes there (init, "m", "M", "X").
bool zor_ep_dbg_arm_m_road(unsigned int cpu_type, bool m_for_tracer);

// ---- routed operations (the back-end's result passed up unchanged) ---------------------------
BOOL zor_ep_dbg_arm_init(BOOL rst_or_not);
BOOL zor_ep_dbg_arm_halt(void);
int zor_ep_gdb_arm_poll(SOCKET sockfd, gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_is_halted(void);
BOOL zor_ep_dbg_arm_rst_target(int reset_mode);  // bit 0 core, bit 1 system
BOOL zor_ep_dbg_arm_r(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_k(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_x(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_c(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_c_core(void);
BOOL zor_ep_dbg_arm_s(gdb_cmd* gdb_dbg, SOCKET sockfd);
BOOL zor_ep_dbg_arm_3(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_3_core(void);
BOOL zor_ep_dbg_arm_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_qcrc(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_d(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_read_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_write_reg(reg* r, int regnum);
BOOL zor_ep_dbg_arm_get_hw_bp_num(void);
BOOL zor_ep_dbg_arm_clr_all_bp(void);
BOOL zor_ep_dbg_arm_clr_hbp_all(void);
BOOL zor_ep_dbg_arm_regs_restore(void);
BOOL zor_ep_dbg_arm_pc_sample(void);      // M-profile: 0
BOOL zor_ep_dbg_arm_get_core_info(void);  // M-profile: 1

// Cache maintenance by part number: cores without a cache answer 1 without a target access.
BOOL zor_ep_dbg_arm_dcache_wbinv_all(void);
BOOL zor_ep_dbg_arm_dcache_wb_all(void);
BOOL zor_ep_dbg_arm_dcache_inv_all(void);
BOOL zor_ep_dbg_arm_icache_inv_all(void);

// ---- the MIPS-only operations, with their fixed ARM results ----------------------------------
BOOL zor_ep_dbg_arm_dmem(unsigned int addr, int length);   // 0
BOOL zor_ep_dbg_arm_l2mem(unsigned int addr, int length);  // 0
BOOL zor_ep_dbg_arm_imem(unsigned int addr, int length);   // 0
BOOL zor_ep_dbg_arm_flash_ers_sec(unsigned int addr);      // 0
BOOL zor_ep_dbg_arm_flash_ers_chip(unsigned int addr);     // 0
BOOL zor_ep_dbg_arm_up_f(gdb_cmd* gdb_dbg);                // empty reply, 1
BOOL zor_ep_dbg_arm_dret(gdb_cmd* gdb_dbg);                // empty reply, 1
BOOL zor_ep_dbg_arm_flash_driver_gdb(gdb_cmd* gdb_dbg);    // empty reply, 1
BOOL zor_ep_dbg_arm_flash_wr(gdb_cmd* gdb_dbg);            // empty reply, 1
BOOL zor_ep_dbg_arm_wr_imem(gdb_cmd* gdb_dbg);             // 1, reply untouched
BOOL zor_ep_dbg_arm_rd_imem(gdb_cmd* gdb_dbg);             // 1, reply untouched
BOOL zor_ep_dbg_arm_c_datasample(gdb_cmd* gdb_dbg);        // 1, reply untouched
BOOL zor_ep_dbg_arm_imem_off(void);                        // 1 (and the nine below)
BOOL zor_ep_dbg_arm_imem_on(void);
BOOL zor_ep_dbg_arm_imem_fill(void);
BOOL zor_ep_dbg_arm_dmem_off(void);
BOOL zor_ep_dbg_arm_dmem_on(void);
BOOL zor_ep_dbg_arm_icache_lock1(void);
BOOL zor_ep_dbg_arm_icache_lockd(void);
BOOL zor_ep_dbg_arm_imemon(void);
BOOL zor_ep_dbg_arm_rst_debug(void);
BOOL zor_ep_dbg_arm_tlb_rd(unsigned int addr, unsigned int* tlb_addr);       // 1, nothing written
BOOL zor_ep_dbg_arm_imem_wr(unsigned int addr, int len, unsigned int data);  // 1
BOOL zor_ep_dbg_arm_imem_rd(unsigned int addr, int len, unsigned int* data_buf);  // 1
BOOL zor_ep_dbg_arm_si_nomem(unsigned int data);                                  // 1
BOOL zor_ep_dbg_arm_pcsample_enable(int mode);                                    // 1
BOOL zor_ep_dbg_arm_pc_sample_c(int mode);                                        // 1
BOOL zor_ep_dbg_arm_get_cpu_type(BOOL rst_or_not);                                // 1
void zor_ep_dbg_arm_rd_reg_all(gdb_cmd* gdb_dbg);                                 // nothing
void zor_ep_dbg_arm_disa_break(void);                                             // nothing
unsigned int zor_ep_dbg_arm_load_address_translation(unsigned int addr);          // addr

// ---- shared operations ----------------------------------------------------------------------

// The first slot i < max whose valid flag is exactly 1 and whose address equals `addr` (the
// low 32 bits; `addr_hi` is not compared); -1 when none.
int zor_ep_dbg_arm_find_bp_entry(const unsigned int* bp_va, const unsigned int* bp_addr,
                                 unsigned int max, unsigned int addr, unsigned int addr_hi);
// The breakpoint type and access that the kind of a "Z"/"z" request asks for, into `bp`. A
// software breakpoint ("Z0") becomes a hardware one where software breakpoints are off or the
// address is not writable, and the request's kind is rewritten to '1' with it.
void zor_ep_dbg_arm_bp_kind(gdb_cmd* gdb_dbg, breakpoint* bp);
// The probe time-out report: silent while tm_out < TM_OUT_MAX, else the two messages.
// Always 1.
BOOL zor_ep_dbg_arm_tm_out(int tm_out_num, int tm_out);

// ---- memory reply formatting and write-data split (shared with RISC-V) -----------------------

// Hex text of data_len bytes from addr_base, from the aligned words in data_buf, into
// send_buf + data_off; send_len set. 1 when the request is complete, 0 after advancing it to
// its next piece (data_cun above dbg_xm_max_size).
BOOL zor_ep_dbg_arm_rd_mem(gdb_cmd* gdb_dbg, const unsigned int* data_buf);
// The same for a read made byte by byte (element i holds the byte at addr_base + i).
BOOL zor_ep_dbg_arm_rd_mem_byte(gdb_cmd* gdb_dbg, const unsigned int* data_buf);
// The formatter reading the words of a split, bounded by rec_len words; no continuation.
BOOL zor_ep_dbg_arm_gdb_rd_mem(gdb_cmd* gdb_dbg, const gdb_data_sct* gdb_data);
// Splits the data of an "M" or "X" request into head, whole words and tail. wr_buf must hold
// zor_ep_dbg_arm_split_words(data_len) words. data_len is 0 on return; with data_len 0 at
// entry gdb_data is left as it is (callers start from a zeroed record). Always 1.
BOOL zor_ep_dbg_arm_gdb_x_parse(gdb_cmd* gdb_dbg, gdb_data_sct* gdb_data);
// The words a split of `data_len` bytes needs: data_len / 4 + 2.
inline unsigned int zor_ep_dbg_arm_split_words(int data_len)
{
    return (data_len > 0 ? static_cast<unsigned int>(data_len) / 4u : 0u) + 2u;
}
// Places the `size` (1-3) bytes of a head or tail value at `addr` into one bus word each.
// 0 (nothing written) when they cannot be placed.
BOOL zor_ep_dbg_arm_gdb_data_unalign_prepare(unsigned long long addr, unsigned int wr_buf,
                                             unsigned int size, unsigned int* data_buf);

// ---- qCRC over a range read in pieces --------------------------------------------------------

// How the "m" of one piece of a qCRC range went: the length of its reply text, and whether the
// range's read goes on after it (false: a read of the whole range would have stopped there,
// leaving the rest of its words zero).
struct zor_ep_dbg_arm_crc_piece {
    int text_len;
    bool go_on;
};
// What a profile's qCRC brings to the shared answer.
struct zor_ep_dbg_arm_qcrc_profile {
    long tm_out;  // TM_OUT_MAX while the range is read, unless the slot has DMA
    int area_per_byte;
    int area_margin;  // the inner "m"'s reply area: area_per_byte a byte and the margin
    // The "m" handler's checks of the inner request with that area; false when they answered.
    std::function<bool(gdb_cmd* inner, long area)> checks;
    // The reply text of the n bytes at `offset` of the checked range (read_len bytes from
    // `base`) into `area` (room for 2n + 64 characters).
    std::function<zor_ep_dbg_arm_crc_piece(unsigned long long base, unsigned int offset,
                                           unsigned int n, unsigned int read_len, char* area)>
        read;
};
// The answer to a qCRC whose address and length (not 0) are parsed: "C" and the CRC-32 (from
// 0xFFFFFFFF) of the bytes that the reply text of one inner "m" ("m" and the packet text after
// the colon) would give, two digits a byte and zeros past the text. The inner request is
// checked once and its range read in runs of zor_ep_dbg_arm_qcrc_run bytes, so that no buffer
// grows with the range; a reply shorter than its digits is an error text, and it is then the
// whole range's reply.
void zor_ep_dbg_arm_qcrc_answer(gdb_cmd* gdb_dbg, const zor_ep_dbg_arm_qcrc_profile& profile);
// The bytes a qCRC reads at a time with reads of `xm` bytes (DBG_WRITE_MEMORY_SIZE): a whole
// number of them, 16 while that stays within 16 MB (1 MB with no limit).
unsigned int zor_ep_dbg_arm_qcrc_run(unsigned int xm);

// ---- fast download -------------------------------------------------------------------------

// Whether the open collection must be written out before the request (its addr_base and
// data_len parsed) is added. Pure: reads the owner slot and slot 0's tck_freq.
bool zor_ep_dbg_arm_download_flush(const gdb_cmd* gdb_dbg);
// Adds an "M"/"X" request to the slot's collection, writing the collection out first when
// the flush test says so. 1 when added; 0 when refused ("E01").
BOOL zor_ep_dbg_fast_download_arm(gdb_cmd* gdb_dbg);
// Writes one request through the slot's back-end ("X" handler). Always 1.
BOOL zor_ep_dbg_arm_fast_load(gdb_cmd* gdb_dbg);

// ---- queries, threads, "v" and "Q" ---------------------------------------------------------
BOOL zor_ep_dbg_arm_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_up_h(gdb_cmd* gdb_dbg);  // always 1
BOOL zor_ep_dbg_arm_up_t(gdb_cmd* gdb_dbg);  // "OK", always 1
BOOL zor_ep_dbg_arm_v(gdb_cmd* gdb_dbg);     // empty reply, always 1

// ---- target descriptions -------------------------------------------------------------------
BOOL zor_ep_dbg_arm_a9_qxfer(gdb_cmd* gdb_dbg, unsigned char index);
BOOL zor_ep_dbg_arm_m3_qxfer(gdb_cmd* gdb_dbg, unsigned int index);

// ---- memory-control regions and the test-suite constraint -----------------------------------
BOOL zor_ep_dbg_arm_y(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_arm_dejagnu_constrain(gdb_cmd* gdb_dbg);

// ---- the back-end table ---------------------------------------------------------------------

// Makes the ARM table the dispatch layer's table of the ARM family.
void zor_ep_dbg_arm_install(void);

#endif
