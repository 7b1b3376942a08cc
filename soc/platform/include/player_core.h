// The player core and the audio output as the player driver uses them: the core demuxes,
// decodes and plays on the driver's message looper and answers every asynchronous request with
// the matching notification of the driver.
//
// On Linux soc/platform/media_player.cpp stands in for both: a core that answers every request
// from the looper's task, as its script (media_player_sim.h) says.
#pragma once

#include <stdint.h>

#include "vorna_base.h"

namespace vorna::media {

class PlayerDriver;

class AudioRenderSink : public virtual RefPtr {
   public:
    virtual const char* Name() const = 0;
};

// The default audio output of playback.
class AudioOutput : public AudioRenderSink {
   public:
    AudioOutput();
    ~AudioOutput() override;
    const char* Name() const override { return "AudioOutput"; }
};

class PlayerCore : public MessageHandler {
   public:
    PlayerCore();
    ~PlayerCore() override;
    int Init(PlayerDriver* driver);
    int SetSourceAsync(const char* url);
    int PrepareAsync();
    int Start();
    int Pause();
    int ResetAsync();
    int RewindAsync(int64_t us, bool precise);
    // 0 and the position in microseconds, or a negative status
    int GetCurrentTime(int64_t* us);
    int SetVolume(float left, float right);
    int SetSpeed(float speed, float pitch);
    int SetAudioRenderSink(const sptr<AudioRenderSink>& sink);

   protected:
    void OnMessageReceived(const sptr<Message>& msg) override;

   private:
    PlayerDriver* driver_ = nullptr;
};

}  // namespace vorna::media
