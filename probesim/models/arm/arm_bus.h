// probesim: the memory side of an ARM debug port: the buses the MEM-APs master (RAM regions,
// 4 KB CoreSight component blocks, ranges that answer with a bus error) and the knobs of the
// debug port.
#ifndef PROBESIM_ARM_BUS_H
#define PROBESIM_ARM_BUS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace probesim {

// Faults of the ARM debug port (--knob).
struct ArmKnobs {
    unsigned long dap_wait = 0;       // every AP access answers WAIT this many times first
    bool no_powerup = false;          // CDBGPWRUPACK and CSYSPWRUPACK never come
    unsigned long powerup_delay = 0;  // the acknowledges come after N reads of CTRL/STAT
    std::vector<std::pair<uint32_t, uint32_t>> mem_error;  // [base, base+len): bus errors
    bool engine_error = false;  // every DAP engine command ends with error bit 1
    bool engine_hang = false;   // DAP engine commands never finish
    // The Cortex-M core of system m.
    bool m_no_halt = false;  // C_HALT is ignored
    bool m_lockup = false;   // the core locks up whenever it would run
    bool m_sleep = false;    // the running core sleeps, its debug power down until asked for
    uint32_t m_cpuid = 0;    // CPUID reads this instead of the core's (0: the core's)
    // The A/R cores of systems a7 and a8.
    unsigned dcc_delay = 0;            // TXfull shows at the N-th status read after DTRTX fills
    bool itr_abort = false;            // the next instruction given to a halted core aborts
    bool ar_no_halt = false;           // halt requests are never taken
    bool ar_halt_after_reset = false;  // halt requests are taken only after a reset
    bool ar_restart_stuck = false;     // restart requests are never taken
};

// One 4 KB register block on a bus (a ROM table, a debug component). Offsets are byte
// offsets of 32-bit registers inside the block.
class Component {
   public:
    virtual ~Component() = default;
    // False for a register that answers with a bus error.
    virtual bool read(uint32_t offset, uint32_t* value) = 0;
    virtual bool write(uint32_t offset, uint32_t value) = 0;
};

// A bus as a MEM-AP sees it: little-endian, byte addressed.
class ArmBus {
   public:
    // RAM [base, base+len), zeroed. False when it overlaps another region.
    bool add_ram(uint32_t base, uint32_t len);
    // A component at the 4 KB block `base`.
    void add_component(uint32_t base, std::shared_ptr<Component> c);
    void add_error(uint32_t base, uint32_t len) { errors_.push_back({base, len}); }

    // `size` bytes (1, 2 or 4) at `addr`, which the caller aligned: false for a bus error.
    bool read(uint32_t addr, unsigned size, uint32_t* value);
    bool write(uint32_t addr, unsigned size, uint32_t value);

    // Memory without effects (dumps, tests): false where no RAM is.
    bool peek(uint32_t addr, uint8_t* byte) const;
    bool poke(uint32_t addr, uint8_t byte);

    struct Ram {
        uint32_t base, len;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Ram>& rams() const { return rams_; }
    Component* component(uint32_t addr) const;
    unsigned long accesses() const { return accesses_; }
    // Called before every read and write (not peek and poke): the clock of a core that
    // executes behind the bus.
    std::function<void(uint32_t addr, bool write)> on_access;

   private:
    Ram* ram(uint32_t addr, unsigned size);
    bool error(uint32_t addr, unsigned size) const;

    std::vector<Ram> rams_;
    std::map<uint32_t, std::shared_ptr<Component>> blocks_;
    std::vector<std::pair<uint32_t, uint32_t>> errors_;
    unsigned long accesses_ = 0;
};

}  // namespace probesim

#endif
