// The software TAP controller (see the header).
#include "zor_ep_vir_tap.h"

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_vir_probe.h"

namespace {

const zor_ep_vir_jtag_ap_ops* g_ap = nullptr;
int tap_num_cu = 0;  // the TAP being laid out

enum Scan { kNone, kRead, kWrite };
struct Code {
    unsigned int code;
    Scan ir;
    bool ir_update;
    Scan dr;
    bool dr_update;
};
constexpr Code kCodes[] = {
    {1, kRead, false, kNone, false},   {65, kRead, false, kNone, false},
    {3, kNone, false, kRead, false},   {5, kWrite, false, kNone, false},
    {69, kWrite, false, kNone, false}, {7, kNone, false, kWrite, false},
    {9, kRead, true, kNone, false},    {73, kRead, true, kNone, false},
    {11, kNone, false, kRead, true},   {13, kWrite, true, kNone, false},
    {77, kWrite, true, kNone, false},  {15, kNone, false, kWrite, true},
    {67, kWrite, false, kRead, false}, {71, kWrite, false, kWrite, false},
    {75, kWrite, true, kRead, true},   {79, kWrite, true, kWrite, true},
};

bool on_model(const zor_ep_conf& c)
{
    return c.is_arm_jtag_ap && c.virtual_jtag_en;
}

// The slot's outer record in place for the real probe, and back.
void to_outer(void)
{
    const int n = acc_num;
    config_temp[n] = config[n];
    config[n] = arm_jtag_ap_conf[n];
    config[n].virtual_jtag_en = 0;
}
void to_inner(void)
{
    const int n = acc_num;
    arm_jtag_ap_conf[n] = config[n];
    config[n] = config_temp[n];
    config[n].virtual_jtag_en = 1;
}

unsigned int ir_bits(int tap)
{
    return (unsigned int)zor_ep_vir_ir_len(tap) + 1;
}

}  // namespace

const zor_ep_vir_jtag_ap_ops* zor_ep_vir_tap_set_jtag_ap(const zor_ep_vir_jtag_ap_ops* ops)
{
    const zor_ep_vir_jtag_ap_ops* before = g_ap;
    g_ap = ops;
    return before;
}

BOOL zor_ep_tap_task(unsigned int cmd, unsigned int* data_in, unsigned int* data_out,
                     unsigned int* data_in_ir)
{
    if (tap_reg.spp_ejtag_mode & 0x02) return zor_ep_swd_task(cmd, data_in, data_out, data_in_ir);
    return zor_ep_jtag_task(cmd, data_in, data_out, data_in_ir);
}

BOOL zor_ep_swd_task(unsigned int, unsigned int*, unsigned int*, unsigned int*)
{
    return 1;
}

BOOL zor_ep_jtag_task(unsigned int cmd, unsigned int* data_in, unsigned int* data_out,
                      unsigned int* data_in_ir)
{
    switch (cmd) {
        case 19:
        case 27:
            zor_ep_glb_puts("Fast read data not supported !");
            return 1;
        case 23:
        case 31:
            zor_ep_glb_puts("Fast write data not supported !");
            return 1;
        case 43:
        case 47:
            zor_ep_glb_puts("Pcsample read data not supported !");
            return 1;
        default:
            break;
    }
    for (const Code& k : kCodes) {
        if (k.code != cmd) continue;
        if (k.ir != kNone) {
            tap_cmd r = {0, k.ir == kWrite, k.ir_update, data_in_ir, data_out};
            (void)zor_ep_tap_wr(&r);
        }
        if (k.dr != kNone) {
            tap_cmd r = {1, k.dr == kWrite, k.dr_update, data_in, data_out};
            (void)zor_ep_tap_wr(&r);
        }
        return 1;
    }
    zor_ep_glb_puts("Error TAP controller command !");
    return 1;
}

BOOL zor_ep_tap_wr(tap_cmd* request)
{
    const uint8_t tn = zor_ep_vir_tap_num_reg();
    const int pos = tn & 0x0F;
    const int count = tn >> 4;
    const unsigned int len = request->ir_dr ? tap_reg.jtag_dr_len_set : ir_bits(pos);
    const zor_ep_conf& inner = zor_ep_cur();
    if (!on_model(inner)) {
        zor_ep_glb_puts("This is not for ARM JTAG AP!");
        return 1;
    }
    if (len == 0 || len > ZOR_EP_VIR_CHAIN_MAX_BITS) {
        zor_ep_glb_printf("TAP scan of %u bits can not be carried out!\n", len);
        return 1;
    }

    // The chain value, bit 0 shifted first.
    unsigned long long value = 0;
    unsigned int at = 0, before = 0;
    bool too_long = false;
    auto put = [&](unsigned int bits, unsigned long long v) {
        if (at + bits > ZOR_EP_VIR_CHAIN_MAX_BITS) {
            too_long = true;
            return;
        }
        const unsigned long long mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
        value |= (v & mask) << at;
        at += bits;
    };
    const unsigned long long in =
        (unsigned long long)request->data_in[0] | (unsigned long long)request->data_in[1] << 32;
    if (!request->ir_dr) {
        for (tap_num_cu = 0; tap_num_cu < pos; ++tap_num_cu) put(ir_bits(tap_num_cu), ~0ull);
        before = at;
        put(len, in);
        for (tap_num_cu = pos + 1; tap_num_cu < count; ++tap_num_cu)
            put(ir_bits(tap_num_cu), ~0ull);
    } else {
        for (tap_num_cu = 0; tap_num_cu < pos; ++tap_num_cu) put(1, 1);
        before = at;
        put(len - 1, in);
        const bool last = pos == count - 1 || count == 0;
        const bool plain = inner.if_type == ZOR_EP_IF_VIRTUAL_MIPS_PROBE || inner.is_mips;
        if (last && (plain || request->rd_wr)) put(1, in >> (len - 1));
        for (tap_num_cu = pos + 1; tap_num_cu < count; ++tap_num_cu) put(1, 1);
    }
    if (too_long) {
        zor_ep_glb_printf("TAP chain longer than %d bits can not be scanned!\n",
                          ZOR_EP_VIR_CHAIN_MAX_BITS);
        return 1;
    }
    if (g_ap == nullptr) {
        zor_ep_glb_puts("This is not for ARM JTAG AP!");
        return 1;
    }

    to_outer();
    const zor_ep_conf& outer = zor_ep_cur();
    unsigned int tdi[2] = {(unsigned int)value, (unsigned int)(value >> 32)};
    unsigned int tdo[2] = {0, 0};
    if (request->ir_dr) {
        (void)g_ap->dr(outer.arm_ap_cur_num, outer.arm_jtag_ap_acc_tap_num, tdo, tdi, at,
                       request->rd_wr, request->update);
    } else {
        const BOOL wr_only = tap_reg.jtag_ir0_len_set != 0 ? request->rd_wr : 0;
        (void)g_ap->ir(outer.arm_ap_cur_num, outer.arm_jtag_ap_acc_tap_num, tdo, tdi, at, wr_only,
                       request->update);
    }
    unsigned long long out =
        ((unsigned long long)tdo[0] | (unsigned long long)tdo[1] << 32) >> before;
    if (request->ir_dr && len == 32) {
        out = (out << 3) | 2;
    } else if (!request->ir_dr && tap_reg.jtag_dr_len_set == 32 && !request->update &&
               !(tap_reg.spp_ejtag_mode & 1)) {
        const int shift = 34 - (int)zor_ep_vir_ir_len(pos);
        if (shift > 0 && shift < 64) out <<= shift;
    }
    request->data_out[0] = (unsigned int)out;
    request->data_out[1] = (unsigned int)(out >> 32);
    to_inner();
    return 1;
}

BOOL zor_ep_tap_reset(void)
{
    if (!on_model(zor_ep_cur()) || g_ap == nullptr) return 1;
    to_outer();
    const zor_ep_conf& outer = zor_ep_cur();
    (void)g_ap->rst(outer.arm_ap_cur_num, outer.arm_jtag_ap_acc_tap_num);
    to_inner();
    return 1;
}

void zor_ep_35bit_shift1(unsigned int* buf, unsigned int bit)
{
    unsigned long long v = (unsigned long long)buf[0] | (unsigned long long)buf[1] << 32;
    v = (v >> 1) | (unsigned long long)(bit & 1) << 34;
    buf[0] = (unsigned int)v;
    buf[1] = (unsigned int)(v >> 32);
}
