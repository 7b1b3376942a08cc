// Run control of a MIPS-family core: break-in, continue, step, "vCont", detach, the exceptions
// that come together with a debug exception on older EJTAG cores and the resume address they
// lead to, the Debug-register check after memory operations, the polling of the other TAPs and
// the single-step and offline state of thread contexts.
#include <cctype>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_tap.h"

namespace {

constexpr unsigned int kMips34k = 0x4034;
constexpr int kEjtag25 = 0x20000000;
constexpr unsigned int kDebugSst = 1u << 8;
constexpr unsigned int kStatusBev = 1u << 22;
constexpr unsigned int kConfig3Veic = 1u << 6, kConfig3Vint = 1u << 5;
// Resume addresses of the exceptions a debug exception hid.
constexpr unsigned int kUtlbBev = 0xBFC00100u, kUtlb = 0x80000000u, kReset = 0xBFC00000u;
constexpr unsigned int kGenBev = 0xBFC00180u, kGen = 0x80000080u;
constexpr unsigned int kIntBev = 0xBFC00200u, kInt = 0x80000000u;
constexpr unsigned int kEbaseMask = 0xBFFFF000u, kVectorOffset = 0x200u;
constexpr unsigned int kPowerOffPauseMs = 1000;
constexpr unsigned int kOtherTapPollMs = 3;

zor_ep_conf& cur()
{
    return config[acc_num];
}

BOOL tck_off(gdb_cmd* req)
{
    if (config[0].tck_enable) return 0;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

void show(const char* text)
{
    if (cur().dbg_mes_show) zor_ep_glb_puts(text);
}
void show_logged(const char* text)
{
    zor_ep_glb_show(cur().dbg_mes_show, text);
}

void set_vpe_running(zor_ep_conf& c)
{
    if (c.cpu_type != kMips34k) return;
    if (static_cast<int>(c.acc_tap_num) == c.base_tc_tap)
        c.vpe_status[0] = 3;
    else
        c.vpe_status[1] = 3;
}

// A "c" or "s" with an address: it becomes the resume address. 0 (reply "E01") on bad syntax.
bool take_resume_address(gdb_cmd* req)
{
    if (req->rec_len <= 1) return true;
    // "c" and "s" carry the address alone, hex digits to the end of the packet; a 64-bit one
    // must be a sign-extended 32-bit address.
    unsigned long long addr = 0;
    bool ok = req->rec_len <= 1 + 16;
    for (int i = 1; ok && i < req->rec_len; ++i) {
        const int d = zor_ep_from_hex(req->rec_buf[i]);
        ok = d != ZOR_EP_NOT_HEX;
        addr = (addr << 4) | static_cast<unsigned int>(d & 0xF);
    }
    ok = ok && ((addr >> 32) == 0 || (addr >> 32) == 0xFFFFFFFFull);
    if (!ok) {
        show_logged("unsupported address or length access!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return false;
    }
    cur().depc_buf = static_cast<unsigned int>(addr);
    return true;
}

// The core leaves debug mode: it runs until the poll reports its next stop, and what was kept
// of the last stop (its register text, a stop not yet reported) no longer holds.
void resumed(zor_ep_conf& c)
{
    c.run = 1;
    c.tc_num_g_bufed = 0;
    c.mips_stop_kept = 0;
    c.mips_fileio_call = 0;
}

bool core_named(const char* name, const char* const* list, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char* a = name;
        const char* b = list[i];
        while (*a && *b &&
               std::tolower(static_cast<unsigned char>(*a)) ==
                   std::tolower(static_cast<unsigned char>(*b))) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0') return true;
    }
    return false;
}

void select_slot(int slot)
{
    acc_num = slot;
    (void)zor_ep_probe_tap_set_mode();
    (void)zor_ep_probe_tap_sel(static_cast<int>(config[slot].acc_tap_num) - 1);
}

// Commands 44 and 43: the flags of every TC, the own TC cleared, then the command.
BOOL tc_state(bool* flags, int tc, BOOL on, unsigned int option, unsigned int cmd)
{
    zor_ep_conf& c = cur();
    for (int i = 0; i < ZOR_EP_MIPS_ALL_TCS; ++i) flags[i] = on != 0;
    if (c.current_tc_num >= 0 && c.current_tc_num < ZOR_EP_MIPS_ALL_TCS)
        flags[c.current_tc_num] = false;
    (void)zor_ep_probe_write(ZOR_EP_PMEM_OPTION_WORD, option);
    const zor_ep_mips_word addr = {ZOR_EP_PMEM_ADDR_WORD, static_cast<unsigned int>(tc)};
    return zor_ep_dbg_mips_command(cmd, ZOR_EP_MIPS_CMD_TC_CHANGE, 0, &addr, 1) ==
           ZOR_EP_MIPS_ANSWERED;
}

}  // namespace

// ---- break-in ---------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_3(gdb_cmd* req)
{
    // An interrupt that comes after the stop was reported (it crossed a stop reply on its way)
    // gets no reply: a second stop reply would reach a client that waits for none, which takes
    // it for the reply of its next request. It is kept for the next resume instead (the driver
    // core's).
    if (req->rec_len == 1 && !cur().run) {
        cur().break_in_queued = 1;
        req->send_len = -1;
        return 1;
    }
    if (tck_off(req)) return 1;
    if (req->rec_len == 1) {
        // The answer to an interrupt is the stop reply, which the poll sends once the core
        // has stopped: nothing now.
        req->send_len = -1;
        return zor_ep_dbg_mips_3_core();
    }
    req->send_len = 0;
    show_logged("received a error packet for stop !");
    return 1;
}

BOOL zor_ep_dbg_mips_3_core(void)
{
    zor_ep_conf& c = cur();
    // A sleeping or powered-off core is woken first (bounded; it reloads the handler).
    if (c.power_off_check && !zor_ep_dbg_mips_wake_core()) return 0;
    (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_SAVE_REGS,
                                ZOR_EP_PMEM_DONE_WORD, 0);
    cur().ret_int_or_trap = 1;
    return zor_ep_probe_mips_2debug(0);
}

// ---- resume -----------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_c_core(void)
{
    zor_ep_conf& c = cur();
    c.dreg &= ~kDebugSst;
    const unsigned int depc = zor_ep_dbg_mips_set_depc2excp_handle_address();
    resumed(c);
    (void)zor_ep_dbg_mips_resume_block(zor_ep_dbg_mips_resume_dcr(0), c.dreg, depc,
                                       ZOR_EP_MIPS_CMD_CONTINUE);
    if (c.power_off_check) {
        zor_ep_glb_sleep(kPowerOffPauseMs);
        zor_ep_probe_mips_polling_disa();
    }
    set_vpe_running(cur());
    return 1;
}

BOOL zor_ep_dbg_mips_c(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    if (!take_resume_address(req)) return 1;
    if (!zor_ep_dbg_m34k_chg_tc_auto()) {
        // The core stays stopped: no stop reply would ever come.
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    req->send_len = -1;
    return zor_ep_dbg_mips_c_core();
}

BOOL zor_ep_dbg_mips_s(gdb_cmd* req, SOCKET sockfd)
{
    (void)sockfd;
    if (tck_off(req)) return 1;
    if (!take_resume_address(req)) return 1;
    if (!zor_ep_dbg_m34k_chg_tc_auto()) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    req->send_len = -1;
    zor_ep_conf& c = cur();
    c.dreg |= kDebugSst;
    const unsigned int depc = zor_ep_dbg_mips_set_depc2excp_handle_address();
    // A step is over before the next request reaches the core: the slot is not marked as
    // running (the console steps and goes on at once), only what the stop kept is dropped.
    const BOOL run = c.run;
    resumed(c);
    c.run = run;
    zor_ep_probe_mips_polling_disa();
    (void)zor_ep_dbg_mips_resume_block(zor_ep_dbg_mips_resume_dcr(0), c.dreg, depc,
                                       ZOR_EP_MIPS_CMD_STEP);
    zor_ep_probe_mips_polling_en();
    set_vpe_running(cur());
    return 1;
}

BOOL zor_ep_dbg_mips_v(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    static const char kStep[] = "cont;s";
    const int n = static_cast<int>(sizeof kStep) - 1;
    bool step = req->rec_len - 1 == n;
    for (int i = 0; step && i < n; ++i)
        step = std::tolower(static_cast<unsigned char>(req->rec_buf[1 + i])) == kStep[i];
    if (!step) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
        return 1;
    }
    req->rec_buf[0] = 's';
    req->rec_buf[1] = '\0';
    req->rec_len = 1;
    return zor_ep_dbg_mips_s(req, INVALID_SOCKET);
}

BOOL zor_ep_dbg_mips_up_d(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    zor_ep_conf& c = cur();
    resumed(c);
    (void)zor_ep_dbg_mips_resume_block(zor_ep_dbg_mips_resume_dcr(1), c.dreg, c.depc_buf,
                                       ZOR_EP_MIPS_CMD_DRET);
    zor_ep_probe_mips_polling_disa();
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

// ---- exceptions at a stop ---------------------------------------------------------------------

BOOL zor_ep_dbg_mips_handle_exception_in_debug_mode(void)
{
    zor_ep_conf& c = cur();
    const unsigned int d = c.dreg;
    if (c.ejtag_ver <= kEjtag25) {
        if (d & (1u << 11))
            show("TLB Exception occured while the debug exception handler is running !");
        if (d & (1u << 10))
            show("BUS Error Exception occured while the debug exception handler is running !");
        if (d & (1u << 12)) {
            show(
                "Other Exception(other than Reset/NMI/TLB/UTLB raised at the same time as a "
                "Debug Exception !");
            c.excp_set_depc = EXCEPTION_OES;
        }
        if (d & (1u << 14)) {
            show("Non Maskable Interrupt has occurred at the same time as a Debug Exception !");
            c.excp_set_depc = EXCEPTION_NIS;
        }
        if (d & (1u << 13)) {
            show("UTLB Exception occured at the same time as Debug Exception!");
            c.excp_set_depc = EXCEPTION_UMS;
        }
        return 1;
    }
    const unsigned int code = (d >> 10) & 0x1F;
    const unsigned int exc = (c.c0_cause >> 2) & 0x1F;
    if (c.dbg_mes_show) {
        if (code != 0)
            zor_ep_glb_printf("DExcCode = %d, EJTAG Ver> 2.5; \n", static_cast<int>(code));
        else if (((c.c0_cause >> 28) & 3) != 0 || exc > 3)
            zor_ep_glb_printf("DExcCode = %d (interrupt), EJTAG Ver> 2.5; \n", 0);
    }
    c.excp_set_depc = EXCEPTION_NONE;
    return 1;
}

unsigned int zor_ep_dbg_mips_set_depc2excp_handle_address(void)
{
    zor_ep_conf& c = cur();
    const exception_status_dbg e = c.excp_set_depc;
    c.excp_set_depc = EXCEPTION_NONE;
    const bool bev = (c.c0_sr & kStatusBev) != 0;
    switch (e) {
        case EXCEPTION_UMS:
            return bev ? kUtlbBev : kUtlb;
        case EXCEPTION_NIS:
            return kReset;
        case EXCEPTION_OES:
            break;
        default:
            return c.depc_buf;
    }
    const unsigned int cause = c.c0_cause;
    const bool ce = ((cause >> 28) & 3) != 0;
    const bool low_code = (cause & 0x3C) <= 12;  // exception codes 0-3
    const unsigned int ip = (cause >> 8) & 0xFF;
    const int pending = zor_ep_glb_int_check(ip, (c.c0_sr >> 8) & 0xFF, 8);
    if (zor_ep_dbg_cpu_in_house(c.cpu_type)) {
        const bool nothing = pending == -1 || ip == 0;
        if (!ce && nothing && low_code) {
            if (!zor_ep_dbg_cpu_has_dravo_cp0(c.cpu_type)) return c.depc_buf;
            const unsigned int ec = (c.dvcp0_ecause >> 16) & 0xFF;
            const unsigned int es = (c.dvcp0_estatus >> 16) & 0xFF;
            for (int bit = 7; bit >= 0; --bit)
                if ((ec >> bit & 1) && !(es >> bit & 1))
                    return c.dvcp0_intvec + 8u * static_cast<unsigned int>(bit);
            return c.depc_buf;
        }
        return bev ? kGenBev : kGen;
    }
    const bool veic = (c.c0_config3 & kConfig3Veic) != 0;
    const int ripl = static_cast<int>((cause >> 10) & 0x3F);
    const int irq = veic ? ripl : pending;
    if (!ce && (irq == -1 || ip == 0) && low_code) return c.depc_buf;
    if (bev) return kIntBev;
    if (((c.c0_config >> 10) & 7) == 0) return kInt;
    unsigned int spacing = 0;
    switch ((c.c0_intctl >> 5) & 0x1F) {
        case 1:
            spacing = 0x20;
            break;
        case 2:
            spacing = 0x40;
            break;
        case 4:
            spacing = 0x80;
            break;
        case 8:
            spacing = 0x100;
            break;
        case 16:
            spacing = 0x200;
            break;
        default:
            break;
    }
    const unsigned int base = c.c0_ebase & kEbaseMask;
    if (irq == -1) {
        show("Error!!!Probe don't know how to set PC to vector interrupt address ! ");
        show(
            "The error is because the debug exception occurred at the same time with the "
            "interrupt!");
        show("And the probe can't find the vector interrupt number!");
        return c.depc_buf;
    }
    if (!(c.c0_config3 & kConfig3Vint)) show("Vector interrupt isn't implemented , error!");
    // Vectored interrupts start 0x200 above the exception base; the vector is the controller's
    // RIPL with an external controller, else the interrupt found pending.
    return base + kVectorOffset + static_cast<unsigned int>(irq) * spacing;
}

void zor_ep_dbg_mips_updata_depc(void) {}

BOOL zor_ep_dbg_mips_chk_dreg_err(void)
{
    zor_ep_conf& c = cur();
    const bool mips = zor_ep_dbg_cpu_is_mips(c.cpu_type);
    if (mips && c.ejtag_ver < kEjtag25) return 1;
    unsigned int d = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_DEBUG_WORD, &d);
    c.dreg = d;
    auto report = [&](const char* text) {
        zor_ep_glb_printf(" CP0 Debug Register = 0x%x\n", c.dreg);
        zor_ep_glb_puts(text);
    };
    if (mips) {
        struct bit_text {
            unsigned int bit;
            const char* text;
        };
        static const bit_text kBits[] = {
            {24,
             "BUS Error exception from an instruction fetch occured at the same time as "
             "Debug Exception!"},
            {23,
             "Machine Check exception from an instruction fetch occured at the same time as "
             "Debug Exception!"},
            {22,
             "Cache Error exception from an instruction fetch occured at the same time as "
             "Debug Exception!"},
            {21, "Data Access Bus exception occured at the same time as Debug Exception!"},
            {19,
             "Debug Data Break Store Imprecise exception from an instruction fetch occured "
             "at the same time as Debug Exception!"},
            {18,
             "Debug Data Break Load Imprecise exception from an instruction fetch occured "
             "at the same time as Debug Exception!"},
        };
        for (const bit_text& b : kBits)
            if (d & (1u << b.bit)) {
                report(b.text);
                return 0;
            }
        return 1;
    }
    if (!c.dbg_mes_show) return 1;
    BOOL ok = 1;
    if (c.ejtag_ver <= kEjtag25) {
        if (d & (1u << 11)) {
            report("TLB Exception occured while the debug exception handler is running !");
            ok = 0;
        }
        if (d & (1u << 10)) {
            report("BUS Error Exception occured while the debug exception handler is running !");
            c.dreg &= ~(1u << 10);
            ok = 0;
        }
        if (d & (1u << 12)) {
            report(
                "Other Exception(other than Reset/NMI/TLB/UTLB raised at the same time as a "
                "Debug Exception !");
            ok = 0;
        }
        if (d & (1u << 13)) {
            report("UTLB Exception occured at the same time as Debug Exception!");
            ok = 0;
        }
        return ok;
    }
    const unsigned int code = (d >> 10) & 0x1F;
    if (code != 0) {
        zor_ep_glb_printf(" CP0 Debug Register = 0x%x\n", c.dreg);
        zor_ep_glb_printf("DExcCode = %d, EJTAG Ver> 2.5; \n", static_cast<int>(code));
        return 0;
    }
    return 1;
}

// ---- other TAPs -------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_all_tap_polling(void)
{
    static const char* const kMulti[] = {"ZOR9591",    "QV9591",  "9591",      "ZOR9491",
                                         "QV9491",     "9491",    "MIPS1074K", "MIPS1074KF",
                                         "MIPS1074KC", "MIPS1074"};
    const int own = acc_num;
    if (!core_named(config[own].core_type, kMulti, sizeof kMulti / sizeof kMulti[0])) return 1;
    zor_ep_probe_mips_polling_disa();
    for (int s = 0; s < 4; ++s) {
        const zor_ep_conf& o = config[s];
        if (s == own || o.core_type[0] == '\0' || !o.is_mips ||
            std::strcmp(o.core_type, "Undefined Core") == 0)
            continue;
        select_slot(s);
        zor_ep_probe_mips_polling_en();
        zor_ep_glb_sleep(kOtherTapPollMs);
        zor_ep_probe_mips_polling_disa();
    }
    select_slot(own);
    zor_ep_probe_mips_polling_en();
    return 1;
}

BOOL zor_ep_dbg_mips_tap_sel_poll_en(int tap)
{
    (void)zor_ep_probe_tap_sel(tap);
    zor_ep_probe_mips_polling_en();
    return 1;
}

// ---- thread-context run state -------------------------------------------------------------------

BOOL zor_ep_dbg_mips_set_singlestep_all(int tc, BOOL on)
{
    return tc_state(cur().mips_tc_sst_status, tc, on, on ? 1u : 0u, ZOR_EP_MIPS_CMD_TC_SINGLESTEP);
}

BOOL zor_ep_dbg_mips_set_offline_all(int tc, BOOL on)
{
    // Option 0 takes the TCs offline, 1 brings them back.
    return tc_state(cur().mips_tc_offline_status, tc, on, on ? 0u : 1u, ZOR_EP_MIPS_CMD_TC_OFFLINE);
}
