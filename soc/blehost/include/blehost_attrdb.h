/*
 * The GATT server: the attribute database formed by the services the application registers,
 * the mapping between attribute handles and table entries, the permission checks, the answers
 * to the peer's ATT requests, the per-client CCCD values and the resumption of requests whose
 * value the application supplies.
 *
 * The ATT layer (att_le.h) decodes the PDUs and calls the gatt_handle_* request handlers; a
 * handler returns 0 or (handle << 16) | ATT error, which the ATT layer answers with an Error
 * Response naming the request's opcode and that handle.
 */
#ifndef BLEHOST_ATTRDB_H
#define BLEHOST_ATTRDB_H

#include <stdbool.h>
#include <stdint.h>

#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* attribute flags */
#define ATTRIB_FLAG_UUID_128 0x0001
#define ATTRIB_FLAG_VALUE_INCL 0x0002
#define ATTRIB_FLAG_VALUE_APPL 0x0004
#define ATTRIB_FLAG_ASCII_Z 0x0008
#define ATTRIB_FLAG_CCCD_APPL 0x0010
#define ATTRIB_FLAG_CCCD_NO_FILTER 0x0020
#define ATTRIB_FLAG_LE 0x0800

/* permissions */
#define GATT_PERM_READ 0x00000001u
#define GATT_PERM_READ_AUTHEN 0x00000002u
#define GATT_PERM_READ_AUTHEN_MITM 0x00000003u
#define GATT_PERM_READ_AUTHOR 0x00000004u
#define GATT_PERM_READ_ENCRYPT 0x00000008u
#define GATT_PERM_WRITE 0x00000010u
#define GATT_PERM_WRITE_AUTHEN 0x00000020u
#define GATT_PERM_WRITE_AUTHEN_MITM 0x00000030u
#define GATT_PERM_WRITE_AUTHOR 0x00000040u
#define GATT_PERM_WRITE_ENCRYPT 0x00000080u
#define GATT_PERM_NOTIF_IND_AUTHEN 0x00000200u
#define GATT_PERM_NOTIF_IND_AUTHEN_MITM 0x00000300u
#define GATT_PERM_NOTIF_IND_ENCRYPT 0x00000800u
#define GATT_PERM_KEY_SIZE_SHIFT 12
#define GATT_PERM_READ_SC 0x00010000u
#define GATT_PERM_WRITE_SC 0x00100000u

/* channel security flags */
#define GATT_SEC_AUTHEN 0x01
#define GATT_SEC_MITM 0x02
#define GATT_SEC_ENCRYPT 0x04
#define GATT_SEC_SC 0x08

/* 16-bit types */
#define GATT_UUID_PRIMARY_SERVICE 0x2800
#define GATT_UUID_SECONDARY_SERVICE 0x2801
#define GATT_UUID_INCLUDE 0x2802
#define GATT_UUID_CHARACTERISTIC 0x2803
#define GATT_UUID_CHAR_CLIENT_CONFIG 0x2902
#define GATT_UUID_CHAR_PRESENTATION 0x2905

/* characteristic properties */
#define GATT_CHAR_PROP_READ 0x02
#define GATT_CHAR_PROP_WRITE_NO_RSP 0x04
#define GATT_CHAR_PROP_WRITE 0x08
#define GATT_CHAR_PROP_NOTIFY 0x10
#define GATT_CHAR_PROP_INDICATE 0x20

/* ATT errors */
#define ATT_ERR_INVALID_HANDLE 0x01
#define ATT_ERR_READ_NOT_PERMITTED 0x02
#define ATT_ERR_WRITE_NOT_PERMITTED 0x03
#define ATT_ERR_INVALID_PDU 0x04
#define ATT_ERR_INSUFFICIENT_AUTHEN 0x05
#define ATT_ERR_REQ_NOT_SUPPORTED 0x06
#define ATT_ERR_INVALID_OFFSET 0x07
#define ATT_ERR_INSUFFICIENT_AUTHOR 0x08
#define ATT_ERR_PREP_QUEUE_FULL 0x09
#define ATT_ERR_ATTR_NOT_FOUND 0x0A
#define ATT_ERR_ATTR_NOT_LONG 0x0B
#define ATT_ERR_INSUFFICIENT_KEY_SIZE 0x0C
#define ATT_ERR_INVALID_VALUE_LENGTH 0x0D
#define ATT_ERR_UNLIKELY 0x0E
#define ATT_ERR_INSUFFICIENT_ENCRYPT 0x0F
#define ATT_ERR_UNSUPPORTED_GROUP 0x10
#define ATT_ERR_INSUFFICIENT_RESOURCES 0x11
#define ATT_ERR_NOT_IN_SERVICE 0x80 /* service not accessible over LE, CCCD prepared */
#define ATT_ERR_CCCD_IMPROPER 0xC0  /* CCCD value against the properties */

/* search types of gatt_search_attr */
#define GATT_SEARCH_GROUP 1
#define GATT_SEARCH_BY_TYPE_VALUE 2
#define GATT_SEARCH_CHARACT 3
#define GATT_SEARCH_INCLUDE 5
#define GATT_SEARCH_FIND_INFO 0x4000
#define GATT_SEARCH_BY_TYPE 0x4001

/* pending server procedures */
#define GATT_PROC_NONE 0
#define GATT_PROC_READ_BY_TYPE 0x4001
#define GATT_PROC_READ 0x4002
#define GATT_PROC_WRITE_REQ 0x4003
#define GATT_PROC_PREP_WRITE 0x4004
#define GATT_PROC_READ_BLOB 0x4006

/* write types of gatt_write_attr */
#define GATT_WRITE_REQ 1
#define GATT_WRITE_CMD 2
#define GATT_WRITE_PREP 3

#define GATT_MAX_VALUE_LEN 512

/* operations of gatt_send_dev_data_ind */
#define GATT_STORE_READ 1  /* ask the upper layer for the peer's stored CCCD values */
#define GATT_STORE_WRITE 2 /* hand it the peer's current ones */
/* Prepare Write Requests a client may queue before it executes them (then 0x09) */
#define GATT_PREP_QUEUE_MAX 64

/* One attribute of an application's service table, read in place. */
typedef struct {
    uint16_t flags;
    uint8_t type[16]; /* 16-bit UUID + up to 14 bytes of included value, or a 128-bit UUID */
    uint16_t value_len;
    void* p_value;
    uint32_t permissions;
} gatt_attr_t;

typedef struct {
    uint16_t index;
    uint16_t used;
    const gatt_attr_t* p_table;
    uint16_t count;
    uint16_t start;
} gatt_srv_t;

typedef struct {
    uint8_t used;
    uint8_t flags; /* bit 0: written by the client before the stored values were restored */
    uint8_t bd[6];
    uint16_t handle;
    uint16_t bits;
} gatt_cccd_rec_t;

#define GATT_CCCD_FLAG_CLIENT 0x01

/* The server transaction of one channel. */
typedef struct {
    uint16_t proc;
    gatt_srv_t* p_srv;
    uint16_t handle;
    uint16_t offset;
    uint16_t end_handle;
    uint8_t uuid_len;
    uint8_t uuid[16];
    uint8_t* p_rsp;     /* response buffer (system pool) */
    uint16_t rsp_space; /* its free space */
    uint16_t rsp_pos;
    int16_t elem_len;
    int16_t first_elem_len;
    uint8_t req_opcode;
} gatt_srv_trans_t;

/* pending client procedures: 1-5 the discovery types, then these */
#define GATT_CLI_READ_BY_UUID 0x4001
#define GATT_CLI_READ 0x4002
#define GATT_CLI_WRITE_REQ 0x4003
#define GATT_CLI_PREP_WRITE 0x4004
#define GATT_CLI_EXEC_WRITE 0x4005

/* read kinds */
#define GATT_READ_KIND_READ 1
#define GATT_READ_KIND_BLOB 2
#define GATT_READ_KIND_BY_UUID 4

/* The client procedure of one channel. */
typedef struct {
    uint16_t proc;
    uint16_t last_handle; /* of the last discovery result, or the read kind */
    uint16_t end_handle;
    uint16_t uuid_len;
    uint8_t uuid[16];
    uint16_t handle; /* of a read or write */
    uint16_t offset;
    uint16_t elem_count; /* elements of the last read-by-UUID response */
    uint16_t elem_len;   /* and their length (handle and value) */
} gatt_cli_proc_t;

#define GATT_L2C_OPEN 5
#define GATT_DEFER_OWNED 0x01

/* A credit element: one queued notification or Write Command until it has gone out. */
typedef struct gatt_credit {
    os_queue_elem_t link;
    uint8_t kind; /* GATT_CREDIT_WRITE_CMD or GATT_CREDIT_NOTIFY */
    uint32_t srv;
    uint32_t req;
    void* p_buf; /* the upper layer's buffer kept until transmitted, or null */
    uint16_t cause;
    uint16_t index;
    uint16_t conn_handle;
    uint16_t len;
    uint16_t data_offset;
    uint16_t attr_handle;
} gatt_credit_t;

#define GATT_CREDIT_WRITE_CMD 0
#define GATT_CREDIT_NOTIFY 1
#define GATT_CREDITS_MAX 8
#define GATT_CREDITS_DEFAULT 4
#define GATT_WL_NONE 0xFF

struct gatt_credit;
/* One GATT channel (the ATT bearer of one link). */
typedef struct gatt_chan {
    uint8_t index;
    uint8_t used;
    uint16_t conn_handle;
    uint16_t mtu;
    uint16_t max_mtu;
    uint8_t bd[6];
    uint8_t addr_type;
    uint8_t l2c_state;
    uint8_t sec_flags;
    uint8_t key_size;
    uint8_t ready; /* the stored CCCD values are restored */
    uint8_t store_requested;
    uint8_t* p_defer; /* a PDU that waits for the channel to become ready */
    uint8_t defer_flags;
    uint16_t defer_len;
    uint16_t defer_offset;
    gatt_cli_proc_t cli;
    gatt_srv_trans_t srv;
    /* credit elements of queued notifications and Write Commands */
    gatt_credit_t credits[GATT_CREDITS_MAX];
    os_queue_t free_credits;
    os_queue_t busy_credits;
    /* the indication awaiting the peer's confirmation */
    uint8_t ind_outstanding;
    uint16_t ind_index;
    uint32_t ind_srv;
    uint32_t ind_req;
    /* the peer's Connection Parameter Update request awaiting the upper layer */
    uint8_t upd_pending;
    uint8_t upd_id;
    uint16_t upd_min;
    uint16_t upd_max;
    uint16_t upd_latency;
    uint16_t upd_timeout;
    /* the ATT transaction timer of our outstanding request or indication */
    void* p_att_timer;
    void* p_ind_timer;
    uint8_t att_req_opcode;
    struct gatt_credit* p_tx_credit; /* goes with the next PDU sent */
    uint16_t prep_count;             /* Prepare Write Requests queued since the last Execute */
    uint8_t role;                    /* 0 central, 1 peripheral */
    uint8_t conn_accepted;
    uint16_t interval;
    uint16_t latency;
    uint16_t supervision_timeout;
} gatt_chan_t;

#define GATT_CHAN_MAX 8

#define GATT_SRV_MAX 16
#define GATT_CCCD_MAX 32

/* The GATT state. */
typedef struct {
    gatt_srv_t srv[GATT_SRV_MAX];
    uint16_t srv_count; /* the configured service count, at most GATT_SRV_MAX */
    uint8_t search_mode;
    uint8_t aligned_handles; /* start handles aligned to 16 */
    uint8_t defer_store;     /* CCCD values are stored later, not at each write */
    uint8_t store_needed;
    gatt_cccd_rec_t cccd[GATT_CCCD_MAX];
    uint16_t cccd_count; /* the configured record count, at most GATT_CCCD_MAX */
    gatt_chan_t chan[GATT_CHAN_MAX];
    uint8_t chan_count;   /* the configured link count, at most GATT_CHAN_MAX */
    uint8_t credit_count; /* credit elements per channel, at most GATT_CREDITS_MAX */
    uint8_t cfg_flags;    /* GATT_CFG_...: bit 1, updates follow the properties alone */
    uint8_t adv_pending;  /* the advertising operation waiting for its HCI answer, 0 none */
    uint8_t wl_pending;   /* the white-list operation waiting, 0xFF none */
    uint8_t master_init_mtu;
    uint8_t slave_init_mtu;
    uint8_t builtin_added;
} gatt_state_t;

#define GATT_CFG_UPDATE_BY_PROPERTIES 0x02

extern gatt_state_t gatt;

/* Sets up the state: every service and CCCD record free. */
void gatt_db_init(uint16_t srv_count, uint16_t cccd_count);

/* ---- lookups --------------------------------------------------------------------------- */
int32_t gatt_handle_to_srv_num_idx(bool want_srv, uint16_t handle);
const gatt_attr_t* gatt_handle_to_attr(uint16_t handle);
uint16_t gatt_attr_to_handle(const gatt_attr_t* p_attr);
const gatt_attr_t* gatt_goto_attr(int dir, uint16_t handle, uint16_t type, uint16_t* p_out);
bool gatt_attr_is_type16(const gatt_attr_t* p_attr, uint16_t type);
bool gatt_attr_is_service(const gatt_attr_t* p_attr);
bool gatt_attr_is_charact(const gatt_attr_t* p_attr);
bool gatt_attr_is_client_charact_cfg(const gatt_attr_t* p_attr);
const uint8_t* gatt_get_attr_value_ptr(const gatt_attr_t* p_attr);
int gatt_get_charact_prop(const gatt_attr_t* p_decl);
void gatt_put_end_group_handle(const gatt_srv_t* p_srv, uint8_t* p_out);

/* ---- registration ---------------------------------------------------------------------- */
uint16_t gatt_check_service(const gatt_attr_t* p_table, uint16_t count);
gatt_srv_t* gatt_alloc_service(void);
/* Assigns the start handle (requested: 0 for none); false when the request cannot be kept. */
bool gatt_init_service(gatt_srv_t* p_srv, uint16_t requested);

/* ---- checks, search, read and write ---------------------------------------------------- */
uint8_t gatt_attr_check_perm(const gatt_chan_t* p_chan, uint16_t handle, const gatt_attr_t* p_attr,
                             bool write);
uint8_t gatt_search_attr(gatt_chan_t* p_chan, uint16_t type, bool primary, uint16_t* p_start,
                         uint16_t end, uint8_t uuid_len, const uint8_t* p_uuid, uint16_t* p_count,
                         uint8_t* p_buf, uint16_t* p_space, int16_t* p_elem_len);
/* 0 with the value in p_buf (length in *p_len), an ATT error, or 0xFF when the application
 * supplies it. */
uint8_t gatt_read_attr(gatt_chan_t* p_chan, uint16_t handle, uint16_t offset, uint8_t* p_buf,
                       uint16_t* p_len);
/* 0 written, an ATT error, or 0xFF when the write goes to the application. */
uint8_t gatt_write_attr(gatt_chan_t* p_chan, uint16_t handle, const uint8_t* p_data, uint16_t len,
                        uint8_t type);

/* ---- CCCD table ------------------------------------------------------------------------ */
uint16_t gatt_get_ccc_bits(bool by_handle, uint16_t handle, const uint8_t* p_bd);
int gatt_get_ccc_bits_flags(const gatt_chan_t* p_chan, uint16_t handle);
int gatt_set_ccc_bits(const gatt_chan_t* p_chan, bool client, uint16_t handle, uint16_t bits);
int gatt_ccc_bits_op(int op, const gatt_chan_t* p_chan, uint16_t* p_out);

/* ---- ATT request handlers (0 or (handle << 16) | ATT error) ----------------------------- */
uint32_t gatt_handle_find_info_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end);
uint32_t gatt_handle_find_by_type_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                      uint16_t type, const uint8_t* p_value, uint16_t len);
uint32_t gatt_handle_read_by_type_req(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                      uint8_t uuid_len, const uint8_t* p_uuid);
uint32_t gatt_handle_read_by_type_group(gatt_chan_t* p_chan, uint16_t start, uint16_t end,
                                        uint8_t uuid_len, const uint8_t* p_uuid);
/* kind: 0 Read, 1 Read Blob */
uint32_t gatt_handle_read_req(gatt_chan_t* p_chan, uint8_t kind, uint16_t handle, uint16_t offset);
uint32_t gatt_handle_write_req_cmd(gatt_chan_t* p_chan, uint8_t type, uint16_t handle,
                                   const uint8_t* p_data, uint16_t len);
uint32_t gatt_handle_prep_write_req(gatt_chan_t* p_chan, uint16_t handle, uint16_t offset,
                                    const uint8_t* p_data, uint16_t len);

/* ---- resumption after the application answered ----------------------------------------- */
void gatt_read_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t len, const uint8_t* p_buf);
void gatt_write_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t handle, uint16_t offset,
                       uint16_t len, const uint8_t* p_data);
void gatt_exec_write_resume(gatt_chan_t* p_chan, uint16_t cause, uint16_t handle);
/* Releases the channel's pending transaction and its response buffer. */
void gatt_srv_trans_clear(gatt_chan_t* p_chan);

uint8_t gatt_cause_to_att_error(uint16_t cause);

/* ---- what the server hands to the application side (the GATT message handlers) --------- */
void gatt_send_attr_read_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index,
                             uint16_t offset);
void gatt_send_attr_write_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint8_t type,
                              uint16_t offset, const uint8_t* p_data, uint16_t len);
void gatt_send_cccd_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint16_t bits);
void gatt_send_dev_data_ind(gatt_chan_t* p_chan, uint8_t op);

/* ---- channels ------------------------------------------------------------------------- */
gatt_chan_t* gatt_alloc_chann(void);
gatt_chan_t* gatt_find_chann_by_handle(uint16_t conn_handle);
gatt_chan_t* gatt_find_chann_by_bd(const uint8_t* p_bd);
void gatt_change_l2c_state(gatt_chan_t* p_chan, uint8_t state);
void gatt_free_chann(gatt_chan_t* p_chan);

/* ---- PDUs that wait for the channel to become ready -------------------------------------- */
int gatt_check_defer_msg(const uint8_t* p_pdu, uint16_t len);
/* Keeps the PDU (one per channel); false when one is kept already. */
bool gatt_save_deferred_msg_ll(gatt_chan_t* p_chan, uint8_t* p_buf, uint8_t flags, uint16_t len,
                               uint16_t offset);
void gatt_process_deferred_msg_ll(gatt_chan_t* p_chan);
void gatt_free_deferred_msg_ll(gatt_chan_t* p_chan, bool free_buf);
void gatt_process_deferred_msg(uint16_t conn_handle);
/* A PDU of the channel: deferred while the channel is not ready, else handed to the ATT layer. */
void gatt_ll_receive_data(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len);

/* ---- client procedures (0, or a cause) --------------------------------------------------- */
/* type 1 all primary services, 2 by UUID, 3 characteristics, 4 descriptors, 5 includes;
 * start 0 continues after the last handle found */
uint16_t gatt_discovery(gatt_chan_t* p_chan, uint8_t type, uint16_t start, uint16_t end,
                        uint8_t uuid_len, const uint8_t* p_uuid);
uint16_t gatt_attr_read(gatt_chan_t* p_chan, uint8_t kind, uint16_t handle, uint16_t offset,
                        uint16_t end, uint8_t uuid_len, const uint8_t* p_uuid);
uint16_t gatt_attr_write(gatt_chan_t* p_chan, uint8_t type, uint16_t handle, uint16_t offset,
                         const uint8_t* p_data, uint16_t len);
uint16_t gatt_exec_write(gatt_chan_t* p_chan, uint8_t flag);

/* ---- responses to our requests (from the ATT layer) -------------------------------------- */
void gatt_handle_generic_rsp(gatt_chan_t* p_chan, uint16_t count, uint16_t elem_len,
                             const uint8_t* p_data);
void gatt_handle_read_by_type_rsp(gatt_chan_t* p_chan, uint16_t count, uint16_t elem_len,
                                  uint16_t trailing, const uint8_t* p_data);
void gatt_handle_read_rsp(gatt_chan_t* p_chan, uint8_t kind, uint16_t len, const uint8_t* p_data);
void gatt_handle_write_rsp(gatt_chan_t* p_chan, uint8_t type);
void gatt_handle_prep_write_rsp(gatt_chan_t* p_chan, uint16_t offset, uint16_t len,
                                const uint8_t* p_data);
void gatt_error_rsp_timeout(gatt_chan_t* p_chan, bool timeout, uint8_t req_opcode, uint8_t err);

/* The peer's notification (0x1B) or indication (0x1D): value handle and value. */
void gatt_handle_notify_ind(gatt_chan_t* p_chan, uint16_t handle, uint16_t len, bool indication,
                            const uint8_t* p_data);
/* The peer confirmed our indication (cause 0), or it timed out. */
void gatt_handle_confirmation(gatt_chan_t* p_chan, uint16_t cause);

/* ---- what the client hands to the application side (the GATT message handlers) ---------- */
void gatt_send_discovery_ind(gatt_chan_t* p_chan, uint8_t type, uint16_t cause, uint16_t count,
                             uint16_t elem_len, const uint8_t* p_data);
void gatt_attr_read_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint8_t kind, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data);
void gatt_cli_write_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint16_t proc, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data);

#ifdef __cplusplus
}
#endif

#endif
