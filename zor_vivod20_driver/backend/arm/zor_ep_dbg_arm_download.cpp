// Fast download of ARM (and RISC-V) slots: GDB's run of consecutive "X"/"M" packets is
// collected in the slot's download collection and written out in one transfer. The flush test
// decides, before a packet is added, whether the collection must be written out first: when
// the packet does not continue it, or when the collection would outgrow the limit that the
// probe's DMA support, FPGA version and JTAG clock allow.
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"

bool zor_ep_dbg_arm_download_flush(const gdb_cmd* gdb_dbg)
{
    const zor_ep_conf& c = zor_ep_cur();
    const dbg_load_mem_str& run = c.dbg_load_mem;
    if (run.collect_flag && run.data_total_num != 0 &&
        run.addr_base + static_cast<unsigned long long>(run.data_total_num) != gdb_dbg->addr_base)
        return true;  // not contiguous

    const unsigned int s = static_cast<unsigned int>(run.data_total_num) +
                           static_cast<unsigned int>(gdb_dbg->data_len) + 1470u;
    const unsigned int m = c.dbg_xm_max_size;
    const bool d = c.dma_sup != 0;
    const unsigned int f = c.fpga_ver;
    const unsigned int e = static_cast<unsigned int>(c.ejtag_ver);
    const int t = config[0].tck_freq;
    const bool mipsfpga = f >= 48 && zor_ep_dbg_cpu_type_is_mips();
    const bool mid_fpga = (f >= 23 && f <= 31) || mipsfpga;
    const bool new_ejtag = e >= 0x20000000u;

    // The collection never outgrows the block the driver core allocates for it (16·M + 256
    // bytes), whatever the probe: the rows below leave divisors 3 to 127 on probes up to FPGA
    // version 31 without DMA open.
    if (s > 16u * m) return true;
    if (d) {
        if (s > m && (f < 32 || mipsfpga)) return true;  // row 2
        if (s > 4u * m && f > 31) return true;           // row 3
        return false;
    }
    switch (t) {
        case 0:
            if (s > m && (!new_ejtag || f < 23)) return true;  // row 4
            if (s > m && new_ejtag && mid_fpga) return true;   // row 5
            if (s > 16u * m && f > 31) return true;            // row 9
            return false;
        case 1:
            if (s > m / 4 && f < 23) return true;              // row 6
            if (s > m && new_ejtag && mid_fpga) return true;   // row 7
            if (s > m && !new_ejtag && mid_fpga) return true;  // row 8
            if (s > 4u * m && f > 31) return true;             // row 10
            return false;
        case 3:
            return s > 2u * m && f > 31;  // row 11
        case 7:
            return s > m && f > 31;  // row 12
        case 15:
            return s > m / 2 && f > 31;  // row 13
        case 31:
            return s > m / 4 && f > 31;  // row 14
        case 63:
            return s > m / 8 && f > 31;  // row 15
        case 127:
            return s > m / 16 && f > 31;  // row 16
        case 255:
            return run.data_total_num >= 1;  // row 17
        default:
            return false;
    }
}

BOOL zor_ep_dbg_fast_download_arm(gdb_cmd* gdb_dbg)
{
    if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_glb_puts("Please Check the Command Format!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return FALSE;
    }
    if (!zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return FALSE;
    }
    zor_ep_conf& c = zor_ep_cur();
    if (zor_ep_dbg_arm_download_flush(gdb_dbg) && c.dbg_load_mem.data_buf != nullptr)
        (void)zor_ep_dbg_wr_data2memory();  // a failed write-out reports itself
    if (!zor_ep_dbg_dma_collect_data(gdb_dbg)) {
        // The run written out to make room failed after its packets were answered "OK": this
        // packet answers for it.
        (void)zor_ep_dbg_take_run_failure();
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return FALSE;
    }
    ++c.dbg_load_mem.packet_num;
    return TRUE;
}

BOOL zor_ep_dbg_arm_fast_load(gdb_cmd* gdb_dbg)
{
    if (zor_ep_dbg_mem_acc_mode(gdb_dbg) != -1) (void)zor_ep_dbg_arm_up_x(gdb_dbg);
    return TRUE;
}
