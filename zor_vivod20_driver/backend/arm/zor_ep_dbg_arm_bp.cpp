// The breakpoint request decoding both ARM profiles share.
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_global.h"

void zor_ep_dbg_arm_bp_kind(gdb_cmd* gdb_dbg, breakpoint* bp)
{
    char& kind = gdb_dbg->rec_buf[1];
    if (kind == '0' && (zor_ep_cur().softbp_dis || !zor_ep_dbg_addr_wr(zor_ep_dbg_tlb_trans(
                                                       static_cast<unsigned int>(bp->address)))))
        kind = '1';
    switch (kind) {
        case '0':
            bp->type = BKPT_SOFT;
            break;
        case '1':
            bp->type = BKPT_HARD;
            break;
        case '2':
            bp->type = BKPT_WATCH;
            bp->rw = WPT_WRITE;
            break;
        case '3':
            bp->type = BKPT_WATCH;
            bp->rw = WPT_READ;
            break;
        default:
            bp->type = BKPT_WATCH;
            bp->rw = WPT_ACCESS;
            break;
    }
}
