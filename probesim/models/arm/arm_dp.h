// probesim: an ARM debug port after ADIv5.2: the DP registers (DPIDR, CTRL/STAT, SELECT,
// RDBUFF, ABORT; TARGETID and DLPIDR on DPv2) and the access ports 0..255 behind it. The wire
// side (a JTAG-DP TAP, an SW-DP) and the probe's DAP engine reach it through the same
// transactions, one master at a time.
#ifndef PROBESIM_ARM_DP_H
#define PROBESIM_ARM_DP_H

#include <array>
#include <cstdint>
#include <memory>

#include "arm_bus.h"
#include "mem_ap.h"

namespace probesim {

class ArmDp {
   public:
    // The transaction's result: done (JTAG-DP OK/FAULT, SW-DP OK), not taken (WAIT), or refused
    // because a sticky error stands (SW-DP FAULT; on a JTAG-DP the access is dropped and the
    // ACK is OK/FAULT as well).
    enum Result { kOk, kWait, kFault };
    enum : uint32_t {
        kOrunDetect = 1u << 0,
        kStickyOrun = 1u << 1,
        kStickyCmp = 1u << 4,
        kStickyErr = 1u << 5,
        kReadOk = 1u << 6,
        kWdataErr = 1u << 7,
        kDbgRstReq = 1u << 26,
        kDbgRstAck = 1u << 27,
        kDbgPwrUpReq = 1u << 28,
        kDbgPwrUpAck = 1u << 29,
        kSysPwrUpReq = 1u << 30,
        kSysPwrUpAck = 1u << 31,
        kStickyBits = kStickyOrun | kStickyCmp | kStickyErr | kWdataErr,  // 0xB2
    };
    static constexpr uint32_t kDefaultDpidr = 0x2BA01477u;

    ArmDp();

    uint32_t dpidr = kDefaultDpidr;
    bool swd = false;  // an SW-DP: sticky flags clear through ABORT, WDATAERR exists
    ArmKnobs knobs;

    void set_ap(unsigned n, std::shared_ptr<AccessPort> ap);
    AccessPort& ap(unsigned n) { return *aps_[n & 0xFF]; }

    // DP register at A[3:2] = `a` (0..3) in the bank SELECT names (DPBANKSEL for address 4).
    Result dp_read(unsigned a, uint32_t* value);
    Result dp_write(unsigned a, uint32_t value);
    // AP register A[3:2] = `a` of the AP and bank SELECT names. A read's value is the result
    // of this access (the wire layers post it where the wire does).
    Result ap_read(unsigned a, uint32_t* value);
    Result ap_write(unsigned a, uint32_t value);
    // The ABORT register (JTAG-DP instruction 8, SW-DP write of address 0).
    void abort(uint32_t value);

    uint32_t ctrl_stat() const { return ctrl_; }
    uint32_t select() const { return select_; }
    // RDBUFF: the result of the last AP read.
    uint32_t rdbuff() const { return rdbuff_; }
    void set_rdbuff(uint32_t v) { rdbuff_ = v; }
    // Whether the AP access the wire now carries is answered WAIT (the `dap-wait` knob: that
    // many WAITs before each AP access is taken); a WAIT with overrun detection on sets
    // STICKYORUN.
    bool take_wait();
    void overrun();
    void set_sticky(uint32_t bits) { ctrl_ |= bits; }
    // A line reset or power-on: CTRL/STAT and SELECT to 0.
    void reset();
    // The debug power domain goes down (a core that sleeps with it): CDBGPWRUPREQ and
    // CDBGPWRUPACK clear until the debugger asks for the power again.
    void drop_debug_power();
    unsigned long ap_accesses() const { return ap_accesses_; }

   private:
    Result ap_access(unsigned a, bool write, uint32_t* value);
    void ack_power();

    std::array<std::shared_ptr<AccessPort>, 256> aps_;
    uint32_t ctrl_ = 0, select_ = 0, rdbuff_ = 0;
    unsigned long power_reads_ = 0;  // reads of CTRL/STAT since the power-up request
    unsigned long waits_ = 0;        // WAITs given to the AP access now asked for
    unsigned long ap_accesses_ = 0;
};

}  // namespace probesim

#endif
