// ARM access ports through the DAP engine (see the header).
#include "zor_ep_probe_arm_ap.h"

#include <cstdlib>
#include <initializer_list>

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_arm_jtag_ap.h"
#include "zor_ep_probe_arm_rom.h"
#include "zor_ep_probe_ctl.h"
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

// ---- the core list -------------------------------------------------------------------------

_arm_ap_reg* arm_ap_reg_header = nullptr;

namespace {

void append(_arm_ap_reg** header, _arm_ap_reg* var)
{
    var->next = nullptr;
    if (*header == nullptr) {
        var->last = nullptr;
        *header = var;
        return;
    }
    _arm_ap_reg* tail = *header;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = var;
    var->last = tail;
}

}  // namespace

_arm_ap_reg* zor_ep_probe_arm_ap_link_create(_arm_ap_reg** header)
{
    // Zeroed: nothing of the node is left to chance.
    auto* node = static_cast<_arm_ap_reg*>(std::calloc(1, sizeof(_arm_ap_reg)));
    if (node == nullptr) {
        zor_ep_glb_puts("malloc failed!");
        (void)zor_ep_glb_exit(1);
        return nullptr;
    }
    append(header, node);
    return node;
}

BOOL zor_ep_probe_arm_ap_link_add(_arm_ap_reg** header, _arm_ap_reg* var)
{
    if (var == nullptr) return 0;
    const bool empty = *header == nullptr;
    append(header, var);
    if (empty)
        var->count = 1;
    else
        ++(*header)->count;
    return 1;
}

_arm_ap_reg* zor_ep_probe_arm_ap_link_lookup(_arm_ap_reg* header, unsigned int ap_num)
{
    for (_arm_ap_reg* n = header; n != nullptr; n = n->next)
        if (n->ap_num == ap_num) return n;
    return nullptr;
}

_arm_ap_reg* zor_ep_probe_arm_ap_link_del(_arm_ap_reg** header, _arm_ap_reg** del_nod)
{
    _arm_ap_reg* node = *del_nod;
    if (node == nullptr) return nullptr;
    _arm_ap_reg* before = node->last;
    if (before != nullptr)
        before->next = node->next;
    else
        *header = node->next;
    if (node->next != nullptr) {
        node->next->last = before;
        if (before == nullptr) node->next->count = node->count;
    }
    std::free(node->brp_list);
    std::free(node);
    *del_nod = nullptr;
    return before;
}

void zor_ep_probe_arm_ap_link_free(_arm_ap_reg** header)
{
    while (*header != nullptr) {
        _arm_ap_reg* n = *header;
        (void)zor_ep_probe_arm_ap_link_del(header, &n);
    }
}

BOOL zor_ep_probe_arm_ap_rsrc_scan(_arm_ap_reg* ap)
{
    (void)ap;
    return 1;
}

// ---- part numbers --------------------------------------------------------------------------

bool zor_ep_probe_arm_is_m_profile(unsigned int cpu_type)
{
    static const unsigned int set[] = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27,
                                       0xC60, 0xD20, 0xD21, 0xD22, 0xD23};
    for (unsigned int p : set)
        if (cpu_type == p) return true;
    return false;
}

bool zor_ep_probe_arm_is_ar_profile(unsigned int cpu_type)
{
    static const unsigned int set[] = {0xC09, 0xC07, 0xC08, 0xA05, 0xC0D, 0xC0F, 0xC0E, 0xD03,
                                       0xD07, 0xD08, 0xD05, 0xC14, 0xC15, 0xC17, 0xC18};
    for (unsigned int p : set)
        if (cpu_type == p) return true;
    return false;
}

// ---- the AP scan ---------------------------------------------------------------------------

namespace {

BOOL ap_rd(unsigned int ap, unsigned int reg, unsigned int* v)
{
    *v = 0;
    return zor_ep_probe_arm_ap_reg_acc(ap, reg, v, false);
}

BOOL ap_wr(unsigned int ap, unsigned int reg, unsigned int v)
{
    return zor_ep_probe_arm_ap_reg_acc(ap, reg, &v, true);
}

// An AP register read followed by the read of RDBUFF the scan makes after each.
unsigned int ap_rd_rdbuff(unsigned int ap, unsigned int reg)
{
    unsigned int v = 0, rd = 0, ack = 0;
    (void)ap_rd(ap, reg, &v);
    (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_RDBUFF, &rd, &ack);
    return v;
}

bool ap_ignored(const zor_ep_conf& c, unsigned int ap)
{
    return c.arm_ap_ignor_en && (ap == c.arm_ap_ign_num || ap == c.arm_ap_ign_num1 ||
                                 ap == c.arm_ap_ign_num2 || ap == c.arm_ap_ign_num3);
}

// " 0/ 1/ 2\n": the AP numbers below count ("0" when there is none).
void valid_numbers(unsigned int count)
{
    if (count == 0) {
        zor_ep_glb_puts("0");
        return;
    }
    for (unsigned int k = 0; k + 1 < count; ++k) zor_ep_glb_printf(" %d/", k);
    zor_ep_glb_printf(" %d\n", count - 1);
}

}  // namespace

BOOL zor_ep_probe_arm_ap_scan(void)
{
    zor_ep_conf& c = config[acc_num];
    const int me = acc_num;
    static unsigned int idr[256], cfg[256];
    unsigned int count = 0;
    int same = 0;
    for (unsigned int i = 0; i < 256; ++i, count = i) {
        idr[i] = cfg[i] = 0;
        if (ap_ignored(c, i)) continue;
        (void)ap_wr(i, ZOR_EP_ARM_AP_CSW, 0xA2000042u);
        if (!ap_rd(i, ZOR_EP_ARM_AP_IDR, &idr[i])) break;
        zor_ep_glb_printf("AP %d IDR REG: 0x%08x\n", i, idr[i]);
        if (idr[i] == 0) {
            zor_ep_glb_printf("There are %d Access Port(AP)!\n", i);
            break;
        }
        (void)ap_rd(i, ZOR_EP_ARM_AP_CFG, &cfg[i]);
        if (i >= 1 && idr[i] == idr[i - 1] && ++same > 16) {
            zor_ep_glb_printf(
                "There are %d Access Port(AP) but 16 APs have the same IDR!\nIt May be a "
                "DAP-Lite or DAP Implementation Error!\n",
                i);
            count = 4;
            break;
        }
    }
    if (c.acc_arm_ap_num >= count) {
        zor_ep_glb_printf("There is Only %d AP Number!\n ACC_ARM_AP_NUM should be", count);
        valid_numbers(count);
        (void)zor_ep_glb_exit(0);
    }

    unsigned int mem_aps = 0, jtag_ap = 0;
    bool jtag_found = false;
    for (unsigned int i = 0; i < count; ++i) {
        zor_ep_glb_puts("/**************** AP Scan **************/");
        if (ap_ignored(c, i)) {
            zor_ep_glb_printf(
                "AP%d: This AP has been ignore to Scan by option: IGNORE_ARM_AP_NUM* = %d\n", i, i);
            if (ap_ignored(c, c.acc_arm_ap_num)) {
                zor_ep_glb_puts(
                    "Please Setting ACC_ARM_AP_NUM & IGNORE_ARM_AP_NUM with different number!");
                return 0;
            }
            continue;
        }
        const unsigned int type = idr[i] & 0xF;
        switch (type) {
            case 1:
                c.arm_ahb_ap_num = i;
                zor_ep_glb_printf("AP%d: MEM-AP AHB, IDR: 0x%08x, CFG: 0x%08x!\n", i, idr[i],
                                  cfg[i]);
                (void)zor_ep_probe_arm_ap_secure_check(static_cast<int>(i));
                for (unsigned int size : {2u, 1u, 0u})
                    (void)zor_ep_probe_arm_ap_access_check(static_cast<int>(i), size);
                (void)ap_wr(i, ZOR_EP_ARM_AP_CSW, 0xA2000042u);
                c.arm_ahb_exist = 1;
                if (++mem_aps >= 2)
                    zor_ep_glb_puts("Please Add ACC_ARM_AP_NUM for your accessing AP Number!");
                c.arm_dp_apsel = c.arm_ap_cur_num = c.acc_arm_ap_num;
                for (int s = 0; s < 4; ++s) {
                    if (!zor_ep_probe_arm_is_m_profile(config[s].cpu_type) ||
                        config[s].acc_arm_ap_num != i)
                        continue;
                    const unsigned int code = (cfg[i] >> 16) & 0xF;
                    config[s].arm_block_size = code >= 2 ? 1u << ((code + 9) % 16) : 1024u;
                }
                break;
            case 0:
                zor_ep_glb_printf("AP%d: JTAG-AP, IDR: 0x%08x, CFG: 0x%08x!\n", i, idr[i], cfg[i]);
                for (int s = 0; s < 4; ++s) {
                    if (!config[s].is_arm_jtag_ap) continue;
                    config[s].arm_ap_cur_num = i;
                    const int saved = acc_num;
                    acc_num = s;
                    (void)zor_ep_probe_arm_jtag_ap_scan_ir(i, 0);
                    acc_num = saved;
                }
                jtag_found = true;
                jtag_ap = i;
                break;
            case 2:
                ++mem_aps;
                zor_ep_glb_printf("AP%d: MEM-AP APB, IDR: 0x%08x, CFG: 0x%08x!\n", i, idr[i],
                                  cfg[i]);
                for (unsigned int size : {5u, 4u, 3u, 2u, 1u, 0u})
                    (void)zor_ep_probe_arm_ap_access_check(static_cast<int>(i), size);
                (void)ap_wr(i, ZOR_EP_ARM_AP_CSW, 0xA2000042u);
                break;
            default:
                zor_ep_glb_printf("Unknown AP type!\n");
                break;
        }
        if (jtag_found && c.arm_ap_cur_num == i) continue;
        if (!(type == 2 || (type == 1 && c.arm_ahb_romtable_scan))) continue;

        unsigned int v = 0;
        (void)ap_rd(i, ZOR_EP_ARM_AP_CFG, &v);
        zor_ep_glb_puts((v & 1) ? "\tThis MEM-AP accesses memory by big-endian!"
                                : "\tThis MEM-AP accesses memory by little-endian!");
        c.arm_large_add = (v >> 1) & 1;
        zor_ep_glb_puts(c.arm_large_add
                            ? "\tThis MEM-AP supports Large Physical Address Extension!"
                            : "\tThis MEM-AP doesn't support Large Physical Address Extension!");
        c.arm_large_data = (v >> 2) & 1;
        zor_ep_glb_puts(c.arm_large_data ? "\tThis MEM-AP supports Large Data Extension!"
                                         : "\tThis MEM-AP doesn't support Large Data Extension!");
        if (((v >> 4) & 0xF) == 0) zor_ep_glb_puts("\tThis MEM-AP doesn't implement DAR0-DAR255!");

        unsigned int base = 0, base_hi = 0;
        if (c.arm_large_add) {
            zor_ep_glb_puts("Large Physical Address Extension handle!");
            base = ap_rd_rdbuff(i, ZOR_EP_ARM_AP_BASE);
            base_hi = ap_rd_rdbuff(i, ZOR_EP_ARM_AP_BASE_HI);
        } else {
            base = ap_rd_rdbuff(i, ZOR_EP_ARM_AP_BASE);
        }
        if ((base & 0xFFF) != 3 && (base & 3) != 0) {
            zor_ep_glb_puts("Debug Entry is not available!");
            return 0;
        }
        const unsigned int dbgbase = base & ~0xFFFu;
        const char* bus = type == 1 ? "AHB" : "APB";
        if (c.arm_large_add)
            zor_ep_glb_printf("%s-AP Debug Entry base address: 0x%08x%08x\n", bus, base_hi,
                              dbgbase);
        else
            zor_ep_glb_printf("%s-AP Debug Entry base address: 0x%08x\n", bus, dbgbase);
        zor_ep_glb_puts((base & 3) == 3 ? "ROM table present!" : "ROM table in legacy format!");
        if (c.arm_large_add && base_hi != 0) {
            (void)ap_wr(i, ZOR_EP_ARM_AP_TAR_HI, base_hi);
            zor_ep_glb_puts(
                "Now ZOR Probe Driver Does not support Large Physical Address Extension Well!");
        }

        (void)ap_rd_rdbuff(i, ZOR_EP_ARM_AP_CFG);
        const unsigned int csw = ap_rd_rdbuff(i, ZOR_EP_ARM_AP_CSW);
        (void)ap_rd_rdbuff(i, ZOR_EP_ARM_AP_TAR);
        c.arm_ap_cur_num = i;
        c.arm_ap_cur_csw = csw;

        const bool mem_ap = (idr[i] >> 16) & 1;
        if (me == 1 && mem_ap && config[1].acc_tap_num == config[0].acc_tap_num) continue;
        if (me == 2 && (config[2].acc_tap_num == config[0].acc_tap_num ||
                        config[2].acc_tap_num == config[1].acc_tap_num))
            continue;
        if (me == 3 && (config[3].acc_tap_num == config[0].acc_tap_num ||
                        config[3].acc_tap_num == config[1].acc_tap_num ||
                        config[3].acc_tap_num == config[2].acc_tap_num))
            continue;
        if (!mem_ap || arm_ap_reg_header != nullptr) continue;

        _arm_rom_table rom{};
        rom.table_base = dbgbase;
        rom.table_base_hi = base_hi;
        rom.rom_table_level = 0;
        if (!zor_ep_probe_arm_ap_mem_romtable_scan(i, &rom, 0, 0)) {
            (void)zor_ep_probe_rst_board();
            zor_ep_glb_sleep(5000);
            (void)zor_ep_probe_rst_jtag();
            (void)zor_ep_probe_arm_dp_clr_err();
            zor_ep_glb_puts("ROM Table Scan Fail!");
        }
        zor_ep_glb_puts("ROM Table Scan End!");

        int k = 0;
        for (_arm_ap_reg* n = arm_ap_reg_header; n != nullptr; ++k) {
            zor_ep_glb_printf("PROCESSOR %x arm_ap_dbgbase: 0x%08x,arm_ap_ctibase: 0x%08x\n", k,
                              n->dbgbase, n->ctibase);
            n->ap_num = i;
            int ignored = -1;
            for (int m = 0; m < 4 && ignored < 0; ++m)
                if (config[0].arm_ignore_scan_en[m] &&
                    config[0].arm_ignore_scan_base[m] == n->dbgbase)
                    ignored = m;
            if (ignored >= 0) {
                zor_ep_glb_printf("AP BASE 0x%08x Scan is ignored by ARM_IGNORE_SCAN_BASE%d!\n",
                                  dbgbase, ignored);
                // The successor is taken before the node goes.
                _arm_ap_reg* next = n->next;
                (void)zor_ep_probe_arm_ap_link_del(&arm_ap_reg_header, &n);
                n = next;
                continue;
            }
            if (!zor_ep_probe_arm_ap_mem_info(n)) zor_ep_glb_puts("ARM AP Mem Get Info fail!");
            n = n->next;
        }

        int ar = -1;
        for (int s = 0; s < 4; ++s) {
            if (zor_ep_probe_arm_is_ar_profile(config[s].cpu_type)) {
                ar = s;
                break;
            }
            zor_ep_glb_printf("zor_probe%d.cfg setting PROCESSOR = 0x%x!\n", s, config[s].cpu_type);
        }
        if (ar >= 0) {
            (void)zor_ep_probe_arm_ap_id_pick();
            (void)ap_wr(i, ZOR_EP_ARM_AP_CSW, 0xA2000042u);
            continue;
        }
        int first = -1;
        for (int s = 0; s < 4 && first < 0; ++s)
            if (zor_ep_probe_arm_is_m_profile(config[s].cpu_type) || config[s].is_arm_jtag_ap)
                first = s;
        if (first < 0) {
            c.arm_ap_cur_num = c.acc_arm_ap_num;
            zor_ep_glb_puts("CFG file is setting for ARM Core!");
            return 1;
        }
        if (config[first].is_arm_jtag_ap) config[first].arm_ap_cur_num = jtag_ap;
    }
    if (c.acc_arm_ap_num > count) {
        zor_ep_glb_printf("Setting Error: ACC_ARM_AP_NUM in cfg!\n\tNow ACC_ARM_AP_NUM can be:");
        for (unsigned int k = 0; k < count; ++k) zor_ep_glb_printf("%d\t", k);
        zor_ep_glb_printf("\n");
        (void)zor_ep_glb_exit(0);
    }
    zor_ep_probe_arm_ap_link_free(&arm_ap_reg_header);
    return 1;
}

// ---- attaches ------------------------------------------------------------------------------

namespace {

void identify(const zor_ep_conf& c)
{
    if (c.arm_swd_en && c.arm_swd_target_sel != 0xFFFFFFFFu)
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CLK_CTL, c.rtck_en ? 7 : 3);
    unsigned int v[2] = {0, 0}, ack = 0;
    if (c.arm_swd_en) {
        (void)zor_ep_probe_arm_dp_get_reg(ZOR_EP_ARM_DP_DPIDR, v, &ack);
        zor_ep_glb_printf("ARM DAP Debug DP (DPIDR) is 0x%08x;\n", v[0]);
    } else {
        (void)zor_ep_probe_arm_dap_get_reg(ZOR_EP_ARM_IR_IDCODE, v, &ack);
        zor_ep_glb_printf("ARM IDCODE is 0x%08x;\n", v[0]);
    }
}

}  // namespace

BOOL zor_ep_probe_arm_ap_m3_init(int tap_num)
{
    zor_ep_conf& c = config[acc_num];
    identify(c);
    BOOL result = 1;
    if (!c.arm_swd_en) result = zor_ep_probe_arm_dap_chk(c.tap_total_num, tap_num - 1);
    result &= zor_ep_probe_arm_dp_init();
    (void)zor_ep_probe_arm_ap_scan();
    const unsigned int ap = c.acc_arm_ap_num;
    if (ap != c.arm_ap_cur_num) c.arm_ap_cur_num = c.arm_dp_apsel = ap;
    unsigned int idr = 0;
    if (!ap_rd(ap, ZOR_EP_ARM_AP_IDR, &idr)) return 0;
    if (idr != 0) {
        switch (idr & 0xF) {
            case 1:
                zor_ep_glb_printf("AP num %d is MEM-AP AHB!\n", ap);
                c.arm_ahb_exist = 1;
                break;
            case 0:
                zor_ep_glb_printf("AP num %d is JTAG-AP!\n", ap);
                break;
            case 2:
                zor_ep_glb_printf("AP num %d is MEM-AP APB!\n", ap);
                break;
            default:
                zor_ep_glb_printf("Unknow AP type!\n");
                break;
        }
    }
    (void)ap_rd(ap, ZOR_EP_ARM_AP_BASE, &c.arm_ap_dbgbase);
    (void)ap_wr(ap, ZOR_EP_ARM_AP_CSW, 0xA2000042u);
    return result;
}

BOOL zor_ep_probe_arm_ap_a9_init(int tap_num)
{
    zor_ep_conf& c = config[acc_num];
    identify(c);
    (void)zor_ep_probe_arm_dap_chk(c.tap_total_num, tap_num - 1);
    unsigned int regs[4] = {};
    (void)zor_ep_probe_arm_dp_get_reg_all(0, regs);
    (void)zor_ep_probe_arm_dp_init();
    return zor_ep_probe_arm_ap_scan();
}

// ---- self-tests ----------------------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_mem_test(void)
{
    const zor_ep_arm_a9_test_hooks& h = zor_ep_probe_arm_a9_test_hooks();
    if (h.write_apb == nullptr || h.read_apb == nullptr) return 1;
    for (unsigned int k = 0; k < 2; ++k) {
        const unsigned int addr = 0xC0000000u + 4 * k, value = 0x12345679u + k;
        unsigned char bytes[4];
        zor_ep_glb_uint2char(value, bytes);
        zor_ep_glb_printf("Write to memory address 0x%08x = 0x%08x;\n", addr, value);
        (void)h.write_apb(addr, 4, 1, bytes, 0);
        unsigned int back[2] = {0, 0};
        (void)h.read_apb(addr, 4, 1, back, 0);
        zor_ep_glb_printf("Read memory address 0x%08x = 0x%08x;\n", addr, back[0]);
        if (back[0] != value) zor_ep_glb_puts("Memory check error!");
    }
    return 1;
}

BOOL zor_ep_probe_arm_a9_reg_test(void)
{
    const zor_ep_arm_a9_test_hooks& h = zor_ep_probe_arm_a9_test_hooks();
    if (h.read_reg == nullptr || h.write_reg == nullptr || h.front_read_reg == nullptr) return 1;
    for (unsigned int n = 0; n <= 16; ++n) {
        reg r{};
        (void)h.read_reg(&r, n);
        zor_ep_glb_printf("Reg %d = 0x%08x;\n", n, static_cast<unsigned int>(r.value));
    }
    for (unsigned int n = 0; n <= 16; ++n) {
        if (n == 14) continue;
        reg r{};
        r.value = n + 1;
        (void)h.write_reg(&r, n);
    }
    for (unsigned int n = 0; n <= 16; ++n) {
        reg r{};
        (void)h.front_read_reg(&r, n);
        zor_ep_glb_printf("Reg %d = 0x%08x;\n", n, static_cast<unsigned int>(r.value));
    }
    return 1;
}
