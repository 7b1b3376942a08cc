// The platform's power services on Linux, for the WLAN firmware and its sleep driver: the
// power manager's record and hooks (scripted answers), the application core's state, the
// platform timer, the DDMA wait, pins, flash and caches (recorded), the configuration tables,
// the PHY services (recorded), and the Linux stand-in of the core's own pieces of the sleep
// driver (each call recorded; nothing of the core is touched). Every call goes into the
// mask-ROM stand-in's record, in order.

#include "wlan_power_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wlan_mac_sim.h"
#include "wlan_reg.h"
#include "wlan_rtos.h"
#include "wlanfw_socpower.h"

uint32_t ps_config[16];
uint8_t px4_sleep_type;
uint32_t tickless_debug;

PWRCFG_TypeDef px0_pwrmgt_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef sleep_wevent_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef sleep_aon_wevent_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef sleep_hsram_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef sleep_lsram_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef dsleep_lsram_config[WLAN_POWER_SIM_TABLE];
PWRCFG_TypeDef dsleep_aon_wevent_config[WLAN_POWER_SIM_TABLE];
HSWAKEEVENT_TypeDef hs_wakeevent_config[WLAN_POWER_SIM_TABLE];
WAKEPIN_TypeDef sleep_wakepin_config[SOCPS_WAKEPINS];
uint8_t aon_wakepin[3 * SOCPS_WAKEPINS];
uint32_t* volatile socps_resume_frame;

namespace {

struct Script {
    std::mutex m;
    uint32_t px4_on = 0;
    uint32_t deepsleep_allowed = 0;
    uint32_t sleep_hook_result = 0x1F;
    uint32_t primask = 0;
    uint32_t svc_vector = 0;
};

Script& script()
{
    static Script* s = new Script;
    return *s;
}

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char text[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlan_rom_sim_note(text);
}

void end_table(PWRCFG_TypeDef* t)
{
    t[0].mask = SOCPS_TABLE_END;
    t[0].enable = 0;
}

}  // namespace

extern "C" void wlan_power_sim_reset(void)
{
    {
        std::lock_guard<std::mutex> lk(script().m);
        script().px4_on = 0;
        script().deepsleep_allowed = 0;
        script().sleep_hook_result = 0x1F;
        script().primask = 0;
        script().svc_vector = 0;
    }
    std::memset(ps_config, 0, sizeof ps_config);
    px4_sleep_type = 0;
    tickless_debug = 0;
    for (PWRCFG_TypeDef* t :
         {px0_pwrmgt_config, sleep_wevent_config, sleep_aon_wevent_config, sleep_hsram_config,
          sleep_lsram_config, dsleep_lsram_config, dsleep_aon_wevent_config})
        end_table(t);
    hs_wakeevent_config[0] = HSWAKEEVENT_TypeDef{SOCPS_TABLE_END, 0, 0};
    std::memset(sleep_wakepin_config, 0, sizeof sleep_wakepin_config);
    std::memset(aon_wakepin, 0, sizeof aon_wakepin);
    socps_resume_frame = nullptr;
}

extern "C" void wlan_power_sim_set_px4_on(uint32_t on)
{
    std::lock_guard<std::mutex> lk(script().m);
    script().px4_on = on;
}

extern "C" void wlan_power_sim_set_deepsleep_allowed(uint32_t allowed)
{
    std::lock_guard<std::mutex> lk(script().m);
    script().deepsleep_allowed = allowed;
}

extern "C" void wlan_power_sim_set_sleep_hook_result(uint32_t result)
{
    std::lock_guard<std::mutex> lk(script().m);
    script().sleep_hook_result = result;
}

// ---- the platform's services ---------------------------------------------------------------

extern "C" uint32_t px4_status_on(void)
{
    std::lock_guard<std::mutex> lk(script().m);
    return script().px4_on;
}

extern "C" uint32_t plat_deepsleep_allowed(void)
{
    std::lock_guard<std::mutex> lk(script().m);
    return script().deepsleep_allowed;
}

extern "C" uint32_t RTIM_GetCount(uint32_t base)
{
    (void)base;
    return uint32_t(wlan_mac_sim_now_us());
}

extern "C" void WaitDDMARDY(uint8_t channel)
{
    note("WaitDDMARDY(%x)", channel);
    wlan_reg_poll(WLAN_MAC(0x1108), 4, 0x80000000u, 0, WLAN_POLL_FOREVER, 1);
}

extern "C" uint32_t pmu_exec_sleep_hook_funs(void)
{
    uint32_t r;
    {
        std::lock_guard<std::mutex> lk(script().m);
        r = script().sleep_hook_result;
    }
    note("pmu_exec_sleep_hook_funs");
    return r;
}

extern "C" void pmu_exec_wakeup_hook_funs(uint32_t result)
{
    note("pmu_exec_wakeup_hook_funs(%x)", result);
}

extern "C" void px4_set_wake_event(uint32_t event)
{
    note("px4_set_wake_event(%x)", event);
}

extern "C" void Pinmux_Config(uint8_t pad, uint32_t function)
{
    note("Pinmux_Config(%x,%x)", pad, function);
}

extern "C" void PAD_PullCtrl(uint8_t pad, uint8_t mode)
{
    note("PAD_PullCtrl(%x,%x)", pad, mode);
}

extern "C" void plat_pins_sleep(uint32_t deep)
{
    note("plat_pins_sleep(%x)", deep);
}

extern "C" void plat_pins_wake(void)
{
    note("plat_pins_wake");
}

extern "C" void plat_flash_suspend(uint32_t on)
{
    note("plat_flash_suspend(%x)", on);
}

extern "C" void plat_flash_powerdown(uint32_t on)
{
    note("plat_flash_powerdown(%x)", on);
}

extern "C" void plat_flash_reinit(void)
{
    note("plat_flash_reinit");
}

extern "C" void plat_uart_wait_idle(void)
{
    note("plat_uart_wait_idle");
}

extern "C" void plat_cache_reenable(void)
{
    note("plat_cache_reenable");
}

extern "C" void plat_set_pg_wake_entry(void (*entry)(void))
{
    note(entry == SOCPS_WakeFromPG ? "plat_set_pg_wake_entry(SOCPS_WakeFromPG)"
                                   : "plat_set_pg_wake_entry(?)");
}

// ---- the PHY services ------------------------------------------------------------------------

extern "C" void PHY_SwitchChannel(uint8_t channel, uint8_t bandwidth, uint8_t offset,
                                  uint8_t option)
{
    char text[64];
    std::snprintf(text, sizeof text, "PHY_SwitchChannel(%x,%x,%x,%x)", channel, bandwidth, offset,
                  option);
    wlan_rom_sim_note(text);
}

extern "C" void PHY_SetBWMode(uint8_t bandwidth, uint8_t offset)
{
    note("PHY_SetBWMode(%x,%x)", bandwidth, offset);
}

extern "C" void PHY_ConfigRFFrontEnd(uint32_t rf_18)
{
    note("PHY_ConfigRFFrontEnd(%x)", unsigned(rf_18));
}

// ---- the core's own pieces of the sleep driver -----------------------------------------------

extern "C" void socps_core_capture(uint32_t* p_regs)
{
    note("socps_core_capture");
    for (unsigned i = 0; i < 17; ++i) p_regs[i] = 0xC0DE0000u + i;
}

extern "C" uint32_t socps_primask_get(void)
{
    note("socps_primask_get");
    std::lock_guard<std::mutex> lk(script().m);
    return script().primask;
}

extern "C" void socps_primask_set(uint32_t primask)
{
    note("socps_primask_set(%x)", primask);
    std::lock_guard<std::mutex> lk(script().m);
    script().primask = primask;
}

extern "C" void socps_wfi(void)
{
    note("socps_wfi");
}

extern "C" uint32_t socps_svc_vector_get(void)
{
    note("socps_svc_vector_get");
    std::lock_guard<std::mutex> lk(script().m);
    return script().svc_vector;
}

extern "C" void socps_svc_vector_set(uint32_t handler)
{
    note("socps_svc_vector_set(%x)", handler);
    std::lock_guard<std::mutex> lk(script().m);
    script().svc_vector = handler;
}

extern "C" void socps_svc_resume(void)
{
    note("socps_svc_resume");
}

extern "C" void SOCPS_vWFSSVCHandler(void)
{
    note("SOCPS_vWFSSVCHandler");
}

extern "C" void socps_cache_enable(void)
{
    note("socps_cache_enable");
}

// ---- the firmware's ends on the chip ----------------------------------------------------------

extern "C" void wlanfw_halt(void)
{
    note("wlanfw_halt");
}
