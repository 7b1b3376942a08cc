#include "audio_files.h"

#include <math.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio_sim.h"
#include "peer.h"

namespace mediatest {

namespace {

uint32_t get16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t get32(const uint8_t* p)
{
    return get16(p) | get16(p + 2) << 16;
}
void put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

std::string TempPath(const std::string& name)
{
    static nettest::TempDir dir;
    return dir.path() + "/" + name;
}

bool read_wav(const std::string& path, Pcm* pcm, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = path + ": no WAV file";
        return false;
    }
    size_t at = 12;
    uint32_t bits = 0;
    while (at + 8 <= b.size()) {
        uint32_t len = get32(&b[at + 4]);
        if (memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
            pcm->channels = get16(&b[at + 10]);
            pcm->rate = get32(&b[at + 12]);
            bits = get16(&b[at + 22]);
        } else if (memcmp(&b[at], "data", 4) == 0) {
            if (bits != 16 || pcm->channels == 0) {
                *error = path + ": not 16-bit PCM";
                return false;
            }
            size_t n = std::min<size_t>(len, b.size() - at - 8) / 2;
            pcm->samples.resize(n);
            memcpy(pcm->samples.data(), &b[at + 8], n * 2);
            return true;
        }
        at += 8 + len + (len & 1);
    }
    *error = path + ": no data chunk";
    return false;
}

bool write_wav(const std::string& path, const Pcm& pcm)
{
    std::string h = "RIFF";
    uint32_t bytes = uint32_t(pcm.samples.size() * 2);
    put32(h, 36 + bytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, pcm.channels);
    put32(h, pcm.rate);
    put32(h, pcm.rate * pcm.channels * 2);
    put16(h, pcm.channels * 2);
    put16(h, 16);
    h += "data";
    put32(h, bytes);
    std::ofstream f(path, std::ios::binary);
    f.write(h.data(), std::streamsize(h.size()));
    f.write(reinterpret_cast<const char*>(pcm.samples.data()), std::streamsize(bytes));
    return bool(f);
}

bool sox(const std::vector<std::string>& args, std::string* out, std::string* error)
{
    // sox writes its reports on standard error
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", MEDIA_SOX};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    int st = nettest::run_program(argv, &text, 60000);
    if (out) *out = text;
    if (st != 0) {
        *error = std::string(MEDIA_SOX) + " failed (status " + std::to_string(st) + "): " + text;
        return false;
    }
    return true;
}

std::string sox_make(const std::string& file, uint32_t rate, uint32_t channels, double seconds,
                     const std::vector<std::string>& synth, std::string* error)
{
    std::vector<std::string> args{
        "-n", "-r",    std::to_string(rate),   "-c", std::to_string(channels), "-b", "16",
        file, "synth", std::to_string(seconds)};
    args.insert(args.end(), synth.begin(), synth.end());
    return sox(args, nullptr, error) ? file : "";
}

double sox_stat(const std::string& file, const std::string& field, std::string* error)
{
    std::string out;
    if (!sox({file, "-n", "remix", "1", "stat"}, &out, error)) return NAN;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) != 0) continue;
        size_t colon = line.find(':');
        if (colon != std::string::npos) return atof(line.c_str() + colon + 1);
    }
    *error = "no \"" + field + "\" in sox stat: " + out;
    return NAN;
}

std::vector<double> channel_of(const Pcm& pcm, uint32_t channel)
{
    std::vector<double> v(pcm.frames());
    for (size_t i = 0; i < v.size(); i++) v[i] = pcm.samples[i * pcm.channels + channel] / 32768.0;
    return v;
}

double aligned_snr_db(const std::vector<double>& ref, const std::vector<double>& test, int max_lag,
                      size_t skip, int* lag)
{
    auto window = [&](int l, double* sig, double* err, double* corr) {
        *sig = *err = *corr = 0;
        for (size_t i = skip; i + skip < ref.size(); i++) {
            long j = long(i) + l;
            double t = (j >= 0 && size_t(j) < test.size()) ? test[size_t(j)] : 0.0;
            *sig += ref[i] * ref[i];
            *err += (ref[i] - t) * (ref[i] - t);
            *corr += ref[i] * t;
        }
    };
    int best = 0;
    double best_corr = -1e300;
    for (int l = -max_lag; l <= max_lag; l++) {
        double s, e, c;
        window(l, &s, &e, &c);
        if (c > best_corr) {
            best_corr = c;
            best = l;
        }
    }
    double s, e, c;
    window(best, &s, &e, &c);
    if (lag) *lag = best;
    if (e <= 0) return 300.0;
    return 10.0 * log10(s / e);
}

void AudioTest::SetUp()
{
    MediaTest::SetUp();
    audio_sim::reset();
}

void AudioTest::TearDown()
{
    EXPECT_EQ(audio_sim::adapters_loaded(), 0) << "adapters left loaded";
    EXPECT_EQ(audio_sim::renders_open(), 0) << "renders left open";
    audio_sim::reset();
    MediaTest::TearDown();
}

}  // namespace mediatest
