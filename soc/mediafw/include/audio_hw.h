/* The audio hardware abstraction shared by the output manager, the record client and the
 * streams: formats, pins, ports, sample attributes, and the function records of a stream, a
 * capture, a render and an adapter. Also the primary capture over the audio stream driver's RX
 * stream (mediafw_hwcapture). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t AudioHwFormat;
#define AUDIO_HW_FORMAT_INVALID 0xFFFFFFFFu
#define AUDIO_HW_FORMAT_DEFAULT 0u
#define AUDIO_HW_FORMAT_PCM 0u
#define AUDIO_HW_FORMAT_MAIN_MASK 0xFF000000u
#define AUDIO_HW_FORMAT_SUB_MASK 0x00FFFFFFu
#define AUDIO_HW_FORMAT_PCM_8_BIT 1u
#define AUDIO_HW_FORMAT_PCM_16_BIT 2u
#define AUDIO_HW_FORMAT_PCM_24_BIT 3u
#define AUDIO_HW_FORMAT_PCM_32_BIT 4u
#define AUDIO_HW_FORMAT_PCM_FLOAT 5u
#define AUDIO_HW_FORMAT_PCM_24_BIT_PACKED 6u
#define AUDIO_HW_FORMAT_PCM_8_24_BIT 7u

typedef uint8_t AudioHwChannelMask;
#define AUDIO_HW_CHANNEL_NONE 0
#define AUDIO_HW_CHANNEL_FRONT_LEFT 1
#define AUDIO_HW_CHANNEL_FRONT_RIGHT 2
#define AUDIO_HW_CHANNEL_MONO 1
#define AUDIO_HW_CHANNEL_STEREO 3

typedef uint8_t AudioHwPortDirection;
#define AUDIO_HW_PORT_OUT 1
#define AUDIO_HW_PORT_IN 2
#define AUDIO_HW_PORT_OUT_IN 3

typedef uint32_t AudioHwPortPin;
#define AUDIO_HW_PIN_NONE 0u
#define AUDIO_HW_PIN_OUT_SPEAKER 1u
#define AUDIO_HW_PIN_OUT_HEADSET 2u
#define AUDIO_HW_PIN_OUT_LINEOUT 4u
#define AUDIO_HW_PIN_OUT_HDMI 8u
#define AUDIO_HW_PIN_IN_MIC 0x08000001u
#define AUDIO_HW_PIN_IN_HS_MIC 0x08000002u
#define AUDIO_HW_PIN_IN_LINEIN 0x08000004u

typedef uint8_t AudioHwCategory;
#define AUDIO_HW_IN_MEDIA 0
#define AUDIO_HW_IN_COMMUNICATION 1
#define AUDIO_HW_IN_SPEECH 2
#define AUDIO_HW_IN_BEEP 3
#define AUDIO_HW_CATEGORY_MAX_NUM 4

typedef struct {
    AudioHwPortDirection dir;
    uint32_t port_id;
    const char* port_name;
} AudioHwPort;

typedef struct {
    uint32_t port_id;
    AudioHwPortPin pins;
    const char* desc;
} AudioHwDeviceDescriptor;

typedef struct {
    AudioHwCategory type;
    bool interleaved;
    AudioHwFormat format;
    uint32_t sample_rate;
    uint32_t channel_count;
} AudioHwSampleAttributes;

typedef struct {
    uint32_t device_type;
    uint32_t device_id;
    bool hardware_mode;
    uint32_t format_num;
    AudioHwFormat formats[8];
    uint32_t sample_rate_masks;
    AudioHwChannelMask channel_masks;
    uint32_t channel_count;
} AudioHwPortCapability;

typedef struct AudioHwStream AudioHwStream;
struct AudioHwStream {
    uint32_t (*GetSampleRate)(const AudioHwStream* stream);
    int (*SetSampleRate)(AudioHwStream* stream, uint32_t rate);
    size_t (*GetBufferSize)(const AudioHwStream* stream);
    uint32_t (*GetChannels)(const AudioHwStream* stream);
    int (*SetChannels)(AudioHwStream* stream, uint32_t count);
    AudioHwFormat (*GetFormat)(const AudioHwStream* stream);
    int (*SetFormat)(AudioHwStream* stream, AudioHwFormat format);
    int (*Standby)(AudioHwStream* stream);
    int (*Dump)(const AudioHwStream* stream, int fd);
    int (*SetParameters)(AudioHwStream* stream, const char* pairs);
    char* (*GetParameters)(const AudioHwStream* stream, const char* keys);
};

typedef struct AudioHwCapture AudioHwCapture;
struct AudioHwCapture {
    AudioHwStream common;
    int (*GetCapturePosition)(const AudioHwCapture* capture, uint32_t* frames,
                              struct timespec* time);
    uint32_t (*GetLatency)(const AudioHwCapture* capture);
    ssize_t (*Read)(AudioHwCapture* capture, void* buffer, size_t bytes);
};

typedef struct AudioHwRender AudioHwRender;
struct AudioHwRender {
    AudioHwStream common;
    uint32_t (*GetLatency)(const AudioHwRender* render);
    int (*GetPresentationPosition)(const AudioHwRender* render, uint32_t* frames,
                                   struct timespec* time);
    ssize_t (*Write)(AudioHwRender* render, const void* buffer, size_t bytes);
    int (*SetVolume)(AudioHwRender* render, float left, float right);
    int (*Pause)(AudioHwRender* render);
    int (*Resume)(AudioHwRender* render);
    int (*Flush)(AudioHwRender* render);
};

typedef struct AudioHwAdapter AudioHwAdapter;
struct AudioHwAdapter {
    int (*SetParameters)(AudioHwAdapter* adapter, const char* pairs);
    char* (*GetParameters)(const AudioHwAdapter* adapter, const char* keys);
    int (*SetCaptureVolume)(AudioHwAdapter* adapter, float volume);
    int (*GetCaptureVolume)(const AudioHwAdapter* adapter, float* volume);
    int (*SetRenderVolume)(AudioHwAdapter* adapter, float volume);
    int (*GetRenderVolume)(const AudioHwAdapter* adapter, float* volume);
    int (*SetRenderMute)(AudioHwAdapter* adapter, bool mute);
    int (*GetRenderMute)(const AudioHwAdapter* adapter, bool* mute);
    int (*SetCaptureMute)(AudioHwAdapter* adapter, bool mute);
    int (*GetCaptureMute)(const AudioHwAdapter* adapter, bool* mute);
    size_t (*GetInputBufferSize)(const AudioHwAdapter* adapter,
                                 const AudioHwSampleAttributes* attrs);
    int (*CreateRender)(AudioHwAdapter* adapter, const AudioHwDeviceDescriptor* desc,
                        const AudioHwSampleAttributes* attrs, AudioHwRender** render);
    void (*DestroyRender)(AudioHwAdapter* adapter, AudioHwRender* render);
    int (*CreateCapture)(AudioHwAdapter* adapter, const AudioHwDeviceDescriptor* desc,
                         const AudioHwSampleAttributes* attrs, AudioHwCapture** capture);
    void (*DestroyCapture)(AudioHwAdapter* adapter, AudioHwCapture* capture);
    int (*GetPortCapability)(AudioHwAdapter* adapter, const AudioHwPort* port,
                             AudioHwPortCapability* capability);
};

/* The primary adapter (its lock is a wlx_os.h mutex). */
typedef struct {
    AudioHwAdapter adapter;
    void* lock;
    AudioHwRender* output;
    AudioHwCapture* input;
} PrimaryAudioHwAdapter;

/* ---- the primary capture ------------------------------------------------------------------ */

AudioHwCapture* GetAudioHwCaptureFuncs(AudioHwAdapter* adapter, const AudioHwDeviceDescriptor* desc,
                                       const AudioHwSampleAttributes* attrs);
void CloseAudioHwCapture(AudioHwCapture* capture);
/* Bytes of one hardware period for the parameters, 0 when they are refused. */
size_t GetHwInputBufferSize(uint32_t sample_rate, AudioHwFormat format, uint32_t channel_count);
/* 0, or −22 for parameters the capture refuses. */
int CheckInputParameters(uint32_t sample_rate, AudioHwFormat format, uint32_t channel_count);

#ifdef __cplusplus
}
#endif
