// Controls of the OpenMAX IL core's stand-in, for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "OMX_Core.h"

namespace media_sim {

// Component handles alive now; OMX_FreeHandle calls that freed one, and those given a handle
// the core did not hand out (or had freed already).
size_t omx_handles();
uint32_t omx_frees();
uint32_t omx_bad_frees();
// OMX_Init calls not yet matched by OMX_Deinit.
int omx_inits();
// The next OMX_GetHandle fails with err.
void omx_fail_next(OMX_ERRORTYPE err);
// A component's event, through the callbacks its handle was made with.
bool omx_send_event(OMX_HANDLETYPE handle, OMX_EVENTTYPE event, uint32_t data1, uint32_t data2);

}  // namespace media_sim
