/*
 * LE Direct Test Mode for the application: the controller's receiver test, transmitter test
 * and test end (the HCI LE test commands of the Bluetooth Core Specification), sent through the
 * interface and answered through the GAP callback.
 */

#include "blehost_btif.h"
#include "blehost_gap.h"

uint16_t le_dtm_receiver_test(uint8_t rx_channel)
{
    return btif_le_receiver_test_req(rx_channel) ? GAP_CAUSE_SUCCESS : GAP_CAUSE_SEND_REQ_FAILED;
}

uint16_t le_dtm_transmitter_test(uint8_t tx_channel, uint8_t data_len, uint8_t pattern)
{
    return btif_le_transmitter_test_req(tx_channel, data_len, pattern) ? GAP_CAUSE_SUCCESS
                                                                       : GAP_CAUSE_SEND_REQ_FAILED;
}

uint16_t le_dtm_test_end(void)
{
    return btif_le_test_end_req() ? GAP_CAUSE_SUCCESS : GAP_CAUSE_SEND_REQ_FAILED;
}

static void cause_cb(uint8_t type, const btif_up_msg_t* p)
{
    gap_cb_cause_t r;
    r.cause = p->p.cause.cause;
    gap_call_app_cb(type, &r);
}

void gap_handle_le_receiver_test_rsp(void* p_msg)
{
    cause_cb(GAP_CB_DTM_RX, p_msg);
}

void gap_handle_le_transmitter_test_rsp(void* p_msg)
{
    cause_cb(GAP_CB_DTM_TX, p_msg);
}

void gap_handle_le_test_end_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_cb_dtm_end_t r;
    r.cause = p->p.cause_value.cause;
    r.num_pkts = p->p.cause_value.value;
    gap_call_app_cb(GAP_CB_DTM_END, &r);
}

uint8_t le_dtm_handle_btif_msg(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    switch (p->cmd) {
        case 0x0161:
            gap_handle_le_receiver_test_rsp(p_msg);
            return 1;
        case 0x0163:
            gap_handle_le_transmitter_test_rsp(p_msg);
            return 1;
        case 0x0165:
            gap_handle_le_test_end_rsp(p_msg);
            return 1;
        default:
            return 0;
    }
}
