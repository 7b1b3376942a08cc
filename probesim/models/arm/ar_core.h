// probesim: the halted ARMv7-A/R and ARMv8-A core behind a debug register block. Each word the
// debugger writes to ITR (EDITR) runs on the core, executed by Unicorn 2.0.1: the words with a
// debug-state meaning Unicorn lacks (the DCC moves, DLR and DSPSR, PC reads, CPSR and SPSR, the
// identification and cache geometry registers, cache, TLB and barrier operations) are done by
// the model; every other word runs for one instruction from a scratch page with the core's
// registers. The core's memory is the RAM of the AHB-AP's bus (the same bytes).
#ifndef PROBESIM_AR_CORE_H
#define PROBESIM_AR_CORE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arm_bus.h"

struct uc_struct;

namespace probesim {

struct ArCoreConfig {
    std::string name;  // a7 a9 a15 r5 a53 a72
    int uc_model = 0;  // the Unicorn CPU model (32-bit or 64-bit engine)
    bool v8 = false;   // ARMv8 external debug
    bool a64 = false;  // ARMv8 in AArch64 state (the 64-bit engine); else AArch32
    uint32_t midr = 0, ctr = 0, clidr = 0, mpidr = 0;
    // CCSIDR by CSSELR (level << 1 | InD), entries 0..13; missing ones read 0.
    std::vector<uint32_t> ccsidr;
    unsigned dcc_delay = 0;  // the N-th status read after DTRTX fills is the first to show it
    bool itr_abort = false;  // the first instruction given aborts
};

class ArCore {
   public:
    ArCore(const ArCoreConfig& cfg, ArmBus* mem);
    ~ArCore();
    ArCore(const ArCore&) = delete;
    ArCore& operator=(const ArCore&) = delete;
    bool ok() const { return uc_ != nullptr; }
    const ArCoreConfig& config() const { return cfg_; }

    enum Outcome { kDone, kUndefined, kAbort };
    // One instruction word given in debug state (A32 on ARMv7; on ARMv8 T32 with the first
    // halfword in bits 15..0, or A64). kUndefined: the core refused it (logged); kAbort: a
    // memory access of it failed.
    Outcome execute(uint32_t word);
    // ARMv8 memory-access mode (EDSCR.MA): a DTRRX write stores it at [X0] (R0), X0 += 4; a
    // DTRTX read returns DTRTX and loads the next word from [X0], X0 += 4.
    Outcome ma_store(uint32_t word);
    Outcome ma_load();

    // The DCC as the core sees it.
    uint32_t dtrrx = 0, dtrtx = 0;
    bool rxfull = false, txfull = false;
    // Status reads (DSCR/EDSCR) left before TXfull shows (dcc-delay).
    unsigned tx_hidden = 0;
    void fill_tx(uint32_t v);

    // Registers by the numbers of the driver's register enums: AArch32 0..14 R0..R14, 15 the
    // restart address, 16 CPSR; AArch64 0..30 X0..X30, 31 SP, 32 the restart address, 33
    // PSTATE (as DSPSR holds it).
    uint64_t reg(unsigned n);
    void set_reg(unsigned n, uint64_t v);
    uint32_t cpsr();
    void set_cpsr(uint32_t v);
    // SCTLR as written: its MMU bit is stored, the core itself never translates.
    uint64_t sctlr() const { return sctlr_; }
    uint32_t csselr() const { return csselr_; }

    bool halted = false;
    unsigned long restarts = 0;
    unsigned long executed = 0;          // words given
    std::vector<std::string> log;        // refused words, cache/TLB/barrier operations
    std::function<uint32_t()> dscr_int;  // ARMv7 DBGDSCRint (MRC p14,0,Rt,c0,c1,0)

   private:
    Outcome run_scratch(uint32_t word, bool thumb);
    Outcome a32(uint32_t word);  // an A32 word, or a T32 one given as its A32-like form
    Outcome t32(uint32_t word);
    Outcome a64(uint32_t word);
    Outcome coproc(uint32_t a, bool thumb);
    uint32_t r(unsigned n);
    void set_r(unsigned n, uint32_t v);
    uint64_t x(unsigned n);
    void set_x(unsigned n, uint64_t v);
    bool mem_read(uint64_t addr, unsigned size, uint32_t* v);
    bool mem_write(uint64_t addr, unsigned size, uint32_t v);
    void note(const char* what, uint32_t word, const std::string& more = "");

    ArCoreConfig cfg_;
    ArmBus* mem_;
    uc_struct* uc_ = nullptr;
    uint64_t scratch_ = 0;
    uint64_t pc_ = 0;     // the restart address
    bool thumb_ = false;  // AArch32: the state the core restarts in
    uint64_t sctlr_ = 0;
    uint32_t csselr_ = 0;
    int intno_ = -1;
    bool abort_pending_ = false;

    static void hook_intr(uc_struct* uc, uint32_t intno, void* user);
};

}  // namespace probesim

#endif
