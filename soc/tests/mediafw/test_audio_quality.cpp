// The quality of this platform's converters (LinearRawResampler, SincRawResampler) against
// libsamplerate's best sinc converter and sox's very-high-quality rate effect on the same tones
// made by sox, by SNR after aligning the delay; libsamplerate's linear and medium sinc
// converters on the same input are printed beside as the baseline of the run. Host preset only
// (libsamplerate ships no static library for the 32-bit programs).

#include <samplerate.h>

#include <cmath>
#include <cstdio>

#include "audio_files.h"
#include "audio_hw.h"
#include "raw_resampler.h"

namespace {

using namespace vorna::audio;
using mediatest::AudioTest;

// Mono frames in pieces of 500.
class Frames : public TrackServerBufferAgent {
   public:
    explicit Frames(const std::vector<int16_t>& s) : s_(s) {}
    int GetNextAvailBuffer(Buffer* b, long long) override
    {
        size_t n = std::min<size_t>({b->frame_count, s_.size() - pos_, 500});
        if (n == 0) {
            b->raw = nullptr;
            b->frame_count = 0;
            return -61;
        }
        b->raw = const_cast<int16_t*>(&s_[pos_]);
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

std::vector<double> ours(const std::vector<int16_t>& in, uint32_t in_rate, uint32_t out_rate,
                         RawResampler::src_quality q)
{
    RawResampler* r = RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 1, long(out_rate), q);
    EXPECT_NE(r, nullptr);
    std::vector<double> out;
    if (r == nullptr) return out;
    r->SetSampleRate(long(in_rate));
    r->SetVolume(1.0f, 1.0f);
    Frames src(in);
    std::vector<int16_t> buf(2 * 1024);
    for (;;) {
        size_t n = r->Resample(buf.data(), 1024, &src);
        for (size_t i = 0; i < n; i++) out.push_back(buf[i * 2] / 32768.0);
        if (n < 1024) break;
    }
    delete r;
    return out;
}

std::vector<double> libsamplerate(const std::vector<int16_t>& in, uint32_t in_rate,
                                  uint32_t out_rate, int type)
{
    std::vector<float> fin(in.size());
    for (size_t i = 0; i < in.size(); i++) fin[i] = in[i] / 32768.0f;
    double ratio = double(out_rate) / in_rate;
    std::vector<float> fout(size_t(in.size() * ratio) + 16);
    SRC_DATA d{};
    d.data_in = fin.data();
    d.input_frames = long(fin.size());
    d.data_out = fout.data();
    d.output_frames = long(fout.size());
    d.src_ratio = ratio;
    int err = src_simple(&d, type, 1);
    EXPECT_EQ(err, 0) << src_strerror(err);
    return std::vector<double>(fout.begin(), fout.begin() + d.output_frames_gen);
}

struct Case {
    const char* name;
    uint32_t in_rate, out_rate, hz;
    RawResampler::src_quality quality;
    double floor_db;
};

class Quality : public AudioTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Quality, AgainstLibsamplerateAndSox)
{
    const Case& c = GetParam();
    std::string error;
    std::string in_file = mediatest::TempPath("in.wav"), sox_file = mediatest::TempPath("sox.wav");
    ASSERT_FALSE(mediatest::sox_make(in_file, c.in_rate, 1, 1.0,
                                     {"sine", std::to_string(c.hz), "vol", "0.5"}, &error)
                     .empty())
        << error;
    // -D: no dither, so that sox's output carries its conversion alone
    ASSERT_TRUE(mediatest::sox(
        {"-D", in_file, "-r", std::to_string(c.out_rate), sox_file, "rate", "-v"}, nullptr, &error))
        << error;
    mediatest::Pcm in, sx;
    ASSERT_TRUE(mediatest::read_wav(in_file, &in, &error)) << error;
    ASSERT_TRUE(mediatest::read_wav(sox_file, &sx, &error)) << error;
    std::vector<double> mine = ours(in.samples, c.in_rate, c.out_rate, c.quality);
    std::vector<double> best =
        libsamplerate(in.samples, c.in_rate, c.out_rate, SRC_SINC_BEST_QUALITY);
    std::vector<double> lin = libsamplerate(in.samples, c.in_rate, c.out_rate, SRC_LINEAR);
    std::vector<double> med =
        libsamplerate(in.samples, c.in_rate, c.out_rate, SRC_SINC_MEDIUM_QUALITY);
    std::vector<double> soxed = mediatest::channel_of(sx, 0);
    size_t skip = c.out_rate / 10;
    int lag_best = 0, lag_sox = 0, lag;
    double vs_best = mediatest::aligned_snr_db(best, mine, 8, skip, &lag_best);
    double vs_sox = mediatest::aligned_snr_db(soxed, mine, 8, skip, &lag_sox);
    double lin_best = mediatest::aligned_snr_db(best, lin, 8, skip, &lag);
    double med_best = mediatest::aligned_snr_db(best, med, 8, skip, &lag);
    double sox_best = mediatest::aligned_snr_db(best, soxed, 8, skip, &lag);
    fprintf(
        stderr,
        "%s %u -> %u Hz, %u Hz tone: ours %.1f dB against SRC_SINC_BEST_QUALITY (lag %d), "
        "%.1f dB against sox (lag %d); baseline against SRC_SINC_BEST_QUALITY: SRC_LINEAR %.1f dB, "
        "SRC_SINC_MEDIUM_QUALITY %.1f dB, sox %.1f dB\n",
        c.name, c.in_rate, c.out_rate, c.hz, vs_best, lag_best, vs_sox, lag_sox, lin_best, med_best,
        sox_best);
    EXPECT_GE(vs_best, c.floor_db);
    EXPECT_GE(vs_sox, c.floor_db);
    // a tone aligns only up to whole periods of itself: none of the converters adds a delay
    EXPECT_NEAR(std::remainder(double(lag_best) * c.hz / c.out_rate, 1.0), 0.0, 1e-9) << lag_best;
    EXPECT_NEAR(std::remainder(double(lag_sox) * c.hz / c.out_rate, 1.0), 0.0, 1e-9) << lag_sox;
}

INSTANTIATE_TEST_SUITE_P(
    Converters, Quality,
    ::testing::Values(Case{"Linear", 44100, 16000, 1000, RawResampler::LOW_QUALITY, 40.0},
                      Case{"Sinc", 44100, 16000, 1000, RawResampler::VERY_HIGH_QUALITY, 70.0},
                      Case{"Sinc", 44100, 16000, 6400, RawResampler::VERY_HIGH_QUALITY, 70.0},
                      Case{"Sinc", 48000, 44100, 1000, RawResampler::VERY_HIGH_QUALITY, 70.0},
                      Case{"Sinc", 48000, 44100, 17640, RawResampler::VERY_HIGH_QUALITY, 70.0},
                      Case{"Sinc", 8000, 48000, 1000, RawResampler::VERY_HIGH_QUALITY, 70.0},
                      Case{"Sinc", 8000, 48000, 3200, RawResampler::VERY_HIGH_QUALITY, 70.0}),
    [](const ::testing::TestParamInfo<Case>& i) {
        return std::string(i.param.name) + std::to_string(i.param.in_rate) + "to" +
               std::to_string(i.param.out_rate) + "at" + std::to_string(i.param.hz);
    });

}  // namespace
