// Breakpoints and watchpoints of a MIPS-family core (see zor_ep_dbg_mips_bp.h).
#include "zor_ep_dbg_mips_bp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

namespace {

constexpr unsigned int kEjtag25 = 0x20000000u;     // the newer drseg layout and control format
constexpr unsigned int kEjtagTcVpe = 0x5FFFFFFFu;  // above it a 34K qualifies by TC and VPE
constexpr unsigned int kMips34k = 0x4034;
constexpr unsigned int kAsidBit = 0x800000u, kTcBit = 0x400000u, kVpeBit = 0x8u;
constexpr unsigned int kEnable = 0x1u;
// Save-area words of commands 6 and 7.
constexpr unsigned int kBpAddr = 0xFF200040u, kBpCtl = 0xFF200044u, kBpMask = 0xFF200048u,
                       kBpValue = 0xFF20004Cu, kBpAsid = 0xFF200050u;

zor_ep_conf& cur()
{
    return config[acc_num];
}

// ---- the data-channel table -------------------------------------------------------------------

// One length and offset: the ignored access lanes, the masked value lanes, and how the compare
// value is placed (big-endian: `be_n` bytes from b0 down from bit `be_top`, or unchanged when 0;
// little-endian: b0 alone or the whole value, shifted left by `le_shift`).
struct dbc_row {
    unsigned int lanes;
    unsigned int value;
    int be_n;
    int be_top;
    bool le_byte;
    int le_shift;
};
// Rows by length 1..4, then offset 0..3.
constexpr dbc_row kDbcRows[4][4] = {
    {{0x38000, 0xE0, 1, 24, true, 0},
     {0x34000, 0xD0, 1, 16, true, 8},
     {0x2C000, 0xB0, 1, 8, true, 16},
     {0x1C000, 0x70, 1, 0, true, 24}},
    {{0x30000, 0xC0, 2, 24, false, 0},
     {0x24000, 0x90, 2, 16, false, 8},
     {0xC000, 0x30, 2, 8, false, 16},
     {0x1C000, 0x70, 1, 0, false, 24}},
    {{0x20000, 0x80, 3, 24, false, 0},
     {0x4000, 0x10, 3, 16, false, 8},
     {0xC000, 0x30, 2, 8, false, 16},
     {0x1C000, 0x10030, 1, 0, false, 24}},
    {{0, 0, 4, 24, false, 0},
     {0x4000, 0x10, 0, 0, false, 0},
     {0xC000, 0x8010, 0, 0, false, 0},
     {0x1C000, 0x18010, 0, 0, false, 0}},
};

const dbc_row* dbc_row_of(int len, unsigned int offset)
{
    if (len < 1 || len > 4 || offset > 3) return nullptr;
    return &kDbcRows[len - 1][offset];
}

// ---- messages ---------------------------------------------------------------------------------

void say(const char* text)
{
    zor_ep_glb_puts(text);
}

void writable_message(void)
{
    say("Please check if this memory region is writable!\nPlease check \"MC\" command in cfg "
        "file!");
}

// ---- requests of our own for the memory entries -------------------------------------------------

struct sub_request {
    char text[48];
    char reply[64];
    gdb_cmd req;

    sub_request()
    {
        text[0] = reply[0] = '\0';
        req = gdb_cmd{};
        req.need_ack = 1;
        req.rec_buf = text;
        req.send_buf = reply;
    }
    void set(int len)
    {
        req.rec_len = len;
        req.send_len = 0;
        reply[0] = '\0';
    }
    bool answered_ok() const { return req.send_len == 2 && std::strncmp(reply, "OK", 2) == 0; }
};

// Reads the aligned word at `addr` (its first byte in memory the most significant): 1 read,
// 0 the read failed (the client goes), -1 the read was refused (an error reply).
int read_word(unsigned int addr, unsigned int* word)
{
    sub_request s;
    s.set(std::snprintf(s.text, sizeof s.text, "m%08x,4", addr & ~3u));
    if (!zor_ep_dbg_m(&s.req)) return 0;
    if (s.req.send_len < 8) return -1;
    for (int i = 0; i < 8; ++i)
        if (!zor_ep_is_hex(s.reply[i])) return -1;
    *word = zor_ep_buf2reg(s.reply);
    return 1;
}

// Writes `digits` (hex text in memory order) as `len` bytes at `addr`: as read_word.
int write_bytes(unsigned int addr, int len, const char* digits)
{
    sub_request s;
    if (len == 4)
        s.set(std::snprintf(s.text, sizeof s.text, "M%08x,4:%.8s", addr, digits));
    else
        s.set(std::snprintf(s.text, sizeof s.text, "M%08x,%c:%.4s", addr, zor_ep_to_hex(len & 15),
                            digits));
    if (!zor_ep_dbg_up_m(&s.req)) return 0;
    return s.answered_ok() ? 1 : -1;
}

// The data cache written back after (insert) or before (remove) an SDBBP change: inside IMEM
// only the 9460 needs it, elsewhere every core.
BOOL cache_write_back(unsigned int addr, int kind)
{
    if (zor_ep_dbg_mips_imem(addr, kind) && cur().cpu_type != 0x9460) return 1;
    return zor_ep_dbg_dcache_wb();
}

// The cores that run code from IMEM refill it after an SDBBP change there.
void imem_refill(unsigned int addr)
{
    const zor_ep_conf& c = cur();
    if (!c.sb_imem_fill_en || (c.cpu_type != 0x9571 && c.cpu_type != 0x9471)) return;
    if ((c.imem1_en && c.imem_base1 <= addr && addr <= c.imem_top1) ||
        (c.imem_en && c.imem_base <= addr && addr <= c.imem_top))
        (void)zor_ep_dbg_imem_fill();
}

// ---- software breakpoints -------------------------------------------------------------------

BOOL soft_insert(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = zor_ep_dbg_remap_addr(static_cast<unsigned int>(req->addr_base));
    req->addr_base = req->addr_ori = addr;
    const int kind = req->data_len;
    if (zor_ep_link_lookup(c.softbp_header, addr, kind, 0) != nullptr) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    unsigned int saved = 0;
    const int rd = read_word(addr, &saved);
    if (rd <= 0) {
        if (rd < 0) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return rd < 0;
    }
    ZOR_BP_LINK* node = zor_ep_link_create(&c.softbp_header);
    if (node == nullptr) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    node->addr_data = addr;
    node->instr = saved;
    node->len = kind;
    node->asid = 0;
    ++c.softbp_num;

    const bool big = c.ejtag_endian != 0;
    const unsigned int at = kind == 4 ? addr & ~3u : addr & (kind == 2 ? ~1u : ~3u);
    const int wr = kind == 4 ? write_bytes(at, 4, big ? "7000003f" : "3f000070")
                             : write_bytes(at, kind, big ? "e801" : "01e8");
    auto forget = [&] {
        // Nothing was written: no breakpoint is left behind to refuse the next insert.
        zor_ep_link_del(&c.softbp_header, &node);
        if (--c.softbp_num <= 0) {
            c.softbp_num = 0;
            c.softbp_header = nullptr;
        }
    };
    if (wr <= 0) {
        forget();
        if (wr < 0) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return wr < 0;
    }
    if (!cache_write_back(addr, kind)) return 0;
    // Memory that ignores plain stores (boot flash, ROM) answers the write as well: the SDBBP
    // must be read back, or the core would run past a breakpoint the client thinks is there.
    unsigned int now = 0;
    const int back = read_word(addr, &now);
    if (back == 0) return 0;
    const bool planted = back > 0 && (kind == 4 ? now == (big ? 0x7000003Fu : 0x3F000070u)
                                                : ((now >> (8 * (2 - (at & 3u)))) & 0xFFFFu) ==
                                                      (big ? 0xE801u : 0x01E8u));
    if (!planted) {
        forget();
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        writable_message();
        return 1;
    }
    imem_refill(addr);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    (void)zor_ep_dbg_mips_mbox_clear();
    return 1;
}

BOOL soft_remove(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = zor_ep_dbg_remap_addr(static_cast<unsigned int>(req->addr_base));
    req->addr_base = addr;
    const int kind = req->data_len;
    ZOR_BP_LINK* node = zor_ep_link_lookup(c.softbp_header, addr, kind, 0);
    if (node == nullptr) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    // The bytes the insert overwrote, first in memory first: the whole word for kind 4, else
    // the halfword at the address the insert wrote (the aligned word's lower half at offset 2).
    const unsigned int at = kind == 4 ? addr & ~3u : addr & (kind == 2 ? ~1u : ~3u);
    const unsigned int word = node->instr << (8 * (at & 3u));
    char digits[9];
    zor_ep_reg2buf(word, digits);
    digits[8] = '\0';

    if (!cache_write_back(addr, kind)) return 0;
    const int wr = write_bytes(at, kind == 4 ? 4 : kind, digits);
    if (wr <= 0) {
        // The SDBBP is still in memory, so its node stays.
        if (wr < 0) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return wr < 0;
    }
    zor_ep_link_del(&c.softbp_header, &node);
    if (--c.softbp_num <= 0) {
        c.softbp_num = 0;
        c.softbp_header = nullptr;
    }
    imem_refill(addr);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    (void)zor_ep_dbg_mips_mbox_clear();
    return 1;
}

// ---- hardware channels ------------------------------------------------------------------------

unsigned int channels(unsigned int count)
{
    return std::min<unsigned int>(count, ZOR_EP_MIPS_BP_CHANNELS);
}

// The ASID, TC and VPE qualifiers of a channel's control word and ASID word.
void qualify(const gdb_cmd* req, bool instr, unsigned int* ctl, unsigned int* asid_word)
{
    const zor_ep_conf& c = cur();
    const unsigned int ver = static_cast<unsigned int>(c.ejtag_ver);
    const unsigned int asid = static_cast<unsigned int>(req->asid);
    if (ver < kEjtag25) {
        if (instr)
            *ctl = req->get_asid ? ((asid & 0xFFu) << 24) | kAsidBit | kEnable : kEnable;
        else if (req->get_asid)
            *ctl |= ((asid & 0xFFu) << 24) | kAsidBit;
        else
            *ctl &= ~kAsidBit;
        return;
    }
    if (instr)
        *ctl = req->get_asid ? kAsidBit | kEnable : kEnable;
    else if (req->get_asid)
        *ctl |= kAsidBit | kEnable;
    else
        *ctl &= ~kAsidBit;
    if (c.cpu_type != kMips34k || ver <= kEjtagTcVpe) return;
    if (req->get_tc)
        *ctl |= ((static_cast<unsigned int>(req->tc_num) & 0xFFu) << 24) | kTcBit;
    else
        *ctl &= ~kTcBit;
    if (req->get_vpe) {
        *ctl |= kVpeBit;
        *asid_word |= (static_cast<unsigned int>(req->vpe_num) & 0xFFu) << 8;
    } else {
        *ctl &= ~kVpeBit;
    }
}

void send_batch(const zor_ep_mips_word* words, unsigned int n)
{
    zor_ep_pc_dr_tp batch{};
    for (unsigned int i = 0; i < n; ++i) {
        batch.addr[i] = words[i].addr;
        batch.data[i] = words[i].value;
    }
    batch.size = batch.index = n;
    batch.data_reg = TRUE;
    batch.write = TRUE;
    (void)zor_ep_probe_wr_all(&batch);
}

// Waits for the handler after command 6 or 7 and sets the reply: "OK" when it answered,
// "E01" when it did not and the target was reset (the request did not happen). The mailbox is
// cleared unless the target is dead.
zor_ep_mips_wait finish_channel(gdb_cmd* req, int sel)
{
    const long reads = zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    if (reads < TM_OUT_MAX) zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    const zor_ep_mips_wait w = zor_ep_dbg_mips_tm_out_state(sel, reads, 0);
    if (w == ZOR_EP_MIPS_DEAD) return w;
    if (w == ZOR_EP_MIPS_TARGET_RESET) zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    (void)zor_ep_dbg_mips_mbox_clear();
    return w;
}

BOOL hard_insert(gdb_cmd* req, char type)
{
    zor_ep_conf& c = cur();
    const bool data = type >= '2' && type <= '4';
    int e = -1;
    if (type == '1' || data) {
        const bool asid_sup = data ? c.dsu_dbs_asid_sup : c.dsu_ibs_asid_sup;
        if (!asid_sup && req->get_asid) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
            say(" ASID compare not supported!");
            return 1;
        }
        const unsigned int n = channels(data ? c.data_addr_bp_chs : c.instr_addr_bp_chs);
        if (n != 0) e = zor_ep_dbg_get_bp_entry(data ? c.dsu_db_va : c.dsu_ib_va, n);
    }
    if (e < 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        say("No enough breakpoint to use!");
        return 1;
    }
    const char form = req->rec_len > 12 ? req->rec_buf[12] : '\0';
    const unsigned int value = req->get_dbv ? static_cast<unsigned int>(req->cvalue) : 0;
    const unsigned int addr = static_cast<unsigned int>(req->addr_base);
    const unsigned int len = static_cast<unsigned int>(req->data_len);
    const bool by_size = form != 'h' && form != 'm' && !req->get_mask;
    unsigned int block = 0;
    if (by_size && !zor_ep_dbg_mips_block_mask(addr, len, &block)) {
        // No channel watches the whole range: GDB watches it without one.
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
        return 1;
    }
    const unsigned int mask = zor_ep_dbg_mips_bp_mask(form, addr, len, req->get_mask != 0,
                                                      static_cast<unsigned int>(req->mask));
    const unsigned int ver = static_cast<unsigned int>(c.ejtag_ver);
    const bool asid_low = req->asid < 256;

    zor_ep_mips_word words[8];
    unsigned int n = 0;
    if (data) {
        c.dsu_dba[e] = addr;
        c.dsu_db_va[e] = 1;
        c.dsu_dbm[e] = 0;
        c.dsu_asid_db[e] = static_cast<unsigned int>(req->asid);
        c.dsu_dbv[e] = value;
        // A block wider than the word is watched in every lane of its words.
        const int lanes_len = by_size && block > 3u ? 0 : req->data_len;
        unsigned int ctl = zor_ep_dbg_mips_dbc_word(lanes_len, addr & 3u, req->get_dbv);
        if (type == '2') ctl |= ZOR_EP_MIPS_DBC_NO_LOAD;
        if (type == '3') ctl |= ZOR_EP_MIPS_DBC_NO_STORE;
        qualify(req, false, &ctl, &c.dsu_asid_db[e]);
        c.dsu_dbc[e] = ctl;
        const unsigned int placed =
            req->get_dbv
                ? zor_ep_dbg_mips_dbv_word(req->data_len, addr & 3u, value, c.ejtag_endian != 0)
                : 0;
        words[n++] = {ZOR_EP_PMEM_COUNT_WORD, 1};
        words[n++] = {ZOR_EP_PMEM_ADDR_WORD, zor_ep_dbg_mips_db_block(ver, e)};
        words[n++] = {kBpAddr, addr};
        words[n++] = {kBpMask, mask};
        words[n++] = {kBpCtl, ctl};
        words[n++] = {kBpValue, placed};
        words[n++] = {kBpAsid, asid_low ? c.dsu_asid_db[e] : 0};
    } else {
        c.dsu_iba[e] = addr;
        c.dsu_ib_va[e] = 1;
        c.dsu_asid_ib[e] = 0;
        unsigned int ctl = kEnable;
        qualify(req, true, &ctl, &c.dsu_asid_ib[e]);
        c.dsu_ibc[e] = ctl;
        c.dsu_ibm[e] = 0;
        c.dsu_asid_ib[e] |= static_cast<unsigned int>(req->asid);
        words[n++] = {ZOR_EP_PMEM_COUNT_WORD, 1};
        words[n++] = {ZOR_EP_PMEM_ADDR_WORD, zor_ep_dbg_mips_ib_block(ver, e)};
        words[n++] = {kBpAddr, addr};
        words[n++] = {kBpCtl, kEnable};
        words[n++] = {kBpMask, mask};
        words[n++] = {kBpValue, value};
        words[n++] = {kBpAsid, asid_low ? c.dsu_asid_ib[e] : 0};
    }
    words[n++] = {ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_BP_SET};
    send_batch(words, n);

    const zor_ep_mips_wait w = finish_channel(req, ZOR_EP_MIPS_CMD_BP_SET);
    if (w == ZOR_EP_MIPS_ANSWERED) {
        ++c.hb_num;
    } else if (w == ZOR_EP_MIPS_TARGET_RESET) {
        // The handler never programmed the channel: it stays free.
        if (data)
            c.dsu_db_va[e] = c.dsu_dbc[e] = c.dsu_asid_db[e] = 0;
        else
            c.dsu_ib_va[e] = c.dsu_ibc[e] = c.dsu_asid_ib[e] = 0;
    }
    return w != ZOR_EP_MIPS_DEAD;
}

BOOL hard_remove(gdb_cmd* req, char type)
{
    zor_ep_conf& c = cur();
    const unsigned int addr = static_cast<unsigned int>(req->addr_base);
    const unsigned int ver = static_cast<unsigned int>(c.ejtag_ver);
    const bool data = type >= '2' && type <= '4';
    int e = -1;
    if (type == '1' && c.instr_addr_bp_chs != 0)
        e = zor_ep_dbg_mips_find_bp_entry_ib(c.dsu_ib_va, c.dsu_iba, channels(c.instr_addr_bp_chs),
                                             addr, req, 0);
    else if (data && c.data_addr_bp_chs != 0)
        e = zor_ep_dbg_mips_find_bp_entry_db(c.dsu_db_va, c.dsu_dba, channels(c.data_addr_bp_chs),
                                             addr, req, 0);
    if (e < 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    unsigned int block;
    if (data) {
        c.dsu_db_va[e] = c.dsu_asid_db[e] = c.dsu_dbc[e] = 0;
        block = zor_ep_dbg_mips_db_block(ver, e);
    } else {
        c.dsu_ib_va[e] = c.dsu_asid_ib[e] = c.dsu_ibc[e] = 0;
        block = zor_ep_dbg_mips_ib_block(ver, e);
    }
    const zor_ep_mips_word words[] = {
        {ZOR_EP_PMEM_ADDR_WORD, block},
        {kBpAddr, 0},
        {kBpMask, 0},
        {kBpValue, ZOR_EP_MIPS_BP_RELEASE_VALUE},
        {kBpCtl, 0},
        {kBpAsid, 0},
        {ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_BP_RELEASE},
    };
    send_batch(words, sizeof words / sizeof words[0]);
    return finish_channel(req, ZOR_EP_MIPS_CMD_BP_RELEASE) != ZOR_EP_MIPS_DEAD;
}

// Parses a "Z"/"z" request; 0 (the messages of its caller printed) when it cannot be read.
bool parse(gdb_cmd* req)
{
    req->get_dbv = FALSE;
    req->get_mask = FALSE;
    return req->rec_len >= 4 && zor_ep_dbg_get_zpacket_len(req);
}

}  // namespace

// ---- the rules ------------------------------------------------------------------------------

unsigned int zor_ep_dbg_mips_dbc_word(int len, unsigned int offset, bool with_value)
{
    unsigned int ctl = with_value ? ZOR_EP_MIPS_DBC_START_VALUE : ZOR_EP_MIPS_DBC_START;
    const dbc_row* r = dbc_row_of(len, offset);
    if (r == nullptr) return ctl;
    ctl |= r->lanes;
    if (with_value) ctl |= r->value;
    return ctl;
}

unsigned int zor_ep_dbg_mips_dbv_word(int len, unsigned int offset, unsigned int v, bool big)
{
    const dbc_row* r = dbc_row_of(len, offset);
    if (r == nullptr) return v;
    if (!big) return (r->le_byte ? v & 0xFFu : v) << r->le_shift;
    if (r->be_n == 0) return v;
    unsigned int w = 0;
    for (int i = 0; i < r->be_n; ++i) w |= ((v >> (8 * i)) & 0xFFu) << (r->be_top - 8 * i);
    return w;
}

bool zor_ep_dbg_mips_block_mask(unsigned int addr, unsigned int len, unsigned int* mask)
{
    if (len == 0) return false;
    const unsigned long long first = addr, last = first + len - 1;
    if (last > 0xFFFFFFFFull) return false;  // past the top of the address space
    // The block grows until the first and the last byte share everything above its mask.
    unsigned long long m = 0;
    while ((first | m) != (last | m)) m = (m << 1) | 1u;
    *mask = static_cast<unsigned int>(m);
    return true;
}

unsigned int zor_ep_dbg_mips_bp_mask(char form, unsigned int addr, unsigned int kind, bool has_mask,
                                     unsigned int mask)
{
    if (form == 'h') {
        const unsigned int n = kind & 0x1FFu;
        if (n == 0 || n > 32) return 0;
        return n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    }
    if (form == 'm') return kind;
    if (has_mask) return mask;
    unsigned int m = 0;
    return zor_ep_dbg_mips_block_mask(addr, kind, &m) ? m : 0;
}

unsigned int zor_ep_dbg_mips_ib_block(unsigned int ejtag_ver, int e)
{
    const unsigned int n = static_cast<unsigned int>(e);
    return ejtag_ver < kEjtag25 ? 0xFF300100u + 16u * n : 0xFF301100u + 0x100u * n;
}

unsigned int zor_ep_dbg_mips_db_block(unsigned int ejtag_ver, int e)
{
    const unsigned int n = static_cast<unsigned int>(e);
    return ejtag_ver < kEjtag25 ? 0xFF300200u + 16u * n : 0xFF302100u + 0x100u * n;
}

// ---- the packets ----------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_up_z(gdb_cmd* req)
{
    if (zor_ep_dbg_mips_tck_guard(req)) return 1;
    zor_ep_conf& c = cur();
    if (!parse(req)) {
        const zor_ep_out shown = c.dbg_mes_show ? ZOR_EP_OUT_LINE : ZOR_EP_OUT_NONE;
        zor_ep_glb_outf(acc_num, shown, ZOR_EP_OUT_NONE, "unsupported address or length access!");
        zor_ep_glb_outf(acc_num, shown, ZOR_EP_OUT_NONE, "unsupported Z0 address or length !");
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                        "unsupported Z0 address or length access!\n");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (req->data_len == 0) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    char type = req->rec_buf[1];
    const unsigned int addr = static_cast<unsigned int>(req->addr_base);
    const unsigned int phys = zor_ep_dbg_mips_tlb_trans(addr);
    bool read_only = false;
    if (type == '0') {
        if (!zor_ep_dbg_addr_invalid(addr)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
            writable_message();
            return 1;
        }
        read_only = !zor_ep_dbg_mips_addr_wr(phys);
        if (read_only && !c.softbp_dis) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
            return 1;
        }
    }
    if (!zor_ep_dbg_mips_addr_vad(phys)) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (type == '0' && (c.softbp_dis || read_only)) type = req->rec_buf[1] = '1';
    return type == '0' ? soft_insert(req) : hard_insert(req, type);
}

BOOL zor_ep_dbg_mips_z(gdb_cmd* req)
{
    if (zor_ep_dbg_mips_tck_guard(req)) return 1;
    zor_ep_conf& c = cur();
    if (!parse(req)) {
        zor_ep_glb_show(c.dbg_mes_show, "unsupported address or length access!");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    char type = req->rec_buf[1];
    const unsigned int addr = static_cast<unsigned int>(req->addr_base);
    if (type == '0') {
        if (!zor_ep_dbg_addr_invalid(addr)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            writable_message();
            return 1;
        }
        if (!zor_ep_dbg_mips_addr_wr(zor_ep_dbg_mips_tlb_trans(addr)) && !c.softbp_dis) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E02);
            return 1;
        }
        if (c.softbp_dis) type = req->rec_buf[1] = '1';
    }
    return type == '0' ? soft_remove(req) : hard_remove(req, type);
}

void zor_ep_dbg_mips_disa_break(void)
{
    const zor_ep_conf& c = cur();
    char text[16];
    char reply[16];
    auto release = [&](char type, unsigned int addr) {
        std::snprintf(text, sizeof text, "z%c,%08x,4", type, addr);
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = text;
        req.rec_len = 14;
        req.send_buf = reply;
        reply[0] = '\0';
        (void)zor_ep_dbg_mips_z(&req);
    };
    for (unsigned int i = 0; i < channels(c.data_addr_bp_chs); ++i)
        if (c.dsu_db_va[i] == 1) release('2', c.dsu_dba[i]);
    for (unsigned int i = 0; i < channels(c.instr_addr_bp_chs); ++i)
        if (c.dsu_ib_va[i] == 1) release('1', c.dsu_iba[i]);
}
