/*
 * HCI command builders and the command queueing (see blehost_hcicmds.h).
 */

#include "blehost_hcicmds.h"

#include <string.h>

#include "blehost_fixpools.h"
#include "blehost_hcitask.h"
#include "blehost_syspools.h"
#include "bt_trace.h"
#include "bte_queue.h"
#include "hci_if.h"

static uint8_t* put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

static uint8_t* put_bytes(uint8_t* p, const uint8_t* p_src, uint8_t n)
{
    memcpy(p, p_src, n);
    return p + n;
}

static os_queue_t* queue_for(uint16_t opcode)
{
    switch (opcode) {
        case HCI_OP_LE_CREATE_CONN:
            return &hci.conn_cmd_queue;
        case HCI_OP_LE_CONN_UPDATE:
        case HCI_OP_READ_REMOTE_VERSION:
        case HCI_OP_LE_START_ENCRYPTION:
        case HCI_OP_LE_SET_PHY:
        case HCI_OP_LE_READ_REMOTE_FEATURES:
            return &hci.cmpl_cmd_queue;
        default:
            return &hci.cmd_queue;
    }
}

bool hci_send_cmd_msg(uint16_t opcode, const uint8_t* p_param, uint8_t len)
{
    const uint8_t offset = HCI_CMD_HDR_OFFSET;
    bte_entry_msg_t msg;
    uint8_t* b = bte_buffer_get(bt_sys_pool, (uint16_t)(offset + len + 4));
    uint8_t* p;
    if (b == NULL) return false;
    p = b + offset;
    p[0] = HCI_H4_CMD;
    put_u16(p + 1, opcode);
    p[3] = len;
    if (len > 0) memcpy(p + 4, p_param, len);
    memset(&msg, 0, sizeof(msg));
    msg.cmd = HCI_MSG_DATA_REQ;
    msg.flags = BTE_MSG_FLAG_OWNED;
    msg.data_offset = offset;
    msg.data_len = (uint16_t)(len + 4);
    msg.p_data = b;
    if (!bte_queue_msg_send(queue_for(opcode), &msg)) {
        bte_buffer_put(b);
        return false;
    }
    hci_send_pkt();
    return true;
}

/* ---- packers --------------------------------------------------------------------------- */

bool hci_cmd_null_param(uint16_t opcode)
{
    return hci_send_cmd_msg(opcode, NULL, 0);
}

bool hci_cmd_uint8_param(uint16_t opcode, uint8_t value)
{
    return hci_send_cmd_msg(opcode, &value, 1);
}

bool hci_cmd_uint16_param(uint16_t opcode, uint16_t value)
{
    uint8_t b[2];
    put_u16(b, value);
    return hci_send_cmd_msg(opcode, b, sizeof(b));
}

bool hci_cmd_uint16_uint8_param(uint16_t opcode, uint16_t word, uint8_t byte)
{
    uint8_t b[3];
    put_u16(b, word)[0] = byte;
    return hci_send_cmd_msg(opcode, b, sizeof(b));
}

bool hci_cmd_uint16_uint16_param(uint16_t opcode, uint16_t a, uint16_t b)
{
    uint8_t p[4];
    put_u16(put_u16(p, a), b);
    return hci_send_cmd_msg(opcode, p, sizeof(p));
}

bool hci_cmd_addr_param(uint16_t opcode, const uint8_t* p_addr)
{
    return hci_send_cmd_msg(opcode, p_addr, 6);
}

bool hci_cmd_addr_uint8_param(uint16_t opcode, const uint8_t* p_addr, uint8_t byte)
{
    uint8_t b[7];
    put_bytes(b, p_addr, 6)[0] = byte;
    return hci_send_cmd_msg(opcode, b, sizeof(b));
}

bool hci_cmd_uint8_addr_param(uint16_t opcode, uint8_t byte, const uint8_t* p_addr)
{
    uint8_t b[7];
    b[0] = byte;
    put_bytes(b + 1, p_addr, 6);
    return hci_send_cmd_msg(opcode, b, sizeof(b));
}

/* ---- builders -------------------------------------------------------------------------- */

bool hci_cmd_set_event_mask(const uint8_t* p_mask)
{
    return hci_send_cmd_msg(HCI_OP_SET_EVENT_MASK, p_mask, 8);
}

bool hci_cmd_host_buffer_size(uint16_t acl_len, uint8_t sync_len, uint16_t total_acl,
                              uint16_t total_sync)
{
    uint8_t b[7];
    uint8_t* p = put_u16(b, acl_len);
    *p++ = sync_len;
    put_u16(put_u16(p, total_acl), total_sync);
    return hci_send_cmd_msg(HCI_OP_HOST_BUFFER_SIZE, b, sizeof(b));
}

bool hci_cmd_host_num_of_cmpl_pkts(uint16_t handle, uint16_t count)
{
    uint8_t b[5];
    b[0] = 1;
    put_u16(put_u16(b + 1, handle), count);
    return hci_send_cmd_msg(HCI_OP_HOST_NUM_CMPL_PKTS, b, sizeof(b));
}

bool hci_cmd_disconnect(uint16_t handle, uint8_t reason)
{
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_INFO,
             "!**hci_cmd_disconnect: handle 0x%04x, cause 0x%02x", handle, reason);
    return hci_cmd_uint16_uint8_param(HCI_OP_DISCONNECT, handle, reason);
}

bool hci_cmd_vendor(uint16_t opcode, const uint8_t* p_param, uint8_t len)
{
    return hci_send_cmd_msg(opcode, p_param, len);
}

bool hci_cmd_le_set_event_mask(void)
{
    /* the LE events of bits 0-11 */
    static const uint8_t mask[8] = {0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return hci_send_cmd_msg(HCI_OP_LE_SET_EVENT_MASK, mask, sizeof(mask));
}

bool hci_cmd_le_set_random_addr(const uint8_t* p_addr)
{
    return hci_cmd_addr_param(HCI_OP_LE_SET_RANDOM_ADDR, p_addr);
}

bool hci_cmd_le_set_adv_param(uint16_t interval_min, uint16_t interval_max, uint8_t type,
                              uint8_t own_addr_type, uint8_t peer_addr_type,
                              const uint8_t* p_peer_addr, uint8_t channel_map,
                              uint8_t filter_policy)
{
    uint8_t b[15];
    uint8_t* p = put_u16(put_u16(b, interval_min), interval_max);
    *p++ = type;
    *p++ = own_addr_type;
    *p++ = peer_addr_type;
    p = put_bytes(p, p_peer_addr, 6);
    *p++ = channel_map;
    *p = filter_policy;
    return hci_send_cmd_msg(HCI_OP_LE_SET_ADV_PARAM, b, sizeof(b));
}

bool hci_cmd_le_set_adv_or_scan_rsp_data(uint16_t opcode, const uint8_t* p_data, uint8_t len)
{
    uint8_t b[1 + HCI_ADV_DATA_MAX];
    const uint8_t n = len > HCI_ADV_DATA_MAX ? HCI_ADV_DATA_MAX : len;
    memset(b, 0, sizeof(b));
    b[0] = n;
    if (n > 0) memcpy(b + 1, p_data, n);
    return hci_send_cmd_msg(opcode, b, sizeof(b));
}

bool hci_cmd_le_set_adv_enable(uint8_t enable)
{
    if (enable)
        hci.adv_flags |= HCI_ADV_ENABLE_REQ;
    else
        hci.adv_flags &= (uint8_t)~HCI_ADV_ENABLE_REQ;
    return hci_cmd_uint8_param(HCI_OP_LE_SET_ADV_ENABLE, enable);
}

bool hci_cmd_le_set_scan_param(uint8_t type, uint16_t interval, uint16_t window,
                               uint8_t own_addr_type, uint8_t filter_policy)
{
    uint8_t b[7];
    uint8_t* p;
    b[0] = type;
    p = put_u16(put_u16(b + 1, interval), window);
    p[0] = own_addr_type;
    p[1] = filter_policy;
    return hci_send_cmd_msg(HCI_OP_LE_SET_SCAN_PARAM, b, sizeof(b));
}

bool hci_cmd_le_set_scan_enable(uint8_t enable, uint8_t filter_duplicates)
{
    const uint8_t b[2] = {enable, filter_duplicates};
    return hci_send_cmd_msg(HCI_OP_LE_SET_SCAN_ENABLE, b, sizeof(b));
}

bool hci_cmd_le_create_conn(uint16_t scan_interval, uint16_t scan_window, uint8_t filter_policy,
                            uint8_t peer_addr_type, const uint8_t* p_peer_addr,
                            uint8_t own_addr_type, uint16_t interval_min, uint16_t interval_max,
                            uint16_t latency, uint16_t supervision_timeout, uint16_t min_ce_len,
                            uint16_t max_ce_len)
{
    uint8_t b[25];
    uint8_t* p = put_u16(put_u16(b, scan_interval), scan_window);
    *p++ = filter_policy;
    *p++ = peer_addr_type;
    p = put_bytes(p, p_peer_addr, 6);
    *p++ = own_addr_type;
    p = put_u16(put_u16(p, interval_min), interval_max);
    p = put_u16(put_u16(p, latency), supervision_timeout);
    put_u16(put_u16(p, min_ce_len), max_ce_len);
    return hci_send_cmd_msg(HCI_OP_LE_CREATE_CONN, b, sizeof(b));
}

bool hci_cmd_le_create_conn_cancel(void)
{
    return hci_cmd_null_param(HCI_OP_LE_CREATE_CONN_CANCEL);
}

bool hci_cmd_le_conn_param_update(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                                  uint16_t latency, uint16_t supervision_timeout,
                                  uint16_t min_ce_len, uint16_t max_ce_len)
{
    uint8_t b[14];
    uint8_t* p = put_u16(put_u16(b, handle), interval_min);
    p = put_u16(put_u16(p, interval_max), latency);
    p = put_u16(put_u16(p, supervision_timeout), min_ce_len);
    put_u16(p, max_ce_len);
    return hci_send_cmd_msg(HCI_OP_LE_CONN_UPDATE, b, sizeof(b));
}

bool hci_cmd_le_set_host_chann_classif(const uint8_t* p_map)
{
    return hci_send_cmd_msg(HCI_OP_LE_SET_HOST_CHANN_CLASSIF, p_map, 5);
}

bool hci_cmd_le_start_encrypt(uint16_t handle, const uint8_t* p_rand, uint16_t ediv,
                              const uint8_t* p_ltk)
{
    uint8_t b[28];
    uint8_t* p = put_bytes(put_u16(b, handle), p_rand, 8);
    put_bytes(put_u16(p, ediv), p_ltk, 16);
    return hci_send_cmd_msg(HCI_OP_LE_START_ENCRYPTION, b, sizeof(b));
}

bool hci_cmd_le_clear_white_list(void)
{
    return hci_cmd_null_param(HCI_OP_LE_CLEAR_WHITE_LIST);
}

bool hci_cmd_le_modify_white_list(uint16_t opcode, const uint8_t* p_addr, uint8_t addr_type)
{
    return hci_cmd_uint8_addr_param(opcode, addr_type, p_addr);
}

bool hci_cmd_le_encrypt(const uint8_t* p_key, const uint8_t* p_plaintext)
{
    uint8_t b[32];
    put_bytes(put_bytes(b, p_key, 16), p_plaintext, 16);
    return hci_send_cmd_msg(HCI_OP_LE_ENCRYPT, b, sizeof(b));
}

bool hci_cmd_le_rand(void)
{
    return hci_cmd_null_param(HCI_OP_LE_RAND);
}

bool hci_cmd_le_ltk_req_reply(uint16_t handle, const uint8_t* p_ltk)
{
    uint8_t b[18];
    put_bytes(put_u16(b, handle), p_ltk, 16);
    return hci_send_cmd_msg(HCI_OP_LE_LTK_REQ_REPLY, b, sizeof(b));
}

bool hci_cmd_le_ltk_req_neg_reply(uint16_t handle)
{
    return hci_cmd_uint16_param(HCI_OP_LE_LTK_REQ_NEG_REPLY, handle);
}

bool hci_cmd_le_receiver_test(uint8_t channel)
{
    return hci_cmd_uint8_param(HCI_OP_LE_RECEIVER_TEST, channel);
}

bool hci_cmd_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t payload)
{
    const uint8_t b[3] = {channel, length, payload};
    return hci_send_cmd_msg(HCI_OP_LE_TRANSMITTER_TEST, b, sizeof(b));
}

bool hci_cmd_le_test_end(void)
{
    return hci_cmd_null_param(HCI_OP_LE_TEST_END);
}

bool hci_cmd_le_set_data_len(uint16_t handle, uint16_t tx_octets, uint16_t tx_time)
{
    uint8_t b[6];
    put_u16(put_u16(put_u16(b, handle), tx_octets), tx_time);
    return hci_send_cmd_msg(HCI_OP_LE_SET_DATA_LEN, b, sizeof(b));
}

bool hci_cmd_le_write_sug_default_data_len(uint16_t octets, uint16_t time)
{
    return hci_cmd_uint16_uint16_param(HCI_OP_LE_WRITE_DEFAULT_DATA_LEN, octets, time);
}

bool hci_cmd_le_read_rmt_used_feats(uint16_t handle)
{
    return hci_cmd_uint16_param(HCI_OP_LE_READ_REMOTE_FEATURES, handle);
}

bool hci_cmd_le_read_phy(uint16_t handle)
{
    return hci_cmd_uint16_param(HCI_OP_LE_READ_PHY, handle);
}

bool hci_cmd_le_set_default_phy(uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys)
{
    const uint8_t b[3] = {all_phys, tx_phys, rx_phys};
    return hci_send_cmd_msg(HCI_OP_LE_SET_DEFAULT_PHY, b, sizeof(b));
}

bool hci_cmd_le_set_phy(uint16_t handle, uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys,
                        uint16_t options)
{
    uint8_t b[7];
    uint8_t* p = put_u16(b, handle);
    *p++ = all_phys;
    *p++ = tx_phys;
    *p++ = rx_phys;
    put_u16(p, options);
    return hci_send_cmd_msg(HCI_OP_LE_SET_PHY, b, sizeof(b));
}
