/* The host's configuration block, with the values of a typical build as its defaults. */

#include "bt_otp.h"

static const bt_otp_t otp_defaults = {
    .bte_reserve_elem_num = 4,
    .bte_entry_elem_num = 32,
    .bte_msg_elem_num = 32,
    .bte_task_priority = 4,
    .bte_task_stack_size = 2048,
    .bte_task_mode = 0,
    .trace_option = 0,

    .bt_sys_buf_size = 264,
    .bt_sys_buf_num = 16,
    .btif_buf_size = 64,
    .btif_buf_num = 16,
    .tx_sig_buf_size = 23,
    .tx_sig_buf_num = 4,
    .report_buf_size = 64,
    .report_buf_num = 8,
    .le_tx_frag_size = 27,
    .le_tx_frag_num = 8,
    .le_tx_sdu_size = 251,
    .le_tx_sdu_num = 8,
    .le_tx_sdu_ext_size = 0,
    .le_tx_sdu_ext_num = 0,
    .le_rx_sdu_size = 251,
    .le_rx_sdu_num = 8,
    .le_rx_frag_size = 27,
    .le_rx_frag_num = 8,
    .pool_heap_size = 0,
    .pool_heap_deduction = 0,

    .max_le_paired_device = 4,
    .max_le_cccd_count = 4,
    .le_key_storage_flags = 0x7E,
    .le_bond_storage_enable = 1,

    .hci_if_task_priority = 5,
    .hci_if_task_stack_size = 1024,
    .secure_context_size = 0,
    .max_link_num = 4,

    .le_max_mtu = 247,
    .le_rx_in_frag_buf = 0,
};

/* All zero until a test (or the host program) loads the defaults or fills it. */
bt_otp_t otp;

void otp_load_defaults(void)
{
    otp = otp_defaults;
}
