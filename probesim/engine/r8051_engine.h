// probesim: the probe's 8051 side: the continuous two-part scan of the OCDS register access,
// the sequencer that runs lists of OCDS accesses from probe memory, and the memory-access
// engine that moves bytes between probe memory and the core's code or xdata. All of it works
// while register 101 has bit 6 set (the 8051 mode); registers 1 and 12 then mean these engines
// instead of the EJTAG DMA engine. See README.md, "8051 targets".
#ifndef PROBESIM_R8051_ENGINE_H
#define PROBESIM_R8051_ENGINE_H

#include <cstdint>
#include <string>

#include "r8051_tap.h"

namespace probesim {

class Probe;

struct R8051Knobs {
    bool seq_abort = false;  // every list ends at once with register 12 bit 7
    bool seq_hang = false;   // a list's done bit never comes
    uint8_t mem_error = 0;   // bits set in register 12 with every memory-access done
};

// Engine status bits of register 12.
enum : uint8_t { kR8051Done = 0x01, kR8051Error = 0x02, kR8051Stale = 0x10, kR8051Abort = 0x80 };
constexpr uint8_t kMode8051 = 0x40;  // register 101

// "TAP:r8051[,key=value]..."
bool is_r8051_target(const std::string& text);
bool parse_r8051_target(const std::string& text, unsigned* tap, R8051Config* cfg, std::string* err);
std::string r8051_target_help();

class R8051Engine {
   public:
    explicit R8051Engine(Probe& probe) : p_(probe) {}

    R8051Knobs knobs;

    // The 8051 mode is on and the chain has an 8051 TAP.
    bool active() const;
    // The 8051 TAP that register 18 of the selected bank addresses, or null.
    R8051Tap* tap() const;
    // A register write or read the 8051 engines take (true), or leave to the others.
    bool write_reg(unsigned reg, uint8_t old, uint8_t value);
    bool read_reg(unsigned reg, uint8_t* value) const;

    unsigned long lists() const { return lists_; }

   private:
    void continuous_scan();
    void run_list();
    void transfer(bool write);
    uint8_t reg(unsigned r) const;

    Probe& p_;
    uint8_t status_ = 0;
    unsigned long lists_ = 0;
};

}  // namespace probesim

#endif
