// Host stand-in of the audio hardware manager (audio_hw_manager.h): the adapters it offers, and
// the primary adapter with its render (over the stream driver's TX stream) and its capture (the
// HAL's primary capture).

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "audio_hw_manager.h"
#include "audio_sim.h"
#include "vorna_audio_driver.h"
#include "wlx_os.h"

namespace {

std::vector<audio_sim::Adapter> default_offer()
{
    audio_sim::Adapter a;
    a.name = "primary";
    a.ports.push_back(AudioHwPort{AUDIO_HW_PORT_OUT, 0, "speaker"});
    a.ports.push_back(AudioHwPort{AUDIO_HW_PORT_IN, 1, "mic"});
    return {a};
}

struct ManagerState {
    std::mutex m;
    std::vector<audio_sim::Adapter> offer = default_offer();
    std::vector<AudioHwAdapterDescriptor> descs;
    std::vector<std::vector<AudioHwPort>> ports;
    bool missing = false;
    uint32_t period_size = 256, period_count = 4;
};

ManagerState& state()
{
    static ManagerState s;
    return s;
}

std::atomic<int> g_loaded{0};
std::atomic<bool> g_position_fails{false};

int FailingCapturePosition(const AudioHwCapture*, uint32_t*, struct timespec*)
{
    return -38;
}
std::atomic<int> g_renders{0};

// The primary adapter and the volumes it keeps.
struct SimAdapter {
    PrimaryAudioHwAdapter primary;
    float capture_volume = 1.0f;
    bool capture_mute = false;
    float render_volume = 1.0f;
    bool render_mute = false;
};

SimAdapter* sim(const AudioHwAdapter* a)
{
    return reinterpret_cast<SimAdapter*>(const_cast<AudioHwAdapter*>(a));
}

// ---- the render -----------------------------------------------------------------------------

struct SimRender {
    AudioHwRender render;
    stream_config config;
    stream* out;
    uint64_t written;
};

SimRender* rnd(const AudioHwStream* s)
{
    return reinterpret_cast<SimRender*>(const_cast<AudioHwStream*>(s));
}

uint32_t RenderGetSampleRate(const AudioHwStream* s)
{
    return rnd(s)->config.rate;
}
int RenderSetSampleRate(AudioHwStream*, uint32_t)
{
    return -38;
}
size_t RenderGetBufferSize(const AudioHwStream* s)
{
    return size_t(rnd(s)->config.period_size) * rnd(s)->config.frame_size;
}
uint32_t RenderGetChannels(const AudioHwStream* s)
{
    return rnd(s)->config.channels;
}
int RenderSetChannels(AudioHwStream*, uint32_t)
{
    return -38;
}
AudioHwFormat RenderGetFormat(const AudioHwStream* s)
{
    return rnd(s)->config.format;
}
int RenderSetFormat(AudioHwStream*, AudioHwFormat)
{
    return -38;
}
// Plays out what is queued: the last period filled up with silence, and back when the DMA has
// run dry.
int RenderStandby(AudioHwStream* s)
{
    SimRender* r = rnd(s);
    uint32_t period = r->config.period_size * r->config.frame_size;
    uint32_t part = uint32_t(r->written % period);
    if (part != 0) {
        std::vector<uint8_t> zeros(period - part, 0);
        stream_tx_write(r->out, zeros.data(), unsigned(zeros.size()));
        r->written += zeros.size();
    }
    for (int i = 0; i < 100000; i++) {
        taskENTER_CRITICAL();
        bool dry =
            !r->out->start_gdma || (r->out->restart_by_write &&
                                    get_buffer_remain_data_size(&r->out->stream_buffer) < period);
        taskEXIT_CRITICAL();
        if (dry) break;
        vTaskDelay(1);
    }
    return 0;
}
int RenderDump(const AudioHwStream*, int)
{
    return 0;
}
int RenderSetParameters(AudioHwStream*, const char*)
{
    return 0;
}
char* RenderGetParameters(const AudioHwStream*, const char*)
{
    return static_cast<char*>(wlx_zmalloc(1));
}
uint32_t RenderGetLatency(const AudioHwRender* r)
{
    const SimRender* s = reinterpret_cast<const SimRender*>(r);
    return s->config.period_count * s->config.period_size * 1000 / s->config.rate;
}
int RenderGetPresentationPosition(const AudioHwRender*, uint32_t*, struct timespec*)
{
    return -38;
}
ssize_t RenderWrite(AudioHwRender* render, const void* buffer, size_t bytes)
{
    SimRender* r = reinterpret_cast<SimRender*>(render);
    stream_tx_write(r->out, buffer, unsigned(bytes));
    r->written += bytes;
    return ssize_t(bytes);
}
int RenderSetVolume(AudioHwRender*, float left, float right)
{
    stream_tx_set_volume(left, right);
    return 0;
}
int RenderNothing(AudioHwRender*)
{
    return 0;
}

// ---- the adapter ----------------------------------------------------------------------------

int AdSetParameters(AudioHwAdapter*, const char*)
{
    return 0;
}
char* AdGetParameters(const AudioHwAdapter*, const char*)
{
    return static_cast<char*>(wlx_zmalloc(1));
}
int AdSetCaptureVolume(AudioHwAdapter* a, float v)
{
    if (!(v >= 0.0f && v <= 1.0f)) return -22;
    sim(a)->capture_volume = v;
    return 0;
}
int AdGetCaptureVolume(const AudioHwAdapter* a, float* v)
{
    *v = sim(a)->capture_volume;
    return 0;
}
int AdSetRenderVolume(AudioHwAdapter* a, float v)
{
    if (!(v >= 0.0f && v <= 1.0f)) return -22;
    sim(a)->render_volume = v;
    return 0;
}
int AdGetRenderVolume(const AudioHwAdapter* a, float* v)
{
    *v = sim(a)->render_volume;
    return 0;
}
int AdSetRenderMute(AudioHwAdapter* a, bool m)
{
    sim(a)->render_mute = m;
    return 0;
}
int AdGetRenderMute(const AudioHwAdapter* a, bool* m)
{
    *m = sim(a)->render_mute;
    return 0;
}
int AdSetCaptureMute(AudioHwAdapter* a, bool m)
{
    sim(a)->capture_mute = m;
    return 0;
}
int AdGetCaptureMute(const AudioHwAdapter* a, bool* m)
{
    *m = sim(a)->capture_mute;
    return 0;
}
size_t AdGetInputBufferSize(const AudioHwAdapter*, const AudioHwSampleAttributes* attrs)
{
    return GetHwInputBufferSize(attrs->sample_rate, attrs->format, attrs->channel_count);
}

int AdCreateRender(AudioHwAdapter* a, const AudioHwDeviceDescriptor*,
                   const AudioHwSampleAttributes* attrs, AudioHwRender** out)
{
    *out = nullptr;
    if (attrs->format != AUDIO_HW_FORMAT_PCM_16_BIT) return -22;
    auto* r = static_cast<SimRender*>(wlx_zmalloc(sizeof(SimRender)));
    if (r == nullptr) return -12;
    {
        std::lock_guard<std::mutex> g(state().m);
        r->config =
            stream_config{attrs->channel_count,     attrs->format,       attrs->sample_rate,
                          attrs->channel_count * 2, state().period_size, state().period_count};
    }
    r->out = stream_tx_init(r->config);
    if (r->out == nullptr) {
        wlx_mfree(r, sizeof *r);
        return -22;
    }
    stream_tx_start(r->out);
    AudioHwStream& s = r->render.common;
    s.GetSampleRate = RenderGetSampleRate;
    s.SetSampleRate = RenderSetSampleRate;
    s.GetBufferSize = RenderGetBufferSize;
    s.GetChannels = RenderGetChannels;
    s.SetChannels = RenderSetChannels;
    s.GetFormat = RenderGetFormat;
    s.SetFormat = RenderSetFormat;
    s.Standby = RenderStandby;
    s.Dump = RenderDump;
    s.SetParameters = RenderSetParameters;
    s.GetParameters = RenderGetParameters;
    r->render.GetLatency = RenderGetLatency;
    r->render.GetPresentationPosition = RenderGetPresentationPosition;
    r->render.Write = RenderWrite;
    r->render.SetVolume = RenderSetVolume;
    r->render.Pause = RenderNothing;
    r->render.Resume = RenderNothing;
    r->render.Flush = RenderNothing;
    sim(a)->primary.output = &r->render;
    ++g_renders;
    *out = &r->render;
    return 0;
}

void AdDestroyRender(AudioHwAdapter* a, AudioHwRender* render)
{
    if (render == nullptr) return;
    auto* r = reinterpret_cast<SimRender*>(render);
    RenderStandby(&render->common);
    stream_tx_close(r->out);
    if (sim(a)->primary.output == render) sim(a)->primary.output = nullptr;
    wlx_mfree(r, sizeof *r);
    --g_renders;
}

int AdCreateCapture(AudioHwAdapter* a, const AudioHwDeviceDescriptor* desc,
                    const AudioHwSampleAttributes* attrs, AudioHwCapture** out)
{
    *out = GetAudioHwCaptureFuncs(a, desc, attrs);
    if (*out != nullptr && g_position_fails) (*out)->GetCapturePosition = FailingCapturePosition;
    return *out ? 0 : -22;
}

void AdDestroyCapture(AudioHwAdapter*, AudioHwCapture* capture)
{
    CloseAudioHwCapture(capture);
}

int AdGetPortCapability(AudioHwAdapter*, const AudioHwPort*, AudioHwPortCapability* cap)
{
    *cap = AudioHwPortCapability{};
    return 0;
}

// ---- the manager ----------------------------------------------------------------------------

int MgrGetAllAdapters(AudioHwManager*, AudioHwAdapterDescriptor** descs, int* count)
{
    ManagerState& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.descs.clear();
    s.ports.clear();
    for (const auto& a : s.offer) s.ports.push_back(a.ports);
    for (size_t i = 0; i < s.offer.size(); i++)
        s.descs.push_back(
            AudioHwAdapterDescriptor{s.offer[i].name.c_str(), uint32_t(s.ports[i].size()),
                                     s.ports[i].empty() ? nullptr : s.ports[i].data()});
    *descs = s.descs.empty() ? nullptr : s.descs.data();
    *count = int(s.descs.size());
    return 0;
}

int MgrLoadAdapter(AudioHwManager*, const AudioHwAdapterDescriptor* desc, AudioHwAdapter** out)
{
    *out = nullptr;
    {
        ManagerState& s = state();
        std::lock_guard<std::mutex> g(s.m);
        for (size_t i = 0; i < s.descs.size(); i++)
            if (&s.descs[i] == desc && s.offer[i].load_fails) return -19;
    }
    auto* a = new SimAdapter;
    AudioHwAdapter& ad = a->primary.adapter;
    ad.SetParameters = AdSetParameters;
    ad.GetParameters = AdGetParameters;
    ad.SetCaptureVolume = AdSetCaptureVolume;
    ad.GetCaptureVolume = AdGetCaptureVolume;
    ad.SetRenderVolume = AdSetRenderVolume;
    ad.GetRenderVolume = AdGetRenderVolume;
    ad.SetRenderMute = AdSetRenderMute;
    ad.GetRenderMute = AdGetRenderMute;
    ad.SetCaptureMute = AdSetCaptureMute;
    ad.GetCaptureMute = AdGetCaptureMute;
    ad.GetInputBufferSize = AdGetInputBufferSize;
    ad.CreateRender = AdCreateRender;
    ad.DestroyRender = AdDestroyRender;
    ad.CreateCapture = AdCreateCapture;
    ad.DestroyCapture = AdDestroyCapture;
    ad.GetPortCapability = AdGetPortCapability;
    wlx_mutex_init(&a->primary.lock);
    ++g_loaded;
    *out = &ad;
    return 0;
}

void MgrUnloadAdapter(AudioHwManager*, const AudioHwAdapterDescriptor*, AudioHwAdapter* adapter)
{
    if (adapter == nullptr) return;
    SimAdapter* a = sim(adapter);
    wlx_mutex_free(&a->primary.lock);
    delete a;
    --g_loaded;
}

struct SimManager {
    AudioHwManager funcs;
};

}  // namespace

extern "C" AudioHwManager* GetAudioHwManagerFuncs(void)
{
    {
        std::lock_guard<std::mutex> g(state().m);
        if (state().missing) return nullptr;
    }
    auto* m = new SimManager;
    m->funcs.GetAllAdapters = MgrGetAllAdapters;
    m->funcs.LoadAdapter = MgrLoadAdapter;
    m->funcs.UnloadAdapter = MgrUnloadAdapter;
    return &m->funcs;
}

extern "C" void DestoryAudioHwManager(AudioHwManager* manager)
{
    delete reinterpret_cast<SimManager*>(manager);
}

namespace audio_sim {

void manager_offer(const std::vector<Adapter>& adapters)
{
    std::lock_guard<std::mutex> g(state().m);
    state().offer = adapters;
}

void manager_missing(bool missing)
{
    std::lock_guard<std::mutex> g(state().m);
    state().missing = missing;
}

int adapters_loaded()
{
    return g_loaded.load();
}

int renders_open()
{
    return g_renders.load();
}

void render_periods(uint32_t period_size, uint32_t period_count)
{
    std::lock_guard<std::mutex> g(state().m);
    state().period_size = period_size;
    state().period_count = period_count;
}

void capture_position_fails(bool fails)
{
    g_position_fails = fails;
}

void manager_reset()
{
    g_position_fails = false;
    std::lock_guard<std::mutex> g(state().m);
    state().offer = default_offer();
    state().missing = false;
    state().period_size = 256;
    state().period_count = 4;
}

}  // namespace audio_sim
