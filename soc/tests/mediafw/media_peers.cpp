// Peers of the media framework's tests.

#include "media_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace mediatest {

namespace {

int host_listener(uint16_t* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

bool run(const std::vector<std::string>& argv, std::string* out, std::string* error,
         int timeout_ms = 30000)
{
    std::string text;
    int st = nettest::run_program(argv, &text, timeout_ms);
    if (out) *out = text;
    if (st != 0) {
        if (error) *error = argv[0] + " failed (status " + std::to_string(st) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool Lighttpd::start(const std::string& dir, const std::string& www, const std::string& tls_pem)
{
    int fd = host_listener(&port_);
    std::string conf = "server.document-root = \"" + www + "\"\n" +
                       "server.bind = \"127.0.0.1\"\n" + "server.port = " + std::to_string(port_) +
                       "\n" + "server.systemd-socket-activation = \"enable\"\n" +
                       "server.errorlog = \"" + dir + "/error.log\"\n";
    if (!tls_pem.empty())
        conf += "server.modules += (\"mod_openssl\")\nssl.engine = \"enable\"\nssl.pemfile = \"" +
                tls_pem + "\"\n";
    std::string conf_file = dir + "/lighttpd" + std::to_string(port_) + ".conf";
    nettest::write_file(conf_file, conf);
    nettest::PeerOptions o;
    o.argv = {MEDIA_LIGHTTPD, "-D", "-f", conf_file};
    o.listen_fd = fd;
    bool ok = peer_.start(o);
    ::close(fd);
    if (!ok) error_ = std::string("lighttpd (") + MEDIA_LIGHTTPD + "): " + peer_.error();
    return ok;
}

bool ScriptServer::start(const std::string& dir, const std::string& script_json)
{
    static int n = 0;
    std::string file = dir + "/script" + std::to_string(n++) + ".json";
    nettest::write_file(file, script_json);
    nettest::PeerOptions o;
    o.argv = {nettest::python(), nettest::script("http_script_server.py"), file};
    if (!peer_.start(o)) {
        error_ = "python3 http_script_server.py: " + peer_.error();
        return false;
    }
    std::string line;
    if (!peer_.read_until("PORT ", line, 10000)) {
        error_ = "the scripted server did not start";
        return false;
    }
    port_ = uint16_t(std::stoi(line.substr(5)));
    return true;
}

std::vector<long> ScriptServer::requests(size_t n, int timeout_ms)
{
    std::string line;
    while (requests_.size() < n && peer_.read_until("REQ ", line, timeout_ms)) {
        std::istringstream in(line.substr(4));
        long i, start;
        in >> i >> start;
        requests_.push_back(start);
    }
    return requests_;
}

std::string make_wav(const std::string& dir, double seconds, std::string* error)
{
    std::string file = dir + "/tone.wav";
    if (!run({MEDIA_SOX, "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
              std::to_string(seconds), "sine", "440", "sine", "660"},
             nullptr, error))
        return "";
    return file;
}

std::string make_mp3(const std::string& dir, double seconds, std::string* error)
{
    std::string file = dir + "/tone.mp3";
    if (!run({MEDIA_SOX, "-n", "-r", "44100", "-c", "2", "-C", "128", file, "synth",
              std::to_string(seconds), "sine", "440", "sine", "550"},
             nullptr, error))
        return "";
    return file;
}

std::string make_aac(const std::string& dir, double seconds, std::string* error)
{
    std::string file = dir + "/tone.aac";
    if (!run({MEDIA_FFMPEG, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
              "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", "-y", file},
             nullptr, error))
        return "";
    return file;
}

bool curl_get(const std::string& url, const std::string& range, const std::string& ca_file,
              std::string* body, std::string* error)
{
    std::vector<std::string> argv{MEDIA_CURL, "-s", "-f", "--max-time", "30"};
    if (!range.empty()) argv.insert(argv.end(), {"-r", range});
    if (!ca_file.empty()) argv.insert(argv.end(), {"--cacert", ca_file});
    argv.push_back(url);
    return run(argv, body, error);
}

std::string ffprobe_summary(const std::string& file, std::string* error)
{
    std::string out;
    if (!run({MEDIA_FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
              "stream=codec_name,sample_rate,channels:format=duration", "-of",
              "default=noprint_wrappers=1", file},
             &out, error))
        return "";
    std::istringstream in(out);
    std::string line, codec, rate, channels, duration;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "codec_name") codec = v;
        if (k == "sample_rate") rate = v;
        if (k == "channels") channels = v;
        if (k == "duration") duration = v;
    }
    return "codec=" + codec + " rate=" + rate + " channels=" + channels + " duration=" + duration;
}

}  // namespace mediatest
