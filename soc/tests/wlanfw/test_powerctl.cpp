// RF and clock power control on the model: the TX pause masks and the wait for the TX state
// machine, the clock down and up with the MAC's pages through the DDMA engine, and the state
// kept in the retention RAM across a deep sleep, read back by the start-up's restore.

#include <cstring>
#include <random>
#include <vector>

#include "rfdlps_fields.h"
#include "wlanfw_fixture.h"

namespace {

constexpr uint32_t kRetention = WLAN_RETENTION_BASE;

class Power : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), (1u << 13) | (1u << 14));
    }

    static std::vector<uint8_t> bytes(uint32_t addr, uint32_t n)
    {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = wlan_mac_sim_peek8(addr + i);
        return v;
    }
    static void fill(uint32_t addr, uint32_t n, std::mt19937& rng)
    {
        for (uint32_t i = 0; i < n; ++i) wlan_mac_sim_poke8(addr + i, uint8_t(rng()));
    }
    static void zero(uint32_t addr, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) wlan_mac_sim_poke8(addr + i, 0);
    }
};

struct PauseCase {
    uint8_t fw, drv, mask, value, reason;
    uint8_t reg, fw_after;
};

TEST_F(Power, TxPauseIsTheDriversMaskOrTheFirmwares)
{
    const PauseCase cases[] = {
        {0x01, 0x30, 0xFF, 0x0C, 0x31, 0x3C, 0x0C},  // the firmware's mask replaced
        {0x0F, 0x30, 0x03, 0x00, 0x31, 0x3C, 0x0C},  // only the masked bits
        {0x0F, 0x30, 0x00, 0x81, 0x47, 0x81, 0x0F},  // mask 0: the value as it is
        {0x0F, 0x30, 0x00, 0x81, 0x57, 0x3F, 0x0F},  // for the driver: the two masks' OR
    };
    for (const PauseCase& c : cases) {
        SysMib.tx_pause_fw = c.fw;
        SysMib.tx_pause_drv = c.drv;
        WriteTxPauseWithMask_5934D(c.mask, c.value, c.reason);
        EXPECT_EQ(mac8(0x522), c.reg) << unsigned(c.reason);
        EXPECT_EQ(SysMib.tx_pause_fw, c.fw_after);
        EXPECT_EQ(SysMib.task_state[TASK_STATE_TXPAUSE_REASON], c.reason);
    }
}

TEST_F(Power, TxStateMachineWaitEndsAtItsLimit)
{
    struct Case {
        uint8_t flags4;
        uint64_t waited_us;
        uint8_t reason;
    } cases[] = {{TDMA_FLEXIBLE_EXTENSION, 4, 0x5A}, {0, 1001u * 50u, 0x5B}};
    for (const Case& c : cases) {
        SetUp();
        SysMib.BtTdmaParm.flags4 = c.flags4;
        wlan_mac_sim_poke8(WLAN_MAC(0x522), 0x21);
        wlan_mac_sim_stick8(WLAN_MAC(0x5FA), 0x01, 0x01);  // never idle
        const uint64_t t0 = wlan_mac_sim_now_us();
        EXPECT_EQ(WaitTxStateMachineOk_5934D(), 0);
        EXPECT_EQ(wlan_mac_sim_now_us() - t0, c.waited_us);
        EXPECT_EQ(mac8(0x1C0), FES0_TXSM_STABLE);
        EXPECT_EQ(mac8(0x522), 0x21);  // restored
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x522), 0xFF), 1u);
        EXPECT_EQ(SysMib.task_state[TASK_STATE_TXPAUSE_REASON], c.reason);
    }
    SetUp();
    wlan_mac_sim_poke8(WLAN_MAC(0x522), 0x21);
    wlan_mac_sim_answer8(WLAN_MAC(0x5F9), 3, 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x5F9), 0x80);
    EXPECT_EQ(WaitTxStateMachineOk_5934D(), 1);
    EXPECT_EQ(mac8(0x1C0), 0);
    EXPECT_EQ(mac8(0x522), 0x21);
    EXPECT_EQ(SysMib.task_state[TASK_STATE_TXPAUSE_REASON], 0x48);
}

TEST_F(Power, ClockDownWithTheApplicationCoreOnChangesNothing)
{
    wlan_power_sim_set_px4_on(1);
    SysMib.pg_parm = 1;
    const std::vector<uint8_t> regs = bytes(WLAN_MAC(0), 0x4000);
    SYS_MIB mib;
    std::memcpy(&mib, &SysMib, sizeof mib);
    wifi_is_enable = 1;
    SysClkDown_5934D();
    EXPECT_EQ(bytes(WLAN_MAC(0), 0x4000), regs);
    EXPECT_EQ(std::memcmp(&mib, &SysMib, sizeof mib), 0);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1108)), 0u);
}

TEST_F(Power, WithoutPowerGatingNoPageIsCopied)
{
    SysMib.PSParm.Enter32KHzPermission = 1;
    wlan_mac_sim_stick8(WLAN_MAC(0x109), 0x80, 0x80);
    pmu_acquire_wakelock(WLAN_WAKELOCK);
    SysClkDown_5934D();
    EXPECT_EQ(mac8(0x091) & 0x0D, 0x0D);
    EXPECT_EQ(SysMib.PSParm.IsGoingTo32K, 1);
    EXPECT_TRUE(wlanfw_clock_is_down());
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(wlan_rtos_sim_wakelock(WLAN_WAKELOCK), 0);
    EXPECT_EQ(mac8(0x003) & 1, 1);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x314)) & (1u << 17), 1u << 17);
    EXPECT_EQ(printed().find("enter 32K error"), std::string::npos);
    wlan_mac_sim_stick8(WLAN_MAC(0x109), 0x80, 0x00);
    SysClkUp_5934D();
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1108)), 0u);
    EXPECT_EQ(wlan_rom_sim_count("WaitDDMARDY"), 0u);
    EXPECT_EQ(mac32(0x004) & (1u << 31), 1u << 31);
    EXPECT_FALSE(wlanfw_clock_is_down());
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(mac8(0x1C0), 0);  // the TSF was stable both ways

    // the TSF never settles and bit 14 never comes: the error bit and the message
    SetUp();
    wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);
    SysClkDown_5934D();
    EXPECT_EQ(mac8(0x1C0), FES0_TSF_STABLE);
    EXPECT_NE(printed().find("\renter 32K error!!!\n"), std::string::npos);
}

TEST_F(Power, ClockDownKeepsTheStateWhenDeepSleepMayFollow)
{
    for (uint32_t allowed : {0u, 1u}) {
        SetUp();
        RetetionRamInit();
        wlan_power_sim_set_deepsleep_allowed(allowed);
        wlan_mac_sim_stick8(WLAN_MAC(0x109), 0x80, 0x80);
        SysMib.wow_wake_state = 0x06;  // the wake-up-host timer runs
        wlan_reg_write8(WLAN_MAC(0x138), 0x08);
        SysClkDown_5934D();
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x1B2), 1), allowed) << allowed;
        EXPECT_EQ(SysMib.wow_wake_state, 0x04);
        EXPECT_EQ(mac8(0x138) & 0x08, 0);
        EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x13C), 0x08), 1u);
        EXPECT_EQ(wlan_rom_sim_count("AOAC_ANT_SWT_5934D(0,1,0,0)"), 1u);
    }
}

TEST_F(Power, PowerGatedPagesRoundTripThroughDdma)
{
    struct Page {
        uint32_t reg, backup, len;
    };
    const Page pages[] = {{0x40080200u, 0x40096000u, 0x100}, {0x40080400u, 0x40096100u, 0x100},
                          {0x40080600u, 0x40096200u, 0x200}, {0x40081400u, 0x40096400u, 0x100},
                          {0x40081800u, 0x40096500u, 0x200}, {0x40081A00u, 0x40096700u, 0x600},
                          {0x40083000u, 0x40096D00u, 0x800}};
    std::mt19937 rng(68);
    for (const Page& p : pages) fill(p.reg, p.len, rng);
    wlan_mac_sim_poke8(WLAN_MAC(0x422), 0);  // no checksum step
    wlan_mac_sim_poke8(WLAN_MAC(0x226), 0);
    std::vector<std::vector<uint8_t>> before;
    for (const Page& p : pages) before.push_back(bytes(p.reg, p.len));
    before[6][0x85] &= 0xF8;  // RF 0x3084 bits 8-10 are cleared before the copy

    SysMib.pg_parm = 1;
    SysMib.PSParm.Enter32KHzPermission = 1;
    ps_config[2] = 1;
    wlan_mac_sim_stick8(WLAN_MAC(0x109), 0x80, 0x80);
    SysClkDown_5934D();
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(bytes(pages[i].backup, pages[i].len), before[i]) << i;
    EXPECT_EQ(wlan_rom_sim_count("WaitDDMARDY(0)"), 7u);
    EXPECT_NE(printed().find("\rPG\n"), std::string::npos);
    EXPECT_EQ(mac8(0x100), 0);
    EXPECT_EQ(mac8(0x091) & 0x0B, 0x08);

    // the MAC loses its pages while gated; the clock-up copies them back
    for (const Page& p : pages) zero(p.reg, p.len);
    wlan_mac_sim_stick8(WLAN_MAC(0x109), 0x80, 0x00);
    wlan_rom_sim_clear();
    SysClkUp_5934D();
    EXPECT_EQ(wlan_rom_sim_count("WaitDDMARDY(0)"), 7u);
    for (size_t i = 0; i < 7; ++i) {
        std::vector<uint8_t> got = bytes(pages[i].reg, pages[i].len);
        if (i == 0) {  // written after the copy: 0x203 and the bit 0 of 0x226
            got[0x03] = before[0][0x03];
            got[0x26] = before[0][0x26];
            EXPECT_EQ(mac8(0x203), 0x80);
        }
        if (i == 6) {
            got[0x42B] = before[6][0x42B];  // RF 0x3428 bit 31, set before the copy
            // the low-power beacon reception, when the clock-up switches it on after the copy
            if (wlanfw_ps_low_power_rx())
                for (uint32_t off : {0x026u, 0x079u, 0x151u, 0x16Cu}) got[off] = before[6][off];
        }
        EXPECT_EQ(got, before[i]) << i;
    }
    EXPECT_EQ(mac8(0x100), 0x3F);
    EXPECT_EQ(wifi_is_enable, 1);
}

TEST_F(Power, BackupThenRestoreGivesTheStateBack)
{
    std::mt19937 rng(6768);
    RetetionRamInit();
    const uint32_t last = wlan_mac_sim_peek32(kRetention + 4 * 76);
    // random RF fields, pages, six valid CAM entries (only four are kept), IV and records
    for (uint32_t r : {0x3B20u, 0x3A88u, 0x3A8Cu, 0x3A54u, 0x3A58u, 0x386Cu, 0x3960u, 0x3860u})
        wlan_mac_sim_poke32(WLAN_MAC(r), uint32_t(rng()) & ~0xFFu);  // RF_18 low byte < 15
    wlan_mac_sim_poke32(WLAN_AON(0x228), uint32_t(rng()));
    SysMib.RsvdPageLoc.loc_nulldata = 5;
    SysMib.AOACPage1[1] = 9;
    SysMib.AOACGlobalInfo[0] = 2;
    SysMib.AOACGlobalInfo[1] = 4;
    SysMib.offload_flags = 0x5A;
    fill(0x40090000u + 128 * 5, 64, rng);
    fill(0x40090000u + 128 * 9, 100, rng);
    const unsigned valid_slots[] = {1, 3, 4, 9, 20, 31};
    for (unsigned slot : valid_slots) {
        fill(WLAN_CAM_BASE + 32 * slot, 32, rng);
        wlan_mac_sim_poke8(WLAN_CAM_BASE + 32 * slot + 1,
                           uint8_t(wlan_mac_sim_peek8(WLAN_CAM_BASE + 32 * slot + 1) | 0x80));
    }
    for (auto& b : SysMib.AOACReport) b = uint8_t(rng());
    uint8_t* station0 = reinterpret_cast<uint8_t*>(&SysMib.qpm.stainfo_ra[0]);
    for (unsigned i = 0; i < 36; ++i) station0[i] = uint8_t(rng());
    fill(0x400B0200u, 7, rng);
    wlan_mac_sim_poke32(WLAN_MAC(0x554), 0x1234);  // a register the HIOE engine keeps

    const auto null_page = bytes(0x40090000u + 128 * 5, 64);
    const auto arp_page = bytes(0x40090000u + 128 * 9, 100);
    std::vector<std::vector<uint8_t>> cam;
    for (unsigned slot : valid_slots) cam.push_back(bytes(WLAN_CAM_BASE + 32 * slot, 28));
    uint8_t report[96], station[36];
    std::memcpy(report, SysMib.AOACReport, 96);
    std::memcpy(station, station0, 36);
    const auto seven = bytes(0x400B0200u, 7);
    const uint32_t aon = wlan_mac_sim_peek32(WLAN_AON(0x228));
    const uint32_t x2k = mac32(0x3B20), lok = mac32(0x3960), lck1 = mac32(0x3A88) & 0xFF,
                   lck2 = mac32(0x3A54) & 0xFF, rf18 = mac32(0x3860);

    Register_Backup();
    EXPECT_EQ(wlan_mac_sim_peek32(kRetention + 4 * 76), last);
    const uint32_t list_word = last + 1 + 4 + 2 + 16 + 25;  // the CAM list behind the pages
    EXPECT_EQ(wlan_mac_sim_peek32(kRetention + 4 * list_word), 0x89848381u);
    const uint32_t rf0 = SysMib.RfDlpsParm[0], rf1 = SysMib.RfDlpsParm[1];

    // the deep sleep: everything but the retention RAM is gone
    std::memset(&SysMib, 0, sizeof SysMib);
    for (uint32_t r : {0x3B20u, 0x3A88u, 0x3A8Cu, 0x3A54u, 0x3A58u, 0x386Cu, 0x3960u, 0x3860u})
        wlan_mac_sim_poke32(WLAN_MAC(r), 0);
    wlan_mac_sim_poke32(WLAN_AON(0x228), 0);
    zero(0x40090000u, 0x800);
    zero(WLAN_CAM_BASE, 0x400);
    zero(0x400B0200u, 7);
    wlan_mac_sim_poke32(WLAN_MAC(0x554), 0);

    Register_Restore();
    EXPECT_EQ(mac32(0x554) & 0xFFFF, 0x1234u);
    EXPECT_EQ(SysMib.RfDlpsParm[0], rf0);
    EXPECT_EQ(SysMib.RfDlpsParm[1], rf1);
    EXPECT_EQ(SysMib.RF_18, rf18);
    EXPECT_EQ(mac32(0x3860), rf18);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x228)), aon);
    EXPECT_EQ(SysMib.offload_flags, 0x5A);
    EXPECT_EQ(SysMib.RsvdPageLoc.loc_nulldata, 5);
    EXPECT_EQ(SysMib.AOACPage1[1], 9);
    EXPECT_EQ(SysMib.AOACGlobalInfo[0], 2);
    EXPECT_EQ(SysMib.AOACGlobalInfo[1], 4);
    EXPECT_EQ(bytes(0x40090000u + 128 * 5, 64), null_page);
    EXPECT_EQ(bytes(0x40090000u + 128 * 9, 100), arp_page);
    for (size_t i = 0; i < 6; ++i) {
        const auto got = bytes(WLAN_CAM_BASE + 32 * valid_slots[i], 28);
        if (i < 4)
            EXPECT_EQ(got, cam[i]) << valid_slots[i];
        else
            EXPECT_EQ(got, std::vector<uint8_t>(28, 0)) << valid_slots[i];  // not kept
    }
    EXPECT_EQ(std::memcmp(SysMib.AOACReport, report, 8), 0);  // pPTKTXIV
    EXPECT_EQ(std::memcmp(station0, station, 36), 0);
    EXPECT_EQ(bytes(0x400B0200u, 7), seven);
    // the RF calibration fields back in their registers
    const uint32_t x2k_fields = (1u << 18) | (1u << 17) | (0xFu << 13) | (7u << 3);
    EXPECT_EQ(mac32(0x3B20) & x2k_fields, x2k & x2k_fields);
    EXPECT_EQ(mac32(0x3B20) & (1u << 6), 0u);  // latch cleared again
    EXPECT_EQ(mac32(0x3960) & 0xFFF00u, lok & 0xFFF00u);
    EXPECT_EQ(mac32(0x3A88) & 0xFF, lck1);
    EXPECT_EQ(mac32(0x3A54) & 0xFF, lck2);
    EXPECT_EQ(mac32(0x3800), 0x10000u);
}

TEST_F(Power, RfFieldsPackAsTheirBitMapSays)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x3B20), (1u << 18) | (0xAu << 13) | (5u << 3));
    wlan_mac_sim_poke32(WLAN_MAC(0x3A88), 0x9Cu);  // bits 6-7: 2
    wlan_mac_sim_poke32(WLAN_MAC(0x3A8C), 0x13u << 15);
    wlan_mac_sim_poke32(WLAN_MAC(0x3A54), 0x45u);  // bits 6-7: 1
    wlan_mac_sim_poke32(WLAN_MAC(0x3A58), 0x0Eu << 15);
    wlan_mac_sim_poke32(WLAN_MAC(0x386C), 0x1Fu << 15);
    wlan_mac_sim_poke32(WLAN_MAC(0x3960), 0xABCu << 8);
    uint32_t w[2];
    RfDlpsParmPack(w);
    EXPECT_EQ(w[0], 1u | (0xAu << 2) | (5u << 6) | (2u << 9) | (0x13u << 11) | (1u << 16) |
                        (0x0Eu << 18) | (0x1Fu << 23));
    EXPECT_EQ(w[1], 0xABCu | (0x9Cu << 16) | (0x45u << 24));
}

TEST_F(Power, RfFieldsRoundTripThroughTheirRegisters)
{
    rfdlps_round_trip();  // the table the RCU build's test shares
}

TEST_F(Power, CloseAndOpenTheRf)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x101), 0x02);
    PsCloseRF_5934D();
    EXPECT_EQ(mac8(0x6B7), 0x11);
    EXPECT_EQ(mac8(0x100), 0x3F);
    EXPECT_EQ(mac8(0x101) & 0x02, 0);
    EXPECT_EQ(mac8(0x553) & 0x20, 0x20);
    EXPECT_EQ(mac8(0x7D5) & 0x80, 0);
    EXPECT_EQ(mac8(0x006) & 0x02, 0);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x006)), 5u);  // the pulse
    PsOpenRF_5934D();
    EXPECT_EQ(mac8(0x100), 0xFF);
    EXPECT_EQ(mac8(0x6B7), 9);
    EXPECT_EQ(mac8(0x6B4), 0x86);
    EXPECT_EQ(mac8(0x006) & 0x02, 0x02);
    EXPECT_EQ(mac32(0x3030) & (1u << 23), 1u << 23);
    EXPECT_EQ(wlan_rom_sim_count("AOAC_ANT_SWT_5934D"), 2u);
}

TEST_F(Power, AonTsfSyncProgramsTheAlwaysOnTimer)
{
    wlan_mac_sim_poke32(WLAN_AON(0x3F0), 0x10);  // version 1, cut 0
    wlan_mac_sim_poke8(WLAN_MAC(0x5B1), 3);
    wlan_mac_sim_poke8(WLAN_MAC(0x558), 2);
    wlan_mac_sim_poke32(WLAN_MAC(0x554), 100);
    AONTSFSync_5934D();
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x090)), 102400u / 32u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x094)) & 0xFFFF, (3u * 128u + 2000u) / 32u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x094)) & (1u << 24), 1u << 24);
    EXPECT_EQ(mac32(0x5F0) & 0x400u, 0x400u);
    EXPECT_EQ(wlan_mac_sim_peek32(0x40100000u), 0x80000020u);

    SetUp();
    wlan_mac_sim_poke32(WLAN_AON(0x3F0), 0x20);  // version 2
    AONTSFSync_5934D();
    EXPECT_NE(printed().find("\rIC VERSION ERROR!\n"), std::string::npos);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_AON(0x090)), 0u);
}

}  // namespace
