// Our whole stack as the far host of the controller pair: a program of the test build that
// runs the stack in a process of its own on the pair's socket, driven by JSON-line commands on
// standard input like tests/peer/blepeer.js and reporting JSON-line events on standard output,
// so that tests can pair two of our stacks (out-of-band data, equal keys on both sides).
//
//   blehost_ourpeer SOCKET_PATH
//
// Commands: {"cmd":"security","flags":9,"io":3,"oob":0}, {"cmd":"advertise"},
// {"cmd":"connect","address":"11:22:33:44:55:66"}, {"cmd":"pair","mitm":0},
// {"cmd":"passkey","value":123456}, {"cmd":"oobdata","data":"<32 hex digits>"},
// {"cmd":"debug"} (the SC debug key), {"cmd":"disconnect","reason":19}.
// Events: ready, connected, passkey (shown or asked), compare, key (type and record in hex),
// paired (key type), pair_failed (cause), disconnected, error.

#include <cstdio>
#include <cstring>
#include <string>

#include "blehost_attrdb.h"
#include "blehost_btif.h"
#include "blehost_hcicmds.h"
#include "blehost_hcitask.h"
#include "blehost_sm.h"
#include "btif_glue.h"
#include "far_host.h"
#include "sm_upper.h"
#include "trace_sim.h"

namespace {

using farhost::emit;
using farhost::field;
using farhost::num;

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

smupper::Upper app;
uint8_t peer_bd[6];
bool linked = false;
size_t status_seen = 0, keys_seen = 0;

// A service of ours whose value needs an encrypted, authenticated Secure Connections link
// (handles 0x000A-0x000C after the built-in GAP and GATT services).
uint8_t secret_value[6] = {'s', 'e', 'c', 'r', 'e', 't'};
const gatt_attr_t protected_service[3] = {
    {ATTRIB_FLAG_VALUE_INCL | ATTRIB_FLAG_LE, {0x00, 0x28, 0xA0, 0xFF}, 2, nullptr, GATT_PERM_READ},
    {ATTRIB_FLAG_VALUE_INCL, {0x03, 0x28, GATT_CHAR_PROP_READ}, 1, nullptr, GATT_PERM_READ},
    {0,
     {0xA1, 0xFF},
     sizeof secret_value,
     secret_value,
     GATT_PERM_READ_ENCRYPT | GATT_PERM_READ_AUTHEN_MITM | GATT_PERM_READ_SC},
};
uint32_t shown_reported = 0xFFFFFFFF, compare_reported = 0xFFFFFFFF;
bool asked_reported = false;

void command(const std::string& line)
{
    const std::string cmd = field(line, "cmd");
    if (cmd == "security") {
        btif_pairable_mode_set_req(1, uint16_t(num(line, "flags", 1)), uint8_t(num(line, "io", 3)),
                                   uint8_t(num(line, "oob")), 0);
    } else if (cmd == "advertise") {
        const uint8_t none[6] = {};
        hci_cmd_le_set_adv_param(0x0030, 0x0030, 0, 0, 0, none, 7, 0);
        hci_cmd_le_set_adv_enable(1);
        emit(R"({"event":"advertising"})");
    } else if (cmd == "connect") {
        uint8_t bd[6];
        if (!farhost::parse_addr(field(line, "address"), bd))
            return emit(R"({"event":"error","what":"address"})");
        const btif_conn_param_t cp = {0x0060, 0x0030, 0x0018, 0x0028, 0, 0x01F4, 0, 0};
        btif_le_conn_req(0, bd, 0, 0, 1, 0, &cp);
    } else if (cmd == "pair") {
        sm_le_authen_req(peer_bd, 0, num(line, "mitm") ? SM_REQ_MITM : 0, 0);
    } else if (cmd == "passkey") {
        btif_user_passkey_req_reply_req(peer_bd, 0, num(line, "value"), 1);
    } else if (cmd == "oobdata") {
        const std::string d = field(line, "data");
        for (size_t i = 0; i < 16 && 2 * i + 1 < d.size(); ++i)
            app.oob[i] = uint8_t(std::stoul(d.substr(2 * i, 2), nullptr, 16));
    } else if (cmd == "debug") {
        sm_set_sc_debug_mode(1);
    } else if (cmd == "disconnect") {
        hci_cmd_disconnect(0x0080, uint8_t(num(line, "reason", 0x13)));
    } else {
        emit(R"({"event":"error","what":"unknown command"})");
    }
}

// What the stack did since the last look, as events.
void report()
{
    const sm_link_t* l = smp.p_links != nullptr ? &smp.p_links[0] : nullptr;
    const bool up = l != nullptr && l->used;
    if (up && !linked) {
        // the interface's link comes from the GATT link glue; the recorder accepts it
        std::memcpy(peer_bd, l->bd, 6);
        emit(std::string(R"({"event":"connected","address":")") + farhost::addr_text(l->bd) +
             "\",\"role\":" + std::to_string(l->role) + "}");
    }
    if (!up && linked) emit(R"({"event":"disconnected"})");
    linked = up;
    if (app.shown != shown_reported) {
        shown_reported = app.shown;
        emit(R"({"event":"passkey","shown":)" + std::to_string(app.shown) + "}");
    }
    if (app.passkey_asked && !asked_reported) {
        asked_reported = true;
        emit(R"({"event":"passkey","asked":1})");
    }
    if (app.compare != compare_reported) {
        compare_reported = app.compare;
        emit(R"({"event":"compare","value":)" + std::to_string(app.compare) + "}");
    }
    for (; keys_seen < upper::state.events.size(); ++keys_seen) {
        const auto& m = upper::state.events[keys_seen];
        if ((m[2] | m[3] << 8) != 0x0017) continue;
        emit(R"({"event":"key","type":)" + std::to_string(m[12]) + R"(,"data":")" +
             hex(&m[13], m[11]) + "\"}");
    }
    // the security manager's reports to GATT, as GATT traces them
    for (; status_seen < trace_sim_count(); ++status_seen) {
        unsigned code, cause, key_type, key_size;
        char bd[20];
        if (std::sscanf(trace_sim_text(uint32_t(status_seen)),
                        "gatt_handle_security_status: addr %19[^,], id 0x%x, key size %u, key type "
                        "0x%x, cause=0x%x",
                        bd, &code, &key_size, &key_type, &cause) != 5)
            continue;
        if (code == SM_STATUS_COMPLETED)
            emit(R"({"event":"paired","key_type":)" + std::to_string(key_type) + "}");
        else if (code == SM_STATUS_FAILED)
            emit(R"({"event":"pair_failed","cause":)" + std::to_string(cause) + "}");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    app.answer_passkey = false;  // the passkey comes from the "passkey" command
    int code = 0;
    const int fd = farhost::start(argc, argv, &code);
    if (fd < 0) return code;
    btif_le_set_adv_own_addr_type(0);
    btif_le_set_initiator_own_addr_type(0);
    bool registered = false;
    farhost::Loop loop;
    loop.poll_ms = 5;
    loop.serve = [] { app.serve(); };
    loop.serve_in_rounds = false;
    loop.bring_up = [&registered] {
        if (!registered) {
            if (hci.state == HCI_STATE_READY) registered = btif_register_req(upper::on_up_msg);
            return 0;
        }
        const bool ready = btif_gatt_srv2_reg_req(3, protected_service, 0);
        emit(R"({"event":"ready"})");
        return ready ? 1 : 0;
    };
    loop.command = command;
    loop.report = report;
    return farhost::run(fd, loop);
}
