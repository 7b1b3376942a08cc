// The audio output service: at start-up it loads the hardware manager's adapters and creates an
// output (a render with a mixer thread) for every output port, then routes track creation,
// buffer sizes, category volume and mute, and the hardware volume and mute to the outputs.
#pragma once

#include <stdint.h>

#include <map>

#include "audio_hw.h"
#include "audio_hw_manager.h"
#include "audio_output.h"
#include "vorna_base.h"

namespace vorna::audio {

class GeneralAudio {
   public:
    static GeneralAudio* GetInstance();
    int Init();
    int LoadHalAdapters();
    int StartUpOutputs();
    // The worker's status: 0, −139 for a bad or empty adapter slot, INT32_MIN when the render
    // could not be made; io is the new output's id, or −1.
    int CreateOuput(long adapter, AudioHwDeviceDescriptor* desc, AudioHwSampleAttributes* attrs,
                    long* io);
    int CreateOuputLock(long adapter, AudioHwDeviceDescriptor* desc, AudioHwSampleAttributes* attrs,
                        long* io);
    long allocAudioIoId();
    long getOutputByPin(AudioHwPortPin pin);
    media::sptr<OutputThreadBase> getOutputThreadBaseByOutput(long id);
    AudioHwPortPin GetPortPinByCategoryType(unsigned long category);
    media::sptr<OutTrack> CreateTrackInThread(unsigned long category, uint32_t sample_rate,
                                              uint32_t format, uint32_t channel_count,
                                              unsigned int* frame_count, int flags, long* status);
    size_t GetMinBufferFrames(unsigned long category, uint32_t sample_rate);
    int SetCategoryVolume(unsigned long category, float volume);
    float GetCategoryVolume(unsigned long category);
    int SetCategoryMute(unsigned long category, bool mute);
    bool IsCategoryMuted(unsigned long category);
    int SetHardwareVolume(float left, float right);
    int GetHardwareVolume(float* left, float* right);
    int SetHardwareMute(bool left, bool right);
    int IsHardwareMuted(bool* left, bool* right);

    // what the service holds, for tests
    uint32_t AdapterCount() const { return adapter_count; }
    AudioHwAdapter* Adapter(int i) const { return i >= 0 && i < 4 ? adapters[i] : nullptr; }
    size_t OutputCount() const { return outputs.size(); }

   private:
    GeneralAudio();
    ~GeneralAudio();
    GeneralAudio(const GeneralAudio&) = delete;
    GeneralAudio& operator=(const GeneralAudio&) = delete;
    // The output of a category's pin, logging when there is none; −1 then.
    long OutputOfCategory(unsigned long category);

    uint32_t adapter_count;
    AudioHwAdapterDescriptor* adapter_descs;
    AudioHwAdapter* adapters[4];
    std::map<long, media::sptr<OutputThreadBase>> outputs;
    std::map<AudioHwPortPin, long> pins;
    long last_io_id;
    media::Mutex lock_;
    float hw_volume_left, hw_volume_right;
    bool hw_mute_left, hw_mute_right;
    AudioHwManager* manager_ = nullptr;

    static GeneralAudio* s_instance_;
    static media::Mutex s_mutex_;
    static bool s_service_inited;
};

}  // namespace vorna::audio
