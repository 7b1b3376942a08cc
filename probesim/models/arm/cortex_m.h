// probesim: a Cortex-M core behind the AHB-AP, executed by Unicorn in M-class Thumb mode, with
// the debug side of the ARMv7-M and ARMv8-M architectures: halting debug through DHCSR, core
// register transfers through DCRSR and DCRDR, vector catch and the sticky halt reasons of
// DEMCR and DFSR, resets through AIRCR, the breakpoint unit (FPB revision 1 or 2) and the
// watchpoint unit (DWT, with the ARMv7-M or the ARMv8-M comparator functions).
//
// The core shares the RAM regions of its bus with the debugger (the same bytes) and sees the
// System Control Space, the DWT and the FPB through its own loads and stores as well. It runs
// only while C_DEBUGEN allows it to be stopped, a bounded number of instructions before each
// debugger access of its bus, so a run is deterministic and never waits on wall time.
#ifndef PROBESIM_CORTEX_M_H
#define PROBESIM_CORTEX_M_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arm_bus.h"

struct uc_struct;

namespace probesim {

class ArmDp;

struct CortexMConfig {
    std::string name = "m4";
    uint32_t cpuid = 0x410FC241u;  // what CPUID reads (the m-cpuid knob replaces it)
    int uc_model = 0;              // Unicorn's CPU model (UC_CPU_ARM_CORTEX_*)
    bool v6m = false;              // ARMv6-M or ARMv8-M Baseline register set
    bool v8m = false;              // ARMv8-M: DWT functions, DSCSR, DAUTH*, SAU
    bool fpu = true;               // S0-S31 and FPSCR
    bool cache = false;            // CLIDR with a level-1 instruction and data cache
    bool secure = false;           // ARMv8-M Security Extension: the core runs in Secure state
    unsigned fpb_rev = 1, fpb_code = 6, fpb_lit = 2, dwt = 4;
    bool dwt_value_all = false;  // every DWT comparator matches data values (else comparator 1)
    // Faults (--knob).
    bool no_halt = false;  // m-no-halt: C_HALT is ignored
    bool lockup = false;   // m-lockup: the core locks up whenever it would run
    bool sleep = false;    // m-sleep: the running core sleeps with its debug power down
    unsigned steps_per_access = 1000;
};

class CortexM {
   public:
    // DFSR bits.
    enum : uint32_t { kHalted = 1, kBkpt = 2, kDwtTrap = 4, kVcatch = 8, kExternal = 16 };

    // Maps the RAM regions of `bus` (those on 4 KB boundaries) and the private peripheral bus
    // into Unicorn and takes the bus's accesses as the core's clock. `dp` (may be null) is the
    // debug port whose debug power the m-sleep knob drops.
    CortexM(const CortexMConfig& cfg, ArmBus* bus, ArmDp* dp);
    ~CortexM();
    CortexM(const CortexM&) = delete;
    CortexM& operator=(const CortexM&) = delete;
    bool ok() const { return uc_ != nullptr; }

    // Loads the PT_LOAD segments of an ARM ELF executable into the bus's RAM; false (with a
    // reason) for a missing file, another machine or a segment outside RAM.
    bool load_elf(const std::string& path, std::string* err);
    // A core reset: MSP and PC from the vector table at VTOR (0 after the reset), a halt at
    // the vector with VC_CORERESET.
    void reset();

    // The register blocks, as the debugger (`debugger` true) or the program reaches them.
    // Offsets are from the block's base; false where the block has no register (the caller
    // then answers from the identification registers).
    bool scs_read(uint32_t off, uint32_t* v, bool debugger);
    bool scs_write(uint32_t off, uint32_t v, bool debugger);
    bool fpb_read(uint32_t off, uint32_t* v);
    bool fpb_write(uint32_t off, uint32_t v);
    bool dwt_read(uint32_t off, uint32_t* v);
    bool dwt_write(uint32_t off, uint32_t v);

    // Runs at most `n` instructions while the core may run; the count executed.
    unsigned long run(unsigned long n);

    // State, for tests and the bench.
    bool halted() const { return halted_; }
    bool sleeping() const { return sleeping_; }
    bool locked_up() const { return lockup_; }
    uint32_t dfsr() const { return dfsr_; }
    uint32_t demcr() const { return demcr_; }
    uint32_t pc() const;
    // A core register by DCRSR selector, or false for one the core does not have.
    bool get_reg(unsigned sel, uint32_t* v) const;
    bool set_reg(unsigned sel, uint32_t v);
    unsigned long resets() const { return resets_; }
    unsigned long retired() const { return retired_total_; }
    // The cache maintenance registers written (offset in the SCS, value), in order.
    const std::vector<std::pair<uint32_t, uint32_t>>& cache_ops() const { return cache_ops_; }
    const CortexMConfig& config() const { return cfg_; }
    uc_struct* uc() { return uc_; }

    // Unicorn callbacks.
    void on_code(uint32_t addr, uint32_t size);
    void on_intr(uint32_t intno);
    void on_mem(bool write, uint32_t addr, int size, int64_t value);
    void on_unmapped(uint32_t addr) { fault_addr_ = addr; }
    uint64_t on_ppb_read(uint32_t addr, unsigned size);
    void on_ppb_write(uint32_t addr, unsigned size, uint64_t value);

   private:
    struct DwtComp {
        uint32_t comp = 0, mask = 0, function = 0;
        bool matched = false;
    };
    bool can_run();
    void halt(uint32_t reason);
    void resume(bool step);
    void enter_sleep();
    // An exception the program cannot continue from: HardFault (entry or vector catch) or
    // lockup. `ret` is the address stacked as the return address.
    void fault(uint32_t ret, uint32_t cfsr_bits);
    bool exception_entry(unsigned number, uint32_t ret);
    bool fpb_match(uint32_t addr) const;
    bool dwt_pc_match(uint32_t addr);
    bool dwt_data_match(bool write, uint32_t addr, unsigned size, uint32_t value);
    bool dwt_addr_hit(unsigned n, uint32_t addr, unsigned size) const;
    bool dwt_active() const;
    void update_hooks();
    bool holds_code(uint32_t addr) const;
    void code_written(uint32_t addr, uint32_t len);
    void drop_written_code();
    uint32_t dhcsr() const;
    uint32_t special_word() const;
    void set_special_word(uint32_t v);
    uint32_t ppb_word(uint32_t addr);

    CortexMConfig cfg_;
    ArmBus* bus_;
    ArmDp* dp_;
    uc_struct* uc_ = nullptr;
    size_t mem_hook_ = 0;
    bool mem_hooked_ = false, hooks_dirty_ = true;
    // Blocks of kCodeBlock bytes written by the debugger (or the ELF load) since the last run:
    // the next run drops Unicorn's translated code of them.
    static constexpr uint32_t kCodeBlock = 1024;
    std::set<uint32_t> written_blocks_;
    bool fpb_armed_ = false, dwt_pc_armed_ = false;  // comparators the code hook checks

    // Run control.
    bool halted_ = false, sleeping_ = false, lockup_ = false, reset_st_ = true, retire_st_ = false;
    bool regrdy_ = true, in_run_ = false, pending_reset_ = false;
    bool invstate_ = false;    // the reset handler's address lacks the Thumb bit
    bool paused_ = false;      // the run used its budget
    bool svc_ = false;         // an SVC to take after the run
    bool intr_fault_ = false;  // an exception Unicorn raised that the model does not take
    uint32_t fault_addr_ = 0;
    uint32_t stop_reason_ = 0;  // a halt the hooks asked for during a run
    bool data_hit_ = false;     // a DWT data match: halt before the next instruction
    uint32_t stop_pc_ = 0, last_pc_ = 0;
    unsigned long executed_ = 0, budget_ = 0, retired_total_ = 0, resets_ = 0;

    // Debug registers.
    uint32_t dhcsr_ = 0, dcrdr_ = 0, demcr_ = 0, dfsr_ = 0;
    uint32_t aircr_ = 0, ccr_ = 0x200, csselr_ = 0, vtor_ = 0, cfsr_ = 0, hfsr_ = 0, bfar_ = 0;
    uint32_t dauthctrl_ = 0, dscsr_ = 0;
    std::map<uint32_t, uint32_t> scs_store_;  // registers that only hold what is written
    // The banked registers of the state the core does not run in (ARMv8-M), by selector.
    std::map<unsigned, uint32_t> other_bank_;
    std::vector<std::pair<uint32_t, uint32_t>> cache_ops_;

    // FPB and DWT.
    bool fpb_enabled_ = false;
    uint32_t fp_remap_ = 0;
    std::vector<uint32_t> fp_comp_;
    uint32_t dwt_ctrl_ = 0, cyccnt_ = 0;
    std::vector<DwtComp> dwt_;
};

}  // namespace probesim

#endif
