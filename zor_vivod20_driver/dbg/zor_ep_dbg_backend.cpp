// Back-end tables of the four core families and the empty back-end they fall back to.
#include "zor_ep_dbg_backend.h"

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"

namespace {

// Request operations of a back-end that can do nothing.
BOOL empty_reply(gdb_cmd* req)
{
    if (req) zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return TRUE;
}

BOOL error_reply(gdb_cmd* req)
{
    if (req) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return TRUE;
}

BOOL error_refused(gdb_cmd* req)
{
    if (req) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return FALSE;
}

BOOL yes(void)
{
    return TRUE;
}
BOOL no(void)
{
    return FALSE;
}

}  // namespace

// Entry by entry as the "empty answer" column of the operation list says.
const zor_ep_backend_ops zor_ep_backend_empty = {
    // Nothing to bring up: the slot counts as up and every request gets the empty answers.
    .init = [](BOOL) -> BOOL {
        zor_ep_cur().tap_enabled = TRUE;
        return TRUE;
    },
    .is_halted = no,
    .brk3 = error_reply,
    .brk3_core = no,
    .c = error_reply,
    .c_core = no,
    .s = [](gdb_cmd* req, SOCKET) -> BOOL { return error_reply(req); },
    .g = error_reply,
    .up_g = error_reply,
    .p = empty_reply,
    .up_p = empty_reply,
    .m = error_reply,
    .up_m = error_reply,
    .up_x = error_reply,
    .z = empty_reply,
    .up_z = empty_reply,
    .r = empty_reply,
    .v = empty_reply,
    .up_d = error_reply,
    .y = empty_reply,
    .up_y = empty_reply,
    .fast_download = error_refused,
    .qcrc = error_reply,
    .pc_sample_stop = yes,
    .c_pcsample = error_refused,
    .rst_dsu = no,
    .q = empty_reply,
    .up_q = empty_reply,
    .up_t = empty_reply,
    .up_h = empty_reply,
    .k = empty_reply,
    .up_f = empty_reply,
    .fast_load = error_refused,
    .dmem = [](unsigned int, int) -> BOOL { return FALSE; },
    .imem = [](unsigned int, int) -> BOOL { return FALSE; },
    .l2mem = [](unsigned int, int) -> BOOL { return FALSE; },
    .pc_sample = yes,
    .rd_imem = error_reply,
    .wr_imem = error_reply,
    .si_nomem = [](unsigned int) -> BOOL { return FALSE; },
    .imemon = yes,
    .imem_rd = [](unsigned int, int, unsigned int*) -> BOOL { return FALSE; },
    .imem_wr = [](unsigned int, int, unsigned int) -> BOOL { return FALSE; },
    .tlb_rd = [](unsigned int, unsigned int*) -> BOOL { return FALSE; },
    .icache_lockd = yes,
    .icache_lock1 = yes,
    .imem_fill = yes,
    .dmem_on = [](unsigned int) -> BOOL { return TRUE; },
    .dmem_off = [](unsigned int) -> BOOL { return TRUE; },
    .imem_on = [](unsigned int) -> BOOL { return TRUE; },
    .imem_off = [](unsigned int) -> BOOL { return TRUE; },
    .dcache_wbinv = yes,
    .dcache_wb = yes,
    .dcache_inv = yes,
    .icache_inv = yes,
    .dejagnu_constrain = [](gdb_cmd*) -> BOOL { return TRUE; },
    .tm_out = [](int, int, unsigned int) -> BOOL { return TRUE; },
    .hw_bp_num = []() -> int { return 0; },
    .flash_ers_chip = [](unsigned int) -> BOOL { return FALSE; },
    .rd_reg_all = [](gdb_cmd* req) { error_reply(req); },
    .find_bp_entry_db = [](unsigned int*, unsigned int*, unsigned int, unsigned int, gdb_cmd*,
                           unsigned int) -> int { return -1; },
    .find_bp_entry_ib = [](unsigned int*, unsigned int*, unsigned int, unsigned int, gdb_cmd*,
                           unsigned int) -> int { return -1; },
    .hw_bp_stu = yes,
    .get_hw_bp_stu = yes,
    .fill_mem = [](gdb_cmd*, int, unsigned char) -> BOOL { return TRUE; },
    .tlb_trans = [](unsigned int addr) -> unsigned int { return addr; },
    .flash_driver = [](const char*, unsigned int, unsigned int) -> BOOL { return FALSE; },
    .poll = [](SOCKET) -> int { return 0; },
    .halt = no,
    .rst_target = [](int) -> BOOL { return FALSE; },
    .core_info = yes,
    .read_reg = [](reg*, int) -> BOOL { return FALSE; },
};

// The families' own tables until a back-end installs its own (zor_ep_backend_install: the MIPS,
// ARM and 8051 back-ends do so at start-up, zor_ep_dbg_<family>_install); what a table leaves
// out answers as the empty back-end does.
const zor_ep_backend_ops zor_ep_backend_mips = {};
const zor_ep_backend_ops zor_ep_backend_arm = {};
const zor_ep_backend_ops zor_ep_backend_8051 = {};
const zor_ep_backend_ops zor_ep_backend_riscv = {};

namespace {

const zor_ep_backend_ops* const own_table[ZOR_EP_FAMILY_COUNT] = {
    &zor_ep_backend_mips, &zor_ep_backend_arm, &zor_ep_backend_8051, &zor_ep_backend_riscv};

const zor_ep_backend_ops* installed[ZOR_EP_FAMILY_COUNT] = {};

bool family_ok(int family)
{
    return family >= 0 && family < ZOR_EP_FAMILY_COUNT;
}

}  // namespace

const zor_ep_backend_ops* zor_ep_backend_get(int family)
{
    if (!family_ok(family)) return &zor_ep_backend_empty;
    return installed[family] ? installed[family] : own_table[family];
}

const zor_ep_backend_ops* zor_ep_backend_install(int family, const zor_ep_backend_ops* ops)
{
    if (!family_ok(family)) return nullptr;
    const zor_ep_backend_ops* before = zor_ep_backend_get(family);
    installed[family] = ops;
    return before;
}
