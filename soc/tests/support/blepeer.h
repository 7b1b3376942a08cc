// The independent BLE host (npm ble-host, driven by soc/tests/peer/blepeer.js) as the far
// device of the controller pair: started in a process of its own, given JSON-line commands,
// its JSON-line events waited for with a bound, ended by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace blepeer {

class Peer {
   public:
    ~Peer();
    // Why the peer cannot run ("" when it can): node missing, or ble-host 1.0.3 not installed.
    static std::string missing();
    // Where node and the peer's folder (blepeer.js, node_modules) are looked for: the ones the
    // build found unless set here ("" puts the build's back).
    static void locate(const std::string& node, const std::string& peer_dir);
    // Starts the host on the pair's socket; false with why().
    bool start(const std::string& socket_path);
    // The same, its bonds kept in bond_folder (made when missing) rather than a fresh folder,
    // so that a later run finds them again.
    bool start_keeping(const std::string& socket_path, const std::string& bond_folder);
    // Starts another program speaking the same lines (our own stack, blehost_ourpeer) instead.
    bool start_program(const std::string& program, const std::string& socket_path);
    bool command(const std::string& json);
    // Waits up to the bound for an event line holding "event":"name", running pump between
    // reads; the whole line, or "" (why() then names what came last).
    std::string wait(const std::string& name, const std::function<bool()>& pump,
                     std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Takes in the lines the host has written so far, without waiting.
    void drain();
    // Every event line seen so far.
    const std::vector<std::string>& lines() const { return lines_; }
    std::string why() const { return why_; }
    void stop();
    // Asks the host to end once its pending work (its bond files) is done, waits for that up
    // to the bound, then stops it.
    void quit(std::chrono::milliseconds bound = std::chrono::seconds(5));

   private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_, why_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
    bool spawn(const char* program, const char* arg1, const char* arg2);
    bool spawn3(const char* program, const char* arg1, const char* arg2, const char* arg3);
};

// The value of "key" in a JSON line (numbers and strings), or "".
std::string field(const std::string& line, const std::string& key);

}  // namespace blepeer
