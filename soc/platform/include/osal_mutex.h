// The RTOS mutexes of the framework's OS layer, in a caller's handle: 0, or a negative status.
// On Linux soc/platform/media_audio_soc.cpp has them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int OsalMutexInit(void** mutex);
int OsalMutexLock(void** mutex);
int OsalMutexUnlock(void** mutex);
int OsalMutexDestroy(void** mutex);

#ifdef __cplusplus
}
#endif
