// The audio stream driver on the audio block's stand-in: the codec's codes, the first period,
// running dry, the close that waits for the transfer in flight, TX and RX sharing the codec,
// the volume levels.

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio_files.h"
#include "audio_hw.h"
#include "audio_sim.h"
#include "vorna_audio_driver.h"

namespace {

using mediatest::AudioTest;

stream_config config(uint32_t rate, uint32_t channels = 2,
                     uint32_t format = AUDIO_HW_FORMAT_PCM_16_BIT)
{
    return stream_config{channels, format, rate, channels * 2, 256, 4};
}

// Waits (at most 10 s) for cond.
template <typename F>
bool wait_for(F cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool has_call(const std::string& call)
{
    for (const auto& c : audio_sim::calls())
        if (c == call) return true;
    return false;
}

using Driver = AudioTest;

TEST_F(Driver, RateCodesAndDividers)
{
    struct Case {
        uint32_t rate;
        int code;
        int div;  // 0: none
        int sel;
    } cases[] = {
        {48000, 0, 8, 0},  {96000, 1, 4, 0},  {32000, 3, 12, 0},  {16000, 5, 24, 0},
        {8000, 7, 48, 0},  {44100, 8, 4, 1},  {11025, -1, 0, 0},  {22050, -1, 0, 0},
        {24000, -1, 0, 0}, {88200, -1, 0, 0}, {174000, -1, 0, 0}, {192000, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        audio_sim::reset();
        EXPECT_EQ(get_vorna_codec_rate(c.rate), c.code);
        stream* s = stream_tx_init(config(c.rate));
        if (c.code < 0) {
            // refused before anything of the codec or its clocks is touched
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(audio_sim::count("PLL_"), 0u);
            EXPECT_EQ(audio_sim::count("CODEC_"), 0u);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(has_call("PLL_Sel(" + std::to_string(c.sel) + ")"));
        EXPECT_TRUE(has_call("PLL_Div(" + std::to_string(c.div) + ")"));
        EXPECT_TRUE(has_call("CODEC_Init(" + std::to_string(c.code) + ",0,0,9)"));
        EXPECT_TRUE(has_call("AUDIO_SP_Init(0x40010800,0,0,3)"));
        stream_tx_close(s);
        EXPECT_TRUE(has_call("CODEC_DeInit(9)"));
    }
    // formats and channel counts
    EXPECT_EQ(get_vorna_format(AUDIO_HW_FORMAT_PCM_16_BIT), 0);
    EXPECT_EQ(get_vorna_format(AUDIO_HW_FORMAT_PCM_24_BIT), 2);
    EXPECT_EQ(get_vorna_format(AUDIO_HW_FORMAT_PCM_8_BIT), -1);
    EXPECT_EQ(get_vorna_channel(1), 1);
    EXPECT_EQ(get_vorna_channel(2), 0);
    EXPECT_EQ(get_vorna_channel(3), -1);
    EXPECT_EQ(get_vorna_channel(4), 0);
    audio_sim::reset();
    EXPECT_EQ(stream_tx_init(config(16000, 3)), nullptr);
    EXPECT_EQ(stream_rx_init(config(16000, 2, AUDIO_HW_FORMAT_PCM_32_BIT)), nullptr);
    EXPECT_EQ(audio_sim::count("PLL_"), 0u);
    stream* mono = stream_tx_init(config(8000, 1));
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(has_call("CODEC_Init(7,0,1,9)"));
    stream_tx_close(mono);
}

TEST_F(Driver, FirstPeriodStartsPlaybackAndDryRestartsOnWrite)
{
    std::string sink = mediatest::TempPath("dry.wav");
    audio_sim::tx_sink(sink);
    stream* s = stream_tx_init(config(16000));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->period_bytes, 1024u);
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
    stream_tx_write(s, data.data(), 1000);
    EXPECT_FALSE(s->start_gdma);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_TXGDMA_Init"), 0u);
    stream_tx_write(s, data.data() + 1000, 24);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_TXGDMA_Init(0,1024)"), 1u);
    // the one period plays and the DMA stops for lack of data
    ASSERT_TRUE(wait_for([] { return audio_sim::gdma_in_flight() == 0; }));
    taskENTER_CRITICAL();
    EXPECT_TRUE(s->restart_by_write);
    taskEXIT_CRITICAL();
    EXPECT_EQ(audio_sim::count("AUDIO_SP_TXGDMA_Restart"), 0u);
    // less than a period does not restart it; the write that completes one does
    stream_tx_write(s, data.data() + 1024, 512);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_TXGDMA_Restart"), 0u);
    stream_tx_write(s, data.data() + 1536, 512);
    EXPECT_EQ(audio_sim::count("AUDIO_SP_TXGDMA_Restart(0,1,1024)"), 1u);
    ASSERT_TRUE(wait_for([] { return audio_sim::gdma_in_flight() == 0; }));
    stream_tx_close(s);
    audio_sim::tx_sink_close();
    mediatest::Pcm pcm;
    std::string error;
    ASSERT_TRUE(mediatest::read_wav(sink, &pcm, &error)) << error;
    EXPECT_EQ(pcm.rate, 16000u);
    EXPECT_EQ(pcm.channels, 2u);
    ASSERT_EQ(pcm.samples.size() * 2, 2048u);
    EXPECT_EQ(memcmp(pcm.samples.data(), data.data(), 2048), 0);
    // two periods at 16 kHz: 32 ms on the virtual clock
    EXPECT_EQ(audio_sim::clock_us(), 32000u);
}

TEST_F(Driver, CloseWaitsForTheTransferInFlight)
{
    stream* s = stream_tx_init(config(48000));
    ASSERT_NE(s, nullptr);
    audio_sim::gdma_hold(true);
    std::vector<uint8_t> data(1024, 0x55);
    stream_tx_write(s, data.data(), 1024);
    EXPECT_EQ(audio_sim::gdma_in_flight(), 1);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        stream_tx_close(s);
        closed = true;
    });
    ASSERT_TRUE(wait_for([] { return audio_sim::sema_waiters() == 1; }));
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(audio_sim::count("GDMA_ChnlFree"), 0u);
    audio_sim::gdma_hold(false);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(audio_sim::count("GDMA_ChnlFree(0,1)"), 1u);
    EXPECT_EQ(audio_sim::gdma_in_flight(), 0);
    EXPECT_EQ(audio_sim::clock_us(), 5333u);  // the period completed before the channel went
}

TEST_F(Driver, RxSharesTheCodecSetUpByTx)
{
    stream* tx = stream_tx_init(config(16000));
    ASSERT_NE(tx, nullptr);
    stream* rx = stream_rx_init(config(48000));
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(audio_sim::count("CODEC_Init"), 1u);
    EXPECT_TRUE(has_call("CODEC_Init(5,0,0,9)"));
    // the codec's input path
    EXPECT_EQ(AUDIO_SI_ReadReg(2), 0x6000u);
    EXPECT_EQ(AUDIO_SI_ReadReg(3), 0x35u);
    stream_rx_close(rx);
    EXPECT_EQ(audio_sim::count("CODEC_DeInit"), 0u);
    stream_tx_close(tx);
    EXPECT_EQ(audio_sim::count("CODEC_DeInit(9)"), 1u);
    EXPECT_TRUE(has_call("PLL_I2S_Set(0)"));
    // the next stream brings the codec up again at its own rate
    stream* again = stream_rx_init(config(8000, 1));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(has_call("CODEC_Init(7,0,1,9)"));
    stream_rx_close(again);
}

TEST_F(Driver, VolumeLevels)
{
    struct Case {
        float left, right;
        const char* call;
    } cases[] = {
        {1.0f, 0.5f, "CODEC_SetVolume(175,87)"},
        {0.0f, 0.25f, "CODEC_SetVolume(0,43)"},
        // clamped: 1.5 would wrap to level 6 through the low byte
        {1.5f, -1.0f, "CODEC_SetVolume(175,0)"},
        {NAN, 1.0f, "CODEC_SetVolume(0,175)"},
    };
    for (const Case& c : cases) {
        stream_tx_set_volume(c.left, c.right);
        EXPECT_EQ(audio_sim::calls().back(), c.call);
    }
    // a TX stream starts at level 160 and closes at 0, muted, with the amplifier off
    stream* s = stream_tx_init(config(16000));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(has_call("CODEC_SetVolume(160,160)"));
    EXPECT_TRUE(has_call("GPIO_WriteBit(0x15,1)"));
    stream_tx_close(s);
    EXPECT_TRUE(has_call("CODEC_SetVolume(0,0)"));
    EXPECT_TRUE(has_call("CODEC_MutePlay(1,1)"));
    EXPECT_EQ(audio_sim::calls().back(), "PLL_PCM_Set(0)");
}

TEST_F(Driver, RxFillsTheRingAndRestartsOnRead)
{
    std::string src = mediatest::TempPath("rx.wav");
    mediatest::Pcm pcm{16000, 2, {}};
    for (int i = 0; i < 16000 * 2; i++) pcm.samples.push_back(int16_t(i * 13));
    ASSERT_TRUE(mediatest::write_wav(src, pcm));
    ASSERT_TRUE(audio_sim::rx_source(src, 2));
    audio_sim::dcache(true);
    stream* s = stream_rx_init(config(16000));
    ASSERT_NE(s, nullptr);
    stream_rx_start(s);
    // the ring of four periods fills, and the capture stops for lack of room
    ASSERT_TRUE(wait_for([] { return audio_sim::gdma_in_flight() == 0; }));
    taskENTER_CRITICAL();
    EXPECT_TRUE(s->restart_by_read);
    EXPECT_EQ(get_buffer_remain_data_size(&s->stream_buffer), 4096u);
    taskEXIT_CRITICAL();
    std::vector<int16_t> got(pcm.samples.size() + 512);
    stream_rx_read(s, got.data(), unsigned(got.size() * 2));
    stream_rx_close(s);
    EXPECT_TRUE(std::equal(pcm.samples.begin(), pcm.samples.end(), got.begin()));
    // silence past the source's end
    EXPECT_EQ(got.back(), 0);
    EXPECT_EQ(audio_sim::count("DCache_Invalidate(unaligned)"), 0u);
    EXPECT_EQ(audio_sim::count("GDMA_ChnlFree(0,2)"), 1u);
}

}  // namespace
