// probesim: the probe's DAP engine. A rising bit 0 of register 22 while register 54 holds a
// DAP mode is one engine command instead of a scan, carried out as real DP and AP
// transactions on the ARM debug port the probe addresses (the `armdp` TAP that register 18 of
// the bank names, or the SW-DP): the engine is one more master of the same models.
//
//   1  DP register: register 56 bit 0 read, bits 2..1 A[3:2], bit 3 DP, bit 4 AP (the bank
//      SELECT names); the word to write in 24..27, a read's in 36..39
//   2  AP register: SELECT from 80..83, A[3:2] and RnW in 56, the value to write in bits 34..3
//      of the 35-bit image in 24..27 and 64; a read's in 36..39. Without an ARM debug port it
//      reaches the JTAG-AP of --jtag-ap (see README.md, "JTAG-AP")
//   3  MEM-AP word: the AP of 80..83, 56 bit 0 read, the address in 84..87, the word in 24..27
//      or 36..39; CSW is kept
//   9  AHB burst: the AP of 80..83, 56 bit 0 read, bits 5..4 size; TAR 84..87, 90..93 elements,
//      read data to 0xFF20A000 + the offset in 96..99, written data from 0xFF20A000
//   13 M-profile read-all: the core registers through DCRSR, DHCSR and DCRDR (84..87 holds
//      DCRDR's address), 90..93 words to 0xFF20A000 + the offset in 96..99
//   4  one instruction (24..27) through the ITR of the A/R core whose debug block is at 84..87
//      behind the AP of 80..83
//   5  a core register (request = register << 3) from the word in 24..27, through the DCC
//   6  the list at 0xFF200200 (address table 0xFF209000, results and data at 0xFF20A000); the
//      engine's own instructions are A32, T32 (register 101 bit 3) or A64 (bits 3 and 4)
// Register 48: bit 0 done, bit 1 error, bits 5..3 the last ACK, bit 6 STICKYORUN and bit 7
// STICKYERR after the command; it clears when bit 0 of 22 drops. A word the core refuses
// (a sticky exception in DSCR/EDSCR) ends modes 4 to 6 with the error bit.
#ifndef PROBESIM_DAP_H
#define PROBESIM_DAP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arm_target.h"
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

    // What sits behind the ARM debug ports of the chain (`--target N:arm,...`), with the ARM
    // knobs; every `armdp` TAP without a target gets the default system. False (with a
    // reason) for a target that names no ARM TAP or cannot be built. The SW-DP of a `swd`
    // chain is the target at TAP 0.
    bool set_arm_targets(const std::vector<ArmTarget>& targets, const ArmKnobs& knobs,
                         std::string* err);
    // The SW-DP (a chain of kind `swd`), or null.
    ArmSystem* swd_system() { return swd_.get(); }
    // The system of the debug port at TAP i, or the SW-DP's; null when there is none.
    ArmSystem* arm_system(size_t tap);

    struct Access {
        unsigned ap, reg;  // AP number, register address
        bool write;
        uint32_t value;
    };
    const std::vector<Access>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    unsigned long commands() const { return commands_; }

   private:
    // One DP or AP transaction on the wire of the addressed debug port: ACK (JTAG encoding)
    // and, for a read, the value. False when the WAITs never end.
    struct Port;
    bool run_mode(Probe& p, unsigned mode, uint8_t start, uint8_t* status);
    // Modes 4, 5 and 6: the halted A/R core behind the debug block at 84..87.
    bool core_command(Probe& p, Port& port, unsigned mode);
    bool jtag_ap_mode(Probe& p);

    Probe& p_;
    std::unique_ptr<JtagAp> ap_;
    std::vector<std::unique_ptr<PrAccHandler>> handlers_;
    std::unique_ptr<Chain> chain_;
    std::vector<std::shared_ptr<MipsCore>> cores_;
    std::vector<Access> trace_;
    std::shared_ptr<ArmSystem> swd_;
    unsigned long commands_ = 0;
};

}  // namespace probesim

#endif
