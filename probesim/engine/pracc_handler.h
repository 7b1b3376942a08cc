// probesim: the debug handler as a core runs it from a probe it reaches only through its EJTAG
// processor accesses, as the core behind a JTAG-AP does when the driver's virtual probe serves
// it. Every mailbox word the handler needs is one load from dmseg, every word it leaves one
// store, the done word last; the probe answers each through Control, Address and Data. What the
// handler does with the words is the contract of DebugHandler (README.md), played on the words
// it fetched.
#ifndef PROBESIM_PRACC_HANDLER_H
#define PROBESIM_PRACC_HANDLER_H

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "ejtag_tap.h"
#include "mips_handler.h"

namespace probesim {

class Probe;

class PrAccHandler : public AccessServer, private DebugHandler::Memory {
   public:
    PrAccHandler(Probe& probe, EjtagTap& tap);

    bool pending(Pending* p) override;
    void complete(uint32_t data) override;

    // The commands carried out (for tests).
    const std::vector<unsigned>& executed() const { return handler_.executed(); }

   private:
    enum class Phase { kVector, kCommand, kFetch, kWindow, kStore, kAnswered };

    uint32_t peek(uint32_t addr) override;
    void poke(uint32_t addr, uint32_t value) override;
    void load(uint32_t addr) { steps_.push_back({addr, false, 0}); }
    void fetch_parameters();
    void fetch_window();
    void run();
    // The command just carried out left an answer in the done word.
    bool answered() const;

    EjtagTap& tap_;
    DebugHandler handler_;
    Phase phase_ = Phase::kVector;
    bool in_debug_ = false;  // the core was in debug mode at the last look
    bool entry_ = false;     // the debug vector was fetched: the entry words are due
    std::deque<Pending> steps_;
    std::map<uint32_t, uint32_t> words_;  // the mailbox words fetched for this command
    std::vector<uint32_t> stored_;        // words the command left, in order
};

}  // namespace probesim

#endif
