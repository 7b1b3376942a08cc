/*
 * The GATT client profile framework: client modules register callback sets and get client
 * ids; discoveries, reads (long ones by read blob), writes (long ones by prepared writes) and
 * MTU exchanges run one procedure per link, each result going to the client that started it;
 * notifications and indications go to every client.
 */
#ifndef BLEHOST_CLIENTFW_H
#define BLEHOST_CLIENTFW_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_GENERAL_ID 0xFF
#define CLIENT_LONG_MAX 512

/* results of the operations */
#define CLIENT_RESULT_SUCCESS 0
#define CLIENT_RESULT_INVALID_PARAM 2
#define CLIENT_RESULT_NON_SUPPORT 3
#define CLIENT_RESULT_NO_CREDITS 6
#define CLIENT_RESULT_SEND_REQ_FAILED 7
#define CLIENT_RESULT_NO_RESOURCE 8
#define CLIENT_RESULT_INVALID_PDU_SIZE 9

#define CLIENT_CAUSE_ATTR_NOT_FOUND 0x040A
#define CLIENT_CAUSE_LONG_VALUE 0x0C11
#define CLIENT_APP_PENDING 0x0D01
#define CLIENT_APP_KEEP_BUFFER 0x0D05

/* discovery states */
enum {
    DISC_STATE_IDLE = 0,
    DISC_STATE_SRV = 1,
    DISC_STATE_SRV_DONE = 2,
    DISC_STATE_RELATION = 3,
    DISC_STATE_RELATION_DONE = 4,
    DISC_STATE_CHAR = 5,
    DISC_STATE_CHAR_DONE = 6,
    DISC_STATE_CHAR_UUID16_DONE = 7,
    DISC_STATE_CHAR_UUID128_DONE = 8,
    DISC_STATE_CHAR_DESCRIPTOR = 9,
    DISC_STATE_CHAR_DESCRIPTOR_DONE = 10,
    DISC_STATE_FAILED = 11,
};

/* result types of the discovery result callback */
enum {
    DISC_RESULT_ALL_SRV_UUID16 = 0,
    DISC_RESULT_ALL_SRV_UUID128 = 1,
    DISC_RESULT_SRV_DATA = 2,
    DISC_RESULT_CHAR_UUID16 = 3,
    DISC_RESULT_CHAR_UUID128 = 4,
    DISC_RESULT_CHAR_DESC_UUID16 = 5,
    DISC_RESULT_CHAR_DESC_UUID128 = 6,
    DISC_RESULT_RELATION_UUID16 = 7,
    DISC_RESULT_RELATION_UUID128 = 8,
    DISC_RESULT_BY_UUID16_CHAR = 9,
    DISC_RESULT_BY_UUID128_CHAR = 10,
};

/* write types */
#define GATT_WRITE_TYPE_REQ 1
#define GATT_WRITE_TYPE_CMD 2
#define GATT_WRITE_TYPE_SIGNED_CMD 4

typedef struct {
    void (*discover_state_cb)(uint8_t conn_id, uint8_t state);
    void (*discover_result_cb)(uint8_t conn_id, uint8_t result_type, const void* p_element);
    void (*read_result_cb)(uint8_t conn_id, uint16_t cause, uint16_t handle, uint16_t length,
                           const uint8_t* p_value);
    void (*write_result_cb)(uint8_t conn_id, uint8_t write_type, uint16_t handle, uint16_t cause,
                            uint8_t credits);
    uint16_t (*notify_ind_result_cb)(uint8_t conn_id, bool notify, uint16_t handle, uint16_t length,
                                     uint8_t* p_value);
    void (*disconnect_cb)(uint8_t conn_id);
} client_cbs_t;

/* the general callback: event 0 the discovery state (p_data: the state byte), event 1 a
 * primary-service result (p_data: result type byte, then the element's pointer) */
typedef struct {
    uint8_t result_type;
    const void* p_element;
} client_general_srv_t;
typedef void (*client_general_cb_t)(uint8_t client_id, uint8_t conn_id, uint8_t event,
                                    void* p_data);

typedef struct {
    uint8_t used;
    uint8_t client_id;
    const client_cbs_t* p_cbs;
} client_entry_t;

typedef struct {
    uint8_t disc_state;
    uint8_t disc_client_id;
    uint8_t read_client_id;
    uint8_t write_client_id;
    uint8_t write_cmd_client_id;
    uint8_t pending;
    uint8_t char_filter; /* 0 none, 1 16-bit, 2 128-bit */
    uint8_t filter_uuid128[16];
    uint16_t filter_uuid16;
    uint16_t next_start;
    uint16_t end_handle;
    uint16_t long_handle;
    uint16_t long_sent;
    uint16_t long_total;
    uint8_t* p_long;
    /* the message of the last notification and its value's offset */
    void* p_notify_buf;
    uint16_t notify_offset;
    uint16_t read_handle;
    uint8_t read_by_uuid;
    uint8_t proc;          /* the procedure the pending flag stands for: CLIENT_PROC_... */
    uint16_t write_handle; /* the handle of the write request in progress */
} client_link_t;

/* procedures a link's pending flag can stand for */
enum { CLIENT_PROC_NONE = 0, CLIENT_PROC_DISCOVERY = 1, CLIENT_PROC_READ = 2, CLIENT_PROC_WRITE = 3 };

extern client_entry_t* gatt_client_table;
extern uint8_t gatt_client_num;
extern uint8_t gatt_client_reg_num;
extern client_link_t* client_link_table;
extern client_general_cb_t pfn_app_cb;

void client_init(uint8_t client_num);
void client_register_general_client_cb(client_general_cb_t cb);
bool client_register_spec_client_cb(uint8_t* p_client_id, const client_cbs_t* p_cbs);
const client_entry_t* client_find_cbs_by_id(uint8_t client_id);
bool client_check_param(uint8_t conn_id, uint8_t client_id);
uint8_t client_all_primary_srv_discovery(uint8_t conn_id, uint8_t client_id);
uint8_t client_by_uuid_srv_discovery(uint8_t conn_id, uint8_t client_id, uint16_t uuid16);
uint8_t client_by_uuid128_srv_discovery(uint8_t conn_id, uint8_t client_id,
                                        const uint8_t* p_uuid128);
uint8_t client_relationship_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                      uint16_t end);
uint8_t client_all_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start, uint16_t end);
uint8_t client_by_uuid_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                      uint16_t end, uint16_t uuid16);
uint8_t client_by_uuid128_char_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                         uint16_t end, const uint8_t* p_uuid128);
uint8_t client_all_char_descriptor_discovery(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                             uint16_t end);
uint8_t client_attr_read(uint8_t conn_id, uint8_t client_id, uint16_t handle);
uint8_t client_attr_read_using_uuid(uint8_t conn_id, uint8_t client_id, uint16_t start,
                                    uint16_t end, uint16_t uuid16, const uint8_t* p_uuid128);
uint8_t client_attr_write(uint8_t conn_id, uint8_t client_id, uint8_t write_type, uint16_t handle,
                          uint16_t length, const uint8_t* p_data);
uint8_t client_attr_ind_confirm(uint8_t conn_id);
uint8_t client_send_exchange_mtu_req(uint8_t conn_id);
bool client_get_notify_data_buffer(uint8_t conn_id, uint8_t** pp_buffer, uint16_t* p_offset);
uint8_t client_handle_btif_msg(void* p_msg);
void profile_client_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
