// The player driver: the application's calls checked against the state and turned into the
// core's asynchronous requests; synchronous calls wait on cond_ for the core's completion.

#include <stdio.h>

#include "player_driver.h"

#define LOG_TAG "PlayerDriver"
#define LOG_UNIT "player_driver"

namespace vorna::media {

namespace {

constexpr const char* kStateNames[] = {"IDLE",
                                       "SET_DATASOURCE_PENDING",
                                       "UNPREPARED",
                                       "PREPARING",
                                       "PREPARED",
                                       "RUNNING",
                                       "PAUSED",
                                       "RESET_IN_PROGRESS",
                                       "STOPPED",
                                       "STOPPED_AND_PREPARING",
                                       "STOPPED_AND_PREPARED"};

int64_t us_to_ms(int64_t us)
{
    return us >= 0 ? (us + 500) / 1000 : (us - 500) / 1000;
}

}  // namespace

const char* PlayerDriver::GetStateStr(State state)
{
    static char number[8][4];
    static std::atomic<uint32_t> next{0};
    if (state < sizeof kStateNames / sizeof kStateNames[0]) return kStateNames[state];
    char* buf = number[next.fetch_add(1) & 7];
    snprintf(buf, 4, "%d", int(state));
    return buf;
}

PlayerDriver::PlayerDriver(VNPlayer* player) : player_(player)
{
    looper_ = new MessageLooper();
    looper_->SetName("PlayerDriver Looper");
    looper_->Start(false, -16, 0);
    core_ = new PlayerCore();
    looper_->RegisterHandler(core_);
    vornaLogPrint(3, 0, LOG_TAG, "PlayerDriver(%p) created", static_cast<void*>(this));
    core_->Init(this);
    sptr<AudioRenderSink> out = new AudioOutput();
    SetAudioRenderSink(out);
}

PlayerDriver::~PlayerDriver()
{
    looper_->UnregisterHandler(core_->id());
    looper_->Stop();
    player_ = nullptr;
    callback_ = nullptr;
    sink_.clear();
    core_.clear();
    looper_.clear();
}

PlayerDriver::State PlayerDriver::state()
{
    Mutex::Autolock l(lock_);
    return state_;
}

// ---- callbacks ----------------------------------------------------------------------------------

void PlayerDriver::NotifyStateLocked(int code)
{
    VNPlayerCallback* cb = callback_;
    VNPlayer* player = player_;
    if (cb == nullptr || cb->on_state_changed == nullptr) return;
    lock_.Unlock();
    cb->on_state_changed(cb, player, code);
    lock_.Lock();
}

void PlayerDriver::NotifyInfoLocked(int what, int extra)
{
    VNPlayerCallback* cb = callback_;
    VNPlayer* player = player_;
    if (cb == nullptr || cb->on_info == nullptr) return;
    lock_.Unlock();
    cb->on_info(cb, player, what, extra);
    lock_.Lock();
}

void PlayerDriver::NotifyErrorLocked(int what, int extra)
{
    vornaLogPrint(3, 0, LOG_TAG, "NotifyError (%p), (%d, %d)", static_cast<void*>(this), what,
                  extra);
    eos_ = true;
    VNPlayerCallback* cb = callback_;
    VNPlayer* player = player_;
    if (cb != nullptr && cb->on_error != nullptr) {
        lock_.Unlock();
        cb->on_error(cb, player, what, extra);
        lock_.Lock();
    }
    NotifyStateLocked(8);
}

// ---- application side ---------------------------------------------------------------------------

int32_t PlayerDriver::SetSource(const char* url)
{
    Mutex::Autolock l(lock_);
    if (state_ != STATE_IDLE) return kStatusNotAllowed;
    state_ = STATE_SET_DATASOURCE_PENDING;
    core_->SetSourceAsync(url);
    while (state_ == STATE_SET_DATASOURCE_PENDING) cond_.Wait(lock_);
    return last_result_;
}

int32_t PlayerDriver::PrepareAsync()
{
    Mutex::Autolock l(lock_);
    if (state_ == STATE_UNPREPARED) {
        state_ = STATE_PREPARING;
        async_prepare_ = true;
        core_->PrepareAsync();
        return kStatusOk;
    }
    if (state_ == STATE_STOPPED) {
        eos_ = false;
        async_prepare_ = true;
        state_ = STATE_STOPPED_AND_PREPARING;
        return kStatusOk;
    }
    return kStatusNotAllowed;
}

int32_t PlayerDriver::PrepareSyncLocked()
{
    state_ = STATE_PREPARING;
    async_prepare_ = false;
    core_->PrepareAsync();
    while (state_ == STATE_PREPARING) cond_.Wait(lock_);
    return state_ == STATE_PREPARED ? kStatusOk : kStatusUnknownError;
}

int32_t PlayerDriver::PrepareAfterStopLocked()
{
    eos_ = false;
    async_prepare_ = false;
    state_ = STATE_STOPPED_AND_PREPARING;
    while (state_ == STATE_STOPPED_AND_PREPARING) cond_.Wait(lock_);
    return state_ == STATE_STOPPED_AND_PREPARED ? kStatusOk : kStatusUnknownError;
}

int32_t PlayerDriver::Prepare()
{
    Mutex::Autolock l(lock_);
    if (state_ == STATE_UNPREPARED) return PrepareSyncLocked();
    if (state_ == STATE_STOPPED) return PrepareAfterStopLocked();
    return kStatusNotAllowed;
}

int32_t PlayerDriver::Start()
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "Start(%p), state is %d, eos is %d", static_cast<void*>(this),
                  int(state_), int(eos_));
    switch (state_) {
        case STATE_UNPREPARED: {
            int32_t r = PrepareSyncLocked();
            if (r != kStatusOk) return r;
            CHECK_EQ((int)state_, (int)STATE_PREPARED);
            core_->Start();
            state_ = STATE_RUNNING;
            return kStatusOk;
        }
        case STATE_PREPARED:
        case STATE_PAUSED:
        case STATE_STOPPED_AND_PREPARED:
            core_->Start();
            state_ = STATE_RUNNING;
            return kStatusOk;
        case STATE_RUNNING:
            if (eos_) {
                eos_ = false;
                position_us_ = -1;
            }
            return kStatusOk;
        default:
            return kStatusNotAllowed;
    }
}

int32_t PlayerDriver::Pause()
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "Pause(%p)", static_cast<void*>(this));
    switch (state_) {
        case STATE_RUNNING:
            state_ = STATE_PAUSED;
            NotifyStateLocked(4);
            core_->Pause();
            return kStatusOk;
        case STATE_PAUSED:
        case STATE_PREPARED:
            return kStatusOk;
        default:
            return kStatusNotAllowed;
    }
}

int32_t PlayerDriver::Stop()
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "stop(%p)", static_cast<void*>(this));
    switch (state_) {
        case STATE_RUNNING:
            state_ = STATE_STOPPED;
            core_->Pause();
            NotifyStateLocked(5);
            return kStatusOk;
        case STATE_PAUSED:
            state_ = STATE_STOPPED;
            NotifyStateLocked(5);
            return kStatusOk;
        case STATE_PREPARED:
        case STATE_STOPPED:
        case STATE_STOPPED_AND_PREPARING:
        case STATE_STOPPED_AND_PREPARED:
            state_ = STATE_STOPPED;
            return kStatusOk;
        default:
            return kStatusNotAllowed;
    }
}

int32_t PlayerDriver::Rewind(long long ms)
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "Rewind(%p) (%lld ms) state_: %d", static_cast<void*>(this), ms,
                  int(state_));
    switch (state_) {
        case STATE_PREPARED:
        case STATE_RUNNING:
        case STATE_PAUSED:
        case STATE_STOPPED_AND_PREPARED: {
            rewinding_ = true;
            eos_ = false;
            NotifyStateLocked(4);
            int64_t us = int64_t(ms) * 1000;
            core_->RewindAsync(us, true);
            position_us_ = us;
            return kStatusOk;
        }
        default:
            return kStatusNotAllowed;
    }
}

int32_t PlayerDriver::Reset()
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "reset(%p) at state %d", static_cast<void*>(this), int(state_));
    switch (state_) {
        case STATE_IDLE:
            return kStatusOk;
        case STATE_UNPREPARED:
        case STATE_PREPARING:
        case STATE_PREPARED:
        case STATE_RUNNING:
        case STATE_PAUSED:
        case STATE_STOPPED:
        case STATE_STOPPED_AND_PREPARING:
        case STATE_STOPPED_AND_PREPARED:
            break;
        default:
            return kStatusNotAllowed;
    }
    State from = state_;
    state_ = STATE_RESET_IN_PROGRESS;
    if (from == STATE_PREPARING) {
        CHECK(async_prepare_);
        NotifyStateLocked(2);
    }
    if (from != STATE_STOPPED) NotifyStateLocked(5);
    core_->ResetAsync();
    while (state_ == STATE_RESET_IN_PROGRESS) cond_.Wait(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "reset(%p) at state %d", static_cast<void*>(this), int(state_));
    duration_us_ = -1;
    position_us_ = -1;
    return kStatusOk;
}

int32_t PlayerDriver::SetVolume(float left, float right)
{
    Mutex::Autolock l(lock_);
    return core_->SetVolume(left, right);
}

int32_t PlayerDriver::SetSpeed(float speed, float pitch)
{
    Mutex::Autolock l(lock_);
    return core_->SetSpeed(speed, pitch);
}

bool PlayerDriver::IsPlaying()
{
    return state_ == STATE_RUNNING && !eos_;
}

int32_t PlayerDriver::GetCurrentTime(long long* ms)
{
    Mutex::Autolock l(lock_);
    int64_t us;
    if (rewinding_ || (state_ == STATE_PAUSED && !eos_)) {
        us = position_us_;
    } else {
        lock_.Unlock();
        int64_t now = 0;
        int r = core_->GetCurrentTime(&now);
        lock_.Lock();
        if (r == 0) position_us_ = now;
        us = position_us_;
    }
    if (us < 0) us = 0;
    *ms = us_to_ms(us);
    return kStatusOk;
}

int32_t PlayerDriver::GetDuration(long long* ms)
{
    Mutex::Autolock l(lock_);
    if (duration_us_ < 0) return kStatusUnknownError;
    *ms = (duration_us_ + 500) / 1000;
    return kStatusOk;
}

void PlayerDriver::SetAudioRenderSink(const sptr<AudioRenderSink>& sink)
{
    core_->SetAudioRenderSink(sink);
    sink_ = sink;
}

void PlayerDriver::SetPlayerCallback(VNPlayerCallback* callback)
{
    if (callback_ == nullptr) callback_ = callback;
}

// ---- core side ----------------------------------------------------------------------------------

void PlayerDriver::NotifySetSourceCompleted(long status)
{
    Mutex::Autolock l(lock_);
    CHECK_EQ((int)state_, (int)STATE_SET_DATASOURCE_PENDING);
    last_result_ = int32_t(status);
    state_ = status == 0 ? STATE_UNPREPARED : STATE_IDLE;
    cond_.Broadcast();
}

void PlayerDriver::NotifyPrepareCompleted(long status)
{
    Mutex::Autolock l(lock_);
    if (state_ == STATE_PREPARING) {
        last_result_ = int32_t(status);
        if (status != 0) {
            state_ = STATE_UNPREPARED;
            cond_.Broadcast();
            if (async_prepare_) NotifyErrorLocked(0, int(status));
        } else {
            state_ = STATE_PREPARED;
            cond_.Broadcast();
            if (async_prepare_) NotifyStateLocked(2);
        }
        return;
    }
    CHECK(state_ == STATE_RESET_IN_PROGRESS || state_ == STATE_IDLE);
}

void PlayerDriver::NotifyResetComplete()
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "NotifyResetComplete(%p)", static_cast<void*>(this));
    vornaLogPrint(3, 0, LOG_TAG, "change state from %d to %d", int(state_), 0);
    CHECK_EQ((int)state_, (int)STATE_RESET_IN_PROGRESS);
    state_ = STATE_IDLE;
    cond_.Broadcast();
}

void PlayerDriver::NotifyRewindComplete()
{
    Mutex::Autolock l(lock_);
    rewinding_ = false;
    if (state_ == STATE_STOPPED_AND_PREPARING) {
        state_ = STATE_STOPPED_AND_PREPARED;
        cond_.Broadcast();
        if (async_prepare_) NotifyStateLocked(2);
    } else if (state_ != STATE_STOPPED) {
        NotifyStateLocked(7);
    }
}

void PlayerDriver::NotifyDuration(long long us)
{
    Mutex::Autolock l(lock_);
    duration_us_ = us;
}

void PlayerDriver::NotifyFlagsChanged(unsigned long flags)
{
    Mutex::Autolock l(lock_);
    flags_ = uint32_t(flags);
}

void PlayerDriver::NotifyStateChanged(int code)
{
    Mutex::Autolock l(lock_);
    vornaLogPrint(3, 0, LOG_TAG, "NotifyStateChanged (%p), (%d)", static_cast<void*>(this), code);
    if (code == 6 && state_ != STATE_RESET_IN_PROGRESS) {
        core_->Pause();
        state_ = STATE_PAUSED;
    }
    NotifyStateLocked(code);
}

void PlayerDriver::NotifyInfo(int what, int extra)
{
    Mutex::Autolock l(lock_);
    NotifyInfoLocked(what, extra);
}

void PlayerDriver::NotifyError(int what, int extra)
{
    Mutex::Autolock l(lock_);
    NotifyErrorLocked(what, extra);
}

}  // namespace vorna::media
