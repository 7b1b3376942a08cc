// Back-end tables: one const table of operations per core family (MIPS, ARM, 8051, RISC-V).
// The dispatch layer (zor_ep_dbg.h) never names a back-end function; it picks the family's
// table by the owner slot's family flags and calls the operation through it.
//
// Contract of every request operation (gdb_cmd*): it parses its arguments with the parsers of
// zor_ep_dbg.h, leaves its reply in send_buf with its length in send_len (-1: no reply now,
// the stop reply comes from the poll; 0: the empty reply) and returns BOOL: 1 when the request
// was handled (an error reply such as "E01" is still 1), 0 when the GDB dispatcher is to drop
// the client. A read handler bounds its reply with zor_ep_dbg_rd_len_fits().
//
// A family table may leave any entry empty (nullptr, e.g. by designated initialisers that name
// only what the family implements): the dispatch layer then uses the entry of
// zor_ep_backend_empty, which answers as a back-end that can do nothing: the empty reply, or
// "E01" where the client needs an answer (documented per entry below).
//
// The family back-ends fill the tables zor_ep_backend_mips, _arm, _8051 and _riscv
// (zor_ep_dbg_backend.cpp). Tests replace a family's table with zor_ep_backend_install().
#ifndef ZOR_EP_DBG_BACKEND_H
#define ZOR_EP_DBG_BACKEND_H

#include "zor_ep_types.h"

enum zor_ep_family {
    ZOR_EP_FAMILY_MIPS = 0,
    ZOR_EP_FAMILY_ARM = 1,
    ZOR_EP_FAMILY_8051 = 2,
    ZOR_EP_FAMILY_RISCV = 3,
    ZOR_EP_FAMILY_COUNT = 4
};

// The operation list, as X(result, name, parameters, argument names, empty answer). Tests use
// it to generate recording tables; the record zor_ep_backend_ops below is generated from it.
// The empty answer column names what zor_ep_backend_empty does (see the .cpp).
#define ZOR_EP_BACKEND_OPS(X)                                                                     \
    /* ---- GDB packets and run control (four-way entries) ---- */                                \
    X(BOOL, init, (BOOL rst_or_not), (rst_or_not), "1: nothing to start")                         \
    X(BOOL, is_halted, (void), (), "0")                                                           \
    X(BOOL, brk3, (gdb_cmd * req), (req), "E01")                     /* 0x03 break-in */          \
    X(BOOL, brk3_core, (void), (), "0")                              /* break-in, no request */   \
    X(BOOL, c, (gdb_cmd * req), (req), "E01")                        /* "c" */                    \
    X(BOOL, c_core, (void), (), "0")                                 /* resume, no request */     \
    X(BOOL, s, (gdb_cmd * req, SOCKET sockfd), (req, sockfd), "E01") /* MIPS, 8051 ignore fd */   \
    X(BOOL, g, (gdb_cmd * req), (req), "E01")                                                     \
    X(BOOL, up_g, (gdb_cmd * req), (req), "E01") /* "G" */                                        \
    X(BOOL, p, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, up_p, (gdb_cmd * req), (req), "empty") /* "P" */                                      \
    X(BOOL, m, (gdb_cmd * req), (req), "E01")                                                     \
    X(BOOL, up_m, (gdb_cmd * req), (req), "E01") /* "M" */                                        \
    X(BOOL, up_x, (gdb_cmd * req), (req), "E01") /* "X" */                                        \
    X(BOOL, z, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, up_z, (gdb_cmd * req), (req), "empty") /* "Z" */                                      \
    X(BOOL, r, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, v, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, up_d, (gdb_cmd * req), (req), "E01")             /* "D"; 8051: ends the program */    \
    X(BOOL, y, (gdb_cmd * req), (req), "empty")              /* "y" (and "Y" but on 8051) */      \
    X(BOOL, up_y, (gdb_cmd * req), (req), "empty")           /* "Y" of 8051 slots (MonConf) */    \
    X(BOOL, fast_download, (gdb_cmd * req), (req), "E01, 0") /* "M"/"X" download; 1: taken */     \
    X(BOOL, qcrc, (gdb_cmd * req), (req), "E01")                                                  \
    X(BOOL, pc_sample_stop, (void), (), "1")                                                      \
    X(BOOL, c_pcsample, (gdb_cmd * req), (req), "E01, 0")                                         \
    X(BOOL, rst_dsu, (void), (), "0") /* ARM: rst_debug */                                        \
    /* ---- queries, kill, File-I/O, loader, memory windows (three-way entries) ---- */           \
    X(BOOL, q, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, up_q, (gdb_cmd * req), (req), "empty") /* "Q" */                                      \
    X(BOOL, up_t, (gdb_cmd * req), (req), "empty") /* "T" */                                      \
    X(BOOL, up_h, (gdb_cmd * req), (req), "empty") /* "H" */                                      \
    X(BOOL, k, (gdb_cmd * req), (req), "empty")                                                   \
    X(BOOL, up_f, (gdb_cmd * req), (req), "empty") /* "F" File-I/O reply */                       \
    X(BOOL, fast_load, (gdb_cmd * req), (req), "E01, 0")                                          \
    X(BOOL, dmem, (unsigned int addr, int length), (addr, length), "0: not in a window")          \
    X(BOOL, imem, (unsigned int addr, int length), (addr, length), "0")                           \
    X(BOOL, l2mem, (unsigned int addr, int length), (addr, length), "0")                          \
    /* ---- core services (two-way entries) ---- */                                               \
    X(BOOL, pc_sample, (void), (), "1")                                                           \
    X(BOOL, rd_imem, (gdb_cmd * req), (req), "E01")                                               \
    X(BOOL, wr_imem, (gdb_cmd * req), (req), "E01")                                               \
    X(BOOL, si_nomem, (unsigned int data), (data), "0")                                           \
    X(BOOL, imemon, (void), (), "1")                                                              \
    X(BOOL, imem_rd, (unsigned int addr, int len, unsigned int* data_buf), (addr, len, data_buf), \
      "0")                                                                                        \
    X(BOOL, imem_wr, (unsigned int addr, int len, unsigned int data), (addr, len, data), "0")     \
    X(BOOL, tlb_rd, (unsigned int addr, unsigned int* tlb_addr), (addr, tlb_addr), "0: miss")     \
    X(BOOL, icache_lockd, (void), (), "1")                                                        \
    X(BOOL, icache_lock1, (void), (), "1")                                                        \
    X(BOOL, imem_fill, (void), (), "1")                                                           \
    X(BOOL, dmem_on, (unsigned int bank), (bank), "1") /* ARM ignores the bank */                 \
    X(BOOL, dmem_off, (unsigned int bank), (bank), "1")                                           \
    X(BOOL, imem_on, (unsigned int bank), (bank), "1")                                            \
    X(BOOL, imem_off, (unsigned int bank), (bank), "1")                                           \
    X(BOOL, dcache_wbinv, (void), (), "1") /* ARM: dcache_wbinv_all */                            \
    X(BOOL, dcache_wb, (void), (), "1")    /* ARM: dcache_wb_all */                               \
    X(BOOL, dcache_inv, (void), (), "1")   /* ARM: dcache_inv_all */                              \
    X(BOOL, icache_inv, (void), (), "1")   /* ARM: icache_inv_all */                              \
    X(BOOL, dejagnu_constrain, (gdb_cmd * req), (req), "1: no constraint")                        \
    X(BOOL, tm_out, (int tm_out_num, int tm_out, unsigned int addr), (tm_out_num, tm_out, addr),  \
      "1")                             /* addr: 0; ARM ignores it */                              \
    X(int, hw_bp_num, (void), (), "0") /* ARM: get_hw_bp_num */                                   \
    X(BOOL, flash_ers_chip, (unsigned int addr), (addr), "0")                                     \
    X(void, rd_reg_all, (gdb_cmd * req), (req), "E01") /* chosen by the core code */              \
    /* ---- MIPS-only entries: other families never reach these ---- */                           \
    X(int, find_bp_entry_db,                                                                      \
      (unsigned int* bp_va, unsigned int* bp_addr, unsigned int max, unsigned int addr,           \
       gdb_cmd* req, unsigned int addr_hi),                                                       \
      (bp_va, bp_addr, max, addr, req, addr_hi), "-1: no channel")                                \
    X(int, find_bp_entry_ib,                                                                      \
      (unsigned int* bp_va, unsigned int* bp_addr, unsigned int max, unsigned int addr,           \
       gdb_cmd* req, unsigned int addr_hi),                                                       \
      (bp_va, bp_addr, max, addr, req, addr_hi), "-1")                                            \
    X(BOOL, hw_bp_stu, (void), (), "1")                                                           \
    X(BOOL, get_hw_bp_stu, (void), (), "1")                                                       \
    X(BOOL, fill_mem, (gdb_cmd * req, int size, unsigned char value), (req, size, value), "1")    \
    X(unsigned int, tlb_trans, (unsigned int addr), (addr), "the address")                        \
    X(BOOL, flash_driver,                                                                         \
      (const char* file_name, unsigned int flash_base, unsigned int dest_addr),                   \
      (file_name, flash_base, dest_addr), "0")                                                    \
    /* ---- stop poll (ARM, 8051 and RISC-V; the MIPS poll is the GDB server's own) ---- */       \
    X(int, poll, (SOCKET sockfd), (sockfd), "0: nothing to report")                               \
    /* ---- console services (four-way entries) ---- */                                           \
    X(BOOL, halt, (void), (), "0: nothing to stop")                                               \
    X(BOOL, rst_target, (int reset_mode), (reset_mode), "0") /* bit 0 core, bit 1 system */       \
    X(BOOL, core_info, (void), (), "1: nothing to report")                                        \
    X(BOOL, read_reg, (reg * cached, int regnum), (cached, regnum), "0")

#define ZOR_EP_BACKEND_FIELD(ret, name, params, args, empty) ret(*name) params;

typedef struct zor_ep_backend_ops {
    ZOR_EP_BACKEND_OPS(ZOR_EP_BACKEND_FIELD)
} zor_ep_backend_ops;

// What a back-end that can do nothing answers, entry by entry (the "empty answer" column).
extern const zor_ep_backend_ops zor_ep_backend_empty;

// The families' tables. Each back-end fills its own entries; entries left empty fall back to
// zor_ep_backend_empty.
extern const zor_ep_backend_ops zor_ep_backend_mips;
extern const zor_ep_backend_ops zor_ep_backend_arm;
extern const zor_ep_backend_ops zor_ep_backend_8051;
extern const zor_ep_backend_ops zor_ep_backend_riscv;

// The table the dispatch layer uses for `family` (never none).
const zor_ep_backend_ops* zor_ep_backend_get(int family);

// Makes `ops` the table of `family` and returns the one it replaces; none restores the family's
// own table. Meant for tests (a recording back-end) and for a family that is chosen at run time.
const zor_ep_backend_ops* zor_ep_backend_install(int family, const zor_ep_backend_ops* ops);

// The entry `Op` of `family`'s table, or of zor_ep_backend_empty when the table leaves it out.
// Usage: zor_ep_backend_op<&zor_ep_backend_ops::m>(ZOR_EP_FAMILY_ARM)(req).
template <auto zor_ep_backend_ops::*Op>
inline auto zor_ep_backend_op(int family)
{
    auto fn = zor_ep_backend_get(family)->*Op;
    return fn ? fn : zor_ep_backend_empty.*Op;
}

#endif
