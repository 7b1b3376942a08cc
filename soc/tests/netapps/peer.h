// Peer programs of the network tests (servers, curl, openssl): started in a process group of
// their own, their standard output read through a pipe with bounded waits, and always stopped
// by their process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nettest {

struct PeerOptions {
    std::vector<std::string> argv;
    // NAME=VALUE added to the environment
    std::vector<std::string> env;
    // a listening socket handed over as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set to
    // the peer's process id (socket activation); -1 for none
    int listen_fd = -1;
    // standard error goes to this file (appended), or to the test's standard error when empty
    std::string stderr_file;
};

class Peer {
   public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    // Starts the program; false (with the reason in error()) when it cannot be run.
    bool start(const PeerOptions& options);
    // The next line of its standard output without the line end; false at the end of the
    // output or after timeout_ms without a whole line.
    bool read_line(std::string& line, int timeout_ms);
    // Reads lines until one begins with prefix (that line is returned in line).
    bool read_until(const std::string& prefix, std::string& line, int timeout_ms);
    // The rest of its standard output, up to its end or timeout_ms.
    std::string read_all(int timeout_ms);
    // Waits up to timeout_ms for the program to end: its exit status, or -1.
    int wait_exit(int timeout_ms);
    // Ends the process group (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
    void stop();

    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    // Lines read so far.
    const std::vector<std::string>& lines() const { return lines_; }

   private:
    bool fill(int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::string error_;
    std::vector<std::string> lines_;
};

// Runs a program to its end and gives its exit status (-1 when it could not run or did not end
// within timeout_ms) and its standard output.
int run_program(const std::vector<std::string>& argv, std::string* output, int timeout_ms);

// A folder of its own for one test process, removed with everything in it at the end; mode
// 0755 so that a server running as another user can reach folders inside it.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Paths of the peer programs and scripts, from the build.
std::string python();
std::string script(const std::string& name);

}  // namespace nettest
