// probesim: the DFT probe's command mailbox. While the protocol mode (register 101) has bit 2
// set, a write of 0 to the status word 0xFF209FFC runs the command whose command word stands
// at 0xFF200200 (data words behind it) on the chain, puts the captured bits behind the status
// word from 0xFF20A000 on and sets the status word to 0x55 (see README.md, "DFT mailbox").
#ifndef PROBESIM_DFT_MAILBOX_H
#define PROBESIM_DFT_MAILBOX_H

#include <cstdint>
#include <vector>

#include "tap.h"

namespace probesim {

class Probe;

constexpr uint32_t kDftCmdWord = 0xFF200200u;
constexpr uint32_t kDftStatus = 0xFF209FFCu;
constexpr uint32_t kDftReply = 0xFF20A000u;
constexpr uint32_t kDftDone = 0x55u;
constexpr uint8_t kModeDft = 0x04;  // register 101 bit 2

class DftMailbox {
   public:
    // The probe stored `value` at word `addr`: runs a command when it is the trigger.
    void written(Probe& p, uint32_t addr, uint32_t value);

    // One command as the mailbox carried it out.
    struct Run {
        uint32_t word = 0;                  // the command word
        unsigned tap = 0;                   // the TAP index addressed
        unsigned ir_bits = 0, dr_bits = 0;  // bits shifted through each path
        uint64_t tdi = 0;                   // the addressed TAP's bits shifted in (IR, else DR)
    };
    const std::vector<Run>& trace() const { return trace_; }
    unsigned long commands() const { return commands_; }
    // Commands left without an answer from command N on (the status word stays 0); 0 off.
    unsigned long hang_from = 0;

   private:
    void execute(Probe& p);
    bool shifting_ = false;   // a run of one-bit IR shifts is going on (tap_cfg 1)
    unsigned seen_trst_ = 0;  // TRST pulses seen: a pulse ends a run of one-bit shifts
    unsigned long commands_ = 0;
    std::vector<Run> trace_;
};

}  // namespace probesim

#endif
