// The raw resampler's base: the factory within the processor budget, the phase step, the 4.12
// volumes and the presentation time.

#include <math.h>

#include <atomic>
#include <new>

#include "audio_hw.h"
#include "osal_mutex.h"
#include "raw_resampler.h"
#include "vorna_base.h"

#define LOG_TAG "RawResampler"
#define LOG_UNIT "mediafw_resampler"
#define RSLOG(level, ...) vornaLogPrint(level, 0, LOG_TAG, __VA_ARGS__)

namespace vorna::audio {

namespace {

constexpr uint32_t kMaxMHz = 130;

// Shared by all converters: the MHz in use (under mutex), the converters counted, the level the
// helper thread resets. The count and the level are written from several tasks.
uint32_t currentMHz = 0;
std::atomic<uint32_t> resamplerCnt{0};
std::atomic<uint8_t> defaultQuality{0};
void* mutex = nullptr;

// The count and the creation and destruction of mutex with it, so that a converter coming while
// the last one goes finds a mutex.
media::Mutex& count_lock()
{
    static media::Mutex m;
    return m;
}

void thread_entry(void* arg)
{
    RawResampler::InitRoutine(arg);
}

void count_in()
{
    media::Mutex::Autolock l(count_lock());
    if (resamplerCnt.fetch_add(1) == 0) OsalMutexInit(&mutex);
}

void count_out()
{
    media::Mutex::Autolock l(count_lock());
    if (resamplerCnt.fetch_sub(1) == 1) OsalMutexDestroy(&mutex);
}

}  // namespace

uint32_t RawResampler::QualityMHz(src_quality quality)
{
    switch (quality) {
        case MED_QUALITY:
            return 6;
        case HIGH_QUALITY:
            return 20;
        case VERY_HIGH_QUALITY:
            return 34;
        default:
            return 3;
    }
}

bool RawResampler::QualityIsSupported(src_quality quality)
{
    return quality < 5;
}

int RawResampler::InitRoutine(void*)
{
    RSLOG(3, "RawResampler::InitRoutine Enter.");
    defaultQuality = 0;
    return 0;
}

uint32_t RawResampler::CurrentMHz()
{
    media::Mutex::Autolock l(count_lock());
    if (mutex == nullptr) return currentMHz;
    OsalMutexLock(&mutex);
    uint32_t v = currentMHz;
    OsalMutexUnlock(&mutex);
    return v;
}

uint32_t RawResampler::ResamplerCount()
{
    return resamplerCnt.load();
}

RawResampler* RawResampler::Create(unsigned long format, int channel_count, long sample_rate,
                                   src_quality quality)
{
    RSLOG(3, "RawResampler::Create Enter.");
    count_in();
    src_quality level = quality;
    bool given = quality != DEFAULT_QUALITY;
    if (!given) {
        RSLOG(3, "create RawResamplerThread.");
        void* handle = nullptr;
        int r = OsalThreadCreateEx(&handle, "RawResamplerThread", thread_entry, nullptr, 0, 0);
        if (r != 0)
            RSLOG(6, "%s OsalThreadCreateEx failed: %d", "Create", r);
        else
            OsalThreadDetach(handle);
        RSLOG(3, "set RawResamplerThread detached.");
        uint8_t d = defaultQuality.load();
        level = d != 0 ? src_quality(d) : MED_QUALITY;
    }
    OsalMutexLock(&mutex);
    if (!given) {
        while (QualityIsSupported(level) && level > LOW_QUALITY &&
               currentMHz + QualityMHz(level) > kMaxMHz)
            level = src_quality(level - 1);
    }
    // level 2 has no converter: it charges nothing and is not counted
    if (level != MED_QUALITY) currentMHz += QualityMHz(level);
    OsalMutexUnlock(&mutex);
    if (format != AUDIO_HW_FORMAT_PCM_16_BIT)
        vornaLogAssert(LOG_TAG, LOG_UNIT, __LINE__, "format != AUDIO_HW_FORMAT_PCM_16_BIT");
    RawResampler* r = nullptr;
    if (level == HIGH_QUALITY || level == VERY_HIGH_QUALITY) {
        r = new (std::nothrow) SincRawResampler(channel_count, sample_rate, level);
    } else if (level == MED_QUALITY) {
        count_out();
        return nullptr;
    } else {
        r = new (std::nothrow) LinearRawResampler(channel_count, sample_rate);
    }
    if (r == nullptr) {
        // the destructor that would give the MHz back never runs
        OsalMutexLock(&mutex);
        currentMHz -= QualityMHz(level);
        OsalMutexUnlock(&mutex);
        count_out();
        return nullptr;
    }
    // the converter counted itself in its constructor: this call's count is its own
    count_out();
    r->Init();
    return r;
}

RawResampler::RawResampler(int channel_count, long sample_rate, src_quality quality)
    : channel_count_(channel_count),
      sample_rate_(int32_t(sample_rate)),
      in_sample_rate_(int32_t(sample_rate)),
      buffer_(),
      volume_{0, 0},
      frame_size_unreleased_(0),
      phase_increment_(0),
      phase_fraction_(0),
      local_time_freq_(0),
      pts_(INT64_MAX),
      quality_(quality)
{
    count_in();
    if (channel_count < 1 || channel_count > 2)
        vornaLogAssert(LOG_TAG, LOG_UNIT, __LINE__,
                       "Unsupported sample format %d quality %d channels", int(quality),
                       channel_count);
    if (sample_rate < 1)
        vornaLogAssert(LOG_TAG, LOG_UNIT, __LINE__, "Unsupported sample rate %ld Hz", sample_rate);
    phase_increment_ = uint32_t(k_phase_muliplier_);
}

RawResampler::~RawResampler()
{
    OsalMutexLock(&mutex);
    currentMHz -= QualityMHz(quality_);
    OsalMutexUnlock(&mutex);
    count_out();
}

void RawResampler::SetSampleRate(long in_rate)
{
    in_sample_rate_ = int32_t(in_rate);
    phase_increment_ = uint32_t(k_phase_muliplier_ * double(in_rate) / double(sample_rate_));
}

namespace {
uint16_t gain_4_12(float v)
{
    if (!(v > 0.0f)) return 0;  // zero, negative and NaN
    if (v > 1.0f) return 4096;
    return uint16_t(v * 4096.0f + 0.5f);
}
}  // namespace

void RawResampler::SetVolume(float left, float right)
{
    volume_[0] = gain_4_12(left);
    volume_[1] = gain_4_12(right);
}

void RawResampler::SetLocalTimeFreq(unsigned long long freq)
{
    local_time_freq_ = freq;
}

void RawResampler::SetPTS(long long pts)
{
    pts_ = pts;
}

void RawResampler::Reset()
{
    frame_size_unreleased_ = 0;
    phase_fraction_ = 0;
    buffer_.frame_count = 0;
}

int RawResampler::GetFrameSizeUnreleased()
{
    return frame_size_unreleased_;
}

long long RawResampler::CalculateOutputPTS(int output_frames)
{
    if (pts_ == INT64_MAX) return INT64_MAX;
    return pts_ +
           int64_t(local_time_freq_ * uint64_t(int64_t(output_frames)) / uint64_t(sample_rate_));
}

}  // namespace vorna::audio
