// probesim: the SW-DP wire of an ARM debug port (ADIv5.2 chapter B4), at the level of its
// transactions: an 8-bit request (Start, APnDP, RnW, A[2:3], Parity, Stop, Park), a 3-bit ACK
// (OK 0b001, WAIT 0b010, FAULT 0b100, as sent LSB first) and 32 data bits with their parity.
// AP reads are posted: the data phase of an AP read returns the previous AP read's result,
// RDBUFF the last one. While a sticky flag is set the SW-DP answers FAULT to every access but
// the reads of DPIDR and CTRL/STAT and the writes of ABORT.
#ifndef PROBESIM_SWDP_H
#define PROBESIM_SWDP_H

#include <cstdint>
#include <memory>

#include "arm_dp.h"

namespace probesim {

class SwDp {
   public:
    enum Ack : unsigned { kOk = 1, kWait = 2, kFault = 4, kNoAck = 7 };

    explicit SwDp(std::shared_ptr<ArmDp> dp) : dp_(std::move(dp)) { dp_->swd = true; }

    // The request byte for an access (Start, Stop, Park and Parity filled in).
    static uint8_t request(bool ap, bool read, unsigned a);
    static bool parity(uint32_t v);

    // One transaction. `data`: a write's word (with `data_parity` its parity bit as sent),
    // or out, a read's word (with its parity in `*data_parity`). A request with a bad start,
    // stop, park or parity bit gets no answer (the line stays high: kNoAck).
    Ack transact(uint8_t req, uint32_t* data, bool* data_parity);

    ArmDp& dp() { return *dp_; }
    unsigned long transactions() const { return count_; }

   private:
    std::shared_ptr<ArmDp> dp_;
    unsigned long count_ = 0;
};

}  // namespace probesim

#endif
