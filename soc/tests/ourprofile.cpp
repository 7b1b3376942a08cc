// Our whole stack with GAP and the GATT profile frameworks as the far host of the controller
// pair: the tests' sample service and sample client (support/profile_sample.h) in a process of
// its own on the pair's socket, taking the JSON-line commands of tests/peer/blepeer.js that the
// complete runs use and reporting the same JSON-line events, so that a run written against the
// independent host runs against our own stack unchanged.
//
//   blehost_ourprofile SOCKET_PATH
//
// Commands: security (io, mitm, sc, bond), advertise, connect (address), pair, passkey (value),
// quiet (until: "counted" once that many notifications or writes came, no change events),
// encrypt (from the bond), disconnect, gatt_db (taken; the sample service is fixed), gatt_value,
// gatt_notify (uuid, indicate, value), gatt_mtu, gatt_discover, gatt_read, gatt_write (mode
// "req" or "cmd"), gatt_subscribe, quit.
// Events: ready, security_set, advertising, connected, disconnected (reason), passkey (the
// passkey shown, or asked), paired, encrypted (status), gatt_db, value, notified, subscription,
// mtu, char, discovered, read (err, value), written (err), subscribed (err), change, error.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blehost_btif.h"
#include "blehost_gap.h"
#include "blehost_hcitask.h"
#include "far_host.h"
#include "gap_app.h"
#include "profile_sample.h"
#include "trace_sim.h"

namespace {

using profile::Bytes;

using farhost::emit;
using farhost::field;
using farhost::num;

__attribute__((format(printf, 1, 2))) std::string str(const char* f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

gapapp::App app;
profile::Server srv;
profile::Client cli;
uint8_t conn = 0xFF;
bool paired_now = false;  // a pairing prompt came on this link
size_t msgs_seen = 0;
bool quiet = false;
size_t count_target = 0, count_notes_from = 0, count_writes_from = 0;

// the client's procedure in progress, checked each round
enum class Op { kNone, kSrv, kChar, kDesc, kCccd, kRead, kWrite, kMtu, kNotify };
Op op = Op::kNone;
size_t mark = 0;  // the result count the procedure waits past
uint16_t op_handle = 0, sub_bits = 0, sub_value = 0;
std::vector<uint16_t> discovered_chars;

uint16_t index_of(uint16_t uuid)
{
    switch (uuid) {
        case profile::kShort:
            return profile::kIdxShort;
        case profile::kLong:
            return profile::kIdxLong;
        case profile::kNotify:
            return profile::kIdxNotify;
        case profile::kSecret:
            return profile::kIdxSecret;
        default:
            return profile::kAttrCount;
    }
}

unsigned att_err(uint16_t cause)
{
    return (cause & 0xFF00) == 0x0400 ? (cause & 0xFFu) : cause;
}

void command(const std::string& line)
{
    const std::string cmd = field(line, "cmd");
    if (cmd == "security") {
        const uint16_t flags =
            uint16_t((num(line, "bond", 1) ? 0x0001 : 0) | (num(line, "mitm") ? 0x0004 : 0) |
                     (num(line, "sc", 1) ? 0x0008 : 0));
        const uint8_t io = uint8_t(num(line, "io", 3));
        const uint16_t req = (flags & 0x0004) ? 0x0004 : 0;
        gap_set_param(0x0203, 2, &flags);
        gap_set_param(0x0204, 1, &io);
        le_bond_set_param(GAP_PARAM_BOND_SEC_REQ_REQUIREMENT, 2, &req);
        gap_set_pairable_mode();
        emit(R"({"event":"security_set"})");
    } else if (cmd == "advertise") {
        if (le_adv_start() != 0) return emit(R"({"event":"error","what":"advertising"})");
        emit(R"({"event":"advertising"})");
    } else if (cmd == "connect") {
        uint8_t bd[6];
        if (!farhost::parse_addr(field(line, "address"), bd))
            return emit(R"({"event":"error","what":"address"})");
        le_connect(1, bd, 0, 0, 0);
    } else if (cmd == "pair" || cmd == "encrypt") {
        if (le_bond_pair(conn) != 0) emit(R"({"event":"error","what":"pair"})");
    } else if (cmd == "passkey") {
        le_bond_passkey_input_confirm(conn, num(line, "value"), 1);
    } else if (cmd == "disconnect") {
        le_disconnect_with_reason(conn, uint8_t(num(line, "reason", 0x13)));
    } else if (cmd == "gatt_db") {
        emit(R"({"event":"gatt_db"})");
    } else if (cmd == "gatt_value") {
        const uint16_t i = index_of(uint16_t(num(line, "uuid")));
        emit(str(R"({"event":"value","uuid":%u,"value":")", num(line, "uuid")) +
             (i < profile::kAttrCount ? profile::hex_of(srv.values[i]) : "") + "\"}");
    } else if (cmd == "gatt_notify") {
        const Bytes v = profile::bytes_of(field(line, "value"));
        mark = srv.sent.size();
        if (!server_send_data(conn, srv.service_id, profile::kIdxNotify, v.data(),
                              uint16_t(v.size()), num(line, "indicate") ? 2 : 1))
            return emit(R"({"event":"error","what":"not sent"})");
        op = Op::kNotify;
    } else if (cmd == "gatt_mtu") {
        mark = app.msgs_of(GAP_MSG_CONN_MTU_INFO).size();
        if (client_send_exchange_mtu_req(conn) != 0)
            return emit(R"({"event":"error","what":"mtu"})");
        op = Op::kMtu;
    } else if (cmd == "gatt_discover") {
        cli.found.clear();
        cli.states.clear();
        discovered_chars.clear();
        if (client_all_primary_srv_discovery(conn, cli.id) != 0)
            return emit(R"({"event":"error","what":"discovery"})");
        op = Op::kSrv;
    } else if (cmd == "gatt_read") {
        mark = cli.reads.size();
        op_handle = uint16_t(num(line, "handle"));
        if (client_attr_read(conn, cli.id, op_handle) != 0)
            return emit(R"({"event":"error","what":"read"})");
        op = Op::kRead;
    } else if (cmd == "gatt_write") {
        const Bytes v = profile::bytes_of(field(line, "value"));
        mark = cli.writes.size();
        op_handle = uint16_t(num(line, "handle"));
        const uint8_t type =
            field(line, "mode") == "cmd" ? GATT_WRITE_TYPE_CMD : GATT_WRITE_TYPE_REQ;
        if (client_attr_write(conn, cli.id, type, op_handle, uint16_t(v.size()), v.data()) != 0)
            return emit(R"({"event":"error","what":"write"})");
        op = Op::kWrite;
    } else if (cmd == "gatt_subscribe") {
        sub_value = uint16_t(num(line, "handle"));
        sub_bits = uint16_t((num(line, "notify") ? 1 : 0) | (num(line, "indicate") ? 2 : 0));
        cli.states.clear();
        if (client_all_char_descriptor_discovery(conn, cli.id, uint16_t(sub_value + 1),
                                                 uint16_t(sub_value + 1)) != 0)
            return emit(R"({"event":"error","what":"descriptors"})");
        op = Op::kDesc;
    } else if (cmd == "quiet") {
        // benches: no change events; "counted" once this many notifications (or writes to our
        // server) arrived since the command
        quiet = true;
        count_target = num(line, "until");
        count_notes_from = cli.notes.size();
        count_writes_from = srv.writes.size();
    } else if (cmd == "quit") {
        std::exit(0);
    } else {
        emit(R"({"event":"error","what":"unknown command"})");
    }
}

// What the stack did since the last look, as events.
void report()
{
    for (; msgs_seen < app.msgs.size(); ++msgs_seen) {
        const gap_io_msg_t& m = app.msgs[msgs_seen];
        switch (m.subtype) {
            case GAP_MSG_CONN_STATE_CHANGE:
                if (m.new_state == GAP_CONN_STATE_CONNECTED) {
                    conn = m.conn_id;
                    paired_now = false;
                    uint8_t bd[6] = {}, type = 0;
                    le_get_conn_addr(conn, bd, &type);
                    emit(std::string(R"({"event":"connected","address":")") +
                         farhost::addr_text(bd) + "\"}");
                } else if (m.new_state == GAP_CONN_STATE_DISCONNECTED) {
                    op = Op::kNone;
                    emit(str(R"({"event":"disconnected","reason":%u})", m.cause & 0xFFu));
                }
                break;
            case GAP_MSG_BOND_PASSKEY_DISPLAY: {
                uint32_t key = 0;
                paired_now = true;
                le_bond_get_display_key(m.conn_id, &key);
                le_bond_passkey_display_confirm(m.conn_id, 1);
                emit(str(R"({"event":"passkey","passkey":%u})", key));
                break;
            }
            case GAP_MSG_BOND_PASSKEY_INPUT:
                paired_now = true;
                emit(R"({"event":"passkey","asked":1})");
                break;
            case GAP_MSG_BOND_JUST_WORK:
                paired_now = true;
                le_bond_just_work_confirm(m.conn_id, 1);
                break;
            case GAP_MSG_BOND_USER_CONFIRM:
                paired_now = true;
                le_bond_user_confirm(m.conn_id, 1);
                break;
            case GAP_MSG_AUTHEN_STATE_CHANGE:
                if (m.new_state != GAP_AUTHEN_STATE_COMPLETE) break;
                if (m.cause == 0 && paired_now) emit(R"({"event":"paired","sc":true})");
                if (m.cause != 0 && paired_now)
                    emit(str(R"({"event":"pair_failed","reason":%u})", m.cause & 0xFFu));
                emit(str(R"({"event":"encrypted","status":%u})", m.cause & 0xFFu));
                paired_now = false;
                break;
            default:
                break;
        }
    }
    // the server's side
    static size_t cccd_seen = 0;
    for (; cccd_seen < srv.cccd.size(); ++cccd_seen) {
        const uint16_t bits = srv.cccd[cccd_seen].second;
        emit(str(R"({"event":"subscription","uuid":%u)", profile::kNotify) +
             ",\"notify\":" + ((bits & 1) ? "true" : "false") +
             ",\"indicate\":" + ((bits & 2) ? "true" : "false") + "}");
    }
    // the client's notifications and indications (the framework confirms indications)
    static size_t notes_seen = 0;
    if (quiet) {
        notes_seen = cli.notes.size();
        const size_t n = cli.notes.size() - count_notes_from,
                     w = srv.writes.size() - count_writes_from;
        if (count_target != 0 && (n >= count_target || w >= count_target)) {
            emit(str(R"({"event":"counted","notes":%zu,"writes":%zu})", n, w));
            count_target = 0;
        }
    }
    for (; notes_seen < cli.notes.size(); ++notes_seen) {
        const auto& n = cli.notes[notes_seen];
        emit(str(R"({"event":"change","handle":%u,"value":")", n.handle) +
             profile::hex_of(n.value) + "\",\"indication\":" + (n.notify ? "false" : "true") + "}");
    }
    switch (op) {
        case Op::kNotify:
            if (srv.sent.size() > mark) {
                op = Op::kNone;
                emit(str(R"({"event":"notified","uuid":%u})", profile::kNotify));
            }
            break;
        case Op::kMtu:
            if (app.msgs_of(GAP_MSG_CONN_MTU_INFO).size() > mark) {
                op = Op::kNone;
                emit(str(R"({"event":"mtu","mtu":%u})", gap_link_table[conn].mtu));
            }
            break;
        case Op::kSrv:
        case Op::kChar:
            if (cli.states.empty()) break;
            if (op == Op::kSrv && cli.states.back() == DISC_STATE_SRV_DONE) {
                cli.states.clear();
                op = Op::kChar;
                if (client_all_char_discovery(conn, cli.id, 1, 0xFFFF) != 0) {
                    op = Op::kNone;
                    emit(R"({"event":"error","what":"discovery"})");
                }
                break;
            }
            if (op == Op::kChar && cli.states.back() == DISC_STATE_CHAR_DONE) {
                size_t services = 0, chars = 0;
                for (const auto& f : cli.found) {
                    if (f.type == DISC_RESULT_ALL_SRV_UUID16 ||
                        f.type == DISC_RESULT_ALL_SRV_UUID128)
                        ++services;
                    if (f.type == DISC_RESULT_CHAR_UUID16) {
                        ++chars;
                        emit(str(R"({"event":"char","uuid":%u,"decl":%u,"handle":%u})", f.uuid, f.a,
                                 f.c));
                    }
                }
                op = Op::kNone;
                emit(str(R"({"event":"discovered","services":%u,"chars":%u})", unsigned(services),
                         unsigned(chars)));
                break;
            }
            op = Op::kNone;
            emit(str(R"({"event":"error","what":"discovery state %u"})", cli.states.back()));
            break;
        case Op::kDesc: {
            if (cli.states.empty()) break;
            const uint16_t cccd = cli.cccd_of(sub_value);
            cli.states.clear();
            const uint8_t v[2] = {uint8_t(sub_bits), 0};
            mark = cli.writes.size();
            if (cccd == 0 ||
                client_attr_write(conn, cli.id, GATT_WRITE_TYPE_REQ, cccd, 2, v) != 0) {
                op = Op::kNone;
                emit(str(R"({"event":"subscribed","handle":%u,"err":%u})", sub_value, 0xFFFF));
                break;
            }
            op = Op::kCccd;
            break;
        }
        case Op::kCccd:
            if (cli.writes.size() > mark) {
                op = Op::kNone;
                emit(str(R"({"event":"subscribed","handle":%u,"err":%u})", sub_value,
                         att_err(cli.writes.back().cause)));
            }
            break;
        case Op::kRead:
            if (cli.reads.size() > mark) {
                op = Op::kNone;
                const auto& r = cli.reads.back();
                emit(str(R"({"event":"read","handle":%u,"err":%u,"value":")", op_handle,
                         att_err(r.cause)) +
                     profile::hex_of(r.value) + "\"}");
            }
            break;
        case Op::kWrite:
            if (cli.writes.size() > mark) {
                op = Op::kNone;
                emit(str(R"({"event":"written","handle":%u,"err":%u})", op_handle,
                         att_err(cli.writes.back().cause)));
            }
            break;
        case Op::kNone:
            break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int code = 0;
    const int fd = farhost::start(argc, argv, &code);
    if (fd < 0) return code;
    bool gap_started = false;
    farhost::Loop loop;
    loop.poll_ms = 2;
    loop.serve = [] { app.serve(); };
    loop.serve_in_rounds = true;
    loop.bring_up = [&gap_started] {
        if (!gap_started && hci.state == HCI_STATE_READY) {
            gap_started = true;
            if (!app.open() || !le_gap_init(2)) {
                emit(R"({"event":"error","what":"gap"})");
                return -1;
            }
            le_register_app_cb(gapapp::App::callback);
            server_init(1);
            client_init(1);
            if (!srv.add() || !cli.add() || !gap_start_bt_stack(app.evq, app.ioq, 32)) {
                emit(R"({"event":"error","what":"profiles"})");
                return -1;
            }
        }
        if (!gap_started || (gap_device_state & GAP_STATE_STACK_READY) == 0) return 0;
        emit(R"({"event":"ready"})");
        return 1;
    };
    loop.command = command;
    loop.report = report;
    // the stack's trace on standard error, for a run that goes wrong
    loop.after = [] {
        static const bool traced = std::getenv("ZOR_OURPROFILE_TRACE") != nullptr;
        static size_t traces_seen = 0;
        for (; traced && traces_seen < trace_sim_count(); ++traces_seen)
            std::fprintf(stderr, "far: %s\n", trace_sim_text(uint32_t(traces_seen)));
    };
    return farhost::run(fd, loop);
}
