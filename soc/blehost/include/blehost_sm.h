/*
 * Security manager of the BLE host: its link records and pairing data, the pairing timer,
 * the queue of controller crypto operations (blehost_secutil.c), the SMP pairing protocol on
 * channel 6 (blehost_pairing.c) and the entry points for the rest of the stack
 * (blehost_secmgr.c; declared in hci_upper.h, btif_glue.h and l2c_le.h).
 *
 * Every value of the pairing (keys, random values, confirm values, public keys, addresses)
 * is kept least significant byte first, as SMP PDUs and HCI parameters carry it.
 */
#ifndef BLEHOST_SM_H
#define BLEHOST_SM_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_scheduler.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SMP --------------------------------------------------------------------------------- */
enum {
    SMP_OP_PAIRING_REQ = 0x01,
    SMP_OP_PAIRING_RSP = 0x02,
    SMP_OP_PAIRING_CONFIRM = 0x03,
    SMP_OP_PAIRING_RANDOM = 0x04,
    SMP_OP_PAIRING_FAILED = 0x05,
    SMP_OP_ENCRYPT_INFO = 0x06,
    SMP_OP_MASTER_IDENT = 0x07,
    SMP_OP_IDENT_INFO = 0x08,
    SMP_OP_IDENT_ADDR_INFO = 0x09,
    SMP_OP_SIGNING_INFO = 0x0A,
    SMP_OP_SECURITY_REQ = 0x0B,
    SMP_OP_PUBLIC_KEY = 0x0C,
    SMP_OP_DHKEY_CHECK = 0x0D,
};

/* SMP reasons (Bluetooth Core Specification, Security Manager) */
enum {
    SMP_PASSKEY_ENTRY_FAILED = 0x01,
    SMP_OOB_NOT_AVAILABLE = 0x02,
    SMP_AUTH_REQUIREMENTS = 0x03,
    SMP_CONFIRM_VALUE_FAILED = 0x04,
    SMP_PAIRING_NOT_SUPPORTED = 0x05,
    SMP_ENCRYPTION_KEY_SIZE = 0x06,
    SMP_COMMAND_NOT_SUPPORTED = 0x07,
    SMP_UNSPECIFIED_REASON = 0x08,
    SMP_REPEATED_ATTEMPTS = 0x09,
    SMP_INVALID_PARAMETERS = 0x0A,
    SMP_DHKEY_CHECK_FAILED = 0x0B,
    SMP_NUMERIC_COMPARISON_FAILED = 0x0C,
};

/* the stack's own causes */
#define SM_CAUSE(reason) ((uint16_t)(0x0500u | (reason)))
#define SM_CAUSE_NO_LINK 0x05E3
#define SM_CAUSE_BUSY 0x05E6
#define SM_CAUSE_NO_SMP_DATA 0x05E7
#define SM_CAUSE_LOCAL_LTK 0x05E8
#define SM_CAUSE_LINK_LOST 0x05E9
#define SM_CAUSE_PAIRING_NOT_ALLOWED 0x05EA
#define SM_CAUSE_STORE_FAILED 0x05EB
#define SM_CAUSE_TIMEOUT 0x05EC
#define SM_CAUSE_NOT_PAIRABLE 0x05EF

/* SMP state flags */
#define SMP_REQ_SENT 0x00000001u
#define SMP_REQ_RCVD 0x00000002u
#define SMP_RSP_SENT 0x00000004u
#define SMP_RSP_RCVD 0x00000008u
#define SMP_CFM_SENT 0x00000010u
#define SMP_CFM_RCVD 0x00000020u
#define SMP_RAND_SENT 0x00000040u
#define SMP_RAND_RCVD 0x00000080u
#define SMP_FAIL_SENT 0x00000100u
#define SMP_FAIL_RCVD 0x00000200u
#define SMP_ENC_INFO_SENT 0x00000400u
#define SMP_ENC_INFO_RCVD 0x00000800u
#define SMP_MASTER_ID_SENT 0x00001000u
#define SMP_MASTER_ID_RCVD 0x00002000u
#define SMP_ID_INFO_SENT 0x00004000u
#define SMP_ID_INFO_RCVD 0x00008000u
#define SMP_ID_ADDR_SENT 0x00010000u
#define SMP_ID_ADDR_RCVD 0x00020000u
#define SMP_SIGN_INFO_SENT 0x00040000u
#define SMP_SIGN_INFO_RCVD 0x00080000u
#define SMP_SEC_REQ_SENT 0x00100000u
#define SMP_SEC_REQ_RCVD 0x00200000u
#define SMP_KEY_STORING 0x08000000u
#define SMP_LOCAL_CFM_READY 0x10000000u
#define SMP_KEY_READY 0x20000000u

/* association methods */
enum {
    SM_METHOD_JUST_WORKS = 0,
    SM_METHOD_PASSKEY_DISPLAY = 1,
    SM_METHOD_PASSKEY_INPUT = 2,
    SM_METHOD_OOB = 3,
    SM_METHOD_JUST_WORKS_CFM = 4,
    SM_METHOD_NUMERIC_COMPARISON = 5,
};

/* AuthReq bits and key distribution bits */
#define SMP_AUTH_BONDING 0x01
#define SMP_AUTH_MITM 0x04
#define SMP_AUTH_SC 0x08
#define SMP_AUTH_KEYPRESS 0x10
#define SMP_DIST_ENC_KEY 0x01
#define SMP_DIST_ID_KEY 0x02
#define SMP_DIST_SIGN_KEY 0x04

/* security requirement flags of the configuration (smp.auth_flags) */
#define SM_FLAG_BONDING 0x0003
#define SM_FLAG_MITM 0x0004
#define SM_FLAG_SC 0x0008
#define SM_FLAG_KEYPRESS 0x0010
#define SM_FLAG_SC_ONLY 0x0200

/* the upper layer's request flags (sm_le_authen_req) */
#define SM_REQ_MITM 0x0004
#define SM_REQ_SC 0x0008
#define SM_REQ_PAIR_ANYWAY 0x0100

/* link record mode bits */
#define SM_MODE_KEY 0x00000001u
#define SM_MODE_AUTHEN 0x00000002u
#define SM_MODE_ENCRYPTED 0x00000004u
#define SM_MODE_STORED_KEY 0x00000080u
#define SM_MODE_LEVEL_MASK 0x00000700u
#define SM_MODE_LEVEL_AUTHEN 0x00000500u
#define SM_MODE_MITM 0x00000200u
#define SM_MODE_PAIR_ANYWAY 0x00001000u
#define SM_MODE_SC_REQUIRED 0x00004000u
#define SM_MODE_SC_KEY 0x00010000u

/* key types of the link record and of storage */
#define SM_KEY_UNAUTH 4
#define SM_KEY_AUTH 5
#define SM_KEY_SC_UNAUTH 7
#define SM_KEY_SC_AUTH 8
#define SM_KEY_NONE 0xFF
#define SM_STORE_LOCAL_LTK 0x11
#define SM_STORE_REMOTE_LTK 0x12
#define SM_STORE_LOCAL_IRK 0x13
#define SM_STORE_REMOTE_IRK 0x14
#define SM_STORE_LOCAL_CSRK 0x15
#define SM_STORE_REMOTE_CSRK 0x16

/* address type of a link kept out of LE pairing */
#define SM_ADDR_TYPE_NOT_LE 16

/* security status events and report codes */
enum {
    SM_EVT_END_OK = 9,
    SM_EVT_END = 10,
    SM_EVT_AUTHEN_REQ = 16,
    SM_EVT_SEC_REQ = 17,
    SM_EVT_PAIRING_REQ = 18,
    SM_EVT_LTK_REQ = 19,
    SM_EVT_ENCRYPTED = 20,
    SM_EVT_KEYS_DONE = 21,
};
#define SM_STATUS_STARTED 3
#define SM_STATUS_COMPLETED 4
#define SM_STATUS_FAILED 5
#define SM_STATUS_ENCRYPTED 6
#define SM_STATUS_NOT_ENCRYPTED 8
#define SM_STATUS_PAIR_KIND 18

/* entry messages of the security manager */
#define SM_MSG_AUTHEN_REQ 0x0402

/* crypto states of a link: the step of the controller's LE Rand / LE Encrypt sequence */
enum {
    SM_CRYPT_NONE = 0,
    SM_CRYPT_RAND_1 = 1,
    SM_CRYPT_RAND_2 = 2,
    SM_CRYPT_GEN_CONF_1 = 3,
    SM_CRYPT_GEN_CONF_2 = 4,
    SM_CRYPT_CHK_CONF_1 = 5,
    SM_CRYPT_CHK_CONF_2 = 6,
    SM_CRYPT_STK = 7,
    SM_CRYPT_PASSKEY = 8,
    SM_CRYPT_LTK_1 = 17,
    SM_CRYPT_LTK_2 = 18,
    SM_CRYPT_RAND_EDIV_1 = 19,
    SM_CRYPT_RAND_EDIV_2 = 20,
    SM_CRYPT_PRIV_1 = 81,
    SM_CRYPT_PRIV_4 = 84,
};

/* stored-key record lengths */
#define SM_LTK_REC_LEN 28  /* LTK 16, EDIV 2, Rand 8, key size, key type */
#define SM_IRK_REC_LEN 23  /* IRK 16, identity address 6, address type */
#define SM_CSRK_REC_LEN 24 /* CSRK 16, sign counter 4, 4 reserved */

typedef struct {
    uint8_t local_ltk[SM_LTK_REC_LEN];
    uint8_t remote_ltk[SM_LTK_REC_LEN];
    uint8_t remote_irk[SM_IRK_REC_LEN];
    uint8_t local_csrk[SM_CSRK_REC_LEN];
    uint8_t remote_csrk[SM_CSRK_REC_LEN];
    uint8_t local_rand[16];
    uint8_t remote_rand[16];
    uint8_t local_cfm[16];
    uint8_t remote_cfm[16];
    uint8_t tk[16];
    uint8_t scratch[16]; /* c1's first result, the STK */
    uint8_t local_stored;
    uint8_t remote_stored;
} sm_key_block_t;

typedef struct {
    uint8_t local_pk[64];
    uint8_t remote_pk[64];
    uint8_t private_key[32];
} sm_pk_block_t;

/* Secure Connections progress (sm_smp_data_t.sc_flags) */
#define SM_SC_NONCE_READY 0x0001
#define SM_SC_KEYS_READY 0x0002
#define SM_SC_PK_RCVD 0x0004
#define SM_SC_PK_SENT 0x0008
#define SM_SC_DHKEY_READY 0x0010
#define SM_SC_CHECK_RCVD 0x0020
#define SM_SC_USER_OK 0x0040
#define SM_SC_PASSKEY_KNOWN 0x0080
#define SM_SC_CHECK_SENT 0x0100
#define SM_SC_PK_WANTED 0x0200    /* the public key goes out once made */
#define SM_SC_NONCE_WANTED 0x0400 /* a nonce is being made */
#define SM_SC_CB_SENT 0x0800
#define SM_SC_LTK_TAKEN 0x1000 /* the SC key stands for both LTKs */

typedef struct {
    uint32_t state;
    uint8_t method;
    uint8_t req[7]; /* the Pairing Request as it travelled, opcode first */
    uint8_t rsp[7];
    uint8_t init_dist; /* negotiated distributions */
    uint8_t rsp_dist;
    uint8_t bonding;
    uint8_t key_size;
    uint8_t dhkey[32];
    uint8_t mackey[16];
    uint8_t remote_check[16];
    uint8_t priv_rand[32];
    uint16_t sc_flags;
    uint8_t round; /* passkey rounds done */
    uint32_t passkey;
    sm_key_block_t* p_keys;
    sm_pk_block_t* p_pk;
} sm_smp_data_t;

typedef struct {
    void* p_timer;
    uint8_t used;
    uint8_t index;
    uint8_t key_type;
    uint8_t key_size;
    uint32_t mode;
    uint8_t bd[6];
    uint8_t addr_type;
    uint8_t local_bd[6];
    uint8_t local_addr_type;
    uint16_t handle;
    uint8_t role; /* 0 central, 1 peripheral */
    uint8_t min_key_size;
    sm_smp_data_t* p_smp;
    uint8_t auth_state;
    uint8_t sec_state;
    uint16_t crypt_state;
    uint8_t conn_bd[6];
    uint8_t conn_addr_type;
    uint8_t ltk[16];
    uint8_t ltk_valid;
    uint8_t sc;
} sm_link_t;

/* A queued LE Rand or LE Encrypt. */
typedef struct {
    os_queue_elem_t link;
    uint16_t tag; /* 0x100 | link index */
    uint16_t opcode;
    uint8_t* p_data; /* LE Encrypt: key, then plaintext (32 bytes) */
} sm_crypt_req_t;

/* The security manager's configuration and state `smp`. */
typedef struct {
    uint16_t auth_flags;
    uint8_t cfg; /* bits 0-2 IO capability, bit 3 OOB data present, bit 4 pairable */
    sm_link_t* p_links;
    uint8_t link_num;
    uint8_t timeout_s;
    uint8_t sc_policy; /* 0 legacy, 1 SC preferred, 2 SC only */
    uint8_t sc_enc_key;
    uint8_t min_key_size;
    uint8_t max_key_size;
    uint32_t fixed_passkey; /* 0xFFFFFFFF: random */
    uint16_t crypt_owner;   /* 0x100 | link index, 0xFFFF idle */
    os_queue_t crypt_queue;
    os_queue_t deferred_queue;
    uint8_t local_bd[6];
    uint8_t rand_bd[6];
    uint8_t ident_kind;
    uint8_t ident_bd[6];
    uint8_t irk[16];
    uint8_t init_dist;
    uint8_t rsp_dist;
    uint8_t sign_key;
    uint8_t sc_debug;
    uint32_t bqb_item;
} sm_state_t;

#define SM_CFG_IO_MASK 0x07
#define SM_CFG_OOB 0x08
#define SM_CFG_PAIRABLE 0x10
#define SM_CRYPT_IDLE 0xFFFF

extern sm_state_t smp;
extern uint8_t smp_entry_id;

/* ---- bring-up (blehost_secmgr.c) ------------------------------------------------------- */
bool sm_init(void);
void sm_deinit(void);
void sm_entry(void* p_context);

/* ---- links, timer, crypto queue, helpers (blehost_secutil.c) --------------------------- */
sm_link_t* sm_alloc_link(const uint8_t* p_bd, uint8_t addr_type);
void sm_release_link(sm_link_t* p_link);
sm_link_t* sm_find_link_by_index(uint8_t index);
sm_link_t* sm_find_link_by_addr(const uint8_t* p_bd, uint8_t addr_type);
sm_link_t* sm_find_link_by_handle(uint16_t handle);
sm_link_t* sm_find_le_link_by_handle(uint16_t handle);
bool sm_check_link_is_authing(uint16_t handle);
sm_smp_data_t* sm_alloc_smp_data(sm_link_t* p_link);
void sm_release_smp_data(sm_link_t* p_link);
void sm_start_smp_timer(sm_link_t* p_link);
void sm_stop_smp_timer(sm_link_t* p_link);
bool sm_send_hci_le_rand(uint16_t tag);
bool sm_send_hci_le_encrypt(uint16_t tag, const uint8_t* p_key, const uint8_t* p_plaintext);
void sm_trigger_crypt_queue(void);
void sm_flush_crypt_queue(uint16_t tag);
bool sm_deferred_queue_in(const bte_entry_msg_t* p_msg);
void sm_deferred_queue_out(void);
void sm_change_sec_status(sm_link_t* p_link, uint8_t event, uint16_t cause);
void sm_send_sec_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type, uint16_t cause,
                        uint8_t key_type, uint8_t key_size);
void sm_authen_cmpl(sm_link_t* p_link, uint16_t cause, uint8_t kind);
void sm_handle_message(bte_entry_msg_t* p_msg);
void sm_handle_le_authen_req(const uint8_t* p_request);
void sm_handle_timeout(uint8_t type, uint16_t index);
uint8_t sm_get_le_authen_require(const sm_link_t* p_link);
uint16_t sm_get_smp_key_dist(void);
uint16_t sm_get_local_key_dist(void);
void sm_le_send_pair_proc_type(const uint8_t* p_bd, uint8_t addr_type, uint8_t sc);
void sm_le_crypt_to_cfm_value1(const sm_link_t* p_link, uint8_t* p_out, const uint8_t* p_r);
void sm_le_crypt_to_cfm_value2(const sm_link_t* p_link, uint8_t* p_out, const uint8_t* p_e1);
void sm_le_crypt_to_stk(const sm_link_t* p_link, uint8_t* p_out);
uint32_t sm_gen_le_passkey(const uint8_t* p_random);
/* A value for the traces: the bytes, or 0xEE bytes unless the debugging setting shows
 * secrets. */
uintptr_t sm_trace_secret(uint16_t len, const uint8_t* p_data);
bool sm_show_secrets(void);

/* ---- SMP (blehost_pairing.c) ----------------------------------------------------------- */
uint8_t sm_select_pairing_method(uint8_t local_mitm, uint8_t remote_mitm, uint8_t sc,
                                 uint8_t local_io, uint8_t remote_io, uint8_t initiator);
void sm_send_pairing_exchange(sm_link_t* p_link, uint8_t opcode, uint8_t io, uint8_t oob,
                              uint8_t auth_req, uint8_t max_key_size, uint8_t init_dist,
                              uint8_t rsp_dist);
void sm_send_128bit_value(sm_link_t* p_link, uint8_t opcode, const uint8_t* p_value);
void sm_send_pairing_fail(sm_link_t* p_link, uint8_t reason);
void sm_send_master_ident(sm_link_t* p_link, uint16_t ediv, const uint8_t* p_rand);
void sm_send_security_req(sm_link_t* p_link, uint8_t auth_req);
void sm_send_ident_info(sm_link_t* p_link, const uint8_t* p_irk);
void sm_send_ident_addr_info(sm_link_t* p_link, uint8_t type, const uint8_t* p_bd);
void sm_send_sign_info(sm_link_t* p_link, const uint8_t* p_csrk);
void sm_sc_send_public_key(sm_link_t* p_link);
void sm_sc_send_dhkey_check(sm_link_t* p_link, const uint8_t* p_value);
bool sm_set_sc_debug_mode(uint8_t mode);
bool sm_set_sc_policy(uint8_t policy);
void sm_set_bqb_item_id(uint32_t id);
void sm_set_local_max_encrypt_key_size(uint8_t size);
void sm_le_key_exchange(sm_link_t* p_link);
bool sm_check_all_key_rcv(const sm_link_t* p_link, uint8_t dist);
bool sm_check_all_key_sent(const sm_link_t* p_link, uint8_t dist);
void sm_gen_local_sign_key(sm_link_t* p_link);
/* ends the pairing with a reason: Pairing Failed (unless answering one) and completion */
void sm_pairing_fail(sm_link_t* p_link, uint8_t reason, uint16_t cause);

/* the pairing's next steps, run by the crypto results and the users' answers */
void sm_legacy_start_random(sm_link_t* p_link);
void sm_legacy_local_cfm_ready(sm_link_t* p_link);
void sm_legacy_check_done(sm_link_t* p_link, bool match);
void sm_legacy_stk_ready(sm_link_t* p_link);
void sm_sc_start_keys(sm_link_t* p_link);
void sm_sc_keys_made(sm_link_t* p_link);
void sm_sc_nonce_ready(sm_link_t* p_link);
void sm_sc_start_nonce(sm_link_t* p_link);
bool sm_sc_check_public_key(sm_link_t* p_link);
void sm_sc_send_pairing_cfm(sm_link_t* p_link);
void sm_sc_passkey_round(sm_link_t* p_link, uint8_t trigger);
void sm_sc_passkey_known(sm_link_t* p_link);
void sm_sc_user_confirmed(sm_link_t* p_link);
bool sm_sc_cal_mackey_ltk(sm_link_t* p_link);
void sm_sc_dhkey_check(sm_link_t* p_link);
void sm_legacy_passkey_ready(sm_link_t* p_link, uint32_t passkey);
void sm_key_rand_ready(sm_link_t* p_link, const uint8_t* p_rand);

#ifdef __cplusplus
}
#endif

#endif
