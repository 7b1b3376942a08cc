// This platform's output side of the audio service: the render stream on an adapter, the tracks
// and the mixer thread (audio_output.h).

#include <math.h>
#include <string.h>

#include <algorithm>

#include "audio_output.h"
#include "audio_ring.h"

namespace vorna::audio {

using media::Mutex;
using media::sptr;

// ---- render -------------------------------------------------------------------------------

AudioStreamRender::AudioStreamRender(AudioHwAdapter* adapter) : adapter_(adapter) {}

AudioStreamRender::~AudioStreamRender()
{
    if (render_ != nullptr) adapter_->DestroyRender(adapter_, render_);
}

int AudioStreamRender::createRender(AudioHwDeviceDescriptor* desc, AudioHwSampleAttributes* attrs)
{
    if (adapter_ == nullptr || render_ != nullptr) return -22;
    int r = adapter_->CreateRender(adapter_, desc, attrs, &render_);
    if (r != 0 || render_ == nullptr) {
        render_ = nullptr;
        return r != 0 ? r : -22;
    }
    attrs_ = *attrs;
    return 0;
}

ssize_t AudioStreamRender::Write(const void* data, size_t bytes)
{
    return render_->Write(render_, data, bytes);
}

void AudioStreamRender::Drain()
{
    render_->common.Standby(&render_->common);
}

int AudioStreamRender::SetVolume(float left, float right)
{
    return render_->SetVolume(render_, left, right);
}

size_t AudioStreamRender::PeriodFrames() const
{
    size_t frame = size_t(attrs_.channel_count) * 2;
    return frame ? render_->common.GetBufferSize(&render_->common) / frame : 256;
}

// ---- track --------------------------------------------------------------------------------

OutTrack::OutTrack(MixerSingleThread* thread, uint32_t category, uint32_t sample_rate,
                   uint32_t format, uint32_t channel_count, uint32_t frame_count)
    : thread_(thread),
      category_(category),
      sample_rate_(sample_rate),
      format_(format),
      channel_count_(channel_count),
      frame_count_(frame_count)
{
    ring_.resize(size_t(frame_count) * channel_count * audio_bytes_per_sample(format));
}

OutTrack::~OutTrack()
{
    delete resampler_;
    delete stretch_;
    delete reformat_;
}

int OutTrack::Start()
{
    {
        Mutex::Autolock l(lock_);
        started_ = true;
    }
    thread_->Wake();
    return 0;
}

void OutTrack::Stop()
{
    {
        Mutex::Autolock l(lock_);
        stopped_ = true;
        cond_.Broadcast();
    }
    thread_->Wake();
}

ssize_t OutTrack::Write(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    Mutex::Autolock l(lock_);
    while (done < bytes) {
        if (stopped_) break;
        size_t room = ring_.size() - held_;
        if (room == 0) {
            cond_.WaitRelative(lock_, 100000000);
            continue;
        }
        size_t n = std::min(room, bytes - done);
        size_t at = (read_ + held_) % ring_.size();
        size_t run = std::min(n, ring_.size() - at);
        memcpy(&ring_[at], p + done, run);
        memcpy(&ring_[0], p + done + run, n - run);
        held_ += n;
        done += n;
    }
    return ssize_t(done);
}

int OutTrack::SetPlaybackRate(const AudioPlaybackRate& rate)
{
    Mutex::Autolock l(lock_);
    rate_ = rate;
    rate_changed_ = true;
    return 0;
}

bool OutTrack::WaitDrained(int timeout_ms)
{
    Mutex::Autolock l(lock_);
    int64_t left = int64_t(timeout_ms) * 1000000;
    while (!drained_ && left > 0) {
        cond_.WaitRelative(lock_, 10000000);
        left -= 10000000;
    }
    return drained_;
}

int OutTrack::GetNextAvailBuffer(Buffer* buffer, long long)
{
    Mutex::Autolock l(lock_);
    size_t frame = size_t(channel_count_) * audio_bytes_per_sample(format_);
    size_t n = std::min(buffer->frame_count, held_ / frame);
    if (n == 0) {
        buffer->raw = nullptr;
        buffer->frame_count = 0;
        return -61;
    }
    linear_.resize(n * frame);
    size_t run = std::min(n * frame, ring_.size() - read_);
    memcpy(linear_.data(), &ring_[read_], run);
    memcpy(linear_.data() + run, &ring_[0], n * frame - run);
    given_ = n;
    buffer->raw = linear_.data();
    buffer->frame_count = n;
    return 0;
}

void OutTrack::ReleaseHandledBuffer(Buffer* buffer)
{
    Mutex::Autolock l(lock_);
    size_t frame = size_t(channel_count_) * audio_bytes_per_sample(format_);
    size_t n = std::min(buffer->frame_count, given_);
    read_ = (read_ + n * frame) % ring_.size();
    held_ -= n * frame;
    given_ = 0;
    buffer->raw = nullptr;
    buffer->frame_count = 0;
    cond_.Broadcast();
}

// ---- output thread ------------------------------------------------------------------------

OutputThreadBase::OutputThreadBase(long id, const sptr<AudioStreamRender>& render, int type)
    : id_(id), render_(render), type_(type)
{
    for (int i = 0; i < AUDIO_HW_CATEGORY_MAX_NUM; i++) {
        category_volume_[i] = 1.0f;
        category_mute_[i] = false;
    }
}

OutputThreadBase::~OutputThreadBase() = default;

sptr<OutTrack> OutputThreadBase::CreateTrackLocked(uint32_t category, uint32_t sample_rate,
                                                   uint32_t format, uint32_t channel_count,
                                                   unsigned int* frame_count, int, long* status)
{
    uint32_t out_rate = render_->SampleRate();
    bool ok = category < AUDIO_HW_CATEGORY_MAX_NUM &&
              (format == AUDIO_HW_FORMAT_PCM_16_BIT || format == AUDIO_HW_FORMAT_PCM_FLOAT) &&
              (channel_count == 1 || channel_count == 2) && sample_rate >= 4000 &&
              sample_rate <= 192000 && double(sample_rate) / out_rate < 3.9;
    if (!ok) {
        if (status) *status = -22;
        return sptr<OutTrack>();
    }
    unsigned int frames = unsigned(GetMinBufferFrames(sample_rate));
    if (frame_count != nullptr) {
        if (*frame_count > frames) frames = *frame_count;
        *frame_count = frames;
    }
    sptr<OutTrack> t = new OutTrack(static_cast<MixerSingleThread*>(this), category, sample_rate,
                                    format, channel_count, frames);
    {
        Mutex::Autolock l(lock_);
        tracks_.push_back(t);
    }
    if (status) *status = 0;
    return t;
}

size_t OutputThreadBase::GetMinBufferFrames(uint32_t sample_rate)
{
    uint32_t out_rate = render_->SampleRate();
    if (out_rate == 0) return 0;
    return size_t(uint64_t(render_->PeriodFrames()) * 4 * sample_rate / out_rate);
}

int OutputThreadBase::SetCategoryVolume(uint32_t category, float volume)
{
    if (category >= AUDIO_HW_CATEGORY_MAX_NUM || !(volume >= 0.0f && volume <= 1.0f)) return -22;
    Mutex::Autolock l(lock_);
    category_volume_[category] = volume;
    return 0;
}

float OutputThreadBase::GetCategoryVolume(uint32_t category)
{
    if (category >= AUDIO_HW_CATEGORY_MAX_NUM) return -22.0f;
    Mutex::Autolock l(lock_);
    return category_volume_[category];
}

int OutputThreadBase::SetCategoryMute(uint32_t category, bool mute)
{
    if (category >= AUDIO_HW_CATEGORY_MAX_NUM) return -22;
    Mutex::Autolock l(lock_);
    category_mute_[category] = mute;
    return 0;
}

bool OutputThreadBase::IsCategoryMuted(uint32_t category)
{
    if (category >= AUDIO_HW_CATEGORY_MAX_NUM) return false;
    Mutex::Autolock l(lock_);
    return category_mute_[category];
}

int OutputThreadBase::SetHardwareVolume(float left, float right)
{
    Mutex::Autolock l(lock_);
    hw_volume_[0] = left;
    hw_volume_[1] = right;
    return render_->SetVolume(hw_mute_[0] ? 0.0f : left, hw_mute_[1] ? 0.0f : right);
}

int OutputThreadBase::SetHardwareMute(bool left, bool right)
{
    Mutex::Autolock l(lock_);
    hw_mute_[0] = left;
    hw_mute_[1] = right;
    return render_->SetVolume(left ? 0.0f : hw_volume_[0], right ? 0.0f : hw_volume_[1]);
}

// ---- mixer --------------------------------------------------------------------------------

MixerSingleThread::MixerSingleThread(long id, const sptr<AudioStreamRender>& render, int type)
    : OutputThreadBase(id, render, type)
{
}

MixerSingleThread::~MixerSingleThread() = default;

void MixerSingleThread::Wake()
{
    Mutex::Autolock l(lock_);
    wake_.Broadcast();
}

size_t MixerSingleThread::Pull(OutTrack* t, int16_t* out, size_t frames)
{
    uint32_t out_rate = render_->SampleRate();
    if (!t->chain_built_) {
        t->chain_built_ = true;
        t->head_ = t;
        if (t->format_ != AUDIO_HW_FORMAT_PCM_16_BIT) {
            t->reformat_ = new ReformatBufferAgent(long(t->channel_count_), t->format_,
                                                   AUDIO_HW_FORMAT_PCM_16_BIT, 1024);
            t->reformat_->SetBufferAgent(t->head_);
            t->head_ = t->reformat_;
        }
        if (t->sample_rate_ != out_rate) {
            t->resampler_ = RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, int(t->channel_count_),
                                                 long(out_rate), RawResampler::VERY_HIGH_QUALITY);
            if (t->resampler_ != nullptr) {
                t->resampler_->SetSampleRate(long(t->sample_rate_));
                t->resampler_->SetVolume(1.0f, 1.0f);
            }
        }
    }
    {
        Mutex::Autolock l(t->lock_);
        if (t->rate_changed_) {
            t->rate_changed_ = false;
            if (t->stretch_ == nullptr) {
                t->stretch_ = new TimestretchBufferAgent(
                    long(t->channel_count_), AUDIO_HW_FORMAT_PCM_16_BIT, t->sample_rate_, t->rate_);
                t->stretch_->SetBufferAgent(t->head_);
                t->head_ = t->stretch_;
            } else {
                t->stretch_->SetPlaybackRate(t->rate_);
            }
        }
    }
    if (t->resampler_ != nullptr) return t->resampler_->Resample(out, frames, t->head_);
    if (t->sample_rate_ != out_rate) return 0;  // no converter could be made
    size_t made = 0;
    while (made < frames) {
        TrackServerBufferAgent::Buffer b;
        b.frame_count = frames - made;
        if (t->head_->GetNextAvailBuffer(&b, 0) != 0 || b.frame_count == 0) break;
        const int16_t* s = static_cast<const int16_t*>(b.raw);
        for (size_t i = 0; i < b.frame_count; i++) {
            out[(made + i) * 2] = s[i * t->channel_count_];
            out[(made + i) * 2 + 1] = s[i * t->channel_count_ + (t->channel_count_ - 1)];
        }
        made += b.frame_count;
        t->head_->ReleaseHandledBuffer(&b);
    }
    return made;
}

bool MixerSingleThread::ThreadLoop()
{
    std::vector<sptr<OutTrack>> active;
    float gain[AUDIO_HW_CATEGORY_MAX_NUM];
    {
        Mutex::Autolock l(lock_);
        for (auto& t : tracks_) {
            Mutex::Autolock tl(t->lock_);
            if (t->started_ && !t->drained_) active.push_back(t);
        }
        for (int i = 0; i < AUDIO_HW_CATEGORY_MAX_NUM; i++)
            gain[i] = category_mute_[i] ? 0.0f : category_volume_[i];
        if (active.empty() && drained_) {
            if (!ExitPending()) wake_.WaitRelative(lock_, 50000000);
            return !ExitPending();
        }
    }
    size_t period = render_->PeriodFrames();
    size_t channels = render_->Channels();
    mix_.assign(period * 2, 0);
    work_.resize(period * 2);
    size_t longest = 0;
    std::vector<sptr<OutTrack>> ended;
    for (auto& t : active) {
        size_t n = Pull(t.get(), work_.data(), period);
        float g = gain[t->category_];
        for (size_t i = 0; i < n * 2; i++)
            mix_[i] += g == 1.0f ? work_[i] : int32_t(lrintf(float(work_[i]) * g));
        longest = std::max(longest, n);
        if (n == 0) {
            Mutex::Autolock tl(t->lock_);
            if (t->stopped_ && t->held_ == 0) ended.push_back(t);
        }
    }
    if (longest > 0) {
        drained_ = false;
        out_.resize(longest * channels);
        for (size_t i = 0; i < longest; i++)
            for (size_t c = 0; c < channels; c++) {
                int32_t v = mix_[i * 2 + std::min<size_t>(c, 1)];
                out_[i * channels + c] = int16_t(std::clamp(v, -32768, 32767));
            }
        render_->Write(out_.data(), out_.size() * 2);
    }
    if (!ended.empty() && ended.size() == active.size()) {
        // the last track has ended: the render plays out, and the tracks are done
        render_->Drain();
        drained_ = true;
        Mutex::Autolock l(lock_);
        for (auto& t : ended) {
            {
                Mutex::Autolock tl(t->lock_);
                t->drained_ = true;
                t->cond_.Broadcast();
            }
            tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), t), tracks_.end());
        }
    } else if (longest == 0) {
        // the tracks are waiting for data
        Mutex::Autolock l(lock_);
        if (!ExitPending()) wake_.WaitRelative(lock_, 2000000);
    }
    return !ExitPending();
}

}  // namespace vorna::audio
