// Recording stand-ins for the layers above the HCI layer (see upper_stubs.h).
#include "upper_stubs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "hci_upper.h"
#include "l2c_le.h"

namespace upper {

State state;

namespace {

__attribute__((format(printf, 1, 2))) void log(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    state.calls.emplace_back(buf);
}

std::string addr(const uint8_t* p)
{
    if (p == nullptr) return "null";
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", p[5], p[4], p[3], p[2], p[1],
                  p[0]);
    return buf;
}

std::string hex(const uint8_t* p, size_t n)
{
    if (p == nullptr) return "null";
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

void take_pdu(uint16_t handle, uint16_t cid, bte_entry_msg_t* p_msg)
{
    const auto* p = static_cast<const uint8_t*>(p_msg->p_data) + p_msg->data_offset;
    state.pdus.push_back({handle, cid, Bytes(p, p + p_msg->data_len)});
    if (state.hold_pdus)
        state.held.push_back(p_msg->p_data);
    else if (p_msg->flags & BTE_MSG_FLAG_OWNED)
        bte_buffer_put(p_msg->p_data);
}

}  // namespace

void reset()
{
    state = State{};
}

void release_held()
{
    std::vector<void*> held;
    held.swap(state.held);
    for (void* p : held) bte_buffer_put(p);
}

std::vector<std::string> calls_of(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& c : state.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

}  // namespace upper

using upper::addr;
using upper::hex;
using upper::log;
using upper::state;

extern "C" {

void att_handle_le_pdu(uint16_t handle, bte_entry_msg_t* p_msg)
{
    upper::take_pdu(handle, 4, p_msg);
}

void sm_handle_smp_message(uint16_t handle, bte_entry_msg_t* p_msg)
{
    upper::take_pdu(handle, 6, p_msg);
}

void gatt_handle_le_conn_param_req(uint16_t handle, uint8_t id, uint16_t interval_min,
                                   uint16_t interval_max, uint16_t latency,
                                   uint16_t supervision_timeout)
{
    log("gatt_handle_le_conn_param_req(0x%04x, %u, %u, %u, %u, %u)", handle, id, interval_min,
        interval_max, latency, supervision_timeout);
}

void gatt_handle_le_conn_param_rsp(uint16_t handle, uint16_t result)
{
    log("gatt_handle_le_conn_param_rsp(0x%04x, %u)", handle, result);
}

void sm_cfg_local_public_addr(const uint8_t* p_addr)
{
    log("sm_cfg_local_public_addr(%s)", addr(p_addr).c_str());
}

void sm_handle_le_conn_cmpl_evt(uint16_t cause, uint16_t handle, const hci_le_conn_rec_t* p)
{
    log("sm_handle_le_conn_cmpl_evt(0x%04x, 0x%04x, role %u, own %u, peer %s/%u, id %s, rpa %s "
        "%s, %u %u %u %u)",
        cause, handle, p->role, p->own_addr_type, addr(p->peer_addr).c_str(), p->peer_addr_type,
        addr(p->identity_addr).c_str(), addr(p->local_rpa).c_str(), addr(p->peer_rpa).c_str(),
        p->interval, p->latency, p->supervision_timeout, p->clock_accuracy);
}

void sm_handle_le_disconn_cmpl(uint16_t handle)
{
    log("sm_handle_le_disconn_cmpl(0x%04x)", handle);
}

void sm_handle_le_ltk_req_evt(uint16_t ediv, const uint8_t* p_rand, uint16_t handle)
{
    log("sm_handle_le_ltk_req_evt(0x%04x, %s, 0x%04x)", ediv, hex(p_rand, 8).c_str(), handle);
}

void sm_handle_le_encrypt_change(uint16_t handle, uint8_t enabled, uint16_t cause)
{
    log("sm_handle_le_encrypt_change(0x%04x, %u, 0x%04x)", handle, enabled, cause);
}

void sm_handle_encrypt_key_refresh_cmpl(uint16_t handle, uint16_t cause)
{
    log("sm_handle_encrypt_key_refresh_cmpl(0x%04x, 0x%04x)", handle, cause);
}

void sm_handle_le_rand_cmd_cmpl(const uint8_t* p_ret, uint16_t cause)
{
    log("sm_handle_le_rand_cmd_cmpl(%s, 0x%04x)", hex(p_ret, 8).c_str(), cause);
}

void sm_handle_le_encrypt_cmd_cmpl(const uint8_t* p_ret, uint16_t cause)
{
    log("sm_handle_le_encrypt_cmd_cmpl(%s, 0x%04x)", hex(p_ret, 16).c_str(), cause);
}

void sm_set_rand_addr(uint16_t cause, const uint8_t* p_addr)
{
    log("sm_set_rand_addr(0x%04x, %s)", cause, addr(p_addr).c_str());
}

void sm_close_handles(void)
{
    log("sm_close_handles()");
}

bool sm_check_bond_storage_pending(uint16_t handle)
{
    log("sm_check_bond_storage_pending(0x%04x)", handle);
    return state.bond_storage_pending;
}

void btif_handle_act_ind(const uint8_t* p_local_addr, uint16_t status)
{
    log("btif_handle_act_ind(%s, 0x%04x)", addr(p_local_addr).c_str(), status);
}

uint8_t btif_le_get_initiator_own_addr_type(void)
{
    return state.initiator_own_addr_type;
}

uint8_t btif_le_get_adv_own_addr_type(void)
{
    return state.adv_own_addr_type;
}

bool btif_send_event(void* p_msg, bool copy)
{
    const auto* p = static_cast<const uint8_t*>(p_msg);
    state.events.emplace_back(p, p + HCI_REPORT_BUF_SIZE);
    uint16_t cmd;
    std::memcpy(&cmd, p + HCI_REPORT_OFF_CMD, sizeof cmd);
    log("btif_send_event(0x%04x, %d)", cmd, copy ? 1 : 0);
    // the upper layer owns the message now
    if (!copy && state.hold_events)
        state.held.push_back(p_msg);
    else if (!copy)
        bte_buffer_put(p_msg);
    return true;
}

bool btif_rsp_with_cause(uint16_t cmd, uint16_t cause)
{
    log("btif_rsp_with_cause(0x%04x, 0x%04x)", cmd, cause);
    return true;
}

bool btif_hw_error_info(uint8_t code)
{
    log("btif_hw_error_info(0x%02x)", code);
    return true;
}

bool btif_read_rssi_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type, int8_t rssi)
{
    log("btif_read_rssi_rsp(0x%04x, %s, %u, %d)", cause, addr(p_addr).c_str(), addr_type, rssi);
    return true;
}

bool btif_hci_vendor_cmd_rsp(uint8_t complete, uint16_t opcode, uint16_t cause, uint8_t len,
                             const uint8_t* p_data)
{
    log("btif_hci_vendor_cmd_rsp(%u, 0x%04x, 0x%04x, %u, %s)", complete, opcode, cause, len,
        hex(p_data, len).c_str());
    return true;
}

bool btif_hci_vendor_evt_ind(uint8_t len, const uint8_t* p_data)
{
    log("btif_hci_vendor_evt_ind(%u, %s)", len, hex(p_data, len).c_str());
    return true;
}

bool btif_read_remote_version_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type,
                                  uint8_t version, uint16_t manufacturer, uint16_t subversion)
{
    log("btif_read_remote_version_rsp(0x%04x, %s, %u, %u, 0x%04x, 0x%04x)", cause,
        addr(p_addr).c_str(), addr_type, version, manufacturer, subversion);
    return true;
}

bool btif_le_test_end_rsp(uint16_t cause, uint16_t num_packets)
{
    log("btif_le_test_end_rsp(0x%04x, %u)", cause, num_packets);
    return true;
}

bool btif_le_set_data_len_rsp(uint16_t cause, uint16_t handle)
{
    log("btif_le_set_data_len_rsp(0x%04x, 0x%04x)", cause, handle);
    return true;
}

bool btif_le_write_default_data_len_rsp(uint16_t cause)
{
    log("btif_le_write_default_data_len_rsp(0x%04x)", cause);
    return true;
}

void btif_handle_le_read_phy_rsp(uint16_t handle, uint8_t tx_phy, uint8_t rx_phy)
{
    log("btif_handle_le_read_phy_rsp(0x%04x, %u, %u)", handle, tx_phy, rx_phy);
}

void btif_handle_le_set_phy_rsp(uint16_t handle, uint16_t cause)
{
    log("btif_handle_le_set_phy_rsp(0x%04x, 0x%04x)", handle, cause);
}

bool btif_le_remote_feats_info(uint16_t handle, uint16_t cause)
{
    log("btif_le_remote_feats_info(0x%04x, 0x%04x)", handle, cause);
    return true;
}

bool btif_le_data_len_change_info(uint16_t handle, uint16_t max_tx_octets, uint16_t max_tx_time,
                                  uint16_t max_rx_octets, uint16_t max_rx_time)
{
    log("btif_le_data_len_change_info(0x%04x, %u, %u, %u, %u)", handle, max_tx_octets, max_tx_time,
        max_rx_octets, max_rx_time);
    return true;
}

bool btif_le_phy_update_info(uint16_t cause, uint16_t handle, uint8_t tx_phy, uint8_t rx_phy)
{
    log("btif_le_phy_update_info(0x%04x, 0x%04x, %u, %u)", cause, handle, tx_phy, rx_phy);
    return true;
}

void gatt_handle_le_conn_cmpl_evt(uint16_t handle, uint16_t cause, uint8_t role,
                                  uint8_t own_addr_type, uint8_t peer_addr_type,
                                  const uint8_t* p_peer_addr, uint16_t interval, uint16_t latency,
                                  uint16_t supervision_timeout)
{
    log("gatt_handle_le_conn_cmpl_evt(0x%04x, 0x%04x, %u, %u, %u, %s, %u, %u, %u)", handle, cause,
        role, own_addr_type, peer_addr_type, addr(p_peer_addr).c_str(), interval, latency,
        supervision_timeout);
}

void gatt_handle_le_disconn_cmpl(uint16_t handle, uint16_t cause)
{
    log("gatt_handle_le_disconn_cmpl(0x%04x, 0x%04x)", handle, cause);
}

void gatt_handle_le_conn_update_cmpl_evt(uint16_t handle, uint16_t cause, uint16_t interval,
                                         uint16_t latency, uint16_t supervision_timeout)
{
    log("gatt_handle_le_conn_update_cmpl_evt(0x%04x, 0x%04x, %u, %u, %u)", handle, cause, interval,
        latency, supervision_timeout);
}

void gatt_handle_le_create_conn_rsp(const uint8_t* p_peer_addr, uint16_t cause)
{
    log("gatt_handle_le_create_conn_rsp(%s, 0x%04x)", addr(p_peer_addr).c_str(), cause);
}

void gatt_handle_le_conn_update_rsp(uint16_t handle, uint16_t cause)
{
    log("gatt_handle_le_conn_update_rsp(0x%04x, 0x%04x)", handle, cause);
}

void gatt_handle_le_set_adv_cmd_cmpl(uint16_t cause)
{
    log("gatt_handle_le_set_adv_cmd_cmpl(0x%04x)", cause);
}

void gatt_handle_le_modify_white_list_cmpl(uint16_t cause)
{
    log("gatt_handle_le_modify_white_list_cmpl(0x%04x)", cause);
}

}  // extern "C"
