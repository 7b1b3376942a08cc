// probesim: the front ends that carry the host links to the simulated probe.
//   PtyFrontEnd  the CH341 byte stream over a pseudo-terminal, reached through a symbolic link
//   TcpFrontEnd  the Ethernet link on a TCP port of 127.0.0.1
//   Usb20FrontEnd (usb20.h) the USB 2.0 probe's transfers, one message each, on a TCP port
// Each serves one driver connection at a time and ends when the driver disconnects (unless
// told to stay) or when asked to stop.
#ifndef PROBESIM_FRONTENDS_H
#define PROBESIM_FRONTENDS_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ch341.h"
#include "eth.h"
#include "probe.h"

namespace probesim {

// The probe is unplugged: the serving front end closes its end of the link (the pseudo-
// terminal's master side and its link, or the TCP connection and the listening socket) and
// serves nothing more until it is stopped. Safe to call from a signal handler.
void request_unplug();
// Whether the probe was unplugged (request_unplug).
bool unplug_requested();

class FrontEnd {
   public:
    explicit FrontEnd(Probe& probe) : engine_(probe) {}
    virtual ~FrontEnd() = default;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    // Serves until `stop` is set, the driver disconnects (unless `stay`), or a knob closes
    // the connection. Returns 0, or 1 after a failure of the front end itself.
    virtual int serve(const std::atomic<bool>& stop, bool stay) = 0;

    Engine& engine() { return engine_; }
    // Connections the driver made so far.
    int connections() const { return connections_.load(); }

   protected:
    Engine engine_;
    std::atomic<int> connections_{0};
};

class PtyFrontEnd : public FrontEnd {
   public:
    explicit PtyFrontEnd(Probe& probe) : FrontEnd(probe), decoder_(engine_) {}
    ~PtyFrontEnd() override;

    // Makes the pseudo-terminal (raw mode) and the symbolic link `link` to its slave side.
    bool open(const std::string& link, std::string* err);
    const std::string& slave_path() const { return slave_; }
    int serve(const std::atomic<bool>& stop, bool stay) override;

   private:
    void close_all();
    bool send_all(const std::vector<uint8_t>& bytes);

    Ch341Decoder decoder_;
    int master_ = -1;
    std::string link_, slave_;
};

class TcpFrontEnd : public FrontEnd {
   public:
    explicit TcpFrontEnd(Probe& probe) : FrontEnd(probe) {}
    ~TcpFrontEnd() override;

    // Listens on 127.0.0.1:port (0: any free port).
    bool listen(int port, std::string* err);
    int port() const { return port_; }
    int serve(const std::atomic<bool>& stop, bool stay) override;

   private:
    // Serves one connection: 1 ended by the driver, 0 stop, -1 closed by a knob, -2 unplugged.
    int serve_connection(int fd, const std::atomic<bool>& stop);

    int listen_fd_ = -1;
    int port_ = 0;
};

// Runs a front end's serve loop on a thread of its own (for tests).
class ServerThread {
   public:
    ServerThread(FrontEnd& fe, bool stay) : fe_(fe)
    {
        thread_ = std::thread([this, stay] {
            result_ = fe_.serve(stop_, stay);
            done_ = true;
        });
    }
    ~ServerThread() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int result() const { return result_; }
    // True once the serve loop has ended (by itself, or after stop()).
    bool done() const { return done_; }
    // Waits at most ms for the serve loop to end by itself.
    bool wait_done(int ms) const
    {
        for (int i = 0; i < ms / 5 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done_;
    }

   private:
    FrontEnd& fe_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    int result_ = 0;
    std::thread thread_;
};

}  // namespace probesim

#endif
