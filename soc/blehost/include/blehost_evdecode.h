/*
 * HCI event decoding: each decoder takes the parameters of one event and their length (as
 * they follow the event header), updates the HCI record and the link table, advances the
 * start-up and hands the results on to L2CAP, the security manager, the GATT link glue and the
 * stack interface (hci_upper.h). Every status handed on is a cause first (hci_err_code). No
 * decoder reads past the length it is given: a field that the length does not hold is not
 * there, and the event (or the rest of it) is ignored.
 */
#ifndef BLEHOST_EVDECODE_H
#define BLEHOST_EVDECODE_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_hcitask.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event codes */
enum {
    HCI_EV_DISCONN_CMPL = 0x05,
    HCI_EV_ENCRYPT_CHANGE = 0x08,
    HCI_EV_READ_REMOTE_VERSION_CMPL = 0x0C,
    HCI_EV_CMD_CMPL = 0x0E,
    HCI_EV_CMD_STATUS = 0x0F,
    HCI_EV_HW_ERROR = 0x10,
    HCI_EV_NUM_CMPL_PKTS = 0x13,
    HCI_EV_ENCRYPT_KEY_REFRESH_CMPL = 0x30,
    HCI_EV_LE_META = 0x3E,
    HCI_EV_VENDOR = 0xFF,
};

/* LE sub-events */
enum {
    HCI_LE_EV_CONN_CMPL = 0x01,
    HCI_LE_EV_ADV_REPORT = 0x02,
    HCI_LE_EV_CONN_UPDATE_CMPL = 0x03,
    HCI_LE_EV_READ_REMOTE_FEATS_CMPL = 0x04,
    HCI_LE_EV_LTK_REQ = 0x05,
    HCI_LE_EV_DATA_LEN_CHANGE = 0x07,
    HCI_LE_EV_ENH_CONN_CMPL = 0x0A,
    HCI_LE_EV_PHY_UPDATE_CMPL = 0x0C,
};

#define HCI_ERR_INVALID_PARAMS 0x12
#define HCI_ERR_DIRECTED_ADV_TIMEOUT 0x3C
#define HCI_ERR_REMOTE_USER_TERMINATED 0x13
#define HCI_ERR_REMOTE_LOW_RESOURCES 0x14

/* Upward scan report (message 0x013B) in its bt_report_pool buffer: 16 reserved bits, the
 * command, then the fields at these offsets. */
#define HCI_REPORT_CMD 0x013B
#define HCI_REPORT_BUF_SIZE 45
enum {
    HCI_REPORT_OFF_CMD = 2,
    HCI_REPORT_OFF_ADDR = 4,
    HCI_REPORT_OFF_ADDR_TYPE = 10,
    HCI_REPORT_OFF_EVT_TYPE = 11,
    HCI_REPORT_OFF_RSSI = 12,
    HCI_REPORT_OFF_DATA_LEN = 13,
    HCI_REPORT_OFF_DATA = 14,
};

/* What the security manager is told of a new LE connection. */
typedef struct {
    uint8_t role;
    uint8_t own_addr_type;
    uint8_t peer_addr[6];
    uint8_t peer_addr_type;
    uint8_t identity_addr[6];
    uint8_t local_rpa[6];
    uint8_t peer_rpa[6];
    uint16_t interval;
    uint16_t latency;
    uint16_t supervision_timeout;
    uint8_t clock_accuracy;
} hci_le_conn_rec_t;

void hci_handle_evt_params(uint8_t code, const uint8_t* p_param, uint16_t len);

void hci_disconn_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_encrypt_change_evt(const uint8_t* p_param, uint16_t len);
void hci_read_remote_version_information_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_cmd_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_cmd_status_evt(const uint8_t* p_param, uint16_t len);
void hci_encrypt_key_refresh_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_vnd_evt(const uint8_t* p_param, uint16_t len);
void hci_handle_le_evt(const uint8_t* p_param, uint16_t len);

/* LE sub-event decoders: the parameters after the sub-event code. */
void hci_le_conn_cmpl_evt(const uint8_t* p_param, uint16_t len, bool enhanced);
void hci_le_adv_report_evt(const uint8_t* p_param, uint16_t len);
void hci_le_conn_update_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_le_read_remote_used_feat_cmpl_evt(const uint8_t* p_param, uint16_t len);
void hci_le_ltk_req_evt(const uint8_t* p_param, uint16_t len);
void hci_le_data_length_change_evt(const uint8_t* p_param, uint16_t len);
void hci_le_phy_updata_cmpl_evt(const uint8_t* p_param, uint16_t len);

/* Command results: the return parameters after the status byte and their length. */
void hci_le_cmd_cmpl_evt(uint16_t opcode, uint16_t cause, const uint8_t* p_ret, uint16_t len);
void hci_le_cmd_status_evt(uint16_t opcode, uint16_t cause);
void hci_le_disconn_cmpl_evt(uint16_t handle, uint8_t reason);
bool hci_le_scan_filter_register_cb(uint8_t enable, hci_report_filter_t filter);

/* Replays the Disconnection Complete held back for the link while the security manager
 * stored its bonding keys. */
void hci_resume_disconn_cmpl_evt(uint16_t handle);

#ifdef __cplusplus
}
#endif

#endif
