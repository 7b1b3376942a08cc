// probesim: the MEM-AP (ADIv5.2 chapter C2).
#include "mem_ap.h"

namespace probesim {

MemAp::MemAp(Kind kind, std::shared_ptr<ArmBus> bus, uint32_t base, unsigned tarinc, bool spiden,
             bool large)
    : kind_(kind),
      bus_(std::move(bus)),
      base_(base),
      tarinc_(tarinc),
      spiden_(spiden),
      large_(large)
{
    if (kind_ == kApb) prot_ = 0;
}

uint32_t MemAp::csw() const
{
    return (dbgsw_ ? 1u << 31 : 0) | (prot_ & 0x7F) << 24 | (spiden_ ? 1u << 23 : 0) |
           1u << 6 /* DeviceEn */ | addrinc_ << 4 | size_;
}

void MemAp::increment(unsigned bytes)
{
    if (addrinc_ == 0) return;
    // The incrementer covers the TARINC range; above it TAR wraps inside the range.
    const uint32_t range = 1u << (9 + (tarinc_ == 0 ? 1 : tarinc_)), mask = range - 1;
    tar_ = (tar_ & ~mask) | ((tar_ + bytes) & mask);
}

bool MemAp::access(uint32_t addr, unsigned size, bool write, uint32_t* lanes)
{
    if (tar_high_ != 0) return false;  // nothing decodes above 4 GB
    const uint32_t aligned = addr & ~(size - 1);
    const unsigned shift = 8 * (aligned & 3);
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    if (write) return bus_->write(aligned, size, (*lanes & mask) >> shift);
    uint32_t v = 0;
    const bool ok = bus_->read(aligned, size, &v);
    *lanes = (*lanes & ~mask) | ((v << shift) & mask);
    return ok;
}

bool MemAp::transfer(bool write, uint32_t* value)
{
    ++transfers_;
    const unsigned size = 1u << size_;
    // Packed: one DRW word carries 4 / size transfers, each in the lanes of its address.
    const unsigned n = addrinc_ == 2 ? 4 / size : 1;
    if (!write) *value = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (!access(tar_, size, write, value)) return false;
        increment(size);
    }
    return true;
}

bool MemAp::read(uint32_t addr, uint32_t* value)
{
    *value = 0;
    switch (addr) {
        case kCsw:
            *value = csw();
            return true;
        case kTar:
            *value = tar_;
            return true;
        case kTarHigh:
            *value = large_ ? tar_high_ : 0;
            return true;
        case kDrw:
            return transfer(false, value);
        case kBd0:
        case kBd0 + 4:
        case kBd0 + 8:
        case kBd0 + 12: {
            ++transfers_;
            if (tar_high_ != 0) return false;
            return bus_->read((tar_ & ~0xFu) + (addr - kBd0), 4, value);
        }
        case kBaseHigh:
            *value = 0;
            return true;
        case kCfg:
            *value = (tarinc_ & 0xF) << 16 | (large_ ? 2u : 0u);
            return true;
        case kBase:
            *value = base_;
            return true;
        case kIdr:
            *value = kind_ == kAhb ? kAhbIdr : kApbIdr;
            return true;
        default:
            return true;
    }
}

bool MemAp::write(uint32_t addr, uint32_t value)
{
    switch (addr) {
        case kCsw: {
            // Sizes the bus does not carry and the reserved increment leave the field as it
            // was, so that a debugger reading CSW back sees the change.
            const unsigned size = value & 7, inc = (value >> 4) & 3;
            if (size <= 2 && (kind_ == kAhb || size == 2)) size_ = size;
            if (inc != 3) addrinc_ = inc;
            prot_ = (value >> 24) & 0x7F;
            dbgsw_ = (value >> 31) & 1;
            return true;
        }
        case kTar:
            tar_ = value;
            return true;
        case kTarHigh:
            if (large_) tar_high_ = value;
            return true;
        case kDrw:
            return transfer(true, &value);
        case kBd0:
        case kBd0 + 4:
        case kBd0 + 8:
        case kBd0 + 12:
            ++transfers_;
            if (tar_high_ != 0) return false;
            return bus_->write((tar_ & ~0xFu) + (addr - kBd0), 4, value);
        default:
            return true;
    }
}

}  // namespace probesim
