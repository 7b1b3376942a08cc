// The state machine between the application's player and the asynchronous player core: the
// application's synchronous calls become the core's requests, each checked against the state,
// and the core's events reach the application through its callback record, always with the
// driver's lock released.
#pragma once

#include <stdint.h>

#include "media_status.h"
#include "player_core.h"
#include "vorna_base.h"

namespace vorna::media {

struct VNPlayer;

struct VNPlayerCallback {
    void (*on_state_changed)(VNPlayerCallback* callback, VNPlayer* player, int code);
    void (*on_info)(VNPlayerCallback* callback, VNPlayer* player, int what, int extra);
    void (*on_error)(VNPlayerCallback* callback, VNPlayer* player, int what, int extra);
};

class PlayerDriver {
   public:
    enum State : uint8_t {
        STATE_IDLE = 0,
        STATE_SET_DATASOURCE_PENDING = 1,
        STATE_UNPREPARED = 2,
        STATE_PREPARING = 3,
        STATE_PREPARED = 4,
        STATE_RUNNING = 5,
        STATE_PAUSED = 6,
        STATE_RESET_IN_PROGRESS = 7,
        STATE_STOPPED = 8,
        STATE_STOPPED_AND_PREPARING = 9,
        STATE_STOPPED_AND_PREPARED = 10,
    };

    explicit PlayerDriver(VNPlayer* player);
    virtual ~PlayerDriver();

    // application side
    int32_t SetSource(const char* url);
    int32_t PrepareAsync();
    int32_t Prepare();
    int32_t Start();
    int32_t Pause();
    int32_t Stop();
    int32_t Rewind(long long ms);
    int32_t Reset();
    int32_t SetVolume(float left, float right);
    int32_t SetSpeed(float speed, float pitch);
    bool IsPlaying();
    int32_t GetCurrentTime(long long* ms);
    int32_t GetDuration(long long* ms);
    void SetAudioRenderSink(const sptr<AudioRenderSink>& sink);
    void SetPlayerCallback(VNPlayerCallback* callback);
    static const char* GetStateStr(State state);

    // core side
    void NotifySetSourceCompleted(long status);
    void NotifyPrepareCompleted(long status);
    void NotifyResetComplete();
    void NotifyRewindComplete();
    void NotifyDuration(long long us);
    void NotifyFlagsChanged(unsigned long flags);
    void NotifyStateChanged(int code);
    void NotifyInfo(int what, int extra);
    void NotifyError(int what, int extra);

    // for tests
    State state();
    const sptr<AudioRenderSink>& sink() const { return sink_; }

   private:
    // Callbacks into the application, made with lock_ released (held on entry and return).
    void NotifyStateLocked(int code);
    void NotifyInfoLocked(int what, int extra);
    void NotifyErrorLocked(int what, int extra);
    int32_t PrepareSyncLocked();
    int32_t PrepareAfterStopLocked();

    Mutex lock_;
    Condition cond_;
    State state_ = STATE_IDLE;
    bool async_prepare_ = false;
    int32_t last_result_ = INT32_MIN;
    int64_t duration_us_ = -1;
    int64_t position_us_ = -1;
    bool rewinding_ = false;
    sptr<MessageLooper> looper_;
    sptr<PlayerCore> core_;
    uint32_t flags_ = 0;
    sptr<AudioRenderSink> sink_;
    VNPlayer* player_;
    VNPlayerCallback* callback_ = nullptr;
    bool eos_ = false;
};

}  // namespace vorna::media
