// The independent BLE host's process (see blepeer.h).
#include "blepeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace blepeer {

namespace {

#ifndef ZOR_NODE
#define ZOR_NODE ""
#endif
#ifndef ZOR_BLE_PEER_DIR
#define ZOR_BLE_PEER_DIR ""
#endif

const char* const kMissing =
    "independent BLE host missing: run scripts/setup (node, npm ci in soc/tests/peer)";

std::string& node_path()
{
    static std::string p = ZOR_NODE;
    return p;
}

std::string& peer_dir()
{
    static std::string d = ZOR_BLE_PEER_DIR;
    return d;
}

}  // namespace

void Peer::locate(const std::string& node, const std::string& dir)
{
    node_path() = node.empty() ? ZOR_NODE : node;
    peer_dir() = dir.empty() ? ZOR_BLE_PEER_DIR : dir;
}

std::string Peer::missing()
{
    if (node_path().empty() || ::access(node_path().c_str(), X_OK) != 0) return kMissing;
    std::ifstream f(peer_dir() + "/node_modules/ble-host/package.json");
    std::stringstream s;
    s << f.rdbuf();
    if (s.str().find("\"version\": \"1.0.3\"") == std::string::npos) return kMissing;
    return "";
}

Peer::~Peer()
{
    stop();
}

bool Peer::start(const std::string& socket_path)
{
    why_ = missing();
    if (!why_.empty()) return false;
    const std::string script = peer_dir() + "/blepeer.js";
    return spawn(node_path().c_str(), script.c_str(), socket_path.c_str());
}

bool Peer::start_keeping(const std::string& socket_path, const std::string& bond_folder)
{
    why_ = missing();
    if (!why_.empty()) return false;
    const std::string script = peer_dir() + "/blepeer.js";
    return spawn3(node_path().c_str(), script.c_str(), socket_path.c_str(), bond_folder.c_str());
}

bool Peer::start_program(const std::string& program, const std::string& socket_path)
{
    if (::access(program.c_str(), X_OK) != 0) {
        why_ = "second peer missing: " + program;
        return false;
    }
    return spawn(program.c_str(), socket_path.c_str(), nullptr);
}

bool Peer::spawn(const char* program, const char* arg1, const char* arg2)
{
    return spawn3(program, arg1, arg2, nullptr);
}

bool Peer::spawn3(const char* program, const char* arg1, const char* arg2, const char* arg3)
{
    // a new run hears only its own lines
    lines_.clear();
    taken_.clear();
    buf_.clear();
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
        why_ = "pipe failed";
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execl(program, program, arg1, arg2, arg3, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
}

bool Peer::command(const std::string& json)
{
    const std::string line = json + "\n";
    return in_ >= 0 && ::write(in_, line.data(), line.size()) == ssize_t(line.size());
}

std::string Peer::wait(const std::string& name, const std::function<bool()>& pump,
                       std::chrono::milliseconds bound)
{
    const std::string want = "\"event\":\"" + name + "\"";
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // the first event of that name not yet waited for, whatever came between
        for (size_t i = 0; i < lines_.size(); ++i)
            if (!taken_[i] && lines_[i].find(want) != std::string::npos) {
                taken_[i] = true;
                return lines_[i];
            }
        if (std::chrono::steady_clock::now() >= end) break;
        if (pump && !pump()) {
            why_ = "the stack could not come to rest";
            return "";
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            char b[4096];
            const ssize_t n = ::read(out_, b, sizeof b);
            if (n == 0) {
                why_ = "the independent host ended";
                break;
            }
            if (n > 0) buf_.append(b, size_t(n));
            size_t nl;
            while ((nl = buf_.find('\n')) != std::string::npos) {
                lines_.push_back(buf_.substr(0, nl));
                taken_.push_back(false);
                buf_.erase(0, nl + 1);
            }
        }
    }
    std::string seen;
    for (const auto& l : lines_) seen += "  " + l + "\n";
    why_ += "\nno " + name + " event within " + std::to_string(bound.count()) +
            " ms; the host said:\n" + seen;
    return "";
}

void Peer::drain()
{
    char b[4096];
    ssize_t n;
    while (out_ >= 0 && (n = ::read(out_, b, sizeof b)) > 0) {
        buf_.append(b, size_t(n));
        size_t nl;
        while ((nl = buf_.find('\n')) != std::string::npos) {
            lines_.push_back(buf_.substr(0, nl));
            taken_.push_back(false);
            buf_.erase(0, nl + 1);
        }
    }
}

void Peer::stop()
{
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

void Peer::quit(std::chrono::milliseconds bound)
{
    if (pid_ > 0 && command(R"({"cmd":"quit"})")) {
        const auto end = std::chrono::steady_clock::now() + bound;
        int st;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(2000);
        }
    }
    stop();
}

std::string field(const std::string& line, const std::string& key)
{
    const std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (at < line.size() && line[at] == '"') {
        const size_t e = line.find('"', at + 1);
        return line.substr(at + 1, e - at - 1);
    }
    size_t e = at;
    while (e < line.size() && line[e] != ',' && line[e] != '}') ++e;
    return line.substr(at, e - at);
}

}  // namespace blepeer
