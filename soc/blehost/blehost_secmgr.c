/*
 * The security manager's entry points for the rest of the stack: configuration, the users'
 * answers during pairing, the upper layer's request to secure a link, the key-storage
 * answers, and the HCI events and command results of security (connection, disconnection,
 * LTK request, encryption change and key refresh, LE Rand and LE Encrypt).
 */
#include <string.h>

#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_crypto.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"
#include "hci_upper.h"

#define SM_TRACE(level, ...) BT_TRACE(TRACE_MODULE_SM, (level), __VA_ARGS__)

#define SM_RSP_CFG 0x0011     /* answer to the pairable-mode configuration */
#define SM_RSP_PASSKEY 0x0015 /* answer to a passkey reply */

static uint16_t tag_of(const sm_link_t* p)
{
    return (uint16_t)(0x100 | p->index);
}

/* ---- bring-up ------------------------------------------------------------------------------ */

bool sm_init(void)
{
    uint8_t i;
    memset(&smp, 0, sizeof(smp));
    smp.link_num = otp.max_link_num;
    smp.p_links = os_mem_zalloc(0, sizeof(sm_link_t) * (smp.link_num ? smp.link_num : 1u));
    if (smp.p_links == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_init: alloc link table failed");
        return false;
    }
    os_queue_init(&smp.crypt_queue);
    os_queue_init(&smp.deferred_queue);
    smp.auth_flags = 0x0001;
    smp.cfg = 3 | SM_CFG_PAIRABLE;
    smp.timeout_s = 30;
    smp.sc_policy = 0;
    smp.min_key_size = 7;
    smp.max_key_size = 16;
    smp.fixed_passkey = 0xFFFFFFFFu;
    smp.crypt_owner = SM_CRYPT_IDLE;
    smp.init_dist = SMP_DIST_ENC_KEY | SMP_DIST_ID_KEY;
    smp.rsp_dist = SMP_DIST_ENC_KEY | SMP_DIST_ID_KEY;
    for (i = 0; i < 16; i += 4) {
        const uint32_t r = platform_random();
        memcpy(smp.irk + i, &r, 4);
    }
    if (!bte_coroutine_create(&smp_entry_id, sm_entry, NULL)) {
        os_mem_free(smp.p_links);
        smp.p_links = NULL;
        return false;
    }
    return true;
}

void sm_deinit(void)
{
    uint8_t i;
    void* p;
    for (i = 0; smp.p_links != NULL && i < smp.link_num; i++)
        if (smp.p_links[i].used) sm_release_link(&smp.p_links[i]);
    while ((p = os_queue_out(&smp.crypt_queue)) != NULL) {
        sm_crypt_req_t* r = p;
        if (r->p_data != NULL) bte_buffer_put(r->p_data);
        bte_buffer_put(r);
    }
    while ((p = os_queue_out(&smp.deferred_queue)) != NULL) bte_buffer_put(p);
    if (smp.p_links != NULL) os_mem_free(smp.p_links);
    memset(&smp, 0, sizeof(smp));
    smp_entry_id = 0;
}

/* ---- configuration ------------------------------------------------------------------------- */

void sm_cfg_dev_security(uint16_t auth_flags, uint8_t io_oob_pairable)
{
    smp.auth_flags = auth_flags;
    smp.cfg = io_oob_pairable;
    if (!(auth_flags & SM_FLAG_SC))
        smp.sc_policy = 0;
    else if (auth_flags & SM_FLAG_SC_ONLY)
        smp.sc_policy = 2;
    else
        smp.sc_policy = 1;
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_cfg_dev_security: policy %d", smp.sc_policy);
    btif_rsp_with_cause(SM_RSP_CFG, 0);
}

void sm_cfg_sign_key_flag(uint8_t flag)
{
    smp.sign_key = flag != 0;
    if (flag) {
        smp.init_dist |= SMP_DIST_SIGN_KEY;
        smp.rsp_dist |= SMP_DIST_SIGN_KEY;
    } else {
        smp.init_dist &= (uint8_t)~SMP_DIST_SIGN_KEY;
        smp.rsp_dist &= (uint8_t)~SMP_DIST_SIGN_KEY;
    }
}

void sm_set_local_key_dist(uint8_t init_dist, uint8_t rsp_dist)
{
    smp.init_dist = init_dist & 0x07;
    smp.rsp_dist = rsp_dist & 0x07;
}

void sm_cfg_sc_enc_key_flag(uint8_t flag)
{
    smp.sc_enc_key = flag;
}

void sm_cfg_local_public_addr(const uint8_t* p_addr)
{
    if (p_addr != NULL) memcpy(smp.local_bd, p_addr, 6);
}

uint16_t sm_cfg_le_ssp_param(uint32_t passkey)
{
    if (passkey >= 1000000u && passkey != 0xFFFFFFFFu) return 227;
    smp.fixed_passkey = passkey;
    return 0;
}

bool sm_set_local_ident_addr(const uint8_t* p_bd, uint8_t type)
{
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_set_local_ident_addr: type 0x%02x, addr %s", type,
             trace_bdaddr(p_bd));
    if (type == 0) {
        smp.ident_kind = 0;
        return true;
    }
    if (p_bd == NULL || p_bd[5] < 0xC0) return false;
    smp.ident_kind = type;
    memcpy(smp.ident_bd, p_bd, 6);
    return true;
}

bool sm_gen_rand_addr(uint8_t kind, uint8_t* p_out)
{
    uint32_t a = platform_random(), b = platform_random();
    bool zero = true, ones = true;
    uint8_t i;
    memcpy(p_out, &a, 4);
    memcpy(p_out + 4, &b, 2);
    if (kind == 0)
        p_out[5] |= 0xC0;
    else if (kind == 1)
        p_out[5] &= 0x3F;
    if (kind <= 1) {
        for (i = 0; i < 6; i++) {
            const uint8_t m = i == 5 ? 0x3F : 0xFF;
            if ((p_out[i] & m) != 0) zero = false;
            if ((p_out[i] & m) != m) ones = false;
        }
        if (zero || ones) p_out[0] = kind == 0 ? 0x66 : 0x77;
    }
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_gen_rand_addr: random addr %s, addr type %d",
             trace_bdaddr(p_out), kind);
    return kind <= 1;
}

void sm_set_rand_addr(uint16_t cause, const uint8_t* p_addr)
{
    if (cause == 0 && p_addr != NULL) memcpy(smp.rand_bd, p_addr, 6);
}

/* ---- the upper layer's request --------------------------------------------------------------- */

#define SM_REQ_LEN 10 /* address 6, type, flags 2, key size */

void sm_le_authen_req(const uint8_t* p_bd, uint8_t addr_type, uint16_t requirements,
                      uint8_t min_key_size)
{
    bte_entry_msg_t m;
    uint8_t* p = bte_buffer_get(bt_sys_pool, SM_REQ_LEN);
    if (p == NULL) {
        btif_handle_gatt_authen_cmpl(p_bd, 0, 0, SM_CAUSE_NO_SMP_DATA);
        return;
    }
    memcpy(p, p_bd, 6);
    p[6] = addr_type;
    p[7] = (uint8_t)requirements;
    p[8] = (uint8_t)(requirements >> 8);
    p[9] = min_key_size;
    memset(&m, 0, sizeof(m));
    m.cmd = SM_MSG_AUTHEN_REQ;
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_len = SM_REQ_LEN;
    m.p_data = p;
    if (!bte_entry_msg_send(smp_entry_id, &m)) {
        bte_buffer_put(p);
        btif_handle_gatt_authen_cmpl(p_bd, 0, 0, SM_CAUSE_BUSY);
    }
}

void sm_handle_le_authen_req(const uint8_t* p_req)
{
    const uint16_t flags = (uint16_t)(p_req[7] | p_req[8] << 8);
    sm_link_t* p = sm_find_link_by_addr(p_req, p_req[6]);
    if (p == NULL) {
        btif_handle_gatt_authen_cmpl(p_req, 0, 0, SM_CAUSE_NO_LINK);
        return;
    }
    if (p->auth_state != 0 || p->p_smp != NULL) {
        SM_TRACE(TRACE_LEVEL_TRACE, "sm_handle_le_authen_req: p_link->state %d", p->auth_state);
        btif_handle_gatt_authen_cmpl(p->bd, p->key_type, p->key_size, SM_CAUSE_BUSY);
        return;
    }
    if (p->role == 1 && !(smp.cfg & SM_CFG_PAIRABLE)) {
        btif_handle_gatt_authen_cmpl(p->bd, p->key_type, p->key_size, SM_CAUSE_NOT_PAIRABLE);
        return;
    }
    p->auth_state = (flags & SM_REQ_MITM) || (smp.auth_flags & SM_FLAG_MITM) ? 3 : 2;
    p->mode = (p->mode & ~(SM_MODE_LEVEL_MASK | SM_MODE_SC_REQUIRED | SM_MODE_PAIR_ANYWAY)) |
              SM_MODE_LEVEL_AUTHEN;
    if (p->auth_state == 3) p->mode |= SM_MODE_MITM;
    if ((flags & SM_REQ_SC) || (smp.auth_flags & SM_FLAG_SC)) p->mode |= SM_MODE_SC_REQUIRED;
    if (flags & SM_REQ_PAIR_ANYWAY) p->mode |= SM_MODE_PAIR_ANYWAY;
    p->min_key_size = p_req[9] != 0 ? p_req[9] : smp.max_key_size;
    sm_change_sec_status(p, SM_EVT_AUTHEN_REQ, 0);
    if (p->role == 0) {
        btif_key_req_ind(p->bd, p->addr_type, SM_STORE_REMOTE_LTK);
        return;
    }
    if (sm_alloc_smp_data(p) == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_le_authen_req: failed to alloc smp data");
        sm_authen_cmpl(p, SM_CAUSE_NO_SMP_DATA, 0);
        return;
    }
    sm_send_security_req(p, sm_get_le_authen_require(p));
    sm_start_smp_timer(p);
}

/* ---- users' answers ------------------------------------------------------------------------ */

/* True once the pairing went past the user's answer (a second answer changes nothing): the
 * key pair begun (SC Just Works), the passkey taken (SC passkey entry), the random value begun
 * (legacy). */
static bool answered(const sm_link_t* p)
{
    const sm_smp_data_t* s = p->p_smp;
    if (p->sc && s->method == SM_METHOD_PASSKEY_INPUT)
        return (s->sc_flags & SM_SC_PASSKEY_KNOWN) != 0;
    if (p->crypt_state != SM_CRYPT_NONE) return true;
    if (p->sc) return (s->sc_flags & SM_SC_KEYS_READY) != 0;
    return (s->state & (SMP_LOCAL_CFM_READY | SMP_CFM_SENT)) != 0;
}

static sm_link_t* pairing_link(const uint8_t* p_bd, uint8_t addr_type, const char* p_what)
{
    sm_link_t* p;
    if (addr_type == SM_ADDR_TYPE_NOT_LE) return NULL;
    p = sm_find_link_by_addr(p_bd, addr_type);
    if (p == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!%s: can not find link for bd_addr %s, type 0x%02x", p_what,
                 trace_bdaddr(p_bd), addr_type);
        return NULL;
    }
    if (p->p_smp == NULL) return NULL;
    return p;
}

void sm_just_work_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    sm_link_t* p = pairing_link(p_bd, addr_type, "sm_just_work_req_cfm");
    if (p == NULL) return;
    if (answered(p)) {
        SM_TRACE(TRACE_LEVEL_WARN, "!!*sm_just_work_req_cfm: answered already");
        return;
    }
    if (code != 1) {
        sm_pairing_fail(p, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return;
    }
    if (p->sc)
        sm_sc_start_keys(p);
    else
        sm_legacy_start_random(p);
}

void sm_passkey_req_cfm(const uint8_t* p_bd, uint8_t addr_type, bool reject)
{
    (void)reject;
    if (sm_find_link_by_addr(p_bd, addr_type) == NULL)
        SM_TRACE(TRACE_LEVEL_ERROR,
                 "!!!sm_passkey_req_cfm: can not find link for bd_addr %s, type 0x%02x",
                 trace_bdaddr(p_bd), addr_type);
}

void sm_passkey_req_reply_req(const uint8_t* p_bd, uint8_t addr_type, bool reject, uint32_t passkey)
{
    sm_link_t* p;
    sm_smp_data_t* s;
    if (addr_type == SM_ADDR_TYPE_NOT_LE) return;
    p = sm_find_link_by_addr(p_bd, addr_type);
    if (p == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR,
                 "!!!sm_passkey_req_reply_req: can not find link for bd_addr %s, type 0x%02x",
                 trace_bdaddr(p_bd), addr_type);
        btif_rsp_with_cause(SM_RSP_PASSKEY, 5);
        return;
    }
    s = p->p_smp;
    if (s == NULL) {
        btif_rsp_with_cause(SM_RSP_PASSKEY, 5);
        return;
    }
    if (s->method != SM_METHOD_NUMERIC_COMPARISON && answered(p)) {
        SM_TRACE(TRACE_LEVEL_WARN, "!!*sm_passkey_req_reply_req: answered already");
        btif_rsp_with_cause(SM_RSP_PASSKEY, 0);
        return;
    }
    if (p->sc) {
        if (sm_show_secrets())
            SM_TRACE(TRACE_LEVEL_TRACE,
                     "sm_passkey_req_reply_req: result 0x%02x, user input pin code %d, link role "
                     "0x%02x, public key rcvd %d",
                     reject ? 1 : 0, passkey, p->role, (s->sc_flags & SM_SC_PK_RCVD) ? 1 : 0);
        else
            SM_TRACE(TRACE_LEVEL_TRACE,
                     "sm_passkey_req_reply_req: result 0x%02x, user input pin code %s, link role "
                     "0x%02x, public key rcvd %d",
                     reject ? 1 : 0, "******", p->role, (s->sc_flags & SM_SC_PK_RCVD) ? 1 : 0);
        if (s->method == SM_METHOD_NUMERIC_COMPARISON) {
            if (!reject && passkey == 1)
                sm_sc_user_confirmed(p);
            else
                sm_pairing_fail(p, SMP_NUMERIC_COMPARISON_FAILED,
                                SM_CAUSE(SMP_NUMERIC_COMPARISON_FAILED));
        } else if (reject || (otp.sm_bqb_enable && smp.bqb_item == 250)) {
            sm_pairing_fail(p, SMP_PASSKEY_ENTRY_FAILED, SM_CAUSE(SMP_PASSKEY_ENTRY_FAILED));
        } else {
            s->passkey = passkey;
            sm_sc_passkey_known(p);
        }
    } else if (reject || (otp.sm_bqb_enable && smp.bqb_item == 250)) {
        sm_pairing_fail(p, SMP_PASSKEY_ENTRY_FAILED, SM_CAUSE(SMP_PASSKEY_ENTRY_FAILED));
    } else {
        sm_legacy_passkey_ready(p, passkey);
        sm_legacy_start_random(p);
    }
    btif_rsp_with_cause(SM_RSP_PASSKEY, 0);
}

void sm_user_cfm_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    sm_link_t* p = pairing_link(p_bd, addr_type, "sm_user_cfm_req_cfm");
    if (p == NULL) return;
    if (!p->sc) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_user_cfm_req_cfm: sc bit is not set");
        return;
    }
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_user_cfm_req_cfm: accept %d", code);
    if (code == 1)
        sm_sc_user_confirmed(p);
    else
        sm_pairing_fail(p, SMP_NUMERIC_COMPARISON_FAILED, SM_CAUSE(SMP_NUMERIC_COMPARISON_FAILED));
}

void sm_user_passkey_notif_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    sm_link_t* p = pairing_link(p_bd, addr_type, "sm_user_passkey_notif_cfm");
    if (p == NULL) return;
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_user_passkey_notif_cfm: accept %d", code);
    if (smp.crypt_owner == tag_of(p)) smp.crypt_owner = SM_CRYPT_IDLE;
    if (code != 1) {
        /* kept as the stack always answered: Pairing Failed 8, completion 0x050C */
        sm_pairing_fail(p, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_NUMERIC_COMPARISON_FAILED));
        return;
    }
    if (p->sc)
        sm_sc_passkey_known(p);
    else
        sm_legacy_start_random(p);
    sm_trigger_crypt_queue();
}

void sm_remote_oob_data_req_cfm(const uint8_t* p_bd, uint8_t addr_type, const uint8_t* p_oob,
                                bool reject)
{
    sm_link_t* p = pairing_link(p_bd, addr_type, "sm_remote_oob_data_req_cfm");
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_remote_oob_data_req_cfm: bd_addr %s, legacy %d, link %p, status 0x%04x",
             trace_bdaddr(p_bd), p != NULL ? !p->sc : 0, p, reject ? 1 : 0);
    if (p == NULL || p->p_smp->method != SM_METHOD_OOB) return;
    if (reject || p_oob == NULL) {
        sm_pairing_fail(p, SMP_OOB_NOT_AVAILABLE, SM_CAUSE(SMP_OOB_NOT_AVAILABLE));
        return;
    }
    memcpy(p->p_smp->p_keys->tk, p_oob, 16);
    sm_legacy_start_random(p);
}

/* ---- key-storage answers ------------------------------------------------------------------- */

static uint32_t mode_of_key(uint8_t key_type)
{
    switch (key_type) {
        case SM_KEY_UNAUTH:
            return 0x81;
        case SM_KEY_AUTH:
            return 0x83;
        case SM_KEY_SC_UNAUTH:
            return 0x10081;
        case SM_KEY_SC_AUTH:
            return 0x10083;
        default:
            return 0;
    }
}

static void start_pairing(sm_link_t* p)
{
    uint8_t auth = sm_get_le_authen_require(p);
    const uint16_t dist = sm_get_smp_key_dist();
    if (smp.sc_policy == 0) auth &= (uint8_t)~SMP_AUTH_SC;
    if (p->p_smp == NULL && sm_alloc_smp_data(p) == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR,
                 "!!!sm_handle_dev_data_get_cfm: fail to alloc smp data for handle 0x%04x",
                 p->handle);
        sm_authen_cmpl(p, SM_CAUSE_NO_SMP_DATA, 0);
        return;
    }
    if (otp.sm_bqb_enable && smp.bqb_item >= 130 && smp.bqb_item <= 137)
        auth = (uint8_t)((auth & 0x1F) | (smp.bqb_item - 130) << 5);
    sm_send_pairing_exchange(p, SMP_OP_PAIRING_REQ, smp.cfg & SM_CFG_IO_MASK,
                             (smp.cfg & SM_CFG_OOB) ? 1 : 0, auth, smp.max_key_size,
                             (uint8_t)(dist >> 8), (uint8_t)dist);
    sm_start_smp_timer(p);
}

void sm_handle_dev_data_get_cfm(uint16_t cause, const btif_data_rec_t* p_rec)
{
    sm_link_t* p = sm_find_link_by_addr(p_rec->bd, p_rec->addr_type);
    const bool found = cause == 0 && p_rec->present && p_rec->len >= SM_LTK_REC_LEN;
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_handle_dev_data_get_cfm: bd_addr %s, key type 0x%02x, status 0x%04x, count %d",
             trace_bdaddr(p_rec->bd), p_rec->data_type, cause, p_rec->len);
    if (p == NULL) return;
    if (p_rec->data_type == SM_STORE_REMOTE_LTK && p->role == 0) {
        if (found && !(p->mode & SM_MODE_PAIR_ANYWAY)) {
            const uint8_t kt = p_rec->data[27], ks = p_rec->data[26];
            bool good = true;
            if ((p->mode & SM_MODE_MITM) && kt != SM_KEY_AUTH && kt != SM_KEY_SC_AUTH) good = false;
            if (p->auth_state == 8 && (kt == SM_KEY_UNAUTH || kt == SM_KEY_SC_UNAUTH)) good = false;
            if (good && ks >= p->min_key_size && mode_of_key(kt) != 0) {
                p->key_type = kt;
                p->key_size = ks;
                p->mode = (p->mode & ~0x100FFu) | mode_of_key(kt);
                hci_cmd_le_start_encrypt(p->handle, p_rec->data + 18,
                                         (uint16_t)(p_rec->data[16] | p_rec->data[17] << 8),
                                         p_rec->data);
                return;
            }
        }
        if (!(smp.cfg & SM_CFG_PAIRABLE)) {
            if (p->auth_state == 7 || p->auth_state == 8)
                sm_send_pairing_fail(p, SMP_PAIRING_NOT_SUPPORTED);
            sm_authen_cmpl(p, SM_CAUSE_PAIRING_NOT_ALLOWED, 0);
            return;
        }
        start_pairing(p);
        return;
    }
    if (p_rec->data_type == SM_STORE_LOCAL_LTK && p->role == 1) {
        if (!found || (p->mode & SM_MODE_PAIR_ANYWAY) || mode_of_key(p_rec->data[27]) == 0) {
            if (found)
                SM_TRACE(TRACE_LEVEL_ERROR,
                         "!!!sm_handle_dev_data_get_cfm: BTIF_KEY_LE_LOCAL_LTK, key_type %d",
                         p_rec->data[27]);
            SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_dev_data_get_cfm: mode 0x%08x", p->mode);
            hci_cmd_le_ltk_req_neg_reply(p->handle);
            sm_authen_cmpl(p, SM_CAUSE_LOCAL_LTK, 0);
            return;
        }
        p->key_size = p_rec->data[26];
        p->key_type = p_rec->data[27];
        p->mode = (p->mode & ~0x100FFu) | mode_of_key(p->key_type);
        hci_cmd_le_ltk_req_reply(p->handle, p_rec->data);
    }
}

void sm_handle_dev_data_set_cfm(uint16_t cause, const btif_data_rec_t* p_rec)
{
    sm_link_t* p = sm_find_link_by_addr(p_rec->bd, p_rec->addr_type);
    const uint8_t t = p_rec->data_type;
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_handle_dev_data_set_cfm: p_link %p, addr %s, key type 0x%02x, status 0x%04x, "
             "count %d",
             p, trace_bdaddr(p_rec->bd), t, cause, p_rec->len);
    if (p == NULL || p->p_smp == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR,
                 "!!!sm_handle_dev_data_set_cfm: link/smp data is NULL, p_link %p", p);
        return;
    }
    if (cause != 0) {
        sm_pairing_fail(p, SMP_UNSPECIFIED_REASON, SM_CAUSE_STORE_FAILED);
        return;
    }
    if (t >= SM_STORE_LOCAL_LTK && t <= SM_STORE_REMOTE_CSRK) {
        const uint8_t bit = (uint8_t)(1u << ((t - SM_STORE_LOCAL_LTK) / 2));
        if ((t - SM_STORE_LOCAL_LTK) % 2 == 0)
            p->p_smp->p_keys->local_stored |= bit;
        else
            p->p_smp->p_keys->remote_stored |= bit;
    }
    p->p_smp->state &= ~SMP_KEY_STORING;
    sm_le_key_exchange(p);
}

/* ---- HCI side ------------------------------------------------------------------------------ */

void sm_handle_le_conn_cmpl_evt(uint16_t cause, uint16_t handle, const hci_le_conn_rec_t* p_rec)
{
    static const uint8_t none[6];
    sm_link_t* p;
    if (cause != 0 || p_rec == NULL) return;
    p = sm_alloc_link(p_rec->peer_addr, p_rec->peer_addr_type);
    if (p == NULL) return;
    p->handle = handle;
    p->role = p_rec->role;
    p->local_addr_type = p_rec->own_addr_type;
    p->min_key_size = 7;
    if (memcmp(p_rec->peer_rpa, none, 6) != 0) {
        memcpy(p->conn_bd, p_rec->peer_rpa, 6);
        p->conn_addr_type = 1;
    } else {
        memcpy(p->conn_bd, p_rec->peer_addr, 6);
        p->conn_addr_type = p_rec->peer_addr_type & 1;
    }
    if (memcmp(p_rec->local_rpa, none, 6) != 0 && p_rec->own_addr_type >= 2) {
        memcpy(p->local_bd, p_rec->local_rpa, 6);
        p->local_addr_type = 1;
    } else if ((p_rec->own_addr_type & 1) != 0) {
        memcpy(p->local_bd, smp.rand_bd, 6);
        p->local_addr_type = 1;
    } else {
        memcpy(p->local_bd, smp.local_bd, 6);
        p->local_addr_type = 0;
    }
}

void sm_handle_le_disconn_cmpl(uint16_t handle)
{
    sm_link_t* p = sm_find_link_by_handle(handle);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_disconn_cmpl: p_link %p, state %d", p,
             p != NULL ? p->auth_state : 0);
    if (p == NULL) return;
    if (p->p_smp != NULL || p->auth_state != 0 || p->sec_state != 0)
        sm_authen_cmpl(p, SM_CAUSE_LINK_LOST, 0);
    sm_release_link(p);
}

void sm_close_handles(void)
{
    uint8_t i;
    for (i = 0; smp.p_links != NULL && i < smp.link_num; i++)
        if (smp.p_links[i].used) sm_release_link(&smp.p_links[i]);
}

void sm_handle_le_ltk_req_evt(uint16_t ediv, const uint8_t* p_rand, uint16_t handle)
{
    static const uint8_t zero_rand[8];
    sm_link_t* p = sm_find_le_link_by_handle(handle);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_handle_le_ltk_req_evt: p_link %p, handle 0x%04x, ediv 0x%04x, rand %b", p,
             handle, sm_show_secrets() ? ediv : 0xEEEEu, sm_trace_secret(8, p_rand));
    if (p == NULL) {
        hci_cmd_le_ltk_req_neg_reply(handle);
        return;
    }
    if (p->p_smp != NULL && ediv == 0 && memcmp(p_rand, zero_rand, 8) == 0 &&
        (p->p_smp->state & SMP_KEY_READY)) {
        SM_TRACE(TRACE_LEVEL_TRACE,
                 "sm_handle_le_ltk_req_evt: as slave, in pairing process, get ltk from memory");
        hci_cmd_le_ltk_req_reply(handle, p->ltk_valid ? p->ltk : p->p_smp->p_keys->scratch);
        return;
    }
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_handle_le_ltk_req_evt: as slave, get ltk from flash");
    sm_change_sec_status(p, SM_EVT_LTK_REQ, 0);
    btif_key_req_ind(p->bd, p->addr_type, SM_STORE_LOCAL_LTK);
}

static void encrypted(sm_link_t* p)
{
    p->mode |= SM_MODE_ENCRYPTED;
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_encrypt_change: sc %d, p_smp_data %p", p->sc,
             p->p_smp);
    if (p->p_smp != NULL) {
        sm_key_block_t* k = p->p_smp->p_keys;
        p->mode = (p->mode & ~0x100FBu) | mode_of_key(p->key_type) | SM_MODE_ENCRYPTED;
        p->mode &= ~SM_MODE_STORED_KEY;
        memset(k->local_rand, 0, sizeof(k->local_rand));
        memset(k->remote_rand, 0, sizeof(k->remote_rand));
        memset(k->local_cfm, 0, sizeof(k->local_cfm));
        memset(k->remote_cfm, 0, sizeof(k->remote_cfm));
        memset(k->tk, 0, sizeof(k->tk));
        memset(k->scratch, 0, sizeof(k->scratch));
        sm_le_key_exchange(p);
        return;
    }
    sm_change_sec_status(p, SM_EVT_ENCRYPTED, 0);
    sm_authen_cmpl(p, 0, 0);
}

void sm_handle_le_encrypt_change(uint16_t handle, uint8_t enabled, uint16_t cause)
{
    sm_link_t* p = sm_find_le_link_by_handle(handle);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_handle_le_encrypt_change: p_link %p, handle 0x%04x, status 0x%04x, encrypted "
             "%d",
             p, handle, cause, enabled);
    if (p == NULL) return;
    if (cause == 0)
        sm_send_sec_status(enabled ? SM_STATUS_ENCRYPTED : SM_STATUS_NOT_ENCRYPTED, p->bd,
                           p->addr_type, 0, p->key_type, p->key_size);
    if (cause == 0 && enabled) {
        encrypted(p);
        return;
    }
    p->key_size = 0;
    p->key_type = SM_KEY_NONE;
    p->mode &= ~SM_MODE_ENCRYPTED;
    if (p->p_smp != NULL || p->auth_state != 0 || p->sec_state != 0) sm_authen_cmpl(p, cause, 0);
}

void sm_handle_encrypt_key_refresh_cmpl(uint16_t handle, uint16_t cause)
{
    sm_link_t* p = sm_find_le_link_by_handle(handle);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_handle_encrypt_key_refresh_cmpl: p_link %p, handle 0x%04x, status 0x%04x", p,
             handle, cause);
    if (p == NULL || cause != 0) return;
    sm_send_sec_status(SM_STATUS_ENCRYPTED, p->bd, p->addr_type, 0, p->key_type, p->key_size);
    encrypted(p);
}

/* The link that owns the crypto queue, with its pairing data; null (and the queue released)
 * otherwise. */
static sm_link_t* crypt_owner_link(const char* p_what)
{
    const uint16_t owner = smp.crypt_owner;
    sm_link_t* p;
    if (owner == SM_CRYPT_IDLE || (owner & 0xFF00) != 0x100) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!%s: can not find link for index 0x%04x", p_what, owner);
        return NULL;
    }
    smp.crypt_owner = SM_CRYPT_IDLE;
    p = sm_find_link_by_index((uint8_t)owner);
    if (p == NULL || p->p_smp == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!%s: no link/smp data found for handle 0x%04x", p_what,
                 p != NULL ? p->handle : 0xFFFF);
        sm_trigger_crypt_queue();
        return NULL;
    }
    return p;
}

void sm_handle_le_rand_cmd_cmpl(const uint8_t* p_ret, uint16_t cause)
{
    sm_link_t* p = crypt_owner_link("sm_handle_le_rand_cmd_cmpl");
    sm_smp_data_t* s;
    const uint16_t state = p != NULL ? p->crypt_state : 0;
    if (p == NULL) return;
    s = p->p_smp;
    if (cause != 0 || p_ret == NULL) {
        sm_pairing_fail(p, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return;
    }
    switch (state) {
        case SM_CRYPT_RAND_1:
            memcpy(s->p_keys->local_rand, p_ret, 8);
            p->crypt_state = SM_CRYPT_RAND_2;
            sm_send_hci_le_rand(tag_of(p));
            break;
        case SM_CRYPT_RAND_2:
            memcpy(s->p_keys->local_rand + 8, p_ret, 8);
            SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_rand_cmd_cmpl: PAIRING_RANDOM %b",
                     sm_trace_secret(16, s->p_keys->local_rand));
            p->crypt_state = SM_CRYPT_NONE;
            if (p->sc) {
                sm_sc_nonce_ready(p);
            } else {
                uint8_t p1[16];
                p->crypt_state = SM_CRYPT_GEN_CONF_1;
                sm_le_crypt_to_cfm_value1(p, p1, s->p_keys->local_rand);
                sm_send_hci_le_encrypt(tag_of(p), s->p_keys->tk, p1);
                memset(p1, 0, sizeof(p1));
            }
            break;
        case SM_CRYPT_PASSKEY: {
            uint32_t passkey;
            if (smp.fixed_passkey != 0xFFFFFFFFu) {
                passkey = smp.fixed_passkey;
                if (sm_show_secrets())
                    SM_TRACE(TRACE_LEVEL_TRACE,
                             "sm_handle_le_rand_cmd_cmpl: using fixed display value %d", passkey);
                else
                    SM_TRACE(TRACE_LEVEL_TRACE,
                             "sm_handle_le_rand_cmd_cmpl: using fixed display value %s", "******");
            } else {
                passkey = sm_gen_le_passkey(p_ret);
                if (passkey == 0xFFFFFFFFu) {
                    sm_send_hci_le_rand(tag_of(p));
                    break;
                }
            }
            p->crypt_state = SM_CRYPT_NONE;
            if (p->sc)
                s->passkey = passkey;
            else
                sm_legacy_passkey_ready(p, passkey);
            if (sm_show_secrets())
                SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_rand_cmd_cmpl: remote should input %d",
                         passkey);
            else
                SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_rand_cmd_cmpl: remote should input %s",
                         "******");
            /* the queue stays with this link until the user has seen the passkey */
            smp.crypt_owner = tag_of(p);
            btif_user_passkey_notif_ind(p->bd, p->addr_type, passkey);
            return;
        }
        case SM_CRYPT_LTK_1:
        case SM_CRYPT_LTK_2:
        case SM_CRYPT_RAND_EDIV_1:
        case SM_CRYPT_RAND_EDIV_2:
            sm_key_rand_ready(p, p_ret);
            break;
        default:
            if (state >= SM_CRYPT_PRIV_1 && state <= SM_CRYPT_PRIV_4) {
                memcpy(s->priv_rand + (state - SM_CRYPT_PRIV_1) * 8, p_ret, 8);
                if (state < SM_CRYPT_PRIV_4) {
                    p->crypt_state = (uint16_t)(state + 1);
                    sm_send_hci_le_rand(tag_of(p));
                } else {
                    p->crypt_state = SM_CRYPT_NONE;
                    sm_sc_keys_made(p);
                }
            }
            break;
    }
    sm_trigger_crypt_queue();
}

void sm_handle_le_encrypt_cmd_cmpl(const uint8_t* p_ret, uint16_t cause)
{
    sm_link_t* p = crypt_owner_link("sm_handle_le_encrypt_cmd_cmpl");
    sm_smp_data_t* s;
    sm_key_block_t* k;
    uint8_t p2[16];
    if (p == NULL) return;
    s = p->p_smp;
    k = s->p_keys;
    if (cause != 0 || p_ret == NULL) {
        sm_pairing_fail(p, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return;
    }
    switch (p->crypt_state) {
        case SM_CRYPT_GEN_CONF_1:
        case SM_CRYPT_CHK_CONF_1:
            sm_le_crypt_to_cfm_value2(p, p2, p_ret);
            p->crypt_state = (uint16_t)(p->crypt_state + 1);
            sm_send_hci_le_encrypt(tag_of(p), k->tk, p2);
            memset(p2, 0, sizeof(p2));
            break;
        case SM_CRYPT_GEN_CONF_2:
            memcpy(k->local_cfm, p_ret, 16);
            SM_TRACE(TRACE_LEVEL_TRACE, "sm_handle_le_encrypt_cmd_cmpl: LE_CRYPT_GEN_CONF_2 %b",
                     sm_trace_secret(16, p_ret));
            p->crypt_state = SM_CRYPT_NONE;
            sm_legacy_local_cfm_ready(p);
            break;
        case SM_CRYPT_CHK_CONF_2:
            SM_TRACE(TRACE_LEVEL_TRACE, "sm_handle_le_encrypt_cmd_cmpl: LE_CRYPT_CHK_CONF_2 %b",
                     sm_trace_secret(16, p_ret));
            p->crypt_state = SM_CRYPT_NONE;
            sm_legacy_check_done(p, memcmp(p_ret, k->remote_cfm, 16) == 0);
            break;
        case SM_CRYPT_STK:
            memcpy(k->scratch, p_ret, 16);
            p->crypt_state = SM_CRYPT_NONE;
            sm_legacy_stk_ready(p);
            break;
        default:
            break;
    }
    sm_trigger_crypt_queue();
}
