// probesim: an ARM JTAG access port (JTAG-AP) as the ARM Debug Interface describes it: eight
// JTAG ports, CSW (TRST_OUT, PORTCONNECTED, WFIFOCNT, SERACTV), PORTSEL, and the byte-command
// FIFOs BFIFO1-4 that drive the TAP controller of the selected port's chain: TMS packets and
// TDI-TDO packets, the captured TDO bytes read back through the same registers.
#ifndef PROBESIM_JTAG_AP_H
#define PROBESIM_JTAG_AP_H

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tap.h"

namespace probesim {

class Chain;

class JtagAp {
   public:
    // AP register addresses.
    enum : uint32_t {
        kCsw = 0x00,
        kPortSel = 0x04,
        kPsta = 0x08,
        kBfifo1 = 0x10,  // BFIFOn at 0x10 + 4 (n - 1)
        kIdr = 0xFC,
    };
    enum : uint32_t { kTrstOut = 1u << 1, kPortConnected = 1u << 3 };
    static constexpr uint32_t kIdrValue = 0x24760010u;  // JTAG-AP, class 0

    // The chain on port p (0..7); the JTAG-AP does not own it.
    void connect(unsigned port, Chain* chain);
    Chain* chain(unsigned port) const { return port < 8 ? ports_[port] : nullptr; }

    uint32_t read(uint32_t addr);
    void write(uint32_t addr, uint32_t value);

    // The TAP controller state of the selected port (IEEE 1149.1).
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
    // The bytes the command FIFO took, in order (for tests).
    const std::vector<uint8_t>& commands() const { return bytes_; }
    void clear_commands() { bytes_.clear(); }
    unsigned trst_pulses() const { return trst_pulses_; }
    // Bytes of a command that are not TMS or TDI-TDO packets.
    unsigned errors() const { return errors_; }

   private:
    Chain* selected() const;
    void take(uint8_t b);
    void clock(bool tms);
    void enter(State s);
    void shift(const Bits& tdi, bool capture, bool tms_last);

    std::array<Chain*, 8> ports_{};
    uint32_t csw_ = 0, portsel_ = 0;
    State state_ = kReset;
    std::deque<uint8_t> tdo_;
    std::vector<uint8_t> bytes_;
    // A TDI-TDO packet in progress: header taken, length taken, data bytes expected.
    int pending_ = 0;  // 0 none, 1 length byte next, 2 data bytes next
    bool capture_ = false, tms_last_ = false;
    unsigned bits_ = 0;
    std::vector<uint8_t> data_;
    unsigned trst_pulses_ = 0, errors_ = 0;
};

}  // namespace probesim

#endif
