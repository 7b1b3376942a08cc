/*
 * The Security Manager Protocol on L2CAP channel 6: the PDUs, the association method, LE
 * legacy pairing (TK, c1 and s1 by the controller's LE Encrypt), LE Secure Connections (P-256,
 * f4, f5, f6, g2), and the distribution and storage of the keys.
 */
#include <string.h>

#include "blehost_btif.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_l2cap.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "bt_crypto.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "l2c_le.h"

#define SM_TRACE(level, ...) BT_TRACE(TRACE_MODULE_SM, (level), __VA_ARGS__)

#define SMP_PDU_OFFSET 28

/* The length of each opcode's PDU, opcode included (0: not served). */
static const uint8_t smp_pdu_len[16] = {0, 7, 7, 17, 17, 2, 17, 11, 17, 8, 17, 2, 65, 17, 0, 0};

/* Method tables, index remote IO capability * 5 + local IO capability. */
static const uint8_t gen_method[25] = {0, 4, 2, 0, 2, 0, 4, 2, 0, 2, 1, 1, 2,
                                       0, 1, 0, 4, 0, 0, 4, 1, 1, 2, 0, 6};
static const uint8_t sc_method[25] = {0, 4, 2, 0, 2, 0, 5, 2, 0, 5, 1, 1, 2,
                                      0, 1, 0, 4, 0, 0, 4, 1, 5, 2, 0, 5};

/* The debug key pair of the Bluetooth Core Specification (Vol 3 Part H 2.3.5.6.1), least
 * significant byte first. */
static const uint8_t debug_private_key[32] = {
    0xbd, 0x1a, 0x3c, 0xcd, 0xa6, 0xb8, 0x99, 0x58, 0x99, 0xb7, 0x40, 0xeb, 0x7b, 0x60, 0xff, 0x4a,
    0x50, 0x3f, 0x10, 0xd2, 0xe3, 0xb3, 0xc9, 0x74, 0x38, 0x5f, 0xc5, 0xa3, 0xd4, 0xf6, 0x49, 0x3f};

static uint16_t tag_of(const sm_link_t* p)
{
    return (uint16_t)(0x100 | p->index);
}

static bool pairing_bqb(void)
{
    return otp.sm_bqb_enable != 0;
}

/* ---- method --------------------------------------------------------------------------------- */

uint8_t sm_select_pairing_method(uint8_t local_mitm, uint8_t remote_mitm, uint8_t sc,
                                 uint8_t local_io, uint8_t remote_io, uint8_t initiator)
{
    uint8_t method;
    if (!local_mitm && !remote_mitm)
        method = SM_METHOD_JUST_WORKS;
    else if (local_io > 4 || remote_io > 4)
        method = SM_METHOD_JUST_WORKS_CFM;
    else {
        method = sc ? sc_method[remote_io * 5 + local_io] : gen_method[remote_io * 5 + local_io];
        if (method == 6) method = initiator ? SM_METHOD_PASSKEY_DISPLAY : SM_METHOD_PASSKEY_INPUT;
        if (method == SM_METHOD_JUST_WORKS_CFM && initiator) method = SM_METHOD_JUST_WORKS;
    }
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_select_pairing_method: local_mitm %d, remote_mitm %d, sc %d, local_iocap 0x%02x, "
             "remote_iocap 0x%02x, init %d, method %d",
             local_mitm, remote_mitm, sc, local_io, remote_io, initiator, method);
    return method;
}

/* ---- senders -------------------------------------------------------------------------------- */

static void send_pdu(sm_link_t* p_link, const uint8_t* p_pdu, uint16_t len)
{
    bte_entry_msg_t m;
    uint8_t* p_buf = bte_buffer_get(bt_sys_pool, (uint16_t)(SMP_PDU_OFFSET + len));
    if (p_buf == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_send_pdu: no buffer, opcode 0x%02x", p_pdu[0]);
        return;
    }
    memcpy(p_buf + SMP_PDU_OFFSET, p_pdu, len);
    memset(&m, 0, sizeof(m));
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_offset = SMP_PDU_OFFSET;
    m.data_len = len;
    m.param = L2C_CID_SMP;
    m.p_data = p_buf;
    m.extra = p_link->handle;
    l2cu_send_data(&m);
}

void sm_send_pairing_exchange(sm_link_t* p_link, uint8_t opcode, uint8_t io, uint8_t oob,
                              uint8_t auth_req, uint8_t max_key_size, uint8_t init_dist,
                              uint8_t rsp_dist)
{
    uint8_t pdu[7];
    sm_smp_data_t* s = p_link->p_smp;
    pdu[0] = opcode;
    pdu[1] = io;
    pdu[2] = oob;
    pdu[3] = auth_req;
    pdu[4] = max_key_size;
    pdu[5] = init_dist;
    pdu[6] = rsp_dist;
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_send_pairing_exchange: opcode %d, pdu %b", opcode,
             trace_binary(7, pdu));
    if (opcode == SMP_OP_PAIRING_REQ) {
        memcpy(s->req, pdu, 7);
        s->state |= SMP_REQ_SENT;
    } else {
        memcpy(s->rsp, pdu, 7);
        s->state |= SMP_RSP_SENT;
    }
    send_pdu(p_link, pdu, 7);
}

void sm_send_128bit_value(sm_link_t* p_link, uint8_t opcode, const uint8_t* p_value)
{
    uint8_t pdu[17];
    sm_smp_data_t* s = p_link->p_smp;
    pdu[0] = opcode;
    memcpy(pdu + 1, p_value, 16);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_send_128bit_value: opcode %d, value %b", opcode,
             sm_trace_secret(16, p_value));
    if (s != NULL) {
        if (opcode == SMP_OP_PAIRING_CONFIRM) s->state |= SMP_CFM_SENT;
        if (opcode == SMP_OP_PAIRING_RANDOM) s->state |= SMP_RAND_SENT;
        if (opcode == SMP_OP_ENCRYPT_INFO) s->state |= SMP_ENC_INFO_SENT;
        if (opcode == SMP_OP_IDENT_INFO) s->state |= SMP_ID_INFO_SENT;
    }
    send_pdu(p_link, pdu, 17);
    memset(pdu, 0, sizeof(pdu));
}

void sm_send_pairing_fail(sm_link_t* p_link, uint8_t reason)
{
    uint8_t pdu[2];
    pdu[0] = SMP_OP_PAIRING_FAILED;
    pdu[1] = reason;
    SM_TRACE(TRACE_LEVEL_ERROR, "sm_send_pairing_fail: addr %s, cause 0x%02x",
             trace_bdaddr(p_link->bd), reason);
    if (p_link->p_smp != NULL) p_link->p_smp->state |= SMP_FAIL_SENT;
    send_pdu(p_link, pdu, 2);
}

void sm_send_master_ident(sm_link_t* p_link, uint16_t ediv, const uint8_t* p_rand)
{
    uint8_t pdu[11];
    pdu[0] = SMP_OP_MASTER_IDENT;
    pdu[1] = (uint8_t)ediv;
    pdu[2] = (uint8_t)(ediv >> 8);
    memcpy(pdu + 3, p_rand, 8);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_send_master_ident: ediv/rand %b",
             sm_trace_secret(10, pdu + 1));
    if (p_link->p_smp != NULL) p_link->p_smp->state |= SMP_MASTER_ID_SENT;
    send_pdu(p_link, pdu, 11);
    memset(pdu, 0, sizeof(pdu));
}

void sm_send_security_req(sm_link_t* p_link, uint8_t auth_req)
{
    uint8_t pdu[2];
    pdu[0] = SMP_OP_SECURITY_REQ;
    pdu[1] = auth_req;
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_send_security_req: auth req 0x%02x", auth_req);
    if (p_link->p_smp != NULL) p_link->p_smp->state |= SMP_SEC_REQ_SENT;
    send_pdu(p_link, pdu, 2);
}

void sm_send_ident_info(sm_link_t* p_link, const uint8_t* p_irk)
{
    sm_send_128bit_value(p_link, SMP_OP_IDENT_INFO, p_irk);
}

void sm_send_ident_addr_info(sm_link_t* p_link, uint8_t type, const uint8_t* p_bd)
{
    uint8_t pdu[8];
    pdu[0] = SMP_OP_IDENT_ADDR_INFO;
    pdu[1] = type;
    memcpy(pdu + 2, p_bd, 6);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_send_ident_addr_info: type %d, addr %s", type,
             trace_bdaddr(p_bd));
    if (p_link->p_smp != NULL) p_link->p_smp->state |= SMP_ID_ADDR_SENT;
    send_pdu(p_link, pdu, 8);
}

void sm_send_sign_info(sm_link_t* p_link, const uint8_t* p_csrk)
{
    uint8_t pdu[17];
    pdu[0] = SMP_OP_SIGNING_INFO;
    memcpy(pdu + 1, p_csrk, 16);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_send_sign_info: csrk %b", sm_trace_secret(16, p_csrk));
    if (p_link->p_smp != NULL) p_link->p_smp->state |= SMP_SIGN_INFO_SENT;
    send_pdu(p_link, pdu, 17);
    memset(pdu, 0, sizeof(pdu));
}

void sm_sc_send_public_key(sm_link_t* p_link)
{
    uint8_t pdu[65];
    sm_smp_data_t* s = p_link->p_smp;
    pdu[0] = SMP_OP_PUBLIC_KEY;
    memcpy(pdu + 1, s->p_pk->local_pk, 64);
    s->sc_flags |= SM_SC_PK_SENT;
    s->sc_flags &= (uint16_t)~SM_SC_PK_WANTED;
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_sc_send_public_key: x %b", trace_binary(32, pdu + 1));
    send_pdu(p_link, pdu, 65);
}

void sm_sc_send_dhkey_check(sm_link_t* p_link, const uint8_t* p_value)
{
    uint8_t pdu[17];
    pdu[0] = SMP_OP_DHKEY_CHECK;
    memcpy(pdu + 1, p_value, 16);
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_sc_send_dhkey_check: value %b", sm_trace_secret(16, p_value));
    p_link->p_smp->sc_flags |= SM_SC_CHECK_SENT;
    send_pdu(p_link, pdu, 17);
}

/* ---- configuration -------------------------------------------------------------------------- */

bool sm_set_sc_debug_mode(uint8_t mode)
{
    if (mode > 1) return false;
    smp.sc_debug = mode;
    return true;
}

bool sm_set_sc_policy(uint8_t policy)
{
    if (policy > 2) return false;
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_set_sc_policy: policy %d", policy);
    smp.sc_policy = policy;
    return true;
}

void sm_set_bqb_item_id(uint32_t id)
{
    smp.bqb_item = id;
}

void sm_set_local_max_encrypt_key_size(uint8_t size)
{
    if (size >= 7 && size <= 16) smp.max_key_size = size;
}

/* ---- failure -------------------------------------------------------------------------------- */

void sm_pairing_fail(sm_link_t* p_link, uint8_t reason, uint16_t cause)
{
    if (p_link->p_smp != NULL) sm_send_pairing_fail(p_link, reason);
    sm_authen_cmpl(p_link, cause, 0);
}

/* ---- helpers ----------------------------------------------------------------------------------
 */

static void addr7(uint8_t* p_out, const uint8_t* p_bd, uint8_t type)
{
    memcpy(p_out, p_bd, 6);
    p_out[6] = type & 1;
}

/* A = the initiator's address, B = the responder's (7 bytes each) */
static void sc_addrs(const sm_link_t* p, uint8_t* a, uint8_t* b)
{
    if (p->role == 0) {
        addr7(a, p->local_bd, p->local_addr_type);
        addr7(b, p->conn_bd, p->conn_addr_type);
    } else {
        addr7(a, p->conn_bd, p->conn_addr_type);
        addr7(b, p->local_bd, p->local_addr_type);
    }
}

static const uint8_t* pk_a(const sm_link_t* p)
{
    return p->role == 0 ? p->p_smp->p_pk->local_pk : p->p_smp->p_pk->remote_pk;
}

static const uint8_t* pk_b(const sm_link_t* p)
{
    return p->role == 0 ? p->p_smp->p_pk->remote_pk : p->p_smp->p_pk->local_pk;
}

static uint8_t local_dist(const sm_link_t* p)
{
    return p->role == 0 ? p->p_smp->init_dist : p->p_smp->rsp_dist;
}

static uint8_t remote_dist(const sm_link_t* p)
{
    return p->role == 0 ? p->p_smp->rsp_dist : p->p_smp->init_dist;
}

static bool passkey_method(uint8_t m)
{
    return m == SM_METHOD_PASSKEY_DISPLAY || m == SM_METHOD_PASSKEY_INPUT;
}

/* The common part of the request and response checks; 0 or a reason. */
static uint8_t negotiate(sm_link_t* p_link, const uint8_t* p_peer, bool initiator)
{
    sm_smp_data_t* s = p_link->p_smp;
    const uint8_t* p_local = initiator ? s->req : s->rsp;
    const uint8_t local_io = smp.cfg & SM_CFG_IO_MASK;
    uint8_t local_mitm = (p_local[3] & SMP_AUTH_MITM) != 0;
    uint8_t max_key;
    if (!(smp.cfg & SM_CFG_PAIRABLE)) return SMP_PAIRING_NOT_SUPPORTED;
    if (p_link->sc) {
        if (p_peer[2] != 0 || (smp.cfg & SM_CFG_OOB)) return SMP_OOB_NOT_AVAILABLE;
        s->method = sm_select_pairing_method(local_mitm, (p_peer[3] & SMP_AUTH_MITM) != 0, 1,
                                             local_io, p_peer[1], initiator);
    } else if (p_peer[2] != 0 && (smp.cfg & SM_CFG_OOB)) {
        s->method = SM_METHOD_OOB;
    } else {
        s->method = sm_select_pairing_method(local_mitm, (p_peer[3] & SMP_AUTH_MITM) != 0, 0,
                                             local_io, p_peer[1], initiator);
    }
    max_key = p_peer[4];
    if (max_key < p_link->min_key_size || max_key > 16) return SMP_ENCRYPTION_KEY_SIZE;
    s->key_size = max_key < smp.max_key_size ? max_key : smp.max_key_size;
    if (s->key_size < p_link->min_key_size) return SMP_ENCRYPTION_KEY_SIZE;
    s->bonding = (p_peer[3] & SMP_AUTH_BONDING) && (p_local[3] & SMP_AUTH_BONDING);
    return 0;
}

/* What follows the exchange of the pairing features. */
static void after_features(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    if (p_link->sc) {
        if (s->method == SM_METHOD_JUST_WORKS || s->method == SM_METHOD_JUST_WORKS_CFM)
            btif_just_work_req_ind(p_link->bd, p_link->addr_type);
        else
            sm_sc_start_keys(p_link);
        return;
    }
    switch (s->method) {
        case SM_METHOD_PASSKEY_INPUT:
            btif_passkey_req_ind(p_link->bd, p_link->addr_type, 0);
            break;
        case SM_METHOD_OOB:
            btif_remote_oob_req_ind(p_link->bd, p_link->addr_type);
            break;
        case SM_METHOD_PASSKEY_DISPLAY:
            p_link->crypt_state = SM_CRYPT_PASSKEY;
            sm_send_hci_le_rand(tag_of(p_link));
            break;
        default:
            memset(s->p_keys->tk, 0, 16);
            btif_just_work_req_ind(p_link->bd, p_link->addr_type);
            break;
    }
}

/* ---- received PDUs -------------------------------------------------------------------------- */

static uint8_t sm_handle_unknown_op(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    (void)p_link;
    (void)len;
    SM_TRACE(TRACE_LEVEL_WARN, "!!*sm_handle_unknown_op: command 0x%02x", p[0]);
    return SMP_COMMAND_NOT_SUPPORTED;
}

static uint8_t sm_handle_pairing_req(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t auth, init_dist, rsp_dist, r;
    uint16_t dist;
    (void)len;
    if (p_link->role != 1) return SMP_UNSPECIFIED_REASON;
    if (s->state & SMP_REQ_RCVD) return SMP_REPEATED_ATTEMPTS;
    if (p_link->addr_type != SM_ADDR_TYPE_NOT_LE) {
        if (smp.sc_policy == 2 && !(p[3] & SMP_AUTH_SC)) return SMP_AUTH_REQUIREMENTS;
        if (!(p[3] & SMP_AUTH_BONDING) && (p[5] != 0 || p[6] != 0)) return SMP_INVALID_PARAMETERS;
    }
    sm_change_sec_status(p_link, SM_EVT_PAIRING_REQ, 0);
    memcpy(s->req, p, 7);
    s->state |= SMP_REQ_RCVD;
    if (pairing_bqb() && smp.bqb_item >= 150 && smp.bqb_item <= 153) {
        static const uint8_t bqb_reasons[4] = {3, 8, 5, 9};
        return bqb_reasons[smp.bqb_item - 150];
    }

    auth = sm_get_le_authen_require(p_link);
    dist = sm_get_smp_key_dist();
    init_dist = (uint8_t)(dist >> 8);
    rsp_dist = (uint8_t)dist;
    p_link->sc = smp.sc_policy != 0 && (p[3] & SMP_AUTH_SC) != 0;
    if (p_link->sc) {
        auth |= SMP_AUTH_SC;
        if ((smp.cfg & SM_CFG_IO_MASK) == 3) auth &= (uint8_t)~SMP_AUTH_MITM;
        if (smp.sc_enc_key) {
            init_dist &= (uint8_t)~SMP_DIST_ENC_KEY;
            rsp_dist &= (uint8_t)~SMP_DIST_ENC_KEY;
        }
    } else {
        auth &= (uint8_t)~SMP_AUTH_SC;
    }
    sm_le_send_pair_proc_type(p_link->bd, p_link->addr_type, p_link->sc);
    if (p_link->auth_state == 0) p_link->auth_state = 9;
    /* the response's AuthReq decides the method with the request's */
    s->rsp[3] = auth;
    r = negotiate(p_link, p, false);
    if (r != 0) return r;
    if (!s->bonding) {
        init_dist = 0;
        rsp_dist = 0;
    }
    s->init_dist = p[5] & init_dist;
    s->rsp_dist = p[6] & rsp_dist;
    if (pairing_bqb() && smp.bqb_item >= 140 && smp.bqb_item <= 147)
        auth = (uint8_t)((auth & 0x1F) | (smp.bqb_item - 140) << 5);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_handle_pairing_req: send PAIRING_RESPONSE iocap %d, oob %d, auth req 0x%02x, "
             "max key size %d, key dist 0x%02x|0x%02x",
             smp.cfg & SM_CFG_IO_MASK, (smp.cfg & SM_CFG_OOB) ? 1 : 0, auth, smp.max_key_size,
             s->init_dist, s->rsp_dist);
    sm_send_pairing_exchange(p_link, SMP_OP_PAIRING_RSP, smp.cfg & SM_CFG_IO_MASK,
                             (smp.cfg & SM_CFG_OOB) ? 1 : 0, auth, smp.max_key_size, s->init_dist,
                             s->rsp_dist);
    sm_start_smp_timer(p_link);
    after_features(p_link);
    return 0;
}

static uint8_t sm_handle_pairing_rsp(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t r;
    (void)len;
    if (p_link->role != 0 || (s->state & (SMP_REQ_SENT | SMP_RSP_RCVD)) != SMP_REQ_SENT) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_pairing_rsp: bad state");
        return SMP_UNSPECIFIED_REASON;
    }
    if (smp.sc_policy == 2 && !(p[3] & SMP_AUTH_SC)) return SMP_AUTH_REQUIREMENTS;
    memcpy(s->rsp, p, 7);
    p_link->sc = smp.sc_policy != 0 && (s->req[3] & SMP_AUTH_SC) && (p[3] & SMP_AUTH_SC);
    s->init_dist = p[5] & s->req[5];
    s->rsp_dist = p[6] & s->req[6];
    s->state |= SMP_RSP_RCVD;
    if (pairing_bqb() && smp.bqb_item >= 280 && smp.bqb_item <= 285) {
        static const uint8_t bqb_reasons[6] = {3, 8, 5, 9, 1, 2};
        return bqb_reasons[smp.bqb_item - 280];
    }
    r = negotiate(p_link, p, true);
    if (r != 0) return r;
    if (!s->bonding) {
        s->init_dist = 0;
        s->rsp_dist = 0;
    }
    sm_le_send_pair_proc_type(p_link->bd, p_link->addr_type, p_link->sc);
    after_features(p_link);
    return 0;
}

static uint8_t sm_handle_pairing_confirm(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!(s->state & (p_link->role == 0 ? SMP_RSP_RCVD : SMP_RSP_SENT)))
        return SMP_UNSPECIFIED_REASON;
    if (p_link->sc) {
        if (pairing_bqb() && smp.bqb_item == 160) return SMP_CONFIRM_VALUE_FAILED;
        /* the central hears Cb once (not in passkey entry) or one Cbi per round */
        if (!(s->sc_flags & SM_SC_PK_RCVD)) return SMP_UNSPECIFIED_REASON;
        if (!passkey_method(s->method) && p_link->role == 1) return SMP_UNSPECIFIED_REASON;
        if (s->state & SMP_CFM_RCVD) return SMP_UNSPECIFIED_REASON;
        memcpy(s->p_keys->remote_cfm, p + 1, 16);
        s->state |= SMP_CFM_RCVD;
        if (passkey_method(s->method))
            sm_sc_passkey_round(p_link, 1);
        else if (s->sc_flags & SM_SC_NONCE_READY)
            sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, s->p_keys->local_rand);
        return 0;
    }
    if (s->state & SMP_CFM_RCVD) return SMP_UNSPECIFIED_REASON;
    if (p_link->role == 0 && !(s->state & SMP_CFM_SENT)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_cfm, p + 1, 16);
    s->state |= SMP_CFM_RCVD;
    if (p_link->role == 0)
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, s->p_keys->local_rand);
    else if (s->state & SMP_LOCAL_CFM_READY)
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_CONFIRM, s->p_keys->local_cfm);
    return 0;
}

static uint8_t sm_handle_pairing_random(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!(s->state & SMP_CFM_RCVD) && !(p_link->sc && p_link->role == 1))
        return SMP_UNSPECIFIED_REASON;
    if (s->state & SMP_RAND_RCVD) return SMP_UNSPECIFIED_REASON;
    if (p_link->role == 0 && !(s->state & SMP_RAND_SENT)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_rand, p + 1, 16);
    s->state |= SMP_RAND_RCVD;
    if (p_link->sc) {
        uint8_t expect[16];
        uint32_t value;
        if (pairing_bqb() && smp.bqb_item == 154) return SMP_OOB_NOT_AVAILABLE;
        if (pairing_bqb() && smp.bqb_item == 161) return SMP_CONFIRM_VALUE_FAILED;
        if (passkey_method(s->method)) {
            sm_sc_passkey_round(p_link, 2);
            return 0;
        }
        if (p_link->role == 1 && !(s->state & SMP_CFM_SENT)) return SMP_UNSPECIFIED_REASON;
        if (p_link->role == 0) {
            /* Cb = f4(PKb, PKa, Nb, 0) */
            if (!bt_crypto_f4(pk_b(p_link), pk_a(p_link), s->p_keys->remote_rand, 0, expect))
                return SMP_UNSPECIFIED_REASON;
            if (memcmp(expect, s->p_keys->remote_cfm, 16) != 0) {
                SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_sc_check_random: confirm not match, expected %b",
                         sm_trace_secret(16, expect));
                return SMP_CONFIRM_VALUE_FAILED;
            }
        } else {
            sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, s->p_keys->local_rand);
        }
        if (!sm_sc_cal_mackey_ltk(p_link)) return SMP_UNSPECIFIED_REASON;
        if (s->method == SM_METHOD_NUMERIC_COMPARISON) {
            const uint8_t* na = p_link->role == 0 ? s->p_keys->local_rand : s->p_keys->remote_rand;
            const uint8_t* nb = p_link->role == 0 ? s->p_keys->remote_rand : s->p_keys->local_rand;
            if (!bt_crypto_g2(pk_a(p_link), pk_b(p_link), na, nb, &value))
                return SMP_UNSPECIFIED_REASON;
            btif_user_cfm_req_ind(p_link->bd, p_link->addr_type, value % 1000000u);
        } else {
            s->sc_flags |= SM_SC_USER_OK;
            sm_sc_dhkey_check(p_link);
        }
        return 0;
    }
    /* legacy: c1 over the peer's random */
    p_link->crypt_state = SM_CRYPT_CHK_CONF_1;
    {
        uint8_t p1[16];
        sm_le_crypt_to_cfm_value1(p_link, p1, s->p_keys->remote_rand);
        sm_send_hci_le_encrypt(tag_of(p_link), s->p_keys->tk, p1);
        memset(p1, 0, sizeof(p1));
    }
    return 0;
}

static uint8_t sm_handle_pairing_failed(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    (void)len;
    SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_pairing_failed: addr %s, cause %d",
             trace_bdaddr(p_link->bd), p[1]);
    p_link->p_smp->state |= SMP_FAIL_RCVD;
    return p[1] != 0 ? p[1] : SMP_UNSPECIFIED_REASON;
}

static bool keys_allowed(const sm_link_t* p_link, uint8_t dist_bit, uint32_t rcvd_flag)
{
    const sm_smp_data_t* s = p_link->p_smp;
    return (p_link->mode & SM_MODE_ENCRYPTED) && (remote_dist(p_link) & dist_bit) &&
           !(s->state & rcvd_flag);
}

static uint8_t sm_handle_encrypt_info(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!keys_allowed(p_link, SMP_DIST_ENC_KEY, SMP_ENC_INFO_RCVD)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_ltk, p + 1, 16);
    s->state |= SMP_ENC_INFO_RCVD;
    sm_le_key_exchange(p_link);
    return 0;
}

static uint8_t sm_handle_master_ident(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!(s->state & SMP_ENC_INFO_RCVD) ||
        !keys_allowed(p_link, SMP_DIST_ENC_KEY, SMP_MASTER_ID_RCVD))
        return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_ltk + 16, p + 1, 10);
    s->p_keys->remote_ltk[26] = p_link->key_size;
    s->p_keys->remote_ltk[27] = p_link->key_type;
    s->state |= SMP_MASTER_ID_RCVD;
    sm_le_key_exchange(p_link);
    return 0;
}

static uint8_t sm_handle_ident_info(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!keys_allowed(p_link, SMP_DIST_ID_KEY, SMP_ID_INFO_RCVD)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_irk, p + 1, 16);
    s->state |= SMP_ID_INFO_RCVD;
    sm_le_key_exchange(p_link);
    return 0;
}

static uint8_t sm_handle_ident_addr_info(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!(s->state & SMP_ID_INFO_RCVD) || !keys_allowed(p_link, SMP_DIST_ID_KEY, SMP_ID_ADDR_RCVD))
        return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_irk + 16, p + 2, 6);
    s->p_keys->remote_irk[22] = p[1];
    s->state |= SMP_ID_ADDR_RCVD;
    btif_handle_resolved_addr(p_link->bd, p_link->addr_type, p + 2, p[1]);
    sm_le_key_exchange(p_link);
    return 0;
}

static uint8_t sm_handle_signing_info(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!keys_allowed(p_link, SMP_DIST_SIGN_KEY, SMP_SIGN_INFO_RCVD)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_keys->remote_csrk, p + 1, 16);
    s->state |= SMP_SIGN_INFO_RCVD;
    sm_le_key_exchange(p_link);
    return 0;
}

static uint8_t sm_handle_security_req(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    SM_TRACE(TRACE_LEVEL_TRACE,
             "sm_handle_security_req: addr %s, auth req 0x%02x, role %d, state 0x%08x",
             trace_bdaddr(p_link->bd), p[1], p_link->role, s->state);
    if (p_link->role != 0) return SMP_UNSPECIFIED_REASON;
    if (s->state & SMP_SEC_REQ_RCVD) return SMP_UNSPECIFIED_REASON;
    if (smp.sc_policy == 2 && !(p[1] & SMP_AUTH_SC)) return SMP_AUTH_REQUIREMENTS;
    if (s->state & SMP_REQ_SENT) return 0;
    s->state |= SMP_SEC_REQ_RCVD;
    if (p_link->auth_state == 0) {
        sm_change_sec_status(p_link, SM_EVT_SEC_REQ, 0);
        p_link->auth_state = (p[1] & SMP_AUTH_MITM) ? 8 : 7;
        p_link->mode = (p_link->mode & ~SM_MODE_LEVEL_MASK) | SM_MODE_LEVEL_AUTHEN;
        if (p[1] & SMP_AUTH_MITM) p_link->mode |= SM_MODE_MITM;
        if (p[1] & SMP_AUTH_SC) p_link->mode |= SM_MODE_SC_REQUIRED;
        btif_key_req_ind(p_link->bd, p_link->addr_type, SM_STORE_REMOTE_LTK);
    }
    return 0;
}

static uint8_t sm_handle_public_key(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!p_link->sc || !(s->state & (p_link->role == 0 ? SMP_RSP_RCVD : SMP_RSP_SENT)))
        return SMP_UNSPECIFIED_REASON;
    if (s->sc_flags & SM_SC_PK_RCVD) return 0;
    if (pairing_bqb() && smp.bqb_item == 286) return SMP_OOB_NOT_AVAILABLE;
    /* the central sends its key first */
    if (p_link->role == 0 && !(s->sc_flags & SM_SC_PK_SENT)) return SMP_UNSPECIFIED_REASON;
    if (!ecc_validate_key(p + 1)) return SMP_DHKEY_CHECK_FAILED;
    /* a reflected key: refused by either role (it would let the peer pass as us) */
    if ((s->sc_flags & SM_SC_KEYS_READY) && memcmp(p + 1, s->p_pk->local_pk, 64) == 0)
        return SMP_UNSPECIFIED_REASON;
    memcpy(s->p_pk->remote_pk, p + 1, 64);
    s->sc_flags |= SM_SC_PK_RCVD;
    if (p_link->role == 1) {
        SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_public_key: as slave, ecc_ready %d",
                 (s->sc_flags & SM_SC_KEYS_READY) ? 1 : 0);
        if (!(s->sc_flags & SM_SC_KEYS_READY)) {
            s->sc_flags |= SM_SC_PK_WANTED;
            return 0;
        }
        sm_sc_send_public_key(p_link);
    }
    return sm_sc_check_public_key(p_link) ? 0 : SMP_UNSPECIFIED_REASON;
}

static uint8_t sm_handle_dhkey_check(sm_link_t* p_link, const uint8_t* p, uint16_t len)
{
    sm_smp_data_t* s = p_link->p_smp;
    (void)len;
    if (!p_link->sc || (s->sc_flags & SM_SC_CHECK_RCVD) || !(s->state & SMP_RAND_RCVD) ||
        !(s->sc_flags & SM_SC_DHKEY_READY))
        return SMP_UNSPECIFIED_REASON;
    if (p_link->role == 0 && !(s->sc_flags & SM_SC_CHECK_SENT)) return SMP_UNSPECIFIED_REASON;
    memcpy(s->remote_check, p + 1, 16);
    s->sc_flags |= SM_SC_CHECK_RCVD;
    sm_sc_dhkey_check(p_link);
    return 0;
}

typedef uint8_t (*smp_handler_t)(sm_link_t* p_link, const uint8_t* p, uint16_t len);

static const smp_handler_t sm_handle_smp_cmd[16] = {
    sm_handle_unknown_op,      sm_handle_pairing_req,    sm_handle_pairing_rsp,
    sm_handle_pairing_confirm, sm_handle_pairing_random, sm_handle_pairing_failed,
    sm_handle_encrypt_info,    sm_handle_master_ident,   sm_handle_ident_info,
    sm_handle_ident_addr_info, sm_handle_signing_info,   sm_handle_security_req,
    sm_handle_public_key,      sm_handle_dhkey_check,    sm_handle_unknown_op,
    sm_handle_unknown_op};

void sm_handle_smp_message(uint16_t handle, bte_entry_msg_t* p_msg)
{
    const uint8_t* p = (const uint8_t*)p_msg->p_data + p_msg->data_offset;
    const uint16_t len = p_msg->data_len;
    sm_link_t* p_link = sm_find_link_by_handle(handle);
    uint8_t op, reason;

    if (p_link == NULL) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_smp_message: can not find link by handle 0x%04x",
                 handle);
        goto done;
    }
    if (len == 0) goto done;
    op = p[0];
    SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_smp_message: handle 0x%04x, cmd 0x%02x", handle, op);
    if (op > 15) goto done;
    if (p_link->p_smp == NULL) {
        if (op != SMP_OP_PAIRING_REQ && op != SMP_OP_SECURITY_REQ) {
            /* reason 8, with no pairing to fail or complete */
            SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_smp_message: unhandle command");
            goto done;
        }
        if (smp_pdu_len[op] != len) {
            /* a malformed request opens no pairing */
            SM_TRACE(TRACE_LEVEL_ERROR,
                     "!!!sm_handle_smp_message: cmd 0x%02x, length %d, expected %d", op, len,
                     smp_pdu_len[op]);
            sm_send_pairing_fail(p_link, SMP_INVALID_PARAMETERS);
            goto done;
        }
        if (sm_alloc_smp_data(p_link) == NULL) {
            SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_smp_message: sm_alloc_smp_data failed");
            goto done;
        }
    }
    if (smp_pdu_len[op] != 0 && smp_pdu_len[op] != len) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_handle_smp_message: cmd 0x%02x, length %d, expected %d",
                 op, len, smp_pdu_len[op]);
        reason = SMP_INVALID_PARAMETERS;
    } else {
        reason = sm_handle_smp_cmd[op](p_link, p, len);
    }
    if (reason == 0) goto done;
    if (reason == SMP_UNSPECIFIED_REASON || reason == SMP_REPEATED_ATTEMPTS) {
        if (op != SMP_OP_PAIRING_FAILED)
            SM_TRACE(TRACE_LEVEL_ERROR,
                     "!!!sm_handle_smp_message: invalid cmd , role %d, smp state 0x%08x",
                     p_link->role, p_link->p_smp != NULL ? p_link->p_smp->state : 0);
    }
    if (op != SMP_OP_PAIRING_FAILED || smp_pdu_len[op] != len) {
        if (p_link->p_smp != NULL) sm_send_pairing_fail(p_link, reason);
    }
    if (reason != SMP_REPEATED_ATTEMPTS) sm_authen_cmpl(p_link, SM_CAUSE(reason), 0);

done:
    if ((p_msg->flags & BTE_MSG_FLAG_OWNED) && p_msg->p_data != NULL) bte_buffer_put(p_msg->p_data);
}

/* ---- legacy pairing ------------------------------------------------------------------------- */

void sm_legacy_start_random(sm_link_t* p_link)
{
    p_link->crypt_state = SM_CRYPT_RAND_1;
    sm_send_hci_le_rand(tag_of(p_link));
}

void sm_legacy_passkey_ready(sm_link_t* p_link, uint32_t passkey)
{
    sm_key_block_t* k = p_link->p_smp->p_keys;
    memset(k->tk, 0, 16);
    k->tk[0] = (uint8_t)passkey;
    k->tk[1] = (uint8_t)(passkey >> 8);
    k->tk[2] = (uint8_t)(passkey >> 16);
}

void sm_legacy_local_cfm_ready(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    s->state |= SMP_LOCAL_CFM_READY;
    if (p_link->role == 0 || (s->state & SMP_CFM_RCVD))
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_CONFIRM, s->p_keys->local_cfm);
}

void sm_legacy_check_done(sm_link_t* p_link, bool match)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t r[16];
    if (!match) {
        sm_pairing_fail(p_link, SMP_CONFIRM_VALUE_FAILED, SM_CAUSE(SMP_CONFIRM_VALUE_FAILED));
        return;
    }
    if (p_link->role == 1)
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, s->p_keys->local_rand);
    p_link->crypt_state = SM_CRYPT_STK;
    sm_le_crypt_to_stk(p_link, r);
    sm_send_hci_le_encrypt(tag_of(p_link), s->p_keys->tk, r);
    memset(r, 0, sizeof(r));
}

void sm_legacy_stk_ready(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t i;
    for (i = s->key_size; i < 16; i++) s->p_keys->scratch[i] = 0;
    p_link->key_size = s->key_size;
    p_link->key_type = s->method >= SM_METHOD_PASSKEY_DISPLAY && s->method <= SM_METHOD_OOB
                           ? SM_KEY_AUTH
                           : SM_KEY_UNAUTH;
    s->state |= SMP_KEY_READY;
    SM_TRACE(TRACE_LEVEL_TRACE, "sm_handle_le_encrypt_cmd_cmpl: STK %b, key type %d, key size %d",
             sm_trace_secret(16, s->p_keys->scratch), p_link->key_type, p_link->key_size);
    if (p_link->role == 0) {
        static const uint8_t zero_rand[8];
        hci_cmd_le_start_encrypt(p_link->handle, zero_rand, 0, s->p_keys->scratch);
    }
}

/* ---- LE Secure Connections ------------------------------------------------------------------ */

void sm_sc_start_keys(sm_link_t* p_link)
{
    p_link->crypt_state = SM_CRYPT_PRIV_1;
    sm_send_hci_le_rand(tag_of(p_link));
}

void sm_sc_start_nonce(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    s->sc_flags = (uint16_t)((s->sc_flags & ~SM_SC_NONCE_READY) | SM_SC_NONCE_WANTED);
    p_link->crypt_state = SM_CRYPT_RAND_1;
    sm_send_hci_le_rand(tag_of(p_link));
}

/* After the four LE Rand of the private key. */
void sm_sc_keys_made(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    bool ok;
    if (smp.sc_debug == 1) {
        memcpy(s->p_pk->private_key, debug_private_key, 32);
        ok = ecc_make_key(s->p_pk->local_pk, s->p_pk->private_key, debug_private_key);
    } else {
        ok = ecc_make_key(s->p_pk->local_pk, s->p_pk->private_key, s->priv_rand);
    }
    memset(s->priv_rand, 0, sizeof(s->priv_rand));
    if (!ok) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_sc_send_public_key: ecc_make_key fail");
        sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return;
    }
    s->sc_flags |= SM_SC_KEYS_READY;
    if (p_link->role == 0) {
        sm_sc_send_public_key(p_link);
    } else if (s->sc_flags & SM_SC_PK_RCVD) {
        if (memcmp(s->p_pk->remote_pk, s->p_pk->local_pk, 64) == 0) {
            sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
            return;
        }
        SM_TRACE(TRACE_LEVEL_INFO,
                 "!**sm_handle_le_rand_cmd_cmpl: as slave, check and send confirm");
        sm_sc_send_public_key(p_link);
        if (!sm_sc_check_public_key(p_link)) return;
    }
    /* the nonce of the first step (the passkey rounds make their own) */
    if (!passkey_method(s->method)) sm_sc_start_nonce(p_link);
}

bool sm_sc_check_public_key(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    if (!ecdh_shared_secret(s->p_pk->remote_pk, s->p_pk->private_key, s->dhkey)) {
        SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_sc_check_public_key: ecdh_shared_secret fail");
        sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return false;
    }
    s->sc_flags |= SM_SC_DHKEY_READY;
    if (passkey_method(s->method)) {
        if (s->method == SM_METHOD_PASSKEY_INPUT) {
            btif_passkey_req_ind(p_link->bd, p_link->addr_type, 0);
        } else {
            p_link->crypt_state = SM_CRYPT_PASSKEY;
            sm_send_hci_le_rand(tag_of(p_link));
        }
        return true;
    }
    sm_sc_send_pairing_cfm(p_link);
    return true;
}

/* JW and numeric comparison: the peripheral sends Cb = f4(PKb, PKa, Nb, 0) once its nonce and
 * the DHKey are ready. */
void sm_sc_send_pairing_cfm(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t cb[16];
    if (p_link->role != 1 || (s->sc_flags & SM_SC_CB_SENT)) return;
    if (!(s->sc_flags & SM_SC_NONCE_READY) || !(s->sc_flags & SM_SC_DHKEY_READY)) return;
    if (!bt_crypto_f4(s->p_pk->local_pk, s->p_pk->remote_pk, s->p_keys->local_rand, 0, cb)) return;
    if (pairing_bqb() && (smp.bqb_item == 260 || smp.bqb_item == 270)) {
        static const uint8_t bad[12] = {0x0B, 0x09, 0x0B, 0x0B, 0x0A, 0x0D,
                                        0x0C, 0x0F, 0x0F, 0x00, 0x00, 0x00};
        memcpy(cb, bad, sizeof(bad));
    }
    s->sc_flags |= SM_SC_CB_SENT;
    sm_send_128bit_value(p_link, SMP_OP_PAIRING_CONFIRM, cb);
}

void sm_sc_nonce_ready(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    s->sc_flags = (uint16_t)((s->sc_flags & ~SM_SC_NONCE_WANTED) | SM_SC_NONCE_READY);
    if (passkey_method(s->method)) {
        sm_sc_passkey_round(p_link, 0);
        return;
    }
    if (p_link->role == 1)
        sm_sc_send_pairing_cfm(p_link);
    else if (s->state & SMP_CFM_RCVD)
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, s->p_keys->local_rand);
}

void sm_sc_passkey_known(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    s->sc_flags |= SM_SC_PASSKEY_KNOWN;
    s->round = 0;
    sm_sc_start_nonce(p_link);
}

static uint8_t passkey_bit(const sm_smp_data_t* s)
{
    return (uint8_t)(0x80 | ((s->passkey >> s->round) & 1));
}

/* One step of a passkey round. trigger: 0 the local nonce is ready, 1 the peer's confirm came,
 * 2 the peer's random came. */
void sm_sc_passkey_round(sm_link_t* p_link, uint8_t trigger)
{
    sm_smp_data_t* s = p_link->p_smp;
    sm_key_block_t* k = s->p_keys;
    uint8_t c[16];
    const uint8_t ready = (s->sc_flags & SM_SC_NONCE_READY) && (s->sc_flags & SM_SC_PASSKEY_KNOWN);
    if (s->round >= 20) {
        SM_TRACE(TRACE_LEVEL_ERROR, "sm_sc_passkey_round: passkey round more than 20 times");
        sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return;
    }
    if (trigger == 2) {
        /* the peer's nonce: check its confirm */
        if (!bt_crypto_f4(p_link->p_smp->p_pk->remote_pk, s->p_pk->local_pk, k->remote_rand,
                          passkey_bit(s), c)) {
            sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
            return;
        }
        if (memcmp(c, k->remote_cfm, 16) != 0) {
            SM_TRACE(TRACE_LEVEL_ERROR, "!!!sm_sc_passkey_round: confirm not match, expected %b",
                     sm_trace_secret(16, c));
            sm_pairing_fail(p_link, SMP_CONFIRM_VALUE_FAILED, SM_CAUSE(SMP_CONFIRM_VALUE_FAILED));
            return;
        }
        if (p_link->role == 1) sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, k->local_rand);
        s->round++;
        if (s->round < 20) {
            s->state &= ~(SMP_CFM_SENT | SMP_CFM_RCVD | SMP_RAND_SENT | SMP_RAND_RCVD);
            sm_sc_start_nonce(p_link);
            return;
        }
        /* the last round: keep this round's nonces for f5 and f6 */
        if (!sm_sc_cal_mackey_ltk(p_link)) return;
        s->sc_flags |= SM_SC_USER_OK;
        sm_sc_dhkey_check(p_link);
        return;
    }
    if (!ready) return;
    if (p_link->role == 0) {
        if (trigger == 0 && !(s->state & SMP_CFM_SENT)) {
            if (!bt_crypto_f4(s->p_pk->local_pk, s->p_pk->remote_pk, k->local_rand, passkey_bit(s),
                              c))
                return;
            sm_send_128bit_value(p_link, SMP_OP_PAIRING_CONFIRM, c);
        } else if (trigger == 1 && (s->state & SMP_CFM_SENT)) {
            sm_send_128bit_value(p_link, SMP_OP_PAIRING_RANDOM, k->local_rand);
        }
        return;
    }
    /* peripheral: answer the central's confirm with ours */
    if ((s->state & SMP_CFM_RCVD) && !(s->state & SMP_CFM_SENT)) {
        if (!bt_crypto_f4(s->p_pk->local_pk, s->p_pk->remote_pk, k->local_rand, passkey_bit(s), c))
            return;
        sm_send_128bit_value(p_link, SMP_OP_PAIRING_CONFIRM, c);
    }
}

bool sm_sc_cal_mackey_ltk(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t a[7], b[7];
    const uint8_t* na = p_link->role == 0 ? s->p_keys->local_rand : s->p_keys->remote_rand;
    const uint8_t* nb = p_link->role == 0 ? s->p_keys->remote_rand : s->p_keys->local_rand;
    sc_addrs(p_link, a, b);
    if (!bt_crypto_f5(s->dhkey, na, nb, a, b, s->mackey, p_link->ltk)) {
        sm_pairing_fail(p_link, SMP_UNSPECIFIED_REASON, SM_CAUSE(SMP_UNSPECIFIED_REASON));
        return false;
    }
    p_link->ltk_valid = 1;
    return true;
}

/* f6 of one side: the central's Ea or the peripheral's Eb */
static bool sc_check_value(const sm_link_t* p_link, bool of_initiator, uint8_t* p_out)
{
    const sm_smp_data_t* s = p_link->p_smp;
    uint8_t a[7], b[7], r[16] = {0}, io[3];
    const uint8_t* n1;
    const uint8_t* n2;
    const uint8_t* pdu = of_initiator ? s->req : s->rsp;
    const uint8_t* na = p_link->role == 0 ? s->p_keys->local_rand : s->p_keys->remote_rand;
    const uint8_t* nb = p_link->role == 0 ? s->p_keys->remote_rand : s->p_keys->local_rand;
    sc_addrs(p_link, a, b);
    if (passkey_method(s->method)) {
        r[0] = (uint8_t)s->passkey;
        r[1] = (uint8_t)(s->passkey >> 8);
        r[2] = (uint8_t)(s->passkey >> 16);
    }
    io[0] = pdu[1];
    io[1] = pdu[2];
    io[2] = pdu[3];
    n1 = of_initiator ? na : nb;
    n2 = of_initiator ? nb : na;
    return bt_crypto_f6(s->mackey, n1, n2, r, io, of_initiator ? a : b, of_initiator ? b : a,
                        p_out);
}

/* Sends or checks the DHKey checks as far as the pairing allows. */
void sm_sc_dhkey_check(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t e[16];
    if (!(s->sc_flags & SM_SC_USER_OK) || !p_link->ltk_valid) return;
    if (p_link->role == 0) {
        if (!(s->sc_flags & SM_SC_CHECK_SENT)) {
            if (!sc_check_value(p_link, true, e)) return;
            sm_sc_send_dhkey_check(p_link, e);
            return;
        }
        if (!(s->sc_flags & SM_SC_CHECK_RCVD)) return;
        if (!sc_check_value(p_link, false, e)) return;
    } else {
        if (!(s->sc_flags & SM_SC_CHECK_RCVD) || (s->sc_flags & SM_SC_CHECK_SENT)) return;
        if (!sc_check_value(p_link, true, e)) return;
    }
    if (memcmp(e, s->remote_check, 16) != 0) {
        SM_TRACE(TRACE_LEVEL_ERROR,
                 "!!!sm_handle_dhkey_check: caculated e %b not match remote e %b, n_remote %b, "
                 "n_local %b, r_local %b",
                 sm_trace_secret(16, e), sm_trace_secret(16, s->remote_check),
                 sm_trace_secret(16, s->p_keys->remote_rand),
                 sm_trace_secret(16, s->p_keys->local_rand), sm_trace_secret(16, NULL));
        sm_pairing_fail(p_link, SMP_DHKEY_CHECK_FAILED, SM_CAUSE(SMP_DHKEY_CHECK_FAILED));
        return;
    }
    p_link->key_size = s->key_size;
    p_link->key_type = s->method == SM_METHOD_JUST_WORKS || s->method == SM_METHOD_JUST_WORKS_CFM
                           ? SM_KEY_SC_UNAUTH
                           : SM_KEY_SC_AUTH;
    {
        uint8_t i;
        for (i = s->key_size; i < 16; i++) p_link->ltk[i] = 0;
    }
    s->state |= SMP_KEY_READY;
    if (p_link->role == 1) {
        if (!sc_check_value(p_link, false, e)) return;
        sm_sc_send_dhkey_check(p_link, e);
    } else {
        static const uint8_t zero_rand[8];
        hci_cmd_le_start_encrypt(p_link->handle, zero_rand, 0, p_link->ltk);
    }
}

void sm_sc_user_confirmed(sm_link_t* p_link)
{
    p_link->p_smp->sc_flags |= SM_SC_USER_OK;
    sm_sc_dhkey_check(p_link);
}

/* ---- key distribution ------------------------------------------------------------------------ */

bool sm_check_all_key_rcv(const sm_link_t* p_link, uint8_t dist)
{
    const uint32_t st = p_link->p_smp->state;
    if ((dist & SMP_DIST_ENC_KEY) &&
        (st & (SMP_ENC_INFO_RCVD | SMP_MASTER_ID_RCVD)) != (SMP_ENC_INFO_RCVD | SMP_MASTER_ID_RCVD))
        return false;
    if ((dist & SMP_DIST_ID_KEY) &&
        (st & (SMP_ID_INFO_RCVD | SMP_ID_ADDR_RCVD)) != (SMP_ID_INFO_RCVD | SMP_ID_ADDR_RCVD))
        return false;
    if ((dist & SMP_DIST_SIGN_KEY) && !(st & SMP_SIGN_INFO_RCVD)) return false;
    return true;
}

bool sm_check_all_key_sent(const sm_link_t* p_link, uint8_t dist)
{
    const uint32_t st = p_link->p_smp->state;
    if ((dist & SMP_DIST_ENC_KEY) &&
        (st & (SMP_ENC_INFO_SENT | SMP_MASTER_ID_SENT)) != (SMP_ENC_INFO_SENT | SMP_MASTER_ID_SENT))
        return false;
    if ((dist & SMP_DIST_ID_KEY) &&
        (st & (SMP_ID_INFO_SENT | SMP_ID_ADDR_SENT)) != (SMP_ID_INFO_SENT | SMP_ID_ADDR_SENT))
        return false;
    if ((dist & SMP_DIST_SIGN_KEY) && !(st & SMP_SIGN_INFO_SENT)) return false;
    return true;
}

bool sm_check_bond_storage_pending(uint16_t handle)
{
    const sm_link_t* p = sm_find_link_by_handle(handle);
    if (p == NULL || p->p_smp == NULL) return false;
    return (p->p_smp->state & SMP_KEY_STORING) && sm_check_all_key_sent(p, local_dist(p)) &&
           sm_check_all_key_rcv(p, remote_dist(p));
}

void sm_gen_local_sign_key(sm_link_t* p_link)
{
    uint8_t i;
    uint8_t* k = p_link->p_smp->p_keys->local_csrk;
    for (i = 0; i < 16; i += 4) {
        const uint32_t r = platform_random();
        memcpy(k + i, &r, 4);
    }
    memset(k + 16, 0, SM_CSRK_REC_LEN - 16);
}

static void store_key(sm_link_t* p_link, uint8_t len, const uint8_t* p_key, uint8_t type)
{
    p_link->p_smp->state |= SMP_KEY_STORING;
    btif_authen_result_ind(p_link->bd, p_link->addr_type, len, type, p_key, 0);
}

/* The LE Rand results of the key distribution (crypto states 17-20). */
void sm_key_rand_ready(sm_link_t* p_link, const uint8_t* p_rand)
{
    sm_smp_data_t* s = p_link->p_smp;
    uint8_t* ltk = s->p_keys->local_ltk;
    uint8_t i;
    switch (p_link->crypt_state) {
        case SM_CRYPT_LTK_1:
            memcpy(ltk, p_rand, 8);
            p_link->crypt_state = SM_CRYPT_LTK_2;
            sm_send_hci_le_rand(tag_of(p_link));
            break;
        case SM_CRYPT_LTK_2:
            memcpy(ltk + 8, p_rand, 8);
            for (i = s->key_size; i < 16; i++) ltk[i] = 0;
            SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_rand_cmd_cmpl: LTK %b, key size %d",
                     sm_trace_secret(16, ltk), s->key_size);
            sm_send_128bit_value(p_link, SMP_OP_ENCRYPT_INFO, ltk);
            p_link->crypt_state = SM_CRYPT_RAND_EDIV_1;
            sm_send_hci_le_rand(tag_of(p_link));
            break;
        case SM_CRYPT_RAND_EDIV_1:
            memcpy(ltk + 18, p_rand, 8);
            p_link->crypt_state = SM_CRYPT_RAND_EDIV_2;
            sm_send_hci_le_rand(tag_of(p_link));
            break;
        case SM_CRYPT_RAND_EDIV_2:
            memcpy(ltk + 16, p_rand, 2);
            ltk[26] = p_link->key_size;
            ltk[27] = p_link->key_type;
            SM_TRACE(TRACE_LEVEL_INFO, "!**sm_handle_le_rand_cmd_cmpl: EDIV 0x%04x, RAND %b",
                     sm_show_secrets() ? (uint32_t)(ltk[16] | ltk[17] << 8) : 0xEEEEu,
                     sm_trace_secret(8, ltk + 18));
            p_link->crypt_state = SM_CRYPT_NONE;
            sm_send_master_ident(p_link, (uint16_t)(ltk[16] | ltk[17] << 8), ltk + 18);
            sm_le_key_exchange(p_link);
            break;
        default:
            break;
    }
}

void sm_le_key_exchange(sm_link_t* p_link)
{
    sm_smp_data_t* s = p_link->p_smp;
    sm_key_block_t* k;
    uint8_t ldist, rdist;
    if (s == NULL) return;
    k = s->p_keys;
    if (p_link->sc && s->bonding && p_link->ltk_valid && !(s->sc_flags & SM_SC_LTK_TAKEN)) {
        /* the SC key stands for both LTKs (EDIV and Rand 0) */
        {
            memset(k->local_ltk, 0, SM_LTK_REC_LEN);
            memcpy(k->local_ltk, p_link->ltk, 16);
            k->local_ltk[26] = p_link->key_size;
            k->local_ltk[27] = p_link->key_type;
            memcpy(k->remote_ltk, k->local_ltk, SM_LTK_REC_LEN);
            s->state |=
                SMP_ENC_INFO_SENT | SMP_MASTER_ID_SENT | SMP_ENC_INFO_RCVD | SMP_MASTER_ID_RCVD;
            s->init_dist &= (uint8_t)~SMP_DIST_ENC_KEY;
            s->rsp_dist &= (uint8_t)~SMP_DIST_ENC_KEY;
            s->sc_flags |= SM_SC_LTK_TAKEN;
        }
    }
    ldist = local_dist(p_link);
    rdist = remote_dist(p_link);
    SM_TRACE(TRACE_LEVEL_INFO,
             "!**sm_le_key_exchange: smp state 0x%08x, dist 0x%02x/0x%02x, store 0x%02x/0x%02x",
             s->state, ldist, rdist, k->local_stored, k->remote_stored);
    if (s->state & SMP_KEY_STORING) return;
    if (s->bonding) {
        const uint32_t st = s->state;
        if ((st & (SMP_ENC_INFO_SENT | SMP_MASTER_ID_SENT)) ==
                (SMP_ENC_INFO_SENT | SMP_MASTER_ID_SENT) &&
            !(k->local_stored & 1)) {
            store_key(p_link, SM_LTK_REC_LEN, k->local_ltk, SM_STORE_LOCAL_LTK);
            return;
        }
        if ((st & (SMP_ENC_INFO_RCVD | SMP_MASTER_ID_RCVD)) ==
                (SMP_ENC_INFO_RCVD | SMP_MASTER_ID_RCVD) &&
            !(k->remote_stored & 1)) {
            store_key(p_link, SM_LTK_REC_LEN, k->remote_ltk, SM_STORE_REMOTE_LTK);
            return;
        }
        if ((st & (SMP_ID_INFO_SENT | SMP_ID_ADDR_SENT)) == (SMP_ID_INFO_SENT | SMP_ID_ADDR_SENT) &&
            !(k->local_stored & 2)) {
            uint8_t irk[SM_IRK_REC_LEN];
            memcpy(irk, smp.irk, 16);
            memcpy(irk + 16, smp.ident_kind != 0 ? smp.ident_bd : smp.local_bd, 6);
            irk[22] = smp.ident_kind != 0 ? 1 : 0;
            store_key(p_link, SM_IRK_REC_LEN, irk, SM_STORE_LOCAL_IRK);
            memset(irk, 0, sizeof(irk));
            return;
        }
        if ((st & (SMP_ID_INFO_RCVD | SMP_ID_ADDR_RCVD)) == (SMP_ID_INFO_RCVD | SMP_ID_ADDR_RCVD) &&
            !(k->remote_stored & 2)) {
            store_key(p_link, SM_IRK_REC_LEN, k->remote_irk, SM_STORE_REMOTE_IRK);
            return;
        }
        if ((st & SMP_SIGN_INFO_SENT) && !(k->local_stored & 4)) {
            store_key(p_link, SM_CSRK_REC_LEN, k->local_csrk, SM_STORE_LOCAL_CSRK);
            return;
        }
        if ((st & SMP_SIGN_INFO_RCVD) && !(k->remote_stored & 4)) {
            store_key(p_link, SM_CSRK_REC_LEN, k->remote_csrk, SM_STORE_REMOTE_CSRK);
            return;
        }
    }
    /* everything complete is stored: the central first hears all the peripheral's keys */
    if (p_link->role == 0 && !sm_check_all_key_rcv(p_link, rdist)) return;
    if (p_link->crypt_state >= SM_CRYPT_LTK_1 && p_link->crypt_state <= SM_CRYPT_RAND_EDIV_2)
        return;
    if ((ldist & SMP_DIST_ENC_KEY) && !(s->state & SMP_ENC_INFO_SENT)) {
        p_link->crypt_state = SM_CRYPT_LTK_1;
        sm_send_hci_le_rand(tag_of(p_link));
        return;
    }
    if ((ldist & SMP_DIST_ID_KEY) && !(s->state & SMP_ID_INFO_SENT)) {
        sm_send_ident_info(p_link, smp.irk);
        if (smp.ident_kind != 0)
            sm_send_ident_addr_info(p_link, 1, smp.ident_bd);
        else
            sm_send_ident_addr_info(p_link, 0, smp.local_bd);
        sm_le_key_exchange(p_link);
        return;
    }
    if ((ldist & SMP_DIST_SIGN_KEY) && !(s->state & SMP_SIGN_INFO_SENT)) {
        sm_gen_local_sign_key(p_link);
        sm_send_sign_info(p_link, k->local_csrk);
        sm_le_key_exchange(p_link);
        return;
    }
    if (!sm_check_all_key_sent(p_link, ldist) || !sm_check_all_key_rcv(p_link, rdist)) return;
    sm_change_sec_status(p_link, SM_EVT_KEYS_DONE, 0);
    sm_authen_cmpl(p_link, 0, 0);
}
