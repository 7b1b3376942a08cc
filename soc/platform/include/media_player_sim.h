// Controls of the player core's stand-in (player_core.h), for tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vorna::media {
class PlayerDriver;
}

namespace media_sim {

// How the core answers. Every asynchronous request is answered from the looper's task.
struct CoreScript {
    int set_source_status = 0;   // NotifySetSourceCompleted (status)
    int prepare_status = 0;      // NotifyPrepareCompleted (status)
    bool answer_prepare = true;  // false: a prepare stays pending until the test answers it
    int64_t duration_us = -1;    // reported by NotifyDuration before a successful prepare ends
    int time_status = 0;         // GetCurrentTime's result
    int64_t time_us = 0;         // GetCurrentTime's position
    bool answer_rewind = true;   // NotifyRewindComplete after RewindAsync
};
void core_script(const CoreScript& script);
CoreScript core_script();

// The requests the cores got, in order ("SetSourceAsync(url)", "PrepareAsync", "Start",
// "Pause", "ResetAsync", "RewindAsync(us)", "GetCurrentTime", "SetVolume", "SetSpeed",
// "SetAudioRenderSink(name)", "Init").
std::vector<std::string> core_calls();
void core_clear();

// A notification of the last core made, sent to its driver from the looper's task.
enum class Notify {
    SetSourceCompleted,
    PrepareCompleted,
    ResetComplete,
    RewindComplete,
    Duration,
    FlagsChanged,
    StateChanged,
    Info,
    Error,
};
bool core_notify(Notify what, int64_t a = 0, int64_t b = 0);
// Waits (bounded) until the last core's looper has delivered everything posted so far.
bool core_drain();

}  // namespace media_sim
