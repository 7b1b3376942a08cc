// Records and enumerations shared by every area of the driver: list nodes, the GDB request
// record, the download collection, and the register and breakpoint records of the ARM and
// RISC-V back-ends. The routines that work on them live with their areas.
#ifndef ZOR_EP_TYPES_H
#define ZOR_EP_TYPES_H

#include "zor_ep_platform.h"

// ---- shared lists -------------------------------------------------------------------------

// One software breakpoint set in target memory.
typedef struct zor_ep_bp {
    unsigned long long addr_data;  // address; upper 32 bits for 64-bit targets
    unsigned int instr;            // instruction saved before the breakpoint was written
    int len;                       // breakpoint length ("kind" of the GDB packet)
    int asid;                      // address-space identifier
    struct zor_ep_bp* last;
    struct zor_ep_bp* next;
} ZOR_BP_LINK;

// One memory-control region ("MC" line or "Y" packet).
typedef struct zor_ep_addr_link {
    unsigned long long addr_base;  // first address
    unsigned long long addr_top;   // last address (inclusive)
    int attrib;                    // 0 WR, 1 WER, 2 R/RO, 3 WRL/PWE, 4 NON/NONE (no access)
    BOOL acc_mode;                 // 1 EJTAG DMA, 0 debug handler
    struct zor_ep_addr_link* last;
    struct zor_ep_addr_link* next;
} ZOR_ADDR_LINK;

// The command language's general node: variables, labels, parameter frames, evaluator
// nodes and queued writes.
typedef struct zor_ep_perl_var {
    char var_name[128];
    char var_value[128];
    int data_type;  // 0 text, 24 hex, 25 octal, 26 binary, 27 decimal
    int data_len;
    unsigned long long value;
    int priority;
    long count;  // first node: nodes in the list; frame: its parameters
    int access_mode;
    struct zor_ep_perl_var* unitnode;
    struct zor_ep_perl_var* last;
    struct zor_ep_perl_var* next;
    struct zor_ep_perl_var* para_last;
    struct zor_ep_perl_var* para_next;
} zor_ep_perl_var;

// ---- GDB request record -------------------------------------------------------------------

typedef struct gdb_cmd {
    BOOL need_ack;   // 0 only for a continue request
    char* rec_buf;   // request text (packet data without framing)
    char* send_buf;  // reply area
    int rec_len;
    int send_len;                  // -1: no reply now; 0: empty reply
    unsigned long long addr_base;  // parsed address, translated in place by handlers
    unsigned long long addr_ori;   // address as the client sent it
    int data_len;
    int data_loc;  // offset in rec_buf of the first byte after the arguments
    int data_off;  // offset in send_buf of the next part of a split read
    int data_cun;  // bytes of a split read still to fetch
    unsigned long long asid;
    unsigned long long mask;  // complement of the mask that was sent
    unsigned long long cvalue;
    BOOL get_asid;
    int tc_num;
    BOOL get_tc;
    int vpe_num;
    BOOL get_vpe;
    BOOL get_dbv;
    BOOL get_mask;
} gdb_cmd;

// A slot's collection of consecutive "M"/"X" download payloads.
typedef struct dbg_load_mem_str {
    char* data_buf;                // collection block (none between runs)
    int data_total_num;            // payload bytes collected in the run
    unsigned long long addr_base;  // target address of the run's first byte
    BOOL buffer_malloced;
    BOOL collect_flag;   // a run is open
    int tm_out_counter;  // quiet waits of the service loop since the last payload
    BOOL dma_op_over;
    unsigned int wr_width;
    int packet_num;
    gdb_cmd gdb_dbg;  // the run's write request; its text is the block
    unsigned long long addr_ori;
    int data_offset;  // length of the text so far
} dbg_load_mem_str;

// ---- ARM and RISC-V records ---------------------------------------------------------------

typedef enum target_state {
    TARGET_UNKNOWN = 0,
    TARGET_RUNNING = 1,
    TARGET_HALTED = 2,
    TARGET_RESET = 3,
    TARGET_DEBUG_RUNNING = 4
} target_state;

typedef enum target_debug_reason {
    DBG_REASON_DBGRQ = 0,
    DBG_REASON_BREAKPOINT = 1,
    DBG_REASON_WATCHPOINT = 2,
    DBG_REASON_WPTANDBKPT = 3,
    DBG_REASON_SINGLESTEP = 4,
    DBG_REASON_NOTHALTED = 5,
    DBG_REASON_UNDEFINED = 6
} target_debug_reason;

typedef enum arm_mode {
    ARM_MODE_USR = 16,
    ARM_MODE_FIQ = 17,
    ARM_MODE_IRQ = 18,
    ARM_MODE_SVC = 19,
    ARM_MODE_ABT = 23,
    ARM_MODE_MON = 26,
    ARM_MODE_UND = 27,
    ARM_MODE_SYS = 31,
    ARM_MODE_THREAD = 32,
    ARM_MODE_USER_THREAD = 33,
    ARM_MODE_HANDLER = 34,
    ARM_MODE_ANY = -1
} arm_mode;

typedef enum arm_state {
    ARM_STATE_ARM = 0,
    ARM_STATE_THUMB = 1,
    ARM_STATE_JAZELLE = 2,
    ARM_STATE_THUMB_EE = 3
} arm_state;

typedef enum breakpoint_type { BKPT_HARD = 0, BKPT_WATCH = 1, BKPT_SOFT = 2 } breakpoint_type;
typedef enum watchpoint_rw { WPT_READ = 0, WPT_WRITE = 1, WPT_ACCESS = 2 } watchpoint_rw;

// One cached core register.
typedef struct reg {
    const char* name;  // points into a static name table
    unsigned long long value;
    unsigned long long ori_value;  // value as last read from the core
    bool dirty;                    // must be written back before the core runs
    bool valid;
    unsigned int size;
    int number;
} reg;

// One breakpoint or watchpoint request parsed from a "Z"/"z" packet.
typedef struct breakpoint {
    unsigned long long address;
    unsigned long long value;
    unsigned long long mask;
    int length;
    breakpoint_type type;
    watchpoint_rw rw;
    int set;
    unsigned char orig_instr[8];
    struct breakpoint* next;
    int unique_id;
    BOOL is_condition;
    BOOL is_mask;
} breakpoint;

// Result of splitting "M"/"X" data by alignment.
typedef struct gdb_data_sct {
    unsigned int length_h;
    unsigned int length_m;
    unsigned int length_t;
    unsigned int* wr_buf;
    unsigned int length_w;
    unsigned long long addr_m;
    unsigned long long addr_t;
} gdb_data_sct;

// Kind of the exception last met while the MIPS debug handler ran.
typedef enum exception_status_dbg {
    EXCEPTION_NONE = 0,
    EXCEPTION_OES = 1,
    EXCEPTION_UMS = 2,
    EXCEPTION_NIS = 3,
    EXCEPTION_BSF = 4,
    EXCEPTION_TLF = 5,
    EXCEPTION_UNKOWN = 6
} exception_status_dbg;

#endif
