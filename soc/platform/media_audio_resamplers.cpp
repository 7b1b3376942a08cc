// This platform's sample-rate converters behind RawResampler::Create: linear interpolation
// (level 1) and a Kaiser-windowed sinc (levels 3 and 4), on 16-bit PCM, with the base's phase
// step (2^30 x input rate / output rate) and 4.12 volumes. Output frame n stands at input time
// n x input rate / output rate: neither adds a delay, and input before the first frame counts
// as silence.

#include <math.h>

#include <algorithm>
#include <vector>

#include "raw_resampler.h"

namespace vorna::audio {

namespace {

constexpr uint32_t kOne = 1u << 30;
constexpr size_t kPullFrames = 256;

// Input frames as floats with their absolute index, pulled from the provider as needed.
struct History {
    int channels = 1;
    std::vector<float> frames;  // interleaved, frame base + i
    int64_t base = 0;
    bool ended = false;

    int64_t end() const { return base + int64_t(frames.size() / size_t(channels)); }
    float at(int64_t index, int c) const
    {
        if (index < base || index >= end()) return 0.0f;
        return frames[size_t(index - base) * size_t(channels) + size_t(c)];
    }
    // Frames up to index (exclusive) present: false when the provider has none now.
    bool fill(int64_t index, TrackServerBufferAgent* provider, TrackServerBufferAgent::Buffer* held,
              int32_t* unreleased)
    {
        while (end() < index) {
            TrackServerBufferAgent::Buffer b;
            b.frame_count = kPullFrames;
            if (provider == nullptr || provider->GetNextAvailBuffer(&b, 0) != 0 ||
                b.raw == nullptr || b.frame_count == 0)
                return false;
            *unreleased += int32_t(b.frame_count);
            const int16_t* s = static_cast<const int16_t*>(b.raw);
            for (size_t i = 0; i < b.frame_count * size_t(channels); i++)
                frames.push_back(float(s[i]) / 32768.0f);
            *held = b;
            provider->ReleaseHandledBuffer(&b);
            *unreleased -= int32_t(held->frame_count);
            held->raw = nullptr;
            held->frame_count = 0;
        }
        return true;
    }
    // Forgets the frames before index.
    void trim(int64_t index)
    {
        if (index - base < 4096) return;
        size_t drop = size_t(index - base);
        frames.erase(frames.begin(), frames.begin() + std::ptrdiff_t(drop * size_t(channels)));
        base = index;
    }
};

int16_t out_sample(double v, uint16_t volume)
{
    double s = v * 32768.0 * double(volume) / 4096.0;
    long r = lrint(s);
    if (r > 32767) r = 32767;
    if (r < -32768) r = -32768;
    return int16_t(r);
}

}  // namespace

// ---- linear -------------------------------------------------------------------------------

struct LinearRawResampler::State {
    History hist;
    int64_t pos = 0;  // input index of the left neighbour
};

LinearRawResampler::LinearRawResampler(int channel_count, long sample_rate)
    : RawResampler(channel_count, sample_rate, LOW_QUALITY)
{
}

LinearRawResampler::~LinearRawResampler()
{
    delete state_;
}

void LinearRawResampler::Init()
{
    state_ = new State;
    state_->hist.channels = channel_count_;
}

void LinearRawResampler::Reset()
{
    RawResampler::Reset();
    state_->hist.frames.clear();
    state_->hist.base = state_->pos = 0;
}

size_t LinearRawResampler::Resample(int16_t* out, size_t out_frames,
                                    TrackServerBufferAgent* provider)
{
    State& s = *state_;
    size_t made = 0;
    while (made < out_frames) {
        if (!s.hist.fill(s.pos + 2, provider, &buffer_, &frame_size_unreleased_)) break;
        double f = double(phase_fraction_) / double(kOne);
        double v[2] = {0.0, 0.0};
        for (int c = 0; c < channel_count_; c++) {
            double a = s.hist.at(s.pos, c), b = s.hist.at(s.pos + 1, c);
            v[c] = a + (b - a) * f;
        }
        if (channel_count_ == 1) v[1] = v[0];
        out[made * 2] = out_sample(v[0], volume_[0]);
        out[made * 2 + 1] = out_sample(v[1], volume_[1]);
        made++;
        uint64_t p = uint64_t(phase_fraction_) + phase_increment_;
        s.pos += int64_t(p >> 30);
        phase_fraction_ = uint32_t(p & (kOne - 1));
        s.hist.trim(s.pos);
    }
    return made;
}

// ---- windowed sinc ------------------------------------------------------------------------

namespace {

double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

struct SincRawResampler::State {
    History hist;
    int64_t pos = 0;
    int zero_crossings = 32;
    double beta = 9.0;
    double cutoff = 0.97;
    static constexpr int kSteps = 512;  // table points per zero crossing
    std::vector<double> table;          // h(u) for u = k / kSteps, 0 <= u <= zero_crossings
    double scale = 1.0;                 // min(1, out / in) x cutoff
    int64_t half = 32;                  // taps each side, in input frames
    std::vector<double> w;

    void build()
    {
        table.resize(size_t(zero_crossings) * kSteps + 2);
        double i0b = bessel_i0(beta);
        for (size_t k = 0; k < table.size(); k++) {
            double u = double(k) / kSteps;
            double r = u / zero_crossings;
            double win = r >= 1.0 ? 0.0 : bessel_i0(beta * sqrt(1.0 - r * r)) / i0b;
            double sinc = u == 0.0 ? 1.0 : sin(M_PI * u) / (M_PI * u);
            table[k] = sinc * win;
        }
    }
    double kernel(double u) const
    {
        u = fabs(u) * kSteps;
        size_t k = size_t(u);
        if (k + 1 >= table.size()) return 0.0;
        double f = u - double(k);
        return table[k] + (table[k + 1] - table[k]) * f;
    }
    void rates(long in, long out)
    {
        scale = std::min(1.0, double(out) / double(in)) * cutoff;
        half = int64_t(ceil(zero_crossings / scale)) + 1;
        w.resize(size_t(2 * half + 2));
    }
};

SincRawResampler::SincRawResampler(int channel_count, long sample_rate, src_quality quality)
    : RawResampler(channel_count, sample_rate, quality)
{
}

SincRawResampler::~SincRawResampler()
{
    delete state_;
}

void SincRawResampler::Init()
{
    state_ = new State;
    state_->hist.channels = channel_count_;
    if (quality_ == HIGH_QUALITY) {
        state_->zero_crossings = 16;
        state_->beta = 7.0;
        state_->cutoff = 0.94;
    }
    state_->build();
    state_->rates(in_sample_rate_, sample_rate_);
}

void SincRawResampler::SetSampleRate(long in_rate)
{
    RawResampler::SetSampleRate(in_rate);
    if (state_) state_->rates(in_rate, sample_rate_);
}

void SincRawResampler::Reset()
{
    RawResampler::Reset();
    state_->hist.frames.clear();
    state_->hist.base = state_->pos = 0;
}

size_t SincRawResampler::Resample(int16_t* out, size_t out_frames, TrackServerBufferAgent* provider)
{
    State& s = *state_;
    size_t made = 0;
    while (made < out_frames) {
        if (!s.hist.fill(s.pos + s.half + 1, provider, &buffer_, &frame_size_unreleased_)) break;
        double f = double(phase_fraction_) / double(kOne);
        // taps at input frames pos - half + 1 .. pos + half, at distance (pos + f) - index
        double sum_w = 0.0;
        size_t n = 0;
        for (int64_t k = -s.half + 1; k <= s.half; k++, n++) {
            double d = f - double(k);
            s.w[n] = s.kernel(d * s.scale);
            sum_w += s.w[n];
        }
        double v[2] = {0.0, 0.0};
        for (int c = 0; c < channel_count_; c++) {
            double acc = 0.0;
            n = 0;
            for (int64_t k = -s.half + 1; k <= s.half; k++, n++)
                acc += s.w[n] * s.hist.at(s.pos + k, c);
            v[c] = sum_w != 0.0 ? acc / sum_w : 0.0;
        }
        if (channel_count_ == 1) v[1] = v[0];
        out[made * 2] = out_sample(v[0], volume_[0]);
        out[made * 2 + 1] = out_sample(v[1], volume_[1]);
        made++;
        uint64_t p = uint64_t(phase_fraction_) + phase_increment_;
        s.pos += int64_t(p >> 30);
        phase_fraction_ = uint32_t(p & (kOne - 1));
        s.hist.trim(s.pos - s.half);
    }
    return made;
}

}  // namespace vorna::audio
