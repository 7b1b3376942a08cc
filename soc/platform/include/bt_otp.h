/*
 * otp: the BLE stack's configuration block. The stack only reads it; on the chip it is filled
 * from the configuration memory before the stack starts, on the host tests fill it (start from
 * otp_load_defaults). Fields are grouped by the code that reads them; later layers add theirs.
 */
#ifndef SOC_BT_OTP_H
#define SOC_BT_OTP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* trace_option bits */
#define OTP_TRACE_POOL 0x01u /* dump the stack pools after every buffer get and put */
/* debugging only: the interface's raw traces show passkeys, keys and OOB data (masked
 * otherwise) */
#define OTP_TRACE_SECRETS 0x02u

/* bte_task_mode: the upper stack task ends itself when asked to stop */
#define OTP_BTE_TASK_SELF_END 2u

typedef struct {
    /* entry scheduler: element counts, the upper stack task */
    uint16_t bte_reserve_elem_num;
    uint16_t bte_entry_elem_num;
    uint16_t bte_msg_elem_num;
    uint16_t bte_task_priority;
    uint16_t bte_task_stack_size;
    uint8_t bte_task_mode;
    uint8_t trace_option;

    /* system pools: buffer size and count of each, the pool heap */
    uint16_t bt_sys_buf_size;
    uint8_t bt_sys_buf_num;
    uint16_t btif_buf_size;
    uint8_t btif_buf_num;
    uint16_t tx_sig_buf_size;
    uint8_t tx_sig_buf_num;
    uint16_t report_buf_size;
    uint8_t report_buf_num;
    uint16_t le_tx_frag_size;
    uint8_t le_tx_frag_num;
    uint16_t le_tx_sdu_size;
    uint8_t le_tx_sdu_num;
    uint16_t le_tx_sdu_ext_size; /* second size of the TX SDU pool */
    uint8_t le_tx_sdu_ext_num;
    uint16_t le_rx_sdu_size;
    uint8_t le_rx_sdu_num;
    uint16_t le_rx_frag_size;
    uint8_t le_rx_frag_num;
    uint32_t pool_heap_size;      /* 0: the sum of the pools' needs */
    uint32_t pool_heap_deduction; /* taken off that sum */

    /* bond storage */
    uint8_t max_le_paired_device; /* at most 19 */
    uint8_t max_le_cccd_count;
    uint16_t le_key_storage_flags;
    uint8_t le_bond_storage_enable;

    /* HCI: the transport task "HCI I/F" and the link records of the HCI layer */
    uint16_t hci_if_task_priority;
    uint16_t hci_if_task_stack_size;
    uint32_t secure_context_size; /* 0: the transport task needs no secure-world context */
    uint8_t max_link_num;         /* ACL links the stack keeps records for */

    /* L2CAP: the largest ATT PDU taken on an LE link; PDUs that fit an RX fragment buffer
     * are reassembled in the first fragment's buffer when le_rx_in_frag_buf is set */
    uint16_t le_max_mtu;
    uint8_t le_rx_in_frag_buf;

    /* security manager: the qualification test items of sm_set_bqb_item_id act only when
     * set (never on a product) */
    uint8_t sm_bqb_enable;
} bt_otp_t;

extern bt_otp_t otp;

/* Fills otp with the values of a typical build. */
void otp_load_defaults(void);

#ifdef __cplusplus
}
#endif

#endif
