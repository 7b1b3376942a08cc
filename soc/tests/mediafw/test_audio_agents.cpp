// The buffer agents over a fake source (copy, reformat, time-stretch with Sonic and the
// fallbacks, checked with sox) and the raw resampler's factory and fixed-point state.

#include <math.h>

#include <chrono>
#include <thread>

#include "audio_files.h"
#include "audio_hw.h"
#include "buffer_agents.h"
#include "raw_resampler.h"

namespace {

using namespace vorna::audio;
using mediatest::AudioTest;
using Buffer = TrackServerBufferAgent::Buffer;

// Frames of a PCM given in pieces of at most chunk frames; the requests are kept.
class FakeSource : public TrackServerBufferAgent {
   public:
    FakeSource(std::vector<int16_t> samples, size_t channels, size_t chunk = 1u << 30)
        : samples_(std::move(samples)), channels_(channels), chunk_(chunk)
    {
    }
    int GetNextAvailBuffer(Buffer* b, long long) override
    {
        requests.push_back(b->frame_count);
        size_t left = samples_.size() / channels_ - pos_;
        size_t n = std::min({b->frame_count, left, chunk_});
        if (n == 0) {
            b->raw = nullptr;
            b->frame_count = 0;
            return -61;
        }
        given_ = n;
        b->raw = &samples_[pos_ * channels_];
        b->frame_count = n;
        return 0;
    }
    void ReleaseHandledBuffer(Buffer* b) override
    {
        EXPECT_LE(b->frame_count, given_);
        pos_ += std::min(b->frame_count, given_);
        given_ = 0;
        b->raw = nullptr;
        b->frame_count = 0;
    }
    size_t pos() const { return pos_; }
    std::vector<size_t> requests;

   private:
    std::vector<int16_t> samples_;
    size_t channels_;
    size_t chunk_;
    size_t pos_ = 0;
    size_t given_ = 0;
};

std::vector<int16_t> ramp(size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = int16_t(int(i * 977 % 65536) - 32768);
    return v;
}

// Every frame the agent gives, asking for want frames at a time.
template <typename T>
std::vector<T> drain(TrackServerBufferAgent& a, size_t channels, size_t want)
{
    std::vector<T> out;
    for (int guard = 0; guard < 100000; guard++) {
        Buffer b;
        b.frame_count = want;
        if (a.GetNextAvailBuffer(&b, 0) != 0 || b.frame_count == 0) break;
        const T* p = static_cast<const T*>(b.raw);
        out.insert(out.end(), p, p + b.frame_count * channels);
        a.ReleaseHandledBuffer(&b);
        EXPECT_EQ(b.raw, nullptr);
    }
    return out;
}

using Agents = AudioTest;

TEST_F(Agents, ReformatChainGivesTheSourceBack)
{
    std::vector<int16_t> src = ramp(2 * 1000);
    FakeSource source(src, 2, 70);
    // 16-bit to float into a local buffer of 64 frames, then float to 16-bit in place
    ReformatBufferAgent widen(2, AUDIO_HW_FORMAT_PCM_16_BIT, AUDIO_HW_FORMAT_PCM_FLOAT, 64);
    ReformatBufferAgent narrow(2, AUDIO_HW_FORMAT_PCM_FLOAT, AUDIO_HW_FORMAT_PCM_16_BIT, 0);
    widen.SetBufferAgent(&source);
    narrow.SetBufferAgent(&widen);
    std::vector<int16_t> out = drain<int16_t>(narrow, 2, 100);
    EXPECT_TRUE(out == src);
    EXPECT_EQ(source.pos(), 1000u);

    // the float stage alone: full scale is 1.0
    FakeSource again(src, 2);
    ReformatBufferAgent f(2, AUDIO_HW_FORMAT_PCM_16_BIT, AUDIO_HW_FORMAT_PCM_FLOAT, 32);
    f.SetBufferAgent(&again);
    std::vector<float> fl = drain<float>(f, 2, 50);
    ASSERT_EQ(fl.size(), src.size());
    for (size_t i = 0; i < src.size(); i += 97) EXPECT_FLOAT_EQ(fl[i], src[i] / 32768.0f);
    // a reset gives a held source back with the frames used so far
    FakeSource held(src, 2);
    ReformatBufferAgent r(2, AUDIO_HW_FORMAT_PCM_16_BIT, AUDIO_HW_FORMAT_PCM_32_BIT, 16);
    r.SetBufferAgent(&held);
    Buffer b;
    b.frame_count = 100;
    ASSERT_EQ(r.GetNextAvailBuffer(&b, 0), 0);
    EXPECT_EQ(b.frame_count, 16u);
    b.frame_count = 10;
    r.ReleaseHandledBuffer(&b);
    r.Reset();
    EXPECT_EQ(held.pos(), 10u);
}

TEST_F(Agents, CopyWiderWithoutLocalBufferFails)
{
    FakeSource source(ramp(200), 2);
    ReformatBufferAgent a(2, AUDIO_HW_FORMAT_PCM_16_BIT, AUDIO_HW_FORMAT_PCM_32_BIT, 0);
    EXPECT_TRUE(media_sim::log_has(
        "BufferAgents", "Requires local buffer if input_frame_size(4) < output_frame_size(8)", 6));
    a.SetBufferAgent(&source);
    Buffer b;
    b.frame_count = 50;
    EXPECT_NE(a.GetNextAvailBuffer(&b, 0), 0);
    EXPECT_EQ(b.raw, nullptr);
    EXPECT_EQ(b.frame_count, 0u);
    EXPECT_TRUE(source.requests.empty());
}

AudioPlaybackRate rate(float speed, float pitch = 1.0f, int32_t fallback = 0, int32_t stretch = 0)
{
    return AudioPlaybackRate{speed, pitch, stretch, fallback};
}

TEST_F(Agents, TimestretchRequestsAndRanges)
{
    struct Case {
        float speed;
        size_t asked;
    } sizes[] = {{1.0f, 100}, {2.0f, 201}, {0.5f, 51}};
    for (const Case& c : sizes) {
        FakeSource source(ramp(20000), 1);
        TimestretchBufferAgent t(1, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(c.speed));
        t.SetBufferAgent(&source);
        Buffer b;
        b.frame_count = 100;
        t.GetNextAvailBuffer(&b, 0);
        ASSERT_FALSE(source.requests.empty());
        EXPECT_EQ(source.requests[0], c.asked) << c.speed;
    }
    struct Range {
        AudioPlaybackRate r;
        bool sonic;
    } ranges[] = {
        {rate(8.0f, 1.0f, 2, 0), false},  {rate(8.0f, 1.0f, 0, 0), true},
        {rate(6.0f, 1.0f, 2, 1), true},   {rate(8.0f, 1.0f, 2, 2), true},
        {rate(0.05f, 1.0f, 2, 0), false}, {rate(0.05f, 1.0f, -1, 0), true},
        {rate(20.0f, 1.0f, 0), true},     {rate(20.5f, 1.0f, 0), false},
        {rate(1.0f, 0.2f, 0), false},     {rate(1.0f, 4.0f, 0), true},
        {rate(NAN, 1.0f, 0), false},
    };
    TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_16_BIT, 44100, rate(1.0f));
    for (const Range& c : ranges) {
        EXPECT_EQ(t.SetPlaybackRate(c.r), 0);
        EXPECT_EQ(t.UsesSonic(), c.sonic)
            << c.r.speed << " " << c.r.pitch << " " << c.r.fallback_mode;
    }
}

TEST_F(Agents, TimestretchFallbacks)
{
    std::vector<int16_t> src = ramp(2 * 64);
    // an invalid rate with fallback 0 or 1: silence
    for (int32_t fb : {0, 1}) {
        TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(30.0f, 1.0f, fb));
        std::vector<int16_t> dst(20, 0x1234);
        unsigned out = 10, in = 64;
        t.ProcessFrames(dst.data(), &out, src.data(), &in);
        EXPECT_EQ(out, 2u);  // 64 frames at speed 30 make 2
        EXPECT_EQ(dst[0], 0);
        EXPECT_EQ(dst[3], 0);
        EXPECT_EQ(dst[4], 0x1234);
    }
    // fallback -1: cut, or repeat when less input than output is there
    {
        TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(1.0f, 5.0f, -1));
        std::vector<int16_t> dst(2 * 10);
        unsigned out = 10, in = 64;
        t.ProcessFrames(dst.data(), &out, src.data(), &in);
        EXPECT_EQ(out, 10u);
        EXPECT_EQ(in, 11u);
        EXPECT_TRUE(std::equal(dst.begin(), dst.end(), src.begin()));
        t.SetPlaybackRate(rate(0.005f, 1.0f, -1));
        out = 10;
        in = 3;
        t.ProcessFrames(dst.data(), &out, src.data(), &in);
        EXPECT_EQ(in, 1u);
        for (size_t i = 0; i < 10; i++) EXPECT_EQ(dst[i * 2 + 1], src[1]) << i;
    }
    // another fallback value: logged once until the next rate, dst untouched
    {
        TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(30.0f, 1.0f, 5));
        std::vector<int16_t> dst(4, 7);
        for (int i = 0; i < 3; i++) {
            unsigned out = 2, in = 64;
            t.ProcessFrames(dst.data(), &out, src.data(), &in);
        }
        EXPECT_EQ(
            media_sim::log_count("BufferAgents",
                                 "invalid parameters in TimestretchBufferAgent fallbackMode:5"),
            1u);
        EXPECT_EQ(dst[0], 7);
        t.SetPlaybackRate(rate(30.0f, 1.0f, 5));
        unsigned out = 2, in = 64;
        t.ProcessFrames(dst.data(), &out, src.data(), &in);
        EXPECT_EQ(media_sim::log_count("BufferAgents", "fallbackMode:5"), 2u);
    }
    // a format Sonic does not take
    {
        TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_32_BIT, 16000, rate(1.5f));
        std::vector<int32_t> dst(8), s(128);
        unsigned out = 4, in = 64;
        t.ProcessFrames(dst.data(), &out, s.data(), &in);
        EXPECT_TRUE(
            media_sim::log_has("BufferAgents", "invalid format 0x4 for TimestretchBufferAgent", 6));
    }
}

TEST_F(Agents, ReleasingPartLeavesTheRestAtTheFront)
{
    std::vector<int16_t> src = ramp(2 * 100);
    FakeSource source(src, 2);
    // a rate Sonic does not take, with the cutting fallback: frames pass unchanged
    TimestretchBufferAgent t(2, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(1.0f, 5.0f, -1));
    t.SetBufferAgent(&source);
    Buffer b;
    b.frame_count = 30;
    ASSERT_EQ(t.GetNextAvailBuffer(&b, 0), 0);
    ASSERT_EQ(b.frame_count, 30u);
    EXPECT_EQ(t.LocalFrames(), 30u);
    b.frame_count = 10;
    t.ReleaseHandledBuffer(&b);
    EXPECT_EQ(t.LocalFrames(), 20u);
    b.frame_count = 20;
    ASSERT_EQ(t.GetNextAvailBuffer(&b, 0), 0);
    const int16_t* p = static_cast<const int16_t*>(b.raw);
    EXPECT_TRUE(std::equal(p, p + 40, src.begin() + 20));
    // claiming more than is held changes nothing
    b.frame_count = 50;
    t.ReleaseHandledBuffer(&b);
    EXPECT_EQ(t.LocalFrames(), 20u);
    t.Reset();
    EXPECT_EQ(t.LocalFrames(), 0u);
}

// Sonic's speed and pitch, measured by sox.
TEST_F(Agents, SonicSpeedAndPitchMeasuredBySox)
{
    std::string error;
    std::string src = mediatest::sox_make(mediatest::TempPath("k1.wav"), 16000, 1, 2.0,
                                          {"sine", "1000", "vol", "0.5"}, &error);
    ASSERT_FALSE(src.empty()) << error;
    mediatest::Pcm pcm;
    ASSERT_TRUE(mediatest::read_wav(src, &pcm, &error)) << error;
    struct Case {
        float speed, pitch;
        double seconds, hz;
    } cases[] = {{2.0f, 1.0f, 1.0, 1000}, {1.0f, 2.0f, 2.0, 2000}, {0.5f, 1.0f, 4.0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        FakeSource source(pcm.samples, 1, 333);
        TimestretchBufferAgent t(1, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, rate(c.speed, c.pitch));
        t.SetBufferAgent(&source);
        ASSERT_TRUE(t.UsesSonic());
        mediatest::Pcm out{16000, 1, drain<int16_t>(t, 1, 256)};
        std::string file = mediatest::TempPath("stretched.wav");
        ASSERT_TRUE(mediatest::write_wav(file, out));
        double len = mediatest::sox_stat(file, "Length (seconds)", &error);
        EXPECT_NEAR(len, c.seconds, 0.05 * c.seconds) << error;
        double hz = mediatest::sox_stat(file, "Rough   frequency", &error);
        EXPECT_NEAR(hz, c.hz, 0.03 * c.hz) << error;
    }
}

// ---- the raw resampler --------------------------------------------------------------------

using Resampler = AudioTest;

TEST_F(Resampler, QualityLevels)
{
    using Q = RawResampler::src_quality;
    const uint32_t mhz[] = {3, 3, 6, 20, 34, 3};
    for (int q = 0; q <= 5; q++) EXPECT_EQ(RawResampler::QualityMHz(Q(q)), mhz[q]) << q;
    for (int q = 0; q <= 4; q++) EXPECT_TRUE(RawResampler::QualityIsSupported(Q(q)));
    EXPECT_FALSE(RawResampler::QualityIsSupported(Q(5)));
}

TEST_F(Resampler, BudgetWalk)
{
    std::vector<RawResampler*> held;
    auto create = [](RawResampler::src_quality q) {
        return RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 2, 48000, q);
    };
    // 3 x 34 + 6 x 3 = 120 MHz
    for (int i = 0; i < 3; i++) held.push_back(create(RawResampler::VERY_HIGH_QUALITY));
    for (int i = 0; i < 6; i++) held.push_back(create(RawResampler::LOW_QUALITY));
    EXPECT_EQ(RawResampler::CurrentMHz(), 120u);
    EXPECT_EQ(RawResampler::ResamplerCount(), 9u);
    // the default level is 2, within the budget (126): it has no converter, charges nothing and
    // is not counted
    EXPECT_EQ(create(RawResampler::DEFAULT_QUALITY), nullptr);
    EXPECT_EQ(RawResampler::CurrentMHz(), 120u);
    EXPECT_EQ(RawResampler::ResamplerCount(), 9u);
    EXPECT_EQ(create(RawResampler::MED_QUALITY), nullptr);
    EXPECT_EQ(RawResampler::CurrentMHz(), 120u);
    // 126 MHz: level 2 would exceed 130, so a linear converter is made (129)
    for (int i = 0; i < 2; i++) held.push_back(create(RawResampler::LOW_QUALITY));
    EXPECT_EQ(RawResampler::CurrentMHz(), 126u);
    RawResampler* r = create(RawResampler::DEFAULT_QUALITY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Quality(), RawResampler::LOW_QUALITY);
    EXPECT_NE(dynamic_cast<LinearRawResampler*>(r), nullptr);
    EXPECT_EQ(RawResampler::CurrentMHz(), 129u);
    held.push_back(r);
    // the caller's level is taken as given, over the budget
    r = create(RawResampler::VERY_HIGH_QUALITY);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(dynamic_cast<SincRawResampler*>(r), nullptr);
    EXPECT_EQ(RawResampler::CurrentMHz(), 163u);
    held.push_back(r);
    r = create(RawResampler::HIGH_QUALITY);
    EXPECT_NE(dynamic_cast<SincRawResampler*>(r), nullptr);
    EXPECT_EQ(RawResampler::CurrentMHz(), 183u);
    held.push_back(r);
    for (RawResampler* h : held) delete h;
    EXPECT_EQ(RawResampler::CurrentMHz(), 0u);
    EXPECT_EQ(RawResampler::ResamplerCount(), 0u);
    // the helper thread of the default level ran
    for (int i = 0;
         i < 5000 && !media_sim::log_has("RawResampler", "RawResampler::InitRoutine Enter."); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(media_sim::log_has("RawResampler", "RawResampler::InitRoutine Enter.", 3));
    EXPECT_TRUE(media_sim::log_has("RawResampler", "set RawResamplerThread detached.", 3));
    for (int i = 0; i < 5000 && media_sim::threads_named("RawResamplerThread") > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(Resampler, OnlySixteenBitPcm)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        RawResampler::Create(AUDIO_HW_FORMAT_PCM_FLOAT, 2, 48000, RawResampler::LOW_QUALITY),
        "format != AUDIO_HW_FORMAT_PCM_16_BIT");
    EXPECT_DEATH(
        RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 3, 48000, RawResampler::LOW_QUALITY),
        "Unsupported sample format 1 quality 3 channels");
    EXPECT_DEATH(RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 1, 0, RawResampler::LOW_QUALITY),
                 "Unsupported sample rate 0 Hz");
}

TEST_F(Resampler, FixedPointState)
{
    RawResampler* r =
        RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 2, 44100, RawResampler::LOW_QUALITY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Volume(0), 0);
    r->SetSampleRate(22050);
    EXPECT_EQ(r->PhaseIncrement(), 536870912u);
    r->SetSampleRate(48000);
    EXPECT_EQ(r->PhaseIncrement(), uint32_t(1073741824.0 * 48000 / 44100));
    struct Case {
        float left, right;
        uint16_t l, r;
    } cases[] = {{0.5f, 2.0f, 2048, 4096},
                 {NAN, -1.0f, 0, 0},
                 {1.0f, 0.0f, 4096, 0},
                 {0.0001f, 0.99999f, 0, 4096},
                 {0.3f, 0.7f, 1229, 2867}};
    for (const Case& c : cases) {
        r->SetVolume(c.left, c.right);
        EXPECT_EQ(r->Volume(0), c.l) << c.left;
        EXPECT_EQ(r->Volume(1), c.r) << c.right;
    }
    EXPECT_EQ(r->CalculateOutputPTS(480), INT64_MAX);
    delete r;
    r = RawResampler::Create(AUDIO_HW_FORMAT_PCM_16_BIT, 1, 48000, RawResampler::LOW_QUALITY);
    r->SetLocalTimeFreq(1000000);
    r->SetPTS(1000000);
    EXPECT_EQ(r->CalculateOutputPTS(480), 1010000);
    r->SetLocalTimeFreq(90000);
    EXPECT_EQ(r->CalculateOutputPTS(48000), 1090000);
    delete r;
}

}  // namespace
