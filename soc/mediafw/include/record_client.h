// The record client: the application's one audio capture stream, on an adapter with an input
// port found through the audio hardware manager.
#pragma once

#include <stdint.h>

#include "audio_hw.h"
#include "audio_hw_manager.h"
#include "vorna_base.h"

namespace vorna::audio {

struct VNAudioRecordConfig {
    uint32_t sample_rate;
    uint32_t channel_count;
    AudioHwFormat format;
    AudioHwPortPin device;
};

struct VNAudioTimestamp {
    uint64_t position;
    int64_t time_sec;
    int64_t time_nsec;
};

class RecordClient {
   public:
    RecordClient();
    ~RecordClient();
    int Init(const VNAudioRecordConfig* config);
    int Start();
    void Stop();
    void Release();
    // Bytes read, or a negative status (the flag is not used).
    int Read(void* buffer, unsigned int bytes, bool blocking);
    size_t GetBufferSize();
    int SetSampleRate(unsigned long rate);
    int SetChannelCount(unsigned long count);
    int SetFormat(unsigned long format);
    int SetVolume(float volume);
    float GetVolume();
    int SetMute(bool mute);
    int GetTimestamp(VNAudioTimestamp* ts);
    uint32_t GetLatency();
    int SetParameters(const char* pairs);

   private:
    RecordClient(const RecordClient&) = delete;
    RecordClient& operator=(const RecordClient&) = delete;

    int32_t init_status;
    bool started;
    VNAudioRecordConfig record_config;
    AudioHwManager* manager;
    AudioHwAdapter* audio_adapter_;
    AudioHwCapture* audio_capture_;
    AudioHwAdapterDescriptor* adapter_desc;
    AudioHwPort port;
    media::Mutex lock_;
};

}  // namespace vorna::audio
