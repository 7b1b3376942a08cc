// Buffer agents: between a track's data and an output's mixer. The mixer asks an agent for the
// next buffer of frames and gives it back with the frames it used; an agent may take its frames
// from the agent behind it, so agents chain. One mixer thread uses a chain; no locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vorna::audio {

class TrackServerBufferAgent {
   public:
    struct Buffer {
        void* raw = nullptr;
        size_t frame_count = 0;  // on a request the frames wanted, on return those given
    };
    virtual ~TrackServerBufferAgent() = default;
    // 0 and a buffer of at most the frames wanted, or a non-zero status and an empty buffer.
    virtual int GetNextAvailBuffer(Buffer* buffer, long long pts) = 0;
    // The buffer given, with frame_count set to the frames used; the record is emptied.
    virtual void ReleaseHandledBuffer(Buffer* buffer) = 0;
};

// Forwards to the agent behind it (not owned).
class PassthruBufferAgent : public TrackServerBufferAgent {
   public:
    PassthruBufferAgent() = default;
    ~PassthruBufferAgent() override = default;
    int GetNextAvailBuffer(Buffer* buffer, long long pts) override;
    void ReleaseHandledBuffer(Buffer* buffer) override;
    virtual void Reset();
    virtual void SetBufferAgent(TrackServerBufferAgent* agent);

   protected:
    TrackServerBufferAgent* agent = nullptr;
};

// Copies frames into a buffer of its own (or converts them in place without one) through
// CopyFrames.
class CopyBufferAgent : public PassthruBufferAgent {
   public:
    CopyBufferAgent(unsigned int input_frame_size, unsigned int output_frame_size,
                    unsigned int local_frame_capacity);
    ~CopyBufferAgent() override;
    int GetNextAvailBuffer(Buffer* buffer, long long pts) override;
    void ReleaseHandledBuffer(Buffer* buffer) override;
    void Reset() override;
    virtual void CopyFrames(void* dst, const void* src, unsigned int frames) = 0;

   protected:
    size_t input_frame_size;
    size_t output_frame_size;
    Buffer source;
    size_t local_frame_capacity;
    void* local_buffer = nullptr;
    size_t consumed = 0;
};

// Converts the sample format while copying (audio_ring.h's memcpy_by_audio_format).
class ReformatBufferAgent : public CopyBufferAgent {
   public:
    ReformatBufferAgent(long channel_count, unsigned long input_format, unsigned long output_format,
                        unsigned int local_frame_capacity);
    ~ReformatBufferAgent() override = default;
    void CopyFrames(void* dst, const void* src, unsigned int frames) override;

   private:
    long channel_count;
    unsigned long input_format;
    unsigned long output_format;
};

struct AudioPlaybackRate {
    float speed;
    float pitch;
    int32_t stretch_mode;
    int32_t fallback_mode;
};

// Changes the playback speed (and pitch) with Sonic, or falls back to cutting, repeating or
// silencing where the rate is outside Sonic's ranges.
class TimestretchBufferAgent : public PassthruBufferAgent {
   public:
    TimestretchBufferAgent(long channel_count, unsigned long format, unsigned long sample_rate,
                           const AudioPlaybackRate& rate);
    ~TimestretchBufferAgent() override;
    int GetNextAvailBuffer(Buffer* buffer, long long pts) override;
    void ReleaseHandledBuffer(Buffer* buffer) override;
    void Reset() override;
    virtual int SetPlaybackRate(const AudioPlaybackRate& rate);
    virtual void ProcessFrames(void* dst, unsigned int* dst_frames, const void* src,
                               unsigned int* src_frames);

    // for tests: frames waiting, whether Sonic is used
    size_t LocalFrames() const { return local_frames; }
    bool UsesSonic() const { return use_sonic; }

   private:
    long channel_count;
    unsigned long format;
    unsigned long sample_rate;
    size_t frame_size;
    AudioPlaybackRate rate;
    Buffer source;
    size_t local_frame_capacity = 0;
    void* local_buffer = nullptr;
    size_t local_frames = 0;
    void* sonic = nullptr;
    bool fallback_logged = false;
    bool use_sonic = false;
};

}  // namespace vorna::audio
