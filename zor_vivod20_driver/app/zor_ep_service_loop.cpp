// The service loop: listening sockets, bring-up, and the round-robin visits of the slots.
#include "zor_ep_service_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"
#include "zor_ep_init.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_winsock.h"

int zor_ep_read_conf_files(void)
{
    int n = 0;
    while (n < 4 && zor_ep_parse_conf(n, &config[n], 0)) n++;
    for (int i = 1; i < 4; i++) config[i].if_type = config[0].if_type;
    return n;
}

namespace {

constexpr unsigned int CPU_34K = 0x4034;
constexpr unsigned int CPU_BUS_TRACER = 15;

// A slot whose MIPS core sits behind an ARM JTAG access port and is in its outer view gets its
// inner view: the outer record is parked in arm_jtag_ap_conf.
void jtag_ap_swap(int j)
{
    if (config[j].is_arm_jtag_ap && !config[j].virtual_jtag_en) {
        arm_jtag_ap_conf[j] = config[j];
        config[j] = config_temp[j];
        config[j].virtual_jtag_en = 1;
    }
}

class service_loop {
   public:
    explicit service_loop(int debug_num) : debug_num_(debug_num)
    {
        timeout_us_ = static_cast<long>(config[0].socket_tm_out_const) * 10000L;
        if (timeout_us_ < 0) timeout_us_ = 0;
    }

    // Start-up steps after the configuration: listening sockets and the bring-up.
    void start()
    {
        for (int j = 0; j < debug_num_; ++j) {
            if (open_listener(j, true)) {
                std::memset(&client_addr[j], 0, sizeof client_addr[j]);
                client_addr[j].sin_family = AF_INET;
                client_addr[j].sin_port = htons(static_cast<unsigned short>(config[j].port));
            } else if (!config[j].prompt_mode) {
                // A refused "port" line has said so already; there is nothing to bind.
                if (config[j].port != ZOR_EP_NO_PORT)
                    zor_ep_glb_say(j, "Network %d initialize failed :port %d!\n", j + 1,
                                   config[j].port);
                (void)zor_ep_glb_exit(0);
            }
        }
        end_unless_servable();
        if (!config[0].ide_test_mode) bring_up();
    }

    [[noreturn]] void run()
    {
        for (;;) visit();
    }

    void visit()
    {
        const int j = next_;
        next_ = (j + 1) % debug_num_;
        idle_ = false;
        if (!client_conn_[j] && !config[j].prompt_mode)
            visit_unconnected(j);
        else
            visit_served(j);
        // The streams are written out when the loop has nothing to do; while packets follow one
        // another, their lines wait in the buffers (every other message is written at once).
        if (idle_) flush_output();
    }

   private:
    int debug_num_;
    int next_ = 0;  // the slot of the next visit
    BOOL client_conn_[4] = {};
    int acp_num_ = 0;
    BOOL conn_set_ = 0;
    BOOL prompt_times_ = 0;
    unsigned int fpga_ver_ = 20;
    int tap_num_ = 2;
    int acc_num_old_ = -1;
    long timeout_us_ = 0;
    bool probe_up_ = false;  // a bring-up opened the probe link
    // Slots whose socket the last wait found readable and which have not been visited since:
    // their visit serves them without a wait of its own, and no other slot waits meanwhile.
    unsigned int ready_ = 0;
    // Listening sockets seen with a client that the accept then did not get: left out of the
    // waits until a wait runs out, so that such a socket cannot keep every wait from waiting.
    unsigned int muted_ = 0;
    bool idle_ = false;  // this visit found nothing to do
    // The wait of a slot whose target was just resumed: short at first, so that the stop of a
    // step or of a short run is seen soon, then doubled at every quiet visit up to the socket
    // time-out (0: the time-out itself).
    long soon_us_[4] = {};
    static constexpr long kFirstPollUs = 250;

    static unsigned int bit(int j) { return 1u << j; }

    void flush_output()
    {
        zor_ep_glb_flush_console();
        for (int k = 0; k < debug_num_; ++k)
            if (config[k].wr_dbg2file && config[k].log_file_hdl)
                std::fflush(config[k].log_file_hdl);
    }

    // One wait of up to `usec` on the sockets of every slot: the client of a connected slot, the
    // listening socket of a slot without one (console slots have none). *seen gets the slots
    // whose socket is readable. The result of zor_ep_sock_wait_any.
    int wait_sockets(long usec, unsigned int* seen)
    {
        SOCKET list[4];
        for (int k = 0; k < debug_num_; ++k) {
            list[k] = INVALID_SOCKET;
            if (client_conn_[k])
                list[k] = clientSocket[k];
            else if (!config[k].prompt_mode && !(muted_ & bit(k)))
                list[k] = socketid[k];
        }
        return zor_ep_sock_wait_any(list, debug_num_, usec, seen);
    }

    // A lone GDB client (one slot, connected, nothing else to watch) waiting the whole socket
    // time-out: its wait is the receive itself, one system call instead of a poll and a read.
    // The receive's result (ZOR_EP_SOCK_QUIET when nothing came), or kNotAlone when the slot
    // waits on the socket list as usual.
    static constexpr int kNotAlone = -100;
    SOCKET timed_sock_ = INVALID_SOCKET;  // the client whose receive time-out is timed_ms_
    long timed_ms_ = 0;

    int read_alone(int j, long wait_us)
    {
#ifdef _WIN32
        // A Windows receive that runs out its time-out leaves the socket in an undefined state.
        (void)j;
        (void)wait_us;
        return kNotAlone;
#else
        if (debug_num_ != 1 || !client_conn_[j] || config[j].is_8051 || wait_us != timeout_us_ ||
            wait_us < 1000)
            return kNotAlone;
        const long ms = wait_us / 1000;
        if (timed_sock_ != clientSocket[j] || timed_ms_ != ms) {
            if (!zor_ep_plat_sock_recv_timeout(clientSocket[j], ms)) return kNotAlone;
            timed_sock_ = clientSocket[j];
            timed_ms_ = ms;
        }
        return zor_ep_gdb_read_timed(j, clientSocket[j], ms);
#endif
    }

    // Whether another connected slot holds bytes of its client that its own visit will serve
    // (while the owner samples the PC no slot is switched to, so only the owner's count).
    bool others_pending(int j) const
    {
        for (int k = 0; k < debug_num_; ++k)
            if (k != j && client_conn_[k] && zor_ep_gdb_has_pending(k) &&
                (k == acc_num || !config[acc_num].pcsample_start))
                return true;
        return false;
    }

    // Opens slot j's listening socket in non-blocking mode. FALSE when it cannot be bound
    // (a console slot goes on without one).
    bool open_listener(int j, bool announce)
    {
        socketid[j] = INVALID_SOCKET;
        if (config[j].port == ZOR_EP_NO_PORT) return false;  // never another port in its place
        if (!zor_ep_init_network(static_cast<int>(config[j].port), &socketid[j], TRUE,
                                 !config[j].prompt_mode))
            return false;
        if (announce)
            zor_ep_glb_say(j, "Network socket %d initialize success ,bind port %d!\n", j + 1,
                           config[j].port);
        if (!zor_ep_sock_set_nonblock(socketid[j], TRUE)) {
            zor_ep_glb_say(j, "Set socket to un-block mode failed!");
            (void)zor_ep_glb_exit(0);
        }
        return true;
    }

    // A slot can still be served: it has a client, a listening socket, or a console whose
    // input has not ended.
    bool servable(int j) const
    {
        if (client_conn_[j]) return true;
        if (config[j].prompt_mode) return !zor_ep_parse_prompt_ended();
        return socketid[j] != INVALID_SOCKET && socketid[j] != 0;
    }

    // With no slot left to serve (ERROR_NO_EXIT kept a fatal error from ending the program) the
    // driver would run for ever serving nothing: it ends, whatever ERROR_NO_EXIT says.
    void end_unless_servable()
    {
        for (int j = 0; j < debug_num_; ++j)
            if (servable(j)) return;
        zor_ep_glb_say(acc_num, "No port left to serve, the driver ends!");
        zor_ep_glb_end(TRUE, ZOR_EP_EXIT_FATAL);
    }

    void bring_up()
    {
        if (!zor_ep_init(&tap_num_, debug_num_, &fpga_ver_)) {
            zor_ep_glb_puts("Initial failed!");
            (void)zor_ep_glb_exit(0);
            probe_up_ = false;
            return;
        }
        probe_up_ = true;
    }

    // Writes slot j's open download run out on slot j's record.
    void flush_slot(int j)
    {
        int owner = acc_num;
        acc_num = j;
        zor_ep_dbg_wr_data2memory();
        acc_num = owner;
    }

    // ---- a slot without a client ----

    void visit_unconnected(int j)
    {
        sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        SOCKET s = zor_ep_sock_accept(socketid[j], &peer);
        const bool seen = (ready_ & bit(j)) != 0;
        ready_ &= ~bit(j);
        if (s == INVALID_SOCKET) {
            if (seen) muted_ |= bit(j);
            // While no slot has a client, the loop waits 1 ms at every visit; a client that
            // arrives at any slot meanwhile ends the wait.
            if (!conn_set_ && !ready_) {
                unsigned int got = 0;
                if (wait_sockets(1000, &got) == 0) {
                    muted_ = 0;
                    idle_ = true;
                }
                ready_ |= got;
            }
        } else {
            on_accept(j, s, peer);
        }
        reset_watch(j);
    }

    void on_accept(int j, SOCKET s, const sockaddr_in& peer)
    {
        zor_ep_socket_close(&socketid[j]);
        if (config[j].dbg_load_mem.collect_flag) flush_slot(j);
        clientSocket[j] = s;
        client_addr[j] = peer;
        FD_ZERO(&client_set[j]);
        FD_SET(s, &client_set[j]);
        char addr[32];
        zor_ep_sock_addr_text(&peer, addr, sizeof addr);
        zor_ep_glb_say(j, "Server get connection from %s on port %d.\n", addr, config[j].port);
        client_conn_[j] = 1;
        timed_sock_ = INVALID_SOCKET;
        acp_num_++;
        conn_set_ = 1;

        const zor_ep_conf& old = config[acc_num];
        if (probe_up_ && old.is_arm_jtag_ap && old.is_mips && !old.virtual_jtag_en)
            zor_ep_probe_mips_polling_disa();
        acc_num = j;
        jtag_ap_swap(j);
        if (probe_up_) zor_ep_probe_tap_set_mode();
        config[j].trig_when_connect = 0;
        config[j].break_in_queued = 0;  // the last client's, for a core it no longer holds

        if (config[j].ide_test_mode) return;
        if (config[j].reset_connect) {
            config[j].init_times = 1;
            bring_up();
        } else if (!zor_ep_dbg_init(1)) {
            client_loss(j, false);
        }
    }

    // The probe's target-reset input, while no client is connected to slot j.
    void reset_watch(int j)
    {
        if (!probe_up_ || !zor_ep_probe_gen(fpga_ver_).reset_watch || config[j].rst_input_mask)
            return;
        unsigned char r = zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
        const zor_ep_conf& o = config[acc_num];
        if ((r & ZOR_EP_RST_RELEASED) && !(r & ZOR_EP_RST_TRIGGERED)) {
            if (zor_ep_probe_gen(o.fpga_ver).core_reset_check && !o.is_8051 &&
                o.rst_polling_check && o.is_mips &&
                !(zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_CORE)) {
                zor_ep_glb_say(acc_num, "Config %d's CORE May be Reset!\n", acc_num);
                zor_ep_probe_mips_polling_disa();
                zor_ep_probe_rst_probe();
                bring_up();
            }
            return;
        }
        zor_ep_gdb_rst_report(r);
        bring_up();
    }

    // ---- a slot with a client, or a console slot ----

    void visit_served(int j)
    {
        zor_ep_conf& owner = config[acc_num];
        if (acc_num != j && !owner.pcsample_start) {
            if (owner.dbg_load_mem.collect_flag) zor_ep_dbg_wr_data2memory();
            if (probe_up_ && (owner.is_mips || (owner.is_arm_jtag_ap && !owner.virtual_jtag_en)))
                zor_ep_probe_mips_polling_disa();
            acc_num_old_ = acc_num;
            acc_num = j;
            jtag_ap_swap(j);
            // A GDB slot whose core runs without polling gets the steps before each of its
            // packets; a console slot has no packet to wait for, and its commands reach the
            // core from its first turn on.
            if (!(config[j].run && !config[j].pxp_apb_polling_en) || config[j].prompt_mode)
                switch_steps(j);
        }
        if (config[j].prompt_mode)
            console_turn(j);
        else
            gdb_turn(j);
    }

    // The probe follows the new owner: protocol mode, the TAP chain on a change of family,
    // the owner's TAP, MIPS event polling.
    void switch_steps(int j)
    {
        if (!probe_up_) return;
        zor_ep_conf& n = config[acc_num];
        zor_ep_probe_tap_set_mode();
        if (acc_num_old_ >= 0) {
            const zor_ep_conf& p = config[acc_num_old_];
            if (n.is_mips != p.is_mips && p.is_arm_jtag_ap == config[j].is_arm_jtag_ap &&
                !zor_ep_dbg_cpu_type_is_mips()) {
                if (!zor_ep_probe_tap_init(&tap_num_, n.tap_ir_len) && !p.arm_swd_en)
                    zor_ep_init_tap_err_handler(&tap_num_);
            }
        }
        zor_ep_probe_tap_sel(static_cast<int>(n.acc_tap_num) - 1);
        if ((n.is_mips && n.cpu_type != CPU_BUS_TRACER) || (config[j].is_arm_jtag_ap && n.is_mips))
            zor_ep_probe_mips_polling_en();
    }

    void console_turn(int j)
    {
        flush_output();  // what the slots printed goes out before the console reads its input
        if (!prompt_times_) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n%s",
                            config[acc_num].prompt);
            zor_ep_parse_prompt_init(acc_num);
            prompt_times_ = 1;
        }
        if (zor_ep_parse_prompt()) return;
        // The console ended. A failed command under ERROR_NO_EXIT leaves it open; the end of its
        // input always closes it, since no more input will come. The slot is a GDB slot from
        // the next pass and idles on its port like any other.
        if (config[j].error_no_exit && !zor_ep_parse_prompt_ended()) return;
        config[j].prompt_mode = 0;
        end_unless_servable();
    }

    // Selects the TAP of a 34K core's VPE and restarts MIPS polling.
    void select_vpe_tap(zor_ep_conf& o, int tap)
    {
        o.acc_tap_num = static_cast<unsigned int>(tap);
        zor_ep_probe_tap_sel(tap - 1);
        zor_ep_probe_mips_polling_en();
    }

    bool two_vpe_34k(const zor_ep_conf& o) const
    {
        return probe_up_ && o.cpu_type == CPU_34K && o.vpe_num == 2;
    }

    // The wait for slot j's client is one wait on every slot's sockets, bounded by the time-out:
    // it ends as soon as any of them is readable. When another slot has something, slot j's
    // visit ends quiet and the loop goes on to that slot in its round-robin order; a slot found
    // readable by an earlier wait is served without waiting again.
    void gdb_turn(int j)
    {
        int ready = 0;
        bool timed_out = false;
        if ((acc_num == j && zor_ep_gdb_has_pending(j)) || (ready_ & bit(j))) {
            ready = 1;
        } else if (!ready_ && !others_pending(j)) {
            unsigned int seen = 0;
            const long wait = soon_us_[j] > 0 ? soon_us_[j] : timeout_us_;
            if (soon_us_[j] > 0) soon_us_[j] = soon_us_[j] * 2 < timeout_us_ ? soon_us_[j] * 2 : 0;
            const int timed = read_alone(j, wait);
            if (timed != kNotAlone) {
                // The receive was the wait: bytes, or the end of the client, are served now.
                timed_out = timed == ZOR_EP_SOCK_QUIET;
                if (timed_out) {
                    quiet_wait(j, true);
                    return;
                }
                serve_packet(j);
                return;
            }
            const int r = wait_sockets(wait, &seen);
            if (r < 0) {
                int err = zor_ep_sock_error();
                zor_ep_plat_socket_cleanup();  // Windows: the socket library goes with the error
                zor_ep_glb_say(j,
                               "Socket Error!\"" ZOR_EP_SELECT_CALL_TEXT
                               "\" execution failed, errno: %d!\n",
                               err);
                if (!zor_ep_sock_error_is_intr(err)) (void)zor_ep_glb_exit(0);
                return;
            }
            timed_out = r == 0;
            ready_ |= seen;
            ready = (ready_ & bit(j)) ? 1 : 0;
        }
        ready_ &= ~bit(j);
        if (ready)
            serve_packet(j);
        else
            quiet_wait(j, timed_out);
    }

    // Slot j had no packet. `timed_out`: the wait ran out its time-out (no slot had anything),
    // which counts towards writing out a download run; a visit cut short by another slot polls
    // the core all the same.
    void quiet_wait(int j, bool timed_out)
    {
        zor_ep_conf& o = config[acc_num];
        if (timed_out) {
            muted_ = 0;
            idle_ = true;
        }
        if (o.dbg_load_mem.collect_flag && timed_out) {
            if (o.dbg_load_mem.tm_out_counter > 4) {
                zor_ep_dbg_wr_data2memory();
                o.dbg_load_mem.tm_out_counter = 0;
            } else {
                o.dbg_load_mem.tm_out_counter++;
            }
        }
        if (o.ide_test_mode) return;
        if (two_vpe_34k(o) && !o.dbg_load_mem.collect_flag)
            select_vpe_tap(o, static_cast<int>(o.acc_tap_num) != o.base_tc_tap ? o.base_tc_tap
                                                                               : o.base_tc_tap + 1);
        int r = zor_ep_gdb_poll(clientSocket[j]);
        if (r == -1)
            client_loss(j, false);
        else if (r == -2)
            target_reset(j);
    }

    void serve_packet(int j)
    {
        zor_ep_conf& o = config[acc_num];
        if (o.run && !o.pxp_apb_polling_en) switch_steps(j);
        if (two_vpe_34k(o)) {
            if (o.vpe_status[0] == 1 && static_cast<int>(o.acc_tap_num) != o.base_tc_tap)
                select_vpe_tap(o, o.base_tc_tap);
            else if (o.vpe_status[1] == 1 && static_cast<int>(o.acc_tap_num) == o.base_tc_tap)
                select_vpe_tap(o, o.base_tc_tap + 1);
        }
        // Written out when the loop has nothing to do (or ahead of the next message), not with
        // the reply: while packets follow one another, their lines cost no write each.
        const zor_ep_out held = ZOR_EP_OUT_ASIS | ZOR_EP_OUT_HELD;
        zor_ep_glb_outf(acc_num, held | ZOR_EP_OUT_QUIET, held, "Access %d TAP number = %d\n",
                        acc_num, o.acc_tap_num);
        const int r = zor_ep_gdb_parse_cmd(clientSocket[j], 0);
        soon_us_[j] = zor_ep_gdb_take_resumed() && timeout_us_ > kFirstPollUs ? kFirstPollUs : 0;
        if (r == 0) client_loss(j, true);
    }

    // Closes slot j's client and listens again. `told`: the dispatcher dropped the client, which
    // is asked to reconnect.
    void client_loss(int j, bool told)
    {
        ready_ &= ~bit(j);
        if (timed_sock_ == clientSocket[j]) timed_sock_ = INVALID_SOCKET;  // its number comes back
        zor_ep_socket_close(&clientSocket[j]);
        clientSocket[j] = INVALID_SOCKET;
        zor_ep_gdb_drop_pending(j);
        config[j].last_packet_len = 0;
        if (told)
            zor_ep_glb_outf(j, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                            "Please reconnect to ZOR Probe...");
        const bool listening = open_listener(j, false);
        if (!listening) {
            zor_ep_glb_say(j, "Network %d initialize failed :port %d!\n", j + 1, config[j].port);
            (void)zor_ep_glb_exit(0);
        }
        if (told)
            zor_ep_glb_outf(j, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                            "Please reconnect to ZOR Probe...\n");
        client_conn_[j] = 0;
        if (acp_num_ > 0) acp_num_--;
        if (acp_num_ == 0) conn_set_ = 0;
        if (!listening) end_unless_servable();
    }

    // The poll saw the target reset from outside: the configuration is read again, the client
    // is asked to reconnect and the bring-up runs again.
    void target_reset(int j)
    {
        config[acc_num].init_times = 0;
        // The re-read lets go of the GDB server's buffers. A split packet and an open download
        // run die with the reset, so their buffers are released here; the last reply is kept.
        char* kept[4];
        for (int i = 0; i < 4; ++i) {
            zor_ep_gdb_drop_split(i);
            std::free(config[i].dbg_load_mem.data_buf);
            config[i].dbg_load_mem.data_buf = nullptr;
            kept[i] = config[i].last_packet_buf;
        }
        zor_ep_read_conf_files();
        for (int i = 0; i < 4; ++i)
            if (config[i].last_packet_buf == nullptr) config[i].last_packet_buf = kept[i];
        config[acc_num].trig_when_connect = 1;
        client_loss(j, true);
        bring_up();
    }
};

}  // namespace

class zor_ep_service_loop::state : public service_loop {
   public:
    using service_loop::service_loop;
};

zor_ep_service_loop::zor_ep_service_loop(int debug_num) : s_(std::make_unique<state>(debug_num)) {}

zor_ep_service_loop::~zor_ep_service_loop() = default;

void zor_ep_service_loop::start()
{
    s_->start();
}

void zor_ep_service_loop::visit()
{
    s_->visit();
}

void zor_ep_service_loop::run()
{
    s_->run();
}
