// The record client: finds an adapter with an input port, opens its capture on Start and
// forwards reads, format changes, volume, mute, latency, timestamps and parameters.

#include "record_client.h"

#define LOG_TAG "RecordClient"
#define LOG_UNIT "mediafw_recordclient"

namespace vorna::audio {

namespace {
#define RLOG(level, ...) vornaLogPrint(level, 0, LOG_TAG, __VA_ARGS__)
}  // namespace

RecordClient::RecordClient()
    : init_status(-19),
      started(false),
      record_config{},
      manager(nullptr),
      audio_adapter_(nullptr),
      audio_capture_(nullptr),
      adapter_desc(nullptr),
      port{AUDIO_HW_PORT_IN, 0, nullptr}
{
}

RecordClient::~RecordClient()
{
    RLOG(2, "~RecordClient");
    Stop();
    Release();
}

int RecordClient::Init(const VNAudioRecordConfig* config)
{
    if (started) {
        RLOG(6, "init: RecordClient has already actived");
        return -88;
    }
    if (manager == nullptr) manager = GetAudioHwManagerFuncs();
    if (manager == nullptr) {
        RLOG(6, "Get AudioHwManager failed");
        return -22;
    }
    AudioHwAdapterDescriptor* descs = nullptr;
    int count = -1;
    manager->GetAllAdapters(manager, &descs, &count);
    if (count < 0) {
        RLOG(6, "No adapter in AudioHwManager");
        return -22;
    }
    for (int i = 0; i < count; i++) {
        AudioHwAdapterDescriptor* d = &descs[i];
        for (uint32_t p = 0; p < d->port_num; p++) {
            if (d->ports[p].dir != AUDIO_HW_PORT_IN) continue;
            AudioHwAdapter* adapter = nullptr;
            if (manager->LoadAdapter(manager, d, &adapter) != 0 || adapter == nullptr) continue;
            // a later descriptor replaces an earlier one: the earlier adapter is given back
            if (audio_adapter_ != nullptr)
                manager->UnloadAdapter(manager, adapter_desc, audio_adapter_);
            audio_adapter_ = adapter;
            adapter_desc = d;
            port = d->ports[p];
            break;
        }
    }
    if (audio_adapter_ == nullptr) {
        RLOG(6, "Load audio adapter failed");
        return -22;
    }
    record_config = *config;
    init_status = 0;
    return 0;
}

int RecordClient::Start()
{
    RLOG(2, "RecordClient start");
    if (started) {
        RLOG(3, "RecordClient already started, return here");
        return 0;
    }
    started = true;
    RLOG(2, "RecordClient Start(sample:%d, channel:%d)", int(record_config.sample_rate),
         int(record_config.channel_count));
    AudioHwDeviceDescriptor desc{port.port_id, record_config.device, nullptr};
    AudioHwSampleAttributes attrs{};
    attrs.interleaved = false;
    attrs.format = record_config.format;
    attrs.sample_rate = record_config.sample_rate;
    attrs.channel_count = record_config.channel_count;
    AudioHwCapture* capture = nullptr;
    int r = -22;
    if (audio_adapter_ != nullptr)
        r = audio_adapter_->CreateCapture(audio_adapter_, &desc, &attrs, &capture);
    if (r != 0 || capture == nullptr) {
        RLOG(6, "Create audio Capture failed");
        started = false;
        return -22;
    }
    audio_capture_ = capture;
    return 0;
}

void RecordClient::Stop()
{
    if (!started) return;
    started = false;
    if (audio_adapter_ != nullptr && audio_capture_ != nullptr)
        audio_adapter_->DestroyCapture(audio_adapter_, audio_capture_);
    audio_capture_ = nullptr;
}

void RecordClient::Release()
{
    RLOG(2, "Release");
    if (manager == nullptr) return;
    if (audio_adapter_ != nullptr) manager->UnloadAdapter(manager, adapter_desc, audio_adapter_);
    DestoryAudioHwManager(manager);
    audio_adapter_ = nullptr;
    manager = nullptr;
    adapter_desc = nullptr;
}

int RecordClient::Read(void* buffer, unsigned int bytes, bool)
{
    if (!started) {
        RLOG(6, "write: RecordClient is not actived");
        return -88;
    }
    CHECK(audio_capture_ != nullptr);
    return int(audio_capture_->Read(audio_capture_, buffer, bytes));
}

size_t RecordClient::GetBufferSize()
{
    CHECK(audio_capture_ != nullptr);
    size_t n = audio_capture_->common.GetBufferSize(&audio_capture_->common);
    RLOG(3, "getBufferSize %u", unsigned(n));
    return n;
}

int RecordClient::SetSampleRate(unsigned long rate)
{
    media::Mutex::Autolock l(lock_);
    if (record_config.sample_rate == rate) return 0;
    record_config.sample_rate = uint32_t(rate);
    if (audio_capture_ == nullptr) {
        RLOG(6, "setSampleRate error, no init AudioHwCapture");
        return -19;
    }
    audio_capture_->common.SetSampleRate(&audio_capture_->common, uint32_t(rate));
    return 0;
}

int RecordClient::SetChannelCount(unsigned long count)
{
    media::Mutex::Autolock l(lock_);
    if (record_config.channel_count == count) return 0;
    record_config.channel_count = uint32_t(count);
    if (audio_capture_ == nullptr) {
        RLOG(6, "setChannelCount error, no init AudioHwCapture");
        return -19;
    }
    audio_capture_->common.SetChannels(&audio_capture_->common, uint32_t(count));
    return 0;
}

int RecordClient::SetFormat(unsigned long format)
{
    media::Mutex::Autolock l(lock_);
    if (record_config.format == format) return 0;
    record_config.format = AudioHwFormat(format);
    if (audio_capture_ == nullptr) {
        RLOG(6, "setFormat error, no init AudioHwCapture");
        return -19;
    }
    audio_capture_->common.SetFormat(&audio_capture_->common, AudioHwFormat(format));
    return 0;
}

int RecordClient::SetVolume(float volume)
{
    media::Mutex::Autolock l(lock_);
    CHECK(audio_adapter_ != nullptr);
    RLOG(3, "setVolume %f", double(volume));
    return audio_adapter_->SetCaptureVolume(audio_adapter_, volume) != 0 ? -88 : 0;
}

float RecordClient::GetVolume()
{
    media::Mutex::Autolock l(lock_);
    CHECK(audio_adapter_ != nullptr);
    float v = 0.0f;
    if (audio_adapter_->GetCaptureVolume(audio_adapter_, &v) != 0) v = 0.0f;
    RLOG(3, "getVolume %f", double(v));
    return v;
}

int RecordClient::SetMute(bool mute)
{
    media::Mutex::Autolock l(lock_);
    CHECK(audio_adapter_ != nullptr);
    return audio_adapter_->SetCaptureMute(audio_adapter_, mute) != 0 ? -88 : 0;
}

int RecordClient::GetTimestamp(VNAudioTimestamp* ts)
{
    media::Mutex::Autolock l(lock_);
    if (audio_capture_ == nullptr) {
        RLOG(6, "getTimestamp error, no init AudioHwCapture");
        return -19;
    }
    uint32_t frames = 0;
    struct timespec time {};
    if (audio_capture_->GetCapturePosition(audio_capture_, &frames, &time) != 0) {
        RLOG(6, "getCapturePosition not implemented in AudioHwCapture!");
        return -19;
    }
    ts->position = frames;
    ts->time_sec = time.tv_sec;
    ts->time_nsec = time.tv_nsec;
    RLOG(3, "getTimestamp position: %u, timestamp: %lld", unsigned(frames),
         (long long)(int64_t(time.tv_sec) * 1000000 + time.tv_nsec / 1000));
    return 0;
}

uint32_t RecordClient::GetLatency()
{
    media::Mutex::Autolock l(lock_);
    if (audio_capture_ == nullptr) {
        RLOG(6, "getLatency error, no init AudioHwCapture");
        return uint32_t(-1);
    }
    uint32_t latency = audio_capture_->GetLatency(audio_capture_);
    RLOG(3, "getLatency: %u", unsigned(latency));
    return latency;
}

int RecordClient::SetParameters(const char* pairs)
{
    media::Mutex::Autolock l(lock_);
    if (audio_capture_ == nullptr) {
        RLOG(6, "SetParameters error, no init AudioHwCapture");
        return -1;
    }
    int r = audio_capture_->common.SetParameters(&audio_capture_->common, pairs);
    RLOG(2, "SetParameters: %u", unsigned(r));
    return r;
}

}  // namespace vorna::audio
