// The ARM family front: routing by part number, the cache table, the MIPS-only operations with
// their fixed results, the breakpoint-slot search and the probe time-out report.
#include "zor_ep_dbg_arm.h"

#include <algorithm>
#include <array>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"

namespace {

constexpr std::array<unsigned int, 10> m_parts = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27,
                                                  0xC60, 0xD20, 0xD21, 0xD22, 0xD23};
constexpr std::array<unsigned int, 14> ar_parts = {0xC07, 0xC08, 0xC09, 0xC0D, 0xC0E, 0xC0F, 0xC14,
                                                   0xC15, 0xC17, 0xC18, 0xD03, 0xD05, 0xD07, 0xD08};

unsigned int part(void)
{
    return zor_ep_cur().cpu_type;
}

// The roads of an operation that the bus tracer takes like every A/R core.
bool m_road(void)
{
    return zor_ep_dbg_arm_m_road(part(), false);
}
// The roads of init, "m", "M" and "X", which the bus tracer takes to the M-profile back-end.
bool m_road_tracer(void)
{
    return zor_ep_dbg_arm_m_road(part(), true);
}

// Which cache a core has, for the cache table.
enum class cache_kind { none, m7, v8m, ar };

cache_kind cache_of(unsigned int cpu_type)
{
    switch (cpu_type) {
        case 0xC20:
        case 0xC21:
        case 0xC23:
        case 0xC24:
        case 0xC60:
            return cache_kind::none;
        case 0xC27:
            return cache_kind::m7;
        case 0xD20:
        case 0xD21:
        case 0xD22:
        case 0xD23:
            return cache_kind::v8m;
        default:
            return cache_kind::ar;  // the A/R list, the bus tracer and every other value
    }
}

// D-cache operation `op` (0 invalidate, 1 clean, 2 clean and invalidate) by the table.
BOOL dcache_all(unsigned int op, BOOL (*ar)(void))
{
    switch (cache_of(part())) {
        case cache_kind::none:
            return TRUE;
        case cache_kind::m7:
        case cache_kind::v8m:
            return zor_ep_dbg_arm_m3_dcache_operation_all(op, 15);
        case cache_kind::ar:
            break;
    }
    return ar();
}

BOOL empty_answer(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg) zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_EMPTY);
    return TRUE;
}

}  // namespace

bool zor_ep_dbg_arm_is_m_part(unsigned int cpu_type)
{
    return std::find(m_parts.begin(), m_parts.end(), cpu_type) != m_parts.end();
}

bool zor_ep_dbg_arm_is_ar_part(unsigned int cpu_type)
{
    return std::find(ar_parts.begin(), ar_parts.end(), cpu_type) != ar_parts.end();
}

bool zor_ep_dbg_arm_m_road(unsigned int cpu_type, bool m_for_tracer)
{
    if (zor_ep_dbg_arm_is_m_part(cpu_type)) return true;
    return m_for_tracer && cpu_type == ZOR_EP_ARM_BUS_TRACER;
}

// ---- routed operations ----------------------------------------------------------------------

BOOL zor_ep_dbg_arm_init(BOOL rst_or_not)
{
    return m_road_tracer() ? zor_ep_dbg_arm_m3_init(rst_or_not)
                           : zor_ep_dbg_arm_a9_init(rst_or_not);
}
BOOL zor_ep_dbg_arm_halt(void)
{
    return m_road() ? zor_ep_dbg_arm_m3_halt() : zor_ep_dbg_arm_a9_halt();
}
int zor_ep_gdb_arm_poll(SOCKET sockfd, gdb_cmd* gdb_dbg)
{
    return m_road() ? zor_ep_gdb_arm_m3_poll(sockfd, gdb_dbg)
                    : zor_ep_gdb_arm_a9_poll(sockfd, gdb_dbg, nullptr);
}
BOOL zor_ep_dbg_arm_is_halted(void)
{
    return m_road() ? zor_ep_dbg_arm_m3_is_halted() : zor_ep_dbg_arm_a9_is_halted();
}
BOOL zor_ep_dbg_arm_rst_target(int reset_mode)
{
    return m_road() ? zor_ep_dbg_arm_m3_rst_target(reset_mode)
                    : zor_ep_dbg_arm_a9_rst_target(reset_mode);
}

#define ZOR_EP_ARM_ROUTE_REQ(op, road)                                                     \
    BOOL zor_ep_dbg_arm_##op(gdb_cmd* gdb_dbg)                                             \
    {                                                                                      \
        return road() ? zor_ep_dbg_arm_m3_##op(gdb_dbg) : zor_ep_dbg_arm_a9_##op(gdb_dbg); \
    }
ZOR_EP_ARM_ROUTE_REQ(r, m_road)
ZOR_EP_ARM_ROUTE_REQ(k, m_road)
ZOR_EP_ARM_ROUTE_REQ(g, m_road)
ZOR_EP_ARM_ROUTE_REQ(up_g, m_road)
ZOR_EP_ARM_ROUTE_REQ(p, m_road)
ZOR_EP_ARM_ROUTE_REQ(up_p, m_road)
ZOR_EP_ARM_ROUTE_REQ(m, m_road_tracer)
ZOR_EP_ARM_ROUTE_REQ(up_m, m_road_tracer)
ZOR_EP_ARM_ROUTE_REQ(up_x, m_road_tracer)
ZOR_EP_ARM_ROUTE_REQ(c, m_road)
ZOR_EP_ARM_ROUTE_REQ(z, m_road)
ZOR_EP_ARM_ROUTE_REQ(up_z, m_road)
ZOR_EP_ARM_ROUTE_REQ(qcrc, m_road)
ZOR_EP_ARM_ROUTE_REQ(up_q, m_road)
ZOR_EP_ARM_ROUTE_REQ(up_d, m_road)
#undef ZOR_EP_ARM_ROUTE_REQ

// The interrupt byte. One that comes after the stop was reported (it crossed a stop reply on its
// way) gets no reply: its "OK" and a second stop reply would reach a client that waits for
// neither, which takes them for the replies of its next requests. It is kept for the next
// resume instead (the driver core's).
BOOL zor_ep_dbg_arm_3(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = zor_ep_cur();
    if (gdb_dbg->rec_len == 1 && c.arm_dbg_state == TARGET_HALTED) {
        c.break_in_queued = TRUE;
        gdb_dbg->send_len = -1;
        return TRUE;
    }
    return m_road() ? zor_ep_dbg_arm_m3_3(gdb_dbg) : zor_ep_dbg_arm_a9_3(gdb_dbg);
}

#define ZOR_EP_ARM_ROUTE_VOID(op)                                              \
    BOOL zor_ep_dbg_arm_##op(void)                                             \
    {                                                                          \
        return m_road() ? zor_ep_dbg_arm_m3_##op() : zor_ep_dbg_arm_a9_##op(); \
    }
ZOR_EP_ARM_ROUTE_VOID(c_core)
ZOR_EP_ARM_ROUTE_VOID(3_core)
ZOR_EP_ARM_ROUTE_VOID(get_hw_bp_num)
ZOR_EP_ARM_ROUTE_VOID(clr_all_bp)
ZOR_EP_ARM_ROUTE_VOID(clr_hbp_all)
ZOR_EP_ARM_ROUTE_VOID(regs_restore)
#undef ZOR_EP_ARM_ROUTE_VOID

BOOL zor_ep_dbg_arm_s(gdb_cmd* gdb_dbg, SOCKET sockfd)
{
    if (m_road()) return zor_ep_dbg_arm_m3_s(gdb_dbg);
    // Only the named A/R cores get the client's socket; every other value steps with none.
    return zor_ep_dbg_arm_a9_s(gdb_dbg, zor_ep_dbg_arm_is_ar_part(part()) ? sockfd : 0);
}
BOOL zor_ep_dbg_arm_read_reg(reg* r, int regnum)
{
    return m_road() ? zor_ep_dbg_arm_m3_read_reg(r, regnum) : zor_ep_dbg_arm_a9_read_reg(r, regnum);
}
BOOL zor_ep_dbg_arm_write_reg(reg* r, int regnum)
{
    return m_road() ? zor_ep_dbg_arm_m3_write_reg(r, regnum)
                    : zor_ep_dbg_arm_a9_write_reg(r, regnum);
}
BOOL zor_ep_dbg_arm_pc_sample(void)
{
    if (m_road()) return FALSE;
    return static_cast<BOOL>(zor_ep_dbg_arm_a9_pc_sample());
}
BOOL zor_ep_dbg_arm_get_core_info(void)
{
    if (m_road()) return TRUE;
    return zor_ep_probe_arm_ap_mem_get_cp14_cp15_info();
}

BOOL zor_ep_dbg_arm_dcache_wbinv_all(void)
{
    return dcache_all(2, zor_ep_dbg_arm_a9_dcache_wbinv_all);
}
BOOL zor_ep_dbg_arm_dcache_wb_all(void)
{
    return dcache_all(1, zor_ep_dbg_arm_a9_dcache_wb_all);
}
BOOL zor_ep_dbg_arm_dcache_inv_all(void)
{
    return dcache_all(0, zor_ep_dbg_arm_a9_dcache_inv_all);
}
BOOL zor_ep_dbg_arm_icache_inv_all(void)
{
    switch (cache_of(part())) {
        case cache_kind::none:
        case cache_kind::v8m:
            return TRUE;
        case cache_kind::m7:
            return zor_ep_dbg_arm_m3_icache_invalidate_all();
        case cache_kind::ar:
            break;
    }
    return zor_ep_dbg_arm_a9_icache_inv_all();
}

// ---- the MIPS-only operations ---------------------------------------------------------------

BOOL zor_ep_dbg_arm_dmem(unsigned int, int)
{
    return FALSE;
}
BOOL zor_ep_dbg_arm_l2mem(unsigned int, int)
{
    return FALSE;
}
BOOL zor_ep_dbg_arm_imem(unsigned int, int)
{
    return FALSE;
}
BOOL zor_ep_dbg_arm_flash_ers_sec(unsigned int)
{
    return FALSE;
}
BOOL zor_ep_dbg_arm_flash_ers_chip(unsigned int)
{
    return FALSE;
}
BOOL zor_ep_dbg_arm_up_f(gdb_cmd* gdb_dbg)
{
    return empty_answer(gdb_dbg);
}
BOOL zor_ep_dbg_arm_dret(gdb_cmd* gdb_dbg)
{
    return empty_answer(gdb_dbg);
}
BOOL zor_ep_dbg_arm_flash_driver_gdb(gdb_cmd* gdb_dbg)
{
    return empty_answer(gdb_dbg);
}
BOOL zor_ep_dbg_arm_flash_wr(gdb_cmd* gdb_dbg)
{
    return empty_answer(gdb_dbg);
}
BOOL zor_ep_dbg_arm_wr_imem(gdb_cmd*)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_rd_imem(gdb_cmd*)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_c_datasample(gdb_cmd*)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imem_off(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imem_on(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imem_fill(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_dmem_off(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_dmem_on(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_icache_lock1(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_icache_lockd(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imemon(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_rst_debug(void)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_tlb_rd(unsigned int, unsigned int*)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imem_wr(unsigned int, int, unsigned int)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_imem_rd(unsigned int, int, unsigned int*)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_si_nomem(unsigned int)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_pcsample_enable(int)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_pc_sample_c(int)
{
    return TRUE;
}
BOOL zor_ep_dbg_arm_get_cpu_type(BOOL)
{
    return TRUE;
}
void zor_ep_dbg_arm_rd_reg_all(gdb_cmd*) {}
void zor_ep_dbg_arm_disa_break(void) {}
unsigned int zor_ep_dbg_arm_load_address_translation(unsigned int addr)
{
    return addr;
}

// ---- shared operations ----------------------------------------------------------------------

int zor_ep_dbg_arm_find_bp_entry(const unsigned int* bp_va, const unsigned int* bp_addr,
                                 unsigned int max, unsigned int addr, unsigned int)
{
    for (unsigned int i = 0; i < max; ++i)
        if (bp_va[i] == 1 && bp_addr[i] == addr) return static_cast<int>(i);
    return -1;
}

BOOL zor_ep_dbg_arm_tm_out(int, int tm_out)
{
    if (static_cast<long>(tm_out) < TM_OUT_MAX) return TRUE;
    zor_ep_glb_puts("Error 3: Probe Operation Time out! ");
    zor_ep_glb_puts("No command error ,strange !");
    return TRUE;
}
