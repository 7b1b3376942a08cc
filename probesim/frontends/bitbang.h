// probesim: the remote_bitbang front end. A debugger that drives JTAG pins itself (OpenOCD's
// remote_bitbang adapter) connects over TCP (127.0.0.1) or a Unix socket and sends one byte
// per pin action:
//   '0'..'7'  TCK, TMS, TDI as bits 2, 1, 0 (a rising TCK clocks the TAP controllers)
//   'R'       read TDO: answered '0' or '1'
//   'r'..'u'  TRST and SRST as bits 1, 0 ('t', 'u': TRST asserted, the TAPs reset)
//   'B', 'b'  the activity light on or off
//   'Q'       the client quits
// Any other byte is counted and otherwise ignored. The answers to the reads of every chunk
// received go back at once; nothing waits for more input.
//
// An IEEE 1149.1 TAP controller drives the probe's own chain: Capture on entering Capture-xR,
// one shift per rising TCK in Shift-xR (TDO is stage 0 before the edge), Update on entering
// Update-xR. One master at a time: while a client is connected the probe's scans and DAP
// commands fail; when it goes, the chain is left in Test-Logic-Reset.
#ifndef PROBESIM_BITBANG_H
#define PROBESIM_BITBANG_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "probe.h"

namespace probesim {

class BitbangServer {
   public:
    explicit BitbangServer(Probe& probe) : probe_(probe) {}
    ~BitbangServer();
    BitbangServer(const BitbangServer&) = delete;
    BitbangServer& operator=(const BitbangServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) or on the Unix socket `path`.
    bool listen_tcp(int port, std::string* err);
    bool listen_unix(const std::string& path, std::string* err);
    int port() const { return port_; }

    // Serves clients one after another until `stop` is set. Returns 0, or 1 when the
    // listening socket fails.
    int serve(const std::atomic<bool>& stop);

    // The protocol without sockets (tests, benchmarks): a client connects, sends chunks,
    // leaves. feed() appends the answers of one chunk to `reply` and returns false after 'Q'.
    void connect();
    bool feed(const uint8_t* data, size_t n, std::string& reply);
    void disconnect();

    enum State {
        kReset,
        kIdle,
        kSelDr,
        kCapDr,
        kShiftDr,
        kExit1Dr,
        kPauseDr,
        kExit2Dr,
        kUpdDr,
        kSelIr,
        kCapIr,
        kShiftIr,
        kExit1Ir,
        kPauseIr,
        kExit2Ir,
        kUpdIr
    };
    State state() const { return state_; }
    unsigned long unknown_bytes() const { return unknown_.load(); }
    unsigned long clients() const { return clients_.load(); }
    unsigned long srst_pulses() const { return srst_pulses_; }

   private:
    void clock(bool tms, bool tdi);
    uint8_t tdo() const;
    int serve_client(int fd, const std::atomic<bool>& stop);

    Probe& probe_;
    State state_ = kReset;
    bool tck_ = false, srst_ = false;
    int listen_fd_ = -1, port_ = 0;
    std::string unix_path_;
    std::vector<char> answers_buf_;  // one chunk's answers before they join the reply
    std::atomic<unsigned long> unknown_{0}, clients_{0};
    unsigned long srst_pulses_ = 0;
};

}  // namespace probesim

#endif
