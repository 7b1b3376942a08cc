// The RISC-V back-end: a hart behind the debug module of the RISC-V External Debug Support 0.13,
// reached through the JTAG debug transport module (DTM) with the probe's scan engine, or through
// the probe's RISC-V transfer engine for whole sequences of DMI accesses.
//
// Layers, from the bottom: the DTM scan and the DMI accesses (zor_ep_dbg_riscv_dtm.cpp), hart
// control and the run-control packets (_hart.cpp), abstract register access with the hart
// register cache and the register packets (_regs.cpp), memory access and the memory packets
// (_mem.cpp), the stop poll (_poll.cpp), the back-end table (_table.cpp). Everything works on the
// slot that owns the probe (config[acc_num]); results are BOOL (1 success) unless stated.
#ifndef ZOR_EP_DBG_RISCV_H
#define ZOR_EP_DBG_RISCV_H

#include "zor_ep_conf.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_types.h"

// ---- DM registers (DMI addresses) and fields -----------------------------------------------
enum : unsigned int {
    RISCV_DM_DATA0 = 0x04,
    RISCV_DM_DATA1 = 0x05,
    RISCV_DM_DMCONTROL = 0x10,
    RISCV_DM_DMSTATUS = 0x11,
    RISCV_DM_ABSTRACTCS = 0x16,
    RISCV_DM_COMMAND = 0x17,
    RISCV_DM_ABSTRACTAUTO = 0x18,
    RISCV_DM_PROGBUF0 = 0x20,
    RISCV_DM_SBCS = 0x38,
    RISCV_DM_SBADDRESS0 = 0x39,
    RISCV_DM_SBDATA0 = 0x3C,
};
constexpr unsigned int RISCV_ABSTRACTCS_BUSY = 1u << 12;
constexpr unsigned int RISCV_ABSTRACTCS_CMDERR = 0x700u;
// dmi operations.
enum : unsigned int { RISCV_DMI_NOP = 0, RISCV_DMI_READ = 1, RISCV_DMI_WRITE = 2 };
// Probe memory the transfer engine moves its data through, and the select's probe address.
constexpr unsigned int RISCV_ENGINE_BUF = 0xFF200000u;
constexpr unsigned int RISCV_ENGINE_SEL = 0xFF20A000u;
// Engine status (probe register 12).
constexpr unsigned char RISCV_ENGINE_DONE = 0x01, RISCV_ENGINE_ERROR = 0x10;

// ---- abstract register numbers -----------------------------------------------------------
enum riscv_reg_num : unsigned int {
    RISCV_x0_zero = 0x1000,
    RISCV_x1_ra,
    RISCV_x2_sp,
    RISCV_x3_gp,
    RISCV_x4_tp,
    RISCV_x5_t0,
    RISCV_x6_t1,
    RISCV_x7_t2,
    RISCV_x8_s0,
    RISCV_x9_s1,
    RISCV_x10_a0,
    RISCV_x31_t6 = 0x101F,
    RISCV_f0_ft0 = 0x1020,
    RISCV_f31_ft11 = 0x103F,
    RISCV_MSTATUS = 0x300,
    RISCV_TSELECT = 0x7A0,
    RISCV_TDATA1 = 0x7A1,
    RISCV_TDATA2 = 0x7A2,
    RISCV_TINFO = 0x7A4,
    RISCV_DCSR = 0x7B0,
    RISCV_DPC = 0x7B1,
    RISCV_MHARTID = 0xF14,
};
// GDB's register numbers of a RISC-V target: x0..x31, pc, f0..f31, then the CSRs (65 + n is
// CSR n).
enum riscv_gdb_reg_num : unsigned int {
    riscv_zero = 0,
    riscv_t6 = 31,
    riscv_pc = 32,
    riscv_f0 = 33,
    riscv_f31 = 64,
    riscv_csr0 = 65,
};
// The highest GDB number that names a CSR (65 + 0xFFF).
constexpr unsigned int RISCV_GDB_CSR_LAST = riscv_csr0 + 0xFFFu;
// Cache entries of `hart_reg`: 0..31 x0..x31, 32 the pc (dpc), 33..64 f0..f31.
constexpr int RISCV_CACHE_PC = 32;
constexpr int RISCV_CACHE_USED = 65;

// ---- Part one: the debug transport (DTM, DMI, the transfer engine) --------------------------

// One DR scan of the DTM: `reg_num` the instruction (1, 0x10, 0x11); `rd_wr` 0 shifts wbuf in,
// 1 captures only; wbuf and rbuf are two words, low word first.
BOOL zor_ep_dbg_riscv_tap_access(unsigned int reg_num, BOOL rd_wr, unsigned int* wbuf,
                                 unsigned int* rbuf);
BOOL zor_ep_dbg_riscv_dmi_hardreset(void);
BOOL zor_ep_dbg_riscv_dmi_reset(void);
BOOL zor_ep_dbg_riscv_clear_sticky_error(void);
// One dmi scan; ack_buf gets the captured status, rbuf the captured data when it is 0.
BOOL zor_ep_dbg_riscv_debug_reg_acc(unsigned int reg_num, unsigned int op_code, unsigned int* wbuf,
                                    unsigned int* rbuf, unsigned char* ack_buf);
// The value of a DM register (0 when it cannot be read, as a real 0 reads).
unsigned int zor_ep_dbg_riscv_get_dm_dbg_reg(unsigned int reg_num);
BOOL zor_ep_dbg_riscv_set_dm_dbg_reg(unsigned int reg_num, unsigned int value);
// 0 no error, 1..7 the cmderr found (and cleared), 15 the command never finished.
unsigned char zor_ep_dbg_riscv_command_exe_error_clear(void);
// `count` consecutive DM registers from `address`; rd_wr 1 reads them into buffer.
BOOL zor_ep_dbg_riscv_dmi_reg_access(unsigned int address, unsigned int count, unsigned int* buffer,
                                     BOOL rd_wr);

// The 64-bit dmi value of one access.
constexpr unsigned long long zor_ep_dbg_riscv_dmi_value(unsigned int addr, unsigned int data,
                                                        unsigned int op)
{
    return (static_cast<unsigned long long>(addr) << 34) |
           (static_cast<unsigned long long>(data) << 2) | (op & 3u);
}

// The transfer engine: one list of probe registers (the DR length first unless `no_dr_len`),
// the start, and the wait for the done bit. `target` is the DMI address, register number or
// memory address; the data side is probe memory RISCV_ENGINE_BUF. Returns the status of
// register 12 (0 when the engine never reported done: a time-out); register 1 is written 0
// after it, whatever the outcome.
unsigned char zor_ep_dbg_riscv_engine_run(unsigned int mode, unsigned int count,
                                          unsigned int target, BOOL no_dr_len);
// Probe memory words of the engine's buffer.
BOOL zor_ep_dbg_riscv_engine_put(const unsigned int* words, unsigned int count);
BOOL zor_ep_dbg_riscv_engine_get(unsigned int* words, unsigned int count);

// The scan the DTM access runs (the probe's scan engine); tests put a fake in its place (none
// restores the probe's). Returns the one it replaces.
typedef BOOL (*zor_ep_dbg_riscv_scan_fn)(str_ejtag_wr* req);
zor_ep_dbg_riscv_scan_fn zor_ep_dbg_riscv_set_scan(zor_ep_dbg_riscv_scan_fn fn);

// ---- hart control and run control --------------------------------------------------------
extern BOOL control_c_en;  // a break-in is pending (one flag for every RISC-V slot)

BOOL zor_ep_dbg_riscv_init(BOOL rst_or_not);
BOOL zor_ep_dbg_riscv_hart_select(unsigned int hart_num);
BOOL zor_ep_dbg_riscv_is_halted(void);
BOOL zor_ep_dbg_riscv_halt_hart(BOOL reset_halt_en);
BOOL zor_ep_dbg_riscv_c_core(void);
BOOL zor_ep_dbg_riscv_3_core(void);
BOOL zor_ep_dbg_riscv_ack_reset_hart(void);
BOOL zor_ep_dbg_riscv_reset_hart_single(void);
BOOL zor_ep_dbg_riscv_reset_ndm(void);
BOOL zor_ep_dbg_riscv_set_ebreak_enable(void);
// Reads dmstatus into riscv_dmstatus and impebreak.
unsigned int zor_ep_dbg_riscv_read_dmstatus(void);
BOOL zor_ep_dbg_riscv_c(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_s(gdb_cmd* gdb_dbg, SOCKET sockfd);
BOOL zor_ep_dbg_riscv_v(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_r(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_k(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_d(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_3(gdb_cmd* gdb_dbg);
// The console's "stop" (halt without reset-halt when the hart runs) and "rp" (DTM resets, then
// the halt with reset-halt allowed).
BOOL zor_ep_dbg_riscv_console_stop(void);
BOOL zor_ep_dbg_riscv_console_rp(void);

// ---- registers -------------------------------------------------------------------------------
BOOL zor_ep_dbg_riscv_read_reg(unsigned int reg_num, unsigned int reg_count,
                               unsigned int* reg_value);
BOOL zor_ep_dbg_riscv_write_reg(unsigned int reg_num, unsigned int reg_count,
                                unsigned int* reg_value);
BOOL zor_ep_dbg_riscv_get_cur_prv(void);
BOOL zor_ep_dbg_riscv_read_back_dpc(unsigned int* dpc_value);
BOOL zor_ep_dbg_riscv_restore_dpc(unsigned int dpc_value);
BOOL zor_ep_dbg_riscv_read_gen_regs(unsigned int* reg_buf);
BOOL zor_ep_dbg_riscv_restore_gen_regs(void);
// All 65 entries invalid and clean (every resume).
void zor_ep_dbg_riscv_cache_invalidate(void);
// The privilege line of dcsr's prv field ("This RISCV CORE is in " and the level).
void zor_ep_dbg_riscv_print_prv(unsigned int prv);
// The abstract register of a GDB register number: 0 when the number names none.
unsigned int zor_ep_dbg_riscv_gdb_regno(unsigned int gdb_num);
BOOL zor_ep_dbg_riscv_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_g(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_p(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_p(gdb_cmd* gdb_dbg);
// The 8 hex digits of a register value in the slot's digit order (ejtag_endian: most
// significant byte first), no terminator.
void zor_ep_dbg_riscv_reg_text(unsigned int value, char* out);

// ---- memory ----------------------------------------------------------------------------------
BOOL zor_ep_dbg_riscv_read_memory(unsigned int address, unsigned int count, unsigned int size,
                                  unsigned int* buffer, BOOL is_vir);
BOOL zor_ep_dbg_riscv_write_memory(unsigned int address, unsigned int count, unsigned int size,
                                   unsigned int* buffer, BOOL is_vir);
// The 32-bit words a read of `total` bytes at `address` takes (from address & ~3).
unsigned int zor_ep_dbg_riscv_read_words(unsigned int address, unsigned int total);
BOOL zor_ep_dbg_riscv_access_memory_read_write(unsigned int address, unsigned int count,
                                               unsigned int size, unsigned int* value, BOOL rd_wr,
                                               BOOL is_vir_addr);
BOOL zor_ep_dbg_riscv_progbuf_memory_access(unsigned int addr, unsigned int count,
                                            unsigned int size, unsigned int* buffer,
                                            unsigned char* ack_buf, BOOL rd_wr);
BOOL zor_ep_dbg_riscv_progbuf_write(unsigned int count, unsigned int* buffer,
                                    unsigned char* ack_buf, unsigned int progbuf_add);
BOOL zor_ep_dbg_riscv_system_bus_access_memory(unsigned int address, unsigned int count,
                                               unsigned int size, unsigned int* buffer, BOOL rd_wr);
unsigned char zor_ep_dbg_riscv_system_bus_clear_error(void);
BOOL zor_ep_dbg_riscv_get_program_buf_information(void);
BOOL zor_ep_dbg_riscv_system_bus_information(void);
BOOL zor_ep_dbg_riscv_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_m(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_x(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_fast_load(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_qcrc(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_fast_download_riscv(gdb_cmd* gdb_dbg);

// ---- triggers and breakpoints (_bp.cpp) ---------------------------------------------------
// The slot's trigger tables hold this many entries; discovery stops there.
constexpr unsigned int RISCV_TRIGGER_MAX = 15;
// mcontrol words (type 2, dmode, action 1: enter Debug Mode; machine, supervisor and user
// mode): execute match before the instruction; load/store match after the access.
constexpr unsigned int RISCV_MCONTROL_EXEC = 0x2808105Cu;
constexpr unsigned int RISCV_MCONTROL_WATCH = 0x280C1058u;
constexpr unsigned int RISCV_EBREAK = 0x00100073u;
constexpr unsigned int RISCV_C_EBREAK = 0x9002u;

// Counts the hart's address/data match triggers into instr_addr_bp_chs = data_addr_bp_chs
// (0 when tselect cannot be written, else 1).
BOOL zor_ep_dbg_riscv_get_trigger_number(void);
// tdata1 = 0 on every counted trigger and the tables emptied (1).
BOOL zor_ep_dbg_riscv_trigger_module_clear(void);
// The trigger clear, then every software breakpoint forgotten without touching memory (1).
BOOL zor_ep_dbg_riscv_clr_all_bp(void);
// 1 placed; 0 failure; -1 software breakpoints switched off; -2 no trigger free, the software
// breakpoint already set, or a conditional watch on the last trigger. `matchmode` unused (0).
BOOL zor_ep_dbg_riscv_set_breakpoint(breakpoint* bp, unsigned char matchmode);
// 1 removed, 0 not found or failed.
BOOL zor_ep_dbg_riscv_unset_breakpoint(breakpoint* bp, unsigned char matchmode);
// The tdata1 word of a watchpoint (rw: WPT_READ, WPT_WRITE, WPT_ACCESS) and its tdata2: the
// address for lengths up to 4, above that the address ORed with 2^k - 1 for the largest 2^k
// not above the length (the naturally aligned power-of-two match).
unsigned int zor_ep_dbg_riscv_watch_word(int rw, int length);
unsigned int zor_ep_dbg_riscv_watch_tdata2(unsigned int address, int length);
BOOL zor_ep_dbg_riscv_up_z(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_z(gdb_cmd* gdb_dbg);

// ---- the stop poll (_poll.cpp) -----------------------------------------------------------------
// 0 nothing to report, 1 a stop was handled, -1 the stop reply could not be sent. `step`: none
// or 0 sends the reply; 1 sends only a data-watch reply (then 2); other values send nothing.
int zor_ep_gdb_riscv_poll(SOCKET sockfd, gdb_cmd* gdb_dbg, unsigned char* step);
// The trigger that made the hart halt (cause 2): its index in trig_num (255 when none hit)
// and the address it watches in hb_addr. 0 for a load/store match whose address was decoded,
// 1 otherwise (execute match, the other trigger types, none found, a reserved match value).
BOOL zor_ep_dbg_riscv_trigger_find_reason(unsigned int* trig_num, unsigned int* hb_addr);
// The stop reply text of a halted hart ("T02"/"T05" ... "20:" pc ";") into out (at least 40
// bytes); its length. The watched address is most significant byte first, the pc in the
// slot's digit order.
int zor_ep_dbg_riscv_stop_reply(char* out, BOOL break_in, BOOL watch, unsigned int watch_addr,
                                unsigned int pc);

// The client socket the service loop last polled for (the step of a vCont packet sends its
// stop reply there).
SOCKET zor_ep_dbg_riscv_client_socket(void);

// ---- queries, the target description and the packets without RISC-V meaning (_query.cpp) ----
// The reply text sizes: GDB's packets are announced as PacketSize 0xBB7.
constexpr int RISCV_PACKET_SIZE = 0xBB7;
// 0 only from a qCRC that returned 0.
BOOL zor_ep_dbg_riscv_q(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_qxfer(gdb_cmd* gdb_dbg);
// The built-in target description.
const char* zor_ep_dbg_riscv_builtin_tdesc(void);
BOOL zor_ep_dbg_riscv_y(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_t(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_h(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_up_f(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_dret(gdb_cmd* gdb_dbg);
BOOL zor_ep_dbg_riscv_dmem(unsigned int addr, int length);
BOOL zor_ep_dbg_riscv_imem(unsigned int addr, int length);
BOOL zor_ep_dbg_riscv_l2mem(unsigned int addr, int length);

// ---- the vendor "Q" packets (_vendor.cpp) ------------------------------------------------------
// Fills the reply; always 1.
BOOL zor_ep_dbg_riscv_up_q(gdb_cmd* gdb_dbg);

// ---- the back-end table ----------------------------------------------------------------------
// Makes the RISC-V table the dispatch layer's table of the RISC-V family and gives the probe
// layer's attach the DTM scan.
void zor_ep_dbg_riscv_install(void);

#endif
