// The RISC-V back-end's table and its installation.
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_probe_attach.h"

namespace {

int poll_entry(SOCKET sockfd)
{
    return zor_ep_gdb_riscv_poll(sockfd, nullptr, nullptr);
}

constexpr zor_ep_backend_ops riscv_table()
{
    zor_ep_backend_ops t{};
    t.init = zor_ep_dbg_riscv_init;
    t.is_halted = zor_ep_dbg_riscv_is_halted;
    t.brk3 = zor_ep_dbg_riscv_3;
    t.brk3_core = zor_ep_dbg_riscv_3_core;
    t.c = zor_ep_dbg_riscv_c;
    t.c_core = zor_ep_dbg_riscv_c_core;
    t.s = zor_ep_dbg_riscv_s;
    t.g = zor_ep_dbg_riscv_g;
    t.up_g = zor_ep_dbg_riscv_up_g;
    t.p = zor_ep_dbg_riscv_p;
    t.up_p = zor_ep_dbg_riscv_up_p;
    t.m = zor_ep_dbg_riscv_m;
    t.up_m = zor_ep_dbg_riscv_up_m;
    t.up_x = zor_ep_dbg_riscv_up_x;
    t.r = zor_ep_dbg_riscv_r;
    t.v = zor_ep_dbg_riscv_v;
    t.up_d = zor_ep_dbg_riscv_up_d;
    t.fast_download = zor_ep_dbg_fast_download_riscv;
    t.qcrc = zor_ep_dbg_riscv_qcrc;
    t.k = zor_ep_dbg_riscv_k;
    t.fast_load = zor_ep_dbg_riscv_fast_load;
    t.poll = poll_entry;
    t.halt = zor_ep_dbg_riscv_console_stop;
    t.rst_target = [](int) -> BOOL { return zor_ep_dbg_riscv_console_rp(); };
    t.q = zor_ep_dbg_riscv_q;
    t.z = zor_ep_dbg_riscv_z;
    t.up_z = zor_ep_dbg_riscv_up_z;
    t.y = zor_ep_dbg_riscv_y;
    t.up_q = zor_ep_dbg_riscv_up_q;
    t.up_t = zor_ep_dbg_riscv_up_t;
    t.up_h = zor_ep_dbg_riscv_up_h;
    t.up_f = zor_ep_dbg_riscv_up_f;
    t.dmem = zor_ep_dbg_riscv_dmem;
    t.imem = zor_ep_dbg_riscv_imem;
    t.l2mem = zor_ep_dbg_riscv_l2mem;
    return t;
}

const zor_ep_backend_ops table = riscv_table();

}  // namespace

void zor_ep_dbg_riscv_install(void)
{
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_RISCV, &table);
    zor_ep_probe_set_riscv_dtm_access(zor_ep_dbg_riscv_tap_access);
}
