/* The audio hardware manager: the adapters of the chip's audio hardware, each with its ports,
 * and their loading. On Linux soc/platform/media_audio_manager.cpp offers the primary adapter
 * (render over the stream driver's TX stream, capture by mediafw_hwcapture); audio_sim.h's
 * manager controls change what it offers. */
#pragma once

#include "audio_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* adapter_name;
    uint32_t port_num;
    AudioHwPort* ports;
} AudioHwAdapterDescriptor;

typedef struct AudioHwManager AudioHwManager;
struct AudioHwManager {
    /* The descriptors and their count (the manager keeps them): 0, or a negative status. */
    int (*GetAllAdapters)(AudioHwManager* manager, AudioHwAdapterDescriptor** descs, int* count);
    int (*LoadAdapter)(AudioHwManager* manager, const AudioHwAdapterDescriptor* desc,
                       AudioHwAdapter** adapter);
    void (*UnloadAdapter)(AudioHwManager* manager, const AudioHwAdapterDescriptor* desc,
                          AudioHwAdapter* adapter);
};

AudioHwManager* GetAudioHwManagerFuncs(void);
void DestoryAudioHwManager(AudioHwManager* manager);

#ifdef __cplusplus
}
#endif
