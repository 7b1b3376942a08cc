// The RISC-V stop poll: notices that the selected hart entered Debug Mode, reports why on the
// console and sends GDB the stop reply ("T02" after a break-in, "T05watch:" with the watched
// address after a load/store trigger, else "T05"), with the pc from the register cache.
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

namespace {

// The address of an address/data match trigger that hit, by its match field; false for the
// reserved values (no address).
bool decode_match(unsigned int tdata1, unsigned int* hb_addr)
{
    const unsigned int match = (tdata1 >> 7) & 0xFu;
    if (match > 5) return false;
    unsigned int t2 = 0;
    (void)zor_ep_dbg_riscv_read_reg(RISCV_TDATA2, 1, &t2);
    switch (match) {
        case 0:
            *hb_addr = t2;
            zor_ep_glb_printf("address = 0x%08x!\n", t2);
            break;
        case 1: {
            unsigned int n = 0;
            while (n < 31 && ((t2 >> n) & 1u)) ++n;
            const unsigned int low = n >= 31 ? 0xFFFFFFFFu : (2u << n) - 1u;
            *hb_addr = t2 & ~low;
            zor_ep_glb_printf("address range:0x%08x ~ 0x%08x!\n", *hb_addr, *hb_addr | low);
            break;
        }
        case 2:
            *hb_addr = t2;
            zor_ep_glb_printf("address range: >= 0x%08x!\n", t2);
            break;
        case 3:
            *hb_addr = t2;
            zor_ep_glb_printf("address range: < 0x%08x!\n", t2);
            break;
        case 4:
            *hb_addr = t2 & 0xFFFFu;
            zor_ep_glb_printf("address Lower range: 0x%08x ~ 0x%08x!\n", t2, t2 | ~(t2 >> 16));
            break;
        default:
            *hb_addr = (t2 & 0xFFFFu) << 16;
            zor_ep_glb_printf("address Upper range: 0x%08x ~ 0x%08x!\n", t2, t2 | ~(t2 & ~0xFFFFu));
            break;
    }
    return true;
}

}  // namespace

BOOL zor_ep_dbg_riscv_trigger_find_reason(unsigned int* trig_num, unsigned int* hb_addr)
{
    const zor_ep_conf& c = zor_ep_cur();
    const unsigned int n =
        c.instr_addr_bp_chs > RISCV_TRIGGER_MAX ? RISCV_TRIGGER_MAX : c.instr_addr_bp_chs;
    for (unsigned int i = 0; i < n; ++i) {
        unsigned int sel = i, t1 = 0;
        (void)zor_ep_dbg_riscv_write_reg(RISCV_TSELECT, 1, &sel);
        (void)zor_ep_dbg_riscv_read_reg(RISCV_TDATA1, 1, &t1);
        const unsigned int type = t1 >> 28;
        if (type == 2 && (t1 & (1u << 20))) {
            *trig_num = i;
            zor_ep_glb_printf("Trigger Module %d Hit! An address/data match trigger,", i);
            zor_ep_glb_printf((t1 & (1u << 18)) ? "after  " : "before ");
            if (t1 & 0x4u) {
                zor_ep_glb_printf("execution, ");
                (void)decode_match(t1, hb_addr);
                return 1;
            }
            if (t1 & 0x3u) zor_ep_glb_printf("access     , ");
            if (t1 & 0x1u)
                zor_ep_glb_printf("load     , ");
            else if (t1 & 0x2u)
                zor_ep_glb_printf("store    , ");
            // A reserved match value decodes no address: the stop is no data-watch stop then.
            if (!decode_match(t1, hb_addr)) {
                zor_ep_glb_printf("\n");
                return 1;
            }
            return 0;
        }
        const char* what = nullptr;
        if (type == 3 && (t1 & (1u << 24)))
            what = "An instruction count trigger!";
        else if (type == 4 && (t1 & (1u << 26)))
            what = "An interrupt trigger!";
        else if (type == 5 && (t1 & (1u << 26)))
            what = "An exception trigger!";
        if (what != nullptr) {
            *trig_num = i;
            *hb_addr = 0;
            zor_ep_glb_printf("Trigger Module %d Hit! %s\n", i, what);
            return 1;
        }
    }
    *trig_num = 255;
    return 1;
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
    const unsigned int cause = (dcsr >> 6) & 7u;
    zor_ep_glb_puts(cause_text[cause]);
    c.hart_prv = static_cast<unsigned char>(dcsr & 3u);
    zor_ep_dbg_riscv_print_prv(dcsr);
    unsigned int regs[RISCV_CACHE_USED] = {};
    (void)zor_ep_dbg_riscv_read_gen_regs(regs);
    unsigned int trig = 255, hb_addr = 0;
    BOOL reason = 0;
    if (cause == 2) reason = zor_ep_dbg_riscv_trigger_find_reason(&trig, &hb_addr);
    c.run = 0;
    // Only a trigger that was found and decoded a load/store address makes a data-watch stop;
    // a trigger stop without one is reported with the pc alone.
    const bool watch = cause == 2 && trig != 255 && reason == 0;
    char text[64];
    const int n =
        zor_ep_dbg_riscv_stop_reply(text, c.ret_int_or_trap, watch, hb_addr, regs[RISCV_CACHE_PC]);
    bool send = step == nullptr || *step == 0;
    if (step != nullptr && *step == 1 && watch && !c.ret_int_or_trap) {
        send = true;
        *step = 2;
    }
    if (send && zor_ep_gdb_put_packet(sockfd, text, n) != 1) return -1;
    return 1;
}
