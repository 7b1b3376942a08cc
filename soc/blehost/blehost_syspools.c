/*
 * System pools: created from the configuration block in a fixed order, then the heap.
 */

#include "blehost_syspools.h"

#include "blehost_fixpools.h"
#include "bt_otp.h"
#include "bt_trace.h"

uint8_t bt_sys_pool = BTE_POOL_NONE;
uint8_t btif_pool = BTE_POOL_NONE;
uint8_t bt_tx_sig_pool = BTE_POOL_NONE;
uint8_t bt_report_pool = BTE_POOL_NONE;
uint8_t le_tx_frag_pool = BTE_POOL_NONE;
uint8_t le_tx_sdu_pool = BTE_POOL_NONE;
uint8_t le_rx_sdu_pool = BTE_POOL_NONE;
uint8_t le_rx_frag_pool = BTE_POOL_NONE;

/* A configured size with the room for the headers in front of the payload must stay a 16-bit
 * buffer size: wrapped, it would give buffers far smaller than their users expect. */
static bool size_fits(uint16_t size, uint16_t extra)
{
    if ((uint32_t)size + extra <= 0xFFFFu) return true;
    BT_TRACE(TRACE_MODULE_OS_POOL, TRACE_LEVEL_ERROR, "!!!bte_sys_init: buf size %u + %u too large",
             size, extra);
    return false;
}

/* Creates the pool when its count and size are set; true also when there is nothing to make.
 * The header room (extra) is added to the configured size. */
static bool make_pool(uint8_t* p_handle, uint16_t size, uint8_t count, uint16_t extra)
{
    if (count == 0 || size == 0) return true;
    if (!size_fits(size, extra)) return false;
    return bte_pool_create(p_handle, BTE_SYS_POOL_ATTRIBUTE, (uint16_t)(size + extra), count);
}

bool bte_sys_pool_init(void)
{
    return make_pool(&bt_sys_pool, otp.bt_sys_buf_size, otp.bt_sys_buf_num, 0) &&
           make_pool(&btif_pool, otp.btif_buf_size, otp.btif_buf_num, 0) &&
           make_pool(&bt_tx_sig_pool, otp.tx_sig_buf_size, otp.tx_sig_buf_num, 34);
}

bool bte_le_pool_init(void)
{
    /* the report pool goes by its count alone: a count with a zero size is a failure */
    if (otp.report_buf_num != 0 && !bte_pool_create(&bt_report_pool, BTE_SYS_POOL_ATTRIBUTE,
                                                    otp.report_buf_size, otp.report_buf_num))
        return false;
    if (!make_pool(&le_tx_frag_pool, otp.le_tx_frag_size, otp.le_tx_frag_num, 30)) return false;
    if (!make_pool(&le_tx_sdu_pool, otp.le_tx_sdu_size, otp.le_tx_sdu_num, 30)) return false;
    if (le_tx_sdu_pool != BTE_POOL_NONE && otp.le_tx_sdu_ext_num != 0 &&
        otp.le_tx_sdu_ext_size != 0 &&
        (!size_fits(otp.le_tx_sdu_ext_size, 30) ||
         !bte_pool_extend(le_tx_sdu_pool, (uint16_t)(otp.le_tx_sdu_ext_size + 30),
                          otp.le_tx_sdu_ext_num)))
        return false;
    if (!make_pool(&le_rx_sdu_pool, otp.le_rx_sdu_size, otp.le_rx_sdu_num, 30)) return false;
    return make_pool(&le_rx_frag_pool, otp.le_rx_frag_size, otp.le_rx_frag_num, 30);
}

bool bte_sys_init(void)
{
    return bte_sys_pool_init() && bte_le_pool_init() &&
           bte_pool_heap_init(BTE_SYS_POOL_RAM_TYPE, otp.pool_heap_size, otp.pool_heap_deduction);
}

void bte_sys_deinit(void)
{
    bt_sys_pool = BTE_POOL_NONE;
    btif_pool = BTE_POOL_NONE;
    bt_tx_sig_pool = BTE_POOL_NONE;
    bt_report_pool = BTE_POOL_NONE;
    le_tx_frag_pool = BTE_POOL_NONE;
    le_tx_sdu_pool = BTE_POOL_NONE;
    le_rx_sdu_pool = BTE_POOL_NONE;
    le_rx_frag_pool = BTE_POOL_NONE;
    bte_pool_deinit();
}
