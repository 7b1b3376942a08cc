// probesim: CoreSight identification registers and ROM tables.
#include "coresight.h"

namespace probesim {

namespace {
constexpr uint32_t kLar = 0xFB0, kLsr = 0xFB4, kAuth = 0xFB8, kDevarch = 0xFBC, kDevid = 0xFC8,
                   kDevtype = 0xFCC, kPidr4 = 0xFD0, kPidr0 = 0xFE0, kCidr0 = 0xFF0,
                   kClaimSet = 0xFA0, kClaimClr = 0xFA4;
constexpr uint32_t kUnlock = 0xC5ACCE55u;
}  // namespace

bool IdBlock::read(uint32_t offset, uint32_t* value)
{
    const ComponentId& d = id_;
    switch (offset) {
        case kCidr0:
            *value = 0x0D;
            return true;
        case kCidr0 + 4:
            *value = (d.cls & 0xF) << 4;
            return true;
        case kCidr0 + 8:
            *value = 0x05;
            return true;
        case kCidr0 + 12:
            *value = 0xB1;
            return true;
        case kPidr0:
            *value = d.part & 0xFF;
            return true;
        case kPidr0 + 4:
            *value = ((d.part >> 8) & 0xF) | (d.designer & 0xF) << 4;
            return true;
        case kPidr0 + 8:
            *value = ((d.designer >> 4) & 0x7) | 0x8 | (d.revision & 0xF) << 4;
            return true;
        case kPidr0 + 12:
            *value = 0;
            return true;
        case kPidr4:
            *value = (d.designer >> 8) & 0xF;
            return true;
        case kPidr4 + 4:
        case kPidr4 + 8:
        case kPidr4 + 12:
            *value = 0;
            return true;
        case kDevarch:
            *value = d.devarch;
            return true;
        case kDevtype:
            *value = d.cls == 0x1 ? d.memtype : d.devtype;
            return true;
        case kDevid:
            *value = d.devid;
            return true;
        case kLsr:
            *value = has_lock ? (locked_ ? 3u : 1u) : 0u;
            return true;
        case kAuth:
            *value = authstatus;
            return true;
        case kClaimSet:
            *value = 0xF;
            return true;
        case kClaimClr:
            *value = claim_;
            return true;
        default:
            break;
    }
    auto it = regs_.find(offset);
    *value = it == regs_.end() ? 0 : it->second;
    return true;
}

bool IdBlock::write(uint32_t offset, uint32_t value)
{
    if (offset == kLar) {
        locked_ = value != kUnlock;
        return true;
    }
    if (locked()) return true;
    if (offset == kClaimSet) {
        claim_ |= value & 0xF;
    } else if (offset == kClaimClr) {
        claim_ &= ~value;
    } else if (offset < 0xF00) {
        regs_[offset] = value;
    }
    return true;
}

bool RomTable::read(uint32_t offset, uint32_t* value)
{
    if (offset < 0xF00) {
        const size_t i = offset / 4;
        *value = i < entries_.size() ? entries_[i] : 0;
        return true;
    }
    return IdBlock::read(offset, value);
}

bool RomTable::write(uint32_t offset, uint32_t value)
{
    if (offset < 0xF00) return true;  // entries are read-only
    return IdBlock::write(offset, value);
}

uint32_t rom_entry(uint32_t table, uint32_t target)
{
    return ((target - table) & ~0xFFFu) | 3u;
}

}  // namespace probesim
