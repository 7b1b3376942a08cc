// The RTOS layer and platform services of the low-power core on Linux, over the OS layer's
// stand-in (os_layer.h, os_sim.h): one tick is one millisecond of its virtual clock.

#include "wlan_rtos.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "os_layer.h"
#include "wlan_mac_sim.h"

uint32_t ConfigDebug[3];
uint32_t qnl_wifi_config[8];
volatile uint8_t TaskBitMap;

namespace {

struct Platform {
    std::mutex m;
    std::multiset<std::string> fail_tasks;
    std::map<uint32_t, uint32_t> ipc;
    std::map<uint32_t, int32_t> wakelocks;
    std::map<uint32_t, uint32_t> clocks;
    std::string printed;
};

Platform& plat()
{
    static Platform* p = new Platform;
    return *p;
}

uint32_t ticks_to_ms(uint32_t ticks)
{
    return ticks == RTOS_MAX_DELAY ? OS_WAIT_FOREVER : ticks;
}

}  // namespace

extern "C" int rtos_task_create(void** p_handle, const char* p_name, rtos_task_fn body,
                                void* p_param, uint32_t stack_words, uint32_t priority)
{
    {
        std::lock_guard<std::mutex> lk(plat().m);
        auto it = plat().fail_tasks.find(p_name ? p_name : "");
        if (it != plat().fail_tasks.end()) {
            plat().fail_tasks.erase(it);
            return 0;
        }
    }
    void* handle = nullptr;
    if (!os_task_create(&handle, p_name, body, p_param, uint16_t(priority),
                        uint16_t(stack_words * 4u)))
        return 0;
    if (p_handle) *p_handle = handle;
    return 1;
}

extern "C" void rtos_task_delete(void* p_handle)
{
    os_task_delete(p_handle);
}

extern "C" rtos_sema_t rtos_sema_create_binary(void)
{
    void* q = nullptr;
    if (!os_msg_queue_create(&q, "wlan_sema", 1, 1)) return nullptr;
    return q;
}

extern "C" int rtos_sema_give(rtos_sema_t sema)
{
    const uint8_t token = 1;
    return sema && os_msg_send(sema, &token, 0) ? 1 : 0;
}

extern "C" int rtos_sema_give_from_isr(rtos_sema_t sema, int* p_woken)
{
    const int given = rtos_sema_give(sema);
    // a task of the firmware's priority waits on every semaphore the firmware gives
    if (p_woken) *p_woken = given;
    return given;
}

extern "C" int rtos_sema_take(rtos_sema_t sema, uint32_t ticks)
{
    uint8_t token = 0;
    return sema && os_msg_recv(sema, &token, ticks_to_ms(ticks)) ? 1 : 0;
}

extern "C" void rtos_delay(uint32_t ticks)
{
    void* q = nullptr;
    if (!os_msg_queue_create(&q, "wlan_delay", 1, 1)) return;
    uint8_t token = 0;
    os_msg_recv(q, &token, ticks_to_ms(ticks));
    os_msg_queue_delete(q);
}

extern "C" uint32_t ipc_get_message(uint32_t channel)
{
    std::lock_guard<std::mutex> lk(plat().m);
    return plat().ipc[channel];
}

extern "C" void pmu_acquire_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    ++plat().wakelocks[lock];
}

extern "C" void pmu_release_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    --plat().wakelocks[lock];
}

extern "C" void plat_periph_clock(uint32_t ctrl, uint32_t func, uint32_t on)
{
    std::lock_guard<std::mutex> lk(plat().m);
    if (on)
        plat().clocks[ctrl] |= func;
    else
        plat().clocks[ctrl] &= ~func;
}

extern "C" void DiagPrintf(const char* p_fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, p_fmt);
    std::vsnprintf(text, sizeof text, p_fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(plat().m);
    plat().printed += text;
}

// ---- controls -------------------------------------------------------------------------------

extern "C" void wlan_rtos_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().fail_tasks.clear();
    plat().ipc.clear();
    plat().wakelocks.clear();
    plat().clocks.clear();
    plat().printed.clear();
    for (uint32_t& w : ConfigDebug) w = 0;
    for (uint32_t& w : qnl_wifi_config) w = 0;
    TaskBitMap = 0;
}

extern "C" void wlan_rtos_sim_fail_task(const char* p_name)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().fail_tasks.insert(p_name);
}

extern "C" void wlan_rtos_sim_set_ipc_message(uint32_t channel, uint32_t msg)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().ipc[channel] = msg;
}

extern "C" int32_t wlan_rtos_sim_wakelock(uint32_t lock)
{
    std::lock_guard<std::mutex> lk(plat().m);
    return plat().wakelocks[lock];
}

extern "C" uint32_t wlan_rtos_sim_clock(uint32_t ctrl)
{
    std::lock_guard<std::mutex> lk(plat().m);
    return plat().clocks[ctrl];
}

extern "C" const char* wlan_rtos_sim_printed(void)
{
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lk(plat().m);
    copy = plat().printed;
    return copy.c_str();
}

extern "C" void wlan_rtos_sim_clear_printed(void)
{
    std::lock_guard<std::mutex> lk(plat().m);
    plat().printed.clear();
}
