// Buffer agents: pass-through, copy, reformat and time-stretch (Sonic, with the fallbacks).

#include <string.h>

#include "audio_hw.h"
#include "audio_ring.h"
#include "buffer_agents.h"
#include "sonic.h"
#include "vorna_base.h"

#define LOG_TAG "BufferAgents"
#define LOG_UNIT "mediafw_bufferagents"
#define BLOG(level, ...) vornaLogPrint(level, 0, LOG_TAG, __VA_ARGS__)

namespace vorna::audio {

// ---- pass-through -------------------------------------------------------------------------

int PassthruBufferAgent::GetNextAvailBuffer(Buffer* buffer, long long pts)
{
    if (agent == nullptr) {
        buffer->raw = nullptr;
        buffer->frame_count = 0;
        return -19;
    }
    return agent->GetNextAvailBuffer(buffer, pts);
}

void PassthruBufferAgent::ReleaseHandledBuffer(Buffer* buffer)
{
    if (agent != nullptr) agent->ReleaseHandledBuffer(buffer);
    buffer->raw = nullptr;
    buffer->frame_count = 0;
}

void PassthruBufferAgent::Reset() {}

void PassthruBufferAgent::SetBufferAgent(TrackServerBufferAgent* a)
{
    agent = a;
}

// ---- copy ---------------------------------------------------------------------------------

CopyBufferAgent::CopyBufferAgent(unsigned int input_frame_size_, unsigned int output_frame_size_,
                                 unsigned int local_frame_capacity_)
    : input_frame_size(input_frame_size_),
      output_frame_size(output_frame_size_),
      local_frame_capacity(local_frame_capacity_)
{
    if (input_frame_size < output_frame_size && local_frame_capacity == 0)
        BLOG(6, "Requires local buffer if input_frame_size(%zu) < output_frame_size(%zu)",
             input_frame_size, output_frame_size);
    if (local_frame_capacity > 0) {
        local_buffer = OsalMemAlloc(output_frame_size * local_frame_capacity, LOG_TAG, __LINE__);
        if (local_buffer == nullptr) {
            BLOG(6, "CopyBufferAgent alloc buffer memory failed");
            local_frame_capacity = 0;
        }
    }
}

CopyBufferAgent::~CopyBufferAgent()
{
    CopyBufferAgent::Reset();
    OsalMemFree(local_buffer);
}

int CopyBufferAgent::GetNextAvailBuffer(Buffer* buffer, long long pts)
{
    if (local_buffer == nullptr) {
        // in place only where the output frame is not wider: past the source's frames it would
        // write beyond the buffer it was given
        if (input_frame_size < output_frame_size) {
            buffer->raw = nullptr;
            buffer->frame_count = 0;
            return -22;
        }
        int r = PassthruBufferAgent::GetNextAvailBuffer(buffer, pts);
        if (r == 0 && buffer->frame_count > 0)
            CopyFrames(buffer->raw, buffer->raw, unsigned(buffer->frame_count));
        return r;
    }
    if (source.raw == nullptr || source.frame_count == 0) {
        source.raw = nullptr;
        source.frame_count = buffer->frame_count;
        int r = PassthruBufferAgent::GetNextAvailBuffer(&source, pts);
        if (r != 0 || source.raw == nullptr || source.frame_count == 0) {
            source.raw = nullptr;
            source.frame_count = 0;
            buffer->raw = nullptr;
            buffer->frame_count = 0;
            return r != 0 ? r : -61;
        }
        consumed = 0;
    }
    size_t n = source.frame_count - consumed;
    if (n > local_frame_capacity) n = local_frame_capacity;
    if (n > buffer->frame_count) n = buffer->frame_count;
    buffer->raw = local_buffer;
    buffer->frame_count = n;
    CopyFrames(local_buffer, static_cast<uint8_t*>(source.raw) + input_frame_size * consumed,
               unsigned(n));
    return 0;
}

void CopyBufferAgent::ReleaseHandledBuffer(Buffer* buffer)
{
    if (local_buffer == nullptr) {
        PassthruBufferAgent::ReleaseHandledBuffer(buffer);
        return;
    }
    consumed += buffer->frame_count;
    if (consumed != 0 && consumed >= source.frame_count && source.raw != nullptr) {
        source.frame_count = consumed;
        PassthruBufferAgent::ReleaseHandledBuffer(&source);
        source.raw = nullptr;
        source.frame_count = 0;
        consumed = 0;
    }
    buffer->raw = nullptr;
    buffer->frame_count = 0;
}

void CopyBufferAgent::Reset()
{
    if (source.raw != nullptr) {
        source.frame_count = consumed;
        PassthruBufferAgent::ReleaseHandledBuffer(&source);
    }
    source.raw = nullptr;
    source.frame_count = 0;
    consumed = 0;
}

// ---- reformat -----------------------------------------------------------------------------

ReformatBufferAgent::ReformatBufferAgent(long channel_count_, unsigned long input_format_,
                                         unsigned long output_format_,
                                         unsigned int local_frame_capacity_)
    : CopyBufferAgent(
          unsigned(channel_count_ * long(audio_bytes_per_sample(uint32_t(input_format_)))),
          unsigned(channel_count_ * long(audio_bytes_per_sample(uint32_t(output_format_)))),
          local_frame_capacity_),
      channel_count(channel_count_),
      input_format(input_format_),
      output_format(output_format_)
{
}

void ReformatBufferAgent::CopyFrames(void* dst, const void* src, unsigned int frames)
{
    memcpy_by_audio_format(dst, uint32_t(output_format), src, uint32_t(input_format),
                           size_t(frames) * size_t(channel_count));
}

// ---- time stretch -------------------------------------------------------------------------

TimestretchBufferAgent::TimestretchBufferAgent(long channel_count_, unsigned long format_,
                                               unsigned long sample_rate_,
                                               const AudioPlaybackRate& rate_)
    : channel_count(channel_count_),
      format(format_),
      sample_rate(sample_rate_),
      frame_size(size_t(channel_count_) * audio_bytes_per_sample(uint32_t(format_))),
      rate(rate_)
{
    sonic = sonicCreateStream(int(sample_rate), int(channel_count));
    if (sonic == nullptr) BLOG(6, "TimestretchBufferAgent can't allocate Sonic stream");
    SetPlaybackRate(rate_);
}

TimestretchBufferAgent::~TimestretchBufferAgent()
{
    if (sonic != nullptr) sonicDestroyStream(static_cast<sonicStream>(sonic));
    if (source.raw != nullptr && agent != nullptr) {
        source.frame_count = 0;
        agent->ReleaseHandledBuffer(&source);
    }
    OsalMemFree(local_buffer);
}

int TimestretchBufferAgent::SetPlaybackRate(const AudioPlaybackRate& r)
{
    rate = r;
    fallback_logged = false;
    if (sonic != nullptr) {
        sonicSetSpeed(static_cast<sonicStream>(sonic), r.speed);
        sonicSetPitch(static_cast<sonicStream>(sonic), r.pitch);
    }
    bool pitch_ok = r.pitch >= 0.25f && r.pitch <= 4.0f;
    if (r.fallback_mode == 2 && (r.stretch_mode == 0 || r.stretch_mode == 1))
        use_sonic = r.speed >= 0.1f && r.speed <= 6.0f && pitch_ok;
    else
        use_sonic = r.speed >= 0.01f && r.speed <= 20.0f && pitch_ok;
    // without a stream there is nothing to stretch with
    if (sonic == nullptr) use_sonic = false;
    return 0;
}

int TimestretchBufferAgent::GetNextAvailBuffer(Buffer* buffer, long long pts)
{
    size_t want = buffer->frame_count;
    if (local_frames >= want) {
        buffer->raw = local_buffer;
        return 0;
    }
    if (want > local_frame_capacity) {
        void* grown = OsalMemAlloc(want * frame_size, LOG_TAG, __LINE__);
        if (grown != nullptr) {
            if (local_frames > 0) memcpy(grown, local_buffer, local_frames * frame_size);
            OsalMemFree(local_buffer);
            local_buffer = grown;
            local_frame_capacity = want;
        }
    }
    size_t wanted = want - local_frames;
    for (;;) {
        source.raw = nullptr;
        source.frame_count =
            rate.speed == 1.0f ? wanted : size_t(unsigned(rate.speed * float(wanted) + 1.0f));
        int r = agent != nullptr ? agent->GetNextAvailBuffer(&source, pts) : -19;
        if (r != 0 || source.raw == nullptr || source.frame_count == 0) {
            source.raw = nullptr;
            source.frame_count = 0;
            if (local_frames > 0) {
                buffer->raw = local_buffer;
                buffer->frame_count = local_frames;
                return 0;
            }
            buffer->raw = nullptr;
            buffer->frame_count = 0;
            return r != 0 ? r : -61;
        }
        size_t room = local_frame_capacity - local_frames;
        unsigned out = unsigned(room < wanted ? room : wanted);
        unsigned in = unsigned(source.frame_count);
        ProcessFrames(static_cast<uint8_t*>(local_buffer) + local_frames * frame_size, &out,
                      source.raw, &in);
        source.frame_count = in;
        agent->ReleaseHandledBuffer(&source);
        source.raw = nullptr;
        source.frame_count = 0;
        if (out == 0) continue;
        local_frames += out;
        buffer->raw = local_buffer;
        buffer->frame_count = local_frames;
        return 0;
    }
}

void TimestretchBufferAgent::ReleaseHandledBuffer(Buffer* buffer)
{
    size_t used = buffer->frame_count;
    if (used < local_frames) {
        memmove(local_buffer, static_cast<uint8_t*>(local_buffer) + used * frame_size,
                (local_frames - used) * frame_size);
        local_frames -= used;
    } else if (used == local_frames) {
        local_frames = 0;
    }
    buffer->raw = nullptr;
    buffer->frame_count = 0;
}

void TimestretchBufferAgent::Reset()
{
    local_frames = 0;
}

void TimestretchBufferAgent::ProcessFrames(void* dst, unsigned int* dst_frames, const void* src,
                                           unsigned int* src_frames)
{
    unsigned target = unsigned(float(*dst_frames) * rate.speed);
    if (target <= *src_frames) {
        if (*src_frames > target + 1) *src_frames = target + 1;
    } else {
        *dst_frames = unsigned(float(*src_frames) / rate.speed);
    }
    if (use_sonic) {
        auto* s = static_cast<sonicStream>(sonic);
        if (format == AUDIO_HW_FORMAT_PCM_16_BIT) {
            if (sonicWriteShortToStream(s, static_cast<short*>(const_cast<void*>(src)),
                                        int(*src_frames)) != 1) {
                BLOG(6, "sonicWriteShortToStream cannot realloc");
                *src_frames = 0;
            }
            *dst_frames =
                unsigned(sonicReadShortFromStream(s, static_cast<short*>(dst), int(*dst_frames)));
        } else if (format == AUDIO_HW_FORMAT_PCM_FLOAT) {
            if (sonicWriteFloatToStream(s, static_cast<float*>(const_cast<void*>(src)),
                                        int(*src_frames)) != 1) {
                BLOG(6, "sonicWriteFloatToStream cannot realloc");
                *src_frames = 0;
            }
            *dst_frames =
                unsigned(sonicReadFloatFromStream(s, static_cast<float*>(dst), int(*dst_frames)));
        } else {
            BLOG(6, "invalid format %#lx for TimestretchBufferAgent", format);
        }
        return;
    }
    if (*dst_frames == 0) return;
    switch (rate.fallback_mode) {
        case -1:
            if (*dst_frames <= *src_frames) {
                memcpy(dst, src, *dst_frames * frame_size);
            } else if (*src_frames > 0) {
                size_t done = 0;
                while (done < *dst_frames) {
                    size_t n = *dst_frames - done;
                    if (n > *src_frames) n = *src_frames;
                    memcpy(static_cast<uint8_t*>(dst) + done * frame_size, src, n * frame_size);
                    done += n;
                }
            }
            break;
        case 0:
        case 1:
            memset(dst, 0, *dst_frames * frame_size);
            break;
        default:
            if (!fallback_logged) {
                BLOG(6, "invalid parameters in TimestretchBufferAgent fallbackMode:%ld",
                     long(rate.fallback_mode));
                fallback_logged = true;
            }
            break;
    }
}

}  // namespace vorna::audio
