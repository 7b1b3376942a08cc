// probesim: the AP mode of the probe's DAP engine. While register 54 holds 2, a rising bit 0
// of register 22 carries out one access-port register access instead of a scan: the AP number
// and register bank from DP SELECT (registers 80..83), A[3:2] and RnW from register 56, the
// value to write from the 35-bit data-register image in 24..27 and 64 (bits 34..3); a read
// puts its value into 36..39. Register 48 then reads done (bit 0) until bit 0 of 22 drops.
// Behind the debug port sits a JTAG-AP at AP 0 and no MEM-AP (see README.md, "JTAG-AP").
#ifndef PROBESIM_DAP_H
#define PROBESIM_DAP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jtag.h"
#include "jtag_ap.h"
#include "pracc_handler.h"

namespace probesim {

class Probe;

class DapEngine {
   public:
    explicit DapEngine(Probe& probe) : p_(probe) {}

    // The probe stored `value` in register `reg` (before: `old`): true when this took it.
    bool written(Probe& p, unsigned reg, uint8_t old, uint8_t value);

    // The JTAG-AP at AP 0, with the chain of `spec` (Chain::parse) on `port`, its MIPS TAPs
    // given default cores whose debug handler runs through their processor accesses (a probe
    // reaches them only with scans). False (with a reason) for a chain or port that cannot be
    // built.
    bool add_jtag_ap(unsigned port, const std::string& spec, std::string* err);
    JtagAp* jtag_ap() { return ap_.get(); }
    // The JTAG-AP has the port of the chain selected and it holds an EJTAG TAP.
    bool port_core_selected() const;
    // PORTSEL of the JTAG-AP as a debug session before left it: the chain's port selected.
    void preselect();
    Chain* port_chain() { return chain_.get(); }

    struct Access {
        unsigned ap, reg;  // AP number, register address
        bool write;
        uint32_t value;
    };
    const std::vector<Access>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

   private:
    Probe& p_;
    std::unique_ptr<JtagAp> ap_;
    std::vector<std::unique_ptr<PrAccHandler>> handlers_;
    std::unique_ptr<Chain> chain_;
    std::vector<std::shared_ptr<MipsCore>> cores_;
    std::vector<Access> trace_;
};

}  // namespace probesim

#endif
