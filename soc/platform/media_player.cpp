// Host stand-in of the player core and the audio output: the core answers every asynchronous
// request from the looper's task, as the test's script says, and records the requests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_player_sim.h"
#include "player_core.h"
#include "player_driver.h"

namespace vorna::media {

namespace {

enum What : uint32_t {
    kSetSource = 1,
    kPrepare,
    kReset,
    kRewind,
    kInject,
    kDrain,
};

struct CoreSim {
    std::mutex m;
    std::condition_variable cv;
    media_sim::CoreScript script;
    std::vector<std::string> calls;
    PlayerCore* last = nullptr;
    uint64_t drained = 0;
};

CoreSim& sim()
{
    static CoreSim s;
    return s;
}

void record(const std::string& call)
{
    std::lock_guard<std::mutex> g(sim().m);
    sim().calls.push_back(call);
}

}  // namespace

AudioOutput::AudioOutput() = default;
AudioOutput::~AudioOutput() = default;

PlayerCore::PlayerCore()
{
    std::lock_guard<std::mutex> g(sim().m);
    sim().last = this;
}

PlayerCore::~PlayerCore()
{
    std::lock_guard<std::mutex> g(sim().m);
    if (sim().last == this) sim().last = nullptr;
}

int PlayerCore::Init(PlayerDriver* driver)
{
    driver_ = driver;
    record("Init");
    return 0;
}

// Posts a request to the core itself on the looper it is registered on.
static int post(PlayerCore* core, uint32_t what, int64_t a = 0, int64_t b = 0)
{
    sptr<MessageLooper> looper = core->looper();
    if (!looper) return -19;
    sptr<Message> msg = new Message(what, core->id());
    msg->arg0 = a;
    msg->arg1 = b;
    return looper->Post(msg);
}

int PlayerCore::SetSourceAsync(const char* url)
{
    record(std::string("SetSourceAsync(") + (url ? url : "") + ")");
    return post(this, kSetSource);
}

int PlayerCore::PrepareAsync()
{
    record("PrepareAsync");
    return post(this, kPrepare);
}

int PlayerCore::Start()
{
    record("Start");
    return 0;
}

int PlayerCore::Pause()
{
    record("Pause");
    return 0;
}

int PlayerCore::ResetAsync()
{
    record("ResetAsync");
    return post(this, kReset);
}

int PlayerCore::RewindAsync(int64_t us, bool /*precise*/)
{
    record("RewindAsync(" + std::to_string(us) + ")");
    return post(this, kRewind);
}

int PlayerCore::GetCurrentTime(int64_t* us)
{
    record("GetCurrentTime");
    std::lock_guard<std::mutex> g(sim().m);
    if (sim().script.time_status != 0) return sim().script.time_status;
    *us = sim().script.time_us;
    return 0;
}

int PlayerCore::SetVolume(float, float)
{
    record("SetVolume");
    return 0;
}

int PlayerCore::SetSpeed(float, float)
{
    record("SetSpeed");
    return 0;
}

int PlayerCore::SetAudioRenderSink(const sptr<AudioRenderSink>& sink)
{
    record(std::string("SetAudioRenderSink(") + (sink ? sink->Name() : "null") + ")");
    return 0;
}

void PlayerCore::OnMessageReceived(const sptr<Message>& msg)
{
    media_sim::CoreScript s = media_sim::core_script();
    PlayerDriver* d = driver_;
    switch (msg->what()) {
        case kSetSource:
            d->NotifySetSourceCompleted(s.set_source_status);
            break;
        case kPrepare:
            if (!s.answer_prepare) break;
            if (s.prepare_status == 0 && s.duration_us >= 0) d->NotifyDuration(s.duration_us);
            d->NotifyPrepareCompleted(s.prepare_status);
            break;
        case kReset:
            d->NotifyResetComplete();
            break;
        case kRewind:
            if (s.answer_rewind) d->NotifyRewindComplete();
            break;
        case kInject: {
            auto what = media_sim::Notify(msg->arg0 >> 32);
            int64_t a = int32_t(msg->arg0 & 0xFFFFFFFF), b = msg->arg1;
            switch (what) {
                case media_sim::Notify::SetSourceCompleted:
                    d->NotifySetSourceCompleted(long(a));
                    break;
                case media_sim::Notify::PrepareCompleted:
                    d->NotifyPrepareCompleted(long(a));
                    break;
                case media_sim::Notify::ResetComplete:
                    d->NotifyResetComplete();
                    break;
                case media_sim::Notify::RewindComplete:
                    d->NotifyRewindComplete();
                    break;
                case media_sim::Notify::Duration:
                    d->NotifyDuration(b);
                    break;
                case media_sim::Notify::FlagsChanged:
                    d->NotifyFlagsChanged((unsigned long)a);
                    break;
                case media_sim::Notify::StateChanged:
                    d->NotifyStateChanged(int(a));
                    break;
                case media_sim::Notify::Info:
                    d->NotifyInfo(int(a), int(b));
                    break;
                case media_sim::Notify::Error:
                    d->NotifyError(int(a), int(b));
                    break;
            }
            break;
        }
        case kDrain: {
            std::lock_guard<std::mutex> g(sim().m);
            sim().drained = uint64_t(msg->arg0);
            sim().cv.notify_all();
            break;
        }
        default:
            break;
    }
}

}  // namespace vorna::media

namespace media_sim {

using vorna::media::PlayerCore;

void core_script(const CoreScript& script)
{
    std::lock_guard<std::mutex> g(vorna::media::sim().m);
    vorna::media::sim().script = script;
}

CoreScript core_script()
{
    std::lock_guard<std::mutex> g(vorna::media::sim().m);
    return vorna::media::sim().script;
}

std::vector<std::string> core_calls()
{
    std::lock_guard<std::mutex> g(vorna::media::sim().m);
    return vorna::media::sim().calls;
}

void core_clear()
{
    std::lock_guard<std::mutex> g(vorna::media::sim().m);
    vorna::media::sim().calls.clear();
    vorna::media::sim().script = CoreScript();
}

bool core_notify(Notify what, int64_t a, int64_t b)
{
    PlayerCore* core;
    {
        std::lock_guard<std::mutex> g(vorna::media::sim().m);
        core = vorna::media::sim().last;
    }
    if (core == nullptr) return false;
    int64_t packed = (int64_t(what) << 32) | int64_t(uint32_t(int32_t(a)));
    return vorna::media::post(core, vorna::media::kInject, packed, b) == 0;
}

bool core_drain()
{
    static std::atomic<uint64_t> ticket{0};
    PlayerCore* core;
    {
        std::lock_guard<std::mutex> g(vorna::media::sim().m);
        core = vorna::media::sim().last;
    }
    if (core == nullptr) return false;
    uint64_t t = ++ticket;
    if (vorna::media::post(core, vorna::media::kDrain, int64_t(t)) != 0) return false;
    std::unique_lock<std::mutex> l(vorna::media::sim().m);
    return vorna::media::sim().cv.wait_for(l, std::chrono::seconds(10),
                                           [t] { return vorna::media::sim().drained >= t; });
}

}  // namespace media_sim
