// ARM access ports through the DAP engine (see the header).
#include "zor_ep_probe_arm_ap.h"

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

void add(zor_ep_pc_dr_tp& b, unsigned int reg, unsigned int value)
{
    b.addr[b.size] = reg;
    b.data[b.size] = value & 0xFF;
    ++b.size;
    b.index = b.size;
}

}  // namespace

BOOL zor_ep_probe_arm_ap_reg_acc(unsigned int ap_num, unsigned int reg_num, unsigned int* buf,
                                 bool rd_wr)
{
    zor_ep_conf& c = config[acc_num];
    if (reg_num > 63 || ap_num > 255) {
        if (c.dbg_mes_show) zor_ep_glb_puts("Illegal ARM AP register number or AP number !");
        return 0;
    }
    c.arm_dp_apsel = ap_num;
    const unsigned int a = reg_num & 3;
    const unsigned int select = (ap_num << 24) + ((reg_num & 0x3C) << 2);
    zor_ep_pc_dr_tp b{};
    add(b, ZOR_EP_PREG_DAP_MODE, ZOR_EP_DAP_MODE_AP);
    for (unsigned int i = 0; i < 4; ++i) add(b, ZOR_EP_PREG_DP_SELECT + i, select >> (8 * i));
    if (rd_wr) {
        const unsigned long long image = (unsigned long long)*buf << 3 | a << 1;
        add(b, ZOR_EP_DAP_REQUEST, a << 1);
        add(b, ZOR_EP_PREG_CMD_CTL2, 0xC0);
        for (unsigned int i = 0; i < 4; ++i)
            add(b, ZOR_EP_PREG_WR_BUF11 + i, static_cast<unsigned int>(image >> (8 * i)));
        add(b, ZOR_EP_PREG_WR_HIGH, static_cast<unsigned int>(image >> 32));
    } else {
        add(b, ZOR_EP_DAP_REQUEST, a << 1 | 1);
        for (unsigned int i = 0; i < 4; ++i) add(b, ZOR_EP_PREG_WR_BUF11 + i, 0);
        add(b, ZOR_EP_PREG_WR_HIGH, 0);
        add(b, ZOR_EP_PREG_CMD_CTL2, 0x80);
    }
    add(b, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {0, nullptr, 0, 1};
    zor_ep_pc_dr_tp clear{};
    add(clear, ZOR_EP_PREG_CMD_CTL, 3);
    add(clear, ZOR_EP_PREG_CMD_CTL, 0);
    add(clear, ZOR_EP_PREG_DAP_MODE, 0);
    unsigned char st = zor_ep_pc_dr_wr_sel(&none, &b, ZOR_EP_PREG_CMD_STU);
    const int bound = rd_wr ? ZOR_EP_AP_WRITE_POLLS : ZOR_EP_AP_READ_POLLS;
    int polls = 0;
    for (; polls < bound && !(st & ZOR_EP_SCAN_DONE); ++polls)
        st = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_CMD_STU);
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        zor_ep_glb_puts("operation timeout!");
        zor_ep_probe_msg2(rd_wr ? "SPP command error : zor_ep_probe_arm_ap_reg_acc : 287!"
                                : "SPP command error : zor_ep_probe_arm_ap_reg_acc : 360!",
                          rd_wr ? "SPP command error : zor_ep_probe_arm_ap_reg_acc : 287!\n"
                                : "SPP command error : zor_ep_probe_arm_ap_reg_acc : 360!\n");
        // A failed command must not hold the engine for the next one.
        (void)zor_ep_pc_dr_reg_wr_all(&clear);
        return 0;
    }
    if (rd_wr) {
        (void)zor_ep_pc_dr_reg_wr_all(&clear);
        return 1;
    }
    unsigned char w[4] = {};
    (void)zor_ep_pc_dr_wr_sel2(&none, &clear, ZOR_EP_PREG_RD_BUF11, 4, w);
    *buf = (unsigned int)w[0] | (unsigned int)w[1] << 8 | (unsigned int)w[2] << 16 |
           (unsigned int)w[3] << 24;
    if (polls == bound) {
        zor_ep_probe_msg2("AP reg acc timeout (error code 8)!",
                          "AP reg acc timeout (error code 8)!\n");
        return 0;
    }
    return 1;
}

BOOL zor_ep_probe_arm_ap_init(int ap_num, unsigned char addrinc_en)
{
    unsigned int csw = addrinc_en ? 0xA2000052u : 0xA2000042u;
    return zor_ep_probe_arm_ap_reg_acc(static_cast<unsigned int>(ap_num), ZOR_EP_ARM_AP_CSW, &csw,
                                       true);
}

BOOL zor_ep_probe_arm_ap_access_check(int ap_num, unsigned int access_mode)
{
    static const char* const sizes[] = {"8-bit access!",  "16-bit access!",  "32-bit access!",
                                        "64-bit access!", "128-bit access!", "256-bit access!"};
    const unsigned int ap = static_cast<unsigned int>(ap_num);
    unsigned int csw = 0xA2000040u + access_mode;
    (void)zor_ep_probe_arm_ap_reg_acc(ap, ZOR_EP_ARM_AP_CSW, &csw, true);
    csw = 0;
    const BOOL ok = zor_ep_probe_arm_ap_reg_acc(ap, ZOR_EP_ARM_AP_CSW, &csw, false);
    zor_ep_glb_printf(
        "%s%s\n",
        (csw & 7u) == access_mode ? "\tThis MEM_AP supports " : "\tThis MEM_AP does not support ",
        access_mode < 6 ? sizes[access_mode] : "");
    return ok;
}

BOOL zor_ep_probe_arm_ap_secure_check(int ap_num)
{
    unsigned int csw = 0;
    if (!zor_ep_probe_arm_ap_reg_acc(static_cast<unsigned int>(ap_num), ZOR_EP_ARM_AP_CSW, &csw,
                                     false))
        return 0;
    for (int s = 0; s < 4; ++s) {
        if (config[s].acc_arm_ap_num != static_cast<unsigned int>(ap_num)) continue;
        config[s].arm_ahb_secure_externsion = 1;
        config[s].arm_secure_access = (csw >> 23) & 1u;
        if (config[s].arm_secure_access) zor_ep_glb_puts("This MEM_AP supports Secure Access!");
    }
    return 1;
}
