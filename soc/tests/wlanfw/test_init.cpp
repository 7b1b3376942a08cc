// Start-up of the firmware: the IPC channel-1 start and stop through the real tasks on the OS
// layer (stepped), a deep-sleep resume, task-creation failures, the routine table and the
// retention list with the register restore.

#include <string>
#include <vector>

#include "wlan_h2c_host.h"
#include "wlanfw_fixture.h"

namespace {

constexpr uint32_t kRetention = 0x000C0000u;

uint32_t retention(uint32_t word)
{
    return wlan_mac_sim_peek32(kRetention + 4 * word);
}

class Startup : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        os_sim_set_stepped(true);
    }

    // An IPC channel-1 message, as its interrupt delivers it, then the tasks run.
    static void ipc_message(uint32_t msg)
    {
        wlan_rtos_sim_set_ipc_message(1, msg);
        wlan_mac_sim_run_isr([](void*) { driver_fw_flow_ipc_int(); }, nullptr);
        ASSERT_TRUE(os_sim_pump());
    }

    // wlan2: WLAN mask byte 2 (power save adds its beacon interrupts there)
    void expect_running(uint8_t wlan2 = 0x07)
    {
        EXPECT_EQ(wifi_is_enable, 1);
        const uint8_t wlan[4] = {0x12, 0x00, wlan2, 0x32}, ext[4] = {0x00, 0x20, 0x80, 0x0B},
                      ft[4] = {0x1F, 0x19, 0x07, 0xE2};
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(mac8(0x130 + i), wlan[i]) << i;
            EXPECT_EQ(mac8(0x120 + i), ext[i]) << i;
            EXPECT_EQ(mac8(0x138 + i), ft[i]) << i;
            EXPECT_EQ(SysMib.IntHdl.wlanimr[i], wlan[i]) << i;
            EXPECT_EQ(SysMib.IntHdl.ftimr[i], ft[i]) << i;
        }
        EXPECT_EQ(mac8(0x1E4), 15);
        for (uint32_t irq : {26u, 27u}) {
            EXPECT_TRUE(wlan_mac_sim_irq_enabled(irq)) << irq;
            EXPECT_EQ(wlan_mac_sim_irq_priority(irq), 6u) << irq;
        }
        EXPECT_EQ(wlan_mac_sim_irq_handler(26), reinterpret_cast<void*>(&WLAN_INT_HDL_RAM_5934D));
        EXPECT_EQ(wlan_mac_sim_irq_handler(27), reinterpret_cast<void*>(&FT_INT_HDL_RAM_5934D));
        EXPECT_EQ(wlan_rtos_sim_wakelock(1), 1);
        for (uint32_t n = 0; n < 16; ++n)
            EXPECT_EQ(wlan_mac_sim_peek8(0x400B0105u + 16 * n) & 0x08, 0x08) << n;
        EXPECT_EQ(mac8(0x080) & 0xC0, 0xC0);
    }
};

TEST_F(Startup, MessageZeroBringsTheWlanUp)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_NE(os_sim_task_find("TaskFW_IPCMD_5934D"), nullptr);
    EXPECT_NE(os_sim_task_find("TaskCommon_5934D"), nullptr);
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(printed(), "[MODULE_WIFIFW-LEVEL_INFO]:TaskFW_IPCMD_5934D ====>\n");

    ipc_message(0);
    expect_running();
    EXPECT_NE(printed().find("[MODULE_WIFIFW-LEVEL_INFO]:===>Retention Ram Init\n"),
              std::string::npos);
    EXPECT_EQ(wifi_first_boot, 0);
}

TEST_F(Startup, MessagesArePrintedOnlyWithTheirClassOn)
{
    ConfigDebug[CONFIG_DEBUG_INFO] = 0;
    wifi_FW_init_ram();
    ipc_message(0);
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_EQ(printed(), "");
}

TEST_F(Startup, MessageOneWaitsUntilTheQueuedWorkIsDone)
{
    wifi_FW_init_ram();
    ipc_message(0);
    ASSERT_EQ(wifi_is_enable, 1);
    wlan_rom_sim_clear();

    // three commands in the mailboxes, taken into the ring; the signal is raised but the
    // common task has not been woken yet
    wlan_h2c_host_t host;
    wlan_h2c_host_init(&host);
    const uint8_t p[7] = {};
    for (uint8_t id = 0x42; id < 0x45; ++id) ASSERT_EQ(wlan_h2c_host_send(&host, id, p), 1);
    H2CInQueue_5934D_RAM();
    TaskBitMap = SIG_H2C;

    ipc_message(1);
    ASSERT_TRUE(os_sim_advance_ms(5));
    EXPECT_EQ(wifi_is_enable, 1);  // still waiting for TaskBitMap
    EXPECT_EQ(wlan_rtos_sim_wakelock(1), 1);

    ASSERT_EQ(rtos_sema_give(fw_comm_sema), 1);
    ASSERT_TRUE(os_sim_advance_ms(2));
    EXPECT_EQ(wlan_rom_sim_count("H2CHDL_"), 3u);  // three commands of the ROM rows
    EXPECT_EQ(TaskBitMap, 0);
    EXPECT_EQ(wifi_is_enable, 0);
    EXPECT_EQ(wlan_rtos_sim_wakelock(1), 0);
    EXPECT_EQ(mac8(0x080) & 0xC0, 0);
    EXPECT_EQ(mac32(0x130) | mac32(0x120) | mac32(0x138), 0u);
}

TEST_F(Startup, MessageOneWhileStoppedOrAnotherMessageChangesNothing)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    wlan_rom_sim_clear();
    for (uint32_t msg : {1u, 7u}) {
        SCOPED_TRACE(msg);
        ipc_message(msg);
        EXPECT_EQ(wifi_is_enable, 0);
        EXPECT_EQ(wifi_enable, 0);
        EXPECT_EQ(wlan_rtos_sim_wakelock(1), 0);
        EXPECT_EQ(wlan_rom_sim_call_count(), 0u);
        EXPECT_EQ(mac8(0x1E4), 0);
        EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x080)), 0u);
    }
    EXPECT_EQ(wifi_disable, 1);  // the last stop request stays noted
}

TEST_F(Startup, FailedTaskCreationIsPrintedAndStartUpGoesOn)
{
    wlan_rtos_sim_fail_task("TaskFW_IPCMD_5934D");
    wifi_FW_init_ram();
    EXPECT_NE(printed().find("\rCreate TaskFW_IPCMD_5934D Err!!\n"), std::string::npos);
    EXPECT_NE(os_sim_task_find("TaskCommon_5934D"), nullptr);

    SetUp();
    wlan_rtos_sim_fail_task("TaskCommon_5934D");
    wifi_FW_init_ram();
    EXPECT_EQ(printed(), "\rCreate TaskCommon_5934D Err!!\n");
    ipc_message(0);
    EXPECT_EQ(wifi_is_enable, 1);
}

TEST_F(Startup, CommonTaskIsCreatedOnTheFirstBootOnly)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    void* common = os_sim_task_find("TaskCommon_5934D");
    ASSERT_NE(common, nullptr);
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_count(), 3u);  // two IPC tasks, one common task
}

class Resume : public Startup {
   protected:
    void SetUp() override
    {
        Startup::SetUp();
        wlan_mac_sim_poke32(WLAN_AON(0x2F4), 1);  // the firmware itself entered deep sleep
        wlan_mac_sim_poke32(kRetention + 4 * 76, 161);
    }
};

TEST_F(Resume, StartsTheCommonTaskOnlyAndRestores)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_find("TaskFW_IPCMD_5934D"), nullptr);
    EXPECT_NE(os_sim_task_find("TaskCommon_5934D"), nullptr);
    EXPECT_EQ(fw_ipc_cmd_sema, nullptr);
    EXPECT_EQ(mac8(0x050), 0x77);
    EXPECT_EQ(mac8(0x051), 0x77);
    expect_running(0x7F);  // power mode 1 enables the beacon interrupts (bits 3-6)

    // the restore: HIOE from word 77 to the last index, command 2, then the fixed writes
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x1B0), 77), 1u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x1B1), 161), 1u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x1B2), 2), 1u);
    EXPECT_EQ(mac32(0x3800), 0x10000u);
    EXPECT_EQ(mac8(0x007), 0x82);
    EXPECT_EQ(SysMib.PSParm.DLPS_End_Entry, 161);

    // the offload state instead of a new retention list
    EXPECT_EQ(printed().find("Retention Ram Init"), std::string::npos);
    // connected in S4: the legacy setting of power mode 1 goes to S2, so the resume's own
    // move to S2 is not needed
    EXPECT_NE(printed().find("\rSysMib.PSParm.current_ps_state=4\n"), std::string::npos);
    EXPECT_EQ(GetMediaStatus_5934D_ROM(0), 1);
    EXPECT_EQ(wlan_rom_sim_count("PS_S4ToS2State_5934D_ROM(1)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(4,1)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("PSModeSetting_5934D_RAM(1)"), 1u);
    // the listen period as start-up's InitPS left it
    EXPECT_EQ(wlan_mac_sim_timer_arms(0x154), 1u);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x154), SysMib.PSParm.bcn_period / 8u * 1000u);
    EXPECT_EQ(SysMib.PSParm.smart_ps, 2);
    EXPECT_EQ(retention(77), 0u);
    // the firmware slept for wake-on-WLAN: the receive scan and the ARP answers go on
    EXPECT_EQ(SysMib.wowlan_on, 1);
    EXPECT_EQ(SysMib.Wow.wow_opt & H2C_WOWLAN_ON, H2C_WOWLAN_ON);
    EXPECT_EQ(SysMib.rwu_func_en & (RWU_FUNC_ON | RWU_FUNC_ARP), RWU_FUNC_ON | RWU_FUNC_ARP);
}

TEST_F(Resume, IpcMessageWithoutItsSemaphoreIsIgnored)
{
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    ipc_message(0);
    EXPECT_EQ(wifi_enable, 0);
    EXPECT_EQ(wifi_is_enable, 1);
}

TEST_F(Resume, ConfigurationSwitchMakesItAColdStart)
{
    qnl_wifi_config[3] = 1;
    wifi_FW_init_ram();
    ASSERT_TRUE(os_sim_pump());
    EXPECT_NE(os_sim_task_find("TaskFW_IPCMD_5934D"), nullptr);
    ipc_message(0);
    EXPECT_NE(printed().find("Retention Ram Init"), std::string::npos);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1B2)), 0u);  // nothing restored
}

TEST_F(Resume, RestoreWhoseEngineNeverFinishesFailsAndStartUpGoesOn)
{
    wlan_mac_sim_stick8(WLAN_MAC(0x1B3), 0x80, 0x80);
    wifi_FW_init_ram();
    EXPECT_NE(printed().find("\rHIOE Register restore Fail\n"), std::string::npos);
    EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x1B3)), 2000u);
    EXPECT_GE(wlan_mac_sim_now_us(), 19990u);
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x1B2)), 0u);
    EXPECT_EQ(mac32(0x3800), 0u);  // the rest stays unrestored
    EXPECT_EQ(mac8(0x050), 0x77);  // start-up went on
    EXPECT_EQ(wifi_is_enable, 1);
    EXPECT_NE(os_sim_task_find("TaskCommon_5934D"), nullptr);
}

TEST_F(Resume, AnIpcTaskStartedAfterAResumeDeletesItself)
{
    ASSERT_EQ(rtos_task_create(nullptr, "TaskFW_IPCMD_5934D", TaskFW_IPCMD_5934D, nullptr, 1024, 5),
              1);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(os_sim_task_find("TaskFW_IPCMD_5934D"), nullptr);
    EXPECT_EQ(printed(), "[MODULE_WIFIFW-LEVEL_INFO]:TaskFW_IPCMD_5934D ====>\n");
}

TEST_F(Startup, IdleHookGivesItsLiveSignAndSleepsOnlyWithNothingPending)
{
    InitFuncPtrTable_5934D_RAM();
    irq_enable(14);
    TaskIdle_5934D();  // not running: no live sign
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x054)), 0u);
    EXPECT_EQ(wlan_rom_sim_count("PSSleepTo32K"), 1u);

    wifi_is_enable = 1;
    const uint32_t hook = uint32_t(reinterpret_cast<uintptr_t>(&TaskIdle_5934D));
    TaskIdle_5934D();
    const uint32_t first = mac32(0x054);
    EXPECT_EQ(first & ~1u, hook);
    TaskIdle_5934D();
    EXPECT_EQ(mac32(0x054), first ^ 1u);  // the bit toggles at every pass
    TaskBitMap = SIG_C2H;
    TaskIdle_5934D();
    EXPECT_EQ(wlan_rom_sim_count("PSSleepTo32K"), 3u);  // not with work pending
    EXPECT_TRUE(wlan_mac_sim_irq_enabled(14));
}

using RoutineTable = WlanfwTest;

TEST_F(RoutineTable, EverySlotHoldsItsRoutine)
{
    InitFuncPtrTable_5934D_RAM();
    unsigned slots = 0, ram = 0;
#define CHECK_SLOT(slot, routine)                               \
    ++slots;                                                    \
    EXPECT_NE(reinterpret_cast<void*>(slot), nullptr) << #slot; \
    EXPECT_EQ(reinterpret_cast<void*>(slot), reinterpret_cast<void*>(&routine)) << #slot;
#define CHECK_RAM_SLOT(slot, routine) \
    ++ram;                            \
    CHECK_SLOT(slot, routine)
    WLANFW_RAM_PLAIN_SLOTS(CHECK_RAM_SLOT)
    WLANFW_RAM_TYPED_SLOTS(CHECK_RAM_SLOT)
    WLAN_ROM_PLAIN_SLOTS(CHECK_SLOT)
    WLAN_ROM_TYPED_SLOTS(CHECK_SLOT)
    WLAN_ROM_ENGINE_SLOTS(CHECK_SLOT)
#undef CHECK_RAM_SLOT
#undef CHECK_SLOT
    EXPECT_EQ(slots, 143u);
    EXPECT_EQ(ram, 40u);
    // RAM slots named in the table hold this firmware's routines
    EXPECT_EQ(reinterpret_cast<void*>(H2CDeQueue_Ptr),
              reinterpret_cast<void*>(&H2CDeQueue_5934D_RAM));
    EXPECT_EQ(reinterpret_cast<void*>(C2HInQueue_Ptr),
              reinterpret_cast<void*>(&C2HInQueue_5934D_ROM));
}

TEST_F(RoutineTable, DataPointersReachTheStateBlock)
{
    InitFuncPtrTable_5934D_RAM();
    EXPECT_EQ(pIntHdl, &SysMib.IntHdl);
    EXPECT_EQ(pH2CEvt, &SysMib.H2CEvt);
    EXPECT_EQ(pC2HEvt, &SysMib.C2HEvt);
    EXPECT_EQ(pRPL, &SysMib.RsvdPageLoc);
    EXPECT_EQ(pPSParm, &SysMib.PSParm);
    EXPECT_EQ(pMediaStatus, &SysMib.MediaStatus);
    EXPECT_EQ(pARPInfo, pAOACInfo);
    EXPECT_EQ(pNDPInfo[1], SysMib.NDPInfo[1]);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(pstainfo_ra[i], (uint8_t*)&SysMib.qpm.stainfo_ra[i]) << i;
#define CHECK_POINTER(name) EXPECT_NE(name, nullptr) << #name;
    WLAN_ROM_DATA_POINTERS(CHECK_POINTER)
#undef CHECK_POINTER
    EXPECT_EQ(reinterpret_cast<void*>(SysMib.intdis), reinterpret_cast<void*>(&Int_Disable));
    EXPECT_EQ(reinterpret_cast<void*>(SysMib.inten), reinterpret_cast<void*>(&Int_Enable));
}

using Retention = WlanfwTest;

TEST_F(Retention, DescriptorWordsOfTheThreeKinds)
{
    RetetionRamInit();
    // 55 registers, 30 of them 32-bit ones in two words: words 77..161
    EXPECT_EQ(retention(76), 161u);
    EXPECT_EQ(retention(77), 0x00000402u);  // 0x100, 32-bit
    EXPECT_EQ(retention(78), 0x000F0000u);  // its byte enables
    EXPECT_EQ(retention(79), 0x00000459u);  // 0x116, 16-bit
    EXPECT_EQ(retention(80), 0x000004C2u);  // 0x130, 32-bit
    std::vector<uint32_t> words;
    for (uint32_t w = 77; w <= 161; ++w) words.push_back(retention(w));
    auto has = [&](uint32_t v) { return std::find(words.begin(), words.end(), v) != words.end(); };
    EXPECT_TRUE(has(0xFF001150u));           // 0x454, byte, mask 0xFF
    EXPECT_TRUE(has(0x7F00D824u));           // 0x3609, byte, mask 0x7F
    EXPECT_TRUE(has(0x1F00CB6Cu));           // 0x32DB, byte, mask 0x1F
    EXPECT_TRUE(has(0x000E0000u));           // 0x306C's byte enables
    EXPECT_TRUE(has(0x0000D321u));           // 0x34C8, 16-bit
    EXPECT_EQ(retention(161), 0xFF00C400u);  // 0x3100, byte: the last descriptor
    EXPECT_EQ(retention(162), 0u);
    EXPECT_NE(printed().find("[MODULE_WIFIFW-LEVEL_INFO]:===>Retention Ram Init\n"),
              std::string::npos);
}

}  // namespace
