// Process entry of the probe driver: the start-up banner, the slots' configuration files, and
// the service loop (zor_ep_service_loop.h), which opens one listening socket per slot, brings
// the probe up and serves every slot round robin on the process's one thread for the rest of
// its life.
#include "zor_ep_console_ctrl.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_dbg_sample.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"
#include "zor_ep_init.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_elf.h"
#include "zor_ep_parse_file.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_parse_run.h"
#include "zor_ep_parse_trace.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_jtag_ap.h"
#include "zor_ep_service_loop.h"
#include "zor_ep_winsock.h"

namespace {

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

// The hooks through which the lower layers reach the upper ones, and the families' back-end
// tables of the dispatch layer.
void install_layer_hooks(void)
{
    zor_ep_dbg_mips_install();
    zor_ep_dbg_arm_install();
    zor_ep_dbg_r8051_install();
    zor_ep_dbg_riscv_install();
    // The stop poll and the slot switch reach the MIPS back-end's steps through the GDB layer's
    // hooks: a back-end sees only the probe and the dispatch layer.
    static constexpr zor_ep_gdb_mips_hooks kMipsHooks = {
        zor_ep_dbg_mips_handle_exception_in_debug_mode, zor_ep_dbg_mips_tap_sel_poll_en};
    zor_ep_gdb_set_mips_hooks(&kMipsHooks);
    zor_ep_console_ctrl_install([] { (void)zor_ep_parse_exit(nullptr); });
    zor_ep_elf_set_section_writer(zor_ep_gen_gdb_perl_write);
    zor_ep_dbg_set_probe_mem(zor_ep_probe_read, zor_ep_probe_mem_wr_2);
    zor_ep_parse_conf_set_dispatcher(zor_ep_parse_exec_cmd);
    zor_ep_parse_set_tap_err_handler(zor_ep_init_tap_err_handler);
    zor_ep_parse_set_cache_wbuf(zor_ep_dbg_mips_cache_wbuf);
    zor_ep_probe_set_rst_cpu_hook(zor_ep_parse_rp);
    // A PC-sampling run ends on the served client's interrupt byte or on a key at the console.
    zor_ep_dbg_set_sample_stop_tests(
        [] {
            return acc_num >= 0 && acc_num < 4 &&
                   zor_ep_gdb_take_break_in(acc_num, clientSocket[acc_num]) != 0;
        },
        [] { return zor_ep_parse_stop_key(); });
    // The virtual probe's scans reach the core behind a JTAG-AP through the probe layer.
    (void)zor_ep_vir_tap_set_jtag_ap(&zor_ep_probe_arm_jtag_ap_ops);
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

    const int debug_num = zor_ep_read_conf_files();
    print_banner(ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS);
    if (debug_num == 0) {
        zor_ep_glb_puts("No valid configure file found!");
        (void)zor_ep_glb_exit(0);
        return 0;  // nothing to serve
    }

    zor_ep_service_loop loop(debug_num);
    loop.start();
    loop.run();
}
