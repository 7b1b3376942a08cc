// Host-link dispatcher and the transfer records.
//
// Every transfer between the driver and the probe is one of the probe commands (the command set
// of zor_ep_probe_map.h). The dispatcher (`zor_ep_pc_dr_*`) sends each operation to the host
// link chosen afresh on every call by the current slot's `if_type` (and `virtual_jtag_en`):
//
//   if_type 1              virtual_jtag_en set: the virtual probe; clear: the CH341 USB link
//   if_type 2              Linux: nothing is sent (reads give 0, opening and self-test give 1);
//                          Windows: the USB 2.0 link
//   if_type 3              the Ethernet link
//   any other value        the CH341 USB link
//
// A link is a table of operations (`zor_ep_link_ops`). The built-in tables can be replaced per
// link with `zor_ep_pc_dr_set_link_override`, so that a test can put an in-process probe (or a
// recorder) in place of a host link. A link that fails prints its own message and ends the
// program, so a returned result means the transfer was made.
#ifndef ZOR_EP_PC_DRIVER_H
#define ZOR_EP_PC_DRIVER_H

#include "zor_ep_platform.h"

// ---- transfer records -----------------------------------------------------------------------

// One block of consecutive probe-memory words.
typedef struct spp_sec_tp {
    unsigned int probe_addr;  // probe-memory byte address of the first word
    unsigned int* addr_src;   // host words: the data to write, or where read words go
    unsigned int size;        // number of words
    BOOL write;               // 1 write, 0 read
} spp_sec_tp, spp_sec;

// Hands the block of `sec` to piece() in pieces of at most max bytes (a multiple of 4), address
// ascending, while more than keep bytes remain; stops at the first piece that returns 0. Each
// piece is a section of its own with the block's direction. On return `sec` holds what was not
// handed out: at most keep bytes when every piece was done. Returns 1 then, 0 after a failure.
template <typename Piece>
BOOL zor_ep_pc_dr_pieces(spp_sec_tp& sec, unsigned int max, unsigned int keep, Piece piece)
{
    const unsigned int max_words = max / 4;
    if (max_words == 0) return sec.size <= keep / 4;  // no piece can be cut
    while (sec.size > keep / 4) {
        const unsigned int n = sec.size < max_words ? sec.size : max_words;
        spp_sec_tp p = {sec.probe_addr, sec.addr_src, n, sec.write};
        if (!piece(p)) return 0;
        sec.probe_addr += 4 * n;
        sec.addr_src += n;
        sec.size -= n;
    }
    return 1;
}

#define ZOR_EP_PC_DR_BATCH_MAX 128

// A batch of single register or probe-memory word writes.
typedef struct zor_ep_pc_dr_tp {
    // Value of each entry (a register uses its low byte).
    unsigned int data[ZOR_EP_PC_DR_BATCH_MAX];
    unsigned int addr[ZOR_EP_PC_DR_BATCH_MAX];  // register number or probe address of each entry
    unsigned int size;                          // entries in use
    unsigned int index;                         // next free entry, kept by the callers
    BOOL data_reg;                              // 1 probe-memory words, 0 byte registers
    BOOL write;                                 // direction of the batch (not consulted)
} zor_ep_pc_dr_tp, zor_ep_pc_dr;

// Interface types (`if_type`).
enum {
    ZOR_EP_IF_USB = 1,
    ZOR_EP_IF_USB20 = 2,
    ZOR_EP_IF_ETHERNET = 3,
    ZOR_EP_IF_VIRTUAL_ARM_PROBE = 4,
    ZOR_EP_IF_VIRTUAL_MIPS_PROBE = 5,
    ZOR_EP_IF_QNL_APB_XTOR = 7,
};

// ---- links ----------------------------------------------------------------------------------

// The two link operations with long parameter lists.
typedef BOOL zor_ep_link_mem_wr_2_fn(unsigned int addr1, unsigned int value1, unsigned int addr2,
                                     unsigned int value2);
typedef BOOL zor_ep_link_wr_sel2_fn(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                                    unsigned int count, unsigned char* buf);

// The operations of one host link. Every entry works on the current slot's link. A null entry
// means the link does not carry the operation: the dispatcher then prints
// "Not support operation now!" and ends the program.
typedef struct zor_ep_link_ops {
    const char* name;
    // Opens the link (once, at start-up). The dispatcher returns 1 whatever it reports.
    BOOL (*init)(void);
    // Runs the link's self-test.
    BOOL (*mem_test)(void);
    // Command 12: the register's byte.
    unsigned char (*rd_reg)(unsigned int reg);
    // Command 16: writes the low 8 bits of value.
    BOOL (*wr_reg)(unsigned int reg, unsigned int value);
    // Command 44: count registers from first into buf.
    BOOL (*reg_burst_read)(unsigned int first, unsigned char* buf, unsigned int count);
    // Section operation: a write sends one word write per word; a read reads the block.
    BOOL (*wr_mem)(spp_sec_tp* sec);
    // Block write (command 20), split into the link's pieces.
    BOOL (*block_write)(spp_sec_tp* sec);
    // Block read (command 26), split into the link's pieces.
    BOOL (*block_read)(spp_sec_tp* sec);
    // Two word writes, pair 1 first.
    zor_ep_link_mem_wr_2_fn* mem_wr_2;
    // One command per batch entry: 8 when data_reg is set, else 16.
    BOOL (*wr_all)(zor_ep_pc_dr_tp* batch);
    // Select: block write of the section, register writes of the batch's low bytes, then
    // command 12 of reg; returns the byte read.
    unsigned char (*wr_sel)(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int reg);
    // Select ending in command 44 of count registers from first into buf.
    zor_ep_link_wr_sel2_fn* wr_sel2;
    // Block write, count word (words / 3) to the mailbox count word, then the command word.
    BOOL (*wr_link_data)(spp_sec_tp* sec, unsigned int addr, unsigned int value);
} zor_ep_link_ops;

// The links the dispatcher routes to.
enum zor_ep_link_id {
    ZOR_EP_LINK_USB = 0,      // CH341 USB link
    ZOR_EP_LINK_NIC = 1,      // Ethernet link
    ZOR_EP_LINK_VIRTUAL = 2,  // in-process virtual probe
    ZOR_EP_LINK_USB20 = 3,    // Linux: the null link; Windows: the USB 2.0 link
    ZOR_EP_LINK_COUNT = 4
};

// Replaces the table of one link (null restores the built-in one); returns the table in use
// before. Meant for tests and for the areas that provide a link of their own.
const zor_ep_link_ops* zor_ep_pc_dr_set_link_override(zor_ep_link_id id,
                                                      const zor_ep_link_ops* ops);
// The table in use for a link (null when the build has none).
const zor_ep_link_ops* zor_ep_pc_dr_get_link(zor_ep_link_id id);
// The link the current slot's operations go to.
zor_ep_link_id zor_ep_pc_dr_route(void);

// ---- dispatcher -----------------------------------------------------------------------------
// All operations work for the current slot (config[acc_num]) and return BOOL 1 when done
// unless stated.
BOOL zor_ep_pc_dr_init(void);
BOOL zor_ep_pc_dr_mem_test(void);
unsigned char zor_ep_pc_dr_rd_reg(unsigned int reg);
BOOL zor_ep_pc_dr_set_reg(unsigned int reg, unsigned int value);
BOOL zor_ep_pc_dr_set_conn_mode(void);  // register 0 <- 64
// Command 44; carried by the USB link and the virtual probe only.
BOOL zor_ep_pc_dr_reg_rd_burst(unsigned int first, unsigned char* buf, unsigned int count);
// One-word read and write through the link's section operation.
BOOL zor_ep_pc_dr_mem_rd(unsigned int addr, unsigned int* value);
BOOL zor_ep_pc_dr_mem_wr(unsigned int addr, unsigned int value);
BOOL zor_ep_pc_dr_mem_wr_sec(spp_sec_tp* sec);
// Block write or read of the whole section by its write flag.
BOOL zor_ep_pc_dr_wr_addr_inc(spp_sec_tp* sec);
BOOL zor_ep_pc_dr_mem_wr_2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                           unsigned int value2);
BOOL zor_ep_pc_dr_reg_wr_all(zor_ep_pc_dr_tp* batch);
BOOL zor_ep_pc_dr_mem_wr_all(zor_ep_pc_dr_tp* batch);
// Returns the byte of reg read at the end of the select.
unsigned char zor_ep_pc_dr_wr_sel(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int reg);
// Returns the link's result (the USB link gives 0 when done); callers use only the bytes.
BOOL zor_ep_pc_dr_wr_sel2(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                          unsigned int count, unsigned char* buf);
BOOL zor_ep_pc_dr_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value);
// The register writes of `first` (may be null), then a block read of the section whose words
// may arrive only with the link's next read (the CH341 link lets the read share the device
// write of whatever follows; other links read at once). The section's buffer must stay until
// zor_ep_pc_dr_rd_ahead_done, which sends what the read waits for and collects its words.
BOOL zor_ep_pc_dr_rd_ahead(zor_ep_pc_dr_tp* first, spp_sec_tp* sec);
BOOL zor_ep_pc_dr_rd_ahead_done(void);

#endif
