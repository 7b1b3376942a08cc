/*
 * The chip's Bluetooth coexistence HAL: the combined state of the coexistence manager picks
 * one of fourteen PS-TDMA cases, each a set of PTA table registers (0x6C0-0x6CC) and a
 * PS-TDMA command to the firmware (H2C 0x60); the PTA switch between the internal Bluetooth
 * and an external chip; the TDMA slots that interleave a Wi-Fi scan with Bluetooth.
 */
#include <string.h>

#include "qnl_wlan_if.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlanfw_host_if.h"
#include "wlx_coex.h"
#include "wlx_core.h"
#include "wlx_dp.h"

#define COEX_DBG(...)                                       \
    do {                                                    \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & 0x20000u)       \
            DiagPrintf("\rQNC5934D[Driver]: " __VA_ARGS__); \
    } while (0)

#define PTA_NONE 0xFFFFFFFFu /* a row without table registers */

/* One PS-TDMA case: the PTA table, and the command bytes p1-p5 (has_cmd 0: no command). A
 * slot of SLOT takes wifi_slot - 4. */
#define SLOT 0xFFu
typedef struct {
    uint32_t t0, t1, t2;
    uint8_t has_cmd;
    uint8_t p[5];
} pstdma_case_t;

static const pstdma_case_t pstdma_cases[14] = {
    [0] = {0x5A5A5A5Au, 0x5A5A5A5Au, 0xF3FFFFFFu, 1, {0, 0, 0, 0, 0}},
    [1] = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xFFFF0000u, 1, {0, 0, 0, 0, 0}},
    [2] = {0x55555555u, 0x55555555u, 0x0000FFFFu, 1, {0, 0, 0, 0, 0}},
    [3] = {0x55555555u, 0xAAAA5A5Au, 0xF3FFFFFFu, 1, {0x51, SLOT, 0, 0x10, 0x50}},
    [4] = {0x55555555u, 0xAAAA5A5Au, 0xF3FFFFFFu, 1, {0x61, 0x14, 0x14, 0, 0x30}},
    [5] = {0x55555555u, 0x55555555u, 0x0000FFFFu, 1, {0, 0, 0, 0, 0}},
    [6] = {0x55555555u, 0xAAAA5A5Au, 0xF3FFFFFFu, 1, {0x61, 0x25, 0x25, 0, 0x10}},
    [7] = {0x55555555u, 0xAAAA5A5Au, 0xF3FFFFFFu, 1, {0x51, 0x32, 0, 0x10, 0x50}},
    [8] = {0x55555555u, 0xAAAAAAAAu, 0xF3FFFFFFu, 1, {0x51, SLOT, 0, 0x10, 0x50}},
    [9] = {0x55555555u, 0xAA555555u, 0xF0F0FFFFu, 1, {0x21, 0x10, 0x10, 0, 0x30}},
    [10] = {0x55555555u, 0xAAAAAAAAu, 0xF3FFFFFFu, 1, {0x61, SLOT, 0, 0x10, 0x10}},
    [11] = {PTA_NONE, 0, 0, 0, {0}},
    [12] = {PTA_NONE, 0, 0, 0, {0}},
    [13] = {0x55555555u, 0x55555555u, 0x0000FFFFu, 0, {0}},
};

const coex_hal_fun_t coex_hal_fun = {
    qnc5934d_btcoex_run_case,
    qnc5934d_btcoex_hal_init,
    qnc5934d_btcoex_wifi_tdma_scan_start,
    qnc5934d_btcoex_wifi_tdma_scan_handle,
    qnc5934d_btcoex_set_external_pta,
    qnc5934d_btcoex_set_internal_pta,
};

static uint8_t rd8(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read8(&h, addr);
}
static void wr8(_adapter* padapter, uint32_t addr, uint8_t val)
{
    struct intf_hdl h = {padapter};
    bus_write8(&h, addr, val);
}
static void wr16(_adapter* padapter, uint32_t addr, uint16_t val)
{
    struct intf_hdl h = {padapter};
    bus_write16(&h, addr, val);
}
static void wr32(_adapter* padapter, uint32_t addr, uint32_t val)
{
    struct intf_hdl h = {padapter};
    bus_write32(&h, addr, val);
}

/* ---- the PTA table and the PS-TDMA command ---------------------------------------------- */

void qnc5934d_set_coex_table(_adapter* padapter, uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3)
{
    wr32(padapter, 0x6C0, t0);
    wr32(padapter, 0x6C4, t1);
    wr32(padapter, 0x6C8, t2);
    if (t3) wr32(padapter, 0x6CC, t3);
}

void qnc5934d_set_pstdma_cmd(_adapter* padapter, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4,
                             uint8_t p5)
{
    H2C_BT_PS_TDMA cmd;
    const uint8_t random = padapter->coexpriv ? padapter->coexpriv->random_wlan_slot : 0;
    memset(&cmd, 0, sizeof cmd);
    cmd.flags0 = p1;
    cmd.TBTTOnPeriod = p2;
    cmd.MedPeriod = (uint8_t)(p3 | random);
    cmd.flags3 = p4;
    cmd.flags4 = p5;
    wlx_hal_fill_h2c_cmd(padapter, H2CID_BT_PS_TDMA, 5, (const uint8_t*)&cmd);
}

static void apply_row(_adapter* padapter, const pstdma_case_t* row)
{
    const uint8_t slot = (uint8_t)(padapter->coexpriv->wifi_slot - 4u);
    uint8_t p[5];
    qnc5934d_set_coex_table(padapter, row->t0, row->t1, row->t2, 0);
    if (!row->has_cmd) return;
    for (unsigned i = 0; i < 5; i++) p[i] = row->p[i] == SLOT && i == 1 ? slot : row->p[i];
    qnc5934d_set_pstdma_cmd(padapter, p[0], p[1], p[2], p[3], p[4]);
}

void qnc5934d_pstdma_table(_adapter* padapter, int32_t type)
{
    struct coex_priv* cp = padapter ? padapter->coexpriv : NULL;
    if (!cp) return;
    if (type == cp->table_idx && type != 3) return;
    cp->table_idx = type;
    if (type < 0 || type > 13 || pstdma_cases[type].t0 == PTA_NONE) {
        COEX_DBG("coex case: err!\n");
        return;
    }
    if (type == 3) {
        if (cp->wifi_slot > 95) {
            COEX_DBG("warning! wifi_slot > 95%%,It wil be all wifi\n");
            apply_row(padapter, &pstdma_cases[1]);
            return;
        }
        if (cp->wifi_slot < 5) {
            COEX_DBG("warning! wifi_slot < 5%%,It wil be all bt\n");
            apply_row(padapter, &pstdma_cases[2]);
            return;
        }
    }
    apply_row(padapter, &pstdma_cases[type]);
}

/* ---- the case choice -------------------------------------------------------------------- */

static int client_associated(const _adapter* padapter)
{
    if (padapter->stapriv.asoc_list_cnt) return 1;
    return padapter->pbuddy_adapter && padapter->pbuddy_adapter->stapriv.asoc_list_cnt;
}

void qnc5934d_btcoex_run_case(_adapter* padapter, uint16_t state)
{
    const uint8_t bt = (uint8_t)(state & 0xFFu);
    const struct coex_priv* cp = padapter ? padapter->coexpriv : NULL;
    int32_t c;
    if (!padapter) return;
    if (qorx_wlan_btcoex_lps_enabled()) {
        c = 2;
    } else if (bt == 0) {
        c = 1;
    } else if (bt & COEX_BT_EXTERNAL) {
        c = 13;
    } else if (bt == 4) {
        c = 2;
    } else if (bt & 0x08u) {
        c = 8;
    } else if (bt == 2 && padapter->dvobj.iface_nums > 1) {
        qnc5934d_pstdma_table(padapter, 9);
        if (client_associated(padapter)) {
            const uint8_t port = 0;
            wlx_hal_fill_h2c_cmd(padapter, H2CID_BT_PORT_ID, 1, &port);
            rtos_delay(rtos_ms_to_ticks(20));
            wr8(padapter, 0x558, 5);
            wlan_reg_write16(0x40080518u, 1500);
            wlan_reg_write32(0x40080550u, wlan_reg_read32(0x40080550u) | (1u << 27));
        } else {
            const uint8_t port = 1;
            wlx_hal_fill_h2c_cmd(padapter, H2CID_BT_PORT_ID, 1, &port);
        }
        return;
    } else {
        switch (state) {
            case 0x0302:
                c = cp && cp->wlan_connecting_adjust ? 9 : 6;
                break;
            case 0x0101:
            case 0x0102:
                c = 2;
                break;
            case 0x0202:
                c = 5;
                break;
            case 0x0402:
                c = cp && cp->wlan_4way_adjust ? 9 : 7;
                break;
            case 0x0502:
                c = cp && cp->wlan_connected_adjust ? 10 : 3;
                break;
            case 0x0602:
                c = 4;
                break;
            default:
                c = 0;
                break;
        }
    }
    qnc5934d_pstdma_table(padapter, c);
}

void qnc5934d_btcoex_hal_init(_adapter* padapter)
{
    wr16(padapter, 0x0AA, 0x8200);
}

/* ---- the PTA switch --------------------------------------------------------------------- */

static void rmw32(uint32_t addr, uint32_t clear, uint32_t set)
{
    wlan_reg_write32(addr, (wlan_reg_read32(addr) & ~clear) | set);
}

void qnc5934d_btcoex_set_external_pta(void)
{
    rmw32(0x40080778u, 0x1u, 0);
    rmw32(0x40080074u, 0x000F0000u, 0);
    rmw32(0x40080074u, 0, 0x00050000u);
    rmw32(0x4008076Cu, 0xFFFF0000u, 0x024D0000u);
    rmw32(0x40000204u, 1u << 24, 0);
    rmw32(0x480005F0u, 0, 1u << 2);
    wlan_reg_write32(0x40000000u, 0xFFFE0003u);
    wlan_reg_write32(0x400806C0u, 0x55555555u);
    wlan_reg_write32(0x400806C4u, 0x55555555u);
    wlan_reg_write32(0x400806C8u, 0x0000FFFFu);
}

void qnc5934d_btcoex_set_internal_pta(void)
{
    rmw32(0x40080778u, 0, 0x1u);
    rmw32(0x40080074u, 0x000F0000u, 0);
    rmw32(0x4008076Cu, 0xFFFF0000u, 0x00040000u);
    rmw32(0x480005F0u, 1u << 2, 0);
    wlan_reg_write32(0x40000000u, 0xFFFF0000u);
    wlan_reg_write32(0x400806C0u, 0xAAAAAAAAu);
    wlan_reg_write32(0x400806C4u, 0xAAAAAAAAu);
    wlan_reg_write32(0x400806C8u, 0);
}

/* ---- the TDMA scan slots ---------------------------------------------------------------- */

#define COEX_STATE_SCAN_BT 0x0202u

uint32_t qnc5934d_btcoex_wifi_tdma_scan_set_slot(_adapter* padapter, uint8_t phase)
{
    uint8_t v;
    if (!pcoex || pcoex->state != COEX_STATE_SCAN_BT) return 0;
    if (!wlx_coex_run_lock_take()) return 0;
    v = rd8(padapter, 0x778);
    wr8(padapter, 0x778, (uint8_t)((v & 0xF0u) | (phase == 1 ? 1u : 9u)));
    wlx_coex_run_lock_give();
    return 1;
}

uint32_t qnc5934d_btcoex_wifi_tdma_scan_start(_adapter* padapter, uint8_t scan_type)
{
    if (!pcoex || pcoex->state != COEX_STATE_SCAN_BT) return 0;
    qnc5934d_btcoex_wifi_tdma_scan_set_slot(padapter, 0);
    pcoex->wifi_tdma_scan.scaning = 1;
    pcoex->wifi_tdma_scan.cur_slot = 1;
    if (scan_type == 1) {
        pcoex->wifi_tdma_scan.slot_num = 2;
        return 50;
    }
    pcoex->wifi_tdma_scan.slot_num = 4;
    return 60;
}

uint32_t qnc5934d_btcoex_wifi_tdma_scan_handle(_adapter* padapter)
{
    if (!pcoex || !pcoex->wifi_tdma_scan.scaning) return 0;
    if (pcoex->wifi_tdma_scan.cur_slot == pcoex->wifi_tdma_scan.slot_num) {
        pcoex->wifi_tdma_scan.scaning = 0;
        return 0;
    }
    pcoex->wifi_tdma_scan.cur_slot++;
    if (pcoex->wifi_tdma_scan.cur_slot & 1u) {
        qnc5934d_btcoex_wifi_tdma_scan_set_slot(padapter, 0);
        return 60;
    }
    qnc5934d_btcoex_wifi_tdma_scan_set_slot(padapter, 1);
    return pcoex->wifi_tdma_scan.slot_num < 3 ? 50 : 100;
}

void sw_pta_get_internal_dev_flag(uint32_t* flag)
{
    uint32_t v = wlan_reg_read8(0x40080797u);
    if (pcoex && pcoex->wifi_state == 2) v += 0x100u;
    if (pcoex && pcoex->wifi_state == 3) v += 0x200u;
    *flag = v;
}
