// The HAL operations: the hardware-variable setter and getter against the register model and
// the recorded ROM and driver-core calls, the operating-mode, TSF, site-survey and join
// programmes, the rate-mask update and the software-PTA hooks.

#include <cstring>

#include "dp_fixture.h"
#include "wlan_hal_rom.h"
#include "wlan_phy_sim.h"
#include "wlandrv_halops.h"

namespace {

class Hal : public DpTest {
   protected:
    void SetUp() override
    {
        DpTest::SetUp();
        wlx_core_sim_clear_calls();
    }
    static uint8_t mac8(uint32_t off) { return wlan_mac_sim_peek8(WLAN_MAC(off)); }
    static uint16_t mac16(uint32_t off) { return uint16_t(mac8(off) | mac8(off + 1) << 8); }
    void set(uint8_t var, uint32_t value)
    {
        uint8_t v[8] = {};
        std::memcpy(v, &value, sizeof value);
        SetHwReg5934D(a, var, v);
    }
    uint8_t get8(uint8_t var)
    {
        uint8_t v[8] = {};
        GetHwReg5934D(a, var, v);
        return v[0];
    }
};

TEST_F(Hal, SetterTableOfRegistersAndCalls)
{
    struct Case {
        uint8_t var;
        uint32_t value;
        const char* calls;  // recorded calls, in order
        uint32_t reg;       // 0: none
        uint8_t width;
        uint32_t expect;
    } const cases[] = {
        {0, 2, "ROM_WIFI_SetMediaStatus(2) ", 0, 0, 0},
        {1, 3, "ROM_WIFI_SetMediaStatus1(3) ", 0, 0, 0},
        {8, 1, "ROM_WIFI_SetBcnFunc(0,1) ", 0, 0, 0},
        {10, 1, "ROM_WIFI_CheckBssid(1) ", 0, 0, 0},
        {7, 0x0F, "", 0x522, 1, 0x0F},
        {16, 100, "", 0x554, 2, 100},
        {17, 9, "", 0x51B, 1, 9},
        {18, 0x0A0E, "ROM_WIFI_SetRespSifs(14,10) ", 0, 0, 0},
        {19, 1, "", 0x66A, 1, 0x02},
        {20, 0xCC, "", 0x680, 1, 0xCC},
        {29, 0, "", 0x670, 4, 0xC0000000u},
        {32, 0x005EA42B, "", 0x500, 4, 0x005EA42B},
        {33, 0x005EA44B, "", 0x504, 4, 0x005EA44B},
        {34, 0x005EA43B, "", 0x508, 4, 0x005EA43B},
        {35, 0x0000A44F, "", 0x50C, 4, 0x0000A44F},
        {36, 0x103, "ROM_WIFI_AcmCtrl(3) ", 0, 0, 0},
        {40, 0xFF, "", 0x3D9, 1, 0xC1},
        {43, 1, "wlx_set_fw_pwrmode_cmd(wlan0,1) ", 0, 0, 0},
        {44, 0, "wlx_set_fw_pwr_tune_cmd(wlan0) ", 0, 0, 0},
        {45, 1, "wlx_set_fw_joinbss_report_cmd(wlan0,1) ", 0, 0, 0},
        {72, 0x0201, "wlx_set_fw_media_status_rpt_cmd(wlan0,1,2) ", 0, 0, 0},
        {52, 0x20, "qpm_write_dig(32) ", 0, 0, 0},
        {60, 0, "ROM_WIFI_FifoCleanUp(9) ", 0, 0, 0},
        {63, 0, "ROM_WIFI_CheckTxbuf(0) ", 0, 0, 0},
        {65, 1, "", 0, 0, 0},
        {69, 1, "", 0, 0, 0},
        {68, 1, "", 0x652, 1, 1},
        {68, 32640, "", 0x652, 1, 255},
        {68, 32641, "", 0x652, 1, 255},  // ignored: the last value stays
        {68, 129, "", 0x652, 1, 2},
        {74, 0, "", 0x22A, 1, 0x00},
        {80, 0, "wlx_set_fw_rsvd_page_cmd(wlan0,1,1) ", 0, 0, 0},
        {85, 1, "ROM_WIFI_SetPromisc(1) ", 0, 0, 0},
        {86, 1, "", 0x608, 4, 0x200},
        {86, 0, "", 0x608, 4, 0},
        {87, 1, "wlx_ucps_cmd(wlan0,1) ", 0, 0, 0},
        {88, 1, "wlx_ucps_close_rf(wlan0,1) ", 0, 0, 0},
        {88, 0, "", 0, 0, 0},
        {89, 1, "qnc5934d_btcoex_set_gnt_bt(1) ", 0, 0, 0},
        {90, 2, "qnc5934d_btcoex_set_gnt_bt_with_clk_src(2) ", 0, 0, 0},
        {91, 0, "qnc5934d_btcoex_pta_init ", 0, 0, 0},
        {96, 0, "", 0x508, 4, 0x0000A42Bu},
        {98, 0x25, "", 0x4C8, 4, 0x00250000u},
        {99, 0x0A0A, "ROM_WIFI_AcmCtrl(10) ", 0x428, 4, 0x0A0A},
        {200, 7, "wlx_hal_set_hwreg_common(wlan0,200,7) ", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HW_VAR " << int(c.var) << " value " << c.value);
        wlx_core_sim_clear_calls();
        set(c.var, c.value);
        EXPECT_EQ(calls(), c.calls);
        if (c.width == 1) {
            EXPECT_EQ(mac8(c.reg), c.expect);
        }
        if (c.width == 2) {
            EXPECT_EQ(mac16(c.reg), c.expect);
        }
        if (c.width == 4) {
            EXPECT_EQ(mac32(c.reg), c.expect);
        }
    }
    // the setters that keep state
    EXPECT_EQ(a->HalData->AcParam_BE, 0x005EA43Bu);
    set(HW_VAR_AMPDU_MIN_SPACE, 5);
    EXPECT_EQ(a->HalData->AMPDUDensity, 5);
    set(HW_VAR_EFUSE_BYTES, 0x1234);
    EXPECT_EQ(a->HalData->EfuseUsedBytes, 0x1234);
    set(HW_VAR_APFM_ON_MAC, 1);
    EXPECT_EQ(a->HalData->bMacPwrCtrlOn, 1);
    set(HW_VAR_DO_IQK, 7);
    EXPECT_EQ(a->HalData->bNeedIQK, 1);
    a->HalData->odmpriv.dm_dig_table.cur_ig_value = 0x28;
    set(HW_VAR_INITIAL_GAIN, 0x30);
    EXPECT_EQ(a->HalData->odmpriv.dm_dig_table.igi_backup, 0x28);
    wlx_core_sim_clear_calls();
    set(HW_VAR_INITIAL_GAIN, 0xFF);
    EXPECT_EQ(calls(), "qpm_write_dig(40) ");
    // station-and-access-point mode: SEC_CFG is always 0x2C, the beacon interval goes to 0x5D8
    a->work_mode = WLX_MODE_STA_AP;
    set(HW_VAR_SEC_CFG, 0xCF);
    EXPECT_EQ(mac8(0x680), 0x2C);
    set(HW_VAR_BEACON_INTERVAL, 102);
    EXPECT_EQ(mac16(0x5D8), 102);
    // port 1 downloads the beacon of its own
    a->iface_type = 1;
    set(HW_VAR_DL_BCN_SEL, 0);
    EXPECT_EQ(mac8(0x22A), 0x10);
    // with UC power save the power mode goes through its command
    a->pwrctrlpriv.uc_ps_enable = 1;
    wlx_core_sim_clear_calls();
    set(HW_VAR_H2C_FW_PWRMODE, 2);
    EXPECT_EQ(calls(), "wlx_ucps_cmd(wlan0,2) ");
    // basic rates: the ROM keeps the set, the PHY library hears register 0x440
    const uint8_t rates[8] = {0x82, 0x84, 0x0B, 0x16, 0x0C, 0};
    wlan_mac_sim_poke32(WLAN_MAC(0x440), 0x15F);
    wlx_core_sim_clear_calls();
    SetHwReg5934D(a, HW_VAR_BASIC_RATE, const_cast<uint8_t*>(rates));
    EXPECT_EQ(calls(), "ROM_WIFI_SetBasicRate(3) qpm_cmn_info_update(112,351) ");
    uint8_t out[2];
    GetHwReg5934D(a, HW_VAR_BASIC_RATE, out);
    EXPECT_EQ(out[0] | out[1] << 8, 3);
}

TEST_F(Hal, GetterTable)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x3D9), 0x85);
    EXPECT_EQ(get8(HW_VAR_GET_RPWM), 0x85);
    EXPECT_EQ(get8(HW_VAR_RPWM_TOG), 0x80);
    wlan_mac_sim_poke8(WLAN_MAC(0x1C7), 0xEA);
    EXPECT_EQ(get8(HW_VAR_WAKEUP_REASON), 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x1C7), 0x23);
    EXPECT_EQ(get8(HW_VAR_WAKEUP_REASON), 0x23);
    wlan_mac_sim_poke32(WLAN_MAC(0x41A), 0x0400);
    EXPECT_EQ(get8(HW_VAR_CHK_HI_QUEUE_EMPTY), 1);
    wlan_mac_sim_poke32(WLAN_MAC(0x41A), 0x0000);
    EXPECT_EQ(get8(HW_VAR_CHK_HI_QUEUE_EMPTY), 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x4CA), 0xE5);
    EXPECT_EQ(get8(HW_VAR_TX_AGG_MAX_NUM), 0x25);
    wlan_mac_sim_poke32(0x40083450u, 0xFFB2);
    EXPECT_EQ(get8(HW_VAR_INITIAL_GAIN), 0x32);
    a->HalData->rf_type = 3;
    EXPECT_EQ(get8(HW_VAR_RF_TYPE), 3);
    a->HalData->CurAntenna = 2;
    EXPECT_EQ(get8(HW_VAR_CURRENT_ANTENNA), 2);
    // the RF is on unless removed, off, or bits 16-17 of 0x608 are set
    EXPECT_EQ(get8(HW_VAR_FWLPS_RF_ON), 1);
    wlan_mac_sim_poke32(WLAN_MAC(0x608), 0x00020000u);
    EXPECT_EQ(get8(HW_VAR_FWLPS_RF_ON), 0);
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    EXPECT_EQ(get8(HW_VAR_FWLPS_RF_ON), 1);
    EXPECT_EQ(get8(HW_VAR_GET_SUPPORT_BT_MESH), 1);
    uint8_t buf[8] = {};
    GetHwReg5934D(a, HW_VAR_GET_BT_FW_LEN, buf);
    EXPECT_EQ(buf[0], qnc5934d_btcoex_bt_patch_len());
    const uint8_t* patch = nullptr;
    GetHwReg5934D(a, HW_VAR_GET_BT_FW, reinterpret_cast<uint8_t*>(&patch));
    EXPECT_EQ(patch, qnc5934d_btcoex_bt_patch());
    wlx_core_sim_clear_calls();
    EXPECT_EQ(get8(201), 0xA5);
    EXPECT_EQ(calls(), "wlx_hal_get_hwreg_common(wlan0,201) ");
}

TEST_F(Hal, OperatingModePerTypeAndPort)
{
    struct Case {
        uint8_t port;
        uint8_t type;
        uint8_t msr;       // 0x102 after
        uint8_t bcn_ctrl;  // the port's beacon control after
        const char* calls;
        bool bcn_irq;  // 0x00180101 / 0x01010000 enabled after
    } const cases[] = {
        {0, 0, 0x00, 0x19, "ROM_WIFI_StopTxBeacon(0,0) ", false},
        {0, 2, 0x02, 0x19, "ROM_WIFI_StopTxBeacon(0,0) ", false},
        {1, 2, 0x08, 0x11, "ROM_WIFI_StopTxBeacon(0,0) ", false},
        {0, 1, 0x01, 0x1A, "ROM_WIFI_ResumeTxBeacon(0,0) ", false},
        {0, 3, 0x03, 0x10, "ROM_WIFI_ResumeTxBeacon(0,0) ROM_WIFI_ApSetup(0,1,0) ", true},
        {1, 3, 0x0C, 0x10, "ROM_WIFI_ResumeTxBeacon(0,0) ROM_WIFI_ApSetup(1,1,0) ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << int(c.port) << " type " << int(c.type));
        wlan_mac_sim_poke8(WLAN_MAC(0x102), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x550), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x551), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x5B2), 0);
        InitInterrupt5934d(a);
        a->iface_type = c.port;
        wlx_core_sim_clear_calls();
        set(HW_VAR_SET_OPMODE, c.type);
        EXPECT_EQ(mac8(0x102), c.msr);
        EXPECT_EQ(mac8(c.port ? 0x551 : 0x550), c.bcn_ctrl);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ((a->HalData->IntrMask[0] & 0x00180101u) == 0x00180101u, c.bcn_irq);
        EXPECT_EQ((a->HalData->IntrMask[1] & 0x01010000u) == 0x01010000u, c.bcn_irq);
        if (c.type == 3) {
            EXPECT_EQ(mac8(0x101) & 1, 1);
            EXPECT_EQ(mac32(0x300) & 0x00010000u, 0x00010000u);
            EXPECT_EQ(mac8(0x558), 5);
            EXPECT_EQ(mac8(0x5B2), c.port ? 0x20 : 0);
        }
    }
    // a station beside an access point leaves the beacons running
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    wlx_core_sim_adapter(dev1)->mlmeextpriv.mlmext_info.state = 3;
    a->iface_type = 0;
    wlx_core_sim_clear_calls();
    set(HW_VAR_SET_OPMODE, 2);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(mac8(0x550), 0x19);
}

TEST_F(Hal, TsfCorrectionLandsOneTuBeforeABeaconBoundary)
{
    struct Case {
        uint64_t tsf;
        uint16_t interval;
        uint64_t expect;
    } const cases[] = {
        {1000000, 100, 1000000 - 1000000 % 102400 - 1024},
        {102400, 100, 102400 - 1024},
        {0x123456789ABull, 200, 0x123456789ABull - 0x123456789ABull % 204800 - 1024},
    };
    for (const Case& c : cases) {
        a->mlmeextpriv.TSFValue = c.tsf;
        a->mlmeextpriv.mlmext_info.bcn_interval = c.interval;
        wlx_core_sim_clear_calls();
        set(HW_VAR_CORRECT_TSF, 0);
        EXPECT_EQ(calls(), "ROM_WIFI_SetTsf(0," + std::to_string(c.expect) + ",0) ");
    }
    // beacons stop around it while bit 0 of the state is set; the flag for a station whose
    // buddy is a receiving access point
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    wlx_core_sim_adapter(dev1)->mlmepriv.fw_state = WIFI_AP_STATE;
    a->mlmeextpriv.mlmext_info.state = 0x02;
    wlx_core_sim_clear_calls();
    set(HW_VAR_CORRECT_TSF, 0);
    EXPECT_EQ(calls(), "ROM_WIFI_SetTsf(0," + std::to_string(cases[2].expect) + ",1) ");
    a->mlmeextpriv.mlmext_info.state = 0x01;
    wlx_core_sim_clear_calls();
    set(HW_VAR_CORRECT_TSF, 0);
    EXPECT_EQ(calls(), "ROM_WIFI_StopTxBeacon(0,0) ROM_WIFI_SetTsf(0," +
                           std::to_string(cases[2].expect) + ",0) ROM_WIFI_ResumeTxBeacon(0,0) ");
}

TEST_F(Hal, SiteSurveyAndJoinProgrammes)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x608), 0x000000C0u);
    wlan_mac_sim_poke32(WLAN_MAC(0x440), 0x0000015Fu);
    set(HW_VAR_MLME_SITESURVEY, 1);
    EXPECT_EQ(mac32(0x608) & 0x80u, 0u);
    EXPECT_EQ(mac16(0x6A4), 0);
    EXPECT_EQ(mac8(0x550) & 0x10, 0x10);
    EXPECT_EQ(a->HalData->RegRRSR, 0x15Fu);
    wlan_mac_sim_poke32(WLAN_MAC(0x440), 0);
    wlx_core_sim_clear_calls();
    set(HW_VAR_MLME_SITESURVEY, 0);
    EXPECT_EQ(mac16(0x6A4), 0xFFFF);  // linked
    EXPECT_EQ(mac8(0x550) & 0x10, 0);
    EXPECT_EQ(mac32(0x608) & 0x80u, 0x80u);
    EXPECT_EQ(mac32(0x440), 0x15Fu);
    EXPECT_EQ(calls(), "wlx_wifionly_scan_notify(wlan0,0) ");

    // the coexistence manager sees the join: start from `from`, the event leaves `to`
    ASSERT_EQ(wlx_coex_pcoex_init(), 1);
    struct Case {
        uint8_t type;
        uint32_t fw_state;
        uint16_t retry;
        uint16_t filter;
        const char* calls;
        uint8_t from, to;
    } const cases[] = {
        {0, WIFI_STATION_STATE, 0x3030, 0xFFFF, "wlx_wifionly_connect_notify(wlan0,0) ", 1, 3},
        // done: join success to coexistence, failed: join failure
        {1, WIFI_STATION_STATE, 0x3030, 0x0000, "wlx_wifionly_connect_notify(wlan0,1) ", 3, 5},
        {2, WIFI_STATION_STATE, 0x3030, 0x1234, "wlx_wifionly_connect_notify(wlan0,2) ", 3, 1},
        {2, 0x20, 0x0707, 0x1234, "wlx_wifionly_connect_notify(wlan0,2) ", 3, 1},
        {0, 0x20, 0x0707, 0xFFFF, "wlx_wifionly_connect_notify(wlan0,0) ", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "join " << int(c.type) << " state " << c.fw_state);
        a->mlmepriv.fw_state = c.fw_state;
        wlan_mac_sim_poke32(WLAN_MAC(0x6A4), 0x1234);
        wlan_mac_sim_poke32(WLAN_MAC(0x608), 0);
        wlx_core_sim_clear_calls();
        pcoex->wifi_state = c.from;
        set(HW_VAR_MLME_JOIN, c.type);
        EXPECT_EQ(mac16(0x42A), c.retry);
        EXPECT_EQ(mac16(0x6A4), c.filter);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(pcoex->wifi_state, c.to);
        if (c.type == 0) {
            EXPECT_EQ(mac32(0x608) & 0xC0u, 0xC0u);
        }
        if (c.type == 2 && c.fw_state == 0x20) {
            EXPECT_EQ(mac8(0x542), 2);
        }
    }
    a->eeprompriv.CustomerID = 18;
    a->mlmepriv.fw_state = WIFI_STATION_STATE;
    set(HW_VAR_MLME_JOIN, 0);
    EXPECT_EQ(mac16(0x42A), 0x0707);
    wlx_core_sim_clear_calls();
    pcoex->wifi_state = 5;
    set(HW_VAR_MLME_DISCONNECT, 0);
    EXPECT_EQ(mac16(0x6A4), 0);
    EXPECT_EQ(calls(), "ROM_WIFI_MlmeDisconnect(0) ");
    EXPECT_EQ(pcoex->wifi_state, 1) << "the disconnect event";
    pcoex->wifi_state = 0;
    wlx_coex_pcoex_deinit();
}

TEST_F(Hal, RateMaskForEveryMacId)
{
    const uint8_t cur[] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18,
                           0x24, 0x30, 0x48, 0x60, 0x6C, 0};
    std::memcpy(a->mlmepriv.cur_network.network.SupportedRates, cur, sizeof cur);
    a->mlmeextpriv.mlmext_info.HT_enable = 1;
    a->mlmeextpriv.mlmext_info.HT_caps[3] = 0xFF;  // MCS 0-7
    a->HalData->fw_ractrl = 1;
    struct sta_info stas[8] = {};
    for (int i = 0; i < 7; i++) a->mlmeextpriv.mlmext_info.FW_sta_info[i].psta = &stas[i];
    const uint8_t own[] = {0x82, 0x84, 0};  // a station with 802.11b rates only
    std::memcpy(a->mlmeextpriv.mlmext_info.FW_sta_info[3].SupportedRates, own, sizeof own);
    stas[0].sgi = 1;
    struct Case {
        uint32_t mac_id;
        uint8_t init_rate;
        const char* cmd;
    } const cases[] = {
        {0, 19, "wlx_set_fwmacidconfig_cmd(wlan0,0,4,0,1,0xfffff) "},
        {1, 3, "wlx_set_fwmacidconfig_cmd(wlan0,1,7,0,0,0xf) "},
        {2, 19, "wlx_set_fwmacidconfig_cmd(wlan0,2,4,0,0,0xfffff) "},
        {3, 1, "wlx_set_fwmacidconfig_cmd(wlan0,3,8,0,0,0x3) "},
        {4, 0, "wlx_set_fwmacidconfig_cmd(wlan0,4,8,0,0,0x0) "},
        {6, 0, "wlx_set_fwmacidconfig_cmd(wlan0,6,8,0,0,0x0) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac_id);
        wlx_core_sim_clear_calls();
        UpdateHalRAMask5934D(a, c.mac_id);
        EXPECT_EQ(stas[c.mac_id].init_rate, c.init_rate);
        EXPECT_EQ(a->HalData->dmpriv.INIDATA_RATE[c.mac_id], c.init_rate);
        EXPECT_EQ(calls(), c.cmd);
    }
    EXPECT_EQ(stas[0].raid, 4);
    EXPECT_EQ(stas[3].raid, RATEID_IDX_B);
    // 802.11b broadcast
    a->mlmeextpriv.cur_wireless_mode = WIRELESS_11B;
    UpdateHalRAMask5934D(a, 1);
    EXPECT_EQ(stas[1].raid, RATEID_IDX_B);
    // identifiers without a station, and 7, change nothing
    a->mlmeextpriv.mlmext_info.FW_sta_info[5].psta = nullptr;
    wlx_core_sim_clear_calls();
    UpdateHalRAMask5934D(a, 5);
    UpdateHalRAMask5934D(a, 7);
    EXPECT_EQ(calls(), "");
    // without firmware rate control nothing is sent
    a->HalData->fw_ractrl = 0;
    UpdateHalRAMask5934D(a, 0);
    EXPECT_EQ(calls(), "");
}

TEST_F(Hal, SoftwarePtaStopAndTheGainTable)
{
    qorx_wlan_info[0].dev = dev;
    qorx_wlan_info[0].enable = 1;
    wlan_phy_sim_reset();
    wlan_phy_sim_set_grant_refusals(1);
    wlan_mac_sim_poke8(0x40080523u, 0xB7);
    EXPECT_EQ(sw_pta_internal_dev_stop(), 0);  // refused: nothing touched
    EXPECT_EQ(wlan_mac_sim_peek8(0x40082D23u), 0);
    EXPECT_EQ(sw_pta_internal_dev_stop(), 1);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40082D23u), 0x37);
    EXPECT_EQ(wlan_mac_sim_peek32(0x4008308Cu) & 0x00300000u, 0x00300000u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40083020u) & 0x100u, 0x100u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40083040u), 0x00010000u);

    struct Case {
        uint8_t gain;
        uint8_t value;
    } const cases[] = {{0, 255},  {61, 225}, {62, 195}, {67, 193}, {68, 136}, {79, 131}, {80, 101},
                       {83, 100}, {84, 72},  {99, 65},  {100, 6},  {111, 1},  {112, 0},  {127, 0}};
    for (const Case& c : cases) {
        wlan_mac_sim_poke8(0x40083450u, uint8_t(0x80 | c.gain));  // bit 7 is no part of it
        wlan_mac_sim_poke32(0x4008308Cu, 0x00300001u);
        EXPECT_EQ(sw_pta_internal_dev_resume(), 1);
        EXPECT_EQ(wlan_mac_sim_peek32(0x40083040u), uint32_t(c.value) * 32u | 0x00030000u)
            << int(c.gain);
        EXPECT_EQ(wlan_mac_sim_peek32(0x4008308Cu), 0x00000001u);
    }
    EXPECT_EQ(sw_pta_wifi_is_ips(), 0);
    a->pwrctrlpriv.ips_mode = IPS_NORMAL;
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    EXPECT_EQ(sw_pta_wifi_is_ips(), 1);
    a->pwrctrlpriv.ips_mode = IPS_NONE;
    qorx_wlan_info[0].enable = 0;
    EXPECT_EQ(sw_pta_wifi_is_ips(), 1);
}

TEST_F(Hal, TableVariablesAndSmallOperations)
{
    struct hal_ops ops;
    std::memset(&ops, 0xEE, sizeof ops);
    qnc5934d_set_hal_ops(&ops);
    EXPECT_EQ(ops.read_chip_version, qnc5934d_read_chip_version);
    EXPECT_EQ(ops.GetHalODMVarHandler, GetHalQPMVar5934D);
    EXPECT_EQ(ops.fill_h2c_cmd, FillH2CCmd5934D);
    EXPECT_EQ(ops.ReadEFuse, nullptr);
    EXPECT_EQ(ops.Efuse_PgPacketRead, nullptr);
    ops.read_chip_version(a);
    EXPECT_EQ(a->HalData->VersionID.ICType, 1);
    EXPECT_EQ(a->HalData->rf_type, 0);

    a->HalData->VersionID = {1, 2};
    a->HalData->AntDivCfg = 1;
    uint8_t v = 9;
    EXPECT_EQ(GetHalDefVar5934D(a, HAL_DEF_IS_SUPPORT_ANT_DIV, &v), 1);
    EXPECT_EQ(v, 0);
    a->HalData->VersionID = {3, 2};
    GetHalDefVar5934D(a, HAL_DEF_IS_SUPPORT_ANT_DIV, &v);
    EXPECT_EQ(v, 1);
    uint32_t f = 0;
    GetHalDefVar5934D(a, HW_VAR_MAX_RX_AMPDU_FACTOR, &f);
    EXPECT_EQ(f, 1u);
    a->HalData->odmpriv.debug_components = 0x1122334455667788ull;
    uint64_t dbg = 0;
    GetHalQPMVar5934D(a, HAL_QPM_DBG_FLAG, &dbg);
    EXPECT_EQ(dbg, 0x1122334455667788ull);
    uint32_t words[2] = {5, 1};
    wlx_core_sim_clear_calls();
    SetHalQPMVar5934D(a, HAL_QPM_DBG_FLAG, words, 1);
    struct sta_info s = {};
    s.mac_id = 4;
    SetHalQPMVar5934D(a, HAL_QPM_STA_INFO, &s, 1);
    EXPECT_EQ(s.cmn.dm_ctrl, 1);
    EXPECT_EQ(s.cmn.ra_info.txrx_state & 0x20, 0x20);
    SetHalQPMVar5934D(a, HAL_QPM_STA_INFO, &s, 0);
    EXPECT_EQ(s.cmn.dm_ctrl, 0);
    EXPECT_EQ(
        calls(),
        "qpm_cmn_info_update(95,4294967301) qpm_cmn_info_hook(4,set) qpm_cmn_info_hook(4,null) ");
    // HAL data of the driver core's heap is freed once
    _adapter other = {};
    other.HalData = static_cast<HAL_DATA_TYPE*>(wlx_zmalloc(sizeof(HAL_DATA_TYPE)));
    EXPECT_EQ(qnc5934d_free_hal_data(&other), 1);
    EXPECT_EQ(other.HalData, nullptr);
    EXPECT_EQ(qnc5934d_free_hal_data(&other), 0);
    Hal_DetectWoWMode(a);
    EXPECT_EQ(a->pwrctrlpriv.bSupportRemoteWakeup, 1);
    a->mlmepriv.fw_state = WIFI_STATION_STATE;
    wlx_core_sim_clear_calls();
    qnc5934d_InitBeaconParameters(a);
    EXPECT_EQ(calls(), "ROM_WIFI_InitBeaconParameters(0,0,1) ");
}

}  // namespace
