// The driver pieces' tests start from a chip with no interface up: the OS layer (stepped), the
// register model, the RTOS layer and the driver-core stand-in reset, the interface table and
// the timer list empty, the module's switches at their initial values. A fault of the register
// model fails the test that caused it.
#ifndef SOC_TESTS_WLANDRV_FIXTURE_H
#define SOC_TESTS_WLANDRV_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "os_layer.h"
#include "os_sim.h"
#include "qnl_wlan_if.h"
#include "wlan_mac_sim.h"
#include "wlan_reg.h"
#include "wlx_coex.h"
#include "wlx_core_sim.h"

inline void wlandrv_test_fault(const char* p_message)
{
    ADD_FAILURE() << "register model: " << p_message;
}

class WlandrvTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        os_sim_reset();
        os_sim_set_stepped(true);
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(wlandrv_test_fault);
        wlx_core_sim_reset();
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        init_timer_wrapper();
        pcoex = nullptr;
        wlx_ap_compatibilty_enabled = 0x7B;
        wlx_powersave_in_STA_AP_mode_enabled = 0;
        wlx_close_rf_enable = 0;
        qorx_wlan_sta_link_err = 0;
    }

    void TearDown() override
    {
        os_sim_reset();
        wlan_mac_sim_set_fault_handler(nullptr);
    }

    static std::string printed() { return wlan_rtos_sim_printed(); }
    static void clear_printed() { wlan_rtos_sim_clear_printed(); }
    static std::string calls() { return wlx_core_sim_calls(); }

    static _adapter* adapter(int idx) { return wlx_core_sim_adapter(qorx_wlan_info[idx].dev); }

    // Brings interface 0 up (and interface 1 in mode1 when it is not WLX_MODE_NONE).
    static void bring_up(wlx_mode_t mode0 = WLX_MODE_STA, wlx_mode_t mode1 = WLX_MODE_NONE)
    {
        ASSERT_EQ(qorx_wlan_init(0, mode0), 0);
        if (mode1 != WLX_MODE_NONE) {
            ASSERT_EQ(qorx_wlan_init(1, mode1), 0);
        }
        wlx_core_sim_clear_calls();
        clear_printed();
    }

    // Runs fn in a task of its own and moves the virtual clock a step at a time until it has
    // returned (at most limit_ms); the virtual milliseconds it took.
    static uint64_t in_task(std::function<void()> fn, uint32_t limit_ms = 60000, uint32_t step = 10)
    {
        struct Job {
            std::function<void()> fn;
            bool done = false;
        } job{std::move(fn)};
        const uint64_t start = os_sim_now_ms();
        void* h = nullptr;
        EXPECT_TRUE(os_task_create(
            &h, "app",
            [](void* p) {
                auto* j = static_cast<Job*>(p);
                j->fn();
                j->done = true;
            },
            &job, 2, 4096));
        EXPECT_TRUE(os_sim_pump());
        while (!job.done && os_sim_now_ms() - start < limit_ms)
            EXPECT_TRUE(os_sim_advance_ms(step));
        EXPECT_TRUE(job.done) << "the task did not return within " << limit_ms << " ms";
        return os_sim_now_ms() - start;
    }
};

#endif
