// The raw resampler: the base of the sample-rate converters that bring a track to the output
// rate, with the rates, the fixed-point phase step, the 4.12 volumes and the presentation time;
// Create picks the converter by a quality level within a processor budget of 130 MHz.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "buffer_agents.h"

namespace vorna::audio {

class RawResampler {
   public:
    enum src_quality : uint8_t {
        DEFAULT_QUALITY = 0,
        LOW_QUALITY = 1,
        MED_QUALITY = 2,
        HIGH_QUALITY = 3,
        VERY_HIGH_QUALITY = 4,
    };

    // A new converter (LinearRawResampler or SincRawResampler), or null: level 2 has none.
    static RawResampler* Create(unsigned long format, int channel_count, long sample_rate,
                                src_quality quality = DEFAULT_QUALITY);

    virtual ~RawResampler();
    virtual void Init() = 0;
    virtual void SetSampleRate(long in_rate);
    virtual void SetVolume(float left, float right);
    virtual void SetLocalTimeFreq(unsigned long long freq);
    virtual void SetPTS(long long pts);
    // Up to out_frames stereo 16-bit frames at the output rate into out, from the input that
    // provider gives (mono is played on both sides), with the volumes; the frames made, fewer
    // when the provider has no more now.
    virtual size_t Resample(int16_t* out, size_t out_frames, TrackServerBufferAgent* provider) = 0;
    virtual void Reset();
    virtual int GetFrameSizeUnreleased();
    long long CalculateOutputPTS(int output_frames);

    static uint32_t QualityMHz(src_quality quality);
    static bool QualityIsSupported(src_quality quality);
    static int InitRoutine(void* arg);

    // what the converter holds, for tests and the mixer
    uint32_t PhaseIncrement() const { return phase_increment_; }
    uint16_t Volume(int side) const { return volume_[side]; }
    src_quality Quality() const { return quality_; }
    long InputRate() const { return in_sample_rate_; }
    long OutputRate() const { return sample_rate_; }
    static uint32_t CurrentMHz();
    static uint32_t ResamplerCount();

   protected:
    RawResampler(int channel_count, long sample_rate, src_quality quality);

    int32_t channel_count_;
    int32_t sample_rate_;
    int32_t in_sample_rate_;
    TrackServerBufferAgent::Buffer buffer_;
    uint16_t volume_[2];
    int32_t frame_size_unreleased_;
    uint32_t phase_increment_;
    uint32_t phase_fraction_;
    uint64_t local_time_freq_;
    int64_t pts_;
    src_quality quality_;

    static constexpr double k_phase_muliplier_ = 1073741824.0;  // 2^30

   private:
    RawResampler(const RawResampler&) = delete;
    RawResampler& operator=(const RawResampler&) = delete;
};

// The converters (their working is this platform's own).
class LinearRawResampler : public RawResampler {
   public:
    LinearRawResampler(int channel_count, long sample_rate);
    ~LinearRawResampler() override;
    void Init() override;
    size_t Resample(int16_t* out, size_t out_frames, TrackServerBufferAgent* provider) override;
    void Reset() override;

   private:
    struct State;
    State* state_ = nullptr;
};

class SincRawResampler : public RawResampler {
   public:
    SincRawResampler(int channel_count, long sample_rate, src_quality quality);
    ~SincRawResampler() override;
    void Init() override;
    void SetSampleRate(long in_rate) override;
    size_t Resample(int16_t* out, size_t out_frames, TrackServerBufferAgent* provider) override;
    void Reset() override;

   private:
    struct State;
    State* state_ = nullptr;
};

}  // namespace vorna::audio
