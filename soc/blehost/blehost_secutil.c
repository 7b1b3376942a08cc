/*
 * Security manager links, the pairing timer, the queue of the controller's LE Rand and LE
 * Encrypt operations, the deferred messages, the AuthReq and key distribution words, the
 * inputs of the legacy c1 and s1 functions, the passkey generator, the security status
 * reports and the completion of a security procedure.
 */
#include <string.h>

#include "blehost_attrdb.h"
#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"

#define SM_TRACE(level, ...) BT_TRACE(TRACE_MODULE_SM, (level), __VA_ARGS__)

#define SM_TIMER_TYPE_PAIRING 2

sm_state_t smp;
uint8_t smp_entry_id;

void gatt_handle_security_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type,
                                 uint16_t cause, uint8_t key_type, uint8_t key_size);

bool sm_show_secrets(void)
{
    return (otp.trace_option & OTP_TRACE_SECRETS) != 0;
}

uintptr_t sm_trace_secret(uint16_t len, const uint8_t* p_data)
{
    static const uint8_t masked[64] = {
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    if (sm_show_secrets() || p_data == NULL) return trace_binary(len, p_data);
    return trace_binary(len > sizeof(masked) ? (uint16_t)sizeof(masked) : len, masked);
}

/* ---- links -------------------------------------------------------------------------------- */

sm_link_t* sm_alloc_link(const uint8_t* p_bd, uint8_t addr_type)
{
    uint8_t i;
    for (i = 0; smp.p_links != NULL && i < smp.link_num; i++) {
        sm_link_t* p = &smp.p_links[i];
        if (p->used) continue;
        memset(p, 0, sizeof(*p));
        p->used = 1;
        p->index = i;
        p->key_type = SM_KEY_NONE;
        if (p_bd != NULL) memcpy(p->bd, p_bd, 6);
        p->addr_type = addr_type;
        return p;
    }
    SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_alloc_link: could not allocate link for addr %s",
             trace_bdaddr(p_bd));
    return NULL;
}

void sm_release_link(sm_link_t* p_link)
{
    if (p_link == NULL) return;
    sm_stop_smp_timer(p_link);
    sm_release_smp_data(p_link);
    sm_flush_crypt_queue((uint16_t)(0x100 | p_link->index));
    if (smp.crypt_owner == (uint16_t)(0x100 | p_link->index)) {
        smp.crypt_owner = SM_CRYPT_IDLE;
        sm_trigger_crypt_queue();
    }
    memset(p_link->ltk, 0, sizeof(p_link->ltk));
    p_link->ltk_valid = 0;
    p_link->used = 0;
}

sm_link_t* sm_find_link_by_index(uint8_t index)
{
    if (smp.p_links == NULL || index >= smp.link_num || !smp.p_links[index].used) return NULL;
    return &smp.p_links[index];
}

sm_link_t* sm_find_link_by_addr(const uint8_t* p_bd, uint8_t addr_type)
{
    uint8_t i;
    if (p_bd == NULL) return NULL;
    for (i = 0; smp.p_links != NULL && i < smp.link_num; i++) {
        sm_link_t* p = &smp.p_links[i];
        if (p->used && p->addr_type == addr_type && memcmp(p->bd, p_bd, 6) == 0) return p;
    }
    return NULL;
}

sm_link_t* sm_find_link_by_handle(uint16_t handle)
{
    uint8_t i;
    for (i = 0; smp.p_links != NULL && i < smp.link_num; i++) {
        sm_link_t* p = &smp.p_links[i];
        if (p->used && p->handle == handle) return p;
    }
    return NULL;
}

sm_link_t* sm_find_le_link_by_handle(uint16_t handle)
{
    sm_link_t* p = sm_find_link_by_handle(handle);
    return p != NULL && p->addr_type != SM_ADDR_TYPE_NOT_LE ? p : NULL;
}

bool sm_check_link_is_authing(uint16_t handle)
{
    const sm_link_t* p = sm_find_link_by_handle(handle);
    if (p == NULL) return false;
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_check_link_is_authing: sec_state %d, mode 0x%x",
             p->auth_state, p->mode);
    return p->auth_state != 0 && (p->mode & SM_MODE_ENCRYPTED) != 0;
}

sm_smp_data_t* sm_alloc_smp_data(sm_link_t* p_link)
{
    sm_smp_data_t* p;
    sm_key_block_t* p_keys;
    sm_pk_block_t* p_pk;
    if (p_link == NULL || !p_link->used || p_link->p_smp != NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_alloc_smp_data: used %d, p_smp_data %p",
                 p_link != NULL ? p_link->used : 0, p_link != NULL ? p_link->p_smp : NULL);
        return NULL;
    }
    p = bte_buffer_get(bt_sys_pool, sizeof(sm_smp_data_t));
    p_keys = bte_buffer_get(bt_sys_pool, sizeof(sm_key_block_t));
    p_pk = bte_buffer_get(bt_sys_pool, sizeof(sm_pk_block_t));
    if (p == NULL || p_keys == NULL || p_pk == NULL) {
        if (p != NULL) bte_buffer_put(p);
        if (p_keys != NULL) bte_buffer_put(p_keys);
        if (p_pk != NULL) bte_buffer_put(p_pk);
        return NULL;
    }
    memset(p, 0, sizeof(*p));
    memset(p_keys, 0, sizeof(*p_keys));
    memset(p_pk, 0, sizeof(*p_pk));
    p->p_keys = p_keys;
    p->p_pk = p_pk;
    p_link->p_smp = p;
    return p;
}

void sm_release_smp_data(sm_link_t* p_link)
{
    sm_smp_data_t* p;
    if (p_link == NULL || p_link->p_smp == NULL) return;
    p = p_link->p_smp;
    /* no secret outlives the pairing in a pool buffer */
    memset(p->p_keys, 0, sizeof(*p->p_keys));
    memset(p->p_pk, 0, sizeof(*p->p_pk));
    bte_buffer_put(p->p_keys);
    bte_buffer_put(p->p_pk);
    memset(p, 0, sizeof(*p));
    bte_buffer_put(p);
    p_link->p_smp = NULL;
    p_link->crypt_state = SM_CRYPT_NONE;
}

/* ---- pairing timer ------------------------------------------------------------------------- */

void sm_start_smp_timer(sm_link_t* p_link)
{
    if (p_link == NULL) return;
    bte_timer_start(&p_link->p_timer, "smp",
                    BTE_TIMER_ID(smp_entry_id, SM_TIMER_TYPE_PAIRING, p_link->index),
                    (uint32_t)smp.timeout_s * 1000u);
}

void sm_stop_smp_timer(sm_link_t* p_link)
{
    if (p_link != NULL && p_link->p_timer != NULL) bte_timer_stop(&p_link->p_timer);
}

/* ---- crypto queue -------------------------------------------------------------------------- */

static bool crypt_queue_in(uint16_t tag, uint16_t opcode, const uint8_t* p_key,
                           const uint8_t* p_plain)
{
    sm_crypt_req_t* p = bte_buffer_get(bt_sys_pool, sizeof(sm_crypt_req_t));
    if (p == NULL) return false;
    memset(p, 0, sizeof(*p));
    p->tag = tag;
    p->opcode = opcode;
    if (opcode == HCI_OP_LE_ENCRYPT) {
        p->p_data = bte_buffer_get(bt_sys_pool, 32);
        if (p->p_data == NULL) {
            bte_buffer_put(p);
            return false;
        }
        memcpy(p->p_data, p_key, 16);
        memcpy(p->p_data + 16, p_plain, 16);
    }
    {
        const uint32_t saved_ = os_lock();
        os_queue_in(&smp.crypt_queue, p);
        os_unlock(saved_);
    }
    sm_trigger_crypt_queue();
    return true;
}

bool sm_send_hci_le_rand(uint16_t tag)
{
    return crypt_queue_in(tag, HCI_OP_LE_RAND, NULL, NULL);
}

bool sm_send_hci_le_encrypt(uint16_t tag, const uint8_t* p_key, const uint8_t* p_plaintext)
{
    return crypt_queue_in(tag, HCI_OP_LE_ENCRYPT, p_key, p_plaintext);
}

static void free_crypt_req(sm_crypt_req_t* p)
{
    if (p->p_data != NULL) {
        memset(p->p_data, 0, 32);
        bte_buffer_put(p->p_data);
    }
    bte_buffer_put(p);
}

void sm_trigger_crypt_queue(void)
{
    sm_crypt_req_t* p;
    bool sent;
    if (smp.crypt_owner != SM_CRYPT_IDLE) return;
    {
        const uint32_t saved_ = os_lock();
        p = os_queue_out(&smp.crypt_queue);
        os_unlock(saved_);
    }
    if (p == NULL) return;
    smp.crypt_owner = p->tag;
    if (p->opcode == HCI_OP_LE_ENCRYPT)
        sent = hci_cmd_le_encrypt(p->p_data, p->p_data + 16);
    else
        sent = hci_cmd_le_rand();
    free_crypt_req(p);
    if (!sent) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_trigger_crypt_queue: command not sent, tag 0x%04x",
                 smp.crypt_owner);
        smp.crypt_owner = SM_CRYPT_IDLE;
    }
}

void sm_flush_crypt_queue(uint16_t tag)
{
    sm_crypt_req_t* p;
    uint16_t i = 0;
    for (;;) {
        {
            const uint32_t saved_ = os_lock();
            p = os_queue_peek(&smp.crypt_queue, i);
            if (p != NULL && p->tag == tag) os_queue_delete(&smp.crypt_queue, p);
            os_unlock(saved_);
        }
        if (p == NULL) return;
        if (p->tag == tag)
            free_crypt_req(p);
        else
            i++;
    }
}

/* ---- deferred messages --------------------------------------------------------------------- */

typedef struct {
    os_queue_elem_t link;
    bte_entry_msg_t msg;
} sm_deferred_t;

bool sm_deferred_queue_in(const bte_entry_msg_t* p_msg)
{
    sm_deferred_t* p = bte_buffer_get(bt_sys_pool, sizeof(sm_deferred_t));
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_deferred_queue_in: command 0x%04x", p_msg->cmd);
    if (p == NULL) return false;
    memset(p, 0, sizeof(*p));
    p->msg = *p_msg;
    {
        const uint32_t saved_ = os_lock();
        os_queue_in(&smp.deferred_queue, p);
        os_unlock(saved_);
    }
    return true;
}

void sm_deferred_queue_out(void)
{
    sm_deferred_t* p;
    for (;;) {
        {
            const uint32_t saved_ = os_lock();
            p = os_queue_out(&smp.deferred_queue);
            os_unlock(saved_);
        }
        if (p == NULL) return;
        SM_TRACE(TRACE_LEVEL_TRACE, "sm_deferred_queue_out: command 0x%04x", p->msg.cmd);
        if (!bte_entry_msg_send(smp_entry_id, &p->msg) && (p->msg.flags & BTE_MSG_FLAG_OWNED) &&
            p->msg.p_data != NULL)
            bte_buffer_put(p->msg.p_data);
        bte_buffer_put(p);
    }
}

/* ---- security status ----------------------------------------------------------------------- */

void sm_send_sec_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type, uint16_t cause,
                        uint8_t key_type, uint8_t key_size)
{
    uint8_t data[8] = {0};
    data[0] = key_type;
    data[1] = key_size;
    data[2] = (uint8_t)cause;
    data[3] = (uint8_t)(cause >> 8);
    btif_acl_status_info(p_bd, addr_type, code, data);
    gatt_handle_security_status(code, p_bd, addr_type, cause, key_type, key_size);
}

void sm_change_sec_status(sm_link_t* p_link, uint8_t event, uint16_t cause)
{
    bool close = false;
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_change_sec_status: state 0x%02x, cause 0x%04x, link sec state 0x%02x", event,
             cause, p_link->sec_state);
    switch (event) {
        case SM_EVT_AUTHEN_REQ:
        case SM_EVT_SEC_REQ:
        case SM_EVT_PAIRING_REQ:
        case SM_EVT_LTK_REQ:
            if (p_link->sec_state == 0) {
                p_link->sec_state = event;
                sm_send_sec_status(SM_STATUS_STARTED, p_link->bd, p_link->addr_type, 0,
                                   p_link->key_type, p_link->key_size);
            }
            return;
        case SM_EVT_ENCRYPTED:
            close = p_link->sec_state == SM_EVT_AUTHEN_REQ || p_link->sec_state == SM_EVT_SEC_REQ ||
                    p_link->sec_state == SM_EVT_LTK_REQ;
            break;
        case SM_EVT_KEYS_DONE:
            close = p_link->sec_state == SM_EVT_AUTHEN_REQ || p_link->sec_state == SM_EVT_SEC_REQ ||
                    p_link->sec_state == SM_EVT_PAIRING_REQ;
            break;
        case SM_EVT_END_OK:
        case SM_EVT_END:
            close = p_link->sec_state != 0;
            break;
        default:
            return;
    }
    if (!close) return;
    p_link->sec_state = 0;
    if (cause != 0)
        sm_send_sec_status(SM_STATUS_FAILED, p_link->bd, p_link->addr_type, cause, 0, 0);
    else
        sm_send_sec_status(SM_STATUS_COMPLETED, p_link->bd, p_link->addr_type, 0, p_link->key_type,
                           p_link->key_size);
}

void sm_le_send_pair_proc_type(const uint8_t* p_bd, uint8_t addr_type, uint8_t sc)
{
    uint8_t data[8] = {0};
    data[0] = sc;
    btif_acl_status_info(p_bd, addr_type, SM_STATUS_PAIR_KIND, data);
}

void sm_authen_cmpl(sm_link_t* p_link, uint16_t cause, uint8_t kind)
{
    if (p_link == NULL) return;
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_authen_cmpl: remote addr type 0x%02x, mode 0x%08x, state 0x%02x, cause "
             "0x%04x, type %d",
             p_link->addr_type, p_link->mode, p_link->auth_state, cause, kind);
    if (p_link->addr_type != SM_ADDR_TYPE_NOT_LE) gatt_process_deferred_msg(p_link->handle);
    if (cause != 0) sm_change_sec_status(p_link, SM_EVT_END, cause);
    if (p_link->addr_type != SM_ADDR_TYPE_NOT_LE) {
        if (p_link->auth_state == 2 || p_link->auth_state == 3)
            btif_handle_gatt_authen_cmpl(p_link->bd, p_link->key_type, p_link->key_size, cause);
        sm_stop_smp_timer(p_link);
        sm_flush_crypt_queue((uint16_t)(0x100 | p_link->index));
        sm_release_smp_data(p_link);
    }
    p_link->mode &= ~SM_MODE_PAIR_ANYWAY;
    p_link->auth_state = 0;
    p_link->sc = 0;
    sm_le_send_pair_proc_type(p_link->bd, p_link->addr_type, 0xFF);
    smp.crypt_owner = SM_CRYPT_IDLE;
    sm_trigger_crypt_queue();
    sm_deferred_queue_out();
    hci_resume_disconn_cmpl_evt(p_link->handle);
}

/* ---- entry messages ------------------------------------------------------------------------ */

void sm_handle_timeout(uint8_t type, uint16_t index)
{
    sm_link_t* p = sm_find_link_by_index((uint8_t)index);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_timeout: timer id 0x%02x, timer chann 0x%04x, link %p",
             type, index, p);
    if (p == NULL) return;
    sm_stop_smp_timer(p);
    if (type == SM_TIMER_TYPE_PAIRING && p->p_smp != NULL) {
        const uint16_t handle = p->handle;
        sm_authen_cmpl(p, SM_CAUSE_TIMEOUT, 0);
        hci_cmd_disconnect(handle, 0x05);
    }
}

void sm_handle_message(bte_entry_msg_t* p_msg)
{
    switch (p_msg->cmd) {
        case SM_MSG_AUTHEN_REQ:
            sm_handle_le_authen_req(p_msg->p_data);
            break;
        case BTE_MSG_TIMER_EXPIRY:
            sm_handle_timeout(bte_timer_msg_type(p_msg), bte_timer_msg_value(p_msg));
            break;
        default:
            SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_message: unknown message 0x%04x", p_msg->cmd);
            break;
    }
    if ((p_msg->flags & BTE_MSG_FLAG_OWNED) && p_msg->p_data != NULL) bte_buffer_put(p_msg->p_data);
}

void sm_entry(void* p_context)
{
    bte_entry_msg_t msg;
    (void)p_context;
    if (!bte_entry_msg_recv(smp_entry_id, &msg)) return;
    sm_handle_message(&msg);
}

/* ---- words and inputs ---------------------------------------------------------------------- */

uint8_t sm_get_le_authen_require(const sm_link_t* p_link)
{
    uint8_t a = 0;
    const bool mitm =
        (smp.auth_flags & SM_FLAG_MITM) || (p_link != NULL && (p_link->mode & SM_MODE_MITM));
    if (mitm && (smp.cfg & SM_CFG_IO_MASK) != 3) a |= SMP_AUTH_MITM;
    if (smp.auth_flags & SM_FLAG_BONDING) a |= SMP_AUTH_BONDING;
    if ((smp.auth_flags & SM_FLAG_SC) || (p_link != NULL && (p_link->mode & SM_MODE_SC_REQUIRED)))
        a |= SMP_AUTH_SC;
    if (smp.auth_flags & SM_FLAG_KEYPRESS) a |= SMP_AUTH_KEYPRESS;
    return a;
}

uint16_t sm_get_local_key_dist(void)
{
    return (uint16_t)(smp.init_dist << 8 | smp.rsp_dist);
}

uint16_t sm_get_smp_key_dist(void)
{
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_get_smp_key_dist: authen 0x%04x", smp.auth_flags);
    if ((smp.auth_flags & SM_FLAG_BONDING) == 0) return 0;
    return sm_get_local_key_dist();
}

static const uint8_t* initiator_addr(const sm_link_t* p, uint8_t* p_type)
{
    if (p->role == 0) {
        *p_type = p->local_addr_type;
        return p->local_bd;
    }
    *p_type = p->conn_addr_type;
    return p->conn_bd;
}

static const uint8_t* responder_addr(const sm_link_t* p, uint8_t* p_type)
{
    if (p->role == 1) {
        *p_type = p->local_addr_type;
        return p->local_bd;
    }
    *p_type = p->conn_addr_type;
    return p->conn_bd;
}

/* p1 = pres || preq || rat || iat, XOR r */
void sm_le_crypt_to_cfm_value1(const sm_link_t* p_link, uint8_t* p_out, const uint8_t* p_r)
{
    uint8_t iat, rat, i;
    const sm_smp_data_t* s = p_link->p_smp;
    (void)initiator_addr(p_link, &iat);
    (void)responder_addr(p_link, &rat);
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_le_crypt_to_cfm_value1: local_addr_type %d, unresolved_addr_type %d",
             p_link->local_addr_type, p_link->conn_addr_type);
    p_out[0] = iat & 1;
    p_out[1] = rat & 1;
    memcpy(p_out + 2, s->req, 7);
    memcpy(p_out + 9, s->rsp, 7);
    for (i = 0; i < 16; i++) p_out[i] ^= p_r[i];
}

/* p2 = padding || ia || ra, XOR e1 */
void sm_le_crypt_to_cfm_value2(const sm_link_t* p_link, uint8_t* p_out, const uint8_t* p_e1)
{
    uint8_t t, i;
    const uint8_t* ia = initiator_addr(p_link, &t);
    const uint8_t* ra = responder_addr(p_link, &t);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_le_crypt_to_cfm_value2: local_addr_type %d, local_addr %b, peer_addr %b",
             p_link->local_addr_type, trace_binary(6, p_link->local_bd),
             trace_binary(6, p_link->conn_bd));
    memcpy(p_out, ra, 6);
    memcpy(p_out + 6, ia, 6);
    memset(p_out + 12, 0, 4);
    for (i = 0; i < 16; i++) p_out[i] ^= p_e1[i];
}

/* STK = s1(TK, Srand, Mrand): r' = Srand' || Mrand', the responder's low 8 bytes the most
 * significant half, so least significant byte first the initiator's come first */
void sm_le_crypt_to_stk(const sm_link_t* p_link, uint8_t* p_out)
{
    const sm_key_block_t* k = p_link->p_smp->p_keys;
    const uint8_t* p_init = p_link->role == 0 ? k->local_rand : k->remote_rand;
    const uint8_t* p_resp = p_link->role == 0 ? k->remote_rand : k->local_rand;
    memcpy(p_out, p_init, 8);
    memcpy(p_out + 8, p_resp, 8);
}

uint32_t sm_gen_le_passkey(const uint8_t* p_random)
{
    uint8_t i;
    for (i = 0; i < 6; i++) {
        const uint32_t v = (uint32_t)p_random[i] | (uint32_t)p_random[i + 1] << 8 |
                           (uint32_t)p_random[i + 2] << 16;
        if ((v & 0xFFFFFu) <= 999999u) return v & 0xFFFFFu;
        if ((v >> 4) <= 999999u) return v >> 4;
    }
    return 0xFFFFFFFFu;
}
