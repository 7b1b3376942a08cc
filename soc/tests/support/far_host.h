// What the far host programs of the two-host tests (blehost_ourpeer, blehost_ourprofile) share:
// our stack started on the controller pair's socket in a process of its own, the JSON-line
// commands of tests/peer/blepeer.js read from standard input and the JSON-line events written to
// standard output, one command loop for both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace farhost {

// One event line on standard output, flushed at once.
void emit(const std::string& json);
// The value of "key" in a flat JSON line: a number or a string ("" when it is not there).
std::string field(const std::string& line, const std::string& key);
// A number of the line ("true" 1, "false" 0), `dflt` when the key is not there.
unsigned num(const std::string& line, const std::string& key, unsigned dflt = 0);
// "11:22:33:44:55:66" as the six bytes of a device address, least significant first.
bool parse_addr(const std::string& text, uint8_t* out);
// The other way round.
std::string addr_text(const uint8_t* bd);

// Connects to the pair's socket named on the command line (SOCKET_PATH, the only argument),
// then starts the stack on it: the OTP defaults, the stepped OS and the H4 link. The socket,
// or -1 with the exit code in *exit_code (the usage, or the error event written).
int start(int argc, char** argv, int* exit_code);

struct Loop {
    int poll_ms;                    // the wait for the socket or a command in each turn
    std::function<void()> serve;    // the program's upper layer takes its messages
    bool serve_in_rounds;           // ... also in each round of the stack's own work
    std::function<int()> bring_up;  // called each turn until it gives 1 (ready); -1 gives up
    std::function<void(const std::string&)> command;  // one command line
    std::function<void()> report;                     // the events since the last turn
    std::function<void()> after;                      // (may be empty) at the end of each turn
};

// Runs the stack until the socket or standard input closes (0), or the bring-up gives up (3).
int run(int fd, const Loop& loop);

}  // namespace farhost
