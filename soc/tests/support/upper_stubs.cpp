// Recording stand-ins for the layers above the HCI layer (see upper_stubs.h).
#include "upper_stubs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "btif_glue.h"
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

std::string up_text(const Bytes& m)
{
    auto u16 = [&](size_t o) { return uint16_t(m[o] | m[o + 1] << 8); };
    char b[256];
    const uint16_t cmd = u16(2);
    switch (cmd) {
        case 0x0011:
        case 0x0015:
        case 0x0134:
        case 0x0138:
        case 0x013A:
        case 0x015D:
        case 0x0161:
        case 0x0163:
        case 0x0169:
        case 0x016F:
        case 0x0190:
            std::snprintf(b, sizeof b, "btif_rsp_with_cause(0x%04x, 0x%04x)", cmd, u16(4));
            break;
        case 0x0002:
            std::snprintf(b, sizeof b, "btif_register_rsp(0x%04x)", u16(8));
            break;
        case 0x0005:
            std::snprintf(b, sizeof b, "btif_act_info(%s, 0x%04x)", addr(&m[4]).c_str(), u16(10));
            break;
        case 0x000A:
            std::snprintf(b, sizeof b, "btif_acl_priority_rsp(%s, %u, %u, 0x%04x)",
                          addr(&m[4]).c_str(), m[10], m[11], u16(12));
            break;
        case 0x000C:
            std::snprintf(b, sizeof b, "btif_read_rssi_rsp(0x%04x, %s, %u, %d)", u16(12),
                          addr(&m[4]).c_str(), m[10], int8_t(m[14]));
            break;
        case 0x000E:
            std::snprintf(b, sizeof b, "btif_hci_vendor_cmd_rsp(%u, 0x%04x, 0x%04x, %u, %s)", m[8],
                          u16(4), u16(6), m[9], m[9] != 0 ? hex(&m[10], m[9]).c_str() : "null");
            break;
        case 0x000F:
            std::snprintf(b, sizeof b, "btif_hci_vendor_evt_ind(%u, %s)", m[4],
                          hex(&m[5], m[4]).c_str());
            break;
        case 0x0020:
            std::snprintf(b, sizeof b, "btif_hw_error_info(0x%02x)", m[4]);
            break;
        case 0x0024:
            std::snprintf(b, sizeof b,
                          "btif_read_remote_version_rsp(0x%04x, %s, %u, %u, 0x%04x, 0x%04x)",
                          u16(12), addr(&m[4]).c_str(), m[10], m[14], u16(16), u16(18));
            break;
        case 0x0129:
            std::snprintf(b, sizeof b, "btif_le_conn_rsp(%s, %u, 0x%04x, 0x%04x)",
                          addr(&m[4]).c_str(), m[10], u16(12), u16(14));
            break;
        case 0x012A:
            std::snprintf(b, sizeof b, "btif_le_conn_ind(%s, %u)", addr(&m[4]).c_str(), m[10]);
            break;
        case 0x012C:
            std::snprintf(b, sizeof b, "btif_le_conn_cmpl_info(0x%04x, 0x%04x, mtu %u, role %u)",
                          u16(4), u16(6), u16(8), m[11]);
            break;
        case 0x012E:
            std::snprintf(b, sizeof b, "btif_le_disconn_rsp(0x%04x, 0x%04x, 0x%04x)", u16(4),
                          u16(6), u16(8));
            break;
        case 0x012F:
            std::snprintf(b, sizeof b, "btif_le_disconn_ind(0x%04x, 0x%04x)", u16(4), u16(6));
            break;
        case 0x0132:
            std::snprintf(b, sizeof b, "btif_le_adv_rsp(%u, 0x%04x)", m[4], u16(6));
            break;
        case 0x013F:
            std::snprintf(b, sizeof b, "btif_le_conn_update_rsp(0x%04x, 0x%04x)", u16(4), u16(6));
            break;
        case 0x0165:
            std::snprintf(b, sizeof b, "btif_le_test_end_rsp(0x%04x, %u)", u16(4), u16(6));
            break;
        case 0x0171:
            std::snprintf(b, sizeof b, "btif_le_set_data_len_rsp(0x%04x, 0x%04x)", u16(4), u16(6));
            break;
        case 0x0172:
            std::snprintf(b, sizeof b, "btif_le_data_len_change_info(0x%04x, %u, %u, %u, %u)",
                          u16(4), u16(6), u16(8), u16(10), u16(12));
            break;
        case 0x0192:
            std::snprintf(b, sizeof b, "btif_le_set_phy_rsp(0x%04x, 0x%04x)", u16(4), u16(6));
            break;
        case 0x01AB:
            std::snprintf(b, sizeof b, "btif_le_phy_update_info(0x%04x, 0x%04x, %u, %u)", u16(4),
                          u16(6), m[8], m[9]);
            break;
        case 0x01B3:
            std::snprintf(b, sizeof b, "btif_le_local_dev_info(%s, pool %u, offset %u, %u, %u)",
                          hex(&m[4], 8).c_str(), u16(12), u16(14), m[16], m[17]);
            break;
        case 0x01B6:
            std::snprintf(b, sizeof b, "btif_le_remote_feats_info(0x%04x, 0x%04x, %s)", u16(6),
                          u16(4), hex(&m[8], 8).c_str());
            break;
        // the security manager's
        case 0x0008:
            std::snprintf(b, sizeof b, "btif_acl_status_info(%s, %u, %u, %s)", addr(&m[4]).c_str(),
                          m[10], m[11], hex(&m[12], 8).c_str());
            break;
        case 0x0012:
            std::snprintf(b, sizeof b, "btif_passkey_req_ind(%s, %u, %u)", addr(&m[4]).c_str(),
                          m[10], m[11]);
            break;
        case 0x0019:
            std::snprintf(b, sizeof b, "btif_key_req_ind(%s, %u, 0x%02x)", addr(&m[4]).c_str(),
                          m[10], m[11]);
            break;
        case 0x0016:
        case 0x001B:
        case 0x01BB: {
            uint32_t v;
            std::memcpy(&v, &m[12], 4);
            std::snprintf(b, sizeof b, "%s(%s, %u, %u)",
                          cmd == 0x0016   ? "btif_user_passkey_notif_info"
                          : cmd == 0x001B ? "btif_user_cfm_req_ind"
                                          : "btif_user_passkey_notif_ind",
                          addr(&m[4]).c_str(), m[10], v);
            break;
        }
        case 0x0017:
            std::snprintf(b, sizeof b, "btif_authen_result_ind(%s, %u, %u, 0x%02x, 0x%04x)",
                          addr(&m[4]).c_str(), m[10], m[11], m[12], u16(42));
            break;
        case 0x0100:
        case 0x01B9:
            std::snprintf(b, sizeof b, "%s(%s, %u)",
                          cmd == 0x0100 ? "btif_remote_oob_req_ind" : "btif_just_work_req_ind",
                          addr(&m[4]).c_str(), m[10]);
            break;
        default:
            std::snprintf(b, sizeof b, "btif_send_event(0x%04x)", cmd);
            break;
    }
    return b;
}

void on_up_msg(void* p_msg)
{
    const auto* p = static_cast<const uint8_t*>(p_msg);
    // report buffers are 45 bytes, the others 48
    const uint16_t cmd = uint16_t(p[2] | p[3] << 8);
    size_t n = cmd == 0x013B ? HCI_REPORT_BUF_SIZE : BTIF_UP_MSG_SIZE;
    // the vendor messages carry their data after the fields, in a buffer as long as it needs
    if (cmd == 0x000E) n = std::max<size_t>(n, 10u + p[9]);
    if (cmd == 0x000F) n = std::max<size_t>(n, 5u + p[4]);
    Bytes m(p, p + n);
    if (m.size() < BTIF_UP_MSG_SIZE) m.resize(BTIF_UP_MSG_SIZE, 0);
    state.events.push_back(Bytes(p, p + n));
    if (cmd != 0x013B) state.calls.push_back(up_text(m));
    if (state.hold_events)
        state.held.push_back(p_msg);
    else
        bte_buffer_put(p_msg);
}

void listen()
{
    btif.callback = on_up_msg;
    btif.flags |= BTIF_FLAG_REGISTERED;
}

std::vector<Bytes> events_of(uint16_t cmd)
{
    std::vector<Bytes> out;
    for (const auto& e : state.events)
        if (e.size() >= 4 && uint16_t(e[2] | e[3] << 8) == cmd) out.push_back(e);
    return out;
}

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

// ---- GATT as the stack interface calls it (btif_glue.h) ----

void gatt_handle_security_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type,
                                 uint16_t cause, uint8_t key_type, uint8_t key_size)
{
    log("gatt_handle_security_status(%u, %s, %u, 0x%04x, %u, %u)", code, addr(p_bd).c_str(),
        addr_type, cause, key_type, key_size);
}

void gatt_cfg_slave_init_mtu(uint8_t flag)
{
    log("gatt_cfg_slave_init_mtu(%u)", flag);
}

void gatt_cfg_master_init_mtu(uint8_t flag)
{
    log("gatt_cfg_master_init_mtu(%u)", flag);
}

void gatt_handle_conn_req(const uint8_t* p_bd, uint8_t addr_type, uint8_t local_addr_type,
                          uint8_t phys, uint16_t scan_timeout, const btif_conn_param_t* p_params,
                          uint8_t count)
{
    log("gatt_handle_conn_req(%s, %u, %u, %u, %u, %u sets, interval %u-%u)", addr(p_bd).c_str(),
        addr_type, local_addr_type, phys, scan_timeout, count,
        count != 0 ? p_params[0].interval_min : 0, count != 0 ? p_params[0].interval_max : 0);
}

void gatt_handle_conn_cfm(const uint8_t* p_bd, uint8_t accept)
{
    log("gatt_handle_conn_cfm(%s, %u)", addr(p_bd).c_str(), accept);
}

void gatt_handle_disconn_req(btif_link_t* p_link, uint16_t reason)
{
    log("gatt_handle_disconn_req(0x%04x, 0x%04x)", p_link != nullptr ? p_link->handle : 0xFFFF,
        reason);
}

void gatt_disconnected(uint16_t handle)
{
    log("gatt_disconnected(0x%04x)", handle);
}

void gatt_handle_dev_data_cfm(uint8_t kind, const btif_data_rec_t* p_rec)
{
    log("gatt_handle_dev_data_cfm(%u, %s, count %u)", kind, addr(p_rec->bd).c_str(), p_rec->len);
}

void gatt_handle_le_adv_req(uint8_t kind, const btif_down_msg_t* p_msg)
{
    if (kind == 2 || kind == 3)
        log("gatt_handle_le_adv_req(%u, %s)", kind,
            hex(p_msg->p.adv_data.p_data, p_msg->p.adv_data.len).c_str());
    else
        log("gatt_handle_le_adv_req(%u)", kind);
}

void gatt_handle_le_modify_white_list_req(uint8_t op, const uint8_t* p_bd, uint8_t addr_type)
{
    log("gatt_handle_le_modify_white_list_req(%u, %s, %u)", op, addr(p_bd).c_str(), addr_type);
}

void gatt_handle_le_conn_update_req(uint16_t handle, const btif_down_msg_t* p_msg)
{
    log("gatt_handle_le_conn_update_req(0x%04x, %u, %u)", handle,
        p_msg->p.update_param.interval_min, p_msg->p.update_param.interval_max);
}

void gatt_handle_le_conn_update_cfm(uint16_t handle, uint16_t cause)
{
    log("gatt_handle_le_conn_update_cfm(0x%04x, 0x%04x)", handle, cause);
}

void gatt_handle_srv_register_req(uint16_t count, const void*, uint16_t start)
{
    log("gatt_handle_srv_register_req(%u, %u)", count, start);
}

void gatt_handle_send_exchange_mtu_req(uint16_t handle)
{
    log("gatt_handle_send_exchange_mtu_req(0x%04x)", handle);
}

void gatt_handle_attr_ind_cfm(uint16_t handle)
{
    log("gatt_handle_attr_ind_cfm(0x%04x)", handle);
}

void gatt_handle_exec_write_req(uint16_t handle, uint8_t flag)
{
    log("gatt_handle_exec_write_req(0x%04x, %u)", handle, flag);
}

void gatt_handle_exec_write_cfm(uint16_t handle, uint16_t cause, uint16_t attr_handle)
{
    log("gatt_handle_exec_write_cfm(0x%04x, 0x%04x, 0x%04x)", handle, cause, attr_handle);
}

void gatt_handle_attr_write_cfm(uint16_t handle, uint16_t cause, uint16_t len, uint16_t data_offset,
                                void* p_msg)
{
    log("gatt_handle_attr_write_cfm(0x%04x, 0x%04x, %u, %u)", handle, cause, len, data_offset);
    if (p_msg != nullptr) bte_buffer_put(p_msg);
}

void gatt_handle_attr_write_req(uint16_t handle, uint8_t type, uint16_t attr_handle, uint16_t len,
                                void* p_msg)
{
    log("gatt_handle_attr_write_req(0x%04x, %u, 0x%04x, %u)", handle, type, attr_handle, len);
    bte_buffer_put(p_msg);
}

void gatt_handle_attr_read_cfm(uint16_t handle, uint16_t cause, uint16_t len, void* p_buf)
{
    log("gatt_handle_attr_read_cfm(0x%04x, 0x%04x, %u)", handle, cause, len);
    bte_buffer_put(p_buf);
}

void gatt_handle_attr_update_req(void* p_buf, uint16_t handle, uint32_t req, uint32_t srv,
                                 uint16_t index, uint16_t len, uint16_t data_offset, uint8_t type)
{
    log("gatt_handle_attr_update_req(0x%04x, %u, %u, %u, %u, %u, %u)", handle, req, srv, index, len,
        data_offset, type);
    bte_buffer_put(p_buf);
}

void gatt_handle_discovery_req(const btif_gatt_proc_t* p)
{
    log("gatt_handle_discovery_req(0x%04x, %u, 0x%04x, 0x%04x, %u bits)", p->handle, p->type,
        p->start, p->end, p->uuid_bits);
}

void gatt_handle_discovery_cfm(uint16_t handle, uint8_t type, uint16_t start, uint16_t end)
{
    log("gatt_handle_discovery_cfm(0x%04x, %u, 0x%04x, 0x%04x)", handle, type, start, end);
}

void gatt_handle_attr_read_req(const btif_gatt_proc_t* p)
{
    log("gatt_handle_attr_read_req(0x%04x, %u, 0x%04x, %u)", p->handle, p->type, p->start,
        p->value_offset);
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
