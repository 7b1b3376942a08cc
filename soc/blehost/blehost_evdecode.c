/*
 * HCI event decoding (see blehost_evdecode.h).
 */

#include "blehost_evdecode.h"

#include <string.h>

#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_syspools.h"
#include "bt_trace.h"
#include "hci_upper.h"

/* Turns the raw parameter bytes of HCI events into calls on the l2c, sm, gatt and btif functions
   and keeps the shared hci state in step with the controller. hci_handle_evt_params picks a
   handler by event code; command completions, command statuses and LE meta events are then split
   again by opcode or subevent code. Lengths are checked before fields are read, and an HCI status
   becomes a cause through hci_err_code, with 0 taken as success. Connection events allocate and
   free the link records that later events look up by handle. During start-up, command completions
   also move the sequence on through hci_send_init_cmd. */
#define EV_TRACE(level, ...) BT_TRACE(TRACE_MODULE_HCI, (level), __VA_ARGS__)

/* Static storage makes this six zero bytes. hci_le_conn_cmpl_evt compares hci.connecting_addr with
   it to spot a connection attempt that names no particular peer. */
static const uint8_t no_addr[6];

/* HCI fields are little-endian and may sit at odd offsets, so the value is put together byte by
   byte: 0x34 0x12 gives 0x1234. Two bytes must be there; callers check the length first. */
static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

/* The inverse of get_u16, used for the command field of a report buffer: 0x1234 is stored as 0x34
   0x12. */
static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

/* Completion handlers ask this before they send the next start-up command, so the same command
   issued later, in normal running, does not set the sequence off again. */
static bool starting_up(void)
{
    return hci.state == HCI_STATE_STARTING;
}

/* A result without the bytes it should carry fails, whatever its status says. */
static uint16_t short_result(uint16_t cause)
{
    /* A status of success on a result that lacks its data becomes HCI_ERR_INVALID_PARAMS, so the
       receiver never sees success together with a NULL result. A cause that already tells of a
       failure is kept. */
    return cause != 0 ? cause : hci_err_code(HCI_ERR_INVALID_PARAMS);
}

/* A field the event does not hold: the event is taken as not there. */
static bool too_short(const char* p_event, uint16_t len, uint16_t need)
{
    /* Bytes beyond need are accepted, so an event with extra trailing parameters still decodes. On
       true the trace is already written and the caller has only to return. */
    if (len >= need) return false;
    EV_TRACE(TRACE_LEVEL_ERROR, "!!!%s: param len %u, need %u", trace_string(p_event), len, need);
    return true;
}

/* ---- dispatch ---------------------------------------------------------------------------- */

void hci_handle_evt_params(uint8_t code, const uint8_t* p_param, uint16_t len)
{
    /* No length is checked here: each handler knows its own layout and checks for itself. The
       hardware error has no handler of its own, so its single byte is checked in its case. */
    switch (code) {
        case HCI_EV_DISCONN_CMPL:
            hci_disconn_cmpl_evt(p_param, len);
            break;
        case HCI_EV_ENCRYPT_CHANGE:
            hci_encrypt_change_evt(p_param, len);
            break;
        case HCI_EV_READ_REMOTE_VERSION_CMPL:
            hci_read_remote_version_information_cmpl_evt(p_param, len);
            break;
        case HCI_EV_CMD_CMPL:
            hci_cmd_cmpl_evt(p_param, len);
            break;
        case HCI_EV_CMD_STATUS:
            hci_cmd_status_evt(p_param, len);
            break;
        case HCI_EV_NUM_CMPL_PKTS:
            hci_num_of_cmpl_pkts_evt(p_param, len);
            break;
        case HCI_EV_ENCRYPT_KEY_REFRESH_CMPL:
            hci_encrypt_key_refresh_cmpl_evt(p_param, len);
            break;
        case HCI_EV_LE_META:
            hci_handle_le_evt(p_param, len);
            break;
        case HCI_EV_VENDOR:
            hci_vnd_evt(p_param, len);
            break;
        case HCI_EV_HW_ERROR:
            if (!too_short("hci_hw_error_evt", len, 1)) btif_hw_error_info(p_param[0]);
            break;
        default:
            EV_TRACE(TRACE_LEVEL_INFO, "!**hci_handle_evt_ind: unhandled event 0x%02x", code);
            break;
    }
}

/* ---- command results --------------------------------------------------------------------- */

/* A start-up step's completion: the next step when the stack is starting up and it went
 * well; a result that is too short for its fields went wrong. */
static void init_step_done(uint16_t cause, bool ok)
{
    /* A failed or truncated result sends nothing, so start-up stops at that step. A bare 3-byte
       completion of Read BD_ADDR, for example, has cause 0 but ok false, and the sequence does not
       go on. */
    if (starting_up() && cause == 0 && ok) hci_send_init_cmd();
}

void hci_cmd_cmpl_evt(const uint8_t* p_param, uint16_t len)
{
    uint16_t opcode, cause, rlen;
    const uint8_t* r;

    if (too_short("hci_cmd_cmpl_evt", len, 3)) return;
    /* The credit count is taken before anything can discard the event, since the controller
       reports it with every completion, even one whose opcode is of no interest. */
    hci.cmd_credits = p_param[0];
    opcode = get_u16(p_param + 1);
    /* Layout: credits, opcode in two bytes, status, then the return parameters. A completion of
       exactly 3 bytes has no status and counts as successful with rlen 0; one of 10 bytes gives
       rlen 6, enough for a device address. */
    cause = hci_err_code(len > 3 ? p_param[3] : 0);
    r = p_param + 4; /* the return parameters after the status */
    rlen = len > 3 ? (uint16_t)(len - 4) : 0;

    /* Until the first start-up step is under way, only the completion of Reset is let through.
       Answers to commands from before then would otherwise be taken for start-up results. */
    if (hci.init_step == 0) {
        if (opcode != HCI_OP_RESET) {
            EV_TRACE(TRACE_LEVEL_TRACE, "hci_cmd_cmpl_evt: discard opcode 0x%04x before init",
                     opcode);
            return;
        }
    }
    switch (opcode) {
        /* In this and the next cases the value is stored only when the status is good and all its
           bytes are there; the same length test then decides whether start-up goes on. */
        case HCI_OP_READ_BD_ADDR:
            if (cause == 0 && rlen >= 6) memcpy(hci.local_addr, r, 6);
            init_step_done(cause, rlen >= 6);
            return;
        case HCI_OP_READ_LOCAL_FEATURES:
            if (cause == 0 && rlen >= 8) {
                memcpy(hci.local_features, r, 8);
                EV_TRACE(TRACE_LEVEL_INFO, "!**hci_cmd_cmpl_evt: local features %b",
                         trace_binary(8, hci.local_features));
            }
            init_step_done(cause, rlen >= 8);
            return;
        case HCI_OP_READ_BUFFER_SIZE:
            if (cause == 0 && rlen >= 7) {
                /* The return parameters are ACL length (2 bytes), synchronous length (1), ACL
                   count (2) and synchronous count (2), which is why the count is read at offset 3.
                   Bytes 1B 00 00 05 00 00 00 give a length of 27 and 5 buffers. Credits start at
                   the full count. */
                hci.acl_data_len = get_u16(r);
                hci.le_bufs = get_u16(r + 3);
                hci.le_credits = hci.le_bufs;
                EV_TRACE(TRACE_LEVEL_TRACE, "hci_cmd_cmpl_evt: acl buf size %d, acl buf num %d",
                         hci.acl_data_len, hci.le_bufs);
            }
            init_step_done(cause, rlen >= 7);
            return;
        case HCI_OP_READ_LOCAL_VERSION:
            if (cause == 0 && rlen >= 1) hci.hci_version = r[0];
            init_step_done(cause, rlen >= 1);
            return;
        /* These steps need nothing from their return parameters, so the status alone decides
           whether the next one is sent. */
        case HCI_OP_READ_LOCAL_COMMANDS:
        case HCI_OP_SET_EVENT_MASK:
        case HCI_OP_SET_HOST_FLOW_CONTROL:
        case HCI_OP_HOST_BUFFER_SIZE:
            init_step_done(cause, true);
            return;
        case HCI_OP_READ_RSSI: {
            /* The result names the link by handle while btif_read_rssi_rsp wants the peer's
               address, so the link must still exist. The RSSI byte is signed: 0xC4 is passed on as
               -60. */
            const hci_link_t* l = rlen >= 3 ? hci_find_link_by_handle(get_u16(r)) : NULL;
            if (l != NULL)
                btif_read_rssi_rsp(cause, l->addr, l->addr_type, (int8_t)r[2]);
            else
                EV_TRACE(TRACE_LEVEL_ERROR,
                         "!!!hci_cmd_cmpl_evt: HCI_READ_RSSI failed for handle 0x%04x",
                         rlen >= 2 ? get_u16(r) : HCI_HANDLE_NONE);
            return;
        }
        /* Opcode 0 belongs to no command: the controller sends it just to update the credit count,
           which was stored above. */
        case 0:
            return;
        default:
            break;
    }
    /* Opcodes without a case are sorted by their group. Vendor results go up undecoded, the first
       argument 1 marking a completion where hci_cmd_status_evt passes 0. An HCI event holds at
       most 255 parameter bytes, so rlen fits its cast. */
    if (HCI_OGF(opcode) == HCI_OGF_VENDOR) {
        btif_hci_vendor_cmd_rsp(1, opcode, cause, (uint8_t)rlen, rlen > 0 ? r : NULL);
    } else if (HCI_OGF(opcode) == HCI_OGF_LE) {
        hci_le_cmd_cmpl_evt(opcode, cause, r, rlen);
    } else {
        EV_TRACE(TRACE_LEVEL_INFO, "!**hci_cmd_cmpl_evt: unhandled opcode 0x%04x", opcode);
    }
}

/* Takes the cause and return parameters that hci_cmd_cmpl_evt has already split off; p_ret may be
   read only as far as len allows. Unlike init_step_done, the start-up steps here send the next
   command whatever the status, so a controller that rejects one of them still comes up. */
void hci_le_cmd_cmpl_evt(uint16_t opcode, uint16_t cause, const uint8_t* p_ret, uint16_t len)
{
    switch (opcode) {
        case HCI_OP_LE_SET_EVENT_MASK:
            if (starting_up()) hci_send_init_cmd();
            break;
        case HCI_OP_LE_READ_BUFFER_SIZE:
            if (cause == 0 && len >= 3) {
                const uint16_t size = get_u16(p_ret);
                const uint8_t num = p_ret[2];
                EV_TRACE(TRACE_LEVEL_TRACE, "hci_le_cmd_cmpl_evt: acl buf size %d, buf num %d",
                         size, num);
                /* Example: size 251 with num 0 leaves acl_data_len, le_bufs and le_credits as they
                   were, while 251 with 8 replaces all three. Storing a zero would leave no credits
                   to send LE data with. */
                if (size == 0 || num == 0) {
                    /* no buffers of its own for LE: the controller shares those of Read
                     * Buffer Size, which stay in force */
                    EV_TRACE(TRACE_LEVEL_ERROR,
                             "!!!hci_le_cmd_cmpl_evt: LE ONLY buf size %d, buf num %d", size, num);
                } else {
                    hci.acl_data_len = size;
                    hci.le_bufs = num;
                    hci.le_credits = num;
                }
            }
            if (starting_up()) hci_send_init_cmd();
            break;
        case HCI_OP_LE_READ_LOCAL_FEATURES:
            if (cause == 0 && len >= 8) {
                memcpy(hci.le_local_features, p_ret, 8);
                EV_TRACE(TRACE_LEVEL_INFO, "!**hci_le_cmd_cmpl_evt: LE local features %b",
                         trace_binary(8, hci.le_local_features));
            }
            if (starting_up()) hci_send_init_cmd();
            break;
        case HCI_OP_LE_READ_SUPPORTED_STATES:
            if (cause == 0 && len >= 8)
                EV_TRACE(TRACE_LEVEL_INFO, "!**hci_le_cmd_cmpl_evt: LE local states %b",
                         trace_binary(8, p_ret));
            if (starting_up()) hci_send_init_cmd();
            break;
        case HCI_OP_LE_READ_WHITE_LIST_SIZE:
            /* On a failed or empty result white_list_size keeps its previous value. */
            if (cause == 0 && len >= 1) hci.white_list_size = p_ret[0];
            if (starting_up()) hci_send_init_cmd();
            break;
        case HCI_OP_LE_SET_RANDOM_ADDR:
            /* The command is over whether it worked or not, so the pending mark is cleared in both
               cases. The completion does not repeat the address; sm_set_rand_addr gets the one
               held in hci.rand_addr along with the cause. */
            hci.rand_addr_pending = 0;
            sm_set_rand_addr(cause, hci.rand_addr);
            btif_rsp_with_cause(0x0169, cause);
            break;
        /* The three advertising set-up commands share one handler, which gets the cause but not
           the opcode. It has to know from its own state which command was answered. */
        case HCI_OP_LE_SET_ADV_PARAM:
        case HCI_OP_LE_SET_ADV_DATA:
        case HCI_OP_LE_SET_SCAN_RSP_DATA:
            gatt_handle_le_set_adv_cmd_cmpl(cause);
            break;
        case HCI_OP_LE_SET_ADV_ENABLE:
            /* Must come before the normal handling: hci_disconn_cmpl_evt sent this command, and
               passing its result to gatt would answer a request that was never made. The mark is
               good for one completion. */
            if (hci.adv_flags & HCI_ADV_REENABLING) {
                /* the stack's own re-enable: nobody above asked for it */
                hci.adv_flags &= (uint8_t)~HCI_ADV_REENABLING;
                break;
            }
            /* The completion does not say whether advertising was turned on or off, so
               HCI_ADV_ENABLE_REQ supplies the direction. HCI_ADV_ON follows it only on success;
               after a failure the controller's state, and so the flag, is unchanged. */
            if (cause == 0) {
                if (hci.adv_flags & HCI_ADV_ENABLE_REQ)
                    hci.adv_flags |= HCI_ADV_ON;
                else
                    hci.adv_flags &= (uint8_t)~HCI_ADV_ON;
            }
            gatt_handle_le_set_adv_cmd_cmpl(cause);
            break;
        case HCI_OP_LE_SET_SCAN_PARAM:
            btif_rsp_with_cause(0x013A, cause);
            break;
        case HCI_OP_LE_SET_SCAN_ENABLE:
            btif_rsp_with_cause(0x0138, cause);
            break;
        case HCI_OP_LE_CLEAR_WHITE_LIST:
        case HCI_OP_LE_ADD_WHITE_LIST:
        case HCI_OP_LE_REMOVE_WHITE_LIST:
            gatt_handle_le_modify_white_list_cmpl(cause);
            break;
        /* No handle is taken from a completion here, so 0 is passed. The command status path
           passes hci.pending_handle instead. */
        case HCI_OP_LE_CONN_UPDATE:
            gatt_handle_le_conn_update_rsp(0, cause);
            break;
        case HCI_OP_LE_SET_HOST_CHANN_CLASSIF:
            btif_rsp_with_cause(0x015D, cause);
            break;
        case HCI_OP_LE_ENCRYPT:
            /* With 16 bytes or more the data pointer is passed even if the cause is a failure, so
               the receiver has to look at the cause first. A shorter result gives NULL and a cause
               made non-zero by short_result. LE Rand below follows the same pattern with 8 bytes. */
            if (len >= 16)
                sm_handle_le_encrypt_cmd_cmpl(p_ret, cause);
            else
                sm_handle_le_encrypt_cmd_cmpl(NULL, short_result(cause));
            break;
        case HCI_OP_LE_RAND:
            if (len >= 8)
                sm_handle_le_rand_cmd_cmpl(p_ret, cause);
            else
                sm_handle_le_rand_cmd_cmpl(NULL, short_result(cause));
            break;
        case HCI_OP_LE_RECEIVER_TEST:
            btif_rsp_with_cause(0x0161, cause);
            break;
        case HCI_OP_LE_TRANSMITTER_TEST:
            btif_rsp_with_cause(0x0163, cause);
            break;
        case HCI_OP_LE_TEST_END:
            /* A result without its packet count is reported as 0 packets, with the cause
               unchanged. */
            btif_le_test_end_rsp(cause, len >= 2 ? get_u16(p_ret) : 0);
            break;
        case HCI_OP_LE_SET_DATA_LEN:
            /* The handle comes back even with some failures, so it is read whenever its two bytes
               are there; HCI_HANDLE_NONE stands in otherwise. */
            btif_le_set_data_len_rsp(cause, len >= 2 ? get_u16(p_ret) : HCI_HANDLE_NONE);
            break;
        case HCI_OP_LE_WRITE_DEFAULT_DATA_LEN:
            btif_le_write_default_data_len_rsp(cause);
            break;
        case HCI_OP_LE_READ_PHY:
            /* A failed or short read still gets an answer, with 1 for both directions, which is
               the LE 1M PHY in HCI numbering. The handle is kept if the event holds it, so the
               answer can be matched to its link. */
            if (cause == 0 && len >= 4)
                btif_handle_le_read_phy_rsp(get_u16(p_ret), p_ret[2], p_ret[3]);
            else
                btif_handle_le_read_phy_rsp(len >= 2 ? get_u16(p_ret) : HCI_HANDLE_NONE, 1, 1);
            break;
        case HCI_OP_LE_SET_DEFAULT_PHY:
            btif_rsp_with_cause(0x0190, cause);
            break;
        default:
            break;
    }
}

/* A command status tells that a command was accepted or refused, not that it is finished. The
   event carries no handle or address, so the handlers take those from hci.pending_handle and
   hci.pending_addr, which must still belong to the command being answered. */
void hci_cmd_status_evt(const uint8_t* p_param, uint16_t len)
{
    uint16_t opcode, cause;
    if (too_short("hci_cmd_status_evt", len, 4)) return;
    cause = hci_err_code(p_param[0]);
    /* Status comes first in this event, then credits, then opcode, unlike a command completion.
       Credits are stored even if the opcode is discarded just below. */
    hci.cmd_credits = p_param[1];
    opcode = get_u16(p_param + 2);
    if (hci.init_step == 0) {
        if (opcode != 0)
            EV_TRACE(TRACE_LEVEL_WARN, "!!*hci_cmd_status_evt: discard opcode 0x%04x before init",
                     opcode);
        return;
    }
    /* Only the status of the command being waited for releases pending_opcode. Opcode 0 is a pure
       credit update and must not count as an answer. */
    if (opcode != 0 && opcode == hci.pending_opcode) hci.pending_opcode = 0;
    if (opcode == 0) return;
    if (opcode == HCI_OP_DISCONNECT) {
        /* Disconnect is not an LE command by its opcode group, so the link type decides whether it
           takes the LE path. A link that is already gone ends it here. */
        const hci_link_t* l = hci_find_link_by_handle(hci.pending_handle);
        if (l != NULL && l->link_type == HCI_LINK_TYPE_LE) hci_le_cmd_status_evt(opcode, cause);
    } else if (HCI_OGF(opcode) == HCI_OGF_VENDOR) {
        btif_hci_vendor_cmd_rsp(0, opcode, cause, 0, NULL);
    } else if (HCI_OGF(opcode) == HCI_OGF_LE) {
        hci_le_cmd_status_evt(opcode, cause);
    } else {
        EV_TRACE(TRACE_LEVEL_INFO, "!**hci_cmd_status_evt: unhandled opcode 0x%04x", opcode);
    }
}

void hci_le_cmd_status_evt(uint16_t opcode, uint16_t cause)
{
    EV_TRACE(TRACE_LEVEL_INFO, "!**hci_le_cmd_status_evt: opcode 0x%04x, status 0x%04x", opcode,
             cause);
    switch (opcode) {
        case HCI_OP_LE_CREATE_CONN:
            /* A refused command brings no connection complete event, so the attempt has to be
               ended here. When accepted, connecting stays set until hci_le_conn_cmpl_evt clears
               it. */
            if (cause != 0) hci.connecting = 0;
            gatt_handle_le_create_conn_rsp(hci.pending_addr, cause);
            break;
        case HCI_OP_LE_CONN_UPDATE:
            gatt_handle_le_conn_update_rsp(hci.pending_handle, cause);
            break;
        case HCI_OP_LE_READ_REMOTE_FEATURES:
            if (cause != 0)
                EV_TRACE(TRACE_LEVEL_ERROR,
                         "!!!hci_le_cmd_status_evt: HCI_LE_READ_REMOTE_USED_FEATURES fail");
            break;
        case HCI_OP_LE_START_ENCRYPTION:
            /* Only a refusal is reported, as encryption off with the cause. After an accepted
               command the outcome arrives as an encryption change or key refresh event. */
            if (cause != 0) sm_handle_le_encrypt_change(hci.pending_handle, 0, cause);
            break;
        case HCI_OP_LE_SET_PHY:
            btif_handle_le_set_phy_rsp(hci.pending_handle, cause);
            break;
        default:
            EV_TRACE(TRACE_LEVEL_WARN, "!!*hci_le_cmd_status_evt: unhandled opcode 0x%04x", opcode);
            break;
    }
}

/* ---- connections ------------------------------------------------------------------------- */

void hci_le_conn_cmpl_evt(const uint8_t* p, uint16_t len, bool enhanced)
{
    /* Both forms start with status, handle, role, peer address type and peer address, 11 bytes in
       all. The enhanced form then inserts two 6-byte addresses, and the last 7 bytes are the same:
       11 + 7 = 18, or 11 + 12 + 7 = 30. */
    const uint16_t need = enhanced ? 30 : 18;
    hci_le_conn_rec_t rec;
    uint8_t status, role, peer_type;
    uint16_t handle, cause;
    const uint8_t* peer;
    const uint8_t* tail;
    hci_link_t* l;

    if (too_short("hci_le_conn_cmpl_evt", len, need)) return;
    status = p[0];
    /* Connection handles are 12 bits wide and the top four bits are reserved, so they are masked
       off: 0x2040 becomes 0x0040. The same mask is used in the other events, so lookups compare
       equal values. */
    handle = (uint16_t)(get_u16(p + 1) & 0x0FFF);
    role = p[3];
    peer_type = p[4];
    peer = p + 5;
    /* The record lives on this stack frame, so a pointer to it is good only during the call it is
       passed to. Zeroing it leaves both private addresses at zero for the plain form of the event. */
    memset(&rec, 0, sizeof(rec));
    if (enhanced) {
        memcpy(rec.local_rpa, p + 11, 6);
        memcpy(rec.peer_rpa, p + 17, 6);
    }
    tail = p + (enhanced ? 23 : 11);
    rec.role = role;
    memcpy(rec.peer_addr, peer, 6);
    rec.peer_addr_type = peer_type;
    /* The identity address starts out as the address the controller reported, the same as
       peer_addr. */
    memcpy(rec.identity_addr, peer, 6);
    rec.interval = get_u16(tail);
    rec.latency = get_u16(tail + 2);
    rec.supervision_timeout = get_u16(tail + 4);
    rec.clock_accuracy = tail[6];
    cause = hci_err_code(status);

    /* Role 0 is the initiator, so only such an event can end the stack's own connection attempt.
       The peer has to match unless connecting_addr is all zero, which accepts any peer. This runs
       before the status is looked at, because a failed attempt is over too. */
    if (hci.connecting && role == 0 &&
        (memcmp(hci.connecting_addr, peer, 6) == 0 || memcmp(hci.connecting_addr, no_addr, 6) == 0))
        hci.connecting = 0;

    /* A failure allocates no link, yet l2c, sm and gatt are all told so that each can drop its own
       attempt. A directed advertising timeout also means the controller has stopped advertising,
       so HCI_ADV_ON must go. */
    if (status != 0) {
        if (status == HCI_ERR_DIRECTED_ADV_TIMEOUT) hci.adv_flags &= (uint8_t)~HCI_ADV_ON;
        rec.own_addr_type =
            role == 0 ? btif_le_get_initiator_own_addr_type() : btif_le_get_adv_own_addr_type();
        l2c_handle_le_hci_conn_cmpl(peer, handle, role, status);
        sm_handle_le_conn_cmpl_evt(cause, handle, &rec);
        gatt_handle_le_conn_cmpl_evt(handle, cause, role, rec.own_addr_type, peer_type, peer,
                                     rec.interval, rec.latency, rec.supervision_timeout);
        return;
    }
    /* One LE link per peer address is the rule. A second one is closed without telling the layers
       above, and dup_handle remembers it so that hci_disconn_cmpl_evt can recognise its end, for
       which no link record will be found. */
    if (hci_find_link_by_addr(peer, HCI_LINK_TYPE_LE) != NULL) {
        EV_TRACE(TRACE_LEVEL_ERROR,
                 "!!!hci_le_conn_cmpl_evt: handle 0x%04x, peer_addr %b connection already exist",
                 handle, trace_binary(6, peer));
        hci.adv_flags |= HCI_ADV_DUP_DISCONN;
        hci.dup_handle = handle;
        hci_cmd_disconnect(handle, HCI_ERR_REMOTE_USER_TERMINATED);
        return;
    }
    l = hci_alloc_link(peer, HCI_LINK_TYPE_LE, peer_type);
    /* Without a free record the connection cannot be tracked, so it is dropped. The layers above
       never hear of it, and its later disconnection event is only traced. */
    if (l == NULL) {
        hci_cmd_disconnect(handle, HCI_ERR_REMOTE_LOW_RESOURCES);
        return;
    }
    /* The handle goes into the record before the layers are called, so that a lookup by handle
       made from inside those calls finds the link. */
    l->role = role;
    l->handle = handle;
    rec.own_addr_type =
        role == 0 ? btif_le_get_initiator_own_addr_type() : btif_le_get_adv_own_addr_type();
    l2c_handle_le_hci_conn_cmpl(peer, handle, role, status);
    sm_handle_le_conn_cmpl_evt(cause, handle, &rec);
    gatt_handle_le_conn_cmpl_evt(handle, cause, role, rec.own_addr_type, peer_type, peer,
                                 rec.interval, rec.latency, rec.supervision_timeout);
    /* Sent once the layers know the connection. The PHY answer comes back through
       hci_le_cmd_cmpl_evt, the features through hci_le_read_remote_used_feat_cmpl_evt, which
       stores them in the link. */
    hci_cmd_le_read_phy(handle);
    hci_cmd_le_read_rmt_used_feats(handle);
}

/* Shared end of a disconnection, reached at once from hci_disconn_cmpl_evt or later from
   hci_resume_disconn_cmpl_evt. The link is freed last, so it can still be found while l2c, sm and
   gatt clean up. It is looked up again after them, so a link released in between is not freed
   twice. */
void hci_le_disconn_cmpl_evt(uint16_t handle, uint8_t reason)
{
    const uint16_t cause = hci_err_code(reason);
    hci_link_t* l;
    l2c_handle_hci_disconn_ind(handle, cause);
    sm_handle_le_disconn_cmpl(handle);
    gatt_handle_le_disconn_cmpl(handle, cause);
    l = hci_find_link_by_handle(handle);
    if (l != NULL) hci_free_link(l->addr, l->link_type);
}

void hci_disconn_cmpl_evt(const uint8_t* p, uint16_t len)
{
    uint16_t handle;
    uint8_t reason;
    hci_link_t* l;

    if (too_short("hci_disconn_cmpl_evt", len, 4)) return;
    handle = (uint16_t)(get_u16(p + 1) & 0x0FFF);
    reason = p[3];
    if (p[0] != 0) {
        /* the disconnection did not happen: the link stays */
        EV_TRACE(TRACE_LEVEL_WARN, "!!*hci_disconn_cmpl_evt: handle 0x%04x, status 0x%02x", handle,
                 p[0]);
        return;
    }
    l = hci_find_link_by_handle(handle);
    if (l != NULL && l->link_type == HCI_LINK_TYPE_LE) {
        /* While bond data is still being stored the link must stay, so the teardown is put off:
           the reason is kept in the link and nothing is reported yet. hci_resume_disconn_cmpl_evt
           finishes the job. */
        if (sm_check_bond_storage_pending(handle)) {
            EV_TRACE(TRACE_LEVEL_WARN, "!!*sm_check_bond_storage_pending return true");
            l->flags |= HCI_LINK_FLAG_DISCONN_HELD;
            l->held_reason = reason;
            return;
        }
        hci_le_disconn_cmpl_evt(handle, reason);
        return;
    }
    EV_TRACE(TRACE_LEVEL_ERROR,
             "!!!hci_disconn_cmpl_evt: no desc found for handle 0x%04x, dup addr handle 0x%04x, "
             "disconn_handle_pending %d",
             handle, hci.dup_handle, (hci.adv_flags & HCI_ADV_DUP_DISCONN) ? 1 : 0);
    /* The rejected duplicate is now gone. The controller stops advertising when a connection is
       made, so if HCI_ADV_ON says it should be running it is turned on again. HCI_ADV_REENABLING
       keeps the result of that command from gatt. */
    if ((hci.adv_flags & HCI_ADV_DUP_DISCONN) && handle == hci.dup_handle) {
        hci.adv_flags &= (uint8_t)~HCI_ADV_DUP_DISCONN;
        if (hci.adv_flags & HCI_ADV_ON) {
            hci_cmd_le_set_adv_enable(1);
            hci.adv_flags |= HCI_ADV_REENABLING;
        }
    }
}

void hci_resume_disconn_cmpl_evt(uint16_t handle)
{
    hci_link_t* l = hci_find_link_by_handle(handle);
    /* Does nothing for an unknown handle or a link whose disconnection is not held, so an extra
       call is harmless. The flag is cleared before the teardown because the link is freed in it. */
    if (l == NULL || !(l->flags & HCI_LINK_FLAG_DISCONN_HELD)) return;
    l->flags &= (uint8_t)~HCI_LINK_FLAG_DISCONN_HELD;
    hci_le_disconn_cmpl_evt(handle, l->held_reason);
}

/* ---- other events ------------------------------------------------------------------------ */

void hci_encrypt_change_evt(const uint8_t* p, uint16_t len)
{
    const hci_link_t* l;
    if (too_short("hci_encrypt_change_evt", len, 4)) return;
    l = hci_find_link_by_handle((uint16_t)(get_u16(p + 1) & 0x0FFF));
    /* An event for an unknown handle is dropped. p[3] is the new encryption state and is passed on
       even with a failed status, so the cause has to be read with it. */
    if (l != NULL && l->link_type == HCI_LINK_TYPE_LE)
        sm_handle_le_encrypt_change(l->handle, p[3], hci_err_code(p[0]));
}

void hci_encrypt_key_refresh_cmpl_evt(const uint8_t* p, uint16_t len)
{
    const hci_link_t* l;
    if (too_short("hci_encrypt_key_refresh_cmpl_evt", len, 3)) return;
    l = hci_find_link_by_handle((uint16_t)(get_u16(p + 1) & 0x0FFF));
    if (l != NULL && l->link_type == HCI_LINK_TYPE_LE)
        sm_handle_encrypt_key_refresh_cmpl(l->handle, hci_err_code(p[0]));
}

void hci_read_remote_version_information_cmpl_evt(const uint8_t* p, uint16_t len)
{
    uint16_t handle;
    const hci_link_t* l;
    if (too_short("hci_read_remote_version_information_cmpl_evt", len, 8)) return;
    handle = (uint16_t)(get_u16(p + 1) & 0x0FFF);
    l = hci_find_link_by_handle(handle);
    if (l == NULL) {
        EV_TRACE(TRACE_LEVEL_ERROR,
                 "!!!hci_read_remote_version_information_cmpl_evt: "
                 "HCI_READ_REMOTE_VERSION_INFORMATION failed for handle 0x%04x",
                 handle);
        return;
    }
    /* The address comes from the link record, as the event has only the handle. Version, company
       and subversion are passed as received even if the status is a failure. */
    btif_read_remote_version_rsp(hci_err_code(p[0]), l->addr, l->addr_type, p[3], get_u16(p + 4),
                                 get_u16(p + 6));
}

void hci_vnd_evt(const uint8_t* p_param, uint16_t len)
{
    btif_hci_vendor_evt_ind((uint8_t)len, p_param);
}

void hci_le_conn_update_cmpl_evt(const uint8_t* p, uint16_t len)
{
    if (too_short("hci_le_conn_update_cmpl_evt", len, 9)) return;
    /* No link lookup is made: gatt gets the handle and has to cope with one it does not know.
       Interval, latency and timeout are in raw HCI units. */
    gatt_handle_le_conn_update_cmpl_evt((uint16_t)(get_u16(p + 1) & 0x0FFF), hci_err_code(p[0]),
                                        get_u16(p + 3), get_u16(p + 5), get_u16(p + 7));
}

void hci_le_read_remote_used_feat_cmpl_evt(const uint8_t* p, uint16_t len)
{
    uint16_t handle;
    hci_link_t* l;
    if (too_short("hci_le_read_remote_used_feat_cmpl_evt", len, 11)) return;
    handle = (uint16_t)(get_u16(p + 1) & 0x0FFF);
    l = hci_find_link_by_handle(handle);
    /* The features are stored only from a good result for a known link; btif gets the handle and
       cause in either case, so a failure is reported too. */
    if (p[0] == 0 && l != NULL) memcpy(l->remote_feats, p + 3, 8);
    btif_le_remote_feats_info(handle, hci_err_code(p[0]));
}

void hci_le_ltk_req_evt(const uint8_t* p, uint16_t len)
{
    if (too_short("hci_le_ltk_req_evt", len, 12)) return;
    /* This event has no status byte, so the handle is at offset 0, the 8-byte random number at 2
       and the diversifier at 10. The random number is passed as a pointer into the event. */
    sm_handle_le_ltk_req_evt(get_u16(p + 10), p + 2, (uint16_t)(get_u16(p) & 0x0FFF));
}

void hci_le_data_length_change_evt(const uint8_t* p, uint16_t len)
{
    if (too_short("hci_le_data_length_change_evt", len, 10)) return;
    btif_le_data_len_change_info((uint16_t)(get_u16(p) & 0x0FFF), get_u16(p + 2), get_u16(p + 4),
                                 get_u16(p + 6), get_u16(p + 8));
}

void hci_le_phy_updata_cmpl_evt(const uint8_t* p, uint16_t len)
{
    if (too_short("hci_le_phy_updata_cmpl_evt", len, 5)) return;
    btif_le_phy_update_info(hci_err_code(p[0]), (uint16_t)(get_u16(p + 1) & 0x0FFF), p[3], p[4]);
}

/* ---- advertising reports ----------------------------------------------------------------- */

void hci_le_adv_report_evt(const uint8_t* p, uint16_t len)
{
    uint8_t n, i;
    /* Byte 0 is the report count, so the first report starts at 1. Each one takes 10 bytes plus
       its data: with 5 data bytes the RSSI is at 1 + 9 + 5 = 15 and the next report starts at 16. */
    uint16_t at = 1;
    if (too_short("hci_le_adv_report_evt", len, 1)) return;
    n = p[0];
    for (i = 0; i < n; i++) {
        uint8_t dlen;
        uint8_t* b;
        /* event type, address type, address, data length; then the data and the RSSI */
        if (at + 9u > len) break;
        dlen = p[at + 8];
        /* The length byte comes from the air interface, so it is checked against both the data
           limit and the rest of the event before any copy. After a bad one the start of the next
           report is unknown, so the remaining ones are dropped. */
        if (dlen > HCI_ADV_DATA_MAX || at + 9u + dlen + 1u > len) {
            EV_TRACE(TRACE_LEVEL_ERROR, "!!!hci_le_adv_report_evt: receive error packet");
            break;
        }
        b = bte_buffer_get(bt_report_pool, HCI_REPORT_BUF_SIZE);
        /* With the pool empty the rest of the event is dropped; reports already sent are not
           affected. */
        if (b == NULL) break;
        memset(b, 0, HCI_REPORT_BUF_SIZE);
        put_u16(b + HCI_REPORT_OFF_CMD, HCI_REPORT_CMD);
        memcpy(b + HCI_REPORT_OFF_ADDR, p + at + 2, 6);
        b[HCI_REPORT_OFF_ADDR_TYPE] = p[at + 1];
        b[HCI_REPORT_OFF_EVT_TYPE] = p[at];
        b[HCI_REPORT_OFF_RSSI] = p[at + 9 + dlen];
        b[HCI_REPORT_OFF_DATA_LEN] = dlen;
        memcpy(b + HCI_REPORT_OFF_DATA, p + at + 9, dlen);
        at = (uint16_t)(at + 9u + dlen + 1u);
        /* A filter result of false returns the buffer to the pool, otherwise btif_send_event takes
           it. The buffer is used after the filter in both cases, so the filter must not free it. */
        if (hci.report_filter != NULL && !hci.report_filter(HCI_REPORT_CMD, b))
            bte_buffer_put(b);
        else
            btif_send_event(b, false);
    }
}

bool hci_le_scan_filter_register_cb(uint8_t enable, hci_report_filter_t filter)
{
    EV_TRACE(TRACE_LEVEL_INFO, "!**hci_le_scan_filter_register_cb: enable %d", enable);
    /* A single filter is held, so a new one replaces the old. Disabling stores NULL whatever
       pointer was passed, and every report then goes up. */
    hci.report_filter = enable ? filter : NULL;
    return true;
}

void hci_handle_le_evt(const uint8_t* p_param, uint16_t len)
{
    /* The subevent code is cut off here, so offsets and lengths in the LE handlers count from the
       byte after it. Unknown subevents are ignored without a trace. */
    const uint8_t* p = p_param + 1;
    uint16_t rest;
    if (too_short("hci_handle_le_evt", len, 1)) return;
    rest = (uint16_t)(len - 1);
    switch (p_param[0]) {
        case HCI_LE_EV_CONN_CMPL:
            hci_le_conn_cmpl_evt(p, rest, false);
            break;
        case HCI_LE_EV_ENH_CONN_CMPL:
            hci_le_conn_cmpl_evt(p, rest, true);
            break;
        case HCI_LE_EV_ADV_REPORT:
            hci_le_adv_report_evt(p, rest);
            break;
        case HCI_LE_EV_CONN_UPDATE_CMPL:
            hci_le_conn_update_cmpl_evt(p, rest);
            break;
        case HCI_LE_EV_READ_REMOTE_FEATS_CMPL:
            hci_le_read_remote_used_feat_cmpl_evt(p, rest);
            break;
        case HCI_LE_EV_LTK_REQ:
            hci_le_ltk_req_evt(p, rest);
            break;
        case HCI_LE_EV_DATA_LEN_CHANGE:
            hci_le_data_length_change_evt(p, rest);
            break;
        case HCI_LE_EV_PHY_UPDATE_CMPL:
            hci_le_phy_updata_cmpl_evt(p, rest);
            break;
        default:
            break;
    }
}
