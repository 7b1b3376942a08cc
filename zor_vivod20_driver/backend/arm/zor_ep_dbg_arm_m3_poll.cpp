// The M-profile stop poll: while the core runs under GDB control the service loop asks here
// whether it has stopped; a stop is acknowledged, its reason decoded (a DWT comparator that
// matched names the watched address) and the stop reply sent with PC and xPSR.
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_dp.h"

// The GDB server's packet writer (framing and acknowledgement): the stop reply of a poll goes
// out through it, as the MIPS stop reply does.
int zor_ep_gdb_put_packet(SOCKET sockfd, const char* buf, int Count);

using namespace m3_scs;

namespace {

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

constexpr size_t STOP_BUF = 240000;
constexpr size_t STOP_AT = 120000;

// "nn:" and the 8 digits of a value in the target's byte order, then ";".
char* put_reg(char* out, const char* num, unsigned int value)
{
    std::memcpy(out, num, 3);
    if (cur().ejtag_endian)
        zor_ep_reg2buf(value, out + 3);
    else
        zor_ep_reg2buf_lit(value, out + 3);
    out[11] = ';';
    return out + 12;
}

void ccr_report(void)
{
    zor_ep_conf& c = cur();
    unsigned int ccr = 0;
    (void)zor_ep_dbg_arm_m3_rd(CCR, &ccr);
    c.arm_mmu_bp_en = (ccr >> 18) & 1;
    zor_ep_dbg_arm_m3_say(
        m3_out::shown, false, "%s",
        c.arm_mmu_bp_en ? "Program flow prediction enabled!" : "Program flow prediction disabled!");
    c.arm_mmu_icache_en = (ccr >> 17) & 1;
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s",
                          c.arm_mmu_icache_en ? "Icache enabled!" : "Icache disabled!");
    c.arm_mmu_dcache_en = (ccr >> 16) & 1;
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s",
                          c.arm_mmu_dcache_en ? "Dcache enabled!" : "Dcache disabled!");
}

// The DWT scan: the reason of the first matched comparator in use and its watched address.
// 1, or the failing result of a FUNCTION read.
BOOL watch_scan(unsigned int* watched)
{
    zor_ep_conf& c = cur();
    for (unsigned int i = 0; i < c.data_addr_bp_chs && i < 15; ++i) {
        if (!c.dsu_db_va[i]) continue;
        unsigned int f = 0;
        const BOOL r = zor_ep_dbg_arm_m3_rd(dwt_function(i), &f);
        if (!r) return r;
        if (!(f & (1u << 24))) continue;
        if (c.is_armv8_arch) {
            const unsigned int m = f & 0xF;
            if (m < 15) {
                if ((0x70F0u >> m) & 1)
                    c.arm_target_cur = DBG_REASON_WATCHPOINT;
                else if ((0xCu >> m) & 1)
                    c.arm_target_cur = DBG_REASON_WPTANDBKPT;
            }
        } else {
            const unsigned int m = f & 7;
            if (m == 4)
                c.arm_target_cur = DBG_REASON_WPTANDBKPT;
            else if (m >= 5)
                c.arm_target_cur = DBG_REASON_WATCHPOINT;
        }
        *watched = c.dsu_dba[i];
        if (c.arm_target_cur != DBG_REASON_DBGRQ) break;
    }
    return TRUE;
}

unsigned int read_word(int regnum)
{
    reg r{};
    (void)zor_ep_dbg_arm_m3_read_reg(&r, regnum);
    return static_cast<unsigned int>(r.value);
}

}  // namespace

int zor_ep_gdb_arm_m3_poll(SOCKET sockfd, gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (c.arm_dbg_state != TARGET_RUNNING) return 0;
    if (!c.pxp_apb_polling_en && c.run) return 1;
    c.arm_secure_access = 0;
    (void)zor_ep_probe_arm_dp_clr_err();
    if (!zor_ep_dbg_arm_m3_check_sleep()) {
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    if ((c.dcb_dhcsr & S_SLEEP) && !c.wakeup_auto) {
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "%s is sleepping!\n", c.core_type);
        return 1;
    }
    if (!(c.dcb_dhcsr & S_HALT)) {
        zor_ep_glb_sleep(100);
        return 0;
    }
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "The %s halted!\n", c.core_type);
    c.run = 0;
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DHCSR: 0x%08x\n", c.dcb_dhcsr);
    (void)zor_ep_dbg_arm_m3_is_secure();
    if (c.dcb_dhcsr & S_SLEEP)
        zor_ep_dbg_arm_m3_say(m3_out::plain, false, "%s is sleepping!\n", c.core_type);
    if (c.dcb_dhcsr & S_LOCKUP)
        zor_ep_dbg_arm_m3_say(m3_out::shown, false,
                              "%s is locked up due to an unrecoverable exception!\n", c.core_type);
    (void)zor_ep_dbg_arm_m3_write_debug_halt_mask(C_HALT, C_STEP);

    unsigned int dfsr = 0;
    (void)zor_ep_dbg_arm_m3_rd(DFSR, &dfsr);
    zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DFSR: 0x%08x\n", dfsr);
    const char* why = dfsr & 2    ? "Cortex-M BKPT instruction executed or breakpoint match in FPB!"
                      : dfsr & 4  ? "Cortex-M Data Watchpoint and Trace trap !"
                      : dfsr & 8  ? "Cortex-M Vector catch triggered !"
                      : dfsr & 16 ? "Cortex-M asynchronous exception generated !"
                                  : "No debug exception found (single step ?)!";
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", why);
    c.arm_target_cur = DBG_REASON_DBGRQ;
    c.arm_dbg_state = TARGET_HALTED;
    c.run = 0;

    std::vector<char> buf(STOP_BUF);
    gdb_cmd local{};
    gdb_cmd* req = gdb_dbg != nullptr ? gdb_dbg : &local;
    char* const reply = buf.data() + STOP_AT;
    char* const caller_area = req->send_buf;
    req->send_buf = reply;

    unsigned int watched = 0;
    const BOOL scan = watch_scan(&watched);
    if (!scan) {
        req->send_buf = caller_area;
        return scan;
    }

    char* p = reply;
    if (c.ret_int_or_trap) {
        std::memcpy(p, "T02", 3);
        p += 3;
    } else if (c.arm_target_cur == DBG_REASON_WATCHPOINT) {
        std::memcpy(p, "T05watch:", 9);
        zor_ep_reg2buf(watched, p + 9);
        p[17] = ';';
        p += 18;
    } else {
        std::memcpy(p, "T05", 3);
        p += 3;
    }
    p = put_reg(p, "0f:", read_word(15));
    const unsigned int xpsr = read_word(16);
    p = put_reg(p, "10:", xpsr);
    *p = '\0';
    req->send_len = static_cast<int>(p - reply);

    (void)zor_ep_dbg_arm_m3_exec_reason(xpsr);
    ccr_report();
    if (c.is_armv8_arch) {
        (void)zor_ep_dbg_arm_m3_info_sau();
        (void)zor_ep_dbg_arm_m3_info_mpu();
        if (c.idau_enable) (void)zor_ep_dbg_arm_m3_info_idau();
    }
    int result = 1;
    if (sockfd != 0 && zor_ep_gdb_put_packet(sockfd, reply, req->send_len) == -1) result = -1;
    // The stop buffer goes now: the caller's record gets its own reply area back.
    req->send_buf = caller_area;
    return result;
}

BOOL zor_ep_dbg_arm_m3_exec_reason(unsigned int xpsr)
{
    const zor_ep_conf& c = cur();
    const unsigned int n = xpsr & 0x1FF;
    if (n == 0) return TRUE;
    unsigned int v = 0, v2 = 0;
    BOOL r = zor_ep_dbg_arm_m3_rd(DEMCR, &v);
    r = zor_ep_dbg_arm_m3_rd(SHCSR, &v) && r;
    auto say = [](const char* t) { zor_ep_dbg_arm_m3_say(m3_out::plain, true, "%s", t); };
    switch (n) {
        case 2:
            say("NMI!");
            break;
        case 3:
            say("HardFault!");
            r = zor_ep_dbg_arm_m3_rd(HFSR, &v) && r;
            if (v & (1u << 30)) r = zor_ep_dbg_arm_m3_rd(CFSR, &v2) && r;
            break;
        case 4:
            say("MemManage fault!");
            r = zor_ep_dbg_arm_m3_rd(CFSR, &v) && r;
            r = zor_ep_dbg_arm_m3_rd(MMFAR, &v) && r;
            break;
        case 5:
            say("BusFault!");
            r = zor_ep_dbg_arm_m3_rd(CFSR, &v) && r;
            r = zor_ep_dbg_arm_m3_rd(BFAR, &v) && r;
            break;
        case 6:
            say("UsageFault!");
            r = zor_ep_dbg_arm_m3_rd(CFSR, &v) && r;
            break;
        case 7:
            say("SecureFault!");
            if (!(c.is_armv8_arch && !c.is_secure_mode)) {
                r = zor_ep_dbg_arm_m3_rd(SFSR, &v) && r;
                r = zor_ep_dbg_arm_m3_rd(SFAR, &v) && r;
            }
            break;
        case 11:
            say("SVCall!");
            break;
        case 12:
            say("DebugMonitor!");
            r = zor_ep_dbg_arm_m3_rd(DFSR, &v) && r;
            break;
        case 14:
            say("PendSV!");
            break;
        case 15:
            say("SysTick!");
            break;
        default:
            if (n >= 16)
                zor_ep_dbg_arm_m3_say(m3_out::plain, false, "External interrupt %u!\n", n - 16);
            break;
    }
    return r;
}
