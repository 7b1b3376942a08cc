// probesim: the TAP of the USB 2.0 probe's configuration memory, on the chain its controller
// drives pin by pin in JTAG mode (and, for a side-by-side run, on the chain of the
// remote_bitbang front end). After IEEE 1149.1: an instruction register of N bits (8 unless
// the chain names another), IDCODE (instruction 0x01, the reset instruction), DATA (0x02) a
// programmable data register of 4,096 bits that keeps what Update-DR gave it, and BYPASS for
// every other instruction.
//
// Every Update-IR and Update-DR (not a Test-Logic-Reset) is recorded, so that two players of one
// file can be compared:
//   ir VV                 the instruction (hex)
//   dr VV N BITS          the instruction, the length, the bits first shifted in first
#ifndef PROBESIM_CFGMEM_H
#define PROBESIM_CFGMEM_H

#include <string>
#include <vector>

#include "tap.h"

namespace probesim {

class CfgMemTap : public Tap {
   public:
    static constexpr uint32_t kIdcode = 0x0A5C1093u;
    static constexpr uint32_t kIdcodeIr = 0x01, kDataIr = 0x02;
    static constexpr unsigned kDataBits = 4096;

    explicit CfgMemTap(unsigned ir_len = 8);

    void reset() override;
    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    const Bits& data() const { return data_; }
    const std::vector<std::string>& record() const { return record_; }

   protected:
    void instruction_changed() override;

   private:
    Bits data_;
    std::vector<std::string> record_;
    bool resetting_ = false;  // Test-Logic-Reset sets the instruction: no Update-IR
};

}  // namespace probesim

#endif
