// The audio output service (GeneralAudio): adapters, outputs per output port, and the routing of
// requests to the output that serves a pin.

#include <atomic>

#include "general_audio.h"

#define LOG_TAG "GeneralAudio"
#define LOG_UNIT "mediafw_generalaudio"
#define GLOG(level, ...) vornaLogPrint(level, 0, LOG_TAG, __VA_ARGS__)

namespace vorna::audio {

using media::Mutex;
using media::sptr;

GeneralAudio* GeneralAudio::s_instance_ = nullptr;
Mutex GeneralAudio::s_mutex_;
bool GeneralAudio::s_service_inited = false;

namespace {
std::atomic<GeneralAudio*> g_published{nullptr};
}  // namespace

GeneralAudio* GeneralAudio::GetInstance()
{
    GeneralAudio* p = g_published.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    Mutex::Autolock l(s_mutex_);
    if (s_instance_ == nullptr) {
        s_instance_ = new GeneralAudio();
        g_published.store(s_instance_, std::memory_order_release);
    }
    return s_instance_;
}

GeneralAudio::GeneralAudio()
    : adapter_count(0),
      adapter_descs(nullptr),
      adapters{nullptr, nullptr, nullptr, nullptr},
      last_io_id(1),
      hw_volume_left(1.0f),
      hw_volume_right(1.0f),
      hw_mute_left(false),
      hw_mute_right(false)
{
}

GeneralAudio::~GeneralAudio()
{
    GLOG(4, "GeneralAudio destructor");
    outputs.clear();
    pins.clear();
}

int GeneralAudio::Init()
{
    GLOG(4, "GeneralAudio Init");
    Mutex::Autolock l(s_mutex_);
    if (s_service_inited) return 0;
    s_service_inited = true;
    LoadHalAdapters();
    StartUpOutputs();
    return 0;
}

int GeneralAudio::LoadHalAdapters()
{
    Mutex::Autolock l(lock_);
    for (auto& a : adapters) a = nullptr;
    if (manager_ == nullptr) manager_ = GetAudioHwManagerFuncs();
    if (manager_ == nullptr) {
        GLOG(6, "LoadHalAdapters: GetAudioHwManagerFuncs return null");
        return INT32_MIN;
    }
    AudioHwAdapterDescriptor* descs = nullptr;
    int size = 0;
    manager_->GetAllAdapters(manager_, &descs, &size);
    if (size <= 0) {
        GLOG(6, "LoadHalAdapters: no audio adapter exist(size:%d)", size);
        return INT32_MIN;
    }
    if (size > 4) {
        GLOG(6, "LoadHalAdapters: too much audio adapters(size:%d)", size);
        size = 4;
    }
    adapter_count = uint32_t(size);
    adapter_descs = descs;
    for (int i = 0; i < size; i++) {
        AudioHwAdapterDescriptor* d = &descs[i];
        if (d->port_num == 0 || d->ports == nullptr) continue;
        AudioHwAdapter* a = nullptr;
        if (manager_->LoadAdapter(manager_, d, &a) == 0) adapters[i] = a;
    }
    return 0;
}

int GeneralAudio::StartUpOutputs()
{
    for (uint32_t i = 0; i < adapter_count && i < 4; i++) {
        AudioHwAdapterDescriptor* d = &adapter_descs[i];
        for (uint32_t p = 0; p < d->port_num; p++) {
            if (d->ports[p].dir != AUDIO_HW_PORT_OUT) continue;
            AudioHwDeviceDescriptor desc{d->ports[p].port_id, AUDIO_HW_PIN_OUT_SPEAKER, nullptr};
            AudioHwSampleAttributes attrs{};
            attrs.type = AUDIO_HW_IN_MEDIA;
            attrs.interleaved = false;
            attrs.format = AUDIO_HW_FORMAT_PCM_16_BIT;
            attrs.sample_rate = 16000;
            attrs.channel_count = 2;
            long io = -1;
            CreateOuput(long(i), &desc, &attrs, &io);
        }
    }
    return 0;
}

int GeneralAudio::CreateOuput(long adapter, AudioHwDeviceDescriptor* desc,
                              AudioHwSampleAttributes* attrs, long* io)
{
    Mutex::Autolock l(lock_);
    return CreateOuputLock(adapter, desc, attrs, io);
}

int GeneralAudio::CreateOuputLock(long adapter, AudioHwDeviceDescriptor* desc,
                                  AudioHwSampleAttributes* attrs, long* io)
{
    if (adapter < 0 || adapter > 3) {
        GLOG(6, "CreateOuput: invalid adapter id(%d)", int(adapter));
        *io = -1;
        return -139;
    }
    if (adapters[adapter] == nullptr) {
        GLOG(6, "CreateOuput: AudioHwAdapter(%d) is empty", int(adapter));
        *io = -1;
        return -139;
    }
    sptr<AudioStreamRender> render = new AudioStreamRender(adapters[adapter]);
    if (render->createRender(desc, attrs) != 0) {
        GLOG(6, "CreateOuput: createRender failed");
        *io = -1;
        return INT32_MIN;
    }
    *io = allocAudioIoId();
    sptr<MixerSingleThread> thread = new MixerSingleThread(*io, render, 0);
    sptr<OutputThreadBase> base = thread;
    thread->Start("mixerthread", -19, 0);
    outputs.emplace(*io, base);
    pins.emplace(desc->pins, *io);
    return 0;
}

long GeneralAudio::allocAudioIoId()
{
    return ++last_io_id;
}

long GeneralAudio::getOutputByPin(AudioHwPortPin pin)
{
    auto it = pins.find(pin);
    return it == pins.end() ? -1 : it->second;
}

sptr<OutputThreadBase> GeneralAudio::getOutputThreadBaseByOutput(long id)
{
    auto it = outputs.find(id);
    return it == outputs.end() ? sptr<OutputThreadBase>() : it->second;
}

AudioHwPortPin GeneralAudio::GetPortPinByCategoryType(unsigned long)
{
    return AUDIO_HW_PIN_OUT_SPEAKER;
}

long GeneralAudio::OutputOfCategory(unsigned long category)
{
    long id = getOutputByPin(GetPortPinByCategoryType(category));
    if (id == -1) GLOG(6, "found no output for category:%d", int(category));
    return id;
}

sptr<OutTrack> GeneralAudio::CreateTrackInThread(unsigned long category, uint32_t sample_rate,
                                                 uint32_t format, uint32_t channel_count,
                                                 unsigned int* frame_count, int flags, long* status)
{
    long id = OutputOfCategory(category);
    sptr<OutputThreadBase> t =
        id == -1 ? sptr<OutputThreadBase>() : getOutputThreadBaseByOutput(id);
    if (!t) return sptr<OutTrack>();
    return t->CreateTrackLocked(uint32_t(category), sample_rate, format, channel_count, frame_count,
                                flags, status);
}

size_t GeneralAudio::GetMinBufferFrames(unsigned long category, uint32_t sample_rate)
{
    GLOG(4, "%s, cate:%d, rate:%d", "GetMinBufferFrames", int(category), int(sample_rate));
    long id = OutputOfCategory(category);
    sptr<OutputThreadBase> t =
        id == -1 ? sptr<OutputThreadBase>() : getOutputThreadBaseByOutput(id);
    return t ? t->GetMinBufferFrames(sample_rate) : 0;
}

int GeneralAudio::SetCategoryVolume(unsigned long category, float volume)
{
    long id = OutputOfCategory(category);
    if (id == -1) return -22;
    sptr<OutputThreadBase> t = getOutputThreadBaseByOutput(id);
    if (!t) {
        GLOG(6, " error happens, for set category:%d volume, thread : NULL", int(category));
        return -22;
    }
    return t->SetCategoryVolume(uint32_t(category), volume);
}

float GeneralAudio::GetCategoryVolume(unsigned long category)
{
    long id = OutputOfCategory(category);
    sptr<OutputThreadBase> t =
        id == -1 ? sptr<OutputThreadBase>() : getOutputThreadBaseByOutput(id);
    return t ? t->GetCategoryVolume(uint32_t(category)) : -22.0f;
}

int GeneralAudio::SetCategoryMute(unsigned long category, bool mute)
{
    long id = OutputOfCategory(category);
    sptr<OutputThreadBase> t =
        id == -1 ? sptr<OutputThreadBase>() : getOutputThreadBaseByOutput(id);
    return t ? t->SetCategoryMute(uint32_t(category), mute) : -22;
}

bool GeneralAudio::IsCategoryMuted(unsigned long category)
{
    long id = OutputOfCategory(category);
    sptr<OutputThreadBase> t =
        id == -1 ? sptr<OutputThreadBase>() : getOutputThreadBaseByOutput(id);
    return t ? t->IsCategoryMuted(uint32_t(category)) : false;
}

int GeneralAudio::SetHardwareVolume(float left, float right)
{
    hw_volume_left = left;
    hw_volume_right = right;
    for (auto& o : outputs) o.second->SetHardwareVolume(left, right);
    return 0;
}

int GeneralAudio::GetHardwareVolume(float* left, float* right)
{
    *left = hw_volume_left;
    *right = hw_volume_right;
    return 0;
}

int GeneralAudio::SetHardwareMute(bool left, bool right)
{
    hw_mute_left = left;
    hw_mute_right = right;
    for (auto& o : outputs) o.second->SetHardwareMute(left, right);
    return 0;
}

int GeneralAudio::IsHardwareMuted(bool* left, bool* right)
{
    *left = hw_mute_left;
    *right = hw_mute_right;
    return 0;
}

}  // namespace vorna::audio
