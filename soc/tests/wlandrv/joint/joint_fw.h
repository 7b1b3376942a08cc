// The firmware's side of the joint tests (joint_fw.cpp): the low-power core's normal build,
// started as its own tests start it, over the register model and the virtual clock that the
// driver pieces use. Kept apart from the driver's headers, which name some things alike.
#ifndef SOC_TESTS_WLANDRV_JOINT_FW_H
#define SOC_TESTS_WLANDRV_JOINT_FW_H

#include <cstdint>
#include <vector>

// Clears the firmware's state and switches its messages on (before the start).
void joint_fw_reset();
// The start-up through the IPC message and the firmware's tasks; true when the WLAN is on.
bool joint_fw_start();
// Each command the dispatcher runs from now is noted (id and its seven bytes) before it runs.
struct JointCmd {
    uint8_t id;
    uint8_t p[7];
};
void joint_fw_note_commands();
std::vector<JointCmd> joint_fw_commands();
// The MAC's H2C interrupt (status bit 4 of 0x134), as the hardware raises it for a box.
void joint_fw_raise_h2c();
uint8_t joint_fw_task_bits();

// What the coexistence handlers left.
struct JointTdma {
    uint8_t flags0, TBTTOnPeriod, MedPeriod, flags3, flags4, extensionthreshold;
    uint8_t tdma_ext_active, tdma_ext_ctrl, bt_ctrl_rf_on;
};
JointTdma joint_fw_tdma();

// Wake-on-WLAN: the disconnect decision's state.
uint8_t joint_fw_disconnect_flags();
// The firmware's beacon path: n beacons missed in power save (the disconnect check per miss).
void joint_fw_miss_beacons(unsigned n);
// The receive scan is on (H2C 0x81 took the offload).
bool joint_fw_wowlan_on();

#endif
