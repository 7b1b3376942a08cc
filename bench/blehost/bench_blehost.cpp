// The BLE stack's profile frameworks over the tests' controller pair (MTU 247, LE ACL 251), each
// figure against a baseline measured in the same run (run by hand, never as a test):
//
//   bench_blehost [COUNT]
//
//   notify    our server to our client (blehost_ourprofile, a second process): notifications
//             of MTU - 3 bytes under the link credits, against the raw ACL rate of the same pair
//             between two minimal H4 hosts moving the same frames with the same credits (0.8)
//   wwr       our client to our server: Write Without Response the same way (0.8)
//   read      our client reading the server's 512-byte value (Read and Read Blobs), bytes/s
//             against the same raw rate (0.5)
//   blehost   the notification run with the independent host (ble-host) as the client (none)
//   pairing   SC passkey pairing wall time against the same crypto called alone: P-256 key
//             generation, ECDH, 20 f4, f5, f6, g2 (at most 3x)
//   heap      the pool heap's high-water mark over the notification run against its size
//
// Each figure runs in a child process of its own (the stack's state is per process).

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blehost_clientfw.h"
#include "blehost_fixpools.h"
#include "blehost_gap.h"
#include "blehost_serverfw.h"
#include "blepeer.h"
#include "bt_crypto.h"
#include "bt_otp.h"
#include "bt_stack.h"
#include "ctlpair.h"
#include "fake_controller.h"
#include "gap_app.h"
#include "h4_sim.h"
#include "os_sim.h"
#include "profile_sample.h"
#include "trace_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using fakectl::Bytes;

constexpr uint16_t kAcl = 251;
size_t g_count = 2000;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- the raw baseline: two minimal H4 hosts on the pair ------------------------------------

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Frames of 4 + 247 bytes (an L2CAP frame on channel 4 holding a notification's PDU of MTU - 3
// bytes of value) from the near host to the far host, as fast as the near controller's credits
// allow; bytes of value per second at the far host.
double raw_rate(size_t frames)
{
    fakectl::Config cfg;
    cfg.le_acl_len = kAcl;
    fakectl::FakeController ctl(cfg);
    ctlpair::FarConfig far;
    far.le_acl_len = kAcl;
    ::unlink("bench.sock");
    ctlpair::Pair pair(ctl, "bench.sock", far);
    const int near = ctl.host_fd();
    auto near_write = [near](const Bytes& b) {
        size_t at = 0;
        while (at < b.size()) {
            const ssize_t n = ::write(near, b.data() + at, b.size() - at);
            if (n <= 0) return;
            at += size_t(n);
        }
    };
    // the near host reads what the controller sends: events only here
    Bytes rx;
    bool connected = false;
    int credits = cfg.le_acl_num;
    auto near_read = [&] {
        uint8_t b[4096];
        for (;;) {
            pollfd p{near, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(near, b, sizeof b);
            if (n <= 0) break;
            rx.insert(rx.end(), b, b + n);
        }
        while (rx.size() >= 3 && rx[0] == 0x04 && rx.size() >= size_t(3 + rx[2])) {
            const uint8_t code = rx[1];
            const uint8_t* p = rx.data() + 3;
            if (code == 0x3E && p[0] == 0x01) connected = true;
            if (code == 0x13)
                for (uint8_t i = 0; i < p[0]; ++i) credits += u16(p + 3 + 4 * i);
            rx.erase(rx.begin(), rx.begin() + 3 + rx[2]);
        }
        if (!rx.empty() && rx[0] != 0x04) rx.clear();
    };
    // the far host: connects, then counts the frames it takes
    std::atomic<size_t> got{0};
    std::atomic<bool> far_done{false};
    Clock::time_point far_end;
    std::thread far_host([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "bench.sock");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const fakectl::Addr& peer = ctl.cfg.bd_addr;
        Bytes cc = {0x01, 0x0D, 0x20, 25, 0x60, 0, 0x30, 0, 0, 0};
        cc.insert(cc.end(), peer.begin(), peer.end());
        for (uint8_t v : {0, 0x18, 0, 0x28, 0, 0, 0, 0xF4, 0x01, 0, 0, 0, 0}) cc.push_back(v);
        (void)!::write(fd, cc.data(), cc.size());
        Bytes in;
        uint8_t b[8192];
        size_t value_bytes = 0;
        while (!far_done) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) break;
            in.insert(in.end(), b, b + n);
            size_t at = 0;
            for (;;) {
                if (in.size() - at < 3) break;
                size_t len;
                if (in[at] == 0x04)
                    len = 3 + in[at + 2];
                else if (in[at] == 0x02 && in.size() - at >= 5)
                    len = 5 + u16(&in[at + 3]);
                else
                    break;
                if (in.size() - at < len) break;
                if (in[at] == 0x02) {
                    value_bytes += len - 5;
                    if (value_bytes >= frames * (4 + 247)) {
                        far_end = Clock::now();
                        got = frames;
                    }
                }
                at += len;
            }
            in.erase(in.begin(), in.begin() + long(at));
        }
        ::close(fd);
    });
    while (!pair.far_connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    near_write({0x01, 0x0A, 0x20, 0x01, 0x01});  // LE Set Advertising Enable
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!connected && Clock::now() < give_up) {
        pair.pump();
        near_read();
    }
    Bytes frame = {0x02, 0x40, 0x20, uint8_t(4 + 247), 0, 247, 0, 0x04, 0x00, 0x1B, 0x10, 0x00};
    frame.resize(5 + 4 + 247, 0x5A);
    const auto t0 = Clock::now();
    size_t sent = 0;
    while (got < frames && Clock::now() < give_up) {
        while (sent < frames && credits > 0) {
            near_write(frame);
            --credits;
            ++sent;
        }
        pair.pump();
        near_read();
    }
    const double t = std::chrono::duration<double>(far_end - t0).count();
    far_done = true;
    far_host.join();
    return got < frames ? 0 : double(frames) * 244 / t;
}

// ---- our stack with the pair and a far host ----------------------------------------------

struct Run {
    std::unique_ptr<fakectl::FakeController> ctl;
    std::unique_ptr<ctlpair::Pair> pair;
    blepeer::Peer peer;
    gapapp::App app;
    profile::Server srv;
    profile::Client cli;

    bool step()
    {
        const bool ok = pair->pump();
        app.serve();
        return ok;
    }
    std::string wait(const char* e, int seconds = 30)
    {
        const std::string l = peer.wait(
            e, [this] { return step(); }, std::chrono::seconds(seconds));
        if (l.empty()) std::fprintf(stderr, "no %s: %s\n", e, peer.why().c_str());
        return l;
    }
    // An event already arrived (no waiting, nothing printed).
    bool arrived(const char* e)
    {
        peer.drain();
        return !peer.wait(
                        e, [] { return true; }, std::chrono::milliseconds(0))
                    .empty();
    }
    bool until(const std::function<bool()>& c)
    {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!c())
            if (Clock::now() > end || !step()) return false;
        return true;
    }
    uint8_t conn() const
    {
        uint8_t id = 0xFF;
        le_get_conn_id_by_handle(0x0040, &id);
        return id;
    }

    // Our stack, the sample service and client, the pair, the far host (ours or ble-host).
    bool start(bool ours, const std::function<void()>& security)
    {
        otp_load_defaults();
        otp.bte_reserve_elem_num = 48;
        otp.bte_msg_elem_num = 48;
        otp.bte_entry_elem_num = 48;
        otp.le_tx_frag_num = 16;
        os_sim_set_stepped(true);
        fakectl::Config cfg;
        cfg.le_acl_len = kAcl;
        ctl = std::make_unique<fakectl::FakeController>(cfg);
        if (!bt_stack_start()) return false;
        ctl->pump();
        if (!app.open() || !le_gap_init(2)) return false;
        le_register_app_cb(gapapp::App::callback);
        server_init(1);
        client_init(1);
        if (!srv.add() || !cli.add()) return false;
        if (security) security();
        if (!gap_start_bt_stack(app.evq, app.ioq, 32)) return false;
        ctlpair::FarConfig far;
        far.le_acl_len = kAcl;
        ::unlink("bench.sock");
        pair = std::make_unique<ctlpair::Pair>(*ctl, "bench.sock", far);
        const bool up =
            ours ? peer.start_program(ZOR_OURPROFILE, "bench.sock") : peer.start("bench.sock");
        if (!up) {
            std::fprintf(stderr, "%s\n", peer.why().c_str());
            return false;
        }
        return !wait("ready").empty() &&
               until([] { return (gap_device_state & GAP_STATE_STACK_READY) != 0; });
    }

    // It connects to our advertising, exchanges the MTU, finds our notifying value and
    // subscribes to its notifications.
    bool it_subscribes()
    {
        if (le_adv_start() != 0) return false;
        until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; });
        peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
        if (wait("connected").empty()) return false;
        peer.command(R"({"cmd":"gatt_mtu"})");
        if (wait("mtu").empty()) return false;
        peer.command(R"({"cmd":"gatt_discover"})");
        if (wait("discovered").empty()) return false;
        char c[128];
        std::snprintf(c, sizeof c,
                      R"({"cmd":"gatt_subscribe","handle":%u,"notify":true,"indicate":false})",
                      srv.handle(profile::kIdxNotify));
        peer.command(c);
        return !wait("subscribed").empty() && until([this] { return srv.cccd_bits == 1; });
    }

    // We connect to it, exchange the MTU and find its values.
    bool we_connect()
    {
        auto fail = [](const char* what) {
            std::fprintf(stderr, "connecting to it: %s failed\n", what);
            return false;
        };
        peer.command(R"({"cmd":"advertise","data":"020106"})");
        if (wait("advertising").empty()) return fail("advertising");
        if (le_connect(1, pair->far.bd_addr.data(), 0, 0, 0) != 0) return fail("le_connect");
        if (wait("connected").empty()) return fail("the connection");
        if (!until([this] {
                return conn() != 0xFF &&
                       gap_link_table[conn()].conn_state == GAP_CONN_STATE_CONNECTED;
            }))
            return fail("our link");
        if (client_send_exchange_mtu_req(conn()) != 0) return fail("the MTU request");
        if (!until([this] { return !app.msgs_of(GAP_MSG_CONN_MTU_INFO).empty(); }))
            return fail("the MTU exchange");
        cli.states.clear();
        if (client_all_char_discovery(conn(), cli.id, 1, 0xFFFF) != 0) return fail("discovery");
        if (!until([this] { return !cli.states.empty(); })) return fail("the discovery's end");
        return cli.value_handle(profile::kLong) != 0 || fail("the long value's handle");
    }
};

// Bytes of value per second of notifications from our server to the far client (ours counts
// them quietly, ble-host reports each); the pool heap's high-water mark of the run.
double notify_rate(bool ours, size_t count, double* p_heap_used, double* p_heap_size)
{
    Run r;
    if (!r.start(ours, nullptr) || !r.it_subscribes()) return 0;
    const uint8_t id = r.conn();
    const Bytes v = profile::pattern(size_t(gap_link_table[id].mtu - 3), 0x11);
    if (ours) {
        r.peer.command("{\"cmd\":\"quiet\",\"until\":" + std::to_string(count) + "}");
    }
    const auto t0 = Clock::now();
    // a notification the stack could not queue ends with a cause in its send-complete event:
    // sent again, so that the far client gets count of them
    size_t sent = 0, seen = 0, done = 0, good = 0, refused = 0;
    while (good < count || seen < count) {
        for (; done < r.srv.sent.size(); ++done) {
            const auto& e = r.srv.sent[done];
            if ((e.cause[0] | e.cause[1] << 8) == 0)
                ++good;
            else if (refused++ == 0)
                std::fprintf(stderr, "first refusal: cause 0x%04x, credits %u\n",
                             unsigned(e.cause[0] | e.cause[1] << 8),
                             unsigned(e.credits[0] | e.credits[1] << 8));
        }
        while (good + (sent - done) < count &&
               server_send_data(id, r.srv.service_id, profile::kIdxNotify, v.data(),
                                uint16_t(v.size()), 1))
            ++sent;
        if (!r.step()) return 0;
        if (ours) {
            if (seen < count && r.arrived("counted")) seen = count;
        } else {
            while (seen < count && r.arrived("change")) ++seen;
        }
        if (seconds_since(t0) > 60) {
            std::fprintf(stderr, "notifications: %zu sent, %zu refused, %zu seen in 60 s\n", sent,
                         refused, seen);
            for (const auto& l : r.peer.lines()) std::fprintf(stderr, "  %s\n", l.c_str());
            return 0;
        }
    }
    const double t = seconds_since(t0);
    if (refused != 0)
        std::fprintf(stderr, "notifications refused by the stack and sent again: %zu\n", refused);
    if (p_heap_used != nullptr) {
        *p_heap_used = double(pool_heap_size - pool_unused_mark);
        *p_heap_size = double(pool_heap_size);
    }
    return double(count) * double(v.size()) / t;
}

// Bytes of value per second of Write Without Response from our client to the far server.
double wwr_rate(size_t count)
{
    Run r;
    if (!r.start(true, nullptr)) {
        std::fprintf(stderr, "write without response: no start\n");
        return 0;
    }
    if (!r.we_connect()) return 0;
    const uint8_t id = r.conn();
    const uint16_t h = r.cli.value_handle(profile::kShort);
    const Bytes v = profile::pattern(size_t(gap_link_table[id].mtu - 3), 0x22);
    r.peer.command("{\"cmd\":\"quiet\",\"until\":" + std::to_string(count) + "}");
    const auto t0 = Clock::now();
    // a command the stack could not queue comes back with a cause: sent again
    size_t sent = 0, results = 0, good = 0, refused = 0;
    bool done = false;
    while (!done) {
        for (; results < r.cli.writes.size(); ++results)
            (r.cli.writes[results].cause == 0 ? good : refused)++;
        while (good + (sent - results) < count &&
               client_attr_write(id, r.cli.id, GATT_WRITE_TYPE_CMD, h, uint16_t(v.size()),
                                 v.data()) == 0)
            ++sent;
        if (!r.step()) {
            std::fprintf(stderr, "write without response: the stack did not rest\n");
            return 0;
        }
        done = r.arrived("counted");
        if (seconds_since(t0) > 60) {
            std::fprintf(stderr, "write without response: %zu sent, %zu refused in 60 s\n", sent,
                         refused);
            return 0;
        }
    }
    if (refused != 0)
        std::fprintf(stderr, "commands refused by the stack and sent again: %zu\n", refused);
    return double(count) * double(v.size()) / seconds_since(t0);
}

// Bytes per second of the 512-byte value read whole again and again by our client.
double read_rate(size_t reads)
{
    Run r;
    if (!r.start(true, nullptr) || !r.we_connect()) return 0;
    const uint8_t id = r.conn();
    const uint16_t h = r.cli.value_handle(profile::kLong);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < reads; ++i) {
        const size_t before = r.cli.reads.size();
        if (client_attr_read(id, r.cli.id, h) != 0) return 0;
        if (!r.until([&r, before] { return r.cli.reads.size() > before; })) return 0;
        if (r.cli.reads.back().value.size() != 512) return 0;
    }
    return double(reads) * 512 / seconds_since(t0);
}

// Seconds of one SC passkey pairing with bonding through both stacks (we the peripheral
// showing a fixed passkey, the far stack the central typing it), from its Pairing Request to
// our stack's end of it.
double pairing_time()
{
    Run r;
    const bool up = r.start(true, [] {
        const uint16_t flags = 0x000D;
        const uint8_t io = 0, on = 1;
        const uint32_t key = 314159;
        gap_set_param(0x0203, 2, &flags);
        gap_set_param(0x0204, 1, &io);
        le_bond_set_param(GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE, 1, &on);
        le_bond_set_param(GAP_PARAM_BOND_FIXED_PASSKEY, 4, &key);
    });
    if (!up) return 0;
    r.app.on_msg = [](const gap_io_msg_t& m) {
        if (m.subtype == GAP_MSG_BOND_PASSKEY_DISPLAY)
            le_bond_passkey_display_confirm(m.conn_id, 1);
    };
    if (le_adv_start() != 0) return 0;
    r.until([] { return gap_adv_state() == GAP_ADV_ADVERTISING; });
    r.peer.command(R"({"cmd":"connect","address":"11:22:33:44:55:66","type":"public"})");
    if (r.wait("connected").empty()) return 0;
    r.peer.command(R"({"cmd":"security","io":2,"mitm":true,"sc":true,"bond":true})");
    if (r.wait("security_set").empty()) return 0;
    const auto t0 = Clock::now();
    r.peer.command(R"({"cmd":"pair"})");
    if (r.wait("passkey").empty()) return 0;
    r.peer.command(R"({"cmd":"passkey","value":314159})");
    const bool done = r.until([&r] {
        const auto s = r.app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE);
        return !s.empty() && s.back().new_state == GAP_AUTHEN_STATE_COMPLETE;
    });
    const double t = seconds_since(t0);
    if (!done || r.app.msgs_of(GAP_MSG_AUTHEN_STATE_CHANGE).back().cause != 0) return 0;
    return t;
}

// Seconds of the same crypto called alone: a P-256 key pair, the DHKey, 20 f4, f5, f6, g2.
double crypto_time()
{
    uint8_t rnd[32], pub[64], priv[32], pub2[64], priv2[32], dh[32], out[16], mac[16], ltk[16];
    const uint8_t n1[16] = {1}, n2[16] = {2}, a1[7] = {0}, a2[7] = {1}, io[3] = {0}, r16[16] = {};
    uint32_t cmp = 0;
    for (int i = 0; i < 32; ++i) rnd[i] = uint8_t(i * 13 + 7);
    ecc_make_key(pub2, priv2, rnd);  // the peer's key, made before the clock starts
    rnd[0] ^= 0x55;
    const auto t0 = Clock::now();
    ecc_make_key(pub, priv, rnd);
    ecdh_shared_secret(pub2, priv, dh);
    for (uint8_t i = 0; i < 20; ++i) bt_crypto_f4(pub, pub2, n1, uint8_t(0x80 | (i & 1)), out);
    bt_crypto_f5(dh, n1, n2, a1, a2, mac, ltk);
    bt_crypto_f6(mac, n1, n2, r16, io, a1, a2, out);
    bt_crypto_g2(pub, pub2, n1, n2, &cmp);
    return seconds_since(t0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One figure in this process; its numbers on standard output, space-separated.
int one(const std::string& what)
{
    if (what == "raw") {
        std::printf("%.1f\n", raw_rate(g_count));
    } else if (what == "notify") {
        double used = 0, size = 0;
        const double rate = notify_rate(true, g_count, &used, &size);
        std::printf("%.1f %.0f %.0f\n", rate, used, size);
    } else if (what == "blehost") {
        std::printf("%.1f\n", notify_rate(false, g_count / 4, nullptr, nullptr));
    } else if (what == "wwr") {
        std::printf("%.1f\n", wwr_rate(g_count));
    } else if (what == "read") {
        std::printf("%.1f\n", read_rate(g_count / 10));
    } else if (what == "pairing") {
        std::printf("%.6f\n", pairing_time());
    } else if (what == "crypto") {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) t.push_back(crypto_time());
        std::printf("%.6f\n", median(t));
    } else {
        return 2;
    }
    return 0;
}

// The figure's numbers from a child process of this program.
std::vector<double> child(const char* self, const std::string& what)
{
    const std::string cmd =
        std::string("'") + self + "' --one " + what + " " + std::to_string(g_count);
    std::vector<double> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    double v;
    while (std::fscanf(p, "%lf", &v) == 1) out.push_back(v);
    pclose(p);
    return out;
}

void figure(const char* name, double ratio, double target, bool at_most, const std::string& note)
{
    if (target == 0) {
        std::printf("%-58s %6.2f  (no target)  %s\n", name, ratio, note.c_str());
        return;
    }
    const bool miss = ratio == 0 || (at_most ? ratio > target : ratio < target);
    std::printf("%-58s %6.2f  target %s%.2f%s  %s\n", name, ratio, at_most ? "<= " : "", target,
                miss ? "  MISS" : "", note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--one") {
        if (argc >= 4) g_count = size_t(std::stoul(argv[3]));
        return one(argv[2]);
    }
    if (argc >= 2) g_count = size_t(std::stoul(argv[1]));
    char dir[] = "/tmp/bench_blehost.XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) return 1;
    const char* self = argv[0];
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        self = path;
    }
    std::printf(
        "BLE profile frameworks over the controller pair, MTU 247, LE ACL 251, %zu frames\n",
        g_count);
    auto rate = [&](const char* w) {
        const auto v = child(self, w);
        return v.empty() ? 0.0 : v[0];
    };
    const double raw = rate("raw");
    const auto nv = child(self, "notify");
    const double notify = nv.empty() ? 0 : nv[0];
    const double wwr = rate("wwr"), read = rate("read"), blehost = rate("blehost");
    const double pairing = rate("pairing"), crypto = rate("crypto");
    auto kbs = [](double b) { return std::to_string(int(b / 1024)) + " KB/s"; };
    std::printf("raw ACL between two minimal H4 hosts: %s\n", kbs(raw).c_str());
    figure("notifications, our server to our client (two processes)", raw > 0 ? notify / raw : 0,
           0.8, false, kbs(notify));
    figure("Write Without Response, our client to our server", raw > 0 ? wwr / raw : 0, 0.8, false,
           kbs(wwr));
    figure("512-byte long read (Read + Read Blobs)", raw > 0 ? read / raw : 0, 0.5, false,
           kbs(read));
    figure("notifications to the independent host's client", raw > 0 ? blehost / raw : 0, 0, false,
           kbs(blehost));
    figure("SC passkey pairing against its crypto alone", crypto > 0 ? pairing / crypto : 0, 3.0,
           true,
           std::to_string(int(pairing * 1000)) + " ms against " +
               std::to_string(int(crypto * 1000)) + " ms");
    if (nv.size() >= 3 && nv[2] > 0)
        figure("pool heap high-water mark over the notification run", nv[1] / nv[2], 0, false,
               std::to_string(int(nv[1])) + " of " + std::to_string(int(nv[2])) + " bytes");
    else
        figure("pool heap high-water mark over the notification run", 0, 0, false, "not measured");
    std::string rm = std::string("rm -rf '") + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
