// probesim: the ARM debug port's registers and transactions.
#include "arm_dp.h"

namespace probesim {

namespace {
constexpr uint32_t kCtrlWritable = 0x54FFFF0Du;  // requests, TRNCNT, MASKLANE, TRNMODE, ORUNDETECT
constexpr uint32_t kTargetId = 0x00010477u, kDlpidr = 0x00000001u;
}  // namespace

ArmDp::ArmDp()
{
    auto absent = std::make_shared<AbsentAp>();
    for (auto& a : aps_) a = absent;
}

void ArmDp::set_ap(unsigned n, std::shared_ptr<AccessPort> ap)
{
    aps_[n & 0xFF] = std::move(ap);
}

void ArmDp::reset()
{
    ctrl_ = 0;
    select_ = 0;
    power_reads_ = 0;
    waits_ = 0;
}

void ArmDp::drop_debug_power()
{
    ctrl_ &= ~(kDbgPwrUpReq | kDbgPwrUpAck);
    power_reads_ = 0;
}

void ArmDp::ack_power()
{
    // The acknowledges follow the requests, after the delay the knob sets.
    if (knobs.no_powerup) {
        ctrl_ &= ~(kSysPwrUpAck | kDbgPwrUpAck);
    } else if (power_reads_ >= knobs.powerup_delay) {
        ctrl_ = (ctrl_ & ~(kSysPwrUpAck | kDbgPwrUpAck)) | (ctrl_ & kSysPwrUpReq) << 1 |
                (ctrl_ & kDbgPwrUpReq) << 1;
    }
    ctrl_ = (ctrl_ & ~kDbgRstAck) | (ctrl_ & kDbgRstReq) << 1;
}

ArmDp::Result ArmDp::dp_read(unsigned a, uint32_t* value)
{
    *value = 0;
    switch (a & 3) {
        case 0:
            *value = dpidr;
            return kOk;
        case 1: {
            const unsigned bank = select_ & 0xF;
            const bool v2 = ((dpidr >> 12) & 0xF) >= 2;
            if (bank == 0) {
                ++power_reads_;
                ack_power();
                *value = ctrl_;
            } else if (v2 && bank == 2) {
                *value = kTargetId;
            } else if (v2 && bank == 3) {
                *value = kDlpidr;
            }
            return kOk;
        }
        case 2:
            *value = select_;
            return kOk;
        default:
            *value = rdbuff_;
            return kOk;
    }
}

ArmDp::Result ArmDp::dp_write(unsigned a, uint32_t value)
{
    switch (a & 3) {
        case 0:
            abort(value);
            return kOk;
        case 1:
            if ((select_ & 0xF) != 0) return kOk;
            if (!swd) ctrl_ &= ~(value & (kStickyOrun | kStickyCmp | kStickyErr));
            if ((value & kDbgPwrUpReq) && !(ctrl_ & kDbgPwrUpReq)) power_reads_ = 0;
            ctrl_ = (ctrl_ & ~kCtrlWritable) | (value & kCtrlWritable);
            ack_power();
            return kOk;
        case 2:
            select_ = value;
            return kOk;
        default:
            return kOk;  // RDBUFF: writes are ignored
    }
}

void ArmDp::abort(uint32_t value)
{
    if (value & 1) waits_ = 0;  // DAPABORT: the access in progress is given up
    if (!swd) return;           // the clear bits are SW-DP ones (RES0 on a JTAG-DP)
    if (value & (1u << 1)) ctrl_ &= ~kStickyCmp;
    if (value & (1u << 2)) ctrl_ &= ~kStickyErr;
    if (value & (1u << 3)) ctrl_ &= ~kWdataErr;
    if (value & (1u << 4)) ctrl_ &= ~kStickyOrun;
}

bool ArmDp::take_wait()
{
    if (waits_ < knobs.dap_wait) {
        ++waits_;
        overrun();
        return true;
    }
    waits_ = 0;
    return false;
}

void ArmDp::overrun()
{
    if (ctrl_ & kOrunDetect) ctrl_ |= kStickyOrun;
}

ArmDp::Result ArmDp::ap_access(unsigned a, bool write, uint32_t* value)
{
    // A sticky flag drops AP accesses until it is cleared: with overrun detection, what a
    // host sent after a WAIT is dropped, so that it can send it all again.
    if (ctrl_ & (kStickyErr | kStickyOrun | kWdataErr)) {
        if (!write) *value = 0;
        return kFault;
    }
    ++ap_accesses_;
    if (!(ctrl_ & kDbgPwrUpAck)) {
        // The debug domain is not powered: the access cannot reach the AP.
        ctrl_ |= kStickyErr;
        if (!write) *value = 0;
        return kOk;
    }
    const uint32_t addr = (select_ & 0xF0) | (a & 3) << 2;
    AccessPort& port = ap(select_ >> 24);
    const bool ok = write ? port.write(addr, *value) : port.read(addr, value);
    if (!ok) ctrl_ |= kStickyErr;
    if (!write) {
        rdbuff_ = *value;
        ctrl_ |= kReadOk;
    }
    return kOk;
}

ArmDp::Result ArmDp::ap_read(unsigned a, uint32_t* value)
{
    *value = 0;
    return ap_access(a, false, value);
}

ArmDp::Result ArmDp::ap_write(unsigned a, uint32_t value)
{
    return ap_access(a, true, &value);
}

}  // namespace probesim
