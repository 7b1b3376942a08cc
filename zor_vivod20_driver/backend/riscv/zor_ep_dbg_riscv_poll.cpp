// The RISC-V stop poll: notices that the selected hart entered Debug Mode, reports why on the
// console and sends GDB the stop reply ("T02" after a break-in, else "T05"), with the pc from
// the register cache. The trigger search of cause 2 belongs to the breakpoint layer; until it
// reports a data-watch hit, a trigger stop is answered as a breakpoint ("T05" and the pc).
#include <cstdio>
#include <cstdlib>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"

namespace {

SOCKET client_socket = 0;

const char* const cause_text[8] = {
    "The hart halted because of unknwon reason!",
    "An ebreak instruction was executed!",
    "The Trigger Module caused a breakpoint exception!",
    "The debugger requested entry to Debug Mode using haltreq or resethaltreq!",
    "The hart single stepped because step was set",
    "The hart halted directly out of reset due to resethaltreq!",
    "The hart halted because of unknwon reason!",
    "The hart halted because of unknwon reason!",
};

}  // namespace

SOCKET zor_ep_dbg_riscv_client_socket(void)
{
    return client_socket;
}

int zor_ep_dbg_riscv_stop_reply(char* out, BOOL break_in, BOOL watch, unsigned int watch_addr,
                                unsigned int pc)
{
    int n = 0;
    if (break_in)
        n = std::snprintf(out, 40, "T0220:");
    else if (watch)
        n = std::snprintf(out, 40, "T05watch:%08x;20:", watch_addr);
    else
        n = std::snprintf(out, 40, "T0520:");
    zor_ep_dbg_riscv_reg_text(pc, out + n);
    n += 8;
    out[n++] = ';';
    out[n] = 0;
    return n;
}

int zor_ep_gdb_riscv_poll(SOCKET sockfd, gdb_cmd* gdb_dbg, unsigned char* step)
{
    (void)gdb_dbg;
    zor_ep_conf& c = zor_ep_cur();
    if (sockfd != 0) client_socket = sockfd;
    const bool stepping = step != nullptr && *step != 0;
    if (!control_c_en && !stepping && !c.run) return 0;
    if (!c.pxp_apb_polling_en && c.run) {
        zor_ep_glb_sleep(1500);
        return 1;
    }
    control_c_en = 0;
    if (!(zor_ep_dbg_riscv_read_dmstatus() & 0x300u)) return 0;
    unsigned int dcsr = 0;
    if (!zor_ep_dbg_riscv_read_reg(RISCV_DCSR, 1, &dcsr)) {
        zor_ep_glb_puts("get DCSR error!");
        return 0;
    }
    c.riscv_dcsr = dcsr;
    zor_ep_glb_printf("Stop: DCSR = 0x%08x!\n", dcsr);
    zor_ep_glb_puts(cause_text[(dcsr >> 6) & 7u]);
    c.hart_prv = static_cast<unsigned char>(dcsr & 3u);
    zor_ep_dbg_riscv_print_prv(dcsr);
    unsigned int regs[RISCV_CACHE_USED] = {};
    (void)zor_ep_dbg_riscv_read_gen_regs(regs);
    c.run = 0;
    char text[64];
    const int n = zor_ep_dbg_riscv_stop_reply(text, c.ret_int_or_trap, 0, 0, regs[RISCV_CACHE_PC]);
    if (step == nullptr || *step == 0) {
        if (zor_ep_gdb_put_packet(sockfd, text, n) != 1) return -1;
    }
    return 1;
}

// ---- breakpoints --------------------------------------------------------------------------

BOOL zor_ep_dbg_riscv_clr_all_bp(void)
{
    return 1;
}

BOOL zor_ep_dbg_riscv_get_trigger_number(void)
{
    return 1;
}
