// The 8051 breakpoints on the target and the watcher's rounds.
#include "zor_ep_dbg_r8051_bp.h"

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_bank.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_dbg_r8051_regs.h"
#include "zor_ep_global.h"

unsigned char hardBpCurrentUsed = 0;

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

unsigned int clk()
{
    return cur().r8051_clkperen;
}

struct addr_text {
    char t[24];
    explicit addr_text(unsigned int adr) { zor_ep_8051_addr_text(adr, t, sizeof t); }
};

// Console text when prompt_mes_show is set, the log text when the slot logs (both formats take
// the address text).
#define SAY(console, log, adr)                                                         \
    do {                                                                               \
        const addr_text a_(adr);                                                       \
        if (cur().prompt_mes_show)                                                     \
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, console, a_.t); \
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, log, a_.t);         \
    } while (0)

// The bank tag of a banked offset: the address's own, else the cached register's.
unsigned int bank_of(unsigned int adr, unsigned int reg)
{
    unsigned int bank = (adr >> 16) & 0xFF;
    if (bank == 0) bank = (reg + 0x80) & 0xFF;
    return bank != 0 ? (bank - 0x80) & 0xFF : 0;
}

// The extended code address the trap byte is moved at: the entry's own address, with the cached
// code bank for an untagged banked offset. (The comparator address of logic2phys carries no
// space and names banks from 2 up by an offset outside the window, so it cannot address memory.)
unsigned int trap_addr(unsigned int adr)
{
    const unsigned int off = adr & 0xFFFF;
    if (off < 0x8000) return 0xFF000000u | off;
    unsigned int tag = (adr >> 16) & 0xFF;
    if (tag == 0) tag = (REG51.pagesel + 0x80u) & 0xFF;
    return 0xFF000000u | (tag << 16) | off;
}

void wr(unsigned int reg, unsigned int value, unsigned int len)
{
    (void)zor_ep_probe_r8051xc2_NRR_read_write(static_cast<unsigned char>(reg), value, len, 0);
}

const zor_r8051_bp_hooks kDirect{SetClrBp, SetClrBp_SBp};
const zor_r8051_bp_hooks* g_hooks = &kDirect;

// The next comparator for a hardware entry; false with the message when none is left.
bool take_comparator(AG_Bps* b)
{
    if (hardBpCurrentUsed >= hardBpSupport) {
        zor_ep_glb_printf("No more hardware breakpoints for %s (%d totally supported)\n",
                          addr_text(b->Adr).t, static_cast<int>(hardBpSupport));
        return false;
    }
    b->hardbpOccupied = static_cast<unsigned char>(hardBpCurrentUsed * 5);
    ++hardBpCurrentUsed;
    return true;
}

AG_Bps* code_entry(unsigned int adr)
{
    for (AG_Bps* b = pBhead; b != nullptr; b = b->next)
        if (b->enabled && b->type == 0 && b->Adr == adr) return b;
    return nullptr;
}

void step(void)
{
    (void)zor_ep_dbg_8051_s(nullptr, INVALID_SOCKET);
}

}  // namespace

unsigned int logic2phys(unsigned int adr)
{
    if ((adr >> 24) != 0xFF) return adr;
    const unsigned int off = adr & 0xFFFF;
    if (off < 0x8000) return off;
    return bank_of(adr, REG51.pagesel) * 0x8000u + (off & 0x7FFF);
}

unsigned int d_logic2phys(unsigned int adr)
{
    const unsigned int space = adr >> 24;
    if (space != 0x01 && space != 0xFF) return adr;
    const unsigned int off = adr & 0xFFFF;
    if (off < 0x8000) return (space << 24) | off;
    return (space << 24) | (bank_of(adr, REG51.d_pagesel) << 15) | (off & 0x7FFF);
}

unsigned int zor_r8051_access_control(unsigned int phys, unsigned int acc)
{
    const unsigned int pick = acc == 1 ? 0 : acc == 2 ? 1 : 2;
    switch (phys >> 24) {
        case 0x01: {
            static constexpr unsigned int v[] = {2, 1, 3};
            return v[pick];
        }
        case 0xF0:
        case 0xF3: {
            static constexpr unsigned int v[] = {18, 17, 19};
            return v[pick];
        }
        case 0xFF: {
            static constexpr unsigned int v[] = {6, 5, 7};
            return v[pick];
        }
        default:
            return 0;
    }
}

BOOL SetClrBp(BOOL set, AG_Bps* b)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int g = b->hardbpOccupied;
    if (b->type != 0 && b->type != 2) return 1;
    if (!set) {
        wr(74 + g, 0, 8);
        wr(72 + g, 0, 23);
        wr(73 + g, 0, 23);
        wr(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_HALT, 11);
        zor_ep_glb_printf(b->type == 0 ? "Clear hardware breakpoint at address %s \n"
                                       : "Clear hardware access breakpoint at address %s \n",
                          addr_text(b->Adr).t);
        return 1;
    }
    if (b->type == 0) {
        const unsigned int p = logic2phys(b->Adr);
        wr(71 + g, 0, 8);
        wr(72 + g, p, 23);
        wr(73 + g, p, 23);
        wr(74 + g, 7, 8);
        SAY("Set hardware breakpoint at address %s \n",
            "Set hardware breakpoint at address  %s  \n", b->Adr);
        return 1;
    }
    const unsigned int p = d_logic2phys(b->Adr);
    const unsigned int size = b->tsize != 0 ? b->tsize : 1;
    wr(71 + g, 0, 8);
    wr(72 + g, p, 23);
    wr(73 + g, p + size - 1, 23);
    wr(74 + g, zor_r8051_access_control(p, b->acc), 8);
    SAY("Set hardware access breakpoint at address %s \n",
        "Set hardware access breakpoint at address %s \n", b->Adr);
    return 1;
}

BOOL SetClrBp_SBp(BOOL set, AG_Bps* b)
{
    const unsigned int at = trap_addr(b->Adr);
    const addr_text a(b->Adr);
    if (set) {
        unsigned char old = 0;
        if (!zor_r8051_mem_read(at, &old, 1)) return 0;
        const unsigned char trap = ZOR_R8051_TRAP;
        if (!zor_r8051_mem_write(at, &trap, 1)) return 0;
        b->OriginalInstruction = old;
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                        "Set software breakpoint at address %s \n", a.t);
        if (cur().prompt_mes_show)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                            "Set software breakpoint at address %s \n", a.t);
        return 1;
    }
    if (!zor_r8051_mem_write(at, &b->OriginalInstruction, 1)) return 0;
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "Clear software breakpoint at address %s \n", a.t);
    if (cur().prompt_mes_show)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                        "Clear software breakpoint at address %s \n", a.t);
    return 1;
}

void Set_SBp(unsigned int adr)
{
    const unsigned char trap = ZOR_R8051_TRAP;
    (void)zor_r8051_mem_write(trap_addr(adr), &trap, 1);
}

BOOL Rest_SBp(unsigned int adr)
{
    for (const AG_Bps* b = pBhead; b != nullptr; b = b->next)
        if (b->Adr == adr) {
            (void)zor_r8051_mem_write(trap_addr(adr), &b->OriginalInstruction, 1);
            return 0;
        }
    return 1;
}

void zor_r8051_set_bp_hooks(const zor_r8051_bp_hooks* hooks)
{
    g_hooks = hooks != nullptr ? hooks : &kDirect;
}

BOOL SaCBreaks(BOOL set, unsigned int unused)
{
    (void)unused;
    hardBpCurrentUsed = 0;
    for (AG_Bps* b = pBhead; b != nullptr; b = b->next) {
        if (!b->enabled) continue;
        if (b->type == 1 || b->type == 2) {
            if (b->soft) {
                zor_ep_glb_puts(b->type == 1 ? "Software breakpoint for condition is not supported."
                                             : "Software breakpoint for watch is not supported.");
                return 0;
            }
            if (!set)
                (void)g_hooks->set_clr(0, b);
            else if (take_comparator(b))
                (void)g_hooks->set_clr(1, b);
        } else if (b->type == 0 && b->soft) {
            (void)g_hooks->set_clr_soft(set, b);
        } else if (b->type == 0) {
            if (set) {
                if (take_comparator(b)) (void)g_hooks->set_clr(1, b);
            } else if (hardBpCurrentUsed < hardBpSupport) {
                ++hardBpCurrentUsed;
                (void)g_hooks->set_clr(0, b);
            }
        }
    }
    return 1;
}

unsigned int IsBreak(unsigned int adr)
{
    const AG_Bps* b = code_entry(adr);
    return b == nullptr ? 2u : (b->soft ? 1u : 0u);
}

unsigned int BrkWalk(unsigned int adr)
{
    AG_Bps* b = code_entry(adr);
    if (b == nullptr) return 2;
    if (b->rcount == 1) {
        if (b->cmd == nullptr) return 1;
        b->cmd = nullptr;
        return 0;
    }
    --b->rcount;
    return 0;
}

// ---- the watcher ------------------------------------------------------------------------------

namespace {

unsigned int pc_now(void)
{
    bankinfo_s info{};
    (void)zor_r8051xc2_bankinfo(&info);
    return info.nPC;
}

// Off a breakpoint at the PC: a comparator's by halting and one step, a trap's by putting the
// code byte back for the step (`replant`: and the trap again after it).
void step_off(unsigned int pc, unsigned int kind, bool replant)
{
    if (kind == 0) {
        zor_ep_probe_r8051xc2_enable_NRR();
        wr(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_HALT, 11);
        step();
    } else if (kind == 1) {
        // The entry's code byte is only known once its trap was planted: a trap that is not
        // there (a breakpoint set at the PC after the core stopped) leaves the code as it is.
        unsigned char now = 0;
        const bool planted = zor_r8051_mem_read(trap_addr(pc), &now, 1) && now == ZOR_R8051_TRAP;
        if (planted) (void)Rest_SBp(pc);
        step();
        if (planted && replant) Set_SBp(pc);
    }
}

}  // namespace

namespace {

// Whether the debug unit still holds a hit of the last run (the trap, or a comparator's).
bool hit_held(void)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    if (zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 11, 1) & 0x400) return true;
    for (unsigned int k = 0; k < hardBpSupport; ++k)
        if (zor_ep_probe_r8051xc2_NRR_read_write(static_cast<unsigned char>(74 + 5 * k), 0, 4, 1) &
            0x08)
            return true;
    return false;
}

}  // namespace

void zor_ep_probe_r8051xc2_bp_start(const int* start)
{
    const unsigned int pc = pc_now();
    const unsigned int kind = IsBreak(pc);
    // A hit the core stopped on stays held until a step; with its breakpoint gone from the list
    // it would be taken for a new stop at once, so the core steps off it all the same.
    step_off(pc, kind == 2 && hit_held() ? 0 : kind, false);
    (void)SaCBreaks(1, static_cast<unsigned int>(start != nullptr ? *start : 0));
}

int zor_ep_probe_r8051xc2_bp_reached(const int* start)
{
    (void)start;
    (void)zor_ep_dbg_8051_c(nullptr);
    zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int ctrl = zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 11, 1);
    const bool halted = (ctrl & ZOR_R8051_CTRL_HALTED) == ZOR_R8051_CTRL_HALTED;
    // The trap is the debug unit's, not a comparator's: looked at once a round, with or
    // without comparators.
    bool hit = halted && (ctrl & 0x400) != 0;
    for (unsigned int k = 0; k < hardBpSupport && !hit; ++k) {
        const unsigned int v =
            zor_ep_probe_r8051xc2_NRR_read_write(static_cast<unsigned char>(74 + 5 * k), 0, 4, 1);
        hit = halted && (v & 0x08) != 0;
    }
    if (!hit) return 0;
    const unsigned int pc = pc_now();
    const unsigned int kind = IsBreak(pc);
    if (BrkWalk(pc) == 0) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s", "...");
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "\n");
        step_off(pc, kind, true);
        return 2;
    }
    if (kind == 1)
        SAY("\nTarget stopped at software breakpoint %s \n\n",
            "Target stopped at software breakpoint %s \n", pc);
    else if (kind == 0)
        SAY("\nTarget stopped at hardware breakpoint %s \n\n",
            "Target stopped at hardware breakpoint %s \n", pc);
    else
        SAY("\nWatchpoint: Target stopped at %s \n\n", "Watchpoint: Target stopped at %s \n", pc);
    zor_ep_r8051xc2_GetRegs(&REG51);
    return 1;
}

void zor_ep_probe_r8051xc2_bp_end(const int* start)
{
    cur().run = 0;
    (void)SaCBreaks(0, static_cast<unsigned int>(start != nullptr ? *start : 0));
    if (cur().prompt_mes_show)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Exit breakpoint polling...");
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Exit breakpoint polling...\n");
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n%s", cur().prompt);
}
