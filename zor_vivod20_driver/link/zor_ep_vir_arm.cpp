// The virtual probe's ARM side: the register map and DAP command engine the probe FPGA offers
// for an ARM JTAG debug port (DPACC instruction 10, APACC 11, a 35-bit data register whose
// bits 2..0 come back as the acknowledge, 2 meaning OK). Selected when the slot's interface
// type is 4; every scan goes out through the software TAP controller.
#include "zor_ep_global.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

unsigned int zor_ep_shift3_high(const unsigned int* d);

namespace {

constexpr unsigned int kDpacc = 10, kApacc = 11;
constexpr unsigned int kDpSelect = 2, kDpRdbuff = 3;
constexpr unsigned int kAckOk = 2;
constexpr int kDapRepeats = 255;

uint8_t byte_of(uint32_t v, unsigned b)
{
    return (uint8_t)(v >> (8 * b));
}
void set_byte(uint32_t& v, unsigned b, uint8_t x)
{
    v = (v & ~(0xFFu << (8 * b))) | (uint32_t)x << (8 * b);
}

}  // namespace

// The transaction block of one DAP access sequence.
typedef struct tap_arm_ctl {
    unsigned int wp_data_in[2];
    unsigned int wp_data_out[2];
    unsigned int wp_data_in_ir;
    uint8_t jt_jtag_ctl1_reg;
    unsigned int jt_spp_ejtag_wr_rd_ext_buf;
    uint8_t jt_spp_cmd_ctl3;
    unsigned int jt_arm_jtag_dp_apsel;
    unsigned int jt_arm_jtag_ap_trn_addr;
    uint8_t jt_arm_jtag_dap_ctl1;
    uint8_t jt_arm_jtag_dap_ctl2;
    unsigned int jt_spp_ejtag_wbuf;
    uint8_t jt_spp_cmd_ctl;
    uint8_t jt_spp_cmd_ctl2;
    uint8_t jt_spp_cmd_stu;
} tap_arm_ctl;

unsigned int zor_ep_shift3_low(const unsigned int* d)
{
    return d[0] & 7u;
}
unsigned long long zor_ep_get_bit(const unsigned int* d, unsigned int n)
{
    const unsigned long long v = (unsigned long long)d[0] | (unsigned long long)d[1] << 32;
    return v & (1ull << (n & 63));
}

namespace {

constexpr unsigned int kAbort = 8;
constexpr unsigned int kDapDrBits = 35;
constexpr uint32_t kWindow = 0xFF20A000u;
constexpr uint8_t kStDone = 0x01, kStError = 0x02, kStOverrun = 0x40, kStSticky = 0x80;

// One DAP step: the instruction and the 35-bit request, repeated while the acknowledge the
// capture brings back is not OK. False after 256 scans. The scans capture TDO (the acknowledge
// and the previous read's result); the TAP controller leaves the last bit of a captured scan of
// a chain's last TAP out, so the DR length is set one above the register's 35 bits.
bool dap_step(tap_arm_ctl& t, unsigned int ir, unsigned int a, bool read, unsigned int data)
{
    const unsigned long long image =
        (unsigned long long)data << 3 | (unsigned long long)(a & 3) << 1 | (read ? 1u : 0u);
    unsigned int in[2] = {(unsigned int)image, (unsigned int)(image >> 32)};
    unsigned int irv[2] = {ir, 0};
    const unsigned int code = (t.jt_spp_cmd_ctl & 0x40) ? 11 : 75;
    const uint8_t dr_len = tap_reg.jtag_dr_len_set;
    tap_reg.jtag_dr_len_set = kDapDrBits + 1;
    bool ok = false;
    for (int i = 0; i <= kDapRepeats && !ok; ++i) {
        (void)zor_ep_tap_task(code, in, t.wp_data_in, irv);
        ok = zor_ep_shift3_low(t.wp_data_in) == kAckOk;
    }
    tap_reg.jtag_dr_len_set = dr_len;
    if (!ok) t.jt_spp_cmd_stu = (uint8_t)(((zor_ep_shift3_low(t.wp_data_in) & 3) << 3) | 3);
    return ok;
}

void log_ap(const tap_arm_ctl& t, bool read, unsigned int a, unsigned int data)
{
    if (!(t.jt_spp_cmd_ctl & 0x40) || !zor_ep_cur().arm_dap_log_show) return;
    zor_ep_glb_printf("%s", read ? "Read " : "Write ");
    zor_ep_glb_printf("AP address:0x%x,data:0x%08x!\n", a, data);
}

// The debug port as the block commands drive it: DP and AP registers by address, each read
// followed by RDBUFF for its result. `ok` drops at the first step that is never acknowledged.
struct Dap {
    tap_arm_ctl& t;
    bool ok = true;

    uint32_t dp_read(unsigned int a)
    {
        ok = ok && dap_step(t, kDpacc, a, true, 0) && dap_step(t, kDpacc, kDpRdbuff, true, 0);
        return ok ? zor_ep_shift3_high(t.wp_data_in) : 0;
    }
    void dp_write(unsigned int a, uint32_t v)
    {
        if (a == 0)
            ok = ok && dap_step(t, kAbort, 0, false, v);
        else
            ok = ok && dap_step(t, kDpacc, a, false, v);
    }
    void select(uint32_t ap, uint32_t addr) { dp_write(kDpSelect, ap << 24 | (addr & 0xF0)); }
    uint32_t ap_read(uint32_t ap, uint32_t addr)
    {
        select(ap, addr);
        ok = ok && dap_step(t, kApacc, (addr >> 2) & 3, true, 0) &&
             dap_step(t, kDpacc, kDpRdbuff, true, 0);
        return ok ? zor_ep_shift3_high(t.wp_data_in) : 0;
    }
    void ap_write(uint32_t ap, uint32_t addr, uint32_t v)
    {
        select(ap, addr);
        ok = ok && dap_step(t, kApacc, (addr >> 2) & 3, false, v);
    }
    // Status bits 7 and 6 from CTRL/STAT's STICKYERR and STICKYORUN.
    uint8_t sticky()
    {
        const uint32_t ctrl = dp_read(1);
        return (uint8_t)(((ctrl & 0x20) ? kStSticky : 0) | ((ctrl & 0x02) ? kStOverrun : 0));
    }
};

constexpr uint32_t kCsw = 0x00, kTar = 0x04, kDrw = 0x0C, kCfg = 0xF4;

// The core register selectors of the M-profile read-all, in order.
const unsigned int kReadAllSelectors[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 24,
    25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
    75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95};

// Mode 9 (AHB burst) and 13 (M-profile read-all) between the target and probe memory from
// 0xFF20A000: 80..83 the AP, 56 the request (bit 0 read, bits 5..4 size), 84..87 TAR (13: the
// address of DCRDR), 90..93 the elements, 96..99 the offset of read data; start bit 3 makes the
// transfers non-secure.
uint8_t block_mode(const arm_probe_regs& r, unsigned int mode, tap_arm_ctl& t)
{
    Dap d{t};
    const uint32_t ap = r.arm_jtag_dp_apsel >> 24;
    const bool read = mode == 13 || (r.spp_cmd_ctl3 & 1);
    const unsigned int size = mode == 13 ? 2u : (r.spp_cmd_ctl3 >> 4) & 3;
    const bool nonsec = r.spp_cmd_ctl & 8;
    if (size > 2) return kStDone | kStError;
    const uint32_t offset = read ? r.load_dump_off : 0;
    // Every element's word must lie in probe memory.
    for (uint32_t i = 0; i < r.load_dump_size; i += 1024) {
        if (zor_ep_vir_word(kWindow + offset + 4 * i) == nullptr) return kStDone | kStError;
    }
    if (r.load_dump_size != 0 &&
        zor_ep_vir_word(kWindow + offset + 4 * (r.load_dump_size - 1)) == nullptr)
        return kStDone | kStError;
    uint32_t csw = d.ap_read(ap, kCsw);
    csw = (csw & ~(0x7u | 0x30u | (1u << 30))) | size | (mode == 9 ? 0x10u : 0u) |
          (nonsec ? 1u << 30 : 0u);
    d.ap_write(ap, kCsw, csw);
    bool failed = false;
    if (mode == 9) {
        const unsigned int tarinc = (d.ap_read(ap, kCfg) >> 16) & 0xF;
        const uint32_t range = 1u << (9 + (tarinc == 0 ? 1 : tarinc));
        uint32_t a = r.arm_jtag_ap_trn_addr;
        d.ap_write(ap, kTar, a);
        for (uint32_t i = 0; i < r.load_dump_size && d.ok; ++i) {
            if (i != 0 && (a & (range - 1)) == 0) d.ap_write(ap, kTar, a);
            if (read)
                *zor_ep_vir_word(kWindow + offset + 4 * i) = d.ap_read(ap, kDrw);
            else
                d.ap_write(ap, kDrw, *zor_ep_vir_word(kWindow + 4 * i));
            a += 1u << size;
        }
    } else {
        const uint32_t dcrdr = r.arm_jtag_ap_trn_addr, dcrsr = dcrdr - 4, dhcsr = dcrdr - 8;
        const size_t n = sizeof kReadAllSelectors / sizeof kReadAllSelectors[0];
        for (uint32_t i = 0; i < r.load_dump_size && d.ok && !failed; ++i) {
            uint32_t v = 0;
            if (i < n) {
                d.ap_write(ap, kTar, dcrsr);
                d.ap_write(ap, kDrw, kReadAllSelectors[i]);
                bool ready = false;
                for (int k = 0; k < 100 && !ready && d.ok; ++k) {
                    d.ap_write(ap, kTar, dhcsr);
                    ready = d.ap_read(ap, kDrw) & (1u << 16);
                }
                if (!ready) {
                    failed = true;
                    break;
                }
                d.ap_write(ap, kTar, dcrdr);
                v = d.ap_read(ap, kDrw);
            }
            *zor_ep_vir_word(kWindow + offset + 4 * i) = v;
        }
    }
    const uint8_t sticky = d.ok ? d.sticky() : 0;
    if (!d.ok || failed) return (uint8_t)(kStDone | kStError | sticky);
    return (uint8_t)(kStDone | kAckOk << 3 | sticky);
}

// ---- the halted A/R core: modes 4 (one instruction), 5 (one core register) and 6 (a list) ----

constexpr uint32_t kList = 0xFF200200u, kTable = 0xFF209000u;
constexpr uint32_t kDtrrx = 0x80, kItr = 0x84, kDscr = 0x88, kDtrtx = 0x8C;
constexpr uint32_t kInstrCompl = 1u << 24, kTxFull = 1u << 29;
constexpr uint32_t kStickyAbort = 1u << 6, kStickyUndef = 1u << 8;
constexpr int kCorePolls = 1000;
constexpr unsigned int kListLimit = (kTable - kList) / 4;

enum class iset { v7, t32, a64 };

// The instruction words the engine issues itself, in the form the protocol-mode register names.
struct words {
    iset is;
    uint32_t form(uint32_t a32_or_t32) const
    {
        return is == iset::t32 ? (a32_or_t32 << 16 | a32_or_t32 >> 16) : a32_or_t32;
    }
    uint32_t dtrrx_to(unsigned int n) const  // Rn/Xn <- DTRRX (X: DBGDTR_EL0, both halves)
    {
        return is == iset::a64 ? 0xD5330400u + n : form(0xEE100E15u + (n << 12));
    }
    uint32_t dtrrx32_to_r1() const  // R1/W1 <- DTRRX
    {
        return is == iset::a64 ? 0xD5330501u : form(0xEE101E15u);
    }
    uint32_t r1_to_dtrtx() const { return is == iset::a64 ? 0xD5130501u : form(0xEE001E15u); }
    uint32_t str_post(bool byte) const  // STR(B) R1, [R0], #4 (#1)
    {
        if (is == iset::a64) return byte ? 0x38001401u : 0xB8004401u;
        if (is == iset::t32) return form(byte ? 0xF8001B01u : 0xF8401B04u);
        return byte ? 0xE4C01001u : 0xE4801004u;
    }
    uint32_t ldr_post(bool byte) const
    {
        if (is == iset::a64) return byte ? 0x38401401u : 0xB8404401u;
        if (is == iset::t32) return form(byte ? 0xF8101B01u : 0xF8501B04u);
        return byte ? 0xE4D01001u : 0xE4901004u;
    }
};

// The core's debug registers through the APB-AP that SELECT names.
struct Core {
    Dap& d;
    uint32_t ap, base;
    // ARMv7 DSCR: sticky precise abort and undefined; ARMv8 EDSCR: ERR (bits 9..8 are the EL).
    uint32_t sticky;
    bool refused = false;

    void wr(uint32_t off, uint32_t v)
    {
        d.ap_write(ap, kTar, base + off);
        d.ap_write(ap, kDrw, v);
    }
    uint32_t rd(uint32_t off)
    {
        d.ap_write(ap, kTar, base + off);
        return d.ap_read(ap, kDrw);
    }
    // One instruction: ITR, then DSCR until the core has completed it. A sticky abort or
    // undefined flag means the core refused it.
    bool exec(uint32_t w)
    {
        wr(kItr, w);
        for (int i = 0; i < kCorePolls && d.ok; ++i) {
            const uint32_t dscr = rd(kDscr);
            if (dscr & sticky) {
                refused = true;
                return false;
            }
            if (dscr & kInstrCompl) return true;
        }
        refused = true;
        return false;
    }
    bool tx_ready()
    {
        for (int i = 0; i < kCorePolls && d.ok; ++i)
            if (rd(kDscr) & kTxFull) return true;
        return false;
    }
    bool ok() const { return d.ok && !refused; }
};

// The transmit words of one list instruction: 0, 1 (MCR p14 DTRTX, MSR DBGDTRTX_EL0) or 2
// (MSR DBGDTR_EL0).
unsigned int tx_words(const words& w, uint32_t instr)
{
    if (w.is == iset::a64) {
        if ((instr & ~0x1Fu) == 0xD5130500u) return 1;
        if ((instr & ~0x1Fu) == 0xD5130400u) return 2;
        return 0;
    }
    const uint32_t a32 = w.is == iset::t32 ? (instr << 16 | instr >> 16) : instr;
    return (a32 & 0xFFFF0FFFu) == 0xEE000E15u ? 1 : 0;
}

uint8_t core_mode(const arm_probe_regs& r, unsigned int mode, tap_arm_ctl& t)
{
    Dap d{t};
    const words w{(r.spp_ejtag_mode & 0x10)   ? iset::a64
                  : (r.spp_ejtag_mode & 0x08) ? iset::t32
                                              : iset::v7};
    Core c{d, r.arm_jtag_dp_apsel >> 24, r.arm_jtag_ap_trn_addr,
           w.is == iset::v7 ? kStickyAbort | kStickyUndef : kStickyAbort};
    // Word accesses without address increment.
    const uint32_t csw = d.ap_read(c.ap, kCsw);
    d.ap_write(c.ap, kCsw, (csw & ~0x37u) | 2u);
    auto status = [&](bool good) {
        const uint8_t sticky = d.ok ? d.sticky() : 0;
        if (!good || !d.ok) return (uint8_t)(kStDone | kStError | sticky);
        return (uint8_t)(kStDone | kAckOk << 3 | sticky);
    };
    if (mode == 4) {
        (void)c.exec(r.spp_ejtag_wbuf);
        return status(c.ok());
    }
    if (mode == 5) {
        const unsigned int n = (r.spp_cmd_ctl3 >> 3) & 0x1F;
        c.wr(kDtrrx, r.spp_ejtag_wbuf);
        if (n == 15 && w.is == iset::v7) {
            if (c.exec(w.dtrrx_to(0))) (void)c.exec(0xE1A0F000u);  // MOV PC, R0
        } else {
            (void)c.exec(w.dtrrx_to(n));
        }
        return status(c.ok());
    }
    // Mode 6: the list.
    uint32_t li = 0, table = 0, window = 0, data = 0;
    auto list_word = [&](uint32_t* v) {
        uint32_t* p = li < kListLimit ? zor_ep_vir_word(kList + 4 * li) : nullptr;
        ++li;
        if (p == nullptr) return false;
        *v = *p;
        return true;
    };
    auto put_result = [&](uint32_t v) {
        uint32_t* p = zor_ep_vir_word(kWindow + 4 * window++);
        if (p) *p = v;
        return p != nullptr;
    };
    auto next_data = [&](uint32_t* v) {
        uint32_t* p = zor_ep_vir_word(kWindow + 4 * data++);
        if (p == nullptr) return false;
        *v = *p;
        return true;
    };
    bool good = true;
    while (good && c.ok()) {
        uint32_t cw = 0;
        if (!list_word(&cw)) {
            good = false;
            break;
        }
        const unsigned int op = cw & 0xFF, lane = (cw >> 8) & 3, n = cw >> 16;
        if (op == 0) break;
        switch (op) {
            case 16: {
                uint32_t* lo = zor_ep_vir_word(kTable + 4 * table++);
                uint32_t* hi = w.is == iset::a64 ? zor_ep_vir_word(kTable + 4 * table++) : lo;
                if (lo == nullptr || hi == nullptr) {
                    good = false;
                    break;
                }
                if (w.is == iset::a64) c.wr(kDtrtx, *hi);
                c.wr(kDtrrx, *lo);
                good = c.exec(w.dtrrx_to(0));
                break;
            }
            case 17:
            case 19: {
                const uint32_t count = op == 19 ? 8 * n : n;
                for (uint32_t i = 0; i < count && good; ++i) {
                    uint32_t v = 0;
                    good = next_data(&v);
                    if (!good) break;
                    c.wr(kDtrrx, v);
                    good = c.exec(w.dtrrx32_to_r1()) && c.exec(w.str_post(false));
                }
                break;
            }
            case 18:
            case 20: {
                const uint32_t count = op == 20 ? 8 * n : n;
                for (uint32_t i = 0; i < count && good; ++i) {
                    good = c.exec(w.ldr_post(false)) && c.exec(w.r1_to_dtrtx()) && c.tx_ready() &&
                           put_result(c.rd(kDtrtx));
                }
                break;
            }
            case 21: {
                uint32_t v = 0;
                unsigned int l = lane;
                good = next_data(&v);
                for (uint32_t i = 0; i < n && good; ++i) {
                    if (l == 4) {
                        good = next_data(&v);
                        l = 0;
                        if (!good) break;
                    }
                    c.wr(kDtrrx, (v >> (8 * l)) & 0xFF);
                    ++l;
                    good = c.exec(w.dtrrx32_to_r1()) && c.exec(w.str_post(true));
                }
                break;
            }
            case 22:
                for (uint32_t i = 0; i < n && good; ++i) {
                    good = c.exec(w.ldr_post(true)) && c.exec(w.r1_to_dtrtx()) && c.tx_ready() &&
                           put_result(c.rd(kDtrtx) & 0xFF);
                }
                break;
            case 23:
                for (uint32_t i = 0; i < n && good; ++i) {
                    uint32_t instr = 0;
                    good = list_word(&instr) && c.exec(instr);
                    if (!good) break;
                    const unsigned int tx = tx_words(w, instr);
                    if (tx == 0) continue;
                    good = c.tx_ready();
                    if (!good) break;
                    if (tx == 2) good = put_result(c.rd(kDtrrx));
                    good = good && put_result(c.rd(kDtrtx));
                }
                break;
            default:
                good = false;
                break;
        }
    }
    return status(good && c.ok());
}

}  // namespace

BOOL zor_ep_tap_arm_ctl_wrapper_task(tap_arm_ctl* arm_ctl)
{
    tap_arm_ctl& t = *arm_ctl;
    const unsigned int mode = t.jt_arm_jtag_dap_ctl2 & 0xF;
    const bool write = (t.jt_spp_cmd_ctl2 & 0x40) != 0;
    switch (mode) {
        case 3: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr & ~0xFu)) return 1;
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            const unsigned int a = (t.jt_arm_jtag_ap_trn_addr >> 2) & 3;
            log_ap(t, !write, a, t.jt_spp_ejtag_wbuf);
            if (!dap_step(t, kApacc, a, !write, write ? t.jt_spp_ejtag_wbuf : 0)) return 1;
            if (!write && !dap_step(t, kDpacc, kDpRdbuff, true, 0)) return 1;
            t.jt_spp_cmd_stu = write ? 1 : 0x11;
            return 1;
        }
        case 2: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            unsigned int a, data;
            bool read;
            if (write) {
                const unsigned long long image =
                    (unsigned long long)t.jt_spp_ejtag_wbuf |
                    (unsigned long long)(t.jt_spp_ejtag_wr_rd_ext_buf & 7) << 32;
                read = image & 1;
                a = (unsigned int)(image >> 1) & 3;
                data = (unsigned int)(image >> 3);
            } else {
                read = t.jt_spp_cmd_ctl3 & 1;
                a = (t.jt_spp_cmd_ctl3 >> 1) & 3;
                data = 0;
            }
            log_ap(t, read, a, data);
            if (!dap_step(t, kApacc, a, read, data)) return 1;
            if (!write && !dap_step(t, kDpacc, kDpRdbuff, true, 0)) return 1;
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        }
        case 0: {
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
            if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr + 0x80)) return 1;
            if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            log_ap(t, false, 1, t.jt_spp_ejtag_wbuf);
            if (!dap_step(t, kApacc, 1, false, t.jt_spp_ejtag_wbuf)) return 1;
            if (!(t.jt_spp_cmd_ctl2 & 1)) {
                if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel)) return 1;
                if (!dap_step(t, kApacc, 1, false, t.jt_arm_jtag_ap_trn_addr + 0x80)) return 1;
                if (!dap_step(t, kDpacc, kDpSelect, false, t.jt_arm_jtag_dp_apsel | 0x10)) return 1;
            }
            const unsigned long long want = 1ull << 3 | 1ull << 4 | 1ull << 27;
            for (int i = 0; i <= kDapRepeats; ++i) {
                if (!dap_step(t, kApacc, 2, true, 0)) return 1;
                const unsigned long long got =
                    (unsigned long long)t.wp_data_in[0] | (unsigned long long)t.wp_data_in[1] << 32;
                if ((got & want) == want) break;
            }
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        }
        case 1: {
            // One DP register, or with bit 4 (and not bit 3) of the request one AP register of
            // the bank SELECT names: bit 0 read, bits 2..1 A[3:2]; a read's result comes with
            // RDBUFF. A DP write of A 0 is the ABORT register.
            const unsigned int req = t.jt_spp_cmd_ctl3;
            const unsigned int a = (req >> 1) & 3;
            const bool read = req & 1;
            const bool on_ap = (req & 0x10) && !(req & 0x08);
            if (!read && !on_ap && a == 0) {
                if (!dap_step(t, kAbort, 0, false, t.jt_spp_ejtag_wbuf)) return 1;
            } else {
                if (on_ap) log_ap(t, read, a, t.jt_spp_ejtag_wbuf);
                if (!dap_step(t, on_ap ? kApacc : kDpacc, a, read, read ? 0 : t.jt_spp_ejtag_wbuf))
                    return 1;
                if (read && !dap_step(t, kDpacc, kDpRdbuff, true, 0)) return 1;
            }
            t.jt_spp_cmd_stu = 0x11;
            return 1;
        }
        default:
            // A mode the model does not carry out ends at once, with the error bit.
            t.jt_spp_cmd_stu = kStDone | kStError;
            return 1;
    }
}

BOOL zor_ep_tap_arm_ctl_spp2ejtag(arm_probe_regs* probe_regs)
{
    arm_probe_regs& r = *probe_regs;
    if (!(r.spp_ejtag_mode & 1)) return 1;
    const unsigned int cmd = r.arm_jtag_dap_ctl2 & 0xF;
    tap_arm_ctl t{};
    t.jt_spp_ejtag_wbuf = r.spp_ejtag_wbuf;
    t.jt_spp_cmd_ctl = r.spp_cmd_ctl;
    t.jt_spp_cmd_ctl2 = r.spp_cmd_ctl2;
    t.jt_spp_cmd_ctl3 = r.spp_cmd_ctl3;
    t.jt_jtag_ctl1_reg = r.jtag_ctl1_reg;
    t.jt_arm_jtag_dp_apsel = r.arm_jtag_dp_apsel;
    t.jt_arm_jtag_ap_trn_addr = r.arm_jtag_ap_trn_addr;
    t.jt_spp_ejtag_wr_rd_ext_buf = r.spp_ejtag_wr_rd_ext_buf;
    t.jt_arm_jtag_dap_ctl1 = r.arm_jtag_dap_ctl1;
    t.jt_arm_jtag_dap_ctl2 = r.arm_jtag_dap_ctl2;
    if (cmd == 9 || cmd == 13) {
        r.spp_cmd_stu = block_mode(r, cmd, t);
        return 1;
    }
    if (cmd == 4 || cmd == 5 || cmd == 6) {
        r.spp_cmd_stu = core_mode(r, cmd, t);
        return 1;
    }
    (void)zor_ep_tap_arm_ctl_wrapper_task(&t);
    r.spp_cmd_stu = t.jt_spp_cmd_stu;
    r.spp_ejtag_rbuf = zor_ep_shift3_high(t.wp_data_in);
    return 1;
}

BOOL zor_ep_vir_polling_cmd(void)
{
    arm_probe_regs& r = tap_reg;
    if ((r.spp_cmd_ctl & 1) && !spp_cmd_ctl0_buf) {
        spp_cmd_ctl0_buf = 1;
        (void)zor_ep_tap_arm_ctl_spp2ejtag(&r);
    } else if (!(r.spp_cmd_ctl & 1)) {
        spp_cmd_ctl0_buf = 0;
        r.spp_cmd_stu &= (uint8_t)~3u;
    }
    return 1;
}

uint8_t zor_ep_vir_arm_reg_read(unsigned int reg)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 13:
            return r.pracc_ctl;
        case 14:
            return r.pracc_stu;
        case 18:
            return zor_ep_vir_tap_num_reg();
        case 19:
            return (uint8_t)((r.rst_reg & 0x1F) | 0x80);
        case 20:
            return r.jtag_ctl1_reg;
        case 22:
            return r.spp_cmd_ctl;
        case 23:
            return r.spp_cmd_ctl2;
        case 24:
        case 25:
        case 26:
        case 27:
            return byte_of(r.spp_ejtag_wbuf, reg - 24);
        case 28:
            return r.jtag_dr_len_set;
        case 29:
            return r.jtag_ir0_len_set;
        case 30:
            return r.jtag_ir1_len_set;
        case 31:
            return r.jtag_ir2_len_set;
        case 36:
        case 37:
        case 38:
        case 39:
            return byte_of(r.spp_ejtag_rbuf, reg - 36);
        case 48:
            return r.spp_cmd_stu;
        case 49:
            return r.tck_divide_reg;
        case 50:
            return ZOR_EP_VIR_FPGA_VER_ARM;
        case 53:
            return r.arm_jtag_dap_ctl1;
        case 54:
            return r.arm_jtag_dap_ctl2;
        case 56:
            return r.spp_cmd_ctl3;
        case 63:
            return r.reg_file_num;
        case 64:
            return (uint8_t)r.spp_ejtag_wr_rd_ext_buf;
        case 65:
            return (uint8_t)(r.spp_ejtag_wr_rd_ext_buf >> 8);
        case 80:
        case 81:
        case 82:
        case 83:
            return byte_of(r.arm_jtag_dp_apsel, reg - 80);
        case 84:
        case 85:
        case 86:
        case 87:
            return byte_of(r.arm_jtag_ap_trn_addr, reg - 84);
        case 90:
        case 91:
        case 92:
        case 93:
            return byte_of(r.load_dump_size, reg - 90);
        case 95:
            return r.jtag_ir3_len_set;
        case 96:
        case 97:
        case 98:
        case 99:
            return byte_of(r.load_dump_off, reg - 96);
        case 100:
            return r.spp_cmd_ctl4;
        case 101:
            return r.spp_ejtag_mode;
        case 102:
        case 103:
        case 104:
        case 105:
            return byte_of(r.arm_jtag_ap_dbg_addr2, reg - 102);
        case 106:
        case 107:
        case 108:
        case 109:
            return byte_of(r.arm_jtag_dp_apsel2, reg - 106);
        case 110:
        case 111:
        case 112:
        case 113:
            return zor_ep_vir_ir_len((int)reg - 110 + 4);
        case 209:
            return r.swj_en;
        default:
            return 0;
    }
}

void zor_ep_vir_arm_reg_write(unsigned int reg, uint8_t v)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 13:
            r.pracc_ctl = v;
            break;
        case 18:
            zor_ep_vir_tap_num_reg() = v;
            break;
        case 19:
            r.rst_reg = v;
            if (v & 0x02)
                (void)zor_ep_tap_reset();
            else if (v & 0x04)
                zor_ep_glb_puts("There is not target reset support for Virtual probe till now !");
            break;
        case 20:
            r.jtag_ctl1_reg = v;
            break;
        case 22:
            r.spp_cmd_ctl = v;
            break;
        case 23:
            r.spp_cmd_ctl2 = v;
            break;
        case 24:
        case 25:
        case 26:
        case 27:
            set_byte(r.spp_ejtag_wbuf, reg - 24, v);
            break;
        case 28:
            r.jtag_dr_len_set = v;
            break;
        case 29:
            r.jtag_ir0_len_set = v;
            break;
        case 30:
            r.jtag_ir1_len_set = v;
            break;
        case 31:
            r.jtag_ir2_len_set = v;
            break;
        case 49:
            r.tck_divide_reg = v;
            break;
        case 53:
            r.arm_jtag_dap_ctl1 = v;
            break;
        case 54:
            r.arm_jtag_dap_ctl2 = v;
            break;
        case 56:
            r.spp_cmd_ctl3 = v;
            break;
        case 63:
            r.reg_file_num = v;
            reg_file_num = v;
            break;
        case 64:
            set_byte(r.spp_ejtag_wr_rd_ext_buf, 0, v);
            break;
        case 65:
            set_byte(r.spp_ejtag_wr_rd_ext_buf, 1, v);
            break;
        case 80:
        case 81:
        case 82:
        case 83:
            set_byte(r.arm_jtag_dp_apsel, reg - 80, v);
            break;
        case 84:
        case 85:
        case 86:
        case 87:
            set_byte(r.arm_jtag_ap_trn_addr, reg - 84, v);
            break;
        case 90:
        case 91:
        case 92:
        case 93:
            set_byte(r.load_dump_size, reg - 90, v);
            break;
        case 95:
            r.jtag_ir3_len_set = v;
            break;
        case 96:
        case 97:
        case 98:
        case 99:
            set_byte(r.load_dump_off, reg - 96, v);
            break;
        case 100:
            r.spp_cmd_ctl4 = v;
            break;
        case 101:
            r.spp_ejtag_mode = v;
            break;
        case 102:
        case 103:
        case 104:
        case 105:
            set_byte(r.arm_jtag_ap_dbg_addr2, reg - 102, v);
            break;
        case 106:
        case 107:
        case 108:
        case 109:
            set_byte(r.arm_jtag_dp_apsel2, reg - 106, v);
            break;
        case 209:
            r.swj_en = v;
            break;
        default:
            break;
    }
}

BOOL zor_ep_vir_arm_init(void)
{
    (void)zor_ep_vir_mips_init();
    tap_reg.jtag_dr_len_set = 34;
    tap_reg.jtag_ir0_len_set = 3;
    tap_reg.spp_ejtag_mode = 1;
    return 1;
}
