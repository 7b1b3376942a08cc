// Debug dispatch layer: standard replies, argument parsers, the forwarding entries and the
// logic shared by all back-ends (breakpoint channel search, core-code predicates, remap
// windows, memory-control checks, the MIPS memory-access decision).
#include "zor_ep_dbg.h"

#include <cstring>
#include <initializer_list>

#include "zor_ep_global.h"

char tc_num_g_reg_buf[ZOR_EP_GDB_TC_G_BUF];
int tc_num_g_reg_len = 0;
namespace {

// ---- text cursor for the parsers ------------------------------------------------------------

// The request text seen byte by byte; the end of the text (rec_len or a zero byte) reads as 0.
struct cursor {
    const char* text;
    int len;
    int pos;

    int peek() const
    {
        if (pos >= len) return 0;
        return static_cast<unsigned char>(text[pos]);
    }
    int next()
    {
        int ch = peek();
        ++pos;
        return ch;
    }
};

cursor text_of(const gdb_cmd* g, int from)
{
    return cursor{g->rec_buf, g->rec_buf ? g->rec_len : 0, from};
}

// ---- back-end choice ------------------------------------------------------------------------

int four_way()
{
    const zor_ep_conf& c = zor_ep_cur();
    if (c.is_riscv) return ZOR_EP_FAMILY_RISCV;
    if (!c.is_mips && !c.is_8051) return ZOR_EP_FAMILY_ARM;
    if (c.is_8051) return ZOR_EP_FAMILY_8051;
    return ZOR_EP_FAMILY_MIPS;
}

int three_way()
{
    const zor_ep_conf& c = zor_ep_cur();
    if (c.is_riscv) return ZOR_EP_FAMILY_RISCV;
    return c.is_mips ? ZOR_EP_FAMILY_MIPS : ZOR_EP_FAMILY_ARM;
}

int two_way()
{
    return zor_ep_cur().is_mips ? ZOR_EP_FAMILY_MIPS : ZOR_EP_FAMILY_ARM;
}

bool mips_slot()
{
    return zor_ep_cur().is_mips != 0;
}

#define ZOR_EP_OP(name) zor_ep_backend_op<&zor_ep_backend_ops::name>

// ---- core codes -----------------------------------------------------------------------------

// Membership of a core code in the lists the predicates test.
enum : unsigned {
    IN_HOUSE = 1u << 0,    // in-house MIPS-family models
    DRAVO_CP0 = 1u << 1,   // in-house models with the extended CP0
    MIPS_TECH = 1u << 2,   // MIPS Technologies cores (and 0x1000, 0x1281)
    MIPS_34K = 1u << 3,    // multi-threaded 34K-class cores
    NOT_MIPS = 1u << 4,    // ARM, bus-tracer, 8051 and RISC-V codes
    AR_PROFILE = 1u << 5,  // ARM A/R-profile codes
};

struct core_code {
    unsigned int code;
    unsigned lists;
};

constexpr core_code core_codes[] = {
    {0x9316, IN_HOUSE},
    {0x9460, IN_HOUSE},
    {0x9470, IN_HOUSE},
    {0x9471, IN_HOUSE | DRAVO_CP0},
    {0x9480, IN_HOUSE | DRAVO_CP0},
    {0x9481, IN_HOUSE | DRAVO_CP0},
    {0x9571, IN_HOUSE | DRAVO_CP0},
    {0x9580, IN_HOUSE | DRAVO_CP0},
    {0x9581, IN_HOUSE | DRAVO_CP0},
    {0x4000, MIPS_TECH},
    {0x401C, MIPS_TECH},
    {0x4024, MIPS_TECH},
    {0x4034, MIPS_TECH | MIPS_34K},
    {0x4074, MIPS_TECH},
    {0x5004, MIPS_TECH | MIPS_34K},
    {0x5074, MIPS_TECH},
    {0x1000, MIPS_TECH},
    {0x1281, MIPS_TECH},
    // M-profile ARM
    {0xC20, NOT_MIPS},
    {0xC21, NOT_MIPS},
    {0xC23, NOT_MIPS},
    {0xC24, NOT_MIPS},
    {0xC27, NOT_MIPS},
    {0xC60, NOT_MIPS},
    {0xD20, NOT_MIPS},
    {0xD21, NOT_MIPS},
    {0xD22, NOT_MIPS},
    {0xD23, NOT_MIPS},
    // A/R-profile ARM
    {0xC09, NOT_MIPS | AR_PROFILE},
    {0xC08, NOT_MIPS | AR_PROFILE},
    {0xC0D, NOT_MIPS | AR_PROFILE},
    {0xC0F, NOT_MIPS | AR_PROFILE},
    {0xA05, NOT_MIPS | AR_PROFILE},
    {0xC07, NOT_MIPS | AR_PROFILE},
    {0xC0E, NOT_MIPS | AR_PROFILE},
    {0xD03, NOT_MIPS | AR_PROFILE},
    {0xD07, NOT_MIPS | AR_PROFILE},
    {0xD08, NOT_MIPS | AR_PROFILE},
    {0xD05, NOT_MIPS | AR_PROFILE},
    {0xC14, NOT_MIPS | AR_PROFILE},
    {0xC15, NOT_MIPS | AR_PROFILE},
    {0xC17, NOT_MIPS | AR_PROFILE},
    {0xC18, NOT_MIPS | AR_PROFILE},
    // older ARM codes, bus tracer, 8051, RISC-V
    {7, NOT_MIPS},
    {9, NOT_MIPS},
    {11, NOT_MIPS},
    {0x1FF, NOT_MIPS},
    {0x8051, NOT_MIPS},
    {5, NOT_MIPS},
};

bool in_list(unsigned int code, unsigned list)
{
    for (const core_code& entry : core_codes)
        if (entry.code == code) return (entry.lists & list) != 0;
    return false;
}

// Core codes of the MIPS memory-access decision.
constexpr unsigned int tlb_models[] = {0x9581, 0x9481, 0x9571, 0x9580, 0x9471};
constexpr unsigned int kseg_offset_models[] = {0x9470, 0x9480, 0x9460};

template <size_t N>
bool one_of(unsigned int code, const unsigned int (&codes)[N])
{
    for (unsigned int c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

// ---- standard replies -----------------------------------------------------------------------

void zor_ep_dbg_mes(gdb_cmd* gdb_dbg, int mes_type)
{
    const char* text = nullptr;
    switch (mes_type) {
        case ZOR_EP_REPLY_OK:
            text = "OK";
            break;
        case ZOR_EP_REPLY_E01:
            text = "E01";
            break;
        case ZOR_EP_REPLY_E02:
            text = "E02";
            break;
        case ZOR_EP_REPLY_E0E:
            text = "E0e";
            break;
        case ZOR_EP_REPLY_EMPTY:
            gdb_dbg->send_len = 0;
            return;
        case ZOR_EP_REPLY_NAK:
            gdb_dbg->send_buf[0] = '-';
            gdb_dbg->send_len = 1;
            return;
        default:
            return;
    }
    size_t len = std::strlen(text);
    std::memcpy(gdb_dbg->send_buf, text, len + 1);
    gdb_dbg->send_len = static_cast<int>(len);
}

// ---- parsers --------------------------------------------------------------------------------

BOOL zor_ep_dbg_get_packet_len(gdb_cmd* gdb_dbg)
{
    cursor cur = text_of(gdb_dbg, 1);
    unsigned long long addr = 0;
    for (;;) {
        int ch = cur.next();
        if (ch == ',') break;
        int v = zor_ep_from_hex(ch);
        if (v == ZOR_EP_NOT_HEX) return FALSE;
        addr = (addr << 4) | static_cast<unsigned>(v);
    }

    // The length; any bit from 28 up makes it 0 (kept as a flag so that long digit strings
    // cannot shift a large value back into range).
    unsigned long long len = 0;
    bool too_big = false;
    int end_ch;
    for (;;) {
        end_ch = cur.next();
        if (end_ch == ':' || end_ch == ',' || end_ch == 0) break;
        int v = zor_ep_from_hex(end_ch);
        if (v == ZOR_EP_NOT_HEX) return FALSE;
        len = (len << 4) | static_cast<unsigned>(v);
        if (len >> 28) {
            too_big = true;
            len &= 0x0FFFFFFFull;
        }
    }
    if (gdb_dbg->rec_buf[0] == 'M' && end_ch != ':' && end_ch != ',') {
        gdb_dbg->data_loc = cur.pos - 1;
        return FALSE;
    }
    if (zor_ep_cur().is_mips && (addr >> 32) != 0 && (addr >> 32) != 0xFFFFFFFFull) return FALSE;
    gdb_dbg->data_len = too_big ? 0 : static_cast<int>(len);
    gdb_dbg->addr_base = addr;
    gdb_dbg->addr_ori = addr;
    gdb_dbg->data_loc = cur.pos;
    return TRUE;
}

BOOL zor_ep_dbg_get_zpacket_len(gdb_cmd* gdb_dbg)
{
    gdb_dbg->get_asid = FALSE;
    gdb_dbg->get_tc = FALSE;
    gdb_dbg->get_vpe = FALSE;
    gdb_dbg->get_mask = FALSE;
    gdb_dbg->get_dbv = FALSE;
    gdb_dbg->asid = 0;
    gdb_dbg->tc_num = 0;
    gdb_dbg->vpe_num = 0;

    cursor cur = text_of(gdb_dbg, 3);
    unsigned long long addr = 0;
    for (;;) {
        int ch = cur.next();
        if (ch == ',') break;
        int v = zor_ep_from_hex(ch);
        if (v == ZOR_EP_NOT_HEX) return FALSE;
        addr = (addr << 4) | static_cast<unsigned>(v);
    }

    unsigned int kind = 0;
    unsigned long long asid = 0, mask = 0, cvalue = 0;
    unsigned int tc = 0, vpe = 0;
    bool get_asid = false, get_tc = false, get_vpe = false, get_mask = false, get_dbv = false;

    enum class field { kind, tc, asid, option, vpe, done };
    field f = field::kind;
    bool syntax_ok = true;
    auto at_end = [&] { return cur.pos >= cur.len || cur.peek() == 0; };
    // A separator leads to its field unless it is the last byte of the text.
    auto go = [&](field to) { f = at_end() ? field::done : to; };

    while (f != field::done) {
        int ch = cur.next();
        int v = zor_ep_from_hex(ch);
        switch (f) {
            case field::kind:
                if (v != ZOR_EP_NOT_HEX) {
                    kind = (kind << 4) | static_cast<unsigned>(v);
                } else if (ch == 'h') {
                    kind = 0;
                } else if (ch == ',') {
                    get_tc = true;
                    tc = 0;
                    go(field::tc);
                } else if (ch == ':') {
                    get_asid = true;
                    asid = 0;
                    go(field::asid);
                } else if (ch == ';') {
                    go(field::option);
                } else {
                    f = field::done;
                }
                break;
            case field::tc:
                if (v != ZOR_EP_NOT_HEX) {
                    tc = (tc << 4) | static_cast<unsigned>(v);
                } else if (ch == ':') {
                    get_asid = true;
                    asid = 0;
                    go(field::asid);
                } else if (ch == ';') {
                    go(field::option);
                } else {
                    f = field::done;
                }
                break;
            case field::asid:
                if (v != ZOR_EP_NOT_HEX) {
                    asid = (asid << 4) | static_cast<unsigned>(v);
                } else if (ch == ',') {
                    get_tc = true;
                    tc = 0;
                    go(field::tc);
                } else if (ch == ';') {
                    go(field::option);
                } else {
                    f = field::done;
                }
                break;
            case field::option:
                if (ch == 'v' || ch == 'V' || ch == 'm' || ch == 'M') {
                    bool is_mask = (ch == 'm' || ch == 'M');
                    unsigned long long value = 0;
                    int d;
                    while ((d = zor_ep_from_hex(cur.peek())) != ZOR_EP_NOT_HEX) {
                        value = (value << 4) | static_cast<unsigned>(d);
                        cur.pos++;
                    }
                    if (is_mask) {
                        get_mask = true;
                        mask = value;
                    } else {
                        get_dbv = true;
                        cvalue = value;
                    }
                    // The first non-hex byte closes the option; nothing may follow that byte.
                    if (cur.next() != 0 && !at_end()) syntax_ok = false;
                    f = field::done;
                } else {
                    get_vpe = true;
                    vpe = 0;
                    cur.pos--;  // the byte is the first digit of the VPE number
                    f = field::vpe;
                }
                break;
            case field::vpe:
                if (v != ZOR_EP_NOT_HEX) {
                    vpe = (vpe << 4) | static_cast<unsigned>(v);
                } else if (ch == ',') {
                    get_tc = true;
                    tc = 0;
                    go(field::tc);
                } else {
                    f = field::done;
                }
                break;
            case field::done:
                break;
        }
    }
    if (!syntax_ok) return FALSE;

    gdb_dbg->data_len = static_cast<int>(kind);
    gdb_dbg->addr_base = addr;
    gdb_dbg->data_loc = cur.pos;
    gdb_dbg->asid = asid;
    gdb_dbg->tc_num = static_cast<int>(tc);
    gdb_dbg->vpe_num = static_cast<int>(vpe);
    gdb_dbg->mask = ~mask;
    gdb_dbg->cvalue = cvalue;
    gdb_dbg->get_asid = get_asid;
    gdb_dbg->get_tc = get_tc;
    gdb_dbg->get_vpe = get_vpe;
    gdb_dbg->get_mask = get_mask;
    gdb_dbg->get_dbv = get_dbv;
    return TRUE;
}

BOOL zor_ep_dbg_get_qcrc_len(gdb_cmd* gdb_dbg)
{
    cursor cur = text_of(gdb_dbg, 5);
    unsigned int addr = 0;
    for (;;) {
        int ch = cur.next();
        if (ch == ',') break;
        int v = zor_ep_from_hex(ch);
        if (v == ZOR_EP_NOT_HEX) return FALSE;
        addr = (addr << 4) | static_cast<unsigned>(v);
    }
    unsigned int len = 0;
    for (;;) {
        int ch = cur.next();
        if (ch == ',' || ch == 0) break;
        int v = zor_ep_from_hex(ch);
        if (v == ZOR_EP_NOT_HEX) return FALSE;
        len = (len << 4) | static_cast<unsigned>(v);
    }
    gdb_dbg->data_len = static_cast<int>(len);
    gdb_dbg->addr_base = addr;
    gdb_dbg->data_loc = cur.pos;
    return TRUE;
}

BOOL zor_ep_dbg_rd_len_fits(gdb_cmd* gdb_dbg, long reply_area)
{
    long long need = 2LL * gdb_dbg->data_len + 1;
    if (gdb_dbg->data_len < 0 || need > reply_area) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return FALSE;
    }
    return TRUE;
}

// ---- four-way entries -----------------------------------------------------------------------

BOOL zor_ep_dbg_init(BOOL rst_or_not)
{
    return ZOR_EP_OP(init)(four_way())(rst_or_not);
}
BOOL zor_ep_dbg_is_halted(void)
{
    return ZOR_EP_OP(is_halted)(four_way())();
}
BOOL zor_ep_dbg_3(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(brk3)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_3_core(void)
{
    return ZOR_EP_OP(brk3_core)(four_way())();
}
BOOL zor_ep_dbg_c(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(c)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_c_core(void)
{
    return ZOR_EP_OP(c_core)(four_way())();
}
BOOL zor_ep_dbg_s(gdb_cmd* gdb_dbg, SOCKET sockfd)
{
    return ZOR_EP_OP(s)(four_way())(gdb_dbg, sockfd);
}
BOOL zor_ep_dbg_g(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(g)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_g(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_g)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_p(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(p)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_p(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_p)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_m(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(m)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_m(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_m)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_x(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_x)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_z(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(z)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_z(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_z)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_r(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(r)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_v(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(v)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_d(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_d)(four_way())(gdb_dbg);
}

BOOL zor_ep_dbg_y(gdb_cmd* gdb_dbg)
{
    int family = four_way();
    if (family != ZOR_EP_FAMILY_8051) return ZOR_EP_OP(y)(family)(gdb_dbg);
    // 8051 slots: "y" and "Y" are two operations; the 8051 "Y" entry passes its monitor
    // configuration record on by itself.
    char letter = (gdb_dbg->rec_buf && gdb_dbg->rec_len > 0) ? gdb_dbg->rec_buf[0] : 0;
    if (letter == 'y') return ZOR_EP_OP(y)(family)(gdb_dbg);
    if (letter == 'Y') return ZOR_EP_OP(up_y)(family)(gdb_dbg);
    return FALSE;
}

BOOL zor_ep_dbg_fast_download(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(fast_download)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_qcrc(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(qcrc)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_pc_sample_stop(void)
{
    return ZOR_EP_OP(pc_sample_stop)(four_way())();
}
BOOL zor_ep_dbg_c_pcsample(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(c_pcsample)(four_way())(gdb_dbg);
}
BOOL zor_ep_dbg_rst_dsu(void)
{
    return ZOR_EP_OP(rst_dsu)(four_way())();
}
BOOL zor_ep_dbg_halt(void)
{
    return ZOR_EP_OP(halt)(four_way())();
}
BOOL zor_ep_dbg_rst_target(int reset_mode)
{
    return ZOR_EP_OP(rst_target)(four_way())(reset_mode);
}
BOOL zor_ep_dbg_core_info(void)
{
    return ZOR_EP_OP(core_info)(four_way())();
}
BOOL zor_ep_dbg_read_reg(reg* r, int regnum)
{
    return ZOR_EP_OP(read_reg)(four_way())(r, regnum);
}

// ---- three-way entries ----------------------------------------------------------------------

BOOL zor_ep_dbg_q(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(q)(three_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_q(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_q)(three_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_t(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_t)(three_way())(gdb_dbg);
}

BOOL zor_ep_dbg_up_h(gdb_cmd* gdb_dbg)
{
    int family = three_way();
    // Only the multi-threaded 34K knows threads; other MIPS cores answer "H" with nothing.
    if (family == ZOR_EP_FAMILY_MIPS && zor_ep_cur().cpu_type != 0x4034) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_EMPTY);
        return TRUE;
    }
    return ZOR_EP_OP(up_h)(family)(gdb_dbg);
}

BOOL zor_ep_dbg_k(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(k)(three_way())(gdb_dbg);
}
BOOL zor_ep_dbg_up_f(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(up_f)(three_way())(gdb_dbg);
}
BOOL zor_ep_dbg_fast_load(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(fast_load)(three_way())(gdb_dbg);
}
BOOL zor_ep_dbg_dmem(unsigned int addr, int length)
{
    return ZOR_EP_OP(dmem)(three_way())(addr, length);
}
BOOL zor_ep_dbg_imem(unsigned int addr, int length)
{
    return ZOR_EP_OP(imem)(three_way())(addr, length);
}
BOOL zor_ep_dbg_l2mem(unsigned int addr, int length)
{
    return ZOR_EP_OP(l2mem)(three_way())(addr, length);
}

// ---- two-way entries ------------------------------------------------------------------------

BOOL zor_ep_dbg_pc_sample(void)
{
    return ZOR_EP_OP(pc_sample)(two_way())();
}
BOOL zor_ep_dbg_rd_imem(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(rd_imem)(two_way())(gdb_dbg);
}
BOOL zor_ep_dbg_wr_imem(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(wr_imem)(two_way())(gdb_dbg);
}
BOOL zor_ep_dbg_si_nomem(unsigned int data)
{
    return ZOR_EP_OP(si_nomem)(two_way())(data);
}
BOOL zor_ep_dbg_imemon(void)
{
    return ZOR_EP_OP(imemon)(two_way())();
}
BOOL zor_ep_dbg_imem_rd(unsigned int addr, int len, unsigned int* data_buf)
{
    return ZOR_EP_OP(imem_rd)(two_way())(addr, len, data_buf);
}
BOOL zor_ep_dbg_imem_wr(unsigned int addr, int len, unsigned int data)
{
    return ZOR_EP_OP(imem_wr)(two_way())(addr, len, data);
}
BOOL zor_ep_dbg_tlb_rd(unsigned int addr, unsigned int* tlb_addr)
{
    return ZOR_EP_OP(tlb_rd)(two_way())(addr, tlb_addr);
}
BOOL zor_ep_dbg_icache_lockd(void)
{
    return ZOR_EP_OP(icache_lockd)(two_way())();
}
BOOL zor_ep_dbg_icache_lock1(void)
{
    return ZOR_EP_OP(icache_lock1)(two_way())();
}
BOOL zor_ep_dbg_imem_fill(void)
{
    return ZOR_EP_OP(imem_fill)(two_way())();
}
BOOL zor_ep_dbg_dmem_on(unsigned int bank)
{
    return ZOR_EP_OP(dmem_on)(two_way())(bank);
}
BOOL zor_ep_dbg_dmem_off(unsigned int bank)
{
    return ZOR_EP_OP(dmem_off)(two_way())(bank);
}
BOOL zor_ep_dbg_imem_on(unsigned int bank)
{
    return ZOR_EP_OP(imem_on)(two_way())(bank);
}
BOOL zor_ep_dbg_imem_off(unsigned int bank)
{
    return ZOR_EP_OP(imem_off)(two_way())(bank);
}
BOOL zor_ep_dbg_dcache_wbinv(void)
{
    return ZOR_EP_OP(dcache_wbinv)(two_way())();
}
BOOL zor_ep_dbg_dcache_wb(void)
{
    return ZOR_EP_OP(dcache_wb)(two_way())();
}
BOOL zor_ep_dbg_dcache_inv(void)
{
    return ZOR_EP_OP(dcache_inv)(two_way())();
}
BOOL zor_ep_dbg_icache_inv(void)
{
    return ZOR_EP_OP(icache_inv)(two_way())();
}
BOOL zor_ep_dbg_dejagnu_constrain(gdb_cmd* gdb_dbg)
{
    return ZOR_EP_OP(dejagnu_constrain)(two_way())(gdb_dbg);
}
BOOL zor_ep_dbg_tm_out(int tm_out_num, int tm_out)
{
    return ZOR_EP_OP(tm_out)(two_way())(tm_out_num, tm_out, 0);
}
int zor_ep_dbg_hw_bp_num(void)
{
    return ZOR_EP_OP(hw_bp_num)(two_way())();
}
BOOL zor_ep_dbg_flash_ers_chip(unsigned int addr)
{
    return ZOR_EP_OP(flash_ers_chip)(two_way())(addr);
}

void zor_ep_dbg_rd_reg_all(gdb_cmd* gdb_dbg)
{
    int family = zor_ep_dbg_cpu_type_is_mips() ? ZOR_EP_FAMILY_MIPS : ZOR_EP_FAMILY_ARM;
    ZOR_EP_OP(rd_reg_all)(family)(gdb_dbg);
}

// ---- MIPS-only entries ----------------------------------------------------------------------

int zor_ep_dbg_find_bp_entry_db(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                unsigned int addr, gdb_cmd* gdb_dbg, unsigned int addr_hi)
{
    if (!mips_slot()) return 1;
    return ZOR_EP_OP(find_bp_entry_db)(ZOR_EP_FAMILY_MIPS)(bp_va, bp_addr, max, addr, gdb_dbg,
                                                           addr_hi);
}

int zor_ep_dbg_find_bp_entry_ib(unsigned int* bp_va, unsigned int* bp_addr, unsigned int max,
                                unsigned int addr, gdb_cmd* gdb_dbg, unsigned int addr_hi)
{
    if (!mips_slot()) return 1;
    return ZOR_EP_OP(find_bp_entry_ib)(ZOR_EP_FAMILY_MIPS)(bp_va, bp_addr, max, addr, gdb_dbg,
                                                           addr_hi);
}

BOOL zor_ep_dbg_hw_bp_stu(void)
{
    return mips_slot() ? ZOR_EP_OP(hw_bp_stu)(ZOR_EP_FAMILY_MIPS)() : TRUE;
}

BOOL zor_ep_dbg_get_hw_bp_stu(void)
{
    return mips_slot() ? ZOR_EP_OP(get_hw_bp_stu)(ZOR_EP_FAMILY_MIPS)() : TRUE;
}

BOOL zor_ep_dbg_fill_mem(gdb_cmd* gdb_dbg, int size, unsigned char value)
{
    return mips_slot() ? ZOR_EP_OP(fill_mem)(ZOR_EP_FAMILY_MIPS)(gdb_dbg, size, value) : TRUE;
}

unsigned int zor_ep_dbg_tlb_trans(unsigned int addr)
{
    return mips_slot() ? ZOR_EP_OP(tlb_trans)(ZOR_EP_FAMILY_MIPS)(addr) : addr;
}

BOOL zor_ep_dbg_flash_driver(const char* file_name, unsigned int flash_base, unsigned int dest_addr)
{
    if (!mips_slot()) return FALSE;
    return ZOR_EP_OP(flash_driver)(ZOR_EP_FAMILY_MIPS)(file_name, flash_base, dest_addr);
}

// ---- shared logic ---------------------------------------------------------------------------

int zor_ep_dbg_get_bp_entry(const unsigned int* bp_va, unsigned int max)
{
    for (unsigned int i = 0; i < max; ++i)
        if (bp_va[i] == 0) return static_cast<int>(i);
    return -1;
}

BOOL zor_ep_dbg_cpu_in_house(unsigned int cpu_type)
{
    return in_list(cpu_type, IN_HOUSE);
}
BOOL zor_ep_dbg_cpu_has_dravo_cp0(unsigned int cpu_type)
{
    return in_list(cpu_type, DRAVO_CP0);
}
BOOL zor_ep_dbg_cpu_is_mips(unsigned int cpu_type)
{
    return in_list(cpu_type, MIPS_TECH);
}
BOOL zor_ep_dbg_cpu_not_mips(unsigned int cpu_type)
{
    return !zor_ep_dbg_cpu_is_mips(cpu_type);
}
BOOL zor_ep_dbg_cpu_not_mips34k(unsigned int cpu_type)
{
    return !in_list(cpu_type, MIPS_34K);
}

BOOL zor_ep_dbg_cpu_type_is_mips(void)
{
    return !in_list(zor_ep_cur().cpu_type, NOT_MIPS);
}
BOOL zor_ep_dbg_cpu_type_is_cotexm(void)
{
    return !in_list(zor_ep_cur().cpu_type, AR_PROFILE);
}
BOOL zor_ep_dbg_cpu_type_is_dft(void)
{
    return zor_ep_cur().cpu_type == 0xF000;
}

unsigned int zor_ep_dbg_remap_addr(unsigned int addr)
{
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.remap_en) return addr;
    unsigned int top0 = c.pre_base_address + c.map_size;
    if (addr >= c.pre_base_address && addr < top0)
        return c.map_base_address + (addr - c.pre_base_address);
    unsigned int top1 = c.pre_base_address1 + c.map_size1;
    if (addr >= c.pre_base_address1 && addr < top1)
        return c.map_base_address1 + (addr - c.pre_base_address1);
    return addr;
}

unsigned long long zor_ep_dbg_remap_addr(unsigned long long addr)
{
    if (addr > 0xFFFFFFFFull) return addr;
    return zor_ep_dbg_remap_addr(static_cast<unsigned int>(addr));
}

namespace {

// The first region of the owner's MC list that holds `addr` (both ends inclusive) and whose
// attribute is one of `attribs`; none when there is no such region.
const ZOR_ADDR_LINK* mc_find(unsigned long long addr, std::initializer_list<int> attribs)
{
    for (const ZOR_ADDR_LINK* node = zor_ep_cur().mc_header; node; node = node->next) {
        if (addr < node->addr_base || addr > node->addr_top) continue;
        for (int a : attribs)
            if (node->attrib == a) return node;
    }
    return nullptr;
}

constexpr int MC_READ_ONLY = 2;
constexpr int MC_NO_ACCESS = 4;

}  // namespace

BOOL zor_ep_dbg_addr_invalid(unsigned long long addr)
{
    if (!mc_find(addr, {MC_NO_ACCESS})) return TRUE;
    if (addr > 0xFFFFFFFFull)
        zor_ep_glb_printf(
            "Address: 0x%08x%08x can't be write & read , please check the MC "
            "setting in zor_probe0.cfg!\n",
            static_cast<unsigned>(addr >> 32), static_cast<unsigned>(addr));
    else
        zor_ep_glb_printf(
            "Address: 0x%08x can't be write & read , please check the MC setting "
            "in zor_probe0.cfg!\n",
            static_cast<unsigned>(addr));
    return FALSE;
}

BOOL zor_ep_dbg_addr_invalid(unsigned int addr)
{
    return zor_ep_dbg_addr_invalid(static_cast<unsigned long long>(addr));
}

BOOL zor_ep_dbg_addr_wr(unsigned int addr)
{
    if (!mc_find(addr, {MC_READ_ONLY, MC_NO_ACCESS})) return TRUE;
    zor_ep_glb_puts(
        "This address can't be write into , please check the MC setting in "
        "zor_probe0.cfg!");
    return FALSE;
}

int zor_ep_dbg_mem_acc_mode(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = zor_ep_cur();
    if (!c.is_mips) return 1;
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return -1;
    }
    if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_glb_show(c.dbg_mes_show, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E02);
        return -1;
    }
    if (gdb_dbg->data_len == 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return -1;
    }
    if (c.dejagnu_test && !zor_ep_dbg_dejagnu_constrain(gdb_dbg)) return -1;

    unsigned long long addr = gdb_dbg->addr_base;
    unsigned int t = zor_ep_dbg_tlb_trans(static_cast<unsigned int>(addr));

    if (one_of(c.cpu_type, tlb_models)) {
        // Mapped segments of the TLB models: the physical address comes from the TLB.
        if (t == addr && (t < 0x80000000u || (t >= 0xC0000000u && t <= 0xFEFFFFFFu))) {
            if (!c.dma_control) {
                if (!zor_ep_dbg_tlb_rd(static_cast<unsigned int>(addr), &t)) {
                    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E0E);
                    if (c.gdb_mes_show) zor_ep_glb_puts("TLB miss !");
                    return -1;
                }
                // Stands only if the access that follows does not answer.
                zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E0E);
                if (c.gdb_mes_show) zor_ep_glb_puts("TLB hit !");
            }
            if (c.dma_sup && !c.dma_disable) gdb_dbg->addr_base = t;
        }
    } else if (one_of(c.cpu_type, kseg_offset_models)) {
        if (t == addr && addr <= 0x7FFFFFFFull) {
            gdb_dbg->addr_base = addr + 0x40000000ull;
            t = static_cast<unsigned int>(gdb_dbg->addr_base);
        }
    }

    if (!c.dma_sup || c.dma_disable) return 0;
    if (gdb_dbg->addr_base == t) return (c.all_dma || c.cpu_type == 15 || c.dma_control) ? 1 : 0;

    unsigned int seg = static_cast<unsigned int>(gdb_dbg->addr_base >> 28) & 0xF;
    if (seg == 0x8 || seg == 0x9 || seg == 0xA || !c.dma_control || seg == 0xB) {
        if (zor_ep_dbg_dmem(t, gdb_dbg->data_len) || zor_ep_dbg_l2mem(t, gdb_dbg->data_len))
            return 0;
        gdb_dbg->addr_base = t;
        return 1;
    }
    if (c.all_dma) {
        gdb_dbg->addr_base = t;
        return 1;
    }
    return 0;
}
