// probesim: the USB 2.0 probe's controller, reached over TCP (127.0.0.1). The driver's network
// stand-in of its USB device sends one framed message per USB transfer and gets one back
// (little-endian numbers):
//   request  kind(1) request(1) value(2) index(2) length(4) [length bytes when OUT]
//   reply    status(1) length(4) [length bytes when IN]
// kinds: 1 bulk OUT, 2 bulk IN (`request` is the endpoint address), 3 vendor IN, 4 vendor OUT,
// 5 device reset. Status 0: the transfer ended without an error; 1: the device stalled it.
//
// The controller's firmware, as probesim plays it (probesim/README.md has the rules):
//   bulk OUT 0x02   command packets: register writes (1D 00 n pairs 00), register reads
//                   (1C 00 n pairs 00), memory writes (1D 80 address count words) and memory
//                   reads (1C 80 address count); a read is executed at once and its data wait
//                   for the data phase
//   vendor 0xB5     announces the data phase (value: bytes / 2); 7 reply bytes
//   bulk IN 0x86    the data of the last read, as much as is asked and waiting
//   vendor 0xBC     the open handshake; 7 reply bytes
//   vendor 0xB3     a wait of value + 65536 * index microseconds (not waited); no reply bytes
//   vendor 0xB9/B6  JTAG mode on / off; 1 reply byte
//   vendor 0xBB     eight pin steps (4 bits each: TCK bit 0, TDI bit 1, TMS bit 3; value the
//                   first four, index the next) drive the pin chain (--usb20-chain) through an
//                   IEEE 1149.1 TAP controller, a rising TCK clocking it; 2 reply bytes, byte 1
//                   the pin status with TDO in bit 2
#ifndef PROBESIM_USB20_H
#define PROBESIM_USB20_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontends.h"
#include "jtag.h"
#include "probe.h"

namespace probesim {

// The controller's side of the transfers, without sockets.
class Usb20Device {
   public:
    enum Kind : uint8_t {
        kBulkOut = 1,
        kBulkIn = 2,
        kVendorIn = 3,
        kVendorOut = 4,
        kReset = 5,
    };
    static constexpr uint8_t kEpOut = 0x02, kEpIn = 0x86;

    explicit Usb20Device(Engine& engine) : engine_(engine) {}

    // One transfer: `out` holds the bytes of an OUT transfer; `asked` is the length of an IN
    // transfer. The IN bytes go to `in`; returns the status (0 done, 1 stalled), or -1 when the
    // connection closes now (a knob).
    int transfer(uint8_t kind, uint8_t request, uint16_t value, uint16_t index,
                 const std::vector<uint8_t>& out, uint32_t asked, std::vector<uint8_t>& in);

    // The chain the pin steps drive (Chain::parse); empty until set: TDO reads 0.
    bool set_pin_chain(const std::string& spec, std::string* err);
    Chain& pin_chain() { return pins_; }
    // The pin controller's state (the format's codes: 0 Test-Logic-Reset .. 15 Update-IR).
    int pin_state() const { return pin_state_; }

    // One line per transfer to `out` (null: none), beside the engine's own lines.
    void record_to(std::FILE* out) { record_ = out; }
    unsigned long transfers() const { return transfers_; }
    unsigned long bytes() const { return bytes_; }  // bytes moved, both ways
    bool jtag_mode() const { return jtag_mode_; }

   private:
    int bulk_out(const std::vector<uint8_t>& p);
    int vendor_in(uint8_t request, uint16_t value, uint16_t index, uint32_t asked,
                  std::vector<uint8_t>& in);
    bool run(Command& cmd, std::vector<uint8_t>* reply);
    void pin_step(uint8_t step);
    uint8_t pin_tdo() const;

    Engine& engine_;
    std::vector<uint8_t> pending_;  // the data phase of the last read
    std::FILE* record_ = nullptr;
    unsigned long transfers_ = 0, bytes_ = 0;
    bool jtag_mode_ = false;
    bool closing_ = false;  // a knob closed the connection in this transfer
    Chain pins_;
    int pin_state_ = 0;
    bool tck_ = false;
};

class Usb20FrontEnd : public FrontEnd {
   public:
    explicit Usb20FrontEnd(Probe& probe) : FrontEnd(probe), device_(engine_) {}
    ~Usb20FrontEnd() override;

    // Listens on 127.0.0.1:port (0: any free port).
    bool listen(int port, std::string* err);
    int port() const { return port_; }
    int serve(const std::atomic<bool>& stop, bool stay) override;
    Usb20Device& device() { return device_; }

   private:
    // Serves one connection: 1 ended by the driver, 0 stop, -1 closed by a knob, -2 unplugged.
    int serve_connection(int fd, const std::atomic<bool>& stop);

    Usb20Device device_;
    int listen_fd_ = -1;
    int port_ = 0;
};

}  // namespace probesim

#endif
