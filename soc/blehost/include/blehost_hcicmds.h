/*
 * HCI command builders. Each packs its parameters little-endian in the order of the Bluetooth
 * Core Specification and hands them to hci_send_cmd_msg, which puts the command into a buffer
 * of bt_sys_pool and into one of the three command queues of the HCI layer: LE Create
 * Connection into the connection queue, the commands answered by a later completion event
 * into the completion queue, every other one into the normal queue. The send round writes it
 * when the command credits and the queue rules allow.
 *
 * Command buffer: HCI_CMD_HDR_OFFSET free bytes (the buffer's address goes before the packet
 * when it is written), the H4 type byte, the opcode, the parameter length, the parameters.
 * A builder fails (false, nothing queued) only when no buffer or queue element is left.
 * Addresses are 6 bytes in HCI order (least significant first).
 */
#ifndef BLEHOST_HCICMDS_H
#define BLEHOST_HCICMDS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opcodes the stack sends or decodes */
enum {
    HCI_OP_DISCONNECT = 0x0406,
    HCI_OP_CREATE_CONN = 0x0405,
    HCI_OP_READ_REMOTE_VERSION = 0x041D,
    HCI_OP_SET_EVENT_MASK = 0x0C01,
    HCI_OP_RESET = 0x0C03,
    HCI_OP_SET_HOST_FLOW_CONTROL = 0x0C31,
    HCI_OP_HOST_BUFFER_SIZE = 0x0C33,
    HCI_OP_HOST_NUM_CMPL_PKTS = 0x0C35,
    HCI_OP_READ_LOCAL_VERSION = 0x1001,
    HCI_OP_READ_LOCAL_COMMANDS = 0x1002,
    HCI_OP_READ_LOCAL_FEATURES = 0x1003,
    HCI_OP_READ_BUFFER_SIZE = 0x1005,
    HCI_OP_READ_BD_ADDR = 0x1009,
    HCI_OP_READ_RSSI = 0x1405,
    HCI_OP_LE_SET_EVENT_MASK = 0x2001,
    HCI_OP_LE_READ_BUFFER_SIZE = 0x2002,
    HCI_OP_LE_READ_LOCAL_FEATURES = 0x2003,
    HCI_OP_LE_SET_RANDOM_ADDR = 0x2005,
    HCI_OP_LE_SET_ADV_PARAM = 0x2006,
    HCI_OP_LE_SET_ADV_DATA = 0x2008,
    HCI_OP_LE_SET_SCAN_RSP_DATA = 0x2009,
    HCI_OP_LE_SET_ADV_ENABLE = 0x200A,
    HCI_OP_LE_SET_SCAN_PARAM = 0x200B,
    HCI_OP_LE_SET_SCAN_ENABLE = 0x200C,
    HCI_OP_LE_CREATE_CONN = 0x200D,
    HCI_OP_LE_CREATE_CONN_CANCEL = 0x200E,
    HCI_OP_LE_READ_WHITE_LIST_SIZE = 0x200F,
    HCI_OP_LE_CLEAR_WHITE_LIST = 0x2010,
    HCI_OP_LE_ADD_WHITE_LIST = 0x2011,
    HCI_OP_LE_REMOVE_WHITE_LIST = 0x2012,
    HCI_OP_LE_CONN_UPDATE = 0x2013,
    HCI_OP_LE_SET_HOST_CHANN_CLASSIF = 0x2014,
    HCI_OP_LE_READ_REMOTE_FEATURES = 0x2016,
    HCI_OP_LE_ENCRYPT = 0x2017,
    HCI_OP_LE_RAND = 0x2018,
    HCI_OP_LE_START_ENCRYPTION = 0x2019,
    HCI_OP_LE_LTK_REQ_REPLY = 0x201A,
    HCI_OP_LE_LTK_REQ_NEG_REPLY = 0x201B,
    HCI_OP_LE_READ_SUPPORTED_STATES = 0x201C,
    HCI_OP_LE_RECEIVER_TEST = 0x201D,
    HCI_OP_LE_TRANSMITTER_TEST = 0x201E,
    HCI_OP_LE_TEST_END = 0x201F,
    HCI_OP_LE_SET_DATA_LEN = 0x2022,
    HCI_OP_LE_WRITE_DEFAULT_DATA_LEN = 0x2024,
    HCI_OP_LE_READ_PHY = 0x2030,
    HCI_OP_LE_SET_DEFAULT_PHY = 0x2031,
    HCI_OP_LE_SET_PHY = 0x2032,
    HCI_OP_LE_EXT_CREATE_CONN = 0x2043,
};

#define HCI_OGF(opcode) ((uint16_t)(opcode) >> 10)
#define HCI_OGF_LE 0x08
#define HCI_OGF_VENDOR 0x3F

#define HCI_ADV_DATA_MAX 31

bool hci_send_cmd_msg(uint16_t opcode, const uint8_t* p_param, uint8_t len);

bool hci_cmd_null_param(uint16_t opcode);
bool hci_cmd_uint8_param(uint16_t opcode, uint8_t value);
bool hci_cmd_uint16_param(uint16_t opcode, uint16_t value);
bool hci_cmd_uint16_uint8_param(uint16_t opcode, uint16_t word, uint8_t byte);
bool hci_cmd_uint16_uint16_param(uint16_t opcode, uint16_t a, uint16_t b);
bool hci_cmd_addr_param(uint16_t opcode, const uint8_t* p_addr);
bool hci_cmd_addr_uint8_param(uint16_t opcode, const uint8_t* p_addr, uint8_t byte);
bool hci_cmd_uint8_addr_param(uint16_t opcode, uint8_t byte, const uint8_t* p_addr);

bool hci_cmd_set_event_mask(const uint8_t* p_mask);
bool hci_cmd_host_buffer_size(uint16_t acl_len, uint8_t sync_len, uint16_t total_acl,
                              uint16_t total_sync);
bool hci_cmd_host_num_of_cmpl_pkts(uint16_t handle, uint16_t count);
bool hci_cmd_disconnect(uint16_t handle, uint8_t reason);
bool hci_cmd_vendor(uint16_t opcode, const uint8_t* p_param, uint8_t len);
bool hci_cmd_le_set_event_mask(void);
bool hci_cmd_le_set_random_addr(const uint8_t* p_addr);
bool hci_cmd_le_set_adv_param(uint16_t interval_min, uint16_t interval_max, uint8_t type,
                              uint8_t own_addr_type, uint8_t peer_addr_type,
                              const uint8_t* p_peer_addr, uint8_t channel_map,
                              uint8_t filter_policy);
bool hci_cmd_le_set_adv_or_scan_rsp_data(uint16_t opcode, const uint8_t* p_data, uint8_t len);
bool hci_cmd_le_set_adv_enable(uint8_t enable);
bool hci_cmd_le_set_scan_param(uint8_t type, uint16_t interval, uint16_t window,
                               uint8_t own_addr_type, uint8_t filter_policy);
bool hci_cmd_le_set_scan_enable(uint8_t enable, uint8_t filter_duplicates);
bool hci_cmd_le_create_conn(uint16_t scan_interval, uint16_t scan_window, uint8_t filter_policy,
                            uint8_t peer_addr_type, const uint8_t* p_peer_addr,
                            uint8_t own_addr_type, uint16_t interval_min, uint16_t interval_max,
                            uint16_t latency, uint16_t supervision_timeout, uint16_t min_ce_len,
                            uint16_t max_ce_len);
bool hci_cmd_le_create_conn_cancel(void);
bool hci_cmd_le_conn_param_update(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                                  uint16_t latency, uint16_t supervision_timeout,
                                  uint16_t min_ce_len, uint16_t max_ce_len);
bool hci_cmd_le_set_host_chann_classif(const uint8_t* p_map);
bool hci_cmd_le_start_encrypt(uint16_t handle, const uint8_t* p_rand, uint16_t ediv,
                              const uint8_t* p_ltk);
bool hci_cmd_le_clear_white_list(void);
bool hci_cmd_le_modify_white_list(uint16_t opcode, const uint8_t* p_addr, uint8_t addr_type);
bool hci_cmd_le_encrypt(const uint8_t* p_key, const uint8_t* p_plaintext);
bool hci_cmd_le_rand(void);
bool hci_cmd_le_ltk_req_reply(uint16_t handle, const uint8_t* p_ltk);
bool hci_cmd_le_ltk_req_neg_reply(uint16_t handle);
bool hci_cmd_le_receiver_test(uint8_t channel);
bool hci_cmd_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t payload);
bool hci_cmd_le_test_end(void);
bool hci_cmd_le_set_data_len(uint16_t handle, uint16_t tx_octets, uint16_t tx_time);
bool hci_cmd_le_write_sug_default_data_len(uint16_t octets, uint16_t time);
bool hci_cmd_le_read_rmt_used_feats(uint16_t handle);
bool hci_cmd_le_read_phy(uint16_t handle);
bool hci_cmd_le_set_default_phy(uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys);
bool hci_cmd_le_set_phy(uint16_t handle, uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys,
                        uint16_t options);

#ifdef __cplusplus
}
#endif

#endif
