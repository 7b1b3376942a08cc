// Peers of the media framework's tests: lighttpd on a handed-over loopback socket (plain or
// with mod_openssl), the scripted HTTP server, audio files made by sox and ffmpeg, curl's
// download of a URL and ffprobe's reading of a file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "peer.h"

namespace mediatest {

// lighttpd serving the folder www, on a free port of 127.0.0.1; with a PEM file (certificate
// and key) over TLS.
class Lighttpd {
   public:
    bool start(const std::string& dir, const std::string& www, const std::string& tls_pem = "");
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

   private:
    nettest::Peer peer_;
    uint16_t port_ = 0;
    std::string error_;
};

// http_script_server.py with a script of answers (JSON text).
class ScriptServer {
   public:
    bool start(const std::string& dir, const std::string& script_json);
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }
    // The range starts of the requests seen so far (−1 for none), waiting up to timeout_ms
    // for at least n of them.
    std::vector<long> requests(size_t n, int timeout_ms);

   private:
    nettest::Peer peer_;
    uint16_t port_ = 0;
    std::string error_;
    std::vector<long> requests_;
};

// The body byte k of the scripted server's answers.
inline uint8_t script_byte(uint32_t k)
{
    return uint8_t((k * 31u + (k >> 9)) & 0xFF);
}

// Audio files: a WAV made by sox (its size set by seconds), an MP3 made by sox (libsox-fmt-mp3)
// and an AAC stream in ADTS made by ffmpeg. "" and the reason in error when the tool fails.
std::string make_wav(const std::string& dir, double seconds, std::string* error);
std::string make_mp3(const std::string& dir, double seconds, std::string* error);
std::string make_aac(const std::string& dir, double seconds, std::string* error);

// curl's download of url (with -r range when given; the test CA for https): the bytes, or
// false with the reason.
bool curl_get(const std::string& url, const std::string& range, const std::string& ca_file,
              std::string* body, std::string* error);

// What ffprobe reads of a file: codec, sample rate, channels and duration of its first audio
// stream ("codec=mp3 rate=44100 channels=2 duration=3.000000"), or "" on failure.
std::string ffprobe_summary(const std::string& file, std::string* error);

}  // namespace mediatest
