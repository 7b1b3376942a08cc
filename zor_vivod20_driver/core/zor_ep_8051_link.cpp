// The console's and the 8051 back-end's shared pieces (see the header).
#include "zor_ep_8051_link.h"

#include <cstdio>

#include "zor_ep_global.h"

namespace {

const zor_ep_parse_8051_ops kNone{};
const zor_ep_parse_8051_ops* g_ops = &kNone;

BOOL show_on(void)
{
    return config[zor_ep_glb_cur_slot()].prompt_mes_show;
}

}  // namespace

zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void)
{
    static zor_ep_parse_8051_bank_regs regs{};
    return regs;
}

void zor_ep_parse_8051_install(const zor_ep_parse_8051_ops* ops)
{
    g_ops = ops != nullptr ? ops : &kNone;
}

const zor_ep_parse_8051_ops& zor_ep_parse_8051(void)
{
    return *g_ops;
}

void zor_ep_8051_addr_text(unsigned int adr, char* out, size_t size)
{
    const unsigned int space = adr >> 24, offset = adr & 0xFFFFu;
    if (space != 0xFF && space != 0x01)
        std::snprintf(out, size, "0x%02X", adr & 0xFFu);
    else if (offset >= 0x8000)
        std::snprintf(out, size, "B%02X:0x%04X", (((adr >> 16) & 0xFFu) - 0x80u) & 0xFFu, offset);
    else
        std::snprintf(out, size, "C:0x%04X", offset);
}

// ---- breakpoint list ------------------------------------------------------------------------

AG_Bps* pBhead = nullptr;
unsigned char hardBpSupport = 0;

namespace {

struct addr_text {
    char t[24];
    explicit addr_text(unsigned int adr) { zor_ep_8051_addr_text(adr, t, sizeof t); }
};

void unlink_free(AG_Bps** head, AG_Bps* gone)
{
    if (gone->prev != nullptr)
        gone->prev->next = gone->next;
    else
        *head = gone->next;
    if (gone->next != nullptr) gone->next->prev = gone->prev;
    delete gone;
}

void say_cleared(const AG_Bps* b)
{
    if (!show_on()) return;
    const addr_text a(b->Adr);
    if (b->soft)
        zor_ep_glb_printf("Software Breakpoint at address %s cleared.\n", a.t);
    else if (b->type == 0)
        zor_ep_glb_printf("Hardware Breakpoint at address %s cleared.\n", a.t);
    else if (b->type == 1)
        zor_ep_glb_printf("Conditional breakpoint at address %s cleared.\n", a.t);
    else if (b->type == 2 && b->acc == 1)
        zor_ep_glb_printf("Read watchpoint at address %s cleared.\n", a.t);
    else if (b->type == 2 && b->acc == 2)
        zor_ep_glb_printf("Write watchpoint at address %s cleared.\n", a.t);
}

}  // namespace

BOOL zor_ep_link_8051_bp_create_nod(AG_Bps** head, const AG_Bps* rec)
{
    AG_Bps* tail = nullptr;
    for (AG_Bps* b = *head; b != nullptr; b = b->next) {
        if (b->Adr == rec->Adr) {
            if (b->rcount != rec->rcount || b->soft != rec->soft) {
                b->rcount = rec->rcount;
                b->soft = rec->soft;
                return TRUE;
            }
            zor_ep_glb_printf("Address %s already has a breakpoint!\n", addr_text(rec->Adr).t);
            return FALSE;
        }
        tail = b;
    }
    AG_Bps* n = new AG_Bps(*rec);
    n->next = nullptr;
    n->prev = tail;
    (tail != nullptr ? tail->next : *head) = n;
    return TRUE;
}

BOOL zor_ep_link_8051_bp_delete_nod(AG_Bps** head, unsigned int adr)
{
    if (*head == nullptr) return FALSE;
    for (AG_Bps* b = *head; b != nullptr; b = b->next)
        if (b->Adr == adr) {
            say_cleared(b);
            unlink_free(head, b);
            return TRUE;
        }
    zor_ep_glb_printf("Address %s is not a breakpoint(please add '0x' before address) \n",
                      addr_text(adr).t);
    return FALSE;
}

BOOL zor_ep_link_8051_bp_delete_nod_index(AG_Bps** head, unsigned int index)
{
    if (*head == nullptr) {
        zor_ep_glb_puts("Bp link table for 8051 is empty!");
        return FALSE;
    }
    unsigned char i = 1;  // the count wraps at 256
    for (AG_Bps* b = *head; b != nullptr; b = b->next, ++i)
        if (i == index) {
            say_cleared(b);
            unlink_free(head, b);
            return TRUE;
        }
    zor_ep_glb_printf("%d is not a valid breakpoint index. \n", static_cast<int>(index));
    return FALSE;
}

void zor_ep_link_8051_bp_delete_all_nod(AG_Bps** head)
{
    while (*head != nullptr) {
        AG_Bps* next = (*head)->next;
        delete *head;
        *head = next;
    }
}

BOOL zor_ep_link_8051_bp_show_all(AG_Bps* const* head)
{
    int index = 1;
    unsigned int hard = 0;
    for (const AG_Bps* b = *head; b != nullptr; b = b->next) {
        const addr_text a(b->Adr);
        const int rc = static_cast<int>(b->rcount);
        if (b->soft) {
            zor_ep_glb_printf("%d : Software Breakpoint at address %s recount %d\n", index++, a.t,
                              rc);
            continue;
        }
        const char* mark = hard++ < hardBpSupport ? "" : "*";
        const char* what = nullptr;
        if (b->type == 0)
            what = "Hardware Breakpoint";
        else if (b->type == 2 && b->acc == 1)
            what = "Read watchpoint";
        else if (b->type == 2 && b->acc == 2)
            what = "Write watchpoint";
        else if (b->type == 1)
            what = "Conditional watchpoint";
        if (what == nullptr) continue;
        zor_ep_glb_printf("%d%s : %s at address %s recount %d\n", index++, mark, what, a.t, rc);
    }
    return TRUE;
}

unsigned int zor_ep_link_8051_bp_is_soft(AG_Bps* const* head, unsigned int adr)
{
    for (const AG_Bps* b = *head; b != nullptr; b = b->next)
        if (b->Adr == adr) return b->soft;
    return 2;
}
