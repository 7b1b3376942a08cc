// Samples per second of this platform's converters (LinearRawResampler, SincRawResampler at
// levels 3 and 4) against libsamplerate's SRC_LINEAR and SRC_SINC_MEDIUM_QUALITY on the same
// 60 s of stereo 44.1 kHz, converted to 16 kHz, in one run; the ratios are ours over
// libsamplerate's. No target: the figures show where the converters stand.
//   bench_resampler [seconds]

#include <math.h>
#include <samplerate.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio_hw.h"
#include "raw_resampler.h"

using namespace vorna::audio;

namespace {

constexpr uint32_t kIn = 44100, kOut = 16000;

class Frames : public TrackServerBufferAgent {
   public:
    explicit Frames(const std::vector<int16_t>& s) : s_(s) {}
    int GetNextAvailBuffer(Buffer* b, long long) override
    {
        size_t n = std::min<size_t>(b->frame_count, s_.size() / 2 - pos_);
        if (n == 0) {
            b->raw = nullptr;
            b->frame_count = 0;
            return -61;
        }
        b->raw = const_cast<int16_t*>(&s_[pos_ * 2]);
        b->frame_count = n;
        return 0;
    }
    void ReleaseHandledBuffer(Buffer* b) override
    {
        pos_ += b->frame_count;
        b->raw = nullptr;
        b->frame_count = 0;
    }

   private:
    const std::vector<int16_t>& s_;
    size_t pos_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Input frames per second through one of ours.
double ours(const std::vector<int16_t>& in, RawResampler::src_quality q)
{
    RawResampler* r = RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 2, kOut, q);
    if (r == nullptr) return 0;
    r->SetSampleRate(kIn);
    r->SetVolume(1.0f, 1.0f);
    Frames src(in);
    std::vector<int16_t> out(2 * 4096);
    auto t = std::chrono::steady_clock::now();
    while (r->Resample(out.data(), 4096, &src) == 4096) {
    }
    double s = seconds_since(t);
    delete r;
    return double(in.size() / 2) / s;
}

double libsamplerate(const std::vector<int16_t>& in, int type)
{
    std::vector<float> fin(in.size());
    for (size_t i = 0; i < in.size(); i++) fin[i] = in[i] / 32768.0f;
    int err = 0;
    SRC_STATE* st = src_new(type, 2, &err);
    if (st == nullptr) return 0;
    std::vector<float> fout(2 * 4096);
    size_t pos = 0, frames = in.size() / 2;
    auto t = std::chrono::steady_clock::now();
    while (pos < frames) {
        SRC_DATA d{};
        d.data_in = &fin[pos * 2];
        d.input_frames = long(std::min<size_t>(4096, frames - pos));
        d.data_out = fout.data();
        d.output_frames = 4096;
        d.src_ratio = double(kOut) / kIn;
        d.end_of_input = pos + size_t(d.input_frames) >= frames;
        if (src_process(st, &d) != 0) break;
        pos += size_t(d.input_frames_used);
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    double s = seconds_since(t);
    src_delete(st);
    return double(frames) / s;
}

}  // namespace

int main(int argc, char** argv)
{
    double secs = argc > 1 ? atof(argv[1]) : 60.0;
    size_t frames = size_t(secs * kIn);
    std::vector<int16_t> in(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; i++) {
        noise = noise * 1664525u + 1013904223u;
        double t = double(i) / kIn;
        in[i * 2] = int16_t(12000 * sin(2 * M_PI * 440 * t) + 3000 * sin(2 * M_PI * 5000 * t));
        in[i * 2 + 1] = int16_t(int32_t(noise >> 16) / 4 - 8192);
    }
    double src_lin = libsamplerate(in, SRC_LINEAR);
    double src_med = libsamplerate(in, SRC_SINC_MEDIUM_QUALITY);
    double lin = ours(in, RawResampler::LOW_QUALITY);
    double sinc3 = ours(in, RawResampler::HIGH_QUALITY);
    double sinc4 = ours(in, RawResampler::VERY_HIGH_QUALITY);
    printf("%.0f s of stereo %u -> %u Hz, input frames per second:\n", secs, kIn, kOut);
    printf("  SRC_LINEAR               %12.0f\n", src_lin);
    printf("  SRC_SINC_MEDIUM_QUALITY  %12.0f\n", src_med);
    printf("  LinearRawResampler       %12.0f  ratio %.2f to SRC_LINEAR (target: none)\n", lin,
           lin / src_lin);
    printf(
        "  SincRawResampler level 3 %12.0f  ratio %.2f to SRC_SINC_MEDIUM_QUALITY (target: none)\n",
        sinc3, sinc3 / src_med);
    printf(
        "  SincRawResampler level 4 %12.0f  ratio %.2f to SRC_SINC_MEDIUM_QUALITY (target: none)\n",
        sinc4, sinc4 / src_med);
    printf("  real time: level 4 runs %.1f x faster than playback\n", sinc4 / kIn);
    return 0;
}
