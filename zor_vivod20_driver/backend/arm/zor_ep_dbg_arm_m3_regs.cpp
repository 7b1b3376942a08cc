// M-profile core registers: reads through the probe's register read-out (one command returns
// the whole word list), writes at once through DCRDR and DCRSR, and the register packets. The
// "g" reply lists the registers of the slot's target description in number order, so that the
// reply and the description GDB reads cannot disagree.
#include <algorithm>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_dbg_arm_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"

using namespace m3_scs;

namespace {

// ARMv6-M / ARMv7-M register numbers.
enum {
    ARMV7M_R0 = 0,
    ARMV7M_PC = 15,
    ARMV7M_xPSR = 16,
    ARMV7M_MSP = 17,
    ARMV7M_PSP = 18,
    ARMV7M_PRIMASK = 28,
    ARMV7M_BASEPRI = 29,
    ARMV7M_FAULTMASK = 30,
    ARMV7M_CONTROL = 31,
    ARMV7M_FPSCR = 32,
    ARMV7M_FPS0 = 64,
    ARMV7M_FPS31 = 95,
    ARMV7M_FPD0 = 96,
    ARMV7M_FPD15 = 111,
};
// ARMv8-M register numbers.
enum {
    ARMV8M_R0 = 0,
    ARMV8M_PC = 15,
    ARMV8M_xPSR = 16,
    ARMV8M_MSP = 17,
    ARMV8M_PSP = 18,
    ARMV8M_PRIMASK = 20,
    ARMV8M_BASEPRI = 21,
    ARMV8M_FAULTMASK = 22,
    ARMV8M_CONTROL = 23,
    ARMV8M_MSP_NS = 24,
    ARMV8M_PSP_NS = 25,
    ARMV8M_MSP_S = 26,
    ARMV8M_PSP_S = 27,
    ARMV8M_MSPLIM_S = 28,
    ARMV8M_PSPLIM_S = 29,
    ARMV8M_MSPLIM_NS = 30,
    ARMV8M_PSPLIM_NS = 31,
    ARMV8M_FPSCR = 33,
    ARMV8M_PRIMASK_S = 34,
    ARMV8M_BASEPRI_S = 35,
    ARMV8M_FAULTMASK_S = 36,
    ARMV8M_CONTROL_S = 37,
    ARMV8M_PRIMASK_NS = 38,
    ARMV8M_BASEPRI_NS = 39,
    ARMV8M_FAULTMASK_NS = 40,
    ARMV8M_CONTROL_NS = 41,
    ARMV8M_HFSR = 42,
    ARMV8M_CFSR = 43,
    ARMV8M_SFSR = 44,
    ARMV8M_SFAR = 45,
    ARMV8M_FPS0 = 64,
    ARMV8M_FPS31 = 95,
    ARMV8M_FPD0 = 96,
    ARMV8M_FPD15 = 111,
};

// Word-list positions of the read-out.
constexpr int W_SPECIAL = 19, W_FPSCR = 28, W_SPECIAL_S = 29, W_SPECIAL_NS = 30, W_S0 = 31;
constexpr int READ_OUT_WORDS = 128;

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

BOOL read_out(unsigned int* words, int count)
{
    return zor_ep_probe_arm_m3_read_all_reg(DCRDR, 4, count, words);
}

unsigned int byte_of(unsigned int word, int b)
{
    return (word >> (8 * b)) & 0xFF;
}

unsigned int fault_addr(int regnum)
{
    static const unsigned int addr[] = {HFSR, CFSR, SFSR, SFAR};
    return addr[regnum - ARMV8M_HFSR];
}

// 8 digits of a value in the target's byte order.
char* put_word(char* out, unsigned int v)
{
    if (cur().ejtag_endian)
        zor_ep_reg2buf(v, out);
    else
        zor_ep_reg2buf_lit(v, out);
    return out + 8;
}

// A value from GDB: 8 digits most significant first, swapped on a little-endian core.
unsigned int from_gdb(const char* text)
{
    const unsigned int v = zor_ep_buf2reg(text);
    return cur().ejtag_endian ? v : zor_ep_big2little(v);
}

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

bool not_halted(gdb_cmd* gdb_dbg)
{
    if (cur().arm_dbg_state == TARGET_HALTED) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "target not halted!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

// The registers of the slot's description in number order: (number, bits).
std::vector<std::pair<int, int>> g_layout(void)
{
    const zor_ep_arm_tdesc_set& set = zor_ep_dbg_arm_tdesc_set(zor_ep_dbg_arm_m3_tdesc_state());
    std::vector<std::pair<int, int>> regs;
    for (size_t f = 0; f < set.count; ++f)
        for (size_t i = 0; i < set.features[f].count; ++i)
            regs.emplace_back(set.features[f].regs[i].number, set.features[f].regs[i].bitsize);
    std::sort(regs.begin(), regs.end());
    regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
    return regs;
}

// The "g" value of register `n` from the read-out words (and the fault registers of ARMv8-M).
unsigned long long g_value(int n, const unsigned int* w, const unsigned int* faults)
{
    const zor_ep_conf& c = cur();
    if (n >= 64 && n <= 95) return c.arm_vfp_on ? w[W_S0 + n - 64] : 0;
    if (n >= 96 && n <= 111) {
        if (!c.arm_vfp_on) return 0;
        const int k = n - 96;
        return (static_cast<unsigned long long>(w[W_S0 + 2 * k + 1]) << 32) | w[W_S0 + 2 * k];
    }
    if (n <= 18) return w[n];
    if (!c.is_armv8_arch) {
        if (n >= ARMV7M_PRIMASK && n <= ARMV7M_CONTROL) return byte_of(w[W_SPECIAL], n - 28);
        if (n == ARMV7M_FPSCR) return w[W_FPSCR];
        return 0;
    }
    if (n >= ARMV8M_PRIMASK && n <= ARMV8M_CONTROL) return byte_of(w[W_SPECIAL], n - 20);
    if (n >= ARMV8M_MSP_NS && n <= ARMV8M_PSPLIM_NS) return w[n - 4];
    if (n == ARMV8M_FPSCR) return w[W_FPSCR];
    if (n >= ARMV8M_PRIMASK_S && n <= ARMV8M_CONTROL_S) return byte_of(w[W_SPECIAL_S], n - 34);
    if (n >= ARMV8M_PRIMASK_NS && n <= ARMV8M_CONTROL_NS) return byte_of(w[W_SPECIAL_NS], n - 38);
    if (n >= ARMV8M_HFSR && n <= ARMV8M_SFAR) return faults[n - ARMV8M_HFSR];
    return 0;
}

void cache_entry(int n, unsigned long long v)
{
    reg& e = cur().arm_dbg_reg[n];
    e.value = v;
    e.ori_value = v;
    e.valid = true;
    e.dirty = false;
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_read_reg(reg* r, int regnum)
{
    zor_ep_conf& c = cur();
    unsigned int w[READ_OUT_WORDS] = {};
    const BOOL got = read_out(w, c.arm_vfp_on ? 128 : 32);
    if (!got) return got;
    const int n = regnum;
    unsigned long long v = 0;
    bool cached = false;
    if (n >= 0 && n <= 18) {
        v = w[n];
        cached = true;
    } else if (c.is_armv8_arch) {
        if (n >= ARMV8M_PRIMASK && n <= ARMV8M_CONTROL) {
            v = byte_of(w[W_SPECIAL], n - 20);
            cached = true;
        } else if (n >= ARMV8M_MSP_NS && n <= ARMV8M_PSPLIM_NS) {
            v = w[n - 4];
        } else if (n == ARMV8M_FPSCR) {
            v = w[W_FPSCR];
        } else if (n >= ARMV8M_PRIMASK_S && n <= ARMV8M_CONTROL_S) {
            v = byte_of(w[W_SPECIAL_S], n - 34);
        } else if (n >= ARMV8M_PRIMASK_NS && n <= ARMV8M_CONTROL_NS) {
            v = byte_of(w[W_SPECIAL_NS], n - 38);
        } else if (n >= ARMV8M_HFSR && n <= ARMV8M_SFAR) {
            if (c.is_main_externsion) {
                unsigned int f = 0;
                (void)zor_ep_dbg_arm_m3_rd(fault_addr(n), &f);
                v = f;
            } else {
                zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                      "This reg is not present without Main Extension.");
            }
        } else if (n >= ARMV8M_FPS0 && n <= ARMV8M_FPS31) {
            v = w[n - 33];
        } else if (n >= ARMV8M_FPD0 && n <= ARMV8M_FPD15) {
            // D_k is S_2k (low half) and S_2k+1 (high half), as in "g".
            const int k = n - 96;
            v = (static_cast<unsigned long long>(w[W_S0 + 2 * k + 1]) << 32) | w[W_S0 + 2 * k];
        }
    } else {
        if (n == 20) {
            v = w[W_SPECIAL];  // the whole special-register word, for "P" of 28-31
            cached = true;
        } else if (n >= ARMV7M_PRIMASK && n <= ARMV7M_CONTROL) {
            v = byte_of(w[W_SPECIAL], n - 28);
        } else if (n == ARMV7M_FPSCR) {
            v = w[W_FPSCR];
        } else if (n >= ARMV7M_FPS0 && n <= ARMV7M_FPS31) {
            v = w[W_S0 + n - 64];
        } else if (n >= ARMV7M_FPD0 && n <= ARMV7M_FPD15) {
            const int k = n - 96;
            v = (static_cast<unsigned long long>(w[W_S0 + 2 * k + 1]) << 32) | w[W_S0 + 2 * k];
        }
    }
    r->value = v;
    if (cached) cache_entry(n, v);
    return got;
}

BOOL zor_ep_dbg_arm_m3_write_reg(reg* r, int regnum)
{
    zor_ep_conf& c = cur();
    const unsigned int v = static_cast<unsigned int>(r->value);
    if (c.is_armv8_arch && regnum >= ARMV8M_HFSR && regnum <= ARMV8M_SFAR) {
        if (!c.is_main_externsion) {
            zor_ep_dbg_arm_m3_say(m3_out::plain, true,
                                  "This reg is not present without Main Extension.");
            return TRUE;
        }
        return zor_ep_dbg_arm_m3_wr(fault_addr(regnum), v);
    }
    BOOL res = zor_ep_dbg_arm_m3_wr(DCRDR, v);
    if (!res) return res;
    // No S_REGRDY wait: the next probe access comes after the transfer has completed.
    res = zor_ep_dbg_arm_m3_wr(DCRSR, static_cast<unsigned int>(regnum) | 0x10000u);
    if (res && regnum >= 0 && regnum < 36) {
        c.arm_dbg_reg[regnum].value = v;
        c.arm_dbg_reg[regnum].dirty = false;
    }
    return res;
}

BOOL zor_ep_dbg_arm_m3_g(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return TRUE;
    char* out = gdb_dbg->send_buf;
    if (c.arm_dbg_state != TARGET_HALTED || c.not_trigger) {
        for (int i = 0; i < 184; ++i) out[i] = '0';
        out[184] = '\0';
        gdb_dbg->send_len = 184;
        return TRUE;
    }
    unsigned int w[READ_OUT_WORDS] = {};
    if (!read_out(w, READ_OUT_WORDS)) return FALSE;
    for (int i = 0; i < 32; ++i) {
        c.arm_dbg_reg[i].value = w[i];
        c.arm_dbg_reg[i].valid = true;
        c.arm_dbg_reg[i].dirty = false;
    }
    c.depc_buf = w[15];
    unsigned int faults[4] = {};  // HFSR, CFSR, SFSR, SFAR
    if (c.is_armv8_arch && c.is_main_externsion) {
        unsigned int sf[2] = {};
        (void)zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(SFSR, 4, 2, sf);
        faults[2] = sf[0];
        faults[3] = sf[1];
        (void)zor_ep_dbg_arm_m3_rd(CFSR, &faults[1]);
        (void)zor_ep_dbg_arm_m3_rd(HFSR, &faults[0]);
    }
    char* p = out;
    for (const auto& [n, bits] : g_layout()) {
        if (n >= 64 && c.arm_iar_debug_en) break;
        const unsigned long long v = g_value(n, w, faults);
        p = put_word(p, static_cast<unsigned int>(v));
        if (bits == 64) p = put_word(p, static_cast<unsigned int>(v >> 32));
    }
    *p = '\0';
    gdb_dbg->send_len = static_cast<int>(p - out);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_up_g(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg) || not_halted(gdb_dbg)) return TRUE;
    for (int n = 0; n <= 16; ++n) {
        if (1 + 8 * (n + 1) > gdb_dbg->rec_len) break;
        const unsigned int v = from_gdb(gdb_dbg->rec_buf + 1 + 8 * n);
        reg& e = c.arm_dbg_reg[n];
        if (e.value == v) continue;
        e.value = v;
        e.dirty = false;
        (void)zor_ep_dbg_arm_m3_write_reg(&e, n);
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_p(gdb_cmd* gdb_dbg)
{
    const zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg) || not_halted(gdb_dbg)) return TRUE;
    int n = 0;
    for (int i = 1; i < gdb_dbg->rec_len; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(gdb_dbg->rec_buf[i]));
        if (d != ZOR_EP_NOT_HEX) n = n * 16 + d;
        if (n > 0xFFFF) break;
    }
    // A number the core's description does not have.
    bool known = false;
    for (const auto& rn : g_layout()) known = known || rn.first == n;
    if (!c.is_armv8_arch && n == 20) known = true;
    if (!known) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    reg r{};
    // A failed read-out sends zeros.
    (void)zor_ep_dbg_arm_m3_read_reg(&r, n);
    char* p = put_word(gdb_dbg->send_buf, static_cast<unsigned int>(r.value));
    if (n >= 96 && n <= 111) p = put_word(p, static_cast<unsigned int>(r.value >> 32));
    *p = '\0';
    gdb_dbg->send_len = static_cast<int>(p - gdb_dbg->send_buf);
    return TRUE;
}

namespace {

bool vfp_missing(void)
{
    if (cur().arm_vfp_on) return false;
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Please confirm VFP externsion is implemented!");
    zor_ep_dbg_arm_m3_say(m3_out::plain, true, "Then Add \"ARM_VFP_ON\" in Probe configure file!");
    return true;
}

// Replaces byte `b` of the special-register word of read-out position `word` and writes it.
BOOL write_special_byte(int word, int b, unsigned int value, int regsel)
{
    unsigned int w[READ_OUT_WORDS] = {};
    BOOL ok = read_out(w, cur().arm_vfp_on ? 128 : 32);
    unsigned int s = w[word];
    s = (s & ~(0xFFu << (8 * b))) | ((value & 0xFF) << (8 * b));
    reg r{};
    r.value = s;
    return zor_ep_dbg_arm_m3_write_reg(&r, regsel) && ok;
}

BOOL write_one(int regsel, unsigned int value)
{
    reg r{};
    r.value = value;
    return zor_ep_dbg_arm_m3_write_reg(&r, regsel);
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_up_p(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg) || not_halted(gdb_dbg)) return TRUE;
    const char* t = gdb_dbg->rec_buf;
    const int len = gdb_dbg->rec_len;
    int digits = 0;
    if (len > 4 && t[4] == '=')
        digits = 3;
    else if (len > 3 && t[3] == '=')
        digits = 2;
    else if (len > 2 && t[2] == '=')
        digits = 1;
    if (digits == 0 || len < digits + 2 + 8) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    int n = 0;
    for (int i = 1; i <= digits; ++i) {
        const int d = zor_ep_from_hex(static_cast<unsigned char>(t[i]));
        if (d == ZOR_EP_NOT_HEX) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        n = n * 16 + d;
    }
    const char* val = t + digits + 2;
    const unsigned int lo = from_gdb(val);
    unsigned int hi = 0;
    if (digits == 2 && n > 95 && len >= digits + 2 + 16) hi = from_gdb(val + 8);
    // A number the core's description does not have.
    bool known = false;
    for (const auto& rn : g_layout()) known = known || rn.first == n;
    if (!known) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return TRUE;
    }
    if (n == 15) c.depc_buf = lo;
    BOOL ok = TRUE;
    if (n <= 18) {
        ok = write_one(n, lo);
    } else if (n >= 64 && n <= 95) {
        if (vfp_missing()) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        ok = write_one(n, lo);  // REGSEL 0x40-0x5F
    } else if (n >= 96 && n <= 111) {
        if (!c.arm_vfp_on) {
            zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
            return TRUE;
        }
        ok = write_one(2 * n - 128, lo) && write_one(2 * n - 127, hi);
    } else if (!c.is_armv8_arch) {
        if (n >= ARMV7M_PRIMASK && n <= ARMV7M_CONTROL) {
            ok = write_special_byte(W_SPECIAL, n - 28, lo, 0x14);
        } else if (n == ARMV7M_FPSCR) {
            if (vfp_missing()) {
                zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
                return TRUE;
            }
            ok = write_one(0x21, lo);
        }
    } else {
        if (n >= ARMV8M_MSP_NS && n <= ARMV8M_PSPLIM_NS)
            ok = write_one(n - ARMV8M_MSP_NS + 0x18, lo);
        else if (n == ARMV8M_FPSCR)
            ok = write_one(0x21, lo);
        else if (n >= ARMV8M_HFSR && n <= ARMV8M_SFAR)
            ok = write_one(n, lo);
        else if (n >= ARMV8M_PRIMASK && n <= ARMV8M_CONTROL)
            ok = write_special_byte(W_SPECIAL, n - 20, lo, 0x14);
        else if (n >= ARMV8M_PRIMASK_S && n <= ARMV8M_CONTROL_S)
            ok = write_special_byte(W_SPECIAL_S, n - 34, lo, 0x22);
        else if (n >= ARMV8M_PRIMASK_NS && n <= ARMV8M_CONTROL_NS)
            ok = write_special_byte(W_SPECIAL_NS, n - 38, lo, 0x23);
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return ok;
}

BOOL zor_ep_dbg_arm_m3_inv_regs(void)
{
    for (int i = 0; i <= 16; ++i) {
        cur().arm_dbg_reg[i].valid = false;
        cur().arm_dbg_reg[i].dirty = false;
    }
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_r(gdb_cmd*)
{
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_regs_restore(void)
{
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_exec_code(unsigned int)
{
    return TRUE;
}

BOOL zor_ep_dbg_arm_m3_read_gen_regs_all(unsigned int*)
{
    return TRUE;
}
