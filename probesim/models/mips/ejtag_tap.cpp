// probesim: the EJTAG TAP and the stand-in for the core behind it.
#include "ejtag_tap.h"

namespace probesim {

namespace {
// The DMA fields of an EJTAG 2.0 control register, stored as written: DMAAcc (17), DStrt (11),
// Derr (10), DRWn (9), DSz (8..7), DLock (5) and bit 4.
constexpr uint32_t kEjtag20Stored = 0x00020FB0u;
}  // namespace

EjtagTap::EjtagTap(bool v26, uint32_t idcode)
    : Tap(v26 ? "mips" : "mips20", 5, kIdcode), v26_(v26), idcode_(idcode)
{
    power_up();
}

void EjtagTap::power_up()
{
    address_ = data_ = 0;
    rocc_ = true;
    prrst_ = perrst_ = pracc_ = prnw_ = false;
    proben_ = probtrap_ = ejtagbrk_ = dm_ = false;
    other_ = 0;
    boot_ind_ = false;
}

void EjtagTap::instruction_changed()
{
    if (instruction() == kEjtagBoot) boot_ind_ = true;
    if (instruction() == kNormalBoot) boot_ind_ = false;
}

unsigned EjtagTap::dr_len() const
{
    switch (instruction()) {
        case kIdcode:
        case kImpCode:
        case kAddress:
        case kData:
        case kControl:
            return 32;
        case kAll:
            return 96;
        default:
            return 1;
    }
}

uint32_t EjtagTap::control() const
{
    uint32_t v = other_;
    if (rocc_) v |= kRocc;
    if (perrst_) v |= kPerRst;
    if (prnw_) v |= kPrnw;
    if (pracc_) v |= kPrAcc;
    if (prrst_) v |= kPrRst;
    if (proben_) v |= kProbEn;
    if (probtrap_) v |= kProbTrap;
    if (ejtagbrk_) v |= kEjtagBrk;
    if (dm_) v |= kDm;
    return v;
}

Bits EjtagTap::dr_capture()
{
    switch (instruction()) {
        case kIdcode:
            return to_bits(idcode_, 32);
        case kImpCode:
            return to_bits(v26_ ? 0x40000000u : 0u, 32);
        case kAddress:
            return to_bits(address_, 32);
        case kData:
            return to_bits(data_, 32);
        case kControl:
            return to_bits(control(), 32);
        case kAll: {
            // TDO end first: Control, Data, Address.
            Bits b = to_bits(control(), 32);
            Bits d = to_bits(data_, 32), a = to_bits(address_, 32);
            b.insert(b.end(), d.begin(), d.end());
            b.insert(b.end(), a.begin(), a.end());
            return b;
        }
        default:
            return Bits{0};
    }
}

void EjtagTap::dr_update(const Bits& bits)
{
    switch (instruction()) {
        case kAddress:
            address_ = word_of(bits, 0);
            break;
        case kData:
            data_ = word_of(bits, 0);
            break;
        case kControl:
            write_control(word_of(bits, 0));
            break;
        case kAll:
            data_ = word_of(bits, 32);
            address_ = word_of(bits, 64);
            write_control(word_of(bits, 0));
            break;
        default:
            break;
    }
}

void EjtagTap::processor_reset()
{
    ++resets_;
    rocc_ = true;
    dm_ = pracc_ = prnw_ = false;
    // The EJTAGBOOT indication decides how the core comes out of reset.
    ejtagbrk_ = proben_ = probtrap_ = boot_ind_;
}

void EjtagTap::take_break()
{
    if (no_halt) return;
    if (!v26_ && prrst_) return;  // held in reset
    ejtagbrk_ = false;
    if (dm_) return;
    dm_ = true;
    // The debug exception fetches from the probe's memory when the probe serves it.
    if (proben_ && probtrap_) {
        pracc_ = true;
        prnw_ = false;
        address_ = kDebugVector;
    }
}

void EjtagTap::write_control(uint32_t w)
{
    // The write acknowledges an earlier reset and completes a pending access before the
    // reset it may itself start.
    if (!(w & kRocc)) rocc_ = false;
    if (!(w & kPrAcc)) pracc_ = false;
    const bool rst = (w & kPrRst) != 0;
    if (v26_) {
        if (rst) processor_reset();
        prrst_ = rst && prrst_stuck;  // the reset is done at once unless the knob holds it
    } else {
        if (rst && !prrst_) processor_reset();
        prrst_ = rst;  // held in reset until written 0
        other_ = w & kEjtag20Stored;
    }
    perrst_ = (w & kPerRst) != 0;
    proben_ = (w & kProbEn) != 0;
    probtrap_ = (w & kProbTrap) != 0;
    if (w & kEjtagBrk) ejtagbrk_ = true;
    if (ejtagbrk_) take_break();
}

}  // namespace probesim
