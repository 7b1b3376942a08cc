// Process entry of the probe driver: the start-up banner, the slots' configuration files, one
// listening socket per slot, the probe bring-up, and the service loop that serves every slot
// round robin on the process's one thread for the rest of its life.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_console_ctrl.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"
#include "zor_ep_init.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_elf.h"
#include "zor_ep_parse_file.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_winsock.h"

namespace {

constexpr unsigned int CPU_34K = 0x4034;
constexpr unsigned int CPU_BUS_TRACER = 15;

// The start-up banner on the sides asked for (slot 0's log).
void print_banner(zor_ep_out console, zor_ep_out log)
{
    zor_ep_glb_outf(0, console, log,
                    "*************************************************************\n"
                    "*                                                           *\n"
                    "*                     ZOR PROBE Driver                      *\n"
                    "*                   Version : 2.3.11r22                     *\n"
                    "*             Build : %s %s                  *\n"
                    "*                                                           *\n"
                    "*************************************************************\n",
                    __DATE__, __TIME__);
}

// Reads the configuration files of slots 0, 1, ... until the first missing one (at most four)
// and gives every slot slot 0's host link. Returns the number of files read.
int read_conf_files()
{
    int n = 0;
    while (n < 4 && zor_ep_parse_conf(n, &config[n], 0)) n++;
    for (int i = 1; i < 4; i++) config[i].if_type = config[0].if_type;
    return n;
}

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
                zor_ep_glb_say(j, "Network %d initialize failed :port %d!\n", j + 1,
                               config[j].port);
                (void)zor_ep_glb_exit(0);
            }
        }
        if (!config[0].ide_test_mode) bring_up();
    }

    [[noreturn]] void run()
    {
        for (int j = 0;; j = (j + 1) % debug_num_) {
            if (!client_conn_[j] && !config[j].prompt_mode)
                visit_unconnected(j);
            else
                visit_served(j);
            std::fflush(stdout);
            const zor_ep_conf& o = config[acc_num];
            if (o.wr_dbg2file && o.log_file_hdl) std::fflush(o.log_file_hdl);
        }
    }

   private:
    int debug_num_;
    BOOL client_conn_[4] = {};
    int acp_num_ = 0;
    BOOL conn_set_ = 0;
    BOOL prompt_times_ = 0;
    unsigned int fpga_ver_ = 20;
    int tap_num_ = 2;
    int acc_num_old_ = -1;
    long timeout_us_ = 0;
    bool probe_up_ = false;  // a bring-up opened the probe link

    // Opens slot j's listening socket in non-blocking mode. FALSE when it cannot be bound
    // (a console slot goes on without one).
    bool open_listener(int j, bool announce)
    {
        socketid[j] = INVALID_SOCKET;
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
        if (s == INVALID_SOCKET) {
            if (!conn_set_) zor_ep_glb_sleep(1);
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
        acp_num_++;
        conn_set_ = 1;

        const zor_ep_conf& old = config[acc_num];
        if (probe_up_ && old.is_arm_jtag_ap && old.is_mips && !old.virtual_jtag_en)
            zor_ep_probe_mips_polling_disa();
        acc_num = j;
        jtag_ap_swap(j);
        if (probe_up_) zor_ep_probe_tap_set_mode();
        config[j].trig_when_connect = 0;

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
            if (!(config[j].run && !config[j].pxp_apb_polling_en)) switch_steps(j);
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
        if (!prompt_times_) {
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n%s",
                            config[acc_num].prompt);
            zor_ep_parse_prompt_init(acc_num);
            prompt_times_ = 1;
        }
        if (!zor_ep_parse_prompt() && !config[j].error_no_exit) config[j].prompt_mode = 0;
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

    void gdb_turn(int j)
    {
        int ready = 1;
        if (!(acc_num == j && zor_ep_gdb_has_pending(j)))
            ready = zor_ep_sock_wait(clientSocket[j], &client_set[j], timeout_us_);
        if (ready < 0) {
            int err = zor_ep_sock_error();
            zor_ep_plat_socket_cleanup();  // Windows: the socket library goes with the error
            zor_ep_glb_say(
                j, "Socket Error!\"" ZOR_EP_SELECT_CALL_TEXT "\" execution failed, errno: %d!\n",
                err);
            if (!zor_ep_sock_error_is_intr(err)) (void)zor_ep_glb_exit(0);
            return;
        }
        if (ready == 0)
            quiet_wait(j);
        else
            serve_packet(j);
    }

    void quiet_wait(int j)
    {
        zor_ep_conf& o = config[acc_num];
        if (o.dbg_load_mem.collect_flag) {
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
        // Written out with the flush at the end of the visit, after the reply has gone.
        const zor_ep_out held = ZOR_EP_OUT_ASIS | ZOR_EP_OUT_HELD;
        zor_ep_glb_outf(acc_num, held, held, "Access %d TAP number = %d\n", acc_num, o.acc_tap_num);
        zor_ep_sock_hold_output(clientSocket[j], TRUE);
        const int r = zor_ep_gdb_parse_cmd(clientSocket[j], 0);
        zor_ep_sock_hold_output(clientSocket[j], FALSE);
        if (r == 0) client_loss(j, true);
    }

    // Closes slot j's client and listens again. `told`: the dispatcher dropped the client, which
    // is asked to reconnect.
    void client_loss(int j, bool told)
    {
        zor_ep_socket_close(&clientSocket[j]);
        clientSocket[j] = INVALID_SOCKET;
        zor_ep_gdb_drop_pending(j);
        config[j].last_packet_len = 0;
        if (told)
            zor_ep_glb_outf(j, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE,
                            "Please reconnect to ZOR Probe...");
        if (!open_listener(j, false)) {
            zor_ep_glb_say(j, "Network %d initialize failed :port %d!\n", j + 1, config[j].port);
            (void)zor_ep_glb_exit(0);
        }
        if (told)
            zor_ep_glb_outf(j, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                            "Please reconnect to ZOR Probe...\n");
        client_conn_[j] = 0;
        if (acp_num_ > 0) acp_num_--;
        if (acp_num_ == 0) conn_set_ = 0;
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
        read_conf_files();
        for (int i = 0; i < 4; ++i)
            if (config[i].last_packet_buf == nullptr) config[i].last_packet_buf = kept[i];
        config[acc_num].trig_when_connect = 1;
        client_loss(j, true);
        bring_up();
    }
};

// The hooks through which the lower layers reach the upper ones, and the families' back-end
// tables of the dispatch layer.
void install_layer_hooks(void)
{
    zor_ep_dbg_mips_install();
    zor_ep_console_ctrl_install([] { (void)zor_ep_parse_exit(nullptr); });
    zor_ep_elf_set_section_writer(zor_ep_gen_gdb_perl_write);
    zor_ep_dbg_set_probe_mem(zor_ep_probe_read, zor_ep_probe_mem_wr_2);
}

}  // namespace

int main(int argc, char** argv)
{
    install_layer_hooks();
    print_banner(ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE);
    argc_buf = argc;
    argv_buf = argv;
    acc_num = 0;
    config[0].conn_usb = 1;
    usb_id = 0;
    for (SOCKET& s : clientSocket) s = INVALID_SOCKET;

    const int debug_num = read_conf_files();
    print_banner(ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS);
    if (debug_num == 0) {
        zor_ep_glb_puts("No valid configure file found!");
        (void)zor_ep_glb_exit(0);
        return 0;  // nothing to serve
    }

    service_loop loop(debug_num);
    loop.start();
    loop.run();
}
