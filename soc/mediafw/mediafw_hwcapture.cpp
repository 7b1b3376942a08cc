// The primary capture stream of the audio HAL over the stream driver's RX stream: the hardware
// stays stopped (standby) until the first read, and three channels are captured as four and
// narrowed back.

#include <stdio.h>
#include <string.h>

#include "audio_hw.h"
#include "audio_ring.h"
#include "vorna_audio_driver.h"
#include "wlx_os.h"

namespace {

struct PrimaryAudioHwCapture {
    AudioHwCapture stream;
    PrimaryAudioHwAdapter* adap;
    AudioHwDeviceDescriptor desc;
    wlx_mutex_t lock;
    stream_config config;
    ::stream* in_pcm;
    uint8_t* stream_buf;
    int standby;
    uint64_t rframe;
    uint32_t requested_channels;
};

// Hardware frames of the 3-channel conversion buffer: 10 buffer sizes.
constexpr uint32_t kConvertPeriods = 10;

PrimaryAudioHwCapture* self(const AudioHwStream* s)
{
    return reinterpret_cast<PrimaryAudioHwCapture*>(const_cast<AudioHwStream*>(s));
}

uint32_t format_bytes(AudioHwFormat format)
{
    switch (format) {
        case AUDIO_HW_FORMAT_PCM_8_BIT:
            return 1;
        case AUDIO_HW_FORMAT_PCM_16_BIT:
            return 2;
        case AUDIO_HW_FORMAT_PCM_24_BIT:
            return 3;
        case AUDIO_HW_FORMAT_PCM_32_BIT:
            return 4;
        default:
            return 0;
    }
}

uint32_t PrimaryGetCaptureChannels(const AudioHwStream* s)
{
    return self(s)->requested_channels;
}

AudioHwFormat PrimaryGetCaptureFormat(const AudioHwStream* s)
{
    AudioHwFormat f = self(s)->config.format;
    return f == 0 ? AUDIO_HW_FORMAT_PCM_16_BIT : f;
}

size_t PrimaryAudioHwCaptureFrameSize(const AudioHwStream* s)
{
    AudioHwFormat f = PrimaryGetCaptureFormat(s);
    if (f & AUDIO_HW_FORMAT_MAIN_MASK) return 1;
    return size_t(format_bytes(f)) * PrimaryGetCaptureChannels(s);
}

uint32_t PrimaryGetCaptureSampleRate(const AudioHwStream* s)
{
    return self(s)->config.rate;
}

int PrimarySetCaptureSampleRate(AudioHwStream* s, uint32_t rate)
{
    if (rate < 4000 || rate > 192000) return -22;
    self(s)->config.rate = rate;
    return 0;
}

size_t PrimaryGetCaptureBufferSize(const AudioHwStream* s)
{
    return size_t(self(s)->config.period_size) * PrimaryAudioHwCaptureFrameSize(s);
}

int PrimarySetCaptureChannels(AudioHwStream* s, uint32_t count)
{
    self(s)->config.channels = count;
    return 0;
}

int PrimarySetCaptureFormat(AudioHwStream* s, AudioHwFormat format)
{
    self(s)->config.format = format;
    return 0;
}

void do_standby(PrimaryAudioHwCapture* c)
{
    if (c->standby) return;
    stream_rx_close(c->in_pcm);
    c->in_pcm = nullptr;
    c->standby = 1;
}

int PrimaryStandbyCapture(AudioHwStream* s)
{
    PrimaryAudioHwCapture* c = self(s);
    wlx_mutex_get(&c->adap->lock);
    wlx_mutex_get(&c->lock);
    do_standby(c);
    wlx_mutex_put(&c->lock);
    wlx_mutex_put(&c->adap->lock);
    return 0;
}

int PrimaryDumpCapture(const AudioHwStream*, int)
{
    return 0;
}

int PrimarySetCaptureParameters(AudioHwStream* s, const char* pairs)
{
    static const char* const keys[] = {"adc0_sel_amic_num", "adc1_sel_amic_num",
                                       "adc2_sel_amic_num", "adc3_sel_amic_num"};
    PrimaryAudioHwCapture* c = self(s);
    string_cells* cells = string_cells_create_from_str(pairs);
    if (cells == nullptr) return 0;
    for (uint32_t n = 0; n < 4; n++) {
        int value = 0;
        if (string_cells_has_key(cells, keys[n]) &&
            string_cells_get_int(cells, keys[n], &value) == 0)
            stream_rx_sel_sdm_num_for_ad_channel(c->in_pcm, n, uint32_t(value));
    }
    string_cells_destroy(cells);
    return 0;
}

char* PrimaryGetCaptureParameters(const AudioHwStream*, const char*)
{
    return static_cast<char*>(wlx_zmalloc(1));
}

int PrimaryGetCapturePosition(const AudioHwCapture*, uint32_t*, struct timespec*)
{
    return 0;
}

uint32_t PrimaryGetCaptureLatency(const AudioHwCapture*)
{
    return 15;
}

ssize_t PrimaryCaptureRead(AudioHwCapture* capture, void* buffer, size_t bytes)
{
    PrimaryAudioHwCapture* c = reinterpret_cast<PrimaryAudioHwCapture*>(capture);
    wlx_mutex_get(&c->adap->lock);
    wlx_mutex_get(&c->lock);
    if (c->standby) {
        if (c->in_pcm == nullptr) c->in_pcm = stream_rx_init(c->config);
        if (c->in_pcm == nullptr) {
            wlx_mutex_put(&c->lock);
            wlx_mutex_put(&c->adap->lock);
            // the rate set since has no code of the codec
            return -22;
        }
        stream_rx_start(c->in_pcm);
        c->standby = 0;
    }
    wlx_mutex_put(&c->adap->lock);
    if (c->requested_channels == 3) {
        // in chunks of the conversion buffer: a larger read would run past its end
        size_t hw_frame = size_t(c->config.channels) * 2;
        size_t chunk_frames = kConvertPeriods * c->config.period_size;
        auto* out = static_cast<uint8_t*>(buffer);
        size_t frames = bytes / 6;
        while (frames > 0) {
            size_t n = frames < chunk_frames ? frames : chunk_frames;
            stream_rx_read(c->in_pcm, c->stream_buf, unsigned(n * hw_frame));
            for (size_t i = 0; i < n; i++) memcpy(out + i * 6, c->stream_buf + i * hw_frame, 6);
            out += n * 6;
            frames -= n;
        }
    } else {
        stream_rx_read(c->in_pcm, buffer, unsigned(bytes));
    }
    size_t frame = PrimaryAudioHwCaptureFrameSize(&c->stream.common);
    if (frame != 0) c->rframe += bytes / frame;
    wlx_mutex_put(&c->lock);
    return ssize_t(bytes);
}

// The default configuration of the capture.
const stream_config pcm_config_capture = {2, AUDIO_HW_FORMAT_PCM_16_BIT, 44100, 0, 2048, 4};

}  // namespace

extern "C" int CheckInputParameters(uint32_t sample_rate, AudioHwFormat format,
                                    uint32_t channel_count)
{
    if (format != AUDIO_HW_FORMAT_PCM_16_BIT) return -22;
    if (channel_count < 1 || channel_count > 4) return -22;
    switch (sample_rate) {
        case 8000:
        case 11025:
        case 16000:
        case 22050:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 174000:
        case 192000:
            return 0;
        default:
            return -22;
    }
}

extern "C" size_t GetHwInputBufferSize(uint32_t sample_rate, AudioHwFormat format,
                                       uint32_t channel_count)
{
    if (CheckInputParameters(sample_rate, format, channel_count) != 0) return 0;
    uint64_t frames =
        uint64_t(sample_rate) * pcm_config_capture.period_size / pcm_config_capture.rate;
    frames = (frames + 15) / 16 * 16;
    return size_t(channel_count * 2 * frames);
}

extern "C" AudioHwCapture* GetAudioHwCaptureFuncs(AudioHwAdapter* adapter,
                                                  const AudioHwDeviceDescriptor* desc,
                                                  const AudioHwSampleAttributes* attrs)
{
    if (attrs == nullptr ||
        CheckInputParameters(attrs->sample_rate, attrs->format, attrs->channel_count) != 0) {
        printf("\n\r[HAL_AUDIO][E]%s: primaryCreateCapture: invalid config",
               "GetAudioHwCaptureFuncs");
        return nullptr;
    }
    // a rate the checks accept but the codec has no code for would run the codec unset
    if (attrs->sample_rate != 0 && get_vorna_codec_rate(attrs->sample_rate) < 0) {
        printf("\n\r[HAL_AUDIO][E]%s: primaryCreateCapture: invalid config",
               "GetAudioHwCaptureFuncs");
        return nullptr;
    }
    auto* c = static_cast<PrimaryAudioHwCapture*>(wlx_zmalloc(sizeof(PrimaryAudioHwCapture)));
    if (c == nullptr) return nullptr;
    c->adap = reinterpret_cast<PrimaryAudioHwAdapter*>(adapter);
    if (desc) c->desc = *desc;
    AudioHwStream& s = c->stream.common;
    s.GetSampleRate = PrimaryGetCaptureSampleRate;
    s.SetSampleRate = PrimarySetCaptureSampleRate;
    s.GetBufferSize = PrimaryGetCaptureBufferSize;
    s.GetChannels = PrimaryGetCaptureChannels;
    s.SetChannels = PrimarySetCaptureChannels;
    s.GetFormat = PrimaryGetCaptureFormat;
    s.SetFormat = PrimarySetCaptureFormat;
    s.Standby = PrimaryStandbyCapture;
    s.Dump = PrimaryDumpCapture;
    s.SetParameters = PrimarySetCaptureParameters;
    s.GetParameters = PrimaryGetCaptureParameters;
    c->stream.GetCapturePosition = PrimaryGetCapturePosition;
    c->stream.GetLatency = PrimaryGetCaptureLatency;
    c->stream.Read = PrimaryCaptureRead;
    c->config = pcm_config_capture;
    if (attrs->sample_rate != 0) c->config.rate = attrs->sample_rate;
    c->requested_channels = attrs->channel_count;
    if (attrs->channel_count == 3) {
        c->config.channels = 4;
        size_t buffer = PrimaryGetCaptureBufferSize(&s);
        c->stream_buf =
            static_cast<uint8_t*>(wlx_zmalloc(uint32_t(kConvertPeriods * (4 * buffer / 3))));
        if (c->stream_buf == nullptr) {
            wlx_mfree(c, sizeof *c);
            return nullptr;
        }
    } else {
        c->config.channels = attrs->channel_count;
    }
    c->standby = 1;
    c->rframe = 0;
    wlx_mutex_init(&c->lock);
    if (c->adap) c->adap->input = &c->stream;
    c->config.frame_size = c->config.channels * format_bytes(c->config.format);
    c->in_pcm = stream_rx_init(c->config);
    return &c->stream;
}

extern "C" void CloseAudioHwCapture(AudioHwCapture* capture)
{
    if (capture == nullptr) return;
    auto* c = reinterpret_cast<PrimaryAudioHwCapture*>(capture);
    PrimaryStandbyCapture(&capture->common);
    // the stream opened at creation, never started
    if (c->in_pcm != nullptr) stream_rx_close(c->in_pcm);
    if (c->adap && c->adap->input == capture) c->adap->input = nullptr;
    wlx_mfree(c->stream_buf, 0);
    wlx_mutex_free(&c->lock);
    wlx_mfree(c, sizeof *c);
}
