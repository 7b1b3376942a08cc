// Controls of the audio block's host stand-in (media_audio_soc.cpp), for tests. They do not
// exist on the chip.
//
// - Calls: every SoC driver call of the stream driver is recorded as text, "CODEC_Init(5,0,1,9)",
//   "AUDIO_SP_TXGDMA_Restart(0,1,3200)" (index, channel, length), ...
// - GDMA: one engine with a virtual clock. A transfer of a period completes one period time
//   (period frames / rate) after it started; the engine completes the transfers in the order of
//   their ends, at once in real time, and calls the completion handler with the interrupts
//   masked (taskENTER_CRITICAL), as the interrupt would. TX periods are appended to a WAV sink,
//   RX periods come from a WAV source (silence past its end, or without one).
// - Hold: while held, nothing completes, so that a test sees a transfer in flight.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace audio_sim {

// Forgets the calls, the sink, the source, the hold and the codec's registers; the clock goes
// back to 0. Only with no stream open.
void reset();
std::vector<std::string> calls();
// Recorded calls that start with prefix.
size_t count(const std::string& prefix);

// The TX periods from now on go to a WAV file (16-bit, with the channels and rate the codec was
// set up with); tx_sink_close finishes it.
void tx_sink(const std::string& path);
void tx_sink_close();
// The RX periods come from this WAV file (16-bit PCM), its frames widened or narrowed to
// hw_channels (the added channels silent). false when the file is no such WAV.
bool rx_source(const std::string& path, int hw_channels);
// Bytes the RX side has taken from the source so far.
uint64_t rx_source_used();

void gdma_hold(bool hold);
// Transfers started and not yet completed.
int gdma_in_flight();
// Tasks waiting on a semaphore now.
int sema_waiters();
// The virtual clock in microseconds (the end of the last completed transfer).
uint64_t clock_us();
// The data cache of the core on or off (off at reset).
void dcache(bool on);

}  // namespace audio_sim

// ---- the hardware manager (audio_hw_manager.h) ----------------------------------------------

#include "audio_hw.h"

namespace audio_sim {

struct Adapter {
    std::string name;
    std::vector<AudioHwPort> ports;
    bool load_fails = false;
};
// What the manager offers from now on; at reset one adapter "primary" with an OUT port (id 0,
// "speaker") and an IN port (id 1, "mic").
void manager_offer(const std::vector<Adapter>& adapters);
// GetAudioHwManagerFuncs gives null while missing.
void manager_missing(bool missing);
// Adapters loaded and not unloaded; renders and captures open.
int adapters_loaded();
int renders_open();
// The captures created from now on fail GetCapturePosition (−38) while set.
void capture_position_fails(bool fails);
// Frames per period and periods of the render's TX stream (256 and 4 at reset).
void render_periods(uint32_t period_size, uint32_t period_count);

}  // namespace audio_sim
