// Audio files of the audio path's tests: WAV files read and written here, made and measured by
// sox (a missing sox fails the test that calls it, with its name in the error).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "media_sim.h"
#include "media_test.h"

namespace mediatest {

struct Pcm {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A file name in the test process's own temporary folder.
std::string TempPath(const std::string& name);

bool read_wav(const std::string& path, Pcm* pcm, std::string* error);
bool write_wav(const std::string& path, const Pcm& pcm);

// sox with these arguments; its output (standard output and error) in out.
bool sox(const std::vector<std::string>& args, std::string* out, std::string* error);
// A 16-bit WAV made by sox: "-n -r rate -c channels -b 16 file synth seconds" + synth.
std::string sox_make(const std::string& file, uint32_t rate, uint32_t channels, double seconds,
                     const std::vector<std::string>& synth, std::string* error);
// A field of "sox file -n remix 1 stat" (its first channel): "Rough   frequency",
// "RMS     amplitude", "Length (seconds)"; NaN when missing.
double sox_stat(const std::string& file, const std::string& field, std::string* error);

// One channel of a PCM as doubles in -1..1.
std::vector<double> channel_of(const Pcm& pcm, uint32_t channel);
// The SNR in dB of test against ref after the lag (test[i + lag] ~ ref[i], |lag| <= max_lag)
// that best aligns them by cross-correlation; the first and last skip samples of ref do not
// count.
double aligned_snr_db(const std::vector<double>& ref, const std::vector<double>& test, int max_lag,
                      size_t skip, int* lag);

// The audio path's fixture: the audio block's stand-in reset, nothing of it left open.
class AudioTest : public MediaTest {
   protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace mediatest
