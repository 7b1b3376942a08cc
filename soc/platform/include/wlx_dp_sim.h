/*
 * Controls of the driver core's data-path stand-in (wlx_dp_sim.cpp), for tests; Linux builds
 * only. Its operations record themselves in the driver-core stand-in's record (wlx_core_sim.h)
 * as "name(wlanN,...)", in order with the driver core's other calls.
 *
 * Pools: 8 receive frames, 8 transmit buffers (2048 bytes each) and 16 transmit frames per
 * process, all back after wlx_dp_sim_reset. The frame queues of wlx_xmitframe_enqueue are real:
 * one station queue per receiver address and access category (VO 0, VI 1, BE 2, BK 3 by the
 * ring of the frame's qsel; management frames on VO), in the adapter's four hw_xmit entries.
 */
#ifndef SOC_WLX_DP_SIM_H
#define SOC_WLX_DP_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "wlx_dp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns every pool entry, forgets the queues, the scripts and the delivered frames. */
void wlx_dp_sim_reset(void);
/* Prepares the adapter's access-category queues (hwxmits, hwxmit_entry 4) and tasklet
 * semaphores, and the driver core's register road through ops. */
void wlx_dp_sim_attach(_adapter* padapter, struct _io_ops* ops);

/* Scripted results: "recvframe" (0: no receive frame), "xmitbuf" (0: none), "sleeping_sta"
 * (1: the power-save queue takes the frame), "xmitframe_enqueue" (0: refused), "addmic",
 * "stainfo" (0: no station). For every call from now. */
void wlx_dp_sim_set_result(const char* p_op, int value);
/* The n-th call of op from now gives value (1 = the next). */
void wlx_dp_sim_fail_nth(const char* p_op, uint32_t nth, int value);

/* Frames the receive entry took, and card-to-host events: "wlanN" and the bytes. */
size_t wlx_dp_sim_rx_count(void);
int wlx_dp_sim_rx(size_t index, char name[8], uint8_t* p_bytes, uint32_t* p_len);
size_t wlx_dp_sim_c2h_count(void);
int wlx_dp_sim_c2h(size_t index, uint8_t* p_bytes, uint32_t* p_len);

/* A transmit frame of the pool (attributes zeroed), or NULL; frames and buffers in use. */
struct xmit_frame* wlx_dp_sim_alloc_xmitframe(_adapter* padapter);
uint32_t wlx_dp_sim_frames_in_use(void);
uint32_t wlx_dp_sim_bufs_in_use(void);
/* A management frame with its own transmit buffer: the frame at pbuf + 40. */
struct xmit_frame* wlx_dp_sim_mgnt_frame(_adapter* padapter, const uint8_t* p_frame, uint32_t len,
                                         uint8_t qsel);
/* Management sends of the driver core go to fn (else the frame is freed). */
typedef int (*wlx_dp_sim_mgnt_fn)(_adapter* padapter, struct xmit_frame* pmgntframe);
void wlx_dp_sim_set_mgnt_hook(wlx_dp_sim_mgnt_fn fn);
/* Called by the receive entry with each frame it took (after it was kept). */
typedef void (*wlx_dp_sim_rx_fn)(union recv_frame* precvframe);
void wlx_dp_sim_set_rx_hook(wlx_dp_sim_rx_fn fn);
/* An OS queue of `length` socket-buffer pointers for the tq variant (xQueueGenericSend and
 * xQueueReceive over the OS layer's message queues); freed by wlx_dp_sim_reset. */
void* wlx_dp_sim_queue_create(uint32_t length);
/* Frames in the adapter's queues. */
int wlx_dp_sim_queued(_adapter* padapter);

#ifdef __cplusplus
}
#endif

#endif
