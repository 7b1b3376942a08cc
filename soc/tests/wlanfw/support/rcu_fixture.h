// The RCU test program's fixture: the register model, the RTOS stand-in in stepped mode and
// RcuSysMib cleared before each case, with helpers for the start-up, the IPC messages and the
// host's 0xCD commands.
#ifndef SOC_TESTS_WLANFW_RCU_FIXTURE_H
#define SOC_TESTS_WLANFW_RCU_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "os_sim.h"
#include "rcu_later_stubs.h"
#include "rcu_rx_sim.h"
#include "wlan_h2c_host.h"
#include "wlan_mac_sim.h"
#include "wlan_power_sim.h"
#include "wlanfw_rcu.h"

inline void rcu_test_fault(const char* p_message)
{
    ADD_FAILURE() << "register model: " << p_message;
}

inline std::string rcu_run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

class Rcu : public ::testing::Test {
   protected:
    void SetUp() override
    {
        os_sim_reset();
        wlan_mac_sim_reset();
        wlan_power_sim_reset();
        wlan_mac_sim_set_fault_handler(rcu_test_fault);
        std::memset(&RcuSysMib, 0, sizeof RcuSysMib);
        RCU_ComTaskBitMap = 0;
        wifi_enable = 0;
        wifi_disable = 0;
        wifi_is_enable = 0;
        wifi_first_boot = 1;
        RXFF0_BNDY = 0;
        fw_ipc_cmd_sema = fw_common_sema = fw_32k_sema = fw_lps_sema = nullptr;
        rcu_stubs_reset();
        ConfigDebug[CONFIG_DEBUG_ERR] = DBG_CLASS_WLANFW_OFFLOAD;
        // the hardware's idle answers: the state ready bit the interrupt prologue waits for,
        // the receive DMA idle, the TSF stable at 32 kHz, the MAC's queues empty
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);
        wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);
        wlan_mac_sim_poke8(WLAN_MAC(0x109), 0x80);
        wlan_mac_sim_poke8(WLAN_MAC(0x41A), 0xFF);
        wlan_mac_sim_poke8(WLAN_MAC(0x41B), 0x1F);
        rcu_rx_reset(0x3FFF);
        os_sim_set_stepped(true);
    }

    void TearDown() override
    {
        os_sim_reset();
        wlan_mac_sim_set_fault_handler(nullptr);
    }

    static std::string printed() { return wlan_rtos_sim_printed(); }
    static uint8_t mac8(uint32_t off) { return wlan_mac_sim_peek8(WLAN_MAC(off)); }

    // An IPC channel-1 message, as its interrupt delivers it, then the tasks run.
    static void ipc_message(uint32_t msg)
    {
        wlan_rtos_sim_set_ipc_message(RCU_IPC_CHANNEL, msg);
        wlan_mac_sim_run_isr([](void*) { driver_fw_flow_ipc_int(nullptr, 0, RCU_IPC_CHANNEL); },
                             nullptr);
        ASSERT_TRUE(os_sim_pump());
    }

    // Start-up and bring-up, with the mailboxes served from box 0 (the RF is off).
    void bring_up()
    {
        wifi_FW_init_ram();
        ASSERT_TRUE(os_sim_pump());
        ipc_message(0);
        ASSERT_EQ(wifi_is_enable, 1);
        wlan_rtos_sim_clear_printed();
    }

    // A 0xCD command through the host-side writer: sub-id, then the word's bytes 2 and 3.
    static void send_rcu(wlan_h2c_host_t* host, uint8_t sub_id, uint8_t b2 = 0, uint8_t b3 = 0)
    {
        const uint8_t payload[WLANFW_H2C_PAYLOAD] = {sub_id, b2, b3, 0, 0, 0, 0};
        ASSERT_TRUE(wlan_h2c_host_send(host, H2CID_RCU, payload));
    }

    // A 0xCD word straight into the next mailbox, served at once by the common task.
    static void command(uint32_t word)
    {
        wlan_reg_write32(WLANFW_REG_HMEBOX(RcuSysMib.rcu_h2c_parms.h2c_index), word);
        wlan_mac_sim_run_isr([](void*) { ISRSendSignal_RCU_Common(RCU_SIG_H2C); }, nullptr);
        ASSERT_TRUE(os_sim_pump());
    }

    static uint8_t func_en() { return RcuSysMib.rcu_h2c_parms.func_en; }
    static RCU_LPS_Info& lps() { return RcuSysMib.rcu_lps_Info; }
};

#endif
