// The output side of the audio service on this platform: a render stream on an adapter, tracks
// that applications write PCM into, and the mixer thread of an output that pulls every active
// track through its chain (reformat, time-stretch, rate conversion) and writes the mix to the
// render. Their working is this platform's own; the output manager (GeneralAudio) uses them.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "audio_hw.h"
#include "buffer_agents.h"
#include "raw_resampler.h"
#include "vorna_base.h"

namespace vorna::audio {

class AudioStreamRender : public media::RefPtr {
   public:
    explicit AudioStreamRender(AudioHwAdapter* adapter);
    ~AudioStreamRender() override;
    // 0, or the adapter's status.
    int createRender(AudioHwDeviceDescriptor* desc, AudioHwSampleAttributes* attrs);
    ssize_t Write(const void* data, size_t bytes);
    // Plays out what is queued.
    void Drain();
    int SetVolume(float left, float right);
    uint32_t SampleRate() const { return attrs_.sample_rate; }
    uint32_t Channels() const { return attrs_.channel_count; }
    size_t PeriodFrames() const;

   private:
    AudioHwAdapter* adapter_;
    AudioHwRender* render_ = nullptr;
    AudioHwSampleAttributes attrs_{};
};

class MixerSingleThread;

// A track: the application writes 16-bit PCM (Write blocks while the track's buffer is full),
// the mixer takes it as the first agent of the track's chain.
class OutTrack : public media::RefPtr, public TrackServerBufferAgent {
   public:
    OutTrack(MixerSingleThread* thread, uint32_t category, uint32_t sample_rate, uint32_t format,
             uint32_t channel_count, uint32_t frame_count);
    ~OutTrack() override;
    int Start();
    // No more data: the mixer plays what is left and drops the track.
    void Stop();
    ssize_t Write(const void* data, size_t bytes);
    // Time-stretch in the chain from now on.
    int SetPlaybackRate(const AudioPlaybackRate& rate);
    // Waits (at most timeout_ms) until the mixer has played the whole track out; true when it has.
    bool WaitDrained(int timeout_ms);
    uint32_t category() const { return category_; }
    uint32_t sample_rate() const { return sample_rate_; }
    uint32_t channel_count() const { return channel_count_; }
    uint32_t frame_count() const { return frame_count_; }

    // the mixer's side
    int GetNextAvailBuffer(Buffer* buffer, long long pts) override;
    void ReleaseHandledBuffer(Buffer* buffer) override;

   private:
    friend class MixerSingleThread;
    MixerSingleThread* thread_;
    uint32_t category_, sample_rate_, format_, channel_count_, frame_count_;
    media::Mutex lock_;
    media::Condition cond_;
    std::vector<uint8_t> ring_;
    size_t read_ = 0, held_ = 0;   // bytes
    size_t given_ = 0;             // frames handed to the mixer, not yet released
    std::vector<uint8_t> linear_;  // a wrapped block made contiguous
    bool started_ = false, stopped_ = false, drained_ = false;
    // the chain, used by the mixer thread only
    TrackServerBufferAgent* head_ = nullptr;
    ReformatBufferAgent* reformat_ = nullptr;
    TimestretchBufferAgent* stretch_ = nullptr;
    RawResampler* resampler_ = nullptr;
    bool chain_built_ = false;
    AudioPlaybackRate rate_{1.0f, 1.0f, 0, 0};
    bool rate_changed_ = false;
};

class OutputThreadBase : public media::Thread {
   public:
    OutputThreadBase(long id, const media::sptr<AudioStreamRender>& render, int type);
    ~OutputThreadBase() override;
    virtual media::sptr<OutTrack> CreateTrackLocked(uint32_t category, uint32_t sample_rate,
                                                    uint32_t format, uint32_t channel_count,
                                                    unsigned int* frame_count, int flags,
                                                    long* status);
    virtual size_t GetMinBufferFrames(uint32_t sample_rate);
    virtual int SetCategoryVolume(uint32_t category, float volume);
    virtual float GetCategoryVolume(uint32_t category);
    virtual int SetCategoryMute(uint32_t category, bool mute);
    virtual bool IsCategoryMuted(uint32_t category);
    virtual int SetHardwareVolume(float left, float right);
    virtual int SetHardwareMute(bool left, bool right);
    long id() const { return id_; }

   protected:
    long id_;
    media::sptr<AudioStreamRender> render_;
    int type_;
    media::Mutex lock_;
    media::Condition wake_;
    std::vector<media::sptr<OutTrack>> tracks_;
    float category_volume_[AUDIO_HW_CATEGORY_MAX_NUM];
    bool category_mute_[AUDIO_HW_CATEGORY_MAX_NUM];
    float hw_volume_[2] = {1.0f, 1.0f};
    bool hw_mute_[2] = {false, false};
};

class MixerSingleThread : public OutputThreadBase {
   public:
    MixerSingleThread(long id, const media::sptr<AudioStreamRender>& render, int type);
    ~MixerSingleThread() override;
    void Wake();

   protected:
    bool ThreadLoop() override;

   private:
    // Frames of a track at the output rate, stereo, into out; fewer when it has no more now.
    size_t Pull(OutTrack* t, int16_t* out, size_t frames);
    std::vector<int32_t> mix_;
    std::vector<int16_t> work_, out_;
    bool drained_ = true;
};

}  // namespace vorna::audio
