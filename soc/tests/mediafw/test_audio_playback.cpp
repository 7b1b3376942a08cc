// The audio output service (GeneralAudio) and playback end to end: a track through the mixer,
// the render, the TX stream and the DMA into the WAV sink, checked against the source, with sox's
// figures, and (for MP3 and AAC decoded by ffmpeg at 44.1 kHz) against sox's own conversion to
// the 16 kHz output.
//
// The service is one per process and keeps its outputs running, so every case runs in a child
// process of its own (a death test that must exit 0); the child's findings go to its standard
// error, which the parent shows.

#include <gtest/gtest-spi.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "audio_files.h"
#include "audio_hw.h"
#include "audio_sim.h"
#include "general_audio.h"
#include "peer.h"

namespace {

using mediatest::AudioTest;
using vorna::audio::GeneralAudio;
using vorna::audio::OutTrack;
using vorna::media::sptr;

class Playback : public AudioTest {
   protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        AudioTest::SetUp();
    }
};

// Runs body in a child process that exits 0 when nothing in it failed.
void in_child(const std::function<void()>& body)
{
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            int failed = 0;
            for (int i = 0; i < results.size(); i++) {
                const ::testing::TestPartResult& r = results.GetTestPartResult(i);
                if (!r.failed()) continue;
                fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                        r.message());
                failed = 1;
            }
            fflush(stderr);
            _exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}

using GeneralAudioTest = Playback;

TEST_F(GeneralAudioTest, SixAdaptersKeepFour)
{
    in_child([&] {
        std::vector<audio_sim::Adapter> six;
        for (int i = 0; i < 6; i++)
            six.push_back(audio_sim::Adapter{"a" + std::to_string(i),
                                             {AudioHwPort{AUDIO_HW_PORT_IN, uint32_t(i), "mic"}},
                                             i == 2});
        audio_sim::manager_offer(six);
        GeneralAudio* ga = GeneralAudio::GetInstance();
        EXPECT_EQ(ga, GeneralAudio::GetInstance());
        EXPECT_EQ(ga->Init(), 0);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio", "GeneralAudio Init", 4));
        EXPECT_TRUE(media_sim::log_has("GeneralAudio",
                                       "LoadHalAdapters: too much audio adapters(size:6)", 6));
        EXPECT_EQ(ga->AdapterCount(), 4u);
        EXPECT_EQ(audio_sim::adapters_loaded(), 3);  // the third fails to load
        EXPECT_NE(ga->Adapter(0), nullptr);
        EXPECT_EQ(ga->Adapter(2), nullptr);
        EXPECT_EQ(ga->OutputCount(), 0u);  // input ports only
        // an empty slot and a slot out of range
        AudioHwDeviceDescriptor desc{0, AUDIO_HW_PIN_OUT_SPEAKER, nullptr};
        AudioHwSampleAttributes attrs{0, false, AUDIO_HW_FORMAT_PCM_16_BIT, 16000, 2};
        long io = 99;
        EXPECT_EQ(ga->CreateOuput(2, &desc, &attrs, &io), -139);
        EXPECT_EQ(io, -1);
        EXPECT_TRUE(
            media_sim::log_has("GeneralAudio", "CreateOuput: AudioHwAdapter(2) is empty", 6));
        io = 99;
        EXPECT_EQ(ga->CreateOuput(4, &desc, &attrs, &io), -139);
        EXPECT_EQ(io, -1);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio", "CreateOuput: invalid adapter id(4)", 6));
        // a render the adapter refuses: INT32_MIN and no id
        AudioHwSampleAttributes bad{0, false, AUDIO_HW_FORMAT_PCM_16_BIT, 11025, 2};
        io = 99;
        EXPECT_EQ(ga->CreateOuput(0, &desc, &bad, &io), INT32_MIN);
        EXPECT_EQ(io, -1);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio", "CreateOuput: createRender failed", 6));
        // an output made by hand gets the first id
        EXPECT_EQ(ga->CreateOuput(1, &desc, &attrs, &io), 0);
        EXPECT_EQ(io, 2);
    });
}

TEST_F(GeneralAudioTest, OutputsAndRoutingBeforeAndAfterInit)
{
    in_child([&] {
        GeneralAudio* ga = GeneralAudio::GetInstance();
        // before Init: no output serves any category
        EXPECT_EQ(ga->SetCategoryVolume(0, 0.5f), -22);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio", "found no output for category:0", 6));
        EXPECT_EQ(ga->GetCategoryVolume(0), -22.0f);
        EXPECT_EQ(ga->SetCategoryMute(1, true), -22);
        EXPECT_FALSE(ga->IsCategoryMuted(1));
        EXPECT_EQ(ga->GetMinBufferFrames(0, 16000), 0u);
        EXPECT_TRUE(
            media_sim::log_has("GeneralAudio", "GetMinBufferFrames, cate:0, rate:16000", 4));
        unsigned frames = 0;
        long status = 0;
        EXPECT_FALSE(
            ga->CreateTrackInThread(0, 16000, AUDIO_HW_FORMAT_PCM_16_BIT, 2, &frames, 0, &status));
        // the default manager: one adapter with an OUT and an IN port
        EXPECT_EQ(ga->Init(), 0);
        EXPECT_EQ(ga->OutputCount(), 1u);
        EXPECT_EQ(ga->getOutputByPin(AUDIO_HW_PIN_OUT_SPEAKER), 2);
        EXPECT_EQ(ga->getOutputByPin(AUDIO_HW_PIN_OUT_HEADSET), -1);
        EXPECT_TRUE(ga->getOutputThreadBaseByOutput(2));
        EXPECT_FALSE(ga->getOutputThreadBaseByOutput(3));
        EXPECT_EQ(media_sim::threads_named("mixerthread"), 1);
        EXPECT_EQ(media_sim::thread_priority("mixerthread"), -19);
        std::vector<std::string> calls = audio_sim::calls();
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), "CODEC_Init(5,0,0,9)") != calls.end());
        // a second Init loads nothing
        int loaded = audio_sim::adapters_loaded();
        EXPECT_EQ(ga->Init(), 0);
        EXPECT_EQ(audio_sim::adapters_loaded(), loaded);
        EXPECT_EQ(ga->OutputCount(), 1u);
        // categories
        EXPECT_EQ(ga->SetCategoryVolume(0, 0.25f), 0);
        EXPECT_FLOAT_EQ(ga->GetCategoryVolume(0), 0.25f);
        EXPECT_FLOAT_EQ(ga->GetCategoryVolume(3), 1.0f);
        EXPECT_EQ(ga->SetCategoryMute(3, true), 0);
        EXPECT_TRUE(ga->IsCategoryMuted(3));
        EXPECT_EQ(ga->GetMinBufferFrames(0, 16000), 1024u);
        EXPECT_EQ(ga->GetMinBufferFrames(0, 48000), 3072u);
        // the hardware volume goes to the codec of every output
        EXPECT_EQ(ga->SetHardwareVolume(1.0f, 0.5f), 0);
        EXPECT_EQ(audio_sim::calls().back(), "CODEC_SetVolume(175,87)");
        float l = 0, r = 0;
        ga->GetHardwareVolume(&l, &r);
        EXPECT_FLOAT_EQ(r, 0.5f);
        EXPECT_EQ(ga->SetHardwareMute(true, false), 0);
        EXPECT_EQ(audio_sim::calls().back(), "CODEC_SetVolume(0,87)");
        bool ml = false, mr = true;
        ga->IsHardwareMuted(&ml, &mr);
        EXPECT_TRUE(ml);
        EXPECT_FALSE(mr);
        // tracks the output does not take
        EXPECT_FALSE(
            ga->CreateTrackInThread(0, 16000, AUDIO_HW_FORMAT_PCM_8_BIT, 2, &frames, 0, &status));
        EXPECT_EQ(status, -22);
        EXPECT_FALSE(
            ga->CreateTrackInThread(0, 16000, AUDIO_HW_FORMAT_PCM_16_BIT, 3, &frames, 0, &status));
        frames = 10;
        sptr<OutTrack> t =
            ga->CreateTrackInThread(0, 16000, AUDIO_HW_FORMAT_PCM_16_BIT, 2, &frames, 0, &status);
        ASSERT_TRUE(t);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(frames, 1024u);
    });
}

TEST_F(GeneralAudioTest, NoManager)
{
    in_child([&] {
        audio_sim::manager_missing(true);
        GeneralAudio* ga = GeneralAudio::GetInstance();
        EXPECT_EQ(ga->Init(), 0);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio",
                                       "LoadHalAdapters: GetAudioHwManagerFuncs return null", 6));
        EXPECT_EQ(ga->SetCategoryVolume(0, 0.5f), -22);
        audio_sim::manager_missing(false);
        audio_sim::manager_offer({});
        EXPECT_EQ(ga->LoadHalAdapters(), INT32_MIN);
        EXPECT_TRUE(media_sim::log_has("GeneralAudio",
                                       "LoadHalAdapters: no audio adapter exist(size:0)", 6));
    });
}

// ---- playback end to end ------------------------------------------------------------------

// Plays pcm as one track (category 0) and returns what reached the sink.
mediatest::Pcm play(const mediatest::Pcm& pcm, float category_volume, const std::string& name)
{
    std::string sink = mediatest::TempPath(name);
    audio_sim::tx_sink(sink);
    GeneralAudio* ga = GeneralAudio::GetInstance();
    ga->Init();
    if (category_volume != 1.0f) {
        EXPECT_EQ(ga->SetCategoryVolume(0, category_volume), 0);
    }
    unsigned frames = 4096;
    long status = -1;
    sptr<OutTrack> t = ga->CreateTrackInThread(0, pcm.rate, AUDIO_HW_FORMAT_PCM_16_BIT,
                                               pcm.channels, &frames, 0, &status);
    EXPECT_TRUE(t);
    mediatest::Pcm out;
    if (!t) return out;
    t->Start();
    // in pieces, as a decoder would hand them over
    size_t bytes = pcm.samples.size() * 2, done = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.samples.data());
    while (done < bytes) {
        size_t n = std::min<size_t>(3000, bytes - done);
        EXPECT_EQ(t->Write(p + done, n), ssize_t(n));
        done += n;
    }
    t->Stop();
    EXPECT_TRUE(t->WaitDrained(60000));
    audio_sim::tx_sink_close();
    std::string error;
    EXPECT_TRUE(mediatest::read_wav(sink, &out, &error)) << error;
    return out;
}

TEST_F(Playback, WavAtTheOutputRateArrivesUnchanged)
{
    in_child([&] {
        std::string error;
        std::string src =
            mediatest::sox_make(mediatest::TempPath("tone.wav"), 16000, 2, 1.0,
                                {"sine", "1000", "sine", "1000", "vol", "0.5"}, &error);
        ASSERT_FALSE(src.empty()) << error;
        mediatest::Pcm pcm;
        ASSERT_TRUE(mediatest::read_wav(src, &pcm, &error)) << error;
        mediatest::Pcm out = play(pcm, 1.0f, "sink.wav");
        EXPECT_EQ(out.rate, 16000u);
        EXPECT_EQ(out.channels, 2u);
        ASSERT_GE(out.samples.size(), pcm.samples.size());
        EXPECT_TRUE(std::equal(pcm.samples.begin(), pcm.samples.end(), out.samples.begin()));
        // the rest is the silence that filled the last period
        for (size_t i = pcm.samples.size(); i < out.samples.size(); i++)
            ASSERT_EQ(out.samples[i], 0);
        EXPECT_LT(out.samples.size() - pcm.samples.size(), 256u * 2);
        // sox's rough frequency of the tone (993 Hz for this 1 kHz one), the same for the sink
        std::string sink = mediatest::TempPath("sink.wav");
        double src_hz = mediatest::sox_stat(src, "Rough   frequency", &error);
        EXPECT_NEAR(src_hz, 1000, 10) << error;
        EXPECT_NEAR(mediatest::sox_stat(sink, "Rough   frequency", &error), src_hz, 2) << error;
    });
}

TEST_F(Playback, CategoryVolumeHalvesTheRms)
{
    in_child([&] {
        std::string error;
        std::string src = mediatest::sox_make(mediatest::TempPath("mono.wav"), 16000, 1, 1.0,
                                              {"sine", "1000", "vol", "0.8"}, &error);
        ASSERT_FALSE(src.empty()) << error;
        mediatest::Pcm pcm;
        ASSERT_TRUE(mediatest::read_wav(src, &pcm, &error)) << error;
        double src_rms = mediatest::sox_stat(src, "RMS     amplitude", &error);
        mediatest::Pcm out = play(pcm, 0.5f, "half.wav");
        std::string sink = mediatest::TempPath("half.wav");
        double rms = mediatest::sox_stat(sink, "RMS     amplitude", &error);
        // the sink is a little longer (the silence of the last period)
        double len = mediatest::sox_stat(sink, "Length (seconds)", &error);
        EXPECT_NEAR(rms * sqrt(len / 1.0), 0.5 * src_rms, 0.002) << error;
        double src_hz = mediatest::sox_stat(src, "Rough   frequency", &error);
        EXPECT_NEAR(mediatest::sox_stat(sink, "Rough   frequency", &error), src_hz, 2) << error;
        // the mono track plays on both sides
        ASSERT_EQ(out.channels, 2u);
        EXPECT_EQ(out.samples[2000], out.samples[2001]);
    });
}

// MP3 and AAC at 44.1 kHz, decoded by ffmpeg, through the mixer's converter to 16 kHz, against
// sox's very-high-quality conversion of the same decode.
class CompressedPlayback : public Playback, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompressedPlayback, ConvertedLikeSox)
{
    std::string codec = GetParam();
    in_child([&] {
        std::string error;
        std::string enc = mediatest::TempPath("music." + codec);
        std::string dec = mediatest::TempPath("decoded.wav");
        std::string ref = mediatest::TempPath("ref16k.wav");
        std::string out_text;
        // a tone on the left, a sweep on the right (no period to mistake the alignment by)
        std::string src =
            mediatest::sox_make(mediatest::TempPath("music.wav"), 44100, 2, 2.0,
                                {"sine", "440", "sine", "300-6000", "vol", "0.7"}, &error);
        ASSERT_FALSE(src.empty()) << error;
        std::vector<std::string> make{MEDIA_FFMPEG, "-nostdin", "-loglevel", "error", "-i", src};
        if (codec == "mp3") {
            make.insert(make.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
        } else {
            make.insert(make.end(), {"-c:a", "aac", "-b:a", "192k", "-f", "adts"});
        }
        make.insert(make.end(), {"-y", enc});
        ASSERT_EQ(nettest::run_program(make, &out_text, 60000), 0)
            << MEDIA_FFMPEG << ": " << out_text;
        ASSERT_EQ(nettest::run_program({MEDIA_FFMPEG, "-nostdin", "-loglevel", "error", "-i", enc,
                                        "-c:a", "pcm_s16le", "-y", dec},
                                       &out_text, 60000),
                  0)
            << MEDIA_FFMPEG << ": " << out_text;
        ASSERT_TRUE(mediatest::sox({dec, "-r", "16000", ref, "rate", "-v"}, nullptr, &error))
            << error;
        mediatest::Pcm pcm, want;
        ASSERT_TRUE(mediatest::read_wav(dec, &pcm, &error)) << error;
        ASSERT_TRUE(mediatest::read_wav(ref, &want, &error)) << error;
        ASSERT_EQ(pcm.rate, 44100u);
        mediatest::Pcm got = play(pcm, 1.0f, "conv.wav");
        ASSERT_EQ(got.rate, 16000u);
        for (uint32_t c = 0; c < 2; c++) {
            int lag = 0;
            double snr = mediatest::aligned_snr_db(mediatest::channel_of(want, c),
                                                   mediatest::channel_of(got, c), 64, 800, &lag);
            fprintf(stderr, "%s channel %u: %.1f dB against sox at lag %d\n", codec.c_str(), c, snr,
                    lag);
            EXPECT_GE(snr, 60.0) << codec << " channel " << c;
            EXPECT_EQ(lag, 0);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedPlayback, ::testing::Values("mp3", "aac"));

}  // namespace
