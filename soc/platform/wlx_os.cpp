// Host stand-in of the Wi-Fi driver's time base, random bytes and mutexes (wlx_os.h).

#include "wlx_os.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <new>

#include "os_sim.h"

extern "C" uint32_t wlx_get_current_time(void)
{
    return static_cast<uint32_t>(os_sim_now_ms());
}

extern "C" int wlx_get_random_bytes(void* dst, uint32_t size)
{
    auto* p = static_cast<unsigned char*>(dst);
    size_t left = size;
    while (left > 0) {
        ssize_t n = getrandom(p, left, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= size_t(n);
    }
    return 0;
}

extern "C" void wlx_mutex_init(wlx_mutex_t* p_mutex)
{
    *p_mutex = new (std::nothrow) std::mutex;
}

extern "C" void wlx_mutex_free(wlx_mutex_t* p_mutex)
{
    delete static_cast<std::mutex*>(*p_mutex);
    *p_mutex = nullptr;
}

extern "C" void wlx_mutex_get(wlx_mutex_t* p_mutex)
{
    if (*p_mutex) static_cast<std::mutex*>(*p_mutex)->lock();
}

extern "C" void wlx_mutex_put(wlx_mutex_t* p_mutex)
{
    if (*p_mutex) static_cast<std::mutex*>(*p_mutex)->unlock();
}
