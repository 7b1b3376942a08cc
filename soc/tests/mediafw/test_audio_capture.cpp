// The capture HAL and the record client: the parameter tables, the primary capture's sizes,
// standby and reopen, and capture end to end (a sox-made WAV as the DMA's source, read back
// through the record client, for 1, 2 and 3 channels).

#include <cmath>

#include "audio_files.h"
#include "audio_hw.h"
#include "audio_hw_manager.h"
#include "audio_sim.h"
#include "audio_soc.h"
#include "record_client.h"

namespace {

using mediatest::AudioTest;
using vorna::audio::RecordClient;
using vorna::audio::VNAudioRecordConfig;
using vorna::audio::VNAudioTimestamp;

using CaptureHal = AudioTest;

TEST_F(CaptureHal, InputParameters)
{
    struct Case {
        uint32_t rate;
        AudioHwFormat format;
        uint32_t channels;
        int check;
        size_t buffer;
    } cases[] = {
        {174000, AUDIO_HW_FORMAT_PCM_16_BIT, 2, 0, 2 * 2 * 8080},
        {176400, AUDIO_HW_FORMAT_PCM_16_BIT, 2, -22, 0},
        {16000, AUDIO_HW_FORMAT_PCM_16_BIT, 2, 0, 3008},
        {44100, AUDIO_HW_FORMAT_PCM_16_BIT, 1, 0, 4096},
        {8000, AUDIO_HW_FORMAT_PCM_16_BIT, 4, 0, 4 * 2 * 384},
        {48000, AUDIO_HW_FORMAT_PCM_24_BIT, 2, -22, 0},
        {48000, AUDIO_HW_FORMAT_PCM_16_BIT, 5, -22, 0},
        {48000, AUDIO_HW_FORMAT_PCM_16_BIT, 0, -22, 0},
        {12000, AUDIO_HW_FORMAT_PCM_16_BIT, 2, -22, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(CheckInputParameters(c.rate, c.format, c.channels), c.check);
        EXPECT_EQ(GetHwInputBufferSize(c.rate, c.format, c.channels), c.buffer);
    }
}

AudioHwSampleAttributes attrs(uint32_t rate, uint32_t channels)
{
    AudioHwSampleAttributes a{};
    a.format = AUDIO_HW_FORMAT_PCM_16_BIT;
    a.sample_rate = rate;
    a.channel_count = channels;
    return a;
}

// A loaded primary adapter of the manager.
struct Adapter {
    Adapter()
    {
        manager = GetAudioHwManagerFuncs();
        int n = 0;
        manager->GetAllAdapters(manager, &descs, &n);
        manager->LoadAdapter(manager, &descs[0], &adapter);
    }
    ~Adapter()
    {
        manager->UnloadAdapter(manager, &descs[0], adapter);
        DestoryAudioHwManager(manager);
    }
    AudioHwManager* manager = nullptr;
    AudioHwAdapterDescriptor* descs = nullptr;
    AudioHwAdapter* adapter = nullptr;
};

TEST_F(CaptureHal, PrimaryCaptureSizesAndSetters)
{
    Adapter a;
    AudioHwDeviceDescriptor desc{1, AUDIO_HW_PIN_IN_MIC, nullptr};
    AudioHwSampleAttributes at = attrs(16000, 1);
    AudioHwCapture* c = GetAudioHwCaptureFuncs(a.adapter, &desc, &at);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<PrimaryAudioHwAdapter*>(a.adapter)->input, c);
    AudioHwStream* s = &c->common;
    EXPECT_EQ(s->GetBufferSize(s), 4096u);
    EXPECT_EQ(c->GetLatency(c), 15u);
    EXPECT_EQ(s->GetChannels(s), 1u);
    EXPECT_EQ(s->GetSampleRate(s), 16000u);
    EXPECT_EQ(s->GetFormat(s), AUDIO_HW_FORMAT_PCM_16_BIT);
    EXPECT_EQ(s->SetParameters(s, "adc0_sel_amic_num=1;adc3_sel_amic_num=x"), 0);
    EXPECT_EQ(s->SetSampleRate(s, 3999), -22);
    EXPECT_EQ(s->SetSampleRate(s, 192001), -22);
    EXPECT_EQ(s->GetSampleRate(s), 16000u);
    EXPECT_EQ(s->SetSampleRate(s, 4000), 0);
    EXPECT_EQ(s->GetSampleRate(s), 4000u);
    uint32_t frames = 77;
    EXPECT_EQ(c->GetCapturePosition(c, &frames, nullptr), 0);
    EXPECT_EQ(frames, 77u);  // not filled
    char* p = s->GetParameters(s, "adc0_sel_amic_num");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    wlx_mfree(p, 0);
    // created in standby, with the RX stream open and not started
    EXPECT_EQ(audio_sim::count("AUDIO_SP_RXGDMA_Init"), 0u);
    CloseAudioHwCapture(c);
    // the stream opened at creation is closed with the capture
    EXPECT_EQ(audio_sim::count("CODEC_DeInit(9)"), 1u);

    // three channels are captured as four
    AudioHwSampleAttributes three = attrs(48000, 3);
    c = GetAudioHwCaptureFuncs(a.adapter, &desc, &three);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->common.GetBufferSize(&c->common), 2048u * 6);
    EXPECT_EQ(c->common.GetChannels(&c->common), 3u);
    EXPECT_EQ(audio_sim::calls().size() > 0, true);
    CloseAudioHwCapture(c);

    // refused: parameters the checks refuse, and rates they accept but the codec has no code for
    for (uint32_t rate : {11025u, 22050u, 24000u, 88200u, 174000u, 192000u, 176400u}) {
        SCOPED_TRACE(rate);
        AudioHwSampleAttributes r = attrs(rate, 2);
        audio_sim::reset();
        EXPECT_EQ(GetAudioHwCaptureFuncs(a.adapter, &desc, &r), nullptr);
        EXPECT_EQ(audio_sim::count("CODEC_"), 0u);
        AudioHwCapture* out = reinterpret_cast<AudioHwCapture*>(&r);
        EXPECT_EQ(a.adapter->CreateCapture(a.adapter, &desc, &r, &out), -22);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(CaptureHal, StandbyThenReadReopens)
{
    Adapter a;
    AudioHwDeviceDescriptor desc{1, AUDIO_HW_PIN_IN_MIC, nullptr};
    AudioHwSampleAttributes at = attrs(16000, 2);
    AudioHwCapture* c = GetAudioHwCaptureFuncs(a.adapter, &desc, &at);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> buf(1000);
    EXPECT_EQ(c->Read(c, buf.data(), buf.size()), 1000);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_RXGDMA_Init"), 1u);
    EXPECT_EQ(c->common.Standby(&c->common), 0);
    EXPECT_EQ(audio_sim::count("GDMA_ChnlFree(0,2)"), 1u);
    EXPECT_EQ(audio_sim::count("CODEC_DeInit"), 1u);
    EXPECT_EQ(c->common.Standby(&c->common), 0);  // a second standby does nothing
    EXPECT_EQ(audio_sim::count("GDMA_ChnlFree"), 1u);
    EXPECT_EQ(c->Read(c, buf.data(), buf.size()), 1000);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_RXGDMA_Init"), 2u);
    EXPECT_EQ(audio_sim::count("CODEC_Init"), 2u);
    // a rate without a codec code set in standby: the reopen fails the read
    c->common.Standby(&c->common);
    EXPECT_EQ(c->common.SetSampleRate(&c->common, 22050), 0);
    EXPECT_EQ(c->Read(c, buf.data(), buf.size()), -22);
    CloseAudioHwCapture(c);
}

// ---- the record client --------------------------------------------------------------------

VNAudioRecordConfig rec_config(uint32_t rate, uint32_t channels)
{
    return VNAudioRecordConfig{rate, channels, AUDIO_HW_FORMAT_PCM_16_BIT, AUDIO_HW_PIN_IN_MIC};
}

using Record = AudioTest;

TEST_F(Record, CallsOutsideTheirState)
{
    RecordClient rc;
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(rc.Read(buf.data(), 64, true), -88);
    EXPECT_TRUE(media_sim::log_has("RecordClient", "write: RecordClient is not actived", 6));
    EXPECT_EQ(rc.SetSampleRate(8000), -19);
    EXPECT_TRUE(media_sim::log_has("RecordClient", "setSampleRate error, no init AudioHwCapture"));
    EXPECT_EQ(rc.SetChannelCount(1), -19);
    EXPECT_EQ(rc.SetFormat(AUDIO_HW_FORMAT_PCM_16_BIT), -19);
    EXPECT_EQ(rc.GetLatency(), uint32_t(-1));
    EXPECT_EQ(rc.SetParameters("adc0_sel_amic_num=1"), -1);
    VNAudioTimestamp ts{};
    EXPECT_EQ(rc.GetTimestamp(&ts), -19);

    VNAudioRecordConfig cfg = rec_config(8000, 1);
    ASSERT_EQ(rc.Init(&cfg), 0);
    // the format set before Init stays stored: the same values change nothing
    EXPECT_EQ(rc.SetSampleRate(8000), 0);
    EXPECT_EQ(rc.SetSampleRate(16000), -19);
    ASSERT_EQ(rc.Start(), 0);
    // the stream opens at the rate set last
    EXPECT_EQ(audio_sim::count("CODEC_Init(5,"), 1u);
    EXPECT_EQ(rc.Start(), 0);
    EXPECT_TRUE(media_sim::log_has("RecordClient", "RecordClient already started, return here", 3));
    EXPECT_EQ(rc.Init(&cfg), -88);
    EXPECT_TRUE(media_sim::log_has("RecordClient", "init: RecordClient has already actived", 6));
    EXPECT_EQ(rc.GetBufferSize(), 4096u);
    EXPECT_EQ(rc.GetLatency(), 15u);
    EXPECT_EQ(rc.SetParameters("adc1_sel_amic_num=2"), 0);
    EXPECT_EQ(rc.GetTimestamp(&ts), 0);
    EXPECT_EQ(rc.SetSampleRate(16000), 0);  // unchanged: the stream is not touched
    EXPECT_EQ(rc.SetVolume(0.5f), 0);
    EXPECT_FLOAT_EQ(rc.GetVolume(), 0.5f);
    EXPECT_EQ(rc.SetVolume(2.0f), -88);  // the adapter refuses it
    EXPECT_EQ(rc.SetMute(true), 0);
    rc.Stop();
    EXPECT_EQ(rc.Read(buf.data(), 64, true), -88);
    // a capture whose position call fails
    audio_sim::capture_position_fails(true);
    ASSERT_EQ(rc.Start(), 0);
    EXPECT_EQ(rc.GetTimestamp(&ts), -19);
    EXPECT_TRUE(media_sim::log_has("RecordClient",
                                   "getCapturePosition not implemented in AudioHwCapture!", 6));
    rc.Stop();
    rc.Release();
    EXPECT_EQ(audio_sim::adapters_loaded(), 0);
}

TEST_F(Record, ManagerWithoutInput)
{
    VNAudioRecordConfig cfg = rec_config(16000, 2);
    {
        audio_sim::manager_missing(true);
        RecordClient rc;
        EXPECT_EQ(rc.Init(&cfg), -22);
        EXPECT_TRUE(media_sim::log_has("RecordClient", "Get AudioHwManager failed", 6));
        audio_sim::manager_missing(false);
    }
    {
        audio_sim::Adapter out_only{"out", {AudioHwPort{AUDIO_HW_PORT_OUT, 0, "speaker"}}, false};
        audio_sim::Adapter failing{"in", {AudioHwPort{AUDIO_HW_PORT_IN, 1, "mic"}}, true};
        audio_sim::manager_offer({out_only, failing});
        RecordClient rc;
        EXPECT_EQ(rc.Init(&cfg), -22);
        EXPECT_TRUE(media_sim::log_has("RecordClient", "Load audio adapter failed", 6));
        EXPECT_EQ(rc.Start(), -22);
        EXPECT_TRUE(media_sim::log_has("RecordClient", "Create audio Capture failed", 6));
    }
    {
        // two adapters with inputs: the later one is kept, the earlier given back
        audio_sim::Adapter a{"a", {AudioHwPort{AUDIO_HW_PORT_IN, 5, "mic"}}, false};
        audio_sim::Adapter b{"b", {AudioHwPort{AUDIO_HW_PORT_IN, 6, "mic2"}}, false};
        audio_sim::manager_offer({a, b});
        RecordClient rc;
        EXPECT_EQ(rc.Init(&cfg), 0);
        EXPECT_EQ(audio_sim::adapters_loaded(), 1);
    }
    EXPECT_EQ(audio_sim::adapters_loaded(), 0);
}

// Capture end to end: the source's samples come back through the record client.
class CaptureEndToEnd : public AudioTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CaptureEndToEnd, SamplesEqualTheSource)
{
    uint32_t channels = GetParam();
    std::string error;
    std::vector<std::string> synth{"sine", "300-3000", "whitenoise", "sine", "1000"};
    synth.resize(channels == 1 ? 2 : channels == 2 ? 3 : 5);
    std::string src =
        mediatest::sox_make(mediatest::TempPath("src" + std::to_string(channels) + ".wav"), 48000,
                            channels, 1.5, synth, &error);
    ASSERT_FALSE(src.empty()) << error;
    mediatest::Pcm source;
    ASSERT_TRUE(mediatest::read_wav(src, &source, &error)) << error;
    ASSERT_EQ(source.channels, channels);
    ASSERT_TRUE(audio_sim::rx_source(src, channels == 3 ? 4 : int(channels)));

    RecordClient rc;
    VNAudioRecordConfig cfg = rec_config(48000, channels);
    ASSERT_EQ(rc.Init(&cfg), 0);
    ASSERT_EQ(rc.Start(), 0);
    mediatest::Pcm got{48000, channels, std::vector<int16_t>(source.samples.size())};
    // one read of a third, the rest in pieces of an odd size
    size_t frame = channels * 2, total = source.frames(), done = total / 3;
    ASSERT_EQ(rc.Read(got.samples.data(), unsigned(done * frame), true), int(done * frame));
    while (done < total) {
        size_t n = std::min<size_t>(777, total - done);
        ASSERT_EQ(rc.Read(&got.samples[done * channels], unsigned(n * frame), true),
                  int(n * frame));
        done += n;
    }
    rc.Stop();
    rc.Release();
    std::string out = mediatest::TempPath("got" + std::to_string(channels) + ".wav");
    ASSERT_TRUE(mediatest::write_wav(out, got));
    EXPECT_TRUE(got.samples == source.samples);
    // sox reads the written file as the source
    double src_rms = mediatest::sox_stat(src, "RMS     amplitude", &error);
    EXPECT_EQ(mediatest::sox_stat(out, "RMS     amplitude", &error), src_rms) << error;
    // the hardware ran 4 channels for 3
    EXPECT_EQ(audio_sim::rx_source_used() >= total * (channels == 3 ? 8 : frame), true);
}

INSTANTIATE_TEST_SUITE_P(Channels, CaptureEndToEnd, ::testing::Values(1u, 2u, 3u));

}  // namespace
