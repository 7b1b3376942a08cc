/*
 * Services of the Wi-Fi driver's OS layer that the network applications use: the driver's
 * time base, its random bytes and its mutexes.
 *
 * On the chip they come from the rest of the Wi-Fi driver; on the host from the stand-in in
 * soc/platform (wlx_os.cpp): the time base is the OS layer's virtual clock (os_sim.h), so that
 * a test moves it with os_sim_advance_ms, and the random bytes come from the host's source.
 */
#ifndef SOC_WLX_OS_H
#define SOC_WLX_OS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ticks of one millisecond since start-up; wraps after 2^32. */
uint32_t wlx_get_current_time(void);

/* Fills dst with size random bytes, good for keys; 0 on success. */
int wlx_get_random_bytes(void* dst, uint32_t size);

/* A mutex in a caller's handle slot: init creates it, get waits for it, put releases it, free
 * deletes it and clears the slot. A slot that init could not fill stays NULL, and get and put
 * on it do nothing. */
typedef void* wlx_mutex_t;
void wlx_mutex_init(wlx_mutex_t* p_mutex);
void wlx_mutex_free(wlx_mutex_t* p_mutex);
void wlx_mutex_get(wlx_mutex_t* p_mutex);
void wlx_mutex_put(wlx_mutex_t* p_mutex);

#ifdef __cplusplus
}
#endif

#endif
