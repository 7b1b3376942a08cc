// probesim: the buses behind the MEM-APs.
#include "arm_bus.h"

namespace probesim {

bool ArmBus::add_ram(uint32_t base, uint32_t len)
{
    const uint64_t end = (uint64_t)base + len;
    for (const Ram& r : rams_)
        if (base < (uint64_t)r.base + r.len && r.base < end) return false;
    rams_.push_back(Ram{base, len, std::vector<uint8_t>(len, 0)});
    return true;
}

void ArmBus::add_component(uint32_t base, std::shared_ptr<Component> c)
{
    blocks_[base & ~0xFFFu] = std::move(c);
}

Component* ArmBus::component(uint32_t addr) const
{
    auto it = blocks_.find(addr & ~0xFFFu);
    return it == blocks_.end() ? nullptr : it->second.get();
}

ArmBus::Ram* ArmBus::ram(uint32_t addr, unsigned size)
{
    for (Ram& r : rams_)
        if (addr - r.base < r.len && addr - r.base + size <= r.len) return &r;
    return nullptr;
}

bool ArmBus::error(uint32_t addr, unsigned size) const
{
    for (const auto& e : errors_)
        if (addr < (uint64_t)e.first + e.second && e.first < (uint64_t)addr + size) return true;
    return false;
}

bool ArmBus::read(uint32_t addr, unsigned size, uint32_t* value)
{
    ++accesses_;
    if (on_access) on_access(addr, false);
    *value = 0;
    if (error(addr, size)) return false;
    if (Ram* r = ram(addr, size)) {
        for (unsigned i = 0; i < size; ++i)
            *value |= (uint32_t)r->bytes[addr - r->base + i] << (8 * i);
        return true;
    }
    if (Component* c = component(addr)) {
        uint32_t w = 0;
        if (!c->read(addr & 0xFFCu, &w)) return false;
        const unsigned shift = 8 * (addr & 3);
        *value = size == 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
        return true;
    }
    return false;
}

bool ArmBus::write(uint32_t addr, unsigned size, uint32_t value)
{
    ++accesses_;
    if (on_access) on_access(addr, true);
    if (error(addr, size)) return false;
    if (Ram* r = ram(addr, size)) {
        for (unsigned i = 0; i < size; ++i)
            r->bytes[addr - r->base + i] = (uint8_t)(value >> (8 * i));
        return true;
    }
    if (Component* c = component(addr)) {
        if (size == 4) return c->write(addr & 0xFFCu, value);
        // A narrow write to a register block merges into the word it falls in.
        uint32_t w = 0;
        if (!c->read(addr & 0xFFCu, &w)) return false;
        const unsigned shift = 8 * (addr & 3);
        const uint32_t mask = ((1u << (8 * size)) - 1) << shift;
        return c->write(addr & 0xFFCu, (w & ~mask) | ((value << shift) & mask));
    }
    return false;
}

bool ArmBus::peek(uint32_t addr, uint8_t* byte) const
{
    for (const Ram& r : rams_)
        if (addr - r.base < r.len) {
            *byte = r.bytes[addr - r.base];
            return true;
        }
    return false;
}

bool ArmBus::poke(uint32_t addr, uint8_t byte)
{
    for (Ram& r : rams_)
        if (addr - r.base < r.len) {
            r.bytes[addr - r.base] = byte;
            return true;
        }
    return false;
}

}  // namespace probesim
