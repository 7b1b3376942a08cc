// probesim: what the probe does for the MIPS cores of the chain: its processor-access engine
// (PrAcc polling, break requests, the fast trigger), the debug handler it serves from probe
// memory, the EJTAG DMA engine, the PC/data sampler and the PDtrace capture. Part of Probe;
// every call comes from the probe's command execution.
#ifndef PROBESIM_MIPS_PROBE_H
#define PROBESIM_MIPS_PROBE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mips_handler.h"
#include "mips_target.h"

namespace probesim {

class Probe;
class EjtagTap;
class MipsCore;

class MipsProbe {
   public:
    explicit MipsProbe(Probe& probe);

    // Builds the cores of the chain's EJTAG TAPs: the targets given (a 34K takes two TAPs), a
    // default core for every other one. False (with a reason) when a target cannot be built.
    bool build(const std::vector<TargetSpec>& targets, std::string* err);

    // Register access of the probe: true when the register is this unit's (the value read, or
    // the write taken); the probe stores every register it is written anyway.
    bool read_reg(unsigned reg, uint8_t* value);
    bool write_reg(unsigned reg, uint8_t old, uint8_t value);
    // Probe-memory traffic: before a read of [addr, addr + n), after a write.
    void before_read(uint32_t addr, size_t n);
    void after_write(uint32_t addr, size_t n);
    // Reads outside probe memory that this unit answers (the PDtrace capture from 0x200000).
    bool read_outside(uint32_t addr, uint8_t* byte);

    // Resets the probe applies to every core.
    void board_reset();
    void outside_reset();

    // The debug handler (its knobs and what it did).
    DebugHandler& handler() { return handler_; }
    // The EJTAG TAP that register 18 of the selected bank addresses, or null.
    EjtagTap* selected();

    // Fast trigger armed by register 22 = 0x21; the status bits it adds to register 48.
    bool fast_trigger_armed() const { return fast_armed_; }
    uint8_t status48() const;
    unsigned dma_transfers() const { return dma_transfers_; }

   private:
    void service();
    void prAcc_written(uint8_t old, uint8_t value);
    void fast_trigger();
    void dma_start();
    void sampler_written(uint8_t value);
    void trace_written(uint8_t old, uint8_t value);
    void trace_pull();
    void trace_append();
    void trace_stop();
    uint32_t reg32(unsigned first) const;

    Probe& p_;
    DebugHandler handler_;
    bool servicing_ = false;
    // fast trigger
    bool fast_armed_ = false;
    uint8_t fast_status_ = 0;  // status bits it adds to register 48
    // DMA
    uint8_t dma_status_ = 0;
    unsigned dma_transfers_ = 0;
    // sampler
    std::vector<EjtagTap*> sampled_;
    EjtagTap* first_tap_ = nullptr;
    std::vector<uint32_t> first_samples_;
    // PDtrace
    bool trace_used_ = false, recording_ = false;
    uint8_t trace_ctl_ = 0;
    MipsCore* traced_ = nullptr;
    std::vector<uint8_t> capture_;  // probe addresses 0x200000 onward
};

}  // namespace probesim

#endif
