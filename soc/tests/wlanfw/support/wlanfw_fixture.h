// The firmware's tests start from a powered-on chip: the register model, the mask-ROM and RTOS
// stand-ins and the OS layer reset, the firmware's state cleared, its messages switched on. A
// fault of the register model (an access outside its windows, a poll without end) fails the
// test that caused it.
#ifndef SOC_TESTS_WLANFW_FIXTURE_H
#define SOC_TESTS_WLANFW_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "later_stubs.h"
#include "os_sim.h"
#include "wlan_mac_sim.h"
#include "wlan_power_sim.h"
#include "wlanfw.h"
#include "wlanfw_socpower.h"

inline void wlanfw_test_fault(const char* p_message)
{
    ADD_FAILURE() << "register model: " << p_message;
}

class WlanfwTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        os_sim_reset();
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(wlanfw_test_fault);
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
    }

    void TearDown() override
    {
        os_sim_reset();
        wlan_mac_sim_set_fault_handler(nullptr);
    }

    static std::string printed() { return wlan_rtos_sim_printed(); }
    static uint8_t mac8(uint32_t off) { return wlan_mac_sim_peek8(WLAN_MAC(off)); }
    static uint32_t mac32(uint32_t off) { return wlan_mac_sim_peek32(WLAN_MAC(off)); }
};

#endif
