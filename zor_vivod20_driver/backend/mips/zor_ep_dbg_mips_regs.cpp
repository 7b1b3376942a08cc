// Registers of a MIPS-family core: the register file the handler saves, its GDB text per core
// family, "g", "p", "P" and "G", and the thread contexts of a MIPS MT core.
#include "zor_ep_dbg_mips_regs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"

namespace {

// Core codes the register layout tells apart.
constexpr unsigned int kMips34k = 0x4034;
constexpr unsigned int kCpu9581 = 0x9581, kCpu9481 = 0x9481, kCpu9571 = 0x9571, kCpu9580 = 0x9580,
                       kCpu9471 = 0x9471, kCpu9460 = 0x9460, kCpu9316 = 0x9316;
constexpr unsigned int kNoWaitCpu = 15;  // a core whose handler answers at once
// The register number the 9316's DejaGnu runs must not write (CCTL).
constexpr int kCctl9316 = 58;
constexpr int kPcReg = 37, kDepcReg = 107;
constexpr unsigned int kStatusCu1 = 1u << 29;
constexpr int kFpuFirst = 38, kFpuLast = 72;

constexpr unsigned int kCacheSet[8] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};
constexpr unsigned int kCacheLine[8] = {0, 4, 8, 16, 32, 64, 128, 256};

zor_ep_conf& cur()
{
    return config[acc_num];
}

bool is_9581(unsigned int t)
{
    return t == kCpu9581 || t == kCpu9481;
}
bool is_9571(unsigned int t)
{
    return t == kCpu9571 || t == kCpu9580 || t == kCpu9471;
}
bool cp3_model(unsigned int t)
{
    return is_9571(t) || t == kCpu9460;
}
// GDB looks at another thread context than the one the core stopped in.
bool other_tc(const zor_ep_conf& c)
{
    return c.cpu_type == kMips34k && c.tc_num_g != c.current_tc_num;
}

BOOL tck_off(gdb_cmd* req)
{
    if (config[0].tck_enable) return 0;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
    return 1;
}

// Appends register texts.
class Text {
   public:
    Text(const zor_ep_conf& c, char* out) : big_(c.ejtag_endian != 0), out_(out) {}
    void reg(unsigned int v)
    {
        if (big_)
            zor_ep_reg2buf(v, out_ + len_);
        else
            zor_ep_reg2buf_lit(v, out_ + len_);
        len_ += 8;
    }
    void zeros(int n)
    {
        for (int i = 0; i < n; ++i) reg(0);
    }
    int len() const { return len_; }

   private:
    bool big_;
    char* out_;
    int len_ = 0;
};

// The wait on the handler: none on cores that answer at once, twice the bound while the slot
// collects download data. Returns the count the time-out report takes.
long wait_answer(const zor_ep_conf& c)
{
    if (c.cpu_type == kNoWaitCpu || c.dma_control) return 0;
    if (c.dbg_load_mem.collect_flag) return zor_ep_dbg_mips_wait_done(2 * TM_OUT_MAX) / 2;
    return zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
}

// Reads `n` data-window words.
BOOL rd_window(unsigned int* dst, unsigned int n)
{
    spp_sec_tp sec = {ZOR_EP_PMEM_DATA_WINDOW, dst, n, 0};
    return zor_ep_probe_wr_addr_inc(&sec);
}

// The outcome of a register command that timed out: the client is dropped when the target is
// gone; after the automatic target reset the request failed and says so.
BOOL timed_out(gdb_cmd* req, zor_ep_mips_wait w)
{
    if (w == ZOR_EP_MIPS_TARGET_RESET || w == ZOR_EP_MIPS_NOT_IN_DEBUG) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    return 0;
}

// Issues the register read of the TC GDB looks at and waits; the register text goes to `out`.
zor_ep_mips_wait read_regs(char* out, int* len)
{
    zor_ep_conf& c = cur();
    if (zor_ep_dbg_mips_pcsample_core_runs()) {
        // No handler runs to answer: the registers of the last stop, not a dead target.
        *len = zor_ep_dbg_mips_pcsample_reg_text(out);
        return ZOR_EP_MIPS_ANSWERED;
    }
    (void)zor_ep_dbg_mips_post(other_tc(c) ? ZOR_EP_MIPS_CMD_TC_REGS_RD
                                           : ZOR_EP_MIPS_CMD_SAVE_REGS);
    const long count = wait_answer(c);
    if (count < TM_OUT_MAX) {
        gdb_cmd tmp{};
        tmp.send_buf = out;
        zor_ep_dbg_mips_rd_reg_all(&tmp);
        *len = tmp.send_len;
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    return zor_ep_dbg_mips_tm_out_state(ZOR_EP_MIPS_CMD_SAVE_REGS, count, 0);
}

}  // namespace

// ---- the register file --------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_rd_regfile(zor_ep_mips_regfile* rf, const zor_ep_conf& c)
{
    std::memset(rf, 0, sizeof *rf);
    spp_sec_tp save = {ZOR_EP_PMEM_REG_SAVE, rf->b, ZOR_EP_MIPS_REG_SAVE_WORDS, 0};
    BOOL ok = zor_ep_probe_wr_addr_inc(&save);
    for (int i = 0; i < 3; ++i) rf->k[i] = rf->b[99 + i];
    const unsigned int at = zor_ep_dbg_cpu_is_mips(c.cpu_type) ? 91 : 100;
    ok = rd_window(rf->b + at, ZOR_EP_MIPS_DATA_WINDOW_REGS) && ok;
    return ok;
}

void zor_ep_dbg_mips_cache_regs(zor_ep_conf& c, const zor_ep_mips_regfile& rf)
{
    const unsigned int* b = rf.b;
    if (other_tc(c))
        c.depc_buf2 = b[kPcReg];
    else
        c.depc_buf = b[kPcReg];
    c.c0_sr = b[32];
    c.c0_cause = b[36];
    c.c0_bad = b[35];
    if (zor_ep_dbg_cpu_is_mips(c.cpu_type)) {
        c.c0_epc = b[88];
        c.c0_config = b[91];
        c.c0_intctl = b[118];
        c.c0_ebase = b[121];
        c.cache_cfg_reg = b[122];
        c.c0_config3 = b[186];
        const unsigned int cfg1 = c.cache_cfg_reg;
        c.icache_line_size = static_cast<int>(kCacheLine[(cfg1 >> 19) & 7]);
        c.icache_addr = 0x80000000u + kCacheSet[(cfg1 >> 22) & 7] * (((cfg1 >> 16) & 7) + 1) *
                                          static_cast<unsigned int>(c.icache_line_size);
        c.dcache_line_size = static_cast<int>(kCacheLine[(cfg1 >> 10) & 7]);
        c.dcache_addr = 0x80000000u + kCacheSet[(cfg1 >> 13) & 7] * (((cfg1 >> 7) & 7) + 1) *
                                          static_cast<unsigned int>(c.dcache_line_size);
        return;
    }
    if (is_9571(c.cpu_type)) {
        c.dvcp0_estatus = b[39];
        c.dvcp0_intvec = b[40];
        c.dvcp0_ecause = b[41];
    } else {
        c.dvcp0_estatus = b[38];
        c.dvcp0_ecause = b[39];
        c.dvcp0_intvec = b[40];
    }
    c.c0_epc = is_9581(c.cpu_type) ? b[114] : b[81];
}

int zor_ep_dbg_mips_reg_text(const zor_ep_conf& c, const zor_ep_mips_regfile& rf, char* out)
{
    const unsigned int* b = rf.b;  // save area b[0..101] as far as the window leaves it
    Text t(c, out);
    const unsigned int type = c.cpu_type;
    if (zor_ep_dbg_cpu_is_mips(type)) {
        const int n = c.VKIT_DEBUG ? ZOR_EP_MIPS_GDB_REGS_VKIT : ZOR_EP_MIPS_GDB_REGS;
        for (int i = 0; i < n; ++i) t.reg(b[i]);
        return t.len();
    }
    const unsigned int* win = b + 100;  // data-window word i
    for (int i = 0; i <= 37; ++i) t.reg(b[i]);
    if (is_9581(type)) {
        for (int i = 67; i <= 98; ++i) t.reg(b[i]);
        for (int i = 0; i < 3; ++i) t.reg(rf.k[i]);
        for (int i = 38; i <= 66; ++i) t.reg(b[i]);
        if (!c.regs_prid_send) return t.len();  // registers 0-101
        for (int i = 0; i <= 155; ++i) t.reg(win[i]);
        if (c.fpu_reg_exist || c.is_load_xml)
            for (int i = 156; i <= 189; ++i) t.reg(win[i]);
        if (c.is_load_xml && !c.fpu_reg_exist)
            for (int i = 0; i < 32; ++i) {
                t.reg(b[67 + i]);
                t.reg(win[156 + i]);
            }
        return t.len();
    }
    t.zeros(35);  // 38-72
    if (is_9571(type))
        for (int i = 38; i <= 66; ++i) t.reg(b[i]);
    else
        t.zeros(29);  // 73-101
    if (c.regs_prid_send)
        for (int i = 67; i <= 98; ++i) t.reg(b[i]);  // 102-133
    if (!(cp3_model(type) && c.cp3_reg_exist)) return t.len();
    if (c.regs_prid_send) {
        t.zeros(21);  // 134-154
        for (int i = 38; i <= 40; ++i) t.reg(b[i]);
        t.reg(rf.k[0]);  // 158
        t.zeros(35);     // 159-193
        t.reg(win[94]);  // 194
        t.zeros(31);     // 195-225
    } else {
        t.zeros(124);  // 102-225
    }
    for (int i = 126; i <= 157; ++i) t.reg(win[i]);  // 226-257
    return t.len();
}

void zor_ep_dbg_mips_rd_reg_all(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    unsigned int dreg = 0;
    (void)zor_ep_probe_read(ZOR_EP_PMEM_DEBUG_WORD, &dreg);
    c.dreg = dreg;
    std::vector<zor_ep_mips_regfile> rf(1);
    (void)zor_ep_dbg_mips_rd_regfile(rf.data(), c);
    zor_ep_dbg_mips_cache_regs(c, rf[0]);
    req->send_len = zor_ep_dbg_mips_reg_text(c, rf[0], req->send_buf);
    req->send_buf[req->send_len] = '\0';
}

// ---- "g", "p", "P", "G" -------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_g(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    if (!cur().pc_sample_en && zor_ep_dbg_mips_refuse_running(req)) return 1;
    zor_ep_conf& c = cur();
    const bool cp3_word = (cp3_model(c.cpu_type) || c.cpu_type == kCpu9316) && c.cp3_reg_exist;
    (void)zor_ep_probe_write(ZOR_EP_PMEM_COUNT_WORD, cp3_word ? 1u : 0u);
    // The stop's text lacks the coprocessor 3 registers, which only a read that asks for them
    // brings: such a core reads its registers again.
    if (cp3_word && c.cpu_type != kMips34k) c.tc_num_g_bufed = 0;
    if (!other_tc(c) && c.tc_num_g_bufed) {
        // The register text the stop poll read, handed out once.
        int len = tc_num_g_reg_len;
        if (len < 0) len = 0;
        std::memcpy(req->send_buf, tc_num_g_reg_buf, static_cast<size_t>(len));
        req->send_buf[len] = '\0';
        req->send_len = len;
        c.tc_num_g_bufed = 0;
        return 1;
    }
    int len = 0;
    const zor_ep_mips_wait w = read_regs(req->send_buf, &len);
    if (w != ZOR_EP_MIPS_ANSWERED) return timed_out(req, w);
    req->send_len = len;
    return 1;
}

BOOL zor_ep_dbg_mips_p(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    unsigned int n = 0;
    for (int i = 1; i < req->rec_len; ++i) {
        const int d = zor_ep_from_hex(req->rec_buf[i]);
        if (d != ZOR_EP_NOT_HEX) n = (n * 16 + static_cast<unsigned int>(d)) & 0xFFFFu;
    }
    if (n >= ZOR_EP_MIPS_P_MAX) n = 0;
    if (!cur().pc_sample_en && zor_ep_dbg_mips_refuse_running(req)) return 1;
    std::vector<char> text(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 1);
    int len = 0;
    const zor_ep_conf& c = cur();
    const bool cp3 = (cp3_model(c.cpu_type) || c.cpu_type == kCpu9316) && c.cp3_reg_exist;
    if (!other_tc(c) && c.tc_num_g_bufed && !cp3) {
        // The register text of the stop, kept for the next "g": no handler command.
        len = std::min(tc_num_g_reg_len, static_cast<int>(text.size()) - 1);
        if (len < 0) len = 0;
        std::memcpy(text.data(), tc_num_g_reg_buf, static_cast<size_t>(len));
    } else {
        const zor_ep_mips_wait w = read_regs(text.data(), &len);
        if (w != ZOR_EP_MIPS_ANSWERED) return timed_out(req, w);
    }
    // A register beyond the model's text is one the core does not have.
    const int at = static_cast<int>(n) * 8;
    if (at + 8 <= len)
        std::memcpy(req->send_buf, text.data() + at, 8);
    else
        std::memset(req->send_buf, '0', 8);
    req->send_buf[8] = '\0';
    req->send_len = 8;
    return 1;
}

BOOL zor_ep_dbg_mips_up_p(gdb_cmd* req)
{
    if (tck_off(req)) return 1;
    zor_ep_conf& c = cur();
    // "P" n "=" value, n of one to three hex digits.
    int eq = 0;
    for (int i = 2; i <= 4 && i < req->rec_len; ++i)
        if (req->rec_buf[i] == '=') {
            eq = i;
            break;
        }
    if (eq == 0 || req->rec_len < eq + 9) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    int n = 0;
    for (int i = 1; i < eq; ++i) {
        const int d = zor_ep_from_hex(req->rec_buf[i]);
        if (d == ZOR_EP_NOT_HEX) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        n = n * 16 + d;
    }
    for (int i = eq + 1; i < eq + 9; ++i)
        if (!zor_ep_is_hex(req->rec_buf[i])) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
    if (!cur().pc_sample_en && zor_ep_dbg_mips_refuse_running(req)) return 1;
    unsigned int value = zor_ep_buf2reg(req->rec_buf + eq + 1);
    if (!c.ejtag_endian) value = zor_ep_big2little(value);
    c.tc_num_g_bufed = 0;  // the kept register text no longer holds

    const bool mips = zor_ep_dbg_cpu_is_mips(c.cpu_type);
    if (mips && n >= kFpuFirst && n <= kFpuLast && !(c.c0_sr & kStatusCu1)) {
        // No coprocessor 1 to write to.
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
        return 1;
    }
    if (mips && (n == kPcReg || n == kDepcReg)) {
        if (other_tc(c))
            c.depc_buf2 = value;
        else
            c.depc_buf = value;
    } else if (n == kPcReg) {
        c.depc_buf = value;
    }
    if (is_9581(c.cpu_type)) n = zor_ep_dbg_reg_table_9581(n);
    if (c.cpu_type == kCpu9316 && c.dejagnu_test && n == kCctl9316) {
        zor_ep_glb_puts("Do not write to CCTL !");
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    const zor_ep_mips_word words[] = {
        {ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(n)},
        {ZOR_EP_PMEM_REG_SAVE, value},
    };
    (void)zor_ep_dbg_mips_post_words(
        words, 2, other_tc(c) ? ZOR_EP_MIPS_CMD_TC_REG_WR : ZOR_EP_MIPS_CMD_REG_WR);
    const long count = wait_answer(c);
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_wait w =
        zor_ep_dbg_mips_tm_out_state(ZOR_EP_MIPS_CMD_REG_WR, count, static_cast<unsigned int>(n));
    if (w != ZOR_EP_MIPS_ANSWERED) return timed_out(req, w);
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_mips_up_g(gdb_cmd* req)
{
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_EMPTY);
    return 1;
}

// ---- thread contexts
// ------------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_get_tc_vpe_num(void)
{
    // Called right after the debug-mode entry, whose command may still stand in the mailbox:
    // cleared first, so that the done word answers this command.
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_word count = {ZOR_EP_PMEM_COUNT_WORD, 0};
    if (zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_TC_VPE_COUNT, ZOR_EP_MIPS_CMD_TC_CHANGE, 0, &count,
                                1) != ZOR_EP_MIPS_ANSWERED)
        return 0;
    unsigned int w[2] = {};
    (void)rd_window(w, 2);
    zor_ep_conf& c = cur();
    if (w[0] < 256) {
        c.tc_num = static_cast<int>(w[0]) + 1;
        zor_ep_glb_printf("There are %d Thread Context in this processor!\n", c.tc_num);
    } else {
        zor_ep_glb_puts("Thread Context number fetch failed!");
    }
    if (w[1] < 16) {
        if (c.vpe_num != 1) c.vpe_num = static_cast<int>(w[1]) + 1;
        zor_ep_glb_printf("There are %d VPE in this processor!\n", static_cast<int>(w[1]) + 1);
        int sum = 0;
        for (int i = 0; i <= acc_num; ++i) sum += config[i].vpe_num;
        if (sum > 9)
            zor_ep_glb_puts(
                "Warning: There are too Many Thread Context in this platform!\n"
                "Please contact Designer to Decline TC Number to < 9!");
    } else {
        zor_ep_glb_puts("VPE number fetch failed!");
    }
    return 1;
}

BOOL zor_ep_dbg_mips_chg_tc_num(int tc)
{
    zor_ep_conf& c = cur();
    if (tc == c.current_tc_num) {
        if (!c.vpe_reg_bufed) return 1;
        spp_sec_tp sec = {ZOR_EP_PMEM_DATA_WINDOW, c.vpe_reg_buf, ZOR_EP_MIPS_VPE_KEEP, 1};
        (void)zor_ep_probe_wr_addr_inc(&sec);
        (void)zor_ep_probe_write(ZOR_EP_PMEM_OPTION_WORD, 1);
    } else {
        (void)zor_ep_probe_write(ZOR_EP_PMEM_OPTION_WORD, 0);
    }
    const zor_ep_mips_word count = {ZOR_EP_PMEM_COUNT_WORD, static_cast<unsigned int>(tc)};
    if (zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_TC_CHANGE, ZOR_EP_MIPS_CMD_TC_CHANGE, 0, &count,
                                1) != ZOR_EP_MIPS_ANSWERED)
        return 0;
    if (tc != c.current_tc_num && !c.vpe_reg_bufed) {
        (void)rd_window(c.vpe_reg_buf, ZOR_EP_MIPS_VPE_KEEP);
        c.vpe_reg_bufed = 1;
    } else if (tc == c.current_tc_num) {
        c.vpe_reg_bufed = 0;
    }
    return 1;
}

BOOL zor_ep_dbg_mips_rd_tc_regs(gdb_cmd* req)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_mips_post(ZOR_EP_MIPS_CMD_TC_REGS_RD);
    const long count = c.dbg_load_mem.collect_flag ? zor_ep_dbg_mips_wait_done(2 * TM_OUT_MAX) / 2
                                                   : zor_ep_dbg_mips_wait_done(TM_OUT_MAX);
    if (count < TM_OUT_MAX) {
        unsigned int w[ZOR_EP_MIPS_TC_REGS] = {};
        (void)rd_window(w, ZOR_EP_MIPS_TC_REGS);
        Text t(c, req->send_buf);
        for (unsigned int v : w) t.reg(v);
        req->send_len = t.len();
        req->send_buf[t.len()] = '\0';
    }
    (void)zor_ep_dbg_mips_mbox_clear();
    const zor_ep_mips_wait w = zor_ep_dbg_mips_tm_out_state(ZOR_EP_MIPS_CMD_TC_REGS_RD, count, 0);
    if (w != ZOR_EP_MIPS_ANSWERED) return timed_out(req, w);
    return 1;
}

BOOL zor_ep_dbg_m34k_chg_tc_auto(void)
{
    zor_ep_conf& c = cur();
    if (c.cpu_type != kMips34k || c.vpe_num == 1 || c.current_tc_num == c.tc_num_g) return 1;
    c.tc_num_g = c.current_tc_num;
    if (!zor_ep_dbg_mips_chg_tc_num(c.tc_num_g)) {
        zor_ep_glb_show(c.dbg_mes_show, "The TC number switch failed!");
        return 0;
    }
    std::vector<char> scratch(8192);
    char g_text[2] = "g";
    gdb_cmd g{};
    g.need_ack = 1;
    g.rec_buf = g_text;
    g.rec_len = 1;
    g.send_buf = scratch.data();
    (void)zor_ep_dbg_mips_g(&g);
    return 1;
}
