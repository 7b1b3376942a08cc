// probesim: the probe's RISC-V transfer engine.
#include "riscv_engine.h"

#include "jtag.h"
#include "probe.h"
#include "riscv_dtm_tap.h"

namespace probesim {

namespace {

constexpr uint32_t kData0 = 0x04, kData1 = 0x05, kAbstractcs = 0x16, kCommand = 0x17;
constexpr uint32_t kRegS0 = 0x1008, kRegS1 = 0x1009;
constexpr uint32_t kAccessReg = 2u << 20 | 1u << 17;  // 32-bit, transfer
constexpr uint32_t kWrite = 1u << 16, kPostexec = 1u << 18;

// One abstract command; its cmderr (0: done).
unsigned command(DebugModule& dm, uint32_t cmd)
{
    dm.write(kCommand, cmd);
    // The engine waits out abstractcs.busy, as a debugger would (bounded).
    for (int i = 0; i < 1000 && (dm.read(kAbstractcs) & (1u << 12)); ++i) {
    }
    return (dm.read(kAbstractcs) >> 8) & 7u;
}

}  // namespace

bool RiscvEngine::active() const
{
    return (p_.peek_reg(kRegMode) & kModeRiscv) != 0 && tap() != nullptr;
}

RiscvDtmTap* RiscvEngine::tap() const
{
    const unsigned index = p_.peek_reg(kRegTapNum) & 0x0F;
    Chain& chain = p_.scan().chain;
    if (index >= chain.size()) return nullptr;
    return dynamic_cast<RiscvDtmTap*>(&chain.tap(index));
}

bool RiscvEngine::read_reg(unsigned r, uint8_t* value) const
{
    if (r != 12 || !active()) return false;
    *value = status_;
    return true;
}

bool RiscvEngine::write_reg(unsigned r, uint8_t old, uint8_t value)
{
    if (!active()) return false;
    switch (r) {
        case 1:
            if ((value & 1) && !(old & 1))
                run((uint8_t)(value & ~1u));
            else if (!(value & 1))
                status_ = 0;
            return true;
        case 12:
            status_ = value;
            return true;
        default:
            return false;
    }
}

uint32_t RiscvEngine::reg32(unsigned first) const
{
    return (uint32_t)p_.peek_reg(first) | ((uint32_t)p_.peek_reg(first + 1) << 8) |
           ((uint32_t)p_.peek_reg(first + 2) << 16) | ((uint32_t)p_.peek_reg(first + 3) << 24);
}

void RiscvEngine::run(uint8_t mode)
{
    ++transfers_;
    RiscvDtmTap* t = tap();
    DebugModule& dm = t->dm();
    const unsigned count = p_.peek_reg(2) | (p_.peek_reg(3) << 8);
    const uint32_t src = reg32(8), dst = reg32(4);
    const bool write = (mode & 0x10) != 0;
    // One side is probe memory; the other the DMI address, register number or memory address.
    const uint32_t target = write ? dst : src, buffer = write ? src : dst;
    auto in = [&](unsigned i) { return p_.read_word(buffer + 4 * i); };
    auto out = [&](unsigned i, uint32_t v) { p_.write_word(buffer + 4 * i, v); };
    const unsigned size = (mode & 0x08) ? 4 : (mode & 0x04) ? 2 : 1;
    const uint32_t aamsize = size == 4 ? 2 : size == 2 ? 1 : 0;
    unsigned err = 0;
    dm.tick();
    switch (mode & 0xE0) {
        case 0x80:  // consecutive DM registers
            for (unsigned i = 0; i < count; ++i) {
                if (write)
                    dm.write((target + i) & 0x7F, in(i));
                else
                    out(i, dm.read((target + i) & 0x7F));
            }
            break;
        case 0x00:  // Access Register, from the register number on
            for (unsigned i = 0; i < count && !err; ++i) {
                const uint32_t regno = (target + i) & 0xFFFF;
                if (write) dm.write(kData0, in(i));
                err = command(dm, kAccessReg | (write ? kWrite : 0) | regno);
                if (!err && !write) out(i, dm.read(kData0));
            }
            break;
        case 0x20: {  // Access Memory, the address advanced by aampostincrement
            const uint32_t cmd = (2u << 24) | (aamsize << 20) | (1u << 19) |
                                 ((mode & 0x02) ? 1u << 23 : 0) | (write ? kWrite : 0);
            dm.write(kData1, target);
            for (unsigned i = 0; i < count && !err; ++i) {
                if (write) dm.write(kData0, in(i));
                err = command(dm, cmd);
                if (!err && !write) out(i, dm.read(kData0));
            }
            break;
        }
        case 0x40:
            if (!(mode & 0x02)) {  // the buffered program advances s1
                if (count == 0) break;
                dm.write(kData0, target);
                if (write) {
                    err = command(dm, kAccessReg | kWrite | kRegS1);
                    for (unsigned i = 0; i < count && !err; ++i) {
                        dm.write(kData0, in(i));
                        err = command(dm, kAccessReg | kWrite | kPostexec | kRegS0);
                    }
                } else {
                    err = command(dm, kAccessReg | kWrite | kPostexec | kRegS1);
                    for (unsigned i = 0; i < count && !err; ++i) {
                        // Every element but the last runs the program again for the next.
                        err = command(dm, kAccessReg | kRegS0 | (i + 1 < count ? kPostexec : 0));
                        if (!err) out(i, dm.read(kData0));
                    }
                }
            } else {  // one element per command: the address goes to s1 every time
                for (unsigned i = 0; i < count && !err; ++i) {
                    if (write) {
                        dm.write(kData0, in(i));
                        err = command(dm, kAccessReg | kWrite | kRegS0);
                        if (err) break;
                    }
                    dm.write(kData0, target + i * size);
                    err = command(dm, kAccessReg | kWrite | kPostexec | kRegS1);
                    if (!err && !write) {
                        err = command(dm, kAccessReg | kRegS0);
                        if (!err) out(i, dm.read(kData0));
                    }
                }
            }
            break;
        default:
            err = 2;  // not a mode of the engine
            break;
    }
    // An abstract command's error stops the transfer and stays in cmderr for the driver.
    uint8_t status = kRiscvDone;
    if (err) status |= kRiscvError;
    status_ = status;
}

}  // namespace probesim
