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

}  // namespace

namespace {

// " xx xx ..." of n bytes at o of the message, as far as it holds them.
std::string data(const Bytes& m, size_t o, size_t n)
{
    std::string out;
    char t[4];
    for (size_t i = 0; i < n && o + i < m.size(); ++i) {
        std::snprintf(t, sizeof t, " %02x", m[o + i]);
        out += t;
    }
    return out;
}

// Bytes of a GATT message beyond its 48, up to the end of its data.
size_t gatt_msg_size(const uint8_t* p)
{
    auto u16 = [&](size_t o) { return size_t(p[o] | p[o + 1] << 8); };
    switch (uint16_t(p[2] | p[3] << 8)) {
        case 0x010A:
        case 0x010C:
        case 0x0110:
            return 22 + u16(18) + u16(14);
        case 0x0111:
            return 16 + u16(14) + 4 * u16(12);
        case 0x0114:
            return 16 + u16(14) + u16(10) * u16(12);
        case 0x0117:
            return 20 + u16(18) + (p[6] == 2 ? 2 * u16(16) : 0) + u16(12);
        case 0x011D:
            return u16(10) != 0 ? 14 + u16(12) + u16(10) : 0;
        case 0x0120:
        case 0x0122:
            return 12 + u16(10) + u16(8);
        default:
            return 0;
    }
}

}  // namespace

std::string up_text(const Bytes& m)
{
    auto u16 = [&](size_t o) { return uint16_t(m[o] | m[o + 1] << 8); };
    auto u32 = [&](size_t o) { return uint32_t(u16(o) | uint32_t(u16(o + 2)) << 16); };
    char b[1024];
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
        case 0x0136:
        case 0x013D:
            std::snprintf(
                b, sizeof b, "%s(%u, 0x%04x)",
                cmd == 0x0136 ? "btif_le_adv_data_set_rsp" : "btif_le_modify_white_list_rsp", m[4],
                u16(6));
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
        // GATT
        case 0x0103:
            std::snprintf(b, sizeof b, "btif_gatt_srv_reg_rsp(srv %u, 0x%04x)", u32(4), u16(8));
            break;
        case 0x0105:
        case 0x0106:
            std::snprintf(b, sizeof b, "%s(0x%04x, srv %u, req %u, index %u, 0x%04x)",
                          cmd == 0x0105 ? "btif_gatt_attr_update_rsp" : "btif_gatt_attr_update_ind",
                          u16(12), u32(4), u32(8), u16(14), u16(16));
            break;
        case 0x0108:
            std::snprintf(b, sizeof b,
                          "btif_gatt_attr_read_ind(0x%04x, srv %u, index %u, offset %u)", u16(4),
                          u32(8), u16(12), u16(14));
            break;
        case 0x010A:
        case 0x010C:
        case 0x0110:
            std::snprintf(
                b, sizeof b,
                "btif_gatt_attr_write_ind(0x%04x, 0x%04x, srv %u, index %u, offset %u:%s)", cmd,
                u16(4), u32(8), u16(12), u16(16), data(m, 22 + u16(18), u16(14)).c_str());
            break;
        case 0x010E:
            std::snprintf(b, sizeof b, "btif_gatt_exec_write_ind(0x%04x, %u)", u16(4), m[6]);
            break;
        case 0x0111: {
            std::string pairs;
            const size_t at = 16u + u16(14);
            for (unsigned i = 0; i < u16(12) && at + 4 * i + 4 <= m.size(); ++i) {
                char t[24];
                std::snprintf(t, sizeof t, " %u=%u", unsigned(u16(at + 4 * i)),
                              unsigned(u16(at + 4 * i + 2)));
                pairs += t;
            }
            std::snprintf(b, sizeof b, "btif_gatt_cccd_info(0x%04x, srv %u:%s)", u16(4), u32(8),
                          pairs.c_str());
            break;
        }
        case 0x0113:
            std::snprintf(b, sizeof b, "btif_gatt_discovery_rsp(0x%04x, %u, 0x%04x)", u16(4), m[6],
                          u16(8));
            break;
        case 0x0114:
            std::snprintf(b, sizeof b, "btif_gatt_discovery_ind(0x%04x, %u, 0x%04x, %u x %u:%s)",
                          u16(4), m[6], u16(8), u16(10), u16(12),
                          data(m, 16 + u16(14), size_t(u16(10)) * u16(12)).c_str());
            break;
        case 0x0117:
            std::snprintf(b, sizeof b,
                          "btif_gatt_attr_read_rsp(0x%04x, %u, 0x%04x, offset %u, %u x %u:%s)",
                          u16(4), m[6], u16(8), u16(10), u16(16), u16(14),
                          data(m, 20 + u16(18), (m[6] == 2 ? 2u * u16(16) : 0u) + u16(12)).c_str());
            break;
        case 0x011B:
            std::snprintf(b, sizeof b, "btif_gatt_attr_write_rsp(0x%04x, %u, 0x%04x, 0x%04x)",
                          u16(4), m[6], u16(8), u16(10));
            break;
        case 0x011D:
            std::snprintf(b, sizeof b,
                          "btif_gatt_attr_prep_write_rsp(0x%04x, 0x%04x, offset %u:%s)", u16(4),
                          u16(6), u16(8), data(m, 14 + u16(12), u16(10)).c_str());
            break;
        case 0x011F:
            std::snprintf(b, sizeof b, "btif_gatt_exec_write_rsp(0x%04x, 0x%04x)", u16(4), u16(6));
            break;
        case 0x0120:
        case 0x0122:
            std::snprintf(b, sizeof b, "btif_gatt_attr_notify_ind(0x%04x, 0x%04x, 0x%04x:%s)", cmd,
                          u16(4), u16(6), data(m, 12 + u16(10), u16(8)).c_str());
            break;
        case 0x0125:
            std::snprintf(b, sizeof b, "btif_gatt_server_store_ind(%u, %s, %u:%s)", m[4],
                          addr(&m[6]).c_str(), m[5], data(m, 48, m[12]).c_str());
            break;
        case 0x0127:
            std::snprintf(b, sizeof b, "btif_gatt_mtu_info(0x%04x, %u)", u16(4), u16(6));
            break;
        case 0x0140:
            std::snprintf(b, sizeof b, "btif_le_conn_update_ind(0x%04x, %u, %u, %u, %u)", u16(4),
                          u16(6), u16(8), u16(10), u16(12));
            break;
        case 0x0142:
            std::snprintf(b, sizeof b, "btif_le_conn_param_info(0x%04x, %u, %u, %u)", u16(4),
                          u16(6), u16(8), u16(10));
            break;
        default:
            std::snprintf(b, sizeof b, "btif_send_event(0x%04x)", cmd);
            break;
    }
    return b;
}

// The answers of an upper layer that takes every connection and has no stored values.
void answer(uint16_t cmd, const Bytes& m)
{
    if (cmd == 0x012A) btif_le_conn_cfm(&m[4], 1);
    if (cmd == 0x0125 && m[4] == 0) btif_gatt_server_store_cfm(0, &m[6], m[5], 0, nullptr, 1);
    if (cmd == 0x0125 && m[4] == 1) btif_gatt_server_store_cfm(1, &m[6], m[5], 0, nullptr, 0);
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
    n = std::max(n, gatt_msg_size(p));
    Bytes m(p, p + n);
    if (cmd == 0x0125) {
        // the values to store travel behind a pointer: kept after the fields, and the buffer
        // answered as the upper layer would
        uint8_t* p_data = nullptr;
        std::memcpy(&p_data, p + 16, sizeof p_data);
        if (m.size() < BTIF_UP_MSG_SIZE) m.resize(BTIF_UP_MSG_SIZE, 0);
        if (p_data != nullptr) {
            m.insert(m.end(), p_data, p_data + p[12]);
            bte_buffer_put(p_data);
        }
        state.store_requests.push_back(m);
    }
    if (m.size() < BTIF_UP_MSG_SIZE) m.resize(BTIF_UP_MSG_SIZE, 0);
    state.events.push_back(Bytes(p, p + n));
    if (cmd != 0x013B) state.calls.push_back(up_text(m));
    if (state.accept_links) answer(cmd, m);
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
