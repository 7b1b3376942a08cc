// The firmware's side of the joint tests: see joint_fw.h.

#include "joint_fw.h"

#include <cstring>
#include <mutex>

#include "os_sim.h"
#include "wlan_mac_sim.h"
#include "wlan_power_sim.h"
#include "wlan_reg.h"
#include "wlanfw.h"
#include "wlanfw_socpower.h"

namespace {

std::mutex g_lock;
std::vector<JointCmd> g_commands;
void (*g_dispatcher)(uint8_t, uint8_t*);

void noting_dispatcher(uint8_t cmd_id, uint8_t* p)
{
    JointCmd c{cmd_id, {}};
    std::memcpy(c.p, p, sizeof c.p);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_commands.push_back(c);
    }
    g_dispatcher(cmd_id, p);
}

}  // namespace

void joint_fw_reset()
{
    std::memset(&SysMib, 0, sizeof SysMib);
    std::memset(&SysMib5934D, 0, sizeof SysMib5934D);
    wifi_enable = 0;
    wifi_disable = 0;
    wifi_is_enable = 0;
    wifi_first_boot = 1;
    fw_ipc_cmd_sema = nullptr;
    fw_comm_sema = nullptr;
    wlan_power_sim_reset();
    socps_reset_state();
    ConfigDebug[CONFIG_DEBUG_ERR] = DBG_CLASS_WLANFW;
    ConfigDebug[CONFIG_DEBUG_INFO] = DBG_CLASS_WLANFW;
    std::lock_guard<std::mutex> lk(g_lock);
    g_commands.clear();
}

bool joint_fw_start()
{
    wifi_FW_init_ram();
    wlan_rtos_sim_set_ipc_message(1, 0);
    wlan_mac_sim_run_isr([](void*) { driver_fw_flow_ipc_int(); }, nullptr);
    if (!os_sim_pump()) return false;
    wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
    return wifi_is_enable == 1 && wlan_mac_sim_irq_handler(WLAN_IRQ_WLAN) ==
                                      reinterpret_cast<void*>(&WLAN_INT_HDL_RAM_5934D);
}

void joint_fw_note_commands()
{
    g_dispatcher = H2CCmdFunc_Ptr;
    H2CCmdFunc_Ptr = noting_dispatcher;
}

std::vector<JointCmd> joint_fw_commands()
{
    std::lock_guard<std::mutex> lk(g_lock);
    return g_commands;
}

void joint_fw_raise_h2c()
{
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
}

uint8_t joint_fw_task_bits()
{
    return TaskBitMap;
}

JointTdma joint_fw_tdma()
{
    const BT_TDMA_PARM& t = SysMib.BtTdmaParm;
    return {t.flags0,
            t.TBTTOnPeriod,
            t.MedPeriod,
            t.flags3,
            t.flags4,
            t.extensionthreshold,
            SysMib5934D.tdma_ext_active,
            SysMib5934D.tdma_ext_ctrl,
            SysMib.BtParm.BTCtrlRFOn};
}

uint8_t joint_fw_disconnect_flags()
{
    return SysMib.Disconnect.flags;
}

void joint_fw_miss_beacons(unsigned n)
{
    // the power-save beacon time-out runs the check in the WLAN interrupt, once per miss
    for (unsigned i = 0; i < n; i++) wlan_mac_sim_run_isr([](void*) { DisconnectChk(); }, nullptr);
}

bool joint_fw_wowlan_on()
{
    return SysMib.wowlan_on != 0;
}
