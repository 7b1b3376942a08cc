/*
 * The GATT server profile framework: the application's services as attribute tables with
 * read, write and CCCD callbacks, registered with GATT one at a time, the clients' reads,
 * writes, prepared writes and CCCD changes routed to them, and notifications and indications
 * sent under the link credits. Registration and send results go to one general callback.
 */
#ifndef BLEHOST_SERVERFW_H
#define BLEHOST_SERVERFW_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* application causes with a fixed meaning */
#define APP_RESULT_SUCCESS 0x0000
#define APP_RESULT_PENDING 0x0D01
#define APP_RESULT_KEEP_BUFFER 0x0D05
/* causes of the framework (ATT errors in the 0x400 group) */
#define SRV_CAUSE_NO_CALLBACK 0x0404
#define SRV_CAUSE_INVALID_OFFSET 0x0407
#define SRV_CAUSE_INVALID_LENGTH 0x040D
#define SRV_CAUSE_NO_RESOURCES 0x0411
#define SRV_CAUSE_NOT_FOUND 0x0480

/* write types of the write callback */
#define SRV_WRITE_REQUEST 0
#define SRV_WRITE_COMMAND 1
#define SRV_WRITE_EXECUTE 3

/* the general callback's service id and event types */
#define SRV_GENERAL_ID 0xFF
#define SRV_EVT_REG_STARTUP 0
#define SRV_EVT_SEND_DATA_COMPLETE 1
#define SRV_EVT_REG_AFTER_INIT 2

#define SRV_PREP_WRITE_MAX 512

typedef void (*srv_write_post_cb_t)(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                                    uint16_t length, uint8_t* p_value);
typedef uint16_t (*srv_read_cb_t)(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                                  uint16_t offset, uint16_t* p_length, uint8_t** pp_value);
typedef uint16_t (*srv_write_cb_t)(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                                   uint8_t write_type, uint16_t length, uint8_t* p_value,
                                   srv_write_post_cb_t* p_post);
typedef void (*srv_cccd_cb_t)(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                              uint16_t cccd_bits);

typedef struct {
    srv_read_cb_t read_attr_cb;
    srv_write_cb_t write_attr_cb;
    srv_cccd_cb_t cccd_update_cb;
} srv_cbs_t;

/* the general callback: service id 0xFF and one of the event records below */
typedef uint16_t (*srv_general_cb_t)(uint8_t service_id, void* p_data);

/* little-endian, packed */
typedef struct {
    uint8_t type;   /* 0 start-up registration ended, 2 a service added later */
    uint8_t result; /* 0 success, 1 failure */
    uint8_t service_id;
    uint8_t cause[2];
} srv_reg_evt_t;

typedef struct {
    uint8_t type; /* 1 */
    uint8_t credits[2];
    uint8_t conn_id;
    uint8_t service_id;
    uint8_t attrib_index[2];
    uint8_t cause[2];
} srv_tx_evt_t;

typedef struct {
    uint8_t registered;
    uint8_t service_id;
    uint16_t table_len; /* bytes */
    uint16_t start_handle;
    const void* p_table;
    uint32_t srv_handle;
    srv_read_cb_t read_attr_cb;
    srv_write_cb_t write_attr_cb;
    srv_cccd_cb_t cccd_update_cb;
} srv_record_t;

/* a link's queue of prepared writes */
typedef struct {
    uint8_t service_id;
    uint16_t error;
    uint16_t attrib_index;
    uint16_t handle;
    uint16_t total_len;
    uint8_t data[SRV_PREP_WRITE_MAX];
} srv_prep_write_t;

extern srv_record_t* gatt_svc_table;
extern uint8_t gatt_svc_num;
extern uint8_t gatt_svc_count;
extern uint8_t gatt_svc_reg_idx;
extern uint8_t svc_reg_pending;
extern srv_general_cb_t gatt_svc_cb;
extern uint8_t gatt_gap_srv_reg;

void server_builtin_service_reg(bool reg);
void server_init(uint8_t service_num);
void server_register_app_cb(srv_general_cb_t cb);
bool server_add_service(uint8_t* p_service_id, const void* p_attr_table, uint16_t attr_table_len,
                        srv_cbs_t cbs);
bool server_add_service_by_start_handle(uint8_t* p_service_id, const void* p_attr_table,
                                        uint16_t attr_table_len, srv_cbs_t cbs,
                                        uint16_t start_handle);
bool server_register_services(void);
bool server_attr_read_confirm(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                              const uint8_t* p_data, uint16_t length, uint16_t cause);
bool server_attr_write_confirm(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                               uint16_t cause);
bool server_exec_write_confirm(uint8_t conn_id);
bool server_send_data(uint8_t conn_id, uint8_t service_id, uint16_t attrib_index,
                      const uint8_t* p_data, uint16_t length, uint8_t type);
bool server_get_write_cmd_data_buffer(uint8_t conn_id, uint8_t** pp_buffer, uint16_t* p_offset);
void srv_send_reg_complete_evt(uint8_t type, uint8_t result, uint8_t service_id, uint16_t cause);
void srv_send_tx_complete_evt(uint8_t service_id, uint8_t conn_id, uint16_t attrib_index,
                              uint16_t cause, uint16_t credits);
srv_record_t* srv_find(uint32_t service_handle);
uint8_t server_handle_btif_msg(void* p_msg);
void server_handle_disconnected(uint16_t handle, uint16_t cause);
void profile_server_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
